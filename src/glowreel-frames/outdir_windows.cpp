// OUTDIR on Windows: the steps outdir.cpp takes, by full paths through the
// wide calls. OUTDIR is resolved to a full path once, so that a bare drive
// (D:) is that drive's current folder throughout, and its names are compared
// blind to case, as the file system compares them. The lock file is opened
// with no sharing and goes when its handle closes, however the run ends.
//
// Anyone who can write in OUTDIR can plant a junction or a link at the
// names this program makes: such a name is refused, never followed; files
// are only ever created new, never opened through what is at their name;
// and the staging folder stays open without delete sharing while in use,
// so that it cannot be swapped for a link. Old files set aside move into the
// staging folder without replacing anything, so that a switch that fails
// part-way (a frame held open by a viewer is enough) is undone.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

bool Move(const std::string& from, const std::string& to, DWORD how = 0) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), how | MOVEFILE_WRITE_THROUGH) != 0;
}

// name in lower case, as the file system compares names.
std::string Folded(const std::string& name) {
  std::wstring wide = Wide(name);
  for (wchar_t& c : wide) c = static_cast<wchar_t>(std::towlower(c));
  return Narrow(wide);
}

struct Entry {
  std::string name;
  DWORD attributes;
};

// The entries of folder, or false when it cannot be read.
bool List(const std::string& folder, std::vector<Entry>& entries) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(Wide(In(folder, "*")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do entries.push_back({Narrow(found.cFileName), found.dwFileAttributes});
  while (FindNextFileW(find, &found));
  FindClose(find);
  return true;
}

// A junction or a link at path.
bool IsLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether handle, opened with FILE_FLAG_OPEN_REPARSE_POINT, is a link
// itself rather than a file or folder.
bool IsLink(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Writes a new file, or removes what part of it was written and throws,
// naming it shown. Only a new file: never through whatever is at the name.
void WriteFile(const std::string& path, const void* data, size_t size, const std::string& shown) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

const std::string& OutputDir::Full() const {
  if (full_.empty()) full_ = Absolute(path_);
  return full_;
}

std::string OutputDir::Planted(const std::string& name) const {
  return "cannot use OUTDIR " + path_ + ": " + path_ + "/" + name +
         " is a link or junction that glowreel-frames did not make; remove it";
}

bool OutputDir::Found() const {
  const DWORD attributes = GetFileAttributesW(Wide(Full()).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    throw Failure("cannot use OUTDIR " + path_ + ": " + Why());
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw Failure("cannot use OUTDIR " + path_ + ": not a directory");
  return true;
}

OutputDir::~OutputDir() {
  EndWriters();
  std::lock_guard<std::mutex> hold(FilesLock());
  if (staging_) CloseHandle(staging_);
  if (lock_) CloseHandle(lock_);
}

std::vector<std::string> OutputDir::Names() const {
  std::vector<Entry> entries;
  if (!List(Full(), entries)) throw Failure("cannot read OUTDIR " + path_ + ": " + Why());
  // ANI.TXT is the script and 000001.BMP a frame, as the file system sees them.
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(Folded(entry.name));
  return names;
}

void OutputDir::TakeOutdir() {
  if (CreateDirectoryW(Wide(Full()).c_str(), nullptr))
    made_ = true;
  else if (GetLastError() != ERROR_ALREADY_EXISTS)
    throw Failure("cannot create OUTDIR " + path_ + ": " + Why());
  auto refuse = [this](const std::string& why) {
    if (made_) RemoveDirectoryW(Wide(Full()).c_str());
    throw Failure(why);
  };
  // A new file with no sharing: a second run's open fails while this one
  // holds it. Deleted on close, so that a run that is killed leaves no lock
  // behind. Whatever is at the name already is never opened for deleting:
  // through a link, its target would go instead.
  const std::string lockPath = In(Full(), LockName);
  const std::wstring lock = Wide(lockPath);
  for (int tries = 0;; ++tries) {
    if (IsLink(lockPath)) refuse(Planted(LockName));
    lock_ = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (lock_ != INVALID_HANDLE_VALUE) return;
    lock_ = nullptr;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      // Held by another run, on its way out, or left where no run holds it.
      const HANDLE there =
          CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (there != INVALID_HANDLE_VALUE) {
        CloseHandle(there);
        refuse("cannot use OUTDIR " + path_ + ": " + path_ + "/" + LockName +
               " is held by no run (left by a crash, or not glowreel-frames' own); remove it");
      }
      error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND && tries < LockTries) continue;  // gone meanwhile
      if (error == ERROR_SHARING_VIOLATION) refuse("OUTDIR " + path_ + " is in use by another run of glowreel-frames");
    }
    // Access is denied to a lock file on its way out, for a moment.
    if (error == ERROR_ACCESS_DENIED && tries < LockTries && GetFileAttributesW(lock.c_str()) != INVALID_FILE_ATTRIBUTES) {
      Sleep(10);
      continue;
    }
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(lock.c_str()) != INVALID_FILE_ATTRIBUTES)
      refuse("OUTDIR " + path_ + " is in use by another run of glowreel-frames");
    SetLastError(error);
    refuse("cannot write in OUTDIR " + path_ + ": " + Why());
  }
}

