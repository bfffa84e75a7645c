// The falbrook add-on's CFDI links (FLBLinkCfdi) for a year of 12,000 CFDIs
// against 100,000 imported lines (10,000 journals of ten lines): 6,000 issued
// CFDIs through CFDI_Emitidos_LinkToGlJournalsImport (eight in ten by their
// addenda reference, one by the issued reference list, one by a delivery
// note) and 6,000 received ones through CFDI_Recibidos_LinkToGlJournalsImport
// (eight in ten by folio, vendor and amount, one by the year, one by the
// received reference list), one call per CFDI in the two record lists of a
// run of Execute_Bulk (each list read before its walk and its links written
// after it),
// against one INSERT ... SELECT joining the same CFDIs to their journals by
// reference (the addenda reference of the issued ones, the folio of the
// received ones) in the same run, and against the floor of a call per CFDI
// (one point SELECT of each CFDI's row). Prints the time per CFDI and the
// ratios; aim: within 10 times the INSERT ... SELECT. The set-based side does
// not mark the journals' lines; its marks as one UPDATE ... JOIN are timed
// beside it. Needs the local server
// (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "addons/falbrook/falbrook_addon.h"
#include "base/date_time.h"
#include "base/value.h"
#include "bench_server.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "run_times.h"

using namespace brulon;

