// Posting of validated journal lines into gl_balances.
//
// The lines are summed on the server: one aggregate per balance type fills a
// session-temporary table keyed like gl_balances, the keys that have no
// balance row yet get one (with record ids made here), and one joined update
// adds every aggregate into its row. All of it, with the status change of
// the posted journals, is one transaction, and gl_balances has a unique key
// on the balance key, so an interruption posts a journal fully or not at all.
#include <stdexcept>
#include <string>
#include <vector>

#include "ledger/journal_posting.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = TprocessGLEntryJournals::kComponentName;

// The balance types in posting order, with the line column each one keeps
// apart ("#" for the company total).
struct TBalanceType {
  std::string_view code;
  std::string_view dimension;
};
constexpr TBalanceType kBalanceTypes[] = {
    {"CO", ""},         {"BU", "Business_Unit"}, {"CT", "Contact"},    {"IT", "Item"},       {"PJ", "Project"},
    {"CC", "Cost_Center"}, {"A1", "Auxiliary1"}, {"A2", "Auxiliary2"}, {"A3", "Auxiliary3"},
};

// The seven amounts of a period: balance column prefix and line expression.
struct TPeriodAmount {
  std::string_view column;
  std::string_view line;
};
constexpr TPeriodAmount kPeriodAmounts[] = {
    {"Debits", "d.Debit"},
    {"Credits", "d.Credit"},
    {"Units", "d.Units"},
    {"Debits_Reporting", "d.Reporting_Debit"},
    {"Credits_Reporting", "d.Reporting_Credit"},
    {"Debits_Source", "d.Source_Debit"},
    {"Credits_Source", "d.Source_Credit"},
};

constexpr std::string_view kOutOfRangeMessage = "Mes fuera de rango (00 a 13) en la póliza,";
constexpr std::string_view kRejectOutOfRange =
    "UPDATE *database*.gl_journals_master SET Status = 9, Last_Status = '*message*' WHERE Status = 11 AND Id IN "
    "(SELECT Id_Journal FROM *database*.gl_journals_detail WHERE Status = 11 AND (Month < 0 OR Month > 13))";
constexpr std::string_view kSelectOutOfRange =
    "SELECT Id FROM *database*.gl_journals_master WHERE Status = 11 AND Id IN "
    "(SELECT Id_Journal FROM *database*.gl_journals_detail WHERE Status = 11 AND (Month < 0 OR Month > 13))";
constexpr std::string_view kRejectOutOfRangeLines =
    "UPDATE *database*.gl_journals_detail SET Status = 9 WHERE Status = 11 AND Id_Journal IN "
    "(SELECT Id FROM *database*.gl_journals_master WHERE Status = 9)";
constexpr std::string_view kSelectPeriods =
    "SELECT DISTINCT COALESCE(Month, 0) AS Period FROM *database*.gl_journals_detail WHERE Status = 11 ORDER BY 1";
constexpr std::string_view kDropWork = "DROP TEMPORARY TABLE IF EXISTS *database*.tmp_gl_posting, *database*.tmp_gl_posting_ids";
constexpr std::string_view kKeyJoin =
    " b.Company = t.Company AND b.Year = t.Year AND b.Ledger = t.Ledger AND b.Type = t.Type"
    " AND b.Account = t.Account AND b.Auxiliary = t.Auxiliary ";
constexpr std::string_view kSelectMissingKeys =
    "SELECT t.Seq FROM *database*.tmp_gl_posting t LEFT JOIN *database*.gl_balances b ON";
constexpr std::string_view kPostLines = "UPDATE *database*.gl_journals_detail SET Status = 70 WHERE Status = 11";
constexpr std::string_view kPostMasters = "UPDATE *database*.gl_journals_master SET Status = 70 WHERE Status = 11";

std::string PeriodText(int period) { return (period < 10 ? "0" : "") + std::to_string(period); }

std::string Column(const TPeriodAmount& amount, int period) {
  return std::string(amount.column) + PeriodText(period);
}

constexpr std::string_view kText = " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL";

std::string CreateWorkTables(const std::vector<int>& periods) {
  std::string sql =
      "CREATE TEMPORARY TABLE *database*.tmp_gl_posting (Seq INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
      "Type VARCHAR(3)" + std::string(kText) + ", Company VARCHAR(10)" + std::string(kText) +
      ", Year VARCHAR(4)" + std::string(kText) + ", Ledger VARCHAR(10)" + std::string(kText) +
      ", Account VARCHAR(10)" + std::string(kText) + ", Auxiliary VARCHAR(10)" + std::string(kText);
  for (int period : periods)
    for (const TPeriodAmount& amount : kPeriodAmounts) sql += ", " + Column(amount, period) + " DECIMAL(18,6)";
  sql += ", UNIQUE KEY uk_key (Company, Year, Ledger, Type, Account, Auxiliary))";
  return sql;
}

