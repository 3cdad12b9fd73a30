#include "glowreel-frames/render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace frames {

namespace {

constexpr int Align = 32;  // row stride of our buffers, as swscale likes

int Stride(int width) { return (width + Align - 1) / Align * Align; }

bool HasAlpha(int format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return format == AV_PIX_FMT_PAL8 || (d && (d->flags & AV_PIX_FMT_FLAG_ALPHA));
}

// YUV sources marked full-range but stored in a plain YUV format would
// otherwise be read as limited-range and come out washed out.
void MatchRange(SwsContext* sws, const AVFrame* frame) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (!d || (d->flags & AV_PIX_FMT_FLAG_RGB) || frame->color_range != AVCOL_RANGE_JPEG) return;
  int* inverse;
  int* table;
  int srcRange, dstRange, brightness, contrast, saturation;
  if (sws_getColorspaceDetails(sws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0)
    sws_setColorspaceDetails(sws, inverse, 1, table, dstRange, brightness, contrast, saturation);
}

}  // namespace

std::string CropMismatch(const Crop& crop, const std::string& path, int width, int height) {
  auto n = [](int v) { return std::to_string(v); };
  return "--crop " + n(crop.width) + "x" + n(crop.height) + (crop.centred ? "" : "+" + n(crop.x) + "+" + n(crop.y)) +
         " does not fit in " + path + "'s " + n(width) + "x" + n(height) + " picture";
}

Renderer::Renderer(const Options& options) : options_(options), tone_(MakeToneMap(options)), work_(av_frame_alloc()) {
  if (!work_) throw std::bad_alloc();
}

Renderer::~Renderer() {
  av_frame_free(&work_);
  sws_freeContext(toGrey_);
  sws_freeContext(toRgba_);
}

void Renderer::Render(const AVFrame* frame, AVRational sar, const std::string& path, Looks& looks, Dots& dots) {
  const Framing f = Frame(frame, sar, path);
  CropInto(frame, f, path);
  // Scaled in the source's orientation, turned afterwards: turning the small
  // picture is cheaper than turning the large one.
  const bool turned = options_.rotate == 90 || options_.rotate == 270;
  const int scaledW = turned ? f.fitH : f.fitW, scaledH = turned ? f.fitW : f.fitH;
  const Grey grey = GreyOf(path);
  scaled_ = scaler_.Scale(grey.bytes, grey.stride, work_->width, work_->height, grey.light, scaledW, scaledH);
  Placed placed = {nullptr, scaledW, f.fitW, f.fitH, (Width - f.fitW) / 2, (Height - f.fitH) / 2};
  placed.light = Turn(f.fitW, f.fitH, scaledW, scaledH, placed.stride);
  // What is thresholded keeps its detail; what is dithered keeps the light
  // of every area.
  const bool thresholded = looks.Choose(placed, tone_);
  const Downscale how = options_.downscale;
  if (how == Downscale::Detail || (how == Downscale::Auto && thresholded)) {
    scaled_ = scaler_.KeepDetail(grey.bytes, grey.stride, grey.light);
    placed.stride = scaledW;
    placed.light = Turn(f.fitW, f.fitH, scaledW, scaledH, placed.stride);
  }
  av_frame_unref(work_);
  looks.Dither(placed, tone_, dots);
}

// The part of the picture taken: --crop, then for cover the centre that
// fills the display.
Renderer::Framing Renderer::Frame(const AVFrame* frame, AVRational sar, const std::string& path) const {
  const Options& o = options_;
  Framing f = {0, 0, static_cast<double>(frame->width), static_cast<double>(frame->height), Width, Height};
  if (o.crop.set) {
    if (!o.crop.Fits(frame->width, frame->height))
      throw Failure(CropMismatch(o.crop, path, frame->width, frame->height));
    f.left = o.crop.Left(frame->width), f.top = o.crop.Top(frame->height), f.width = o.crop.width,
    f.height = o.crop.height;
  }
  const bool turned = o.rotate == 90 || o.rotate == 270;
  // Its size as seen on the display, in square pixels.
  double seenW = f.width * av_q2d(sar), seenH = f.height;
  if (turned) std::swap(seenW, seenH);
  if (o.fit == Fit::Contain) {
    const double s = std::min(Width / seenW, Height / seenH);
    f.fitW = std::clamp(static_cast<int>(std::lround(seenW * s)), 1, Width);
    f.fitH = std::clamp(static_cast<int>(std::lround(seenH * s)), 1, Height);
  } else if (o.fit == Fit::Cover) {
    const double s = std::max(Width / seenW, Height / seenH);
    double keepX = std::min(1.0, Width / (seenW * s)), keepY = std::min(1.0, Height / (seenH * s));
    if (turned) std::swap(keepX, keepY);
    const double newW = std::max(1.0, std::round(f.width * keepX)), newH = std::max(1.0, std::round(f.height * keepY));
    f.left += std::floor((f.width - newW) / 2);
    f.top += std::floor((f.height - newH) / 2);
    f.width = newW, f.height = newH;
  }
  return f;
}

