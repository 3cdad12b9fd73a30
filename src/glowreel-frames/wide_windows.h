// Windows calls for UTF-8 paths: paths arrive in UTF-8 (the program's
// manifest asks for the UTF-8 code page) and go to the wide calls, so that
// they work on Windows without that code page too.
#pragma once

#include <string>

namespace frames {

// UTF-8 to the wide calls' UTF-16 and back.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& wide);
// errno for GetLastError(), for messages made with strerror.
int ErrnoForLastError();

// path as an absolute path, for a program started in another folder.
// Throws Failure when the current folder cannot be found.
std::string Absolute(const std::string& path);

// Moves from over to, replacing a file already there, as rename does on
// POSIX (the C runtime's rename fails onto an existing file): false with
// errno set on failure.
bool MoveReplacing(const std::string& from, const std::string& to);

// One argument of a command line, quoted as the C runtime splits it.
std::wstring QuotedArgument(const std::wstring& argument);

// Whether path names a device (NUL, CON, COM1, \\.\...) rather than a
// file: by the names Windows keeps for devices in every folder, without
// opening them, else by the type of what opens.
bool IsDevice(const std::string& path);

// Loads the FFmpeg DLLs, which the program loads at their first call:
// throws Failure naming one that is missing or cannot be loaded.
void CheckLibraries();

}  // namespace frames
