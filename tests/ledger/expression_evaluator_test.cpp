/*
 * Pins down how the expression evaluator reads text, which values it returns and which error code
 * it gives for each kind of bad input. Most tests set a text on a TEditExp and then read its
 * value, its fifteen-digit text form or its error. Variables come from a string grid, whose rows
 * are put into the text before it is evaluated, and further functions come from a table supplied
 * by the caller. Both are handed over by address, so the tests declare them ahead of the
 * expressions that use them. Where an error is expected, the value is 0 as well.
 */
#include "ledger/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brulon {
namespace {

constexpr double kE = 2.718281828459045;

TEST(TEditExp, EvaluatesTheEdgeTable) {
  // Reading rules worth knowing before a change: blanks inside a number are skipped, so "1 000" is
  // 1000. A number followed by another number, a name or a bracket is multiplied, so "1.5.5" is
  // 1.5 times .5, or 0.75. An E after digits starts an exponent, except where it begins EXP:
  // "2EXP(0)" is 2, but "2EA" is a malformed number.
  struct Case {
    // A leading sign applies after the power, so "-2^2" is -4, while a sign after an operator
    // belongs to the operand, so "3*-2^2" is 12. A function without brackets takes only the next
    // number, and a factorial is applied to its result: "SQRT 16!" is 4!, or 24, whereas
    // "SQRT(4!)" is the root of 24.
    const char* text;
    // The size limit applies to results, not to a number as typed: "1E300" alone is accepted, but
    // 1E36+1E37 is too large. Powers are limited through the logarithm: 100 ln 2 is about 69 and
    // passes, 200 ln 2 is about 139 and does not.
    double value;
    int error;
  } cases[] = {
      // Blanks, numbers and characters.
      {"", 0, kExpIncorrectSyntax},
      {"   ", 0, kExpIncorrectSyntax},
      {"1,5", 0, kExpIllegalCharacter},
      {"1.5", 1.5, 0},
      {"1 000", 1000, 0},
      {"1 000.5", 1000.5, 0},
      {".5", 0.5, 0},
      {".", 0, kExpRealFormat},
      {"2E3", 2000, 0},
      {"2e-3", 0.002, 0},
      {"2E+3", 2000, 0},
      {"2E", 0, kExpRealFormat},
      {"2EA", 0, kExpRealFormat},
      {"1E400", 0, kExpRealFormat},
      {"2EXP(0)", 2, 0},
      {"2EXP(1)", 2 * kE, 0},
      {"1+2\r5", 3, 0},  // a carriage return ends the text
      {"3\n", 0, kExpIllegalCharacter},
      {"2\xC3\xB1", 0, kExpIllegalCharacter},
      // Operators, signs and order.
      {"7-2-1", 4, 0},
      {"10/4", 2.5, 0},
      {"--3", 3, 0},
      {"+3", 3, 0},
      {"---3", 0, kExpIncorrectSyntax},
      {"3*+2", 0, kExpIncorrectSyntax},
      {"2--3", 5, 0},
      {"-2^2", -4, 0},
      {"3*-2^2", 12, 0},
      {"(-2)^2", 4, 0},
      {"2^-2", 0.25, 0},
      {"(-2)^3", -8, 0},
      {"(-8)^(1/3)", 0, kExpComplex},
      {"0^2", 0, kExpComplex},
      {"2^200", 0, kExpTooLarge},  // 200 ln 2 is above 85
      {"2^100", 1.2676506002282294e30, 0},
      // Implied multiplication and brackets.
      {"2(3+4)", 14, 0},
      {"(1+2)(3+4)", 21, 0},
      {"(2)3", 6, 0},
      {"2PI", 6.283185307179586, 0},
      {"PI2", 6.283185307179586, 0},
      {"2X", 0, kExpIllegalFunction},
      {"(1+2", 0, kExpParenthesis},
      {"1+2)", 0, kExpIncorrectSyntax},
      {"[1+2}", 3, 0},
      {"(1,5)", 0, kExpParenthesis},
      {"(X)", 0, kExpParenthesis},
      {"1.5.5", 0.75, 0},
      // Factorials.
      {"3!", 6, 0},
      {"0!", 1, 0},
      {"(1+2)!", 6, 0},
      {"-3!", -6, 0},
      {"3!!", 0, kExpIncorrectSyntax},
      {"32!", 263130836933693530167218012160000000.0, 0},
      {"33!", 0, kExpTooLarge},
      {"(-1)!", 0, kExpUndefined},
      {"2.5!", 0, kExpUndefined},
      // Functions, in table order.
      {"SQRT 16", 4, 0},
      {"SQRT(16)", 4, 0},
      {"SQR 3", 9, 0},
      {"SQR(-3)", 9, 0},
      {"SQR(1E19)", 0, kExpTooLarge},
      {"SQRT 4!", 2, 0},
      {"SQRT(4!)", std::sqrt(24.0), 0},
      {"SQRT 16!", 24, 0},
      {"SIN -1", 0, kExpIncorrectSyntax},
      {"ABS(-2.5)", 2.5, 0},
      {"EXP(1)", kE, 0},
      {"EXP(100)", 0, kExpTooLarge},
      {"EXP(-100)", 0, 0},
      {"LNG(1)", 0, 0},
      {"LNG(0)", 0, kExpTooLarge},
      {"LNG(-1)", 0, kExpComplex},
      {"LOG(1000)", 3, 0},
      {"FACT(4)", 24, 0},
      {"SQRT(-4)", 0, kExpComplex},
      {"ASIN(2)", 0, kExpComplex},
      {"ASIN(1)", 3.141592653589793 / 2, 0},
      {"ACOS(-1)", 3.141592653589793, 0},
      {"ACOS(0.5)", std::acos(0.5), 0},
      {"ACOS(-0.5)", std::acos(-0.5), 0},
      {"ATAN(1)", 3.141592653589793 / 4, 0},
      {"SINH(1)", std::sinh(1.0), 0},
      {"COSH(90)", 0, kExpTooLarge},
      {"TANH(1)", std::tanh(1.0), 0},
      {"SECH(0)", 1, 0},
      {"CSCH(0)", 0, kExpDivisionByZero},
      {"COTH(0)", 0, kExpDivisionByZero},
      {"SIN(0)", 0, 0},
      {"COS(0)", 1, 0},
      {"TAN(0)", 0, 0},
      {"SEC(0)", 1, 0},
      {"CSC(0)", 0, kExpDivisionByZero},
      {"COT(0)", 0, kExpDivisionByZero},
      {"2/0", 0, kExpDivisionByZero},
      {"(2/0)", 0, kExpDivisionByZero},
      {"2/X", 0, kExpIllegalFunction},
      // Overflow of running values.
      {"1E30*1E30", 0, kExpTooLarge},
      {"1E36+1E37", 0, kExpTooLarge},
      {"-1E36-1E37", 0, kExpTooLarge},
      {"1E30/1E-30", 0, kExpTooLarge},
      {"1/1E-320", 0, kExpTooLarge},  // would be infinite
      {"SQR(-1E200)", 0, kExpTooLarge},
      {"1E300", 1e300, 0},
      // Lower case is read as upper case.
      {"sqrt(16)+pi-pi", 4, 0},
  };
  // Each case gets its own TEditExp, so no error or text carries over from the one before.
  for (const Case& c : cases) {
    TEditExp exp;
    exp.SetText(c.text);
    double value = exp.Value();
    EXPECT_EQ(exp.ErrorCode(), c.error) << c.text;
    // The tolerance below is relative and would shrink to nothing for 0, so zero is compared
    // directly.
    if (c.value == 0) {
      EXPECT_EQ(value, 0) << c.text;
    } else {
      EXPECT_NEAR(value, c.value, std::fabs(c.value) * 1e-12) << c.text;
    }
  }
}

// 2^3^2 is (2^3)^2, or 64; grouping from the right would give 2^9, or 512.
TEST(TEditExp, PowersWorkLeftToRight) {
  TEditExp exp;
  exp.SetText("2^3^2");
  EXPECT_NEAR(exp.Value(), 64, 1e-12);
  EXPECT_EQ(exp.SValue(), "64");
  exp.SetText("(-2)^3");
  EXPECT_EQ(exp.SValue(), "-8");
}

// 7.999999999999998 has sixteen digits, and rounding to fifteen gives 8. The same rounding removes
// binary noise from sums such as 1234.56*16/100. Small and large values switch to an exponent, an
// error reads "0", and a negative zero loses its sign.
TEST(TEditExp, SValueHasFifteenSignificantDigits) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"7.999999999999998", "8"},
      {"1/3", "0.333333333333333"},
      {"1234.56*16/100", "197.5296"},
      {"0.00001", "1E-5"},
      {"1E20", "1E20"},
      {"2/0", "0"},
      {"-0", "0"},
  };
  for (const Case& c : cases) {
    TEditExp exp;
    exp.SetText(c.text);
    EXPECT_EQ(exp.SValue(), c.expected) << c.text;
  }
}

