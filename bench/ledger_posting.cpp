// Posting 100,000 validated journal lines into gl_balances, against the
// lower bound of the same balances made by one INSERT ... SELECT ... ON
// DUPLICATE KEY UPDATE over the same lines, from the same seeded rows, five
// times each in alternating order (medians); both must make as many balance
// rows with the same sums. Needs the local
// server (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "ledger/journal_posting.h"
#include "floor_bench.h"
#include "support/scratch_database.h"

using namespace brulon;

namespace {

// Must be a multiple of kLinesPerJournal, so that the 10,000 journals cover all lines.
constexpr int kLines = 100000;
constexpr int kLinesPerJournal = 10;

// Ten-line journals over twelve months: 200 accounts, five business units,
// three cost centers, fifty contacts on the first twenty accounts.
void Seed(test::ScratchDatabases& db) {
  using test::ScratchDatabases;
  const auto C = TSchemaDatabase::Company;
  // The month is 1 + seq % 12 with two digits: j1 gets 02, j11 gets 12 and j12 gets 01.
  db.Exec(C, "INSERT INTO gl_journals_master (Id, Company, Number, Status, Ledger, Month, Year) "
             "SELECT CONCAT('j', seq), 'co1', seq, 11, '#', LPAD(1 + seq % 12, 2, '0'), '2024' FROM seq_1_to_" +
                 std::to_string(kLines / kLinesPerJournal));
  db.Exec(C,
          "INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Line, Account, Debit, Credit, Reporting_Debit, "
          "Reporting_Credit, Units, Source_Debit, Source_Credit, Business_Unit, Contact, Item, Project, Cost_Center, "
          "Auxiliary1, Auxiliary2, Auxiliary3, Status, Month, Year) "
          "SELECT CONCAT('d', seq), CONCAT('j', 1 + (seq - 1) DIV " + std::to_string(kLinesPerJournal) +
              "), 'co1', seq, CONCAT('a', seq % 200), "
              "IF(seq % 2 = 0, (seq % 977) + 0.25, 0), IF(seq % 2 = 1, (seq % 977) + 0.25, 0), seq % 13, seq % 7, "
              "1, seq % 11, seq % 5, CONCAT('bu', seq % 5), IF(seq % 200 < 20, CONCAT('c', seq % 50), '#'), '#', "
              "'#', CONCAT('cc', seq % 3), '#', '#', '#', 11, "
              "1 + ((1 + (seq - 1) DIV " + std::to_string(kLinesPerJournal) + ") % 12), 2024 FROM seq_1_to_" +
              std::to_string(kLines));
}

// The same nine balance types by one statement on the server.
std::string BaselineStatement() {
  // dims and types are read with the same index, so their order has to match. The first dimension
  // only keeps them aligned, since type CO takes a fixed '#' below.
  const char* dims[] = {"'#'", "Business_Unit", "Contact", "Item", "Project", "Cost_Center",
                        "Auxiliary1", "Auxiliary2", "Auxiliary3"};
  const char* types[] = {"CO", "BU", "CT", "IT", "PJ", "CC", "A1", "A2", "A3"};
  // Each pair names the start of a balance column and the line column that is added into it.
  const char* amounts[][2] = {{"Debits", "Debit"},           {"Credits", "Credit"},
                              {"Units", "Units"},            {"Debits_Reporting", "Reporting_Debit"},
                              {"Credits_Reporting", "Reporting_Credit"}, {"Debits_Source", "Source_Debit"},
                              {"Credits_Source", "Source_Credit"}};
  std::string columns, sums, updates, lines;
  // Twelve months by seven amounts give 84 columns. The three lists grow in the same order,
  // because INSERT matches columns and sums by position. For March the first entries are Debits03
  // and SUM(IF(Month = 3, Debit, 0)).
  for (int p = 1; p <= 12; ++p) {
    std::string pp = (p < 10 ? "0" : "") + std::to_string(p);
    for (auto& a : amounts) {
      std::string column = std::string(a[0]) + pp;
      columns += ", " + column;
      sums += ", SUM(IF(Month = " + std::to_string(p) + ", " + a[1] + ", 0))";
      // VALUES(column) is the amount the INSERT would have stored, so a balance row that already
      // exists is added to and not replaced.
      updates += std::string(updates.empty() ? "" : ", ") + column + " = " + column + " + VALUES(" + column + ")";
    }
  }
  // Each line is read once per balance type, so the grouping receives 900,000 rows for 100,000
  // lines. A NULL dimension becomes an empty text and still forms a group of its own.
  for (int t = 0; t < 9; ++t) {
    if (t) lines += " UNION ALL ";
    lines += std::string("SELECT '") + types[t] + "' Type, d.Company, CAST(d.Year AS CHAR) Year, m.Ledger, d.Account, " +
             (t == 0 ? "'#'" : std::string("COALESCE(d.") + dims[t] + ", '')") +
             " Auxiliary, d.Month, d.Debit, d.Credit, d.Units, d.Reporting_Debit, d.Reporting_Credit, d.Source_Debit, "
             "d.Source_Credit FROM gl_journals_detail d JOIN gl_journals_master m ON m.Id = d.Id_Journal "
             "WHERE d.Status = 11";
  }
  // The Id is the first ten hex digits of an MD5 over the grouping columns, so the same balance
  // gets the same Id each time.
  return "INSERT INTO bench_balances (Id, Type, Company, Year, Ledger, Account, Auxiliary" + columns +
         ") SELECT LEFT(MD5(CONCAT_WS('|', Type, Company, Year, Ledger, Account, Auxiliary)), 10), Type, Company, "
         "Year, Ledger, Account, Auxiliary" + sums + " FROM (" + lines +
         ") l GROUP BY Type, Company, Year, Ledger, Account, Auxiliary ON DUPLICATE KEY UPDATE " + updates;
}

// The same balances, whichever of the two tables holds them: their rows
// and the sums of every month's debits and credits.
std::map<std::string, std::string> Balances(test::ScratchDatabases& db) {
  const auto C = TSchemaDatabase::Company;
  std::string sums;
  for (int p = 1; p <= 12; ++p) {
    const std::string pp = (p < 10 ? "0" : "") + std::to_string(p);
    // SUM over no rows is NULL and would turn the whole CONCAT into NULL; COALESCE makes it 0, so
    // an empty table still gives a readable text.
    sums += ", ' ', COALESCE(SUM(Debits" + pp + "), 0), '/', COALESCE(SUM(Credits" + pp + "), 0)";
  }
  // Looks at gl_balances first and takes bench_balances only when that is empty. This works
  // because both start empty in each round, so only the table of the side just run has rows.
  const std::string table = db.Scalar(C, "SELECT COUNT(*) FROM gl_balances").value_or("0") != "0" ? "gl_balances"
                                                                                                 : "bench_balances";
  return {{"balances", db.Scalar(C, "SELECT CONCAT(COUNT(*), ' rows, debits/credits by month:'" + sums +
                                        ") FROM " + table).value_or("?")}};
}

}  // namespace

