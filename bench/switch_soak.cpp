// Source switches while capturing, for a given time: the camera records through a Sample
// Grabber into a Null Renderer while a control program's side of its mailbox slot switches its
// source every interval (film, screen, a missing file, a picture, in turn). The grabber stamps
// each sample's arrival as the application sees it, by the performance counter and again by
// timeGetTime: samples arrived, holes (two arrivals further apart than an interval and 30 ms)
// by either clock, those of them that a probe thread's lateness meanwhile does not explain,
// and the longest gap. Beside it, in a process of its own, the
// platform does the same graph work without the camera: a graph built, rendered and run per
// film, missing file and picture, released at the next switch. Every 10 s both print frames,
// switches, the longest wait for a command to be taken, handles, threads and private memory.
// At the end the camera's graph is stopped and the time Stop took is printed.
//
// A film argument that lists films with commas ("a.avi,b.mp4,c.avi") is a playlist: then each
// switch plays the next film of it, and nothing else.
//
// The camera's side sends the next command once the one before is taken, as a control
// program does when the user clicks; with --wait it waits until the source chosen shows, as
// `ZOZctl --wait` does, so that every change is carried out (none superseded), and with
// --changes it ends after that many. With --record-only it sends nothing: the camera is driven
// from outside (a control program and `ZOZctl`, bench/ctl_growth.sh), and the side ends when
// a file "switch_soak.stop" appears in its directory, or after the given time.
//
// Usage: switch_soak.exe <seconds> [interval ms, default 100] [film] [picture]
//        switch_soak.exe --camera <seconds> <interval> <film> <picture> [--wait] [--changes N]
//                        [--record-only]
//        switch_soak.exe --platform <seconds> <interval> <film> <picture>  (the other side)
// Run by hand under Wine; it is not a test. bench/unix_side.sh switch_soak, beside it, adds
// the Unix side of both processes (descriptors, virtual size), which a 32-bit host runs out of.

#include "bench/bench_camera.h"
#include "bench/bench_process.h"
#include "control/codec/ctrl_codec.h"
#include "control/codec/ctrl_messages.h"
#include "control/codec/mailbox_layout.h"
#include "control/control_channel.h"
#include "dshow/com_ptr.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The films of a comma-separated list; empty when the argument names one film only.
std::vector<std::string> Playlist(const char* films) {
  std::vector<std::string> list;
  if (!strchr(films, ',')) return list;
  std::string rest = films;
  for (size_t at; (at = rest.find(',')) != std::string::npos; rest.erase(0, at + 1))
    if (at) list.push_back(rest.substr(0, at));
  if (!rest.empty()) list.push_back(rest);
  return list;
}

using corva_bench::HandleCount;
using corva_bench::ThreadCount;

// {C1F400A0-3F08-11D3-9F0B-006008039E37}
const CLSID kSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

double Qpc() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

// How late the machine lets a thread of this process wake: a thread that naps 5 ms again and
// again and keeps the last ten seconds of its naps. A hole in the arrivals that the probe
// overslept as long as is the machine's doing, not the camera's.
class WakeProbe {
 public:
  WakeProbe()
      : m_thread([this] {
          while (!m_stop) {
            const double before = Qpc();
            Sleep(kNapMs);
            const double after = Qpc();
            std::lock_guard<std::mutex> lock(m_lock);
            m_naps[m_next++ % kNaps] = {before, after};
          }
        }) {}
  ~WakeProbe() {
    m_stop = true;
    m_thread.join();
  }
  // The most a nap that overlapped [from, to] overslept (all of [from, to] after the last nap
  // that ended in it: the probe itself was held that long).
  double LatenessDuring(double from, double to) {
    std::lock_guard<std::mutex> lock(m_lock);
    double worst = 0, lastEnd = from;
    for (const Nap& n : m_naps) {
      if (n.end < from || n.begin > to) continue;
      worst = std::max(worst, n.end - n.begin - kNapMs);
      lastEnd = std::max(lastEnd, n.end);
    }
    return std::max(worst, to - lastEnd);
  }

