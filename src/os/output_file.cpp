// What output files share on every system: the check of a path's length,
// made before anything is opened.
#include <cstdio>
#include <cstring>

#include "os/files.h"
#include "os/output_file.h"

namespace glowreel {

bool CheckOutputPath(const char* path, const char* what) {
  const size_t length = strlen(path);
  if (length <= MaxPathLength) return true;
  // The path may be huge: quote at most 200 bytes of it.
  const int quoted = length > 200 ? 200 : static_cast<int>(length);
  fprintf(stderr, "glowreel: the %s name %.*s%s is %lu bytes long; paths here hold at most %lu\n", what, quoted,
          path, length > 200 ? "..." : "", static_cast<unsigned long>(length),
          static_cast<unsigned long>(MaxPathLength));
  return false;
}

}  // namespace glowreel
