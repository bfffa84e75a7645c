// Ledger maintenance: a year's balances cleared for re-posting, the lines of
// reversed journals of a batch removed, and the year-end journals started.
#include <stdexcept>

#include "base/dataset.h"
#include "base/exception_class_name.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "ledger/journal_posting.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TProcessUtilities.Ledger";

// The queue row, or why not: the query's error text, or "Error: No recs".
std::string ReadRow(TZRKUserSession& session, TQuery& row, const std::string& id) {
  // A failed query comes back here as text, so it is tested and handed on unchanged instead of
  // being thrown.
  const std::string read = session.OpenDataset(row, "SELECT * FROM *database*.[process] WHERE [Id] = '*currentid*'",
                                               "", id, kTag);
  if (!IsOkResult(read)) return read;
  // A query that worked but matched no row must also count as a failure, because callers go on to
  // read fields as soon as the result is OK.
  return row.IsEmpty() ? std::string(kNoRecs) : "OK";
}

// Runs the statements as one unit: all of them, or none and the failure.
std::string RunAll(TZRKUserSession& session, std::initializer_list<std::string_view> statements_to_run,
                   const TSqlParams& params) {
  // The guard lives inside the try block, so an exception from any statement destroys it before
  // Commit is reached and before the handler turns the error into the returned text.
  try {
    TTransactionGuard unit(session);
    for (std::string_view sql : statements_to_run) Exec(session, sql, params);
    unit.Commit();
    return "OK";
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

// Takes the year from Parameters_1, drops that year's balances and moves its journals from status
// 70 back to 11, lines and headers alike. Rows in other statuses stay as they are. The outcome is
// only returned; the queue row is not written here.
std::string TProcessUtilities::Clear_Balance(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  const std::string read = ReadRow(db, row, AId);
  if (!IsOkResult(read)) return read;
  // Zero stands for a missing or unreadable year and stops the command before anything is deleted.
  // The SQL gets the number turned back into text, not the raw parameter, which matters because
  // one statement uses it without quotes.
  const int64_t year = WholeNumberOrZero(row.AsString("Parameters_1"));
  if (year == 0) return "Error: Parameters_1 - Año Inválido";
  return RunAll(db,
                {"DELETE FROM *database*.[gl_balances] WHERE [Company] = '*company*' AND [Year] = '*year*'",
                 "UPDATE *database*.[gl_journals_detail] SET [Status] = 11 WHERE [Company] = '*company*' AND "
                 "[Year] = *year* AND [Status] = 70",
                 "UPDATE *database*.[gl_journals_master] SET [Status] = 11 WHERE [Company] = '*company*' AND "
                 "[Year] = '*year*' AND [Status] = 70"},
                {{"*company*", row.AsString("Company")}, {"*year*", std::to_string(year)}});
}

// Only detail lines are deleted; the journal headers keep their row and status 75, so running it
// again selects the same journals.
std::string TProcessUtilities::Delete_JE_Transactions(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  const std::string read = ReadRow(db, row, AId);
  if (!IsOkResult(read)) return read;
  const std::string batch = row.AsString("Parameters_1");
  // An empty batch would otherwise match every reversed journal of the company whose Id_Batch is
  // empty.
  if (batch.empty()) return "Error: Parameters_1 Batch Id";
  // One statement removes the lines of every reversed journal of the batch,
  // so they go together or not at all.
  return RunAll(db,
                {"DELETE FROM *database*.[gl_journals_detail] WHERE [Company] = '*company*' AND [Id_Journal] IN "
                 "(SELECT [Id] FROM *database*.[gl_journals_master] WHERE [Id_Batch] = '*batch*' AND [Status] = 75 "
                 "AND [Company] = '*company*')"},
                {{"*company*", row.AsString("Company")}, {"*batch*", batch}});
}

// Shared body of both year-end commands; the flag only chooses which journal is created.
std::string TProcessUtilities::YearEnd(const std::string& id, bool earning) {
  TZRKUserSession& db = session();
  try {
    TQuery row{std::string(kTag)};
    if (!ReadUtilityRow(db, row, id, kTag)) return std::string(kNoRecs);
    TprocessGLEntryJournals journals;
    journals.SetZRKUserSession(&db);
    const std::string company = row.AsString("Company"), account = row.AsString("Parameters_2"),
                      year = row.AsString("Parameters_1");
    if (earning) journals.CreateYearEndEarningJournalEntry(company, account, year);
    else journals.CreateYearEndJournalEntry(company, account, year);
    return "OK";
  } catch (const std::exception& error) {
    // The exception's class goes before its message, unlike RunAll, which returns the message
    // alone.
    return "Error:" + ExceptionClassName(error) + " " + error.what();
  }
}

std::string TProcessUtilities::GL_YearEnd(const std::string& AId) { return YearEnd(AId, false); }
std::string TProcessUtilities::GL_YearEndEarning(const std::string& AId) { return YearEnd(AId, true); }

}  // namespace brulon
