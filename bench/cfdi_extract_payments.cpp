// The monthly payments batch: 1,000 CFDI 4.0 payment receipts of five
// related documents each through CFDIs_Update_ComplementoPago_Bulk, against
// one multi-row INSERT of the same master and detail rows through the client
// library, their record ids made by the same generator, in the same run (aim:
// within 3 times). Needs the local server
// (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cfdi/extract/process_cfdis.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

// Sets both the work per iteration and the identities: receipts run from i0 to i999, and with five
// documents each one iteration writes 1,000 master rows and 5,000 detail rows.
constexpr int kReceipts = 1000;
constexpr int kDocuments = 5;

// `process` is handed a pointer to `session`, so it is declared after it: members are destroyed in
// reverse order, and the session outlives its user.
struct Bench {
  bench::TBenchServer server;
  std::string company_db;
  TZRKServerController controller;
  TZRKUserSession session;
  TProcessCFDIs process;
  std::string master_insert, detail_insert;  // the baseline's two statements
};

// The benchmark functions receive just a State, so they reach the fixture through this pointer. It
// points at a local of main, set before the run and cleared after it.
Bench* g_bench = nullptr;

// Builds a repeatable UUID-shaped id from the two numbers: receipt 12, document 3 gives
// 00000012-0000-4000-8000-000000000003. That is 36 characters plus the terminator, within the 40
// of the buffer. The baseline calls it with the same numbers, so both sides store the same
// IdDocumento.
std::string Uuid(int receipt, int document) {
  char text[40];
  std::snprintf(text, sizeof text, "%08d-0000-4000-8000-%012d", receipt, document);
  return text;
}

// The amounts must agree with one another and with the literals in BaselineStatements: five
// documents of 1,000.00 plus 160.00 tax make a base of 5,000.00, tax of 800.00 and a payment of
// 5,800.00. Changing kDocuments means changing these totals too. The text holds no single quote,
// which lets Seed put it in an SQL literal unescaped.
std::string ReceiptText(int n) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "
      "xmlns:pago20=\"http://www.sat.gob.mx/Pagos20\" Version=\"4.0\" Serie=\"P\" Folio=\"" + std::to_string(n) +
      "\" Fecha=\"2024-05-10T10:00:00\" SubTotal=\"0\" Moneda=\"XXX\" Total=\"0\" TipoDeComprobante=\"P\" "
      "Exportacion=\"01\" LugarExpedicion=\"06300\"><cfdi:Emisor Rfc=\"AAA010101AAA\" Nombre=\"EMISOR\" "
      "RegimenFiscal=\"601\"/><cfdi:Receptor Rfc=\"XAXX010101000\" Nombre=\"RECEPTOR\" "
      "DomicilioFiscalReceptor=\"06300\" RegimenFiscalReceptor=\"616\" UsoCFDI=\"CP01\"/><cfdi:Conceptos>"
      "<cfdi:Concepto ClaveProdServ=\"84111506\" Cantidad=\"1\" ClaveUnidad=\"ACT\" Descripcion=\"Pago\" "
      "ValorUnitario=\"0\" Importe=\"0\" ObjetoImp=\"01\"/></cfdi:Conceptos><cfdi:Complemento>"
      "<pago20:Pagos Version=\"2.0\"><pago20:Totales TotalTrasladosBaseIVA16=\"5000.00\" "
      "TotalTrasladosImpuestoIVA16=\"800.00\" MontoTotalPagos=\"5800.00\"/><pago20:Pago "
      "FechaPago=\"2024-05-09T12:00:00\" FormaDePagoP=\"03\" MonedaP=\"MXN\" TipoCambioP=\"1\" Monto=\"5800.00\">";
  // The folio numbers documents across receipts without repeats: receipt 2, document 3 gives 2 * 5
  // + 3 = 13.
  for (int d = 0; d < kDocuments; ++d)
    xml += "<pago20:DoctoRelacionado IdDocumento=\"" + Uuid(n, d) + "\" Serie=\"A\" Folio=\"" +
           std::to_string(n * kDocuments + d) +
           "\" MonedaDR=\"MXN\" EquivalenciaDR=\"1\" NumParcialidad=\"1\" ImpSaldoAnt=\"1160.00\" "
           "ImpPagado=\"1160.00\" ImpSaldoInsoluto=\"0.00\" ObjetoImpDR=\"02\"><pago20:ImpuestosDR><pago20:TrasladosDR>"
           "<pago20:TrasladoDR BaseDR=\"1000.00\" ImpuestoDR=\"002\" TipoFactorDR=\"Tasa\" TasaOCuotaDR=\"0.160000\" "
           "ImporteDR=\"160.00\"/></pago20:TrasladosDR></pago20:ImpuestosDR></pago20:DoctoRelacionado>";
  xml += "<pago20:ImpuestosP><pago20:TrasladosP><pago20:TrasladoP BaseP=\"5000.00\" ImpuestoP=\"002\" "
         "TipoFactorP=\"Tasa\" TasaOCuotaP=\"0.160000\" ImporteP=\"800.00\"/></pago20:TrasladosP></pago20:ImpuestosP>"
         "</pago20:Pago></pago20:Pagos></cfdi:Complemento></cfdi:Comprobante>";
  return xml;
}

