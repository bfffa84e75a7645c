// Fuzzes the reference substitution, the conditions and the evaluator with
// its variables: none may crash, hang or raise, and every evaluation must
// answer a known code with a finite value that is 0 on error.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/dataset.h"
#include "ledger/expression_evaluator.h"
#include "ledger/journal_script.h"
#include "ledger/script_references.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckResult(double value, int error) {
  Check(error >= brulon::kExpNoError && error <= brulon::kExpDivisionByZero);
  Check(std::isfinite(value));
  Check(error == brulon::kExpNoError || value == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brulon;
  FuzzedDataProvider input(data, size);

  // A source row whose values may refer to each other.
  TDataset row("Query1");
  TDataset::Row values;
  for (const char* name : {"A", "B", "Total"}) {
    row.AddField({name});
    values.push_back(Value(input.ConsumeRandomLengthString(64)));
  }
  row.AppendRow(values);
  row.Open();

  // Variables that may refer to each other or to themselves.
  TStringGrid grid(3, 3);
  grid.SetCells(1, 1, input.ConsumeRandomLengthString(16));
  grid.SetCells(2, 1, input.ConsumeRandomLengthString(64));
  grid.SetCells(1, 2, input.ConsumeRandomLengthString(16));
  grid.SetCells(2, 2, input.ConsumeRandomLengthString(64));
  std::string mask = input.ConsumeRandomLengthString(16);
  std::string text = input.ConsumeRemainingBytesAsString();

  std::string replaced = ReplaceDatasetFields(row, text);
  EvaluateJournalCondition(replaced);
  EvaluateJournalCondition(text);

  TEditExpResult direct = EvaluateExpression(text);
  CheckResult(direct.value, direct.error);

  static TEditExpFunctions* extra = [] {
    auto* functions = new TEditExpFunctions;
    functions->Add("ROUND", [](double x, int&) { return std::nearbyint(x); });
    functions->Add("FAIL", [](double, int& error) {
      error = kExpComplex;
      return 1.0;
    });
    return functions;
  }();
  TEditExp evaluator;
  evaluator.SetVarGrid(&grid);
  evaluator.SetUseVar(true);
  evaluator.SetExtraFunctions(extra);
  evaluator.SetText(replaced);
  double value = evaluator.Value();
  CheckResult(value, evaluator.ErrorCode());
  evaluator.SValue();
  evaluator.Exp();
  FormatFloatMask(value, mask);
  EvaluatorAmount(evaluator, 2);
  return 0;
}
