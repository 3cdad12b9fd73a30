#include <signal.h>
#include <unistd.h>

#include "os/end_by_signal.h"

namespace glowreel {

void EndBySignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // In this thread, which may be one that keeps every signal blocked.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // only if the signal could not end it
}

}  // namespace glowreel
