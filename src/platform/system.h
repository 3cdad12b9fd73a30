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

// Flushes and closes an output file; returns the first failure's errno (0
// when none), so that a full disk is reported, not lost.
int CloseOutputFile(FILE* file);

// The trace kind and the discarding kind, portable.
extern const PortKind TracePort;
extern const PortKind NonePort;

}  // namespace glowreel
