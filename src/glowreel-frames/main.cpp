// glowreel-frames: turns videos, animations and pictures into frame files
// and a script for glowreel.
#include <unistd.h>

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
#include "glowreel-frames/system.h"
#include "glowreel-frames/outdir.h"
#include "glowreel-frames/render.h"
#include "glowreel-frames/decode.h"

namespace frames {

namespace {

// An upload to the module is 3168 port writes of about 1 us each; the player
// sleeps the script's delay after it.
constexpr double UploadMilliseconds = 3.2;
constexpr double DefaultMaxRate = 50;
// Several stills, or a pattern without a rate, play at this rate, as
// FFmpeg's image sequences do.
constexpr double StillsRate = 25;
constexpr int MaxFrames = 1000000;  // six digits of file name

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
    const double rate = static_cast<double>(done) / std::max(now - begin_, 1e-6);
    if (total_ > 0)
      fprintf(stderr, "\rglowreel-frames: %ld of about %ld frames, %.0f frames/s\033[K", done, total_, rate);
    else
      fprintf(stderr, "\rglowreel-frames: %ld frames, %.0f frames/s\033[K", done, rate);
  }
  void Finish() {
    if (shown_ && last_ > 0) fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool shown_;
  long total_;
  double begin_, last_ = 0;
};

// The first tick at or after t seconds, for ticks every 1/fps seconds;
// a little slack so that 0.6 s at 10 fps is tick 6 and not 7.
long TickAt(double t, double fps) { return static_cast<long>(std::ceil(t * fps - 1e-6)); }

// Names dir for the shell, quoted only when it has to be.
std::string ShellWord(const std::string& s) {
  bool plain = !s.empty() && s[0] != '-' && s[0] != '~';
  for (char c : s)
    if (!(isalnum(static_cast<unsigned char>(c)) || strchr("_./,:@%+=-", c))) plain = false;
  if (plain) return s;
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the player on the script in dir with GLOWREEL_PORT=port. Its own
// summary lines are not ours: they go nowhere; what it draws and its errors
// go to stderr.
void Play(const std::string& dir, const std::string& port) {
  const std::string player = PlayerPath();
  const int status = RunPlayer(player, dir, port);
  if (status < 0) throw Failure(std::string("cannot run glowreel: ") + strerror(errno));
  if (status == 127) throw Failure("cannot run the player " + player);
  if (status != 0) throw Failure("glowreel failed on " + dir + "/ani.txt with port " + port);
}

void CheckCrop(const Crop& crop, const Source& s) {
  if (crop.set && (crop.x + crop.width > s.Width() || crop.y + crop.height > s.Height()))
    throw Failure(CropMismatch(crop, s.Path(), s.Width(), s.Height()));
}

// Decodes every input and writes its frames; lines gets the script's frame
// numbers, files the count of frame files written.
void Convert(const Options& o, double fps, long total, std::vector<std::unique_ptr<Source>>& sources,
             OutputDir& out, std::vector<int>& lines, int& files) {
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
    if (files == 0 || file != previous) {
      if (files == MaxFrames) throw Failure("more than 1000000 frame files; try a lower --fps or a --duration");
      out.WriteFrame(files++, file);
      previous = file;
    }
    for (long i = 0; i < ticks; ++i) lines.push_back(files - 1);
    progress.Update(static_cast<long>(lines.size()));
  };

  for (auto& s : sources) {
    s->Seek(o.start);
    const long lastTick = o.duration > 0 ? TickAt(o.duration, fps) : LONG_MAX;  // ticks before it are taken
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
        const long until = std::min(TickAt(start - origin, fps), lastTick);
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
        emit(*s, 1, sources.size() == 1);  // a still: one frame
      } else {
        // The last picture lasts as long as the source says, or one frame.
        double stay = duration > 0 ? duration : s->Rate() > 0 ? 1 / s->Rate() : 1 / fps;
        long until = std::min(TickAt(start + stay - origin, fps), lastTick);
        if (until <= 0) {
          if (o.start > 0) throw Failure("nothing in " + s->Path() + " from --start on");
          until = 1;
        }
        emit(*s, until - tick, false);
      }
    }
    av_frame_unref(pending);
  }
  progress.Finish();
  // A few broken packets in a long video are no reason to stop, but they
  // are said.
  for (const auto& s : sources)
    if (s->Damaged() > 0)
      fprintf(stderr, "glowreel-frames: %s: %d damaged packets skipped\n", s->Path().c_str(), s->Damaged());
}

int Run(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  if (o.help) {
    fputs(HelpText, stdout);
    return 0;
  }
  std::string gifPort;
  if (!o.gif.empty()) {
    const std::string gif = Absolute(o.gif);
    if (gif.find('+') != std::string::npos)
      throw Failure("--gif " + o.gif + ": the player cannot take a file name with '+' in it");
    gifPort = "gif:" + gif;
  }
  av_log_set_level(AV_LOG_QUIET);  // our own messages, one line each

  // Everything that can be refused is refused before anything is written.
  std::vector<std::unique_ptr<Source>> sources;
  for (const std::string& input : o.inputs) {
    sources.push_back(std::make_unique<Source>(input, o));
    CheckCrop(o.crop, *sources.back());
  }
  OutputDir out(o.outdir, o.force);

  double fps = o.fps;
  if (fps == 0) {
    fps = StillsRate;
    for (const auto& s : sources)
      if (s->Rate() > 0 && (s->Length() > 0 || sources.size() == 1)) {
        fps = std::min(s->Rate(), DefaultMaxRate);
        break;
      }
  }
  long total = 0;
  for (const auto& s : sources) {
    double length = s->Length() - o.start;
    if (o.duration > 0) length = std::min(length, o.duration);
    total += length > 0 ? std::max(1L, TickAt(length, fps)) : 1;
  }

  out.Prepare();
  long delay = 0;
  std::vector<int> lines;
  int files = 0;
  try {
    Convert(o, fps, total, sources, out, lines, files);
    delay = std::max(0L, std::lround(1000 / fps - UploadMilliseconds));
    out.WriteScript(o.repeat, delay, lines, files);
  } catch (...) {
    out.Abandon();
    throw;
  }

  const double period = static_cast<double>(delay) + UploadMilliseconds;
  const double pass = static_cast<double>(lines.size()) * period / 1000;
  printf("%s: %d frame files, %zu frames in ani.txt, delay %ld ms\n", o.outdir.c_str(), files, lines.size(), delay);
  if (o.repeat > 1)
    printf("On the wire: %.2f frames a second, %.2f s a pass, %.2f s in all\n", 1000 / period, pass,
           pass * static_cast<double>(o.repeat));
  else
    printf("On the wire: %.2f frames a second, %.2f s in all\n", 1000 / period, pass);
  printf("cd %s && glowreel ani.txt\n", ShellWord(o.outdir).c_str());
  if (fflush(stdout) != 0 || ferror(stdout))
    throw Failure(std::string("cannot write to standard output: ") + strerror(errno));

  if (o.preview || !gifPort.empty()) {
    std::string port = o.preview ? "screen" : "";
    if (!gifPort.empty()) port += (port.empty() ? "" : "+") + gifPort;
    Play(o.outdir, port);
  }
  return 0;
}

}  // namespace

}  // namespace frames

int main(int argc, char** argv) {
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
