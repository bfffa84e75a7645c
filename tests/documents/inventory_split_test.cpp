// Splitting document lines by serial numbers and by kardex positions.
#include <gtest/gtest.h>

#include <string>

#include "documents/inventory_ps.h"
#include "documents_fixture.h"

namespace brulon {
namespace {

using test::DocumentsTest;

TEST(SerialLists, CountAndPositions) {
  // The count is the number of commas, so a list must start with one: three serials need three
  // commas. A lone comma counts as one empty serial.
  EXPECT_EQ(TProcessInventoryPS::CountIdentificationValue(",A,B,C"), 3);
  EXPECT_EQ(TProcessInventoryPS::CountIdentificationValue(","), 1);
  // Positions start at 1. Position 0 is the empty text before the leading comma.
  EXPECT_EQ(TProcessInventoryPS::Identification_number(",A,B,C", 0), "");
  EXPECT_EQ(TProcessInventoryPS::Identification_number(",A,B,C", 2), "B");
  // A position past the end returns the last serial and gives no sign of it, so compare the count
  // with the quantity before walking the list.
  EXPECT_EQ(TProcessInventoryPS::Identification_number(",A,B,C", 7), "C");
  EXPECT_EQ(TProcessInventoryPS::Identification_number(",A, B", 2), "B");   // the last one is trimmed
  EXPECT_EQ(TProcessInventoryPS::Identification_number(",A ,B", 1), "A ");  // the others are not
}

class LineSplitting : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    inventory_.SetZRKUserSession(&session_);
    inventory_.Name = "processInventoryPS";
  }
  // The text is line:quantity:serial:batch, with a dash for null and nothing for an empty string.
  // Adding 0e0 turns the decimal into a floating number, so 4.000000 prints as 4. Id breaks ties
  // if two lines share a number.
  std::string Lines(const std::string& document) {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Line, Quantity + 0e0, IFNULL(Identification, '-'), "
                  "IFNULL(Stock_Batch, '-')) ORDER BY Line, Id SEPARATOR ' ') FROM purchases_sales_detail WHERE "
                  "Purchases_Sales_Id = '" + document + "'");
  }
  // The serial is derived from the batch, so a split line shows which position it came from.
  // on_hand goes in as a bare number.
  void Position(const std::string& id, const std::string& warehouse, const std::string& on_hand,
                const std::string& date, const std::string& batch, const std::string& company = "C1") {
    Sql("INSERT INTO inventory_kardex (Id, Company, Item_Id, Warehouse_Id, Stock_OnHand, DateTime, Stock_Batch, "
        "Item_Serial) VALUES ('" + id + "', '" + company + "', 'IT1', '" + warehouse + "', " + on_hand + ", '" + date +
        "', '" + batch + "', 'S-" + batch + "')");
  }
  TProcessInventoryPS inventory_;
};

TEST_F(LineSplitting, SerialListsBecomeOneLineEach) {
  Document("D1", "PR", 1, 10);
  Line("D1", 1, "IT1", "1", "10", ", Identification", ", 'Z'");
  Line("D1", 2, "IT1", "3", "30", ", Identification, Stock_Batch", ", 'A,B,C', 'B''1'");
  Line("D1", 3, "IT1", "1", "10");
  Line("D1", 4, "IT1", "1", "10", ", Identification", ", ' '");
  ASSERT_EQ(inventory_.Split_Identification("D1"), "OK");
  EXPECT_EQ(Lines("D1"), "1:1:Z:- 2:1:A:B'1 3:1:-:- 4:1: :- 5:1:B:B'1 6:1:C:B'1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_detail WHERE Document_Subtotal = 30"), "3");

  Document("D2", "PR", 2, 10);
  Line("D2", 1, "IT1", "3", "0", ", Identification", ", 'A,B'");
  EXPECT_EQ(inventory_.Split_Identification("D2"),
            "Error: La cantidad no coincide con los números de serie registrados Línea: 1");
  Document("D3", "PR", 3, 10);
  // The comparison uses the exact quantity: 2.5 is not rounded or cut to match the two serials.
  // The message gives the Line value 4, although it is the document's only line.
  Line("D3", 4, "IT1", "2.5", "0", ", Identification", ", 'A,B'");
  EXPECT_EQ(inventory_.Split_Identification("D3"),
            "Error: La cantidad no coincide con los números de serie registrados Línea: 4");
  EXPECT_EQ(inventory_.Split_Identification("none"), "Error: purchases_sales_master no encontrado con id=none");
}

TEST_F(LineSplitting, ShipmentLinesTakeTheOldestPositions) {
  // The stock check measures W1, the positions come from the item's receiving
  // warehouse (W1 here), and another company's positions are never taken.
  Position("K2", "W1", "3", "2024-02-01", "L2");
  Position("K1", "W1", "4", "2024-01-01", "L1");
  Position("K3", "W1", "5", "2024-03-01", "L3");
  Position("K0", "W1", "0", "2023-01-01", "L0");
  Position("KX", "W1", "50", "2020-01-01", "LX", "C2");
  Document("D1", "SS", 1, 10);
  Line("D1", 1, "IT1", "10", "0");
  Line("D1", 2, "IT1", "2", "0");
  ASSERT_EQ(inventory_.Split_SS("D1"), "OK");
  EXPECT_EQ(Lines("D1"), "1:4:S-L1:L1 2:2:S-L1:L1 3:3:S-L2:L2 4:3:S-L3:L3");

  // A line the positions cannot cover takes back its quantity; its copies go.
  // (The stock check counts C2's position; the splitting does not take it.)
  Document("D2", "SS", 2, 10);
  // C1 holds 4 + 3 + 5 = 12, one less than asked, while the stock check sees 62 with the 50 of C2.
  // The failure therefore comes from the splitting itself.
  Line("D2", 1, "IT1", "13", "0", ", Identification", ", 'keep'");
  EXPECT_EQ(inventory_.Split_SS("D2"), "Error: No seencontraron suficientes lotes para al inventario línea: 1");
  // The quantity is back at 13, but serial and batch end up as empty strings: the 'keep' entered
  // before the split is not restored.
  EXPECT_EQ(Lines("D2"), "1:13::");

  // The stock check of the document's warehouse comes first.
  Document("D3", "SS", 3, 10);
  // 500 is more than the 62 the stock check counts, so the call ends with that check's message and
  // not the one about positions.
  Line("D3", 1, "IT1", "500", "0");
  EXPECT_EQ(inventory_.Split_SS("D3"), "Error: Cantidad insuficiente para la línea : 1");
}

}  // namespace
}  // namespace brulon
