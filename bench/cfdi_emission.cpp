// 100 pending invoice rows through TProcessCfdiEmission.Execute_Bulk against
// the in-process stand-in (its stamping double writes a stamped CFDI 4.0,
// the PDF answer is 30 KB), against the same requests sent bare through the
// HTTP client with the same reads and writes as bare statements, in the same
// run. Needs the local server (eval "$(scripts/db-env.sh)"); without one it
// says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "api_standin/api_standin.h"
#include "api_standin/stamping_double.h"
#include "base/base64.h"
#include "base/strings.h"
#include "cfdi/emission/cfdi_emission.h"
#include "db/company_token.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "net/api_services.h"
#include "net/rest_client.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

constexpr int kRows = 100;
// Goes into the INSERT between single quotes without escaping, so it must hold no quote or
// backslash. The bare benchmark sends the same text as Base64.
constexpr const char* kIni =
    "[Comprobante]\r\nTipoDeComprobante=I\r\nSerie=A\r\nFolio=1\r\nCorreo=cliente@example.mx\r\n\r\n"
    "[Concepto1]\r\nCantidad=1\r\nImpuestosTraslado1TasaOcuota=0.160000\r\n\r\n";

// Members are destroyed in reverse order, so process goes before the session it points to, and
// session before the controller it was given. Keep users below what they use.
struct Bench {
  brulon::bench::TBenchServer server;
  std::string company_db, temp_dir;
  TZRKServerController controller;
  TZRKUserSession session;
  TApiStandin standin;
  TProcessCfdiEmission process;
};

Bench* g_bench = nullptr;

// Puts the whole table back to pending with no stamped text. It names no database, so it depends
// on the USE run on this connection.
bool ResetRows() { return g_bench->server.Run("UPDATE electronic_invoice SET Status = 10, XML = NULL"); }

