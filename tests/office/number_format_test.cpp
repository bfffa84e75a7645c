// Number format codes against the texts a sheet shows for them.

#include <gtest/gtest.h>

#include "office/number_format.h"
#include "support/linear_time.h"

namespace brulon {
namespace {

TEST(TNumberFormat, FormatsNumbersDatesAndTimes) {
  struct Case {
    std::string code;
    double value;
    const char* shown;
  } cases[] = {
      {"General", 1234.5, "1234.5"},
      {"General", 0.1 + 0.2, "0.3"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0.00", 1.005, "1.01"},
      {"0.00", -0.001, "0.00"},
      {"#,##0", 1234567.4, "1,234,567"},
      {"#,##0.00", 0.5, "0.50"},
      {"#,##0.00", -1234.567, "-1,234.57"},
      {"#.##", 0.5, ".5"},
      {"0.0#", 1.5, "1.5"},
      {".00", 12.5, "12.50"},
      {"\"sin cifras\"", 12.5, "sin cifras"},
      {"0.0#", 1.256, "1.26"},
      {"000-000", 12345, "012-345"},
      {"0.0,,", 12345678, "12.3"},
      {"0%", 0.256, "26%"},
      {"0.00%", 0.125, "12.50%"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E+00", 0.000123, "1.23E-04"},
      {"##0.0E+0", 12345, "12.3E+3"},
      {"# ?/?", 2.5, "2 1/2"},
      {"# ?\?/?\?", 0.3333, " 1/3"},  // "# ??/??"
      {"# ?\?\?/?\?\?", 3.14159265358979, "3 16/113"},
      {"# ?\?/?\?", 0.999, "1"},
      {"?/?", 1.75, "7/4"},
      {"?/?", 2, "2/1"},
      {"?/4", 2.3, "9/4"},
      {"# ?/8", 2.3, "2 2/8"},
      {"# ?" + std::string(20, '?') + "/" + std::string(21, '?'), 0.1, " 1/10"},  // past a long's digits
      {"$#,##0.00_);($#,##0.00)", -1234.5, "($1,234.50)"},
      {"$#,##0.00_);($#,##0.00)", 1234.5, "$1,234.50 "},
      {"[Red]0.0;[Blue]-0.0;\"cero\"", 0, "cero"},
      {"0;-0;;@", 0, ""},
      {"[>=1000]#,##0,\"K\";0", 25000, "25K"},
      {"[>=1000]#,##0,\"K\";0", 999, "999"},
      {"\"MX$\" #,##0.00", 10, "MX$ 10.00"},
      {"[$USD] #,##0", 5, "USD 5"},
      {"dd/mm/yyyy", 45366, "15/03/2024"},
      {"d/m/yy", 45366, "15/3/24"},
      {"yyyy\\-mm\\-dd hh:mm:ss", 45366.5, "2024-03-15 12:00:00"},
      {"dd/mm/yyyy hh:mm", 45366.999999, "16/03/2024 00:00"},
      {"mmm d, yyyy", 45366, "mar 15, 2024"},
      {"[$-409]mmmm d, yyyy", 45366, "March 15, 2024"},
      {"dddd d \"de\" mmmm", 45366, "viernes 15 de marzo"},
      {"h:mm AM/PM", 0.75, "6:00 PM"},
      {"h:mm:ss a/p", 0.25, "6:00:00 a"},
      {"[h]:mm:ss", 1.5, "36:00:00"},
      {"mm:ss.0", 0.5 / 86400, "00:00.5"},
      {"dd/mm/yyyy", 60, "29/02/1900"},
      {"dd/mm/yyyy", 59, "28/02/1900"},
      {"dd/mm/yyyy", 61, "01/03/1900"},
      {"dd/mm/yyyy", -1, "-1"},
      {"dd/mm/yyyy", 2958465, "31/12/9999"},
      {"dd/mm/yyyy", 2958466, "2958466"},  // past the last date a sheet shows
      {"hh:mm", 1e300, "1E300"},
  };
  for (const Case& c : cases) EXPECT_EQ(TNumberFormat(c.code).Format(c.value), c.shown) << c.code << " " << c.value;
}

// Texts longer than any fixed buffer: a huge number with many decimals
// shows every digit (stack bytes once followed a text past 400 bytes), and
// decimals past what a sheet shows read as zeros.
TEST(TNumberFormat, LongFixedTextsShowOnlyDigits) {
  const std::string shown = TNumberFormat("0." + std::string(200, '0')).Format(1e300);
  ASSERT_EQ(shown.size(), 301u + 1 + 200);
  EXPECT_EQ(shown.find_first_not_of("0123456789."), std::string::npos) << shown;
  EXPECT_EQ(shown.substr(0, 2), "10");
  EXPECT_EQ(shown.substr(301), "." + std::string(200, '0'));
  EXPECT_EQ(TNumberFormat("0." + std::string(40, '0')).Format(0.5), "0.5" + std::string(39, '0'));
  EXPECT_EQ(TNumberFormat("0." + std::string(40, '#')).Format(0.25), "0.25");
  // So many "%" that the value passes a double's range.
  EXPECT_EQ(TNumberFormat("0" + std::string(200, '%')).Format(2), "INF");
}

// The fraction is found in steps that grow with the denominator's digits,
// not with the denominators they allow: seven "?" (ten million
// denominators once tried one by one) take about what three take.
TEST(TNumberFormat, FractionTimeDoesNotGrowWithItsDenominators) {
  const TNumberFormat three("# " + std::string(3, '?') + "/" + std::string(3, '?'));
  const TNumberFormat seven("# " + std::string(7, '?') + "/" + std::string(7, '?'));
  EXPECT_EQ(seven.Format(3.14159265358979), "3 244252/1725033");
  auto time = [](const TNumberFormat& format) {
    return test::FastestSeconds([&] {
      for (int k = 1; k <= 200; ++k) format.Format(k / 7.1);
    });
  };
  const double ratio = time(seven) / std::max(time(three), 1e-6);
  EXPECT_LT(ratio, 10) << ratio;
}

TEST(TNumberFormat, TextsAndKinds) {
  EXPECT_EQ(TNumberFormat("0.00;-0.00;0;\"<\"@\">\"").FormatText("abc"), "<abc>");
  EXPECT_EQ(TNumberFormat("@").FormatText("0012"), "0012");
  EXPECT_EQ(TNumberFormat("0.00").FormatText("x"), "x");
  EXPECT_TRUE(TNumberFormat("d-mmm-yy").IsDateTime());
  EXPECT_TRUE(TNumberFormat("[h]:mm").IsDateTime());
  EXPECT_FALSE(TNumberFormat("#,##0.00 \"días\"").IsDateTime());
  EXPECT_EQ(BuiltinNumberFormat(14), "dd/mm/yyyy");
  EXPECT_EQ(BuiltinNumberFormat(4), "#,##0.00");
  EXPECT_EQ(BuiltinNumberFormat(200), "General");
}

}  // namespace
}  // namespace brulon
