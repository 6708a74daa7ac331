// Row routines of the colour converter and how ConvertPicture is put together. Internal to
// imaging/ and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/color_convert.h"
#include "imaging/stretch_rows.h"

namespace corva::imaging {

// The plain per-pixel conversion that the row routines must equal byte for byte.
bool ConvertPictureReference(const ConstPicture& src, const Picture& dst, bool bMirror);

// ConvertPicture with the row routines limited to the given level.
bool ConvertPictureAt(Isa isa, const ConstPicture& src, const Picture& dst, bool bMirror);

// YUV row to RGB row of nWidth pixels. The three pointers are, by source layout:
// planar: Y, U, V (chroma at half width); semi-planar: Y, interleaved UV, unused;
// packed YUY2 or UYVY: the row, unused, unused. nWidth is even, as for all routines here but
// those between RGB formats.
using YuvToRgbFn = void (*)(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* pDst,
                            int nWidth);
// RGB row of nWidth pixels to luma.
using RgbToYFn = void (*)(const uint8_t* pRgb, uint8_t* pY, int nWidth);
// Two RGB rows (the same row twice for 4:2:2) to nWidth / 2 chroma samples: planar writes U
// to pOut0 and V to pOut1, semi-planar writes interleaved UV to pOut0. nWidth is even.
using RgbToUvFn = void (*)(const uint8_t* pRow0, const uint8_t* pRow1, uint8_t* pOut0,
                           uint8_t* pOut1, int nWidth);
// Two RGB rows to their two luma rows and their chroma (as RgbToUvFn) in one pass.
using RgbTo420Fn = void (*)(const uint8_t* pRow0, const uint8_t* pRow1, uint8_t* pY0, uint8_t* pY1,
                            uint8_t* pOut0, uint8_t* pOut1, int nWidth);
// RGB row of nWidth pixels (even) straight to a packed 4:2:2 row.
using RgbToPackedFn = void (*)(const uint8_t* pRgb, uint8_t* pDst, int nWidth);
// Luma and chroma rows to a packed 4:2:2 row of nWidth pixels (even): chroma as U, V rows
// (planar) or one UV row (semi-planar, p2 unused).
using PackFn = void (*)(const uint8_t* pY, const uint8_t* p1, const uint8_t* p2, uint8_t* pDst,
                        int nWidth);
// Two luma rows that share one 4:2:0 chroma row to two packed rows, as PackFn twice.
using PackPairFn = void (*)(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* p1,
                            const uint8_t* p2, uint8_t* pDst0, uint8_t* pDst1, int nWidth);
// Packed 4:2:2 row of nWidth pixels (even) to luma, and to chroma when pOut1 / pOut2 are not
// null: planar U and V rows, or (semi-planar) one UV row in pOut1.
using UnpackFn = void (*)(const uint8_t* pSrc, uint8_t* pY, uint8_t* pOut1, uint8_t* pOut2,
                          int nWidth);
// One row of nCount units to another (byte order changes, interleaving).
using RowMapFn = void (*)(const uint8_t* pSrc, uint8_t* pDst, int nCount);
using MergeFn = void (*)(const uint8_t* pU, const uint8_t* pV, uint8_t* pUv, int nCount);
using SplitFn = void (*)(const uint8_t* pUv, uint8_t* pU, uint8_t* pV, int nCount);

// Source layouts of YuvToRgbFn.
enum YuvLayout : int { kPlanar = 0, kSemiPlanar = 1, kPackedYuy2 = 2, kPackedUyvy = 3 };

struct ConvertKernels {
  YuvToRgbFn yuvToRgb24[4] = {};  // by YuvLayout
  YuvToRgbFn yuvToRgb32[4] = {};
  RgbToYFn rgb24ToY = nullptr;
  RgbToYFn rgb32ToY = nullptr;
  RgbToUvFn rgb24ToUv[2] = {};  // planar, semi-planar
  RgbToUvFn rgb32ToUv[2] = {};
  RgbTo420Fn rgb24To420[2] = {};  // planar, semi-planar; null: luma and chroma apart
  RgbTo420Fn rgb32To420[2] = {};
  RgbToPackedFn rgb24ToPacked[2] = {};  // YUY2, UYVY
  RgbToPackedFn rgb32ToPacked[2] = {};
  PackFn packYuy2[2] = {};  // planar, semi-planar chroma
  PackFn packUyvy[2] = {};
  PackPairFn packPairYuy2[2] = {};  // null: PackFn row by row
  PackPairFn packPairUyvy[2] = {};
  UnpackFn unpackYuy2[2] = {};  // planar, semi-planar chroma
  UnpackFn unpackUyvy[2] = {};
  RowMapFn swap422 = nullptr;       // YUY2 <-> UYVY, nCount pixels
  RowMapFn rgb24ToRgb32 = nullptr;  // nCount pixels
  RowMapFn rgb32ToRgb24 = nullptr;
  RowMapFn rgb32ToRgb32 = nullptr;  // copy that sets X to 0xFF
  MergeFn mergeUv = nullptr;
  SplitFn splitUv = nullptr;
  CopyFn copy = nullptr;
};

// The routines of the given level, with the lower levels' where it has none of its own.
const ConvertKernels& ConvertKernelsAt(Isa isa);

void SetPortableConvertKernels(ConvertKernels& k);
void SetSsse3ConvertKernels(ConvertKernels& k);
void SetAvx2ConvertKernels(ConvertKernels& k);

// Reverses the order of nCount units of nBytes bytes in place.
void ReverseUnits(uint8_t* pRow, int nCount, int nBytes);

}  // namespace corva::imaging
