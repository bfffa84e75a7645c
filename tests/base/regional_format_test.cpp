/*
 * Checks reading and writing of numbers and dates under a TRegionalFormat, which holds the decimal
 * mark, the thousands mark and the order of day, month and year. Number text is first brought to a
 * plain form with a dot and no grouping, and the numeric reader must agree with that form.
 * Doubtful input is refused with an empty optional and not reinterpreted. The last test feeds
 * written text back to the readers under the same format.
 */
#include "base/regional_format.h"

#include <gtest/gtest.h>

namespace brulon {
namespace {

// Grouping is optional but strict once used: one to three digits first, then groups of exactly
// three, and none after the decimal mark. That is why 1,23 is refused and not read as 123 or 1.23.
TEST(RegionalFormat, NumbersByConvention) {
  const TRegionalFormat european{',', '.', TDateOrder::DayMonthYear};
  // A thousands mark of '\0' means that the format has none, so the comma in 1,000 is refused.
  const TRegionalFormat no_grouping{'.', '\0', TDateOrder::DayMonthYear};
  struct Case {
    const char* text;
    const TRegionalFormat* format;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"1,234.56", &kMexicanFormat, "1234.56"},
      {" -1,234,567.5 ", &kMexicanFormat, "-1234567.5"},
      {"+12", &kMexicanFormat, "12"},
      {"0.125", &kMexicanFormat, "0.125"},
      {".5", &kMexicanFormat, "0.5"},
      {"-.5", &kMexicanFormat, "-0.5"},
      {"1234", &kMexicanFormat, "1234"},
      {"1.234,56", &european, "1234.56"},
      {"1,5", &european, "1.5"},
      {"1,23", &kMexicanFormat, nullptr},      // a decimal comma is no thousands group
      {"1234,567", &kMexicanFormat, nullptr},  // first group too long
      {",123", &kMexicanFormat, nullptr},
      {"1,234.5.6", &kMexicanFormat, nullptr},
      {"1.5,0", &kMexicanFormat, nullptr},
      {"1,000", &no_grouping, nullptr},
      {"12a", &kMexicanFormat, nullptr},
      {"", &kMexicanFormat, nullptr},
      {"-", &kMexicanFormat, nullptr},
      {"1e5", &kMexicanFormat, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = RegionalNumberText(c.text, *c.format);
    if (!c.expected) {
      // The streamed *text is evaluated only when the check fails, that is, when the optional
      // holds a value.
      EXPECT_FALSE(text.has_value()) << *text;
      EXPECT_FALSE(ReadRegionalNumber(c.text, *c.format).has_value());
      continue;
    }
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected);
    EXPECT_DOUBLE_EQ(*ReadRegionalNumber(c.text, *c.format), std::stod(c.expected));
  }
}

// A date that does not fit the format's order is refused, never swapped: 12/31/2026 reads under
// the month-first format and fails under the day-first one. Years have two or four digits, with 26
// read as 2026, and a time needs at least hours and minutes.
TEST(RegionalFormat, DatesByConvention) {
  const TRegionalFormat us{'.', ',', TDateOrder::MonthDayYear};
  struct Case {
    const char* text;
    const TRegionalFormat* format;
    TDateParts expected;
    bool ok;
  } cases[] = {
      {"31/12/2026", &kMexicanFormat, {2026, 12, 31}, true},
      {"1-2-2026", &kMexicanFormat, {2026, 2, 1}, true},
      {"01.02.26", &kMexicanFormat, {2026, 2, 1}, true},
      {"2026-12-31", &kMexicanFormat, {2026, 12, 31}, true},  // four digits first: year first
      {"12/31/2026", &us, {2026, 12, 31}, true},
      {"31/12/2026 23:59", &kMexicanFormat, {2026, 12, 31, 23, 59, 0}, true},
      {"2026-12-31T08:05:09", &kMexicanFormat, {2026, 12, 31, 8, 5, 9}, true},
      {"29/02/2024", &kMexicanFormat, {2024, 2, 29}, true},
      {"29/02/2026", &kMexicanFormat, {}, false},
      {"12/31/2026", &kMexicanFormat, {}, false},
      {"31/12/2026 24:00", &kMexicanFormat, {}, false},
      {"31/12/2026 10", &kMexicanFormat, {}, false},
      {"31/12/226", &kMexicanFormat, {}, false},
      {"311/12/2026", &kMexicanFormat, {}, false},
      {"31122026", &kMexicanFormat, {}, false},
      {"31/12/2026x", &kMexicanFormat, {}, false},
      {"", &kMexicanFormat, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto date = ReadRegionalDate(c.text, *c.format);
    // This has to be an ASSERT: going on after a mismatch could dereference an empty optional
    // below.
    ASSERT_EQ(date.has_value(), c.ok);
    if (!c.ok) continue;
    // Decoding the result lets a failure name the part that differs, which a comparison of two
    // TDateTime values would not.
    TDateParts parts = DecodeDateTime(*date);
    EXPECT_EQ(parts.year, c.expected.year);
    EXPECT_EQ(parts.month, c.expected.month);
    EXPECT_EQ(parts.day, c.expected.day);
    EXPECT_EQ(parts.hour, c.expected.hour);
    EXPECT_EQ(parts.minute, c.expected.minute);
    EXPECT_EQ(parts.second, c.expected.second);
  }
}

// What the way back writes reads again as the same value under the same format.
TEST(RegionalFormat, WritesBackWhatItReads) {
  const TRegionalFormat european{',', '.', TDateOrder::DayMonthYear};
  const TRegionalFormat us_dates{'.', ',', TDateOrder::MonthDayYear};
  struct Case {
    double value;
    int decimals;
    const TRegionalFormat* format;
    bool grouped;
    const char* expected;
  } numbers[] = {
      {1250.5, 2, &kMexicanFormat, false, "1250.50"},
      {1250.5, 2, &kMexicanFormat, true, "1,250.50"},
      {-1234567.125, 2, &european, true, "-1.234.567,13"},
      {0.5, 0, &european, false, "1"},
  };
  for (const Case& c : numbers) {
    SCOPED_TRACE(c.expected);
    const std::string text = RegionalNumberToText(c.value, c.decimals, *c.format, c.grouped);
    EXPECT_EQ(text, c.expected);
    // Only readability is checked here, since rounding may have changed the value: 0.5 with no
    // decimals is written as 1.
    ASSERT_TRUE(ReadRegionalNumber(text, *c.format).has_value());
  }
  const TDateTime moment = *EncodeDateTime({2023, 12, 31, 8, 5, 9, 0});
  // The time is left out unless the third argument asks for it.
  EXPECT_EQ(RegionalDateToText(moment, kMexicanFormat), "31/12/2023");
  EXPECT_EQ(RegionalDateToText(moment, us_dates, true), "12/31/2023 08:05:09");
  EXPECT_EQ(RegionalDateToText(moment, {'.', ',', TDateOrder::YearMonthDay}), "2023/12/31");
  // Exact equality holds because the moment has no fraction of a second; the written text ends at
  // the seconds, so milliseconds would be lost.
  EXPECT_EQ(*ReadRegionalDate(RegionalDateToText(moment, us_dates, true), us_dates), moment);
}

}  // namespace
}  // namespace brulon

