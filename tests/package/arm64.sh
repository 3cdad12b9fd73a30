#!/bin/bash
# The arm64 Debian package, as a Raspberry Pi owner gets it: cross-built
# with the one documented command (cmake --workflow --preset deb-arm64),
# marked for arm64 with arm64 programs inside, its dependencies found by
# dpkg-shlibdeps among the arm64 libraries, and checked with lintian
# --pedantic. tests/gpio/run.sh then plays its glowreel on a Pi's GPIO
# driver; no arm64 root is made to install it in (apt would need an arm64
# machine or an emulated one for the maintainer scripts).
#
# Prints one line per case and ends with "arm64-package: N passed, N failed";
# a missing cross compiler or arm64 library is a failure, never a skip.
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$ROOT/build-deb-arm64
passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }
finish() {
  echo "arm64-package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

for tool in aarch64-linux-gnu-g++ lintian dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { fail setup "$tool is missing (scripts/install-deps.sh test)"; finish; }
done
LOG=$(mktemp "${TMPDIR:-/tmp}/glowreel-arm64.XXXXXX") || { fail setup "no temporary file"; finish; }
trap 'rm -f "$LOG"' EXIT

rm -f "$BUILD"/glowreel_*.deb
if ! (cd "$ROOT" && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} \
        cmake --workflow --preset deb-arm64) >"$LOG" 2>&1; then
  tail -n 20 "$LOG"
  fail build "cmake --workflow --preset deb-arm64 failed (the arm64 -dev packages: scripts/install-deps.sh test)"
  finish
fi
debs=("$BUILD"/glowreel_*_arm64.deb)
DEB=${debs[0]}
if [ -f "$DEB" ] && [ ${#debs[@]} -eq 1 ]; then
  pass "build: $(basename "$DEB"), $(stat -c %s "$DEB") bytes"
else
  fail build "expected one build-deb-arm64/glowreel_*_arm64.deb, found: ${debs[*]}"
  finish
fi

problems=""
fields=$(dpkg-deb -f "$DEB" Architecture Depends)
grep -qx "Architecture: arm64" <<<"$fields" || problems+=" not Architecture: arm64;"
for lib in libavcodec libavformat libswscale libavutil libgif libpng libcap-ng0 libc6 libstdc++6; do
  grep -q "^Depends:.* $lib" <<<"$fields" || problems+=" no $lib in Depends;"
done
dpkg-deb -x "$DEB" "$LOG.root" || problems+=" does not unpack;"
for program in glowreel glowreel-frames; do
  file -b "$LOG.root/usr/bin/$program" 2>/dev/null | grep -q 'ARM aarch64' || problems+=" $program is not an arm64 program;"
done
rm -rf "$LOG.root"
[ -z "$problems" ] && pass "arm64 control fields and programs" || fail "arm64 control fields and programs" "$problems"

# As for the amd64 package: every tag lintian still shows needs a fix or an
# override with its reason.
if ! lintian --pedantic --display-info "$DEB" >"$LOG" 2>"$LOG.err" && ! [ -s "$LOG" ]; then
  fail lintian "lintian did not run: $(head -c 300 "$LOG.err")"
else
  tags=$(grep -E '^[EWIP]: ' "$LOG")
  if [ -n "$tags" ]; then
    echo "$tags"
    fail lintian "$(grep -c . <<<"$tags") tags, above"
  else
    pass "lintian --pedantic: no tags"
  fi
fi
rm -f "$LOG.err"
finish
