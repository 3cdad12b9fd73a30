#include "glowreel-frames/dither.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace frames {

namespace {

// The sRGB transfer curve: an encoded level 0..1 to linear light, and back.
double Linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double Encoded(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// The share of dots an encoded level lights: itself, or its light.
double Share(double v, Tone tone) { return tone == Tone::Faithful ? Linear(v) : v; }

double Shape(double v, const Options& o) {
  if (o.litDark) v = 1 - v;
  v = (v - 0.5) * o.contrast + 0.5 + o.brightness;
  v = std::clamp(v, 0.0, 1.0);
  return std::pow(v, 1 / o.gamma);
}

// The classic 8 x 8 Bayer index matrix: each threshold sits as far as it can
// from the ones before it, so any level gives an even, fixed pattern.
constexpr uint8_t Bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

void Ordered(const Placed& p, const ToneMap& tone, Dots& dots) {
  // Thresholds hang on the dot's place on the display, never on the
  // picture, so an unchanged area stays the same from frame to frame.
  static const auto Thresholds = [] {
    std::array<std::array<float, 8>, 8> t{};
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) t[y][x] = (Bayer[y][x] + 0.5f) / 64;
    return t;
  }();
  for (int y = 0; y < p.height; ++y) {
    const uint16_t* row = p.light + y * p.stride;
    uint8_t* out = dots.data() + (p.y + y) * Width + p.x;
    const auto& t = Thresholds[(p.y + y) & 7];
    for (int x = 0; x < p.width; ++x) out[x] = tone.level[row[x]] > t[(p.x + x) & 7];
  }
}

// Whether a dot at level, which alone would be lit, is lit, given what
// steer holds for it: at, its place on the display.
inline bool Decide(float level, bool lit, float want, float middle, float margin, const Steer& steer, size_t at) {
  if (!steer.decided) return lit;
  float& decided = (*steer.decided)[at];
  if (steer.held) {
    const bool shown = (*steer.held)[at] != 0;
    if (std::fabs(level - decided) < HeldChange) return shown;
    lit = want >= (shown ? middle - margin : middle + margin);
  }
  decided = level;
  return lit;
}

void Threshold(const Placed& p, const ToneMap& tone, const Steer& steer, Dots& dots) {
  const float middle = steer.threshold >= 0 ? steer.threshold : tone.thresholdLevel;
  for (int y = 0; y < p.height; ++y) {
    const uint16_t* row = p.light + y * p.stride;
    const size_t at = static_cast<size_t>(p.y + y) * Width + p.x;
    uint8_t* out = dots.data() + at;
    for (int x = 0; x < p.width; ++x) {
      const float level = tone.level[row[x]];
      out[x] = Decide(level, level >= middle, level, middle, HeldThreshold, steer, at + x);
    }
  }
}

// Error diffusion over the picture alone: the padding around it takes no
// error. spread lists (dx, dy, weight) with weights over divisor; Atkinson's
// add up to 6/8, dropping a quarter of the error by design.
struct Spread {
  int dx, dy;
  float weight;
};

template <size_t N>
void Diffuse(const Placed& p, const ToneMap& tone, const Spread (&spread)[N], const Steer& steer, Dots& dots) {
  // Three rows of pending error, with two spare columns on each side.
  constexpr int Pad = 2, Span = Width + 2 * Pad;
  static float error[3][Span];
  std::memset(error, 0, sizeof error);
  for (int y = 0; y < p.height; ++y) {
    const uint16_t* row = p.light + y * p.stride;
    float* here = error[y % 3] + Pad;
    const size_t at = static_cast<size_t>(p.y + y) * Width + p.x;
    uint8_t* out = dots.data() + at;
    // Serpentine: every other row right to left, the kernel mirrored, so
    // that the error does not drift one way into diagonal rows of dots.
    const bool back = steer.serpentine && y % 2 == 1;
    const int way = back ? -1 : 1;
    for (int i = 0; i < p.width; ++i) {
      const int x = back ? p.width - 1 - i : i;
      const float level = tone.level[row[x]], want = level + here[x];
      const bool lit = Decide(level, want >= 0.5f, want, 0.5f, HeldMargin, steer, at + x);
      out[x] = lit;
      const float e = want - (lit ? 1.0f : 0.0f);
      for (const Spread& s : spread) {
        const int to = x + way * s.dx;
        if (to < p.width && to >= 0) error[(y + s.dy) % 3][Pad + to] += e * s.weight;
      }
    }
    std::memset(error[y % 3], 0, sizeof error[0]);
  }
}

constexpr Spread FloydSteinberg[] = {{1, 0, 7 / 16.f}, {-1, 1, 3 / 16.f}, {0, 1, 5 / 16.f}, {1, 1, 1 / 16.f}};
constexpr Spread Atkinson[] = {{1, 0, 1 / 8.f}, {2, 0, 1 / 8.f}, {-1, 1, 1 / 8.f},
                               {0, 1, 1 / 8.f}, {1, 1, 1 / 8.f}, {0, 2, 1 / 8.f}};

}  // namespace

