// Times DibStretch onto a 320x240 frame against libyuv's unfiltered scalers (RGBScale at 24
// bits, ARGBScale at 32, ScalePlane at 8) and against memcpy of the frame, then prints the
// ratios of one run with the goal of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fastest_runs.h"
#include "imaging/dib_stretch.h"
#include "imaging/stretch_rows.h"

#ifdef CORVA_HAVE_LIBYUV
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_rgb.h>
#endif

namespace {

// DibStretch, its peers and memcpy all write a frame of this size. Summarise compares a source
// with it to find the case that is also held against memcpy.
constexpr int kDstWidth = 320;
constexpr int kDstHeight = 240;

struct Size {
  int w, h;
};

// Against the 320x240 frame these are an exact halving, an exact doubling, an uneven reduction (6
// across, 4.5 down), a change of width alone (400 to 320), and no scaling at all.
const Size kSources[] = {{640, 480}, {160, 120}, {1920, 1080}, {400, 240}, {320, 240}};
const int kDepths[] = {24, 32, 8};

// Bytes per row, rounded up to a multiple of four as DIB rows need: 3 pixels at 24 bits are 72
// bits, (72 + 31) / 32 = 3 words, so 12 bytes rather than 9.
int StrideOf(int w, int bits) { return (w * bits + 31) / 32 * 4; }

// Members are initialised in the order they are declared, so stride must stay ahead of bytes,
// whose size is computed from it.
struct Image {
  int w, h, bits, stride;
  std::vector<uint8_t> bytes;

