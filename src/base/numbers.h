#pragma once
// Number semantics the system relies on, independent of the process locale:
// the four-decimal currency type, the rounding functions, and the
// 15-significant-digit general text form with "." as decimal separator.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brulon {

// Fixed-point amount held as ten-thousandths in a 64-bit integer, from
// -922337203685477.5808 to 922337203685477.5807. Conversions from floating
// point round ties to even, as the platform's currency type does. A value or
// a result beyond the range throws EAmountOutOfRange: it is never wrapped.
class TCurrency {
 public:
  constexpr TCurrency() = default;
  static constexpr TCurrency FromRaw(int64_t ten_thousandths) {
    TCurrency c;
    c.raw_ = ten_thousandths;
    return c;
  }
  // Infinities are out of range; NaN gives 0.
  static TCurrency FromDouble(double value);
  // Parses "123.4567", "-0.5", "1E3" exactly, digit by digit (no detour
  // through a double, so all 19 digits count); more than four decimals round
  // ties to even. nullopt when the text is no number.
  static std::optional<TCurrency> FromText(std::string_view text);

  constexpr int64_t Raw() const { return raw_; }
  double ToDouble() const { return static_cast<double>(raw_) / 10000.0; }
  // General text form: no trailing zeros, "." separator ("12.5", "-3", "0.0001").
  std::string ToText() const;

  TCurrency operator+(TCurrency o) const {
    int64_t sum;
    if (__builtin_add_overflow(raw_, o.raw_, &sum)) OutOfRange(*this, " + ", o);
    return FromRaw(sum);
  }
  TCurrency operator-(TCurrency o) const {
    int64_t difference;
    if (__builtin_sub_overflow(raw_, o.raw_, &difference)) OutOfRange(*this, " - ", o);
    return FromRaw(difference);
  }
  TCurrency operator-() const { return TCurrency() - *this; }
  // Products and quotients are exact to the last digit and rounded ties to even;
  // division by zero throws std::domain_error.
  TCurrency operator*(TCurrency o) const;
  TCurrency operator/(TCurrency o) const;
  TCurrency& operator+=(TCurrency o) { return *this = *this + o; }
  TCurrency& operator-=(TCurrency o) { return *this = *this - o; }
  auto operator<=>(const TCurrency&) const = default;

 private:
  [[noreturn]] static void OutOfRange(TCurrency a, std::string_view operation, TCurrency b);
  int64_t raw_ = 0;
};

// Round to the nearest integer, ties to even (the platform's Round).
int64_t BankersRound(double value);

// Round to `decimals` decimal places, ties to even. The decision is taken on
// the value's 15-significant-digit decimal form, so 2.675 (stored as
// 2.67499999...) counts as the tie it was written as and gives 2.68.
double RoundHalfEven(double value, int decimals);

// Round to `decimals` decimal places, ties away from zero (the platform's
// SimpleRoundTo), on the same decimal form.
double RoundHalfAway(double value, int decimals);

// Cut to `decimals` decimal places toward zero, on the same decimal form.
double TruncateTo(double value, int decimals);

// The general text form with 15 significant digits: fixed notation when the
// value is at least 0.0001 in magnitude and has at most 15 integer digits,
// otherwise scientific ("1E-5", "1.5E20", "-2.5E-7"); no trailing zeros, no
// "+" in the exponent, "." as decimal separator. NaN and infinities give
// "NAN", "INF" and "-INF".
std::string FormatGeneral(double value, int significant_digits = 15);

// The value forms of the CFDI INI documents and the other key=value
// documents handed to the API server ("." separator whatever the locale):
//
// Integer text: decimal digits, no grouping, "-" for negatives (15, -3).
// (The shortest form of a number that may carry a fraction, 12.5, is
// FormatGeneral.)
std::string FormatInteger(int64_t value);
// Fixed N: exactly `decimals` decimals (0 to 20), no grouping, "-" for
// negatives. The value is first taken to 15 significant digits, then
// rounded to `decimals` places, halves away from zero: 2.675 -> "2.68",
// 0.125 with 2 -> "0.13", 17.5 with 4 -> "17.5000". A value that rounds
// to zero is written without sign ("0.00", never "-0.00").
std::string FormatFixed(double value, int decimals);
// Fixed N full: as FormatFixed, first taken to 17 significant digits, so
// that the digits a double holds survive: 1234567890.123456 with 6 gives
// "1234567890.123456" where FormatFixed gives "1234567890.123460".
std::string FormatFixedFull(double value, int decimals);
// As FormatFixed, with the integer digits grouped by "," every three:
// 1234567.5 with 2 -> "1,234,567.50".
std::string FormatGrouped(double value, int decimals);
// The date-time forms are in base/date_utils.h (DateTimeToYMDSlashT and
// DateTimeToYMDSlashBlank).

// Strict locale-independent number reading: optional blanks around, optional
// sign, digits with an optional "." part, optional exponent. No thousands
// separators. Nothing else may follow.
std::optional<double> ParseNumber(std::string_view text);
// ParseNumber for an outside amount kept as a double (six decimals where the
// columns have them): a number beyond the range of TCurrency ("1E30", 18
// integer digits, "1E400" too) throws EAmountOutOfRange instead of passing on
// a value no column holds; nullopt when the text is no number.
std::optional<double> ParseAmount(std::string_view text);
std::optional<int64_t> ParseInteger(std::string_view text);

// A text or value that does not convert to the type asked for ("'20x3' is not
// a valid integer value", an XML attribute that is no number); its class name
// appears in some answers of the system.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An amount beyond the range of TCurrency or of the column it goes to:
// "amount out of range: " and the value as it was read.
class EAmountOutOfRange : public EConvertError {
 public:
  explicit EAmountOutOfRange(std::string_view value)
      : EConvertError("amount out of range: " + std::string(value)) {}
};

}  // namespace brulon
