// The seven posting processes against the local server: the outcome table
// of every member by pending status, script present or absent and the
// generator's answer, batches, currency rate, re-posting and hostile values.
#include "documents/document_posting.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/service_log.h"
#include "documents/sales_invoices.h"
#include "documents_fixture.h"
#include "support/service_log_capture.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

using test::DocumentsTest;

enum class Answer { Real, Ok, Unbalanced, Failed, Thrown };

constexpr const char* kUnbalanced = "OK:Póliza creada Error:No cuadra la póliza";

TJournalCall CallFor(Answer answer) {
  switch (answer) {
    case Answer::Real: return {};
    case Answer::Ok: return [](auto...) { return std::string("OK"); };
    case Answer::Unbalanced: return [](auto...) { return std::string(kUnbalanced); };
    case Answer::Failed: return [](auto...) { return std::string("Error: script failed"); };
    case Answer::Thrown:
      return [](auto...) -> std::string { throw std::runtime_error("connection lost"); };
  }
  return {};
}

class DocumentPosting : public DocumentsTest {
 protected:
  std::string RunFor(const std::string& type, Answer answer) {
    TJournalCall call = CallFor(answer);
    if (type == "SS") return Run<TProcessSalesShipments>(call);
    if (type == "PR") return Run<TProcessPurchasesReceptions>(call);
    if (type == "PO") return Run<TProcessPurchasesOrders>(call);
    if (type == "PI" || type == "PC") return Run<TProcessPurchasesInvoices>(call);
    if (type == "SO") return Run<TProcessSalesOrders>(call);
    if (type == "SQ") return Run<TprocessSalesQuotation>(call);
    return Run<TprocessPurchasesQuotation>(call);
  }

  void Reset() {
    scratch_->Clear(TSchemaDatabase::Company,
                    {"purchases_sales_master", "purchases_sales_detail", "purchases_sales_inventory",
                     "inventory_transactions", "inventory_transactions_detail", "treasury_master", "treasury_detail",
                     "journals_config", "gl_journals_master", "gl_journals_detail"});
  }
};

struct OutcomeCase {
  const char* type;
  int status;
  const char* script;  // the script code the company has; empty: none
  Answer answer;
  int final_status;
  std::string message;
  bool inventory;      // an inventory transaction follows
};

