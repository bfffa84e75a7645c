// Validation of new journals against the catalogues and the balance rules.
#include "ledger/journal_posting.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/date_time.h"
#include "base/date_utils.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "base/strings.h"
#include "base/value.h"
#include "db/statements.h"
#include "db/transaction_guard.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = TprocessGLEntryJournals::kComponentName;

constexpr std::string_view kMarkNumberless =
    "UPDATE *database*.gl_journals_master SET Status = 9 WHERE Number = 0 AND Status = 10";
constexpr std::string_view kSelectNumberless =
    "SELECT Id FROM *database*.gl_journals_master WHERE Number = 0 AND Status = 10";
constexpr std::string_view kNumberlessReason = "the journal has no number (Number 0)";
constexpr std::string_view kDefaultLedger =
    "UPDATE *database*.gl_journals_master SET Ledger = '#' WHERE Status = 10 AND (Ledger IS NULL OR Ledger = '')";
constexpr std::string_view kSelectNew =
    "SELECT Id FROM *database*.gl_journals_master WHERE Status = 10 ORDER BY Number, Id LIMIT *rows*";
constexpr std::string_view kSelectValidated =
    "SELECT Id FROM *database*.gl_journals_master WHERE Status = 11 LIMIT 200";
constexpr std::string_view kSelectJournal = "SELECT * FROM *database*.gl_journals_master WHERE Id = '*currentid*'";
constexpr std::string_view kSelectReportingCurrency =
    "SELECT GL_Reporting_Currency_Id FROM *database*.legal_entities WHERE Id = '*currentid*'";
constexpr std::string_view kSelectRate =
    "SELECT Exchange FROM *database*.currencies_exchanges WHERE Currency = '*currentid*' AND Date = '*ratedate*'";
constexpr std::string_view kSelectBatch = "SELECT Batch, Month, Year FROM *database*.gl_batches WHERE Id = '*currentid*'";
constexpr std::string_view kSelectLedger =
    "SELECT Id FROM *database*.gl_ledgers WHERE Id = '*currentid*' AND Company = '*journalcompany*'";
constexpr std::string_view kSelectLines =
    "SELECT * FROM *database*.gl_journals_detail WHERE Id_Journal = '*currentid*' ORDER BY Line, Id";
constexpr std::string_view kValidateLines =
    "UPDATE *database*.gl_journals_detail SET Status = 11, Month = *month*, Year = *year* "
    "WHERE Id_Journal = '*journalid*'";

// Messages are stored cut to 99 characters (not bytes: they hold accents).
constexpr size_t kMessageCharacters = 99;

// A dimension of a line: "#" stands for none, and so do null and empty.
std::string Dimension(const TDataset& line, std::string_view field) {
  std::string value = line.AsString(field);
  return value.empty() ? "#" : value;
}

// Answers whether a catalogue holds an id, one query per id and catalogue
// (a journal repeats the same accounts on many lines).
class TCatalogueLookup {
 public:
  explicit TCatalogueLookup(TZRKUserSession& session) : session_(session) {}

  bool Exists(std::string_view table, const std::string& id) {
    auto key = std::make_pair(std::string(table), id);
    auto found = known_.find(key);
    if (found != known_.end()) return found->second;
    TQuery query{std::string(kTag)};
    Open(session_, query, "SELECT Id FROM *database*." + std::string(table) + " WHERE Id = '*currentid*'", kTag, id);
    return known_[key] = !query.IsEmpty();
  }

 private:
  TZRKUserSession& session_;
  std::map<std::pair<std::string, std::string>, bool> known_;
};

struct TLineSums {
  TCurrency debit, credit, reporting_debit, reporting_credit;
};

