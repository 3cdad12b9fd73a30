#!/bin/bash
# The ppdev kind's cost per register write on the real Linux parport
# drivers, beside bench/gpio.sh's figure for the gpio kind: the kernel test's
# guest (tests/kernel/run.sh, whose cached kernel it boots) uploads the same
# 30 frames with no delay through none and through ppdev:/dev/parport0.
# QEMU runs with -icount shift=0: the guest's clock moves one nanosecond per
# instruction, so the figures are instruction counts (an emulated port
# write itself costs the guest nothing more than its one instruction).
#
#   bench/ppdev.sh       after tests/kernel/run.sh has run once (its kernel)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${GLOWREEL_BUILD:-$ROOT/build}
kernel=$(ls -d "$BUILD"/kernel/linux-image-* 2>/dev/null | tail -n 1)
[ -n "$kernel" ] && [ -s "$kernel/boot" ] || { echo "bench/ppdev.sh: no cached kernel; run tests/kernel/run.sh once"; exit 1; }
[ -x "$BUILD/glowreel" ] || { echo "bench/ppdev.sh: $BUILD/glowreel is missing; build the default preset"; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/glowreel-ppdev-bench.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
python3 "$ROOT/tests/kernel/build_initramfs.py" "$BUILD/glowreel" "$kernel/modules" "$ROOT/bench/ppdev-init.sh" "$WORK" ||
  { echo "bench/ppdev.sh: cannot build the initramfs"; exit 1; }
timeout 600 qemu-system-x86_64 -M pc -accel tcg -icount shift=0 -m 256 -nodefaults -display none -no-reboot \
  -kernel "$kernel/$(cat "$kernel/boot")" -initrd "$WORK/initramfs.cpio.gz" -append "console=ttyS0 panic=-1 loglevel=4" \
  -serial "file:$WORK/console.txt" -serial "file:$WORK/results.txt" -parallel null >"$WORK/qemu.log" 2>&1
tr -d '\r' <"$WORK/results.txt" | awk '
  $1 == "@bench" && $2 == "none" { none = $3 }
  $1 == "@bench" && $2 != "none" { ppdev = $3 }
  END {
    if (!none || !ppdev) { print "bench/ppdev.sh: the guest measured nothing"; exit 1 }
    per_frame = (ppdev - none) / 30
    printf "the whole run, 30 frames: none %d us, ppdev %d us (guest time, 1 ns per instruction)\n", none, ppdev
    printf "the ppdev kind alone: %.0f thousand instructions per frame, %.0f per write (3168 writes a frame)\n", per_frame, per_frame * 1000 / 3168
  }'
