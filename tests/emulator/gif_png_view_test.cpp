// The gif and png port kinds, read back with giflib and libpng: the frames
// the module showed, how long each stayed, the picture at the end, and
// output files that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/syscall.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <regex>
#include <thread>
#include <atomic>
#include <fstream>

#include "display/display.h"
#include "driver/player.h"
#include "support/emulator_support.h"
#include "emulator/dots.h"
#include "emulator/views.h"
#include "port/port.h"

using namespace testing_support;
using namespace emulated_support;
namespace g = glowreel;

namespace {

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir();
    for (unsigned i = 0; i < 12; ++i) {
      pictures.push_back(RandomPicture(100 + i));
      WriteFile(Frame(i), FrameFile(pictures.back()));
    }
  }
  void TearDown() override { unsetenv("GLOWREEL_PORT"); }
  std::string Frame(unsigned i) { return dir + "/" + std::to_string(i) + ".bmp"; }
  // A script of the given frames, once, with the given delay.
  std::string Script(const std::vector<unsigned>& frames, int delay) {
    std::string script = "1\n" + std::to_string(delay) + "\n";
    for (unsigned i : frames) script += Frame(i) + "\n";
    WriteFile(dir + "/ani.txt", script);
    return dir + "/ani.txt";
  }
  // Plays a script in this process on the given port, on the fake clock.
  int PlayHere(const std::string& script, const std::string& port) {
    FakeClock clock;
    return RunPlayerHere(dir, {script}, port).status;
  }

  std::string dir;
  std::vector<Picture> pictures;
};

int Total(const GifFile& gif) {
  return std::accumulate(gif.frames.begin(), gif.frames.end(), 0, [](int sum, const GifFrame& f) { return sum + f.delay; });
}

