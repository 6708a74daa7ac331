// The pin's offered types and capability list, the two-stage acceptance test, the frame
// interval, the allocator request and IAMStreamConfig.

#include "sources/pin_format.h"
#include "sources/stream_imp.h"
#include "tests/filter/test_util.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/pin_access.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using corva_test::ComPtr;

// Follows a video type from its making to its use: derived from size, subtype and interval,
// offered by the enumerator and the capability list, judged by CheckMediaType, then put in force
// by SetFormat or SetMediaType. Later tests read what the type in force decides: frame interval,
// state report, buffer count and buffer size. SetFormat also fixes the type, so that it alone is
// offered and outlives a disconnect, whereas SetMediaType lasts only until BreakConnect. The last
// tests repeat this in a real filter graph with a Null Renderer.
CMediaType DefaultType() {
  CMediaType mt;
  SetDefaultVideoType(&mt);
  return mt;
}

// Points into the type's own format block, so writes change the type in place. The block must
// exist and hold a full VIDEOINFOHEADER, and the pointer dies when the block is reset or replaced.
VIDEOINFOHEADER* Vih(CMediaType& mt) { return reinterpret_cast<VIDEOINFOHEADER*>(mt.Format()); }

// A format value derives its frame's layout as the converter lays the frame out, its pool and
// its media type; a subtype the converter does not know, or a size the subtype cannot hold,
// derives nothing.
TEST(VideoFormatValue, DerivesLayoutPoolAndType) {
  const GUID* const subtypes[] = {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YUY2,
                                  &MEDIASUBTYPE_NV12, &kSubtypeI420};
  // 322 x 3 = 966 bytes is no multiple of four, so RGB24 rows need padding there. The width of 161
  // is odd, which subtypes with shared chroma cannot hold; those combinations take the empty
  // branch below.
  const SIZE sizes[] = {{320, 240}, {322, 240}, {2, 2}, {1920, 1080}, {161, 120}};
  for (const GUID* subtype : subtypes) {
    for (const SIZE& size : sizes) {
      const VideoFormat f = {size.cx, size.cy, subtype, 333340};
      const VideoSubtype* sub = FindVideoSubtype(*subtype);
      ASSERT_NE(nullptr, sub);
      SCOPED_TRACE(std::to_string(size.cx) + "x" + std::to_string(size.cy) + " " +
                   std::to_string(sub->bits) + " bits");
      corva::imaging::Picture pic;
      // The first call has no buffer and just returns the bytes needed; the second, with a buffer
      // of that size, fills in the picture whose stride is compared.
      std::vector<uint8_t> buffer(corva::imaging::LayoutPicture(
          sub->format, size.cx, size.cy, true, static_cast<uint8_t*>(nullptr), nullptr));
      if (buffer.empty()) {
        // A size the subtype cannot hold must give 0 for both values, and there is no picture to
        // compare further.
        EXPECT_EQ(0u, f.FrameBytes());
        EXPECT_EQ(0, f.Stride());
        continue;
      }
      corva::imaging::LayoutPicture(sub->format, size.cx, size.cy, true, buffer.data(), &pic);
      EXPECT_EQ(buffer.size(), f.FrameBytes());
      // The converter's stride is negative when rows run upward in memory, while Stride() gives
      // the plain row length, so the sign is dropped first.
      EXPECT_EQ(pic.stride[0] < 0 ? -pic.stride[0] : pic.stride[0], f.Stride());
      EXPECT_EQ(PoolBuffersFor(f.FrameBytes()), f.Buffers());
      CMediaType mt;
      ASSERT_HR(S_OK, f.MakeType(&mt));
      EXPECT_TRUE(*mt.Subtype() == *subtype);
      EXPECT_EQ(f.FrameBytes(), mt.GetSampleSize());
      EXPECT_EQ(f.FrameBytes(), Vih(mt)->bmiHeader.biSizeImage);
      EXPECT_EQ(f.interval, Vih(mt)->AvgTimePerFrame);
      // Intervals are in units of 100 ns, so 333340 / 10 = 33334 microseconds.
      EXPECT_EQ(33334, f.IntervalMicroseconds());
    }
  }
  const VideoFormat unknown = {320, 240, &MEDIASUBTYPE_MJPG, 333334};
  EXPECT_EQ(0u, unknown.FrameBytes());
  EXPECT_EQ(0, unknown.Stride());
  // 320 x 240 x 3 = 230400 bytes, in rows of 320 x 3 = 960 bytes that need no padding.
  EXPECT_EQ(230400u, kDefaultVideoFormat.FrameBytes());
  EXPECT_EQ(960, kDefaultVideoFormat.Stride());
}

TEST(MediaType, DefaultTypeFieldByField) {
  LoadedFilter f;
  CMediaType mt;
  ASSERT_HR(S_OK, f.pin()->GetMediaType(0, &mt));
  EXPECT_TRUE(*mt.Type() == MEDIATYPE_Video);
  EXPECT_TRUE(*mt.Subtype() == MEDIASUBTYPE_RGB24);
  EXPECT_TRUE(*mt.FormatType() == FORMAT_VideoInfo);
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_FALSE(mt.IsTemporalCompressed());
  EXPECT_EQ(230400u, mt.GetSampleSize());
  EXPECT_EQ(nullptr, mt.pUnk);
  // Must hold before the loop below, which reads the block up to this length. It is longer than
  // the VIDEOINFOHEADER at its start, and the remainder is checked as well.
  ASSERT_EQ(1128u, mt.FormatLength());
  const VIDEOINFOHEADER* vih = Vih(mt);
  const RECT empty = {0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(&empty, &vih->rcSource, sizeof(RECT)));
  EXPECT_EQ(0, memcmp(&empty, &vih->rcTarget, sizeof(RECT)));
  // The interval is a little above a fifteenth of a second: 1843200 bits x 10000000 / 666670 =
  // 27647861.76, cut to a whole number, not 27648000.
  EXPECT_EQ(27647861u, vih->dwBitRate);  // 230400 bytes x 8 at 15 frames a second
  EXPECT_EQ(0u, vih->dwBitErrorRate);
  EXPECT_EQ(666670, vih->AvgTimePerFrame);
  const BITMAPINFOHEADER& bih = vih->bmiHeader;
  EXPECT_EQ(40u, bih.biSize);
  EXPECT_EQ(320, bih.biWidth);
  // A positive height means that the RGB rows are stored bottom-up.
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
  for (size_t i = 0; i < 1128 - sizeof(VIDEOINFOHEADER); ++i) ASSERT_EQ(0, rest[i]) << i;

  CMediaType more;
  // A negative index is an error, unlike one past the end, which is the success code
  // VFW_S_NO_MORE_ITEMS in the enumerator test below.
  EXPECT_HR(E_INVALIDARG, f.pin()->GetMediaType(-1, &more));
}

