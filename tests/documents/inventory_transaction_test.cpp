// The kardex posting of inventory transactions against the local server.
#include "documents/inventory_transaction.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/value.h"
#include "documents_fixture.h"

namespace brulon {
namespace {

using test::DocumentsTest;

// The code is the key of a stock position, so any change in its segments would make later postings
// open new positions instead of continuing the old ones.
TEST(KardexUniqueCode, SegmentsByKardexType) {
  struct Case {
    Value warehouse, item, batch, serial;
    int64_t type;
    std::string code;
  };
  // A segment that is not tracked becomes #. An unknown type such as 7 behaves like 0. Type 3 adds
  // two more # segments at the end, so its codes differ in shape from the rest. An empty warehouse
  // or item also becomes #, but an empty tracked batch or serial stays as an empty segment.
  const std::vector<Case> cases = {
      {Value("W"), Value("I"), Value("B"), Value("S"), 0, "|W|I|#|#|"},
      {Value("W"), Value("I"), Value("B"), Value("S"), 7, "|W|I|#|#|"},
      {Value("W"), Value("I"), Value("B"), Value("S"), 1, "|W|I|B|#|"},
      {Value("W"), Value("I"), Value("B"), Value("S"), 2, "|W|I|#|S|"},
      {Value("W"), Value("I"), Value("B"), Value("S"), 3, "|W|I|B|S|#|#|"},
      {Value("W"), Value("I"), Value(""), Value("S"), 1, "|W|I||#|"},  // a tracked batch left empty
      {Value(""), Value(""), Value(), Value(), 0, "|#|#|#|#|"},         // untracked nulls are not read
      {Value("W"), Value("I"), Value("B'x"), Value(""), 3, "|W|I|B'x||#|#|"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KardexUniqueCode(c.warehouse, c.item, c.batch, c.serial, c.type), c.code) << c.code;

  // Null tracked segments and codes over 60 characters cannot name a position.
  EXPECT_THROW(KardexUniqueCode(Value(), Value("I"), Value(), Value(), 0), std::invalid_argument);
  // Null and empty differ here: an empty warehouse or item is written as #, a null one is refused
  // whatever the type.
  EXPECT_THROW(KardexUniqueCode(Value("W"), Value(), Value(), Value(), 0), std::invalid_argument);
  EXPECT_THROW(KardexUniqueCode(Value("W"), Value("I"), Value(), Value("S"), 1), std::invalid_argument);
  EXPECT_THROW(KardexUniqueCode(Value("W"), Value("I"), Value("B"), Value(), 2), std::invalid_argument);
  // The lengths add up to exactly 60: 11 for the bar and warehouse, 2 for the item, 11 for the
  // batch, 31 for the serial and 5 for the closing |#|#|.
  const Value batch("BATCH00010"), serial(std::string(30, 's'));
  EXPECT_EQ(KardexUniqueCode(Value("WAREHOUS10"), Value("I"), batch, serial, 3).size(), 60u);
  // One more character in the item makes 61, which is refused and not cut, since a shortened code
  // could name another position.
  EXPECT_THROW(KardexUniqueCode(Value("WAREHOUS10"), Value("IT"), batch, serial, 3), std::invalid_argument);
}

// Tests store transactions, run the posting and read the positions back by their unique code. The
// checks in TearDown run after each of them, so a new test gets the kardex rules verified without
// asserting them itself.
class KardexPosting : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The tests and the checks in TearDown count over the whole table, so detail rows left from
    // the setup would upset them.
    Sql("DELETE FROM inventory_kardex_detail");
    Sql("INSERT INTO items (Id, Company, Item_Number, Inventory_Kardex_Type) VALUES ('IT3', 'C1', 'IT3', 3), "
        "('IT9', 'C1', 'IT9', NULL)");
    posting_.SetZRKUserSession(&session_);
  }

