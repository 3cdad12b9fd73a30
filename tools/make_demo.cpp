// make_demo: draws the demo animation in examples/. `make_demo OUTDIR`
// writes OUTDIR/frames/000.bmp ... and OUTDIR/ani.txt. It reads no clock and
// no random numbers, so every build makes the same bytes.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <string_view>

#include "frame/frame_format.h"

using namespace glowreel;

namespace {

constexpr int W = FrameWidth;
constexpr int H = FrameHeight;
constexpr int DelayMs = 40;
constexpr double Pi = std::numbers::pi;

// One bool a dot, true for lit, row by row from the top.
struct Picture {
  bool lit[H][W];
};

void Set(Picture& p, int x, int y) {
  if (x >= 0 && x < W && y >= 0 && y < H) p.lit[y][x] = true;
}

// Bresenham, all octants.
void Line(Picture& p, int x0, int y0, int x1, int y1) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  for (int err = dx + dy;;) {
    Set(p, x0, y0);
    if (x0 == x1 && y0 == y1) return;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void Disc(Picture& p, int cx, int cy, int r, bool filled) {
  for (int y = -r; y <= r; ++y)
    for (int x = -r; x <= r; ++x) {
      const int d2 = x * x + y * y;
      const bool inside = d2 <= r * r + r;  // + r rounds the rim
      const bool rim = inside && d2 > (r - 1) * (r - 1) + (r - 1);
      if (filled ? inside : rim) Set(p, cx + x, cy + y);
    }
}

// Brightness 0..1 through an 8 x 8 ordered dither: 65 grey levels.
bool Dither(int x, int y, double level) {
  static constexpr int Bayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
      {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
  return level * 64.0 > Bayer[y & 7][x & 7] + 0.5;
}

double Smooth(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// 5 x 7 glyphs, a byte a row, the leftmost column in bit 4. Anything else
// (a space) draws as blank.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph Font[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
};
constexpr int Advance = 6;  // 5 columns and a gap

int TextWidth(std::string_view s, int scale) {
  return s.empty() ? 0 : (static_cast<int>(s.size()) * Advance - 1) * scale;
}

void DrawGlyph(Picture& p, char c, int x, int y, int scale) {
  for (const Glyph& g : Font) {
    if (g.c != c) continue;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g.rows[row] & (0x10 >> col))
          for (int sy = 0; sy < scale; ++sy)
            for (int sx = 0; sx < scale; ++sx) Set(p, x + col * scale + sx, y + row * scale + sy);
  }
}

void DrawText(Picture& p, std::string_view s, int x, int y, int scale = 1) {
  for (char c : s) {
    DrawGlyph(p, c, x, y, scale);
    x += Advance * scale;
  }
}

// Each scene draws its frame f of n onto a blank picture.

// GLOWREEL's letters drop in one by one, an underline grows from the middle,
// then the subtitle types itself out behind a block cursor.
void Title(Picture& p, int f, int) {
  constexpr std::string_view Name = "GLOWREEL", Subtitle = "128X64 VFD";
  constexpr int NameY = 12, SubtitleY = 38;
  const int x0 = (W - TextWidth(Name, 2)) / 2;
  for (size_t i = 0; i < Name.size(); ++i) {
    const double t = Smooth((f + 3 - 2.0 * static_cast<double>(i)) / 8.0);
    // A small overshoot past the resting line reads as a bounce.
    const double drop = (1 - t) * -30.0 + std::sin(t * Pi) * 3.0;
    DrawGlyph(p, Name[i], x0 + static_cast<int>(i) * Advance * 2, NameY + static_cast<int>(std::lround(drop)), 2);
  }
  const int half = static_cast<int>(std::lround(Smooth((f - 18) / 8.0) * 48));
  if (half > 0) Line(p, W / 2 - half, 31, W / 2 + half - 1, 31);

  const int length = static_cast<int>(Subtitle.size());
  const int typed = std::clamp((f - 22) / 2, 0, length);
  const int sx = (W - TextWidth(Subtitle, 1)) / 2;
  DrawText(p, Subtitle.substr(0, static_cast<size_t>(typed)), sx, SubtitleY);
  // The cursor shows while typing, then blinks.
  if (typed < length ? f >= 22 : (f / 4) % 2 == 0)
    for (int y = SubtitleY; y < SubtitleY + 7; ++y) Line(p, sx + typed * Advance, y, sx + typed * Advance + 4, y);
}

// A wireframe cube tumbling on three axes, zooming in from the distance.
void Cube(Picture& p, int f, int) {
  const double ax = f * 0.061, ay = f * 0.089, az = f * 0.023;
  const double distance = 4.0 + 14.0 * (1 - Smooth(f / 14.0));
  constexpr double Focal = 50.0;
  int at[8][2];
  for (int i = 0; i < 8; ++i) {
    double x = i & 1 ? 1.0 : -1.0, y = i & 2 ? 1.0 : -1.0, z = i & 4 ? 1.0 : -1.0;
    double t = y * std::cos(ax) - z * std::sin(ax);
    z = y * std::sin(ax) + z * std::cos(ax);
    y = t;
    t = x * std::cos(ay) + z * std::sin(ay);
    z = -x * std::sin(ay) + z * std::cos(ay);
    x = t;
    t = x * std::cos(az) - y * std::sin(az);
    y = x * std::sin(az) + y * std::cos(az);
    x = t;
    const double s = Focal / (z + distance);
    at[i][0] = static_cast<int>(std::lround(W / 2 + x * s));
    at[i][1] = static_cast<int>(std::lround(H / 2 - y * s));
  }
  // Edges join the corners whose numbers differ in one bit.
  for (int a = 0; a < 8; ++a)
    for (int bit = 1; bit < 8; bit <<= 1)
      if (!(a & bit)) Line(p, at[a][0], at[a][1], at[a | bit][0], at[a | bit][1]);
  for (const auto& corner : at) Disc(p, corner[0], corner[1], 1, true);
  DrawText(p, "3D", 2, 2);
}

// Balls under gravity bouncing off the floor and the walls. The simulation
// runs from the start for every frame, so that each frame stands alone.
void Balls(Picture& p, int f, int) {
  struct Ball {
    double x, y, vx, vy;
    int r;
    bool filled;
  } balls[] = {{14, 20, 1.3, 0.0, 6, true},
               {40, 12, -0.9, 0.5, 4, false},
               {70, 24, 1.8, -1.5, 8, false},
               {96, 16, -1.5, 0.0, 5, true},
               {116, 26, -2.2, -2.0, 3, true}};
  constexpr double Gravity = 0.30;  // dots a frame, a frame
  constexpr double Bounce = 0.88;
  constexpr int Floor = H - 2;
  constexpr int Steps = 4;  // a frame's steps: fast balls stay out of the floor
  for (int step = 0; step < f * Steps; ++step)
    for (Ball& b : balls) {
      b.vy += Gravity / Steps;
      b.x += b.vx / Steps;
      b.y += b.vy / Steps;
      if (b.y + b.r > Floor) {
        b.y = Floor - b.r;
        b.vy = -b.vy * Bounce;
      }
      if (b.x - b.r < 0) {
        b.x = b.r;
        b.vx = -b.vx;
      }
      if (b.x + b.r > W - 1) {
        b.x = W - 1 - b.r;
        b.vx = -b.vx;
      }
    }
  for (int x = 0; x < W; x += 2) Set(p, x, Floor + 1);
  for (const Ball& b : balls)
    Disc(p, static_cast<int>(std::lround(b.x)), static_cast<int>(std::lround(b.y)), b.r, b.filled);
  DrawText(p, "GRAVITY", W - TextWidth("GRAVITY", 1) - 2, 2);
}

// A sine plasma, dithered, fading to dark over its last frames.
void Plasma(Picture& p, int f, int n) {
  const double t = f * 0.15;
  const double fade = 1.0 - Smooth((f - (n - 14)) / 12.0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double dx = x - 64 - 30 * std::sin(t * 0.7);
      const double dy = y - 32 - 14 * std::cos(t * 0.9);
      const double v = std::sin(x * 0.07 + t) + std::sin(y * 0.11 - t * 0.8) + std::sin((x + y) * 0.05 + t * 0.6) +
                       std::sin(std::sqrt(dx * dx + dy * dy) * 0.15 - t * 1.3);
      p.lit[y][x] = Dither(x, y, (0.5 + 0.5 * std::sin(v * Pi * 0.5)) * fade);
    }
}

// The finished title comes back and stays, so that the display is left
// showing something rather than an empty box.
void End(Picture& p, int f, int n) {
  constexpr int Settled = 44;  // letters landed, underline drawn, subtitle typed
  Title(p, Settled + f, n);
}

enum Blend { Dissolve, Wipe, Iris };

struct Scene {
  void (*draw)(Picture&, int f, int n);
  int frames;
  Blend into;  // how it takes over from the scene before
};
constexpr Scene Scenes[] = {
    {Title, 56, Dissolve}, {Cube, 52, Dissolve}, {Balls, 56, Wipe}, {Plasma, 52, Iris}, {End, 24, Dissolve},
};
constexpr int Overlap = 8;  // frames that neighbouring scenes share

// Mixes to into from, t running from 0 (all from) to 1 (all to); a wipe's
// and an iris's edge is drawn lit.
void Mix(Picture& from, const Picture& to, double t, Blend how) {
  const int edge = static_cast<int>(std::lround(t * (W + 8))) - 4;
  const double radius = t * 75.0;  // beyond the corners
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool takeNew = false, seam = false;
      if (how == Dissolve) {
        takeNew = Dither(x, y, t);
      } else if (how == Wipe) {
        takeNew = x < edge;
        seam = x == edge || x == edge + 1;
      } else {
        const double d = std::hypot(x - W / 2.0, y - H / 2.0);
        takeNew = d < radius;
        seam = std::abs(d - radius) < 1.0;
      }
      from.lit[y][x] = seam || (takeNew ? to.lit[y][x] : from.lit[y][x]);
    }
}

Picture Shown, Next;
uint8_t File[FrameFileSize];

// The palette shows what the module shows: entry 0, which lights a dot, in
// the display's glow.
void PackFrame() {
  static_assert(LitPixelBit == 0);
  constexpr uint8_t Palette[8] = {0xC0, 0xFF, 0x40, 0, 0, 0, 0, 0};
  memcpy(File, FrameHeader, FramePaletteOffset);
  memcpy(File + FramePaletteOffset, Palette, sizeof Palette);
  for (int y = 0; y < H; ++y) {
    uint8_t* row = File + FramePixelOffset + FrameRowBytes * (H - 1 - y);
    for (int k = 0; k < FrameRowBytes; ++k) {
      uint8_t byte = 0;
      for (int i = 0; i < 8; ++i) byte = static_cast<uint8_t>(byte << 1 | !Shown.lit[y][8 * k + i]);
      row[k] = byte;
    }
  }
}

bool WriteFile(const std::string& name, const void* data, size_t size) {
  FILE* file = fopen(name.c_str(), "wb");
  bool ok = file && fwrite(data, 1, size, file) == size;
  if (file && fclose(file) != 0) ok = false;
  if (!ok) fprintf(stderr, "make_demo: cannot write %s: %s\n", name.c_str(), strerror(errno));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_demo OUTDIR\n");
    return 2;
  }
  const std::string root = argv[1];
  std::error_code error;
  std::filesystem::create_directories(root + "/frames", error);
  if (error) {
    fprintf(stderr, "make_demo: cannot create %s/frames: %s\n", root.c_str(), error.message().c_str());
    return 1;
  }
  std::string script = "1\n" + std::to_string(DelayMs) + "\n";
  int count = 0;
  for (size_t s = 0; s < std::size(Scenes); ++s) {
    const Scene& scene = Scenes[s];
    // A scene's first frames were the scene before's last, mixed over them.
    for (int f = s == 0 ? 0 : Overlap; f < scene.frames; ++f, ++count) {
      Shown = {};
      scene.draw(Shown, f, scene.frames);
      const int g = f - (scene.frames - Overlap);  // the next scene's frame, from where they meet
      if (s + 1 < std::size(Scenes) && g >= 0) {
        const Scene& next = Scenes[s + 1];
        Next = {};
        next.draw(Next, g, next.frames);
        Mix(Shown, Next, (g + 1.0) / (Overlap + 1.0), next.into);
      }
      PackFrame();
      char name[32];
      snprintf(name, sizeof name, "frames/%03d.bmp", count);
      if (!WriteFile(root + "/" + name, File, sizeof File)) return 1;
      script += name;
      script += '\n';
    }
  }
  if (!WriteFile(root + "/ani.txt", script.data(), script.size())) return 1;
  printf("wrote %d frames to %s\n", count, root.c_str());
  return 0;
}
