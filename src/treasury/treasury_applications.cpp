// Applications of a posted, applied or reversed treasury document: the
// advance balance of its contact, the paid amount and paid-off mark of every
// document its lines pay, and the credit notes its lines apply.
#include <exception>
#include <stdexcept>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/keyed_rows.h"
#include "base/numbers.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "treasury/process_treasury.h"
#include "treasury/tax_groups.h"
#include "treasury/treasury_values.h"

namespace brulon {
namespace {

using statements::Open;

constexpr std::string_view kTagAdvance = "TProcessTreasury.UpdateContactAdvanceBalance";
constexpr std::string_view kTagApply = "TProcessTreasury.ApplyPP_to_PI";
constexpr std::string_view kTagCredit = "TProcessTreasury.Apply_Credit_Treasury_Paid_Payments";

constexpr std::string_view kSelectTreasuryDocument =
    "SELECT * FROM *database*.[treasury_master] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectContact =
    "SELECT [Id], [Treasury_Payments_InAdvance_Balance], [Treasury_Collects_InAdvance_Balance] "
    "FROM *database*.[contacts_legal_entities] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectPaidDocument =
    "SELECT [Id], [Company], [Currency_Id], [Total_Amount], [Treasury_Paid_Payments], "
    "[Treasury_Paid_Off_User_Overwrite] FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'";
// The document with the payments that count for it, one row per line (a
// row without one when none counts): lines of treasury documents that are
// posted or applied, neither pending, failed nor reversed, in the same window
// as the payment-complement records count them. Counts_Paid: a line of the
// document's company, which its paid amount counts; Counts_Payment: a line
// of the collection's company, which its payment record counts.
constexpr std::string_view kSelectDocumentsWithLines =
    "SELECT p.[Id], p.[Currency_Id], p.[Total_Amount], p.[Treasury_Paid_Off_User_Overwrite], td.[Amount], "
    "tm.[Currency_Id] AS Treasury_Currency_Id, tm.[Currency_Exchange], td.[Id] AS Line_Id, "
    "td.[Purchases_Sales_Id] AS Line_Document, cur.[SAT_Moneda_Id] AS Currency_SAT_Code, "
    "td.[Company] = p.[Company] AS Counts_Paid, td.[Company] = '*linecompany*' AS Counts_Payment "
    "FROM *database*.[purchases_sales_master] p "
    "LEFT JOIN (*database*.[treasury_detail] td JOIN *database*.[treasury_master] tm ON tm.[Id] = td.[Treasury_Id] "
    "AND tm.[Status] > 10 AND tm.[Status] < 75 LEFT JOIN *database*.[currencies] cur ON cur.[Id] = tm.[Currency_Id]) "
    "ON td.[Purchases_Sales_Id] = p.[Id] AND (td.[Company] = p.[Company] OR td.[Company] = '*linecompany*') "
    "WHERE p.[Id] IN (*documents*)";
// The same for the documents of a whole batch, every line that pays them
// with its treasury document and status, whatever its company: which of
// them count is told for each collection (TProcessTreasury::BatchPaidDocuments).
constexpr std::string_view kSelectBatchDocumentsWithLines =
    "SELECT p.[Id], p.[Currency_Id], p.[Total_Amount], p.[Treasury_Paid_Off_User_Overwrite], td.[Amount], "
    "tm.[Currency_Id] AS Treasury_Currency_Id, tm.[Currency_Exchange], td.[Id] AS Line_Id, "
    "td.[Purchases_Sales_Id] AS Line_Document, cur.[SAT_Moneda_Id] AS Currency_SAT_Code, "
    "td.[Company] = p.[Company] AS Counts_Paid, td.[Company] AS Line_Company, tm.[Id] AS Line_Treasury_Id, "
    "tm.[Status] AS Line_Status "
    "FROM *database*.[purchases_sales_master] p "
    "LEFT JOIN (*database*.[treasury_detail] td JOIN *database*.[treasury_master] tm ON tm.[Id] = td.[Treasury_Id] "
    "LEFT JOIN *database*.[currencies] cur ON cur.[Id] = tm.[Currency_Id]) ON td.[Purchases_Sales_Id] = p.[Id] "
    "WHERE p.[Id] IN (*documents*)";
constexpr std::string_view kSelectCreditLine =
    "SELECT td.[Amount], td.[Credit_Note_Id], tm.[Currency_Exchange] FROM *database*.[treasury_detail] td "
    "LEFT JOIN *database*.[treasury_master] tm ON tm.[Id] = td.[Treasury_Id] WHERE td.[Id]='*currentid*'";

// The paid-off test allows one currency unit.
const TCurrency kTolerance = TCurrency::FromRaw(10000);

int PaidOff(TCurrency paid, TCurrency total, bool user_overwrite) {
  return paid + kTolerance >= total || user_overwrite ? 1 : 0;
}

int PaidOff(TCurrency paid, const TDataset& document) {
  return PaidOff(paid, FieldCurrency(document, "Total_Amount"),
                 NoNullNumber(document.FieldByName("Treasury_Paid_Off_User_Overwrite")).AsInteger() == 1);
}

}  // namespace

void TProcessTreasury::UpdateContactAdvanceBalance(const std::string& TreasuryId, bool Reversal) {
  TZRKUserSession& db = session();
  TQuery document{"treasury_master"};
  Open(db, document, kSelectTreasuryDocument, kTagAdvance, TreasuryId);
  if (document.IsEmpty()) return;
  TQuery contact{"contacts_legal_entities"};
  Open(db, contact, kSelectContact, kTagAdvance, document.AsString("Customer_Supplier_Contact_Legal_Entity_Id"));
  if (contact.IsEmpty()) return;
  const std::string type = document.AsString("Type_Code");
  const char* column = type == "TrPa"   ? "Treasury_Payments_InAdvance_Balance"
                       : type == "TrCo" ? "Treasury_Collects_InAdvance_Balance"
                                        : nullptr;
  if (column == nullptr) return;
  // In the treasury document's own currency, as the balance is kept.
  const TCurrency amount = FieldCurrency(document, "Treasury_Amount");
  const TCurrency balance = FieldCurrency(contact, column) + (Reversal ? -amount : amount);
  statements::Update(db, "contacts_legal_entities", contact.AsString("Id"), {{column, balance}});
}

// Recomputed from scratch in both directions: a reversed document is in 75
// by now and no longer counts, so running it twice gives the same values.
void ReadDocumentsWithPayments(TZRKUserSession& session, TDataset& rows, const std::vector<std::string>& ids,
                               std::string_view company) {
  if (ids.empty()) return;
  const TDialectStatement read = DocumentsWithPaymentsRead(ids, company);
  Open(session, rows, kSelectDocumentsWithLines, kTagApply, "", read.params);
}

TDialectStatement DocumentsWithPaymentsRead(const std::vector<std::string>& ids, std::string_view company) {
  // With the comment that names it, as its own read sends it.
  return {ReferenceComment(kTagApply) + std::string(kSelectDocumentsWithLines),
          {statements::Param("documents", statements::QuotedList(ids.begin(), ids.end())),
           statements::Param("linecompany", company)}};
}

void WriteTogether(TZRKUserSession& session, const TUnitWrites& writes) {
  if (writes.empty()) return;
  std::vector<TDialectStatement> statements;
  std::vector<TQuery> named;
  named.reserve(writes.size());
  std::vector<TZRKDatabase0::TAnswer> answers;
  for (const TUnitWrite& write : writes) {
    statements.push_back(write.statement);
    answers.push_back({&named.emplace_back(write.name), {}});
  }
  const std::string result = session.ExecuteTogether(statements, &answers);
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

namespace {

void AddLinePayment(TPaymentsByDocument& payments, const TDataset& row) {
  payments[row.AsString("Line_Document")].push_back({row.AsString("Line_Id"), FieldNumber(row, "Amount"),
                                                     FieldNumber(row, "Currency_Exchange"),
                                                     row.AsString("Currency_SAT_Code")});
}

}  // namespace

void AddDocumentPayment(TPaymentsByDocument& payments, const TDataset& row) {
  if (NoNullNumber(row.FieldByName("Counts_Payment")).AsInteger() == 1) AddLinePayment(payments, row);
}

TProcessTreasury::TPaidDocuments TProcessTreasury::ReadPaidDocuments(const std::vector<std::string>& ids,
                                                                     std::string_view company,
                                                                     TPaymentsByDocument* payments) {
  TQuery rows{"purchases_sales_master"};
  ReadDocumentsWithPayments(session(), rows, ids, company);
  return PaidDocumentsOf(rows, payments);
}

TProcessTreasury::TPaidDocuments TProcessTreasury::PaidDocumentsOf(TDataset& rows, TPaymentsByDocument* payments,
                                                                   const TLineCounter& counts) {
  TPaidDocuments documents;
  // A document without counted lines comes as one row without a line: it adds 0.
  for (rows.First(); !rows.Eof(); rows.Next()) {
    auto [entry, added] = documents.try_emplace(rows.AsString("Id"));
    TPaidDocument& document = entry->second;
    if (added) {
      document.total = FieldCurrency(rows, "Total_Amount");
      document.user_overwrite = NoNullNumber(rows.FieldByName("Treasury_Paid_Off_User_Overwrite")).AsInteger() == 1;
    }
    const TLineCounts line =
        counts ? counts(rows)
               : TLineCounts{NoNullNumber(rows.FieldByName("Counts_Paid")).AsInteger() == 1,
                             NoNullNumber(rows.FieldByName("Counts_Payment")).AsInteger() == 1};
    if (payments && line.payment) AddLinePayment(*payments, rows);
    if (!line.paid) continue;
    const TCurrency rate = rows.AsString("Treasury_Currency_Id") == rows.AsString("Currency_Id")
                               ? TCurrency::FromRaw(10000)
                               : FieldCurrency(rows, "Currency_Exchange");
    document.paid += FieldCurrency(rows, "Amount") * rate;
  }
  return documents;
}

void TProcessTreasury::NoteBatchPayments(const std::vector<std::string>& ids) {
  if (!batch_) return;
  batch_->paid_again = false;
  for (const std::string& id : ids) {
    const std::optional<std::string> key = TKeyedRows::ComparedKey(id);
    // A key the batch cannot compare may be any of them.
    if (!key) batch_->paid_unsure = true;
    batch_->paid_again = batch_->paid_again || !key || batch_->paid_so_far.contains(*key);
  }
  for (const std::string& id : ids)
    if (std::optional<std::string> key = TKeyedRows::ComparedKey(id)) batch_->paid_so_far.insert(std::move(*key));
}

std::optional<TProcessTreasury::TPaidDocuments> TProcessTreasury::BatchPaidDocuments(
    const std::string& id, int outcome, const std::string& company, const std::vector<std::string>& ids,
    TPaymentsByDocument* payments) {
  if (!batch_ || ids.empty() || batch_->paid_again || batch_->paid_unsure) return std::nullopt;
  const std::optional<std::string> company_key = TKeyedRows::ComparedKey(company);
  if (!company_key) return std::nullopt;
  if (!batch_->paid_documents) {
    batch_->paid_documents.emplace("purchases_sales_master");
    Open(session(), batch_->paid_documents->Rows(), kSelectBatchDocumentsWithLines, kTagApply, "",
         {statements::Param("documents", statements::QuotedList(batch_->paid_ids.begin(), batch_->paid_ids.end()))});
    batch_->paid_documents->Index("Id");
  }
  TQuery rows{"purchases_sales_master"};
  if (!batch_->paid_documents->TakeAll(ids, rows)) return std::nullopt;
  // Lines of a company that cannot be compared here: read again.
  for (rows.First(); !rows.Eof(); rows.Next())
    if (!rows.FieldByName("Line_Id").IsNull() && !TKeyedRows::ComparedKey(rows.AsString("Line_Company")))
      return std::nullopt;
  // A line counts as the read after this document's end would count it:
  // posted or applied (its own document at its outcome), of the paid
  // document's company or of this collection's.
  return PaidDocumentsOf(rows, payments, [&](const TDataset& row) {
    if (row.FieldByName("Line_Id").IsNull()) return TLineCounts{};
    const int64_t status =
        row.AsString("Line_Treasury_Id") == id ? outcome : NoNullNumber(row.FieldByName("Line_Status")).AsInteger();
    if (status <= 10 || status >= 75) return TLineCounts{};
    const bool own_company = NoNullNumber(row.FieldByName("Counts_Paid")).AsInteger() == 1;
    const bool this_company = TKeyedRows::ComparedKey(row.AsString("Line_Company")) == company_key;
    return TLineCounts{own_company, this_company};
  });
}

void TProcessTreasury::ApplyPaidDocuments(const TPaidDocuments& documents,
                                          const std::vector<std::string>& PurchasesSalesIds, TUnitWrites* writes) {
  std::vector<std::string> ids;
  std::vector<TFieldValues> values;
  for (const std::string& id : PurchasesSalesIds) {
    auto found = documents.find(id);
    TPaidDocuments alone;
    if (found == documents.end()) {
      // The server compares ids by their collation (letter case, trailing
      // blanks): a line may name its document in another spelling.
      alone = ReadPaidDocuments({id});
      if (alone.empty()) continue;
      found = alone.begin();
    }
    const TPaidDocument& document = found->second;
    ids.push_back(id);
    values.push_back({{"Treasury_Paid_Payments", document.paid},
                      {"Treasury_Paid_Off", PaidOff(document.paid, document.total, document.user_overwrite)}});
  }
  if (ids.empty()) return;
  TUnitWrites own;
  TUnitWrite& update = (writes ? *writes : own).emplace_back(TUnitWrite{"WriteRow", {}});
  const std::string refused = session().UpdateRowsStatement("purchases_sales_master", ids, values, update.statement);
  if (!IsOkResult(refused)) throw std::runtime_error(refused);
  WriteTogether(session(), own);
}

// Adjusts by one line each time; the caller runs it only for a document
// that posted, was applied or was reversed in the same call.
std::string TProcessTreasury::Apply_Credit_Treasury_Paid_Payments(const std::string& TreasuryDetailId, bool Reversal) {
  try {
    TZRKUserSession& db = session();
    TQuery line{"treasury_detail"};
    Open(db, line, kSelectCreditLine, kTagCredit, TreasuryDetailId);
    if (line.RecordCount() != 1) return "OK";
    TQuery note{"purchases_sales_master"};
    Open(db, note, kSelectPaidDocument, kTagCredit, line.AsString("Credit_Note_Id"));
    if (note.RecordCount() != 1) return "OK";
    const TCurrency applied = FieldCurrency(line, "Amount") * FieldCurrency(line, "Currency_Exchange");
    const TCurrency paid = FieldCurrency(note, "Treasury_Paid_Payments") + (Reversal ? -applied : applied);
    statements::Update(db, "purchases_sales_master", note.AsString("Id"),
                       {{"Treasury_Paid_Payments", paid}, {"Treasury_Paid_Off", PaidOff(paid, note)}});
    return "OK";
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace brulon
