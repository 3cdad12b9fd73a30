#!/bin/bash
# The quick start as a user meets it, run as root (by scripts/test.sh) in a
# copy of the checkout owned by a throw-away user:
#  - a user sudo will not let in gets from scripts/install-deps.sh the one
#    line to run as root, with no terminal and on one (a fake dpkg-query
#    makes every package look missing);
#  - after scripts/test.sh run as root in that checkout (its quick tier,
#    which shares the whole suite's start and end, with a fake cmake failing
#    its build), every build folder is the user's again, and the
#    user's own scripts/demo.sh builds and plays the demo;
#  - the README's first screen shows those two commands.
# Prints one line per case and ends with "quick start: N passed, N failed".
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tests/support/cases.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "FAIL quick start: cannot run: needs root to add a throw-away user (sudo scripts/test.sh)"
  exit 1
fi
if ! command -v sudo >/dev/null || ! command -v script >/dev/null; then
  echo "FAIL quick start: cannot run: sudo and script are needed (scripts/install-deps.sh test installs them)"
  exit 1
fi

# The front page shows the two commands this test runs on its first screen
# (40 lines): scripts/demo.sh as the user, scripts/test.sh through sudo.
first_screen=$(head -n 40 "$ROOT/README.md")
if echo "$first_screen" | grep -q '^scripts/demo\.sh ' && echo "$first_screen" | grep -q '^sudo scripts/test\.sh '; then
  pass "the README's first screen shows scripts/demo.sh and sudo scripts/test.sh"
else
  fail "the README's first screen" "no line starting 'scripts/demo.sh' and 'sudo scripts/test.sh' in its first 40 lines"
fi

user=glowreel-qs$$
work=$(mktemp -d "${TMPDIR:-/tmp}/glowreel-quick-start.XXXXXX")
trap 'userdel -r "$user" >/dev/null 2>&1; rm -rf "$work"' EXIT
useradd -m "$user" || { echo "FAIL quick start: cannot add the user $user"; exit 1; }
chmod 755 "$work"
copy=$work/glowreel
mkdir "$copy"
tar -C "$ROOT" --exclude='./build*' -cf - . | tar -C "$copy" -xf -
chown -R "$user:" "$copy"
mkdir "$work/fake"
printf '#!/bin/sh\nexit 1\n' >"$work/fake/dpkg-query"
printf '#!/bin/sh\necho "cmake: stopped here by the test" >&2\nexit 1\n' >"$work/fake/cmake"
chmod 755 "$work/fake/dpkg-query" "$work/fake/cmake"
as_user() { runuser -u "$user" -- env -i HOME="/home/$user" PATH="$PATH" "$@"; }

# The user is in no sudoers file, so sudo refuses without asking for a
# password; a sudo that asked would hang here, hence the timeout.
line="$copy/scripts/install-deps.sh: packages are missing; as root, run: apt-get update && apt-get install -y --no-install-recommends cmake g++"
setsid timeout 120 runuser -u "$user" -- env -i PATH="$work/fake:$PATH" "$copy/scripts/install-deps.sh" build \
  </dev/null >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -eq 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "$line" "$work/err"; then
  pass "no sudo, no terminal: the line to run as root"
else
  fail "no sudo, no terminal" "status $status, stderr: $(cat "$work/err")"
fi
timeout 120 script -qec "runuser -u $user -- env -i PATH=$work/fake:$PATH $copy/scripts/install-deps.sh build" \
  "$work/typescript" </dev/null >/dev/null 2>&1
status=$?
if [ "$status" -eq 1 ] && grep -qF "$line" "$work/typescript"; then
  pass "no sudo, on a terminal: the line to run as root"
else
  fail "no sudo, on a terminal" "status $status, terminal: $(tr -d '\r' <"$work/typescript")"
fi

# What sudo scripts/test.sh leaves: a root-owned build, and a folder of
# another preset; and what its parts leave elsewhere in the checkout, as the
# boot test's judge.py does when it imports tests/kernel/analyse.py (a
# stand-in for cmake does the same, then stops the run).
(cd "$copy" && cmake --preset default -DGLOWREEL_TESTS=OFF >/dev/null && cmake --build build -j2 --target glowreel >/dev/null) ||
  fail "root's build" "cmake failed"
mkdir "$copy/build-asan" && touch "$copy/build-asan/made-by-root"
mkdir "$work/stop"
{
  echo '#!/bin/sh'
  echo "python3 -c 'import sys; sys.path.insert(0, \"tests/kernel\"); import analyse'"
  echo 'mkdir -p tests/kernel/made-by-a-part && touch tests/kernel/made-by-a-part/file'
  echo 'echo "cmake: stopped here by the test" >&2'
  echo 'exit 1'
} >"$work/stop/cmake"
chmod 755 "$work/stop/cmake"
# The quick tier: the whole suite would run this test again in the copy.
# Without the caller's PYTHONDONTWRITEBYTECODE: a user's shell has none.
(cd "$copy" && env -u PYTHONDONTWRITEBYTECODE PATH="$work/stop:$PATH" scripts/test.sh quick </dev/null >"$work/out" 2>&1)
root_owned=$(find "$copy" ! -user "$user" | head -3)
bytecode=$(find "$copy" -name __pycache__ | head -3)
if grep -q "stopped here by the test" "$work/out" && [ -z "$root_owned" ] && [ -z "$bytecode" ]; then
  pass "sudo scripts/test.sh leaves nothing of root's in the checkout, and no bytecode"
else
  fail "sudo scripts/test.sh leaves nothing of root's in the checkout, and no bytecode" \
    "still root's: ${root_owned:-none}; bytecode: ${bytecode:-none}; output: $(tail -3 "$work/out")"
fi
if (cd "$copy" && as_user env GLOWREEL_PORT=none GLOWREEL_CLOCK=virtual scripts/demo.sh </dev/null >"$work/out" 2>&1) &&
  grep -q "Total frames shown 208, discarded frames 0" "$work/out"; then
  pass "then the user's scripts/demo.sh"
else
  fail "then the user's scripts/demo.sh" "$(tail -3 "$work/out")"
fi

# The Windows libraries, asked for through sudo (as the Windows tests and
# the windows preset ask): the user's cache, not root's, so that the user's
# own builds find what the suite built; nothing of root's left there. The
# user has none built yet, so the answer is "not built" (status 1).
(cd "$copy" && env -u GLOWREEL_CACHE -u XDG_CACHE_HOME HOME=/root SUDO_USER="$user" \
  scripts/windows-libs.sh --print-prefix </dev/null >"$work/out" 2>"$work/err")
status=$?
cache=/home/$user/.cache/glowreel/windows-libs
not_theirs=$(find "/home/$user" ! -user "$user" | head -3)
if [ "$status" -eq 1 ] && [ ! -s "$work/out" ] && [ "$(stat -c %U "$cache/.lock" 2>/dev/null)" = "$user" ] &&
  [ -z "$not_theirs" ]; then
  pass "through sudo, scripts/windows-libs.sh looks in the user's cache"
else
  fail "through sudo, scripts/windows-libs.sh looks in the user's cache" \
    "status $status, stdout: $(cat "$work/out"), $cache/.lock: $(stat -c %U "$cache/.lock" 2>&1), not the user's: ${not_theirs:-none}"
fi

cases_summary "quick start"