namespace {

constexpr int kJournals = 10000;
constexpr int kLinesPerJournal = 10;
constexpr int kIssued = 6000;
// Must not exceed kJournals, or kReceivedJournal0 would go below zero. With 10,000 and 6,000 it is
// 4000, so journals 4000 to 5999 belong to both an issued and a received CFDI.
constexpr int kReceived = 6000;
constexpr int kVendors = 200;
// Received CFDI k is booked in journal kReceivedJournal0 + k.
constexpr int kReceivedJournal0 = kJournals - kReceived;

// db is the company database's name in back quotes, ready to stand before a table name. addon
// comes last so that it is destroyed first, before the session and controller it works with.
struct Bench {
  bench::TBenchServer server;
  std::string company_db, db;
  TZRKServerController controller;
  TZRKUserSession session;
  std::unique_ptr<Taddon_falbrook_processFiles> addon;
};

Bench* g_bench = nullptr;

std::string Journal(int j) { return std::to_string(100000 + j); }
// Seed calls it with the journal index for lines and with the CFDI index for invoices. Issued CFDI
// i is booked in journal i, so both sides get the same customer: C7 for 57.
std::string Customer(int i) { return "C" + std::to_string(i % 50); }
// Repeats after kVendors: CFDI 205 and vendor 5 both give VEN1050101AB1. Seed stores that tax id
// for contact V5, which is how a received CFDI is led to the vendor code on its journal line.
std::string VendorTaxId(int k) { return "VEN" + std::to_string(100 + k % kVendors) + "0101AB1"; }
// The day stays within 1 to 28, so it exists in whatever month n falls: 13 gives 2024-2-14. The
// year is fixed because the runs and queries select 2024.
std::string Day(int n) { return "2024-" + std::to_string(1 + n % 12) + "-" + std::to_string(1 + n % 28); }
int Total(int k) { return 1000 + k % 100; }

// head is a table with its column list, and each entry of rows is one bracketed value list. Sends
// statements of up to 2,000 rows, of which the last may be shorter; with no rows it sends nothing
// and succeeds.
bool Insert(Bench& bench, const std::string& head, const std::vector<std::string>& rows) {
  for (size_t from = 0; from < rows.size(); from += 2000) {
    std::string sql = "INSERT INTO " + bench.db + "." + head + " VALUES ";
    for (size_t r = from; r < rows.size() && r < from + 2000; ++r) sql += (r > from ? "," : "") + rows[r];
    if (!bench.server.Run(sql)) return false;
  }
  return true;
}

// Makes the rows in memory first and then loads them table by table. The last digit of a CFDI's
// index decides what its invoice, journal line and list rows carry, and so by which path it can be
// linked; changing one of these rows means checking the others.
bool Seed(Bench& bench) {
  std::vector<std::string> lines, invoices, notes, references, contacts;
  for (int j = 0; j < kJournals; ++j)
    for (int l = 0; l < kLinesPerJournal; ++l) {
      // The first line of a received CFDI's journal books the vendor's invoice.
      const int k = j - kReceivedJournal0;
      // k is negative for the journals before kReceivedJournal0, which have no received CFDI.
      const bool vendor_line = l == 0 && k >= 0;
      std::string reference = "NULL", vendor = "NULL", credit = "0";
      if (vendor_line) {
        reference = k % 10 == 0 ? "'X'" : "'" + std::to_string(10000 + k) + "'";
        vendor = "'V" + std::to_string(k % kVendors) + "'";
        // Adds 5 where k % 10 is 1, so the amount does not match: CFDI 1 has a total of 1001 and
        // its line a credit of 1006.
        credit = std::to_string(Total(k) + (k % 10 == 1 ? 5 : 0));
      }
      lines.push_back("('l" + std::to_string(j * kLinesPerJournal + l) + "', 'co1', '" + Journal(j) + "', '" + Day(j) +
                      "', " + reference + ", '" + Customer(j) + "', " + vendor + ", 0, " + credit + ", 1)");
    }
  for (int i = 0; i < kIssued; ++i) {
    const std::string id = "e" + std::to_string(i);
    const int path = i % 10;  // 0: the reference list, 1: a delivery note, else the addenda reference
    // Only CFDIs of path 2 to 9 name their journal in User_Field3. The others have NULL there,
    // which equals nothing in a join, so BM_InsertSelect does not link them. Path 1 also gets an N
    // before its folio number.
    invoices.push_back("('" + id + "', 'co1', 'UE-" + std::to_string(i) + "', 'F', '" + (path == 1 ? "N" : "") +
                       std::to_string(i + 1) + "', 0, 'AAA010101AAA', 'XAXX010101000', 'ECfdi33In', 1160, '" + Day(i) +
                       " 10:00:00', " + (path > 1 ? "'" + Journal(i) + "'" : "NULL") + ", '" + Customer(i) + "')");
    if (path == 0)
      references.push_back("('re" + std::to_string(i) + "', 'EM', 'F', '" + std::to_string(i + 1) + "', 'UE-" +
                           std::to_string(i) + "', 'AAA010101AAA', 'XAXX010101000', '" + Day(i) + "', '" + Journal(i) +
                           "', NULL)");
    // The journal number stands in the note's detail row, tied to the invoice by its id, because
    // the invoice's own User_Field3 is NULL.
    if (path == 1) notes.push_back("('d" + std::to_string(i) + "', '" + id + "', 'co1', 1, '" + Journal(i) + "')");
  }
  for (int k = 0; k < kReceived; ++k) {
    invoices.push_back("('r" + std::to_string(k) + "', 'co1', 'UR-" + std::to_string(k) + "', 'B', 'F-" +
                       std::to_string(10000 + k) + "', 0, '" + VendorTaxId(k) + "', 'AAA010101AAA', 'ECfdi33InR', " +
                       std::to_string(Total(k)) + ", '" + Day(k) + " 11:00:00', NULL, NULL)");
    // These are the CFDIs whose journal line carries 'X' as its reference; the list row gives the
    // journal number instead.
    if (k % 10 == 0)
      references.push_back("('rr" + std::to_string(k) + "', 'RE', 'B', 'F-" + std::to_string(10000 + k) + "', 'UR-" +
                           std::to_string(k) + "', '" + VendorTaxId(k) + "', 'AAA010101AAA', '" + Day(k) + "', '" +
                           Journal(kReceivedJournal0 + k) + "', 10)");
  }
  for (int v = 0; v < kVendors; ++v)
    contacts.push_back("('V" + std::to_string(v) + "', 'co1', '" + VendorTaxId(v) + "')");
  // The chain stops at the first table that fails. ANALYZE comes last, once the rows are in, so
  // that the server plans the measured queries with statistics of the full tables.
  return Insert(bench,
                "gl_journals_import_detail (Id, Company, NumUnidenPol, Fecha_Poliza, xx_reference, xx_customer, "
                "xx_vendor, Debe, Haber, xx_ExchangeGL)",
                lines) &&
         Insert(bench,
                "electronic_invoice (Id, Company, UUID, Serie, Folio, Number, Sender_TaxId, Receptor_TaxId, "
                "Type_Code, Total_Amount, DateTime, User_Field3, User_Field6)",
                invoices) &&
         Insert(bench, "electronic_invoice_detail (Id, Electronic_Invoice_Id, Company, Line, Detail_User_Field1)",
                notes) &&
         Insert(bench,
                "xx_refcfdi (Id, Tipo, Serie, Folio, UUID, RfcEmisor, RfcReceptor, FechaHora, Referencia, Status)",
                references) &&
         Insert(bench, "contacts_legal_entities (Id, Company, Tax_Id)", contacts) &&
         bench.server.Run("ANALYZE TABLE " + bench.db + ".gl_journals_import_detail, " + bench.db +
                          ".electronic_invoice, " + bench.db + ".xx_refcfdi, " + bench.db + ".contacts_legal_entities");
}

// Removes what the two sides write, the links and the three mark columns, so that a run starts
// from the seeded tables. The two statements go in one Run.
bool Reset(Bench& bench) {
  return bench.server.Run("DELETE FROM " + bench.db + ".xx_cfdi_link_gl_journals_import; UPDATE " + bench.db +
                          ".gl_journals_import_detail SET User_Field1 = NULL, User_Field2 = NULL, User_Field3 = NULL");
}

// Returns ? when the count cannot be read, which the callers turn into 0 because std::stod would
// throw on it. The text is copied before the result that owns it is freed.
std::string LinkCount(Bench& bench) {
  if (mysql_query(bench.server.handle,
                  ("SELECT COUNT(*) FROM " + bench.db + ".xx_cfdi_link_gl_journals_import").c_str()))
    return "?";
  MYSQL_RES* result = mysql_store_result(bench.server.handle);
  MYSQL_ROW row = result ? mysql_fetch_row(result) : nullptr;
  std::string count = row && row[0] ? row[0] : "?";
  if (result) mysql_free_result(result);
  return count;
}

void BM_LinkCfdis(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Reset(bench)) return state.SkipWithError(bench.server.problem.c_str());
    // The two record lists of a run, as the steps A01-01 and A01-02 walk them.
    if (!bench.server.Run("DELETE FROM " + bench.db + ".process"))
      return state.SkipWithError(bench.server.problem.c_str());
    // With the queue emptied just before, these two rows are the work of Execute_Bulk: the issued
    // list is written first, then the received one, both at status 10 for the year 2024.
    for (const char* list : {"Emitidos", "Recibidos"})
      if (bench.session.InsertRow("process", {{"Id", Value(bench.controller.NewId10())},
                                              {"Company", Value("co1")},
                                              {"Process_Type", Value("FLBLinkCfdi")},
                                              {"Status", Value(10)},
                                              {"Request_DateTime", Value::DateTime(Now())},
                                              {"Parameters_0", Value(list)},
                                              {"Parameters_1", Value("2024")}}) != "OK")
        return state.SkipWithError("the queue rows cannot be written");
    state.ResumeTiming();
    // No result is taken from this call, so success is read from the table afterwards: both rows
    // must have reached status 70.
    bench.addon->Execute_Bulk();
    state.PauseTiming();
    if (mysql_query(bench.server.handle,
                    ("SELECT COUNT(*) FROM " + bench.db + ".process WHERE Status = 70").c_str()) == 0)
      if (MYSQL_RES* result = mysql_store_result(bench.server.handle)) {
        MYSQL_ROW row = mysql_fetch_row(result);
        const bool closed = row && row[0] && std::string(row[0]) == "2";
        mysql_free_result(result);
        if (!closed) return state.SkipWithError("the record lists did not end at 70");
      }
    state.ResumeTiming();
  }
  state.counters["links"] = std::stod(LinkCount(bench) == "?" ? "0" : LinkCount(bench));
  state.SetItemsProcessed(state.iterations() * (kIssued + kReceived));
}

