#pragma once
// Date-time values as the platform keeps them: a double counting days since
// 1899-12-30 00:00, the fraction being the time of day, local time without a
// zone. Also the one clock of the program, which tests can set.

#include <optional>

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

// Calendar parts of a serial, milliseconds rounded to the nearest one the
// way the platform decodes (half a millisecond rounds up).
TDateParts DecodeDateTime(TDateTime value);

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
