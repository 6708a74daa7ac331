// How soon the first sample comes: from the application's IMediaControl::Run (the graph
// stopped before, as when a call starts) to the first sample at a Sample Grabber behind the
// camera, for a picture, the screen and a film; beside it the platform's own graph of the same
// film with its sound, as RenderFile would play it, opened and paused (prerolled) before its
// Run, and the time the platform takes to open and preroll that film at all (a cycle of the
// camera and one of the platform in turn). Then a film chosen while the stream runs: from the
// switch to its first frame. Each figure is timed twice, by the performance counter and by
// timeGetTime.
//
// Usage: startup.exe <film> [picture] [cycles, default 6]

#include "bench/bench_camera.h"
#include "control/codec/ctrl_messages.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "sources/stream_imp.h"
#include "tests/support/graph_helpers.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using corva_test::FirstPin;

// {C1F400A0-3F08-11D3-9F0B-006008039E37}
const CLSID kSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

double Qpc() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

// The first sample's arrival after Arm, by both clocks; what it showed (its first byte).
class FirstSample : public corva_test::GrabberCallback {
 public:
  void Arm() {
    m_qpc = -1;
    m_armed = 1;
  }
  bool Wait(DWORD ms) {
    const DWORD start = GetTickCount();
    while (m_armed) {
      if (GetTickCount() - start > ms) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    return true;
  }
  STDMETHODIMP SampleCB(double, IMediaSample*) override {
    if (InterlockedCompareExchange(&m_armed, 0, 1) == 1) {
      m_tick = timeGetTime();
      m_qpc = Qpc();
    }
    return S_OK;
  }
  double m_qpc = -1;
  DWORD m_tick = 0;
  volatile LONG m_armed = 0;
};

struct Figures {
  std::vector<double> qpc, tick;
  void Add(double q, double t) {
    qpc.push_back(q);
    tick.push_back(t);
  }
  static double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  void Print(const char* what) const {
    if (qpc.empty()) {
      printf("%-34s no sample\n", what);
      return;
    }
    printf("%-34s median %6.0f ms  min %6.0f  max %6.0f  (timeGetTime: median %6.0f ms)\n", what,
           Median(qpc), *std::min_element(qpc.begin(), qpc.end()),
           *std::max_element(qpc.begin(), qpc.end()), Median(tick));
  }
};

IBaseFilter* Make(const CLSID& clsid) {
  IBaseFilter* f = nullptr;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&f));
  return f;
}

ISampleGrabber* GrabberOf(IBaseFilter* grabber, FirstSample* cb, bool rgb) {
  ISampleGrabber* isg = nullptr;
  grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&isg));
  if (rgb) {
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    isg->SetMediaType(&mt);
  }
  isg->SetCallback(cb, 0);
  return isg;
}

