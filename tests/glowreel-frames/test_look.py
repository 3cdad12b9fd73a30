"""glowreel-frames: how pictures look on the module. Scaling in linear light,
pixel aspect as viewers show it, the two tones and the comparison sheet."""
import os
import resource
import stat
import subprocess
import unittest

from PIL import Image, ImageDraw

from test_frames import FRAMES, H, W, Case, ffmpeg, linear, lit_fraction, run


def frame_dots(outdir, name="000000.bmp"):
    """lit[y][x] of one frame file; the frame file tests show white is lit."""
    im = Image.open(os.path.join(outdir, name)).convert("L")
    return [[im.getpixel((x, y)) == 255 for x in range(W)] for y in range(H)]


def stripes(size, across, period=2):
    """1-pixel white lines every period pixels on black, horizontal or
    (across) vertical."""
    im = Image.new("L", size)
    d = ImageDraw.Draw(im)
    for i in range(0, size[0] if across else size[1], period):
        d.line((i, 0, i, size[1]) if across else (0, i, size[0], i), fill=255)
    return im


class Scaling(Case):
    def test_stripes_keep_their_light(self):
        # 1-pixel stripes give half the light of white, whatever the factor
        # the picture shrinks by, even when dots take in uneven counts of
        # them; lines every 5 pixels give a fifth.
        # (size, vertical, period, options, lit share)
        table = [
            ((256, 128), False, 2, ["--tone", "faithful"], 0.5),
            ((256, 128), True, 2, ["--tone", "faithful", "--dither", "ordered"], 0.5),
            ((640, 320), False, 2, ["--tone", "faithful"], 0.5),  # 5 rows a dot: 3 white, then 2
            ((300, 150), True, 2, ["--tone", "faithful"], 0.5),
            ((1280, 640), True, 2, ["--tone", "faithful", "--dither", "atkinson"], 0.5),
            ((256, 128), False, 2, [], 0.7354),  # perceptual: the grey of half the light
            ((640, 320), True, 5, ["--tone", "faithful"], 0.2),
            ((1000, 500), False, 5, ["--tone", "faithful", "--dither", "ordered"], 0.2),
        ]
        for size, across, period, options, share in table:
            with self.subTest(size=size, across=across, period=period, options=options):
                name = self.still("stripes.png", stripes(size, across, period))
                _, out = self.convert(*options, name, "--force")
                # Atkinson drops a quarter of the error by design.
                delta = 0.05 if "atkinson" in options else 0.02
                self.assertAlmostEqual(lit_fraction(frame_dots(out), 0, 0, W, H), share, delta=delta)

    def test_thin_lines_stay_whole(self):
        # 1-pixel white lines on black, shrunk 4 times: each gives a quarter
        # of the light of a line of dots, which the threshold at 128 lights
        # in either tone: the lines stay whole, and nothing else lights.
        # Averaged as gamma-encoded bytes they would be grey 64, and vanish.
        for across in (True, False):
            im = Image.new("L", (512, 256))
            d = ImageDraw.Draw(im)
            dots = range(3, W if across else H, 10)
            for dot in dots:
                at = 4 * dot + 1
                d.line((at, 0, at, 255) if across else (0, at, 511, at), fill=255)
            name = self.still("lines.png", im)
            for tone in ("perceptual", "faithful"):
                with self.subTest(across=across, tone=tone):
                    _, out = self.convert("--tone", tone, "--dither", "threshold", name, "--force")
                    self.assertEqual(frame_dots(out),
                                     [[(x if across else y) in dots for x in range(W)] for y in range(H)])


