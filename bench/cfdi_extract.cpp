// The tax extraction of stored CFDIs: 1,000 CFDI 4.0 of 10 concepts each
// through CFDIs_Update_Taxes_40, against a bare pugixml parse and walk of the
// same texts whose values are written by one UPDATE and one multi-row INSERT
// statement per invoice through the client library, in the same run. Needs the local
// server (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "cfdi/extract/process_cfdis.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

constexpr int kInvoices = 1000;
constexpr int kConcepts = 10;

struct Bench {
  bench::TBenchServer server;
  std::string company_db;
  TZRKServerController controller;
  TZRKUserSession session;
  TProcessCFDIs process;
  std::vector<std::string> texts;
};

Bench* g_bench = nullptr;

std::string InvoiceText(int n) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "
      "Version=\"4.0\" Serie=\"B\" Folio=\"" + std::to_string(n) +
      "\" SubTotal=\"1000.00\" Total=\"1160.00\" FormaPago=\"03\" MetodoPago=\"PUE\" TipoDeComprobante=\"I\">"
      "<cfdi:Emisor Rfc=\"AAA010101AAA\" Nombre=\"Emisor\"/><cfdi:Receptor Rfc=\"XAXX010101000\" UsoCFDI=\"S01\"/>"
      "<cfdi:Conceptos>";
  for (int c = 0; c < kConcepts; ++c)
    xml += "<cfdi:Concepto ClaveProdServ=\"01010101\" NoIdentificacion=\"SKU" + std::to_string(c) +
           "\" Cantidad=\"2\" ClaveUnidad=\"H87\" Unidad=\"PZA\" Descripcion=\"Concepto " + std::to_string(c) +
           "\" ValorUnitario=\"50.00\" Importe=\"100.00\" Descuento=\"0\" ObjetoImp=\"02\"><cfdi:Impuestos>"
           "<cfdi:Traslados><cfdi:Traslado Base=\"100.00\" Impuesto=\"002\" TipoFactor=\"Tasa\" "
           "TasaOCuota=\"0.160000\" Importe=\"16.00\"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>";
  xml += "</cfdi:Conceptos><cfdi:Impuestos TotalImpuestosTrasladados=\"160.00\"><cfdi:Traslados>"
         "<cfdi:Traslado Base=\"1000.00\" Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" "
         "Importe=\"160.00\"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>";
  return xml;
}

bool Seed(Bench& bench) {
  std::string sql = "USE `" + bench.company_db + "`; INSERT INTO electronic_invoice (Id, Company, Status, XML) VALUES ";
  for (int n = 0; n < kInvoices; ++n) {
    bench.texts.push_back(InvoiceText(n));
    sql += (n ? ",('i" : "('i") + std::to_string(n) + "', 'co1', 70, '" + bench.texts.back() + "')";
  }
  return bench.server.Run(sql);
}

bool ClearLines(Bench& bench) {
  return bench.server.Run("DELETE FROM `" + bench.company_db + "`.electronic_invoice_detail");
}

pugi::xml_node Child(pugi::xml_node node, const char* name) { return node.child((std::string("cfdi:") + name).c_str()); }

