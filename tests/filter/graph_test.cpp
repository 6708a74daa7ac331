// The filter in the platform's filter graph: connection to its Null Renderer and Sample
// Grabber, the worker loop's run states, the delivered samples and the counters.

#include "control/codec/ctrl_messages.h"
#include "dshow/trace.h"
#include "filter/frame_queue.h"
#include "filter/source_factory.h"
#include "sources/pin_format.h"
#include "tests/filter/test_source.h"
#include "tests/filter/test_util.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/wait_until.h"
#include "tests/support/pin_access.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using corva_test::FirstPin;
using corva_test::WaitUntil;

struct SampleRecord {
  REFERENCE_TIME start, end;
  LONGLONG mstart, mend;
  bool sync, discontinuity;
  LONG length;
  LONG sequence;
};

class Collector : public corva_test::GrabberCallback {
 public:
  Collector()
      : m_gateReached(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        m_gateOpen(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Collector() {
    CloseHandle(m_gateReached);
    CloseHandle(m_gateOpen);
  }

  // The next sample holds its delivery inside the grabber until OpenGate().
  void ArmGate() { m_armed = true; }
  bool WaitAtGate(DWORD ms) { return WaitForSingleObject(m_gateReached, ms) == WAIT_OBJECT_0; }
  void OpenGate() { SetEvent(m_gateOpen); }

  STDMETHODIMP SampleCB(double, IMediaSample* s) override {
    if (m_armed.exchange(false)) {
      SetEvent(m_gateReached);
      WaitForSingleObject(m_gateOpen, INFINITE);
    }
    SampleRecord r = {};
    s->GetTime(&r.start, &r.end);
    s->GetMediaTime(&r.mstart, &r.mend);
    r.sync = s->IsSyncPoint() == S_OK;
    r.discontinuity = s->IsDiscontinuity() == S_OK;
    r.length = s->GetActualDataLength();
    BYTE* data = nullptr;
    s->GetPointer(&data);
    r.sequence = r.length >= 4 ? CTestSource::FrameSequence(data) : -1;
    std::lock_guard<std::mutex> lock(m_lock);
    m_samples.push_back(r);
    return S_OK;
  }

  std::vector<SampleRecord> Samples() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples;
  }

 private:
  std::mutex m_lock;
  std::vector<SampleRecord> m_samples;
  std::atomic<bool> m_armed{false};
  HANDLE m_gateReached, m_gateOpen;
};

template <typename T>
T* Create(REFCLSID clsid, REFIID iid) {
  T* p = nullptr;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p));
  return p;
}

// A graph holding the loaded filter, with the test source behind its pin, connected to a
// Sample Grabber (collecting samples) and a Null Renderer.
class GraphTest : public testing::Test {
 protected:
  void Build(DWORD intervalMs, bool grabber = true) {
    TestSourceFactory::s_intervalMs = intervalMs;
    previous = SetFrameSourceFactory(TestSourceFactory::Create);
    ASSERT_NE(nullptr, f.pin());
    ASSERT_TRUE(f.pin()->SwitchSource(0x10000));
    source = TestSourceFactory::s_last;
    ASSERT_NE(nullptr, source);

    graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    ASSERT_NE(nullptr, graph);
    ASSERT_HR(S_OK, graph->AddFilter(f.base(), L"Camera"));
    IBaseFilter* sink = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
    ASSERT_NE(nullptr, sink);
    ASSERT_HR(S_OK, graph->AddFilter(sink, L"Null"));
    IPin* out = FirstPin(f.base(), PINDIR_OUTPUT);
    if (grabber) {
      IBaseFilter* sg = Create<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter);
      ASSERT_NE(nullptr, sg);
      ASSERT_HR(S_OK, graph->AddFilter(sg, L"Grabber"));
      ISampleGrabber* isg = nullptr;
      sg->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&isg));
      ASSERT_NE(nullptr, isg);
      isg->SetCallback(&collector, 0);
      isg->Release();
      IPin* sgIn = FirstPin(sg, PINDIR_INPUT);
      IPin* sgOut = FirstPin(sg, PINDIR_OUTPUT);
      IPin* nullIn = FirstPin(sink, PINDIR_INPUT);
      ASSERT_HR(S_OK, graph->Connect(out, sgIn));
      ASSERT_HR(S_OK, graph->Connect(sgOut, nullIn));
      sgIn->Release();
      sgOut->Release();
      nullIn->Release();
      sg->Release();
    } else {
      IPin* nullIn = FirstPin(sink, PINDIR_INPUT);
      ASSERT_HR(S_OK, graph->ConnectDirect(out, nullIn, nullptr));
      nullIn->Release();
    }
    out->Release();
    sink->Release();
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  }
  void TearDown() override {
    if (control) {
      control->Stop();
      control->Release();
    }
    if (graph) graph->Release();
    SetFrameSourceFactory(previous);
    EXPECT_EQ(0u, f.Release());
  }
  std::vector<std::string> CallsAfterOpen() {
    return source ? source->Calls() : std::vector<std::string>{};
  }

  LoadedFilter f;
  FrameSourceFactory previous = nullptr;
  CTestSource* source = nullptr;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  Collector collector;
};

