// The kinds that drive or record the wire, each defined beside its code.
#pragma once

#include "port/port_kind.h"

namespace glowreel {

extern const PortKind PpdevPort;   // parport_linux.cpp
extern const PortKind DirectPort;  // parport_linux.cpp
extern const PortKind WinIoPort;   // winio.cpp
extern const PortKind TracePort;   // trace.cpp
extern const PortKind NonePort;    // none.cpp

}  // namespace glowreel
