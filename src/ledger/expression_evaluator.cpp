#include "ledger/expression_evaluator.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "base/numbers.h"

namespace brulon {
namespace {

constexpr double kLimit = 1e37;        // the overflow rule's bound on running values
constexpr double kExpLimit = 85;       // largest exponent of e the functions and powers allow
constexpr int kMaxNesting = 200;       // brackets and function arguments, to bound the recursion
constexpr int kMaxVariablePasses = 1000;
constexpr size_t kMaxExpandedLength = size_t{1} << 20;
constexpr double kPi = 3.141592653589793;
constexpr char kEnd = '\r';
constexpr int kMaxMaskDecimals = 18;

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOpening(char c) { return c == '(' || c == '[' || c == '{'; }
bool IsClosing(char c) { return c == ')' || c == ']' || c == '}'; }

bool IsAccepted(char c) {
  if (IsLetter(c) || IsDigit(c) || IsOpening(c) || IsClosing(c)) return true;
  switch (c) {
    case '*': case '+': case '-': case '/': case '^':
    case kEnd: case ' ': case '!': case '.':
      return true;
    default:
      return false;
  }
}

// The built-in functions in matching order: a longer name that begins with a
// shorter one comes first.
enum class Builtin {
  Pi, Abs, Sqrt, Sqr, Lng, Log, Exp, Fact, Sinh, Cosh, Tanh, Sech, Csch, Coth,
  Sin, Cos, Tan, Sec, Csc, Cot, Asin, Acos, Atan
};
struct BuiltinName {
  std::string_view name;
  Builtin function;
};
constexpr BuiltinName kBuiltins[] = {
    {"PI", Builtin::Pi},     {"ABS", Builtin::Abs},   {"SQRT", Builtin::Sqrt}, {"SQR", Builtin::Sqr},
    {"LNG", Builtin::Lng},   {"LOG", Builtin::Log},   {"EXP", Builtin::Exp},   {"FACT", Builtin::Fact},
    {"SINH", Builtin::Sinh}, {"COSH", Builtin::Cosh}, {"TANH", Builtin::Tanh}, {"SECH", Builtin::Sech},
    {"CSCH", Builtin::Csch}, {"COTH", Builtin::Coth}, {"SIN", Builtin::Sin},   {"COS", Builtin::Cos},
    {"TAN", Builtin::Tan},   {"SEC", Builtin::Sec},   {"CSC", Builtin::Csc},   {"COT", Builtin::Cot},
    {"ASIN", Builtin::Asin}, {"ACOS", Builtin::Acos}, {"ATAN", Builtin::Atan},
};

// Reads a decimal literal ("12.5", "2E+3", ".5") with "." as the point,
// whatever the process locale. Literals beyond the range of a double fail.
bool ReadLiteral(std::string_view digits, double& value) {
  if (digits.empty()) return false;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ptr != digits.data() + digits.size()) return false;
  if (result.ec == std::errc()) return true;
  if (result.ec != std::errc::result_out_of_range) return false;
  // from_chars gives no value when out of range: underflow reads as the
  // nearest value (usually 0), overflow fails.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string copy(digits);
  value = strtod_l(copy.c_str(), nullptr, c_locale);
  return std::isfinite(value);
}

// One evaluation: the text, the current character and its 1-based position,
// the error code and the four condition flags.
class Parser {
 public:
  Parser(std::string_view text, const TEditExpFunctions* extra) : text_(text), extra_(extra) {}

  TEditExpResult Run() {
    Next();
    double result = Expression();
    if (Ok() && ch_ != kEnd) error_ = kExpIncorrectSyntax;
    if (error_ == kExpNoError && !std::isfinite(result)) overflow_ = true;
    if (!defined_) error_ = kExpUndefined;
    if (overflow_) error_ = kExpTooLarge;
    if (complex_) error_ = kExpComplex;
    if (division_by_zero_) error_ = kExpDivisionByZero;
    if (error_ != kExpNoError) result = 0;
    return {result, error_};
  }

 private:
  bool Ok() const {
    return defined_ && !overflow_ && !complex_ && !division_by_zero_ && error_ == kExpNoError;
  }

  char At(size_t position) const {  // 1-based; the end reads as CR
    return position >= 1 && position <= text_.size() ? UpperAscii(text_[position - 1]) : kEnd;
  }

  // Blanks are skipped; an illegal character stays current with error 1.
  void Next() {
    do {
      ++pos_;
      ch_ = At(pos_);
      if (!IsAccepted(ch_)) error_ = kExpIllegalCharacter;
    } while (ch_ == ' ');
  }

