// GLOWREEL_PORT with '+' in paths: a '+' joins two kinds only where a kind
// starts after it, so paths holding '+' reach every kind that takes one,
// and a setting that still reads two ways is refused, saying why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "support/emulator_support.h"
#include "support/support.h"

using namespace testing_support;
using namespace emulated_support;

namespace {

class PlusInPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir();
    a = PictureOf([](int x, int y) { return (x + 2 * y) % 5 == 0; });
    WriteFile(dir + "/a.bmp", FrameFile(a));
    WriteFile(dir + "/ani.txt", "1\n0\na.bmp\n");
    std::filesystem::create_directories(dir + "/" + folder);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  Picture a;
  // '+' before '+', '/', a name with a dot and a digit: none starts a kind.
  const std::string folder = "C++/clips+gif/v+2";
};

TEST_F(PlusInPaths, EveryKindThatTakesAPathWritesIntoIt) {
  const std::string f = folder + "/";
  for (const std::string& port : {"trace:" + f + "t+1.txt+gif:" + f + "g.gif+png:" + f + "p+.png",
                                  "gif:" + dir + "/" + f + "g.gif+trace:" + f + "t+1.txt"}) {
    SCOPED_TRACE(port);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, port);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(dir + "/" + f + "t+1.txt"), TracedRun(TracedFrame(a) + TracedSleep(0)));
    const GifFile gif = ReadGif(dir + "/" + f + "g.gif");
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_TRUE(gif.frames[0].dots == a);
  }
  EXPECT_TRUE(ReadPng(dir + "/" + f + "p+.png").dots == a);
}

// Where a path's '+' is followed by letters and then ':', '+' or the end,
// it joins a kind, as it always did: a path cannot hold one there.
TEST_F(PlusInPaths, ASettingThatStillReadsTwoWaysIsRefused) {
  struct Case {
    std::string port, err;
  } cases[] = {
      {"gif:" + folder + "/notes+todo",
       "no kind is called todo; a path may hold \\+ but not \\+ followed by letters and then :, \\+ or its end"},
      {"gif:" + folder + "/a+gif:b.gif", "gif is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, c.port);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_search(run.err, std::regex("^glowreel: GLOWREEL_PORT=.* is not a port setting \\((" +
                                                      c.err + ")")))
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/" + folder)) << "a refused setting created a file";
}

}  // namespace
