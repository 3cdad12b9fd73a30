"""glowreel-frames, end to end: sources made here with PIL and the ffmpeg
command, converted, then played by glowreel on its trace and png ports and
read back dot by dot."""
import os
import pty
import re
import shutil
import subprocess
import tempfile
import unittest

from PIL import Image, ImageDraw

FRAMES = os.environ["GLOWREEL_FRAMES"]
PLAYER = os.environ["GLOWREEL"]
W, H = 128, 64


def run(args, cwd, env=None, program=FRAMES):
    full_env = dict(os.environ)
    full_env.pop("GLOWREEL_PORT", None)
    full_env.update(env or {})
    return subprocess.run([program] + args, cwd=cwd, env=full_env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)


def ffmpeg(cwd, *args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL)


def linear(grey):
    v = grey / 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def script(outdir):
    with open(os.path.join(outdir, "ani.txt")) as f:
        lines = f.read().split("\n")
    assert lines[-1] == "", "ani.txt ends with a line break"
    return int(lines[0]), int(lines[1]), lines[2:-1]


def played_by_trace(outdir):
    """Every picture the player sent, as lit[y][x], from its trace."""
    trace = os.path.join(outdir, "..", "trace.txt")
    r = run(["ani.txt"], outdir, {"GLOWREEL_PORT": "trace:" + trace}, program=PLAYER)
    assert r.returncode == 0, r.stderr
    pictures, data, control = [], [], None
    with open(trace) as f:
        for line in f:
            words = line.split()
            if words[0] == "out" and words[1] == "0x37a":
                control = words[2]
            elif words[0] == "out" and words[1] == "0x378" and control == "0x09":
                data.append(int(words[2], 16))
            elif words[0] == "sleep" and len(data) >= 1024:
                # The upload before each pause: 8 pages of 128 columns.
                page = data[-1024:]
                pictures.append([[bool(page[128 * (y // 8) + x] >> (y % 8) & 1) for x in range(W)]
                                 for y in range(H)])
    return pictures


def played_by_png(outdir):
    """The last picture on the emulated module, from the player's png port."""
    png = os.path.join(outdir, "..", "last.png")
    r = run(["ani.txt"], outdir, {"GLOWREEL_PORT": "png:" + png}, program=PLAYER)
    assert r.returncode == 0, r.stderr
    im = Image.open(png).convert("RGB")
    # Each dot is 4 x 4 pixels; its centre glows green when lit.
    return [[im.getpixel((4 * x + 1, 4 * y + 1))[1] > 100 for x in range(W)] for y in range(H)]


def lit_fraction(picture, x0, y0, x1, y1):
    dots = [picture[y][x] for y in range(y0, y1) for x in range(x0, x1)]
    return sum(dots) / len(dots)


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="glowreel-frames-test.")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def convert(self, *args, out="out"):
        r = run(list(args) + [out], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(r.stderr, b"", "nothing on stderr when it is not a terminal")
        return r.stdout.decode(), self.path(out)

    def still(self, name, picture):
        picture.save(self.path(name))
        return name


def blocks(seed):
    """A 128 x 64 picture of bright and dark 4 x 4 blocks, greys well away
    from the middle."""
    im = Image.new("L", (W, H))
    state = seed
    for by in range(H // 4):
        for bx in range(W // 4):
            state = (state * 1103515245 + 12345) % 2**31
            grey = [10, 60, 200, 250][state >> 29]
            im.paste(grey, (4 * bx, 4 * by, 4 * bx + 4, 4 * by + 4))
    return im


class RoundTrip(Case):
    def test_threshold_lights_exactly_the_bright_pixels(self):
        im = blocks(7)
        bright = [[im.getpixel((x, y)) >= 128 for x in range(W)] for y in range(H)]
        # (options, which dots should light)
        table = [
            ([], bright),
            (["--lit", "dark"], [[not b for b in row] for row in bright]),
            (["--invert"], [[not b for b in row] for row in bright]),
            (["--mirror"], [row[::-1] for row in bright]),
            (["--rotate", "180"], [row[::-1] for row in bright[::-1]]),
            (["--threshold", "20"], [[im.getpixel((x, y)) >= 20 for x in range(W)] for y in range(H)]),
        ]
        name = self.still("blocks.png", im)
        for options, expected in table:
            with self.subTest(options=options):
                _, out = self.convert("--dither", "threshold", *options, name, "--force")
                self.assertEqual(played_by_png(out), expected)

    def test_transparency_is_flattened_onto_the_unlit_background(self):
        # A black square and a white square on a transparent background:
        # only the white square lights, whichever way round --lit is.
        im = Image.new("RGBA", (W, H), (255, 255, 255, 0))
        d = ImageDraw.Draw(im)
        d.rectangle((10, 10, 29, 29), fill=(0, 0, 0, 255))
        d.rectangle((70, 10, 89, 29), fill=(255, 255, 255, 255))
        name = self.still("alpha.png", im)
        for lit, square in (("bright", (70, 10)), ("dark", (10, 10))):
            with self.subTest(lit=lit):
                _, out = self.convert("--dither", "threshold", "--lit", lit, name, "--force")
                shown = played_by_png(out)
                expected = [[square[0] <= x < square[0] + 20 and square[1] <= y < square[1] + 20 for x in range(W)]
                            for y in range(H)]
                self.assertEqual(shown, expected)

    def test_dithered_grey_lights_its_share_of_dots(self):
        # A flat grey patch lights, within 2 %, the share of dots its grey
        # level asks for (perceptual, the default) or its light (faithful).
        for grey in (50, 128, 200):
            name = self.still("grey%d.png" % grey, Image.new("L", (W, H), grey))
            # Atkinson passes on only three quarters of the error, by design:
            # it lights fewer dots in the dark greys and more in the light.
            for dither, delta in (("ordered", 0.02), ("floyd-steinberg", 0.02), ("atkinson", 0.1)):
                for tone, share in (([], grey / 255), (["--tone", "faithful"], linear(grey))):
                    with self.subTest(grey=grey, dither=dither, tone=tone):
                        _, out = self.convert("--dither", dither, *tone, name, "--force")
                        shown = played_by_png(out)
                        self.assertAlmostEqual(lit_fraction(shown, 0, 0, W, H), share, delta=delta)

    def test_tone_options_apply_before_dithering(self):
        # On a flat grey of 128 (0.502 encoded), with ordered dithering in
        # the faithful tone:
        # (options, the encoded level they make, lit in linear light)
        name = self.still("grey.png", Image.new("L", (W, H), 128))
        v = 128 / 255
        table = [
            (["--brightness", "0.2"], v + 0.2),
            (["--contrast", "0"], 0.5),
            (["--contrast", "3", "--brightness", "0.1"], (v - 0.5) * 3 + 0.6),
            (["--gamma", "2"], v ** 0.5),
            (["--lit", "dark", "--gamma", "0.5"], (1 - v) ** 2),
        ]
        for options, level in table:
            with self.subTest(options=options):
                _, out = self.convert("--dither", "ordered", "--tone", "faithful", *options, name, "--force")
                shown = played_by_png(out)
                self.assertAlmostEqual(lit_fraction(shown, 0, 0, W, H), linear(255 * level), delta=0.02)

    def test_moving_disc_lights_where_it_is(self):
        # A white disc of radius 24 crossing a 256 x 128 black video, 8 px
        # a frame; on the display, half the size.
        ffmpeg(self.dir, "-f", "lavfi", "-i", "color=black:s=256x128:r=10:d=2",
               "-vf", "geq=lum='if(lt(hypot(X-(40+8*N),Y-64),24),235,16)':cb=128:cr=128",
               "-pix_fmt", "yuv420p", "-c:v", "libx264", "-qp", "0", "disc.mp4")
        _, out = self.convert("--dither", "threshold", "disc.mp4")
        pictures = played_by_trace(out)
        self.assertEqual(len(pictures), 20)
        for n, shown in enumerate(pictures):
            cx, cy = (40 + 8 * n) / 2, 32
            for y in range(H):
                for x in range(W):
                    d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
                    if abs(d - 12) > 1.5:  # away from the rim, exact
                        self.assertEqual(shown[y][x], d < 12, "frame %d dot %d,%d" % (n, x, y))

    def test_ordered_dithering_keeps_an_unchanged_region_still(self):
        # An image sequence: the left half the same grey ramp in every
        # frame, the right half different noise in each.
        for n in range(6):
            im = Image.new("L", (W, H))
            for x in range(64):
                im.paste(40 + 2 * x, (x, 0, x + 1, H))
            im.paste(Image.effect_noise((64, H), 60 + 10 * n), (64, 0))
            im.save(self.path("seq%03d.png" % n))
        _, out = self.convert("seq%03d.png")
        pictures = played_by_trace(out)
        self.assertEqual(len(pictures), 6)
        left = [[row[:64] for row in p] for p in pictures]
        for n in range(1, 6):
            self.assertEqual(left[n], left[0], "frame %d" % n)
        self.assertNotEqual(pictures[1], pictures[0], "the right half does change")

    def test_testsrc_frames_are_what_the_player_shows(self):
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=320x240:r=10", "-frames:v", "12", "src.mp4")
        _, out = self.convert("src.mp4")
        _, _, names = script(out)
        pictures = played_by_trace(out)
        self.assertEqual(len(pictures), 12)
        for name, shown in zip(names, pictures):
            im = Image.open(os.path.join(out, name)).convert("RGB")
            self.assertEqual(shown, [[im.getpixel((x, y)) == (255, 255, 255) for x in range(W)] for y in range(H)])
        # 4:3 in 2:1 with --fit contain: 85 columns in the middle, the sides unlit.
        for shown in pictures:
            self.assertFalse(any(row[x] for row in shown for x in list(range(21)) + list(range(107, 128))))


class FrameFile(Case):
    def test_header_is_read_as_a_128_by_64_one_bit_bitmap(self):
        im = Image.new("L", (W, H))
        ImageDraw.Draw(im).rectangle((0, 0, 31, 15), fill=255)  # top-left white
        name = self.still("corner.png", im)
        _, out = self.convert("--dither", "threshold", name)
        frame = os.path.join(out, "000000.bmp")
        self.assertEqual(os.path.getsize(frame), 1086)
        identify = subprocess.run(["identify", "-format", "%m %w %h %z %k", frame], capture_output=True,
                                  check=True, stdin=subprocess.DEVNULL)
        self.assertEqual(identify.stdout.decode(), "BMP3 128 64 1 2")
        bmp = Image.open(frame)
        self.assertEqual((bmp.format, bmp.size, bmp.info.get("compression")), ("BMP", (128, 64), 0))
        self.assertEqual(bmp.getpalette()[:6], [255, 255, 255, 0, 0, 0], "index 0, which lights, is white")
        # Polarity: the white source corner is lit on the emulated module and
        # white in an ordinary decoder.
        shown = played_by_png(out)
        rgb = bmp.convert("RGB")
        for x, y in ((0, 0), (31, 15), (32, 15), (0, 16), (127, 63)):
            with self.subTest(x=x, y=y):
                white = x < 32 and y < 16
                self.assertEqual(shown[y][x], white)
                self.assertEqual(rgb.getpixel((x, y)), (255, 255, 255) if white else (0, 0, 0))

    def test_default_dithering_by_kind_of_input(self):
        # Floyd-Steinberg for a single still, ordered for anything that moves
        # and for several stills.
        grey = self.still("grey.png", Image.new("L", (W, H), 100))
        frames = [Image.new("L", (W, H), g) for g in (100, 160)]
        frames[0].save(self.path("two.gif"), save_all=True, append_images=frames[1:], duration=100, loop=0)

        def first_frame(*args):
            _, out = self.convert(*args, "--force")
            with open(os.path.join(out, "000000.bmp"), "rb") as f:
                return f.read()

        self.assertEqual(first_frame(grey), first_frame("--dither", "floyd-steinberg", grey))
        self.assertNotEqual(first_frame(grey), first_frame("--dither", "ordered", grey))
        self.assertEqual(first_frame("two.gif"), first_frame("--dither", "ordered", "two.gif"))
        self.assertEqual(first_frame(grey, grey), first_frame("--dither", "ordered", grey))

    def test_fit_crop_and_rotate_place_the_picture(self):
        # A 64 x 64 white square, its top-left quarter black and a black band
        # along its top 8 rows.
        im = Image.new("L", (64, 64), 255)
        im.paste(0, (0, 0, 32, 32))
        im.paste(0, (0, 0, 64, 8))
        name = self.still("square.png", im)

        def box(x0, y0, x1, y1):
            return lambda x, y: x0 <= x < x1 and y0 <= y < y1

        whole, quarter, band = box(32, 0, 96, 64), box(32, 0, 64, 32), box(0, 0, 128, 8)
        table = [
            ([], lambda x, y: whole(x, y) and not quarter(x, y) and not band(x, y)),
            (["--fit", "stretch"], lambda x, y: not (x < 64 and y < 32) and not band(x, y)),
            # The middle 32 rows at twice the size: the band is cut off.
            (["--fit", "cover"], lambda x, y: not (x < 64 and y < 32)),
            # Clockwise: the top band becomes the right edge.
            (["--rotate", "90"], lambda x, y: whole(x, y) and not box(64, 0, 96, 32)(x, y)
             and not box(88, 0, 96, 64)(x, y)),
            (["--rotate", "270", "--mirror"], lambda x, y: whole(x, y) and not box(64, 32, 96, 64)(x, y)
             and not box(88, 0, 96, 64)(x, y)),
            (["--crop", "32x32+32+0"], lambda x, y: whole(x, y) and y >= 16),  # the top-right quarter, doubled
            (["--crop", "32x32+0+0", "--fit", "stretch"], lambda x, y: False),
        ]
        for options, lit in table:
            with self.subTest(options=options):
                _, out = self.convert("--dither", "threshold", *options, name, "--force")
                self.assertEqual(played_by_png(out), [[lit(x, y) for x in range(W)] for y in range(H)])


class Timing(Case):
    def video(self, name, rate, frames):
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=160x120:r=%s" % rate, "-frames:v", str(frames), name)
        return name

    def test_a_10_fps_source_of_30_frames(self):
        stdout, out = self.convert(self.video("ten.mp4", 10, 30))
        repeat, delay, names = script(out)
        self.assertEqual((repeat, delay, len(names)), (1, 97, 30))
        self.assertEqual(names, ["%06d.bmp" % n for n in range(30)])
        self.assertEqual(stdout, "out: 30 frame files, 30 frames in ani.txt, delay 97 ms\n"
                                 "On the wire: 9.98 frames a second, 3.01 s in all\n"
                                 "cd out && glowreel ani.txt\n")

    def test_gif_delays_name_the_same_file_again(self):
        frames = [Image.new("L", (64, 32), grey) for grey in (0, 128, 255)]
        frames[0].save(self.path("d.gif"), save_all=True, append_images=frames[1:], duration=[100, 500, 100],
                       loop=0)
        for source in ("d.gif", "d.png"):
            if source == "d.png":  # the same as APNG
                frames[0].save(self.path("d.png"), save_all=True, append_images=frames[1:],
                               duration=[100, 500, 100], loop=0)
            with self.subTest(source=source):
                _, out = self.convert("--fps", "10", source, out=source + ".out")
                _, delay, names = script(out)
                self.assertEqual(delay, 97)
                self.assertEqual(names, ["000000.bmp"] + ["000001.bmp"] * 5 + ["000002.bmp"])
                self.assertEqual(sorted(f for f in os.listdir(out) if f.endswith(".bmp")),
                                 ["000000.bmp", "000001.bmp", "000002.bmp"])

    def test_rate_delay_and_repeat(self):
        source = self.video("sixty.mp4", 60, 60)  # one second at 60 fps
        # (options, delay, script lines, the line on the wire)
        table = [
            ([], 17, 50, "On the wire: 49.58 frames a second, 1.01 s in all"),  # capped at 50
            (["--fps", "25"], 37, 25, "On the wire: 24.90 frames a second, 1.00 s in all"),
            (["--fps", "0.5"], 1997, 1, "On the wire: 0.50 frames a second, 2.00 s in all"),
            # Faster than an upload: as many frames as fit in the second.
            (["--fps", "1000"], 0, 316, "On the wire: 315.66 frames a second, 1.00 s in all"),
            (["--fps", "10", "--repeat", "3"], 97, 10,
             "On the wire: 9.98 frames a second, 1.00 s a pass, 3.01 s in all"),
            (["--fps", "10", "--start", "0.5"], 97, 5, "On the wire: 9.98 frames a second, 0.50 s in all"),
            (["--fps", "10", "--duration", "0.3"], 97, 3, "On the wire: 9.98 frames a second, 0.30 s in all"),
        ]
        for options, delay, count, wire in table:
            with self.subTest(options=options):
                stdout, out = self.convert(*options, source, "--force")
                repeat, got_delay, names = script(out)
                self.assertEqual((got_delay, len(names)), (delay, count))
                self.assertEqual(repeat, int(options[options.index("--repeat") + 1]) if "--repeat" in options else 1)
                self.assertEqual(stdout.split("\n")[1], wire)

    def test_several_stills_one_frame_each_in_order(self):
        names = []
        for n, grey in enumerate((0, 0, 255, 0)):
            names.append(self.still("s%d.png" % n, Image.new("L", (32, 16), grey)))
        _, out = self.convert(*names)
        _, _, lines = script(out)
        # The second is the same picture as the first: named again, not copied.
        self.assertEqual(lines, ["000000.bmp", "000000.bmp", "000001.bmp", "000002.bmp"])
        pictures = played_by_trace(out)
        self.assertEqual([lit_fraction(p, 0, 0, W, H) for p in pictures], [0.0, 0.0, 1.0, 0.0])

    def test_force_replaces_old_frames_and_keeps_other_files(self):
        self.convert(self.video("v.mp4", 10, 8))
        with open(self.path("out/notes.txt"), "w") as f:
            f.write("mine")
        self.convert("--fps", "5", "v.mp4", "--force")
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         ["000000.bmp", "000001.bmp", "000002.bmp", "000003.bmp", "ani.txt", "notes.txt"])


def snapshot(root):
    state = {}
    for folder, _, files in os.walk(root):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                state[os.path.relpath(os.path.join(folder, name), root)] = f.read()
    return state


class Errors(Case):
    def setUp(self):
        super().setUp()
        self.still("ok.png", Image.new("L", (40, 20), 200))
        with open(self.path("text.png"), "w") as f:
            f.write("not a picture at all\n")
        ffmpeg(self.dir, "-f", "lavfi", "-i", "sine=d=0.2", "tone.wav")

    def test_every_refusal_is_one_line_before_anything_is_written(self):
        os.mkdir(self.path("full"))
        for name in ("000000.bmp", "ani.txt", "keep.txt"):
            with open(self.path("full/" + name), "w") as f:
                f.write(name)
        with open(self.path("file"), "w") as f:
            f.write("x")
        # (arguments, exit status, the message after "glowreel-frames: ")
        table = [
            ([], 2, "needs at least one INPUT and an OUTDIR (see --help)"),
            (["ok.png"], 2, "needs at least one INPUT and an OUTDIR (see --help)"),
            (["--bogus", "ok.png", "new"], 2, "unknown option --bogus (see --help)"),
            (["ok.png", "new", "--fps"], 2, "--fps needs a value (see --help)"),
            (["--fps", "fast", "ok.png", "new"], 1, "--fps fast: not a number"),
            (["--fps", "0", "ok.png", "new"], 1, "--fps 0: must be between 0.01 and 1000"),
            (["--repeat", "0", "ok.png", "new"], 1, "--repeat 0: must be between 1 and 2147483647"),
            (["--fit", "fill", "ok.png", "new"], 1, "--fit fill: must be one of contain, cover, stretch"),
            (["--rotate", "45", "ok.png", "new"], 1, "--rotate 45: must be one of 0, 90, 180, 270"),
            (["--lit", "on", "ok.png", "new"], 1, "--lit on: must be one of bright, dark"),
            (["--dither", "random", "ok.png", "new"], 1,
             "--dither random: must be one of ordered, floyd-steinberg, atkinson, threshold"),
            (["--tone", "linear", "ok.png", "new"], 1, "--tone linear: must be one of perceptual, faithful"),
            (["--sheet", "s.png", "ok.png", "new"], 2, "--sheet takes one INPUT and no OUTDIR (see --help)"),
            (["--sheet", "no/such/s.png", "ok.png"], 1, "cannot create sheet no/such/s.png: No such file or directory"),
            (["--threshold", "256", "ok.png", "new"], 1, "--threshold 256: must be between 0 and 255"),
            (["--gamma", "0", "ok.png", "new"], 1, "--gamma 0: must be between 0.1 and 10"),
            (["--brightness", "2", "ok.png", "new"], 1, "--brightness 2: must be between -1 and 1"),
            (["--contrast", "-1", "ok.png", "new"], 1, "--contrast -1: must be between 0 and 10"),
            (["--crop", "10x10+1", "ok.png", "new"], 1,
             "--crop 10x10+1: not WxH+X+Y or WxH (whole numbers up to 2147483647, a width and height above 0)"),
            (["--crop", "30x20+20+0", "ok.png", "new"], 1, "--crop 30x20+20+0 does not fit in ok.png's 40x20 picture"),
            (["--start", "soon", "ok.png", "new"], 1, "--start soon: not a time (seconds, or [HH:]MM:SS[.ms])"),
            (["--duration", "0", "ok.png", "new"], 1, "--duration 0: must be above 0"),
            (["--gif", "no/such/x.gif", "ok.png", "new"], 1,
             "--gif no/such/x.gif: cannot write in no/such: No such file or directory"),
            (["--gif", "file/x.gif", "ok.png", "new"], 1, "--gif file/x.gif: cannot write in file: Not a directory"),
            (["missing.png", "new"], 1, "cannot open missing.png: No such file or directory"),
            (["ok.png", "text.png", "new"], 1, "cannot decode text.png: no picture found"),
            (["tone.wav", "new"], 1, "cannot decode tone.wav: it holds no picture or video"),
            (["ok.png", "file"], 1, "cannot use OUTDIR file: not a directory"),
            (["ok.png", "no/such/dir"], 1, "cannot create OUTDIR no/such/dir: No such file or directory"),
            (["ok.png", "full"], 1, "OUTDIR full already holds frames; --force replaces them"),
        ]
        for args, status, message in table:
            with self.subTest(args=args):
                before = snapshot(self.dir)
                r = run(args, self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()), (status, "glowreel-frames: " + message + "\n"))
                self.assertEqual(r.stdout, b"")
                self.assertEqual(snapshot(self.dir), before, "nothing written")
                self.assertFalse(os.path.exists(self.path("new")))

    def test_a_failure_part_way_leaves_no_script(self):
        # The second input opens but its picture data is cut short. The
        # frames the run added go again, and so does an OUTDIR it made; an
        # old script under --force stays as it was, with its frames.
        with open(self.path("ok.png"), "rb") as f:
            data = f.read()
        with open(self.path("cut.png"), "wb") as f:
            f.write(data[:70])  # the header whole, the picture data cut
        os.mkdir(self.path("old"))
        for name in ("ani.txt", "notes.txt"):
            with open(self.path("old/" + name), "w") as f:
                f.write(name)
        # (OUTDIR and options, what is left in it)
        table = [(["fresh"], None), (["old", "--force"], ["ani.txt", "notes.txt"])]
        for args, left in table:
            with self.subTest(args=args):
                r = run(["ok.png", "cut.png"] + args, self.dir)
                self.assertEqual((r.returncode, r.stderr.decode(), r.stdout),
                                 (1, "glowreel-frames: cannot decode cut.png: no picture found\n", b""))
                outdir = self.path(args[0])
                self.assertEqual(sorted(os.listdir(outdir)) if os.path.exists(outdir) else None, left)
                if left:
                    with open(os.path.join(outdir, "ani.txt")) as f:
                        self.assertEqual(f.read(), "ani.txt")

    def test_a_frame_that_cannot_be_written(self):
        os.makedirs(self.path("out/000000.bmp"))
        r = run(["ok.png", "out", "--force"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "glowreel-frames: cannot write out/000000.bmp: Is a directory\n"))
        self.assertFalse(os.path.exists(self.path("out/ani.txt")))

    def test_a_force_run_that_fails_in_the_switch_leaves_the_old_output_whole(self):
        # An old output of 8 frames, where a folder now sits at a frame's
        # name: the new one fails when it reaches that frame, and the old
        # script and every old frame stay as they were.
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=128x64:r=10", "-frames:v", "8", "v.mp4")
        self.convert("v.mp4", "--threshold", "10")
        os.unlink(self.path("out/000005.bmp"))
        os.makedirs(self.path("out/000005.bmp/inside"))
        before = snapshot(self.path("out"))
        r = run(["v.mp4", "out", "--force"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "glowreel-frames: cannot write out/000005.bmp: Is a directory\n"))
        self.assertEqual(snapshot(self.path("out")), before)
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         ["%06d.bmp" % n for n in range(8)] + ["ani.txt"], "nothing hidden left")

    def test_help(self):
        r = run(["--help"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertTrue(r.stdout.startswith(b"Usage: glowreel-frames [OPTIONS] INPUT... OUTDIR\n"))


class Player(Case):
    def test_gif_and_preview_run_the_player_and_keep_stdout_ours(self):
        name = self.still("half.png", Image.new("L", (W, H), 255).crop((0, 0, 64, 64)))
        # The preview needs a terminal: a pseudo-terminal as standard error.
        env = dict(os.environ, TERM="xterm")
        env.pop("GLOWREEL_PORT", None)
        main, other = pty.openpty()
        try:
            p = subprocess.Popen([FRAMES, "--preview", "--gif", "rec.gif", name, "out"], cwd=self.dir, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=other)
            os.close(other)
            tty = b""
            while True:
                try:
                    chunk = os.read(main, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                tty += chunk
            out = p.stdout.read()
            p.stdout.close()
            p.wait(timeout=120)
        finally:
            os.close(main)
        self.assertEqual(p.returncode, 0, tty.decode(errors="replace"))
        self.assertEqual(out.decode().split("\n")[-2], "cd out && glowreel ani.txt")
        self.assertNotIn(b"Total frames shown", out + tty)
        self.assertIn("\u28ff".encode(), tty, "the preview drew the lit dots (in braille: the size is unknown)")
        gif = Image.open(self.path("rec.gif")).convert("RGB")
        self.assertEqual(gif.size, (512, 256))
        self.assertGreater(gif.getpixel((4 * 64 + 1, 4 * 32 + 1))[1], 100, "the middle dot is lit")
        self.assertLess(gif.getpixel((4 * 2 + 1, 4 * 32 + 1))[1], 100, "the padding is unlit")

    def test_the_player_beside_it_first_then_on_path(self):
        name = self.still("p.png", Image.new("L", (W, H), 255))
        alone = self.path("alone")
        os.mkdir(alone)
        shutil.copy(FRAMES, alone)
        program = os.path.join(alone, os.path.basename(FRAMES))
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        os.symlink(PLAYER, os.path.join(bin_dir, "glowreel"))
        # A glowreel installed system-wide (the package) must change no
        # result here: a stand-in on the PATH notes each call and fails.
        installed = self.path("installed")
        os.mkdir(installed)
        called = self.path("called")
        with open(os.path.join(installed, "glowreel"), "w") as f:
            f.write("#!/bin/sh\necho called >>'%s'\nexit 1\n" % called)
        os.chmod(os.path.join(installed, "glowreel"), 0o755)
        nothing = self.path("nothing")
        os.mkdir(nothing)
        # (glowreel-frames, PATH, exit status, stderr, calls of the stand-in)
        table = [
            (FRAMES, installed + ":/usr/bin:/bin", 0, "", 0),
            (program, bin_dir + ":" + installed + ":/usr/bin:/bin", 0, "", 0),
            (program, installed + ":/usr/bin:/bin", 1, "glowreel-frames: glowreel failed on out/ani.txt for --gif g.gif\n", 1),
            (program, nothing, 1, "glowreel-frames: cannot run glowreel: No such file or directory\n"
                                  "glowreel-frames: cannot run the player glowreel\n", 0),
        ]
        for frames, path, status, err, calls in table:
            with self.subTest(frames=frames, path=path):
                if os.path.exists(called):
                    os.remove(called)
                r = run(["--gif", "g.gif", name, "out", "--force"], self.dir, {"PATH": path}, program=frames)
                self.assertEqual((r.returncode, r.stderr.decode()), (status, err))
                self.assertEqual(open(called).read().count("called") if os.path.exists(called) else 0, calls)

    def test_progress_only_on_a_terminal(self):
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=160x120:r=10", "-frames:v", "20", "v.mp4")
        main, other = pty.openpty()
        try:
            p = subprocess.run([FRAMES, "v.mp4", "out"], cwd=self.dir, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=other, timeout=60)
            os.close(other)
            err = b""
            while True:
                try:
                    chunk = os.read(main, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                err += chunk
        finally:
            os.close(main)
        self.assertEqual(p.returncode, 0)
        self.assertRegex(err.decode(), r"\rglowreel-frames: \d+ of about 20 frames, \d+ frames/s")
        self.assertTrue(err.endswith(b"\r\x1b[K"), "the line is cleared at the end")
        self.assertNotIn(b"frames/s", p.stdout)


if __name__ == "__main__":
    unittest.main()
