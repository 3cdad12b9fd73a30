// The frame file format, shared by the player and by glowreel-frames, which
// writes such files: a 1086-byte bottom-up 1-bit bitmap of 128 x 64 pixels.
// Its 62-byte header is a bitmap file header (14 bytes), an information
// header (40) and a two-entry palette (8); the pixel rows follow it, bottom
// row first, 16 bytes a row, the leftmost pixel in a byte's top bit.
#pragma once

namespace glowreel {

constexpr int FrameFileSize = 1086;
constexpr int FramePixelOffset = 62;
constexpr int FrameRowBytes = 16;
constexpr int FrameHeight = 64;
constexpr int FrameWidth = 128;

// A pixel bit of 0 lights its dot; the palette's colours play no part.
constexpr int LitPixelBit = 0;

static_assert(FrameWidth == 8 * FrameRowBytes);
static_assert(FrameFileSize == FramePixelOffset + FrameRowBytes * FrameHeight);

}  // namespace glowreel
