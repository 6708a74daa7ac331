// CPU time of a capture client playing films through the virtual camera, as users run it,
// against the platform playing the same films into the same kind of client.
//
// The camera side: a separate client process opens "Corvane..." through its moniker, builds
// camera -> Sample Grabber -> Null Renderer in the case's format, and runs; the camera starts
// the control program, which ZOZctl then tells to loop and to play the film. The platform side:
// the same client process renders the film with the graph manager, its video renderer replaced
// by a Sample Grabber and a Null Renderer in the decoder's own format, started again at each
// end. After a settling time, a window of steady playing is measured two ways at once: the
// client's own GetProcessTimes (every thread, the decoders' too) and the client's Unix process
// times (/proc/<pid>/stat, read from here; Wine answers GetProcessTimes of another process with
// zeros). They must agree within 5 % before a row's ratio means anything; a row whose meters
// disagree, or whose side could not play, says so instead of giving a ratio.
//
// The films are assets/make-films.sh <dir> bench (10 s test patterns, H.264 in MP4).
//
// With --picture, the camera shows that still picture in each format instead (no platform
// side): the host's whole cost per frame, the client's own work included.
//
// Usage: playback_cpu.exe <films dir> [--window S] [--settle S] [--runs N] [--only TEXT]
//                         [--picture FILE]
//   (the client: playback_cpu.exe --client camera|platform ... , started by the driver)

#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_time.h"
#include "e2e_support.h"
#include "filter/corvacap.h"
#include "tests/control/install_value.h"
#include "tests/support/graph_helpers.h"

namespace {

using corva_bench::ProcessCpuSeconds;
using corva_bench::WallSeconds;
using corva_test::FirstPin;

// {C1F400A4-3F08-11D3-9F0B-006008039E37}
const CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
// {C1F400A0-3F08-11D3-9F0B-006008039E37}
const CLSID kSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

struct Format {
  const char* name;
  LONG width, height;
  const GUID* subtype;
  int fps;
};

const Format kFormats[] = {
    {"320x240 RGB24 @15", 320, 240, &MEDIASUBTYPE_RGB24, 15},
    {"720p NV12 @30", 1280, 720, &MEDIASUBTYPE_NV12, 30},
    {"1080p NV12 @30", 1920, 1080, &MEDIASUBTYPE_NV12, 30},
    {"1080p YUY2 @30", 1920, 1080, &MEDIASUBTYPE_YUY2, 30},
};

std::string EventName(const std::string& tag, const char* what) {
  return "Local\\corva-playback-cpu-" + tag + "-" + what;
}

// ---- The client ----

class FrameCounter : public corva_test::GrabberCallback {
 public:
  STDMETHODIMP SampleCB(double, IMediaSample*) override {
    ++m_nFrames;
    return S_OK;
  }
  long Frames() const { return m_nFrames.load(); }

 private:
  std::atomic<long> m_nFrames{0};
};

template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

IBaseFilter* Create(const CLSID& clsid) {
  IBaseFilter* f = nullptr;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&f));
  return f;
}

// The camera through its moniker, as a capture application opens it.
IBaseFilter* OpenCamera() {
  ICreateDevEnum* devices = nullptr;
  IEnumMoniker* monikers = nullptr;
  IBaseFilter* found = nullptr;
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                   reinterpret_cast<void**>(&devices));
  if (devices &&
      devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK) {
    IMoniker* m = nullptr;
    while (!found && monikers->Next(1, &m, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                     reinterpret_cast<void**>(&bag)))) {
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR &&
            wcscmp(v.bstrVal, kCorvaCapName) == 0)
          m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&found));
        VariantClear(&v);
        bag->Release();
      }
      m->Release();
    }
  }
  Release(monikers);
  Release(devices);
  return found;
}

bool SetCameraFormat(IPin* out, const Format& f) {
  IAMStreamConfig* config = nullptr;
  if (FAILED(out->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))))
    return false;
  int count = 0, size = 0;
  bool done = false;
  if (SUCCEEDED(config->GetNumberOfCapabilities(&count, &size))) {
    std::vector<BYTE> caps(static_cast<size_t>(size > 0 ? size : 1));
    for (int i = 0; i < count && !done; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      if (FAILED(config->GetStreamCaps(i, &mt, caps.data())) || !mt) continue;
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
      if (mt->subtype == *f.subtype && vih && vih->bmiHeader.biWidth == f.width &&
          vih->bmiHeader.biHeight == f.height) {
        vih->AvgTimePerFrame = 10000000 / f.fps;
        done = SUCCEEDED(config->SetFormat(mt));
      }
      if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
      if (mt->pUnk) mt->pUnk->Release();
      CoTaskMemFree(mt);
    }
  }
  config->Release();
  return done;
}

