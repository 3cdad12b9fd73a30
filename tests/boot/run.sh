#!/bin/bash
# Playing from boot, on a real boot: a QEMU machine with an emulated parallel
# port at 0x378 boots a minimal Debian 12 root with systemd as PID 1, glowreel
# installed and glowreel.service enabled with the demo on /dev/parport0.
#   boot 1: the service plays the demo; QEMU's record of the port writes must
#           hold the installed player's trace of it (played on the host), as
#           the kernel test judges its runs; systemd-analyze verify and
#           security are run on the unit in the guest. The settings give a
#           day level, a night level with its hours and a blank at the end,
#           and the guest's clock starts in the night (a day shortened to
#           the hours the boot takes): the record must hold the night's level
#           in the initialisation and the blank after the last frame.
#           Then the reporter loads vivid, the kernel's virtual video
#           driver, and an unprivileged user plays its camera (input 0, a
#           webcam showing colour bars) through v4l2 with
#           `glowreel-frames --play` into a trace port; the host finds the
#           bars in the trace.
#   boot 2: the printer driver lp is loaded first and holds the port; the
#           service must restart with a back-off, end failed, and the journal
#           hold glowreel's lp message.
# A reporter unit (report.sh) writes the service's state and journal to the
# second serial port and powers the guest off.
#
# The root is made with mmdebstrap from Debian's packages (the kernel, its
# initramfs with the virtio disk and ext4 modules, systemd, udev, the
# player's libraries) and cached as a tarball in
# ${GLOWREEL_CACHE:-~/.cache/glowreel}/boot/, keyed by the package list, so
# later runs need no network. glowreel goes into a copy of it: by default
# the build's `cmake --install` (GLOWREEL_BUILD, default build/) plus
# packaging/systemd/ and the demo where the install lacks them; with
# GLOWREEL_DEB=FILE.deb, that package, installed with dpkg (its dependencies
# are then part of the cached root). The kernel is the root's own (the
# package the kernel test boots, installed so that modprobe finds its
# modules), booted through QEMU's PVH entry; KVM is used where /dev/kvm runs
# a guest, else TCG.
#
# Needs root (the root's files belong to several users). Prints one line per
# case and ends with "boot: N passed, N failed"; a missing tool, package or
# network is a failure, never a skip. GLOWREEL_KEEP=1 keeps the work folder.
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HERE=$ROOT/tests/boot
BUILD=${GLOWREEL_BUILD:-$ROOT/build}
CACHE=${GLOWREEL_CACHE:-${HOME:-/root}/.cache/glowreel}/boot
DEB=${GLOWREEL_DEB:-}
BOOT_TIMEOUT=600
MEMORY=512
started=$(date +%s)

broken() {
  echo "FAIL boot: $1"
  echo "boot: 0 passed, 1 failed"
  exit 1
}

