#include "glowreel-frames/look.h"

namespace frames {

bool Looks::Choose(const Placed& p, const ToneMap& tone) {
  const Options& o = options_;
  bool graphic = o.content == Content::Graphic;
  if (o.content == Content::Auto) {
    const bool says = LooksGraphic(LevelHistogram(p, tone));
    // A video's kind changes only when several pictures in a row agree, so
    // that one hovering near the limit does not switch look every frame.
    if (first_) graphic_.Reset(says);
    graphic = video ? graphic_.Follow(says) : says;
  }
  const bool still = video && shots_.Still(p, tone) && !first_;
  first_ = false;

  steer_ = Steer();
  steer_.serpentine = o.serpentine;
  dither_ = o.dither;
  if (dither_ == frames::Dither::Default) {
    if (graphic)
      dither_ = frames::Dither::Threshold;
    else if (!video || still)
      dither_ = frames::Dither::FloydSteinberg;
    else
      dither_ = frames::Dither::Ordered;
    // Within a still shot, what is shown holds, as long as it was made the
    // same way and the picture did not just cut to another.
    if (still && shots_.Steady() && shownBy_ == dither_) steer_.held = &shown_;
    if (video) steer_.decided = &decided_;
  }
  return dither_ == frames::Dither::Threshold;
}

void Looks::Dither(const Placed& p, const ToneMap& tone, Dots& dots) {
  // --threshold N is a grey level; without it, the threshold is Otsu's
  // level, which keeps thin dark lines on a light ground whatever its grey.
  if (dither_ == frames::Dither::Threshold && !options_.thresholdSet)
    steer_.threshold = OtsuLevel(LevelHistogram(p, tone));
  DitherPicture(p, tone, dither_, steer_, dots);
  if (video) shown_ = dots, shownBy_ = dither_;
}

}  // namespace frames
