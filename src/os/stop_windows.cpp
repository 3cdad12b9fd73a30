// Stop requests on Windows: Ctrl+C, Ctrl+Break and the console closing. The
// handler, on a thread of its own, only notes the request and wakes the
// sleep; the player stops between frames, closes everything as after a
// normal end and then ends as Ctrl+C would have ended it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <signal.h>

#include "os/end_by_signal.h"
#include "os/output_file.h"
#include "os/stop.h"

namespace glowreel {

namespace {

volatile LONG Stopping;
HANDLE StopEvent;
void (*volatile ForcedStopHook)();

BOOL WINAPI NoteStop(DWORD type) {
  if (InterlockedExchange(&Stopping, 1) != 0) {
    // Asked again while stopping: end now, the terminal put back and no
    // half-written output left behind.
    if (void (*hook)() = ForcedStopHook) hook();
    DiscardOutputsNow();
    EndBySignal(SIGINT);
  }
  if (StopEvent) SetEvent(StopEvent);
  // When the console closes, the process ends as soon as this returns:
  // wait here for the player to finish, which ends the process itself.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void CatchStopRequests() {
  if (!StopEvent) StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(NoteStop, TRUE);
}

bool StopRequested() { return Stopping != 0; }

void EndIfStopped() {
  if (Stopping != 0) {
    fflush(stdout);
    EndBySignal(SIGINT);
  }
}

void SetForcedStopHook(void (*hook)()) { ForcedStopHook = hook; }

void SleepUnlessStopped(uint32_t milliseconds) {
  if (milliseconds == 0) return;
  if (StopEvent)
    WaitForSingleObject(StopEvent, milliseconds);
  else
    ::Sleep(milliseconds);
}

}  // namespace glowreel
