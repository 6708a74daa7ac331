// CPU time of playing films through the virtual camera (file source -> frame queue -> the
// capture pin -> a Null Renderer), against the same film played by the platform's graph
// manager straight to a Null Renderer in the decoder's own format. Both keep the film's sound
// chain, if any. The camera runs at its default type (320 x 240 RGB24, 15 frames a second) and
// at 1280 x 720 NV12, 30 frames a second. The films are 640 x 480, 1920 x 1080 and 3840 x 2160
// test patterns of 3 s at 30 fps, H.264 in MP4 and MJPEG in AVI (assets/make-films.sh <dir>
// bench). All figures are CPU seconds of this process (GetProcessTimes: every thread, the
// decoders' too), measured in one run; a calibration first checks that measure against
// threads that spin for a known wall time.
//
// Usage: playback_cpu.exe <films dir> [plays per case, default 2] [rounds, default 1]

#include "bench/bench_camera.h"
#include "bench/bench_time.h"
#include "dshow/com_ptr.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "player/player_imp.h"
#include "tests/support/graph_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using corva_test::FirstPin;

using corva_bench::ProcessCpuSeconds;
using corva_bench::WallSeconds;

// n threads that each spin for the given wall time: on an idle machine the process gains
// n x that much CPU time.
DWORD WINAPI Spin(void* pSeconds) {
  const double until = WallSeconds() + *static_cast<double*>(pSeconds);
  volatile unsigned x = 0;
  while (WallSeconds() < until) x = x * 1664525u + 1013904223u;
  return x & 1;
}

void Calibrate() {
  double seconds = 1.0;
  const int n = 2;
  HANDLE threads[n];
  const double begin = ProcessCpuSeconds();
  for (HANDLE& h : threads) h = CreateThread(nullptr, 0, Spin, &seconds, 0, nullptr);
  WaitForMultipleObjects(n, threads, TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  printf(
      "calibration: %d threads spinning %.2f s of wall time: process CPU +%.2f s (expected "
      "%.2f s when the machine has %d idle cores)\n",
      n, seconds, ProcessCpuSeconds() - begin, n * seconds, n);
}

IBaseFilter* NullRenderer() {
  IBaseFilter* f = nullptr;
  CoCreateInstance(corva_bench::kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&f));
  return f;
}

// The platform's playback chain with its video renderer replaced by a Null Renderer, which
// takes the decoder's own format.
double PlayReference(const WCHAR* film, int plays) {
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IMediaSeeking* seeking = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  if (!graph || FAILED(graph->RenderFile(film, nullptr))) {
    fprintf(stderr, "reference: cannot render the film\n");
    exit(1);
  }
  IBaseFilter* null = NullRenderer();
  graph->AddFilter(null, L"Null");
  // Cut the video renderer's input and give its upstream pin to the Null Renderer.
  IEnumFilters* filters = nullptr;
  graph->EnumFilters(&filters);
  IBaseFilter* filter = nullptr;
  IPin* videoOut = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    IPin* out = FirstPin(filter, PINDIR_OUTPUT);
    IPin* in = out ? nullptr : FirstPin(filter, PINDIR_INPUT);
    IPin* up = nullptr;
    AM_MEDIA_TYPE mt = {};
    if (in && filter != null && SUCCEEDED(in->ConnectedTo(&up)) &&
        SUCCEEDED(in->ConnectionMediaType(&mt))) {
      if (mt.majortype == MEDIATYPE_Video && !videoOut) {
        up->Disconnect();
        in->Disconnect();
        videoOut = up;
        up = nullptr;
      }
      if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    }
    SafeRelease(up);
    SafeRelease(in);
    SafeRelease(out);
    filter->Release();
  }
  filters->Release();
  IPin* nullIn = FirstPin(null, PINDIR_INPUT);
  if (!videoOut || FAILED(graph->Connect(videoOut, nullIn))) {
    fprintf(stderr, "reference: cannot connect the Null Renderer\n");
    exit(1);
  }
  SafeRelease(nullIn);
  SafeRelease(videoOut);
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));

  const double begin = ProcessCpuSeconds();
  for (int i = 0; i < plays; ++i) {
    LONGLONG zero = 0;
    seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    control->Run();
    // Polled like the camera's player: WaitForCompletion here returns at once on a replay.
    const DWORD start = GetTickCount();
    for (bool complete = false; !complete && GetTickCount() - start < 60000;) {
      long code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      while (!complete && events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        events->FreeEventParams(code, p1, p2);
        complete = code == EC_COMPLETE;
      }
      if (!complete) Sleep(5);
    }
    control->Stop();
  }
  const double cpu = ProcessCpuSeconds() - begin;
  SafeRelease(seeking);
  SafeRelease(events);
  SafeRelease(control);
  null->Release();
  graph->Release();
  return cpu;
}