// The camera through a Sample Grabber into a Null Renderer: each Cycle times one Run to the
// first sample, then stops the graph.
class CameraGraph {
 public:
  CameraGraph(DWORD selector, const std::string& file) {
    m_camera = corva_bench::LoadCamera();
    CVidStream* pin = m_camera->Pin();
    if (selector == corva::SOURCE_FILE) pin->SetPlayFile(file.c_str());
    const RECT area = {0, 0, 320, 240};
    pin->SwitchSource(
        selector, [&](CStreamImp* source) { source->SetArea(kFitStretch, FALSE, nullptr, &area); });
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&m_graph));
    m_grabber = Make(kSampleGrabber);
    m_null = Make(corva_bench::kNullRenderer);
    m_isg = GrabberOf(m_grabber, &m_cb, false);
    m_graph->AddFilter(m_camera, L"Camera");
    m_graph->AddFilter(m_grabber, L"Grabber");
    m_graph->AddFilter(m_null, L"Null");
    IPin* out = FirstPin(m_camera, PINDIR_OUTPUT);
    IPin* gin = FirstPin(m_grabber, PINDIR_INPUT);
    IPin* gout = FirstPin(m_grabber, PINDIR_OUTPUT);
    IPin* nin = FirstPin(m_null, PINDIR_INPUT);
    m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
    m_ok = SUCCEEDED(m_graph->Connect(out, gin)) && SUCCEEDED(m_graph->Connect(gout, nin));
    for (IPin* p : {out, gin, gout, nin})
      if (p) p->Release();
  }
  ~CameraGraph() {
    m_control->Release();
    m_isg->Release();
    m_graph->Release();
    m_grabber->Release();
    m_null->Release();
    m_camera->NonDelegatingRelease();
  }
  CameraGraph(const CameraGraph&) = delete;
  CameraGraph& operator=(const CameraGraph&) = delete;

  bool Cycle(Figures* pFigures) {
    if (!m_ok) return false;
    m_cb.Arm();
    const double q = Qpc();
    const DWORD t = timeGetTime();
    m_control->Run();
    const bool got = m_cb.Wait(20000);
    if (got && pFigures) pFigures->Add(m_cb.m_qpc - q, static_cast<double>(m_cb.m_tick - t));
    m_control->Stop();
    return got;
  }

 private:
  CCorvaCap* m_camera = nullptr;
  IGraphBuilder* m_graph = nullptr;
  IBaseFilter* m_grabber = nullptr;
  IBaseFilter* m_null = nullptr;
  ISampleGrabber* m_isg = nullptr;
  IMediaControl* m_control = nullptr;
  FirstSample m_cb;
  bool m_ok = false;
};

void MeasureCamera(const char* what, DWORD selector, const std::string& file, int cycles) {
  CameraGraph camera(selector, file);
  Figures f;
  for (int i = 0; i < cycles; ++i) camera.Cycle(&f);
  f.Print(what);
}

// A film chosen while the camera runs (a picture shown before): from the switch to its first
// frame, which the film's first byte tells apart from the picture's only by time: the pin's
// bookkeeping says when the film took over.
void MeasureSwitch(const std::string& picture, const std::string& film, int cycles) {
  CCorvaCap* camera = corva_bench::LoadCamera();
  CVidStream* pin = camera->Pin();
  IGraphBuilder* graph = nullptr;
  IBaseFilter* null = nullptr;
  IMediaControl* control = nullptr;
  if (!corva_bench::ConnectNullRenderer(camera, &graph, &null, &control)) return;
  control->Run();
  Figures f;
  for (int i = 0; i < cycles; ++i) {
    pin->SetPlayFile(picture.c_str());
    pin->SwitchSource(corva::SOURCE_FILE);
    while (!pin->SwitchSettled()) Sleep(5);
    Sleep(300);
    const double q = Qpc();
    const DWORD t = timeGetTime();
    pin->SetPlayFile(film.c_str());
    pin->SwitchSource(corva::SOURCE_FILE);
    while (!pin->SwitchSettled()) Sleep(1);
    f.Add(Qpc() - q, static_cast<double>(timeGetTime() - t));
  }
  f.Print("camera: film chosen while running");
  control->Stop();
  control->Release();
  graph->Release();
  null->Release();
  camera->NonDelegatingRelease();
}

// What RenderFile would build for the outputs left unconnected (the film's sound): each is
// rendered by the graph manager. Answers how many were.
int RenderTheRest(IGraphBuilder* graph) {
  std::vector<IPin*> open;
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return 0;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(filter->EnumPins(&pins))) {
      IPin* pin = nullptr;
      while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir = PINDIR_INPUT;
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT &&
            pin->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) {
          open.push_back(pin);
          pin = nullptr;
        }
        if (peer) peer->Release();
        if (pin) pin->Release();
      }
      pins->Release();
    }
    filter->Release();
  }
  filters->Release();
  // Rendering adds filters: the list is made first, as an enumeration goes out of step.
  int rendered = 0;
  for (IPin* pin : open) {
    if (SUCCEEDED(graph->Render(pin))) ++rendered;
    pin->Release();
  }
  return rendered;
}

