#pragma once
// Conversions between attribute text and the binding value types
// (text, integer, short integer, decimal), independent of the locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brulon {

// Whole numbers: optional blanks and sign, decimal digits, within the type's
// range. Empty text (a null node value) does not convert: nullopt.
std::optional<int32_t> XmlToInteger(std::string_view text);
std::optional<int16_t> XmlToShortInteger(std::string_view text);

// Never fails: leading spaces, one optional sign, then decimal digits, or
// hexadecimal digits after "$", "x" or "0x" (either case), taken as a 32-bit
// pattern. Empty text, no digits, anything left over, a decimal value
// outside the signed 32-bit range or a hexadecimal one of more than 32 bits
// read 0.
int32_t XmlToIntegerOrZero(std::string_view text);

// Empty or blank text reads 0; "NaN", "INF" and "-INF" in any letter case
// read as those values; otherwise a number with "." as decimal separator.
std::optional<double> XmlToDecimal(std::string_view text);

std::string XmlFromInteger(int64_t value);

// "NaN", "INF", "-INF"; otherwise at most 15 significant digits, "." as
// separator, no trailing zeros, scientific form below 0.00001 or beyond
// 15 integer digits (100, 0.1, 0.00001, 1E-6, 1E15).
std::string XmlFromDecimal(double value);

// An amount written with exactly two decimals: the text is read as a
// number ("." separator; anything else counts as 0), rounded half away
// from zero within 15 significant digits; beyond 15 integer digits the
// general form is used.
std::string XmlAmountTwoDecimals(std::string_view text);

}  // namespace brulon
