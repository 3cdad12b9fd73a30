// Output files on POSIX systems, written all or nothing: a temporary file in
// the target's folder, synced and renamed over the target at a complete
// close, so that a run that fails or is cut short leaves the old file as it
// was. Devices, FIFOs and terminals are written in place.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/files.h"
#include "os/output_file.h"
#include "os/output_file_parts.h"

namespace glowreel {

// Which file a path means: its device and inode when it exists, else the
// path with its folder resolved, so that two names for one file match.
struct Identity {
  bool exists;
  dev_t device;
  ino_t inode;
  char canonical[PATH_MAX + 1];
};

struct OutputFile {
  bool used;
  bool inPlace;
  FILE* stream;
  int folder;  // the target's folder, for the temporary file and the rename
  char name[PATH_MAX];  // the target within folder
  char temporary[64];
  volatile sig_atomic_t pending;  // the temporary file exists
  Identity identity;
  // The file the output replaces, which name must still hold at the rename.
  bool replaces;
  dev_t device;
  ino_t inode;
};

namespace {

OutputFile Outputs[MaxOutputFiles];
Identity ScriptIdentity;
unsigned TemporaryCount;

void Identify(const char* path, Identity* identity) {
  struct stat status;
  identity->exists = stat(path, &status) == 0;
  identity->device = identity->exists ? status.st_dev : 0;
  identity->inode = identity->exists ? status.st_ino : 0;
  identity->canonical[0] = '\0';
  if (identity->exists) return;
  const char* slash = strrchr(path, '/');
  char folder[PATH_MAX + 1];
  snprintf(folder, sizeof folder, "%.*s", slash ? static_cast<int>(slash - path) + 1 : 1, slash ? path : ".");
  char resolved[PATH_MAX];
  if (!realpath(folder, resolved)) {
    snprintf(identity->canonical, sizeof identity->canonical, "%s", path);
    return;
  }
  snprintf(identity->canonical, sizeof identity->canonical, "%s/%s", resolved, slash ? slash + 1 : path);
}

bool Same(const Identity& a, const Identity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  return strcmp(a.canonical, b.canonical) == 0;
}

OutputFile* OpenInPlace(OutputFile& output, const char* what, const char* path) {
  const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return CannotCreate(what, path, errno);
  output.stream = fdopen(fd, "wb");
  if (!output.stream) {
    const int cause = errno;
    close(fd);
    return CannotCreate(what, path, cause);
  }
  output.inPlace = true;
  output.folder = -1;
  output.used = true;
  return &output;
}

// Whether path is the run's script or another output, by which file it
// means, so that two names for one file match; refused if so.
bool Clashes(OutputFile& output, const char* path, const char* what, bool* refused) {
  Identify(path, &output.identity);
  if (const char* script = KeptScript()) {
    Identify(script, &ScriptIdentity);
    if (Same(output.identity, ScriptIdentity)) {
      RefuseScript(what, path, refused);
      return true;
    }
  }
  for (const OutputFile& other : Outputs)
    if (other.used && !other.inPlace && Same(output.identity, other.identity)) {
      RefuseOtherOutput(what, path, refused);
      return true;
    }
  return false;
}

// Through a symbolic link, the file it names is replaced and the link kept.
// The link is resolved once; from then on the file is reached only as a
// name in its folder's descriptor, so that its mode, the write check and
// the rename all concern the one file, whatever the link says later.
OutputFile* OpenFolder(OutputFile& output, const char* path, const char* what, bool exists) {
  char resolved[PATH_MAX];
  const char* real = exists && realpath(path, resolved) ? resolved : path;
  const char* slash = strrchr(real, '/');
  const char* name = slash ? slash + 1 : real;
  if (*name == '\0') return CannotCreate(what, path, EISDIR);
  char folder[PATH_MAX + 1];
  snprintf(folder, sizeof folder, "%.*s", slash ? static_cast<int>(slash - real) + (slash == real) : 1,
           slash ? real : ".");
  output.folder = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (output.folder < 0) return CannotCreate(what, path, errno);
  snprintf(output.name, sizeof output.name, "%s", name);
  return &output;
}

// The file an existing target is now: opened for writing, not truncated, so
// that a read-only target stays so, as the rename alone would replace it.
// Gives its mode, which the new file keeps.
OutputFile* LookAtTarget(OutputFile& output, const char* path, const char* what, mode_t* mode) {
  auto failInFolder = [&](int cause) {
    close(output.folder);
    return CannotCreate(what, path, cause);
  };
  const int old = openat(output.folder, output.name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (old < 0) return failInFolder(errno == ELOOP ? EAGAIN : errno);
  struct stat status;
  const bool statted = fstat(old, &status) == 0;
  const int cause = errno;
  close(old);
  if (!statted) return failInFolder(cause);
  if (!S_ISREG(status.st_mode)) return failInFolder(EAGAIN);  // swapped since it was looked at
  *mode = status.st_mode & 0777;
  output.device = status.st_dev;
  output.inode = status.st_ino;
  output.replaces = true;
  return &output;
}

// The temporary file beside the target, which the close moves into place.
OutputFile* CreateTemporary(OutputFile& output, const char* path, const char* what, bool exists, mode_t mode) {
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    snprintf(output.temporary, sizeof output.temporary, ".glowreel-%ld-%u.tmp", static_cast<long>(getpid()),
             TemporaryCount++);
    // Created private; the file's own mode is given once it is ours alone.
    fd = openat(output.folder, output.temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // The file is written beside its target and moved into place, so the
    // folder must take a new file even when the target itself is writable.
    fprintf(stderr, "%s: cannot create %s %s: no new file can be made in its folder: %s\n", OutputsProgram(), what,
            path, strerror(errno));
    close(output.folder);
    return nullptr;
  }
  output.pending = 1;
  if (exists) fchmod(fd, mode);  // as the file it replaces was, never wider
  output.stream = fdopen(fd, "wb");
  if (!output.stream) {
    const int cause = errno;
    close(fd);
    unlinkat(output.folder, output.temporary, 0);
    output.pending = 0;
    close(output.folder);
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
  output.folder = -1;
  struct stat target;
  const bool exists = stat(path, &target) == 0;
  if (!exists && errno != ENOENT) return CannotCreate(what, path, errno);
  if (exists && S_ISDIR(target.st_mode)) return CannotCreate(what, path, EISDIR);
  if (exists && !S_ISREG(target.st_mode)) return OpenInPlace(output, what, path);
  if (Clashes(output, path, what, refused) || !OpenFolder(output, path, what, exists)) return nullptr;
  // A new file's mode is what the umask allows; an old one keeps its own.
  mode_t mode = 0666;
  if (exists && !LookAtTarget(output, path, what, &mode)) return nullptr;
  return CreateTemporary(output, path, what, exists, mode);
}

FILE* OutputStream(OutputFile* output) { return output->stream; }

int CloseOutputFile(OutputFile* output, bool keep) {
  if (!output || !output->used) return 0;
  FILE* stream = output->stream;
  int failure = fflush(stream) == 0 ? 0 : errno;
  if (ferror(stream) && failure == 0) failure = EIO;
  if (!output->inPlace && keep && failure == 0 && fsync(fileno(stream)) != 0) failure = errno;
  if (fclose(stream) != 0 && failure == 0) failure = errno;
  if (!output->inPlace) {
    // Swapped for another file while it was written: that one is left alone.
    struct stat now;
    if (keep && failure == 0 && output->replaces &&
        (fstatat(output->folder, output->name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != output->device ||
         now.st_ino != output->inode))
      failure = EAGAIN;
    if (keep && failure == 0 && renameat(output->folder, output->temporary, output->folder, output->name) != 0)
      failure = errno;
    if (!keep || failure != 0)
      unlinkat(output->folder, output->temporary, 0);
    else
      fsync(output->folder);  // so that the rename, too, outlasts a power cut
    output->pending = 0;
    close(output->folder);
  }
  output->used = false;
  output->stream = nullptr;
  return failure;
}

void DiscardOutputsNow() {
  for (OutputFile& output : Outputs)
    if (output.pending) unlinkat(output.folder, output.temporary, 0);
}

}  // namespace glowreel
