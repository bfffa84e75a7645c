// Exchange-fluctuation journals of receivables and payables: the company's
// script run twice for one period, as written and then reversed on the first
// day of the next month.
#include <stdexcept>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "econta/currency_rates.h"
#include "econta/multi_currencies.h"
#include "ledger/journal_generator.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TprocessMultiCurrencies.GLExchangeFluctuation";

}  // namespace

std::string TprocessMultiCurrencies::ExchangeFluctuation(const std::string& process_id, std::string_view script) {
  TZRKUserSession& db = session();
  TQuery request{std::string(kTag)};
  const std::string read = db.OpenDataset(request, "SELECT * FROM *database*.[process] WHERE [Id] = '*currentid*'",
                                          "", process_id, kTag);
  if (!IsOkResult(read)) return read;
  const std::string company = request.AsString("Company");
  TQuery scripts{std::string(kTag)};
  Open(db, scripts,
       "SELECT [Id] FROM *database*.[journals_config] WHERE [Type_Code] = '*script*' AND [Company] = '*company*' "
       "LIMIT 1",
       kTag, {}, {{"*script*", std::string(script)}, {"*company*", company}});
  if (scripts.IsEmpty()) return read;  // no script: nothing to book

  // The period: the year in characters 1 to 4, the month in 5 and 6.
  const std::string period = request.AsString("Parameters_0");
  const auto year = ParseInteger(period.substr(0, 4));
  const auto month = period.size() >= 6 ? ParseInteger(period.substr(4, 2)) : std::nullopt;
  const auto days = year && month ? MonthDays(static_cast<int>(*year), static_cast<int>(*month)) : std::nullopt;
  if (!days || period.substr(0, 6).find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error("'" + period + "' no es un periodo (AAAAMM)");
  // J: the first day of the next month at 23:59:59.999.
  const TDateTime reversal_date = days->end + 1 + (86399999.0 / 86400000.0);

  // Both runs are one unit: no reversal-only journal, no first run alone.
  TTransactionGuard unit(db);
  TProcessGLCreateJournals journals;
  journals.SetZRKUserSession(&db);
  journals.JournalScriptCode = std::string(script);
  const std::string first = journals.Create_Journals(period, company, false, "", false, 0);
  if (!IsOkResult(first)) return first;
  const std::string second = journals.Create_Journals(period, company, false, "", true, reversal_date);
  if (!IsOkResult(second)) return second;
  unit.Commit();
  return second;
}

std::string TprocessMultiCurrencies::GLExchangeFluctuationCxC(const std::string& AProcessId) {
  return ExchangeFluctuation(AProcessId, "ExchangeFluctuationCxC");
}

std::string TprocessMultiCurrencies::GLExchangeFluctuationCxP(const std::string& AProcessId) {
  return ExchangeFluctuation(AProcessId, "ExchangeFluctuationCxP");
}

}  // namespace brulon
