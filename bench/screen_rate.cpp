// How fast the screen source grabs at 30 frames a second, per size and subtype: the frames it
// hands its port in a few seconds (counted by the port, and again from the frames' capture
// times), and the CPU time the process spent meanwhile. At the default type it keeps its
// cycle of a grab and a 200 ms pause, which is measured too. Run it under Xvfb.
//
// Usage: screen_rate.exe [seconds per case, default 3]

#include "bench/bench_time.h"
#include "dshow/streams.h"
#include "sources/pin_format.h"
#include "sources/pin_port.h"
#include "sources/screen_imp.h"

#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A pin of its own: the type to grab into, and a count of the frames that arrive.
class CountingPort : public IPinPort {
 public:
  explicit CountingPort(const CMediaType& mt) : m_mt(mt) {}
  CCritSec& SourceLock() override { return m_lock; }
  const CMediaType& MediaType() const override { return m_mt; }
  LONG FrameInterval() const override {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
    return static_cast<LONG>(vih->AvgTimePerFrame / 10);
  }
  LONG BufferCount() const override { return 4; }
  DWORD SourceSelector() const override { return 0x10000; }
  HRESULT StreamTime(CRefTime&) override { return E_FAIL; }
  HRESULT AddFrame(const VIDEOHDR* pHdr) override {
    const LONG n = InterlockedIncrement(&m_frames);
    if (n == 1) m_first = pHdr->dwTimeCaptured;
    m_last = pHdr->dwTimeCaptured;
    return S_OK;
  }
  HRESULT AddSample(IMediaSample*, const BYTE*, DWORD) override { return S_OK; }
  const char* PlayFile() const override { return ""; }
  const char* FileNotFoundPicture() const override { return nullptr; }
  const char* FileErrorPicture() const override { return nullptr; }
  const char* BackgroundPicture() const override { return nullptr; }

  volatile LONG m_frames = 0;
  DWORD m_first = 0, m_last = 0;

 private:
  CCritSec m_lock;
  CMediaType m_mt;
};

struct Case {
  const char* name;
  const GUID* subtype;
  LONG w, h;
  REFERENCE_TIME interval;
};

void Measure(const Case& c, DWORD seconds) {
  CMediaType mt;
  if (FAILED(MakeVideoType(*c.subtype, c.w, c.h, c.interval, &mt))) return;
  CountingPort port(mt);
  CScreenImp screen(&port);
  const RECT whole = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  screen.SetArea(kFitStretch, FALSE, nullptr, &whole);
  const double cpu0 = corva_bench::ProcessCpuSeconds();
  const DWORD t0 = timeGetTime();
  if (screen.Open() < 0) {
    printf("%-28s could not open\n", c.name);
    return;
  }
  Sleep(seconds * 1000);
  screen.Close();
  const double wall = (timeGetTime() - t0) / 1e3;
  const double cpu = corva_bench::ProcessCpuSeconds() - cpu0;
  const LONG n = port.m_frames;
  const double byTimes = n > 1 ? (n - 1) * 1000.0 / (port.m_last - port.m_first) : 0;
  printf("%-28s %5.1f grabs/s (%5.1f by capture times), CPU %4.0f %% of one core\n", c.name,
         n / wall, byTimes, 100 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
  const DWORD seconds = argc > 1 ? static_cast<DWORD>(atoi(argv[1])) : 3;
  timeBeginPeriod(1);
  printf("screen %dx%d, stretched into the frame\n", GetSystemMetrics(SM_CXSCREEN),
         GetSystemMetrics(SM_CYSCREEN));
  const Case cases[] = {
      {"320x240 RGB24, default rate", &MEDIASUBTYPE_RGB24, 320, 240, kDefaultFrameInterval},
      {"320x240 RGB24 30 fps", &MEDIASUBTYPE_RGB24, 320, 240, 333333},
      {"640x480 YUY2 30 fps", &MEDIASUBTYPE_YUY2, 640, 480, 333333},
      {"1280x720 NV12 30 fps", &MEDIASUBTYPE_NV12, 1280, 720, 333333},
      {"1280x720 RGB32 30 fps", &MEDIASUBTYPE_RGB32, 1280, 720, 333333},
      {"1920x1080 NV12 30 fps", &MEDIASUBTYPE_NV12, 1920, 1080, 333333},
      {"1920x1080 I420 30 fps", &kSubtypeI420, 1920, 1080, 333333},
      {"1920x1080 RGB24 30 fps", &MEDIASUBTYPE_RGB24, 1920, 1080, 333333},
      {"1920x1080 NV12 1 fps", &MEDIASUBTYPE_NV12, 1920, 1080, 10000000},
  };
  for (const Case& c : cases) Measure(c, seconds);
  timeEndPeriod(1);
  return 0;
}
