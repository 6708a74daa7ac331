// Row routines with SSSE3 byte shuffles: the shuffle blocks for any ratio and depth, and the
// exact ratios of 24-bit rows.
#include "imaging/row_tails.h"
#include "imaging/stretch_rows.h"

#if defined(__i386__) || defined(__x86_64__)

#include <tmmintrin.h>

// Allows SSSE3 in the marked functions only; they must not be called on a processor without it.
#define CORVA_SSSE3 __attribute__((target("ssse3")))

namespace corva::imaging {
namespace {

// The alignment is required: the Load overload for this type uses _mm_load_si128, which faults on
// an address that is not a multiple of 16.
struct alignas(16) Control {
  uint8_t b[16];
};

// Control bytes for part `part` (16 output bytes each) of a 24-bit row in which output pixel p
// comes from source pixel p * kMul / kDiv, taken from a window starting at source byte nWindow.
constexpr Control Control24(int nMul, int nDiv, int nPart, int nWindow) {
  Control c{};
  for (int t = 0; t < 16; ++t) {
    const int out = nPart * 16 + t;
    // Multiplies before dividing, so the source pixel is rounded down. For Control24(1, 2, 1, 0)
    // and t = 0, out is 16: byte 1 of output pixel 5, which comes from source pixel 2, so the
    // control byte is 7.
    const int byte = 3 * (out / 3 * nMul / nDiv) + out % 3 - nWindow;
    // A control byte with its top bit set makes the shuffle write zero. Bytes outside the window
    // thus stay zero, and results from two windows can be joined with OR.
    c.b[t] = static_cast<uint8_t>(byte >= 0 && byte < 16 ? byte : 0x80);
  }
  return c;
}

CORVA_SSSE3 inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

CORVA_SSSE3 inline __m128i Load(const Control& c) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(c.b));
}

CORVA_SSSE3 inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Replays the tables built for the blit. The control bytes must be 16-byte aligned, which the
// alignment of RowTables::controls provides.
CORVA_SSSE3 void Blocks(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const int32_t* windows = job.pWindows;
  const __m128i* controls = reinterpret_cast<const __m128i*>(job.pControls);
  const int step = job.nBlockBytes;
  const int n = job.nBlocks;
  uint8_t* out = d;
  int b = 0;
  for (; b + 2 <= n; b += 2, out += 2 * step) {
    const __m128i v0 = _mm_shuffle_epi8(Load(s + windows[b]), _mm_load_si128(controls + b));
    const __m128i v1 = _mm_shuffle_epi8(Load(s + windows[b + 1]), _mm_load_si128(controls + b + 1));
    // The first block must be stored before the second: when a block carries fewer than 16 bytes,
    // its spill covers the start of the next one.
    Store(out, v0);
    Store(out + step, v1);
  }
  if (b < n) Store(out, _mm_shuffle_epi8(Load(s + windows[b]), _mm_load_si128(controls + b)));
  // Either ending must follow the loop, as it replaces the last block's spill. The final block may
  // overlap bytes already written; the gather instead starts at the first pixel after the blocks,
  // for instance pixel 20 after 5 blocks of 12 bytes at 24 bits.
  if (job.bFinalBlock)
    Store(d + job.nDstBytes - 16,
          _mm_shuffle_epi8(Load(s + windows[n]), _mm_load_si128(controls + n)));
  else
    GatherCols(job, s, d, n * step / job.nBpp);
}

// Both parts use the same window, since the five pixels needed fit into 16 bytes.
constexpr Control kDouble24[2] = {Control24(1, 2, 0, 0), Control24(1, 2, 1, 0)};

CORVA_SSSE3 void Double24(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m128i c0 = Load(kDouble24[0]);
  const __m128i c1 = Load(kDouble24[1]);
  int i = 0;
  // Five source pixels make ten destination pixels; two bytes beyond them are overwritten
  // by the next round.
  for (; 3 * i + 16 <= job.nSrcBytes && 6 * i + 32 <= job.nDstBytes; i += 5) {
    const __m128i v = Load(s + 3 * i);
    Store(d + 6 * i, _mm_shuffle_epi8(v, c0));
    Store(d + 6 * i + 16, _mm_shuffle_epi8(v, c1));
  }
  // Also rewrites the two stray bytes of the last round, which the loop test keeps inside the row.
  ReplicateTail<3, 2>(s, d, 2 * i, job.nDstWidth);
}