// Puts a Sample Grabber and a Null Renderer after pUp; the grabber takes the first type pUp
// offers unless the camera's format was set.
bool AddGrabber(IGraphBuilder* graph, IPin* up, FrameCounter* counter, IBaseFilter** ppGrabber,
                IBaseFilter** ppNull) {
  IBaseFilter* grabber = Create(kSampleGrabber);
  IBaseFilter* null = Create(kNullRenderer);
  if (!grabber || !null) return false;
  ISampleGrabber* sg = nullptr;
  grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&sg));
  sg->SetCallback(counter, 0);
  sg->Release();
  graph->AddFilter(grabber, L"Grabber");
  graph->AddFilter(null, L"Null");
  IPin* gin = FirstPin(grabber, PINDIR_INPUT);
  IPin* gout = FirstPin(grabber, PINDIR_OUTPUT);
  IPin* nin = FirstPin(null, PINDIR_INPUT);
  const bool ok = SUCCEEDED(graph->ConnectDirect(up, gin, nullptr)) &&
                  SUCCEEDED(graph->ConnectDirect(gout, nin, nullptr));
  Release(gin);
  Release(gout);
  Release(nin);
  *ppGrabber = grabber;
  *ppNull = null;
  return ok;
}

// The platform's graph of the film with its video renderer cut out; the upstream pin of that
// renderer, referenced, or null.
IPin* RenderWithoutVideoRenderer(IGraphBuilder* graph, const WCHAR* film) {
  if (FAILED(graph->RenderFile(film, nullptr))) return nullptr;
  IEnumFilters* filters = nullptr;
  graph->EnumFilters(&filters);
  IBaseFilter* filter = nullptr;
  IPin* videoOut = nullptr;
  std::vector<IBaseFilter*> cut;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    IPin* out = FirstPin(filter, PINDIR_OUTPUT);
    IPin* in = out ? nullptr : FirstPin(filter, PINDIR_INPUT);
    IPin* up = nullptr;
    AM_MEDIA_TYPE mt = {};
    if (in && SUCCEEDED(in->ConnectedTo(&up)) && SUCCEEDED(in->ConnectionMediaType(&mt))) {
      if (mt.majortype == MEDIATYPE_Video && !videoOut) {
        up->Disconnect();
        in->Disconnect();
        videoOut = up;
        up = nullptr;
        filter->AddRef();
        cut.push_back(filter);
      }
      if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
      if (mt.pUnk) mt.pUnk->Release();
    }
    Release(up);
    Release(in);
    Release(out);
    filter->Release();
  }
  filters->Release();
  for (IBaseFilter* f : cut) {
    graph->RemoveFilter(f);
    f->Release();
  }
  return videoOut;
}

// argv: --client camera <format index> <tag> <result file>
//       --client platform <film> <tag> <result file>
int RunClient(int argc, char** argv) {
  if (argc < 6) return 2;
  const bool camera = strcmp(argv[2], "camera") == 0;
  const std::string tag = argv[4];
  const char* resultFile = argv[5];
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, EventName(tag, "ready").c_str());
  HANDLE start = CreateEventA(nullptr, TRUE, FALSE, EventName(tag, "start").c_str());
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, EventName(tag, "stop").c_str());

  FrameCounter counter;
  IGraphBuilder* graph = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  IBaseFilter *source = nullptr, *grabber = nullptr, *null = nullptr;
  IPin* up = nullptr;
  const char* failure = nullptr;
  if (camera) {
    const Format& f = kFormats[atoi(argv[3])];
    source = OpenCamera();
    if (!source) {
      failure = "the camera is not registered";
    } else {
      graph->AddFilter(source, L"Camera");
      up = FirstPin(source, PINDIR_OUTPUT);
      if (!SetCameraFormat(up, f)) failure = "the camera does not offer the format";
    }
  } else {
    WCHAR film[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, argv[3], -1, film, MAX_PATH);
    up = RenderWithoutVideoRenderer(graph, film);
    if (!up) failure = "the platform cannot render the film";
  }
  if (!failure && !AddGrabber(graph, up, &counter, &grabber, &null))
    failure = "the Sample Grabber does not connect";
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IMediaSeeking* seeking = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  if (!failure && FAILED(control->Run())) failure = "the graph does not run";
  SetEvent(ready);

  double cpu = 0, wall = 0;
  long frames = 0;
  if (!failure) {
    // The platform's film starts again at its end, as the control program loops the camera's.
    auto poll = [&](HANDLE until) {
      while (WaitForSingleObject(until, 5) == WAIT_TIMEOUT) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
          events->FreeEventParams(code, p1, p2);
          if (code == EC_COMPLETE && !camera) {
            LONGLONG zero = 0;
            seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning);
            control->Run();
          }
        }
      }
    };
    poll(start);
    const double cpu0 = ProcessCpuSeconds(), wall0 = WallSeconds();
    const long frames0 = counter.Frames();
    poll(stop);
    cpu = ProcessCpuSeconds() - cpu0;
    wall = WallSeconds() - wall0;
    frames = counter.Frames() - frames0;
  }
  if (FILE* out = fopen(resultFile, "w")) {
    if (failure)
      fprintf(out, "failed %s\n", failure);
    else
      fprintf(out, "ok %.4f %.4f %ld\n", cpu, wall, frames);
    fclose(out);
  }
  if (control) control->Stop();
  Release(seeking);
  Release(events);
  Release(control);
  Release(up);
  Release(null);
  Release(grabber);
  Release(source);
  Release(graph);
  CoUninitialize();
  return failure ? 1 : 0;
}

