#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "os/end_by_signal.h"

namespace glowreel {

namespace {

// The status a process ended by Ctrl+C or Ctrl+Break has.
constexpr UINT ControlCExit = 0xC000013A;

}  // namespace

void EndBySignal(int) { ExitProcess(ControlCExit); }

}  // namespace glowreel
