// Row routines in plain C++: the fallback on every processor and the tails of the vector ones.
#include <cstring>
#include <type_traits>

#include "imaging/row_tails.h"
#include "imaging/stretch_rows.h"

namespace corva::imaging {
namespace {

// A 24-bit pixel moved as one 4-byte unit; the extra byte read belongs to the source
// rectangle and the extra byte written is overwritten by the next destination pixel.
inline void MoveWide24(const uint8_t* pSrc, uint8_t* pDst) {
  // memcpy instead of a pointer cast, because a 24-bit pixel can start at any address and a direct
  // 4-byte access there would be undefined.
  uint32_t v;
  std::memcpy(&v, pSrc, 4);
  std::memcpy(pDst, &v, 4);
}

// The row length is taken from the destination, so the source row must hold at least nDstBytes
// bytes.
void RowCopy(const RowJob& job, const uint8_t* pSrc, uint8_t* pDst) {
  std::memcpy(pDst, pSrc, static_cast<size_t>(job.nDstBytes));
}

// Destination pixel j is source pixel j / Factor.
template <int Bpp, int Factor>
void RowReplicate(const RowJob& job, const uint8_t* pSrc, uint8_t* pDst) {
  const int n = job.nSrcWidth;
  // Small pixels are spread by one multiplication: an 8-bit pixel 0xAB times 0x01010101 gives
  // 0xABABABAB, four copies in one store.
  if constexpr (Bpp == 1 || Bpp == 2) {
    using Unit = std::conditional_t<Bpp * Factor == 2, uint16_t,
                                    std::conditional_t<Bpp * Factor == 4, uint32_t, uint64_t>>;
    using Pixel = std::conditional_t<Bpp == 1, uint8_t, uint16_t>;
    // One bit is set at the bottom of each copy's field. The fields are as wide as the pixel, so
    // the products never carry into each other; all copies are equal, so byte order does not
    // matter.
    constexpr Unit kSpread =
        static_cast<Unit>(Bpp == 1 ? (Factor == 2 ? 0x0101u : 0x01010101u)
                                   : (Factor == 2 ? 0x00010001u : 0x0001000100010001ull));
    for (int i = 0; i < n; ++i) {
      Pixel p;
      std::memcpy(&p, pSrc + i * Bpp, Bpp);
      const Unit u = static_cast<Unit>(p * kSpread);
      std::memcpy(pDst + i * Bpp * Factor, &u, sizeof u);
    }
  } else if constexpr (Bpp == 3) {
    // The wide moves must run in ascending order. At factor 2, pixel 0 writes bytes 0 to 3 and
    // then 3 to 6, and pixel 1 starts at byte 6, so each stray byte is replaced by the move that
    // follows.
    int i = 0;
    for (; i < n - 1; ++i) {
      for (int f = 0; f < Factor; ++f) MoveWide24(pSrc + 3 * i, pDst + 3 * (i * Factor + f));
    }
    // The last source pixel has nothing after it in the row, so it is moved as exactly 3 bytes. It
    // is moved without a test, so nSrcWidth must be at least 1.
    for (int f = 0; f < Factor; ++f) MovePixel<3>(pSrc + 3 * i, pDst + 3 * (i * Factor + f));
  } else {
    for (int i = 0; i < n; ++i) {
      uint32_t p;
      std::memcpy(&p, pSrc + 4 * i, 4);
      for (int f = 0; f < Factor; ++f) std::memcpy(pDst + 4 * (i * Factor + f), &p, 4);
    }
  }
}

// Destination pixel j is source pixel j * factor.
template <int Bpp, int Factor>
void RowSkip(const RowJob& job, const uint8_t* pSrc, uint8_t* pDst) {
  const int n = job.nDstWidth;
  // Factor 0 stands for a ratio known only at run time, taken from the job; the fixed factors let
  // the compiler fold the step into a constant.
  const size_t step = static_cast<size_t>((Factor ? Factor : job.nFactor) * Bpp);
  size_t s = 0;
  int j = 0;
  // Small pixels are collected into one 4-byte store.
  if constexpr (Bpp == 1) {
    for (; j + 4 <= n; j += 4, s += 4 * step) {
      // The first pixel goes into the lowest byte, which a little-endian store puts first. The
      // last one is widened before its shift, since shifting a promoted int by 24 could reach the
      // sign bit.
      const uint32_t v = pSrc[s] | pSrc[s + step] << 8 | pSrc[s + 2 * step] << 16 |
                         static_cast<uint32_t>(pSrc[s + 3 * step]) << 24;
      std::memcpy(pDst + j, &v, 4);
    }
  } else if constexpr (Bpp == 2) {
    for (; j + 2 <= n; j += 2, s += 2 * step) {
      uint16_t a, b;
      std::memcpy(&a, pSrc + s, 2);
      std::memcpy(&b, pSrc + s + step, 2);
      // The second pixel lands in the upper half, so on a little-endian processor it follows the
      // first in memory.
      const uint32_t v = a | static_cast<uint32_t>(b) << 16;
      std::memcpy(pDst + 2 * j, &v, 4);
    }
  }
  if constexpr (Bpp == 3) {
    // With a factor of 2 or more, every source pixel but the last is followed by three
    // more bytes of the rectangle.
    for (; j < n - 1; ++j, s += step) MoveWide24(pSrc + s, pDst + 3 * j);
  }
  // Finishes what the loops above left: up to three 8-bit pixels, one 16-bit pixel, the last
  // 24-bit pixel, or the whole row at 32 bits.
  for (; j < n; ++j, s += step) MovePixel<Bpp>(pSrc + s, pDst + Bpp * j);
}

// Copies destination pixels nFrom to the row end through the column table. A start other than 0
// lets a vector routine hand over the rest of its row.
template <int Bpp>
void GatherRange(const RowJob& job, const uint8_t* pSrc, uint8_t* pDst, int nFrom) {
  const int32_t* cols = job.pCols;
  const int n = job.nDstWidth;
  int j = nFrom;
  if constexpr (Bpp == 3) {
    // Two limits apply to the 4-byte moves: nWideCols keeps the extra byte read inside the source
    // rectangle, and n - 1 keeps the extra byte written inside the destination row.
    const int wide = job.nWideCols < n - 1 ? job.nWideCols : n - 1;
    for (; j < wide; ++j) MoveWide24(pSrc + cols[j], pDst + 3 * j);
  }
  for (; j < n; ++j) MovePixel<Bpp>(pSrc + cols[j], pDst + Bpp * j);
}

template <int Bpp>
void RowGather(const RowJob& job, const uint8_t* pSrc, uint8_t* pDst) {
  GatherRange<Bpp>(job, pSrc, pDst, 0);
}

// The plain enlarge rule: destination pixel j is source pixel floor(j * S / D).
template <int Bpp>
void RowEnlarge(const RowJob& job, const uint8_t* pSrc, uint8_t* pDst) {
  const int s = job.nSrcWidth;
  const int d = job.nDstWidth;
  // err stays at d - 1 - (j * s mod d), so it turns negative just when j * s passes a multiple of
  // d. For 3 pixels to 5 it runs 4, 1, 3, 0, 2 and picks source pixels 0, 0, 1, 1, 2. One step at
  // most is taken per pixel, so s must not exceed d.
  int err = d - 1;
  for (int j = 0; j < d; ++j) {
    MovePixel<Bpp>(pSrc, pDst);
    pDst += Bpp;
    err -= s;
    if (err < 0) {
      err += d;
      pSrc += Bpp;
    }
  }
}

// The plain reduce rule: destination pixel j is source pixel ceil(j * S / D).
template <int Bpp>
void RowReduce(const RowJob& job, const uint8_t* pSrc, uint8_t* pDst) {
  const int s = job.nSrcWidth;
  const int d = job.nDstWidth;
  // For 7 pixels to 3, err starts at 6 and falls 3, 0, -3: three steps, to source pixel 3. Adding
  // 7 gives 4, which falls 1, -2: two steps, to pixel 5. The picks are 0, 3, 5.
  int err = s - 1;
  for (int j = 0; j < d; ++j) {
    MovePixel<Bpp>(pSrc, pDst);
    pDst += Bpp;
    // Stepping stops before the pointer leaves the row after the last pixel.
    if (j + 1 == d) break;
    // The step comes before the test because a reduction moves on by at least one source pixel
    // each time; this relies on s being no smaller than d.
    do {
      pSrc += Bpp;
      err -= d;
    } while (err >= 0);
    err += s;
  }
}

// Bits 0 to 3, the depths of 1 to 4 bytes per pixel. A plain copy works on bytes and serves them
// all.
constexpr int kAll = 0xF;

}  // namespace

// Has the CopyFn signature, so it can be stored in RowJob::pCopy. The two ranges must not overlap,
// as memcpy requires.
void CopyBytesPortable(const void* pSrc, void* pDst, size_t nBytes) {
  std::memcpy(pDst, pSrc, nBytes);
}

// Turns the run-time depth into a template argument once per call, so the pixel loop has no branch
// on it. A depth other than 1, 2 or 3 is handled as 4 bytes.
void GatherCols(const RowJob& job, const uint8_t* pSrc, uint8_t* pDst, int nFrom) {
  switch (job.nBpp) {
    case 1:
      GatherRange<1>(job, pSrc, pDst, nFrom);
      break;
    case 2:
      GatherRange<2>(job, pSrc, pDst, nFrom);
      break;
    case 3:
      GatherRange<3>(job, pSrc, pDst, nFrom);
      break;
    default:
      GatherRange<4>(job, pSrc, pDst, nFrom);
      break;
  }
}

// The mask is 1 << (bytes per pixel - 1), so the 24-bit entries carry 4 and the 32-bit ones 8.
// There is no Blocks entry here; Gather, Enlarge and Reduce cover the uneven ratios.
const RowRoutine g_PortableRows[] = {
    {RowKind::Copy, kAll, RowCopy, "Portable.Copy", 0, 0},
    {RowKind::Double, 1, RowReplicate<1, 2>, "Portable.Double8", 0, 0},
    {RowKind::Double, 2, RowReplicate<2, 2>, "Portable.Double16", 0, 0},
    {RowKind::Double, 4, RowReplicate<3, 2>, "Portable.Double24", 0, 0},
    {RowKind::Double, 8, RowReplicate<4, 2>, "Portable.Double32", 0, 0},
    {RowKind::Quadruple, 1, RowReplicate<1, 4>, "Portable.Quadruple8", 0, 0},
    {RowKind::Quadruple, 2, RowReplicate<2, 4>, "Portable.Quadruple16", 0, 0},
    {RowKind::Quadruple, 4, RowReplicate<3, 4>, "Portable.Quadruple24", 0, 0},
    {RowKind::Quadruple, 8, RowReplicate<4, 4>, "Portable.Quadruple32", 0, 0},
    {RowKind::Half, 1, RowSkip<1, 2>, "Portable.Half8", 0, 0},
    {RowKind::Half, 2, RowSkip<2, 2>, "Portable.Half16", 0, 0},
    {RowKind::Half, 4, RowSkip<3, 2>, "Portable.Half24", 0, 0},
    {RowKind::Half, 8, RowSkip<4, 2>, "Portable.Half32", 0, 0},
    {RowKind::Quarter, 1, RowSkip<1, 4>, "Portable.Quarter8", 0, 0},
    {RowKind::Quarter, 2, RowSkip<2, 4>, "Portable.Quarter16", 0, 0},
    {RowKind::Quarter, 4, RowSkip<3, 4>, "Portable.Quarter24", 0, 0},
    {RowKind::Quarter, 8, RowSkip<4, 4>, "Portable.Quarter32", 0, 0},
    {RowKind::Step, 1, RowSkip<1, 0>, "Portable.Step8", 0, 0},
    {RowKind::Step, 2, RowSkip<2, 0>, "Portable.Step16", 0, 0},
    {RowKind::Step, 4, RowSkip<3, 0>, "Portable.Step24", 0, 0},
    {RowKind::Step, 8, RowSkip<4, 0>, "Portable.Step32", 0, 0},
    {RowKind::Gather, 1, RowGather<1>, "Portable.Gather8", 0, 0},
    {RowKind::Gather, 2, RowGather<2>, "Portable.Gather16", 0, 0},
    {RowKind::Gather, 4, RowGather<3>, "Portable.Gather24", 0, 0},
    {RowKind::Gather, 8, RowGather<4>, "Portable.Gather32", 0, 0},
    {RowKind::Enlarge, 1, RowEnlarge<1>, "Portable.Enlarge8", 0, 0},
    {RowKind::Enlarge, 2, RowEnlarge<2>, "Portable.Enlarge16", 0, 0},
    {RowKind::Enlarge, 4, RowEnlarge<3>, "Portable.Enlarge24", 0, 0},
    {RowKind::Enlarge, 8, RowEnlarge<4>, "Portable.Enlarge32", 0, 0},
    {RowKind::Reduce, 1, RowReduce<1>, "Portable.Reduce8", 0, 0},
    {RowKind::Reduce, 2, RowReduce<2>, "Portable.Reduce16", 0, 0},
    {RowKind::Reduce, 4, RowReduce<3>, "Portable.Reduce24", 0, 0},
    {RowKind::Reduce, 8, RowReduce<4>, "Portable.Reduce32", 0, 0},
    {RowKind::Copy, 0, nullptr, nullptr, 0, 0},
};

}  // namespace corva::imaging
