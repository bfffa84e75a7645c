/*
 * Checks the conversion between calendar dates and serials, which count days from 1899-12-30 with
 * the time of day as a fraction. Encoding answers an empty optional for a date or time that does
 * not exist. Decoding throws outside the years 1 to 9999, or answers empty in its Try form. The
 * clock test replaces the value of Now() and must hand the real clock back, since later tests read
 * the same clock.
 */
#include "base/date_time.h"

#include <gtest/gtest.h>

#include <limits>

namespace brulon {
namespace {

TEST(DaySerials, KnownDates) {
  struct Case {
    int y, mo, d;
    double serial;
  } cases[] = {
      {1899, 12, 30, 0},     {1899, 12, 31, 1},       {1900, 1, 1, 2},       {1899, 12, 29, -1},
      {2000, 1, 1, 36526},   {2024, 3, 5, 45356},     {1, 1, 1, -693593},    {9999, 12, 31, 2958465},
      {1900, 3, 1, 61},      {2024, 2, 29, 45351},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.mo, c.d), c.serial) << c.y << "-" << c.mo << "-" << c.d;
    TDateParts p = DecodeDateTime(c.serial);
    // Year, month and day are packed into one number, so 2024-03-05 compares as 20240305.
    EXPECT_EQ(p.year * 10000 + p.month * 100 + p.day, c.y * 10000 + c.mo * 100 + c.d) << c.serial;
  }
  EXPECT_FALSE(EncodeDate(2023, 2, 29));
  EXPECT_FALSE(EncodeDate(0, 1, 1));
  EXPECT_FALSE(EncodeDate(10000, 1, 1));
  EXPECT_FALSE(EncodeDateTime({2024, 1, 1, 24, 0, 0, 0}));
}

TEST(DaySerials, EncodeDecodeRoundTripIncludingNegativeSerials) {
  // A step of 997 days samples the whole calendar, about 3660 dates, on both sides of the origin.
  for (int day = -693593; day <= 2958465; day += 997) {
    TDateParts p = DecodeDateTime(day);
    p.hour = 6;
    p.minute = 30;
    p.second = 15;
    p.millisecond = 250;
    auto serial = EncodeDateTime(p);
    ASSERT_TRUE(serial) << day;
    TDateParts back = DecodeDateTime(*serial);
    ASSERT_EQ(DateOf(*serial), day);
    ASSERT_EQ(back.year * 10000 + back.month * 100 + back.day, p.year * 10000 + p.month * 100 + p.day);
    ASSERT_EQ(back.hour * 3600000 + back.minute * 60000 + back.second * 1000 + back.millisecond,
              6 * 3600000 + 30 * 60000 + 15 * 1000 + 250)
        << day;
  }
  // Before the origin the time of day is a positive fraction below the day.
  EXPECT_DOUBLE_EQ(*EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
  // The serial -1.25 is day -1 plus 0.25 of a day, so it lies six hours after -1.0 although it is
  // the smaller number. Serials before the origin can't be compared or subtracted as plain
  // numbers.
  EXPECT_DOUBLE_EQ(TimeOf(-1.25), 0.25);
  EXPECT_EQ(DecodeDateTime(-1.25).hour, 6);
  // A fraction that rounds to the next midnight belongs to the next day.
  TDateParts next = DecodeDateTime(45356.9999999999);
  // The serial is about 9 microseconds short of midnight, which rounds up to a full day of
  // milliseconds and carries 5 March to 6 March.
  EXPECT_EQ(next.day, 6);
  EXPECT_EQ(next.hour, 0);
}

// A serial past the calendar's ends is a clear error, not a date: 10000-01-01
// once read as year 0, 10^7 as 2790, and 1e300, NaN and infinity were
// undefined conversions. The last millisecond of 9999 is the last moment.
TEST(DaySerials, SerialsOutsideTheYearsOneTo9999AreRefused) {
  // 2958465.9999999999 is closer to 2958466 than a double can tell apart, so it is already the
  // first refused day.
  const double refused[] = {2958466, 1e7, 1e300, -1e300, -693594, -693594.5, 2958465.9999999999,
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (double serial : refused) {
    SCOPED_TRACE(serial);
    EXPECT_FALSE(TryDecodeDateTime(serial));
    EXPECT_THROW(DecodeDateTime(serial), EDateTimeRangeError);
  }
  EXPECT_THROW(ToMilliseconds(1e300), EDateTimeRangeError);
  EXPECT_THROW(SecondsBetween(std::numeric_limits<double>::quiet_NaN(), 0), EDateTimeRangeError);
  try {
    DecodeDateTime(2958466);
  } catch (const EDateTimeRangeError& e) {
    EXPECT_STREQ(e.what(), "The date serial 2958466 is no moment of the years 1 to 9999");
  }
  const TDateParts last = DecodeDateTime(2958465 + 86399999.0 / 86400000);
  EXPECT_EQ(last.year * 10000 + last.month * 100 + last.day, 99991231);
  EXPECT_EQ(last.millisecond, 999);
  EXPECT_EQ(DecodeDateTime(-693593.5).hour, 12);  // 0001-01-01 12:00
}

TEST(DaySerials, SecondsBetweenAcrossTheOrigin) {
  // The serials here differ by exactly 2.0, which plain subtraction would turn into 172800 seconds
  // instead of 20.
  EXPECT_EQ(SecondsBetween(*EncodeDateTime({1899, 12, 30, 0, 0, 10, 0}), *EncodeDateTime({1899, 12, 29, 23, 59, 50, 0})), 20);
  EXPECT_EQ(SecondsBetween(*EncodeDateTime({2026, 12, 14, 16, 0, 0, 0}), *EncodeDate(2000, 1, 1)), 850579200);
}

TEST(Clock, FixedForTestsAndGivenBack) {
  SetClockForTests(12345.5);
  EXPECT_DOUBLE_EQ(Now(), 12345.5);
  SetClockForTests(std::nullopt);
  EXPECT_GT(Now(), *EncodeDate(2020, 1, 1));
}

}  // namespace
}  // namespace brulon
