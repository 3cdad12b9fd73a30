// What glowreel-frames needs from a POSIX system.
#include "glowreel-frames/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "glowreel-frames/options.h"

namespace frames {

// Looks for glowreel in the folder of this program's own executable, read through /proc/self/exe;
// when that link cannot be read, or no executable file is there, the bare name is returned for
// execlp to look up on the PATH.
std::string PlayerPath() {
  char self[PATH_MAX];
  // readlink writes no terminating null, so one byte is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string beside(self);
    beside = beside.substr(0, beside.rfind('/') + 1) + "glowreel";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "glowreel";
}

int RunPlayer(const std::string& player, const std::string& dir, const std::string& port) {
  // Every stdio buffer is flushed before fork, so that output still pending is not written twice,
  // once by each process.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("GLOWREEL_PORT", port.c_str(), 1);
    FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    // The exit statuses give the reason to the parent: 126 when dir cannot be entered, 127 when
    // exec fails.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execlp(player.c_str(), "glowreel", "ani.txt", static_cast<char*>(nullptr));
    fprintf(stderr, "glowreel-frames: cannot run %s: %s\n", player.c_str(), strerror(errno));
    _exit(127);
  }
  int status = 0;
  // A wait cut short by a signal is retried; any other failure returns -1 with errno kept.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A player killed by a signal reports 128 plus its number, as shells do: SIGINT (2) gives 130.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here)) throw Failure(std::string("cannot find the current directory: ") + strerror(errno));
  return std::string(here) + "/" + path;
}

int OpenForWriting(const std::string& name) {
  return open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
}

int CreateTemporary(std::string& pattern) {
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // The umask can only be read by setting it, so it is set to 0 and put back at once; with a mask
  // of 022 the file gets 0644.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return fd;
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool MoveReplacing(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

}  // namespace frames
