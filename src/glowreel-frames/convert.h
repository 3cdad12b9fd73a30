// From the inputs to the frame files and the script's frame lines.
#pragma once

#include <memory>
#include <vector>

#include "glowreel-frames/decode.h"
#include "glowreel-frames/options.h"
#include "glowreel-frames/outdir.h"

namespace frames {

// Decodes every input, one open at a time, and writes its frames; a frame
// is sent every period seconds, and shows the picture the source shows at
// that moment. total is about how many frames that makes, for the progress
// line. lines gets the script's frame numbers, files the count of frame
// files written. kept is a single input still open from the first look, or
// null.
void Convert(const Options& o, double period, long total, std::unique_ptr<Source> kept, OutputDir& out,
             std::vector<int>& lines, int& files);

}  // namespace frames
