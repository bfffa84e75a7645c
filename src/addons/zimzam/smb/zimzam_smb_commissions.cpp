// The month's SMB commissions as one US-dollar purchase invoice of the
// configured supplier, one line per payment not yet billed, approved through
// the API server once it is stored.
#include "addons/frame/addon_frame.h"
#include "addons/zimzam/smb/zimzam_settings.h"
#include "addons/zimzam/smb/zimzam_smb_commands.h"
#include "addons/zimzam/smb/zimzam_smb_month.h"
#include "base/dataset.h"
#include "db/company_token.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/rest_client.h"

namespace brulon::zimzam {

namespace {

constexpr std::string_view kTag = "Taddon_Zimzam_processUtilities CreateSMBCommissionsPI";

// The month's open SMB orders with their payments not yet billed; an order
// without any payment comes once with empty payment columns.
#define SMB_UNBILLED                                                                                         \
  "SELECT o.[Type_Code] AS [Order_Type], o.[Number] AS [Order_Number], p.[Id] AS [Payment_Id], "            \
  "p.[Commission_NC] FROM *database*.[purchases_sales_master] o "                                           \
  "LEFT JOIN *database*.[xx_smb_payments] p ON p.[PSO_Id]=o.[Id] AND p.[Company]=o.[Company] "              \
  "WHERE o.[Company]='*company*' AND o.[Type_Code]='SO' AND o.[Serie_Id]='*serie*' "                        \
  "AND o.[DateTime]>='*first*' AND o.[DateTime]<'*next*' AND o.[Status]>=70 AND o.[Status]<=75 "            \
  "AND IFNULL(p.[PI_Id],'')='' "
constexpr std::string_view kSelectByDate = SMB_UNBILLED "ORDER BY o.[DateTime], o.[Id], p.[Creation_Date], p.[Id]";
constexpr std::string_view kSelectLines = SMB_UNBILLED "ORDER BY o.[Number], o.[Id], p.[Creation_Date], p.[Id]";
#undef SMB_UNBILLED

std::string Whole(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return std::to_string(value.IsNull() ? 0 : static_cast<int64_t>(value.AsFloat()));
}

std::string Bill(TZRKUserSession& db, const TSmbMonth& month) {
  const std::string serie = addons::RequireAddonSetting(db, kSmbSection, kSmbOrderSerieId);
  const std::string supplier = addons::RequireAddonSetting(db, kSmbSection, kCommissionSupplierId);
  const std::string item = addons::RequireAddonSetting(db, kSmbSection, kCommissionItemId);
  const std::string account = addons::RequireAddonSetting(db, kSmbSection, kCommissionAccountId);
  const std::string payables = addons::RequireAddonSetting(db, kSmbSection, kPayablesAccountId);
  const std::string business_unit = addons::RequireAddonSetting(db, kSmbSection, kBusinessUnitId);
  const std::string& company = month.company;
  const TUsdRate usd = UsdRate(db, company, month.last_day, kTag);

  const TSqlParams params = {statements::Param("company", company), statements::Param("serie", serie),
                             statements::Param("first", month.first_day),
                             statements::Param("next", month.next_first_day)};
  TQuery lines{"purchases_sales_master"};
  statements::Open(db, lines, kSelectLines, kTag, "", params);
  TCurrency total;
  bool any = false;
  for (lines.First(); !lines.Eof(); lines.Next()) {
    if (lines.AsString("Payment_Id").empty()) continue;
    any = true;
    total += Money(lines, "Commission_NC");  // a null commission counts 0
  }
  std::string invoice, number_text;
  if (!any) {
    // The invoice of this row stored by an earlier cycle whose end was not
    // written goes on from where that cycle stopped: its approval, unless
    // the row's mark or the invoice's Status says it was sent.
    invoice = RecordMadeByRow(db, month, "frmPurchasesSalesEdit", kTag);
    TQuery stored{"purchases_sales_master"};
    if (!invoice.empty())
      statements::Open(db, stored, "SELECT [Number], [Status] FROM *database*.[purchases_sales_master] "
                       "WHERE [Id]='*currentid*'", kTag, invoice);
    if (stored.IsEmpty()) return "Error: No hay registros para generar comisiones";
    number_text = Whole(stored, "Number");
    if (month.partly_done || (!stored.FieldByName("Status").IsNull() && stored.AsInteger("Status") != 0))
      return "OK PI" + number_text + " Id: " + invoice;
  } else {
    TQuery by_date{"purchases_sales_master"};
    statements::Open(db, by_date, kSelectByDate, kTag, "", params);
    std::vector<std::string> log;
    TTransactionGuard unit(db);
    const int64_t number = TakeNextNumber(db, "next_numbers", "Purchase_Invoice", company);
    number_text = std::to_string(number);
    invoice = db.NewId10();
    statements::Insert(db, "purchases_sales_master",
                       {{"Type_Code", Value("PI")},
                        {"Number", Value(number)},
                        {"DateTime", Value::DateTime(month.last_day_serial)},
                        {"Description", Value("Comisiones SMB Payments del " + month.first_day + " al " + month.last_day)},
                        {"Business_Unit_Id", Value(business_unit)},
                        {"Customer_Supplier_Contact_Legal_Entity_Id", Value(supplier)},
                        {"Currency_Id", Value(usd.currency_id)},
                        {"Currency_Exchange", Value(usd.rate)},
                        {"GL_Account_Receivable_Payable_Id", Value(payables)},
                        {"Status", Value(0)},
                        {"Total_Subtotal", Value(total)},
                        {"Total_Amount", Value(total)},
                        {"Company", Value(company)},
                        {"Id", Value(invoice)}});
    int line = 0;
    for (lines.First(); !lines.Eof(); lines.Next()) {
      const std::string payment = lines.AsString("Payment_Id");
      if (payment.empty()) continue;
      const Value commission(Money(lines, "Commission_NC"));
      statements::Insert(db, "purchases_sales_detail",
                         {{"Line", Value(++line)},
                          {"Quantity", Value(1)},
                          {"Item_Id", Value(item)},
                          {"Description", Value(lines.AsString("Order_Type") + Whole(lines, "Order_Number"))},
                          {"BaseItem_Currency_Id", Value(usd.currency_id)},
                          {"BaseItem_Currency_Exchange", Value(usd.rate)},
                          {"BaseItem_Unit_Cost_Price", commission},
                          {"Document_Unit_Cost_Price", commission},
                          {"Document_Subtotal", commission},
                          {"Document_Total_Amount", commission},
                          {"Local_Unit_Cost_Price", commission},
                          {"Auxiliary_Account_Id", Value(account)},
                          {"Auxiliary_Business_Unit_Id", Value(business_unit)},
                          {"Auxiliary_Contact_Id", Value(supplier)},
                          {"SAT_ObjetoImp", Value("01")},
                          {"Purchases_Sales_Id", Value(invoice)},
                          {"Company", Value(company)},
                          {"Id", Value(db.NewId10())}});
      statements::Update(db, "xx_smb_payments", payment, {{"PI_Id", Value(invoice)}, {"Status", Value(70)}});
    }
    InsertAudit(db, month, "frmPurchasesSalesEdit", invoice);
    log = {"PI Generada" + number_text + " Id: " + invoice, "", "Error SOs sin vincular: "};
    for (by_date.First(); !by_date.Eof(); by_date.Next())
      if (by_date.AsString("Payment_Id").empty()) log.push_back(Whole(by_date, "Order_Number"));
    addons::AttachProcessLog(db, month.process_id, company, log);
    addons::AttachProcessLog(db, invoice, company, log);
    unit.Commit();
  }

  // The invoice stays when its approval fails; the row names it.
  std::string problem = RequestCompanyToken(db, company);
  if (problem.empty()) {
    try {
      IServicePS(db.RestClient()).DocumentApprove(invoice);
    } catch (const std::exception& e) {
      problem = e.what();
      if (problem.empty()) problem = "error";
    }
  } else {
    problem = "CreateBearerToken: " + problem;
  }
  if (!problem.empty()) return "Error: PI Generada" + number_text + " Id: " + invoice + " sin aprobar: " + problem;
  // Sent: a retry of a row whose end is refused must not send it again, and
  // the API server need not change the invoice's Status for it to know.
  const std::string marked = MarkRowPartlyDone(db, month.process_id, kInvoiceSentForApproval);
  if (!IsOkResult(marked))
    LogQueueRowFailure(db, kTag, month.process_id, "its invoice " + invoice + " was approved, the row's mark " +
                                                       "was not written: " + marked);
  return "OK PI" + number_text + " Id: " + invoice;
}

}  // namespace

std::string CreateSMBCommissionsPI(TZRKUserSession& session, const std::string& id) {
  return RunMonthCommand(session, id, kTag, [&](const TSmbMonth& month) { return Bill(session, month); });
}

}  // namespace brulon::zimzam
