/*
 * Turns numbers into XML text and back without keeping any state between calls. The strict readers
 * return nullopt for text they can't convert, while XmlToIntegerOrZero walks the characters itself
 * and answers 0 instead. On the way out, the shared general form does most of the work, and the
 * code here adjusts only the cases where XML text needs another shape.
 */
#include "cfdi/xml/xml_values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"

namespace brulon {
namespace {

// The range is checked on the parsed number before narrowing, so "40000" read as int16_t gives
// nullopt instead of wrapping to a negative value.
template <class Integer>
std::optional<Integer> ToWholeNumber(std::string_view text) {
  auto number = ParseInteger(text);
  if (!number || *number < std::numeric_limits<Integer>::min() ||
      *number > std::numeric_limits<Integer>::max())
    return std::nullopt;
  return static_cast<Integer>(*number);
}

}  // namespace

std::optional<int32_t> XmlToInteger(std::string_view text) { return ToWholeNumber<int32_t>(text); }

std::optional<int16_t> XmlToShortInteger(std::string_view text) { return ToWholeNumber<int16_t>(text); }

int32_t XmlToIntegerOrZero(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) return 0;
  // Accumulated in 64 bits, stopped before it can overflow.
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return 0;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Tested after every digit, so the next step multiplies at most 0xFFFFFFFF by 16 and stays far
    // inside 64 bits. Leading zeros cost nothing, however many there are.
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (hex) {
    const uint32_t pattern = static_cast<uint32_t>(value);
    // Negated as unsigned, where wrapping is defined: "-$1" becomes 0xFFFFFFFF and reads -1, just
    // as "$FFFFFFFF" does.
    const uint32_t result = negative ? 0u - pattern : pattern;
    return static_cast<int32_t>(result);
  }
  // The loop lets magnitudes up to 4294967295 through, so the signed range is still to be checked:
  // "-2147483648" is kept, "2147483648" reads 0.
  const int64_t signed_value = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  if (signed_value < std::numeric_limits<int32_t>::min() ||
      signed_value > std::numeric_limits<int32_t>::max())
    return 0;
  return static_cast<int32_t>(signed_value);
}

std::optional<double> XmlToDecimal(std::string_view text) {
  std::string_view body = Trim(text);
  if (body.empty()) return 0.0;
  if (SameText(body, "NaN")) return std::numeric_limits<double>::quiet_NaN();
  if (SameText(body, "INF")) return std::numeric_limits<double>::infinity();
  if (SameText(body, "-INF")) return -std::numeric_limits<double>::infinity();
  return ParseNumber(body);
}

std::string XmlFromInteger(int64_t value) { return std::to_string(value); }

std::string XmlFromDecimal(double value) {
  if (std::isnan(value)) return "NaN";
  std::string text = FormatGeneral(value);
  // The shared general form turns scientific below 0.0001; here the
  // threshold is 0.00001, so the values of exponent -5 are written fixed.
  const size_t e = text.find("E-5");
  // "E-5" also begins exponents such as E-50, so it must end the text.
  if (e == std::string::npos || e + 3 != text.size()) return text;
  const bool negative = text[0] == '-';
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i)
    if (text[i] != '.') digits += text[i];
  // The first digit belongs in the fifth decimal place, after four zeros: "-1.5E-5" leaves the
  // digits "15" and gives "-0.000015".
  return (negative ? "-0.0000" : "0.0000") + digits;
}

std::string XmlAmountTwoDecimals(std::string_view text) {
  double value = ParseNumber(text).value_or(0);
  if (std::fabs(value) >= 1e15) return FormatGeneral(value);
  // At most 15 significant digits: the value is taken in its 15-digit form
  // first, so 14 or 15 integer digits leave fewer than two real decimals.
  value = RoundHalfAway(ParseNumber(FormatGeneral(value)).value_or(0), 2);
  // Negative zero compares equal to 0, so "-0.004", once rounded, loses its sign here.
  if (value == 0) value = 0;  // no "-0.00"
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

}  // namespace brulon
