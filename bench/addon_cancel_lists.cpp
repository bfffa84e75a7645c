// The falbrook add-on's vendor cancellation list (FLB_CanVen): a 10,000-line
// XLS list against the 100,000 electronic invoices of the company, through
// CFDI_Cancel_Vendor with a fresh invoice cache each time (the cache's load
// time and memory are printed apart), against a bare UPDATE ... SET Status =
// 75 WHERE Company = ... AND UUID IN (...) of the same UUIDs through the
// client library in the same run. Needs the local server
// (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "addons/falbrook/falbrook_addon.h"
#include "base/value.h"
#include "biff8_writer.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "office/zip_helpers.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

constexpr int kInvoices = 100000;
constexpr int kListed = 10000;
constexpr int kRowsPerInsert = 2000;

using Server = brulon::bench::TBenchServer;

struct Bench {
  Server server;
  std::string company_db, temp_dir, list_zip, uuid_list;
  TZRKServerController controller;
  TZRKUserSession session;
};

Bench* g_bench = nullptr;

// The product wraps modulo 2^32 and scatters the first group, so the UUIDs do not follow the
// insertion order; the last group holds i itself and keeps them distinct. For i = 1 the text is
// 9e3779b1-1a2b-4c3d-8e9f-000000000001: 36 characters, which with the final zero fit in the 40 of
// the buffer.
std::string Uuid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-1a2b-4c3d-8e9f-%012d", i * 2654435761u, i);
  return text;
}

// Sends 50 INSERT statements of 2,000 rows. A statement goes out when its last row is added and
// nothing is sent after the loop, so kInvoices has to stay a multiple of kRowsPerInsert.
bool SeedInvoices() {
  std::string sql;
  for (int i = 0; i < kInvoices; ++i) {
    sql += (i % kRowsPerInsert) ? "," : "INSERT INTO electronic_invoice (Id, Company, Type_Code, Serie, Number, UUID, "
                                        "Sender_TaxId, Receptor_TaxId, Total_Amount, Status, XML) VALUES ";
    // The invoices are received ones of the company (Receptor_TaxId is the Tax_Id that main gives
    // co1) at status 70. REPEAT makes the 2,000 characters of XML on the server, which keeps the
    // statement small while the stored rows are wide.
    sql += "('e" + std::to_string(i) + "','co1','ECfdi33InR','A'," + std::to_string(i) + ",'" + Uuid(i) +
           "','XAXX010101000','AAA010101AAA',1160.00,70,REPEAT('x', 2000))";
    if ((i + 1) % kRowsPerInsert == 0 && !g_bench->server.Run(sql)) return false;
    if ((i + 1) % kRowsPerInsert == 0) sql.clear();
  }
  return true;
}