[ "$(id -u)" -eq 0 ] || broken "needs root, to make a root whose files belong to several users: sudo $0"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/glowreel-boot.XXXXXX") || broken "no temporary folder"
cleanup() { if [ -n "${GLOWREEL_KEEP:-}" ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi; }
trap cleanup EXIT

# --- tools -----------------------------------------------------------------

QEMU=$(command -v qemu-system-x86_64) || broken "qemu-system-x86_64 is not installed (scripts/install-deps.sh test)"
for tool in mmdebstrap mke2fs python3 unshare; do
  command -v $tool >/dev/null || broken "$tool is not installed (scripts/install-deps.sh test)"
done
. "$ROOT/tests/support/private_mounts.sh"
why=$(private_mounts_problem)
[ -z "$why" ] || broken "$why"
"$QEMU" -trace help 2>/dev/null | grep -qx parallel_ioport_write ||
  broken "this QEMU has no parallel_ioport_write trace event"
if [ -n "$DEB" ]; then
  [ -f "$DEB" ] || broken "GLOWREEL_DEB=$DEB is not a file"
  DEB=$(cd "$(dirname "$DEB")" && pwd)/$(basename "$DEB")
else
  [ -x "$BUILD/glowreel" ] && [ -x "$BUILD/glowreel-frames" ] ||
    broken "$BUILD/glowreel or glowreel-frames is missing; build the default preset first"
fi

# --- the root ------------------------------------------------------------------

# What glowreel needs at run time: the package's dependencies, or the
# packages that hold the libraries the built player and glowreel-frames load.
if [ -n "$DEB" ]; then
  needs=$(dpkg-deb -f "$DEB" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//; s/ //g' | sort -u)
else
  needs=$(ldd "$BUILD/glowreel" "$BUILD/glowreel-frames" | awk '$3 ~ /^\// { print $3 }' | while read -r lib; do
    dpkg -S "$lib" 2>/dev/null || dpkg -S "$(readlink -f "$lib")" 2>/dev/null
  done | cut -d: -f1 | sort -u)
fi
[ -n "$needs" ] || broken "cannot tell which packages glowreel needs"
# man-db, for systemd-analyze verify to find the unit's man page.
packages="systemd-sysv udev kmod initramfs-tools linux-image-amd64 man-db $(echo $needs)"
mirrors=("deb http://deb.debian.org/debian bookworm main"
  "deb http://deb.debian.org/debian bookworm-updates main"
  "deb http://deb.debian.org/debian-security bookworm-security main")
# Documentation, firmware and the drivers no guest here uses stay out: the
# root is a third of the size. The patterns are dpkg's, quoted so that a
# host with kernels of its own does not expand them to its versions. Manual pages stay, for systemd-analyze verify.
excludes=()
for path in /usr/share/doc /usr/share/locale /lib/firmware \
  '/lib/modules/*/kernel/drivers/'{gpu,net,media,infiniband,staging} '/lib/modules/*/kernel/'{sound,net}; do
  excludes+=(--dpkgopt="path-exclude=$path/*")
done
# Of the media drivers, the kernel's virtual video driver vivid and what it
# loads with it, for the camera case.
for path in mc v4l2-core cec/core common/videobuf2 common/v4l2-tpg test-drivers/vivid; do
  excludes+=(--dpkgopt="path-include=/lib/modules/*/kernel/drivers/media/$path/*")
done
excludes+=(--dpkgopt="path-include=/lib/modules/*/kernel/drivers/media/rc/rc-core.ko")
key=$(printf '%s\n' "$packages" "${mirrors[@]}" "${excludes[@]}" | cat - "$HERE/initramfs-hook.sh" | sha256sum | cut -c1-16)
TARBALL=$CACHE/root-$key.tar
if ! [ -s "$TARBALL" ]; then
  echo "  making the root with mmdebstrap (once; kept in $TARBALL)"
  build_start=$(date +%s)
  mkdir -p "$CACHE" || broken "cannot create $CACHE"
  mmdebstrap --variant=minbase --mode=root --format=tar --include="$(echo $packages | tr ' ' ',')" \
    "${excludes[@]}" --essential-hook="sh $HERE/initramfs-hook.sh \"\$1\"" \
    bookworm "$TARBALL.part" "${mirrors[@]}" >"$WORK/mmdebstrap.log" 2>&1 ||
    { tail -n 15 "$WORK/mmdebstrap.log"; rm -f "$TARBALL.part"; broken "mmdebstrap failed (no network to Debian's archive?)"; }
  mv "$TARBALL.part" "$TARBALL"
  echo "  the root took $(($(date +%s) - build_start)) s"
fi

R=$WORK/root
mkdir "$R" && tar -xf "$TARBALL" -C "$R" --numeric-owner || broken "cannot unpack $TARBALL"

# --- glowreel in the root --------------------------------------------------------

if [ -n "$DEB" ]; then
  cp "$DEB" "$R/tmp/glowreel.deb" && chroot "$R" dpkg -i /tmp/glowreel.deb >"$WORK/dpkg.log" 2>&1 ||
    { tail -n 15 "$WORK/dpkg.log"; broken "dpkg -i $(basename "$DEB") failed in the root"; }
  rm -f "$R/tmp/glowreel.deb"
  how="the package $(dpkg-deb -f "$DEB" Package) $(dpkg-deb -f "$DEB" Version)"
else
  DESTDIR=$R cmake --install "$BUILD" --prefix /usr >"$WORK/install.log" 2>&1 ||
    { tail -n 15 "$WORK/install.log"; broken "cmake --install $BUILD failed"; }
  # Until the install rules carry them, the demo and the unit as the
  # package puts them.
  demo=$R/usr/share/glowreel/demo
  if ! [ -f "$demo/ani.txt" ]; then
    mkdir -p "$demo" && cp -r "$ROOT/examples/ani.txt" "$ROOT/examples/frames" "$demo/"
  fi
  if ! [ -f "$R/lib/systemd/system/glowreel.service" ]; then
    install -D -m 644 "$ROOT/packaging/systemd/glowreel.service" "$R/lib/systemd/system/glowreel.service"
  fi
  [ -f "$R/etc/glowreel/glowreel.conf" ] ||
    install -D -m 644 "$ROOT/packaging/systemd/glowreel.conf" "$R/etc/glowreel/glowreel.conf"
  how="cmake --install $BUILD"
fi
[ -x "$R/usr/bin/glowreel" ] && [ -f "$R/lib/systemd/system/glowreel.service" ] ||
  broken "the install holds no /usr/bin/glowreel or glowreel.service"
if [ -L "$R/etc/systemd/system/multi-user.target.wants/glowreel.service" ]; then
  broken "installing glowreel enabled glowreel.service; it must be left for the user to enable"
fi

# The setting and enabling, as docs/boot.md does them.
conf=$R/etc/glowreel/glowreel.conf
sed -i 's|^GLOWREEL_SCRIPT=.*|GLOWREEL_SCRIPT=/usr/share/glowreel/demo/ani.txt|' "$conf"
sed -i 's|^GLOWREEL_PORT=.*|GLOWREEL_PORT=/dev/parport0|' "$conf"
grep -qx GLOWREEL_SCRIPT=/usr/share/glowreel/demo/ani.txt "$conf" && grep -qx GLOWREEL_PORT=/dev/parport0 "$conf" ||
  broken "/etc/glowreel/glowreel.conf has no GLOWREEL_SCRIPT= or GLOWREEL_PORT= line to set"
# Display care as docs/boot.md sets it: a day and a night level, the night's
# hours, a blank at the end. The guest's clock starts at GUEST_CLOCK, in the
# night; the host's trace below is made on the virtual clock, whose day
# starts at midnight, in the same night.
DAY_LEVEL=12
NIGHT_LEVEL=3
GUEST_CLOCK=2026-06-21T23:30:00
for setting in GLOWREEL_BRIGHTNESS=$DAY_LEVEL GLOWREEL_NIGHT=22:00-07:00 GLOWREEL_NIGHT_BRIGHTNESS=$NIGHT_LEVEL \
  GLOWREEL_END=blank; do
  grep -q "^${setting%%=*}=" "$conf" || broken "/etc/glowreel/glowreel.conf has no ${setting%%=*}= line to set"
  sed -i "s|^${setting%%=*}=.*|$setting|" "$conf"
done
# The camera case's unprivileged user, in the group that udev gives
# /dev/video*.
chroot "$R" useradd --create-home --groups video viewer >"$WORK/useradd.log" 2>&1 ||
  { cat "$WORK/useradd.log"; broken "useradd failed in the root"; }
install -D -m 755 "$HERE/report.sh" "$R/usr/local/sbin/glowreel-boot-report"
install -D -m 644 "$HERE/report.service" "$R/etc/systemd/system/glowreel-boot-report.service"
chroot "$R" systemctl enable glowreel.service glowreel-boot-report.service >"$WORK/enable.log" 2>&1 ||
  { cat "$WORK/enable.log"; broken "systemctl enable failed"; }

# The installed player's trace of the demo, as the service plays it, with
# its settings; /proc is mounted in a mount namespace of its own, which ends
# with the run.
unshare --mount --propagation private /bin/sh -c 'mount -t proc proc "$1/proc" && exec chroot "$1" /bin/sh -c \
  "set -a && . /etc/glowreel/glowreel.conf && cd /usr/share/glowreel/demo &&
   GLOWREEL_CLOCK=virtual GLOWREEL_PORT=trace:/tmp/trace.txt /usr/bin/glowreel ani.txt"' \
  - "$R" >"$WORK/host.out" 2>"$WORK/host.err" ||
  { cat "$WORK/host.err"; broken "the installed player does not play the demo in the root"; }
mv "$R/tmp/trace.txt" "$WORK/trace.txt"

# --- the machine -----------------------------------------------------------------

kernel=$(ls "$R"/boot/vmlinuz-* 2>/dev/null | head -n 1)
initrd=$(ls "$R"/boot/initrd.img-* 2>/dev/null | head -n 1)
[ -n "$kernel" ] && [ -n "$initrd" ] || broken "the root has no kernel or initramfs in /boot"
python3 "$ROOT/tests/kernel/unpack_kernel.py" "$kernel" "$WORK/vmlinux" || broken "cannot unpack $kernel"
cp "$initrd" "$WORK/initrd.img"
size=$(($(du -sm "$R" | cut -f1) + 256))
mke2fs -q -t ext4 -L glowreel -d "$R" "$WORK/root.img" "${size}M" >"$WORK/mke2fs.log" 2>&1 ||
  { cat "$WORK/mke2fs.log"; broken "mke2fs could not make the root's disk"; }
rm -rf "$R"

# KVM where it runs a guest (a kernel with no root panics within seconds), else TCG.
accel=tcg
why_tcg="no usable /dev/kvm"
if [ -c /dev/kvm ] && [ -w /dev/kvm ]; then
  timeout 10 "$QEMU" -M pc -accel kvm -m 128 -nodefaults -display none -no-reboot \
    -kernel "$WORK/vmlinux" -append "console=ttyS0 panic=-1" -serial "file:$WORK/kvm.txt" >"$WORK/kvm.log" 2>&1
  if grep -q "Kernel panic" "$WORK/kvm.txt" 2>/dev/null; then
    accel=kvm
  else
    why_tcg="/dev/kvm is there but runs no guest"
  fi
fi
if [ $accel = kvm ]; then echo "  CPU: KVM"; else echo "  CPU emulated (TCG): $why_tcg"; fi
echo "  $(basename "$kernel"), $("$QEMU" --version | head -n 1), glowreel from $how"

boot() {  # NUMBER EXTRA-KERNEL-ARGUMENTS [GUEST-CLOCK]
  date +%s.%N >"$WORK/power-on-$1"
  local start
  start=$(date +%s)
  timeout "$BOOT_TIMEOUT" "$QEMU" -M pc -accel $accel -m $MEMORY -nodefaults -display none -no-reboot \
    -kernel "$WORK/vmlinux" -initrd "$WORK/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 loglevel=4 $2" \
    -drive "file=$WORK/root.img,if=virtio,format=raw,snapshot=on" \
    -serial "file:$WORK/console-$1.txt" -serial "file:$WORK/report-$1.txt" -parallel null \
    -msg timestamp=on -trace parallel_ioport_write -D "$WORK/record-$1.txt" ${3:+-rtc "base=$3"} \
    >"$WORK/qemu-$1.log" 2>&1
  local status=$?
  echo "  boot $1 ran $(($(date +%s) - start)) s"
  if [ $status -ne 0 ] || ! grep -q '^@done' "$WORK/report-$1.txt" 2>/dev/null; then
    tail -n 20 "$WORK/qemu-$1.log" "$WORK/console-$1.txt" 2>/dev/null
    [ $status -eq 124 ] && echo "  boot $1 did not end within $BOOT_TIMEOUT s"
    echo "  boot $1 did not report in full (QEMU exit status $status); judging what it reported"
  fi
}
boot 1 "glowreel.camera=1" "$GUEST_CLOCK"
boot 2 "modules-load=parport_pc,lp"

GLOWREEL_NIGHT_LEVEL=$NIGHT_LEVEL python3 "$HERE/judge.py" "$WORK/trace.txt" "$(cat "$WORK/power-on-1")" \
  "$WORK/record-1.txt" "$WORK/report-1.txt" "$WORK/record-2.txt" "$WORK/report-2.txt"
result=$?
echo "  the boot test took $(($(date +%s) - started)) s"
exit $result
