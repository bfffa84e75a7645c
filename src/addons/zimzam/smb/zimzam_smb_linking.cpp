// The link of each SMB payment to the sales order it pays, by three rules in
// turn. Payment, wallet row and order are of one company; candidates come in
// a fixed order (payment creation date, then Id) so the winner of several is
// always the same. The run is one unit of work: its links are kept in memory
// so that no payment is linked twice, and written together.
#include <optional>
#include <set>

#include "addons/zimzam/smb/zimzam_smb_commands.h"
#include "base/character_cuts.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon::zimzam {

namespace {

constexpr std::string_view kTag = "Taddon_Zimzam_processUtilities LinkSMBPaymentSccO";

// The unlinked payments and their wallet rows, shared by the three rules.
#define SMB_PAYMENT_WALLET                                                                            \
  "FROM *database*.[xx_smb_payments] p JOIN *database*.[xx_finance_wallet_report] w "                \
  "ON w.[Proceeds_Code]=p.[Modification_Reference] AND w.[Company]=p.[Company] "
#define SMB_OPEN_ORDER                                                                                \
  "JOIN *database*.[purchases_sales_master] o ON o.[Company]=p.[Company] AND o.[Type_Code]='SO' "    \
  "AND o.[Status]>=70 AND o.[Status]<75 AND o.[xx_Account_Id]=w.[Customer_No] "                      \
  "AND o.[Total_Amount]=p.[Gross_Credit_GC] "
#define SMB_UNLINKED "WHERE IFNULL(p.[PSO_Id],'')='' "
#define SMB_ORDER_BY " ORDER BY p.[Creation_Date], p.[Id], w.[Id], o.[Id]"

constexpr std::string_view kInvoiceRule =
    "SELECT p.[Id] AS [Payment], o.[Id] AS [Order_Id], w.[Invoice_No] " SMB_PAYMENT_WALLET SMB_OPEN_ORDER
    "AND o.[Our_Reference]=w.[Invoice_No] " SMB_UNLINKED "AND w.[Invoice_No] LIKE 'INV%'" SMB_ORDER_BY;

constexpr std::string_view kFolioRule =
    "SELECT p.[Id] AS [Payment], p.[Gross_Credit_GC], p.[Gross_Currency], p.[Company], w.[Invoice_No], "
    "w.[Customer_No] " SMB_PAYMENT_WALLET SMB_UNLINKED
    "AND w.[Invoice_No] IS NOT NULL AND w.[Invoice_No]<>'NULL' ORDER BY p.[Creation_Date], p.[Id], w.[Id]";

// The order behind the SMB-series CFDI of a folio, in the payment's company.
constexpr std::string_view kFolioOrder =
    "SELECT o.[Id], o.[Total_Amount], o.[xx_Account_Id], c.[Code] FROM *database*.[electronic_invoice] e "
    "JOIN *database*.[purchases_sales_master] i ON i.[Id]=e.[Source_Id] "
    "JOIN *database*.[purchases_sales_master] o ON o.[Id]=i.[Purchases_Order_Id] "
    "LEFT JOIN *database*.[currencies] c ON c.[Id]=o.[Currency_Id] "
    "WHERE e.[Type_Code]='ECfdi40In' AND e.[Serie]='SMB' AND e.[Number]='*folio*' AND e.[Company]='*company*' "
    "AND o.[Company]='*company*' ORDER BY e.[Id] LIMIT 1";

// Under the general rules an order takes one payment: orders that have one
// are no candidates.
constexpr std::string_view kGeneralRule =
    "SELECT p.[Id] AS [Payment], o.[Id] AS [Order_Id], w.[Invoice_No] " SMB_PAYMENT_WALLET SMB_OPEN_ORDER
    "AND DATE(o.[xx_Creation_Time])=DATE(p.[Creation_Date]) " SMB_UNLINKED
    "AND NOT EXISTS (SELECT 1 FROM *database*.[xx_smb_payments] q WHERE q.[PSO_Id]=o.[Id])" SMB_ORDER_BY;

#undef SMB_PAYMENT_WALLET
#undef SMB_OPEN_ORDER
#undef SMB_UNLINKED
#undef SMB_ORDER_BY

// The folio of a wallet invoice number "MX0001234": characters 3 to 12
// without ",", I, N, V, M and X; none without "MX" or when it is "ZZZ".
std::optional<int64_t> Folio(std::string_view invoice_no) {
  if (invoice_no.find("MX") == std::string_view::npos || invoice_no.size() < 3) return std::nullopt;
  std::string folio;
  for (char c : MiddleCharacters(invoice_no, 2, 10))
    if (std::string_view(",INVMX").find(c) == std::string_view::npos) folio += c;
  if (folio == "ZZZ") return std::nullopt;
  return ParseInteger(folio);
}

// The links of the run: kept in memory so that no payment is linked twice,
// written in multi-row statements on the stored payment rows.
class TLinker {
 public:
  explicit TLinker(TZRKUserSession& db) : db_(db) {}

