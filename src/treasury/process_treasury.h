#pragma once
// The treasury process: payments ("TrPa") and collections ("TrCo") in
// treasury_master with their lines in treasury_detail, and the bank
// statements of our accounts in treasury_bank_statement. Whoever creates the
// object sets the session (TProcessBase) before calling it. Every group of
// operations is defined in a .cpp file of its own, named in its section
// below.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dataset.h"
#include "base/keyed_rows.h"
#include "base/numbers.h"
#include "db/process_base.h"
#include "ledger/journal_generator.h"
#include "treasury/tax_groups.h"
#include "treasury/treasury_values.h"
#include "treasury/payment_requests.h"

namespace brulon {

class TDataset;

class TXlsWorkbook;
class TZRKUserSession;

// Status of a treasury_bank_statement row. A row loaded without a confirmed
// balance keeps an empty Status; rows with an empty Status or one below 10
// are open for matching.
enum class BankStatementStatus : int {
  Confirmed = 0,             // loaded and confirmed against the final balance
  Error = 9,                 // journals or the treasury document failed
  ToTreasury = 10,           // marked by the user: becomes a payment or collection
  Commission = 11,           // bank commission or its VAT
  InterestIncome = 12,       // interest of an investment
  InvestmentWithDrawal = 13, // withdrawal from an investment
  AwaitingBalance = 30,      // loaded, waiting for the confirmed-balance check of its load
  TreasuryCreated = 70,      // treasury document written from the row
  JournalsPosted = 72,       // journals posted for a row of 11, 12 or 13
};

// Status codes of treasury_master.Status.
namespace TreasuryStatus {
inline constexpr int Approved = 10;      // post the journals, then apply
inline constexpr int ApprovedAgain = 11;  // handled as 10
inline constexpr int ReverseRequested = 15;
inline constexpr int ApplyOnly = 71;     // apply without journals
inline constexpr int Posted = 70;        // Last_Status "OK"
inline constexpr int Reversed = 75;      // Last_Status "OK Cancel"
inline constexpr int Error = 9;          // below 10: not approved yet
}  // namespace TreasuryStatus

// The journal script code of a treasury document: the subtype variant
// ("TreasuryPayments3") when frmTreasuryEdit/Version is "2" and the
// document's Version_Treasury_Calculate is 2 or more, else the in-advance or
// the plain script of its type.
std::string TreasuryJournalScriptCode(std::string_view type_code, std::string_view edit_version,
                                      int64_t version_treasury_calculate, int64_t subtype_operation,
                                      bool in_advance);

class TProcessTreasury : public TProcessBase {
 public:
  static constexpr std::string_view kComponentName = "TProcessTreasury";

  TProcessTreasury();

  // ---- Posting queue (treasury_posting.cpp)
  // Works four queues in order: treasury documents in 10, 11, 71 and 15 (at
  // most 100, by Number), each with its own company's parameters (the
  // session's come back afterwards); "UnMarkTrsy" rows; "TrPayReq" rows in
  // 21 or 25, through the payment-request conversion (logged once as not
  // built while there is none); statement rows in 10, which end at 70 or 9
  // with Treasury_Statement_CreateTPTC's answer. "OK". A company whose
  // parameters cannot be read raises "(DBs)" + the gateway's text.
  std::string Execute_Bulk() override;
  // Posts (10, 11), reverses (15) or applies (71) one treasury document, all
  // in one transaction: journals, status, advance balance, applications and,
  // for a collection posted with CreateSatPayment20 or 10 on, its
  // payment-complement record (2.0 wins). Answers what it writes in
  // Last_Status: "OK" (70), "OK Cancel" (75), "" (a 71, which ends at 70 once
  // applied), "Post_Journals:" + the generator's answer (9), or "Error:
  // except " + the reason (9, with everything of the document rolled back).
  std::string Execute(const std::string& CurrentId);
  // One "UnMarkTrsy" row: clears Treasury_Paid_Off of the document of type
  // Parameters_0 (trimmed, "SI" or "PI") and number Parameters_1, in the unit
  // of the row's end: 70 "OK", or 9 with the reason (a bad type or number,
  // the update's error text). Answers the outcome.
  std::string UnMarkTreasuryPaidOff(const std::string& CurrentId);
  // The conversion of "TrPayReq" rows (BuiltInPaymentRequestConversion()
  // unless set).
  void SetPaymentRequestConversion(TPaymentRequestConversion conversion) {
    payment_requests_ = std::move(conversion);
  }

