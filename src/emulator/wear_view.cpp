// wear:FILE.png — how long each dot glowed during the run, as a heat map
// with its scale. A vacuum fluorescent display ages where it glows, so the
// map shows what a show would wear before it is left on for months.
//
// Each complete picture of the emulated module glows from the counter time
// it appeared until the next one (or the run's end), at its brightness:
// level n glows (n + 1) / 16 as brightly as full, the module's own steps. A
// dot's wear is the sum, as seconds at full brightness. The figures are
// kept exact, in counter ticks times sixteenths; the PNG's text says the
// most-lit dot's figure and the run's length, and the colours step from the
// least to the most-lit dot's figure in 254 steps (a dot never lit has a
// colour of its own). The file is made at open, beside the target, and
// written at close, then moved into place.
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "emulator/module.h"
#include "emulator/views.h"
#include "os/clock.h"
#include "os/output_file.h"

namespace glowreel {

namespace {

// The map: each dot 3 x 3 pixels with a one-pixel gap, as the other views
// draw them; to its right a gap, the scale bar and its labels.
constexpr int DotPitch = 4;
constexpr int MapWidth = ModuleWidth * DotPitch;
constexpr int MapHeight = ModuleHeight * DotPitch;
constexpr int BarLeft = MapWidth + 8;
constexpr int BarWidth = 16;
constexpr int LabelLeft = BarLeft + BarWidth + 6;
constexpr int GlyphScale = 2;
constexpr int GlyphWidth = 3, GlyphHeight = 5;
constexpr int GlyphAdvance = (GlyphWidth + 1) * GlyphScale;
constexpr int MaxLabel = 12;
constexpr int WearWidth = LabelLeft + MaxLabel * GlyphAdvance;
constexpr int WearHeight = MapHeight;

// The colour table: the background, a dot never lit, then the heat steps,
// the last of which (near white) also writes the labels.
constexpr uint8_t BackgroundColour = 0;
constexpr uint8_t UnlitColour = 1;
constexpr int FirstHeat = 2;
constexpr int HeatSteps = 256 - FirstHeat;
constexpr uint8_t LabelColour = 255;

FILE* WearFile;
OutputFile* WearOutput;
int64_t Frequency;
int64_t OpenedAt;

// Each dot's glow, in ticks times sixteenths of full brightness.
int64_t Glow[ModuleHeight][ModuleWidth];
// The picture glowing now, since GlowingSince; none before the first.
uint8_t Glowing[ModuleMemorySize];
int GlowingLevel;
int64_t GlowingSince;
bool HaveGlowing;

uint8_t Pixels[WearHeight][WearWidth];

// Adds the glowing picture's time up to now to its lit dots.
void AddGlowUntil(int64_t now) {
  if (!HaveGlowing || now <= GlowingSince) return;
  const int64_t weighted = (now - GlowingSince) * LevelGlow(GlowingLevel);
  for (int y = 0; y < ModuleHeight; ++y)
    for (int x = 0; x < ModuleWidth; ++x)
      if (DotAt(Glowing, x, y)) Glow[y][x] += weighted;
  GlowingSince = now;
}

void ShowWear(const ModulePicture& picture, int64_t ticks) {
  AddGlowUntil(ticks);
  memcpy(Glowing, picture.memory, sizeof Glowing);
  GlowingLevel = picture.brightness;
  GlowingSince = ticks;
  HaveGlowing = true;
}

const ModuleView WearView = {ShowWear};

PortOpened OpenWear(const char* path) {
  bool refused = false;
  WearOutput = OpenOutputFile(path, "wear map", &refused);
  if (!WearOutput) return refused ? PortOpened::Refused : PortOpened::Failed;
  WearFile = OutputStream(WearOutput);
  memset(Glow, 0, sizeof Glow);
  HaveGlowing = false;
  if (!ReadClockFrequency(&Frequency) || Frequency <= 0) Frequency = 0;
  OpenedAt = 0;
  ReadClockCounter(&OpenedAt);
  JoinModule(&WearView);
  return PortOpened::Yes;
}

int WearData(uint8_t value) { return FeedData(&WearView, value); }
int WearControl(uint8_t value) { return FeedControl(&WearView, value); }
void WearSleep(uint32_t) { FeedSleep(&WearView); }

// The heat colours, from a dark violet through red and orange to near
// white: brighter means more worn, in grey print too.
png_color HeatColour(int step) {
  struct Stop {
    int at;  // of HeatSteps - 1
    int r, g, b;
  };
  static const Stop Stops[] = {{0, 60, 16, 90}, {90, 185, 40, 70}, {165, 240, 130, 30}, {215, 250, 215, 80}, {HeatSteps - 1, 255, 255, 235}};
  int i = 0;
  while (Stops[i + 1].at < step) ++i;
  const Stop& a = Stops[i];
  const Stop& b = Stops[i + 1];
  const int span = b.at - a.at, into = step - a.at;
  return {static_cast<png_byte>(a.r + (b.r - a.r) * into / span),
          static_cast<png_byte>(a.g + (b.g - a.g) * into / span),
          static_cast<png_byte>(a.b + (b.b - a.b) * into / span)};
}

// The step of a dot's glow on a scale whose top is the most-lit dot's:
// 1 .. HeatSteps, rounded up so that any glow at all shows. Both figures are
// halved together while the product could overflow (months on a 1 GHz
// counter); the step barely moves.
int HeatStep(int64_t glow, int64_t most) {
  while (most > INT64_MAX / HeatSteps) {
    glow >>= 1;
    most >>= 1;
  }
  if (glow <= 0) return 1;
  return static_cast<int>((glow * HeatSteps + most - 1) / most);
}

// 3 x 5 glyphs for the labels: each row's three pixels, left in bit 2.
struct Glyph {
  char c;
  uint8_t rows[GlyphHeight];
};
const Glyph Glyphs[] = {
    {'0', {7, 5, 5, 5, 7}},
    {'1', {2, 6, 2, 2, 7}},
    {'2', {7, 1, 7, 4, 7}},
    {'3', {7, 1, 3, 1, 7}},
    {'4', {5, 5, 7, 1, 1}},
    {'5', {7, 4, 7, 1, 7}},
    {'6', {7, 4, 7, 5, 7}},
    {'7', {7, 1, 1, 2, 2}},
    {'8', {7, 5, 7, 5, 7}},
    {'9', {7, 5, 7, 1, 7}},
    {'.', {0, 0, 0, 0, 2}},
    {'s', {3, 4, 2, 1, 6}},
    {'m', {0, 0, 7, 7, 5}},
    {'h', {4, 4, 7, 5, 5}},
    {' ', {0, 0, 0, 0, 0}},
};

void DrawLabel(const char* text, int top) {
  for (int n = 0; text[n] && n < MaxLabel; ++n) {
    const Glyph* glyph = nullptr;
    for (const Glyph& g : Glyphs)
      if (g.c == text[n]) glyph = &g;
    if (!glyph) continue;
    for (int row = 0; row < GlyphHeight * GlyphScale; ++row)
      for (int column = 0; column < GlyphWidth * GlyphScale; ++column)
        if ((glyph->rows[row / GlyphScale] >> (GlyphWidth - 1 - column / GlyphScale)) & 1)
          Pixels[top + row][LabelLeft + n * GlyphAdvance + column] = LabelColour;
  }
}

// A figure of glow (ticks times sixteenths) in seconds, minutes or hours,
// whichever reads best for the scale's top.
void FormatGlow(char* text, size_t size, int64_t glow, int64_t most) {
  const double seconds = Frequency > 0 ? static_cast<double>(glow) / 16.0 / static_cast<double>(Frequency) : 0;
  const double top = Frequency > 0 ? static_cast<double>(most) / 16.0 / static_cast<double>(Frequency) : 0;
  if (top >= 7200)
    snprintf(text, size, "%.1fh", seconds / 3600);
  else if (top >= 120)
    snprintf(text, size, "%.1fm", seconds / 60);
  else
    snprintf(text, size, "%.2fs", seconds);
}

// The map, the scale bar (the most-lit figure at its top) and three labels.
void DrawWear(int64_t most) {
  memset(Pixels, BackgroundColour, sizeof Pixels);
  for (int y = 0; y < ModuleHeight; ++y)
    for (int x = 0; x < ModuleWidth; ++x) {
      const uint8_t colour = Glow[y][x] > 0 && most > 0
                                 ? static_cast<uint8_t>(FirstHeat - 1 + HeatStep(Glow[y][x], most))
                                 : UnlitColour;
      for (int dy = 0; dy < DotPitch - 1; ++dy)
        for (int dx = 0; dx < DotPitch - 1; ++dx) Pixels[y * DotPitch + dy][x * DotPitch + dx] = colour;
    }
  for (int y = 0; y < WearHeight; ++y) {
    const int step = HeatSteps - (y * HeatSteps) / WearHeight;  // HeatSteps at the top, 1 at the bottom
    for (int x = 0; x < BarWidth; ++x) Pixels[y][BarLeft + x] = static_cast<uint8_t>(FirstHeat - 1 + step);
  }
  char label[32];
  FormatGlow(label, sizeof label, most, most);
  DrawLabel(label, 0);
  FormatGlow(label, sizeof label, most / 2, most);
  DrawLabel(label, (WearHeight - GlyphHeight * GlyphScale) / 2);
  DrawLabel("0", WearHeight - GlyphHeight * GlyphScale);
}

// libpng's own messages would be a second line for one failure; the cause
// is reported by the port seam.
void WearError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void WearWarning(png_structp, png_const_charp) {}

// An exact figure in seconds, to the microsecond, for the PNG's text.
void FormatSeconds(char* text, size_t size, int64_t sixteenthTicks) {
  if (Frequency <= 0) {
    snprintf(text, size, "0");
    return;
  }
  const int64_t perSecond = 16 * Frequency;
  const int64_t whole = sixteenthTicks / perSecond;
  const int64_t micro = (sixteenthTicks % perSecond) * 1000000 / perSecond;
  snprintf(text, size, "%" PRId64 ".%06" PRId64, whole, micro);
}

bool WriteWear(int64_t end) {
  int64_t most = 0;
  int mostX = 0, mostY = 0, lit = 0;
  for (int y = 0; y < ModuleHeight; ++y)
    for (int x = 0; x < ModuleWidth; ++x) {
      if (Glow[y][x] > 0) ++lit;
      if (Glow[y][x] > most) most = Glow[y][x], mostX = x, mostY = y;
    }
  DrawWear(most);
  char mostText[40], runText[40], summary[400];
  FormatSeconds(mostText, sizeof mostText, most);
  FormatSeconds(runText, sizeof runText, 16 * (end - OpenedAt));
  snprintf(summary, sizeof summary,
           "most-lit dot: %s s at full brightness, column %d row %d; run: %s s; dots lit: %d of %d. A dot's "
           "figure is its lit time times (level + 1) / 16; the colours step from 0 to the most-lit dot's figure.",
           mostText, mostX, mostY, runText, lit, ModuleWidth * ModuleHeight);
  png_color palette[256];
  palette[BackgroundColour] = {6, 10, 12};
  palette[UnlitColour] = {24, 34, 36};
  for (int step = 1; step <= HeatSteps; ++step) palette[FirstHeat - 1 + step] = HeatColour(step - 1);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, WearError, WearWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, WearFile);
  png_set_IHDR(png, info, WearWidth, WearHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, 256);
  char titleKey[] = "Title", title[] = "glowreel wear map", commentKey[] = "Description";
  png_text text[2] = {};
  text[0].compression = PNG_TEXT_COMPRESSION_NONE;
  text[0].key = titleKey;
  text[0].text = title;
  text[1].compression = PNG_TEXT_COMPRESSION_NONE;
  text[1].key = commentKey;
  text[1].text = summary;
  png_set_text(png, info, text, 2);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < WearHeight; ++y) png_write_row(png, Pixels[y]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

int CloseWear() {
  FinishModule();
  // The counter stands at the run's end while the kinds close.
  int64_t end = GlowingSince;
  ReadClockCounter(&end);
  AddGlowUntil(end);
  errno = 0;
  int failure = WriteWear(end) ? 0 : (errno != 0 ? errno : EIO);
  // Moved into place only when whole.
  const int closeFailure = CloseOutputFile(WearOutput, failure == 0);
  if (failure == 0) failure = closeFailure;
  WearFile = nullptr;
  WearOutput = nullptr;
  LeaveModule(&WearView);
  return failure;
}

void AbandonWear() {
  CloseOutputFile(WearOutput, false);
  WearFile = nullptr;
  WearOutput = nullptr;
  LeaveModule(&WearView);
}

bool CheckWear(const char* path) { return CheckOutputPath(path, "wear map"); }

}  // namespace

const PortKind WearPort = {
    .name = "wear",
    .argument = PortArgument::Required,
    .form = "wear:FILE.png",
    .open = OpenWear,
    .writeData = WearData,
    .writeControl = WearControl,
    .sleep = WearSleep,
    .close = CloseWear,
    .check = CheckWear,
    .traits = PortRecording,
    .abandon = AbandonWear,
};

}  // namespace glowreel
