// The posting routine of purchase and sales documents and its seven shells.
#include "documents/document_posting.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/dataset.h"
#include "base/service_log.h"
#include "base/value.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "documents/inventory_ps.h"
#include "ledger/journal_generator.h"
#include "treasury/treasury_from_documents.h"

namespace brulon {

namespace {

using statements::Param;
using TKind = TDocumentPostingRules::TKind;
using TInventory = TDocumentPostingRules::TInventory;
namespace S = DocumentStatus;

// The parentheses around the type condition are needed: the purchase invoices put an OR there, and
// the AND on the status would otherwise bind to its last part only.
constexpr std::string_view kSelectPendingHead = "SELECT [Id] FROM *database*.[purchases_sales_master] WHERE (";
// The status list takes the place of *currentid*. One batch takes at most 100 documents, the
// lowest numbers first.
constexpr std::string_view kSelectPendingTail = ") AND ([Status] IN (*currentid*)) ORDER BY [Number] LIMIT 100";
// New documents that wait for a stock assignment which is switched off: each
// says so on its row (once: only a row that does not say it yet is written).
constexpr std::string_view kAssignmentRow = "TProcessInventoryAssigment";
// The row's text fits its column (100).
constexpr std::string_view kAwaitingAssignmentText =
    "Waits for its stock assignment, switched off: ExecuteProcess_TProcessInventoryAssigment";
// Shares its condition with the UPDATE below through the common tail, so that it counts the rows
// the UPDATE then marks.
constexpr std::string_view kSelectAwaitingAssignmentHead =
    "SELECT COUNT(*) AS [Waiting] FROM *database*.[purchases_sales_master] WHERE (";
constexpr std::string_view kMarkAwaitingAssignmentHead =
    "UPDATE *database*.[purchases_sales_master] SET [Last_Status] = '*waittext*' WHERE (";
// The test for NULL is needed because in SQL a NULL compared by "<>" is not true, and a document
// without any text would be passed over.
constexpr std::string_view kAwaitingAssignmentTail =
    ") AND ([Status] = 10) AND ([Last_Status] IS NULL OR [Last_Status] <> '*waittext*')";
constexpr std::string_view kPostingColumns = "[Id], [Type_Code], [Company], [Status], [Currency_Exchange], [Treasury_Paid]";
// The same with what the inventory step reads of the document and of its
// lines, which posting does not change: the step takes the rows instead of
// reading them again.
constexpr std::string_view kPostingColumnsBesideInventory = "m.[Status], m.[Currency_Exchange], m.[Treasury_Paid]";
// The generator's own read of the script, so that its first row is the one
// the generator would take.
constexpr std::string_view kSelectScripts =
    "SELECT * FROM *database*.[journals_config] WHERE [Type_Code]='*scriptcode*' AND [Company]='*doccompany*' ";

constexpr std::string_view kPostJournals = "Post Journals:";
constexpr std::string_view kCreateTreasury = " Create Treasury:";
// Short, for the reason to fit the document's Last_Status.
constexpr std::string_view kApprovalAskedAgain = "approval unanswered, asked again: ";

}  // namespace

// The one way to the journal generator, for postings and reversals alike. A journal_call_ that is
// set answers in its place. Otherwise the generator gets the session, the batch's references,
// which stay owned here, and the script text that CountScripts left behind.
std::string TDocumentPostingBase::PostJournals(std::string_view script_code, const std::string& id,
                                               const std::string& company, bool reversal) {
  if (journal_call_) return journal_call_(script_code, id, company, reversal);
  TProcessGLCreateJournals generator;
  generator.SetZRKUserSession(&session());
  generator.JournalScriptCode = std::string(script_code);
  generator.References = batch_references_.get();
  generator.JournalsAtCommit = journals_at_commit_;
  // Used once, by the posting that read it.
  if (read_script_ && read_script_->code == script_code && read_script_->company == company)
    generator.JournalScriptConfig = std::move(read_script_->config);
  // Dropped even when it did not match, so a second posting cannot pick up a text that was moved
  // out or belongs to another company.
  read_script_.reset();
  return generator.Create_Journals(id, company, reversal, "", false, 0);
}

// Counts all scripts of the code and company but keeps only the first one's text. With no row the
// count is 0 and the text stays empty.
TDocumentPostingBase::TScripts TDocumentPostingBase::ReadScripts(std::string_view script_code,
                                                                 const std::string& company) {
  TQuery scripts("dsJournalsConfig");
  statements::Open(session(), scripts, kSelectScripts, "journals_config", "",
                   {Param("scriptcode", script_code), Param("doccompany", company)});
  TScripts found;
  found.count = static_cast<int>(scripts.RecordCount());
  if (!scripts.IsEmpty()) {
    scripts.First();
    found.config = scripts.AsString("Config");
  }
  return found;
}

// Answers how many scripts there are and, as a side effect, leaves the first one's text for the
// next PostJournals. Inside a batch the result is kept by code and company, so 100 documents of
// one company and type cost a single query.
int TDocumentPostingBase::CountScripts(std::string_view script_code, const std::string& company) {
  read_script_.reset();
  TScripts found;
  if (!batch_scripts_) {
    found = ReadScripts(script_code, company);
  } else {
    std::pair<std::string, std::string> key{std::string(script_code), company};
    auto known = batch_scripts_->find(key);
    // A count of 0 is kept as well, so a missing script is not looked up again for each document
    // of the batch.
    if (known == batch_scripts_->end()) known = batch_scripts_->emplace(std::move(key), ReadScripts(script_code, company)).first;
    // A copy, because the text is moved out below and the kept entry has to serve the batch's next
    // document.
    found = known->second;
  }
  if (found.count > 0) read_script_ = TReadScript{std::string(script_code), company, std::move(found.config)};
  return found.count;
}

// True only when the query succeeded and found a row; the caller may read fields only then.
bool TDocumentPostingBase::ReadDocument(TDataset& document, const std::string& id, std::string_view reference,
                                        std::string_view columns) {
  const std::string sql =
      "SELECT " + std::string(columns) + " FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'";
  return session().OpenDataset(document, sql, "", id, reference) == "OK" && !document.IsEmpty();
}

// Sets status and text together, so that they always describe the same attempt. Outside a unit the
// row is written at once.
void TDocumentPostingBase::WriteOutcome(const std::string& id, int status, const std::string& message) {
  const TFieldValues outcome = {{"Status", Value(status)}, {"Last_Status", Value(message)}};
  if (!session().ZRKDatabase().InsideUnit()) return statements::Update(session(), "purchases_sales_master", id, outcome);
  // Inside the outcome's unit nothing reads it back: it goes with the
  // unit's COMMIT.
  statements::UpdateAtCommit(session(), "purchases_sales_master", id, outcome);
}

// Builds the answer for a run that ended in Error without doing any step: either the journals were
// due and had no script, or the status asks for nothing this type does. It is returned to the
// caller and not written to the document.
std::string TDocumentPostingBase::EndedWithoutText(int status, const TDataset& document, std::string_view script,
                                                   bool journals_without_script) {
  return journals_without_script
             ? "Error: no journal script \"" + std::string(script) + "\" for company " + document.AsString("Company") +
                   ", and Status " + std::to_string(status) + " asks for its journals"
             : "Error: Status " + std::to_string(status) + " asks for no step of a " + document.AsString("Type_Code") +
                   " document";
}

bool TDocumentPostingBase::PaidOnTheSpot(const TDataset& document) {
  return NoNullNumber(document.FieldByName("Treasury_Paid")).AsInteger() == 1;
}

// Opens the unit in which journals, treasury document and outcome stand or fall together. It first
// clears the approval of the previous attempt, which would otherwise be asked for the wrong
// treasury document.
std::unique_ptr<TTransactionGuard> TDocumentPostingBase::OutcomeUnit() {
  approval_ = {};
  if (batch_references_) batch_references_->NewUnit();
  auto unit = std::make_unique<TTransactionGuard>(session());
  // Journals may wait for the COMMIT only if this unit issues it. Nested in another unit they are
  // written at once, because the COMMIT is then not under this code's control.
  journals_at_commit_ = commit_with_journals_ && !unit->Nested();
  return unit;
}

// Turns a failed COMMIT into TJournalsCommitFailed when journals were waiting for it, which makes
// Execute try once more. The references are confirmed only after the COMMIT has succeeded.
void TDocumentPostingBase::CommitUnit(TTransactionGuard& unit) {
  try {
    unit.Commit();
  } catch (const std::exception& error) {
    // A lost database or a lost conflict lets the document wait, as it
    // would have at the write.
    if (!journals_at_commit_ || LostTheDatabase(session(), error.what()) || IsTransactionConflict(error.what()))
      throw;
    throw TJournalsCommitFailed(error.what());
  }
  if (batch_references_) batch_references_->UnitCommitted();
}

// Writes the treasury document inside the unit and leaves in approval_ what CommitOutcome needs to
// have it approved afterwards.
std::string TDocumentPostingBase::CreateTreasury(std::string_view type_code, const std::string& id,
                                                 const TDataset& document) {
  // Without a payment of its own the treasury component writes nothing and
  // answers "OK": spare it the document's second read.
  if (!PaidOnTheSpot(document)) return "OK";
  TprocessTreasuryCreateFrom_Sales_Purchases treasury;
  treasury.SetZRKUserSession(&session());
  treasury.TypeCode = std::string(type_code);
  return treasury.WriteTreasuryRecord(id, approval_);
}

// Writes the outcome, runs in_unit, commits, and only then asks for the treasury approval. A
// refused or unanswered approval therefore cannot undo the journals; it changes state and message,
// which the caller sees through the references, and is written as a second outcome.
void TDocumentPostingBase::CommitOutcome(TTransactionGuard& unit, const std::string& id, int& state,
                                         std::string& message, size_t treasury_at, int ask_again_status,
                                         const std::function<void()>& in_unit) {
  WriteOutcome(id, state, message);
  // Follows the first outcome because the inventory step may write the outcome again with its
  // reason added, and that later text has to be the one that stays.
  if (in_unit) in_unit();
  CommitUnit(unit);
  // Nothing to approve when no treasury document was written, and none is approved for a document
  // that ended in Error.
  if (approval_.treasury_id.empty() || state == DocumentStatus::Error) return;
  TprocessTreasuryCreateFrom_Sales_Purchases treasury;
  treasury.SetZRKUserSession(&session());
  bool unanswered = false;
  const std::string approved = treasury.ApproveTreasuryRecord(approval_, &unanswered);
  // Copied before approval_ is cleared, because the log text below still names it.
  const std::string treasury_id = approval_.treasury_id;
  approval_ = {};
  if (IsOkResult(approved)) return;
  // Cuts the treasury part off and starts it anew. With "Post Journals:OK Create Treasury:OK"
  // treasury_at is 16, so "Post Journals:OK" stays and the reason follows the treasury label.
  message = message.substr(0, std::min(treasury_at, message.size())) + std::string(kCreateTreasury);
  std::string logged;
  if (unanswered) {
    // Its journals and treasury document are kept: only the approval is
    // asked again.
    state = ask_again_status;
    message += std::string(kApprovalAskedAgain) + approved;
    logged = message + " (treasury document " + treasury_id + ", the document waits at " +
             std::to_string(ask_again_status) + ")";
  } else {
    // A clear refusal is final for this run: the document ends in Error, and the caller gets the
    // message as its answer.
    state = DocumentStatus::Error;
    message += approved;
    logged = message;
  }
  // The unit is already committed, so a failure here is logged together with the approval's result
  // and not thrown: an exception would report the whole posting as failed.
  try {
    WriteOutcome(id, state, message);
  } catch (const std::exception& error) {
    LogQueueRowFailure(session(), "TDocumentPosting", id, logged + "; its outcome was not written: " + error.what());
    return;
  }
  LogQueueRowFailure(session(), "TDocumentPosting", id, logged);
}

// Keeps one document's failure from stopping the batch: an exception becomes an "Error: " answer,
// and each answer that is not OK is logged against the document.
std::string TDocumentPostingBase::PostOneOfBatch(std::string_view where, const std::string& id,
                                                 const std::function<std::string()>& post) {
  std::string answer;
  try {
    answer = post();
  } catch (const std::exception& error) {
    LogQueueRowFailure(session(), where, id, error.what());
    return std::string("Error: ") + error.what();
  }
  if (!IsOkResult(answer)) LogQueueRowFailure(session(), where, id, answer);
  return answer;
}

// Chooses the statuses a run takes up. Quotations take new documents only, and the status-driven
// types also take those left waiting for a single step or a reversal.
std::string TDocumentPostingProcess::Execute_Bulk() {
  if (rules_.kind == TKind::SalesOrder) {
    TResultTexts results;
    // Two batches in a row, so that the orders at 10 are handled before those at 15 and each group
    // has its own limit of 100.
    results.Add(RunBatch("'10'"));
    results.Add(RunBatch("'15'"));
    return results.Text();
  }
  if (rules_.kind == TKind::Quotation) return RunBatch("'10'");
  // With stock processing on, new documents of these types are left out of the batch, because they
  // have to pass the stock assignment first. Without the parameter it counts as off.
  if (rules_.new_waits_for_stock_assignment &&
      session().ParametersDatabaseRead("Inventory", "processStock", "off") == "on") {
    NoteAssignmentSwitchedOff();
    return RunBatch("'11','12','15','71'");
  }
  return RunBatch("'10','11','12','15','71'");
}

// Speaks up only if the assignment process is known to be switched off. While it runs, or without
// a controller to ask, the waiting is normal and nothing is written.
void TDocumentPostingProcess::NoteAssignmentSwitchedOff() {
  const TZRKServerController* controller = session().ZRKServerController();
  if (controller == nullptr || !controller->ProcessSwitchedOff(kAssignmentRow)) return;
  const TSqlParams text{statements::Param("waittext", kAwaitingAssignmentText)};
  TQuery waiting("dsAwaitingAssignment");
  statements::Open(session(), waiting,
                   std::string(kSelectAwaitingAssignmentHead) + std::string(rules_.type_condition) +
                       std::string(kAwaitingAssignmentTail),
                   rules_.batch_tag, {}, text);
  const int64_t count = waiting.IsEmpty() ? 0 : NoNullNumber(waiting.FieldByName("Waiting")).AsInteger();
  // Ends before the UPDATE and the log line, so a run that finds no newly waiting document stays
  // silent. Once marked, a document no longer counts.
  if (count == 0) return;
  statements::Exec(session(), std::string(kMarkAwaitingAssignmentHead) + std::string(rules_.type_condition) +
                                  std::string(kAwaitingAssignmentTail),
                   text);
  WriteLog(std::string(rules_.QueueName()) + " (entity " + session().EntityId() + "): " + std::to_string(count) +
               " new documents " + std::string(kAwaitingAssignmentText),
           "Err");
}

// Reads the list of ids first and then posts them one by one, each in a unit of its own. A
// document that fails leaves the others untouched, and its answer joins the collected text.
std::string TDocumentPostingProcess::RunBatch(std::string_view statuses) {
  const std::string sql = std::string(kSelectPendingHead) + std::string(rules_.type_condition) +
                          std::string(kSelectPendingTail);
  TQuery pending("dsPending");
  statements::Open(session(), pending, sql, rules_.batch_tag, statuses);
  // Has to live until the loop ends, since the documents of the batch share what it holds.
  TBatchScripts scripts(*this);
  TResultTexts results;
  for (pending.First(); !pending.Eof(); pending.Next()) {
    const std::string id = pending.AsString("Id");
    results.Add(PostOneOfBatch(rules_.QueueName(), id, [&] { return Execute(id); }));
  }
  return results.Text();
}

// The credit type has its own script: with the purchase invoice rules "PC" gives
// "PurchasesCredits" and "PI" gives "PurchasesInvoices". The test for empty keeps a document
// without a type from matching rules without a credit type.
std::string TDocumentPostingProcess::ScriptCodeOf(std::string_view type_code) const {
  if (!rules_.credit_type.empty() && type_code == rules_.credit_type) return std::string(rules_.credit_script_code);
  return std::string(rules_.script_code);
}

// Runs the document at most twice. Only TJournalsCommitFailed leads to the second run; any other
// exception goes on to the caller.
std::string TDocumentPostingProcess::Execute(const std::string& CurrentId) {
  // The journals go with the outcome's COMMIT, a round trip less for each;
  // a COMMIT that fails so undoes the unit whole, and a run that writes
  // them at once ends the document as a refused write does.
  commit_with_journals_ = true;
  try {
    return ExecuteOnce(CurrentId);
  } catch (const TJournalsCommitFailed&) {
  }
  // Without waiting journals CommitUnit cannot raise TJournalsCommitFailed again, so the second
  // run is the last. It reads the document anew and starts with a fresh unit.
  commit_with_journals_ = false;
  return ExecuteOnce(CurrentId);
}

// Reads the document, makes sure it has an exchange rate, and hands it to the path of its kind.
// Types with an inventory step read more columns, because that step takes the same dataset.
std::string TDocumentPostingProcess::ExecuteOnce(const std::string& CurrentId) {
  TQuery document("datasetPS");
  // A document deleted since the batch was selected is left alone.
  if (rules_.inventory == TInventory::None) {
    if (!ReadDocument(document, CurrentId, rules_.batch_tag, kPostingColumns)) return "OK";
  } else if (session().OpenDataset(document,
                                   TProcessInventoryPS::DocumentRead(
                                       kPostingColumnsBesideInventory,
                                       rules_.inventory == TInventory::FillThenTransaction),
                                   "", CurrentId, rules_.batch_tag) != "OK" ||
             document.IsEmpty()) {
    return "OK";
  }
  // A rate of 0 is stored as 1 before the outcome's unit is opened, so that the steps which read
  // the row find a usable rate.
  if (NoNullNumber(document.FieldByName("Currency_Exchange")).AsFloat() == 0)
    statements::Update(session(), "purchases_sales_master", CurrentId, {{"Currency_Exchange", Value(1)}});
  return rules_.kind == TKind::StatusDriven ? ExecuteStatusDriven(CurrentId, document)
                                            : ExecuteOrderOrQuotation(CurrentId, document);
}

// The status decides the steps: a new document gets journals and treasury, the "only" statuses one
// of the two, and Reverse the cancelling journals. The outcome starts as Error with an empty
// message, so a status that asks for nothing cannot pass as posted.
std::string TDocumentPostingProcess::ExecuteStatusDriven(const std::string& id, TDataset& document) {
  int state = S::Error;
  std::string message;
  const int status = static_cast<int>(NoNullNumber(document.FieldByName("Status")).AsInteger());
  bool treasury = status == S::New || status == S::TreasuryOnly;
  bool journals_without_script = false;
  std::unique_ptr<TTransactionGuard> unit = OutcomeUnit();
  // Stays at npos until the treasury step runs; CommitOutcome uses it to replace only that part of
  // the message.
  size_t treasury_at = std::string::npos;
  try {
    const std::string company = document.AsString("Company");
    const std::string script = ScriptCodeOf(document.AsString("Type_Code"));
    bool journals = status == S::New || status == S::JournalsOnly;
    const bool reversal = status == S::Reverse;

    // Without a script the journals are skipped, but a new document still goes on to its treasury
    // step. A journals-only document then counts as posted only where the rules say so, and ends
    // in Error otherwise.
    if (CountScripts(script, company) == 0) {
      journals_without_script = journals;
      journals = false;
      if (rules_.journals_only_without_script_posts && status == S::JournalsOnly) {
        state = S::Posted;
        message = "OK";
      }
    }
    if (journals) {
      std::string answer = PostJournals(script, id, company, false);
      state = IsStepOk(answer) ? S::Posted : S::Error;
      // No payment is recorded for a document whose journals failed.
      if (state == S::Error) treasury = false;
      message = std::string(kPostJournals) + answer;
    }
    if (treasury) {
      std::string answer = CreateTreasury(rules_.treasury_type, id, document);
      // Replaces the state of the journals step, so the last step that ran decides. The message
      // keeps the texts of both.
      state = IsStepOk(answer) ? S::PostedWithTreasury : S::Error;
      // Taken before the text is appended: 0 when no journals step ran, otherwise the length of
      // its text.
      treasury_at = message.size();
      message += std::string(kCreateTreasury) + answer;
    }
    if (reversal) {
      // Tried without a script too: the generator then says what is missing.
      std::string answer = PostJournals(script, id, company, true);
      if (IsStepOk(answer)) {
        state = S::Reversed;
        message = rules_.reversal_ok_message.empty() ? "Cancel: " + answer : std::string(rules_.reversal_ok_message);
      } else {
        state = S::Error;
        message = rules_.reversal_error_message.empty() ? "Post Cancel Journals Error: " + answer
                                                        : std::string(rules_.reversal_error_message);
      }
    }
  } catch (const std::exception& error) {
    message = std::string("Error: except ") + error.what();
  }
  // An exception replaces the message but not the state, which may already say Posted from an
  // earlier step. This brings the two in line.
  if (message.starts_with("Error")) state = S::Error;
  // The treasury-only status is where a document waits if its approval stays unanswered: the next
  // run then repeats the treasury step and leaves the journals alone.
  CommitOutcome(*unit, id, state, message, treasury_at, S::TreasuryOnly, [&] {
    // Goods move only for a document that was posted; one that failed or was reversed leaves the
    // stock as it is.
    if (state != S::Error && state != S::Reversed) InventoryStep(id, document, state, message);
  });
  // An empty message means that no step ran, so the caller gets a reason built from the status and
  // the type.
  if (state == S::Error && message.empty())
    return EndedWithoutText(status, document, ScriptCodeOf(document.AsString("Type_Code")), journals_without_script);
  return state == S::Error ? message : "OK";
}

// Starts from Posted and "OK", the reverse of the status-driven path: an order or quotation
// without a script is posted without journals. There is no treasury step here.
std::string TDocumentPostingProcess::ExecuteOrderOrQuotation(const std::string& id, TDataset& document) {
  int state = S::Posted;
  std::string message = "OK";
  std::unique_ptr<TTransactionGuard> unit = OutcomeUnit();
  try {
    const int status = static_cast<int>(NoNullNumber(document.FieldByName("Status")).AsInteger());
    const std::string company = document.AsString("Company");
    const std::string script = ScriptCodeOf(document.AsString("Type_Code"));
    const bool has_script = CountScripts(script, company) > 0;
    // The script is required for posting only. The reversal of a sales order below is tried
    // without one, as in the status-driven path, and a quotation is never reversed.
    if (status == S::New && has_script) {
      std::string answer = PostJournals(script, id, company, false);
      state = IsStepOk(answer) ? S::Posted : S::Error;
      message = std::string(kPostJournals) + answer;
    } else if (status == S::Reverse && rules_.kind == TKind::SalesOrder) {
      std::string answer = PostJournals(script, id, company, true);
      state = IsStepOk(answer) ? S::Reversed : S::Error;
      message = std::string(kPostJournals) + answer;
    }
  } catch (const std::exception& error) {
    message = std::string("Error: except ") + error.what();
  }
  if (message.starts_with("Error")) state = S::Error;
  // Before the inventory step, for that step may replace the text with a longer one.
  WriteOutcome(id, state, message);
  if (state != S::Error && state != S::Reversed) InventoryStep(id, document, state, message);
  // Commits directly, as without a treasury document there is no approval to ask for afterwards.
  CommitUnit(*unit);
  return state == S::Error ? message : "OK";
}

// Lets the inventory component move the stock from the document already read. A failure does not
// change the document's state, nor the answer to the caller.
void TDocumentPostingProcess::InventoryStep(const std::string& id, TDataset& document, int state,
                                            const std::string& message) {
  if (rules_.inventory == TInventory::None) return;
  TProcessInventoryPS inventory;
  inventory.SetZRKUserSession(&session());
  // In the outcome's unit without a savepoint of its own: the step refuses
  // before it writes, and a write that fails undoes the whole unit.
  const std::string answer = rules_.inventory == TInventory::FillThenTransaction
                                 ? inventory.PostDocumentInventory(id, &document, true, JournalsAtCommit())
                                 : inventory.CreatePSI_To_InventoryTransactions(id, &document);
  // A document without inventory lines has nothing to move.
  if (IsOkResult(answer) || answer.find("No record found datasetPS_Inventory") != std::string::npos) return;
  // The document keeps its status; the reason why its stock did not move is
  // logged and added to its Last_Status.
  LogQueueRowFailure(session(), rules_.QueueName(), id, "no stock movement: " + answer);
  // Writes the outcome a second time with the same status, so "OK" becomes "OK Inventory:" and the
  // reason. The caller's own message is not changed.
  WriteOutcome(id, state, message + " Inventory:" + answer);
}

// Built at the first call and shared from then on, like the other rule sets below. No reversal
// texts are set, so a reversal shows the generator's own answer. This is the only set that lets a
// journals-only document post without a script.
const TDocumentPostingRules& SalesShipmentRules() {
  static const TDocumentPostingRules rules = [] {
    TDocumentPostingRules r;
    r.batch_tag = "processSalesShipments";
    r.type_condition = "[Type_Code]='SS'";
    r.script_code = "SalesShipments";
    r.treasury_type = "TrCo";
    r.journals_only_without_script_posts = true;
    r.new_waits_for_stock_assignment = true;
    return r;
  }();
  return rules;
}

// New receptions wait for the stock assignment, as shipments do. The fixed reversal texts replace
// the generator's answer on the document, also when the reversal fails.
const TDocumentPostingRules& PurchasesReceptionRules() {
  static const TDocumentPostingRules rules = [] {
    TDocumentPostingRules r;
    r.batch_tag = "processPurchasesReceptions";
    r.type_condition = "[Type_Code]='PR'";
    r.script_code = "PurchasesReceptions";
    r.treasury_type = "TrPa";
    r.new_waits_for_stock_assignment = true;
    r.reversal_ok_message = "Cancel Reception OK";
    r.reversal_error_message = "Cancel Journals Error";
    return r;
  }();
  return rules;
}

// Despite being orders, these take the status-driven path, with treasury and reversal, because no
// other kind is set. New ones do not wait for a stock assignment.
const TDocumentPostingRules& PurchasesOrderRules() {
  static const TDocumentPostingRules rules = [] {
    TDocumentPostingRules r;
    r.batch_tag = "processPurchasesOrders";
    r.type_condition = "[Type_Code]='PO'";
    r.script_code = "PurchasesOrders";
    r.treasury_type = "TrPa";
    r.reversal_ok_message = "Cancel Order OK";
    r.reversal_error_message = "Cancel Journals Error";
    return r;
  }();
  return rules;
}

// Invoices and credits share one batch and one treasury type and differ only in the journal
// script. With TransactionOnly the inventory step goes straight to the stock transactions.
const TDocumentPostingRules& PurchasesInvoiceRules() {
  static const TDocumentPostingRules rules = [] {
    TDocumentPostingRules r;
    r.batch_tag = "processSalesInvoices";  // the purchase invoice batch has always carried this tag
    r.queue_name = "processPurchasesInvoices";
    r.type_condition = "([Type_Code]='PI') OR ([Type_Code]='PC')";
    r.script_code = "PurchasesInvoices";
    r.credit_type = "PC";
    r.credit_script_code = "PurchasesCredits";
    r.treasury_type = "TrPa";
    r.reversal_ok_message = "Cancel Purchase OK";
    r.reversal_error_message = "Cancel Journals Error";
    r.inventory = TInventory::TransactionOnly;
    return r;
  }();
  return rules;
}

// The kind sends these through the order path and its two batches. A treasury type and reversal
// texts would have no effect there, so none are set.
const TDocumentPostingRules& SalesOrderRules() {
  static const TDocumentPostingRules rules = [] {
    TDocumentPostingRules r;
    r.kind = TKind::SalesOrder;
    r.batch_tag = "ProcessSalesOrders";
    r.type_condition = "[Type_Code]='SO'";
    r.script_code = "SalesOrder";
    return r;
  }();
  return rules;
}

// Only new quotations are taken up, and with inventory set to None they never move stock and are
// read with the short column list.
const TDocumentPostingRules& SalesQuotationRules() {
  static const TDocumentPostingRules rules = [] {
    TDocumentPostingRules r;
    r.kind = TKind::Quotation;
    r.batch_tag = "processSalesQuotations";
    r.type_condition = "[Type_Code]='SQ'";
    r.script_code = "SalesQuotation";
    r.inventory = TInventory::None;
    return r;
  }();
  return rules;
}

// Behaves as the sales quotations do; only the tag, the type and the script differ.
const TDocumentPostingRules& PurchasesQuotationRules() {
  static const TDocumentPostingRules rules = [] {
    TDocumentPostingRules r;
    r.kind = TKind::Quotation;
    r.batch_tag = "processPurchasesQuotation";
    r.type_condition = "[Type_Code]='PQ'";
    r.script_code = "PurchasesQuotation";
    r.inventory = TInventory::None;
    return r;
  }();
  return rules;
}

}  // namespace brulon
