// The Linux build's port kinds: the table GLOWREEL_PORT chooses from, the
// shorthand for a bare device path, and the port used when it is unset.
#include <unistd.h>

#include <cstdio>

#include "driver/port_kinds.h"
#include "emulator/terminal.h"
#include "emulator/views.h"
#include "wire/kinds.h"

namespace glowreel {

namespace {

const PortKind* const Kinds[] = {&PpdevPort, &DirectPort, &TracePort, &NonePort, &ScreenPort, &GifPort, &PngPort,
                                 &WearPort};

const char* DefaultSetting() {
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

}  // namespace

const PortKindTable PortKindsOfThisBuild = {Kinds, sizeof Kinds / sizeof Kinds[0], &PpdevPort, DefaultSetting};

}  // namespace glowreel
