# The libraries the Windows build uses, cross-built from Debian's source
# packages by scripts/windows-libs.sh into a prefix in the user's cache:
# giflib, libpng (static) and the FFmpeg DLLs, with Debian's mingw-w64 zlib
# beside them. GLOWREEL_WINDOWS_LIBS names the prefix; when it is empty,
# the script is asked at every configure where its build for this target
# is, so that a build folder made by one user (root, through sudo) and
# configured again by another takes that user's own build. find_library,
# find_path and find_package then look there, and pkg-config reads the
# prefix's .pc files rather than the build machine's.
set(help "Prefix of the Windows libraries (scripts/windows-libs.sh prints it; empty: ask it)")
set(GLOWREEL_WINDOWS_LIBS "" CACHE PATH "${help}")
function(glowreel_asked_windows_libs out)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-libs.sh --print-prefix ${GLOWREEL_MINGW_TARGET}
    OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0 AND EXISTS "${prefix}/SOURCES")
    set(${out} "${prefix}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
set(not_built "The Windows libraries for ${GLOWREEL_MINGW_TARGET} are not built yet for this user: run "
              "scripts/windows-libs.sh ${GLOWREEL_MINGW_TARGET} (a few minutes, once per user), "
              "or set GLOWREEL_WINDOWS_LIBS to their prefix")
if(GLOWREEL_WINDOWS_LIBS AND NOT EXISTS "${GLOWREEL_WINDOWS_LIBS}/SOURCES")
  # Named, but gone or out of this user's reach (another user's cache):
  # this user's own build, from now on asked for at every configure.
  glowreel_asked_windows_libs(prefix)
  if(NOT prefix)
    message(FATAL_ERROR "GLOWREEL_WINDOWS_LIBS is ${GLOWREEL_WINDOWS_LIBS}, where this user finds no Windows "
                        "libraries; and " ${not_built})
  endif()
  message(WARNING "GLOWREEL_WINDOWS_LIBS was ${GLOWREEL_WINDOWS_LIBS}, where this user finds no Windows "
                  "libraries; taking scripts/windows-libs.sh's build for this user instead")
  set(GLOWREEL_WINDOWS_LIBS "" CACHE PATH "${help}" FORCE)
  set(GLOWREEL_WINDOWS_LIBS "${prefix}")
elseif(NOT GLOWREEL_WINDOWS_LIBS)
  glowreel_asked_windows_libs(prefix)
  if(NOT prefix)
    message(FATAL_ERROR ${not_built})
  endif()
  set(GLOWREEL_WINDOWS_LIBS "${prefix}")
endif()
message(STATUS "Windows libraries: ${GLOWREEL_WINDOWS_LIBS}")
# Another prefix (new sources, another configure line, another user): every
# library found in the old one is looked for again, pkg-config's results
# too, so that no build mixes two prefixes. What was found there is known by
# its path; pkg-config's own stamps say only that it has run.
if(DEFINED GLOWREEL_WINDOWS_LIBS_FOUND AND NOT GLOWREEL_WINDOWS_LIBS STREQUAL GLOWREEL_WINDOWS_LIBS_FOUND)
  get_cmake_property(entries CACHE_VARIABLES)
  foreach(entry ${entries})
    if(entry MATCHES "^(GLOWREEL_WINDOWS_LIBS|GLOWREEL_WINDOWS_LIBS_FOUND)$")
      continue()
    endif()
    string(FIND "${${entry}}" "${GLOWREEL_WINDOWS_LIBS_FOUND}/" in_old)
    if(entry MATCHES "^__pkg_config_checked_" OR NOT in_old EQUAL -1 OR
       "${${entry}}" STREQUAL GLOWREEL_WINDOWS_LIBS_FOUND)
      unset(${entry} CACHE)
    endif()
  endforeach()
endif()
set(GLOWREEL_WINDOWS_LIBS_FOUND "${GLOWREEL_WINDOWS_LIBS}" CACHE INTERNAL "")
# The toolchain searches only under its root paths; the prefix becomes one.
list(APPEND CMAKE_FIND_ROOT_PATH ${GLOWREEL_WINDOWS_LIBS})
# zlib linked in (Debian's libz-mingw-w64-dev has both kinds).
set(ZLIB_USE_STATIC_LIBS ON)
set(ENV{PKG_CONFIG_LIBDIR} ${GLOWREEL_WINDOWS_LIBS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
