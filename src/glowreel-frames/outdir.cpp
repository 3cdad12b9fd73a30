#include "glowreel-frames/outdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "glowreel-frames/options.h"
#include "glowreel-frames/system.h"

namespace frames {

namespace {

bool IsFrameName(const char* name) {
  for (int i = 0; i < 6; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return strcmp(name + 6, ".bmp") == 0;
}

std::string Why() { return strerror(errno); }

void WriteAll(int fd, const void* data, size_t size, const std::string& name) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = Why();
      close(fd);
      throw Failure("cannot write " + name + ": " + why);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string OutputDir::FrameName(int n) {
  char name[16];
  snprintf(name, sizeof name, "%06d.bmp", n);
  return name;
}

OutputDir::OutputDir(const std::string& path, bool force) : path_(path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;  // made by Prepare
    throw Failure("cannot use OUTDIR " + path + ": " + Why());
  }
  if (!S_ISDIR(st.st_mode)) throw Failure("cannot use OUTDIR " + path + ": not a directory");
  DIR* dir = opendir(path.c_str());
  if (!dir) throw Failure("cannot read OUTDIR " + path + ": " + Why());
  bool script = false;
  while (const dirent* entry = readdir(dir)) {
    if (IsFrameName(entry->d_name)) oldFrames_.emplace_back(entry->d_name);
    if (strcmp(entry->d_name, "ani.txt") == 0) script = true;
  }
  closedir(dir);
  if ((script || !oldFrames_.empty()) && !force)
    throw Failure("OUTDIR " + path + " already holds frames; --force replaces them");
}

void OutputDir::Prepare() {
  if (MakeFolder(path_))
    made_ = true;
  else if (errno != EEXIST)
    throw Failure("cannot create OUTDIR " + path_ + ": " + Why());
  // Without the old script, a run that fails part-way leaves nothing that
  // would play a mix of old and new frames.
  const std::string script = path_ + "/ani.txt";
  if (unlink(script.c_str()) != 0 && errno != ENOENT) throw Failure("cannot replace " + script + ": " + Why());
}

void OutputDir::WriteFrame(int n, const FrameFile& file) {
  const std::string name = path_ + "/" + FrameName(n);
  const int fd = OpenForWriting(name);
  if (fd < 0) throw Failure("cannot write " + name + ": " + Why());
  WriteAll(fd, file.data(), file.size(), name);
  written_ = std::max(written_, n + 1);
  if (close(fd) != 0) throw Failure("cannot write " + name + ": " + Why());
}

void OutputDir::Abandon() {
  for (int n = 0; n < written_; ++n) {
    const std::string name = FrameName(n);
    if (std::find(oldFrames_.begin(), oldFrames_.end(), name) == oldFrames_.end())
      unlink((path_ + "/" + name).c_str());
  }
  if (made_) rmdir(path_.c_str());
}

void OutputDir::WriteScript(long repeat, long delay, const std::vector<int>& lines, int count) {
  std::string text = std::to_string(repeat) + "\n" + std::to_string(delay) + "\n";
  for (int n : lines) text += FrameName(n) + "\n";
  std::string temporary = path_ + "/.ani.txt.XXXXXX";
  const int fd = CreateTemporary(temporary);
  if (fd < 0) throw Failure("cannot write " + path_ + "/ani.txt: " + Why());
  try {
    WriteAll(fd, text.data(), text.size(), path_ + "/ani.txt");
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
  const std::string script = path_ + "/ani.txt";
  if (close(fd) != 0 || !MoveReplacing(temporary, script)) {
    const std::string why = Why();
    unlink(temporary.c_str());
    throw Failure("cannot write " + script + ": " + why);
  }
  for (const std::string& old : oldFrames_)
    if (std::stoi(old) >= count) unlink((path_ + "/" + old).c_str());
}

}  // namespace frames
