// The monthly CFDI export in ZIP mode: 10,000 stamped CFDIs of about 30 KB
// read from the local server and streamed into the archive attached to the
// request, against `zip -q` of the same files written out beforehand (by a
// folder-mode export of the same month). Each export runs in a process of
// its own (this program, started again), so that its peak memory is its
// own: printed for 1,000 and for 10,000 documents. A smaller export with
// "PDF" against the API stand-in prints its calls (a token and a PDF per
// document). Needs the local server (eval "$(scripts/db-env.sh)"); without
// one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api_standin/api_standin.h"
#include "cfdi/inbox/cfdi_download.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "net/rest_client.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;
namespace fs = std::filesystem;

namespace {

// Seeds three months of generated invoices, then times exports of them against the zip command. An
// export is asked for by inserting a row in the process table and carried out by a child started
// from this same executable, which main recognises by its arguments before it does anything else.
// Parent and child each fill a Bench and set g_bench, because the helpers read the databases and
// folders from there. The folder export has to come before the benchmarks, since the baseline zips
// the files it wrote; the export with PDFs runs last, inside the parent.
constexpr int kLarge = 10000;  // documents of June 2024
constexpr int kSmall = 1000;   // documents of May 2024
constexpr int kWithPdf = 200;  // documents of April 2024, exported with their PDFs

// The parent fills every field; a child gets the database names and the folder from its arguments
// and leaves self empty, as it starts no process.
struct Bench {
  brulon::bench::TBenchServer server;
  std::string global_db, company_db;
  fs::path temp;
  std::string self;
};
Bench* g_bench = nullptr;

// A stamped CFDI of about 30 KB: 60 concepts of their own amounts and the
// Base64 seals and certificate of a real one (which do not compress).
std::string Cfdi(int n, int month, std::mt19937& random) {
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto b64 = [&](size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += kB64[random() % 64];
    return text;
  };
  // The fixed part is 24 characters and the number 12 digits, so 36 and the terminator fit.
  // Document 5 ends in 000000000005, which keeps the UUIDs distinct for distinct n.
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "6F1C2D3E-4A5B-4C6D-8E9F-%012d", n);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "
                    "xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" Version=\"4.0\" Serie=\"F\" Folio=\"" +
                    std::to_string(n) + "\" Fecha=\"2024-0" + std::to_string(month) +
                    "-10T10:00:00\" Moneda=\"MXN\" TipoDeComprobante=\"I\" NoCertificado=\"30001000000500003416\" "
                    "Certificado=\"" + b64(2400) + "\" Sello=\"" + b64(344) + "\">\n"
                    "  <cfdi:Emisor Rfc=\"EKU9003173C9\" Nombre=\"ESCUELA KEMPER URGATE\" RegimenFiscal=\"601\"/>\n"
                    "  <cfdi:Receptor Rfc=\"XAXX010101000\" Nombre=\"PUBLICO EN GENERAL\" UsoCFDI=\"S01\"/>\n"
                    "  <cfdi:Conceptos>\n";
  // Filling by size instead of by count keeps the documents close to 30 KB although the numbers
  // vary in length; the second seal and the closing tags are added after it.
  while (xml.size() < 29000) {
    // The price is in hundredths, and the arithmetic is whole-number. Quantity 3 and price 12345
    // give ValorUnitario 123.25 (10 + 12345 % 90 = 25, so two digits without padding), Importe
    // 370.00 and a tax of 59.00. The largest product, 90 * 90099 * 16, stays far below the
    // unsigned limit.
    const unsigned quantity = 1 + random() % 90, price = 100 + random() % 90000;
    xml += "    <cfdi:Concepto ClaveProdServ=\"" + std::to_string(10000000 + random() % 80000000) +
           "\" NoIdentificacion=\"ART-" + std::to_string(random() % 100000) + "\" Cantidad=\"" +
           std::to_string(quantity) + "\" ClaveUnidad=\"H87\" Descripcion=\"Articulo de catalogo " +
           std::to_string(random() % 5000) + "\" ValorUnitario=\"" + std::to_string(price / 100) + "." +
           std::to_string(10 + price % 90) + "\" Importe=\"" + std::to_string(quantity * price / 100) +
           ".00\" ObjetoImp=\"02\"><cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Base=\"" +
           std::to_string(quantity * price / 100) + ".00\" Impuesto=\"002\" TipoFactor=\"Tasa\" "
           "TasaOCuota=\"0.160000\" Importe=\"" + std::to_string(quantity * price * 16 / 10000) +
           ".00\"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>\n";
  }
  xml += "  </cfdi:Conceptos>\n  <cfdi:Complemento><tfd:TimbreFiscalDigital Version=\"1.1\" UUID=\"" +
         std::string(uuid) + "\" SelloSAT=\"" + b64(344) + "\"/></cfdi:Complemento>\n</cfdi:Comprobante>";
  return xml;
}

