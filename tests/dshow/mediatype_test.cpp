// CMediaType: deep copies, ownership of the format block, equality and partial matching.
#include "dshow/streams.h"

#include <gtest/gtest.h>

#include "tests/dshow/test_filters.h"
#include "tests/support/hresult.h"

namespace {

TEST(DshowMediaType, CopiesOwnTheirFormatBlock) {
  CMediaType a;
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(nullptr, a.Format());
  MakeVideoType(&a, 320, 240, 24, 15);
  EXPECT_TRUE(a.IsValid());
  // 320 x 240 pixels at 3 bytes each give 230400.
  EXPECT_EQ(230400u, a.GetSampleSize());

  CMediaType b(a);
  EXPECT_TRUE(a == b);
  // Fatal on failure, because the next line writes through b's block and would change a as well if
  // the two shared it.
  ASSERT_NE(a.Format(), b.Format());  // a copy of the block, not the same block
  // Only a byte inside the block changes, so equality has to compare the block's contents and not
  // just its length.
  reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 160;
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);

  CMediaType c;
  c = a;
  EXPECT_TRUE(c == a);
  c = c;  // self-assignment keeps the block
  EXPECT_TRUE(c == a);
  // Validity hangs on the major type: clearing it is enough to make c invalid.
  c.SetType(&GUID_NULL);
  EXPECT_FALSE(c.IsValid());
  EXPECT_FALSE(c == a);

  // The helpers: a heap copy freed by DeleteMediaType, a copy into a caller's structure.
  AM_MEDIA_TYPE* pmt = CreateMediaType(&a);
  ASSERT_NE(nullptr, pmt);
  EXPECT_NE(a.Format(), pmt->pbFormat);
  // The temporary makes its own copy of the block and frees it at the end of the statement, so pmt
  // still has to be deleted.
  EXPECT_TRUE(CMediaType(*pmt) == a);
  DeleteMediaType(pmt);
  DeleteMediaType(nullptr);
  AM_MEDIA_TYPE mt;
  // mt is uninitialised on purpose: the copy overwrites the whole structure and frees nothing that
  // was in it.
  ASSERT_HR(S_OK, CopyMediaType(&mt, &a));
  EXPECT_EQ(a.cbFormat, mt.cbFormat);
  // Frees the block but not the structure, which is on the stack here; DeleteMediaType is for
  // structures that came from the heap.
  FreeMediaType(mt);
  EXPECT_EQ(nullptr, mt.pbFormat);
  EXPECT_EQ(0u, mt.cbFormat);
  EXPECT_HR(E_POINTER, CopyMediaType(nullptr, &a));
}

TEST(DshowMediaType, FormatBufferAllocation) {
  CMediaType mt(&MEDIATYPE_Video);
  BYTE* p = mt.AllocFormatBuffer(16);
  ASSERT_NE(nullptr, p);
  for (int i = 0; i < 16; i++) p[i] = static_cast<BYTE>(i);
  EXPECT_EQ(p, mt.AllocFormatBuffer(16));  // same size: the block is kept
  BYTE* q = mt.ReallocFormatBuffer(32);
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(32u, mt.FormatLength());
  // The first 16 bytes survive the growth; the 16 new ones are not checked, as their contents are
  // unspecified.
  for (int i = 0; i < 16; i++) EXPECT_EQ(i, q[i]);
  BYTE bytes[4] = {9, 8, 7, 6};
  EXPECT_TRUE(mt.SetFormat(bytes, 4));
  EXPECT_EQ(4u, mt.FormatLength());
  EXPECT_EQ(7, mt.Format()[2]);
  mt.ResetFormatBuffer();
  EXPECT_EQ(nullptr, mt.Format());
  EXPECT_EQ(0u, mt.FormatLength());
  // A sample size of 0 stands for samples of variable size.
  mt.SetSampleSize(0);
  EXPECT_FALSE(mt.IsFixedSize());
  EXPECT_EQ(0u, mt.GetSampleSize());
}

TEST(DshowMediaType, PartialMatching) {
  CMediaType full;
  MakeVideoType(&full, 64, 48, 24);
  CMediaType other;
  MakeVideoType(&other, 64, 48, 32);
  CMediaType any;
  CMediaType video(&MEDIATYPE_Video);
  CMediaType audio(&MEDIATYPE_Audio);
  CMediaType rgb24(&MEDIATYPE_Video);
  rgb24.SetSubtype(&MEDIASUBTYPE_RGB24);
  CMediaType rgb32(&MEDIATYPE_Video);
  rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
  // A field left null in the partial type matches anything. rgb32 agrees on the major type and
  // fails on the subtype; other has its fields filled in, so it is not partial and has to match
  // outright.
  struct {
    CMediaType* pPartial;
    bool bMatches;
    bool bPartial;
  } cases[] = {
      {&any, true, true},    {&video, true, true}, {&audio, false, true},  {&rgb24, true, true},
      {&rgb32, false, true}, {&full, true, false}, {&other, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bMatches, full.MatchesPartial(c.pPartial) != FALSE);
    EXPECT_EQ(c.bPartial, c.pPartial->IsPartiallySpecified() != FALSE);
  }
}

TEST(DshowMediaType, BitmapSubtypes) {
  // With BI_RGB the bit count picks the subtype, and a count without one, such as 12, gives
  // GUID_NULL. With a FOURCC the code itself decides: the last row gives YUY2 despite its 24 bits.
  struct {
    WORD bits;
    DWORD compression;
    const GUID* pSubtype;
  } cases[] = {
      {1, BI_RGB, &MEDIASUBTYPE_RGB1},   {4, BI_RGB, &MEDIASUBTYPE_RGB4},
      {8, BI_RGB, &MEDIASUBTYPE_RGB8},   {16, BI_RGB, &MEDIASUBTYPE_RGB555},
      {24, BI_RGB, &MEDIASUBTYPE_RGB24}, {32, BI_RGB, &MEDIASUBTYPE_RGB32},
      {12, BI_RGB, &GUID_NULL},          {24, MAKEFOURCC('Y', 'U', 'Y', '2'), &MEDIASUBTYPE_YUY2},
  };
  for (const auto& c : cases) {
    BITMAPINFOHEADER bih = {};
    bih.biSize = sizeof(bih);
    bih.biBitCount = c.bits;
    bih.biCompression = c.compression;
    EXPECT_TRUE(IsEqualGUID(*c.pSubtype, GetBitmapSubtype(&bih))) << c.bits;
  }
  // For BI_BITFIELDS the colour masks are read from directly behind the header, so header and
  // masks must sit together in memory. These masks cover 5, 6 and 5 bits, which tells RGB565 from
  // the RGB555 that plain 16-bit BI_RGB gives.
  struct {
    BITMAPINFOHEADER bih;
    DWORD masks[3];
  } bf = {};
  bf.bih.biSize = sizeof(bf.bih);
  bf.bih.biBitCount = 16;
  bf.bih.biCompression = BI_BITFIELDS;
  bf.masks[0] = 0xF800;
  bf.masks[1] = 0x07E0;
  bf.masks[2] = 0x001F;
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB565, GetBitmapSubtype(&bf.bih)));
}

}  // namespace
