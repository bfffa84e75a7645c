#include "addons/falbrook/falbrook_addon.h"

#include <stdexcept>

#include "addons/falbrook/falbrook_archive.h"
#include "addons/frame/addon_frame.h"
#include "addons/frame/sheet_loader.h"
#include "base/date_time.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {

using namespace falbrook;

namespace {

constexpr std::string_view kStopText = "Error: al abrir la tabla gl_batches.";
constexpr std::string_view kCacheTag = "Taddon_falbrook_processFiles Execute_Bulk";

constexpr std::string_view kSelectQueue =
    "SELECT * FROM *database*.[process] WHERE [Process_Type]='*processtype*' AND [Status]=10";
constexpr std::string_view kSelectRecordQueue =
    "SELECT * FROM *database*.[process] WHERE [Process_Type]='*processtype*' AND [Status]=10 "
    "AND ('*parameter0*'='' OR [Parameters_0]='*parameter0*')";

// The CFDIs of a record list: of the queue row's company, of the year asked,
// with the company's own tax id as sender (or receiver), optionally one UUID;
// the year as a range of DateTime, which the index of company and time serves.
constexpr std::string_view kSelectIssuedFill =
    "SELECT [Id], [Company] FROM *database*.[electronic_invoice] WHERE [Company]='*rowcompany*' "
    "AND [DateTime]>='*rangefrom*' AND [DateTime]<'*rangeto*' AND [Sender_TaxId]='*owntaxid*' AND ('*uuid*'='' OR [UUID]='*uuid*')";
constexpr std::string_view kSelectIssuedLink =
    "SELECT [Id], [Company] FROM *database*.[electronic_invoice] WHERE [Company]='*rowcompany*' "
    "AND [DateTime]>='*rangefrom*' AND [DateTime]<'*rangeto*' AND [Sender_TaxId]='*owntaxid*' AND ('*uuid*'='' OR [UUID]='*uuid*') "
    "ORDER BY [DateTime]";
constexpr std::string_view kSelectReceivedLink =
    "SELECT [Id], [Company] FROM *database*.[electronic_invoice] WHERE [Company]='*rowcompany*' "
    "AND [DateTime]>='*rangefrom*' AND [DateTime]<'*rangeto*' AND [Receptor_TaxId]='*owntaxid*' "
    "AND [Type_Code] IN ('ECfdi32InR','ECfdi32EgR','ECfdi33InR','ECfdi33EgR') "
    "AND ('*uuid*'='' OR [UUID]='*uuid*') ORDER BY [DateTime]";

// The add-on's progress marks: kept out of the log of a quiet run.
void Log(std::string_view line) {
  if (!line.empty()) WriteTraceLog(line);
}

// The row keeps its Delivery_DateTime.
const TFinishOptions kNoDeliveryTime{false, std::nullopt};

// The caches go with the run, however it ends.
struct TRunScope {
  std::map<std::string, std::unique_ptr<TInvoiceCache>>& caches;
  std::unique_ptr<TCfdiLinkState, TCfdiLinkStateDeleter>& link_state;
  ~TRunScope() {
    caches.clear();
    link_state.reset();
  }
};

}  // namespace

Taddon_falbrook_processFiles::Taddon_falbrook_processFiles() : run_order_(BuiltInRunOrder()) {}

Taddon_falbrook_processFiles::Taddon_falbrook_processFiles(TFalbrookRunOrder run_order)
    : run_order_(std::move(run_order)) {}

Taddon_falbrook_processFiles::~Taddon_falbrook_processFiles() = default;

std::string Taddon_falbrook_processFiles::Setting(std::string_view key, std::string_view default_value) const {
  return session().ParametersDatabaseRead(kSection, key, default_value);
}

TRegionalFormat Taddon_falbrook_processFiles::RegionalFormat() const { return addons::AddonRegionalFormat(session(), kSection); }

TInvoiceCache& Taddon_falbrook_processFiles::InvoiceCache(const std::string& company) {
  auto it = caches_.find(company);
  if (it != caches_.end()) return *it->second;
  auto cache = std::make_unique<TInvoiceCache>();
  cache->Load(session(), company, kCacheTag);
  return *caches_.emplace(company, std::move(cache)).first->second;
}

