// Payment-complement records of posted collections: one sat_payments_master
// row per collection and one sat_payments_detail row per paid invoice.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
#include "treasury/payment_tax_figures.h"
#include "treasury/process_treasury.h"
#include "treasury/sat_payments.h"
#include "treasury/tax_groups.h"

namespace brulon {
namespace {

using statements::Open;

// The version decides what CreateSatPayment fills in. Pagos20 takes payment form, certificate
// fields and e-mail from the collection and adds tax figures to the record and its lines. Pagos10
// derives the payment form from the treasury type, writes no tax columns and can take the e-mail
// from a paid invoice's INI text. The reads, the balance arithmetic and the write path are common,
// so a change there reaches both.
enum class ComplementVersion { Pagos10, Pagos20 };

constexpr std::string_view kTag20 = "TprocessTreasury.CreateSatPayment20";
constexpr std::string_view kTag10 = "TprocessTreasury.CreateSatPayment10";

// What the record takes of the collection, with its currency's SAT code, the
// tax ids of both banks and the number of our account, on each of its lines
// (one row without a line when it has none): the lines with the electronic
// invoice of the document each pays, the document's newest stamped one, else
// its first.
constexpr std::string_view kCollectionColumns =
    "tm.[Type_Code], tm.[Company], tm.[DateTime], tm.[Treasury_Amount], tm.[Currency_Exchange], "
    "tm.[Customer_Supplier_Contact_Legal_Entity_Id], tm.[Treasury_Type], tm.[Treasury_Check_Number], "
    "tm.[Treasury_Source_Bank_Account], tm.[Treasury_Beneficiary_Bank_Account], tm.[Treasury_Beneficiary_Bank_Name], "
    "tm.[SAT_FormaDePagoP], tm.[SAT_TipoCadPago], tm.[SAT_CertPago], tm.[SAT_CadPago], tm.[SAT_SelloPago], tm.[email], "
    "cur.[SAT_Moneda_Id] AS Currency_SAT_Code, source_bank.[RFC] AS Source_Bank_RFC, "
    "beneficiary_bank.[RFC] AS Beneficiary_Bank_RFC, our.[Account_Number] AS Our_Account_Number, "
    "td.[Id] AS Line_Row_Id, td.[Line], td.[Purchases_Sales_Id], td.[Amount], ei.[Id] AS Invoice_Id, "
    "ei.[Currency_Id] AS Invoice_Currency, ei.[Currency_Exchange] AS Invoice_Rate, ei.[Total_Amount] AS Invoice_Total";
// The left joins keep a collection that lacks a bank, an account or lines. The subquery must yield
// at most one invoice, or a line would come back twice and be recorded twice. Invoices with Status
// 70 sort first, newest DateTime on top; the others get a NULL there, so the lowest Id decides.
// The test against '' keeps a line without a document from matching invoices whose Source_Id is
// empty.
constexpr std::string_view kCollectionFrom =
    " FROM *database*.[treasury_master] tm "
    "LEFT JOIN *database*.[currencies] cur ON cur.[Id] = tm.[Currency_Id] "
    "LEFT JOIN *database*.[banks] sb ON sb.[Id] = tm.[Treasury_Source_Bank_Id] "
    "LEFT JOIN *globaldatabase*.[sat_banco] source_bank ON source_bank.[Id] = sb.[Bank] "
    "LEFT JOIN *database*.[banks] bb ON bb.[Id] = tm.[Treasury_Beneficiary_Bank_Id] "
    "LEFT JOIN *globaldatabase*.[sat_banco] beneficiary_bank ON beneficiary_bank.[Id] = bb.[Bank] "
    "LEFT JOIN *database*.[treasury_our_account] our ON our.[Id] = tm.[Treasury_Source_Our_Account_Id] "
    "LEFT JOIN *database*.[treasury_detail] td ON td.[Treasury_Id] = tm.[Id] "
    "LEFT JOIN *database*.[electronic_invoice] ei ON ei.[Id] = (SELECT e.[Id] FROM *database*.[electronic_invoice] e "
    "WHERE e.[Source_Id] = td.[Purchases_Sales_Id] AND td.[Purchases_Sales_Id] <> '' "
    "ORDER BY CASE WHEN e.[Status] = 70 THEN 0 ELSE 1 END, CASE WHEN e.[Status] = 70 THEN e.[DateTime] END DESC, "
    "e.[Id] LIMIT 1) ";
constexpr std::string_view kCollectionOne = "WHERE tm.[Id] = '*currentid*' ORDER BY td.[Line], td.[Id]";
// Sorting by tm.[Id] first keeps the rows of one collection next to each other, with its lines in
// the same order as in the single read.
constexpr std::string_view kCollectionsOfBatch =
    "WHERE tm.[Id] IN (*documents*) ORDER BY tm.[Id], td.[Line], td.[Id]";
// The INI text of the newest invoice the record pays.
constexpr std::string_view kSelectNewestInvoiceText =
    "SELECT ei.[Source_Text] FROM *database*.[sat_payments_detail] spd "
    "JOIN *database*.[electronic_invoice] ei ON ei.[Id] = spd.[electronic_invoice_id] "
    "WHERE spd.[sat_payment_id] = '*currentid*' ORDER BY ei.[DateTime] DESC LIMIT 1";

// Both texts are returned by CreateSatPayment, not thrown, with the id appended; an empty result
// means success. Failures while the record is being built or written are thrown instead.
constexpr std::string_view kNotFound = "Error: No existe la TrCo ";
constexpr std::string_view kNotCollection = "Error: No se puede generar complemento ya que no es una TrCo ";

// Compared with the currency's SAT code. Any other code, a missing one included, makes the payment
// foreign.
constexpr std::string_view kLocalCurrency = "MXN";

struct TPaidInvoice {
  std::string id;  // empty: the document has no electronic invoice
  std::string currency;
  double rate = 0;
  Value total_amount;
};

// Reads the row on which the dataset stands and does not move it, so the caller must be on a line
// row.
TPaidInvoice PaidInvoiceOf(const TDataset& line) {
  TPaidInvoice paid;
  paid.id = line.AsString("Invoice_Id");
  paid.currency = line.AsString("Invoice_Currency");
  paid.rate = FieldNumber(line, "Invoice_Rate");
  paid.total_amount = line.FieldByName("Invoice_Total");
  return paid;
}

// The posted payments (above 10, below 75) of the documents that the lines
// of a collection of `company` pay, this collection's included.
TPaymentsByDocument ReadPaymentsOfDocuments(TZRKUserSession& db, TDataset& lines, const std::string& company) {
  std::vector<std::string> documents;
  for (lines.First(); !lines.Eof(); lines.Next())
    if (!lines.FieldByName("Line_Row_Id").IsNull()) documents.push_back(lines.AsString("Purchases_Sales_Id"));
  // The loop leaves the dataset at its end. ReadLinePaidInInvoiceCurrency reads Currency_Exchange
  // right after this call and needs the first row again.
  lines.First();
  TQuery rows{"PaymentsOfDocuments"};
  ReadDocumentsWithPayments(db, rows, documents, company);
  TPaymentsByDocument payments;
  for (rows.First(); !rows.Eof(); rows.Next()) AddDocumentPayment(payments, rows);
  return payments;
}

// The taxes of every invoice that the lines pay, by invoice id: those the
// batch has read already (`kept`), the others read now.
TInvoiceTaxesById LinesInvoiceTaxes(TZRKUserSession& db, TDataset& lines, const TInvoiceTaxesById* kept) {
  TInvoiceTaxesById taxes;
  std::vector<std::string> unread;
  for (lines.First(); !lines.Eof(); lines.Next()) {
    const std::string invoice = lines.AsString("Invoice_Id");
    // Several lines may pay the same invoice; its taxes are needed once. Lines without an invoice
    // add nothing to the map.
    if (invoice.empty() || taxes.contains(invoice)) continue;
    // Without kept taxes the iterator is a mere placeholder: the test of `kept` below comes first,
    // so it is never compared.
    auto known = kept ? kept->find(invoice) : TInvoiceTaxesById::const_iterator();
    if (kept && known != kept->end())
      taxes.emplace(invoice, known->second);
    else if (std::find(unread.begin(), unread.end(), invoice) == unread.end())
      unread.push_back(invoice);
  }
  // The ids in `unread` are by construction absent from `taxes`, so the merge drops nothing. Taxes
  // found in `kept` were copied, which leaves the batch's own map untouched.
  taxes.merge(ReadInvoiceTaxes(db, unread));
  return taxes;
}

// The instalment number of a line and the other payments of its document,
// each in the invoice's currency.
struct TInstalment {
  // Counts the document's payments, the line's own among them.
  int64_t number = 0;
  TCurrency other_payments;
};

// Payments may be in different currencies, so each is converted before it is added. With payments
// of 100, 200 and 300 in the invoice's currency and the line being the one of 200, the number is 3
// and the other payments add up to 400. A document that is not in the map gives number 0 and no
// other payments.
TInstalment CountPayments(const TPaymentsByDocument& payments, const std::string& line_id,
                          const std::string& document_id, const TPaidInvoice& invoice) {
  TInstalment instalment;
  auto found = payments.find(document_id);
  if (found == payments.end()) return instalment;
  for (const TDocumentPayment& payment : found->second) {
    ++instalment.number;
    if (payment.line_id == line_id) continue;
    instalment.other_payments +=
        InInvoiceCurrency(payment.amount, payment.currency, payment.rate, invoice.currency, invoice.rate);
  }
  return instalment;
}

// What the lines of a collection read by PaymentRecordRead pay, one entry a
// line row (rows without a line are left out), in their order.
struct TLineAmounts {
  std::string line_id;
  TInstalment instalment;
  std::optional<TCurrency> previous;  // ImpSaldoAnt; none without an invoice
  // Holds the amount in the invoice's currency and the equivalence, filled in once all lines have
  // been collected.
  TPaidInInvoice paid;
};

// `own`: a line that pays the invoice given, whatever its document's is.
struct TLineInvoice {
  std::string line_id;
  TPaidInvoice invoice;
};

// Works in two passes because PaidInInvoiceCurrency takes the lines of the payment together. The
// first pass collects each line's instalment and previous balance, the second hands the results
// back by position, so `amounts` and `paying` must grow in step. Moves the cursor of `lines` and
// leaves it at the end.
std::vector<TLineAmounts> LineAmounts(TDataset& lines, const TPaymentsByDocument& payments,
                                      std::string_view moneda, double rate, const TLineInvoice* own = nullptr) {
  std::vector<TLineAmounts> amounts;
  std::vector<TPaymentLine> paying;
  for (lines.First(); !lines.Eof(); lines.Next()) {
    if (lines.FieldByName("Line_Row_Id").IsNull()) continue;
    TLineAmounts& line = amounts.emplace_back();
    line.line_id = lines.AsString("Line_Row_Id");
    // The replacement invoice applies to a single line; the others keep the invoice that came with
    // the read.
    const TPaidInvoice invoice = own && own->line_id == line.line_id ? own->invoice : PaidInvoiceOf(lines);
    line.instalment = CountPayments(payments, line.line_id, lines.AsString("Purchases_Sales_Id"), invoice);
    // The balance before this payment is the invoice total less the other payments: 1000 with 400
    // paid elsewhere gives 600. Without an invoice it stays unset, which is different from a
    // balance of zero.
    if (!invoice.id.empty())
      line.previous = NoNullNumber(invoice.total_amount).AsCurrency() - line.instalment.other_payments;
    paying.push_back({FieldNumber(lines, "Amount"), invoice.currency, invoice.rate, line.previous});
  }
  const std::vector<TPaidInInvoice> paid = PaidInInvoiceCurrency(moneda, rate, paying);
  for (size_t i = 0; i < amounts.size(); ++i) amounts[i].paid = paid[i];
  return amounts;
}

// Used for 1.0 only. Any type other than Tr and Ch gives an empty text, which the caller stores as
// null through TextOrNull.
std::string FormaDePagoP10(const std::string& treasury_type) {
  if (treasury_type == "Tr") return "03";
  if (treasury_type == "Ch") return "02";
  return "";
}

Value TextOrNull(const std::string& text) { return text.empty() ? Value() : Value(text); }

// Runs in a fixed order: read and check the collection, take the number, build record and lines in
// memory, then write them or append them to the caller's list. A dataset passed in `read` must
// have the columns of PaymentRecordRead and hold the rows of this one collection, since its rows
// are not filtered by `id`. With `callers_unit` the transaction, and so the commit, belongs to the
// caller.
std::string CreateSatPayment(TZRKUserSession& db, std::string_view id, ComplementVersion version, bool callers_unit,
                             TDataset* read, const TPaymentsByDocument* read_payments,
                             const TInvoiceTaxesById* kept_taxes, TUnitWrites* writes,
                             std::optional<int64_t> taken, bool number_at_commit) {
  const bool v20 = version == ComplementVersion::Pagos20;
  const std::string_view tag = v20 ? kTag20 : kTag10;
  // The collection and its lines in one read; a row without a line is none.
  TQuery own{"treasury_master"};
  TDataset& collection = read ? *read : own;
  if (read)
    collection.First();
  else
    Open(db, collection, TProcessTreasury::PaymentRecordRead(), tag, id);
  if (collection.IsEmpty()) return std::string(kNotFound) + std::string(id);
  if (collection.AsString("Type_Code") != "TrCo") return std::string(kNotCollection) + std::string(id);

  const std::string company = collection.AsString("Company");
  const std::string moneda = collection.AsString("Currency_SAT_Code");
  const bool foreign = moneda != kLocalCurrency;
  const double amount = FieldNumber(collection, "Treasury_Amount");
  const double rate = FieldNumber(collection, "Currency_Exchange");

  // Every read of the record is made before it is written: a statement per
  // kind of row, whatever the number of lines.
  TDataset& lines = collection;
  const TPaymentsByDocument payments =
      read_payments ? *read_payments : ReadPaymentsOfDocuments(db, collection, company);
  const TInvoiceTaxesById invoice_taxes = v20 ? LinesInvoiceTaxes(db, lines, kept_taxes) : TInvoiceTaxesById{};
  // The reads above can leave the cursor at the end, and the master fields below come from the
  // current row.
  collection.First();

  // Counter, record, lines and tax figures stay together or not at all.
  std::optional<TTransactionGuard> unit;
  // Left empty when the caller already has a transaction open; the commit at the end is then
  // skipped as well.
  if (!callers_unit) unit.emplace(db);
  // The e-mail of 1.0 is read from the invoices of the record's stored lines.
  const bool email_from_invoice =
      !v20 &&
      db.ParametersEntityRead("processTreasury", "SatPayments_Use_ElectronicInvoice_Ini_eMail", "false") == "true";
  // Taking the number at commit needs a caller's list to put the step in. It is ruled out when the
  // e-mail comes from the invoices, because the record must then be stored before this method
  // returns.
  const bool server_number = number_at_commit && writes && !email_from_invoice;
  // A server's number is taken with the record's insert.
  const int64_t number = server_number ? 0
                         : taken       ? *taken
                                       : TakeNextNumber(db, "next_numbers", "Sat_Payments", company);
  // Made before any insert because each detail row carries it in sat_payment_id.
  const std::string master_id = db.NewId10();
  // In a collection the source side is our account and the beneficiary side is the payer's. That
  // is why the source bank fills RfcEmisorCtaBen and the beneficiary bank fills RfcEmisorCtaOrd.
  TFieldValues master = {
      {"Id", master_id},
      {"Version", v20 ? "2.0" : "1.0"},
      {"Serie", "PA"},
      {"FechaEmision", Value::DateTime(Now())},
      {"FechaPago", collection.FieldByName("DateTime")},
      {"Customer_Supplier_Contact_Legal_Entity_Id",
       collection.FieldByName("Customer_Supplier_Contact_Legal_Entity_Id")},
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
    SetColumn(master, "NomBancoOrdExt", collection.AsString("Treasury_Beneficiary_Bank_Name"));
    // The collection's columns have the same names with SAT_ in front: CertPago is read from
    // SAT_CertPago.
    for (std::string_view column : {"TipoCadPago", "CertPago", "CadPago", "SelloPago"})
      SetColumn(master, column, collection.AsString("SAT_" + std::string(column)));
    SetColumn(master, "email", collection.AsString("email"));
  } else {
    SetColumn(master, "FormaDePagoP", TextOrNull(FormaDePagoP10(collection.AsString("Treasury_Type"))));
  }
  // Version 2.0 lines carry their tax figures, computed before they are written.
  std::vector<std::string> columns = {"Id",          "Linea",         "electronic_invoice_id",
                                      v20 ? "EquivalenciaDR" : "TipoCambioDR",
                                      "NumParcialidad", "ImpSaldoAnt", "ImpPagado",
                                      "ImpSaldoInsoluto", "sat_payment_id", "Company"};
  // Ten columns come before the tax columns, so those start at index 10. Rows are filled by
  // position: adding or moving a column above also shifts the indexes 3, 5 and 7 used below.
  const size_t tax_columns_at = columns.size();
  if (v20)
    for (const auto& [column, value] : ClearedPaymentDetailTaxColumns()) columns.push_back(column);
  TTableRows details("sat_payments_detail", columns);
  const std::vector<TLineAmounts> amounts = LineAmounts(lines, payments, moneda, rate);
  // Advances only on rows with a line, the same rows that LineAmounts keeps, so the index and the
  // cursor stay on the same line.
  size_t at_line = 0;
  for (lines.First(); !lines.Eof(); lines.Next()) {
    if (lines.FieldByName("Line_Row_Id").IsNull()) continue;
    // Hides the outer `amount`, the payment's total, until the loop body ends; the total is used
    // again for MontoTotalPagos.
    const TLineAmounts& amount = amounts[at_line++];
    const TPaidInvoice invoice = PaidInvoiceOf(lines);
    // The record's amounts are in the invoice's currency.
    const TCurrency paid = amount.paid.paid;
    const std::string detail_id = db.NewId10();
    std::vector<Value>& row = details.Append();
    row = {detail_id, lines.FieldByName("Line"), TextOrNull(invoice.id), Value(), amount.instalment.number, Value(),
           paid, Value(), master_id, company};
    // Pads the row with nulls up to the tax columns of 2.0; for 1.0 the size is already right.
    row.resize(columns.size());
    // Pagos 1.0 writes its rate only between different currencies.
    if (v20 || moneda != invoice.currency) row[3] = amount.paid.equivalence;
    // With a previous balance of 600 and 200 paid, ImpSaldoInsoluto becomes 400. A line without an
    // invoice keeps both balances null.
    if (amount.previous) {
      row[5] = *amount.previous;
      row[7] = *amount.previous - paid;
    }
    if (v20) {
      size_t at = tax_columns_at;
      auto taxes = invoice_taxes.find(invoice.id);
      // Stands in for a line without an invoice, or one whose taxes were not found, so that the
      // tax columns are still produced.
      const TInvoiceTaxes none;
      for (auto& [column, value] :
           PaymentDetailTaxColumns(taxes == invoice_taxes.end() ? none : taxes->second, paid.ToDouble(), invoice.id,
                                   detail_id))
        row[at++] = std::move(value);
    }
  }

  if (v20) {
    // The payment's figures follow from all its lines, as they will be
    // stored: the record is written once, with them.
    const TPaymentTaxFigures figures = PaymentTaxFiguresOfRows(details, "", "Linea", master_id);
    // Checked before anything is added to the list of writes, so a payment with too many tax
    // groups leaves no part of its record there.
    if (!figures.Groups().FitSlots()) throw std::runtime_error(std::string(kTooManyTaxGroups));
    const double monto = StoredDecimal(amount, 2);
    // Zero means that there is no rate, as in a local payment; the tax columns are then computed
    // with a rate of 1.
    const double tipo_cambio = foreign ? StoredDecimal(rate, 6) : 0;
    for (auto& [column, value] : PaymentTaxColumns(figures, tipo_cambio == 0 ? 1 : tipo_cambio, ""))
      SetColumn(master, column, std::move(value));
    // Expressed in local currency: 100 at a rate of 17.5 gives 1750, while a local payment of 100
    // stays 100.
    SetColumn(master, "MontoTotalPagos", foreign ? monto * tipo_cambio : monto);
  }
  // The caller's writes go with the record's, in one round trip, as its own
  // statements would go.
  TUnitWrites now;
  // When the writes go to the caller's list, nothing of the record is stored yet on return and the
  // caller has to run them. Otherwise they gather in `now` and are sent below.
  TUnitWrites& together = writes && !email_from_invoice ? *writes : now;
  std::vector<TComputedColumn> computed;
  if (!server_number) {
    SetColumn(master, "Numero", number);
  } else {
    // The step right before the record that takes its number.
    for (TDialectStatement& step : NextNumberStepsAtCommit("next_numbers", "Sat_Payments", company))
      together.push_back({"NextNumber", std::move(step)});
    // Numero gets no value here; it is computed from the counter step just added, so no other
    // write may come between that step and the record.
    computed.push_back(TakenAtCommit("Numero"));
  }
  // The record enters the list ahead of its detail rows, and its statement is filled in before the
  // list grows again.
  TUnitWrite& record = together.emplace_back(TUnitWrite{"WriteRow", {}});
  if (std::string refused = db.InsertRowStatement(TSchemaDatabase::Company, "sat_payments_master", master,
                                                  record.statement, computed);
      !IsOkResult(refused))
    throw std::runtime_error(refused);
  std::vector<TDialectStatement> inserts;
  if (std::string refused = details.InsertStatements(db.EntityDatabase(), inserts); !IsOkResult(refused))
    throw std::runtime_error(refused);
  for (TDialectStatement& insert : inserts) together.push_back({"ExecuteQuery", std::move(insert)});
  WriteTogether(db, now);

  // This has to follow the write, because the query finds the invoices through the detail rows
  // just stored. If no invoice is found, the e-mail is set to an empty text.
  if (email_from_invoice) {
    TQuery text{"electronic_invoice"};
    Open(db, text, kSelectNewestInvoiceText, tag, master_id);
    const std::string ini = text.IsEmpty() ? "" : text.AsString("Source_Text");
    statements::Update(db, "sat_payments_master", master_id,
                       {{"email", IniTextReadString(ini, "Comprobante", "Correo", "")}});
  }
  if (unit) unit->Commit();
  return "";
}

}  // namespace

// Computes all lines of the collection as CreateSatPayment does, but with the given invoice in
// place of the line's own, and returns that line's share. The payment currency comes from the
// caller, the rate from the collection. Throws when the line is not among the collection's lines.
TPaidInInvoice ReadLinePaidInInvoiceCurrency(TZRKUserSession& db, std::string_view tag, std::string_view treasury_id,
                                             std::string_view payment_currency, std::string_view line_id,
                                             std::string_view invoice_id, std::string_view invoice_currency,
                                             double invoice_rate, const Value& invoice_total) {
  TQuery collection{"treasury_master"};
  Open(db, collection, TProcessTreasury::PaymentRecordRead(), tag, treasury_id);
  const TPaymentsByDocument payments = ReadPaymentsOfDocuments(db, collection, collection.AsString("Company"));
  const TLineInvoice own{std::string(line_id),
                         {std::string(invoice_id), std::string(invoice_currency), invoice_rate, invoice_total}};
  for (const TLineAmounts& line :
       LineAmounts(collection, payments, payment_currency, FieldNumber(collection, "Currency_Exchange"), &own))
    if (line.line_id == line_id) return line.paid;
  throw std::runtime_error("Error: La línea de tesorería " + std::string(line_id) + " no es del documento " +
                           std::string(treasury_id));
}

std::string TProcessTreasury::CreateSatPayment20(std::string_view TreasuryMasterId, bool callers_unit, TDataset* read,
                                                 const TPaymentsByDocument* payments, TUnitWrites* writes,
                                                 std::optional<int64_t> number, bool number_at_commit) {
  // BatchInvoiceTaxes may supply taxes already read for the batch; with a null pointer they are
  // all read for this collection.
  return CreateSatPayment(session(), TreasuryMasterId, ComplementVersion::Pagos20, callers_unit, read, payments,
                          BatchInvoiceTaxes(), writes, number, number_at_commit);
}

std::string TProcessTreasury::CreateSatPayment10(std::string_view TreasuryMasterId, bool callers_unit, TDataset* read,
                                                 const TPaymentsByDocument* payments, TUnitWrites* writes,
                                                 std::optional<int64_t> number, bool number_at_commit) {
  // No kept taxes are passed, since 1.0 computes no tax figures.
  return CreateSatPayment(session(), TreasuryMasterId, ComplementVersion::Pagos10, callers_unit, read, payments,
                          nullptr, writes, number, number_at_commit);
}

// Extra columns go after the fixed ones and can use the aliases of the joins, such as tm or td.
// The single form expects *currentid* to be filled in, the batch form *documents*.
std::string TProcessTreasury::PaymentRecordRead(std::string_view more_columns, bool batch) {
  std::string sql = "SELECT " + std::string(kCollectionColumns);
  if (!more_columns.empty()) sql.append(", ").append(more_columns);
  return sql.append(kCollectionFrom).append(batch ? kCollectionsOfBatch : kCollectionOne);
}

}  // namespace brulon
