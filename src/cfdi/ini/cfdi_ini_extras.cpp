// The retailer section, [Extras] and the complement sections of both CFDI
// INI builders: foreign trade, the electoral-institute complement, concepts
// on behalf of third parties (3.3) and the fiscal legend.
#include "base/numbers.h"
#include "base/strings.h"
#include "cfdi/ini/cfdi_ini_build.h"
#include "words/amount_words.h"

namespace brulon::cfdi_ini {
namespace {

// This placeholder is filled through the extra parameters of Open, not through current_id. The
// line query below uses the same placeholder name, but there it receives the id of the detail
// line.
constexpr std::string_view kSelectDocumentComplement =
    "SELECT * FROM *database*.[purchases_sales_master_sat_complementos] WHERE [Purchases_Sales_Id]='*psm_master_id*' ";
constexpr std::string_view kSelectLineComplement =
    "SELECT * FROM *database*.[purchases_sales_detail_sat_complementos] WHERE "
    "[Purchases_Sales_Detail_Id]='*psm_master_id*' ";

// Integer switches: only exactly 1 writes the block (NULL and 2 do not).
bool SwitchOn(const TDataset& row, std::string_view field) { return Integer(row, field) == 1; }

std::string CurrencyOf(const TDataset& row, std::string_view field) { return CurrencyForm(Number(row, field)); }
// The currency form, or no value for 0 and NULL.
std::string CurrencyOrEmpty(const TDataset& row, std::string_view field) {
  // Zero and NULL cannot be told apart here, so a real 0 is written as an empty value too. Use
  // CurrencyOf where a zero has to appear.
  const double value = Number(row, field);
  return value == 0 ? std::string() : CurrencyForm(value);
}

// The line complement row of the current line; false when there is none.
bool OpenLineComplement(TBuild& b, TQuery& row) {
  // Takes the id from wherever b.lines stands, so the caller must have the cursor on a valid line.
  // The same query object is reopened for each line and then holds that line's row.
  b.Open(row, kSelectLineComplement, "", {{"*psm_master_id*", Text(b.lines, "Id")}});
  return !row.IsEmpty();
}

void Extras(TBuild& b) {
  const TDataset& d = b.document;
  b.out.Section("Extras");
  // Shared because the versions differ only in order: 4.0 puts the ten texts before the notes, 3.3
  // after them. The zero is added only below 10, giving ExtrasTexto01 to ExtrasTexto10.
  auto texts = [&] {
    for (int i = 1; i <= 10; ++i)
      b.out.Key("ExtrasTexto" + std::string(i < 10 ? "0" : "") + FormatInteger(i) + "=",
                Text(d, "User_Field" + FormatInteger(i)));
  };
  if (b.V40()) {
    b.out.Line(kOptional);
    texts();
    b.out.Notes("ExtrasNotas=", Text(d, "Notes"));
  } else {
    b.out.Notes("ExtrasNotas=", Text(d, "Notes"));
    texts();
  }
  b.out.Empty();
  if (b.V40()) b.out.Line(";--- Complementos ---");
}

// Writes the general data, then issuer, receiver and addressee with their addresses, and last the
// goods. The values come from three rows: c holds the complement fields, while b.issuer and
// b.customer supply the two addresses. TipoOperacion and Subdivision exist only in the 1.1 layout,
// hence the version tests.
void ForeignTrade(TBuild& b, const TDataset& c) {
  const bool v40 = b.V40();
  b.out.Section("cce");
  b.out.Line(v40 ? "Version=2.0" : "Version=1.1");
  if (!v40) b.out.Key("TipoOperacion=", Text(c, "cce_TipoOperacion"));
  b.out.Key("ClaveDePedimento=", Text(c, "cce_ClaveDePedimento"));
  b.out.Key("CertificadoOrigen=", Text(c, "cce_CertificadoOrigen"));
  b.out.Key("NumCertificadoOrigen=", Text(c, "cce_NumCertificadoOrigen"));
  b.out.Key("NumeroExportadorConfiable=", Text(c, "cce_NumeroExportadorConfiable"));
  b.out.Key("Incoterm=", Text(c, "cce_Incoterm"));
  if (!v40) b.out.Key("Subdivision=", Text(c, "cce_Subdivision"));
  b.out.Key("Observaciones=", Text(c, "cce_Observaciones"));
  const double rate = Number(c, "cce_TipoCambioUSD");
  // 4.0 fixes the rate at four decimals, so 17.5 is written as 17.5000; the older layout uses the
  // currency text form.
  b.out.Key("TipoCambioUSD=", v40 ? FormatFixed(rate, 4) : CurrencyForm(rate));
  b.out.Key("TotalUSD=", Text(c, "cce_TotalUSD"));
  b.out.Empty();

  b.out.Section("cceEmisor");
  b.out.Key("Emisor_Curp=", Text(c, "cceEmisor_Curp"));
  b.out.Empty();
  // The address is the legal entity's own, even when the document is issued per business unit and
  // b.place holds another one. Neighbourhood, locality, municipality and state come from the
  // SAT_CCE_ columns, whereas the receiver's come from the ordinary address columns.
  const TDataset& issuer = b.issuer;
  b.out.Section("cceEmisorDomicilio");
  b.out.Key("Calle=", Text(issuer, "Street"));
  b.out.Key("NoExterior=", Text(issuer, "External_Number"));
  b.out.Key("NoInterior=", Text(issuer, "Internal_Number"));
  b.out.Key("Colonia=", Text(issuer, "SAT_CCE_Colonia"));
  b.out.Key("Localidad=", Text(issuer, "SAT_CCE_Localidad"));
  b.out.Key("Referencia=", Text(issuer, "Reference"));
  b.out.Key("Municipio=", Text(issuer, "SAT_CCE_Municipio"));
  b.out.Key("Estado=", Text(issuer, "SAT_CCE_Estado"));
  b.out.Line("Pais=MEX");
  b.out.Key("CodigoPostal=", Text(issuer, "Zip_Code"));
  b.out.Empty();

  b.out.Section("cceReceptor");
  b.out.Key("NumRegIdTrib=", Text(c, "cceReceptor_NumRegIdTrib"));
  b.out.Empty();
  const TDataset& customer = b.customer;
  b.out.Section("cceReceptorDomicilio");
  b.out.Key("Calle=", Text(customer, "Street"));
  b.out.Key("NoExterior=", Text(customer, "External_Number"));
  b.out.Key("NoInterior=", Text(customer, "Internal_Number"));
  b.out.Key("Colonia=", Text(customer, "District"));
  b.out.Key("Localidad=", Text(customer, "Place"));
  b.out.Key("Referencia=", Text(customer, "Reference"));
  b.out.Key("Municipio=", Text(customer, "Town"));
  b.out.Key("Estado=", Text(customer, "State"));
  b.out.Key("Pais=", Text(customer, "SAT_Pais_Id"));
  b.out.Key("CodigoPostal=", Text(customer, "Zip_Code"));
  b.out.Empty();

  // Kept in a variable because it also controls the name: without a tax id the name is left empty
  // even if the row has one. The address section below does not depend on it.
  const std::string addressee_id = Text(c, "cceDestinatario_NumRegIdTrib");
  b.out.Section("cceDestinatario1");
  b.out.Key("NumRegIdTrib=", addressee_id);
  b.out.Key("Nombre=", addressee_id.empty() ? std::string() : Text(c, "cceDestinatario_Nombre"));
  b.out.Empty();
  b.out.Section("cceDestinatarioDomicilio1");
  b.out.Key("Calle=", Text(c, "cceDomicilio_Calle"));
  b.out.Key("NumeroExterior=", Text(c, "cceDomicilio_NumeroExterior"));
  b.out.Key("NumeroInterior=", Text(c, "cceDomicilio_NumeroInterior"));
  b.out.Key("Colonia=", Text(c, "cceDomicilio_Colonia"));
  b.out.Key("Localidad=", Text(c, "cceDomicilio_Localidad"));
  b.out.Key("Referencia=", Text(c, "cceDomicilio_Referencia"));
  b.out.Key("Municipio=", Text(c, "cceDomicilio_Municipio"));
  b.out.Key("Estado=", Text(c, "cceDomicilio_Estado"));
  b.out.Key("Pais=", Text(c, "cceDomicilio_Pais"));
  b.out.Key("CodigoPostal=", Text(c, "cceDomicilio_CodigoPostal"));
  b.out.Empty();

  // Goods are numbered over the lines that have a line complement row.
  TQuery goods("purchases_sales_detail_sat_complementos");
  int k = 1;
  // Moves the shared line cursor, which the concepts stage has already run to the end, so First is
  // required. Afterwards the cursor is at the end again, and later code must not read b.lines
  // without repositioning it.
  for (b.lines.First(); !b.lines.Eof(); b.lines.Next()) {
    // The continue still runs the loop's Next, so a line without a row is passed over and does not
    // stall the loop.
    if (!OpenLineComplement(b, goods)) continue;
    b.out.Section("cceMercancias" + FormatInteger(k++));
    b.out.Key("NoIdentificacion=", Text(goods, "cceMercancias_NoIdentificacion"));
    b.out.Key("FraccionArancelaria=", Text(goods, "cceMercancias_FraccionArancelaria"));
    // Quantities and prices use CurrencyOf, so a zero is written as a value and not left empty.
    b.out.Key("CantidadAduana=", CurrencyOf(goods, "cceMercancias_CantidadAduana"));
    b.out.Key("UnidadAduana=", Text(goods, "cceMercancias_UnidadAduana"));
    b.out.Key("ValorUnitarioAduana=", CurrencyOf(goods, "cceMercancias_ValorUnitarioAduana"));
    b.out.Key("ValorDolares=", CurrencyOf(goods, "cceMercancias_ValorDolares"));
    b.out.Empty();
  }
}

void Ine(TBuild& b, const TDataset& c) {
  b.out.Section("SAT_Complemento_INE");
  b.out.Key("TipoProceso=", Text(c, "ine_TipoProceso"));
  b.out.Key("TipoComite=", Text(c, "ine_TipoComite"));
  // The accounting ids are read as numbers and written in currency form, so a NULL shows up as the
  // form of zero and not as an empty value.
  b.out.Key("IdContabilidad=", CurrencyOf(c, "ine_IdContabilidad"));
  b.out.Key("Entidad_ClaveEntidad=", Text(c, "ineEntidad_ClaveEntidad"));
  b.out.Key("Entidad_Ambito=", Text(c, "ineEntidad_Ambito"));
  b.out.Key("Entidad_Contabilidad_IdContabilidad=", CurrencyOf(c, "ineEntidadContabilidad_IdContabilidad"));
  b.out.Empty();
}

// The seven sections of a concept billed on behalf of a third party, named
// by the concept's number (lines without a row keep their number).
void OnBehalfOfThirdParties(TBuild& b, const TDataset& c) {
  // Two sources are mixed below: c, the document's complement, gives the third party's identity,
  // fiscal address and taxes, which repeat for each concept written; part, the line's own row,
  // gives the customs, part and property data.
  TQuery part("purchases_sales_detail_sat_complementos");
  int n = 1;
  for (b.lines.First(); !b.lines.Eof(); b.lines.Next(), ++n) {
    if (!OpenLineComplement(b, part)) continue;
    const std::string name = "Concepto" + FormatInteger(n) + "ComplementoConceptoPorCuentadeTerceros";
    b.out.Section(name);
    b.out.Line("version=1.1");
    b.out.Key("rfc=", Text(c, "ccpctRfc"));
    b.out.Key("nombre=", Text(c, "ccpctNombre"));
    b.out.Empty();

    b.out.Section(name + "InformacionFiscalTercero");
    // Prefix of the column names, which are case-sensitive pieces of text here: some endings start
    // in lower case (noExterior, noInterior) and the others in upper case.
    const std::string fiscal = "ccpctInformacionFiscalTercero";
    b.out.Key("Calle=", Text(c, fiscal + "Calle"));
    b.out.Key("noExterior=", Text(c, fiscal + "noExterior"));
    b.out.Key("noInterior=", Text(c, fiscal + "noInterior"));
    b.out.Key("colonia=", Text(c, fiscal + "Colonia"));
    b.out.Key("localidad=", Text(c, fiscal + "Localidad"));
    b.out.Key("referencia=", Text(c, fiscal + "Referencia"));
    b.out.Key("municipio=", Text(c, fiscal + "Municipio"));
    b.out.Key("estado=", Text(c, fiscal + "Estado"));
    b.out.Key("pais=", Text(c, fiscal + "Pais"));
    b.out.Key("codigoPostal=", Text(c, fiscal + "CodigoPostal"));
    b.out.Empty();

    b.out.Section(name + "ImpuestosRetenciones");
    // Both numbered pairs are written even when unused; an unused slot then has an empty tax and
    // an empty amount.
    for (int i = 1; i <= 2; ++i) {
      const std::string n_text = FormatInteger(i);
      b.out.Key("Retencion" + n_text + "impuesto=", Text(c, "ccpctRetencion" + n_text + "Impuesto"));
      b.out.Key("Retencion" + n_text + "importe=", CurrencyOrEmpty(c, "ccpctRetencion" + n_text + "Importe"));
    }
    b.out.Empty();

    b.out.Section(name + "ImpuestosTraslados");
    for (int i = 1; i <= 3; ++i) {
      const std::string n_text = FormatInteger(i);
      b.out.Key("Traslado" + n_text + "impuesto=", Text(c, "ccpctTraslado" + n_text + "Impuesto"));
      b.out.Key("Traslado" + n_text + "tasa=", CurrencyOrEmpty(c, "ccpctTraslado" + n_text + "Tasa"));
      // Unlike the rate above it, the amount is written for zero as well, so a transferred tax of
      // 0 shows an explicit amount.
      b.out.Key("Traslado" + n_text + "importe=", CurrencyOf(c, "ccpctTraslado" + n_text + "Importe"));
    }
    b.out.Empty();

    b.out.Section(name + "InformacionAduanera");
    b.out.Key("numero=", Text(part, "ccpctInformacionAduaneraNumero"));
    // The date comes from the line's row, and a NULL one leaves the key with an empty value.
    b.out.Key("fecha=", DateDashes(part, "ccpctInformacionAduanerafecha"));
    b.out.Key("aduana=", Text(part, "ccpctInformacionAduaneraAduana"));
    b.out.Empty();

    b.out.Section(name + "Parte");
    b.out.Key("cantidad=", CurrencyOrEmpty(part, "ccpctParteCantidad"));
    b.out.Key("unidad=", Text(part, "ccpctParteUnidad"));
    b.out.Key("noIdentificacion=", Text(part, "ccpctParteNoIdentificacion"));
    b.out.Key("descripcion=", Text(part, "ccpctParteDescripcion"));
    b.out.Key("valorUnitario=", CurrencyOrEmpty(part, "ccpctParteValorUnitario"));
    b.out.Key("importe=", CurrencyOrEmpty(part, "ccpctParteImporte"));
    b.out.Key("InformacionAduaneranumero=", Text(part, "ccpctParteInformacionAduaneraNumero"));
    b.out.Key("InformacionAduanerafecha=", DateDashes(part, "ccpctParteInformacionAduaneraFecha"));
    b.out.Key("InformacionAduaneraaduana=", Text(part, "ccpctParteInformacionAduaneraAduana"));
    b.out.Empty();

    // The last sub-section is not followed by an empty line.
    b.out.Section(name + "CuentaPredial");
    b.out.Key("numero=", Text(part, "ccpctCuentaPredial"));
  }
}

void FiscalLegend(TBuild& b, const TDataset& c) {
  b.out.Section("LeyendasFiscalesLeyenda1");
  b.out.Key("disposicionFiscal=", Text(c, "clfdisposicionFiscal1"));
  b.out.Key("norma=", Text(c, "clfnorma1"));
  b.out.Key("textoLeyenda=", Text(c, "clftextoLeyenda1"));
  b.out.Empty();
}

}  // namespace

// The order number decides whether the section exists: when it is blank nothing is written, even
// if other retailer fields are filled. The number is tested trimmed but written as stored.
void WriteDetallista(TBuild& b) {
  const TDataset& d = b.document;
  const std::string order = Text(d, "Order_Number_Retailer");
  if (Blank(order)) return;
  b.out.Section("Detallista");
  b.out.Key("NumPedido=", order);
  b.out.Key("FechaPedido=", DateDashes(d, "Order_Date_Retailer"));
  b.out.Key("NumContraRecibo=", Text(d, "Receipt_of_Invoice_Number_Retailer"));
  b.out.Key("FechaContraRecibo=", DateDashes(d, "Receipt_of_Invoice_Date_Retailer"));
  b.out.Key("GLNcliente=", Text(d, "GLN_Customer_Retailer"));
  b.out.Key("NumDepartamento=", Text(d, "Department_Number_Retailer"));
  b.out.Key("GLNproveedor=", Text(d, "GLN_Provider_Retailer"));
  b.out.Key("Numproveedor=", Text(d, "Provider_Number_Retailer"));
  b.out.Key("PorcentajeDescuento=", FormatGeneral(Number(d, "Discount_Percentage")));
  b.out.Key("ImporteDescuento=", FormatGeneral(Number(d, "Total_Discount")));
  // The amount in words is made from the document total, converted to TCurrency first, together
  // with the code of the document's currency row.
  b.out.Key("ImporteenLetra=",
            AmountToWords(TCurrency::FromDouble(Number(d, "Total_Amount")), Text(b.currency, "Code")));
  b.out.Empty();
}

// [Extras] is written for every document; the complements need a row of their own. Their switches
// are independent, so one document can carry several blocks, in the fixed order below.
void WriteExtrasAndComplements(TBuild& b) {
  Extras(b);
  TQuery complement("purchases_sales_master_sat_complementos");
  b.Open(complement, kSelectDocumentComplement, "", {{"*psm_master_id*", Text(b.document, "Id")}});
  if (complement.IsEmpty()) return;
  // Only the first row counts.
  if (SwitchOn(complement, "cceActivo")) ForeignTrade(b, complement);
  if (SwitchOn(complement, "ineActivo")) Ine(b, complement);
  // Only the 3.3 builder writes this block; with 4.0 the switch has no effect, even when it is 1.
  if (!b.V40() && SwitchOn(complement, "ccpctActivo")) OnBehalfOfThirdParties(b, complement);
  if (SwitchOn(complement, "clfActivo")) FiscalLegend(b, complement);
}

}  // namespace brulon::cfdi_ini
