// The port seam as the layers above see it: port access, register writes,
// the counter and the sleep. Nothing above this seam includes an OS header;
// what lies below (the port kinds, the emulated module, the system) is
// reached only through these calls.
#pragma once

#include <cstdint>

#include "port/registers.h"

namespace glowreel {

// How opening port access went.
enum class PortStatus {
  Open,
  // The port could not be opened (exit status 1).
  NotOpened,
  // GLOWREEL_PORT or GLOWREEL_CLOCK was not understood, or names an output
  // no run may write (exit status 2).
  Refused,
};

// Opens port access as chosen by GLOWREEL_PORT. scriptPath (null when none)
// is the script the run will play, which no output may replace. On failure
// it has already said why on stderr (one line).
PortStatus InitializeWinIo(const char* scriptPath);

// Closes port access. Returns false, after saying why on stderr, when a port
// write or the close itself failed during the run.
bool ShutdownWinIo();

// Writes the low 8 bits of value to a register; size is the access width in
// bytes and must be 1. Writes to any port but the two registers are dropped.
bool SetPortVal(uint16_t port, uint32_t value, uint8_t size);

// The high-resolution counter: ticks per second and the current tick count.
// Each returns false when the value cannot be read.
bool QueryPerformanceFrequency(int64_t* frequency);
bool QueryPerformanceCounter(int64_t* count);

// The time of day on the clock in use, in milliseconds since midnight:
// local time on the system's clock; on the virtual clock the run starts
// at midnight. False when the clock has no day.
bool QueryTimeOfDay(int64_t* milliseconds);

// Blocks for at least the given number of milliseconds; a stop request cuts
// it short.
void Sleep(uint32_t milliseconds);

// Called on every turn of a busy-wait on the counter. The system's counter
// moves on its own; the virtual clock of a recording moves by a microsecond.
// The counter, the sleep and the turn are those of the clock os/clock.h
// chose.
void SpinOnCounter();

}  // namespace glowreel
