// The ushk invoice interface export: one request over 10,000 sales invoices
// of three lines each (both files built, packed and attached) against a bare
// SELECT of the same header and line rows written to a file through the
// client library, in the same run (aim: within 3 times).
// Needs the local server (eval "$(scripts/db-env.sh)"); without one it says
// so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "addons/ushk/addon_ushk_processUtilities.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

// Keep it a multiple of 2000, the batch size in Seed. The batches are always full there, so 10,500
// would seed 12,000 invoices while the counts still said 10,500.
constexpr int kDocuments = 10000;
// The header amounts in Seed are written out for three lines: 3 times 116.00 is 348.00 and 3 times
// 16.00 is 48.00. Another number here needs other totals there.
constexpr int kLinesPerDocument = 3;

// Holds both routes to the data: server is the plain connection for seeding and the bare SELECT,
// session the one the add-on works through. The add-on is declared last and so destroyed first,
// ahead of the session whose address it was given.
struct Bench {
  bench::TBenchServer server;
  std::string company_db;
  TZRKServerController controller;
  TZRKUserSession session;
  Taddon_ushk_processUtilities ushk;
};

// Set in main after the seeding; Seed and Queue take the Bench as a parameter instead.
Bench* g_bench = nullptr;

// Writes the master data, then the invoices in batches. It stops at the first statement that fails
// and leaves the message in server.problem for main to print.
bool Seed(Bench& bench) {
  // Table names carry their database in front, so this connection needs no USE.
  const std::string db = "`" + bench.company_db + "`.";
  if (!bench.server.Run("INSERT INTO " + db + "currencies (Id, Company, Code) VALUES ('usd', 'co1', 'USD'), "
                        "('mxn', 'co1', 'MXN')") ||
      !bench.server.Run("INSERT INTO " + db + "currencies_exchanges (Id, Company, Currency, Date, Exchange) "
                        "VALUES ('r1', 'co1', 'usd', '2024-03-04', 17.05)") ||
      !bench.server.Run("INSERT INTO " + db + "contacts_legal_entities (Id, Company, User_Field3, Credit_Net_Days) "
                        "VALUES ('c1', 'co1', 'CLIENTE-001', 30)") ||
      !bench.server.Run("INSERT INTO " + db + "projects (Id, Company, Description) VALUES ('p1', 'co1', 'Obra')") ||
      !bench.server.Run("INSERT INTO " + db + "gl_accounts (Id, Company, Account) VALUES ('a1', 'co1', '4100-01')"))
    return false;
  for (int from = 0; from < kDocuments; from += 2000) {
    std::string masters = "INSERT INTO " + db +
                          "purchases_sales_master (Id, Company, Type_Code, Number, Currency_Id, DateTime, "
                          "Approve_DateTime, Status, Project_Id, Customer_Supplier_Contact_Legal_Entity_Id, "
                          "Total_Amount, Total_Tax_Sales, Total_Tax_Retentions) VALUES ";
    std::string lines = "INSERT INTO " + db +
                        "purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, BaseItem_Currency_Id, "
                        "Auxiliary_Project_Id, Auxiliary_Account_Id, Document_Total_Amount, Document_Tax_Sales_Total, "
                        "Document_Tax_Retentions_Total) VALUES ";
    // Each pass fills one header statement and one line statement: 2,000 invoices and 6,000 lines.
    for (int n = from; n < from + 2000; ++n) {
      const std::string id = "m" + std::to_string(n);
      // Even numbers are in pesos and odd ones in dollars, half of each. The one exchange rate
      // seeded above is for the dollar on 2024-03-04, the day of all these invoices.
      const std::string currency = n % 2 ? "usd" : "mxn";
      // Status 70 and approval on 5 March put all the invoices inside the filter of the bare
      // SELECT and inside the dates that Queue asks for.
      masters += std::string(n > from ? "," : "") + "('" + id + "', 'co1', 'SI', " + std::to_string(n + 1) + ", '" +
                 currency + "', '2024-03-04 10:00', '2024-03-05 09:00', 70, 'p1', 'c1', 348.00, 48.00, 0)";
      // Only the first line of a batch goes without a comma. Ids join invoice and line, so invoice
      // m0 has m0-1, m0-2 and m0-3.
      for (int line = 1; line <= kLinesPerDocument; ++line)
        lines += std::string(n > from || line > 1 ? "," : "") + "('" + id + "-" + std::to_string(line) +
                 "', 'co1', '" + id + "', " + std::to_string(line) + ", '" + currency +
                 "', 'p1', 'a1', 116.00, 16.00, 0)";
    }
    if (!bench.server.Run(masters) || !bench.server.Run(lines)) return false;
  }
  return true;
}

// Prepares one export request. Attachments of the pass before are deleted so they do not pile up,
// and REPLACE writes q1 again with Status 10 and its parameters, which lets each pass use the same
// id.
bool Queue(Bench& bench) {
  return bench.server.Run("DELETE FROM `" + bench.company_db + "`.attachments") &&
         bench.server.Run("REPLACE INTO `" + bench.company_db +
                          "`.process (Id, Company, Process_Type, Parameters_0, Parameters_1, Parameters_2, "
                          "Parameters_3, Status, Request_DateTime) VALUES ('q1', 'co1', 'Addons', 'INTERFACE-GP', "
                          "'SI', '20240301', '20240331', 10, NOW())");
}

