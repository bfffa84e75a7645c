// Exchange differences of 1,000 open foreign-currency invoices with two
// payments each through Calculate_Exchange_rate_loss, against the bare
// selections of the same documents and payments plus one bulk INSERT of the
// same number of lines, in the same run. Needs the local server
// (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "econta/multi_currencies.h"
#include "model/schema_registry.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

using Server = brulon::bench::TBenchServer;

// Seed and the baseline insert take their sizes from this count: 2,000 payments at two per
// invoice, 4,000 inserted lines at four per invoice.
constexpr int kInvoices = 1000;

// Members are destroyed in reverse order, so process goes before the session it is given a pointer
// to, and the session before the controller and the server. Keep that order when adding members.
struct Bench {
  Server server;
  std::string global_db, company_db;
  TZRKServerController controller;
  TZRKUserSession session;
  TprocessMultiCurrencies process;
  // Counts up across iterations so that each timed run gets a process row with an id of its own:
  // p1, p2, p3.
  int next_row = 0;
};

// The benchmark functions receive only the State, so they reach the shared fixture through this
// pointer. It is set in main before the benchmarks run and cleared before the fixture leaves
// scope.
Bench* g_bench = nullptr;

// Fills the tables set-wise from MariaDB's sequence tables. Rates run daily from 2024-04-01 at
// 17.00 to 2024-05-31 at 17.60, so every invoice and payment date has one. Payment seq goes to
// invoice 1 + (seq - 1) % 1000: payments 1 and 1001 both land on s1, which leaves 800 of its 1,000
// unpaid.
bool Seed(Server& server, const std::string& db) {
  const std::string c = "`" + db + "`";
  const std::string n = std::to_string(kInvoices);
  return server.Run(
      "INSERT INTO " + c + ".currencies (Id, Company, Code, Local_Currency) VALUES ('mxn', 'co1', 'MXN', 1), "
      "('usd', 'co1', 'USD', 0);"
      "INSERT INTO " + c + ".currencies_exchanges (Id, Company, Currency, Date, Exchange) SELECT CONCAT('r', seq), "
      "'co1', 'usd', '2024-04-01' + INTERVAL seq DAY, 17 + seq / 100 FROM seq_0_to_60;"
      "INSERT INTO " + c + ".purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Currency_Id, "
      "Currency_Exchange, Total_Amount, Status, Treasury_Paid_Off) SELECT CONCAT('s', seq), 'co1', 'SI', seq, "
      "'2024-04-10', 'usd', 16.8, 1000, 70, 0 FROM seq_1_to_" + n + ";"
      "INSERT INTO " + c + ".treasury_master (Id, Company, Type_Code, Number, DateTime, Currency_Id, Currency_Exchange, "
      "Status) SELECT CONCAT('t', seq), 'co1', 'TrCo', seq, '2024-05-01' + INTERVAL seq % 28 DAY, 'usd', 17.5, 70 "
      "FROM seq_1_to_" + std::to_string(2 * kInvoices) + ";"
      "INSERT INTO " + c + ".treasury_detail (Id, Company, Treasury_Id, Purchases_Sales_Id, Amount) SELECT "
      "CONCAT('d', seq), 'co1', CONCAT('t', seq), CONCAT('s', 1 + (seq - 1) % " + n + "), 100 FROM seq_1_to_" +
      std::to_string(2 * kInvoices) + ";");
}

// The floor of the comparison: both selections and the insert travel in one Run call. The final
// DELETE is timed too, and it frees the ids b1 to b4000, without which the next iteration would
// insert the same ids again.
void BM_BareSelectionsAndInsert(benchmark::State& state) {
  Bench& bench = *g_bench;
  const std::string c = "`" + bench.company_db + "`";
  for (auto _ : state) {
    if (!bench.server.Run("SELECT * FROM " + c + ".purchases_sales_master WHERE Company = 'co1' AND Type_Code = 'SI' "
                          "AND Status BETWEEN 70 AND 74 AND Currency_Id <> 'mxn' ORDER BY Number;"
                          "SELECT d.*, t.* FROM " + c + ".treasury_detail d JOIN " + c + ".treasury_master t ON "
                          "t.Id = d.Treasury_Id WHERE d.Company = 'co1' AND t.Status BETWEEN 11 AND 74;"
                          "INSERT INTO " + c + ".documents_exchanges_rates_detail (Id, Company, Documents_Exchanges_Id, "
                          "Source_Document_Id, Revaluation_Amount) SELECT CONCAT('b', seq), 'co1', 'bare', "
                          "CONCAT('s', seq), seq FROM seq_1_to_" + std::to_string(4 * kInvoices) + ";"
                          "DELETE FROM " + c + ".documents_exchanges_rates_detail WHERE Documents_Exchanges_Id = 'bare'"))
      return state.SkipWithError(bench.server.problem.c_str());
  }
}

// Times only the calculation. The process row it works from is queued while the clock is paused,
// and its first parameter, SI, is the type code Seed gave the invoices.
void BM_ExchangeDifferences(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "p" + std::to_string(++bench.next_row);
    bench.server.Run("INSERT INTO `" + bench.company_db + "`.process (Id, Company, Process_Type, Status, Parameters_0, "
                     "Parameters_1, Parameters_2) VALUES ('" + id + "', 'co1', 'GLExchRate', 10, 'SI', '2024', '5')");
    state.ResumeTiming();
    const std::string answer = bench.process.Calculate_Exchange_rate_loss(id);
    // SkipWithError only marks the run as failed; the return is what leaves the loop.
    if (answer != "OK") return state.SkipWithError(answer.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  Server& server = bench.server;
  if (!server.Connect()) {
    std::printf("econta_exchange_differences: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  // The process id keeps the database names of two simultaneous runs apart.
  const std::string prefix = "brbexd_" + std::to_string(getpid());
  bench.global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(bench.global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  // A failure in either Create shows up in problem, and the short circuit then keeps Seed from
  // running on an incomplete schema.
  if (!server.problem.empty() || !Seed(server, bench.company_db)) {
    std::printf("econta_exchange_differences: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  // The connection properties have to be filled in before DBConnect uses them, and the login into
  // the company database follows once the session is connected and has its controller.
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = bench.global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  bench.process.SetZRKUserSession(&bench.session);
  g_bench = &bench;
  // Real time is compared because the work is done largely in the server process, which this
  // process's CPU time would not show. The iteration count becomes part of the reported name, so
  // changing it means changing the names passed to PrintRatio as well.
  benchmark::RegisterBenchmark("BM_BareSelectionsAndInsert", BM_BareSelectionsAndInsert)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("BM_ExchangeDifferences", BM_ExchangeDifferences)->Iterations(3)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Calculate_Exchange_rate_loss (1,000 invoices, 2,000 payments)",
                      "BM_ExchangeDifferences/iterations:3/real_time", "BM_BareSelectionsAndInsert/iterations:3/real_time",
                      "requests");
  // The aim is only printed; missing it does not change the exit code.
  std::printf("(aim: within 3 times)\n");
  benchmark::Shutdown();
  g_bench = nullptr;
  return 0;
}
