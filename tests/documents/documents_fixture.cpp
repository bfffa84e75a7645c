#include "documents_fixture.h"

#include <chrono>

#include "net/rest_client.h"

namespace brulon::test {

namespace {

constexpr TSchemaDatabase kCompany = TSchemaDatabase::Company;

}  // namespace

void DocumentsTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  // A skip or fatal failure in the base SetUp leaves only that function, so without this check the
  // seeding would go on with scratch_ possibly unset.
  if (IsSkipped() || HasFatalFailure()) return;
  // Tests count rows over whole tables, so leftovers from an earlier test would change their
  // results. A test that uses a table not listed here has to clear it itself, as StockAssignment
  // does with inventory_stock.
  scratch_->Clear(kCompany, {"purchases_sales_master", "purchases_sales_detail", "purchases_sales_inventory",
                             "inventory_transactions", "inventory_transactions_detail", "inventory_kardex",
                             "treasury_master", "treasury_detail", "next_numbers", "journals_config",
                             "gl_journals_master", "gl_journals_detail", "gl_accounts", "gl_ledgers", "items",
                             "warehouses", "electronic_invoice", "series", "projects",
                             "fixed_assets_depreciation_amortization", "legal_entities", "database_config"});
  scratch_->Clear(TSchemaDatabase::Global, {"sat_codigopostal"});
  // The zip code matters to the local time tests: an empty postal code falls back to this one.
  Sql("INSERT INTO legal_entities (Id, Name, Currency_Id, Zip_Code) VALUES ('C1', 'Company one', 'MXN', '83000')");
  Sql("INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1105', 'C1', '1105'), ('a4100', 'C1', '4100')");
  Sql("INSERT INTO gl_ledgers (Id, Company, Ledger) VALUES ('L1', 'C1', 'CO')");
  Sql("INSERT INTO warehouses (Id, Company, Description) VALUES ('W1', 'C1', 'Main')");
  Sql("INSERT INTO items (Id, Company, Item_Number, Inventory_Kardex_Type, Inventory_Control, GL_Account_Inventory_PO, "
      "PO_Warehouse, GL_Account_Inventory_PR, PR_WareHouse) VALUES "
      "('IT1', 'C1', 'IT1', 0, 'NOR', 'a1105', 'W1', 'a1105', 'W1'), "
      "('IT2', 'C1', 'IT2', 1, 'NOR', 'a1105', 'W1', 'a1105', 'W1')");

  config_.Write("server.ini", std::string("[BrulonBackEnd]\nAPIRestServer_MasterPIN=") + kMasterPin + "\n");
  controller_.SetConfigDirectory(config_.Path().string() + "/");
  standin_.SetMasterPin(kMasterPin);
  standin_.Start();
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  session_.LoginEntity(scratch_->Name(kCompany), "C1", "Company one", "ent1");
  session_.RestClient().SetSettings({std::chrono::milliseconds(500), std::chrono::milliseconds(1500)});
  session_.RestClient().SetHost(standin_.Host());
}

void DocumentsTest::TearDown() {
  if (!scratch_ || IsSkipped()) return;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM (SELECT Id_Journal FROM gl_journals_detail GROUP BY Id_Journal "
                   "HAVING SUM(Debit) <> SUM(Credit)) unbalanced"),
            "0")
      << "a journal does not balance";
  // Rows without a source document are left out because GROUP BY puts all NULLs into one group,
  // which would then look like one document with several transactions.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM (SELECT Source_Document FROM inventory_transactions "
                   "WHERE Source_Document IS NOT NULL GROUP BY Source_Document HAVING COUNT(*) > 1) twice"),
            "0")
      << "a document has two inventory transactions";
  // Status 75 does not count as live. The IS NULL test is needed because NULL <> 75 is not true in
  // SQL and would drop those rows.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM (SELECT User_Field3 FROM treasury_master WHERE Status IS NULL OR Status <> 75 "
                   "GROUP BY User_Field3, Type_Code HAVING COUNT(*) > 1) twice"),
            "0")
      << "a document has two live treasury documents";
}

// extra_columns starts with a comma, and extra_values lists the matching values in the same order
// with their own quotes.
void DocumentsTest::Document(const std::string& id, const std::string& type, int number, int status,
                             const std::string& extra_columns, const std::string& extra_values,
                             const std::string& company) {
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Status, Last_Status, "
      "Warehouse_Id, Total_Amount, Currency_Id, Currency_Exchange" +
      extra_columns + ") VALUES ('" + id + "', '" + company + "', '" + type + "', " + std::to_string(number) +
      ", '2024-05-15 10:00:00', " + std::to_string(status) + ", '', 'W1', 116, 'MXN', 1" + extra_values + ")");
}

void DocumentsTest::Line(const std::string& document, int line, const std::string& item, const std::string& quantity,
                         const std::string& subtotal, const std::string& extra_columns,
                         const std::string& extra_values) {
  Sql("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, Item_Id, Quantity, "
      "Document_Subtotal" + extra_columns + ") VALUES ('" + document + "-" + std::to_string(line) + "', 'C1', '" +
      document + "', " + std::to_string(line) + ", " + (item == "NULL" ? item : "'" + item + "'") + ", " + quantity +
      ", " + subtotal + extra_values + ")");
}

void DocumentsTest::ScriptText(const std::string& code, const std::string& text, const std::string& company) {
  TFieldValues values{{"id", Value(controller_.NewId10())}, {"Type_Code", Value(code)}, {"Company", Value(company)},
                      {"Config", Value(text)}};
  // A failed assertion leaves only this helper; the calling test is marked failed but runs on.
  ASSERT_EQ(session_.InsertRow("journals_config", values), "OK");
}

void DocumentsTest::Script(const std::string& code, const std::string& company) {
  // Both entries take Total_Amount, 116 for a row made by Document, so the journal passes the
  // balance check in TearDown.
  ScriptText(code,
             "[Poliza1]\n"
             "Asiento.Query1=SELECT [Id], [Type_Code] AS [Type_code], [DateTime] AS [DocDateTime], [Number], "
             "[Total_Amount] FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'\n"
             "Asiento.Query2=SELECT 1\n"
             "Asiento.1.Master.Description=Documento dataset(ds01, Number)\n"
             "Asiento.1.Master.Type_Doc=dataset(ds01, Type_code)\n"
             "Asiento.2.Detail.Account=1105\n"
             "Asiento.2.Detail.Type=Debit\n"
             "Asiento.2.Detail.Amount=dataset(ds01, Total_Amount)\n"
             "Asiento.2.Detail.Document=dataset(ds01, Id)\n"
             "Asiento.3.Detail.Account=4100\n"
             "Asiento.3.Detail.Amount=dataset(ds01, Total_Amount)\n",
             company);
}

}  // namespace brulon::test
