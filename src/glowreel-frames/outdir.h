// OUTDIR: the frame files and the script, written so that a failed run
// never leaves a script naming frames that are not all there.
#pragma once

#include <string>
#include <vector>

#include "glowreel-frames/dither.h"

namespace frames {

class OutputDir {
 public:
  // Looks at OUTDIR without changing anything: throws Failure when it is
  // not a directory, or already holds frames and force is not set.
  OutputDir(const std::string& path, bool force);
  // Creates OUTDIR if missing; with force, takes away the old script first.
  void Prepare();
  // Writes frame number n (000000.bmp on).
  void WriteFrame(int n, const FrameFile& file);
  // Writes ani.txt through a temporary file and a rename, then removes the
  // frames of an earlier run numbered count and above.
  void WriteScript(long repeat, long delay, const std::vector<int>& lines, int count);

  // After a failure: removes the frames this run added (those it wrote over
  // with --force are gone already), and OUTDIR if this run made it.
  void Abandon();

  static std::string FrameName(int n);

 private:
  std::string path_;
  std::vector<std::string> oldFrames_;
  bool made_ = false;
  int written_ = 0;
};

}  // namespace frames
