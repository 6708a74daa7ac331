// The stretch rules on small hand-made bitmaps, at every instruction set level.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/dib_stretch.h"
#include "imaging/stretch_rows.h"

namespace {

using corva::imaging::Isa;

// Each level named here runs every StretchAtLevel case once; the fixture skips those the processor
// cannot run.
std::vector<Isa> AllLevels() { return {Isa::Portable, Isa::Sse2, Isa::Ssse3, Isa::Avx2}; }

// GoogleTest takes only letters, digits and underscores in a case name, so IsaName has to keep to
// them for every level.
std::string LevelName(const testing::TestParamInfo<Isa>& info) {
  return corva::imaging::IsaName(info.param);
}

// Rounds a row up to whole 32-bit words: five 24-bit pixels are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes.
int StrideOf(int nWidth, int nBits) { return (nWidth * nBits + 31) / 32 * 4; }

class StretchAtLevel : public testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    // The comparison relies on the levels being declared in rising order. Skipping in SetUp keeps
    // the test body from running, so no instruction the processor lacks is reached.
    if (GetParam() > corva::imaging::ProcessorIsa())
      GTEST_SKIP() << "this processor lacks " << corva::imaging::IsaName(GetParam());
  }

  // A source depth of 0 means the depth of the destination; only the refusal cases pass a
  // different one. Nothing is returned, so the cases judge a call by the destination bytes alone.
  void Blit(int nBits, uint8_t* pDst, int nDstBitmapWidth, int nDstX, int nDstY, int nDstWidth,
            int nDstHeight, const uint8_t* pSrc, int nSrcBitmapWidth, int nSrcX, int nSrcY,
            int nSrcWidth, int nSrcHeight, int nSrcBits = 0) {
    const DibHeader dst{nDstBitmapWidth, static_cast<uint16_t>(nBits)};
    const DibHeader src{nSrcBitmapWidth, static_cast<uint16_t>(nSrcBits ? nSrcBits : nBits)};
    corva::imaging::DibStretchAt(GetParam(), &dst, pDst, nDstX, nDstY, nDstWidth, nDstHeight, &src,
                                 pSrc, nSrcX, nSrcY, nSrcWidth, nSrcHeight);
  }
};

// Class 1 is equal size, 2 doubling, 3 quadrupling, 4 any other enlargement; 7 is halving, 6
// quartering, 5 any other reduction. Tripling, 4 to 12, therefore falls in 4. The two rows in the
// thousand millions catch 32-bit overflow: four times 1000000000 no longer fits in an int.
TEST(ClassifyStretch, NamesEachRatio) {
  struct Row {
    int s, d, cls;
  } const rows[] = {
      {5, 5, 1},
      {1, 1, 1},
      {4, 8, 2},
      {1, 2, 2},
      {4, 16, 3},
      {1, 4, 3},
      {4, 10, 4},
      {4, 12, 4},
      {3, 7, 4},
      {10, 4, 5},
      {12, 4, 5},
      {7, 3, 5},
      {16, 4, 6},
      {4, 1, 6},
      {8, 4, 7},
      {2, 1, 7},
      {2000000000, 1000000000, 7},
      {1000000000, 2000000000, 2},
  };
  for (const Row& r : rows) EXPECT_EQ(r.cls, ClassifyStretch(r.s, r.d)) << r.s << " -> " << r.d;
}

struct Mapping {
  int s, d;
  std::vector<int> first;  // source index of the first destination pixels or rows
};

// Enlarging rounds j * s / d down, reducing rounds it up. From 4 to 10, pixel 3 is 12 / 10, so
// source 1; from 10 to 4, pixel 1 is 10 / 4, so source 3. A list may stop before the destination
// does: the 320 and 240 pairs give eight entries.
const Mapping kMappings[] = {
    {4, 10, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}},
    {10, 4, {0, 3, 5, 8}},
    {3, 7, {0, 0, 0, 1, 1, 2, 2}},
    {7, 3, {0, 3, 5}},
    {320, 240, {0, 2, 3, 4, 6, 7, 8, 10}},
    {240, 320, {0, 0, 1, 2, 3, 3, 4, 5}},
    {2, 5, {0, 0, 0, 1, 1}},
    {5, 2, {0, 3}},
};

// Pixel i of the source holds i in its first byte and a marker of the depth in the others.
void MarkPixel(uint8_t* p, int nBpp, int i) {
  // The index wraps after 255, which the 320-pixel source passes, but the indices expected in the
  // tables go no higher than 10.
  p[0] = static_cast<uint8_t>(i);
  // The other bytes differ from one another, so a pixel fetched one byte off its boundary does not
  // match.
  for (int b = 1; b < nBpp; ++b) p[b] = static_cast<uint8_t>(0xA0 + b);
}

TEST_P(StretchAtLevel, ColumnsFollowTheRules) {
  for (const Mapping& m : kMappings) {
    for (int bits : {8, 16, 24, 32}) {
      const int bpp = bits / 8;
      // The 0xEE fill is no expected value, so a pixel the blitter never wrote fails the
      // comparison.
      std::vector<uint8_t> src(StrideOf(m.s, bits)), dst(StrideOf(m.d, bits), 0xEE);
      for (int i = 0; i < m.s; ++i) MarkPixel(&src[i * bpp], bpp, i);
      Blit(bits, dst.data(), m.d, 0, 0, m.d, 1, src.data(), m.s, 0, 0, m.s, 1);
      for (size_t j = 0; j < m.first.size(); ++j) {
        uint8_t want[4];
        MarkPixel(want, bpp, m.first[j]);
        EXPECT_EQ(0, std::memcmp(want, &dst[j * bpp], bpp))
            << m.s << " -> " << m.d << " at " << bits << " bits, pixel " << j;
      }
    }
  }
}

