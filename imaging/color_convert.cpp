// ConvertPicture, LayoutPicture and FillPicture.
#include "imaging/color_convert.h"

#include <cstring>

#include "imaging/convert_rows.h"
#include "imaging/picture_format.h"

namespace corva::imaging {
namespace {

// Returns the bytes the whole picture needs, or 0 for a format or size it refuses. With a null
// pBuffer or pOut it stops at the size, so a caller can ask first, allocate, and call again. The
// template serves both the writable and the const picture.
template <typename Byte, typename PictureT>
size_t Layout(PixelFormat format, int width, int height, bool bBottomUp, Byte* pBuffer,
              PictureT* pOut) {
  if (!IsKnownFormat(format) || width < 1 || height < 1 || width > kMaxPictureSide ||
      height > kMaxPictureSide)
    return 0;
  // Chroma planes have half the width and half the height, so an odd side would leave a luma
  // column or row without its chroma.
  if (Is420(format) && (width % 2 || height % 2)) return 0;
  if (IsPacked422(format) && width % 2) return 0;

  ptrdiff_t stride[3] = {};
  size_t bytes[3] = {};
  for (int p = 0; p < PlaneCount(format); ++p) {
    stride[p] = PlaneRowBytes(format, width, p);
    // RGB rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and get a
    // stride of 16. Rows of the other formats follow each other without padding.
    if (IsRgb(format)) stride[p] = (stride[p] + 3) & ~ptrdiff_t{3};
    bytes[p] = static_cast<size_t>(stride[p]) * static_cast<size_t>(PlaneRows(format, height, p));
  }
  // Planes the format lacks kept their zero from the initialiser, so the sum holds for one, two or
  // three planes.
  const size_t total = bytes[0] + bytes[1] + bytes[2];
  if (!pBuffer || !pOut) return total;

  PictureT pic;
  pic.format = format;
  pic.width = width;
  pic.height = height;
  for (int p = 0; p < 3; ++p) pic.stride[p] = stride[p];
  pic.plane[0] = pBuffer;
  // The top row is the last one in memory, and the negative stride walks back from it. With a
  // stride of 16 and 3 rows, bytes[0] is 48 and the rows start at 32, 16 and 0. For formats other
  // than RGB the flag has no effect.
  if (IsRgb(format) && bBottomUp) {
    pic.plane[0] = pBuffer + bytes[0] - static_cast<size_t>(stride[0]);
    pic.stride[0] = -stride[0];
  }
  if (format == PixelFormat::kNv12) {
    pic.plane[1] = pBuffer + bytes[0];
  } else if (format == PixelFormat::kI420) {
    pic.plane[1] = pBuffer + bytes[0];
    pic.plane[2] = pBuffer + bytes[0] + bytes[1];
  } else if (format == PixelFormat::kYv12) {
    // Here plane 2 comes first in memory. Swapping the addresses rather than the indices lets
    // plane[1] and plane[2] keep the meaning they have for kI420.
    pic.plane[2] = pBuffer + bytes[0];
    pic.plane[1] = pBuffer + bytes[0] + bytes[2];
  }
  *pOut = pic;
  return total;
}

// With a pattern longer than one byte, nBytes must be a multiple of nPattern, or the last copy
// would run past the row. Bytes between nBytes and the stride stay as they were, and a negative
// stride works too.
void FillRows(uint8_t* pRow, ptrdiff_t nStride, int nRows, const uint8_t* pPattern, size_t nPattern,
              size_t nBytes) {
  for (int r = 0; r < nRows; ++r, pRow += nStride) {
    if (nPattern == 1) {
      std::memset(pRow, pPattern[0], nBytes);
    } else {
      for (size_t i = 0; i < nBytes; i += nPattern) std::memcpy(pRow + i, pPattern, nPattern);
    }
  }
}

}  // namespace

size_t LayoutPicture(PixelFormat format, int width, int height, bool bBottomUp, uint8_t* pBuffer,
                     Picture* pOut) {
  return Layout(format, width, height, bBottomUp, pBuffer, pOut);
}

size_t LayoutPicture(PixelFormat format, int width, int height, bool bBottomUp,
                     const uint8_t* pBuffer, ConstPicture* pOut) {
  return Layout(format, width, height, bBottomUp, pBuffer, pOut);
}

bool ConvertPicture(const ConstPicture& src, const Picture& dst, bool bMirror) {
  return ConvertPictureAt(ProcessorIsa(), src, dst, bMirror);
}

void FillPicture(const Picture& pic) {
  if (!IsUsablePicture(pic)) return;
  static const uint8_t kBlackRgb24[3] = {0, 0, 0};
  static const uint8_t kBlackRgb32[4] = {0, 0, 0, 0xFF};
  // Black in YUV is luma 16 with neutral chroma 128. The two packed formats differ only in which
  // of the two comes first.
  static const uint8_t kBlackYuy2[4] = {16, 128, 16, 128};
  static const uint8_t kBlackUyvy[4] = {128, 16, 128, 16};
  static const uint8_t kLuma[1] = {16};
  static const uint8_t kChroma[1] = {128};
  const size_t row = static_cast<size_t>(PlaneRowBytes(pic.format, pic.width, 0));
  switch (pic.format) {
    case PixelFormat::kRgb24:
      // All three bytes of this pattern are equal, so a length of 1 gives the same row through
      // memset.
      FillRows(pic.plane[0], pic.stride[0], pic.height, kBlackRgb24, 1, row);
      break;
    case PixelFormat::kRgb32:
      FillRows(pic.plane[0], pic.stride[0], pic.height, kBlackRgb32, 4, row);
      break;
    case PixelFormat::kYuy2:
      FillRows(pic.plane[0], pic.stride[0], pic.height, kBlackYuy2, 4, row);
      break;
    case PixelFormat::kUyvy:
      FillRows(pic.plane[0], pic.stride[0], pic.height, kBlackUyvy, 4, row);
      break;
    default:
      // Planar formats end here. The interleaved chroma of kNv12 needs no case of its own, as both
      // its bytes are 128.
      FillRows(pic.plane[0], pic.stride[0], pic.height, kLuma, 1, row);
      for (int p = 1; p < PlaneCount(pic.format); ++p)
        FillRows(pic.plane[p], pic.stride[p], pic.height / 2, kChroma, 1,
                 static_cast<size_t>(PlaneRowBytes(pic.format, pic.width, p)));
      break;
  }
}

namespace {

// Reverses the order of the units of kUnit bytes in a row of nUnits units; a unit of a size
// known here moves as one word.
template <int kUnit>
void MirrorRow(uint8_t* pRow, int nUnits) {
  uint8_t* a = pRow;
  uint8_t* b = pRow + static_cast<ptrdiff_t>(nUnits - 1) * kUnit;
  // The ends move towards each other until they meet; with an odd count the middle unit stays
  // where it is.
  for (; a < b; a += kUnit, b -= kUnit) {
    uint8_t t[kUnit];
    std::memcpy(t, a, kUnit);
    std::memcpy(a, b, kUnit);
    std::memcpy(b, t, kUnit);
  }
}

// Units of one and two bytes: eight bytes from each end at a time, their units reversed in a
// register, then what is left in the middle one by one.
uint64_t ReverseUnits(uint64_t x, int cbUnit) {
  // The swap reverses all eight bytes, and so also the two inside each unit of two. The second
  // step puts those right: A0 A1 B0 B1 C0 C1 D0 D1 becomes D1 D0 C1 C0 B1 B0 A1 A0, then D0 D1 C0
  // C1 B0 B1 A0 A1.
  x = __builtin_bswap64(x);
  if (cbUnit == 2) x = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
  return x;
}

template <int kUnit>
void MirrorRowByWords(uint8_t* pRow, int nUnits) {
  uint8_t* a = pRow;
  uint8_t* b = pRow + static_cast<ptrdiff_t>(nUnits) * kUnit;  // one past the end
  // At least 16 bytes must remain so that the two words don't overlap. Both are loaded before
  // either is stored, since each goes to the other's place.
  while (b - a >= 16) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b - 8, 8);
    x = ReverseUnits(x, kUnit);
    y = ReverseUnits(y, kUnit);
    std::memcpy(a, &y, 8);
    std::memcpy(b - 8, &x, 8);
    a += 8;
    b -= 8;
  }
  // A single unit left over is already in place. Of 21 one-byte units, one round moves 16 and
  // leaves 5 for MirrorRow.
  if (b - a > kUnit) MirrorRow<kUnit>(a, static_cast<int>((b - a) / kUnit));
}

