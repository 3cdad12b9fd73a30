#!/usr/bin/env bash
# scripts/test.sh: installs what the tests need, builds, and runs every test:
# the format check, the Linux suite, the quick start, the real drivers in
# QEMU, the Debian package in a clean Debian 12 root and on a real boot, the
# Windows build and the Windows zip under Wine, the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a minute of fuzzing
# for each fuzz target.
# scripts/test.sh quick: the format check, the Linux build and its fast
# tests only, for the edit-test loop.
#
# Every part runs even when another fails, except those that need what a
# failed part should have made; the end is a table of the parts (passed,
# failed, not run) and the line "parts: N passed, N failed". The exit status
# is 1 when any part failed. Needs root (or sudo) only to install what is
# missing; run by another user, the tests that need root fail and say so.
set -uo pipefail
cd "$(dirname "$0")/.."
tier=${1:-all}
case $tier in
  all | quick) ;;
  *) echo "usage: scripts/test.sh [quick]" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] ||
  echo "note: running as $(id -un), not root: the tests that need root (setuid and capability installs, other users) will fail and say so; for the whole suite run as root: sudo scripts/test.sh (or su -c scripts/test.sh)"

# Run as root for the checkout's owner (sudo, su -c), hand every build
# folder back to that owner however the run ends, so that their own
# scripts/demo.sh can build there again, and whatever else root made in the
# checkout during the run, so that their git clean can remove it. (Building
# as that user instead would split every build from the root-only tests
# that run in it.) A link is changed itself, never followed: the owner could
# have put one there. Python writes no bytecode beside the tests' modules.
export PYTHONDONTWRITEBYTECODE=1
owner=$(stat -c %u:%g .)
started=$(mktemp "${TMPDIR:-/tmp}/glowreel-test.XXXXXX")
cleanup() {
  if [ "$(id -u)" -eq 0 ] && [ "$owner" != 0:0 ]; then
    for d in build*; do [ -d "$d" ] && [ ! -L "$d" ] && chown -hR "$owner" "$d"; done
    find . -xdev -user 0 -cnewer "$started" -exec chown -h "$owner" {} +
  fi
  rm -f "$started"
}
trap cleanup EXIT