// Four source pixels make exactly 48 output bytes, so three stores fill up with no spill.
constexpr Control kQuadruple24[3] = {Control24(1, 4, 0, 0), Control24(1, 4, 1, 0),
                                     Control24(1, 4, 2, 0)};

CORVA_SSSE3 void Quadruple24(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m128i c0 = Load(kQuadruple24[0]);
  const __m128i c1 = Load(kQuadruple24[1]);
  const __m128i c2 = Load(kQuadruple24[2]);
  int i = 0;
  // Only 12 of the 16 bytes loaded are used, but the test counts all 16 so that the load stays
  // inside the source row.
  for (; 3 * i + 16 <= job.nSrcBytes && 12 * i + 48 <= job.nDstBytes; i += 4) {
    const __m128i v = Load(s + 3 * i);
    Store(d + 12 * i, _mm_shuffle_epi8(v, c0));
    Store(d + 12 * i + 16, _mm_shuffle_epi8(v, c1));
    Store(d + 12 * i + 32, _mm_shuffle_epi8(v, c2));
  }
  ReplicateTail<3, 4>(s, d, 4 * i, job.nDstWidth);
}

// The second window starts at source byte 16. Output byte 9 comes from source byte 18: zero in the
// first shuffle, byte 2 of the window in the second.
constexpr Control kHalf24[2] = {Control24(2, 1, 0, 0), Control24(2, 1, 0, 16)};

CORVA_SSSE3 void Half24(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m128i c0 = Load(kHalf24[0]);
  const __m128i c1 = Load(kHalf24[1]);
  int j = 0;
  // Ten source pixels make five destination pixels and the first byte of a sixth.
  for (; 6 * j + 32 <= job.nSrcBytes && 3 * j + 16 <= job.nDstBytes; j += 5) {
    const uint8_t* p = s + 6 * j;
    Store(d + 3 * j,
          _mm_or_si128(_mm_shuffle_epi8(Load(p), c0), _mm_shuffle_epi8(Load(p + 16), c1)));
  }
  SkipTail<3, 2>(s, d, j, job.nDstWidth);
}

// The wanted pixels start at source bytes 0, 12, 24 and 36. A second window at 24 reaches byte 39
// and so holds the last two; one at 16 would end at 31.
constexpr Control kQuarter24[2] = {Control24(4, 1, 0, 0), Control24(4, 1, 0, 24)};

CORVA_SSSE3 void Quarter24(const RowJob& job, const uint8_t* s, uint8_t* d) {
  const __m128i c0 = Load(kQuarter24[0]);
  const __m128i c1 = Load(kQuarter24[1]);
  int j = 0;
  // A round reads up to source byte 39 and yields 12 useful bytes. The other 4 stored are zeros,
  // which the next round or the tail overwrites.
  for (; 12 * j + 40 <= job.nSrcBytes && 3 * j + 16 <= job.nDstBytes; j += 4) {
    const uint8_t* p = s + 12 * j;
    Store(d + 3 * j,
          _mm_or_si128(_mm_shuffle_epi8(Load(p), c0), _mm_shuffle_epi8(Load(p + 24), c1)));
  }
  SkipTail<3, 4>(s, d, j, job.nDstWidth);
}

}  // namespace

// Blocks serves all four depths because its tables work on bytes: a 16-byte window, moved in units
// of 1.
const RowRoutine g_Ssse3Rows[] = {
    {RowKind::Double, 4, Double24, "Ssse3.Double24", 0, 0},
    {RowKind::Quadruple, 4, Quadruple24, "Ssse3.Quadruple24", 0, 0},
    {RowKind::Half, 4, Half24, "Ssse3.Half24", 0, 0},
    {RowKind::Quarter, 4, Quarter24, "Ssse3.Quarter24", 0, 0},
    {RowKind::Blocks, 0xF, Blocks, "Ssse3.Blocks", 16, 1},
    {RowKind::Copy, 0, nullptr, nullptr, 0, 0},
};

}  // namespace corva::imaging

#else

namespace corva::imaging {
const RowRoutine g_Ssse3Rows[] = {{RowKind::Copy, 0, nullptr, nullptr, 0, 0}};
}

#endif
