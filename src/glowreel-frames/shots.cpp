#include "glowreel-frames/shots.h"

#include <cmath>

namespace frames {

namespace {

// A dot's source is unchanged when its share of lit dots moved less than
// this, which compression noise in a still area stays under.
constexpr float Unchanged = 0.03f;
// A picture is still when this share of its dots is unchanged. Slides,
// screen recordings and a GIF's still background measured 0.93 and above
// (compression noise and all); a handheld camera, and a fixed one on a
// street with people walking, 0.4 to 0.9, which must stay ordered: each
// switch between the two dithers moves a quarter of the dots.
constexpr double MostlyStill = 0.92;

}  // namespace

bool Sticky::Follow(bool says) {
  if (says == value_) {
    against_ = 0;
  } else if (++against_ >= Agree) {
    value_ = says;
    against_ = 0;
  }
  return value_;
}

bool Shots::Still(const Placed& p, const ToneMap& tone) {
  const bool sameSize = p.width == width_ && p.height == height_;
  width_ = p.width, height_ = p.height;
  previous_.resize(static_cast<size_t>(p.width) * p.height);
  long same = 0;
  for (int y = 0; y < p.height; ++y) {
    const uint16_t* row = p.light + y * p.stride;
    float* before = previous_.data() + static_cast<size_t>(y) * p.width;
    for (int x = 0; x < p.width; ++x) {
      const float level = tone.level[row[x]];
      same += std::fabs(level - before[x]) < Unchanged;
      before[x] = level;
    }
  }
  // A picture of another size (the next input) has nothing to compare
  // with: it starts a shot, taken as moving until it proves still.
  steady_ = sameSize && static_cast<double>(same) >= MostlyStill * static_cast<double>(p.width) * p.height;
  if (!sameSize) {
    still_.Reset(false);
    return false;
  }
  return still_.Follow(steady_);
}

}  // namespace frames
