// The command line of glowreel-frames.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace frames {

// A failure reported as one line "glowreel-frames: what", exit status 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A command line that cannot be understood at all: exit status 2.
struct UsageFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Fit { Contain, Cover, Stretch };
enum class Dither { Default, Ordered, FloydSteinberg, Atkinson, Threshold };
// What the picture is (--content): auto tells text, line art and flat
// graphics from photographs by their greys.
enum class Content { Auto, Photo, Graphic };
// How the picture shrinks (--scale): the area average of its light (box),
// that average pulled towards the pixels that stand out (detail, which
// keeps thin dark lines dark), or by default detail for what is
// thresholded and box for what is dithered.
enum class Downscale { Auto, Detail, Box };
// How a grey becomes a share of lit dots: its code value (what a screen
// shows, and what viewers' own 1-bit conversions do), or its light.
enum class Tone { Perceptual, Faithful };

struct Crop {
  int width = 0, height = 0, x = 0, y = 0;
  bool set = false;
  bool centred = true;  // WxH alone: x and y follow from the picture
  // The left and top edges in a picture of w x h; the crop fits.
  int Left(int w) const { return centred ? (w - width) / 2 : x; }
  int Top(int h) const { return centred ? (h - height) / 2 : y; }
  // Whether it fits in a picture of w x h, without overflow whatever the
  // numbers.
  bool Fits(int w, int h) const {
    return width <= w && height <= h && (centred || (x <= w - width && y <= h - height));
  }
};

struct Options {
  std::vector<std::string> inputs;
  std::string outdir;
  double fps = 0;  // 0: the source's own rate
  Fit fit = Fit::Contain;
  int rotate = 0;  // clockwise degrees: 0, 90, 180, 270
  bool mirror = false;
  bool invert = false;
  bool litDark = false;
  Crop crop;
  double start = 0;     // seconds
  double duration = 0;  // seconds; 0: to the end
  Dither dither = Dither::Default;
  Tone tone = Tone::Perceptual;
  int threshold = 128;
  bool thresholdSet = false;  // without --threshold, Otsu's level of each picture
  Content content = Content::Auto;
  Downscale downscale = Downscale::Auto;
  bool serpentine = false;
  double gamma = 1, brightness = 0, contrast = 1;
  long repeat = 1;
  bool preview = false;
  std::string gif;
  std::string sheet;  // a PNG of every dither and tone instead of frames
  bool force = false;
  bool help = false;
  bool version = false;
};

Options ParseOptions(int argc, char** argv);
extern const char* const HelpText;

}  // namespace frames