// Inserts documents first to first + count - 1, all dated the 10th of the given month of 2024.
// Callers must pass ranges that do not overlap, since the number makes the Id. The table is named
// without a database, so the connection must already have the company database selected. On
// failure the reason is left in server.problem.
bool Seed(brulon::bench::TBenchServer& server, int first, int count, int month) {
  // Seeding with the first number gives the same documents on every run, so that runs can be
  // compared.
  std::mt19937 random(static_cast<unsigned>(first));
  MYSQL* handle = server.handle;
  // The inner loop advances done; a hundred rows a statement makes each INSERT about 3 MB.
  for (int done = 0; done < count;) {
    std::string sql = "INSERT INTO electronic_invoice (Id, Company, Type_Code, DateTime, Status, Serie, XML) VALUES ";
    for (int i = 0; i < 100 && done < count; ++i, ++done) {
      const std::string xml = Cfdi(first + done, month, random);
      // Escaping can double each byte and adds a terminator, hence 2n + 1. The terminator also
      // lets the buffer be appended below as a C string.
      std::vector<char> escaped(xml.size() * 2 + 1);
      mysql_real_escape_string(handle, escaped.data(), xml.data(), static_cast<unsigned long>(xml.size()));
      sql += std::string(i ? "," : "") + "('d" + std::to_string(first + done) + "','co1','ECfdi40In','2024-0" +
             std::to_string(month) + "-10 10:00:00',70,'F','" + escaped.data() + "')";
    }
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0) {
      server.problem = mysql_error(handle);
      return false;
    }
  }
  return true;
}

// A session of this server for the bench's databases.
void Login(TZRKUserSession& session, TZRKServerController& controller) {
  controller.SetTempDirectory((g_bench->temp / "tmp").string() + "/");
  controller.SetInBoxDirectory((g_bench->temp / "inbox").string() + "/");
  controller.SetConfigDirectory(g_bench->temp.string() + "/");
  TZRKDBConnectionProperties& properties = session.ZRKDatabase().DBConnectionProperties();
  // The connection properties, the global database among them, have to be set before DBConnect
  // uses them.
  g_bench->server.ApplyTo(properties);
  properties.GlobalDatabase = g_bench->global_db;
  session.ZRKDatabase().DBConnect();
  session.SetZRKServerController(&controller);
  session.LoginEntity(g_bench->company_db, "co1", "Bench", "ent1");
}

// Queues an export without running it. The tests of the mode are the last two values: empty
// strings for a ZIP, "FTP" in the last for a folder. Values are quoted but not escaped, so pass
// plain literals. The table carries its database name and works whatever database is selected.
bool Request(const std::string& id, int month, const std::string& pdf, const std::string& ftp) {
  return g_bench->server.Run("INSERT INTO `" + g_bench->company_db + "`.process (Id, Company, Process_Type, Status, "
                             "Parameters_0, Parameters_1, Parameters_2, Parameters_5, Parameters_6) VALUES ('" + id +
                             "', 'co1', 'CFDI_Down', 10, 'emi', '2024', '" + std::to_string(month) + "', '" + pdf +
                             "', '" + ftp + "')");
}

// The defaults describe a failed run, which is what ExportInChild returns when the fork or the
// wait fails.
struct TChildRun {
  bool ok = false;
  double seconds = 0;
  long peak_kb = 0;
};

