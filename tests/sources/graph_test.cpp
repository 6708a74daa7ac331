// The screen and camera sources behind the filter in the platform's filter graph: the pin's
// thread opens, runs and closes them, and their frames reach a Sample Grabber.

#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "control/control_channel.h"
#include "filter/frame_queue.h"
#include "sources/camera_imp.h"
#include "sources/pin_format.h"
#include "sources/screen_imp.h"
#include "tests/sources/capture_double.h"
#include "tests/sources/source_fixture.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/hresult.h"
#include "tests/support/process_counters.h"
#include "tests/support/wait_until.h"
#include "tests/support/pin_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace {

namespace cd = capture_double;
using corva_test::ComPtr;
using corva_test::FirstPin;
using corva_test::WaitUntilPumping;

class LastSample : public corva_test::GrabberCallback {
 public:
  STDMETHODIMP SampleCB(double, IMediaSample* s) override {
    BYTE* data = nullptr;
    s->GetPointer(&data);
    REFERENCE_TIME start = 0, end = 0;
    s->GetTime(&start, &end);
    std::lock_guard<std::mutex> lock(m_lock);
    m_last.bytes.assign(data, data + s->GetActualDataLength());
    m_lastDuration = end - start;
    ++m_count;
    return S_OK;
  }

  REFERENCE_TIME LastDuration() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastDuration;
  }

  int Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
  }
  Frame Last() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_last;
  }

 private:
  std::mutex m_lock;
  Frame m_last;
  REFERENCE_TIME m_lastDuration = 0;
  int m_count = 0;
};

// The loaded filter connected to a Sample Grabber and a Null Renderer.
class SourceGraph : public testing::Test {
 protected:
  void Build() {
    ASSERT_NE(nullptr, f.pin());
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGraphBuilder, graph.out()));
    ComPtr<IBaseFilter> grabberFilter, null;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, grabberFilter.out()));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, null.out()));
    ASSERT_HR(S_OK, graph->AddFilter(f.base(), L"Camera"));
    ASSERT_HR(S_OK, graph->AddFilter(grabberFilter.get(), L"Grabber"));
    ASSERT_HR(S_OK, graph->AddFilter(null.get(), L"Null"));
    ComPtr<ISampleGrabber> grabber;
    ASSERT_HR(S_OK, grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.out()));
    ASSERT_HR(S_OK, grabber->SetCallback(&samples, 0));
    ComPtr<IPin> out(FirstPin(f.base(), PINDIR_OUTPUT));
    ComPtr<IPin> grabIn(FirstPin(grabberFilter.get(), PINDIR_INPUT));
    ComPtr<IPin> grabOut(FirstPin(grabberFilter.get(), PINDIR_OUTPUT));
    ComPtr<IPin> nullIn(FirstPin(null.get(), PINDIR_INPUT));
    ASSERT_HR(S_OK, graph->Connect(out.get(), grabIn.get()));
    ASSERT_HR(S_OK, graph->Connect(grabOut.get(), nullIn.get()));
    ASSERT_HR(S_OK, graph->QueryInterface(IID_IMediaControl, control.out()));
  }
  void TearDown() override {
    if (control) control->Stop();
    control.Reset();
    graph.Reset();
    cd::Uninstall();
  }
  bool SamplesBeyond(int n, DWORD timeoutMs = 20000) {
    return WaitUntilPumping(timeoutMs, [&] { return samples.Count() > n; });
  }
  // Waits for a sample of cb bytes that satisfies check, and answers the last one seen.
  bool SampleOf(size_t cb, const std::function<bool(const Frame&)>& check, Frame* last) {
    return WaitUntilPumping(20000, [&] {
      *last = samples.Last();
      return last->bytes.size() == cb && check(*last);
    });
  }
  // The type of the pin's connection.
  CMediaType Connection() {
    AM_MEDIA_TYPE mt = {};
    CMediaType out;
    if (SUCCEEDED(f.pin()->ConnectionMediaType(&mt))) {
      out = mt;
      FreeMediaType(mt);
    }
    return out;
  }

  LoadedFilter f;
  LastSample samples;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
};

