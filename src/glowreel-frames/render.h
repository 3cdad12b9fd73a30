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
  // Which source pixels make one pixel of the scaled picture, and how much
  // of each: for pixel i, count weights from pixel first[i] on.
  struct Taps {
    int from = 0, to = 0;
    std::vector<int> first, count;
    std::vector<float> weights;  // count[i] for each i, one after another
  };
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
  static void MakeTaps(int from, int to, Taps& taps);
  void Scale(const uint8_t* grey, int stride, int width, int height, const float* light, int toW, int toH);

  const Options& options_;
  ToneMap tone_;
  AVFrame* work_;
  SwsContext* toGrey_ = nullptr;   // the source to a grey picture of its size
  SwsContext* toRgba_ = nullptr;   // a source with transparency to RGBA
  std::vector<uint8_t> rgba_, grey_;
  Taps across_, down_;
  std::vector<float> column_;              // sums down, one a source column
  std::vector<uint16_t> scaled_, turned_;  // in linear light
};

}  // namespace frames
