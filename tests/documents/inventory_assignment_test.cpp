// Stock assignment of shipments, receptions and credit notes, and the
// shipment amounts, against the local server.
#include "documents/inventory_assignment.h"

#include <gtest/gtest.h>

#include <string>

#include "documents_fixture.h"

namespace brulon {
namespace {

using test::DocumentsTest;

// Tests seed stock rows and a document, run the assignment, and then compare what it left in four
// places: the document's status, its lines, the inventory transaction and the reserved quantities.
class StockAssignment : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The base fixture does not clear these four tables, and both the stock search and the amounts
    // depend on their rows.
    Sql("DELETE FROM inventory_stock");
    Sql("DELETE FROM taxes");
    Sql("DELETE FROM currencies");
    Sql("DELETE FROM currencies_exchanges");
    // The spaces around PED are intended: the customs test expects this item to be handled like
    // one with the bare code. Lines of the NOTINV item get no transaction line.
    Sql("INSERT INTO items (Id, Company, Item_Number, Inventory_Control) VALUES ('PED', 'C1', 'PED', ' PED '), "
        "('SP', 'C1', 'SP', 'SERPED'), ('NI', 'C1', 'NI', 'NOTINV')");
    Parameters("processStock=on\n");
    assignment_.SetZRKUserSession(&session_);
  }
  // The text passed is the whole [Inventory] section, so a test that adds a setting states
  // processStock=on again.
  void Parameters(const std::string& inventory) { session_.ParametersDatabaseSet("[Inventory]\n" + inventory); }
  // A stock row of W1 (Record_Cancelled 0).
  void Stock(const std::string& id, const std::string& item, int line, const std::string& ending,
             const std::string& reserved, const std::string& extra_columns = "", const std::string& extra_values = "",
             const std::string& company = "C1") {
    // What a row can give is Ending_Inventory less Reserved_Quantity. The Line number sets the
    // order in which rows of an ordinary item are used.
    Sql("INSERT INTO inventory_stock (Id, Company, Item_Id, Warehouse_Id, Line, Record_Cancelled, Ending_Inventory, "
        "Reserved_Quantity" + extra_columns + ") VALUES ('" + id + "', '" + company + "', '" + item + "', 'W1', " +
        std::to_string(line) + ", 0, " + ending + ", " + reserved + extra_values + ")");
  }
  // The document's lines: Line:Quantity[:column...] in Line, Quantity order.
  std::string Lines(const std::string& document, const std::string& columns = "") {
    // Adding 0e0 turns the decimal into a double, so 4 prints without trailing zeros. CONCAT_WS
    // skips NULL arguments, and a missing value would shift the columns after it, so callers wrap
    // nullable columns in IFNULL.
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Line, Quantity + 0e0" + columns +
                  ") ORDER BY Line, Quantity DESC, Id SEPARATOR ' ') FROM purchases_sales_detail WHERE "
                  "Purchases_Sales_Id = '" + document + "'");
  }
  std::string TransactionLines(const std::string& columns = "") {
    // This reads the whole table, not one document, so a test that runs several documents has to
    // empty it in between.
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Line, Quantity + 0e0" + columns +
                  ") ORDER BY Line SEPARATOR ' ') FROM inventory_transactions_detail");
  }
  std::string Reserved() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', Reserved_Quantity + 0e0) ORDER BY Id) FROM inventory_stock");
  }
  std::string Outcome(const std::string& id) { return Status(id) + " " + LastStatus(id); }

  TprocessInventoryAssigment assignment_;
};