TEST_F(Recording, GifFramesLastAsLongAsThePicturesStayed) {
  struct Case {
    const char* name;
    std::vector<unsigned> frames;
    int delay;
    std::vector<unsigned> shown;  // the pictures that get a frame
    std::vector<int> delays;
  } cases[] = {
      {"a frame per picture", {0, 1, 2}, 100, {0, 1, 2}, {10, 10, 10}},
      {"the same picture twice is one frame", {0, 0, 1}, 50, {0, 1}, {10, 5}},
      {"a picture shown again later is a frame again", {0, 1, 0}, 30, {0, 1, 0}, {3, 3, 3}},
      {"long delays are split at the field's limit", {0}, 700000, {0, 0}, {65535, 4465}},
      {"too short to show: dropped, the time kept", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 7, {2, 4, 9}, {2, 2, 3}},
      {"the last picture takes what the one before can spare", {0, 1, 2}, 13, {1, 2}, {2, 2}},
      {"the last picture takes all of the one before", {0, 1, 2, 3, 4}, 10, {1, 4}, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gifPath = dir + "/run.gif";
    ASSERT_EQ(PlayHere(Script(c.frames, c.delay), "gif:" + gifPath), 0);
    const GifFile gif = ReadGif(gifPath);
    ASSERT_FALSE(gif.frames.empty());
    EXPECT_TRUE(gif.loops);
    EXPECT_EQ(gif.width, g::ImageWidth);
    EXPECT_EQ(gif.height, g::ImageHeight);
    // The run lasts from the first picture to the end of the last delay.
    const int run = static_cast<int>((c.frames.size() * c.delay + 5) / 10);
    EXPECT_EQ(Total(gif), run);
    for (const GifFrame& frame : gif.frames) EXPECT_GE(frame.delay, 2);
    EXPECT_TRUE(gif.frames.back().dots == pictures[c.frames.back()]);
    ASSERT_EQ(gif.frames.size(), c.shown.size());
    for (size_t i = 0; i < c.shown.size(); ++i) {
      EXPECT_TRUE(gif.frames[i].dots == pictures[c.shown[i]]) << "frame " << i;
      EXPECT_TRUE(gif.frames[i].pixels == Drawn(pictures[c.shown[i]])) << "frame " << i;
      EXPECT_EQ(gif.frames[i].delay, c.delays[i]) << "frame " << i;
    }
  }
}

// An empty line names no frame: it is counted as discarded, shows nothing
// and is not waited for, so the picture before it lasts one delay.
TEST_F(Recording, AnEmptyLineIsNeitherShownNorWaitedFor) {
  FakeClock clock;
  WriteFile(dir + "/ani.txt", "1\n100\n" + Frame(0) + "\n\n" + Frame(1) + "\n");
  const ProgramRun run = RunPlayerHere(dir, {dir + "/ani.txt"}, "gif:" + dir + "/run.gif");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(WithoutTime(run.out), Summary(1, 2, 1));
  const GifFile gif = ReadGif(dir + "/run.gif");
  ASSERT_EQ(gif.frames.size(), 2u);
  EXPECT_TRUE(gif.frames[0].dots == pictures[0]);
  EXPECT_TRUE(gif.frames[1].dots == pictures[1]);
  EXPECT_EQ(gif.frames[0].delay, 10);
  EXPECT_EQ(gif.frames[1].delay, 10);
}

TEST_F(Recording, AGifOfARunThatShowedNothingHoldsTheDarkDisplay) {
  const std::string gifPath = dir + "/empty.gif";
  ASSERT_EQ(PlayHere(Script({}, 10), "gif:" + gifPath), 0);
  const GifFile gif = ReadGif(gifPath);
  ASSERT_EQ(gif.frames.size(), 1u);
  EXPECT_TRUE(gif.frames[0].dots == Picture{});
}

// A picture at another brightness than the player's full one has colours
// the global table lacks: its frame carries its own table.
TEST_F(Recording, AGifFrameAtAnotherBrightnessShowsItsOwnColours) {
  FakeClock clock;
  const std::string gifPath = dir + "/bright.gif";
  ASSERT_EQ(g::OpenPortKind(&g::GifPort, gifPath.c_str()), g::PortStatus::Open);
  g::ComputeLineLevels();
  g::InitDisplay();
  g::UploadPageImage(PageImageOf(pictures[0]).data());
  g::Sleep(100);
  g::SendValueCommand(5);  // dims what is on show: a new picture
  g::Sleep(100);
  g::UploadPageImage(PageImageOf(pictures[1]).data());
  g::Sleep(100);
  ASSERT_TRUE(g::ShutdownWinIo());
  const GifFile gif = ReadGif(gifPath);
  ASSERT_EQ(gif.frames.size(), 3u);
  const std::pair<unsigned, int> expected[] = {{0, g::FullBrightness}, {0, 5}, {1, 5}};
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t> drawn = Drawn(pictures[expected[i].first], expected[i].second);
    size_t wrong = 0;  // compared by colour: shades of two levels may coincide
    for (size_t p = 0; p < drawn.size(); ++p) {
      const g::Rgb& want = g::DotPalette[drawn[p]];
      const g::Rgb& got = g::DotPalette[gif.frames[i].pixels[p]];
      wrong += want.r != got.r || want.g != got.g || want.b != got.b;
    }
    EXPECT_EQ(wrong, 0u) << "frame " << i;
  }
}

TEST_F(Recording, APngHoldsOnlyTheColoursItUsesAtTheFewestBits) {
  struct Case {
    const char* name;
    std::vector<unsigned> frames;
    int colours, bitDepth;
  } cases[] = {
      {"dark: background and unlit dots", {}, 2, 1},
      {"lit dots: their three shades as well", {0, 1}, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PlayHere(Script(c.frames, 10), "png:" + dir + "/last.png"), 0);
    const PngFile png = ReadPng(dir + "/last.png");
    EXPECT_EQ(png.colours, c.colours);
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    EXPECT_TRUE(png.dots == (c.frames.empty() ? Picture{} : pictures[c.frames.back()]));
  }
}

