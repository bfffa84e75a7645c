#pragma once
// The arithmetic of payroll formulas once their variables and payroll
// functions are replaced by numbers: the shared expression evaluator with one
// added function, ROUND (nearest whole number, halves to even).

#include <string_view>

namespace brulon {

// The value of an arithmetic text; 0 for a blank text and for one the
// evaluator cannot read or calculate.
double CalculateExpression(std::string_view text);

// The platform's two-decimal RoundTo: the hundredfold rounded halves to even,
// times 0.01; a hundredfold of 2^52 or more is only multiplied back.
double RoundToCents(double value);

}  // namespace brulon
