// Reopening documents and journals, and forcing a status onto a list of
// documents. Each command closes its own queue row: 70 with "OK", 9 with the
// error text.
#include <stdexcept>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_list.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

using namespace statements;

// Changes the Status of documents named by a queue row. The public commands for sales, treasury,
// expenses and paychecks only choose a table and pass it to OpenDocument, for one number, or
// ChangeDocuments, for a list; Open_GL has its own path for journals. In the two shared routines a
// message text carries the state: each step runs only while it is OK, and the first failure falls
// through to the end. There Close records the message on the row and returns the same text to the
// caller.
constexpr std::string_view kTag = "TProcessUtilities.OpenDocuments";
constexpr std::string_view kInvalidNumber = "Error: Número de Documento Inválido";
constexpr std::string_view kMissingNumber = "Error: Número de Documento Inexistente";
constexpr std::string_view kMissingNumbers = "Error: Número de Documento(s) Inexistente(s)";
constexpr std::string_view kNoList = "Error: Indique el o los documentos a cambiar";
constexpr std::string_view kInvalidJournal = "Error: Número de Póliza Inválido";
constexpr std::string_view kMissingJournal = "Error: Número de Póliza Inexistente";

// The queue row, or why not: the query's error text, or "Error: No recs".
std::string ReadRow(TZRKUserSession& session, TQuery& row, const std::string& id) {
  // A failed query comes back as text instead of stopping the command, so that the callers can
  // still record it on the row through Close.
  const std::string read = session.OpenDataset(row, "SELECT * FROM *database*.[process] WHERE [Id] = '*currentid*'",
                                               "", id, kTag);
  if (!IsOkResult(read)) return read;
  return row.IsEmpty() ? std::string(kNoRecs) : "OK";
}

std::string Close(TZRKUserSession& session, const std::string& id, const std::string& message) {
  CheckRowEnd(
      FinishQueueRowWithStatus(session, id, IsOkResult(message) ? QueueStatus::Done : QueueStatus::Error, message));
  return message;
}

}  // namespace

// With typed set, Parameters_1 is the type code and Parameters_2 the number. If several documents
// match, the one with the lowest Id is reopened, by setting its Status to 0.
std::string TProcessUtilities::OpenDocument(const std::string& id, std::string_view table, bool typed) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  std::string message = ReadRow(db, row, id);
  if (IsOkResult(message)) {
    // Paychecks have no type: their number is Parameters_1.
    const int64_t number = WholeNumberOrZero(row.AsString(typed ? "Parameters_2" : "Parameters_1"));
    // Zero stands for "no usable number" here, so a document numbered 0 cannot be reopened this
    // way.
    if (number == 0) message = kInvalidNumber;
    if (IsOkResult(message)) {
      TSqlParams params{{"*table*", std::string(table), TSqlParamKind::Table},
                        {"*company*", row.AsString("Company")},
                        {"*number*", std::to_string(number)}};
      // *number* can stand unquoted because it was rebuilt from an integer and not copied from the
      // row's text.
      std::string sql = "SELECT [Id] FROM *database*.`*table*` WHERE [Number] = *number* AND [Company] = '*company*'";
      if (typed) {
        sql += " AND [Type_Code] = '*type*'";
        params.push_back({"*type*", row.AsString("Parameters_1")});
      }
      TQuery documents{std::string(kTag)};
      message = db.OpenDataset(documents, sql + " ORDER BY [Id] LIMIT 1", "", "", kTag, params);
      if (IsOkResult(message) && documents.IsEmpty()) message = kMissingNumber;
      if (IsOkResult(message)) {
        const std::string written = db.UpdateRow(table, documents.AsString("Id"), {{"Status", 0}});
        message = IsOkResult(written) ? "OK" : written;
      }
    }
  }
  return Close(db, id, message);
}