// One aggregate of the validated lines for a balance type, into the work table.
std::string AggregateByType(const TBalanceType& type, const std::vector<int>& periods) {
  std::string auxiliary =
      type.dimension.empty() ? "'#'" : "COALESCE(d." + std::string(type.dimension) + ", '')";
  std::string columns = "Type, Company, Year, Ledger, Account, Auxiliary";
  std::string sums;
  for (int period : periods) {
    for (const TPeriodAmount& amount : kPeriodAmounts) {
      columns += ", " + Column(amount, period);
      sums += ", SUM(CASE WHEN COALESCE(d.Month, 0) = " + std::to_string(period) + " THEN COALESCE(" +
              std::string(amount.line) + ", 0) ELSE 0 END)";
    }
  }
  return "INSERT INTO *database*.tmp_gl_posting (" + columns + ") SELECT '" + std::string(type.code) +
         "', COALESCE(d.Company, ''), COALESCE(CAST(d.Year AS CHAR), ''), COALESCE(m.Ledger, ''), "
         "COALESCE(d.Account, ''), " + auxiliary + sums +
         " FROM *database*.gl_journals_detail d LEFT JOIN *database*.gl_journals_master m ON m.Id = d.Id_Journal"
         " WHERE d.Status = 11 GROUP BY 2, 3, 4, 5, 6 ORDER BY 5";
}

// New balance rows: the keys of the work table numbered in `ids`, every
// period at 0.
std::string AppendBalances() {
  std::string columns = "Id, Company, Year, Ledger, Type, Account, Auxiliary";
  std::string values = "i.Id, t.Company, t.Year, t.Ledger, t.Type, t.Account, t.Auxiliary";
  for (int period = 0; period <= 13; ++period) {
    for (const TPeriodAmount& amount : kPeriodAmounts) {
      columns += ", " + Column(amount, period);
      values += ", 0";
    }
  }
  return "INSERT INTO *database*.gl_balances (" + columns + ") SELECT " + values +
         " FROM *database*.tmp_gl_posting_ids i JOIN *database*.tmp_gl_posting t ON t.Seq = i.Seq ORDER BY i.Seq";
}

std::string AddToBalances(const std::vector<int>& periods) {
  std::string sql = "UPDATE *database*.gl_balances b JOIN *database*.tmp_gl_posting t ON" + std::string(kKeyJoin) + "SET ";
  bool first = true;
  for (int period : periods) {
    for (const TPeriodAmount& amount : kPeriodAmounts) {
      std::string column = Column(amount, period);
      if (!first) sql += ", ";
      first = false;
      // A null period (a row not made here) counts as 0.
      sql += "b." + column + " = COALESCE(b." + column + ", 0) + t." + column;
    }
  }
  return sql;
}

// Gives each missing key a record id and appends its balance row.
void AppendGLBalance(TZRKUserSession& db) {
  TQuery missing{std::string(kTag)};
  Open(db, missing, std::string(kSelectMissingKeys) + std::string(kKeyJoin) + "WHERE b.Id IS NULL ORDER BY t.Seq",
       kTag);
  if (missing.IsEmpty()) return;
  Exec(db, "CREATE TEMPORARY TABLE *database*.tmp_gl_posting_ids (Seq INT NOT NULL PRIMARY KEY, Id VARCHAR(10) NOT NULL)");
  constexpr size_t kRowsPerInsert = 1000;
  std::string sql;
  size_t in_statement = 0;
  auto flush = [&] {
    if (in_statement == 0) return;
    Exec(db, "INSERT INTO *database*.tmp_gl_posting_ids (Seq, Id) VALUES " + sql);
    sql.clear();
    in_statement = 0;
  };
  for (missing.First(); !missing.Eof(); missing.Next()) {
    // Both values are ours: a number of the work table and a generated id of
    // base-35 digits, so they go into the text as they are.
    if (in_statement > 0) sql += ",";
    sql += "(" + std::to_string(missing.AsInteger("Seq")) + ",'" + db.NewId10() + "')";
    if (++in_statement == kRowsPerInsert) flush();
  }
  flush();
  Exec(db, AppendBalances());
}

}  // namespace

void TprocessGLEntryJournals::UpdateGLBalances() {
  TZRKUserSession& db = session();
  std::vector<std::string> rejected;
  try {
    // A posting that loses to another transaction runs again whole.
    RunUnitOfWork(db, [&] {
      // Lines outside the periods 00 to 13 would be lost: their journals go to 9.
      TQuery out_of_range{std::string(kTag)};
      Open(db, out_of_range, kSelectOutOfRange, kTag);
      rejected.clear();
      for (out_of_range.First(); !out_of_range.Eof(); out_of_range.Next())
        rejected.push_back(out_of_range.AsString("Id"));
      Exec(db, kRejectOutOfRange, {Param("message", kOutOfRangeMessage)});
      Exec(db, kRejectOutOfRangeLines);
      TQuery period_rows{std::string(kTag)};
      Open(db, period_rows, kSelectPeriods, kTag);
      std::vector<int> periods;
      for (period_rows.First(); !period_rows.Eof(); period_rows.Next())
        periods.push_back(static_cast<int>(period_rows.AsInteger("Period")));
      if (!periods.empty()) {
        Exec(db, kDropWork);
        Exec(db, CreateWorkTables(periods));
        for (const TBalanceType& type : kBalanceTypes) Exec(db, AggregateByType(type, periods));
        AppendGLBalance(db);
        Exec(db, AddToBalances(periods));
        Exec(db, kDropWork);
      }
      Exec(db, kPostMasters);
      Exec(db, kPostLines);
    });
    for (const std::string& id : rejected) LogQueueRowEndedAtError(db, kTag, id, kOutOfRangeMessage);
  } catch (...) {
    // Nothing of this posting stays: the lines remain validated for the next run.
    db.ExecuteQuery(kDropWork);
    throw;
  }
}

}  // namespace brulon