TEST_F(SourceGraph, ScreenFramesReachTheGraphAndFollowASwitch) {
  PaintedWindow first({300, 200, 620, 440}, RGB(220, 20, 30), RGB(20, 200, 40), RGB(30, 40, 210),
                      RGB(230, 210, 20));
  PaintedWindow second({800, 600, 900, 700}, RGB(10, 190, 200));
  ASSERT_TRUE(first.WaitShown());
  ASSERT_TRUE(second.WaitShown());
  ASSERT_TRUE(f.pin()->SwitchSource(corva::SOURCE_SCREEN));
  auto* screen = dynamic_cast<CScreenImp*>(f.pin()->ShownSource());
  ASSERT_NE(nullptr, screen);
  screen->SetArea(kFitStretch, FALSE, first.hwnd(), nullptr);
  Build();
  const DWORD threads = corva_test::ModuleThreadCount();

  ASSERT_SUCCEEDED(control->Run());
  ASSERT_TRUE(SamplesBeyond(2));
  Frame frame = samples.Last();
  ASSERT_EQ(kDefaultVideoFormat.FrameBytes(), frame.bytes.size());
  EXPECT_EQ(RGB(220, 20, 30), PixelAt(frame, 320, 240, 80, 60));
  EXPECT_EQ(RGB(20, 200, 40), PixelAt(frame, 320, 240, 240, 60));
  EXPECT_EQ(RGB(30, 40, 210), PixelAt(frame, 320, 240, 80, 180));
  EXPECT_EQ(RGB(230, 210, 20), PixelAt(frame, 320, 240, 240, 180));
  // The pin's thread and the capture thread.
  EXPECT_EQ(threads + 2, corva_test::ModuleThreadCount());

  // As the control dispatcher does it: a new screen source with its area, which opens
  // beside the one shown and takes over with its first frame.
  const RECT area = {800, 600, 900, 700};
  ASSERT_TRUE(f.pin()->SwitchSource(corva::SOURCE_SCREEN, [&](CStreamImp* source) {
    source->SetArea(kFitStretch, FALSE, nullptr, &area);
  }));
  EXPECT_TRUE(WaitUntilPumping(
      20000, [&] { return PixelAt(samples.Last(), 320, 240, 160, 120) == RGB(10, 190, 200); }));
  EXPECT_TRUE(WaitUntilPumping(20000, [&] { return f.pin()->SwitchSettled(); }));
  EXPECT_NE(screen, f.pin()->ShownSource());
  EXPECT_NE(nullptr, dynamic_cast<CScreenImp*>(f.pin()->ShownSource()));
  // The old source's thread ends once it is closed, and so does the switcher's own when it
  // has nothing left to do.
  EXPECT_TRUE(
      WaitUntilPumping(20000, [&] { return corva_test::ModuleThreadCount() == threads + 2; }));

  ASSERT_SUCCEEDED(control->Stop());
  EXPECT_TRUE(WaitUntilPumping(20000, [&] { return corva_test::ModuleThreadCount() == threads; }));
  const int stopped = samples.Count();
  PumpFor(500);
  EXPECT_EQ(stopped, samples.Count());
}

