// Frames of another program through the camera, measured from outside: this program is the
// producer (CorvaFeed's library, 30 numbered frames a second) and starts a second copy of
// itself as the host, a capture client with the camera's pin at 1920 x 1080 NV12 30 fps
// connected to a Sample Grabber and a Null Renderer. For a producer in the pin's format and
// one in another (1280 x 720 RGB24):
//  1. the host's CPU time per frame, read with GetProcessTimes from this process over the
//     steady part of the run, against two memcpy of a pin frame timed here (goal <= 2.5x);
//     cross-checked by the host's own process times over its whole run;
//  2. the latency from corva_feed_send to the sample's arrival in the host's grabber, both on
//     the performance counter, which all processes share: median (goal <= one interval +
//     2 ms) and 99th percentile (goal <= two intervals);
//  3. frames sent against frames that arrived.
//
// Usage: feed_path.exe [seconds, default 10]

#include "bench/bench_camera.h"
#include "feed/corva_feed.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "control/codec/ctrl_messages.h"
#include "sources/pin_format.h"
#include "tests/support/graph_helpers.h"

#include <qedit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace {

constexpr int kBars = 16;
constexpr LONG kPinW = 1920, kPinH = 1080;
constexpr REFERENCE_TIME kInterval = 333333;
constexpr wchar_t kReadyEvent[] = L"Corvane feed_path host ready";

double Frequency() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(f.QuadPart);
}

LONGLONG Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double ProcessCpuSeconds(HANDLE process) {
  FILETIME c, e, k, u;
  if (!GetProcessTimes(process, &c, &e, &k, &u)) return 0;
  auto v = [](FILETIME f) {
    return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 1e7;
  };
  return v(k) + v(u);
}

// ---- the host ----------------------------------------------------------------------------

class Arrivals : public ISampleGrabberCB {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // The number the frame's luma bars show, at its first arrival only: the pin repeats a frame
  // in a slot without a new one.
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    const LONGLONG when = Now();
    BYTE* y = nullptr;
    if (FAILED(sample->GetPointer(&y)) || sample->GetActualDataLength() < kPinW * kPinH)
      return S_OK;
    ++m_nSamples;
    unsigned n = 0;
    for (int bar = 0; bar < kBars; ++bar)
      n = n << 1 | (y[(kPinH / 4) * kPinW + (2 * bar + 1) * kPinW / (2 * kBars)] > 128 ? 1 : 0);
    if (n && m_first.find(n) == m_first.end()) m_first[n] = when;
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, long) override { return S_OK; }
  std::map<unsigned, LONGLONG> m_first;
  unsigned m_nSamples = 0;
};

int Host(const char* feedName, int seconds, const char* resultPath) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CCorvaCap* camera = corva_bench::LoadCamera();
  if (!camera) return 2;
  CVidStream* pin = camera->Pin();
  CMediaType type;
  if (FAILED(MakeVideoType(MEDIASUBTYPE_NV12, kPinW, kPinH, kInterval, &type)) ||
      pin->SetFormat(&type) != S_OK)
    return 3;
  if (!pin->SetFeedName(feedName)) return 3;
  pin->SwitchSource(corva::SOURCE_FEED);

  IGraphBuilder* graph = nullptr;
  IBaseFilter *grabber = nullptr, *sink = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&grabber));
  CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&sink));
  if (!graph || !grabber || !sink) return 4;
  graph->AddFilter(static_cast<IBaseFilter*>(camera), L"Camera");
  graph->AddFilter(grabber, L"Grabber");
  graph->AddFilter(sink, L"Null");
  Arrivals arrivals;
  ISampleGrabber* isg = nullptr;
  grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&isg));
  isg->SetCallback(&arrivals, 0);
  isg->Release();
  IPin* out = corva_test::FirstPin(camera, PINDIR_OUTPUT);
  IPin* gin = corva_test::FirstPin(grabber, PINDIR_INPUT);
  IPin* gout = corva_test::FirstPin(grabber, PINDIR_OUTPUT);
  IPin* nin = corva_test::FirstPin(sink, PINDIR_INPUT);
  if (FAILED(graph->Connect(out, gin)) || FAILED(graph->Connect(gout, nin))) return 5;
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  if (FAILED(control->Run())) return 6;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, kReadyEvent);
  if (ready) {
    SetEvent(ready);
    CloseHandle(ready);
  }
  // Its own process times over the steady part, while every thread of the stream lives.
  Sleep(2500);
  const double cpu0 = ProcessCpuSeconds(GetCurrentProcess());
  const unsigned samples0 = arrivals.m_nSamples;
  Sleep(static_cast<DWORD>(seconds - 4) * 1000);
  const double cpu = ProcessCpuSeconds(GetCurrentProcess()) - cpu0;
  const unsigned steadySamples = arrivals.m_nSamples - samples0;
  Sleep(1500);
  control->Stop();
  FILE* f = fopen(resultPath, "w");
  if (!f) return 7;
  fprintf(f, "cpu %.6f steady %u samples %u\n", cpu, steadySamples, arrivals.m_nSamples);
  for (const auto& [n, when] : arrivals.m_first) fprintf(f, "%u %lld\n", n, when);
  fclose(f);
  for (IPin* p : {out, gin, gout, nin}) p->Release();
  control->Release();
  graph->Release();
  grabber->Release();
  sink->Release();
  camera->NonDelegatingRelease();
  CoUninitialize();
  return 0;
}

