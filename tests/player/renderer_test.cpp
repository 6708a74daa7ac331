// The grabbing renderer without a graph: its interfaces and pin, the media types it takes,
// the 1/15 s thinning on its input pin, and the stretch of pictures onto the frame.

#include "dshow/allocator.h"
#include "player/trans_renderer.h"
#include "sources/stream_imp.h"
#include "tests/support/com_ptr.h"
#include "tests/support/hresult.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

TEST_F(ThinningTest, SamplesOfAThirtiethOfASecondPassEveryOther) {
  EXPECT_EQ((std::vector<int>{1, 3, 5, 7, 9, 11}), PassedOf(333333, 12));
}

TEST_F(ThinningTest, SamplesJustLongerThanAThirtiethShiftThePattern) {
  EXPECT_EQ((std::vector<int>{1, 2, 4, 6, 8}), PassedOf(333334, 9));
}

TEST_F(ThinningTest, TwentyFivePerSecondPassFifteenOfEveryTwentyFive) {
  EXPECT_EQ(151u, PassedOf(400000, 250).size());
}

TEST_F(ThinningTest, TenPerSecondAllPass) { EXPECT_EQ(20u, PassedOf(1000000, 20).size()); }

TEST_F(ThinningTest, AfterARewindOnlyTheRememberedSlotIsDropped) {
  PassedOf(1000000, 10);                                         // last slot 15
  EXPECT_EQ((std::vector<int>{1, 2, 3}), PassedOf(1000000, 3));  // slots 1, 3, 4
  EXPECT_TRUE(Deliver(10000000));   // slot 15 again, but 4 is remembered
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

TEST(SlotTest, TruncatesTowardZeroWithoutOverflow) {
  EXPECT_EQ(0, CVideoInputPin::SlotOf(0));
  EXPECT_EQ(0, CVideoInputPin::SlotOf(666666));
  EXPECT_EQ(1, CVideoInputPin::SlotOf(666667));
  EXPECT_EQ(0, CVideoInputPin::SlotOf(-1));
  EXPECT_EQ(-1, CVideoInputPin::SlotOf(-666667));
  // 0x7FFFFFFFFFFFFFFF x 15 / 10^7, exactly.
  EXPECT_EQ(13835058055282LL, CVideoInputPin::SlotOf(0x7FFFFFFFFFFFFFFFLL));
}

// A VIDEOINFOHEADER type, changed by each case.
CMediaType VideoType(LONG width, LONG height, const GUID& subtype = MEDIASUBTYPE_RGB24) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  ZeroMemory(vih, sizeof(*vih));
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  return mt;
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
    testing::Values(TypeCase{"Rgb24BottomUp", [] { return VideoType(640, 480); }, S_OK},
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
                    TypeCase{"Yuy2", [] { return VideoType(640, 480, MEDIASUBTYPE_YUY2); },
                             VFW_E_TYPE_NOT_ACCEPTED},
                    TypeCase{"I420",
                             [] {
                               GUID i420 = MEDIASUBTYPE_YUY2;
                               i420.Data1 = MAKEFOURCC('I', '4', '2', '0');
                               return VideoType(640, 480, i420);
                             },
                             VFW_E_TYPE_NOT_ACCEPTED},
                    TypeCase{"Rgb32", [] { return VideoType(640, 480, MEDIASUBTYPE_RGB32); },
                             VFW_E_TYPE_NOT_ACCEPTED},
                    TypeCase{"ZeroWidth", [] { return VideoType(0, 480); }, E_FAIL},
                    TypeCase{"ZeroHeight", [] { return VideoType(640, 0); }, E_FAIL},
                    TypeCase{"TopDown", [] { return VideoType(640, -480); }, E_FAIL}),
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

TEST(TransRendererTest, RendersOnlyUncompressedSamplesThatHoldTheWholePicture) {
  HRESULT hr = S_OK;
  CTransRenderer* renderer = new CTransRenderer(TEXT("Render"), nullptr, &hr);
  renderer->AddRef();
  int calls = 0;
  renderer->SetCallback(&calls, [](void* pContext, IMediaSample*, BYTE* pBits) {
    // A 160 x 120 picture of one colour fills the whole frame, first byte to last.
    *static_cast<int*>(pContext) += pBits[0] == 7 && pBits[230399] == 7 ? 1 : 100;
    return 1;
  });
  CMediaType mt = VideoType(160, 120);
  ASSERT_HR(S_OK, renderer->SetMediaType(&mt));
  std::vector<BYTE> bits(160 * 120 * 3, 7);
  CMediaSample whole(TEXT("Whole"), nullptr, &hr, bits.data(), static_cast<LONG>(bits.size()));
  CMediaSample shorter(TEXT("Short"), nullptr, &hr, bits.data(),
                       static_cast<LONG>(bits.size() - 1));
  EXPECT_HR(E_FAIL, renderer->DoRenderSample(&shorter));
  EXPECT_EQ(0, calls);
  EXPECT_HR(S_OK, renderer->DoRenderSample(&whole));
  EXPECT_EQ(1, calls);
  reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biCompression = BI_BITFIELDS;
  ASSERT_HR(S_OK, renderer->SetMediaType(&mt));
  EXPECT_HR(E_FAIL, renderer->DoRenderSample(&whole));
  EXPECT_EQ(1, calls);
  EXPECT_EQ(0u, renderer->Release());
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
