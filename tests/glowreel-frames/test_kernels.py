"""glowreel-frames: each dither kernel pinned dot for dot. The expected dots
come from the kernels written out again here, step by step in the same
32-bit floats, so that a changed weight, a changed matrix entry or error
leaking across the picture's edge shows as a changed dot."""
import os
import unittest

import numpy as np
from PIL import Image

from test_frames import H, W, Case
from test_look import frame_dots

f32 = np.float32

# The picture: 112 x 64, so that it is shown at its own size (no scaling)
# with 8 unlit columns either side, which must take no error.
PW, PH = 112, 64
LEFT = (W - PW) // 2


def picture():
    """Every grey from 0 to 255 in smooth ramps and a coarse texture, so that
    every weight of every kernel decides some dots."""
    g = np.zeros((PH, PW), dtype=np.uint8)
    for y in range(PH):
        for x in range(PW):
            g[y, x] = (2 * x + 3 * y + (x * y) % 37 + (40 if (x // 7 + y // 5) % 3 == 0 else 0)) % 256
    return g


def blocks():
    """An 8 x 8 block of each of 112 greys, black to white: every entry of
    the ordered matrix meets a level within every 1/64 of its threshold."""
    g = np.zeros((PH, PW), dtype=np.uint8)
    for y in range(PH):
        for x in range(PW):
            g[y, x] = round((x // 8 + PW // 8 * (y // 8)) * 255 / (PW * PH // 64 - 1))
    return g


def encoded(v):
    return v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055


def linear(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def levels(grey):
    """The share of lit dots each grey asks for by default (perceptual tone):
    its light in 16 bits, back to a code value."""
    light = np.array([f32(linear(g / 255)) for g in range(256)], dtype=f32)
    sixteen = [int(np.floor(float(np.clip(light[g], f32(0), f32(1)) * f32(65535)) + 0.5)) for g in range(256)]
    level = [f32(min(max((encoded(s / 65535) - 0.5) * 1.0 + 0.5 + 0.0, 0.0), 1.0)) for s in sixteen]
    return np.array(level, dtype=f32)[grey]


BAYER = [[0, 32, 8, 40, 2, 34, 10, 42], [48, 16, 56, 24, 50, 18, 58, 26],
         [12, 44, 4, 36, 14, 46, 6, 38], [60, 28, 52, 20, 62, 30, 54, 22],
         [3, 35, 11, 43, 1, 33, 9, 41], [51, 19, 59, 27, 49, 17, 57, 25],
         [15, 47, 7, 39, 13, 45, 5, 37], [63, 31, 55, 23, 61, 29, 53, 21]]

FLOYD_STEINBERG = [(1, 0, 7 / 16), (-1, 1, 3 / 16), (0, 1, 5 / 16), (1, 1, 1 / 16)]
ATKINSON = [(1, 0, 1 / 8), (2, 0, 1 / 8), (-1, 1, 1 / 8), (0, 1, 1 / 8), (1, 1, 1 / 8), (0, 2, 1 / 8)]


def ordered(level):
    dots = np.zeros((H, W), dtype=bool)
    for y in range(PH):
        for x in range(PW):
            # The matrix hangs on the display's dots, not the picture's.
            dots[y, LEFT + x] = level[y, x] > f32((BAYER[y % 8][(LEFT + x) % 8] + 0.5) / 64)
    return dots


def diffuse(level, kernel, serpentine=False):
    """Error diffusion in 32-bit floats, each dot's error handed on in the
    kernel's order; with serpentine, every other row runs right to left,
    the kernel mirrored."""
    dots = np.zeros((H, W), dtype=bool)
    error = np.zeros((PH + 3, PW), dtype=f32)
    for y in range(PH):
        back = serpentine and y % 2 == 1
        for x in (range(PW - 1, -1, -1) if back else range(PW)):
            want = f32(level[y, x] + error[y, x])
            lit = want >= f32(0.5)
            dots[y, LEFT + x] = lit
            e = f32(want - f32(1 if lit else 0))
            for dx, dy, weight in kernel:
                tx = x - dx if back else x + dx
                if 0 <= tx < PW:
                    error[y + dy, tx] = f32(error[y + dy, tx] + f32(e * f32(weight)))
    return dots


class Kernels(Case):
    def test_each_dither_gives_the_dots_its_kernel_gives(self):
        ramp = self.still("ramp.png", Image.fromarray(picture(), "L"))
        steps = self.still("steps.png", Image.fromarray(blocks(), "L"))
        level = levels(picture())
        table = [
            (["--dither", "ordered"], steps, ordered(levels(blocks()))),
            (["--dither", "floyd-steinberg"], ramp, diffuse(level, FLOYD_STEINBERG)),
            (["--dither", "atkinson"], ramp, diffuse(level, ATKINSON)),
            (["--dither", "floyd-steinberg", "--serpentine"], ramp, diffuse(level, FLOYD_STEINBERG, True)),
            (["--dither", "atkinson", "--serpentine"], ramp, diffuse(level, ATKINSON, True)),
        ]
        for options, name, expected in table:
            with self.subTest(options=options):
                _, out = self.convert(*options, name, "--force")
                got = np.array(frame_dots(out), dtype=bool)
                wrong = np.argwhere(got != expected)
                self.assertEqual(len(wrong), 0, "%d dots differ, the first at (x, y) %s" % (
                    len(wrong), tuple(wrong[0][::-1]) if len(wrong) else None))
                # A kernel that lit nothing, or everything, would pin little.
                self.assertGreater(expected.sum(), PW * PH // 4)
                self.assertLess(expected.sum(), PW * PH * 3 // 4)


if __name__ == "__main__":
    unittest.main()