  // ---- Pay-off adjustment of small balances (treasury_payoff_adjustment.cpp)
  // Treasury documents (Status 0) that pay the open rest of every invoice of
  // the company and type ("SI" -> "TrCo", "PI" -> "TrPa") in 70..74 whose
  // Treasury_Paid_Payments - Total_Amount is not 0 and within +-Amount: one
  // per contact and currency, one line per invoice. "OK"; the argument
  // errors (nothing written); "Error: No existe tipo de cambio para la
  // moneda " + id after the other groups when a currency has no rate today
  // (its group is not written); "Error: " + reason for a failure.
  std::string Treasury_PayOff_Adjustment(const std::string& TypeDoc, TCurrency Amount,
                                         const std::string& Treasury_Our_Account, const std::string& Company);

  // ---- Approval by number list (treasury_approve.cpp)
  // The process row AProcessId names a type (Parameters_1, "TrCo" or "TrPa")
  // and document numbers (Long_Parameters_0, commas; CR, LF and tabs
  // ignored). Each unapproved (below 10) document of them in the row's
  // company is recalculated by the API server (IServiceTR.DocumentCalc, with
  // a token of the document's company) and set to 10 when the answer's
  // value.result is true. "OK"; the row's errors; "Error: Número de
  // documento inválido: " + item (nothing called); "Error: DocumentCalc " +
  // number + ": " + reason when a call fails (earlier approvals stay).
  std::string ApproveTCP(const std::string& AProcessId);

  // ---- Payment-complement records of posted collections (sat_payment_records.cpp)
  // The payment-complement record of a collection: one sat_payments_master
  // row ("PA" and the company's next Sat_Payments number, Status 10) with one
  // sat_payments_detail row per line, that is per paid invoice, written whole
  // or not at all. Version 2.0 computes the tax figures of every line and of
  // the payment (TprocessSatPayments); 1.0 writes an exchange rate per line
  // and may take the e-mail from the invoice's INI text. Answers the empty
  // text when the record was written, "Error: No existe la TrCo " + id or
  // "Error: No se puede generar complemento ya que no es una TrCo " + id (and
  // writes nothing); a failed statement or tax figure raises
  // std::runtime_error after the record is rolled back. `callers_unit`: the
  // caller's open unit undoes everything when this raises, so the record
  // takes no unit (savepoint) of its own. `read`: the collection as
  // PaymentRecordRead reads it, and `payments`: the posted payments of the
  // documents its lines pay (this collection's counted), read by the caller
  // already, so that they are not read again. `writes`: with a caller's
  // unit, the record's rows are added there for the caller to send with its
  // own (unless they are read back, for 1.0's e-mail), not written yet.
  // `number`: the record's Sat_Payments number, taken by the caller's unit;
  // `number_at_commit`: taken by the server with `writes`, which go as one
  // compound statement at the caller's COMMIT (NextNumberStepsAtCommit).
  std::string CreateSatPayment20(std::string_view TreasuryMasterId, bool callers_unit = false,
                                 TDataset* read = nullptr, const TPaymentsByDocument* payments = nullptr,
                                 TUnitWrites* writes = nullptr, std::optional<int64_t> number = std::nullopt,
                                 bool number_at_commit = false);
  std::string CreateSatPayment10(std::string_view TreasuryMasterId, bool callers_unit = false,
                                 TDataset* read = nullptr, const TPaymentsByDocument* payments = nullptr,
                                 TUnitWrites* writes = nullptr, std::optional<int64_t> number = std::nullopt,
                                 bool number_at_commit = false);
  // The read of a collection with its lines (alias tm, td, one row per line,
  // one without a line when it has none, in the lines' order) that the
  // payment records take, with the caller's `more_columns` besides. `batch`:
  // the same of every document of "*documents*", one after the other.
  static std::string PaymentRecordRead(std::string_view more_columns = {}, bool batch = false);

  // ---- Pagos 2.0 tax figures of treasury lines and documents (treasury_taxes.cpp)
  // The tax slots of one treasury line from its related electronic invoice,
  // by the figures its payment record takes (payment_tax_figures.h): the DR
  // slots in the invoice's currency, prorated by the share that the line pays
  // (Percent_Partial_Payment, 0 for all of it), SAT_EquivalenciaDR, and per
  // slot the line's figures in the payment's currency (Total...DR) and in
  // pesos (Total...GDR). "OK"; "Error: No hay cfdi relacionado";
  // "Error: No se encontró el registro de sat_payments_detail" (no such
  // line); kTooManyTaxGroups (nothing written). Missing values the figures
  // need (the document, its currency, rate, the invoice) raise.
  std::string UpdateTaxesTreasurydetail(std::string_view eInvoiceid, std::string_view TreasuryDetailId);
  // The payment-level slots and peso totals of a treasury document from the
  // DR slots of its lines, each divided by its SAT_EquivalenciaDR, as a
  // payment record's (run after UpdateTaxesTreasurydetail for each line).
  // The empty text; "Error: No existe el documento de tesorería " + id or
  // kTooManyTaxGroups, with nothing written. A line with figures but no
  // equivalence raises, naming it, with nothing written.
  std::string UpdateTaxesTreasurymaster(std::string_view TreasuryMasterId);

