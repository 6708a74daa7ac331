// Row routines of the colour converter with AVX2, 32 pixels at a time; the plain routines
// finish each row. Each 128-bit lane works as the SSSE3 routines do on its own 16 pixels;
// loads and stores put the lanes in memory order.
#include "imaging/convert_rows.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include "imaging/yuv_math.h"

// Lets a single function use AVX2 instructions while the rest of the file is built for the
// baseline processor. Helpers need it as well as the row routines, since an intrinsic can only be
// inlined into a function whose target includes it.
#define CORVA_AVX2 __attribute__((target("avx2")))

namespace corva::imaging {
namespace {

// Table whose routines finish the pixels left after the last full vector block. It is looked up
// inside the row routines and not while SetAvx2ConvertKernels fills a table.
const ConvertKernels& Plain() { return ConvertKernelsAt(Isa::Portable); }

// The unaligned forms are used for loads and stores throughout, so rows may start at any address
// and the block offsets need no alignment.
CORVA_AVX2 inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
CORVA_AVX2 inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
CORVA_AVX2 inline void Store(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
CORVA_AVX2 inline void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Two 16-byte halves as one vector.
CORVA_AVX2 inline __m256i Join(__m128i lo, __m128i hi) {
  // The cast leaves the upper lane undefined; the insert then fills it, so no undefined byte
  // reaches the result.
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
// Low lanes of a and b, in that order. With Highs it turns lane-wise results back into memory
// order: if a holds pixels 0-7 and 16-23 and b holds 8-15 and 24-31, Lows gives 0-15 and Highs
// gives 16-31.
CORVA_AVX2 inline __m256i Lows(__m256i a, __m256i b) {
  return _mm256_permute2x128_si256(a, b, 0x20);
}
CORVA_AVX2 inline __m256i Highs(__m256i a, __m256i b) {
  return _mm256_permute2x128_si256(a, b, 0x31);
}
// Repeats a byte pair in all 16 words, lo at the lower address. With (U, V) data lo is therefore
// the weight of U and hi that of V. The mask on lo keeps a negative value from spreading its sign
// bits over hi.
CORVA_AVX2 inline __m256i Pair(int lo, int hi) {
  return _mm256_set1_epi16(static_cast<short>((lo & 0xFF) | (hi << 8)));
}
// Repeats four weights in B, G, R, X byte order. Without the masks a negative weight would
// sign-extend over its neighbours: -1 in b0 would set all 32 bits.
CORVA_AVX2 inline __m256i Quad(int b0, int b1, int b2, int b3) {
  return _mm256_set1_epi32(static_cast<int>((b0 & 0xFF) | (b1 & 0xFF) << 8 | (b2 & 0xFF) << 16 |
                                            static_cast<unsigned>(b3 & 0xFF) << 24));
}
// Lane-wise packs and unpacks see 64-bit quarters in the order 0, 2, 1, 3.
constexpr int kCross = 0xD8;

// ---- YUV to RGB ----

struct YuvConst {
  // toB, toG and toR are (U, V) weight pairs for _mm256_maddubs_epi16, yScale and yBias map luma
  // to 16-bit fixed point, and flip turns unsigned chroma bytes into signed ones around 128.
  __m256i toB, toG, toR, yScale, yBias, flip;
};

// Blue takes nothing from V and red nothing from U, hence the zero weights. Built once per row,
// before the loop, so the broadcasts are not repeated for each block.
CORVA_AVX2 inline YuvConst MakeYuvConst() {
  return {Pair(yuv::kUToB, 0),
          Pair(yuv::kUToG, yuv::kVToG),
          Pair(0, yuv::kVToR),
          _mm256_set1_epi16(static_cast<short>(yuv::kYScale)),
          _mm256_set1_epi16(yuv::kYBias),
          _mm256_set1_epi8(static_cast<char>(0x80))};
}

// Computes 16 pixels of B, G and R as signed words that may lie outside 0 to 255; the unsigned
// pack in Interleave clamps them. y8 holds each luma byte twice, as the word Y * 257, and uv8
// holds one signed (U, V) pair per pixel.
CORVA_AVX2 inline void Channels(const YuvConst& c, __m256i y8, __m256i uv8, __m256i* b, __m256i* g,
                                __m256i* r) {
  // Luma is (Y * 257 * yScale) >> 16 plus the bias, with 6 fraction bits that the final shift
  // removes. The chroma sums are applied with saturation, so an extreme colour sticks at the limit
  // instead of wrapping to the other end: 32767 >> 6 is 511, which packs to 255. The weights are
  // the unsigned operand of maddubs, so the green term is subtracted instead of carrying negative
  // weights.
  const __m256i l = _mm256_add_epi16(_mm256_mulhi_epu16(y8, c.yScale), c.yBias);
  *b = _mm256_srai_epi16(_mm256_adds_epi16(l, _mm256_maddubs_epi16(c.toB, uv8)), 6);
  *g = _mm256_srai_epi16(_mm256_subs_epi16(l, _mm256_maddubs_epi16(c.toG, uv8)), 6);
  *r = _mm256_srai_epi16(_mm256_adds_epi16(l, _mm256_maddubs_epi16(c.toR, uv8)), 6);
}

CORVA_AVX2 inline void Interleave(__m256i b0, __m256i g0, __m256i r0, __m256i b1, __m256i g1,
                                  __m256i r1, __m256i out[4]);

// Per lane: 16 pixels from 16 luma bytes and 8 (U, V) pairs, as B, G, R, A in out[0..3]
// (out[k] holds the lane's pixels 4k to 4k + 3).
CORVA_AVX2 inline void YuvToBgra(const YuvConst& c, __m256i y, __m256i uv, __m256i out[4]) {
  // XOR with 0x80 maps a chroma byte c to the signed value c - 128, so neutral chroma 128 becomes
  // 0 and adds no colour.
  uv = _mm256_xor_si256(uv, c.flip);
  __m256i b0, g0, r0, b1, g1, r1;
  // Unpacking y with itself forms the words Y * 257; unpacking uv with itself as words repeats
  // each pair, so pixels 2k and 2k + 1 share chroma pair k without interpolation. The low halves
  // give the first 8 pixels of each lane, the high halves the other 8.
  Channels(c, _mm256_unpacklo_epi8(y, y), _mm256_unpacklo_epi16(uv, uv), &b0, &g0, &r0);
  Channels(c, _mm256_unpackhi_epi8(y, y), _mm256_unpackhi_epi16(uv, uv), &b1, &g1, &r1);
  Interleave(b0, g0, r0, b1, g1, r1, out);
}

// Channel words of two sets of pixels to B, G, R, A dwords: per lane, pixels of the first set,
// then of the second.
CORVA_AVX2 inline void Interleave(__m256i b0, __m256i g0, __m256i r0, __m256i b1, __m256i g1,
                                  __m256i r1, __m256i out[4]) {
  // The signed-to-unsigned pack is where the channels are clamped: -5 becomes 0 and 300 becomes
  // 255. It also puts the 8 pixels of the first set before the 8 of the second within each lane.
  const __m256i b = _mm256_packus_epi16(b0, b1);
  const __m256i g = _mm256_packus_epi16(g0, g1);
  const __m256i r = _mm256_packus_epi16(r0, r1);
  // The fourth byte of each pixel is 0xFF, so 32-bit output has X set; StoreBgr32 drops it for
  // 24-bit output.
  const __m256i a = _mm256_set1_epi8(-1);
  const __m256i bg0 = _mm256_unpacklo_epi8(b, g), bg1 = _mm256_unpackhi_epi8(b, g);
  const __m256i ra0 = _mm256_unpacklo_epi8(r, a), ra1 = _mm256_unpackhi_epi8(r, a);
  out[0] = _mm256_unpacklo_epi16(bg0, ra0);
  out[1] = _mm256_unpackhi_epi16(bg0, ra0);
  out[2] = _mm256_unpacklo_epi16(bg1, ra1);
  out[3] = _mm256_unpackhi_epi16(bg1, ra1);
}

// 32 pixels laid out as YuvToBgra leaves them, stored as B, G, R: 96 bytes.
CORVA_AVX2 inline void StoreBgr32(uint8_t* d, const __m256i v[4]) {
  // Moves the 12 colour bytes of four pixels to the front of the lane and zeroes the last 4 bytes,
  // so that neighbouring pieces can be joined with plain ORs after byte shifts.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                        1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i p0 = _mm256_shuffle_epi8(v[0], pack);
  const __m256i p1 = _mm256_shuffle_epi8(v[1], pack);
  const __m256i p2 = _mm256_shuffle_epi8(v[2], pack);
  const __m256i p3 = _mm256_shuffle_epi8(v[3], pack);
  // Per lane, 48 bytes in three vectors.
  const __m256i o0 = _mm256_or_si256(p0, _mm256_bslli_epi128(p1, 12));
  // The 12-byte pieces are cut at 16-byte borders: o0 takes 12 bytes of p0 and 4 of p1, o1 the
  // other 8 of p1 and 8 of p2, o2 the last 4 of p2 and all 12 of p3.
  const __m256i o1 = _mm256_or_si256(_mm256_bsrli_epi128(p1, 4), _mm256_bslli_epi128(p2, 8));
  const __m256i o2 = _mm256_or_si256(_mm256_bsrli_epi128(p2, 8), _mm256_bslli_epi128(p3, 4));
  Store(d, Lows(o0, o1));
  // Memory needs lane 0 of o0, o1, o2 and then lane 1 of o0, o1, o2. This middle store takes the
  // low lane of o2 and the high lane of o0; selector 0x30 picks exactly these two.
  Store(d + 32, _mm256_permute2x128_si256(o2, o0, 0x30));
  Store(d + 64, Highs(o1, o2));
}

// Luma and (U, V) pairs of 32 pixels of a packed row, each lane holding 16 pixels.
template <bool Yuy2>
CORVA_AVX2 inline void LoadPacked(const uint8_t* s, __m256i* y, __m256i* uv) {
  const __m256i a = Load(s), b = Load(s + 32);
  // Regrouped before packing, as the pack works within lanes: a2 holds pixels 0-7 and 16-23, b2
  // holds 8-15 and 24-31, so the packs below give 0-15 in lane 0 and 16-31 in lane 1.
  const __m256i a2 = Lows(a, b), b2 = Highs(a, b);
  const __m256i lo = _mm256_set1_epi16(0xFF);
  // The mask and the shift leave words of at most 255, so the saturating pack passes the bytes
  // through unchanged. YUY2 has luma at the even bytes, UYVY at the odd ones.
  const __m256i even = _mm256_packus_epi16(_mm256_and_si256(a2, lo), _mm256_and_si256(b2, lo));
  const __m256i odd = _mm256_packus_epi16(_mm256_srli_epi16(a2, 8), _mm256_srli_epi16(b2, 8));
  *y = Yuy2 ? even : odd;
  *uv = Yuy2 ? odd : even;
}

// 16 U and 16 V bytes as 16 (U, V) pairs: pairs 0 to 7 in lane 0, 8 to 15 in lane 1.
CORVA_AVX2 inline __m256i LoadPlanarUv(const uint8_t* u, const uint8_t* v) {
  // Reads 16 bytes from each plane, the chroma of 32 pixels. The result has the same layout as 32
  // bytes of a semi-planar row, so later steps need not tell the two apart.
  const __m128i a = Load16(u), b = Load16(v);
  return Join(_mm_unpacklo_epi8(a, b), _mm_unpackhi_epi8(a, b));
}

// i counts pixels and is even. A planar chroma row advances by i / 2 bytes, a semi-planar one by i
// bytes (i / 2 pairs of 2 bytes) and a packed row by 2 * i bytes.
template <int Layout>
CORVA_AVX2 inline void LoadYuv32(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int i,
                                 __m256i* y, __m256i* uv) {
  if (Layout == kPlanar) {
    *y = Load(p0 + i);
    *uv = LoadPlanarUv(p1 + i / 2, p2 + i / 2);
  } else if (Layout == kSemiPlanar) {
    *y = Load(p0 + i);
    *uv = Load(p1 + i);
  } else {
    LoadPacked<Layout == kPackedYuy2>(p0 + 2 * i, y, uv);
  }
}

// 32 pixels of a packed row: each load's lanes hold 8 pixels, shuffled straight to luma words
// (Y * 257) and per-pixel (U, V) pairs. out[k] holds pixels 8k to 8k + 7 in order.
template <bool Yuy2>
CORVA_AVX2 inline void PackedToBgra(const YuvConst& c, const uint8_t* s, __m256i out[4]) {
  // Each luma byte is named twice to form Y * 257 directly, and each (U, V) pair twice because two
  // pixels share it. In YUY2 bytes 0 to 3 are Y0 U Y1 V, so pixels 0 and 1 take luma from bytes 0
  // and 2 and both take chroma from bytes 1 and 3.
  const __m256i toY = Yuy2 ? _mm256_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14,
                                              0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14)
                           : _mm256_setr_epi8(1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15,
                                              1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15);
  const __m256i toUv = Yuy2
                           ? _mm256_setr_epi8(1, 3, 1, 3, 5, 7, 5, 7, 9, 11, 9, 11, 13, 15, 13, 15,
                                              1, 3, 1, 3, 5, 7, 5, 7, 9, 11, 9, 11, 13, 15, 13, 15)
                           : _mm256_setr_epi8(0, 2, 0, 2, 4, 6, 4, 6, 8, 10, 8, 10, 12, 14, 12, 14,
                                              0, 2, 0, 2, 4, 6, 4, 6, 8, 10, 8, 10, 12, 14, 12, 14);
  // Quarters 0, 2, 1, 3: lane 0 takes pixels 0-3 and 8-11, lane 1 pixels 4-7 and 12-15, so
  // that each output vector ends up holding 8 pixels in order.
  const __m256i a = _mm256_permute4x64_epi64(Load(s), kCross);
  const __m256i b = _mm256_permute4x64_epi64(Load(s + 32), kCross);
  __m256i b0, g0, r0, b1, g1, r1;
  // Lane 0 of the first set holds pixels 0-3 and 8-11, that of the second 16-19 and 24-27; lane 1
  // holds the pixels between. Interleave splits them by fours, so out[0] becomes 0-3 and 4-7.
  Channels(c, _mm256_shuffle_epi8(a, toY), _mm256_xor_si256(_mm256_shuffle_epi8(a, toUv), c.flip),
           &b0, &g0, &r0);
  Channels(c, _mm256_shuffle_epi8(b, toY), _mm256_xor_si256(_mm256_shuffle_epi8(b, toUv), c.flip),
           &b1, &g1, &r1);
  Interleave(b0, g0, r0, b1, g1, r1, out);
}

// Converts 32 pixels per pass and hands the rest to the plain routine. The layout and pixel size
// are template arguments, so the branches on them inside the loop are settled at compile time.
template <int Layout, int Bpp>
CORVA_AVX2 void YuvToRgb(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* d,
                         int w) {
  const YuvConst c = MakeYuvConst();
  int i = 0;
  for (; i + 32 <= w; i += 32) {
    __m256i px[4];
    if (Layout == kPackedYuy2 || Layout == kPackedUyvy) {
      PackedToBgra<Layout == kPackedYuy2>(c, p0 + 2 * i, px);
      if (Bpp == 4) {
        Store(d + 4 * i, px[0]);
        Store(d + 4 * i + 32, px[1]);
        Store(d + 4 * i + 64, px[2]);
        Store(d + 4 * i + 96, px[3]);
      } else {
        // StoreBgr32 wants pixels 4k to 4k + 3 in lane 0 of v[k] and the same 16 further on in
        // lane 1, while px[k] holds 8 consecutive pixels. Pairing px[0] with px[2] gives 0-3 with
        // 16-19 and 4-7 with 20-23.
        const __m256i v[4] = {Lows(px[0], px[2]), Highs(px[0], px[2]), Lows(px[1], px[3]),
                              Highs(px[1], px[3])};
        StoreBgr32(d + 3 * i, v);
      }
      continue;
    }
    __m256i y, uv;
    LoadYuv32<Layout>(p0, p1, p2, i, &y, &uv);
    if (Bpp == 4) {
      // Lane 0 takes pixels 0-3, 8-11, 16-19 and 24-27, lane 1 the others, so that each
      // output vector holds 8 pixels in order.
      const __m256i spread = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
      // A 4-byte group is four luma bytes or the two chroma pairs of the same four pixels, so one
      // permutation serves both vectors and keeps them matched.
      YuvToBgra(c, _mm256_permutevar8x32_epi32(y, spread), _mm256_permutevar8x32_epi32(uv, spread),
                px);
      Store(d + 4 * i, px[0]);
      Store(d + 4 * i + 32, px[1]);
      Store(d + 4 * i + 64, px[2]);
      Store(d + 4 * i + 96, px[3]);
    } else {
      // For 24-bit output the vectors stay in memory order, since StoreBgr32 expects consecutive
      // runs of 16 pixels per lane and sorts them while packing.
      YuvToBgra(c, y, uv, px);
      StoreBgr32(d + 3 * i, px);
    }
  }
  // Handles the last w - i pixels, or the whole row when it is narrower than 32. For w = 50 the
  // loop converts 32 and the plain routine 18. i is a multiple of 32, so i / 2 is exact and the
  // tail starts on a whole chroma sample.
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

// 32 pixels as 4 vectors of 8 pixels of B, G, R, X, in memory order.
template <int Bpp>
CORVA_AVX2 inline void LoadBgrx32(const uint8_t* s, __m256i v[4]) {
  if (Bpp == 4) {
    v[0] = Load(s);
    v[1] = Load(s + 32);
    v[2] = Load(s + 64);
    v[3] = Load(s + 96);
    return;
  }
  // Spreads 12 bytes into four pixels with a zero X. The 16-byte loads start 12 bytes apart, so
  // each lane begins on a pixel border and the 4 extra bytes are ignored.
  const __m256i expand = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                          1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // The last four pixels are read from 4 bytes earlier, so that no load passes the block.
  const __m256i last = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5,
                                        6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  v[0] = _mm256_shuffle_epi8(Join(Load16(s), Load16(s + 12)), expand);
  v[1] = _mm256_shuffle_epi8(Join(Load16(s + 24), Load16(s + 36)), expand);
  v[2] = _mm256_shuffle_epi8(Join(Load16(s + 48), Load16(s + 60)), expand);
  // A load at byte 84 would end at 100, beyond the block's 96 bytes and perhaps beyond the row.
  // Loading at 80 ends exactly at 96, and the upper half of the mask skips the 4 bytes already
  // covered.
  v[3] = _mm256_shuffle_epi8(Join(Load16(s + 72), Load16(s + 80)), last);
}

template <int Bpp>
CORVA_AVX2 void RgbToY(const uint8_t* s, uint8_t* y, int w) {
  // The weights are the unsigned operand of maddubs here, so the pixel bytes must be signed: the
  // flip maps p to p - 128. X has weight 0, so its content does not matter.
  const __m256i coef = Quad(yuv::kYb, yuv::kYg, yuv::kYr, 0);
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  // 128 * 220 restores what the flip took away, for weights that sum to 220; 128 rounds and 16 *
  // 256 is the black level. Black gives 4224 >> 8 = 16 and white 220 * 255 + 4224 = 60324, >> 8 =
  // 235. The sum exceeds 32767, so the shift must be the logical one.
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(128 * 220 + 128 + 16 * 256));
  // The horizontal add and the pack leave groups of four luma bytes, pixels 0-3, 8-11, 16-19,
  // 24-27 in lane 0 and the others in lane 1. Taking them as 0, 4, 1, 5 and so on restores pixel
  // order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int i = 0;
  for (; i + 32 <= w; i += 32) {
    __m256i v[4], m[4];
    LoadBgrx32<Bpp>(s + Bpp * i, v);
    m[0] = _mm256_maddubs_epi16(coef, _mm256_xor_si256(v[0], flip));
    m[1] = _mm256_maddubs_epi16(coef, _mm256_xor_si256(v[1], flip));
    m[2] = _mm256_maddubs_epi16(coef, _mm256_xor_si256(v[2], flip));
    m[3] = _mm256_maddubs_epi16(coef, _mm256_xor_si256(v[3], flip));
    const __m256i l0 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m[0], m[1]), bias), 8);
    const __m256i l1 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m[2], m[3]), bias), 8);
    Store(y + i, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(l0, l1), order));
  }
  if (i < w) (Bpp == 4 ? Plain().rgb32ToY : Plain().rgb24ToY)(s + Bpp * i, y + i, w - i);
}

