// Times ConvertPicture against libyuv's routine for the same conversion (or the calls a libyuv
// user would chain where it has none) in one run, then prints the ratio of each case.
// Equal sizes for the camera's pairs of formats at 320x240 to 1920x1080, and 3840x2160 onto
// smaller frames for the scaling path. RGB is bottom-up on both sides.
//   bench_convert [--repetitions=N] [benchmark flags]   N rounds (5) over all cases; in each,
//                                                        the two sides of a case run back to
//                                                        back; the median of the N ratios
//   bench_convert --cross-check[=name part] [--rounds=N]  thread CPU time alone, median of N
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/color_convert.h"
#include "imaging/stretch_rows.h"

#ifdef CORVA_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

using corva::imaging::ConstPicture;
using corva::imaging::Picture;
using corva::imaging::PixelFormat;

const char* FormatName(PixelFormat f) {
  switch (f) {
    case PixelFormat::kRgb24:
      return "RGB24";
    case PixelFormat::kRgb32:
      return "RGB32";
    case PixelFormat::kYuy2:
      return "YUY2";
    case PixelFormat::kUyvy:
      return "UYVY";
    case PixelFormat::kNv12:
      return "NV12";
    case PixelFormat::kI420:
      return "I420";
    case PixelFormat::kYv12:
      return "YV12";
  }
  return "?";
}

struct Frame {
  std::vector<uint8_t> bytes;
  Picture pic;

  Frame(PixelFormat f, int w, int h) {
    bytes.resize(
        corva::imaging::LayoutPicture(f, w, h, true, static_cast<uint8_t*>(nullptr), &pic));
    corva::imaging::LayoutPicture(f, w, h, true, bytes.data(), &pic);
    uint32_t x = static_cast<uint32_t>(w * 7919 + h * 31 + static_cast<int>(f));
    for (uint8_t& b : bytes) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(x >> 24);
    }
  }
  ConstPicture View() const { return corva::imaging::AsConstPicture(pic); }
};

// Short names for libyuv's arguments.
#define P(pic, n) (pic).plane[n], static_cast<int>((pic).stride[n])

// A libyuv conversion of the whole source into the whole destination; tmp is a frame of the
// scratch format the case names, for chained calls.
using PeerFn = std::function<int(const Picture& s, const Picture& d, const Picture& tmp)>;

struct Case {
  PixelFormat from, to;
  const char* peerName;
  PeerFn peer;
  PixelFormat tmpFormat = PixelFormat::kI420;
  bool scaled = false;  // 3840x2160 onto the listed sizes
};

