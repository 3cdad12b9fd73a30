#!/bin/bash
# The package and boot tests in a chroot whose / is not a mount point (a
# chroot into a plain folder): unshare cannot make their mounts private
# there, and each must stop at once with one line saying so and how to run
# it there, before building or fetching anything. The chroot is this
# machine's /usr, /etc and /dev bound into a fresh folder, with the checkout
# at its own path, made in a mount namespace that ends with the test.
# Prints one line per case and ends with "chroot: N passed, N failed".
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tests/support/cases.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "FAIL chroot: cannot run: needs root to make a chroot (sudo scripts/test.sh)"
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/glowreel-chroot.XXXXXX")
trap 'rm -rf "$work"' EXIT

# in_chroot BOUND PROC COMMAND: runs COMMAND (a shell line) in the chroot;
# BOUND=yes binds the chroot's folder on itself first (the way to run the
# tests there), PROC=yes mounts /proc in it.
in_chroot() {
  unshare --mount --propagation private /bin/bash -c '
    set -e
    r=$1 root=$2 bound=$3 proc=$4
    mkdir -p "$r"
    [ "$bound" = no ] || mount --bind "$r" "$r"
    mkdir -p "$r/usr" "$r/etc" "$r/dev" "$r/proc" "$r/tmp" "$r/$root"
    chmod 1777 "$r/tmp"
    for d in usr etc dev; do mount --rbind "/$d" "$r/$d"; done
    mount --bind "$root" "$r/$root"
    for l in bin sbin lib lib32 lib64; do [ ! -e "/$l" ] || ln -s "usr/$l" "$r/$l"; done
    [ "$proc" = no ] || mount -t proc proc "$r/proc"
    set +e
    exec chroot "$r" /bin/bash -c "$5"' - "$(mktemp -d "$work/root.XXXXXX")" "$ROOT" "$1" "$2" "$3"
}

# What the check says, and that it says nothing where the mounts can be
# made private.
# (case, bound, /proc mounted, the start of its line; empty: no line)
while IFS='|' read -r name bound proc start; do
  out=$(in_chroot "$bound" "$proc" ". $ROOT/tests/support/private_mounts.sh && private_mounts_problem" 2>&1)
  if { [ -z "$start" ] && [ -z "$out" ]; } || { [ -n "$start" ] && [[ $out == "$start"* ]] && [ "$(echo "$out" | wc -l)" -eq 1 ]; }; then
    pass "$name"
  else
    fail "$name" "said: ${out:-nothing}"
  fi
done <<'CASES'
the check: / a plain folder|no|yes|/ is not a mount point here (a chroot into a plain folder?)
the check: / a plain folder, no /proc|no|no|cannot make the test's mounts private (unshare: cannot change root filesystem propagation
the check: / bound on itself|yes|yes|
CASES

# The tests themselves, in the chroot that is a plain folder: the one line,
# at once (nothing built: no "PASS" or "build" line before it).
for case in "package|tests/package/run.sh|FAIL setup: / is not a mount point here" \
  "boot|tests/boot/run.sh|FAIL boot: / is not a mount point here"; do
  IFS='|' read -r name script line <<<"$case"
  out=$(in_chroot no yes "cd $ROOT && GLOWREEL_CACHE=/tmp/cache GLOWREEL_DEB=/dev/null $script" 2>&1)
  status=$?
  if [ "$status" -eq 1 ] && [[ $(echo "$out" | head -n 1) == "$line"* ]] && [[ $out == *"(mount --bind DIR DIR; chroot DIR)"* ]] &&
    [ "$(echo "$out" | grep -c '^PASS')" -eq 0 ]; then
    pass "$name: says that / is not a mount point, and how to run it"
  else
    fail "$name: says that / is not a mount point, and how to run it" "status $status: $(echo "$out" | head -n 5)"
  fi
done

cases_summary "chroot"