// Collects the offered types in order, one per Next call. The caller owns them and must free each
// with DeleteMediaType. If no enumerator can be had the result is empty, so callers check the size
// before indexing.
std::vector<AM_MEDIA_TYPE*> Enumerate(IPin* pin) {
  std::vector<AM_MEDIA_TYPE*> all;
  IEnumMediaTypes* e = nullptr;
  if (FAILED(pin->EnumMediaTypes(&e))) return all;
  AM_MEDIA_TYPE* type = nullptr;
  while (e->Next(1, &type, nullptr) == S_OK) all.push_back(type);
  e->Release();
  return all;
}

// Compares the format blocks byte for byte, but only once their lengths are known to be equal, so
// memcmp does not read past the shorter one. The fixed-size and compression flags are not
// compared.
bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
         a.lSampleSize == b.lSampleSize && a.cbFormat == b.cbFormat &&
         memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

// Without a type in force the pin offers its source's capability list, in its order; with a
// type set, that type alone.
TEST(MediaType, EnumeratorYieldsTheCapabilities) {
  LoadedFilter f;
  int count = 0, size = 0;
  ASSERT_HR(S_OK, f.pin()->GetNumberOfCapabilities(&count, &size));
  std::vector<AM_MEDIA_TYPE*> offered = Enumerate(f.pin());
  ASSERT_EQ(static_cast<size_t>(count), offered.size());
  VIDEO_STREAM_CONFIG_CAPS caps;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* listed = nullptr;
    // The caps block has to be supplied even though only the type is looked at here.
    ASSERT_HR(S_OK, f.pin()->GetStreamCaps(i, &listed, reinterpret_cast<BYTE*>(&caps)));
    EXPECT_TRUE(SameType(*listed, *offered[i])) << i;
    DeleteMediaType(listed);
  }
  CMediaType more;
  // Indexes run from 0 to count - 1, so count itself is the first one past the end.
  EXPECT_HR(VFW_S_NO_MORE_ITEMS, f.pin()->GetMediaType(count, &more));

  // Entry 7 is 640 x 480 YUY2: 7 / 5 = 1 picks the second size and 7 % 5 = 2 the third subtype.
  // Choosing an entry other than the first shows that the set type is offered, not simply the head
  // of the list.
  ASSERT_HR(S_OK, f.pin()->SetFormat(offered[7]));
  std::vector<AM_MEDIA_TYPE*> fixed = Enumerate(f.pin());
  ASSERT_EQ(1u, fixed.size());
  EXPECT_TRUE(SameType(*offered[7], *fixed[0]));
  // Freed only now, because offered[7] is still needed for the comparison after SetFormat.
  for (AM_MEDIA_TYPE* t : offered) DeleteMediaType(t);
  for (AM_MEDIA_TYPE* t : fixed) DeleteMediaType(t);
}

// The pin's structural rules, then the default source's rules.
struct CheckCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything. It changes a
  // fresh default type, and what it leaves alone stays valid.
  void (*edit)(CMediaType&);
  HRESULT hr;
};
std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.name; }
class CheckType : public testing::TestWithParam<CheckCase> {};

// Each case has its own filter and no type set, so the answer depends on the edited type alone.
TEST_P(CheckType, Answers) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  GetParam().edit(mt);
  EXPECT_HR(GetParam().hr, f.pin()->CheckMediaType(&mt));
}

// Changes the header only. The subtype and the sample size stay as they were, so a new depth also
// needs a new subtype, and callers that care about the sample size set it themselves. The image
// size is computed last because it depends on the three fields before it.
void SetSize(CMediaType& mt, LONG w, LONG h, WORD bits) {
  BITMAPINFOHEADER& bih = Vih(mt)->bmiHeader;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biBitCount = bits;
  bih.biSizeImage = DibImageSize(bih);
}

// A YUV type of the list's kind, with its header as the list makes it.
void SetYuv(CMediaType& mt, const GUID& subtype, LONG w, LONG h) {
  // Replaces the whole type, so edits to the header have to come after this call. A failed
  // assertion leaves only this helper, not the test that called it.
  ASSERT_HR(S_OK, MakeVideoType(subtype, w, h, kDefaultVideoFormat.interval, &mt));
}

// Writes the five fields as given and computes nothing, which lets a case build a header that
// contradicts its subtype or leaves fields at 0.
void SetHeader(CMediaType& mt, DWORD compression, WORD bits, LONG w, LONG h, DWORD image) {
  BITMAPINFOHEADER& bih = Vih(mt)->bmiHeader;
  bih.biCompression = compression;
  bih.biBitCount = bits;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biSizeImage = image;
}

