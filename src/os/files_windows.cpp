// Files on Windows: opening frame files safely and the standard streams.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "os/files.h"

namespace glowreel {

// The C runtime's fopen takes paths shorter than MAX_PATH (260 with the NUL).
const size_t MaxPathLength = MAX_PATH - 1;

FILE* OpenRegularFile(const char* name, const char* mode) {
  // fopen also opens devices such as NUL, CON, COM1 or LPT1 (in any
  // directory, with any extension), and opening one can act on the device:
  // look before opening, and only a regular file is a frame.
  struct _stat status;
  if (_stat(name, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return nullptr;
  FILE* file = fopen(name, mode);
  if (!file) return nullptr;
  // Checked again, for a file swapped in between.
  if (_fstat(_fileno(file), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG) return file;
  fclose(file);
  errno = EACCES;
  return nullptr;
}

const char* CurrentFolder(char* buffer, size_t size) {
  const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
  return length > 0 && length < size ? buffer : "?";
}

void PrepareStandardStreams() {
  // Windows raises no signal for a closed pipe: the write just fails, which
  // the player reports. What would stop a run is a "no disk in drive" box
  // for a frame on an empty drive, waiting for a click; fail the open instead.
  SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS);
}

}  // namespace glowreel
