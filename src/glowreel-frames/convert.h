// From the inputs to the frame files and the script's frame lines.
#pragma once

#include <memory>
#include <vector>

#include "glowreel-frames/decode.h"
#include "glowreel-frames/dither.h"
#include "glowreel-frames/options.h"
#include "glowreel-frames/outdir.h"

namespace frames {

// Where a conversion's frames go: OUTDIR's frame files and script lines,
// or the player as they come (--play).
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // A picture unlike the one before it; the ticks after it show it.
  virtual void Picture(const FrameFile& file) = 0;
  // The last picture shows for ticks more ticks; 0 when it is given as it
  // is decoded (AsDecoded), before the next one says how long it stays.
  virtual void Ticks(long ticks) = 0;
  // Whether each picture is wanted as soon as it is decoded.
  virtual bool AsDecoded() const { return false; }
  // Every input has been shown; what was damaged is said after this.
  virtual void End() {}
};

// Decodes kept, or else every input, one open at a time, into sink: a
// frame is sent every period seconds, and shows the picture the source
// shows at that moment. interrupt, when given, is what FFmpeg asks while
// it waits for an input.
void Convert(const Options& o, double period, std::unique_ptr<Source> kept, FrameSink& sink,
             const AVIOInterruptCB* interrupt = nullptr);

// Convert into OUTDIR's frame files. total is about how many frames that
// makes, for the progress line. lines gets the script's frame numbers, files the count of frame
// files written. kept is a single input still open from the first look, or
// null.
void Convert(const Options& o, double period, long total, std::unique_ptr<Source> kept, OutputDir& out,
             std::vector<int>& lines, int& files);

}  // namespace frames
