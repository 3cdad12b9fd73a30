#include "glowreel-frames/render.h"

#include <algorithm>
#include <cmath>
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

// Area averaging to shrink; to enlarge by whole factors, plain repetition
// keeps pixel art crisp; other enlargements are smoothed.
int ScaleFlags(int fromW, int fromH, int toW, int toH) {
  if (toW < fromW || toH < fromH) return SWS_AREA;
  if (toW % fromW == 0 && toH % fromH == 0) return SWS_POINT;
  return SWS_BICUBIC;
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

void Renderer::Render(const AVFrame* frame, AVRational sar, const std::string& path, Dither dither, Dots& dots) {
  const Options& o = options_;
  // The part of the picture taken: --crop, then for cover the centre that
  // fills the display.
  double left = 0, top = 0, w = frame->width, h = frame->height;
  if (o.crop.set) {
    if (!o.crop.Fits(frame->width, frame->height))
      throw Failure(CropMismatch(o.crop, path, frame->width, frame->height));
    left = o.crop.Left(frame->width), top = o.crop.Top(frame->height), w = o.crop.width, h = o.crop.height;
  }
  const bool turned = o.rotate == 90 || o.rotate == 270;
  // Its size as seen on the display, in square pixels.
  double seenW = w * av_q2d(sar), seenH = h;
  if (turned) std::swap(seenW, seenH);
  int fitW = Width, fitH = Height;
  if (o.fit == Fit::Contain) {
    const double s = std::min(Width / seenW, Height / seenH);
    fitW = std::clamp(static_cast<int>(std::lround(seenW * s)), 1, Width);
    fitH = std::clamp(static_cast<int>(std::lround(seenH * s)), 1, Height);
  } else if (o.fit == Fit::Cover) {
    const double s = std::max(Width / seenW, Height / seenH);
    double keepX = std::min(1.0, Width / (seenW * s)), keepY = std::min(1.0, Height / (seenH * s));
    if (turned) std::swap(keepX, keepY);
    const double newW = std::max(1.0, std::round(w * keepX)), newH = std::max(1.0, std::round(h * keepY));
    left += std::floor((w - newW) / 2);
    top += std::floor((h - newH) / 2);
    w = newW, h = newH;
  }
  if (av_frame_ref(work_, frame) < 0) throw std::bad_alloc();
  work_->crop_left = static_cast<size_t>(left);
  work_->crop_top = static_cast<size_t>(top);
  work_->crop_right = static_cast<size_t>(frame->width - left - w);
  work_->crop_bottom = static_cast<size_t>(frame->height - top - h);
  if (av_frame_apply_cropping(work_, AV_FRAME_CROP_UNALIGNED) < 0) {
    av_frame_unref(work_);
    throw Failure("cannot crop the pictures of " + path);
  }

  // Scaled in the source's orientation, turned afterwards: turning the small
  // picture is cheaper than turning the large one.
  const int scaledW = turned ? fitH : fitW, scaledH = turned ? fitW : fitH;
  scaled_.resize(static_cast<size_t>(Stride(scaledW)) * scaledH + Align);
  uint8_t* scaledPlane[4] = {scaled_.data()};
  int scaledStride[4] = {Stride(scaledW)};
  const int flags = ScaleFlags(work_->width, work_->height, scaledW, scaledH);
  if (HasAlpha(work_->format)) {
    // Transparency is flattened onto what stays unlit: black when bright
    // parts light up, white when dark parts do. At full size, before
    // scaling, so that edges blend with the background, not with hidden
    // colours.
    toRgba_ = sws_getCachedContext(toRgba_, work_->width, work_->height, static_cast<AVPixelFormat>(work_->format),
                                   work_->width, work_->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    const int rgbaStride = Stride(work_->width * 4), flatStride = Stride(work_->width);
    rgba_.resize(static_cast<size_t>(rgbaStride) * work_->height + Align);
    flat_.resize(static_cast<size_t>(flatStride) * work_->height + Align);
    uint8_t* rgbaPlane[4] = {rgba_.data()};
    int rgbaStrides[4] = {rgbaStride};
    if (!toRgba_ || sws_scale(toRgba_, work_->data, work_->linesize, 0, work_->height, rgbaPlane, rgbaStrides) < 0) {
      av_frame_unref(work_);
      throw Failure("cannot convert the pictures of " + path);
    }
    const int background = o.litDark ? 255 : 0;
    for (int y = 0; y < work_->height; ++y) {
      const uint8_t* p = rgba_.data() + y * rgbaStride;
      uint8_t* out = flat_.data() + y * flatStride;
      for (int x = 0; x < work_->width; ++x, p += 4) {
        const int grey = (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8;  // Rec. 601 luma
        out[x] = static_cast<uint8_t>((grey * p[3] + background * (255 - p[3]) + 127) / 255);
      }
    }
    const uint8_t* flatPlane[4] = {flat_.data()};
    int flatStrides[4] = {flatStride};
    toGrey_ = sws_getCachedContext(toGrey_, work_->width, work_->height, AV_PIX_FMT_GRAY8, scaledW, scaledH,
                                   AV_PIX_FMT_GRAY8, flags, nullptr, nullptr, nullptr);
    if (!toGrey_ || sws_scale(toGrey_, flatPlane, flatStrides, 0, work_->height, scaledPlane, scaledStride) < 0) {
      av_frame_unref(work_);
      throw Failure("cannot scale the pictures of " + path);
    }
  } else {
    toGrey_ = sws_getCachedContext(toGrey_, work_->width, work_->height, static_cast<AVPixelFormat>(work_->format),
                                   scaledW, scaledH, AV_PIX_FMT_GRAY8, flags, nullptr, nullptr, nullptr);
    if (toGrey_) MatchRange(toGrey_, work_);
    if (!toGrey_ || sws_scale(toGrey_, work_->data, work_->linesize, 0, work_->height, scaledPlane, scaledStride) < 0) {
      av_frame_unref(work_);
      throw Failure("cannot scale the pictures of " + path);
    }
  }
  av_frame_unref(work_);

  // Turn (clockwise) and mirror into the display's orientation.
  const uint8_t* grey = scaled_.data();
  int greyStride = Stride(scaledW);
  if (o.rotate != 0 || o.mirror) {
    const int ss = greyStride;
    turned_.resize(static_cast<size_t>(Stride(fitW)) * fitH);
    for (int y = 0; y < fitH; ++y)
      for (int x = 0; x < fitW; ++x) {
        const int dx = o.mirror ? fitW - 1 - x : x;
        int sx = dx, sy = y;
        if (o.rotate == 90) sx = y, sy = scaledH - 1 - dx;
        if (o.rotate == 180) sx = scaledW - 1 - dx, sy = scaledH - 1 - y;
        if (o.rotate == 270) sx = scaledW - 1 - y, sy = dx;
        turned_[static_cast<size_t>(y) * Stride(fitW) + x] = grey[sy * ss + sx];
      }
    grey = turned_.data();
    greyStride = Stride(fitW);
  }
  const Placed placed = {grey, greyStride, fitW, fitH, (Width - fitW) / 2, (Height - fitH) / 2};
  DitherPicture(placed, tone_, dither, dots);
}

}  // namespace frames
