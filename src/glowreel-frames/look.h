// How each picture is dithered when --dither is not given: text, line art
// and flat graphics as a threshold at Otsu's level between their two greys;
// a single still picture, and a mostly still shot of a video, by error
// diffusion; moving video by the ordered dither, whose unchanged areas stay
// unchanged. In a still shot a dot already shown is held (see HoldMargin),
// so that compression noise does not make the picture shimmer.
#pragma once

#include "glowreel-frames/content.h"
#include "glowreel-frames/dither.h"
#include "glowreel-frames/options.h"
#include "glowreel-frames/shots.h"

namespace frames {

class Looks {
 public:
  explicit Looks(const Options& options) : options_(options) {}

  // Chooses how the next placed picture, area-averaged, is dithered:
  // returns whether by a threshold, which reads best with detail kept.
  bool Choose(const Placed& picture, const ToneMap& tone);
  // Dithers it, or the same picture with its detail kept, into dots.
  void Dither(const Placed& picture, const ToneMap& tone, Dots& dots);

  // Whether the pictures are a video's or an animation's, one after
  // another, rather than each a still of its own.
  bool video = false;

 private:
  const Options& options_;
  Shots shots_;
  Sticky graphic_;
  bool first_ = true;
  frames::Dither dither_ = frames::Dither::Default;  // chosen for the next picture
  Steer steer_;
  Dots shown_{};
  Levels decided_{};
  frames::Dither shownBy_ = frames::Dither::Default;  // how shown_ was made
};

}  // namespace frames
