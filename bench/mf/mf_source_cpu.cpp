// CPU time of the Media Foundation twin per frame, measured from outside the client's process
// as the platform's camera service would run it: a producer process sends NV12 frames into a
// feed at 30 frames a second, a client process reads 1080p NV12 samples through the
// platform's source reader, and this program reads the client's process times when it ends.
// The client reports its own process times too, a second way of measuring the same thing.
// Under Wine 8 the two disagree: GetProcessTimes of another process answered about 0.1 s for
// every run, whatever its length (it does not count that process's threads), so there the
// client's own figure, every thread of it, is the one to read.
// The reference is two copies of one 1080p NV12 frame (memcpy), timed in this process.
//   mf_source_cpu.exe [frames]     (default 300)

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_time.h"
#include "dshow/com_ptr.h"
#include "feed/corva_feed.h"
#include "mf/media_source.h"
#include "mf/mf_names.h"

namespace {

constexpr UINT32 kW = 1920, kH = 1080;

int Produce(const char* feed, int w, int h, DWORD ms) {
  corva_feed* f = nullptr;
  if (corva_feed_open(feed, w, h, CORVA_FEED_NV12, 30, &f) != CORVA_FEED_OK) return 5;
  std::vector<BYTE> frame(static_cast<size_t>(w) * h * 3 / 2, 128);
  const DWORD start = GetTickCount();
  for (unsigned n = 0; GetTickCount() - start < ms; ++n) {
    memset(frame.data(), static_cast<int>(16 + n % 200), static_cast<size_t>(w) * 64);
    corva_feed_send(f, frame.data(), frame.size(), -1);
    Sleep(33);
  }
  corva_feed_close(f);
  return 0;
}

int Client(const char* feed, int frames) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  MFStartup(MF_VERSION, MFSTARTUP_LITE);
  ComPtr<IMFMediaSource> source;
  if (FAILED(corva::mf::CFeedMediaSource::Create(IID_IMFMediaSource, source.out()))) return 5;
  ComPtr<IMFMediaSourceEx> ex;
  ComPtr<IMFAttributes> attributes;
  source.QueryTo(IID_IMFMediaSourceEx, &ex);
  ex->GetSourceAttributes(&attributes);
  std::wstring wide(feed, feed + strlen(feed));
  attributes->SetString(corva::mf::kFeedNameAttribute, wide.c_str());
  ComPtr<IMFSourceReader> reader;
  if (FAILED(MFCreateSourceReaderFromMediaSource(source.get(), nullptr, &reader))) return 5;
  for (DWORD i = 0;; ++i) {
    ComPtr<IMFMediaType> type;
    if (FAILED(reader->GetNativeMediaType(0, i, &type))) return 5;
    UINT32 w = 0, h = 0;
    GUID s = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &s);
    MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &w, &h);
    if (s == MFVideoFormat_NV12 && w == kW && h == kH) {
      reader->SetCurrentMediaType(0, nullptr, type.get());
      break;
    }
  }
  // Until the producer's frames show (the first look at the feed may be the stand-in).
  const double cpu0 = corva_bench::ProcessCpuSeconds();
  const double t0 = corva_bench::WallSeconds();
  int got = 0;
  while (got < frames) {
    DWORD index, flags;
    LONGLONG time;
    ComPtr<IMFSample> sample;
    if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &index, &flags, &time,
                                  &sample)))
      return 5;
    if (sample) ++got;
  }
  const double cpu = corva_bench::ProcessCpuSeconds() - cpu0;
  const double wall = corva_bench::WallSeconds() - t0;
  std::printf("client itself: %d frames in %.2f s (%.1f/s), %.3f ms CPU per frame\n", got, wall,
              got / wall, cpu * 1000 / got);
  reader.Reset();
  source->Shutdown();
  source.Reset();
  MFShutdown();
  return 0;
}

bool Spawn(const std::string& args, PROCESS_INFORMATION* pi) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string cmd = std::string("\"") + path + "\" " + args;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  return CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi);
}

double ChildCpu(HANDLE h) {
  FILETIME c, e, k, u;
  GetProcessTimes(h, &c, &e, &k, &u);
  return corva_bench::FileTimeSeconds(k) + corva_bench::FileTimeSeconds(u);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && !strcmp(argv[1], "--produce"))
    return Produce(argv[2], atoi(argv[3]), atoi(argv[4]), static_cast<DWORD>(atoi(argv[5])));
  if (argc >= 4 && !strcmp(argv[1], "--client")) return Client(argv[2], atoi(argv[3]));
  const int frames = argc > 1 ? atoi(argv[1]) : 300;

  // Two copies of one frame, the reference.
  std::vector<BYTE> a(size_t{kW} * kH * 3 / 2, 1), b(a.size());
  const int reps = 200;
  const double c0 = corva_bench::ThreadCpuSeconds();
  for (int i = 0; i < reps; ++i) {
    memcpy(b.data(), a.data(), a.size());
    a[i % a.size()] = b[(i * 7) % b.size()];
  }
  const double copy = (corva_bench::ThreadCpuSeconds() - c0) / reps;
  std::printf("reference: one memcpy of a 1080p NV12 frame %.3f ms, two %.3f ms\n", copy * 1000,
              2 * copy * 1000);

  struct Case {
    const char* what;
    int w, h;
  } cases[] = {{"1920x1080 NV12 producer (a copy)", 1920, 1080},
               {"1280x720 NV12 producer (scaled)", 1280, 720}};
  for (const Case& c : cases) {
    const std::string feed = "bench-mf-" + std::to_string(c.w);
    const DWORD ms = static_cast<DWORD>(frames / 30.0 * 1000 * 3 + 10000);
    PROCESS_INFORMATION producer = {}, client = {};
    if (!Spawn("--produce " + feed + " " + std::to_string(c.w) + " " + std::to_string(c.h) + " " +
                   std::to_string(ms),
               &producer))
      return 5;
    Sleep(500);
    if (!Spawn("--client " + feed + " " + std::to_string(frames), &client)) return 5;
    WaitForSingleObject(client.hProcess, INFINITE);
    const double cpu = ChildCpu(client.hProcess);
    TerminateProcess(producer.hProcess, 0);
    WaitForSingleObject(producer.hProcess, 5000);
    std::printf(
        "%s: client process %.3f ms CPU per frame from outside (start-up included), "
        "%.2f x two memcpy\n",
        c.what, cpu * 1000 / frames, cpu / frames / (2 * copy));
    for (HANDLE h : {producer.hProcess, producer.hThread, client.hProcess, client.hThread})
      CloseHandle(h);
  }
  return 0;
}
