// The gpio kind's map: which GPIO line carries each of the module's
// connector signals. Internal to src/wire/ (and its tests).
#pragma once

#include <cstddef>

namespace glowreel {

// The signals in the order a map lists them: the data lines D0..D7
// (connector pins 2 to 9), then the control lines in pin order: pin 1
// (strobe), pin 14 (enable, held high), pin 16 (read/write, held low) and
// pin 17 (command/data select). The control register's bits 0 to 3 drive
// pins 1, 14, 16 and 17, so signal 8 + bit is the register's bit.
constexpr int GpioSignalCount = 12;

// The longest line name a chip reports, with its terminating zero.
constexpr size_t GpioNameSize = 32;

// One entry of a map: a line offset, or a line name the chip resolves.
struct GpioLine {
  long offset;              // -1 when named
  char name[GpioNameSize];  // empty when given by offset
};

struct GpioSetting {
  char chip[4096];
  GpioLine lines[GpioSignalCount];
};

// The Raspberry Pi 40-pin header's map, as BCM line offsets of
// /dev/gpiochip0 (the header pin of each is in docs and the man page).
extern const int GpioDefaultOffsets[GpioSignalCount];

// Reads "CHIP[:LINES]" (empty: /dev/gpiochip0 with the default map), LINES
// being twelve comma-separated offsets or names. On a malformed setting
// says why on stderr in one line and returns false.
bool ParseGpioSetting(const char* argument, GpioSetting* setting);

}  // namespace glowreel
