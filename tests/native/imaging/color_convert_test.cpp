// The converter's rules: layouts, known colours, scaling, mirroring, refusals and black.
#include "imaging/color_convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "convert_test_util.h"
#include "imaging/dib_stretch.h"

namespace {

using corva::imaging::ConstPicture;
using corva::imaging::ConvertPicture;
using corva::imaging::FillPicture;
using corva::imaging::LayoutPicture;
using corva::imaging::Picture;
using corva::imaging::PixelFormat;

// Decides how a PixelValue is to be read: B, G, R when true, Y, U, V when false. The tests use it
// to choose which values to write and which to expect.
bool IsRgbFormat(PixelFormat f) { return f == PixelFormat::kRgb24 || f == PixelFormat::kRgb32; }

// What LayoutPicture should answer for one request: the return value in size, and the place and
// row step of each plane.
struct LayoutCase {
  PixelFormat format;
  int width, height;
  bool bottomUp;
  size_t size;
  ptrdiff_t plane[3];  // offsets from the buffer, -1 for unused
  // Bytes from one shown row to the next; negative where the first shown row lies last in memory.
  ptrdiff_t stride[3];
};

// RGB rows are rounded up to four bytes: 5 pixels of RGB24 take 15 bytes, so 16, and three rows
// take 48. Bottom-up, the first shown row starts at 2 * 16 = 32 and the stride is -16. The YUY2
// and NV12 entries also ask for bottom-up, yet expect positive strides, since only RGB is turned
// over. YV12 stores V at 24 and U at 30, but plane 1 is still U, so its offsets read 30, 24.
const LayoutCase kLayouts[] = {
    {PixelFormat::kRgb24, 5, 3, true, 48, {32, -1, -1}, {-16, 0, 0}},
    {PixelFormat::kRgb24, 5, 3, false, 48, {0, -1, -1}, {16, 0, 0}},
    {PixelFormat::kRgb24, 320, 240, true, 230400, {239 * 960, -1, -1}, {-960, 0, 0}},
    {PixelFormat::kRgb32, 3, 2, true, 24, {12, -1, -1}, {-12, 0, 0}},
    {PixelFormat::kYuy2, 6, 2, true, 24, {0, -1, -1}, {12, 0, 0}},
    {PixelFormat::kUyvy, 2, 1, false, 4, {0, -1, -1}, {4, 0, 0}},
    {PixelFormat::kNv12, 6, 4, true, 36, {0, 24, -1}, {6, 6, 0}},
    {PixelFormat::kI420, 6, 4, false, 36, {0, 24, 30}, {6, 3, 3}},
    {PixelFormat::kYv12, 6, 4, false, 36, {0, 30, 24}, {6, 3, 3}},
};

TEST(LayoutPicture, PlacesPlanesAndRows) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(testing::Message() << FormatName(c.format) << " " << c.width << "x" << c.height
                                    << (c.bottomUp ? " bottom-up" : ""));
    std::vector<uint8_t> buffer(c.size);
    Picture pic;
    // With a null buffer the call still returns the size needed, which is how callers learn how
    // much to allocate. The next call, with real memory, gives the pointers that are compared.
    ASSERT_EQ(c.size, LayoutPicture(c.format, c.width, c.height, c.bottomUp,
                                    static_cast<uint8_t*>(nullptr), &pic));
    ASSERT_EQ(c.size, LayoutPicture(c.format, c.width, c.height, c.bottomUp, buffer.data(), &pic));
    EXPECT_EQ(c.format, pic.format);
    EXPECT_EQ(c.width, pic.width);
    EXPECT_EQ(c.height, pic.height);
    for (int p = 0; p < 3; ++p) {
      // Planes the format doesn't use are left unchecked, so LayoutPicture may leave anything in
      // them.
      if (c.plane[p] < 0) continue;
      EXPECT_EQ(c.plane[p], pic.plane[p] - buffer.data()) << "plane " << p;
      EXPECT_EQ(c.stride[p], pic.stride[p]) << "plane " << p;
    }
    // The overload for read-only memory has to agree with the writable one on where the first
    // shown row is and how to step from it.
    ConstPicture view;
    ASSERT_EQ(c.size, LayoutPicture(c.format, c.width, c.height, c.bottomUp,
                                    static_cast<const uint8_t*>(buffer.data()), &view));
    EXPECT_EQ(pic.plane[0], view.plane[0]);
    EXPECT_EQ(pic.stride[0], view.stride[0]);
  }
}

