// One decoded picture to one frame file: crop, flatten transparency, scale
// to fit, rotate and mirror, then tone and dither.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "glowreel-frames/options.h"
#include "glowreel-frames/dither.h"

namespace frames {

// The message for a --crop that does not fit a picture of width x height.
std::string CropMismatch(const Crop& crop, const std::string& path, int width, int height);

class Renderer {
 public:
  explicit Renderer(const Options& options);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Makes dots from frame; sar is its pixels' aspect, path names the input
  // in messages. Throws Failure when --crop does not fit the picture.
  void Render(const AVFrame* frame, AVRational sar, const std::string& path, Dither dither, Dots& dots);

 private:
  const Options& options_;
  ToneMap tone_;
  AVFrame* work_;
  SwsContext* toGrey_ = nullptr;   // the source to the scaled grey picture
  SwsContext* toRgba_ = nullptr;   // a source with transparency to RGBA
  std::vector<uint8_t> rgba_, flat_, scaled_, turned_;
};

}  // namespace frames
