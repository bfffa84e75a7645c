// Shipments posted through TProcessSalesShipments (documents of 5 lines, a
// two-entry journal script, batches of 100: journals, treasury test,
// inventory lines and inventory transaction) against their floor: the least
// work that writes the same rows in the same units. The floor reads the
// reference data once a batch, each document with its lines in one query, and
// sends a document's unit (counters, journal, outcome, inventory lines and
// transaction, commit) in one round trip, with record ids from the project's
// generator and the counters taken by the same statement. Both start from the
// same seeded tables, must write the same rows, and take turns (see
// floor_bench.h); at 1,000 shipments and ten times that, or `--size N`.
// Needs the local server (eval "$(scripts/db-env.sh)"); without one it says so
// and exits 0.
#include <mysql.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "documents/document_posting.h"

#include "bench_server.h"
#include "floor_bench.h"

using namespace brulon;

namespace {

// Sets how many detail rows Seed gives each shipment. The floor does not depend on it: Post writes
// whatever lines its join returns.
constexpr int kLines = 5;
// Divides the shipment count into Execute_Bulk calls for the path: 1,000 / 100 gives 10 calls. The
// division is an integer one, so sizes are meant to be multiples of 100. The floor's own batch
// size is the literal LIMIT in Batch and has to be changed together with this.
constexpr int kBatch = 100;
constexpr auto C = TSchemaDatabase::Company;

// Post has the outcome of this script written into it: the description "Embarque " plus the id, a
// debit to 1105 and a credit to 4100, both for Total_Amount. An edit here needs the same edit
// there, or the two sides stop writing the same rows.
constexpr const char* kScript =
    "[Poliza1]\n"
    "Asiento.Query1=SELECT [Id], [Type_Code] AS [Type_code], [DateTime] AS [DocDateTime], [Total_Amount] "
    "FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'\n"
    "Asiento.Query2=SELECT 1\n"
    "Asiento.1.Master.Description=Embarque dataset(ds01, Id)\n"
    "Asiento.1.Master.Type_Doc=dataset(ds01, Type_code)\n"
    "Asiento.2.Detail.Account=1105\n"
    "Asiento.2.Detail.Type=Debit\n"
    "Asiento.2.Detail.Amount=dataset(ds01, Total_Amount)\n"
    "Asiento.3.Detail.Account=4100\n"
    "Asiento.3.Detail.Amount=dataset(ds01, Total_Amount)\n";

// What either of them writes, ids and clock times left out.
const std::vector<bench::TWrittenTable>& WrittenTables() {
  // The list serves both the snapshot that is restored and the digest that compares the rows. The
  // inner braces name the columns left out of the comparison. gl_batches leaves none out because
  // its Id is derived from the document, such as 202403SS, and must agree on both sides.
  static const std::vector<bench::TWrittenTable> tables = {
      {"purchases_sales_master", {}},
      {"gl_journals_master", {"Id", "DateTime_Posting", "Last_Edit_Date"}},
      {"gl_journals_detail", {"Id", "Id_Journal"}},
      {"gl_batches", {}},
      {"next_numbers", {"Id"}},
      {"purchases_sales_inventory", {"Id"}},
      {"inventory_transactions", {"Id", "DateTime"}},
      {"inventory_transactions_detail", {"Id", "Inventory_Transaction_Id"}},
  };
  return tables;
}

// The company, its accounts, ledger, counters, item and script, and
// `documents` shipments of kLines lines waiting at Status 10.
void Seed(test::ScratchDatabases& db, int documents) {
  // Goes into the names of MariaDB's sequence tables: seq_1_to_1000 yields the numbers 1 to 1000,
  // so the server generates the rows itself. Crossed with seq_1_to_5 it gives 5,000 detail rows,
  // with ids such as d7l3.
  const std::string n = std::to_string(documents);
  // The counters start at 700 and 300, so the first journal takes 701 and the first inventory
  // transaction 301. No gl_batches row is seeded, which makes the first shipment of a run create
  // the batch.
  db.Exec(C, "INSERT INTO legal_entities (Id, Name) VALUES ('C1', 'Bench');"
             "INSERT INTO gl_ledgers (Id, Company, Ledger) VALUES ('L1', 'C1', 'CO');"
             "INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1', 'C1', '1105'), ('a2', 'C1', '4100');"
             "INSERT INTO next_numbers (Id, Company, GL_Journal, Inventory_Transactions) VALUES ('n1', 'C1', 700, 300);"
             "INSERT INTO items (Id, Company, Item_Number, Inventory_Kardex_Type, Inventory_Control) "
             "VALUES ('IT1', 'C1', 'IT1', 0, 'NOR');"
             "INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Status, Warehouse_Id, "
             "Total_Amount, Currency_Exchange, Treasury_Paid) SELECT CONCAT('d', seq), 'C1', 'SS', seq, "
             "'2024-03-15 10:00:00', 10, 'W1', 580, 1, 0 FROM seq_1_to_" + n + ";"
             "INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, Item_Id, Quantity, "
             "Document_Subtotal, BaseItem_Currency_Exchange) SELECT CONCAT('d', d.seq, 'l', l.seq), 'C1', "
             "CONCAT('d', d.seq), l.seq, 'IT1', 2, 100, 1 FROM seq_1_to_" + n + " d, seq_1_to_" +
             std::to_string(kLines) + " l");
}

// The floor's own connection (multi-statement) and its few helpers.
class TFloor {
 public:
  // Borrows both arguments, which must outlive the object. The connection must accept several
  // statements in one call and have the company database selected, since the floor's SQL names its
  // tables without a database.
  TFloor(MYSQL* handle, TZRKServerController& ids) : handle_(handle), ids_(ids) {}