// Averages horizontal neighbours channel by channel, rounding halves up. Two vectors of 8 pixels
// become 8 averages, with pairs 0, 1, 4, 5 in lane 0 and 2, 3, 6, 7 in lane 1; the callers sort
// this out after packing.
CORVA_AVX2 inline __m256i PairAverage(__m256i v0, __m256i v1) {
  const __m256 a = _mm256_castsi256_ps(v0), b = _mm256_castsi256_ps(v1);
  const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_avg_epu8(even, odd);
}

// Weighted sums of 16 averaged pixels as chroma words. Pixels are the unsigned operand here and
// the weights the signed one, the reverse of the luma code, since chroma weights may be negative.
CORVA_AVX2 inline __m256i Chroma(__m256i c0, __m256i c1, __m256i coef) {
  const __m256i sum =
      _mm256_hadd_epi16(_mm256_maddubs_epi16(c0, coef), _mm256_maddubs_epi16(c1, coef));
  // 0x8080 is the chroma offset 128 in the high byte plus 128 for rounding. A weighted sum of 0
  // gives 0x8080 >> 8 = 128, the neutral value. The result is read as unsigned, hence the logical
  // shift.
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(static_cast<short>(0x8080))), 8);
}

// Averages the two rows, then neighbouring pixels, and weights the result into one U and one V per
// two pixels. When r0 and r1 are the same row, the first average changes nothing, which is how
// 4:2:2 chroma is made.
template <int Bpp, bool Semi>
CORVA_AVX2 void RgbToUv(const uint8_t* r0, const uint8_t* r1, uint8_t* o0, uint8_t* o1, int w) {
  const __m256i coefU = Quad(yuv::kUb, yuv::kUg, yuv::kUr, 0);
  const __m256i coefV = Quad(yuv::kVb, yuv::kVg, yuv::kVr, 0);
  const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1,
                                         8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  int i = 0;
  for (; i + 32 <= w; i += 32) {
    __m256i a[4], b[4];
    LoadBgrx32<Bpp>(r0 + Bpp * i, a);
    LoadBgrx32<Bpp>(r1 + Bpp * i, b);
    // Rows are averaged before neighbours, and both steps round up, so the order affects the
    // bytes. With 1, 3 above 0, 0 it gives avg(1, 0) = 1 and avg(3, 0) = 2, then 2; neighbours
    // first would give 2 and 0, then 1.
    a[0] = _mm256_avg_epu8(a[0], b[0]);
    a[1] = _mm256_avg_epu8(a[1], b[1]);
    a[2] = _mm256_avg_epu8(a[2], b[2]);
    a[3] = _mm256_avg_epu8(a[3], b[3]);
    const __m256i c0 = PairAverage(a[0], a[1]);
    const __m256i c1 = PairAverage(a[2], a[3]);
    // After the pack, lane 0 holds U and V for samples 0, 1, 4, 5, 8, 9, 12, 13 and lane 1 for the
    // samples between. The cross permute below gathers U in one lane and V in the other, and the
    // shuffle then merges the two-sample runs into order.
    const __m256i uv = _mm256_packus_epi16(Chroma(c0, c1, coefU), Chroma(c0, c1, coefV));
    // Lane 0: U, lane 1: V, samples in order.
    const __m256i sorted = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(uv, kCross), order);
    const __m128i u = _mm256_castsi256_si128(sorted);
    const __m128i v = _mm256_extracti128_si256(sorted, 1);
    if (Semi) {
      Store16(o0 + i, _mm_unpacklo_epi8(u, v));
      Store16(o0 + i + 16, _mm_unpackhi_epi8(u, v));
    } else {
      Store16(o0 + i / 2, u);
      Store16(o1 + i / 2, v);
    }
  }
  // The offsets follow the chroma layout: i bytes into an interleaved row, i / 2 into each planar
  // one. o1 is not touched in the semi-planar case.
  if (i < w) {
    const RgbToUvFn tail = (Bpp == 4 ? Plain().rgb32ToUv : Plain().rgb24ToUv)[Semi ? 1 : 0];
    if (Semi)
      tail(r0 + Bpp * i, r1 + Bpp * i, o0 + i, nullptr, w - i);
    else
      tail(r0 + Bpp * i, r1 + Bpp * i, o0 + i / 2, o1 + i / 2, w - i);
  }
}