 private:
  static constexpr DWORD kNapMs = 5;
  static constexpr size_t kNaps = 2000;
  struct Nap {
    double begin = 0, end = 0;
  };
  std::mutex m_lock;
  Nap m_naps[kNaps];
  size_t m_next = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The application's view of the stream: arrivals stamped by two clocks, holes counted by
// each; a hole longer than the probe's lateness can explain counts as the camera's. Take()
// hands over the figures since the last Take.
class Arrivals : public corva_test::GrabberCallback {
 public:
  struct Figures {
    LONG samples = 0;
    int holes = 0, holesByTick = 0;  // by the performance counter, by timeGetTime
    int unexplained = 0;             // holes longer than the machine's lateness explains
    double longestMs = 0;
  };
  explicit Arrivals(double intervalMs) : m_holeMs(intervalMs + 30) {}
  STDMETHODIMP SampleCB(double, IMediaSample*) override {
    const double q = Qpc();
    const DWORD t = timeGetTime();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_now.samples;
    if (m_any) {
      const double gap = q - m_lastQpc;
      if (gap > m_now.longestMs) m_now.longestMs = gap;
      if (gap > m_holeMs) {
        ++m_now.holes;
        if (gap - m_probe.LatenessDuring(m_lastQpc, q) > m_holeMs) ++m_now.unexplained;
      }
      if (static_cast<double>(t - m_lastTick) > m_holeMs) ++m_now.holesByTick;
    }
    m_any = true;
    m_lastQpc = q;
    m_lastTick = t;
    return S_OK;
  }
  Figures Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Figures f = m_now;
    m_now = Figures();
    return f;
  }

 private:
  const double m_holeMs;
  WakeProbe m_probe;
  std::mutex m_mutex;
  Figures m_now;
  bool m_any = false;
  double m_lastQpc = 0;
  DWORD m_lastTick = 0;
};

// Committed private memory, from the regions of the address space (the system's process
// counters answer 0 under Wine); and the largest free hole, which a 32-bit host runs out of.
void Memory(double* pPrivateMb, double* pLargestFreeMb) {
  ULONGLONG priv = 0, largest = 0;
  MEMORY_BASIC_INFORMATION mbi;
  for (BYTE* p = nullptr; VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi;) {
    if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) priv += mbi.RegionSize;
    if (mbi.State == MEM_FREE && mbi.RegionSize > largest) largest = mbi.RegionSize;
    BYTE* next = static_cast<BYTE*>(mbi.BaseAddress) + mbi.RegionSize;
    if (next <= p) break;
    p = next;
  }
  *pPrivateMb = static_cast<double>(priv) / (1 << 20);
  *pLargestFreeMb = static_cast<double>(largest) / (1 << 20);
}

struct Window {
  LONG frames = 0;
  int switches = 0;
  DWORD maxTakenMs = 0;
  int late = 0;          // commands taken after more than 1 s
  DWORD maxShownMs = 0;  // from a command to its source shown (the camera's side)
  int superseded = 0;    // commands sent before the one before had shown
};

void PrintLine(const char* side, DWORD seconds, const Window& w, int totalSwitches,
               Arrivals* pArrivals) {
  double priv = 0, hole = 0;
  Memory(&priv, &hole);
  if (pArrivals) {
    const Arrivals::Figures a = pArrivals->Take();
    printf(
        "%-8s t=%4lu arrived=%4ld holes=%3d holes_by_tick=%3d unexplained=%3d "
        "longestgap=%5.0fms\n",
        side, seconds, a.samples, a.holes, a.holesByTick, a.unexplained, a.longestMs);
  }
  printf(
      "%-8s t=%4lu frames=%4ld switches=%3d total=%5d maxtaken=%5lu late=%2d maxshown=%5lu "
      "superseded=%3d handles=%6lu threads=%4lu private=%7.1fMB largestfree=%7.1fMB\n",
      side, seconds, w.frames, w.switches, totalSwitches, w.maxTakenMs, w.late, w.maxShownMs,
      w.superseded, HandleCount(), ThreadCount(), priv, hole);
  fflush(stdout);
}

