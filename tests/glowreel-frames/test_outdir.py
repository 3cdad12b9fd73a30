"""glowreel-frames' OUTDIR over a run's whole life: stopped by a signal,
short of disk or of file size, raced by a second run; and what it hands the
player and the shell at the end."""
import fcntl
import io
import os
import pty
import resource
import select
import shutil
import signal
import stat
import subprocess
import termios
import time
import unittest

from PIL import Image

from test_frames import FRAMES, PLAYER, H, W, Case, ffmpeg, run, script, snapshot

FIFO_CLIP_FRAMES = 40


def frames_under(folder):
    return [name for _, _, names in os.walk(folder) for name in names if name.endswith(".bmp")]


def read_all(fd):
    """What a pseudo-terminal's other side wrote, up to its last close."""
    data = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return data
        if not chunk:
            return data
        data += chunk


def limited(core=0, file_size=None, ignore=()):
    def prepare():
        resource.setrlimit(resource.RLIMIT_CORE, (core, core))
        if file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
        for sig in ignore:
            signal.signal(sig, signal.SIG_IGN)
    return prepare


class Streaming(Case):
    """A video that arrives through a FIFO: a run has written its first
    frames and waits for the rest for as long as the test needs, whatever
    the machine's speed."""

    def setUp(self):
        super().setUp()
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=128x64:r=10", "-frames:v", str(FIFO_CLIP_FRAMES),
               "-f", "yuv4mpegpipe", "-pix_fmt", "yuv420p", "clip.y4m")
        with open(self.path("clip.y4m"), "rb") as f:
            self.clip = f.read()
        # An earlier run's OUTDIR, for --force.
        os.mkdir(self.path("old"))
        for name, text in (("ani.txt", "1\n0\n000000.bmp\n"), ("000000.bmp", "old frame"), ("notes.txt", "mine")):
            with open(self.path("old/" + name), "w") as f:
                f.write(text)

    def start(self, args, ignore=(), stderr=subprocess.PIPE):
        """Starts glowreel-frames in.y4m ARGS and returns it, with the FIFO's
        writer, once it has written a frame from the first half."""
        outdir = self.path(args[0])
        before = len(frames_under(outdir))
        fifo = self.path("in.y4m")
        os.mkfifo(fifo)
        self.addCleanup(lambda: os.path.exists(fifo) and os.unlink(fifo))
        p = subprocess.Popen([FRAMES, "in.y4m"] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=stderr, preexec_fn=limited(ignore=ignore))
        self.addCleanup(lambda: p.poll() is None and p.kill())
        writer = open(fifo, "wb")
        writer.write(self.clip[:len(self.clip) // 2])
        writer.flush()
        # A bound for a broken build, not a measure: the loop ends at the
        # first frame.
        deadline = time.monotonic() + 120
        while len(frames_under(outdir)) == before:
            self.assertIsNone(p.poll(), "ended early")
            self.assertLess(time.monotonic(), deadline, "no frame written")
            time.sleep(0.01)
        return p, writer

    def stop(self, p, writer, sig):
        p.send_signal(sig)
        status = p.wait(timeout=120)
        writer.close()
        os.unlink(self.path("in.y4m"))
        return status, p.stdout.read(), p.stderr.read() if p.stderr else None


class Stops(Streaming):
    def test_a_signal_takes_away_what_the_run_added(self):
        # The stop signals and others that end a process by default: a new
        # OUTDIR goes, an old one under --force is left exactly as it was,
        # and the process ends by the same signal.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM,
                    signal.SIGXCPU):
            for args in (["out"], ["old", "--force"]):
                with self.subTest(signal=sig.name, args=args):
                    before = snapshot(self.path("old"))
                    p, writer = self.start(args)
                    self.assertEqual(self.stop(p, writer, sig), (-sig, b"", b""))
                    self.assertFalse(os.path.exists(self.path("out")))
                    self.assertEqual(snapshot(self.path("old")), before)

    def test_the_same_command_works_after_a_stop_or_a_kill(self):
        # SIGKILL cannot be caught: what it leaves is hidden, and the next
        # run clears it.
        for sig in (signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                p, writer = self.start(["out"])
                self.assertEqual(self.stop(p, writer, sig)[0], -sig)
                with open(self.path("in.y4m"), "wb") as f:
                    f.write(self.clip)
                r = run(["in.y4m", "out"], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                names = ["%06d.bmp" % n for n in range(FIFO_CLIP_FRAMES)]
                self.assertEqual(sorted(os.listdir(self.path("out"))), names + ["ani.txt"])
                self.assertEqual(script(self.path("out"))[2], names)
                os.unlink(self.path("in.y4m"))
                shutil.rmtree(self.path("out"))

    def test_a_stop_on_a_terminal_clears_the_progress_line(self):
        main, other = pty.openpty()
        try:
            p, writer = self.start(["out"], stderr=other)
            os.close(other)
            self.assertEqual(self.stop(p, writer, signal.SIGTERM)[0], -signal.SIGTERM)
            tty = read_all(main)
        finally:
            os.close(main)
        self.assertIn(b"\rglowreel-frames: ", tty)
        self.assertTrue(tty.endswith(b"\r\x1b[K"), tty)

    def player_waiting_on(self, p):
        """The player under glowreel-frames p, once it waits for a reader of
        its GIF, a FIFO: it has taken its own signals by then."""
        deadline = time.monotonic() + 120  # a bound for a broken build, not a measure
        while True:
            self.assertIsNone(p.poll(), "ended early")
            self.assertLess(time.monotonic(), deadline, "the player never waited for its GIF's reader")
            with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
                children = f.read().split()
            for child in children:
                try:
                    with open("/proc/%s/wchan" % child) as f:
                        if f.read() == "wait_for_partner":
                            return int(child)
                except FileNotFoundError:
                    pass
            time.sleep(0.01)

    def test_a_stop_during_gif_reaches_the_player_once(self):
        # The stop is sent to glowreel-frames alone: once (kill PID), or
        # twice by one sender (timeout(1): the program, then its group).
        # The player, recording into a FIFO, is stopped once: it ends after
        # its first frame, not after all 40, and glowreel-frames waits for
        # it, renames a '+' name's recording, and ends by the signal.
        for target, times in (("g.gif", 1), ("a+b.gif", 2)):
            with self.subTest(target=target, times=times):
                self.clear("in.y4m", target, "out")  # what a failed case left
                p, writer = self.start(["out", "--gif", target])
                recorded = target if "+" not in target else ".glowreel-frames-%d.gif" % p.pid
                os.mkfifo(self.path(recorded))
                writer.write(self.clip[len(self.clip) // 2:])
                writer.close()
                self.player_waiting_on(p)
                for _ in range(times):
                    os.kill(p.pid, signal.SIGTERM)
                with open(self.path(recorded), "rb") as f:
                    gif = f.read()
                self.assertEqual(p.wait(timeout=120), -signal.SIGTERM, p.stderr.read())
                p.stdout.close()
                p.stderr.close()
                frames = Image.open(io.BytesIO(gif)).n_frames
                self.assertLess(frames, FIFO_CLIP_FRAMES, "the player was stopped")
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.path(target)).st_mode), "the recording has its name")
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])
                self.clear("in.y4m", target, "out")

    def clear(self, *names):
        for name in names:
            if os.path.isdir(self.path(name)):
                shutil.rmtree(self.path(name))
            elif os.path.lexists(self.path(name)):
                os.unlink(self.path(name))

    def test_an_ignored_signal_stays_ignored(self):
        p, writer = self.start(["out"], ignore=[signal.SIGHUP])
        p.send_signal(signal.SIGHUP)
        writer.write(self.clip[len(self.clip) // 2:])
        writer.close()
        self.assertEqual(p.wait(timeout=120), 0, p.stderr.read())
        self.assertEqual(len(script(self.path("out"))[2]), FIFO_CLIP_FRAMES)


class Limits(Case):
    def setUp(self):
        super().setUp()
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=128x64:r=10", "-frames:v", "40", "v.mp4")

    def test_a_write_past_the_file_size_limit_fails_like_any_other(self):
        # (the limit in bytes, options, the file that meets it): a frame is
        # 1086 bytes; at 100 fps the script's 400 lines are 4.4 KB.
        table = [(1024, [], "out/000000.bmp"), (2048, ["--fps", "100"], "out/ani.txt")]
        for limit, options, name in table:
            with self.subTest(limit=limit):
                r = subprocess.run([FRAMES] + options + ["v.mp4", "out"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=120, preexec_fn=limited(file_size=limit))
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()),
                                 (1, b"", "glowreel-frames: cannot write %s: File too large\n" % name))
                self.assertFalse(os.path.exists(self.path("out")))

    def test_a_full_disk_leaves_nothing_of_the_run(self):
        # A 64 KB tmpfs holds about 15 frames of the 40.
        small = self.path("small")
        os.mkdir(small)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small], capture_output=True)
        self.assertEqual(mount.returncode, 0, "a full disk is made as a small tmpfs, which needs root: %s"
                         % mount.stderr.decode())
        self.addCleanup(subprocess.run, ["umount", small])
        os.mkdir(self.path("small/old"))
        for name in ("ani.txt", "000000.bmp"):
            with open(self.path("small/old/" + name), "w") as f:
                f.write(name)
        for outdir, options in (("small/new", []), ("small/old", ["--force"])):
            with self.subTest(outdir=outdir):
                before = snapshot(small)
                r = run(options + ["v.mp4", outdir], self.dir)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stderr.decode(),
                                 r"\Aglowreel-frames: cannot write %s/\d{6}\.bmp: No space left on device\n\Z" % outdir)
                self.assertEqual(snapshot(small), before, "no empty frame, no OUTDIR, the old one as it was")