  // Posts every waiting shipment, a batch of 100 at a time.
  void Run() {
    // Ends because Post moves each shipment to Status 72, which the batch query does not select; a
    // shipment left in its old status would be picked again. For 1,000 shipments that is 10 full
    // batches and one empty read: 11 batch reads plus two trips a shipment, 2,011 round trips.
    while (Batch()) {
    }
  }
  // Counts calls to the server, not statements: a whole unit adds 1. The caller sets it to zero
  // before each run.
  long round_trips = 0;

 private:
  using TRow = std::vector<std::string>;  // a NULL reads as "\x01"
  // Keeps NULL apart from an empty string once a value is in a std::string; Text turns it back
  // into the SQL word NULL.
  static constexpr const char* kNull = "\x01";

  // Sends `sql` (one or more statements) and answers the rows of each result.
  std::vector<std::vector<TRow>> Query(const std::string& sql) {
    ++round_trips;
    // Reports a failure of the first statement only. Errors of the later ones come out of
    // mysql_next_result.
    if (mysql_real_query(handle_, sql.data(), sql.size()) != 0)
      throw std::runtime_error(std::string("floor: ") + mysql_error(handle_) + " in " + sql.substr(0, 200));
    std::vector<std::vector<TRow>> results;
    // Holds what mysql_next_result answers: 0 for another result, -1 for no more, above 0 for an
    // error. All results have to be taken before the connection accepts the next query.
    int next = 0;
    do {
      if (next > 0) throw std::runtime_error(std::string("floor: ") + mysql_error(handle_));
      // A statement without a result set, such as INSERT or UPDATE, adds no entry, while a SELECT
      // that finds no rows adds an empty one. Callers can therefore index the results by the
      // position of the SELECT.
      if (MYSQL_RES* result = mysql_store_result(handle_)) {
        std::vector<TRow>& rows = results.emplace_back();
        const unsigned fields = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
          TRow& values = rows.emplace_back();
          for (unsigned i = 0; i < fields; ++i) values.push_back(row[i] ? row[i] : kNull);
        }
        mysql_free_result(result);
      }
    } while ((next = mysql_next_result(handle_)) == 0);
    // The loop also ends on an error, so without this check a unit that failed halfway would pass
    // for a complete one.
    if (next > 0) throw std::runtime_error(std::string("floor: ") + mysql_error(handle_));
    return results;
  }

