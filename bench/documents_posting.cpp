// Shipments posted per second through TProcessSalesShipments (1,000
// shipments of 5 lines, a two-entry script, batches of 100: journals,
// treasury test, inventory lines and inventory transaction) against
// Create_Journals alone for the same documents, each on a database of its
// own in the same run. Needs the local server (eval "$(scripts/db-env.sh)");
// without one it says so and exits 0.
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "documents/document_posting.h"
#include "ledger/journal_generator.h"
#include "model/schema_registry.h"

#include "bench_server.h"

using namespace brulon;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDocuments = 1000;
constexpr int kLines = 5;
constexpr int kBatches = kDocuments / 100;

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

bool Seed(brulon::bench::TBenchServer& server, const std::string& company_db) {
  std::string config = kScript;
  std::string escaped(config.size() * 2 + 1, '\0');
  escaped.resize(mysql_real_escape_string(server.handle, escaped.data(), config.c_str(), config.size()));
  std::string sql = "USE `" + company_db + "`;"
                    "INSERT INTO legal_entities (Id, Name) VALUES ('C1', 'Bench');"
                    "INSERT INTO gl_ledgers (Id, Company, Ledger) VALUES ('L1', 'C1', 'CO');"
                    "INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1', 'C1', '1105'), ('a2', 'C1', '4100');"
                    "INSERT INTO items (Id, Company, Item_Number, Inventory_Kardex_Type, Inventory_Control) "
                    "VALUES ('IT1', 'C1', 'IT1', 0, 'NOR');"
                    "INSERT INTO journals_config (id, Type_Code, Company, Config) VALUES ('s1', 'SalesShipments', "
                    "'C1', '" + escaped + "');";
  if (!server.Run(sql)) return false;
  for (int first = 0; first < kDocuments; first += 100) {
    std::string masters = "INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Status, "
                          "Warehouse_Id, Total_Amount, Currency_Exchange, Treasury_Paid) VALUES ";
    std::string lines = "INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, Item_Id, Quantity, "
                        "Document_Subtotal, BaseItem_Currency_Exchange) VALUES ";
    for (int document = first; document < first + 100; ++document) {
      const std::string id = "d" + std::to_string(document);
      masters += (document == first ? "('" : ",('") + id + "', 'C1', 'SS', " + std::to_string(document + 1) +
                 ", '2024-03-15 10:00:00', 10, 'W1', 580, 1, 0)";
      for (int line = 1; line <= kLines; ++line)
        lines += (document == first && line == 1 ? "('" : ",('") + id + "l" + std::to_string(line) + "', 'C1', '" + id +
                 "', " + std::to_string(line) + ", 'IT1', 2, 100, 1)";
    }
    if (!server.Run(masters) || !server.Run(lines)) return false;
  }
  return true;
}

void Login(TZRKUserSession& session, TZRKServerController& controller, const brulon::bench::TBenchServer& server,
           const std::string& global_db, const std::string& company_db) {
  TZRKDBConnectionProperties& properties = session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  session.ZRKDatabase().DBConnect();
  session.SetZRKServerController(&controller);
  session.LoginEntity(company_db, "C1", "Bench", "ent1");
}

}  // namespace

int main() {
  brulon::bench::TBenchServer server;
  if (!server.Connect()) {
    std::printf("documents_posting: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  const std::string prefix = "brbdp_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global", posted_db = prefix + "_posted", journals_db = prefix + "_journals";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(posted_db, SchemaDdl(TSchemaDatabase::Company));
  server.Create(journals_db, SchemaDdl(TSchemaDatabase::Company));
  if (!server.problem.empty() || !Seed(server, posted_db) || !Seed(server, journals_db)) {
    std::printf("documents_posting: setup failed: %s\n", server.problem.c_str());
    return 1;
  }

  // The two runs take turns batch by batch, so that a change in the load of
  // the machine weighs on both alike.
  TZRKServerController controller;
  TZRKUserSession posting, journals;
  Login(posting, controller, server, global_db, posted_db);
  Login(journals, controller, server, global_db, journals_db);
  TProcessGLCreateJournals generator;
  generator.SetZRKUserSession(&journals);
  generator.JournalScriptCode = "SalesShipments";
  double posting_seconds = 0, journals_seconds = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    auto start = Clock::now();
    TProcessSalesShipments process;
    process.SetZRKUserSession(&posting);
    std::string result = process.Execute_Bulk();
    posting_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (result != "OK") {
      std::printf("documents_posting: batch %d: %s\n", batch, result.c_str());
      return 1;
    }
    start = Clock::now();
    for (int document = batch * 100; document < (batch + 1) * 100; ++document) {
      result = generator.Create_Journals("d" + std::to_string(document), "C1", false, "", false, 0);
      if (result != "OK") {
        std::printf("documents_posting: Create_Journals %d: %s\n", document, result.c_str());
        return 1;
      }
    }
    journals_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }

  std::printf("TProcessSalesShipments: %.1f documents/s (journals, treasury, inventory lines and transaction)\n",
              kDocuments / posting_seconds);
  std::printf("Create_Journals alone: %.1f documents/s\n", kDocuments / journals_seconds);
  std::printf("ratio posting time / Create_Journals time: %.2f (aim: at most 2)\n", posting_seconds / journals_seconds);
  return 0;
}
