// The layout imports against LOAD DATA LOCAL INFILE of the rows they write,
// in the same run: a 100,000-row journal import detail sheet through
// Insert_GLJournalsImportDetail, and 100,000 GL layout lines of 20,000
// journals through Insert_GLJournals against loading those lines and their
// journals (aim: within 2 times, each). Both start from the archive's bytes
// on a queue row. The record ids of the loaded rows are made in the timed
// part by the generator the imports use: it gives at most 10,000 a second,
// and the imports take one per row written, so a baseline with ids made
// beforehand would measure the id format, not the import. After every run
// the rows are checked (counted and checksummed, ids and times left out) to
// be those of the pair's other runs. `--size N` imports N rows instead. Needs
// the local server (eval "$(scripts/db-env.sh)"); without one it says so and
// exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/value.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "import/process_import_layout.h"
#include "model/schema_registry.h"
#include "office/zip_helpers.h"
#include "floor_bench.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

// Not constant, because main replaces it from the command line before the sheets are built. The
// sheets, the CSV files and the item counts all read it, so it must not change after that.
int kRows = 100000;
// Both sides group lines by (i - 1) / kLinesPerJournal: rows 1 to 5 form journal 0, rows 6 to 10
// journal 1. The journal count is kRows / kLinesPerJournal, so the row count has to be a multiple
// of this for each line to have a journal.
constexpr int kLinesPerJournal = 5;

// What the benchmark functions share. The import is given the address of the session, and the
// session that of the controller; members are destroyed in reverse order, so keep each one
// declared after what it points to.
struct Bench {
  brulon::bench::TBenchServer server;
  std::string company_db, temp_dir;
  std::string detail_zip, journals_zip;
  TZRKServerController controller;
  TZRKUserSession session;
  TprocessImportLayout import;
  // Number of the last queue row. Clear is never asked to empty the queue tables between runs, so
  // this has to keep counting for the ids to stay unique.
  int queued = 0;
  brulon::bench::TSameRows same_rows;
};

// Registered benchmark functions receive nothing but the State, so they reach the fixture through
// this pointer. Queue, Clear, LoadData, CheckRows and WriteCsv need it set; WriteSheet and Amount
// do not, which lets main build the sheets first.
Bench* g_bench = nullptr;

// Reads in binary so that the archive's bytes arrive unchanged. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A sheet of texts; `row(i)` gives the cells of data row i (from 1).
template <typename Cells>
std::string WriteSheet(const std::string& file, const std::vector<std::string>& headings, Cells&& row) {
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Hoja1");
  for (size_t c = 0; c < headings.size(); ++c)
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headings[c].c_str(), nullptr);
  // Row 0 holds the headings, so data row i is also sheet row i.
  for (int i = 1; i <= kRows; ++i) {
    std::vector<std::string> cells = row(i);
    for (size_t c = 0; c < cells.size(); ++c)
      worksheet_write_string(sheet, static_cast<lxw_row_t>(i), static_cast<lxw_col_t>(c), cells[c].c_str(), nullptr);
  }
  // The library writes the file and frees the workbook here, so the bytes can be read only after
  // this call.
  workbook_close(workbook);
  return WriteZipEntries({{"layout.xlsx", ReadBytes(file)}});
}

// Puts an import on the queue as two rows: the process row, and an attachment that points to it
// through Link_Id and carries the archive. The first call makes "q1" and "aq1". The returned id is
// what the import methods take; callers queue with the timer paused, so storing the archive is not
// measured.
std::string Queue(const std::string& type, const std::string& zip) {
  const std::string id = "q" + std::to_string(++g_bench->queued);
  g_bench->session.InsertRow("process", {{"Id", Value(id)}, {"Company", Value("co1")},
                                         {"Process_Type", Value(type)}, {"Status", Value(10)}});
  g_bench->session.InsertRow("attachments", {{"Id", Value("a" + id)}, {"Link_Id", Value(id)},
                                             {"Company", Value("co1")}, {"File", Value::Blob(zip)}});
  return id;
}

// The argument is SQL, not a list of names: one or more statements separated by semicolons, run in
// the company database. BM_LoadDataJournals also uses it to insert rows.
bool Clear(const std::string& tables) {
  return g_bench->server.Run("USE `" + g_bench->company_db + "`; " + tables);
}

