#!/bin/bash
# The hardware path against the real Linux drivers: boots Debian's stock
# kernel in QEMU with an emulated parallel port at 0x378, loads the real
# parport, parport_pc, ppdev and lp modules, plays the cases of init.sh in
# the guest, and judges QEMU's record of every port write and the guest's
# reports against the player's own trace of the same scripts on the host
# (analyse.py).
#
# The kernel is the image package that linux-image-amd64 depends on, fetched
# with apt-get download (never installed) and kept under the build folder,
# so later runs need no network. The ELF kernel inside it is booted through
# QEMU's PVH entry, which skips the firmware and the kernel's decompression.
# KVM is not used (these machines cannot); QEMU emulates the CPU (TCG).
#
# Prints one line per case and ends with "kernel: N passed, N failed"; a
# missing QEMU, busybox or kernel is a failure, never a skip.
# GLOWREEL_BUILD names the build folder (default build/); GLOWREEL_KEEP=1
# keeps the work folder (record, console, results) for a look afterwards.
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HERE=$ROOT/tests/kernel
BUILD=${GLOWREEL_BUILD:-$ROOT/build}
PLAYER=$BUILD/glowreel
CACHE=$BUILD/kernel
BOOT_TIMEOUT=240
started=$(date +%s)

broken() {
  echo "FAIL kernel: $1"
  echo "kernel: 0 passed, 1 failed"
  exit 1
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/glowreel-kernel.XXXXXX") || broken "no temporary folder"
cleanup() { if [ -n "${GLOWREEL_KEEP:-}" ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi; }
trap cleanup EXIT

# --- tools -----------------------------------------------------------------

QEMU=$(command -v qemu-system-x86_64) || broken "qemu-system-x86_64 is not installed (scripts/install-deps.sh test)"
BUSYBOX=/bin/busybox
if ! [ -x "$BUSYBOX" ] || ldd "$BUSYBOX" >/dev/null 2>&1; then
  broken "$BUSYBOX is missing or not static: install busybox-static (scripts/install-deps.sh test)"
fi
command -v python3 >/dev/null || broken "python3 is not installed"
[ -x "$PLAYER" ] || broken "$PLAYER is missing; build the default preset first"
"$QEMU" -trace help 2>/dev/null | grep -qx parallel_ioport_write ||
  broken "this QEMU has no parallel_ioport_write trace event"

# --- the kernel --------------------------------------------------------------

# The image package the metapackage depends on, e.g. linux-image-6.1.0-58-amd64.
image_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1
}
package=$(image_package)
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq >/dev/null 2>&1
  package=$(image_package)
fi
[ -n "$package" ] || broken "apt knows no linux-image-amd64 (run apt-get update)"
KERNEL=$CACHE/$package
if ! [ -s "$KERNEL/boot" ] || ! [ -s "$KERNEL/modules/lp.ko" ]; then
  echo "  fetching $package (once; kept in $KERNEL)"
  rm -rf "$KERNEL" && mkdir -p "$KERNEL/modules" "$WORK/deb" || broken "cannot create $KERNEL"
  fetch() { (cd "$WORK/deb" && apt-get download "$package" >"$WORK/download.log" 2>&1); }
  if ! fetch && [ "$(id -u)" -eq 0 ]; then apt-get update -qq >/dev/null 2>&1 && fetch; fi
  deb=$(ls "$WORK"/deb/*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || { tail -n 5 "$WORK/download.log"; broken "apt-get download $package failed"; }
  dpkg-deb -x "$deb" "$WORK/image" || broken "dpkg-deb -x $deb failed"
  drivers=$(echo "$WORK"/image/lib/modules/*/kernel/drivers)
  for module in parport/parport parport/parport_pc char/ppdev char/lp; do
    cp "$drivers/$module.ko" "$KERNEL/modules/" || broken "$package has no $module.ko"
  done
  # The package ships a compressed bzImage; its ELF payload has the PVH
  # note. Failing that, the bzImage boots through the firmware, slower.
  if python3 "$HERE/unpack_kernel.py" "$WORK"/image/boot/vmlinuz-* "$KERNEL/vmlinux" 2>"$WORK/unpack.log"; then
    echo vmlinux >"$KERNEL/boot"
  else
    cat "$WORK/unpack.log"
    cp "$WORK"/image/boot/vmlinuz-* "$KERNEL/vmlinuz" && echo vmlinuz >"$KERNEL/boot" ||
      broken "$package has no kernel image"
  fi
  dpkg-deb -f "$deb" Version >"$KERNEL/version"
  rm -rf "$WORK/deb" "$WORK/image"
fi

# --- the guest ---------------------------------------------------------------

python3 "$HERE/build_initramfs.py" "$PLAYER" "$KERNEL/modules" "$HERE/init.sh" "$WORK" ||
  broken "cannot build the initramfs"

image=$(cat "$KERNEL/boot")
entry="PVH entry, ELF kernel"
[ "$image" = vmlinux ] || entry="bzImage through the firmware"
echo "  $package $(cat "$KERNEL/version" 2>/dev/null), $("$QEMU" --version | head -n 1), CPU emulated (TCG), $entry"
boot_start=$(date +%s)
timeout "$BOOT_TIMEOUT" "$QEMU" -M pc -accel tcg -m 256 -nodefaults -display none -no-reboot \
  -kernel "$KERNEL/$image" -initrd "$WORK/initramfs.cpio.gz" -append "console=ttyS0 panic=-1 loglevel=4" \
  -serial "file:$WORK/console.txt" -serial "file:$WORK/results.txt" -parallel null \
  -trace parallel_ioport_write -D "$WORK/record.txt" >"$WORK/qemu.log" 2>&1
status=$?
echo "  the guest ran $(($(date +%s) - boot_start)) s"
if [ "$status" -ne 0 ] || ! grep -q '^@done' "$WORK/results.txt" 2>/dev/null; then
  tail -n 20 "$WORK/qemu.log" "$WORK/console.txt" 2>/dev/null
  [ "$status" -eq 124 ] && echo "  the guest did not finish within $BOOT_TIMEOUT s"
  echo "  the guest did not finish its cases (QEMU exit status $status); judging what it reported"
fi

python3 "$HERE/analyse.py" "$PLAYER" "$WORK/cases" "$WORK/record.txt" "$WORK/results.txt"
result=$?
echo "  the kernel test took $(($(date +%s) - started)) s"
exit $result
