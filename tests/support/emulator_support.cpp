/*
 * Supplies the emulated module as a port kind for tests, and reads back the GIF and PNG files that
 * the emulated kinds write. Opening the kind clears ShownPictures and joins a view whose callback
 * copies each picture handed to it. Data, control and sleep writes are fed to the module through
 * that view, and closing finishes the module before leaving it. ReadGif and ReadPng decode with
 * giflib and libpng and map each pixel's colour back to its index in DotPalette. Images of the
 * module's size also become Pictures, so tests compare files by colour whatever order a file's own
 * table uses.
 */
#include "support/emulator_support.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>

#include "emulator/dots.h"
#include "emulator/module.h"

namespace g = glowreel;

namespace emulated_support {

// Filled by Keep in the order the module hands pictures over, and cleared by every Open, so it
// holds the current run's pictures only.
std::vector<Picture> ShownPictures;

namespace {

Picture PictureOfMemory(const uint8_t* memory) {
  return testing_support::PictureOf([&](int x, int y) { return g::DotAt(memory, x, y); });
}

// The second argument is ignored; only the memory is kept, decoded dot by dot through DotAt.
void Keep(const g::ModulePicture& picture, int64_t) { ShownPictures.push_back(PictureOfMemory(picture.memory)); }
const g::ModuleView TestView = {Keep};

// Clearing before joining keeps an earlier run's pictures out of this one; the argument is
// ignored, as the kind takes none.
g::PortOpened Open(const char*) {
  ShownPictures.clear();
  g::JoinModule(&TestView);
  return g::PortOpened::Yes;
}
int Data(uint8_t value) { return g::FeedData(&TestView, value); }
int Control(uint8_t value) { return g::FeedControl(&TestView, value); }
// The length of the sleep is not passed on; the module is only told that a sleep happened.
void SleepOn(uint32_t) { g::FeedSleep(&TestView); }
// The module is finished while the view is still joined, and only then left; closing always
// reports success.
int Close() {
  g::FinishModule();
  g::LeaveModule(&TestView);
  return 0;
}

// The pixels must be an ImageWidth by ImageHeight image of palette indices; both readers check the
// size before calling this.
Picture DotsOfImage(const uint8_t* pixels) {
  return testing_support::PictureOf([&](int x, int y) { return g::DotLitInImage(pixels, x, y); });
}

}  // namespace

// Fields not named here, such as check and abandon, keep their default values.
const g::PortKind ModulePort = {
    .name = "module",
    .argument = g::PortArgument::None,
    .form = "module",
    .open = Open,
    .writeData = Data,
    .writeControl = Control,
    .sleep = SleepOn,
    .close = Close,
};

Picture ModuleNow() { return PictureOfMemory(g::CurrentPicture().memory); }

// On a failure to open or read, a test failure is recorded and an empty GifFile (zero size, no
// frames) is returned, so a later check on frames.size() fails plainly.
GifFile ReadGif(const std::string& path) {
  GifFile result;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) {
    ADD_FAILURE() << "cannot open " << path << ": " << GifErrorString(error);
    return result;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "cannot read " << path << ": " << GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return result;
  }
  result.width = gif->SWidth;
  result.height = gif->SHeight;
  // Zero when the file has no global colour table.
  result.colours = gif->SColorMap ? gif->SColorMap->ColorCount : 0;
  // Pixels are kept as the emulated module's palette indices, found by colour,
  // so that they compare with what DrawDots draws whatever table holds them.
  auto dotIndex = [&](const ColorMapObject* map, int index) {
    // With no table or an index past its end, the pixel becomes 0xFF once the failure is recorded,
    // so reading carries on.
    if (!map || index >= map->ColorCount) {
      ADD_FAILURE() << path << ": pixel " << index << " outside its colour table";
      return 0xFF;
    }
    const GifColorType& c = map->Colors[index];
    // Linear search: the first palette entry with equal red, green and blue wins.
    for (int i = 0; i < g::PaletteSize; ++i)
      if (g::DotPalette[i].r == c.Red && g::DotPalette[i].g == c.Green && g::DotPalette[i].b == c.Blue) return i;
    ADD_FAILURE() << path << ": colour not in the palette";
    return 0xFF;
  };
  // One canvas, filled with the background colour's index, serves every frame; disposal methods
  // are not consulted, so each frame draws over the canvas as the frame before left it.
  std::vector<uint8_t> canvas(static_cast<size_t>(gif->SWidth * gif->SHeight),
                              static_cast<uint8_t>(dotIndex(gif->SColorMap, gif->SBackGroundColor)));
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    for (int e = 0; e < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      // Any frame carrying the NETSCAPE2.0 application block sets loops; the loop count itself is
      // not read.
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0)
        result.loops = true;
    }
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, i, &control);
    const GifImageDesc& d = image.ImageDesc;
    // A frame's local colour table, when present, takes the place of the global one for that frame
    // only.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[y * d.Width + x];
        if (index == control.TransparentColor) continue;  // the frame before shows through
        // Frame coordinates are offset by the frame's Left and Top within the logical screen.
        canvas[static_cast<size_t>((d.Top + y) * gif->SWidth + d.Left + x)] = static_cast<uint8_t>(dotIndex(map, index));
      }
    GifFrame frame;
    frame.delay = control.DelayTime;
    // Only screen-sized GIFs get dots; every frame keeps a copy of the canvas as it stands after
    // this frame.
    if (gif->SWidth == g::ImageWidth && gif->SHeight == g::ImageHeight) frame.dots = DotsOfImage(canvas.data());
    frame.pixels = canvas;
    result.frames.push_back(frame);
  }
  DGifCloseFile(gif, &error);
  return result;
}

