/*
 * Reads the amounts and rates of in-box files into scaled integers and writes them back as text
 * with a fixed number of decimals. Both writers share FixedText. Amount steps that can outgrow
 * TCurrency are worked out in 128 bits and go through FromCents, which throws when the result does
 * not fit.
 */
#include "cfdi/inbox/inbox_ini_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace brulon {

namespace {

// Beyond this a rate is no rate of a tax; it counts as unreadable.
constexpr double kLargestRate = 1e12;

std::string FixedText(int64_t value, int decimals) {
  const bool negative = value < 0;
  // Negated as unsigned, so the smallest int64_t does not overflow. With -5 and 2 decimals the
  // remainder "5" is padded to "05", giving "-0.05"; `decimals` must be at least 1.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string fraction = std::to_string(magnitude % scale);
  fraction.insert(0, decimals - fraction.size(), '0');
  std::string out = (negative && magnitude != 0) ? "-" : "";
  return out + std::to_string(magnitude / scale) + "." + fraction;
}

}  // namespace

TCurrency InboxAmountOf(std::string_view text) { return TCurrency::FromText(text).value_or(TCurrency()); }

int64_t InboxRateMillionthsOf(std::string_view text) {
  const auto number = ParseNumber(text);
  // The limit keeps the scaled rate within 1e18, which int64_t and llround can hold.
  if (!number || !std::isfinite(*number) || std::fabs(*number) > kLargestRate) return 0;
  return static_cast<int64_t>(std::llround(RoundHalfEven(*number, 6) * 1e6));
}

std::string InboxAmountText(TCurrency value) { return FixedText(RoundToCents(value).Raw() / 100, 2); }

std::string InboxRateText(int64_t millionths) { return FixedText(millionths, 6); }

TCurrency TruncateToCents(TCurrency value) { return TCurrency::FromRaw(value.Raw() / 100 * 100); }

namespace {

// Whole cents as a TCurrency; beyond its range EAmountOutOfRange names `of`.
TCurrency FromCents(__int128 cents, TCurrency of) {
  const __int128 raw = cents * 100;
  if (raw > std::numeric_limits<int64_t>::max() || raw < std::numeric_limits<int64_t>::min())
    throw EAmountOutOfRange(of.ToText());
  return TCurrency::FromRaw(static_cast<int64_t>(raw));
}

}  // namespace

TCurrency RoundToCents(TCurrency value) {
  const __int128 raw = value.Raw();
  // Integer division cuts toward zero, so half a cent is added away from zero first: raw 10050
  // (1.0050) gives 101 cents, and -10050 gives -101.
  return FromCents(raw >= 0 ? (raw + 50) / 100 : (raw - 50) / 100, value);
}

TCurrency TaxOfBase(TCurrency base, int64_t rate_millionths) {
  // ten-thousandths × millionths = 1e-10; a cent is 1e8 of those.
  const __int128 product = static_cast<__int128>(base.Raw()) * rate_millionths;
  // 100.00 at 0.106667 is 1000000 × 106667 = 106667000000, which gives 1066 cents, or 10.66.
  return FromCents(product / 100000000, base);
}

std::optional<int> DigitsAt(std::string_view text, size_t from, size_t count) {
  if (from + count > text.size()) return std::nullopt;
  int value = 0;
  const auto part = text.substr(from, count);
  const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops at the first character it cannot use, so the end is compared too: "1x" is
  // refused, not read as 1.
  if (result.ec != std::errc() || result.ptr != part.data() + part.size()) return std::nullopt;
  return value;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace brulon
