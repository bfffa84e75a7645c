// Inventory lines, the stock check and inventory transactions of documents
// against the local server.
#include "documents/inventory_ps.h"

#include <gtest/gtest.h>

#include <string>

#include "documents_fixture.h"

namespace brulon {
namespace {

using test::DocumentsTest;

// The fixture keeps one inventory_ object wired to the fixture's session, so each test sets up
// rows with plain SQL, calls one method and reads the tables back. Results are compared as text,
// decimals included.
class InventoryPS : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    // A skip or fatal failure in the base SetUp does not stop this function by itself. Without the
    // early return the inserts below would run with no usable server behind them.
    if (IsSkipped() || HasFatalFailure()) return;
    inventory_.SetZRKUserSession(&session_);
    // These items differ in what the checks look at: IT3 has kardex type 3, NI and LC spell the
    // same control word in upper and lower case, and EC has an empty control and a null kardex
    // type.
    Sql("INSERT INTO items (Id, Company, Item_Number, Inventory_Kardex_Type, Inventory_Control) VALUES "
        "('IT3', 'C1', 'IT3', 3, 'SERPED'), ('NI', 'C1', 'NI', 0, 'NOTINV'), ('LC', 'C1', 'LC', 0, 'notinv'), "
        "('EC', 'C1', 'EC', NULL, '')");
  }
  // The columns argument is raw SQL, so expressions such as IFNULL are allowed. CONCAT_WS drops a
  // null together with its separator, while an empty string still shows as two adjacent bars. Wrap
  // a column in IFNULL when a test must prove that it is null.
  std::string InventoryLine(const std::string& document, int line, const std::string& columns) {
    return Scalar("SELECT CONCAT_WS('|', " + columns + ") FROM purchases_sales_inventory WHERE Purchases_Sales_Id='" +
                  document + "' AND Line=" + std::to_string(line));
  }
  TProcessInventoryPS inventory_;
};

TEST_F(InventoryPS, ValidationListsMissingItemsAndUnsetAccounts) {
  Document("D1", "SS", 1, 70);
  Line("D1", 1, "IT1", "1", "10");
  Line("D1", 2, "NOPE", "1", "10");
  Line("D1", 3, "IT1", "1", "10");
  Line("D1", 5, "NULL", "1", "10");
  EXPECT_EQ(inventory_.Validate_Purchases_Sales_Detail("D1"),
            "Error: Productos no dados de alta de la(s) línea(s): 2, 5, ");
  // An unknown id has its own message, so a caller can tell a missing document from one with bad
  // lines.
  EXPECT_EQ(inventory_.Validate_Purchases_Sales_Detail("none"),
            "Error: purchases_sales_master no encontrado con id=none");

  // PO and PR need the item's inventory account and warehouse, unless the
  // item is exactly "NOTINV"; SS and SO need neither.
  Document("P1", "PO", 2, 70);
  Line("P1", 1, "NI", "1", "10");
  Line("P1", 2, "LC", "1", "10");
  Line("P1", 3, "IT1", "1", "10");
  EXPECT_EQ(inventory_.Validate_Purchases_Sales_Detail("P1"),
            "Error: Faltan parámetros de almacén y cuenta contable de los productos de la(s) línea(s): 2, ");
  // The item that failed in the purchase order passes here, which shows that the document type
  // decides whether account and warehouse are looked at.
  Document("O1", "SO", 3, 70);
  Line("O1", 1, "LC", "1", "10");
  EXPECT_EQ(inventory_.Validate_Purchases_Sales_Detail("O1"), "OK");
}