TEST_P(StretchAtLevel, RowsFollowTheRules) {
  for (const Mapping& m : kMappings) {
    // Rows of three 24-bit pixels, each row filled with its number.
    const int stride = StrideOf(3, 24);
    std::vector<uint8_t> src(m.s * stride), dst(m.d * stride, 0xEE);
    // Only the nine pixel bytes of the 12-byte row are filled and later compared; the last three
    // are padding.
    for (int r = 0; r < m.s; ++r) std::memset(&src[r * stride], r & 0xFF, 9);
    Blit(24, dst.data(), 3, 0, 0, 3, m.d, src.data(), 3, 0, 0, 3, m.s);
    for (size_t j = 0; j < m.first.size(); ++j) {
      const std::vector<uint8_t> want(9, static_cast<uint8_t>(m.first[j]));
      EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin() + j * stride))
          << m.s << " -> " << m.d << " rows, row " << j;
    }
  }
}

TEST_P(StretchAtLevel, EqualSizesCopyRowsAndLeaveFillBytes) {
  // Five 24-bit pixels are 15 bytes of a 16-byte row.
  const int stride = StrideOf(5, 24);
  std::vector<uint8_t> src(3 * stride), dst(3 * stride, 0xEE);
  // Multiplying by 7 gives all 48 bytes different values, none of them 0xEE, so a row from the
  // wrong place or a copied fill byte shows up.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  Blit(24, dst.data(), 5, 0, 0, 5, 3, src.data(), 5, 0, 0, 5, 3);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(0, std::memcmp(&src[r * stride], &dst[r * stride], 15)) << "row " << r;
    EXPECT_EQ(0xEE, dst[r * stride + 15]) << "fill byte of row " << r;
  }
}

TEST_P(StretchAtLevel, RectangleStartsAtItsByteOffset) {
  // (3, 2) in an 8-bit bitmap of width 10 (stride 12) is byte 27, in both bitmaps.
  std::vector<uint8_t> src(4 * 12), dst(4 * 12, 0xEE);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  Blit(8, dst.data(), 10, 3, 2, 1, 1, src.data(), 10, 3, 2, 1, 1);
  // Source bytes run from 0 to 47, so any stray write changes a 0xEE. Byte 27 is 2 * 12 + 3, row 2
  // and column 3.
  for (size_t i = 0; i < dst.size(); ++i) EXPECT_EQ(i == 27 ? 27 : 0xEE, dst[i]) << "byte " << i;
}

// The rows cover differing depths, equal depths that are not 8, 16, 24 or 32, and a zero or
// negative size on either side.
TEST_P(StretchAtLevel, RefusalsLeaveTheDestination) {
  struct Row {
    int dstBits, srcBits, sw, sh, dw, dh;
  } const rows[] = {
      {32, 24, 4, 4, 4, 4}, {24, 32, 4, 4, 4, 4},  {4, 4, 4, 4, 4, 4},   {1, 1, 4, 4, 4, 4},
      {0, 0, 4, 4, 4, 4},   {15, 15, 4, 4, 4, 4},  {12, 12, 4, 4, 4, 4}, {24, 24, 0, 4, 4, 4},
      {24, 24, 4, 0, 4, 4}, {24, 24, 4, 4, 0, 4},  {24, 24, 4, 4, 4, 0}, {8, 8, -3, 4, 4, 4},
      {8, 8, 4, 4, 4, -1},  {32, 32, 4, 4, -4, 4},
  };
  for (const Row& r : rows) {
    // Both buffers hold 4 x 4 pixels at 32 bits, the largest case, so a positive-size blit that
    // was not refused would stay inside and leave 0x11 behind.
    std::vector<uint8_t> src(4 * 16, 0x11), dst(4 * 16, 0xEE);
    Blit(r.dstBits, dst.data(), 4, 0, 0, r.dw, r.dh, src.data(), 4, 0, 0, r.sw, r.sh, r.srcBits);
    EXPECT_EQ(std::vector<uint8_t>(4 * 16, 0xEE), dst)
        << r.srcBits << " -> " << r.dstBits << " bits, " << r.sw << "x" << r.sh << " -> " << r.dw
        << "x" << r.dh;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, StretchAtLevel, testing::ValuesIn(AllLevels()), LevelName);

TEST(DibStretch, UsesTheBestLevelOfTheProcessor) {
  // The public entry point gives the same bytes as the explicit level.
  const int stride = StrideOf(400, 24);
  std::vector<uint8_t> src(stride * 30);
  // The i >> 8 term shifts the pattern every 256 bytes; without it the bytes would repeat with
  // that period and could hide a wrong offset.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  // Rows of 320 pixels at 24 bits are exactly 960 bytes, with no padding, so comparing the whole
  // buffers compares pixels only.
  std::vector<uint8_t> a(StrideOf(320, 24) * 24, 0), b = a;
  const DibHeader dst{320, 24}, srch{400, 24};
  DibStretch(&dst, a.data(), 0, 0, 320, 24, &srch, src.data(), 0, 0, 400, 30);
  // The portable level needs no skip. 400 to 320 and 30 to 24 are both reductions of class 5.
  corva::imaging::DibStretchAt(Isa::Portable, &dst, b.data(), 0, 0, 320, 24, &srch, src.data(), 0,
                               0, 400, 30);
  EXPECT_EQ(b, a);
}

}  // namespace
