// The kinds port access has open, each with its count of writes and failures.
#pragma once

#include <cstdint>

#include "port/port_kind.h"
#include "port/setting.h"

namespace glowreel {

struct OpenPort {
  const PortKind* kind;
  char label[MaxQuoted + 4];  // the setting's text for this kind, for messages
  uint64_t writes;
  uint64_t failures;
  int firstFailure;
};

extern OpenPort OpenPortList[MaxOpenPorts];
extern int OpenPortCount;

// Register writes that reached SetPortVal; the virtual clock counts each as
// the microsecond a write takes on a legacy port.
extern uint64_t PortWritesMade;

// Says on stderr what failed on this kind (its writes, closeFailure being
// its close's result). Returns true when nothing did.
bool ReportFailures(const OpenPort& port, int closeFailure);

}  // namespace glowreel
