// The bank statement CSV imports in the same run as their baselines: a
// 100,000-line bk002 file through TProcessImportBK002::Execute1 (staging,
// identities, statement lines and the log; the pause between line blocks
// off) against LOAD DATA LOCAL INFILE of the staged rows and statement lines
// it writes (aim: within 2 times), and TCSVParser over 100,000 lines of 60
// fields against one plain split per line (aim: within 1.5 times). Needs the
// local server (eval "$(scripts/db-env.sh)") for the first pair; without one
// it says so and measures the parser only. Execute1 takes a record id per
// staged row and per statement line, and the id generator gives at most
// 10,000 a second: the baseline makes its ids with the same generator in
// the timed part, so the ratio is that of the import's own work. The
// baseline's rows are those Execute1 writes (the heading line staged too,
// the identities, moments and amounts of the lines), checked after every run
// (counted and checksummed, ids and times left out); `--size N` imports N
// lines instead.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/service_pauses.h"
#include "base/value.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "import/csv_parser.h"
#include "import/process_import_bk002.h"
#include "model/schema_registry.h"
#include "office/zip_helpers.h"
#include "floor_bench.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

int kLines = 100000;
constexpr int kWideFields = 60;

struct Bench {
  brulon::bench::TBenchServer server;
  bool database = false;
  std::string company_db, temp_dir;
  std::string bk002_zip, wide_text;
  TZRKServerController controller;
  TZRKUserSession session;
  int queued = 0;
  std::string heading;
  // Each line's staged fields and statement line as the baseline loads
  // them, after their ids: made before the runs.
  std::vector<std::string> staged_text, line_text;
  brulon::bench::TSameRows same_rows;
};

Bench* g_bench = nullptr;

std::string Movement(int i) {
  char date[16];
  std::snprintf(date, sizeof date, "%02d%02d2024", 1 + i % 28, 1 + i % 12);
  return std::string("0123456789,") + date + "," + std::to_string(10 + i % 14) + ":" + std::to_string(10 + i % 50) +
         ",0042,SPEI " + std::to_string(i) + "," + (i % 2 ? "+" : "-") + "," + std::to_string(100 + i % 977) +
         ".25," + std::to_string(50000 + i) + ".00,R" + std::to_string(i) +
         ",CONCEPTO,BANCO,C1,NOMBRE,,,,,XAXX010101000,,T" + std::to_string(i);
}

