"""glowreel-frames --play, end to end: a film, a pipe, a screen (a real X
server), generated sources and a network stream shown live through the
player, read back from its trace, gif and png ports; stops, stalls and
errors. Equality with converting and playing runs on the virtual clock;
the real clock's runs assert nothing about timing."""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from test_frames import FRAMES, H, PLAYER, W, Case, ffmpeg, uploads


def environment(port, virtual, tmp):
    env = dict(os.environ)
    env["GLOWREEL_PORT"] = port
    env["TMPDIR"] = tmp
    if virtual:
        env["GLOWREEL_CLOCK"] = "virtual"
    else:
        env.pop("GLOWREEL_CLOCK", None)
    return env


def page_bytes(lit):
    """The upload of a picture lit(x, y) says."""
    return bytes(sum(1 << b for b in range(8) if lit(x, 8 * page + b)) for page in range(8) for x in range(W))


def y4m_frame(grey):
    return b"FRAME\n" + bytes([grey]) * (W * H) + bytes([128]) * (W * H // 2)


Y4M_HEADER = b"YUV4MPEG2 W128 H64 F25:1 Ip A1:1 C420jpeg\n"


class LiveCase(Case):
    def setUp(self):
        super().setUp()
        # The temporary folder a run must leave as it found it.
        self.tmp = self.path("tmp")
        os.mkdir(self.tmp)

    def assertNothingLeft(self):
        self.assertEqual(os.listdir(self.tmp), [], "nothing left in TMPDIR")

    def live(self, args, port, virtual=True, stdin=subprocess.DEVNULL):
        r = subprocess.run([FRAMES, "--play"] + args, cwd=self.dir, env=environment(port, virtual, self.tmp),
                           stdin=stdin, capture_output=True, timeout=120)
        self.assertNothingLeft()
        return r

    def start(self, args, port, virtual=False, stdin=subprocess.DEVNULL):
        return subprocess.Popen([FRAMES, "--play"] + args, cwd=self.dir, env=environment(port, virtual, self.tmp),
                                stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def converted_and_played(self, args, port):
        """stdout of the player on what a conversion made, on the virtual clock."""
        shutil.rmtree(self.path("out"), True)
        r = subprocess.run([FRAMES] + args + ["out"], cwd=self.dir, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        played = subprocess.run([PLAYER, "ani.txt"], cwd=self.path("out"), capture_output=True, timeout=120,
                                env=environment(port, True, self.tmp))
        self.assertEqual(played.returncode, 0, played.stderr.decode())
        return played.stdout

    def film(self, name, *options):
        if not os.path.exists(self.path(name)):
            ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10", "-t", "1.5", *options,
                   "-pix_fmt", "yuv420p", name)
        return name


def read_until(stream, text, seconds=60):
    """What stream gives until it holds text (or ends, or seconds pass)."""
    got = b""
    end = time.monotonic() + seconds
    while text not in got and time.monotonic() < end:
        ready, _, _ = select.select([stream], [], [], 0.5)
        if ready:
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                break
            got += chunk
    return got


class LiveEquality(LiveCase):
    """On the virtual clock --play sends the very lines a conversion's
    script has: the recordings are byte for byte the same."""

    PORT = "trace:{0}.txt+gif:{0}.gif+png:{0}.png"

    def assertSameRecording(self, played, live, name):
        self.assertEqual(live.returncode, 0, live.stderr.decode())
        self.assertEqual(live.stderr, b"")
        self.assertEqual(live.stdout, played, "stdout is the player's lines alone")
        for ext in ("txt", "gif", "png"):
            with open(self.path("c." + ext), "rb") as c, open(self.path(name + "." + ext), "rb") as l:
                self.assertTrue(c.read() == l.read(), ext + " differs")

    def test_a_file_plays_as_its_conversion(self):
        table = [
            ("film.mp4", []),
            ("film.mp4", ["--fps", "7", "--dither", "atkinson", "--rotate", "180", "--duration", "1"]),
            ("film.gif", ["--repeat", "2"]),
        ]
        for name, options in table:
            with self.subTest(name=name, options=options):
                self.film(name)
                played = self.converted_and_played(options + [name], self.PORT.format(self.path("c")))
                live = self.live(options + [name], self.PORT.format(self.path("l")))
                self.assertSameRecording(played, live, "l")

    def test_a_pipe_plays_as_the_file_would(self):
        name = self.film("film.mkv")
        played = self.converted_and_played([name], self.PORT.format(self.path("c")))
        with open(self.path(name), "rb") as f:
            cat = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
            live = self.live(["-"], self.PORT.format(self.path("l")), stdin=cat.stdout)
            cat.stdout.close()
            cat.wait()
        self.assertSameRecording(played, live, "l")


class LiveRealClock(LiveCase):
    def test_a_file_shows_each_picture_once_in_order(self):
        # A file is decoded ahead of its pictures' times, a burst at a
        # time: longer than one burst, every picture still goes out once
        # and in its order, or is counted as dropped. At 5 a second a
        # burst lasts longer than a second, which is not the source
        # stalling (each picture whole and lossless, so that the file is
        # read again after each burst, where a stall would be seen).
        name = "slow.mp4"
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=5", "-t", "3", "-g", "1", "-qp", "0",
               "-pix_fmt", "yuv420p", name)
        self.converted_and_played([name], "trace:" + self.path("c.txt"))
        every = uploads(self.path("c.txt"))
        pictures = [p for i, p in enumerate(every) if i == 0 or p != every[i - 1]]
        self.assertGreater(len(pictures), 8)
        r = self.live([name], "trace:l.txt", virtual=False)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        shown, dropped = map(int, re.search(rb"(\d+) frames shown live, (\d+) dropped as late", r.stderr).groups())
        self.assertNotIn(b"has sent no picture", r.stderr)
        live = uploads(self.path("l.txt"))
        self.assertEqual((len(live), shown + dropped), (shown, len(pictures)))
        rest = iter(pictures)
        self.assertTrue(all(p in rest for p in live), "the pictures shown are the film's, in its order")


class LiveSources(LiveCase):
    def test_a_generated_source_plays_for_its_duration(self):
        # Left half white, right half black: those dots and no others.
        graph = "color=white:size=128x64:rate=10,drawbox=x=64:y=0:w=64:h=64:color=black:t=fill"
        r = self.live(["--format", "lavfi", "--duration", "1", graph], "trace:t.txt")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn(b"Total frames shown 10, discarded frames 0", r.stdout)
        self.assertEqual(set(uploads(self.path("t.txt"))), {page_bytes(lambda x, y: x < 64)})

    def test_the_screen_through_x11grab(self):
        display = start_xvfb(self)
        # The root window, painted by xsetroot: a left half of white.
        with open(self.path("half.xbm"), "w") as f:
            rows = [", ".join(["0xff"] * 8 + ["0x00"] * 8) for _ in range(H)]
            f.write("#define half_width 128\n#define half_height 64\nstatic unsigned char half_bits[] = {\n" +
                    ",\n".join(rows) + "};\n")
        env = dict(os.environ, DISPLAY=display)
        subprocess.run(["xsetroot", "-bitmap", self.path("half.xbm"), "-fg", "white", "-bg", "black"], env=env,
                       check=True, timeout=30)
        # The rate is the one asked for, not one measured from the first
        # pictures' times (which a loaded machine spreads or bunches): half
        # a second at 10 a second is at most 5 frames.
        r = self.live(["--format", "x11grab", "--input-option", "video_size=128x64", "--input-option",
                       "framerate=10", "--input-option", "draw_mouse=0", "--duration", "0.5", display],
                      "trace:t.txt")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertRegex(r.stdout.decode(), r"Total frames shown [1-5], discarded frames 0$")
        self.assertEqual(set(uploads(self.path("t.txt"))), {page_bytes(lambda x, y: x < 64)})

    def test_a_network_stream_on_the_loopback_address(self):
        name = self.film("film.mkv")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        played = self.converted_and_played([name], "trace:" + self.path("c.txt"))
        # glowreel-frames listens; ffmpeg sends the film as it is, once
        # someone is there.
        live = self.start(["tcp://127.0.0.1:%d?listen=1" % port], "trace:l.txt", virtual=True)
        for _ in range(300):  # until it listens
            sent = subprocess.run(["ffmpeg", "-v", "quiet", "-i", name, "-c", "copy", "-f", "matroska",
                                   "tcp://127.0.0.1:%d" % port], cwd=self.dir, timeout=60, stdin=subprocess.DEVNULL)
            if sent.returncode == 0 or live.poll() is not None:
                break
            time.sleep(0.1)
        out, err = live.communicate(timeout=60)
        self.assertEqual(live.returncode, 0, err.decode())
        self.assertEqual(out, played)
        self.assertEqual(uploads(self.path("l.txt")), uploads(self.path("c.txt")))
        self.assertNothingLeft()


def start_xvfb(case):
    """A private X server; its display name. Fails loudly when none starts."""
    for number in range(90, 140):
        if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
            continue
        # -noreset: the root window keeps its picture when xsetroot leaves.
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "128x64x24", "-nolisten", "tcp",
                                   "-noreset"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        case.addCleanup(lambda: (server.terminate(), server.wait()))
        for _ in range(200):
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                return ":%d" % number
            if server.poll() is not None:
                break
            time.sleep(0.05)
    case.fail("no Xvfb would start")


class LiveStops(LiveCase):
    def test_a_stop_while_the_source_stalls(self):
        # Pictures, then nothing while the pipe stays open: the run says so
        # once and keeps the last picture lit, and a stop ends both programs
        # with the player's summary and the stop's status. On the virtual
        # clock, so that no picture is late: the picture last decoded waits
        # for the next to say how long it stays, so two of three are shown.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                read, write = os.pipe()
                run = self.start(["-"], "trace:" + self.path("t.txt"), virtual=True, stdin=read)
                os.close(read)
                os.write(write, Y4M_HEADER + y4m_frame(0) + y4m_frame(255) + y4m_frame(255))
                said = read_until(run.stderr, b"no picture")
                run.send_signal(sig)
                out, err = run.communicate(timeout=60)
                os.close(write)
                err = said + err
                self.assertEqual(run.returncode, -sig, err.decode())
                self.assertRegex(out.decode(), r"^Repeat:1\nTime \d+\nTotal frames shown 2, discarded frames 0$")
                self.assertEqual(err.decode(), "glowreel-frames: standard input has sent no picture for a second; "
                                 "the last one stays lit\n")
                self.assertEqual(uploads(self.path("t.txt")),
                                 [page_bytes(lambda x, y: False), page_bytes(lambda x, y: True)])
                self.assertNothingLeft()

    def test_an_endless_source_runs_until_stopped(self):
        # On the real clock: how many go out is the machine's to say.
        run = self.start(["--format", "lavfi", "testsrc=size=128x64:rate=25"], "none")
        read_until(run.stdout, b"Repeat:1\n")
        run.send_signal(signal.SIGTERM)
        out, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, -signal.SIGTERM, err.decode())
        self.assertRegex(out.decode(), r"Total frames shown \d+, discarded frames 0$")
        self.assertRegex(err.decode(), r"^glowreel-frames: \d+ frames shown live, \d+ dropped as late\n$")
        self.assertNothingLeft()


