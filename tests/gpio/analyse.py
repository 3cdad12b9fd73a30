#!/usr/bin/env python3
"""Judges the raspi3b guest's runs against the player's own trace on the host.

  analyse.py PLAYER REPLAY CASES RECORD RESULTS

PLAYER is the host's glowreel, REPLAY the host's replay tool (the emulated
module fed register writes), CASES the folder of frames and scripts, RECORD
QEMU's memory_region_ops_write record, RESULTS the guest's console.

The record holds every write to the BCM2835 GPIO block; GPSET0 and GPCLR0
(offsets 0x1c and 0x28) raise and lower the lines whose bits are set. From
them every line change is rebuilt, the connector's levels are followed
through the map, and each change is replayed through the emulated module as
the register value it stands for. The record has no pauses, so the pictures
are cut where the host's trace pauses, counted in strobe rises; the pictures
must be the host trace's, with no protocol error and as many byte cycles.
"""
import base64
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kernel"))
from analyse import one_line, without_time  # noqa: E402  the kernel test's checks of a run's output

GPSET0, GPCLR0 = 0x1C, 0x28
MARKER = 26
DEFAULT_MAP = [4, 17, 18, 27, 22, 23, 24, 25, 5, 6, 12, 13]  # D0..D7, pins 1, 14, 16, 17
INVERTED = 0x0B  # the port inverts pins 1, 14 and 17 (control bits 0, 1, 3)
IDLE = (0 ^ INVERTED) << 8  # the levels the player requests its lines at


def line_changes(path):
    """(line, level) for every line GPSET0 or GPCLR0 set, in order."""
    pattern = re.compile(r"memory_region_ops_write .*addr 0x([0-9a-f]+) value 0x([0-9a-f]+) size \d+ "
                         r"name 'bcm2835_gpio'")
    changes = []
    with open(path, errors="replace") as f:
        for text in f:
            m = pattern.search(text)
            if not m:
                continue
            offset, value = int(m.group(1), 16) & 0xFFF, int(m.group(2), 16)
            if offset in (GPSET0, GPCLR0):
                changes += [(line, offset == GPSET0) for line in range(32) if value >> line & 1]
    return changes


def windows(changes):
    """The changes between each rise and fall of the marker line, in order."""
    found, current = [], None
    for line, level in changes:
        if line == MARKER:
            if level and current is None:
                current = []
            elif not level and current is not None:
                found.append(current)
                current = None
        elif current is not None:
            current.append((line, level))
    return found


def guest_feed(changes, pauses):
    """The replay's input for a window: one register value per line change."""
    signal = {line: i for i, line in enumerate(DEFAULT_MAP)}
    levels, rises, feed, strange = IDLE, 0, [], []
    for line, level in changes:
        if line not in signal:
            strange.append(line)
            continue
        bit = 1 << signal[line]
        before = levels
        levels = levels | bit if level else levels & ~bit
        if signal[line] < 8:
            feed.append("d %02x" % (levels & 0xFF))
        else:
            feed.append("c %02x" % (((levels >> 8) ^ INVERTED) & 0x0F))
            if signal[line] == 8 and level and not before & bit:
                rises += 1
                if rises in pauses:
                    feed.append("s")
    return feed, rises, strange


def host_run(player, cases, script):
    """The host's trace of a script as replay input, the pauses in strobe rises, and its output."""
    with tempfile.TemporaryDirectory() as scratch:
        trace = os.path.join(scratch, "trace.txt")
        done = subprocess.run([player, script], cwd=cases, env=dict(os.environ, GLOWREEL_PORT="trace:" + trace),
                              capture_output=True, timeout=120)
        feed, pauses, rises, strobe_high = [], set(), 0, True
        with open(trace) as f:
            for text in f:
                words = text.split()
                if words[0] == "out":
                    value = int(words[2], 16)
                    if words[1] == "0x378":
                        feed.append("d %02x" % value)
                    else:
                        feed.append("c %02x" % value)
                        high = not value & 1
                        rises += high and not strobe_high
                        strobe_high = high
                elif words[0] == "sleep":
                    feed.append("s")
                    pauses.add(rises)
    return dict(feed=feed, pauses=pauses, rises=rises, status=done.returncode, out=done.stdout.decode(),
                err=done.stderr.decode())


def replay(tool, feed):
    done = subprocess.run([tool], input="\n".join(feed) + "\n", capture_output=True, text=True, timeout=120)
    lines = done.stdout.splitlines()
    return [l for l in lines if l.startswith("picture ")], (lines[-1] if lines else "no output")