  std::string Text(const std::string& value) {
    if (value == kNull) return "NULL";
    // Escaping can double every byte and adds a terminator, hence twice the size plus one; the
    // resize then cuts the text to the length really written.
    std::string escaped(value.size() * 2 + 1, '\0');
    escaped.resize(mysql_real_escape_string(handle_, escaped.data(), value.data(), value.size()));
    return "'" + escaped + "'";
  }
  // For columns where a missing value is written as an empty string instead of NULL.
  std::string NonNull(const std::string& value) { return Text(value == kNull ? "" : value); }
  static double Number(const std::string& value) { return value == kNull ? 0 : std::atof(value.c_str()); }
  static std::string Repeat(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
  }
  // Gives fixed-point text that goes into the SQL unquoted: 50 with 2 decimals becomes 50.00.
  static std::string Decimal(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
  }

  // One batch; false when nothing waits.
  bool Batch() {
    // The batch and its reference data in one round trip.
    auto read = Query(
        "SELECT Id FROM purchases_sales_master WHERE Type_Code = 'SS' AND Status IN (10, 11, 12, 15, 71) "
        "ORDER BY Number LIMIT 100;"
        "SELECT COUNT(*) FROM journals_config WHERE Type_Code = 'SalesShipments' AND Company = 'C1';"
        "SELECT Account, Id FROM gl_accounts WHERE Company = 'C1';"
        "SELECT Id FROM gl_ledgers WHERE Company = 'C1';"
        "SELECT Year, Month, Closed FROM gl_open_periods WHERE Company = 'C1';"
        "SELECT Id FROM gl_batches WHERE Company = 'C1';"
        "SELECT COUNT(*) FROM next_numbers WHERE Company = 'C1'");
    // The sole way to end Run.
    if (read[0].empty()) return false;
    // The indexes follow the order of the SELECTs above, so a query inserted among them shifts
    // every later one.
    std::map<std::string, std::string> accounts;
    for (const TRow& row : read[2]) accounts[row[0]] = row[1];
    const std::string ledger = read[3].empty() ? "" : read[3][0][0];
    std::map<std::string, bool> closed;
    // Year and month are joined as text to match the key Post cuts from the document date, such as
    // 202403.
    for (const TRow& row : read[4]) closed[row[0] + row[1]] = Number(row[2]) != 0;
    // Read afresh for each batch because the tables are restored between runs: an entry kept from
    // an earlier run would make Post skip an INSERT that is needed again.
    batches_.clear();
    for (const TRow& row : read[5]) batches_[row[0]] = true;
    counters_ = Number(read[6][0][0]) > 0;
    for (const TRow& pending : read[0]) Post(pending[0], accounts, ledger, closed);
    return true;
  }

