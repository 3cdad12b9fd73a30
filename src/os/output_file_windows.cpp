// Output files on Windows, written all or nothing: a temporary file in the
// target's folder, flushed to disk and moved over the target at a complete
// close, so that a run that fails or is cut short leaves the old file as it
// was. Devices (NUL, CON, COM1) are written in place.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/files.h"
#include "os/output_file.h"
#include "os/output_file_parts.h"

namespace glowreel {

struct OutputFile {
  bool used;
  bool inPlace;
  FILE* stream;
  char target[MAX_PATH];
  char temporary[MAX_PATH + 32];
  volatile LONG pending;  // the temporary file exists
  char full[MAX_PATH];    // the target's full path, for telling outputs apart
};

namespace {

OutputFile Outputs[MaxOutputFiles];
unsigned TemporaryCount;

// A name that opens something other than a disk file: a device.
bool IsDevice(const char* path) {
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool device = GetFileType(handle) != FILE_TYPE_DISK;
  CloseHandle(handle);
  return device;
}

// Whether a and b open one file: the same volume and file index, however
// each is named (a short 8.3 name, another case, a link).
// The output b is looked at first: most often it is not there yet, and a is
// then never opened. A name in the device namespace (\\.\pipe\..., the
// script live play feeds) is no file an output could be, and opening it
// would take the pipe's one connection from the player.
bool SameFile(const char* a, const char* b) {
  if (strncmp(a, "\\\\.\\", 4) == 0 || strncmp(b, "\\\\.\\", 4) == 0) return false;
  BY_HANDLE_FILE_INFORMATION info[2];
  const char* paths[2] = {b, a};
  for (int i = 0; i < 2; ++i) {
    const HANDLE handle = CreateFileA(paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(handle, &info[i]) != 0;
    CloseHandle(handle);
    if (!known) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

void FullPath(const char* path, char* full) {
  if (!_fullpath(full, path, MAX_PATH)) snprintf(full, MAX_PATH, "%s", path);
}

OutputFile* OpenInPlace(OutputFile& output, const char* what, const char* path) {
  output.stream = fopen(path, "wb");
  if (!output.stream) return CannotCreate(what, path, errno);
  output.inPlace = true;
  output.used = true;
  return &output;
}

// Whether path is the run's script or another output, by full path and
// without regard to case, as Windows names files, or by file identity for a
// file that is there (an 8.3 short name, a link); refused if so.
bool Clashes(OutputFile& output, const char* path, const char* what, bool* refused) {
  FullPath(path, output.full);
  if (const char* kept = KeptScript()) {
    char script[MAX_PATH];
    FullPath(kept, script);
    if (_stricmp(script, output.full) == 0 || SameFile(kept, path)) {
      RefuseScript(what, path, refused);
      return true;
    }
  }
  for (const OutputFile& other : Outputs)
    if (other.used && !other.inPlace && (_stricmp(other.full, output.full) == 0 || SameFile(other.target, path))) {
      RefuseOtherOutput(what, path, refused);
      return true;
    }
  return false;
}

// The temporary file beside the target, which the close moves into place.
OutputFile* CreateTemporary(OutputFile& output, const char* path, const char* what) {
  snprintf(output.target, sizeof output.target, "%s", path);
  const char* cut = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\' || *c == ':') cut = c + 1;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    snprintf(output.temporary, sizeof output.temporary, "%.*s.glowreel-%lu-%u.tmp", static_cast<int>(cut - path),
             path, GetCurrentProcessId(), TemporaryCount++);
    fd = _open(output.temporary, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return CannotCreate(what, path, errno);
  output.pending = 1;
  output.stream = _fdopen(fd, "wb");
  if (!output.stream) {
    const int cause = errno;
    _close(fd);
    DeleteFileA(output.temporary);
    output.pending = 0;
    return CannotCreate(what, path, cause);
  }
  output.used = true;
  return &output;
}

}  // namespace

OutputFile* OpenOutputFile(const char* path, const char* what, bool* refused) {
  OutputFile* place = TakePlace(Outputs, path, what, refused);
  if (!place) return nullptr;
  OutputFile& output = *place;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return CannotCreate(what, path, EISDIR);
  if (IsDevice(path)) return OpenInPlace(output, what, path);
  if (Clashes(output, path, what, refused)) return nullptr;
  // A read-only target stays so: the move alone would replace it.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return CannotCreate(what, path, EACCES);
  return CreateTemporary(output, path, what);
}

FILE* OutputStream(OutputFile* output) { return output->stream; }

int CloseOutputFile(OutputFile* output, bool keep) {
  if (!output || !output->used) return 0;
  FILE* stream = output->stream;
  int failure = fflush(stream) == 0 ? 0 : errno;
  if (ferror(stream) && failure == 0) failure = EIO;
  if (!output->inPlace && keep && failure == 0 && _commit(_fileno(stream)) != 0) failure = errno;
  if (fclose(stream) != 0 && failure == 0) failure = errno;
  if (!output->inPlace) {
    if (keep && failure == 0 &&
        !MoveFileExA(output->temporary, output->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      failure = EACCES;
    if (!keep || failure != 0) DeleteFileA(output->temporary);
    output->pending = 0;
  }
  output->used = false;
  output->stream = nullptr;
  return failure;
}

void DiscardOutputsNow() {
  for (OutputFile& output : Outputs)
    if (output.pending) DeleteFileA(output.temporary);
}

}  // namespace glowreel