  // The current character is read again as the start of a factor after "*".
  void ImplyMultiplication() {
    ch_ = '*';
    --pos_;
  }

  // Overflow rules for a running value a and an operand b.
  static bool MultiplicationOverflows(double a, double b) {
    return std::fabs(a) > 1 && std::fabs(b) > kLimit / std::fabs(a);
  }
  static bool AdditionOverflows(double a, double b) { return b > 0 ? a > kLimit - b : a < -kLimit - b; }
  static bool SubtractionOverflows(double a, double b) { return b < 0 ? a > b + kLimit : a < b - kLimit; }
  static bool DivisionOverflows(double a, double b) {
    if (b == 0) return true;
    return std::fabs(a) > 1 && std::fabs(1 / b) > kLimit / std::fabs(a);
  }

  // a / b with the division rules; b is not 0. A quotient that leaves the
  // range of a double (a small dividend over a tiny divisor) is an overflow
  // too, so no infinity ever reaches a result.
  double Divide(double a, double b) {
    if (DivisionOverflows(a, b)) return Overflow();
    double q = a / b;
    return std::isfinite(q) ? q : Overflow();
  }

  double Overflow() { overflow_ = true; return 0; }
  double Complex() { complex_ = true; return 0; }
  double DivisionByZero() { division_by_zero_ = true; return 0; }

  double Expression() {
    if (!Ok()) return 0;
    char sign = 0;
    if (ch_ == '+' || ch_ == '-') {
      sign = ch_;
      Next();
    }
    double result = Term();
    if (sign == '-') result = -result;
    while (Ok() && (ch_ == '+' || ch_ == '-')) {
      char op = ch_;
      Next();
      double term = Term();
      if (!Ok()) return 0;
      bool overflows = op == '+' ? AdditionOverflows(result, term) : SubtractionOverflows(result, term);
      if (overflows) return Overflow();
      result = op == '+' ? result + term : result - term;
    }
    return result;
  }

  double Term() {
    if (!Ok()) return 0;
    double result = Power();
    for (;;) {
      if (!Ok()) return 0;
      if (IsOpening(ch_) || IsLetter(ch_) || IsDigit(ch_) || ch_ == '.') ImplyMultiplication();
      if (ch_ != '*' && ch_ != '/') return result;
      char op = ch_;
      Next();
      double operand = Power();
      if (!Ok()) return 0;
      if (op == '*') {
        if (MultiplicationOverflows(result, operand)) return Overflow();
        result *= operand;
      } else {
        if (operand == 0) return DivisionByZero();
        result = Divide(result, operand);
      }
    }
  }

  // Powers work left to right: 2^3^2 is (2^3)^2.
  double Power() {
    if (!Ok()) return 0;
    double result = SignedFactor();
    while (Ok() && ch_ == '^') {
      Next();
      double exponent = SignedFactor();
      if (!Ok()) return 0;
      result = PowerStep(result, exponent);
    }
    return result;
  }

  // exp(e ln b), so powers are approximate; 0 to any power is complex.
  double PowerStep(double base, double exponent) {
    if ((base < 0 && exponent != std::trunc(exponent)) || base == 0) return Complex();
    double log_base = std::log(std::fabs(base));
    if (MultiplicationOverflows(log_base, exponent)) return Overflow();
    double product = log_base * exponent;
    if (!(product <= kExpLimit)) return Overflow();
    double result = std::exp(product);
    if (base < 0 && std::fmod(std::trunc(std::fabs(exponent)), 2.0) == 1.0) result = -result;
    return result;
  }

  // Inside a term a minus binds tighter than "^": 3*-2^2 is 12.
  double SignedFactor() {
    if (!Ok()) return 0;
    if (ch_ == '-') {
      Next();
      return -Factor(true);
    }
    return Factor(true);
  }

  // `factorial` is false while a function's argument is read: a "!" that
  // follows is then left for the function's result.
  double Factor(bool factorial) {
    if (!Ok()) return 0;
    if (depth_ >= kMaxNesting) {
      error_ = kExpIncorrectSyntax;
      return 0;
    }
    ++depth_;
    double result = FactorBody(factorial);
    --depth_;
    return result;
  }