// Prints a side's figures every 10 s from a thread of its own: counting the handles takes
// seconds once there are tens of thousands, and the switching loop must not wait for it
// (its waits would show as commands taken late).
class Sampler {
 public:
  Sampler(const char* side, std::function<LONG()> frames, Arrivals* pArrivals = nullptr)
      : m_side(side),
        m_frames(std::move(frames)),
        m_pArrivals(pArrivals),
        m_thread([this] { Run(); }) {}
  ~Sampler() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_thread.join();
  }
  void Switched() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_window.switches;
    ++m_total;
  }
  void Taken(DWORD ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ms > m_window.maxTakenMs) m_window.maxTakenMs = ms;
    if (ms > 1000) ++m_window.late;
  }
  void Shown(DWORD ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ms > m_window.maxShownMs) m_window.maxShownMs = ms;
  }
  void Superseded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_window.superseded;
  }
  int Total() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
  }

 private:
  void Run() {
    const DWORD start = GetTickCount();
    LONG framesBefore = m_frames ? m_frames() : -1;
    for (DWORD next = start + 10000;; next += 10000) {
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          if (m_done) return;
        }
        if (static_cast<LONG>(GetTickCount() - next) >= 0) break;
        Sleep(50);
      }
      Window w;
      int total;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        w = m_window;
        m_window = Window();
        total = m_total;
      }
      const LONG frames = m_frames ? m_frames() : -1;
      w.frames = m_frames ? frames - framesBefore : -1;
      framesBefore = frames;
      PrintLine(m_side, (GetTickCount() - start) / 1000, w, total, m_pArrivals);
    }
  }

  const char* m_side;
  std::function<LONG()> m_frames;
  Arrivals* m_pArrivals;
  std::mutex m_mutex;
  Window m_window;
  int m_total = 0;
  bool m_done = false;
  std::thread m_thread;
};

