// The pin's one offered type, the two-stage acceptance test, the frame interval, the
// allocator request and IAMStreamConfig.

#include "sources/stream_imp.h"
#include "tests/filter/test_util.h"

#include <cstring>

namespace {

// The starting point of most tests here: each takes a fresh type and alters only what it is about.
CMediaType DefaultType() {
  CMediaType mt;
  SetDefaultVideoType(&mt);
  return mt;
}

// Points into mt's own format block, so writing through it edits mt. The pointer is good only
// until that block is replaced or freed.
VIDEOINFOHEADER* Vih(CMediaType& mt) { return reinterpret_cast<VIDEOINFOHEADER*>(mt.Format()); }

TEST(MediaType, DefaultTypeFieldByField) {
  LoadedFilter f;
  CMediaType mt;
  ASSERT_HR(S_OK, f.pin()->GetMediaType(0, &mt));
  EXPECT_TRUE(*mt.Type() == MEDIATYPE_Video);
  EXPECT_TRUE(*mt.Subtype() == MEDIASUBTYPE_RGB24);
  EXPECT_TRUE(*mt.FormatType() == FORMAT_VideoInfo);
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_FALSE(mt.IsTemporalCompressed());
  // A row of 320 pixels at 24 bits is 960 bytes, already a multiple of four, and 960 x 240 =
  // 230400.
  EXPECT_EQ(230400u, mt.GetSampleSize());
  EXPECT_EQ(nullptr, mt.pUnk);
  ASSERT_EQ(1128u, mt.FormatLength());
  const VIDEOINFOHEADER* vih = Vih(mt);
  const RECT empty = {0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(&empty, &vih->rcSource, sizeof(RECT)));
  EXPECT_EQ(0, memcmp(&empty, &vih->rcTarget, sizeof(RECT)));
  EXPECT_EQ(0u, vih->dwBitRate);
  EXPECT_EQ(0u, vih->dwBitErrorRate);
  // Zero: the offered type names no frame time of its own.
  EXPECT_EQ(0, vih->AvgTimePerFrame);
  const BITMAPINFOHEADER& bih = vih->bmiHeader;
  EXPECT_EQ(40u, bih.biSize);
  EXPECT_EQ(320, bih.biWidth);
  // Positive, which in a DIB header means that the bottom row comes first.
  EXPECT_EQ(240, bih.biHeight);
  EXPECT_EQ(1, bih.biPlanes);
  EXPECT_EQ(24, bih.biBitCount);
  EXPECT_EQ(static_cast<DWORD>(BI_RGB), bih.biCompression);
  EXPECT_EQ(230400u, bih.biSizeImage);
  EXPECT_EQ(0, bih.biXPelsPerMeter);
  EXPECT_EQ(0, bih.biYPelsPerMeter);
  EXPECT_EQ(0u, bih.biClrUsed);
  EXPECT_EQ(0u, bih.biClrImportant);
  // Everything after the header is zero.
  const BYTE* rest = mt.Format() + sizeof(VIDEOINFOHEADER);
  // The header takes 88 of the 1128 bytes, which leaves 1040 to look at. ASSERT stops at the first
  // byte that is not zero instead of reporting each one.
  for (size_t i = 0; i < 1128 - sizeof(VIDEOINFOHEADER); ++i) ASSERT_EQ(0, rest[i]) << i;

  CMediaType more;
  // An index past the one type is the end of the list, which is a success code; a negative index
  // is an error.
  EXPECT_HR(VFW_S_NO_MORE_ITEMS, f.pin()->GetMediaType(1, &more));
  EXPECT_HR(E_INVALIDARG, f.pin()->GetMediaType(-1, &more));
}

TEST(MediaType, EnumeratorYieldsOneType) {
  LoadedFilter f;
  IEnumMediaTypes* e = nullptr;
  ASSERT_HR(S_OK, f.pin()->EnumMediaTypes(&e));
  // Two slots for one type: S_FALSE together with a count of 1 shows that the list ends there. The
  // slots start null, so the clean-up below frees only what Next filled in.
  AM_MEDIA_TYPE* types[2] = {};
  ULONG fetched = 0;
  EXPECT_HR(S_FALSE, e->Next(2, types, &fetched));
  EXPECT_EQ(1u, fetched);
  // Frees the format block as well as the structure, both of which belong to the caller after
  // Next.
  if (types[0]) DeleteMediaType(types[0]);
  e->Release();
}

// The pin's structural rules, then the default source's rules.
struct CheckCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // or underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*edit)(CMediaType&);
  HRESULT hr;
};
// Lets GoogleTest print a case by its name; without it the structure would be dumped as bytes.
std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.name; }
class CheckType : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckType, Answers) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  GetParam().edit(mt);
  EXPECT_HR(GetParam().hr, f.pin()->CheckMediaType(&mt));
}