  double FactorBody(bool factorial) {
    double result;
    if (IsDigit(ch_) || ch_ == '.') {
      result = Number();
    } else if (IsOpening(ch_)) {
      Next();
      result = Expression();
      if (!Ok() || !IsClosing(ch_)) {
        error_ = kExpParenthesis;  // whatever failed inside
        return 0;
      }
      Next();
      if (Ok() && !(ch_ == '*' || ch_ == '+' || ch_ == '-' || ch_ == '/' || ch_ == '^' || ch_ == '!' ||
                    IsOpening(ch_) || IsClosing(ch_) || ch_ == kEnd))
        ImplyMultiplication();  // (2)3 is 6
    } else if (!Function(result)) {
      if (Ok()) error_ = IsLetter(ch_) ? kExpIllegalFunction : kExpIncorrectSyntax;
      return 0;
    }
    if (Ok() && factorial && ch_ == '!') {
      result = Factorial(result);
      Next();
    }
    return result;
  }

  double Number() {
    size_t start = pos_;
    while (IsDigit(ch_)) Next();
    if (ch_ == '.') {
      Next();
      while (IsDigit(ch_)) Next();
    }
    if (ch_ == 'E') {
      Next();
      if (ch_ == 'X') {
        --pos_;  // the number ends before "E": 2EXP(1) is 2 times e
      } else {
        if (!(IsDigit(ch_) || ch_ == '+' || ch_ == '-')) {
          error_ = kExpRealFormat;
          return 0;
        }
        if (!IsDigit(ch_)) Next();
        while (IsDigit(ch_)) Next();
      }
    }
    // The literal runs up to the character before the current one; blanks
    // inside it are skipped (1 000.5 is 1000.5).
    std::string_view span = text_.substr(start - 1, pos_ - start);
    double value = 0;
    bool read;
    if (span.find(' ') == std::string_view::npos) {
      read = ReadLiteral(span, value);  // from_chars takes "e" and "E" alike
    } else {
      std::string digits;
      for (char c : span)
        if (c != ' ') digits.push_back(c);
      read = ReadLiteral(digits, value);
    }
    if (!read) {
      error_ = kExpRealFormat;
      return 0;
    }
    return value;
  }

  bool NameAt(std::string_view name) const {
    for (size_t i = 0; i < name.size(); ++i)
      if (At(pos_ + i) != name[i]) return false;
    return true;
  }

  // A function name at the current position, its argument and its result.
  bool Function(double& result) {
    for (const BuiltinName& builtin : kBuiltins) {
      if (!NameAt(builtin.name)) continue;
      pos_ += builtin.name.size() - 1;
      Next();
      if (builtin.function == Builtin::Pi) {
        result = kPi;
      } else {
        double argument = Factor(false);
        result = Ok() ? ApplyBuiltin(builtin.function, argument) : 0;
      }
      result = FinishFunction(result);
      return true;
    }
    if (extra_ != nullptr) {
      for (const TEditExpFunctions::Entry& entry : extra_->Entries()) {
        if (!NameAt(entry.name)) continue;
        pos_ += entry.name.size() - 1;
        Next();
        double argument = Factor(false);
        result = 0;
        if (Ok()) {
          int code = kExpNoError;
          try {
            result = entry.apply(argument, code);
          } catch (const std::exception&) {
            code = kExpUndefined;  // the evaluator answers with codes, never raises
          }
          if (code != kExpNoError) result = Fail(code);
        }
        result = FinishFunction(result);
        return true;
      }
    }
    return false;
  }

  double FinishFunction(double result) {
    if (Ok() && !std::isfinite(result)) return Overflow();
    return Ok() ? result : 0;
  }

  // An added function's code becomes the matching condition.
  double Fail(int code) {
    switch (code) {
      case kExpUndefined: defined_ = false; break;
      case kExpTooLarge: overflow_ = true; break;
      case kExpComplex: complex_ = true; break;
      case kExpDivisionByZero: division_by_zero_ = true; break;
      default: error_ = code >= kExpIllegalCharacter && code <= kExpIllegalFunction ? code : kExpUndefined;
    }
    return 0;
  }

  double Factorial(double x) {
    if (x < 0 || x != std::trunc(x)) {
      defined_ = false;
      return 0;
    }
    if (x >= 33) return Overflow();
    double product = 1;
    for (int i = 2; i <= static_cast<int>(x); ++i) product *= i;
    return product;
  }

  double Sinh(double x) {
    if (std::fabs(x) > kExpLimit) return Overflow();
    return (std::exp(x) - std::exp(-x)) / 2;
  }
  double Cosh(double x) {
    if (std::fabs(x) > kExpLimit) return Overflow();
    return (std::exp(x) + std::exp(-x)) / 2;
  }
  // Quotients of the hyperbolic functions: division by zero, then the
  // division rule.
  double HyperbolicQuotient(double dividend, double divisor) {
    if (!Ok()) return 0;
    if (divisor == 0) return DivisionByZero();
    return Divide(dividend, divisor);
  }
  double PlainQuotient(double dividend, double divisor) {
    if (divisor == 0) return DivisionByZero();
    return dividend / divisor;
  }

