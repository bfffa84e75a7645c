#pragma once
// Date-time values as the platform keeps them: a double counting days since
// 1899-12-30 00:00, the fraction being the time of day, local time without a
// zone. Also the one clock of the program, which tests can set.

#include <optional>
#include <stdexcept>

namespace brulon {

using TDateTime = double;

struct TDateParts {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

bool IsValidDate(int year, int month, int day);
int DaysInMonth(int year, int month);
bool IsLeapYear(int year);

// Serial of a calendar date and time; nullopt for an invalid date or time
// (year 1..9999, hour 0..23, minute and second 0..59, millisecond 0..999).
std::optional<TDateTime> EncodeDateTime(const TDateParts& parts);
std::optional<TDateTime> EncodeDate(int year, int month, int day);

// A serial that names no moment of the years 1 to 9999 (or no number at
// all): it came from outside, as a cell's or a field's number read as a date.
class EDateTimeRangeError : public std::range_error {
 public:
  using std::range_error::range_error;
};

// Calendar parts of a serial, milliseconds rounded to the nearest one the
// way the platform decodes (half a millisecond rounds up). A serial outside
// 0001-01-01 .. 9999-12-31 23:59:59.999, NaN or infinite raises
// EDateTimeRangeError: past 9999 the year would lose its digits.
TDateParts DecodeDateTime(TDateTime value);
// The same, nullopt for a serial DecodeDateTime refuses.
std::optional<TDateParts> TryDecodeDateTime(TDateTime value);

// Whole days part and time-of-day part, with the platform's handling of
// negative serials (the fraction is always the time of day).
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Milliseconds from 1899-12-30 00:00 to the moment of a serial.
long long ToMilliseconds(TDateTime value);

// Seconds between two serials, truncated toward zero.
long long SecondsBetween(TDateTime later, TDateTime earlier);

// The program's clock: the local wall-clock time, unless a test fixed it.
TDateTime Now();
// Fixes the clock to `value` (nullopt gives the real clock back). Affects
// every thread; meant for tests.
void SetClockForTests(std::optional<TDateTime> value);

}  // namespace brulon