int RunCamera(DWORD seconds, DWORD interval, const char* film, const char* picture, bool wait,
              int changes, bool recordOnly) {
  auto* camera = corva_bench::LoadCamera();
  if (!camera) return 1;
  CVidStream* pin = camera->Pin();
  const int slot = pin->Channel().Slot();
  if (slot == 0) {
    fprintf(stderr, "camera: no mailbox slot\n");
    return 1;
  }

  // The camera, a Sample Grabber that stamps arrivals, a Null Renderer.
  Arrivals arrivals(static_cast<double>(pin->FrameInterval()) / 1000);
  IGraphBuilder* graph = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  IBaseFilter* grabber = nullptr;
  CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&grabber));
  IBaseFilter* null = nullptr;
  CoCreateInstance(corva_bench::kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&null));
  if (!graph || !grabber || !null) {
    fprintf(stderr, "camera: cannot make the graph\n");
    return 1;
  }
  ISampleGrabber* isg = nullptr;
  grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&isg));
  isg->SetCallback(&arrivals, 0);
  isg->Release();
  graph->AddFilter(camera, L"Camera");
  graph->AddFilter(grabber, L"Grabber");
  graph->AddFilter(null, L"Null");
  IPin* out = corva_test::FirstPin(camera, PINDIR_OUTPUT);
  IPin* gin = corva_test::FirstPin(grabber, PINDIR_INPUT);
  IPin* gout = corva_test::FirstPin(grabber, PINDIR_OUTPUT);
  IPin* nin = corva_test::FirstPin(null, PINDIR_INPUT);
  const bool connected =
      SUCCEEDED(graph->Connect(out, gin)) && SUCCEEDED(graph->Connect(gout, nin));
  out->Release();
  gin->Release();
  gout->Release();
  nin->Release();
  if (!connected) {
    fprintf(stderr, "camera: cannot connect the Sample Grabber and the Null Renderer\n");
    return 1;
  }
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  control->Run();

  // The control program's side of the slot, written as the control program writes.
  CSharedMemory section;
  section.Open(corva::kSectionName, corva::kSectionSize);
  const DWORD box = corva::CommandMailboxOffset(static_cast<uint32_t>(slot));
  auto send = [&](const corva::ControlCommand& cmd) {
    uint8_t buf[corva::kMaxMessageSize];
    const uint32_t n = corva::EncodeCommand(cmd, buf, sizeof buf);
    section.Write(box + 4, buf + 4, n - 4);
    uint32_t type = 0;
    memcpy(&type, buf, 4);
    section.StoreRelease(box, type);
  };
  const std::string missing = std::string(film) + ".missing.avi";
  const std::vector<std::string> playlist = Playlist(film);
  auto command = [&](int i) {
    corva::ControlCommand cmd;
    if (!playlist.empty()) {
      const std::string& path = playlist[static_cast<size_t>(i) % playlist.size()];
      cmd.type = corva::CTRL_PLAY_FILE;
      cmd.pathLength = static_cast<uint32_t>(path.size());
      memcpy(cmd.path, path.c_str(), cmd.pathLength);
      return cmd;
    }
    switch (i % 4) {
      case 0:
      case 2:
      case 3: {
        const char* path = i % 4 == 0 ? film : i % 4 == 2 ? missing.c_str() : picture;
        cmd.type = corva::CTRL_PLAY_FILE;
        cmd.pathLength = static_cast<uint32_t>(strlen(path));
        memcpy(cmd.path, path, cmd.pathLength);
        break;
      }
      default:
        cmd.type = corva::CTRL_SCREEN_CURSOR;
        break;
    }
    return cmd;
  };

  const DWORD start = GetTickCount();
  DWORD lastSend = start - interval, sentAt = 0;
  // pending: sent, not yet taken; showing: taken, its source not yet shown.
  bool pending = false, showing = false;
  int total = 0;
  const DWORD notifyBox = corva::NotifyMailboxOffset(static_cast<uint32_t>(slot));
  {
    Sampler sampler(
        "camera", [pin] { return pin->Counts().nDelivered; }, &arrivals);
    while (recordOnly && GetTickCount() - start < seconds * 1000 &&
           GetFileAttributesA("switch_soak.stop") == INVALID_FILE_ATTRIBUTES)
      Sleep(100);
    while (!recordOnly && GetTickCount() - start < seconds * 1000 &&
           (changes <= 0 || total < changes)) {
      // The notifications are taken as the control program takes them.
      section.StoreRelease(notifyBox, 0);
      uint32_t type = 0;
      section.LoadAcquire(box, &type);
      const DWORD now = GetTickCount();
      if (pending && type == 0) {
        sampler.Taken(now - sentAt);
        pending = false;
        showing = true;
      }
      // Settled only counts once the command is taken: before, nothing is on its way yet.
      if (showing && pin->SwitchSettled()) {
        sampler.Shown(now - sentAt);
        showing = false;
      }
      if (!pending && !(wait && showing) && now - lastSend >= interval) {
        if (showing) sampler.Superseded();
        send(command(total++));
        sentAt = lastSend = now;
        pending = true;
        showing = false;
        sampler.Switched();
      }
      Sleep(5);
    }
  }
  const DWORD stopStart = GetTickCount();
  control->Stop();
  printf("camera stop=%lums switches=%d\n", GetTickCount() - stopStart, total);
  fflush(stdout);
  control->Release();
  null->Release();
  grabber->Release();
  graph->Release();
  camera->NonDelegatingRelease();
  return 0;
}

// What the camera's file source would have the graph manager do per switch, done by the
// graph manager alone: a graph per file, rendered and run until the next switch.
int RunPlatform(DWORD seconds, DWORD interval, const char* film, const char* picture) {
  const std::string missing = std::string(film) + ".missing.avi";
  const std::vector<std::string> playlist = Playlist(film);
  IGraphBuilder* graph = nullptr;
  auto release = [&] {
    if (!graph) return;
    IMediaControl* control = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (control) {
      control->Stop();
      control->Release();
    }
    graph->Release();
    graph = nullptr;
  };
  auto build = [&](const char* path) {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    if (!graph) return;
    WCHAR wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH - 1);
    IVideoWindow* window = nullptr;
    graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window));
    if (SUCCEEDED(graph->RenderFile(wide, nullptr))) {
      if (window) window->put_AutoShow(OAFALSE);
      IMediaControl* control = nullptr;
      graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
      if (control) {
        control->Run();
        control->Release();
      }
    }
    if (window) window->Release();
  };
  int total = 0;
  const DWORD start = GetTickCount();
  Sampler sampler("platform", nullptr);
  while (GetTickCount() - start < seconds * 1000) {
    const DWORD begin = GetTickCount();
    release();
    if (!playlist.empty()) {
      build(playlist[static_cast<size_t>(total) % playlist.size()].c_str());
    } else {
      switch (total % 4) {
        case 0:
          build(film);
          break;
        case 2:
          build(missing.c_str());
          break;
        case 3:
          build(picture);
          break;
        default:
          break;  // the screen: no graph
      }
    }
    const DWORD took = GetTickCount() - begin;
    sampler.Taken(took);
    sampler.Switched();
    ++total;
    if (took < interval) Sleep(interval - took);
  }
  release();
  return 0;
}