// Checks every line (one failing line does not stop the walk) and adds up
// the four amounts.
void CheckLines(TZRKUserSession& session, TDataset& lines, std::string& message, TLineSums& sums) {
  TCatalogueLookup catalogues(session);
  struct TDimensionCheck {
    std::string_view field, table, text;
  };
  static constexpr TDimensionCheck kChecks[] = {
      {"Auxiliary1", "gl_auxiliaries", "El auxiliar 1 no existe LN:"},
      {"Auxiliary2", "gl_auxiliaries", "El auxiliar 2 no existe LN:"},
      {"Auxiliary3", "gl_auxiliaries", "El auxiliar 3 no existe LN:"},
      {"Business_Unit", "business_units", "La unidad de negocio no existe LN:"},
      {"Project", "projects", "El proyecto no existe LN:"},
      {"Cost_Center", "cost_centers", "El Centro Costos no existe LN:"},
  };
  for (lines.First(); !lines.Eof(); lines.Next()) {
    std::string line_number = std::to_string(NoNullNumber(lines.FieldByName("Line")).AsInteger());
    std::string account = Dimension(lines, "Account");
    if (account == "#")
      message += "Falta número cuenta,";
    else if (!catalogues.Exists("gl_accounts", account))
      message += "El numero de cuenta no existe LN:" + line_number + ",";
    for (const TDimensionCheck& check : kChecks) {
      std::string value = Dimension(lines, check.field);
      if (value != "#" && !catalogues.Exists(check.table, value))
        message += std::string(check.text) + line_number + ",";
    }
    sums.debit += NoNullNumber(lines.FieldByName("Debit")).AsCurrency();
    sums.credit += NoNullNumber(lines.FieldByName("Credit")).AsCurrency();
    sums.reporting_debit += NoNullNumber(lines.FieldByName("Reporting_Debit")).AsCurrency();
    sums.reporting_credit += NoNullNumber(lines.FieldByName("Reporting_Credit")).AsCurrency();
  }
}

bool IsMissingDate(const Value& value) { return value.IsNull() || value.AsFloat() == 0; }

}  // namespace

std::string TprocessGLEntryJournals::Execute_Bulk() {
  TZRKUserSession& db = session();
  // 1 and 2: numberless journals are errors; a missing ledger means none.
  TQuery numberless{std::string(kTag)};
  Open(db, numberless, kSelectNumberless, kTag);
  if (!numberless.IsEmpty()) {
    Exec(db, kMarkNumberless);
    for (numberless.First(); !numberless.Eof(); numberless.Next())
      LogQueueRowEndedAtError(db, kTag, numberless.AsString("Id"), kNumberlessReason);
  }
  Exec(db, kDefaultLedger);
  // 3: the batch size.
  int64_t rows = ParseInteger(Trim(db.ParametersDatabaseRead("Process", "processLimitRowsEachTime", "100")))
                     .value_or(100);
  if (rows <= 0) rows = 100;
  // 4: validate the lowest numbers first.
  TQuery pending{std::string(kTag)};
  Open(db, pending, kSelectNew, kTag, {}, {Param("rows", std::to_string(rows))});
  std::string errors;
  for (pending.First(); !pending.Eof(); pending.Next()) {
    std::string id = pending.AsString("Id");
    std::string result;
    try {
      result = Execute(id);
    } catch (const std::exception& e) {
      // The journal cannot be validated now: it leaves the queue with the
      // reason, unless the database went away (it waits at 10 then).
      result = std::string(LeftCharacters(e.what(), kMessageCharacters));
      if (!RowWaitsAfter(db, kTag, id, e.what()) &&
          IsOkResult(db.UpdateRow("gl_journals_master", id,
                                  {{"Status", GLJournalStatus::Error}, {"Last_Status", result}})))
        LogQueueRowEndedAtError(db, kTag, id, result);
    }
    if (result.compare(0, 2, "OK") != 0) errors += "|" + result;
  }
  // 5: post whatever is validated, from this run or an earlier one.
  TQuery validated{std::string(kTag)};
  Open(db, validated, kSelectValidated, kTag);
  if (!validated.IsEmpty()) {
    try {
      UpdateGLBalances();
    } catch (const std::exception& e) {
      // Nothing of the posting stayed: the validated journals wait for the
      // next cycle, and the cycle goes on with the next process.
      LogQueueFailure(db, kTag, "the validated journals were not posted, they wait: " + std::string(e.what()));
      errors += "|Error: " + std::string(e.what());
    }
  }
  return errors.empty() ? "OK" : errors;
}