// The export of one request in a process of its own.
TChildRun ExportInChild(const std::string& id) {
  TChildRun run;
  // Started before the fork, so the time includes starting the program, connecting and logging in
  // as well as the export.
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // The order is a contract with RunExport: argv[2] to argv[5] are the global database, the
    // company database, the folder and the request id. With the program name and the flag that
    // makes the argc of 6 main tests for.
    execl(g_bench->self.c_str(), g_bench->self.c_str(), "--export", g_bench->global_db.c_str(),
          g_bench->company_db.c_str(), g_bench->temp.c_str(), id.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and output buffers copied from
    // the parent, and 127 makes the run count as failed.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest of all
  // children so far, and a big export would hide a later small one.
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Linux gives ru_maxrss in kilobytes.
  run.peak_kb = usage.ru_maxrss;
  return run;
}

// Numbers the requests r1, r2 and so on across all iterations and sizes, so that no id is inserted
// twice.
int g_requests = 0;
long g_peak_kb_small = 0, g_peak_kb_large = 0;  // of the export processes

void BM_ZipOfWrittenFiles(benchmark::State& state) {
  const fs::path folder = g_bench->temp / "inbox" / "ent1" / "co1" / "CreateCFDI_Result" / "202406emi";
  for (auto _ : state) {
    // zip would update an archive that already exists, so the old one is removed first. It is
    // written one folder up, where the * does not pick it up.
    const std::string command = "cd '" + folder.string() + "' && rm -f ../baseline.zip && zip -q ../baseline.zip *";
    if (std::system(command.c_str()) != 0) return state.SkipWithError("zip failed");
  }
  state.SetItemsProcessed(state.iterations() * kLarge);
}

void BM_ExportZip(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "r" + std::to_string(++g_requests);
    // The document count selects the month: 10,000 is June and anything else May, so a new size
    // needs its own seeded month and a case here.
    if (!Request(id, documents == kLarge ? 6 : 5, "", "")) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    const TChildRun run = ExportInChild(id);
    if (!run.ok) return state.SkipWithError("the export failed");
    // The highest peak of the iterations is kept. A failed run returns earlier and leaves the
    // global at its former value, and main prints no memory line while either is zero.
    peak = std::max(peak, run.peak_kb);
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
  (documents == kLarge ? g_peak_kb_large : g_peak_kb_small) = peak;
  state.SetItemsProcessed(state.iterations() * documents);
}

// The first column of the first row, or an empty string when the query fails, finds no row or
// gives NULL. The value is copied before the result is freed, because the row points into it.
std::string Scalar(const std::string& sql) {
  MYSQL* handle = g_bench->server.handle;
  if (mysql_query(handle, sql.c_str()) != 0) return {};
  MYSQL_RES* result = mysql_store_result(handle);
  MYSQL_ROW row = result ? mysql_fetch_row(result) : nullptr;
  std::string value = row && row[0] ? row[0] : "";
  if (result) mysql_free_result(result);
  return value;
}

// The export with PDFs, in this process against the stand-in.
void PrintPdfCalls() {
  TApiStandin standin;
  standin.Start();
  g_bench->server.Run("INSERT INTO `" + g_bench->company_db + "`.process (Id, Company, Process_Type, Status, "
                      "Parameters_0, Parameters_1, Parameters_2, Parameters_5) VALUES ('rpdf', 'co1', 'CFDI_Down', "
                      "10, 'emi', '2024', '4', 'PDF')");
  TZRKServerController controller;
  TZRKUserSession session;
  Login(session, controller);
  session.RestClient().SetHost(standin.Host());
  TprocessCFDiDownLoad process;
  process.SetZRKUserSession(&session);
  const auto start = std::chrono::steady_clock::now();
  const std::string outcome = process.CFDiDownLoad("rpdf");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("Export of %d CFDIs with their PDFs: %s in %.2f s; stand-in calls: %zu tokens, %zu PDFs\n", kWithPdf,
              outcome.c_str(), seconds, standin.CallsTo("/Auth/AuthTokens/TokenCreate").size(),
              standin.CallsTo("/Services/ServiceCFDI/CfdiGetPdfB64").size());
}

// Child mode: one export request, the outcome as the exit code.
int RunExport(char** argv) {
  Bench bench;
  // Connects so that Login can take the connection settings from this server object; the databases
  // already exist and are not created here.
  bench.server.Connect();
  bench.global_db = argv[2];
  bench.company_db = argv[3];
  bench.temp = argv[4];
  // Login reads g_bench, so it has to be set first; it is cleared below because bench is local to
  // this function.
  g_bench = &bench;
  TZRKServerController controller;
  TZRKUserSession session;
  Login(session, controller);
  TprocessCFDiDownLoad process;
  process.SetZRKUserSession(&session);
  const std::string outcome = process.CFDiDownLoad(argv[5]);
  g_bench = nullptr;
  // The exit code tells the parent just success or failure, so the text of the outcome goes to
  // stderr.
  if (outcome != "OK") std::fprintf(stderr, "export %s: %s\n", argv[5], outcome.c_str());
  return outcome == "OK" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the library reads the arguments and before any setup, or a child would seed
  // databases of its own.
  if (argc == 6 && std::string(argv[1]) == "--export") return RunExport(argv);
  benchmark::Initialize(&argc, argv);
  Bench bench;
  brulon::bench::TBenchServer& server = bench.server;
  if (!server.Connect()) {
    std::printf("cfdi_export_zip: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  // The link gives the full path of the running program, so execl works however it was started.
  bench.self = fs::read_symlink("/proc/self/exe").string();
  const std::string prefix = "brbexport_" + std::to_string(getpid());
  bench.global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(bench.global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  // The chain stops at the first failure. The USE selects the company database for the Seed calls
  // after it, whose numbers do not overlap: 0 to 9,999 for June, 10,000 to 10,999 for May and
  // 11,000 to 11,199 for April.
  if (!server.problem.empty() ||
      !server.Run("USE `" + bench.company_db + "`; INSERT INTO legal_entities (Id, Company, Name, Config_File) "
                  "VALUES ('co1', 'co1', 'Bench', ''); INSERT INTO `" + bench.global_db +
                  "`.entities (Id, Entity) VALUES ('ent1', 'Bench')") ||
      !Seed(server, 0, kLarge, 6) || !Seed(server, kLarge, kSmall, 5) || !Seed(server, kLarge + kSmall, kWithPdf, 4)) {
    std::printf("cfdi_export_zip: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  std::string temp_template = (fs::temp_directory_path() / (prefix + "_XXXXXX")).string();
  // mkdtemp replaces the six X in place, so the string holds the real folder name only after this
  // call.
  if (!mkdtemp(temp_template.data())) {
    std::printf("cfdi_export_zip: no temporary folder\n");
    return 1;
  }
  bench.temp = temp_template;
  g_bench = &bench;

  // The same files on disk for the baseline: the month exported in folder mode.
  if (!Request("rfolder", 6, "", "FTP") || !ExportInChild("rfolder").ok) {
    std::printf("cfdi_export_zip: the folder export failed\n");
    return 1;
  }
  benchmark::RegisterBenchmark("BM_ZipOfWrittenFiles", BM_ZipOfWrittenFiles)->Iterations(2)->UseRealTime();
  benchmark::RegisterBenchmark("BM_ExportZip", BM_ExportZip)->Arg(kSmall)->Arg(kLarge)->Iterations(2)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered argument and iteration count; a change to either above has
  // to be repeated here.
  const double export_ns = reporter.Time("BM_ExportZip/10000/iterations:2/real_time");
  const double zip_ns = reporter.Time("BM_ZipOfWrittenFiles/iterations:2/real_time");
  // Both times must be positive, which avoids dividing by zero. An export of 5e9 ns would print
  // 2,000 CFDIs per second.
  if (export_ns > 0 && zip_ns > 0)
    std::printf("ZIP export of 10,000 CFDIs of about 30 KB: %.2f times the time of zip -q of the same files "
                "(%.0f CFDIs per second)\n",
                export_ns / zip_ns, kLarge * 1e9 / export_ns);
  if (g_peak_kb_small > 0 && g_peak_kb_large > 0)
    std::printf("Peak memory of the export process: %.1f MB for 1,000 documents, %.1f MB for 10,000 (%.2f times)\n",
                g_peak_kb_small / 1024.0, g_peak_kb_large / 1024.0,
                static_cast<double>(g_peak_kb_large) / static_cast<double>(g_peak_kb_small));
  std::printf("(aim: within 2 times; the peak memory for 10,000 documents within 1.2 times that for 1,000)\n");
  // MAX picks the largest attachment, as the 1,000-document archives lie in the same table. It is
  // read before the export with PDFs runs.
  std::printf("Archive of 10,000 CFDIs: %s bytes\n",
              Scalar("SELECT MAX(LENGTH(File)) FROM `" + bench.company_db + "`.attachments").c_str());
  PrintPdfCalls();
  benchmark::Shutdown();
  g_bench = nullptr;
  std::error_code ignored;
  fs::remove_all(bench.temp, ignored);
  return 0;
}
