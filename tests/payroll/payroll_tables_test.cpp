// Statutory tables (as seeded), IMSS quotas, seniority and the formula
// language; the tables are the only rows these tests read.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "base/date_utils.h"
#include "payroll/payroll_expression.h"
#include "payroll/payroll_tables.h"
#include "payroll/process_payroll.h"
#include "statutory_seed.h"

namespace brulon::test {
namespace {

TDateTime D(int y, int m, int d) { return *EncodeDate(y, m, d); }
TCurrency C(const char* text) { return *TCurrency::FromText(text); }

// The fixture starts a scratch database per test, but SeededTables keeps its result in a function
// static, so the seed script runs once and every later test shares the same tables.
class PayrollTables : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp only ends that function, so it has to be checked
    // here before the scratch database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    tables_ = &SeededTables(*scratch_);
  }
  // Not owned: it points into the static of SeededTables, which outlives the fixture, and stays
  // null when SetUp returns early.
  const TPayrollStatutoryTables* tables_ = nullptr;
};
using PayrollFormula = PayrollTables;

// With both flags false the lookup gives tax less subsidy, which can be negative, while each flag
// alone gives one part. Results are compared as text, so all four decimals count. The two 700
// cases fix the change of tariff at the new year: in 2022 the amount is 55.41 above the lower
// limit 644.59, so the tax is 12.38 + 3.5462 = 15.9262, but in 2023 it still falls in row 1.
TEST_F(PayrollTables, IsrAndSubsidyLookups) {
  struct Case {
    TDateTime date;
    int period;
    const char* amount;
    bool isr_only, subsidy_only;
    const char* expected;
  } cases[] = {
      {D(2022, 6, 30), kPeriodMonthly, "5000", false, false, "-33.7438"},  // 291.1262 less subsidy 324.87
      {D(2022, 6, 30), kPeriodMonthly, "644.59", true, false, "12.38"},    // a lower limit starts its row
      {D(2022, 6, 30), kPeriodMonthly, "644.585", true, false, "12.3758"},  // between rows: the lower row
      {D(2022, 6, 30), kPeriodMonthly, "644.585", false, true, "407.02"},
      {D(2022, 6, 30), kPeriodMonthly, "0", false, false, "0"},
      {D(2022, 6, 30), kPeriodMonthly, "-10", true, false, "0"},
      {D(2022, 6, 30), kPeriodMonthly, "-10", false, true, "0"},
      {D(2022, 12, 31), kPeriodMonthly, "700", true, false, "15.9262"},  // earlier tariff: row 2
      {D(2023, 1, 1), kPeriodMonthly, "700", true, false, "13.4398"},  // later tariff: row 1
      {D(2022, 6, 30), kPeriodFourteenDays, "149599.67", true, false, "46916.94"},
      {D(2024, 6, 30), kPeriodFourteenDays, "343.57", true, false, "6.58"},
      {D(2024, 6, 30), kPeriodFifteenDays, "7382.34", false, true, "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tables_->IsrTariffLookup(c.date, c.period, C(c.amount), c.isr_only, c.subsidy_only).ToText(), c.expected)
        << c.amount << " period " << c.period;
}

// Neighbouring rows must meet: each lower limit is one cent above the previous upper limit, and
// the tax at those two amounts may differ by less than 0.50. A mistyped limit or fixed quota in
// the seed would show here as a gap or a jump.
TEST_F(PayrollTables, EveryTariffIsContinuous) {
  for (TDateTime date : {D(2022, 6, 30), D(2024, 6, 30)})
    for (int period : {kPeriodMonthly, kPeriodFifteenDays, kPeriodFourteenDays}) {
      const TTariffVersion* tariff = tables_->IsrTariff(date, period);
      ASSERT_NE(tariff, nullptr);
      const auto& rows = tariff->rows;
      ASSERT_EQ(rows.size(), 11u);
      // The last row has no successor to compare with, so eleven rows give ten pairs.
      for (size_t i = 0; i + 1 < rows.size(); ++i) {
        // Tax only, because a step in the subsidy would otherwise count as a jump in the tariff.
        const TCurrency at_upper = tables_->IsrTariffLookup(date, period, rows[i].upper, true, false);
        const TCurrency at_next = tables_->IsrTariffLookup(date, period, rows[i + 1].lower, true, false);
        EXPECT_EQ(rows[i + 1].lower, rows[i].upper + C("0.01")) << "period " << period << " row " << i + 1;
        EXPECT_LT(std::fabs((at_next - at_upper).ToDouble()), 0.50) << "period " << period << " row " << i + 1;
      }
    }
}

// The UMA changes on February 1, so January 31, 2023 still has the older value. A date before the
// first known value gives 0, and one after the last keeps the last. The literals are compared
// exactly because these values are looked up, not calculated.
TEST_F(PayrollTables, WagesUmaAndCeav) {
  EXPECT_EQ(tables_->UmaOfYear(D(2023, 1, 31)), 96.22);
  EXPECT_EQ(tables_->UmaOfYear(D(2023, 2, 1)), 103.74);
  EXPECT_EQ(tables_->UmaOfYear(D(2019, 1, 31)), 0);
  EXPECT_EQ(tables_->UmaOfYear(D(2026, 5, 1)), 108.57);
  EXPECT_EQ(tables_->MinimumWageOfYear(D(2024, 3, 1), false), 248.93);
  EXPECT_EQ(tables_->MinimumWageOfYear(D(2024, 3, 1), true), 374.89);
  // The band depends on the wage in UMA of the date: 260.00 / 108.57 is about 2.39, which falls in
  // the band up to 2.5. An upper limit belongs to its own band, as 207.48 = 2 x 103.74 shows.
  struct Case {
    TDateTime date;
    double sbc, rate;
  } cases[] = {
      {D(2024, 3, 1), 217.14, 3.150},  // 2 UMA, but not above the minimum wage
      {D(2024, 3, 1), 260.00, 4.353},  // up to 2.5 UMA
      {D(2023, 3, 1), 207.48, 3.575},  // exactly 2 UMA
      {D(2024, 3, 1), 1000.0, 5.331},  // above 4 UMA
      {D(2025, 3, 1), 260.00, 3.150},
      {D(2030, 3, 1), 10000.0, 11.875},
  };
  for (const Case& c : cases) EXPECT_EQ(tables_->CeavEmployerRate(c.date, c.sbc), c.rate) << c.sbc;
}

TEST_F(PayrollTables, ImssQuotasCapTheBaseButNotTheCeavBand) {
  const double uma = 108.57;
  const TDateTime day = D(2024, 6, 30);
  // The rate is looked up with the full 30 UMA and passed in as a percentage; only the base inside
  // ImssQuotas is cut to 25 UMA.
  const TImssQuotas capped = ImssQuotas(30 * uma, uma, 15, 0.54355, tables_->CeavEmployerRate(day, 30 * uma));
  EXPECT_DOUBLE_EQ(capped.capped_sbc, 25 * uma);
  // CEAV employer 5.331 % (band of 30 UMA) on 25 UMA for 15 days.
  EXPECT_DOUBLE_EQ(capped.employer[7], RoundHalfEven(25 * uma * 0.05331 * 15, 2));
  // This quota is charged only on the part above three UMA, taken after the cap: 25 - 3 = 22 UMA,
  // so 2388.54 x 0.004 x 15 gives 143.31.
  EXPECT_DOUBLE_EQ(capped.worker[2], RoundHalfEven(22 * uma * 0.004 * 15, 2));
  double worker = 0;
  for (double amount : capped.worker) worker += amount;
  // The sum is rounded again to clear the binary remainders that adding doubles leaves.
  EXPECT_DOUBLE_EQ(capped.total_worker, RoundHalfEven(worker, 2));

  // A wage of exactly three UMA has no excess, so slot 2 is zero for employer and worker alike.
  const TImssQuotas at_three = ImssQuotas(3 * uma, uma, 15, 0, tables_->CeavEmployerRate(day, 3 * uma));
  EXPECT_EQ(at_three.employer[2], 0);
  EXPECT_EQ(at_three.worker[2], 0);
  EXPECT_EQ(at_three.employer[0], 0);  // no premium given
}

TEST(PayrollSeniority, YearsOfService) {
  TProcessPayroll payroll;
  const TDateTime at = D(2024, 6, 15);
  // Completed years count, with a minimum of 1. The three years back to June 15, 2021 contain one
  // leap day, so they take 1096 days, and 1095 days is still one day short.
  struct Case {
    int days, years;
  } cases[] = {{200, 1}, {365, 1}, {1095, 2}, {1096, 3}};
  for (const Case& c : cases) EXPECT_EQ(payroll.Calc_Year_Old(at - c.days, at), c.years) << c.days;
  // A day the target month lacks becomes that month's last day.
  EXPECT_EQ(IncMonth(D(2024, 1, 31), 1), D(2024, 2, 29));
  EXPECT_EQ(IncMonth(D(2015, 3, 1), 108), D(2024, 3, 1));
}

TEST_F(PayrollFormula, RewritingAndRounding) {
  TProcessPayroll payroll;
  payroll.SetStatutoryTables(*tables_);
  payroll.GUMA = 108.57;
  payroll.GVar_SBC = "600";
  payroll.GVar_DP = "15";
  payroll.GVar_DPT = "10";
  payroll.GVar_SP = C("248.93");
  payroll.GVar_SPM = C("7567.472");
  // This date selects the tariff that the ISR functions in the formulas use.
  payroll.GFechaNominaISR = D(2024, 6, 30);
  // Variables are put in as text before the formula is evaluated, so DP first would turn DPT into
  // 15T. The final result is rounded to two decimals; 0.125 and 0.375 are exact in binary and so
  // are true halves.
  struct Case {
    const char* formula;
    double expected;
  } cases[] = {
      {"sbc * dp", 9000},
      {"SBC*DP", 9000},
      {"DPT+DP", 25},              // DPT is replaced before DP
      {"ROUND(2.5)", 2},
      {"ROUND(3.5)", 4},
      {"0.125", 0.12},             // halves to even on the hundredfold
      {"0.375", 0.38},
      {"", 0},
      {"   ", 0},
      {"2+*", 0},                  // not an expression
      {"UMAMAX5(SBC)*2", 1085.7},  // 2 x min(600, 542.85)
      {"UMAMAX5(SBC)*ROUND(DP)", 0},  // the call runs to the last parenthesis
      {"ISR-M(100)", 0},           // subsidy above the tax: floored
      {"ISR174-M(10000)", 1088.00},
      {"ISR174-M(0)", 0},
      {"ISR174-M(0.00001)", 0},    // no monthly equivalent
      {"ISR-M(10", 0},             // no closing parenthesis: empty argument, one character lost
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(payroll.EvaluatePayrollFormula(c.formula), c.expected) << c.formula;
  // Each ROUND goes to the even neighbour, 2 + 4, where rounding halves up would give 7.
  EXPECT_EQ(CalculateExpression("ROUND(2.5)+ROUND(3.5)"), 6);
}

// Replacement is plain text search without word limits, so a code that contains a variable's name
// is changed as well.
TEST_F(PayrollFormula, VariablesInsideCodesAreReplacedToo) {
  TProcessPayroll payroll;
  payroll.GVar_DP = "15";
  EXPECT_EQ(payroll.SubstitutePayrollVariables("CONIMP(P_DPX)"), "CONIMP(P_15X)");
  payroll.vMonthTotIngGravadoAcum = C("100");
  payroll.GTotIngGra = C("7");
  payroll.GTotIng = C("9");
  // The longer names must go first: replacing TOTING before the others would leave 9GRACUM+9GR+9.
  EXPECT_EQ(payroll.SubstitutePayrollVariables("TOTINGGRACUM+TOTINGGR+TOTING"), "100+7+9");
}

}  // namespace
}  // namespace brulon::test
