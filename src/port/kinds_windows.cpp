// The Windows build's port kinds: the table GLOWREEL_PORT chooses from and
// the port used when it is unset (the port-I/O library at 0x378).
#include "port/kinds.h"

namespace glowreel {

const PortKind* const PortKinds[] = {&WinIoPort, &TracePort, &NonePort, &ScreenPort, &GifPort, &PngPort, &WearPort};
const size_t PortKindCount = sizeof PortKinds / sizeof PortKinds[0];
const PortKind* const DevicePathKind = nullptr;

const char* DefaultPortSetting() { return "winio"; }

}  // namespace glowreel
