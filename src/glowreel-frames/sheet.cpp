/*
 * Builds the comparison sheet. It finds the picture showing at --start, renders it once for each
 * tone column and dither row, and paints each result dot by dot onto a greyscale canvas under a
 * labelled band. It then encodes the canvas as PNG and writes it through the player's output file.
 * Each column has one Renderer, reused for all of its rows, and each panel gets a fresh Looks. The
 * one Dots buffer is overwritten by every Render, so each panel is copied onto the canvas before
 * the next one is rendered.
 */
#include "glowreel-frames/sheet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "glowreel-frames/render.h"
#include "os/output_file.h"

namespace frames {

namespace {

// A 5 x 8 font with just the letters the labels use: each glyph is eight
// rows of five, top first, '#' lit; g, p and y reach into the eighth.
struct Glyph {
  char c;
  // Must hold GlyphW * GlyphH characters, because Write reads index row * GlyphW + col.
  const char* rows;
};
constexpr Glyph Font[] = {
    {'a', "...........###.....#.#####...#.####....."},
    {'b', "#....#....#.##.##..##...##...#####......"},
    {'c', "...........###.#....#....#...#.###......"},
    {'d', "....#....#.##.##..###...##...#.####....."},
    {'e', "...........###.#...#######.....###......"},
    {'f', "..##..#..#.#...###...#....#....#........"},
    {'g', "...........#####...##...#.####....#.###."},
    {'h', "#....#....#.##.##..##...##...##...#....."},
    {'i', "..#........##....#....#....#...###......"},
    {'k', "#....#....#..#.#.#..##...#.#..#..#......"},
    {'l', ".##....#....#....#....#....#...###......"},
    {'n', "..........#.##.##..##...##...##...#....."},
    {'o', "...........###.#...##...##...#.###......"},
    {'p', "..........####.#...##...#####.#....#...."},
    {'r', "..........#.##.##..##....#....#........."},
    {'s', "...........###.#.....###.....#####......"},
    {'t', ".#....#...###...#....#....#..#..##......"},
    {'u', "..........#...##...##...##..##.##.#....."},
    {'y', "..........#...##...##...#.####....#.###."},
    {'-', "...............#####...................."},
};
// TextScale 2 draws each font pixel as a 2 x 2 block, so a glyph is 10 x 16 pixels and each
// character advances (5 + 1) * 2 = 12 pixels, leaving one blank column between letters.
constexpr int GlyphW = 5, GlyphH = 8, TextScale = 2;

// Rows: each dither, floyd-steinberg also serpentine. Columns: each tone,
// scaled as the run would be, then perceptual with the detail kept.
constexpr Dither Dithers[] = {Dither::Ordered, Dither::FloydSteinberg, Dither::FloydSteinberg, Dither::Atkinson,
                              Dither::Threshold};
// Serpentine and DitherNames run parallel to Dithers, entry i for row i, and must keep its length,
// since Rows is counted from Dithers alone.
constexpr bool Serpentine[] = {false, false, true, false, false};
constexpr const char* DitherNames[] = {"ordered", "floyd-steinberg", "serpentine", "atkinson", "threshold"};
// Tones, Scales and ColumnNames run parallel, entry i for column i; Columns is counted from Tones
// alone.
constexpr Tone Tones[] = {Tone::Perceptual, Tone::Faithful, Tone::Perceptual};
constexpr Downscale Scales[] = {Downscale::Auto, Downscale::Auto, Downscale::Detail};
constexpr const char* ColumnNames[] = {"perceptual", "faithful", "detail"};

constexpr uint8_t Lit = 255, Unlit = 0, Band = 64, Ink = 255, Paper = 32;

struct Canvas {
  int width, height;
  std::vector<uint8_t> pixels;
  // Checks no bounds: callers keep x0 + w within width and y0 + h within height.
  void Fill(int x0, int y0, int w, int h, uint8_t v) {
    for (int y = y0; y < y0 + h; ++y) memset(&pixels[static_cast<size_t>(y) * width + x0], v, w);
  }
};

// For each character it scans Font for a match. A character with no glyph, such as the space in a
// label, draws nothing but still advances x.
void Write(Canvas& c, int x, int y, const std::string& text) {
  for (char ch : text) {
    for (const Glyph& g : Font) {
      if (g.c != ch) continue;
      for (int row = 0; row < GlyphH; ++row)
        for (int col = 0; col < GlyphW; ++col)
          if (g.rows[row * GlyphW + col] == '#') c.Fill(x + col * TextScale, y + row * TextScale, TextScale, TextScale, Ink);
    }
    x += (GlyphW + 1) * TextScale;
  }
}

// The picture showing at --start: the last that begins by then.
bool Moment(const Options& o, Source& source, AVFrame* frame) {
  // Reads on from the seek, moving each picture into frame until one begins after --start. The
  // first picture read is always kept, even when it begins later. With pictures at 0.0, 0.4 and
  // 0.8 and --start 0.5, the picture at 0.4 is kept. hold frees next on every exit.
  AVFrame* next = av_frame_alloc();
  if (!next) throw std::bad_alloc();
  std::unique_ptr<AVFrame*, void (*)(AVFrame**)> hold(&next, av_frame_free);
  source.Seek(o.start);
  bool found = false;
  double start, duration;
  while (source.Next(next, &start, &duration)) {
    // The 1e-6 slack keeps a picture whose start differs from --start only by rounding.
    if (found && start > o.start + 1e-6) break;
    av_frame_unref(frame);
    av_frame_move_ref(frame, next);
    found = true;
  }
  return found;
}

// The frame borrows the canvas's pixels with linesize equal to the width. One frame is sent and
// one packet received, and the packet's bytes are copied out before the holders free the codec,
// frame and packet.
std::vector<uint8_t> EncodePng(const Canvas& c) {
  const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!png) throw Failure("cannot write --sheet " + std::string(": this FFmpeg has no PNG encoder"));
  AVCodecContext* codec = avcodec_alloc_context3(png);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  // The holders are set before the null check, so a partial allocation is still freed when
  // bad_alloc is thrown.
  std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> holdCodec(&codec, avcodec_free_context);
  std::unique_ptr<AVFrame*, void (*)(AVFrame**)> holdFrame(&frame, av_frame_free);
  std::unique_ptr<AVPacket*, void (*)(AVPacket**)> holdPacket(&packet, av_packet_free);
  if (!codec || !frame || !packet) throw std::bad_alloc();
  codec->width = c.width;
  codec->height = c.height;
  codec->pix_fmt = AV_PIX_FMT_GRAY8;
  codec->time_base = AVRational{1, 1};
  if (avcodec_open2(codec, png, nullptr) < 0) throw Failure("cannot start the PNG encoder");
  frame->format = AV_PIX_FMT_GRAY8;
  frame->width = c.width;
  frame->height = c.height;
  frame->data[0] = const_cast<uint8_t*>(c.pixels.data());
  frame->linesize[0] = c.width;
  if (avcodec_send_frame(codec, frame) < 0 || avcodec_receive_packet(codec, packet) < 0)
    throw Failure("cannot encode the sheet as PNG");
  return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

}  // namespace

void WriteSheet(const Options& o, Source& source) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) throw std::bad_alloc();
  std::unique_ptr<AVFrame*, void (*)(AVFrame**)> hold(&frame, av_frame_free);
  // Damaged data is reported first; otherwise the message depends on whether --start was given.
  if (!Moment(o, source, frame)) {
    if (source.Damaged() > 0) throw Failure("cannot decode " + source.Path() + ": its data is damaged");
    throw Failure(o.start > 0 ? "nothing in " + source.Path() + " from --start on"
                              : "cannot decode " + source.Path() + ": no picture found");
  }
  // Moment can still find a picture when --start lies at or past the end, so that case is refused
  // here too, when the length is known (above 0).
  if (o.start > 0 && source.Length() > 0 && o.start >= source.Length())
    throw Failure("nothing in " + source.Path() + " from --start on");

  constexpr int PanelW = Width * SheetDot, PanelH = Height * SheetDot;
  constexpr int Columns = std::size(Tones), Rows = std::size(Dithers);
  // Each column is PanelW plus a margin and each row adds the label band; the height is
  // SheetMargin + 5 * (18 + PanelH + 8).
  Canvas c{SheetMargin + Columns * (PanelW + SheetMargin), SheetMargin + Rows * (SheetLabel + PanelH + SheetMargin),
           {}};
  c.pixels.assign(static_cast<size_t>(c.width) * c.height, Paper);
  Dots dots;
  for (int column = 0; column < Columns; ++column) {
    Options look = o;
    look.tone = Tones[column];
    look.downscale = Scales[column];
    // Made per column because the Renderer builds its tone map from the options at construction
    // and keeps them by reference, which look outlives.
    Renderer renderer(look);
    for (int row = 0; row < Rows; ++row) {
      Options panel = look;
      panel.dither = Dithers[row];
      panel.serpentine = Serpentine[row];
      Looks looks(panel);
      renderer.Render(frame, source.SampleAspect(frame), source.Path(), looks, dots);
      const int x0 = SheetMargin + column * (PanelW + SheetMargin);
      const int y0 = SheetMargin + row * (SheetLabel + PanelH + SheetMargin);
      c.Fill(x0, y0, PanelW, SheetLabel, Band);
      // With (18 - 8 * 2) / 2 = 1, the 16-pixel text sits one pixel below the band's top.
      Write(c, x0 + 4, y0 + (SheetLabel - GlyphH * TextScale) / 2, std::string(DitherNames[row]) + " " + ColumnNames[column]);
      // As the module shows it: --invert swaps lit and unlit.
      for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
          c.Fill(x0 + x * SheetDot, y0 + SheetLabel + y * SheetDot, SheetDot, SheetDot,
                 (dots[y * Width + x] != 0) != o.invert ? Lit : Unlit);
    }
  }

  const std::vector<uint8_t> png = EncodePng(c);
  // As the player writes its outputs: a new file moved over an old one only
  // once whole, with the old one's mode, through a symbolic link; a device
  // or a FIFO written in place, never removed.
  bool refused = false;
  glowreel::OutputFile* out = glowreel::OpenOutputFile(o.sheet.c_str(), "sheet", &refused);
  if (!out) throw Failure("");  // said on stderr
  const bool written = fwrite(png.data(), 1, png.size(), glowreel::OutputStream(out)) == png.size();
  const int writing = written ? 0 : errno;  // the close's would only say the stream failed
  const int closing = glowreel::CloseOutputFile(out, written);
  // When fwrite fails, the errno saved at that moment names the cause; otherwise CloseOutputFile's
  // non-zero result is reported as an errno code.
  if (!written || closing != 0) throw Failure("cannot write " + o.sheet + ": " + strerror(written ? closing : writing));
}

}  // namespace frames
