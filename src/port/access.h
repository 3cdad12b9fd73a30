// Opening port access for tests, benchmarks and the table's owner: the
// table of kinds the seam chooses from, a GLOWREEL_PORT value opened
// directly, or one kind opened on its own.
#pragma once

#include "port/port.h"
#include "port/port_kind.h"

namespace glowreel {

// The kinds GLOWREEL_PORT chooses from; told once, before port access opens.
// Until then there are none, and every setting is refused.
void UsePortKinds(const PortKindTable* table);

// Opens port access from a GLOWREEL_PORT value (null: the default port).
// Several kinds can be joined with '+' (one that another kind follows; any
// other '+' is part of a path); each may appear once.
PortStatus OpenPorts(const char* setting);

// Opens port access onto one given kind, bypassing GLOWREEL_PORT.
PortStatus OpenPortKind(const PortKind* kind, const char* argument);

}  // namespace glowreel