// ---- the producer ------------------------------------------------------------------------

struct Case {
  const char* name;
  int w, h, subtype;
};

std::vector<BYTE> Numbered(const Case& c, unsigned n) {
  const bool nv12 = c.subtype == CORVA_FEED_NV12;
  std::vector<BYTE> f(
      nv12 ? static_cast<size_t>(c.w) * c.h * 3 / 2 : static_cast<size_t>(c.w) * c.h * 3,
      nv12 ? 128 : 0);
  const size_t row = nv12 ? c.w : static_cast<size_t>(c.w) * 3;
  for (int x = 0; x < c.w; ++x) {
    const bool on = (n >> (kBars - 1 - x * kBars / c.w)) & 1;
    if (nv12)
      f[x] = on ? 235 : 16;
    else
      memset(&f[static_cast<size_t>(x) * 3], on ? 255 : 0, 3);
  }
  for (int y = 1; y < c.h; ++y) memcpy(&f[y * row], f.data(), row);
  return f;
}

double TwoCopies(size_t cb) {
  std::vector<BYTE> a(cb, 0x5A), b(cb), d(cb);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const LONGLONG t0 = Now();
    for (int i = 0; i < 50; ++i) {
      memcpy(b.data(), a.data(), cb);
      memcpy(d.data(), b.data(), cb);
      a[i % cb] ^= d[(i * 7) % cb];
    }
    best = std::min(best, (Now() - t0) / Frequency() / 50);
  }
  return best;
}

// The host's CPU time per frame with no producer: the pin and the graph alone.
double g_aloneOutside = 0, g_aloneOwn = 0;

