// The Linux build's port kinds: the table GLOWREEL_PORT chooses from, the
// shorthand for a bare device path, and the port used when it is unset.
#include <unistd.h>

#include <cstdio>

#include "emulator/terminal.h"
#include "port/kinds.h"

namespace glowreel {

const PortKind* const PortKinds[] = {&PpdevPort, &DirectPort, &TracePort, &NonePort, &ScreenPort, &GifPort, &PngPort, &WearPort};
const size_t PortKindCount = sizeof PortKinds / sizeof PortKinds[0];
const PortKind* const DevicePathKind = &PpdevPort;

const char* DefaultPortSetting() {
  // A port that is there but cannot be opened is still reported as an error;
  // only a machine without one falls back to the emulated display.
  if (access("/dev/parport0", F_OK) == 0) return "ppdev:/dev/parport0";
  if (!TerminalExists()) {
    fprintf(stderr,
            "glowreel: no parallel port found at /dev/parport0 and no terminal to emulate the display on, so "
            "nothing is shown; choose a port with GLOWREEL_PORT, e.g. ppdev:/dev/parport1, gif:FILE or none\n");
    return "none";
  }
  fprintf(stderr,
          "glowreel: no parallel port found at /dev/parport0, so the display is emulated on the terminal; "
          "choose a port with GLOWREEL_PORT, e.g. ppdev:/dev/parport1, gif:FILE or none\n");
  return "screen";
}

}  // namespace glowreel