  double ApplyBuiltin(Builtin function, double x) {
    switch (function) {
      case Builtin::Pi: return kPi;
      case Builtin::Abs: return std::fabs(x);
      case Builtin::Sqrt: return x < 0 ? Complex() : std::sqrt(x);
      case Builtin::Sqr: return x >= 1e19 ? Overflow() : x * x;  // signed on purpose
      case Builtin::Lng:
        if (x < 0) return Complex();
        if (x == 0) return Overflow();
        return std::log(x);
      case Builtin::Log:
        if (x < 0) return Complex();
        if (x == 0) return Overflow();
        return std::log(x) / std::log(10.0);
      case Builtin::Exp:
        if (std::fabs(x) < kExpLimit) return std::exp(x);
        return x >= 0 ? Overflow() : 0;
      case Builtin::Fact: return Factorial(x);
      case Builtin::Sinh: return Sinh(x);
      case Builtin::Cosh: return Cosh(x);
      case Builtin::Tanh: {
        double s = Sinh(x), c = Cosh(x);
        return HyperbolicQuotient(s, c);
      }
      case Builtin::Sech: {
        double c = Cosh(x);
        return HyperbolicQuotient(1, c);
      }
      case Builtin::Csch: {
        double s = Sinh(x);
        return HyperbolicQuotient(1, s);
      }
      case Builtin::Coth: {
        double s = Sinh(x), c = Cosh(x);
        return HyperbolicQuotient(c, s);
      }
      case Builtin::Sin: return std::sin(x);
      case Builtin::Cos: return std::cos(x);
      case Builtin::Tan: return PlainQuotient(std::sin(x), std::cos(x));
      case Builtin::Sec: return PlainQuotient(1, std::cos(x));
      case Builtin::Csc: return PlainQuotient(1, std::sin(x));
      case Builtin::Cot: return PlainQuotient(std::cos(x), std::sin(x));
      case Builtin::Asin:
        if (std::fabs(x) > 1) return Complex();
        if (std::fabs(x) == 1) return x / std::fabs(x) * kPi / 2;
        return std::atan(x / std::sqrt(1 - x * x));
      case Builtin::Acos:
        if (std::fabs(x) > 1) return Complex();
        if (x == 0) return kPi / 2;
        if (x == 1) return 0;
        if (x == -1) return kPi;
        return std::atan(std::sqrt(1 - x * x) / x) + (x < 0 ? kPi : 0);
      case Builtin::Atan: return std::atan(x);
    }
    return 0;
  }

  std::string_view text_;
  const TEditExpFunctions* extra_;
  size_t pos_ = 0;
  char ch_ = kEnd;
  int error_ = kExpNoError;
  bool defined_ = true;
  bool overflow_ = false;
  bool complex_ = false;
  bool division_by_zero_ = false;
  int depth_ = 0;
};

void UpperCaseAscii(std::string& text) {
  for (char& c : text) c = UpperAscii(c);
}

// Digits of a rounded value: integer part and the kept decimals.
struct MaskNumber {
  std::string integer;
  std::string fraction;
};

MaskNumber SplitDigits(double magnitude, int decimals) {
  double rounded = RoundHalfAway(magnitude, decimals);
  char buffer[400];  // the largest double has 309 integer digits; decimals are at most 18
  auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, decimals);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  MaskNumber number;
  size_t point = text.find('.');
  number.integer = std::string(text.substr(0, point));
  if (point != std::string_view::npos) number.fraction = std::string(text.substr(point + 1));
  return number;
}

std::vector<std::string_view> MaskSections(std::string_view mask) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    char c = mask[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(mask.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(mask.substr(start));
  return sections;
}

}  // namespace

std::string EditExpErrorMessage(int code) {
  switch (code) {
    case kExpNoError: return " No error ";
    case kExpIllegalCharacter: return " Illegal character";
    case kExpIncorrectSyntax: return " Incorrect syntax";
    case kExpParenthesis: return " Illegal or missing parenthese";
    case kExpRealFormat: return " Incorrect real format";
    case kExpIllegalFunction: return " Illegal function";
    case kExpUndefined: return " Result is undefined";
    case kExpTooLarge: return " Result is too large";
    case kExpComplex: return " Result is complex";
    case kExpDivisionByZero: return " Division by zero";
    default: return "";
  }
}

void TEditExpFunctions::Add(std::string_view name, Function apply) {
  std::string upper(name);
  UpperCaseAscii(upper);
  bool letters = !upper.empty();
  for (char c : upper) letters = letters && IsLetter(c);
  if (!letters) throw std::invalid_argument("Expression function name must be letters A to Z: " + upper);
  if (!apply) throw std::invalid_argument("Expression function without a body: " + upper);
  entries_.push_back({std::move(upper), std::move(apply)});
}

