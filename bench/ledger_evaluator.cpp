// One-shot evaluation of typical journal amount expressions (the texts the
// generator evaluates after replacing references), against muparser parsing
// and evaluating the same texts once each.

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ledger/expression_evaluator.h"

#include "run_times.h"

namespace {

// Only numbers, parentheses and the four basic operators, so both evaluators accept the same text
// unchanged. None of the results is zero, which SameResults needs because its tolerance is
// relative.
const std::vector<std::string> kAmountTexts = {
    "1234.56",
    "1234.56*16/100",
    "(1234.56*16/100)+(1234.56*0.1067)-(500/3)+250.75*2-(100.5+20.25)/4+0.01",
    "2500*1.16-2500",
    "(15800.00-1580.00)*0.16",
    "((980.5*12)+(980.5*12*0.04))/1.16",
    "0.1+0.2+0.3+0.4+0.5+0.6",
    "1160.25-1000",
    "(100*3)/(1+0.16)-(100*3)/(1+0.16)*0.1",
    "75000/12*2.5/100",
};

// One evaluator serves all texts, so its construction is not timed, but each SetText brings a
// different text. An iteration covers all ten, so the time shown is for ten evaluations and the
// item rate counts single ones.
void BM_TEditExp(benchmark::State& state) {
  brulon::TEditExp evaluator;
  for (auto _ : state) {
    for (const std::string& text : kAmountTexts) {
      evaluator.SetText(text);
      benchmark::DoNotOptimize(evaluator.Value());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAmountTexts.size()));
}
BENCHMARK(BM_TEditExp)->Unit(benchmark::kNanosecond);

void BM_MuParser(benchmark::State& state) {
  mu::Parser parser;
  for (auto _ : state) {
    for (const std::string& text : kAmountTexts) {
      parser.SetExpr(text);
      benchmark::DoNotOptimize(parser.Eval());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAmountTexts.size()));
}
BENCHMARK(BM_MuParser)->Unit(benchmark::kNanosecond);

using RatioReporter = brulon::bench::TRunTimesReporter;

// Both must agree before their speed is worth comparing.
bool SameResults() {
  mu::Parser parser;
  brulon::TEditExp evaluator;
  for (const std::string& text : kAmountTexts) {
    parser.SetExpr(text);
    evaluator.SetText(text);
    double ours = evaluator.Value(), theirs = parser.Eval();
    // The allowed difference grows with the result: 2500*1.16-2500 gives 400, so 4e-7 is accepted
    // there. Rounding may differ in the last digits between the two.
    if (evaluator.Error() || std::fabs(ours - theirs) > 1e-9 * std::fabs(theirs)) {
      std::fprintf(stderr, "Results differ for %s: %.17g and %.17g\n", text.c_str(), ours, theirs);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!SameResults()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both times must be above zero before dividing. With 100 ns for TEditExp and 200 ns for
  // muparser the ratio prints as 2.00.
  double ours = reporter.Time("BM_TEditExp"), theirs = reporter.Time("BM_MuParser");
  if (ours > 0 && theirs > 0)
    std::printf("muparser time / TEditExp time, one-shot evaluation: %.2f (above 1: TEditExp is faster)\n",
                theirs / ours);
  benchmark::Shutdown();
  return 0;
}
