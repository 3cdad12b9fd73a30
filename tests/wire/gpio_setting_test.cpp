// The gpio kind's setting: the chip, and the map of the module's twelve
// signals onto line offsets or names. What needs a chip (names, ranges,
// held lines, permissions) is judged on the Pi's own driver by
// tests/gpio/run.sh.
#include <gtest/gtest.h>

#include <string>

#include "wire/gpio_linux.h"

namespace {

using glowreel::GpioSetting;
using glowreel::ParseGpioSetting;

TEST(GpioSetting, TheChipAndItsMap) {
  GpioSetting setting;
  ASSERT_TRUE(ParseGpioSetting("", &setting));
  EXPECT_STREQ(setting.chip, "/dev/gpiochip0");
  for (int i = 0; i < glowreel::GpioSignalCount; ++i) EXPECT_EQ(setting.lines[i].offset, glowreel::GpioDefaultOffsets[i]);

  ASSERT_TRUE(ParseGpioSetting("/dev/gpiochip2", &setting));
  EXPECT_STREQ(setting.chip, "/dev/gpiochip2");
  EXPECT_EQ(setting.lines[8].offset, glowreel::GpioDefaultOffsets[8]);

  ASSERT_TRUE(ParseGpioSetting("/dev/gpiochip1:0,1,2,3,4,5,6,7,GPIO5,P8_13,10,11", &setting));
  EXPECT_STREQ(setting.chip, "/dev/gpiochip1");
  EXPECT_EQ(setting.lines[7].offset, 7);
  EXPECT_EQ(setting.lines[8].offset, -1);
  EXPECT_STREQ(setting.lines[8].name, "GPIO5");
  EXPECT_STREQ(setting.lines[9].name, "P8_13");
  EXPECT_EQ(setting.lines[11].offset, 11);
}

TEST(GpioSetting, MalformedMapsAreRefusedSayingWhy) {
  const struct {
    const char* argument;
    const char* reason;
  } cases[] = {
      {"/dev/gpiochip0:1,2,3", "3 lines, not 12"},
      {"/dev/gpiochip0:0,1,2,3,4,5,6,7,8,9,10,11,12", "more than 12 lines"},
      {"/dev/gpiochip0:0,1,2,3,4,5,6,7,8,9,10,", "an empty line"},
      {"/dev/gpiochip0:0,1,2,,4,5,6,7,8,9,10,11", "an empty line"},
      {"/dev/gpiochip0:0,1,2,3,4,5,6,7,8,9,10,3", "line 3 is given twice"},
      {"/dev/gpiochip0:A,1,2,3,4,5,6,7,8,9,10,A", "line A is given twice"},
      {"/dev/gpiochip0:0,1,2,3,4,5,6,7,8,9,10,ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", "longer than 31"},
      {":0,1,2,3,4,5,6,7,8,9,10,11", "no chip before the lines"},
  };
  for (const auto& c : cases) {
    GpioSetting setting;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ParseGpioSetting(c.argument, &setting)) << c.argument;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.argument << ": " << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  }
}

}  // namespace
