"""glowreel-frames: each kind of content at its best by default. Text set
at display size reads (tesseract reads it back), a thin outline stays
whole, and a still shot inside a video neither flickers nor looks worse
than the same picture converted alone."""
import os
import subprocess
import unittest

import numpy as np
from PIL import Image, ImageDraw, ImageFont

from test_frames import H, W, Case, ffmpeg, script
from test_look import frame_dots

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def dots(outdir, name="000000.bmp"):
    return np.array(frame_dots(outdir, name), dtype=bool)


def distance(a, b):
    """Levenshtein's: the fewest characters put in, left out or changed."""
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[-1]


def read(picture, dir):
    """What tesseract reads from lit dots shown white, 4 times enlarged."""
    page = np.full((H * 4 + 40, W * 4 + 40), 255, dtype=np.uint8)
    page[20:20 + H * 4, 20:20 + W * 4] = np.kron(picture, np.ones((4, 4), dtype=np.uint8)) * 255
    path = os.path.join(dir, "read.png")
    Image.fromarray(page, "L").save(path)
    r = subprocess.run(["tesseract", path, "stdout", "--psm", "6"], capture_output=True, stdin=subprocess.DEVNULL,
                       check=True)
    return " ".join(r.stdout.decode().split())


def seen(picture):
    """The picture as an eye a few steps away sees it: blurred by a binomial
    kernel of about one dot, edges repeated."""
    p = np.asarray(picture, dtype=np.float64)
    k = np.array([1, 4, 6, 4, 1]) / 16
    for axis in (0, 1):
        padded = np.pad(p, [(2, 2) if a == axis else (0, 0) for a in (0, 1)], mode="edge")
        p = sum(k[i] * np.take(padded, range(i, i + p.shape[axis]), axis=axis) for i in range(5))
    return p


def ssim(a, b):
    """Mean SSIM over 7 x 7 windows of two pictures 0..1, seen as above."""
    a, b = seen(a), seen(b)
    def mean(x):
        c = np.cumsum(np.cumsum(np.pad(x, ((1, 0), (1, 0))), 0), 1)
        return (c[7:, 7:] - c[:-7, 7:] - c[7:, :-7] + c[:-7, :-7]) / 49
    ma, mb = mean(a), mean(b)
    va, vb, cov = mean(a * a) - ma * ma, mean(b * b) - mb * mb, mean(a * b) - ma * mb
    c1, c2 = 0.01 ** 2, 0.03 ** 2
    return float((((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2))).mean())


class Content(Case):
    def test_dark_text_at_display_size_reads(self):
        # Black text on white, set 8 times larger than shown, as a page or
        # a screenshot would be: 12-dot and 8-dot lines. Averaged, thin dark
        # strokes turn light grey and dither away.
        text = ["Pack my box", "with five dozen jugs"]
        im = Image.new("L", (W * 8, H * 8), 255)
        d = ImageDraw.Draw(im)
        d.text((16, 40), text[0], font=ImageFont.truetype(FONT, 12 * 8), fill=0)
        d.text((16, 280), text[1], font=ImageFont.truetype(FONT, 8 * 8), fill=0)
        name = self.still("page.png", im)
        for options in ([], ["--content", "graphic"]):
            with self.subTest(options=options):
                _, out = self.convert(*options, name, "--force")
                got, want = read(dots(out), self.dir), " ".join(text)
                # A letter or three misread (o for a, F for f) is tesseract's;
                # averaged and dithered, half the letters go.
                self.assertLessEqual(distance(got, want), 0.1 * len(want), got)

    def test_a_thin_outline_stays_whole(self):
        # A 1-pixel dark rectangle and cross on white, shrunk 4 times: every
        # dot under them stays unlit and the white ground lights, with the
        # default, and with --dither threshold whatever the scaler.
        im = Image.new("L", (W * 4, H * 4), 255)
        d = ImageDraw.Draw(im)
        d.rectangle((4 * 10 + 1, 4 * 8 + 1, 4 * 117 + 1, 4 * 55 + 1), outline=0)
        d.line((4 * 64 + 2, 4 * 20, 4 * 64 + 2, 4 * 44), fill=0)
        d.line((4 * 40, 4 * 32 + 2, 4 * 88, 4 * 32 + 2), fill=0)
        expected = np.ones((H, W), dtype=bool)
        expected[8, 10:118] = expected[55, 10:118] = expected[8:56, 10] = expected[8:56, 117] = False
        expected[20:44, 64] = expected[32, 40:88] = False
        name = self.still("outline.png", im)
        for options in ([], ["--dither", "threshold"], ["--dither", "threshold", "--scale", "box"],
                        ["--scale", "box"]):
            with self.subTest(options=options):
                _, out = self.convert(*options, name, "--force")
                np.testing.assert_array_equal(dots(out), expected)

    def test_a_still_shot_in_a_video_does_not_flicker(self):
        # A second of moving pattern, then four seconds of one picture
        # (soft shapes, a photograph's many greys) compressed as a video is,
        # so that its pixels wobble a little from frame to frame.
        rng = np.random.default_rng(5)
        shape = np.zeros((H * 4, W * 4))
        yy, xx = np.mgrid[0:H * 4, 0:W * 4]
        for _ in range(12):
            cx, cy, r, v = rng.uniform(0, W * 4), rng.uniform(0, H * 4), rng.uniform(20, 120), rng.uniform(-1, 1)
            shape += v * np.exp(-((xx - cx) ** 2 + (yy - cy) ** 2) / (2 * r * r))
        shape = (shape - shape.min()) / (shape.max() - shape.min())
        Image.fromarray((shape * 255).astype(np.uint8), "L").save(self.path("slide.png"))
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=512x256:r=25:d=1", "-loop", "1", "-t", "4", "-r", "25",
               "-i", "slide.png", "-filter_complex", "[1]format=yuv420p,noise=alls=6:allf=t[s];"
               "[0]format=yuv420p[m];[m][s]concat=n=2", "-c:v", "libx264", "-crf", "28", "-pix_fmt", "yuv420p",
               "clip.mp4")
        _, out = self.convert("clip.mp4", "--fps", "25", "--force")
        _, _, lines = script(out)
        shown = [dots(out, n) for n in lines]
        # Past the cut and the few frames that decide the shot is still.
        settled = shown[25 + 5:]
        flips = [float((a != b).mean()) for a, b in zip(settled, settled[1:])]
        self.assertLessEqual(max(flips), 0.005, "at most 0.5 % of the dots change from frame to frame")
        # It looks as the slide converted alone does: as like the slide.
        _, alone = self.convert("slide.png", out="alone")
        shape = np.asarray(Image.open(self.path("slide.png")), dtype=np.float64) / 255
        light = np.where(shape <= 0.04045, shape / 12.92, ((shape + 0.055) / 1.055) ** 2.4)
        small = light.reshape(H, 4, W, 4).mean(axis=(1, 3))
        slide = np.where(small <= 0.0031308, small * 12.92, 1.055 * small ** (1 / 2.4) - 0.055)
        for n, picture in enumerate(settled):
            self.assertGreaterEqual(ssim(picture, slide), ssim(dots(alone), slide) - 0.02, "frame %d" % n)


if __name__ == "__main__":
    unittest.main()