// ---- The driver ----

// The Unix process whose command line holds tag (Wine shows the Windows command line there).
int FindUnixPid(const std::string& tag) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA("Z:\\proc\\*", &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int found = 0;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !isdigit(fd.cFileName[0])) continue;
    const std::string path = std::string("Z:\\proc\\") + fd.cFileName + "\\cmdline";
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) continue;
    char buf[4096];
    const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    for (size_t i = 0; i < n; ++i)
      if (buf[i] == 0) buf[i] = ' ';
    buf[n] = 0;
    if (strstr(buf, (tag + " ").c_str()) && strstr(buf, "--client")) found = atoi(fd.cFileName);
  } while (!found && FindNextFileA(h, &fd));
  FindClose(h);
  return found;
}

double UnixCpuSeconds(int pid) {
  if (!pid) return -1;
  const std::string path = "Z:\\proc\\" + std::to_string(pid) + "\\stat";
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return -1;
  char buf[1024] = {};
  fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  // Fields after the name in parentheses: state is field 3, utime 14, stime 15 (in ticks).
  const char* p = strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) / 100.0;
}

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

RunResult Ctl(const std::wstring& args) { return RunProgram(HostPath(CORVA_CTL_EXE), args, 30000); }

// The process id ZOZctl lists for the client, or 0.
DWORD CameraUserPid(DWORD clientPid) {
  const RunResult r = Ctl(L"list");
  const std::string want = "pid " + std::to_string(clientPid);
  return r.strOutput.find(want) != std::string::npos ? clientPid : 0;
}

struct Measured {
  bool ok = false;
  std::string why;
  double own = 0, unix = -1, wall = 0;
  long frames = 0;
};

struct Settings {
  double settle = 3, window = 6;
};

