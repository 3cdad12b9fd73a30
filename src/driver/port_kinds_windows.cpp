// The Windows build's port kinds: the table GLOWREEL_PORT chooses from and
// the port used when it is unset (the port-I/O library at 0x378).
#include "driver/port_kinds.h"
#include "emulator/views.h"
#include "wire/kinds.h"

namespace glowreel {

namespace {

const PortKind* const Kinds[] = {&WinIoPort, &TracePort, &NonePort, &ScreenPort, &GifPort, &PngPort, &WearPort};

const char* DefaultSetting() { return "winio"; }

}  // namespace

const PortKindTable PortKindsOfThisBuild = {Kinds, sizeof Kinds / sizeof Kinds[0], nullptr, DefaultSetting};

}  // namespace glowreel