// 4:2:0 formats need even width and height, and 4:2:2 formats an even width, because their chroma
// samples cover whole pairs. RGB24 has no such rule, so 40000x2 is refused for its width alone.
// The last entry is a value outside the enumeration.
TEST(LayoutPicture, RefusesSizesTheFormatCannotHold) {
  struct Bad {
    PixelFormat format;
    int width, height;
  };
  const Bad kBad[] = {
      {PixelFormat::kRgb24, 0, 10},        {PixelFormat::kRgb32, 10, -1},
      {PixelFormat::kI420, 5, 4},          {PixelFormat::kNv12, 4, 5},
      {PixelFormat::kYv12, 3, 3},          {PixelFormat::kYuy2, 7, 2},
      {PixelFormat::kUyvy, 1, 1},          {PixelFormat::kRgb24, 40000, 2},
      {static_cast<PixelFormat>(9), 4, 4},
  };
  uint8_t buffer[64] = {};
  for (const Bad& b : kBad) {
    Picture pic;
    // A marker that must survive: a refused call returns 0 and may not have begun to fill in the
    // picture.
    pic.width = 123;
    EXPECT_EQ(0u, LayoutPicture(b.format, b.width, b.height, true, buffer, &pic))
        << static_cast<int>(b.format) << " " << b.width << "x" << b.height;
    EXPECT_EQ(123, pic.width);
  }
}

// Colours with their BT.601 limited-range values: B, G, R and Y, U, V.
struct KnownColour {
  const char* name;
  PixelValue bgr, yuv;
};

// The RGB triples are stored blue first, so red is {0, 0, 255}. Luma runs from 16 to 235: grey 128
// gives 16 + 219 * 128 / 255 = 125.9, rounded to 126, and its chroma stays at the neutral 128.
const KnownColour kColours[] = {
    {"white", {{255, 255, 255}}, {{235, 128, 128}}}, {"black", {{0, 0, 0}}, {{16, 128, 128}}},
    {"red", {{0, 0, 255}}, {{81, 90, 240}}},         {"green", {{0, 255, 0}}, {{145, 54, 34}}},
    {"blue", {{255, 0, 0}}, {{41, 240, 110}}},       {"grey", {{128, 128, 128}}, {{126, 128, 128}}},
};

// In YUV formats neighbouring pixels share a chroma sample, which is therefore written several
// times; that does no harm here because every pixel gets the same value.
void Flood(const Picture& pic, PixelValue v) {
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) WritePixel(pic, x, y, v);
}

