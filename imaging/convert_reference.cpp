// The plain conversion: every destination pixel and chroma sample computed on its own from the
// rules in color_convert.h. The row routines are tested against it.
#include "imaging/convert_rows.h"
#include "imaging/picture_format.h"
#include "imaging/yuv_math.h"

namespace corva::imaging {
namespace {

// Works backwards from the destination: one of three loops, for RGB, 4:2:2 or 4:2:0 output, visits
// each pixel and chroma sample and asks which source samples it shows. Coordinates go through one
// shared read-only mapping of source, destination and mirror flag, and format-aware readers then
// fetch the colour. Luma and chroma are looked up separately, so each can follow its own grid.
// Both pictures must pass the usability check first, since the readers do no bounds checks.
struct Colour {
  uint8_t c[3];  // B, G, R or Y, U, V
};

// x counts bytes, not pixels, so callers multiply by the pixel size first. The signed stride lets
// y step upwards in memory for bottom-up pictures.
const uint8_t* At(const ConstPicture& pic, int p, int x, int y) {
  return pic.plane[p] + y * pic.stride[p] + x;
}

uint8_t* At(const Picture& pic, int p, int x, int y) {
  return pic.plane[p] + y * pic.stride[p] + x;
}

Colour ReadBgr(const ConstPicture& pic, int x, int y) {
  const int bpp = pic.format == PixelFormat::kRgb24 ? 3 : 4;
  const uint8_t* s = At(pic, 0, x * bpp, y);
  return Colour{{s[0], s[1], s[2]}};
}

// x and y are luma coordinates, which are halved here wherever chroma is coarser. For YUY2 at x =
// 5 the group starts at byte 8 and the luma is byte 10; in UYVY it is byte 11.
Colour ReadYuv(const ConstPicture& pic, int x, int y) {
  switch (pic.format) {
    case PixelFormat::kYuy2: {
      const uint8_t* s = At(pic, 0, x / 2 * 4, y);
      return Colour{{s[x % 2 * 2], s[1], s[3]}};
    }
    case PixelFormat::kUyvy: {
      const uint8_t* s = At(pic, 0, x / 2 * 4, y);
      return Colour{{s[x % 2 * 2 + 1], s[0], s[2]}};
    }
    case PixelFormat::kNv12: {
      const uint8_t* uv = At(pic, 1, x / 2 * 2, y / 2);
      return Colour{{*At(pic, 0, x, y), uv[0], uv[1]}};
    }
    default:
      return Colour{{*At(pic, 0, x, y), *At(pic, 1, x / 2, y / 2), *At(pic, 2, x / 2, y / 2)}};
  }
}

uint8_t LumaOf(const ConstPicture& pic, int x, int y) {
  if (!IsRgb(pic.format)) return ReadYuv(pic, x, y).c[0];
  const Colour s = ReadBgr(pic, x, y);
  return yuv::RgbToY(s.c[2], s.c[1], s.c[0]);
}

struct Mapping {
  const ConstPicture& src;
  const Picture& dst;
  bool bMirror;

