// The virtual clock: the time a run would take on a legacy port, counted
// instead of waited for, so that a recording is made as fast as the machine
// can and its timing does not depend on the machine's load. A tick is a
// microsecond: a register write takes one, a sleep its milliseconds, a turn
// of a busy-wait one.
#include "port/port_kind.h"

namespace glowreel {

namespace {

constexpr int64_t TicksPerSecond = 1000000;
constexpr int64_t TicksPerMillisecond = TicksPerSecond / 1000;

int64_t Waited;          // ticks of sleeps and busy-wait turns
uint64_t WritesAtStart;  // PortWritesMade when the clock started

bool VirtualFrequency(int64_t* frequency) {
  *frequency = TicksPerSecond;
  return true;
}

bool VirtualCounter(int64_t* count) {
  *count = Waited + static_cast<int64_t>(PortWritesMade - WritesAtStart);
  return true;
}

void VirtualSleep(uint32_t milliseconds) { Waited += TicksPerMillisecond * milliseconds; }

void VirtualSpin() { ++Waited; }

// The run starts at midnight, so that a recording's night falls where the
// script's own time puts it, the same on every run.
bool VirtualTimeOfDay(int64_t* milliseconds) {
  int64_t ticks = 0;
  VirtualCounter(&ticks);
  *milliseconds = ticks / TicksPerMillisecond % MillisecondsPerDay;
  return true;
}

}  // namespace

const ClockSource VirtualClock = {.frequency = VirtualFrequency,
                                  .counter = VirtualCounter,
                                  .sleep = VirtualSleep,
                                  .spin = VirtualSpin,
                                  .timeOfDay = VirtualTimeOfDay};

void StartVirtualClock() {
  Waited = 0;
  WritesAtStart = PortWritesMade;
  UseClockSource(&VirtualClock);
}

}  // namespace glowreel