  // After every test: the kardex keeps its invariants.
  void TearDown() override {
    // The checks need the test tables, so they run only when scratch_ is set and the test was not
    // skipped. The base TearDown runs in either case.
    if (scratch_ && !IsSkipped()) {
      // A position's current line has status 70 and is not cleared. The test for "not 1" catches
      // both a position with none and one with two, which would make the next posting's starting
      // point unclear.
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM inventory_kardex k WHERE (SELECT COUNT(*) FROM inventory_kardex_detail d "
                       "WHERE d.Inventory_Kardex_Id = k.Id AND d.Status = 70 AND d.Cleared = 0) <> 1"),
                "0")
          << "a position without exactly one current line";
      // Just two states are allowed: current at 70, or replaced at 71 with Cleared set. A line at
      // 71 that is not cleared counts as broken.
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM inventory_kardex_detail WHERE Status <> 70 AND NOT (Status = 71 AND "
                       "Cleared = 1)"),
                "0");
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM (SELECT Inventory_Kardex_Id FROM inventory_kardex_detail GROUP BY "
                       "Inventory_Kardex_Id HAVING MIN(Line) <> 1 OR MAX(Line) <> COUNT(*) OR "
                       "COUNT(DISTINCT Line) <> COUNT(*)) gaps"),
                "0")
          << "line numbers with a gap";
      // The header repeats the balances of the current line, with one exception: at zero on-hand
      // it shows value 0, while the line may keep a rounding residue.
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM inventory_kardex k JOIN inventory_kardex_detail d ON "
                       "d.Inventory_Kardex_Id = k.Id AND d.Status = 70 WHERE k.Stock_OnHand <> d.Stock_OnHand OR "
                       "k.Stock_OnOrder <> d.Stock_OnOrder OR k.Stock_Committed <> d.Stock_Committed OR "
                       "k.Stock_OnHandAveragePrice <> d.Stock_OnHandAveragePrice OR k.Stock_OnHandValue <> "
                       "IF(d.Stock_OnHand = 0, 0, d.Stock_OnHandValue)"),
                "0")
          << "a header that differs from its current line";
      // Ordered, Committed, Cost and Begin lines add nothing to this sum, so none of them may
      // change the on-hand stock.
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM inventory_kardex k WHERE k.Stock_OnHand <> (SELECT "
                       "IFNULL(SUM(IF(d.Type_Code = 'In', d.Quantity, 0) - IF(d.Type_Code = 'Out', d.Quantity, 0)), 0) "
                       "FROM inventory_kardex_detail d WHERE d.Inventory_Kardex_Id = k.Id)"),
                "0")
          << "on-hand other than the posted In less Out";
    }
    // The base runs last because the checks above still query through the fixture.
    DocumentsTest::TearDown();
  }

  // Status 10 is the default for a transaction waiting to be posted. The date is fixed, and the
  // source document is derived from the id, so both can be recognised in the kardex.
  void Transaction(const std::string& id, int number, int status = 10, const std::string& company = "C1") {
    Sql("INSERT INTO inventory_transactions (Id, Number, Status, DateTime, Source_Document, Company) VALUES ('" + id +
        "', " + std::to_string(number) + ", " + std::to_string(status) + ", '2024-05-15 10:00:00', 'doc-" + id +
        "', '" + company + "')");
  }
  // A line; `values` fills Action, Quantity, Value, Warehouse_Id, Item_Id
  // and the further `columns`.
  void TransactionLine(const std::string& transaction, int line, const std::string& values,
                       const std::string& columns = "", const std::string& extra_values = "",
                       const std::string& company = "C1") {
    Sql("INSERT INTO inventory_transactions_detail (Id, Inventory_Transaction_Id, Line, Company, Action, Quantity, "
        "Value, Warehouse_Id, Item_Id" + columns + ") VALUES ('" + transaction + "-" + std::to_string(line) + "', '" +
        transaction + "', " + std::to_string(line) + ", '" + company + "', " + values + extra_values + ")");
  }
  // The current line of a position: on-hand|value|average|on-order|committed.
  std::string Current(const std::string& code, const std::string& company = "C1") {
    // Only the line at status 70 is joined, so the result is the balance after the last posting.
    // The code goes into the SQL as it is, and a quote inside it has to be doubled by the caller.
    return Scalar("SELECT CONCAT_WS('|', d.Stock_OnHand + 0e0, d.Stock_OnHandValue + 0e0, d.Stock_OnHandAveragePrice + 0e0, "
                  "d.Stock_OnOrder + 0e0, d.Stock_Committed + 0e0) FROM inventory_kardex k JOIN inventory_kardex_detail d "
                  "ON d.Inventory_Kardex_Id = k.Id AND d.Status = 70 WHERE k.Kardex_Unique_Code = '" + code +
                  "' AND k.Company = '" + company + "'");
  }
  // Unlike Current, this looks up by code alone. Use it only for a code that one company holds,
  // because the same code may exist once per company.
  std::string Header(const std::string& code, const std::string& columns) {
    return Scalar("SELECT CONCAT_WS('|', " + columns + ") FROM inventory_kardex WHERE Kardex_Unique_Code = '" + code +
                  "'");
  }
  std::string Costs(const std::string& item) {
    return Scalar("SELECT CONCAT_WS('|', Average_Cost + 0e0, Last_Cost + 0e0) FROM items WHERE Id = '" + item + "'");
  }
  std::string TransactionStatus(const std::string& id) {
    // A null Last_Status is shown as empty, so "70|" means posted without any message.
    return Scalar("SELECT CONCAT_WS('|', Status, IFNULL(Last_Status, '')) FROM inventory_transactions WHERE Id = '" + id + "'");
  }

  TProcessInventoryTransaction posting_;
};

