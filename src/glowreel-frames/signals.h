// Signals that end glowreel-frames: whatever ends it, the files a run has
// not finished go with it.
#pragma once

#include <functional>
#include <mutex>

#include "os/end_by_signal.h"

namespace frames {

// Blocks every signal whose default is to end the process (but those the
// caller ignores) in this thread, and so in every thread started after it;
// one thread of its own takes them. SIGXFSZ is ignored, so that a write past
// the file size limit fails like any other write. Call first, before any
// thread starts.
void WatchSignals();

// In a child between fork and exec: the signal mask and SIGXFSZ as the
// caller gave them.
void RestoreSignals();

// Held by whoever changes the files a stop would take away, so that a stop
// sees them between changes and never part-way.
std::mutex& FilesLock();

// What a stop runs, under FilesLock(), before the process ends by the
// signal; empty when nothing is to be taken away. Set it with FilesLock()
// held.
void OnStop(std::function<void()> cleanup);

// While the player runs, a stop only waits for it: the player is stopped
// too, once, and finishes its frame and its outputs. A second request ends
// both at once; the same signal again from the same process is not one.
void PlayerRunning(bool running);
#ifndef _WIN32
// The running player's process, to which a stop is passed on: always when
// alone (in a process group of its own), else only a stop sent by a
// process, which may have reached this process alone.
void PassStopsTo(int pid, bool alone);
#endif
// The stop signal that came while the player ran, or 0.
int StopWhilePlaying();
// Whether sig is one that ends this process through the watching thread.
bool Watching(int sig);

// Whether a progress line is on stderr, which a stop clears before the
// process ends.
void ProgressShown(bool shown);

// Ends the process by sig, as if it had not been caught: the player's way.
using glowreel::EndBySignal;

}  // namespace frames