TEST_F(StockAssignment, AShipmentLineIsSplitOverItsStockRows) {
  // The free quantities are 4, 0, 3 and 5, the NULL reservation counting as zero. A line of 10
  // therefore takes 4 from S1, nothing from S2, 3 from S3 and the last 3 from S4.
  Stock("S1", "IT1", 1, "4", "0");
  Stock("S2", "IT1", 2, "2", "2");
  Stock("S3", "IT1", 3, "5", "2");
  Stock("S4", "IT1", 4, "5", "NULL");
  Stock("X1", "IT1", 0, "50", "0", "", "", "C2");  // another company's row
  Document("D1", "SS", 7, 10);
  Line("D1", 1, "IT1", "10", "0", ", Description, Stock_Batch", ", 'Widget', 'B1'");
  Line("D1", 2, "NI", "1", "0");
  ASSERT_EQ(assignment_.Execute_Bulk(), "OK");
  EXPECT_EQ(Outcome("D1"), "12 OK");
  // All three parts keep the description, but only the part of 4 keeps batch B1.
  EXPECT_EQ(Lines("D1", ", Description, IFNULL(Stock_Batch, '-')"),
            "1:4:Widget:B1 1:3:Widget:- 1:3:Widget:- 2:1:-");
  // Transaction lines are numbered afresh over the parts, not by document line. The closing colon
  // shows that the stock id is an empty string, since CONCAT_WS would have dropped a NULL together
  // with its colon.
  EXPECT_EQ(TransactionLines(", Item_Id, Inventory_stock_id"), "1:4:IT1: 2:3:IT1: 3:3:IT1:");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type_Code, Number, Description, Status, Warehouse_Id) FROM "
                   "inventory_transactions"),
            "Out|1|SS7|10|W1");
  EXPECT_EQ(Reserved(), "S1=4,S2=2,S3=5,S4=3,X1=0");

  // Done documents are not taken again.
  ASSERT_EQ(assignment_.Execute_Bulk(), "OK");
  // The document now stands at 12, and the bulk run picks shipments up at 10.
  EXPECT_EQ(Count("inventory_transactions"), 1);
}

TEST_F(StockAssignment, WhatTheRowsDoNotCoverStaysOnTheDocument) {
  // With ReservedSO on, the shortage does not stop the document, unlike in the stock check test
  // below, which leaves the setting out.
  Parameters("processStock=on\nReservedSO=on\n");
  Stock("S1", "IT1", 1, "4", "0", ", Identification, Customs_Declaration", ", 'X', 'P1'");
  Stock("S2", "IT1", 2, "2", "0");
  Document("D1", "SS", 1, 10);
  Line("D1", 1, "IT1", "10", "0");
  // A line naming its row takes that row only.
  Stock("N1", "IT2", 9, "2", "0");
  Line("D1", 2, "IT2", "5", "0", ", Inventory_Stock_Id", ", 'N1'");
  ASSERT_EQ(assignment_.Execute("D1"), "OK");
  EXPECT_EQ(Outcome("D1"), "12 OK");
  // The rows cover 4 and 2 of the first line's 10, leaving 4, and N1 covers 2 of the second line's
  // 5, leaving 3. Those remainders stay as document lines but have no transaction line, so the
  // transaction holds 8 of the 15 units.
  EXPECT_EQ(Lines("D1", ", IFNULL(Inventory_Stock_Id, '-')"), "1:4:- 1:4:- 1:2:- 2:3:- 2:2:N1");
  EXPECT_EQ(TransactionLines(", Inventory_stock_id"), "1:4: 2:2: 3:2:N1");
  EXPECT_EQ(Reserved(), "N1=0,S1=0,S2=0");  // orders reserve when ReservedSO is on
  EXPECT_EQ(Scalar("SELECT SUM(Quantity) + 0e0 FROM purchases_sales_detail"), "15");
}

