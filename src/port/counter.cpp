// The counter, the time of day and the busy-wait turn the layers above use:
// those of the clock os/clock.h chose, which the emulated module reads too.
#include "os/clock.h"
#include "port/port.h"

namespace glowreel {

bool QueryPerformanceFrequency(int64_t* frequency) { return ReadClockFrequency(frequency); }

bool QueryPerformanceCounter(int64_t* count) { return ReadClockCounter(count); }

bool QueryTimeOfDay(int64_t* milliseconds) { return ReadClockTimeOfDay(milliseconds); }

void SpinOnCounter() { SpinClock(); }

}  // namespace glowreel