TEditExpResult EvaluateExpression(std::string_view text, const TEditExpFunctions* extra) {
  return Parser(text, extra).Run();
}

bool ReplaceGridVariables(std::string& text, const TStringGrid& grid) {
  if (grid.ColCount() <= 2 || grid.RowCount() <= 1) return true;
  const size_t length_limit = text.size() + kMaxExpandedLength;
  for (int row = 1; row < grid.RowCount(); ++row) {
    const std::string& name = grid.Cells(1, row);
    if (name.empty()) break;
    std::string token = "[" + name + "]";
    UpperCaseAscii(token);
    const std::string& value = grid.Cells(2, row);
    // Always from the start of the text: a value holding a later row's token
    // is expanded by that row. A value holding its own token would bring it
    // back for ever, so the passes are bounded.
    int passes = 0;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
      if (++passes > kMaxVariablePasses || text.size() - token.size() + value.size() > length_limit)
        return false;
      text.replace(at, token.size(), value);
    }
  }
  return true;
}

void TEditExp::Evaluate() {
  FExp = text_;
  UpperCaseAscii(FExp);
  if (FUseVar && FVarGrid != nullptr && !ReplaceGridVariables(FExp, *FVarGrid)) {
    // A variable that never resolves counts as a token left unreplaced.
    FValue = 0;
    FError = kExpParenthesis;
    return;
  }
  TEditExpResult result = EvaluateExpression(FExp, extra_);
  FValue = result.value;
  FError = result.error;
}

double TEditExp::Value() {
  Evaluate();
  return FValue;
}

std::string TEditExp::SValue() {
  Evaluate();
  return FormatFloatMask(FValue, FMask);
}

std::string TEditExp::Exp() {
  Evaluate();
  return FExp;
}

std::string FormatFloatMask(double value, std::string_view mask) {
  if (mask.empty() || !std::isfinite(value)) return FormatGeneral(value);
  std::vector<std::string_view> sections = MaskSections(mask);
  std::string_view section = sections[0];
  bool sign = value < 0;
  if (value < 0 && sections.size() > 1 && !sections[1].empty()) {
    section = sections[1];
    sign = false;  // the negative section writes its own sign, if any
  } else if (value == 0 && sections.size() > 2 && !sections[2].empty()) {
    section = sections[2];
  }

  // Placeholders: "0" forces a digit, "#" shows one when there is one; a
  // "," anywhere among them groups thousands. Literal text stays before and
  // after the number.
  std::string prefix, suffix;
  int integer_zeros = 0, fraction_zeros = 0, fraction_places = 0;
  bool grouping = false, point = false, placeholders = false;
  char quote = 0;
  for (char c : section) {
    if (quote) {
      if (c == quote) quote = 0;
      else (placeholders ? suffix : prefix).push_back(c);
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '0' || c == '#') {
      placeholders = true;
      suffix.clear();  // text between placeholders is not kept
      if (point) {
        if (fraction_places == kMaxMaskDecimals) continue;
        ++fraction_places;
        if (c == '0') fraction_zeros = fraction_places;
      } else if (c == '0') {
        ++integer_zeros;
      }
    } else if (c == '.' && !point) {
      point = true;
      placeholders = true;
    } else if (c == ',') {
      grouping = true;
    } else {
      (placeholders ? suffix : prefix).push_back(c);
    }
  }
  if (!placeholders) return prefix + suffix;

  MaskNumber number = SplitDigits(std::fabs(value), fraction_places);
  if (number.integer == "0" && integer_zeros == 0) number.integer.clear();
  if (static_cast<int>(number.integer.size()) < integer_zeros)
    number.integer.insert(0, static_cast<size_t>(integer_zeros) - number.integer.size(), '0');
  while (static_cast<int>(number.fraction.size()) > fraction_zeros && number.fraction.back() == '0')
    number.fraction.pop_back();
  if (grouping)
    for (int i = static_cast<int>(number.integer.size()) - 3; i > 0; i -= 3)
      number.integer.insert(static_cast<size_t>(i), ",");
  bool all_zero = number.integer.find_first_not_of("0,") == std::string::npos &&
                  number.fraction.find_first_not_of('0') == std::string::npos;
  std::string out = prefix;
  if (sign && !all_zero) out += "-";
  out += number.integer;
  if (!number.fraction.empty()) out += "." + number.fraction;
  out += suffix;
  return out;
}

}  // namespace brulon
