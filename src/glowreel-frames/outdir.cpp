// What OUTDIR is on every system: the names of frames and the script's
// text. The steps that write them are per system (outdir_posix.cpp,
// outdir_windows.cpp).
#include "glowreel-frames/outdir.h"

#include <cstdio>
#include <cstring>

namespace frames {

std::string OutputDir::FrameName(int n) {
  char name[16];
  snprintf(name, sizeof name, "%06d.bmp", n);
  return name;
}

bool OutputDir::IsFrameName(const char* name) {
  for (int i = 0; i < 6; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return strcmp(name + 6, ".bmp") == 0;
}

std::string OutputDir::ScriptText(long repeat, long delay, const std::vector<int>& lines) {
  std::string text = std::to_string(repeat) + "\n" + std::to_string(delay) + "\n";
  for (int n : lines) text += FrameName(n) + "\n";
  return text;
}

}  // namespace frames
