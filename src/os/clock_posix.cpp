// The system's clock on Linux: the monotonic counter and a sleep that a stop
// request cuts short.
#include <time.h>

#include "os/clock.h"
#include "os/stop.h"

namespace glowreel {

namespace {

constexpr int64_t NanosecondsPerSecond = 1000000000;

bool MonotonicFrequency(int64_t* frequency) {
  *frequency = NanosecondsPerSecond;
  return true;
}

bool MonotonicCounter(int64_t* count) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  *count = now.tv_sec * NanosecondsPerSecond + now.tv_nsec;
  return true;
}

// Cut short by a stop request, so that an interrupted run ends at once.
void MonotonicSleep(uint32_t milliseconds) { SleepUnlessStopped(milliseconds); }

// Local time, as the machine's time zone has it (summer time included).
bool LocalTimeOfDay(int64_t* milliseconds) {
  timespec now;
  tm local;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !localtime_r(&now.tv_sec, &local)) return false;
  *milliseconds = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * int64_t{1000} + now.tv_nsec / 1000000;
  return true;
}

}  // namespace

const ClockSource SystemClock = {.frequency = MonotonicFrequency,
                                 .counter = MonotonicCounter,
                                 .sleep = MonotonicSleep,
                                 .timeOfDay = LocalTimeOfDay};

// The monotonic clock and its sleep are already exact to well under 1 ms.
void BeginSystemPlayback() {}
void EndSystemPlayback() {}

}  // namespace glowreel
