#pragma once
// Numbers and dates as people and banks write them in their region: a
// decimal separator, a thousands separator and a day/month/year order. The
// imports read spreadsheet cells and text files with it; nothing here reads
// the process locale.

#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.h"

namespace brulon {

enum class TDateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

struct TRegionalFormat {
  char decimal_separator = '.';
  char thousands_separator = ',';  // '\0': none allowed
  TDateOrder date_order = TDateOrder::DayMonthYear;
};

// The Mexican convention of the imports: "1,234.56" and "31/12/2026".
inline constexpr TRegionalFormat kMexicanFormat{};

// A number: optional blanks around, an optional sign ("-" or "+"), digits
// whose integer part may be grouped by the thousands separator (groups of
// three after the first), an optional decimal part after the decimal
// separator. Anything else (two decimal separators, a separator in the
// decimals, a letter, an empty text) gives nullopt.
std::optional<double> ReadRegionalNumber(std::string_view text, const TRegionalFormat& format = kMexicanFormat);

// The same number as a plain "." decimal text ("-1234.50"), for callers that
// must keep the digits as written (amounts stored as decimals).
std::optional<std::string> RegionalNumberText(std::string_view text, const TRegionalFormat& format = kMexicanFormat);

// A date with an optional time: three numeric parts separated by "/", "-" or
// ".", in the format's order; a first part of four digits is always read as
// year-month-day ("2026-12-31"). A two-digit year is 2000 + yy. The time may
// follow after a blank or "T": hh:mm or hh:mm:ss (24 hours). An impossible
// date (31/02/2026), a time out of range or anything else gives nullopt.
std::optional<TDateTime> ReadRegionalDate(std::string_view text, const TRegionalFormat& format = kMexicanFormat);

// The way back, for texts written for the same people: a number with
// exactly `decimals` places (halves away from zero), the format's decimal
// separator and, when `grouped`, its thousands separator ("1.250,50").
std::string RegionalNumberToText(double value, int decimals, const TRegionalFormat& format = kMexicanFormat,
                                 bool grouped = false);
// A date in the format's order joined by "/" ("31/12/2026"), with " hh:nn:ss"
// when `with_time`.
std::string RegionalDateToText(TDateTime value, const TRegionalFormat& format = kMexicanFormat,
                               bool with_time = false);

}  // namespace brulon
