// Documents posted once: a document whose outcome write is refused once is
// posted by the next cycle with no second journal, treasury document or
// inventory transaction; the stock queues move stock once the same way; and
// one document that fails by its own data ends alone.
#include <gtest/gtest.h>

#include <type_traits>

#include "documents/document_posting.h"
#include "documents/inventory_assignment.h"
#include "documents/inventory_transaction.h"
#include "documents/reserved_inventory.h"
#include "documents/sales_invoices.h"
#include "documents_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// Fixture for the tests that interrupt a queue's cycle. The helpers fill the database with one
// document or transaction and run a process on session_, so an [Inventory] parameter that a test
// sets on that session also holds for the cycles it runs. The setup and the cycle are handed over
// as callbacks rather than run on the spot, because the shared Expect functions need to decide
// when, and how often, each one runs.
class DocumentsOnce : public DocumentsTest {
 protected:
  // Describes the posting of one document of the given type as a queue check. `status` is where
  // the document waits before the cycle (11 for the stamped invoice, 10 for the others) and
  // `script` names the posting script installed for it. The result is only a description: nothing
  // is inserted or posted until the check is run.
  TQueueCheck Case(const std::string& name, const std::string& type, int status, const std::string& script,
                   std::function<void()> cycle) {
    // The tables a posting writes to, then the query that shows how the document ended. CONCAT
    // includes Last_Status, so two runs that reach the same status with different messages do not
    // compare equal. purchases_sales_master is absent from the list because it is named separately
    // as the queue table. The setup captures by value: it runs after Case has returned, when
    // references to its parameters would dangle.
    TQueueCheck check{name,
                      {"purchases_sales_detail", "journals_config", "next_numbers", "gl_journals_master",
                       "gl_journals_detail", "treasury_master", "treasury_detail", "inventory_transactions",
                       "inventory_transactions_detail"},
                      {"SELECT GROUP_CONCAT(CONCAT(Id, ':', Status, ':', Last_Status) ORDER BY Id) "
                       "FROM purchases_sales_master"},
                      [=, this] {
                        // Treasury_Paid is passed as an extra column and its value, each with a
                        // leading comma because they are spliced into the column and value lists
                        // of an INSERT. It marks the document as paid, which brings the treasury
                        // tables into play beside the journals.
                        Document("D1", type, 1, status, ", Treasury_Paid", ", 1");
                        Line("D1", 1, "IT1", "2", "100");
                        Script(script);
                      },
                      std::move(cycle)};
    check.queue_table = "purchases_sales_master";
    // The statuses that count as an outcome here: 70 and 72 for a posted document, 9 for a failed
    // one. Listing both posted values lets one helper serve types that end at either, such as a
    // purchase quotation at 70 and a purchase order at 72.
    check.final_statuses = "70, 72, 9";
    return check;
  }

  // The stock queues, one cycle each, and the kardex's pending transaction.
  template <class TProcess>
  void RunStock() {
    TProcess process;
    process.SetZRKUserSession(&session_);
    // The inventory transaction queue is run through Execute_Bulk_v2, the other processes through
    // Execute_Bulk. The choice has to be `if constexpr` on the template parameter: the branch not
    // taken is then not instantiated, so a process without Execute_Bulk_v2 still compiles.
    if constexpr (std::is_same_v<TProcess, TProcessInventoryTransaction>)
      process.Execute_Bulk_v2();
    else
      process.Execute_Bulk();
  }
  // An outgoing transaction of `quantity` (whole units worth 10 each) of the
  // stock row S1, and the first posting, which checks the stock.
  void OutTransaction(const std::string& quantity) {
    Sql("INSERT INTO inventory_transactions (Id, Number, Status, DateTime, Source_Document, Type_Code, Warehouse_Id, "
        "Company) VALUES ('T1', 1, 10, '2024-05-15 10:00:00', 'doc-T1', 'Out', 'W1', 'C1')");
    // The value is made by appending a 0 to the quantity's text: "6" gives a Value of 60, which is
    // 10 a unit. This works for whole numbers only, as "2.5" would become 2.50 and not 25. The
    // line points at stock row S1, so a test using it must insert that row as well.
    Sql("INSERT INTO inventory_transactions_detail (Id, Inventory_Transaction_Id, Line, Company, Action, Quantity, "
        "Value, Warehouse_Id, Item_Id, Inventory_Stock_Id) VALUES ('T1-1', 'T1', 1, 'C1', 'Out', " + quantity + ", " +
        quantity + "0, 'W1', 'IT1', 'S1')");
  }
  // Runs the same process class as RunStock does for transactions, but through Execute_Bulk. Tests
  // that expect a verdict from the stock check must use this one, with a transaction from
  // OutTransaction.
  void FirstPosting() {
    TProcessInventoryTransaction process;
    process.SetZRKUserSession(&session_);
    process.Execute_Bulk();
  }
  // One incoming line of 10 units worth 100 in total. Unlike OutTransaction it names no stock row,
  // so it can be posted without any inventory_stock in place.
  void KardexTransaction() {
    Sql("INSERT INTO inventory_transactions (Id, Number, Status, DateTime, Source_Document, Company) "
        "VALUES ('T1', 1, 10, '2024-05-15 10:00:00', 'doc-T1', 'C1')");
    Sql("INSERT INTO inventory_transactions_detail (Id, Inventory_Transaction_Id, Line, Company, "
        "Action, Quantity, Value, Warehouse_Id, Item_Id) VALUES "
        "('T1-1', 'T1', 1, 'C1', 'In', 10, 100, 'W1', 'IT1')");
  }
};