// Makes luma and horizontally averaged chroma from a single load of each block and interleaves
// them at once, without intermediate planes. The arithmetic has to stay in step with Luma32 and
// RgbToUv, or direct and two-step conversions would differ.
template <int Bpp, bool Yuy2>
CORVA_AVX2 void RgbToPacked(const uint8_t* s, uint8_t* d, int w) {
  const __m256i coefY = Quad(yuv::kYb, yuv::kYg, yuv::kYr, 0);
  const __m256i coefU = Quad(yuv::kUb, yuv::kUg, yuv::kUr, 0);
  const __m256i coefV = Quad(yuv::kVb, yuv::kVg, yuv::kVr, 0);
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(128 * 220 + 128 + 16 * 256));
  const __m256i yOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i uvOrder = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0,
                                           1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  int i = 0;
  for (; i + 32 <= w; i += 32) {
    __m256i v[4];
    LoadBgrx32<Bpp>(s + Bpp * i, v);
    const __m256i m0 = _mm256_maddubs_epi16(coefY, _mm256_xor_si256(v[0], flip));
    const __m256i m1 = _mm256_maddubs_epi16(coefY, _mm256_xor_si256(v[1], flip));
    const __m256i m2 = _mm256_maddubs_epi16(coefY, _mm256_xor_si256(v[2], flip));
    const __m256i m3 = _mm256_maddubs_epi16(coefY, _mm256_xor_si256(v[3], flip));
    const __m256i l0 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m0, m1), bias), 8);
    const __m256i l1 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m2, m3), bias), 8);
    const __m256i y = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(l0, l1), yOrder);
    const __m256i c0 = PairAverage(v[0], v[1]);
    const __m256i c1 = PairAverage(v[2], v[3]);
    const __m256i uv = _mm256_packus_epi16(Chroma(c0, c1, coefU), Chroma(c0, c1, coefV));
    const __m256i sorted = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(uv, kCross), uvOrder);
    const __m128i u = _mm256_castsi256_si128(sorted);
    const __m128i vv = _mm256_extracti128_si256(sorted, 1);
    // Pairs 0-7 go to lane 0 and 8-15 to lane 1, which lines up with y, whose lanes hold pixels
    // 0-15 and 16-31.
    const __m256i pairs = Join(_mm_unpacklo_epi8(u, vv), _mm_unpackhi_epi8(u, vv));
    const __m256i lo = Yuy2 ? _mm256_unpacklo_epi8(y, pairs) : _mm256_unpacklo_epi8(pairs, y);
    const __m256i hi = Yuy2 ? _mm256_unpackhi_epi8(y, pairs) : _mm256_unpackhi_epi8(pairs, y);
    // The lane-wise unpacks leave pixels 0-7 and 16-23 in lo and 8-15 and 24-31 in hi, so the
    // lanes are exchanged to store the 64 bytes in order.
    Store(d + 2 * i, Lows(lo, hi));
    Store(d + 2 * i + 32, Highs(lo, hi));
  }
  if (i < w)
    (Bpp == 4 ? Plain().rgb32ToPacked : Plain().rgb24ToPacked)[Yuy2 ? 0 : 1](s + Bpp * i, d + 2 * i,
                                                                             w - i);
}

