#!/bin/bash
# The gpio kind on a Raspberry Pi's own GPIO driver: QEMU's raspi3b machine
# boots Debian's arm64 kernel with the Pi 3's device tree, so that
# pinctrl-bcm2835 serves /dev/gpiochip0, and the arm64 glowreel plays the
# cases of init.sh in a busybox guest. QEMU records every write to the GPIO
# block; analyse.py rebuilds each line change from it, replays the
# connector's levels through the emulated module and requires the pictures
# of the player's own trace of the same scripts on the host, and judges the
# refusals.
#
# The kernel, busybox and gpioset are Debian's arm64 packages, fetched with
# apt-get download (never installed: dpkg must know the arm64 architecture,
# as scripts/install-deps.sh test sets up) and kept unpacked under the build
# folder, so later runs need no network. QEMU emulates the CPU (TCG): there
# is no KVM for an arm64 guest on this machine.
#
# Prints one line per case and ends with "gpio: N passed, N failed"; a
# missing QEMU, cross build or package is a failure, never a skip.
# The guest plays the glowreel of the arm64 package, as a Pi owner installs
# it (GLOWREEL_DEB_ARM64, default build-deb-arm64/glowreel_*_arm64.deb, made
# by cmake --workflow --preset deb-arm64). GLOWREEL_BUILD names the host
# build (default build/, with tests); GLOWREEL_KEEP=1 keeps the work folder.
# GLOWREEL_GPIO_BENCH=1 (bench/gpio.sh) measures instead of testing.
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HERE=$ROOT/tests/gpio
BUILD=${GLOWREEL_BUILD:-$ROOT/build}
PLAYER=$BUILD/glowreel
REPLAY=${GLOWREEL_REPLAY:-$BUILD/tests/gpio/gpio_replay}
DEB=${GLOWREEL_DEB_ARM64:-$(ls "$ROOT"/build-deb-arm64/glowreel_*_arm64.deb 2>/dev/null | tail -n 1)}
BENCH=${GLOWREEL_GPIO_BENCH:-}
CACHE=$BUILD/gpio-guest
BOOT_TIMEOUT=300
started=$(date +%s)

broken() {
  echo "FAIL gpio: $1"
  echo "gpio: 0 passed, 1 failed"
  exit 1
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/glowreel-gpio.XXXXXX") || broken "no temporary folder"
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
  if [ -n "${GLOWREEL_KEEP:-}" ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# --- tools -----------------------------------------------------------------

QEMU=$(command -v qemu-system-aarch64) || broken "qemu-system-aarch64 is not installed (scripts/install-deps.sh test)"
command -v aarch64-linux-gnu-readelf >/dev/null || broken "aarch64-linux-gnu-readelf is missing (scripts/install-deps.sh test)"
command -v python3 >/dev/null || broken "python3 is not installed"
[ -x "$PLAYER" ] || broken "$PLAYER is missing; build the default preset first"
[ -x "$REPLAY" ] || broken "$REPLAY is missing; build the default preset with tests first"
[ -n "$DEB" ] && [ -s "$DEB" ] || broken "no arm64 package in build-deb-arm64/; cmake --workflow --preset deb-arm64"
dpkg-deb -x "$DEB" "$WORK/package" || broken "dpkg-deb -x $DEB failed"
GUEST_PLAYER=$WORK/package/usr/bin/glowreel
file -b "$GUEST_PLAYER" 2>/dev/null | grep -q aarch64 || broken "$DEB holds no arm64 glowreel"
"$QEMU" -M help | grep -q '^raspi3b ' || broken "this QEMU has no raspi3b machine"
"$QEMU" -trace help 2>/dev/null | grep -qx memory_region_ops_write ||
  broken "this QEMU has no memory_region_ops_write trace event"
dpkg --print-foreign-architectures | grep -qx arm64 ||
  broken "dpkg does not know arm64: scripts/install-deps.sh test adds it"

# --- the guest's packages ----------------------------------------------------

# The image package the metapackage depends on, e.g. linux-image-6.1.0-58-arm64.
image_package() {
  apt-cache depends linux-image-arm64:arm64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^:]*\)\(:arm64\)\{0,1\}$/\1/p' | head -n 1
}
package=$(image_package)
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq >/dev/null 2>&1
  package=$(image_package)
