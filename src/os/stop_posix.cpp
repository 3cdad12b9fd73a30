// Stop requests on POSIX systems. The handler only notes the signal; the
// player stops between frames, closes everything as after a normal end and
// then ends by the same signal, so that the shell still sees 130, 143 or 129.
// Every other signal that would end the process takes its temporary output
// files with it, and a write past the file size limit fails as a write.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "os/end_by_signal.h"
#include "os/output_file.h"
#include "os/stop.h"

namespace glowreel {

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The other signals whose default is to end the process and that come from
// outside it; faults (SIGSEGV and the like) are left to their default and
// to the sanitizers.
constexpr int EndingSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,  SIGXCPU,
                                 SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT};

volatile sig_atomic_t StopSignal;  // the first request's signal; 0 while none
volatile sig_atomic_t StopSender;  // the process that sent it; -1 for the kernel (a terminal's key)
void (*volatile ForcedStopHook)();

constexpr int64_t NanosecondsPerSecond = 1000000000;

// A process that sent a signal; -1 when the kernel did (Ctrl-C, a hang-up).
sig_atomic_t SenderOf(const siginfo_t* info) {
  const bool sent = info && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL);
  return sent ? static_cast<sig_atomic_t>(info->si_pid) : -1;
}

void NoteStop(int signal, siginfo_t* info, void*) {
  const sig_atomic_t sender = SenderOf(info);
  if (StopSignal == 0) {
    StopSignal = signal;
    StopSender = sender;
    return;
  }
  // The same signal again from the same process is the same request:
  // timeout(1), for one, sends it to the program and then to its group.
  if (signal == StopSignal && sender != -1 && sender == StopSender) return;
  // Asked again while stopping: no more waiting, but the terminal is put
  // back and no half-written output is left behind.
  if (void (*hook)() = ForcedStopHook) hook();
  DiscardOutputsNow();
  EndBySignal(signal);
}

// Any other ending signal: the terminal is put back and the temporary files
// removed before the signal ends the process as it would have.
void EndNow(int signal) {
  if (void (*hook)() = ForcedStopHook) hook();
  DiscardOutputsNow();
  EndBySignal(signal);
}

}  // namespace

void CatchStopRequests() {
  for (int signal : StopSignals) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // nohup and the like
    struct sigaction note {};
    note.sa_sigaction = NoteStop;
    sigfillset(&note.sa_mask);
    // Interrupted writes restart, so that a request never shows up as a
    // failed write; the sleep is never restarted and returns early.
    note.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(signal, &note, nullptr);
  }
  auto ending = [](int signal) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    // Only where the signal would end the process: one the caller ignores
    // stays ignored, and a handler already there (a host that runs the
    // player inside itself, such as a fuzzer with its own timer) is kept.
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
    struct sigaction end {};
    end.sa_handler = EndNow;
    sigfillset(&end.sa_mask);
    sigaction(signal, &end, nullptr);
  };
  for (int signal : EndingSignals) ending(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) ending(signal);
  // Past the file size limit (ulimit -f) a write fails with EFBIG and is
  // reported like any other failed write, instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
}

bool StopRequested() { return StopSignal != 0; }

void EndIfStopped() {
  if (StopSignal != 0) EndBySignal(StopSignal);
}

void SetForcedStopHook(void (*hook)()) { ForcedStopHook = hook; }

void SleepUnlessStopped(uint32_t milliseconds) {
  if (milliseconds == 0) return;  // even a past deadline costs a timer slack
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t deadline = now.tv_sec * NanosecondsPerSecond + now.tv_nsec + int64_t{milliseconds} * 1000000;
  // The stop signals are held back except inside ppoll, so that one that
  // comes between the look at the flag and the wait still cuts the wait.
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int signal : StopSignals) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  while (StopSignal == 0) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t left = deadline - (now.tv_sec * NanosecondsPerSecond + now.tv_nsec);
    if (left <= 0) break;
    const timespec wait = {static_cast<time_t>(left / NanosecondsPerSecond),
                           static_cast<long>(left % NanosecondsPerSecond)};
    ppoll(nullptr, 0, &wait, &previous);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace glowreel