// Runs one side as a child whose output comes through a pipe.
HANDLE StartSide(const char* side, DWORD seconds, DWORD interval, const char* film,
                 const char* picture, HANDLE* phProcess) {
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  char cmd[1024];
  snprintf(cmd, sizeof cmd, "\"%s\" %s %lu %lu \"%s\" \"%s\"", exe, side, seconds, interval, film,
           picture);
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &sa, 0)) return nullptr;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  const BOOL ok = CreateProcessA(exe, cmd, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(write);
  if (!ok) {
    CloseHandle(read);
    return nullptr;
  }
  CloseHandle(pi.hThread);
  *phProcess = pi.hProcess;
  return read;
}

// One line from the pipe; false at its end.
bool ReadLine(HANDLE pipe, std::string* line) {
  line->clear();
  char c;
  DWORD got = 0;
  while (ReadFile(pipe, &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') return true;
    *line += c;
  }
  return !line->empty();
}

}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (argc >= 6 && (strcmp(argv[1], "--camera") == 0 || strcmp(argv[1], "--platform") == 0)) {
    const DWORD seconds = strtoul(argv[2], nullptr, 10), interval = strtoul(argv[3], nullptr, 10);
    bool wait = false, recordOnly = false;
    int changes = 0;
    for (int i = 6; i < argc; ++i) {
      if (strcmp(argv[i], "--wait") == 0) wait = true;
      if (strcmp(argv[i], "--changes") == 0 && i + 1 < argc) changes = atoi(argv[++i]);
      if (strcmp(argv[i], "--record-only") == 0) recordOnly = true;
    }
    return argv[1][2] == 'c'
               ? RunCamera(seconds, interval, argv[4], argv[5], wait, changes, recordOnly)
               : RunPlatform(seconds, interval, argv[4], argv[5]);
  }
  if (argc < 2) {
    fprintf(stderr, "usage: switch_soak <seconds> [interval ms] [film] [picture]\n");
    return 2;
  }
  const DWORD seconds = strtoul(argv[1], nullptr, 10);
  const DWORD interval = argc > 2 ? strtoul(argv[2], nullptr, 10) : 100;
  const char* film = argc > 3 ? argv[3] : "sample.avi";
  const char* picture = argc > 4 ? argv[4] : "bg.jpg";
  HANDLE cameraProcess = nullptr, platformProcess = nullptr;
  HANDLE camera = StartSide("--camera", seconds, interval, film, picture, &cameraProcess);
  HANDLE platform = StartSide("--platform", seconds, interval, film, picture, &platformProcess);
  if (!camera || !platform) {
    fprintf(stderr, "cannot start the two sides\n");
    return 1;
  }
  printf("switches every %lu ms for %lu s; film %s, picture %s\n", interval, seconds, film,
         picture);
  std::string a, b;
  bool moreA = true, moreB = true;
  while (moreA || moreB) {
    if (moreA && (moreA = ReadLine(camera, &a))) printf("%s\n", a.c_str());
    if (moreB && (moreB = ReadLine(platform, &b))) printf("%s\n", b.c_str());
    fflush(stdout);
  }
  WaitForSingleObject(cameraProcess, 60000);
  WaitForSingleObject(platformProcess, 60000);
  DWORD codeA = 0, codeB = 0;
  GetExitCodeProcess(cameraProcess, &codeA);
  GetExitCodeProcess(platformProcess, &codeB);
  printf("exit codes: camera %lu, platform %lu\n", codeA, codeB);
  CoUninitialize();
  return 0;
}
