#!/bin/bash
# The gpio kind's cost per register write on the Pi's own GPIO driver, in
# QEMU's raspi3b machine (tests/gpio/run.sh's guest): the arm64 package's
# glowreel uploads the same 30 frames with no delay through none and
# through gpio:/dev/gpiochip0, twice each. QEMU runs with -icount shift=0,
# so the guest's clock moves one nanosecond per instruction and the figures
# are instruction counts, the same on a busy machine as on an idle one.
# From them, the time on a real Pi, at one instruction per cycle and at
# two cycles per instruction (a range, not a measurement).
#
#   bench/gpio.sh        needs what tests/gpio/run.sh needs
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
out=$(GLOWREEL_GPIO_BENCH=1 "$ROOT/tests/gpio/run.sh") || { echo "$out"; exit 1; }
echo "$out" | grep -v '^@bench'
echo "$out" | awk '
  $1 == "@bench" && $2 == "none" { none = $3 }
  $1 == "@bench" && $2 != "none" { gpio = $3 }
  END {
    if (!none || !gpio) { print "bench/gpio.sh: the guest measured nothing"; exit 1 }
    frames = 30; writes = 3168
    per_frame = (gpio - none) / frames            # guest microseconds = thousands of instructions
    per_write = per_frame * 1000 / writes          # instructions
    printf "the whole run, 30 frames: none %d us, gpio %d us (guest time, 1 ns per instruction)\n", none, gpio
    printf "the gpio kind alone: %.0f thousand instructions per frame, %.0f per write (3168 writes a frame)\n", per_frame, per_write
    split("1.2 1.5 2.4", ghz, " "); split("Pi 3 (Cortex-A53, 1.2 GHz)|Pi 4 (Cortex-A72, 1.5 GHz)|Pi 5 (Cortex-A76, 2.4 GHz)", name, "|")
    for (i = 1; i <= 3; ++i) {
      fast = per_write / ghz[i] / 1000; slow = 2 * fast
      printf "%s: %.1f to %.1f us per write, %.0f to %.0f ms per frame, %.0f to %.0f frames/s\n", name[i], fast, slow,
        fast * writes / 1000, slow * writes / 1000, 1e6 / (slow * writes), 1e6 / (fast * writes)
    }
  }'
