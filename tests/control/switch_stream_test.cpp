// Switching sources while an application records: the stream stays live. The filter runs in
// the platform's graph through a Sample Grabber, which stamps each sample's arrival as the
// application sees it, while the control program's messages change the source.

#include "control/codec/ctrl_messages.h"
#include "filter/source_factory.h"
#include "sources/pin_format.h"
#include "tests/control/grabbed_pin.h"
#include "tests/control/pin_peer.h"
#include "tests/filter/test_util.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using corva_test::ComPtr;
using corva_test::WaitUntil;

constexpr DWORD kStepMs = 20000;

double NowMs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

// What the application saw: each sample's arrival, start time and first byte.
struct Arrival {
  double ms;
  REFERENCE_TIME start;
  BYTE first;
};

class Recorder : public corva_test::GrabberCallback {
 public:
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    Arrival a = {NowMs(), -1, 0};
    REFERENCE_TIME end = 0;
    if (FAILED(sample->GetTime(&a.start, &end))) a.start = -1;
    BYTE* p = nullptr;
    if (SUCCEEDED(sample->GetPointer(&p)) && p && sample->GetActualDataLength() > 0) a.first = p[0];
    std::lock_guard<std::mutex> lock(m_lock);
    m_arrivals.push_back(a);
    return S_OK;
  }
  std::vector<Arrival> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_arrivals;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_arrivals.size();
  }

 private:
  std::mutex m_lock;
  std::vector<Arrival> m_arrivals;
};

// How late the machine itself wakes a thread, and when: a busy machine delays every thread,
// and the pin's delivery may be that late too without any fault of its own. A gap between
// two samples is judged against the lateness the probe met while it lasted.
class WakeProbe {
 public:
  WakeProbe()
      : m_thread([this] {
          while (!m_stop) {
            const double before = NowMs();
            Sleep(kNapMs);
            const double after = NowMs();
            std::lock_guard<std::mutex> lock(m_lock);
            m_naps.push_back({before, after});
          }
        }) {}
  ~WakeProbe() { Stop(); }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  // The most a nap that overlapped [from, to] overslept (all of [from, to] when no nap
  // ended in it: the probe itself was held that long).
  double LatenessDuring(double from, double to) const {
    std::lock_guard<std::mutex> lock(m_lock);
    double worst = 0, lastEnd = from;
    for (const Nap& n : m_naps) {
      if (n.end < from || n.begin > to) continue;
      worst = std::max(worst, n.end - n.begin - kNapMs);
      lastEnd = std::max(lastEnd, n.end);
    }
    return std::max(worst, to - lastEnd);
  }
  double WorstMs() const {
    std::lock_guard<std::mutex> lock(m_lock);
    double worst = 0;
    for (const Nap& n : m_naps) worst = std::max(worst, n.end - n.begin - kNapMs);
    return worst;
  }

 private:
  static constexpr DWORD kNapMs = 5;
  struct Nap {
    double begin, end;
  };
  mutable std::mutex m_lock;
  std::vector<Nap> m_naps;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The graph, the Sample Grabber and the control program's end of the pin's slot.
class RecordingPin : public GrabbedPinTest {
 protected:
  RecordingPin() : GrabbedPinTest(AssetsDir(), &recorder) {}
  // The message is taken and the source it chose is shown.
  void Choose(const MessageBytes& msg) {
    ASSERT_NO_FATAL_FAILURE(Command(msg));
    ASSERT_TRUE(WaitUntil(kStepMs, [&] { return f.pin()->SwitchSettled(); }));
  }
  void RecordFor(DWORD ms) {
    const size_t before = recorder.Count();
    Sleep(ms);
    ASSERT_GT(recorder.Count(), before) << "nothing arrived";
  }

