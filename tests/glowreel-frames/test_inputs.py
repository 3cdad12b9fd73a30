"""glowreel-frames: how long the result plays, the command line, the bounds
on what an input may ask for, and inputs that are not plain media files.
Sources are made here; the played length is measured as a user would, by
recording the result on the player's virtual clock and asking ffprobe."""
import os
import resource
import struct
import subprocess
import sys
import zlib

from PIL import Image

from test_frames import FRAMES, PLAYER, Case, ffmpeg, played_by_png, run, script

PIXEL_LIMIT = "more than 67108864 pixels (8192x8192)"
# Under AddressSanitizer the address space cannot be capped (its shadow
# alone is terabytes): its own limits on resident and allocated memory
# stand in.
SANITIZED = os.environ.get("GLOWREEL_SANITIZED") == "1"


def duration(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                       capture_output=True, check=True, stdin=subprocess.DEVNULL)
    return float(r.stdout)


def bounded(memory=None, files=None):
    """A preexec_fn that caps the address space or the open files, so that a
    regression fails here instead of swapping or passing by luck."""
    def limit():
        if memory:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        if files:
            resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
    return limit


said = []  # the way memory is bounded is said once


def run_bounded(args, cwd, memory=None, files=None):
    env = dict(os.environ)
    env.pop("GLOWREEL_PORT", None)
    if memory:
        if not said:
            print(" [memory bounded by %s]" % ("ASan's hard_rss_limit_mb and malloc_limit_mb" if SANITIZED
                                               else "RLIMIT_AS"), file=sys.stderr, end="")
            said.append(True)
        if SANITIZED:
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=%d:malloc_limit_mb=%d" % (
                memory >> 20, memory >> 20)
            memory = None
    return subprocess.run([FRAMES] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120, preexec_fn=bounded(memory, files))


