// Kardex posting through Execute_Bulk_v2 (1,000 transactions of 10 lines
// over 100 positions) against plain SQL writing the same balance lines and
// headers (one multi-row INSERT per transaction, one UPDATE per touched
// position), each on a database of its own in the same run; prints the
// ratio and the statements per line. Needs the local server
// (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "documents/inventory_transaction.h"
#include "model/schema_registry.h"

#include "bench_server.h"

using namespace brulon;
using Clock = std::chrono::steady_clock;

namespace {

// Must stay a multiple of 100, because Seed writes transactions in full blocks of 100.
constexpr int kTransactions = 1000;
constexpr int kLines = 10;
constexpr int kItems = 10, kWarehouses = 10;  // 100 positions

std::string ItemOf(int t, int l) { return "IT" + std::to_string((t + l) % kItems); }
// Both numbers step by one with l, so the ten lines of a transaction fall on ten different
// positions. For t = 1, l = 1 this gives W4 and IT2. Transactions t and t + 5 touch the same ten
// positions, and one of the two is an In, the other an Out.
std::string WarehouseOf(int t, int l) { return "W" + std::to_string((t * 3 + l) % kWarehouses); }

// Fills just the database that Execute_Bulk_v2 posts from. PlainSql derives the same lines from t
// and l, so the quantity 2, the value 20 and the In/Out rule here must match its arithmetic.
bool Seed(brulon::bench::TBenchServer& server, const std::string& company_db) {
  std::string items = "USE `" + company_db + "`; INSERT INTO items (Id, Company, Item_Number, Inventory_Kardex_Type) VALUES ";
  for (int i = 0; i < kItems; ++i)
    items += std::string(i ? "," : "") + "('IT" + std::to_string(i) + "', 'C1', 'IT" + std::to_string(i) + "', 0)";
  if (!server.Run(items)) return false;
  // Each pass sends 100 headers and their 1,000 lines as two statements, which bounds the
  // statement size.
  for (int first = 0; first < kTransactions; first += 100) {
    std::string masters = "INSERT INTO inventory_transactions (Id, Number, Status, DateTime, Source_Document, Company) VALUES ";
    std::string lines = "INSERT INTO inventory_transactions_detail (Id, Inventory_Transaction_Id, Line, Action, Quantity, "
                        "Value, Warehouse_Id, Item_Id, Company) VALUES ";
    for (int t = first; t < first + 100; ++t) {
      const std::string id = "t" + std::to_string(t);
      masters += std::string(t == first ? "" : ",") + "('" + id + "', " + std::to_string(t + 1) +
                 ", 10, '2024-03-15 10:00:00', 'doc', 'C1')";
      for (int l = 1; l <= kLines; ++l)
        lines += std::string(t == first && l == 1 ? "" : ",") + "('" + id + "l" + std::to_string(l) + "', '" + id +
                 "', " + std::to_string(l) + ", '" + (t % 2 ? "Out" : "In") + "', 2, 20, '" + WarehouseOf(t, l) +
                 "', '" + ItemOf(t, l) + "', 'C1')";
    }
    if (!server.Run(masters) || !server.Run(lines)) return false;
  }
  return true;
}

// Reads the server-wide statement counter, since the session under test has its own connection.
// Statements of other clients count too, so the figures hold on an otherwise idle server. Gives 0
// if the query fails.
long long Questions(brulon::bench::TBenchServer& server) {
  if (mysql_query(server.handle, "SHOW GLOBAL STATUS LIKE 'Questions'") != 0) return 0;
  MYSQL_RES* result = mysql_store_result(server.handle);
  MYSQL_ROW row = result ? mysql_fetch_row(result) : nullptr;
  const long long value = row ? std::atoll(row[1]) : 0;
  if (result) mysql_free_result(result);
  return value;
}

// The same balance lines and headers by plain SQL, balances kept in memory.
bool PlainSql(brulon::bench::TBenchServer& server, const std::string& db) {
  // Running balance of one position; `line` is its last kardex line number and `id` the key of its
  // header.
  struct TPosition {
    double on_hand = 0, value = 0, average = 0, committed = 0;
    int line = 0;
    std::string id;
  };
  std::map<std::string, TPosition> positions;
  if (!server.Run("USE `" + db + "`")) return false;
  for (int t = 0; t < kTransactions; ++t) {
    std::string insert = "INSERT INTO inventory_kardex_detail (Id, Inventory_Kardex_Id, Line, Type_Code, Quantity, "
                         "Value, Stock_OnHand, Stock_OnHandValue, Stock_OnHandAveragePrice, Stock_Committed, Cleared, "
                         "Status, Company) VALUES ";
    // Ordered maps do not move their elements, so these pointers stay valid while `positions`
    // grows.
    std::map<std::string, TPosition*> touched;
    for (int l = 1; l <= kLines; ++l) {
      const std::string code = "|" + WarehouseOf(t, l) + "|" + ItemOf(t, l) + "|#|#|";
      TPosition& p = positions[code];
      // The lookup above has already added the entry, so the first position gets k1, not k0.
      if (p.id.empty()) p.id = "k" + std::to_string(positions.size());
      if (t % 2) {
        p.on_hand -= 2;
        // An Out leaves at the average from before this line. A position with 2 on hand worth 20
        // has average 10, so an Out of 2 brings both on-hand and value to 0.
        p.value -= 2 * p.average;
        p.committed -= 2;
      } else {
        p.on_hand += 2;
        p.value += 20;
      }
      // Cut to two decimals, not rounded: 6.666 would become 6.66. With nothing on hand the
      // average is 0, which avoids dividing by zero.
      p.average = p.on_hand == 0 ? 0 : static_cast<long long>(p.value / p.on_hand * 100) / 100.0;
      // Numbered per position across all transactions, not per document.
      ++p.line;
      // Built after the balance is updated, so each row records the stock as it stands after its
      // own line.
      insert += std::string(l == 1 ? "" : ",") + "('p" + std::to_string(t) + "_" + std::to_string(l) + "', '" + p.id +
                "', " + std::to_string(p.line) + ", 'x', 2, 20, " + std::to_string(p.on_hand) + ", " +
                std::to_string(p.value) + ", " + std::to_string(p.average) + ", " + std::to_string(p.committed) +
                ", 0, 70, 'C1')";
      touched[code] = &p;
    }
    if (!server.Run("START TRANSACTION") || !server.Run(insert)) return false;
    // Writes the final balances, not differences, so the same statement serves the first touch, as
    // an insert, and later ones, as an update.
    for (const auto& [code, p] : touched)
      if (!server.Run("INSERT INTO inventory_kardex (Id, Kardex_Unique_Code, Company, Stock_OnHand, Stock_OnHandValue, "
                      "Stock_OnHandAveragePrice, Stock_Committed) VALUES ('" + p->id + "', '" + code +
                      "', 'C1', " + std::to_string(p->on_hand) + ", " + std::to_string(p->value) + ", " +
                      std::to_string(p->average) + ", " + std::to_string(p->committed) +
                      ") ON DUPLICATE KEY UPDATE Stock_OnHand = VALUES(Stock_OnHand), Stock_OnHandValue = "
                      "VALUES(Stock_OnHandValue), Stock_OnHandAveragePrice = VALUES(Stock_OnHandAveragePrice), "
                      "Stock_Committed = VALUES(Stock_Committed)"))
        return false;
    if (!server.Run("COMMIT")) return false;
  }
  return true;
}

}  // namespace

