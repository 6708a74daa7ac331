// Nearest-neighbour stretch blit between two device-independent bitmaps of the same depth.
#pragma once

#include <cstdint>

// The two fields of a BITMAPINFOHEADER that the blitter reads. Windows callers can pass a
// BITMAPINFOHEADER directly through dib_stretch_win.h.
struct DibHeader {
  int32_t biWidth;
  uint16_t biBitCount;
};

// Copies the source rectangle into the destination rectangle, replicating pixels to enlarge
// and skipping pixels to reduce, each axis on its own. Depths 8, 16, 24 and 32 are handled;
// different depths, other depths and extents below 1 leave the destination untouched.
// Rows are addressed in memory order, each padded to a multiple of 4 bytes. Both rectangles
// must lie inside their bitmaps and the bitmaps must not overlap; nothing checks that.
// Writes only the destination rectangle and reads only the source rectangle.
void DibStretch(const DibHeader* pDstHeader, void* pDstBits, int nDstX, int nDstY, int nDstWidth,
                int nDstHeight, const DibHeader* pSrcHeader, const void* pSrcBits, int nSrcX,
                int nSrcY, int nSrcWidth, int nSrcHeight);

// Ratio class of one axis: 1 equal, 2 double, 3 four times, 4 other enlargement,
// 5 other reduction, 6 a quarter, 7 half.
int ClassifyStretch(int nSrc, int nDst);

// Copies exactly nBytes bytes between two buffers that do not overlap.
void CopyDibRow(const void* pSrc, void* pDst, int nBytes);
