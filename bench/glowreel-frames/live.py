#!/usr/bin/python3
"""glowreel-frames --play measured, on 640x360 30 fps H.264 test films:

  first   the time from start to the first frame on the wire (the first
          upload in a trace read through a FIFO), median of RUNS (10)
  drops   frames dropped as late over a film of SECONDS (600) with the none
          and trace kinds, then again while a parallel build of glowreel
          loads the machine (the build is a fresh one in a scratch folder)
  cpu     CPU seconds a second of film, live play (glowreel-frames and the
          player together) beside `ffmpeg -i X -vf scale=128:64,format=monob
          -f null -` on the same film, in the same run
  memory  resident memory of glowreel-frames and the player, sampled every
          10 s over SECONDS of an endless lavfi source

  bench/glowreel-frames/live.py [first|drops|cpu|memory ...] [--seconds S] [--runs N]
        [--frames PATH]
"""
import argparse
import os
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def film(work, seconds):
    path = os.path.join(work, "film-%d.mp4" % seconds)
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-t",
                        str(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", path], check=True)
    return path


def environment(port):
    env = dict(os.environ, GLOWREEL_PORT=port)
    env.pop("GLOWREEL_CLOCK", None)
    return env


def first(args, work):
    path = film(work, 5)
    fifo = os.path.join(work, "trace")
    times = []
    for _ in range(args.runs):
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        start = time.monotonic()
        run = subprocess.Popen([args.frames, "--play", path], env=environment("trace:" + fifo),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data, control, seen = 0, None, None
        with open(fifo) as trace:
            for line in trace:
                words = line.split()
                if words[0] == "out" and words[1] == "0x37a":
                    control = words[2]
                elif words[0] == "out" and words[1] == "0x378" and control == "0x09":
                    data += 1
                    if data == 1024:  # the first picture's last byte
                        seen = time.monotonic() - start
                        break
            run.send_signal(signal.SIGTERM)
            for _ in trace:  # until the player closes it
                pass
        run.wait()
        times.append(seen * 1000)
    print("first frame on the wire: median %.0f ms of %d (min %.0f, max %.0f)" %
          (statistics.median(times), len(times), min(times), max(times)))


def play(frames, path, port):
    """Plays path live; (frames shown, dropped, CPU seconds of both programs)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run([frames, "--play", path], env=environment(port), capture_output=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    last = r.stderr.decode().strip().split("\n")[-1]
    words = last.split()
    if r.returncode != 0 or "dropped" not in last:
        sys.exit("live.py: glowreel-frames failed: " + r.stderr.decode())
    return int(words[1]), int(words[5]), cpu


def drops(args, work):
    path = film(work, args.seconds)
    for port in ("none", "trace:/dev/null"):
        shown, dropped, _ = play(args.frames, path, port)
        print("%-16s %d s film: %d frames shown, %d dropped" % (port, args.seconds, shown, dropped))
    build = os.path.join(work, "build")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DGLOWREEL_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    load = subprocess.Popen(["sh", "-c", "while :; do cmake --build '%s' -j2 --clean-first >/dev/null 2>&1; done" %
                             build], start_new_session=True)
    try:
        for port in ("none", "trace:/dev/null"):
            shown, dropped, _ = play(args.frames, path, port)
            print("%-16s %d s film, under a parallel build: %d frames shown, %d dropped" %
                  (port, args.seconds, shown, dropped))
    finally:
        os.killpg(load.pid, signal.SIGTERM)
        load.wait()


def cpu(args, work):
    seconds = min(args.seconds, 60)
    path = film(work, seconds)
    _, _, live = play(args.frames, path, "none")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "scale=128:64,format=monob", "-f", "null", "-"],
                   check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    ff = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    print("CPU a second of film (%d s): glowreel-frames --play %.3f s, ffmpeg -vf scale=128:64,format=monob "
          "-f null %.3f s; ratio %.2f" % (seconds, live / seconds, ff / seconds, live / ff))


def rss(pid):
    total = 0
    for p in [pid] + children(pid):
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except FileNotFoundError:
        return []


def memory(args, work):
    run = subprocess.Popen([args.frames, "--play", "--format", "lavfi", "testsrc2=size=640x360:rate=30"],
                           env=environment("none"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples = []
    end = time.monotonic() + args.seconds
    time.sleep(5)
    while time.monotonic() < end:
        samples.append(rss(run.pid))
        time.sleep(10)
    run.send_signal(signal.SIGTERM)
    run.wait()
    print("resident memory over %d s of lavfi testsrc2 640x360 30 fps: first %d kB, last %d kB, max %d kB, "
          "min %d kB (%d samples)" % (args.seconds, samples[0], samples[-1], max(samples), min(samples),
                                      len(samples)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", nargs="*", default=["first", "drops", "cpu", "memory"])
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--frames", default=os.path.join(ROOT, "build", "glowreel-frames"))
    args = parser.parse_args()
    if not os.access(args.frames, os.X_OK):
        sys.exit("live.py: no %s; build it first (cmake --build build --target glowreel glowreel-frames)" %
                 args.frames)
    with tempfile.TemporaryDirectory() as work:
        for what in args.what:
            {"first": first, "drops": drops, "cpu": cpu, "memory": memory}[what](args, work)


if __name__ == "__main__":
    main()
