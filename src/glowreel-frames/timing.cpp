#include "glowreel-frames/timing.h"

#include <algorithm>
#include <cmath>

namespace frames {

namespace {

// An upload to the module is 3168 port writes of about 1 us each (exactly
// that on the player's virtual clock); the player sleeps the script's delay
// after it.
constexpr double UploadMilliseconds = 3.168;
constexpr double DefaultMaxRate = 50;
// Several stills, or a pattern without a rate, play at this rate, as
// FFmpeg's image sequences do.
constexpr double StillsRate = 25;

// Bounded far beyond the script's frame lines, so that any time stamp fits
// a long.
long Ticks(double ticks) { return static_cast<long>(std::clamp(ticks, -1e15, 1e15)); }

}  // namespace

double ChosenRate(double asked, const std::vector<Probe>& probes) {
  if (asked != 0) return asked;
  for (const Probe& p : probes)
    if (p.rate > 0 && (p.length > 0 || probes.size() == 1)) return std::min(p.rate, DefaultMaxRate);
  return StillsRate;
}

Timing TimingFor(double rate) {
  // One delay for the whole script: the nearest to the rate asked for.
  // Which picture each frame shows follows from the period it really has.
  const long delay = std::max(0L, std::lround(1000 / rate - UploadMilliseconds));
  return {delay, (static_cast<double>(delay) + UploadMilliseconds) / 1000};
}

// A little slack, so that 0.6 s at 0.1 s a tick is tick 6 and not 7.
long TickAt(double t, double period) { return Ticks(std::ceil(t / period - 1e-6)); }

long TicksIn(double t, double period) { return Ticks(std::round(t / period)); }

long ExpectedTicks(const std::vector<Probe>& probes, double start, double duration, double period) {
  long total = 0;
  for (const Probe& p : probes) {
    double length = p.length - start;
    if (duration > 0) length = std::min(length, duration);
    total += length > 0 ? std::max(1L, TicksIn(length, period)) : 1;
  }
  return total;
}

}  // namespace frames