  // Mirroring comes before scaling: at width 4, x = 0 looks up shown pixel 3. Callers that have
  // already flipped x must use MapAxis directly, or it would be flipped twice.
  int SrcX(int x) const { return MapAxis(src.width, dst.width, bMirror ? dst.width - 1 - x : x); }
  int SrcY(int y) const { return MapAxis(src.height, dst.height, y); }
};

// U and V of destination chroma sample cx (before mirroring) of chroma row cy, which covers
// destination rows yTop and yBelow (the same row for 4:2:2).
void ChromaOf(const Mapping& m, int cx, int cy, int yTop, int yBelow, uint8_t* pU, uint8_t* pV) {
  const ConstPicture& src = m.src;
  if (!IsRgb(src.format)) {
    // The chroma planes are scaled on their own, from the source's chroma grid to the
    // destination's.
    const bool src420 = Is420(src.format);
    const int srcRows = src420 ? src.height / 2 : src.height;
    const int dstRows = Is420(m.dst.format) ? m.dst.height / 2 : m.dst.height;
    const int scx = MapAxis(src.width / 2, m.dst.width / 2, cx);
    const int scy = MapAxis(srcRows, dstRows, cy);
    // ReadYuv halves its coordinates, so sample numbers are doubled to land on the same sample
    // again. 4:2:2 rows are not halved and go in unchanged.
    const Colour c = ReadYuv(src, 2 * scx, src420 ? 2 * scy : scy);
    *pU = c.c[1];
    *pV = c.c[2];
    return;
  }
  const int sx0 = MapAxis(src.width, m.dst.width, 2 * cx);
  const int sx1 = MapAxis(src.width, m.dst.width, 2 * cx + 1);
  const int sy0 = m.SrcY(yTop);
  const int sy1 = m.SrcY(yBelow);
  const Colour a = ReadBgr(src, sx0, sy0), b = ReadBgr(src, sx1, sy0);
  const Colour c = ReadBgr(src, sx0, sy1), d = ReadBgr(src, sx1, sy1);
  int avg[3];
  // The order matters because each step rounds up: 0, 0 above 1, 3 gives 1 and 2, then 2, while
  // columns first would give 0 and 2, then 1.
  for (int i = 0; i < 3; ++i) avg[i] = yuv::Avg(yuv::Avg(a.c[i], c.c[i]), yuv::Avg(b.c[i], d.c[i]));
  *pU = yuv::RgbToU(avg[2], avg[1], avg[0]);
  *pV = yuv::RgbToV(avg[2], avg[1], avg[0]);
}

// Colour of destination pixel (x, y) before mirroring. YUV sources are scaled plane by plane
// first, onto a chroma grid of half the destination's width (and, from 4:2:0, height), both
// rounded up.
Colour ShownBgr(const Mapping& m, int x, int y) {
  const ConstPicture& src = m.src;
  const int sx = MapAxis(src.width, m.dst.width, x);
  if (IsRgb(src.format)) return ReadBgr(src, sx, m.SrcY(y));
  const bool src420 = Is420(src.format);
  const int srcRows = src420 ? src.height / 2 : src.height;
  const int dstRows = src420 ? (m.dst.height + 1) / 2 : m.dst.height;
  // Rounding up gives an odd last column its own sample: width 5 has 3 samples, and x = 4 takes
  // sample 2.
  const int scx = MapAxis(src.width / 2, (m.dst.width + 1) / 2, x / 2);
  const int scy = MapAxis(srcRows, dstRows, src420 ? y / 2 : y);
  const uint8_t luma = ReadYuv(src, sx, m.SrcY(y)).c[0];
  const Colour chroma = ReadYuv(src, 2 * scx, src420 ? 2 * scy : scy);
  Colour bgr;
  yuv::YuvToBgr(luma, chroma.c[1], chroma.c[2], bgr.c);
  return bgr;
}

void ToRgb(const Mapping& m) {
  const int bpp = m.dst.format == PixelFormat::kRgb24 ? 3 : 4;
  for (int y = 0; y < m.dst.height; ++y) {
    for (int x = 0; x < m.dst.width; ++x) {
      const Colour c = ShownBgr(m, m.bMirror ? m.dst.width - 1 - x : x, y);
      uint8_t* d = At(m.dst, 0, x * bpp, y);
      d[0] = c.c[0];
      d[1] = c.c[1];
      d[2] = c.c[2];
      if (bpp == 4) d[3] = 0xFF;
    }
  }
}

void To422(const Mapping& m) {
  const bool yuy2 = m.dst.format == PixelFormat::kYuy2;
  const int samples = m.dst.width / 2;
  for (int y = 0; y < m.dst.height; ++y) {
    for (int cx = 0; cx < samples; ++cx) {
      uint8_t* d = At(m.dst, 0, cx * 4, y);
      const int shown = m.bMirror ? samples - 1 - cx : cx;
      uint8_t u, v;
      // Passing y twice averages a row with itself, which changes nothing, so RGB chroma is
      // averaged only across the two columns.
      ChromaOf(m, shown, y, y, y, &u, &v);
      const uint8_t y0 = LumaOf(m.src, m.SrcX(2 * cx), m.SrcY(y));
      const uint8_t y1 = LumaOf(m.src, m.SrcX(2 * cx + 1), m.SrcY(y));
      if (yuy2) {
        d[0] = y0, d[1] = u, d[2] = y1, d[3] = v;
      } else {
        d[0] = u, d[1] = y0, d[2] = v, d[3] = y1;
      }
    }
  }
}

void To420(const Mapping& m) {
  for (int y = 0; y < m.dst.height; ++y)
    for (int x = 0; x < m.dst.width; ++x) *At(m.dst, 0, x, y) = LumaOf(m.src, m.SrcX(x), m.SrcY(y));
  const int samples = m.dst.width / 2;
  for (int cy = 0; cy < m.dst.height / 2; ++cy) {
    for (int cx = 0; cx < samples; ++cx) {
      // Chroma flips by whole samples and luma by pixels, and they still agree: at width 4, sample
      // 0 takes shown sample 1, which covers pixels 2 and 3.
      const int shown = m.bMirror ? samples - 1 - cx : cx;
      uint8_t u, v;
      ChromaOf(m, shown, cy, 2 * cy, 2 * cy + 1, &u, &v);
      if (m.dst.format == PixelFormat::kNv12) {
        uint8_t* d = At(m.dst, 1, cx * 2, cy);
        d[0] = u, d[1] = v;
      } else {
        *At(m.dst, 1, cx, cy) = u;
        *At(m.dst, 2, cx, cy) = v;
      }
    }
  }
}

}  // namespace

// Both pictures are checked before any write, so a false answer leaves the destination untouched.
bool ConvertPictureReference(const ConstPicture& src, const Picture& dst, bool bMirror) {
  if (!IsUsablePicture(src) || !IsUsablePicture(dst)) return false;
  const Mapping m{src, dst, bMirror};
  if (IsRgb(dst.format))
    ToRgb(m);
  else if (IsPacked422(dst.format))
    To422(m);
  else
    To420(m);
  return true;
}

}  // namespace corva::imaging
