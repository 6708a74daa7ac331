// Lets Windows code pass BITMAPINFOHEADERs to DibStretch.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include "imaging/dib_stretch.h"

// Narrows each Windows header to the width and depth the blitter reads, then forwards the call to
// the DibHeader overload with every other argument unchanged.
inline DibHeader DibHeaderOf(const BITMAPINFOHEADER& header) {
  return DibHeader{header.biWidth, header.biBitCount};
}

inline void DibStretch(const BITMAPINFOHEADER* pDstHeader, void* pDstBits, int nDstX, int nDstY,
                       int nDstWidth, int nDstHeight, const BITMAPINFOHEADER* pSrcHeader,
                       const void* pSrcBits, int nSrcX, int nSrcY, int nSrcWidth, int nSrcHeight) {
  // Both headers are dereferenced here, so neither pointer may be null.
  const DibHeader dst = DibHeaderOf(*pDstHeader);
  const DibHeader src = DibHeaderOf(*pSrcHeader);
  DibStretch(&dst, pDstBits, nDstX, nDstY, nDstWidth, nDstHeight, &src, pSrcBits, nSrcX, nSrcY,
             nSrcWidth, nSrcHeight);
}

#endif
