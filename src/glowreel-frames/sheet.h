// The comparison sheet: one picture of the input in every dither mode,
// tone and scaler, side by side and labelled, so that a user can choose before
// converting a whole film.
#pragma once

#include "glowreel-frames/decode.h"
#include "glowreel-frames/options.h"

namespace frames {

// The sheet's layout: a row for each dither mode (ordered, floyd-steinberg,
// floyd-steinberg serpentine, atkinson, threshold), a column for each tone
// (perceptual, faithful) and one with the detail kept (perceptual). Each
// panel is the display with every dot SheetDot x SheetDot pixels, a label
// band SheetLabel pixels high above it, SheetMargin pixels around both.
constexpr int SheetDot = 3;
constexpr int SheetLabel = 18;
constexpr int SheetMargin = 8;

// Writes options.sheet, a greyscale PNG of source's picture at --start.
// Throws Failure when there is none or the file cannot be written.
void WriteSheet(const Options& options, Source& source);

}  // namespace frames
