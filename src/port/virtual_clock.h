// GLOWREEL_CLOCK: the system's clock, or the virtual clock of a recording.
#pragma once

#include "port/setting.h"

namespace glowreel {

// Reads GLOWREEL_CLOCK for the kinds chosen and starts the virtual clock
// when it asks for it. Returns false after saying why when the setting is
// not understood or a chosen kind is not a recording.
bool ChooseClock(const PortChoice* choices, int count);

// Puts back the clock the virtual clock replaced, if it runs.
void EndVirtualClock();

// Whether the virtual clock runs.
bool VirtualClockRuns();

}  // namespace glowreel