fi
[ -n "$package" ] || broken "apt knows no linux-image-arm64:arm64 (run apt-get update)"
GUEST=$CACHE/$package
if ! [ -s "$GUEST/Image" ] || ! [ -s "$GUEST/rpi3.dtb" ] || ! [ -x "$GUEST/busybox" ] ||
  ! [ -x "$GUEST/gpiod/usr/bin/gpioset" ]; then
  echo "  fetching $package, busybox-static, gpiod (arm64; once; kept in $GUEST)"
  rm -rf "$GUEST" && mkdir -p "$GUEST" "$WORK/deb" || broken "cannot create $GUEST"
  fetch() {
    (cd "$WORK/deb" && apt-get download "$package:arm64" busybox-static:arm64 gpiod:arm64 libgpiod2:arm64 \
      >"$WORK/download.log" 2>&1)
  }
  if ! fetch && [ "$(id -u)" -eq 0 ]; then apt-get update -qq >/dev/null 2>&1 && fetch; fi
  debs=$(ls "$WORK"/deb/*.deb 2>/dev/null | wc -l)
  [ "$debs" -eq 4 ] || { tail -n 5 "$WORK/download.log"; broken "apt-get download of the arm64 packages failed"; }
  for deb in "$WORK"/deb/linux-image-*.deb; do dpkg-deb -x "$deb" "$WORK/image" || broken "dpkg-deb -x $deb failed"; done
  cp "$WORK"/image/boot/vmlinuz-* "$GUEST/Image" || broken "$package has no kernel image"
  cp "$WORK"/image/usr/lib/linux-image-*/broadcom/bcm2837-rpi-3-b.dtb "$GUEST/rpi3.dtb" ||
    broken "$package has no bcm2837-rpi-3-b.dtb"
  dpkg-deb -x "$WORK"/deb/busybox-static_*.deb "$WORK/busybox" && cp "$WORK/busybox/bin/busybox" "$GUEST/busybox" ||
    broken "busybox-static:arm64 has no busybox"
  for deb in "$WORK"/deb/gpiod_*.deb "$WORK"/deb/libgpiod2_*.deb; do
    dpkg-deb -x "$deb" "$GUEST/gpiod" || broken "dpkg-deb -x $deb failed"
  done
  dpkg-deb -f "$(ls "$WORK"/deb/linux-image-*.deb)" Version >"$GUEST/version"
  rm -rf "$WORK/deb" "$WORK/image" "$WORK/busybox"
fi

# --- the guest ---------------------------------------------------------------

python3 "$HERE/build_initramfs.py" "$GUEST_PLAYER" "$GUEST/busybox" "$GUEST/gpiod" "$HERE/init.sh" "$WORK" \
  ${BENCH:+bench} || broken "cannot build the initramfs"

# A measurement counts instructions: with -icount shift=0 the guest's clock
# moves 1 ns per instruction, whatever the load on this machine.
clock=() record=(-trace memory_region_ops_write -D "$WORK/record.txt")
[ -n "$BENCH" ] && clock=(-icount shift=0) record=()
echo "  $package $(cat "$GUEST/version" 2>/dev/null), $("$QEMU" --version | head -n 1), raspi3b," \
  "CPU emulated (TCG${BENCH:+, one instruction a nanosecond}), $(basename "$DEB")"
boot_start=$(date +%s)
# The machine cannot power off: QEMU is stopped once the guest says @done.
"$QEMU" -M raspi3b -accel tcg "${clock[@]}" -nodefaults -display none -no-reboot \
  -kernel "$GUEST/Image" -dtb "$GUEST/rpi3.dtb" -initrd "$WORK/initramfs.cpio.gz" \
  -append "console=ttyAMA0 quiet loglevel=1 rdinit=/init panic=-1" \
  -serial "file:$WORK/console.txt" "${record[@]}" >"$WORK/qemu.log" 2>&1 &
qemu_pid=$!
finished=
while kill -0 "$qemu_pid" 2>/dev/null; do
  if grep -q '^@done' "$WORK/console.txt" 2>/dev/null; then finished=1; break; fi
  if [ $(($(date +%s) - boot_start)) -ge "$BOOT_TIMEOUT" ]; then break; fi
  sleep 1
done
kill "$qemu_pid" 2>/dev/null
wait "$qemu_pid" 2>/dev/null
qemu_pid=
echo "  the guest ran $(($(date +%s) - boot_start)) s"
if [ -z "$finished" ]; then
  tail -n 20 "$WORK/qemu.log" "$WORK/console.txt" 2>/dev/null
  echo "  the guest did not finish its cases within $BOOT_TIMEOUT s; judging what it reported"
fi

if [ -n "$BENCH" ]; then
  grep -a '^@bench' "$WORK/console.txt" | tr -d '\r'
  result=0
else
  python3 "$HERE/analyse.py" "$PLAYER" "$REPLAY" "$WORK/cases" "$WORK/record.txt" "$WORK/console.txt"
  result=$?
fi
echo "  the gpio test took $(($(date +%s) - started)) s"
exit $result