TEST_F(DocumentsOnce, APaidDocumentIsPostedOnceWhenItsOutcomeFails) {
  // The sales invoice starts at 11 while the shipment and the purchase invoice start at 10. Each
  // lambda holds `this` only to reach Run, which makes the array valid for as long as the test
  // body runs.
  const TQueueCheck cases[] = {
      Case("a stamped sales invoice paid on the spot", "SI", 11, "SalesInvoices",
           [this] { Run<TProcessSalesInvoices>(); }),
      Case("a sales shipment paid on the spot", "SS", 10, "SalesShipments", [this] { Run<TProcessSalesShipments>(); }),
      Case("a purchase invoice paid on the spot", "PI", 10, "PurchasesInvoices",
           [this] { Run<TProcessPurchasesInvoices>(); }),
  };
  for (const TQueueCheck& c : cases) ExpectDoneOnce(*scratch_, c);
}

TEST_F(DocumentsOnce, QuotationsOrdersAndReceptionsArePostedOnceWhenTheirOutcomeFails) {
  // These go through the same Case helper, so the documents are marked as paid here too and the
  // treasury tables stay among those watched: a treasury row written twice would count against
  // these types as well.
  const TQueueCheck cases[] = {
      Case("a sales quotation", "SQ", 10, "SalesQuotation", [this] { Run<TprocessSalesQuotation>(); }),
      Case("a sales order", "SO", 10, "SalesOrder", [this] { Run<TProcessSalesOrders>(); }),
      Case("a purchase quotation", "PQ", 10, "PurchasesQuotation", [this] { Run<TprocessPurchasesQuotation>(); }),
      Case("a purchase order", "PO", 10, "PurchasesOrders", [this] { Run<TProcessPurchasesOrders>(); }),
      Case("a purchase reception", "PR", 10, "PurchasesReceptions", [this] { Run<TProcessPurchasesReceptions>(); }),
  };
  for (const TQueueCheck& c : cases) ExpectDoneOnce(*scratch_, c);
}

