#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the Linux suite,
# the Windows build under Wine, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a minute of fuzzing for each fuzz target.
# Needs root (or sudo) only to install what is missing; run by another user,
# the tests that need root fail and say so.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] ||
  echo "note: running as $(id -un), not root: the tests that need root (setuid and capability installs, other users) will fail and say so; for the whole suite run as root: sudo scripts/test.sh (or su -c scripts/test.sh)"

scripts/install-deps.sh test

# The Windows build's packages (tests/windows/install-deps.sh installs them).
windows=(cmake make perl g++-mingw-w64-i686-posix wine wine32:i386)
/lib/ld-linux.so.2 --version >/dev/null 2>&1 || windows+=(g++-mingw-w64-x86-64-posix wine64)
missing=()
for p in "${windows[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    tests/windows/install-deps.sh
  elif command -v sudo >/dev/null; then
    sudo tests/windows/install-deps.sh
  else
    echo "$0: packages are missing; as root, run: dpkg --add-architecture i386 && apt-get update &&" \
      "apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

cmake --preset default -DGLOWREEL_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --preset default -j"$(nproc)"
tests/kernel/run.sh
tests/boot/run.sh

tests/windows/run.sh

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)"

scripts/fuzz.sh "${GLOWREEL_FUZZ_SECONDS:-60}"
