// The screen kind's terminal on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "emulator/terminal.h"
#include "os/stop.h"

namespace glowreel {

namespace {

int TerminalFile = -1;
bool OwnFile;  // opened here, so closed here
const char* RestoreBytes;
size_t RestoreLength;

// Interrupt, termination and hang-up are stop requests, which end the run
// through the normal close; only a second one, or a quit, ends it at once.
constexpr int GuardedSignals[] = {SIGQUIT};
constexpr int GuardedCount = sizeof GuardedSignals / sizeof GuardedSignals[0];
struct sigaction Previous[GuardedCount];
bool Guarded[GuardedCount];

void WriteAll(int file, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = write(file, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

// Puts the terminal back at once; async-signal-safe.
void RestoreNow() {
  const int saved = errno;
  if (TerminalFile >= 0) WriteAll(TerminalFile, RestoreBytes, RestoreLength);
  errno = saved;
}

void Unguard() {
  SetForcedStopHook(nullptr);
  for (int i = 0; i < GuardedCount; ++i)
    if (Guarded[i]) sigaction(GuardedSignals[i], &Previous[i], nullptr);
  for (bool& guarded : Guarded) guarded = false;
}

void RestoreAndRaise(int signal) {
  RestoreNow();
  Unguard();
  raise(signal);
}

}  // namespace

bool TerminalExists() {
  if (isatty(STDERR_FILENO)) return true;
  const int file = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return false;
  close(file);
  return true;
}

bool OpenTerminal() {
  TerminalFile = -1;
  OwnFile = false;
  if (isatty(STDERR_FILENO)) {
    TerminalFile = STDERR_FILENO;
    return true;
  }
  TerminalFile = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  OwnFile = TerminalFile >= 0;
  return TerminalFile >= 0;
}

void GetTerminalSize(int* columns, int* rows) {
  winsize size{};
  if (TerminalFile < 0 || ioctl(TerminalFile, TIOCGWINSZ, &size) != 0) size = winsize{};
  *columns = size.ws_col;
  *rows = size.ws_row;
  // A terminal that does not know its size may still be told by the shell.
  if (*columns == 0)
    if (const char* text = getenv("COLUMNS")) *columns = atoi(text);
  if (*rows == 0)
    if (const char* text = getenv("LINES")) *rows = atoi(text);
}

bool TerminalHasTrueColour() {
  const char* colour = getenv("COLORTERM");
  return colour && (strcmp(colour, "truecolor") == 0 || strcmp(colour, "24bit") == 0);
}

bool TerminalIsPlain() {
  const char* name = getenv("TERM");
  return !name || !*name || strcmp(name, "dumb") == 0;
}

bool TerminalReturnsOnNewline() {
  termios modes{};
  if (TerminalFile < 0 || tcgetattr(TerminalFile, &modes) != 0) return false;
  return (modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR);
}

void WriteTerminal(const char* bytes, size_t length) {
  if (TerminalFile >= 0) WriteAll(TerminalFile, bytes, length);
}

void GuardTerminal(const char* restore, size_t length) {
  RestoreBytes = restore;
  RestoreLength = length;
  SetForcedStopHook(RestoreNow);
  for (int i = 0; i < GuardedCount; ++i) {
    struct sigaction current {};
    sigaction(GuardedSignals[i], nullptr, &current);
    // A signal the caller chose to ignore stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction guard {};
    guard.sa_handler = RestoreAndRaise;
    sigemptyset(&guard.sa_mask);
    guard.sa_flags = SA_RESETHAND;
    Guarded[i] = sigaction(GuardedSignals[i], &guard, &Previous[i]) == 0;
  }
}

void CloseTerminal() {
  Unguard();
  if (OwnFile) close(TerminalFile);
  TerminalFile = -1;
  OwnFile = false;
}

// Stops, resumes and resizes. The handlers only write the restore bytes and
// set flags; the drawing looks at the flags before each frame.
namespace {

constexpr int WatchedSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr int WatchedCount = sizeof WatchedSignals / sizeof WatchedSignals[0];
struct sigaction WatchPrevious[WatchedCount];
bool Watched[WatchedCount];
const char* StopRestoreBytes;
size_t StopRestoreLength;
volatile sig_atomic_t ResizedFlag;
volatile sig_atomic_t ResumedFlag;

void NoteResize(int) { ResizedFlag = 1; }
void NoteResume(int) { ResumedFlag = 1; }

// Puts the terminal back as the shell expects it, then stops as the default
// action would; when continued, watches for the next stop again.
void StopCleanly(int signal) {
  const int saved = errno;
  if (TerminalFile >= 0) WriteAll(TerminalFile, StopRestoreBytes, StopRestoreLength);
  ResumedFlag = 1;
  struct sigaction fallback {}, ours {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, &ours);
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  sigprocmask(SIG_UNBLOCK, &stop, &before);
  raise(signal);  // stopped here until SIGCONT
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal, &ours, nullptr);
  errno = saved;
}

sigset_t WatchedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : WatchedSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void WatchTerminal(const char* restore, size_t length) {
  StopRestoreBytes = restore;
  StopRestoreLength = length;
  ResizedFlag = 0;
  ResumedFlag = 0;
  void (*const handlers[WatchedCount])(int) = {StopCleanly, NoteResume, NoteResize};
  for (int i = 0; i < WatchedCount; ++i) {
    struct sigaction current {};
    sigaction(WatchedSignals[i], nullptr, &current);
    // A stop the caller chose to ignore (no job control) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction watch {};
    watch.sa_handler = handlers[i];
    watch.sa_mask = WatchedSet();
    watch.sa_flags = SA_RESTART;
    Watched[i] = sigaction(WatchedSignals[i], &watch, &WatchPrevious[i]) == 0;
  }
}

void UnwatchTerminal() {
  for (int i = 0; i < WatchedCount; ++i)
    if (Watched[i]) sigaction(WatchedSignals[i], &WatchPrevious[i], nullptr);
  for (bool& watched : Watched) watched = false;
}

namespace {
// The signal mask from before the frame, put back after it.
sigset_t MaskBeforeFrame;
}  // namespace

unsigned BeginTerminalFrame() {
  const sigset_t set = WatchedSet();
  sigprocmask(SIG_BLOCK, &set, &MaskBeforeFrame);
  unsigned events = 0;
  if (ResizedFlag) events |= TerminalResized;
  if (ResumedFlag) events |= TerminalResumed;
  ResizedFlag = 0;
  ResumedFlag = 0;
  return events;
}

void EndTerminalFrame() { sigprocmask(SIG_SETMASK, &MaskBeforeFrame, nullptr); }

bool TerminalInForeground() {
  if (TerminalFile < 0) return false;
  const pid_t foreground = tcgetpgrp(TerminalFile);
  // Not the controlling terminal (standard error on another one): nobody
  // else draws there on our behalf.
  return foreground < 0 || foreground == getpgrp();
}

}  // namespace glowreel