// Inserts the process row q1 that the bulk call is given, and the invoices it works on. The
// invoices' date, 2024-05-10, agrees with the '2024' and '5' of that row. These rows are written
// once and serve all iterations.
bool Seed(Bench& bench) {
  std::string sql = "USE `" + bench.company_db +
                    "`; INSERT INTO process (Id, Company, Process_Type, Status, Parameters_1, Parameters_2, "
                    "Parameters_3) VALUES ('q1', 'co1', 'Utilities', 10, 'PA', '2024', '5');"
                    "INSERT INTO electronic_invoice (Id, Company, Status, Status_Process, Type_Code, DateTime, XML) "
                    "VALUES ";
  for (int n = 0; n < kReceipts; ++n)
    sql += (n ? ",('i" : "('i") + std::to_string(n) + "', 'co1', 70, 0, 'ECfdi40Pa', '2024-05-10 10:00:00', '" +
           ReceiptText(n) + "')";
  return bench.server.Run(sql);
}

// Empties just the two payment tables, details before their masters, so that each iteration
// inserts into empty tables while the invoices and the process row stay.
bool ClearRows(Bench& bench) {
  return bench.server.Run("DELETE FROM `" + bench.company_db + "`.electronic_invoice_pago_detail; DELETE FROM `" +
                          bench.company_db + "`.electronic_invoice_pago_master");
}

// The baseline's two statements, each row's record id made by the generator
// the extraction uses (at most 10,000 a second): made beforehand they would
// leave out a wait the extraction cannot.
void BaselineStatements(Bench& bench) {
  // Both lists grow in one pass because a detail row repeats the id of its master. The pass draws
  // 1,000 + 5,000 ids; at 10,000 a second that alone takes about 0.6 seconds of the measured time.
  std::string masters, details;
  for (int n = 0; n < kReceipts; ++n) {
    // Kept in a variable since the master row and its five details must carry the same id.
    const std::string master = bench.controller.NewId10();
    masters += std::string(n ? "," : "") + "('" + master + "', 'i" + std::to_string(n) +
               "', 'co1', '2.0', '2024-05-09T12:00:00', '03', 'MXN', 1, 5800.00, 5000.00, '002', 'Tasa', "
               "0.160000, 800.00, 5000.00, 800.00, 5800.00)";
    // The comma is left out just for the very first detail (n and d both 0); receipt 1, document 0
    // already needs one. Line counts from 1, while the UUID and the folio use d from 0, as in
    // ReceiptText.
    for (int d = 0; d < kDocuments; ++d)
      details += std::string(n || d ? "," : "") + "('" + bench.controller.NewId10() + "', '" + master +
                 "', 'co1', " + std::to_string(d + 1) + ", '" + Uuid(n, d) + "', 'A', '" +
                 std::to_string(n * kDocuments + d) +
                 "', 'MXN', 1, 1, 1160.00, 1160.00, 0.00, '02', 1000.00, '002', 'Tasa', 0.160000, 160.00)";
  }
  // Assigned, not appended, so an iteration never sends the ids of the one before.
  bench.master_insert = "INSERT INTO `" + bench.company_db +
                        "`.electronic_invoice_pago_master (Id, Electronic_Invoice_Id, Company, Version, FechaPago, "
                        "FormaDePagoP, MonedaP, TipoCambioP, Monto, TrasladoBaseP1, TrasladoImpuestoP1, "
                        "TrasladoTipoFactorP1, TrasladoTasaOCuotaP1, TrasladoImporteP1, TotalTrasladosBaseIVA16, "
                        "TotalTrasladosImpuestoIVA16, MontoTotalPagos) VALUES " + masters;
  bench.detail_insert = "INSERT INTO `" + bench.company_db +
                        "`.electronic_invoice_pago_detail (Id, Electronic_invoice_pago_master_id, Company, Line, "
                        "IdDocumento, Serie, Folio, MonedaDR, EquivalenciaDR, NumParcialidad, ImpSaldoAnt, ImpPagado, "
                        "ImpSaldoInsoluto, ObjetoImpDR, TrasladoBaseDR1, TrasladoImpuestoDR1, "
                        "TrasladoTipoFactorDR1, TrasladoTasaOCuotaDR1, TrasladoImporteDR1) VALUES " + details;
}

