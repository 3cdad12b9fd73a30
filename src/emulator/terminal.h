// The terminal the screen kind draws on. Each OS supplies these; the
// drawing itself is portable.
#pragma once

#include <cstddef>

namespace glowreel {

// Finds a terminal to draw on that is not standard output: standard error
// when it is one, else the process's controlling terminal. False when there
// is none; nothing is drawn then.
bool OpenTerminal();

// Whether OpenTerminal would find a terminal, without keeping it.
bool TerminalExists();

// The terminal's size in character cells; 0 for what cannot be told.
void GetTerminalSize(int* columns, int* rows);

// Whether the terminal takes 24-bit colour escapes (else 256 colours).
bool TerminalHasTrueColour();

// Whether the terminal takes no escapes at all (TERM=dumb or no TERM): only
// characters, carriage returns and line feeds.
bool TerminalIsPlain();

// Whether a line feed written to the terminal comes out as carriage return
// and line feed (the usual output processing), so that it alone starts the
// next line.
bool TerminalReturnsOnNewline();

// Writes all of bytes to the terminal. A terminal that went away is not an
// error of the run: the display is only a view.
void WriteTerminal(const char* bytes, size_t length);

// Until CloseTerminal, an interrupt or termination signal first writes
// restore to the terminal and then ends the process as the signal would
// have. restore must stay valid until then.
void GuardTerminal(const char* restore, size_t length);

// Drops the guard and lets go of the terminal.
void CloseTerminal();

// What happened to the terminal since the last frame, as TerminalEvent bits.
enum TerminalEvent : unsigned {
  TerminalResized = 1u << 0,  // its size may have changed
  TerminalResumed = 1u << 1,  // the program was stopped (Ctrl-Z) and went on
};

// Until UnwatchTerminal: a stop (Ctrl-Z) first writes restore, then stops
// the program; going on again, and a resize, are noted for the next frame.
// restore must stay valid until then.
void WatchTerminal(const char* restore, size_t length);
void UnwatchTerminal();

// Brackets the drawing of one frame: no stop falls between taking the
// events and the end of the frame's write, so the terminal is never left
// in the middle of an escape. Returns the events since the last frame.
unsigned BeginTerminalFrame();
void EndTerminalFrame();

// Whether the program may draw now: false while it runs in the background
// of its controlling terminal (after bg), where the shell owns the screen.
bool TerminalInForeground();

}  // namespace glowreel