// "#" shows a digit only where there is one, so 0.5 becomes ".5". Sections split by semicolons
// serve positive, negative and zero values; the negative section supplies its own sign, which is
// why "(2.5)" has no minus. Text in quotes is copied as it stands.
TEST(TEditExp, MaskFormatsLikeTheEditorControl) {
  struct Case {
    double value;
    const char* mask;
    const char* expected;
  } cases[] = {
      {1234.567, "0.00", "1234.57"},
      {1234.567, "#,##0.00", "1,234.57"},
      {0.5, "#.##", ".5"},
      {-2.5, "0.0", "-2.5"},
      {-2.5, "0.0;(0.0)", "(2.5)"},
      {0, "0.0;-0.0;\"cero\"", "cero"},
      {7, "\"$\"0.00", "$7.00"},
      {3.14159, "0.###", "3.142"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloatMask(c.value, c.mask), c.expected) << c.mask;
}

// Messages begin with a blank, which is part of the expected text.
TEST(TEditExp, ErrorMessagesAndState) {
  TEditExp exp;
  EXPECT_FALSE(exp.Error());
  EXPECT_EQ(exp.GetError(), " No error ");
  exp.SetText("2/0");
  EXPECT_EQ(exp.Value(), 0);
  EXPECT_TRUE(exp.Error());
  EXPECT_EQ(exp.GetError(), " Division by zero");
  // A new text clears the error of the former one.
  exp.SetText("1+1");
  EXPECT_EQ(exp.Exp(), "1+1");
  EXPECT_FALSE(exp.Error());
  EXPECT_EQ(exp.GetError(), " No error ");

  // The position in this array is the error code, so the order must match the codes 0 to 9.
  const char* messages[] = {" No error ",           " Illegal character",  " Incorrect syntax",
                            " Illegal or missing parenthese", " Incorrect real format",
                            " Illegal function",    " Result is undefined", " Result is too large",
                            " Result is complex",   " Division by zero"};
  for (int code = 0; code <= 9; ++code) EXPECT_EQ(EditExpErrorMessage(code), messages[code]);
}

// Nesting is bounded, and passing the bound is reported as an ordinary error: a parenthesis error
// for brackets, a syntax error for chained functions. Fifty levels of brackets must still work.
TEST(TEditExp, DeepNestingFailsInsteadOfExhaustingTheStack) {
  std::string brackets = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_EQ(EvaluateExpression(brackets).error, kExpParenthesis);
  std::string functions;
  for (int i = 0; i < 100000; ++i) functions += "ABS ";
  functions += "1";
  EXPECT_EQ(EvaluateExpression(functions).error, kExpIncorrectSyntax);
  std::string fine = std::string(50, '(') + "1" + std::string(50, ')');
  EXPECT_EQ(EvaluateExpression(fine).value, 1);
}

// Builds the layout the evaluator reads: headings in row 0, names in column 1, values in column 2,
// and column 0 left unused. One variable therefore needs a grid of three columns and two rows.
TStringGrid VariableGrid(std::initializer_list<std::pair<const char*, const char*>> rows) {
  TStringGrid grid(3, static_cast<int>(rows.size()) + 1);
  grid.SetCells(1, 0, "VAR");
  grid.SetCells(2, 0, "VALUE");
  int row = 1;
  for (const auto& [name, value] : rows) {
    grid.SetCells(1, row, name);
    grid.SetCells(2, row, value);
    ++row;
  }
  return grid;
}

// Names match in either case, and each occurrence in the text is replaced. A name that is not in
// the grid stays in its brackets, where letters that are no function give a parenthesis error; the
// same happens when replacement is switched off.
TEST(TEditExp, ReplacesVariablesOfTheGrid) {
  TStringGrid grid = VariableGrid({{"a", "5"}});
  struct Case {
    const char* text;
    bool use_var;
    double value;
    int error;
  } cases[] = {
      {"[A]*2", true, 10, 0},
      {"[a]*2", true, 10, 0},
      {"[B]*2", true, 0, kExpParenthesis},
      {"[A]*2", false, 0, kExpParenthesis},
      {"[A]+[A]", true, 10, 0},
  };
  for (const Case& c : cases) {
    TEditExp exp;
    exp.SetVarGrid(&grid);
    exp.SetUseVar(c.use_var);
    exp.SetText(c.text);
    EXPECT_EQ(exp.Value(), c.value) << c.text;
    EXPECT_EQ(exp.ErrorCode(), c.error) << c.text;
  }

  TEditExp exp;
  exp.SetVarGrid(&grid);
  exp.SetUseVar(true);
  exp.SetText("[a]*2");
  // Exp() returns the text after replacement, Text() the one that was set.
  EXPECT_EQ(exp.Exp(), "5*2");
  EXPECT_EQ(exp.Text(), "[a]*2");  // the text itself is never changed
}

// Mixed-case names match as written. The difference, 100.5 - 100.25, is exact in binary, so the
// text is plainly "0.25".
TEST(TEditExp, VariablesOfTheSummaryLines) {
  TStringGrid grid = VariableGrid({{"TotalCargosSumados", "100.5"}, {"TotalAbonosSumados", "100.25"}});
  TEditExp exp;
  exp.SetVarGrid(&grid);
  exp.SetUseVar(true);
  exp.SetText("[TotalCargosSumados]-[TotalAbonosSumados]");
  EXPECT_EQ(exp.SValue(), "0.25");
}

TEST(TEditExp, VariableRowsAreReadInGridOrder) {
  // A value holding a later row's token is expanded by that row, an earlier
  // row's token stays; an empty name ends the rows.
  TStringGrid grid = VariableGrid({{"A", "[B]+1"}, {"B", "2"}, {"", ""}, {"C", "7"}});
  TEditExp exp;
  exp.SetVarGrid(&grid);
  exp.SetUseVar(true);
  exp.SetText("[A]");
  // Row A turns "[A]" into "[B]+1", then row B turns that into "2+1".
  EXPECT_EQ(exp.Value(), 3);
  exp.SetText("[C]");
  EXPECT_EQ(exp.Value(), 0);
  EXPECT_EQ(exp.ErrorCode(), kExpParenthesis);

  // Here row B has been passed before row A brings "[B]" into the text, so the token remains.
  TStringGrid backwards = VariableGrid({{"B", "2"}, {"A", "[B]+1"}});
  exp.SetVarGrid(&backwards);
  exp.SetText("[A]");
  EXPECT_EQ(exp.Exp(), "[B]+1");
  EXPECT_EQ(exp.ErrorCode(), kExpParenthesis);
}

TEST(TEditExp, SmallGridsReplaceNothing) {
  TStringGrid two_columns(2, 2);
  // The name is in its place, so it is the absent value column alone that prevents a replacement.
  two_columns.SetCells(1, 1, "A");
  TStringGrid heading_only(3, 1);
  for (const TStringGrid* grid : {&two_columns, &heading_only}) {
    TEditExp exp;
    exp.SetVarGrid(grid);
    exp.SetUseVar(true);
    exp.SetText("[A]");
    EXPECT_EQ(exp.Exp(), "[A]");
    EXPECT_EQ(exp.ErrorCode(), kExpParenthesis);
  }
}

// Each replacement of "[A]" by "[A]+1" brings the token back, so the number of replacements has to
// be limited. With the name "2" the remaining text would evaluate to a number, so reaching the
// limit must itself set the error.
TEST(TEditExp, SelfReferringVariableStopsWithAnError) {
  // "[2]" reads as a bracketed 2, so only the bound tells this text apart
  // from a resolved one.
  for (const char* name : {"A", "2"}) {
    std::string token = std::string("[") + name + "]";
    TStringGrid grid = VariableGrid({{name, (token + "+1").c_str()}});
    TEditExp exp;
    exp.SetVarGrid(&grid);
    exp.SetUseVar(true);
    exp.SetText(token);
    EXPECT_EQ(exp.Value(), 0) << name;
    EXPECT_EQ(exp.ErrorCode(), kExpParenthesis) << name;
  }
}

// Names are stored without regard to case, so "round" answers to ROUND. Those that are empty or
// hold a digit are refused with an exception when added, not later during evaluation.
TEST(TEditExp, ExtraFunctionsAddToTheBuiltInTable) {
  TEditExpFunctions functions;
  functions.Add("round", [](double x, int&) { return std::round(x); });
  // A function reports failure through `error`; the 1.0 it returns is then dropped and the value
  // is 0.
  functions.Add("FAIL", [](double, int& error) {
    error = kExpComplex;
    return 1.0;
  });
  functions.Add("ABSOLUTE", [](double, int&) { return 99.0; });  // ABS matches first
  // An exception from a function does not leave the evaluator; it becomes kExpUndefined.
  functions.Add("THROWS", [](double, int&) -> double { throw std::runtime_error("x"); });
  EXPECT_THROW(functions.Add("R2", [](double, int&) { return 0.0; }), std::invalid_argument);
  EXPECT_THROW(functions.Add("", [](double, int&) { return 0.0; }), std::invalid_argument);

  // Added functions follow the rules of the built-in ones: "2ROUND 1.4" is 2 times 1, and
  // "ROUND(2.6)!" is 3!, or 6.
  struct Case {
    const char* text;
    double value;
    int error;
  } cases[] = {
      {"ROUND(2.6)*2", 6, 0},
      {"2ROUND 1.4", 2, 0},
      {"ROUND(2.6)!", 6, 0},
      {"FAIL(1)", 0, kExpComplex},
      {"THROWS(1)", 0, kExpUndefined},
      {"ABSOLUTE(1)", 0, kExpIllegalFunction},  // ABS, then the letters OLUTE
  };
  for (const Case& c : cases) {
    TEditExp exp;
    exp.SetExtraFunctions(&functions);
    exp.SetText(c.text);
    EXPECT_EQ(exp.Value(), c.value) << c.text;
    EXPECT_EQ(exp.ErrorCode(), c.error) << c.text;
  }
  // Without the table the same text is an unknown function.
  EXPECT_EQ(EvaluateExpression("ROUND(2.6)").error, kExpIllegalFunction);
}

}  // namespace
}  // namespace brulon
