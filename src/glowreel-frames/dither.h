// From grey levels to lit dots: the tone curve, the dithering and the frame
// file itself. Dithering works in linear light, so that the share of lit dots
// in an area matches the light the source gives off there.
#pragma once

#include <array>
#include <cstdint>

#include "frame/frame_format.h"
#include "glowreel-frames/options.h"

namespace frames {

constexpr int Width = glowreel::FrameWidth;
constexpr int Height = glowreel::FrameHeight;

// How much light each grey byte (gamma-encoded, as pictures store it) asks
// for, after --lit, --contrast, --brightness and --gamma: 0 unlit .. 1 lit.
struct ToneMap {
  std::array<float, 256> level;
  float thresholdLevel;  // --dither threshold lights a dot from this level up
};
ToneMap MakeToneMap(const Options& options);

// A grey picture of width x height bytes (rows stride apart) to be shown
// with its top-left corner at dot (x, y).
struct Placed {
  const uint8_t* grey;
  int stride, width, height, x, y;
};

// One byte a dot, row by row from the top: 1 lit, 0 unlit.
using Dots = std::array<uint8_t, Width * Height>;

// Fills dots: the placed picture dithered, every dot outside it unlit.
void DitherPicture(const Placed& picture, const ToneMap& tone, Dither dither, Dots& dots);

// The frame file for dots (lit and unlit swapped with invert).
using FrameFile = std::array<uint8_t, glowreel::FrameFileSize>;
void PackFrame(const Dots& dots, bool invert, FrameFile& file);

}  // namespace frames