TEST_F(GraphTest, ConnectsWithTheDefaultType) {
  Build(0);
  AM_MEDIA_TYPE mt = {};
  ASSERT_HR(S_OK, f.pin()->ConnectionMediaType(&mt));
  EXPECT_TRUE(mt.majortype == MEDIATYPE_Video);
  EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
  EXPECT_EQ(230400u, mt.lSampleSize);
  FreeMediaType(mt);
  EXPECT_EQ(32, Inside(f.pin()).m_ActualProps.cBuffers);
  EXPECT_EQ(230400, Inside(f.pin()).m_ActualProps.cbBuffer);
}

TEST_F(GraphTest, DeliversTimedNumberedSamples) {
  Build(20);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(WaitUntil(20000, [&] { return collector.Samples().size() >= 5; }));
  control->Stop();
  const std::vector<SampleRecord> samples = collector.Samples();
  ASSERT_GE(samples.size(), 5u);
  for (size_t i = 0; i < samples.size(); ++i) {
    const SampleRecord& s = samples[i];
    EXPECT_EQ(kDefaultVideoFormat.interval, s.end - s.start) << i;
    EXPECT_EQ(s.mstart + 1, s.mend) << i;
    EXPECT_EQ(230400, s.length) << i;
    EXPECT_EQ(s.sequence % 2 == 0, s.sync) << i;
    if (i > 0) {
      EXPECT_GE(s.start, samples[i - 1].start) << i;
      EXPECT_GT(s.mstart, samples[i - 1].mstart) << i;
      EXPECT_GT(s.sequence, samples[i - 1].sequence) << i;
    }
  }
  EXPECT_TRUE(samples[0].discontinuity);
  // Every frame offered while the stream flowed was delivered or counted as dropped.
  LONG dropped = 0, delivered = 0;
  f.pin()->GetNumDropped(&dropped);
  f.pin()->GetNumNotDropped(&delivered);
  EXPECT_EQ(static_cast<LONG>(samples.size()), delivered);
  EXPECT_LE(delivered, source->FramesPushed());
}

TEST_F(GraphTest, GetStateWhilePausedCannotCue) {
  Build(0);
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  FILTER_STATE state = State_Stopped;
  EXPECT_HR(VFW_S_CANT_CUE, f.base()->GetState(0, &state));
  EXPECT_EQ(State_Paused, state);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_HR(S_OK, f.base()->GetState(0, &state));
  EXPECT_EQ(State_Running, state);
  control->Stop();
  EXPECT_HR(S_OK, f.base()->GetState(0, &state));
  EXPECT_EQ(State_Stopped, state);
}

TEST_F(GraphTest, StopEndsTheWorkerThread) {
  Build(10);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  Sleep(100);
  EXPECT_TRUE(f.pin()->ThreadExists());
  ASSERT_HR(S_OK, control->Stop());
  EXPECT_FALSE(f.pin()->ThreadExists());
  EXPECT_EQ(nullptr, Inside(f.pin()).m_pQueue);
}

// The transitions of the filter, as the source sees them through the worker loop.
struct RunStateCase {
  const char* name;
  std::vector<FILTER_STATE> states;
  std::vector<std::string> calls;
};
std::ostream& operator<<(std::ostream& os, const RunStateCase& c) { return os << c.name; }

class RunStates : public GraphTest, public testing::WithParamInterface<RunStateCase> {};

