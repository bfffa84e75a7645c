/*
 * Rounds, formats and parses numbers by their decimal digits instead of by binary arithmetic. A
 * double goes through ToDecimalForm, which yields rounded significant digits and an exponent; the
 * rounding and fixed-form functions then cut that digit string and carry within it. Text becomes a
 * TCurrency the other way round: ReadDecimalDigits splits it into digits and a power of ten, and
 * FromText scales and rounds them in 128-bit integers. TCurrency::FromDouble joins both paths,
 * while products and quotients share DivideHalfEven. No call leaves state behind for the next.
 */
#include "base/numbers.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace brulon {
namespace {

// A finite non-zero double as its rounded decimal digits: value =
// sign * 0.d1d2...dn * 10^(exponent + 1), with digits.size() == significant.
struct DecimalForm {
  bool negative = false;
  std::string digits;
  int exponent = 0;  // of the first digit
};

// Lets to_chars do the correct rounding and takes its text apart: 1234.5 with 15 digits is written
// 1.23450000000000e+03 and gives the digits 123450000000000 and exponent 3. The value must be
// finite, because the text of an infinity or NaN has no exponent part to find.
DecimalForm ToDecimalForm(double value, int significant) {
  char buf[64];
  // The precision counts digits after the point, and one digit stands before it, hence significant
  // - 1.
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                              significant - 1);
  std::string_view text(buf, static_cast<size_t>(result.ptr - buf));
  DecimalForm form;
  if (!text.empty() && text.front() == '-') {
    form.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') form.digits.push_back(c);
  // from_chars accepts a minus but no plus, so a plus sign is stepped over and a minus is left in
  // to be read.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  form.exponent);
  return form;
}

// Text that cannot be converted leaves the initial 0 as the result.
double FromDecimalText(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// HalfEven and HalfAway differ only when the digits cut off are exactly a 5 followed by zeros.
enum class RoundMode { HalfEven, HalfAway, Truncate };

// Cuts the 15-digit form after `kept` digits and rounds the head as text. 2.675 with 2 decimals
// keeps 267 and cuts 500000000000, a tie; 7 is odd, so HalfEven goes up to 268e-2 = 2.68. Negative
// decimals cut left of the point: 1250 with -2 keeps 12, which is even, and gives 1200.
double RoundDecimal(double value, int decimals, RoundMode mode) {
  if (!std::isfinite(value) || value == 0) return value;
  DecimalForm form = ToDecimalForm(value, 15);
  int kept = form.exponent + 1 + decimals;  // digits before the cut
  // The cut lies behind the last of the 15 digits, so the original double goes back untouched and
  // keeps the bits beyond them.
  if (kept >= static_cast<int>(form.digits.size())) return value;
  // The value is below a tenth of the last place kept, as 0.004 with 1 decimal, and cannot round
  // up. The sign survives as negative zero.
  if (kept < 0) return 0.0 * (form.negative ? -1 : 1);
  std::string head = form.digits.substr(0, static_cast<size_t>(kept));
  std::string_view tail(form.digits);
  tail.remove_prefix(static_cast<size_t>(kept));
  bool up = false;
  if (mode != RoundMode::Truncate) {
    // The tail has at least one digit here because kept is less than the digit count. With just
    // one digit the search starts at the end and finds nothing, which rightly counts as a zero
    // rest.
    bool rest_zero = tail.find_first_not_of('0', 1) == std::string_view::npos;
    if (tail[0] > '5' || (tail[0] == '5' && !rest_zero)) {
      up = true;
    } else if (tail[0] == '5') {
      // An empty head stands for 0, which is even: 0.5 with 0 decimals gives 0 by HalfEven and 1
      // by HalfAway.
      if (mode == RoundMode::HalfAway) up = true;
      else up = !head.empty() && ((head.back() - '0') % 2 == 1);
    }
  }
  if (head.empty()) head = "0";
  if (up) {
    // Carries through trailing nines: 9.996 with 2 decimals has the head 999, which turns to 000
    // and gets a 1 in front, so 1000e-2 = 10.
    int i = static_cast<int>(head.size()) - 1;
    while (i >= 0 && head[static_cast<size_t>(i)] == '9') head[static_cast<size_t>(i--)] = '0';
    if (i < 0) head.insert(head.begin(), '1');
    else ++head[static_cast<size_t>(i)];
  }
  // Reading the digits back with a decimal exponent gives the double nearest to the rounded
  // decimal; dividing by a power of ten could add an error of its own.
  std::string text = (form.negative ? "-" : "") + head + "e" + std::to_string(-decimals);
  return FromDecimalText(text);
}

// Rounds a quotient of 128-bit integers to the nearest integer, ties to even.
__int128 DivideHalfEven(__int128 numerator, __int128 denominator) {
  // With the sign moved to the numerator, the remainder is compared with a positive denominator
  // below. The denominator must not be zero.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  __int128 quotient = numerator / denominator;
  __int128 remainder = numerator % denominator;
  // C++ division cuts toward zero; this turns it into a floor, so that the remainder is never
  // negative and one test serves both signs. For -25000 / 10000 the quotient -2 becomes -3 with
  // remainder 5000, a tie, and the odd -3 goes up to -2.
  if (remainder < 0) {
    remainder += denominator;
    quotient -= 1;
  }
  __int128 twice = remainder * 2;
  if (twice > denominator || (twice == denominator && (quotient % 2 != 0))) quotient += 1;
  return quotient;
}

// Tabs, line breaks and other control characters count as blanks too. The unsigned comparison
// keeps bytes from 0x80 up, as in UTF-8 letters, from looking negative and being trimmed.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

// Works on the binary value itself, not on the 15-digit form that RoundHalfEven uses: 2.5 gives 2
// and 3.5 gives 4. NaN and infinities give 0.
int64_t BankersRound(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int64_t>(std::nearbyint(value));  // default FE_TONEAREST: ties to even
}

double RoundHalfEven(double value, int decimals) {
  return RoundDecimal(value, decimals, RoundMode::HalfEven);
}

double RoundHalfAway(double value, int decimals) {
  return RoundDecimal(value, decimals, RoundMode::HalfAway);
}

double TruncateTo(double value, int decimals) {
  return RoundDecimal(value, decimals, RoundMode::Truncate);
}

std::string FormatGeneral(double value, int significant_digits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Negative zero compares equal to 0 as well, so "-0" is not written for it.
  if (value == 0) return "0";
  if (significant_digits < 1) significant_digits = 1;
  if (significant_digits > 17) significant_digits = 17;
  {
    // The plain form is what the shortest general form of the same digits
    // writes ("%.15g"); only an exponent is written otherwise here.
    char buf[64];
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, significant_digits);
    const std::string_view text(buf, static_cast<size_t>(written.ptr - buf));
    if (written.ec == std::errc() && text.find('e') == std::string_view::npos) return std::string(text);
  }
  // An exponent has to be respelled, since to_chars writes 1e-05 where this form has 1E-5. The
  // value is therefore taken apart into digits and exponent.
  DecimalForm form = ToDecimalForm(value, significant_digits);
  while (form.digits.size() > 1 && form.digits.back() == '0') form.digits.pop_back();
  std::string out = form.negative ? "-" : "";
  const int n = static_cast<int>(form.digits.size());
  // The same limits at which the general form turns to an exponent. 1.5e20 leaves the digits 15
  // and exponent 20, written as 1.5E20.
  if (form.exponent >= significant_digits || form.exponent < -4) {
    out += form.digits[0];
    if (n > 1) out += "." + form.digits.substr(1);
    out += "E" + std::to_string(form.exponent);
    return out;
  }
  if (form.exponent < 0) {
    out += "0." + std::string(static_cast<size_t>(-form.exponent - 1), '0') + form.digits;
    return out;
  }
  const int integer_digits = form.exponent + 1;
  if (n <= integer_digits) {
    out += form.digits + std::string(static_cast<size_t>(integer_digits - n), '0');
  } else {
    out += form.digits.substr(0, static_cast<size_t>(integer_digits)) + "." +
           form.digits.substr(static_cast<size_t>(integer_digits));
  }
  return out;
}

std::string FormatInteger(int64_t value) { return std::to_string(value); }

namespace {

// The digits of FormatFixed: the integer part (at least "0") and exactly
// `decimals` fraction digits, rounded on the decimal form of `significant`
// digits (15, or 17 for the full form).
struct FixedDigits {
  // Set only when a non-zero digit is left after rounding: -0.001 with 2 decimals becomes 0.00.
  bool negative = false;
  std::string integer = "0";
  std::string fraction;
};

FixedDigits ToFixedDigits(double value, int decimals, int significant = 15) {
  if (decimals < 0) decimals = 0;
  if (decimals > 20) decimals = 20;
  FixedDigits out;
  out.fraction.assign(static_cast<size_t>(decimals), '0');
  // NaN and infinities come out as zero with the requested decimals, unlike in FormatGeneral,
  // which names them.
  if (!std::isfinite(value) || value == 0) return out;
  DecimalForm form = ToDecimalForm(value, significant);
  // All digits as one integer scaled by 10^decimals: the first digit stands
  // at position exponent + decimals counted from the right.
  const int kept = form.exponent + 1 + decimals;  // digits kept before the cut
  std::string head;
  bool up = false;
  // More places are wanted than there are significant digits, so zeros fill the right end.
  if (kept >= static_cast<int>(form.digits.size())) {
    head = form.digits + std::string(static_cast<size_t>(kept) - form.digits.size(), '0');
  } else if (kept >= 0) {
    head = form.digits.substr(0, static_cast<size_t>(kept));
    // One digit decides, because halves go away from zero: whatever follows a 5 cannot change the
    // outcome.
    up = form.digits[static_cast<size_t>(kept)] >= '5';
  }
  if (up) {
    // The head may be empty here: 0.006 with 2 decimals keeps no digit but rounds up, and the
    // inserted 1 becomes 0.01 after padding.
    int i = static_cast<int>(head.size()) - 1;
    while (i >= 0 && head[static_cast<size_t>(i)] == '9') head[static_cast<size_t>(i--)] = '0';
    if (i < 0) head.insert(head.begin(), '1');
    else ++head[static_cast<size_t>(i)];
  }
  // Guarantees one integer digit in front of the fraction; the two cuts below rely on that length.
  if (head.size() < static_cast<size_t>(decimals) + 1)
    head.insert(0, static_cast<size_t>(decimals) + 1 - head.size(), '0');
  out.integer = head.substr(0, head.size() - static_cast<size_t>(decimals));
  out.fraction = head.substr(head.size() - static_cast<size_t>(decimals));
  out.negative = form.negative && head.find_first_not_of('0') != std::string::npos;
  return out;
}

// The integer part comes in separately so that FormatGrouped can pass its digits with commas.
// Without decimals the point is left out too.
std::string JoinFixed(const FixedDigits& digits, const std::string& integer) {
  std::string out = digits.negative ? "-" : "";
  out += integer;
  if (!digits.fraction.empty()) out += "." + digits.fraction;
  return out;
}

}  // namespace

std::string FormatFixed(double value, int decimals) {
  FixedDigits digits = ToFixedDigits(value, decimals);
  return JoinFixed(digits, digits.integer);
}

// At 17 digits the stored binary value shows through: 2.675 is then 2.6749999999999998 and gives
// 2.67 with 2 decimals, where FormatFixed gives 2.68.
std::string FormatFixedFull(double value, int decimals) {
  FixedDigits digits = ToFixedDigits(value, decimals, 17);
  return JoinFixed(digits, digits.integer);
}

std::string FormatGrouped(double value, int decimals) {
  FixedDigits digits = ToFixedDigits(value, decimals);
  std::string grouped;
  const size_t n = digits.integer.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes in where the digits still to come are a multiple of three: of 7 digits, before
    // the second and the fifth.
    if (i > 0 && (n - i) % 3 == 0) grouped += ',';
    grouped += digits.integer[i];
  }
  return JoinFixed(digits, grouped);
}