// The screen painted with four known colours, and the screen source stretching it.
class ScreenFormats : public SourceGraph {
 protected:
  static constexpr COLORREF kColours[4] = {RGB(220, 20, 30), RGB(20, 200, 40), RGB(30, 40, 210),
                                           RGB(230, 210, 20)};
  void SetUp() override {
    window = std::make_unique<PaintedWindow>(RECT{200, 150, 520, 390}, kColours[0], kColours[1],
                                             kColours[2], kColours[3]);
    ASSERT_TRUE(window->WaitShown());
    ASSERT_TRUE(f.pin()->SwitchSource(corva::SOURCE_SCREEN));
    f.pin()->ShownSource()->SetArea(kFitStretch, FALSE, window->hwnd(), nullptr);
  }
  void TearDown() override {
    SourceGraph::TearDown();
    window.reset();
  }
  // Whether a frame of mt shows the four quadrants (YUV loses a little on the way back).
  static bool ShowsQuadrants(const Frame& frame, const AM_MEDIA_TYPE& mt) {
    const ShownPicture shown(frame.bytes, mt);
    const LONG w = shown.Width(), h = shown.Height();
    const POINT centres[4] = {
        {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int q = 0; q < 4; ++q)
      if (!NearColour(kColours[q], shown.At(centres[q].x, centres[q].y), 6)) return false;
    return true;
  }
  // Runs the graph until a frame of the pin's connection type shows the quadrants.
  void ExpectQuadrantsFlow(const AM_MEDIA_TYPE& listed) {
    ASSERT_SUCCEEDED(control->Run());
    Frame last;
    const bool shown = SampleOf(
        listed.lSampleSize, [&](const Frame& fr) { return ShowsQuadrants(fr, listed); }, &last);
    ASSERT_TRUE(shown) << "last sample: " << last.bytes.size() << " bytes";
    {
      // The pool holds frames of the type, as many as its size deserves.
      CAutoLock lock(&f.pin()->SourceLock());
      ASSERT_NE(nullptr, Inside(f.pin()).m_pQueue);
      EXPECT_EQ(std::min(Inside(f.pin()).m_ActualProps.cBuffers,
                         CVidStream::BuffersFor(listed.lSampleSize)),
                Inside(f.pin()).m_pQueue->PoolSize());
    }
    ASSERT_SUCCEEDED(control->Stop());
  }

  std::unique_ptr<PaintedWindow> window;
};

// Each capability set while the graph stands connected: the graph reconnects with it, the
// state report tells it, and frames of exactly that format show what the screen shows.
TEST_F(ScreenFormats, EveryCapabilityStreamsWhileConnected) {
  Build();
  int count = 0, size = 0;
  ASSERT_HR(S_OK, f.pin()->GetNumberOfCapabilities(&count, &size));
  // The list from its end, so that every step changes the format.
  for (int i = count - 1; i >= 0; --i) {
    AM_MEDIA_TYPE* listed = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    ASSERT_HR(S_OK, f.pin()->GetStreamCaps(i, &listed, reinterpret_cast<BYTE*>(&caps)));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(listed->pbFormat);
    SCOPED_TRACE(testing::Message()
                 << "capability " << i << ": " << vih->bmiHeader.biWidth << "x"
                 << vih->bmiHeader.biHeight << " "
                 << std::string(reinterpret_cast<const char*>(&vih->bmiHeader.biCompression),
                                vih->bmiHeader.biCompression ? 4 : 0)
                 << vih->bmiHeader.biBitCount);
    ASSERT_HR(S_OK, f.pin()->SetFormat(listed));
    const CMediaType connected = Connection();
    EXPECT_TRUE(connected == CMediaType(*listed));
    // One format that does not flow is enough to know: the others are not waited for.
    ASSERT_NO_FATAL_FAILURE(ExpectQuadrantsFlow(*listed));

    const corva::StateReport state = f.pin()->BuildState();
    EXPECT_EQ(vih->bmiHeader.biWidth, state.width);
    EXPECT_EQ(vih->bmiHeader.biHeight, state.height);
    EXPECT_EQ(vih->bmiHeader.biCompression, state.fourcc);
    EXPECT_EQ(vih->bmiHeader.biBitCount, state.bits);
    EXPECT_EQ(kDefaultVideoFormat.interval, state.interval);
    DeleteMediaType(listed);
  }
}

// A client that picks a capability the way browsers' capture code does (BestMatch), sets the
// rate it wants and streams.
TEST_F(ScreenFormats, BrowserStyleBestMatchStreams) {
  struct Request {
    LONG w, h;
    int fps;
    LONG expectW, expectH;
  };
  const Request requests[] = {{1280, 720, 30, 1280, 720},
                              {1024, 768, 30, 1920, 1080},
                              {640, 360, 30, 640, 360},
                              {2560, 1440, 30, 1920, 1080},
                              {320, 240, 10, 320, 240}};
  bool connected = false;
  for (const Request& req : requests) {
    SCOPED_TRACE(testing::Message() << req.w << "x" << req.h << "@" << req.fps);
    AM_MEDIA_TYPE* chosen = BestMatch(f.pin(), req.w, req.h, req.fps);
    ASSERT_NE(nullptr, chosen);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(chosen->pbFormat);
    EXPECT_EQ(req.expectW, vih->bmiHeader.biWidth);
    EXPECT_EQ(req.expectH, vih->bmiHeader.biHeight);
    EXPECT_TRUE(chosen->subtype == kSubtypeI420);
    const REFERENCE_TIME interval = vih->AvgTimePerFrame;
    EXPECT_EQ(req.fps == 30 ? 333333 : 1000000, interval);
    ASSERT_HR(S_OK, f.pin()->SetFormat(chosen));
    if (!connected) Build();  // the first format is set before the graph is built
    connected = true;
    const CMediaType now = Connection();
    EXPECT_EQ(interval, reinterpret_cast<const VIDEOINFOHEADER*>(now.Format())->AvgTimePerFrame);
    ASSERT_NO_FATAL_FAILURE(ExpectQuadrantsFlow(*chosen));
    EXPECT_EQ(interval, samples.LastDuration());
    EXPECT_EQ(static_cast<uint32_t>(interval), f.pin()->BuildState().interval);
    DeleteMediaType(chosen);
  }
}

// A downstream pin that asks for a subtype only: the connection takes the first listed type
// of that subtype, as graph builders expect of a capture pin.
TEST_F(SourceGraph, PartialTypeConnectsWithTheFirstListedMatch) {
  for (const GUID* subtype :
       {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12, &kSubtypeI420}) {
    LoadedFilter filter;
    ComPtr<IGraphBuilder> g;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGraphBuilder, g.out()));
    ComPtr<IBaseFilter> grabberFilter;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, grabberFilter.out()));
    ASSERT_HR(S_OK, g->AddFilter(filter.base(), L"Camera"));
    ASSERT_HR(S_OK, g->AddFilter(grabberFilter.get(), L"Grabber"));
    ComPtr<ISampleGrabber> grabber;
    ASSERT_HR(S_OK, grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.out()));
    AM_MEDIA_TYPE partial = {};
    partial.majortype = MEDIATYPE_Video;
    partial.subtype = *subtype;
    ASSERT_HR(S_OK, grabber->SetMediaType(&partial));
    ComPtr<IPin> out(FirstPin(filter.base(), PINDIR_OUTPUT));
    ComPtr<IPin> in(FirstPin(grabberFilter.get(), PINDIR_INPUT));
    ASSERT_HR(S_OK, g->Connect(out.get(), in.get()));
    AM_MEDIA_TYPE mt = {};
    ASSERT_HR(S_OK, out->ConnectionMediaType(&mt));
    EXPECT_TRUE(mt.subtype == *subtype);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    EXPECT_EQ(320, vih->bmiHeader.biWidth);
    EXPECT_EQ(240, vih->bmiHeader.biHeight);
    FreeMediaType(mt);
    g->RemoveFilter(filter.base());
  }
}

