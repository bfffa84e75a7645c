// Stock reservation of sales orders against the local server.
#include "documents/reserved_inventory.h"

#include <gtest/gtest.h>

#include <string>

#include "documents_fixture.h"

namespace brulon {
namespace {

using test::DocumentsTest;

// Runs eight sales orders through one bulk stock reservation against the same four stock rows,
// then runs a refused one again alone. SetUp refills inventory_stock and gives the reservation
// object its session. The test inserts documents and lines, calls Execute_Bulk or Execute, and
// reads back the document's status text and the reserved quantities. The orders share rows, so
// what O1 takes from S1 is no longer there for O2.
class StockReservation : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so this override
    // has to stop by itself before it runs SQL.
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DELETE FROM inventory_stock");
    // S1 has 10 - 4 = 6 free. S2 has a NULL Record_Cancelled and S3 a NULL Reserved_Quantity, two
    // NULLs with different outcomes below. X1 has stock, but for company C2.
    Sql("INSERT INTO inventory_stock (Id, Company, Item_Id, Warehouse_Id, Record_Cancelled, Ending_Inventory, "
        "Reserved_Quantity) VALUES ('S1', 'C1', 'IT1', 'W1', 0, 10, 4), ('S2', 'C1', 'IT1', 'W1', NULL, 10, 0), "
        "('S3', 'C1', 'IT1', 'W1', 0, 10, NULL), ('X1', 'C2', 'IT1', 'W1', 0, 10, 0)");
    reservation_.SetZRKUserSession(&session_);
  }
  std::string Reserved() {
    // CONCAT_WS leaves out a NULL Purchases_Sales_Id, so an unheld row reads "S2=0" with no
    // trailing "=". Adding 0e0 turns the quantity into a double, which prints without decimal
    // zeros.
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('=', Id, IFNULL(Reserved_Quantity, 0) + 0e0, Purchases_Sales_Id) "
                  "ORDER BY Id) FROM inventory_stock");
  }
  std::string Outcome(const std::string& id) { return Status(id) + " " + LastStatus(id); }
  TprocessReservedInventory reservation_;
};

TEST_F(StockReservation, OrdersReserveOrEndInNineWithNothingReserved) {
  Document("O1", "SO", 1, 10);
  // Takes exactly what is free: 4 + 6 = 10, the whole Ending_Inventory.
  Line("O1", 1, "IT1", "6", "0", ", Inventory_Stock_Id", ", 'S1'");
  Line("O1", 2, "IT1", "1", "0");  // names no stock row
  Document("O2", "SO", 2, 10);
  Line("O2", 1, "IT1", "1", "0", ", Inventory_Stock_Id", ", 'S1'");
  Document("O3", "SO", 3, 10);
  Line("O3", 1, "IT1", "2", "0", ", Inventory_Stock_Id", ", 'S3'");
  Line("O3", 2, "IT1", "9", "0", ", Inventory_Stock_Id", ", 'S3'");
  Document("O4", "SO", 4, 10);
  Line("O4", 1, "IT1", "1", "0", ", Inventory_Stock_Id", ", 'S2'");
  Document("O5", "SO", 5, 10);
  Line("O5", 1, "IT1", "1", "0", ", Inventory_Stock_Id", ", 'X1'");  // another company's row
  Document("O6", "SO", 6, 10);
  Line("O6", 1, "IT1", "1", "0", ", Inventory_Stock_Id", ", 'S3'");
  Line("O6", 2, "NULL", "1", "0");
  Document("O7", "SO", 7, 10);
  Line("O7", 1, "NULL", "1", "0");
  Document("O8", "SO", 8, 10);  // no lines

  // The bulk answer joins just the missing Item_Id errors of O6 and O7; the stock refusals of O2
  // to O5 are found on the documents alone.
  EXPECT_EQ(reservation_.Execute_Bulk(),
            "|Error: INV-TRANS No.6 Ln.2 (DAT)Item_Id|Error: INV-TRANS No.7 Ln.1 (DAT)Item_Id");
  EXPECT_EQ(Outcome("O1"), "70 OK");
  EXPECT_EQ(Outcome("O2"), "9 Error, el registro en la tabla inventory_stock no esta disponible. INV-TRANS No.2 Ln.1");
  EXPECT_EQ(Outcome("O3"), "9 Error, no es posible apartar la mercancía. INV-TRANS No.3 Ln.2");
  EXPECT_EQ(Outcome("O4"), "9 Error, el registro en la tabla inventory_stock no esta disponible. INV-TRANS No.4 Ln.1");
  EXPECT_EQ(Outcome("O5"), "9 Error, no existe el registro en la tabla inventory_stock. INV-TRANS No.5 Ln.1");
  EXPECT_EQ(Outcome("O6"), "9 Error: INV-TRANS No.6 Ln.2 (DAT)Item_Id");
  EXPECT_EQ(Outcome("O8"), "70 OK");
  // Only O1 reserved: the refused orders keep none of their lines' reservations.
  EXPECT_EQ(Reserved(), "S1=10=O1,S2=0,S3=0,X1=0");

  // Set back to 10 and with stock enough, a refused order reserves once.
  Sql("UPDATE inventory_stock SET Ending_Inventory = 20 WHERE Id = 'S3'");
  Sql("UPDATE purchases_sales_master SET Status = 10 WHERE Id = 'O3'");
  // With 20 in stock both lines fit, 2 + 9 = 11. A reservation left over from the refused run
  // would show as more than 11.
  EXPECT_EQ(reservation_.Execute("O3"), "OK");
  EXPECT_EQ(Outcome("O3"), "70 OK");
  EXPECT_EQ(Reserved(), "S1=10=O1,S2=0,S3=11=O3,X1=0");
}

}  // namespace
}  // namespace brulon
