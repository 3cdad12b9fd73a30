# The libraries the Windows build uses, cross-built from Debian's source
# packages by scripts/windows-libs.sh into a prefix in the user's cache:
# giflib, libpng (static) and the FFmpeg DLLs, with Debian's mingw-w64 zlib
# beside them. GLOWREEL_WINDOWS_LIBS names the prefix; when unset, the
# script is asked where its build for this target is. find_library,
# find_path and find_package then look there, and pkg-config reads the
# prefix's .pc files rather than the build machine's.
set(GLOWREEL_WINDOWS_LIBS "" CACHE PATH "Prefix of the Windows libraries (scripts/windows-libs.sh prints it)")
if(NOT GLOWREEL_WINDOWS_LIBS)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-libs.sh --print-prefix ${GLOWREEL_MINGW_TARGET}
    OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${prefix}")
    message(FATAL_ERROR "The Windows libraries for ${GLOWREEL_MINGW_TARGET} are not built yet: run "
                        "scripts/windows-libs.sh ${GLOWREEL_MINGW_TARGET} (a few minutes, once per machine), "
                        "or set GLOWREEL_WINDOWS_LIBS to their prefix")
  endif()
  set(GLOWREEL_WINDOWS_LIBS "${prefix}" CACHE PATH "Prefix of the Windows libraries (scripts/windows-libs.sh prints it)" FORCE)
endif()
message(STATUS "Windows libraries: ${GLOWREEL_WINDOWS_LIBS}")
# A new prefix (new sources, or another configure line): look again for what
# was found in the old one.
if(NOT GLOWREEL_WINDOWS_LIBS STREQUAL GLOWREEL_WINDOWS_LIBS_FOUND)
  foreach(found GIF_INCLUDE_DIR GIF_LIBRARY PNG_PNG_INCLUDE_DIR PNG_LIBRARY_RELEASE PNG_LIBRARY_DEBUG)
    unset(${found} CACHE)
  endforeach()
  set(GLOWREEL_WINDOWS_LIBS_FOUND "${GLOWREEL_WINDOWS_LIBS}" CACHE INTERNAL "")
endif()
# The toolchain searches only under its root paths; the prefix becomes one.
list(APPEND CMAKE_FIND_ROOT_PATH ${GLOWREEL_WINDOWS_LIBS})
# zlib linked in (Debian's libz-mingw-w64-dev has both kinds).
set(ZLIB_USE_STATIC_LIBS ON)
set(ENV{PKG_CONFIG_LIBDIR} ${GLOWREEL_WINDOWS_LIBS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
