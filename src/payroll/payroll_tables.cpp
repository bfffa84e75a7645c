// Statutory payroll tables.
#include "payroll/payroll_tables.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "base/dataset.h"
#include "base/value.h"
#include "db/user_session.h"

namespace brulon {

namespace {

// Loads the statutory tables from the global database into memory and answers questions on them by
// date, period and amount. Load runs five queries, and the const lookups then work on the vectors
// alone, without the database. Several lookups rely on the order in which the queries deliver the
// rows, so each ORDER BY is part of the logic. The quota split and the average risk premium use no
// table: they work from their arguments and the rates written here.
constexpr std::string_view kTag = "processPayroll";
// ReadTariffs starts a new version whenever the period or date changes, so the rows of one version
// must arrive together, and RowOf needs them by rising lower limit. The alias Amount lets tariffs
// and subsidies share one reader.
constexpr std::string_view kSelectIsr =
    "SELECT [Period], [Valid_From], [Row], [Lower_Limit], [Upper_Limit], [Fixed_Fee] AS Amount, [Percent] "
    "FROM *globaldatabase*.[payroll_isr_tariffs] ORDER BY [Period], [Valid_From], [Row]";
// A subsidy is a flat amount, so Percent is a constant 0 and the subsidy travels in the column
// that holds the fee of a tariff.
constexpr std::string_view kSelectSubsidies =
    "SELECT [Period], [Valid_From], [Row], [Lower_Limit], [Upper_Limit], [Subsidy] AS Amount, 0 AS Percent "
    "FROM *globaldatabase*.[payroll_employment_subsidies] ORDER BY [Period], [Valid_From], [Row]";
// Ascending dates are needed twice: DatedAt keeps the last match, and the fallback for early dates
// takes the first row.
constexpr std::string_view kSelectWages =
    "SELECT [Valid_From], [General], [Northern_Border] FROM *globaldatabase*.[payroll_minimum_wages] "
    "ORDER BY [Valid_From]";
constexpr std::string_view kSelectUma =
    "SELECT [Valid_From], [Daily_Value] FROM *globaldatabase*.[payroll_uma_values] ORDER BY [Valid_From]";
// The bands of a year must come from the lowest limit up, because the search stops at the first
// band that holds the wage.
constexpr std::string_view kSelectCeav =
    "SELECT [Year], [Band], [Limit_Base], [Limit_Multiple], [Rate] FROM *globaldatabase*.[payroll_ceav_employer_rates] "
    "ORDER BY [Year], [Band]";

// Turns an answer that does not start with "OK" into an exception, so callers can walk the dataset
// without a test of their own.
void Open(TZRKUserSession& session, TDataset& dataset, std::string_view sql) {
  const std::string answer = session.OpenDataset(dataset, sql, "", "", kTag);
  if (!answer.starts_with("OK")) throw std::runtime_error("(DBs)" + answer);
}

// Any text other than "Q" and "C", an empty one included, counts as monthly.
int PeriodCode(const std::string& text) {
  if (text == "Q") return kPeriodFifteenDays;
  if (text == "C") return kPeriodFourteenDays;
  return kPeriodMonthly;
}

// Groups the flat rows into versions by comparing each row with the version last added.
std::vector<TTariffVersion> ReadTariffs(TZRKUserSession& session, std::string_view sql) {
  TQuery rows("GdatasetExecute");
  Open(session, rows, sql);
  std::vector<TTariffVersion> versions;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const int period = PeriodCode(rows.AsString("Period"));
    const TDateTime from = rows.FieldByName("Valid_From").AsDateTime();
    // For instance, three rows of one period and date followed by two of a later date give two
    // versions, with three and two rows.
    if (versions.empty() || versions.back().period != period || versions.back().valid_from != from)
      versions.push_back({period, from, {}});
    // The values follow the member order of TIsrTariffRow: lower, upper, fee, percent. A NULL
    // reads as 0, so the last row of a version needs a real upper limit, as RowOf compares amounts
    // with it.
    versions.back().rows.push_back({NoNullNumber(rows.FieldByName("Lower_Limit")).AsCurrency(),
                                    NoNullNumber(rows.FieldByName("Upper_Limit")).AsCurrency(),
                                    NoNullNumber(rows.FieldByName("Amount")).AsCurrency(),
                                    NoNullNumber(rows.FieldByName("Percent")).AsCurrency()});
  }
  return versions;
}

// The version of a period in force at the date: the latest that starts on
// or before it.
const TTariffVersion* VersionAt(const std::vector<TTariffVersion>& versions, TDateTime date, int period) {
  // The result points into the vector and holds as long as that vector is not changed. Dates are
  // compared outright, so the order of the versions does not matter here.
  const TTariffVersion* found = nullptr;
  for (const TTariffVersion& version : versions)
    if (version.period == period && version.valid_from <= date &&
        (!found || version.valid_from > found->valid_from))
      found = &version;
  return found;
}

// The row of an amount: the last whose lower limit it reaches (so a fraction
// of a cent above an upper limit stays in that row); -1 below the first row
// and above the last upper limit.
int RowOf(const TTariffVersion* table, TCurrency amount) {
  // Callers pass the answer of VersionAt straight in, so no version in force simply means no row.
  if (!table) return -1;
  int found = -1;
  // With rows 0.01 to 100.00 and 100.01 to 200.00, an amount of 100.005 stays in row 0, and 100.01
  // moves to row 1.
  for (size_t i = 0; i < table->rows.size(); ++i)
    if (table->rows[i].lower <= amount) found = static_cast<int>(i);
  // The upper limit counts in the last row alone: in the same table 250 has reached row 1, exceeds
  // 200.00 and gives -1.
  if (found >= 0 && static_cast<size_t>(found) + 1 == table->rows.size() && amount > table->rows[found].upper)
    return -1;
  return found;
}

// Keeps the last value that starts on or before the date, which is the latest one only while the
// vector is in ascending order.
const TDatedValue* DatedAt(const std::vector<TDatedValue>& values, TDateTime date) {
  const TDatedValue* found = nullptr;
  for (const TDatedValue& value : values)
    if (value.valid_from <= date) found = &value;
  return found;
}

// Quotas and totals pass through this one function, so that they round by the same rule.
double RoundTo2(double value) { return RoundHalfEven(value, 2); }

}  // namespace

