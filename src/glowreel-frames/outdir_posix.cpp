// OUTDIR on POSIX systems: by descriptors of OUTDIR and the staging folder,
// so that a folder renamed or replaced meanwhile is never written into; the
// lock is an flock on the lock file.
#include "glowreel-frames/outdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "glowreel-frames/options.h"
#include "glowreel-frames/signals.h"

namespace frames {

namespace {

// Runs that let go of OUTDIR while this one waits for it, before this one
// gives up.
constexpr int LockTries = 100;

std::string Why() { return strerror(errno); }

// Writes it all or leaves errno set.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes a new file name in folder, or removes what part of it was
// written and throws, naming it shown.
void WriteFile(int folder, const char* name, const void* data, size_t size, const std::string& shown) {
  const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) throw Failure("cannot write " + shown + ": " + Why());
  const bool written = WriteAll(fd, data, size);
  const int cause = errno;
  if (close(fd) != 0 || !written) {
    const std::string why = strerror(written ? errno : cause);
    unlinkat(folder, name, 0);  // no empty or cut frame stays behind
    throw Failure("cannot write " + shown + ": " + why);
  }
}

}  // namespace

bool OutputDir::Found() const {
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw Failure("cannot use OUTDIR " + path_ + ": " + Why());
  }
  if (!S_ISDIR(st.st_mode)) throw Failure("cannot use OUTDIR " + path_ + ": not a directory");
  return true;
}

OutputDir::~OutputDir() {
  std::lock_guard<std::mutex> hold(FilesLock());
  if (staging_ >= 0) close(staging_);
  if (lock_ >= 0) close(lock_);
  if (dir_ >= 0) close(dir_);
}

std::vector<std::string> OutputDir::Names() const {
  DIR* dir = opendir(path_.c_str());
  if (!dir) throw Failure("cannot read OUTDIR " + path_ + ": " + Why());
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

// The lock file is created if missing and locked; the run that held it
// last removed it, or OUTDIR, before letting go, so a lock taken on a file
// no longer there is tried again.
void OutputDir::TakeOutdir() {
  const std::string busy = "OUTDIR " + path_ + " is in use by another run of glowreel-frames";
  std::string giveUp = busy;
  for (int tries = 0;; ++tries) {
    if (tries == LockTries) throw Failure(giveUp);
    if (mkdir(path_.c_str(), 0777) == 0)
      made_ = true;
    else if (errno != EEXIST)
      throw Failure("cannot create OUTDIR " + path_ + ": " + Why());
    dir_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0 && errno == ENOENT) {
      giveUp = "cannot use OUTDIR " + path_ + ": " + Why();  // a link to nowhere, if it stays so
      continue;
    }
    if (dir_ < 0) throw Failure("cannot use OUTDIR " + path_ + ": " + Why());
    lock_ = openat(dir_, LockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (lock_ < 0) {
      const int cause = errno;
      close(dir_);
      dir_ = -1;
      if (cause == ENOENT) continue;  // OUTDIR went
      if (made_) rmdir(path_.c_str());
      throw Failure("cannot write in OUTDIR " + path_ + ": " + strerror(cause));
    }
    if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
      // Another run holds it: nothing of its is touched, OUTDIR included
      // when this run made it.
      const int cause = errno;
      close(lock_);
      close(dir_);
      lock_ = dir_ = -1;
      if (cause == EWOULDBLOCK) throw Failure(busy);
      throw Failure("cannot lock OUTDIR " + path_ + ": " + strerror(cause));
    }
    giveUp = busy;
    struct stat held, named;
    if (fstat(lock_, &held) == 0 && fstatat(dir_, LockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return;
    close(lock_);
    close(dir_);
    lock_ = dir_ = -1;
  }
}

void OutputDir::MakeStaging() {
  if (mkdirat(dir_, StagingName, 0700) != 0 && errno != EEXIST)
    throw Failure("cannot write in OUTDIR " + path_ + ": " + Why());
  staging_ = openat(dir_, StagingName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (staging_ < 0) throw Failure("cannot write in OUTDIR " + path_ + ": " + Why());
  // What a killed run left there is of no use to anyone.
  if (DIR* stale = fdopendir(dup(staging_))) {
    while (const dirent* entry = readdir(stale))
      if (entry->d_name[0] != '.') unlinkat(staging_, entry->d_name, 0);
    closedir(stale);
  }
}

void OutputDir::WriteStaged(const std::string& name, const void* data, size_t size) {
  WriteFile(staging_, name.c_str(), data, size, path_ + "/" + name);
}

bool OutputDir::SetAside(const std::string& name) {
  struct stat st;
  if (fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw Failure("cannot replace " + path_ + "/" + name + ": " + Why());
  }
  if (S_ISDIR(st.st_mode)) throw Failure("cannot write " + path_ + "/" + name + ": " + strerror(EISDIR));
  if (renameat(dir_, name.c_str(), staging_, AsideName(name).c_str()) != 0) {
    if (errno == ENOENT) return false;
    throw Failure("cannot replace " + path_ + "/" + name + ": " + Why());
  }
  return true;
}

void OutputDir::PutBack(const std::string& name) {
  if (staging_ >= 0) renameat(staging_, AsideName(name).c_str(), dir_, name.c_str());
}

void OutputDir::MoveIn(const std::string& name) {
  if (renameat(staging_, name.c_str(), dir_, name.c_str()) != 0)
    throw Failure("cannot write " + path_ + "/" + name + ": " + Why());
}

void OutputDir::RemoveStaged(const std::string& name) {
  if (staging_ >= 0) unlinkat(staging_, name.c_str(), 0);
}

void OutputDir::RemoveFromOutdir(const std::string& name) {
  if (dir_ >= 0) unlinkat(dir_, name.c_str(), 0);
}

void OutputDir::RemoveStaging() {
  if (staging_ >= 0) {
    close(staging_);
    staging_ = -1;
  }
  if (dir_ >= 0) unlinkat(dir_, StagingName, AT_REMOVEDIR);
}

void OutputDir::RemoveOutdir() { rmdir(path_.c_str()); }

void OutputDir::Release() {
  if (lock_ < 0) return;
  unlinkat(dir_, LockName, 0);  // while held: a run waiting for it tries again
  close(lock_);
  lock_ = -1;
}

}  // namespace frames
