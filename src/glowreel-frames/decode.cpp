#include "glowreel-frames/decode.h"

#include "frame/frame_format.h"
#include "glowreel-frames/options.h"
#include "glowreel-frames/render.h"
#ifdef _WIN32
#include "glowreel-frames/wide_windows.h"
#endif

#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
}

namespace frames {

namespace {

std::string Reason(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg's own messages stay unsaid (ours are one line each), but two are
// listened for: a picture size it refused, so that the refusal can say why,
// and a demuxer running out of file part-way, which is only a warning.
std::atomic<unsigned> refusedWidth{0}, refusedHeight{0};
std::atomic<bool> endedEarly{false};

void Listen(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  if (strstr(format, "ended prematurely") || strstr(format, "runcated")) endedEarly = true;
  if (level > AV_LOG_ERROR || strncmp(format, "Picture size ", 13) != 0) return;
  char line[256];
  vsnprintf(line, sizeof line, format, args);
  unsigned w = 0, h = 0;
  if (sscanf(line, "Picture size %ux%u", &w, &h) == 2) {
    refusedWidth = w;
    refusedHeight = h;
  }
}

bool Oversized(int64_t width, int64_t height) { return width > 0 && height > 0 && width * height > MaxPixels; }

[[noreturn]] void TooLarge(const std::string& path, int64_t width, int64_t height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (!Oversized(width, height))  // FFmpeg's own bound on a side
    throw Failure("cannot decode " + path + ": its pictures are " + size + ", a size FFmpeg refuses");
  throw Failure("cannot decode " + path + ": its pictures are " + size + ", more than " + std::to_string(MaxPixels) +
                " pixels (8192x8192)");
}

// Threads for a decoder: one a core, but never so many that the pictures
// they hold at once pass DecoderBytes; each frame thread keeps pictures
// of its own.
int DecoderThreads(AVPixelFormat format, int width, int height) {
  const int cores = std::max(1, av_cpu_count());
  const int bytes = format == AV_PIX_FMT_NONE ? -1 : av_image_get_buffer_size(format, width, height, 1);
  // A format told only once decoding starts: counted at the widest kind.
  const int64_t picture = bytes > 0 ? bytes : int64_t{width} * height * MaxBytesPerPixel;
  return static_cast<int>(std::clamp<int64_t>(DecoderBytes / std::max<int64_t>(picture, 1), 1, cores));
}

// What kind of file path is, for a refusal; nullptr for a regular file.
const char* NotRegular(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
#ifdef S_ISSOCK  // not on Windows
  if (S_ISSOCK(mode)) return "a socket";
#endif
  return "a device";
}

// Whether path is one of the kernel's own files (/proc, /sys, their kin),
// which look like regular files but are made as they are read: some, like
// /proc/kmsg, never end.
bool KernelFile(const std::string& path) {
#ifdef __linux__
  constexpr long Proc = 0x9fa0, Sys = 0x62656572, Debug = 0x64626720, Trace = 0x74726163, Security = 0x73636673;
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return false;
  const long kind = static_cast<long>(fs.f_type);
  return kind == Proc || kind == Sys || kind == Debug || kind == Trace || kind == Security;
#else
  (void)path;
  return false;
#endif
}

// Opens a FIFO for reading without waiting, then waits for data, saying so
// on stderr when nothing comes within a second, so that a FIFO nobody
// writes to is not a silent hang. Returns the descriptor, blocking again
// unless asked not to (FFmpeg then waits in slices, asking its interrupt
// callback between them).
int WaitForWriter(const std::string& path, bool nonblocking) {
#ifdef _WIN32
  (void)path;  // no FIFOs there
  (void)nonblocking;
  return -1;
#else
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open " + path + ": " + strerror(errno));
  pollfd ready = {fd, POLLIN, 0};
  if (poll(&ready, 1, 1000) == 0) {
    fprintf(stderr, "glowreel-frames: waiting for something to write to the FIFO %s\n", path.c_str());
    poll(&ready, 1, -1);
  }
  if (!nonblocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
#endif
}

// A network stream and the like: a scheme and "://".
bool IsUrl(const std::string& name) {
  const size_t colon = name.find("://");
  if (colon == std::string::npos || colon == 0 || !isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!isalnum(static_cast<unsigned char>(name[i])) && !strchr("+.-", name[i])) return false;
  return true;
}

}  // namespace

void CheckCrop(const Crop& crop, const Source& s) {
  if (crop.set && !crop.Fits(s.Width(), s.Height())) throw Failure(CropMismatch(crop, s.Path(), s.Width(), s.Height()));
}

Source::Source(const std::string& path, const Options& options, const AVIOInterruptCB* interrupt) : path_(path) {
  try {
    Open(options, interrupt);
  } catch (...) {
    Close();  // no destructor runs for a constructor that throws
    throw;
  }
}

std::string Source::LiveUrl(const Options& options, AVDictionary** settings) {
  // A device's or generated source's own name (":0.0", "/dev/video0",
  // "testsrc=size=128x64", "desktop"), as ffmpeg's -i takes it.
  if (!options.format.empty()) return path_;
  if (path_ == "-") {
#ifndef _WIN32
    // Read without waiting, so that a stop is seen while nothing comes.
    struct stat info;
    if (fstat(STDIN_FILENO, &info) == 0 && S_ISFIFO(info.st_mode)) {
      restoreFlags_ = fcntl(STDIN_FILENO, F_GETFL);
      if (restoreFlags_ >= 0) fcntl(STDIN_FILENO, F_SETFL, restoreFlags_ | O_NONBLOCK);
    }
#endif
    path_ = "standard input";
    av_dict_set(settings, "protocol_whitelist", "pipe", 0);
    return "pipe:0";
  }
  if (IsUrl(path_)) return path_;
  return "";  // a file, opened as a conversion opens it
}

void Source::CannotOpen(const Options& options, int code) const {
  std::string what = path_;
  if (!options.format.empty()) what += " (" + options.format + ")";
  std::string with;
  for (const auto& [key, value] : options.inputOptions) with += (with.empty() ? " with " : ", ") + key + "=" + value;
  throw Failure("cannot open " + what + with + ": " + Reason(code));
}

void Source::Open(const Options& options, const AVIOInterruptCB* interrupt) {
  const std::string& path = path_;
  AVDictionary* settings = nullptr;
  const AVInputFormat* format = nullptr;
  std::string url = options.play ? LiveUrl(options, &settings) : "";
  if (!options.format.empty()) {
    format = av_find_input_format(options.format.c_str());
    if (!format) throw Failure("unknown input format or device " + options.format + " (ffmpeg -formats lists them)");
  }
  if (url.empty()) {
    // Only plain files: a name that looks like a URL or a protocol
    // ("concat:", "http:") is still taken as a file name.
    url = "file:" + path;
    // A device never ends. A FIFO (or a pipe, as <(command) gives) is read
    // once, as the only input; opening it waits for a writer, which is said
    // rather than waited for in silence.
    struct stat info;
#ifdef _WIN32
    // NUL, CON and COM1 are in every folder, and stat does not tell them
    // from files.
    if (IsDevice(path)) throw Failure("cannot use " + path + ": it is a device, not a regular file");
#endif
    const bool there = stat(path.c_str(), &info) == 0;
    const bool fifo = there && S_ISFIFO(info.st_mode);
    if (fifo && options.inputs.size() > 1)
      throw Failure("cannot use " + path + ": it is a FIFO, which can be read only once; give it as the only input");
    if (const char* kind = there && !fifo ? NotRegular(info.st_mode) : nullptr)
      throw Failure("cannot use " + path + ": it is " + kind + ", not a regular file");
    if (there && KernelFile(path))
      throw Failure("cannot use " + path + ": it is a file the kernel makes as it is read, which may never end");
    if (fifo) {
      // Read through the descriptor that waited: opening the name again would
      // wait anew for a writer that may have come and gone already.
      fifo_ = WaitForWriter(path, interrupt != nullptr);
      url = "pipe:" + std::to_string(fifo_);
    }
    stored_ = !fifo;
    av_dict_set(&settings, "protocol_whitelist", fifo ? "pipe" : "file", 0);
    // A file that is there is itself, even when its name holds a '%'.
    if (there) av_dict_set(&settings, "pattern_type", "none", 0);
  }
  for (const auto& [key, value] : options.inputOptions) av_dict_set(&settings, key.c_str(), value.c_str(), 0);
  static std::once_flag listening;
  std::call_once(listening, [] { av_log_set_callback(Listen); });
  refusedWidth = refusedHeight = 0;
  endedEarly = false;
  if (interrupt) {
    format_ = avformat_alloc_context();
    if (!format_) {
      av_dict_free(&settings);
      throw std::bad_alloc();
    }
    format_->interrupt_callback = *interrupt;
  }
  int code = avformat_open_input(&format_, url.c_str(), format, &settings);
  // What is left of the settings is what the input did not know.
  std::string unknown;
  for (const auto& [key, value] : options.inputOptions)
    if (unknown.empty() && av_dict_get(settings, key.c_str(), nullptr, 0)) unknown = key;
  av_dict_free(&settings);
  if (code < 0) CannotOpen(options, code);
  if (!unknown.empty())
    throw Failure("--input-option " + unknown + ": " + format_->iformat->name + " has no such option");
  // A picture's size is known from its header before anything is decoded
  // in some formats (a GIF's canvas); others tell it only to the decoder,
  // which then keeps to the same bound.
  std::vector<AVDictionary*> bounds(format_->nb_streams, nullptr);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVCodecParameters* p = format_->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && Oversized(p->width, p->height)) {
      for (AVDictionary*& d : bounds) av_dict_free(&d);
      TooLarge(path, p->width, p->height);
    }
    av_dict_set_int(&bounds[i], "max_pixels", MaxPixels, 0);
  }
  code = avformat_find_stream_info(format_, bounds.data());
  for (AVDictionary*& d : bounds) av_dict_free(&d);
  if (refusedWidth > 0) TooLarge(path, refusedWidth, refusedHeight);
  if (code < 0) throw Failure("cannot read " + path + ": " + Reason(code));
  const AVCodec* decoder = nullptr;
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream_ == AVERROR_DECODER_NOT_FOUND) throw Failure("cannot decode " + path + ": no decoder for its pictures");
  if (stream_ < 0) throw Failure("cannot decode " + path + ": it holds no picture or video");
  AVStream* st = format_->streams[stream_];
  codec_ = avcodec_alloc_context3(decoder);
  if (!codec_) throw std::bad_alloc();
  code = avcodec_parameters_to_context(codec_, st->codecpar);
  if (code < 0) throw Failure("cannot decode " + path + ": " + Reason(code));
  // Played live, one thread: a picture at a time needs no more, and frame
  // threads cost more CPU in waking each other than they save.
  codec_->thread_count =
      options.play ? 1 : DecoderThreads(codec_->pix_fmt, codec_->width, codec_->height);
  codec_->max_pixels = MaxPixels;
  codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  // Shrunk to at most half its size on each axis, a picture's blocks
  // average away: the deblocking filter, a fifth of the decoding time of
  // H.264, would change nothing that shows.
  const Crop& crop = options.crop;
  const bool turned = options.rotate == 90 || options.rotate == 270;
  const int usedW = crop.set ? crop.width : codec_->width, usedH = crop.set ? crop.height : codec_->height;
  const int fullW = turned ? glowreel::FrameHeight : glowreel::FrameWidth;
  const int fullH = turned ? glowreel::FrameWidth : glowreel::FrameHeight;
  if (usedW >= 2 * fullW && usedH >= 2 * fullH)
    codec_->skip_loop_filter = AVDISCARD_ALL;
  code = avcodec_open2(codec_, decoder, nullptr);
  if (code < 0) throw Failure("cannot decode " + path + ": " + Reason(code));
  if (refusedWidth > 0) TooLarge(path, refusedWidth, refusedHeight);
  if (Oversized(codec_->width, codec_->height)) TooLarge(path, codec_->width, codec_->height);
  if (codec_->width <= 0 || codec_->height <= 0) {
    // FFmpeg before 7.1 reads the first chunk of an animated WebP and stops.
    if (codec_->codec_id == AV_CODEC_ID_WEBP)
      throw Failure("cannot decode " + path + ": an animated WebP needs FFmpeg 7.1 or later");
    throw Failure("cannot decode " + path + ": no picture found");
  }
  packet_ = av_packet_alloc();
  if (!packet_) throw std::bad_alloc();