TEST_F(DocumentPosting, OutcomeByStatusScriptAndAnswer) {
  const OutcomeCase cases[] = {
      // Sales shipments: journals, then the collection.
      {"SS", 10, "SalesShipments", Answer::Real, 72, "Post Journals:OK Create Treasury:OK", true},
      {"SS", 10, "SalesShipments", Answer::Ok, 72, "Post Journals:OK Create Treasury:OK", true},
      {"SS", 10, "SalesShipments", Answer::Unbalanced, 72, std::string("Post Journals:") + kUnbalanced +
                                                               " Create Treasury:OK", true},
      {"SS", 10, "SalesShipments", Answer::Failed, 9, "Post Journals:Error: script failed", false},
      {"SS", 10, "SalesShipments", Answer::Thrown, 9, "Error: except connection lost", false},
      {"SS", 10, "", Answer::Ok, 72, " Create Treasury:OK", true},
      {"SS", 11, "SalesShipments", Answer::Ok, 9, "", false},
      {"SS", 12, "SalesShipments", Answer::Ok, 70, "Post Journals:OK", true},
      {"SS", 12, "", Answer::Ok, 70, "OK", true},
      {"SS", 15, "SalesShipments", Answer::Ok, 75, "Cancel: OK", false},
      {"SS", 15, "SalesShipments", Answer::Failed, 9, "Post Cancel Journals Error: Error: script failed", false},
      {"SS", 15, "SalesShipments", Answer::Thrown, 9, "Error: except connection lost", false},
      {"SS", 71, "SalesShipments", Answer::Ok, 72, " Create Treasury:OK", true},
      // Receptions, orders and purchase invoices differ in their texts.
      {"PR", 10, "PurchasesReceptions", Answer::Real, 72, "Post Journals:OK Create Treasury:OK", true},
      {"PR", 12, "", Answer::Ok, 9, "", false},
      {"PR", 12, "PurchasesReceptions", Answer::Failed, 9, "Post Journals:Error: script failed", false},
      {"PR", 15, "PurchasesReceptions", Answer::Ok, 75, "Cancel Reception OK", false},
      {"PR", 15, "", Answer::Real, 9, "Cancel Journals Error", false},
      {"PR", 71, "", Answer::Ok, 72, " Create Treasury:OK", true},
      {"PO", 10, "PurchasesOrders", Answer::Unbalanced, 72, std::string("Post Journals:") + kUnbalanced +
                                                                " Create Treasury:OK", true},
      {"PO", 11, "PurchasesOrders", Answer::Ok, 9, "", false},
      {"PO", 12, "", Answer::Ok, 9, "", false},
      {"PO", 15, "PurchasesOrders", Answer::Ok, 75, "Cancel Order OK", false},
      {"PO", 15, "PurchasesOrders", Answer::Failed, 9, "Cancel Journals Error", false},
      {"PI", 10, "PurchasesInvoices", Answer::Real, 72, "Post Journals:OK Create Treasury:OK", false},
      {"PI", 10, "PurchasesCredits", Answer::Ok, 72, " Create Treasury:OK", false},
      {"PI", 12, "PurchasesInvoices", Answer::Thrown, 9, "Error: except connection lost", false},
      {"PI", 15, "PurchasesInvoices", Answer::Ok, 75, "Cancel Purchase OK", false},
      {"PC", 10, "PurchasesCredits", Answer::Real, 72, "Post Journals:OK Create Treasury:OK", false},
      {"PC", 10, "PurchasesInvoices", Answer::Ok, 72, " Create Treasury:OK", false},
      {"PC", 15, "", Answer::Failed, 9, "Cancel Journals Error", false},
      // Sales orders: journals (10) or their reversal (15), no treasury.
      {"SO", 10, "SalesOrder", Answer::Real, 70, "Post Journals:OK", true},
      {"SO", 10, "SalesOrder", Answer::Unbalanced, 70, std::string("Post Journals:") + kUnbalanced, true},
      {"SO", 10, "SalesOrder", Answer::Failed, 9, "Post Journals:Error: script failed", false},
      {"SO", 10, "SalesOrder", Answer::Thrown, 9, "Error: except connection lost", false},
      {"SO", 10, "", Answer::Ok, 70, "OK", true},
      {"SO", 15, "SalesOrder", Answer::Ok, 75, "Post Journals:OK", false},
      {"SO", 15, "SalesOrder", Answer::Failed, 9, "Post Journals:Error: script failed", false},
      {"SO", 15, "", Answer::Failed, 9, "Post Journals:Error: script failed", false},
      // Quotations: journals only.
      {"SQ", 10, "SalesQuotation", Answer::Real, 70, "Post Journals:OK", false},
      {"SQ", 10, "", Answer::Ok, 70, "OK", false},
      {"SQ", 10, "SalesQuotation", Answer::Failed, 9, "Post Journals:Error: script failed", false},
      {"PQ", 10, "PurchasesQuotation", Answer::Unbalanced, 70, std::string("Post Journals:") + kUnbalanced, false},
      {"PQ", 10, "PurchasesQuotation", Answer::Thrown, 9, "Error: except connection lost", false},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " status " + std::to_string(c.status) + " script '" + c.script + "'");
    Reset();
    Document("D1", c.type, 1, c.status);
    Line("D1", 1, "IT1", "2", "100");
    // Purchase invoices make their transaction from the lines they have.
    if (std::string(c.type) == "PI" || std::string(c.type) == "PC")
      Sql("INSERT INTO purchases_sales_inventory (Id, Purchases_Sales_Id, Line, Item_Id, Quantity, Value, Company) "
          "VALUES ('psi1', 'D1', 1, 'IT1', 2, 100, 'C1')");
    if (*c.script) Script(c.script);
    RunFor(c.type, c.answer);
    EXPECT_EQ(Status("D1"), std::to_string(c.final_status));
    EXPECT_EQ(LastStatus("D1"), c.message);
    const bool posted_inventory = c.final_status != 9 && c.final_status != 75 && std::string(c.type) != "SQ" &&
                                  std::string(c.type) != "PQ";
    EXPECT_EQ(Count("inventory_transactions WHERE Source_Document='D1'"), posted_inventory ? 1 : 0);
    if (c.inventory) {
      EXPECT_EQ(Count("purchases_sales_inventory WHERE Purchases_Sales_Id='D1'"), 1);
    }
    if (std::string(c.type) == "PI" || std::string(c.type) == "PC") {
      EXPECT_EQ(Column("purchases_sales_inventory", "psi1", "Line"), "1") << "purchase invoices are not filled";
    }
    if (c.answer == Answer::Real && c.final_status != 9) {
      EXPECT_EQ(Count("gl_journals_master"), 1) << "the real generator wrote the journal";
    }
  }
}

