// The payments complements 1.0 and 2.0 of stored payment receipts copied into
// electronic_invoice_pago_master / _detail, and the monthly batch that
// refreshes a company's issued or received payment receipts of one month.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/extract/complement_pattern.h"
#include "cfdi/extract/process_cfdis.h"
#include "cfdi/model/cfdi_documents.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/strings/original_string_payments.h"
#include "cfdi/xml/xml_node.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {
namespace {

using complements::InsertRows;
using complements::NumberOrZero;
using complements::StrictNumber;

// Replaces the stored payment rows of an invoice with those found in its XML. A call reads the
// invoice, builds master and detail rows in memory, and only then deletes the old rows and inserts
// the new ones in one transaction, so an XML that does not convert touches nothing. The monthly
// batch marks its receipts in Status_Process, handles them in blocks with shared statements, and
// falls back to single calls when a block's writing fails. Marks are cleared per block and once
// more at the end.
constexpr std::string_view kMaster = "electronic_invoice_pago_master";
constexpr std::string_view kDetail = "electronic_invoice_pago_detail";
constexpr std::string_view kBulkTag = "TProcessCFDIs.CFDIs_Update_ComplementoPago_Bulk";
// The Status_Process value that claims a receipt for the batch. It is text because it is joined
// into the statements; marking, selecting and the final clearing must all use the same value.
constexpr std::string_view kMarker = "50";

// Numbered tax columns per payment and per related document.
constexpr int kRetentionColumns = 3;
// Both counts drive the column lists as well as CheckTaxCount. Raising one therefore needs the
// matching numbered columns in the tables: 3 stands for TrasladoImporteP1 to TrasladoImporteP3.
constexpr int kTransferColumns = 3;

// With `found` false the company and XML are empty, and DeletePaymentRows then leaves out its
// company condition.
struct TPaymentInvoice {
  bool found = false;
  std::string company, xml;
};

TPaymentInvoice ReadPaymentInvoice(TZRKUserSession& session, const std::string& id, std::string_view tag) {
  TQuery row{std::string(tag)};
  statements::Open(session, row,
                   "SELECT [Company], [XML] FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*' ", tag, id);
  TPaymentInvoice invoice;
  if (row.IsEmpty()) return invoice;
  invoice.found = true;
  invoice.company = row.AsString("Company");
  invoice.xml = row.AsString("XML");
  return invoice;
}

// The invoice's payment rows, details first. Rows of another company are
// kept; an invoice that no longer exists loses every row under its id.
void DeletePaymentRows(TZRKUserSession& session, const std::string& id, const TPaymentInvoice& invoice) {
  const std::string company = invoice.found ? " AND [Company]='*company*'" : "";
  // The company is passed in both cases; without `found` no placeholder in the statements refers
  // to it.
  const TSqlParams keys = {statements::Param("eiid", id), statements::Param("company", invoice.company)};
  // A join, not IN (SELECT ...): for a single-table DELETE with a subquery
  // the server scans the whole detail table. Qualified names, not aliases:
  // the server resolves a DELETE target alias against the default database.
  const std::string detail = "*database*.[" + std::string(kDetail) + "]";
  const std::string master = "*database*.[" + std::string(kMaster) + "]";
  const std::string both_companies =
      invoice.found ? " AND " + master + ".[Company]='*company*' AND " + detail + ".[Company]='*company*'" : "";
  // Details must go before masters, because the join reaches them through their master row. With
  // the masters deleted first it would match nothing and the details would stay behind.
  statements::Exec(session,
                   "DELETE " + detail + " FROM " + detail + " JOIN " + master + " ON " + master + ".[Id]=" + detail +
                       ".[Electronic_invoice_pago_master_id] WHERE " + master + ".[Electronic_Invoice_Id]='*eiid*'" +
                       both_companies,
                   keys);
  statements::Exec(session,
                   "DELETE FROM *database*.[" + std::string(kMaster) + "] WHERE [Electronic_Invoice_Id]='*eiid*'" +
                       company,
                   keys);
}

// A text assigned to a numeric column: empty stays Null, anything else
// must be a number.
Value TextNumber(std::string_view text) {
  // Keeps a missing amount apart from a zero one: "" gives Null, "0" gives 0 and "abc" raises. The
  // 1.0 rows use NumberOrZero instead, where all three give 0.
  if (Trim(text).empty()) return Value();
  return Value(StrictNumber(Trim(text)));
}

Value BoundNumber(double number) {
  // For values the document already returns as double: infinity and NaN are refused before they
  // reach a statement.
  if (!std::isfinite(number)) throw EConvertError("not a finite number");
  return Value(number);
}

// Only a NumParcialidad the element carries and above 0 is written.
template <class Docto>
Value Installment(const Docto& docto) {
  // The raw element is asked first, since the integer getter alone cannot tell a missing attribute
  // from a value. Missing gives Null, "0" gives Null, "2" gives 2.
  if (XmlAttrValue("NumParcialidad", docto.XML()) == kXmlNotFound) return Value();
  const int32_t number = docto.Get_NumParcialidad();
  return number > 0 ? Value(number) : Value();
}

// The Complemento children named like `root_text` of the stored XML loaded
// as Document, whatever version it declares.
template <class Document>
std::vector<TXMLNode> PaymentComplements(const std::string& xml, std::string_view root_text) {
  std::vector<TXMLNode> found;
  Document document;
  // A text that does not load gives an empty list, the same answer as a receipt without the
  // complement.
  if (!document.LoadFromString(xml)) return found;
  for (const TXMLNode& child : complements::ComplementChildren(document.Datos().Get_Complemento()))
    if (child.NodeName().find(root_text) != std::string::npos) found.push_back(child);
  return found;
}

// Sets `column` of the row by name.
class TRowWriter {
 public:
  // The writer keeps a reference to the row it appended. The callers finish one writer before
  // appending the next row to the same table, since an append may move the rows.
  explicit TRowWriter(TTableRows& rows) : rows_(rows), row_(rows.Append()) {}
  // Columns are addressed by name, so the order of the Set calls need not follow the column list.
  // A column that is not set keeps what Append put there.
  void Set(std::string_view column, Value value) { row_[rows_.ColumnIndex(column)] = std::move(value); }