TEST_F(KardexPosting, InThenOutThenASecondRunDoesNothing) {
  Transaction("T1", 1);
  // The In line gives 10 units worth 100, an average of 10. The Out line's own value of 999 is not
  // used for the stock: 3 units leave at the average for 30, so 7 units worth 70 remain.
  TransactionLine("T1", 1, "'In', 10, 100, 'W1', 'IT1'");
  // Status 11 is picked up as well as 10.
  Transaction("T2", 2, 11);
  TransactionLine("T2", 1, "'Out', 3, 999, 'W1', 'IT1'");
  Transaction("T0", 3);  // no lines
  ASSERT_EQ(posting_.Execute_Bulk_v2(), "OK");
  // In lowers the on-order amount by its quantity and Out lowers the committed amount. With
  // nothing ordered or committed before, they go to -10 and -3, so these balances are not stopped
  // at zero.
  EXPECT_EQ(Current("|W1|IT1|#|#|"), "7|70|10|-10|-3");
  EXPECT_EQ(Header("|W1|IT1|#|#|", "Warehouse_Id, Item_Id, DateTime, Company, Stock_OnHandValue + 0e0"),
            "W1|IT1|2024-05-15 10:00:00|C1|70");
  const std::string lines =
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Line, Type_Code, Quantity + 0e0, Value + 0e0, Source_Document, Source_Line, "
      "Status) ORDER BY Line SEPARATOR ';') FROM inventory_kardex_detail";
  // A new position first gets a Begin line with zeros, and each later line then starts from the
  // one before. When a line is added, its predecessor goes from 70 to 71, so only the last is
  // current.
  EXPECT_EQ(Scalar(lines), "1|Begin|0|0|Inicial|0|71;2|In|10|100|doc-T1|0|71;3|Out|3|30|doc-T2|0|70");
  EXPECT_EQ(Costs("IT1"), "10|333");  // the last cost is the line's own value per unit
  // T0 has no lines and still ends at 70. Otherwise it would be picked up again in each run.
  for (const char* id : {"T1", "T2", "T0"}) EXPECT_EQ(TransactionStatus(id), "70|") << id;

  ASSERT_EQ(posting_.Execute_Bulk_v2(), "OK");
  // Still three lines: the status of the transactions is what keeps a second run from posting them
  // twice.
  EXPECT_EQ(Count("inventory_kardex_detail"), 3);

  // One line posted on its own continues the position.
  Transaction("T9", 9);
  TransactionLine("T9", 1, "'In', 1, 5, 'W1', 'IT1'");
  TQuery master("master"), line("line");
  // The *currentid* mark in the query is filled with the id passed as an argument, here T9. Both
  // datasets must be open before the line is posted, as header data and line data come from
  // different tables.
  ASSERT_EQ(session_.OpenDataset(master, "SELECT * FROM *database*.[inventory_transactions] WHERE [Id]='*currentid*'",
                                 "", "T9", "test"),
            "OK");
  ASSERT_EQ(session_.OpenDataset(line, "SELECT * FROM *database*.[inventory_transactions_detail] WHERE "
                                       "[Inventory_Transaction_Id]='*currentid*'", "", "T9", "test"),
            "OK");
  EXPECT_EQ(posting_.Execute_Detail_v2(master, line), "OK");
  // 70 + 5 = 75 over 8 units is 9.375, and the average is cut to 9.37, not rounded to 9.38.
  EXPECT_EQ(Current("|W1|IT1|#|#|"), "8|75|9.37|-11|-3");
  EXPECT_EQ(Count("inventory_kardex"), 1);
}

