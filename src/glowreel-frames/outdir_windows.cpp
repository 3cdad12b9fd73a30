// OUTDIR on Windows: the same steps as outdir_posix.cpp, by full paths through the
// wide calls. The lock file is opened with no sharing and goes when its
// handle closes, however the run ends; files move with MoveFileExW, which
// replaces what is there.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "glowreel-frames/options.h"
#include "glowreel-frames/outdir.h"
#include "glowreel-frames/signals.h"
#include "glowreel-frames/wide_windows.h"

namespace frames {

namespace {

// Tries while a lock file let go of by another run is still going away.
constexpr int LockTries = 100;

std::string Why() { return strerror(ErrnoForLastError()); }

std::string In(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

bool Remove(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

// The names in folder, or false when it cannot be read.
bool List(const std::string& folder, std::vector<std::string>& names) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(Wide(In(folder, "*")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do names.push_back(Narrow(found.cFileName));
  while (FindNextFileW(find, &found));
  FindClose(find);
  return true;
}

// Writes a new file, or removes what part of it was written and throws,
// naming it shown.
void WriteFile(const std::string& path, const void* data, size_t size, const std::string& shown) {
  const HANDLE file =
      CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw Failure("cannot write " + shown + ": " + Why());
  DWORD written = 0;
  const bool whole = ::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  const std::string why = whole ? "" : Why();
  if (!CloseHandle(file) || !whole) {
    const std::string cause = whole ? Why() : why;
    Remove(path);  // no empty or cut frame stays behind
    throw Failure("cannot write " + shown + ": " + cause);
  }
}

}  // namespace

OutputDir::OutputDir(const std::string& path, bool force) : path_(path), force_(force) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;  // made by Prepare
    throw Failure("cannot use OUTDIR " + path + ": " + Why());
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw Failure("cannot use OUTDIR " + path + ": not a directory");
  Scan(force);
}

OutputDir::~OutputDir() {
  std::lock_guard<std::mutex> hold(FilesLock());
  if (lock_) CloseHandle(lock_);
}

void OutputDir::Scan(bool force) {
  std::vector<std::string> names;
  if (!List(path_, names)) throw Failure("cannot read OUTDIR " + path_ + ": " + Why());
  bool script = false;
  oldFrames_.clear();
  for (const std::string& name : names) {
    if (IsFrameName(name.c_str())) oldFrames_.push_back(name);
    if (name == "ani.txt") script = true;
  }
  if ((script || !oldFrames_.empty()) && !force)
    throw Failure("OUTDIR " + path_ + " already holds frames; --force replaces them");
}

void OutputDir::Prepare() {
  std::lock_guard<std::mutex> hold(FilesLock());
  if (CreateDirectoryW(Wide(path_).c_str(), nullptr))
    made_ = true;
  else if (GetLastError() != ERROR_ALREADY_EXISTS)
    throw Failure("cannot create OUTDIR " + path_ + ": " + Why());
  // No sharing: a second run's open fails while this one holds it. Deleted
  // on close, so that a run that is killed leaves no lock behind.
  const std::wstring lock = Wide(In(path_, LockName));
  for (int tries = 0;; ++tries) {
    lock_ = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock_ != INVALID_HANDLE_VALUE) break;
    lock_ = nullptr;
    const DWORD error = GetLastError();
    // Access is denied to a lock file on its way out, for a moment.
    if (error == ERROR_ACCESS_DENIED && tries < LockTries &&
        GetFileAttributesW(lock.c_str()) != INVALID_FILE_ATTRIBUTES) {
      Sleep(10);
      continue;
    }
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
      // Another run holds it: nothing of its is touched, OUTDIR included.
      if (error == ERROR_SHARING_VIOLATION || GetFileAttributesW(lock.c_str()) != INVALID_FILE_ATTRIBUTES)
        throw Failure("OUTDIR " + path_ + " is in use by another run of glowreel-frames");
    }
    SetLastError(error);
    const std::string why = Why();
    if (made_) RemoveDirectoryW(Wide(path_).c_str());
    throw Failure("cannot write in OUTDIR " + path_ + ": " + why);
  }
  try {
    // A run that finished here since the first look counts as an earlier one.
    Scan(force_);
    const std::string staging = In(path_, StagingName);
    if (!CreateDirectoryW(Wide(staging).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      throw Failure("cannot write in OUTDIR " + path_ + ": " + Why());
    staged_ = true;
    SetFileAttributesW(Wide(staging).c_str(), FILE_ATTRIBUTE_HIDDEN);
    // What a killed run left there is of no use to anyone.
    std::vector<std::string> stale;
    List(staging, stale);
    for (const std::string& name : stale)
      if (name[0] != '.') Remove(In(staging, name));
  } catch (...) {
    Discard();
    throw;
  }
  OnStop([this] { Discard(); });
}

void OutputDir::WriteFrame(int n, const FrameFile& file) {
  const std::string name = FrameName(n);
  std::lock_guard<std::mutex> hold(FilesLock());
  written_ = std::max(written_, n + 1);
  WriteFile(In(In(path_, StagingName), name), file.data(), file.size(), path_ + "/" + name);
}

void OutputDir::WriteScript(long repeat, long delay, const std::vector<int>& lines, int count) {
  const std::string text = ScriptText(repeat, delay, lines);
  const std::string script = path_ + "/ani.txt";
  const std::string staging = In(path_, StagingName);
  std::lock_guard<std::mutex> hold(FilesLock());
  WriteFile(In(staging, "ani.txt"), text.data(), text.size(), script);
  // The old script goes first, so that nothing plays a mix of old and new
  // frames while they move; a stop waits until the new one is in place.
  if (!Remove(In(path_, "ani.txt")) && GetLastError() != ERROR_FILE_NOT_FOUND)
    throw Failure("cannot replace " + script + ": " + Why());
  for (; moved_ < count; ++moved_) {
    const std::string name = FrameName(moved_);
    if (!MoveReplacing(In(staging, name), In(path_, name)))
      throw Failure("cannot write " + path_ + "/" + name + ": " + strerror(errno));
  }
  if (!MoveReplacing(In(staging, "ani.txt"), In(path_, "ani.txt")))
    throw Failure("cannot write " + script + ": " + strerror(errno));
  OnStop(nullptr);
  for (const std::string& old : oldFrames_)
    if (std::stoi(old) >= count) Remove(In(path_, old));
  RemoveDirectoryW(Wide(staging).c_str());
  staged_ = false;
  Release();
}

void OutputDir::Abandon() {
  std::lock_guard<std::mutex> hold(FilesLock());
  OnStop(nullptr);
  Discard();
}

void OutputDir::Discard() {
  if (staged_) {
    const std::string staging = In(path_, StagingName);
    for (int n = 0; n < written_; ++n) Remove(In(staging, FrameName(n)));
    Remove(In(staging, "ani.txt"));
    RemoveDirectoryW(Wide(staging).c_str());
    staged_ = false;
  }
  for (int n = 0; n < moved_; ++n) {
    const std::string name = FrameName(n);
    if (std::find(oldFrames_.begin(), oldFrames_.end(), name) == oldFrames_.end()) Remove(In(path_, name));
  }
  Release();
  if (made_) RemoveDirectoryW(Wide(path_).c_str());
}

void OutputDir::Release() {
  if (!lock_) return;
  CloseHandle(lock_);  // and the file goes with it
  lock_ = nullptr;
}

}  // namespace frames
