// Files on Linux: opening frame files safely and the standard streams.
#include <fcntl.h>
#include <poll.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/files.h"
#include "os/stop.h"

namespace glowreel {

const size_t MaxPathLength = PATH_MAX - 1;

namespace {

// Without /proc no frame can be opened safely; said once, since otherwise
// every frame would be discarded without a word.
bool MissingProcReported;
bool PipeHadData;  // the script's pipe has had a writer that wrote

void ReportMissingProc() {
  if (MissingProcReported) return;
  MissingProcReported = true;
  fprintf(stderr, "glowreel: cannot open frame files: /proc/self/fd is missing (is /proc mounted?)\n");
}

// Opens the file held by an O_PATH descriptor for reading, through that very
// hold, so that nothing is looked up twice; -1 with errno set on failure.
int OpenHeld(int held, int flags) {
  char self[32];
  snprintf(self, sizeof self, "/proc/self/fd/%d", held);
  const int fd = open(self, flags | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) ReportMissingProc();
  return fd;
}

FILE* FileFor(int fd, const char* mode, int cause) {
  FILE* file = fd >= 0 ? fdopen(fd, mode) : nullptr;
  if (!file && fd >= 0) close(fd);
  if (!file) errno = cause;
  return file;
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
  if (fstat(held, &status) == 0 && S_ISREG(status.st_mode)) fd = OpenHeld(held, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  const int cause = errno;
  close(held);
  return FileFor(fd, mode, cause);
}

FILE* OpenScriptFile(const char* name, bool* isPipe) {
  *isPipe = false;
  const int held = open(name, O_PATH | O_CLOEXEC);
  if (held < 0) return nullptr;
  struct stat status;
  int fd = -1;
  if (fstat(held, &status) == 0 && S_ISREG(status.st_mode)) {
    fd = OpenHeld(held, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  } else if (S_ISFIFO(status.st_mode)) {
    // Without waiting for a writer, which ReadPipe does where a stop can
    // cut it short.
    fd = OpenHeld(held, O_RDONLY | O_NONBLOCK);
    *isPipe = fd >= 0;
    PipeHadData = false;
  }
  const int cause = errno;
  close(held);
  return FileFor(fd, "rb", cause);
}

long ReadPipe(FILE* pipe, void* buffer, size_t size) {
  // stdio's fread would wait for the whole buffer; one read takes what is
  // there. The wait is in slices, so that a stop request is seen within one
  // even while nothing comes (a Ctrl-C has restarted the read otherwise).
  pollfd wait = {fileno(pipe), POLLIN, 0};
  for (;;) {
    if (StopRequested()) return -2;
    const int ready = poll(&wait, 1, 50);
    if (ready < 0 && errno != EINTR) return -1;
    // Read after every slice too: a FIFO opened after its last writer left
    // never says it has ended, and one no writer has opened yet reads as
    // ended as well; that one is waited for until something has come.
    const ssize_t n = read(fileno(pipe), buffer, size);
    if (n > 0) PipeHadData = true;
    if (n > 0 || (n == 0 && (ready > 0 || PipeHadData))) return n;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
  }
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