 private:
  TTableRows& rows_;
  std::vector<Value>& row_;
};

const std::vector<std::string> kMasterColumns10 = {
    "Id",           "Version",         "FechaPago",       "FormaDePagoP",   "MonedaP",     "TipoCambioP",
    "Monto",        "NumOperacion",    "RfcEmisorCtaOrd", "NomBancoOrdExt", "CtaOrdenante", "RfcEmisorCtaBen",
    "CtaBeneficiario", "TipoCadPago",  "CertPago",        "CadPago",        "SelloPago",   "Electronic_Invoice_Id",
    "Company"};

// Differs from the 2.0 list in more than the taxes: TipoCambioDR and MetodoDePagoDR appear only
// here, EquivalenciaDR and ObjetoImpDR only there. Rows of the two versions therefore cannot share
// one insert.
const std::vector<std::string> kDetailColumns10 = {
    "Id",           "Line",      "IdDocumento",      "Serie",
    "Folio",        "MonedaDR",  "TipoCambioDR",     "MetodoDePagoDR",
    "NumParcialidad", "ImpSaldoAnt", "ImpPagado",    "ImpSaldoInsoluto",
    "Electronic_invoice_pago_master_id", "Company"};

// The text attributes a master row copies from its Pago, in both versions.
template <class Pago>
void SetPaymentTexts(TRowWriter& row, const Pago& pago) {
  row.Set("FechaPago", Value(pago.Get_FechaPago()));
  row.Set("FormaDePagoP", Value(pago.Get_FormaDePagoP()));
  row.Set("MonedaP", Value(pago.Get_MonedaP()));
  row.Set("NumOperacion", Value(pago.Get_NumOperacion()));
  row.Set("RfcEmisorCtaOrd", Value(pago.Get_RfcEmisorCtaOrd()));
  row.Set("NomBancoOrdExt", Value(pago.Get_NomBancoOrdExt()));
  row.Set("CtaOrdenante", Value(pago.Get_CtaOrdenante()));
  row.Set("RfcEmisorCtaBen", Value(pago.Get_RfcEmisorCtaBen()));
  row.Set("CtaBeneficiario", Value(pago.Get_CtaBeneficiario()));
  row.Set("TipoCadPago", Value(pago.Get_TipoCadPago()));
  row.Set("CertPago", Value(pago.Get_CertPago()));
  row.Set("CadPago", Value(pago.Get_CadPago()));
  row.Set("SelloPago", Value(pago.Get_SelloPago()));
}

void WritePagos10(TZRKUserSession& session, const std::string& id, const std::string& company,
                  const pagos10::TXMLPagos& pagos, TTableRows& masters, TTableRows& details) {
  for (int p = 0; p < pagos.Count(); ++p) {
    const auto pago = pagos.Get_Pago(p);
    // The id is drawn before anything is stored, so the details built below can already point to
    // their master.
    const std::string master_id = session.NewId10();
    TRowWriter master(masters);
    master.Set("Id", Value(master_id));
    master.Set("Version", Value(pagos.Get_Version()));
    SetPaymentTexts(master, pago);
    // In 1.0 an empty or unreadable amount becomes 0 and does not stop the receipt.
    master.Set("TipoCambioP", Value(NumberOrZero(pago.Get_TipoCambioP())));
    master.Set("Monto", Value(NumberOrZero(pago.Get_Monto())));
    master.Set("Electronic_Invoice_Id", Value(id));
    master.Set("Company", Value(company));
    const auto doctos = pago.Get_DoctoRelacionado();
    for (int d = 0; d < doctos.Count(); ++d) {
      const auto docto = doctos.Get_Item(d);
      TRowWriter detail(details);
      detail.Set("Id", Value(session.NewId10()));
      detail.Set("Line", Value(d + 1));
      detail.Set("IdDocumento", Value(docto.Get_IdDocumento()));
      detail.Set("Serie", Value(docto.Get_Serie()));
      detail.Set("Folio", Value(docto.Get_Folio()));
      detail.Set("MonedaDR", Value(docto.Get_MonedaDR()));
      // Without this test NumberOrZero would store a missing exchange rate as 0.
      if (!docto.Get_TipoCambioDR().empty()) detail.Set("TipoCambioDR", Value(NumberOrZero(docto.Get_TipoCambioDR())));
      detail.Set("MetodoDePagoDR", Value(docto.Get_MetodoDePagoDR()));
      detail.Set("NumParcialidad", Installment(docto));
      detail.Set("ImpSaldoAnt", Value(NumberOrZero(docto.Get_ImpSaldoAnt())));
      detail.Set("ImpPagado", Value(NumberOrZero(docto.Get_ImpPagado())));
      detail.Set("ImpSaldoInsoluto", Value(NumberOrZero(docto.Get_ImpSaldoInsoluto())));
      detail.Set("Electronic_invoice_pago_master_id", Value(master_id));
      detail.Set("Company", Value(company));
    }
  }
}

// Groups the columns by number, not by name: RetencionImpuestoP and RetencionImporteP with count 3
// give RetencionImpuestoP1, RetencionImporteP1, RetencionImpuestoP2 and so on, six in all.
std::vector<std::string> Numbered(const std::vector<std::string_view>& names, int count) {
  std::vector<std::string> columns;
  for (int n = 1; n <= count; ++n)
    for (std::string_view name : names) columns.push_back(std::string(name) + std::to_string(n));
  return columns;
}

// The first list is taken by value, so appending to it leaves a shared list such as
// kMasterColumns10 unchanged.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each name serves both as the attribute read from Totales and as the column written, so an entry
// must be spelt the same in the XML and in the master table.
constexpr std::string_view kTotals[] = {
    "TotalRetencionesIVA",       "TotalRetencionesISR",        "TotalRetencionesIEPS",
    "TotalTrasladosBaseIVA16",   "TotalTrasladosImpuestoIVA16", "TotalTrasladosBaseIVA8",
    "TotalTrasladosImpuestoIVA8", "TotalTrasladosBaseIVA0",    "TotalTrasladosImpuestoIVA0",
    "TotalTrasladosBaseIVAExento", "MontoTotalPagos"};

// Extends the 1.0 list, so a column added there also appears here. The sum is 19 shared columns, 2
// x 3 for retentions, 5 x 3 for transfers and 11 totals: 51.
std::vector<std::string> MasterColumns20() {
  std::vector<std::string> columns = Concat(kMasterColumns10, Numbered({"RetencionImpuestoP", "RetencionImporteP"},
                                                                       kRetentionColumns));
  columns = Concat(columns, Numbered({"TrasladoBaseP", "TrasladoImpuestoP", "TrasladoTipoFactorP",
                                      "TrasladoTasaOCuotaP", "TrasladoImporteP"},
                                     kTransferColumns));
  for (std::string_view total : kTotals) columns.emplace_back(total);
  return columns;
}

// Written out in full because the 1.0 detail list is not a subset of it. The 14 plain columns and
// 15 for each kind of tax make 44.
std::vector<std::string> DetailColumns20() {
  std::vector<std::string> columns = {"Id",          "Line",      "IdDocumento", "Serie",
                                      "Folio",       "MonedaDR",  "NumParcialidad", "EquivalenciaDR",
                                      "ObjetoImpDR", "ImpSaldoAnt", "ImpPagado", "ImpSaldoInsoluto",
                                      "Electronic_invoice_pago_master_id", "Company"};
  columns = Concat(columns, Numbered({"RetencionBaseDR", "RetencionImpuestoDR", "RetencionTipoFactorDR",
                                      "RetencionTasaOCuotaDR", "RetencionImporteDR"},
                                     kRetentionColumns));
  return Concat(columns, Numbered({"TrasladoBaseDR", "TrasladoImpuestoDR", "TrasladoTipoFactorDR",
                                   "TrasladoTasaOCuotaDR", "TrasladoImporteDR"},
                                  kTransferColumns));
}

// A payment whose taxes outnumber their columns fails its invoice whole,
// rather than losing the taxes that find no column.
void CheckTaxCount(int count, int columns, int payment) {
  // Three taxes pass and a fourth raises. The text begins with "Error", so FailureText hands it on
  // unchanged, and the payment number in it counts from 1.
  if (count > columns)
    throw std::runtime_error("Error: Pago " + std::to_string(payment) + ": más impuestos que columnas");
}

// Column names are put together from the parts: "Traslado" with n 2 writes TrasladoBaseDR2,
// TrasladoImpuestoDR2 and the other three. The caller must have checked the count, as an n above 3
// has no column in the list.
template <class Tax>
void SetDocumentTax(TRowWriter& row, std::string_view kind, int n, const Tax& tax) {
  const std::string suffix = "DR" + std::to_string(n);
  row.Set(std::string(kind) + "Base" + suffix, TextNumber(tax.Get_BaseDR()));
  row.Set(std::string(kind) + "Impuesto" + suffix, Value(tax.Get_ImpuestoDR()));
  row.Set(std::string(kind) + "TipoFactor" + suffix, Value(tax.Get_TipoFactorDR()));
  row.Set(std::string(kind) + "TasaOCuota" + suffix, TextNumber(tax.Get_TasaOCuotaDR()));
  row.Set(std::string(kind) + "Importe" + suffix, TextNumber(tax.Get_ImporteDR()));
}

void WritePagos20(TZRKUserSession& session, const std::string& id, const std::string& company,
                  const pagos20::TXMLPagos& pagos, TTableRows& masters, TTableRows& details) {
  // Totales belongs to the whole complement, so it is fetched once here and repeated below on the
  // master row of every payment.
  const auto totales = pagos.Get_Totales();
  const auto list = pagos.Get_Pago();
  for (int p = 0; p < list.Count(); ++p) {
    const auto pago = list.Get_Item(p);
    const auto retenciones = pago.Get_ImpuestosP().Get_RetencionesP();
    const auto traslados = pago.Get_ImpuestosP().Get_TrasladosP();
    // Checked before the payment's row is appended. Raising here abandons the rows of the whole
    // receipt, which so far exist only in memory.
    CheckTaxCount(retenciones.Count(), kRetentionColumns, p + 1);
    CheckTaxCount(traslados.Count(), kTransferColumns, p + 1);
    const std::string master_id = session.NewId10();
    TRowWriter master(masters);
    master.Set("Id", Value(master_id));
    master.Set("Version", Value(pagos.Get_Version()));
    SetPaymentTexts(master, pago);
    master.Set("TipoCambioP", BoundNumber(pago.Get_TipoCambioP()));
    // Unlike 1.0, an unreadable amount raises and the receipt keeps its old rows; an empty one is
    // stored as Null.
    master.Set("Monto", TextNumber(pago.Get_Monto()));
    for (int n = 0; n < retenciones.Count(); ++n) {
      const auto retencion = retenciones.Get_RetencionP(n);
      // Elements count from 0 and columns from 1, so the first retention goes to
      // RetencionImpuestoP1. Columns beyond the last tax are not set.
      const std::string suffix = "P" + std::to_string(n + 1);
      master.Set("RetencionImpuesto" + suffix, Value(retencion.Get_ImpuestoP()));
      master.Set("RetencionImporte" + suffix, TextNumber(retencion.Get_ImporteP()));
    }
    for (int n = 0; n < traslados.Count(); ++n) {
      const auto traslado = traslados.Get_TrasladoP(n);
      const std::string suffix = "P" + std::to_string(n + 1);
      master.Set("TrasladoBase" + suffix, TextNumber(traslado.Get_BaseP()));
      master.Set("TrasladoImpuesto" + suffix, Value(traslado.Get_ImpuestoP()));
      master.Set("TrasladoTipoFactor" + suffix, Value(traslado.Get_TipoFactorP()));
      master.Set("TrasladoTasaOCuota" + suffix, TextNumber(traslado.Get_TasaOCuotaP()));
      master.Set("TrasladoImporte" + suffix, TextNumber(traslado.Get_ImporteP()));
    }
    // A total the element does not carry is not written, so it remains distinguishable from one
    // declared as 0.
    if (!totales.IsNull())
      for (std::string_view total : kTotals)
        if (totales.HasAttribute(total)) master.Set(total, TextNumber(totales.AttributeText(total)));
    master.Set("Electronic_Invoice_Id", Value(id));
    master.Set("Company", Value(company));

    const auto doctos = pago.Get_DoctoRelacionado();
    for (int d = 0; d < doctos.Count(); ++d) {
      const auto docto = doctos.Get_Item(d);
      const auto retencionesDR = docto.Get_ImpuestosDR().Get_RetencionesDR();
      const auto trasladosDR = docto.Get_ImpuestosDR().Get_TrasladosDR();
      // Each related document has its own set of tax columns and is checked separately; the number
      // reported is still that of the payment it belongs to.
      CheckTaxCount(retencionesDR.Count(), kRetentionColumns, p + 1);
      CheckTaxCount(trasladosDR.Count(), kTransferColumns, p + 1);
      TRowWriter detail(details);
      detail.Set("Id", Value(session.NewId10()));
      detail.Set("Line", Value(d + 1));
      detail.Set("IdDocumento", Value(docto.Get_IdDocumento()));
      detail.Set("Serie", Value(docto.Get_Serie()));
      detail.Set("Folio", Value(docto.Get_Folio()));
      detail.Set("MonedaDR", Value(docto.Get_MonedaDR()));
      detail.Set("NumParcialidad", Installment(docto));
      detail.Set("EquivalenciaDR", BoundNumber(docto.Get_EquivalenciaDR()));
      detail.Set("ObjetoImpDR", Value(docto.Get_ObjetoImpDR()));
      detail.Set("ImpSaldoAnt", TextNumber(docto.Get_ImpSaldoAnt()));
      detail.Set("ImpPagado", TextNumber(docto.Get_ImpPagado()));
      detail.Set("ImpSaldoInsoluto", TextNumber(docto.Get_ImpSaldoInsoluto()));
      for (int n = 0; n < retencionesDR.Count(); ++n)
        SetDocumentTax(detail, "Retencion", n + 1, retencionesDR.Get_RetencionDR(n));
      for (int n = 0; n < trasladosDR.Count(); ++n)
        SetDocumentTax(detail, "Traslado", n + 1, trasladosDR.Get_TrasladoDR(n));
      detail.Set("Electronic_invoice_pago_master_id", Value(master_id));
      detail.Set("Company", Value(company));
    }
  }
}

// The rows of an invoice's payments complements, built in memory.
struct TPaymentRows {
  TTableRows masters, details;
};

// The two versions differ only in document class, node name, columns and writer, which are passed
// in. Several complements in one receipt add to the same two tables; none leaves both empty, and
// storing that result just removes the old rows.
template <class Document, class Write>
TPaymentRows BuildPaymentRows(const TPaymentInvoice& invoice, std::string_view root_text,
                              const std::vector<std::string>& master_columns,
                              const std::vector<std::string>& detail_columns, const Write& write) {
  TPaymentRows rows{TTableRows(kMaster, master_columns), TTableRows(kDetail, detail_columns)};
  for (const TXMLNode& complement : PaymentComplements<Document>(invoice.xml, root_text))
    write(complement.XML(), rows.masters, rows.details);
  return rows;
}

// Built at the first call and kept, since the batch asks for the list once per receipt.
const std::vector<std::string>& MasterColumns20Once() {
  static const std::vector<std::string> columns = MasterColumns20();
  return columns;
}
const std::vector<std::string>& DetailColumns20Once() {
  static const std::vector<std::string> columns = DetailColumns20();
  return columns;
}

// The rows of a complement 1.0 (CFDI 3.3) or 2.0 (CFDI 4.0) receipt.
TPaymentRows PaymentRows(TZRKUserSession& session, const std::string& id, const TPaymentInvoice& invoice,
                         bool version10) {
  // The node name includes its prefix, so a "pago20:Pagos" element inside a 3.3 document is not
  // taken as a 1.0 complement.
  if (version10)
    return BuildPaymentRows<TCfdi33>(invoice, "pago10:Pagos", kMasterColumns10, kDetailColumns10,
                                     [&](const std::string& xml, TTableRows& masters, TTableRows& details) {
                                       WritePagos10(session, id, invoice.company, PagosFromXmlText(xml), masters,
                                                    details);
                                     });
  return BuildPaymentRows<TCfdi40>(invoice, "pago20:Pagos", MasterColumns20Once(), DetailColumns20Once(),
                                   [&](const std::string& xml, TTableRows& masters, TTableRows& details) {
                                     WritePagos20(session, id, invoice.company, Pagos20FromXmlText(xml), masters,
                                                  details);
                                   });
}

// One extractor call: the old rows go and the complement's rows come in one
// transaction, so a failure leaves the rows the invoice had.
void ReplacePaymentRows(TZRKUserSession& session, const std::string& id, const TPaymentInvoice& invoice,
                        const TPaymentRows& rows) {
  TTransactionGuard unit(session);
  // The deletion belongs inside the guard: if an insert raises, the guard ends without a commit
  // and the old rows come back.
  DeletePaymentRows(session, id, invoice);
  // InsertRows does nothing for an empty table, so a payment without related documents stores its
  // master row alone.
  InsertRows(session, rows.masters);
  InsertRows(session, rows.details);
  unit.Commit();
}

std::string NotFound(const std::string& id) {
  return "Error: Id " + id + " no encontrado en la tabla electronic_invoice";
}

// A failure's text in a batch answer.
std::string FailureText(const std::exception& e) {
  // Only a prefix counts: "Error: Pago 2: ..." is returned as it is, while "timeout" becomes
  // "Error:timeout".
  const std::string message = e.what();
  return message.rfind("Error", 0) == 0 ? message : "Error:" + message;
}

}  // namespace

