#!/usr/bin/env python3
"""Judges the two boots of run.sh from QEMU's records and the guest's reports.

  judge.py TRACE POWER_ON RECORD1 REPORT1 RECORD2 REPORT2

TRACE is the installed player's trace of the installed demo, played on the
host as the service plays it; POWER_ON the host's time (seconds) when the
first QEMU was started; RECORDn QEMU's parallel_ioport_write record of boot
n, with timestamps; REPORTn what report.sh wrote on the second serial port.
Boot 1 plays the demo from the enabled service, then vivid's camera into a
trace (in REPORT1); boot 2 has the printer driver lp holding the port. Prints PASS or FAIL per case and the count at the end;
the exit status is 1 when any failed.
"""
import base64
import gzip
import math
import os
import re
import sys

# No bytecode beside analyse.py: run as root (the boot test), it would be
# root's and stop its owner's git clean.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kernel"))
from analyse import CONTROL, as_guest, byte_cycles, compare, rising_edges  # noqa: E402

EXPOSURE_LIMIT = 1.0
RESTART_SEC = 10
FRAME_BYTES = 1024
LP_MESSAGE = "glowreel: cannot claim parallel port /dev/parport0: the printer driver lp holds it"


def record(path):
    """QEMU's record as (register offset, value) pairs, and each write's host time."""
    pattern = re.compile(r"(?:@(\d+)\.(\d+):)?parallel_ioport_write .*addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
    writes, times = [], []
    with open(path, errors="replace") as f:
        for line in f:
            m = pattern.search(line)
            if m:
                writes.append((int(m.group(3), 16), int(m.group(4), 16)))
                times.append(int(m.group(1)) + int(m.group(2)) / 1e6 if m.group(1) else None)
    return writes, times


def host_trace(path):
    """The player's writes, and the number of writes before each of its pauses (frame ends)."""
    writes, frame_ends = [], []
    with open(path) as f:
        for line in f:
            words = line.split()
            if words and words[0] == "out":
                writes.append((int(words[1], 16) - 0x378, int(words[2], 16)))
            elif words and words[0] == "sleep":
                frame_ends.append(len(writes))
    return writes, frame_ends


def report(path):
    fields = {}
    try:
        with open(path, "rb") as f:
            text = f.read().decode(errors="replace").replace("\r", "")
    except OSError:
        return fields
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        if key in ("@journal", "@verify", "@security", "@camera-out", "@camera-err"):
            value = base64.b64decode(value).decode(errors="replace")
        elif key == "@camera-trace":
            value = gzip.decompress(base64.b64decode(value)).decode(errors="replace") if value else ""
        fields[key[1:]] = value
    return fields


def find_run(writes, expected):
    """Where expected appears whole in writes, or (None, the nearest miss)."""
    best, best_length = None, -1
    first = expected[0]
    for i, write in enumerate(writes):
        if write != first:
            continue
        length = 0
        for got, want in zip(writes[i:i + len(expected)], expected):
            if got != want:
                break
            length += 1
        if length == len(expected):
            return i, None
        if length > best_length:
            best, best_length = i, length
    if best is None:
        return None, "no claim of the port in the record"
    return None, "nearest run: " + compare(writes[best:best + len(expected)], expected)


def state_of(fields):
    words = fields.get("state", "").split()
    return dict(zip(("active", "sub", "result", "restarts", "status"), words)) if len(words) == 5 else None


def judge_played(fields, writes, times, trace, power_on, figures):
    why = []
    state = state_of(fields)
    if state is None:
        return ["no report from the guest"]
    if (state["active"], state["result"]) != ("inactive", "success"):
        why.append("the service is %s (%s), result %s, after %s restarts" %
                   (state["active"], state["sub"], state["result"], state["restarts"]))
    journal = fields.get("journal", "")
    if "Total frames shown 208, discarded frames 0" not in journal:
        why.append("the journal lacks the demo's summary: %r" % journal[-400:])
    host_writes, frame_ends = trace
    found = None
    for wire in ("ppdev-irq", "ppdev-no-irq"):
        expected = as_guest(host_writes, wire)
        start, miss = find_run(writes, expected)
        if start is not None:
            found = (start, wire, expected)
            break
    if found is None:
        return why + ["the demo's writes are not in QEMU's record (%s)" % miss]
    start, wire, expected = found
    run = writes[start:start + len(expected)]
    before = next((v for r, v in reversed(writes[:start]) if r == CONTROL), None)
    if rising_edges(before, run) != byte_cycles(run):
        why.append("pin 1 rose %d times for %d byte cycles" % (rising_edges(before, run), byte_cycles(run)))
    claim = len(expected) - len(host_writes)
    first = times[start + claim + frame_ends[0] - 1] if frame_ends else None
    last = times[start + len(expected) - 1]
    started = re.search(r"^\[\s*([0-9.]+)\].*Starting glowreel\.service", journal, re.M)
    if first is not None and last is not None:
        figures.append("power-on to the first frame %.1f s, to the last %.1f s (%s, %d frames, %d writes); "
                       "the service started %s s into the guest's boot" %
                       (first - power_on, last - power_on, wire, len(frame_ends), len(expected),
                        "%.1f" % float(started.group(1)) if started else "?"))
    return why


def bytes_sent(writes):
    """The bytes of the byte cycles in writes, each as (command, value)."""
    sent, select = [], None
    for register, value in writes:
        if register == CONTROL:
            select = value
        elif select in (0x01, 0x09):
            sent.append((select == 0x01, value))
    return sent


def judge_care(trace, night_level):
    """The night's level in the initialisation, and the blank after the last frame."""
    sent = bytes_sent(trace[0])
    why = []
    levels = [value & 0x0F for command, value in sent if command and 0x40 <= value <= 0x4F]
    if levels[:1] != [night_level]:
        why.append("brightness commands %s, expected the night's level %d first" % (levels, night_level))
    data = [value for command, value in sent if not command]
    if len(data) < FRAME_BYTES or any(data[-FRAME_BYTES:]):
        why.append("the last upload is not a blank display")
    return why


def judge_busy(fields, writes):
    why = []
    state = state_of(fields)
    if state is None:
        return ["no report from the guest"]
    if state["active"] != "failed":
        why.append("the service is %s (%s), not failed" % (state["active"], state["sub"]))
    journal = fields.get("journal", "")
    lines = [line for line in journal.splitlines() if LP_MESSAGE in line]
    if not lines:
        why.append("the journal lacks the lp message: %r" % journal[-600:])
    # Each attempt starts RestartSec after the one before: a back-off, not a loop.
    starts = [float(m.group(1)) for m in re.finditer(r"^\[\s*([0-9.]+)\].*Starting glowreel\.service", journal, re.M)]
    if len(starts) < 2:
        why.append("%d start(s) in the journal, expected restarts" % len(starts))
    gaps = [b - a for a, b in zip(starts, starts[1:])]
    if any(gap < RESTART_SEC - 0.5 for gap in gaps):
        why.append("restarts %s s apart, expected %d s at least" % (", ".join("%.1f" % g for g in gaps), RESTART_SEC))
    data = byte_cycles(writes)
    if data >= FRAME_BYTES:
        why.append("%d data writes reached the port" % data)
    return why, (lines[0].split(": ", 1)[-1] if lines else None), len(starts)


def judge_unit(fields):
    why = []
    if fields.get("verify-status") != "0" or fields.get("verify", "").strip():
        why.append("systemd-analyze verify: status %s, %r" % (fields.get("verify-status"), fields.get("verify", "")[:400]))
    m = re.search(r"Overall exposure level for glowreel\.service: ([0-9.]+)", fields.get("security", ""))
    if not m:
        why.append("no exposure level: %r" % fields.get("security", "")[-300:])
        return why, None
    if float(m.group(1)) > EXPOSURE_LIMIT:
        why.append("exposure %s, above %.1f" % (m.group(1), EXPOSURE_LIMIT))
    return why, m.group(1)


def uploads(trace):
    """Each picture a trace shows, as lit[y][x]: the 1024 data bytes before
    each pause, 8 pages of 128 columns, a page's bit b its row 8 * page + b."""
    pictures, data, control = [], [], None
    for line in trace.splitlines():
        words = line.split()
        if words[:2] == ["out", "0x37a"]:
            control = words[2]
        elif words[:2] == ["out", "0x378"] and control == "0x09":
            data.append(int(words[2], 16))
        elif words[:1] == ["sleep"] and len(data) >= FRAME_BYTES:
            page = data[-FRAME_BYTES:]
            pictures.append([[bool(page[128 * (y // 8) + x] >> (y % 8) & 1) for x in range(128)] for y in range(64)])
    return pictures


def bars(picture, width=640, height=480):
    """The share of lit dots in each of the 8 vertical bars of a width x height
    picture shown whole (fit contain) on the module, in its lower half (clear
    of vivid's text), leaving out the dot columns at the bars' edges; and the
    share lit in the padding beside the picture."""
    shown = 64 * width / height
    left = (128 - shown) / 2
    rows = range(32, 64)
    shares = []
    for i in range(8):
        columns = range(math.ceil(left + shown * i / 8) + 1, math.floor(left + shown * (i + 1) / 8) - 1)
        shares.append(sum(picture[y][x] for y in rows for x in columns) / (len(rows) * len(columns)))
    padding = [x for x in range(128) if x < math.floor(left) - 1 or x > math.ceil(left + shown) + 1]
    return shares, sum(picture[y][x] for y in rows for x in padding) / (len(rows) * len(padding))


def judge_camera(fields, figures):
    """vivid's webcam, played through v4l2 by an unprivileged user: its colour
    bars (white, yellow, cyan, green, magenta, red, blue, black at 75%) in
    that order of lightness, so of lit dots, from left to right."""
    status = fields.get("camera-status", "").split()
    if status != ["0", "0"]:
        return ["loading vivid and playing it ended with %s (modprobe/udev, glowreel-frames); stderr %r" %
                (status or "no report", fields.get("camera-err", "")[-400:])]
    why = []
    out = fields.get("camera-out", "")
    shown = re.search(r"Total frames shown (\d+), discarded frames 0$", out.strip())
    if not shown or int(shown.group(1)) < 1:
        why.append("the player's summary is %r" % out[-200:])
    pictures = uploads(fields.get("camera-trace", ""))
    if not pictures:
        return why + ["no picture in the trace"]
    shares, padding = bars(pictures[-1])
    figures.append("camera: %d pictures in the trace; the last one's bars lit %s" %
                   (len(pictures), " ".join("%.2f" % share for share in shares)))
    if any(a <= b for a, b in zip(shares, shares[1:])):
        why.append("the bars are not ever darker from left to right: %s" % " ".join("%.2f" % s for s in shares))
    if shares[0] < 0.5 or shares[-1] > 0.02:
        why.append("the white bar is %.2f lit, the black one %.2f" % (shares[0], shares[-1]))
    if padding > 0:
        why.append("%.2f of the padding beside the picture is lit" % padding)
    return why


def main():
    trace_path, power_on, record1, report1, record2, report2 = sys.argv[1:7]
    trace = host_trace(trace_path)
    first, second = report(report1), report(report2)
    writes1, times1 = record(record1)
    writes2, _ = record(record2)
    figures = []
    unit_why, exposure = judge_unit(first)
    verdicts = [("the unit passes systemd-analyze verify and rates %s in systemd-analyze security" % exposure,
                 unit_why),
                ("boot: the enabled service plays the demo, its frames on the port whole",
                 judge_played(first, writes1, times1, trace, float(power_on), figures))]
    night_level = int(os.environ.get("GLOWREEL_NIGHT_LEVEL", "-1"))
    verdicts.append(("boot: the service's night level %d in the initialisation, the display blanked at the end, "
                     "as its settings say" % night_level, judge_care(trace, night_level)))
    verdicts.append(("boot: an unprivileged user plays vivid's camera through v4l2, its colour bars on the trace",
                     judge_camera(first, figures)))
    busy_why, message, starts = judge_busy(second, writes2)
    verdicts.append(("boot with lp holding the port: the service failed after %d starts, the lp message in the journal"
                     % starts, busy_why))
    for line in figures:
        print("  " + line)
    if message:
        print("  journal: " + message)
    failed = 0
    for name, why in verdicts:
        if why:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(why)))
        else:
            print("PASS %s" % name)
    print("boot: %d passed, %d failed" % (len(verdicts) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
