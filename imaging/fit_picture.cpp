#include "imaging/fit_picture.h"

#include <cstdint>

namespace corva::imaging {

namespace {

int UnitBytes(PixelFormat f) {
  switch (f) {
    case PixelFormat::kRgb24:
      return 3;
    case PixelFormat::kRgb32:
      return 4;
    case PixelFormat::kYuy2:
    case PixelFormat::kUyvy:
      return 2;
    default:
      return 1;
  }
}

bool Is420(PixelFormat f) {
  return f == PixelFormat::kNv12 || f == PixelFormat::kI420 || f == PixelFormat::kYv12;
}

// The part of a picture at (x, y), w x h; x and y even where the chroma is subsampled.
template <typename PictureT>
PictureT PartT(const PictureT& pic, int x, int y, int w, int h) {
  PictureT part = pic;
  part.width = w;
  part.height = h;
  part.plane[0] = pic.plane[0] + y * pic.stride[0] + x * UnitBytes(pic.format);
  if (Is420(pic.format)) {
    const int unit = pic.format == PixelFormat::kNv12 ? 2 : 1;
    part.plane[1] = pic.plane[1] + (y / 2) * pic.stride[1] + (x / 2) * unit;
    if (pic.format != PixelFormat::kNv12)
      part.plane[2] = pic.plane[2] + (y / 2) * pic.stride[2] + x / 2;
  }
  return part;
}

struct Area {
  int x, y, w, h;
};

int Even(int v) { return v & ~1; }

// The largest area of aspect nAspectW : nAspectH inside w x h, centred, with even position
// and extent (so that it suits every layout) unless the whole side is odd.
Area Inside(int w, int h, int nAspectW, int nAspectH) {
  Area a = {0, 0, w, h};
  if (static_cast<int64_t>(nAspectW) * h > static_cast<int64_t>(nAspectH) * w) {
    const int inner = Even(static_cast<int>(static_cast<int64_t>(w) * nAspectH / nAspectW));
    a.h = inner < 2 ? (h < 2 ? h : 2) : inner;
  } else {
    const int inner = Even(static_cast<int>(static_cast<int64_t>(h) * nAspectW / nAspectH));
    a.w = inner < 2 ? (w < 2 ? w : 2) : inner;
  }
  a.x = Even((w - a.w) / 2);
  a.y = Even((h - a.h) / 2);
  return a;
}

}  // namespace

Picture PartOf(const Picture& pic, int x, int y, int w, int h) { return PartT(pic, x, y, w, h); }

ConstPicture PartOf(const ConstPicture& pic, int x, int y, int w, int h) {
  return PartT(pic, x, y, w, h);
}

bool FitPicture(const ConstPicture& src, const Picture& dst, Fit fit, bool bMirror,
                bool bPaintBars) {
  if (src.width < 1 || src.height < 1 || dst.width < 1 || dst.height < 1) return false;
  if (fit == Fit::kBars) {
    const Area a = Inside(dst.width, dst.height, src.width, src.height);
    if (a.w == dst.width && a.h == dst.height) return ConvertPicture(src, dst, bMirror);
    if (bPaintBars) FillPicture(dst);
    return ConvertPicture(src, PartOf(dst, a.x, a.y, a.w, a.h), bMirror);
  }
  if (fit == Fit::kFill) {
    const Area a = Inside(src.width, src.height, dst.width, dst.height);
    return ConvertPicture(PartOf(src, a.x, a.y, a.w, a.h), dst, bMirror);
  }
  return ConvertPicture(src, dst, bMirror);
}

}  // namespace corva::imaging
