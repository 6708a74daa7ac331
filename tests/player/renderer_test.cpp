// The grabbing renderer without a graph: its interfaces and pin, the media types it takes,
// the thinning to the output's frame interval on its input pin, and the rendering of pictures
// into the output's size and format with each fit.

#include "dshow/allocator.h"
#include "player/trans_renderer.h"
#include "sources/stream_imp.h"
#include "tests/player/frame_sink.h"
#include "tests/support/com_ptr.h"
#include "tests/support/hresult.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

using corva_test::ComPtr;

namespace {

// Counts the samples that the input pin passes on to the renderer base.
class CountingRenderer : public CTransRenderer {
 public:
  CountingRenderer() : CTransRenderer(TEXT("Counting"), nullptr, &m_hr) {}
  HRESULT Receive(IMediaSample*) override {
    ++m_nPassed;
    return S_OK;
  }
  HRESULT m_hr = S_OK;
  int m_nPassed = 0;
};

class ThinningTest : public testing::Test {
 protected:
  void SetUp() override {
    m_renderer = new CountingRenderer;
    m_renderer->AddRef();
    m_pin = static_cast<CVideoInputPin*>(m_renderer->GetPin(0));
    ASSERT_NE(nullptr, m_pin);
  }
  void TearDown() override { EXPECT_EQ(0u, m_renderer->Release()); }

  // Delivers a sample ending at rtEnd (starting one unit before); answers whether it passed.
  bool Deliver(REFERENCE_TIME rtEnd) {
    CMediaSample sample(TEXT("Sample"), nullptr, &m_hr, m_bits, sizeof(m_bits));
    REFERENCE_TIME start = rtEnd - 1, end = rtEnd;
    sample.SetTime(&start, &end);
    return Passes(&sample);
  }
  bool DeliverUntimed() {
    CMediaSample sample(TEXT("Sample"), nullptr, &m_hr, m_bits, sizeof(m_bits));
    sample.SetTime(nullptr, nullptr);
    return Passes(&sample);
  }
  bool Passes(IMediaSample* pSample) {
    const int before = m_renderer->m_nPassed;
    EXPECT_HR(S_OK, m_pin->Receive(pSample));
    return m_renderer->m_nPassed != before;
  }
  // Samples of one length from 0: the 1-based numbers of those that pass.
  std::vector<int> PassedOf(REFERENCE_TIME rtLength, int count) {
    std::vector<int> passed;
    for (int k = 1; k <= count; ++k)
      if (Deliver(rtLength * k)) passed.push_back(k);
    return passed;
  }