class LiveErrors(LiveCase):
    def test_what_cannot_be_played_is_one_line_and_nothing_played(self):
        # (arguments, exit status, stderr)
        table = [
            (["missing.mp4"], 1, "glowreel-frames: cannot open missing.mp4: No such file or directory\n"),
            (["--format", "nosuch", "x"], 1,
             "glowreel-frames: unknown input format or device nosuch (ffmpeg -formats lists them)\n"),
            (["--format", "v4l2", "/dev/video-none"], 1,
             "glowreel-frames: cannot open /dev/video-none (v4l2): No such file or directory\n"),
            (["--format", "lavfi", "nosuchfilter"], 1,
             "glowreel-frames: cannot open nosuchfilter (lavfi): Invalid argument\n"),
            (["--format", "lavfi", "--input-option", "nosuch=1", "testsrc"], 1,
             "glowreel-frames: --input-option nosuch: lavfi has no such option\n"),
            (["--format", "x11grab", "--input-option", "video_size=huge", ":0"], 1,
             "glowreel-frames: cannot open :0 (x11grab) with video_size=huge: Invalid argument\n"),
            (["--input-option", "novalue", "x"], 1, "glowreel-frames: --input-option novalue: not KEY=VALUE\n"),
            (["--repeat", "2", "-"], 2,
             "glowreel-frames: --repeat with --play needs a file to read again (see --help)\n"),
            (["a.mp4", "b.mp4"], 2, "glowreel-frames: --play takes one INPUT and no OUTDIR (see --help)\n"),
            (["--gif", "a.gif", "a.mp4"], 2, "glowreel-frames: --play shows INPUT as it comes: no --sheet, --gif, "
             "--preview or --force (see --help)\n"),
        ]
        for args, status, message in table:
            with self.subTest(args=args):
                r = self.live(args, "trace:t.txt")
                self.assertEqual((r.returncode, r.stderr.decode()), (status, message))
                self.assertEqual(r.stdout, b"")
                self.assertFalse(os.path.exists(self.path("t.txt")), "nothing played")


if __name__ == "__main__":
    unittest.main()
