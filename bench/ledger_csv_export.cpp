// Exporting one month of 100,000 posted journal lines to CSV through the
// export process (one queue row per iteration: query, CSV text, file, ZIP
// and attachment), and through the same query and GLExportCsvText written
// to a file, against a plain SELECT of the same rows written to a file with
// the bare client library in the same run. Needs the local server
// (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "ledger/gl_csv_export.h"
#include "model/schema_registry.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

// Has to be a multiple of kLinesPerJournal: 100,000 / 10 makes the 10,000 journals that Seed
// numbers from 1. The row checks in the first two benchmarks and the item counts of all three use
// it too.
constexpr int kLines = 100000;
constexpr int kLinesPerJournal = 10;

using Server = brulon::bench::TBenchServer;

// May 2024 of company co1: 10,000 posted ten-line journals over two types,
// 200 accounts, five business units, fifty contacts and three taxes, some
// texts with commas, quotes and line breaks; plus a draft and a June journal
// that stay out of the export.
bool Seed(Server& server, const std::string& db) {
  const std::string journals = std::to_string(kLines / kLinesPerJournal), per = std::to_string(kLinesPerJournal);
  // Each detail row has an amount on one side only: the debit when seq is even, the credit when it
  // is odd. Contacts, taxes and the SAT fields are NULL on the rows their conditions leave out, so
  // the left joins of ExportQuery also meet missing matches.
  return server.Run(
      "USE `" + db + "`;"
      "INSERT INTO legal_entities (Id, Company) VALUES ('co1', 'co1');"
      "INSERT INTO gl_accounts (Id, Account, Company, Description) "
      "SELECT CONCAT('a', seq), 1000 + seq, 'co1', CONCAT('Cuenta ', seq, IF(seq % 4 = 0, ', varios', '')) "
      "FROM seq_0_to_199;"
      "INSERT INTO business_units (Id, Company, Name) SELECT CONCAT('bu', seq), 'co1', CONCAT('Sucursal ', seq) "
      "FROM seq_0_to_4;"
      "INSERT INTO contacts_legal_entities (Id, Company, Name) "
      "SELECT CONCAT('c', seq), 'co1', CONCAT('Cliente \"', seq, '\", S.A.') FROM seq_0_to_49;"
      "INSERT INTO taxes (Id, Company, Description) SELECT CONCAT('t', seq), 'co1', CONCAT('IVA ', seq * 8, '%') "
      "FROM seq_0_to_2;"
      "INSERT INTO gl_journals_master (Id, Company, Type_Doc, Number, Date, Month, Year, Status, Description) "
      "SELECT CONCAT('j', seq), 'co1', IF(seq % 3 = 0, 'IG', 'EG'), seq, '2024-05-01' + INTERVAL seq % 31 DAY, "
      "'05', '2024', 70, CONCAT('Poliza ', seq, IF(seq % 5 = 0, ', \"mayo\"', '')) FROM seq_1_to_" + journals + ";"
      "INSERT INTO gl_journals_master (Id, Company, Type_Doc, Number, Date, Month, Year, Status, Description) VALUES "
      "('jdraft', 'co1', 'EG', 0, '2024-05-15', '05', '2024', 10, 'Borrador'), "
      "('jjune', 'co1', 'EG', 0, '2024-06-15', '06', '2024', 70, 'Junio');"
      "INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Line, Account, Debit, Credit, Business_Unit, "
      "Contact, Auxiliary2, Description, Document, SAT_Cfdi_UUID, SAT_Cfdi_Amount, SAT_Cfdi_TaxId) "
      "SELECT CONCAT('d', seq), CONCAT('j', 1 + (seq - 1) DIV " + per + "), 'co1', 1 + (seq - 1) % " + per + ", "
      "CONCAT('a', seq % 200), IF(seq % 2 = 0, (seq % 977) + 0.25, 0), IF(seq % 2 = 1, (seq % 977) + 0.25, 0), "
      "CONCAT('bu', seq % 5), IF(seq % 200 < 20, CONCAT('c', seq % 50), NULL), "
      "IF(seq % 7 = 0, CONCAT('t', seq % 3), NULL), IF(seq % 11 = 0, 'Cobro\\nen caja', CONCAT('Linea ', seq)), "
      "CONCAT('F-', seq), IF(seq % 13 = 0, UUID(), NULL), IF(seq % 13 = 0, seq % 977, NULL), "
      "IF(seq % 13 = 0, 'XAXX010101000', NULL) FROM seq_1_to_" + std::to_string(kLines) + ";"
      "INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Line, Account, Debit, Credit) VALUES "
      "('ddraft', 'jdraft', 'co1', 1, 'a1', 1, 0), ('djune', 'jjune', 'co1', 1, 'a1', 1, 0);");
}

