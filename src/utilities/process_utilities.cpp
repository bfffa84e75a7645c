// The utility command dispatcher.
#include "utilities/process_utilities.h"

#include <exception>
#include <stdexcept>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "ledger/journal_posting.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = TProcessUtilities::kComponentName;

constexpr std::string_view kEmptyKeyword = "Param0=NULL";
constexpr std::string_view kUnknownKeyword = "Parameters_0 = null";
constexpr std::string_view kPassedOver = "SYNCCONTACTS";
// The status of a row whose command has answered and whose end is still to
// be written (see TUtilityKeyword::marks_before_end), and the text written
// with it: 11 alone is a pending status a row may be queued at.
constexpr int kMarked = QueueStatus::FirstFollowUp;
constexpr std::string_view kMarkedText = "Hecho, falta cerrar el registro";

bool BeginsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Writes the columns of a closing rule on the row; a row that cannot be
// closed throws (see CheckRowEnd) and waits, it is not silently left.
// An end at 9 is logged naming the dispatcher, with `log_reason` where the
// row's text is a fixed one that does not say what was wrong.
TFinishOptions Ending(std::string_view log_reason = {}) {
  TFinishOptions options;
  options.where = kTag;
  options.log_reason = log_reason;
  return options;
}

void CloseRow(TZRKUserSession& session, const std::string& id, int status, std::string_view message,
              std::string_view log_reason = {}) {
  CheckRowEnd(FinishQueueRowWithStatus(session, id, status, message, Ending(log_reason)));
}

void StampDelivery(TZRKUserSession& session, const std::string& id, std::optional<int> status, bool clear_mark) {
  TFieldValues values{{"Delivery_DateTime", Value::DateTime(Now())}};
  if (status) values.emplace_back("Status", Value(*status));
  if (clear_mark) values.emplace_back("Last_Status_Info", Value());
  CheckRowEnd(session.UpdateRow("process", id, values));
}

// Applies the rule; answers whether the answer is collected. `clear_mark`:
// the end also clears the mark of a row marked before it (rule H only).
bool ApplyRule(TZRKUserSession& session, TClosingRule rule, const std::string& id, const std::string& answer,
               bool clear_mark = false) {
  const bool ok = BeginsWith(answer, "OK");
  switch (rule) {
    case TClosingRule::A:
      return !ok;
    case TClosingRule::B:
      return false;
    case TClosingRule::C:
      // An error answer is an error: 9, not 70 as if done.
      CloseRow(session, id, BeginsWith(answer, "Error") ? QueueStatus::Error : QueueStatus::Done, answer);
      return !ok;
    case TClosingRule::D:
    case TClosingRule::I:
      CloseRow(session, id, ok ? QueueStatus::Done : QueueStatus::Error, answer);
      return !ok;
    case TClosingRule::E:
      CloseRow(session, id, ok ? QueueStatus::Done : QueueStatus::Error, answer);
      return false;
    case TClosingRule::F:
      // "Pending" and "PROCESANDO REGISTROS" keep the row for the next run;
      // an error would fail the same way every cycle.
      if (ok) CloseRow(session, id, QueueStatus::Done, answer);
      else if (BeginsWith(answer, "Error")) CloseRow(session, id, QueueStatus::Error, answer);
      return !ok;
    case TClosingRule::G:
      StampDelivery(session, id, std::nullopt, false);
      return false;
    case TClosingRule::H:
      StampDelivery(session, id, QueueStatus::Done, clear_mark);
      return false;
  }
  return false;
}

}  // namespace

TProcessUtilities::TProcessUtilities() : table_(BuiltInUtilityCommands()), extraction_factory_(BuiltInCfdiExtraction()) {}
TProcessUtilities::~TProcessUtilities() = default;

std::unique_ptr<TCfdiExtraction> TProcessUtilities::NewExtraction() {
  if (!extraction_factory_) throw std::logic_error("The CFDI extraction is not part of this build");
  return extraction_factory_(session());
}

std::string TProcessUtilities::Execute_Bulk() {
  TZRKUserSession& db = session();
  TQuery rows{std::string(kTag)};
  TQueueSelection selection;
  selection.process_type = "Utils";
  selection.statuses = {10, 11, 12, 13};
  const std::string opened = OpenQueueRows(db, rows, selection, kTag);
  if (!IsOkResult(opened)) {
    LogQueueFailure(db, kTag, opened);
    return opened;
  }

  std::string collected;
  std::set<std::string> not_built;
  for (rows.First(); !rows.Eof(); rows.Next()) RunRow(rows, not_built, collected);
  if (!not_built.empty()) {
    std::string names;
    for (const std::string& name : not_built) names += (names.empty() ? "" : ", ") + name;
    WriteLog("TProcessUtilities (entity " + db.EntityId() + "): utility commands not built yet, their rows wait: " +
             names);
  }
  return collected.empty() ? "OK" : collected;
}

