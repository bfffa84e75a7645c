#pragma once
// The arithmetic evaluator of journal-script amounts. A text such as
// "(1234.56*16/100)+2PI" is read in upper case with blanks skipped, implied
// multiplication, left-to-right powers and a fixed table of functions; every
// failure is an error code (never an exception) and gives the value 0.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/string_grid.h"

namespace brulon {

// Error codes of an evaluation; GetError gives their messages.
enum TEditExpErrorCode : int {
  kExpNoError = 0,
  kExpIllegalCharacter = 1,
  kExpIncorrectSyntax = 2,    // also for brackets and functions nested too deeply
  kExpParenthesis = 3,
  kExpRealFormat = 4,
  kExpIllegalFunction = 5,
  kExpUndefined = 6,
  kExpTooLarge = 7,
  kExpComplex = 8,
  kExpDivisionByZero = 9,
};

// The message of an error code, as the users of the evaluator show it.
std::string EditExpErrorMessage(int code);

// Functions added to the built-in table by another user of the evaluator (the
// payroll's formulas). Each takes one argument, read like the argument of a
// built-in function, and answers a value; setting `error` to a code from 1 to
// 9 fails the evaluation with that code. Built-in names are matched first, so
// an added function never changes what an existing text means.
class TEditExpFunctions {
 public:
  using Function = std::function<double(double argument, int& error)>;
  struct Entry {
    std::string name;  // upper case letters
    Function apply;
  };

  // Throws std::invalid_argument for a name that is empty or not made of
  // letters A to Z (in any case), since no text could call it.
  void Add(std::string_view name, Function apply);
  const std::vector<Entry>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

struct TEditExpResult {
  double value = 0;  // 0 whenever error is not 0
  int error = kExpNoError;
};

// Evaluates one text (already holding its variables' values).
TEditExpResult EvaluateExpression(std::string_view text, const TEditExpFunctions* extra = nullptr);

// Replaces the variables of a grid in an upper-cased text: for each row from 1
// down to the first empty name in column 1, every "[NAME]" becomes the text of
// column 2. Only grids with more than 2 columns and more than 1 row are read.
// False when a value keeps bringing its own token back, in which case the
// replacement stops after a bounded number of passes.
bool ReplaceGridVariables(std::string& text, const TStringGrid& grid);

// The evaluator object of the journal generator: a text, an optional table of
// variables, and the results of the last evaluation. Value, SValue and Exp
// evaluate the text afresh on every call.
class TEditExp {
 public:
  TEditExp() = default;

  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }

  // Format of SValue: empty for the 15-significant-digit general form;
  // otherwise "0", "#", ".", "," placeholders, quoted literals and up to three
  // ";" sections (positive;negative;zero).
  const std::string& Mask() const { return FMask; }
  void SetMask(std::string mask) { FMask = std::move(mask); }

  // The table of variables (not owned): row 0 is a heading, from row 1 on
  // column 1 holds a name and column 2 its value.
  const TStringGrid* VarGrid() const { return FVarGrid; }
  void SetVarGrid(const TStringGrid* grid) { FVarGrid = grid; }
  bool UseVar() const { return FUseVar; }
  void SetUseVar(bool use_var) { FUseVar = use_var; }

  // Functions beyond the built-in table (not owned); none by default.
  const TEditExpFunctions* ExtraFunctions() const { return extra_; }
  void SetExtraFunctions(const TEditExpFunctions* functions) { extra_ = functions; }

  double Value();
  std::string SValue();
  // The text as evaluated: upper case, variables replaced.
  std::string Exp();

  // Of the last evaluation; neither evaluates.
  std::string GetError() const { return EditExpErrorMessage(FError); }
  bool Error() const { return FError != kExpNoError; }
  int ErrorCode() const { return FError; }

 protected:
  void Evaluate();

  double FValue = 0;
  std::string FMask;
  int FError = kExpNoError;
  const TStringGrid* FVarGrid = nullptr;
  bool FUseVar = false;
  std::string FExp;

 private:
  std::string text_;
  const TEditExpFunctions* extra_ = nullptr;
};

// A value written with a FormatFloat-style mask (see TEditExp::Mask); the
// empty mask gives the general form.
std::string FormatFloatMask(double value, std::string_view mask);

}  // namespace brulon
