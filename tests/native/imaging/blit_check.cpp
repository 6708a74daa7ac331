/*
 * Runs DibStretchAt for one Isa and compares its result byte for byte with
 * stretch_reference::Stretch. CheckBlit lays out both bitmaps, fills them from the seed, gives the
 * reference a copy of the destination, then blits into the arena itself. Both arenas are shared by
 * successive calls, so a case must finish before the next begins.
 */
#include "blit_check.h"

#include <cstring>
#include <vector>

#include "guarded_memory.h"
#include "stretch_reference.h"

namespace {

using corva::imaging::Isa;

constexpr size_t kArenaBytes = 12u << 20;

GuardedArena& SourceArena() {
  static GuardedArena arena(kArenaBytes);
  return arena;
}

GuardedArena& DestinationArena() {
  static GuardedArena arena(kArenaBytes);
  return arena;
}

// A xorshift generator, so the same seed gives the same bytes and a failing case can be repeated.
// The + 1 keeps seed 0 from starting at state 0, which the shifts would never leave.
void Fill(uint8_t* p, size_t n, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p[i] = static_cast<uint8_t>(x >> 24);
  }
}

struct Layout {
  int nBitmapWidth;
  int nX, nY;
  size_t nBytes;
};

// The margins widen the bitmap beyond the rectangle. Against the end they lie left and above: 5x2
// pixels of 24 bits with margins of 1 and a 20-byte stride take 2 * 20 + 6 * 3 = 58 bytes, not 60.
Layout LayOut(int nBits, int nWidth, int nHeight, Placement placement, int mx, int my) {
  Layout l{};
  l.nBitmapWidth = nWidth + mx;
  const int rows = nHeight + my;
  const size_t stride = static_cast<size_t>(stretch_reference::StrideOf(l.nBitmapWidth, nBits));
  const size_t bpp = static_cast<size_t>(nBits / 8);
  if (placement == Placement::AgainstEnd) {
    // The last row stops where the rectangle does, fill bytes and all.
    l.nX = mx;
    l.nY = my;
    l.nBytes = (rows - 1) * stride + (mx + nWidth) * bpp;
  } else {
    // Here the margins lie right and below, and the last row keeps its full stride.
    l.nX = 0;
    l.nY = 0;
    l.nBytes = rows * stride;
  }
  return l;
}

}  // namespace

std::string ToString(const BlitShape& s) {
  return std::to_string(s.nBits) + " bits, " + std::to_string(s.nSrcWidth) + "x" +
         std::to_string(s.nSrcHeight) + " -> " + std::to_string(s.nDstWidth) + "x" +
         std::to_string(s.nDstHeight);
}

testing::AssertionResult CheckBlit(Isa isa, const BlitShape& shape, Placement placement,
                                   int nMarginX, int nMarginY, uint32_t nSeed) {
  const Layout src =
      LayOut(shape.nBits, shape.nSrcWidth, shape.nSrcHeight, placement, nMarginX, nMarginY);
  const Layout dst =
      LayOut(shape.nBits, shape.nDstWidth, shape.nDstHeight, placement, nMarginX, nMarginY);
  if (src.nBytes > kArenaBytes || dst.nBytes > kArenaBytes)
    return testing::AssertionFailure() << "case too large for the test arena";

  const bool atEnd = placement == Placement::AgainstEnd;
  uint8_t* pSrc = atEnd ? SourceArena().AtEnd(src.nBytes) : SourceArena().AtStart(src.nBytes);
  uint8_t* pDst =
      atEnd ? DestinationArena().AtEnd(dst.nBytes) : DestinationArena().AtStart(dst.nBytes);
  Fill(pSrc, src.nBytes, nSeed);
  Fill(pDst, dst.nBytes, ~nSeed);

  // Must be copied after the fill and before the blit: bytes outside the rectangle then keep the
  // pattern, and a stray write there shows up as a difference.
  std::vector<uint8_t> expected(pDst, pDst + dst.nBytes);
  stretch_reference::Stretch(shape.nBits, expected.data(), dst.nBitmapWidth, dst.nX, dst.nY,
                             shape.nDstWidth, shape.nDstHeight, pSrc, src.nBitmapWidth, src.nX,
                             src.nY, shape.nSrcWidth, shape.nSrcHeight);

  const DibHeader srcHeader{src.nBitmapWidth, static_cast<uint16_t>(shape.nBits)};
  const DibHeader dstHeader{dst.nBitmapWidth, static_cast<uint16_t>(shape.nBits)};
  corva::imaging::DibStretchAt(isa, &dstHeader, pDst, dst.nX, dst.nY, shape.nDstWidth,
                               shape.nDstHeight, &srcHeader, pSrc, src.nX, src.nY, shape.nSrcWidth,
                               shape.nSrcHeight);

  if (std::memcmp(expected.data(), pDst, dst.nBytes) == 0) return testing::AssertionSuccess();
  // Needs no bound, since memcmp has already found a difference.
  size_t i = 0;
  while (expected[i] == pDst[i]) ++i;
  const size_t stride =
      static_cast<size_t>(stretch_reference::StrideOf(dst.nBitmapWidth, shape.nBits));
  return testing::AssertionFailure()
         << ToString(shape) << " at " << corva::imaging::IsaName(isa)
         << (atEnd ? ", against the end" : ", against the start") << ": first wrong byte " << i
         << " (row " << i / stride << ", byte " << i % stride << " of the row; rectangle at "
         << dst.nX << "," << dst.nY << "): " << int(pDst[i]) << " instead of " << int(expected[i]);
}