  Recorder recorder;
};

MessageBytes PlayFile(const std::string& path) {
  return MessageBytes(corva::CTRL_PLAY_FILE, static_cast<uint32_t>(16 + path.size() + 1))
      .PutText(16, path);
}
MessageBytes Screen() {
  return MessageBytes(corva::CTRL_SCREEN_RECT, 36).Put32(16, 1).Put32(28, 320).Put32(32, 240);
}

// Picture, film, screen, missing file, film with sound, the first film again: a sample every
// interval (the last frame again while a source is being built or sends nothing new), their
// times in order, never a stall and a burst after it.
TEST_F(RecordingPin, ArrivalsStayEvenAcrossSwitches) {
  const double interval = 66.667;
  // One interval and a little for the pin's own wake-up; what the machine's load adds to
  // the application's clock is measured beside it.
  const double allowed = interval + 30;
  std::vector<Arrival> arrivals;
  WakeProbe probe;
  {
    // The filter starts with a test source that sends nothing: the start-up picture first.
    ASSERT_NO_FATAL_FAILURE(Choose(PlayFile(Asset("BG.jpg"))));
    ASSERT_TRUE(WaitUntil(kStepMs, [&] { return recorder.Count() > 0; }));
    const size_t first = recorder.Count();
    RecordFor(1000);
    const MessageBytes steps[] = {PlayFile(Asset("bg.jpg")),
                                  PlayFile(Asset("silent.avi")),
                                  Screen(),
                                  PlayFile(Asset("missing.avi")),
                                  PlayFile(Asset("sample.avi")),
                                  PlayFile(Asset("silent.avi"))};
    for (const MessageBytes& step : steps) {
      ASSERT_NO_FATAL_FAILURE(Choose(step));
      ASSERT_NO_FATAL_FAILURE(RecordFor(1200));
    }
    arrivals = recorder.Take();
    probe.Stop();
    // From the first sample of the picture the probe watched.
    arrivals.erase(arrivals.begin(), arrivals.begin() + static_cast<std::ptrdiff_t>(first));
  }
  ASSERT_GT(arrivals.size(), 100u);
  double longest = 0;
  int holes = 0, bursts = 0, together = 1;
  for (size_t i = 1; i < arrivals.size(); ++i) {
    const double gap = arrivals[i].ms - arrivals[i - 1].ms;
    longest = std::max(longest, gap);
    const double late = probe.LatenessDuring(arrivals[i - 1].ms, arrivals[i].ms);
    if (gap > allowed + late) {
      ++holes;
      printf("hole of %.0f ms at %.0f ms (the machine was %.0f ms late meanwhile)\n", gap,
             arrivals[i].ms - arrivals[0].ms, late);
    }
    EXPECT_GT(arrivals[i].start, arrivals[i - 1].start) << "sample " << i << " out of order";
    // Samples that come within a few milliseconds of each other came at once. Two may: one
    // late, one on time. More is the pin catching up with a stall, unless the machine held
    // the application's threads for an interval just before.
    together = gap < 5 ? together + 1 : 1;
    if (together > 2 && i >= 3 &&
        probe.LatenessDuring(arrivals[i - 3].ms, arrivals[i].ms) < interval) {
      ++bursts;
      printf("%d samples at once at %.0f ms\n", together, arrivals[i].ms - arrivals[0].ms);
    }
  }
  printf("%zu samples, longest gap %.0f ms (allowed %.0f ms, the machine at most %.0f ms late)\n",
         arrivals.size(), longest, allowed, probe.WorstMs());
  EXPECT_EQ(0, holes) << "longest gap " << longest << " ms";
  EXPECT_EQ(0, bursts);
}

// Sources that say who they are in every byte of their frames, and whose Open may be held.
struct Marked : public CStreamImp {
  explicit Marked(IPinPort* port, BYTE mark) : CStreamImp(port), m_mark(mark) {
    ++s_made;
    s_last = this;
  }
  ~Marked() override {
    Close();
    ++s_deleted;
  }
  HRESULT Init() override { return S_OK; }
  HRESULT Open() override {
    ++s_opening;
    if (m_mark == s_blockMark) WaitForSingleObject(s_release, INFINITE);
    --s_opening;
    ++s_open;
    if (!m_thread.joinable()) {
      m_stop = false;
      m_thread = std::thread([this] {
        std::vector<BYTE> frame(kDefaultVideoFormat.FrameBytes(), m_mark);
        while (!m_stop) {
          if (m_mark == s_muteMark) {
            Sleep(5);
            continue;
          }
          VIDEOHDR hdr = {};
          hdr.lpData = frame.data();
          hdr.dwBytesUsed = static_cast<DWORD>(frame.size());
          hdr.dwTimeCaptured = timeGetTime();
          m_pPort->AddFrame(&hdr);
          Sleep(20);
        }
      });
    }
    return S_OK;
  }
  HRESULT Close() override {
    if (m_thread.joinable()) {
      m_stop = true;
      m_thread.join();
      --s_open;
    }
    return S_OK;
  }
  void Run() override {}
  void Pause() override {}
  void Stop() override {}
  // With s_films, each says it plays its play file as a film, paused when it is s_pausedMark.
  void Describe(Showing* pShowing) override {
    CStreamImp::Describe(pShowing);
    if (!s_films) return;
    pShowing->picture = false;
    pShowing->path = m_pPort->PlayFile();
    pShowing->paused = m_mark == s_pausedMark;
  }

  static CStreamImp* Create(DWORD, CVidStream* pin, HRESULT*) {
    return new Marked(pin, static_cast<BYTE>(s_nextMark++));
  }

  BYTE m_mark;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;

