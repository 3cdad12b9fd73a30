// One decoded picture to one frame file: crop, flatten transparency, scale
// to fit in linear light, rotate and mirror, then tone and dither.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "glowreel-frames/options.h"
#include "glowreel-frames/dither.h"
#include "glowreel-frames/downscale.h"
#include "glowreel-frames/look.h"

namespace frames {

// The message for a --crop that does not fit a picture of width x height.
std::string CropMismatch(const Crop& crop, const std::string& path, int width, int height);

class Renderer {
 public:
  explicit Renderer(const Options& options);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Makes dots from frame, dithered as looks says; sar is its pixels'
  // aspect, path names the input in messages. Throws Failure when --crop
  // does not fit the picture.
  void Render(const AVFrame* frame, AVRational sar, const std::string& path, Looks& looks, Dots& dots);

 private:
  // The part of the source picture taken (left, top, width, height, in its
  // pixels) and the size it is shown at on the display (fitW x fitH).
  struct Framing {
    double left, top, width, height;
    int fitW, fitH;
  };
  // A grey picture: bytes, rows stride apart, and the light of each byte.
  struct Grey {
    const uint8_t* bytes;
    int stride;
    const float* light;
  };
  Framing Frame(const AVFrame* frame, AVRational sar, const std::string& path) const;
  void CropInto(const AVFrame* frame, const Framing& f, const std::string& path);
  Grey GreyOf(const std::string& path);
  void FlattenAlpha(int greyStride, const std::string& path);
  void ConvertToGrey(int greyStride, const std::string& path);
  const uint16_t* Turn(int fitW, int fitH, int scaledW, int scaledH, int& stride);

  const Options& options_;
  ToneMap tone_;
  AVFrame* work_;
  SwsContext* toGrey_ = nullptr;   // the source to a grey picture of its size
  SwsContext* toRgba_ = nullptr;   // a source with transparency to RGBA
  std::vector<uint8_t> rgba_, grey_;
  Scaler scaler_;
  const uint16_t* scaled_ = nullptr;  // in linear light, of scaler_
  std::vector<uint16_t> turned_;
};

}  // namespace frames
