// OUTDIR on Windows: the steps outdir.cpp takes, by full paths through the
// wide calls. The lock file is opened with no sharing and goes when its
// handle closes, however the run ends; files move with MoveFileExW, which
// replaces what is there.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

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

bool OutputDir::Found() const {
  const DWORD attributes = GetFileAttributesW(Wide(path_).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    throw Failure("cannot use OUTDIR " + path_ + ": " + Why());
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw Failure("cannot use OUTDIR " + path_ + ": not a directory");
  return true;
}

OutputDir::~OutputDir() {
  std::lock_guard<std::mutex> hold(FilesLock());
  if (lock_) CloseHandle(lock_);
}

std::vector<std::string> OutputDir::Names() const {
  std::vector<std::string> names;
  if (!List(path_, names)) throw Failure("cannot read OUTDIR " + path_ + ": " + Why());
  return names;
}

void OutputDir::TakeOutdir() {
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
    if (lock_ != INVALID_HANDLE_VALUE) return;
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
}

void OutputDir::MakeStaging() {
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
}

void OutputDir::WriteStaged(const std::string& name, const void* data, size_t size) {
  WriteFile(In(In(path_, StagingName), name), data, size, path_ + "/" + name);
}

void OutputDir::RemoveOldScript() {
  if (!Remove(In(path_, "ani.txt")) && GetLastError() != ERROR_FILE_NOT_FOUND)
    throw Failure("cannot replace " + path_ + "/ani.txt: " + Why());
}

void OutputDir::MoveIn(const std::string& name) {
  if (!MoveReplacing(In(In(path_, StagingName), name), In(path_, name)))
    throw Failure("cannot write " + path_ + "/" + name + ": " + strerror(errno));
}

void OutputDir::RemoveStaged(const std::string& name) {
  if (staged_) Remove(In(In(path_, StagingName), name));
}

void OutputDir::RemoveFromOutdir(const std::string& name) { Remove(In(path_, name)); }

void OutputDir::RemoveStaging() {
  if (!staged_) return;
  RemoveDirectoryW(Wide(In(path_, StagingName)).c_str());
  staged_ = false;
}

void OutputDir::RemoveOutdir() { RemoveDirectoryW(Wide(path_).c_str()); }

void OutputDir::Release() {
  if (!lock_) return;
  CloseHandle(lock_);  // and the file goes with it
  lock_ = nullptr;
}

}  // namespace frames