TEST_F(InventoryPS, FillRebuildsTheLines) {
  Document("O1", "SO", 1, 70);
  // The value is the line amount times its exchange rate, kept at two decimals: 100 x 19.87654 =
  // 1987.654, stored as 1987.65. The quantity of 2 does not multiply it.
  Line("O1", 1, "IT1", "2", "100", ", BaseItem_Currency_Exchange, Stock_Batch", ", 19.87654, 'B1'");
  Line("O1", 2, "IT3", "1", "50");  // tracked by batch and serial: no line
  Line("O1", 3, "IT2", "NULL", "30", ", BaseItem_Currency_Exchange, Identification, Purchases_Detail_Source_Id",
       ", 0, 'SER-9', 'src1'");
  // A leftover row with a line number the document no longer uses. It has to go, because a fill
  // replaces the whole set instead of updating matching lines.
  Sql("INSERT INTO purchases_sales_inventory (Id, Purchases_Sales_Id, Line) VALUES ('old', 'O1', 9)");
  ASSERT_EQ(inventory_.Fill_Purchases_Sales_Inventory("O1"), "OK");
  // Three document lines give two inventory lines, since IT3 yields none, and the leftover row is
  // not counted.
  EXPECT_EQ(Count("purchases_sales_inventory WHERE Purchases_Sales_Id='O1'"), 2);
  // The two adjacent bars after B1 and before C1 show that the serial and the source id of an
  // order are stored as empty strings. Nulls would have vanished from the text.
  EXPECT_EQ(InventoryLine("O1", 1, "Type_Code, Item_Id, Warehouse_Id, Stock_Batch, Item_Serial, Quantity, Value, "
                                   "Value_Original, Purchases_Inventory_id, Company"),
            "Committed|IT1|W1|B1||2.000000|1987.650000|1987.650000||C1");
  // Rate 0 counts as 1; a null quantity stays null (CONCAT_WS skips it).
  EXPECT_EQ(InventoryLine("O1", 2, "Item_Id, Item_Serial, Value, Purchases_Inventory_id"), "IT2|SER-9|30.000000|src1");
  EXPECT_EQ(Column("purchases_sales_inventory", "old", "Id"), "NULL");

  // A shipment leaves an empty source null; an invoice gets no action,
  // warehouse, batch or serial.
  Document("S1", "SS", 2, 70);
  Line("S1", 1, "IT1", "1", "10", ", Stock_Batch", ", 'B1'");
  ASSERT_EQ(inventory_.Fill_Purchases_Sales_Inventory("S1"), "OK");
  // IFNULL is needed here, because a null source would otherwise just be missing from the text.
  EXPECT_EQ(InventoryLine("S1", 1, "Type_Code, IFNULL(Purchases_Inventory_id, 'null')"), "Out|null");
  Document("I1", "SI", 3, 70);
  Line("I1", 1, "IT1", "1", "10", ", Stock_Batch", ", 'B1'");
  ASSERT_EQ(inventory_.Fill_Purchases_Sales_Inventory("I1"), "OK");
  // Every column expected to be null is replaced by a dash, so an empty string in one of them
  // would fail the test. The line number and the item are still filled.
  EXPECT_EQ(InventoryLine("I1", 1, "IFNULL(Type_Code, '-'), IFNULL(Warehouse_Id, '-'), IFNULL(Stock_Batch, '-'), "
                                   "IFNULL(Item_Serial, '-'), Line, Item_Id"),
            "-|-|-|-|1|IT1");

  // A document without lines loses the lines it had.
  Sql("DELETE FROM purchases_sales_detail WHERE Purchases_Sales_Id='O1'");
  // No lines is a valid state and not an error: the call returns OK and the old inventory lines
  // are removed all the same.
  EXPECT_EQ(inventory_.Fill_Purchases_Sales_Inventory("O1"), "OK");
  EXPECT_EQ(Count("purchases_sales_inventory WHERE Purchases_Sales_Id='O1'"), 0);
}

TEST_F(InventoryPS, FailedValidationChangesNothing) {
  Document("S1", "SS", 1, 70);
  Line("S1", 1, "NOPE", "1", "10");
  Sql("INSERT INTO purchases_sales_inventory (Id, Purchases_Sales_Id, Line) VALUES ('old', 'S1', 1)");
  // Fill passes on the validation message unchanged. Validation has to come before the delete,
  // otherwise a document with a bad item would lose the inventory lines it already had.
  EXPECT_EQ(inventory_.Fill_Purchases_Sales_Inventory("S1"), "Error: Productos no dados de alta de la(s) línea(s): 1, ");
  EXPECT_EQ(Column("purchases_sales_inventory", "old", "Line"), "1");
}