// The built program, on the real clock, watched three ways at once: the
// trace keeps the exact wire, the GIF the pictures at the script's pace and
// the PNG the last one; the module is fed once however many views it has.
TEST_F(Recording, TraceGifAndPngTogether) {
  Script({0, 1, 2}, 100);
  const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "trace:t.txt+gif:run.gif+png:last.png");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::regex_match(run.out, std::regex("Repeat:1\nTime [0-9]+\nTotal frames shown 3, discarded frames 0")))
      << run.out;
  std::string wire = "open\n" + TraceLines(InitSequence());
  for (unsigned i : {0, 1, 2}) wire += TraceLines(Upload(PageImageOf(pictures[i]))) + "sleep 100\n";
  EXPECT_EQ(ReadFile(dir + "/t.txt"), wire + "close\n");

  const GifFile gif = ReadGif(dir + "/run.gif");
  ASSERT_EQ(gif.frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(gif.frames[i].dots == pictures[i]) << "frame " << i;
    // Sleeps last at least as long as asked; a loaded machine may add some.
    EXPECT_GE(gif.frames[i].delay, 9) << "frame " << i;
    EXPECT_LE(gif.frames[i].delay, 40) << "frame " << i;
  }
  const PngFile png = ReadPng(dir + "/last.png");
  EXPECT_EQ(png.width, g::ImageWidth);
  EXPECT_EQ(png.height, g::ImageHeight);
  EXPECT_TRUE(png.dots == pictures[2]);
}

// The GIF's last frame ends when the run ends, not when the outputs closed
// before it have been written: here the PNG, closed first, goes to a full
// FIFO, and only once the player is seen blocked writing it does the test
// move the clock on by five seconds and drain the FIFO.
TEST_F(Recording, TheGifsLastFrameEndsWhenTheRunEnds) {
  const std::string fifo = dir + "/png.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int pipe = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // both ends, so no open blocks
  ASSERT_GE(pipe, 0);
  fcntl(pipe, F_SETPIPE_SZ, 4096);
  const std::string page(4096, 'x');
  while (write(pipe, page.data(), page.size()) > 0) {
  }
  FakeClock clock;
  const pid_t player = static_cast<pid_t>(syscall(SYS_gettid));
  std::atomic<bool> done = false, moved = false;
  std::thread reader([&] {
    // The player's thread in write(2) on a descriptor naming the FIFO.
    auto blockedOnFifo = [&] {
      std::ifstream status("/proc/self/task/" + std::to_string(player) + "/syscall");
      long number = -1;
      std::string fd;
      if (!(status >> number >> fd) || number != SYS_write) return false;
      char target[4096] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(std::stol(fd, nullptr, 16));
      return readlink(link.c_str(), target, sizeof target - 1) > 0 && target == fifo;
    };
    for (int i = 0; i < 30000 && !done && !blockedOnFifo(); ++i) usleep(1000);
    if (!done) {
      FakeClock::Advance(5000000);
      moved = true;
    }
    char buffer[4096];
    while (!done) (void)!read(pipe, buffer, sizeof buffer);
  });
  const ProgramRun run = RunPlayerHere(dir, {Script({0, 1}, 100)}, "gif:" + dir + "/run.gif+png:" + fifo);
  done = true;
  reader.join();
  close(pipe);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(moved) << "the player was never seen writing the PNG";
  const GifFile gif = ReadGif(dir + "/run.gif");
  ASSERT_EQ(gif.frames.size(), 2u);
  EXPECT_EQ(gif.frames[0].delay, 10);
  EXPECT_EQ(gif.frames[1].delay, 10);
}

// A file decoded by ImageMagick into 8-bit RGB, its last frame composed over
// the ones before it as a viewer shows it.
std::vector<uint8_t> DecodedRgb(const std::string& path) {
  const std::string raw = path + ".rgb";
  const std::string command = "convert '" + path + "' -coalesce -depth 8 'rgb:" + raw + "' 2>&1";
  const int status = system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << command << " failed (status " << status << "): ImageMagick is needed to read the image back";
    return {};
  }
  const std::string bytes = ReadFile(raw);
  const size_t frame = static_cast<size_t>(g::ImageWidth) * g::ImageHeight * 3;
  if (bytes.size() < frame || bytes.size() % frame != 0) {
    ADD_FAILURE() << path << " decoded to " << bytes.size() << " bytes, not whole frames of " << frame;
    return {};
  }
  return std::vector<uint8_t>(bytes.end() - static_cast<std::ptrdiff_t>(frame), bytes.end());
}