TEST_F(DocumentPosting, ReversalWithoutScriptGetsTheGeneratorsAnswer) {
  Document("S1", "SS", 1, 15);
  Document("O1", "SO", 2, 15);
  Run<TProcessSalesShipments>();
  Run<TProcessSalesOrders>();
  EXPECT_EQ(Status("S1"), "9");
  EXPECT_TRUE(LastStatus("S1").starts_with("Post Cancel Journals Error: Error:journals_config"))
      << LastStatus("S1");
  EXPECT_EQ(Status("O1"), "9");
  EXPECT_TRUE(LastStatus("O1").starts_with("Post Journals:Error:journals_config")) << LastStatus("O1");
}

// A document that ends at 9 has its reason in the service log, with its
// queue and Id, also with no text of its own (the text stays empty): a
// purchase invoice asking for its journals (12) in a company without the
// script, one at a status with no step for it (11), the same for a sales
// invoice, and a shipment whose reversal found no script (a text of its own).
TEST_F(DocumentPosting, AnEndWithoutTextLogsWhy) {
  const auto log = config_.Path() / "service.log";
  OpenServiceLog(log);
  Document("P12", "PI", 1, 12);
  Document("P11", "PI", 2, 11);
  Document("S12", "SI", 3, 12);
  Document("R15", "SS", 4, 15);
  Run<TProcessPurchasesInvoices>();
  Run<TProcessSalesInvoices>();
  Run<TProcessSalesShipments>();
  CloseServiceLog();
  const std::string text = test::ReadFile(log);
  for (const char* id : {"P12", "P11", "S12"}) EXPECT_EQ(Status(id) + "|" + LastStatus(id), "9|") << id;
  for (const char* line :
       {"Error: processPurchasesInvoices row P12 (entity ent1): no journal script \"PurchasesInvoices\" for "
        "company C1, and Status 12 asks for its journals",
        "Error: processPurchasesInvoices row P11 (entity ent1): Status 11 asks for no step of a PI document",
        "Error: TProcessSalesInvoices row S12 (entity ent1): no journal script \"SalesInvoices\" for company "
        "C1, and Status 12 asks for its journals",
        "Error: processSalesShipments row R15 (entity ent1): Post Cancel Journals Error: Error:journals_config"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(DocumentPosting, BatchTakesTheHundredLowestNumbersFirst) {
  std::string values;
  for (int i = 1; i <= 150; ++i) {
    // Inserted in reverse so that the order comes from Number alone.
    int number = 151 - i;
    if (!values.empty()) values += ",";
    values += "('S" + std::to_string(number) + "', 'C1', 'SS', " + std::to_string(number) + ", 12, 1)";
  }
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, Currency_Exchange) VALUES " + values);
  Run<TProcessSalesShipments>(CallFor(Answer::Ok));
  EXPECT_EQ(Count("purchases_sales_master WHERE Status = 70"), 100);
  EXPECT_EQ(Scalar("SELECT MAX(Number) FROM purchases_sales_master WHERE Status = 70"), "100");
  Run<TProcessSalesShipments>(CallFor(Answer::Ok));
  EXPECT_EQ(Count("purchases_sales_master WHERE Status = 70"), 150);
}

// With stock assignment on, new shipments and receptions are left to it;
// when server.ini switches it off they would wait for ever, so each says so
// on its row and the log says it once.
TEST_F(DocumentPosting, NewDocumentsLeftToASwitchedOffAssignmentSaySo) {
  session_.ParametersDatabaseSet("[Inventory]\nprocessStock=on\n");
  config_.Write("server.ini", std::string("[BrulonBackEnd]\nAPIRestServer_MasterPIN=") + test::kMasterPin +
                                  "\nExecuteProcess_TProcessInventoryAssigment=false\n");
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, Currency_Exchange) VALUES "
      "('S1', 'C1', 'SS', 1, 10, 1), ('S2', 'C1', 'SS', 2, 10, 1), ('R1', 'C1', 'PR', 1, 10, 1)");
  const std::string waits = "Waits for its stock assignment, switched off: ExecuteProcess_TProcessInventoryAssigment";
  std::optional<test::ServiceLogCapture> log(std::in_place);
  Run<TProcessSalesShipments>(CallFor(Answer::Ok));
  Run<TProcessSalesShipments>(CallFor(Answer::Ok));
  EXPECT_EQ(log->ErrorLinesWith("2 new documents " + waits), 1);
  log.reset();
  EXPECT_EQ(Status("S1") + " " + LastStatus("S1"), "10 " + waits);
  EXPECT_EQ(Status("S2"), "10");
  EXPECT_EQ(LastStatus("R1"), "NULL");  // the receptions' own queue has not run
}