TEST_F(StockAssignment, CustomsDeclarationsOldestFirst) {
  // P1 has the lower line number but the later date. Three units must come as 2 from P2 and 1 from
  // P1, where line order would give the reverse. P3 could cover all three alone if it had a
  // declaration.
  Stock("P1", "PED", 1, "2", "0", ", Customs, Customs_Declaration, Customs_Declaration_Date",
        ", 'Aduana B', '24 47 3807 4000002', '2024-03-02'");
  Stock("P2", "PED", 2, "2", "0", ", Customs, Customs_Declaration, Customs_Declaration_Date",
        ", 'Aduana A', '24 47 3807 4000001', '2024-01-05'");
  Stock("P3", "PED", 3, "9", "0", ", Customs", ", 'none'");  // no declaration: not a candidate
  // The doubled quote is SQL for the serial SER'1, so the test also proves that a quote survives
  // being copied to the document and the transaction. The SERPED item needs both a serial and a
  // declaration.
  Stock("Q1", "SP", 1, "1", "0", ", Identification, Customs, Customs_Declaration, Customs_Declaration_Date",
        ", 'SER''1', 'A', 'P9', '2024-02-01'");
  Stock("Q2", "SP", 2, "1", "0", ", Customs_Declaration", ", 'P8'");  // no serial
  Document("D1", "SS", 3, 10);
  Line("D1", 1, "PED", "3", "0");
  Line("D1", 2, "SP", "1", "0");
  ASSERT_EQ(assignment_.Execute("D1"), "OK");
  EXPECT_EQ(Outcome("D1"), "12 OK");
  // The document line holds the date as day/month/year text, so 05/01/2024 is 5 January; the
  // transaction holds a real date.
  EXPECT_EQ(Lines("D1", ", Customs_Declaration, Customs_Declaration_Date, IFNULL(Identification, '-')"),
            "1:2:24 47 3807 4000001:05/01/2024:- 1:1:24 47 3807 4000002:02/03/2024:- 2:1:P9:01/02/2024:SER'1");
  EXPECT_EQ(TransactionLines(", Customs, DATE(Customs_Declaration_Date), IFNULL(Identification, '-')"),
            "1:2:Aduana A:2024-01-05:- 2:1:Aduana B:2024-03-02:- 3:1:A:2024-02-01:SER'1");
}

TEST_F(StockAssignment, TheStockCheckStopsAShipmentBeforeAnythingIsWritten) {
  // All 3 units are reserved, yet the message reports a stock of 3, and D3 below passes the check
  // with a quantity of 3. The check therefore measures Ending_Inventory without taking off
  // reservations.
  Stock("S1", "IT1", 1, "3", "3");
  Document("D1", "SS", 4, 10);
  Line("D1", 1, "IT1", "5", "0");
  ASSERT_EQ(assignment_.Execute("D1"), "OK");
  EXPECT_EQ(Outcome("D1"), "9 Stock Error Ln:1 Item_Id:IT1 Inventory Stock= 3 Quantity required=5");
  EXPECT_EQ(Count("inventory_transactions"), 0);
  // No transaction number is used up either, so the check comes before the number is drawn.
  EXPECT_EQ(Count("next_numbers"), 0);

  Document("D2", "SS", 5, 10);
  Line("D2", 1, "NULL", "1", "0");
  EXPECT_EQ(assignment_.Check_Assigment_Stock("D2"), "No Item_ID Stock Error Ln:1");

  // An empty warehouse is measured in the default one, whose ids keep their case.
  Sql("INSERT INTO warehouses (Id, Company, Description) VALUES ('Wd', 'C1', 'Default')");
  Sql("UPDATE inventory_stock SET Warehouse_Id = 'Wd'");
  Document("D3", "SS", 6, 10);
  Sql("UPDATE purchases_sales_master SET Warehouse_Id = '' WHERE Id = 'D3'");
  Line("D3", 1, "IT1", "3", "0");
  EXPECT_NE(assignment_.Check_Assigment_Stock("D3"), "OK");
  Parameters("processStock=on\nDefaultWarehouse=Wd\n");
  EXPECT_EQ(assignment_.Check_Assigment_Stock("D3"), "OK");
  ASSERT_EQ(assignment_.Execute("D3"), "OK");
  EXPECT_EQ(Outcome("D3"), "12 OK");
  EXPECT_EQ(Lines("D3"), "1:3");  // no candidate rows in the empty warehouse

  // Switched off, nothing is touched.
  Document("D4", "SS", 8, 10);
  Parameters("processStock=off\n");
  // Both calls answer OK although nothing was done, so the answer alone does not show that a
  // document was processed.
  EXPECT_EQ(assignment_.Execute_Bulk(), "OK");
  EXPECT_EQ(assignment_.Execute("D4"), "OK");
  EXPECT_EQ(Status("D4"), "10");
}

