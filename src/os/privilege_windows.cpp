// Privilege on Windows: nothing to give up.
#include "os/privilege.h"

namespace glowreel {

// A Windows program runs with its caller's token; the port-I/O library's
// driver holds the privilege, not the program.
bool DropExtraPrivilege() { return true; }

}  // namespace glowreel