// work_ becomes the framed part of frame.
void Renderer::CropInto(const AVFrame* frame, const Framing& f, const std::string& path) {
  if (av_frame_ref(work_, frame) < 0) throw std::bad_alloc();
  work_->crop_left = static_cast<size_t>(f.left);
  work_->crop_top = static_cast<size_t>(f.top);
  work_->crop_right = static_cast<size_t>(frame->width - f.left - f.width);
  work_->crop_bottom = static_cast<size_t>(frame->height - f.top - f.height);
  if (av_frame_apply_cropping(work_, AV_FRAME_CROP_UNALIGNED) < 0) {
    av_frame_unref(work_);
    throw Failure("cannot crop the pictures of " + path);
  }
}

// A grey byte for each pixel of work_, and the light of each byte.
Renderer::Grey Renderer::GreyOf(const std::string& path) {
  const int greyStride = Stride(work_->width);
  grey_.resize(static_cast<size_t>(greyStride) * work_->height + Align);
  if (HasAlpha(work_->format)) {
    FlattenAlpha(greyStride, path);
  } else if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(work_->format));
             d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE |
                                AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_HWACCEL)) &&
             d->comp[0].plane == 0 && d->comp[0].step == 1 && d->comp[0].depth == 8 && d->comp[0].shift == 0) {
    // 8-bit luma in a plane of its own, as most videos have it: read as it
    // is, its range folded into the light of each byte.
    const bool full = work_->color_range == AVCOL_RANGE_JPEG || d->nb_components < 3 ||
                      strncmp(d->name, "yuvj", 4) == 0;
    return {work_->data[0], work_->linesize[0], full ? LightOfGrey.data() : LightOfLimited.data()};
  } else {
    ConvertToGrey(greyStride, path);
  }
  return {grey_.data(), greyStride, LightOfGrey.data()};
}

// Transparency is flattened onto what stays unlit: black when bright parts
// light up, white when dark parts do. At full size, before scaling, so that
// edges blend with the background, not with hidden colours.
void Renderer::FlattenAlpha(int greyStride, const std::string& path) {
  toRgba_ = sws_getCachedContext(toRgba_, work_->width, work_->height, static_cast<AVPixelFormat>(work_->format),
                                 work_->width, work_->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
  const int rgbaStride = Stride(work_->width * 4);
  rgba_.resize(static_cast<size_t>(rgbaStride) * work_->height + Align);
  uint8_t* rgbaPlane[4] = {rgba_.data()};
  int rgbaStrides[4] = {rgbaStride};
  if (!toRgba_ || sws_scale(toRgba_, work_->data, work_->linesize, 0, work_->height, rgbaPlane, rgbaStrides) < 0) {
    av_frame_unref(work_);
    throw Failure("cannot convert the pictures of " + path);
  }
  const int background = options_.litDark ? 255 : 0;
  for (int y = 0; y < work_->height; ++y) {
    const uint8_t* p = rgba_.data() + y * rgbaStride;
    uint8_t* out = grey_.data() + y * greyStride;
    for (int x = 0; x < work_->width; ++x, p += 4) {
      const int luma = (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8;  // Rec. 601
      out[x] = static_cast<uint8_t>((luma * p[3] + background * (255 - p[3]) + 127) / 255);
    }
  }
}

// Any other format, through swscale.
void Renderer::ConvertToGrey(int greyStride, const std::string& path) {
  uint8_t* greyPlane[4] = {grey_.data()};
  int greyStrides[4] = {greyStride};
  toGrey_ = sws_getCachedContext(toGrey_, work_->width, work_->height, static_cast<AVPixelFormat>(work_->format),
                                 work_->width, work_->height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
  if (toGrey_) MatchRange(toGrey_, work_);
  if (!toGrey_ || sws_scale(toGrey_, work_->data, work_->linesize, 0, work_->height, greyPlane, greyStrides) < 0) {
    av_frame_unref(work_);
    throw Failure("cannot convert the pictures of " + path);
  }
}

// Turns (clockwise) and mirrors scaled_ into the display's orientation, a
// fitW x fitH picture; stride is its rows' distance, scaledW on the way in.
const uint16_t* Renderer::Turn(int fitW, int fitH, int scaledW, int scaledH, int& stride) {
  const Options& o = options_;
  if (o.rotate == 0 && !o.mirror) return scaled_;
  const uint16_t* light = scaled_;
  const int ss = stride;
  turned_.resize(static_cast<size_t>(fitW) * fitH);
  for (int y = 0; y < fitH; ++y)
    for (int x = 0; x < fitW; ++x) {
      const int dx = o.mirror ? fitW - 1 - x : x;
      int sx = dx, sy = y;
      if (o.rotate == 90) sx = y, sy = scaledH - 1 - dx;
      if (o.rotate == 180) sx = scaledW - 1 - dx, sy = scaledH - 1 - y;
      if (o.rotate == 270) sx = scaledW - 1 - y, sy = dx;
      turned_[static_cast<size_t>(y) * fitW + x] = light[sy * ss + sx];
    }
  stride = fitW;
  return turned_.data();
}

}  // namespace frames
