#include "glowreel-frames/decode.h"

#include "frame/frame_format.h"
#include "glowreel-frames/options.h"

extern "C" {
#include <libavutil/error.h>
}

namespace frames {

namespace {

std::string Reason(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

Source::Source(const std::string& path, const Options& options) : path_(path) {
  try {
    Open(options);
  } catch (...) {
    Close();  // no destructor runs for a constructor that throws
    throw;
  }
}

void Source::Open(const Options& options) {
  const std::string& path = path_;
  // Only plain files: a name that looks like a URL or a protocol
  // ("concat:", "http:") is still taken as a file name.
  const std::string url = "file:" + path;
  AVDictionary* settings = nullptr;
  av_dict_set(&settings, "protocol_whitelist", "file", 0);
  int code = avformat_open_input(&format_, url.c_str(), nullptr, &settings);
  av_dict_free(&settings);
  if (code < 0) throw Failure("cannot open " + path + ": " + Reason(code));
  code = avformat_find_stream_info(format_, nullptr);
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
  codec_->thread_count = 0;  // as many as there are cores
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
  if (codec_->width <= 0 || codec_->height <= 0) {
    // FFmpeg before 7.1 reads the first chunk of an animated WebP and stops.
    if (codec_->codec_id == AV_CODEC_ID_WEBP)
      throw Failure("cannot decode " + path + ": an animated WebP needs FFmpeg 7.1 or later");
    throw Failure("cannot decode " + path + ": no picture found");
  }
  packet_ = av_packet_alloc();
  if (!packet_) throw std::bad_alloc();

  const AVRational rate = av_guess_frame_rate(format_, st, nullptr);
  if (rate.num > 0 && rate.den > 0) rate_ = av_q2d(rate);
  if (format_->start_time != AV_NOPTS_VALUE) origin_ = static_cast<double>(format_->start_time) / 1e6;
  if (format_->duration > 0) length_ = static_cast<double>(format_->duration) / 1e6;
}

Source::~Source() { Close(); }

void Source::Close() {
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
}

void Source::Seek(double seconds) {
  const auto target = static_cast<int64_t>((origin_ + seconds) * AV_TIME_BASE);
  if (seconds > 0 && av_seek_frame(format_, -1, target, AVSEEK_FLAG_BACKWARD) >= 0) avcodec_flush_buffers(codec_);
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
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (code < 0) throw Failure("cannot read " + path_ + ": " + Reason(code));
    if (packet_->stream_index == stream_ && avcodec_send_packet(codec_, packet_) < 0) ++damaged_;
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
