// GLOWREEL_PORT as the seam reads it: the table of kinds it names, the
// kinds a setting chose, and how messages quote a setting.
#pragma once

#include <cstddef>

#include "port/port_kind.h"

namespace glowreel {

constexpr int MaxOpenPorts = 4;
// Messages quote at most this much of a setting, which may be huge.
constexpr int MaxQuoted = 200;
// The longest argument a kind takes: a path as long as this system allows.
constexpr size_t MaxArgumentLength = 4095;

// Text quoted in messages: at most MaxQuoted bytes of it, then "...".
inline int QuotedLength(size_t length) { return static_cast<int>(length > MaxQuoted ? MaxQuoted : length); }
inline const char* QuotedTail(size_t length) { return length > MaxQuoted ? "..." : ""; }

// The table UsePortKinds was told of.
extern const PortKindTable* Kinds;

// One kind of the setting, parsed but not yet opened.
struct PortChoice {
  const PortKind* kind;
  const char* label;  // the setting's text for this kind
  size_t labelLength;
  char argument[MaxArgumentLength + 1];
};

extern PortChoice Choices[MaxOpenPorts];

// Splits the setting into Choices where a '+' starts another kind and checks
// every kind and argument, opening nothing. Returns the number of kinds, or
// -1 after saying why.
int ParseSetting(const char* setting);

}  // namespace glowreel
