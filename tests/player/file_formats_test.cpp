// The file source in every format of the capability list: a film of four flat quadrants plays
// behind the capture pin, which feeds the platform's Sample Grabber; each format is set while
// the graph stands connected, and its frames, converted back, show the quadrants.

#include "control/codec/ctrl_messages.h"
#include "control/codec/install_names.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/pin_format.h"
#include "tests/player/camera_graph.h"
#include "tests/player/frame_sink.h"
#include "tests/sources/source_fixture.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/hresult.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using corva_test::ComPtr;
using corva_test::FirstPin;
using corva_test::WaitUntil;

namespace {

class LastFrame : public corva_test::GrabberCallback {
 public:
  STDMETHODIMP SampleCB(double, IMediaSample* s) override {
    BYTE* data = nullptr;
    if (FAILED(s->GetPointer(&data))) return S_OK;
    REFERENCE_TIME start = 0, end = 0;
    s->GetTime(&start, &end);
    std::lock_guard<std::mutex> lock(m_lock);
    m_last.assign(data, data + s->GetActualDataLength());
    m_duration = end - start;
    return S_OK;
  }
  std::vector<BYTE> Last() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_last;
  }
  REFERENCE_TIME Duration() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_duration;
  }

 private:
  std::mutex m_lock;
  std::vector<BYTE> m_last;
  REFERENCE_TIME m_duration = 0;
};

class FileFormats : public CameraGraphTest {
 protected:
  // quadrants.avi: top left red, top right green, bottom left blue, bottom right white.
  static constexpr COLORREF kColours[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255),
                                           RGB(255, 255, 255)};

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadCamera());
    m_pin->SetPlayFile(Asset("quadrants.avi").c_str());
  }

  void Build() { BuildGrabberGraph(&m_frames); }

  static bool ShowsQuadrants(const std::vector<BYTE>& frame, const AM_MEDIA_TYPE& mt) {
    const ShownPicture shown(frame, mt);
    const LONG w = shown.Width(), h = shown.Height();
    const POINT centres[4] = {
        {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int q = 0; q < 4; ++q)
      if (!NearColour(kColours[q], shown.At(centres[q].x, centres[q].y), 48)) return false;
    return true;
  }

  // Plays the film from its start until a frame of exactly the type shows the quadrants.
  void ExpectQuadrantsFlow(const AM_MEDIA_TYPE& listed) {
    ASSERT_SUCCEEDED(m_control->Run());
    std::vector<BYTE> last;
    const bool shown = WaitUntil(20000, [&] {
      last = m_frames.Last();
      return last.size() == listed.lSampleSize && ShowsQuadrants(last, listed);
    });
    ASSERT_TRUE(shown) << "last sample: " << last.size() << " bytes";
    ASSERT_SUCCEEDED(m_control->Stop());
  }

  LastFrame m_frames;
};

TEST_F(FileFormats, EveryCapabilityStreamsWhileConnected) {
  Build();
  int count = 0, size = 0;
  ASSERT_HR(S_OK, m_pin->GetNumberOfCapabilities(&count, &size));
  ASSERT_EQ(VideoCapabilityCount(), count);
  for (int i = count - 1; i >= 0; --i) {
    AM_MEDIA_TYPE* listed = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    ASSERT_HR(S_OK, m_pin->GetStreamCaps(i, &listed, reinterpret_cast<BYTE*>(&caps)));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(listed->pbFormat);
    SCOPED_TRACE(testing::Message()
                 << "capability " << i << ": " << vih->bmiHeader.biWidth << "x"
                 << vih->bmiHeader.biHeight << ", " << vih->bmiHeader.biBitCount << " bits");
    ASSERT_HR(S_OK, m_pin->SetFormat(listed));
    // One format that does not flow is enough to know: the others are not waited for.
    ASSERT_NO_FATAL_FAILURE(ExpectQuadrantsFlow(*listed));
    DeleteMediaType(listed);
  }
}

// A browser's choice for 1280 x 720 at 30 frames a second, set before the graph is built.
TEST_F(FileFormats, BrowserStyleBestMatchStreams) {
  AM_MEDIA_TYPE* chosen = BestMatch(m_pin, 1280, 720, 30);
  ASSERT_NE(nullptr, chosen);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(chosen->pbFormat);
  EXPECT_EQ(1280, vih->bmiHeader.biWidth);
  EXPECT_EQ(333333, vih->AvgTimePerFrame);
  ASSERT_HR(S_OK, m_pin->SetFormat(chosen));
  Build();
  ExpectQuadrantsFlow(*chosen);
  EXPECT_EQ(333333, m_frames.Duration());
  DeleteMediaType(chosen);
}

