// The utility command dispatcher.
#include "utilities/process_utilities.h"

#include <exception>
#include <stdexcept>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "ledger/journal_posting.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = TProcessUtilities::kComponentName;

constexpr std::string_view kEmptyKeyword = "Param0=NULL";
constexpr std::string_view kUnknownKeyword = "Parameters_0 = null";
constexpr std::string_view kPassedOver = "SYNCCONTACTS";

bool BeginsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Writes the columns of a closing rule on the row; throws on failure so that
// a row that cannot be closed is reported, not silently left.
void Check(const std::string& result) {
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

void CloseRow(TZRKUserSession& session, const std::string& id, int status, std::string_view message) {
  Check(FinishQueueRowWithStatus(session, id, status, message));
}

void StampDelivery(TZRKUserSession& session, const std::string& id, std::optional<int> status) {
  TFieldValues values{{"Delivery_DateTime", Value::DateTime(Now())}};
  if (status) values.emplace_back("Status", Value(*status));
  Check(session.UpdateRow("process", id, values));
}

// Applies the rule; answers whether the answer is collected.
bool ApplyRule(TZRKUserSession& session, TClosingRule rule, const std::string& id, const std::string& answer) {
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
      StampDelivery(session, id, std::nullopt);
      return false;
    case TClosingRule::H:
      StampDelivery(session, id, QueueStatus::Done);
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
  std::string end_refused;  // why the row's end in the unit of its work was refused
  try {
    if (row.keyword.empty()) {
      CloseRow(db, row.id, QueueStatus::Error, kEmptyKeyword);
      return;
    }
    if (row.keyword == kPassedOver) return;
    const TUtilityKeyword* entry = table_.Find(row.keyword);
    if (!entry) {
      CloseRow(db, row.id, QueueStatus::Error, kUnknownKeyword);
      return;
    }
    if (!entry->command || (entry->needs_extraction && !extraction_factory_)) {
      not_built.insert(row.keyword);
      return;
    }
    row.company = NoNullString(rows.FieldByName("Company"));
    row.p1 = NoNullString(rows.FieldByName("Parameters_1"));
    row.p2 = NoNullString(rows.FieldByName("Parameters_2"));
    row.p3 = NoNullString(rows.FieldByName("Parameters_3"));
    row.status = static_cast<int>(NoNullNumber(rows.FieldByName("Status")).AsInteger());
    if (!entry->ends_in_unit) {
      const std::string answer = entry->command(*this, row);
      if (ApplyRule(db, entry->rule, row.id, answer)) collected += "|" + answer;
      return;
    }
    std::string answer;
    bool collect = false;
    RunUnitOfWork(db, [&] {
      answer = entry->command(*this, row);
      try {
        collect = ApplyRule(db, entry->rule, row.id, answer);
      } catch (const std::exception& error) {
        if (IsTransactionConflict(error.what())) throw;
        end_refused = error.what();
        throw;
      }
    });
    if (collect) collected += "|" + answer;
  } catch (const std::exception& error) {
    if (!end_refused.empty()) {
      // The work is undone with it: the row waits for the next cycle.
      LogQueueRowFailure(db, kTag, row.id, "the row's end was not written, its work is undone and waits: " + end_refused);
      collected += "|" + end_refused;
      return;
    }
    const std::string answer = "Error: " + std::string(error.what());
    collected += "|" + answer;
    try {
      CloseRow(db, row.id, QueueStatus::Error, answer);
    } catch (const std::exception& second) {
      // The row stays pending and is tried again next run.
      WriteLog("TProcessUtilities (entity " + db.EntityId() + "): row " + row.id + " could not be closed: " +
                   second.what(), "Err");
    }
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
