// Maintenance of the foreign-currency books: a month's invoices re-rated to
// the registered rates (their posted journals cancelled for re-posting), and
// the rate table of one legal entity copied to others.
#include <set>
#include <stdexcept>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/text_case.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/regional_format.h"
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

constexpr std::string_view kTag = "TprocessMultiCurrencies.UpdateCurrencyExchangePS";
constexpr std::string_view kCopyTag = "TprocessMultiCurrencies.UpdateTableCurrenciesExchanges";
// Links the two halves of the cancellation: the re-rating writes this batch to the cancelled
// journals, and the queued DeleteJETransactions command receives the same value as its parameter.
constexpr std::string_view kDeleteBatch = "borrar";

// Reads a null amount as zero. An invoice without a Currency_Exchange therefore differs from any
// rate that gets past the zero check, and is re-rated.
TCurrency Amount(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return value.IsNull() ? TCurrency() : value.AsCurrency();
}

// "'a', 'b'" or "a,b": the ids without quotes and blanks, empty ones dropped.
std::vector<std::string> EntityIds(std::string_view list) {
  // Blanks and quotes are removed inside an id too, not just around it. An id listed twice stays
  // twice, but the IN query of the caller still returns its row once.
  std::vector<std::string> ids;
  for (const std::string& part : SplitByDelimiters(list, ",")) {
    std::string id;
    for (char c : part)
      if (c != '\'' && c != '"' && c != ' ' && c != '\t') id += c;
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

}  // namespace

// Takes type, year and month from the process row. For each selected invoice it compares the
// stored rate with the registered one, and on a difference it rewrites the invoice and cancels its
// posted journals. Parameter errors come back as text before anything is written, while a command
// that cannot be queued throws before the commit.
std::string TprocessMultiCurrencies::UpdateCurrencyExchangePS(const std::string& processId) {
  TZRKUserSession& db = session();
  TQuery request{std::string(kTag)};
  if (!ReadProcessRow(db, request, processId, kTag)) return "Error: No recs";
  const std::string company = request.AsString("Company");
  const std::string type = request.AsString("Parameters_1");
  const int64_t year = WholeNumberOrZero(request.AsString("Parameters_2"));
  const int64_t month = WholeNumberOrZero(request.AsString("Parameters_3"));
  std::string outcome = "OK";
  if (type != "SI" && type != "PI") outcome = "Error: Parámetors erróneos, indicar Tipo(SI/PI), Año y Mes";
  if (year == 0 || month == 0) outcome = "Error: Parámetors erróneos, indicar Tipo, Año y Mes";
  // MonthDays is asked for a real month only. Month 13 passes the zero check above, leaves days
  // empty and is refused by the next check, so days can be dereferenced further down.
  const auto days = year > 0 && month >= 1 && month <= 12 ? MonthDays(static_cast<int>(year), static_cast<int>(month))
                                                          : std::nullopt;
  if (IsOkResult(outcome) && !days) outcome = "Error: Parámetors erróneos, indicar Tipo, Año y Mes";
  if (!IsOkResult(outcome)) return outcome;

  TCurrencyRates rates(db, company);
  const std::string local = rates.LocalCurrency();
  // The month is re-rated whole or not at all: invoices, journals and the two
  // follow-up commands.
  TTransactionGuard unit(db);
  TQuery invoices{std::string(kTag)};
  // The upper bound is exclusive and lies one day past days->end, so invoices with a time of day
  // on that date are still found. Rows with a null Currency_Id drop out, as SQL does not count
  // null as different.
  Open(db, invoices,
       "SELECT [Id], [Number], [DateTime], [Currency_Id], [Currency_Exchange] FROM *database*.[purchases_sales_master] "
       "WHERE [Company] = '*company*' AND [Type_Code] = '*type*' AND [DateTime] >= '*from*' AND [DateTime] < '*to*' "
       "AND [Status] < 75 AND [Currency_Id] <> '*local*' ORDER BY [Number], [Id]",
       kTag, {},
       {{"*company*", company}, {"*type*", type}, {"*local*", local}, {"*from*", DateTimeToText(days->first)},
        {"*to*", DateTimeToText(days->end + 1)}});
  for (invoices.First(); !invoices.Eof(); invoices.Next()) {
    const Value& date = invoices.FieldByName("DateTime");
    const TCurrency registered = rates.Rate(invoices.AsString("Currency_Id"), date.IsNull() ? 0 : date.AsDateTime());
    const TCurrency own = Amount(invoices, "Currency_Exchange");
    if (registered == TCurrency() || registered == own) continue;  // no rate for its day, or already right
    // The old rate is kept in User_Field10. Once the stored rate equals the registered one, a
    // second run skips the invoice, so the kept value is not overwritten by the new rate.
    Update(db, "purchases_sales_master", invoices.AsString("Id"),
           {{"User_Field10", own.ToText()}, {"Currency_Exchange", registered}, {"Status", 7}});
    // Journals are found by type and number joined: type SI and number 1045 give the reference
    // SI1045. Only rows at status 70 are touched, so journals already at 75 stay as they are.
    Exec(db,
         "UPDATE *database*.[gl_journals_master] SET [Id_Batch] = '*batch*', [Description] = 'Cancelada por diferencia "
         "en tipo de cambio', [Status] = 75 WHERE [Company] = '*company*' AND [Type_Doc] = '*type*' AND [Reference] = "
         "'*reference*' AND [Status] = 70",
         {{"*batch*", std::string(kDeleteBatch)}, {"*company*", company}, {"*type*", type},
          {"*reference*", type + invoices.AsString("Number")}});
  }
  auto queue = [&](const TFieldValues& parameters) {
    const std::string queued = QueueProcessRow(db, "Utils", parameters, company);
    if (!IsOkResult(queued)) throw std::runtime_error(queued);
  };
  queue({{"Parameters_0", Value("DeleteJETransactions")}, {"Parameters_1", Value(std::string(kDeleteBatch))}});
  queue({{"Parameters_0", Value("Clear-Balance")}, {"Parameters_1", Value(std::to_string(year))}});
  unit.Commit();
  return "OK";
}

// Replaces, in the target entities, the rates of a date range with those of the source entity. The
// ids come from the Config_File of the company's legal entity, the dates from the process row.
// Both are checked before the transaction opens, as its first statement deletes.
std::string TprocessMultiCurrencies::UpdateTableCurrenciesExchanges(const std::string& processId) {
  TZRKUserSession& db = session();
  TQuery request{std::string(kCopyTag)};
  if (!ReadProcessRow(db, request, processId, kCopyTag)) return "Error: No recs";
  const std::string company = request.AsString("Company");
  TQuery entity{std::string(kCopyTag)};
  Open(db, entity, "SELECT [Config_File] FROM *database*.[legal_entities] WHERE [Id] = '*currentid*'", kCopyTag,
       company);
  const std::string config = entity.IsEmpty() ? "" : entity.AsString("Config_File");
  const std::string source(Trim(IniTextReadString(config, "UpdateTableCurrenciesExchanges", "Source_Legal_Entity_Id", "")));
  const std::string targets_text(
      Trim(IniTextReadString(config, "UpdateTableCurrenciesExchanges", "Targets_Legal_Entites_Ids", "")));
  if (targets_text.empty())
    return "Error: No se declararon entidades destino (Targets_Legal_Entites_Ids) en la configuración de la entidad";
  const std::vector<std::string> ids = EntityIds(targets_text);
  // A copy onto its own source, or from no source, would only delete rates.
  for (const std::string& id : ids)
    if (source.empty() || SameText(id, source))
      return "Error: Revisar configuración de la entidad (Targets_Legal_Entites_Ids)";
  auto first_day = ReadRegionalDate(request.AsString("Parameters_1"));
  auto last_day = ReadRegionalDate(request.AsString("Parameters_2"));
  if (!first_day || !last_day) return "Error: Fechas inválidas: " + request.AsString("Parameters_1") + " - " +
                                      request.AsString("Parameters_2");
  // Times are cut off and the end moves one day on, because the queries use it as an exclusive
  // bound: 1 to 31 March becomes from 1 March up to, but not including, 1 April.
  TSqlParams params{{"*from*", DateTimeToText(DateOf(*first_day))}, {"*to*", DateTimeToText(DateOf(*last_day) + 1)},
                    {"*source*", source}};
  // Each id travels as its own parameter: two ids give '*target0*', '*target1*'. The closing
  // asterisk keeps *target1* from matching the start of *target10*.
  std::string list;
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string name = "*target" + std::to_string(i) + "*";
    list += (i ? ", '" : "'") + name + "'";
    params.push_back({name, ids[i]});
  }
  try {
    TQuery targets{std::string(kCopyTag)};
    const std::string read = db.OpenDataset(
        targets, "SELECT [Name], [Id] FROM *database*.[legal_entities] WHERE [Id] IN (" + list + ") ORDER BY [Id]",
        "", "", kCopyTag, params);
    if (read != "OK") return "Error: Revisar configuración de la entidad (Targets_Legal_Entites_Ids)";
    std::vector<std::string> target_ids;
    for (targets.First(); !targets.Eof(); targets.Next()) target_ids.push_back(targets.AsString("Id"));

    // The range is replaced in every target at once, or not at all.
    TTransactionGuard unit(db);
    // Must run before the inserts, which fall in the same range. It is not limited by currency, so
    // a target also loses rates in currencies the source does not have.
    Exec(db,
         "DELETE FROM *database*.[currencies_exchanges] WHERE [Company] IN (" + list + ") AND [Date] >= '*from*' AND "
         "[Date] < '*to*'",
         params);
    TQuery currencies{std::string(kCopyTag)};
    Open(db, currencies,
         "SELECT [Id], [Code], [Description], [SAT_Moneda_Id] FROM *database*.[currencies] WHERE [Company] = "
         "'*source*' ORDER BY [Code], [Id]",
         kCopyTag, {}, params);
    for (currencies.First(); !currencies.Eof(); currencies.Next()) {
      TQuery source_rates{std::string(kCopyTag)};
      Open(db, source_rates,
           "SELECT [Date], [Exchange] FROM *database*.[currencies_exchanges] WHERE [Company] = '*source*' AND "
           "[Currency] = '*currentid*' AND [Date] >= '*from*' AND [Date] < '*to*' ORDER BY [Date], [Id]",
           kCopyTag, currencies.AsString("Id"), params);
      for (const std::string& target : target_ids) {
        TQuery existing{std::string(kCopyTag)};
        // Currencies are matched by Code because the source's currency Id belongs to the source
        // company. If a target has the code twice, the lowest Id is taken.
        Open(db, existing,
             "SELECT [Id] FROM *database*.[currencies] WHERE [Company] = '*target*' AND [Code] = '*code*' ORDER BY "
             "[Id] LIMIT 1",
             kCopyTag, {}, {{"*target*", target}, {"*code*", currencies.AsString("Code")}});
        // A missing currency is created first, since the rates refer to its Id, and it is created
        // even if the source has no rate in the range. An existing one keeps its Description and
        // SAT_Moneda_Id.
        std::string currency_id = existing.IsEmpty() ? db.NewId10() : existing.AsString("Id");
        if (existing.IsEmpty())
          Insert(db, "currencies",
                 {{"Id", currency_id}, {"Company", target}, {"Code", currencies.AsString("Code")},
                  {"Description", currencies.AsString("Description")},
                  {"SAT_Moneda_Id", currencies.AsString("SAT_Moneda_Id")}});
        // First rewinds the rates, which are read once per currency and walked again for each
        // target.
        for (source_rates.First(); !source_rates.Eof(); source_rates.Next())
          Insert(db, "currencies_exchanges",
                 {{"Id", db.NewId10()}, {"Currency", currency_id}, {"Date", source_rates.FieldByName("Date")},
                  {"Exchange", source_rates.FieldByName("Exchange")}, {"Company", target}});
      }
    }
    unit.Commit();
    return "OK";
  } catch (const std::exception& error) {
    return "Error: " + std::string(error.what());
  }
}

}  // namespace brulon
