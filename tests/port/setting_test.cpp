// GLOWREEL_PORT: a setting that is refused, or one whose later kind will not
// open, leaves every file as it was and says why in one line; long settings
// are quoted short. A '+' joins two kinds only where a kind starts after it,
// so paths holding '+' reach every kind that takes one, and a setting that
// still reads two ways is refused, saying why. Each run has a generous
// alarm, so that a hang fails instead of stalling the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

class PortSetting : public TwoFramesInAFolder {};

// Every file as it was after a setting that is refused, or one whose later
// kind will not open: nothing is created, truncated or replaced.
TEST_F(PortSetting, RefusedSettingsLeaveEveryFileAsItWas) {
  WriteFile(dir + "/ani.txt", "1\n0\na.bmp\n");
  for (const char* name : {"a.t", "b.t", "c.t", "a.png", "a.gif"}) WriteFile(dir + "/" + name, name);
  ASSERT_EQ(link((dir + "/ani.txt").c_str(), (dir + "/also.txt").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  struct Case {
    std::string port, script;
    int status;
    std::string err;  // a regular expression for the one line
  } cases[] = {
      {"trace:b.t+trace:c.t", "ani.txt", 2, ".*trace is given twice.*"},
      {"trace:a.t+png:a.png+gif:a.gif+bogus", "ani.txt", 2, ".*no kind is called bogus.*"},
      {"trace:a.t+png:a.png+gif:a.gif+ppdev:/no/such/port", "ani.txt", 1, "glowreel: cannot open parallel port.*"},
      {"none+trace:x.t+gif:x.gif+png:x.png+screen", "ani.txt", 2, ".*more than 4 kinds.*join up to 4.*"},
      {"trace:ani.txt", "ani.txt", 2, "glowreel: the trace file ani.txt is the script ani.txt; choose another name"},
      {"gif:sub/../ani.txt", "ani.txt", 2, "glowreel: the GIF file sub/../ani.txt is the script ani.txt.*"},
      {"png:also.txt", "ani.txt", 2, "glowreel: the PNG file also.txt is the script ani.txt.*"},
      {"trace:new.txt", "new.txt", 2, "glowreel: the trace file new.txt is the script new.txt.*"},
      {"gif:a.gif+png:./a.gif", "ani.txt", 2, "glowreel: the PNG file ./a.gif is another output of this run too.*"},
      {"trace:a.t+png:sub", "ani.txt", 1, "glowreel: cannot create PNG file sub: Is a directory"},
  };
  const auto before = Contents(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const ProgramRun run = RunToEnd(dir, c.port, {c.script});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    const std::string firstLine = run.err.substr(0, run.err.find('\n'));
    EXPECT_TRUE(std::regex_match(firstLine, std::regex(c.err))) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(Contents(dir) == before) << "a file was created or changed";
  }
}

TEST_F(PortSetting, LongSettingsAreQuotedShortAndLongPathsWork) {
  WriteFile(dir + "/ani.txt", "1\n0\na.bmp\n");
  // A huge setting is quoted by its first 200 bytes only.
  const ProgramRun huge = RunToEnd(dir, "trace:t.txt+" + std::string(100000, 'x'), {"ani.txt"});
  EXPECT_EQ(huge.status, 2);
  EXPECT_NE(huge.err.find("GLOWREEL_PORT=trace:t.txt+" + std::string(200 - 12, 'x') + "... is not"), std::string::npos)
      << huge.err.substr(0, 400);
  EXPECT_LT(huge.err.size(), 1000u);
  // An argument longer than any path names the limit.
  const ProgramRun tooLong = RunToEnd(dir, "trace:" + std::string(5000, 'y'), {"ani.txt"});
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_NE(tooLong.err.find("is 5000 bytes long, at most 4095 are taken"), std::string::npos) << tooLong.err;
  // Paths far longer than a message's quote are fine.
  for (size_t length : {526u, 3000u}) {
    std::string folder;
    while (folder.size() + 200 < length - 10) folder += std::string(199, 'd') + "/";
    std::filesystem::create_directories(dir + "/" + folder);
    const std::string path = folder + std::string(length - folder.size() - 4, 'f') + ".gif";
    ASSERT_EQ(path.size(), length);
    const ProgramRun run = RunToEnd(dir, "gif:" + path, {"ani.txt"});
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 300);
    EXPECT_EQ(ReadGif(dir + "/" + path).frames.size(), 1u) << length;
  }
}

}  // namespace