  void Link(const std::string& payment, const std::string& order, const std::string& method) {
    if (!linked_.insert(payment).second) return;
    std::vector<Value>& row = pending_.Append();
    row = {Value(payment), Value(order), Value(order), Value(method)};
  }
  bool Linked(const std::string& payment) const { return linked_.count(payment) > 0; }
  void Flush() {
    RequireOk(pending_.InsertOrUpdate(db_, db_.EntityDatabase(), {"PSO_Id", "System_PSO_Id", "Link_Method"}));
    pending_.Clear();
  }

 private:
  TZRKUserSession& db_;
  std::set<std::string> linked_;
  TTableRows pending_{"xx_smb_payments", {"Id", "PSO_Id", "System_PSO_Id", "Link_Method"}};
};

}  // namespace

std::string LinkSMBPaymentSO(TZRKUserSession& session, const std::string& /*id*/) {
  TZRKUserSession& db = session;
  TTransactionGuard unit(db);
  TLinker linker(db);

  // 1. The invoice rule: the wallet's INV number is the order's reference.
  TQuery invoices{"xx_smb_payments"};
  statements::Open(db, invoices, kInvoiceRule, kTag);
  for (invoices.First(); !invoices.Eof(); invoices.Next())
    linker.Link(invoices.AsString("Payment"), invoices.AsString("Order_Id"), invoices.AsString("Invoice_No"));

  // 2. The CFDI folio rule.
  TQuery folios{"xx_smb_payments"};
  statements::Open(db, folios, kFolioRule, kTag);
  for (folios.First(); !folios.Eof(); folios.Next()) {
    const std::string payment = folios.AsString("Payment");
    if (linker.Linked(payment)) continue;
    const std::string invoice_no = folios.AsString("Invoice_No");
    const std::optional<int64_t> folio = Folio(invoice_no);
    if (!folio) continue;
    TQuery order{"purchases_sales_master"};
    statements::Open(db, order, kFolioOrder, kTag, "",
                     {statements::Param("folio", std::to_string(*folio)),
                      statements::Param("company", folios.AsString("Company"))});
    if (order.IsEmpty() || order.AsString("Id").empty()) continue;
    const double total = order.FieldByName("Total_Amount").IsNull() ? 0 : order.AsFloat("Total_Amount");
    const double gross =
        folios.FieldByName("Gross_Credit_GC").IsNull() ? 0 : folios.AsFloat("Gross_Credit_GC");
    if (RoundHalfEven(total, 4) != RoundHalfEven(gross, 4)) continue;
    if (order.AsString("Code") != folios.AsString("Gross_Currency")) continue;
    if (order.AsString("xx_Account_Id") != folios.AsString("Customer_No")) continue;
    linker.Link(payment, order.AsString("Id"), "Modification Ref " + invoice_no);
  }

  // 3. The general rules: account, day and amount; one payment per order.
  // Its candidates leave out the orders that the first two rules linked.
  linker.Flush();
  TQuery general{"xx_smb_payments"};
  statements::Open(db, general, kGeneralRule, kTag);
  std::set<std::string> taken;
  for (general.First(); !general.Eof(); general.Next()) {
    const std::string payment = general.AsString("Payment");
    const std::string order = general.AsString("Order_Id");
    if (linker.Linked(payment) || taken.count(order) > 0) continue;
    taken.insert(order);
    linker.Link(payment, order, "General Rules " + general.AsString("Invoice_No"));
  }
  linker.Flush();
  unit.Commit();
  return "OK";
}

}  // namespace brulon::zimzam
