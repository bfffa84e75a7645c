// Documents posted per second through the journal generator (1,000
// documents, 20 source rows and 10 entries each, so 200 lines a journal)
// against a bulk INSERT of the same resulting header and line rows, one
// transaction per document, on the same server in the same run. Needs the
// local server (eval "$(scripts/db-env.sh)"); without one it says so and
// exits 0.
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "ledger/journal_generator.h"
#include "db/table_rows.h"
#include "model/schema_registry.h"

#include "bench_server.h"

using namespace brulon;
using Clock = std::chrono::steady_clock;

namespace {

// 1,000 documents of 20 rows and 10 entries make 200,000 journal lines in all. Seed sends its rows
// in blocks of 100 documents, so this must stay a multiple of 100.
constexpr int kDocuments = 1000;
constexpr int kRowsPerDocument = 20;
constexpr int kEntries = 10;

using Server = brulon::bench::TBenchServer;

// Builds the journal script: entry 1 describes the header and entries 2 to 11 the lines. Even
// entries are debits of Total_Amount, odd ones credits of subtotal plus tax. With the seeded 116,
// 100 and 16 both sides are 116, so five debits and five credits balance for each source row.
std::string Script() {
  std::string text =
      "[Poliza1]\n"
      "Asiento.Query1=SELECT [Id], [Type_Code] AS [Type_code], [DateTime] AS [DocDateTime], [Total_Amount], "
      "[Total_Subtotal], [Total_Tax_Sales], [Customer_Supplier_Contact_Legal_Entity_Id] AS [Contact] "
      "FROM *database*.[purchases_sales_master] WHERE [Our_Reference]='*currentid*'\n"
      "Asiento.Query2=SELECT 1\n"
      "Asiento.1.Master.Description=Factura dataset(ds01, Id)\n"
      "Asiento.1.Master.Type_Doc=dataset(ds01, Type_code)\n";
  for (int entry = 2; entry < 2 + kEntries; ++entry) {
    std::string key = "Asiento." + std::to_string(entry) + ".Detail.";
    bool debit = entry % 2 == 0;
    // The full key is repeated for each setting. Entry 3, for example, gets
    // "Asiento.3.Detail.Account=1003", Type=Credit and an Amount made of two dataset() references
    // joined by a plus sign.
    text += key + "Account=" + std::to_string(1000 + entry) + "\n" + key + "Type=" + (debit ? "Debit" : "Credit") +
            "\n" + key + "Amount=dataset(ds01, " + (debit ? "Total_Amount" : "Total_Subtotal") + ")" +
            (debit ? "" : "+dataset(ds01, Total_Tax_Sales)") + "\n" + key + "Source_Amount=dataset(ds01, Total_Amount)\n" +
            key + "Contact=dataset(ds01, Contact)\n" + key + "Document=dataset(ds01, Id)\n" + key +
            "Description=Linea " + std::to_string(entry) + "\n";
  }
  return text;
}

// Fills the company database through the raw connection and returns nothing; main looks at
// server.problem afterwards. The index on Our_Reference serves the script's Query1, which looks up
// 20 rows among 20,000 for each document.
void Seed(Server& server, const std::string& company_db) {
  std::string sql = "USE `" + company_db + "`;"
                    "INSERT INTO legal_entities (Id, Name) VALUES ('C1', 'Bench');"
                    "INSERT INTO gl_ledgers (Id, Company, Ledger) VALUES ('L1', 'C1', 'CO');"
                    "INSERT INTO next_numbers (Id, Company, GL_Journal) VALUES ('n1', 'C1', 0);"
                    "INSERT INTO gr_contacts (Id, Company, Name) VALUES ('K1', 'C1', 'Cliente');"
                    "CREATE INDEX ix_bench ON purchases_sales_master (Our_Reference);";
  // Accounts 1002 to 1011, the same numbers that Script writes; the two loops have to keep the
  // same range and formula.
  for (int entry = 2; entry < 2 + kEntries; ++entry)
    sql += "INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a" + std::to_string(entry) + "', 'C1', '" +
           std::to_string(1000 + entry) + "');";
  std::string config = Script();
  // The script contains quotes and line breaks and must be escaped to fit in a SQL literal. In the
  // worst case each byte becomes two, plus the terminator, which gives the buffer size; the
  // function returns the real length and resize cuts the rest.
  std::string escaped(config.size() * 2 + 1, '\0');
  escaped.resize(mysql_real_escape_string(server.handle, escaped.data(), config.c_str(), config.size()));
  sql += "INSERT INTO journals_config (id, Type_Code, Company, Config) VALUES ('s1', 'SalesInvoices', 'C1', '" +
         escaped + "');";
  server.Run(sql);
  std::string rows;
  for (int document = 0; document < kDocuments; ++document) {
    for (int row = 0; row < kRowsPerDocument; ++row) {
      // An empty text means a new statement, which starts with the INSERT head; later rows only
      // add a comma.
      rows += rows.empty() ? "INSERT INTO purchases_sales_master (Id, Company, Type_Code, DateTime, Total_Amount, "
                             "Total_Subtotal, Total_Tax_Sales, Customer_Supplier_Contact_Legal_Entity_Id, "
                             "Our_Reference) VALUES "
                           : ",";
      // Our_Reference is "doc" plus the document number, the same text main passes to
      // Create_Journals, so each call finds its 20 rows.
      rows += "('d" + std::to_string(document) + "r" + std::to_string(row) +
              "', 'C1', 'SI', '2024-03-15 10:00:00', 116, 100, 16, 'K1', 'doc" + std::to_string(document) + "')";
    }
    // Sends 2,000 rows per statement, which keeps the text at a moderate size. Rows leave only
    // here, after documents 99, 199 and so on.
    if (document % 100 == 99) {
      server.Run(rows);
      rows.clear();
    }
  }
}

// The rows of a table, grouped by the value of `by`.
std::map<std::string, TTableRows> RowsBy(TZRKUserSession& session, const std::string& table, const std::string& by) {
  // Reads the whole table into memory and copies each row into the group of its key. The columns
  // are taken from the result, so the groups carry the table's fields as they come.
  TQuery query(table);
  session.OpenDataset(query, "SELECT * FROM *database*.[" + table + "]", "", "", "Bench-Read");
  std::vector<std::string> columns;
  for (const TFieldDef& field : query.Fields()) columns.push_back(field.name);
  std::map<std::string, TTableRows> groups;
  for (size_t i = 0; i < query.RecordCount(); ++i) {
    std::string key = NoNullString(query.ValueAt(i, by));
    // try_emplace builds a new group only if the key is not there yet and otherwise returns the
    // existing one, so the 200 lines of a journal end up together.
    auto found = groups.try_emplace(key, table, columns).first;
    found->second.Append() = query.RowAt(i);
  }
  return groups;
}

}  // namespace

