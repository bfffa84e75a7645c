#pragma once
// A console reporter that also keeps the real time per iteration of every
// run by name, so that a benchmark can print its ratio against the baseline
// it measured in the same run. With repetitions (--benchmark_repetitions=N,
// best with --benchmark_enable_random_interleaving=true on a busy machine)
// a name's time is the median of its repetitions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "median.h"

namespace brulon::bench {

// Initialises the library as the floor benches run: at least five
// repetitions of every benchmark, taking turns with the others (random
// interleaving), so that the ratios are of medians; the command line may ask
// for more or set its own.
inline void InitializeRepeated(int* argc, char** argv, int repetitions = 5) {
  static std::vector<std::string> added;
  static std::vector<char*> args;
  bool repeats = false, interleaves = false;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    repeats = repeats || arg.rfind("--benchmark_repetitions", 0) == 0;
    interleaves = interleaves || arg.rfind("--benchmark_enable_random_interleaving", 0) == 0;
  }
  if (!repeats) added.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
  if (!interleaves) added.push_back("--benchmark_enable_random_interleaving=true");
  args.assign(argv, argv + *argc);
  for (std::string& arg : added) args.push_back(arg.data());
  *argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(argc, args.data());
}

class TRunTimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        times_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
        for (const auto& [counter, value] : run.counters) counters_[run.benchmark_name() + "/" + counter].push_back(value);
      }
    ConsoleReporter::ReportRuns(runs);
  }

  // Real time per iteration in the run's time unit (the median of the
  // repetitions); 0 when it did not run.
  double Time(const std::string& name) const { return Median(times_, name); }

  // A user counter of a benchmark, the median of the repetitions; 0 when it
  // did not run.
  double Counter(const std::string& name, const std::string& counter) const {
    return Median(counters_, name + "/" + counter);
  }

  // The fastest of the repetitions: on a machine shared with others the
  // least disturbed run, which a ratio of medians may not be.
  double Fastest(const std::string& name) const {
    auto found = times_.find(name);
    if (found == times_.end() || found->second.empty()) return 0;
    return *std::min_element(found->second.begin(), found->second.end());
  }

  // "<what>: <r> times the time of <baseline> (<n> <items> per second)", for
  // runs measured in nanoseconds that handle `per_iteration` items each.
  void PrintRatio(const char* what, const std::string& measured, const std::string& baseline,
                  const char* items = "", double per_iteration = 1) const {
    const double a = Time(measured), b = Time(baseline);
    if (a <= 0 || b <= 0) return;
    std::printf("%s: %.2f times the time of %s (%.0f %s%sper second)\n", what, a / b, baseline.c_str(),
                per_iteration * 1e9 / a, items, *items ? " " : "");
  }

 private:
  static double Median(const std::map<std::string, std::vector<double>>& values, const std::string& key) {
    auto found = values.find(key);
    return found == values.end() ? 0 : bench::Median(found->second);
  }

  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::vector<double>> counters_;
};

}  // namespace brulon::bench