// Each dot is a 4 x 4 cell: a 3 x 3 dot and a one-pixel gap of background
// to its right and below. At full brightness a lit dot is white-hot at its
// core, cyan-green at its edges and dim at its corners; an unlit dot is one
// faint grey-green.
TEST_F(Recording, EveryPixelOfEveryDotHasItsColourInTheGifAndThePng) {
  struct Colour {
    int r, g, b;
    bool operator==(const Colour&) const = default;
  };
  const Colour background = {6, 10, 12}, unlit = {15, 26, 27};
  const Colour core = {190, 255, 235}, edge = {70, 235, 195}, corner = {25, 120, 100};
  const Colour lit[4][4] = {{corner, edge, corner, background},
                            {edge, core, edge, background},
                            {corner, edge, corner, background},
                            {background, background, background, background}};
  const Colour dark[4][4] = {{unlit, unlit, unlit, background},
                             {unlit, unlit, unlit, background},
                             {unlit, unlit, unlit, background},
                             {background, background, background, background}};
  Script({0}, 0);
  const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "gif:run.gif+png:last.png");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* file : {"run.gif", "last.png"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> rgb = DecodedRgb(dir + "/" + file);
    ASSERT_FALSE(rgb.empty());
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 128; ++x)
        for (int dy = 0; dy < 4; ++dy)
          for (int dx = 0; dx < 4; ++dx) {
            const size_t at = 3 * (static_cast<size_t>(4 * y + dy) * g::ImageWidth + 4 * x + dx);
            const Colour got = {rgb[at], rgb[at + 1], rgb[at + 2]};
            const Colour want = pictures[0][y][x] ? lit[dy][dx] : dark[dy][dx];
            if (got != want && wrong++ < 5)
              ADD_FAILURE() << "dot " << x << "," << y << (pictures[0][y][x] ? " (lit)" : " (unlit)") << ", pixel "
                            << dx << "," << dy << ": " << got.r << "," << got.g << "," << got.b << " instead of "
                            << want.r << "," << want.g << "," << want.b;
          }
    EXPECT_EQ(wrong, 0);
  }
}

// The built program on the virtual clock: no waiting, the summary's Time
// is the run on a legacy port (a microsecond a write, the sleeps, the three
// 1 ms waits), and each GIF frame lasts from its picture to the next on that
// clock, in hundredths rounded so that the sum stays exact.
class VirtualClock : public Recording {
 protected:
  void SetUp() override {
    Recording::SetUp();
    setenv("GLOWREEL_CLOCK", "virtual", 1);
  }
  void TearDown() override {
    unsetenv("GLOWREEL_CLOCK");
    Recording::TearDown();
  }
  static int64_t Hundredths(int64_t us) { return (us + 5000) / 10000; }
};

constexpr int64_t UploadMicroseconds = 3 * 1056;  // the writes of one frame