TEST_F(KardexPosting, AveragesAreTruncatedOnTheDecimalForm) {
  Transaction("T1", 1);
  // 57 / 100 is the case that goes wrong in binary arithmetic: 0.57 times 100 comes out just under
  // 57, and cutting that would give 0.56.
  TransactionLine("T1", 1, "'In', 100, 57, 'WA', 'IT1'");
  TransactionLine("T1", 2, "'In', 3, 2, 'WB', 'IT1'");
  // Cutting goes towards zero: -100 / 3 gives -33.33, where rounding down would give -33.34.
  TransactionLine("T1", 3, "'In', 3, -100, 'WC', 'IT1'");
  // Emptying a position leaves the residue on the line, not on the header.
  TransactionLine("T1", 4, "'In', 3, 100, 'WD', 'IT1'");
  // The average is 33.33, so 3 units leave for 99.99 and 0.01 of the 100 stays behind.
  TransactionLine("T1", 5, "'Out', 3, 0, 'WD', 'IT1'");
  Transaction("T2", 2);
  // The next In starts from the value on the line, not from the header's 0: 0.01 + 5 = 5.01.
  // Taking the header as the start would lose the residue.
  TransactionLine("T2", 1, "'In', 1, 5, 'WD', 'IT1'");
  // A revaluation moves no quantity; a line without quantity costs its value.
  TransactionLine("T2", 2, "'Cost', NULL, 12.345, 'WE', 'IT1'");
  ASSERT_EQ(posting_.Execute_Bulk_v2(), "OK");
  EXPECT_EQ(Current("|WA|IT1|#|#|"), "100|57|0.57|-100|0");
  EXPECT_EQ(Current("|WB|IT1|#|#|"), "3|2|0.66|-3|0");
  EXPECT_EQ(Current("|WC|IT1|#|#|"), "3|-100|-33.33|-3|0");
  // The first three figures come from the Out line, the last from the header. The header already
  // shows 5.01 because T2 was posted in the same run.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', d.Stock_OnHand + 0e0, d.Stock_OnHandValue + 0e0, d.Stock_OnHandAveragePrice + 0e0, "
                   "k.Stock_OnHandValue + 0e0) FROM inventory_kardex k JOIN inventory_kardex_detail d ON "
                   "d.Inventory_Kardex_Id = k.Id WHERE k.Kardex_Unique_Code = '|WD|IT1|#|#|' AND d.Type_Code = 'Out'"),
            "0|0.01|0|5.01");
  // On-order is -4, from the In quantities 3 and 1, and the committed -3 comes from the Out line.
  EXPECT_EQ(Current("|WD|IT1|#|#|"), "1|5.01|5.01|-4|-3");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Quantity + 0e0, Value + 0e0) FROM inventory_kardex_detail WHERE Type_Code = "
                   "'Cost'"),
            "0|12.345");
  // The last cost is cut as well, from 12.345 to 12.34. The average is that of the last position
  // posted, which is 0 here.
  EXPECT_EQ(Costs("IT1"), "0|12.34");  // the Cost line's position holds no units
}