// The position of a pair is its link to the amounts: entry i names the columns for employer[i] and
// worker[i] of ImssQuotas. The empty worker name tells the caller to store no worker amount.
const std::array<TImssColumn, 10> kImssColumns = {{
    {"IMSS_PrimaRT_Patron_Patron", "IMSS_PrimaRT_Trabajador"},
    {"IMSS_PrimaEyMCtaFij_Patron", "IMSS_PrimaEyMCtaFij_Trabajador"},
    {"IMSS_PrimaEyMCtaAdic_Patron", "IMSS_PrimaEyMCtaAdic_Trabajador"},
    {"IMSS_PrimaEyMPens_Patron", "IMSS_PrimaEyMPens_Trabajador"},
    {"IMSS_PrimaEyMEnDinero_Patron", "IMSS_PrimaEyMEnDinero_Trabajador"},
    {"IMSS_PrimaIyV_Patron", "IMSS_PrimaIyV_Trabajador"},
    {"IMSS_PrimaRetiro_Patron", "IMSS_PrimaRetiro_Trabajador"},
    {"IMSS_PrimaCEAV_Patron", "IMSS_PrimaCEAV_Trabajador"},
    {"IMSS_PrimaGPS_Patron", "IMSS_PrimaGPS_Trabajador"},
    {"IMSS_Infonavit", ""},
}};

