// The stretch rules written out plainly, for comparison with the blitter.
#pragma once

#include <cstdint>
#include <cstring>

namespace stretch_reference {

inline int64_t StrideOf(int nBitmapWidth, int nBits) {
  return (static_cast<int64_t>(nBitmapWidth) * nBits + 31) / 32 * 4;
}

// Source pixel (or row) of destination pixel j: floor(j * S / D) when enlarging or equal,
// ceil(j * S / D) when reducing.
inline int64_t SourceOf(int64_t j, int64_t s, int64_t d) {
  return d >= s ? j * s / d : (j * s + d - 1) / d;
}

inline void Stretch(int nBits, uint8_t* pDst, int nDstBitmapWidth, int nDstX, int nDstY,
                    int nDstWidth, int nDstHeight, const uint8_t* pSrc, int nSrcBitmapWidth,
                    int nSrcX, int nSrcY, int nSrcWidth, int nSrcHeight) {
  const int bpp = nBits / 8;
  const int64_t dstStride = StrideOf(nDstBitmapWidth, nBits);
  const int64_t srcStride = StrideOf(nSrcBitmapWidth, nBits);
  for (int64_t y = 0; y < nDstHeight; ++y) {
    const int64_t sy = nSrcY + SourceOf(y, nSrcHeight, nDstHeight);
    for (int64_t x = 0; x < nDstWidth; ++x) {
      const int64_t sx = nSrcX + SourceOf(x, nSrcWidth, nDstWidth);
      std::memcpy(pDst + (nDstY + y) * dstStride + (nDstX + x) * bpp,
                  pSrc + sy * srcStride + sx * bpp, static_cast<size_t>(bpp));
    }
  }
}

}  // namespace stretch_reference
