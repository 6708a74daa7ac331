// The frame path of the camera, measured in one run, for the default 320 x 240 RGB24 type at
// 15 frames a second and for 1280 x 720 and 1920 x 1080 NV12 at 30:
//  1. throughput: CFrameQueue::AddFrame + GetFrame of a frame, against two memcpy of the same
//     bytes (the two copies the queue makes); the queue's loop is timed twice, by the wall
//     clock and by the thread's CPU time;
//  2. latency: from AddFrame to the sample's arrival at a downstream filter in the
//     platform's filter graph (the Sample Grabber's callback), frames offered at the type's
//     rate, each 0.2 ms into the pin's slot for it, median and 99th percentile; the median is
//     taken again with the multimedia clock.
//
// Usage: frame_path.exe [frames, default 2000]

#include "bench/bench_camera.h"
#include "bench/bench_time.h"
#include "filter/corvacap.h"
#include "filter/frame_queue.h"
#include "filter/vid_stream.h"
#include "filter/source_factory.h"
#include "sources/pin_format.h"
#include "sources/stream_imp.h"
#include "tests/support/graph_helpers.h"

#include <mmsystem.h>

#include <qedit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The Sample Grabber's class identifiers are defined by strmiids, not declared by the headers.
extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace {

using corva_test::FirstPin;

// A type to measure: its subtype, size and rate.
struct Case {
  const char* name;
  const GUID* subtype;
  LONG w, h;
  REFERENCE_TIME interval;
};

// A source that delivers nothing by itself: the measurement pushes the frames.
class QuietSource : public CStreamImp {
 public:
  using CStreamImp::CStreamImp;
  HRESULT Init() override { return S_OK; }
  HRESULT Open() override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  void Run() override {}
  void Pause() override {}
  void Stop() override {}
};
CStreamImp* CreateQuiet(DWORD, CVidStream* pin, HRESULT*) { return new QuietSource(pin); }

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(freq.QuadPart);
}

CCorvaCap* LoadFilter() {
  SetFrameSourceFactory(CreateQuiet);
  return corva_bench::LoadCamera();
}

VIDEOHDR Frame(std::vector<BYTE>& data, DWORD ms) {
  VIDEOHDR hdr = {};
  hdr.lpData = data.data();
  hdr.dwBytesUsed = static_cast<DWORD>(data.size());
  hdr.dwTimeCaptured = ms;
  hdr.dwFlags = VHDR_KEYFRAME;
  return hdr;
}