# Without its packages no part could run: a failed install ends the run
# here, after both installers have said what is missing.
installed=0
scripts/install-deps.sh test || installed=1
if [ "$tier" = all ]; then
  # The Windows build's packages (tests/windows/install-deps.sh installs them).
  windows=(cmake make perl g++-mingw-w64-i686-posix wine wine32:i386 nasm libz-mingw-w64-dev dpkg-dev xvfb xauth zip unzip opencv-doc)
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 || windows+=(g++-mingw-w64-x86-64-posix wine64)
  missing=()
  for p in "${windows[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # As another user, it goes through sudo or says what to run as root.
  [ ${#missing[@]} -eq 0 ] || tests/windows/install-deps.sh || installed=1
fi
if [ "$installed" -ne 0 ]; then
  echo "scripts/test.sh: packages are missing (see above); nothing was run"
  exit 1
fi

names=() results=() times=()
declare -A result=()
# part NAME EXPECTED NEEDS COMMAND...: runs COMMAND as the part NAME, after a
# line saying what runs and how long it takes on a fresh 2-core machine
# (EXPECTED); NEEDS names the parts it builds on ("-" for none), and when
# one of them did not pass, the part is not run.
part() {
  local name=$1 expected=$2 needs=$3
  shift 3
  names+=("$name")
  local need
  for need in ${needs//,/ }; do
    [ "$need" = - ] && continue
    if [ "${result[$need]:-}" != passed ]; then
      echo "== $name: not run, since $need did not pass"
      result[$name]="not run"
      results+=("not run (needs $need)")
      times+=("")
      return
    fi
  done
  echo "== $name: $expected"
  local start=$SECONDS status=0
  "$@" || status=$?
  local took=$((SECONDS - start))
  times+=("$(printf '%d:%02d' $((took / 60)) $((took % 60)))")
  if [ "$status" -eq 0 ]; then
    result[$name]=passed
    results+=(passed)
  else
    result[$name]=failed
    results+=("failed (status $status)")
  fi
}

configure_build() {
  cmake --preset default -DGLOWREEL_TESTS=ON >/dev/null && cmake --build build -j"$(nproc)"
}
configure_asan() {
  cmake --preset asan >/dev/null && cmake --build --preset asan -j"$(nproc)"
}
# The boot test installs the package the package test built in this run.
boot_test() {
  local deb
  deb=$(find build-deb -maxdepth 1 -name 'glowreel_*.deb' -newer "$started" 2>/dev/null | head -n 1)
  if [ -z "$deb" ]; then
    echo "boot: cannot run: the package test built no build-deb/glowreel_*.deb in this run"
    return 1
  fi
  GLOWREEL_DEB=$deb tests/boot/run.sh
}
# The cases that take longest (5 s and more each on a busy 2-core machine):
# the quick tier leaves them to the whole suite.
slow='^(frames\.(RoundTrip|Durations|Errors|Limits|Timing|FrameFile|Together)|OutputFiles\.ASwappedLinkNeverWidensTheModeOfTheFileItNames|Hostile\.AScriptThatIsOne200MegabyteLineRunsInBoundedMemory|Privilege\.NothingHeldDuringPlayback|ScreenPort\.ResizesLayOutAgainWithoutScrolling|FrameRace\.AFlippedSymlinkNeverOpensTheFifo)$'

part format "the sources against .clang-format (seconds)" - scripts/format.sh --check
part build "the Linux build with its tests (about 4 minutes)" - configure_build
if [ "$tier" = quick ]; then
  part ctest "the fast Linux tests (about a minute)" build ctest --preset default -j"$(nproc)" -E "$slow"
else
  part ctest "the Linux tests (about 2 minutes)" build ctest --preset default -j"$(nproc)"
  part quick-start "the quick start as a new user meets it (about 3 minutes)" - tests/scripts/quick_start_test.sh
  part kernel "the real Linux drivers in QEMU (about 3 minutes)" build tests/kernel/run.sh
  part chroot "the package and boot tests in a chroot whose / is not a mount point (seconds)" - tests/scripts/chroot_test.sh
  part arm64-package "the arm64 Debian package, cross-built, with lintian (about 4 minutes)" - tests/package/arm64.sh
  part gpio "the gpio kind on a Raspberry Pi's own GPIO driver in QEMU raspi3b (about a minute)" build,arm64-package tests/gpio/run.sh
  part package "the Debian package in a clean Debian 12 root (about 5 minutes; the root is made once)" - tests/package/run.sh
  part boot "the package on a real boot in QEMU (about 5 minutes; the root is made once)" build boot_test
  part windows "the Windows build under Wine (about 8 minutes; the first run builds the Windows libraries, 6 to 15 more)" build tests/windows/run.sh
  part windows-zip "the Windows zip, built twice and played under Wine (about 2 minutes)" build tests/windows/zip.sh
  part asan-build "the build with AddressSanitizer and UndefinedBehaviorSanitizer (about 5 minutes)" - configure_asan
  part asan-ctest "the Linux tests under the sanitizers (about 3 minutes)" asan-build ctest --preset asan -j"$(nproc)"
  part fuzz "the fuzzers' build and ${GLOWREEL_FUZZ_SECONDS:-60} s of fuzzing for each target (about 4 minutes)" - scripts/fuzz.sh "${GLOWREEL_FUZZ_SECONDS:-60}"
fi

passed=0 failed=0
echo
printf '%-14s %-7s %s\n' part time result
for i in "${!names[@]}"; do
  printf '%-14s %-7s %s\n' "${names[$i]}" "${times[$i]}" "${results[$i]}"
  case ${results[$i]} in
    passed) passed=$((passed + 1)) ;;
    failed*) failed=$((failed + 1)) ;;
  esac
done
echo "parts: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
