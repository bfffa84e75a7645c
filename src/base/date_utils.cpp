#include "base/date_utils.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/numbers.h"
#include "base/strings.h"

namespace brulon {
namespace {

std::string Digits(int value, int width) { return ZeroFillLeft(std::to_string(value), width); }

// Characters `first` to `last` (1-based) as far as the text reaches, read as
// a whole number (leading blanks and a sign allowed, an empty part is not).
std::optional<int> FixedPart(std::string_view text, size_t first, size_t last) {
  if (first > text.size()) return std::nullopt;
  auto number = ParseInteger(text.substr(first - 1, last - first + 1));
  if (!number || *number < -99999 || *number > 99999) return std::nullopt;
  return static_cast<int>(*number);
}

}  // namespace

std::string DateToYYYYMMDD(TDateTime value) {
  TDateParts p = DecodeDateTime(value);
  return Digits(p.year % 10000, 4) + Digits(p.month, 2) + Digits(p.day, 2);
}

std::string FormatDateDMYSlash(TDateTime value) {
  TDateParts p = DecodeDateTime(value);
  return Digits(p.day, 2) + "/" + Digits(p.month, 2) + "/" + Digits(p.year, 4);
}
std::string DateToDMYSlash(TDateTime value) { return FormatDateDMYSlash(value); }

std::string FormatDateYMDSlash(TDateTime value) {
  TDateParts p = DecodeDateTime(value);
  return Digits(p.year, 4) + "/" + Digits(p.month, 2) + "/" + Digits(p.day, 2);
}
std::string DateToYMDSlash(TDateTime value) { return FormatDateYMDSlash(value); }

std::string TimeToHMS(TDateTime value) {
  TDateParts p = DecodeDateTime(value);
  return Digits(p.hour, 2) + ":" + Digits(p.minute, 2) + ":" + Digits(p.second, 2);
}

std::string DateTimeToText(TDateTime value) {
  TDateParts p = DecodeDateTime(value);
  return Digits(p.year, 4) + "-" + Digits(p.month, 2) + "-" + Digits(p.day, 2) + " " + TimeToHMS(value);
}

std::string DateTimeToYMDSlashT(TDateTime value) { return DateToYMDSlash(value) + "T" + TimeToHMS(value); }

std::string DateTimeToYMDSlashBlank(TDateTime value) { return DateToYMDSlash(value) + " " + TimeToHMS(value); }

int DaysInBimester(TDateTime value) {
  TDateParts p = DecodeDateTime(value);
  int other = p.month % 2 == 1 ? p.month + 1 : p.month - 1;
  return DaysInMonth(p.year, p.month) + DaysInMonth(p.year, other);
}

std::optional<TDateTime> TryISOTextToDateTime(std::string_view text) {
  TDateParts p;
  auto year = FixedPart(text, 1, 4), month = FixedPart(text, 6, 7), day = FixedPart(text, 9, 10);
  auto hour = FixedPart(text, 12, 13), minute = FixedPart(text, 15, 16), second = FixedPart(text, 18, 19);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  return EncodeDateTime({*year, *month, *day, *hour, *minute, *second, 0});
}

TDateTime ISOTextToDateTime(std::string_view text) {
  if (auto value = TryISOTextToDateTime(text)) return *value;
  return Now();
}

std::optional<TDateTime> YYYYMMDDToDate(std::string_view text) {
  if (Trim(text).empty()) return 0.0;
  auto year = FixedPart(text, 1, 4), month = FixedPart(text, 5, 6), day = FixedPart(text, 7, 8);
  if (!year || !month || !day) return std::nullopt;
  return EncodeDate(*year, *month, *day);
}

int YearsBetween(TDateTime now, TDateTime then) {
  const long long span = std::llabs(ToMilliseconds(now) - ToMilliseconds(then));
  constexpr long long kYear = 36525LL * 24 * 60 * 60 * 10;  // 365.25 days in milliseconds
  return static_cast<int>(span / kYear);
}

TDateTime IncMonth(TDateTime value, int months) {
  const TDateParts parts = DecodeDateTime(value);
  long long index = static_cast<long long>(parts.year) * 12 + (parts.month - 1) + months;
  const int year = static_cast<int>(index / 12);
  const int month = static_cast<int>(index % 12) + 1;
  const int day = std::min(parts.day, DaysInMonth(year, month));
  const std::optional<TDateTime> date = EncodeDate(year, month, day);
  if (!date) return value;
  return *date + (value < 0 ? -TimeOf(value) : TimeOf(value));
}

}  // namespace brulon
