// CFDIs parsed and walked through the bindings against a bare pugixml parse
// and walk of the same texts, in the same run: the sample invoices and
// generated 4.0 invoices of 500 and 5,000 concepts. Prints the ratio of
// each pair and the time per concept at both sizes (linear when equal).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/bindings/cfdv40_binding.h"

#include "run_times.h"

namespace {

using namespace brulon;

// Returns an empty string when the file cannot be opened, which main takes as a missing sample.
std::string ReadFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Builds a 4.0 invoice whose header, totals and closing tax summary stay the same for any count;
// the concepts alone grow. The amounts therefore do not add up to the totals, and the text serves
// for parsing and walking, not as a valid invoice.
std::string GeneratedInvoice(int concepts) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      "\n"
      R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
      R"(Version="4.0" Serie="A" Folio="1" Fecha="2025-02-19T08:32:29" FormaPago="01" Moneda="MXN" TipoDeComprobante="I" )"
      R"(MetodoPago="PUE" LugarExpedicion="86000" Exportacion="01" SubTotal="1000.00" Total="1160.00" )"
      R"(NoCertificado="30001000000500003416" Sello="c2VsbG8=" Certificado="Y2VydA==">)"
      R"(<cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/>)"
      R"(<cfdi:Receptor Rfc="MCI7306249Y1" Nombre="MUNICIPIO" DomicilioFiscalReceptor="54700" RegimenFiscalReceptor="603" UsoCFDI="G03"/>)"
      "<cfdi:Conceptos>";
  // Concepts differ in nothing but their index, which appears in NoIdentificacion and Descripcion
  // (ART0, ART1 and so on). Each one costs nearly the same, so the times at 500 and 5,000 can be
  // compared per concept.
  for (int i = 0; i < concepts; ++i)
    xml +=
        R"(<cfdi:Concepto ClaveProdServ="52161557" ObjetoImp="02" NoIdentificacion="ART)" +
        std::to_string(i) +
        R"(" Cantidad="4" ClaveUnidad="H87" Unidad="PIEZA" Descripcion="Portable gamepad number )" +
        std::to_string(i) +
        R"(" ValorUnitario="956.04" Importe="3824.15" Descuento="956.04"><cfdi:Impuestos><cfdi:Traslados>)"
        R"(<cfdi:Traslado Base="2868.11" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="458.90"/>)"
        R"(</cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>)";
  xml +=
      R"(</cfdi:Conceptos><cfdi:Impuestos TotalImpuestosTrasladados="458.90"><cfdi:Traslados>)"
      R"(<cfdi:Traslado Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="458.90" Base="2868.11"/>)"
      R"(</cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>)";
  return xml;
}

// ---- through the bindings ----------------------------------------------------

template <class Traslados>
size_t WalkTaxes(const Traslados& taxes) {
  // Sums the lengths of five attributes for each tax node, reached by position and by attribute
  // name instead of through typed getters. WalkBound uses it for the Retenciones, and PlainTaxes
  // is its counterpart on the bare side.
  size_t total = 0;
  for (int i = 0; i < taxes.Count(); ++i) {
    auto tax = taxes.Nodes(i);
    for (const char* name : {"Base", "Impuesto", "TipoFactor", "TasaOCuota", "Importe"})
      total += tax.AttributeText(name).size();
  }
  return total;
}

// One template serves the 3.3 and 4.0 bindings, so it may call only getters that both have. It
// must read the same attributes as ThroughPugixml, or the ratio would compare different work. The
// sum of lengths gives the caller a result that depends on every value read.
template <class Comprobante>
size_t WalkBound(const Comprobante& c) {
  // For a generated invoice these six values add 3 + 19 + 7 + 3 + 12 + 12 = 56.
  size_t total = c.Get_Version().size() + c.Get_Fecha().size() + c.Get_Total().size() +
                 c.Get_Moneda().size() + c.Get_Emisor().Get_Rfc().size() + c.Get_Receptor().Get_Rfc().size();
  auto conceptos = c.Get_Conceptos();
  for (int i = 0; i < conceptos.Count(); ++i) {
    auto concepto = conceptos.Get_Concepto(i);
    // Concept 0 of a generated invoice adds 65 here, from 8 + 4 + 1 + 3 + 5 + 25 + 6 + 7 + 6, and
    // its single Traslado adds another 28 below.
    total += concepto.Get_ClaveProdServ().size() + concepto.Get_NoIdentificacion().size() +
             concepto.Get_Cantidad().size() + concepto.Get_ClaveUnidad().size() +
             concepto.Get_Unidad().size() + concepto.Get_Descripcion().size() +
             concepto.Get_ValorUnitario().size() + concepto.Get_Importe().size() +
             concepto.Get_Descuento().size();
    auto impuestos = concepto.Get_Impuestos();
    auto traslados = impuestos.Get_Traslados();
    for (int t = 0; t < traslados.Count(); ++t) {
      auto traslado = traslados.Get_Traslado(t);
      total += traslado.Get_Base().size() + traslado.Get_Impuesto().size() +
               traslado.Get_TipoFactor().size() + traslado.Get_TasaOCuota().size() +
               traslado.Get_Importe().size();
    }
    total += WalkTaxes(impuestos.Get_Retenciones());
  }
  return total;
}

