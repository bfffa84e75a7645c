// The fuel account-statement and meal-voucher complements of stored CFDIs,
// extracted once per invoice into their own tables.
#include <optional>
#include <stdexcept>

#include "base/text_case.h"
#include "base/strings.h"
#include "cfdi/bindings/ecc11_binding.h"
#include "cfdi/bindings/valesdedespensa_binding.h"
#include "cfdi/extract/complement_pattern.h"
#include "cfdi/extract/process_cfdis.h"
#include "db/table_rows.h"
#include "db/user_session.h"

namespace brulon {
namespace {

using complements::InsertRows;
using complements::NumberOrZero;
using complements::SatDateTime;
using complements::StrictNumber;
using complements::TWorkerContext;

constexpr std::string_view kFuelTable = "electronic_invoice_combustibles_conceptos";
constexpr std::string_view kVouchersMaster = "electronic_invoice_valesdespensa_master";
constexpr std::string_view kVouchersDetail = "electronic_invoice_valesdespensa_detail";

// The second tax code has a numeric column: a SAT code ("002") is stored
// as its number, and the names the fuel complement itself uses (IVA, IEPS)
// as the numbers of their SAT codes, so that a valid complement with two
// taxes is not refused.
Value SecondTaxCode(std::string_view impuesto) {
  const std::string name = UpperCase(Trim(impuesto));
  if (name == "ISR") return Value(1.0);
  if (name == "IVA") return Value(2.0);
  if (name == "IEPS") return Value(3.0);
  return Value(StrictNumber(impuesto));
}

void WriteFuelRows(const TWorkerContext& context, TXMLDocument& document) {
  const auto statement = ecc11::GetEstadoDeCuentaCombustible11(document);
  TTableRows rows(kFuelTable, {"Id", "Electronic_Invoice_Id", "Company", "Line", "Fecha_UUID", "Identificador",
                               "Fecha", "RFC", "ClaveEstacion", "TAR", "Cantidad", "NoIdentificacion", "Unidad",
                               "NombreCombustible", "FolioOperacion", "ValorUnitario", "Importe",
                               "Traslados1Impuesto", "Traslados1TasaoCuota", "Traslados1Importe",
                               "Traslados2Impuesto", "Traslados2TasaoCuota", "Traslados2Importe"});
  const auto conceptos = statement.Get_Conceptos();
  for (int i = 0; i < conceptos.Count(); ++i) {
    const auto concepto = conceptos.Get_ConceptoEstadoDeCuentaCombustible(i);
    std::vector<Value>& row = rows.Append();
    row[0] = Value(context.session.NewId10());
    row[1] = Value(context.invoice.id);
    row[2] = Value(context.invoice.company);
    row[3] = Value(i + 1);
    row[4] = context.invoice.date_time;
    row[5] = Value(concepto.Get_Identificador());
    row[6] = Value::DateTime(SatDateTime(concepto.Get_Fecha()));
    row[7] = Value(context.invoice.sender_tax_id);  // the concept's own Rfc is not the issuer's
    row[8] = Value(concepto.Get_ClaveEstacion());
    row[9] = Value(concepto.Get_TAR());
    row[10] = Value(StrictNumber(concepto.Get_Cantidad()));
    row[11] = Value(concepto.Get_NoIdentificacion());
    row[12] = Value(concepto.Get_Unidad());
    row[13] = Value(concepto.Get_NombreCombustible());
    row[14] = Value(concepto.Get_FolioOperacion());
    row[15] = Value(StrictNumber(concepto.Get_ValorUnitario()));
    row[16] = Value(StrictNumber(concepto.Get_Importe()));
    const auto traslados = concepto.Get_Traslados();
    if (traslados.Count() > 0) {
      const auto first = traslados.Get_Traslado(0);
      row[17] = Value(first.Get_Impuesto());
      row[18] = Value(StrictNumber(first.Get_TasaoCuota()));
      row[19] = Value(StrictNumber(first.Get_Importe()));
    }
    if (traslados.Count() > 1) {  // further ones have no columns
      const auto second = traslados.Get_Traslado(1);
      row[20] = SecondTaxCode(second.Get_Impuesto());
      row[21] = Value(StrictNumber(second.Get_TasaoCuota()));
      row[22] = Value(StrictNumber(second.Get_Importe()));
    }
  }
  InsertRows(context.session, rows);
}

void WriteVoucherRows(const TWorkerContext& context, TXMLDocument& document) {
  const auto vales = valesdedespensa::GetValesDeDespensa(document);
  TTableRows master(kVouchersMaster, {"Id", "Version", "tipoOperacion", "registroPatronal", "numeroDeCuenta",
                                      "total", "Electronic_Invoice_Id", "Company"});
  std::vector<Value>& head = master.Append();
  head = {Value(context.session.NewId10()),      Value(vales.Get_version()),
          Value(vales.Get_tipoOperacion()),      Value(vales.Get_registroPatronal()),
          Value(vales.Get_numeroDeCuenta()),     Value(NumberOrZero(vales.Get_total())),
          Value(context.invoice.id),             Value(context.invoice.company)};
  TTableRows detail(kVouchersDetail, {"Id", "identificador", "fecha", "rfc", "curp", "nombre", "numSeguridadSocial",
                                      "importe", "Electronic_Invoice_Id", "Company"});
  const auto conceptos = vales.Get_Conceptos();
  for (int i = 0; i < conceptos.Count(); ++i) {
    const auto concepto = conceptos.Get_Concepto(i);
    std::vector<Value>& row = detail.Append();
    row = {Value(context.session.NewId10()),     Value(concepto.Get_identificador()),
           Value::DateTime(SatDateTime(concepto.Get_fecha())), Value(concepto.Get_rfc()),
           Value(concepto.Get_curp()),           Value(concepto.Get_nombre()),
           Value(concepto.Get_numSeguridadSocial()), Value(NumberOrZero(concepto.Get_importe())),
           Value(context.invoice.id),            Value(context.invoice.company)};
  }
  InsertRows(context.session, master);
  InsertRows(context.session, detail);
}

const complements::TComplementSettings& FuelSettings() {
  static const complements::TComplementSettings settings{
      {"3.2", "3.3"}, "EstadoDeCuentaCombustible", "|ecc11", WriteFuelRows, {kFuelTable},
      "TProcessUtilities.ExtraeDatosComplementoComb_ecc11"};
  return settings;
}

const complements::TComplementSettings& VoucherSettings() {
  static const complements::TComplementSettings settings{{"3.2", "3.3", "4.0"},
                                                         "valesdedespensa:ValesDeDespensa",
                                                         "|vales",
                                                         WriteVoucherRows,
                                                         {kVouchersMaster, kVouchersDetail},
                                                         "ExtraeDatosComplementoValesdeDespensa"};
  return settings;
}

}  // namespace

void TProcessCFDIs::CFDIs_Update_ComplementoGasolina(const std::string& AId, std::string& result) {
  complements::RunComplementExtractor(session(), FuelSettings(), AId, result);
}

void TProcessCFDIs::CFDIs_Update_ComplementoValesdeDespensa(const std::string& AId, std::string& result) {
  complements::RunComplementExtractor(session(), VoucherSettings(), AId, result);
}

}  // namespace brulon
