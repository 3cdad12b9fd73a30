// Ending the process by a signal, as if it had not been caught, so that the
// caller sees a stopped run (the shell's 130, 143 or 129); on Windows, with
// the status a process ended by Ctrl+C has. The player and glowreel-frames
// both end so.
#pragma once

namespace glowreel {

// Ends the process by signal at once; async-signal-safe, and safe from any
// thread. On Windows the signal is not looked at.
[[noreturn]] void EndBySignal(int signal);

}  // namespace glowreel
