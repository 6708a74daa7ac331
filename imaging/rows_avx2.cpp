// Row routines with AVX2: exact ratios of 8, 16 and 32 bits, and dword-permute blocks for
// other ratios of 32 bits.
#include "imaging/row_tails.h"
#include "imaging/stretch_rows.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

// Copies, enlarges or reduces one pixel row per call with 256-bit operations. The fixed-ratio
// routines run a vector loop while a whole step fits in the row, then pass the pixel they reached
// to ReplicateTail or SkipTail. Other ratios bring their source offsets and permutation indices in
// the RowJob, and g_Avx2Rows lists the routines by ratio and depth. The target attribute enables
// AVX2 function by function, so these may run only on a processor that has it.
#define CORVA_AVX2 __attribute__((target("avx2")))

namespace corva::imaging {
namespace {

CORVA_AVX2 inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

CORVA_AVX2 inline void Store(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Sign-extends the low word of each dword so that the signed saturation of _mm256_packs_epi32
// returns it unchanged: 0xFFFF becomes -1 and packs back to 0xFFFF, whereas a zero-extended 65535
// would be clamped to 0x7FFF.
CORVA_AVX2 inline __m256i LowWords(__m256i v) {
  return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
}

CORVA_AVX2 void RowCopy(const RowJob& job, const uint8_t* s, uint8_t* d) {
  CopyBytesAvx2(s, d, static_cast<size_t>(job.nDstBytes));
}

// Lane-wise packs and unpacks see 64-bit quarters in the order 0, 2, 1, 3.
constexpr int kCross = 0xD8;

CORVA_AVX2 void Double8(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int i = 0;
  for (; i + 32 <= job.nSrcWidth; i += 32) {
    // Quarters q0 q1 q2 q3 become q0 q2 q1 q3. The low unpack reads the low half of each lane, now
    // q0 and q1, and gives output bytes 0 to 31 in order; the high unpack gives 32 to 63.
    const __m256i v = _mm256_permute4x64_epi64(Load(s + i), kCross);
    Store(d + 2 * i, _mm256_unpacklo_epi8(v, v));
    Store(d + 2 * i + 32, _mm256_unpackhi_epi8(v, v));
  }
  ReplicateTail<1, 2>(s, d, 2 * i, job.nDstWidth);
}

CORVA_AVX2 void Double16(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int i = 0;
  for (; i + 16 <= job.nSrcWidth; i += 16) {
    const __m256i v = _mm256_permute4x64_epi64(Load(s + 2 * i), kCross);
    Store(d + 4 * i, _mm256_unpacklo_epi16(v, v));
    Store(d + 4 * i + 32, _mm256_unpackhi_epi16(v, v));
  }
  ReplicateTail<2, 2>(s, d, 2 * i, job.nDstWidth);
}

CORVA_AVX2 void Double32(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int i = 0;
  for (; i + 8 <= job.nSrcWidth; i += 8) {
    const __m256i v = _mm256_permute4x64_epi64(Load(s + 4 * i), kCross);
    Store(d + 8 * i, _mm256_unpacklo_epi32(v, v));
    Store(d + 8 * i + 32, _mm256_unpackhi_epi32(v, v));
  }
  ReplicateTail<4, 2>(s, d, 2 * i, job.nDstWidth);
}

// Reads exactly 8 bytes, so callers can run up to the last whole group of source pixels. Both
// lanes get the same bytes because _mm256_shuffle_epi8 cannot fetch across lanes.
CORVA_AVX2 inline __m256i Broadcast8Bytes(const uint8_t* p) {
  long long q;
  __builtin_memcpy(&q, p, 8);
  return _mm256_set1_epi64x(q);
}

CORVA_AVX2 void Quadruple8(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,  //
                                          4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
  int i = 0;
  for (; i + 8 <= job.nSrcWidth; i += 8)
    Store(d + 4 * i, _mm256_shuffle_epi8(Broadcast8Bytes(s + i), spread));
  ReplicateTail<1, 4>(s, d, 4 * i, job.nDstWidth);
}

CORVA_AVX2 void Quadruple16(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3,  //
                                          4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7);
  int i = 0;
  for (; i + 4 <= job.nSrcWidth; i += 4)
    Store(d + 8 * i, _mm256_shuffle_epi8(Broadcast8Bytes(s + 2 * i), spread));
  ReplicateTail<2, 4>(s, d, 4 * i, job.nDstWidth);
}

CORVA_AVX2 void Quadruple32(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m256i lo = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i hi = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  int i = 0;
  for (; i + 4 <= job.nSrcWidth; i += 4) {
    // The cast leaves the upper 128 bits undefined; lo and hi index dwords 0 to 3, so those bits
    // don't reach the result.
    const __m256i v =
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i)));
    Store(d + 16 * i, _mm256_permutevar8x32_epi32(v, lo));
    Store(d + 16 * i + 32, _mm256_permutevar8x32_epi32(v, hi));
  }
  ReplicateTail<4, 4>(s, d, 4 * i, job.nDstWidth);
}

