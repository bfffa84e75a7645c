// Payment-complement records of posted collections: one sat_payments_master
// row per collection and one sat_payments_detail row per paid invoice.
#include <stdexcept>
#include <string>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/value.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "treasury/process_treasury.h"
#include "treasury/sat_payments.h"
#include "treasury/tax_groups.h"

namespace brulon {
namespace {

using statements::Open;

enum class ComplementVersion { Pagos10, Pagos20 };

constexpr std::string_view kTag20 = "TprocessTreasury.CreateSatPayment20";
constexpr std::string_view kTag10 = "TprocessTreasury.CreateSatPayment10";

// The collection with its currency's SAT code, the tax ids of both banks and
// the number of our account.
constexpr std::string_view kSelectCollection =
    "SELECT tm.*, cur.[SAT_Moneda_Id] AS Currency_SAT_Code, source_bank.[RFC] AS Source_Bank_RFC, "
    "beneficiary_bank.[RFC] AS Beneficiary_Bank_RFC, our.[Account_Number] AS Our_Account_Number "
    "FROM *database*.[treasury_master] tm "
    "LEFT JOIN *database*.[currencies] cur ON cur.[Id] = tm.[Currency_Id] "
    "LEFT JOIN *database*.[banks] sb ON sb.[Id] = tm.[Treasury_Source_Bank_Id] "
    "LEFT JOIN *globaldatabase*.[sat_banco] source_bank ON source_bank.[Id] = sb.[Bank] "
    "LEFT JOIN *database*.[banks] bb ON bb.[Id] = tm.[Treasury_Beneficiary_Bank_Id] "
    "LEFT JOIN *globaldatabase*.[sat_banco] beneficiary_bank ON beneficiary_bank.[Id] = bb.[Bank] "
    "LEFT JOIN *database*.[treasury_our_account] our ON our.[Id] = tm.[Treasury_Source_Our_Account_Id] "
    "WHERE tm.[Id] = '*currentid*'";
constexpr std::string_view kSelectLines =
    "SELECT [Id], [Line], [Purchases_Sales_Id], [Amount] FROM *database*.[treasury_detail] "
    "WHERE [Treasury_Id] = '*currentid*' ORDER BY [Line], [Id]";
// A document's newest stamped electronic invoice, else its first one.
constexpr std::string_view kSelectInvoice =
    "SELECT [Id], [Currency_Id], [Currency_Exchange], [Total_Amount] FROM *database*.[electronic_invoice] "
    "WHERE [Source_Id] = '*currentid*' "
    "ORDER BY CASE WHEN [Status] = 70 THEN 0 ELSE 1 END, CASE WHEN [Status] = 70 THEN [DateTime] END DESC, [Id] "
    "LIMIT 1";
// The payments of a document in the company's posted treasury documents
// (above 10, below 75: neither pending nor reversed), this one included.
constexpr std::string_view kSelectPaymentsOfDocument =
    "SELECT td.[Id], td.[Amount], tm.[Currency_Exchange], cur.[SAT_Moneda_Id] AS Currency_SAT_Code "
    "FROM *database*.[treasury_detail] td "
    "JOIN *database*.[treasury_master] tm ON tm.[Id] = td.[Treasury_Id] "
    "JOIN *database*.[purchases_sales_master] psm ON psm.[Id] = td.[Purchases_Sales_Id] "
    "LEFT JOIN *database*.[currencies] cur ON cur.[Id] = tm.[Currency_Id] "
    "WHERE td.[Company] = '*collectioncompany*' AND td.[Purchases_Sales_Id] = '*currentid*' "
    "AND tm.[Status] > 10 AND tm.[Status] < 75 ORDER BY td.[Line], td.[Id]";
// The INI text of the newest invoice the record pays.
constexpr std::string_view kSelectNewestInvoiceText =
    "SELECT ei.[Source_Text] FROM *database*.[sat_payments_detail] spd "
    "JOIN *database*.[electronic_invoice] ei ON ei.[Id] = spd.[electronic_invoice_id] "
    "WHERE spd.[sat_payment_id] = '*currentid*' ORDER BY ei.[DateTime] DESC LIMIT 1";

constexpr std::string_view kNotFound = "Error: No existe la TrCo ";
constexpr std::string_view kNotCollection = "Error: No se puede generar complemento ya que no es una TrCo ";

constexpr std::string_view kLocalCurrency = "MXN";

// Exchange rate of a currency in pesos; the peso itself and a missing rate count 1.
double PesoRate(const std::string& currency, double rate) {
  return currency == kLocalCurrency || rate == 0 ? 1 : rate;
}

// Units of the invoice's currency per unit of the payment's, as SAT defines
// EquivalenciaDR (and TipoCambioDR of Pagos 1.0); 1 for equal currencies.
double Equivalence(const std::string& payment_currency, double payment_rate, const std::string& invoice_currency,
                   double invoice_rate) {
  if (payment_currency == invoice_currency) return 1;
  return RoundHalfEven(PesoRate(payment_currency, payment_rate) / PesoRate(invoice_currency, invoice_rate), 10);
}

TCurrency Cents(double amount) { return TCurrency::FromDouble(RoundHalfEven(amount, 2)); }

struct TPaidInvoice {
  std::string id;  // empty: the document has no electronic invoice
  std::string currency;
  double rate = 0;
  Value total_amount;
};

TPaidInvoice ReadPaidInvoice(TZRKUserSession& db, std::string_view tag, const std::string& document_id) {
  TQuery invoice{"electronic_invoice"};
  Open(db, invoice, kSelectInvoice, tag, document_id);
  TPaidInvoice paid;
  if (invoice.IsEmpty()) return paid;
  paid.id = invoice.AsString("Id");
  paid.currency = invoice.AsString("Currency_Id");
  paid.rate = FieldNumber(invoice, "Currency_Exchange");
  paid.total_amount = invoice.FieldByName("Total_Amount");
  return paid;
}

// The instalment number of a line and the other payments of its document,
// each in the invoice's currency.
struct TInstalment {
  int64_t number = 0;
  TCurrency other_payments;
};

TInstalment CountPayments(TZRKUserSession& db, std::string_view tag, const std::string& company,
                          const std::string& line_id, const std::string& document_id, const TPaidInvoice& invoice) {
  TQuery payments{"PaymentsOfDocument"};
  Open(db, payments, kSelectPaymentsOfDocument, tag, document_id,
       {statements::Param("collectioncompany", company)});
  TInstalment instalment;
  for (payments.First(); !payments.Eof(); payments.Next()) {
    ++instalment.number;
    if (payments.AsString("Id") == line_id) continue;
    const double equivalence = Equivalence(payments.AsString("Currency_SAT_Code"),
                                           FieldNumber(payments, "Currency_Exchange"), invoice.currency, invoice.rate);
    instalment.other_payments += Cents(FieldNumber(payments, "Amount") * equivalence);
  }
  return instalment;
}

std::string FormaDePagoP10(const std::string& treasury_type) {
  if (treasury_type == "Tr") return "03";
  if (treasury_type == "Ch") return "02";
  return "";
}

Value TextOrNull(const std::string& text) { return text.empty() ? Value() : Value(text); }

std::string CreateSatPayment(TZRKUserSession& db, std::string_view id, ComplementVersion version) {
  const bool v20 = version == ComplementVersion::Pagos20;
  const std::string_view tag = v20 ? kTag20 : kTag10;
  TQuery collection{"treasury_master"};
  Open(db, collection, kSelectCollection, tag, id);
  if (collection.IsEmpty()) return std::string(kNotFound) + std::string(id);
  if (collection.AsString("Type_Code") != "TrCo") return std::string(kNotCollection) + std::string(id);

  const std::string company = collection.AsString("Company");
  const std::string moneda = collection.AsString("Currency_SAT_Code");
  const bool foreign = moneda != kLocalCurrency;
  const double amount = FieldNumber(collection, "Treasury_Amount");
  const double rate = FieldNumber(collection, "Currency_Exchange");

  TQuery lines{"treasury_detail"};
  Open(db, lines, kSelectLines, tag, id);

  // Counter, record, lines and tax figures stay together or not at all.
  TTransactionGuard unit(db);
  const int64_t number = TakeNextNumber(db, "next_numbers", "Sat_Payments", company);
  const std::string master_id = db.NewId10();
  TFieldValues master = {
      {"Id", master_id},
      {"Version", v20 ? "2.0" : "1.0"},
      {"Serie", "PA"},
      {"Numero", number},
      {"FechaEmision", Value::DateTime(Now())},
      {"FechaPago", collection.FieldByName("DateTime")},
      {"Customer_Supplier_Contact_Legal_Entity_Id", collection.FieldByName("Customer_Supplier_Contact_Legal_Entity_Id")},
      {"Tercero", 0},
      {"MonedaP", moneda},
      {"Monto", amount},
      {"RfcEmisorCtaBen", collection.AsString("Source_Bank_RFC")},
      {"RfcEmisorCtaOrd", collection.AsString("Beneficiary_Bank_RFC")},
      {"CtaOrdenante", collection.AsString("Treasury_Beneficiary_Bank_Account")},
      {"CtaBeneficiario", collection.AsString(v20 ? "Our_Account_Number" : "Treasury_Source_Bank_Account")},
      {"NumOperacion", collection.AsString("Treasury_Check_Number")},
      {"Status", 10},
      {"Treasury_Id", std::string(id)},
      {"Company", company}};
  if (foreign) SetColumn(master, "TipoCambioP", rate);
  if (v20) {
    const std::string forma = collection.AsString("SAT_FormaDePagoP");
    SetColumn(master, "FormaDePagoP", forma.empty() ? "03" : forma);
    SetColumn(master, "MontoTotalPagos", foreign ? amount * rate : amount);
    SetColumn(master, "NomBancoOrdExt", collection.AsString("Treasury_Beneficiary_Bank_Name"));
    for (std::string_view column : {"TipoCadPago", "CertPago", "CadPago", "SelloPago"})
      SetColumn(master, column, collection.AsString("SAT_" + std::string(column)));
    SetColumn(master, "email", collection.AsString("email"));
  } else {
    SetColumn(master, "FormaDePagoP", TextOrNull(FormaDePagoP10(collection.AsString("Treasury_Type"))));
  }
  statements::Insert(db, "sat_payments_master", master);

  TTableRows details("sat_payments_detail",
                     {"Id", "Linea", "electronic_invoice_id", v20 ? "EquivalenciaDR" : "TipoCambioDR",
                      "NumParcialidad", "ImpSaldoAnt", "ImpPagado", "ImpSaldoInsoluto", "sat_payment_id", "Company"});
  for (lines.First(); !lines.Eof(); lines.Next()) {
    const std::string line_id = lines.AsString("Id");
    const std::string document_id = lines.AsString("Purchases_Sales_Id");
    const TPaidInvoice invoice = ReadPaidInvoice(db, tag, document_id);
    const TInstalment instalment = CountPayments(db, tag, company, line_id, document_id, invoice);
    // The record's amounts are in the invoice's currency.
    const double equivalence = Equivalence(moneda, rate, invoice.currency, invoice.rate);
    const TCurrency paid = Cents(FieldNumber(lines, "Amount") * equivalence);
    std::vector<Value>& row = details.Append();
    row = {db.NewId10(), lines.FieldByName("Line"), TextOrNull(invoice.id), Value(), instalment.number, Value(),
           paid, Value(), master_id, company};
    if (v20 || equivalence != 1) row[3] = equivalence;
    if (!invoice.id.empty()) {
      const TCurrency previous = NoNullNumber(invoice.total_amount).AsCurrency() - instalment.other_payments;
      row[5] = previous;
      row[7] = previous - paid;
    }
  }
  if (!details.Empty()) {
    const std::string inserted = details.Insert(db, db.EntityDatabase());
    if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
  }

  if (v20) {
    TprocessSatPayments taxes;
    taxes.SetZRKUserSession(&db);
    for (const std::vector<Value>& row : details.Rows())
      taxes.UpdateTaxesPaymentsdetail(NoNullString(row[2]), NoNullString(row[0]));
    // The payment's figures follow from all its lines; computed once they are written.
    taxes.UpdateTaxesPaymentsmaster(master_id);
  } else if (db.ParametersEntityRead("processTreasury", "SatPayments_Use_ElectronicInvoice_Ini_eMail", "false") ==
             "true") {
    TQuery text{"electronic_invoice"};
    Open(db, text, kSelectNewestInvoiceText, tag, master_id);
    const std::string ini = text.IsEmpty() ? "" : text.AsString("Source_Text");
    statements::Update(db, "sat_payments_master", master_id,
                       {{"email", IniTextReadString(ini, "Comprobante", "Correo", "")}});
  }
  unit.Commit();
  return "";
}

}  // namespace

std::string TProcessTreasury::CreateSatPayment20(std::string_view TreasuryMasterId) {
  return CreateSatPayment(session(), TreasuryMasterId, ComplementVersion::Pagos20);
}

std::string TProcessTreasury::CreateSatPayment10(std::string_view TreasuryMasterId) {
  return CreateSatPayment(session(), TreasuryMasterId, ComplementVersion::Pagos10);
}

}  // namespace brulon