// Luma of 32 pixels in order.
CORVA_AVX2 inline __m256i Luma32(const __m256i v[4]) {
  const __m256i coef = Quad(yuv::kYb, yuv::kYg, yuv::kYr, 0);
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(128 * 220 + 128 + 16 * 256));
  const __m256i m0 = _mm256_maddubs_epi16(coef, _mm256_xor_si256(v[0], flip));
  const __m256i m1 = _mm256_maddubs_epi16(coef, _mm256_xor_si256(v[1], flip));
  const __m256i m2 = _mm256_maddubs_epi16(coef, _mm256_xor_si256(v[2], flip));
  const __m256i m3 = _mm256_maddubs_epi16(coef, _mm256_xor_si256(v[3], flip));
  const __m256i l0 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m0, m1), bias), 8);
  const __m256i l1 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m2, m3), bias), 8);
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(l0, l1),
                                     _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Loads each block of the two rows once and uses it for both luma rows and the shared chroma row,
// where separate calls of RgbToY and RgbToUv would load and expand the pixels twice.
template <int Bpp, bool Semi>
CORVA_AVX2 void RgbTo420(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1,
                         uint8_t* o0, uint8_t* o1, int w) {
  const __m256i coefU = Quad(yuv::kUb, yuv::kUg, yuv::kUr, 0);
  const __m256i coefV = Quad(yuv::kVb, yuv::kVg, yuv::kVr, 0);
  const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1,
                                         8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  int i = 0;
  for (; i + 32 <= w; i += 32) {
    __m256i a[4], b[4];
    LoadBgrx32<Bpp>(r0 + Bpp * i, a);
    LoadBgrx32<Bpp>(r1 + Bpp * i, b);
    // Both luma rows must be computed before the averages below, which overwrite a with the mean
    // of the two rows.
    Store(y0 + i, Luma32(a));
    Store(y1 + i, Luma32(b));
    a[0] = _mm256_avg_epu8(a[0], b[0]);
    a[1] = _mm256_avg_epu8(a[1], b[1]);
    a[2] = _mm256_avg_epu8(a[2], b[2]);
    a[3] = _mm256_avg_epu8(a[3], b[3]);
    const __m256i c0 = PairAverage(a[0], a[1]);
    const __m256i c1 = PairAverage(a[2], a[3]);
    const __m256i uv = _mm256_packus_epi16(Chroma(c0, c1, coefU), Chroma(c0, c1, coefV));
    const __m256i sorted = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(uv, kCross), order);
    const __m128i u = _mm256_castsi256_si128(sorted);
    const __m128i v = _mm256_extracti128_si256(sorted, 1);
    if (Semi) {
      Store16(o0 + i, _mm_unpacklo_epi8(u, v));
      Store16(o0 + i + 16, _mm_unpackhi_epi8(u, v));
    } else {
      Store16(o0 + i / 2, u);
      Store16(o1 + i / 2, v);
    }
  }
  // The tail is done in three plain calls, one per luma row and one for the chroma of both rows,
  // over the same pixel range.
  if (i < w) {
    const ConvertKernels& p = Plain();
    (Bpp == 4 ? p.rgb32ToY : p.rgb24ToY)(r0 + Bpp * i, y0 + i, w - i);
    (Bpp == 4 ? p.rgb32ToY : p.rgb24ToY)(r1 + Bpp * i, y1 + i, w - i);
    const RgbToUvFn uv = (Bpp == 4 ? p.rgb32ToUv : p.rgb24ToUv)[Semi ? 1 : 0];
    if (Semi)
      uv(r0 + Bpp * i, r1 + Bpp * i, o0 + i, nullptr, w - i);
    else
      uv(r0 + Bpp * i, r1 + Bpp * i, o0 + i / 2, o1 + i / 2, w - i);
  }
}