TEST_F(KardexPosting, PositionsByKardexTypeAndCompany) {
  // Numbers decide the order across companies; two lines on one position
  // follow each other.
  Transaction("T2", 2, 10, "C2");
  // This is stored before T1 but has the higher number, so it is posted after it. It uses the same
  // warehouse and item as T1 to show that the company separates positions.
  TransactionLine("T2", 1, "'In', 4, 40, 'W1', 'IT1'", "", "", "C2");
  Transaction("T1", 1);
  TransactionLine("T1", 1, "'In', 2, 10, 'W1', 'IT2'", ", Stock_Batch, Item_Serial", ", 'B''1', 'S1'");
  TransactionLine("T1", 2, "'In', 2, 30, 'W1', 'IT1'");
  // For Ordered and Committed the amount is read from the column of that name, and Quantity may be
  // null.
  TransactionLine("T1", 3, "'Ordered', NULL, 0, 'W1', 'IT1'", ", Ordered", ", 5");
  TransactionLine("T1", 4, "'Committed', NULL, 0, 'W1', 'IT1'", ", Committed", ", 2");
  ASSERT_EQ(posting_.Execute_Bulk_v2(), "OK");
  // On-order starts at 0, the In line takes it to -2 and the order of 5 brings it to 3. Committed
  // goes from 0 to 2, and neither line touches stock or average.
  EXPECT_EQ(Current("|W1|IT1|#|#|"), "2|30|15|3|2");
  EXPECT_EQ(Current("|W1|IT1|#|#|", "C2"), "4|40|10|-4|0");
  EXPECT_EQ(Current("|W1|IT2|B''1|#|"), "2|10|5|-2|0");  // the quote is data
  // IT2 is tracked by batch only, so the code has # for the serial. The serial is still stored on
  // the header for information.
  EXPECT_EQ(Header("|W1|IT2|B''1|#|", "Stock_Batch, Item_Serial"), "B'1|S1");
  // Four lines: Begin, In, Ordered and Committed. The C2 posting on the same code has a numbering
  // of its own.
  EXPECT_EQ(Scalar("SELECT MAX(d.Line) FROM inventory_kardex_detail d JOIN inventory_kardex k ON k.Id = "
                   "d.Inventory_Kardex_Id WHERE k.Kardex_Unique_Code = '|W1|IT1|#|#|' AND k.Company = 'C1'"),
            "4");
  // Average cost belongs to the item and not to the company. C1 had set it to 15, and the later C2
  // posting replaces it with 40 / 4 = 10.
  EXPECT_EQ(Costs("IT1"), "10|10");  // C2 posted last: its average wins

  // A changed kardex type continues in new positions.
  Sql("UPDATE items SET Inventory_Kardex_Type = 3 WHERE Id = 'IT2'");
  Transaction("T3", 3);
  TransactionLine("T3", 1, "'In', 1, 7, 'W1', 'IT2'", ", Stock_Batch, Item_Serial", ", 'B''1', 'S1'");
  ASSERT_EQ(posting_.Execute_Bulk_v2(), "OK");
  // With type 3 the code gains the serial and two more segments, so it matches no existing
  // position and starts from zero. The old position keeps its 2 units; nothing is moved across.
  EXPECT_EQ(Current("|W1|IT2|B''1|S1|#|#|"), "1|7|7|-1|0");
  EXPECT_EQ(Current("|W1|IT2|B''1|#|"), "2|10|5|-2|0");
}

