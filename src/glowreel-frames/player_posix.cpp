// Starting the player on POSIX systems, with fork and exec.
#include "glowreel-frames/player.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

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
// renamed: the same rules as the player's own outputs, so through a
// symbolic link to the file it names, with the mode of the file replaced.
GifTarget CheckGif(const std::string& gif) {
  std::string target = gif;
  struct stat st;
  char resolved[PATH_MAX];
  if (lstat(gif.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(gif.c_str(), resolved)) target = resolved;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  GifTarget t;
  t.wanted = true;
  t.name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (t.name.empty() || t.name == "." || t.name == "..") throw Failure("--gif " + gif + ": not a file name");
  t.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.folder < 0 || faccessat(t.folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
    throw Failure("--gif " + gif + ": cannot write in " + folder + ": " + strerror(errno));
  const bool exists = fstatat(t.folder, t.name.c_str(), &st, 0) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw Failure("--gif " + gif + ": is a directory");
  if (t.name.find('+') == std::string::npos) {
    t.recorded = t.name;
    return t;
  }
  // A device or a FIFO would be written in place, which a rename cannot do.
  if (exists && !S_ISREG(st.st_mode))
    throw Failure("--gif " + gif + ": a name with '+' must be a regular file or a new one");
  if (exists) t.mode = static_cast<int>(st.st_mode & 0777);
  t.recorded = ".glowreel-frames-" + std::to_string(getpid()) + ".gif";
  return t;
}

namespace {

// The player's end, once it has ended: its process is left unreaped until
// no stop can be passed on to it any more, so that its number is never
// another process's.
int WaitForPlayer(pid_t pid) {
  siginfo_t info;
  while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) throw Failure(std::string("cannot wait for glowreel: ") + strerror(errno));
  PlayerRunning(false);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw Failure(std::string("cannot wait for glowreel: ") + strerror(errno));
  return status;
}

// Runs the player on script in dir with GLOWREEL_PORT=port, on the virtual
// clock or the system's; keep are descriptors it inherits. Its own summary
// lines are not ours: they go nowhere; what it draws and its errors go to
// stderr. A stop while it runs is passed on to it, once, and waits for it.
// On the virtual clock it runs in a process group of its own, so that a
// stop sent to this group reaches it only that once; the preview stays in
// the terminal's group, for its keys, pauses and sizes. Returns the signal
// that stopped either, or 0.
int Play(const std::string& dir, const std::string& script, const std::string& port, bool virtualClock,
         const std::vector<int>& keep, const std::string& what) {
  const std::string player = PlayerPath();
  fflush(nullptr);
  PlayerRunning(true);
  const pid_t pid = fork();
  if (pid < 0) {
    PlayerRunning(false);
    throw Failure(std::string("cannot start glowreel: ") + strerror(errno));
  }
  if (pid == 0) {
    if (virtualClock) setpgid(0, 0);
    RestoreSignals();
    setenv("GLOWREEL_PORT", port.c_str(), 1);
    if (virtualClock)
      setenv("GLOWREEL_CLOCK", "virtual", 1);
    else
      unsetenv("GLOWREEL_CLOCK");
    for (int fd : keep) fcntl(fd, F_SETFD, 0);
    FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    if (chdir(dir.c_str()) != 0) _exit(126);
    execlp(player.c_str(), "glowreel", script.c_str(), static_cast<char*>(nullptr));
    fprintf(stderr, "glowreel-frames: cannot run %s: %s\n", player.c_str(), strerror(errno));
    _exit(127);
  }
  if (virtualClock) setpgid(pid, pid);  // whichever of the two comes first
  PassStopsTo(pid, virtualClock);
  const int status = WaitForPlayer(pid);
  // The player may end by the terminal's signal before this process has
  // taken its own copy of it.
  if (StopWhilePlaying() != 0) return StopWhilePlaying();
  if (WIFSIGNALED(status) && Watching(WTERMSIG(status))) return WTERMSIG(status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) throw Failure("cannot run the player " + player);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw Failure("glowreel failed on " + dir + "/ani.txt for " + what);
  return 0;
}

// The script in dir for one pass, whatever its repeat count: the GIF loops
// by itself, and a recording of every pass would only grow. An unnamed
// file, so that nothing is added to dir; the player reads it by its
// descriptor's name.
int OnePassScript(const std::string& dir) {
  std::ifstream in(dir + "/ani.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t firstLine = text.find('\n');
  if (!in.is_open() || firstLine == std::string::npos) throw Failure("cannot read " + dir + "/ani.txt");
  text.replace(0, firstLine, "1");
  const int fd = memfd_create("ani.txt", MFD_CLOEXEC);
  if (fd < 0) throw Failure(std::string("cannot record the GIF: ") + strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = strerror(errno);
      close(fd);
      throw Failure("cannot record the GIF: " + why);
    }
    done += static_cast<size_t>(n);
  }
  return fd;
}

}  // namespace

int RecordGif(const std::string& dir, const GifTarget& gif, const std::string& shown) {
  // The player is given another script than OUTDIR's, which it would have
  // kept from its outputs.
  struct stat kept, target;
  if (stat((dir + "/ani.txt").c_str(), &kept) == 0 && fstatat(gif.folder, gif.name.c_str(), &target, 0) == 0 &&
      kept.st_dev == target.st_dev && kept.st_ino == target.st_ino)
    throw Failure("--gif " + shown + " is the script " + dir + "/ani.txt; choose another name");
  const std::string port = "gif:/proc/self/fd/" + std::to_string(gif.folder) + "/" + gif.recorded;
  int stop = 0;
  const int script = OnePassScript(dir);
  try {
    stop = Play(dir, "/proc/self/fd/" + std::to_string(script), port, true, {gif.folder, script},
                "--gif " + shown);
  } catch (...) {
    close(script);
    if (gif.recorded != gif.name) unlinkat(gif.folder, gif.recorded.c_str(), 0);
    throw;
  }
  close(script);
  if (gif.recorded == gif.name) return stop;
  // A player that was stopped completed its recording all the same.
  if (gif.mode >= 0) fchmodat(gif.folder, gif.recorded.c_str(), static_cast<mode_t>(gif.mode), 0);
  if (renameat(gif.folder, gif.recorded.c_str(), gif.folder, gif.name.c_str()) != 0 && errno != ENOENT) {
    const std::string why = strerror(errno);
    unlinkat(gif.folder, gif.recorded.c_str(), 0);
    throw Failure("cannot write " + shown + ": " + why);
  }
  return stop;
}

int Preview(const std::string& dir) { return Play(dir, "ani.txt", "screen", false, {}, "--preview"); }

}  // namespace frames
