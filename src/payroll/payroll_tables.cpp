// Statutory payroll tables.
#include "payroll/payroll_tables.h"

#include <cmath>
#include <cstdint>

namespace brulon {

namespace {

// Amounts in cents, so that every limit is exact.
struct TTariffRow {
  int64_t lower, upper, fee;
};
using TTariff = std::array<TTariffRow, 11>;

constexpr int64_t kTop = 99999999999900;  // 999,999,999,999.00
constexpr std::array<int64_t, 11> kPercentHundredths = {192, 640, 1088, 1600, 1792, 2136, 2352, 3000, 3200, 3400, 3500};

constexpr TTariff kMonthly2022 = {{{1, 64458, 0},
                                   {64459, 547092, 1238},
                                   {547093, 961466, 32126},
                                   {961467, 1117662, 77210},
                                   {1117663, 1338147, 102201},
                                   {1338148, 2698850, 141712},
                                   {2698851, 4253758, 432358},
                                   {4253759, 8121125, 798073},
                                   {8121126, 10828167, 1958283},
                                   {10828168, 32484501, 2824536},
                                   {32484502, kTop, 10187690}}};
constexpr TTariff kMonthly2023 = {{{1, 74604, 0},
                                   {74605, 633205, 1432},
                                   {633206, 1112801, 37183},
                                   {1112802, 1293582, 89363},
                                   {1293583, 1548771, 118288},
                                   {1548772, 3123649, 164018},
                                   {3123650, 4923300, 500412},
                                   {4923301, 9399390, 923689},
                                   {9399391, 12532520, 2266517},
                                   {12532521, 37597561, 3269118},
                                   {37597562, kTop, 11791232}}};
constexpr TTariff kFifteen2022 = {{{1, 31800, 0},
                                   {31801, 269940, 615},
                                   {269941, 474405, 15855},
                                   {474406, 551475, 38100},
                                   {551476, 660270, 50430},
                                   {660271, 1331670, 69930},
                                   {1331671, 2098890, 213330},
                                   {2098891, 4007130, 393780},
                                   {4007131, 5342850, 966255},
                                   {5342851, 16028535, 1393680},
                                   {16028536, kTop, 5026815}}};
constexpr TTariff kFifteen2023 = {{{1, 36810, 0},
                                   {36811, 312435, 705},
                                   {312436, 549075, 18345},
                                   {549076, 638280, 44100},
                                   {638281, 764190, 58365},
                                   {764191, 1541280, 80925},
                                   {1541281, 2429265, 246915},
                                   {2429266, 4637850, 455775},
                                   {4637851, 6183810, 1118340},
                                   {6183811, 18551430, 1613055},
                                   {18551431, kTop, 5818035}}};
// Row 11's fee is 3,351.21 x 14, continuous with row 10 (the 42,108.22 of an
// older tariff would drop the tax by about 4,800 at the row's lower limit).
constexpr TTariff kFourteen2022 = {{{1, 29680, 0},
                                    {29681, 251944, 574},
                                    {251945, 442778, 14798},
                                    {442779, 514710, 35560},
                                    {514711, 616252, 47068},
                                    {616253, 1242892, 65268},
                                    {1242893, 1958964, 199108},
                                    {1958965, 3739988, 367528},
                                    {3739989, 4986660, 901838},
                                    {4986661, 14959966, 1300768},
                                    {14959967, kTop, 4691694}}};
// From 2023: the 2023 daily tariff times 14, each lower limit the previous
// upper plus 0.01 (the rule every 2022 fourteen-day limit obeys).
constexpr TTariff kFourteen2023 = {{{1, 34356, 0},
                                    {34357, 291606, 658},
                                    {291607, 512470, 17122},
                                    {512471, 595728, 41160},
                                    {595729, 713244, 54474},
                                    {713245, 1438528, 75530},
                                    {1438529, 2267314, 230454},
                                    {2267315, 4328660, 425390},
                                    {4328661, 5771556, 1043784},
                                    {5771557, 17314668, 1505518},
                                    {17314669, kTop, 5430166}}};
// Subsidy tables (lower, upper, subsidy), the same before and from 2023.
constexpr TTariff kSubsidyMonthly = {{{1, 176896, 40702},
                                      {176897, 265338, 40683},
                                      {265339, 347284, 40662},
                                      {347285, 353787, 39277},
                                      {353788, 444615, 38246},
                                      {444616, 471718, 35423},
                                      {471719, 533542, 32487},
                                      {533543, 622467, 29463},
                                      {622468, 711390, 25354},
                                      {711391, 738233, 21761},
                                      {738234, kTop, 0}}};
constexpr TTariff kSubsidyFifteen = {{{1, 87285, 20085},
                                      {87286, 130920, 20070},
                                      {130921, 171360, 20070},
                                      {171361, 174570, 19380},
                                      {174571, 219375, 18870},
                                      {219376, 232755, 17475},
                                      {232756, 263265, 16035},
                                      {263266, 307140, 14535},
                                      {307141, 351015, 12510},
                                      {351016, 364260, 10740},
                                      {364261, kTop, 0}}};
constexpr TTariff kSubsidyFourteen = {{{1, 81465, 18746},
                                       {81466, 122195, 18735},
                                       {122196, 159933, 18725},
                                       {159934, 162928, 18088},
                                       {162929, 204756, 17613},
                                       {204757, 217238, 16313},
                                       {217239, 245710, 14961},
                                       {245711, 286662, 13568},
                                       {286663, 327613, 11676},
                                       {327614, 339975, 10021},
                                       {339976, kTop, 0}}};

TCurrency Cents(int64_t cents) { return TCurrency::FromRaw(cents * 100); }

// The row of an amount: the last whose lower limit it reaches (so a fraction
// of a cent above an upper limit stays in that row); -1 below the first.
int RowOf(const TTariff& table, TCurrency amount) {
  int found = -1;
  for (int i = 0; i < 11; ++i)
    if (Cents(table[i].lower) <= amount) found = i;
  if (found >= 0 && amount > Cents(table[found].upper) && found == 10) return -1;
  return found;
}

TDateTime Day(int year, int month, int day) { return *EncodeDate(year, month, day); }

int YearOf(TDateTime date) { return DecodeDateTime(date).year; }

struct TWageRow {
  int year;
  double general, border;
};
constexpr std::array<TWageRow, 6> kMinimumWages = {{{2019, 102.68, 176.72},
                                                    {2020, 123.22, 185.56},
                                                    {2021, 141.70, 213.39},
                                                    {2022, 172.87, 260.34},
                                                    {2023, 207.44, 312.41},
                                                    {2024, 248.93, 374.89}}};
struct TUmaRow {
  int year;
  double value;
};
constexpr std::array<TUmaRow, 6> kUma = {
    {{2019, 84.49}, {2020, 86.88}, {2021, 89.62}, {2022, 96.22}, {2023, 103.74}, {2024, 108.57}}};

// Bands: up to 1 minimum wage, then up to 1.5, 2, 2.5, 3, 3.5, 4 UMA, above.
struct TCeavYear {
  int year;
  std::array<double, 8> rates;
};
constexpr std::array<TCeavYear, 3> kCeav = {{
    {2023, {3.150, 3.281, 3.575, 3.751, 3.869, 3.953, 4.016, 4.241}},
    {2024, {3.150, 3.413, 4.000, 4.353, 4.588, 4.756, 4.882, 5.331}},
    {2030, {3.150, 4.202, 6.552, 7.962, 8.902, 9.573, 10.077, 11.875}},
}};
constexpr double kCeavOtherYears = 3.150;

double RoundTo2(double value) { return RoundHalfEven(value, 2); }

}  // namespace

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

namespace {
struct TTables {
  const TTariff* tariff;
  const TTariff* subsidy;
};
TTables TablesOf(TDateTime date, int period) {
  const bool from_2023 = date >= Day(2023, 1, 1);
  const TTariff* tariff = nullptr;
  const TTariff* subsidy = nullptr;
  switch (period) {
    case kPeriodFifteenDays:
      tariff = from_2023 ? &kFifteen2023 : &kFifteen2022;
      subsidy = &kSubsidyFifteen;
      break;
    case kPeriodFourteenDays:
      tariff = from_2023 ? &kFourteen2023 : &kFourteen2022;
      subsidy = &kSubsidyFourteen;
      break;
    default:
      tariff = from_2023 ? &kMonthly2023 : &kMonthly2022;
      subsidy = &kSubsidyMonthly;
      break;
  }
  return {tariff, subsidy};
}
}  // namespace

std::array<TIsrTariffRow, 11> IsrTariffRows(TDateTime date, int period) {
  const TTariff& tariff = *TablesOf(date, period).tariff;
  std::array<TIsrTariffRow, 11> rows;
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = {Cents(tariff[i].lower), Cents(tariff[i].upper), Cents(tariff[i].fee),
               TCurrency::FromRaw(kPercentHundredths[i] * 100)};
  return rows;
}

TCurrency IsrTariffLookup(TDateTime date, int period, TCurrency amount, bool isr_only, bool subsidy_only) {
  const auto [tariff, subsidy] = TablesOf(date, period);
  TCurrency isr;
  const int row = RowOf(*tariff, amount);
  if (row >= 0) {
    const TCurrency percent = TCurrency::FromRaw(kPercentHundredths[row] * 100);
    isr = Cents((*tariff)[row].fee) +
          ((amount - Cents((*tariff)[row].lower)) * percent) / TCurrency::FromRaw(100 * 10000);
  }
  const int subsidy_row = RowOf(*subsidy, amount);
  const TCurrency subsidy_amount = subsidy_row >= 0 ? Cents((*subsidy)[subsidy_row].fee) : TCurrency();
  if (isr_only) return isr;
  if (subsidy_only) return subsidy_amount;
  return isr - subsidy_amount;
}

double MinimumWageOfYear(TDateTime date, bool border) {
  const TWageRow* found = &kMinimumWages.front();
  for (const TWageRow& row : kMinimumWages)
    if (Day(row.year, 1, 1) <= date) found = &row;
  return border ? found->border : found->general;
}

double UmaOfYear(TDateTime date) {
  double value = 0;
  for (const TUmaRow& row : kUma)
    if (Day(row.year, 2, 1) <= date) value = row.value;
  return value;
}

double CeavEmployerRate(TDateTime date, double sbc) {
  const int year = YearOf(date);
  for (const TCeavYear& entry : kCeav) {
    if (entry.year != year) continue;
    const double uma = UmaOfYear(date);
    const std::array<double, 7> limits = {MinimumWageOfYear(date, false), 1.5 * uma, 2 * uma, 2.5 * uma,
                                          3 * uma, 3.5 * uma, 4 * uma};
    for (size_t band = 0; band < limits.size(); ++band)
      if (sbc <= limits[band]) return entry.rates[band];
    return entry.rates[7];
  }
  return kCeavOtherYears;
}

double AverageRiskPremium(int risk_class) {
  constexpr std::array<double, 5> kPremiums = {0.54355, 1.13065, 2.5984, 4.65325, 7.58875};
  return risk_class >= 1 && risk_class <= 5 ? kPremiums[risk_class - 1] : 0;
}

TImssQuotas ImssQuotas(double sbc, double uma, double days, double risk_premium, TDateTime date) {
  TImssQuotas q;
  const double capped = sbc > 25 * uma ? 25 * uma : sbc;
  q.capped_sbc = capped;
  const double excess = capped > 3 * uma ? capped - 3 * uma : 0;
  const double ceav = CeavEmployerRate(date, sbc) / 100;  // the band of the uncapped wage
  struct TBranch {
    double base, employer, worker;
  };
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
    q.employer[i] = RoundTo2((branches[i].base * branches[i].employer) * days);
    q.worker[i] = RoundTo2((branches[i].base * branches[i].worker) * days);
    employer_sum += q.employer[i];
    worker_sum += q.worker[i];
  }
  q.total_employer = RoundTo2(employer_sum);
  q.total_worker = RoundTo2(worker_sum);
  return q;
}

}  // namespace brulon