// Works out biSizeImage again, so a case is not refused for a stale image size: 640 x 480 at 24
// bits gives 921600. The subtype and the sample size stay as they were; a caller that needs them
// to agree sets them itself.
void SetSize(CMediaType& mt, LONG w, LONG h, WORD bits) {
  BITMAPINFOHEADER& bih = Vih(mt)->bmiHeader;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biBitCount = bits;
  bih.biSizeImage = DibImageSize(bih);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckType,
    testing::Values(
        CheckCase{"Default", [](CMediaType&) {}, S_OK},
        CheckCase{"WholeTarget",
                  [](CMediaType& mt) {
                    // A target rectangle is accepted when it covers the whole 320 x 240 picture;
                    // the next case takes a quarter of it and is refused.
                    Vih(mt)->rcTarget = {0, 0, 320, 240};
                  },
                  S_OK},
        CheckCase{"PartTarget",
                  [](CMediaType& mt) {
                    Vih(mt)->rcTarget = {0, 0, 160, 120};
                  },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"Source",
                  [](CMediaType& mt) {
                    // Stricter than the target: even a source rectangle that covers the whole
                    // picture is refused.
                    Vih(mt)->rcSource = {0, 0, 320, 240};
                  },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"VideoInfo2", [](CMediaType& mt) { mt.SetFormatType(&FORMAT_VideoInfo2); },
                  E_INVALIDARG},
        CheckCase{"Audio", [](CMediaType& mt) { mt.SetType(&MEDIATYPE_Audio); }, E_INVALIDARG},
        CheckCase{"NoFormat", [](CMediaType& mt) { mt.ResetFormatBuffer(); }, E_INVALIDARG},
        CheckCase{"Large", [](CMediaType& mt) { SetSize(mt, 640, 480, 24); }, E_INVALIDARG},
        CheckCase{"TopDown", [](CMediaType& mt) { SetSize(mt, 320, -240, 24); }, E_INVALIDARG},
        CheckCase{"Rgb32",
                  [](CMediaType& mt) {
                    // Depth and subtype change together, so the type does not contradict itself
                    // and is refused as a format the source does not list.
                    SetSize(mt, 320, 240, 32);
                    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
                  },
                  E_INVALIDARG}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(MediaType, CheckWhileRunningIsRefused) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  ASSERT_HR(S_OK, f.base()->Run(0));  // unconnected: no thread, only the state moves
  EXPECT_HR(E_UNEXPECTED, f.pin()->CheckMediaType(&mt));
  f.base()->Stop();
  // The same type passes once the filter has stopped, so the refusal above came from the running
  // state alone.
  EXPECT_HR(S_OK, f.pin()->CheckMediaType(&mt));
}

TEST(MediaType, FrameIntervalFromTheType) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  Vih(mt)->AvgTimePerFrame = 333333;
  EXPECT_HR(S_OK, f.pin()->SetMediaType(&mt));
  // The type counts in 100-ns units and m_nFrameTime in microseconds: 333333 / 10 = 33333, the
  // remainder dropped.
  EXPECT_EQ(33333, f.pin()->m_nFrameTime);
  Vih(mt)->AvgTimePerFrame = 0;
  EXPECT_HR(S_OK, f.pin()->SetMediaType(&mt));
  // A type with no frame time leaves the interval of the type before it in place.
  EXPECT_EQ(33333, f.pin()->m_nFrameTime);
}

