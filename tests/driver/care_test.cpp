// Display care as the wire shows it: the brightness byte the initialisation
// sends, the blank that ends a run, and settings that are refused before
// anything is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/support.h"

using namespace testing_support;

namespace {

const char Usage[] = "Syntax: glowreel <anifile> Example: glowreel ani.txt\n";

// The settings this file is about, set for one run of the program.
class DisplayCare : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir();
    a = PictureOf([](int x, int y) { return (x * 3 + y) % 7 == 0; });
    WriteFile(dir + "/a.bmp", FrameFile(a));
    WriteFile(dir + "/ani.txt", "2\n5\na.bmp\n");
  }
  void TearDown() override {
    for (const char* name :
         {"GLOWREEL_BRIGHTNESS", "GLOWREEL_END", "GLOWREEL_NIGHT", "GLOWREEL_NIGHT_BRIGHTNESS", "GLOWREEL_CLOCK"})
      unsetenv(name);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  std::string Trace() { return ReadFile(dir + "/trace.txt"); }
  std::string Blank() { return TraceLines(Upload(std::vector<uint8_t>(1024, 0))); }

  std::string dir;
  Picture a;
};

// The level goes out in the initialisation's own value command, 0x40 + n;
// unset or empty, the wire is exactly as it always was (0x4F).
TEST_F(DisplayCare, TheBrightnessIsTheInitialisationsValueByte) {
  struct Case {
    const char* value;
    int level;
  } cases[] = {{nullptr, 15}, {"", 15}, {"15", 15}, {"0", 0}, {"7", 7}, {"09", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    Set("GLOWREEL_BRIGHTNESS", c.value);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "trace:trace.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string frame = TracedFrame(a) + TracedSleep(5);
    EXPECT_EQ(FirstDifference(Trace(), TracedRun(frame + frame, c.level)), "");
  }
}

// blank clears the display memory after the last frame; keep (and unset)
// leave the last picture lit, as before.
TEST_F(DisplayCare, TheEndKeepsOrBlanksTheLastPicture) {
  struct Case {
    const char* value;
    bool blank;
  } cases[] = {{nullptr, false}, {"keep", false}, {"blank", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    Set("GLOWREEL_END", c.value);
    Set("GLOWREEL_BRIGHTNESS", "4");
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "trace:trace.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string frame = TracedFrame(a) + TracedSleep(5);
    EXPECT_EQ(FirstDifference(Trace(), TracedRun(frame + frame + (c.blank ? Blank() : ""), 4)), "");
  }
}

// A value no run may use: one line on stderr, exit status 2, and nothing
// touched (no trace file is made); without a script the usage line follows,
// as for a refused port setting.
TEST_F(DisplayCare, ABadSettingIsRefusedBeforeThePortOpens) {
  const std::string brightness = "is not a brightness; use 0 (the dimmest) to 15 (full), or leave it unset";
  const std::string end = "is not an end; use keep (the last picture stays lit) or blank, or leave it unset";
  const std::string night =
      "is not a night; give its hours as HH:MM-HH:MM in local time, e.g. 22:00-07:00, or leave it unset";
  // Each night setting is checked with the other one set and valid.
  setenv("GLOWREEL_NIGHT", "22:00-07:00", 1);
  setenv("GLOWREEL_NIGHT_BRIGHTNESS", "3", 1);
  struct Case {
    const char* name;
    std::string value;
    std::string why;
  } cases[] = {
      {"GLOWREEL_BRIGHTNESS", "16", brightness},
      {"GLOWREEL_BRIGHTNESS", "-1", brightness},
      {"GLOWREEL_BRIGHTNESS", " 7", brightness},
      {"GLOWREEL_BRIGHTNESS", "7 ", brightness},
      {"GLOWREEL_BRIGHTNESS", "007", brightness},
      {"GLOWREEL_BRIGHTNESS", "full", brightness},
      {"GLOWREEL_BRIGHTNESS", "0x4", brightness},
      {"GLOWREEL_BRIGHTNESS", std::string(5000, '1'), brightness},
      {"GLOWREEL_END", "Blank", end},
      {"GLOWREEL_END", "clear", end},
      {"GLOWREEL_NIGHT_BRIGHTNESS", "16", brightness},
      {"GLOWREEL_NIGHT", "22-07", night},
      {"GLOWREEL_NIGHT", "24:00-07:00", night},
      {"GLOWREEL_NIGHT", "22:60-07:00", night},
      {"GLOWREEL_NIGHT", "22:00-22:00", night},
      {"GLOWREEL_NIGHT", "22:00 - 07:00", night},
      {"GLOWREEL_NIGHT", "22:00-07:00x", night},
      {"GLOWREEL_NIGHT", "22:00-7:5", night},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value.substr(0, 20));
    Set(c.name, c.value.c_str());
    for (const bool withScript : {true, false}) {
      const ProgramRun run =
          RunGlowreel(dir, withScript ? std::vector<std::string>{"ani.txt"} : std::vector<std::string>{},
                      "trace:trace.txt");
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, withScript ? "" : Usage);
      const std::string quoted = c.value.size() > 200 ? c.value.substr(0, 200) + "..." : c.value;
      EXPECT_EQ(run.err, "glowreel: " + std::string(c.name) + "=" + quoted + " " + c.why + "\n");
      EXPECT_FALSE(std::filesystem::exists(dir + "/trace.txt"));
    }
    Set(c.name, nullptr);
    setenv("GLOWREEL_NIGHT", "22:00-07:00", 1);
    setenv("GLOWREEL_NIGHT_BRIGHTNESS", "3", 1);
  }
  // The night's hours and its level come together, or not at all.
  struct Half {
    const char* name;
    const char* value;
    const char* err;
  } halves[] = {
      {"GLOWREEL_NIGHT", "22:00-07:00",
       "glowreel: GLOWREEL_NIGHT=22:00-07:00 has no GLOWREEL_NIGHT_BRIGHTNESS; set the night's level (0 to 15) too\n"},
      {"GLOWREEL_NIGHT_BRIGHTNESS", "3",
       "glowreel: GLOWREEL_NIGHT_BRIGHTNESS=3 has no GLOWREEL_NIGHT; set the night's hours (HH:MM-HH:MM) too\n"},
  };
  for (const Half& h : halves) {
    unsetenv("GLOWREEL_NIGHT");
    unsetenv("GLOWREEL_NIGHT_BRIGHTNESS");
    Set(h.name, h.value);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "trace:trace.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, h.err);
    EXPECT_FALSE(std::filesystem::exists(dir + "/trace.txt"));
  }
}

