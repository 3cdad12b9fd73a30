// Video shot by shot. Error diffusion shows a still picture best, but
// moves most of its dots at the least change of the source, which on the
// module is a shimmer over the whole picture; the ordered dither keeps an
// unchanged area's dots where they are. So a shot that is mostly still
// (a slide, a paused scene, a screen recording) is diffused, holding what
// is shown (see Steer), and the rest is ordered.
#pragma once

#include <cstdint>
#include <vector>

#include "glowreel-frames/dither.h"

namespace frames {

// A choice that follows what each picture says only once Agree pictures
// in a row have said the same, so that a source that hovers near a limit
// does not switch back and forth, a flicker of its own.
class Sticky {
 public:
  explicit Sticky(bool start = false) : value_(start) {}
  bool Follow(bool says);
  void Reset(bool value) { value_ = value, against_ = 0; }
  static constexpr int Agree = 3;

 private:
  bool value_;
  int against_ = 0;
};

class Shots {
 public:
  // Looks at the next picture of a video, after the tone map: whether it
  // belongs to a mostly still shot.
  bool Still(const Placed& picture, const ToneMap& tone);
  // Whether that picture itself was mostly unchanged from the one before:
  // false at a cut, even inside a run of still shots.
  bool Steady() const { return steady_; }

 private:
  std::vector<float> previous_;
  int width_ = 0, height_ = 0;
  Sticky still_;
  bool steady_ = false;
};

}  // namespace frames
