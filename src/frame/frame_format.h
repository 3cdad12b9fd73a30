// The frame file format, shared by the player and by glowreel-frames, which
// writes such files: a 1086-byte bottom-up 1-bit bitmap of 128 x 64 pixels.
// Its 62-byte header is a bitmap file header (14 bytes), an information
// header (40) and a two-entry palette (8); the pixel rows follow it, bottom
// row first, 16 bytes a row, the leftmost pixel in a byte's top bit.
#pragma once

#include <cstdint>

namespace glowreel {

constexpr int FrameFileSize = 1086;
constexpr int FramePixelOffset = 62;
constexpr int FrameRowBytes = 16;
constexpr int FrameHeight = 64;
constexpr int FrameWidth = 128;

// A pixel bit of 0 lights its dot; the palette's colours play no part.
constexpr int LitPixelBit = 0;

// What every writer puts before the palette, whose two entries (blue,
// green, red, 0) are the writer's choice. The height is positive as the rows
// are stored bottom-up.
constexpr int FramePaletteOffset = 54;
constexpr uint8_t FrameHeader[FramePaletteOffset] = {
    'B', 'M', 0x3E, 0x04, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,         // "BM", 1086 bytes, pixels at 62
    40, 0, 0, 0, 128, 0, 0, 0, 64, 0, 0, 0,                      // 40-byte header, 128 x 64
    1, 0, 1, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0,                    // 1 plane, 1 bit, uncompressed, 1024 bytes
    0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};  // 72 dpi, 2 colours

static_assert(FrameWidth == 8 * FrameRowBytes);
static_assert(FramePaletteOffset + 2 * 4 == FramePixelOffset);
static_assert(FrameHeader[2] + 256 * FrameHeader[3] == FrameFileSize);
static_assert(FrameHeader[34] + 256 * FrameHeader[35] == FrameRowBytes * FrameHeight);
static_assert(FrameFileSize == FramePixelOffset + FrameRowBytes * FrameHeight);

}  // namespace glowreel
