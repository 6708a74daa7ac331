// Row routines of the colour converter with SSSE3, 16 pixels at a time; the plain routines
// finish each row.
#include "imaging/convert_rows.h"

#if defined(__i386__) || defined(__x86_64__)

#include <tmmintrin.h>

#include "imaging/yuv_math.h"

// Lets these functions use SSSE3 without building the whole program for it. The inline helpers
// need the attribute too, and the kernels may run only on a processor that has SSSE3.
#define CORVA_SSSE3 __attribute__((target("ssse3")))

namespace corva::imaging {
namespace {

// The tails fetch the portable table on each call instead of using the table being filled, so a
// tail can't end up back in a vector routine.
const ConvertKernels& Plain() { return ConvertKernelsAt(Isa::Portable); }

CORVA_SSSE3 inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
CORVA_SSSE3 inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
CORVA_SSSE3 inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
CORVA_SSSE3 inline void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
// Repeats the byte pair (lo, hi) through the vector, to line up with (U, V) pairs. The mask on lo
// keeps the sign bits of a negative value from spilling into hi.
CORVA_SSSE3 inline __m128i Pair(int lo, int hi) {
  return _mm_set1_epi16(static_cast<short>((lo & 0xFF) | (hi << 8)));
}
// Repeats four byte weights, one for each of B, G, R and X. The top byte is shifted as unsigned,
// since shifting a value of 128 or more by 24 would overflow an int.
CORVA_SSSE3 inline __m128i Quad(int b0, int b1, int b2, int b3) {
  return _mm_set1_epi32(static_cast<int>((b0 & 0xFF) | (b1 & 0xFF) << 8 | (b2 & 0xFF) << 16 |
                                         static_cast<unsigned>(b3 & 0xFF) << 24));
}

// ---- YUV to RGB ----

struct YuvConst {
  // toB, toG and toR hold weights for (U, V) pairs. They are the unsigned operand of maddubs, so
  // each weight must fit 0 to 255; for green that means positive weights whose sum is subtracted.
  __m128i toB, toG, toR, yScale, yBias, flip;
};

// Blue ignores V and red ignores U, so their other weight is zero and one multiply-add serves each
// of the three channels.
CORVA_SSSE3 inline YuvConst MakeYuvConst() {
  return {Pair(yuv::kUToB, 0),         Pair(yuv::kUToG, yuv::kVToG),
          Pair(0, yuv::kVToR),         _mm_set1_epi16(static_cast<short>(yuv::kYScale)),
          _mm_set1_epi16(yuv::kYBias), _mm_set1_epi8(static_cast<char>(0x80))};
}

// One colour channel of 8 pixels: luma terms plus chroma terms, clamped later by the pack.
CORVA_SSSE3 inline void Channels(const YuvConst& c, __m128i y8, __m128i uv8, __m128i* b, __m128i* g,
                                 __m128i* r) {
  // y8: 8 luma bytes in the low half doubled to words (Y * 257); uv8: 8 (U, V) pairs, signed.
  const __m128i l = _mm_add_epi16(_mm_mulhi_epu16(y8, c.yScale), c.yBias);
  *b = _mm_srai_epi16(_mm_adds_epi16(l, _mm_maddubs_epi16(c.toB, uv8)), 6);
  *g = _mm_srai_epi16(_mm_subs_epi16(l, _mm_maddubs_epi16(c.toG, uv8)), 6);
  *r = _mm_srai_epi16(_mm_adds_epi16(l, _mm_maddubs_epi16(c.toR, uv8)), 6);
}

// 16 pixels from 16 luma bytes and 8 interleaved (U, V) pairs, as B, G, R, A dwords.
CORVA_SSSE3 inline void YuvToBgra16(const YuvConst& c, __m128i y, __m128i uv, __m128i out[4]) {
  // Moves chroma from 0..255 to -128..127, as maddubs takes its second operand as signed: 128
  // becomes 0, 0 becomes -128 and 255 becomes 127.
  uv = _mm_xor_si128(uv, c.flip);
  __m128i b0, g0, r0, b1, g1, r1;
  // Unpacking y with itself gives Y * 257 in each word, and unpacking uv with itself gives each
  // (U, V) pair to two neighbouring pixels. The low half covers pixels 0 to 7 and the high half
  // pixels 8 to 15.
  Channels(c, _mm_unpacklo_epi8(y, y), _mm_unpacklo_epi16(uv, uv), &b0, &g0, &r0);
  Channels(c, _mm_unpackhi_epi8(y, y), _mm_unpackhi_epi16(uv, uv), &b1, &g1, &r1);
  // The saturating pack is the clamp: a word of 300 becomes 255 and one of -20 becomes 0. Any
  // arithmetic on the channels has to stay in signed words up to here.
  const __m128i b = _mm_packus_epi16(b0, b1);
  const __m128i g = _mm_packus_epi16(g0, g1);
  const __m128i r = _mm_packus_epi16(r0, r1);
  const __m128i a = _mm_set1_epi8(-1);
  // Bytes are first paired as B, G and R, A, then those pairs are joined into dwords. Both unpack
  // steps work in register order, so out[0] to out[3] hold pixels 0-3, 4-7, 8-11 and 12-15.
  const __m128i bg0 = _mm_unpacklo_epi8(b, g), bg1 = _mm_unpackhi_epi8(b, g);
  const __m128i ra0 = _mm_unpacklo_epi8(r, a), ra1 = _mm_unpackhi_epi8(r, a);
  out[0] = _mm_unpacklo_epi16(bg0, ra0);
  out[1] = _mm_unpackhi_epi16(bg0, ra0);
  out[2] = _mm_unpacklo_epi16(bg1, ra1);
  out[3] = _mm_unpackhi_epi16(bg1, ra1);
}

// 16 B, G, R, X pixels to 48 bytes of B, G, R.
CORVA_SSSE3 inline void StoreBgr16(uint8_t* d, const __m128i v[4]) {
  // An index of -1 yields a zero byte. The four empty bytes at the top must be zero for the ORs
  // below to join neighbouring vectors.
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i p0 = _mm_shuffle_epi8(v[0], pack);  // 12 bytes
  const __m128i p1 = _mm_shuffle_epi8(v[1], pack);
  const __m128i p2 = _mm_shuffle_epi8(v[2], pack);
  const __m128i p3 = _mm_shuffle_epi8(v[3], pack);
  // Four runs of 12 bytes fill three stores: 12 + 4, then 8 + 8, then 4 + 12. Exactly 48 bytes are
  // written, so nothing past the sixteenth pixel is touched.
  Store(d, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
  Store(d + 16, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
  Store(d + 32, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
}

// Brings every layout to the same form, 16 luma bytes and 8 interleaved (U, V) pairs, so that the
// colour arithmetic exists once. i must be even, because chroma is found at i / 2 in the planar
// case.
template <int Layout>
CORVA_SSSE3 inline void LoadYuv16(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int i,
                                  __m128i* y, __m128i* uv) {
  if (Layout == kPlanar) {
    *y = Load(p0 + i);
    *uv = _mm_unpacklo_epi8(Load8(p1 + i / 2), Load8(p2 + i / 2));
  } else if (Layout == kSemiPlanar) {
    *y = Load(p0 + i);
    *uv = Load(p1 + i);
  } else {
    // In YUY2 the even bytes are luma and the odd ones chroma; in UYVY it is the other way round.
    // Masking keeps the even bytes and shifting keeps the odd ones. Both leave words of at most
    // 255, so the packs never saturate, and the chroma bytes come out already ordered U, V, U, V.
    const __m128i a = Load(p0 + 2 * i), b = Load(p0 + 2 * i + 16);
    const __m128i lo = _mm_set1_epi16(0xFF);
    if (Layout == kPackedYuy2) {
      *y = _mm_packus_epi16(_mm_and_si128(a, lo), _mm_and_si128(b, lo));
      *uv = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    } else {
      *uv = _mm_packus_epi16(_mm_and_si128(a, lo), _mm_and_si128(b, lo));
      *y = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    }
  }
}

// Rows under 16 pixels skip the loop and go wholly to the portable routine. The loop runs only
// while 16 whole pixels remain, so neither its loads nor its stores pass the end of the row.
template <int Layout, int Bpp>
CORVA_SSSE3 void YuvToRgb(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* d,
                          int w) {
  const YuvConst c = MakeYuvConst();
  int i = 0;
  for (; i + 16 <= w; i += 16) {
    __m128i y, uv, px[4];
    LoadYuv16<Layout>(p0, p1, p2, i, &y, &uv);
    YuvToBgra16(c, y, uv, px);
    if (Bpp == 4) {
      Store(d + 4 * i, px[0]);
      Store(d + 4 * i + 16, px[1]);
      Store(d + 4 * i + 32, px[2]);
      Store(d + 4 * i + 48, px[3]);
    } else {
      StoreBgr16(d + 3 * i, px);
    }
  }
  // i is a multiple of 16 here, so the tail starts on a whole chroma sample. For w = 37 the loop
  // ends at i = 32 and the tail does 5 pixels, with planar chroma from p1 + 16, semi-planar from
  // p1 + 32 and packed data from p0 + 64.
  if (i < w) {
    const YuvToRgbFn tail = (Bpp == 4 ? Plain().yuvToRgb32 : Plain().yuvToRgb24)[Layout];
    if (Layout == kPlanar)
      tail(p0 + i, p1 + i / 2, p2 + i / 2, d + Bpp * i, w - i);
    else if (Layout == kSemiPlanar)
      tail(p0 + i, p1 + i, nullptr, d + Bpp * i, w - i);
    else
      tail(p0 + 2 * i, nullptr, nullptr, d + Bpp * i, w - i);
  }
}

// ---- RGB to YUV ----

// 4 pixels of B, G, R, X from 16 bytes of B, G, R at p (reads 16 bytes).
CORVA_SSSE3 inline __m128i Expand4(__m128i v) {
  // The fourth byte of each pixel becomes zero, which Rgb24ToRgb32 needs in order to OR in its
  // alpha.
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}

// 16 pixels as 4 vectors of B, G, R, X.
template <int Bpp>
CORVA_SSSE3 inline void LoadBgrx16(const uint8_t* s, __m128i v[4]) {
  // With four bytes per pixel the X byte keeps whatever the source holds. The luma and chroma
  // weights give it zero, so it can't change those results.
  if (Bpp == 4) {
    v[0] = Load(s);
    v[1] = Load(s + 16);
    v[2] = Load(s + 32);
    v[3] = Load(s + 48);
  } else {
    // Sixteen pixels are exactly 48 bytes. Groups of four pixels start at bytes 0, 12, 24 and 36,
    // so the middle two straddle a load and are joined with alignr. Loading straight from byte 36
    // would read 4 bytes too many.
    const __m128i a = Load(s), b = Load(s + 16), c = Load(s + 32);
    v[0] = Expand4(a);
    v[1] = Expand4(_mm_alignr_epi8(b, a, 12));
    v[2] = Expand4(_mm_alignr_epi8(c, b, 8));
    v[3] = Expand4(_mm_srli_si128(c, 4));
  }
}

// Luma of 8 pixels in words.
CORVA_SSSE3 inline __m128i Luma8(__m128i v0, __m128i v1) {
  // The weights sit in the unsigned operand of maddubs, where they may exceed 127, so the pixels
  // have to be the signed operand and are shifted down by 128 first.
  const __m128i coef = Quad(yuv::kYb, yuv::kYg, yuv::kYr, 0);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i m0 = _mm_maddubs_epi16(coef, _mm_xor_si128(v0, flip));
  const __m128i m1 = _mm_maddubs_epi16(coef, _mm_xor_si128(v1, flip));
  // The sum is taken around 128 for each channel; this puts back 128 * 220, the rounding
  // half and the offset 16.
  const __m128i bias = _mm_set1_epi16(static_cast<short>(128 * 220 + 128 + 16 * 256));
  // The bias relies on the three weights adding up to 220. White gives 127 * 220 + 32384 = 60324,
  // or 235 after the shift; black gives -28160 + 32384 = 4224, or 16. The shift must be logical,
  // since 60324 is negative as a signed word.
  return _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(m0, m1), bias), 8);
}

template <int Bpp>
CORVA_SSSE3 void RgbToY(const uint8_t* s, uint8_t* y, int w) {
  int i = 0;
  for (; i + 16 <= w; i += 16) {
    __m128i v[4];
    LoadBgrx16<Bpp>(s + Bpp * i, v);
    Store(y + i, _mm_packus_epi16(Luma8(v[0], v[1]), Luma8(v[2], v[3])));
  }
  // The tail gets the remaining w - i pixels, at most 15, with both pointers moved on by i pixels.
  if (i < w) (Bpp == 4 ? Plain().rgb32ToY : Plain().rgb24ToY)(s + Bpp * i, y + i, w - i);
}

// Averages of horizontal pixel pairs of 8 pixels: 4 pixels.
CORVA_SSSE3 inline __m128i PairAverage(__m128i v0, __m128i v1) {
  // The float casts only change the type. shuffle_ps is used because it can pick dwords, here
  // whole pixels, from two registers at once: 0, 2, 4, 6 into even and 1, 3, 5, 7 into odd.
  const __m128 a = _mm_castsi128_ps(v0), b = _mm_castsi128_ps(v1);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_avg_epu8(even, odd);
}

// U or V of 8 averaged pixels in words.
CORVA_SSSE3 inline __m128i Chroma8(__m128i c0, __m128i c1, __m128i coef) {
  // Here the pixels are the unsigned operand and the weights the signed one, the reverse of Luma8,
  // because chroma weights can be negative. Each must fit -128 to 127.
  const __m128i sum = _mm_hadd_epi16(_mm_maddubs_epi16(c0, coef), _mm_maddubs_epi16(c1, coef));
  // 0x8080 is the offset 128 in the high byte plus a rounding half. A sum of 0 gives 128, 256
  // gives 129 and -256 gives 127. The logical shift reads the result as unsigned, as sums from
  // zero up set the top bit.
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(static_cast<short>(0x8080))), 8);
}

// Reads 16 pixels from each of two rows and makes 8 U and 8 V samples. With Semi they go
// interleaved to o0 and o1 is not used.
template <int Bpp, bool Semi>
CORVA_SSSE3 void RgbToUv(const uint8_t* r0, const uint8_t* r1, uint8_t* o0, uint8_t* o1, int w) {
  const __m128i coefU = Quad(yuv::kUb, yuv::kUg, yuv::kUr, 0);
  const __m128i coefV = Quad(yuv::kVb, yuv::kVg, yuv::kVr, 0);
  int i = 0;
  for (; i + 16 <= w; i += 16) {
    __m128i a[4], b[4];
    LoadBgrx16<Bpp>(r0 + Bpp * i, a);
    LoadBgrx16<Bpp>(r1 + Bpp * i, b);
    // Rows are averaged before pairs, as in the portable routine. _mm_avg_epu8 rounds halves up,
    // so swapping the steps changes results: 1, 3 above 0, 0 gives 1 and 2, then 2, but pairs
    // first would give 2 and 0, then 1.
    a[0] = _mm_avg_epu8(a[0], b[0]);
    a[1] = _mm_avg_epu8(a[1], b[1]);
    a[2] = _mm_avg_epu8(a[2], b[2]);
    a[3] = _mm_avg_epu8(a[3], b[3]);
    const __m128i c0 = PairAverage(a[0], a[1]);
    const __m128i c1 = PairAverage(a[2], a[3]);
    // The pack leaves eight U bytes in the low half and eight V bytes in the high half. The shifts
    // by 8 below bring V down, either to interleave it or to store it on its own.
    const __m128i uv = _mm_packus_epi16(Chroma8(c0, c1, coefU), Chroma8(c0, c1, coefV));
    if (Semi) {
      Store(o0 + i, _mm_unpacklo_epi8(uv, _mm_srli_si128(uv, 8)));
    } else {
      Store8(o0 + i / 2, uv);
      Store8(o1 + i / 2, _mm_srli_si128(uv, 8));
    }
  }
  // Interleaved chroma takes one byte per pixel of width, so o0 moves by i; separate planes move
  // by i / 2 each.
  if (i < w) {
    const RgbToUvFn tail = (Bpp == 4 ? Plain().rgb32ToUv : Plain().rgb24ToUv)[Semi ? 1 : 0];
    if (Semi)
      tail(r0 + Bpp * i, r1 + Bpp * i, o0 + i, nullptr, w - i);
    else
      tail(r0 + Bpp * i, r1 + Bpp * i, o0 + i / 2, o1 + i / 2, w - i);
  }
}

// Chroma is averaged across pairs of this single row, so PairAverage gets the loaded pixels
// directly, with no vertical step before it.
template <int Bpp, bool Yuy2>
CORVA_SSSE3 void RgbToPacked(const uint8_t* s, uint8_t* d, int w) {
  const __m128i coefU = Quad(yuv::kUb, yuv::kUg, yuv::kUr, 0);
  const __m128i coefV = Quad(yuv::kVb, yuv::kVg, yuv::kVr, 0);
  int i = 0;
  for (; i + 16 <= w; i += 16) {
    __m128i v[4];
    LoadBgrx16<Bpp>(s + Bpp * i, v);
    const __m128i y = _mm_packus_epi16(Luma8(v[0], v[1]), Luma8(v[2], v[3]));
    const __m128i c0 = PairAverage(v[0], v[1]);
    const __m128i c1 = PairAverage(v[2], v[3]);
    const __m128i uv = _mm_packus_epi16(Chroma8(c0, c1, coefU), Chroma8(c0, c1, coefV));
    // Interleaves U and V so that each chroma byte lines up with one luma byte. Unpacking with y
    // first then gives Y0 U Y1 V, and with pairs first U Y0 V Y1.
    const __m128i pairs = _mm_unpacklo_epi8(uv, _mm_srli_si128(uv, 8));
    if (Yuy2) {
      Store(d + 2 * i, _mm_unpacklo_epi8(y, pairs));
      Store(d + 2 * i + 16, _mm_unpackhi_epi8(y, pairs));
    } else {
      Store(d + 2 * i, _mm_unpacklo_epi8(pairs, y));
      Store(d + 2 * i + 16, _mm_unpackhi_epi8(pairs, y));
    }
  }
  if (i < w)
    (Bpp == 4 ? Plain().rgb32ToPacked : Plain().rgb24ToPacked)[Yuy2 ? 0 : 1](s + Bpp * i, d + 2 * i,
                                                                             w - i);
}

// ---- Between YUV layouts ----

template <bool Yuy2, bool Semi>
CORVA_SSSE3 void Pack(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, uint8_t* d, int w) {
  // Sixteen pixels become 32 bytes, so y advances by i and d by 2 * i. Both chroma forms are
  // brought to interleaved pairs first, which leaves the byte order as the only difference between
  // the stores.
  int i = 0;
  for (; i + 16 <= w; i += 16) {
    const __m128i yy = Load(y + i);
    const __m128i uv =
        Semi ? Load(c1 + i) : _mm_unpacklo_epi8(Load8(c1 + i / 2), Load8(c2 + i / 2));
    if (Yuy2) {
      Store(d + 2 * i, _mm_unpacklo_epi8(yy, uv));
      Store(d + 2 * i + 16, _mm_unpackhi_epi8(yy, uv));
    } else {
      Store(d + 2 * i, _mm_unpacklo_epi8(uv, yy));
      Store(d + 2 * i + 16, _mm_unpackhi_epi8(uv, yy));
    }
  }
  if (i < w) {
    // c2 is passed on as null with Semi, where the portable Pack does not read it.
    const PackFn tail = (Yuy2 ? Plain().packYuy2 : Plain().packUyvy)[Semi ? 1 : 0];
    tail(y + i, Semi ? c1 + i : c1 + i / 2, Semi ? nullptr : c2 + i / 2, d + 2 * i, w - i);
  }
}

// Splits 32 packed bytes into even and odd bytes; Yuy2 decides which of them are luma. A null c1
// means that only luma is wanted.
template <bool Yuy2, bool Semi>
CORVA_SSSE3 void Unpack(const uint8_t* s, uint8_t* y, uint8_t* c1, uint8_t* c2, int w) {
  const __m128i lo = _mm_set1_epi16(0xFF);
  int i = 0;
  for (; i + 16 <= w; i += 16) {
    const __m128i a = Load(s + 2 * i), b = Load(s + 2 * i + 16);
    const __m128i ea = _mm_and_si128(a, lo), eb = _mm_and_si128(b, lo);
    const __m128i oa = _mm_srli_epi16(a, 8), ob = _mm_srli_epi16(b, 8);
    Store(y + i, Yuy2 ? _mm_packus_epi16(ea, eb) : _mm_packus_epi16(oa, ob));
    // Luma is already stored at this point, and continue still advances i, so a luma-only call
    // covers the whole row.
    if (!c1) continue;
    const __m128i uv = Yuy2 ? _mm_packus_epi16(oa, ob) : _mm_packus_epi16(ea, eb);
    if (Semi) {
      Store(c1 + i, uv);
    } else {
      // Seen as words, each chroma pair has U in its low byte and V in its high byte. Packing both
      // parts together puts eight U bytes below eight V bytes, ready for two half stores.
      const __m128i u = _mm_and_si128(uv, lo), v = _mm_srli_epi16(uv, 8);
      const __m128i both = _mm_packus_epi16(u, v);
      Store8(c1 + i / 2, both);
      Store8(c2 + i / 2, _mm_srli_si128(both, 8));
    }
  }
  if (i < w) {
    const UnpackFn tail = (Yuy2 ? Plain().unpackYuy2 : Plain().unpackUyvy)[Semi ? 1 : 0];
    // A null c1 has to stay null rather than become null plus an offset, or the portable routine
    // would take it for a real plane.
    tail(s + 2 * i, y + i, c1 ? (Semi ? c1 + i : c1 + i / 2) : nullptr,
         c1 && !Semi ? c2 + i / 2 : nullptr, w - i);
  }
}

// Eight two-byte units fill a vector. Shifting each word by 8 both ways and joining the halves
// swaps its bytes, so the same routine serves YUY2 to UYVY and back.
CORVA_SSSE3 void Swap422(const uint8_t* s, uint8_t* d, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = Load(s + 2 * i);
    Store(d + 2 * i, _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
  }
  if (i < n) Plain().swap422(s + 2 * i, d + 2 * i, n - i);
}

CORVA_SSSE3 void Rgb24ToRgb32(const uint8_t* s, uint8_t* d, int n) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v[4];
    LoadBgrx16<3>(s + 3 * i, v);
    // OR is enough to set alpha to 0xFF, since Expand4 left that byte zero.
    Store(d + 4 * i + 0, _mm_or_si128(v[0], alpha));
    Store(d + 4 * i + 16, _mm_or_si128(v[1], alpha));
    Store(d + 4 * i + 32, _mm_or_si128(v[2], alpha));
    Store(d + 4 * i + 48, _mm_or_si128(v[3], alpha));
  }
  if (i < n) Plain().rgb24ToRgb32(s + 3 * i, d + 4 * i, n - i);
}