// Loads one CSV over a connection of its own, whose opening counts in the measured time. `columns`
// follows the order of the CSV fields; a user variable such as @fecha catches a field that `set`
// then converts. `set` must not be empty, because SET is always written. On failure it returns
// false.
bool LoadData(const std::string& file, const std::string& table, const std::string& columns, const std::string& set,
              std::string* error) {
  MYSQL* connection = g_bench->server.Open(0, error);
  if (!connection) return false;
  unsigned int on = 1;
  // LOCAL INFILE has to be allowed on both ends. This is the client's half, for this connection;
  // main turns on the server's half.
  mysql_optionsv(connection, MYSQL_OPT_LOCAL_INFILE, &on);
  // Fields are not enclosed in quotes, so a comma inside a value would shift the columns after it.
  // The values written here contain none.
  const std::string sql = "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE `" + g_bench->company_db + "`." + table +
                          " FIELDS TERMINATED BY ',' LINES TERMINATED BY '\\n' (" + columns + ") SET " + set;
  const bool done = mysql_real_query(connection, sql.data(), sql.size()) == 0;
  // The message belongs to the connection, so it is copied before the close.
  if (!done && error) *error = mysql_error(connection);
  mysql_close(connection);
  return done;
}

// Depends on the row number alone, so the sheet and the CSV get the same amount for the same row.
// Row 1 gives 101.25 and row 977 wraps to 100.25; the range is 100.25 to 1076.25.
std::string Amount(int i) { return std::to_string(100 + i % 977) + ".25"; }

// Each entry names a table and the columns the digest leaves out because they differ from run to
// run.
const std::vector<brulon::bench::TWrittenTable> kDetailRows = {{"gl_journals_import_detail", {"Id"}}};
// Id_Journal is left out as well because it repeats the generated Id of a master row. gl_batches
// leaves out nothing: its Id is the fixed text 202403-DR.
const std::vector<brulon::bench::TWrittenTable> kJournalRows = {
    {"gl_journals_master", {"Id", "Last_Edit_Date", "Last_Edit_Time"}},
    {"gl_journals_detail", {"Id", "Id_Journal", "Last_Edit_Date", "Last_Edit_Time"}},
    {"gl_batches", {}},
    {"gr_next_numbers", {"Id"}}};

// Not timed: the rows a run left, checked against the pair's first run.
void CheckRows(benchmark::State& state, const char* pair, const char* run,
               const std::vector<brulon::bench::TWrittenTable>& tables) {
  // Call it with the timer running; it hands it back running, as the next PauseTiming or the end
  // of the loop expects.
  state.PauseTiming();
  g_bench->same_rows.Check(pair, run, brulon::bench::DigestRows(
                                                   [](const std::string& sql) { return g_bench->server.Scalar(sql); },
                                                   tables));
  state.ResumeTiming();
}

// A CSV of `count` rows, each opened by a record id of the imports' generator.
template <typename Line>
std::string WriteCsv(const std::string& name, int count, Line&& line) {
  // The name is fixed per caller, so each run overwrites the last file. The stream closes when the
  // function returns, which puts all rows on disk before LoadData opens the file.
  const std::string file = g_bench->temp_dir + "/" + name;
  std::ofstream csv(file);
  for (int i = 1; i <= count; ++i) {
    const std::string id = g_bench->controller.NewId10();
    csv << id;
    // The id is already written, so the callback's text must start with a comma. It also gets the
    // id, for callers that refer to the row later.
    line(csv, i, id);
    csv << '\n';
  }
  return file;
}

