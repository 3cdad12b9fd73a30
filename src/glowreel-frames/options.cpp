/*
 * Turns the command line into Options: getopt_long takes long options only and hands each key to
 * Take, which checks its value through Number, Whole, Time, Rate, ParseCrop or Choice. A bad value
 * throws Failure through BadValue, naming the option and the value; an unknown or ambiguous word,
 * or a missing value, throws UsageFailure. Once the options are read, TakeOperands splits the
 * remaining words into the inputs and OUTDIR, or the one input that --sheet takes. A later option
 * of the same kind overrides an earlier one.
 */
#include "glowreel-frames/options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

extern "C" {
#include <libavutil/parseutils.h>
}

namespace frames {

// Run prints this as it stands for --help; the choices and ranges it lists are the ones Take and
// its helpers enforce.
const char* const HelpText =
    "Usage: glowreel-frames [OPTIONS] INPUT... OUTDIR\n"
    "   or: glowreel-frames --sheet FILE.png [OPTIONS] INPUT\n"
    "Turns a video, an animated GIF or APNG, still pictures or an image sequence\n"
    "(shot%04d.png) into frame files 000000.bmp... and the script ani.txt for\n"
    "glowreel, in OUTDIR (created if missing).\n"
    "\n"
    "Timing:\n"
    "  --fps N             frames a second, such as 25, 29.97 or 30000/1001\n"
    "                      (default: the source's own, at most 50)\n"
    "  --start T           begin T into each video (seconds or [HH:]MM:SS[.ms])\n"
    "  --duration T        take at most T of each video\n"
    "  --repeat N          times the script plays its frames (default 1)\n"
    "Picture:\n"
    "  --fit MODE          contain (default: pad with unlit dots), cover (fill,\n"
    "                      crop the centre) or stretch\n"
    "  --crop WxH+X+Y      take this part of the source picture before scaling;\n"
    "                      WxH alone takes the centre\n"
    "  --rotate DEG        0, 90, 180 or 270 clockwise\n"
    "  --mirror            flip left and right\n"
    "  --lit bright|dark   which parts of the source light up (default bright)\n"
    "  --invert            swap lit and unlit dots in the whole frame\n"
    "Tone:\n"
    "  --content KIND      auto (default), photo or graphic: text, line art and\n"
    "                      flat graphics get a threshold between their two greys\n"
    "  --dither MODE       ordered, floyd-steinberg, atkinson or threshold; by\n"
    "                      default floyd-steinberg for stills and still shots,\n"
    "                      ordered where a video moves, threshold for graphics\n"
    "  --serpentine        diffuse every other row right to left\n"
    "  --scale MODE        box (the average of the light, default for what is\n"
    "                      dithered) or detail (keeps thin dark lines, default\n"
    "                      for what is thresholded)\n"
    "  --tone MODE         perceptual (default: dots lit as a screen shows the\n"
    "                      greys) or faithful (dots lit as the light they give)\n"
    "  --threshold N       0..255, the grey level that lights a dot (default: the\n"
    "                      level that best splits the picture's greys in two)\n"
    "  --gamma G           above 1 brightens the mid-tones (default 1)\n"
    "  --brightness B      -1..1, added to every level (default 0)\n"
    "  --contrast C        0..10, spread around the middle grey (default 1)\n"
    "Output:\n"
    "  --preview           play the result on the terminal straight away\n"
    "  --gif FILE          also record the result as an animated GIF\n"
    "  --sheet FILE        write a PNG of the picture at --start in every dither\n"
    "                      and tone, side by side, instead of frames (no OUTDIR)\n"
    "  --force             replace the frames already in OUTDIR\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

namespace {

// Always a Failure rather than a UsageFailure, so main exits with status 1; for example --gamma 20
// reports "--gamma 20: must be between 0.1 and 10".
[[noreturn]] void BadValue(const char* option, const char* value, const std::string& why) {
  throw Failure(std::string("--") + option + " " + value + ": " + why);
}

// The whole value must be consumed, so "1.5x" is refused; errno is cleared first so that an
// overflowing value is caught, and isfinite refuses the "inf" and "nan" that strtod accepts. Both
// bounds are allowed.
double Number(const char* option, const char* value, double low, double high) {
  errno = 0;
  char* end = nullptr;
  const double x = strtod(value, &end);
  if (end == value || *end != '\0' || errno != 0 || !std::isfinite(x)) BadValue(option, value, "not a number");
  if (x < low || x > high) {
    char range[96];
    // %g keeps the bounds short: "between -1 and 1", not "-1.000000".
    snprintf(range, sizeof range, "must be between %g and %g", low, high);
    BadValue(option, value, range);
  }
  return x;
}

// Base 10, so "010" is ten, not eight; errno catches a value beyond what a long holds, and both
// bounds are allowed.
long Whole(const char* option, const char* value, long low, long high) {
  errno = 0;
  char* end = nullptr;
  const long x = strtol(value, &end, 10);
  if (end == value || *end != '\0' || errno != 0) BadValue(option, value, "not a whole number");
  if (x < low || x > high) BadValue(option, value, "must be between " + std::to_string(low) + " and " + std::to_string(high));
  return x;
}

// av_parse_time, reading a duration, gives microseconds: "1:30" is 90000000, so 90.0 seconds; a
// negative time is refused.
double Time(const char* option, const char* value) {
  int64_t microseconds = 0;
  if (av_parse_time(&microseconds, value, 1) < 0 || microseconds < 0)
    BadValue(option, value, "not a time (seconds, or [HH:]MM:SS[.ms])");
  return static_cast<double>(microseconds) / 1e6;
}

// A whole number of at most 2147483647 written in digits alone, so that
// what a refusal quotes is what was given; advances text past it.
bool Digits(const char*& text, int& out) {
  // At least one digit is needed, with no sign or space. x is at most INT_MAX before each step, so
  // x * 10 + 9 fits in a long long; "2147483648" fails on its last digit.
  if (*text < '0' || *text > '9') return false;
  long long x = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    x = x * 10 + (*text - '0');
    if (x > INT_MAX) return false;
  }
  out = static_cast<int>(x);
  return true;
}

// WxH+X+Y, or WxH alone for the centre of the picture.
Crop ParseCrop(const char* value) {
  Crop c;
  const char* p = value;
  // *p++ only runs, and steps past the 'x', when the width was read; "320x240" gives width 320 and
  // height 240.
  bool ok = Digits(p, c.width) && *p++ == 'x' && Digits(p, c.height);
  if (ok && *p == '+') {
    ++p;
    ok = Digits(p, c.x) && *p++ == '+' && Digits(p, c.y);
    c.centred = false;
  }
  // A zero offset is allowed but a zero size is not; "320x240+0" fails because after the 0 the
  // code finds the end, not a second '+'.
  if (!ok || *p != '\0' || c.width == 0 || c.height == 0)
    BadValue("crop", value, "not WxH+X+Y or WxH (whole numbers up to 2147483647, a width and height above 0)");
  c.set = true;
  return c;
}

// N, a decimal or a ratio such as 30000/1001.
double Rate(const char* value) {
  // Without a slash the value is a plain number; with one, the numerator is parsed from a copy
  // that ends at the slash, so strtod has to consume it all.
  const char* slash = strchr(value, '/');
  if (!slash) return Number("fps", value, 0.01, 1000);
  const std::string over(value, slash);
  errno = 0;
  char* end = nullptr;
  const double num = strtod(over.c_str(), &end);
  // If the numerator set errno, numOk is already false, so errno does not need clearing before the
  // denominator; a denominator of 0 or below is refused before dividing.
  const bool numOk = !over.empty() && *end == '\0' && errno == 0 && std::isfinite(num);
  const double den = strtod(slash + 1, &end);
  if (!numOk || end == slash + 1 || *end != '\0' || errno != 0 || !std::isfinite(den) || den <= 0)
    BadValue("fps", value, "not a number");
  const double x = num / den;
  // The ratio is checked as a whole: "30000/1001" is about 29.97 and passes, "1/1000" is 0.001 and
  // is refused.
  if (!std::isfinite(x) || x < 0.01 || x > 1000) BadValue("fps", value, "must be between 0.01 and 1000");
  return x;
}

// Matches the exact, case-sensitive name, and builds the list of names as it goes, so that a miss
// such as --fit fill reports "must be one of contain, cover, stretch". BadValue never returns, so
// nothing follows the loop.
template <typename T>
T Choice(const char* option, const char* value, std::initializer_list<std::pair<const char*, T>> choices) {
  std::string names;
  for (const auto& [name, choice] : choices) {
    if (strcmp(name, value) == 0) return choice;
    names += names.empty() ? name : std::string(", ") + name;
  }
  BadValue(option, value, "must be one of " + names);
}

// The keys start at 256, above any character, so that getopt_long's '?' and ':' fall below KeyFps,
// which is how ParseOptions tells them apart.
enum Key {
  KeyFps = 256, KeyStart, KeyDuration, KeyRepeat, KeyFit, KeyCrop, KeyRotate, KeyMirror, KeyLit, KeyInvert,
  KeyDither, KeyThreshold, KeyGamma, KeyBrightness, KeyContrast, KeyPreview, KeyGif, KeyForce, KeyHelp,
  KeyVersion, KeyTone, KeySheet, KeyContent, KeySerpentine, KeyScale,
};

// flag is nullptr in every entry, so getopt_long returns val, the Key; the all-null last entry
// ends the scan both here and in Unknown.
const option LongOptions[] = {
    {"fps", required_argument, nullptr, KeyFps},
    {"start", required_argument, nullptr, KeyStart},
    {"duration", required_argument, nullptr, KeyDuration},
    {"repeat", required_argument, nullptr, KeyRepeat},
    {"fit", required_argument, nullptr, KeyFit},
    {"crop", required_argument, nullptr, KeyCrop},
    {"rotate", required_argument, nullptr, KeyRotate},
    {"mirror", no_argument, nullptr, KeyMirror},
    {"lit", required_argument, nullptr, KeyLit},
    {"invert", no_argument, nullptr, KeyInvert},
    {"dither", required_argument, nullptr, KeyDither},
    {"threshold", required_argument, nullptr, KeyThreshold},
    {"gamma", required_argument, nullptr, KeyGamma},
    {"brightness", required_argument, nullptr, KeyBrightness},
    {"contrast", required_argument, nullptr, KeyContrast},
    {"preview", no_argument, nullptr, KeyPreview},
    {"gif", required_argument, nullptr, KeyGif},
    {"force", no_argument, nullptr, KeyForce},
    {"help", no_argument, nullptr, KeyHelp},
    {"version", no_argument, nullptr, KeyVersion},
    {"tone", required_argument, nullptr, KeyTone},
    {"sheet", required_argument, nullptr, KeySheet},
    {"content", required_argument, nullptr, KeyContent},
    {"serpentine", no_argument, nullptr, KeySerpentine},
    {"scale", required_argument, nullptr, KeyScale},
    {nullptr, 0, nullptr, 0},
};

// The word getopt_long could not take: an unknown option, or an
// abbreviation that fits several.
[[noreturn]] void Unknown(const char* word) {
  // A nonzero optopt means a short option, and none is defined, so the message then names that
  // letter.
  if (optopt == 0 && strncmp(word, "--", 2) == 0) {
    // getopt_long takes a unique abbreviation; one that fits several
    // options is named with them rather than called unknown.
    const std::string typed(word + 2, strcspn(word + 2, "="));
    std::string candidates;
    // For example, "--f" fits fps, fit and force and is reported as ambiguous; "--xyz" fits none
    // and is reported as unknown.
    for (const option* l = LongOptions; l->name; ++l)
      if (!typed.empty() && strncmp(l->name, typed.c_str(), typed.size()) == 0)
        candidates += (candidates.empty() ? "--" : ", --") + std::string(l->name);
    if (candidates.find(',') != std::string::npos)
      throw UsageFailure("option --" + typed + " is ambiguous: " + candidates + " (see --help)");
  }
  throw UsageFailure(std::string("unknown option ") + (optopt ? std::string("-") + char(optopt) : word) +
                     " (see --help)");
}

// Sets what option key with value v asks for in o.
void Take(int key, const char* v, Options& o) {
  // Every key in LongOptions has its case here, and an option given twice keeps its last value.
  switch (key) {
    case KeyFps: o.fps = Rate(v); break;
    case KeyStart: o.start = Time("start", v); break;
    case KeyDuration:
      o.duration = Time("duration", v);
      // Time already refuses a negative time; only --duration refuses 0 as well, so --start 0 is
      // allowed.
      if (o.duration <= 0) BadValue("duration", v, "must be above 0");
      break;
    case KeyRepeat: o.repeat = Whole("repeat", v, 1, 2147483647); break;
    case KeyFit:
      o.fit = Choice<Fit>("fit", v, {{"contain", Fit::Contain}, {"cover", Fit::Cover}, {"stretch", Fit::Stretch}});
      break;
    case KeyCrop: o.crop = ParseCrop(v); break;
    case KeyRotate: o.rotate = Choice<int>("rotate", v, {{"0", 0}, {"90", 90}, {"180", 180}, {"270", 270}}); break;
    case KeyMirror: o.mirror = true; break;
    case KeyLit: o.litDark = Choice<bool>("lit", v, {{"bright", false}, {"dark", true}}); break;
    case KeyInvert: o.invert = true; break;
    case KeyDither:
      o.dither = Choice<Dither>("dither", v,
                                {{"ordered", Dither::Ordered}, {"floyd-steinberg", Dither::FloydSteinberg},
                                 {"atkinson", Dither::Atkinson}, {"threshold", Dither::Threshold}});
      break;
    case KeyThreshold:
      // thresholdSet is what Looks checks, so that an explicit --threshold 0 is kept instead of
      // being replaced by Otsu's level.
      o.threshold = static_cast<int>(Whole("threshold", v, 0, 255));
      o.thresholdSet = true;
      break;
    case KeyContent:
      o.content = Choice<Content>("content", v, {{"auto", Content::Auto}, {"photo", Content::Photo},
                                                 {"graphic", Content::Graphic}});
      break;
    case KeySerpentine: o.serpentine = true; break;
    case KeyScale:
      o.downscale = Choice<Downscale>("scale", v, {{"auto", Downscale::Auto}, {"detail", Downscale::Detail},
                                                   {"box", Downscale::Box}});
      break;
    case KeyGamma: o.gamma = Number("gamma", v, 0.1, 10); break;
    case KeyBrightness: o.brightness = Number("brightness", v, -1, 1); break;
    case KeyContrast: o.contrast = Number("contrast", v, 0, 10); break;
    case KeyPreview: o.preview = true; break;
    case KeyGif:
      // The value is quoted as '' so that the message shows that a name was given but was empty.
      if (*v == '\0') BadValue("gif", "''", "an empty file name");
      o.gif = v;
      break;
    case KeyForce: o.force = true; break;
    case KeyTone:
      o.tone = Choice<Tone>("tone", v, {{"perceptual", Tone::Perceptual}, {"faithful", Tone::Faithful}});
      break;
    case KeySheet:
      if (*v == '\0') BadValue("sheet", "''", "an empty file name");
      o.sheet = v;
      break;
    case KeyHelp: o.help = true; break;
    case KeyVersion: o.version = true; break;
  }
}

// The INPUTs and OUTDIR, the words left after the options.
void TakeOperands(int count, char** words, Options& o) {
  // Every option has been read by the time this runs, so o.sheet is already final when it decides
  // how to read the words.
  if (!o.sheet.empty()) {
    // A sheet shows one moment of one input and writes no frames.
    if (count != 1) throw UsageFailure("--sheet takes one INPUT and no OUTDIR (see --help)");
    o.inputs.emplace_back(words[0]);
    return;
  }
  if (count < 2) throw UsageFailure("needs at least one INPUT and an OUTDIR (see --help)");
  for (int i = 0; i < count - 1; ++i) o.inputs.emplace_back(words[i]);
  o.outdir = words[count - 1];
  // A Failure, not a UsageFailure, so the exit status is 1 rather than 2.
  if (o.outdir.empty()) throw Failure("OUTDIR is an empty name");
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options o;
  // opterr = 0 stops getopt from printing messages of its own; resetting optind makes the scan
  // start again from argv[1].
  opterr = 0;  // our own messages, one line each
  optind = 1;
  int key;
  // Options may come before or after the operands; a file name that begins
  // with '-' goes after "--".
  while ((key = getopt_long(argc, argv, ":", LongOptions, nullptr)) != -1) {
    // By now optind is past the option that needed the value, so argv[optind - 1] is that option's
    // word.
    if (key == ':') throw UsageFailure(std::string(argv[optind - 1]) + " needs a value (see --help)");
    if (key < KeyFps) Unknown(argv[optind - 1]);  // '?'
    Take(key, optarg, o);
    // Returning here means "glowreel-frames --help" needs no INPUT or OUTDIR, and none of the
    // later options are checked.
    if (o.help || o.version) return o;  // the rest is not looked at
  }
  // GNU getopt_long moves the operands behind the options, so they all start at argv + optind.
  TakeOperands(argc - optind, argv + optind, o);
  return o;
}

}  // namespace frames