class Aspect(Case):
    def test_a_gif_pixel_aspect_byte_is_ignored(self):
        # The left half white: on square pixels it fills the display's left
        # half. The header says 1:4 pixels, which FFmpeg reads and viewers
        # ignore.
        im = Image.new("L", (W, H))
        im.paste(255, (0, 0, 64, 64))
        im.save(self.path("wide.gif"))
        with open(self.path("wide.gif"), "r+b") as f:
            f.seek(12)  # the logical screen descriptor's aspect byte
            f.write(bytes([1]))  # (1 + 15) / 64 = 1:4
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=sample_aspect_ratio", "-of",
                                "csv=p=0", "wide.gif"], cwd=self.dir, capture_output=True, check=True,
                               stdin=subprocess.DEVNULL)
        self.assertEqual(probe.stdout.decode().strip(), "1:4", "the fixture says 1:4")
        _, out = self.convert("--dither", "threshold", "wide.gif")
        self.assertEqual(frame_dots(out), [[x < 64 for x in range(W)] for y in range(H)])

    def test_an_anamorphic_video_is_shown_as_a_player_shows_it(self):
        # 64 x 64 pixels, the left half white. (sample aspect, lit columns)
        table = [("2:1", range(0, 64)),  # shown 128 x 64: fills the display
                 ("1:2", range(48, 64)),  # shown 32 x 64, in the middle
                 ("1:1", range(32, 64))]
        for sar, lit in table:
            with self.subTest(sar=sar):
                ffmpeg(self.dir, "-f", "lavfi", "-i", "color=black:s=64x64:r=10:d=0.3",
                       "-vf", "geq=lum='if(lt(X,32),235,16)':cb=128:cr=128,setsar=" + sar.replace(":", "/"),
                       "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "a.mp4")
                _, out = self.convert("--dither", "threshold", "a.mp4", "--force")
                self.assertEqual(frame_dots(out), [[x in lit for x in range(W)] for y in range(H)])


class Tone(Case):
    def test_a_dark_picture_lights_more_by_default_than_faithfully(self):
        # A dark ramp, 0 to 80: the default lights the share of its grey
        # levels, as a screen shows them; faithful, the share of its light,
        # which leaves it nearly black.
        im = Image.new("L", (W, H))
        for x in range(W):
            im.paste(round(80 * x / (W - 1)), (x, 0, x + 1, H))
        name = self.still("dark.png", im)
        grey = sum(80 * x / (W - 1) for x in range(W)) / W / 255
        light = sum(linear(80 * x / (W - 1)) for x in range(W)) / W
        for dither in ("floyd-steinberg", "ordered"):
            with self.subTest(dither=dither):
                _, out = self.convert("--dither", dither, name, "--force")
                default = lit_fraction(frame_dots(out), 0, 0, W, H)
                _, out = self.convert("--dither", dither, "--tone", "faithful", name, "--force")
                faithful = lit_fraction(frame_dots(out), 0, 0, W, H)
                self.assertAlmostEqual(default, grey, delta=0.02)
                self.assertAlmostEqual(faithful, light, delta=0.02)
                self.assertGreater(default, 3 * faithful)


class Sheet(Case):
    # (label, options) of each row, then of each column.
    ROWS = [("ordered", ["--dither", "ordered"]), ("floyd-steinberg", ["--dither", "floyd-steinberg"]),
            ("serpentine", ["--dither", "floyd-steinberg", "--serpentine"]), ("atkinson", ["--dither", "atkinson"]),
            ("threshold", ["--dither", "threshold"])]
    COLUMNS = [("perceptual", ["--tone", "perceptual"]), ("faithful", ["--tone", "faithful"]),
               ("detail", ["--scale", "detail"])]
    DOT, LABEL, MARGIN = 3, 18, 8

    def test_each_panel_is_the_frame_those_options_make(self):
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=320x180:r=10", "-frames:v", "20", "v.mp4")
        r = run(["--sheet", "sheet.png", "--start", "1.2", "--fit", "cover", "v.mp4"], self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        self.assertEqual([f for f in os.listdir(self.dir) if f != "v.mp4"], ["sheet.png"], "no frames written")
        sheet = Image.open(self.path("sheet.png"))
        self.assertEqual(sheet.format, "PNG")
        sheet = sheet.convert("L")
        panel_w, panel_h = W * self.DOT, H * self.DOT
        rows, columns = len(self.ROWS), len(self.COLUMNS)
        self.assertEqual(sheet.size, (self.MARGIN + columns * (panel_w + self.MARGIN),
                                      self.MARGIN + rows * (self.LABEL + panel_h + self.MARGIN)))
        for row, (_, dither) in enumerate(self.ROWS):
            for column, (_, look) in enumerate(self.COLUMNS):
                with self.subTest(dither=dither, look=look):
                    x0 = self.MARGIN + column * (panel_w + self.MARGIN)
                    y0 = self.MARGIN + row * (self.LABEL + panel_h + self.MARGIN)
                    label = [sheet.getpixel((x, y)) for x in range(x0, x0 + 200) for y in range(y0, y0 + self.LABEL)]
                    self.assertIn(255, label, "the label is written")
                    shown = [[sheet.getpixel((x0 + self.DOT * x + 1, y0 + self.LABEL + self.DOT * y + 1)) == 255
                              for x in range(W)] for y in range(H)]
                    _, out = self.convert(*dither, *look, "--start", "1.2", "--fit", "cover", "--duration", "0.1",
                                          "v.mp4", "--force")
                    self.assertEqual(shown, frame_dots(out))

    def test_a_sheet_is_written_as_the_players_outputs_are(self):
        # Whole or not at all, through a link, with the replaced file's mode;
        # a device is written in place and never removed (as root: mknod).
        Image.new("L", (32, 16), 200).save(self.path("p.png"))
        with open(self.path("old.png"), "wb") as f:
            f.write(b"old sheet")
        os.chmod(self.path("old.png"), 0o600)
        os.symlink("old.png", self.path("link.png"))
        made = subprocess.run(["mknod", self.path("full"), "c", "1", "7"], capture_output=True)
        self.assertEqual(made.returncode, 0, "a device node is made with mknod, which needs root: %s"
                         % made.stderr.decode())
        limited = subprocess.run([FRAMES, "--sheet", "old.png", "p.png"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=120,
                                 preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096)))
        self.assertEqual((limited.returncode, limited.stderr.decode()),
                         (1, "glowreel-frames: cannot write old.png: File too large\n"))
        with open(self.path("old.png"), "rb") as f:
            self.assertEqual(f.read(), b"old sheet")
        r = run(["--sheet", "full", "p.png"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "glowreel-frames: cannot write full: No space left on device\n"))
        self.assertTrue(stat.S_ISCHR(os.lstat(self.path("full")).st_mode), "the device node stays")
        r = run(["--sheet", "link.png", "p.png"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertTrue(os.path.islink(self.path("link.png")))
        self.assertEqual(Image.open(self.path("old.png")).format, "PNG")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("old.png")).st_mode), 0o600)
        self.assertEqual(sorted(os.listdir(self.dir)), ["full", "link.png", "old.png", "p.png"], "no temporary file")

    def test_an_output_that_is_an_input_is_refused_before_converting(self):
        # By the file, whatever its name: the same name, a hard link, a
        # symbolic link.
        Image.new("L", (32, 16), 200).save(self.path("in.png"))
        os.link(self.path("in.png"), self.path("hard.png"))
        os.symlink("in.png", self.path("soft.png"))
        os.symlink("in.png", self.path("in+x.png"))
        # (arguments, the message after "glowreel-frames: ")
        table = [(["--sheet", "in.png", "in.png"], "--sheet in.png is the input in.png; choose another name"),
                 (["--sheet", "hard.png", "in.png"], "--sheet hard.png is the input in.png; choose another name"),
                 (["--gif", "soft.png", "in.png", "out"], "--gif soft.png is the input in.png; choose another name"),
                 (["--gif", "in+x.png", "hard.png", "in.png", "out"],
                  "--gif in+x.png is the input hard.png; choose another name")]
        for args, message in table:
            with self.subTest(args=args):
                before = self.files()
                r = run(args, self.dir)
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()), (1, b"", "glowreel-frames: %s\n" % message))
                self.assertEqual(self.files(), before)

    def files(self):
        """Each name here, with what it is and when its data last changed."""
        return {name: (st.st_ino, st.st_mode, st.st_size, st.st_mtime_ns)
                for name, st in ((name, os.lstat(self.path(name))) for name in os.listdir(self.dir))}


if __name__ == "__main__":
    unittest.main()
