// glowreel-frames: turns videos, animations and pictures into frame files
// and a script for glowreel.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "glowreel-frames/options.h"
#include "glowreel-frames/player.h"
#include "glowreel-frames/outdir.h"
#include "glowreel-frames/render.h"
#include "glowreel-frames/signals.h"
#include "glowreel-frames/sheet.h"
#include "glowreel-frames/decode.h"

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
constexpr int MaxFrames = 1000000;  // six digits of file name
// The script's frame lines: as many again, 11 MB of ani.txt and 4 MB here
// while it is made; 5.5 hours at 50 frames a second. Time stamps far apart
// stop here rather than fill the memory.
constexpr long MaxLines = 1000000;

double Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The progress line, on a terminal only.
class Progress {
 public:
  explicit Progress(long total) : shown_(isatty(STDERR_FILENO) == 1), total_(total), begin_(Seconds()) {}
  ~Progress() { Finish(); }  // an error's line starts on a clean line
  void Update(long done) {
    if (!shown_) return;
    const double now = Seconds();
    if (now - last_ < 0.2) return;
    last_ = now;
    ProgressShown(true);
    const double rate = static_cast<double>(done) / std::max(now - begin_, 1e-6);
    if (total_ > 0)
      fprintf(stderr, "\rglowreel-frames: %ld of about %ld frames, %.0f frames/s\033[K", done, total_, rate);
    else
      fprintf(stderr, "\rglowreel-frames: %ld frames, %.0f frames/s\033[K", done, rate);
  }
  void Finish() {
    if (shown_ && last_ > 0) fputs("\r\033[K", stderr);
    shown_ = false;
    ProgressShown(false);
  }

 private:
  bool shown_;
  long total_;
  double begin_, last_ = 0;
};

// Ticks are the frames sent, every period seconds: the upload and the delay.
// Bounded far beyond MaxLines, so that any time stamp fits a long.
long Ticks(double ticks) { return static_cast<long>(std::clamp(ticks, -1e15, 1e15)); }
// The first tick at or after t seconds; a little slack so that 0.6 s at
// 0.1 s a tick is tick 6 and not 7.
long TickAt(double t, double period) { return Ticks(std::ceil(t / period - 1e-6)); }
// The ticks that best fill t seconds, so that the played length is within
// half a tick of the source's.
long TicksIn(double t, double period) { return Ticks(std::round(t / period)); }

// Names dir for the shell, quoted only when it has to be.
std::string ShellWord(const std::string& s) {
#ifdef _WIN32
  // cmd's quoting: double quotes, which no Windows name holds.
  if (!s.empty() && s.find_first_of(" &|<>^%()") == std::string::npos) return s;
  return "\"" + s + "\"";
#else
  bool plain = !s.empty() && s[0] != '-' && s[0] != '~';
  for (char c : s)
    if (!(isalnum(static_cast<unsigned char>(c)) || strchr("_./,:@%+=-", c))) plain = false;
  if (plain) return s;
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
#endif
}

void CheckCrop(const Crop& crop, const Source& s) {
  if (crop.set && !crop.Fits(s.Width(), s.Height())) throw Failure(CropMismatch(crop, s.Path(), s.Width(), s.Height()));
}

// What the first look at an input found.
struct Probe {
  double rate, length;
};