// The same rows through the client library, one text line each.
bool SelectToFile(Bench& bench, const std::string& sql, std::FILE* out) {
  // A non-zero return means the statement failed; the caller then reads the reason from the same
  // handle.
  if (mysql_query(bench.server.handle, sql.c_str()) != 0) return false;
  // Rows are streamed from the server and not held in memory. The handle can take no other query
  // until the last row is read, so the loop has to run to its end before the second SELECT.
  MYSQL_RES* result = mysql_use_result(bench.server.handle);
  if (!result) return false;
  const unsigned int fields = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    // A NULL column arrives as a null pointer, which must not reach %s, so it is written as an
    // empty field.
    for (unsigned int i = 0; i < fields; ++i) std::fprintf(out, "%s;", row[i] ? row[i] : "");
    std::fputs("\r\n", out);
  }
  mysql_free_result(result);
  return true;
}

void BM_BareSelectToFile(benchmark::State& state) {
  Bench& bench = *g_bench;
  const std::string db = "`" + bench.company_db + "`.";
  // The end is the first of April, exclusive, so approvals at any hour of 31 March are included.
  // That covers the same days as the 20240301 to 20240331 of the queued request.
  const std::string range =
      " WHERE m.Company = 'co1' AND m.Status BETWEEN 70 AND 75 AND m.Type_Code IN ('SI','SS','SC') AND "
      "m.Approve_DateTime >= '20240301' AND m.Approve_DateTime < '20240401'";
  const std::string headers = "SELECT m.*, c.Code, p.Description, cle.User_Field3, cle.Credit_Net_Days FROM " + db +
                              "purchases_sales_master m LEFT JOIN " + db +
                              "contacts_legal_entities cle ON cle.Id = m.Customer_Supplier_Contact_Legal_Entity_Id "
                              "LEFT JOIN " + db + "currencies c ON c.Id = m.Currency_Id LEFT JOIN " + db +
                              "projects p ON p.Id = m.Project_Id" + range + " ORDER BY m.Number";
  // Starts from the invoices and joins their lines, so the same filter serves both queries. With
  // the seeded data it gives 30,000 rows against 10,000 from the header query.
  const std::string lines = "SELECT d.*, m.Type_Code, m.Number, cle.User_Field3, c.Code, a.Account FROM " + db +
                            "purchases_sales_master m LEFT JOIN " + db +
                            "purchases_sales_detail d ON d.Purchases_Sales_Id = m.Id LEFT JOIN " + db +
                            "contacts_legal_entities cle ON cle.Id = m.Customer_Supplier_Contact_Legal_Entity_Id "
                            "LEFT JOIN " + db + "currencies c ON c.Id = d.BaseItem_Currency_Id LEFT JOIN " + db +
                            "gl_accounts a ON a.Id = d.Auxiliary_Account_Id" + range + " ORDER BY m.Number, d.Line";
  const std::string path = "/tmp/bench_ushk_" + std::to_string(getpid()) + ".txt";
  for (auto _ : state) {
    // Opened anew in each pass, which empties the file. Opening and closing stay inside the
    // measured time, so flushing the last buffer is counted too.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // Stops at the first failure: without a file neither query is sent, and the lines are not
    // asked for when the headers failed.
    const bool ok = out && SelectToFile(bench, headers, out) && SelectToFile(bench, lines, out);
    if (out) std::fclose(out);
    if (!ok) return state.SkipWithError(mysql_error(bench.server.handle));
  }
  std::remove(path.c_str());
  // Counts invoices, not rows, as BM_UshkExport does, so the two rates can be compared.
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void BM_UshkExport(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Queue(bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    // The add-on gets only the id and finds its parameters in the row that Queue has just written.
    // Clearing and queueing stay off the clock.
    const std::string result = bench.ushk.Execute("q1");
    if (result != "OK") return state.SkipWithError(result.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

}  // namespace

// Without a server it ends with 0, and with 1 when creating or seeding fails. The benchmarks need
// the session logged in and g_bench set, so both are done before they run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  if (!bench.server.Connect()) {
    std::printf("addons_ushk_export: %s; nothing measured\n", bench.server.problem.c_str());
    return 0;
  }
  bench.company_db = "brbushk_" + std::to_string(getpid()) + "_company";
  const std::string global_db = "brbushk_" + std::to_string(getpid()) + "_global";
  bench.server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  bench.server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  if (!bench.server.problem.empty() || !Seed(bench)) {
    std::printf("addons_ushk_export: setup failed: %s\n", bench.server.problem.c_str());
    return 1;
  }
  // A reference to the session's own settings, so the lines below change what DBConnect then uses.
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  bench.server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  bench.ushk.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  // The unit changes only how times are shown; the count of 3 becomes part of the name that
  // reporter.Time is asked for below.
  benchmark::RegisterBenchmark("BM_BareSelectToFile", BM_BareSelectToFile)
      ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_UshkExport", BM_UshkExport)
      ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  // The local variable bench does not get in the way: a name in front of :: is looked up only
  // among namespaces and types.
  bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double run = reporter.Time("BM_UshkExport/iterations:3/real_time");
  const double bare = reporter.Time("BM_BareSelectToFile/iterations:3/real_time");
  // Prints no ratio unless both times are above zero, which also rules out a division by zero.
  if (run > 0 && bare > 0)
    std::printf("ushk export (%d documents of %d lines): %.2f times the time of the bare SELECT to a file "
                "(aim: within 3 times)\n",
                kDocuments, kLinesPerDocument, run / bare);
  benchmark::Shutdown();
  g_bench = nullptr;
  return 0;
}
