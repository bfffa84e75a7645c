// Treasury documents from purchase and sales documents paid on the spot.
#include "treasury/treasury_from_documents.h"

#include <exception>
#include <stdexcept>

#include "base/dataset.h"
#include "base/numbers.h"
#include "base/value.h"
#include "db/company_token.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "net/api_services.h"

namespace brulon {

namespace {

using statements::Param;

// Turns one purchases_sales_master row into a treasury_master header with a single treasury_detail
// line, then asks the API server to approve it. CreateTreasuryRecord runs both halves in order:
// WriteTreasuryRecord reuses an earlier treasury document or writes a new one, and hands its id
// and company over in a TApproval, which ApproveTreasuryRecord then sends. The session pointer and
// TypeCode must be set beforehand. A missing session raises, while failures while writing or
// asking for approval come back as text.
constexpr std::string_view kTag = "TprocessTreasuryCreateFrom_Sales_Purchases";

// Reads the whole row because WriteTreasuryDocument looks its columns up by name, those of
// kCopiedColumns included.
constexpr std::string_view kSelectDocument =
    "SELECT * FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'";
// The treasury document an earlier posting of this document made, if any.
constexpr std::string_view kSelectEarlier =
    "SELECT [Id], [Status] FROM *database*.[treasury_master] WHERE [User_Field3]='*currentid*' "
    "AND [Type_Code]='*treasurytype*' AND [Company]='*doccompany*' AND ([Status] IS NULL OR [Status]<>75) "
    "ORDER BY [Number] LIMIT 1";
// Approval puts a treasury document in 10 or later; below that it waits for it.
constexpr int kApprovedStatus = 10;

// Columns copied from the document under the same name.
constexpr std::string_view kCopiedColumns[] = {
    "Customer_Supplier_Contact_Legal_Entity_Id", "Currency_Id", "Currency_Exchange", "Treasury_Center_Id",
    "Treasury_Type", "Treasury_Check_Number", "Treasury_Source_Bank_Id", "Treasury_Source_Bank_Account",
    "Treasury_Source_Our_Account_Id", "Treasury_Beneficiary", "Treasury_Beneficiary_Tax_Id",
    "Treasury_Beneficiary_Bank_Id", "Treasury_Beneficiary_Bank_Account", "Approve_User_Id"};

// Zero counts as unset just like null, so a date that DateOrZero wrote as zero reads back as not
// set.
bool DateSet(const Value& value) { return !value.IsNull() && value.AsDateTime() != 0; }

// A null date is written as the zero of the date-time scale (1899-12-30).
Value DateOrZero(const Value& value) { return Value::DateTime(DateSet(value) ? value.AsDateTime() : 0); }

std::string NumberText(const Value& value) { return FormatGeneral(NoNullNumber(value).AsFloat()); }

// Any other type raises before TakeNextNumber runs, so no number is used up; WriteTreasuryRecord
// turns the exception into its "Error: except " text.
std::string_view CounterOf(std::string_view type_code) {
  if (type_code == TprocessTreasuryCreateFrom_Sales_Purchases::kPayment) return "Treasury_Payment";
  if (type_code == TprocessTreasuryCreateFrom_Sales_Purchases::kCollection) return "Treasury_Collect";
  throw std::invalid_argument("TypeCode must be TrPa or TrCo, not '" + std::string(type_code) + "'");
}

// The counter, the header and its one line, all or nothing.
void WriteTreasuryDocument(TZRKUserSession& session, const TDataset& document, const std::string& id,
                           std::string_view type_code) {
  const std::string company = document.AsString("Company");
  TTransactionGuard unit(session);
  // Taken inside the unit, so that an insert that raises afterwards does not use up a number
  // without a document.
  const int64_t number = TakeNextNumber(session, "next_numbers", CounterOf(type_code), company);

  const Value& paid = document.FieldByName("Treasury_Amount");
  // A null or zero Treasury_Amount means the full total: with 0 and a Total_Amount of 500, both
  // header and line get 500.
  const Value amount = NoNullNumber(paid).AsFloat() != 0 ? paid : document.FieldByName("Total_Amount");
  const Value& treasury_date = document.FieldByName("Treasury_Date");
  const std::string type = document.AsString("Type_Code");
  const std::string number_text = NumberText(document.FieldByName("Number"));

  // Type_Code, Company and User_Field3 are what kSelectEarlier searches by; if one were written
  // differently, posting the document again would miss this row and make a second one.
  TFieldValues master = {
      {"Id", Value(id)},
      {"Company", Value(company)},
      {"Type_Code", Value(type_code)},
      {"Number", Value(number)},
      {"DateTime", DateSet(treasury_date) ? Value::DateTime(treasury_date.AsDateTime())
                                          : document.FieldByName("DateTime")},
      {"Our_Reference", Value(type + number_text)},
      {"User_Field1", Value(type)},
      {"User_Field2", Value(number_text)},
      {"User_Field3", document.FieldByName("Id")},
      {"Treasury_Date", DateOrZero(treasury_date)},
      {"Approve_DateTime", DateOrZero(document.FieldByName("Approve_DateTime"))},
      {"Treasury_Amount", amount},
      {"Status", Value(0)},
  };
  // Appended to the values above, so a column added to kCopiedColumns must not already be set
  // there and must exist in both tables.
  for (std::string_view column : kCopiedColumns) master.emplace_back(column, document.FieldByName(column));
  statements::Insert(session, "treasury_master", master);

  // The share of the document's total that the payment covers.
  const TCurrency total = NoNullNumber(document.FieldByName("Total_Amount")).AsCurrency();
  const TCurrency applied = NoNullNumber(amount).AsCurrency();
  // A fraction, not a percentage: 100 applied to a total of 400 gives 0.25, and 500 gives 1.25, as
  // nothing caps it. A zero total would divide by zero, so it counts as fully covered.
  const double share = total.Raw() != 0 ? applied.ToDouble() / total.ToDouble() : 1.0;
  statements::Insert(session, "treasury_detail",
                     {{"Id", Value(session.NewId10())},
                      {"Company", Value(company)},
                      {"Treasury_Id", Value(id)},
                      {"Line", Value(1)},
                      {"Purchases_Sales_Id", document.FieldByName("Id")},
                      {"Description", Value("")},
                      {"Amount", amount},
                      {"Percent_Partial_Payment", Value(share)}});
  unit.Commit();
}

// After the commit: a token for the document's company, then the approval,
// whose answer is not examined.
void AskApproval(TZRKUserSession& session, std::string_view company, std::string_view treasury_id) {
  TakeCompanyToken(session, company);
  IServiceTR(session.RestClient()).DocumentApprove(treasury_id);
}

}  // namespace

std::string TprocessTreasuryCreateFrom_Sales_Purchases::CreateTreasuryRecord(const std::string& vid) {
  TApproval approval;
  const std::string written = WriteTreasuryRecord(vid, approval);
  // "OK" with an empty id means there is nothing to approve: the document has no payment of its
  // own, or its treasury document is already at 10 or later.
  if (written != "OK" || approval.treasury_id.empty()) return written;
  return ApproveTreasuryRecord(approval);
}

std::string TprocessTreasuryCreateFrom_Sales_Purchases::WriteTreasuryRecord(const std::string& vid,
                                                                           TApproval& to_approve) {
  if (!FZRKUserSession) throw std::logic_error("TprocessTreasuryCreateFrom_Sales_Purchases has no user session");
  TZRKUserSession& session = *FZRKUserSession;
  // Cleared before any early return, so a caller that reuses the struct never asks approval for
  // the previous document.
  to_approve = {};

  TQuery document("datasetPS");
  if (session.OpenDataset(document, kSelectDocument, "", vid, kTag) != "OK") return "Error";
  // A document without a payment of its own takes no number.
  if (document.IsEmpty() || NoNullNumber(document.FieldByName("Treasury_Paid")).AsInteger() != 1) return "OK";
  const std::string company = document.AsString("Company");

  TQuery earlier("datasetTM");
  if (session.OpenDataset(earlier, kSelectEarlier, "", vid, kTag,
                          {Param("treasurytype", TypeCode), Param("doccompany", company)}) != "OK")
    return "Error";

  try {
    std::string treasury_id;
    if (!earlier.IsEmpty()) {
      treasury_id = earlier.AsString("Id");
      // A null Status passes the query and is read here as 0, so that document is sent for
      // approval again; one at 10 leaves to_approve empty.
      if (NoNullNumber(earlier.FieldByName("Status")).AsInteger() >= kApprovedStatus) return "OK";
    } else {
      treasury_id = session.NewId10();
      WriteTreasuryDocument(session, document, treasury_id, TypeCode);
    }
    // Reached only once the rows are written or found, so a failed write leaves nothing to
    // approve.
    to_approve = {treasury_id, company};
  } catch (const std::exception& error) {
    return std::string("Error: except ") + error.what();
  }
  return "OK";
}

std::string TprocessTreasuryCreateFrom_Sales_Purchases::ApproveTreasuryRecord(const TApproval& approval,
                                                                             bool* unanswered) {
  if (!FZRKUserSession) throw std::logic_error("TprocessTreasuryCreateFrom_Sales_Purchases has no user session");
  if (unanswered) *unanswered = false;
  try {
    AskApproval(*FZRKUserSession, approval.company, approval.treasury_id);
  } catch (const std::exception& error) {
    // Tells a call that got no answer from one that failed otherwise; the returned text has the
    // same form for both.
    if (unanswered) *unanswered = ServiceAnswerMissing(error);
    return std::string("Error: except ") + error.what();
  }
  return "OK";
}

}  // namespace brulon