// The export's own query with the month's values in place; `database` is
// "*database*" for the gateway or the database name for the bare library.
std::string ExportQuery(const std::string& database) {
  // The prefix goes before each table name, so the caller adds any backticks. The conditions on jm
  // drop detail rows without a journal although the join is a LEFT JOIN, while a missing unit,
  // contact, tax or account leaves NULL names and keeps the row. Month is seeded as '05' and
  // compared with the number 5, which the server treats as equal. jdraft fails on Status 10 and
  // jjune on Month 6.
  const std::string d = database + ".";
  return "SELECT jm.Type_Doc, jm.Number, jm.Date, jm.Month, jm.Year, jm.Description, jm.Status, "
         "jd.Line, jd.Business_Unit, bu.Name AS bu_name, jd.Contact, co.Name AS contact_name, "
         "jd.Auxiliary2, tax.Description AS tax_name, jd.Account, acc.Description AS account_description, "
         "jd.Description AS detail_description, jd.Document, jd.Debit, jd.Credit, "
         "jd.SAT_Cfdi_UUID, jd.SAT_Cfdi_Amount, jd.SAT_Cfdi_TaxId "
         "FROM " + d + "gl_journals_detail jd "
         "LEFT JOIN " + d + "gl_journals_master jm ON jd.Id_Journal = jm.Id "
         "LEFT JOIN " + d + "business_units bu ON jd.Business_Unit = bu.Id "
         "LEFT JOIN " + d + "contacts_legal_entities co ON jd.Contact = co.Id "
         "LEFT JOIN " + d + "taxes tax ON jd.Auxiliary2 = tax.Id "
         "LEFT JOIN " + d + "gl_accounts acc ON jd.Account = acc.Id "
         "WHERE jm.Company = 'co1' AND jm.Month = 5 AND jm.Year = 2024 AND jm.Status = 70 "
         "ORDER BY jm.Type_Doc, jm.Number, jd.Line";
}

// Member order matters at the end: members are destroyed in reverse, so the process goes before
// the session whose address it was given, and the session before the controller.
struct Bench {
  Server server;
  std::string company_db, temp_dir;
  TZRKServerController controller;
  TZRKUserSession session;
  TprocessExportGLTransactions process;
  // Number of the last queue row made. It lives here rather than in the benchmark function, so a
  // repeated call of that function goes on counting and does not reuse an Id.
  int next_row = 0;
};

// Benchmark functions receive only a State, so they reach the shared setup through this pointer.
// It refers to a local of main and is valid only while the benchmarks run.
Bench* g_bench = nullptr;

// Counts CR LF pairs, so a last line without one is not counted, and a lone line feed inside a
// text, as in the seeded 'Cobro' descriptions, does not count as a line end. "a\r\nb\r\n" gives 2.
size_t CountLines(const std::string& text) {
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  return lines;
}

// Baseline: the same rows by mysql_query + mysql_store_result, each written
// as one comma separated line without any formatting.
void BM_PlainSelectToFile(benchmark::State& state) {
  // Uses the server's own connection, not the session, so the gateway has no part in the baseline.
  MYSQL* handle = g_bench->server.handle;
  const std::string sql = ExportQuery("`" + g_bench->company_db + "`");
  const std::string file = g_bench->temp_dir + "/plain.csv";
  for (auto _ : state) {
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0) {
      state.SkipWithError(mysql_error(handle));
      return;
    }
    // Brings the whole result to the client at once. A null row from mysql_fetch_row below
    // therefore means the end of the rows, not a lost connection.
    MYSQL_RES* rows = mysql_store_result(handle);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    // Either of the two may have failed, so the one that succeeded is released before leaving.
    if (!rows || !out) {
      if (rows) mysql_free_result(rows);
      if (out) std::fclose(out);
      state.SkipWithError("plain select: no result or no file");
      return;
    }
    const unsigned int fields = mysql_num_fields(rows);
    size_t count = 0;
    while (MYSQL_ROW row = mysql_fetch_row(rows)) {
      // The lengths belong to the current row only and must be read again after each fetch.
      const unsigned long* lengths = mysql_fetch_lengths(rows);
      for (unsigned int i = 0; i < fields; ++i) {
        // The comma goes before each field but the first. A NULL writes nothing, so it looks the
        // same as an empty text.
        if (i) std::fputc(',', out);
        if (row[i]) std::fwrite(row[i], 1, lengths[i], out);
      }
      std::fputs("\r\n", out);
      ++count;
    }
    mysql_free_result(rows);
    // fclose writes out what is still buffered, so its result counts as part of the write. The row
    // count shows that the draft and June lines stayed out and that no join multiplied rows.
    const bool written = std::fclose(out) == 0;
    if (!written || count != static_cast<size_t>(kLines)) {
      state.SkipWithError("plain select: wrong row count or write failed");
      return;
    }
  }
  // Items are journal lines, so five iterations report 500,000 items and the item rate reads as
  // lines per second.
  state.SetItemsProcessed(state.iterations() * kLines);
}

