// One input, decoded with the FFmpeg libraries: a video, an animation, a
// still picture or an image sequence pattern.
#pragma once

#include <string>

#include "glowreel-frames/options.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace frames {

// The largest picture decoded, in pixels: 8192 x 8192, a 64-megapixel photo
// with room to spare. A larger one is refused before it is decoded, so that
// a small file cannot ask for gigabytes.
constexpr int64_t MaxPixels = 8192LL * 8192;
// The pictures a decoder's threads may hold at once, in bytes, which limits
// the threads for large pictures: memory does not grow with the cores.
constexpr int64_t DecoderBytes = 256LL << 20;
// The most a pixel takes decoded (16-bit RGBA).
constexpr int64_t MaxBytesPerPixel = 8;

class Source {
 public:
  // Opens and probes the input; throws Failure naming it when it cannot.
  // options say which part of the picture is used, and which way up, and
  // for --play how the input is opened; interrupt, when given, is what
  // FFmpeg asks while it waits for the input.
  Source(const std::string& path, const Options& options, const AVIOInterruptCB* interrupt = nullptr);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Decodes the next picture into frame. start is when it appears, in
  // seconds from the source's own beginning, duration how long it stays as
  // far as the source says (0 when unknown). False at the end.
  bool Next(AVFrame* frame, double* start, double* duration);
  // Starts decoding at about seconds from the beginning (a keyframe at or
  // before it). Sources that cannot seek are read from the start.
  void Seek(double seconds);

  const std::string& Path() const { return path_; }
  // Whether it is a file on disk, which gives its pictures as fast as they
  // are asked for; a device, stream or pipe gives each when it comes.
  bool Stored() const { return stored_; }
  double Rate() const { return rate_; }      // frames a second, 0 unknown
  double Length() const { return length_; }  // seconds, 0 unknown
  int Width() const { return codec_->width; }
  int Height() const { return codec_->height; }
  AVRational SampleAspect(AVFrame* frame) const;
  int Damaged() const { return damaged_; }  // packets the decoder refused
  // What was wrong with the file as far as it was read, for a warning; empty
  // when nothing was.
  std::string Damage() const;

 private:
  void Open(const Options& options, const AVIOInterruptCB* interrupt);
  // For --play: standard input, a device or generated source (--format),
  // a network address or a file; the URL and settings to open it with.
  std::string LiveUrl(const Options& options, AVDictionary** settings);
  [[noreturn]] void CannotOpen(const Options& options, int code) const;
  void Close();

  std::string path_;
  AVFormatContext* format_ = nullptr;
  int fifo_ = -1;  // a FIFO input, read through this descriptor
  bool stored_ = false;
  int restoreFlags_ = -1;  // standard input's flags, when --play changed them
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  int stream_ = -1;
  double rate_ = 0, length_ = 0;
  double origin_ = 0;  // the container's start time, seconds
  double last_ = 0;    // the previous picture's start and duration, for
  double lastDuration_ = 0;  // pictures without a time stamp
  bool draining_ = false;
  int damaged_ = 0;
  bool cutShort_ = false;
};

// Throws Failure when --crop does not fit the source's pictures.
void CheckCrop(const Crop& crop, const Source& s);

}  // namespace frames
