// The gif and png port kinds, read back with giflib and libpng: the frames
// the module showed, how long each stayed, the picture at the end, and
// output files that cannot be written.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <numeric>
#include <regex>

#include "driver/player.h"
#include "emulated_support.h"
#include "platform/emulated/dots.h"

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
    setenv("GLOWREEL_PORT", port.c_str(), 1);
    std::string name = "glowreel", path = script;
    char* argv[] = {name.data(), path.data(), nullptr};
    return g::RunPlayer(2, argv);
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
