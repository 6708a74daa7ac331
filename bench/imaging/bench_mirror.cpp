// Times MirrorPicture, which the pin runs on every sample it sends while the mirror is on,
// against a memcpy of the same frame in one run, and prints the ratio of each case. With
// --cross-check it times the largest case again with a plain clock loop.
//   bench_mirror [--cross-check] [benchmark flags]
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imaging/color_convert.h"

namespace {

using corva::imaging::Picture;
using corva::imaging::PixelFormat;

struct Frame {
  std::vector<uint8_t> bytes;
  Picture pic;
  Frame(PixelFormat f, int w, int h) {
    bytes.resize(
        corva::imaging::LayoutPicture(f, w, h, true, static_cast<uint8_t*>(nullptr), &pic));
    corva::imaging::LayoutPicture(f, w, h, true, bytes.data(), &pic);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  }
};

struct Case {
  const char* name;
  PixelFormat format;
  int w, h;
};
const Case kCases[] = {
    {"RGB24_320x240", PixelFormat::kRgb24, 320, 240},
    {"RGB24_1920x1080", PixelFormat::kRgb24, 1920, 1080},
    {"RGB32_1920x1080", PixelFormat::kRgb32, 1920, 1080},
    {"YUY2_1920x1080", PixelFormat::kYuy2, 1920, 1080},
    {"NV12_1920x1080", PixelFormat::kNv12, 1920, 1080},
    {"I420_1920x1080", PixelFormat::kI420, 1920, 1080},
};

std::map<std::string, double> g_ns;  // fastest nanoseconds per frame, by case and routine

void BenchMirror(benchmark::State& state, Case c) {
  Frame f(c.format, c.w, c.h);
  for (auto _ : state) {
    corva::imaging::MirrorPicture(f.pic);
    benchmark::DoNotOptimize(f.bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.bytes.size()));
}

void BenchCopy(benchmark::State& state, Case c) {
  Frame f(c.format, c.w, c.h);
  std::vector<uint8_t> to(f.bytes.size());
  for (auto _ : state) {
    std::memcpy(to.data(), f.bytes.data(), f.bytes.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.bytes.size()));
}

// Collects each run's time per iteration, to print the ratios after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0) g_ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  bool crossCheck = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cross-check") == 0)
      crossCheck = true;
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("mirror/") + c.name).c_str(), BenchMirror, c);
    benchmark::RegisterBenchmark((std::string("memcpy/") + c.name).c_str(), BenchCopy, c);
  }
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nmirror in place / memcpy of the frame (same run):\n");
  for (const Case& c : kCases) {
    const double m = g_ns[std::string("mirror/") + c.name],
                 k = g_ns[std::string("memcpy/") + c.name];
    if (m > 0 && k > 0)
      std::printf("  %-16s %8.3f ms per frame, %5.2f x memcpy\n", c.name, m / 1e6, m / k);
  }
  if (crossCheck) {
    // The same routine in a plain loop, timed by the monotonic clock.
    Frame f(PixelFormat::kRgb24, 1920, 1080);
    const int reps = 200;
    const double t0 = NowMs();
    for (int i = 0; i < reps; ++i) corva::imaging::MirrorPicture(f.pic);
    const double t1 = NowMs();
    std::printf("cross-check: RGB24 1920x1080 mirrored %d times, %.3f ms per frame\n", reps,
                (t1 - t0) / reps);
  }
  return 0;
}
