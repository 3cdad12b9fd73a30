// The clock: the counter the player measures with and the sleep it waits
// with, as a ClockSource, and the choice of which one runs. The system's is
// the default; tests and the virtual clock of a recording choose their own.
#pragma once

#include <cstdint>

namespace glowreel {

// A counter and a sleep. The system's is SystemClock; tests and the virtual
// clock of a recording supply their own.
struct ClockSource {
  bool (*frequency)(int64_t* frequency);
  bool (*counter)(int64_t* count);
  void (*sleep)(uint32_t milliseconds);
  // One turn of a busy-wait on the counter; may be null. A clock that moves
  // only with the run's own work moves on here, so that a wait ends.
  void (*spin)() = nullptr;
  // The time of day, in milliseconds since midnight (0 .. 86,399,999), for
  // a night's hours: local time on the system's clock. May be null (a clock
  // with no day, where every hour is day).
  bool (*timeOfDay)(int64_t* milliseconds) = nullptr;
};

constexpr int64_t MillisecondsPerDay = 24 * 60 * 60 * 1000;

// The system's counter, and its sleep cut short by a stop request.
extern const ClockSource SystemClock;

// The clock choice, which the port seam and the emulated module both read,
// so that a recording's timestamps are the run's own time. A null source
// restores the system's clock.
void UseClockSource(const ClockSource* source);
const ClockSource* ClockSourceInUse();

// The chosen clock's counter, frequency, sleep and busy-wait turn.
bool ReadClockFrequency(int64_t* frequency);
bool ReadClockCounter(int64_t* count);
// The chosen clock's time of day; false when it has none.
bool ReadClockTimeOfDay(int64_t* milliseconds);
void SleepOnClock(uint32_t milliseconds);
void SpinClock();

// Holds the counter where it stands until ReleaseClock, so that what closes
// at the end of a run (a recording's last frame) ends when the run did.
// Returns false, holding nothing, when the counter cannot be read.
bool HoldClock();
void ReleaseClock();

// Called once port access is open and once it is closed again: what the
// system must hold while playing (on Windows, the 1 ms timer resolution).
// The end is safe without a beginning.
void BeginSystemPlayback();
void EndSystemPlayback();

}  // namespace glowreel
