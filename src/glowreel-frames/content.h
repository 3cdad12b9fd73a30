// What kind of picture a scaled picture is: text, line art and flat
// interface graphics are a few flat greys, nearly all of them one of two;
// photographs and screenshots full of pictures spread over many. The
// first read best as a plain threshold between their two greys, the
// others dithered.
#pragma once

#include "glowreel-frames/dither.h"

namespace frames {

// The share of dots each dot of the placed picture asks for, after the tone
// map, sorted into Bins bins.
constexpr int Bins = 256;
using Histogram = std::array<int, Bins>;
Histogram LevelHistogram(const Placed& picture, const ToneMap& tone);

// Whether the picture is two-toned: its two most common greys, give or take
// a little, cover nearly all of it.
bool LooksGraphic(const Histogram& histogram);

// Otsu's level: the share of lit dots that best splits the histogram in
// two, as the threshold --dither threshold takes.
float OtsuLevel(const Histogram& histogram);

}  // namespace frames