// Every format into every format, enlarged, reduced and at equal size: each pixel of the
// destination carries the colour's values within one step.
TEST(ConvertPicture, KnownColoursBetweenAllFormats) {
  // Source width and height, then destination width and height. All are even, so that each format
  // accepts them, and 8 to 14 is not a whole ratio.
  const int kSizes[][4] = {{8, 6, 8, 6}, {8, 6, 14, 10}, {14, 10, 4, 2}};
  for (const KnownColour& colour : kColours) {
    for (PixelFormat from : kAllFormats) {
      for (PixelFormat to : kAllFormats) {
        for (const auto& size : kSizes) {
          SCOPED_TRACE(testing::Message()
                       << colour.name << " " << FormatName(from) << " " << size[0] << "x" << size[1]
                       << " to " << FormatName(to) << " " << size[2] << "x" << size[3]);
          OwnedPicture src(from, size[0], size[1]);
          Flood(src.pic, IsRgbFormat(from) ? colour.bgr : colour.yuv);
          // The fill 0x55 is 85, more than one step away from every component in kColours, so a
          // pixel that was never written fails the comparison.
          OwnedPicture dst(to, size[2], size[3], true, 0x55);
          ASSERT_TRUE(ConvertPicture(src.View(), dst.pic));
          // The expectation depends on the destination's format alone: whatever the source format,
          // the same colour must arrive.
          const PixelValue want = IsRgbFormat(to) ? colour.bgr : colour.yuv;
          for (int y = 0; y < size[3]; ++y) {
            for (int x = 0; x < size[2]; ++x) {
              const PixelValue got = ReadPixel(dst.pic, x, y);
              for (int i = 0; i < 3; ++i)
                ASSERT_LE(std::abs(got.c[i] - want.c[i]), 1)
                    << "pixel " << x << "," << y << " component " << i << ": " << got.c[i];
              // ReadPixel returns three components only, so RGB32's fourth byte is checked here.
              // The stride may be negative, and the plane pointer is at the first shown row, so y
              // counts downwards on screen either way.
              if (to == PixelFormat::kRgb32) {
                ASSERT_EQ(0xFF, dst.pic.plane[0][y * dst.pic.stride[0] + 4 * x + 3]);
              }
            }
          }
        }
      }
    }
  }
}

// Chroma made from RGB averages the pixels a sample covers: a red row over a blue row gives the
// chroma of their mixture (R 128, B 128), not that of either.
TEST(ConvertPicture, RgbChromaAveragesTheSample) {
  // The mixture's chroma is also the mean of the two colours' own values: U is (90 + 240) / 2 =
  // 165 and V is (240 + 110) / 2 = 175. Taking one row only would give 90 and 240, or 240 and 110.
  for (PixelFormat to : {PixelFormat::kI420, PixelFormat::kNv12, PixelFormat::kYv12}) {
    OwnedPicture src(PixelFormat::kRgb24, 2, 2, false);
    WritePixel(src.pic, 0, 0, {{0, 0, 255}});
    WritePixel(src.pic, 1, 0, {{0, 0, 255}});
    WritePixel(src.pic, 0, 1, {{255, 0, 0}});
    WritePixel(src.pic, 1, 1, {{255, 0, 0}});
    OwnedPicture dst(to, 2, 2);
    ASSERT_TRUE(ConvertPicture(src.View(), dst.pic));
    // These values are exact. Red's luma comes out as 82, one above the 81 in kColours, which is
    // the step that the colour test allows.
    EXPECT_EQ(82, ReadPixel(dst.pic, 0, 0).c[0]);
    EXPECT_EQ(41, ReadPixel(dst.pic, 1, 1).c[0]);
    // ReadPixel gives U before V whatever the order in memory, so one pair of numbers serves I420,
    // NV12 and YV12.
    EXPECT_EQ(165, ReadPixel(dst.pic, 0, 0).c[1]) << FormatName(to);
    EXPECT_EQ(175, ReadPixel(dst.pic, 0, 0).c[2]) << FormatName(to);
  }
  // 4:2:2 averages along the row only.
  OwnedPicture src(PixelFormat::kRgb32, 2, 1);
  WritePixel(src.pic, 0, 0, {{0, 0, 255}});
  WritePixel(src.pic, 1, 0, {{255, 0, 0}});
  OwnedPicture dst(PixelFormat::kYuy2, 2, 1);
  ASSERT_TRUE(ConvertPicture(src.View(), dst.pic));
  EXPECT_EQ(165, ReadPixel(dst.pic, 0, 0).c[1]);
  EXPECT_EQ(175, ReadPixel(dst.pic, 0, 0).c[2]);
}