// The floor of a call per CFDI: one point SELECT of each CFDI's row through the session.
void BM_OneSelectPerCfdi(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state)
    for (int n = 0; n < kIssued + kReceived; ++n) {
      TQuery row{"electronic_invoice"};
      const std::string id = n < kIssued ? "e" + std::to_string(n) : "r" + std::to_string(n - kIssued);
      if (bench.session.OpenDataset(row,
                                    "SELECT [Id], [UUID] FROM *database*.[electronic_invoice] WHERE "
                                    "[Id]='*currentid*'",
                                    "", id, "bench") != "OK")
        return state.SkipWithError("the CFDI row cannot be read");
    }
  state.SetItemsProcessed(state.iterations() * (kIssued + kReceived));
}

void BM_InsertSelect(benchmark::State& state) {
  Bench& bench = *g_bench;
  const std::string& d = bench.db;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Reset(bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    // The first half links issued CFDIs through User_Field3 and the customer, the second received
    // ones through the vendor's tax id and the digits of the folio. GROUP BY folds the ten lines
    // of a journal into one link. With the seeded rows this makes 4,800 + 5,400 = 10,200 links:
    // eight in ten of the issued, and nine in ten of the received, since the amount is not
    // compared.
    if (!bench.server.Run(
            "INSERT INTO " + d +
            ".xx_cfdi_link_gl_journals_import (Id, Company, UUID, FechaHora_Cfdi, NumUnidenPol, "
            "NumUnidenPol_Fecha, Regla_Vinculacion, Referencia, FechaHora_Vinculacion) "
            "SELECT CONCAT('b', e.Id), e.Company, e.UUID, e.DateTime, g.NumUnidenPol, MIN(g.Fecha_Poliza), "
            "'A0101-001', g.NumUnidenPol, NOW() FROM " +
            d + ".electronic_invoice e JOIN " + d +
            ".gl_journals_import_detail g ON g.Company = e.Company AND g.NumUnidenPol = e.User_Field3 AND "
            "g.xx_customer = e.User_Field6 WHERE e.Company = 'co1' AND e.Sender_TaxId = 'AAA010101AAA' AND "
            "YEAR(e.DateTime) = 2024 GROUP BY e.Id, g.NumUnidenPol "
            "UNION ALL SELECT CONCAT('b', e.Id), e.Company, e.UUID, e.DateTime, g.NumUnidenPol, MIN(g.Fecha_Poliza), "
            "'A0102-001', g.xx_reference, NOW() FROM " +
            d + ".electronic_invoice e JOIN " + d +
            ".contacts_legal_entities c ON c.Company = e.Company AND c.Tax_Id = e.Sender_TaxId JOIN " + d +
            ".gl_journals_import_detail g ON g.Company = e.Company AND g.xx_vendor = c.Id AND g.xx_reference = "
            "REGEXP_REPLACE(e.Folio, '[^0-9]', '') WHERE e.Company = 'co1' AND e.Receptor_TaxId = 'AAA010101AAA' AND "
            "YEAR(e.DateTime) = 2024 GROUP BY e.Id, g.NumUnidenPol"))
      return state.SkipWithError(bench.server.problem.c_str());
  }
  state.counters["links"] = std::stod(LinkCount(bench) == "?" ? "0" : LinkCount(bench));
  state.SetItemsProcessed(state.iterations() * (kIssued + kReceived));
}

