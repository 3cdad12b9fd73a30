// Files on Windows: opening frame files safely and the standard streams.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/files.h"
#include "os/stop.h"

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

FILE* OpenScriptFile(const char* name, bool* isPipe) {
  *isPipe = false;
  // A named pipe is the only other thing a script may be; its prefix is
  // looked at first, since fopen would open a device name just as readily.
  if (_strnicmp(name, "\\\\.\\pipe\\", 9) != 0) return OpenRegularFile(name, "rb");
  FILE* file = fopen(name, "rb");
  if (!file) return nullptr;
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) == FILE_TYPE_PIPE) {
    *isPipe = true;
    return file;
  }
  fclose(file);
  errno = 0;
  return nullptr;
}

long ReadPipe(FILE* pipe, void* buffer, size_t size) {
  // A read on a pipe would wait past a stop request: it is looked at in
  // slices until something is there, or the writer has gone.
  const int fd = _fileno(pipe);
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  for (;;) {
    if (StopRequested()) return -2;
    DWORD ready = 0;
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &ready, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
      errno = EIO;
      return -1;
    }
    if (ready > 0) {
      const int n = _read(fd, buffer, static_cast<unsigned>(size < ready ? size : ready));
      return n < 0 ? -1 : n;
    }
    ::Sleep(20);
  }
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