std::string Taddon_falbrook_processFiles::Execute_Bulk() {
  TRunScope scope{caches_, link_state_};
  caches_.clear();
  link_state_ = NewCfdiLinkState(true);
  vCountJournalDetail = 0;

  // 2. The file intake.
  Log("Start addon FLB Bulk");
  Log("Ln 154 Upload_FTP");
  Upload_FTP();
  vProcess_info = false;

  // 3. The loading steps.
  for (const TFalbrookStep& step : run_order_.steps)
    if (step.phase == TStepPhase::Loading) RunStep(step);

  // 4. The older steps run only while the switch lets them.
  if (Setting("ExecuteProcessOldProcess", "off") == "off") return "";

  // 5. and 6. The older steps, then the export steps.
  for (const TFalbrookStep& step : run_order_.steps)
    if (step.phase == TStepPhase::OldProcess) RunStep(step);
  for (const TFalbrookStep& step : run_order_.steps)
    if (step.phase == TStepPhase::Export && RunStep(step) == kStopText) return std::string(kStopText);

  // 7. The reconciliation chain, when a loading step had work or the switch asks for it.
  if (!vProcess_info && Setting("ExecuteProcess", "off") == "on") vProcess_info = true;
  if (vProcess_info && run_order_.reconciliation_chain) run_order_.reconciliation_chain(*this);

  // 8. and 9. The closing steps.
  for (const TFalbrookStep& step : run_order_.steps)
    if (step.phase == TStepPhase::Closing) RunStep(step);
  Log("Ln 1076 Final Addon Falbrook");
  return "";
}

std::string Taddon_falbrook_processFiles::RunStep(const TFalbrookStep& step) {
  std::string result;
  if (step.Built()) {
    if (step.record_list != TRecordList::None) {
      RunRecordListStep(step);
    } else if (step.export_routine) {
      // An export step's queue list that cannot be opened counts as empty.
      TQuery queue{"process"};
      std::string opened = session().OpenDataset(queue, kSelectQueue, "", "", step.queue_tag,
                                                 {statements::Param("processtype", step.process_type)});
      if (IsOkResult(opened) && !queue.IsEmpty() && !step.export_routine(*this, queue)) result = kStopText;
    } else {
      RunQueueStep(step);
    }
  }
  Log(step.log_after_place);
  return result;
}

void Taddon_falbrook_processFiles::RunQueueStep(const TFalbrookStep& step) {
  TZRKUserSession& db = session();
  if (!step.gate.empty() && Setting(step.gate, "on") != "on") return;  // the rows wait at 10
  Log(step.log_before_query);
  TQuery queue{"process"};
  statements::Open(db, queue, kSelectQueue, step.queue_tag, "", {statements::Param("processtype", step.process_type)});
  Log(step.log_after_query);
  const size_t total = queue.RecordCount();
  auto open_cache = [&](const std::string& company) {
    if (!step.invoice_cache || InvoiceCacheOpen(company)) return;
    Log(step.log_cache_open);
    InvoiceCache(company);
  };
  if (!queue.IsEmpty()) open_cache(queue.AsString("Company"));
  Log(step.log_before_walk);

  size_t done = 0;
  for (queue.First(); !queue.Eof(); queue.Next(), ++done) {
    const std::string id = queue.AsString("Id");
    const std::string company = queue.AsString("Company");
    open_cache(company);
    if (step.work_flag) vProcess_info = true;
    if (step.progress) Log(step.progress(id, done, total));
    if (step.closer == TStepCloser::OnOk || step.closer == TStepCloser::OkOrError) {
      WorkAndClose(step, id, company);
      continue;
    }
    try {
      step.routine(*this, {id, company});  // the routine ends its row
    } catch (const std::exception& error) {
      // The row fails alone; the walk goes on with the next one. A database
      // that went away is no fault of the row's: it waits.
      if (RowWaitsAfter(db, step.queue_tag, id, error.what())) continue;
      const std::string reason = ErrorText(error.what());
      LogQueueRowFailure(db, step.queue_tag, id, reason);
      EndOrWait(step, id, FinishQueueRowWithStatus(db, id, QueueStatus::Error, reason));
    }
  }
  Log(step.log_after_walk);
}

void Taddon_falbrook_processFiles::EndOrWait(const TFalbrookStep& step, const std::string& id,
                                             const std::string& ended) {
  if (!IsOkResult(ended))
    LogQueueRowFailure(session(), step.queue_tag, id, "the row's end was not written, it waits: " + ended);
}

void Taddon_falbrook_processFiles::WorkAndClose(const TFalbrookStep& step, const std::string& id,
                                                const std::string& company) {
  TZRKUserSession& db = session();
  // The routine's writes and the row's end are one unit: an end that cannot
  // be written undoes the routine's work, and the row waits.
  std::string failure;
  try {
    RunUnitOfWork(db, [&] {
      std::string answer;
      bool threw = false;
      failure.clear();
      try {
        TTransactionGuard routine(db);
        answer = step.routine(*this, {id, company});
        routine.Commit();
      } catch (const TRowNotEnded&) {
        throw;
      } catch (const std::exception& error) {
        if (IsTransactionConflict(error.what()) || LostTheDatabase(db, error.what())) throw;
        answer = ErrorText(error.what());
        threw = true;
      }
      const std::string ended = CloseAfterAnswer(step, id, answer, threw);
      if (!IsOkResult(ended)) throw std::runtime_error(ended);
      if (threw || answer.starts_with("Error")) failure = answer;
    });
  } catch (const std::exception& error) {
    EndOrWait(step, id, std::string("Error: ") + error.what());
    return;
  }
  if (!failure.empty()) LogQueueRowFailure(db, step.queue_tag, id, failure);
}