std::optional<double> ParseNumber(std::string_view text) {
  text = TrimBlanks(text);
  // from_chars refuses a plus sign, so it is taken off here.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-3" is no number
  }
  std::string_view body = text;
  if (!body.empty() && body.front() == '-') body.remove_prefix(1);
  // from_chars would also read "inf" and "nan"; asking for a digit or a point first keeps them
  // out.
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.'))
    return std::nullopt;
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text left over, as in 12abc, and a magnitude no double can hold, as in 1E400, both give
  // nullopt.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps the sign rule of ParseNumber but reads whole numbers only: 12.0 stops at the point and
// gives nullopt, as does a value beyond 64 bits.
std::optional<int64_t> ParseInteger(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

// The raw limits are held in 128 bits so that a wide result can be compared before it is narrowed.
constexpr __int128 kRawMax = std::numeric_limits<int64_t>::max();
constexpr __int128 kRawMin = std::numeric_limits<int64_t>::min();

// 10^n for n in 0..38.
__int128 PowerOfTen(int n) {
  __int128 power = 1;
  while (n-- > 0) power *= 10;
  return power;
}

// A number text by the grammar of ParseNumber, read as its decimal digits
// (without leading zeros) times a power of ten; nullopt when it is no number.
struct DecimalDigits {
  bool negative = false;
  // Empty when the number is zero, however many zeros the text has.
  std::string digits;
  int64_t exponent = 0;
};

// Expects text already trimmed. "-12.50e1" gives the digits 1250, exponent -2 from the two
// decimals and +1 from the suffix, so 1250 * 10^-1 = 125, negative.
std::optional<DecimalDigits> ReadDecimalDigits(std::string_view text) {
  DecimalDigits out;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
  bool any_digit = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      any_digit = true;
      if (!(c == '0' && out.digits.empty())) out.digits.push_back(c);
      // Zeros dropped from the front still count as places after the point: 0.05 gives the digit 5
      // with exponent -2.
      if (point) --out.exponent;
    } else {
      break;
    }
  }
  if (!any_digit) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    int64_t exponent = 0;
    // The cap keeps a very long exponent from overflowing the 64-bit sum.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), int64_t{1} << 40);  // saturates
    out.exponent += negative_exponent ? -exponent : exponent;
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

}  // namespace

