#!/usr/bin/env python3
"""Judges the guest's runs against the player's own trace on the host.

  analyse.py PLAYER CASES RECORD RESULTS

PLAYER is the host's glowreel, CASES the folder of frames and scripts the
guest played, RECORD QEMU's parallel_ioport_write record, RESULTS what the
guest reported (init.sh). For each case it prints PASS or FAIL with the
reasons, and the count at the end; the exit status is 1 when any failed.

A run's writes are those between its markers on the status register. They
must be the host trace's writes, in order, with exactly what the kernel's
ppdev driver adds: on PPCLAIM two writes of the control register, 0x0c, or
0x1c on a port with an interrupt (the driver restores the port's state, then
enables the interrupt); and on such a port bit 0x10 (interrupt enable) on
every control value written. Pin 1 (the strobe, control bit 0 inverted) must
rise once per byte cycle, counting from the level the lines had before.
"""
import base64
import os
import re
import subprocess
import sys
import tempfile

DATA, STATUS, CONTROL = 0, 1, 2
BEGIN, END = 0x5A, 0xA5
IRQ_ENABLE = 0x10
STOPPED_BY_SIGINT = 130


def record_writes(path):
    """QEMU's record as (register offset, value) pairs, in order."""
    pattern = re.compile(r"parallel_ioport_write .*addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
    writes = []
    with open(path, errors="replace") as f:
        for line in f:
            m = pattern.search(line)
            if m:
                writes.append((int(m.group(1), 16), int(m.group(2), 16)))
    return writes


def windows(writes):
    """Each run's writes between its markers, and the control value before them."""
    found = {}
    control = None
    i = 0
    while i < len(writes) - 1:
        if writes[i] == (STATUS, BEGIN) and writes[i + 1][0] == STATUS:
            number = writes[i + 1][1]
            j = i + 2
            while j < len(writes) - 1 and writes[j:j + 2] != [(STATUS, END), (STATUS, number)]:
                j += 1
            if j >= len(writes) - 1:
                break  # never closed: the guest stopped part-way
            found[number] = (writes[i + 2:j], control)
            for register, value in writes[i + 2:j]:
                if register == CONTROL:
                    control = value
            i = j + 2
            continue
        if writes[i][0] == CONTROL:
            control = writes[i][1]
        i += 1
    return found


def guest_results(path):
    runs, info = {}, []
    with open(path, "rb") as f:
        text = f.read().decode(errors="replace").replace("\r", "")
    for line in text.splitlines():
        words = line.split(" ")
        if words[0] == "@run" and len(words) == 4:
            runs.setdefault(words[1], {}).update(name=words[2], status=int(words[3]))
        elif words[0] in ("@out", "@err") and len(words) >= 2:
            data = base64.b64decode(words[2] if len(words) > 2 else "")
            runs.setdefault(words[1], {})[words[0][1:]] = data.decode(errors="replace")
        elif words[0] in ("@info", "@case"):
            info.append(line)
    return runs, info


class Host:
    """The player's trace and output for a script, played on the host."""

    def __init__(self, player, cases):
        self.player, self.cases, self.cache = player, cases, {}

    def run(self, script):
        if script not in self.cache:
            with tempfile.TemporaryDirectory() as scratch:
                trace = os.path.join(scratch, "trace.txt")
                env = dict(os.environ, GLOWREEL_PORT="trace:" + trace)
                done = subprocess.run([self.player, script], cwd=self.cases, env=env, capture_output=True,
                                      timeout=120)
                writes, frame_ends = [], set()
                with open(trace) as f:
                    for line in f:
                        words = line.split()
                        if words[0] == "out":
                            writes.append((int(words[1], 16) - 0x378, int(words[2], 16)))
                        elif words[0] == "sleep":
                            frame_ends.add(len(writes))
            self.cache[script] = dict(writes=writes, frame_ends=frame_ends, status=done.returncode,
                                      out=done.stdout.decode(errors="replace"),
                                      err=done.stderr.decode(errors="replace"))
        return self.cache[script]


def without_time(text):
    return re.sub(r"^Time \d+", "Time T", text, flags=re.M)


def as_guest(host_writes, wire):
    """The writes the guest must show for the host's, by the way they reach the port."""
    if wire == "nothing":
        return []
    if wire == "direct":
        return list(host_writes)
    irq = IRQ_ENABLE if wire == "ppdev-irq" else 0
    claim = [(CONTROL, 0x0C | irq)] * 2
    return claim + [(r, v | irq) if r == CONTROL else (r, v) for r, v in host_writes]


def show(write):
    return "none" if write is None else "0x%03x 0x%02x" % (0x378 + write[0], write[1])


def compare(got, expected):
    for i, (g, e) in enumerate(zip(got, expected)):
        if g != e:
            return "write %d is %s, expected %s" % (i + 1, show(g), show(e))
    if len(got) != len(expected):
        return "%d writes, expected %d" % (len(got), len(expected))
    return None


def rising_edges(before, writes):
    """Rises of pin 1: control bit 0 going from 1 to 0 (the pin is inverted)."""
    low = before is not None and bool(before & 1)
    edges = 0
    for register, value in writes:
        if register == CONTROL:
            if low and not value & 1:
                edges += 1
            low = bool(value & 1)
    return edges


def byte_cycles(writes):
    return sum(1 for register, _ in writes if register == DATA)


def check_output(run, status, out, err):
    """Reasons the run's status, stdout and stderr are not as expected."""
    why = []
    if run["status"] != status:
        why.append("exit status %d, expected %d" % (run["status"], status))
    if without_time(run.get("out", "")) != without_time(out):
        why.append("stdout %r, expected %r" % (run.get("out", "")[:120], out[:120]))
    problem = err(run.get("err", ""))
    if problem:
        why.append(problem)
    return why


def no_stderr(text):
    return "stderr: %r" % text[:200] if text else None


def one_line(*words):
    def check(text):
        lines = text.splitlines()
        if len(lines) != 1 or not lines[0].startswith("glowreel: "):
            return "stderr is not one glowreel line: %r" % text[:300]
        missing = [w for w in words if w not in lines[0]]
        if missing:
            return "stderr %r lacks %s" % (lines[0], ", ".join(repr(w) for w in missing))
        return None
    return check


def only_glowreel_lines(text):
    bad = [line for line in text.splitlines() if not line.startswith("glowreel: ")]
    return "stderr: %r" % text[:200] if bad else None


# name, run number, script, user-visible result, wire:
#   "played": exit status 0, the host's stdout; stderr as given
#   (status, stderr check): a refusal, nothing on stdout
# wire: ppdev-irq, ppdev-no-irq, direct, nothing
WARNS = one_line("/proc/ioports")
CASES = [
    ("ppdev, the firmware's interrupt", 1, "ani.txt", ("played", no_stderr), "ppdev-irq"),
    ("ppdev, parport_pc irq=none", 2, "ani.txt", ("played", no_stderr), "ppdev-no-irq"),
    ("GLOWREEL_PORT unset: the default port", 3, "ani.txt", ("played", no_stderr), "ppdev-irq"),
    ("direct, no parport modules: warns, plays", 4, "ani.txt", ("played", WARNS), "direct"),
    ("lp loaded: refused, names rmmod lp", 5, "ani.txt", (1, one_line("rmmod lp")), "nothing"),
    ("second instance: the first plays on", 6, "hold.txt", ("played", no_stderr), "ppdev-irq"),
    ("second instance: refused, names another program", 7, None, (1, one_line("another program")), None),
    ("a user outside group lp: refused", 8, "ani.txt", (1, one_line("/dev/parport0", "lp")), "nothing"),
    ("a user inside group lp: plays", 9, "ani.txt", ("played", no_stderr), "ppdev-irq"),
    ("direct as a normal user: refused", 10, "ani.txt", (1, one_line("0x378")), "nothing"),
    ("setuid copy, direct: root given up, root-only frame discarded", 11, "secret.txt", ("played", no_stderr),
     "direct"),
    ("direct:0x278, nothing there: warns, plays", 12, "ani.txt", ("played", WARNS), "nothing"),
]
# Three runs stopped by SIGINT, each followed by a run: (stopped, next).
STOPPED_RUNS = [(13, 14), (15, 16), (17, 18)]


def judge(run, window, host, result, wire):
    if run is None or "status" not in run:
        return ["no report from the guest"]
    why = []
    if result[0] == "played":
        why += check_output(run, host["status"], host["out"], result[1])
    else:
        why += check_output(run, result[0], "", result[1])
    if wire is None:
        return why
    if window is None:
        return why + ["no window in QEMU's record"]
    writes, before = window
    expected = as_guest(host["writes"], wire)
    difference = compare(writes, expected)
    if difference:
        why.append("wire: " + difference)
    edges, cycles = rising_edges(before, writes), byte_cycles(expected)
    if edges != cycles:
        why.append("pin 1 rose %d times for %d byte cycles" % (edges, cycles))
    return why


def judge_stopped(run, window, host):
    """The run stopped by SIGINT: the frame under way completed, the summary printed, the lines idle."""
    if run is None or "status" not in run:
        return ["no report from the guest"]
    if window is None:
        return ["no window in QEMU's record"]
    writes, before = window
    expected = as_guest(host["writes"], "ppdev-irq")
    why = []
    difference = compare(writes, expected[:len(writes)])
    if difference:
        why.append("wire: " + difference)
    played = len(writes) - 2  # the claim's two writes
    ends = sorted(host["frame_ends"])
    frames = ends.index(played) + 1 if played in ends else None
    if frames is None:
        last = [v for r, v in writes if r == CONTROL][-1:]
        why.append("stopped after write %d, not at the end of a frame (last control 0x%02x, strobe %s)" %
                   (len(writes), last[0] if last else 0, "low" if last and last[0] & 1 else "high"))
    if rising_edges(before, writes) != byte_cycles(writes):
        why.append("pin 1 rose %d times for %d byte cycles" % (rising_edges(before, writes), byte_cycles(writes)))
    if run["status"] != STOPPED_BY_SIGINT:
        why.append("exit status %d, expected %d (ended by SIGINT)" % (run["status"], STOPPED_BY_SIGINT))
    out = run.get("out", "")
    summary = "Total frames shown %s, discarded frames 0" % (frames if frames else r"\d+")
    if not re.fullmatch(r"Repeat:400\nTime \d+\n" + summary, out):
        why.append("stdout %r is not the summary of %s frames" % (out[-120:], frames or "whole"))
    problem = only_glowreel_lines(run.get("err", ""))
    if problem:
        why.append(problem)
    return why


def main():
    player, cases, record, results = sys.argv[1:5]
    host = Host(player, cases)
    found = windows(record_writes(record))
    runs, info = guest_results(results)
    for line in info:
        if line.startswith("@info"):
            print("  guest: " + line[6:])
    verdicts = []
    for name, number, script, result, wire in CASES:
        played = host.run(script) if script else None
        verdicts.append((name, judge(runs.get(str(number)), found.get(number), played, result, wire)))
    stopped, following = [], []
    for attempt, (stop, after) in enumerate(STOPPED_RUNS, 1):
        stopped += ["attempt %d: %s" % (attempt, why) for why in
                    judge_stopped(runs.get(str(stop)), found.get(stop), host.run("long.txt"))]
        following += ["attempt %d: %s" % (attempt, why) for why in
                      judge(runs.get(str(after)), found.get(after), host.run("ani.txt"), ("played", no_stderr),
                            "ppdev-irq")]
    verdicts.append(("SIGINT mid-run: the frame completes, the summary prints, the lines idle", stopped))
    verdicts.append(("SIGINT mid-run: the next run's claim makes no extra edge", following))
    failed = 0
    for name, why in verdicts:
        if why:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(why)))
        else:
            print("PASS %s" % name)
    print("kernel: %d passed, %d failed" % (len(verdicts) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