TEST_F(DocumentsOnce, StockIsMovedOnceWhenTheRowsEndFails) {
  // The parameter has to be set before the checks run, since the cycles read it through session_.
  // With it on, a shipment at 10 belongs to the stock assignment.
  session_.ParametersDatabaseSet("[Inventory]\nprocessStock=on\n");
  // Ten units on hand and none reserved, so both the shipment of 2 and the order of 6 fit. The
  // summed Reserved_Quantity then tells one run from two: 2 against 4 for the shipment, 6 against
  // 12 for the order.
  const std::string stock =
      "INSERT INTO inventory_stock (Id, Company, Item_Id, Warehouse_Id, Line, Record_Cancelled, Ending_Inventory, "
      "Reserved_Quantity) VALUES ('S1', 'C1', 'IT1', 'W1', 1, 0, 10, 0)";
  const std::vector<std::string> stock_tables = {"inventory_stock", "purchases_sales_detail", "next_numbers",
                                                 "inventory_transactions", "inventory_transactions_detail"};
  TQueueCheck assignment{"stock assignment of a shipment", stock_tables,
                         {"SELECT SUM(Reserved_Quantity) FROM inventory_stock"},
                         [=, this] {
                           Sql(stock);
                           Document("D1", "SS", 7, 10);
                           Line("D1", 1, "IT1", "2", "0");
                         },
                         [this] { RunStock<TprocessInventoryAssigment>(); }};
  assignment.queue_table = "purchases_sales_master";
  // A successful assignment ends at 12, not at 70 or 72, because the document still has to be
  // posted afterwards. 9 is the failed end.
  assignment.final_statuses = "12, 9";
  TQueueCheck reservation{"stock reservation of a sales order", {"inventory_stock", "purchases_sales_detail"},
                          {"SELECT SUM(Reserved_Quantity) FROM inventory_stock"},
                          [=, this] {
                            // The order line carries Inventory_Stock_Id 'S1', so the reservation
                            // knows its stock row from the start. The shipment's line above has
                            // none, as finding the stock is the assignment's own work.
                            Sql(stock);
                            Document("O1", "SO", 1, 10);
                            Line("O1", 1, "IT1", "6", "0", ", Inventory_Stock_Id", ", 'S1'");
                          },
                          [this] { RunStock<TprocessReservedInventory>(); }};
  reservation.queue_table = "purchases_sales_master";
  TQueueCheck kardex{"inventory transaction",
                     {"inventory_transactions_detail", "inventory_kardex", "inventory_kardex_detail"},
                     {"SELECT SUM(Stock_OnHand) FROM inventory_kardex"},
                     [this] { KardexTransaction(); }, [this] { RunStock<TProcessInventoryTransaction>(); }};
  // This queue's rows are transactions, not documents, so the outcome to refuse is written to
  // inventory_transactions. The kardex tables are watched instead of the stock, and Stock_OnHand
  // would read 20 instead of 10 if the incoming line were posted twice.
  kardex.queue_table = "inventory_transactions";
  for (const TQueueCheck& c : {assignment, reservation, kardex}) ExpectDoneOnce(*scratch_, c);
}

// The stock step (inventory lines and transaction) is in the unit of the
// document's outcome: a refused write there (here the transaction's number)
// undoes the journals too and the document waits; the next cycle posts it
// once with its stock, as a clean cycle does.
TEST_F(DocumentsOnce, ADocumentWhoseStockStepIsRefusedIsPostedOnceWithItsStock) {
  // Builds the check for one document type. The inner setup copies `type` and `script`, since they
  // are parameters of this lambda and are gone when the check runs.
  const auto check = [this](const std::string& name, const std::string& type, const std::string& script,
                            std::function<void()> cycle) {
    TQueueCheck c{name,
                  {"purchases_sales_master", "purchases_sales_detail", "purchases_sales_inventory", "journals_config",
                   "gl_journals_master",
                   "gl_journals_detail", "inventory_transactions", "inventory_transactions_detail"},
                  {"SELECT GROUP_CONCAT(CONCAT(Id, ':', Status, ':', Last_Status) ORDER BY Id) "
                   "FROM purchases_sales_master",
                   "SELECT GROUP_CONCAT(CONCAT_WS(':', Number, Source_Document, Type_Code)) FROM inventory_transactions",
                   "SELECT CONCAT_WS(':', GL_Journal, Inventory_Transactions) FROM next_numbers"},
                  [=, this] {
                    // The counters start at 0, so the first transaction number taken moves
                    // Inventory_Transactions to 1. That known value is what the refusal below is
                    // tied to; another starting number would need another final_statuses.
                    Sql("INSERT INTO next_numbers (Id, Company, GL_Journal, Inventory_Transactions) "
                        "VALUES ('n1', 'C1', 0, 0)");
                    Document("D1", type, 1, 10);
                    Line("D1", 1, "IT1", "2", "100");
                    Script(script);
                  },
                  std::move(cycle)};
    // The refusal is aimed at the number counter instead of the document's status: the column
    // Inventory_Transactions of next_numbers plays the part of the status and 1 that of the final
    // value. The write fails in the middle of the stock step, after the journals, so it shows
    // whether both are undone together. purchases_sales_master is now an ordinary watched table.
    c.queue_table = "next_numbers";
    c.status_column = "Inventory_Transactions";
    c.final_statuses = "1";
    return c;
  };
  for (const TQueueCheck& c :
       {check("a sales shipment", "SS", "SalesShipments", [this] { Run<TProcessSalesShipments>(); }),
        check("a sales order", "SO", "SalesOrder", [this] { Run<TProcessSalesOrders>(); })})
    ExpectDoneOnce(*scratch_, c);
}