// ---- Between YUV layouts ----

// Stores the two interleaved halves of 32 packed pixels: lo holds pixels 0-7 and 16-23, hi
// holds 8-15 and 24-31.
CORVA_AVX2 inline void StoreLanes(uint8_t* d, __m256i lo, __m256i hi) {
  Store(d, Lows(lo, hi));
  Store(d + 32, Highs(lo, hi));
}

template <bool Yuy2>
CORVA_AVX2 inline void StoreInterleaved(uint8_t* d, __m256i y, __m256i uv) {
  // The byte order is decided by which operand comes first: luma first gives Y U Y V, chroma first
  // gives U Y V Y.
  const __m256i lo = Yuy2 ? _mm256_unpacklo_epi8(y, uv) : _mm256_unpacklo_epi8(uv, y);
  const __m256i hi = Yuy2 ? _mm256_unpackhi_epi8(y, uv) : _mm256_unpackhi_epi8(uv, y);
  StoreLanes(d, lo, hi);
}

// Packs the luma of nRows rows (1 or 2) with one chroma row. Planar chroma is paired in
// 16-byte halves, which needs no shuffle across lanes.
template <bool Yuy2, bool Semi, int Rows>
CORVA_AVX2 inline void PackRows(const uint8_t* const y[2], const uint8_t* c1, const uint8_t* c2,
                                uint8_t* const d[2], int w) {
  int i = 0;
  if (Semi) {
    for (; i + 32 <= w; i += 32) {
      // One chroma load serves all rows of the block. i bytes of an interleaved row cover i
      // pixels, so luma and chroma share the same offset.
      const __m256i uv = Load(c1 + i);
      __m256i yy[2];
      for (int r = 0; r < Rows; ++r) yy[r] = Load(y[r] + i);
      for (int r = 0; r < Rows; ++r) StoreInterleaved<Yuy2>(d[r] + 2 * i, yy[r], uv);
    }
  } else {
    for (; i + 32 <= w; i += 32) {
      // Every load of a block comes before its stores: a byte store may alias any source row,
      // so the compiler keeps a load written after a store behind it.
      const __m128i u = Load16(c1 + i / 2), v = Load16(c2 + i / 2);
      __m128i yy[2][2];
      for (int r = 0; r < Rows; ++r) yy[r][0] = Load16(y[r] + i), yy[r][1] = Load16(y[r] + i + 16);
      const __m128i uv[2] = {_mm_unpacklo_epi8(u, v), _mm_unpackhi_epi8(u, v)};
      for (int r = 0; r < Rows; ++r) {
        for (int h = 0; h < 2; ++h) {
          // h selects a half of 16 pixels, which is 32 bytes of packed output. uv[h] holds the 8
          // chroma pairs of just these pixels.
          uint8_t* o = d[r] + 2 * i + 32 * h;
          const __m128i a = yy[r][h];
          Store16(o, Yuy2 ? _mm_unpacklo_epi8(a, uv[h]) : _mm_unpacklo_epi8(uv[h], a));
          Store16(o + 16, Yuy2 ? _mm_unpackhi_epi8(a, uv[h]) : _mm_unpackhi_epi8(uv[h], a));
        }
      }
    }
  }
  if (i < w) {
    const PackFn tail = (Yuy2 ? Plain().packYuy2 : Plain().packUyvy)[Semi ? 1 : 0];
    // With two rows the tail passes the same chroma pointers twice, so both packed rows get equal
    // chroma, as in the vector loop.
    for (int r = 0; r < Rows; ++r)
      tail(y[r] + i, Semi ? c1 + i : c1 + i / 2, Semi ? nullptr : c2 + i / 2, d[r] + 2 * i, w - i);
  }
}