struct alignas(32) Control {
  uint8_t b[32];
};

// Control bytes for output bytes nFirst to nFirst + 31 of a 24-bit row in which output pixel
// p comes from source pixel p / nFactor, with the same 16 source bytes in both lanes.
constexpr Control Replicate24(int nFactor, int nFirst) {
  Control c{};
  for (int t = 0; t < 32; ++t) {
    const int out = nFirst + t;
    // Output byte 16 at factor 2 is the second byte of pixel 5, which copies source pixel 2, hence
    // source byte 7. A source byte beyond the 16 loaded gets 0x80, which makes the shuffle write
    // zero.
    const int byte = 3 * (out / 3 / nFactor) + out % 3;
    c.b[t] = static_cast<uint8_t>(byte < 16 ? byte : 0x80);
  }
  return c;
}

CORVA_AVX2 inline __m256i Load(const Control& c) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(c.b));
}

CORVA_AVX2 inline __m256i Broadcast16Bytes(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

constexpr Control kDouble24 = Replicate24(2, 0);

CORVA_AVX2 void Double24(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m256i c = Load(kDouble24);
  int i = 0;
  // Five source pixels make ten destination pixels; two bytes beyond them are overwritten
  // by the next round.
  for (; 3 * i + 31 <= job.nSrcBytes && 6 * i + 62 <= job.nDstBytes; i += 10) {
    // The bounds count bytes because a load takes 16 to use 15 and a store writes 32 to keep 30.
    // The second pair reads up to source offset 30 and writes up to 61, hence 31 and 62.
    Store(d + 6 * i, _mm256_shuffle_epi8(Broadcast16Bytes(s + 3 * i), c));
    Store(d + 6 * i + 30, _mm256_shuffle_epi8(Broadcast16Bytes(s + 3 * i + 15), c));
  }
  // Takes a last group of five where a pair no longer fits. At least two bytes of the row follow
  // its 30, so the tail rewrites the surplus.
  for (; 3 * i + 16 <= job.nSrcBytes && 6 * i + 32 <= job.nDstBytes; i += 5)
    Store(d + 6 * i, _mm256_shuffle_epi8(Broadcast16Bytes(s + 3 * i), c));
  ReplicateTail<3, 2>(s, d, 2 * i, job.nDstWidth);
}

constexpr Control kQuadruple24[2] = {Replicate24(4, 0), Replicate24(4, 32)};

CORVA_AVX2 void Quadruple24(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m256i c0 = Load(kQuadruple24[0]);
  const __m256i c1 = Load(kQuadruple24[1]);
  int i = 0;
  // Four source pixels make sixteen destination pixels, 48 of the 64 bytes stored.
  for (; 3 * i + 16 <= job.nSrcBytes && 12 * i + 64 <= job.nDstBytes; i += 4) {
    const __m256i v = Broadcast16Bytes(s + 3 * i);
    Store(d + 12 * i, _mm256_shuffle_epi8(v, c0));
    // The last 16 bytes stored include zeros, as source pixel 5 is only partly loaded, so the next
    // round or the tail must rewrite them.
    Store(d + 12 * i + 32, _mm256_shuffle_epi8(v, c1));
  }
  ReplicateTail<3, 4>(s, d, 4 * i, job.nDstWidth);
}

CORVA_AVX2 void Half8(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m256i even = _mm256_set1_epi16(0x00FF);
  int j = 0;
  for (; j + 32 <= job.nDstWidth; j += 32) {
    FetchNextRow(job, s, 2 * j);
    // Masking drops the odd pixels and leaves words of 0 to 255, which the unsigned pack cannot
    // clamp.
    const __m256i a = _mm256_and_si256(Load(s + 2 * j), even);
    const __m256i b = _mm256_and_si256(Load(s + 2 * j + 32), even);
    // The pack works by lane and yields a-low, b-low, a-high, b-high; swapping the middle quarters
    // restores pixel order.
    Store(d + j, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), kCross));
  }
  SkipTail<1, 2>(s, d, j, job.nDstWidth);
}

