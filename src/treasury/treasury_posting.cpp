// The treasury posting queue: treasury documents to post, reverse or apply,
// "UnMarkTrsy" and "TrPayReq" queue rows, and bank statement rows marked for
// a treasury document.
#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/dataset.h"
#include "base/ini_files.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "db/database_away.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "ledger/journal_generator.h"
#include "treasury/process_treasury.h"

namespace brulon {
namespace {

using statements::Open;
using statements::Param;

constexpr std::string_view kTag = TProcessTreasury::kComponentName;
constexpr std::string_view kTagBulk = "TProcessTreasury.Execute_Bulk";

constexpr int kBatchRows = 100;
// The width of a statement row's Last_Status.
constexpr size_t kStatementTextWidth = 200;

constexpr std::string_view kSelectBatch =
    "SELECT [Id], [Company] FROM *database*.[treasury_master] WHERE ([Type_Code]='TrPa' OR [Type_Code]='TrCo') "
    "AND ([Status] IN (10, 11, 71, 15)) ORDER BY [Number] LIMIT 100";
constexpr std::string_view kSelectCompanyParameters =
    "SELECT [Config_File] FROM *database*.[legal_entities] WHERE [Id]='*currentid*'";
// Rows the user marked for a treasury document (BankStatementStatus::ToTreasury).
constexpr std::string_view kSelectStatementRows =
    "SELECT [Id] FROM *database*.[treasury_bank_statement] WHERE [Status]=10 ORDER BY [DateTime] LIMIT 100";

// What the posting reads of the document, with its lines, one row per line
// (one row without a line when it has none).
constexpr std::string_view kPostingColumns =
    "tm.[Status], tm.[Treasury_InAdvance], tm.[Version_Treasury_Calculate], tm.[SubType_Operation], "
    "td.[Id] AS Line_Id, td.[Purchases_Sales_Id] AS Line_Document, td.[Credit_Note_Id] AS Line_Credit_Note, "
    "td.[Percent_Partial_Payment] AS Line_Share";
const std::string& SelectDocument() {
  static const std::string sql =
      "SELECT tm.[Type_Code], tm.[Company], " + std::string(kPostingColumns) +
      " FROM *database*.[treasury_master] tm LEFT JOIN *database*.[treasury_detail] td ON td.[Treasury_Id] = tm.[Id] "
      "WHERE tm.[Id]='*currentid*' ORDER BY td.[Line], td.[Id]";
  return sql;
}
// The same beside what a payment record takes of it, which posting does not
// change: the record takes the rows instead of reading them again.
const std::string& SelectDocumentForRecord() {
  static const std::string sql = TProcessTreasury::PaymentRecordRead(kPostingColumns);
  return sql;
}
// The same of every document of a batch at once, the record's columns too
// (whichever of its companies write a record): a read a batch instead of one
// a document.
const std::string& SelectBatchDocuments() {
  static const std::string sql =
      TProcessTreasury::PaymentRecordRead(std::string(kPostingColumns) + ", tm.[Id] AS Document_Id", true);
  return sql;
}
// The electronic invoices of the documents that the lines of a batch's
// treasury documents pay.
constexpr std::string_view kSelectBatchInvoices =
    "SELECT DISTINCT e.[Id] FROM *database*.[treasury_detail] td JOIN *database*.[electronic_invoice] e "
    "ON e.[Source_Id] = td.[Purchases_Sales_Id] WHERE td.[Treasury_Id] IN (*documents*) AND "
    "td.[Purchases_Sales_Id] <> ''";
// Lines without a share pay the whole of their document.
constexpr std::string_view kFillWholeShares =
    "UPDATE *database*.[treasury_detail] SET [Percent_Partial_Payment]=1 WHERE ([Treasury_Id]='*currentid*') AND "
    "(([Percent_Partial_Payment] IS NULL) OR ([Percent_Partial_Payment]=0))";

// The generator's own read of a script, so that its first row is the one the
// generator would take.
constexpr std::string_view kSelectScript =
    "SELECT * FROM *database*.[journals_config] WHERE [Type_Code]='*scriptcode*' AND [Company]='*scriptcompany*' ";

constexpr std::string_view kUnMarkPaidOff =
    "UPDATE *database*.[purchases_sales_master] SET [Treasury_Paid_Off]=0 WHERE [Type_Code]='*typecode*' AND "
    "[Number]=*number* AND [Company]='*rowcompany*'";

constexpr std::string_view kNoType = "Error: Debe indicar el tipo de documento (SI/PI)";
constexpr std::string_view kNoNumber = "Error: Debe indicar el número de documento";

int64_t IntegerOf(const TDataset& row, std::string_view field) {
  return NoNullNumber(row.FieldByName(field)).AsInteger();
}

// Puts the session's company parameters back when the batch ends, however it ends.
class TCompanyParametersRestore {
 public:
  explicit TCompanyParametersRestore(TZRKUserSession& session)
      : session_(session), text_(MemIniGetText(session.ParametersEntity())) {}
  ~TCompanyParametersRestore() { session_.ParametersEntitySet(text_); }
  TCompanyParametersRestore(const TCompanyParametersRestore&) = delete;
  TCompanyParametersRestore& operator=(const TCompanyParametersRestore&) = delete;