void OutputDir::MakeStaging() {
  const std::string staging = In(Full(), StagingName);
  if (IsLink(staging)) throw Failure(Planted(StagingName));
  // What a killed run left there is of no use to anyone: the names this
  // program makes go, never a folder or a link, and then the folder, which
  // is made anew.
  std::vector<Entry> stale;
  if (List(staging, stale)) {
    const std::string aside = AsideName("");
    for (const Entry& entry : stale) {
      std::string name = Folded(entry.name);
      if (name.rfind(aside, 0) == 0) name.erase(0, aside.size());
      if (!(entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
          (IsFrameName(name.c_str()) || name == "ani.txt"))
        Remove(In(staging, entry.name));
    }
    RemoveDirectoryW(Wide(staging).c_str());
  }
  if (!CreateDirectoryW(Wide(staging).c_str(), nullptr)) {
    if (GetLastError() == ERROR_ALREADY_EXISTS)
      throw Failure("cannot use OUTDIR " + path_ + ": " + path_ + "/" + StagingName +
                    " holds files that glowreel-frames did not make; remove it");
    throw Failure("cannot write in OUTDIR " + path_ + ": " + Why());
  }
  // Open without delete sharing until the run is done with it: no one can
  // rename it away and put a link in its place meanwhile.
  staging_ = CreateFileW(Wide(staging).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (staging_ == INVALID_HANDLE_VALUE) {
    staging_ = nullptr;
    const std::string why = Why();
    RemoveDirectoryW(Wide(staging).c_str());
    throw Failure("cannot write in OUTDIR " + path_ + ": " + why);
  }
  if (IsLink(staging_) || IsLink(staging)) {
    CloseHandle(staging_);
    staging_ = nullptr;
    throw Failure(Planted(StagingName));
  }
  SetFileAttributesW(Wide(staging).c_str(), FILE_ATTRIBUTE_HIDDEN);
  taken_.insert(oldFrames_.begin(), oldFrames_.end());
}

// Whether name is written straight into OUTDIR: a frame whose name an
// earlier run's frames do not hold. Each file through Windows' file layer
// costs several round trips (and a scan of the folder for a new name on a
// case-blind system), so a frame that needs no move is written once; no
// script names it until the new ani.txt comes. The script, and the frames
// that replace an earlier run's, wait in the staging folder.
bool OutputDir::Direct(const std::string& name) const { return IsFrameName(name.c_str()) && !taken_.count(name); }

std::string OutputDir::Staged(const std::string& name) const {
  return In(Direct(name) ? Full() : In(Full(), StagingName), name);
}

// Frames are written by a few threads from a short queue: a file costs
// Windows (and Wine's server far more) waits that overlap well, while the
// conversion goes on. The queue is bounded, so that a slow disk holds the
// conversion back rather than fill the memory; the first failure is raised
// at the next frame or before the script; a stop or a failure drops what
// waits and lets what is being written end.
struct OutputDir::Writers {
  static constexpr int Threads = 4;
  static constexpr size_t Waiting = 32;
  struct Job {
    std::string path, shown, name;
    std::vector<unsigned char> data;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Job> queue;
  int busy = 0;
  bool ending = false;
  std::string failure;  // the first
  std::vector<std::thread> threads;
};

void OutputDir::Write(Writers& w) {
  std::unique_lock<std::mutex> hold(w.lock);
  for (;;) {
    w.changed.wait(hold, [&] { return w.ending || !w.queue.empty(); });
    if (w.queue.empty()) return;  // ending
    Writers::Job job = std::move(w.queue.front());
    w.queue.pop_front();
    ++w.busy;
    w.changed.notify_all();  // room in the queue
    hold.unlock();
    std::string failure;
    try {
      WriteFile(job.path, job.data.data(), job.data.size(), job.shown);
    } catch (const Failure& e) {
      failure = e.what();
    } catch (const std::bad_alloc&) {
      failure = "out of memory";
    }
    hold.lock();
    --w.busy;
    if (failure.empty()) {
      if (Direct(job.name)) inOutdir_.insert(job.name);
    } else if (w.failure.empty()) {
      w.failure = failure;
      w.queue.clear();  // of no use now
    }
    w.changed.notify_all();
  }
}

// Waits for the writers: all that is queued written, or, cancel set, only
// what is being written. Raises the first failure when raise is set.
void OutputDir::Settle(bool cancel, bool raise) {
  if (!writers_) return;
  Writers& w = *writers_;
  std::unique_lock<std::mutex> hold(w.lock);
  if (cancel) w.queue.clear();
  w.changed.wait(hold, [&] { return w.queue.empty() && w.busy == 0; });
  if (raise && !w.failure.empty()) throw Failure(w.failure);
}

void OutputDir::EndWriters() {
  if (!writers_) return;
  {
    std::lock_guard<std::mutex> hold(writers_->lock);
    writers_->queue.clear();
    writers_->ending = true;
  }
  writers_->changed.notify_all();
  for (std::thread& t : writers_->threads) t.join();
  delete writers_;
  writers_ = nullptr;
}

void OutputDir::WriteStaged(const std::string& name, const void* data, size_t size) {
  if (name == "ani.txt") {
    Settle(false, true);  // every frame is there first
    WriteFile(Staged(name), data, size, path_ + "/" + name);
    return;
  }
  if (!writers_) {
    writers_ = new Writers;
    for (int i = 0; i < Writers::Threads; ++i) writers_->threads.emplace_back([this] { Write(*writers_); });
  }
  Writers& w = *writers_;
  const auto* bytes = static_cast<const unsigned char*>(data);
  Writers::Job job{Staged(name), path_ + "/" + name, name, std::vector<unsigned char>(bytes, bytes + size)};
  std::unique_lock<std::mutex> hold(w.lock);
  w.changed.wait(hold, [&] { return w.queue.size() < Writers::Waiting || !w.failure.empty(); });
  if (!w.failure.empty()) throw Failure(w.failure);
  w.queue.push_back(std::move(job));
  w.changed.notify_all();
}

bool OutputDir::SetAside(const std::string& name) {
  const std::string target = In(Full(), name);
  const DWORD attributes = GetFileAttributesW(Wide(target).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) return false;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw Failure("cannot write " + path_ + "/" + name + ": " + strerror(EISDIR));
  if (!Move(target, In(In(Full(), StagingName), AsideName(name))))
    throw Failure("cannot replace " + path_ + "/" + name + ": " + Why());
  return true;
}

void OutputDir::PutBack(const std::string& name) {
  if (staging_) Move(In(In(Full(), StagingName), AsideName(name)), In(Full(), name), MOVEFILE_REPLACE_EXISTING);
}

void OutputDir::MoveIn(const std::string& name) {
  if (Direct(name)) return;  // written in place
  if (!Move(In(In(Full(), StagingName), name), In(Full(), name)))
    throw Failure("cannot write " + path_ + "/" + name + ": " + Why());
}

void OutputDir::RemoveStaged(const std::string& name) {
  Settle(true, false);  // nothing is written after it is taken away
  if (!staging_) return;
  // In OUTDIR only what this run wrote there: a name it could not create
  // may be someone else's.
  if (Direct(name) && !inOutdir_.erase(name)) return;
  Remove(Staged(name));
}

void OutputDir::RemoveFromOutdir(const std::string& name) { Remove(In(Full(), name)); }

void OutputDir::RemoveStaging() {
  if (!staging_) return;
  CloseHandle(staging_);
  staging_ = nullptr;
  RemoveDirectoryW(Wide(In(Full(), StagingName)).c_str());
}

void OutputDir::RemoveOutdir() { RemoveDirectoryW(Wide(Full()).c_str()); }

void OutputDir::Release() {
  if (!lock_) return;
  CloseHandle(lock_);  // and the file goes with it
  lock_ = nullptr;
}

}  // namespace frames
