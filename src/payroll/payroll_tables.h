#pragma once
// The statutory values of the payroll: the ISR withholding tariffs and the
// employment-subsidy tables of the three pay periods, minimum wages, UMA
// values, the employer's CEAV rate and the IMSS quota split. Pure functions
// over constant tables; the payroll process reads the employer's premium and
// writes the quotas itself.

#include <array>

#include "base/date_time.h"
#include "base/numbers.h"

namespace brulon {

// Period codes of the tariffs.
enum TPayrollPeriod : int { kPeriodMonthly = 0, kPeriodFifteenDays = 1, kPeriodFourteenDays = 2 };

// ISR mode (isr_only), subsidy mode (subsidy_only) or ISR minus subsidy
// (both false; negative when the subsidy exceeds the tax). Amounts of 0 or
// less give 0. An amount with a fraction of a cent between one row's upper
// and the next row's lower limit belongs to the lower row.
TCurrency IsrTariffLookup(TDateTime date, int period, TCurrency amount, bool isr_only, bool subsidy_only);

// The ISR tariff rows (lower, upper, fixed fee, percent) in force at the
// date for a period.
struct TIsrTariffRow {
  TCurrency lower, upper, fee, percent;
};
std::array<TIsrTariffRow, 11> IsrTariffRows(TDateTime date, int period);

// The daily minimum wage of the latest year on or before the date (the 2019
// value for earlier dates, which no caller needs).
double MinimumWageOfYear(TDateTime date, bool border);
// The daily UMA in force at the date (from February 1 of each year); 0
// before 2019-02-01.
double UmaOfYear(TDateTime date);
// The employer's CEAV rate in percent for a contribution base wage.
double CeavEmployerRate(TDateTime date, double sbc);

// Average work-risk premium (percent) of a risk class 1 to 5; 0 otherwise.
double AverageRiskPremium(int risk_class);

// The IMSS quotas of a worker for a number of days, each rounded to two
// decimals: employer and worker amounts of the ten branches in the order of
// kImssColumns.
struct TImssQuotas {
  double capped_sbc = 0;
  std::array<double, 10> employer{};
  std::array<double, 10> worker{};
  double total_employer = 0;
  double total_worker = 0;
};
// The columns of the employee's paycheck row, employer then worker; the
// housing fund has no worker column (empty).
struct TImssColumn {
  const char* employer;
  const char* worker;
};
extern const std::array<TImssColumn, 10> kImssColumns;

// sbc is chosen for the CEAV band uncapped and capped at 25 UMA for every
// base; risk_premium in percent.
TImssQuotas ImssQuotas(double sbc, double uma, double days, double risk_premium, TDateTime date);

}  // namespace brulon