// Any query that fails throws, so the caller gets a complete set of tables or none.
TPayrollStatutoryTables TPayrollStatutoryTables::Load(TZRKUserSession& session) {
  TPayrollStatutoryTables tables;
  tables.isr = ReadTariffs(session, kSelectIsr);
  tables.subsidies = ReadTariffs(session, kSelectSubsidies);
  TQuery rows("GdatasetExecute");
  Open(session, rows, kSelectWages);
  for (rows.First(); !rows.Eof(); rows.Next())
    tables.minimum_wages.push_back({rows.FieldByName("Valid_From").AsDateTime(),
                                    NoNullNumber(rows.FieldByName("General")).AsFloat(),
                                    NoNullNumber(rows.FieldByName("Northern_Border")).AsFloat()});
  Open(session, rows, kSelectUma);
  // The closing 0 fills the border value, which a UMA row does not have.
  for (rows.First(); !rows.Eof(); rows.Next())
    tables.uma.push_back(
        {rows.FieldByName("Valid_From").AsDateTime(), NoNullNumber(rows.FieldByName("Daily_Value")).AsFloat(), 0});
  Open(session, rows, kSelectCeav);
  for (rows.First(); !rows.Eof(); rows.Next()) {
    TCeavBand band;
    band.year = static_cast<int>(NoNullNumber(rows.FieldByName("Year")).AsInteger());
    band.band = static_cast<int>(NoNullNumber(rows.FieldByName("Band")).AsInteger());
    band.on_minimum_wage = rows.AsString("Limit_Base") == "MW";
    // NULL has to be tested on the field itself, because NoNullNumber turns it into 0 on the next
    // line and an open-ended band would look like a limit of 0.
    band.unlimited = rows.FieldByName("Limit_Multiple").IsNull();
    band.multiple = NoNullNumber(rows.FieldByName("Limit_Multiple")).AsFloat();
    band.rate = NoNullNumber(rows.FieldByName("Rate")).AsFloat();
    tables.ceav.push_back(band);
  }
  return tables;
}

// The period is used as given and must be one of the TPayrollPeriod codes; the fallback to monthly
// is made in IsrTariffLookup.
const TTariffVersion* TPayrollStatutoryTables::IsrTariff(TDateTime date, int period) const {
  return VersionAt(isr, date, period);
}

// Tax and subsidy are found separately for the same amount, each in its own table and version, and
// then combined as the two flags ask.
TCurrency TPayrollStatutoryTables::IsrTariffLookup(TDateTime date, int period, TCurrency amount, bool isr_only,
                                                   bool subsidy_only) const {
  if (period != kPeriodFifteenDays && period != kPeriodFourteenDays) period = kPeriodMonthly;
  const TTariffVersion* tariff = VersionAt(isr, date, period);
  const TTariffVersion* subsidy = VersionAt(subsidies, date, period);
  // The tax stays 0 when no version is in force or the amount lies outside the table.
  TCurrency tax;
  const int row = RowOf(tariff, amount);
  if (row >= 0) {
    const TIsrTariffRow& r = tariff->rows[row];
    // Raw 100 * 10000 is the currency value 100, which turns the percent into a fraction. With a
    // lower limit of 1000.01, a fee of 50 and 10 percent, an amount of 1500.01 gives 50 + 500 * 10
    // / 100 = 100.
    tax = r.fee + ((amount - r.lower) * r.percent) / TCurrency::FromRaw(100 * 10000);
  }
  const int subsidy_row = RowOf(subsidy, amount);
  const TCurrency subsidy_amount = subsidy_row >= 0 ? subsidy->rows[subsidy_row].fee : TCurrency();
  // isr_only is tested first and wins if both flags are set.
  if (isr_only) return tax;
  if (subsidy_only) return subsidy_amount;
  return tax - subsidy_amount;
}

double TPayrollStatutoryTables::MinimumWageOfYear(TDateTime date, bool border) const {
  const TDatedValue* found = DatedAt(minimum_wages, date);
  if (!found && !minimum_wages.empty()) found = &minimum_wages.front();
  // Without any row the wage is 0.
  if (!found) return 0;
  return border ? found->border : found->value;
}