// Between YUV formats of the same size nothing is recomputed: through any chain that keeps the
// chroma resolution (or raises it and lowers it again) the bytes come back unchanged.
TEST(ConvertPicture, YuvChainsAreLossless) {
  // Each chain ends in the format it began with, so whole buffers can be compared. Going from I420
  // to YUY2 repeats each chroma row, and going back to NV12 merges two equal rows, which loses
  // nothing. The chain that starts from YUY2 never passes through 4:2:0, where its differing
  // chroma rows would be merged for good.
  const std::vector<std::vector<PixelFormat>> kChains = {
      {PixelFormat::kI420, PixelFormat::kNv12, PixelFormat::kYv12, PixelFormat::kI420},
      {PixelFormat::kI420, PixelFormat::kYuy2, PixelFormat::kUyvy, PixelFormat::kNv12,
       PixelFormat::kI420},
      {PixelFormat::kYuy2, PixelFormat::kUyvy, PixelFormat::kYuy2},
  };
  for (const auto& chain : kChains) {
    // YUV rows carry no padding, so the noise lies only in bytes that a conversion carries over.
    // At 34 pixels the chroma rows have an odd 17 samples.
    OwnedPicture first(chain.front(), 34, 6);
    FillNoise(first.bytes, 7);
    ConstPicture from = first.View();
    // Keeps each step's picture alive while the next one reads it, since a view only points into
    // its bytes. The pointers are needed because OwnedPicture can't be copied.
    std::vector<std::unique_ptr<OwnedPicture>> owned;
    for (size_t i = 1; i < chain.size(); ++i) {
      owned.push_back(std::make_unique<OwnedPicture>(chain[i], 34, 6));
      ASSERT_TRUE(ConvertPicture(from, owned.back()->pic)) << FormatName(chain[i]);
      from = owned.back()->View();
    }
    EXPECT_EQ(first.bytes, owned.back()->bytes) << FormatName(chain[1]);
  }
}

// RGB into RGB of the same depth is the stretch blitter's nearest-neighbour rule, here on
// top-down rows so that both count rows the same way.
TEST(ConvertPicture, ScalesLikeTheStretchBlitter) {
  const int kSizes[][4] = {{4, 5, 10, 2}, {10, 2, 4, 5},    {320, 240, 240, 320},
                           {7, 3, 3, 7},  {33, 17, 33, 17}, {640, 360, 320, 240}};
  for (PixelFormat f : {PixelFormat::kRgb24, PixelFormat::kRgb32}) {
    const uint16_t bits = f == PixelFormat::kRgb24 ? 24 : 32;
    for (const auto& s : kSizes) {
      SCOPED_TRACE(testing::Message()
                   << bits << " bits " << s[0] << "x" << s[1] << " to " << s[2] << "x" << s[3]);
      OwnedPicture src(f, s[0], s[1], false);
      FillNoise(src.bytes, 3);
      // The converter sets RGB32's fourth byte to 0xFF whatever the source holds. Giving the
      // source the same value there lets the two results be compared as whole buffers.
      if (bits == 32)
        for (size_t i = 3; i < src.bytes.size(); i += 4) src.bytes[i] = 0xFF;
      OwnedPicture dst(f, s[2], s[3], false);
      // Both destinations start as zeros, so the comparison also covers row padding: 3 pixels of
      // RGB24 take 9 bytes of a 12-byte row, and neither routine may touch the other 3.
      OwnedPicture want(f, s[2], s[3], false);
      ASSERT_TRUE(ConvertPicture(src.View(), dst.pic));
      const DibHeader sh{s[0], bits}, dh{s[2], bits};
      DibStretch(&dh, want.bytes.data(), 0, 0, s[2], s[3], &sh, src.bytes.data(), 0, 0, s[0], s[1]);
      EXPECT_EQ(want.bytes, dst.bytes);
    }
  }
}