TEST_F(StockAssignment, AFailingLineKeepsOnlyTheNineAndItsHeader) {
  Parameters("processStock=on\nReservedSO=off\n");
  Stock("S1", "IT1", 1, "2", "0");
  Stock("S2", "IT1", 2, "2", "0");
  // The 2 in the error text is the document's number; the transaction itself gets number 1.
  Document("D1", "OT", 2, 10);  // another type: shipment branch, no stock check, an "In" transaction
  Line("D1", 1, "IT1", "3", "0");
  Line("D1", 2, "NULL", "1", "0");
  EXPECT_EQ(assignment_.Execute("D1"), "Error: INV-TRANS No.2 Ln.2 (DAT)Item_Id");
  EXPECT_EQ(Outcome("D1"), "9 Error: INV-TRANS No.2 Ln.2 (DAT)Item_Id");
  EXPECT_EQ(Lines("D1"), "1:3 2:1");
  EXPECT_EQ(Reserved(), "S1=0,S2=0");
  EXPECT_EQ(Count("inventory_transactions_detail"), 0);
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type_Code, Number, Status, Last_Status) FROM inventory_transactions"),
            "In|1|9|Error: INV-TRANS No.2 Ln.2 (DAT)Item_Id");
}

TEST_F(StockAssignment, ReceptionsAndCreditNotes) {
  Document("R1", "PR", 3, 10);
  Line("R1", 1, "NI", "1", "0");
  Line("R1", 2, "IT1", "2", "0", ", Local_Unit_Cost_Price, BaseItem_Currency_Id", ", 12.5, 'USD'");
  Line("R1", 3, "IT1", "0", "0");
  // The date is read as day/month/year, so it arrives in the transaction as 3 April.
  Line("R1", 4, "PED", "1", "0", ", Customs_Declaration, Customs_Declaration_Date", ", 'P7', '03/04/2024'");
  ASSERT_EQ(assignment_.Execute("R1"), "OK");
  EXPECT_EQ(Outcome("R1"), "12 OK");
  EXPECT_EQ(TransactionLines(", Unit_Cost_Price + 0e0, IFNULL(BaseItem_Currency_Id, '-'), "
                             "IFNULL(Customs_Declaration, '-'), IFNULL(DATE(Customs_Declaration_Date), '-')"),
            "2:2:12.5:USD:-:- 4:1:-:P7:2024-04-03");  // a null cost is not written
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type_Code, Description) FROM inventory_transactions"), "In|PR3");
  Sql("DELETE FROM inventory_transactions_detail");

  // A credit note takes the first declaration of its item in the warehouse.
  Stock("P1", "PED", 2, "0", "0", ", Customs, Customs_Declaration, Customs_Declaration_Date",
        ", 'Aduana', 'P-2', '2024-01-05'");
  Stock("P0", "PED", 1, "0", "0", ", Customs, Customs_Declaration", ", 'Aduana', 'P-1'");
  // P0 is cancelled, has no stock and no date, yet its declaration P-1 is the one expected below:
  // the row with the lowest line number wins.
  Sql("UPDATE inventory_stock SET Record_Cancelled = 1 WHERE Id = 'P0'");
  // Credit notes wait at 8 and end at 10, where shipments and receptions go from 10 to 12. The
  // document id C1 has nothing to do with the company of that name.
  Document("C1", "SC", 4, 8);
  Line("C1", 1, "IT1", "1", "0");
  Line("C1", 2, "PED", "1", "0");
  ASSERT_EQ(assignment_.Execute_Bulk(), "OK");
  EXPECT_EQ(Outcome("C1"), "10 OK");
  EXPECT_EQ(Lines("C1", ", IFNULL(Customs_Declaration, '-')"), "1:1:- 2:1:P-1");
  EXPECT_EQ(TransactionLines(", Customs_Declaration"), "2:1:P-1");

  // Without a declaration: both texts, and the first line's copy is undone.
  Document("C2", "SC", 5, 8);
  Line("C2", 1, "PED", "1", "0");
  Line("C2", 2, "SP", "1", "0");
  Sql("UPDATE items SET Inventory_Control = 'PED' WHERE Id = 'SP'");
  // The call answers OK although the document ends at 9, so the failure shows only in the status.
  // The transaction is number 3, after those of R1 and C1.
  ASSERT_EQ(assignment_.Execute("C2"), "OK");
  EXPECT_EQ(Outcome("C2"), "9 Error: Producto SP sin Pedimentos Ln.2");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Status, Description) FROM inventory_transactions WHERE Number = 3"),
            "9|Error: Producto SP sin Pedimentos SC5");
  EXPECT_EQ(Lines("C2", ", IFNULL(Customs_Declaration, '-')"), "1:1:- 2:1:-");
}