// With the stock assignment on, a shipment or reception at 10 is the
// assignment's: when its end (→ 12) is refused the document waits at 10, and
// the posting after it in the cycle leaves it for the assignment instead of
// posting it (journals and treasury, 72) without its stock.
TEST_F(DocumentsOnce, ADocumentWhoseStockAssignmentWaitsIsNotPostedWithoutIt) {
  session_.ParametersDatabaseSet("[Inventory]\nprocessStock=on\n");
  const std::vector<std::string> tables = {"inventory_stock", "purchases_sales_detail", "next_numbers",
                                           "gl_journals_master", "treasury_master", "inventory_transactions",
                                           "inventory_transactions_detail"};
  const std::string documents =
      "SELECT GROUP_CONCAT(CONCAT(Id, ':', Status, ':', Last_Status) ORDER BY Id) FROM purchases_sales_master";
  // Captures by reference are fine at this level, because `tables` and `documents` live until the
  // test ends. The two callbacks inside copy what they need, as `type`, `script` and `posting`
  // belong to a single call.
  auto check = [&, this](const std::string& name, const std::string& type, const std::string& script,
                         std::function<void()> posting) {
    TQueueCheck c{name, tables, {documents, "SELECT SUM(Reserved_Quantity) FROM inventory_stock"},
                  [=, this] {
                    Sql("INSERT INTO inventory_stock (Id, Company, Item_Id, Warehouse_Id, Line, Record_Cancelled, "
                        "Ending_Inventory, Reserved_Quantity) VALUES ('S1', 'C1', 'IT1', 'W1', 1, 0, 10, 0)");
                    // The document is paid and has a priced line, so a posting that wrongly went
                    // ahead would leave journals and a treasury document behind, both of which are
                    // among the watched tables.
                    Document("D1", type, 7, 10, ", Treasury_Paid", ", 1");
                    Line("D1", 1, "IT1", "2", "100");
                    Script(script);
                  },
                  [this, posting] {
                    // The order matters: the assignment runs first and has its end refused, then
                    // the posting meets the document still at 10 in the same cycle. The other way
                    // round, the posting would not be tested against a failed assignment.
                    RunStock<TprocessInventoryAssigment>();
                    posting();
                  }};
    c.queue_table = "purchases_sales_master";
    // Only the assignment's end is named. A posting that reached 72 would not be stopped by the
    // refusal, so its journals would stay and be noticed.
    c.final_statuses = "12";
    return c;
  };
  for (const TQueueCheck& c :
       {check("a shipment", "SS", "SalesShipments", [this] { Run<TProcessSalesShipments>(); }),
        check("a reception", "PR", "PurchasesReceptions", [this] { Run<TProcessPurchasesReceptions>(); })})
    ExpectDoneOnce(*scratch_, c);
}

