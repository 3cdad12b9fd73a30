// The wear map (wear:FILE.png) against a count made here from the run's own
// trace: a reader of the wire that rebuilds the module's memory and
// brightness, dates each complete picture on the virtual clock and adds
// its time to the dots it lights.
#include <gtest/gtest.h>
#include <png.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "support/support.h"

using namespace testing_support;

namespace {

constexpr int Width = 128, Height = 64;

// Each dot's glow in microseconds times sixteenths of full brightness, the
// most-lit dot and the run's length, as read from a trace.
struct Count {
  std::vector<int64_t> glow = std::vector<int64_t>(Width * Height, 0);
  int64_t end = 0;
};

// The virtual clock counts a microsecond a register write and the sleeps;
// the value command (0x40 + n) is followed by a 1 ms wait, 0x5F by its own
// and the initialisation's settling wait. A picture is complete at a sleep
// (or the close) after the memory or, once something was drawn, the
// brightness changed; it glows until the next one at (level + 1) / 16.
Count CountFromTrace(const std::string& trace) {
  Count count;
  uint8_t memory[1024] = {}, glowing[1024] = {};
  int page = 0, column = 0, level = 15, glowingLevel = 15;
  bool written = false, changed = false, haveGlowing = false;
  int64_t now = 0, since = 0;
  enum { Command,
         PageNumber,
         ColumnNumber,
         Register,
         RegisterValue,
         SecondModeByte } expect = Command;
  uint8_t control = 0, data = 0;
  auto complete = [&] {
    if (haveGlowing)
      for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
          if ((glowing[128 * (y / 8) + x] >> (y % 8)) & 1) count.glow[y * Width + x] += (now - since) * (glowingLevel + 1);
    std::copy(memory, memory + 1024, glowing);
    glowingLevel = level;
    since = now;
    haveGlowing = true;
    changed = false;
  };
  auto byte = [&](uint8_t b, bool command) {
    const auto was = expect;
    expect = Command;
    if (was == PageNumber) page = b;
    if (was == ColumnNumber) column = b;
    if (was == SecondModeByte || was == Register) expect = was == Register ? RegisterValue : Command;
    if (was != Command) return;
    if (!command) {
      memory[128 * page + column] = b;
      column = (column + 1) % 128;
      written = changed = true;
    } else if (b == 0x60) {
      expect = PageNumber;
    } else if (b == 0x64) {
      expect = ColumnNumber;
    } else if (b == 0x62) {
      expect = Register;
    } else if ((b & 0xF3) == 0x20) {
      expect = SecondModeByte;
    } else if ((b & 0xF0) == 0x40) {
      level = b & 0x0F;
      changed = changed || written;
      now += 1000;
    } else if (b == 0x5F) {
      now += 2000;
    }
  };
  std::istringstream lines(trace);
  for (std::string word; lines >> word;) {
    if (word == "out") {
      std::string port, value;
      lines >> port >> value;
      const uint8_t v = static_cast<uint8_t>(std::stoul(value, nullptr, 16));
      ++now;
      if (port == "0x378") {
        data = v;
      } else {
        // The strobe (bit 0) rising latches the byte; bit 3 low selects a command.
        if ((control & 1) && !(v & 1)) byte(data, !(v & 8));
        control = v;
      }
    } else if (word == "sleep") {
      int64_t ms = 0;
      lines >> ms;
      if (changed) complete();
      now += 1000 * ms;
    } else if (word == "close") {
      if (changed) complete();
      complete();
      count.end = now;
    }
  }
  return count;
}

// The map as written: each pixel's colour index, and its text.
struct WearMap {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::string description;
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

WearMap ReadWearMap(const std::string& path) {
  WearMap map;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return map;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "cannot read " << path;
  } else {
    png_init_io(png, file);
    png_read_info(png, info);
    map.width = static_cast<int>(png_get_image_width(png, info));
    map.height = static_cast<int>(png_get_image_height(png, info));
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png_get_bit_depth(png, info), 8);
    map.pixels.resize(static_cast<size_t>(map.width * map.height));
    std::vector<png_bytep> rows;
    for (int y = 0; y < map.height; ++y) rows.push_back(map.pixels.data() + y * map.width);
    png_read_image(png, rows.data());
    png_read_end(png, info);
    png_textp text = nullptr;
    int texts = 0;
    png_get_text(png, info, &text, &texts);
    for (int i = 0; i < texts; ++i)
      if (std::string(text[i].key) == "Description") map.description = text[i].text;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
  return map;
}

std::string Seconds(int64_t sixteenthMicroseconds) {
  char text[40];
  snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, sixteenthMicroseconds / 16000000,
           sixteenthMicroseconds % 16000000 / 16);
  return text;
}

class WearMapRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir();
    setenv("GLOWREEL_CLOCK", "virtual", 1);
    a = PictureOf([](int x, int y) { return x < 40 && y < 20; });
    b = PictureOf([](int x, int y) { return x >= 20 && x < 100 && (y + x) % 3 == 0; });
    c = PictureOf([](int x, int y) { return y == 63 || x == 127; });
    WriteFile(dir + "/a.bmp", FrameFile(a));
    WriteFile(dir + "/b.bmp", FrameFile(b));
    WriteFile(dir + "/c.bmp", FrameFile(c));
  }
  void TearDown() override {
    for (const char* name :
         {"GLOWREEL_CLOCK", "GLOWREEL_BRIGHTNESS", "GLOWREEL_END", "GLOWREEL_NIGHT", "GLOWREEL_NIGHT_BRIGHTNESS"})
      unsetenv(name);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  Picture a, b, c;
};

// Every dot's colour is its step on the scale of the count made from the
// trace, the most-lit dot's figure and the run's length are the count's to
// the microsecond, and the scale bar runs from the hottest colour down.
TEST_F(WearMapRun, EveryDotIsTheCountMadeFromTheTrace) {
  struct Case {
    const char* name;
    std::string script;
    const char* brightness;
    const char* end;
    std::string port;
    const char* night = nullptr;  // its hours; the night's level is 1
  } cases[] = {
      {"full brightness, kept", "3\n40\na.bmp\nb.bmp\nc.bmp\nb.bmp\n", nullptr, nullptr,
       "trace:t.txt+wear:w.png"},
      {"level 6, blanked, beside a GIF", "2\n250\nb.bmp\na.bmp\na.bmp\nc.bmp\n", "6", "blank",
       "gif:g.gif+wear:w.png+trace:t.txt"},
      {"level 0, one frame", "1\n1000\nc.bmp\n", "0", nullptr, "trace:t.txt+wear:w.png"},
      {"a night that ends during a frame's delay", "2\n30000\na.bmp\nb.bmp\n", "13", nullptr,
       "trace:t.txt+wear:w.png", "00:00-00:01"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.brightness ? setenv("GLOWREEL_BRIGHTNESS", k.brightness, 1) : unsetenv("GLOWREEL_BRIGHTNESS");
    k.end ? setenv("GLOWREEL_END", k.end, 1) : unsetenv("GLOWREEL_END");
    k.night ? setenv("GLOWREEL_NIGHT", k.night, 1) : unsetenv("GLOWREEL_NIGHT");
    k.night ? setenv("GLOWREEL_NIGHT_BRIGHTNESS", "1", 1) : unsetenv("GLOWREEL_NIGHT_BRIGHTNESS");
    WriteFile(dir + "/ani.txt", k.script);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, k.port);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Count count = CountFromTrace(ReadFile(dir + "/t.txt"));
    const WearMap map = ReadWearMap(dir + "/w.png");
    ASSERT_GE(map.width, 4 * Width);
    ASSERT_EQ(map.height, 4 * Height);
    int64_t most = 0;
    int mostAt = 0, lit = 0;
    for (int i = 0; i < Width * Height; ++i) {
      lit += count.glow[i] > 0;
      if (count.glow[i] > most) most = count.glow[i], mostAt = i;
    }
    ASSERT_GT(most, 0);
    int wrong = 0;
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        const int64_t glow = count.glow[y * Width + x];
        const int expected = glow == 0 ? 1 : static_cast<int>(1 + (glow * 254 + most - 1) / most);
        if (map.at(4 * x + 1, 4 * y + 1) != expected && wrong++ < 5)
          ADD_FAILURE() << "dot " << x << "," << y << ": colour " << int(map.at(4 * x + 1, 4 * y + 1)) << ", the count "
                        << glow << " gives " << expected;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(map.description.substr(0, map.description.find(". A dot")),
              "most-lit dot: " + Seconds(most) + " s at full brightness, column " + std::to_string(mostAt % Width) +
                  " row " + std::to_string(mostAt / Width) + "; run: " + Seconds(16 * count.end) +
                  " s; dots lit: " + std::to_string(lit) + " of 8192");
    EXPECT_EQ(map.at(4 * Width + 10, 0), 255);
    EXPECT_EQ(map.at(4 * Width + 10, 4 * Height - 1), 2);
  }
}

// A wear map that cannot be made stops the run before anything is played,
// as any output does, and a stopped or refused run leaves no file.
TEST_F(WearMapRun, AMapThatCannotBeMadeIsAnError) {
  WriteFile(dir + "/ani.txt", "1\n0\na.bmp\n");
  const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "wear:no/such/dir/w.png");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "glowreel: cannot create wear map no/such/dir/w.png: No such file or directory\n");
  const ProgramRun twice = RunGlowreel(dir, {"ani.txt"}, "wear:w.png+wear:v.png");
  EXPECT_EQ(twice.status, 2);
  EXPECT_FALSE(std::filesystem::exists(dir + "/w.png"));
}

}  // namespace
