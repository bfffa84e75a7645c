// Treasury documents from bank statement rows: a collection for a row
// matched as a sales movement, a payment for a purchase movement, one line
// per document the row settles, then the approval asked of the API server.
#include <exception>
#include <stdexcept>
#include <string>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "db/company_token.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "treasury/process_treasury.h"
#include "treasury/treasury_values.h"

namespace brulon {
namespace {

using statements::Open;
using statements::Param;

constexpr std::string_view kTag = "TProcessTreasury Treasury_Statement_CreateTPTC";

constexpr std::string_view kSelectStatement =
    "SELECT * FROM *database*.[treasury_bank_statement] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectLinks =
    "SELECT * FROM *database*.[treasury_bank_statement_link] WHERE [Treasury_Bank_Statement_Id]='*currentid*' "
    "ORDER BY [Id]";
// The document an earlier pass wrote for the same row: of the row's type and
// not reversed (a reversed one, or one of the other type, is no answer).
constexpr std::string_view kSelectWritten =
    "SELECT [Id], [Status] FROM *database*.[treasury_master] WHERE [User_Field3]='*currentid*' "
    "AND [Type_Code]='*treasurytype*' AND [Company]='*rowcompany*' AND ([Status] IS NULL OR [Status]<>75) "
    "ORDER BY [Number] LIMIT 1";
constexpr std::string_view kSelectAccount = "SELECT * FROM *database*.[treasury_our_account] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectCurrency = "SELECT * FROM *database*.[currencies] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectLocalCurrency =
    "SELECT * FROM *database*.[currencies] WHERE [Company]='*rowcompany*' AND [Local_Currency]=1";
constexpr std::string_view kSelectContact =
    "SELECT [Tax_Id] FROM *database*.[contacts_legal_entities] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectPeriod =
    "SELECT [Closed] FROM *database*.[gl_open_periods] WHERE [Company]='*rowcompany*' AND [Year]='*year*' "
    "AND [Month]='*month*'";
constexpr std::string_view kSelectSettled =
    "SELECT [Total_Amount] FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'";

constexpr std::string_view kClosedPeriod = "Error: El periodo esta cerrado";

// The approval of a written document; its answer is not looked at, a
// refused token or a failed call raises.
void AskApproval(TZRKUserSession& db, const std::string& company, const std::string& id) {
  TakeCompanyToken(db, company);
  IServiceTR(db.RestClient()).DocumentApprove(id);
}

}  // namespace

std::string TProcessTreasury::Treasury_Statement_CreateTPTC(const std::string& StatementId) {
  try {
    TZRKUserSession& db = session();
    // 1. The row and the documents it settles.
    TQuery row{"treasury_bank_statement"};
    Open(db, row, kSelectStatement, kTag, StatementId);
    if (row.IsEmpty()) throw std::runtime_error("No existe el movimiento bancario " + StatementId);
    const std::string company = row.AsString("Company");
    const TSqlParam company_param = Param("rowcompany", company);

    // 5. The type, before anything is written.
    const std::string type_doc = row.AsString("Type_Doc");
    if (type_doc != "SI" && type_doc != "PI")
      throw std::runtime_error("El tipo de documento del movimiento debe ser SI o PI: " + type_doc);
    const bool collection = type_doc == "SI";

    // A row put back in 10 keeps its document: only the approval is asked again.
    TQuery written{"treasury_master"};
    Open(db, written, kSelectWritten, kTag, StatementId,
         {company_param, Param("treasurytype", collection ? "TrCo" : "TrPa")});
    if (!written.IsEmpty()) {
      if (NoNullNumber(written.FieldByName("Status")).AsInteger() < TreasuryStatus::Approved)
        AskApproval(db, company, written.AsString("Id"));
      return "OK";
    }

    TQuery links{"treasury_bank_statement_link"};
    Open(db, links, kSelectLinks, kTag, StatementId);

    // 2. Our account, its currency and the contact.
    TQuery account{"treasury_our_account"};
    Open(db, account, kSelectAccount, kTag, row.AsString("Bank_Account_Id"));
    const std::string account_currency = account.IsEmpty() ? "" : account.AsString("Currency_Id");
    TQuery currency{"currencies"};
    if (account_currency.empty())
      Open(db, currency, kSelectLocalCurrency, kTag, "", {company_param});
    else
      Open(db, currency, kSelectCurrency, kTag, account_currency);
    const std::string currency_id = account_currency.empty() && !currency.IsEmpty() ? currency.AsString("Id")
                                                                                    : account_currency;
    TQuery contact{"contacts_legal_entities"};
    Open(db, contact, kSelectContact, kTag, row.AsString("Customer_Supplier_Contact_Legal_Entity_Id"));

    // 3. Amount; 4. the period of the row's date.
    const TCurrency amount = FieldCurrency(row, "Deposit") + FieldCurrency(row, "Withdrawal");
    const Value& date = row.FieldByName("DateTime");
    const TDateTime day = date.IsNull() ? 0 : date.AsDateTime();
    const std::string yyyymmdd = DateToYYYYMMDD(day);
    TQuery period{"gl_open_periods"};
    Open(db, period, kSelectPeriod, "", "",
         {company_param, Param("year", yyyymmdd.substr(0, 4)), Param("month", yyyymmdd.substr(4, 2))});
    const bool closed = !period.IsEmpty() && NoNullNumber(period.FieldByName("Closed")).AsInteger() != 0;

    // The rate: 1 for the local currency, else the row's day's rate (0 when none).
    TCurrency rate;
    if (!currency.IsEmpty() && NoNullNumber(currency.FieldByName("Local_Currency")).AsInteger() == 1) {
      rate = TCurrency::FromRaw(10000);
    } else if (!currency_id.empty()) {
      rate = ExchangeRateOn(db, currency_id, day, kTag).value_or(TCurrency());
    }
    Value status = rate != TCurrency() && !currency_id.empty() ? 0 : TreasuryStatus::Error;
    Value last_status;
    if (closed) {
      status = TreasuryStatus::Error;
      last_status = Value(kClosedPeriod);
    }

    // 6-8. Counter, document and lines together.
    TTransactionGuard unit(db);
    const int64_t number =
        TakeNextNumber(db, "next_numbers", collection ? "Treasury_Collect" : "Treasury_Payment", company);
    const std::string master_id = db.NewId10();
    statements::Insert(
        db, "treasury_master",
        {{"Id", master_id},
         {"Type_Code", collection ? "TrCo" : "TrPa"},
         {"Number", number},
         {"DateTime", date},
         {"Our_Reference", row.FieldByName("Document")},
         {"Description", row.FieldByName("Description")},
         {"Customer_Supplier_Contact_Legal_Entity_Id", row.FieldByName("Customer_Supplier_Contact_Legal_Entity_Id")},
         {"Treasury_Source_Bank_Id", account.IsEmpty() ? Value() : account.FieldByName("Bank_Id")},
         {"Treasury_Source_Bank_Account", account.IsEmpty() ? Value() : account.FieldByName("Description")},
         {"Treasury_Source_Our_Account_Id", row.FieldByName("Bank_Account_Id")},
         {"Currency_Id", currency_id},
         {"Currency_Exchange", rate},
         {"Treasury_Date", date},
         {"Treasury_Amount", amount},
         {"Treasury_Beneficiary_Tax_Id", contact.IsEmpty() ? Value() : contact.FieldByName("Tax_Id")},
         {"Treasury_InAdvance", 0},
         {"User_Field3", StatementId},
         {"Status", status},
         {"Last_Status", last_status},
         {"Company", company}});
    TTableRows lines("treasury_detail", {"Id", "Line", "Purchases_Sales_Id", "Amount", "Percent_Partial_Payment",
                                         "Treasury_Id", "Payment_Type", "Status", "Company"});
    int line_number = 0;
    for (links.First(); !links.Eof(); links.Next()) {
      const std::string settled_id = links.AsString("purchases_sales_id");
      const TCurrency clearing = FieldCurrency(links, "Clearing_Amount");
      TQuery settled{"purchases_sales_master"};
      Open(db, settled, kSelectSettled, kTag, settled_id);
      const TCurrency total = settled.IsEmpty() ? TCurrency() : FieldCurrency(settled, "Total_Amount");
      const TCurrency share = total == TCurrency() ? TCurrency::FromRaw(10000) : clearing / total;
      lines.Append() = {db.NewId10(), ++line_number, links.FieldByName("purchases_sales_id"), clearing, share,
                        master_id, 0, 0, company};
    }
    if (!lines.Empty()) {
      const std::string inserted = lines.Insert(db, db.EntityDatabase());
      if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
    }
    unit.Commit();

    // 9. The approval, once the document is stored whatever its status.
    AskApproval(db, company, master_id);
    return "OK";
  } catch (const std::exception& error) {
    // Only the approval calls the API server: its document is kept, and the
    // row's next run asks again.
    if (ServiceAnswerMissing(error)) return std::string(kStatementApprovalWaits) + error.what();
    return "Error: except " + std::string(error.what());
  }
}

}  // namespace brulon
