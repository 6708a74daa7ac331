// CPU time of playing a 640 x 480, 30 frames-per-second film through the virtual camera (file
// source -> frame queue -> the capture pin -> a Null Renderer), against the same film played
// by the platform's graph manager straight to a Null Renderer with the same decoders. Both
// keep the film's sound chain. Prints both figures and their ratio, measured in one run.
//
// Usage: playback_cpu.exe <film> [plays per round, default 3] [rounds, default 2]

#include "dshow/com_ptr.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "player/player_imp.h"
#include "tests/support/graph_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using corva_test::FirstPin;

// CPU seconds of the whole process, all threads, Wine's and GStreamer's own included: read
// from the kernel's accounting of the process that runs us.
double ProcessCpuSeconds() {
  FILE* f = fopen("Z:\\proc\\self\\stat", "r");
  if (f) {
    char text[1024] = {};
    const size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    text[n] = '\0';
    const char* p = strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    // Fields after the command name: state, then 10 numbers, then utime and stime.
    if (p &&
        sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2)
      return static_cast<double>(utime + stime) / 100.0;
  }
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
}

// {C1F400A4-3F08-11D3-9F0B-006008039E37}
const CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

IBaseFilter* NullRenderer() {
  IBaseFilter* f = nullptr;
  CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&f));
  return f;
}

// The platform's playback chain with its video renderer replaced by a Null Renderer, which
// takes the decoder's own format, or RGB24 as the camera's renderer does.
double PlayReference(const WCHAR* film, int plays, bool rgb24, int* pFrames) {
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
  AM_MEDIA_TYPE rgb = {};
  rgb.majortype = MEDIATYPE_Video;
  rgb.subtype = MEDIASUBTYPE_RGB24;
  if (!videoOut || FAILED(rgb24 ? graph->ConnectDirect(videoOut, nullIn, &rgb)
                                : graph->Connect(videoOut, nullIn))) {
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
  *pFrames = -1;
  SafeRelease(seeking);
  SafeRelease(events);
  SafeRelease(control);
  null->Release();
  graph->Release();
  return cpu;
}

// The virtual camera in a capture graph ending in a Null Renderer, playing the film.
double PlayThroughCamera(const char* film, int plays, int* pFrames) {
  HRESULT hr = S_OK;
  auto* camera = static_cast<CCorvaCap*>(CCorvaCap::CreateInstance(nullptr, &hr));
  camera->NonDelegatingAddRef();
  IPersistPropertyBag* bag = nullptr;
  camera->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag));
  bag->Load(nullptr, nullptr);
  bag->Release();
  CVidStream* pin = camera->Pin();
  snprintf(pin->m_szPlayFile, sizeof(pin->m_szPlayFile), "%s", film);

  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  IBaseFilter* null = NullRenderer();
  graph->AddFilter(camera, L"Camera");
  graph->AddFilter(null, L"Null");
  IPin* out = FirstPin(camera, PINDIR_OUTPUT);
  IPin* in = FirstPin(null, PINDIR_INPUT);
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
  const LONG delivered = pin->Counts().nDelivered;
  const double begin = ProcessCpuSeconds();
  for (int i = 0; i < plays; ++i) playOnce(true);
  control->Stop();
  const double cpu = ProcessCpuSeconds() - begin;
  *pFrames = pin->Counts().nDelivered - delivered;
  control->Release();
  null->Release();
  graph->Release();
  camera->NonDelegatingRelease();
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <film> [plays per round] [rounds]\n", argv[0]);
    return 2;
  }
  const int plays = argc > 2 ? atoi(argv[2]) : 3;
  const int rounds = argc > 3 ? atoi(argv[3]) : 2;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  WCHAR film[MAX_PATH] = {};
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, film, MAX_PATH);

  // A warm-up of each, so that neither pays for loading the decoders.
  int frames = 0;
  PlayReference(film, 1, false, &frames);
  PlayThroughCamera(argv[1], 0, &frames);

  double reference = 0, referenceRgb = 0, camera = 0;
  int cameraFrames = 0;
  for (int r = 0; r < rounds; ++r) {
    reference += PlayReference(film, plays, false, &frames);
    referenceRgb += PlayReference(film, plays, true, &frames);
    camera += PlayThroughCamera(argv[1], plays, &frames);
    cameraFrames += frames;
  }
  printf("film: %s, %d plays in each of %d rounds\n", argv[1], plays, rounds);
  printf("reference (graph manager -> Null Renderer, decoder's format): %.2f s CPU\n", reference);
  printf("reference (graph manager -> Null Renderer, RGB24): %.2f s CPU\n", referenceRgb);
  printf(
      "camera (file source -> frame queue -> pin -> Null Renderer): %.2f s CPU, %d frames "
      "delivered\n",
      camera, cameraFrames);
  printf("CPU-time ratio camera / reference: %.3f (goal <= 1.15)\n",
         reference > 0 ? camera / reference : 0.0);
  printf("CPU-time ratio camera / RGB24 reference: %.3f\n",
         referenceRgb > 0 ? camera / referenceRgb : 0.0);
  CoUninitialize();
  return 0;
}
