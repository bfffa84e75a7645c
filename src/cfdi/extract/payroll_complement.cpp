// Payroll complement 1.2 rows of stamped payroll CFDIs.
#include "cfdi/extract/payroll_complement.h"

#include <exception>
#include <stdexcept>

#include "base/numbers.h"
#include "base/strings.h"
#include "cfdi/bindings/nomina12_binding.h"
#include "cfdi/extract/complement_pattern.h"
#include "cfdi/model/cfdi_documents.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/user_session.h"

namespace brulon {
namespace {

using complements::NumberOrZero;
using complements::StrictNumber;

// Handed to ExtractAndClose on both routes in UpdatePayroll, with a callback whose result says
// whether payroll rows were extracted.
constexpr std::string_view kMarker = "|nom12";
constexpr std::string_view kHeaderTable = "electronic_invoice_nomina";
constexpr std::string_view kDetailTable = "electronic_invoice_nomina_detail";
constexpr std::string_view kHeaderTag = "TProcessUtilities.ExtraeDatosComplementoNomina";
// Only whether a row comes back matters: UpdatePayroll asks IsEmpty and never reads the Id, so one
// row is enough.
constexpr std::string_view kSelectHeader =
    "SELECT [Id] FROM *database*.[electronic_invoice_nomina] WHERE [Electronic_Invoice_Id]='*currentid*' LIMIT 1";

// The payroll complement's date form, "yyyy-mm-dd"; EConvertError otherwise.
TDateTime PayrollDate(std::string_view text) {
  // Stays empty when the shape or a number fails, so those cases end at the one throw below.
  std::optional<TDateTime> date;
  // Length and dashes are checked before the substrings are taken. "2024-01-31" splits into
  // "2024", "01" and "31"; "2024-1-31" has nine characters and fails, as do empty text and a date
  // followed by a time.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    const auto year = ParseInteger(text.substr(0, 4)), month = ParseInteger(text.substr(5, 2)),
               day = ParseInteger(text.substr(8, 2));
    if (year && month && day) date = EncodeDate(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day));
  }
  if (!date) throw EConvertError("'" + std::string(text) + "' is not a valid date");
  return *date;
}

// The order is a contract: TPayrollRows fills cells by position, so Version is 1, the summed
// totals are 7 to 9 and 31 to 35, and SendToPayroll is 38. A column inserted in the middle shifts
// every later index used in Add.
const std::vector<std::string> kHeaderColumns = {
    "Id", "Version", "TipoNomina", "FechaPago", "FechaInicialPago", "FechaFinalPago", "NumDiasPagados",
    "TotalPercepciones", "TotalDeducciones", "TotalOtrosPagos", "Emisor_Curp", "Emisor_RegistroPatronal",
    "Emisor_RfcPatronOrigen", "Receptor_Curp", "Receptor_FechaInicioRelLaboral", "Receptor_Antiguedad",
    "Receptor_TipoContrato", "Receptor_Sindicalizado", "Receptor_TipoJornada", "Receptor_TipoRegimen",
    "Receptor_NumEmpleado", "Receptor_Departamento", "Receptor_Puesto", "Receptor_RiesgoPuesto",
    "Receptor_PeriodicidadPago", "Receptor_Banco", "Receptor_NumSeguridadSocial", "Receptor_CuentaBancaria",
    "Receptor_SalarioBaseCotApor", "Receptor_SalarioDiarioIntegrado", "Receptor_ClaveEntFed",
    "Percepciones_TotalSueldos", "Percepciones_TotalSeparacionIndemnizacion",
    "Percepciones_TotalJubilacionPensionRetiro", "Percepciones_TotalGravado", "Percepciones_TotalExento",
    "Electronic_Invoice_Id", "Company", "SendToPayroll"};

// Also addressed by position, in Line and, for cells 9 and 10, in the incapacity loop of Add.
const std::vector<std::string> kDetailColumns = {
    "Id", "Tipo", "TipoPercepcionDeduccionOtroPago", "Clave", "Concepto", "ImporteGravado", "ImporteExento",
    "ImporteDeduccion", "ImporteOtroPago", "DiasIncapacidad", "ImporteMonetario", "Electronic_Invoice_Id", "Company"};

// The rows of one invoice, built over its Nomina elements and written
// together at the end.
class TPayrollRows {
 public:
  // Session and invoice are kept by reference, so both must outlive this object. UpdatePayroll
  // meets this by building it inside the callback.
  TPayrollRows(TZRKUserSession& session, const complements::TInvoiceRow& invoice)
      : session_(session), invoice_(invoice), header_(kHeaderTable, kHeaderColumns), detail_(kDetailTable, kDetailColumns) {}

