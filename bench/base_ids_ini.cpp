// Record ids and INI reads, each against the bare operation it is built on:
// ids against a counter increment, INI key reads on a 200-key text against a
// std::map lookup. The ratios are printed at the end of the run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/id_manager.h"
#include "base/ini_files.h"

#include "run_times.h"

namespace {

using namespace brulon;

constexpr int kKeys = 200;

std::string KeyName(int i) { return "Key_" + std::to_string(i); }

std::string IniText() {
  std::string text = "; settings\r\n[Other]\r\nA=1\r\n[Settings]\r\n";
  for (int i = 0; i < kKeys; ++i) text += KeyName(i) + " = value " + std::to_string(i) + "\r\n";
  return text;
}

// A generator makes at most 10000 ids per second of its clock; the clock is
// moved on by a second every 9999 ids so that the cost per id is measured,
// not that limit.
void BM_NewId10(benchmark::State& state) {
  TDateTime second = *EncodeDateTime({2024, 1, 1, 0, 0, 0, 0});
  SetClockForTests(second);
  TZRKIdManager ids;
  int in_second = 0;
  for (auto _ : state) {
    if (++in_second == 9999) {
      second += 1.0 / 86400;
      SetClockForTests(second);
      in_second = 0;
    }
    benchmark::DoNotOptimize(ids.NewId10());
  }
  SetClockForTests(std::nullopt);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewId10);

void BM_CounterIncrement(benchmark::State& state) {
  long long counter = 0;
  for (auto _ : state) {
    ++counter;
    benchmark::DoNotOptimize(counter);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CounterIncrement);

void BM_MemIniReadString(benchmark::State& state) {
  TMemIniFile ini;
  ini.SetText(IniText());
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(KeyName((i * 37) % kKeys));
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ini.ReadString("settings", keys[next], ""));
    next = next + 1 == keys.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemIniReadString);

void BM_MapLookup(benchmark::State& state) {
  std::map<std::string, std::string> map;
  for (int i = 0; i < kKeys; ++i) map[KeyName(i)] = "value " + std::to_string(i);
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(KeyName((i * 37) % kKeys));
  size_t next = 0;
  for (auto _ : state) {
    auto found = map.find(keys[next]);
    std::string value = found == map.end() ? std::string() : found->second;  // a copy, as ReadString gives
    benchmark::DoNotOptimize(value);
    next = next + 1 == keys.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapLookup);

using RatioReporter = brulon::bench::TRunTimesReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("NewId10", "BM_NewId10", "BM_CounterIncrement");
  reporter.PrintRatio("TMemIniFile.ReadString (200 keys)", "BM_MemIniReadString", "BM_MapLookup");
  benchmark::Shutdown();
  return 0;
}