// The result tells which rule refused a well-formed video type: E_INVALIDARG means that the source
// does not offer it, VFW_E_INVALIDMEDIATYPE that its fields disagree or that it asks for part of
// the picture. At the limits, kMinFrameInterval and 10000000 are accepted, while 166667 is too
// fast and 20000000 too slow.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckType,
    testing::Values(
        CheckCase{"Default", [](CMediaType&) {}, S_OK},
        CheckCase{"WholeTarget",
                  [](CMediaType& mt) {
                    // A rectangle that covers the whole 320 x 240 picture counts the same as the
                    // empty one in the default type.
                    Vih(mt)->rcTarget = {0, 0, 320, 240};
                  },
                  S_OK},
        CheckCase{"PartTarget",
                  [](CMediaType& mt) {
                    // A target of a quarter of the picture would need cropping or scaling and is
                    // refused.
                    Vih(mt)->rcTarget = {0, 0, 160, 120};
                  },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"WholeSource",
                  [](CMediaType& mt) {
                    Vih(mt)->rcSource = {0, 0, 320, 240};
                  },
                  S_OK},
        CheckCase{"PartSource",
                  [](CMediaType& mt) {
                    Vih(mt)->rcSource = {0, 0, 160, 120};
                  },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"VideoInfo2", [](CMediaType& mt) { mt.SetFormatType(&FORMAT_VideoInfo2); },
                  E_INVALIDARG},
        CheckCase{"Audio", [](CMediaType& mt) { mt.SetType(&MEDIATYPE_Audio); }, E_INVALIDARG},
        CheckCase{"NoFormat", [](CMediaType& mt) { mt.ResetFormatBuffer(); }, E_INVALIDARG},
        CheckCase{"Listed640", [](CMediaType& mt) { SetSize(mt, 640, 480, 24); }, S_OK},
        CheckCase{"Listed1080Rgb32",
                  [](CMediaType& mt) {
                    // Depth and subtype have to change together; the depth of 32 alone, with the
                    // subtype still RGB24, is the refused case SubtypeNamesOtherDepth.
                    SetSize(mt, 1920, 1080, 32);
                    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
                  },
                  S_OK},
        CheckCase{"ListedNv12", [](CMediaType& mt) { SetYuv(mt, MEDIASUBTYPE_NV12, 1280, 720); },
                  S_OK},
        CheckCase{"RgbWithoutImageSize", [](CMediaType& mt) { Vih(mt)->bmiHeader.biSizeImage = 0; },
                  S_OK},
        CheckCase{"Fastest", [](CMediaType& mt) { Vih(mt)->AvgTimePerFrame = kMinFrameInterval; },
                  S_OK},
        CheckCase{"Slowest", [](CMediaType& mt) { Vih(mt)->AvgTimePerFrame = 10000000; }, S_OK},
        CheckCase{"NoRate", [](CMediaType& mt) { Vih(mt)->AvgTimePerFrame = 0; }, S_OK},
        // Fields that capture applications leave stale or empty: the camera fills them in.
        CheckCase{"ZeroDepthIsTheSubtypes",
                  [](CMediaType& mt) { Vih(mt)->bmiHeader.biBitCount = 0; }, S_OK},
        CheckCase{"StaleImageSize", [](CMediaType& mt) { Vih(mt)->bmiHeader.biSizeImage = 1000; },
                  S_OK},
        CheckCase{"StaleImageSizeOfALargerPicture",
                  [](CMediaType& mt) {
                    // The header is edited directly, not through SetSize, so the image size stays
                    // at 230400 although 1280 x 720 x 3 needs 2764800.
                    Vih(mt)->bmiHeader.biWidth = 1280;
                    Vih(mt)->bmiHeader.biHeight = 720;
                  },
                  S_OK},
        CheckCase{"StaleNv12ImageSize",
                  [](CMediaType& mt) {
                    SetYuv(mt, MEDIASUBTYPE_NV12, 320, 240);
                    // 76800 bytes cover only the luma plane; NV12 needs half as much again,
                    // 115200.
                    Vih(mt)->bmiHeader.biSizeImage = 320 * 240;
                  },
                  S_OK},
        CheckCase{"ZeroCompressionYuy2",
                  [](CMediaType& mt) {
                    SetYuv(mt, MEDIASUBTYPE_YUY2, 640, 480);
                    // 0 is also the value of BI_RGB, so the field contradicts the subtype if taken
                    // literally; it is read as left empty, and the subtype decides.
                    Vih(mt)->bmiHeader.biCompression = 0;
                  },
                  S_OK},
        CheckCase{"ZeroDepthAndCompressionNv12",
                  [](CMediaType& mt) {
                    SetYuv(mt, MEDIASUBTYPE_NV12, 1280, 720);
                    // Compression, depth and image size are all empty here, so subtype, width and
                    // height must be enough to complete the header.
                    SetHeader(mt, 0, 0, 1280, 720, 0);
                  },
                  S_OK},
        // Well-formed types that are not in the list: the source refuses them.
        CheckCase{"Unlisted", [](CMediaType& mt) { SetSize(mt, 1000, 700, 24); }, E_INVALIDARG},
        CheckCase{"TopDown", [](CMediaType& mt) { SetSize(mt, 320, -240, 24); }, E_INVALIDARG},
        CheckCase{"TooFast", [](CMediaType& mt) { Vih(mt)->AvgTimePerFrame = 166667; },
                  E_INVALIDARG},
        CheckCase{"TooSlow", [](CMediaType& mt) { Vih(mt)->AvgTimePerFrame = 20000000; },
                  E_INVALIDARG},
        CheckCase{"Uyvy", [](CMediaType& mt) { SetYuv(mt, MEDIASUBTYPE_UYVY, 320, 240); },
                  E_INVALIDARG},
        // Types that contradict themselves: refused by the pin, whatever the source.
        CheckCase{"SubtypeNamesOtherDepth", [](CMediaType& mt) { SetSize(mt, 320, 240, 32); },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"ShortHeader", [](CMediaType& mt) { Vih(mt)->bmiHeader.biSize = 20; },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"ZeroWidth", [](CMediaType& mt) { SetSize(mt, 0, 240, 24); },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"NegativeRate", [](CMediaType& mt) { Vih(mt)->AvgTimePerFrame = -1; },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"OddNv12Width",
                  [](CMediaType& mt) {
                    // SetYuv demands success, so the type is made at an even width and only its
                    // header is then given 321. With an image size of 0, the width is what gets
                    // refused.
                    SetYuv(mt, MEDIASUBTYPE_NV12, 320, 240);
                    SetHeader(mt, MAKEFOURCC('N', 'V', '1', '2'), 12, 321, 240, 0);
                  },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"OddI420Height",
                  [](CMediaType& mt) {
                    // I420 halves its chroma in both directions, so an odd height is as impossible
                    // as an odd width.
                    SetYuv(mt, kSubtypeI420, 320, 240);
                    SetHeader(mt, MAKEFOURCC('I', '4', '2', '0'), 12, 320, 239, 0);
                  },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"OddYuy2Width",
                  [](CMediaType& mt) {
                    // YUY2 shares chroma between two neighbouring pixels, so its width must be
                    // even.
                    SetYuv(mt, MEDIASUBTYPE_YUY2, 320, 240);
                    SetHeader(mt, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 321, 240, 0);
                  },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"Nv12WithYuy2Header",
                  [](CMediaType& mt) {
                    // The header is a consistent YUY2 one, 16 bits and 153600 bytes; it is refused
                    // because the subtype still says NV12.
                    SetYuv(mt, MEDIASUBTYPE_NV12, 320, 240);
                    SetHeader(mt, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 320, 240, 320 * 240 * 2);
                  },
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"Yuy2WithWrongDepth",
                  [](CMediaType& mt) {
                    SetYuv(mt, MEDIASUBTYPE_YUY2, 320, 240);
                    // A wrong depth is not filled in like a depth of 0: 24 contradicts the 16 bits
                    // of YUY2.
                    Vih(mt)->bmiHeader.biBitCount = 24;
                  },
                  VFW_E_INVALIDMEDIATYPE}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(MediaType, CheckWhileRunningIsRefused) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  ASSERT_HR(S_OK, f.base()->Run(0));  // unconnected: no thread, only the state moves
  EXPECT_HR(E_UNEXPECTED, f.pin()->CheckMediaType(&mt));
  f.base()->Stop();
  // The same type passes after Stop, so the refusal came from the running state and not from the
  // type.
  EXPECT_HR(S_OK, f.pin()->CheckMediaType(&mt));
}