  AVRational rate = av_guess_frame_rate(format_, st, nullptr);
  // A device's or generated source's own rate (x11grab's framerate, a
  // camera's mode) rather than one guessed from its first pictures' times,
  // which a loaded machine bunches or spreads.
  if ((format_->iformat->flags & AVFMT_NOFILE) && st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
    rate = st->avg_frame_rate;
  if (rate.num > 0 && rate.den > 0) rate_ = av_q2d(rate);
  if (format_->start_time != AV_NOPTS_VALUE) origin_ = static_cast<double>(format_->start_time) / 1e6;
  if (format_->duration > 0) length_ = static_cast<double>(format_->duration) / 1e6;
}

Source::~Source() { Close(); }

void Source::Close() {
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
#ifndef _WIN32
  if (fifo_ >= 0) close(fifo_);
  if (restoreFlags_ >= 0) fcntl(STDIN_FILENO, F_SETFL, restoreFlags_);
#endif
  fifo_ = restoreFlags_ = -1;
}

void Source::Seek(double seconds) {
  const auto target = static_cast<int64_t>((origin_ + seconds) * AV_TIME_BASE);
  if (seconds > 0 && av_seek_frame(format_, -1, target, AVSEEK_FLAG_BACKWARD) >= 0) avcodec_flush_buffers(codec_);
}

std::string Source::Damage() const {
  if (cutShort_) return "the file is cut short; its pictures up to the cut are used";
  if (damaged_ > 0) return std::to_string(damaged_) + " damaged packets skipped";
  return "";
}

AVRational Source::SampleAspect(AVFrame* frame) const {
  // A GIF's pixel aspect byte is ignored by every viewer; the pictures are
  // drawn with square pixels.
  if (codec_->codec_id == AV_CODEC_ID_GIF) return AVRational{1, 1};
  const AVRational sar = av_guess_sample_aspect_ratio(format_, format_->streams[stream_], frame);
  return sar.num > 0 && sar.den > 0 ? sar : AVRational{1, 1};
}

bool Source::Next(AVFrame* frame, double* start, double* duration) {
  for (;;) {
    int code = avcodec_receive_frame(codec_, frame);
    if (code == 0) break;
    if (code == AVERROR_EOF) return false;
    if (code != AVERROR(EAGAIN)) {
      ++damaged_;  // a picture the decoder gave up on; the next may do
      continue;
    }
    if (draining_) return false;
    code = av_read_frame(format_, packet_);
    if (code == AVERROR_EOF) {
      if (endedEarly) cutShort_ = true;
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (code < 0) throw Failure("cannot read " + path_ + ": " + Reason(code));
    if (packet_->stream_index == stream_) {
      // A picture whose data the file ran out under: marked so by most
      // demuxers; a GIF's ends at the end of the file instead of before its
      // trailer.
      if ((packet_->flags & AV_PKT_FLAG_CORRUPT) ||
          (strcmp(format_->iformat->name, "gif") == 0 && format_->pb && format_->pb->eof_reached))
        cutShort_ = true;
      if (avcodec_send_packet(codec_, packet_) < 0) ++damaged_;
    }
    av_packet_unref(packet_);
  }
  const AVRational base = format_->streams[stream_]->time_base;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  const int64_t length = frame->duration;
#else
  const int64_t length = frame->pkt_duration;
#endif
  *duration = length > 0 ? static_cast<double>(length) * av_q2d(base) : 0;
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
    *start = static_cast<double>(frame->best_effort_timestamp) * av_q2d(base) - origin_;
  else
    *start = last_ + (lastDuration_ > 0 ? lastDuration_ : rate_ > 0 ? 1 / rate_ : 0);
  last_ = *start;
  lastDuration_ = *duration;
  return true;
}

}  // namespace frames