TEST_F(StockAssignment, ShipmentAmountsAreComputedAgain) {
  Parameters("processStock=on\nReservedSO=on\n");
  Sql("INSERT INTO taxes (Id, Company, Tax_Type, Percentage) VALUES ('IEPS8', 'C1', 'IEPS', 8), "
      "('IVA16', 'C1', 'IVA', 16), ('RET10', 'C1', 'ISR', 10)");
  Sql("INSERT INTO currencies (Id, Company, Local_Currency) VALUES ('MXN', 'C1', 1), ('USD', 'C1', 0), "
      "('EUR', 'C1', 0)");
  // The rate is taken for the document's own date, 15 May, so the 99 of the day before must not
  // appear. EUR has no rate and falls back to 1.
  Sql("INSERT INTO currencies_exchanges (Id, Currency, Company, Date, Exchange) VALUES "
      "('x1', 'USD', 'C1', '2024-05-15', 17.5), ('x2', 'USD', 'C1', '2024-05-14', 99)");
  Document("D1", "SS", 1, 10);
  Sql("UPDATE purchases_sales_master SET Discount_Percentage = 10 WHERE Id = 'D1'");
  Line("D1", 1, "NI", "1", "0",
       ", BaseItem_Unit_Cost_Price, Document_Tax_Sales1_Id, Document_Tax_Sales2_Id, Document_Tax_Retention1_Id",
       ", 100, 'IEPS8', 'IVA16', 'RET10'");
  Line("D1", 2, "NI", "2", "0", ", BaseItem_Currency_Id, BaseItem_Unit_Cost_Price", ", 'USD', 2");
  Line("D1", 3, "NI", "1", "0", ", BaseItem_Currency_Id, BaseItem_Unit_Cost_Price", ", 'EUR', 15.555");
  ASSERT_EQ(assignment_.Execute("D1"), "OK");
  EXPECT_EQ(Lines("D1", ", BaseItem_Currency_Id, BaseItem_Currency_Exchange + 0e0, Local_Unit_Cost_Price + 0e0, "
                        "Document_Subtotal + 0e0, Document_Tax_Sales1_Amount + 0e0, Document_Tax_Sales2_Amount + 0e0, "
                        "Document_Tax_Retention1_Amount + 0e0, Document_Total_Amount + 0e0"),
            "1:1:MXN:1:100:100:8:17.28:10:115.28 2:2:USD:17.5:35:70:0:0:0:70 3:1:EUR:1:15.56:15.56:0:0:0:15.56");
  // The subtotals 100 + 70 + 15.56 give 185.56, and the 10% discount is 18.556, not rounded to
  // cents. The taxes are not reduced by the discount: 185.56 - 18.556 + 25.28 - 10 = 182.284.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Total_Subtotal + 0e0, Total_Discount + 0e0, Total_Tax_Sales + 0e0, "
                   "Total_Tax_Retentions + 0e0, Total_Amount + 0e0) FROM purchases_sales_master WHERE Id = 'D1'"),
            "185.56|18.556|25.28|10|182.284");
}

}  // namespace
}  // namespace brulon