void TProcessUtilities::RunRow(const TDataset& rows, std::set<std::string>& not_built, std::string& collected) {
  TZRKUserSession& db = session();
  TUtilityRow row;
  row.id = rows.AsString("Id");
  row.keyword = NoNullString(rows.FieldByName("Parameters_0"));
  // A row that waits: the reason is logged and collected, the row untouched.
  auto wait = [&](std::string_view why, const std::exception& error) {
    LogQueueRowFailure(db, kTag, row.id, std::string(why) + ", the row waits: " + error.what());
    collected += "|Error: " + std::string(error.what());
  };
  try {
    if (row.keyword.empty()) {
      CloseRow(db, row.id, QueueStatus::Error, kEmptyKeyword,
               std::string(kEmptyKeyword) + ": the row names no utility command in Parameters_0");
      return;
    }
    if (row.keyword == kPassedOver) return;
    const TUtilityKeyword* entry = table_.Find(row.keyword);
    if (!entry) {
      CloseRow(db, row.id, QueueStatus::Error, kUnknownKeyword,
               std::string(kUnknownKeyword) + ": no utility command \"" + row.keyword + "\"");
      return;
    }
    if (!entry->command || (entry->needs_extraction && !extraction_factory_)) {
      not_built.insert(row.keyword);
      return;
    }
    row.company = NoNullString(rows.FieldByName("Company"));
    // The entity runner logs in with no company (its placeholder): a
    // command that names or reads the session's company means its row's.
    const TSessionCompany company(db, row.company);
    row.p1 = NoNullString(rows.FieldByName("Parameters_1"));
    row.p2 = NoNullString(rows.FieldByName("Parameters_2"));
    row.p3 = NoNullString(rows.FieldByName("Parameters_3"));
    row.status = static_cast<int>(NoNullNumber(rows.FieldByName("Status")).AsInteger());
    std::string answer;
    bool collect = false;
    const bool marked =
        row.status == kMarked && NoNullString(rows.FieldByName("Last_Status_Info")) == kMarkedText;
    auto work = [&] {
      if (entry->marks_before_end && marked) {
        // Done before: only its end was not written.
        ApplyRule(db, entry->rule, row.id, "OK", true);
        return;
      }
      answer = entry->command(*this, row);
      if (entry->marks_before_end)
        CheckRowEnd(db.UpdateRow("process", row.id,
                                 {{"Status", Value(kMarked)}, {"Last_Status_Info", Value(std::string(kMarkedText))}}));
      collect = ApplyRule(db, entry->rule, row.id, answer, entry->marks_before_end);
    };
    if (entry->ends_in_unit) RunUnitOfWork(db, work);
    else work();
    if (collect) collected += "|" + answer;
  } catch (const TRowAwaitsInput& error) {
    NoteRowWaits(db, kTag, row.id, error.what(), error.Producer());
  } catch (const TRowEndRefused& error) {
    // In the unit its work is undone with it; a command outside one left its
    // work, which it does again without doubling it.
    wait("the row's end was not written", error);
  } catch (const TTransactionConflict& error) {
    wait("lost to another transaction", error);
  } catch (const std::exception& error) {
    const std::string answer = "Error: " + std::string(error.what());
    collected += "|" + answer;
    // The database went away: no fault of the row's, and a 9 written on a
    // connection made again would end it for good.
    if (RowWaitsAfter(db, kTag, row.id, error.what())) return;
    const std::string closed =
        RetryConflicts(db, [&] { return FinishQueueRowWithStatus(db, row.id, QueueStatus::Error, answer, Ending()); });
    // The row stays pending and is tried again next run.
    if (!IsOkResult(closed)) LogQueueRowFailure(db, kTag, row.id, answer + "; the row could not be closed: " + closed);
  }
}

std::string TProcessUtilities::GLReportingExchange(const std::string& AId) {
  TprocessGLEntryJournals journals;
  journals.SetZRKUserSession(&session());
  return journals.UpdateGLReportingExchange(AId);
}

std::string TProcessUtilities::GLRenumbering(const std::string& AId) {
  TprocessGLEntryJournals journals;
  journals.SetZRKUserSession(&session());
  return journals.GL_Renumbering(AId);
}

std::string TProcessUtilities::GLSumDebitsCredits(const std::string& AId) {
  TprocessGLEntryJournals journals;
  journals.SetZRKUserSession(&session());
  return journals.Execute_Bulk_GLMasterDebitsCredits(AId);
}

}  // namespace brulon