CORVA_AVX2 void Half16(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int j = 0;
  for (; j + 16 <= job.nDstWidth; j += 16) {
    FetchNextRow(job, s, 4 * j);
    const __m256i a = LowWords(Load(s + 4 * j));
    const __m256i b = LowWords(Load(s + 4 * j + 32));
    Store(d + 2 * j, _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), kCross));
  }
  SkipTail<2, 2>(s, d, j, job.nDstWidth);
}

CORVA_AVX2 void Half32(const RowJob& job, const uint8_t* s, uint8_t* d) {
  int j = 0;
  for (; j + 8 <= job.nDstWidth; j += 8) {
    FetchNextRow(job, s, 8 * j);
    const __m256 a = _mm256_castsi256_ps(Load(s + 8 * j));
    const __m256 b = _mm256_castsi256_ps(Load(s + 8 * j + 32));
    // 0x88 takes dwords 0 and 2 of each lane, first from a, then from b, which are the even
    // pixels. The casts change the type and not the bits.
    const __m256i v = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
    Store(d + 4 * j, _mm256_permute4x64_epi64(v, kCross));
  }
  SkipTail<4, 2>(s, d, j, job.nDstWidth);
}

CORVA_AVX2 void Quarter8(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m256i first = _mm256_set1_epi32(0xFF);
  // Two packing levels leave the low halves of a, b, c and e in dwords 0 to 3 and the high halves
  // in 4 to 7. This order pairs them again as a-low, a-high, b-low and so on.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int j = 0;
  for (; j + 32 <= job.nDstWidth; j += 32) {
    const uint8_t* p = s + 4 * j;
    FetchNextRow(job, p, 0);
    FetchNextRow(job, p, 64);
    const __m256i a = _mm256_and_si256(Load(p), first);
    const __m256i b = _mm256_and_si256(Load(p + 32), first);
    const __m256i c = _mm256_and_si256(Load(p + 64), first);
    const __m256i e = _mm256_and_si256(Load(p + 96), first);
    const __m256i v = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, e));
    Store(d + j, _mm256_permutevar8x32_epi32(v, order));
  }
  SkipTail<1, 4>(s, d, j, job.nDstWidth);
}

CORVA_AVX2 void Quarter16(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int j = 0;
  for (; j + 16 <= job.nDstWidth; j += 16) {
    const uint8_t* p = s + 8 * j;
    FetchNextRow(job, p, 0);
    FetchNextRow(job, p, 64);
    const __m256 a = _mm256_castsi256_ps(Load(p));
    const __m256 b = _mm256_castsi256_ps(Load(p + 32));
    const __m256 c = _mm256_castsi256_ps(Load(p + 64));
    const __m256 e = _mm256_castsi256_ps(Load(p + 96));
    const __m256i x = LowWords(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88)));
    const __m256i y = LowWords(_mm256_castps_si256(_mm256_shuffle_ps(c, e, 0x88)));
    Store(d + 2 * j, _mm256_permutevar8x32_epi32(_mm256_packs_epi32(x, y), order));
  }
  SkipTail<2, 4>(s, d, j, job.nDstWidth);
}

CORVA_AVX2 void Quarter32(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int j = 0;
  for (; j + 8 <= job.nDstWidth; j += 8) {
    const uint8_t* p = s + 16 * j;
    FetchNextRow(job, p, 0);
    FetchNextRow(job, p, 64);
    // Dword 0 of each lane is the pixel to keep. The two unpack steps collect a0 b0 c0 e0 in the
    // low lane and a4 b4 c4 e4 in the high one.
    const __m256i ab = _mm256_unpacklo_epi32(Load(p), Load(p + 32));
    const __m256i ce = _mm256_unpacklo_epi32(Load(p + 64), Load(p + 96));
    Store(d + 4 * j, _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(ab, ce), order));
  }
  SkipTail<4, 4>(s, d, j, job.nDstWidth);
}

// Each block permutes the eight dwords at byte offset windows[b] by its own index vector, so
// pControls must be 32-byte aligned and 32 bytes must be readable at each offset. A final block
// uses entry n of both arrays and ends exactly at the row's end, overlapping earlier output: in a
// 100-byte row it writes bytes 68 to 99. Otherwise GatherCols continues from pixel n * step / 4.
CORVA_AVX2 void Blocks32(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const int32_t* windows = job.pWindows;
  const __m256i* controls = reinterpret_cast<const __m256i*>(job.pControls);
  const int step = job.nBlockBytes;
  const int n = job.nBlocks;
  uint8_t* out = d;
  for (int b = 0; b < n; ++b, out += step)
    Store(out, _mm256_permutevar8x32_epi32(Load(s + windows[b]), _mm256_load_si256(controls + b)));
  if (job.bFinalBlock)
    Store(d + job.nDstBytes - 32,
          _mm256_permutevar8x32_epi32(Load(s + windows[n]), _mm256_load_si256(controls + n)));
  else
    GatherCols(job, s, d, n * step / 4);
}

}  // namespace

