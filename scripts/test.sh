#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the Linux suite,
# the Debian package in a clean Debian 12 root, the Windows build and the
# Windows zip under Wine, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a minute of fuzzing for each fuzz target.
# Needs root (or sudo) only to install what is missing; run by another user,
# the tests that need root fail and say so.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] ||
  echo "note: running as $(id -un), not root: the tests that need root (setuid and capability installs, other users) will fail and say so; for the whole suite run as root: sudo scripts/test.sh (or su -c scripts/test.sh)"

# Run as root for the checkout's owner (sudo, su -c), hand every build
# folder back to that owner however the run ends, so that their own
# scripts/demo.sh can build there again. (Building as that user instead
# would split every build from the root-only tests that run in it.) A link
# is changed itself, never followed: the owner could have put one there.
owner=$(stat -c %u:%g .)
if [ "$(id -u)" -eq 0 ] && [ "$owner" != 0:0 ]; then
  trap 'for d in build*; do [ -d "$d" ] && [ ! -L "$d" ] && chown -hR "$owner" "$d"; done' EXIT
fi

scripts/install-deps.sh test

# The Windows build's packages (tests/windows/install-deps.sh installs them).
windows=(cmake make perl g++-mingw-w64-i686-posix wine wine32:i386 nasm libz-mingw-w64-dev dpkg-dev xvfb xauth zip unzip)
/lib/ld-linux.so.2 --version >/dev/null 2>&1 || windows+=(g++-mingw-w64-x86-64-posix wine64)
missing=()
for p in "${windows[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# As another user, it goes through sudo or says what to run as root.
[ ${#missing[@]} -eq 0 ] || tests/windows/install-deps.sh

scripts/format.sh --check
cmake --preset default -DGLOWREEL_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --preset default -j"$(nproc)"
tests/scripts/quick_start_test.sh
tests/kernel/run.sh
tests/package/run.sh
# The boot test installs the package the package test built.
GLOWREEL_DEB=$(ls build-deb/glowreel_*.deb) tests/boot/run.sh

tests/windows/run.sh
tests/windows/zip.sh

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)"

scripts/fuzz.sh "${GLOWREEL_FUZZ_SECONDS:-60}"
