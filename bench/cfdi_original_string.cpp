// CFDI 3.3 original strings built by code against libxslt applying the
// authority's stylesheet in process (compiled once, outside the timing), on
// the same parsed documents: a generated invoice of 1,000 and of 10,000
// concepts and the sealed sample. Parsing is outside the timing on both
// sides. The speed-up per document is printed at the end of the run.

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
#include "cfdi/seal/original_string_cfdi.h"

namespace {

using namespace brulon;

const std::string kFixtures = BRULON_FIXTURES_DIR;
const std::string kSheet = kFixtures + "/sat-xml/sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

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

struct TSample {
  std::string xml;
  TXMLDocument doc;
  xmlDocPtr libxml_doc = nullptr;
};

std::map<std::string, TSample>& Samples() {
  static std::map<std::string, TSample> samples;
  return samples;
}

TSample& Sample(const std::string& name) {
  TSample& s = Samples()[name];
  if (s.xml.empty()) {
    s.xml = name == "valid" ? ReadFile(kFixtures + "/cfdi/cfdi33-valid.xml") : GeneratedInvoice(std::stoi(name));
    s.doc.LoadFromXML(s.xml);
    s.libxml_doc = xmlReadMemory(s.xml.data(), static_cast<int>(s.xml.size()), "doc.xml", nullptr, XML_PARSE_NONET);
  }
  return s;
}

xsltStylesheetPtr Stylesheet() {
  static xsltStylesheetPtr sheet = xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(kSheet.c_str()));
  if (!sheet) throw std::runtime_error("cannot compile " + kSheet);
  return sheet;
}

std::string Libxslt(TSample& s) {
  xmlDocPtr result = xsltApplyStylesheet(Stylesheet(), s.libxml_doc, nullptr);
  xmlChar* text = nullptr;
  int length = 0;
  xsltSaveResultToString(&text, &length, result, Stylesheet());
  std::string out(reinterpret_cast<char*>(text), length);
  xmlFree(text);
  xmlFreeDoc(result);
  return out;
}

void BM_CadenaCfdi33(benchmark::State& state, const std::string& name) {
  TSample& s = Sample(name);
  cfdv33::TXMLComprobante comprobante = cfdv33::GetComprobante33(s.doc);
  if (CadenaCfdi33(comprobante) != Libxslt(s)) state.SkipWithError("the code's string differs from libxslt's");
  for (auto _ : state) benchmark::DoNotOptimize(CadenaCfdi33(comprobante));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.xml.size()));
}

void BM_Libxslt(benchmark::State& state, const std::string& name) {
  TSample& s = Sample(name);
  for (auto _ : state) benchmark::DoNotOptimize(Libxslt(s));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.xml.size()));
}

BENCHMARK_CAPTURE(BM_CadenaCfdi33, valid, std::string("valid"));
BENCHMARK_CAPTURE(BM_Libxslt, valid, std::string("valid"));
BENCHMARK_CAPTURE(BM_CadenaCfdi33, 1000, std::string("1000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxslt, 1000, std::string("1000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CadenaCfdi33, 10000, std::string("10000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libxslt, 10000, std::string("10000"))->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.iterations > 0 && !run.error_occurred) nanoseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    auto found = nanoseconds_.find(name);
    return found == nanoseconds_.end() ? 0 : found->second;
  }
  void PrintRatio(const std::string& sample) const {
    const double code = Time("BM_CadenaCfdi33/" + sample), xslt = Time("BM_Libxslt/" + sample);
    if (code > 0 && xslt > 0) std::printf("%s: code %.1f times faster than libxslt\n", sample.c_str(), xslt / code);
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* sample : {"valid", "1000", "10000"}) reporter.PrintRatio(sample);
  const double t1 = reporter.Time("BM_CadenaCfdi33/1000"), t10 = reporter.Time("BM_CadenaCfdi33/10000");
  if (t1 > 0 && t10 > 0) std::printf("code, 10,000 against 1,000 concepts: %.1f times the time (linear: 10)\n", t10 / t1);
  benchmark::Shutdown();
  return 0;
}
