// png:FILE — the emulated module's picture as it stands at the end, as a
// PNG. Its file is made at open, beside the target, so that an unwritable
// path is an error before playback; the picture is written at close and
// only then moved into place.
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "emulator/dots.h"
#include "emulator/module.h"
#include "emulator/views.h"
#include "os/output_file.h"

namespace glowreel {

namespace {

FILE* PngFile;
OutputFile* PngOutput;
uint8_t Pixels[ImageWidth * ImageHeight];
uint8_t Row[ImageWidth];

void ShowNothing(const ModulePicture&, int64_t) {}

const ModuleView PngView = {ShowNothing};

PortOpened OpenPng(const char* path) {
  bool refused = false;
  PngOutput = OpenOutputFile(path, "PNG file", &refused);
  if (!PngOutput) return refused ? PortOpened::Refused : PortOpened::Failed;
  PngFile = OutputStream(PngOutput);
  JoinModule(&PngView);
  return PortOpened::Yes;
}

int PngData(uint8_t value) { return FeedData(&PngView, value); }
int PngControl(uint8_t value) { return FeedControl(&PngView, value); }
void PngSleep(uint32_t) { FeedSleep(&PngView); }

// libpng's own messages would be a second line for one failure; the cause
// is reported by the port seam.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// Writes Pixels to PngFile; false when libpng gave up. The colour table
// holds only the colours the picture uses (two to five), at the fewest bits
// a pixel that count allows.
bool WritePng() {
  int compact[PaletteSize];
  png_color palette[PaletteSize];
  int used = 0;
  for (int i = 0; i < PaletteSize; ++i) compact[i] = -1;
  for (const uint8_t index : Pixels) compact[index] = 0;
  for (int i = 0; i < PaletteSize; ++i)
    if (compact[i] == 0) {
      compact[i] = used;
      palette[used++] = {DotPalette[i].r, DotPalette[i].g, DotPalette[i].b};
    }
  const int depth = used <= 2 ? 1 : used <= 4 ? 2 : used <= 16 ? 4 : 8;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, PngFile);
  png_set_IHDR(png, info, ImageWidth, ImageHeight, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, used);
  // A palette picture compresses best unfiltered; of zlib's settings, the
  // strongest level with the default strategy and memory level 8 came out
  // smallest on the module's pictures (busy ones by a tenth).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_set_compression_mem_level(png, 8);
  png_write_info(png, info);
  png_set_packing(png);  // rows are given a byte a pixel
  for (int y = 0; y < ImageHeight; ++y) {
    for (int x = 0; x < ImageWidth; ++x) Row[x] = static_cast<uint8_t>(compact[Pixels[y * ImageWidth + x]]);
    png_write_row(png, Row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

int ClosePng() {
  FinishModule();
  DrawDots(CurrentPicture(), Pixels);
  errno = 0;
  int failure = WritePng() ? 0 : (errno != 0 ? errno : EIO);
  // Moved into place only when whole.
  const int closeFailure = CloseOutputFile(PngOutput, failure == 0);
  if (failure == 0) failure = closeFailure;
  PngFile = nullptr;
  PngOutput = nullptr;
  LeaveModule(&PngView);
  return failure;
}

void AbandonPng() {
  CloseOutputFile(PngOutput, false);
  PngFile = nullptr;
  PngOutput = nullptr;
  LeaveModule(&PngView);
}

bool CheckPng(const char* path) { return CheckOutputPath(path, "PNG file"); }

}  // namespace

const PortKind PngPort = {
    .name = "png",
    .argument = PortArgument::Required,
    .form = "png:FILE",
    .open = OpenPng,
    .writeData = PngData,
    .writeControl = PngControl,
    .sleep = PngSleep,
    .close = ClosePng,
    .check = CheckPng,
    .traits = PortRecording,
    .abandon = AbandonPng,
};

}  // namespace glowreel
