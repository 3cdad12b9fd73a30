// The system's clock on Windows: the performance counter, and sleeping with
// a 1 ms timer while playing.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <mmsystem.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "os/clock.h"
#include "os/stop.h"

namespace glowreel {

namespace {

// The glowreel names hide the system's inside this namespace; :: reaches them.
bool CounterFrequency(int64_t* frequency) {
  LARGE_INTEGER value;
  if (!::QueryPerformanceFrequency(&value)) return false;
  *frequency = value.QuadPart;
  return true;
}

bool CounterValue(int64_t* count) {
  LARGE_INTEGER value;
  if (!::QueryPerformanceCounter(&value)) return false;
  *count = value.QuadPart;
  return true;
}

// Cut short by a stop request, so that an interrupted run ends at once.
void SystemSleep(uint32_t milliseconds) { SleepUnlessStopped(milliseconds); }

bool LocalTimeOfDay(int64_t* milliseconds) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  *milliseconds = ((local.wHour * 60 + local.wMinute) * 60 + local.wSecond) * int64_t{1000} + local.wMilliseconds;
  return true;
}

bool TimerRaised;

}  // namespace

const ClockSource SystemClock = {
    .frequency = CounterFrequency, .counter = CounterValue, .sleep = SystemSleep, .timeOfDay = LocalTimeOfDay};

void BeginSystemPlayback() {
  // The default timer ticks every 15.6 ms, which turns a 40 ms Sleep into
  // 46.8 ms. Ended only if it began, so the two always pair.
  if (!TimerRaised) TimerRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
}

void EndSystemPlayback() {
  if (TimerRaised) timeEndPeriod(1);
  TimerRaised = false;
}

}  // namespace glowreel