void TCurrency::OutOfRange(TCurrency a, std::string_view operation, TCurrency b) {
  throw EAmountOutOfRange(a.ToText() + std::string(operation) + b.ToText());
}

TCurrency TCurrency::FromDouble(double value) {
  if (std::isnan(value)) return TCurrency();
  if (!std::isfinite(value)) throw EAmountOutOfRange(FormatGeneral(value));
  const double rounded = RoundHalfEven(value, 4);
  const double scaled = rounded * 10000.0;
  // Below 2^53 a double holds each whole number exactly, so llround only removes the small error
  // of the multiplication.
  if (std::fabs(scaled) < 9007199254740992.0) return FromRaw(static_cast<int64_t>(std::llround(scaled)));
  // From 2^53 on the product is no longer exact, and llround past 2^63 would
  // wrap: the value's decimal digits decide, and refuse what does not fit.
  return *FromText(FormatGeneral(rounded));
}

// "1.00005" has the digits 100005 and shift -1, so five digits are kept as raw 10000; the cut 5 is
// a tie and raw is even, which gives 1.0000.
std::optional<TCurrency> TCurrency::FromText(std::string_view text) {
  text = TrimBlanks(text);
  const std::optional<DecimalDigits> number = ReadDecimalDigits(text);
  if (!number) return std::nullopt;
  if (number->digits.empty()) return TCurrency();
  // The value in ten-thousandths is digits * 10^shift.
  const int64_t shift = number->exponent + 4;
  const int64_t count = static_cast<int64_t>(number->digits.size());
  const int64_t integer_digits = count + shift;  // of the value in ten-thousandths
  // A 64-bit raw value has at most 19 digits. Refusing more here also keeps the 128-bit arithmetic
  // below from overflowing.
  if (integer_digits > 19) throw EAmountOutOfRange(text);
  __int128 raw = 0;
  bool round_up = false;
  if (integer_digits > 0) {
    const size_t kept = static_cast<size_t>(std::min(count, integer_digits));
    for (size_t i = 0; i < kept; ++i) raw = raw * 10 + (number->digits[i] - '0');
    // Fills up places the text did not write: "12" becomes 12 * 10^4 = 120000.
    if (integer_digits > count) raw *= PowerOfTen(static_cast<int>(integer_digits - count));
    if (kept < number->digits.size()) {
      const std::string_view rest = std::string_view(number->digits).substr(kept);
      const bool beyond_half = rest.find_first_not_of('0', 1) != std::string_view::npos;
      round_up = rest[0] > '5' || (rest[0] == '5' && (beyond_half || raw % 2 != 0));
    }
  } else if (integer_digits == 0) {
    // 0.5 of a ten-thousandth or less rounds to the even 0.
    const std::string_view rest = number->digits;
    // The first digit is the tenths of a ten-thousandth here, so 0.00006 rounds up to 0.0001.
    // Smaller values take neither branch and stay 0.
    round_up = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string_view::npos);
  }
  if (round_up) ++raw;
  if (number->negative) raw = -raw;
  // Checked after rounding and sign, since the negative range reaches one further than the
  // positive one.
  if (raw > kRawMax || raw < kRawMin) throw EAmountOutOfRange(text);
  return FromRaw(static_cast<int64_t>(raw));
}