CORVA_SSSE3 void Rgb32ToRgb24(const uint8_t* s, uint8_t* d, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v[4] = {Load(s + 4 * i), Load(s + 4 * i + 16), Load(s + 4 * i + 32),
                          Load(s + 4 * i + 48)};
    // The fourth source byte needs no masking, as the shuffle in StoreBgr16 never picks it.
    StoreBgr16(d + 3 * i, v);
  }
  if (i < n) Plain().rgb32ToRgb24(s + 4 * i, d + 3 * i, n - i);
}

CORVA_SSSE3 void Rgb32ToRgb32(const uint8_t* s, uint8_t* d, int n) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  // One load makes one store here, so the step is 4 pixels and the tail has at most 3. The OR
  // gives 0xFF whatever the source byte was.
  for (; i + 4 <= n; i += 4) Store(d + 4 * i, _mm_or_si128(Load(s + 4 * i), alpha));
  if (i < n) Plain().rgb32ToRgb32(s + 4 * i, d + 4 * i, n - i);
}

CORVA_SSSE3 void MergeUv(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = Load(u + i), b = Load(v + i);
    Store(uv + 2 * i, _mm_unpacklo_epi8(a, b));
    Store(uv + 2 * i + 16, _mm_unpackhi_epi8(a, b));
  }
  if (i < n) Plain().mergeUv(u + i, v + i, uv + 2 * i, n - i);
}

// The inverse of MergeUv: even bytes go to u and odd bytes to v.
CORVA_SSSE3 void SplitUv(const uint8_t* uv, uint8_t* u, uint8_t* v, int n) {
  const __m128i lo = _mm_set1_epi16(0xFF);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = Load(uv + 2 * i), b = Load(uv + 2 * i + 16);
    Store(u + i, _mm_packus_epi16(_mm_and_si128(a, lo), _mm_and_si128(b, lo)));
    Store(v + i, _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
  if (i < n) Plain().splitUv(uv + 2 * i, u + i, v + i, n - i);
}

}  // namespace

// Replaces every routine that the portable setter installs except k.copy, which keeps its earlier
// value. The table must therefore be filled by another setter for copy to be usable.
void SetSsse3ConvertKernels(ConvertKernels& k) {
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
}

}  // namespace corva::imaging

#else

namespace corva::imaging {
// On other processors the call leaves the table as it was, so callers need no condition of their
// own.
void SetSsse3ConvertKernels(ConvertKernels&) {}
}  // namespace corva::imaging

#endif
