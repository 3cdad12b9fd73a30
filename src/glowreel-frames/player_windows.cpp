// Starting the player on Windows, with CreateProcessW: the --gif target by
// its full path, the environment block with the port, the command line
// quoted as the C runtime splits it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>

#include "glowreel-frames/options.h"
#include "glowreel-frames/signals.h"
#include "glowreel-frames/player.h"
#include "glowreel-frames/wide_windows.h"

namespace frames {

namespace {

// One argument of a command line, quoted as the C runtime splits it.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

std::string PlayerPath() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return "glowreel.exe";
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  const std::wstring beside = self.substr(0, self.find_last_of(L"\\/") + 1) + L"glowreel.exe";
  const DWORD attributes = GetFileAttributesW(beside.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Narrow(beside);
  return "glowreel.exe";
}

GifTarget CheckGif(const std::string& gif) {
  GifTarget t;
  t.wanted = true;
  const size_t slash = gif.find_last_of("/\\");
  t.name = slash == std::string::npos ? gif : gif.substr(slash + 1);
  if (t.name.empty() || t.name == "." || t.name == "..") throw Failure("--gif " + gif + ": not a file name");
  // The player records in OUTDIR's folder: it is given the full path, as it
  // is, since a '+' in a path is the player's to read.
  t.path = Absolute(gif);
  const std::string folder = t.path.substr(0, t.path.find_last_of("/\\"));
  const DWORD there = GetFileAttributesW(Wide(folder + "\\").c_str());
  if (there == INVALID_FILE_ATTRIBUTES || !(there & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = there == INVALID_FILE_ATTRIBUTES ? ErrnoForLastError() : ENOTDIR;
    throw Failure("--gif " + gif + ": cannot write in " + (slash == std::string::npos ? "." : gif.substr(0, slash)) +
                  ": " + strerror(errno));
  }
  const DWORD target = GetFileAttributesW(Wide(t.path).c_str());
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY))
    throw Failure("--gif " + gif + ": is a directory");
  t.recorded = t.name;
  return t;
}

namespace {

bool SameName(const wchar_t* entry, const wchar_t* name) {
  for (; *name; ++entry, ++name)
    if (std::towupper(*entry) != std::towupper(*name)) return false;
  return *entry == L'=';
}

// This process's environment with GLOWREEL_PORT=port and GLOWREEL_CLOCK
// set or taken away, as a block for CreateProcessW.
std::wstring Environment(const std::string& port, bool virtualClock) {
  std::wstring block;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1)
      if (!SameName(entry, L"GLOWREEL_PORT") && !SameName(entry, L"GLOWREEL_CLOCK"))
        block.append(entry, wcslen(entry) + 1);
    FreeEnvironmentStringsW(own);
  }
  block += L"GLOWREEL_PORT=" + Wide(port) + L'\0';
  if (virtualClock) block += std::wstring(L"GLOWREEL_CLOCK=virtual") + L'\0';
  return block + L'\0';
}

// Runs the player on the script in dir, as Play does on POSIX: its summary
// goes nowhere, what it draws and its errors go to our stderr. Ctrl-C on
// the console reaches it too; it finishes its frame and its outputs, and
// then this process ends as stopped.
int Play(const std::string& dir, const std::string& port, bool virtualClock, const std::string& what) {
  const std::string player = PlayerPath();
  fflush(nullptr);
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  const HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                     OPEN_EXISTING, 0, nullptr);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE errorCopy = nullptr;
  if (error && error != INVALID_HANDLE_VALUE)
    DuplicateHandle(GetCurrentProcess(), error, GetCurrentProcess(), &errorCopy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = nowhere == INVALID_HANDLE_VALUE ? nullptr : nowhere;
  start.hStdError = errorCopy;
  std::wstring environment = Environment(port, virtualClock);
  std::wstring command = Quoted(Wide(player)) + L" ani.txt";
  PROCESS_INFORMATION process = {};
  PlayerRunning(true);
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                      environment.data(), Wide(dir).c_str(), &start, &process);
  const int cause = started ? 0 : ErrnoForLastError();
  if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
  if (errorCopy) CloseHandle(errorCopy);
  if (!started) {
    PlayerRunning(false);
    throw Failure("cannot run the player " + player + ": " + strerror(cause));
  }
  CloseHandle(process.hThread);
  DWORD status = 0;
  const bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                      GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  PlayerRunning(false);
  if (!waited) throw Failure("cannot wait for glowreel: " + std::string(strerror(ErrnoForLastError())));
  if (StopWhilePlaying() != 0) return StopWhilePlaying();
  if (status == 0xC000013A) return CTRL_C_EVENT + 1;  // stopped on a console this process does not share
  if (status != 0) throw Failure("glowreel failed on " + dir + "/ani.txt for " + what);
  return 0;
}

}  // namespace

int RecordGif(const std::string& dir, const GifTarget& gif, const std::string& shown) {
  return Play(dir, "gif:" + gif.path, true, "--gif " + shown);
}

int Preview(const std::string& dir) { return Play(dir, "screen", false, "--preview"); }

}  // namespace frames
