// Revaluation of a company's ledger accounts at a month's closing rates: the
// balance of each account up to the month in local, reporting and its own
// currency, and the changes that bring the local and reporting balances to
// the closing rates.
#include <stdexcept>
#include <vector>

#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "econta/currency_rates.h"
#include "econta/multi_currencies.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TprocessMultiCurrencies.Revaluation_Account";

TCurrency Amount(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return value.IsNull() ? TCurrency() : value.AsCurrency();
}

// "SUM(COALESCE(`Debits00`, 0) - COALESCE(`Credits00`, 0) + ...)" for periods
// 00 to `month` (checked 1..12 by the caller) of one currency's columns.
std::string PeriodSum(std::string_view debits, std::string_view credits, int month) {
  std::string sum = "SUM(0";
  for (int period = 0; period <= month; ++period) {
    const std::string nn = (period < 10 ? "0" : "") + std::to_string(period);
    sum += " + COALESCE(`" + std::string(debits) + nn + "`, 0) - COALESCE(`" + std::string(credits) + nn + "`, 0)";
  }
  return sum + ")";
}

}  // namespace

std::string TprocessMultiCurrencies::Revaluation_Account(const std::string& vId) {
  TZRKUserSession& db = session();
  TQuery master{std::string(kTag)};
  Open(db, master, "SELECT * FROM *database*.[gl_revaluation_master] WHERE [Id] = '*currentid*'", kTag, vId);
  const std::string company = master.IsEmpty() ? "" : master.AsString("Company");
  const int64_t year = master.IsEmpty() ? 0 : NoNullNumber(master.FieldByName("Year")).AsInteger();
  const int64_t month = master.IsEmpty() ? 0 : NoNullNumber(master.FieldByName("Month")).AsInteger();
  const auto days = year > 0 && month >= 1 && month <= 12 ? MonthDays(static_cast<int>(year), static_cast<int>(month))
                                                          : std::nullopt;
  if (!days) return "Error: Año o Mes erróneo";

  TCurrencyRates rates(db, company);
  TQuery entity{std::string(kTag)};
  Open(db, entity, "SELECT [GL_Reporting_Currency_Id] FROM *database*.[legal_entities] WHERE [Id] = '*currentid*'",
       kTag, company);
  const std::string reporting = entity.IsEmpty() ? "" : entity.AsString("GL_Reporting_Currency_Id");
  const TCurrency reporting_rate = reporting.empty() ? TCurrency() : rates.Rate(reporting, days->end);
  // Without a reporting rate the reporting revaluation would divide by zero.
  if (reporting_rate == TCurrency())
    return "Error: Falta registrar tipo de cambio de la moneda de reporte " +
           (reporting.empty() ? std::string("(no configurada)") : reporting) + " al " + DateToDMYSlash(days->end);
  const std::string local = rates.LocalCurrency();

  TTransactionGuard unit(db);
  Exec(db, "DELETE FROM *database*.[gl_revaluation_detail] WHERE [Revaluation_Master_Id] = '*currentid*'",
       {{"*currentid*", vId}});
  TQuery accounts{std::string(kTag)};
  Open(db, accounts,
       "SELECT [Id], [Currency], [Account] FROM *database*.[gl_accounts] WHERE [Company] = '*company*' AND "
       "([Revaluation] <> 1 OR [Revaluation] IS NULL) ORDER BY [Account], [Id]",
       kTag, {}, {{"*company*", company}});
  struct TAccountLine {
    std::string line_id, account_id, currency;
    TCurrency source_rate;
  };
  std::vector<TAccountLine> written;
  std::string missing;
  for (accounts.First(); !accounts.Eof(); accounts.Next()) {
    const std::string currency = accounts.AsString("Currency");
    const bool local_account = currency.empty() || currency == local;
    const TCurrency source_rate = local_account ? TCurrency::FromRaw(10000) : rates.Rate(currency, days->end);
    TFieldValues line{{"Id", db.NewId10()},
                      {"Revaluation_Master_Id", vId},
                      {"Company", company},
                      {"Account_Id", accounts.AsString("Id")},
                      {"Source_Currency_Id", currency},
                      {"Source_Currency_Exchange", source_rate},
                      {"Reporting_Currency_Id", reporting},
                      {"Reporting_Currency_Exchange", reporting_rate}};
    if (source_rate == TCurrency()) {
      line.emplace_back("Status", 9);
      missing += " " + accounts.AsString("Account");
    }
    Insert(db, "gl_revaluation_detail", line);
    written.push_back({line[0].second.AsText(), accounts.AsString("Id"), currency, source_rate});
  }
  if (!missing.empty()) {
    // The lines written stay with the master, which ends at 9.
    unit.Commit();
    return "Error: Falta registrar tipo de cambio para las monedas de las cuenta(s):" + missing;
  }
  const std::string sums = PeriodSum("Debits", "Credits", static_cast<int>(month)) + " AS [Local], " +
                           PeriodSum("Debits_Reporting", "Credits_Reporting", static_cast<int>(month)) +
                           " AS [Reporting], " + PeriodSum("Debits_Source", "Credits_Source", static_cast<int>(month)) +
                           " AS [Source]";
  for (const TAccountLine& line : written) {
    TQuery balance{std::string(kTag)};
    Open(db, balance,
         "SELECT " + sums + " FROM *database*.[gl_balances] WHERE [Account] = '*currentid*' AND [Company] = "
         "'*company*' AND [Year] = '*year*' AND [Type] = 'CO'",
         kTag, line.account_id, {{"*company*", company}, {"*year*", std::to_string(year)}});
    const TCurrency local_balance = Amount(balance, "Local"), reporting_balance = Amount(balance, "Reporting"),
                    source_balance = Amount(balance, "Source");
    const bool foreign = !line.currency.empty() && line.currency != local;
    const TCurrency revalued_local = foreign ? source_balance * line.source_rate : local_balance;
    const TCurrency revaluation_reporting =
        TCurrency::FromDouble(RoundHalfEven((revalued_local.ToDouble()) / reporting_rate.ToDouble(), 4)) -
        reporting_balance;
    Update(db, "gl_revaluation_detail", line.line_id,
           {{"Balance_Account_Local", local_balance},
            {"Balance_Account_Reporting", reporting_balance},
            {"Balance_Account_Source", source_balance},
            {"Revaluation_Local", foreign ? revalued_local - local_balance : TCurrency()},
            {"Revaluation_Reporting", revaluation_reporting}});
  }
  unit.Commit();
  return "OK";
}

}  // namespace brulon