// Stores aligned to 32 bytes are what makes this faster than memcpy for rows and frames
// that stay in the caches. Asking for the destination's lines a little ahead of the stores
// hides most of the wait for their ownership, which bounds a copy between the outer caches.
CORVA_AVX2 void CopyBytesAvx2(const void* pSrc, void* pDst, size_t nBytes) {
  const uint8_t* s = static_cast<const uint8_t*>(pSrc);
  uint8_t* d = static_cast<uint8_t*>(pDst);
  if (nBytes < 64) {
    std::memcpy(d, s, nBytes);
    return;
  }
  constexpr size_t kAhead = 2048;
  Store(d, Load(s));
  // Gives 1 to 32, the distance to the next aligned address past d. With d 5 bytes past a
  // boundary, i is 27, and bytes 27 to 31 are written twice with equal values.
  size_t i = 32 - (reinterpret_cast<uintptr_t>(d) & 31);
  for (; i + 128 <= nBytes; i += 128) {
    _mm_prefetch(reinterpret_cast<const char*>(d + i + kAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(d + i + kAhead + 64), _MM_HINT_T0);
    const __m256i a = Load(s + i);
    const __m256i b = Load(s + i + 32);
    const __m256i c = Load(s + i + 64);
    const __m256i e = Load(s + i + 96);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 64), c);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 96), e);
  }
  for (; i + 32 <= nBytes; i += 32)
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), Load(s + i));
  // Covers the up to 31 bytes left by going back over copied ones: 100 bytes to an aligned d leave
  // i at 96, and this writes 68 to 99.
  Store(d + nBytes - 32, Load(s + nBytes - 32));
}

// The second field has one bit per depth: 1 for 8 bits, 2 for 16, 4 for 24 and 8 for 32, so 0xF
// covers all four. Half and Quarter have no 24-bit entry. The null routine marks the end.
const RowRoutine g_Avx2Rows[] = {
    {RowKind::Copy, 0xF, RowCopy, "Avx2.Copy", 0, 0},
    {RowKind::Double, 1, Double8, "Avx2.Double8", 0, 0},
    {RowKind::Double, 2, Double16, "Avx2.Double16", 0, 0},
    {RowKind::Double, 4, Double24, "Avx2.Double24", 0, 0},
    {RowKind::Double, 8, Double32, "Avx2.Double32", 0, 0},
    {RowKind::Quadruple, 1, Quadruple8, "Avx2.Quadruple8", 0, 0},
    {RowKind::Quadruple, 2, Quadruple16, "Avx2.Quadruple16", 0, 0},
    {RowKind::Quadruple, 4, Quadruple24, "Avx2.Quadruple24", 0, 0},
    {RowKind::Quadruple, 8, Quadruple32, "Avx2.Quadruple32", 0, 0},
    {RowKind::Half, 1, Half8, "Avx2.Half8", 0, 0},
    {RowKind::Half, 2, Half16, "Avx2.Half16", 0, 0},
    {RowKind::Half, 8, Half32, "Avx2.Half32", 0, 0},
    {RowKind::Quarter, 1, Quarter8, "Avx2.Quarter8", 0, 0},
    {RowKind::Quarter, 2, Quarter16, "Avx2.Quarter16", 0, 0},
    {RowKind::Quarter, 8, Quarter32, "Avx2.Quarter32", 0, 0},
    {RowKind::Blocks, 8, Blocks32, "Avx2.Blocks32", 32, 4},
    {RowKind::Copy, 0, nullptr, nullptr, 0, 0},
};

}  // namespace corva::imaging

#else

#include <cstring>

namespace corva::imaging {
// Keeps the name linkable on other processors, with the same result as the vector version.
void CopyBytesAvx2(const void* pSrc, void* pDst, size_t nBytes) { std::memcpy(pDst, pSrc, nBytes); }
const RowRoutine g_Avx2Rows[] = {{RowKind::Copy, 0, nullptr, nullptr, 0, 0}};
}  // namespace corva::imaging

#endif