TEST_F(DocumentPosting, SalesOrdersRunTenThenFifteenAndOnlyFifteenIsReversed) {
  Document("O10", "SO", 1, 10);
  Document("O15", "SO", 2, 15);
  Document("O12", "SO", 3, 12);
  Script("SalesOrder");
  std::vector<std::string> calls;
  Run<TProcessSalesOrders>([&](std::string_view, const std::string& id, const std::string&, bool reversal) {
    calls.push_back(id + (reversal ? " reversal" : " post"));
    return std::string("OK");
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"O10 post", "O15 reversal"}));
  EXPECT_EQ(Status("O12"), "12") << "not selected";
}

TEST_F(DocumentPosting, CurrencyRateZeroBecomesOneEvenWhenPostingFails) {
  Document("S1", "SS", 1, 12);
  Sql("UPDATE purchases_sales_master SET Currency_Exchange = 0 WHERE Id = 'S1'");
  Document("S2", "SS", 2, 12);
  Sql("UPDATE purchases_sales_master SET Currency_Exchange = NULL WHERE Id = 'S2'");
  Script("SalesShipments");
  Run<TProcessSalesShipments>(CallFor(Answer::Failed));
  EXPECT_EQ(Column("purchases_sales_master", "S1", "Currency_Exchange"), "1.0000");
  EXPECT_EQ(Column("purchases_sales_master", "S2", "Currency_Exchange"), "1.0000");
  EXPECT_EQ(Status("S1"), "9");
}

TEST_F(DocumentPosting, PostingAgainMakesNoSecondTransactionNorCollection) {
  Document("S1", "SS", 1, 10, ", Treasury_Paid", ", 1");
  Line("S1", 1, "IT1", "2", "100");
  Script("SalesShipments");
  Run<TProcessSalesShipments>();
  ASSERT_EQ(Status("S1"), "72") << LastStatus("S1");
  ASSERT_EQ(Count("treasury_master WHERE User_Field3='S1' AND Type_Code='TrCo'"), 1);
  ASSERT_EQ(Count("inventory_transactions WHERE Source_Document='S1'"), 1);
  const std::string counter = Scalar("SELECT Treasury_Collect FROM next_numbers WHERE Company='C1'");

  Sql("UPDATE purchases_sales_master SET Status = 71 WHERE Id = 'S1'");
  Run<TProcessSalesShipments>();
  EXPECT_EQ(Status("S1"), "72");
  EXPECT_EQ(LastStatus("S1"), " Create Treasury:OK");
  EXPECT_EQ(Count("treasury_master WHERE User_Field3='S1'"), 1);
  EXPECT_EQ(Count("inventory_transactions WHERE Source_Document='S1'"), 1);
  // Its inventory lines were rebuilt, not added to.
  EXPECT_EQ(Count("purchases_sales_inventory WHERE Purchases_Sales_Id='S1'"), 1);
  EXPECT_EQ(Scalar("SELECT Treasury_Collect FROM next_numbers WHERE Company='C1'"), counter);
  // The collection is still waiting for its approval, so it was asked again.
  EXPECT_EQ(standin_.CallsTo(test::kApprovePath).size(), 2u);
}