double TPayrollStatutoryTables::UmaOfYear(TDateTime date) const {
  const TDatedValue* found = DatedAt(uma, date);
  return found ? found->value : 0;
}

// Finds the first band whose limit, a multiple of the minimum wage or of the UMA, is not below the
// wage.
double TPayrollStatutoryTables::CeavEmployerRate(TDateTime date, double sbc) const {
  const int year = DecodeDateTime(date).year;
  bool has_year = false;
  for (const TCeavBand& band : ceav) has_year = has_year || band.year == year;
  // Year 0 serves as the default set, used when the date's year has no band of its own. The two
  // sets are not mixed.
  const int used = has_year ? year : 0;
  // The limits are built on the general minimum wage, not on that of the border.
  const double mw = MinimumWageOfYear(date, false);
  const double uma_value = UmaOfYear(date);
  double last = 0;
  for (const TCeavBand& band : ceav) {
    if (band.year != used) continue;
    last = band.rate;
    // With a minimum wage of 300 and a UMA of 110, a first band of 1 minimum wage reaches 300 and
    // a second of 3 UMA reaches 330: a wage of 320 takes the second rate.
    if (band.unlimited || sbc <= band.multiple * (band.on_minimum_wage ? mw : uma_value)) return band.rate;
  }
  // A wage above every limit gets the rate of the last band of the year, and a table without a
  // usable band gives 0.
  return last;
}

double AverageRiskPremium(int risk_class) {
  // Indexed by risk class minus 1, so class 1 reads the first value; the range test below keeps
  // other classes out of the array.
  constexpr std::array<double, 5> kPremiums = {0.54355, 1.13065, 2.5984, 4.65325, 7.58875};
  return risk_class >= 1 && risk_class <= 5 ? kPremiums[risk_class - 1] : 0;
}

// The amount of a branch is base times rate times days, for the employer and for the worker.
TImssQuotas ImssQuotas(double sbc, double uma, double days, double risk_premium, double ceav_rate) {
  TImssQuotas q;
  // With a UMA of 110 the cap is 2750, so a wage of 3000 counts as 2750. A UMA of 0 brings the
  // cap, and with it every base, down to 0.
  const double capped = sbc > 25 * uma ? 25 * uma : sbc;
  q.capped_sbc = capped;
  // The part of the capped wage above three UMA, base of the third branch: 2750 - 330 = 2420 in
  // the same example, and 0 for a wage of 330 or less.
  const double excess = capped > 3 * uma ? capped - 3 * uma : 0;
  const double ceav = ceav_rate / 100;
  struct TBranch {
    double base, employer, worker;
  };
  // The branches stand in the order of kImssColumns and must be moved together with it. Rates are
  // fractions here, which is why the two percentages from the caller are divided by 100. The
  // second branch is charged on the UMA, whatever the wage.
  const std::array<TBranch, 10> branches = {{
      {capped, risk_premium / 100, 0},
      {uma, 0.204, 0},
      {excess, 0.011, 0.004},
      {capped, 0.0105, 0.00375},
      {capped, 0.007, 0.0025},
      {capped, 0.0175, 0.00625},
      {capped, 0.02, 0},
      {capped, ceav, 0.01125},
      {capped, 0.01, 0},
      {capped, 0.05, 0},
  }};
  double employer_sum = 0, worker_sum = 0;
  for (size_t i = 0; i < branches.size(); ++i) {
    // Rounding comes after the days are applied: a UMA of 110 over 15 days gives 110 * 0.204 * 15
    // = 336.60 for the second branch.
    q.employer[i] = RoundTo2((branches[i].base * branches[i].employer) * days);
    q.worker[i] = RoundTo2((branches[i].base * branches[i].worker) * days);
    employer_sum += q.employer[i];
    worker_sum += q.worker[i];
  }
  // The totals add the amounts already rounded, so they agree with the stored columns; this second
  // rounding clears the residue of adding doubles.
  q.total_employer = RoundTo2(employer_sum);
  q.total_worker = RoundTo2(worker_sum);
  return q;
}

}  // namespace brulon