TEST(MediaType, FrameIntervalFromTheType) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  Vih(mt)->AvgTimePerFrame = 333333;
  EXPECT_HR(S_OK, f.pin()->SetMediaType(&mt));
  // 333333 / 10 is cut to 33333 microseconds, while m_rtFrameTime keeps the exact value. Code that
  // needs the precise rate must use the latter.
  EXPECT_EQ(33333, f.pin()->FrameInterval());
  EXPECT_EQ(333333, Inside(f.pin()).m_rtFrameTime);
  // A type without a rate is accepted and leaves the earlier interval in force, as the two checks
  // after it show; neither value drops to 0.
  Vih(mt)->AvgTimePerFrame = 0;
  EXPECT_HR(S_OK, f.pin()->SetMediaType(&mt));
  EXPECT_EQ(33333, f.pin()->FrameInterval());
  EXPECT_EQ(333333, Inside(f.pin()).m_rtFrameTime);
}

// The state report tells the type in force and its exact rate; a broken connection leaves no
// type in force, and the report no longer tells the old one.
TEST(MediaType, StateReportTellsTheTypeInForce) {
  LoadedFilter f;
  CMediaType mt;
  ASSERT_HR(S_OK, MakeVideoType(MEDIASUBTYPE_NV12, 1280, 720, 333333, &mt));
  ASSERT_HR(S_OK, f.pin()->SetMediaType(&mt));
  corva::StateReport r = f.pin()->BuildState();
  EXPECT_EQ(1280, r.width);
  EXPECT_EQ(720, r.height);
  EXPECT_EQ(static_cast<uint32_t>(MAKEFOURCC('N', 'V', '1', '2')), r.fourcc);
  EXPECT_EQ(12u, r.bits);
  EXPECT_EQ(333333u, r.interval);
  // The type came from SetMediaType, not SetFormat, so nothing holds it once the connection is
  // broken, and the report falls back to zeros.
  f.pin()->BreakConnect();
  r = f.pin()->BuildState();
  EXPECT_EQ(0, r.width);
  EXPECT_EQ(0u, r.fourcc);
}

// Records what the pin asks for and grants a chosen buffer size.
class FakeAllocator : public IMemAllocator {
 public:
  // A grant of 0 or more replaces the buffer size in the answer; a negative one, such as -1,
  // grants what was asked.
  explicit FakeAllocator(LONG grant) : m_grant(grant) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the object lives on the test's stack and must not be deleted
  // by a release.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override {
    // Copied, so that the test can look at the request after the call.
    requested = *pRequest;
    *pActual = *pRequest;
    if (m_grant >= 0) pActual->cbBuffer = m_grant;
    // Succeeds even when the grant is smaller than the request, so the pin has to compare the
    // sizes itself.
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
  // Count and size are the pin's to decide and are replaced, 1 by 32 and 1 by 230400. Alignment 8
  // and prefix 16 come from the other side and pass through.
  ALLOCATOR_PROPERTIES req = {1, 1, 8, 16};
  EXPECT_HR(S_OK, f.pin()->DecideBufferSize(&alloc, &req));
  EXPECT_EQ(32, alloc.requested.cBuffers);
  EXPECT_EQ(230400, alloc.requested.cbBuffer);
  EXPECT_EQ(8, alloc.requested.cbAlign);
  EXPECT_EQ(16, alloc.requested.cbPrefix);
  // What the allocator answered is kept in the pin, separately from the request.
  EXPECT_EQ(32, Inside(f.pin()).m_ActualProps.cBuffers);
}