  static std::atomic<int> s_made, s_deleted, s_open, s_opening, s_nextMark;
  static std::atomic<int> s_blockMark, s_muteMark, s_pausedMark;
  static std::atomic<bool> s_films;
  static HANDLE s_release;
  static Marked* s_last;
};
std::atomic<int> Marked::s_made{0}, Marked::s_deleted{0}, Marked::s_open{0}, Marked::s_opening{0},
    Marked::s_nextMark{1}, Marked::s_blockMark{-1}, Marked::s_muteMark{-1},
    Marked::s_pausedMark{-1};
std::atomic<bool> Marked::s_films{false};
HANDLE Marked::s_release = nullptr;
Marked* Marked::s_last = nullptr;

class MarkedSources : public testing::Test {
 protected:
  MarkedSources() : m_previous(SetFrameSourceFactory(Marked::Create)) {
    Marked::s_made = Marked::s_deleted = Marked::s_open = Marked::s_opening = 0;
    Marked::s_nextMark = 1;
    Marked::s_blockMark = Marked::s_muteMark = Marked::s_pausedMark = -1;
    Marked::s_films = false;
    Marked::s_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~MarkedSources() override {
    SetEvent(Marked::s_release);
    if (control) control->Stop();
    control.Reset();
    graph.Reset();
    f.reset();
    SetFrameSourceFactory(m_previous);
    CloseHandle(Marked::s_release);
  }
  void SetUp() override {
    f = std::make_unique<LoadedFilter>();
    ASSERT_NE(nullptr, f->pin());
    ComPtr<IBaseFilter> grabber;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, grabber.out()));
    ComPtr<ISampleGrabber> isg;
    ASSERT_HR(S_OK, grabber->QueryInterface(IID_ISampleGrabber, isg.out()));
    isg->SetCallback(&recorder, 0);
    ASSERT_TRUE(
        SUCCEEDED(RunIntoNullRenderer(f->base(), f->pin(), grabber.get(), &graph, &control)));
    peer = std::make_unique<ControlPeer>(f->pin()->Channel().Slot());
    ASSERT_TRUE(peer->Ok());
    // The filter starts with a test source that sends nothing; the first marked one follows.
    ASSERT_NO_FATAL_FAILURE(Choose());
    ASSERT_TRUE(WaitUntil(kStepMs, [&] { return Shown(1); }));
  }
  // The control program chooses the screen; the factory makes the next marked source.
  void Choose() {
    ASSERT_TRUE(WaitUntil(kStepMs, [&] {
      return peer->Send(
          MessageBytes(corva::CTRL_SELECT_SOURCE, 20).Put32(16, corva::SOURCE_SCREEN));
    }));
    ASSERT_TRUE(WaitUntil(kStepMs, [&] { return !peer->CommandPending(); }));
  }
  // The control program plays a file; the factory makes the next marked source.
  void Play(const char* path) {
    ASSERT_TRUE(WaitUntil(kStepMs, [&] { return peer->Send(PlayFile(path)); }));
    ASSERT_TRUE(WaitUntil(kStepMs, [&] { return !peer->CommandPending(); }));
  }
  bool Shown(BYTE mark) {
    const std::vector<Arrival> a = recorder.Take();
    return !a.empty() && a.back().first == mark;
  }
  bool EverShown(BYTE mark) {
    for (const Arrival& a : recorder.Take())
      if (a.first == mark) return true;
    return false;
  }

  FrameSourceFactory m_previous;
  Recorder recorder;
  std::unique_ptr<LoadedFilter> f;
  std::unique_ptr<ControlPeer> peer;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
};

// A switch superseded while its source opens, and one superseded once it is open and waiting
// for its first frame: neither source's frames reach the application, the source shown meanwhile
// goes on, and both are closed and gone.
TEST_F(MarkedSources, ASupersededSwitchIsNeverShownAndLeavesNothingOpen) {
  Marked::s_blockMark = 2;
  ASSERT_NO_FATAL_FAILURE(Choose());  // mark 2: held in its Open
  ASSERT_TRUE(WaitUntil(kStepMs, [] { return Marked::s_opening == 1; }));
  ASSERT_NO_FATAL_FAILURE(Choose());  // mark 3: supersedes it
  const size_t before = recorder.Count();
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return recorder.Count() > before + 5; }));
  EXPECT_TRUE(Shown(1)) << "the source shown stopped while the next one was built";
  SetEvent(Marked::s_release);
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return Shown(3); })) << "the newer switch is not shown";
  ASSERT_TRUE(WaitUntil(kStepMs, [] { return Marked::s_deleted == 2; }));
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return f->pin()->SwitchBacklog() == 0; }));
  EXPECT_FALSE(EverShown(2));
  EXPECT_EQ(1, Marked::s_open) << "only the source shown is open";
  EXPECT_EQ(3, Marked::s_made.load());

  // Mark 4 opens and sends nothing yet; mark 5 supersedes it while it waits.
  Marked::s_muteMark = 4;
  ASSERT_NO_FATAL_FAILURE(Choose());
  ASSERT_TRUE(WaitUntil(kStepMs, [] { return Marked::s_open == 2; }));
  ASSERT_NO_FATAL_FAILURE(Choose());
  Marked::s_muteMark = -1;
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return Shown(5); }));
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return f->pin()->SwitchBacklog() == 0; }));
  EXPECT_FALSE(EverShown(4));
  EXPECT_EQ(4, Marked::s_deleted.load());
  EXPECT_EQ(1, Marked::s_open);
}