TEST_F(KardexPosting, AFailingLineUndoesItsTransactionOnly) {
  Transaction("T5", 5);
  // This line can be posted and comes before the bad one, so the test shows that it is taken back
  // with the rest of T5.
  TransactionLine("T5", 1, "'In', 1, 1, 'W1', 'IT1'");
  TransactionLine("T5", 2, "NULL, 9, 9, NULL, 'IT1'");  // moves nothing, needs no warehouse
  TransactionLine("T5", 3, "'In', 1, 1, NULL, 'IT1'");
  TransactionLine("T5", 4, "'In', 1, 1, 'W1', 'IT1'");
  TransactionLine("T5", 5, "'In', 1, 1, 'W1', 'IT1'");
  Transaction("T6", 6);
  // A null serial is accepted because IT1 does not track serials. T7 has the matching failure: IT2
  // tracks batches, so its null batch is refused.
  TransactionLine("T6", 1, "'In', 2, 8, 'W1', 'IT1'", ", Item_Serial", ", NULL");
  // An action that moves nothing needs neither warehouse nor item, and it does not stop the
  // transaction from reaching 70.
  TransactionLine("T6", 2, "'Assign', 2, 8, NULL, NULL");
  Transaction("T7", 7);
  TransactionLine("T7", 1, "'In', 1, 1, 'W1', 'IT2'", ", Stock_Batch", ", NULL");
  Transaction("T8", 8);
  TransactionLine("T8", 1, "'In', 1, 1, 'W1', 'NOPE'");
  Transaction("T9", 9);
  // The code would have 27 + 30 + 5 = 62 characters, so the failure comes from its length and not
  // from a missing field.
  TransactionLine("T9", 1, "'In', 1, 1, 'WAREHOUS10', 'IT3'", ", Stock_Batch, Item_Serial",
                  ", 'BATCH00010', '" + std::string(30, 's') + "'");

  const std::string result = posting_.Execute_Bulk_v2();
  // Last_Status holds one message with the transaction number, the line number and the column at
  // fault.
  EXPECT_EQ(TransactionStatus("T5"), "9|Error: INV-TRANS No.5 Ln.3 (DAT)Warehouse_Id");
  EXPECT_EQ(TransactionStatus("T6"), "70|");
  EXPECT_EQ(TransactionStatus("T7"), "9|Error: INV-TRANS No.7 Ln.1 (DAT)Stock_Batch");
  EXPECT_EQ(TransactionStatus("T8"), "9|Error: INV-TRANS No.8 Ln.1 (DAT)Item_Id NOPE not found");
  EXPECT_TRUE(TransactionStatus("T9").starts_with("9|Error: INV-TRANS No.9 Ln.1 (DAT)Kardex_Unique_Code longer"))
      << TransactionStatus("T9");
  // The run goes on after a failure and joins the messages in number order, each with a leading
  // bar. The first 53 characters are the T5 message and the start of the next one.
  EXPECT_EQ(result.substr(0, 53), "|Error: INV-TRANS No.5 Ln.3 (DAT)Warehouse_Id|Error: ");
  EXPECT_EQ(Current("|W1|IT1|#|#|"), "2|8|4|-2|0");  // T6 alone
  // Positions opened by a failed transaction are undone as well, so no empty headers stay behind.
  EXPECT_EQ(Count("inventory_kardex"), 1);

  // Set aside at 9, the failed ones are not posted again.
  ASSERT_EQ(posting_.Execute_Bulk_v2(), "OK");
  // The two lines are the Begin and In of T6. The run answers OK because failed transactions are
  // no longer picked up, so their errors are reported once.
  EXPECT_EQ(Count("inventory_kardex_detail"), 2);
}

// The code's 60 are characters, as the column counts them: serials with "Ñ",
// "é" or a four-byte character that bring it to exactly 60 post and read back
// whole; one character more is refused.
TEST_F(KardexPosting, CodesAreMeasuredInCharacters) {
  const std::string head = "|WAREHOUS10|IT3|BATCH00010|";  // 27 characters, 5 more after the serial
  struct Case {
    std::string serial;
    // The first four serials have 28 characters, and 27 + 28 + 5 = 60. In bytes they take 28, 33,
    // 56 and 31, so a limit counted in bytes would refuse three of them. The last has 29
    // characters and gives 61.
    bool posts;
  } cases[] = {
      {std::string(28, 's'), true},
      {"\xC3\x91\xC3\x91\xC3\x91\xC3\x91\xC3\x91" + std::string(23, 's'), true},
      {[] { std::string e; for (int i = 0; i < 28; ++i) e += "\xC3\xA9"; return e; }(), true},
      {"\xF0\x9D\x84\x9E" + std::string(27, 's'), true},
      {"\xC3\x91" + std::string(28, 's'), false},
  };
  int number = 20;
  for (const Case& c : cases) {
    const std::string id = "T" + std::to_string(++number);
    Transaction(id, number);
    TransactionLine(id, 1, "'In', 1, 1, 'WAREHOUS10', 'IT3'", ", Stock_Batch, Item_Serial",
                    ", 'BATCH00010', '" + c.serial + "'");
    // The result is not checked because one case is meant to fail. The status of each transaction
    // tells the outcome, and a run per case keeps the messages apart.
    posting_.Execute_Bulk_v2();
    const std::string code = head + c.serial + "|#|#|";
    if (c.posts) {
      EXPECT_EQ(TransactionStatus(id), "70|") << c.serial;
      // Reading the row back by its full code proves that the column did not shorten it, and
      // CHAR_LENGTH counts characters as the check does.
      EXPECT_EQ(Header(code, "CHAR_LENGTH(Kardex_Unique_Code), Item_Serial"), "60|" + c.serial) << c.serial;
    } else {
      EXPECT_TRUE(TransactionStatus(id).starts_with("9|Error: INV-TRANS No." + std::to_string(number) +
                                                    " Ln.1 (DAT)Kardex_Unique_Code longer than 60"))
          << TransactionStatus(id);
    }
  }
}

