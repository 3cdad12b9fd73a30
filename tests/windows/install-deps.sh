#!/bin/sh
# Installs what the Windows build and its Wine tests (tests/windows/run.sh)
# need on a fresh Debian 12 machine, as root: CMake, the 32-bit mingw-w64
# cross compiler and 32-bit Wine, Xvfb for the consoles Wine opens as
# windows, and what scripts/windows-libs.sh builds the Windows libraries with
# (nasm for FFmpeg's assembly, mingw-w64's zlib, dpkg-source to unpack
# Debian's sources), and zip and unzip for the Windows zip and its test
# (tests/windows/zip.sh), and opencv-doc for a clip of real camera footage
# that tests/windows/frames.sh compares with Linux. Run by another user, it
# goes through sudo where sudo lets that user in, and otherwise says what to
# run as root.
#
# Some virtual machines cannot run 32-bit code at all, so neither can 32-bit
# Wine; there the 64-bit compiler and 64-bit Wine come too, and run.sh tests
# a 64-bit build of the same sources.
set -eu
export DEBIAN_FRONTEND=noninteractive
packages="cmake make perl g++-mingw-w64-i686-posix wine wine32:i386 nasm libz-mingw-w64-dev dpkg-dev xvfb xauth zip unzip opencv-doc"
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  echo "this machine cannot run 32-bit programs: adding 64-bit Wine and mingw-w64"
  packages="$packages g++-mingw-w64-x86-64-posix wine64"
fi
. "$(dirname "$0")/../../scripts/as-root.sh"
if [ "$(id -u)" -ne 0 ]; then
  find_root && exec sudo "$0"
  echo "$0: packages are missing; as root, run: dpkg --add-architecture i386 && apt-get update &&" \
    "apt-get install -y --no-install-recommends $packages" >&2
  exit 1
fi
as_root=
dpkg --add-architecture i386
apt_quietly windows-install-deps "apt-get update" update
# shellcheck disable=SC2086  # the list splits into packages
apt_quietly windows-install-deps "installing $(echo $packages | wc -w) packages: $packages" install -y --no-install-recommends $packages
