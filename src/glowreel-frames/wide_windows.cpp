// UTF-8 paths through the wide calls, and Windows errors as errno.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "glowreel-frames/options.h"
#include "glowreel-frames/wide_windows.h"

namespace frames {

// The first call, with no buffer, returns the number of UTF-16 units needed, and the second fills
// a string of exactly that size. The size is passed explicitly, so no terminator is counted. Empty
// text gives an empty string, and so does text the first call fails on.
std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// Two calls, as in Wide: the size in UTF-8 bytes first, then the conversion into a string of that
// size.
std::string Narrow(const std::wstring& wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

// errno for the last Windows error, for messages made with strerror.
int ErrnoForLastError() {
  // Windows file errors are folded onto the nearest errno, so that strerror gives a fitting
  // message; any code not listed becomes EIO.
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_BAD_EXE_FORMAT: return ENOEXEC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
  }
}

std::string Absolute(const std::string& path) {
  const std::wstring wide = Wide(path);
  // Asked with no buffer, the call returns the size needed including the terminator. Filled, it
  // returns the characters written without it, so a result at or above length means the second
  // call did not fit; resize then drops the terminator.
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  const DWORD written = length ? GetFullPathNameW(wide.c_str(), length, full.data(), nullptr) : 0;
  if (written == 0 || written >= length) {
    errno = ErrnoForLastError();
    throw Failure(std::string("cannot find the current directory: ") + strerror(errno));
  }
  full.resize(written);
  return Narrow(full);
}

bool MoveReplacing(const std::string& from, const std::string& to) {
  // The C runtime's rename fails when the target exists.
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // Only failure reaches here, so GetLastError still holds the move's error.
  errno = ErrnoForLastError();
  return false;
}

std::wstring QuotedArgument(const std::wstring& argument) {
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

bool IsDevice(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
  // The name without its folder, extension and trailing spaces: NUL.txt
  // and "com1 " are devices too. Opening some (a serial port) can wait.
  const size_t folder = path.find_last_of("/\\:");
  // The colon is a separator too, so C:nul yields nul.
  std::string name = path.substr(folder == std::string::npos ? 0 : folder + 1);
  // Everything from the first dot goes, so NUL.tar.gz is checked as NUL.
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  static const char* const Kept[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* kept : Kept)
    if (name == kept) return true;
  // Only COM1 to COM9 and LPT1 to LPT9 match here; COM10 or LPT0 fall through to the open below.
  if (name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' && name[3] <= '9')
    return true;
  // No access rights are asked for, so the call only opens the object to query it. Backup
  // semantics let a folder open too; a folder reports a disk type, so it is not a device. A path
  // that does not exist gives false.
  const HANDLE handle = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Every name that matched a reserved device name has returned already, so this open never
  // reaches a serial port by its short name.
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool device = GetFileType(handle) != FILE_TYPE_DISK;
  CloseHandle(handle);
  return device;
}

// GLOWREEL_FFMPEG_DLLS holds the names separated by single spaces; the loop cuts it at each space
// into the list of DLL names.
void CheckLibraries() {
  std::vector<std::string> dlls;
  const std::string names = GLOWREEL_FFMPEG_DLLS;
  for (size_t begin = 0, end; begin < names.size(); begin = end + 1) {
    end = names.find(' ', begin);
    if (end == std::string::npos) end = names.size();
    dlls.push_back(names.substr(begin, end - begin));
  }
  // Each file first, found where the delay-load helper looks (beside the
  // program first), so that the one missing is named rather than one that
  // needs it; then each loaded with what it needs.
  for (const std::string& dll : dlls)
    if (const HMODULE file = LoadLibraryExW(Wide(dll).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE))
      FreeLibrary(file);
    else if (GetLastError() == ERROR_MOD_NOT_FOUND || GetLastError() == ERROR_FILE_NOT_FOUND)
      throw Failure(dll + " is missing: the FFmpeg DLLs must stay beside glowreel-frames.exe");
  // Each DLL is loaded with its dependencies. Its handle is never freed, so it stays loaded for
  // the program's later calls into it.
  for (const std::string& dll : dlls) {
    if (LoadLibraryW(Wide(dll).c_str())) continue;
    const DWORD error = GetLastError();
    wchar_t text[256] = L"";
    // The system's message text often ends with a period and a line break; those are stripped so
    // that it fits after the colon on one line.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 256, nullptr);
    std::string why = Narrow(text);
    while (!why.empty() && strchr("\r\n .", why.back())) why.pop_back();
    throw Failure("cannot load " + dll + ": " + why);
  }
}

}  // namespace frames