// Turns the unit size known at run time into a template argument, so that each copy has a constant
// length. A size other than 1, 2 or 3 is handled as 4.
void MirrorRows(uint8_t* pRow, ptrdiff_t stride, int nRows, int nUnits, int cbUnit) {
  for (int y = 0; y < nRows; ++y, pRow += stride) {
    switch (cbUnit) {
      case 1:
        MirrorRowByWords<1>(pRow, nUnits);
        break;
      case 2:
        MirrorRowByWords<2>(pRow, nUnits);
        break;
      case 3:
        MirrorRow<3>(pRow, nUnits);
        break;
      default:
        MirrorRow<4>(pRow, nUnits);
        break;
    }
  }
}

// Swaps the two luma bytes of every 4:2:2 pair, at lumaAt and lumaAt + 2.
void SwapPairLuma(uint8_t* pRow, ptrdiff_t stride, int nRows, int nPairs, int lumaAt) {
  for (int y = 0; y < nRows; ++y, pRow += stride) {
    // Starting at offset 0 or 1 and stepping by 4, the loop runs once for each pair; the chroma
    // bytes between are not touched.
    for (uint8_t* p = pRow + lumaAt; p < pRow + ptrdiff_t{4} * nPairs; p += 4) {
      const uint8_t t = p[0];
      p[0] = p[2];
      p[2] = t;
    }
  }
}

}  // namespace

