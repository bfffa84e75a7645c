#pragma once
// The statutory values of the payroll, kept as rows of the global database
// (db/statutory/payroll_tables.sql seeds them; a later year is new rows): the
// ISR withholding tariffs and employment-subsidy tables of the three pay
// periods by the date they apply from, minimum wages, UMA values and the
// employer's CEAV rates; and the IMSS quota split, whose branch rates and
// average risk premiums are constants of the law's text.

#include <array>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/numbers.h"

namespace brulon {

class TZRKUserSession;

// Period codes of the tariffs.
enum TPayrollPeriod : int { kPeriodMonthly = 0, kPeriodFifteenDays = 1, kPeriodFourteenDays = 2 };

struct TIsrTariffRow {
  TCurrency lower, upper, fee, percent;  // fee is the subsidy in a subsidy table
};
struct TTariffVersion {
  int period = kPeriodMonthly;
  TDateTime valid_from = 0;
  std::vector<TIsrTariffRow> rows;  // in row order
};
struct TDatedValue {
  TDateTime valid_from = 0;
  double value = 0, border = 0;
};
struct TCeavBand {
  int year = 0, band = 0;
  bool on_minimum_wage = false;  // limit base "MW", else "UMA"
  bool unlimited = false;
  double multiple = 0, rate = 0;
};

class TPayrollStatutoryTables {
 public:
  // Reads the five tables of the global database; throws std::runtime_error
  // with the gateway's text when one cannot be read.
  static TPayrollStatutoryTables Load(TZRKUserSession& session);

  // ISR mode (isr_only), subsidy mode (subsidy_only) or ISR minus subsidy
  // (both false; negative when the subsidy exceeds the tax). Amounts of 0 or
  // less give 0. An amount with a fraction of a cent between one row's upper
  // and the next row's lower limit belongs to the lower row.
  TCurrency IsrTariffLookup(TDateTime date, int period, TCurrency amount, bool isr_only, bool subsidy_only) const;
  // The ISR tariff in force at the date for a period (nullptr when none).
  const TTariffVersion* IsrTariff(TDateTime date, int period) const;

  // The daily minimum wage of the latest row on or before the date (the
  // first row for earlier dates, which no caller needs).
  double MinimumWageOfYear(TDateTime date, bool border) const;
  // The daily UMA in force at the date; 0 before the first row.
  double UmaOfYear(TDateTime date) const;
  // The employer's CEAV rate in percent for a contribution base wage: the
  // bands of the date's year, else those of year 0.
  double CeavEmployerRate(TDateTime date, double sbc) const;

  std::vector<TTariffVersion> isr, subsidies;
  std::vector<TDatedValue> minimum_wages, uma;
  std::vector<TCeavBand> ceav;
};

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

// The SBC is capped at 25 UMA for every base; the CEAV rate (percent) is
// chosen by the caller with the uncapped one. risk_premium in percent.
TImssQuotas ImssQuotas(double sbc, double uma, double days, double risk_premium, double ceav_rate);

}  // namespace brulon