// A document or transaction that its stock check refuses ends at 9 with the
// check's reason, also when that end is refused once: it waits, and the next
// cycle ends it so instead of with the refusal's text.
TEST_F(DocumentsOnce, AStockRefusalWhoseEndIsRefusedEndsWithItsOwnReason) {
  session_.ParametersDatabaseSet("[Inventory]\nprocessStock=on\n");
  // Three units on hand against the 6 that each of the checks below asks for, so the stock check
  // has to refuse them all.
  const std::string stock =
      "INSERT INTO inventory_stock (Id, Company, Item_Id, Warehouse_Id, Line, Record_Cancelled, Ending_Inventory, "
      "Reserved_Quantity) VALUES ('S1', 'C1', 'IT1', 'W1', 1, 0, 3, 0)";
  const std::string documents = "SELECT GROUP_CONCAT(CONCAT(Id, ':', Status, ':', Last_Status)) FROM "
                                "purchases_sales_master";
  TQueueCheck reservation{"an order above the stock", {"inventory_stock", "purchases_sales_detail"}, {documents},
                          [=, this] {
                            Sql(stock);
                            Document("O1", "SO", 1, 10);
                            Line("O1", 1, "IT1", "6", "0", ", Inventory_Stock_Id", ", 'S1'");
                          },
                          [this] { RunStock<TprocessReservedInventory>(); }};
  TQueueCheck assignment{"a shipment above the stock", {"inventory_stock", "purchases_sales_detail",
                                                        "inventory_transactions", "inventory_transactions_detail"},
                         {documents},
                         [=, this] {
                           Sql(stock);
                           Document("D1", "SS", 7, 10);
                           Line("D1", 1, "IT1", "6", "0");
                         },
                         [this] { RunStock<TprocessInventoryAssigment>(); }};
  // The loop goes over pointers so that the two checks themselves are changed. A braced list of
  // the checks by value would hold copies, and the settings would be lost.
  for (TQueueCheck* c : {&reservation, &assignment}) {
    c->queue_table = "purchases_sales_master";
    c->final_statuses = "9";
  }
  TQueueCheck transaction{"an Out above the stock", {"inventory_stock", "inventory_transactions_detail"},
                          {"SELECT GROUP_CONCAT(CONCAT(Id, ':', Status, ':', Last_Status)) FROM inventory_transactions"},
                          [=, this] {
                            Sql(stock);
                            // Six units of S1, which holds 3. FirstPosting is the run that checks
                            // the stock, so this is refused with a reason naming both figures.
                            OutTransaction("6");
                          },
                          [this] { FirstPosting(); }};
  transaction.queue_table = "inventory_transactions";
  transaction.final_statuses = "9";
  // The transaction comes last because the assertion after the loop reads the row it leaves in
  // inventory_transactions.
  for (const TQueueCheck& c : {reservation, assignment, transaction}) ExpectDoneOnce(*scratch_, c);
  // Compares the whole message, with the quantity asked for (6) and the stock available (3).
  // Agreement between two runs would not be enough, since both could carry the wrong text.
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, ':', Last_Status) FROM inventory_transactions"),
            "9:INV-TRANS No.1 Ln.1Quantity = 6  Available Stock = 3");
}

// A transaction's end includes the retirement of the lines it supersedes,
// also another transaction's: a shipment's "Out" whose retirement of the
// sales order's "Committed" line is refused once waits with nothing kept,
// and the next cycle posts it once, with the costs of a clean run.
TEST_F(DocumentsOnce, AnOutWhoseRetirementOfAnotherLineIsRefusedWaits) {
  // The queries cover the kardex totals, the status of each kardex line and the item's costs,
  // because a half-undone Out could leave any of them changed. Adding 0e0 turns a decimal into a
  // double, so the text reads 100 and not 100 with trailing zeros.
  TQueueCheck check{"a shipment's Out after the order's Committed",
                    {"inventory_transactions", "inventory_transactions_detail", "inventory_kardex"},
                    {"SELECT GROUP_CONCAT(CONCAT(Id, ':', Status) ORDER BY Id) FROM inventory_transactions",
                     "SELECT CONCAT_WS('|', Stock_OnHand + 0e0, Stock_Committed + 0e0, Stock_OnHandValue + 0e0) "
                     "FROM inventory_kardex",
                     "SELECT GROUP_CONCAT(CONCAT_WS(':', Line, Type_Code, Status) ORDER BY Line) "
                     "FROM inventory_kardex_detail",
                     "SELECT CONCAT_WS('|', Average_Cost + 0e0, Last_Cost + 0e0) FROM items WHERE Id = 'IT1'"},
                    [this] {
                      // Received at 100 each, committed by the order at its price, shipped.
                      const char* moves[][4] = {{"T1", "'In'", "10, 0", "1000"},
                                                {"T2", "'Committed'", "6, 6", "3600"},
                                                {"T3", "'Out'", "6, 0", "600"}};
                      int number = 0;
                      for (const auto& m : moves) {
                        Sql(std::string("INSERT INTO inventory_transactions (Id, Number, Status, DateTime, "
                                        "Source_Document, Company) VALUES ('") + m[0] + "', " +
                            std::to_string(++number) + ", 10, '2024-05-15 10:00:00', 'doc-" + m[0] + "', 'C1')");
                        Sql(std::string("INSERT INTO inventory_transactions_detail (Id, Inventory_Transaction_Id, "
                                        "Line, Company, Action, Quantity, Committed, Value, Warehouse_Id, Item_Id) "
                                        "VALUES ('") + m[0] + "-1', '" + m[0] + "', 1, 'C1', " + m[1] + ", " + m[2] +
                            ", " + m[3] + ", 'W1', 'IT1')");
                      }
                    },
                    [this] { RunStock<TProcessInventoryTransaction>(); }};
  // The refused write is on a kardex line, not on the transaction being posted: the change of a
  // line to 71, its retired status. The row condition limits it to lines whose Type_Code was
  // 'Committed' before the update, so retiring another kind of line goes through and the failure
  // falls on the order's line while the Out is posted.
  check.queue_table = "inventory_kardex_detail";
  check.final_statuses = "71";
  check.row_condition = "OLD.Type_Code = 'Committed'";
  ExpectDoneOnce(*scratch_, check);
  // Fixed values on top of the comparison between runs: all three transactions finished at 70, and
  // both costs stayed at the 100 of the receipt, untouched by the order's 600.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, ':', Status) ORDER BY Id) FROM inventory_transactions"),
            "T1:70,T2:70,T3:70");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Average_Cost + 0e0, Last_Cost + 0e0) FROM items WHERE Id = 'IT1'"),
            "100|100");
}

