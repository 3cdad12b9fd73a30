# glowreel.exe for 32-bit Windows, the build that drives the port:
#   cmake --preset windows && cmake --build build-windows
set(GLOWREEL_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
# SSE2 arithmetic, as on x86-64 Linux: mingw-w64's i686 default is x87, whose
# wider intermediates round the scaling and dithering differently, so that
# now and then a dot of a frame differs from the Linux build's. Every Windows
# still supported needs SSE2. Threads and callbacks that Windows starts have
# only 4-byte stack alignment, which SSE2 spills assume to be 16. Applied by
# the top CMakeLists.txt on every configure, so that a build folder made
# before this line gets it too.
set(GLOWREEL_TARGET_OPTIONS -msse2 -mfpmath=sse -mstackrealign)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
