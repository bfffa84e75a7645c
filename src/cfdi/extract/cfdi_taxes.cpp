// Header values, tax totals and concept lines of a stored CFDI copied into
// electronic_invoice and electronic_invoice_detail.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/extract/complement_pattern.h"
#include "cfdi/extract/process_cfdis.h"
#include "cfdi/model/cfdi_documents.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "model/schema_registry.h"

namespace brulon {
namespace {

// Only the columns read: the row has many long texts besides the XML.
constexpr std::string_view kSelectInvoice =
    "SELECT [Id], [Company], [Status], [XML], [Folio], [Type_Code], [Serie], [Number] "
    "FROM *database*.[electronic_invoice] WHERE [id]='*currentid*';";
constexpr std::string_view kDeleteLines =
    "DELETE FROM *database*.[electronic_invoice_detail] WHERE [Electronic_Invoice_Id]='*eiid*'";
constexpr std::string_view kTag33 = " Update_Taxes_33";
constexpr std::string_view kTag32 = " Update_Taxes_32";

constexpr std::string_view kInvoiceTable = "electronic_invoice";
constexpr std::string_view kLineTable = "electronic_invoice_detail";

// SAT tax codes of CFDI 3.3 and 4.0.
constexpr std::string_view kIsr = "001";
constexpr std::string_view kIva = "002";
constexpr std::string_view kIeps = "003";

// A plain decimal text of at most six decimals and fourteen whole digits
// (what the CFDI's amounts are): within the currency range, and the double
// read from it is already its own six-decimal rounding.
bool IsPlainAmount(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view decimals = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return !whole.empty() && whole.size() <= 14 && decimals.size() <= 6 && digits(whole) && digits(decimals);
}

// Amounts, rates and quantities keep the six decimals that both the CFDI and
// the columns carry: four would store the usual withheld IVA rate 0.106667
// as 0.1067 and a 4.0 concept's Importe 431.034483 as 431.0345, so that the
// lines of an invoice no longer add up to its SubTotal. What does not
// convert (the empty text of an absent attribute too) counts as 0; an amount
// beyond any amount column throws EAmountOutOfRange.
double SixDecimalNumber(std::string_view text) {
  text = Trim(text);
  if (IsPlainAmount(text)) return ParseNumber(text).value_or(0);
  const std::optional<double> number = ParseAmount(text);
  if (!number) return 0;
  return RoundHalfEven(*number, 6);
}
Value SixDecimals(std::string_view text) { return Value(SixDecimalNumber(text)); }

// Sums of six-decimal amounts, kept to six decimals.
class TSixDecimalSum {
 public:
  void Add(std::string_view text) { sum_ += SixDecimalNumber(text); }
  Value Total() const { return Value(RoundHalfEven(sum_, 6)); }

