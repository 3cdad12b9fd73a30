// glowreel-frames: turns videos, animations and pictures into frame files
// and a script for glowreel.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "glowreel-frames/convert.h"
#include "glowreel-frames/decode.h"
#include "glowreel-frames/live.h"
#include "glowreel-frames/options.h"
#include "glowreel-frames/outdir.h"
#include "glowreel-frames/player.h"
#include "glowreel-frames/render.h"
#include "glowreel-frames/sheet.h"
#include "glowreel-frames/signals.h"
#include "glowreel-frames/timing.h"
#include "os/output_file.h"
#ifdef _WIN32
#include "glowreel-frames/wide_windows.h"
#endif

namespace frames {

namespace {

// Refuses an output that is one of the inputs, by any of its names: made
// before anything is converted, so that nothing is read from a file being
// replaced.
void RefuseInputAsOutput(const Options& o, const std::string& option, const std::string& output) {
  if (output.empty()) return;
  for (const std::string& input : o.inputs) {
    std::error_code failed;
    if (std::filesystem::equivalent(std::filesystem::u8path(output), std::filesystem::u8path(input), failed))
      throw Failure(option + " " + output + " is the input " + input + "; choose another name");
  }
}

// Opens every input once, so that everything that can be refused is refused
// before anything is written; each is closed again once looked at, but for
// a single one, which stays open in kept.
std::vector<Probe> LookAtInputs(const Options& o, std::unique_ptr<Source>& kept) {
  std::vector<Probe> probes;
  for (const std::string& input : o.inputs) {
    auto s = std::make_unique<Source>(input, o);
    CheckCrop(o.crop, *s);
    probes.push_back({s->Rate(), s->Length()});
    if (o.inputs.size() == 1) kept = std::move(s);
  }
  return probes;
}

// What was made, how it plays, and how to play it: the only lines on
// stdout.
void PrintSummary(const Options& o, const Timing& timing, size_t frames, int files) {
  const double pass = static_cast<double>(frames) * timing.period;
  printf("%s: %d frame files, %zu frames in ani.txt, delay %ld ms\n", o.outdir.c_str(), files, frames, timing.delay);
  if (o.repeat > 1)
    printf("On the wire: %.2f frames a second, %.2f s a pass, %.2f s in all\n", 1 / timing.period, pass,
           pass * static_cast<double>(o.repeat));
  else
    printf("On the wire: %.2f frames a second, %.2f s in all\n", 1 / timing.period, pass);
  printf("%s\n", PlayCommand(o.outdir).c_str());
  if (fflush(stdout) != 0 || ferror(stdout))
    throw Failure(std::string("cannot write to standard output: ") + strerror(errno));
}

int Run(int argc, char** argv) {
#ifdef _WIN32
  CheckLibraries();  // before the first call into FFmpeg, which would crash without its DLL
#endif
  const Options o = ParseOptions(argc, argv);
  if (o.help) {
    fputs(HelpText, stdout);
    return 0;
  }
  if (o.version) {
    puts("glowreel-frames " GLOWREEL_VERSION);
    return 0;
  }
  if (o.play) return PlayLive(o);
  RefuseInputAsOutput(o, "--sheet", o.sheet);
  RefuseInputAsOutput(o, "--gif", o.gif);
  GifTarget gif;
  if (!o.gif.empty()) gif = CheckGif(o.gif);
  av_log_set_level(AV_LOG_QUIET);  // our own messages, one line each

  std::unique_ptr<Source> kept;
  const std::vector<Probe> probes = LookAtInputs(o, kept);
  if (!o.sheet.empty()) {
    // The sheet shows one moment of the first input.
    if (!kept) kept = std::make_unique<Source>(o.inputs.front(), o);
    WriteSheet(o, *kept);
    return 0;
  }
  OutputDir out(o.outdir, o.force);

  const Timing timing = TimingFor(ChosenRate(o.fps, probes));
  const long total = ExpectedTicks(probes, o.start, o.duration, timing.period);

  out.Prepare();
  std::vector<int> lines;
  int files = 0;
  try {
    Convert(o, timing.period, total, std::move(kept), out, lines, files);
    out.WriteScript(o.repeat, timing.delay, lines, files);
  } catch (...) {
    out.Abandon();
    throw;
  }

  PrintSummary(o, timing, lines.size(), files);

  // The recording on the virtual clock, as fast as the machine can; the
  // preview in real time.
  int stop = 0;
  try {
    if (gif.wanted) stop = RecordGif(o.outdir, gif, o.gif);
    if (o.preview && stop == 0) stop = Preview(o.outdir);
  } catch (...) {
    out.Finish();
    throw;
  }
  out.Finish();
  if (stop != 0) EndBySignal(stop);
  return 0;
}

}  // namespace

}  // namespace frames

int main(int argc, char** argv) {
  frames::WatchSignals();  // before any thread starts: they all leave signals to its own
  glowreel::NameOutputsProgram("glowreel-frames");
  try {
    return frames::Run(argc, argv);
  } catch (const frames::UsageFailure& e) {
    fprintf(stderr, "glowreel-frames: %s\n", e.what());
    return 2;
  } catch (const frames::Failure& e) {
    if (*e.what()) fprintf(stderr, "glowreel-frames: %s\n", e.what());  // else said already
    return 1;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "glowreel-frames: out of memory\n");
    return 1;
  }
}
