// What output files share on every system: the check of a path's length,
// made before anything is opened, the messages, and the script no output
// may replace.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/files.h"
#include "os/output_file.h"
#include "os/output_file_parts.h"

namespace glowreel {

namespace {

// The script of the run, which no output may replace.
const char* ScriptPath;
// Whose messages these are.
const char* Program = "glowreel";

}  // namespace

bool CheckOutputPath(const char* path, const char* what) {
  const size_t length = strlen(path);
  if (length <= MaxPathLength) return true;
  // The path may be huge: quote at most 200 bytes of it.
  const int quoted = length > 200 ? 200 : static_cast<int>(length);
  fprintf(stderr, "%s: the %s name %.*s%s is %lu bytes long; paths here hold at most %lu\n", Program, what, quoted,
          path, length > 200 ? "..." : "", static_cast<unsigned long>(length),
          static_cast<unsigned long>(MaxPathLength));
  return false;
}

void KeepFromOutputs(const char* path) { ScriptPath = path; }

void NameOutputsProgram(const char* program) { Program = program; }

const char* OutputsProgram() { return Program; }

const char* KeptScript() { return ScriptPath; }

OutputFile* CannotCreate(const char* what, const char* path, int cause) {
  fprintf(stderr, "%s: cannot create %s %s: %s\n", Program, what, path, strerror(cause));
  return nullptr;
}

bool MayOpenOutput(bool placeFree, const char* path, const char* what) {
  const int cause = !placeFree                     ? EMFILE
                    : *path == '\0'                ? ENOENT
                    : strlen(path) > MaxPathLength ? ENAMETOOLONG
                                                   : 0;
  if (cause == 0) return true;
  CannotCreate(what, path, cause);
  return false;
}

void RefuseScript(const char* what, const char* path, bool* refused) {
  fprintf(stderr, "%s: the %s %s is the script %s; choose another name\n", Program, what, path, ScriptPath);
  *refused = true;
}

void RefuseOtherOutput(const char* what, const char* path, bool* refused) {
  fprintf(stderr, "%s: the %s %s is another output of this run too; choose another name\n", Program,
          what, path);
  *refused = true;
}

}  // namespace glowreel
