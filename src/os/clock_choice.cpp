// Which clock runs: the system's, or one a test or a recording chose, and
// the counter held still while a run's outputs close.
#include "os/clock.h"

namespace glowreel {

namespace {

const ClockSource* Clock = &SystemClock;
bool Held;
int64_t HeldAt;

}  // namespace

void UseClockSource(const ClockSource* source) { Clock = source ? source : &SystemClock; }

const ClockSource* ClockSourceInUse() { return Clock; }

bool ReadClockFrequency(int64_t* frequency) { return Clock->frequency(frequency); }

bool ReadClockCounter(int64_t* count) {
  if (!Held) return Clock->counter(count);
  *count = HeldAt;
  return true;
}

bool ReadClockTimeOfDay(int64_t* milliseconds) { return Clock->timeOfDay && Clock->timeOfDay(milliseconds); }

void SleepOnClock(uint32_t milliseconds) { Clock->sleep(milliseconds); }

void SpinClock() {
  if (Clock->spin) Clock->spin();
}

bool HoldClock() {
  Held = false;
  Held = Clock->counter(&HeldAt);
  return Held;
}

void ReleaseClock() { Held = false; }

}  // namespace glowreel