// The capture type of the given size and subtype from the pin's capability list, at the
// given frame interval; false when the list has none.
bool FindCapability(IAMStreamConfig* config, LONG width, LONG height, const GUID& subtype,
                    REFERENCE_TIME interval, AM_MEDIA_TYPE** ppmt) {
  int count = 0, size = 0;
  if (FAILED(config->GetNumberOfCapabilities(&count, &size))) return false;
  std::vector<BYTE> caps(static_cast<size_t>(size > 0 ? size : 1));
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(config->GetStreamCaps(i, &mt, caps.data())) || !mt) continue;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    if (mt->subtype == subtype && vih && vih->bmiHeader.biWidth == width &&
        vih->bmiHeader.biHeight == height) {
      vih->AvgTimePerFrame = interval;
      *ppmt = mt;
      return true;
    }
    DeleteMediaType(mt);
  }
  return false;
}

struct CameraRun {
  double cpu = 0;
  double wall = 0;
  LONG frames = 0;  // new frames delivered (repeats are off)
};

// The virtual camera in a capture graph ending in a Null Renderer, playing the film; in the
// pin's default type, or in 1280 x 720 NV12 at 30 frames a second.
CameraRun PlayThroughCamera(const char* film, int plays, bool nv12) {
  auto* camera = corva_bench::LoadCamera();
  CVidStream* pin = camera->Pin();
  snprintf(pin->m_szPlayFile, sizeof(pin->m_szPlayFile), "%s", film);
  // Only the frames the file source makes are counted.
  pin->m_bRepeat = FALSE;

  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  IBaseFilter* null = NullRenderer();
  graph->AddFilter(camera, L"Camera");
  graph->AddFilter(null, L"Null");
  IPin* out = FirstPin(camera, PINDIR_OUTPUT);
  IPin* in = FirstPin(null, PINDIR_INPUT);
  if (nv12) {
    IAMStreamConfig* config = nullptr;
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(out->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))) ||
        !FindCapability(config, 1280, 720, MEDIASUBTYPE_NV12, 333333, &mt) ||
        FAILED(config->SetFormat(mt))) {
      fprintf(stderr, "camera: no 1280x720 NV12 format\n");
      exit(1);
    }
    DeleteMediaType(mt);
    config->Release();
  }
  if (FAILED(graph->Connect(out, in))) {
    fprintf(stderr, "camera: cannot connect the Null Renderer\n");
    exit(1);
  }
  out->Release();
  in->Release();
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));

  auto fileState = [&]() {
    CAutoLock lock(&pin->m_csSource);
    auto* file = dynamic_cast<CPlayerImp*>(pin->m_pSource);
    return file ? file->m_player.State() : CMyPlayer::Closed;
  };
  // One whole play first: the graphs are built and the file source is warm, as the
  // reference's graph is before its measurement.
  auto playOnce = [&](bool again) {
    if (again) {
      // Played again from the start, as the control program does after the end.
      CAutoLock lock(&pin->m_csSource);
      pin->m_pSource->Pause();
    }
    const DWORD start = GetTickCount();
    while (fileState() != CMyPlayer::Running && GetTickCount() - start < 10000) Sleep(5);
    while (fileState() == CMyPlayer::Running && GetTickCount() - start < 60000) Sleep(5);
  };
  control->Run();
  playOnce(false);
  CameraRun run;
  const LONG delivered = pin->Counts().nDelivered;
  const double begin = ProcessCpuSeconds(), wallBegin = WallSeconds();
  for (int i = 0; i < plays; ++i) playOnce(true);
  run.cpu = ProcessCpuSeconds() - begin;
  run.wall = WallSeconds() - wallBegin;
  run.frames = pin->Counts().nDelivered - delivered;
  control->Stop();
  control->Release();
  null->Release();
  graph->Release();
  camera->NonDelegatingRelease();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <films dir> [plays per case] [rounds]\n", argv[0]);
    return 2;
  }
  const int plays = argc > 2 ? atoi(argv[2]) : 2;
  const int rounds = argc > 3 ? atoi(argv[3]) : 1;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Calibrate();

  const char* sizes[] = {"640x480", "1920x1080", "3840x2160"};
  const char* kinds[] = {"mp4", "avi"};
  const bool host32 = sizeof(void*) == 4;
  printf(
      "%d-bit host, %d plays of each 3 s film per case, %d round(s); CPU seconds, ratio to "
      "the platform, frames delivered (expected: plays x 3 s x the rate)\n",
      host32 ? 32 : 64, plays, rounds);
  printf("%-26s %9s | %9s %6s %6s | %9s %6s %6s\n", "film", "platform", "default", "ratio",
         "frames", "720p NV12", "ratio", "frames");
  for (const char* size : sizes)
    for (const char* kind : kinds) {
      char film[MAX_PATH];
      snprintf(film, sizeof(film), "%s\\pattern-%s.%s", argv[1], size, kind);
      if (GetFileAttributesA(film) == INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "%s is missing: assets/make-films.sh <dir> bench\n", film);
        return 1;
      }
      WCHAR wide[MAX_PATH] = {};
      MultiByteToWideChar(CP_ACP, 0, film, -1, wide, MAX_PATH);
      // The platform's own decoder of a 4K H.264 film ends a 32-bit process; the camera shows
      // its error picture there instead.
      const bool platformDies =
          host32 && strcmp(size, "3840x2160") == 0 && strcmp(kind, "mp4") == 0;
      // A warm-up of each, so that neither pays for loading the decoders.
      if (!platformDies) PlayReference(wide, 1);
      PlayThroughCamera(film, 0, false);
      double reference = 0;
      CameraRun def, nv12;
      for (int r = 0; r < rounds; ++r) {
        if (!platformDies) reference += PlayReference(wide, plays);
        const CameraRun a = PlayThroughCamera(film, plays, false);
        const CameraRun b = PlayThroughCamera(film, plays, true);
        def.cpu += a.cpu;
        def.frames += a.frames;
        nv12.cpu += b.cpu;
        nv12.frames += b.frames;
      }
      const int expect15 = rounds * plays * 45, expect30 = rounds * plays * 90;
      char name[64];
      snprintf(name, sizeof(name), "%s %s", size, strcmp(kind, "mp4") == 0 ? "H.264" : "MJPEG");
      if (platformDies)
        printf("%-26s %9s | %9.2f %6s %3ld/%-3d| %9.2f %6s %3ld/%-3d\n", name, "(dies)", def.cpu,
               "-", def.frames, expect15, nv12.cpu, "-", nv12.frames, expect30);
      else
        printf("%-26s %9.2f | %9.2f %6.3f %3ld/%-3d| %9.2f %6.3f %3ld/%-3d\n", name, reference,
               def.cpu, def.cpu / reference, def.frames, expect15, nv12.cpu, nv12.cpu / reference,
               nv12.frames, expect30);
      fflush(stdout);
    }
  printf("goal: ratio <= 1.15 at each size\n");
  CoUninitialize();
  return 0;
}