// The mirrored picture is the plain one flipped left to right, chroma samples included.
TEST(ConvertPicture, MirrorFlipsTheFinishedPicture) {
  const int kSizes[][4] = {{12, 6, 12, 6}, {12, 6, 20, 8}, {20, 8, 6, 4}};
  for (PixelFormat from : kAllFormats) {
    for (PixelFormat to : kAllFormats) {
      for (const auto& s : kSizes) {
        SCOPED_TRACE(testing::Message() << FormatName(from) << " " << s[0] << "x" << s[1] << " to "
                                        << FormatName(to) << " " << s[2] << "x" << s[3]);
        OwnedPicture src(from, s[0], s[1]);
        FillNoise(src.bytes, 11);
        OwnedPicture plain(to, s[2], s[3]);
        OwnedPicture mirrored(to, s[2], s[3]);
        ASSERT_TRUE(ConvertPicture(src.View(), plain.pic));
        ASSERT_TRUE(ConvertPicture(src.View(), mirrored.pic, true));
        for (int y = 0; y < s[3]; ++y) {
          for (int x = 0; x < s[2]; ++x) {
            const PixelValue a = ReadPixel(plain.pic, x, y);
            // Widths are even, so a mirrored pixel falls into the mirrored chroma pair: at width
            // 12, pixel 0 of pair 0 matches pixel 11 of pair 5.
            const PixelValue b = ReadPixel(mirrored.pic, s[2] - 1 - x, y);
            for (int i = 0; i < 3; ++i)
              ASSERT_EQ(a.c[i], b.c[i]) << "pixel " << x << "," << y << " component " << i;
          }
        }
      }
    }
  }
}

// Refused conversions answer false and leave the destination's bytes as they were.
TEST(ConvertPicture, RefusesUnusablePicturesAndWritesNothing) {
  // A usable partner, so that a refusal can come only from the picture under test.
  OwnedPicture goodSrc(PixelFormat::kI420, 8, 8);
  struct Case {
    const char* what;
    PixelFormat format;
    int width, height;
    // Damages the picture after it has been laid out; null where the size alone is the reason for
    // refusal.
    void (*spoil)(Picture&);
  };
  // The short stride has the right sign but steps 20 bytes, while 8 pixels of RGB24 need 24. With
  // the missing plane, the first two are still valid, so the check must come before any of them is
  // written.
  const Case kCases[] = {
      {"odd 4:2:0 width", PixelFormat::kI420, 7, 8, nullptr},
      {"odd 4:2:0 height", PixelFormat::kNv12, 8, 7, nullptr},
      {"odd 4:2:2 width", PixelFormat::kYuy2, 7, 8, nullptr},
      {"zero width", PixelFormat::kRgb24, 0, 8, nullptr},
      {"negative height", PixelFormat::kRgb32, 8, -8, nullptr},
      {"missing plane", PixelFormat::kI420, 8, 8, [](Picture& p) { p.plane[2] = nullptr; }},
      {"short stride", PixelFormat::kRgb24, 8, 8, [](Picture& p) { p.stride[0] = -20; }},
      {"unknown format", PixelFormat::kRgb24, 8, 8,
       [](Picture& p) { p.format = static_cast<PixelFormat>(-1); }},
  };
  std::vector<uint8_t> bytes(1024, 0x5A);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Picture bad;
    bad.format = c.format;
    bad.width = c.width;
    bad.height = c.height;
    // The layout is made for a good 8x8 picture and the case's own size put back afterwards.
    // Planes and strides are then plausible, and the size is all that is wrong.
    if (LayoutPicture(c.format, 8, 8, true, bytes.data(), &bad)) {
      bad.width = c.width;
      bad.height = c.height;
    } else {
      for (uint8_t*& p : bad.plane) p = bytes.data() + 256;
      for (ptrdiff_t& s : bad.stride) s = 16;
    }
    if (c.spoil) c.spoil(bad);
    // As destination.
    EXPECT_FALSE(ConvertPicture(goodSrc.View(), bad));
    EXPECT_EQ(std::vector<uint8_t>(1024, 0x5A), bytes);
    // As source, into a good destination.
    OwnedPicture dst(PixelFormat::kRgb24, 8, 8, true, 0x33);
    const ConstPicture badSrc = corva::imaging::AsConstPicture(bad);
    EXPECT_FALSE(ConvertPicture(badSrc, dst.pic));
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes.size(), 0x33), dst.bytes);
    // FillPicture has to refuse the same pictures, again without writing a byte.
    FillPicture(bad);
    EXPECT_EQ(std::vector<uint8_t>(1024, 0x5A), bytes);
  }
}