std::string Taddon_falbrook_processFiles::CloseAfterAnswer(const TFalbrookStep& step, const std::string& id,
                                                           const std::string& answer, bool threw) {
  TZRKUserSession& db = session();
  // A routine that raised ends its row at 9, whatever the closer.
  if (threw) return FinishQueueRowWithStatus(db, id, QueueStatus::Error, answer);
  switch (step.closer) {
    case TStepCloser::OnOk:
      if (IsOkResult(answer))
        return db.UpdateRow("process", id, {{"Status", Value(QueueStatus::Done)}, {"Last_Status_Info", Value("OK")}});
      break;
    case TStepCloser::OkOrError:
      if (IsOkResult(answer)) return FinishQueueRowWithStatus(db, id, QueueStatus::Done, "OK");
      if (answer.starts_with("Error"))
        return FinishQueueRowWithStatus(db, id, QueueStatus::Error, answer, kNoDeliveryTime);
      break;
    case TStepCloser::Routine:
    case TStepCloser::AfterList:
      break;
  }
  return "OK";  // the row stays for the next call
}

void Taddon_falbrook_processFiles::RunRecordListStep(const TFalbrookStep& step) {
  TZRKUserSession& db = session();
  TQuery queue{"process"};
  statements::Open(db, queue, kSelectRecordQueue, step.queue_tag, "",
                   {statements::Param("processtype", step.process_type),
                    statements::Param("parameter0", step.parameter0)});
  const bool fill = step.record_list == TRecordList::IssuedFill;
  const std::string_view sql = fill                                           ? kSelectIssuedFill
                               : step.record_list == TRecordList::IssuedLink ? kSelectIssuedLink
                                                                              : kSelectReceivedLink;
  const std::string own_tax_id(Trim(db.ParametersDatabaseReadAsIs(kSection, "OwnTaxId", "")));
  for (queue.First(); !queue.Eof(); queue.Next()) {
    const std::string id = queue.AsString("Id");
    // 1. The CFDIs of the row's company; the row's values travel as values.
    TQuery records{"electronic_invoice"};
    TSqlParams values = statements::DateRangeParams(
        statements::WholeNumberOrZero(Trim(queue.AsString(fill ? "Parameters_0" : "Parameters_1"))));
    values.push_back(statements::Param("rowcompany", queue.AsString("Company")));
    values.push_back(statements::Param("owntaxid", own_tax_id));
    values.push_back(statements::Param("uuid", Trim(queue.AsString(fill ? "Parameters_1" : "Parameters_2"))));
    statements::Open(db, records, sql, step.record_tag, "", values);
    // 2. to 3. The walk, when the gate is on.
    const size_t total = records.RecordCount();
    std::string failures;
    if (Setting(step.gate, "on") == "on") {
      bool walk = true;
      if (step.list_begin) {
        std::vector<std::string> ids;
        for (records.First(); !records.Eof(); records.Next()) ids.push_back(records.AsString("Id"));
        try {
          step.list_begin(*this, ids);
        } catch (const std::exception& error) {
          failures = ErrorText(error.what());
          walk = false;
        }
      }
      size_t done = 0;
      for (records.First(); walk && !records.Eof(); records.Next(), ++done) {
        const std::string record_id = records.AsString("Id");
        if (step.progress) Log(step.progress(record_id, done, total));
        try {
          step.routine(*this, {record_id, records.AsString("Company")});
        } catch (const std::exception& error) {
          // One CFDI fails alone; the others still get their call.
          failures += (failures.empty() ? "" : "|") + ErrorText(std::string(error.what()) + " (" + record_id + ")");
        }
      }
      // What the walk found is written now, all of it or nothing.
      if (walk && step.list_end) {
        try {
          step.list_end(*this);
        } catch (const std::exception& error) {
          failures += (failures.empty() ? "" : "|") + ErrorText(error.what());
        }
      }
    }
    // 4. The run order closes the row: 70, or 9 when a CFDI could not be
    // handled or the list could not be read or written.
    if (!failures.empty()) LogQueueRowFailure(db, step.queue_tag, id, failures);
    EndOrWait(step, id,
              failures.empty() ? db.UpdateRow("process", id, {{"Status", Value(QueueStatus::Done)}})
                               : FinishQueueRowWithStatus(db, id, QueueStatus::Error, failures, kNoDeliveryTime));
  }
}

}  // namespace brulon