void MirrorPicture(const Picture& pic) {
  if (!IsUsablePicture(pic)) return;
  const int w = pic.width, h = pic.height;
  switch (pic.format) {
    case PixelFormat::kRgb24:
      MirrorRows(pic.plane[0], pic.stride[0], h, w, 3);
      break;
    case PixelFormat::kRgb32:
      MirrorRows(pic.plane[0], pic.stride[0], h, w, 4);
      break;
    case PixelFormat::kYuy2:
    case PixelFormat::kUyvy:
      // The pairs change places, and within each pair its two pixels.
      MirrorRows(pic.plane[0], pic.stride[0], h, w / 2, 4);
      // Luma sits at offset 0 in kYuy2 and at 1 in kUyvy. Two kYuy2 pairs Y0 U0 Y1 V0, Y2 U1 Y3 V1
      // have by now become Y2 U1 Y3 V1, Y0 U0 Y1 V0; this step makes them Y3 U1 Y2 V1, Y1 U0 Y0
      // V0.
      SwapPairLuma(pic.plane[0], pic.stride[0], h, w / 2, pic.format == PixelFormat::kYuy2 ? 0 : 1);
      break;
    case PixelFormat::kNv12:
      MirrorRows(pic.plane[0], pic.stride[0], h, w, 1);
      // The two chroma bytes of a sample move as one unit; reversing single bytes would exchange U
      // and V.
      MirrorRows(pic.plane[1], pic.stride[1], h / 2, w / 2, 2);
      break;
    default:
      MirrorRows(pic.plane[0], pic.stride[0], h, w, 1);
      for (int p = 1; p < 3; ++p) MirrorRows(pic.plane[p], pic.stride[p], h / 2, w / 2, 1);
      break;
  }
}

}  // namespace corva::imaging
