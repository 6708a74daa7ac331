// The plain row routines of the colour converter, one pixel or sample at a time.
#include <cstring>

#include "imaging/convert_rows.h"
#include "imaging/yuv_math.h"

namespace corva::imaging {
namespace {

// Luma of pixel i and the sample's U and V, by layout.
template <int Layout>
inline void YuvAt(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int i, int* y, int* u,
                  int* v) {
  // Two neighbouring pixels share one chroma sample, so i = 4 and i = 5 both use s = 2. For i = 5,
  // YUY2 takes Y from p0[10], U from p0[9] and V from p0[11], while UYVY takes them from p0[11],
  // p0[8] and p0[10].
  const int s = i >> 1;
  if (Layout == kPlanar) {
    *y = p0[i], *u = p1[s], *v = p2[s];
  } else if (Layout == kSemiPlanar) {
    *y = p0[i], *u = p1[2 * s], *v = p1[2 * s + 1];
  } else if (Layout == kPackedYuy2) {
    *y = p0[2 * i], *u = p0[4 * s + 1], *v = p0[4 * s + 3];
  } else {
    *y = p0[2 * i + 1], *u = p0[4 * s], *v = p0[4 * s + 2];
  }
}

// Packed layouts read only p0 and semi-planar ones only p0 and p1, so callers may pass null for
// the rest. Each pixel looks up its own chroma, so an odd w works too.
template <int Layout, int Bpp>
void YuvToRgb(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* d, int w) {
  for (int i = 0; i < w; ++i, d += Bpp) {
    int y, u, v;
    YuvAt<Layout>(p0, p1, p2, i, &y, &u, &v);
    yuv::YuvToBgr(y, u, v, d);
    if (Bpp == 4) d[3] = 0xFF;
  }
}

template <int Bpp>
void RgbToY(const uint8_t* s, uint8_t* y, int w) {
  for (int i = 0; i < w; ++i, s += Bpp) y[i] = yuv::RgbToY(s[2], s[1], s[0]);
}

// Each output sample averages a 2x2 block, first down the two rows and then across the pair. The
// SSSE3 version averages in the same order, and rounding makes the order visible in the result.
// With Semi both samples go to o0 and o1 is not touched, so it may be null. The last column of an
// odd w adds no chroma.
template <int Bpp, bool Semi>
void RgbToUv(const uint8_t* r0, const uint8_t* r1, uint8_t* o0, uint8_t* o1, int w) {
  for (int i = 0; i < w / 2; ++i, r0 += 2 * Bpp, r1 += 2 * Bpp) {
    int c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = yuv::Avg(yuv::Avg(r0[k], r1[k]), yuv::Avg(r0[Bpp + k], r1[Bpp + k]));
    const uint8_t u = yuv::RgbToU(c[2], c[1], c[0]);
    const uint8_t v = yuv::RgbToV(c[2], c[1], c[0]);
    if (Semi) {
      o0[2 * i] = u, o0[2 * i + 1] = v;
    } else {
      o0[i] = u, o1[i] = v;
    }
  }
}

// Byte offsets of Y0, U, Y1, V in a packed pair.
template <bool Yuy2>
struct Order {
  static constexpr int y0 = Yuy2 ? 0 : 1, u = Yuy2 ? 1 : 0, y1 = Yuy2 ? 2 : 3, v = Yuy2 ? 3 : 2;
};

// Works in pairs of pixels, so the last pixel of an odd w is not written. With Semi the chroma
// comes from c1 alone and c2 is not read.
template <bool Yuy2, bool Semi>
void Pack(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, uint8_t* d, int w) {
  using O = Order<Yuy2>;
  for (int i = 0; i < w / 2; ++i, d += 4) {
    d[O::y0] = y[2 * i];
    d[O::y1] = y[2 * i + 1];
    d[O::u] = Semi ? c1[2 * i] : c1[i];
    d[O::v] = Semi ? c1[2 * i + 1] : c2[i];
  }
}

template <bool Yuy2, bool Semi>
void Unpack(const uint8_t* s, uint8_t* y, uint8_t* c1, uint8_t* c2, int w) {
  using O = Order<Yuy2>;
  for (int i = 0; i < w / 2; ++i, s += 4) {
    y[2 * i] = s[O::y0];
    y[2 * i + 1] = s[O::y1];
    // A null c1 asks for luma only. When c1 is given and Semi is false, c2 must be given as well.
    if (!c1) continue;
    if (Semi) {
      c1[2 * i] = s[O::u], c1[2 * i + 1] = s[O::v];
    } else {
      c1[i] = s[O::u], c2[i] = s[O::v];
    }
  }
}

// Luma is taken per pixel, but U and V come from the average of the two pixels in this one row. No
// second row is involved, unlike in RgbToUv.
template <int Bpp, bool Yuy2>
void RgbToPacked(const uint8_t* s, uint8_t* d, int w) {
  using O = Order<Yuy2>;
  for (int i = 0; i < w / 2; ++i, s += 2 * Bpp, d += 4) {
    int c[3];
    for (int k = 0; k < 3; ++k) c[k] = yuv::Avg(s[k], s[Bpp + k]);
    d[O::y0] = yuv::RgbToY(s[2], s[1], s[0]);
    d[O::y1] = yuv::RgbToY(s[Bpp + 2], s[Bpp + 1], s[Bpp]);
    d[O::u] = yuv::RgbToU(c[2], c[1], c[0]);
    d[O::v] = yuv::RgbToV(c[2], c[1], c[0]);
  }
}

// n counts two-byte units, not bytes. s and d must be different buffers: in place, the first write
// would destroy the byte that the second one reads.
void Swap422(const uint8_t* s, uint8_t* d, int n) {
  for (int i = 0; i < n; ++i) {
    d[2 * i] = s[2 * i + 1];
    d[2 * i + 1] = s[2 * i];
  }
}

void Rgb24ToRgb32(const uint8_t* s, uint8_t* d, int n) {
  for (int i = 0; i < n; ++i, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0xFF;
}

void Rgb32ToRgb24(const uint8_t* s, uint8_t* d, int n) {
  for (int i = 0; i < n; ++i, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
}

// Not a plain copy, because the fourth byte is forced to 0xFF whatever the source holds there.
void Rgb32ToRgb32(const uint8_t* s, uint8_t* d, int n) {
  for (int i = 0; i < n; ++i, s += 4, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0xFF;
}

void MergeUv(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n) {
  for (int i = 0; i < n; ++i) uv[2 * i] = u[i], uv[2 * i + 1] = v[i];
}

void SplitUv(const uint8_t* uv, uint8_t* u, uint8_t* v, int n) {
  for (int i = 0; i < n; ++i) u[i] = uv[2 * i], v[i] = uv[2 * i + 1];
}

}  // namespace

// In the chroma and pack tables index 0 means separate U and V planes and index 1 interleaved
// ones; in the ToPacked tables 0 is YUY2 and 1 is UYVY. The SSSE3 routines pick their row tails by
// the same indices, so both setters must keep them.
void SetPortableConvertKernels(ConvertKernels& k) {
  k.yuvToRgb24[kPlanar] = YuvToRgb<kPlanar, 3>;
  k.yuvToRgb24[kSemiPlanar] = YuvToRgb<kSemiPlanar, 3>;
  k.yuvToRgb24[kPackedYuy2] = YuvToRgb<kPackedYuy2, 3>;
  k.yuvToRgb24[kPackedUyvy] = YuvToRgb<kPackedUyvy, 3>;
  k.yuvToRgb32[kPlanar] = YuvToRgb<kPlanar, 4>;
  k.yuvToRgb32[kSemiPlanar] = YuvToRgb<kSemiPlanar, 4>;
  k.yuvToRgb32[kPackedYuy2] = YuvToRgb<kPackedYuy2, 4>;
  k.yuvToRgb32[kPackedUyvy] = YuvToRgb<kPackedUyvy, 4>;
  k.rgb24ToY = RgbToY<3>;
  k.rgb32ToY = RgbToY<4>;
  k.rgb24ToUv[0] = RgbToUv<3, false>;
  k.rgb24ToUv[1] = RgbToUv<3, true>;
  k.rgb32ToUv[0] = RgbToUv<4, false>;
  k.rgb32ToUv[1] = RgbToUv<4, true>;
  k.rgb24ToPacked[0] = RgbToPacked<3, true>;
  k.rgb24ToPacked[1] = RgbToPacked<3, false>;
  k.rgb32ToPacked[0] = RgbToPacked<4, true>;
  k.rgb32ToPacked[1] = RgbToPacked<4, false>;
  k.packYuy2[0] = Pack<true, false>;
  k.packYuy2[1] = Pack<true, true>;
  k.packUyvy[0] = Pack<false, false>;
  k.packUyvy[1] = Pack<false, true>;
  k.unpackYuy2[0] = Unpack<true, false>;
  k.unpackYuy2[1] = Unpack<true, true>;
  k.unpackUyvy[0] = Unpack<false, false>;
  k.unpackUyvy[1] = Unpack<false, true>;
  k.swap422 = Swap422;
  k.rgb24ToRgb32 = Rgb24ToRgb32;
  k.rgb32ToRgb24 = Rgb32ToRgb24;
  k.rgb32ToRgb32 = Rgb32ToRgb32;
  k.mergeUv = MergeUv;
  k.splitUv = SplitUv;
  k.copy = CopyBytesPortable;
}

// Swaps units from both ends towards the middle, so an odd middle unit stays put and n of 0 or 1
// changes nothing. nBytes may be at most 4, the size of t.
void ReverseUnits(uint8_t* p, int n, int nBytes) {
  uint8_t t[4];
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    std::memcpy(t, p + i * nBytes, nBytes);
    std::memcpy(p + i * nBytes, p + j * nBytes, nBytes);
    std::memcpy(p + j * nBytes, t, nBytes);
  }
}

}  // namespace corva::imaging