TEST_F(VirtualClock, TimeAndGifFramesFollowTheScriptExactly) {
  struct Case {
    const char* name;
    std::vector<unsigned> frames;
    int delay;
  } cases[] = {
      {"40 ms: frames of 43.168 ms", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 40},
      {"a picture shown twice is one frame", {0, 0, 1, 2, 2, 2, 3}, 40},
      {"long delays are split at the field's limit", {0, 1}, 700000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.frames, c.delay);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "trace:t.txt+gif:run.gif");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Time: every write the trace holds, every sleep, the three waits.
    const std::string trace = ReadFile(dir + "/t.txt");
    int64_t writes = 0, slept = 0;
    for (size_t at = 0; (at = trace.find("out ", at)) != std::string::npos; ++at) ++writes;
    for (size_t at = 0; (at = trace.find("sleep ", at)) != std::string::npos; ++at)
      slept += 1000 * std::stoll(trace.substr(at + 6));
    const int64_t time = writes + slept + 3000;
    EXPECT_EQ(run.out, "Repeat:1\nTime " + std::to_string(time) + "\nTotal frames shown " +
                           std::to_string(c.frames.size()) + ", discarded frames 0");

    // Picture k appears when its upload ends; the last stays until the end.
    const int64_t period = UploadMicroseconds + 1000 * int64_t{c.delay};
    std::vector<unsigned> shown;
    std::vector<int64_t> delays;
    for (size_t k = 0; k < c.frames.size(); ++k) {
      const int64_t end = k + 1 < c.frames.size() ? Hundredths(static_cast<int64_t>(k + 1) * period)
                                                  : Hundredths(static_cast<int64_t>(k) * period + 1000 * c.delay);
      const int64_t start = Hundredths(static_cast<int64_t>(k) * period);
      if (!shown.empty() && c.frames[k] == shown.back()) {
        delays.back() += end - start;
        continue;
      }
      shown.push_back(c.frames[k]);
      delays.push_back(end - start);
    }
    const GifFile gif = ReadGif(dir + "/run.gif");
    EXPECT_EQ(gif.colours, 8);
    std::vector<int64_t> got;
    std::vector<unsigned> gotPictures;
    for (const GifFrame& frame : gif.frames) {
      // A split picture's parts follow each other with the same dots.
      if (!gotPictures.empty() && frame.dots == pictures[gotPictures.back()] && c.delay > 65535 * 10) {
        got.back() += frame.delay;
        continue;
      }
      unsigned which = 0;
      while (which < pictures.size() && !(frame.dots == pictures[which])) ++which;
      gotPictures.push_back(which);
      got.push_back(frame.delay);
      EXPECT_TRUE(frame.pixels == Drawn(pictures[which]));
    }
    EXPECT_EQ(gotPictures, shown);
    EXPECT_EQ(got, delays);
  }
}

TEST_F(VirtualClock, ADelayZeroScriptMergesShortPicturesWithoutLosingTime) {
  std::vector<unsigned> frames;
  for (unsigned i = 0; i < 60; ++i) frames.push_back(i % 12);
  Script(frames, 0);
  const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "gif:run.gif");
  ASSERT_EQ(run.status, 0) << run.err;
  const GifFile gif = ReadGif(dir + "/run.gif");
  // From the first picture to the end: 59 uploads.
  int total = 0;
  for (const GifFrame& frame : gif.frames) {
    EXPECT_GE(frame.delay, 2);
    total += frame.delay;
  }
  EXPECT_EQ(total, Hundredths(59 * UploadMicroseconds));
  EXPECT_GT(gif.frames.size(), 5u);  // 3.2 ms pictures, kept one in about seven
  EXPECT_TRUE(gif.frames.back().dots == pictures[frames.back()]);
}

TEST_F(VirtualClock, TheSameRunGivesTheSameGifByteForByte) {
  Script({0, 1, 2, 3, 4, 5}, 40);
  ASSERT_EQ(RunGlowreel(dir, {"ani.txt"}, "gif:a.gif").status, 0);
  ASSERT_EQ(RunGlowreel(dir, {"ani.txt"}, "gif:b.gif").status, 0);
  const std::string a = ReadFile(dir + "/a.gif");
  EXPECT_GT(a.size(), 1000u);
  EXPECT_TRUE(a == ReadFile(dir + "/b.gif"));
}