int main() {
  Server server;
  if (!server.Connect()) {
    std::printf("ledger_journal_generator: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  const std::string prefix = "brbjg_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global", company_db = prefix + "_company", copy_db = prefix + "_copy";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(company_db, SchemaDdl(TSchemaDatabase::Company));
  server.Create(copy_db, SchemaDdl(TSchemaDatabase::Company));
  Seed(server, company_db);
  // One check covers the three Create calls and all of Seed.
  if (!server.problem.empty()) {
    std::printf("ledger_journal_generator: setup failed: %s\n", server.problem.c_str());
    return 1;
  }

  TZRKServerController controller;
  TZRKUserSession session;
  TZRKDBConnectionProperties& properties = session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  session.ZRKDatabase().DBConnect();
  session.SetZRKServerController(&controller);
  session.LoginEntity(company_db, "C1", "Bench", "ent1");
  session.ParametersDatabaseSet("[ProcessGLCreateJournals]\nScriptDatabases=" + copy_db + "\n");

  TProcessGLCreateJournals generator;
  generator.SetZRKUserSession(&session);
  generator.JournalScriptCode = "SalesInvoices";
  // The clock starts after connection, login and script setup, so only the calls of
  // Create_Journals are measured.
  auto start = Clock::now();
  for (int document = 0; document < kDocuments; ++document) {
    std::string result = generator.Create_Journals("doc" + std::to_string(document), "C1", false, "", false, 0);
    if (result != "OK") {
      std::printf("ledger_journal_generator: document %d: %s\n", document, result.c_str());
      return 1;
    }
  }
  double generator_seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // The same rows once more, one document per transaction, as plain bulk INSERTs.
  std::map<std::string, TTableRows> headers = RowsBy(session, "gl_journals_master", "Id");
  // Keyed by Id_Journal, so the Id of a header finds its lines below. Both reads come before the
  // clock restarts and do not weigh on the insert time.
  std::map<std::string, TTableRows> lines = RowsBy(session, "gl_journals_detail", "Id_Journal");
  size_t line_count = 0;
  for (const auto& [id, rows] : lines) line_count += rows.Rows().size();
  start = Clock::now();
  for (const auto& [id, header] : headers) {
    // Header and lines share a transaction, so there is one commit per journal. The COMMIT is sent
    // before the result is checked, which ends the transaction on failure too.
    session.ExecuteQuery("START TRANSACTION");
    std::string result = header.Insert(session, copy_db);
    // Lines are inserted only after the header went in. at() throws if a journal has no lines, so
    // each header is expected to have a group.
    if (result == "OK") result = lines.at(id).Insert(session, copy_db);
    session.ExecuteQuery("COMMIT");
    if (result != "OK") {
      std::printf("ledger_journal_generator: bulk insert: %s\n", result.c_str());
      return 1;
    }
  }
  double insert_seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // The first rate counts source documents, the second the journals found, which are the same
  // number when each document makes one journal.
  double generator_rate = kDocuments / generator_seconds, insert_rate = headers.size() / insert_seconds;
  std::printf("journals: %zu, lines: %zu\n", headers.size(), line_count);
  std::printf("Create_Journals: %.1f documents/s (%.0f lines/s)\n", generator_rate,
              static_cast<double>(line_count) / generator_seconds);
  std::printf("bulk INSERT of the same rows: %.1f documents/s\n", insert_rate);
  // Total times are compared, so 6 seconds against 3 prints 2.00, and lower is better for the
  // generator.
  std::printf("ratio Create_Journals time / bulk INSERT time: %.2f (aim: at most 3)\n",
              generator_seconds / insert_seconds);
  return 0;
}
