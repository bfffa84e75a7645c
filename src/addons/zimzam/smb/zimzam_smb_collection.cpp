// The month's SMB payments as one US-dollar treasury collection: one line
// per payment applied to its order's invoice, with gross, fee, net and the
// exchange gain or loss in local currency. Number, collection, audit row,
// lines, payment marks, totals and logs are one unit of work.
#include <stdexcept>

#include "addons/frame/addon_frame.h"
#include "addons/zimzam/smb/zimzam_smb_month.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "db/company_token.h"
#include "db/next_number.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon::zimzam {

namespace {

constexpr std::string_view kTag = "Taddon_Zimzam_processUtilities CreateSMBPaymentsTrCo";

// The month's open SMB orders with their uncollected payments; an order
// without any payment comes once with empty payment columns, an order whose
// payments are all collected not at all.
constexpr std::string_view kSelectWorkingSet =
    "SELECT o.[Id] AS [Order_Id], o.[Type_Code] AS [Order_Type], o.[Number] AS [Order_Number], "
    "o.[Our_Reference] AS [Order_Reference], p.[Id] AS [Payment_Id], p.[Gross_Currency], p.[Gross_Credit_GC], "
    "p.[Net_Credit_NC], p.[Commission_NC] FROM *database*.[purchases_sales_master] o "
    "LEFT JOIN *database*.[xx_smb_payments] p ON p.[PSO_Id]=o.[Id] AND p.[Company]=o.[Company] "
    "WHERE o.[Company]='*company*' AND o.[Type_Code]='SO' AND o.[Serie_Id]='*serie*' "
    "AND o.[DateTime]>='*first*' AND o.[DateTime]<'*next*' AND o.[Status]>=70 AND o.[Status]<=75 "
    "AND IFNULL(p.[Treasury_Id],'')='' ORDER BY o.[DateTime], o.[Id], p.[Creation_Date], p.[Id]";

constexpr std::string_view kInvoiceColumns =
    "SELECT [Id], [Type_Code], [Number], [Currency_Id], [Currency_Exchange], [Total_Tax_Sales], "
    "[Total_Tax_Sales_IVA], [Total_Tax_Sales_IEPS], [Total_Tax_Retentions], [Total_Tax_Retentions_IVA], "
    "[Total_Tax_Retentions_ISR] FROM *database*.[purchases_sales_master] ";
constexpr std::string_view kByOrder = "WHERE [Purchases_Order_Id]='*order*' AND [Company]='*company*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kByReference =
    "WHERE [Type_Code]='SI' AND [Our_Reference]='*reference*' AND [Company]='*company*' ORDER BY [Id]";

constexpr std::string_view kSelectGeneralPublic =
    "SELECT [Id] FROM *database*.[contacts_legal_entities] WHERE [Tax_Id]='XAXX010101000' "
    "AND [Name]='PUBLICO EN GENERAL' AND [Company]='*company*' ORDER BY [Id] LIMIT 1";

const char* const kTaxColumns[] = {"Total_Tax_Sales",      "Total_Tax_Sales_IVA",      "Total_Tax_Sales_IEPS",
                                   "Total_Tax_Retentions", "Total_Tax_Retentions_IVA", "Total_Tax_Retentions_ISR"};

std::string Whole(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return std::to_string(value.IsNull() ? 0 : static_cast<int64_t>(value.AsFloat()));
}

std::string Collect(TZRKUserSession& db, const std::string& id, const TSmbMonth& month) {
  const std::string serie = addons::RequireAddonSetting(db, kSmbSection, kSmbOrderSerieId);
  const std::string bank = addons::RequireAddonSetting(db, kSmbSection, kCollectionBankId);
  const std::string bank_account = addons::RequireAddonSetting(db, kSmbSection, kCollectionBankAccount);
  const std::string our_account = addons::RequireAddonSetting(db, kSmbSection, kCollectionOurAccountId);
  const std::string& company = month.company;

  TQuery set{"purchases_sales_master"};
  statements::Open(db, set, kSelectWorkingSet, kTag, "",
                   {statements::Param("company", company), statements::Param("serie", serie),
                    statements::Param("first", month.first_day), statements::Param("next", month.next_first_day)});
  TCurrency bank_amount;
  bool any = false;
  for (set.First(); !set.Eof(); set.Next()) {
    if (set.AsString("Payment_Id").empty()) continue;
    any = true;
    bank_amount += Money(set, "Net_Credit_NC");
  }
  if (!any) {
    // The collection of this row written by an earlier cycle whose end was
    // not: the row's work is done.
    if (!RecordMadeByRow(db, month, "frmTreasuryEdit_v2", kTag).empty()) return "OK";
    return "Error: No hay registros para procesar";
  }
  const TUsdRate usd = UsdRate(db, company, month.last_day, kTag);
  const TCurrency rate = usd.rate;

  TTransactionGuard unit(db);
  const int64_t number = TakeNextNumber(db, "next_numbers", "Treasury_Collect", company);
  TQuery general_public{"contacts_legal_entities"};
  statements::Open(db, general_public, kSelectGeneralPublic, kTag, "", {statements::Param("company", company)});
  const std::string collection = db.NewId10();
  statements::Insert(db, "treasury_master",
                     {{"Type_Code", Value("TrCo")},
                      {"Number", Value(number)},
                      {"DateTime", Value::DateTime(month.last_day_serial)},
                      {"SubType_Operation", Value(0)},
                      {"Customer_Supplier_Contact_Legal_Entity_Id",
                       Value(general_public.IsEmpty() ? std::string() : general_public.AsString("Id"))},
                      {"Currency_Id", Value(usd.currency_id)},
                      {"Currency_Exchange", Value(rate)},
                      {"Total_Bank_Amount", Value(bank_amount)},
                      {"Treasury_Amount", Value(bank_amount)},
                      {"Version_Treasury_Calculate", Value(999)},
                      {"Treasury_Source_Bank_Id", Value(bank)},
                      {"Treasury_Source_Bank_Account", Value(bank_account)},
                      {"Treasury_Source_Our_Account_Id", Value(our_account)},
                      {"Status", Value(10)},
                      {"Batch_Id", Value(id)},
                      {"Last_Status", Value("SMB Payments")},
                      {"Company", Value(company)},
                      {"Id", Value(collection)}});
  InsertAudit(db, month, "frmTreasuryEdit_v2", collection);

  std::vector<std::string> log = {"SOs sin vincular:"};
  TCurrency total_nl, total_fee, total_fee_local, total_gain_loss;
  int line = 0;
  for (set.First(); !set.Eof(); set.Next()) {
    const std::string payment = set.AsString("Payment_Id");
    if (payment.empty()) {
      log.push_back(Whole(set, "Order_Number"));
      continue;
    }
    ++line;
    const TCurrency g = Money(set, "Gross_Credit_GC"), c = Money(set, "Commission_NC"), n = Money(set, "Net_Credit_NC");
    const TCurrency gl = Round2(Round2(c + n) * rate);
    const TCurrency cl = Round2(c * rate);
    const TCurrency nl = gl - cl;

    const std::string order = set.AsString("Order_Id");
    TQuery invoice{"purchases_sales_master"};
    statements::Open(db, invoice, std::string(kInvoiceColumns) + std::string(kByOrder), kTag, "",
                     {statements::Param("order", order), statements::Param("company", company)});
    if (invoice.IsEmpty()) {
      statements::Open(db, invoice, std::string(kInvoiceColumns) + std::string(kByReference), kTag, "",
                       {statements::Param("reference", set.AsString("Order_Reference")),
                        statements::Param("company", company)});
      // One invoice of the order's reference is the order's from now on.
      if (invoice.RecordCount() == 1)
        statements::Update(db, "purchases_sales_master", invoice.AsString("Id"), {{"Purchases_Order_Id", Value(order)}});
    }
    const bool has_invoice = !invoice.IsEmpty();
    const TCurrency invoice_rate = has_invoice ? Money(invoice, "Currency_Exchange") : TCurrency();
    const bool mxn = Trim(set.AsString("Gross_Currency")) == "MXN";
    TCurrency il, d;
    if (mxn) {
      il = g;
      d = g - gl;
    } else {
      if (invoice_rate == TCurrency())
        throw ESmbMonthError("Error: Falta tipo de cambio de la factura de la SO" + Whole(set, "Order_Number"));
      il = Round2(g * invoice_rate);
      d = Round2(g * invoice_rate - gl);
    }
    const std::string detail = db.NewId10();
    TFieldValues values = {
        {"Line", Value(line)},
        {"Purchases_Sales_Id", Value(has_invoice ? invoice.AsString("Id") : std::string())},
        {"Description", Value(set.AsString("Order_Type") + Whole(set, "Order_Number") + " " +
                              set.AsString("Order_Reference") + " " +
                              (has_invoice ? invoice.AsString("Type_Code") + Whole(invoice, "Number") : "0"))},
        {"Amount", Value(g)},
        {"Purchases_Currency_Id", Value(has_invoice ? invoice.AsString("Currency_Id") : std::string())},
        {"Treasury_Detail_Currency_Exchange", Value(mxn ? TCurrency::FromRaw(10000) : rate)},
        {"Total_Bank_Amount", Value(mxn ? n : Round2(nl / rate))},
        {"Total_Bank_Amount_Local_Currency", Value(nl)},
        {"Total_Fee", Value(c)},
        {"Total_Fee_Local_Currency", Value(cl)},
        {"Total_SubTotal", Value(g)},
        {"Total_Local_Currency", Value(il)},
        {"Total_SubTotal_Local_Currency", Value(il)},
        {"Total_Exchange_Gain_Loss", Value(-d)},
        {"Total_SubTotal_Exchange_Gain_Loss", Value(-d)},
        {"Total_Tax_Sales_IVA_Exchange_Gain_Loss", Value(TCurrency())},
        {"Total_Tax_Sales_IEPS_Exchange_Gain_Loss", Value(TCurrency())},
        {"Total_Tax_Retentions_IVA_Exchange_Gain_Loss", Value(TCurrency())},
        {"Total_Tax_Retentions_ISR_Exchange_Gain_Loss", Value(TCurrency())},
        {"Treasury_Id", Value(collection)},
        {"Company", Value(company)},
        {"Id", Value(detail)}};
    for (const char* tax : kTaxColumns) {
      const TCurrency amount = has_invoice ? Money(invoice, tax) : TCurrency();
      values.emplace_back(tax, Value(amount));
      values.emplace_back(std::string(tax) + "_Local_Currency", Value(Round2(amount * invoice_rate)));
    }
    statements::Insert(db, "treasury_detail", values);
    total_nl += nl;
    total_fee += c;
    total_fee_local += cl;
    total_gain_loss += -d;
    statements::Update(db, "xx_smb_payments", payment,
                       {{"Status", Value(70)}, {"Last_Status", Value("OK")}, {"Treasury_Id", Value(collection)},
                        {"Treasury_Detail_Id", Value(detail)}});
  }
  statements::Update(db, "treasury_master", collection,
                     {{"Total_Bank_Amount_Local_Currency", Value(total_nl)},
                      {"Total_Fee", Value(total_fee)},
                      {"Total_Fee_Local_Currency", Value(total_fee_local)},
                      {"Total_Exchange_Gain_Loss", Value(total_gain_loss)}});
  addons::AttachProcessLog(db, id, company, log);
  addons::AttachProcessLog(db, collection, company, log);
  unit.Commit();
  // The token is asked for the posting that follows elsewhere; its failure
  // changes nothing here.
  try {
    RequestCompanyToken(db, company);
  } catch (const std::exception&) {
  }
  return "OK";
}

}  // namespace

std::string CreateSMBPaymentsTrCo(TZRKUserSession& session, const std::string& id) {
  return RunMonthCommand(session, id, kTag, [&](const TSmbMonth& month) { return Collect(session, id, month); });
}

}  // namespace brulon::zimzam
