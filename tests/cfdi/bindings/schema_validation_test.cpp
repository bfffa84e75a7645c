// Invoices written through the bindings validate against the official
// schemas with xmllint. The 3.3 and 4.0 checks go through the catalogue
// stand-in (see SchemaSet), so catalogue codes are not checked here, while
// structure, order, patterns and all other types are.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cfdi/bindings/cfdv22_32_binding.h"
#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/bindings/cfdv40_binding.h"
#include "support/schema_set.h"
#include "test_documents.h"

namespace brulon {
namespace {

// "" when `xml` validates against the schema at `xsd` (under sitio_internet/cfd).
std::string Validate(const std::string& xml, const std::string& xsd) {
  // On failure the whole document is appended to the validator's message, so a failed comparison
  // with "" shows the XML that was refused.
  const std::string result = test::SchemaSet::Get().Validate(xml, "sitio_internet/cfd/" + xsd);
  return result.empty() ? result : result + "\n" + xml;
}

// What 3.3 and 4.0 share, with their own names on either side.
template <class Comprobante>
void FillHeader(const Comprobante& c, const char* version) {
  // Sets attributes only, whose order means nothing to a schema, so it may run at any point. The
  // total of 106.00 is 100.00 plus the 16.00 transferred less the 10.00 withheld in Fill40; the
  // schema does not add the amounts up.
  c.Set_Version(version);
  c.Set_Serie("A");
  c.Set_Folio("123");
  c.Set_Fecha("2025-02-19T08:32:29");
  c.Set_Sello("c2VsbG8=");
  c.Set_FormaPago("01");
  c.Set_NoCertificado("30001000000500003416");
  c.Set_Certificado("Y2VydA==");
  c.Set_SubTotal("100.00");
  c.Set_Moneda("MXN");
  c.Set_Total("106.00");
  c.Set_TipoDeComprobante("I");
  c.Set_MetodoPago("PUE");
  c.Set_LugarExpedicion("86000");
}

template <class Emisor>
void FillEmisor(const Emisor& emisor) {
  emisor.Set_Rfc("EKU9003173C9");
  emisor.Set_Nombre("ESCUELA KEMPER URGATE");
  emisor.Set_RegimenFiscal("601");
}

// A concept of 100.00 with a 16 % transfer.
template <class Concepto>
void FillConcepto(const Concepto& concepto) {
  concepto.Set_ClaveProdServ("52161557");
  concepto.Set_Cantidad("1");
  concepto.Set_ClaveUnidad("H87");
  concepto.Set_Descripcion("Gamepad");
  concepto.Set_ValorUnitario("100.00");
  concepto.Set_Importe("100.00");
  // This creates Impuestos, which the schema puts first among a concept's children. FillConcepto
  // must therefore run before any other child of the concept is asked for. The amount is 100.00
  // times 0.160000, or 16.00.
  auto traslado = concepto.Get_Impuestos().Get_Traslados().Add();
  traslado.Set_Base("100.00");
  traslado.Set_Impuesto("002");
  traslado.Set_TipoFactor("Tasa");
  traslado.Set_TasaOCuota("0.160000");
  traslado.Set_Importe("16.00");
}

template <class Concepto>
void FillParte(const Concepto& concepto) {
  // Parte comes last in the concept, so call this after every other child has been made. The item
  // added to the Parte is its customs entry, and the double blanks are part of the number's form.
  auto parte = concepto.Get_Parte().Add();
  parte.Set_ClaveProdServ("52161557");
  parte.Set_Cantidad("1");
  parte.Set_Descripcion("Cable");
  parte.Add().Set_NumeroPedimento("21  47  3807  8003833");
}

// A document-level transfer of 16.00; the 3.3 one has no "Base".
template <class Traslado>
void FillTraslado(const Traslado& traslado) {
  // Sets only what both versions have; Fill40 adds Base itself before calling.
  traslado.Set_Impuesto("002");
  traslado.Set_TipoFactor("Tasa");
  traslado.Set_TasaOCuota("0.160000");
  traslado.Set_Importe("16.00");
}

// Every element of the 4.0 schema but the open ones, added in schema order.
void Fill40(const cfdv40::TXMLComprobante& c) {
  // Elements that do not exist yet are appended when first asked for, so the order of the first
  // calls below becomes the order in the document. Moving one of them breaks validation, as the
  // end of the test shows.
  FillHeader(c, "4.0");
  c.Set_Exportacion("01");
  auto global = c.Get_InformacionGlobal();
  global.Set_Periodicidad("04");
  global.Set_Meses("02");
  global.Set_Anio(2025);
  auto relacionados = c.Get_CfdiRelacionados().Add();
  relacionados.Set_TipoRelacion("04");
  relacionados.Add().Set_UUID("6F35D3B5-3651-5370-BC2C-14CDBE384CD7");
  // A second Add makes a second CfdiRelacionados element. The next line fetches the list afresh
  // and reaches that element by index 1. Both have to exist before Emisor is created.
  c.Get_CfdiRelacionados().Add().Set_TipoRelacion("01");
  c.Get_CfdiRelacionados().Get_Item(1).Add().Set_UUID("6F35D3B5-3651-5370-BC2C-14CDBE384CD8");
  FillEmisor(c.Get_Emisor());
  auto receptor = c.Get_Receptor();
  receptor.Set_Rfc("MCI7306249Y1");
  receptor.Set_Nombre("MUNICIPIO DE CUAUTITLAN IZCALLI");
  receptor.Set_DomicilioFiscalReceptor("54700");
  receptor.Set_RegimenFiscalReceptor("603");
  receptor.Set_UsoCFDI("G03");
  auto concepto = c.Get_Conceptos().Add();
  FillConcepto(concepto);
  concepto.Set_ObjetoImp("02");
  // Get_Impuestos returns the element FillConcepto has already made, so Retenciones follows
  // Traslados, the order required within a concept.
  auto retencion = concepto.Get_Impuestos().Get_Retenciones().Add();
  retencion.Set_Base("100.00");
  retencion.Set_Impuesto("001");
  retencion.Set_TipoFactor("Tasa");
  retencion.Set_TasaOCuota("0.100000");
  retencion.Set_Importe("10.00");
  auto terceros = concepto.Get_ACuentaTerceros();
  terceros.Set_RfcACuentaTerceros("EKU9003173C9");
  terceros.Set_NombreACuentaTerceros("ESCUELA KEMPER URGATE");
  terceros.Set_RegimenFiscalACuentaTerceros("601");
  terceros.Set_DomicilioFiscalACuentaTerceros("86000");
  concepto.Get_InformacionAduanera().Add().Set_NumeroPedimento("21  47  3807  8003832");
  concepto.Get_CuentaPredial().Add().Set_Numero("101");
  concepto.Get_CuentaPredial().Add().Set_Numero("102");
  FillParte(concepto);
  auto impuestos = c.Get_Impuestos();
  impuestos.Set_TotalImpuestosRetenidos("10.00");
  impuestos.Set_TotalImpuestosTrasladados("16.00");
  // At invoice level the order is the reverse of the concept's: Retenciones has to be created
  // before Traslados.
  auto retenido = impuestos.Get_Retenciones().Add();
  retenido.Set_Impuesto("001");
  retenido.Set_Importe("10.00");
  auto trasladado = impuestos.Get_Traslados().Add();
  trasladado.Set_Base("100.00");
  FillTraslado(trasladado);
}

void Fill33(const cfdv33::TXMLComprobante& c) {
  FillHeader(c, "3.3");
  // In 3.3 this is one element and not a list, so the relation type is set on it directly and Add
  // appends a UUID.
  auto relacionados = c.Get_CfdiRelacionados();
  relacionados.Set_TipoRelacion("04");
  relacionados.Add().Set_UUID("6F35D3B5-3651-5370-BC2C-14CDBE384CD7");
  FillEmisor(c.Get_Emisor());
  auto receptor = c.Get_Receptor();
  receptor.Set_Rfc("XEXX010101000");
  receptor.Set_ResidenciaFiscal("USA");
  receptor.Set_NumRegIdTrib("121585958");
  receptor.Set_UsoCFDI("G03");
  auto concepto = c.Get_Conceptos().Add();
  FillConcepto(concepto);
  // Both entries are added before CuentaPredial is touched, which keeps the repeated elements
  // together, as the schema's sequence wants them.
  concepto.Get_InformacionAduanera().Add().Set_NumeroPedimento("21  47  3807  8003832");
  concepto.Get_InformacionAduanera().Add().Set_NumeroPedimento("21  47  3807  8003834");
  // A single element in 3.3, where Fill40 adds to a list.
  concepto.Get_CuentaPredial().Set_Numero("101");
  FillParte(concepto);
  auto impuestos = c.Get_Impuestos();
  impuestos.Set_TotalImpuestosTrasladados("16.00");
  FillTraslado(impuestos.Get_Traslados().Add());
}

void Fill22And32(const cfdv22_32::TXMLComprobante& c, bool approval) {
  // One set of classes writes both versions, and `approval` selects 2.2. It must agree with the
  // root function and the schema of the test case, since nothing here checks it.
  c.Set_version(approval ? "2.2" : "3.2");
  c.Set_serie("A");
  c.Set_folio("123");
  c.Set_fecha("2011-02-19T08:32:29");
  c.Set_sello("c2VsbG8=");
  // The 3.2 schema has no approval attributes and would refuse a document that carries them.
  if (approval) {
    c.Set_noAprobacion("1");
    c.Set_anoAprobacion(2011);
  }
  c.Set_formaDePago("PAGO EN UNA SOLA EXHIBICION");
  c.Set_noCertificado("30001000000100000800");
  c.Set_certificado("Y2VydA==");
  c.Set_subTotal("100");
  c.Set_descuento("");  // ignored: no empty attribute
  c.Set_total("116");
  c.Set_tipoDeComprobante("ingreso");
  c.Set_metodoDePago("efectivo");
  c.Set_LugarExpedicion("Monterrey");
  auto emisor = c.Get_Emisor();
  emisor.Set_rfc("EKU9003173C9");
  emisor.Set_nombre("ESCUELA KEMPER URGATE");
  // The issuer's children follow the schema too: the tax address, then the place of issue, then
  // the regimes.
  auto domicilio = emisor.Get_DomicilioFiscal();
  domicilio.Set_calle("Reforma");
  domicilio.Set_municipio("Cuauhtemoc");
  domicilio.Set_estado("CDMX");
  domicilio.Set_pais("Mexico");
  domicilio.Set_codigoPostal("06600");
  emisor.Get_ExpedidoEn().Set_pais("Mexico");
  emisor.Get_RegimenFiscal().Add().Set_Regimen("Regimen General de Ley");
  auto receptor = c.Get_Receptor();
  receptor.Set_rfc("XAXX010101000");
  receptor.Get_Domicilio().Set_pais("Mexico");
  auto concepto = c.Get_Conceptos().Add();
  concepto.Set_cantidad("1");
  concepto.Set_unidad("pieza");
  concepto.Set_descripcion("Gamepad");
  concepto.Set_valorUnitario("100");
  concepto.Set_importe("100");
  auto aduana = concepto.Get_InformacionAduanera().Add();
  aduana.Set_numero("123");
  aduana.Set_fecha("2011-01-01");
  aduana.Set_aduana("Nuevo Laredo");
  auto traslado = c.Get_Impuestos().Get_Traslados().Add();
  // Asking for Impuestos again gives the same element, so the total can be set after the transfer
  // was added, and `traslado` stays usable.
  c.Get_Impuestos().Set_totalImpuestosTrasladados("16");
  traslado.Set_impuesto("IVA");
  traslado.Set_tasa("16.00");
  traslado.Set_importe("16.00");
}

TEST(SchemaValidation, InvoicesWrittenThroughTheBindingsValidate) {
  // A bare root with a prefix makes every element the bindings add take the prefix too, while a
  // new document uses the default namespace. Both spellings have to validate. The 3.2 case starts
  // from the same root as 3.3, as the two share a namespace.
  const std::string cfdi4 = R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4"/>)";
  const std::string cfdi3 = R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3"/>)";
  struct Case {
    const char* name;
    std::string start;  // "" for a new document
    std::function<void(TXMLDocument&)> fill;
    const char* xsd;
  } cases[] = {
      {"4.0 new", "", [](TXMLDocument& d) { Fill40(cfdv40::GetComprobante40(d)); }, "4/cfdv40.xsd"},
      {"4.0 prefixed", cfdi4, [](TXMLDocument& d) { Fill40(cfdv40::GetComprobante40(d)); }, "4/cfdv40.xsd"},
      {"3.3 new", "", [](TXMLDocument& d) { Fill33(cfdv33::GetComprobante33(d)); }, "3/cfdv33.xsd"},
      {"3.3 prefixed", cfdi3, [](TXMLDocument& d) { Fill33(cfdv33::GetComprobante33(d)); }, "3/cfdv33.xsd"},
      {"2.2 new", "", [](TXMLDocument& d) { Fill22And32(cfdv22_32::GetComprobante(d), true); },
       "2/cfdv22.xsd"},
      {"3.2 prefixed", cfdi3, [](TXMLDocument& d) { Fill22And32(cfdv22_32::GetComprobante32(d), false); },
       "3/cfdv32.xsd"},
  };
  for (const Case& c : cases) {
    // The new document has no root yet; the Get function called by `fill` creates it in its
    // namespace.
    TXMLDocument document = c.start.empty() ? NewXMLDocument() : test::LoadDocument(c.start);
    c.fill(document);
    EXPECT_EQ(Validate(document.SaveToXML(), c.xsd), "") << c.name;
  }
  // The check is real: out of schema order the document fails.
  TXMLDocument unordered = NewXMLDocument();
  cfdv40::TXMLComprobante c = cfdv40::GetComprobante40(unordered);
  // Receptor is now the root's first child. Fill40 finds it there later and only fills it in, so
  // it stays ahead of InformacionGlobal and Emisor and the sequence is wrong.
  c.Get_Receptor();
  Fill40(c);
  EXPECT_NE(Validate(unordered.SaveToXML(), "4/cfdv40.xsd"), "");
}

}  // namespace
}  // namespace brulon