TEST_P(RunStates, SourceCalls) {
  Build(0, false);
  const RunStateCase& c = GetParam();
  for (FILTER_STATE s : c.states) {
    HRESULT hr = s == State_Running  ? control->Run()
                 : s == State_Paused ? control->Pause()
                                     : control->Stop();
    ASSERT_TRUE(SUCCEEDED(hr)) << Hr{hr};
  }
  EXPECT_EQ(c.calls, source->Calls());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunStates,
    testing::Values(
        RunStateCase{"Pause", {State_Paused}, {"Close", "Open"}},
        RunStateCase{"PauseTwice", {State_Paused, State_Paused}, {"Close", "Open"}},
        RunStateCase{"PauseRun", {State_Paused, State_Running}, {"Close", "Open", "Run"}},
        RunStateCase{"RunFromStopped", {State_Running}, {"Close", "Open", "Run"}},
        RunStateCase{"RunTwice", {State_Running, State_Running}, {"Close", "Open", "Run"}},
        RunStateCase{"RunPause", {State_Running, State_Paused}, {"Close", "Open", "Run", "Pause"}},
        RunStateCase{
            "RunStop", {State_Running, State_Stopped}, {"Close", "Open", "Run", "Pause", "Close"}},
        RunStateCase{"PauseStop", {State_Paused, State_Stopped}, {"Close", "Open", "Close"}},
        RunStateCase{"RunPauseRun",
                     {State_Running, State_Paused, State_Running},
                     {"Close", "Open", "Run", "Pause", "Run"}}),
    [](const testing::TestParamInfo<RunStateCase>& info) { return std::string(info.param.name); });

TEST_F(GraphTest, StreamsAndStopsRepeatedly) {
  Build(5);
  const DWORD handles = [] {
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
  }();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    Sleep(i % 4 == 0 ? 30 : 1);
    ASSERT_HR(S_OK, control->Stop());
    ASSERT_FALSE(f.pin()->ThreadExists());
  }
  DWORD after = 0;
  GetProcessHandleCount(GetCurrentProcess(), &after);
  EXPECT_LE(after, handles + 4);
}

}  // namespace

namespace {

// An application may drop everything while the camera still streams.
TEST_F(GraphTest, ReleasedWhileStreaming) {
  Build(5, false);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  Sleep(50);
  control->Release();
  control = nullptr;
  graph->Release();
  graph = nullptr;
}

}  // namespace

namespace {

// A sink of the base classes that counts what the camera sends it.
class CountingSink : public CBaseFilter {
 public:
  class Pin : public CBaseInputPin {
   public:
    Pin(CountingSink* sink, HRESULT* phr)
        : CBaseInputPin(TEXT("Counting pin"), sink, &sink->m_lock, phr, L"In"), m_sink(sink) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
      return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* pSample) override {
      HRESULT hr = CBaseInputPin::Receive(pSample);
      if (hr != S_OK) return hr;
      // Every second sample refused, as a flushing pin refuses it, when asked to.
      if (m_sink->refuseEvery2nd && (++m_sink->offered & 1) == 0) {
        ++m_sink->refused;
        return S_FALSE;
      }
      ++m_sink->received;
      return hr;
    }
    STDMETHODIMP BeginFlush() override {
      ++m_sink->beginFlush;
      return CBaseInputPin::BeginFlush();
    }
    STDMETHODIMP EndFlush() override {
      ++m_sink->endFlush;
      return CBaseInputPin::EndFlush();
    }
    CountingSink* m_sink;
  };

  explicit CountingSink(HRESULT* phr)
      : CBaseFilter(TEXT("Counting sink"), nullptr, &m_lock, GUID_NULL), m_pin(this, phr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  CCritSec m_lock;
  Pin m_pin;
  std::atomic<LONG> received{0}, beginFlush{0}, endFlush{0};
  std::atomic<bool> refuseEvery2nd{false};
  std::atomic<LONG> offered{0}, refused{0};
};

// A sample that downstream refuses was not delivered: the pin's counts hold exactly the
// samples the sink took, and the bytes are theirs.
TEST_F(GraphTest, ASampleRefusedDownstreamIsNotCountedDelivered) {
  TestSourceFactory::s_intervalMs = 10;
  previous = SetFrameSourceFactory(TestSourceFactory::Create);
  ASSERT_TRUE(f.pin()->SwitchSource(0x10000));
  HRESULT hr = S_OK;
  auto* sink = new CountingSink(&hr);
  sink->NonDelegatingAddRef();
  sink->refuseEvery2nd = true;
  graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
  ASSERT_HR(S_OK, graph->AddFilter(f.base(), L"Camera"));
  ASSERT_HR(S_OK, graph->AddFilter(sink, L"Sink"));
  IPin* out = FirstPin(f.base(), PINDIR_OUTPUT);
  ASSERT_HR(S_OK, graph->ConnectDirect(out, &sink->m_pin, nullptr));
  out->Release();
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));

  ASSERT_HR(S_OK, control->Run());
  EXPECT_TRUE(WaitUntil(20000, [&] { return sink->refused.load() >= 5; }));
  ASSERT_HR(S_OK, control->Stop());
  const FrameCounts counts = f.pin()->Counts();
  EXPECT_GE(sink->refused.load(), 5);
  EXPECT_EQ(sink->received.load(), counts.nDelivered);
  EXPECT_EQ(static_cast<LONGLONG>(counts.nDelivered) * f.pin()->FrameBytes(),
            counts.llBytesDelivered);

  control->Release();
  control = nullptr;
  graph->Release();
  graph = nullptr;
  EXPECT_EQ(0u, sink->NonDelegatingRelease());
}