// The first version: stock rows per slot and valuation layers.
class StockPosting : public KardexPosting {
 protected:
  // The fixture builds on KardexPosting and inherits its TearDown, so the kardex rules are checked
  // after these tests too.
  void SetUp() override {
    KardexPosting::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The tests count rows over whole tables and expect line numbers from 1, so both tables have
    // to start empty.
    Sql("DELETE FROM inventory_stock");
    Sql("DELETE FROM inventory_stock_valuation");
    Sql("UPDATE items SET Inventory_Control = 'NOTINV' WHERE Id = 'IT9'");
  }
  // In this version the type and the warehouses come from the transaction header, not from an
  // action on each line. Without a destination the column gets an empty string, not null.
  void Typed(const std::string& id, int number, const std::string& type, const std::string& destination = "") {
    Transaction(id, number);
    Sql("UPDATE inventory_transactions SET Type_Code = '" + type + "', Warehouse_Id = 'W1', "
        "Warehouse_Id_Destination = '" + destination + "' WHERE Id = '" + id + "'");
  }
  // Action and warehouse are null and the value is 0, so only quantity, item and unit cost are
  // given by the line. The item must bring its own quotes, which allows NULL to be passed.
  void Unit(const std::string& transaction, int line, const std::string& item, const std::string& quantity,
            const std::string& cost) {
    TransactionLine(transaction, line, "NULL, " + quantity + ", 0, NULL, " + item, ", Unit_Cost_Price", ", " + cost);
  }
  // The current stock rows: warehouse:item:line:beginning:in:out:ending:type.
  std::string StockRows() {
    // Replaced rows stay in the table with Record_Cancelled set. The filter leaves the current row
    // of each warehouse and item.
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Warehouse_Id, Item_Id, Line, Beginning_Inventory + 0e0, "
                  "Quantity_In + 0e0, Quantity_Out + 0e0, Ending_Inventory + 0e0, Source_Type_Code) ORDER BY "
                  "Warehouse_Id, Item_Id SEPARATOR ' ') FROM inventory_stock WHERE Record_Cancelled = 0");
  }
  std::string Layers() {
    // Cancelled layers are included here, so the text shows the whole history, with the flag as
    // the last figure.
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Line, Layer, Ending_Inventory + 0e0, Ending_Unit_Cost + 0e0, "
                  "Record_Cancelled) ORDER BY Line, Record_Cancelled SEPARATOR ' ') FROM inventory_stock_valuation");
  }
};

TEST_F(StockPosting, ATransferPostsInTwoRuns) {
  Typed("T1", 1, "In");
  Unit("T1", 1, "'IT1'", "10", "5");
  Unit("T1", 2, "'IT9'", "1", "5");  // not kept in stock: no stock row
  Typed("T2", 2, "Transfer", "W2");
  Unit("T2", 1, "'IT1'", "4", "5");
  ASSERT_EQ(posting_.Execute_Bulk(), "OK");
  // The first run takes 4 from W1, leaving 10 - 4 = 6, and adds nothing to W2 yet. The In of T1
  // has the lower number, so its 10 units are there before the transfer.
  EXPECT_EQ(StockRows(), "W1:IT1:2:10:0:4:6:Transfer");
  // Status 11 marks a transfer whose outgoing half is done. It tells the next run to post the
  // incoming half and not to take the goods out of W1 again.
  EXPECT_EQ(TransactionStatus("T2"), "11|");
  ASSERT_EQ(posting_.Execute_Bulk(), "OK");
  EXPECT_EQ(StockRows(), "W1:IT1:2:10:0:4:6:Transfer W2:IT1:1:0:4:0:4:Transfer");
  EXPECT_EQ(TransactionStatus("T2"), "70|");
  // Three rows: the replaced W1 row, the current W1 row and the W2 row. IT9 has none.
  EXPECT_EQ(Count("inventory_stock"), 3);
}