std::string TProcessCFDIs::PaymentsTag() const { return Name + " CFDIs_Update_ComplementoPago"; }

// `result` is written only for a missing invoice. On success the caller's text remains, and other
// failures are raised, which is why the batch sets "OK" before calling.
void TProcessCFDIs::CFDIs_Update_ComplementoPago(const std::string& AId, std::string& result) {
  TZRKUserSession& s = session();
  const TPaymentInvoice invoice = ReadPaymentInvoice(s, AId, PaymentsTag());
  if (!invoice.found) {
    result = NotFound(AId);
    return;
  }
  // PaymentRows is evaluated as an argument, so parsing and conversion are complete before the
  // transaction opens.
  ReplacePaymentRows(s, AId, invoice, PaymentRows(s, AId, invoice, true));
}

void TProcessCFDIs::CFDIs_Update_ComplementoPago20(const std::string& AId, std::string& result) {
  TZRKUserSession& s = session();
  const TPaymentInvoice invoice = ReadPaymentInvoice(s, AId, PaymentsTag());
  if (!invoice.found) result = NotFound(AId);
  ReplacePaymentRows(s, AId, invoice, PaymentRows(s, AId, invoice, false));
}

namespace {

// Receipts read and written a block at a time by the monthly batch.
constexpr size_t kBatchReceipts = 200;

// Follows one receipt through its block. Without `invoice` it was not read; with `invoice` but no
// `rows` it was either sent to the single call or failed to build, and `result` then holds the
// reason.
struct TBatchReceipt {
  std::string type_code, id;
  std::optional<TPaymentInvoice> invoice = {};  // read by the block's one SELECT
  std::optional<TPaymentRows> rows = {};        // built; written with the block
  std::string result = "OK";
  bool alone = false;                      // taken by the one-receipt call
};

// A block of the month's receipts as each one alone would go, in five
// statements: one read, the old rows of all out, the new rows in, the marks
// cleared. A receipt the block cannot take (not read, another company, an
// id that is not plain) goes alone; when the block's writing fails, its
// receipts are done again one by one, so each answer is its own.
void UpdatePaymentsBlock(TProcessCFDIs& process, TZRKUserSession& s, std::vector<TBatchReceipt>& block,
                         const std::string& company, TResultTexts& outcome) {
  // Starts from "OK" again, because the block may have given up on this receipt after partial
  // work. The type code chooses the version: "ECfdi33Pa" contains "33" and goes to 1.0,
  // "ECfdi40Pa" goes to 2.0.
  auto alone = [&](TBatchReceipt& receipt) {
    receipt.result = "OK";
    try {
      if (receipt.type_code.find("33") != std::string::npos)
        process.CFDIs_Update_ComplementoPago(receipt.id, receipt.result);
      else
        process.CFDIs_Update_ComplementoPago20(receipt.id, receipt.result);
    } catch (const std::exception& e) {
      receipt.result = FailureText(e);
    }
  };
  // Ids are joined into the statement text as a quoted list, not bound as parameters, so only
  // plain ones may enter it. The others stay unread here and are handled alone.
  std::vector<std::string> ids;
  for (TBatchReceipt& receipt : block)
    if (statements::PlainId(receipt.id)) ids.push_back(receipt.id);
  // An empty list would produce "IN ()", which is not a valid condition.
  if (!ids.empty()) {
    TQuery rows{std::string(kBulkTag)};
    statements::Open(s, rows,
                     "SELECT [Id], [Company], [XML] FROM *database*.[electronic_invoice] WHERE [Id] IN (" +
                         statements::QuotedList(ids.cbegin(), ids.cend()) + ")",
                     kBulkTag);
    // The SELECT promises no order, so the rows are matched to their receipts by id.
    std::map<std::string, TPaymentInvoice> read;
    for (rows.First(); !rows.Eof(); rows.Next())
      read[rows.AsString("Id")] = TPaymentInvoice{true, rows.AsString("Company"), rows.AsString("XML")};
    for (TBatchReceipt& receipt : block)
      if (auto found = read.find(receipt.id); found != read.end()) receipt.invoice = std::move(found->second);
  }
  // Points into `block`, which must not grow or shrink while these pointers are in use.
  std::vector<TBatchReceipt*> written;
  for (TBatchReceipt& receipt : block) {
    // The deletion below is limited to the batch's company, so a receipt whose row names another
    // one cannot share it.
    if (!receipt.invoice || receipt.invoice->company != company) {
      receipt.alone = true;
      continue;
    }
    try {
      receipt.rows = PaymentRows(s, receipt.id, *receipt.invoice, receipt.type_code.find("33") != std::string::npos);
      written.push_back(&receipt);
    } catch (const std::exception& e) {
      // A receipt that fails to build is not added to `written`: its old rows are kept and its
      // error stands, without a second attempt alone.
      receipt.result = FailureText(e);
    }
  }
  if (!written.empty()) {
    try {
      std::vector<std::string> written_ids;
      for (const TBatchReceipt* receipt : written) written_ids.push_back(receipt->id);
      const std::string list = statements::QuotedList(written_ids.cbegin(), written_ids.cend());
      const TSqlParams keys = {statements::Param("company", company)};
      const std::string detail = "*database*.[" + std::string(kDetail) + "]";
      const std::string master = "*database*.[" + std::string(kMaster) + "]";
      // Opened only after all rows are built, so the transaction covers nothing but the three
      // kinds of write.
      TTransactionGuard unit(s);
      statements::Exec(s,
                       "DELETE " + detail + " FROM " + detail + " JOIN " + master + " ON " + master + ".[Id]=" +
                           detail + ".[Electronic_invoice_pago_master_id] WHERE " + master +
                           ".[Electronic_Invoice_Id] IN (" + list + ") AND " + master + ".[Company]='*company*' AND " +
                           detail + ".[Company]='*company*'",
                       keys);
      statements::Exec(s,
                       "DELETE FROM " + master + " WHERE [Electronic_Invoice_Id] IN (" + list +
                           ") AND [Company]='*company*'",
                       keys);
      // The rows of each version in one statement a table.
      for (bool version10 : {true, false}) {
        std::optional<TPaymentRows> all;
        for (TBatchReceipt* receipt : written) {
          if ((receipt->type_code.find("33") != std::string::npos) != version10) continue;
          // Created at the first receipt of the version and with its columns. If the block has
          // none, `all` stays empty and no insert is sent.
          if (!all) all.emplace(TPaymentRows{TTableRows(kMaster, receipt->rows->masters.Columns()),
                                             TTableRows(kDetail, receipt->rows->details.Columns())});
          // The rows are moved out of the receipts. That does not hurt the fallback, which reads
          // the invoice and builds its rows anew.
          for (auto& row : receipt->rows->masters.Rows()) all->masters.Rows().push_back(std::move(row));
          for (auto& row : receipt->rows->details.Rows()) all->details.Rows().push_back(std::move(row));
        }
        if (all) {
          InsertRows(s, all->masters);
          InsertRows(s, all->details);
        }
      }
      unit.Commit();
    } catch (const std::exception&) {
      // The guard has already been destroyed here, so the single calls start after the block's
      // transaction has ended. All written receipts are repeated, as the error does not tell which
      // one caused it.
      for (TBatchReceipt* receipt : written) receipt->alone = true;
    }
  }
  std::vector<std::string> cleared;
  for (TBatchReceipt& receipt : block) {
    // Single calls wait until the block's transaction is over, and run in this loop so that the
    // outcomes are added in the order of the block.
    if (receipt.alone) alone(receipt);
    outcome.Add(receipt.result);
    if (statements::PlainId(receipt.id)) cleared.push_back(receipt.id);
  }
  // Every receipt selected at the marker leaves it, whatever its extraction did.
  auto clear = [&](const std::string& id) {
    try {
      statements::Update(s, "electronic_invoice", id, {{"Status_Process", Value(0)}});
    } catch (const std::exception& e) {
      outcome.Add(FailureText(e));
    }
  };
  // The plain ids go in one statement; if it fails, each is tried by itself, so one bad row does
  // not keep the others marked.
  try {
    if (!cleared.empty())
      statements::Exec(s, "UPDATE *database*.[electronic_invoice] SET [Status_Process]=0 WHERE [Id] IN (" +
                              statements::QuotedList(cleared.cbegin(), cleared.cend()) + ")");
  } catch (const std::exception&) {
    for (const std::string& id : cleared) clear(id);
  }
  for (TBatchReceipt& receipt : block)
    if (!statements::PlainId(receipt.id)) clear(receipt.id);
}

}  // namespace