TEST(FillPicture, PaintsBlackAndKeepsRowPadding) {
  for (PixelFormat f : kAllFormats) {
    SCOPED_TRACE(FormatName(f));
    OwnedPicture pic(f, 6, 4, true, 0x77);
    FillPicture(pic.pic);
    const PixelValue want = IsRgbFormat(f) ? PixelValue{{0, 0, 0}} : PixelValue{{16, 128, 128}};
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        const PixelValue got = ReadPixel(pic.pic, x, y);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(want.c[i], got.c[i]) << x << "," << y;
      }
    }
    // Counting the marker is unambiguous because black is made of 0, 16, 128 and 0xFF, none of
    // which equals 0x77.
    size_t untouched = 0;
    for (uint8_t b : pic.bytes) untouched += b == 0x77;
    // RGB24 rows of 18 bytes are padded to 20; RGB32's X bytes become 0xFF.
    EXPECT_EQ(f == PixelFormat::kRgb24 ? 8u : 0u, untouched);
    if (f == PixelFormat::kRgb32) {
      for (size_t i = 3; i < pic.bytes.size(); i += 4) ASSERT_EQ(0xFF, pic.bytes[i]);
    }
  }
}

// A picture flipped in place is the picture that the converter shows mirrored at its own size
// and format, for every format and for sizes with an odd number of pairs or pixels.
TEST(MirrorPicture, FlipsInPlaceAsTheConverterMirrors) {
  struct Size {
    int w, h;
  };
  for (PixelFormat f : kAllFormats) {
    // Even sizes suit every format. Widths 2, 6, 10 and 34 give 1, 3, 5 and 17 pairs, so there is
    // a middle pair that stays in place while its two lumas change sides.
    for (Size size : {Size{2, 2}, Size{6, 4}, Size{10, 2}, Size{34, 6}}) {
      SCOPED_TRACE(std::string(FormatName(f)) + " " + std::to_string(size.w));
      OwnedPicture pic(f, size.w, size.h, true, 0);
      FillNoise(pic.bytes, static_cast<uint32_t>(size.w * 7 + size.h));
      OwnedPicture mirrored(f, size.w, size.h, true, 0);
      ASSERT_TRUE(ConvertPicture(pic.View(), mirrored.pic, true));
      // Copied through the converter instead of byte by byte, so that padding and RGB32's fourth
      // byte hold what a conversion leaves there and not the noise.
      OwnedPicture copy(f, size.w, size.h, true, 0);
      ASSERT_TRUE(ConvertPicture(pic.View(), copy.pic, false));
      corva::imaging::MirrorPicture(copy.pic);
      for (int y = 0; y < size.h; ++y) {
        for (int x = 0; x < size.w; ++x) {
          const PixelValue want = ReadPixel(mirrored.pic, x, y);
          const PixelValue got = ReadPixel(copy.pic, x, y);
          for (int i = 0; i < 3; ++i) ASSERT_EQ(want.c[i], got.c[i]) << x << "," << y;
        }
      }
      // Flipped back, it is the picture it was.
      corva::imaging::MirrorPicture(copy.pic);
      // Made the same way as the copy was, so the whole buffers must match after two flips,
      // including the bytes that ReadPixel doesn't show.
      OwnedPicture again(f, size.w, size.h, true, 0);
      ASSERT_TRUE(ConvertPicture(pic.View(), again.pic, false));
      EXPECT_EQ(again.bytes, copy.bytes);
    }
  }
}

}  // namespace