// The platform alone, playing the film as an application's RenderFile would: its video into a
// Sample Grabber (RGB24, as a recorder would take it) and a Null Renderer, its other outputs
// (the sound) rendered by the graph manager. Open and preroll (build, Pause until paused),
// then Run to the first sample. Answers the outputs rendered beside the video, -1 when the
// film's video did not connect.
int PlatformCycle(const std::string& file, Figures* pOpen, Figures* pFirst) {
  WCHAR wfile[MAX_PATH] = {};
  MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wfile, MAX_PATH);
  const double q0 = Qpc();
  const DWORD t0 = timeGetTime();
  IGraphBuilder* graph = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  FirstSample cb;
  IBaseFilter* grabber = Make(kSampleGrabber);
  IBaseFilter* null = Make(corva_bench::kNullRenderer);
  ISampleGrabber* isg = GrabberOf(grabber, &cb, true);
  IBaseFilter* src = nullptr;
  graph->AddSourceFilter(wfile, L"Source", &src);
  graph->AddFilter(grabber, L"Grabber");
  graph->AddFilter(null, L"Null");
  IPin* sout = src ? FirstPin(src, PINDIR_OUTPUT) : nullptr;
  IPin* gin = FirstPin(grabber, PINDIR_INPUT);
  IPin* gout = FirstPin(grabber, PINDIR_OUTPUT);
  IPin* nin = FirstPin(null, PINDIR_INPUT);
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  const bool ok =
      sout && SUCCEEDED(graph->Connect(sout, gin)) && SUCCEEDED(graph->Connect(gout, nin));
  const int rest = ok ? RenderTheRest(graph) : -1;
  if (ok) {
    control->Pause();
    OAFilterState state;
    control->GetState(10000, &state);
    if (pOpen) pOpen->Add(Qpc() - q0, static_cast<double>(timeGetTime() - t0));
    cb.Arm();
    const double q = Qpc();
    const DWORD t = timeGetTime();
    control->Run();
    if (cb.Wait(20000) && pFirst) pFirst->Add(cb.m_qpc - q, static_cast<double>(cb.m_tick - t));
    control->Stop();
  }
  for (IPin* p : {sout, gin, gout, nin})
    if (p) p->Release();
  if (src) src->Release();
  control->Release();
  isg->Release();
  graph->Release();
  grabber->Release();
  null->Release();
  return rest;
}

// The camera's film and the platform's own graph of it, a cycle of each in turn (after one
// of each not counted, which loads the decoders), so that both meet the same load.
void MeasureFilm(const std::string& film, int cycles) {
  CameraGraph camera(corva::SOURCE_FILE, film);
  camera.Cycle(nullptr);
  const int rest = PlatformCycle(film, nullptr, nullptr);
  Figures ours, open, first;
  for (int i = 0; i < cycles; ++i) {
    camera.Cycle(&ours);
    PlatformCycle(film, &open, &first);
  }
  ours.Print("camera: film");
  printf("platform: %d output(s) rendered beside the video\n", rest);
  open.Print("platform: open and preroll the film");
  first.Print("platform: prerolled film, Run->1st");
  if (!ours.qpc.empty() && !open.qpc.empty())
    printf("camera film / platform open and preroll: %.2f (timeGetTime: %.2f)\n",
           Figures::Median(ours.qpc) / Figures::Median(open.qpc),
           Figures::Median(ours.tick) / Figures::Median(open.tick));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: startup.exe <film> [picture] [cycles]\n");
    return 2;
  }
  const std::string film = argv[1];
  const std::string picture = argc > 2 ? argv[2] : "";
  const int cycles = argc > 3 ? atoi(argv[3]) : 6;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  timeBeginPeriod(1);
  printf("Run to first sample, %d Stop/Run cycles each\n", cycles);
  if (!picture.empty()) MeasureCamera("camera: picture", corva::SOURCE_FILE, picture, cycles);
  MeasureCamera("camera: screen", corva::SOURCE_SCREEN, "", cycles);
  MeasureFilm(film, cycles);
  if (!picture.empty()) MeasureSwitch(picture, film, cycles);
  timeEndPeriod(1);
  CoUninitialize();
  return 0;
}