template <bool Yuy2, bool Semi>
CORVA_AVX2 void Pack(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, uint8_t* d, int w) {
  // PackRows takes arrays of two pointers; with Rows = 1 only the first entry is read, and the
  // second merely fills the array.
  const uint8_t* const ys[2] = {y, y};
  uint8_t* const ds[2] = {d, d};
  PackRows<Yuy2, Semi, 1>(ys, c1, c2, ds, w);
}

template <bool Yuy2, bool Semi>
CORVA_AVX2 void PackPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* c1, const uint8_t* c2,
                         uint8_t* d0, uint8_t* d1, int w) {
  const uint8_t* const ys[2] = {y0, y1};
  uint8_t* const ds[2] = {d0, d1};
  PackRows<Yuy2, Semi, 2>(ys, c1, c2, ds, w);
}

// Separates a packed row into luma and chroma. Passing null for c1 asks for luma only, which suits
// the second row of a 4:2:0 pair; c2 is used only with planar chroma.
template <bool Yuy2, bool Semi>
CORVA_AVX2 void Unpack(const uint8_t* s, uint8_t* y, uint8_t* c1, uint8_t* c2, int w) {
  const __m256i lo = _mm256_set1_epi16(0xFF);
  int i = 0;
  for (; i + 32 <= w; i += 32) {
    __m256i yy, uv;
    LoadPacked<Yuy2>(s + 2 * i, &yy, &uv);
    Store(y + i, yy);
    // Only c1 is tested, so for planar output a non-null c1 requires a valid c2 as well.
    if (!c1) continue;
    if (Semi) {
      Store(c1 + i, uv);
    } else {
      // uv has U in the low and V in the high byte of each word. The pack leaves 8 U and 8 V bytes
      // in each lane, and the cross permute gathers the 16 U bytes in the low half and the 16 V
      // bytes in the high half.
      const __m256i both = _mm256_permute4x64_epi64(
          _mm256_packus_epi16(_mm256_and_si256(uv, lo), _mm256_srli_epi16(uv, 8)), kCross);
      Store16(c1 + i / 2, _mm256_castsi256_si128(both));
      Store16(c2 + i / 2, _mm256_extracti128_si256(both, 1));
    }
  }
  if (i < w) {
    const UnpackFn tail = (Yuy2 ? Plain().unpackYuy2 : Plain().unpackUyvy)[Semi ? 1 : 0];
    // Null chroma stays null here; adding an offset to it would give the plain routine a pointer
    // that looks valid and make it write chroma.
    tail(s + 2 * i, y + i, c1 ? (Semi ? c1 + i : c1 + i / 2) : nullptr,
         c1 && !Semi ? c2 + i / 2 : nullptr, w - i);
  }
}

