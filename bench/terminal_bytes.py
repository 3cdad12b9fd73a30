#!/usr/bin/env python3
"""Bytes the screen view writes per frame, against a model of the cells that
changed.

Plays a script (the demo by default) with GLOWREEL_PORT=screen into a
pseudo-terminal of 140 x 40 (half blocks) and of 80 x 24 (braille), in 256
and in 24-bit colour, and counts the bytes that reach the terminal. The
model reads the script's frame files itself, cuts each picture into the
view's cells and counts, for every cell that differs from the picture
before (every cell for the first), the bytes a whole redraw spends on it:
its glyph, and the colour escape written before it when its colours differ
from the cell on its left. The view's bytes should stay within 1.2 times the
model's.

Usage: bench/terminal_bytes.py [GLOWREEL [SCRIPT]]
(default build/glowreel and examples/ani.txt)
"""
import os
import pty
import select
import struct
import sys
import fcntl
import termios
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The GIF's colours (src/emulator/dots.cpp): background, unlit dot,
# and the body of a lit dot at full brightness.
BACKGROUND = (6, 10, 12)
UNLIT = (15, 26, 27)
LIT = (70, 235, 195)


def nearest_256(rgb):
    levels = (0, 95, 135, 175, 215, 255)
    best = None
    for index in range(16, 256):
        if index < 232:
            n = index - 16
            colour = (levels[n // 36], levels[n // 6 % 6], levels[n % 6])
        else:
            grey = 8 + 10 * (index - 232)
            colour = (grey, grey, grey)
        distance = sum((a - b) ** 2 for a, b in zip(colour, rgb))
        if best is None or distance < best[0]:
            best = (distance, index)
    return best[1]


def code(rgb, true_colour):
    return "2;%d;%d;%d" % rgb if true_colour else "5;%d" % nearest_256(rgb)


def read_frame(path):
    """The dots of a 1086-byte 128 x 64 bitmap, rows from the top; a frame
    that cannot be read is None (the player discards it)."""
    try:
        data = open(path, "rb").read(1086)
    except OSError:
        return None
    if len(data) < 1086:
        return None
    offset = struct.unpack_from("<I", data, 10)[0]
    rows = []
    for y in range(64):
        line = data[offset + (63 - y) * 16: offset + (63 - y) * 16 + 16]
        rows.append([(line[x // 8] >> (7 - x % 8)) & 1 for x in range(128)])
    return rows


def script_frames(script):
    lines = open(script).read().splitlines()
    base = os.path.dirname(os.path.abspath(script))
    repeat = int(lines[0])
    names = [line for line in lines[2:] if line]
    frames = [read_frame(os.path.join(base, name)) for name in names]
    return [frame for frame in frames if frame is not None] * max(repeat, 0)


def cells(frame, half_blocks):
    """Each cell's look: (top, bottom) with half blocks, the braille pattern
    otherwise."""
    if half_blocks:
        return [[(frame[2 * r][x], frame[2 * r + 1][x]) for x in range(128)] for r in range(32)]
    bits = ((0x01, 0x08), (0x02, 0x10), (0x04, 0x20), (0x40, 0x80))
    return [[sum(bits[dy][dx] for dy in range(4) for dx in range(2) if frame[4 * r + dy][2 * c + dx])
             for c in range(64)] for r in range(16)]


def model_bytes(frames, half_blocks, true_colour):
    """The bytes of a whole redraw that belong to the cells that changed."""
    lit, unlit, background = (code(c, true_colour) for c in (LIT, UNLIT, BACKGROUND))
    escape_length = {}

    def escape(colours):
        if colours not in escape_length:
            fg, bg = colours
            escape_length[colours] = len("\x1b[38;%s;48;%sm" % (fg, bg))
        return escape_length[colours]

    total = 0
    shown = None
    for frame in frames:
        now = cells(frame, half_blocks)
        for r, row in enumerate(now):
            before_colours = None
            for x, cell in enumerate(row):
                if half_blocks:
                    colours = (lit if cell[0] else unlit, lit if cell[1] else unlit)
                else:
                    colours = (lit, background)
                cost = 3 + (escape(colours) if colours != before_colours else 0)
                before_colours = colours
                if shown is None or shown[r][x] != cell:
                    total += cost
        shown = now
    return total


def view_bytes(glowreel, script, columns, rows, true_colour):
    env = dict(os.environ, GLOWREEL_PORT="screen", TERM="xterm-256color")
    env.pop("COLORTERM", None)
    if true_colour:
        env["COLORTERM"] = "truecolor"
    out = tempfile.TemporaryFile()
    pid, master = pty.fork()
    if pid == 0:
        os.dup2(out.fileno(), 1)
        os.execve(glowreel, [glowreel, os.path.basename(script)], env)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    total = 0
    while True:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            raise SystemExit("the terminal went quiet")
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        total += len(data)
    os.waitpid(pid, 0)
    out.seek(0)
    summary = out.read().decode()
    shown = int(summary.split("Total frames shown ")[1].split(",")[0])
    return total, shown


def main():
    glowreel = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "glowreel"))
    script = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "examples", "ani.txt"))
    frames = script_frames(script)
    # The same frames with no delay: the bytes do not depend on it.
    with tempfile.TemporaryDirectory() as folder:
        lines = open(script).read().splitlines()
        base = os.path.dirname(script)
        quick = os.path.join(folder, "quick.txt")
        with open(quick, "w") as f:
            f.write("%s\n1\n" % lines[0])
            for name in lines[2:]:
                f.write(os.path.join(base, name) + "\n")
        os.chdir(folder)
        print("%-32s %8s %12s %12s %6s" % ("view", "frames", "bytes/frame", "model/frame", "ratio"))
        worst = 0.0
        for columns, rows, half_blocks in ((140, 40, True), (80, 24, False)):
            for true_colour in (False, True):
                total, shown = view_bytes(glowreel, quick, columns, rows, true_colour)
                model = model_bytes(frames, half_blocks, true_colour)
                ratio = total / model
                worst = max(worst, ratio)
                name = "%s %dx%d, %s" % ("half blocks" if half_blocks else "braille", columns, rows,
                                         "24-bit" if true_colour else "256 colours")
                print("%-32s %8d %12.0f %12.0f %6.2f" % (name, shown, total / shown, model / len(frames), ratio))
    print("worst ratio %.2f (target at most 1.20)" % worst)
    return 0 if worst <= 1.2 else 1


sys.exit(main())
