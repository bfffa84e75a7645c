// The CFDI links of imported journal lines: the kessa add-on's cycle over
// 100,000 lines (half of them carrying the UUID of one of 50,000 stored
// invoices) against the same UPDATE ... JOIN statements written by hand and
// sent through the client library, in the same run (aim: within 1.5 times);
// and the tullo add-on's CFDI filling of 5,000 lines (each a UUID with its
// dashes and the sender's tax id, found by the piece search among the
// sender's invoices) against 100,000 invoices of another company, against a
// bare UPDATE ... JOIN on the UUID of the same lines (aim: within 5 times).
// Needs the local server (eval "$(scripts/db-env.sh)"); without one it says
// so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "addons/kessa/addon_kessa_processFiles.h"
#include "addons/tullo/addon_tullo_processFiles.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

// kLines, kInvoices and kTulloInvoices must stay multiples of 10,000, since Seed inserts whole
// batches: 55,000 would store 60,000 rows. With kInvoices at half of kLines, each co1 invoice is
// referred to by exactly one line.
constexpr int kLines = 100000;
constexpr int kInvoices = 50000;
constexpr int kTulloLines = 5000;
constexpr int kTulloInvoices = 100000;
constexpr int kTulloSenders = 1000;

// Members are destroyed in reverse order, so the two add-ons, which are given the session's
// address, go before the session, and the server goes last.
struct Bench {
  bench::TBenchServer server;
  std::string company_db;
  TZRKServerController controller;
  TZRKUserSession session;
  Taddon_kessa_processFiles kessa;
  Taddon_tullo_processFiles tullo;
};

// Borrowed pointer to main's local Bench, because the benchmark functions receive only a State.
// They use it without a null check, so it must be set before the benchmarks run.
Bench* g_bench = nullptr;

// Gives 36 characters that differ for each n, as n itself fills the first and last groups: 10
// becomes 0000000A-0000-4000-8000-000000000010.
std::string Uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012d", n, n);
  return text;
}

// Spreads neighbouring n over the whole first group. The unsigned product wraps at 32 bits, and as
// the multiplier is odd no two n share a first group. For n = 1 the result is
// 9E3779B1-0001-4001-8007-000000009E37.
std::string TulloUuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-4%03X-8%03X-%012X", n * 2654435761u, n % 65536, n % 4096,
                (n * 7) % 4096, n * 40503u);
  return text;
}

// Stops at the first failed statement and returns false, leaving the reason in
// bench.server.problem for main to print.
bool Seed(Bench& bench) {
  const std::string db = "`" + bench.company_db + "`";
  if (!bench.server.Run("INSERT INTO " + db + ".legal_entities (Id, Tax_Id) VALUES ('co1', 'KES010101AB1')"))
    return false;
  for (int from = 0; from < kInvoices; from += 10000) {
    std::string sql = "INSERT INTO " + db +
                      ".electronic_invoice (Id, Company, UUID, Sender_TaxId, Receptor_TaxId, Total_Amount, "
                      "Currency_Id, Currency_Exchange) VALUES ";
    // Odd invoices are sent by co1's own tax id and even ones by another party, so both branches
    // of the RFC_CFDI choice in the hand-written fill are used.
    for (int n = from; n < from + 10000; ++n)
      sql += std::string(n > from ? "," : "") + "('e" + std::to_string(n) + "', 'co1', '" + Uuid(n) + "', '" +
             (n % 2 ? "KES010101AB1" : "PRO010101BB2") + "', 'CLI010101AA1', " + std::to_string(n) + ".50, 'MXN', 1)";
    if (!bench.server.Run(sql)) return false;
  }
  for (int from = 0; from < kLines; from += 10000) {
    std::string sql = "INSERT INTO " + db + ".gl_journals_import_detail (Id, Company, Referencia) VALUES ";
    for (int n = from; n < from + 10000; ++n) {
      // Every other line carries an invoice's UUID, a third of those with blanks around it.
      std::string reference = n % 2 ? "Poliza " + std::to_string(n) : Uuid((n / 2) % kInvoices);
      if (n % 6 == 0) reference = " " + reference + "  ";
      sql += std::string(n > from ? "," : "") + "('l" + std::to_string(n) + "', 'co1', '" + reference + "')";
    }
    if (!bench.server.Run(sql)) return false;
  }
  // tullo: company co2, its invoices spread over 1,000 senders.
  if (!bench.server.Run("INSERT INTO " + db + ".legal_entities (Id, Tax_Id) VALUES ('co2', 'TUL010101AB1')"))
    return false;
  for (int from = 0; from < kTulloInvoices; from += 10000) {
    std::string sql = "INSERT INTO " + db +
                      ".electronic_invoice (Id, Company, Type_Code, Serie, Number, UUID, Sender_TaxId, "
                      "Receptor_TaxId, Total_Amount, Currency_Id, Currency_Exchange) VALUES ";
    for (int n = from; n < from + 10000; ++n)
      sql += std::string(n > from ? "," : "") + "('t" + std::to_string(n) + "', 'co2', 'ECfdi40', 'F', " +
             std::to_string(n) + ", '" + TulloUuid(n) + "', 'S" + std::to_string(n % kTulloSenders) +
             "', 'TUL010101AB1', " + std::to_string(n) + ".50, 'MXN', 1)";
    if (!bench.server.Run(sql)) return false;
  }
  std::string sql = "INSERT INTO " + db +
                    ".gl_journals_import_detail (Id, Company, xx_number, xx_taxpayer_id, Status_Process) VALUES ";
  for (int n = 0; n < kTulloLines; ++n) {
    const int invoice = (n * 19) % kTulloInvoices;
    sql += std::string(n ? "," : "") + "('u" + std::to_string(n) + "', 'co2', '" + TulloUuid(invoice) + "', 'S" +
           std::to_string(invoice % kTulloSenders) + "', 60)";
  }
  return bench.server.Run(sql);
}

