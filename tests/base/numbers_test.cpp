/*
 * Checks how numbers become text and text becomes numbers: general, fixed and grouped formatting,
 * rounding at a decimal place, the fixed-point TCurrency and the strict parsers. Doubles are
 * judged by their decimal form of 15 significant digits, so a tie is decided on the written digits
 * and not on the binary value. TCurrency keeps a signed 64-bit count of ten-thousandths and reads
 * text to its exact digits. Amounts outside that range throw EAmountOutOfRange, while text that is
 * no number gives an empty optional.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/strings.h"

namespace brulon {
namespace {

// Exponents start at 1E15 and below 0.0001: 999999999999999 still prints whole, and 0.0001 stays
// plain while 0.00001 becomes 1E-5. Digits past the fifteenth are rounded away, so 0.1 + 0.2,
// stored as 0.30000000000000004, prints as 0.3.
TEST(FormatGeneral, FifteenSignificantDigitsWithDotAndShortExponents) {
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-3, "-3"},
      {12.5, "12.5"},
      {0.1 + 0.2, "0.3"},
      {7.999999999999998, "8"},
      {0.00001, "1E-5"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.000012, "1.2E-5"},
      {-0.0000025, "-2.5E-6"},
      {1e15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {1.5e20, "1.5E20"},
      {123456789012345678.0, "1.23456789012346E17"},
      {1234.5678, "1234.5678"},
      {100, "100"},
      {1.0 / 3.0, "0.333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatGeneral(c.value), c.expected) << c.value;
}

// Grouping has to count the digits after the carry: 999.995 rounds up to 1000.00, which gains a
// comma that 999 would not have. Decimals beyond the fifteen digits are filled with zeros, as the
// row with 17 decimals shows.
TEST(ValueForms, FixedAndGroupedRoundHalvesAwayOnTheFifteenDigitForm) {
  struct Case {
    double value;
    int decimals;
    const char* fixed;
    const char* grouped;
  } cases[] = {
      {0, 2, "0.00", "0.00"},
      {16.08, 2, "16.08", "16.08"},
      {2.675, 2, "2.68", "2.68"},  // stored as 2.67499999..., written as the tie it was
      {0.125, 2, "0.13", "0.13"},
      {-0.125, 2, "-0.13", "-0.13"},
      {-0.001, 2, "0.00", "0.00"},  // no "-0.00"
      {0.005, 2, "0.01", "0.01"},
      {0.0004, 2, "0.00", "0.00"},
      {17.5, 4, "17.5000", "17.5000"},
      {0.16, 6, "0.160000", "0.160000"},
      {1.6, 6, "1.600000", "1.600000"},
      {999.995, 2, "1000.00", "1,000.00"},
      {1234567.5, 2, "1234567.50", "1,234,567.50"},
      {-1234567.5, 0, "-1234568", "-1,234,568"},
      {123456, 0, "123456", "123,456"},
      {12.5, 0, "13", "13"},
      {1e20, 2, "100000000000000000000.00", "100,000,000,000,000,000,000.00"},
      {0.1 + 0.2, 17, "0.30000000000000000", "0.30000000000000000"},
  };
  // Both forms are checked on the same row, since they may differ in the thousands commas alone.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFixed(c.value, c.decimals), c.fixed) << c.value << " with " << c.decimals;
    EXPECT_EQ(FormatGrouped(c.value, c.decimals), c.grouped) << c.value << " with " << c.decimals;
  }
  EXPECT_EQ(FormatInteger(0), "0");
  EXPECT_EQ(FormatInteger(-45), "-45");
  // This is 2^53 + 1, which no double holds, so a detour through double would change the last
  // digit.
  EXPECT_EQ(FormatInteger(9007199254740993LL), "9007199254740993");
}

// The three modes part at a tie: 2.665 to two decimals gives 2.66 to even, 2.67 away from zero and
// 2.66 cut off. Negative decimals round left of the point, so 1225 at -1 gives 1220, 1230 and
// 1220.
TEST(Rounding, TiesFollowTheWrittenDecimalForm) {
  struct Case {
    double value;
    int decimals;
    double even, away, truncated;
  } cases[] = {
      {2.675, 2, 2.68, 2.68, 2.67},
      {2.665, 2, 2.66, 2.67, 2.66},
      {-2.665, 2, -2.66, -2.67, -2.66},
      {0.125, 2, 0.12, 0.13, 0.12},
      {0.135, 2, 0.14, 0.14, 0.13},
      {1.005, 2, 1.0, 1.01, 1.0},
      {2.5, 0, 2, 3, 2},
      {3.5, 0, 4, 4, 3},
      {-0.5, 0, 0, -1, 0},
      {9.995, 2, 10.0, 10.0, 9.99},
      {1235, -1, 1240, 1240, 1230},
      {1225, -1, 1220, 1230, 1220},
      {0.004, 2, 0, 0, 0},
      {1.23456789, 4, 1.2346, 1.2346, 1.2345},
  };
  for (const auto& c : cases) {
    // EXPECT_DOUBLE_EQ allows a few units in the last place, as results like 2.68 have no exact
    // binary form. It also takes -0.0 as equal to 0, so the -0.5 row does not fix the sign of
    // zero.
    EXPECT_DOUBLE_EQ(RoundHalfEven(c.value, c.decimals), c.even) << c.value;
    EXPECT_DOUBLE_EQ(RoundHalfAway(c.value, c.decimals), c.away) << c.value;
    EXPECT_DOUBLE_EQ(TruncateTo(c.value, c.decimals), c.truncated) << c.value;
  }
  EXPECT_EQ(BankersRound(2.5), 2);
  EXPECT_EQ(BankersRound(3.5), 4);
  EXPECT_EQ(BankersRound(-2.5), -2);
}

// One unit of Raw is 0.0001, so 1.23455 is 12345.5 units and sits exactly on a tie.
TEST(Currency, ConversionsRoundTiesToEvenAndArithmeticIsExact) {
  EXPECT_EQ(TCurrency::FromDouble(1.23455).Raw(), 12346);  // tie, 5 odd -> up
  EXPECT_EQ(TCurrency::FromDouble(1.23445).Raw(), 12344);  // tie, 4 even -> stays
  EXPECT_EQ(TCurrency::FromDouble(-0.00005).Raw(), 0);
  EXPECT_EQ(TCurrency::FromDouble(0.1 + 0.2).ToText(), "0.3");
  EXPECT_EQ(TCurrency::FromRaw(-12500).ToText(), "-1.25");
  EXPECT_EQ(TCurrency::FromRaw(10000).ToText(), "1");
  auto a = TCurrency::FromRaw(15);     // 0.0015
  auto half = TCurrency::FromRaw(5000);  // 0.5
  // In raw units 15 * 5000 = 75000 carries the scale twice; divided by 10000 it is 7.5, which goes
  // to the even 8.
  EXPECT_EQ((a * half).Raw(), 8);      // 0.00075 -> 0.0008 (tie to even)
  EXPECT_EQ((TCurrency::FromRaw(10000) / TCurrency::FromRaw(30000)).Raw(), 3333);
  // A default TCurrency is zero, and dividing by it throws instead of giving a value.
  EXPECT_THROW(a / TCurrency(), std::domain_error);
  EXPECT_EQ(TCurrency::FromText("12.34567")->Raw(), 123457);
  EXPECT_EQ(TCurrency::FromDouble(2.00005).Raw(), 20000);   // tie, 0 even -> stays
  EXPECT_EQ(TCurrency::FromDouble(2.00015).Raw(), 20002);   // tie, 1 odd -> up
  EXPECT_EQ(TCurrency::FromDouble(-2.00015).Raw(), -20002);
  EXPECT_EQ(TCurrency::FromRaw(-5).ToText(), "-0.0005");
  EXPECT_FALSE(TCurrency::FromText("12,5").has_value());
}

// The amount edges of outside texts: each is read to its exact value or
// refused by name, never wrapped to another value.
TEST(Currency, AmountsBeyondTheRangeAreRefusedNeverWrapped) {
  // The limits stand for 922337203685477.5807 and -922337203685477.5808; the negative side reaches
  // one unit further.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    std::optional<int64_t> raw;  // nullopt: refused
  } cases[] = {
      {"1e15", std::nullopt},
      {"1000000000000000", std::nullopt},
      {"123456789012345678.123456", std::nullopt},  // 18 integer digits, as the schema allows
      {"1E30", std::nullopt},
      {"-1E30", std::nullopt},
      {"1E400", std::nullopt},                      // no double holds it; still no 0
      {"922337203685477.5807", kMax},               // the largest that fits, to its last digit
      {"922337203685477.58075", std::nullopt},      // rounds to even, past the largest
      {"922337203685477.5808", std::nullopt},
      {"-922337203685477.5808", kMin},
      {"-922337203685477.5809", std::nullopt},
      {"-1234.56", -12345600},
      {"123456789012.3456", 1234567890123456},      // 16 digits, none lost to a double
      {"0.00005", 0},                               // tie to the even 0
      {"0.00015", 2},
      {"-0.00015", -2},
      {"1.00014999999999999999", 10001},            // below the half, whatever 15 digits say
      {"1e-400", 0},
      {" +12.5E1 ", 1250000},
      {"0000.5", 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // FromText has three outcomes: a value, an empty optional for text that is no number, and a
    // throw for a number too large. This branch keeps the last two apart, because an empty
    // optional fails here as well.
    if (c.raw) {
      ASSERT_TRUE(TCurrency::FromText(c.text).has_value());
      EXPECT_EQ(TCurrency::FromText(c.text)->Raw(), *c.raw);
    } else {
      try {
        const auto value = TCurrency::FromText(c.text);
        ADD_FAILURE() << "read as " << (value ? value->ToText() : "no number");
      } catch (const EAmountOutOfRange& refused) {
        // The message quotes the text as it was given, only trimmed, so an operator can find the
        // amount in its source.
        EXPECT_EQ(std::string(refused.what()), "amount out of range: " + std::string(Trim(c.text)));
      }
      // ParseAmount keeps to the same range although its result would fit a double: 1e15 is
      // refused here too.
      EXPECT_THROW(ParseAmount(c.text), EAmountOutOfRange);
    }
  }
  // Forms that the C library's strtod would accept, such as 0x10, inf and nan, count as no number
  // here, and so does an exponent without digits.
  for (const char* no_number : {"", "x", "1E", "1e+", "+-3", "1,5", "0x10", "inf", "nan", "."})
    EXPECT_FALSE(TCurrency::FromText(no_number).has_value()) << no_number;

  // The same edges as doubles: the 15 significant digits of FromDouble decide.
  struct DoubleCase {
    double value;
    std::optional<int64_t> raw;
  } doubles[] = {
      {1e15, std::nullopt},
      {1e30, std::nullopt},
      {-1e30, std::nullopt},
      {123456789012345678.123456, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {922337203685477.0, 9223372036854770000},     // the largest whole amount of 15 digits, exactly
      {-922337203685477.0, -9223372036854770000},
      {123456789012.3456, 1234567890123456},
      {-1234.56, -12345600},
  };
  // A double carries no more than its 15 digits into the amount, so 922337203685477.0 gives a raw
  // value ending in 0000 and no stray units.
  for (const DoubleCase& c : doubles) {
    SCOPED_TRACE(c.value);
    if (c.raw) EXPECT_EQ(TCurrency::FromDouble(c.value).Raw(), *c.raw);
    else EXPECT_THROW(TCurrency::FromDouble(c.value), EAmountOutOfRange);
  }
  // NaN turns into zero without a throw, unlike infinity, which is refused above.
  EXPECT_EQ(TCurrency::FromDouble(std::nan("")).Raw(), 0);
  EXPECT_EQ(ParseAmount("12.5"), 12.5);
  // Too small for a double is not out of range: the value reads as zero.
  EXPECT_EQ(ParseAmount("1e-400"), 0.0);
  EXPECT_FALSE(ParseAmount("doce").has_value());
}

// The operands sit on the very ends of the raw range, so a single unit is enough to leave it.
// Negating the minimum, or dividing it by -1, would need one unit more than the maximum holds.
TEST(Currency, ResultsBeyondTheRangeAreRefused) {
  const TCurrency max = TCurrency::FromRaw(std::numeric_limits<int64_t>::max());
  const TCurrency min = TCurrency::FromRaw(std::numeric_limits<int64_t>::min());
  const TCurrency one = TCurrency::FromRaw(10000), tiny = TCurrency::FromRaw(1);
  EXPECT_THROW(max + tiny, EAmountOutOfRange);
  EXPECT_THROW(min - tiny, EAmountOutOfRange);
  EXPECT_THROW(-min, EAmountOutOfRange);
  EXPECT_THROW(max * (one + one), EAmountOutOfRange);
  EXPECT_THROW(min / -one, EAmountOutOfRange);
  TCurrency sum = max;
  // The compound operators must check before they store, as the next assertion compares the total
  // after the throw.
  EXPECT_THROW(sum += tiny, EAmountOutOfRange);
  EXPECT_EQ(sum, max);  // a refused sum leaves the total as it was
  TCurrency difference = min;
  EXPECT_THROW(difference -= tiny, EAmountOutOfRange);
  try {
    (void)(max + one);
    ADD_FAILURE() << "no refusal";
  } catch (const EAmountOutOfRange& refused) {
    // An arithmetic refusal names both operands and the operator in their text form, so 10000 raw
    // units appear as 1.
    EXPECT_EQ(std::string(refused.what()), "amount out of range: 922337203685477.5807 + 1");
  }
  // Evaluated left to right, each step stays in range: 0, then the minimum, then -1. Another order
  // could overflow on the way.
  EXPECT_EQ((max - max + min + max).Raw(), -1);
  EXPECT_EQ(-max, TCurrency::FromRaw(-std::numeric_limits<int64_t>::max()));
}

// Blanks around the number and one leading sign are accepted; a second sign, a comma or trailing
// letters refuse the whole text, so no leading part such as the 12 of 12x is returned.
TEST(ParseNumber, AcceptsOnlyPlainDecimalNumbers) {
  EXPECT_EQ(ParseNumber(" 12.5 "), 12.5);
  EXPECT_EQ(ParseNumber("+3"), 3);
  EXPECT_EQ(ParseNumber("-1E-5"), -0.00001);
  EXPECT_EQ(ParseNumber(".5"), 0.5);
  for (const char* bad : {"", "abc", "1,5", "1.2.3", "inf", "nan", "12x", "--1", "+-3", "-+3", "+"})
    EXPECT_FALSE(ParseNumber(bad).has_value()) << bad;
  // ParseInteger refuses 4.2 instead of cutting it to 4.
  EXPECT_EQ(ParseInteger("42"), 42);
  EXPECT_EQ(ParseInteger(" -7"), -7);
  for (const char* bad : {"4.2", "+-3", "", "0x10"}) EXPECT_FALSE(ParseInteger(bad).has_value()) << bad;
}

}  // namespace
}  // namespace brulon
