#include "glowreel-frames/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace frames {

namespace {

sigset_t Watched, Original;
struct sigaction OriginalFileSize;
std::mutex Lock;
// Never freed: the watching thread may still read it while the process exits.
std::function<void()>* const Cleanup = new std::function<void()>;
std::atomic<bool> Playing{false};
std::atomic<int> Stopped{0};
std::atomic<bool> Progress{false};
// The player, while it runs, and the stop request that came meanwhile: kept
// under PlayerLock, so that a stop is passed on once and never to a process
// already reaped.
std::mutex PlayerLock;
pid_t PlayerId = 0;
bool PlayerAlone = false;  // in a process group of its own
pid_t StopSender = 0;
bool PassedOn = false;

// The process that sent a signal; -1 when the kernel did (a terminal's key,
// a hang-up), which reaches the whole foreground process group.
pid_t SenderOf(const siginfo_t& info) {
  const bool sent = info.si_code == SI_USER || info.si_code == SI_QUEUE || info.si_code == SI_TKILL;
  return sent ? info.si_pid : -1;
}

// Passes the stop on to the player, once, unless it has it already: a
// player in this process group had the kernel's signals itself. The player
// knows only its stop signals; any other ending signal is a stop to it.
void PassOn(int sig, pid_t sender) {
  if (PlayerId <= 0 || PassedOn || (!PlayerAlone && sender == -1)) return;
  PassedOn = true;
  kill(PlayerId, sig == SIGINT || sig == SIGTERM || sig == SIGHUP ? sig : SIGTERM);
}

// Whether a signal only asks the player to stop, for it to end first: the
// first request while it runs, or that one again from the same process
// (timeout(1) sends it to the program and then to its group).
bool WaitsForPlayer(int sig, pid_t sender) {
  std::lock_guard<std::mutex> hold(PlayerLock);
  if (!Playing) return false;
  if (Stopped == 0) {
    Stopped = sig;
    StopSender = sender;
    PassOn(sig, sender);
    return true;
  }
  if (sig == Stopped && sender != -1 && sender == StopSender) return true;
  // Asked again: no more waiting, for either.
  PassedOn = false;
  PassOn(sig, sender);
  return false;
}

void Watch() {
  for (;;) {
    siginfo_t info;
    const int sig = sigwaitinfo(&Watched, &info);
    if (sig <= 0) continue;
    if (WaitsForPlayer(sig, SenderOf(info))) continue;
    // Waits for a frame being written or a script being put in place, and
    // never lets go: nothing is written after this.
    Lock.lock();
    if (*Cleanup) (*Cleanup)();
    if (Progress) {
      const ssize_t cleared = write(STDERR_FILENO, "\r\033[K", 4);
      (void)cleared;
    }
    EndBySignal(sig);
  }
}

}  // namespace

void WatchSignals() {
  // Those whose default is to end the process; SIGPIPE is left to end it as
  // ever, when standard output is a closed pipe after the files are done.
  static const int Ending[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                               SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT};
  sigemptyset(&Watched);
  auto watch = [](int sig) {
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&Watched, sig);
  };
  for (int sig : Ending) watch(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) watch(sig);
  pthread_sigmask(SIG_BLOCK, &Watched, &Original);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &OriginalFileSize);
  std::thread(Watch).detach();
}

void RestoreSignals() {
  sigaction(SIGXFSZ, &OriginalFileSize, nullptr);
  sigprocmask(SIG_SETMASK, &Original, nullptr);
}

std::mutex& FilesLock() { return Lock; }

void OnStop(std::function<void()> cleanup) { *Cleanup = std::move(cleanup); }

void PlayerRunning(bool running) {
  std::lock_guard<std::mutex> hold(PlayerLock);
  Playing = running;
  if (!running) PlayerId = 0;
}

void PassStopsTo(int pid, bool alone) {
  std::lock_guard<std::mutex> hold(PlayerLock);
  PlayerId = pid;
  PlayerAlone = alone;
  PassedOn = false;
  // A stop that came while it was being started.
  if (Stopped != 0) PassOn(Stopped, StopSender);
}

int StopWhilePlaying() { return Stopped; }

bool Watching(int sig) { return sigismember(&Watched, sig) == 1; }

void ProgressShown(bool shown) { Progress = shown; }

}  // namespace frames