 private:
  double sum_ = 0;
};

bool IsTax(std::string_view impuesto, std::string_view code) { return UpperCase(Trim(impuesto)) == code; }

using complements::ColumnText;

std::vector<std::string> LineColumns(bool with_sat_data) {
  std::vector<std::string> columns = {"Id",           "Electronic_Invoice_Id", "Company",       "Line",
                                      "Cantidad",     "Unidad",                "NoIdentificacion", "Description",
                                      "ValorUnitario", "Importe"};
  if (!with_sat_data) return columns;
  for (const char* c : {"Descuento", "SAT_ClaveProdServ", "SAT_ClaveUnidad"}) columns.emplace_back(c);
  for (const char* slot : {"Impuestos_Traslado1", "Impuestos_Traslado2", "Impuestos_Traslado3",
                           "Impuestos_Retencion1", "Impuestos_Retencion2"})
    for (const char* suffix : {"_Clave", "_Porcentaje", "_Importe", "_Base", "_TipoFactor"})
      columns.push_back(std::string(slot) + suffix);
  return columns;
}

// The lines' table rows without rows: their columns are looked up in the
// schema once, not for every invoice.
const TTableRows& NoLines(bool with_sat_data) {
  static const TTableRows full(kLineTable, LineColumns(true)), plain(kLineTable, LineColumns(false));
  return with_sat_data ? full : plain;
}

// The columns every line has, in the order of LineColumns.
struct TLineCommon {
  std::string invoice_id, company;
};

void SetCommon(TZRKUserSession& session, std::vector<Value>& row, const TLineCommon& common, int line) {
  row[0] = Value(session.NewId10());
  row[1] = Value(common.invoice_id);
  row[2] = Value(common.company);
  row[3] = Value(line);
}

// The invoice row to work; false when there is none.
bool OpenInvoice(TZRKUserSession& session, TQuery& invoice, const std::string& id, std::string_view tag) {
  statements::Open(session, invoice, kSelectInvoice, tag, id);
  return !invoice.IsEmpty();
}

// Writes the header values and replaces the lines, all or nothing. "OK",
// or, for lines stored with a text longer than its column (a value the
// authority's schema does not allow there), what was cut: the caller
// keeps it on the row instead of losing the text in silence.
std::string StoreInvoice(TZRKUserSession& session, const std::string& id, const TFieldValues& header,
                         const TTableRows& lines, std::vector<std::string> cut = {}) {
  // One round trip for the whole unit: the header, the old lines' removal
  // and the new lines.
  std::vector<TDialectStatement> unit(2);
  if (std::string refused = session.UpdateRowStatement(TSchemaDatabase::Company, kInvoiceTable, {{"Id", Value(id)}},
                                                       header, unit[0]);
      refused != "OK")
    throw std::runtime_error(refused);
  unit[1] = {std::string(kDeleteLines), {statements::Param("eiid", id)}};
  if (std::string refused = lines.InsertStatements(session.EntityDatabase(), unit); refused != "OK")
    throw std::runtime_error(refused);
  RunStatementsAsUnit(session, unit);
  for (std::string& line_cut : lines.CutTexts()) cut.push_back("electronic_invoice_detail " + line_cut);
  if (cut.empty()) return "OK";
  std::string answer = "Stored with texts cut to their columns:";
  for (size_t i = 0; i < cut.size(); ++i) answer += (i ? "; " : " ") + cut[i];
  return answer;
}

// A header text cut to its column; a cut one is named in `cut`.
Value HeaderText(std::string_view column, const std::string& text, std::vector<std::string>& cut) {
  Value value = ColumnText(kInvoiceTable, column, text);
  if (const size_t kept = CharacterCount(value.AsText()); kept < CharacterCount(text))
    cut.push_back(CutTextNote("electronic_invoice " + std::string(column), text, kept));
  return value;
}

// One tax element of a concept into its five slot columns from `first`
// (the lines' texts are cut to their columns on insertion).
template <class Tax>
void SetTaxSlot(std::vector<Value>& row, size_t first, const Tax& tax) {
  row[first] = Value(tax.Get_Impuesto());
  row[first + 1] = SixDecimals(tax.Get_TasaOCuota());
  row[first + 2] = SixDecimals(tax.Get_Importe());
  row[first + 3] = SixDecimals(tax.Get_Base());
  row[first + 4] = Value(tax.Get_TipoFactor());
}

// CFDI 3.3 and 4.0 read the same attributes through their own bindings.
template <class Document>
std::string UpdateTaxes(TZRKUserSession& session, const std::string& name, const std::string& AId) {
  const std::string tag = name + std::string(kTag33);
  TQuery invoice{tag};
  if (!OpenInvoice(session, invoice, AId, tag)) return "";
  if (NoNullNumber(invoice.FieldByName("Status")).AsInteger() < QueueStatus::Done) return "";
  Document document;
  if (!document.LoadFromString(invoice.AsString("XML"))) return "";
  const auto& comprobante = document.Datos();

  TSixDecimalSum iva, ieps, iva_withheld, isr_withheld;
  const auto traslados = comprobante.Get_Impuestos().Get_Traslados();
  for (int i = 0; i < traslados.Count(); ++i) {
    const auto traslado = traslados.Get_Traslado(i);
    if (IsTax(traslado.Get_Impuesto(), kIva)) iva.Add(traslado.Get_Importe());
    if (IsTax(traslado.Get_Impuesto(), kIeps)) ieps.Add(traslado.Get_Importe());
  }
  const auto retenciones = comprobante.Get_Impuestos().Get_Retenciones();
  for (int i = 0; i < retenciones.Count(); ++i) {
    const auto retencion = retenciones.Get_Retencion(i);
    if (IsTax(retencion.Get_Impuesto(), kIva)) iva_withheld.Add(retencion.Get_Importe());
    if (IsTax(retencion.Get_Impuesto(), kIsr)) isr_withheld.Add(retencion.Get_Importe());
  }
  std::vector<std::string> cut;
  const TFieldValues header = {
      {"SubTotal", SixDecimals(comprobante.Get_SubTotal())},
      {"MetodoPago", HeaderText("MetodoPago", comprobante.Get_MetodoPago(), cut)},
      {"FormaPago", HeaderText("FormaPago", comprobante.Get_FormaPago(), cut)},
      {"Folio", HeaderText("Folio", comprobante.Get_Folio(), cut)},
      {"Impuestos_Traslado_IVA", iva.Total()},
      {"Impuestos_Traslado_IEPS", ieps.Total()},
      {"Impuestos_Retencion_IVA", iva_withheld.Total()},
      {"Impuestos_Retencion_ISR", isr_withheld.Total()}};

  const TLineCommon common{AId, invoice.AsString("Company")};
  TTableRows lines = NoLines(true);
  const size_t first_slot = lines.ColumnIndex("Impuestos_Traslado1_Clave");
  constexpr size_t kSlotWidth = 5;
  const auto conceptos = comprobante.Get_Conceptos();
  for (int i = 0; i < conceptos.Count(); ++i) {
    const auto concepto = conceptos.Get_Concepto(i);
    std::vector<Value>& row = lines.Append();
    SetCommon(session, row, common, i + 1);
    row[4] = SixDecimals(concepto.Get_Cantidad());
    row[5] = Value(concepto.Get_Unidad());
    row[6] = Value(concepto.Get_NoIdentificacion());
    row[7] = Value(concepto.Get_Descripcion());
    row[8] = SixDecimals(concepto.Get_ValorUnitario());
    row[9] = SixDecimals(concepto.Get_Importe());
    row[10] = SixDecimals(concepto.Get_Descuento());
    row[11] = Value(concepto.Get_ClaveProdServ());
    row[12] = Value(concepto.Get_ClaveUnidad());
    const auto own_traslados = concepto.Get_Impuestos().Get_Traslados();
    for (int t = 0; t < own_traslados.Count() && t < 3; ++t)
      SetTaxSlot(row, first_slot + t * kSlotWidth, own_traslados.Get_Traslado(t));
    const auto own_retenciones = concepto.Get_Impuestos().Get_Retenciones();
    for (int r = 0; r < own_retenciones.Count() && r < 2; ++r)
      SetTaxSlot(row, first_slot + (3 + r) * kSlotWidth, own_retenciones.Get_Retencion(r));
  }
  return StoreInvoice(session, AId, header, lines, std::move(cut));
}

// "|" Serie "|" Number "|" year and number of the folio approval "|": what
// identifies a CFD 2.x, which has no stamp.
std::string Cfd2Identifier(const TQuery& invoice, const cfdv22_32::TXMLComprobante& comprobante) {
  const Value& number = invoice.FieldByName("Number");
  if (number.IsNull()) throw std::runtime_error("the invoice has no Number for the identifier of its CFD");
  return "|" + invoice.AsString("Serie") + "|" + std::to_string(number.AsInteger()) + "|" +
         std::to_string(comprobante.Get_anoAprobacion()) + comprobante.Get_noAprobacion() + "|";
}

std::string UpdateTaxes32(TZRKUserSession& session, const std::string& name, const std::string& AId) {
  const std::string tag = name + std::string(kTag32);
  TQuery invoice{tag};
  if (!OpenInvoice(session, invoice, AId, tag)) return "Error:No recs";
  TCfdi32 document;
  if (!document.LoadFromString(invoice.AsString("XML")))
    return "Error:the XML is not a CFD 2.0 or 2.2 or a CFDI 3.0 or 3.2";
  const auto& comprobante = document.Datos();

  TSixDecimalSum iva, ieps, iva_withheld, isr_withheld;
  const auto traslados = comprobante.Get_Impuestos().Get_Traslados();
  for (int i = 0; i < traslados.Count(); ++i) {
    const auto traslado = traslados.Get_Traslado(i);
    if (IsTax(traslado.Get_impuesto(), "IVA")) iva.Add(traslado.Get_importe());
    if (IsTax(traslado.Get_impuesto(), "IEPS")) ieps.Add(traslado.Get_importe());
  }
  const auto retenciones = comprobante.Get_Impuestos().Get_Retenciones();
  for (int i = 0; i < retenciones.Count(); ++i) {
    const auto retencion = retenciones.Get_Retencion(i);
    if (IsTax(retencion.Get_impuesto(), "IVA")) iva_withheld.Add(retencion.Get_importe());
    if (IsTax(retencion.Get_impuesto(), "ISR")) isr_withheld.Add(retencion.Get_importe());
  }
  TFieldValues header = {{"SubTotal", SixDecimals(comprobante.Get_subTotal())},
                         {"Impuestos_Traslado_IVA", iva.Total()},
                         {"Impuestos_Traslado_IEPS", ieps.Total()},
                         {"Impuestos_Retencion_IVA", iva_withheld.Total()},
                         {"Impuestos_Retencion_ISR", isr_withheld.Total()}};
  std::vector<std::string> cut;
  if (invoice.AsString("Folio").empty()) header.emplace_back("Folio", HeaderText("Folio", comprobante.Get_folio(), cut));
  if (invoice.AsString("Type_Code").find("ECfdi2") != std::string::npos)
    header.emplace_back("UUID", ColumnText(kInvoiceTable, "UUID", Cfd2Identifier(invoice, comprobante)));

  const TLineCommon common{AId, invoice.AsString("Company")};
  TTableRows lines = NoLines(false);
  const auto conceptos = comprobante.Get_Conceptos();
  for (int i = 0; i < conceptos.Count(); ++i) {
    const auto concepto = conceptos.Get_Concepto(i);
    std::vector<Value>& row = lines.Append();
    SetCommon(session, row, common, i + 1);
    row[4] = SixDecimals(concepto.Get_cantidad());
    row[5] = Value(concepto.Get_unidad());
    row[6] = Value(concepto.Get_noIdentificacion());
    row[7] = Value(concepto.Get_descripcion());
    row[8] = SixDecimals(concepto.Get_valorUnitario());
    row[9] = SixDecimals(concepto.Get_importe());
  }
  return StoreInvoice(session, AId, header, lines, std::move(cut));
}

}  // namespace

std::string TProcessCFDIs::CFDIs_Update_Taxes_33(const std::string& AId) {
  return UpdateTaxes<TCfdi33>(session(), Name, AId);
}

std::string TProcessCFDIs::CFDIs_Update_Taxes_40(const std::string& AId) {
  return UpdateTaxes<TCfdi40>(session(), Name, AId);
}

std::string TProcessCFDIs::CFDIs_Update_Taxes_32(const std::string& AId) {
  try {
    return UpdateTaxes32(session(), Name, AId);
  } catch (const std::exception& error) {
    return "Error:" + std::string(error.what());
  }
}

}  // namespace brulon
