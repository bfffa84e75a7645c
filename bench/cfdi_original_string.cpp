// CFDI 3.3 original strings built by code against libxslt applying the
// authority's stylesheet in process (compiled once, outside the timing), on
// the same parsed documents: a generated invoice of 1,000 and of 10,000
// concepts and the sealed sample. Parsing is outside the timing on both
// sides. The speed-up per document is printed at the end of the run.
//
// The payments 2.0 complement of a 4.0 document (500 and 5,000 related
// documents) is timed the same way, its fragment against libxslt applying
// the 4.0 stylesheet's templates to the children of cfdi:Complemento.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/strings/original_string_cfdi.h"
#include "cfdi/strings/original_string_waybill.h"
#include "cfdi/strings/original_string_complements.h"
#include "cfdi/strings/original_string_rules.h"

#include "run_times.h"

namespace {

using namespace brulon;

// These constants are initialised in the order they are written within this file, so kFixtures has
// to stay above the two paths built from it.
const std::string kFixtures = BRULON_FIXTURES_DIR;
const std::string kSheet = kFixtures + "/sat-xml/sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt";
const std::string kSheet40 = kFixtures + "/sat-xml/sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt";

// Reads the bytes unchanged, with no line-end translation. A path that cannot be opened throws,
// rather than passing an empty document on to both engines.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Only the concepts grow with the count; the header and tax totals are fixed text. That is enough
// here, since the benchmark compares strings and does not add up amounts. The double blank and the
// accented letters in Descripcion bring whitespace and UTF-8 handling into the comparison.
std::string GeneratedInvoice(int concepts) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?><cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" )"
      R"(Version="3.3" Serie="B" Folio="1" Fecha="2021-01-13T14:15:16" FormaPago="01" NoCertificado="30001000000400002434" )"
      R"(SubTotal="1000.00" Moneda="MXN" Total="1160.00" TipoDeComprobante="I" MetodoPago="PUE" LugarExpedicion="45079">)"
      R"(<cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/>)"
      R"(<cfdi:Receptor Rfc="XAXX010101000" Nombre="Público en general" UsoCFDI="G01"/><cfdi:Conceptos>)";
  for (int i = 0; i < concepts; ++i) {
    const std::string n = std::to_string(i);
    xml += R"(<cfdi:Concepto ClaveProdServ="50211503" NoIdentificacion="SKU-)" + n +
           R"(" Cantidad="1" ClaveUnidad="H87" Unidad="Pieza" Descripcion="Artículo  número )" + n +
           R"(" ValorUnitario="0.10" Importe="0.10"><cfdi:Impuestos><cfdi:Traslados>)"
           R"(<cfdi:Traslado Base="0.10" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="0.02"/>)"
           R"(</cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>)";
  }
  xml += R"(</cfdi:Conceptos><cfdi:Impuestos TotalImpuestosTrasladados="160.00"><cfdi:Traslados>)"
         R"(<cfdi:Traslado Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="160.00"/>)"
         R"(</cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>)";
  return xml;
}

