// Files on Linux: opening frame files safely and the standard streams.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/files.h"

namespace glowreel {

const size_t MaxPathLength = PATH_MAX - 1;

namespace {

// Without /proc no frame can be opened safely; said once, since otherwise
// every frame would be discarded without a word.
bool MissingProcReported;

void ReportMissingProc() {
  if (MissingProcReported) return;
  MissingProcReported = true;
  fprintf(stderr, "glowreel: cannot open frame files: /proc/self/fd is missing (is /proc mounted?)\n");
}

}  // namespace

FILE* OpenRegularFile(const char* name, const char* mode) {
  // A name can be swapped between a look and an open (a symlink flipped in a
  // loop), so nothing is looked up twice: an O_PATH open takes hold of the
  // file without opening it in earnest (no device or FIFO acts on it), and
  // only a regular file is then opened for reading, through that very hold.
  const int held = open(name, O_PATH | O_CLOEXEC);
  if (held < 0) return nullptr;
  struct stat status;
  int fd = -1;
  if (fstat(held, &status) == 0 && S_ISREG(status.st_mode)) {
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", held);
    fd = open(self, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) ReportMissingProc();
  }
  const int cause = errno;
  close(held);
  FILE* file = fd >= 0 ? fdopen(fd, mode) : nullptr;
  if (!file && fd >= 0) close(fd);
  if (!file) errno = cause;
  return file;
}

const char* CurrentFolder(char* buffer, size_t size) { return getcwd(buffer, size) ? buffer : "?"; }

void PrepareStandardStreams() {
  // A standard stream that was closed would hand its number to the next file
  // opened, and the program's lines would land in a trace. Hold the number
  // with a descriptor that refuses the stream's direction, so that writing to
  // a closed stdout still fails as it would have.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
  // A closed pipe on stdout becomes a write error that is reported, not a
  // silent death.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace glowreel
