// Stops on Windows: Ctrl-C, Ctrl-Break and closing the console window come
// to a handler that Windows runs in a thread of its own. As on POSIX, the
// files a run has not finished go with it, and the process ends with the
// status Windows gives a program ended by Ctrl-C, as the player does.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>

#include <atomic>

#include "glowreel-frames/signals.h"

namespace frames {

namespace {

std::mutex Lock;
// Never freed: the handler's thread may still read it while the process exits.
std::function<void()>* const Cleanup = new std::function<void()>;
std::atomic<bool> Playing{false};
std::atomic<int> Stopped{0};
std::atomic<bool> Progress{false};

BOOL WINAPI OnControl(DWORD event) {
  // The player shares the console and gets the same event: its end comes
  // first, and then the process ends as stopped. A second event does not wait.
  if (Playing && Stopped == 0) {
    Stopped = static_cast<int>(event) + 1;
    return TRUE;
  }
  // Waits for a frame being written or a script being put in place, and
  // never lets go: nothing is written after this.
  Lock.lock();
  if (*Cleanup) (*Cleanup)();
  if (Progress) _write(2, "\r\033[K", 4);
  EndBySignal(static_cast<int>(event) + 1);
}

}  // namespace

void WatchSignals() {
  SetConsoleCtrlHandler(OnControl, TRUE);
  // The progress line rewrites itself with escapes, which a console reads
  // only in virtual-terminal mode (Windows 10 on).
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void RestoreSignals() {}

std::mutex& FilesLock() { return Lock; }

void OnStop(std::function<void()> cleanup) { *Cleanup = std::move(cleanup); }

void PlayerRunning(bool running) { Playing = running; }

int StopWhilePlaying() { return Stopped; }

bool Watching(int sig) { return sig > 0; }

void ProgressShown(bool shown) { Progress = shown; }

}  // namespace frames