// Every tenth invoice is listed, its UUID in upper case as vendors send it.
void WriteList() {
  std::vector<std::vector<std::string>> rows = {{"Folio Fiscal"}};
  std::string in;
  for (int n = 0; n < kListed; ++n) {
    // Steps by 100,000 / 10,000 = 10: entry 3 of the list is invoice 30.
    std::string uuid = Uuid(n * (kInvoices / kListed));
    in += (n ? ",'" : "'") + uuid + "'";
    // Runs after the IN list has taken the UUID as stored, so only the sheet gets upper case. The
    // unsigned char cast is needed because toupper is undefined for negative char values.
    for (char& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    rows.push_back({uuid});
  }
  g_bench->list_zip = WriteZipEntries({{"cfdicanven202405.xls", test::WriteBiff8Workbook({test::TextSheet(rows, "Datos")})}});
  g_bench->uuid_list = in;
}

// Puts back the seeded state, in which no invoice is at 75. Without it a second pass would find
// the listed rows already at 75, and an UPDATE that changes no value costs the server less.
bool ResetStatuses() {
  return g_bench->server.Run("UPDATE electronic_invoice SET Status = 70 WHERE Status = 75");
}

void BM_BareUpdate(benchmark::State& state) {
  // Built once before the loop, so that joining the text is not measured; the 10,000 quoted UUIDs
  // alone make about 390 KB.
  const std::string sql =
      "UPDATE electronic_invoice SET Status = 75 WHERE Company = 'co1' AND UUID IN (" + g_bench->uuid_list + ")";
  for (auto _ : state) {
    state.PauseTiming();
    if (!ResetStatuses()) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    if (!g_bench->server.Run(sql)) return state.SkipWithError(g_bench->server.problem.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kListed);
}

void BM_CFDI_Cancel_Vendor(benchmark::State& state) {
  TZRKUserSession& session = g_bench->session;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ResetStatuses()) return state.SkipWithError(g_bench->server.problem.c_str());
    const std::string id = session.NewId10();
    // The queue row and its attachment are written with the timer stopped; Link_Id ties the file
    // to the row whose id CFDI_Cancel_Vendor gets.
    session.InsertRow("process", {{"Id", Value(id)}, {"Company", Value("co1")}, {"Process_Type", Value("FLB_CanVen")},
                                  {"Status", Value(10)}});
    session.InsertRow("attachments", {{"Id", Value(session.NewId10())}, {"Link_Id", Value(id)},
                                      {"File_Name", Value("cfdicanven202405.xls")},
                                      {"File", Value::Blob(g_bench->list_zip)}});
    state.ResumeTiming();
    Taddon_falbrook_processFiles addon;  // a fresh run: the cache is loaded again
    addon.SetZRKUserSession(&session);
    const std::string result = addon.CFDI_Cancel_Vendor(id);
    if (result != "OK") return state.SkipWithError(result.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kListed);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  g_bench = &bench;
  Server& server = bench.server;
  if (!server.Connect()) {
    std::printf("addon_cancel_lists: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  // The process id keeps the databases and the folder of two simultaneous runs apart.
  const std::string prefix = "brbcancel_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  // Seeding starts only when the Create calls left no problem and USE has chosen the company
  // database, since the INSERTs name no database.
  if (!server.problem.empty() || !server.Run("USE `" + bench.company_db + "`") || !SeedInvoices() ||
      !server.Run("INSERT INTO legal_entities (Id, Tax_Id) VALUES ('co1', 'AAA010101AAA')")) {
    std::printf("addon_cancel_lists: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  WriteList();
  std::string temp_template = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!mkdtemp(temp_template.data())) {
    std::printf("addon_cancel_lists: no temporary folder\n");
    return 1;
  }
  bench.temp_dir = temp_template;
  bench.controller.SetTempDirectory(bench.temp_dir + "/");
  // A reference into the session's database object: the properties are filled in place and have to
  // be complete before DBConnect.
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");

  {
    // Uses an add-on of its own, which the block's end destroys before the benchmarks start, so
    // its cache does not serve them. The cache is held by reference and is read while that add-on
    // lives.
    Taddon_falbrook_processFiles addon;
    addon.SetZRKUserSession(&bench.session);
    const auto start = std::chrono::steady_clock::now();
    const falbrook::TInvoiceCache& cache = addon.InvoiceCache("co1");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("invoice cache: %zu invoices loaded in %.3f s, about %.1f MiB\n", cache.Size(), seconds,
                static_cast<double>(cache.MemoryBytes()) / (1024.0 * 1024.0));
  }

  benchmark::RegisterBenchmark("BM_BareUpdate", BM_BareUpdate)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("BM_CFDI_Cancel_Vendor", BM_CFDI_Cancel_Vendor)->Iterations(3)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("CFDI_Cancel_Vendor of 10,000 lines against 100,000 invoices",
                      "BM_CFDI_Cancel_Vendor/iterations:3/real_time", "BM_BareUpdate/iterations:3/real_time", "lists");
  std::printf("(aim: within 3 times)\n");
  benchmark::Shutdown();
  g_bench = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(bench.temp_dir, ignored);
  return 0;
}