size_t ThroughBindings(const std::string& text, bool v40) {
  // The document is local, so building and freeing it belong to the measured time, as in
  // ThroughPugixml. It stays alive until the walk over the bound object has returned its total.
  TXMLDocument document;
  document.LoadFromXML(text);
  return v40 ? WalkBound(cfdv40::GetComprobante40(document)) : WalkBound(cfdv33::GetComprobante33(document));
}

// ---- bare pugixml ------------------------------------------------------------

pugi::xml_node Child(pugi::xml_node parent, const char* local) {
  // Compares the part of the name after the colon, so cfdi:Emisor matches "Emisor" whatever prefix
  // the file uses. The first match wins.
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    const char* name = c.name();
    const char* colon = std::strchr(name, ':');
    if (std::strcmp(colon ? colon + 1 : name, local) == 0) return c;
  }
  // An empty node is a valid pugixml value: its children are empty and its attributes read as "".
  // Callers can therefore chain lookups without checks, and a concept without Impuestos simply
  // adds 0.
  return {};
}

size_t Length(pugi::xml_node node, const char* attribute) {
  // A missing attribute has the value "" and counts as 0.
  return std::strlen(node.attribute(attribute).value());
}

size_t PlainTaxes(pugi::xml_node taxes) {
  size_t total = 0;
  for (pugi::xml_node tax = taxes.first_child(); tax; tax = tax.next_sibling())
    for (const char* name : {"Base", "Impuesto", "TipoFactor", "TasaOCuota", "Importe"})
      total += Length(tax, name);
  return total;
}

size_t ThroughPugixml(const std::string& text) {
  pugi::xml_document document;
  // load_buffer parses a private copy and leaves the text untouched, so every iteration can start
  // from the same input.
  document.load_buffer(text.data(), text.size());
  pugi::xml_node c = document.document_element();
  size_t total = Length(c, "Version") + Length(c, "Fecha") + Length(c, "Total") + Length(c, "Moneda") +
                 Length(Child(c, "Emisor"), "Rfc") + Length(Child(c, "Receptor"), "Rfc");
  for (pugi::xml_node concepto = Child(c, "Conceptos").first_child(); concepto;
       concepto = concepto.next_sibling()) {
    for (const char* name : {"ClaveProdServ", "NoIdentificacion", "Cantidad", "ClaveUnidad", "Unidad",
                             "Descripcion", "ValorUnitario", "Importe", "Descuento"})
      total += Length(concepto, name);
    pugi::xml_node impuestos = Child(concepto, "Impuestos");
    // The bindings walk Traslados through typed getters and Retenciones by name; here one function
    // does both, reading the same five attributes.
    total += PlainTaxes(Child(impuestos, "Traslados")) + PlainTaxes(Child(impuestos, "Retenciones"));
  }
  return total;
}

// ---- run and report ----------------------------------------------------------

struct Input {
  // Forms the end of the benchmark names, by which the report finds the times again, so it must be
  // unique among the inputs.
  std::string name;
  std::string text;
  // Chooses the 4.0 binding when true and the 3.3 one when false; the bare walk does not need it.
  bool v40;
  int concepts;
};

using RatioReporter = brulon::bench::TRunTimesReporter;

}  // namespace