def guest_results(path):
    runs, info = {}, []
    with open(path, "rb") as f:
        text = f.read().decode(errors="replace").replace("\r", "")
    for line in text.splitlines():
        words = line.strip().split(" ")
        if words[0] == "@run" and len(words) == 4:
            runs.setdefault(words[1], {}).update(name=words[2], status=int(words[3]))
        elif words[0] in ("@out", "@err") and len(words) >= 2:
            data = base64.b64decode(words[2] if len(words) > 2 else "")
            runs.setdefault(words[1], {})[words[0][1:]] = data.decode(errors="replace")
        elif words[0] == "@info":
            info.append(line.strip()[6:])
    return runs, info, "@done" in text


# name, run number, script, expected: "played" or (status, stderr check)
CASES = [
    ("the default map plays the animation", 1, "ani.txt", "played"),
    ("a map by line names plays", 2, "one.txt", "played"),
    ("no such chip: refused, exit 1", 3, None, (1, one_line("/dev/gpiochip7", "No such file", "/dev/gpiochip0"))),
    ("not a GPIO chip: refused, exit 1", 4, None, (1, one_line("/dev/null", "not a GPIO chip"))),
    ("a line out of range: refused, exit 2", 5, None, (2, one_line("line 60 is out of range", "0 to 53"))),
    ("a line named twice: refused, exit 2", 6, None, (2, one_line("line 5 (GPIO5) twice"))),
    ("a line held by gpioset: refused, names it", 7, None, (1, one_line("line 17 (GPIO17)", "gpioset holds it"))),
    ("a user outside group gpio: refused, says who may", 8, None, (1, one_line("/dev/gpiochip0", "Permission denied", "root"))),
    ("a setuid copy lends the chip nothing", 9, None, (1, one_line("Permission denied", "privilege"))),
    ("a bare chip path (ppdev's shorthand): refused, points to gpio", 10, None,
     (1, one_line("not a parallel port", "use gpio:/dev/gpiochip0"))),
    ("a user in group gpio plays", 11, "one.txt", "played"),
]


def judge(run, window, host, expected, tool):
    if run is None or "status" not in run:
        return ["no report from the guest"]
    if window is None:
        return ["no window in QEMU's record"]
    why = []
    if expected != "played":
        status, check = expected
        if run["status"] != status:
            why.append("exit status %d, expected %d" % (run["status"], status))
        if run.get("out"):
            why.append("stdout %r" % run["out"][:120])
        problem = check(run.get("err", ""))
        if problem:
            why.append(problem)
        if window:
            why.append("%d line changes, expected none" % len(window))
        return why
    if run["status"] != host["status"]:
        why.append("exit status %d, expected %d" % (run["status"], host["status"]))
    if without_time(run.get("out", "")) != without_time(host["out"]):
        why.append("stdout %r, expected %r" % (run.get("out", "")[:120], host["out"][:120]))
    if run.get("err"):
        why.append("stderr %r" % run["err"][:200])
    feed, rises, strange = guest_feed(window, host["pauses"])
    if strange:
        why.append("lines outside the map changed: %s" % sorted(set(strange)))
    if rises != host["rises"]:
        why.append("the strobe rose %d times, the host's trace %d" % (rises, host["rises"]))
    got, got_end = replay(tool, feed)
    want, want_end = replay(tool, host["feed"])
    if not want:
        why.append("the host's trace shows no picture")
    if got != want:
        first = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
        why.append("pictures differ: %d from the guest, %d from the host, first difference at picture %d" %
                   (len(got), len(want), first + 1))
    if not got_end.startswith("errors 0"):
        why.append("the emulated module saw " + got_end)
    return why


def main():
    player, tool, cases, record, results = sys.argv[1:6]
    runs, info, done = guest_results(results)
    for line in info:
        print("  guest: " + line)
    found = windows(line_changes(record))
    failed = 0
    for name, number, script, expected in CASES:
        host = host_run(player, cases, script) if script else None
        window = found[number - 1] if number <= len(found) else None
        why = judge(runs.get(str(number)), window, host, expected, tool)
        if not why and number == 1:
            name += " (%d line changes, %d byte cycles, %d pictures)" % (
                len(window), host["rises"], len(replay(tool, host["feed"])[0]))
        if why:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(why)))
        else:
            print("PASS %s" % name)
    if not done:
        failed += 1
        print("FAIL the guest did not finish its cases")
    print("gpio: %d passed, %d failed" % (len(CASES) + (0 if done else 1) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
