// The frame path of the camera, measured in one run:
//  1. throughput: CFrameQueue::AddFrame + GetFrame of a 320 x 240 RGB24 frame, against two
//     memcpy of the same 230,400 bytes (the two copies the queue makes);
//  2. latency: from AddFrame to the sample's arrival at a downstream filter in the
//     platform's filter graph (the Sample Grabber's callback), median and 99th percentile.
//
// Usage: frame_path.exe [frames, default 2000]

#include "filter/corvacap.h"
#include "filter/frame_queue.h"
#include "filter/vid_stream.h"
#include "filter/source_factory.h"
#include "sources/stream_imp.h"
#include "tests/support/graph_helpers.h"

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

constexpr DWORD kFrameBytes = 320 * 240 * 3;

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
  HRESULT hr = S_OK;
  SetFrameSourceFactory(CreateQuiet);
  auto* filter = static_cast<CCorvaCap*>(CCorvaCap::CreateInstance(nullptr, &hr));
  filter->NonDelegatingAddRef();
  IPersistPropertyBag* bag = nullptr;
  filter->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag));
  bag->Load(nullptr, nullptr);
  bag->Release();
  return filter;
}

VIDEOHDR Frame(std::vector<BYTE>& data, DWORD ms) {
  VIDEOHDR hdr = {};
  hdr.lpData = data.data();
  hdr.dwBytesUsed = static_cast<DWORD>(data.size());
  hdr.dwTimeCaptured = ms;
  hdr.dwFlags = VHDR_KEYFRAME;
  return hdr;
}

void Throughput(int frames) {
  CCorvaCap* filter = LoadFilter();
  CVidStream* pin = filter->Pin();
  pin->NotifyFilterState(State_Paused);
  pin->SetStreaming(TRUE);
  IMemAllocator* alloc = nullptr;
  CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                   reinterpret_cast<void**>(&alloc));
  ALLOCATOR_PROPERTIES want = {1, static_cast<LONG>(kFrameBytes), 1, 0}, got = {};
  alloc->SetProperties(&want, &got);
  alloc->Commit();
  IMediaSample* sample = nullptr;
  alloc->GetBuffer(&sample, nullptr, nullptr, 0);

  std::vector<BYTE> src(kFrameBytes, 0x5A), pool(kFrameBytes), dst(kFrameBytes);
  // The frame interval of 1 ms makes every capture millisecond a new frame number.
  CFrameQueue queue(kFrameBytes, 1000, pin, 8);

  double best_queue = 1e9, best_copy = 1e9, best_woken = 1e9;
  DWORD ms = 0;
  for (int round = 0; round < 5; ++round) {
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    for (int i = 0; i < frames; ++i) {
      VIDEOHDR hdr = Frame(src, ms++);
      queue.AddFrame(&hdr);
      queue.GetFrame(sample);
    }
    QueryPerformanceCounter(&b);
    best_queue = std::min(best_queue, Seconds(a, b) / frames);

    // As the worker does it when it waits for each frame: one signal and one wait more.
    QueryPerformanceCounter(&a);
    for (int i = 0; i < frames; ++i) {
      queue.ArmWait();
      VIDEOHDR hdr = Frame(src, ms++);
      queue.AddFrame(&hdr);
      const DWORD woke = WaitForSingleObject(queue.ReadyEvent(), 0);
      queue.DisarmWait(woke == WAIT_OBJECT_0);
      queue.GetFrame(sample);
    }
    QueryPerformanceCounter(&b);
    best_woken = std::min(best_woken, Seconds(a, b) / frames);

    QueryPerformanceCounter(&a);
    for (int i = 0; i < frames; ++i) {
      memcpy(pool.data(), src.data(), kFrameBytes);
      memcpy(dst.data(), pool.data(), kFrameBytes);
      src[i % kFrameBytes] ^= dst[(i * 7) % kFrameBytes];  // keeps the copies observable
    }
    QueryPerformanceCounter(&b);
    best_copy = std::min(best_copy, Seconds(a, b) / frames);
  }
  printf(
      "throughput: AddFrame+GetFrame %.1f us/frame, two memcpy %.1f us/frame, "
      "ratio %.2f (goal <= 2.50)\n",
      best_queue * 1e6, best_copy * 1e6, best_queue / best_copy);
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
  STDMETHODIMP SampleCB(double, IMediaSample*) override {
    QueryPerformanceCounter(&m_when);
    SetEvent(m_arrived);
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, long) override { return S_OK; }
  HANDLE m_arrived;
  LARGE_INTEGER m_when = {};
};

bool Latency(int frames) {
  CCorvaCap* filter = LoadFilter();
  CVidStream* pin = filter->Pin();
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
  std::vector<double> waits;
  if (connected && SUCCEEDED(control->Run())) {
    Sleep(200);
    std::vector<BYTE> data(kFrameBytes, 0x33);
    const DWORD start = GetTickCount();
    for (int i = 0; i < frames; ++i) {
      // One frame every 10 ms, numbered by its capture time.
      const DWORD ms = GetTickCount() - start + 1000;
      VIDEOHDR hdr = Frame(data, ms + static_cast<DWORD>(i) * 67);
      LARGE_INTEGER a;
      QueryPerformanceCounter(&a);
      {
        CAutoLock lock(&pin->m_csSource);
        if (pin->m_pQueue) pin->m_pQueue->AddFrame(&hdr);
      }
      if (WaitForSingleObject(arrivals.m_arrived, 1000) == WAIT_OBJECT_0)
        waits.push_back(Seconds(a, arrivals.m_when));
      Sleep(10);
    }
    control->Stop();
  }
  for (IPin* p : {out, gin, gout, nin}) p->Release();
  control->Release();
  graph->Release();
  grabber->Release();
  sink->Release();
  filter->NonDelegatingRelease();
  if (waits.empty()) {
    printf("latency: no sample arrived\n");
    return false;
  }
  std::sort(waits.begin(), waits.end());
  const double median = waits[waits.size() / 2];
  const double p99 = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  printf(
      "latency: %zu of %d frames arrived, median %.3f ms (goal < 1), p99 %.3f ms "
      "(goal < 5), max %.3f ms\n",
      waits.size(), frames, median * 1e3, p99 * 1e3, waits.back() * 1e3);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : 2000;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Throughput(frames);
  const bool ok = Latency(frames < 500 ? frames : 500);
  CoUninitialize();
  return ok ? 0 : 1;
}