// A second, independent decoder: ffmpeg must read every frame without a
// warning and compose exactly the pictures shown. Random dots fill the LZW
// table, which the encoder then keeps rather than clears.
TEST_F(VirtualClock, FfmpegDecodesEveryFrameExactlyAndWithoutWarnings) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0)
      << "ffmpeg is not installed (scripts/install-deps.sh test installs it)";
  const std::vector<unsigned> frames = {0, 1, 2, 3, 2, 4};
  Script(frames, 40);
  ASSERT_EQ(RunGlowreel(dir, {"ani.txt"}, "gif:run.gif").status, 0);
  const std::string command = "cd '" + dir +
                              "' && ffmpeg -v warning -nostdin -i run.gif -fps_mode passthrough -f rawvideo "
                              "-pix_fmt rgb24 out.rgb 2>ffmpeg.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir + "/ffmpeg.txt");
  EXPECT_EQ(ReadFile(dir + "/ffmpeg.txt"), "");
  const std::string rgb = ReadFile(dir + "/out.rgb");
  const size_t frameBytes = 3 * g::ImageWidth * g::ImageHeight;
  ASSERT_EQ(rgb.size(), frames.size() * frameBytes);
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::vector<uint8_t> drawn = Drawn(pictures[frames[i]]);
    size_t wrong = 0;
    for (size_t p = 0; p < drawn.size(); ++p) {
      const g::Rgb& c = g::DotPalette[drawn[p]];
      const auto* got = reinterpret_cast<const uint8_t*>(rgb.data() + i * frameBytes + 3 * p);
      wrong += got[0] != c.r || got[1] != c.g || got[2] != c.b;
    }
    EXPECT_EQ(wrong, 0u) << "frame " << i;
  }
}

TEST_F(VirtualClock, IsRefusedForADisplayAndForAnyOtherValue) {
  Script({0}, 40);
  const std::string onlyRecordings =
      "glowreel: GLOWREEL_CLOCK=virtual does not wait, so it is only for recordings (trace, none, gif, png, wear), not for ";
  struct Case {
    const char* clock;
    std::string port;
    std::string err;
  } cases[] = {
      {"virtual", "screen", onlyRecordings + "screen\n"},
      {"virtual", "gif:run.gif+screen", onlyRecordings + "screen\n"},
      {"virtual", "direct", onlyRecordings + "direct\n"},
      {"virtual", "ppdev:/dev/parport0", onlyRecordings + "ppdev:/dev/parport0\n"},
      {"virtual", "/dev/parport0", onlyRecordings + "/dev/parport0\n"},
      {"fast", "gif:run.gif", "glowreel: GLOWREEL_CLOCK=fast is not a clock; use virtual, or leave it unset\n"},
      {"Virtual", "none", "glowreel: GLOWREEL_CLOCK=Virtual is not a clock; use virtual, or leave it unset\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clock) + " with " + c.port);
    setenv("GLOWREEL_CLOCK", c.clock, 1);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, c.port);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // direct's own check may first warn that the kernel lists no parallel
    // port at its base; the refusal is the last line all the same.
    std::string err = run.err;
    const std::string warning = "glowreel: warning: /proc/ioports lists no parallel port at ";
    if (c.port == "direct" && err.rfind(warning, 0) == 0) err.erase(0, err.find('\n') + 1);
    EXPECT_EQ(err, c.err);
    EXPECT_FALSE(std::filesystem::exists(dir + "/run.gif"));
  }
}

TEST_F(Recording, AnOutputFileThatCannotBeWrittenFailsTheRun) {
  Script({0}, 0);
  struct Case {
    std::string port;
    bool beforePlayback;  // known at open: nothing is played
    std::string err;
  } cases[] = {
      {"gif:no/such/dir/run.gif", true, "glowreel: cannot create GIF file no/such/dir/run.gif: No such file or directory\n"},
      {"png:no/such/dir/last.png", true, "glowreel: cannot create PNG file no/such/dir/last.png: No such file or directory\n"},
      {"trace:t.txt+png:.", true, "glowreel: cannot create PNG file .: Is a directory\n"},
      {"gif:/dev/full", false, "glowreel: closing gif:/dev/full failed: No space left on device\n"},
      {"png:/dev/full", false, "glowreel: closing png:/dev/full failed: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, c.port);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out.empty(), c.beforePlayback) << run.out;
  }
}

}  // namespace
