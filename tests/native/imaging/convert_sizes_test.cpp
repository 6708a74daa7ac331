// Every pair of formats over generated sizes at every instruction set level, against the plain
// per-pixel conversion, with each plane in guarded memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert_test_util.h"
#include "guarded_memory.h"
#include "imaging/convert_rows.h"

namespace {

using corva::imaging::ConstPicture;
using corva::imaging::Isa;
using corva::imaging::Picture;
using corva::imaging::PixelFormat;

bool Is420(PixelFormat f) {
  return f == PixelFormat::kNv12 || f == PixelFormat::kI420 || f == PixelFormat::kYv12;
}
bool IsRgb(PixelFormat f) { return f == PixelFormat::kRgb24 || f == PixelFormat::kRgb32; }
int Planes(PixelFormat f) { return f == PixelFormat::kNv12 ? 2 : Is420(f) ? 3 : 1; }

bool Fits(PixelFormat f, int w, int h) {
  if (Is420(f)) return w % 2 == 0 && h % 2 == 0;
  if (!IsRgb(f)) return w % 2 == 0;
  return true;
}

// A picture whose planes each lie against one end of guarded memory, rows without padding.
// Bottom-up RGB has its shown first row last in memory.
struct GuardedPicture {
  std::vector<std::unique_ptr<GuardedArena>> arenas;
  Picture pic;

  GuardedPicture(PixelFormat f, int w, int h, bool bAgainstEnd, bool bBottomUp, uint32_t seed) {
    Picture layout;
    corva::imaging::LayoutPicture(f, w, h, false, static_cast<uint8_t*>(nullptr), &layout);
    pic.format = f;
    pic.width = w;
    pic.height = h;
    for (int p = 0; p < Planes(f); ++p) {
      const ptrdiff_t row = p == 0 ? (IsRgb(f)   ? (f == PixelFormat::kRgb24 ? 3 : 4)
                                      : Is420(f) ? 1
                                                 : 2) *
                                         w
                            : f == PixelFormat::kNv12 ? w
                                                      : w / 2;
      const int rows = p > 0 ? h / 2 : h;
      const size_t bytes = static_cast<size_t>(row) * rows;
      arenas.push_back(std::make_unique<GuardedArena>(bytes));
      uint8_t* b = bAgainstEnd ? arenas.back()->AtEnd(bytes) : arenas.back()->AtStart(bytes);
      std::vector<uint8_t> noise(bytes);
      FillNoise(noise, seed + 977u * p);
      std::copy(noise.begin(), noise.end(), b);
      const bool flip = bBottomUp && IsRgb(f);
      pic.plane[p] = flip ? b + (rows - 1) * row : b;
      pic.stride[p] = flip ? -row : row;
    }
  }

  ConstPicture View() const { return corva::imaging::AsConstPicture(pic); }

  // The shown rows of every plane, in order.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    for (int p = 0; p < Planes(pic.format); ++p) {
      const ptrdiff_t row = pic.stride[p] < 0 ? -pic.stride[p] : pic.stride[p];
      const int rows = p > 0 ? pic.height / 2 : pic.height;
      for (int y = 0; y < rows; ++y) {
        const uint8_t* r = pic.plane[p] + y * pic.stride[p];
        out.insert(out.end(), r, r + row);
      }
    }
    return out;
  }
};

struct Shape {
  int sw, sh, dw, dh;
  bool mirror;
};

std::string Describe(PixelFormat from, PixelFormat to, const Shape& s, bool againstEnd) {
  return std::string(FormatName(from)) + " " + std::to_string(s.sw) + "x" + std::to_string(s.sh) +
         " to " + FormatName(to) + " " + std::to_string(s.dw) + "x" + std::to_string(s.dh) +
         (s.mirror ? " mirrored" : "") +
         (againstEnd ? " (against the end)" : " (against the start)");
}

class ConvertAtLevel : public testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (GetParam() > corva::imaging::ProcessorIsa())
      GTEST_SKIP() << "this processor lacks " << corva::imaging::IsaName(GetParam());
  }

  // Compares one conversion with the reference; stops reporting after a few failures.
  void Check(PixelFormat from, PixelFormat to, const Shape& s, uint32_t seed) {
    if (!Fits(from, s.sw, s.sh) || !Fits(to, s.dw, s.dh) || m_nFailures >= 5) return;
    for (bool againstEnd : {true, false}) {
      const bool bottomUp = (seed & 1) != 0;
      GuardedPicture src(from, s.sw, s.sh, againstEnd, bottomUp, seed);
      GuardedPicture want(to, s.dw, s.dh, againstEnd, bottomUp, ~seed);
      GuardedPicture got(to, s.dw, s.dh, againstEnd, bottomUp, ~seed);
      ASSERT_TRUE(corva::imaging::ConvertPictureReference(src.View(), want.pic, s.mirror));
      ASSERT_TRUE(corva::imaging::ConvertPictureAt(GetParam(), src.View(), got.pic, s.mirror));
      if (want.Bytes() != got.Bytes()) {
        ++m_nFailures;
        const std::vector<uint8_t> a = want.Bytes(), b = got.Bytes();
        size_t i = 0;
        while (i < a.size() && a[i] == b[i]) ++i;
        ADD_FAILURE() << Describe(from, to, s, againstEnd) << ": byte " << i << " is " << int(b[i])
                      << ", wanted " << int(a[i]);
      }
    }
  }

  void CheckAllPairs(const Shape& s, uint32_t seed) {
    for (PixelFormat from : kAllFormats)
      for (PixelFormat to : kAllFormats) Check(from, to, s, seed++);
  }

  int m_nFailures = 0;
};