// Large frames get fewer buffers: a pool stays near 16 MB, but holds at least 4.
TEST(BufferSize, CountFollowsTheFrameSize) {
  struct Case {
    const GUID* subtype;
    LONG w, h;
    LONG buffers;
  };
  // 16777216 / 921600 = 18.2 gives 18, and 16777216 / 3110400 = 5.4 gives 5. For the smallest
  // frame the quotient is 72, but the count stays at 32; for the largest it is 2, and the minimum
  // of 4 applies.
  const Case cases[] = {{&MEDIASUBTYPE_RGB24, 320, 240, 32},    // 230400 bytes
                        {&MEDIASUBTYPE_RGB24, 640, 480, 18},    // 921600
                        {&MEDIASUBTYPE_NV12, 1280, 720, 12},    // 1382400
                        {&MEDIASUBTYPE_NV12, 1920, 1080, 5},    // 3110400
                        {&MEDIASUBTYPE_RGB32, 1920, 1080, 4}};  // 8294400
  for (const Case& c : cases) {
    LoadedFilter f;
    CMediaType mt;
    ASSERT_HR(S_OK, MakeVideoType(*c.subtype, c.w, c.h, kDefaultVideoFormat.interval, &mt));
    f.pin()->SetMediaType(&mt);
    FakeAllocator alloc(-1);
    ALLOCATOR_PROPERTIES req = {1, 1, 1, 0};
    EXPECT_HR(S_OK, f.pin()->DecideBufferSize(&alloc, &req));
    EXPECT_EQ(c.buffers, alloc.requested.cBuffers) << c.w << "x" << c.h;
    // The size asked for is exactly one frame of the type in force.
    EXPECT_EQ(static_cast<LONG>(mt.GetSampleSize()), alloc.requested.cbBuffer);
  }
}

TEST(BufferSize, SuggestionCountsWhenPositive) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  f.pin()->SetMediaType(&mt);
  // Only the fields above 0 count: 4 buffers and a prefix of 32 are taken. The size of 0 and the
  // alignment of -1 are passed over, which leaves 230400 and the 1 from the request.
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
  // Far below the 230400 bytes of one frame, so the decision must fail although the allocator
  // reports success.
  FakeAllocator alloc(1000);
  ALLOCATOR_PROPERTIES req = {1, 1, 1, 0};
  EXPECT_HR(E_FAIL, f.pin()->DecideBufferSize(&alloc, &req));
  // The answer is stored before it is judged, so after a failure this member holds a size too
  // small for a frame.
  EXPECT_EQ(1000, Inside(f.pin()).m_ActualProps.cbBuffer);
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
  EXPECT_EQ(32, Inside(f.pin()).m_ActualProps.cBuffers);
  // A real allocator may grant more than was asked, so the size is only checked from below.
  EXPECT_GE(Inside(f.pin()).m_ActualProps.cbBuffer, 230400);
  alloc->Release();
}

TEST(StreamConfig, GetFormatOfANewPin) {
  LoadedFilter f;
  AM_MEDIA_TYPE* pmt = nullptr;
  // A new pin reports its default type although none has been set. The caller gets its own copy
  // and frees it with DeleteMediaType.
  ASSERT_HR(S_OK, f.pin()->GetFormat(&pmt));
  ASSERT_NE(nullptr, pmt);
  EXPECT_TRUE(pmt->subtype == MEDIASUBTYPE_RGB24);
  EXPECT_EQ(1128u, pmt->cbFormat);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
  EXPECT_EQ(320, vih->bmiHeader.biWidth);
  EXPECT_EQ(666670, vih->AvgTimePerFrame);
  DeleteMediaType(pmt);
}