// Making the ids and the SQL text is inside the timed part, because the extraction also has to
// produce its ids and rows; emptying the tables is not.
void BM_MultiRowInsert(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    // SkipWithError marks the run as failed but does not leave the loop, hence the return.
    if (!ClearRows(bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    BaselineStatements(bench);
    // Masters go first, and a failure there keeps the details from being sent.
    if (!bench.server.Run(bench.master_insert) || !bench.server.Run(bench.detail_insert))
      return state.SkipWithError(bench.server.problem.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kReceipts);
}

void BM_ComplementoPago_Bulk(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearRows(bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    // "q1" is the process row written by Seed. An answer other than "OK" ends the run, so a failed
    // extraction is not reported as a fast one; the message is cut to 200 characters.
    const std::string answer = bench.process.CFDIs_Update_ComplementoPago_Bulk("q1");
    if (answer != "OK") return state.SkipWithError(("answer: " + answer.substr(0, 200)).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kReceipts);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  // No server counts as nothing to do and exits 0, while a failed setup below exits 1.
  if (!bench.server.Connect()) {
    std::printf("cfdi_extract_payments: %s; nothing measured\n", bench.server.problem.c_str());
    return 0;
  }
  std::string global_db;
  // The order matters: CreateSchemaPair fills in company_db, which Seed then uses in its USE
  // statement.
  if (!bench.server.CreateSchemaPair("brbpay", global_db, bench.company_db) || !Seed(bench)) {
    std::printf("cfdi_extract_payments: setup failed: %s\n", bench.server.problem.c_str());
    return 1;
  }
  bench.server.LogIn(bench.session, bench.controller, global_db, bench.company_db);
  bench.process.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  // Real time is used because the server's work does not show in this process's CPU time. The
  // fixed count and UseRealTime add "/iterations:3/real_time" to the name, so the lookups after
  // the run must change along with them.
  benchmark::RegisterBenchmark("BM_MultiRowInsert", BM_MultiRowInsert)
      ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ComplementoPago_Bulk", BM_ComplementoPago_Bulk)
      ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double batch = reporter.Time("BM_ComplementoPago_Bulk/iterations:3/real_time");
  const double bare = reporter.Time("BM_MultiRowInsert/iterations:3/real_time");
  // Without two positive times, as when a filter leaves one benchmark out, no ratio is printed.
  // Both are in milliseconds, so the unit cancels out.
  if (batch > 0 && bare > 0)
    std::printf("CFDIs_Update_ComplementoPago_Bulk (%d receipts of %d documents): %.2f times the time of one "
                "multi-row INSERT of the same rows (aim: within 3 times)\n",
                kReceipts, kDocuments, batch / bare);
  benchmark::Shutdown();
  g_bench = nullptr;
  return 0;
}