// The staged fields and the statement line of movement `i`, as Execute1
// makes them: the identity of the line's first eight fields, its moment,
// the amount as a deposit or a withdrawal.
void BaselineText(int i, std::string& staged, std::string& line) {
  const std::string movement = Movement(i);
  std::vector<std::string> fields;
  for (size_t at = 0;;) {
    const size_t comma = movement.find(',', at);
    fields.push_back(movement.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  const std::string identity = Bk002LineIdentity(fields);
  staged = identity + ",co1," + movement;
  const std::string& date = fields[1];
  const std::string amount = fields[6];
  line = ",co1,oa1," + date.substr(4, 4) + "-" + date.substr(2, 2) + "-" + date.substr(0, 2) + " " + fields[2] +
         ":00," + fields[3] + "," + fields[4] + " " + fields[9] + "," + (fields[5] == "+" ? amount + ",0" : "0," + amount) +
         "," + fields[7] + "," + fields[8] + "," + fields[10] + "," + fields[11] + "," + fields[12] + "," + fields[17] +
         "," + fields[19] + "," + identity;
}

const std::vector<brulon::bench::TWrittenTable> kBk002Rows = {
    {"import_data_external", {"Id", "Import_Batch_Id", "Import_Unique_Id", "Import_DateTime"}},
    {"treasury_bank_statement", {"Id", "Import_Data_External_Id"}}};

// Not timed: the rows a run left, checked against the pair's first run.
void CheckRows(benchmark::State& state, const char* run) {
  state.PauseTiming();
  g_bench->same_rows.Check(
      "bk002", run,
      brulon::bench::DigestRows([](const std::string& sql) { return g_bench->server.Scalar(sql); }, kBk002Rows));
  state.ResumeTiming();
}

// The staged rows (the heading line first) and the statement lines Execute1
// writes, their record ids made in the timed part by the generator the
// import uses.
void BM_LoadDataBk002(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    g_bench->server.Run("USE `" + g_bench->company_db + "`; DELETE FROM import_data_external; DELETE FROM "
                        "treasury_bank_statement");
    state.ResumeTiming();
    const std::string staged_file = g_bench->temp_dir + "/staged.csv", lines_file = g_bench->temp_dir + "/lines.csv";
    {
      std::ofstream staged(staged_file), lines(lines_file);
      const std::string batch = g_bench->controller.NewId10();
      staged << g_bench->controller.NewId10() << "," << batch << "," << g_bench->controller.NewId10() << ",co1,"
             << g_bench->heading << "\n";
      for (size_t i = 0; i < g_bench->staged_text.size(); ++i) {
        const std::string id = g_bench->controller.NewId10();
        staged << id << "," << batch << "," << g_bench->staged_text[i] << "\n";
        lines << g_bench->controller.NewId10() << g_bench->line_text[i] << "," << id << "\n";
      }
    }
    std::string error;
    MYSQL* connection = g_bench->server.Open(0, &error);
    if (!connection) return state.SkipWithError(error.c_str());
    unsigned int on = 1;
    mysql_optionsv(connection, MYSQL_OPT_LOCAL_INFILE, &on);
    std::string columns;
    for (int f = 1; f <= 20; ++f) {
      char name[16];
      std::snprintf(name, sizeof name, ", Field%03d", f);
      columns += name;
    }
    const std::string into = "LOAD DATA LOCAL INFILE '";
    const std::string fields = " FIELDS TERMINATED BY ',' LINES TERMINATED BY '\\n' ";
    const std::string staged_sql = into + staged_file + "' INTO TABLE `" + g_bench->company_db +
                                   "`.import_data_external" + fields + "(Id, Import_Batch_Id, Import_Unique_Id, Company" +
                                   columns + ") SET Import_Type = 'bk002', Import_DateTime = NOW()";
    const std::string lines_sql = into + lines_file + "' INTO TABLE `" + g_bench->company_db +
                                  "`.treasury_bank_statement" + fields +
                                  "(Id, Company, Bank_Account_Id, DateTime, Office, Description, Deposit, Withdrawal, "
                                  "Balance, Reference, Other_Bank, Other_Beneficiary_Code, Other_Beneficiary_Name, "
                                  "Other_Beneficiary_Tax_Id, Transaction_Id, Unique_Id, Import_Data_External_Id)";
    bool done = mysql_real_query(connection, staged_sql.data(), staged_sql.size()) == 0 &&
                mysql_real_query(connection, lines_sql.data(), lines_sql.size()) == 0;
    if (!done) error = mysql_error(connection);
    mysql_close(connection);
    if (!done) return state.SkipWithError(error.c_str());
    CheckRows(state, "LOAD DATA");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_Execute1Bk002(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    g_bench->server.Run("USE `" + g_bench->company_db + "`; DELETE FROM import_data_external; DELETE FROM "
                        "treasury_bank_statement; DELETE FROM attachments; DELETE FROM process");
    const std::string id = "q" + std::to_string(++g_bench->queued);
    g_bench->session.InsertRow("process", {{"Id", Value(id)}, {"Company", Value("co1")},
                                           {"Process_Type", Value("Utils")}, {"Status", Value(10)}});
    g_bench->session.InsertRow("attachments", {{"Id", Value("a" + id)}, {"Link_Id", Value(id)},
                                               {"Company", Value("co1")}, {"File_Name", Value("estado.csv")},
                                               {"File", Value::Blob(g_bench->bk002_zip)}});
    state.ResumeTiming();
    TProcessImportBK002().Execute1(id, g_bench->session);
    state.PauseTiming();
    TQuery row;
    g_bench->session.OpenDataset(row, "SELECT [Last_Status_Info] FROM *database*.[process] WHERE [Id]='*currentid*'",
                                 "", id, "bench");
    const std::string answer = row.IsEmpty() ? "no row" : row.AsString("Last_Status_Info");
    state.ResumeTiming();
    if (answer != "OK") return state.SkipWithError(answer.c_str());
    CheckRows(state, "Execute1");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_PlainSplit(benchmark::State& state) {
  for (auto _ : state) {
    size_t fields = 0;
    std::vector<std::string> parts;
    const std::string& text = g_bench->wide_text;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      parts.clear();
      for (size_t from = at;;) {
        size_t comma = text.find(',', from);
        if (comma == std::string::npos || comma > end) comma = end;
        parts.emplace_back(text, from, comma - from);
        if (comma == end) break;
        from = comma + 1;
      }
      fields += parts.size();
      at = end + 1;
    }
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_TCSVParser(benchmark::State& state) {
  for (auto _ : state) {
    // The parser takes the bytes a caller has read, as the plain split reads them in place.
    state.PauseTiming();
    std::string bytes = g_bench->wide_text;
    state.ResumeTiming();
    TCSVParser csv;
    csv.OpenText(std::move(bytes), true);
    size_t fields = 0;
    for (; !csv.Eof(); csv.Next()) fields += csv.CurrentFields().size();
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

}  // namespace

int main(int argc, char** argv) {
  kLines = brulon::bench::BenchSizes(argc, argv, kLines).front();
  brulon::bench::InitializeRepeated(&argc, argv);
  Bench bench;
  g_bench = &bench;
  for (int i = 0; i < kLines; ++i) {
    for (int f = 0; f < kWideFields; ++f) bench.wide_text += (f ? "," : "") + std::string("campo") + std::to_string(f + i % 7);
    bench.wide_text += '\n';
  }

  brulon::bench::TBenchServer& server = bench.server;
  const std::string prefix = "brbimpfiles_" + std::to_string(getpid());
  std::string temp_template = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!mkdtemp(temp_template.data())) return 1;
  bench.temp_dir = temp_template;
  if (server.Connect()) {
    const std::string global_db = prefix + "_global";
    bench.company_db = prefix + "_company";
    server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
    server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
    server.Run("SET GLOBAL local_infile = 1");
    server.Run("INSERT INTO `" + bench.company_db +
               "`.treasury_our_account (Id, Account_Number, Company) VALUES ('oa1', '0123456789', 'co1')");
    bench.heading = "Cuenta,Fecha,Hora,Sucursal,Descripcion,Signo,Importe,Saldo,Referencia,Concepto,Banco,Clave,"
                    "Nombre,F14,F15,F16,F17,RFC,F19,Transaccion";
    std::string csv = bench.heading + "\n";
    bench.staged_text.resize(static_cast<size_t>(kLines));
    bench.line_text.resize(static_cast<size_t>(kLines));
    for (int i = 1; i <= kLines; ++i) {
      csv += Movement(i) + "\n";
      BaselineText(i, bench.staged_text[static_cast<size_t>(i - 1)], bench.line_text[static_cast<size_t>(i - 1)]);
    }
    bench.bk002_zip = WriteZipEntries({{"estado.csv", csv}});
    bench.controller.SetTempDirectory(bench.temp_dir + "/");
    TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
    server.ApplyTo(properties);
    properties.GlobalDatabase = global_db;
    bench.session.ZRKDatabase().DBConnect();
    bench.session.SetZRKServerController(&bench.controller);
    bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
    server.Run("USE `" + bench.company_db + "`");
    bench.database = server.problem.empty();
  } else {
    std::printf("import_files: %s; the bk002 import is not measured\n", server.problem.c_str());
  }
  SetServicePauseScale(0);

  if (bench.database) {
    benchmark::RegisterBenchmark("BM_LoadDataBk002", BM_LoadDataBk002)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Execute1Bk002", BM_Execute1Bk002)->Iterations(1)->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_PlainSplit", BM_PlainSplit)->Iterations(5)->UseRealTime();
  benchmark::RegisterBenchmark("BM_TCSVParser", BM_TCSVParser)->Iterations(5)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string bk002 = "Execute1 of a " + std::to_string(kLines) + "-line bk002 file";
  reporter.PrintRatio(bk002.c_str(), "BM_Execute1Bk002/iterations:1/real_time",
                      "BM_LoadDataBk002/iterations:1/real_time", "lines", kLines);
  std::printf("(aim: within 2 times)\n");
  bench.same_rows.Print("bk002");
  const std::string parser = "TCSVParser over " + std::to_string(kLines) + " lines of 60 fields";
  reporter.PrintRatio(parser.c_str(), "BM_TCSVParser/iterations:5/real_time",
                      "BM_PlainSplit/iterations:5/real_time", "lines", kLines);
  std::printf("(aim: within 1.5 times)\n");
  benchmark::Shutdown();
  g_bench = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(bench.temp_dir, ignored);
  return 0;
}