TEST_F(StockPosting, OutgoingTransactionsAreCheckedWhileStockIsOn) {
  // The check depends on this database setting, which has to be in place before the run.
  session_.ParametersDatabaseSet("[Inventory]\nprocessStock=on\n");
  Typed("T1", 1, "In");
  Unit("T1", 1, "'IT1'", "3", "5");
  ASSERT_EQ(posting_.Execute_Bulk(), "OK");
  Typed("T5", 5, "Out");
  Unit("T5", 1, "'IT1'", "10", "5");
  Typed("T6", 6, "AR");
  Unit("T6", 1, "'IT9'", "10", "5");  // never refused
  // Exactly the 3 units left are asked for, which is allowed and brings the stock to 0. The
  // refused T5 came first and used up nothing.
  Unit("T6", 2, "'IT1'", "3", "5");
  ASSERT_EQ(posting_.Execute_Bulk(), "OK");
  // The message names both figures and has no "Error:" prefix, so look at status 9 to detect a
  // refusal.
  EXPECT_EQ(TransactionStatus("T5"), "9|INV-TRANS No.5 Ln.1Quantity = 10  Available Stock = 3");
  EXPECT_EQ(TransactionStatus("T6"), "70|");
  EXPECT_EQ(StockRows(), "W1:IT1:2:3:0:3:0:AR");
}

TEST_F(StockPosting, MovingAverageCostOnlyWithTheAverageMethod) {
  Typed("T1", 1, "In");
  Unit("T1", 1, "'IT1'", "10", "5");
  Unit("T1", 2, "'IT1'", "10", "8");
  Typed("T2", 2, "Out");
  Unit("T2", 1, "'IT1'", "5", "1");
  posting_.CostMethod = "average";
  ASSERT_EQ(posting_.Execute_Bulk(), "OK");
  // After the second receipt the cost is (10 x 5 + 10 x 8) / 20 = 6.5. The issue of 5 leaves 15 at
  // 6.5, so it changes the quantity but not the cost. Each new layer cancels the one before.
  EXPECT_EQ(Layers(), "1:0:10:5:1 2:0:20:6.5:1 3:0:15:6.5:0");
  // The last cost stays 8 from the second receipt: the unit cost of 1 on the outgoing line is not
  // taken over.
  EXPECT_EQ(Costs("IT1"), "6.5|8");

  Sql("DELETE FROM inventory_stock_valuation");
  Typed("T3", 3, "In");
  Unit("T3", 1, "'IT1'", "10", "4");
  posting_.CostMethod = "";
  ASSERT_EQ(posting_.Execute_Bulk(), "OK");
  // Without a cost method a valuation row is still written, with zero quantity and cost. The
  // item's average becomes 0, while the last cost is still updated to 4.
  EXPECT_EQ(Layers(), "1:0:0:0:0");
  EXPECT_EQ(Costs("IT1"), "0|4");
}

TEST_F(StockPosting, FailuresSetTheTransactionAside) {
  Typed("T17", 17, "In");
  Unit("T17", 1, "'IT1'", "1", "1");
  Unit("T17", 2, "NULL", "1", "1");
  Typed("T18", 18, "Transfer");
  Unit("T18", 1, "'IT1'", "1", "1");
  // T17 fails on a line and names it. T18 fails on its header for lack of a destination, so its
  // text has no line number. Both messages are returned from the same run.
  EXPECT_EQ(posting_.Execute_Bulk(), "|Error: INV-TRANS No.17 Ln.2 (DAT)Item_Id|Error: INV-TRANS18 (DAT)Error: "
                                     "Warehouse_Id_Destination");
  EXPECT_EQ(TransactionStatus("T17"), "9|Error: INV-TRANS No.17 Ln.2 (DAT)Item_Id");
  EXPECT_EQ(Count("inventory_stock"), 0);  // its first line is undone with it
}

}  // namespace
}  // namespace brulon
