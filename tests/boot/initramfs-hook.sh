#!/bin/sh
# mmdebstrap's essential hook for the boot test's root ($1): the initramfs
# that the kernel package makes holds only what mounts the root, the virtio
# disk and ext4, so it is small and quick to load.
set -e
mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/usr/share/initramfs-tools/modules.d"
echo MODULES=list >"$1/etc/initramfs-tools/conf.d/glowreel-boot-test"
printf 'virtio_pci\nvirtio_blk\next4\n' >"$1/usr/share/initramfs-tools/modules.d/glowreel-boot-test"