// Expects the palette image of the module's size; anything else records a failure and returns only
// the header fields, leaving dots as their default.
PngFile ReadPng(const std::string& path) {
  PngFile result;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return result;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> pixels;
  // libpng jumps back here on a read error; both branches go on to free the structures and close
  // the file.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "cannot read " << path;
  } else {
    png_init_io(png, file);
    png_read_info(png, info);
    result.width = static_cast<int>(png_get_image_width(png, info));
    result.height = static_cast<int>(png_get_image_height(png, info));
    result.bitDepth = png_get_bit_depth(png, info);
    png_colorp palette = nullptr;
    png_get_PLTE(png, info, &palette, &result.colours);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || result.width != g::ImageWidth ||
        result.height != g::ImageHeight) {
      ADD_FAILURE() << path << " is not the palette image the png kind writes";
    } else {
      png_set_packing(png);  // a byte a pixel whatever the depth
      png_read_update_info(png, info);
      pixels.resize(static_cast<size_t>(result.width * result.height));
      std::vector<png_bytep> rows;
      // Each row pointer points into the single buffer, width bytes apart, so png_read_image fills
      // pixels in place.
      for (int y = 0; y < result.height; ++y) rows.push_back(pixels.data() + y * result.width);
      png_read_image(png, rows.data());
      png_read_end(png, nullptr);
      // Back to the module's palette indices, by colour.
      for (uint8_t& p : pixels) {
        int found = -1;
        // The test p < colours keeps an index past the file's table from being looked up; such a
        // pixel is reported as unmatched.
        for (int i = 0; i < g::PaletteSize && p < result.colours; ++i)
          if (g::DotPalette[i].r == palette[p].red && g::DotPalette[i].g == palette[p].green &&
              g::DotPalette[i].b == palette[p].blue) {
            found = i;
            break;
          }
        // The first unmatched pixel ends the mapping; dots are still built from the buffer as it
        // stands.
        if (found < 0) {
          ADD_FAILURE() << path << ": a pixel's colour is not the module's";
          break;
        }
        p = static_cast<uint8_t>(found);
      }
      result.dots = DotsOfImage(pixels.data());
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
  return result;
}

// Goes through PageImageOf, so the expected image comes from the same page layout the module
// receives, then DrawDots renders it at the given brightness.
std::vector<uint8_t> Drawn(const Picture& picture, int brightness) {
  const std::vector<uint8_t> memory = testing_support::PageImageOf(picture);
  std::vector<uint8_t> pixels(g::ImageWidth * g::ImageHeight);
  g::DrawDots({memory.data(), brightness}, pixels.data());
  return pixels;
}

// mt19937 is fully specified, so a seed gives the same dots on every platform; PictureOf's
// visiting order decides which draw lands on which dot.
Picture RandomPicture(unsigned seed) {
  std::mt19937 random(seed);
  return testing_support::PictureOf([&](int, int) { return (random() & 1) != 0; });
}

}  // namespace emulated_support