CORVA_AVX2 void Swap422(const uint8_t* s, uint8_t* d, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = Load(s + 2 * i);
    // Exchanges the two bytes of each 16-bit word, turning Y U Y V into U Y V Y. The same step
    // undoes itself, so one routine serves both directions.
    Store(d + 2 * i, _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8)));
  }
  if (i < n) Plain().swap422(s + 2 * i, d + 2 * i, n - i);
}

CORVA_AVX2 void Rgb24ToRgb32(const uint8_t* s, uint8_t* d, int n) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v[4];
    // The expansion leaves X at zero, so the OR sets it to 0xFF without touching the colour bytes.
    LoadBgrx32<3>(s + 3 * i, v);
    Store(d + 4 * i + 0, _mm256_or_si256(v[0], alpha));
    Store(d + 4 * i + 32, _mm256_or_si256(v[1], alpha));
    Store(d + 4 * i + 64, _mm256_or_si256(v[2], alpha));
    Store(d + 4 * i + 96, _mm256_or_si256(v[3], alpha));
  }
  if (i < n) Plain().rgb24ToRgb32(s + 3 * i, d + 4 * i, n - i);
}

CORVA_AVX2 void Rgb32ToRgb24(const uint8_t* s, uint8_t* d, int n) {
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                        1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  // After the shuffle, each lane has 12 colour bytes and a zeroed dword. Taking dwords 0, 1, 2, 4,
  // 5, 6 closes the gap to 24 bytes, and dword 7, which is zero, fills the rest.
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  // Each store carries 24 bytes and 8 that the next store overwrites; the last one must end
  // inside the row.
  auto eight = [&](int at) CORVA_AVX2 {
    // The lambda is a function of its own and so carries the target attribute itself. It reads
    // exactly 8 pixels, so only the store needs room beyond its own data.
    Store(d + 3 * at,
          _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load(s + 4 * at), pack), join));
  };
  int i = 0;
  // The fourth store begins at byte 3i + 72 and ends at 3i + 104, which needs 35 pixels (105
  // bytes); 34 would give only 102. At least 3 pixels then remain, and writing their 9 bytes
  // covers the 8 filler bytes.
  for (; i + 35 <= n; i += 32) {
    eight(i);
    eight(i + 8);
    eight(i + 16);
    eight(i + 24);
  }
  // A single store ends at 3i + 32, which 11 pixels (33 bytes) can hold and 10 cannot. For n = 34
  // this loop runs at 0, 8 and 16, and the plain routine takes the last 10 pixels.
  for (; i + 11 <= n; i += 8) eight(i);
  if (i < n) Plain().rgb32ToRgb24(s + 4 * i, d + 3 * i, n - i);
}