void BM_EmissionExecuteBulk(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ResetRows();
    state.ResumeTiming();
    g_bench->process.Execute_Bulk();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The rows' requests and statements without the process: per row the token,
// the stamp, a second token, the PDF and the mail, the row read four times,
// the text written back, the company and the series read, the files written
// and the source updated.
void BM_BareRequestsAndStatements(benchmark::State& state) {
  Bench& b = *g_bench;
  MYSQL* db = b.server.handle;
  // A result set has to be fetched and freed before the connection accepts its next command; an
  // UPDATE has none and gives null here.
  auto query = [&](const std::string& sql) {
    mysql_query(db, sql.c_str());
    if (MYSQL_RES* r = mysql_store_result(db)) mysql_free_result(r);
  };
  for (auto _ : state) {
    state.PauseTiming();
    ResetRows();
    state.ResumeTiming();
    query("SELECT Id FROM electronic_invoice WHERE Status IN (10, 11) LIMIT 500");
    // Ids are rebuilt from the counter, e0 to e99, as main inserted them; the list selected above
    // is fetched for its cost and not used.
    for (int i = 0; i < kRows; ++i) {
      const std::string id = "e" + std::to_string(i);
      const std::string read = "SELECT * FROM electronic_invoice WHERE Id = '" + id + "'";
      query(read);
      query("UPDATE electronic_invoice SET Source_Text = Source_Text WHERE Id = '" + id + "'");
      query("SELECT Config_File FROM legal_entities WHERE Id = 'co1'");
      TakeCompanyToken(b.session, "co1");
      // For i = 7 the id is e7 and the last argument Ue7, the Unique_Id main stored for that row.
      IServiceCFDI(b.session.RestClient()).Cfdi40CreateTFDFromIni(StringToBase64(kIni), 2, "U" + id);
      query(read);
      query(read);
      query("SELECT email FROM series WHERE Serie = 'A' AND Company = 'co1'");
      TakeCompanyToken(b.session, "co1");
      const std::string pdf = IServiceCFDI(b.session.RestClient()).CfdiGetPdfB64(id, false);
      const std::string file = b.temp_dir + "/bare.pdf";
      // The Base64 answer is decoded to disk and read back for the attachment, so both conversions
      // and the file access are timed. One file name serves all rows.
      Base64ToFile(TZRKRestClient::ResponseValue(pdf, "value"), file);
      IServiceEmail(b.session.RestClient())
          .SendMail("a@example.mx", "", "cliente@example.mx", "", "", "CFDI", "Anexamos",
                    {{"f.pdf", FileToBase64(file)}});
      query(read);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  auto& server = bench.server;
  if (!server.Connect()) {
    std::printf("cfdi_emission: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  const std::string prefix = "brbemis_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  std::string rows;
  // One VALUES list for a single INSERT: i = 0 gives ('e0', 10, 'ECfdi40In', 'co1', 'A', 0, '0',
  // 'Ue0', ...), and later tuples start with a comma.
  for (int i = 0; i < kRows; ++i)
    rows += std::string(i ? "," : "") + "('e" + std::to_string(i) + "', 10, 'ECfdi40In', 'co1', 'A', " +
            std::to_string(i) + ", '" + std::to_string(i) + "', 'Ue" + std::to_string(i) + "', '" + kIni + "')";
  // An earlier problem stops the setup before anything is inserted. The USE inside the batch
  // matters: entities is named with its database, but the tables after it are looked up in the
  // company database.
  if (!server.problem.empty() ||
      !server.Run("INSERT INTO `" + global_db + "`.entities (Id, Database_Connection) VALUES ('ent1', '" +
                  bench.company_db + "'); USE `" + bench.company_db +
                  "`; INSERT INTO legal_entities (Id, Config_File) VALUES ('co1', ''); "
                  "INSERT INTO electronic_invoice (Id, Status, Type_Code, Company, Serie, Number, Folio, Unique_Id, "
                  "Source_Text) VALUES " + rows)) {
    std::printf("cfdi_emission: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  std::string temp_template = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!mkdtemp(temp_template.data())) return 1;
  bench.temp_dir = temp_template;
  // The PIN equals the one given to SetMasterPin below, and the file lies in the folder later set
  // as the config directory.
  std::ofstream(bench.temp_dir + "/server.ini") << "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin\n";
  std::filesystem::create_directories(bench.temp_dir + "/inbox");

  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.standin.Start();
  bench.standin.SetMasterPin("pin");
  const std::string xml = ReadFileBytes(std::filesystem::path(BRULON_FIXTURES_DIR) / "cfdi/cfdi40-valid.xml");
  TStampingDouble stamping(bench.standin, DatabaseStampWriter(properties));
  stamping.SetDefaultOutcome(TStampOutcome{70, "", xml});
  std::string pdf = StandinPdf("bench");
  // Pads with spaces, or cuts, to exactly 30,720 bytes, which become 40,960 Base64 characters in
  // the answer.
  pdf.resize(30 * 1024, ' ');  // a 30 KB answer
  bench.standin.Script("/Services/ServiceCFDI/CfdiGetPdfB64", TStandinAnswer::Value("\"" + BytesToBase64(pdf) + "\""));

  bench.controller.SetTempDirectory(bench.temp_dir + "/");
  bench.controller.SetInBoxDirectory(bench.temp_dir + "/inbox/");
  bench.controller.SetConfigDirectory(bench.temp_dir + "/");
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  bench.session.ParametersDatabaseSet("[ProcessCfdi32Emission]\r\nAddPDF_to_OutboxResult=true\r\n");
  bench.session.RestClient().SetHost(bench.standin.Host());
  bench.process.SetZRKUserSession(&bench.session);
  server.Run("USE `" + bench.company_db + "`");
  g_bench = &bench;

  // The fixed count becomes part of the reported name (iterations:3/real_time), so the names
  // passed to PrintRatio must change with it. Waiting on the server would not show in CPU time,
  // hence real time.
  benchmark::RegisterBenchmark("BM_BareRequestsAndStatements", BM_BareRequestsAndStatements)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("BM_EmissionExecuteBulk", BM_EmissionExecuteBulk)->Iterations(3)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Execute_Bulk of 100 pending rows", "BM_EmissionExecuteBulk/iterations:3/real_time",
                      "BM_BareRequestsAndStatements/iterations:3/real_time", "batches of 100 rows");
  std::printf("(aim: within 1.5 times)\n");
  benchmark::Shutdown();
  bench.standin.Stop();
  g_bench = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(bench.temp_dir, ignored);
  return 0;
}
