// The emulated views at each brightness level, set as a user sets it
// (GLOWREEL_BRIGHTNESS): a lit dot glows at (level + 1) / 16 of full, the
// module's steps, so each of its shades lies that share of the way from
// the background to the same shade at full brightness.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>

#include "support/emulator_support.h"
#include "support/support.h"

using namespace testing_support;
using namespace emulated_support;

namespace {

struct Rgb {
  int r, g, b;
};

// The PNG as 8-bit RGB, read by libpng's own conversion.
std::vector<uint8_t> ReadRgb(const std::string& path, int* width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> rgb;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << "cannot read " << path << ": " << image.message;
    return rgb;
  }
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  *width = static_cast<int>(image.width);
  return rgb;
}

class Dimming : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir();
    setenv("GLOWREEL_CLOCK", "virtual", 1);
    picture = PictureOf([](int x, int y) { return x == 0 && y == 0; });
    WriteFile(dir + "/a.bmp", FrameFile(picture));
    WriteFile(dir + "/ani.txt", "1\n10\na.bmp\n");
  }
  void TearDown() override {
    unsetenv("GLOWREEL_CLOCK");
    unsetenv("GLOWREEL_BRIGHTNESS");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // The lit dot's corner, edge and core pixels and a gap pixel, from the
  // PNG of a run at the level; the GIF's palette indices of the same.
  void Run(int level, Rgb shades[3], Rgb* gap, int gifIndices[3]) {
    setenv("GLOWREEL_BRIGHTNESS", std::to_string(level).c_str(), 1);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "png:p.png+gif:g.gif");
    ASSERT_EQ(run.status, 0) << run.err;
    int width = 0;
    const std::vector<uint8_t> rgb = ReadRgb(dir + "/p.png", &width);
    ASSERT_FALSE(rgb.empty());
    auto at = [&](int x, int y) {
      const size_t i = 3 * static_cast<size_t>(y * width + x);
      return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    shades[0] = at(0, 0), shades[1] = at(1, 0), shades[2] = at(1, 1);
    *gap = at(3, 3);
    const GifFile gif = ReadGif(dir + "/g.gif");
    ASSERT_EQ(gif.frames.size(), 1u);
    const std::vector<uint8_t>& pixels = gif.frames[0].pixels;
    gifIndices[0] = pixels[0], gifIndices[1] = pixels[1], gifIndices[2] = pixels[static_cast<size_t>(width) + 1];
  }
  std::string dir;
  Picture picture;
};

TEST_F(Dimming, TheViewsGlowByTheModulesSteps) {
  Rgb full[3], gap{};
  int fullIndices[3];
  Run(15, full, &gap, fullIndices);
  for (int level : {0, 1, 4, 7, 11, 14}) {
    SCOPED_TRACE("level " + std::to_string(level));
    Rgb shades[3], levelGap{};
    int indices[3];
    Run(level, shades, &levelGap, indices);
    EXPECT_EQ(levelGap.r, gap.r);
    for (int s = 0; s < 3; ++s) {
      // (level + 1) / 16 of the way, to a unit of rounding.
      const int want[3] = {gap.r + (full[s].r - gap.r) * (level + 1) / 16,
                           gap.g + (full[s].g - gap.g) * (level + 1) / 16,
                           gap.b + (full[s].b - gap.b) * (level + 1) / 16};
      const int got[3] = {shades[s].r, shades[s].g, shades[s].b};
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1) << "shade " << s << ", channel " << c;
      // The GIF draws the same shade: the module's palette entry for the
      // level (its shades follow full brightness's, three to a level).
      EXPECT_EQ(indices[s], fullIndices[s] - 3 * (15 - level)) << "shade " << s;
    }
  }
}

}  // namespace