def png(path, width, height, depth, colour):
    """A valid PNG of unlit rows, written without holding its pixels: a
    large picture in a small file."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\0" * (1 + (width * depth * (3 if colour == 2 else 1) + 7) // 8)
    z = zlib.compressobj(1)
    data = b"".join(z.compress(row) for _ in range(height)) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
                + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def gif_canvas(path, width, height):
    """A GIF whose screen is width x height around a single 1 x 1 picture."""
    with open(path, "wb") as f:
        f.write(b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
                + b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00" + b"\x3b")


class Durations(Case):
    def played(self, source, *options):
        """How long the converted result plays, and how long the source is."""
        _, out = self.convert(*options, source, "--force")
        gif = self.path("played.gif")
        r = run(["ani.txt"], out, {"GLOWREEL_CLOCK": "virtual", "GLOWREEL_PORT": "gif:" + gif}, program=PLAYER)
        self.assertEqual(r.returncode, 0, r.stderr)
        return duration(gif), duration(self.path(source))

    def test_videos_play_as_long_as_the_source(self):
        # 20 s each: a frame is chosen at each sent frame's own time, so the
        # error is at most half a period plus the GIF's hundredths.
        for rate in ("24000/1001", "24", "25", "30000/1001", "30", "50", "60"):
            with self.subTest(rate=rate):
                name = "r%s.mkv" % rate.replace("/", "_")
                ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=16x16:r=%s" % rate, "-t", "20", "-c:v", "mpeg4",
                       name)
                played, source = self.played(name)
                self.assertLess(abs(played - source) / source, 0.002, (played, source))

    def test_a_gif_with_uneven_delays(self):
        delays = [30, 70, 110, 50, 20, 40]  # 3.2 s a cycle
        frames = [Image.new("L", (16, 8), n * 37 % 256) for n in range(len(delays) * 4)]
        frames[0].save(self.path("uneven.gif"), save_all=True, append_images=frames[1:] * 10,
                       duration=delays * 40, loop=0)
        for options in ([], ["--fps", "30000/1001"], ["--fps", "12"]):
            with self.subTest(options=options):
                played, source = self.played("uneven.gif", *options)
                # About 12 s: within half a 30 fps period and the GIF's
                # rounding, 0.2 %.
                self.assertGreater(source, 12)
                self.assertLess(abs(played - source) / source, 0.002, (played, source))


class CommandLine(Case):
    def setUp(self):
        super().setUp()
        # A white 100 x 50 centre on a black 200 x 100 picture.
        im = Image.new("L", (200, 100), 0)
        im.paste(255, (50, 25, 150, 75))
        self.still("centre.png", im)

    def refused(self, args, status, message):
        r = run(args, self.dir)
        self.assertEqual((r.returncode, r.stderr.decode(), r.stdout), (status, "glowreel-frames: " + message + "\n", b""))
        self.assertFalse(os.path.exists(self.path("new")))

    def test_refusals(self):
        # (arguments, exit status, the message after "glowreel-frames: ")
        table = [
            (["--f", "25", "centre.png", "new"], 2, "option --f is ambiguous: --fps, --fit, --force (see --help)"),
            (["--d=3", "centre.png", "new"], 2, "option --d is ambiguous: --duration, --dither (see --help)"),
            (["--fps", "1/0", "centre.png", "new"], 1, "--fps 1/0: not a number"),
            (["--fps", "30000/", "centre.png", "new"], 1, "--fps 30000/: not a number"),
            (["--fps", "1/1000", "centre.png", "new"], 1, "--fps 1/1000: must be between 0.01 and 1000"),
            (["--crop", "10x10+2147483647+0", "centre.png", "new"], 1,
             "--crop 10x10+2147483647+0 does not fit in centre.png's 200x100 picture"),
            (["--crop", "2147483647x2147483647", "centre.png", "new"], 1,
             "--crop 2147483647x2147483647 does not fit in centre.png's 200x100 picture"),
            (["--crop", "201x50", "centre.png", "new"], 1, "--crop 201x50 does not fit in centre.png's 200x100 picture"),
        ] + [(["--crop", crop, "centre.png", "new"], 1,
              "--crop %s: not WxH+X+Y or WxH (whole numbers up to 2147483647, a width and height above 0)" % crop)
             for crop in ("99999999999x1+0+0", "10x10+2147483648+0", "10x10+5", "0x10", "10x-1", " 10x10", "+1x1")]
        for args, status, message in table:
            with self.subTest(args=args):
                self.refused(args, status, message)

    def test_abbreviations_rates_and_centre_crop(self):
        # (options, delay in ani.txt, the share of dots lit)
        table = [
            (["--fo", "--fp", "30000/1001"], 30, None),
            (["--fps", "29.97"], 30, None),
            (["--fps", "24000/1001"], 39, None),
            (["--crop", "100x50", "--dither", "threshold"], None, 1.0),  # the white centre, all of it
            (["--crop", "100x50+0+0", "--dither", "threshold"], None, 0.25),  # a corner: a quarter white
        ]
        for options, delay, lit in table:
            with self.subTest(options=options):
                _, out = self.convert(*options, "centre.png", "--force")
                if delay is not None:
                    self.assertEqual(script(out)[1], delay)
                if lit is not None:
                    picture = played_by_png(out)
                    self.assertAlmostEqual(sum(map(sum, picture)) / (128 * 64), lit, delta=0.02)


class Limits(Case):
    def test_picture_bombs_are_refused_before_decoding(self):
        png(self.path("grey.png"), 16000, 16000, 8, 0)  # 250 MB of grey pixels in 250 KB
        png(self.path("colour.png"), 16000, 16000, 8, 2)
        png(self.path("huge.png"), 20000, 20000, 1, 0)  # beyond FFmpeg's own size check
        gif_canvas(self.path("canvas.gif"), 16000, 16000)
        png(self.path("wide.png"), 9000, 8, 8, 0)  # large on one side only: fine
        # (input, its size, refused)
        table = [("grey.png", "16000x16000", True), ("colour.png", "16000x16000", True),
                 ("huge.png", "20000x20000", True), ("canvas.gif", "16000x16000", True),
                 ("wide.png", "9000x8", False)]
        for name, size, refused in table:
            with self.subTest(input=name):
                r = run_bounded([name, "new", "--force"], self.dir, memory=1 << 30)
                if refused:
                    self.assertEqual((r.returncode, r.stderr.decode()),
                                     (1, "glowreel-frames: cannot decode %s: its pictures are %s, %s\n"
                                      % (name, size, PIXEL_LIMIT)))
                    self.assertFalse(os.path.exists(self.path("new")))
                else:
                    self.assertEqual((r.returncode, r.stderr), (0, b""))

    def test_large_pictures_decode_in_the_same_memory_on_any_number_of_cores(self):
        # Three 8192x4096 pictures of 16-bit RGBA, 256 MiB each decoded: one
        # decoder thread takes them, however many cores there are. With a
        # thread a core, two cores already passed 1 GiB.
        cores = len(os.sched_getaffinity(0))
        print(" [%d core%s]" % (cores, ": one decoder thread either way" if cores == 1 else "s"), file=sys.stderr,
              end="")
        ffmpeg(self.dir, "-f", "lavfi", "-i", "color=c=red:s=8192x4096:r=1,hue=H=2*PI*t/3", "-frames:v", "3",
               "-pix_fmt", "rgba64be", "-compression_level", "1", "-f", "apng", "deep.png")
        r = run_bounded(["deep.png", "new"], self.dir, memory=1 << 30)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(script(self.path("new"))[2], ["000000.bmp", "000001.bmp", "000002.bmp"])

    def test_time_stamps_far_apart_stop_at_the_script_limit(self):
        # 40 pictures of 655.35 s each: 1.3 million frames at 50 a second.
        frames = [Image.new("L", (16, 8), n * 6) for n in range(40)]
        frames[0].save(self.path("slow.gif"), save_all=True, append_images=frames[1:], duration=655350, loop=0)
        r = run_bounded(["--fps", "50", "slow.gif", "new"], self.dir, memory=1 << 30)
        self.assertEqual((r.returncode, r.stderr.decode(), r.stdout),
                         (1, "glowreel-frames: more than 1000000 frames for ani.txt at 49.58 frames a second; "
                             "give a shorter --duration or a lower --fps\n", b""))
        self.assertFalse(os.path.exists(self.path("new")))
        # What the message suggests works.
        r = run_bounded(["--fps", "50", "--duration", "20:00", "slow.gif", "new"], self.dir, memory=1 << 30)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(len(script(self.path("new"))[2]), round(1200 / 0.020168))

    def test_many_inputs_under_a_small_open_file_limit(self):
        # Each input is open only while it is read: 200 of them under a
        # limit of 64 open files.
        names = []
        for n in range(200):
            names.append(self.still("s%03d.png" % n, Image.new("L", (8, 4), 255 * (n % 2))))
        r = run_bounded(names + ["new"], self.dir, files=64)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        _, _, lines = script(self.path("new"))
        self.assertEqual(lines, ["%06d.bmp" % n for n in range(200)])


class Inputs(Case):
    def test_a_name_with_a_percent_sign_is_a_file_when_there_is_one(self):
        self.still("a%d.png", Image.new("L", (8, 4), 255))
        for n in (1, 2, 3):  # and p%d.png, which is not there, a sequence
            self.still("p%d.png" % n, Image.new("L", (8, 4), 255))
        for source, count in (("a%d.png", 1), ("p%d.png", 3)):
            with self.subTest(source=source):
                _, out = self.convert(source, "--fps", "25", "--force")
                self.assertEqual(len(script(out)[2]), count)

    def test_a_fifo_without_a_writer_is_said_then_read(self):
        os.mkfifo(self.path("fifo"))
        Image.new("L", (32, 16), 128).save(self.path("grey.png"))
        p = subprocess.Popen([FRAMES, "fifo", "new"], cwd=self.dir, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Nothing writes yet: it says what it waits for instead of hanging in silence.
            line = p.stderr.readline().decode()
            self.assertEqual(line, "glowreel-frames: waiting for something to write to the FIFO fifo\n")
            with open(self.path("fifo"), "wb") as writer, open(self.path("grey.png"), "rb") as picture:
                writer.write(picture.read())
            out, err = p.communicate(timeout=60)
        finally:
            p.kill()
            p.wait()
        self.assertEqual((p.returncode, err.decode()), (0, ""))
        self.assertEqual(len(script(self.path("new"))[2]), 1)

    def test_a_fifo_among_other_inputs_is_refused_at_once(self):
        os.mkfifo(self.path("fifo"))
        Image.new("L", (32, 16), 128).save(self.path("grey.png"))
        r = run(["grey.png", "fifo", "new"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "glowreel-frames: cannot use fifo: it is a FIFO, which can be read only once; "
                             "give it as the only input\n"))

    def test_a_file_the_kernel_makes_as_it_is_read_is_refused(self):
        # /proc/kmsg never ends (as root it is read, and waited on,
        # forever); /proc/self/status is there on any Linux.
        for name in ("/proc/kmsg", "/proc/self/status"):
            with self.subTest(input=name):
                r = run([name, "new"], self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()),
                                 (1, "glowreel-frames: cannot use %s: it is a file the kernel makes as it is read, "
                                     "which may never end\n" % name))
                self.assertFalse(os.path.exists(self.path("new")))

    def test_a_file_cut_short_is_converted_and_said(self):
        frames = [Image.new("L", (32, 16), grey) for grey in range(0, 250, 10)]
        frames[0].save(self.path("whole.gif"), save_all=True, append_images=frames[1:], duration=100, loop=0)
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=32x16:r=25", "-t", "4", "-c:v", "mpeg4", "whole.mkv")
        for kind in ("gif", "mkv"):
            with self.subTest(kind=kind):
                with open(self.path("whole." + kind), "rb") as f:
                    data = f.read()
                with open(self.path("cut." + kind), "wb") as f:
                    f.write(data[:len(data) * 2 // 3])
                r = run(["cut." + kind, "out." + kind], self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()),
                                 (0, "glowreel-frames: cut.%s: the file is cut short; its pictures up to the cut "
                                     "are used\n" % kind))
                self.assertTrue(r.stdout.startswith(b"out.%s: " % kind.encode()))
                self.assertGreater(len(script(self.path("out." + kind))[2]), 1)