  void Post(const std::string& id, const std::map<std::string, std::string>& accounts, const std::string& ledger,
            const std::map<std::string, bool>& closed) {
    // The header columns repeat on each row, so one query brings the document and its lines. The
    // left joins keep a document without lines as a single row whose line columns are NULL. Column
    // 7 is the id of an inventory transaction the document already has, or NULL. Everything below
    // reads these columns by position.
    auto lines = Query(
        "SELECT m.Type_Code, m.Number, m.DateTime, m.Warehouse_Id, m.Company, m.Total_Amount, m.Currency_Exchange, "
        "(SELECT t.Id FROM inventory_transactions t WHERE t.Source_Document = m.Id LIMIT 1), d.Item_Id, "
        "d.Quantity, d.Identification, d.Stock_Batch, d.Document_Subtotal, d.BaseItem_Currency_Exchange, i.Id "
        "FROM purchases_sales_master m LEFT JOIN purchases_sales_detail d LEFT JOIN items i ON i.Id = d.Item_Id "
        "ON d.Purchases_Sales_Id = m.Id WHERE m.Id = " + Text(id) + " ORDER BY d.Line")[0];
    const TRow& m = lines.front();
    const std::string type = m[0], date = m[2], warehouse = m[3], company = Text(m[4]), total = m[5];
    // For "2024-03-15 10:00:00" and type SS this gives year 2024, month 03 and batch 202403SS.
    const std::string year = date.substr(0, 4), month = date.substr(5, 2), batch = year + month + type;
    // A period with no row counts as open.
    const bool period_closed = closed.count(year + month) && closed.at(year + month);
    // Made on the client before anything is sent, so that the detail rows can name their parent
    // within the same round trip.
    const std::string journal = ids_.NewId10(), transaction = ids_.NewId10();

    std::string unit = "START TRANSACTION;";
    if (Number(m[6]) == 0) unit += "UPDATE purchases_sales_master SET Currency_Exchange = 1 WHERE Id = " + Text(id) + ";";
    // The new row leaves the counters NULL; the COALESCE further down makes the first number 1.
    // The flag keeps later shipments of the batch from inserting a second row.
    if (!counters_) {
      unit += "INSERT INTO next_numbers (Id, Company) VALUES (" + Text(ids_.NewId10()) + ", " + company + ");";
      counters_ = true;
    }
    if (!batches_.count(batch)) {
      unit += "INSERT INTO gl_batches (Id, Company, Month, Year, Description, Status) VALUES (" + Text(batch) + ", " +
              company + ", " + Text(month) + ", " + Text(year) + ", " + Text(batch) + ", 10);";
      batches_[batch] = true;
    }
    // LAST_INSERT_ID with an argument stores the new number for this connection, and the INSERT
    // that follows reads it back without a round trip: 700 becomes 701. Keep the two in this order
    // and ahead of the inventory counter, which overwrites the stored value.
    unit += "UPDATE next_numbers SET GL_Journal = LAST_INSERT_ID(COALESCE(GL_Journal, 0) + 1) WHERE Company = " +
            company + ";";
    // A closed period does not stop the posting: the journal is still written, with Status 9 and
    // the error text. The 23 repeated empty strings fill User_Field1 through Check_Description, so
    // a change to the column list must change that number.
    unit += "INSERT INTO gl_journals_master (Number, Date, DateTime_Posting, Description, Id_Batch, Status, "
            "Last_Status, Type_Doc, Reference, Ledger, User_Field1, User_Field2, User_Field3, User_Field4, "
            "User_Field5, User_Field6, User_Group_Code1, User_Group_Code2, User_Group_Code3, User_Group_Code4, "
            "User_Group_Code5, User_Group_Code6, Treasury_Type, Treasury_Check_Number, Treasury_Source_Bank_Id, "
            "Treasury_Source_Bank_Account, Treasury_Beneficiary, Treasury_Beneficiary_Tax_Id, "
            "Treasury_Beneficiary_Bank_Id, Treasury_Beneficiary_Bank_Account, Check_Contact, Check_Number, "
            "Check_Description, Check_Amount, Last_Edit_User, Last_Edit_Date, Flag_1, Flag_2, Flag_3, Company, Id) "
            "VALUES (LAST_INSERT_ID(), " + Text(date) + ", NOW(), " + Text("Embarque " + id) + ", " + Text(batch) +
            ", " + (period_closed ? "9, 'Error: El periodo se encuentra cerrado'" : "10, NULL") + ", " + Text(type) +
            ", '', " + Text(ledger) + ", " + Repeat("'', ", 23) + "0, '', "
            "NOW(), 1, 1, 1, " + company + ", " + Text(journal) + ");";
    auto line = [&](int number, const std::string& account, bool debit) {
      return "(" + std::to_string(number) + ", " + Text(accounts.at(account)) + ", '', " + (debit ? total : "0") +
             ", " + (debit ? "0" : total) + ", 0, 0, NULL, NULL, 0, " + company +
             ", '', '#', '#', '#', '#', '', 0, '', '', '', '', 0, 0, '', 0, NULL, 1, 1, 1, " + Text(journal) + ", " +
             Text(ids_.NewId10()) + ", '', '', '', '', 0, 0, 0, 0, 0, 0, 0, 0)";
    };
    unit += "INSERT INTO gl_journals_detail (Line, Account, Description, Debit, Credit, Source_Debit, Source_Credit, "
            "Reporting_Debit, Reporting_Credit, Reporting_Currency_Exchange, Company, Business_Unit, Contact, Item, "
            "Project, Cost_Center, Document, Net_Days, User_Field1, Auxiliary1, Auxiliary2, Auxiliary3, Units, "
            "Units2, Warehouse, Inventory, Date, Flag_1, Flag_2, Flag_3, Id_Journal, Id, SAT_Cfdi_UUID, "
            "SAT_Cfdi_TaxId, SAT_Cfdi_Id, Source_Currency_Id, Source_Currency_Exchange, Source_Amount, "
            "Tax1_Percentage, Tax1_Amount, Tax2_Percentage, Tax2_Amount, Tax3_Percentage, Tax3_Amount) VALUES " +
            line(1, "1105", true) + ", " + line(2, "4100", false) + ";";
    // Takes the shipment out of the waiting set in the same transaction as its journal, so neither
    // is committed without the other.
    unit += "UPDATE purchases_sales_master SET Status = 72, Last_Status = 'Post Journals:OK Create Treasury:OK' "
            "WHERE Id = " + Text(id) + ";";

    std::string inventory, transaction_lines;
    int number = 0;
    for (const TRow& row : lines) {
      // Passes over rows with no item, including the single row of a document without lines; they
      // take no line number.
      if (row[8] == kNull) continue;
      const double quantity = Number(row[9]);
      // A missing or zero rate counts as 1.
      const double rate = Number(row[13]) == 0 ? 1 : Number(row[13]);
      // With subtotal 100, rate 1 and quantity 2 the value is 100.000000 and the cost 100 / 2 =
      // 50.00. The cost is worked out from the value already rounded to 6 decimals, and a zero
      // quantity gives cost 0 instead of a division.
      const std::string value = Decimal(RoundHalfEven(Number(row[12]) * rate, 6), 6);
      const std::string cost = Decimal(quantity == 0 ? 0 : RoundHalfEven(Number(value) / quantity, 2), 2);
      const std::string line_number = std::to_string(++number);
      inventory += std::string(inventory.empty() ? "" : ", ") + "(" + Text(ids_.NewId10()) + ", " + Text(id) + ", " +
                   line_number + ", 'Out', " + Text(row[8]) + ", " + Text(warehouse) + ", " + Text(row[11]) + ", " +
                   NonNull(row[10]) + ", " + row[9] + ", " + value + ", " + value + ", NULL, " + company + ")";
      transaction_lines += std::string(transaction_lines.empty() ? "" : ", ") + "(" + Text(ids_.NewId10()) + ", " +
                           Text(transaction) + ", " + line_number + ", 'Out', " + Text(warehouse) + ", " +
                           Text(row[8]) + ", " + NonNull(row[11]) + ", " + NonNull(row[10]) + ", NULL, NULL, " +
                           row[9] + ", " + cost + ", " + value + ", " + company + ")";
    }
    // Clears the document's earlier inventory lines, so that posting it again replaces them
    // instead of adding a second set.
    unit += "DELETE FROM purchases_sales_inventory WHERE Purchases_Sales_Id = " + Text(id) + ";";
    unit += "INSERT INTO purchases_sales_inventory (Id, Purchases_Sales_Id, Line, Type_Code, Item_Id, Warehouse_Id, "
            "Stock_Batch, Item_Serial, Quantity, Value, Value_Original, Purchases_Inventory_id, Company) VALUES " +
            inventory + ";";
    // A document that already has an inventory transaction gets no second one and uses up no
    // number.
    if (m[7] == kNull) {
      unit += "UPDATE next_numbers SET Inventory_Transactions = LAST_INSERT_ID(COALESCE(Inventory_Transactions, 0) + "
              "1) WHERE Company = " + company + ";";
      unit += "INSERT INTO inventory_transactions (Id, Number, DateTime, Source_Document, Description, Status, "
              "Company, Type_Code) VALUES (" + Text(transaction) + ", LAST_INSERT_ID(), NOW(), " + Text(id) + ", " +
              Text(type + " " + FormatGeneral(Number(m[1]))) + ", 10, " + company + ", 'Out');";
      unit += "INSERT INTO inventory_transactions_detail (Id, Inventory_Transaction_Id, Line, Action, Warehouse_Id, "
              "Item_Id, Stock_Batch, Item_Serial, Committed, Ordered, Quantity, Unit_Cost, Value, Company) VALUES " +
              transaction_lines + ";";
    }
    // The server stops at the first statement that fails, so COMMIT is not reached and Query
    // throws.
    Query(unit + "COMMIT");
  }

