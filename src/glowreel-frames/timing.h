// When frames go out: the rate a run takes when none is asked for, the one
// delay the script gives every frame, and the ticks (frames sent) that a
// stretch of the source fills.
#pragma once

#include <vector>

namespace frames {

// What the first look at an input found.
struct Probe {
  double rate, length;  // frames a second and seconds, 0 unknown
};

// The rate asked for (--fps), or when none (0) the first source's own that
// has a rate and a length, at most 50; several stills, or a pattern
// without a rate, play at 25.
double ChosenRate(double asked, const std::vector<Probe>& probes);

// The script's delay for rate, and the time each frame then really takes
// on the wire.
struct Timing {
  long delay;     // milliseconds, the script's
  double period;  // seconds a frame: the upload and the delay
};
Timing TimingFor(double rate);

// Ticks are the frames sent, every period seconds. The first tick at or
// after t seconds.
long TickAt(double t, double period);
// The ticks that best fill t seconds, so that the played length is within
// half a tick of the source's.
long TicksIn(double t, double period);

// About how many frames the inputs make, for the progress line: each from
// start on, at most duration (0: all) of it, at least one frame.
long ExpectedTicks(const std::vector<Probe>& probes, double start, double duration, double period);

}  // namespace frames
