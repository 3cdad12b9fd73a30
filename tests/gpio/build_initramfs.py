#!/usr/bin/env python3
"""Builds the raspi3b guest's initramfs and the cases' folder shared with the host.

  build_initramfs.py PLAYER BUSYBOX GPIOSET_ROOT INIT WORK [bench]

PLAYER is the arm64 glowreel, BUSYBOX the arm64 static busybox, GPIOSET_ROOT
the unpacked gpiod and libgpiod2 arm64 packages (gpioset holds a line in
the guest). Writes WORK/cases/ (played by the host too, for its trace) and
WORK/initramfs.cpio.gz, with the shared libraries each program needs, found
by their ELF NEEDED entries among the arm64 libraries installed here
(multiarch), since ldd cannot run an arm64 program on this machine. With
"bench", the cases hold bench.txt, and init.sh measures instead of testing.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kernel"))
from build_initramfs import Cpio, add_cases, write_initramfs  # noqa: E402  the kernel test's

LIBRARY_DIRS = ["/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/aarch64-linux-gnu/lib"]
GUEST_LIBRARIES = "lib/aarch64-linux-gnu"
LOADER = "lib/ld-linux-aarch64.so.1"

# Few frames, so that the emulated CPU's work stays small: two runs of the
# three-frame animation, and one frame for the runs that only need to start.
SCRIPTS = {
    "ani.txt": "1\n1\na.bmp\nb.bmp\nc.bmp\n",
    "one.txt": "1\n0\nb.bmp\n",
    "secret.txt": "1\n0\nsecret.bmp\n",
}
# bench/gpio.sh: frames uploaded back to back.
BENCH_FRAMES = 30
BENCH = "1\n0\n" + "a.bmp\nb.bmp\nc.bmp\n" * (BENCH_FRAMES // 3)


def needed(path, extra_dirs):
    text = subprocess.run(["aarch64-linux-gnu-readelf", "-d", path], check=True, capture_output=True,
                          text=True).stdout
    names = [line.split("[", 1)[1].split("]", 1)[0] for line in text.splitlines() if "(NEEDED)" in line]
    found = []
    for name in names:
        for folder in extra_dirs + LIBRARY_DIRS:
            candidate = os.path.join(folder, name)
            if os.path.exists(candidate):
                found.append(os.path.realpath(candidate))
                break
        else:
            sys.exit("%s needs %s, which no arm64 library folder here holds" % (path, name))
    return names, found


def add_libraries(archive, program, extra_dirs, seen):
    queue = [program]
    while queue:
        names, paths = needed(queue.pop(), extra_dirs)
        for name, path in zip(names, paths):
            if name in seen:
                continue
            seen.add(name)
            with open(path, "rb") as f:
                archive.file("%s/%s" % (GUEST_LIBRARIES, name), f.read(), 0o755)
            queue.append(path)


def main():
    player, busybox, gpiod_root, init, work = sys.argv[1:6]
    scripts = dict(SCRIPTS)
    if sys.argv[6:7] == ["bench"]:
        scripts["bench.txt"] = BENCH
    archive = Cpio()
    add_cases(archive, work, scripts)

    with open(busybox, "rb") as f:
        archive.file("bin/busybox", f.read(), 0o755)
    with open(player, "rb") as f:
        program = f.read()
    archive.file("bin/glowreel", program, 0o755)
    archive.file("bin/glowreel-setuid", program, 0o4755)
    gpioset = os.path.join(gpiod_root, "usr/bin/gpioset")
    for tool in ("gpioset", "gpiodetect"):
        with open(os.path.join(gpiod_root, "usr/bin", tool), "rb") as f:
            archive.file("bin/" + tool, f.read(), 0o755)
    seen = set()
    add_libraries(archive, player, [], seen)
    add_libraries(archive, gpioset, [os.path.join(gpiod_root, "usr/lib/aarch64-linux-gnu")], seen)
    with open("/lib/ld-linux-aarch64.so.1", "rb") as f:
        archive.file(LOADER, f.read(), 0o755)
    write_initramfs(archive, work, init,
                    b"root:x:0:0:root:/:/bin/sh\n"
                    b"player:x:1000:1000:outside gpio:/:/bin/sh\n"
                    b"pi:x:1001:1001:inside gpio:/:/bin/sh\n",
                    b"root:x:0:\ngpio:x:997:pi\nplayer:x:1000:\npi:x:1001:\n")


if __name__ == "__main__":
    main()