std::vector<Case> Cases() {
  std::vector<Case> c;
  using F = PixelFormat;
#ifdef CORVA_HAVE_LIBYUV
  using namespace libyuv;
  auto W = [](const Picture& p) { return p.width; };
  auto H = [](const Picture& p) { return p.height; };
  // Decoder formats into the camera's formats.
  c.push_back({F::kI420, F::kYuy2, "I420ToYUY2", [=](auto& s, auto& d, auto&) {
                 return I420ToYUY2(P(s, 0), P(s, 1), P(s, 2), P(d, 0), W(d), H(d));
               }});
  c.push_back({F::kI420, F::kNv12, "I420ToNV12", [=](auto& s, auto& d, auto&) {
                 return I420ToNV12(P(s, 0), P(s, 1), P(s, 2), P(d, 0), P(d, 1), W(d), H(d));
               }});
  c.push_back({F::kI420, F::kI420, "I420Copy", [=](auto& s, auto& d, auto&) {
                 return I420Copy(P(s, 0), P(s, 1), P(s, 2), P(d, 0), P(d, 1), P(d, 2), W(d), H(d));
               }});
  c.push_back({F::kI420, F::kRgb24, "I420ToRGB24", [=](auto& s, auto& d, auto&) {
                 return I420ToRGB24(P(s, 0), P(s, 1), P(s, 2), P(d, 0), W(d), H(d));
               }});
  c.push_back({F::kI420, F::kRgb32, "I420ToARGB", [=](auto& s, auto& d, auto&) {
                 return I420ToARGB(P(s, 0), P(s, 1), P(s, 2), P(d, 0), W(d), H(d));
               }});
  c.push_back({F::kNv12, F::kYuy2, "NV12ToI420+I420ToYUY2",
               [=](auto& s, auto& d, auto& t) {
                 NV12ToI420(P(s, 0), P(s, 1), P(t, 0), P(t, 1), P(t, 2), W(d), H(d));
                 return I420ToYUY2(P(t, 0), P(t, 1), P(t, 2), P(d, 0), W(d), H(d));
               },
               F::kI420});
  c.push_back({F::kNv12, F::kNv12, "NV12Copy", [=](auto& s, auto& d, auto&) {
                 return NV12Copy(P(s, 0), P(s, 1), P(d, 0), P(d, 1), W(d), H(d));
               }});
  c.push_back({F::kNv12, F::kI420, "NV12ToI420", [=](auto& s, auto& d, auto&) {
                 return NV12ToI420(P(s, 0), P(s, 1), P(d, 0), P(d, 1), P(d, 2), W(d), H(d));
               }});
  c.push_back({F::kNv12, F::kRgb24, "NV12ToRGB24", [=](auto& s, auto& d, auto&) {
                 return NV12ToRGB24(P(s, 0), P(s, 1), P(d, 0), W(d), H(d));
               }});
  c.push_back({F::kNv12, F::kRgb32, "NV12ToARGB", [=](auto& s, auto& d, auto&) {
                 return NV12ToARGB(P(s, 0), P(s, 1), P(d, 0), W(d), H(d));
               }});
  c.push_back({F::kYuy2, F::kYuy2, "CopyPlane", [=](auto& s, auto& d, auto&) {
                 CopyPlane(P(s, 0), P(d, 0), 2 * W(d), H(d));
                 return 0;
               }});
  c.push_back({F::kYuy2, F::kNv12, "YUY2ToNV12", [=](auto& s, auto& d, auto&) {
                 return YUY2ToNV12(P(s, 0), P(d, 0), P(d, 1), W(d), H(d));
               }});
  c.push_back({F::kYuy2, F::kI420, "YUY2ToI420", [=](auto& s, auto& d, auto&) {
                 return YUY2ToI420(P(s, 0), P(d, 0), P(d, 1), P(d, 2), W(d), H(d));
               }});
  c.push_back({F::kYuy2, F::kRgb24, "YUY2ToARGB+ARGBToRGB24",
               [=](auto& s, auto& d, auto& t) {
                 YUY2ToARGB(P(s, 0), P(t, 0), W(d), H(d));
                 return ARGBToRGB24(P(t, 0), P(d, 0), W(d), H(d));
               },
               F::kRgb32});
  c.push_back({F::kYuy2, F::kRgb32, "YUY2ToARGB",
               [=](auto& s, auto& d, auto&) { return YUY2ToARGB(P(s, 0), P(d, 0), W(d), H(d)); }});
  c.push_back({F::kUyvy, F::kNv12, "UYVYToNV12", [=](auto& s, auto& d, auto&) {
                 return UYVYToNV12(P(s, 0), P(d, 0), P(d, 1), W(d), H(d));
               }});
  c.push_back({F::kUyvy, F::kI420, "UYVYToI420", [=](auto& s, auto& d, auto&) {
                 return UYVYToI420(P(s, 0), P(d, 0), P(d, 1), P(d, 2), W(d), H(d));
               }});
  c.push_back({F::kUyvy, F::kRgb32, "UYVYToARGB",
               [=](auto& s, auto& d, auto&) { return UYVYToARGB(P(s, 0), P(d, 0), W(d), H(d)); }});
  c.push_back({F::kUyvy, F::kYuy2, "UYVYToI422+I422ToYUY2",
               [=](auto& s, auto& d, auto& t) {
                 UYVYToI422(P(s, 0), P(t, 0), P(t, 1), P(t, 2), W(d), H(d));
                 return I422ToYUY2(P(t, 0), P(t, 1), P(t, 2), P(d, 0), W(d), H(d));
               },
               F::kYuy2 /* replaced by an I422 scratch below */});
  // Screen grabs into the camera's formats.
  c.push_back({F::kRgb24, F::kI420, "RGB24ToI420", [=](auto& s, auto& d, auto&) {
                 return RGB24ToI420(P(s, 0), P(d, 0), P(d, 1), P(d, 2), W(d), H(d));
               }});
  c.push_back({F::kRgb24, F::kNv12, "RGB24ToARGB+ARGBToNV12",
               [=](auto& s, auto& d, auto& t) {
                 RGB24ToARGB(P(s, 0), P(t, 0), W(d), H(d));
                 return ARGBToNV12(P(t, 0), P(d, 0), P(d, 1), W(d), H(d));
               },
               F::kRgb32});
  c.push_back({F::kRgb24, F::kYuy2, "RGB24ToARGB+ARGBToYUY2",
               [=](auto& s, auto& d, auto& t) {
                 RGB24ToARGB(P(s, 0), P(t, 0), W(d), H(d));
                 return ARGBToYUY2(P(t, 0), P(d, 0), W(d), H(d));
               },
               F::kRgb32});
  c.push_back({F::kRgb24, F::kRgb32, "RGB24ToARGB",
               [=](auto& s, auto& d, auto&) { return RGB24ToARGB(P(s, 0), P(d, 0), W(d), H(d)); }});
  c.push_back({F::kRgb24, F::kRgb24, "CopyPlane", [=](auto& s, auto& d, auto&) {
                 CopyPlane(P(s, 0), P(d, 0), 3 * W(d), H(d));
                 return 0;
               }});
  c.push_back({F::kRgb32, F::kI420, "ARGBToI420", [=](auto& s, auto& d, auto&) {
                 return ARGBToI420(P(s, 0), P(d, 0), P(d, 1), P(d, 2), W(d), H(d));
               }});
  c.push_back({F::kRgb32, F::kNv12, "ARGBToNV12", [=](auto& s, auto& d, auto&) {
                 return ARGBToNV12(P(s, 0), P(d, 0), P(d, 1), W(d), H(d));
               }});
  c.push_back({F::kRgb32, F::kYuy2, "ARGBToYUY2",
               [=](auto& s, auto& d, auto&) { return ARGBToYUY2(P(s, 0), P(d, 0), W(d), H(d)); }});
  c.push_back({F::kRgb32, F::kRgb24, "ARGBToRGB24",
               [=](auto& s, auto& d, auto&) { return ARGBToRGB24(P(s, 0), P(d, 0), W(d), H(d)); }});
  c.push_back({F::kRgb32, F::kRgb32, "ARGBCopy",
               [=](auto& s, auto& d, auto&) { return ARGBCopy(P(s, 0), P(d, 0), W(d), H(d)); }});
  // The scaling path: a 4K decoder picture onto the camera's frame, libyuv scaling without a
  // filter first where the formats differ.
  c.push_back({F::kI420, F::kI420, "I420Scale",
               [=](auto& s, auto& d, auto&) {
                 return I420Scale(P(s, 0), P(s, 1), P(s, 2), W(s), H(s), P(d, 0), P(d, 1), P(d, 2),
                                  W(d), H(d), kFilterNone);
               },
               F::kI420, true});
  c.push_back({F::kNv12, F::kNv12, "NV12Scale",
               [=](auto& s, auto& d, auto&) {
                 return NV12Scale(P(s, 0), P(s, 1), W(s), H(s), P(d, 0), P(d, 1), W(d), H(d),
                                  kFilterNone);
               },
               F::kNv12, true});
  c.push_back({F::kI420, F::kRgb32, "I420Scale+I420ToARGB",
               [=](auto& s, auto& d, auto& t) {
                 I420Scale(P(s, 0), P(s, 1), P(s, 2), W(s), H(s), P(t, 0), P(t, 1), P(t, 2), W(d),
                           H(d), kFilterNone);
                 return I420ToARGB(P(t, 0), P(t, 1), P(t, 2), P(d, 0), W(d), H(d));
               },
               F::kI420, true});
  c.push_back({F::kNv12, F::kRgb32, "NV12Scale+NV12ToARGB",
               [=](auto& s, auto& d, auto& t) {
                 NV12Scale(P(s, 0), P(s, 1), W(s), H(s), P(t, 0), P(t, 1), W(d), H(d), kFilterNone);
                 return NV12ToARGB(P(t, 0), P(t, 1), P(d, 0), W(d), H(d));
               },
               F::kNv12, true});
  c.push_back({F::kNv12, F::kRgb24, "NV12Scale+NV12ToRGB24",
               [=](auto& s, auto& d, auto& t) {
                 NV12Scale(P(s, 0), P(s, 1), W(s), H(s), P(t, 0), P(t, 1), W(d), H(d), kFilterNone);
                 return NV12ToRGB24(P(t, 0), P(t, 1), P(d, 0), W(d), H(d));
               },
               F::kNv12, true});
#endif
  return c;
}

