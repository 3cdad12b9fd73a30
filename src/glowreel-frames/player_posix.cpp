// Starting the player on POSIX systems, with fork and exec.
#include "glowreel-frames/player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "glowreel-frames/options.h"
#include "glowreel-frames/signals.h"

namespace frames {

namespace {

// Names dir for the shell, quoted only when it has to be.
std::string ShellWord(const std::string& s) {
  bool plain = !s.empty() && s[0] != '-' && s[0] != '~';
  for (char c : s)
    if (!(isalnum(static_cast<unsigned char>(c)) || strchr("_./,:@%+=-", c))) plain = false;
  if (plain) return s;
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string PlayCommand(const std::string& outdir) {
  // A name that starts with '-' would be taken for an option of cd.
  return "cd " + ShellWord(outdir[0] == '-' ? "./" + outdir : outdir) + " && glowreel ani.txt";
}

std::string PlayerPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string beside(self);
    beside = beside.substr(0, beside.rfind('/') + 1) + "glowreel";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "glowreel";
}

// Where --gif records, checked before the conversion. The player is given
// the folder as one of its open descriptors, so that the path it is given
// holds no '+' of the folder's name (GLOWREEL_PORT splits there), and a
// name with a '+' of its own is recorded under a hidden name and then
// renamed.
GifTarget CheckGif(const std::string& gif) {
  const size_t slash = gif.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : gif.substr(0, slash);
  GifTarget t;
  t.wanted = true;
  t.name = slash == std::string::npos ? gif : gif.substr(slash + 1);
  if (t.name.empty() || t.name == "." || t.name == "..") throw Failure("--gif " + gif + ": not a file name");
  t.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.folder < 0 || faccessat(t.folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
    throw Failure("--gif " + gif + ": cannot write in " + folder + ": " + strerror(errno));
  struct stat st;
  if (fstatat(t.folder, t.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
    throw Failure("--gif " + gif + ": is a directory");
  t.recorded = t.name.find('+') == std::string::npos ? t.name
                                                      : ".glowreel-frames-" + std::to_string(getpid()) + ".gif";
  return t;
}

namespace {

// Runs the player on the script in dir with GLOWREEL_PORT=port, on the
// virtual clock or the system's; keep is a descriptor it inherits. Its own
// summary lines are not ours: they go nowhere; what it draws and its errors
// go to stderr. A stop while it runs waits for it: it is stopped too, or
// ends on its own. Returns the signal that stopped either, or 0.
int Play(const std::string& dir, const std::string& port, bool virtualClock, int keep, const std::string& what) {
  const std::string player = PlayerPath();
  fflush(nullptr);
  PlayerRunning(true);
  const pid_t pid = fork();
  if (pid < 0) {
    PlayerRunning(false);
    throw Failure(std::string("cannot start glowreel: ") + strerror(errno));
  }
  if (pid == 0) {
    RestoreSignals();
    setenv("GLOWREEL_PORT", port.c_str(), 1);
    if (virtualClock)
      setenv("GLOWREEL_CLOCK", "virtual", 1);
    else
      unsetenv("GLOWREEL_CLOCK");
    if (keep >= 0) fcntl(keep, F_SETFD, 0);
    FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    if (chdir(dir.c_str()) != 0) _exit(126);
    execlp(player.c_str(), "glowreel", "ani.txt", static_cast<char*>(nullptr));
    fprintf(stderr, "glowreel-frames: cannot run %s: %s\n", player.c_str(), strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw Failure(std::string("cannot wait for glowreel: ") + strerror(errno));
  PlayerRunning(false);
  // The player may end by the terminal's signal before this process has
  // taken its own copy of it.
  if (StopWhilePlaying() != 0) return StopWhilePlaying();
  if (WIFSIGNALED(status) && Watching(WTERMSIG(status))) return WTERMSIG(status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) throw Failure("cannot run the player " + player);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw Failure("glowreel failed on " + dir + "/ani.txt for " + what);
  return 0;
}
}  // namespace

int RecordGif(const std::string& dir, const GifTarget& gif, const std::string& shown) {
  const std::string port = "gif:/proc/self/fd/" + std::to_string(gif.folder) + "/" + gif.recorded;
  int stop = 0;
  try {
    stop = Play(dir, port, true, gif.folder, "--gif " + shown);
  } catch (...) {
    if (gif.recorded != gif.name) unlinkat(gif.folder, gif.recorded.c_str(), 0);
    throw;
  }
  // A player that was stopped completed its recording all the same.
  if (gif.recorded != gif.name && renameat(gif.folder, gif.recorded.c_str(), gif.folder, gif.name.c_str()) != 0 &&
      errno != ENOENT) {
    const std::string why = strerror(errno);
    unlinkat(gif.folder, gif.recorded.c_str(), 0);
    throw Failure("cannot write " + shown + ": " + why);
  }
  return stop;
}

int Preview(const std::string& dir) { return Play(dir, "screen", false, -1, "--preview"); }

}  // namespace frames
