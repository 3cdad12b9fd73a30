// Every port kind there is, and each build's choice of them: the table, the
// default and the shorthand live in one file per build (kinds_linux.cpp,
// kinds_windows.cpp), apart from the kinds themselves.
#pragma once

#include <cstddef>

#include "port/port_kind.h"

namespace glowreel {

// The kinds, each defined beside its code.
extern const PortKind PpdevPort;   // wire/parport_linux.cpp
extern const PortKind DirectPort;  // wire/parport_linux.cpp
extern const PortKind WinIoPort;   // wire/winio.cpp
extern const PortKind TracePort;   // wire/trace.cpp
extern const PortKind NonePort;    // wire/none.cpp
extern const PortKind ScreenPort;  // emulator/screen_view.cpp
extern const PortKind GifPort;     // emulator/gif_view.cpp
extern const PortKind PngPort;     // emulator/png_view.cpp
extern const PortKind WearPort;    // emulator/wear_view.cpp

// The port kinds this build offers, in the order help lists them.
extern const PortKind* const PortKinds[];
extern const size_t PortKindCount;

// The port used when GLOWREEL_PORT is unset.
const char* DefaultPortSetting();

// A bare device path stands for this kind (null: no such shorthand).
extern const PortKind* const DevicePathKind;

}  // namespace glowreel