struct Size {
  int w, h;
};
const Size kSizes[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
const Size kScaledOnto[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
constexpr Size kBig = {3840, 2160};

std::string SizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

std::string CaseName(const char* side, const Case& c, Size from, Size to) {
  std::string n = std::string(side) + "/" + FormatName(c.from) + "To" + FormatName(c.to) + "/";
  return n + (c.scaled ? SizeName(from) + "-" : "") + SizeName(to);
}

struct Bench {
  std::unique_ptr<Frame> src, dst, tmp;
};

Bench MakeBench(const Case& c, Size from, Size to) {
  Bench b;
  b.src = std::make_unique<Frame>(c.from, from.w, from.h);
  b.dst = std::make_unique<Frame>(c.to, to.w, to.h);
  // A scratch picture large enough for any chained call (an I422 picture fits an RGB32 one).
  b.tmp = std::make_unique<Frame>(
      c.tmpFormat == PixelFormat::kYuy2 ? PixelFormat::kRgb32 : c.tmpFormat, to.w, to.h);
  if (c.tmpFormat == PixelFormat::kYuy2) {
    // I422 planes inside the scratch buffer.
    Picture& t = b.tmp->pic;
    uint8_t* base = b.tmp->bytes.data();
    t.plane[0] = base, t.stride[0] = to.w;
    t.plane[1] = base + static_cast<size_t>(to.w) * to.h, t.stride[1] = to.w / 2;
    t.plane[2] = t.plane[1] + static_cast<size_t>(to.w / 2) * to.h, t.stride[2] = to.w / 2;
  }
  return b;
}

// Both sides of a case work on the same buffers, so that where they lie in memory and caches
// is no difference between them.
Bench& SharedBench(const Case& c, Size from, Size to) {
  static std::map<std::string, Bench> s_benches;
  const std::string key = CaseName("", c, from, to);
  auto it = s_benches.find(key);
  if (it == s_benches.end()) it = s_benches.emplace(key, MakeBench(c, from, to)).first;
  return it->second;
}

void Ours(benchmark::State& state, Case c, Size from, Size to) {
  Bench& b = SharedBench(c, from, to);
  const ConstPicture s = b.src->View();
  for (auto _ : state) {
    if (!corva::imaging::ConvertPicture(s, b.dst->pic)) state.SkipWithError("refused");
    benchmark::ClobberMemory();
  }
}

void Peer(benchmark::State& state, Case c, Size from, Size to) {
  Bench& b = SharedBench(c, from, to);
  for (auto _ : state) {
    if (c.peer(b.src->pic, b.dst->pic, b.tmp->pic) != 0) state.SkipWithError("libyuv refused");
    benchmark::ClobberMemory();
  }
}

template <typename Fn>
void ForEachRun(const std::vector<Case>& cases, Fn fn) {
  for (const Case& c : cases) {
    if (c.scaled) {
      for (Size to : kScaledOnto) fn(c, kBig, to);
    } else {
      for (Size s : kSizes) fn(c, s, s);
    }
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The wall and thread processor time of every run per call, in the runs' unit
// (microseconds), by name.
class EachRun : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred)
        m_runs[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Wall and processor time of the named run; false when it did not run.
  bool Find(const std::string& name, double* pWall, double* pCpu) const {
    const auto it = m_runs.find(name);
    if (it == m_runs.end()) return false;
    *pWall = it->second.first;
    *pCpu = it->second.second;
    return true;
  }

 private:
  std::map<std::string, std::pair<double, double>> m_runs;
};

std::string RoundName(const char* side, const Case& c, Size from, Size to, int round) {
  return CaseName(side, c, from, to) + "/round" + std::to_string(round);
}

// Each case's median over the rounds of its ratio by wall time, and beside it by the thread's
// processor time, which other work on the machine disturbs much less. The two sides of a
// round ran back to back, so that a busy spell of the machine falls on both.
bool Summarise(const std::vector<Case>& cases, const EachRun& col, int nRounds) {
  std::printf("\nConvertPicture against libyuv, level %s; medians of %d rounds\n",
              corva::imaging::IsaName(corva::imaging::ProcessorIsa()), nRounds);
  std::printf("%-12s %-21s %9s %9s %6s %9s  %s\n", "conversion", "size", "ours us", "libyuv us",
              "ratio", "cpu ratio", "libyuv");
  int met = 0, metCpu = 0, all = 0;
  ForEachRun(cases, [&](const Case& c, Size from, Size to) {
    std::vector<double> oursUs, peerUs, ratios, cpuRatios;
    for (int r = 0; r < nRounds; ++r) {
      double a = 0, aCpu = 0, b = 0, bCpu = 0;
      if (!col.Find(RoundName("ours", c, from, to, r), &a, &aCpu) ||
          !col.Find(RoundName("libyuv", c, from, to, r), &b, &bCpu))
        continue;
      oursUs.push_back(a);
      peerUs.push_back(b);
      ratios.push_back(a / b);
      cpuRatios.push_back(aCpu / bCpu);
    }
    if (ratios.empty()) return;
    const double ours = Median(oursUs), peer = Median(peerUs);
    const std::string what = std::string(FormatName(c.from)) + ">" + FormatName(c.to);
    const std::string size = c.scaled ? SizeName(from) + ">" + SizeName(to) : SizeName(to);
    const double ratio = Median(ratios), cpu = Median(cpuRatios);
    ++all;
    met += ratio <= 1.0;
    metCpu += cpu <= 1.0;
    std::printf("%-12s %-21s %9.1f %9.1f %6.2f%s %8.2f%s  %s\n", what.c_str(), size.c_str(), ours,
                peer, ratio, ratio <= 1.0 ? " " : "*", cpu, cpu <= 1.0 ? " " : "*", c.peerName);
  });
  std::printf(
      "%d of %d cases at or below 1.00x libyuv by wall time, %d by processor time (* above)\n", met,
      all, metCpu);
  return met == all;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A second way of measuring: the thread's processor time over calls of both sides in turn
// (so a busy spell of the machine falls on both), each round long enough to span many
// scheduler ticks, the median of the rounds per side. Cases whose name holds the filter.
bool CrossCheck(const std::vector<Case>& cases, const std::string& filter, int nRounds) {
  std::printf("\nCross-check by thread CPU time, median of %d rounds of ~5 ms per side\n", nRounds);
  std::printf("%-12s %-21s %9s %9s %6s\n", "conversion", "size", "ours us", "libyuv us", "ratio");
  int met = 0, all = 0;
  ForEachRun(cases, [&](const Case& c, Size from, Size to) {
    if (!filter.empty() && CaseName("", c, from, to).find(filter) == std::string::npos &&
        std::string(c.peerName).find(filter) == std::string::npos)
      return;
    Bench& b = SharedBench(c, from, to);
    const ConstPicture view = b.src->View();
    auto call = [&](int side) {
      if (side == 0)
        corva::imaging::ConvertPicture(view, b.dst->pic);
      else
        c.peer(b.src->pic, b.dst->pic, b.tmp->pic);
    };
    // Calls per round from one timed call, after one that warms the caches.
    call(0), call(1);
    double t0 = ThreadSeconds();
    call(1);
    const int calls = std::max(1, static_cast<int>(0.005 / std::max(ThreadSeconds() - t0, 1e-7)));
    std::vector<double> times[2];
    for (int round = 0; round < nRounds; ++round) {
      for (int side = 0; side < 2; ++side) {
        t0 = ThreadSeconds();
        for (int i = 0; i < calls; ++i) call(side);
        times[side].push_back((ThreadSeconds() - t0) / calls * 1e6);
      }
    }
    const double ours = Median(times[0]), peer = Median(times[1]);
    const std::string what = std::string(FormatName(c.from)) + ">" + FormatName(c.to);
    const std::string size = c.scaled ? SizeName(from) + ">" + SizeName(to) : SizeName(to);
    ++all;
    met += ours <= peer;
    std::printf("%-12s %-21s %9.1f %9.1f %6.2f%s\n", what.c_str(), size.c_str(), ours, peer,
                ours / peer, ours <= peer ? " " : "*");
    std::fflush(stdout);
  });
  std::printf("%d of %d cases at or below 1.0x libyuv by thread CPU time (* above)\n", met, all);
  return met == all;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Case> cases = Cases();
  if (cases.empty()) {
    std::printf("built without libyuv: nothing to compare\n");
    return 0;
  }
  std::vector<char*> args;
  bool cross = false;
  std::string filter;
  int rounds = 5;
  int reps = 5;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cross-check") {
      cross = true;
    } else if (a.rfind("--cross-check=", 0) == 0) {
      cross = true;
      filter = a.substr(14);
    } else if (a.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(a.c_str() + 9));
    } else if (a.rfind("--repetitions=", 0) == 0) {
      reps = std::max(1, std::atoi(a.c_str() + 14));
    } else {
      args.push_back(argv[i]);
    }
  }
  if (cross) return CrossCheck(cases, filter, rounds) ? 0 : 1;
  // Runs go in the order registered: round by round over all cases, the two sides of a case
  // one after the other, which of them first changing from round to round.
  for (int r = 0; r < reps; ++r) {
    ForEachRun(cases, [r](const Case& c, Size from, Size to) {
      for (int n = 0; n < 2; ++n) {
        const int side = (n + r) % 2;
        benchmark::RegisterBenchmark(RoundName(side ? "libyuv" : "ours", c, from, to, r).c_str(),
                                     side ? Peer : Ours, c, from, to)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.02);
      }
    });
  }
  EachRun collector;
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  return Summarise(cases, collector, reps) ? 0 : 1;
}