  Image(int width, int height, int nBits)
      : w(width),
        h(height),
        bits(nBits),
        stride(StrideOf(width, nBits)),
        bytes(static_cast<size_t>(stride) * height) {
    // The seed depends on size and depth alone, so Ours and Libyuv read identical source bytes for
    // the same case, in every run.
    uint32_t x = static_cast<uint32_t>(width * 7919 + height * 31 + nBits);
    for (uint8_t& b : bytes) {
      x = x * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat after short periods.
      b = static_cast<uint8_t>(x >> 24);
    }
  }
};

// Builds names such as "DibStretch/24bit/640x480". main registers cases under them and Summarise
// looks the times up by the same text, so both must build it here.
std::string CaseName(const char* what, int bits, const Size& s) {
  return std::string(what) + "/" + std::to_string(bits) + "bit/" + std::to_string(s.w) + "x" +
         std::to_string(s.h);
}

// Both images are built before the loop, so allocating and filling them is not timed.
void Ours(benchmark::State& state, int bits, Size size) {
  const Image src(size.w, size.h, bits);
  Image dst(kDstWidth, kDstHeight, bits);
  const DibHeader sh{size.w, static_cast<uint16_t>(bits)};
  const DibHeader dh{kDstWidth, static_cast<uint16_t>(bits)};
  for (auto _ : state) {
    DibStretch(&dh, dst.bytes.data(), 0, 0, kDstWidth, kDstHeight, &sh, src.bytes.data(), 0, 0,
               size.w, size.h);
    // Makes the compiler treat the written pixels as observed, so it cannot drop the stores.
    benchmark::ClobberMemory();
  }
}

#ifdef CORVA_HAVE_LIBYUV
void Libyuv(benchmark::State& state, int bits, Size size) {
  const Image src(size.w, size.h, bits);
  Image dst(kDstWidth, kDstHeight, bits);
  for (auto _ : state) {
    // Stays 0 at 8 bits, where no result is taken from ScalePlane.
    int r = 0;
    if (bits == 24)
      r = libyuv::RGBScale(src.bytes.data(), src.stride, size.w, size.h, dst.bytes.data(),
                           dst.stride, kDstWidth, kDstHeight, libyuv::kFilterNone);
    else if (bits == 32)
      r = libyuv::ARGBScale(src.bytes.data(), src.stride, size.w, size.h, dst.bytes.data(),
                            dst.stride, kDstWidth, kDstHeight, libyuv::kFilterNone);
    else
      libyuv::ScalePlane(src.bytes.data(), src.stride, size.w, size.h, dst.bytes.data(), dst.stride,
                         kDstWidth, kDstHeight, libyuv::kFilterNone);
    if (r != 0) state.SkipWithError("libyuv refused the case");
    benchmark::ClobberMemory();
  }
}
#endif

void Memcpy(benchmark::State& state, int bits) {
  const Image src(kDstWidth, kDstHeight, bits);
  Image dst(kDstWidth, kDstHeight, bits);
  for (auto _ : state) {
    std::memcpy(dst.bytes.data(), src.bytes.data(), dst.bytes.size());
    benchmark::ClobberMemory();
  }
}

const char* PeerName(int bits) {
  return bits == 24 ? "RGBScale" : bits == 32 ? "ARGBScale" : "ScalePlane";
}

// The largest accepted ratio of our time to the peer's: 0.5 asks for twice the speed, 1.5 allows
// half as much time again.
double Goal(int bits) { return bits == 24 ? 0.5 : bits == 32 ? 1.0 : 1.5; }

bool Summarise(const corva_bench::FastestRuns& c) {
  bool all = true;
  std::printf("\nDibStretch onto %dx%d, level %s; fastest repetitions of one run\n", kDstWidth,
              kDstHeight, corva::imaging::IsaName(corva::imaging::ProcessorIsa()));
  std::printf("%-6s %-10s %10s %10s %-10s %7s %5s %6s\n", "depth", "source", "ours us", "peer us",
              "peer", "ratio", "goal", "met");
  for (int bits : kDepths) {
    // One copy time serves the whole depth; the text must match the name main registers.
    const double copy = c.Micros(std::string("memcpy/") + std::to_string(bits) + "bit");
    for (const Size& s : kSources) {
      const double ours = c.Micros(CaseName("DibStretch", bits, s));
      const double peer = c.Micros(CaseName("libyuv", bits, s));
      char src[32];
      std::snprintf(src, sizeof src, "%dx%d", s.w, s.h);
      // Micros gives -1 for a case without a recorded time, as in a build without libyuv; such a
      // row leaves the verdict unchanged.
      if (peer > 0) {
        const double ratio = ours / peer;
        const bool met = ratio <= Goal(bits);
        all = all && met;
        std::printf("%-6d %-10s %10.1f %10.1f %-10s %7.3f %5.2f %6s\n", bits, src, ours, peer,
                    PeerName(bits), ratio, Goal(bits), met ? "yes" : "NO");
      } else {
        std::printf("%-6d %-10s %10.1f %10s %-10s\n", bits, src, ours, "-", "(no libyuv)");
      }
      // The unscaled source gets a second row. If ours takes 30 us and the copy 25, the ratio is
      // 1.2 and the goal is met; at 40 us it is 1.6 and missed.
      if (s.w == kDstWidth && s.h == kDstHeight && copy > 0) {
        const double ratio = ours / copy;
        const bool met = ratio <= 1.5;
        all = all && met;
        std::printf("%-6d %-10s %10.1f %10.1f %-10s %7.3f %5.2f %6s\n", bits, src, ours, copy,
                    "memcpy", ratio, 1.5, met ? "yes" : "NO");
      }
    }
  }
  std::printf("%s\n", all ? "every goal met" : "some goals missed");
  return all;
}

void Configure(benchmark::internal::Benchmark* b) { corva_bench::KeepFastest(b, 0.05, 15); }

}  // namespace

// Cases must be registered before RunInterleaved, which runs what is registered by then and fills
// the collector that Summarise reads.
int main(int argc, char** argv) {
  for (int bits : kDepths) {
    for (const Size& s : kSources) {
      Configure(
          benchmark::RegisterBenchmark(CaseName("DibStretch", bits, s).c_str(), Ours, bits, s));
#ifdef CORVA_HAVE_LIBYUV
      Configure(benchmark::RegisterBenchmark(CaseName("libyuv", bits, s).c_str(), Libyuv, bits, s));
#endif
    }
    Configure(benchmark::RegisterBenchmark(
        (std::string("memcpy/") + std::to_string(bits) + "bit").c_str(), Memcpy, bits));
  }
  corva_bench::FastestRuns collector;
  corva_bench::RunInterleaved(std::vector<char*>(argv, argv + argc), collector);
  // A missed goal becomes exit status 1, so a script can detect it.
  return Summarise(collector) ? 0 : 1;
}
