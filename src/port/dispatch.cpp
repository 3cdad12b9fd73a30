// Dispatch: every register write and every sleep goes to each open kind,
// and each kind's failed writes are counted, so that a run which did not
// reach the display never ends as a success.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "os/clock.h"
#include "port/dispatch.h"
#include "port/port.h"
#include "port/wire_time.h"

namespace glowreel {

OpenPort OpenPortList[MaxOpenPorts];
int OpenPortCount;
uint64_t PortWritesMade;

namespace {

void Count(OpenPort& port, int failure) {
  ++port.writes;
  if (failure == 0) return;
  if (port.failures++ == 0) port.firstFailure = failure;
}

}  // namespace

bool ReportFailures(const OpenPort& port, int closeFailure) {
  bool ok = true;
  if (port.failures > 0) {
    fprintf(stderr, "glowreel: %" PRIu64 " of %" PRIu64 " writes to %s failed: %s\n", port.failures, port.writes,
            port.label, strerror(port.firstFailure));
    ok = false;
  }
  if (closeFailure != 0) {
    fprintf(stderr, "glowreel: closing %s failed: %s\n", port.label, strerror(closeFailure));
    ok = false;
  }
  return ok;
}

bool SetPortVal(uint16_t port, uint32_t value, uint8_t size) {
  const bool data = port == DataRegisterPort;
  if (size != 1 || (!data && port != ControlRegisterPort)) return false;
  ++PortWritesMade;
  const uint8_t byte = static_cast<uint8_t>(value);
  if (OpenPortCount == 1) {  // the usual case, kept short: this runs 3168 times a frame
    OpenPort& open = OpenPortList[0];
    const int failure = data ? open.kind->writeData(byte) : open.kind->writeControl(byte);
    Count(open, failure);
    return failure == 0;
  }
  bool ok = true;
  for (int i = 0; i < OpenPortCount; ++i) {
    OpenPort& open = OpenPortList[i];
    const int failure = data ? open.kind->writeData(byte) : open.kind->writeControl(byte);
    Count(open, failure);
    ok = ok && failure == 0;
  }
  return ok;
}

// The kinds are told the script's delay; the clock waits the wire's time
// on top when the run shows the emulated module (port/wire_time.h).
void Sleep(uint32_t milliseconds) {
  for (int i = 0; i < OpenPortCount; ++i)
    if (OpenPortList[i].kind->sleep) OpenPortList[i].kind->sleep(milliseconds);
  const uint32_t wire = WireTimeOwed();
  SleepOnClock(milliseconds > UINT32_MAX - wire ? UINT32_MAX : milliseconds + wire);
}

}  // namespace glowreel
