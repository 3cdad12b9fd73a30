// Every port kind this build offers, as the table the seam is told of before
// port access opens: the table, the default and the shorthand live in one
// file per build (port_kinds_linux.cpp, port_kinds_windows.cpp), above the
// kinds they name, so that the seam names none of them.
#pragma once

#include "port/port_kind.h"

namespace glowreel {

extern const PortKindTable PortKindsOfThisBuild;

}  // namespace glowreel