const std::array<float, 256> LightOfGrey = [] {
  std::array<float, 256> light{};
  for (int g = 0; g < 256; ++g) light[g] = static_cast<float>(Linear(g / 255.0));
  return light;
}();

const std::array<float, 256> LightOfLimited = [] {
  std::array<float, 256> light{};
  for (int y = 0; y < 256; ++y) light[y] = static_cast<float>(Linear(std::clamp((y - 16) / 219.0, 0.0, 1.0)));
  return light;
}();

ToneMap MakeToneMap(const Options& o) {
  ToneMap tone;
  tone.level.resize(LightMax + 1);
  for (int i = 0; i <= LightMax; ++i)
    tone.level[i] = static_cast<float>(Share(Shape(Encoded(static_cast<double>(i) / LightMax), o), o.tone));
  // The threshold is a grey level of the source, so it goes through the same
  // curve: threshold 128 lights what the tone map makes 128 or brighter. Half
  // a grey level lower, so that light rounded to 16 bits and back still
  // reaches it.
  tone.thresholdLevel = static_cast<float>(Share(std::max(0.0, o.threshold - 0.5) / 255.0, o.tone));
  return tone;
}

void DitherPicture(const Placed& p, const ToneMap& tone, Dither dither, const Steer& steer, Dots& dots) {
  dots.fill(0);
  switch (dither) {
    case Dither::Threshold: Threshold(p, tone, steer, dots); break;
    case Dither::FloydSteinberg: Diffuse(p, tone, FloydSteinberg, steer, dots); break;
    case Dither::Atkinson: Diffuse(p, tone, Atkinson, steer, dots); break;
    case Dither::Ordered:
    case Dither::Default: Ordered(p, tone, dots); break;
  }
}

void PackFrame(const Dots& dots, bool invert, FrameFile& file) {
  using namespace glowreel;
  uint8_t* h = file.data();
  std::memcpy(h, FrameHeader, FramePaletteOffset);
  // The palette shows what the module shows: the index that lights a dot is
  // white, the other black (entries are blue, green, red, 0).
  uint8_t* palette = h + FramePaletteOffset;
  for (int i = 0; i < 2; ++i) {
    const uint8_t c = (i == LitPixelBit) ? 255 : 0;
    palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = c;
    palette[4 * i + 3] = 0;
  }
  const uint8_t litBit = invert ? 1 - LitPixelBit : LitPixelBit;
  for (int y = 0; y < FrameHeight; ++y) {
    uint8_t* row = file.data() + FramePixelOffset + FrameRowBytes * (FrameHeight - 1 - y);
    const uint8_t* lit = dots.data() + y * Width;
    for (int k = 0; k < FrameRowBytes; ++k) {
      uint8_t byte = 0;
      for (int i = 0; i < 8; ++i) byte = static_cast<uint8_t>((byte << 1) | (lit[8 * k + i] ? litBit : 1 - litBit));
      row[k] = byte;
    }
  }
}

}  // namespace frames