// The graph stops while the new source is still being built (its Open blocked inside the
// platform, say): Stop does not wait for it, and the source goes once its Open returns.
TEST_F(MarkedSources, StopWhileASourceIsBeingBuiltReturnsAndReleasesIt) {
  Marked::s_blockMark = 2;
  ASSERT_NO_FATAL_FAILURE(Choose());
  ASSERT_TRUE(WaitUntil(kStepMs, [] { return Marked::s_opening == 1; }));
  std::atomic<bool> stopped{false};
  HRESULT hr = E_FAIL;
  std::thread stopper([&] {
    hr = control->Stop();
    stopped = true;
  });
  const bool returned = WaitUntil(kStepMs, [&] { return stopped.load(); });
  // Released only now, so that Stop had to return while the Open was still held.
  SetEvent(Marked::s_release);
  stopper.join();
  ASSERT_TRUE(returned) << "Stop waited for the source being built";
  EXPECT_HR(S_OK, hr);
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return f->pin()->SwitchBacklog() == 0; }));
  EXPECT_EQ(0, Marked::s_open) << "a source is still open after the stop";
  // The choice stands: its source is made again, to open with the next run.
  EXPECT_EQ(Marked::s_last, f->pin()->ShownSource());
  EXPECT_EQ(Marked::s_made - 1, Marked::s_deleted);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  const BYTE mark = Marked::s_last->m_mark;
  EXPECT_TRUE(WaitUntil(kStepMs, [&] { return Shown(mark); }));
  EXPECT_FALSE(EverShown(2));
}

// The film shown asked for again while the switch away from it is still being built: the
// film plays on, the switch is dropped, and no second source of the film is made (it would need a
// second graph of the film, part of which the platform never gives back). A paused film is not what
// a new source of it would be: that one is made anew.
TEST_F(MarkedSources, TheFilmShownAskedForAgainStaysWithoutASecondSource) {
  Marked::s_films = true;
  ASSERT_NO_FATAL_FAILURE(Play("Z:\\films\\a.avi"));  // mark 2
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return Shown(2); }));
  Marked* const a = Marked::s_last;
  Marked::s_blockMark = 3;
  ASSERT_NO_FATAL_FAILURE(Play("Z:\\films\\b.avi"));  // mark 3: held in its Open
  ASSERT_TRUE(WaitUntil(kStepMs, [] { return Marked::s_opening == 1; }));
  ASSERT_NO_FATAL_FAILURE(Play("Z:\\FILMS\\A.avi"));
  EXPECT_EQ(3, Marked::s_made.load()) << "a second source of the film shown";
  EXPECT_TRUE(f->pin()->SwitchSettled());
  SetEvent(Marked::s_release);
  ASSERT_TRUE(WaitUntil(kStepMs, [] { return Marked::s_deleted == 2; }));
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return f->pin()->SwitchBacklog() == 0; }));
  EXPECT_EQ(a, f->pin()->ShownSource());
  const size_t before = recorder.Count();
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return recorder.Count() > before + 5; }));
  EXPECT_TRUE(Shown(2));
  EXPECT_FALSE(EverShown(3));

  // Paused, the same request makes a new source of the film.
  ResetEvent(Marked::s_release);
  Marked::s_pausedMark = 2;
  Marked::s_blockMark = 4;
  ASSERT_NO_FATAL_FAILURE(Play("Z:\\films\\b.avi"));  // mark 4: held
  ASSERT_TRUE(WaitUntil(kStepMs, [] { return Marked::s_opening == 1; }));
  ASSERT_NO_FATAL_FAILURE(Play("Z:\\films\\a.avi"));  // mark 5
  SetEvent(Marked::s_release);
  ASSERT_TRUE(WaitUntil(kStepMs, [&] { return Shown(5); }));
  EXPECT_EQ(5, Marked::s_made.load());
}

}  // namespace