std::string TProcessCFDIs::CFDIs_Update_ComplementoPago_Bulk(const std::string& vid) {
  TZRKUserSession& s = session();
  std::string company, kind, year, month;
  try {
    TQuery row{std::string(kBulkTag)};
    // When the process row does not exist the four texts stay empty, and the parameter check below
    // answers for that case too.
    if (statements::ReadProcessRow(s, row, vid, kBulkTag)) {
      company = row.AsString("Company");
      kind = UpperCase(row.AsString("Parameters_1"));
      year = row.AsString("Parameters_2");
      month = row.AsString("Parameters_3");
    }
  } catch (const std::exception& e) {
    return FailureText(e);
  }
  // A year or month that is no number cannot select a month either.
  const std::optional<int64_t> y = ParseInteger(Trim(year));
  const std::optional<int64_t> m = ParseInteger(Trim(month));
  if (kind.empty() || !y || !m) return "Error: Debe indicar el Tipo de complemento (PA/PAR), año y mes a procesar)";
  year = std::to_string(*y);
  month = std::to_string(*m);
  std::string types;
  // Each kind covers both versions, so one run can hold 3.3 and 4.0 receipts side by side.
  if (kind == "PA") {
    types = "'ECfdi33Pa','ECfdi40Pa'";
  } else if (kind == "PAR") {
    types = "'ECfdi33PaR','ECfdi40PaR'";
  } else {
    return "Error: El tipo debe ser PA o PAR";
  }
  TSqlParams keys = statements::DateRangeParams(*y, *m);
  keys.push_back(statements::Param("company", company));
  // Shared by the marking and the final clearing, so both address the same company, types and
  // month. The upper date bound is exclusive.
  const std::string month_rows = " WHERE [Company]='*company*' AND [Type_Code] IN (" + types +
                                 ") AND [DateTime]>='*rangefrom*' AND [DateTime]<'*rangeto*'";
  TResultTexts outcome;
  try {
    // Marking comes before selecting: the batch works on what carries the mark. Only receipts with
    // a Status above 10 receive it.
    statements::Exec(s, "UPDATE *database*.[electronic_invoice] SET [Status_Process]=" + std::string(kMarker) +
                            month_rows + " AND [Status]>10",
                     keys);
    TQuery marked{std::string(kBulkTag)};
    // Selects by company and mark alone, so a row of the company still marked from an earlier run
    // is taken up as well.
    statements::Open(s, marked,
                     "SELECT [Type_Code], [Id] FROM *database*.[electronic_invoice] WHERE [Company]='*company*' "
                     "AND [Status_Process]=" +
                         std::string(kMarker),
                     kBulkTag, {}, keys);
    // The whole list is copied to memory first, because the blocks clear the very marks this
    // selection is based on.
    std::vector<TBatchReceipt> receipts;
    for (marked.First(); !marked.Eof(); marked.Next())
      receipts.push_back(TBatchReceipt{marked.AsString("Type_Code"), marked.AsString("Id")});
    // 450 receipts give blocks of 200, 200 and 50; the min below keeps the last one from running
    // past the end.
    for (size_t at = 0; at < receipts.size(); at += kBatchReceipts) {
      std::vector<TBatchReceipt> block(std::make_move_iterator(receipts.begin() + static_cast<std::ptrdiff_t>(at)),
                                       std::make_move_iterator(receipts.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(receipts.size(), at + kBatchReceipts))));
      UpdatePaymentsBlock(*this, s, block, company, outcome);
    }
  } catch (const std::exception& e) {
    // Reached when marking, selecting or a block's read fails. The remaining blocks are not
    // started, but the blocks already written stay, and the clearing below still runs.
    outcome.Add(FailureText(e));
  }
  // Also the marks of rows the selection could not reach.
  try {
    // Restricted to rows still at the marker, so a Status_Process that something else has set to
    // another value is not overwritten.
    statements::Exec(s, "UPDATE *database*.[electronic_invoice] SET [Status_Process]=0" + month_rows +
                            " AND [Status_Process]=" + std::string(kMarker),
                     keys);
  } catch (const std::exception& e) {
    outcome.Add(FailureText(e));
  }
  return outcome.Text();
}

}  // namespace brulon