std::string TprocessGLEntryJournals::Execute(const std::string& CurrentId) {
  TZRKUserSession& db = session();
  TQuery journal{std::string(kTag)};
  Open(db, journal, kSelectJournal, kTag, CurrentId);
  std::string message;
  for (journal.First(); !journal.Eof() && !PleaseShutDown; journal.Next()) {
    const std::string company = journal.AsString("Company");
    message.clear();
    // 1: the posting time is kept even when the journal fails.
    TDateTime posting = journal.FieldByName("DateTime_Posting").IsNull()
                            ? 0
                            : journal.FieldByName("DateTime_Posting").AsDateTime();
    if (IsMissingDate(journal.FieldByName("DateTime_Posting"))) {
      posting = Now();
      Update(db, "gl_journals_master", CurrentId, {{"DateTime_Posting", Value::DateTime(posting)}});
    }
    // 2: a reporting currency needs the rate of the posting date.
    TQuery entity{std::string(kTag)};
    Open(db, entity, kSelectReportingCurrency, kTag, company);
    std::string reporting_currency = entity.IsEmpty() ? "" : entity.AsString("GL_Reporting_Currency_Id");
    if (!reporting_currency.empty()) {
      TQuery rate{std::string(kTag)};
      Open(db, rate, kSelectRate, kTag, reporting_currency, {Param("ratedate", FormatDateYMDSlash(posting))});
      if (rate.IsEmpty() || NoNullNumber(rate.FieldByName("Exchange")).AsFloat() <= 0)
        message += "No se tiene registrado el tipo de cambio de la moneda de reporteo:,";
    }
    // 3 and 4: the batch gives the period.
    TQuery batch{std::string(kTag)};
    Open(db, batch, kSelectBatch, kTag, journal.AsString("Id_Batch"));
    int64_t batch_number = 0;
    std::string month, year;
    if (batch.IsEmpty()) {
      message += "No se identifico el lote:,";
    } else {
      batch_number = NoNullNumber(batch.FieldByName("Batch")).AsInteger();
      month = batch.AsString("Month");
      year = batch.AsString("Year");
    }
    const std::string batch_text = std::to_string(batch_number);
    if (month.empty()) message += "Falta mes en el Lote:" + batch_text + ",";
    if (year.empty()) message += "Falta ejercicio en el Lote:" + batch_text + ",";
    // gl_balances has periods 00 to 13 only: any other month would be lost.
    std::optional<int64_t> month_number = ParseInteger(month);
    if (!month.empty() && (!month_number || *month_number < 0 || *month_number > 13))
      message += "Mes fuera de rango (00 a 13) en el Lote:" + batch_text + ",";
    std::optional<int64_t> year_number = ParseInteger(year);
    if (!year.empty() && !year_number) message += "Ejercicio no numérico en el Lote:" + batch_text + ",";
    // 5: the ledger, "#" for none.
    std::string ledger = journal.AsString("Ledger");
    if (ledger.empty()) ledger = "#";
    if (ledger != "#") {
      TQuery ledgers{std::string(kTag)};
      Open(db, ledgers, kSelectLedger, kTag, ledger, {Param("journalcompany", company)});
      if (ledgers.IsEmpty()) message += "El libro mayor no existe,";
    }
    // 6 and 7: the lines, only for a sound header.
    TQuery lines{std::string(kTag)};
    Open(db, lines, kSelectLines, kTag, CurrentId);
    TLineSums sums;
    if (message.empty()) CheckLines(db, lines, message, sums);
    if (sums.debit != sums.credit) message += "Póliza no balanceada,";
    if (sums.reporting_debit != sums.reporting_credit) message += "Póliza no balanceada moneda de reporteo,";
    // 8 to 11: the outcome.
    if (message.empty()) message = "OK";
    if (message != "OK") message = std::string(LeftCharacters(message, kMessageCharacters));
    // The lines and their journal change together: validated lines under a
    // journal still at 10 would be posted, and posted again once the journal
    // is validated on a later cycle.
    try {
      RunUnitOfWork(db, [&] {
        Update(db, "gl_journals_master", CurrentId, {{"Debits", sums.debit}, {"Credits", sums.credit}});
        if (message != "OK") {
          Update(db, "gl_journals_master", CurrentId,
                 {{"Status", GLJournalStatus::Error}, {"Last_Status", message}});
        } else {
          Exec(db, kValidateLines,
               {Param("month", std::to_string(*month_number)), Param("year", std::to_string(*year_number)),
                Param("journalid", CurrentId)});
          Update(db, "gl_journals_master", CurrentId,
                 {{"Status", GLJournalStatus::Validated}, {"Month", month}, {"Year", year}});
        }
      });
    } catch (const std::exception& e) {
      LogQueueRowFailure(db, kTag, CurrentId, "the journal's outcome was not written, it waits: " + std::string(e.what()));
      return "Error: " + std::string(e.what());
    }
    if (message != "OK") LogQueueRowEndedAtError(db, kTag, CurrentId, message);
  }
  return message;
}

}  // namespace brulon
