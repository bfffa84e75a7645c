#include "base/date_time.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

#include "base/numbers.h"

namespace brulon {
namespace {

constexpr long long kMsPerDay = 86400000LL;
// Days from 0001-01-01 to 1899-12-30.
constexpr long long kDateDelta = 693594;
// 9999-12-31 counted from 0001-01-01 as day 1.
constexpr long long kLastDay = 3652059;

long long DaysFromCivilStart(int year, int month, int day) {
  long long y = year - 1;
  long long days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day;  // day 1 of year 1 is 1
}

std::atomic<bool> g_clock_fixed{false};
std::atomic<double> g_clock_value{0};

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

std::optional<TDateTime> EncodeDate(int year, int month, int day) {
  if (!IsValidDate(year, month, day)) return std::nullopt;
  return static_cast<double>(DaysFromCivilStart(year, month, day) - kDateDelta);
}

std::optional<TDateTime> EncodeDateTime(const TDateParts& p) {
  auto date = EncodeDate(p.year, p.month, p.day);
  if (!date) return std::nullopt;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
      p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
    return std::nullopt;
  double time = (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.millisecond) /
                static_cast<double>(kMsPerDay);
  // Before 1899-12-30 the platform keeps the time of day as a positive fraction
  // below the (negative) day number.
  return *date < 0 ? *date - time : *date + time;
}

TDateTime DateOf(TDateTime value) { return std::trunc(value); }

TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

std::optional<TDateParts> TryDecodeDateTime(TDateTime value) {
  // Checked before the conversions below, which a serial of 1e300 or NaN
  // would make undefined; the exact bounds follow once rounded.
  if (!(std::fabs(value) < 1e7)) return std::nullopt;
  long long days = static_cast<long long>(std::trunc(value));
  long long ms = std::llround(std::fabs(value - std::trunc(value)) * kMsPerDay);
  if (ms >= kMsPerDay) {  // a fraction that rounds up to the next midnight
    ms -= kMsPerDay;
    days += value < 0 ? -1 : 1;
  }
  TDateParts p;
  long long n = days + kDateDelta;  // days since 0001-01-01, day 1 = 1
  if (n < 1 || n > kLastDay) return std::nullopt;
  // Walk 400/100/4/1-year cycles as the platform does.
  long long d = n - 1;
  long long y400 = d / 146097;
  d %= 146097;
  long long y100 = d / 36524;
  if (y100 == 4) y100 = 3;
  d -= y100 * 36524;
  long long y4 = d / 1461;
  d %= 1461;
  long long y1 = d / 365;
  if (y1 == 4) y1 = 3;
  d -= y1 * 365;
  p.year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  p.month = 1;
  while (d >= DaysInMonth(p.year, p.month)) {
    d -= DaysInMonth(p.year, p.month);
    ++p.month;
  }
  p.day = static_cast<int>(d + 1);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

TDateParts DecodeDateTime(TDateTime value) {
  if (auto parts = TryDecodeDateTime(value)) return *parts;
  throw EDateTimeRangeError("The date serial " + FormatGeneral(value) +
                            " is no moment of the years 1 to 9999");
}

long long ToMilliseconds(TDateTime value) {
  if (!(std::fabs(value) < 1e7)) DecodeDateTime(value);  // the range error, before an undefined conversion
  return static_cast<long long>(std::trunc(value)) * kMsPerDay +
         std::llround(std::fabs(value - std::trunc(value)) * kMsPerDay);
}

long long SecondsBetween(TDateTime later, TDateTime earlier) {
  return (ToMilliseconds(later) - ToMilliseconds(earlier)) / 1000;
}

TDateTime Now() {
  if (g_clock_fixed.load()) return g_clock_value.load();
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  TDateParts p{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
               local.tm_hour,        local.tm_min,     local.tm_sec < 60 ? local.tm_sec : 59,
               static_cast<int>(ms % 1000)};
  return EncodeDateTime(p).value_or(0);
}

void SetClockForTests(std::optional<TDateTime> value) {
  if (value) g_clock_value.store(*value);
  g_clock_fixed.store(value.has_value());
}

}  // namespace brulon