  // ---- Bank statements (bank_statement_upload.cpp, bank_statement_journals.cpp,
  // bank_statement_matching.cpp). The utility commands of the process queue
  // call them with the queue row's Id; each answers "OK" or an error text,
  // and the caller finishes the row with it. One account key:
  // Bank_Account_Id of a statement row holds the Id of its
  // treasury_our_account row, found from the queue row's account number and
  // company.

  // "Treasury_Statement": loads every CSV, XLS, XLSX and TXT file of the ZIP
  // archive attached to queue row `Process_Id` (Parameters_1 the account
  // number, Parameters_2 an optional confirmed final balance). Each file in
  // its own transaction; "OK" when every file loaded, else the first failing
  // file's text.
  std::string Treasury_Statement_Process(const std::string& Process_Id);
  // Loads the active sheet by the [Treasury_Layout] of the account's bank.
  // `Treasury_Account_Id` is the account number, `tCompany` the request's
  // company. "OK" or the error text; an error leaves nothing of the file.
  std::string Treasury_Statement_Upload(const std::string& Treasury_Account_Id, TXlsWorkbook& CsvExcel,
                                        bool ConfirmBalance, TCurrency BalanceAmount, const std::string& tCompany);
  // The same for a text file read by character positions (`FileText` its
  // lines, UTF-8); special movements are not recognised.
  std::string Treasury_Statement_Upload_TXT(const std::string& Treasury_Account_Id,
                                            const std::vector<std::string>& FileText, bool ConfirmBalance,
                                            TCurrency BalanceAmount, const std::string& tCompany);
  // The field "start,end" of a line: characters start .. end - 1 (from 1),
  // trimmed; empty for an empty key, an end not after the start, or a start
  // past the line.
  static std::string TXTPositionValue(std::string_view Positions, std::string_view Text);

  // Journals of the special movements of an account in a date range
  // (Parameters_1 account number, Parameters_2 and _3 first and last day):
  // the company's script "TreasuryCommissions", "TreasuryInterestIncome" or
  // "TreasuryInvestmentWithDrawal" over the rows of status 11, 12 or 13,
  // which then move to 72, or to 9 when the generator fails.
  std::string Treasury_GL_Commissions(const std::string& Process_Id);
  std::string Treasury_GL_Interest_Income(const std::string& Process_Id);
  std::string Treasury_GL_Investment_WithDrawal(const std::string& Process_Id);

  // "Statement_Link_Documents": the contact of each open row of the account
  // and range by the company's rules, then the three document matchers.
  std::string Treasury_Statement_Contact(const std::string& Process_Id);
  // Document matchers: by contact and amount, by contact and document
  // number, by amount alone (purchase invoices). A row keeps its first link.
  std::string Treasury_Statement_Contact_Documents(const std::string& Process_Id);
  std::string Treasury_Statement_Reference_Documents(const std::string& Process_Id);
  std::string Treasury_Statement_Amount_Documents(const std::string& Process_Id);

  // "Calc_Balance_Statement": running balances of the account's rows in the
  // range from the opening balance (Parameters_4), written only when the
  // movements lead exactly to the closing balance (Parameters_5).
  std::string Treasury_Calc_Balance_Statement(const std::string& Process_Id);

 private:
  // Runs the work of one row of the batch: an exception ends that row only
  // (it stays as it was, the reason logged with its id).
  void OneRow(const std::string& id, const std::function<void()>& work);
  // Execute's work. With `last_writes_at_commit` the paid amounts and the
  // record go with the COMMIT of a unit of its own; when that commit fails
  // it answers nullopt, everything undone, for a run without it to tell a
  // refused write (9) from a refused commit (the document waits).
  std::optional<std::string> Post(const std::string& CurrentId, bool last_writes_at_commit);

