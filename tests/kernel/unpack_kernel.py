#!/usr/bin/env python3
"""Takes the ELF kernel out of a bzImage whose payload is xz-compressed.

  unpack_kernel.py VMLINUZ VMLINUX

QEMU can start that ELF file through its PVH entry, without the firmware and
without the kernel decompressing itself, which under an emulated CPU is most
of a boot.
"""
import lzma
import os
import sys


def main():
    source, target = sys.argv[1:3]
    with open(source, "rb") as f:
        image = f.read()
    start = image.find(b"\xfd7zXZ\x00")
    if start < 0:
        sys.exit("%s: no xz payload" % source)
    kernel = lzma.LZMADecompressor().decompress(image[start:])
    if not kernel.startswith(b"\x7fELF"):
        sys.exit("%s: the payload is not an ELF file" % source)
    with open(target + ".part", "wb") as f:
        f.write(kernel)
    os.replace(target + ".part", target)


if __name__ == "__main__":
    main()