// What the set-based side leaves out: the marks of the linked journals' lines,
// as one UPDATE ... JOIN over the links the INSERT ... SELECT wrote.
void BM_MarkSet(benchmark::State& state) {
  Bench& bench = *g_bench;
  const std::string& d = bench.db;
  for (auto _ : state) {
    state.PauseTiming();
    // Clears the marks alone. Reset would also delete the links, and the UPDATE below would then
    // join nothing.
    if (!bench.server.Run("UPDATE " + d + ".gl_journals_import_detail SET User_Field1 = NULL, User_Field2 = NULL, "
                          "User_Field3 = NULL"))
      return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    if (!bench.server.Run("UPDATE " + d + ".gl_journals_import_detail g JOIN " + d +
                          ".xx_cfdi_link_gl_journals_import l ON l.Company = g.Company AND l.NumUnidenPol = "
                          "g.NumUnidenPol SET g.User_Field1 = l.Referencia, g.User_Field2 = l.Regla_Vinculacion, "
                          "g.User_Field3 = '' WHERE g.Company = 'co1'"))
      return state.SkipWithError(bench.server.problem.c_str());
  }
  state.SetItemsProcessed(state.iterations() * (kIssued + kReceived));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  if (!bench.server.Connect()) {
    std::printf("addon_cfdi_links: %s; nothing measured\n", bench.server.problem.c_str());
    return 0;
  }
  std::string global_db;
  const bool created = bench.server.CreateSchemaPair("brbcfl", global_db, bench.company_db);
  bench.db = "`" + bench.company_db + "`";
  if (!created || !Seed(bench)) {
    std::printf("addon_cfdi_links: setup failed: %s\n", bench.server.problem.c_str());
    return 1;
  }
  bench.server.LogIn(bench.session, bench.controller, global_db, bench.company_db);
  // The same tax id that Seed gives as sender of the issued and receptor of the received CFDIs, so
  // it has to change together with the seeded rows.
  bench.session.ParametersDatabaseSet("[FALBROOK]\r\nOwnTaxId=AAA010101AAA\r\n");
  bench.addon = std::make_unique<Taddon_falbrook_processFiles>();
  bench.addon->SetZRKUserSession(&bench.session);
  g_bench = &bench;

  // Registration order is run order and matters: BM_MarkSet needs the links that BM_InsertSelect
  // leaves behind, while BM_LinkCfdis clears them in Reset and therefore comes after both.
  benchmark::RegisterBenchmark("BM_InsertSelect", BM_InsertSelect)
      ->Iterations(2)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_MarkSet", BM_MarkSet)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_OneSelectPerCfdi", BM_OneSelectPerCfdi)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_LinkCfdis", BM_LinkCfdis)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The lookup names carry the iteration counts given at registration, so the two have to change
  // together.
  const double links = reporter.Time("BM_LinkCfdis/iterations:1/real_time");
  const double baseline = reporter.Time("BM_InsertSelect/iterations:2/real_time");
  // Both times have to be positive, as one is a divisor. Milliseconds times 1000 over 12,000 CFDIs
  // gives the cost of one: 1,200 ms is 100 microseconds.
  if (links > 0 && baseline > 0) {
    // The times are in milliseconds.
    std::printf("CFDI links of %d CFDIs against %d lines: %.1f microseconds per CFDI; the INSERT ... SELECT %.1f\n",
                kIssued + kReceived, kJournals * kLinesPerJournal, links * 1000 / (kIssued + kReceived),
                baseline * 1000 / (kIssued + kReceived));
    std::printf("CFDI links: %.2f times the time of the INSERT ... SELECT (aim: within 10 times)\n", links / baseline);
  }
  // Adding the marks to the INSERT ... SELECT makes the set-based side cover links and marks, as
  // the add-on's run does.
  const double marks = reporter.Time("BM_MarkSet/iterations:2/real_time");
  if (links > 0 && baseline > 0 && marks > 0)
    std::printf("CFDI links: %.2f times the INSERT ... SELECT with the marks as one UPDATE ... JOIN (%.1f "
                "microseconds per CFDI)\n",
                links / (baseline + marks), (baseline + marks) * 1000 / (kIssued + kReceived));
  const double floor = reporter.Time("BM_OneSelectPerCfdi/iterations:1/real_time");
  if (links > 0 && floor > 0)
    std::printf("CFDI links: %.2f times one point SELECT per CFDI (%.1f microseconds each)\n", links / floor,
                floor * 1000 / (kIssued + kReceived));
  benchmark::Shutdown();
  g_bench = nullptr;
  return 0;
}