  HRESULT m_hr = S_OK;
  BYTE m_bits[16] = {};
  CountingRenderer* m_renderer = nullptr;
  CVideoInputPin* m_pin = nullptr;
};

struct ThinCase {
  const char* name;
  REFERENCE_TIME interval;  // the output's frame interval
  REFERENCE_TIME length;    // of each sample, from 0
  int count;
  std::vector<int> passed;  // 1-based; empty: only passedCount is checked
  size_t passedCount;
};

class ThinByIntervalTest : public ThinningTest, public testing::WithParamInterface<ThinCase> {};

TEST_P(ThinByIntervalTest, KeepsOneSamplePerInterval) {
  const ThinCase& c = GetParam();
  m_renderer->SetFrameInterval(c.interval);
  const std::vector<int> passed = PassedOf(c.length, c.count);
  if (!c.passed.empty()) {
    EXPECT_EQ(c.passed, passed);
  }
  EXPECT_EQ(c.passedCount, passed.size());
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, ThinByIntervalTest,
    testing::Values(
        // 15 frames a second, the default type's rate.
        ThinCase{"Fifteen_FilmAt30", 666670, 333333, 12, {1, 3, 5, 7, 9, 11}, 6},
        ThinCase{"Fifteen_FilmJustSlowerThan30", 666670, 333334, 9, {1, 3, 5, 7, 9}, 5},
        ThinCase{"Fifteen_FilmAt25", 666670, 400000, 250, {}, 150},
        ThinCase{"Fifteen_FilmAt10", 666670, 1000000, 20, {}, 20},
        // 30 a second keeps every frame of a 30, 29.97 or 25 fps film.
        ThinCase{"Thirty_FilmAt30", 333333, 333333, 12, {}, 12},
        ThinCase{"Thirty_FilmAt29_97", 333333, 333667, 300, {}, 300},
        ThinCase{"Thirty_FilmAt25", 333333, 400000, 50, {}, 50},
        // 10 a second keeps every third frame of a 30 fps film.
        ThinCase{"Ten_FilmAt30", 1000000, 333333, 12, {1, 4, 7, 10}, 4}),
    [](const testing::TestParamInfo<ThinCase>& info) { return std::string(info.param.name); });

TEST_F(ThinningTest, AfterARewindOnlyTheRememberedSlotIsDropped) {
  PassedOf(1000000, 10);                                         // last slot 14
  EXPECT_EQ((std::vector<int>{1, 2, 3}), PassedOf(1000000, 3));  // slots 1, 2, 4
  EXPECT_TRUE(Deliver(10000000));   // slot 14 again, but 4 is remembered
  EXPECT_FALSE(Deliver(10000000));  // rewound onto the remembered slot
  EXPECT_TRUE(Deliver(10666667));   // slot 16
}

TEST_F(ThinningTest, SamplesWithoutTimesAlwaysPassAndKeepTheSlot) {
  EXPECT_TRUE(Deliver(333333));  // slot 0
  EXPECT_TRUE(DeliverUntimed());
  EXPECT_TRUE(DeliverUntimed());
  EXPECT_FALSE(Deliver(600000));  // still slot 0
  EXPECT_EQ(0, m_pin->m_llLastSlot);
}

TEST(SlotTest, TruncatesTowardZero) {
  EXPECT_EQ(0, CVideoInputPin::SlotOf(0, 666670));
  EXPECT_EQ(0, CVideoInputPin::SlotOf(666669, 666670));
  EXPECT_EQ(1, CVideoInputPin::SlotOf(666670, 666670));
  EXPECT_EQ(0, CVideoInputPin::SlotOf(-1, 666670));
  EXPECT_EQ(-1, CVideoInputPin::SlotOf(-666670, 666670));
  EXPECT_EQ(0x7FFFFFFFFFFFFFFFLL / 333333, CVideoInputPin::SlotOf(0x7FFFFFFFFFFFFFFFLL, 333333));
}

struct SubtypeLayout {
  GUID subtype;
  WORD bits;
  DWORD compression;
};

GUID FourccSubtype(DWORD fourcc) {
  GUID g = MEDIASUBTYPE_YUY2;
  g.Data1 = fourcc;
  return g;
}

const GUID kI420 = FourccSubtype(MAKEFOURCC('I', '4', '2', '0'));

SubtypeLayout LayoutOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24) return {subtype, 24, BI_RGB};
  if (subtype == MEDIASUBTYPE_RGB32) return {subtype, 32, BI_RGB};
  if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY)
    return {subtype, 16, subtype.Data1};
  return {subtype, 12, subtype.Data1};
}

// A consistent VIDEOINFOHEADER type of the subtype, changed by each case.
CMediaType VideoType(LONG width, LONG height, const GUID& subtype = MEDIASUBTYPE_RGB24) {
  const SubtypeLayout layout = LayoutOf(subtype);
  return VideoInfoType(subtype, width, height, layout.bits, layout.compression);
}

BITMAPINFOHEADER& Header(CMediaType& mt) {
  return reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
}

struct TypeCase {
  const char* name;
  CMediaType (*make)();
  HRESULT expected;
};

class TypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(TypeTest, Accepts) {
  HRESULT hr = S_OK;
  CTransRenderer* renderer = new CTransRenderer(TEXT("Types"), nullptr, &hr);
  renderer->AddRef();
  const CMediaType mt = GetParam().make();
  EXPECT_HR(GetParam().expected, renderer->CheckMediaType(&mt));
  // The pin asks the renderer; QueryAccept answers S_FALSE for what it refuses.
  ComPtr<IPin> pin;
  ASSERT_HR(S_OK, renderer->FindPin(L"In", &pin));
  EXPECT_HR(GetParam().expected == S_OK ? S_OK : S_FALSE, pin->QueryAccept(&mt));
  pin.Reset();
  EXPECT_EQ(0u, renderer->Release());
}