// The database goes away under a stock queue's document: it waits as it
// was, with nothing moved, instead of ending at 9, and the next cycle moves
// its stock once.
TEST_F(DocumentsOnce, StockQueuesWaitWhileTheDatabaseIsAway) {
  session_.ParametersDatabaseSet("[Inventory]\nprocessStock=on\n");
  // Empties the tables and puts back one stock row of 10 units. The cases share one database and
  // reuse the ids D1, T1 and S1, so rows left by the case before would clash or be counted again.
  auto fresh = [this](const std::vector<std::string>& tables) {
    for (const std::string& table : tables) Sql("DELETE FROM " + table);
    Sql("INSERT INTO inventory_stock (Id, Company, Item_Id, Warehouse_Id, Line, Record_Cancelled, Ending_Inventory, "
        "Reserved_Quantity) VALUES ('S1', 'C1', 'IT1', 'W1', 1, 0, 10, 0)");
  };
  const std::vector<std::string> tables = {"purchases_sales_master", "purchases_sales_detail", "inventory_stock",
                                           "next_numbers", "inventory_transactions", "inventory_transactions_detail",
                                           "inventory_kardex", "inventory_kardex_detail"};
  // Gives the document's status and the reserved quantity in one text, such as "10 0" while it
  // waits. The join has no condition, which is harmless while `fresh` leaves a single stock row;
  // with more rows the sum would cover them all.
  const std::string document = "SELECT CONCAT(Status, ' ', SUM(s.Reserved_Quantity) + 0e0) FROM "
                               "purchases_sales_master JOIN inventory_stock s WHERE purchases_sales_master.Id='D1'";
  // Each case names the table and the kind of statement at which the database goes away, then the
  // query with its result while waiting and its result after the next cycle. The order of 6 goes
  // from "10 0" to "70 6" and the shipment of 2 from "10 0" to "12 2". For the transaction, the
  // LEFT JOIN ON TRUE keeps the row when the kardex is empty, so the count reads 0 instead of the
  // query returning nothing.
  const TAwayCheck cases[] = {
      {"stock reservation of a sales order",
       [&, this] {
         fresh(tables);
         Document("D1", "SO", 1, 10);
         Line("D1", 1, "IT1", "6", "0", ", Inventory_Stock_Id", ", 'S1'");
       },
       [this] { RunStock<TprocessReservedInventory>(); },
       "inventory_stock", "UPDATE", document, "10 0", "70 6"},
      {"stock assignment of a shipment",
       [&, this] {
         fresh(tables);
         Document("D1", "SS", 7, 10);
         Line("D1", 1, "IT1", "2", "0");
       },
       [this] { RunStock<TprocessInventoryAssigment>(); },
       "inventory_transactions", "INSERT", document, "10 0", "12 2"},
      {"inventory transaction",
       [&, this] {
         fresh(tables);
         KardexTransaction();
       },
       [this] { RunStock<TProcessInventoryTransaction>(); },
       "inventory_kardex_detail", "INSERT",
       "SELECT CONCAT(t.Status, ' ', COUNT(d.Id)) FROM inventory_transactions t LEFT JOIN inventory_kardex_detail d "
       "ON TRUE WHERE t.Id='T1' GROUP BY t.Status",
       "10 0", "70 2"},  // the kardex's opening line and the transaction's
  };
  for (const TAwayCheck& c : cases) ExpectWaitsWhileTheDatabaseIsAway(*scratch_, c);

  // The stock checks only read: their cut is made at the session.
  TAwayCheck shipment_check = cases[1];
  // A copy of the shipment case, so it keeps the setup, the cycle and the expected "10 0" and "12
  // 2". What changes is where the cut falls: at the check's name, seen through the session's own
  // database gateway.
  shipment_check.name = "the stock check of a shipment";
  shipment_check.table = "Check_Assigment_Stock";
  shipment_check.gateway = &session_.ZRKDatabase();
  TAwayCheck kardex_check{"the stock check of an outgoing transaction",
                          [&, this] {
                            fresh(tables);
                            // Two units out of the 10 in stock, so once the database is back the
                            // check passes and the transaction reaches 70. A quantity above 10
                            // would end at 9 and hide the difference between a lost connection and
                            // a real refusal.
                            OutTransaction("2");
                          },
                          [this] { FirstPosting(); },
                          "Check_Stcock",
                          "",
                          "SELECT Status FROM inventory_transactions WHERE Id = 'T1'",
                          "10",
                          "70"};
  kardex_check.gateway = &session_.ZRKDatabase();
  for (const TAwayCheck& c : {shipment_check, kardex_check}) ExpectWaitsWhileTheDatabaseIsAway(*scratch_, c);
}

