// What each operating system's part of the platform layer supplies to its
// portable part. Internal to src/platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/port_kind.h"

namespace glowreel {

// The port kinds this build offers, in the order help lists them.
extern const PortKind* const PortKinds[];
extern const size_t PortKindCount;

// The port used when GLOWREEL_PORT is unset.
const char* DefaultPortSetting();

// A bare device path stands for this kind (null: no such shorthand).
extern const PortKind* const DevicePathKind;

// The system's counter and sleep.
extern const ClockSource SystemClock;

// GLOWREEL_CLOCK=virtual: the time a run would take on a legacy port,
// without waiting for it. Starts at 0 when installed by StartVirtualClock.
extern const ClockSource VirtualClock;
void StartVirtualClock();

// Register writes that reached SetPortVal; the virtual clock counts each as
// the microsecond a write takes on a legacy port.
extern uint64_t PortWritesMade;

// Called once port access is open and once it is closed again: what the
// system must hold while playing (on Windows, the 1 ms timer resolution).
// The end is safe without a beginning.
void BeginSystemPlayback();
void EndSystemPlayback();

// Gives up for good whatever privilege the program runs with beyond its
// caller's (a setuid or file-capability install). Called once the
// privileged port kinds are open and before anything the caller named is
// opened. On failure says why on stderr in one line and returns false; a
// program without extra privilege has nothing to give up.
bool DropExtraPrivilege();

// An output written all or nothing. A path that names a regular file, or
// nothing yet, is written to a temporary file in the same folder, moved over
// the target only by a complete close; anything else (a device, a FIFO, a
// terminal) is written in place. At most MaxOutputFiles are open at once.
struct OutputFile;
constexpr int MaxOutputFiles = 4;

// Opens path for writing; what names it in messages ("trace file"). On
// failure says why on stderr in one line and returns null; an output that
// is the script itself, or another output of the run, is refused that way
// with RefuseSetting.
OutputFile* OpenOutputFile(const char* path, const char* what);
FILE* OutputStream(OutputFile* output);
// Flushes and closes. With keep, the data is synced and moved over the
// target; without it, or when anything failed, the target is left as it
// was and the temporary file removed. Returns 0 or the first failure's
// errno, so that a full disk is reported, not lost.
int CloseOutputFile(OutputFile* output, bool keep);
// Removes every temporary output at once: for a process that is about to
// be ended by a signal. Async-signal-safe.
void DiscardOutputsNow();

// For a kind's check: refuses, saying why in one line, a path longer than
// this system can open.
bool CheckOutputPath(const char* path, const char* what);

// The script the run plays (null: none), so that no output replaces it.
extern const char* ScriptPath;

// Marks the failure being reported as a setting that cannot be used (exit
// status 2) rather than a port that would not open.
void RefuseSetting();

// Stop requests. The handler only notes the request; the forced-stop hook
// (set by the terminal view while it draws) runs when a second request
// comes during the shutdown, just before the process ends. It must be
// async-signal-safe.
void SetForcedStopHook(void (*hook)());
// Waits up to milliseconds, returning early when a stop is requested.
void SleepUnlessStopped(uint32_t milliseconds);

// The trace kind and the discarding kind, portable.
extern const PortKind TracePort;
extern const PortKind NonePort;

}  // namespace glowreel