TEST_F(InventoryPS, StockCheckSumsTheWarehouseKardex) {
  Sql("INSERT INTO inventory_kardex (Id, Company, Item_Id, Warehouse_Id, Stock_OnHand) VALUES "
      "('k1', 'C1', 'IT1', 'W1', 5), ('k2', 'C2', 'IT1', 'W1', -2), ('k3', 'C1', 'IT1', 'W2', 100)");
  // The sum is 5 + (-2) = 3. The C2 row counts, so company is not part of the filter, and negative
  // positions reduce the stock. The 100 units in W2 stay out.
  EXPECT_EQ(inventory_.CheckKardexStock("IT1", "W1").ToText(), "3");
  // The quote must reach the query as data. Read as SQL, the condition would match the rows of
  // both warehouses; as a plain warehouse id it matches no position, and an empty sum is 0 and not
  // null.
  EXPECT_EQ(inventory_.CheckKardexStock("IT1", "W1' OR '1'='1").ToText(), "0");
  Document("S1", "SS", 1, 70);
  Line("S1", 1, "EC", "50", "10");  // empty Inventory_Control: not checked
  Line("S1", 2, "IT1", "3", "10");
  EXPECT_EQ(inventory_.Validatestock("S1"), "OK");
  Line("S1", 3, "IT1", "4", "10");
  // The message names the line that cannot be covered, here the request for 4 against a stock of
  // 3.
  EXPECT_EQ(inventory_.Validatestock("S1"), "Error: Cantidad insuficiente para la línea : 3");
  // A document that does not exist has no lines to fail, so the answer is OK. This result cannot
  // be used to find out whether a document exists.
  EXPECT_EQ(inventory_.Validatestock("none"), "OK");
}

TEST_F(InventoryPS, TransactionFromTheInventoryLines) {
  Document("S1", "SS", 125, 70);
  // The rows are stored out of order and cover three cases: a cost that does not divide evenly, a
  // cost with a third decimal, and a zero quantity with null type, warehouse and batch.
  Sql("INSERT INTO purchases_sales_inventory (Id, Purchases_Sales_Id, Line, Type_Code, Warehouse_Id, Item_Id, "
      "Stock_Batch, Quantity, Value, Company) VALUES ('a', 'S1', 2, 'Out', 'W1', 'IT1', NULL, 1, 0.125, 'C1'), "
      "('b', 'S1', 1, 'Out', 'W1', 'IT1', 'B1', 3, 10, 'C1'), ('c', 'S1', 3, NULL, NULL, 'IT2', NULL, 0, 7, 'C1')");
  ASSERT_EQ(inventory_.CreatePSI_To_InventoryTransactions("S1"), "OK");
  // The header takes its type from the document and its description from the document's type and
  // number. It starts at status 10, one of the states the kardex posting picks up.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Number, Type_Code, Source_Document, Description, Status, Company) "
                   "FROM inventory_transactions"),
            "1|Out|S1|SS 125|10|C1");
  EXPECT_EQ(Scalar("SELECT Inventory_Transactions FROM next_numbers WHERE Company='C1'"), "1");
  // Unit cost is value divided by quantity at two decimals: 10 / 3 = 3.33 and 0.125 / 1 = 0.12.
  // With quantity 0 the cost is 0, so there is no division by zero. The value itself keeps its
  // full precision. Null batches and actions arrive as empty strings, seen as adjacent slashes.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Line, Action, Stock_Batch, IFNULL(Quantity, '-'), "
                   "IFNULL(Committed, '-'), Unit_Cost, Value) ORDER BY Line SEPARATOR ' ') "
                   "FROM inventory_transactions_detail"),
            "1/Out/B1/3.000000/-/3.330000/10.000000 2/Out//1.000000/-/0.120000/0.125000 "
            "3///0.000000/-/0.000000/7.000000");

  // Posting the document again writes nothing more.
  EXPECT_EQ(inventory_.CreatePSI_To_InventoryTransactions("S1"), "OK");
  // The second call answers OK and not with an error, so a caller may repeat it. The counter stays
  // too, and no transaction number is lost.
  EXPECT_EQ(Count("inventory_transactions"), 1);
  EXPECT_EQ(Scalar("SELECT Inventory_Transactions FROM next_numbers WHERE Company='C1'"), "1");
}