INSTANTIATE_TEST_SUITE_P(
    MediaTypes, TypeTest,
    testing::Values(
        TypeCase{"Rgb24BottomUp", [] { return VideoType(640, 480); }, S_OK},
        TypeCase{"Rgb32BottomUp", [] { return VideoType(640, 480, MEDIASUBTYPE_RGB32); }, S_OK},
        TypeCase{"Yuy2", [] { return VideoType(640, 480, MEDIASUBTYPE_YUY2); }, S_OK},
        TypeCase{"Uyvy", [] { return VideoType(640, 480, MEDIASUBTYPE_UYVY); }, S_OK},
        TypeCase{"Nv12", [] { return VideoType(640, 480, MEDIASUBTYPE_NV12); }, S_OK},
        TypeCase{"I420", [] { return VideoType(640, 480, kI420); }, S_OK},
        TypeCase{"Iyuv", [] { return VideoType(640, 480, MEDIASUBTYPE_IYUV); }, S_OK},
        TypeCase{"Yv12", [] { return VideoType(640, 480, MEDIASUBTYPE_YV12); }, S_OK},
        // YUV is top-down whatever the sign of its height.
        TypeCase{"Nv12NegativeHeight", [] { return VideoType(640, -480, MEDIASUBTYPE_NV12); },
                 S_OK},
        TypeCase{"Rgb24WithItsImageSize",
                 [] {
                   CMediaType mt = VideoType(641, 480);
                   Header(mt).biSizeImage = 1924 * 480;
                   return mt;
                 },
                 S_OK},
        TypeCase{"Audio",
                 [] {
                   CMediaType mt = VideoType(640, 480);
                   mt.SetType(&MEDIATYPE_Audio);
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"VideoInfo2",
                 [] {
                   CMediaType mt = VideoType(640, 480);
                   mt.SetFormatType(&FORMAT_VideoInfo2);
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"ShortFormatBlock",
                 [] {
                   CMediaType mt = VideoType(640, 480);
                   mt.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 8);
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"Mjpeg",
                 [] {
                   CMediaType mt =
                       VideoType(640, 480, FourccSubtype(MAKEFOURCC('M', 'J', 'P', 'G')));
                   Header(mt).biBitCount = 24;
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        // Headers that contradict their subtype: a picture of another size would be read.
        TypeCase{"Rgb24At8Bits",
                 [] {
                   CMediaType mt = VideoType(320, 240);
                   Header(mt).biBitCount = 8;
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"Rgb24At0Bits",
                 [] {
                   CMediaType mt = VideoType(320, 240);
                   Header(mt).biBitCount = 0;
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"Rgb24At32Bits",
                 [] {
                   CMediaType mt = VideoType(320, 240);
                   Header(mt).biBitCount = 32;
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"Rgb32At24Bits",
                 [] {
                   CMediaType mt = VideoType(320, 240, MEDIASUBTYPE_RGB32);
                   Header(mt).biBitCount = 24;
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"Rgb24Bitfields",
                 [] {
                   CMediaType mt = VideoType(320, 240);
                   Header(mt).biCompression = BI_BITFIELDS;
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"Nv12At16Bits",
                 [] {
                   CMediaType mt = VideoType(320, 240, MEDIASUBTYPE_NV12);
                   Header(mt).biBitCount = 16;
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"Nv12NamedYuy2",
                 [] {
                   CMediaType mt = VideoType(320, 240, MEDIASUBTYPE_NV12);
                   Header(mt).biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"ImageSizeTooSmall",
                 [] {
                   CMediaType mt = VideoType(320, 240);
                   Header(mt).biSizeImage = 320 * 240 * 3 - 1;
                   return mt;
                 },
                 VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"ZeroWidth", [] { return VideoType(0, 480); }, E_FAIL},
        TypeCase{"ZeroHeight", [] { return VideoType(640, 0); }, E_FAIL},
        TypeCase{"NegativeWidth", [] { return VideoType(-640, 480); }, E_FAIL},
        TypeCase{"TopDownRgb", [] { return VideoType(640, -480); }, E_FAIL},
        TypeCase{"OddWidthNv12", [] { return VideoType(641, 480, MEDIASUBTYPE_NV12); }, E_FAIL},
        TypeCase{"OddHeightI420", [] { return VideoType(640, 481, kI420); }, E_FAIL},
        TypeCase{"OddWidthYuy2", [] { return VideoType(641, 480, MEDIASUBTYPE_YUY2); }, E_FAIL},
        TypeCase{"Huge", [] { return VideoType(40000, 40000); }, E_FAIL}),
    [](const testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(TransRendererTest, NoTypeIsAPointerError) {
  HRESULT hr = S_OK;
  CTransRenderer* renderer = new CTransRenderer(TEXT("Types"), nullptr, &hr);
  renderer->AddRef();
  EXPECT_HR(E_POINTER, renderer->CheckMediaType(nullptr));
  EXPECT_EQ(0u, renderer->Release());
}

TEST(TransRendererTest, InterfacesAndPin) {
  HRESULT hr = S_OK;
  CTransRenderer* renderer = new CTransRenderer(TEXT("Video Trans Renderer"), nullptr, &hr);
  renderer->AddRef();
  EXPECT_HR(S_OK, hr);
  const IID supported[] = {IID_IUnknown,        IID_IBaseFilter,  IID_IMediaFilter,
                           IID_IPersist,        IID_IAMovieSetup, IID_IQualProp,
                           IID_IQualityControl, IID_IMediaSeeking};
  for (const IID& iid : supported) {
    ComPtr<IUnknown> unk;
    EXPECT_HR(S_OK, renderer->QueryInterface(iid, unk.out()));
  }
  const IID unsupported[] = {IID_IVideoWindow, IID_IBasicVideo, IID_IMediaPosition, IID_IPin};
  for (const IID& iid : unsupported) {
    ComPtr<IUnknown> unk;
    EXPECT_HR(E_NOINTERFACE, renderer->QueryInterface(iid, unk.out()));
  }
  CLSID clsid = {};
  EXPECT_HR(S_OK, renderer->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualCLSID(CLSID_TransRenderer, clsid));

  CBasePin* pin = renderer->GetPin(0);
  ASSERT_NE(nullptr, pin);
  EXPECT_EQ(pin, renderer->GetPin(0));
  EXPECT_EQ(nullptr, renderer->GetPin(1));
  EXPECT_NE(nullptr, dynamic_cast<CVideoInputPin*>(pin));
  EXPECT_STREQ(L"Video Input", pin->Name());
  ComPtr<IMemInputPin> mem;
  EXPECT_HR(S_OK, pin->QueryInterface(IID_IMemInputPin, mem.out()));
  mem.Reset();
  EXPECT_EQ(1, renderer->GetPinCount());
  // Seeking without a connection takes no part in the graph's seeking.
  ComPtr<IMediaSeeking> seeking;
  ASSERT_HR(S_OK, renderer->QueryInterface(IID_IMediaSeeking, seeking.out()));
  LONGLONG duration = 0;
  EXPECT_HR(E_NOTIMPL, seeking->GetDuration(&duration));
  seeking.Reset();
  EXPECT_EQ(0u, renderer->Release());
}

// The graph manager enumerates a renderer's pins while it holds its event lock, and the
// streaming thread at the end of the stream waits for that lock in NotifyEvent with the
// filter lock held: enumerating pins must never wait for the filter lock (a pause of the
// graph racing a picture's end once held both threads for good).
TEST(TransRendererTest, PinsAreEnumeratedWhileAnotherThreadHoldsTheFilterLock) {
  HRESULT hr = S_OK;
  CTransRenderer* renderer = new CTransRenderer(TEXT("Locked"), nullptr, &hr);
  renderer->AddRef();
  for (bool pinMade : {false, true}) {
    if (pinMade) {
      ASSERT_NE(nullptr, renderer->GetPin(0));
    }
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
      CAutoLock lock(renderer->InterfaceLock());
      SetEvent(held);
      WaitForSingleObject(release, INFINITE);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 10000));
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ULONG fetched = 0;
    std::thread enumerator([&] {
      IEnumPins* pins = nullptr;
      if (SUCCEEDED(renderer->EnumPins(&pins))) {
        IPin* pin = nullptr;
        if (pins->Next(1, &pin, &fetched) == S_OK) pin->Release();
        pins->Release();
      }
      SetEvent(done);
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 10000))
        << "pin enumeration waited for the filter lock (pin made before: " << pinMade << ")";
    SetEvent(release);
    holder.join();
    enumerator.join();
    EXPECT_EQ(1u, fetched);
    CloseHandle(held);
    CloseHandle(release);
    CloseHandle(done);
  }
  EXPECT_EQ(0u, renderer->Release());
}

// Collects what the renderer hands to its callback.
struct Rendered {
  static int Callback(void* pContext, IMediaSample*, BYTE* pBits, DWORD cbBits) {
    auto* self = static_cast<Rendered*>(pContext);
    self->frames.emplace_back(pBits, pBits + cbBits);
    return 1;
  }
  std::vector<std::vector<BYTE>> frames;
};

class RenderTest : public testing::Test {
 protected:
  void SetUp() override {
    m_renderer = new CTransRenderer(TEXT("Render"), nullptr, &m_hr);
    m_renderer->AddRef();
    m_renderer->SetCallback(&m_rendered, Rendered::Callback);
  }
  void TearDown() override { EXPECT_EQ(0u, m_renderer->Release()); }

  HRESULT Render(std::vector<BYTE>& bits, LONG cbSize = -1) {
    CMediaSample sample(TEXT("Sample"), nullptr, &m_hr, bits.data(),
                        cbSize < 0 ? static_cast<LONG>(bits.size()) : cbSize);
    return m_renderer->DoRenderSample(&sample);
  }

  HRESULT m_hr = S_OK;
  CTransRenderer* m_renderer = nullptr;
  Rendered m_rendered;
};

TEST_F(RenderTest, RendersOnlySamplesThatHoldTheWholePictureOfAConsistentType) {
  CMediaType mt = VideoType(160, 120);
  ASSERT_HR(S_OK, m_renderer->SetMediaType(&mt));
  std::vector<BYTE> bits(160 * 120 * 3, 7);
  EXPECT_HR(E_FAIL, Render(bits, static_cast<LONG>(bits.size() - 1)));
  EXPECT_TRUE(m_rendered.frames.empty());
  EXPECT_HR(S_OK, Render(bits));
  // A 160 x 120 picture of one colour fills the whole default frame, first byte to last.
  ASSERT_EQ(1u, m_rendered.frames.size());
  EXPECT_EQ(std::vector<BYTE>(230400, 7), m_rendered.frames[0]);
}

// A type that says RGB24 at another depth describes pictures of another size: it is refused
// when it is offered, and a renderer given it anyway renders nothing, so that no frame
// shorter or longer than the output's ever reaches the callback.
TEST_F(RenderTest, InconsistentTypesRenderNothing) {
  const WORD depths[] = {0, 8, 16, 32};
  for (WORD bits : depths) {
    CMediaType mt = VideoType(320, 240);
    Header(mt).biBitCount = bits;
    EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, m_renderer->CheckMediaType(&mt)) << bits;
    ASSERT_HR(S_OK, m_renderer->SetMediaType(&mt));
    std::vector<BYTE> picture(320 * 240 * 4, 7);
    EXPECT_HR(E_FAIL, Render(picture)) << bits;
  }
  CMediaType compressed = VideoType(160, 120);
  Header(compressed).biCompression = BI_BITFIELDS;
  ASSERT_HR(S_OK, m_renderer->SetMediaType(&compressed));
  std::vector<BYTE> picture(160 * 120 * 3, 7);
  EXPECT_HR(E_FAIL, Render(picture));
  EXPECT_TRUE(m_rendered.frames.empty());
}

// Four flat quadrants as shown: top left red, top right green, bottom left blue, bottom right
// white, each in BGR.
const Bgr kQuadrants[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
constexpr int kTolerance = 12;

using corva::imaging::ConstPicture;
using corva::imaging::LayoutPicture;
using corva::imaging::Picture;
using corva::imaging::PixelFormat;

// A picture of the quadrants in the given layout, the left ones nSplitX columns wide (half the
// width when 0).
std::vector<BYTE> QuadrantPicture(PixelFormat format, int width, int height, int nSplitX = 0) {
  const int split = nSplitX ? nSplitX : width / 2;
  std::vector<BYTE> rgb(LayoutPicture(PixelFormat::kRgb24, width, height, true,
                                      static_cast<uint8_t*>(nullptr), nullptr));
  Picture src;
  LayoutPicture(PixelFormat::kRgb24, width, height, true, rgb.data(), &src);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Bgr& c = kQuadrants[(y >= height / 2) * 2 + (x >= split)];
      uint8_t* p = src.plane[0] + y * src.stride[0] + x * 3;
      p[0] = static_cast<uint8_t>(c.b);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.r);
    }
  std::vector<BYTE> out(
      LayoutPicture(format, width, height, true, static_cast<uint8_t*>(nullptr), nullptr));
  Picture dst;
  LayoutPicture(format, width, height, true, out.data(), &dst);
  corva::imaging::ConvertPicture(corva::imaging::AsConstPicture(src), dst);
  return out;
}

::testing::AssertionResult IsNear(const Bgr& px, const Bgr& want) {
  if (Near(px, want.b, want.g, want.r, kTolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel " << px.b << "," << px.g << "," << px.r << " instead of " << want.b << ","
         << want.g << "," << want.r;
}

struct FormatCase {
  const char* name;
  GUID subtype;
};

const FormatCase kInputs[] = {
    {"I420", kI420},
    {"Yv12", MEDIASUBTYPE_YV12},
    {"Nv12", MEDIASUBTYPE_NV12},
    {"Yuy2", MEDIASUBTYPE_YUY2},
    {"Uyvy", MEDIASUBTYPE_UYVY},
    {"Rgb24", MEDIASUBTYPE_RGB24},
    {"Rgb32", MEDIASUBTYPE_RGB32},
};
const FormatCase kOutputs[] = {
    {"Yuy2", MEDIASUBTYPE_YUY2},   {"Nv12", MEDIASUBTYPE_NV12},   {"I420", kI420},
    {"Rgb24", MEDIASUBTYPE_RGB24}, {"Rgb32", MEDIASUBTYPE_RGB32},
};

VideoPicture PictureOf(const GUID& subtype, int width, int height) {
  VideoPicture p;
  CMediaType mt = VideoType(width, height, subtype);
  EXPECT_HR(S_OK, DescribeVideoPicture(mt, &p));
  return p;
}

// Each input layout into each output layout, enlarged and reduced: the quadrants land where
// they belong, and the frame has exactly the output's size.
TEST_F(RenderTest, EachInputIntoEachOutput) {
  for (const FormatCase& in : kInputs) {
    CMediaType mt = VideoType(640, 480, in.subtype);
    ASSERT_HR(S_OK, m_renderer->SetMediaType(&mt)) << in.name;
    VideoPicture inPicture = PictureOf(in.subtype, 640, 480);
    std::vector<BYTE> bits = QuadrantPicture(inPicture.format, 640, 480);
    for (const FormatCase& out : kOutputs) {
      const SIZE sizes[] = {{320, 240}, {1280, 720}};
      for (const SIZE& size : sizes) {
        const VideoPicture outPicture = PictureOf(out.subtype, size.cx, size.cy);
        m_renderer->SetOutput(outPicture);
        m_rendered.frames.clear();
        ASSERT_HR(S_OK, Render(bits)) << in.name << " -> " << out.name;
        ASSERT_EQ(1u, m_rendered.frames.size());
        const ShownFrame shown(m_rendered.frames[0], outPicture);
        ASSERT_TRUE(shown.Ok()) << in.name << " -> " << out.name;
        const int w = size.cx, h = size.cy;
        for (int q = 0; q < 4; ++q) {
          const int x = (q % 2) * w / 2 + w / 4, y = (q / 2) * h / 2 + h / 4;
          EXPECT_TRUE(IsNear(shown.At(x, y), kQuadrants[q]))
              << in.name << " -> " << out.name << " " << w << "x" << h << " quadrant " << q;
        }
      }
    }
  }
}

struct FitCase {
  const char* name;
  DWORD fit;
  bool mirror;
  // Whether the right-hand quadrants (1) or the left-hand ones (0) show at columns 20, 60,
  // 100, 220 and 300 of a 320 x 240 frame made from a 640 x 240 picture whose left
  // quadrants are 240 columns wide.
  int sides[5];
  bool bars;  // 40 black rows above and below
};

class FitTest : public RenderTest, public testing::WithParamInterface<FitCase> {};

TEST_P(FitTest, PlacesThePicture) {
  const FitCase& c = GetParam();
  for (const FormatCase& out : kOutputs) {
    CMediaType mt = VideoType(640, 240, kI420);
    ASSERT_HR(S_OK, m_renderer->SetMediaType(&mt));
    std::vector<BYTE> bits = QuadrantPicture(PixelFormat::kI420, 640, 240, 240);
    const VideoPicture outPicture = PictureOf(out.subtype, 320, 240);
    m_renderer->SetOutput(outPicture);
    m_renderer->SetFit(c.fit, c.mirror);
    m_rendered.frames.clear();
    // Twice: the bars of a kept frame stay black.
    ASSERT_HR(S_OK, Render(bits));
    ASSERT_HR(S_OK, Render(bits));
    ASSERT_EQ(2u, m_rendered.frames.size());
    const ShownFrame shown(m_rendered.frames[1], outPicture);
    ASSERT_TRUE(shown.Ok());
    const int columns[5] = {20, 60, 100, 220, 300};
    const int rows[2] = {c.bars ? 70 : 30, c.bars ? 170 : 210};
    for (int i = 0; i < 5; ++i)
      for (int r = 0; r < 2; ++r)
        EXPECT_TRUE(IsNear(shown.At(columns[i], rows[r]), kQuadrants[r * 2 + c.sides[i]]))
            << out.name << " column " << columns[i] << " row " << rows[r];
    const Bgr black = {0, 0, 0};
    for (int x = 0; x < 320; x += 8) {
      for (int y : {0, 20, 39, 200, 219, 239}) {
        if (c.bars) {
          EXPECT_TRUE(IsNear(shown.At(x, y), black)) << out.name << " bar at " << x << "," << y;
        } else {
          EXPECT_FALSE(IsNear(shown.At(x, y), black)) << out.name << " at " << x << "," << y;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fits, FitTest,
    testing::Values(
        // Stretched: the 2:1 picture squeezed onto all of the frame.
        FitCase{"Stretch", kFileFitStretch, false, {0, 0, 0, 1, 1}, false},
        FitCase{"StretchMirrored", kFileFitStretch, true, {1, 1, 1, 0, 0}, false},
        // Bars: the whole picture, 320 x 160 between bars 40 rows high.
        FitCase{"Bars", kFileFitBars, false, {0, 0, 0, 1, 1}, true},
        FitCase{"BarsMirrored", kFileFitBars, true, {1, 1, 1, 0, 0}, true},
        // Fill: the middle 320 x 240 of the picture, 160 columns cut on either side.
        FitCase{"Fill", kFileFitFill, false, {0, 0, 1, 1, 1}, false},
        FitCase{"FillMirrored", kFileFitFill, true, {1, 1, 1, 1, 0}, false}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// A target that lends the renderer buffers of its own, each still holding another
// picture's bytes, as a pool buffer comes back; or answers that the frame would not be sent,
// or that it lends none.
struct Lender {
  static int Callback(void* pContext, IMediaSample* pSample, BYTE* pBits, DWORD cbBits) {
    return Rendered::Callback(&static_cast<Lender*>(pContext)->rendered, pSample, pBits, cbBits);
  }
  static int Begin(void* pContext, IMediaSample*, DWORD cbFrame, BYTE** ppFrame) {
    auto* self = static_cast<Lender*>(pContext);
    ++self->begun;
    if (self->answer != 1) return self->answer;
    self->buffer.assign(cbFrame, 0x77);
    *ppFrame = self->buffer.data();
    return 1;
  }
  static void End(void* pContext, BYTE* pFrame, bool bFilled) {
    auto* self = static_cast<Lender*>(pContext);
    self->ended.push_back(bFilled && pFrame == self->buffer.data());
  }
  int answer = 1;
  int begun = 0;
  std::vector<bool> ended;
  std::vector<BYTE> buffer;
  Rendered rendered;
};

// A lent frame gets the picture converted straight into it, byte for byte what the callback
// would have been handed, bars painted over what the buffer held before; a frame that would
// not be sent is not converted at all; a target that lends nothing gets the callback.
TEST_F(RenderTest, ConvertsStraightIntoALentFrameOrNotAtAll) {
  CMediaType mt = VideoType(640, 240, kI420);
  ASSERT_HR(S_OK, m_renderer->SetMediaType(&mt));
  std::vector<BYTE> bits = QuadrantPicture(PixelFormat::kI420, 640, 240, 240);
  for (const FormatCase& out : kOutputs) {
    for (DWORD fit : {kFileFitStretch, kFileFitBars}) {
      m_renderer->SetOutput(PictureOf(out.subtype, 320, 240));
      m_renderer->SetFit(fit, false);
      m_renderer->SetCallback(&m_rendered, Rendered::Callback);
      m_rendered.frames.clear();
      ASSERT_HR(S_OK, Render(bits));
      ASSERT_EQ(1u, m_rendered.frames.size());
      const std::vector<BYTE> want = m_rendered.frames[0];

      for (int answer : {1, 0, -1}) {
        Lender lender;
        lender.answer = answer;
        m_renderer->SetCallback(&lender, Lender::Callback, Lender::Begin, Lender::End);
        ASSERT_HR(S_OK, Render(bits)) << out.name << " fit " << fit << " answer " << answer;
        EXPECT_EQ(1, lender.begun);
        if (answer == 1) {
          EXPECT_EQ(std::vector<bool>({true}), lender.ended);
          EXPECT_TRUE(lender.rendered.frames.empty());
          EXPECT_TRUE(want == lender.buffer) << out.name << " fit " << fit;
        } else {
          EXPECT_TRUE(lender.ended.empty());
          EXPECT_EQ(answer == 0 ? 0u : 1u, lender.rendered.frames.size());
          if (answer < 0) {
            EXPECT_TRUE(want == lender.rendered.frames[0]) << out.name;
          }
        }
      }
    }
  }
  m_renderer->SetCallback(&m_rendered, Rendered::Callback);
}

// Source pictures whose pixels tell their own coordinates: blue = x, green = y (low bytes),
// red = the high bits of both.
std::vector<BYTE> CoordinatePicture(int width, int height) {
  const LONG stride = DibStride(width, 24);
  std::vector<BYTE> bits(static_cast<size_t>(stride) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      BYTE* p = &bits[static_cast<size_t>(y) * stride + x * 3];
      p[0] = static_cast<BYTE>(x);
      p[1] = static_cast<BYTE>(y);
      p[2] = static_cast<BYTE>(((x >> 8) & 15) | (((y >> 8) & 15) << 4));
    }
  return bits;
}

struct ScaleCase {
  const char* name;
  int width, height;
};

class ScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleTest, StretchesTheWholePictureOntoTheWholeFrame) {
  const int w = GetParam().width, h = GetParam().height;
  const std::vector<BYTE> src = CoordinatePicture(w, h);
  BITMAPINFOHEADER in = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  BITMAPINFOHEADER out = in;
  out.biWidth = 320;
  out.biHeight = 240;
  std::vector<BYTE> frame(230400, 0xCD);
  CTransRenderer::ScaleFrame(&in, src.data(), &out, frame.data());
  int worst = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const BYTE* p = &frame[static_cast<size_t>(y) * 960 + x * 3];
      const int sx = p[0] | ((p[2] & 15) << 8);
      const int sy = p[1] | ((p[2] >> 4) << 8);
      // Nearest neighbour: within one source pixel of the exact position.
      const int dx = std::abs(sx * 320 - x * w) / 320, dy = std::abs(sy * 240 - y * h) / 240;
      if (dx > worst) worst = dx;
      if (dy > worst) worst = dy;
    }
  EXPECT_LE(worst, 1);
  if (w == 320 && h == 240) {
    EXPECT_EQ(src, frame);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScaleTest,
    testing::Values(ScaleCase{"Shrink640x480", 640, 480}, ScaleCase{"Enlarge160x120", 160, 120},
                    ScaleCase{"Copy320x240", 320, 240}, ScaleCase{"Squeeze400x240", 400, 240},
                    ScaleCase{"Odd333x201", 333, 201}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

}  // namespace
