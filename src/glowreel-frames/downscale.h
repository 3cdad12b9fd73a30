// Scaling a grey picture to the display's size, in linear light: the area
// average of the source pixels each dot covers, which keeps the light of
// every area, or that average pulled towards the pixels that stand out
// from their surroundings, so that a thin dark stroke on a light ground
// stays dark instead of turning light grey before a threshold.
#pragma once

#include <cstdint>
#include <vector>

#include "glowreel-frames/options.h"

namespace frames {

class Scaler {
 public:
  // Scales grey (width x height bytes, rows stride apart; light gives each
  // byte's light 0..1) to toW x toH values of linear light 0..65535, rows
  // toW apart, each the area average; valid until the next call.
  const uint16_t* Scale(const uint8_t* grey, int stride, int width, int height, const float* light, int toW, int toH);
  // The same picture with its detail kept, from the same source right after
  // Scale, in the same place.
  const uint16_t* KeepDetail(const uint8_t* grey, int stride, const float* light);

 private:
  // Which source pixels make one pixel of the scaled picture, and how much
  // of each: for pixel i, count[i] weights from pixel first[i] on, starting
  // at weights[at[i]].
  struct Taps {
    int from = 0, to = 0;
    std::vector<int> first, count, at;
    std::vector<float> weights;
  };
  static void MakeTaps(int from, int to, Taps& taps);
  void Box(const uint8_t* grey, int stride, int width, const float* light);
  void Detail(const uint8_t* grey, int stride, const float* light);

  Taps across_, down_;
  std::vector<float> column_;                       // sums down, one a source column
  std::vector<float> mean_, guide_, sum_, weight_;  // one a scaled pixel
  std::vector<uint16_t> out_;
};

}  // namespace frames
