#include "glowreel-frames/content.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace frames {

namespace {

// Two-toned: the two fullest of 32 bands of grey (8 grey levels each, so
// that anti-aliasing and compression noise around a flat grey stay in its
// band) hold this share of the picture. Text, outlines and charts measured
// 0.83 and above, photographs and screenshots with pictures in them 0.6
// and below (bench/glowreel-frames/content.py). And a real part of the
// picture lies two bands or more from the fullest: a picture of one flat
// grey, noisy or not, is a tone to dither, not a drawing. (A thin dark
// line on white, averaged, is a light grey: three bands from white.)
constexpr int Bands = 32;
constexpr double TwoToned = 0.8, Apart = 0.01;
constexpr int Far = 2;
// And a threshold between them must show it about as light as it is: one
// that split two light grounds, such as a chart's white margin and grey
// plot, would turn the plot black. Text and outlines measured within 0.08.
constexpr double ToneKept = 0.15;

}  // namespace

Histogram LevelHistogram(const Placed& p, const ToneMap& tone) {
  Histogram h{};
  for (int y = 0; y < p.height; ++y) {
    const uint16_t* row = p.light + y * p.stride;
    for (int x = 0; x < p.width; ++x) ++h[std::min(Bins - 1, static_cast<int>(tone.level[row[x]] * Bins))];
  }
  return h;
}

bool LooksGraphic(const Histogram& h) {
  std::array<long, Bands> band{};
  long total = 0;
  for (int i = 0; i < Bins; ++i) band[i * Bands / Bins] += h[i], total += h[i];
  int first = 0, second = -1;
  for (int b = 1; b < Bands; ++b)
    if (band[b] > band[first]) first = b;
  long far = 0;
  for (int b = 0; b < Bands; ++b) {
    if (b != first && (second < 0 || band[b] > band[second])) second = b;
    if (std::abs(b - first) >= Far) far += band[b];
  }
  const double all = static_cast<double>(total);
  if (total == 0 || static_cast<double>(band[first] + band[second]) < TwoToned * all ||
      static_cast<double>(far) < Apart * all)
    return false;
  const int split = static_cast<int>(OtsuLevel(h) * Bins);
  double mean = 0, lit = 0;
  for (int i = 0; i < Bins; ++i) {
    mean += (i + 0.5) / Bins * h[i];
    if (i >= split) lit += h[i];
  }
  return std::fabs(lit - mean) <= ToneKept * all;
}

float OtsuLevel(const Histogram& h) {
  double total = 0, weighted = 0;
  for (int i = 0; i < Bins; ++i) total += h[i], weighted += static_cast<double>(i) * h[i];
  double below = 0, belowWeighted = 0, best = -1;
  int split = Bins / 2;
  for (int k = 1; k < Bins; ++k) {
    below += h[k - 1];
    belowWeighted += static_cast<double>(k - 1) * h[k - 1];
    const double above = total - below;
    if (below == 0 || above == 0) continue;
    const double meanBelow = belowWeighted / below, meanAbove = (weighted - belowWeighted) / above;
    const double between = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
    if (between > best) best = between, split = k;
  }
  // Lit from bin split on; one flat grey alone splits at the middle.
  return static_cast<float>(split) / Bins;
}

}  // namespace frames
