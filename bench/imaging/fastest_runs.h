// What the imaging benchmarks share: each case's fastest and median repetition (wall time and
// the thread's processor time), kept for the summary, and runs whose repetitions interleave.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace corva_bench {

// Times in microseconds, nRepetitions runs of at least dMinSeconds, reported as their minimum.
inline void KeepFastest(benchmark::internal::Benchmark* b, double dMinSeconds, int nRepetitions) {
  b->Unit(benchmark::kMicrosecond)
      ->MinTime(dMinSeconds)
      ->Repetitions(nRepetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
}

class FastestRuns : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const double scale = Seconds(run.time_unit) * 1e6;
      if (run.aggregate_name == "min") {
        m_micros[name] = run.GetAdjustedRealTime() * scale;
      } else if (run.aggregate_name == "median") {
        m_median[name] = run.GetAdjustedRealTime() * scale;
        m_medianCpu[name] = run.GetAdjustedCPUTime() * scale;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The fastest repetition of the named case, or -1 when it did not run.
  double Micros(const std::string& name) const { return Find(m_micros, name); }
  // The median repetition, by wall time and by the thread's processor time.
  double MedianMicros(const std::string& name) const { return Find(m_median, name); }
  double MedianCpuMicros(const std::string& name) const { return Find(m_medianCpu, name); }

 private:
  static double Seconds(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e-9;
      case benchmark::kMicrosecond:
        return 1e-6;
      case benchmark::kMillisecond:
        return 1e-3;
      default:
        return 1;
    }
  }

  static double Find(const std::map<std::string, double>& m, const std::string& name) {
    const auto it = m.find(name);
    return it == m.end() ? -1 : it->second;
  }

  std::map<std::string, double> m_micros;
  std::map<std::string, double> m_median;
  std::map<std::string, double> m_medianCpu;
};

// Runs the registered cases with the repetitions of all of them interleaved, so that a slow
// spell of the machine falls on both sides of a ratio. args is the command line.
inline void RunInterleaved(std::vector<char*> args, FastestRuns& reporter) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + (args.empty() ? 0 : 1), interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace corva_bench