TEST_F(GraphTest, PauseFromRunFlushesDownstreamFirst) {
  TestSourceFactory::s_intervalMs = 10;
  previous = SetFrameSourceFactory(TestSourceFactory::Create);
  ASSERT_TRUE(f.pin()->SwitchSource(0x10000));
  HRESULT hr = S_OK;
  auto* sink = new CountingSink(&hr);
  sink->NonDelegatingAddRef();
  graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
  ASSERT_HR(S_OK, graph->AddFilter(f.base(), L"Camera"));
  ASSERT_HR(S_OK, graph->AddFilter(sink, L"Sink"));
  IPin* out = FirstPin(f.base(), PINDIR_OUTPUT);
  ASSERT_HR(S_OK, graph->ConnectDirect(out, &sink->m_pin, nullptr));
  out->Release();
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));

  ASSERT_HR(S_OK, control->Run());
  EXPECT_TRUE(WaitUntil(20000, [&] { return sink->received.load() > 0; }));
  EXPECT_EQ(0, sink->beginFlush.load());
  ASSERT_HR(S_OK, control->Pause());
  EXPECT_EQ(1, sink->beginFlush.load());
  EXPECT_EQ(1, sink->endFlush.load());
  // Nothing goes downstream while paused.
  const LONG atPause = sink->received.load();
  Sleep(200);
  EXPECT_EQ(atPause, sink->received.load());
  ASSERT_HR(S_OK, control->Stop());
  EXPECT_EQ(1, sink->beginFlush.load());

  control->Release();
  control = nullptr;
  graph->Release();
  graph = nullptr;
  EXPECT_EQ(0u, sink->NonDelegatingRelease());
}

// The graph pauses its renderers before the camera, and a paused renderer holds a sample
// that arrives until the graph runs again. A sample the worker is delivering as the pause
// begins must not reach the renderer after the camera's flush: the worker would be held
// there and never take the pause command that the graph waits on.
TEST_F(GraphTest, PauseIsNotHeldByADeliveryUnderWay) {
  Build(5);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitUntil(20000, [&] { return collector.Samples().size() >= 3; }));
  collector.ArmGate();
  ASSERT_TRUE(collector.WaitAtGate(20000));

  std::atomic<bool> paused{false};
  HRESULT hrPause = E_FAIL;
  std::thread pauser([&] {
    hrPause = control->Pause();
    paused = true;
  });
  Sleep(300);  // the renderer is paused and the camera has begun to pause
  collector.OpenGate();
  const bool done = WaitUntil(20000, [&] { return paused.load(); });
  if (!done) {
    // Free the worker from the renderer so that the test can end.
    IBaseFilter* null = nullptr;
    graph->FindFilterByName(L"Null", &null);
    IPin* in = null ? FirstPin(null, PINDIR_INPUT) : nullptr;
    if (in) {
      in->BeginFlush();
      in->EndFlush();
      in->Release();
    }
    if (null) null->Release();
  }
  pauser.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(SUCCEEDED(hrPause));
  // Nothing flows while paused, and the graph runs on afterwards.
  const size_t atPause = collector.Samples().size();
  Sleep(200);
  EXPECT_EQ(atPause, collector.Samples().size());
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(WaitUntil(20000, [&] { return collector.Samples().size() > atPause; }));
}

}  // namespace