TEST_F(SourceGraph, CameraFramesReachTheGraph) {
  cd::Install();
  cd::Driver d;
  d.name = "Graph Camera";
  cd::SetDriver(2, d);
  ASSERT_TRUE(f.pin()->SwitchSource(2));
  ASSERT_NE(nullptr, dynamic_cast<CCameraImp*>(f.pin()->ShownSource()));
  Build();
  // Negotiation asked the driver through a window of this thread.
  EXPECT_EQ(1, cd::Journal().alive);

  ASSERT_SUCCEEDED(control->Run());
  ASSERT_TRUE(SamplesBeyond(5));
  // Only the window the pin's thread made at its start is left.
  EXPECT_EQ(1, cd::Journal().alive);
  EXPECT_EQ(32u, cd::Journal().lastSetup.wNumVideoRequested);
  const Frame frame = samples.Last();
  ASSERT_EQ(kDefaultVideoFormat.FrameBytes(), frame.bytes.size());
  DWORD sequence;
  memcpy(&sequence, frame.bytes.data(), sizeof(sequence));
  EXPECT_GT(sequence, 0u);
  EXPECT_EQ(static_cast<BYTE>(sequence), frame.bytes.back());

  ASSERT_SUCCEEDED(control->Pause());
  ASSERT_SUCCEEDED(control->Stop());
  EXPECT_EQ(0, cd::Journal().alive);
  EXPECT_EQ(cd::Journal().connects, cd::Journal().disconnects);
}