// Runs one client and measures its window; film is played through the camera when
// formatIndex >= 0, else by the platform.
Measured Measure(const std::string& film, int formatIndex, const Settings& s, int serial) {
  Measured m;
  // The tag finds the client's Unix process among every process of the machine: a process id
  // is unique only within one prefix, so runs in two prefixes at once would share tags
  // (and each meter read another run's client) without the driver's start time in it.
  static const DWORD started = GetTickCount();
  const std::string tag = "t" + std::to_string(GetCurrentProcessId()) + "s" +
                          std::to_string(started) + "x" + std::to_string(serial);
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  const std::string resultFile = std::string(tmp) + "playback-cpu-" + tag + ".txt";
  DeleteFileA(resultFile.c_str());
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, EventName(tag, "ready").c_str());
  HANDLE start = CreateEventA(nullptr, TRUE, FALSE, EventName(tag, "start").c_str());
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, EventName(tag, "stop").c_str());

  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string cmd = std::string("\"") + self + "\" --client ";
  cmd += formatIndex >= 0 ? "camera " + std::to_string(formatIndex) : "platform \"" + film + "\"";
  cmd += " " + tag + " \"" + resultFile + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    m.why = "cannot start the client";
    return m;
  }
  const bool isReady = WaitForSingleObject(ready, 60000) == WAIT_OBJECT_0;
  bool playing = isReady;
  if (isReady && formatIndex >= 0) {
    // The control program learns of the client from the camera's reports.
    const DWORD begin = GetTickCount();
    DWORD pid = 0;
    while (!pid && GetTickCount() - begin < 30000) {
      pid = CameraUserPid(pi.dwProcessId);
      if (!pid) Sleep(200);
    }
    const std::wstring who = L"--pid " + std::to_wstring(pi.dwProcessId) + L" --wait ";
    playing = pid && Ctl(who + L"loop on").dwExitCode == 0 &&
              Ctl(who + L"play " + Quote(Widen(film))).dwExitCode == 0;
    if (!playing) m.why = "the control program did not take the film";
  }
  if (playing) {
    Sleep(static_cast<DWORD>(s.settle * 1000));
    const int unixPid = FindUnixPid(tag);
    const double a = UnixCpuSeconds(unixPid);
    SetEvent(start);
    Sleep(static_cast<DWORD>(s.window * 1000));
    SetEvent(stop);
    const double b = UnixCpuSeconds(unixPid);
    if (a >= 0 && b >= 0) m.unix = b - a;
  } else {
    SetEvent(start);
    SetEvent(stop);
  }
  DWORD exitCode = 0;
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    if (m.why.empty()) m.why = "the client did not end";
  } else if (GetExitCodeProcess(pi.hProcess, &exitCode) && exitCode > 1 && m.why.empty()) {
    // A client that dies (a 32-bit one decoding 4K, inside GLib) leaves no result.
    char died[64];
    snprintf(died, sizeof died, "the client died (exit code 0x%lX)",
             static_cast<unsigned long>(exitCode));
    m.why = died;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(ready);
  CloseHandle(start);
  CloseHandle(stop);
  if (FILE* f = fopen(resultFile.c_str(), "r")) {
    char word[16] = {};
    if (fscanf(f, "%15s", word) == 1 && strcmp(word, "ok") == 0 &&
        fscanf(f, "%lf %lf %ld", &m.own, &m.wall, &m.frames) == 3 && playing) {
      m.ok = true;
    } else if (m.why.empty()) {
      char reason[256] = {};
      if (fgets(reason, sizeof reason, f)) {
        reason[strcspn(reason, "\r\n")] = 0;
        m.why = reason + (reason[0] == ' ' ? 1 : 0);
      }
    }
    fclose(f);
  } else if (m.why.empty()) {
    m.why = "the client left no result";
  }
  DeleteFileA(resultFile.c_str());
  return m;
}

