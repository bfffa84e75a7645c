#pragma once
// A console reporter that also keeps the real time per iteration of every
// run by name, so that a benchmark can print its ratio against the baseline
// it measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace brulon::bench {

class TRunTimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // Real time per iteration in the run's time unit; 0 when it did not run.
  double Time(const std::string& name) const {
    auto found = times_.find(name);
    return found == times_.end() ? 0 : found->second;
  }

  // "<what>: <r> times the time of <baseline> (<n> <items> per second)", for
  // runs measured in nanoseconds.
  void PrintRatio(const char* what, const std::string& measured, const std::string& baseline,
                  const char* items = "") const {
    const double a = Time(measured), b = Time(baseline);
    if (a <= 0 || b <= 0) return;
    std::printf("%s: %.2f times the time of %s (%.0f %s%sper second)\n", what, a / b, baseline.c_str(), 1e9 / a,
                items, *items ? " " : "");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace brulon::bench