class Together(Streaming):
    def test_a_run_holds_its_outdir_until_it_ends(self):
        # A second run, with or without --force, is refused and touches
        # nothing of the first, which then ends as if alone.
        self.still("p.png", Image.new("L", (W, H), 255))
        self.convert("clip.y4m", out="alone")
        p, writer = self.start(["out"])
        for options in ([], ["--force"]):
            with self.subTest(options=options):
                before = set(frames_under(self.path("out")))
                r = run(options + ["p.png", "out"], self.dir)
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()),
                                 (1, b"", "glowreel-frames: OUTDIR out is in use by another run of glowreel-frames\n"))
                self.assertLessEqual(before, set(frames_under(self.path("out"))))
        writer.write(self.clip[len(self.clip) // 2:])
        writer.close()
        self.assertEqual(p.wait(timeout=120), 0, p.stderr.read())
        self.assertEqual(snapshot(self.path("out")), snapshot(self.path("alone")))

    def test_two_runs_into_one_new_outdir(self):
        # Each try: exactly one wins, and OUTDIR holds exactly what it would
        # have written alone.
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=128x64:r=25", "-frames:v", "100", "a.mp4")
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=128x64:r=25", "-frames:v", "100", "-vf", "negate", "b.mp4")
        alone = []
        for source in ("a.mp4", "b.mp4"):
            self.convert(source, out="alone-" + source)
            alone.append(snapshot(self.path("alone-" + source)))
        refusals = ("glowreel-frames: OUTDIR out is in use by another run of glowreel-frames\n",
                    "glowreel-frames: OUTDIR out already holds frames; --force replaces them\n")
        for attempt in range(8):
            with self.subTest(attempt=attempt):
                runs = [subprocess.Popen([FRAMES, source, "out"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        for source in ("a.mp4", "b.mp4")]
                results = [(p.wait(timeout=120), p.stdout.read(), p.stderr.read().decode()) for p in runs]
                for p in runs:
                    p.stdout.close()
                    p.stderr.close()
                winners = [n for n, (status, _, _) in enumerate(results) if status == 0]
                self.assertEqual(len(winners), 1, results)
                status, stdout, stderr = results[1 - winners[0]]
                self.assertEqual((status, stdout), (1, b""))
                self.assertIn(stderr, refusals)
                self.assertEqual(snapshot(self.path("out")), alone[winners[0]])
                shutil.rmtree(self.path("out"))


class Handover(Case):
    def test_gif_records_on_the_virtual_clock_whatever_its_path(self):
        # Byte for byte what the player records of the same script on the
        # virtual clock: in real time its frames would last as long as the
        # run took. Folders and names with '+' or a leading '-' included.
        ffmpeg(self.dir, "-f", "lavfi", "-i", "testsrc2=s=160x120:r=10", "-frames:v", "30", "v.mp4")
        _, ref = self.convert("v.mp4", out="ref")
        played = run(["ani.txt"], ref, {"GLOWREEL_CLOCK": "virtual", "GLOWREEL_PORT": "gif:../virtual.gif"},
                     program=PLAYER)
        self.assertEqual(played.returncode, 0, played.stderr)
        with open(self.path("virtual.gif"), "rb") as f:
            expected = f.read()
        os.mkdir(self.path("a+b"))
        for target in ("rec.gif", "a+b/rec.gif", "-r+1.gif", "a+b/-x.gif"):
            with self.subTest(target=target):
                self.convert("--gif", target, "v.mp4", "--force")
                with open(self.path(target), "rb") as f:
                    self.assertEqual(f.read(), expected)
                folder = os.path.dirname(self.path(target))
                self.assertEqual([n for n in os.listdir(folder) if n.startswith(".")], [], "no temporary file left")

    def test_gif_records_one_pass_and_writes_as_the_players_outputs(self):
        # One pass, which the GIF repeats forever, whatever --repeat says;
        # a name with '+' keeps a private file's mode and is written
        # through a symbolic link.
        self.still("p.png", Image.new("L", (W, H), 255))
        self.convert("--gif", "one.gif", "p.png", out="one")
        with open(self.path("private+.gif"), "w") as f:
            f.write("old")
        os.chmod(self.path("private+.gif"), 0o600)
        with open(self.path("real.gif"), "w") as f:
            f.write("old")
        os.symlink("real.gif", self.path("link+.gif"))
        for target, real in (("many.gif", "many.gif"), ("private+.gif", "private+.gif"), ("link+.gif", "real.gif")):
            with self.subTest(target=target):
                self.convert("--repeat", "100000", "--gif", target, "p.png", "--force")
                with open(self.path(real), "rb") as f, open(self.path("one.gif"), "rb") as one:
                    self.assertEqual(f.read(), one.read())
        self.assertEqual(stat.S_IMODE(os.stat(self.path("private+.gif")).st_mode), 0o600)
        self.assertEqual(os.readlink(self.path("link+.gif")), "real.gif")
        # The one-pass script is not OUTDIR's: that one is kept from the GIF
        # all the same.
        for target in ("one/ani.txt", "one/a+ani.txt"):
            with self.subTest(target=target):
                if target != "one/ani.txt":
                    os.symlink("ani.txt", self.path(target))
                r = run(["--gif", target, "p.png", "one", "--force"], self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()),
                                 (1, "glowreel-frames: --gif %s is the script one/ani.txt; choose another name\n"
                                  % target))
                self.assertEqual(script(self.path("one")), (1, 37, ["000000.bmp"]))

    def preview_drawing(self):
        """glowreel-frames --preview of a lit still for hours, on a
        pseudo-terminal that is its controlling terminal, once the player
        has drawn it: the process, the terminal's side and what was drawn."""
        self.still("lit.png", Image.new("L", (W, H), 255))
        env = dict(os.environ, TERM="xterm")
        env.pop("GLOWREEL_PORT", None)
        main, other = pty.openpty()
        p = subprocess.Popen([FRAMES, "--preview", "--repeat", "100000", "lit.png", "out"], cwd=self.dir, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=other, start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(2, termios.TIOCSCTTY, 0))
        self.addCleanup(lambda: p.poll() is None and os.killpg(p.pid, signal.SIGKILL))
        os.close(other)
        tty = b""
        while "\u28ff".encode() not in tty:  # the player has drawn the lit dots
            # A bound for a broken build, not a measure.
            self.assertTrue(select.select([main], [], [], 120)[0], tty.decode(errors="replace"))
            chunk = os.read(main, 65536)
            self.assertTrue(chunk, tty.decode(errors="replace"))
            tty += chunk
        return p, main, tty

    def test_a_stop_during_the_preview_waits_for_the_player(self):
        # Ctrl-C typed on the terminal reaches both, from the kernel; a stop
        # sent to glowreel-frames alone is passed on to the player. Either
        # way the player finishes its frame and ends; glowreel-frames, its
        # conversion complete, holds OUTDIR until then (another run cannot
        # replace the frames shown) and ends by the same signal after it.
        for sig, alone in ((signal.SIGINT, False), (signal.SIGTERM, True)):
            with self.subTest(signal=sig.name, alone=alone):
                shutil.rmtree(self.path("out"), True)
                p, main, tty = self.preview_drawing()
                try:
                    r = run(["lit.png", "out", "--force"], self.dir)
                    self.assertEqual((r.returncode, r.stderr.decode()),
                                     (1, "glowreel-frames: OUTDIR out is in use by another run of glowreel-frames\n"))
                    if alone:
                        os.kill(p.pid, sig)
                    else:
                        os.write(main, b"\x03")
                    tty += read_all(main)
                    stdout = p.stdout.read()
                    p.stdout.close()
                    self.assertEqual(p.wait(timeout=120), -sig, tty.decode(errors="replace"))
                finally:
                    os.close(main)
                self.assertEqual(stdout.decode().split("\n")[-2], "cd out && glowreel ani.txt")
                self.assertEqual(script(self.path("out")), (100000, 37, ["000000.bmp"]))
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["000000.bmp", "ani.txt"], "no lock left")

    def test_an_outdir_named_like_an_option_is_printed_so_cd_takes_it(self):
        self.still("p.png", Image.new("L", (64, 32), 255))
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        os.symlink(PLAYER, os.path.join(bin_dir, "glowreel"))
        for outdir, line in (("-odir", "cd ./-odir && glowreel ani.txt"),
                             ("-o dir", "cd './-o dir' && glowreel ani.txt")):
            with self.subTest(outdir=outdir):
                r = run(["--", "p.png", outdir], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(r.stdout.decode().split("\n")[-2], line)
                shell = run(["-c", line], self.dir, {"PATH": bin_dir + ":/usr/bin:/bin", "GLOWREEL_PORT": "none"},
                            program="/bin/sh")
                self.assertEqual(shell.returncode, 0, shell.stderr)
                self.assertIn(b"Total frames shown 1,", shell.stdout)


if __name__ == "__main__":
    unittest.main()