// The generated texts hold no quote, so their values go into the SQL as they are.
void BM_BarePugixmlAndSql(benchmark::State& state) {
  Bench& bench = *g_bench;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearLines(bench)) return state.SkipWithError(bench.server.problem.c_str());
    ++run;
    state.ResumeTiming();
    for (int n = 0; n < kInvoices; ++n) {
      pugi::xml_document document;
      document.load_string(bench.texts[n].c_str());
      pugi::xml_node root = document.document_element();
      double iva = 0;
      for (pugi::xml_node t : Child(Child(root, "Impuestos"), "Traslados").children())
        if (std::string(t.attribute("Impuesto").value()) == "002") iva += t.attribute("Importe").as_double();
      const std::string id = "i" + std::to_string(n);
      std::string sql = "UPDATE `" + bench.company_db + "`.electronic_invoice SET SubTotal = " +
                        root.attribute("SubTotal").value() + ", MetodoPago = '" + root.attribute("MetodoPago").value() +
                        "', FormaPago = '" + root.attribute("FormaPago").value() + "', Folio = '" +
                        root.attribute("Folio").value() + "', Impuestos_Traslado_IVA = " + std::to_string(iva) +
                        ", Impuestos_Traslado_IEPS = 0, Impuestos_Retencion_IVA = 0, Impuestos_Retencion_ISR = 0 "
                        "WHERE Id = '" + id + "'";
      if (!bench.server.Run(sql)) return state.SkipWithError(bench.server.problem.c_str());
      sql = "INSERT INTO `" + bench.company_db +
                        "`.electronic_invoice_detail (Id, Electronic_Invoice_Id, Company, Line, Cantidad, Unidad, "
                        "NoIdentificacion, Description, ValorUnitario, Importe, Descuento, SAT_ClaveProdServ, "
                        "SAT_ClaveUnidad, Impuestos_Traslado1_Clave, Impuestos_Traslado1_Porcentaje, "
                        "Impuestos_Traslado1_Importe, Impuestos_Traslado1_Base, Impuestos_Traslado1_TipoFactor) VALUES ";
      int line = 0;
      for (pugi::xml_node c : Child(root, "Conceptos").children()) {
        pugi::xml_node t = Child(Child(Child(c, "Impuestos"), "Traslados"), "Traslado");
        sql += std::string(line ? "," : "") + "('" + std::to_string(run) + "_" + std::to_string(n) + "_" +
               std::to_string(line) + "', '" + id + "', 'co1', " + std::to_string(line + 1) + ", " +
               c.attribute("Cantidad").value() + ", '" + c.attribute("Unidad").value() + "', '" +
               c.attribute("NoIdentificacion").value() + "', '" + c.attribute("Descripcion").value() + "', " +
               c.attribute("ValorUnitario").value() + ", " + c.attribute("Importe").value() + ", " +
               c.attribute("Descuento").value() + ", '" + c.attribute("ClaveProdServ").value() + "', '" +
               c.attribute("ClaveUnidad").value() + "', '" + t.attribute("Impuesto").value() + "', " +
               t.attribute("TasaOCuota").value() + ", " + t.attribute("Importe").value() + ", " +
               t.attribute("Base").value() + ", '" + t.attribute("TipoFactor").value() + "')";
        ++line;
      }
      if (!bench.server.Run(sql)) return state.SkipWithError(bench.server.problem.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * kInvoices);
}

void BM_CFDIs_Update_Taxes_40(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearLines(bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    for (int n = 0; n < kInvoices; ++n) {
      const std::string answer = bench.process.CFDIs_Update_Taxes_40("i" + std::to_string(n));
      if (answer != "OK") return state.SkipWithError(("answer: " + answer).c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * kInvoices);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  if (!bench.server.Connect()) {
    std::printf("cfdi_extract: %s; nothing measured\n", bench.server.problem.c_str());
    return 0;
  }
  bench.company_db = "brbext_" + std::to_string(getpid()) + "_company";
  const std::string global_db = "brbext_" + std::to_string(getpid()) + "_global";
  bench.server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  bench.server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  if (!bench.server.problem.empty() || !Seed(bench)) {
    std::printf("cfdi_extract: setup failed: %s\n", bench.server.problem.c_str());
    return 1;
  }
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  bench.server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  bench.process.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  benchmark::RegisterBenchmark("BM_BarePugixmlAndSql", BM_BarePugixmlAndSql)
      ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_CFDIs_Update_Taxes_40", BM_CFDIs_Update_Taxes_40)
      ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double extraction = reporter.Time("BM_CFDIs_Update_Taxes_40/iterations:3/real_time");
  const double bare = reporter.Time("BM_BarePugixmlAndSql/iterations:3/real_time");
  if (extraction > 0 && bare > 0)
    std::printf("CFDIs_Update_Taxes_40 (%d invoices of %d concepts): %.2f times the time of the bare parse and "
                "writes (aim: within 2 times)\n", kInvoices, kConcepts, extraction / bare);
  benchmark::Shutdown();
  g_bench = nullptr;
  return 0;
}