// A posted document whose stock cannot move keeps its status; the reason is
// in its Last_Status, after the posting's own text.
TEST_F(DocumentPosting, AnInventoryFailureIsKeptOnTheDocument) {
  struct Case {
    const char* what;
    const char* item;
    const char* warehouse;
    const char* reason;  // in Last_Status after the posting's text (cut to the column)
  } cases[] = {
      {"an unknown item", "NOPE", "'W1'", "Error: Productos no dados de alta"},
      {"no warehouse", "IT1", "NULL", "Error: purchases_sales_master S1: Warehouse_Id is null"},
  };
  Script("SalesShipments");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("DELETE FROM purchases_sales_master; DELETE FROM purchases_sales_detail");
    Document("S1", "SS", 1, 10);
    Sql(std::string("UPDATE purchases_sales_master SET Warehouse_Id = ") + c.warehouse);
    Line("S1", 1, c.item, "2", "100");
    Run<TProcessSalesShipments>();
    EXPECT_EQ(Status("S1"), "72");
    EXPECT_EQ(LastStatus("S1").rfind(std::string("Post Journals:OK Create Treasury:OK Inventory:") + c.reason, 0), 0u)
        << LastStatus("S1");
    EXPECT_EQ(Count("inventory_transactions WHERE Source_Document='S1'"), 0);
  }
}

TEST_F(DocumentPosting, LongAnswerIsStoredCutToTheColumn) {
  Document("S1", "SS", 1, 12);
  Script("SalesShipments");
  const std::string answer = "OK " + std::string(297, 'x');
  Run<TProcessSalesShipments>([&](auto...) { return answer; });
  EXPECT_EQ(Status("S1"), "70");
  EXPECT_EQ(LastStatus("S1"), ("Post Journals:" + answer).substr(0, 100));
}

TEST_F(DocumentPosting, HostileCompanyUsesOnlyItsOwnScript) {
  // The company's name carries a quote; a script of C1 and one of C2 exist.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, Currency_Exchange, Warehouse_Id) "
      "VALUES ('H1', 'C1'' OR ''1', 'SS', 1, 12, 1, 'W1'), ('K1', 'C2', 'PR', 2, 12, 1, 'W1')");
  Script("SalesShipments");
  Script("PurchasesReceptions", "C1");
  std::vector<std::string> companies;
  auto record = [&](std::string_view, const std::string&, const std::string& company, bool) {
    companies.push_back(company);
    return std::string("OK");
  };
  Run<TProcessSalesShipments>(record);
  Run<TProcessPurchasesReceptions>(record);
  EXPECT_TRUE(companies.empty()) << "a script of another company was used";
  EXPECT_EQ(Status("H1"), "70");  // a shipment in 12 without its own script
  EXPECT_EQ(LastStatus("H1"), "OK");
  EXPECT_EQ(Status("K1"), "9");
}

// The inventory lines and the transaction's lines follow the document's line
// numbers, whatever the order of the lines' ids.
TEST_F(DocumentPosting, InventoryLinesFollowTheDocumentsLineNumbers) {
  Document("S1", "SS", 1, 12);
  Sql("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, Item_Id, Quantity, Document_Subtotal) "
      "VALUES ('z1', 'C1', 'S1', 1, 'IT1', 1, 10), ('y2', 'C1', 'S1', 2, 'IT1', 2, 20), "
      "('x3', 'C1', 'S1', 3, 'IT1', 3, 30)");
  Run<TProcessSalesShipments>();
  EXPECT_EQ(LastStatus("S1"), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Line, ':', CAST(Quantity AS SIGNED)) ORDER BY Line) FROM "
                   "purchases_sales_inventory WHERE Purchases_Sales_Id = 'S1'"),
            "1:1,2:2,3:3");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Line, ':', CAST(Quantity AS SIGNED)) ORDER BY Line) FROM "
                   "inventory_transactions_detail"),
            "1:1,2:2,3:3");
}