// Clearing is not timed; making the ids, writing the CSV and loading it are.
void BM_LoadDataImportDetail(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!Clear("DELETE FROM gl_journals_import_detail")) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    const std::string file = WriteCsv("detail.csv", kRows, [](std::ofstream& csv, int i, const std::string&) {
      // Odd rows are debits and even rows credits. Row 7 becomes policy P1 with Debe 107.25, Haber
      // 0 and Importe_MXN 107.25. These formulas must stay equal to those of the detail sheet in
      // main, or the row check finds a difference.
      csv << ",co1,P" << i / 5 << ",DR,1000-01," << (i % 2 ? Amount(i) : "0") << "," << (i % 2 ? "0" : Amount(i))
          << "," << Amount(i) << ",15/03/2024";
    });
    std::string error;
    if (!LoadData(file, "gl_journals_import_detail",
                  "Id, Company, NumUnidenPol, Tipo_Poliza, Numcta, Debe, Haber, Importe_MXN, @fecha",
                  "Fecha_Poliza = STR_TO_DATE(@fecha, '%d/%m/%Y')",
                  &error))
      return state.SkipWithError(error.c_str());
    CheckRows(state, "detail", "LOAD DATA", kDetailRows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertGLJournalsImportDetail(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!Clear("DELETE FROM gl_journals_import_detail")) return state.SkipWithError(g_bench->server.problem.c_str());
    const std::string id = Queue("GL_ImpDet", g_bench->detail_zip);
    state.ResumeTiming();
    // The answer is "OK" or a text that becomes the reason shown for skipping the benchmark.
    const std::string answer = g_bench->import.Insert_GLJournalsImportDetail(id);
    if (answer != "OK") return state.SkipWithError(answer.c_str());
    CheckRows(state, "detail", "the import", kDetailRows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The batch has a fixed Id and journal numbers start at 1 in each run, so the batch and the
// counter are emptied along with the journals; leftovers would make the runs differ.
constexpr const char* kJournalTables =
    "DELETE FROM gl_journals_master; DELETE FROM gl_journals_detail; DELETE FROM gl_batches; "
    "DELETE FROM gr_next_numbers";

// The journals, their lines, their batch and the counter, as
// Insert_GLJournals writes them.
void BM_LoadDataJournals(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!Clear(kJournalTables)) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    // Filled while masters.csv is written and read while lines.csv is written, so the masters must
    // come first. Journal number j has its id at index j - 1.
    std::vector<std::string> journal_ids;
    const std::string masters = WriteCsv("masters.csv", kRows / kLinesPerJournal, [&](std::ofstream& csv, int j, const std::string& id) {
      journal_ids.push_back(id);
      // Number counts from 1, but the sheet numbers its policies from 0, hence j - 1 in the
      // description and the reference. The empty field is Ledger.
      csv << ",co1," << j << ",DR,15/03/2024,3,2024,Poliza " << j - 1 << ",," << j - 1 << ",202403-DR,10";
    });
    const std::string lines = WriteCsv("lines.csv", kRows, [&](std::ofstream& csv, int i, const std::string&) {
      csv << ",co1," << journal_ids[static_cast<size_t>((i - 1) / kLinesPerJournal)] << "," << (i - 1) % kLinesPerJournal + 1 << ",1000-01,Linea " << i
          << "," << (i % 2 ? Amount(i) : "0") << "," << (i % 2 ? "0" : Amount(i)) << ",3,2024,15/03/2024";
    });
    std::string error;
    // The second load starts only if the first succeeded, so `error` holds the message of the one
    // that failed. Values equal on all lines, such as the '#' columns, are set in SQL and kept out
    // of the CSV.
    if (!LoadData(masters, "gl_journals_master",
                  "Id, Company, Number, Type_Doc, @fecha, Month, Year, Description, Ledger, Reference, Id_Batch, Status",
                  "Date = STR_TO_DATE(@fecha, '%d/%m/%Y')", &error) ||
        !LoadData(lines, "gl_journals_detail",
                  "Id, Company, Id_Journal, Line, Account, Description, Debit, Credit, Month, Year, @fecha",
                  "Date = STR_TO_DATE(@fecha, '%d/%m/%Y'), Status = 0, Auxiliary1 = '#', Auxiliary2 = '#', "
                  "Auxiliary3 = '#', Project = '#', Item = '#', Business_Unit = '#'",
                  &error))
      return state.SkipWithError(error.c_str());
    // Timed as part of the baseline, since the import writes these rows too. The batch Id must
    // equal the Id_Batch in masters.csv, and the counter holds the last number given: 20,000 for
    // 100,000 lines.
    if (!Clear("INSERT INTO gl_batches (Id, Company, Month, Year, Description, Status) VALUES ('202403-DR', 'co1', "
               "'03', '2024', '202403-DR', 10); INSERT INTO gr_next_numbers (Id, Company, GL_Journal) VALUES ('" +
               g_bench->controller.NewId10() + "', 'co1', " + std::to_string(kRows / kLinesPerJournal) + ")"))
      return state.SkipWithError(g_bench->server.problem.c_str());
    CheckRows(state, "journals", "LOAD DATA", kJournalRows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertGLJournals(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!Clear(kJournalTables)) return state.SkipWithError(g_bench->server.problem.c_str());
    const std::string id = Queue("Layout_GLJ", g_bench->journals_zip);
    state.ResumeTiming();
    const std::string answer = g_bench->import.Insert_GLJournals(id);
    if (answer != "OK") return state.SkipWithError(answer.c_str());
    CheckRows(state, "journals", "the import", kJournalRows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

int main(int argc, char** argv) {
  // Just the first size is used. It is read before the benchmark library gets the arguments.
  kRows = brulon::bench::BenchSizes(argc, argv, kRows).front();
  brulon::bench::InitializeRepeated(&argc, argv);
  Bench bench;
  brulon::bench::TBenchServer& server = bench.server;
  if (!server.Connect()) {
    std::printf("import_layout: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  // The process id keeps the databases and the directory of simultaneous runs apart.
  const std::string prefix = "brbimport_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  // mkdtemp replaces the X's in place, so this string holds the real directory name afterwards.
  std::string temp_template = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!server.problem.empty() || !mkdtemp(temp_template.data())) {
    std::printf("import_layout: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  bench.temp_dir = temp_template;
  server.Run("SET GLOBAL local_infile = 1");
  server.Run("USE `" + bench.company_db + "`");

  // The staged lines: the sheet and the same rows as CSV.
  bench.detail_zip = WriteSheet(bench.temp_dir + "/detail.xlsx",
                                {"NumUnidenPol", "Tipo_Poliza", "Numcta", "Debe", "Haber", "Importe_MXN", "Fecha_Poliza"},
                                [](int i) {
                                  return std::vector<std::string>{"P" + std::to_string(i / 5), "DR", "1000-01",
                                                                  i % 2 ? Amount(i) : "0", i % 2 ? "0" : Amount(i),
                                                                  Amount(i), "15/03/2024"};
                                });
  // The GL layout: five lines per journal, and the lines it writes as CSV.
  bench.journals_zip = WriteSheet(
      bench.temp_dir + "/journals.xlsx",
      {"Tipo_poliza", "NumUnidenPol", "Mes", "Anio", "Fecha_Poliza", "Concepto_Poliza", "NumCta",
       "Concepto_transaccion", "Debe", "Haber", "UUID_CFDI", "CFD_CBB_NumFol", "NumFactExt", "Num_Chq",
       "BancoOriNal_Transfer", "MetPagoPol_Otro"},
      [](int i) {
        const int journal = (i - 1) / kLinesPerJournal;
        // The side without an amount is empty here but 0 in the baseline's CSV; the digests agree
        // only if the import stores an empty amount as zero.
        return std::vector<std::string>{"DR", std::to_string(journal), "3", "2024", "15/03/2024",
                                        "Poliza " + std::to_string(journal), "1000-01", "Linea " + std::to_string(i),
                                        i % 2 ? Amount(i) : "", i % 2 ? "" : Amount(i), "", "", "", "", "", ""};
      });
  bench.controller.SetTempDirectory(bench.temp_dir + "/");
  // A reference to the session's own settings, which must be complete before DBConnect.
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  // Company co1 is also the one on the queue rows and in the CSV files; the three have to match.
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  bench.import.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  // One iteration a repetition: the repetitions take turns and give the medians.
  benchmark::RegisterBenchmark("BM_LoadDataImportDetail", BM_LoadDataImportDetail)->Iterations(1)->UseRealTime();
  // Wall time, because the server does much of the work in its own process, where this program's
  // CPU time does not show it.
  benchmark::RegisterBenchmark("BM_InsertGLJournalsImportDetail", BM_InsertGLJournalsImportDetail)
      ->Iterations(1)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_LoadDataJournals", BM_LoadDataJournals)->Iterations(1)->UseRealTime();
  benchmark::RegisterBenchmark("BM_InsertGLJournals", BM_InsertGLJournals)->Iterations(1)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string detail = "Insert_GLJournalsImportDetail of " + std::to_string(kRows) + " rows";
  // The library builds these names from the registration: Iterations(1) adds "/iterations:1" and
  // UseRealTime adds "/real_time". Change them together.
  reporter.PrintRatio(detail.c_str(), "BM_InsertGLJournalsImportDetail/iterations:1/real_time",
                      "BM_LoadDataImportDetail/iterations:1/real_time", "rows", kRows);
  std::printf("(aim: within 2 times)\n");
  bench.same_rows.Print("detail");
  const std::string journals = "Insert_GLJournals of " + std::to_string(kRows) + " lines in " +
                               std::to_string(kRows / kLinesPerJournal) + " journals";
  reporter.PrintRatio(journals.c_str(), "BM_InsertGLJournals/iterations:1/real_time",
                      "BM_LoadDataJournals/iterations:1/real_time", "lines", kRows);
  std::printf("(aim: within 2 times)\n");
  bench.same_rows.Print("journals");
  benchmark::Shutdown();
  g_bench = nullptr;
  // With an error code, remove_all does not throw, so a failed cleanup leaves the exit status
  // alone.
  std::error_code ignored;
  std::filesystem::remove_all(bench.temp_dir, ignored);
  return 0;
}
