// From light to lit dots: the tone curve, the dithering and the frame file
// itself. The pictures come scaled in linear light; --tone says whether the
// share of lit dots in an area follows the grey a screen shows there
// (perceptual) or the light the source gives off there (faithful).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "frame/frame_format.h"
#include "glowreel-frames/options.h"

namespace frames {

constexpr int Width = glowreel::FrameWidth;
constexpr int Height = glowreel::FrameHeight;

// Linear light in 16 bits: 0 black .. LightMax white.
constexpr int LightMax = 65535;

// The light of each grey byte (gamma-encoded, as pictures store it), and of
// each luma byte of limited-range video, where 16 is black and 235 white.
extern const std::array<float, 256> LightOfGrey;
extern const std::array<float, 256> LightOfLimited;

// The share of lit dots each light asks for, after --lit, --contrast,
// --brightness, --gamma and --tone: 0 unlit .. 1 lit.
struct ToneMap {
  std::vector<float> level;  // LightMax + 1 entries
  float thresholdLevel;      // --dither threshold lights a dot from this level up
};
ToneMap MakeToneMap(const Options& options);

// A picture in linear light of width x height values (rows stride apart) to
// be shown with its top-left corner at dot (x, y).
struct Placed {
  const uint16_t* light;
  int stride, width, height, x, y;
};

// One byte a dot, row by row from the top: 1 lit, 0 unlit.
using Dots = std::array<uint8_t, Width * Height>;

// A share of lit dots for each dot of the display.
using Levels = std::array<float, Width * Height>;

// How a picture is dithered beyond its mode.
struct Steer {
  float threshold = -1;     // threshold: lit from this share up; below 0, from --threshold's
  bool serpentine = false;  // error diffusion: every other row right to left
  // The dots shown before and the share each was decided at, or null. A
  // dot whose share has not moved by HeldChange since keeps what is shown;
  // one that has changes only once the share moves HeldMargin past the
  // middle (or HeldThreshold past the threshold). Decided shares are
  // updated.
  const Dots* held = nullptr;
  Levels* decided = nullptr;
};

// Measured on a still slide inside a video and on clips of moving video
// (bench/glowreel-frames/content.py).
constexpr float HeldChange = 0.03f, HeldMargin = 0.2f, HeldThreshold = 0.05f;

void DitherPicture(const Placed& picture, const ToneMap& tone, Dither dither, const Steer& steer, Dots& dots);

// The frame file for dots (lit and unlit swapped with invert).
using FrameFile = std::array<uint8_t, glowreel::FrameFileSize>;
void PackFrame(const Dots& dots, bool invert, FrameFile& file);

}  // namespace frames
