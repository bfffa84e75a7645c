// The Zimzam SMB payments: LinkSMBPaymentSO over 20,000 payments, wallet
// rows and orders that the invoice rule links, against a bare UPDATE ... JOIN
// of the three tables setting PSO_Id; and UploadSMBPayments of a 50,000-row
// report against a multi-row INSERT of the same rows, and of the same report
// again over its stored rows (every key found, nothing inserted), all through
// the client library in the same run. Needs the local server
// (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "addons/zimzam/smb/zimzam_smb_commands.h"
#include "base/date_time.h"
#include "base/value.h"
#include "biff8_writer.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "office/zip_helpers.h"
#include "run_times.h"
#include "sample_sheets.h"

#include "bench_server.h"

using namespace brulon;

namespace {

// Must be a multiple of kRowsPerInsert: Seed sends a batch only when it is full, so rows of a last
// partial batch would stay unsent.
constexpr int kLinked = 20000;
constexpr int kUploaded = 50000;
// Splits the long INSERTs: 20,000 linked rows make 10 statements for each table, and 50,000 report
// rows make 25.
constexpr int kRowsPerInsert = 2000;

using Server = brulon::bench::TBenchServer;

// Shared by main and the benchmarks. report_zip and report_insert stay empty until the first
// upload benchmark calls WriteReport, and an empty report_zip is the sign that the report has yet
// to be made.
struct Bench {
  Server server;
  std::string company_db, temp_dir, report_zip, report_insert;
  TZRKServerController controller;
  TZRKUserSession session;
};

// Set at the start of main, ahead of the setup, because Seed already works through it.
Bench* g_bench = nullptr;

// Builds three tables in step so that row i of each belongs together. For i = 1234 the payment
// MR1234 of 134 meets the wallet row MR1234 with INV1234 and customer C234, and that meets the
// order INV1234 of C234 with total 134.
bool Seed() {
  std::string payments, wallet, orders;
  for (int i = 0; i < kLinked; ++i) {
    const std::string n = std::to_string(i);
    // True at 0, 2000, 4000 and so on, where a new INSERT head is needed; the other rows are
    // joined on with a comma.
    const bool first = i % kRowsPerInsert == 0;
    payments += first ? "INSERT INTO xx_smb_payments (Id, Company, Modification_Reference, Gross_Credit_GC, "
                        "Gross_Currency, Creation_Date) VALUES "
                      : ",";
    payments += "('p" + n + "','co1','MR" + n + "'," + std::to_string(100 + i % 50) + ",'MXN','2024-03-15 10:00:00')";
    wallet += first ? "INSERT INTO xx_finance_wallet_report (Id, Company, Proceeds_Code, Invoice_No, Customer_No) VALUES "
                    : ",";
    wallet += "('w" + n + "','co1','MR" + n + "','INV" + n + "','C" + std::to_string(i % 500) + "')";
    orders += first ? "INSERT INTO purchases_sales_master (Id, Company, Type_Code, Status, Our_Reference, "
                      "xx_Account_Id, Total_Amount) VALUES "
                    : ",";
    // Same formula as the payment's Gross_Credit_GC above. The join compares the two amounts, so
    // they have to be changed together. Status 70 lies inside the range it asks for.
    orders += "('o" + n + "','co1','SO',70,'INV" + n + "','C" + std::to_string(i % 500) + "'," +
              std::to_string(100 + i % 50) + ")";
    // Sends the three full batches and empties the strings for the next ones. The first failure
    // ends the seeding, with its message left in server.problem.
    if ((i + 1) % kRowsPerInsert == 0) {
      if (!g_bench->server.Run(payments) || !g_bench->server.Run(wallet) || !g_bench->server.Run(orders)) return false;
      payments.clear();
      wallet.clear();
      orders.clear();
    }
  }
  // Fresh tables: the optimizer's statistics, so that both sides join by the indexes.
  return g_bench->server.Run("ANALYZE TABLE xx_smb_payments, xx_finance_wallet_report, purchases_sales_master");
}

// Puts the payments back to unlinked before each pass. The bare UPDATE takes only rows with an
// empty PSO_Id, so without this a second pass would find nothing to do.
bool Unlink() { return g_bench->server.Run("UPDATE xx_smb_payments SET PSO_Id = NULL, System_PSO_Id = NULL, Link_Method = NULL"); }

void BM_BareUpdateJoin(benchmark::State& state) {
  // The bare form of the invoice rule: payment to wallet row by reference, wallet row to order by
  // customer and invoice number, and the amount must agree. It sets the same three columns that
  // Unlink clears.
  const std::string sql =
      "UPDATE xx_smb_payments p JOIN xx_finance_wallet_report w ON w.Proceeds_Code = p.Modification_Reference "
      "AND w.Company = p.Company JOIN purchases_sales_master o ON o.Company = p.Company AND o.Type_Code = 'SO' "
      "AND o.Status >= 70 AND o.Status < 75 AND o.xx_Account_Id = w.Customer_No AND o.Our_Reference = w.Invoice_No "
      "AND o.Total_Amount = p.Gross_Credit_GC SET p.PSO_Id = o.Id, p.System_PSO_Id = o.Id, p.Link_Method = w.Invoice_No "
      "WHERE IFNULL(p.PSO_Id, '') = '' AND w.Invoice_No LIKE 'INV%'";
  for (auto _ : state) {
    state.PauseTiming();
    if (!Unlink()) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    if (!g_bench->server.Run(sql)) return state.SkipWithError(g_bench->server.problem.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kLinked);
}

// Starts from the same unlinked state as the bare join and times the one call. A result other than
// OK ends the benchmark and becomes its message.
void BM_LinkSMBPaymentSO(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!Unlink()) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    const std::string result = zimzam::LinkSMBPaymentSO(g_bench->session, "bench");
    if (result != "OK") return state.SkipWithError(result.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kLinked);
}

// A report of distinct payments (distinct references), every cell a text,
// with every column of the payment key, so that each row is looked up.
void WriteReport() {
  // The first row holds the headings; the cells pushed below follow their order, ten to a row.
  std::vector<std::vector<std::string>> rows = {{"account date", "creation date", "modification reference",
                                                 "gross currency", "gross debit (gc)", "gross credit (gc)",
                                                 "commission (nc)", "net debit (nc)", "net credit (nc)",
                                                 "channel trackid"}};
  std::string insert;
  for (int r = 1; r <= kUploaded; ++r) {
    const std::string n = std::to_string(r);
    // Cells are written as a report would show them, and the INSERT below holds the values they
    // stand for: 1,250.50 is 1250.50, an empty cell and a dash are 0, and 15/03/2024 10:20 is
    // 2024-03-15 10:20:00. BM_UploadSMBPaymentsAgain finds its keys only while both forms agree.
    rows.push_back({"20240315", "15/03/2024 10:20", "U" + n, "MXN", "", "1,250.50", "2.5", "-", "1248", "T" + n});
    // r starts at 1, hence the r - 1: rows 1, 2001, 4001 and so on open a statement, and rows
    // 2000, 4000 and so on close one with the semicolon below.
    insert += (r - 1) % kRowsPerInsert == 0
                  ? "INSERT INTO xx_smb_payments (Id, Company, Batch_Id, Account_Date, Creation_Date, "
                    "Modification_Reference, Gross_Currency, Gross_Debit_GC, Gross_Credit_GC, Commission_NC, "
                    "Net_Debit_NC, Net_Credit_NC, Channel_trackID) VALUES "
                  : ",";
    insert += "('b" + n + "','co1','x','20240315','2024-03-15 10:20:00','U" + n + "','MXN',0,1250.50,2.5,0,1248,'T" +
              n + "')";
    if (r % kRowsPerInsert == 0) insert += ";";
  }
  const std::filesystem::path file = std::filesystem::path(g_bench->temp_dir) / "report.xlsx";
  test::WriteXlsx(file, {test::TextSheet(rows)});
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Filling these two marks the report as made, so the later upload benchmarks reuse it.
  g_bench->report_zip = WriteZipEntries({{"report.xlsx", bytes.str()}});
  g_bench->report_insert = insert;
}

// Report references begin with U and seeded ones with MR, so this removes the uploaded rows and
// leaves the payments of the linking benchmarks.
bool ClearUploads() { return g_bench->server.Run("DELETE FROM xx_smb_payments WHERE Modification_Reference LIKE 'U%'"); }

void BM_MultiRowInsert(benchmark::State& state) {
  // Runs ahead of the loop, where the clock has not started. Each upload benchmark makes this
  // check, so any of them can be run alone.
  if (g_bench->report_zip.empty()) WriteReport();
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearUploads()) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    if (!g_bench->server.Run(g_bench->report_insert)) return state.SkipWithError(g_bench->server.problem.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kUploaded);
}

