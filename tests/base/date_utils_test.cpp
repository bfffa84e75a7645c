/*
 * Checks the fixed text formats for dates, the length of two-month periods and the two parsers
 * that read digits at fixed positions. The parsers differ on failure: ISOTextToDateTime falls back
 * to the current time, while YYYYMMDDToDate answers an empty optional, and zero for blank text.
 * The parser tests therefore run under a fixed clock, so that a fallback to "now" can be
 * recognised.
 */
#include "base/date_utils.h"

#include <gtest/gtest.h>

namespace brulon {
namespace {

// The optional is dereferenced unchecked, so callers must pass a date and time that exist.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return *EncodeDateTime({y, mo, d, h, mi, s, 0});
}

// Holds Now() at a moment in 2031 that no parsed text contains. TearDown gives the clock back even
// when a test ends early on a failed assertion.
class FixedClock : public ::testing::Test {
 protected:
  void SetUp() override { SetClockForTests(kNow); }
  void TearDown() override { SetClockForTests(std::nullopt); }
  const TDateTime kNow = At(2031, 1, 2, 3, 4, 5);
};

TEST(DateFormats, FixedTexts) {
  TDateTime d = At(2024, 3, 5, 7, 8, 9);
  EXPECT_EQ(DateToYYYYMMDD(d), "20240305");
  EXPECT_EQ(DateToDMYSlash(d), "05/03/2024");
  EXPECT_EQ(DateToYMDSlash(d), "2024/03/05");
  EXPECT_EQ(TimeToHMS(d), "07:08:09");
  EXPECT_EQ(DateTimeToText(d), "2024-03-05 07:08:09");
  EXPECT_EQ(DateTimeToYMDSlashT(d), "2024/03/05T07:08:09");
  EXPECT_EQ(DateTimeToYMDSlashBlank(d), "2024/03/05 07:08:09");
  EXPECT_EQ(DateTimeToYMDSlashBlank(0), "1899/12/30 00:00:00");
  EXPECT_EQ(DateTimeToText(At(1, 1, 1)), "0001-01-01 00:00:00");
  EXPECT_EQ(DateToYYYYMMDD(At(987, 12, 31, 23, 59, 59)), "09871231");
  EXPECT_EQ(TimeToHMS(At(2024, 1, 1, 23, 59, 59)), "23:59:59");
  // A time before 1899-12-30 keeps its time of day.
  EXPECT_EQ(DateTimeToText(At(1899, 12, 29, 6)), "1899-12-29 06:00:00");
}

TEST(DateFormats, TwinsAgreeOverTheWholeRange) {
  for (int year : {1, 9, 99, 999, 1899, 1900, 2000, 2024, 9999})
    for (int month : {1, 2, 12}) {
      // Day 28 exists in February of every year, and January and December both have a 31st.
      TDateTime d = At(year, month, month == 2 ? 28 : 31);
      EXPECT_EQ(DateToDMYSlash(d), FormatDateDMYSlash(d));
      EXPECT_EQ(DateToYMDSlash(d), FormatDateYMDSlash(d));
      std::string compact = DateToYYYYMMDD(d);
      EXPECT_EQ(DateToYMDSlash(d), compact.substr(0, 4) + "/" + compact.substr(4, 2) + "/" + compact.substr(6));
    }
}

// The pairs start at odd months: December counts with November, 30 + 31 = 61, and February 2024
// with January, 31 + 29 = 60.
TEST(DaysInBimester, PairsOfMonths) {
  EXPECT_EQ(DaysInBimester(At(2024, 2, 10)), 60);
  EXPECT_EQ(DaysInBimester(At(2023, 2, 10)), 59);
  EXPECT_EQ(DaysInBimester(At(2024, 1, 31)), 60);
  EXPECT_EQ(DaysInBimester(At(2023, 12, 1)), 61);
  EXPECT_EQ(DaysInBimester(At(2023, 7, 1)), 62);
  EXPECT_EQ(DaysInBimester(At(2023, 8, 1)), 62);
  EXPECT_EQ(DaysInBimester(At(2023, 4, 1)), 61);
}

TEST_F(FixedClock, IsoTextReadsFixedPositionsAndFallsBackToNow) {
  EXPECT_EQ(TryISOTextToDateTime("2024-03-05T07:08:09"), At(2024, 3, 5, 7, 8, 9));
  EXPECT_EQ(TryISOTextToDateTime("2024/03/05 07.08.09"), At(2024, 3, 5, 7, 8, 9));  // separators ignored
  // Reading stops after the seconds: the fraction is dropped and the offset -06:00 does not shift
  // the time.
  EXPECT_EQ(TryISOTextToDateTime("2024-03-05T07:08:09.123-06:00"), At(2024, 3, 5, 7, 8, 9));
  for (const char* bad : {"2024-03-05", "", "2024-13-05T07:08:09", "2024-02-30T07:08:09",
                          "2024-03-05T24:00:00", "2024-03-05T07:08:xx", "15/07/2023"}) {
    EXPECT_FALSE(TryISOTextToDateTime(bad).has_value()) << bad;
    EXPECT_DOUBLE_EQ(ISOTextToDateTime(bad), kNow) << bad;
  }
  EXPECT_DOUBLE_EQ(ISOTextToDateTime("2023-07-15T10:20:30"), At(2023, 7, 15, 10, 20, 30));
}

TEST_F(FixedClock, YYYYMMDDReadsTheUntrimmedTextAndFailsClearly) {
  EXPECT_EQ(YYYYMMDDToDate("20240305"), At(2024, 3, 5));
  EXPECT_EQ(YYYYMMDDToDate("20240305 trailing"), At(2024, 3, 5));
  // Blank text is a success with serial 0, which is the date 1899-12-30, so callers must tell it
  // apart from a failed parse.
  EXPECT_EQ(YYYYMMDDToDate("   "), 0.0);
  EXPECT_EQ(YYYYMMDDToDate(""), 0.0);
  EXPECT_EQ(YYYYMMDDToDate("2024035"), At(2024, 3, 5));  // positions as far as the text reaches
  // A leading blank shifts each position by one, and dashes put "-0" where the month is read.
  for (const char* bad : {"20240230", " 20240305", "202403", "2024-03-05", "abcdefgh"})
    EXPECT_FALSE(YYYYMMDDToDate(bad).has_value()) << bad;  // never "now"
}

}  // namespace
}  // namespace brulon