  // Merges one Nomina element into the single header row and appends its detail lines. With
  // several elements the totals add up, while the other fields keep the value of the last one.
  // Nothing reaches the database here, so an exception halfway leaves only rows in memory that are
  // never inserted.
  void Add(const TXMLNode& element) {
    TXMLDocument document;
    // GetNomina12 is given a document, not a node, so the element is serialised and loaded again
    // as the root of its own document.
    document.LoadFromXML(element.XML());
    const auto nomina = nomina12::GetNomina12(document);
    // True only for the first element. Later calls reuse the row, which keeps one Id and one
    // header per invoice.
    if (header_.Empty()) {
      std::vector<Value>& row = header_.Append();
      row[0] = Value(session_.NewId10());
      row[36] = Value(invoice_.id);
      row[37] = Value(invoice_.company);
      row[38] = Value(0);  // new headers wait for the payroll side
    }
    std::vector<Value>& h = header_.Rows().front();
    // A cell not yet filled is null and counts as 0. Two elements with TotalPercepciones 1000.50
    // and 200 leave 1000.50 after the first call and 1200.50 after the second.
    auto sum = [&](size_t column, const std::string& text) {
      const double before = h[column].IsNull() ? 0.0 : h[column].AsFloat();
      h[column] = Value(before + NumberOrZero(text));
    };
    h[1] = Value(nomina.Get_Version());
    h[2] = Value(nomina.Get_TipoNomina());
    // These three dates are mandatory: empty text fails in PayrollDate and ends the extraction.
    h[3] = Value::DateTime(PayrollDate(nomina.Get_FechaPago()));
    h[4] = Value::DateTime(PayrollDate(nomina.Get_FechaInicialPago()));
    h[5] = Value::DateTime(PayrollDate(nomina.Get_FechaFinalPago()));
    h[6] = Value(NumberOrZero(nomina.Get_NumDiasPagados()));
    sum(7, nomina.Get_TotalPercepciones());
    sum(8, nomina.Get_TotalDeducciones());
    sum(9, nomina.Get_TotalOtrosPagos());
    const auto emisor = nomina.Get_Emisor();
    h[10] = Value(emisor.Get_Curp());
    h[11] = Value(emisor.Get_RegistroPatronal());
    h[12] = Value(emisor.Get_RfcPatronOrigen());
    const auto receptor = nomina.Get_Receptor();
    h[13] = Value(receptor.Get_Curp());
    // This date is optional. Without the test, a missing attribute would reach PayrollDate as text
    // that is not a date and fail the whole invoice.
    if (receptor.HasAttribute("FechaInicioRelLaboral"))
      h[14] = Value::DateTime(PayrollDate(receptor.Get_FechaInicioRelLaboral()));
    h[15] = Value(receptor.Get_Antiguedad());
    h[16] = Value(receptor.Get_TipoContrato());
    h[17] = Value(receptor.Get_Sindicalizado());
    h[18] = Value(receptor.Get_TipoJornada());
    h[19] = Value(receptor.Get_TipoRegimen());
    h[20] = Value(receptor.Get_NumEmpleado());
    h[21] = Value(receptor.Get_Departamento());
    h[22] = Value(receptor.Get_Puesto());
    h[23] = Value(receptor.Get_RiesgoPuesto());
    h[24] = Value(receptor.Get_PeriodicidadPago());
    h[25] = Value(receptor.Get_Banco());
    h[26] = Value(receptor.Get_NumSeguridadSocial());
    h[27] = Value(receptor.GetAttribute("CuentaBancaria").value_or(""));
    h[28] = Value(NumberOrZero(receptor.Get_SalarioBaseCotApor()));
    h[29] = Value(NumberOrZero(receptor.Get_SalarioDiarioIntegrado()));
    h[30] = Value(receptor.Get_ClaveEntFed());
    const auto percepciones = nomina.Get_Percepciones();
    sum(31, percepciones.Get_TotalSueldos());
    sum(32, percepciones.Get_TotalSeparacionIndemnizacion());
    sum(33, percepciones.Get_TotalJubilacionPensionRetiro());
    sum(34, percepciones.Get_TotalGravado());
    sum(35, percepciones.Get_TotalExento());

    // Only the Percepcion children give lines; retirement and severance
    // elements beside them do not.
    const TXMLNodeList children = percepciones.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
      const TXMLNode child = children[i];
      if (child.NodeType() != TXMLNodeType::Element || child.NodeName() != "nomina12:Percepcion") continue;
      // A missing attribute becomes empty text, so the amounts below go through NumberOrZero like
      // any other text.
      auto attribute = [&](const char* name) { return child.GetAttribute(name).value_or(""); };
      Line("P", attribute("TipoPercepcion"), attribute("Clave"), attribute("Concepto"),
           NumberOrZero(attribute("ImporteGravado")), NumberOrZero(attribute("ImporteExento")), 0, 0);
    }
    const auto deducciones = nomina.Get_Deducciones();
    for (int i = 0; i < deducciones.Count(); ++i) {
      const auto d = deducciones.Get_Deduccion(i);
      Line("D", d.Get_TipoDeduccion(), d.Get_Clave(), d.Get_Concepto(), 0, 0, NumberOrZero(d.Get_Importe()), 0);
    }
    const auto otros = nomina.Get_OtrosPagos();
    for (int i = 0; i < otros.Count(); ++i) {
      const auto o = otros.Get_OtroPago(i);
      Line("O", o.Get_TipoOtroPago(), o.Get_Clave(), o.Get_Concepto(), 0, 0, 0, NumberOrZero(o.Get_Importe()));
    }
    const auto incapacidades = nomina.Get_Incapacidades();
    for (int i = 0; i < incapacidades.Count(); ++i) {
      const auto incapacidad = incapacidades.Get_Incapacidad(i);
      // Line has no parameters for days and monetary amount, so the returned row is completed
      // here, before another line is appended.
      std::vector<Value>& row = Line("I", incapacidad.Get_TipoIncapacidad(), "", "", 0, 0, 0, 0);
      row[9] = Value(static_cast<int>(incapacidad.Get_DiasIncapacidad()));
      // An absent amount is 0.0, but one that is present goes through the strict conversion
      // instead of NumberOrZero.
      row[10] = Value(incapacidad.HasAttribute("ImporteMonetario") ? StrictNumber(incapacidad.Get_ImporteMonetario())
                                                                   : 0.0);
    }
  }

  // Called once, after every Nomina element has been added, because the header totals are final
  // only then.
  void Insert() const {
    complements::InsertRows(session_, header_);
    complements::InsertRows(session_, detail_);
  }

 private:
  // Appends one detail row with the invoice's keys. The caller passes 0 for amounts that do not
  // belong to its kind: "P" uses gravado and exento, "D" deduccion, "O" otro_pago, and "I" none of
  // the four. Cells 9 and 10 are not set here.
  std::vector<Value>& Line(const char* tipo, const std::string& code, const std::string& clave,
                           const std::string& concepto, double gravado, double exento, double deduccion,
                           double otro_pago) {
    std::vector<Value>& row = detail_.Append();
    row[0] = Value(session_.NewId10());
    row[1] = Value(tipo);
    row[2] = Value(code);
    row[3] = Value(clave);
    row[4] = Value(concepto);
    row[5] = Value(gravado);
    row[6] = Value(exento);
    row[7] = Value(deduccion);
    row[8] = Value(otro_pago);
    row[11] = Value(invoice_.id);
    row[12] = Value(invoice_.company);
    return row;
  }

  TZRKUserSession& session_;
  const complements::TInvoiceRow& invoice_;
  // header_ holds at most one row, detail_ one for each line.
  TTableRows header_, detail_;
};

