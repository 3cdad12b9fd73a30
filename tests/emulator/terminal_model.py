#!/usr/bin/python3
"""Replays what a program wrote to a terminal on pyte's terminal model and
prints the screen it left, for the screen tests.

Usage: terminal_model.py BYTES COLUMNS ROWS [OFFSET:COLUMNS:ROWS ...]
Each OFFSET:COLUMNS:ROWS resizes the terminal once the first OFFSET bytes
have been fed, as the test resized its pseudo-terminal at that point.

Prints:
  cursor hidden|shown ROW COLUMN
  colours default|set
  history N          (lines scrolled off the top)
then one line per row: CODEPOINT,FOREGROUND,BACKGROUND for each cell, the
colours as pyte gives them (default or rrggbb).
"""
import sys

import pyte


def main():
    data = open(sys.argv[1], "rb").read()
    columns, rows = int(sys.argv[2]), int(sys.argv[3])
    resizes = [tuple(int(v) for v in arg.split(":")) for arg in sys.argv[4:]]
    screen = pyte.HistoryScreen(columns, rows, history=100000)
    stream = pyte.ByteStream(screen)
    fed = 0
    for offset, new_columns, new_rows in resizes:
        stream.feed(data[fed:offset])
        fed = offset
        screen.resize(new_rows, new_columns)
    stream.feed(data[fed:])
    attrs = screen.cursor.attrs
    print("cursor", "hidden" if screen.cursor.hidden else "shown", screen.cursor.y, screen.cursor.x)
    print("colours", "default" if attrs.fg == "default" and attrs.bg == "default" else "set")
    print("history", len(screen.history.top))
    for y in range(screen.lines):
        line = screen.buffer[y]
        print(" ".join("%d,%s,%s" % (ord(line[x].data or " "), line[x].fg, line[x].bg)
                       for x in range(screen.columns)))


main()