// Equal sizes are the routines' own paths: every width up to 80 covers each vector routine's
// whole blocks and every length of its tail.
TEST_P(ConvertAtLevel, EqualSizes) {
  for (int w = 1; w <= 80; ++w) {
    CheckAllPairs({w, 2, w, 2, false}, static_cast<uint32_t>(w));
    CheckAllPairs({w, 1, w, 1, false}, static_cast<uint32_t>(w * 7));
  }
  CheckAllPairs({320, 240, 320, 240, false}, 1);
  CheckAllPairs({642, 4, 642, 4, false}, 2);
  // Packed pictures this large are made one row at a time rather than two.
  CheckAllPairs({544, 258, 544, 258, false}, 3);
}

TEST_P(ConvertAtLevel, ScaledSizes) {
  const Shape kShapes[] = {
      {64, 48, 40, 30, false},
      {40, 30, 64, 48, false},
      {30, 20, 60, 40, false},
      {60, 40, 30, 20, false},
      {80, 40, 20, 10, false},
      {22, 14, 34, 18, false},
      {34, 18, 22, 14, false},
      {7, 5, 12, 6, false},
      {12, 6, 7, 5, false},
      {1600, 4, 1400, 4, false},
      {1500, 2, 3000, 4, false},
      {384, 216, 320, 240, false},
      {2, 2, 640, 4, false},
      {640, 2, 2, 2, false},
      // Equal widths, other heights.
      {40, 30, 40, 18, false},
      {40, 18, 40, 30, false},
      {36, 4, 36, 2, false},
  };
  uint32_t seed = 100;
  for (const Shape& s : kShapes) CheckAllPairs(s, seed += 50);
}

TEST_P(ConvertAtLevel, Mirrored) {
  const Shape kShapes[] = {
      {40, 6, 40, 6, false},   {2, 2, 2, 2, false},   {64, 48, 40, 30, false},
      {30, 20, 60, 40, false}, {33, 3, 33, 3, false},
  };
  uint32_t seed = 900;
  for (Shape s : kShapes) {
    s.mirror = true;
    CheckAllPairs(s, seed += 50);
  }
}

// Copies between pictures of one format: planes that lie one after another in source and
// destination alike may go as one block, but nothing outside the destination's planes (a gap
// between them, the guard page after them) may be written, and each plane lands in its own.
TEST_P(ConvertAtLevel, CopiesEachPlaneIntoItsOwn) {
  struct Placement {
    const char* what;
    PixelFormat format;
    ptrdiff_t dstGap;  // bytes left between the destination's first plane and the next
    bool sameGapInSource;
    bool swapChroma;  // the destination keeps V before U in memory, the source U before V
  };
  const Placement kCases[] = {
      {"I420 back to back", PixelFormat::kI420, 0, false, false},
      {"YV12 back to back", PixelFormat::kYv12, 0, false, false},
      {"NV12 back to back", PixelFormat::kNv12, 0, false, false},
      {"I420, gap after luma", PixelFormat::kI420, 16, false, false},
      {"NV12, gap after luma", PixelFormat::kNv12, 16, false, false},
      {"I420, the same gap in both", PixelFormat::kI420, 16, true, false},
      {"I420, chroma in the other order", PixelFormat::kI420, 0, false, true},
  };
  const int w = 36, h = 10;
  for (const Placement& c : kCases) {
    SCOPED_TRACE(c.what);
    const size_t luma = size_t{w} * h, chroma = luma / 4;
    const size_t total = luma + 2 * chroma;
    const ptrdiff_t srcGap = c.sameGapInSource ? c.dstGap : 0;
    GuardedArena srcArena(total + srcGap), dstArena(total + c.dstGap);
    uint8_t* src = srcArena.AtEnd(total + srcGap);
    uint8_t* dst = dstArena.AtEnd(total + c.dstGap);
    std::vector<uint8_t> noise(total + srcGap);
    FillNoise(noise, 41);
    std::copy(noise.begin(), noise.end(), src);
    std::fill(dst, dst + total + c.dstGap, uint8_t{0xA5});

    ConstPicture in;
    corva::imaging::LayoutPicture(c.format, w, h, false, static_cast<const uint8_t*>(src + srcGap),
                                  &in);
    in.plane[0] = src;
    Picture out;
    corva::imaging::LayoutPicture(c.format, w, h, false, dst + c.dstGap, &out);
    out.plane[0] = dst;  // the gap lies between luma and the next plane
    if (c.swapChroma) std::swap(out.plane[1], out.plane[2]);

    ASSERT_TRUE(corva::imaging::ConvertPictureAt(GetParam(), in, out, false));
    EXPECT_TRUE(std::equal(in.plane[0], in.plane[0] + luma, out.plane[0]));
    const size_t chromaBytes = c.format == PixelFormat::kNv12 ? 2 * chroma : chroma;
    for (int p = 1; p < Planes(c.format); ++p)
      EXPECT_TRUE(std::equal(in.plane[p], in.plane[p] + chromaBytes, out.plane[p]))
          << "plane " << p;
    EXPECT_TRUE(std::all_of(dst + luma, dst + luma + c.dstGap, [](uint8_t b) { return b == 0xA5; }))
        << "the gap was written";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ConvertAtLevel,
                         testing::Values(Isa::Portable, Isa::Sse2, Isa::Ssse3, Isa::Avx2),
                         [](const testing::TestParamInfo<Isa>& info) {
                           return std::string(corva::imaging::IsaName(info.param));
                         });

}  // namespace
