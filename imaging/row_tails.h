// Pixel-by-pixel ends of rows for the vector routines, inlined into each of them.
#pragma once

#include <cstdint>
#include <cstring>

namespace corva::imaging {

template <int Bpp>
inline void MovePixel(const uint8_t* pSrc, uint8_t* pDst) {
  std::memcpy(pDst, pSrc, Bpp);
}

// Destination pixels nFrom to nTo - 1 from source pixel j / Factor.
template <int Bpp, int Factor>
inline void ReplicateTail(const uint8_t* pSrc, uint8_t* pDst, int nFrom, int nTo) {
  for (int j = nFrom; j < nTo; ++j) MovePixel<Bpp>(pSrc + (j / Factor) * Bpp, pDst + j * Bpp);
}

// Destination pixels nFrom to nTo - 1 from source pixel j * Factor.
template <int Bpp, int Factor>
inline void SkipTail(const uint8_t* pSrc, uint8_t* pDst, int nFrom, int nTo) {
  for (int j = nFrom; j < nTo; ++j) MovePixel<Bpp>(pSrc + j * Factor * Bpp, pDst + j * Bpp);
}

}  // namespace corva::imaging