// Decodes every input, one open at a time, and writes its frames; a frame
// is sent every period seconds, and shows the picture the source shows at
// that moment. lines gets the script's frame numbers, files the count of
// frame files written. kept is a single input still open from the first
// look, or null.
void Convert(const Options& o, double period, long total, std::unique_ptr<Source> kept, OutputDir& out,
             std::vector<int>& lines, int& files) {
  Renderer renderer(o);
  Progress progress(total);
  Dots dots;
  FrameFile file, previous;
  AVFrame* frame = av_frame_alloc();
  AVFrame* pending = av_frame_alloc();
  if (!frame || !pending) throw std::bad_alloc();
  std::unique_ptr<AVFrame*, void (*)(AVFrame**)> holdFrame(&frame, av_frame_free);
  std::unique_ptr<AVFrame*, void (*)(AVFrame**)> holdPending(&pending, av_frame_free);

  // Shows pending for ticks more ticks: one new frame file, or the previous
  // one again when the picture came out the same.
  Dither dither = o.dither;
  auto emit = [&](Source& s, long ticks, bool singleStill) {
    if (ticks <= 0) return;
    if (dither == Dither::Default) dither = singleStill ? Dither::FloydSteinberg : Dither::Ordered;
    renderer.Render(pending, s.SampleAspect(pending), s.Path(), dither, dots);
    PackFrame(dots, o.invert, file);
    if (static_cast<long>(lines.size()) + ticks > MaxLines) {
      char rate[32];
      snprintf(rate, sizeof rate, "%.2f", 1 / period);
      throw Failure("more than " + std::to_string(MaxLines) + " frames for ani.txt at " + std::string(rate) +
                    " frames a second; give a shorter --duration or a lower --fps");
    }
    if (files == 0 || file != previous) {
      if (files == MaxFrames) throw Failure("more than 1000000 frame files; try a lower --fps or a --duration");
      out.WriteFrame(files++, file);
      previous = file;
    }
    for (long i = 0; i < ticks; ++i) lines.push_back(files - 1);
    progress.Update(static_cast<long>(lines.size()));
  };

  std::vector<std::string> damage;
  for (const std::string& input : o.inputs) {
    // Opened again here rather than kept open from the first look: a
    // thousand stills need no thousand files open, nor a hundred videos
    // their decoders' threads at once.
    const auto s = kept ? std::move(kept) : std::make_unique<Source>(input, o);
    s->Seek(o.start);
    // Ticks before lastTick are taken.
    const long lastTick = o.duration > 0 ? std::max(1L, TicksIn(o.duration, period)) : LONG_MAX;
    long tick = 0;  // the next tick to fill, counted from the input's origin
    double origin = o.start;
    int decoded = 0;
    double start, duration;
    bool havePending = false, firstSeen = false;
    while (tick < lastTick && s->Next(frame, &start, &duration)) {
      if (!firstSeen && o.start == 0) origin = start;  // a source's first picture is its beginning
      firstSeen = true;
      ++decoded;
      if (havePending) {
        // pending stays until this picture: it fills the ticks before it.
        const long until = std::min(TickAt(start - origin, period), lastTick);
        emit(*s, until - tick, false);
        tick = std::max(tick, until);
      }
      av_frame_unref(pending);
      av_frame_move_ref(pending, frame);
      havePending = true;
    }
    if (!havePending) {
      if (s->Damaged() > 0) throw Failure("cannot decode " + s->Path() + ": its data is damaged");
      throw Failure(o.start > 0 ? "nothing in " + s->Path() + " from --start on"
                                : "cannot decode " + s->Path() + ": no picture found");
    }
    if (tick < lastTick) {
      if (decoded == 1 && tick == 0) {
        emit(*s, 1, o.inputs.size() == 1);  // a still: one frame
      } else {
        // The last picture lasts as long as the source says, or one frame;
        // the source's end is the nearest tick to its own.
        const double stay = duration > 0 ? duration : s->Rate() > 0 ? 1 / s->Rate() : period;
        const double end = start + stay - origin;
        if (end <= 0 && o.start > 0) throw Failure("nothing in " + s->Path() + " from --start on");
        long until = std::min(TicksIn(end, period), lastTick);
        if (tick == 0) until = std::max(until, 1L);  // every input shows
        emit(*s, until - tick, false);
      }
    }
    av_frame_unref(pending);
    const std::string what = s->Damage();
    if (!what.empty()) damage.push_back(s->Path() + ": " + what);
  }
  progress.Finish();
  // A cut or a few broken packets in a long video are no reason to stop,
  // but they are said.
  for (const std::string& line : damage) fprintf(stderr, "glowreel-frames: %s\n", line.c_str());
}