int main(int argc, char** argv) {
  // Keep multi-megabyte buffers in the heap: otherwise glibc maps and unmaps
  // them on every iteration and page faults, not parsing, set the pace.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  // Freed memory at the top of the heap is kept until it exceeds 512 MiB (512 << 20), so the next
  // iteration can reuse it without asking the system for pages again.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  const std::string samples = std::string(BRULON_FIXTURES_DIR) + "/cfdi/";
  // The benchmarks registered below hold references to these elements and run after the loop, so
  // the vector must not grow, shrink or go out of scope before they have run.
  std::vector<Input> inputs = {
      {"cfdi40-valid.xml", ReadFile(samples + "cfdi40-valid.xml"), true, 0},
      {"created-with-discounts-40.xml", ReadFile(samples + "created-with-discounts-40.xml"), true, 0},
      {"cfdi33-valid.xml", ReadFile(samples + "cfdi33-valid.xml"), false, 0},
      {"created-with-discounts-33.xml", ReadFile(samples + "created-with-discounts-33.xml"), false, 0},
      {"generated-500", GeneratedInvoice(500), true, 500},
      {"generated-5000", GeneratedInvoice(5000), true, 5000},
  };
  for (const Input& input : inputs) {
    // One unreadable sample ends the program before anything has been measured.
    if (input.text.empty()) {
      std::fprintf(stderr, "missing sample %s\n", input.name.c_str());
      return 1;
    }
    benchmark::RegisterBenchmark(("bindings/" + input.name).c_str(), [&input](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(ThroughBindings(input.text, input.v40));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("pugixml/" + input.name).c_str(), [&input](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(ThroughPugixml(input.text));
    })->Unit(benchmark::kMicrosecond);
    // The two side by side, each iteration one of each in turns, so that a
    // machine whose speed drifts (a shared one) slows both alike.
    benchmark::RegisterBenchmark(("paired/" + input.name).c_str(), [&input](benchmark::State& state) {
      using Clock = std::chrono::steady_clock;
      Clock::duration bound{}, bare{};
      // Whichever parser goes second may find caches and heap already warmed by the first.
      // Swapping the order each time spreads that effect: the first iteration runs bindings then
      // pugixml, the second pugixml then bindings.
      bool bound_first = true;
      for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (bound_first)
          benchmark::DoNotOptimize(ThroughBindings(input.text, input.v40));
        else
          benchmark::DoNotOptimize(ThroughPugixml(input.text));
        // Three clock readings bound two adjacent spans. The flag that chose the order also
        // decides which total each span is added to, so it may change only after both have been
        // added.
        const Clock::time_point middle = Clock::now();
        if (bound_first)
          benchmark::DoNotOptimize(ThroughPugixml(input.text));
        else
          benchmark::DoNotOptimize(ThroughBindings(input.text, input.v40));
        const Clock::time_point end = Clock::now();
        (bound_first ? bound : bare) += middle - start;
        (bound_first ? bare : bound) += end - middle;
        bound_first = !bound_first;
      }
      // The ratio is of the summed times, not a mean of ratios per iteration: 30 ms bound against
      // 20 ms bare gives 1.5. The check avoids dividing by zero.
      if (bare.count() > 0) state.counters["ratio"] = static_cast<double>(bound.count()) / static_cast<double>(bare.count());
    })->Unit(benchmark::kMicrosecond);
  }
  brulon::bench::InitializeRepeated(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf(
      "\nbindings / bare pugixml (parse and walk): the median of the paired runs, then of the medians and of the "
      "fastest runs apart:\n");
  for (const Input& input : inputs) {
    // These names must repeat the registered ones exactly. The paired ratio comes from the counter
    // set inside the benchmark, while the other two figures are divided here from separate runs
    // and are more exposed to changes in machine speed.
    const double paired = reporter.Counter("paired/" + input.name, "ratio");
    const double bound = reporter.Time("bindings/" + input.name);
    const double bare = reporter.Time("pugixml/" + input.name);
    const double bound_fastest = reporter.Fastest("bindings/" + input.name);
    const double bare_fastest = reporter.Fastest("pugixml/" + input.name);
    // An input is listed only when both of its times are positive, which also keeps the median
    // ratio from dividing by zero.
    if (bound > 0 && bare > 0)
      std::printf("  %-32s %.2fx  %.2fx  %.2fx\n", input.name.c_str(), paired, bound / bare,
                  bound_fastest / bare_fastest);
  }
  // Dividing by the number of concepts shows how the cost scales. Times of 1,000 and 12,000 would
  // give 2.0 and 2.4 per concept, printed as 1.20x; a value near 1 means linear growth.
  const double small = reporter.Time("bindings/generated-500") / 500;
  const double large = reporter.Time("bindings/generated-5000") / 5000;
  if (small > 0 && large > 0)
    std::printf("time per concept through the bindings: %.3f us at 500, %.3f us at 5000 (%.2fx)\n", small,
                large, large / small);
  benchmark::Shutdown();
  return 0;
}
