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

void Watch() {
  for (;;) {
    int sig = 0;
    if (sigwait(&Watched, &sig) != 0) continue;
    if (Playing && Stopped == 0) {
      Stopped = sig;  // the player's end comes first; a second signal does not wait
      continue;
    }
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

void PlayerRunning(bool running) { Playing = running; }

int StopWhilePlaying() { return Stopped; }

bool Watching(int sig) { return sigismember(&Watched, sig) == 1; }

void ProgressShown(bool shown) { Progress = shown; }

}  // namespace frames