int Run(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  if (o.help) {
    fputs(HelpText, stdout);
    return 0;
  }
  if (o.version) {
    puts("glowreel-frames " GLOWREEL_VERSION);
    return 0;
  }
  GifTarget gif;
  if (!o.gif.empty()) gif = CheckGif(o.gif);
  av_log_set_level(AV_LOG_QUIET);  // our own messages, one line each

  // Everything that can be refused is refused before anything is written;
  // each input is closed again once looked at, but for a single one.
  std::vector<Probe> probes;
  std::unique_ptr<Source> kept;
  for (const std::string& input : o.inputs) {
    auto s = std::make_unique<Source>(input, o);
    CheckCrop(o.crop, *s);
    probes.push_back({s->Rate(), s->Length()});
    if (o.inputs.size() == 1) kept = std::move(s);
  }
  if (!o.sheet.empty()) {
    // The sheet shows one moment of the first input.
    if (!kept) kept = std::make_unique<Source>(o.inputs.front(), o);
    WriteSheet(o, *kept);
    return 0;
  }
  OutputDir out(o.outdir, o.force);

  double fps = o.fps;
  if (fps == 0) {
    fps = StillsRate;
    for (const Probe& p : probes)
      if (p.rate > 0 && (p.length > 0 || probes.size() == 1)) {
        fps = std::min(p.rate, DefaultMaxRate);
        break;
      }
  }
  // One delay for the whole script: the nearest to the rate asked for.
  // Which picture each frame shows follows from the period it really has.
  const long delay = std::max(0L, std::lround(1000 / fps - UploadMilliseconds));
  const double period = (static_cast<double>(delay) + UploadMilliseconds) / 1000;
  long total = 0;
  for (const Probe& p : probes) {
    double length = p.length - o.start;
    if (o.duration > 0) length = std::min(length, o.duration);
    total += length > 0 ? std::max(1L, TicksIn(length, period)) : 1;
  }

  out.Prepare();
  std::vector<int> lines;
  int files = 0;
  try {
    Convert(o, period, total, std::move(kept), out, lines, files);
    out.WriteScript(o.repeat, delay, lines, files);
  } catch (...) {
    out.Abandon();
    throw;
  }

  const double pass = static_cast<double>(lines.size()) * period;
  printf("%s: %d frame files, %zu frames in ani.txt, delay %ld ms\n", o.outdir.c_str(), files, lines.size(), delay);
  if (o.repeat > 1)
    printf("On the wire: %.2f frames a second, %.2f s a pass, %.2f s in all\n", 1 / period, pass,
           pass * static_cast<double>(o.repeat));
  else
    printf("On the wire: %.2f frames a second, %.2f s in all\n", 1 / period, pass);
  // A name that starts with '-' would be taken for an option of cd.
  printf("cd %s && glowreel ani.txt\n", ShellWord(o.outdir[0] == '-' ? "./" + o.outdir : o.outdir).c_str());
  if (fflush(stdout) != 0 || ferror(stdout))
    throw Failure(std::string("cannot write to standard output: ") + strerror(errno));

  // The recording on the virtual clock, as fast as the machine can; the
  // preview in real time.
  int stop = 0;
  if (gif.wanted) stop = RecordGif(o.outdir, gif, o.gif);
  if (o.preview && stop == 0) stop = Preview(o.outdir);
  if (stop != 0) EndBySignal(stop);
  return 0;
}

}  // namespace

}  // namespace frames

int main(int argc, char** argv) {
  frames::WatchSignals();  // before any thread starts: they all leave signals to its own
  try {
    return frames::Run(argc, argv);
  } catch (const frames::UsageFailure& e) {
    fprintf(stderr, "glowreel-frames: %s\n", e.what());
    return 2;
  } catch (const frames::Failure& e) {
    fprintf(stderr, "glowreel-frames: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "glowreel-frames: out of memory\n");
    return 1;
  }
}