// The export's query through the gateway and GLExportCsvText, written to a
// file: the process without its queue row, ZIP and attachment.
void BM_QueryAndCsvText(benchmark::State& state) {
  const std::string sql = ExportQuery("*database*");
  const std::string file = g_bench->temp_dir + "/text.csv";
  for (auto _ : state) {
    // A new dataset for each iteration, so its construction and release are timed along with the
    // query.
    TQuery lines;
    std::string opened = g_bench->session.OpenDataset(lines, sql, "", "", "Bench-GLExport");
    if (opened != "OK") {
      state.SkipWithError(opened.c_str());
      return;
    }
    std::string text = GLExportCsvText(lines);
    // Binary mode keeps the line ends as GLExportCsvText made them, and trunc replaces the file of
    // the iteration before.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing first flushes the stream, so a failure at that point is also seen by the test of
    // `out` below.
    out.close();
    // The text has one line more than the data, the header, so 100,001 line ends are expected.
    if (!out || CountLines(text) != static_cast<size_t>(kLines) + 1) {
      state.SkipWithError("csv text: wrong line count or write failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

// The whole process for one pending queue row per iteration.
void BM_ExportProcess(benchmark::State& state) {
  Server& server = g_bench->server;
  for (auto _ : state) {
    // The process needs a fresh pending row each time; putting it in the queue is preparation and
    // stays out of the measured time.
    state.PauseTiming();
    const std::string id = "gx" + std::to_string(++g_bench->next_row);
    // The first two parameters carry the year and month of the seeded journals, which are the same
    // values that ExportQuery has written into its WHERE.
    bool queued = server.Run("INSERT INTO `" + g_bench->company_db + "`.process (Id, Company, Process_Type, Status, "
                             "Parameters_0, Parameters_1, Parameters_2) VALUES ('" + id +
                             "', 'co1', 'GLExport1', 10, '2024', '05', '')");
    // The timer runs again before the check, so the error exit and the normal path leave the pause
    // in the same way.
    state.ResumeTiming();
    if (!queued) {
      state.SkipWithError(server.problem.c_str());
      return;
    }
    std::string result = g_bench->process.CreateSAPcsv(id);
    if (result != "OK") {
      state.SkipWithError(result.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  Server& server = bench.server;
  // No server is not an error and exits with 0, while a failed setup further down exits with 1.
  if (!server.Connect()) {
    std::printf("ledger_csv_export: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  // The process id keeps the databases and folder of two simultaneous runs apart.
  const std::string prefix = "brbcsv_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  // The results of Create are not looked at one by one; a failure shows in server.problem. Seed
  // runs only if that is still empty, so the first message is the one printed.
  if (!server.problem.empty() || !Seed(server, bench.company_db)) {
    std::printf("ledger_csv_export: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  // mkdtemp needs a writable text ending in six X characters and replaces them in place, hence a
  // string that is not const and is passed by data().
  std::string temp_template = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!mkdtemp(temp_template.data())) {
    std::printf("ledger_csv_export: no temporary folder\n");
    return 1;
  }
  bench.temp_dir = temp_template;

  bench.controller.SetTempDirectory(bench.temp_dir + "/");
  // A reference into the session: the settings have to be filled in before DBConnect uses them,
  // and LoginEntity comes after the connection.
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  bench.process.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  // Each iteration is a whole month; a few of each are enough.
  benchmark::RegisterBenchmark("BM_PlainSelectToFile", BM_PlainSelectToFile)->Iterations(5)->UseRealTime();
  // Real time is used because most of the work happens in the server process, which the CPU time
  // of this one would not show.
  benchmark::RegisterBenchmark("BM_QueryAndCsvText", BM_QueryAndCsvText)->Iterations(5)->UseRealTime();
  benchmark::RegisterBenchmark("BM_ExportProcess", BM_ExportProcess)->Iterations(5)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Iterations(5) and UseRealTime() add "/iterations:5/real_time" to the registered names. If
  // either changes above, the names here have to follow, or the reporter is asked for a run that
  // does not exist.
  reporter.PrintRatio("Export process (query, CSV, ZIP, attachment)", "BM_ExportProcess/iterations:5/real_time",
                      "BM_PlainSelectToFile/iterations:5/real_time", "months");
  reporter.PrintRatio("Query + GLExportCsvText to a file", "BM_QueryAndCsvText/iterations:5/real_time",
                      "BM_PlainSelectToFile/iterations:5/real_time", "months");
  std::printf("(aim: within 2 times)\n");
  benchmark::Shutdown();
  g_bench = nullptr;
  // With an error code, remove_all does not throw; a folder that cannot be deleted does not change
  // the exit code.
  std::error_code ignored;
  std::filesystem::remove_all(bench.temp_dir, ignored);
  return 0;
}