// A batch reads each company's script once and gives every document its own
// company's, whatever the order of the documents.
TEST_F(DocumentPosting, OneBatchGivesEachDocumentItsCompanysScript) {
  Sql("INSERT INTO legal_entities (Id, Name, Currency_Id) VALUES ('C2', 'Company two', 'MXN')");
  Sql("INSERT INTO gl_accounts (Id, Company, Account) VALUES ('b1105', 'C2', '1105'), ('b4100', 'C2', '4100')");
  Sql("INSERT INTO gl_ledgers (Id, Company, Ledger) VALUES ('L2', 'C2', 'CO')");
  for (const char* company : {"C1", "C2"})
    ScriptText("SalesShipments",
               "[Poliza1]\n"
               "Asiento.Query1=SELECT [Id], [Type_Code] AS [Type_code], [DateTime] AS [DocDateTime], [Number], "
               "[Total_Amount] FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'\n"
               "Asiento.1.Master.Description=" + std::string(company) + " dataset(ds01, Number)\n"
               "Asiento.2.Detail.Account=1105\n"
               "Asiento.2.Detail.Type=Debit\n"
               "Asiento.2.Detail.Amount=dataset(ds01, Total_Amount)\n"
               "Asiento.3.Detail.Account=4100\n"
               "Asiento.3.Detail.Amount=dataset(ds01, Total_Amount)\n",
               company);
  Document("S1", "SS", 1, 12);
  Document("S2", "SS", 2, 12, "", "", "C2");
  Document("S3", "SS", 3, 12);
  Document("S4", "SS", 4, 12, "", "", "C2");
  Run<TProcessSalesShipments>();
  for (const char* id : {"S1", "S2", "S3", "S4"}) EXPECT_EQ(LastStatus(id).substr(0, 16), "Post Journals:OK") << id;
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Company, ':', Description) ORDER BY Description) FROM gl_journals_master"),
            "C1:C1 1,C1:C1 3,C2:C2 2,C2:C2 4");
}

// The document is gone but its lines are still there: nothing may be made
// of them, by the status-driven posting or by the order posting.
TEST_F(DocumentPosting, DocumentDeletedBeforeItsExecuteIsSkipped) {
  Script("SalesShipments");
  Script("SalesOrders");
  Line("gone", 1, "IT1", "2", "100");
  TProcessSalesShipments shipments;
  TProcessSalesOrders orders;
  for (TDocumentPostingProcess* process : std::initializer_list<TDocumentPostingProcess*>{&shipments, &orders}) {
    process->SetZRKUserSession(&session_);
    EXPECT_EQ(process->Execute("gone"), "OK");
  }
  for (const char* table : {"purchases_sales_master", "purchases_sales_inventory", "inventory_transactions",
                            "inventory_transactions_detail", "treasury_master", "gl_journals_master"})
    EXPECT_EQ(Count(table), 0) << table;
}

}  // namespace
}  // namespace brulon

namespace brulon {
namespace {

TEST_F(DocumentPosting, FailedOutcomeWriteLeavesNoJournalsForTheRetry) {
  Document("S1", "SS", 1, 12);
  Script("SalesShipments");
  // The server refuses the posted status once.
  Sql("CREATE TRIGGER refuse_posting BEFORE UPDATE ON purchases_sales_master FOR EACH ROW "
      "BEGIN IF NEW.Status = 70 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
  // The batch goes on: the document waits, its failure answered.
  EXPECT_NE(Run<TProcessSalesShipments>().find("refused"), std::string::npos);
  Sql("DROP TRIGGER refuse_posting");
  EXPECT_EQ(Status("S1"), "12");
  EXPECT_EQ(Count("gl_journals_master"), 0);
  Run<TProcessSalesShipments>();
  EXPECT_EQ(Status("S1"), "70");
  EXPECT_EQ(Count("gl_journals_master"), 1);
}

// A document whose unit fails part way leaves nothing of it behind, and the
// next document of the same batch writes what it needs afresh (the batch row
// of its journal month among them, though the failed unit had made it). The
// failing one is not the batch's first, whose unit begins with the read of
// the script.
TEST_F(DocumentPosting, AFailedUnitLeavesNothingAndTheNextDocumentStillGetsItsBatch) {
  struct Case {
    const char* what;
    const char* trigger;  // refuses a write of S2
    const char* status;   // S2's, after the batch
    const char* message;  // S2's Last_Status begins so
  } cases[] = {
      // The journal's lines, after its header and counter: the generator's
      // unit is undone, the document ends at 9.
      {"the journal's lines", "BEFORE INSERT ON gl_journals_detail FOR EACH ROW BEGIN IF NEW.Document = 'S2'",
       "9", "Error: except "},
      // The inventory transaction, after the journal and the outcome: the
      // document's unit is undone whole, the document waits.
      {"the inventory transaction",
       "BEFORE INSERT ON inventory_transactions FOR EACH ROW BEGIN IF NEW.Source_Document = 'S2'", "12", ""},
  };
  Script("SalesShipments");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Script("SalesShipments");
    Sql("DELETE FROM gl_batches; DELETE FROM next_numbers");
    // S1 is of another month: S2 makes its month's batch row, and S3 needs it.
    for (const char* id : {"S1", "S2", "S3"}) {
      Document(id, "SS", id[1] - '0', 12);
      Line(id, 1, "IT1", "2", "100");
    }
    Sql("UPDATE purchases_sales_master SET DateTime = '2024-04-30 10:00:00' WHERE Id = 'S1'");
    Sql(std::string("CREATE TRIGGER refuse_s2 ") + c.trigger +
        " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
    Run<TProcessSalesShipments>();
    Sql("DROP TRIGGER refuse_s2");
    EXPECT_EQ(Status("S2"), c.status);
    EXPECT_EQ(LastStatus("S2").rfind(c.message, 0), 0u) << LastStatus("S2");
    EXPECT_EQ(Count("gl_journals_master WHERE Description = 'Documento 2'"), 0);
    EXPECT_EQ(Count("gl_journals_detail WHERE Document = 'S2'"), 0);
    EXPECT_EQ(Count("purchases_sales_inventory WHERE Purchases_Sales_Id = 'S2'"), 0);
    EXPECT_EQ(Count("inventory_transactions WHERE Source_Document = 'S2'"), 0);
    for (const char* id : {"S1", "S3"}) EXPECT_EQ(Status(id), "70") << LastStatus(id);
    // The numbers S2 took were given back.
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id_Batch, ':', Number ORDER BY Number) FROM gl_journals_master"),
              "202404SS:1,202405SS:2");
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id ORDER BY Id) FROM gl_batches"), "202404SS,202405SS");
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Number ORDER BY Number) FROM inventory_transactions"), "1,2");
  }
}

