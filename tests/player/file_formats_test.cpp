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
    snprintf(m_pin->m_szPlayFile, sizeof(m_pin->m_szPlayFile), "%s",
             Asset("quadrants.avi").c_str());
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
    snprintf(m_pin->m_szPlayFile, sizeof(m_pin->m_szPlayFile), "%s", c.file.c_str());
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