  MYSQL* handle_;
  TZRKServerController& ids_;
  // Used as a set of batch ids: Batch fills it from the table and Post adds the ones it creates.
  std::map<std::string, bool> batches_;
  bool counters_ = false;
};

// Statements the server has run so far (all its connections: the private
// server of the checkout serves this bench alone).
long Questions(test::ScratchDatabases& db) {
  // The statement that reads the counter is counted too, which is why the callers subtract 1 from
  // the difference of two readings.
  return std::atol(db.Scalar(C, "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'QUESTIONS'").value_or("0").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Having no server configured is not a failure, so it exits 0; errors after this point exit 1.
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_documents_posting: no database configured (eval \"$(scripts/db-env.sh)\"); nothing measured\n");
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a file
  for (int documents : bench::BenchSizes(argc, argv, 1000)) {
    std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
    Seed(*db, documents);
    std::vector<std::string> tables;
    for (const bench::TWrittenTable& table : WrittenTables()) tables.push_back(table.table);
    // Taken after Seed and before any posting, so that a restore brings back shipments that are
    // still waiting.
    bench::TTableSnapshot snapshot(*db, C, tables);

    TZRKServerController controller;
    TZRKUserSession session;
    if (bench::LoginWithScript(*db, session, controller, "C1", "SalesShipments", kScript) != "OK") {
      std::fprintf(stderr, "bench_documents_posting: cannot store the journal script\n");
      return 1;
    }
    bench::TBenchServer server;
    // The floor's statements carry no database name and rely on this USE.
    if (!server.Connect() || !server.Run("USE `" + db->Name(C) + "`")) {
      std::fprintf(stderr, "bench_documents_posting: %s\n", server.problem.c_str());
      return 1;
    }
    TFloor floor(server.handle, controller);

    // The counts are overwritten by each run, so the report shows the last one, while the CPU
    // times are collected and reported as medians.
    long path_statements = 0, path_trips = 0, floor_statements = 0, floor_trips = 0;
    std::vector<double> path_cpu, floor_cpu;
    const std::string what = std::to_string(documents) + " shipments of " + std::to_string(kLines) + " lines";
    bench::TFloorBench run;
    run.what = what.c_str();
    run.reset = [&] { snapshot.Restore(); };
    run.path = [&] {
      const long before = Questions(*db);
      const uint64_t trips = session.ZRKDatabase().RoundTrips();
      // Started after the server counter is read and stopped before it is read again, so the CPU
      // time of those readings stays out.
      const double cpu = bench::ThreadSeconds();
      for (int batch = 0; batch < documents / kBatch; ++batch) {
        TProcessSalesShipments process;
        process.SetZRKUserSession(&session);
        const std::string result = process.Execute_Bulk();
        // Stops the whole program, since a run cut short would leave fewer rows than the floor
        // writes.
        if (result != "OK") {
          std::fprintf(stderr, "bench_documents_posting: batch %d: %s\n", batch, result.c_str());
          std::exit(1);
        }
      }
      path_cpu.push_back(bench::ThreadSeconds() - cpu);
      path_trips = static_cast<long>(session.ZRKDatabase().RoundTrips() - trips);
      path_statements = Questions(*db) - before - 1;
    };
    run.floor = [&] {
      const long before = Questions(*db);
      floor.round_trips = 0;
      const double cpu = bench::ThreadSeconds();
      floor.Run();
      floor_cpu.push_back(bench::ThreadSeconds() - cpu);
      floor_statements = Questions(*db) - before - 1;
      floor_trips = floor.round_trips;
    };
    run.digest = [&] { return bench::DigestRows(*db, C, WrittenTables()); };
    bench::RunAgainstFloor(run);
    // Totals are divided by the number of shipments; for the floor, 2,011 trips over 1,000
    // shipments print as 2.01.
    std::printf("  a shipment: path %.1f statements in %.2f round trips, %.3f ms of client CPU; floor %.1f "
                "statements in %.2f round trips, %.3f ms of client CPU (medians)\n",
                double(path_statements) / documents, double(path_trips) / documents,
                bench::Median(path_cpu) * 1e3 / documents,
                double(floor_statements) / documents, double(floor_trips) / documents,
                bench::Median(floor_cpu) * 1e3 / documents);
  }
  return 0;
}