// Records what the pin asks for and grants a chosen buffer size.
class FakeAllocator : public IMemAllocator {
 public:
  // A negative grant hands back the requested size unchanged; zero or more replaces it.
  explicit FakeAllocator(LONG grant) : m_grant(grant) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, because the allocator lives on the test's stack and must not delete itself on
  // Release.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override {
    // Kept apart from the answer, so a test can tell what the pin asked for from what it was
    // granted.
    requested = *pRequest;
    *pActual = *pRequest;
    if (m_grant >= 0) pActual->cbBuffer = m_grant;
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return E_NOTIMPL; }
  STDMETHODIMP Decommit() override { return E_NOTIMPL; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

  ALLOCATOR_PROPERTIES requested = {};

 private:
  LONG m_grant;
};

TEST(BufferSize, DefaultRequestKeepsAlignmentAndPrefix) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  f.pin()->SetMediaType(&mt);
  FakeAllocator alloc(-1);
  // In order: buffer count, buffer size, alignment, prefix. The pin raises the first two to 32 and
  // 230400 and leaves the 8 and the 16 alone.
  ALLOCATOR_PROPERTIES req = {1, 1, 8, 16};
  EXPECT_HR(S_OK, f.pin()->DecideBufferSize(&alloc, &req));
  EXPECT_EQ(32, alloc.requested.cBuffers);
  EXPECT_EQ(230400, alloc.requested.cbBuffer);
  EXPECT_EQ(8, alloc.requested.cbAlign);
  EXPECT_EQ(16, alloc.requested.cbPrefix);
  EXPECT_EQ(32, f.pin()->m_ActualProps.cBuffers);
}

TEST(BufferSize, SuggestionCountsWhenPositive) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  f.pin()->SetMediaType(&mt);
  // The count of 4 and the prefix of 32 are positive and win. The size of 0 and the alignment of
  // -1 do not count, so the frame size and the request's alignment of 1 stand.
  const ALLOCATOR_PROPERTIES suggestion = {4, 0, -1, 32};
  f.pin()->SuggestAllocatorProperties(&suggestion);
  FakeAllocator alloc(-1);
  ALLOCATOR_PROPERTIES req = {1, 1, 1, 0};
  EXPECT_HR(S_OK, f.pin()->DecideBufferSize(&alloc, &req));
  EXPECT_EQ(4, alloc.requested.cBuffers);
  EXPECT_EQ(230400, alloc.requested.cbBuffer);
  EXPECT_EQ(1, alloc.requested.cbAlign);
  EXPECT_EQ(32, alloc.requested.cbPrefix);
}

TEST(BufferSize, SmallerGrantFailsButIsRecorded) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  f.pin()->SetMediaType(&mt);
  // Grants 1000 bytes where a frame needs 230400.
  FakeAllocator alloc(1000);
  ALLOCATOR_PROPERTIES req = {1, 1, 1, 0};
  EXPECT_HR(E_FAIL, f.pin()->DecideBufferSize(&alloc, &req));
  // The granted properties are stored before the size is judged, so they can be read even after
  // the failure.
  EXPECT_EQ(1000, f.pin()->m_ActualProps.cbBuffer);
}

TEST(BufferSize, PlatformAllocator) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  f.pin()->SetMediaType(&mt);
  IMemAllocator* alloc = nullptr;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMemAllocator, reinterpret_cast<void**>(&alloc)));
  ALLOCATOR_PROPERTIES req = {1, 1, 1, 0};
  EXPECT_HR(S_OK, f.pin()->DecideBufferSize(alloc, &req));
  EXPECT_EQ(32, f.pin()->m_ActualProps.cBuffers);
  // At least, not exactly: an allocator may round the size up.
  EXPECT_GE(f.pin()->m_ActualProps.cbBuffer, 230400);
  alloc->Release();
}