// Switching between every ordered pair of the sources while the graph records: the dropped
// count holds only frames that reached the queue and never went out, and the numbers a
// source gives its frames (the screen's come from the system clock) count for nothing.
TEST_F(SourceGraph, SwitchingBetweenSourcesCountsOnlyLostFrames) {
  cd::Install();
  cd::Driver d;
  d.name = "Switch Camera";
  cd::SetDriver(2, d);
  Build();
  ASSERT_SUCCEEDED(control->Run());
  CControlChannel controller(TRUE, f.pin()->Channel().Slot());
  ASSERT_TRUE(controller.IsConnected());

  std::string film = CORVA_ASSETS_DIR "/sample.avi";
  for (char& c : film)
    if (c == '/') c = '\\';
  auto send = [&](corva::ControlCommand cmd) {
    uint8_t bytes[corva::kMaxMessageSize] = {};
    const uint32_t size = corva::EncodeCommand(cmd, bytes, sizeof(bytes));
    ASSERT_NE(0u, size);
    corva::CTRLMSG* msg = CControlChannel::AllocMessage(cmd.type, size);
    memcpy(msg, bytes, size);
    ASSERT_EQ(1, controller.Post(msg));
    ASSERT_TRUE(WaitUntilPumping(30000, [&] {
      controller.Flush();
      return controller.PendingCount() == 0;
    }));
  };
  auto show = [&](char source) {
    corva::ControlCommand cmd;
    switch (source) {
      case 'P':  // a picture: the start-up picture of the module
      case 'F':  // a film
        cmd.type = corva::CTRL_PLAY_FILE;
        if (source == 'F') {
          memcpy(cmd.path, film.c_str(), film.size() + 1);
          cmd.pathLength = static_cast<uint32_t>(film.size());
        }
        break;
      case 'S':
        cmd.type = corva::CTRL_SCREEN_RECT;
        cmd.fit = 1;
        cmd.rect = {0, 0, 320, 240};
        break;
      case 'C':
        cmd.type = corva::CTRL_SELECT_SOURCE;
        cmd.selector = 2;
        break;
    }
    send(cmd);
  };
  // Each ordered pair once.
  const char order[] = "PFSCPSPCFCSFP";
  for (const char* p = order; *p; ++p) {
    show(*p);
    const int now = samples.Count();
    ASSERT_TRUE(SamplesBeyond(now + 10, 60000)) << "after " << *p;
  }
  CFrameQueue::Accounting a = {};
  {
    CAutoLock lock(&f.pin()->SourceLock());
    ASSERT_NE(nullptr, Inside(f.pin()).m_pQueue);
    a = Inside(f.pin()).m_pQueue->Account();
  }
  LONG delivered = 0;
  ASSERT_HR(S_OK, f.pin()->GetNumNotDropped(&delivered));
  printf("switching: %ld delivered, %ld dropped, %ld queued, %ld taken, %ld without a buffer\n",
         delivered, a.dropped, a.queued, a.taken, a.noBuffer);
  EXPECT_EQ(a.queued - a.taken - a.ready + a.noBuffer, a.dropped);
  EXPECT_LT(a.dropped * 4, delivered);
}

}  // namespace