// A queued upload row with the report attached; its Id.
std::string QueueReport(TZRKUserSession& session) {
  // New ids for each pass, since the queue rows of earlier passes are not deleted.
  const std::string id = session.NewId10();
  session.InsertRow("process", {{"Id", Value(id)}, {"Company", Value("co1")}, {"Process_Type", Value("Addons")},
                                {"Status", Value(10)}});
  // Link_Id ties the file to the queue row; the caller passes on only the id that is returned.
  session.InsertRow("attachments", {{"Id", Value(session.NewId10())}, {"Link_Id", Value(id)},
                                    {"File_Name", Value("report.xlsx")}, {"File_DateTime", Value::DateTime(Now())},
                                    {"File", Value::Blob(g_bench->report_zip)}});
  return id;
}

void BM_UploadSMBPayments(benchmark::State& state) {
  if (g_bench->report_zip.empty()) WriteReport();
  TZRKUserSession& session = g_bench->session;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearUploads()) return state.SkipWithError(g_bench->server.problem.c_str());
    // Queueing sends the whole zip to the server, so it is done while the clock is stopped.
    const std::string id = QueueReport(session);
    state.ResumeTiming();
    const std::string result = zimzam::UploadSMBPayments(session, id);
    if (result != "OK") return state.SkipWithError(result.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kUploaded);
}