  // ---- Application to invoices (treasury_applications.cpp)
  // Adds (or, reversing, subtracts) an in-advance document's Treasury_Amount
  // to its contact's advance balance of its type.
  void UpdateContactAdvanceBalance(const std::string& TreasuryId, bool Reversal);
  // Recomputes the Treasury_Paid_Payments of the documents a treasury
  // document's lines pay from every treasury line that names them in a
  // master above 10 and below 75 (each converted at its master's rate unless
  // in the document's currency), and Treasury_Paid_Off (paid + 1 reaches
  // Total_Amount, or the user's overwrite). The documents are read in one
  // statement (one that does not exist is left out and left alone), then
  // written; a failure raises its reason. The same read gives the payments
  // of the documents counted for a payment record of a collection of
  // `company` (lines of that company), into `payments` when given.
  struct TPaidDocument {
    TCurrency paid, total;
    bool user_overwrite = false;
  };
  using TPaidDocuments = std::map<std::string, TPaidDocument, std::less<>>;
  TPaidDocuments ReadPaidDocuments(const std::vector<std::string>& ids, std::string_view company = {},
                                   TPaymentsByDocument* payments = nullptr);
  // The same from the rows of that read (DocumentsWithPaymentsRead), or of
  // rows whose lines count as `counts` tells.
  struct TLineCounts {
    bool paid = false;     // for the paid amount of its document
    bool payment = false;  // for the payment record of the collection
  };
  using TLineCounter = std::function<TLineCounts(const TDataset& row)>;
  static TPaidDocuments PaidDocumentsOf(TDataset& rows, TPaymentsByDocument* payments,
                                        const TLineCounter& counts = {});
  // The documents a batch's document pays (`ids`), noted when its work
  // begins: a document paid by one worked before in the batch is read again.
  void NoteBatchPayments(const std::vector<std::string>& ids);
  // ReadPaidDocuments(ids, company, payments) after the end of document `id`
  // at `outcome`, from the batch's one read of the documents its documents
  // pay; nullopt where that read cannot tell it (outside a batch, a document
  // paid by one worked before, a key not comparable here).
  std::optional<TPaidDocuments> BatchPaidDocuments(const std::string& id, int outcome, const std::string& company,
                                                   const std::vector<std::string>& ids,
                                                   TPaymentsByDocument* payments);
  // Writes the paid amount and mark of each of `PurchasesSalesIds` (in one
  // statement), or adds that statement to `writes` for the caller to send.
  void ApplyPaidDocuments(const TPaidDocuments& documents, const std::vector<std::string>& PurchasesSalesIds,
                          TUnitWrites* writes = nullptr);
  // Adds (subtracts) one line's amount at its master's rate to the paid
  // amount of the credit note it applies. "OK" or the reason of a failure.
  std::string Apply_Credit_Treasury_Paid_Payments(const std::string& TreasuryDetailId, bool Reversal);

  // ---- Treasury documents from bank statement rows (treasury_statement_documents.cpp)
  // The treasury document of a statement row in 10 ("SI" -> "TrCo", "PI" ->
  // "TrPa"), one line per link row, then its approval asked of the API
  // server. A row whose document exists (User_Field3) reuses it, asking
  // again for an approval still missing. "OK", kStatementApprovalWaits +
  // the reason where the approval got no answer (the row waits), or
  // "Error: except " + the reason.
  static constexpr std::string_view kStatementApprovalWaits =
      "Waits for its treasury document's approval, which got no answer: ";
  std::string Treasury_Statement_CreateTPTC(const std::string& StatementId);

  TPaymentRequestConversion payment_requests_;
  // What Execute_Bulk reads once for the documents of one batch, dropped
  // when the batch ends (the data may change between batches).
  struct TBatchReads {
    // The Config of the first script row of each code and company read so
    // far (none: the company has no such script).
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> scripts;
    // The reference data the journals read.
    TJournalReferences references;
    // The batch's treasury documents, and the taxes of the electronic
    // invoices of the documents their lines pay, read for the first 2.0
    // record of the batch.
    std::vector<std::string> documents;
    // What each document's journal is made by: its company, the script's
    // code and whether it reverses; none for a document that makes none.
    struct TJournalOf {
      std::string company, script_code;
      bool reversal = false;
    };
    std::map<std::string, std::optional<TJournalOf>> journals;
    std::optional<TInvoiceTaxesById> invoice_taxes;
    // The documents with their lines as Execute reads each, all in one read
    // (Document_Id tells whose a row is).
    TQuery document_rows{"treasury_master"};
    // The documents their lines pay, read with every line that pays them for
    // the first that applies payments; those paid by documents worked so far
    // (compared keys), whether the one being worked pays one of them, and
    // whether a key could not be compared.
    std::vector<std::string> paid_ids;
    std::optional<TKeyedRows> paid_documents;
    std::set<std::string> paid_so_far;
    bool paid_again = false;
    bool paid_unsure = false;
  };
  std::optional<TBatchReads> batch_;
  // The rows of document `id` in the batch's read of its documents, or
  // nullptr outside a batch or for a document not of it.
  TDataset* BatchDocumentRows(const std::string& id);
  // The journal reads of the batch's document after `id`, queued behind the
  // open unit's COMMIT where that document makes its journal with a script
  // the batch has read, in `company` (ReadFirstBehindCommit).
  void ReadNextJournalBehindCommit(const std::string& id, const std::string& company);
  // The batch's invoice taxes (read now when they are not yet); nullptr
  // outside a batch.
  const TInvoiceTaxesById* BatchInvoiceTaxes();
};


}  // namespace brulon