bool Run(const Case& c, int seconds, double copies) {
  const std::string feed = std::string("bench-") + std::to_string(GetCurrentProcessId());
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string result = std::string(temp) + "feed_path_" + feed + ".txt";
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
  ResetEvent(ready);
  // The feed exists before the host looks for it.
  corva_feed* producer = nullptr;
  const int rc =
      c.subtype ? corva_feed_open(feed.c_str(), c.w, c.h, c.subtype, 30.0, &producer) : 0;
  if (rc != CORVA_FEED_OK) {
    printf("%s: the feed does not open: %s\n", c.name, corva_feed_error_text(rc));
    return false;
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --host " +
                     std::wstring(feed.begin(), feed.end()) + L" " + std::to_wstring(seconds + 3) +
                     L" \"" + std::wstring(result.begin(), result.end()) + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    printf("%s: the host does not start\n", c.name);
    return false;
  }
  CloseHandle(pi.hThread);
  if (WaitForSingleObject(ready, 60000) != WAIT_OBJECT_0) {
    printf("%s: the host did not come up\n", c.name);
    TerminateProcess(pi.hProcess, 1);
    return false;
  }
  Sleep(500);

  const int frames = seconds * 30;
  std::vector<LONGLONG> sent(frames + 1);
  // The steady part: after the first two seconds, before the last one.
  const int from = 60, to = frames - 30;
  double cpuFrom = 0, cpuTo = 0;
  const LONGLONG start = Now();
  const double f = Frequency();
  for (int i = 1; i <= frames; ++i) {
    const LONGLONG due = start + static_cast<LONGLONG>((i - 1) * f / 30);
    for (;;) {
      const LONGLONG left = due - Now();
      if (left <= 0) break;
      Sleep(left * 1000 / static_cast<LONGLONG>(f) > 1 ? 1 : 0);
    }
    if (i == from) cpuFrom = ProcessCpuSeconds(pi.hProcess);
    if (i == to) cpuTo = ProcessCpuSeconds(pi.hProcess);
    if (!producer) continue;
    const std::vector<BYTE> picture = Numbered(c, static_cast<unsigned>(i));
    sent[i] = Now();
    corva_feed_send(producer, picture.data(), picture.size(), -1);
  }
  WaitForSingleObject(pi.hProcess, 60000);
  const double cpuEnd = ProcessCpuSeconds(pi.hProcess);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  corva_feed_close(producer);
  CloseHandle(ready);
  if (code != 0) {
    printf("%s: the host ended with %lu\n", c.name, code);
    return false;
  }
  FILE* in = fopen(result.c_str(), "r");
  if (!in) return false;
  double hostCpu = 0;
  unsigned samples = 0, steady = 0;
  if (fscanf(in, "cpu %lf steady %u samples %u", &hostCpu, &steady, &samples) != 3) return false;
  std::vector<std::pair<unsigned, LONGLONG>> arrivals;
  unsigned n;
  long long when;
  while (fscanf(in, "%u %lld", &n, &when) == 2) arrivals.push_back({n, when});
  fclose(in);
  DeleteFileA(result.c_str());
  // Latency over the steady part; every frame sent counts for the frames lost.
  std::vector<double> latency;
  int arrived = 0;
  for (const auto& [num, at] : arrivals) {
    if (num < 1 || static_cast<int>(num) > frames) continue;
    ++arrived;
    if (static_cast<int>(num) >= from && static_cast<int>(num) < to)
      latency.push_back((at - sent[num]) / f * 1e3);
  }
  std::sort(latency.begin(), latency.end());
  const double perFrame = (cpuTo - cpuFrom) / (to - from);
  printf(
      "%s: host CPU %.2f ms/frame from outside (%d frames), two memcpy of a pin frame "
      "%.2f ms, ratio %.2f (goal <= 2.50)\n",
      c.name, perFrame * 1e3, to - from, copies * 1e3, perFrame / copies);
  printf(
      "            the host's own process times over %u samples of its steady part: "
      "%.2f ms/sample\n",
      steady, steady ? hostCpu / steady * 1e3 : 0.0);
  (void)cpuEnd;
  const double own = steady ? hostCpu / steady : 0;
  if (!producer) {
    g_aloneOutside = perFrame;
    g_aloneOwn = own;
  } else {
    printf(
        "            the feed's part (over the pin and the graph alone): %.2f ms/frame from "
        "outside, %.2f ms by its own times = %.2f two memcpy\n",
        (perFrame - g_aloneOutside) * 1e3, (own - g_aloneOwn) * 1e3, (own - g_aloneOwn) / copies);
  }
  if (!latency.empty()) {
    printf(
        "            latency send -> sample: median %.1f ms (goal <= %.1f), p99 %.1f ms "
        "(goal <= %.1f), over %zu frames\n",
        latency[latency.size() / 2], kInterval / 1e4 + 2,
        latency[std::min(latency.size() - 1, latency.size() * 99 / 100)], 2 * kInterval / 1e4,
        latency.size());
  }
  printf(
      "            %d frames sent, %d arrived (%d lost); %u samples delivered in %d s "
      "(%.1f a second)\n",
      frames, arrived, frames - arrived, samples, seconds + 3, samples / (seconds + 3.0));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--host") == 0) return Host(argv[2], atoi(argv[3]), argv[4]);
  const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 10;
  const double copies = TwoCopies(static_cast<size_t>(kPinW) * kPinH * 3 / 2);
  // The first case has no producer: the camera repeats its stand-in, which is the pin's and
  // the platform's own cost of 30 samples a second at this size.
  const Case cases[] = {{"no producer (the pin and the graph alone)", 0, 0, 0},
                        {"1920x1080 NV12 into 1080p NV12", 1920, 1080, CORVA_FEED_NV12},
                        {"1280x720 RGB24 into 1080p NV12", 1280, 720, CORVA_FEED_RGB24}};
  bool ok = true;
  for (const Case& c : cases) ok = Run(c, seconds, copies) && ok;
  return ok ? 0 : 1;
}
