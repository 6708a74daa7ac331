/*
 * Gives the converter's tests pictures that own their memory, and a slow but simple way to reach
 * single pixels. A picture is laid out over its own byte vector, and its view points into those
 * bytes, so it must not outlive them. Reading and writing both go through one address calculation,
 * which hides plane order, packing and row direction from the tests.
 */
#include "convert_test_util.h"

#include <stdexcept>

using corva::imaging::ConstPicture;
using corva::imaging::LayoutPicture;
using corva::imaging::PixelFormat;

OwnedPicture::OwnedPicture(PixelFormat format, int width, int height, bool bBottomUp,
                           uint8_t fill) {
  // The first layout only measures; the second must follow the allocation, because the plane
  // pointers refer to the vector's memory.
  const size_t size =
      LayoutPicture(format, width, height, bBottomUp, static_cast<uint8_t*>(nullptr), &pic);
  if (!size) throw std::invalid_argument("no such picture");
  bytes.assign(size, fill);
  LayoutPicture(format, width, height, bBottomUp, bytes.data(), &pic);
}

ConstPicture OwnedPicture::View() const { return corva::imaging::AsConstPicture(pic); }

const char* FormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::kRgb24:
      return "Rgb24";
    case PixelFormat::kRgb32:
      return "Rgb32";
    case PixelFormat::kYuy2:
      return "Yuy2";
    case PixelFormat::kUyvy:
      return "Uyvy";
    case PixelFormat::kNv12:
      return "Nv12";
    case PixelFormat::kI420:
      return "I420";
    case PixelFormat::kYv12:
      return "Yv12";
  }
  return "?";
}

void FillNoise(std::vector<uint8_t>& bytes, uint32_t seed) {
  for (uint8_t& v : bytes) {
    // The top byte is used because the low bits of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(seed >> 24);
  }
}

namespace {

struct Where {
  uint8_t* c[3];
};

// Finds the three component bytes of a pixel. In YUY2, pixel 3 has its luma at byte 6 and shares U
// at 5 and V at 7 with pixel 2.
Where Locate(const corva::imaging::Picture& pic, int x, int y) {
  auto at = [&](int p, int bx, int by) { return pic.plane[p] + by * pic.stride[p] + bx; };
  switch (pic.format) {
    case PixelFormat::kRgb24:
      return {{at(0, 3 * x, y), at(0, 3 * x + 1, y), at(0, 3 * x + 2, y)}};
    case PixelFormat::kRgb32:
      return {{at(0, 4 * x, y), at(0, 4 * x + 1, y), at(0, 4 * x + 2, y)}};
    case PixelFormat::kYuy2:
      return {{at(0, 2 * x, y), at(0, x / 2 * 4 + 1, y), at(0, x / 2 * 4 + 3, y)}};
    case PixelFormat::kUyvy:
      return {{at(0, 2 * x + 1, y), at(0, x / 2 * 4, y), at(0, x / 2 * 4 + 2, y)}};
    case PixelFormat::kNv12:
      return {{at(0, x, y), at(1, x / 2 * 2, y / 2), at(1, x / 2 * 2 + 1, y / 2)}};
    // I420 and YV12 need no separate cases, since plane 1 is U in both.
    default:
      return {{at(0, x, y), at(1, x / 2, y / 2), at(2, x / 2, y / 2)}};
  }
}

}  // namespace

PixelValue ReadPixel(const corva::imaging::Picture& pic, int x, int y) {
  const Where w = Locate(pic, x, y);
  return PixelValue{{*w.c[0], *w.c[1], *w.c[2]}};
}

void WritePixel(const corva::imaging::Picture& pic, int x, int y, PixelValue v) {
  const Where w = Locate(pic, x, y);
  for (int i = 0; i < 3; ++i) *w.c[i] = static_cast<uint8_t>(v.c[i]);
  if (pic.format == PixelFormat::kRgb32) w.c[0][3] = 0xFF;
}