int main() {
  brulon::bench::TBenchServer server;
  if (!server.Connect()) {
    std::printf("inventory_kardex: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  const std::string prefix = "brbik_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global", posted_db = prefix + "_posted", plain_db = prefix + "_plain";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(posted_db, SchemaDdl(TSchemaDatabase::Company));
  server.Create(plain_db, SchemaDdl(TSchemaDatabase::Company));
  // The plain database stays empty because PlainSql reads nothing from it.
  if (!server.problem.empty() || !Seed(server, posted_db)) {
    std::printf("inventory_kardex: setup failed: %s\n", server.problem.c_str());
    return 1;
  }

  TZRKServerController controller;
  TZRKUserSession session;
  TZRKDBConnectionProperties& properties = session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  session.ZRKDatabase().DBConnect();
  session.SetZRKServerController(&controller);
  // C1 is the company Seed puts on the items and transactions.
  session.LoginEntity(posted_db, "C1", "Bench", "ent1");

  const long long before = Questions(server);
  auto start = Clock::now();
  TProcessInventoryTransaction posting;
  posting.SetZRKUserSession(&session);
  const std::string result = posting.Execute_Bulk_v2();
  // Taken before the counter is read again, so that query is not in the time.
  const double posting_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The second reading counts its own SHOW statement, hence the 1 taken off.
  const long long posting_statements = Questions(server) - before - 1;
  if (result != "OK") {
    std::printf("inventory_kardex: %s\n", result.substr(0, 300).c_str());
    return 1;
  }

  const long long plain_before = Questions(server);
  // The clock also covers building the SQL texts and keeping the balances in memory.
  start = Clock::now();
  if (!PlainSql(server, plain_db)) {
    std::printf("inventory_kardex: plain SQL failed: %s\n", server.problem.c_str());
    return 1;
  }
  const double plain_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long long plain_statements = Questions(server) - plain_before - 1;

  const double lines = static_cast<double>(kTransactions) * kLines;
  std::printf("Execute_Bulk_v2: %.0f lines/s, %.2f statements per line\n", lines / posting_seconds,
              posting_statements / lines);
  // Per transaction PlainSql sends a start, one line insert, ten header statements and a commit:
  // 13 for 10 lines, or about 1.30 per line.
  std::printf("plain SQL: %.0f lines/s, %.2f statements per line\n", lines / plain_seconds, plain_statements / lines);
  std::printf("ratio posting time / plain SQL time: %.2f (aim: at most 4)\n", posting_seconds / plain_seconds);
  return 0;
}
