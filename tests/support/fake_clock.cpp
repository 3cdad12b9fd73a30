/*
 * Installs a repeatable ClockSource for tests: a 1 MHz counter that moves one tick on each read
 * and 1000 ticks per millisecond slept, with the time of day taken from the same ticks.
 */
#include "support/fake_clock.h"

#include <atomic>

#include "os/clock.h"

namespace testing_support {

std::function<void(uint32_t)> OnFakeSleep;

namespace {

std::atomic<int64_t> Ticks;  // a test may move it from another thread

bool MegahertzFrequency(int64_t* frequency) {
  *frequency = 1000000;
  return true;
}

bool TickPerRead(int64_t* count) {
  *count = ++Ticks;
  return true;
}

// The hook sees the request before Ticks moves, so FakeTicks inside it gives the time the sleep
// began.
void SleepOnTicks(uint32_t milliseconds) {
  if (OnFakeSleep) OnFakeSleep(milliseconds);
  Ticks += 1000 * static_cast<int64_t>(milliseconds);
}

// The fake day starts at midnight with tick 0.
bool TicksOfTheDay(int64_t* milliseconds) {
  *milliseconds = Ticks / 1000 % glowreel::MillisecondsPerDay;
  return true;
}

const glowreel::ClockSource Fake = {
    .frequency = MegahertzFrequency, .counter = TickPerRead, .sleep = SleepOnTicks, .timeOfDay = TicksOfTheDay};

}  // namespace

// Resets Ticks and the hook before installing, so each FakeClock starts from tick 0 with no
// leftover hook.
FakeClock::FakeClock() {
  Ticks = 0;
  OnFakeSleep = nullptr;
  glowreel::UseClockSource(&Fake);
}

FakeClock::~FakeClock() {
  glowreel::UseClockSource(nullptr);
  OnFakeSleep = nullptr;
}

int64_t FakeTicks() { return Ticks; }

void FakeClock::Advance(int64_t microseconds) { Ticks += microseconds; }

}  // namespace testing_support
