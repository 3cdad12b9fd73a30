// GLOWREEL_CLOCK and the virtual clock: the time a run would take on a
// legacy port, counted instead of waited for, so that a recording is made as
// fast as the machine can and its timing does not depend on the machine's
// load. A tick is a microsecond: a register write takes one, a sleep its
// milliseconds, a turn of a busy-wait one.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/clock.h"
#include "port/dispatch.h"
#include "port/virtual_clock.h"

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

const ClockSource VirtualClock = {.frequency = VirtualFrequency,
                                  .counter = VirtualCounter,
                                  .sleep = VirtualSleep,
                                  .spin = VirtualSpin,
                                  .timeOfDay = VirtualTimeOfDay};

const ClockSource* ClockBeforeVirtual;  // restored when the ports close

// Starts at 0.
void StartVirtualClock() {
  Waited = 0;
  WritesAtStart = PortWritesMade;
  UseClockSource(&VirtualClock);
}

}  // namespace

// GLOWREEL_CLOCK: unset (or empty) for the system's clock, "virtual" for a
// recording made without waiting. The virtual clock would make a display
// someone watches race through the show, so every kind must be a recording.
bool ChooseClock(const PortChoice* choices, int count) {
  const char* setting = getenv("GLOWREEL_CLOCK");
  if (!setting || !*setting) return true;
  if (strcmp(setting, "virtual") != 0) {
    const size_t length = strlen(setting);
    fprintf(stderr, "glowreel: GLOWREEL_CLOCK=%.*s%s is not a clock; use virtual, or leave it unset\n",
            QuotedLength(length), setting, QuotedTail(length));
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (choices[i].kind->traits & PortRecording) continue;
    fprintf(stderr, "glowreel: GLOWREEL_CLOCK=virtual does not wait, so it is only for recordings (");
    for (size_t k = 0, listed = 0; k < Kinds->count; ++k)
      if (Kinds->kinds[k]->traits & PortRecording) fprintf(stderr, "%s%s", listed++ ? ", " : "", Kinds->kinds[k]->name);
    fprintf(stderr, "), not for %.*s%s\n", QuotedLength(choices[i].labelLength), choices[i].label,
            QuotedTail(choices[i].labelLength));
    return false;
  }
  if (ClockSourceInUse() != &VirtualClock) ClockBeforeVirtual = ClockSourceInUse();
  StartVirtualClock();
  return true;
}

bool VirtualClockRuns() { return ClockSourceInUse() == &VirtualClock; }

void EndVirtualClock() {
  if (ClockSourceInUse() == &VirtualClock) UseClockSource(ClockBeforeVirtual);
}

}  // namespace glowreel