// Past the batch's reads, a posted shipment costs the round trip of its
// read, that of its journal script's read and that of its COMMIT, which
// carries its journal, its stock and both their numbers; the numbers follow
// the documents' order as when each was taken on its own.
TEST_F(DocumentPosting, AShipmentCostsItsReadsAndItsCommit) {
  auto batch_trips = [&](int documents) {
    Reset();
    Script("SalesShipments");
    for (int n = 1; n <= documents; ++n) {
      const std::string id = "S" + std::to_string(n);
      Document(id, "SS", n, 12);
      Line(id, 1, "IT1", "2", "100");
    }
    TProcessSalesShipments shipments;
    shipments.SetZRKUserSession(&session_);
    const uint64_t before = session_.ZRKDatabase().RoundTrips();
    EXPECT_EQ(shipments.Execute_Bulk(), "OK");
    EXPECT_EQ(Count("purchases_sales_master WHERE Status = 70"), documents);
    return session_.ZRKDatabase().RoundTrips() - before;
  };
  batch_trips(1);  // makes the counters' row and the journals' batch row
  Sql("UPDATE next_numbers SET GL_Journal = 0, Inventory_Transactions = 0");
  const uint64_t two = batch_trips(2);
  Sql("UPDATE next_numbers SET GL_Journal = 0, Inventory_Transactions = 0");
  EXPECT_EQ(batch_trips(4) - two, 2u * 3u);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Description, ':', Number ORDER BY Number) FROM gl_journals_master"),
            "Documento 1:1,Documento 2:2,Documento 3:3,Documento 4:4");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Source_Document, ':', Number ORDER BY Number) FROM inventory_transactions"),
            "S1:1,S2:2,S3:3,S4:4");
}

// The company data the journals read is kept for one batch only: the next
// reads it again.
TEST_F(DocumentPosting, TheNextBatchReadsTheJournalsCompanyDataAgain) {
  Script("SalesShipments");
  Document("S1", "SS", 1, 12);
  Run<TProcessSalesShipments>();
  Sql("UPDATE gl_ledgers SET Id = 'L9' WHERE Id = 'L1'");
  Document("S2", "SS", 2, 12);
  Run<TProcessSalesShipments>();
  Sql("UPDATE gl_ledgers SET Id = 'L1' WHERE Id = 'L9'");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Description, ':', Ledger ORDER BY Description) FROM gl_journals_master"),
            "Documento 1:L1,Documento 2:L9");
}

}  // namespace
}  // namespace brulon
