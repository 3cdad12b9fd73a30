// The live player on a POSIX system: an anonymous pipe as its /dev/stdin.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "glowreel-frames/live_feed.h"
#include "glowreel-frames/options.h"
#include "glowreel-frames/signals.h"
#include "glowreel-frames/player.h"

namespace frames {

namespace {

const char* const Slots[] = {"0.bmp", "1.bmp"};

// Removes the folder and what it may hold; safe in the stop's thread.
void RemoveFolder(const std::string& folder) {
  for (const char* name : Slots) unlink((folder + "/" + name).c_str());
  rmdir(folder.c_str());
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct PlayerFeed::System {
  std::string folder;
  int pipe = -1;
  pid_t player = -1;
  int slots[2] = {-1, -1};  // each slot's file, open for the run
};

PlayerFeed::PlayerFeed() : system_(new System) {
  const char* tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/glowreel-frames.XXXXXX";
  {
    std::lock_guard<std::mutex> hold(FilesLock());
    if (!mkdtemp(folder.data())) throw Failure("cannot make a folder in " + folder.substr(0, folder.rfind('/')) +
                                               ": " + strerror(errno));
    system_->folder = folder;
    // A stop before the player runs, or a second one, takes the folder along.
    OnStop([folder] { RemoveFolder(folder); });
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    Finish();
    throw Failure(std::string("cannot make a pipe for glowreel: ") + strerror(errno));
  }
  const std::string player = PlayerPath();
  fflush(nullptr);
  // From here a stop is noted for the main thread, which ends the script so
  // that the player prints its summary, and only then ends by the signal.
  PlayerRunning(true);
  system_->player = fork();
  if (system_->player == 0) {
    RestoreSignals();
    dup2(ends[0], STDIN_FILENO);  // not inherited beyond the player
    execlp(player.c_str(), "glowreel", "/dev/stdin", static_cast<char*>(nullptr));
    fprintf(stderr, "glowreel-frames: cannot run %s: %s\n", player.c_str(), strerror(errno));
    _exit(127);
  }
  const int cause = errno;
  close(ends[0]);
  system_->pipe = ends[1];
  if (system_->player < 0) {
    Finish();
    throw Failure(std::string("cannot start glowreel: ") + strerror(cause));
  }
  // A player that has gone makes a write fail rather than end this process.
  sigset_t broken;
  sigemptyset(&broken);
  sigaddset(&broken, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken, nullptr);
}

PlayerFeed::~PlayerFeed() {
  if (!finished_) Finish();
  delete system_;
}

bool PlayerFeed::Begin(long repeat, long delay) {
  const std::string lines = std::to_string(repeat) + "\n" + std::to_string(delay) + "\n";
  return WriteAll(system_->pipe, lines.data(), lines.size());
}

void PlayerFeed::Picture(const FrameFile& file) {
  slot_ = slot_ == 0 ? 1 : 0;
  const std::string name = system_->folder + "/" + Slots[slot_];
  int& fd = system_->slots[slot_];
  std::lock_guard<std::mutex> hold(FilesLock());
  // Written over in place: the player has read the line after the one
  // that last named this slot, so it is done with the picture in it. A new
  // file renamed over the slot each frame would cost a disk write a frame,
  // which ext4 makes at once for a file that replaces another.
  if (fd < 0) fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  size_t done = 0;
  errno = 0;
  while (fd >= 0 && done < file.size()) {
    const ssize_t n = pwrite(fd, file.data() + done, file.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < file.size()) throw Failure("cannot write " + name + ": " + strerror(errno ? errno : EIO));
}

bool PlayerFeed::Line() {
  const std::string line = system_->folder + "/" + Slots[slot_ < 0 ? 0 : slot_] + "\n";
  return WriteAll(system_->pipe, line.data(), line.size());
}

bool PlayerFeed::Taken() {
  int queued = 0;
  return ioctl(system_->pipe, FIONREAD, &queued) == 0 && queued == 0;
}

bool PlayerFeed::Gone() {
  pollfd end = {system_->pipe, POLLOUT, 0};
  return poll(&end, 1, 0) == 1 && (end.revents & POLLERR);
}

void PlayerFeed::EndPlayer() {
  for (int& fd : system_->slots) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (system_->pipe >= 0) close(system_->pipe);
  system_->pipe = -1;
  if (system_->player > 0) {
    int status = 0;
    while (waitpid(system_->player, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    system_->player = -1;
  }
}

void PlayerFeed::DropFolder() {
  if (!system_->folder.empty()) RemoveFolder(system_->folder);
  system_->folder.clear();
}

}  // namespace frames