// The list, entry by entry: every size in every subtype, 320 x 240 RGB24 first, each entry's
// type and caps telling the same size, image size, rate range and bit rates.
TEST(StreamConfig, CapabilityTableFieldByField) {
  struct Size {
    LONG w, h;
  };
  const Size sizes[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080},
                        {640, 360}, {800, 600}, {960, 540}};
  struct Sub {
    const GUID* guid;
    DWORD compression;
    WORD bits;
    // Doubled so that the 1.5 bytes per pixel of NV12 and I420 stay a whole number, 3.
    int halfBytesPerPixel;  // bytes per pixel x 2
  };
  const Sub subs[] = {{&MEDIASUBTYPE_RGB24, BI_RGB, 24, 6},
                      {&MEDIASUBTYPE_RGB32, BI_RGB, 32, 8},
                      {&MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 4},
                      {&MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12, 3},
                      {&kSubtypeI420, MAKEFOURCC('I', '4', '2', '0'), 12, 3}};
  LoadedFilter f;
  int count = -1, size = -1;
  ASSERT_HR(S_OK, f.pin()->GetNumberOfCapabilities(&count, &size));
  EXPECT_EQ(static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)), size);
  // Seven sizes times five subtypes. This has to be an ASSERT because the index below would run
  // past the size table with a larger count.
  ASSERT_EQ(35, count);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    // The subtype changes fastest: entry 13 is size 13 / 5 = 2, 1280 x 720, with subtype 13 % 5 =
    // 3, NV12, and takes 1280 x 720 x 3 / 2 = 1382400 bytes.
    const Size& sz = sizes[i / 5];
    const Sub& sub = subs[i % 5];
    const ULONG bytes = static_cast<ULONG>(sz.w * sz.h * sub.halfBytesPerPixel / 2);
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    // The filling makes a field that GetStreamCaps forgets to write differ from the values
    // expected below, zeros included.
    memset(&caps, 0xCC, sizeof(caps));
    ASSERT_HR(S_OK, f.pin()->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)));
    EXPECT_TRUE(mt->majortype == MEDIATYPE_Video);
    EXPECT_TRUE(mt->subtype == *sub.guid);
    EXPECT_TRUE(mt->formattype == FORMAT_VideoInfo);
    EXPECT_TRUE(mt->bFixedSizeSamples);
    EXPECT_FALSE(mt->bTemporalCompression);
    EXPECT_EQ(bytes, mt->lSampleSize);
    ASSERT_EQ(1128u, mt->cbFormat);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(kDefaultVideoFormat.interval, vih->AvgTimePerFrame);
    // Computed in 64 bits: even the smallest RGB24 frame gives 1843200 x 10000000, far beyond 32
    // bits. Only the quotient is narrowed.
    EXPECT_EQ(static_cast<DWORD>(bytes * 8ull * 10000000 / kDefaultVideoFormat.interval),
              vih->dwBitRate);
    EXPECT_EQ(40u, vih->bmiHeader.biSize);
    EXPECT_EQ(sz.w, vih->bmiHeader.biWidth);
    EXPECT_EQ(sz.h, vih->bmiHeader.biHeight);  // RGB bottom-up; YUV positive as usual
    EXPECT_EQ(1, vih->bmiHeader.biPlanes);
    EXPECT_EQ(sub.bits, vih->bmiHeader.biBitCount);
    EXPECT_EQ(sub.compression, vih->bmiHeader.biCompression);
    EXPECT_EQ(bytes, vih->bmiHeader.biSizeImage);

    EXPECT_TRUE(caps.guid == FORMAT_VideoInfo);
    EXPECT_EQ(0u, caps.VideoStandard);
    // The input, cropping and output ranges are all the entry's one size, so an entry offers
    // neither cropping nor scaling.
    for (const SIZE& s : {caps.InputSize, caps.MinCroppingSize, caps.MaxCroppingSize,
                          caps.MinOutputSize, caps.MaxOutputSize}) {
      EXPECT_EQ(sz.w, s.cx);
      EXPECT_EQ(sz.h, s.cy);
    }
    EXPECT_GT(caps.OutputGranularityX, 0);
    EXPECT_GT(caps.OutputGranularityY, 0);
    EXPECT_EQ(0, caps.StretchTapsX);
    EXPECT_EQ(0, caps.ShrinkTapsX);
    EXPECT_EQ(kMinFrameInterval, caps.MinFrameInterval);
    EXPECT_EQ(10000000, caps.MaxFrameInterval);
    // The longest interval is 10000000 units, one second, so the lowest bit rate is simply the
    // bits of one frame. The highest is the same frame at the shortest interval.
    EXPECT_EQ(static_cast<LONG>(bytes * 8), caps.MinBitsPerSecond);
    EXPECT_EQ(static_cast<LONG>(bytes * 8ull * 10000000 / kMinFrameInterval),
              caps.MaxBitsPerSecond);
    DeleteMediaType(mt);
  }
}

TEST(StreamConfig, CapabilityErrors) {
  LoadedFilter f;
  int count = 0, size = 0;
  EXPECT_HR(E_POINTER, f.pin()->GetNumberOfCapabilities(nullptr, &size));
  EXPECT_HR(E_POINTER, f.pin()->GetNumberOfCapabilities(&count, nullptr));
  ASSERT_HR(S_OK, f.pin()->GetNumberOfCapabilities(&count, &size));
  VIDEO_STREAM_CONFIG_CAPS caps;
  BYTE* scc = reinterpret_cast<BYTE*>(&caps);
  // A dummy value that is not null, so the check after the refused index shows that the pointer
  // was cleared. It is set again before the next case for the same reason.
  AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_HR(E_POINTER, f.pin()->GetStreamCaps(0, nullptr, scc));
  EXPECT_HR(E_POINTER, f.pin()->GetStreamCaps(0, &mt, nullptr));
  EXPECT_HR(E_INVALIDARG, f.pin()->GetStreamCaps(-1, &mt, scc));
  EXPECT_EQ(nullptr, mt);
  mt = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  // Running past the end is not a failure: S_FALSE passes a SUCCEEDED test, so a caller has to
  // compare with S_OK before it uses the type.
  EXPECT_HR(S_FALSE, f.pin()->GetStreamCaps(count, &mt, scc));
  EXPECT_EQ(nullptr, mt);
  EXPECT_HR(S_FALSE, f.pin()->GetStreamCaps(count + 100, &mt, scc));
  // The index is judged before the pointers, as cameras do.
  EXPECT_HR(S_FALSE, f.pin()->GetStreamCaps(100000, nullptr, nullptr));
}

