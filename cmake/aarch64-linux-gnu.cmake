# glowreel and glowreel-frames for 64-bit ARM Linux (a Raspberry Pi 3, 4 or
# 5 on a 64-bit system), with Debian's cross compiler and its arm64
# libraries installed beside the build machine's own (multiarch):
#   cmake --preset arm64 && cmake --build build-arm64
#   cmake --workflow --preset deb-arm64   ->  build-deb-arm64/glowreel_VERSION_arm64.deb
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Headers and libraries from the arm64 packages only; programs (gzip,
# dpkg-buildflags) from the build machine.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config (glowreel-frames' FFmpeg) reads the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# dpkg-buildflags and CPack name the package's architecture from this.
set(GLOWREEL_DEB_ARCHITECTURE arm64)
