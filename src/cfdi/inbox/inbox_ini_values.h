#pragma once
// Value forms of the in-box INI conversions: amounts held as TCurrency (four
// decimals) and written with two, rates held as millionths and written with
// six, so that 10.6667 % stays 0.106667 and never becomes 0.110000.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/numbers.h"

namespace brulon {

// An empty or unreadable text counts as 0; an amount beyond the range of
// TCurrency throws EAmountOutOfRange.
TCurrency InboxAmountOf(std::string_view text);
// A rate text read to six decimals, ties to even; unreadable counts as 0.
int64_t InboxRateMillionthsOf(std::string_view text);

// Exactly two decimals, halves away from zero, no sign for zero ("1234.50").
std::string InboxAmountText(TCurrency value);
// Exactly six decimals ("0.160000").
std::string InboxRateText(int64_t millionths);

TCurrency TruncateToCents(TCurrency value);
TCurrency RoundToCents(TCurrency value);  // halves away from zero
// base × rate, cut to cents toward zero.
TCurrency TaxOfBase(TCurrency base, int64_t rate_millionths);

// The decimal digits at [from, from + count) of `text` as a number;
// nullopt when they are not all there or not all digits.
std::optional<int> DigitsAt(std::string_view text, size_t from, size_t count);

// Lower-cases only the letters A to Z.
std::string AsciiLower(std::string_view text);

}  // namespace brulon