int main() {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_ledger_posting: no database configured (eval \"$(scripts/db-env.sh)\"); nothing measured\n");
    return 0;
  }
  std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
  const auto C = TSchemaDatabase::Company;
  Seed(*db);
  // LIKE copies the indexes along with the columns, so the baseline pays for the same index upkeep
  // and meets the same duplicate keys.
  db->Exec(C, "CREATE TABLE bench_balances LIKE gl_balances");
  // Taken after seeding and before any posting, so Restore brings back lines in status 11 and two
  // empty balance tables.
  bench::TTableSnapshot seeded(*db, C, {"gl_journals_master", "gl_journals_detail", "gl_balances", "bench_balances"});

  TZRKServerController controller;
  TZRKUserSession session;
  db->Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db->Name(C), "co1", "Bench", "ent1");
  TprocessGLEntryJournals process;
  process.SetZRKUserSession(&session);

  // The benchmark keeps only the c_str() pointer, so this string has to live until RunAgainstFloor
  // returns.
  const std::string what = "posting " + std::to_string(kLines) + " validated journal lines into gl_balances";
  bench::TFloorBench bench;
  bench.what = what.c_str();
  // The four functions capture by reference and use the snapshot, process and database of main,
  // which therefore must outlive the run.
  bench.reset = [&] { seeded.Restore(); };
  bench.path = [&] { process.Execute_Bulk(); };
  bench.floor = [&] { db->Exec(C, BaselineStatement()); };
  bench.digest = [&] { return Balances(*db); };
  // A ratio above 2 prints "not met" but does not change the exit code.
  const double ratio = bench::RunAgainstFloor(bench);
  std::printf("  against one INSERT ... SELECT ... ON DUPLICATE KEY UPDATE of the same balances (aim: within 2 "
              "times: %s)\n", ratio <= 2 ? "met" : "not met");
  return 0;
}
