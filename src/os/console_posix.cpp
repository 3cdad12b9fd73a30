// A terminal is never the program's own: it stays when the program ends.
#include "os/console.h"

namespace glowreel {

bool HasOwnConsole() { return false; }

const char* EnterScriptFolder(const char* script) { return script; }

void WaitForKeyOnConsole() {}

}  // namespace glowreel
