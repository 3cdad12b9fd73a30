// The wire's time on the real clock, for a run that shows the emulated
// module with no real port beside it.
#pragma once

#include <cstdint>

namespace glowreel {

// Called as port access opens: the writes before it are not the run's.
void StartWireTime();

// The whole milliseconds of wire time the run owes since the last call, to
// be added to the sleep under way: a microsecond for each register write,
// as a legacy port takes it and the virtual clock counts it, the rest
// carried to the next call. 0 unless a kind shows the emulated module as
// the run goes, every other kind is a recording, and the clock is not the
// virtual one (which counts the writes itself).
uint32_t WireTimeOwed();

}  // namespace glowreel
