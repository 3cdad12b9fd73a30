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
#include <vector>

#include "glowreel-frames/options.h"
#include "glowreel-frames/signals.h"
#include "glowreel-frames/player.h"
#include "glowreel-frames/wide_windows.h"

namespace frames {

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

namespace {

// One word for cmd: in double quotes where cmd would split or read a
// character of it; no Windows name holds a double quote.
std::string CmdWord(const std::string& s) {
  if (!s.empty() && s.find_first_of(" &|<>^%()=;,") == std::string::npos) return s;
  return "\"" + s + "\"";
}

// The names between the separators of a full path.
std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (size_t end; begin <= path.size(); begin = end + 1) {
    end = path.find_first_of("\\/", begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
  }
  return parts;
}

bool SameName(const std::string& a, const std::string& b) { return _wcsicmp(Wide(a).c_str(), Wide(b).c_str()) == 0; }

// file as named from folder, both full paths: relative when both are on one
// drive (..\glowreel.exe), else as it is.
std::string From(const std::string& folder, const std::string& file) {
  const std::vector<std::string> a = Parts(folder), b = Parts(file);
  if (a.empty() || b.size() < 2 || !SameName(a[0], b[0])) return file;
  size_t same = 1;
  while (same < a.size() && same + 1 < b.size() && SameName(a[same], b[same])) ++same;
  std::string relative = same == a.size() ? ".\\" : "";
  for (size_t i = same; i < a.size(); ++i) relative += "..\\";
  for (size_t i = same; i < b.size(); ++i) relative += b[i] + (i + 1 < b.size() ? "\\" : "");
  return relative;
}

}  // namespace

std::string PlayCommand(const std::string& outdir) {
  // A folder on a drive of its own (D:, D:clip) goes by its full path:
  // cmd keeps a current folder per drive, and cd /d changes the drive too.
  const bool drive = outdir.size() >= 2 && outdir[1] == ':' && (outdir.size() == 2 || (outdir[2] != '\\' && outdir[2] != '/'));
  const std::string full = Absolute(outdir);
  std::string dir = drive ? full : outdir;
  for (char& c : dir)
    if (c == '/') c = '\\';
  // The player beside this program, as in the zip (..\glowreel.exe), else
  // the one on the PATH.
  const std::string player = PlayerPath();
  const std::string run = player.find_first_of("\\/") == std::string::npos ? "glowreel" : From(full, player);
  return "cd /d " + CmdWord(dir) + " && " + CmdWord(run) + " ani.txt";
}

GifTarget CheckGif(const std::string& gif) {
  GifTarget t;
  t.wanted = true;
  const size_t slash = gif.find_last_of("/\\");
  t.name = slash == std::string::npos ? gif : gif.substr(slash + 1);
  if (t.name.empty() || t.name == "." || t.name == "..") throw Failure("--gif " + gif + ": not a file name");
  // The player records in OUTDIR's folder: it is given the full path.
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
  // The player reads a '+' in its setting as the start of another kind
  // (rec+none, my+gif): such a name is recorded under a hidden name in the
  // same folder and then moved to its own, as on POSIX.
  t.recorded = t.name.find('+') == std::string::npos
                   ? t.name
                   : ".glowreel-frames-" + std::to_string(GetCurrentProcessId()) + ".gif";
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
  std::wstring command = QuotedArgument(Wide(player)) + L" ani.txt";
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
  const std::string recorded = gif.path.substr(0, gif.path.find_last_of("/\\") + 1) + gif.recorded;
  int stop = 0;
  try {
    stop = Play(dir, "gif:" + recorded, true, "--gif " + shown);
  } catch (...) {
    if (gif.recorded != gif.name) DeleteFileW(Wide(recorded).c_str());
    throw;
  }
  // A player that was stopped completed its recording all the same.
  if (gif.recorded != gif.name && !MoveReplacing(recorded, gif.path) && errno != ENOENT) {
    const std::string why = strerror(errno);
    DeleteFileW(Wide(recorded).c_str());
    throw Failure("cannot write " + shown + ": " + why);
  }
  return stop;
}

int Preview(const std::string& dir) { return Play(dir, "screen", false, "--preview"); }

}  // namespace frames