// The totals are fixed text whatever the count: 50.00, 8.00 and 58.00 are 500 times the 0.10,
// 0.016 and 0.116 of one related document.
std::string GeneratedPayment(int documents) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?><cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" )"
      R"(xmlns:pago20="http://www.sat.gob.mx/Pagos20" Version="4.0" Fecha="2023-06-13T10:31:53" SubTotal="0" )"
      R"(Moneda="XXX" Total="0" TipoDeComprobante="P" Exportacion="01" LugarExpedicion="63732">)"
      R"(<cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/>)"
      R"(<cfdi:Receptor Rfc="XAXX010101000" Nombre="PUBLICO" DomicilioFiscalReceptor="63732" )"
      R"(RegimenFiscalReceptor="616" UsoCFDI="CP01"/><cfdi:Conceptos><cfdi:Concepto ClaveProdServ="84111506" )"
      R"(Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0" ObjetoImp="01"/>)"
      R"(</cfdi:Conceptos><cfdi:Complemento><pago20:Pagos Version="2.0"><pago20:Totales )"
      R"(TotalTrasladosBaseIVA16="50.00" TotalTrasladosImpuestoIVA16="8.00" MontoTotalPagos="58.00"/>)"
      R"(<pago20:Pago FechaPago="2023-06-12T17:18:19" FormaDePagoP="03" MonedaP="MXN" TipoCambioP="1" Monto="58.00">)";
  // Adding i to a twelve-digit number keeps the last group of the id at twelve digits without
  // padding: i = 0 gives 100000000000 and i = 4999 gives 100000004999.
  for (int i = 0; i < documents; ++i)
    xml += R"(<pago20:DoctoRelacionado IdDocumento="00000000-1111-2222-3333-)" + std::to_string(100000000000 + i) +
           R"(" MonedaDR="MXN" EquivalenciaDR="1" NumParcialidad="1" ImpSaldoAnt="0.116" ImpPagado="0.116" )"
           R"(ImpSaldoInsoluto="0" ObjetoImpDR="02"><pago20:ImpuestosDR><pago20:TrasladosDR><pago20:TrasladoDR )"
           R"(BaseDR="0.10" ImpuestoDR="002" TipoFactorDR="Tasa" TasaOCuotaDR="0.160000" ImporteDR="0.016"/>)"
           R"(</pago20:TrasladosDR></pago20:ImpuestosDR></pago20:DoctoRelacionado>)";
  xml += R"(<pago20:ImpuestosP><pago20:TrasladosP><pago20:TrasladoP BaseP="50.00" ImpuestoP="002" TipoFactorP="Tasa" )"
         R"(TasaOCuotaP="0.160000" ImporteP="8.00"/></pago20:TrasladosP></pago20:ImpuestosP></pago20:Pago>)"
         R"(</pago20:Pagos></cfdi:Complemento></cfdi:Comprobante>)";
  return xml;
}

// One text parsed twice, once for each engine, so that both sides start from a ready tree of the
// same bytes.
struct TSample {
  std::string xml;
  TXMLDocument doc;
  xmlDocPtr libxml_doc = nullptr;
};

// A std::map keeps its elements in place when others are added, so the references that Sample
// hands out stay valid while further samples are created.
std::map<std::string, TSample>& Samples() {
  static std::map<std::string, TSample> samples;
  return samples;
}

// Builds a sample on first use and returns the stored one afterwards; an empty xml marks an entry
// not yet filled. The name decides the content: "valid" is read from disk, "pagos20-500" gives 500
// related documents (the prefix has 8 characters), and any other name must be a plain number of
// concepts, or std::stoi throws.
TSample& Sample(const std::string& name) {
  TSample& s = Samples()[name];
  if (s.xml.empty()) {
    if (name == "valid")
      s.xml = ReadFile(kFixtures + "/cfdi/cfdi33-valid.xml");
    else if (name.rfind("pagos20-", 0) == 0)
      s.xml = GeneratedPayment(std::stoi(name.substr(8)));
    else
      s.xml = GeneratedInvoice(std::stoi(name));
    s.doc.LoadFromXML(s.xml);
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while it parses.
    s.libxml_doc = xmlReadMemory(s.xml.data(), static_cast<int>(s.xml.size()), "doc.xml", nullptr, XML_PARSE_NONET);
  }
  return s;
}

// Compiled on the first call and kept for the process. If compiling fails, the null pointer is
// kept as well, so every later call throws again without another attempt.
xsltStylesheetPtr Stylesheet() {
  static xsltStylesheetPtr sheet = xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(kSheet.c_str()));
  if (!sheet) throw std::runtime_error("cannot compile " + kSheet);
  return sheet;
}