// A company whose posting script is broken: its document ends at 9 with the
// generator's reason, and the next document, of a sound company, is posted.
TEST_F(DocumentsOnce, ADocumentThatFailsByItsDataEndsAlone) {
  // One document type with its posting script and the cycle that posts it. `done` differs by type:
  // the quotations and the sales order end at 70, the purchase order and the reception at 72.
  struct TType {
    const char* type;
    const char* script;
    const char* done;  // the good document's status
    std::function<void()> cycle;
  };
  const TType types[] = {
      {"SQ", "SalesQuotation", "70", [this] { Run<TprocessSalesQuotation>(); }},
      {"SO", "SalesOrder", "70", [this] { Run<TProcessSalesOrders>(); }},
      {"PQ", "PurchasesQuotation", "70", [this] { Run<TprocessPurchasesQuotation>(); }},
      {"PO", "PurchasesOrders", "72", [this] { Run<TProcessPurchasesOrders>(); }},
      {"PR", "PurchasesReceptions", "72", [this] { Run<TProcessPurchasesReceptions>(); }},
  };
  for (const TType& t : types) {
    // Clears the documents and scripts of the type before, since BAD and GOOD are used again for
    // each type and a leftover script would no longer match the one under test.
    for (const char* table : {"purchases_sales_master", "purchases_sales_detail", "journals_config"})
      Sql(std::string("DELETE FROM ") + table);
    ExpectBadRowEndsAlone(
        *scratch_,
        {t.type,
         [&] {
           // The broken script is stored for company C2 and reads a table that does not exist, so
           // the error comes from the data and not from a lost database. BAD belongs to C2, while
           // GOOD and the sound script use the default company. Both documents wait at 10 and are
           // met by the same cycle, which has to go on to GOOD after BAD has failed.
           ScriptText(t.script, "[Poliza1]\nAsiento.Query1=SELECT * FROM *database*.[no_such_table]\n", "C2");
           Script(t.script);
           Document("BAD", t.type, 1, 10, "", "", "C2");
           Document("GOOD", t.type, 2, 10);
           Line("GOOD", 1, "IT1", "2", "100");
         },
         t.cycle,
         {{"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status) FROM purchases_sales_master WHERE Id = 'BAD'",
           "9|Post Journals:*"},
          {"SELECT CAST(Status AS SIGNED) FROM purchases_sales_master WHERE Id = 'GOOD'", t.done}}});
  }
}

}  // namespace
}  // namespace brulon::test
