// The port interface. Every way of reaching the display (a real parallel port,
// a trace of the wire, an emulated module) is a PortKind, listed in the table
// the seam is given and chosen by GLOWREEL_PORT; the layers above only ever
// call SetPortVal. The kinds fill this in and include nothing else of the
// seam's: the seam calls them, never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/registers.h"

namespace glowreel {

enum class PortArgument { None, Optional, Required };

// How a kind's open went: a refusal is a setting no run may use (an output
// that is the script), not a port that would not open.
enum class PortOpened { Yes, Failed, Refused };

struct PortKind {
  // As written in GLOWREEL_PORT before the ':' (e.g. "trace").
  const char* name;
  // Whether a ':' and an argument follow the name, and how it reads in help.
  PortArgument argument;
  const char* form;
  // Opens the kind; argument is the text after ':' (empty when none).
  // On failure, says why on stderr in one line.
  PortOpened (*open)(const char* argument);
  // Register writes. Return 0, or the errno-style cause of the failure; the
  // layer counts failures and reports them once at close.
  int (*writeData)(uint8_t value);
  int (*writeControl)(uint8_t value);
  // Told of every Sleep before it happens; may be null.
  void (*sleep)(uint32_t milliseconds) = nullptr;
  // Closes the kind. Returns 0 or the cause of the failure (flush, close).
  int (*close)();
  // Checks the argument before anything is opened, touching nothing; on
  // failure says why on stderr in one line and returns false. May be null.
  bool (*check)(const char* argument) = nullptr;
  // PortTrait bits.
  unsigned traits = 0;
  // Closes the kind when the run is abandoned before playing (a later kind
  // would not open): an output is discarded and its target left as it was.
  // Null: close is used.
  void (*abandon)() = nullptr;
};

// What a kind needs or is, for the order of opening and for the clock.
enum PortTrait : unsigned {
  // Needs the privilege the program may have been installed with (raw
  // port access); opened before that privilege is given up for good.
  PortPrivileged = 1u << 0,
  // Keeps a record of the run (a file, or nothing at all) rather than
  // driving a display someone watches.
  PortRecording = 1u << 1,
  // Shows the emulated module to someone as the run goes: an upload reaches
  // the picture at once, where the wire takes a microsecond per register
  // write.
  PortLiveEmulation = 1u << 2,
};

// The kinds a build offers: GLOWREEL_PORT chooses among them, in the order
// help lists them.
struct PortKindTable {
  const PortKind* const* kinds;
  size_t count;
  // A bare device path stands for this kind (null: no such shorthand).
  const PortKind* devicePathKind;
  // The port used when GLOWREEL_PORT is unset.
  const char* (*defaultSetting)();
};

}  // namespace glowreel
