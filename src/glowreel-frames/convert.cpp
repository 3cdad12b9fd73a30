#include "glowreel-frames/convert.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>

#include "glowreel-frames/dither.h"
#include "glowreel-frames/render.h"
#include "glowreel-frames/signals.h"
#include "glowreel-frames/timing.h"

namespace frames {

namespace {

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

// How far one input's decoding has got.
struct Position {
  // Ticks before lastTick are taken; tick is the next to fill, counted
  // from origin, the input's moment that tick 0 shows.
  long lastTick;
  long tick = 0;
  double origin;
  int decoded = 0;  // pictures decoded
  // The pending picture's, as Source::Next gives them.
  double start = 0, duration = 0;
};

// One run's conversion: the picture decoded last waits (pending) until the
// next one says how many ticks it fills.
class Converter {
 public:
  Converter(const Options& o, double period, long total, OutputDir& out, std::vector<int>& lines, int& files)
      : o_(o), period_(period), out_(out), lines_(lines), files_(files), renderer_(o), progress_(total), looks_(o) {
    if (!frame_ || !pending_) {
      av_frame_free(&frame_);
      av_frame_free(&pending_);
      throw std::bad_alloc();
    }
  }
  ~Converter() {
    av_frame_free(&frame_);
    av_frame_free(&pending_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Decodes one input to the end, or to --duration, and shows its pictures.
  void Input(Source& s);
  // Clears the progress line and says what was damaged.
  void Finish();

 private:
  void ShowPictures(Source& s, Position& at);
  [[noreturn]] void NothingDecoded(const Source& s) const;
  void ShowLast(Source& s, Position& at);
  void Show(Source& s, long ticks, bool singleStill);
  void CheckLines(long ticks) const;

  const Options& o_;
  const double period_;
  OutputDir& out_;
  std::vector<int>& lines_;
  int& files_;
  Renderer renderer_;
  Progress progress_;
  Looks looks_;  // how each picture is dithered
  Dots dots_;
  FrameFile file_, previous_;
  AVFrame* frame_ = av_frame_alloc();
  AVFrame* pending_ = av_frame_alloc();
  std::vector<std::string> damage_;
};

void Converter::Input(Source& s) {
  s.Seek(o_.start);
  Position at;
  at.lastTick = o_.duration > 0 ? std::max(1L, TicksIn(o_.duration, period_)) : LONG_MAX;
  at.origin = o_.start;
  ShowPictures(s, at);
  if (at.decoded == 0) NothingDecoded(s);
  if (at.tick < at.lastTick) ShowLast(s, at);
  av_frame_unref(pending_);
  const std::string what = s.Damage();
  if (!what.empty()) damage_.push_back(s.Path() + ": " + what);
}

// Each picture decoded shows from its own tick until the next one's: the
// last stays pending.
void Converter::ShowPictures(Source& s, Position& at) {
  while (at.tick < at.lastTick && s.Next(frame_, &at.start, &at.duration)) {
    if (at.decoded == 0 && o_.start == 0) at.origin = at.start;  // a source's first picture is its beginning
    if (at.decoded++ > 0) {
      // pending stays until this picture: it fills the ticks before it.
      const long until = std::min(TickAt(at.start - at.origin, period_), at.lastTick);
      Show(s, until - at.tick, false);
      at.tick = std::max(at.tick, until);
    }
    av_frame_unref(pending_);
    av_frame_move_ref(pending_, frame_);
  }
}

void Converter::NothingDecoded(const Source& s) const {
  if (s.Damaged() > 0) throw Failure("cannot decode " + s.Path() + ": its data is damaged");
  throw Failure(o_.start > 0 ? "nothing in " + s.Path() + " from --start on"
                             : "cannot decode " + s.Path() + ": no picture found");
}

// The last picture lasts as long as the source says, or one frame; the
// source's end is the nearest tick to its own. A still is one frame.
void Converter::ShowLast(Source& s, Position& at) {
  if (at.decoded == 1 && at.tick == 0) {
    Show(s, 1, o_.inputs.size() == 1);
    return;
  }
  double stay = period_;
  if (at.duration > 0)
    stay = at.duration;
  else if (s.Rate() > 0)
    stay = 1 / s.Rate();
  const double end = at.start + stay - at.origin;
  if (end <= 0 && o_.start > 0) throw Failure("nothing in " + s.Path() + " from --start on");
  long until = std::min(TicksIn(end, period_), at.lastTick);
  if (at.tick == 0) until = std::max(until, 1L);  // every input shows
  Show(s, until - at.tick, false);
}

// Shows pending for ticks more ticks: one new frame file, or the previous
// one again when the picture came out the same.
void Converter::Show(Source& s, long ticks, bool singleStill) {
  if (ticks <= 0) return;
  looks_.video = !singleStill;
  renderer_.Render(pending_, s.SampleAspect(pending_), s.Path(), looks_, dots_);
  PackFrame(dots_, o_.invert, file_);
  CheckLines(ticks);
  if (files_ == 0 || file_ != previous_) {
    if (files_ == MaxFrames) throw Failure("more than 1000000 frame files; try a lower --fps or a --duration");
    out_.WriteFrame(files_++, file_);
    previous_ = file_;
  }
  for (long i = 0; i < ticks; ++i) lines_.push_back(files_ - 1);
  progress_.Update(static_cast<long>(lines_.size()));
}

void Converter::CheckLines(long ticks) const {
  if (static_cast<long>(lines_.size()) + ticks <= MaxLines) return;
  char rate[32];
  snprintf(rate, sizeof rate, "%.2f", 1 / period_);
  throw Failure("more than " + std::to_string(MaxLines) + " frames for ani.txt at " + std::string(rate) +
                " frames a second; give a shorter --duration or a lower --fps");
}

void Converter::Finish() {
  progress_.Finish();
  // A cut or a few broken packets in a long video are no reason to stop,
  // but they are said.
  for (const std::string& line : damage_) fprintf(stderr, "glowreel-frames: %s\n", line.c_str());
}

}  // namespace

void Convert(const Options& o, double period, long total, std::unique_ptr<Source> kept, OutputDir& out,
             std::vector<int>& lines, int& files) {
  Converter converter(o, period, total, out, lines, files);
  for (const std::string& input : o.inputs) {
    // Opened again here rather than kept open from the first look: a
    // thousand stills need no thousand files open, nor a hundred videos
    // their decoders' threads at once.
    const auto s = kept ? std::move(kept) : std::make_unique<Source>(input, o);
    converter.Input(*s);
  }
  converter.Finish();
}

}  // namespace frames
