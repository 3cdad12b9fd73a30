// gif:FILE — an animated GIF of the emulated module: one frame per picture
// it showed, each lasting as long as the picture stayed on the display.
//
// GIF delays are whole hundredths of a second and players stretch a delay
// under 2 to about 10, so frame ends are placed on the run's own clock,
// rounded to hundredths: a frame lasts from its start to the next frame's
// start, and a picture that would last under 2 hundredths is dropped in
// favour of the next, which takes over its start time. The last picture
// stays until the run ends (the seam holds the counter there while the
// outputs close, so another output's writing does not count); if that is
// under 2 hundredths it takes the time from the frame before it. So the GIF lasts as long as the run did, from the
// first picture to the end, to the hundredth.
//
// Size. Each frame holds only the rectangle that changed, drawn over the
// frames before it, and is encoded three ways (see Encoding); the smallest
// goes in the file. A picture at one brightness uses five colours, so the
// colour table holds those and the transparent entry (8, the next power of
// two): the global table is for full brightness, the one the player sets,
// and a frame at any other brightness carries its own.
#include <gif_lib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "emulator/dots.h"
#include "emulator/module.h"
#include "emulator/views.h"
#include "os/clock.h"
#include "os/output_file.h"

namespace glowreel {

namespace {

constexpr int64_t ShortestDelay = 2;      // hundredths; shorter ones are stretched by players
constexpr int64_t LongestDelay = 0xFFFF;  // the field's limit

// The colour table: background, unlit dot, a lit dot's three shades at the
// frame's brightness, then the transparent entry.
constexpr int MapSize = 8;
constexpr int MapColours = 5;
constexpr uint8_t TransparentIndex = MapColours;

// A frame's encoded image block (descriptor, colour table, LZW data). The
// largest possible: every pixel a 12-bit code, in 255-byte sub-blocks.
constexpr size_t MaxImageBlock = 10 + 3 * MapSize + 2 + ImageWidth * ImageHeight * 12 / 8 * 256 / 255 + 256;
struct ImageBlock {
  uint8_t bytes[MaxImageBlock];
  size_t size;
};

FILE* GifOutput;
OutputFile* GifFile;
GifFileType* Gif;
int GifFailure;
int64_t Frequency;
int64_t Origin;  // counter time of the first picture
// The picture on show, whose end is not known yet.
bool HavePending;
uint8_t PendingMemory[ModuleMemorySize];
int PendingBrightness;
int64_t PendingStart;  // hundredths after Origin
// The frame before it, held back so that the end can still move time
// between the two.
bool HaveReady;
uint8_t ReadyMemory[ModuleMemorySize];
int ReadyBrightness;
int64_t ReadyDelay;
uint8_t Pixels[ImageWidth * ImageHeight];
int PixelsBrightness;
uint8_t Canvas[ImageWidth * ImageHeight];  // what a player shows after the frames so far
bool CanvasDrawn;
// How a frame's pixels unchanged from the canvas are written: as they are;
// as the transparent entry; or as either, whichever continues the LZW
// string under way (the transparent entry when neither does).
enum class Encoding { Opaque, Transparent, Either, Count };

// Each frame is encoded into memory every way; the smallest is copied into
// the file.
ImageBlock Blocks[static_cast<int>(Encoding::Count)];
int LastBest;
// The LZW string table: the code of string c followed by pixel p, 0 for none.
constexpr int MaxCode = 4095;
uint16_t Extension[MaxCode + 1][MapSize];

int WriteGifBytes(GifFileType*, const GifByteType* bytes, int length);

void NoteGifError(int code) {
  if (GifFailure != 0) return;
  switch (code) {
    case E_GIF_ERR_NOT_ENOUGH_MEM: GifFailure = ENOMEM; break;
    case E_GIF_ERR_DISK_IS_FULL: GifFailure = ENOSPC; break;
    default: GifFailure = EIO; break;
  }
}

bool Check(int result) {
  if (result == GIF_OK) return true;
  NoteGifError(Gif->Error);
  return false;
}

// Rounded hundredths of a second in ticks, without overflow for long runs.
int64_t Hundredths(int64_t ticks) {
  if (Frequency <= 0 || ticks <= 0) return 0;
  return ticks / Frequency * 100 + (ticks % Frequency * 100 + Frequency / 2) / Frequency;
}

bool WriteLoopExtension() {
  static const uint8_t Loop[3] = {1, 0, 0};  // sub-block 1, repeat forever
  return Check(EGifPutExtensionLeader(Gif, APPLICATION_EXT_FUNC_CODE)) &&
         Check(EGifPutExtensionBlock(Gif, 11, "NETSCAPE2.0")) && Check(EGifPutExtensionBlock(Gif, 3, Loop)) &&
         Check(EGifPutExtensionTrailer(Gif));
}

// The colour table for a brightness (0..15).
void FillColourMap(GifColorType* colours, int level) {
  const int firstLit = 2 + 3 * level;
  const int from[MapColours] = {BackgroundIndex, 1, firstLit, firstLit + 1, firstLit + 2};
  for (int i = 0; i < MapSize; ++i) {
    const Rgb& c = DotPalette[i < MapColours ? from[i] : BackgroundIndex];
    colours[i] = {c.r, c.g, c.b};
  }
}

// The colour table index of each DrawDots index at the given brightness.
uint8_t MapIndexOf(uint8_t dot, int level) {
  if (dot < 2) return dot;
  return static_cast<uint8_t>(2 + (dot - 2 - 3 * level));
}

// The LZW encoder. giflib's cannot be told that a pixel may take either of
// two values, which is what lets an unchanged pixel be transparent or keep
// its colour, whichever continues the string under way; and it clears its
// table when full, which costs about a tenth on busy pictures.
struct LzwWriter {
  ImageBlock* block;
  size_t countAt;  // where the open sub-block's length byte is
  uint32_t bits;
  int bitCount;
  int codeSize;
  int nextCode;
  size_t limit;   // the block must end below this size
  bool overflow;  // it cannot: encoding stopped
};

constexpr int MinCodeSize = 3;  // the colour table's bits
constexpr int ClearCode = 1 << MinCodeSize;
constexpr int EndCode = ClearCode + 1;

void PutByte(LzwWriter& w, uint8_t byte) {
  ImageBlock& b = *w.block;
  if (w.overflow) return;
  if (b.bytes[w.countAt] == 255) {
    w.countAt = b.size;
    b.bytes[b.size++] = 0;
  }
  b.bytes[b.size++] = byte;
  ++b.bytes[w.countAt];
  // The block's terminator is still to come.
  if (b.size + 1 >= w.limit) w.overflow = true;
}

void ResetTable(LzwWriter& w) {
  memset(Extension, 0, sizeof Extension);
  w.nextCode = EndCode + 1;
  w.codeSize = MinCodeSize + 1;
}

void PutCode(LzwWriter& w, int code) {
  w.bits |= static_cast<uint32_t>(code) << w.bitCount;
  w.bitCount += w.codeSize;
  while (w.bitCount >= 8) {
    PutByte(w, static_cast<uint8_t>(w.bits));
    w.bits >>= 8;
    w.bitCount -= 8;
  }
  // A decoder widens its codes once its table reaches the current width.
  if (w.nextCode >= (1 << w.codeSize) && w.codeSize < 12) ++w.codeSize;
}

// Ends the string with code prefix and starts one at pixel value first.
void EndString(LzwWriter& w, int prefix, int first) {
  PutCode(w, prefix);
  // A full table is kept as it is rather than cleared: the dot grid repeats,
  // so the strings learnt in the first rows still fit the last.
  if (w.nextCode <= MaxCode) Extension[prefix][first] = static_cast<uint16_t>(w.nextCode++);
}

// Encodes the rectangle of Pixels into block as an image descriptor and its
// LZW data. False, part-way, once the block cannot end below limit bytes.
bool EncodeRectangle(ImageBlock& block, int left, int top, int width, int height, Encoding encoding, size_t limit) {
  const bool transparent = encoding != Encoding::Opaque;
  const int level = PixelsBrightness;
  uint8_t* d = block.bytes;
  const uint8_t descriptor[10] = {0x2C,
                                  static_cast<uint8_t>(left), static_cast<uint8_t>(left >> 8),
                                  static_cast<uint8_t>(top), static_cast<uint8_t>(top >> 8),
                                  static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                                  static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
                                  // a frame at another brightness carries its own table
                                  static_cast<uint8_t>(level == FullBrightness ? 0 : 0x80 | (MinCodeSize - 1))};
  memcpy(d, descriptor, sizeof descriptor);
  block.size = sizeof descriptor;
  if (level != FullBrightness) {
    GifColorType colours[MapSize];
    FillColourMap(colours, level);
    for (const GifColorType& c : colours) {
      d[block.size++] = c.Red;
      d[block.size++] = c.Green;
      d[block.size++] = c.Blue;
    }
  }
  d[block.size++] = MinCodeSize;
  LzwWriter w = {&block, block.size, 0, 0, 0, 0, limit, false};
  d[block.size++] = 0;
  ResetTable(w);
  PutCode(w, ClearCode);
  uint8_t index[PaletteSize];
  for (int i = 0; i < PaletteSize; ++i) index[i] = MapIndexOf(static_cast<uint8_t>(i), level);
  int prefix = -1;
  for (int y = top; y < top + height; ++y) {
    const uint8_t* pixels = Pixels + y * ImageWidth + left;
    const uint8_t* canvas = Canvas + y * ImageWidth + left;
    for (int x = 0; x < width; ++x) {
      const int colour = index[pixels[x]];
      const bool either = transparent && pixels[x] == canvas[x];
      int value = either ? TransparentIndex : colour;
      if (prefix < 0) {
        prefix = value;
        continue;
      }
      int next = Extension[prefix][value];
      if (next == 0 && either && encoding == Encoding::Either) next = Extension[prefix][value = colour];
      if (next != 0) {
        prefix = next;
        continue;
      }
      if (either) value = TransparentIndex;
      EndString(w, prefix, value);
      prefix = value;
    }
    if (w.overflow) return false;
  }
  PutCode(w, prefix);
  PutCode(w, EndCode);
  if (w.bitCount > 0) PutByte(w, static_cast<uint8_t>(w.bits));
  if (w.overflow) return false;
  block.bytes[block.size++] = 0;  // no more sub-blocks
  return true;
}

// Writes Pixels as the next frame, shown for delay hundredths.
void WriteFrame(int64_t delay) {
  // The rectangle that differs from what is on show; a frame that changes
  // nothing still needs one pixel.
  int left = ImageWidth, top = ImageHeight, right = 0, bottom = 0;
  for (int y = 0; y < ImageHeight; ++y)
    for (int x = 0; x < ImageWidth; ++x)
      if (!CanvasDrawn || Pixels[y * ImageWidth + x] != Canvas[y * ImageWidth + x]) {
        if (x < left) left = x;
        if (x >= right) right = x + 1;
        if (y < top) top = y;
        if (y >= bottom) bottom = y + 1;
      }
  if (right == 0) left = top = 0, right = bottom = 1;
  const int width = right - left, height = bottom - top;
  // The first frame has nothing under it to show through. The way that won
  // last time goes first, and the others stop as soon as they cannot beat
  // it: neighbouring frames tend to favour the same way.
  const int encodings = CanvasDrawn ? static_cast<int>(Encoding::Count) : 1;
  if (LastBest >= encodings) LastBest = 0;
  int best = LastBest;
  if (!EncodeRectangle(Blocks[best], left, top, width, height, static_cast<Encoding>(best), sizeof Blocks[best].bytes)) {
    GifFailure = EOVERFLOW;  // cannot happen: a block holds the largest frame
    return;
  }
  for (int e = 0; e < encodings; ++e)
    if (e != LastBest && EncodeRectangle(Blocks[e], left, top, width, height, static_cast<Encoding>(e), Blocks[best].size))
      best = e;
  LastBest = best;
  const bool transparent = best != static_cast<int>(Encoding::Opaque);
  const ImageBlock& block = Blocks[best];
  const uint8_t control[4] = {
      static_cast<uint8_t>(0x04 | (transparent ? 0x01 : 0)),  // keep the frame for the next to draw over
      static_cast<uint8_t>(delay & 0xFF), static_cast<uint8_t>(delay >> 8), transparent ? TransparentIndex : uint8_t{0}};
  if (!Check(EGifPutExtension(Gif, GRAPHICS_EXT_FUNC_CODE, 4, control))) return;
  if (WriteGifBytes(Gif, block.bytes, static_cast<int>(block.size)) != static_cast<int>(block.size)) return;
  memcpy(Canvas, Pixels, sizeof Canvas);
  CanvasDrawn = true;
}

void WritePicture(const uint8_t* memory, int brightness, int64_t delay) {
  if (!Gif || GifFailure != 0) return;
  DrawDots({memory, brightness}, Pixels);
  PixelsBrightness = brightness < 0 ? 0 : (brightness > FullBrightness ? FullBrightness : brightness);
  do {
    const int64_t part = delay > LongestDelay ? LongestDelay : delay;
    WriteFrame(part);
    delay -= part;
  } while (delay > 0 && GifFailure == 0);
}

void ShowGif(const ModulePicture& picture, int64_t ticks) {
  if (!HavePending) {
    Origin = ticks;
    PendingStart = 0;
  } else {
    if (picture.brightness == PendingBrightness && memcmp(picture.memory, PendingMemory, sizeof PendingMemory) == 0)
      return;
    const int64_t end = Hundredths(ticks - Origin);
    if (end - PendingStart >= ShortestDelay) {
      if (HaveReady) WritePicture(ReadyMemory, ReadyBrightness, ReadyDelay);
      memcpy(ReadyMemory, PendingMemory, sizeof ReadyMemory);
      ReadyBrightness = PendingBrightness;
      ReadyDelay = end - PendingStart;
      HaveReady = true;
      PendingStart = end;
    }
  }
  memcpy(PendingMemory, picture.memory, sizeof PendingMemory);
  PendingBrightness = picture.brightness;
  HavePending = true;
}

const ModuleView GifView = {ShowGif};

// giflib writes through here, to a file opened as any other output file is
// (its own opener would make the file private to the user).
int WriteGifBytes(GifFileType*, const GifByteType* bytes, int length) {
  const size_t written = fwrite(bytes, 1, static_cast<size_t>(length), GifOutput);
  if (written != static_cast<size_t>(length) && GifFailure == 0) GifFailure = errno != 0 ? errno : EIO;
  return static_cast<int>(written);
}

// The file's start: the screen with its colour table, and the loop.
bool StartGif() {
  LastBest = 0;
  GifColorType colours[MapSize];
  FillColourMap(colours, FullBrightness);
  ColorMapObject map = {MapSize, MinCodeSize, false, colours};
  return Check(EGifPutScreenDesc(Gif, ImageWidth, ImageHeight, MinCodeSize, BackgroundIndex, &map)) &&
         WriteLoopExtension();
}

PortOpened OpenGif(const char* path) {
  GifFailure = 0;
  HavePending = false;
  HaveReady = false;
  CanvasDrawn = false;
  if (!ReadClockFrequency(&Frequency)) Frequency = 0;
  bool refused = false;
  GifFile = OpenOutputFile(path, "GIF file", &refused);
  if (!GifFile) return refused ? PortOpened::Refused : PortOpened::Failed;
  GifOutput = OutputStream(GifFile);
  int code = 0;
  Gif = EGifOpen(nullptr, WriteGifBytes, &code);
  if (!Gif) {
    fprintf(stderr, "glowreel: cannot write GIF file %s: %s\n", path, GifErrorString(code));
    CloseOutputFile(GifFile, false);
    return PortOpened::Failed;
  }
  EGifSetGifVersion(Gif, true);
  if (!StartGif()) {
    fprintf(stderr, "glowreel: cannot write GIF file %s: %s\n", path,
            strerror(GifFailure != 0 ? GifFailure : ENOMEM));
    EGifCloseFile(Gif, &code);
    CloseOutputFile(GifFile, false);
    Gif = nullptr;
    return PortOpened::Failed;
  }
  JoinModule(&GifView);
  return PortOpened::Yes;
}

int GifData(uint8_t value) { return FeedData(&GifView, value); }
int GifControl(uint8_t value) { return FeedControl(&GifView, value); }
void GifSleep(uint32_t) { FeedSleep(&GifView); }

int CloseGif() {
  FinishModule();
  if (!HavePending) {
    // Nothing was shown: the file still holds the display as it stands.
    const ModulePicture now = CurrentPicture();
    WritePicture(now.memory, now.brightness, 0);
  } else {
    int64_t now = Origin;
    ReadClockCounter(&now);
    int64_t last = Hundredths(now - Origin) - PendingStart;
    if (last < ShortestDelay && HaveReady) {
      // Too short to show as it is: the frame before gives up the
      // difference, or the whole of its time when it cannot spare it.
      const int64_t both = ReadyDelay + last;
      HaveReady = both >= 2 * ShortestDelay;
      ReadyDelay = HaveReady ? both - ShortestDelay : 0;
      last = HaveReady ? ShortestDelay : both;
    }
    if (last < ShortestDelay) last = ShortestDelay;
    if (HaveReady) WritePicture(ReadyMemory, ReadyBrightness, ReadyDelay);
    WritePicture(PendingMemory, PendingBrightness, last);
  }
  int code = 0;
  if (EGifCloseFile(Gif, &code) != GIF_OK && GifFailure == 0) NoteGifError(code);
  Gif = nullptr;
  // Moved into place only when whole.
  const int closeFailure = CloseOutputFile(GifFile, GifFailure == 0);
  if (GifFailure == 0) GifFailure = closeFailure;
  GifOutput = nullptr;
  GifFile = nullptr;
  LeaveModule(&GifView);
  return GifFailure;
}

void AbandonGif() {
  int code = 0;
  EGifCloseFile(Gif, &code);
  Gif = nullptr;
  CloseOutputFile(GifFile, false);
  GifOutput = nullptr;
  GifFile = nullptr;
  LeaveModule(&GifView);
}

bool CheckGif(const char* path) { return CheckOutputPath(path, "GIF file"); }

}  // namespace

const PortKind GifPort = {
    .name = "gif",
    .argument = PortArgument::Required,
    .form = "gif:FILE",
    .open = OpenGif,
    .writeData = GifData,
    .writeControl = GifControl,
    .sleep = GifSleep,
    .close = CloseGif,
    .check = CheckGif,
    .traits = PortRecording,
    .abandon = AbandonGif,
};

}  // namespace glowreel
