// Posting 100,000 validated journal lines into gl_balances, against the
// lower bound of the same balances made by one INSERT ... SELECT ... ON
// DUPLICATE KEY UPDATE over the same lines in the same run. Needs the local
// server (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "ledger/journal_posting.h"
#include "support/scratch_database.h"

using namespace brulon;

namespace {

constexpr int kLines = 100000;
constexpr int kLinesPerJournal = 10;

// Ten-line journals over twelve months: 200 accounts, five business units,
// three cost centers, fifty contacts on the first twenty accounts.
void Seed(test::ScratchDatabases& db) {
  using test::ScratchDatabases;
  const auto C = TSchemaDatabase::Company;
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
  const char* dims[] = {"'#'", "Business_Unit", "Contact", "Item", "Project", "Cost_Center",
                        "Auxiliary1", "Auxiliary2", "Auxiliary3"};
  const char* types[] = {"CO", "BU", "CT", "IT", "PJ", "CC", "A1", "A2", "A3"};
  const char* amounts[][2] = {{"Debits", "Debit"},           {"Credits", "Credit"},
                              {"Units", "Units"},            {"Debits_Reporting", "Reporting_Debit"},
                              {"Credits_Reporting", "Reporting_Credit"}, {"Debits_Source", "Source_Debit"},
                              {"Credits_Source", "Source_Credit"}};
  std::string columns, sums, updates, lines;
  for (int p = 1; p <= 12; ++p) {
    std::string pp = (p < 10 ? "0" : "") + std::to_string(p);
    for (auto& a : amounts) {
      std::string column = std::string(a[0]) + pp;
      columns += ", " + column;
      sums += ", SUM(IF(Month = " + std::to_string(p) + ", " + a[1] + ", 0))";
      updates += std::string(updates.empty() ? "" : ", ") + column + " = " + column + " + VALUES(" + column + ")";
    }
  }
  for (int t = 0; t < 9; ++t) {
    if (t) lines += " UNION ALL ";
    lines += std::string("SELECT '") + types[t] + "' Type, d.Company, CAST(d.Year AS CHAR) Year, m.Ledger, d.Account, " +
             (t == 0 ? "'#'" : std::string("COALESCE(d.") + dims[t] + ", '')") +
             " Auxiliary, d.Month, d.Debit, d.Credit, d.Units, d.Reporting_Debit, d.Reporting_Credit, d.Source_Debit, "
             "d.Source_Credit FROM gl_journals_detail d JOIN gl_journals_master m ON m.Id = d.Id_Journal "
             "WHERE d.Status = 11";
  }
  return "INSERT INTO bench_balances (Id, Type, Company, Year, Ledger, Account, Auxiliary" + columns +
         ") SELECT LEFT(MD5(CONCAT_WS('|', Type, Company, Year, Ledger, Account, Auxiliary)), 10), Type, Company, "
         "Year, Ledger, Account, Auxiliary" + sums + " FROM (" + lines +
         ") l GROUP BY Type, Company, Year, Ledger, Account, Auxiliary ON DUPLICATE KEY UPDATE " + updates;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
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
  db->Exec(C, "CREATE TABLE bench_balances LIKE gl_balances");

  auto start = std::chrono::steady_clock::now();
  db->Exec(C, BaselineStatement());
  double baseline = Seconds(start);

  TZRKServerController controller;
  TZRKUserSession session;
  db->Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db->Name(C), "co1", "Bench", "ent1");
  TprocessGLEntryJournals process;
  process.SetZRKUserSession(&session);
  start = std::chrono::steady_clock::now();
  std::string result = process.Execute_Bulk();
  double posting = Seconds(start);

  std::string same = db->Scalar(C, "SELECT COUNT(*) FROM gl_balances g JOIN bench_balances b ON b.Type = g.Type AND "
                                   "b.Account = g.Account AND b.Auxiliary = g.Auxiliary AND b.Year = g.Year AND "
                                   "b.Debits05 = g.Debits05 AND b.Credits12 = g.Credits12").value_or("?");
  std::string rows = db->Scalar(C, "SELECT COUNT(*) FROM gl_balances").value_or("?");
  std::printf("lines posted: %d (%s), balance rows: %s, equal to the baseline: %s\n", kLines, result.c_str(),
              rows.c_str(), same.c_str());
  std::printf("posting (validated lines -> gl_balances, lines and journals to 70): %.3f s\n", posting);
  std::printf("baseline (one INSERT ... SELECT ... ON DUPLICATE KEY UPDATE): %.3f s\n", baseline);
  std::printf("ratio posting / baseline: %.2f (aim: 2.00 or less)\n", posting / baseline);
  return 0;
}
