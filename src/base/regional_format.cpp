#include "base/regional_format.h"

#include <array>
#include <cctype>

#include "base/numbers.h"
#include "base/strings.h"

namespace brulon {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..max_digits digits at `pos`; advances it.
std::optional<int> Digits(std::string_view text, size_t& pos, size_t max_digits, size_t* count = nullptr) {
  size_t start = pos;
  int value = 0;
  while (pos < text.size() && IsDigit(text[pos]) && pos - start < max_digits) value = value * 10 + (text[pos++] - '0');
  if (pos == start || (pos < text.size() && IsDigit(text[pos]))) return std::nullopt;
  if (count) *count = pos - start;
  return value;
}

}  // namespace

std::optional<std::string> RegionalNumberText(std::string_view text, const TRegionalFormat& format) {
  text = Trim(text);
  std::string out;
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    if (text[pos] == '-') out.push_back('-');
    ++pos;
  }
  // Integer part, with thousands groups checked so that "1,23" (a decimal
  // comma misread) is refused rather than read as 123.
  size_t group = 0;
  bool grouped = false, any_digit = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsDigit(c)) {
      out.push_back(c);
      ++group;
      any_digit = true;
    } else if (format.thousands_separator != '\0' && c == format.thousands_separator) {
      if (group == 0 || (grouped && group != 3) || (!grouped && group > 3)) return std::nullopt;
      grouped = true;
      group = 0;
    } else {
      break;
    }
  }
  if (grouped && group != 3) return std::nullopt;
  if (pos < text.size() && text[pos] == format.decimal_separator) {
    ++pos;
    size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    if (pos > start) {
      out.push_back('.');
      out.append(text.substr(start, pos - start));
      any_digit = true;
    }
  }
  if (pos != text.size() || !any_digit) return std::nullopt;
  if (out == "-" || out.empty()) return std::nullopt;
  if (out.front() == '.' || (out.front() == '-' && out.size() > 1 && out[1] == '.')) out.insert(out.front() == '-' ? 1 : 0, "0");
  return out;
}

std::optional<double> ReadRegionalNumber(std::string_view text, const TRegionalFormat& format) {
  auto plain = RegionalNumberText(text, format);
  if (!plain) return std::nullopt;
  return ParseNumber(*plain);
}

std::optional<TDateTime> ReadRegionalDate(std::string_view text, const TRegionalFormat& format) {
  text = Trim(text);
  size_t pos = 0;
  std::array<int, 3> parts{};
  std::array<size_t, 3> widths{};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || (text[pos] != '/' && text[pos] != '-' && text[pos] != '.')) return std::nullopt;
      ++pos;
    }
    auto value = Digits(text, pos, 4, &widths[i]);
    if (!value) return std::nullopt;
    parts[i] = *value;
  }
  int year, month, day;
  size_t year_width;
  if (widths[0] == 4 || format.date_order == TDateOrder::YearMonthDay) {
    year = parts[0], month = parts[1], day = parts[2], year_width = widths[0];
    if (widths[1] > 2 || widths[2] > 2) return std::nullopt;
  } else if (format.date_order == TDateOrder::DayMonthYear) {
    day = parts[0], month = parts[1], year = parts[2], year_width = widths[2];
    if (widths[0] > 2 || widths[1] > 2) return std::nullopt;
  } else {
    month = parts[0], day = parts[1], year = parts[2], year_width = widths[2];
    if (widths[0] > 2 || widths[1] > 2) return std::nullopt;
  }
  if (year_width == 2) {
    year += 2000;
  } else if (year_width != 4) {
    return std::nullopt;
  }
  TDateParts date{year, month, day};
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos < text.size() && text[pos] == 'T') ++pos;
    auto hour = Digits(text, pos, 2);
    if (!hour || pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    auto minute = Digits(text, pos, 2);
    if (!minute) return std::nullopt;
    int second = 0;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      auto s = Digits(text, pos, 2);
      if (!s) return std::nullopt;
      second = *s;
    }
    if (pos != text.size() || *hour > 23 || *minute > 59 || second > 59) return std::nullopt;
    date.hour = *hour, date.minute = *minute, date.second = second;
  }
  if (!IsValidDate(date.year, date.month, date.day)) return std::nullopt;
  return EncodeDateTime(date);
}

std::string RegionalNumberToText(double value, int decimals, const TRegionalFormat& format, bool grouped) {
  // FormatGrouped and FormatFixed write "," groups and a "." decimal point;
  // each is swapped for the format's own character.
  const std::string plain = grouped ? FormatGrouped(value, decimals) : FormatFixed(value, decimals);
  std::string out;
  out.reserve(plain.size());
  for (char c : plain) {
    if (c == '.') {
      out.push_back(format.decimal_separator);
    } else if (c == ',') {
      if (format.thousands_separator != '\0') out.push_back(format.thousands_separator);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string RegionalDateToText(TDateTime value, const TRegionalFormat& format, bool with_time) {
  const TDateParts parts = DecodeDateTime(value);
  const std::string day = ZeroFillLeft(std::to_string(parts.day), 2);
  const std::string month = ZeroFillLeft(std::to_string(parts.month), 2);
  const std::string year = ZeroFillLeft(std::to_string(parts.year), 4);
  std::string out;
  switch (format.date_order) {
    case TDateOrder::DayMonthYear: out = day + "/" + month + "/" + year; break;
    case TDateOrder::MonthDayYear: out = month + "/" + day + "/" + year; break;
    case TDateOrder::YearMonthDay: out = year + "/" + month + "/" + day; break;
  }
  if (with_time)
    out += " " + ZeroFillLeft(std::to_string(parts.hour), 2) + ":" + ZeroFillLeft(std::to_string(parts.minute), 2) +
           ":" + ZeroFillLeft(std::to_string(parts.second), 2);
  return out;
}

}  // namespace brulon