// The night on the virtual clock, whose day starts at midnight with the
// run: the initialisation sends the level for that hour, and a delay that
// spans the night's end is cut there, the day's level sent between its two
// parts. With 35 byte cycles and three 1 ms waits before the first frame
// (3105 us) and 3168 us an upload, the third frame's delay starts at
// 100,012,609 us: 19,988 ms before 00:02.
TEST_F(DisplayCare, TheNightsLevelFollowsTheHours) {
  const Picture b = PictureOf([](int x, int y) { return x + y < 60; });
  WriteFile(dir + "/b.bmp", FrameFile(b));
  setenv("GLOWREEL_CLOCK", "virtual", 1);
  setenv("GLOWREEL_BRIGHTNESS", "9", 1);
  setenv("GLOWREEL_NIGHT_BRIGHTNESS", "2", 1);
  const std::string day = TraceLines(Commands({0x49}));
  struct Case {
    const char* night;
    std::string script;
    int firstLevel;
    std::string body;
  } cases[] = {
      {"00:00-00:02", "1\n50000\na.bmp\nb.bmp\na.bmp\n", 2,
       TracedFrame(a) + TracedSleep(50000) + TracedFrame(b) + TracedSleep(50000) + TracedFrame(a) +
           TracedSleep(19988) + day + TracedSleep(30012)},
      // A night that ends at midnight: the run starts in the day.
      {"23:00-00:00", "1\n5\na.bmp\n", 9, TracedFrame(a) + TracedSleep(5)},
      // Across midnight, one frame held for two minutes.
      {"22:30-00:01", "1\n120000\na.bmp\n", 2, TracedFrame(a) + TracedSleep(59994) + day + TracedSleep(60006)},
      // The hour falls in the second pass's delay.
      {"00:00-00:01", "2\n40000\na.bmp\n", 2,
       TracedFrame(a) + TracedSleep(40000) + TracedFrame(a) + TracedSleep(19991) + day + TracedSleep(20009)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.night);
    setenv("GLOWREEL_NIGHT", c.night, 1);
    WriteFile(dir + "/ani.txt", c.script);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "trace:trace.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FirstDifference(Trace(), TracedRun(c.body, c.firstLevel)), "");
  }
}

// A stop blanks too: the frame under way is finished, the display cleared,
// then the summary and the stop's own status, as a stopped run always ends.
TEST_F(DisplayCare, AStoppedRunIsBlankedToo) {
  WriteFile(dir + "/ani.txt", "2147483647\n0\na.bmp\n");
  Set("GLOWREEL_END", "blank");
  Launch launch{{"ani.txt"}, "trace:trace.txt"};
  launch.defaultStopSignals = true;
  launch.ownProcessGroup = true;
  launch.hangSeconds = 30;
  const pid_t pid = StartGlowreel(dir, launch);
  // A few frames in: the trace grows by some 50 kB a frame.
  auto written = [&] {
    uintmax_t largest = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::error_code gone;
      if (entry.path().filename().string().rfind(".glowreel-", 0) == 0)
        largest = std::max(largest, std::filesystem::file_size(entry.path(), gone));
    }
    return largest;
  };
  for (int i = 0; i < 3000 && written() < 200000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGTERM);
  const ProgramRun run = FinishGlowreel(dir, pid, launch);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.err, "");
  std::smatch counts;
  ASSERT_TRUE(std::regex_match(run.out, counts,
                               std::regex("Repeat:2147483647\nTime [0-9]+\nTotal frames shown ([0-9]+), "
                                          "discarded frames 0")))
      << run.out;
  std::string body;
  for (int i = std::stoi(counts[1]); i > 0; --i) body += TracedFrame(a) + TracedSleep(0);
  EXPECT_EQ(FirstDifference(Trace(), TracedRun(body + Blank())), "");
}

}  // namespace