// The 4.0 stylesheet's complement templates alone, as its Complemento template applies them.
xsltStylesheetPtr FragmentStylesheet() {
  // A small wrapper sheet imports the 4.0 stylesheet and adds its own template for "/". Imported
  // templates have lower precedence, so this one takes over the root and visits only the children
  // of Complemento, while the imported templates still format them. Since the lambda throws on
  // failure, the static stays unset and the next call tries again.
  static xsltStylesheetPtr sheet = [] {
    const std::string text =
        R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:import href="file://)" +
        kSheet40 +
        R"("/><xsl:output method="text" encoding="UTF-8"/><xsl:template match="/"><xsl:for-each )"
        R"(select="/*/*[local-name()='Complemento']/*"><xsl:apply-templates select="."/></xsl:for-each>)"
        R"(</xsl:template></xsl:stylesheet>)";
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "fragment.xslt", nullptr, XML_PARSE_NONET);
    // A compiled stylesheet takes ownership of the document it was parsed from, so doc is not
    // freed separately.
    xsltStylesheetPtr parsed = doc ? xsltParseStylesheetDoc(doc) : nullptr;
    if (!parsed) throw std::runtime_error("cannot compile the fragment stylesheet over " + kSheet40);
    return parsed;
  }();
  return sheet;
}

// Applies the sheet and copies the output into a std::string; transforming, serialising and
// copying all count as libxslt's time. The default argument is evaluated at each call that omits
// it, which after the first is just a lookup of the static.
std::string Libxslt(TSample& s, xsltStylesheetPtr sheet = Stylesheet()) {
  xmlDocPtr result = xsltApplyStylesheet(sheet, s.libxml_doc, nullptr);
  xmlChar* text = nullptr;
  int length = 0;
  xsltSaveResultToString(&text, &length, result, sheet);
  std::string out(reinterpret_cast<char*>(text), length);
  // Both results belong to the caller: the text buffer goes back through xmlFree and the result
  // tree through xmlFreeDoc. Without them every iteration would leak a whole document.
  xmlFree(text);
  xmlFreeDoc(result);
  return out;
}

// Times the string building alone: the binding is made before the loop. The library may call this
// function several times while it looks for an iteration count, so the check is repeated, but the
// sample is parsed only once.
void BM_CadenaCfdi33(benchmark::State& state, const std::string& name) {
  TSample& s = Sample(name);
  cfdv33::TXMLComprobante comprobante = cfdv33::GetComprobante33(s.doc);
  // A speed is worth reporting only if both engines give the same text. After SkipWithError the
  // loop below does not run its body, and the run is reported as an error.
  if (CadenaCfdi33(comprobante) != Libxslt(s)) state.SkipWithError("the code's string differs from libxslt's");
  for (auto _ : state) benchmark::DoNotOptimize(CadenaCfdi33(comprobante));
  // Counts the bytes of the XML, not of the resulting string, on both sides, so their throughputs
  // can be compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.xml.size()));
}

void BM_Libxslt(benchmark::State& state, const std::string& name) {
  TSample& s = Sample(name);
  for (auto _ : state) benchmark::DoNotOptimize(Libxslt(s));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.xml.size()));
}

// Compares local names, so the prefix does not matter. If there are several such elements the last
// one is kept; if there is none, the default-constructed node is returned.
TXMLNode ComplementoOf(const TXMLDocument& doc) {
  TXMLNode found;
  ForEachChildElement(doc.DocumentElement(), [&](const TXMLNode& c) {
    if (c.LocalName() == "Complemento") found = c;
  });
  return found;
}

// The complement is looked up once before the loop, so only the fragment itself is timed. The
// reference text comes from the wrapper sheet, because the full 4.0 stylesheet would also write
// the rest of the document.
void BM_CadenaPagos20(benchmark::State& state, const std::string& name) {
  TSample& s = Sample(name);
  TXMLNode complemento = ComplementoOf(s.doc);
  if (CadenaComplementos(complemento) != Libxslt(s, FragmentStylesheet()))
    state.SkipWithError("the code's fragment differs from libxslt's");
  for (auto _ : state) benchmark::DoNotOptimize(CadenaComplementos(complemento));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.xml.size()));
}

void BM_LibxsltPagos20(benchmark::State& state, const std::string& name) {
  TSample& s = Sample(name);
  for (auto _ : state) benchmark::DoNotOptimize(Libxslt(s, FragmentStylesheet()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.xml.size()));
}

// Each code benchmark is registered before its libxslt counterpart. Its check already calls
// Libxslt, so the sheet is compiled and the sample parsed before the counterpart's timed loop
// begins. The second argument becomes the part after the slash in the reported name, which main
// uses to find the times.
BENCHMARK_CAPTURE(BM_CadenaPagos20, pagos20-500, std::string("pagos20-500"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibxsltPagos20, pagos20-500, std::string("pagos20-500"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CadenaPagos20, pagos20-5000, std::string("pagos20-5000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibxsltPagos20, pagos20-5000, std::string("pagos20-5000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CadenaCfdi33, valid, std::string("valid"));
BENCHMARK_CAPTURE(BM_Libxslt, valid, std::string("valid"));
BENCHMARK_CAPTURE(BM_CadenaCfdi33, 1000, std::string("1000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxslt, 1000, std::string("1000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CadenaCfdi33, 10000, std::string("10000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxslt, 10000, std::string("10000"))->Unit(benchmark::kMillisecond);

// A waybill 3.0 of 1,000 goods lines: the code's fragment against libxslt
// applying the complement's own stylesheet (with the shared field helpers).
std::string Waybill(int goods) {
  // NumTotalMercancias follows the count, while the weights are fixed text. As in the invoice, the
  // goods descriptions contain a double blank and an accented letter.
  std::string xml = R"(<cartaporte30:CartaPorte xmlns:cartaporte30="http://www.sat.gob.mx/CartaPorte30" Version="3.0" )"
                    R"(IdCCP="CCC5D6AE-9E88-4A4E-8D1A-1A2B3C4D5E6F" TranspInternac="No" TotalDistRec="120.5">)"
                    R"(<cartaporte30:Ubicaciones><cartaporte30:Ubicacion TipoUbicacion="Origen" IDUbicacion="OR000001" )"
                    R"(RFCRemitenteDestinatario="EKU9003173C9" FechaHoraSalidaLlegada="2023-01-02T03:04:05"><cartaporte30:Domicilio )"
                    R"(Estado="JAL" Pais="MEX" CodigoPostal="45079"/></cartaporte30:Ubicacion></cartaporte30:Ubicaciones>)"
                    R"(<cartaporte30:Mercancias PesoBrutoTotal="1000" UnidadPeso="KGM" NumTotalMercancias=")" +
                    std::to_string(goods) + R"(">)";
  for (int i = 0; i < goods; ++i)
    xml += R"(<cartaporte30:Mercancia BienesTransp="10101500" Descripcion="Artículo  )" + std::to_string(i) +
           R"(" Cantidad="1" ClaveUnidad="H87" PesoEnKg="1.000"><cartaporte30:CantidadTransporta Cantidad="1" )"
           R"(IDOrigen="OR000001" IDDestino="DE000002"/></cartaporte30:Mercancia>)";
  xml += R"(<cartaporte30:Autotransporte PermSCT="TPAF01" NumPermisoSCT="1"><cartaporte30:IdentificacionVehicular )"
         R"(ConfigVehicular="VL" PesoBrutoVehicular="3.5" PlacaVM="ABC123" AnioModeloVM="2020"/><cartaporte30:Seguros )"
         R"(AseguraRespCivil="SW" PolizaRespCivil="1"/></cartaporte30:Autotransporte></cartaporte30:Mercancias>)"
         R"(<cartaporte30:FiguraTransporte><cartaporte30:TiposFigura TipoFigura="01" RFCFigura="VAAM130719H60" )"
         R"(NombreFigura="Chofer"/></cartaporte30:FiguraTransporte></cartaporte30:CartaPorte>)";
  return xml;
}

// Joins the field helpers and the waybill templates in one sheet with xsl:include, which gives
// both the same precedence. It has no template for "/", so XSLT's built-in rules lead from the
// root to the waybill element unless an included sheet matches the root itself. A failed compile
// leaves a null that makes every call throw.
xsltStylesheetPtr WaybillStylesheet() {
  static xsltStylesheetPtr sheet = [] {
    const std::string cfd = kFixtures + "/sat-xml/sitio_internet/cfd";
    const std::string text = R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)"
                             R"(<xsl:output method="text" encoding="UTF-8"/><xsl:include href=")" + cfd +
                             R"(/2/cadenaoriginal_2_0/utilerias.xslt"/><xsl:include href=")" + cfd +
                             R"(/CartaPorte/CartaPorte30.xslt"/></xsl:stylesheet>)";
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "waybill.xslt", nullptr, 0);
    return doc ? xsltParseStylesheetDoc(doc) : nullptr;
  }();
  if (!sheet) throw std::runtime_error("cannot compile the waybill stylesheet");
  return sheet;
}

// One function serves both sides, and the flag picks the engine to time. The static text and trees
// are built on the first call and shared by both registrations. The text comes first because the
// two parses below read it.
void BM_Waybill(benchmark::State& state, bool code) {
  static const std::string xml = Waybill(1000);
  static TXMLDocument doc = [] { TXMLDocument d; d.LoadFromXML(xml); return d; }();
  static xmlDocPtr libxml_doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "cp.xml", nullptr, XML_PARSE_NONET);
  // The same steps as Libxslt, on the waybill's own tree and sheet; the lambda needs no capture
  // because what it uses is static.
  auto run_libxslt = [] {
    xmlDocPtr result = xsltApplyStylesheet(WaybillStylesheet(), libxml_doc, nullptr);
    xmlChar* text = nullptr;
    int length = 0;
    xsltSaveResultToString(&text, &length, result, WaybillStylesheet());
    std::string out(reinterpret_cast<char*>(text), length);
    xmlFree(text);
    xmlFreeDoc(result);
    return out;
  };
  // Runs before the loop on both sides, so the waybill sheet is compiled before timing starts
  // whichever registration goes first.
  if (CadenaCartaPorte30(doc.DocumentElement()) != run_libxslt())
    state.SkipWithError("the code's waybill fragment differs from libxslt's");
  for (auto _ : state) {
    if (code) benchmark::DoNotOptimize(CadenaCartaPorte30(doc.DocumentElement()));
    else benchmark::DoNotOptimize(run_libxslt());
  }
}

// The case names give BM_Waybill/code and BM_Waybill/libxslt, the exact names main asks the
// reporter for.
BENCHMARK_CAPTURE(BM_Waybill, code, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Waybill, libxslt, false)->Unit(benchmark::kMillisecond);

// Adds the speed-up line to the times that the base reporter provides by full benchmark name, that
// is function, slash, case.
class RatioReporter : public brulon::bench::TRunTimesReporter {
 public:
  void PrintRatio(const std::string& sample, const std::string& code_name = "BM_CadenaCfdi33",
                  const std::string& xslt_name = "BM_Libxslt") const {
    const double code = Time(code_name + "/" + sample), xslt = Time(xslt_name + "/" + sample);
    // Prints nothing unless both times are positive, which also rules out a division by zero. With
    // 3 ms for the code and 12 ms for libxslt it prints 4.0.
    if (code > 0 && xslt > 0) std::printf("%s: code %.1f times faster than libxslt\n", sample.c_str(), xslt / code);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The run has to go through this reporter and finish first, since all the lines below read their
  // times from it.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* sample : {"valid", "1000", "10000"}) reporter.PrintRatio(sample);
  if (const double code = reporter.Time("BM_Waybill/code"), xslt = reporter.Time("BM_Waybill/libxslt"); code > 0 && xslt > 0)
    std::printf("waybill 3.0, 1,000 goods lines: code %.1f times faster than libxslt\n", xslt / code);
  // Compares the code with itself at ten times the size. If 1,000 concepts take 2 ms and 10,000
  // take 20 ms, it prints 10.0; a clearly larger figure means the cost per concept rises with the
  // document.
  const double t1 = reporter.Time("BM_CadenaCfdi33/1000"), t10 = reporter.Time("BM_CadenaCfdi33/10000");
  if (t1 > 0 && t10 > 0) std::printf("code, 10,000 against 1,000 concepts: %.1f times the time (linear: 10)\n", t10 / t1);
  // The payment samples use other benchmark functions, so both names are passed in place of
  // PrintRatio's invoice defaults.
  for (const char* sample : {"pagos20-500", "pagos20-5000"})
    reporter.PrintRatio(sample, "BM_CadenaPagos20", "BM_LibxsltPagos20");
  // The same growth check for the payments fragment, again over a tenfold step, from 500 to 5,000
  // related documents.
  const double p1 = reporter.Time("BM_CadenaPagos20/pagos20-500"), p10 = reporter.Time("BM_CadenaPagos20/pagos20-5000");
  if (p1 > 0 && p10 > 0)
    std::printf("code, 5,000 against 500 related documents: %.1f times the time (linear: 10)\n", p10 / p1);
  benchmark::Shutdown();
  return 0;
}
