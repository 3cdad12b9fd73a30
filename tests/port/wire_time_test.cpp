// On the real clock, a run that shows the emulated module with no real port
// beside it takes the wire's time for its uploads, so that a preview lasts
// as the module would: the initialisation's 105 register writes and each
// upload's 3168, a microsecond each, added to the sleeps in whole
// milliseconds with the rest carried. Six frames at 37 ms owe 3.273, 6.441,
// 9.609, 12.777, 15.945 and 19.113 ms in all: the sleeps are 40, 40, 40,
// 40, 40 and 41 ms. A real port takes that time itself; recordings alone
// keep the script's delays. Checked on the fake clock, by the sleeps the run
// asks of it, with stand-ins for the screen and a real port that have the
// build's own kinds' traits.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "display/display.h"
#include "driver/port_kinds.h"
#include "emulator/views.h"
#include "port/access.h"
#include "support/fake_clock.h"
#include "support/support.h"
#include "wire/kinds.h"

using namespace testing_support;
namespace g = glowreel;

namespace {

class WireTime : public TwoFramesInAFolder {
 protected:
  void TearDown() override {
    g::UsePortKinds(&g::PortKindsOfThisBuild);
    TwoFramesInAFolder::TearDown();
  }
  // A kind that opens and takes every write, with another's name and traits.
  static g::PortKind StandIn(const g::PortKind& real, const char* name) {
    g::PortKind kind = real;
    kind.name = kind.form = name;
    kind.argument = g::PortArgument::None;
    kind.open = [](const char*) { return g::PortOpened::Yes; };
    kind.writeData = kind.writeControl = [](uint8_t) { return 0; };
    kind.sleep = nullptr;
    kind.close = [] { return 0; };
    kind.check = nullptr;
    kind.abandon = nullptr;
    return kind;
  }
};

TEST_F(WireTime, AShownModuleWaitsTheWiresTimeUnlessARealPortDoes) {
  const std::vector<uint32_t> wire = {40, 40, 40, 40, 40, 41}, script(6, 37);
  // The premises of the figures above.
  ASSERT_EQ(InitSequence().size(), 105u);
  ASSERT_EQ(Upload(PageImageOf(a)).size(), 3168u);

  const g::PortKind screen = StandIn(g::ScreenPort, "screen"), ppdev = StandIn(g::PpdevPort, "ppdev"),
                    direct = StandIn(g::DirectPort, "direct");
  const g::PortKind* kinds[] = {&screen, &ppdev, &direct, &g::TracePort, &g::NonePort, &g::GifPort, &g::PngPort};
  const g::PortKindTable table = {kinds, sizeof kinds / sizeof kinds[0], nullptr, [] { return "none"; }};
  g::UsePortKinds(&table);
  const std::string trace = "trace:" + dir + "/t.txt", gif = "gif:" + dir + "/g.gif", png = "png:" + dir + "/p.png";
  struct Case {
    std::string port;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {"screen", wire},
      {"screen+" + trace, wire},  // a preview with a record of its wire
      {"none+screen+" + gif, wire},
      {"ppdev+screen", script},
      {"screen+direct", script},
      {"ppdev", script},
      {trace, script},
      {"none", script},
      {gif, script},
      {png, script},
  };
  const std::vector<uint8_t> image = PageImageOf(a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    FakeClock clock;
    std::vector<uint32_t> sleeps;
    OnFakeSleep = [&](uint32_t ms) { sleeps.push_back(ms); };
    ASSERT_EQ(g::OpenPorts(c.port.c_str()), g::PortStatus::Open);
    // As the player does: the initialisation, its mode, then each frame's
    // upload and the script's delay.
    g::ComputeLineLevels();
    g::InitDisplay();
    g::SendModeCommand(1, 1, 0, 1, 0, 0, 0, 0);
    for (int i = 0; i < 6; ++i) {
      g::UploadPageImage(image.data());
      g::Sleep(37);
    }
    EXPECT_TRUE(g::ShutdownWinIo());
    EXPECT_EQ(sleeps, c.sleeps);
    if (c.port.find(trace) == std::string::npos) continue;
    // The trace records the wire, whose delays stay the script's.
    std::string traced, expected;
    std::istringstream lines(ReadFile(dir + "/t.txt"));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("sleep ", 0) == 0) traced += line + "\n";
    for (int i = 0; i < 6; ++i) expected += TracedSleep(37);
    EXPECT_EQ(traced, expected);
  }
}

}  // namespace