TEST(StreamConfig, GetFormatOfANewPin) {
  LoadedFilter f;
  AM_MEDIA_TYPE* pmt = nullptr;
  // GetFormat allocates the type and the caller frees it, hence DeleteMediaType below.
  ASSERT_HR(S_OK, f.pin()->GetFormat(&pmt));
  ASSERT_NE(nullptr, pmt);
  EXPECT_TRUE(pmt->subtype == MEDIASUBTYPE_RGB24);
  EXPECT_EQ(1128u, pmt->cbFormat);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
  EXPECT_EQ(320, vih->bmiHeader.biWidth);
  EXPECT_EQ(0, vih->AvgTimePerFrame);
  DeleteMediaType(pmt);
  // Start at -1, so the zeros expected below must have been written by the call.
  int count = -1, size = -1;
  EXPECT_HR(S_OK, f.pin()->GetNumberOfCapabilities(&count, &size));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, size);
  EXPECT_HR(E_NOTIMPL, f.pin()->GetStreamCaps(0, &pmt, nullptr));
}

TEST(StreamConfig, SetFormatRules) {
  LoadedFilter f;
  CMediaType large = DefaultType();
  SetSize(large, 640, 480, 24);
  // Brings the sample size to 921600 as well, so that the type is refused for its dimensions and
  // not for disagreeing with itself.
  large.SetSampleSize(Vih(large)->bmiHeader.biSizeImage);
  EXPECT_HR(E_INVALIDARG, f.pin()->SetFormat(&large));

  CMediaType same = DefaultType();
  EXPECT_HR(S_OK, f.pin()->SetFormat(&same));
  // A type equal to the present one is accepted but does not fix the format.
  EXPECT_FALSE(f.pin()->m_bFormatSet);

  CMediaType rate = DefaultType();
  // Only the frame time differs from the default, and that is enough to fix the format.
  Vih(rate)->AvgTimePerFrame = 333333;
  EXPECT_HR(S_OK, f.pin()->SetFormat(&rate));
  EXPECT_TRUE(f.pin()->m_bFormatSet);
  EXPECT_EQ(33333, f.pin()->m_nFrameTime);
  AM_MEDIA_TYPE* pmt = nullptr;
  ASSERT_HR(S_OK, f.pin()->GetFormat(&pmt));
  EXPECT_EQ(333333, reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->AvgTimePerFrame);
  DeleteMediaType(pmt);

  // A fixed format survives a broken connection.
  f.pin()->BreakConnect();
  CMediaType offered;
  ASSERT_HR(S_OK, f.pin()->GetMediaType(0, &offered));
  EXPECT_EQ(333333, Vih(offered)->AvgTimePerFrame);

  ASSERT_HR(S_OK, f.base()->Run(0));
  // While running, even the type that was accepted above is refused.
  EXPECT_HR(E_UNEXPECTED, f.pin()->SetFormat(&same));
  f.base()->Stop();
}

TEST(StreamConfig, UnfixedTypeIsForgottenOnDisconnect) {
  LoadedFilter f;
  CMediaType rate = DefaultType();
  Vih(rate)->AvgTimePerFrame = 333333;
  // Set as a connection sets it, not through SetFormat, so m_bFormatSet stays false and
  // BreakConnect goes back to the default type with its frame time of 0.
  ASSERT_HR(S_OK, f.pin()->SetMediaType(&rate));
  f.pin()->BreakConnect();
  CMediaType offered;
  ASSERT_HR(S_OK, f.pin()->GetMediaType(0, &offered));
  EXPECT_EQ(0, Vih(offered)->AvgTimePerFrame);
}

}  // namespace
