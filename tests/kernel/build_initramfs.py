#!/usr/bin/env python3
"""Builds the guest's initramfs and the cases' folder shared with the host.

  build_initramfs.py PLAYER MODULES_DIR INIT WORK

writes WORK/cases/ (the frames and scripts the guest plays, which the host
plays too for its trace) and WORK/initramfs.cpio.gz: busybox, the player and
the shared libraries ldd names, the parport modules, users and groups, the
cases, and INIT as /init. The archive is written here rather than by cpio(1)
so that every file is root's and the setuid copy of the player is setuid,
whoever runs the test.
"""
import gzip
import os
import shutil
import stat
import subprocess
import sys

FRAME_SIZE = 1086


def bmp_header():
    # 1086 bytes, pixels at 62; 128 x 64, 1 bit; palette black, white.
    return (b"BM\x3e\x04\0\0\0\0\0\0\x3e\0\0\0"
            b"\x28\0\0\0\x80\0\0\0\x40\0\0\0\x01\0\x01\0"
            b"\0\0\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0"
            b"\0\0\0\0\xff\xff\xff\0")


def frames():
    a = bmp_header() + b"\x55\xaa" * 512
    b = bmp_header() + bytes((i * 37) & 255 for i in range(1024))
    c = bmp_header() + bytes((i * 11 + 3) & 255 for i in range(1024))
    for f in (a, b, c):
        assert len(f) == FRAME_SIZE
    return {"a.bmp": a, "b.bmp": b, "c.bmp": c}


# The scripts, by name. secret.bmp exists only in the guest, readable by root
# alone: a player that has given up root cannot show it, and on the host it
# is simply missing, so both count it as discarded.
SCRIPTS = {
    "ani.txt": "2\n1\na.bmp\nb.bmp\nc.bmp\n",
    "secret.txt": "1\n0\na.bmp\nsecret.bmp\nb.bmp\n",
    # Long enough to be stopped in the middle; the pause after each frame
    # marks in the trace where a frame ends.
    "long.txt": "400\n1\na.bmp\nb.bmp\n",
    # Holds the port through a long pause after its frame.
    "hold.txt": "1\n2500\nc.bmp\n",
}


class Cpio:
    """A newc archive of directories, files and symlinks, all root's."""

    def __init__(self):
        self.out = bytearray()
        self.inode = 1
        self.seen = set()

    def _entry(self, name, mode, data=b""):
        header = "070701" + "".join("%08x" % v for v in (
            self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0))
        self.inode += 1
        self.out += header.encode() + name.encode() + b"\0"
        self.out += b"\0" * (-len(self.out) % 4)
        self.out += data
        self.out += b"\0" * (-len(self.out) % 4)

    def directory(self, name, mode=0o755):
        name = name.strip("/")
        if not name or name in self.seen:
            return
        self.directory(os.path.dirname(name))
        self.seen.add(name)
        self._entry(name, stat.S_IFDIR | mode)

    def file(self, name, data, mode=0o644):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self.seen.add(name)
        self._entry(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self.seen.add(name)
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.out)


def libraries(program):
    """The shared libraries the dynamic linker loads for program, by the paths ldd names."""
    text = subprocess.run(["ldd", program], check=True, capture_output=True, text=True).stdout
    paths = []
    for line in text.splitlines():
        words = line.split()
        if "=>" in words and len(words) >= 3 and words[2].startswith("/"):
            paths.append(words[2])
        elif words and words[0].startswith("/"):
            paths.append(words[0])  # the dynamic linker itself
    return paths


def add_cases(archive, work, scripts):
    """Writes the frames and the scripts (name: text) to WORK/cases/ and
    into the archive's cases/, with secret.bmp (c.bmp) root's alone."""
    cases = os.path.join(work, "cases")
    shutil.rmtree(cases, ignore_errors=True)
    os.makedirs(cases)
    pictures = frames()
    for name, data in pictures.items():
        with open(os.path.join(cases, name), "wb") as f:
            f.write(data)
        archive.file("cases/" + name, data)
    for name, text in scripts.items():
        with open(os.path.join(cases, name), "w") as f:
            f.write(text)
        archive.file("cases/" + name, text.encode())
    archive.file("cases/secret.bmp", pictures["c.bmp"], 0o600)


def write_initramfs(archive, work, init, passwd, group):
    """Adds the init, the users and groups and the folders init.sh mounts
    on or writes to, and writes the archive to WORK/initramfs.cpio.gz."""
    with open(init, "rb") as f:
        archive.file("init", f.read(), 0o755)
    archive.file("etc/passwd", passwd)
    archive.file("etc/group", group)
    for name in ("proc", "sys", "dev", "out"):
        archive.directory(name)
    archive.directory("tmp", 0o1777)
    with gzip.open(os.path.join(work, "initramfs.cpio.gz"), "wb", compresslevel=1) as f:
        f.write(archive.finish())


def main():
    player, modules, init, work = sys.argv[1:5]
    archive = Cpio()
    add_cases(archive, work, SCRIPTS)

    busybox = shutil.which("busybox") or "/bin/busybox"
    with open(busybox, "rb") as f:
        archive.file("bin/busybox", f.read(), 0o755)
    with open(player, "rb") as f:
        program = f.read()
    archive.file("bin/glowreel", program, 0o755)
    archive.file("bin/glowreel-setuid", program, 0o4755)
    for path in libraries(player):
        with open(path, "rb") as f:
            archive.file(path, f.read(), 0o755)
    for name in ("parport", "parport_pc", "ppdev", "lp"):
        with open(os.path.join(modules, name + ".ko"), "rb") as f:
            archive.file("lib/modules/%s.ko" % name, f.read())
    write_initramfs(archive, work, init,
                    b"root:x:0:0:root:/:/bin/sh\n"
                    b"player:x:1000:1000:outside lp:/:/bin/sh\n"
                    b"printer:x:1001:1001:inside lp:/:/bin/sh\n",
                    b"root:x:0:\nlp:x:7:printer\nplayer:x:1000:\nprinter:x:1001:\n")


if __name__ == "__main__":
    main()
