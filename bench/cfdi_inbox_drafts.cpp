// The in-box draft chain: an EXT1 layout of N concepts through Ext1toINI,
// Ini32To33 and FillSatIni33, against one MemIniSetText + MemIniGetText round
// trip of the resulting 3.3 INI in the same run. Prints the ratio for 500
// concepts (aim: at most 8 times the round trip) and the per-concept cost of
// 5,000 concepts against that of 500 (aim: within 1.2), beside the same
// measure of the round trip alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "base/date_time.h"
#include "base/ini_files.h"
#include "cfdi/inbox/inbox_layouts.h"
#include "cfdi/inbox/ini32_to_33.h"
#include "cfdi/inbox/ini33_sat_keys.h"
#include "run_times.h"

using namespace brulon;

namespace {

const std::string kMark = "\xC2\xAC";  // the block mark
const TInboxIssuer kIssuer{"Nuevo Leon", "Mexico", "601"};
const TSatKeyDefaults kDefaults{"64000", "03", "PUE", "601", "G03", "01010101", "H87"};

std::string Record(const std::map<int, std::string>& fields, int count) {
  std::string out;
  for (int n = 1; n <= count; ++n) {
    if (n > 1) out += '|';
    if (auto it = fields.find(n); it != fields.end()) out += it->second;
  }
  return out;
}

// An EXT1 invoice of `concepts` concepts of 2 × 50.00 with IVA 16 %.
std::string Ext1(int concepts) {
  const std::string subtotal = std::to_string(concepts * 100) + ".00";
  const std::string tax = std::to_string(concepts * 16) + ".00";
  const std::string total = std::to_string(concepts * 116) + ".00";
  std::string text = Record({{1, "~F-100"}, {2, "Emisora SA"}, {3, "AAA010101AAA"}, {13, "64000"}, {26, "2.0"},
                             {27, "B"}, {28, "12345"}, {29, "Pago en una sola exhibición"}, {30, "2026-12-15"},
                             {31, "10:20:30"}, {42, "Cliente SA"}, {43, "XAXX010101000"}, {54, subtotal},
                             {56, total}, {83, "MXN"}, {188, "2011"}, {191, "ingreso"}},
                            191) +
                     "\r\n" + kMark;
  for (int i = 1; i <= concepts; ++i)
    text += Record({{1, "Tornillo " + std::to_string(i)}, {2, "2"}, {3, "Pieza"}, {4, "50"}, {5, "100"},
                    {53, "P-" + std::to_string(i)}},
                   53) +
            "\r\n";
  return text + kMark + "TR|IVA|" + tax + "|16\r\n";
}

std::string Chain(const std::string& ext1) { return FillSatIni33(Ini32To33(Ext1toINI(ext1, kIssuer)), kDefaults); }

void BM_Ext1To33(benchmark::State& state) {
  const std::string ext1 = Ext1(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Chain(ext1));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Ext1To33)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_IniRoundTrip(benchmark::State& state) {
  const std::string ini33 = Chain(Ext1(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    TMemIniFile ini;
    MemIniSetText(ini, ini33);
    benchmark::DoNotOptimize(MemIniGetText(ini));
  }
}
BENCHMARK(BM_IniRoundTrip)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  SetClockForTests(*EncodeDateTime({2026, 12, 15, 12, 0, 0, 0}));
  benchmark::Initialize(&argc, argv);
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double small = reporter.Time("BM_Ext1To33/500"), large = reporter.Time("BM_Ext1To33/5000");
  const double round_trip = reporter.Time("BM_IniRoundTrip/500");
  if (small > 0 && round_trip > 0)
    std::printf("EXT1 of 500 concepts to a filled 3.3 INI: %.2f times one INI round trip of the result (aim <= 8)\n",
                small / round_trip);
  if (small > 0 && large > 0)
    std::printf("Per concept, 5,000 concepts cost %.2f times 500 (aim <= 1.2)\n", (large / 5000) / (small / 500));
  // The same measure of the INI reader and writer alone, for comparison.
  if (const double trip_large = reporter.Time("BM_IniRoundTrip/5000"); round_trip > 0 && trip_large > 0)
    std::printf("Per concept, the round trip of 5,000 concepts costs %.2f times 500\n",
                (trip_large / 5000) / (round_trip / 500));
  benchmark::Shutdown();
  return 0;
}