namespace {

// A source chosen while the graph pauses starts running with the graph, once: a file
// source's run is a play/pause toggle, and a second run would pause it again.
TEST_F(GraphTest, SourceChosenWhilePausedRunsOnceWithTheGraph) {
  Build(0, false);
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  ASSERT_TRUE(f.pin()->SwitchSource(0x10000));
  CTestSource* chosen = TestSourceFactory::s_last;  // the first one goes
  source = nullptr;
  ASSERT_TRUE(WaitUntil(20000, [&] { return f.pin()->SwitchSettled(); }));
  EXPECT_EQ(chosen, f.pin()->ShownSource());
  EXPECT_EQ(std::vector<std::string>({"Open"}), chosen->Calls());
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(std::vector<std::string>({"Open", "Run"}), chosen->Calls());
  // While the graph runs: this one sends nothing, and is shown all the same after a while.
  ASSERT_TRUE(f.pin()->SwitchSource(0x10000));
  CTestSource* next = TestSourceFactory::s_last;
  ASSERT_TRUE(WaitUntil(20000, [&] { return f.pin()->SwitchSettled(); }));
  EXPECT_EQ(next, f.pin()->ShownSource());
  EXPECT_EQ(std::vector<std::string>({"Open", "Run"}), next->Calls());
}

// What the module traces while a case runs.
class TraceLog {
 public:
  TraceLog() : m_previous(SetModuleTraceHook(Record)) { Lines().clear(); }
  ~TraceLog() { SetModuleTraceHook(m_previous); }
  // The lines traced so far that contain text.
  size_t Count(const char* text) {
    std::lock_guard<std::mutex> lock(Lock());
    size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Record(const char* format, HRESULT hr) {
    char text[512];
    snprintf(text, sizeof(text), format, static_cast<unsigned>(hr));
    std::lock_guard<std::mutex> lock(Lock());
    Lines().emplace_back(text);
  }
  ModuleTraceHook m_previous;
};

// The next event of the graph with this code, waiting at most ms; false when none came.
bool WaitForEvent(IGraphBuilder* graph, long code, LONG_PTR* pParam1, DWORD ms) {
  IMediaEvent* events = nullptr;
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  if (!events) return false;
  bool seen = false;
  WaitUntil(ms, [&] {
    long c = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&c, &p1, &p2, 0) == S_OK) {
      events->FreeEventParams(c, p1, p2);
      if (c == code) {
        *pParam1 = p1;
        seen = true;
      }
    }
    return seen;
  });
  events->Release();
  return seen;
}

// A task of the worker that throws is traced and the stream goes on: frames keep coming
// while the look for the end of the file fails on every turn.
TEST_F(GraphTest, ATaskThatThrowsIsTracedAndTheStreamGoesOn) {
  TraceLog trace;
  Build(20);
  source->m_throws = CTestSource::kThrowsInEvents;
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitUntil(20000, [&] { return trace.Count("end of file") >= 2; }));
  const size_t before = collector.Samples().size();
  EXPECT_TRUE(WaitUntil(20000, [&] { return collector.Samples().size() >= before + 5; }));
  EXPECT_EQ(0u, trace.Count("stream ends"));
  // The filter's commands are still carried out.
  EXPECT_TRUE(SUCCEEDED(control->Pause()));
  EXPECT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_HR(S_OK, control->Stop());
}

// A delivery that throws ends the stream with an error the graph is told of; the filter
// still stops, and runs again.
TEST_F(GraphTest, ADeliveryThatThrowsEndsTheStreamWithAReportedError) {
  TraceLog trace;
  Build(20);
  // The play position goes with every sample of a file source.
  ASSERT_TRUE(f.pin()->SwitchSource(corva::SOURCE_FILE));
  source = TestSourceFactory::s_last;
  ASSERT_NE(nullptr, source);
  source->m_throws = CTestSource::kThrowsInPosition;
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG_PTR error = 0;
  ASSERT_TRUE(WaitForEvent(graph, EC_ERRORABORT, &error, 20000));
  EXPECT_HR(E_UNEXPECTED, static_cast<HRESULT>(error));
  EXPECT_EQ(1u, trace.Count("delivery"));
  EXPECT_EQ(1u, trace.Count("stream ends"));
  EXPECT_HR(S_OK, control->Stop());
  source->m_throws = CTestSource::kThrowsNothing;
  const size_t before = collector.Samples().size();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(WaitUntil(20000, [&] { return collector.Samples().size() >= before + 3; }));
}

// The source shown is read under the source lock only, by the worker as by the filter's
// commands and the application's questions.
TEST_F(GraphTest, TheSourceIsReadUnderItsLockOnly) {
  TraceLog trace;
  Build(20);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    const size_t before = collector.Samples().size();
    ASSERT_TRUE(WaitUntil(20000, [&] { return collector.Samples().size() >= before + 3; }));
    ASSERT_TRUE(f.pin()->SwitchSource(0x10000));
    ASSERT_TRUE(WaitUntil(20000, [&] { return f.pin()->SwitchSettled(); }));
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    int count = 0, size = 0;
    EXPECT_HR(S_OK, f.pin()->GetNumberOfCapabilities(&count, &size));
    f.pin()->BuildState();
    ASSERT_HR(S_OK, control->Stop());
  }
  source = nullptr;  // replaced by the switches
  EXPECT_EQ(0u, trace.Count("without the source lock"));
}

}  // namespace