// Takes the type code from Parameters_1, the list of numbers from Parameters_2 and the new status
// from Parameters_3, then writes that status to each document found.
std::string TProcessUtilities::ChangeDocuments(const std::string& id, std::string_view table) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  std::string message = ReadRow(db, row, id);
  if (IsOkResult(message)) {
    const std::string list = row.AsString("Parameters_2");
    const int64_t status = WholeNumberOrZero(row.AsString("Parameters_3"));
    std::vector<int64_t> numbers;
    // A blank list gets its own message before ReadNumberList parses the text; the numbers are
    // used only if that parse is OK.
    if (Trim(list).empty()) message = kNoList;
    else message = ReadNumberList(list, numbers);
    if (IsOkResult(message)) {
      TSqlParams params{{"*table*", std::string(table), TSqlParamKind::Table},
                        {"*company*", row.AsString("Company")},
                        {"*type*", row.AsString("Parameters_1")}};
      TQuery documents{std::string(kTag)};
      message = db.OpenDataset(documents,
                               "SELECT [Id] FROM *database*.`*table*` WHERE [Type_Code] = '*type*' AND [Company] = "
                               "'*company*' AND [Number] IN (" + NumberListPlaceholders(numbers, params) +
                                   ") ORDER BY [Id]",
                               "", "", kTag, params);
      // Only a list with no match at all is an error: if 5, 6 and 7 are asked for and just 6
      // exists, 6 is changed and the answer is "OK".
      if (IsOkResult(message) && documents.IsEmpty()) message = kMissingNumbers;
      if (IsOkResult(message)) {
        // The documents of a list change together or not at all.
        TTransactionGuard unit(db);
        for (documents.First(); !documents.Eof(); documents.Next())
          Update(db, table, documents.AsString("Id"), {{"Status", status}});
        unit.Commit();
        message = "OK";
      }
    }
  }
  return Close(db, id, message);
}

std::string TProcessUtilities::Open_PS(const std::string& AId) { return OpenDocument(AId, "purchases_sales_master", true); }
std::string TProcessUtilities::Open_TPC(const std::string& AId) { return OpenDocument(AId, "treasury_master", true); }
std::string TProcessUtilities::Open_EX(const std::string& AId) { return OpenDocument(AId, "expenses_master", true); }
std::string TProcessUtilities::Open_PY(const std::string& AId) {
  return OpenDocument(AId, "payroll_paychecks_master", false);
}
std::string TProcessUtilities::Change_PS(const std::string& AId) { return ChangeDocuments(AId, "purchases_sales_master"); }
std::string TProcessUtilities::Change_EX(const std::string& AId) { return ChangeDocuments(AId, "expenses_master"); }

// Kept apart from OpenDocument because a journal's status is repeated in its detail lines, which
// have to be updated as well.
std::string TProcessUtilities::Open_GL(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  Open(db, row, "SELECT * FROM *database*.[process] WHERE [Id] = '*currentid*'", kTag, AId);
  std::string message;
  // A missing queue row reads as an empty number and so ends as kInvalidJournal, not as kNoRecs.
  const int64_t number = WholeNumberOrZero(row.IsEmpty() ? "" : row.AsString("Parameters_1"));
  if (number == 0) {
    message = kInvalidJournal;
  } else {
    TQuery journals{std::string(kTag)};
    Open(db, journals,
         "SELECT [Id] FROM *database*.[gl_journals_master] WHERE [Number] = *number* AND [Company] = '*company*' "
         "ORDER BY [Id] LIMIT 1",
         kTag, {}, {{"*number*", std::to_string(number)}, {"*company*", row.AsString("Company")}});
    if (journals.IsEmpty()) {
      message = kMissingJournal;
    } else {
      // A journal and its lines reopen together.
      TTransactionGuard unit(db);
      const std::string journal_id = journals.AsString("Id");
      Update(db, "gl_journals_master", journal_id, {{"Status", 0}});
      Exec(db, "UPDATE *database*.[gl_journals_detail] SET [Status] = 0 WHERE [Id_Journal] = '*currentid*'",
           {{"*currentid*", journal_id}});
      unit.Commit();
      // Set after Commit, so the row is closed with "OK" only once both updates are committed.
      message = "OK";
    }
  }
  // An error is an error: 9, not 70 as if the journal had been reopened.
  return Close(db, AId, message);
}

}  // namespace brulon