// The same report again over its stored rows: every row's key is found, so
// nothing is inserted and the lookup is what is measured.
void BM_UploadSMBPaymentsAgain(benchmark::State& state) {
  if (g_bench->report_zip.empty()) WriteReport();
  TZRKUserSession& session = g_bench->session;
  for (auto _ : state) {
    state.PauseTiming();
    // Clears first and then stores the rows by the plain INSERT, so exactly one copy of each
    // report row is there, whatever the benchmark before left behind. Both steps are untimed.
    if (!ClearUploads() || !g_bench->server.Run(g_bench->report_insert))
      return state.SkipWithError(g_bench->server.problem.c_str());
    const std::string id = QueueReport(session);
    state.ResumeTiming();
    const std::string result = zimzam::UploadSMBPayments(session, id);
    // With all rows already stored this text is the expected answer, so here an OK would count as
    // a failure.
    if (result != "Error: Revisar ProcessLog.txt") return state.SkipWithError(result.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kUploaded);
}

}  // namespace

// Connects, creates and seeds the databases, makes the folder, logs the session in, then runs the
// benchmarks and prints three ratios. Exit code 0 without a server, 1 when the setup fails.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  g_bench = &bench;
  Server& server = bench.server;
  if (!server.Connect()) {
    std::printf("addons_smb_linking: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  const std::string prefix = "brbsmb_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  // The USE sets the default database of this connection. Seed and the benchmarks name their
  // tables without a database and depend on it.
  if (!server.problem.empty() || !server.Run("USE `" + bench.company_db + "`") || !Seed()) {
    std::printf("addons_smb_linking: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  std::string temp_template = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  // Comes after the seeding, so a failed database setup leaves no folder behind.
  if (!mkdtemp(temp_template.data())) {
    std::printf("addons_smb_linking: no temporary folder\n");
    return 1;
  }
  bench.temp_dir = temp_template;
  bench.controller.SetTempDirectory(bench.temp_dir + "/");
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  // The session opens a connection of its own from these settings, so they are filled in before
  // DBConnect.
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");

  // The linking benchmarks are registered ahead of the uploads on purpose of order: an upload
  // leaves its 50,000 rows in the payments table, and Unlink and both linking runs would then work
  // over them too.
  benchmark::RegisterBenchmark("BM_BareUpdateJoin", BM_BareUpdateJoin)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("BM_LinkSMBPaymentSO", BM_LinkSMBPaymentSO)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("BM_MultiRowInsert", BM_MultiRowInsert)->Iterations(2)->UseRealTime();
  benchmark::RegisterBenchmark("BM_UploadSMBPayments", BM_UploadSMBPayments)->Iterations(2)->UseRealTime();
  benchmark::RegisterBenchmark("BM_UploadSMBPaymentsAgain", BM_UploadSMBPaymentsAgain)->Iterations(2)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Times are looked up by the full reported name, iteration count included: 3 for the linking
  // pair, 2 for the uploads.
  reporter.PrintRatio("LinkSMBPaymentSO of 20,000 payments by the invoice rule",
                      "BM_LinkSMBPaymentSO/iterations:3/real_time", "BM_BareUpdateJoin/iterations:3/real_time",
                      "payments");
  std::printf("(aim: within 3 times)\n");
  reporter.PrintRatio("UploadSMBPayments of a 50,000-row report", "BM_UploadSMBPayments/iterations:2/real_time",
                      "BM_MultiRowInsert/iterations:2/real_time", "rows");
  std::printf("(a new row's record id and its own INSERT: ids are made at most 10,000 a second)\n");
  // Measured against the same INSERT as the first upload, although this run inserts nothing; the
  // figure sets the cost of the lookups against that of storing the rows.
  reporter.PrintRatio("UploadSMBPayments of the same report again (every row loaded before)",
                      "BM_UploadSMBPaymentsAgain/iterations:2/real_time", "BM_MultiRowInsert/iterations:2/real_time",
                      "rows");
  benchmark::Shutdown();
  // bench ends with main, so the pointer is cleared once no benchmark can run any more.
  g_bench = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(bench.temp_dir, ignored);
  return 0;
}
