# What the programs install beside themselves, and the Debian package:
#   cmake --workflow --preset deb    ->  build-deb/glowreel_VERSION_ARCH.deb
# The package is CPack's DEB generator over the same install rules as
# `cmake --install`, so its version is the project's and nothing is listed
# twice. Included before any target, so that the package's build flags reach
# them all.

option(GLOWREEL_DEB "Build the Debian package: Debian's hardening flags, the boot service, CPack" OFF)

if(GLOWREEL_DEB)
  if(WIN32 OR GLOWREEL_FUZZ)
    message(FATAL_ERROR "GLOWREEL_DEB: the Debian package is a Linux build with glowreel-frames")
  endif()
  # Debian's own flags, as dpkg-buildflags gives them to every package, with
  # every hardening feature on.
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get ${kind}
      OUTPUT_VARIABLE deb_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags failed (Debian: apt-get install dpkg-dev)")
    endif()
  endforeach()
  string(APPEND CMAKE_CXX_FLAGS " ${deb_CPPFLAGS} ${deb_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${deb_LDFLAGS}")
endif()

# The man pages carry the project's version in their title line and are
# installed compressed, without a time stamp, as Debian has them.
function(glowreel_install_man page)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "(\n?\\.TH [^\n]*\")glowreel[^\"]*\"" "\\1glowreel ${PROJECT_VERSION}\"" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/man/${page} "${text}")
  execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/man/${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot compress man/${page}")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# The demo, played with `cd /usr/share/glowreel/demo && glowreel ani.txt`.
install(FILES examples/ani.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/glowreel/demo)
install(DIRECTORY examples/frames DESTINATION ${CMAKE_INSTALL_DATADIR}/glowreel/demo)

if(NOT GLOWREEL_DEB)
  return()
endif()

set(deb_doc ${CMAKE_INSTALL_DATADIR}/doc/glowreel)
configure_file(packaging/deb/changelog.in ${PROJECT_BINARY_DIR}/deb/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/deb/changelog RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot compress the Debian changelog")
endif()
install(FILES README.md packaging/deb/copyright ${PROJECT_BINARY_DIR}/deb/changelog.gz DESTINATION ${deb_doc})
# The manual and the changelog beside the README, where its links lead.
install(FILES CHANGELOG.md DESTINATION ${deb_doc})
install(DIRECTORY docs/ DESTINATION ${deb_doc}/docs)

# The boot service, packaging/systemd/: its units where systemd looks for a
# package's units, its settings (*.conf) in /etc/glowreel/ as conffiles, so
# that an upgrade keeps the user's choice and a purge takes them away, and
# modules-load.d/*.conf where systemd loads kernel modules from at boot. A
# file there with no known place stops the configure rather than being left
# out unnoticed.
file(GLOB_RECURSE deb_service_files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/packaging/systemd
  packaging/systemd/*)
set(deb_conffiles "")
set(deb_units OFF)
set(deb_lintian_overrides packaging/deb/lintian-overrides)
foreach(f ${deb_service_files})
  set(path packaging/systemd/${f})
  if(f MATCHES "^[^/]+\\.(service|socket|timer|path)$")
    install(FILES ${path} DESTINATION /usr/lib/systemd/system)
    set(deb_units ON)
    set(deb_lintian_overrides packaging/deb/lintian-overrides packaging/deb/lintian-overrides.service)
  elseif(f MATCHES "^[^/]+\\.conf$")
    install(FILES ${path} DESTINATION /etc/glowreel)
    string(APPEND deb_conffiles "/etc/glowreel/${f}\n")
  elseif(f MATCHES "^modules-load\\.d/[^/]+\\.conf$")
    install(FILES ${path} DESTINATION /usr/lib/modules-load.d)
  else()
    message(FATAL_ERROR "packaging/systemd/${f}: the package has no place for it (cmake/package.cmake)")
  endif()
endforeach()
set(deb_control_extra "")
# With a unit, the maintainer scripts that every packaged service has:
# stopped on remove, its enablement links gone on purge, systemd reloaded
# and a running service restarted on upgrade (deb-systemd-helper and
# deb-systemd-invoke, from the essential init-system-helpers).
if(deb_units)
  foreach(script postinst prerm postrm)
    list(APPEND deb_control_extra ${PROJECT_SOURCE_DIR}/packaging/deb/${script})
  endforeach()
endif()
if(deb_conffiles)
  file(WRITE ${PROJECT_BINARY_DIR}/deb/conffiles "${deb_conffiles}")
  list(APPEND deb_control_extra ${PROJECT_BINARY_DIR}/deb/conffiles)
endif()
# Lintian's overrides for the tags that are right here; those about the unit
# only when there is one, as an unused override is itself reported.
set(overrides "")
foreach(f ${deb_lintian_overrides})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${f})
  file(READ ${f} text)
  string(APPEND overrides "${text}")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/deb/lintian-overrides "${overrides}")
install(FILES ${PROJECT_BINARY_DIR}/deb/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME glowreel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glowreel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "glowreel authors <maintainers@glowreel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play animations on a 128x64 dot VFD module on the parallel port")
# CPack puts the summary first and indents the rest; an empty line starts a
# paragraph.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "glowreel plays frame-by-frame animations (a script listing 1-bit BMP
frames) on a 128x64 dot graphic vacuum fluorescent display module wired to
a PC parallel port, through ppdev or direct port access. It also emulates
the module on the terminal, in an animated GIF or in a PNG, and records the
wire as a text trace.

glowreel-frames turns videos, animated GIFs and pictures into frame files
and the script that plays them.

A demo animation is in /usr/share/glowreel/demo.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb_control_extra})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
# CPack strips with plain `strip`; Debian's packages also drop the
# compiler's .comment, as dh_strip does. Deferred to the end of the top
# directory, after the programs' own install rules.
function(glowreel_deb_strip)
  install(CODE "foreach(program glowreel glowreel-frames)
    execute_process(COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"cannot strip \${program}\")
    endif()
  endforeach()")
endfunction()
cmake_language(DEFER CALL glowreel_deb_strip)
include(CPack)