// What capture libraries do to the format that GetFormat gave them before they set it, and
// what the camera makes of it: the result, the format reported afterwards, and that format's
// frames showing the film.
struct Habit {
  const char* name;
  void (*edit)(AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& vih);
  HRESULT hr;
  // The format in force afterwards.
  const GUID* subtype;
  LONG width, height;
  WORD bits;
  DWORD compression;
  REFERENCE_TIME interval;
};
std::ostream& operator<<(std::ostream& os, const Habit& h) { return os << h.name; }

void Resize(AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& vih, LONG w, LONG h) {
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  mt.lSampleSize = static_cast<ULONG>(w * h * vih.bmiHeader.biBitCount / 8);
}

constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kNv12 = MAKEFOURCC('N', 'V', '1', '2');

const Habit kHabits[] = {
    // Width, height and sample size edited; the image size left as it was (230,400).
    {"StaleImageSize", [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& vih) { Resize(mt, vih, 640, 480); },
     S_OK, &MEDIASUBTYPE_RGB24, 640, 480, 24, BI_RGB, kDefaultVideoFormat.interval},
    {"StaleImageSizeAt1080pAnd30",
     [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& vih) {
       Resize(mt, vih, 1920, 1080);
       vih.AvgTimePerFrame = 333333;
     },
     S_OK, &MEDIASUBTYPE_RGB24, 1920, 1080, 24, BI_RGB, 333333},
    {"ZeroDepthAndCompression",
     [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& vih) {
       vih.bmiHeader.biBitCount = 0;
       vih.bmiHeader.biCompression = 0;
     },
     S_OK, &MEDIASUBTYPE_RGB24, 320, 240, 24, BI_RGB, kDefaultVideoFormat.interval},
    // A YUV subtype named, its depth, compression and sizes left to the camera.
    {"SubtypeAloneNamed",
     [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& vih) {
       mt.subtype = MEDIASUBTYPE_YUY2;
       vih.bmiHeader.biBitCount = 0;
       vih.bmiHeader.biCompression = 0;
       vih.bmiHeader.biSizeImage = 0;
       vih.bmiHeader.biWidth = 640;
       vih.bmiHeader.biHeight = 480;
       mt.lSampleSize = 0;
       mt.bFixedSizeSamples = FALSE;
     },
     S_OK, &MEDIASUBTYPE_YUY2, 640, 480, 16, kYuy2, kDefaultVideoFormat.interval},
    {"ZeroCompressionNv12",
     [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& vih) {
       mt.subtype = MEDIASUBTYPE_NV12;
       vih.bmiHeader.biBitCount = 12;
       vih.bmiHeader.biCompression = 0;
       Resize(mt, vih, 1280, 720);
     },
     S_OK, &MEDIASUBTYPE_NV12, 1280, 720, 12, kNv12, kDefaultVideoFormat.interval},
    {"WholePictureRectangles",
     [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& vih) {
       Resize(mt, vih, 640, 480);
       vih.rcSource = {0, 0, 640, 480};
       vih.rcTarget = {0, 0, 640, 480};
     },
     S_OK, &MEDIASUBTYPE_RGB24, 640, 480, 24, BI_RGB, kDefaultVideoFormat.interval},
    {"NoRate", [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& vih) { vih.AvgTimePerFrame = 0; }, S_OK,
     &MEDIASUBTYPE_RGB24, 320, 240, 24, BI_RGB, kDefaultVideoFormat.interval},
    {"CurrentTypeAgain", [](AM_MEDIA_TYPE&, VIDEOINFOHEADER&) {}, S_OK, &MEDIASUBTYPE_RGB24, 320,
     240, 24, BI_RGB, kDefaultVideoFormat.interval},
    // What the camera cannot produce is refused, and the format in force stays.
    {"SizeNotListed", [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& vih) { Resize(mt, vih, 1000, 700); },
     E_INVALIDARG, &MEDIASUBTYPE_RGB24, 320, 240, 24, BI_RGB, kDefaultVideoFormat.interval},
    {"DepthContradictsSubtype",
     [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& vih) {
       vih.bmiHeader.biBitCount = 32;
       mt.lSampleSize = 320 * 240 * 4;
     },
     VFW_E_INVALIDMEDIATYPE, &MEDIASUBTYPE_RGB24, 320, 240, 24, BI_RGB,
     kDefaultVideoFormat.interval},
    {"PartOfThePicture",
     [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& vih) {
       vih.rcTarget = {0, 0, 160, 120};
     },
     VFW_E_INVALIDMEDIATYPE, &MEDIASUBTYPE_RGB24, 320, 240, 24, BI_RGB,
     kDefaultVideoFormat.interval},
};

