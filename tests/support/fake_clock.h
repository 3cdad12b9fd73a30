// The tests' clock: a counter at 1 MHz that moves one tick per read (so that
// busy-waits end) and by the milliseconds slept, so that what a run measures
// is exact and does not depend on the machine's load. Its day starts at
// midnight with tick 0.
#pragma once

#include <cstdint>
#include <functional>

namespace testing_support {

// Installed for the object's lifetime, starting at tick 0.
struct FakeClock {
  FakeClock();
  ~FakeClock();
  // Moves the clock on; safe from another thread while the player runs.
  static void Advance(int64_t microseconds);
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
};

// The clock's ticks so far (microseconds).
int64_t FakeTicks();

// Called with the milliseconds at each sleep, before the clock moves; reset
// when a FakeClock is installed.
extern std::function<void(uint32_t)> OnFakeSleep;

}  // namespace testing_support