CORVA_AVX2 void Rgb32ToRgb32(const uint8_t* s, uint8_t* d, int n) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    // The four loads come before the stores, as the compiler may not move a load ahead of a byte
    // store that could alias it.
    const __m256i a = Load(s + 4 * i), b = Load(s + 4 * i + 32);
    const __m256i c = Load(s + 4 * i + 64), e = Load(s + 4 * i + 96);
    Store(d + 4 * i, _mm256_or_si256(a, alpha));
    Store(d + 4 * i + 32, _mm256_or_si256(b, alpha));
    Store(d + 4 * i + 64, _mm256_or_si256(c, alpha));
    Store(d + 4 * i + 96, _mm256_or_si256(e, alpha));
  }
  // The output is as wide as the input, so a full vector store fits exactly and no margin is
  // needed, unlike in Rgb32ToRgb24. At most 7 pixels are left for the plain routine.
  for (; i + 8 <= n; i += 8) Store(d + 4 * i, _mm256_or_si256(Load(s + 4 * i), alpha));
  if (i < n) Plain().rgb32ToRgb32(s + 4 * i, d + 4 * i, n - i);
}

CORVA_AVX2 void MergeUv(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n) {
  int i = 0;
  // n counts samples per plane, so 2n bytes are written. The loops go from 64 to 32 samples and
  // then to the plain routine: n = 100 is done as 64, 32 and 4.
  for (; i + 64 <= n; i += 64) {
    const __m256i a0 = Load(u + i), b0 = Load(v + i), a1 = Load(u + i + 32), b1 = Load(v + i + 32);
    const __m256i lo0 = _mm256_unpacklo_epi8(a0, b0), hi0 = _mm256_unpackhi_epi8(a0, b0);
    const __m256i lo1 = _mm256_unpacklo_epi8(a1, b1), hi1 = _mm256_unpackhi_epi8(a1, b1);
    Store(uv + 2 * i, Lows(lo0, hi0));
    Store(uv + 2 * i + 32, Highs(lo0, hi0));
    Store(uv + 2 * i + 64, Lows(lo1, hi1));
    Store(uv + 2 * i + 96, Highs(lo1, hi1));
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i a = Load(u + i), b = Load(v + i);
    const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
    Store(uv + 2 * i, Lows(lo, hi));
    Store(uv + 2 * i + 32, Highs(lo, hi));
  }
  if (i < n) Plain().mergeUv(u + i, v + i, uv + 2 * i, n - i);
}

CORVA_AVX2 void SplitUv(const uint8_t* uv, uint8_t* u, uint8_t* v, int n) {
  const __m256i lo = _mm256_set1_epi16(0xFF);
  int i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a0 = Load(uv + 2 * i), b0 = Load(uv + 2 * i + 32);
    const __m256i a1 = Load(uv + 2 * i + 64), b1 = Load(uv + 2 * i + 96);
    // Lanes are regrouped before packing, as in LoadPacked: x0 holds pairs 0-7 and 16-23, y0 holds
    // 8-15 and 24-31, so the packed bytes come out in order with no permute afterwards.
    const __m256i x0 = Lows(a0, b0), y0 = Highs(a0, b0), x1 = Lows(a1, b1), y1 = Highs(a1, b1);
    Store(u + i, _mm256_packus_epi16(_mm256_and_si256(x0, lo), _mm256_and_si256(y0, lo)));
    Store(v + i, _mm256_packus_epi16(_mm256_srli_epi16(x0, 8), _mm256_srli_epi16(y0, 8)));
    Store(u + i + 32, _mm256_packus_epi16(_mm256_and_si256(x1, lo), _mm256_and_si256(y1, lo)));
    Store(v + i + 32, _mm256_packus_epi16(_mm256_srli_epi16(x1, 8), _mm256_srli_epi16(y1, 8)));
  }
  // Takes at most one block of 32 pairs left by the loop above, so the plain routine gets fewer
  // than 32.
  for (; i + 32 <= n; i += 32) {
    const __m256i a = Load(uv + 2 * i), b = Load(uv + 2 * i + 32);
    const __m256i a2 = Lows(a, b), b2 = Highs(a, b);
    Store(u + i, _mm256_packus_epi16(_mm256_and_si256(a2, lo), _mm256_and_si256(b2, lo)));
    Store(v + i, _mm256_packus_epi16(_mm256_srli_epi16(a2, 8), _mm256_srli_epi16(b2, 8)));
  }
  if (i < n) Plain().splitUv(uv + 2 * i, u + i, v + i, n - i);
}

}  // namespace

// Replaces all entries of the table, whatever was there before. It has no AVX2 target itself and
// does not test the processor, so the caller decides whether these routines may run.
void SetAvx2ConvertKernels(ConvertKernels& k) {
  // The index must agree with the template argument, because the tail of YuvToRgb uses that same
  // Layout to pick its plain routine.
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
  k.rgb24To420[0] = RgbTo420<3, false>;
  k.rgb24To420[1] = RgbTo420<3, true>;
  k.rgb32To420[0] = RgbTo420<4, false>;
  k.rgb32To420[1] = RgbTo420<4, true>;
  // Index 0 is YUY2 and index 1 is UYVY, while the template flag is true for YUY2, so the flags
  // run opposite to the indices. The tail of RgbToPacked relies on the same mapping.
  k.rgb24ToPacked[0] = RgbToPacked<3, true>;
  k.rgb24ToPacked[1] = RgbToPacked<3, false>;
  k.rgb32ToPacked[0] = RgbToPacked<4, true>;
  k.rgb32ToPacked[1] = RgbToPacked<4, false>;
  k.packYuy2[0] = Pack<true, false>;
  k.packYuy2[1] = Pack<true, true>;
  k.packUyvy[0] = Pack<false, false>;
  k.packUyvy[1] = Pack<false, true>;
  k.packPairYuy2[0] = PackPair<true, false>;
  k.packPairYuy2[1] = PackPair<true, true>;
  k.packPairUyvy[0] = PackPair<false, false>;
  k.packPairUyvy[1] = PackPair<false, true>;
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
  k.copy = CopyBytesAvx2;
}

}  // namespace corva::imaging

#else

namespace corva::imaging {
// On other processors the table is left as it was, so the entries set earlier stay in use and
// callers need no platform test of their own.
void SetAvx2ConvertKernels(ConvertKernels&) {}
}  // namespace corva::imaging

#endif