class ClientHabit : public FileFormats, public testing::WithParamInterface<Habit> {};

TEST_P(ClientHabit, FormatThatStreams) {
  const Habit& h = GetParam();
  AM_MEDIA_TYPE* asked = nullptr;
  ASSERT_HR(S_OK, m_pin->GetFormat(&asked));
  h.edit(*asked, *reinterpret_cast<VIDEOINFOHEADER*>(asked->pbFormat));
  EXPECT_HR(h.hr, m_pin->SetFormat(asked));
  DeleteMediaType(asked);

  AM_MEDIA_TYPE* now = nullptr;
  ASSERT_HR(S_OK, m_pin->GetFormat(&now));
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(now->pbFormat);
  const BITMAPINFOHEADER& bih = vih->bmiHeader;
  EXPECT_TRUE(now->subtype == *h.subtype);
  EXPECT_EQ(h.width, bih.biWidth);
  EXPECT_EQ(h.height, bih.biHeight);
  EXPECT_EQ(h.bits, bih.biBitCount);
  EXPECT_EQ(h.compression, bih.biCompression);
  EXPECT_EQ(h.interval, vih->AvgTimePerFrame);
  const ULONG frame = static_cast<ULONG>(h.width * h.height * h.bits / 8);
  EXPECT_EQ(frame, bih.biSizeImage);
  EXPECT_TRUE(now->bFixedSizeSamples);
  EXPECT_EQ(frame, now->lSampleSize);
  // Set, the format is the only one offered.
  if (h.hr == S_OK) {
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HR(S_OK, m_pin->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* offered[2] = {};
    ULONG fetched = 0;
    EXPECT_HR(S_FALSE, types->Next(2, offered, &fetched));
    ASSERT_EQ(1u, fetched);
    EXPECT_EQ(0, memcmp(offered[0]->pbFormat, now->pbFormat, now->cbFormat));
    DeleteMediaType(offered[0]);
  }

  Build();
  AM_MEDIA_TYPE connected = {};
  ASSERT_HR(S_OK, m_pin->ConnectionMediaType(&connected));
  EXPECT_EQ(0, memcmp(connected.pbFormat, now->pbFormat, now->cbFormat));
  FreeMediaType(connected);
  ExpectQuadrantsFlow(*now);
  DeleteMediaType(now);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientHabit, testing::ValuesIn(kHabits),
                         [](const testing::TestParamInfo<Habit>& info) {
                           return std::string(info.param.name);
                         });

// At 16:9 the camera's own pictures, which are 4:3 and carry text, show whole between bars,
// while a film keeps the fit of files (stretched by default).
TEST_F(FileFormats, TheCamerasOwnPicturesAreFittedWithBars) {
  AM_MEDIA_TYPE* chosen = BestMatch(m_pin, 1280, 720, 30);
  ASSERT_NE(nullptr, chosen);
  ASSERT_HR(S_OK, m_pin->SetFormat(chosen));
  Build();
  struct Case {
    std::string file;
    bool bars;
  };
  for (const Case& c : {Case{Asset("no-such-film.avi"), true}, Case{Asset("BG.jpg"), true},
                        Case{Asset("quadrants.avi"), false}}) {
    SCOPED_TRACE(c.file);
    m_pin->SetPlayFile(c.file.c_str());
    ASSERT_SUCCEEDED(m_control->Run());
    std::vector<BYTE> last;
    const bool shown = WaitUntil(20000, [&] {
      last = m_frames.Last();
      if (last.size() != chosen->lSampleSize) return false;
      const ShownPicture picture(last, *chosen);
      // The left edge is a bar, or the picture itself.
      const bool edgeBlack = NearColour(RGB(0, 0, 0), picture.At(40, 100), 24);
      const bool middleBlack = NearColour(RGB(0, 0, 0), picture.At(640, 100), 24);
      return !middleBlack && edgeBlack == c.bars;
    });
    EXPECT_TRUE(shown) << "last sample: " << last.size() << " bytes";
    ASSERT_SUCCEEDED(m_control->Stop());
  }
  DeleteMediaType(chosen);
}

}  // namespace
