// What the converter knows about each picture format. Internal to imaging/ and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/color_convert.h"

namespace corva::imaging {

inline bool IsKnownFormat(PixelFormat f) {
  return static_cast<int>(f) >= static_cast<int>(PixelFormat::kRgb24) &&
         static_cast<int>(f) <= static_cast<int>(PixelFormat::kYv12);
}
inline bool IsRgb(PixelFormat f) { return f == PixelFormat::kRgb24 || f == PixelFormat::kRgb32; }
inline bool IsPacked422(PixelFormat f) {
  return f == PixelFormat::kYuy2 || f == PixelFormat::kUyvy;
}
inline bool Is420(PixelFormat f) {
  return f == PixelFormat::kNv12 || f == PixelFormat::kI420 || f == PixelFormat::kYv12;
}

// Planes a format uses.
inline int PlaneCount(PixelFormat f) { return f == PixelFormat::kNv12 ? 2 : Is420(f) ? 3 : 1; }

// Bytes of one row of plane p.
inline ptrdiff_t PlaneRowBytes(PixelFormat f, int nWidth, int p) {
  switch (f) {
    case PixelFormat::kRgb24:
      return ptrdiff_t{3} * nWidth;
    case PixelFormat::kRgb32:
      return ptrdiff_t{4} * nWidth;
    case PixelFormat::kYuy2:
    case PixelFormat::kUyvy:
      return ptrdiff_t{2} * nWidth;
    case PixelFormat::kNv12:
      return nWidth;
    default:
      return p == 0 ? nWidth : nWidth / 2;
  }
}

// Rows of plane p.
inline int PlaneRows(PixelFormat f, int nHeight, int p) {
  return p > 0 && Is420(f) ? nHeight / 2 : nHeight;
}

// Whether a size, the planes and strides describe a picture that the converter can use.
template <typename PictureT>
bool IsUsablePicture(const PictureT& pic) {
  const PixelFormat f = pic.format;
  if (!IsKnownFormat(f) || pic.width < 1 || pic.height < 1 || pic.width > kMaxPictureSide ||
      pic.height > kMaxPictureSide)
    return false;
  if (Is420(f) && (pic.width % 2 || pic.height % 2)) return false;
  if (IsPacked422(f) && pic.width % 2) return false;
  for (int p = 0; p < PlaneCount(f); ++p) {
    const ptrdiff_t stride = pic.stride[p] < 0 ? -pic.stride[p] : pic.stride[p];
    if (!pic.plane[p]) return false;
    if (PlaneRows(f, pic.height, p) > 1 && stride < PlaneRowBytes(f, pic.width, p)) return false;
  }
  return true;
}

// Source position of destination position j when an axis of nSrc pixels is shown in nDst.
inline int MapAxis(int nSrc, int nDst, int j) {
  if (nSrc == nDst) return j;
  const int64_t a = int64_t{j} * nSrc + (nDst >= nSrc ? 0 : nDst - 1);
  // A 32-bit division where it is enough: it is called once per row.
  if (a <= INT32_MAX) return static_cast<int>(a) / nDst;
  return static_cast<int>(a / nDst);
}

}  // namespace corva::imaging