 private:
  TZRKUserSession& session_;
  std::string text_;
};

void Check(const std::string& answer) {
  if (!IsOkResult(answer)) throw std::runtime_error(answer);
}

// What one batch keeps while it runs, dropped however it ends.
template <class TScripts>
class TBatchKept {
 public:
  explicit TBatchKept(std::optional<TScripts>& scripts) : scripts_(scripts) { scripts_.emplace(); }
  ~TBatchKept() { scripts_.reset(); }
  TBatchKept(const TBatchKept&) = delete;
  TBatchKept& operator=(const TBatchKept&) = delete;

 private:
  std::optional<TScripts>& scripts_;
};

}  // namespace

std::string TreasuryJournalScriptCode(std::string_view type_code, std::string_view edit_version,
                                      int64_t version_treasury_calculate, int64_t subtype_operation,
                                      bool in_advance) {
  const std::string base = type_code == "TrPa" ? "TreasuryPayments" : "TreasuryCollects";
  if (edit_version == "2" && version_treasury_calculate >= 2) return base + std::to_string(subtype_operation);
  return in_advance ? base + "InAdvance" : base;
}

void TProcessTreasury::OneRow(const std::string& id, const std::function<void()>& work) {
  // One row's failure ends that row (it waits, logged); the batch goes on.
  try {
    work();
  } catch (const std::exception& error) {
    LogQueueRowFailure(session(), kTag, id, error.what());
  }
}

namespace {

bool MakesJournals(int64_t status) {
  return status == TreasuryStatus::Approved || status == TreasuryStatus::ApprovedAgain ||
         status == TreasuryStatus::ReverseRequested;
}

// The code of the script that makes the journal of the document at `row`.
std::string JournalScriptCodeOf(TZRKUserSession& db, const TDataset& row) {
  return TreasuryJournalScriptCode(row.AsString("Type_Code"),
                                   db.ParametersDatabaseRead("frmTreasuryEdit", "Version", "1"),
                                   IntegerOf(row, "Version_Treasury_Calculate"), IntegerOf(row, "SubType_Operation"),
                                   IntegerOf(row, "Treasury_InAdvance") == 1);
}

}  // namespace

std::string TProcessTreasury::Execute_Bulk() {
  TZRKUserSession& db = session();

  // 1-3. Treasury documents, each with the parameters of its own company.
  TQuery batch{"treasury_master"};
  Open(db, batch, kSelectBatch, kTag);
  {
    TCompanyParametersRestore restore(db);
    TBatchKept kept(batch_);
    for (batch.First(); !batch.Eof(); batch.Next()) batch_->documents.push_back(batch.AsString("Id"));
    if (!batch_->documents.empty())
      Open(db, batch_->document_rows, SelectBatchDocuments(), kTag, "",
           {Param("documents", statements::QuotedList(batch_->documents.begin(), batch_->documents.end()))});
    TQuery& lines = batch_->document_rows;
    for (lines.First(); !lines.Eof(); lines.Next()) {
      if (!lines.FieldByName("Line_Id").IsNull()) batch_->paid_ids.push_back(lines.AsString("Line_Document"));
      auto [journal, first] = batch_->journals.try_emplace(lines.AsString("Document_Id"));
      const int64_t status = IntegerOf(lines, "Status");
      if (first && MakesJournals(status))
        journal->second = TBatchReads::TJournalOf{lines.AsString("Company"), JournalScriptCodeOf(db, lines),
                                                  status == TreasuryStatus::ReverseRequested};
    }
    std::map<std::string, std::string, std::less<>> parameters;
    for (batch.First(); !batch.Eof(); batch.Next()) {
      const std::string company = batch.AsString("Company");
      auto known = parameters.find(company);
      if (known == parameters.end()) {
        TQuery entity{"legal_entities"};
        const std::string answer = db.OpenDataset(entity, kSelectCompanyParameters, "", company, kTagBulk);
        if (answer.substr(0, 2) != "OK") throw std::runtime_error("(DBs)" + answer);
        known = parameters.emplace(company, entity.IsEmpty() ? "" : entity.AsString("Config_File")).first;
      }
      db.ParametersEntitySet(known->second);
      const std::string id = batch.AsString("Id");
      OneRow(id, [&] { Execute(id); });
    }
  }

  // 4. Paid-off marks to clear.
  TQuery unmark{"process"};
  TQueueSelection selection;
  selection.process_type = "UnMarkTrsy";
  selection.oldest_first = true;
  selection.max_rows = kBatchRows;
  Check(OpenQueueRows(db, unmark, selection, kTag));
  for (unmark.First(); !unmark.Eof(); unmark.Next()) UnMarkTreasuryPaidOff(unmark.AsString("Id"));

  // 5. Payment requests, for the CFDI conversion into documents.
  TQuery requests{"process"};
  selection.process_type = "TrPayReq";
  selection.statuses = {QueueStatus::TreasuryRequest, QueueStatus::TreasuryRequestOther};
  Check(OpenQueueRows(db, requests, selection, kTag));
  if (!requests.IsEmpty() && !payment_requests_) {
    WriteLog("TProcessTreasury (entity " + db.EntityId() + "): " + std::to_string(requests.RecordCount()) +
             " payment requests (TrPayReq) wait: their CFDI conversion into documents is not built yet");
  } else {
    for (requests.First(); !requests.Eof(); requests.Next()) {
      const std::string id = requests.AsString("Id");
      OneRow(id, [&] { payment_requests_(db, id); });
    }
  }

  // 6. Statement rows marked for a treasury document.
  TQuery statement_rows{"treasury_bank_statement"};
  Open(db, statement_rows, kSelectStatementRows, kTag);
  for (statement_rows.First(); !statement_rows.Eof(); statement_rows.Next()) {
    const std::string id = statement_rows.AsString("Id");
    // A row whose end is not written finds its document in the next cycle.
    OneRow(id, [&] {
      const std::string answer = Treasury_Statement_CreateTPTC(id);
      if (RowWaitsAfter(db, kTag, id, answer)) return;
      if (answer.starts_with(kStatementApprovalWaits)) {
        statements::Update(db, "treasury_bank_statement", id,
                           {{"Last_Status", std::string(LeftCharacters(answer, kStatementTextWidth))}});
        WriteLog(std::string(kTag) + " row " + id + " (entity " + db.EntityId() + "): " + answer, "Err");
        return;
      }
      statements::Update(db, "treasury_bank_statement", id,
                         {{"Status", static_cast<int>(IsOkResult(answer) ? BankStatementStatus::TreasuryCreated
                                                                          : BankStatementStatus::Error)},
                          {"Last_Status", std::string(LeftCharacters(answer, kStatementTextWidth))}});
    });
  }
  return "OK";
}

const TInvoiceTaxesById* TProcessTreasury::BatchInvoiceTaxes() {
  if (!batch_) return nullptr;
  if (!batch_->invoice_taxes) {
    std::vector<std::string> invoices;
    if (!batch_->documents.empty()) {
      TQuery rows{"electronic_invoice"};
      Open(session(), rows, kSelectBatchInvoices, kTag, "",
           {Param("documents", statements::QuotedList(batch_->documents.begin(), batch_->documents.end()))});
      for (rows.First(); !rows.Eof(); rows.Next()) invoices.push_back(rows.AsString("Id"));
    }
    batch_->invoice_taxes = ReadInvoiceTaxes(session(), invoices);
  }
  return &*batch_->invoice_taxes;
}

TDataset* TProcessTreasury::BatchDocumentRows(const std::string& id) {
  if (!batch_ || std::find(batch_->documents.begin(), batch_->documents.end(), id) == batch_->documents.end())
    return nullptr;
  TQuery& rows = batch_->document_rows;
  const int at = rows.FieldIndex("Document_Id");
  if (at < 0) return nullptr;
  rows.SetFilter([at, id](const TDataset&, const TDataset::Row& row) {
    return row[static_cast<size_t>(at)].TextView() == id;
  });
  return &rows;
}

void TProcessTreasury::ReadNextJournalBehindCommit(const std::string& id, const std::string& company) {
  if (!batch_) return;
  auto at = std::find(batch_->documents.begin(), batch_->documents.end(), id);
  if (at == batch_->documents.end() || ++at == batch_->documents.end()) return;
  auto journal = batch_->journals.find(*at);
  // Another company's document runs with its own company's parameters.
  if (journal == batch_->journals.end() || !journal->second || journal->second->company != company) return;
  auto script = batch_->scripts.find({journal->second->script_code, company});
  if (script == batch_->scripts.end() || !script->second) return;
  TProcessGLCreateJournals journals;
  journals.SetZRKUserSession(&session());
  journals.JournalScriptCode = journal->second->script_code;
  journals.JournalScriptConfig = script->second;
  journals.References = &batch_->references;
  journals.ReadFirstBehindCommit(*at, company, journal->second->reversal, "");
}

namespace {

// A commit that carried the unit's last writes failed: which of them, or the
// commit itself, is told by running the document again without it.
class TCommitWithWritesFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

std::string TProcessTreasury::Execute(const std::string& CurrentId) {
  if (std::optional<std::string> answer = Post(CurrentId, true)) return *answer;
  return *Post(CurrentId, false);
}

std::optional<std::string> TProcessTreasury::Post(const std::string& CurrentId, bool last_writes_at_commit) {
  TZRKUserSession& db = session();
  // Only collections get a record; 2.0 wins.
  const bool v20 = db.ParametersEntityRead("processTreasury", "CreateSatPayment20", "false") == "true";
  const bool v10 = !v20 && db.ParametersEntityRead("processTreasury", "CreateSatPayment10", "false") == "true";
  TQuery read{"treasury_master"};
  TDataset* batch_rows = BatchDocumentRows(CurrentId);
  if (!batch_rows) Open(db, read, v20 || v10 ? SelectDocumentForRecord() : SelectDocument(), kTag, CurrentId);
  TDataset& document = batch_rows ? *batch_rows : read;
  if (document.IsEmpty()) return "Error: No existe el documento de tesorería " + CurrentId;

  std::vector<std::string> paid_ids;
  for (document.First(); !document.Eof(); document.Next())
    if (!document.FieldByName("Line_Id").IsNull()) paid_ids.push_back(document.AsString("Line_Document"));
  document.First();
  NoteBatchPayments(paid_ids);
  const std::string company = document.AsString("Company");
  const int64_t status = IntegerOf(document, "Status");
  const bool reversal = status == TreasuryStatus::ReverseRequested;
  const bool in_advance = IntegerOf(document, "Treasury_InAdvance") == 1;
  std::string message;
  try {
    // Journals, status, balances, applications and complement: all or nothing.
    if (batch_) batch_->references.NewUnit();
    TTransactionGuard unit(db);
    bool lacks_share = false;
    for (document.First(); !document.Eof(); document.Next())
      lacks_share = lacks_share || (!document.FieldByName("Line_Id").IsNull() &&
                                    NoNullNumber(document.FieldByName("Line_Share")).AsCurrency() == TCurrency());
    document.First();
    if (lacks_share) statements::Exec(db, kFillWholeShares, {Param("currentid", CurrentId)});
    int outcome = TreasuryStatus::Error;
    // The last writes, and the journals, go with the COMMIT of a unit of its own.
    const bool at_commit = last_writes_at_commit && !unit.Nested();
    if (MakesJournals(status)) {
      TProcessGLCreateJournals journals;
      journals.SetZRKUserSession(&db);
      journals.JournalsAtCommit = at_commit;
      journals.JournalScriptCode = JournalScriptCodeOf(db, document);
      if (batch_) {
        std::pair<std::string, std::string> key{journals.JournalScriptCode, document.AsString("Company")};
        auto known = batch_->scripts.find(key);
        if (known == batch_->scripts.end()) {
          TQuery script{"journals_config"};
          // A read that fails is left to the generator, which answers why.
          if (IsOkResult(db.OpenDataset(script, kSelectScript, "", "", kTag,
                                        {Param("scriptcode", key.first), Param("scriptcompany", key.second)})))
            known = batch_->scripts
                        .emplace(std::move(key), script.IsEmpty() ? std::nullopt
                                                                  : std::optional(script.AsString("Config")))
                        .first;
        }
        // Without a script the generator reads again and answers what is missing.
        if (known != batch_->scripts.end()) journals.JournalScriptConfig = known->second;
        journals.References = &batch_->references;
      }
      const std::string answer =
          journals.Create_Journals(CurrentId, document.AsString("Company"), reversal, "", false, 0);
      if (IsOkResult(answer)) {
        if (in_advance) UpdateContactAdvanceBalance(CurrentId, reversal);
        outcome = reversal ? TreasuryStatus::Reversed : TreasuryStatus::Posted;
        message = reversal ? "OK Cancel" : "OK";
      } else {
        message = "Post_Journals:" + answer;
      }
    } else if (status == TreasuryStatus::ApplyOnly) {
      // Applied once: it leaves the queue at 70 instead of being applied every cycle.
      outcome = TreasuryStatus::Posted;
    }
    // The documents its lines pay, with the payments that the collection's
    // record counts, as the batch read them where it can tell them.
    TPaymentsByDocument payments;
    std::optional<TPaidDocuments> paid = BatchPaidDocuments(CurrentId, outcome, company, paid_ids, &payments);
    // A failed document counts for nothing; its credit notes are not touched.
    const bool applied = outcome != TreasuryStatus::Error;
    bool credit_notes = false;
    for (document.First(); !document.Eof(); document.Next())
      credit_notes = credit_notes || (applied && !document.AsString("Line_Credit_Note").empty());
    const bool record = outcome == TreasuryStatus::Posted && status != TreasuryStatus::ApplyOnly && (v20 || v10) &&
                        document.AsString("Type_Code") == "TrCo";
    // Where nothing reads the document's end before the COMMIT, the end and
    // the record's number go with it, in its compound statement: a refusal of
    // either is told by the run without it.
    const bool end_at_commit = at_commit && !credit_notes && (paid || paid_ids.empty());
    TDialectStatement end;
    WriteRowEnd([&] {
      Check(db.UpdateRowStatement(TSchemaDatabase::Company, "treasury_master", {{"Id", Value(CurrentId)}},
                                  {{"Status", outcome}, {"Last_Status", message}}, end));
    });
    TUnitWrites writes;
    std::optional<int64_t> number;
    TQuery paid_rows{"purchases_sales_master"};
    if (end_at_commit) {
      writes.push_back({"WriteRow", std::move(end)});
    } else {
      // The document's end, which the applications below count it by, goes
      // with their read of those documents, in one round trip; so does the
      // step of the number of the collection's record.
      std::vector<TDialectStatement> end_and_read = {std::move(end)};
      if (record) end_and_read.push_back(NextNumberStep("next_numbers", "Sat_Payments", company));
      const bool read_paid = !paid && !paid_ids.empty();
      if (read_paid) end_and_read.push_back(DocumentsWithPaymentsRead(paid_ids, company));
      TQuery ended{"WriteRow"}, number_step{"NextNumber"};
      std::vector<TZRKDatabase0::TAnswer> answers;
      answers.push_back({&ended, {}});
      if (record) answers.push_back({&number_step, {}});
      if (read_paid) answers.push_back({&paid_rows, {}});
      db.ExecuteTogether(end_and_read, &answers);
      // An end refused lets the document wait.
      WriteRowEnd([&] { Check(answers.front().result); });
      for (size_t i = 1; i < answers.size(); ++i) Check(answers[i].result);
      if (record) number = TakenNextNumber(db, number_step, "next_numbers", "Sat_Payments", company);
    }
    if (!paid) paid = PaidDocumentsOf(paid_rows, &payments);

    // Without credit notes every paid document is written in one statement,
    // sent with the record; with them line by line, as a credit note may be a
    // paid document too.
    if (!credit_notes) ApplyPaidDocuments(*paid, paid_ids, &writes);
    for (document.First(); credit_notes && !document.Eof(); document.Next()) {
      if (document.FieldByName("Line_Id").IsNull()) continue;
      ApplyPaidDocuments(*paid, {document.AsString("Line_Document")});
      if (applied && !document.AsString("Line_Credit_Note").empty())
        Check(Apply_Credit_Treasury_Paid_Payments(document.AsString("Line_Id"), reversal));
    }

    if (outcome == TreasuryStatus::Posted && status != TreasuryStatus::ApplyOnly) {
      // Only collections get a record; a payment's refusal text is dropped.
      // The record is part of this unit, which a failure of it undoes whole.
      if (v20)
        CreateSatPayment20(CurrentId, true, &document, &payments, &writes, number, end_at_commit);
      else if (v10)
        CreateSatPayment10(CurrentId, true, &document, &payments, &writes, number, end_at_commit);
    }
    if (at_commit) {
      std::vector<TDialectStatement> statements;
      statements.reserve(writes.size());
      for (TUnitWrite& write : writes) statements.push_back(std::move(write.statement));
      WriteAtCommit(db, std::move(statements));
      // The next document's first reads ride with this COMMIT.
      ReadNextJournalBehindCommit(CurrentId, company);
      try {
        unit.Commit();
      } catch (const std::exception& error) {
        // A lost database or a lost conflict lets it wait, as it would
        // have at the write; a refusal is told by the run without it.
        if (LostTheDatabase(db, error.what())) throw;
        if (IsTransactionConflict(error.what())) throw TRowEndRefused(error.what());
        throw TCommitWithWritesFailed(error.what());
      }
    } else {
      WriteTogether(db, writes);
      WriteRowEnd([&] { unit.Commit(); });
    }
    // The batch rows its journals met are known once they are committed.
    if (batch_ && !unit.Nested()) batch_->references.UnitCommitted();
  } catch (const TCommitWithWritesFailed&) {
    return std::nullopt;
  } catch (const TRowEndRefused& error) {
    // Undone whole: the document waits for the next cycle.
    return RowEndRefused(db, kTag, CurrentId, error);
  } catch (const std::exception& error) {
    message = "Error: except " + std::string(error.what());
    if (RowWaitsAfter(db, kTag, CurrentId, error.what())) return message;
    statements::Update(db, "treasury_master", CurrentId, {{"Status", TreasuryStatus::Error}, {"Last_Status", message}});
  }
  return message;
}

std::string TProcessTreasury::UnMarkTreasuryPaidOff(const std::string& CurrentId) {
  TZRKUserSession& db = session();
  // The mark and the row's end in one unit: a row whose end is refused waits.
  return WorkQueueRow(db, CurrentId, kTag, [&]() -> std::string {
    TQuery row{"process"};
    const std::string read = ReadQueueRow(db, row, CurrentId, kTag);
    const std::string type(Trim(row.IsEmpty() ? "" : row.AsString("Parameters_0")));
    if (type != "PI" && type != "SI") return std::string(kNoType);
    Check(read);
    const int64_t number = statements::WholeNumberOrZero(Trim(row.AsString("Parameters_1")));
    if (number == 0) return std::string(kNoNumber);
    return db.ExecuteQuery(kUnMarkPaidOff, {Param("typecode", type), Param("number", std::to_string(number)),
                                            Param("rowcompany", row.AsString("Company"))});
  });
}

}  // namespace brulon
