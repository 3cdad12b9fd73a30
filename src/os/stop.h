// Stop requests: SIGINT, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break
// and the console closing) only set a flag, which playback and the sleep
// look at, so that a run is cut between frames and ends as a run does. A
// second request while stopping ends the process at once; the same signal
// again from the same process is not a second request (timeout(1) sends it
// to the program and then to its group). Any other signal that ends the
// process removes the temporary output files first. Signals the caller
// ignores stay ignored.
#pragma once

#include <cstdint>

namespace glowreel {

void CatchStopRequests();
bool StopRequested();
// Ends the process as the stop request would have (so the caller sees the
// signal); returns only when no stop was requested.
void EndIfStopped();

// The forced-stop hook (set by the terminal view while it draws) runs when a
// second request comes during the shutdown, just before the process ends. It
// must be async-signal-safe.
void SetForcedStopHook(void (*hook)());

// Waits up to milliseconds, returning early when a stop is requested.
void SleepUnlessStopped(uint32_t milliseconds);

}  // namespace glowreel