// Whether the in-process and Unix meters agree within 5 %, or within two of the Unix side's
// 10 ms ticks for small totals (the two are read a moment apart, at each end of the window).
bool Agree(const Measured& m) {
  if (m.unix < 0) return false;
  return std::abs(m.own - m.unix) <= std::max(0.05 * std::max(m.own, m.unix), 0.0205);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool HasCamera() {
  for (const std::wstring& n : VideoInputDeviceNames())
    if (n == kCorvaCapName) return true;
  return false;
}

DWORD ControlProgramPid() {
  HWND hwnd = FindWindowA("CorvaneZOZevazor", nullptr);
  DWORD pid = 0;
  if (hwnd) GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

int RunDriver(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <films dir> [--window S] [--settle S] [--runs N] [--only TEXT]\n",
            argv[0]);
    return 2;
  }
  Settings s;
  int runs = 3;
  std::string only, picture;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--picture")) picture = argv[i + 1];
    if (!strcmp(argv[i], "--window")) s.window = atof(argv[i + 1]);
    if (!strcmp(argv[i], "--settle")) s.settle = atof(argv[i + 1]);
    if (!strcmp(argv[i], "--runs")) runs = std::max(1, atoi(argv[i + 1]));
    if (!strcmp(argv[i], "--only")) only = argv[i + 1];
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  // The camera registered and an install directory with the control program and pictures.
  std::wstring registered;
  if (!HasCamera()) {
    const std::wstring module = HostPath(CORVA_FILTER_MODULE);
    if (RunProgram(RegSvr32(), L"/s " + Quote(module), 60000).dwExitCode != 0 || !HasCamera()) {
      fprintf(stderr, "regsvr32 did not register the camera\n");
      return 1;
    }
    registered = module;
  }
  if (ControlProgramPid()) {
    fprintf(stderr, "a control program runs already: close it first (ZOZctl quit)\n");
    return 1;
  }
  CTempDir install;
  CopyFileW(HostPath(CORVA_CONTROLLER_EXE).c_str(), (install / L"ZOZevazor.exe").c_str(), FALSE);
  for (const wchar_t* name : {L"bg.jpg", L"FileNotFound.jpg", L"FileError.jpg"})
    CopyFileW(AssetPath(name).c_str(), (install / name).c_str(), FALSE);
  InstallValue dir(Narrow(install.Path()));

  const char* films[] = {"640x480", "1920x1080", "3840x2160"};
  const bool host32 = sizeof(void*) == 4;
  printf(
      "%d-bit host; each cell: %d runs of a %.0f s window after %.0f s of playing; CPU seconds "
      "of the client process\nmeters: own = the client's GetProcessTimes, unix = its "
      "/proc/<pid>/stat read from outside; frames = samples the client received\n",
      host32 ? 32 : 64, runs, s.window, s.settle);
  if (picture.empty())
    printf("%-10s %-18s | %-22s %6s | %-22s %6s | %s\n", "film", "camera format",
           "camera own / unix", "frames", "platform own / unix", "frames",
           "camera / platform (min / median)");
  int serial = 0;
  if (!picture.empty()) {
    printf("%-18s | %-22s %6s | %s\n", "camera format", "camera own / unix", "frames",
           "ms of CPU per frame (median)");
    for (int fi = 0; fi < static_cast<int>(sizeof kFormats / sizeof kFormats[0]); ++fi) {
      if (!only.empty() && std::string(kFormats[fi].name).find(only) == std::string::npos) continue;
      std::vector<double> perFrame;
      for (int r = 0; r < runs; ++r) {
        const Measured m = Measure(picture, fi, s, ++serial);
        printf("%-18s | %9.3f / %-10.3f %6ld |%s%s\n", kFormats[fi].name, m.own, m.unix, m.frames,
               m.ok ? "" : " ", m.ok ? "" : m.why.c_str());
        if (m.ok && m.frames > 0 && Agree(m)) perFrame.push_back(m.own / m.frames * 1e3);
        fflush(stdout);
      }
      if (static_cast<int>(perFrame.size()) == runs)
        printf("%-18s | %29s | %.3f\n", kFormats[fi].name, "", Median(perFrame));
      else
        printf("%-18s | %29s | none: a run failed or its meters disagree\n", kFormats[fi].name, "");
    }
    films[0] = films[1] = films[2] = nullptr;
  }
  for (const char* size : films) {
    if (!size) continue;
    char film[MAX_PATH];
    snprintf(film, sizeof(film), "%s\\film-%s.mp4", argv[1], size);
    if (GetFileAttributesA(film) == INVALID_FILE_ATTRIBUTES) {
      fprintf(stderr, "%s is missing: assets/make-films.sh <dir> bench\n", film);
      return 1;
    }
    for (int fi = 0; fi < static_cast<int>(sizeof kFormats / sizeof kFormats[0]); ++fi) {
      const std::string label = std::string(size) + " " + kFormats[fi].name;
      if (!only.empty() && label.find(only) == std::string::npos) continue;
      std::vector<double> ratios;
      Measured last, lastRef;
      std::string trouble;
      for (int r = 0; r < runs; ++r) {
        // The two sides in turn, so that a busy spell of the machine falls on both.
        const Measured ref = Measure(film, -1, s, ++serial);
        const Measured cam = Measure(film, fi, s, ++serial);
        last = cam;
        lastRef = ref;
        if (!ref.ok)
          trouble = "platform: " + ref.why;
        else if (!cam.ok)
          trouble = "camera: " + cam.why;
        else if (!Agree(cam) || !Agree(ref))
          trouble = "the meters disagree by more than 5 %";
        else
          ratios.push_back(cam.own / ref.own);
        printf("%-10s %-18s | %9.3f / %-10.3f %6ld | %9.3f / %-10.3f %6ld |\n", size,
               kFormats[fi].name, cam.own, cam.unix, cam.frames, ref.own, ref.unix, ref.frames);
        fflush(stdout);
      }
      if (!ratios.empty() && static_cast<int>(ratios.size()) == runs)
        printf("%-10s %-18s | %61s | %.2f / %.2f\n", size, kFormats[fi].name, "",
               *std::min_element(ratios.begin(), ratios.end()), Median(ratios));
      else
        printf("%-10s %-18s | %61s | no ratio: %s\n", size, kFormats[fi].name, "", trouble.c_str());
      fflush(stdout);
    }
  }
  Ctl(L"quit");
  if (!registered.empty()) RunProgram(RegSvr32(), L"/s /u " + Quote(registered), 60000);
  CoUninitialize();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--client") == 0) return RunClient(argc, argv);
  return RunDriver(argc, argv);
}
