// Payroll expression arithmetic.
#include "payroll/payroll_expression.h"

#include <cmath>

#include "base/numbers.h"
#include "ledger/expression_evaluator.h"

namespace brulon {

namespace {

const TEditExpFunctions& PayrollFunctions() {
  static const TEditExpFunctions functions = [] {
    TEditExpFunctions added;
    // 2.5 gives 2 and 3.5 gives 4; the result goes back to double because the evaluator calculates
    // in doubles.
    added.Add("ROUND", [](double argument, int&) { return static_cast<double>(BankersRound(argument)); });
    return added;
  }();
  return functions;
}

bool Blank(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

}  // namespace

double CalculateExpression(std::string_view text) {
  if (Blank(text)) return 0;
  const TEditExpResult result = EvaluateExpression(text, &PayrollFunctions());
  // An infinite or NaN result answers 0 too, even when the evaluator reports no error.
  return result.error == kExpNoError && std::isfinite(result.value) ? result.value : 0;
}

double RoundToCents(double value) {
  double hundredfold = value * 100;
  // From 2^52 on a double has no fraction left to round. Below that, 0.125 becomes 12.5, then 12,
  // then 0.12.
  if (std::fabs(hundredfold) < 4503599627370496.0) hundredfold = static_cast<double>(BankersRound(hundredfold));
  return hundredfold * 0.01;
}

}  // namespace brulon