void Throughput(int frames, const Case& c, DWORD cbFrame) {
  CCorvaCap* filter = LoadFilter();
  CVidStream* pin = filter->Pin();
  pin->NotifyFilterState(State_Paused);
  pin->SetStreaming(TRUE);
  IMemAllocator* alloc = nullptr;
  CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                   reinterpret_cast<void**>(&alloc));
  ALLOCATOR_PROPERTIES want = {1, static_cast<LONG>(cbFrame), 1, 0}, got = {};
  alloc->SetProperties(&want, &got);
  alloc->Commit();
  IMediaSample* sample = nullptr;
  alloc->GetBuffer(&sample, nullptr, nullptr, 0);

  std::vector<BYTE> src(cbFrame, 0x5A), pool(cbFrame), dst(cbFrame);
  // The frame interval of 1 ms makes every capture millisecond a new frame number.
  CFrameQueue queue(cbFrame, 1000, pin, 8);

  double best_queue = 1e9, best_copy = 1e9, best_woken = 1e9, cpu_queue = 0;
  DWORD ms = 0;
  for (int round = 0; round < 5; ++round) {
    LARGE_INTEGER a, b;
    const double cpu0 = corva_bench::ThreadCpuSeconds();
    QueryPerformanceCounter(&a);
    for (int i = 0; i < frames; ++i) {
      VIDEOHDR hdr = Frame(src, ms++);
      queue.AddFrame(&hdr);
      if (queue.GetFrame(sample) == S_OK) queue.CountDelivered(sample->GetActualDataLength());
    }
    QueryPerformanceCounter(&b);
    if (Seconds(a, b) / frames < best_queue) {
      best_queue = Seconds(a, b) / frames;
      cpu_queue = (corva_bench::ThreadCpuSeconds() - cpu0) / frames;
    }

    // As the worker does it when it waits for each frame: one signal and one wait more.
    QueryPerformanceCounter(&a);
    for (int i = 0; i < frames; ++i) {
      queue.ArmWait();
      VIDEOHDR hdr = Frame(src, ms++);
      queue.AddFrame(&hdr);
      const DWORD woke = WaitForSingleObject(queue.ReadyEvent(), 0);
      queue.DisarmWait(woke == WAIT_OBJECT_0);
      if (queue.GetFrame(sample) == S_OK) queue.CountDelivered(sample->GetActualDataLength());
    }
    QueryPerformanceCounter(&b);
    best_woken = std::min(best_woken, Seconds(a, b) / frames);

    QueryPerformanceCounter(&a);
    for (int i = 0; i < frames; ++i) {
      memcpy(pool.data(), src.data(), cbFrame);
      memcpy(dst.data(), pool.data(), cbFrame);
      src[i % cbFrame] ^= dst[(i * 7) % cbFrame];  // keeps the copies observable
    }
    QueryPerformanceCounter(&b);
    best_copy = std::min(best_copy, Seconds(a, b) / frames);
  }
  printf(
      "%s throughput: AddFrame+GetFrame %.1f us/frame, two memcpy %.1f us/frame, "
      "ratio %.2f (goal <= 2.50)\n",
      c.name, best_queue * 1e6, best_copy * 1e6, best_queue / best_copy);
  // The thread's CPU time counts in scheduler ticks: only a long loop compares.
  printf("            the same loop by thread CPU time %.1f us/frame\n", cpu_queue * 1e6);
  // Under Wine the signal and the wait are each a round trip to the wineserver.
  printf("            with a wait woken for each frame %.1f us/frame, ratio %.2f\n",
         best_woken * 1e6, best_woken / best_copy);

  sample->Release();
  alloc->Decommit();
  alloc->Release();
  filter->NonDelegatingRelease();
}

class Arrivals : public ISampleGrabberCB {
 public:
  Arrivals() : m_arrived(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~Arrivals() { CloseHandle(m_arrived); }
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Only the awaited frame counts: a repeat of the last frame, which the pin sends in a slot
  // without a new one, is not the arrival of the next.
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetActualDataLength() < 4) return S_OK;
    LONG seq;
    memcpy(&seq, data, sizeof(seq));
    if (seq != m_want) return S_OK;
    QueryPerformanceCounter(&m_when);
    SetEvent(m_arrived);
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, long) override { return S_OK; }
  HANDLE m_arrived;
  volatile LONG m_want = -1;
  LARGE_INTEGER m_when = {};
};