// FromText serves only as the gate for syntax and range; its four-decimal result is dropped, so
// the returned double keeps further decimals.
std::optional<double> ParseAmount(std::string_view text) {
  if (!TCurrency::FromText(text)) return std::nullopt;  // throws beyond the range
  return ParseNumber(text).value_or(0.0);                // what is left unread underflowed: 1E-400
}

std::string TCurrency::ToText() const {
  int64_t whole = raw_ / 10000;
  int64_t fraction = raw_ % 10000;
  std::string out;
  // Negating after the split matters: the lowest raw value has no positive counterpart in 64 bits,
  // but its two parts have.
  if (raw_ < 0) {
    out = "-";
    whole = -whole;
    fraction = -fraction;
  }
  out += std::to_string(whole);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores the leading zeros of the fraction: 50 becomes 0050 and then .005.
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

TCurrency TCurrency::operator*(TCurrency o) const {
  // Two raw values multiply to a scale of 10^8, and dividing by 10000 brings it back: 1.5 * 2.5 is
  // 15000 * 25000 / 10000 = 37500, that is 3.75.
  const __int128 product = DivideHalfEven(static_cast<__int128>(raw_) * o.raw_, 10000);
  if (product > kRawMax || product < kRawMin) OutOfRange(*this, " * ", o);
  return FromRaw(static_cast<int64_t>(product));
}

TCurrency TCurrency::operator/(TCurrency o) const {
  if (o.raw_ == 0) throw std::domain_error("TCurrency: division by zero");
  // Scaling up before the division keeps the four decimals: 1 / 3 is 100000000 / 30000, rounded to
  // 3333, that is 0.3333.
  const __int128 quotient = DivideHalfEven(static_cast<__int128>(raw_) * 10000, o.raw_);
  if (quotient > kRawMax || quotient < kRawMin) OutOfRange(*this, " / ", o);
  return FromRaw(static_cast<int64_t>(quotient));
}

}  // namespace brulon