// Puts co2's lines back to status 60 with empty CFDI columns. The bare join selects on status 60
// and sets 0, so without this a second iteration would find nothing to update.
bool Unfill(Bench& bench) {
  return bench.server.Run("UPDATE `" + bench.company_db +
                          "`.gl_journals_import_detail SET Status_Process = 60, UUID_CFDI = NULL, RFC_CFDI = NULL, "
                          "MontoTotal_CFDI = NULL, Moneda_CFDI = NULL, TipCamb_CFDI = NULL, xx_vinculo = NULL "
                          "WHERE Company = 'co2'");
}

void BM_BareUuidUpdateJoin(benchmark::State& state) {
  Bench& bench = *g_bench;
  const std::string db = "`" + bench.company_db + "`";
  // STRAIGHT_JOIN makes the server read the lines first and look up an invoice for each, instead
  // of starting from the much larger invoice table.
  const std::string fill =
      "UPDATE " + db + ".gl_journals_import_detail d STRAIGHT_JOIN " + db +
      ".electronic_invoice e ON e.Company = d.Company AND e.UUID = d.xx_number SET d.UUID_CFDI = e.UUID, "
      "d.RFC_CFDI = e.Sender_TaxId, d.MontoTotal_CFDI = e.Total_Amount, d.Moneda_CFDI = e.Currency_Id, "
      "d.TipCamb_CFDI = e.Currency_Exchange, d.Status_Process = 0 WHERE d.Status_Process = 60 AND d.Company = 'co2'";
  for (auto _ : state) {
    // The reset is kept out of the measured time; only the fill below counts.
    state.PauseTiming();
    if (!Unfill(bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    if (!bench.server.Run(fill)) return state.SkipWithError(bench.server.problem.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kTulloLines);
}

void BM_TulloFillUuid(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Unfill(bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    bench.tullo.Execute_Bulk();
  }
  state.SetItemsProcessed(state.iterations() * kTulloLines);
}

// Clears the lines of both companies. Link_UUID has to return to NULL because the hand-written
// statements skip lines that already have it.
bool Unlink(Bench& bench) {
  return bench.server.Run("UPDATE `" + bench.company_db +
                          "`.gl_journals_import_detail SET Link_UUID = NULL, UUID_CFDI = NULL, RFC_CFDI = NULL, "
                          "MontoTotal_CFDI = NULL, Moneda_CFDI = NULL, TipCamb_CFDI = NULL");
}

void BM_HandWrittenUpdateJoin(benchmark::State& state) {
  Bench& bench = *g_bench;
  const std::string db = "`" + bench.company_db + "`";
  // A 36-character reference is used as it is; any other length has its blanks removed first, so
  // 39 padded characters come down to 36.
  const std::string link = "IF(CHAR_LENGTH(d.Referencia) = 36, d.Referencia, REPLACE(d.Referencia, ' ', ''))";
  // The length test drops references such as "Poliza 99999", 12 characters long, before any join.
  const std::string unlinked = "d.Referencia <> '' AND d.Link_UUID IS NULL AND CHAR_LENGTH(d.Referencia) >= 36";
  // RFC_CFDI takes the other party: the receiver when the company itself is the sender, otherwise
  // the sender. The LEFT JOIN keeps lines whose company has no legal entity, and NOT EXISTS leaves
  // out a UUID that two invoices of the same company share.
  const std::string fill =
      "UPDATE " + db + ".gl_journals_import_detail d STRAIGHT_JOIN " + db +
      ".electronic_invoice e ON e.Company = d.Company AND e.UUID = " + link + " LEFT JOIN " + db +
      ".legal_entities le ON le.Id = d.Company SET d.UUID_CFDI = e.UUID, d.RFC_CFDI = IF(le.Tax_Id = e.Sender_TaxId, e.Receptor_TaxId, e.Sender_TaxId), "
      "d.MontoTotal_CFDI = e.Total_Amount, d.Moneda_CFDI = e.Currency_Id, d.TipCamb_CFDI = e.Currency_Exchange WHERE " +
      unlinked + " AND CHAR_LENGTH(" + link + ") = 36 AND NOT EXISTS (SELECT 1 FROM " + db +
      ".electronic_invoice e2 WHERE e2.Company = e.Company AND e2.UUID = e.UUID AND e2.Id <> e.Id)";
  const std::string set_link =
      "UPDATE " + db + ".gl_journals_import_detail d SET d.Link_UUID = " + link + " WHERE " + unlinked;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Unlink(bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    // The fill must come before set_link: both pick lines with Link_UUID still NULL, so in the
    // other order the fill would match none. The transaction lets one commit cover both updates.
    if (!bench.server.Run("START TRANSACTION") || !bench.server.Run(fill) || !bench.server.Run(set_link) ||
        !bench.server.Run("COMMIT"))
      return state.SkipWithError(bench.server.problem.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

// Starts each iteration from the same Unlink state as the hand-written statements, so the two
// times can be compared.
void BM_KessaCycle(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Unlink(bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    bench.kessa.Execute_Bulk();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

}  // namespace

// Having no server counts as nothing to measure and returns 0, while a failed setup returns 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  if (!bench.server.Connect()) {
    std::printf("addons_journal_links: %s; nothing measured\n", bench.server.problem.c_str());
    return 0;
  }
  std::string global_db;
  // The order matters: Seed builds its statements from company_db, and || runs it only once the
  // schemas have been created.
  if (!bench.server.CreateSchemaPair("brbaddl", global_db, bench.company_db) || !Seed(bench)) {
    std::printf("addons_journal_links: setup failed: %s\n", bench.server.problem.c_str());
    return 1;
  }
  bench.server.LogIn(bench.session, bench.controller, global_db, bench.company_db);
  bench.kessa.SetZRKUserSession(&bench.session);
  bench.tullo.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  // Real time is used because the work is done in the server's process, which this process's CPU
  // time would miss. The iteration count and UseRealTime become part of the reported name, so a
  // change here must also be made in the Time lookups below.
  benchmark::RegisterBenchmark("BM_HandWrittenUpdateJoin", BM_HandWrittenUpdateJoin)
      ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_KessaCycle", BM_KessaCycle)
      ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_BareUuidUpdateJoin", BM_BareUuidUpdateJoin)
      ->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_TulloFillUuid", BM_TulloFillUuid)
      ->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
  bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double cycle = reporter.Time("BM_KessaCycle/iterations:3/real_time");
  const double bare = reporter.Time("BM_HandWrittenUpdateJoin/iterations:3/real_time");
  // The ratio is printed only when both times are positive, which also rules out a division by
  // zero.
  if (cycle > 0 && bare > 0)
    std::printf("kessa cycle (%d lines, %d invoices): %.2f times the time of the hand-written UPDATE ... JOIN "
                "(aim: within 1.5 times)\n",
                kLines, kInvoices, cycle / bare);
  const double tullo = reporter.Time("BM_TulloFillUuid/iterations:5/real_time");
  const double join = reporter.Time("BM_BareUuidUpdateJoin/iterations:5/real_time");
  // Times are in milliseconds, hence the division by 1000: 250 ms for 5,000 lines would print
  // 20,000 lines per second.
  if (tullo > 0 && join > 0)
    std::printf("tullo FillUUID (%d lines, %d invoices): %.0f lines per second, %.2f times the time of the bare "
                "UPDATE ... JOIN on UUID (aim: within 5 times)\n",
                kTulloLines, kTulloInvoices, kTulloLines / (tullo / 1000), tullo / join);
  benchmark::Shutdown();
  g_bench = nullptr;
  return 0;
}
