// Exact-ratio row routines with SSE2 for 8, 16 and 32 bits.
#include "imaging/row_tails.h"
#include "imaging/stretch_rows.h"

#if defined(__i386__) || defined(__x86_64__)

#include <emmintrin.h>

// Enables SSE2 for single functions, so the file needs no special compiler flag. The helpers carry
// it too, since the intrinsics can only be inlined into functions with that target. Nothing here
// tests the processor; the caller must do so before using the table.
#define CORVA_SSE2 __attribute__((target("sse2")))

namespace corva::imaging {
namespace {

// Unaligned, because a rectangle can begin at any pixel of a row.
CORVA_SSE2 inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

CORVA_SSE2 inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Keeps the low 16 bits of each 32-bit lane, sign-extended so that packs passes them intact.
CORVA_SSE2 inline __m128i LowWords(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// Interleaving a register with itself doubles each pixel: a b c becomes a a b b c c. The low half
// of the 16 pixels fills the first store and the high half the second.
CORVA_SSE2 void Double8(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int i = 0;
  for (; i + 16 <= job.nSrcWidth; i += 16) {
    const __m128i v = Load(s + i);
    Store(d + 2 * i, _mm_unpacklo_epi8(v, v));
    Store(d + 2 * i + 16, _mm_unpackhi_epi8(v, v));
  }
  // The tail is addressed in destination pixels: i source pixels are done, so 2 * i destination
  // pixels are. With 37 source pixels the loop stops at i = 32 and the tail starts at 64.
  ReplicateTail<1, 2>(s, d, 2 * i, job.nDstWidth);
}

// The same doubling on 16-bit lanes. Offsets are in bytes, hence 2 * i for the source and 4 * i
// for the destination.
CORVA_SSE2 void Double16(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int i = 0;
  for (; i + 8 <= job.nSrcWidth; i += 8) {
    const __m128i v = Load(s + 2 * i);
    Store(d + 4 * i, _mm_unpacklo_epi16(v, v));
    Store(d + 4 * i + 16, _mm_unpackhi_epi16(v, v));
  }
  ReplicateTail<2, 2>(s, d, 2 * i, job.nDstWidth);
}

// Four pixels fill a register, so each round turns 16 source bytes into 32.
CORVA_SSE2 void Double32(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int i = 0;
  for (; i + 4 <= job.nSrcWidth; i += 4) {
    const __m128i v = Load(s + 4 * i);
    Store(d + 8 * i, _mm_unpacklo_epi32(v, v));
    Store(d + 8 * i + 16, _mm_unpackhi_epi32(v, v));
  }
  ReplicateTail<4, 2>(s, d, 2 * i, job.nDstWidth);
}

CORVA_SSE2 void Quadruple8(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int i = 0;
  for (; i + 16 <= job.nSrcWidth; i += 16) {
    const __m128i v = Load(s + i);
    // Quadrupling is doubling twice: bytes a b become a a b b here, and interleaving those as
    // 16-bit pairs below gives a a a a b b b b.
    const __m128i lo = _mm_unpacklo_epi8(v, v);
    const __m128i hi = _mm_unpackhi_epi8(v, v);
    Store(d + 4 * i, _mm_unpacklo_epi16(lo, lo));
    Store(d + 4 * i + 16, _mm_unpackhi_epi16(lo, lo));
    Store(d + 4 * i + 32, _mm_unpacklo_epi16(hi, hi));
    Store(d + 4 * i + 48, _mm_unpackhi_epi16(hi, hi));
  }
  ReplicateTail<1, 4>(s, d, 4 * i, job.nDstWidth);
}

// Two doublings again, first of 16-bit pixels and then of the 32-bit pairs they form; 8 source
// pixels fill four stores.
CORVA_SSE2 void Quadruple16(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int i = 0;
  for (; i + 8 <= job.nSrcWidth; i += 8) {
    const __m128i v = Load(s + 2 * i);
    const __m128i lo = _mm_unpacklo_epi16(v, v);
    const __m128i hi = _mm_unpackhi_epi16(v, v);
    Store(d + 8 * i, _mm_unpacklo_epi32(lo, lo));
    Store(d + 8 * i + 16, _mm_unpackhi_epi32(lo, lo));
    Store(d + 8 * i + 32, _mm_unpacklo_epi32(hi, hi));
    Store(d + 8 * i + 48, _mm_unpackhi_epi32(hi, hi));
  }
  ReplicateTail<2, 4>(s, d, 4 * i, job.nDstWidth);
}

CORVA_SSE2 void Quadruple32(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int i = 0;
  for (; i + 4 <= job.nSrcWidth; i += 4) {
    const __m128i v = Load(s + 4 * i);
    // Each 2-bit field of the constant names a source lane, so 0x00, 0x55, 0xAA and 0xFF fill all
    // four lanes with pixel 0, 1, 2 and 3.
    Store(d + 16 * i, _mm_shuffle_epi32(v, 0x00));
    Store(d + 16 * i + 16, _mm_shuffle_epi32(v, 0x55));
    Store(d + 16 * i + 32, _mm_shuffle_epi32(v, 0xAA));
    Store(d + 16 * i + 48, _mm_shuffle_epi32(v, 0xFF));
  }
  ReplicateTail<4, 4>(s, d, 4 * i, job.nDstWidth);
}

CORVA_SSE2 void Half8(const RowJob& job, const uint8_t* s, uint8_t* d) {
  // In a little-endian 16-bit lane the low byte is the even pixel, the one to keep; the mask
  // clears its odd neighbour.
  const __m128i even = _mm_set1_epi16(0x00FF);
  int j = 0;
  for (; j + 16 <= job.nDstWidth; j += 16) {
    // One round reads 32 source bytes, so the request for the next row moves along at the same
    // pace as the reads.
    FetchNextRow(job, s, 2 * j);
    const __m128i a = _mm_and_si128(Load(s + 2 * j), even);
    const __m128i b = _mm_and_si128(Load(s + 2 * j + 16), even);
    // The pack saturates to 0 to 255, which changes nothing because the mask left no larger value.
    // Without the mask a nonzero odd pixel would spoil the result.
    Store(d + j, _mm_packus_epi16(a, b));
  }
  SkipTail<1, 2>(s, d, j, job.nDstWidth);
}

CORVA_SSE2 void Half16(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int j = 0;
  for (; j + 8 <= job.nDstWidth; j += 8) {
    FetchNextRow(job, s, 4 * j);
    // packs saturates signed values, so a plain 0xFFFF (65535) would come out as 0x7FFF.
    // Sign-extended it is -1 and packs back to 0xFFFF.
    const __m128i a = LowWords(Load(s + 4 * j));
    const __m128i b = LowWords(Load(s + 4 * j + 16));
    Store(d + 2 * j, _mm_packs_epi32(a, b));
  }
  SkipTail<2, 2>(s, d, j, job.nDstWidth);
}

CORVA_SSE2 void Half32(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int j = 0;
  for (; j + 4 <= job.nDstWidth; j += 4) {
    FetchNextRow(job, s, 8 * j);
    const __m128 a = _mm_castsi128_ps(Load(s + 8 * j));
    const __m128 b = _mm_castsi128_ps(Load(s + 8 * j + 16));
    // 0x88 picks lanes 0 and 2 of a, then lanes 0 and 2 of b: the even pixels in order. The float
    // casts and the shuffle only move bits, so any pixel value survives.
    Store(d + 4 * j, _mm_castps_si128(_mm_shuffle_ps(a, b, 0x88)));
  }
  SkipTail<4, 2>(s, d, j, job.nDstWidth);
}

CORVA_SSE2 void Quarter8(const RowJob& job, const uint8_t* s, uint8_t* d) {
  // Keeps the first of every four pixels, the low byte of each 32-bit lane.
  const __m128i first = _mm_set1_epi32(0xFF);
  int j = 0;
  for (; j + 16 <= job.nDstWidth; j += 16) {
    const uint8_t* p = s + 4 * j;
    // p already includes the position in the row, so the offset is 0. A round covers 64 source
    // bytes.
    FetchNextRow(job, p, 0);
    const __m128i a = _mm_and_si128(Load(p), first);
    const __m128i b = _mm_and_si128(Load(p + 16), first);
    const __m128i c = _mm_and_si128(Load(p + 32), first);
    const __m128i e = _mm_and_si128(Load(p + 48), first);
    // Two packs narrow 32 bits to 16 and then to 8. The masked values are at most 255, so neither
    // one saturates.
    Store(d + j, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e)));
  }
  SkipTail<1, 4>(s, d, j, job.nDstWidth);
}

CORVA_SSE2 void Quarter16(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int j = 0;
  for (; j + 8 <= job.nDstWidth; j += 8) {
    const uint8_t* p = s + 8 * j;
    FetchNextRow(job, p, 0);
    const __m128 a = _mm_castsi128_ps(Load(p));
    const __m128 b = _mm_castsi128_ps(Load(p + 16));
    const __m128 c = _mm_castsi128_ps(Load(p + 32));
    const __m128 e = _mm_castsi128_ps(Load(p + 48));
    // The wanted pixels lie 8 bytes apart, in the low half of lanes 0 and 2. The shuffle gathers
    // those lanes, and LowWords then drops the unwanted neighbour in the upper half before the
    // signed pack.
    const __m128i x = LowWords(_mm_castps_si128(_mm_shuffle_ps(a, b, 0x88)));
    const __m128i y = LowWords(_mm_castps_si128(_mm_shuffle_ps(c, e, 0x88)));
    Store(d + 2 * j, _mm_packs_epi32(x, y));
  }
  SkipTail<2, 4>(s, d, j, job.nDstWidth);
}

CORVA_SSE2 void Quarter32(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int j = 0;
  for (; j + 4 <= job.nDstWidth; j += 4) {
    const uint8_t* p = s + 16 * j;
    FetchNextRow(job, p, 0);
    // Only the first pixel of each 16-byte load is wanted. Joining the low lanes gives a0 b0 and
    // c0 e0 in the low halves, which the 64-bit unpack puts together.
    const __m128i ab = _mm_unpacklo_epi32(Load(p), Load(p + 16));
    const __m128i ce = _mm_unpacklo_epi32(Load(p + 32), Load(p + 48));
    Store(d + 4 * j, _mm_unpacklo_epi64(ab, ce));
  }
  SkipTail<4, 4>(s, d, j, job.nDstWidth);
}

// Reads exactly 4 bytes, so a pixel at the end of a row can be loaded without touching what
// follows; the upper lanes become zero.
CORVA_SSE2 inline __m128i LoadPixel32(const uint8_t* p) {
  int v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Destination pixel j is source pixel j * factor; four pixels make one store.
CORVA_SSE2 void Step32(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const size_t step = static_cast<size_t>(job.nFactor) * 4;
  size_t o = 0;
  int j = 0;
  // Loads just the chosen pixels, not the bytes between them, so any factor works. With factor 3
  // the offsets are 0, 12, 24 and 36, and the next round starts at 48.
  for (; j + 4 <= job.nDstWidth; j += 4, o += 4 * step) {
    const __m128i ab = _mm_unpacklo_epi32(LoadPixel32(s + o), LoadPixel32(s + o + step));
    const __m128i ce =
        _mm_unpacklo_epi32(LoadPixel32(s + o + 2 * step), LoadPixel32(s + o + 3 * step));
    Store(d + 4 * j, _mm_unpacklo_epi64(ab, ce));
  }
  // o carries on from the loop, so the remaining pixels, at most three, continue at the right
  // source offset.
  for (; j < job.nDstWidth; ++j, o += step) MovePixel<4>(s + o, d + 4 * j);
}

}  // namespace

// Holds no 24-bit entries (mask 4) and none for Copy, Gather, Enlarge or Reduce.
const RowRoutine g_Sse2Rows[] = {
    {RowKind::Double, 1, Double8, "Sse2.Double8", 0, 0},
    {RowKind::Double, 2, Double16, "Sse2.Double16", 0, 0},
    {RowKind::Double, 8, Double32, "Sse2.Double32", 0, 0},
    {RowKind::Quadruple, 1, Quadruple8, "Sse2.Quadruple8", 0, 0},
    {RowKind::Quadruple, 2, Quadruple16, "Sse2.Quadruple16", 0, 0},
    {RowKind::Quadruple, 8, Quadruple32, "Sse2.Quadruple32", 0, 0},
    {RowKind::Half, 1, Half8, "Sse2.Half8", 0, 0},
    {RowKind::Half, 2, Half16, "Sse2.Half16", 0, 0},
    {RowKind::Half, 8, Half32, "Sse2.Half32", 0, 0},
    {RowKind::Quarter, 1, Quarter8, "Sse2.Quarter8", 0, 0},
    {RowKind::Quarter, 2, Quarter16, "Sse2.Quarter16", 0, 0},
    {RowKind::Quarter, 8, Quarter32, "Sse2.Quarter32", 0, 0},
    {RowKind::Step, 8, Step32, "Sse2.Step32", 0, 0},
    {RowKind::Copy, 0, nullptr, nullptr, 0, 0},
};

}  // namespace corva::imaging

#else

namespace corva::imaging {
// On other processors the table holds just the end entry, so the symbol still exists and a search
// through it finds no routine.
const RowRoutine g_Sse2Rows[] = {{RowKind::Copy, 0, nullptr, nullptr, 0, 0}};
}

#endif
