// A console of the program's own: a program started from Explorer (a
// double-click, or a script dropped on it) gets a new console window, which
// closes the moment the program ends, and a working folder that is not the
// script's.
#pragma once

namespace glowreel {

// True when no other process shares this program's console, i.e. it was not
// started from a prompt. Always false where there are no consoles.
bool HasOwnConsole();

// Makes the script's folder the current one, so that the script's relative
// frame names (and relative output paths) are taken from there. Returns the
// script's path to open from there (its full path), or the path as given
// when it cannot be resolved.
const char* EnterScriptFolder(const char* script);

// Says on the console, never on stdout, that a key closes the window, and
// waits for one.
void WaitForKeyOnConsole();

}  // namespace glowreel
