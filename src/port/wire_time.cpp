// The emulated module shows an upload at once, where a real port takes a
// microsecond per register write (3.168 ms a frame): on the real clock, a
// preview would play some 8 % fast, and a script's delays, chosen for the
// wire, would not last as they do on the module. So a run that shows the
// emulated module takes the wire's time at each sleep. A real port in the
// run takes that time itself. Recordings alone (the kinds with
// PortRecording) keep the script's delays as before: no one watches them
// play, and the virtual clock records them as the wire would.
#include "port/wire_time.h"

#include "port/dispatch.h"
#include "port/virtual_clock.h"

namespace glowreel {

namespace {

constexpr uint64_t WritesPerMillisecond = 1000;

uint64_t WritesTimed;  // PortWritesMade up to which the wire's time was taken

bool TakesWireTime() {
  bool live = false;
  for (int i = 0; i < OpenPortCount; ++i) {
    const unsigned traits = OpenPortList[i].kind->traits;
    if (!(traits & (PortLiveEmulation | PortRecording))) return false;  // a real port
    live = live || (traits & PortLiveEmulation) != 0;
  }
  return live && !VirtualClockRuns();
}

}  // namespace

void StartWireTime() { WritesTimed = PortWritesMade; }

uint32_t WireTimeOwed() {
  if (!TakesWireTime()) {
    WritesTimed = PortWritesMade;
    return 0;
  }
  const uint64_t owed = (PortWritesMade - WritesTimed) / WritesPerMillisecond;
  WritesTimed += owed * WritesPerMillisecond;
  return owed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(owed);
}

}  // namespace glowreel
