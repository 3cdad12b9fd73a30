// The live player on Windows: a named pipe it opens by name. The pipe has
// no buffer of its own, so that a write completes once the player has read
// it: that is how this side tells that a line was taken.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "glowreel-frames/live_feed.h"
#include "glowreel-frames/options.h"
#include "glowreel-frames/player.h"
#include "glowreel-frames/signals.h"
#include "glowreel-frames/wide_windows.h"

namespace frames {

namespace {

const wchar_t* const Slots[] = {L"0.bmp", L"1.bmp"};
const wchar_t* const Writing = L"new.bmp";  // a slot's next picture, until whole

void RemoveFolder(const std::wstring& folder) {
  for (const wchar_t* name : {Slots[0], Slots[1], Writing}) DeleteFileW((folder + L"\\" + name).c_str());
  RemoveDirectoryW(folder.c_str());
}

// An inheritable copy of one of this process's standard handles, or of NUL.
HANDLE Inheritable(DWORD which) {
  HANDLE own = which ? GetStdHandle(which) : nullptr;
  HANDLE copy = nullptr;
  if (own && own != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return copy;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  copy = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                     OPEN_EXISTING, 0, nullptr);
  return copy == INVALID_HANDLE_VALUE ? nullptr : copy;
}

}  // namespace

struct PlayerFeed::System {
  std::wstring folder;
  std::wstring pipeName;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE player = nullptr;
  OVERLAPPED io = {};
  bool busy = false;    // a connect or a write under way
  std::string written;  // its bytes, which must live until it completes

  // Waits for the operation under way: true once it is done, false when
  // the player has gone or a stop came first.
  bool Wait() {
    while (busy) {
      HANDLE both[] = {io.hEvent, player};
      const DWORD woke = WaitForMultipleObjects(2, both, FALSE, 50);
      if (woke == WAIT_OBJECT_0) {
        DWORD done = 0;
        busy = false;
        return GetOverlappedResult(pipe, &io, &done, FALSE) || GetLastError() == ERROR_PIPE_CONNECTED;
      }
      if (woke == WAIT_OBJECT_0 + 1 || StopWhilePlaying() != 0) return false;
    }
    return true;
  }

  bool Write(const std::string& text) {
    if (!Wait()) return false;
    written = text;
    ResetEvent(io.hEvent);
    if (WriteFile(pipe, written.data(), static_cast<DWORD>(written.size()), nullptr, &io)) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    busy = true;
    return true;
  }
};

PlayerFeed::PlayerFeed() : system_(new System) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) throw Failure("cannot find the temporary folder");
  const std::wstring unique = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  const std::wstring folder = std::wstring(temp) + L"glowreel-frames-" + unique;
  {
    std::lock_guard<std::mutex> hold(FilesLock());
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
      errno = ErrnoForLastError();
      throw Failure("cannot make a folder in " + Narrow(temp) + ": " + strerror(errno));
    }
    system_->folder = folder;
    OnStop([folder] { RemoveFolder(folder); });
  }
  system_->pipeName = L"\\\\.\\pipe\\glowreel-frames-" + unique;
  system_->io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  system_->pipe = CreateNamedPipeW(system_->pipeName.c_str(),
                                   PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr);
  if (system_->pipe == INVALID_HANDLE_VALUE || !system_->io.hEvent) {
    errno = ErrnoForLastError();
    const std::string why = strerror(errno);
    Finish();
    throw Failure("cannot make a pipe for glowreel: " + why);
  }
  // Listening before the player starts, so that it finds the pipe there.
  if (!ConnectNamedPipe(system_->pipe, &system_->io)) {
    if (GetLastError() == ERROR_IO_PENDING) system_->busy = true;
  }
  const std::string player = PlayerPath();
  fflush(nullptr);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = Inheritable(0);
  start.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  start.hStdError = Inheritable(STD_ERROR_HANDLE);
  std::wstring command = QuotedArgument(Wide(player)) + L" " + system_->pipeName;
  PROCESS_INFORMATION process = {};
  PlayerRunning(true);
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
  const int cause = started ? 0 : ErrnoForLastError();
  for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError})
    if (h) CloseHandle(h);
  if (!started) {
    Finish();
    throw Failure("cannot run the player " + player + ": " + strerror(cause));
  }
  CloseHandle(process.hThread);
  system_->player = process.hProcess;
}

PlayerFeed::~PlayerFeed() {
  if (!finished_) Finish();
  delete system_;
}

bool PlayerFeed::Begin(long repeat, long delay) {
  return system_->Write(std::to_string(repeat) + "\n" + std::to_string(delay) + "\n");
}

void PlayerFeed::Picture(const FrameFile& file) {
  slot_ = slot_ == 0 ? 1 : 0;
  const std::wstring writing = system_->folder + L"\\" + Writing;
  const std::wstring name = system_->folder + L"\\" + Slots[slot_];
  std::lock_guard<std::mutex> hold(FilesLock());
  const HANDLE out = CreateFileW(writing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  const bool written = out != INVALID_HANDLE_VALUE &&
                       WriteFile(out, file.data(), static_cast<DWORD>(file.size()), &done, nullptr) &&
                       done == file.size();
  errno = ErrnoForLastError();
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  // Whole before it has the slot's name; the slot's last picture has been
  // shown, and its file closed, by now.
  if (!written || !MoveFileExW(writing.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    if (written) errno = ErrnoForLastError();
    throw Failure("cannot write " + Narrow(name) + ": " + strerror(errno));
  }
}

bool PlayerFeed::Line() {
  return system_->Write(Narrow(system_->folder) + "\\" + Narrow(Slots[slot_ < 0 ? 0 : slot_]) + "\n");
}

bool PlayerFeed::Taken() {
  if (!system_->busy) return true;
  if (!HasOverlappedIoCompleted(&system_->io)) return false;
  return system_->Wait();
}

bool PlayerFeed::Gone() { return !system_->player || WaitForSingleObject(system_->player, 0) == WAIT_OBJECT_0; }

void PlayerFeed::EndPlayer() {
  if (system_->pipe != INVALID_HANDLE_VALUE) {
    // The last line is the player's to read, unless it has gone or a stop
    // came.
    system_->Wait();
    if (system_->busy) {
      CancelIoEx(system_->pipe, &system_->io);
      DWORD done = 0;
      GetOverlappedResult(system_->pipe, &system_->io, &done, TRUE);
      system_->busy = false;
    }
    CloseHandle(system_->pipe);
    system_->pipe = INVALID_HANDLE_VALUE;
  }
  if (system_->io.hEvent) CloseHandle(system_->io.hEvent);
  system_->io.hEvent = nullptr;
  if (system_->player) {
    DWORD status = 0;
    WaitForSingleObject(system_->player, INFINITE);
    GetExitCodeProcess(system_->player, &status);
    CloseHandle(system_->player);
    system_->player = nullptr;
    status_ = static_cast<int>(status);
  }
}

void PlayerFeed::DropFolder() {
  if (!system_->folder.empty()) RemoveFolder(system_->folder);
  system_->folder.clear();
}

}  // namespace frames