TEST_F(InventoryPS, TransactionTypeChoosesTheQuantityColumn) {
  struct Case {
    const char* type;
    const char* transaction_type;
    const char* columns;  // Quantity/Ordered/Committed
  };
  // A dash stands for null. PI is the odd case: the header gets no type, yet the amount still goes
  // to Quantity.
  const Case cases[] = {{"SO", "Committed", "-/-/2.000000"},
                        {"PO", "Ordered", "-/2.000000/-"},
                        {"PR", "In", "2.000000/-/-"},
                        {"PI", "-", "2.000000/-/-"}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Ids are built from the type to stay distinct, because the checks below find each transaction
    // by its Source_Document.
    const std::string id = std::string("D") + c.type;
    Document(id, c.type, ++number, 70);
    // The line says 'In' in all four cases while the expected column changes, so the document type
    // makes the choice and not the line's own Type_Code.
    Sql("INSERT INTO purchases_sales_inventory (Id, Purchases_Sales_Id, Line, Type_Code, Item_Id, Quantity, Value, "
        "Company) VALUES ('" + id + "l', '" + id + "', 1, 'In', 'IT1', 2, 8, 'C1')");
    ASSERT_EQ(inventory_.CreatePSI_To_InventoryTransactions(id), "OK");
    EXPECT_EQ(Scalar("SELECT IFNULL(Type_Code, '-') FROM inventory_transactions WHERE Source_Document='" + id + "'"),
              c.transaction_type);
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('/', IFNULL(d.Quantity, '-'), IFNULL(d.Ordered, '-'), IFNULL(d.Committed, '-')) "
                     "FROM inventory_transactions_detail d JOIN inventory_transactions t ON "
                     "t.Id = d.Inventory_Transaction_Id WHERE t.Source_Document='" + id + "'"),
              c.columns);
  }
  // Each document took the next number in turn, so the four calls share one company counter.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Number ORDER BY Number) FROM inventory_transactions"), "1,2,3,4");
}

TEST_F(InventoryPS, NothingToWriteLeavesTheCounter) {
  // The counter starts at 7 and not at zero, so an unwanted step would show as 8. A number may be
  // taken only once there is something to write.
  Sql("INSERT INTO next_numbers (Id, Company, Inventory_Transactions) VALUES ('n1', 'C1', 7)");
  Document("S1", "SS", 1, 70);
  // These two results start with a space and lack the "Error:" prefix. Callers should compare with
  // "OK" instead of searching for "Error".
  EXPECT_EQ(inventory_.CreatePSI_To_InventoryTransactions("S1"), " No record found datasetPS_Inventory S1");
  EXPECT_EQ(inventory_.CreatePSI_To_InventoryTransactions("none"), " No record found purchases_sales_master none");
  EXPECT_EQ(Scalar("SELECT Inventory_Transactions FROM next_numbers WHERE Company='C1'"), "7");
  EXPECT_EQ(Count("inventory_transactions"), 0);
}

TEST_F(InventoryPS, DocumentDateWhenTheCompanySaysSo) {
  // The company parameters are INI text with a section and a key.
  session_.ParametersEntitySet("[processInventoryTransaction]\r\nUsePurchasesSales_DateTime=TRUE\r\n");
  Document("S1", "SS", 1, 70);
  Sql("INSERT INTO purchases_sales_inventory (Id, Purchases_Sales_Id, Line, Item_Id, Quantity, Value, Company) "
      "VALUES ('l1', 'S1', 1, 'IT1', 1, 1, 'C1')");
  ASSERT_EQ(inventory_.CreatePSI_To_InventoryTransactions("S1"), "OK");
  // A fixed date in the past can only come from the stored document, since the clock would give
  // the time of the test run.
  EXPECT_EQ(Scalar("SELECT DateTime FROM inventory_transactions"), "2024-05-15 10:00:00");
}

TEST_F(InventoryPS, CloneCopiesTheLinesToAnotherDocument) {
  // Neither PO1 nor PO2 is created as a document in this test: the clone works on the inventory
  // lines alone.
  Sql("INSERT INTO purchases_sales_inventory (Id, Purchases_Sales_Id, Line, Type_Code, Item_Id, Quantity, Value, "
      "Company) VALUES ('s1', 'PO1', 1, 'Ordered', 'IT1', 4, 40, 'C1')");
  EXPECT_EQ(inventory_.ClonePO_InventoryTransactions("PO1", "PO2"), "OK");
  // The copy stores the id of its source line, s1, in Purchases_Inventory_id, which links the new
  // line back to the one it came from. The other columns shown are carried over unchanged.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Line, Type_Code, Item_Id, Quantity, Value, Purchases_Inventory_id, Company) "
                   "FROM purchases_sales_inventory WHERE Purchases_Sales_Id='PO2'"),
            "1|Ordered|IT1|4.000000|40.000000|s1|C1");
}

}  // namespace
}  // namespace brulon
