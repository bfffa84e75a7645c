// Pay-off adjustment: unapproved treasury documents that pay the small open
// rests of a company's invoices, one per contact and currency.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "db/next_number.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/process_queue.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "treasury/process_treasury.h"
#include "treasury/treasury_values.h"

namespace brulon {
namespace {

using statements::Open;
using statements::Param;

constexpr std::string_view kTag = "TProcessTreasury.Treasury_PayOff_Adjustment";

// Difference = paid - total; the adjustment pays its negation.
constexpr std::string_view kSelectInvoices =
    "SELECT [Type_Code], [Number], [DateTime], [Customer_Supplier_Contact_Legal_Entity_Id], [Total_Amount], "
    "[Treasury_Paid_Payments], COALESCE([Treasury_Paid_Payments], 0) - COALESCE([Total_Amount], 0) AS Diferencia, "
    "[Currency_Id], [Treasury_Paid_Off], [Status], [Status_Process], [Id] "
    "FROM *database*.[purchases_sales_master] ps WHERE [Company]='*paycompany*' AND [Type_Code]='*typedoc*' "
    "AND [Status] >= 70 AND [Status] <= 74 "
    "AND COALESCE([Treasury_Paid_Payments], 0) - COALESCE([Total_Amount], 0) BETWEEN -(*amount*) AND (*amount*) "
    "AND COALESCE([Treasury_Paid_Payments], 0) - COALESCE([Total_Amount], 0) <> 0 "
    // An adjustment of an earlier run that still waits for its approval
    // pays the rest already: a re-run (after a run that failed part way)
    // makes no second one.
    "AND NOT EXISTS (SELECT 1 FROM *database*.[treasury_detail] d JOIN *database*.[treasury_master] m "
    "ON m.[Id] = d.[Treasury_Id] WHERE d.[Purchases_Sales_Id] = ps.[Id] AND m.[Company]='*paycompany*' "
    "AND m.[Type_Code]='*treasurytype*' AND COALESCE(m.[Status], 0) < 10 AND m.[Description] LIKE '*adjustment*%') "
    "ORDER BY [Customer_Supplier_Contact_Legal_Entity_Id], [Number], [Id]";
// Invoices without a currency are grouped under this one, and only groups in another currency need
// an exchange rate. Without such a row the id stays empty.
constexpr std::string_view kSelectLocalCurrency =
    "SELECT [Id] FROM *database*.[currencies] WHERE [Company]='*paycompany*' AND [Local_Currency]=1";
// The id alone is not enough: the account must also belong to the company. With no row, the
// documents get a null bank and account number.
constexpr std::string_view kSelectAccount =
    "SELECT [Bank_Id], [Account_Number] FROM *database*.[treasury_our_account] WHERE [Id]='*currentid*' "
    "AND [Company]='*paycompany*'";

constexpr std::string_view kWrongType = "Error: Debe indicar el Tipo de Documento (SI/PI)";
// Appended to kWrongType when the account is missing as well, so one answer names both faults.
constexpr std::string_view kAndNoAccount = " y la cuenta de tesorería";
constexpr std::string_view kNoAccount = "Error: Falta indicar la cuenta de tesorería ";
constexpr std::string_view kNoRate = "Error: No existe tipo de cambio para la moneda ";
// Serves twice: it opens the description of new documents, and it is the LIKE prefix by which the
// selection recognises earlier adjustments. Rewording it would hide waiting documents with the old
// text from that check. The amount follows the prefix, so a waiting adjustment made with another
// amount still matches.
constexpr std::string_view kDescription = "Ajuste automático de saldos +- ";

// One treasury document: the invoices of one contact in one currency.
struct TAdjustmentGroup {
  std::string contact;
  std::string currency;
  struct TInvoice {
    Value id;
    TCurrency amount;  // total - paid
    // Kept only as the divisor for the line's share.
    TCurrency total;
  };
  std::vector<TInvoice> invoices;
};

}  // namespace

// Checks the arguments, groups the selected invoices in memory, then writes one document per group
// in its own transaction. Faults come back as "Error: ..." text instead of an exception, and an
// error does not mean that nothing was written: groups committed earlier stay.
std::string TProcessTreasury::Treasury_PayOff_Adjustment(const std::string& TypeDoc, TCurrency Amount,
                                                         const std::string& Treasury_Our_Account,
                                                         const std::string& Company) {
  // 1. The arguments.
  std::string result = "OK";
  if (TypeDoc != "SI" && TypeDoc != "PI") result = kWrongType;
  if (Treasury_Our_Account.empty()) result = result == "OK" ? std::string(kNoAccount) : result + std::string(kAndNoAccount);
  if (result != "OK") return result;

  try {
    TZRKUserSession& db = session();
    const TSqlParam company = Param("paycompany", Company);
    // 2. The description names the amount with "." whatever the server's region.
    const std::string description = std::string(kDescription) + Amount.ToText();

    // 3-4. The invoices, grouped by contact and then currency, and the local currency.
    TQuery invoices{"purchases_sales_master"};
    // Both limits are inclusive. With Amount 5 and a total of 100, an invoice paid 97 (-3) or 105
    // (+5) is taken, one paid 94 (-6) is not. The treasury type must be the Type_Code inserted
    // below, or the check for waiting adjustments would miss them.
    Open(db, invoices, kSelectInvoices, kTag, "",
         {company, Param("typedoc", TypeDoc), Param("amount", Amount.ToText()),
          Param("treasurytype", TypeDoc == "SI" ? "TrCo" : "TrPa"), Param("adjustment", kDescription)});
    TQuery local{"currencies"};
    Open(db, local, kSelectLocalCurrency, kTag, "", {company});
    const std::string local_currency = local.IsEmpty() ? "" : local.AsString("Id");
    std::vector<TAdjustmentGroup> groups;
    for (invoices.First(); !invoices.Eof(); invoices.Next()) {
      const std::string contact = invoices.AsString("Customer_Supplier_Contact_Legal_Entity_Id");
      std::string currency = invoices.AsString("Currency_Id");
      if (currency.empty()) currency = local_currency;
      TAdjustmentGroup* group = nullptr;
      // Rows come ordered by contact but not by currency, so the search goes back only through the
      // current contact's groups. Currencies EUR, USD, EUR for one contact give two groups, the
      // third row joining the first. Without that order a contact could get several documents in
      // one currency.
      for (size_t i = groups.size(); i > 0 && groups[i - 1].contact == contact; --i)
        if (groups[i - 1].currency == currency) group = &groups[i - 1];
      // The pointer is good only for this row, as a later emplace_back may move the groups.
      if (group == nullptr) group = &groups.emplace_back(TAdjustmentGroup{contact, currency, {}});
      // Paid 97 of 100 reads as -3 and is stored as 3; paid 102 of 100 is stored as -2.
      group->invoices.push_back({invoices.FieldByName("Id"),
                                 -FieldCurrency(invoices, "Diferencia"), FieldCurrency(invoices, "Total_Amount")});
    }
    if (groups.empty()) return "OK";

    TQuery account{"treasury_our_account"};
    Open(db, account, kSelectAccount, kTag, Treasury_Our_Account, {company});
    // Taken once, so the rate lookups and the dates of this run's documents share one moment.
    const TDateTime now = Now();

    // 5-8. One document per group, each with its counter and lines at once.
    const bool collection = TypeDoc == "SI";
    std::string missing_rate;
    for (const TAdjustmentGroup& group : groups) {
      // The local currency keeps this fixed rate and skips the lookup.
      TCurrency rate = TCurrency::FromRaw(10000);
      if (group.currency != local_currency) {
        const std::optional<TCurrency> rate_today = ExchangeRateOn(db, group.currency, now, kTag);
        // Decided before the transaction opens, so a skipped group takes no number. The other
        // groups go on, and only the first currency without a rate is reported.
        if (!rate_today) {
          if (missing_rate.empty()) missing_rate = group.currency;
          continue;
        }
        rate = *rate_today;
      }
      TCurrency sum;
      // Amounts are signed, so overpaid invoices reduce the sum: 3 and -2 make 1.
      for (const auto& invoice : group.invoices) sum += invoice.amount;

      // Number, header and lines belong to one unit. If a later group fails, a re-run leaves out
      // the invoices of documents already committed and still waiting.
      TTransactionGuard unit(db);
      const int64_t number =
          TakeNextNumber(db, "next_numbers", collection ? "Treasury_Collect" : "Treasury_Payment", Company);
      const std::string master_id = db.NewId10();
      // Status 0 is below the 10 that the selection tests, so the document counts as waiting for
      // approval, and the posting batch does not pick it up.
      statements::Insert(db, "treasury_master",
                         {{"Id", master_id},
                          {"Type_Code", collection ? "TrCo" : "TrPa"},
                          {"Number", number},
                          {"DateTime", Value::DateTime(now)},
                          {"Description", description},
                          {"Customer_Supplier_Contact_Legal_Entity_Id", group.contact.empty() ? Value() : Value(group.contact)},
                          {"Currency_Id", group.currency},
                          {"Currency_Exchange", rate},
                          {"Treasury_Type", "Tr"},
                          {"Treasury_Source_Bank_Id", account.IsEmpty() ? Value() : account.FieldByName("Bank_Id")},
                          {"Treasury_Source_Bank_Account",
                           account.IsEmpty() ? Value() : account.FieldByName("Account_Number")},
                          {"Treasury_Source_Our_Account_Id", Treasury_Our_Account},
                          {"Treasury_Date", Value::DateTime(now)},
                          {"Treasury_Amount", sum},
                          {"Status", 0},
                          {"Company", Company}});
      TTableRows lines("treasury_detail", {"Id", "Line", "Purchases_Sales_Id", "Amount", "Percent_Partial_Payment",
                                           "Payment_Type", "Treasury_Id", "Company"});
      int line_number = 0;
      for (const auto& invoice : group.invoices) {
        // Paying 3 of 100 gives 0.03. A zero total cannot be divided by, so its line counts as the
        // whole.
        const double share = invoice.total == TCurrency()
                                 ? 1.0
                                 : RoundHalfEven(invoice.amount.ToDouble() / invoice.total.ToDouble(), 10);
        // The values must follow the column order given to the constructor above.
        lines.Append() = {db.NewId10(), ++line_number, invoice.id, invoice.amount, share, 0, master_id, Company};
      }
      const std::string inserted = lines.Insert(db, db.EntityDatabase());
      // The insert reports failure as text; throwing skips the Commit and hands that text to the
      // catch below.
      if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
      unit.Commit();
    }
    if (!missing_rate.empty()) return std::string(kNoRate) + missing_rate;
    return "OK";
  } catch (const std::exception& error) {
    return "Error: " + std::string(error.what());
  }
}

}  // namespace brulon
