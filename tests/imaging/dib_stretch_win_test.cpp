// Windows callers pass BITMAPINFOHEADERs straight to the blitter.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/dib_stretch_win.h"

namespace {

BITMAPINFOHEADER Header(LONG width, LONG height, WORD bits) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = BI_RGB;
  return h;
}

TEST(DibStretchWin, TakesBitmapInfoHeaders) {
  // 2x2 RGB24 doubled onto 4x4; biHeight's sign makes no difference.
  const BITMAPINFOHEADER src = Header(2, -2, 24), dst = Header(4, 4, 24);
  // Rows are padded to a multiple of four bytes: two pixels take 6, so a source row is 8 long and
  // ends in two zeros. A 4-pixel output row takes 12 and needs no padding.
  const uint8_t pixels[2 * 8] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  std::vector<uint8_t> out(4 * 12, 0xEE);
  DibStretch(&dst, out.data(), 0, 0, 4, 4, &src, pixels, 0, 0, 2, 2);
  const std::vector<uint8_t> row0 = {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6};
  const std::vector<uint8_t> row1 = {7, 8, 9, 7, 8, 9, 10, 11, 12, 10, 11, 12};
  // Output rows 0 and 1 repeat source row 0, rows 2 and 3 source row 1: memory order is kept.
  EXPECT_EQ(row0, std::vector<uint8_t>(out.begin(), out.begin() + 12));
  EXPECT_EQ(row0, std::vector<uint8_t>(out.begin() + 12, out.begin() + 24));
  EXPECT_EQ(row1, std::vector<uint8_t>(out.begin() + 24, out.begin() + 36));
  EXPECT_EQ(row1, std::vector<uint8_t>(out.begin() + 36, out.end()));
}

TEST(DibStretchWin, RefusesMixedDepths) {
  const BITMAPINFOHEADER src = Header(2, 2, 24), dst = Header(2, 2, 32);
  const uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The 0xEE fill shows writes: a 24-bit source for a 32-bit target must leave all 16 bytes as
  // they were.
  std::vector<uint8_t> out(16, 0xEE);
  DibStretch(&dst, out.data(), 0, 0, 2, 2, &src, pixels, 0, 0, 2, 2);
  EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), out);
}

}  // namespace
