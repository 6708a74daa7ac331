// Colour conversion and scaling between the picture formats of the camera and the decoders:
// packed RGB (bottom-up DIBs), packed 4:2:2 YUV and planar or semi-planar 4:2:0 YUV.
// YUV is BT.601 limited range (Y 16..235, U and V 16..240), as cameras send it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corva::imaging {

enum class PixelFormat : int {
  kRgb24,  // B, G, R bytes per pixel
  kRgb32,  // B, G, R, X bytes per pixel; X is written as 0xFF
  kYuy2,   // Y0 U Y1 V
  kUyvy,   // U Y0 V Y1
  kNv12,   // Y plane, then one plane of interleaved U, V at half width and height
  kI420,   // Y plane, U plane, V plane (U, V at half width and height)
  kYv12,   // Y plane, V plane, U plane
};

// The longest side, in pixels, that LayoutPicture and ConvertPicture take.
constexpr int kMaxPictureSide = 32768;

// One picture in memory. plane[0] points at the top row of the picture as shown and
// stride[0] is the step from one shown row to the next: a bottom-up DIB has plane[0] at its
// last row in memory and a negative stride. Planar formats use plane[1] and plane[2] (for
// I420 the U and V planes, for YV12 likewise U then V, whatever their order in memory);
// NV12 uses plane[1] for its UV plane. Unused planes are ignored.
struct Picture {
  PixelFormat format = PixelFormat::kRgb24;
  int width = 0;
  int height = 0;
  uint8_t* plane[3] = {};
  ptrdiff_t stride[3] = {};
};

struct ConstPicture {
  PixelFormat format = PixelFormat::kRgb24;
  int width = 0;
  int height = 0;
  const uint8_t* plane[3] = {};
  ptrdiff_t stride[3] = {};
};

// The same picture for reading.
inline ConstPicture AsConstPicture(const Picture& pic) {
  ConstPicture c;
  c.format = pic.format;
  c.width = pic.width;
  c.height = pic.height;
  for (int p = 0; p < 3; ++p) {
    c.plane[p] = pic.plane[p];
    c.stride[p] = pic.stride[p];
  }
  return c;
}

// Lays out a picture of the given format and size in one buffer, the way a DirectShow
// sample holds it: rows padded to 4 bytes for RGB (bottom-up when bBottomUp), tightly packed
// planes of even width and height for 4:2:0, stride width * 2 for 4:2:2. Answers the bytes
// the picture needs, or 0 for a size the format cannot hold (odd 4:2:0 sizes, odd 4:2:2
// widths, sizes below 1 or above kMaxPictureSide). A null pBuffer only answers the size.
size_t LayoutPicture(PixelFormat format, int width, int height, bool bBottomUp, uint8_t* pBuffer,
                     Picture* pOut);
size_t LayoutPicture(PixelFormat format, int width, int height, bool bBottomUp,
                     const uint8_t* pBuffer, ConstPicture* pOut);

// Converts the whole source into the whole destination, scaling by nearest neighbour when the
// sizes differ. Chroma of 4:2:0 and 4:2:2 sources is sampled, not filtered. Answers false, and
// writes nothing, for sizes below 1, 4:2:0 sizes that are odd, or 4:2:2 widths that are odd.
//
// Destination pixel (x, y) shows source pixel (X(x), Y(y)), each axis mapped like DibStretch:
// floor(x * S / D) when enlarging or keeping the size, ceil(x * S / D) when reducing.
// Destination chroma from an RGB source is the rounded average of the shown pixels it covers,
// rows first, then columns ((a + b + 1) >> 1 at each step). A YUV source is scaled plane by
// plane: its chroma planes by the same rule, from the source's grid of chroma samples to the
// destination's (for an RGB destination: half its width and, from 4:2:0, half its height, both
// rounded up), and each RGB pixel takes the chroma of the sample it lies in.
// bMirror flips the finished picture left to right.
// Also answers false for an unknown format, a missing plane, a stride shorter than a row, or a
// side longer than kMaxPictureSide.
bool ConvertPicture(const ConstPicture& src, const Picture& dst, bool bMirror = false);

// Paints the whole picture black: Y 16, U and V 128; RGB 0 (and X 0xFF). Pictures that
// ConvertPicture would refuse as a destination are left untouched.
void FillPicture(const Picture& pic);

// Flips the picture left to right in place, as ConvertPicture with bMirror shows it. Pictures
// that ConvertPicture would refuse are left untouched.
void MirrorPicture(const Picture& pic);

}  // namespace corva::imaging
