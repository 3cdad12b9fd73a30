#include "glowreel-frames/downscale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace frames {

namespace {

constexpr int LightMax = 65535;

// How strongly pixels that differ from their surroundings count: their
// weight is their distance in light from the smoothed average to the power
// 1/4. Measured against 1/2, 1 and 2 (bench/glowreel-frames/content.py),
// 1/4 read text set at 6 to 12 dots best once thresholded, and cost photos
// and screenshots least when dithered; higher powers blotch photographs.
inline float Emphasis(float distance) { return std::sqrt(std::sqrt(distance)); }

uint16_t ToLight(float v) { return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * LightMax)); }

}  // namespace

// Each pixel of the scaled picture takes the source pixels it covers, each
// weighed by how much of it it covers. Shrinking, that is area averaging;
// enlarging by whole factors, plain repetition, which keeps pixel art crisp.
void Scaler::MakeTaps(int from, int to, Taps& taps) {
  if (taps.from == from && taps.to == to) return;
  taps.from = from, taps.to = to;
  taps.first.assign(to, 0);
  taps.count.assign(to, 0);
  taps.at.assign(to, 0);
  taps.weights.clear();
  const double scale = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double a = i * scale, b = (i + 1) * scale;
    const int first = static_cast<int>(a), last = std::min(from, static_cast<int>(std::ceil(b)));
    taps.first[i] = first;
    taps.count[i] = last - first;
    taps.at[i] = static_cast<int>(taps.weights.size());
    for (int j = first; j < last; ++j)
      taps.weights.push_back(static_cast<float>((std::min(b, j + 1.0) - std::max(a, static_cast<double>(j))) / scale));
  }
}

// The area average into mean_. Means are taken in linear light: thin lines
// and fine patterns keep the light they give, where averaging the
// gamma-encoded bytes would darken them. Down first, so that each source
// byte is read once, into one row of sums.
void Scaler::Box(const uint8_t* grey, int stride, int width, const float* light) {
  const int toW = across_.to, toH = down_.to;
  column_.resize(width);
  mean_.resize(static_cast<size_t>(toW) * toH);
  for (int y = 0; y < toH; ++y) {
    float* sum = column_.data();
    std::fill(sum, sum + width, 0.0f);
    const float* w = down_.weights.data() + down_.at[y];
    for (int k = 0; k < down_.count[y]; ++k) {
      const uint8_t* in = grey + static_cast<ptrdiff_t>(down_.first[y] + k) * stride;
      const float weight = w[k];
      for (int x = 0; x < width; ++x) sum[x] += light[in[x]] * weight;
    }
    const float* across = across_.weights.data();
    float* out = mean_.data() + static_cast<size_t>(y) * toW;
    for (int x = 0; x < toW; ++x) {
      const float* p = sum + across_.first[x];
      float v = 0;
      for (int k = 0; k < across_.count[x]; ++k) v += p[k] * *across++;
      out[x] = v;
    }
  }
}

// Rapid detail-preserving downscaling (Weber, Waechter, Amend, Guthe and
// Goesele, 2016): each scaled pixel is the mean of the source pixels it
// covers, weighed by their area and by how far their light lies from a
// smoothed area average there. Pixels like their surroundings count little,
// those that stand out count much: a dark stroke through a light dot keeps
// it darker. A patch all of one light keeps its average.
void Scaler::Detail(const uint8_t* grey, int stride, const float* light) {
  const int toW = across_.to, toH = down_.to;
  // The guide: the area average smoothed by 1 2 1 each way, edges repeated.
  guide_.resize(mean_.size());
  sum_.resize(mean_.size());
  for (int y = 0; y < toH; ++y) {
    const float* row = mean_.data() + static_cast<size_t>(y) * toW;
    float* out = sum_.data() + static_cast<size_t>(y) * toW;
    for (int x = 0; x < toW; ++x) out[x] = (row[std::max(x - 1, 0)] + 2 * row[x] + row[std::min(x + 1, toW - 1)]) / 4;
  }
  for (int y = 0; y < toH; ++y) {
    const float* up = sum_.data() + static_cast<size_t>(std::max(y - 1, 0)) * toW;
    const float* here = sum_.data() + static_cast<size_t>(y) * toW;
    const float* down = sum_.data() + static_cast<size_t>(std::min(y + 1, toH - 1)) * toW;
    float* out = guide_.data() + static_cast<size_t>(y) * toW;
    for (int x = 0; x < toW; ++x) out[x] = (up[x] + 2 * here[x] + down[x]) / 4;
  }
  weight_.resize(static_cast<size_t>(toW));
  for (int y = 0; y < toH; ++y) {
    const float* guide = guide_.data() + static_cast<size_t>(y) * toW;
    float* sum = sum_.data() + static_cast<size_t>(y) * toW;
    std::fill(sum, sum + toW, 0.0f);
    std::fill(weight_.begin(), weight_.end(), 0.0f);
    const float* wy = down_.weights.data() + down_.at[y];
    for (int k = 0; k < down_.count[y]; ++k) {
      const uint8_t* in = grey + static_cast<ptrdiff_t>(down_.first[y] + k) * stride;
      const float* wx = across_.weights.data();
      for (int x = 0; x < toW; ++x) {
        const uint8_t* p = in + across_.first[x];
        const float g = guide[x];
        float s = 0, t = 0;
        for (int j = 0; j < across_.count[x]; ++j) {
          const float l = light[p[j]];
          const float w = *wx++ * Emphasis(std::fabs(l - g));
          s += w * l;
          t += w;
        }
        sum[x] += wy[k] * s;
        weight_[x] += wy[k] * t;
      }
    }
    const float* mean = mean_.data() + static_cast<size_t>(y) * toW;
    uint16_t* out = out_.data() + static_cast<size_t>(y) * toW;
    // Weights this small mean a patch of one light: its average is its light.
    for (int x = 0; x < toW; ++x) out[x] = ToLight(weight_[x] > 1e-6f ? sum[x] / weight_[x] : mean[x]);
  }
}

const uint16_t* Scaler::Scale(const uint8_t* grey, int stride, int width, int height, const float* light, int toW,
                              int toH) {
  MakeTaps(width, toW, across_);
  MakeTaps(height, toH, down_);
  out_.resize(static_cast<size_t>(toW) * toH);
  Box(grey, stride, width, light);
  for (size_t i = 0; i < out_.size(); ++i) out_[i] = ToLight(mean_[i]);
  return out_.data();
}

const uint16_t* Scaler::KeepDetail(const uint8_t* grey, int stride, const float* light) {
  // Enlarging both ways, each scaled pixel is one source pixel or a blend
  // of two neighbours: there is no detail to keep.
  if (across_.to < across_.from || down_.to < down_.from) Detail(grey, stride, light);
  return out_.data();
}

}  // namespace frames