// Every entry, at its default rate and at both ends of its range, is taken by SetFormat and
// then reported by GetFormat and used for the frame interval and the buffers.
TEST(StreamConfig, SetFormatTakesEveryCapability) {
  LoadedFilter f;
  int count = 0, size = 0;
  ASSERT_HR(S_OK, f.pin()->GetNumberOfCapabilities(&count, &size));
  for (int i = 0; i < count; ++i) {
    // One filter takes the formats one after another, so each must fully replace the one before
    // it, rate included.
    for (REFERENCE_TIME rate :
         {kDefaultVideoFormat.interval, kMinFrameInterval, kMaxFrameInterval}) {
      SCOPED_TRACE(testing::Message() << i << " at " << rate);
      AM_MEDIA_TYPE* mt = nullptr;
      VIDEO_STREAM_CONFIG_CAPS caps;
      ASSERT_HR(S_OK, f.pin()->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)));
      // Only the interval is changed; the bit rate in the header stays that of the default rate.
      // The comparison below covers the whole format block, so the pin must report that field as
      // it was given.
      reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame = rate;
      EXPECT_HR(S_OK, f.pin()->SetFormat(mt));
      EXPECT_EQ(rate / 10, f.pin()->FrameInterval());
      EXPECT_EQ(rate, Inside(f.pin()).m_rtFrameTime);
      AM_MEDIA_TYPE* now = nullptr;
      ASSERT_HR(S_OK, f.pin()->GetFormat(&now));
      EXPECT_TRUE(SameType(*mt, *now));
      EXPECT_TRUE(Inside(f.pin()).m_bFormatSet);
      // The frame size used for buffers follows the newly set type, not the default one.
      EXPECT_EQ(mt->lSampleSize, f.pin()->FrameBytes());
      DeleteMediaType(now);
      DeleteMediaType(mt);
    }
  }
}

// What a refused type leaves: the format in force.
TEST(StreamConfig, SetFormatRules) {
  LoadedFilter f;
  CMediaType unlisted = DefaultType();
  SetSize(unlisted, 1000, 700, 24);
  // Makes the type consistent in itself, so that being absent from the list is the only reason to
  // refuse it.
  unlisted.SetSampleSize(Vih(unlisted)->bmiHeader.biSizeImage);
  EXPECT_HR(E_INVALIDARG, f.pin()->SetFormat(&unlisted));
  // The flag must stay false after a refusal, or the pin would offer a single type from then on.
  EXPECT_FALSE(Inside(f.pin()).m_bFormatSet);
  // A type that leaves depth and compression at 0 keeps those in force, and is reported
  // with them, never with a depth of 0.
  AM_MEDIA_TYPE* pmt = nullptr;
  ASSERT_HR(S_OK, f.pin()->GetFormat(&pmt));
  auto* asked = reinterpret_cast<VIDEOINFOHEADER*>(pmt->pbFormat);
  asked->bmiHeader.biBitCount = 0;
  asked->bmiHeader.biCompression = 0;
  EXPECT_HR(S_OK, f.pin()->SetFormat(pmt));
  // The test frees its copy right after the call, then reuses the pointer for what the pin
  // reports.
  DeleteMediaType(pmt);
  ASSERT_HR(S_OK, f.pin()->GetFormat(&pmt));
  const auto* now = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
  EXPECT_TRUE(pmt->subtype == MEDIASUBTYPE_RGB24);
  EXPECT_EQ(24, now->bmiHeader.biBitCount);
  EXPECT_EQ(static_cast<DWORD>(BI_RGB), now->bmiHeader.biCompression);
  EXPECT_EQ(230400u, now->bmiHeader.biSizeImage);
  DeleteMediaType(pmt);

  CMediaType same = DefaultType();

  CMediaType rate = DefaultType();
  Vih(rate)->AvgTimePerFrame = 333333;
  EXPECT_HR(S_OK, f.pin()->SetFormat(&rate));
  EXPECT_TRUE(Inside(f.pin()).m_bFormatSet);
  EXPECT_EQ(33333, f.pin()->FrameInterval());
  ASSERT_HR(S_OK, f.pin()->GetFormat(&pmt));
  EXPECT_EQ(333333, reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->AvgTimePerFrame);
  DeleteMediaType(pmt);

  // A fixed format survives a broken connection.
  f.pin()->BreakConnect();
  CMediaType offered;
  // The flag was set through SetFormat, so the type still comes first after BreakConnect, with
  // 333333 instead of the default interval.
  ASSERT_HR(S_OK, f.pin()->GetMediaType(0, &offered));
  EXPECT_EQ(333333, Vih(offered)->AvgTimePerFrame);

  ASSERT_HR(S_OK, f.base()->Run(0));
  // The type asked for is the default one, which the list contains, so only the running state can
  // be the reason for refusing it.
  EXPECT_HR(E_UNEXPECTED, f.pin()->SetFormat(&same));
  f.base()->Stop();
}

// An application that changed the picture of a listed type and left its sample size still
// gets buffers of a whole frame.
TEST(StreamConfig, SampleSizeFollowsThePicture) {
  LoadedFilter f;
  CMediaType mt = DefaultType();
  SetSize(mt, 1280, 720, 24);
  // States the premise: SetSize has not touched the sample size, which is still that of 320 x 240.
  ASSERT_EQ(230400u, mt.GetSampleSize());
  ASSERT_HR(S_OK, f.pin()->SetFormat(&mt));
  EXPECT_EQ(1280u * 720 * 3, f.pin()->CurrentMediaType().GetSampleSize());
}

TEST(StreamConfig, UnfixedTypeIsForgottenOnDisconnect) {
  LoadedFilter f;
  CMediaType rate = DefaultType();
  Vih(rate)->AvgTimePerFrame = 333333;
  // Puts the type in force as a connection would, without fixing it as SetFormat does.
  // BreakConnect therefore brings the default interval back.
  ASSERT_HR(S_OK, f.pin()->SetMediaType(&rate));
  f.pin()->BreakConnect();
  CMediaType offered;
  ASSERT_HR(S_OK, f.pin()->GetMediaType(0, &offered));
  EXPECT_EQ(kDefaultVideoFormat.interval, Vih(offered)->AvgTimePerFrame);
}