// Serves both CFDI versions, needing only Datos().Get_Complemento() from the document. The
// existence check runs first, but its failure is held back until the invoice has been read, since
// closing the invoice needs that row.
template <class Document>
void UpdatePayroll(TZRKUserSession& session, const Document& document, const std::string& AId) {
  TQuery existing{std::string(kHeaderTag)};
  std::exception_ptr unknown;  // whether the header exists could not be read
  try {
    statements::Open(session, existing, kSelectHeader, kHeaderTag, AId);
  } catch (const std::exception&) {
    unknown = std::current_exception();
  }
  complements::TInvoiceRow invoice;
  if (!complements::ReadInvoice(session, AId, invoice)) {
    // With no invoice to close, a held error is raised directly; without one, the call ends having
    // changed nothing.
    if (unknown) std::rethrow_exception(unknown);
    return;
  }
  if (unknown) {
    // Rethrowing inside the callback sends the held error down the same path as a failed
    // extraction. The return type is spelled out because the body has no return statement to
    // deduce bool from.
    complements::ExtractAndClose(session, invoice, kMarker, [&]() -> bool { std::rethrow_exception(unknown); });
    return;
  }
  const bool extract = existing.IsEmpty();
  complements::ExtractAndClose(session, invoice, kMarker, [&] {
    if (!extract) return false;  // extracted once; the marker stays as it is
    bool found = false;
    TPayrollRows rows(session, invoice);
    const TXMLNodeList children = document.Datos().Get_Complemento().ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
      const TXMLNode child = children[i];
      // Matches by substring and case, whatever the prefix: "nomina12:Nomina" matches at its
      // capital N, while "tfd:TimbreFiscalDigital" is passed over.
      if (child.NodeType() != TXMLNodeType::Element || child.NodeName().find("Nomina") == std::string::npos)
        continue;
      found = true;
      rows.Add(child);
    }
    // Also reached when no element matched, with both tables empty; found is then false.
    rows.Insert();
    return found;
  });
}

}  // namespace

// Stops a call made before SetZRKUserSession, or after it was given null, before any query runs.
// The session is borrowed and is not deleted here.
TZRKUserSession& TprocessCFDIsComplementoNomina::session() const {
  if (!FZRKUserSession) throw std::logic_error("TprocessCFDIsComplementoNomina: no session");
  return *FZRKUserSession;
}

std::string TprocessCFDIsComplementoNomina::CFDIs_Update_ComplementoNomina(const TCfdi33& myCFDI33,
                                                                           const std::string& AId) {
  UpdatePayroll(session(), myCFDI33, AId);
  return "";
}

std::string TprocessCFDIsComplementoNomina::CFDIs_Update_ComplementoNomina40(const TCfdi40& myCFDI40,
                                                                             const std::string& AId) {
  UpdatePayroll(session(), myCFDI40, AId);
  return "";
}

}  // namespace brulon