bool Latency(int frames, const Case& c, DWORD cbFrame) {
  CCorvaCap* filter = LoadFilter();
  CVidStream* pin = filter->Pin();
  CMediaType type;
  if (FAILED(MakeVideoType(*c.subtype, c.w, c.h, c.interval, &type)) ||
      pin->SetFormat(&type) != S_OK) {
    printf("%s latency: the type was refused\n", c.name);
    return false;
  }
  IGraphBuilder* graph = nullptr;
  IBaseFilter *grabber = nullptr, *sink = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&grabber));
  CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&sink));
  if (!graph || !grabber || !sink) return false;
  graph->AddFilter(static_cast<IBaseFilter*>(filter), L"Camera");
  graph->AddFilter(grabber, L"Grabber");
  graph->AddFilter(sink, L"Null");
  Arrivals arrivals;
  ISampleGrabber* isg = nullptr;
  grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&isg));
  isg->SetCallback(&arrivals, 0);
  isg->Release();
  IPin* out = FirstPin(filter, PINDIR_OUTPUT);
  IPin* gin = FirstPin(grabber, PINDIR_INPUT);
  IPin* gout = FirstPin(grabber, PINDIR_OUTPUT);
  IPin* nin = FirstPin(sink, PINDIR_INPUT);
  bool connected = SUCCEEDED(graph->Connect(out, gin)) && SUCCEEDED(graph->Connect(gout, nin));
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  std::vector<double> waits, coarse;
  if (connected && SUCCEEDED(control->Run())) {
    Sleep(200);
    std::vector<BYTE> data(cbFrame, 0x33);
    timeBeginPeriod(1);
    const DWORD start = timeGetTime();
    auto streamNow = [filter] {
      CRefTime t;
      return SUCCEEDED(filter->StreamTime(t)) ? t.m_time : -1;
    };
    for (int i = 0; i < frames; ++i) {
      // One frame each interval of the type, numbered by its capture time, as a source
      // running at the type's rate offers them, each just after the pin's slot for it began
      // (the slots lie at multiples of the interval of the stream time): the time measured
      // is the frame's road, not a wait for its slot, which depends on how the source's
      // phase falls against the pin's and is up to an interval.
      REFERENCE_TIME now = streamNow();
      if (now >= 0) {
        const REFERENCE_TIME due = (now / c.interval + 1) * c.interval + 2000;
        while (due - now > 15000 && now >= 0) {
          Sleep(1);
          now = streamNow();
        }
        while (now < due && now >= 0) now = streamNow();
      }
      const LONG seq = i;
      memcpy(data.data(), &seq, sizeof(seq));
      arrivals.m_want = seq;
      VIDEOHDR hdr = Frame(data, timeGetTime() - start + 1000);
      LARGE_INTEGER a;
      const DWORD ta = timeGetTime();
      QueryPerformanceCounter(&a);
      // As a source's delivering thread offers it: through the port, holding none of the
      // pin's locks.
      static_cast<IPinPort*>(pin)->AddFrame(&hdr);
      if (WaitForSingleObject(arrivals.m_arrived, 1000) == WAIT_OBJECT_0) {
        waits.push_back(Seconds(a, arrivals.m_when));
        coarse.push_back(static_cast<double>(timeGetTime() - ta) / 1e3);
      }
    }
    timeEndPeriod(1);
    control->Stop();
  }
  for (IPin* p : {out, gin, gout, nin}) p->Release();
  control->Release();
  graph->Release();
  grabber->Release();
  sink->Release();
  filter->NonDelegatingRelease();
  if (waits.empty()) {
    printf("%s latency: no sample arrived\n", c.name);
    return false;
  }
  std::sort(waits.begin(), waits.end());
  std::sort(coarse.begin(), coarse.end());
  const double median = waits[waits.size() / 2];
  const double p99 = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  printf(
      "%s latency: %zu of %d frames arrived, median %.3f ms (goal < 1), p99 %.3f ms "
      "(goal < 5), max %.3f ms\n",
      c.name, waits.size(), frames, median * 1e3, p99 * 1e3, waits.back() * 1e3);
  printf("            by the multimedia clock (1 ms steps): median %.0f ms, p99 %.0f ms\n",
         coarse[coarse.size() / 2] * 1e3,
         coarse[std::min(coarse.size() - 1, coarse.size() * 99 / 100)] * 1e3);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : 2000;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const Case cases[] = {{"320x240 RGB24 15 fps", &MEDIASUBTYPE_RGB24, 320, 240, 666670},
                        {"1280x720 NV12 30 fps", &MEDIASUBTYPE_NV12, 1280, 720, 333333},
                        {"1920x1080 NV12 30 fps", &MEDIASUBTYPE_NV12, 1920, 1080, 333333}};
  bool ok = true;
  for (const Case& c : cases) {
    CMediaType type;
    MakeVideoType(*c.subtype, c.w, c.h, c.interval, &type);
    const DWORD bytes = VideoFrameBytes(type);
    // Large frames take longer: fewer rounds keep the run short.
    const int n = static_cast<int>(static_cast<LONGLONG>(frames) * 230400 / bytes);
    Throughput(n < 100 ? 100 : n, c, bytes);
    ok = Latency(frames < 300 ? frames : 300, c, bytes) && ok;
  }
  CoUninitialize();
  return ok ? 0 : 1;
}