// The type in force, set again, is fixed like any other: from then on it alone is offered.
TEST(StreamConfig, CurrentTypeSetAgainIsOfferedAlone) {
  LoadedFilter f;
  AM_MEDIA_TYPE* current = nullptr;
  // Nothing has been set so far, so this is the default type and the pin still offers its whole
  // list.
  ASSERT_HR(S_OK, f.pin()->GetFormat(&current));
  EXPECT_HR(S_OK, f.pin()->SetFormat(current));
  EXPECT_TRUE(Inside(f.pin()).m_bFormatSet);
  std::vector<AM_MEDIA_TYPE*> offered = Enumerate(f.pin());
  ASSERT_EQ(1u, offered.size());
  EXPECT_TRUE(SameType(*current, *offered[0]));
  for (AM_MEDIA_TYPE* t : offered) DeleteMediaType(t);
  DeleteMediaType(current);
}

// The capture pin joined to the platform's Null Renderer in a graph of its own.
class Connection : public testing::Test {
 protected:
  // A failed ASSERT ends the set-up and skips the test body, but TearDown still runs and may find
  // the graph missing.
  void SetUp() override {
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFilterGraph2, graph.out()));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, sink.out()));
    ASSERT_HR(S_OK, graph->AddFilter(f.base(), L"Camera"));
    ASSERT_HR(S_OK, graph->AddFilter(sink.get(), L"Null"));
    in = ComPtr<IPin>(corva_test::FirstPin(sink.get(), PINDIR_INPUT));
    ASSERT_TRUE(in);
  }
  // The filters leave the graph and the test's pointers go before the camera is released, because
  // the graph and a joined pin hold references to it. The final 0 shows that the connection left
  // none behind.
  void TearDown() override {
    if (graph) {
      graph->RemoveFilter(sink.get());
      graph->RemoveFilter(f.base());
    }
    in.Reset();
    sink.Reset();
    graph.Reset();
    EXPECT_EQ(0u, f.Release());
  }
  // Returns the pin's current format; the caller frees it with DeleteMediaType.
  AM_MEDIA_TYPE* Format() {
    AM_MEDIA_TYPE* pmt = nullptr;
    EXPECT_HR(S_OK, f.pin()->GetFormat(&pmt));
    return pmt;
  }

  LoadedFilter f;
  ComPtr<IFilterGraph2> graph;
  ComPtr<IBaseFilter> sink;
  ComPtr<IPin> in;
};

// While connected the pin reports the connection's type, but offers what it offered before;
// once disconnected it reports the type from before the connection again.
TEST_F(Connection, LeavesTheFormatAsItWas) {
  std::vector<AM_MEDIA_TYPE*> before = Enumerate(f.pin());
  // The test connects with the second type and compares with the first, so it needs two different
  // ones.
  ASSERT_GE(before.size(), 2u);
  AM_MEDIA_TYPE* format = Format();
  EXPECT_TRUE(SameType(*before[0], *format));
  DeleteMediaType(format);

  ASSERT_HR(S_OK, graph->ConnectDirect(f.pin(), in.get(), before[1]));
  AM_MEDIA_TYPE connected = {};
  ASSERT_HR(S_OK, f.pin()->ConnectionMediaType(&connected));
  EXPECT_TRUE(SameType(*before[1], connected));
  // The struct is on the stack, so only its format block is freed here; DeleteMediaType would free
  // the struct too.
  FreeMediaType(connected);
  format = Format();
  EXPECT_TRUE(SameType(*before[1], *format));
  DeleteMediaType(format);
  std::vector<AM_MEDIA_TYPE*> during = Enumerate(f.pin());
  ASSERT_FALSE(during.empty());
  // Connecting does not fix a type, so the list still begins with its first entry even though the
  // second is in force.
  EXPECT_TRUE(SameType(*before[0], *during[0]));

  ASSERT_HR(S_OK, graph->Disconnect(f.pin()));
  // A pin that is no longer connected answers S_FALSE, so a repeated disconnect does no harm.
  EXPECT_HR(S_FALSE, graph->Disconnect(f.pin()));
  // Disconnect works on one pin at a time, so the renderer's side needs its own call.
  graph->Disconnect(in.get());
  format = Format();
  EXPECT_TRUE(SameType(*before[0], *format));
  DeleteMediaType(format);
  for (AM_MEDIA_TYPE* t : before) DeleteMediaType(t);
  for (AM_MEDIA_TYPE* t : during) DeleteMediaType(t);
}

// A connection asked for in a type with a stale image size is made in the type as the
// camera completes it, on both sides.
TEST_F(Connection, StaleTypeConnectsCompleted) {
  CMediaType asked = DefaultType();
  Vih(asked)->bmiHeader.biWidth = 640;
  Vih(asked)->bmiHeader.biHeight = 480;
  // The sample size is right for 640 x 480, 921600 bytes, so the image size in the header is the
  // one stale field, as the assertion below confirms.
  asked.SetSampleSize(640 * 480 * 3);
  ASSERT_EQ(230400u, Vih(asked)->bmiHeader.biSizeImage);
  ASSERT_HR(S_OK, graph->ConnectDirect(f.pin(), in.get(), &asked));
  // Both ends are asked, because a pin that completed only its own copy would leave the renderer
  // with the old image size.
  for (IPin* pin : {static_cast<IPin*>(f.pin()), in.get()}) {
    AM_MEDIA_TYPE mt = {};
    ASSERT_HR(S_OK, pin->ConnectionMediaType(&mt));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    EXPECT_EQ(640, vih->bmiHeader.biWidth);
    EXPECT_EQ(640u * 480 * 3, vih->bmiHeader.biSizeImage);
    EXPECT_EQ(640u * 480 * 3, mt.lSampleSize);
    FreeMediaType(mt);
  }
  // The buffers were agreed on from the completed type: 921600 bytes, not the stale 230400.
  EXPECT_EQ(640 * 480 * 3, Inside(f.pin()).m_ActualProps.cbBuffer);
  ASSERT_HR(S_OK, graph->Disconnect(f.pin()));
  graph->Disconnect(in.get());
}

}  // namespace
