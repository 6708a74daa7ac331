// CPU time of the host with and without the preview watched: the virtual camera in a capture
// graph ending in a Null Renderer shows a picture or plays a film, in rounds of a few seconds
// alternately unwatched and watched (a thread stands for the control program's window and
// marks the preview section as watched). Prints the process's CPU time per round (from
// GetProcessTimes), and, as a second measure of the same cost, the time the pin spent making
// preview pictures (performance counter around that work).
//
// Usage: preview_cpu.exe <picture or film> [seconds per round, default 5] [rounds, default 2]

#include "bench/bench_camera.h"
#include "bench/bench_time.h"
#include "control/codec/preview_layout.h"
#include "control/shared_memory.h"
#include "filter/corvacap.h"
#include "filter/vid_stream.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <picture or film> [seconds per round] [rounds]\n", argv[0]);
    return 2;
  }
  const int seconds = argc > 2 ? atoi(argv[2]) : 5;
  const int rounds = argc > 3 ? atoi(argv[3]) : 2;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto* camera = corva_bench::LoadCamera();
  CVidStream* pin = camera->Pin();
  pin->SetPlayFile(argv[1]);
  pin->SwitchSource(corva::SOURCE_FILE);

  IGraphBuilder* graph = nullptr;
  IBaseFilter* null = nullptr;
  IMediaControl* control = nullptr;
  if (!corva_bench::ConnectNullRenderer(camera, &graph, &null, &control)) {
    fprintf(stderr, "cannot connect the Null Renderer\n");
    return 1;
  }

  char name[64];
  corva::PreviewSectionName(GetCurrentProcessId(), pin->Channel().Slot(), name, sizeof name);
  CSharedMemory preview;
  if (!preview.Open(name, corva::kPreviewSectionSize)) {
    fprintf(stderr, "no preview section\n");
    return 1;
  }
  std::atomic<bool> watch{false}, done{false};
  // The window looks every 20 ms, as the control program's timer does.
  std::thread window([&] {
    while (!done) {
      if (watch) preview.StoreRelease(corva::kPreviewWatchOffset, GetTickCount() | 1);
      Sleep(20);
    }
  });

  control->Run();
  Sleep(2000);  // the source is open and delivering
  double cpu[2] = {0, 0}, busy = 0;
  uint32_t pictures = 0;
  LONG frames[2] = {0, 0};
  for (int r = 0; r < rounds; ++r) {
    for (int watched = 0; watched < 2; ++watched) {
      watch = watched != 0;
      Sleep(300);  // the last round's watch mark runs out or the first arrives
      const double busy0 = pin->Preview().BusySeconds();
      const uint32_t pictures0 = pin->Preview().Pictures();
      const LONG delivered0 = pin->Counts().nDelivered;
      const double t0 = corva_bench::ProcessCpuSeconds();
      Sleep(static_cast<DWORD>(seconds) * 1000);
      const double used = corva_bench::ProcessCpuSeconds() - t0;
      cpu[watched] += used;
      frames[watched] += pin->Counts().nDelivered - delivered0;
      if (watched) {
        busy += pin->Preview().BusySeconds() - busy0;
        pictures += pin->Preview().Pictures() - pictures0;
      }
      printf("round %d, preview %s: %.3f s CPU in %d s\n", r + 1, watched ? "watched" : "unwatched",
             used, seconds);
    }
  }
  done = true;
  window.join();
  control->Stop();
  const double wall = static_cast<double>(seconds) * rounds;
  printf("source: %s, %d rounds of %d s each way\n", argv[1], rounds, seconds);
  printf("frames delivered: %ld unwatched, %ld watched\n", frames[0], frames[1]);
  printf("host CPU unwatched: %.3f s (%.2f %% of one core)\n", cpu[0], 100 * cpu[0] / wall);
  printf("host CPU watched:   %.3f s (%.2f %% of one core)\n", cpu[1], 100 * cpu[1] / wall);
  printf("difference: %+.3f s (%+.2f %% of one core), ratio watched / unwatched %.3f\n",
         cpu[1] - cpu[0], 100 * (cpu[1] - cpu[0]) / wall, cpu[0] > 0 ? cpu[1] / cpu[0] : 0);
  printf("second measure: %u preview pictures made in %.4f s (%.3f ms each, %.3f %% of one core)\n",
         pictures, busy, pictures ? 1000 * busy / pictures : 0, 100 * busy / wall);
  control->Release();
  null->Release();
  graph->Release();
  camera->NonDelegatingRelease();
  CoUninitialize();
  return 0;
}
