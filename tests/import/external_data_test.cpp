// Staged outside rows to journals ("JE") and bank statement lines ("BK").
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database_away.h"
#include "import/external_data_import.h"
#include "import_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

class ExternalData : public ImportTest {
 protected:
  // A staged row of batch B1: id, then field number and text pairs.
  void Stage(const std::string& id, const std::vector<std::pair<int, std::string>>& fields,
             const std::string& batch = "B1") {
    // The batch and the company are filled in for every staged row, and a test names only the
    // fields it needs. The others stay out of the INSERT and take the column's default.
    std::string columns = "Id, Import_Batch_Id, Company", values = "'" + id + "', '" + batch + "', 'co1'";
    for (const auto& [number, text] : fields) {
      char name[16];
      // Three digits with leading zeros: 1 becomes Field001 and 43 becomes Field043.
      snprintf(name, sizeof name, "Field%03d", number);
      columns += std::string(", ") + name;
      // The text goes between the quotes as it is, so test data must not contain an apostrophe.
      values += ", '" + text + "'";
    }
    Sql("INSERT INTO import_data_external (" + columns + ") VALUES (" + values + ")");
  }
  void JournalRow(const std::string& id, const std::string& number, const std::string& order,
                  const std::string& debit = "10", const std::string& date = "20240315") {
    // Field 1 says which journal a row belongs to, and 34 and 35 its place there. Type " DRX " has
    // to arrive as "DR", trimmed and cut to two letters. The empty field 44 and the "-" of 45 must
    // both be read as zero.
    Stage(id, {{1, number}, {3, date}, {6, "Poliza " + number}, {8, "LOTE"}, {28, " DRX "}, {34, order},
               {35, order}, {36, "1000"}, {38, "linea"}, {43, debit}, {44, ""}, {45, "-"}, {48, "17.5"}});
  }
  std::string Tag(const std::string& id) {
    return Scalar("SELECT Process_Tags FROM import_data_external WHERE Id = '" + id + "'");
  }
};

TEST_F(ExternalData, JournalsBreakOnTheTextOfField001AndTakeTheirLinesInOrder) {
  // Staged out of order, both the journals and the two lines of 1001, so the import can't rely on
  // the order in which rows were stored.
  JournalRow("r3", "1002", "1");
  JournalRow("r2", "1001", "2", "1,234.50");
  JournalRow("r1", "1001", "1");
  JournalRow("r4", "9", "1");
  JournalRow("r5", "10", "1", "12.34567");
  ImportExternalData(session_, "B1", "JE");
  // Sorted here as numbers, unlike the order in which the import made them.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Number ORDER BY Number) FROM gl_journals_master"), "9,10,1001,1002");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_detail d JOIN gl_journals_master m ON m.Id = d.Id_Journal "
                   "WHERE m.Number = 1001"),
            "2");
  // The Reference of a journal is the id of the import batch, B1, while Id_Batch comes from field
  // 8.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', DATE(Date), Description, Id_Batch, Type_Doc, Reference, Company) FROM "
                   "gl_journals_master WHERE Number = 1001"),
            "2024-03-15|Poliza 1001|LOTE|DR|B1|co1");
  // Field 36 fills both Account and User_Field1, and the debit "1,234.50" loses its comma.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Line, Account, User_Field1, Debit, Credit, Source_Credit, "
                   "Source_Currency_Exchange_To_USD) FROM gl_journals_detail WHERE Line = 2"),
            "2|1000|1000|1234.5000|0.0000|0.0000|17.500000");
  // 12.34567 is kept to four decimals and rounded up.
  EXPECT_EQ(Scalar("SELECT Debit FROM gl_journals_detail d JOIN gl_journals_master m ON m.Id = d.Id_Journal WHERE "
                   "m.Number = 10"),
            "12.3457");
  // "10" sorts before "9" as text: the journal of 10 was made first.
  EXPECT_LT(Scalar("SELECT Id FROM gl_journals_master WHERE Number = 10"),
            Scalar("SELECT Id FROM gl_journals_master WHERE Number = 9"));
  EXPECT_EQ(Count("import_data_external", "Process_Tags = 'processImportOk'"), 5);
}

TEST_F(ExternalData, AFailingLineTagsItsWholeJournalAndARerunWorksOnlyUntaggedRows) {
  JournalRow("a1", "2001", "1");
  // The amount "1x" can't be read. The line before it in the same journal is good, and must not be
  // written without this one.
  JournalRow("a2", "2001", "2", "1x");
  JournalRow("b1", "2002", "1", "5", "2024-03-15");
  Stage("c1", {{1, ""}, {3, "20240315"}, {43, "1"}});
  // A good journal after three bad ones, to show that a failure ends only its own journal.
  JournalRow("d1", "2003", "1");
  ImportExternalData(session_, "B1", "JE");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Number) FROM gl_journals_master"), "2003");
  EXPECT_EQ(Count("gl_journals_detail"), 1);
  // The good line a1 carries the error of a2, so whoever corrects the batch sees that the whole
  // journal is still to be done.
  EXPECT_EQ(Tag("a1"), "processImportError:Error Message DecodeStrCurr:1x");
  EXPECT_EQ(Tag("a2"), Tag("a1"));
  EXPECT_EQ(Tag("b1").substr(0, 19), "processImportError:");  // a date that is not YYYYMMDD
  EXPECT_EQ(Tag("c1").substr(0, 19), "processImportError:");  // belongs to no journal
  // Longer error texts are cut, so that the tag with its prefix is at most 50 characters.
  EXPECT_LE(Tag("b1").size(), 50u);

  // Cleared tags are worked again; the others are left alone.
  Sql("UPDATE import_data_external SET Process_Tags = NULL, Field043 = '3' WHERE Id IN ('a1', 'a2')");
  JournalRow("e1", "2004", "1", "7", "20240316");
  ImportExternalData(session_, "B1", "JE");
  // 2003 is there once: its row was tagged by the first run and is not taken again. 2002 is still
  // missing because its error tag was not cleared.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Number ORDER BY Number) FROM gl_journals_master"), "2001,2003,2004");
  // These are a1, a2, d1 and e1. The rows b1 and c1 keep their errors.
  EXPECT_EQ(Count("import_data_external", "Process_Tags = 'processImportOk'"), 4);
  ImportExternalData(session_, "B1", "JE");
  EXPECT_EQ(Count("gl_journals_master"), 3);
  ImportExternalData(session_, "B1", "je");  // the kind is exact
  ImportExternalData(session_, "B2", "JE");
  EXPECT_EQ(Count("gl_journals_master"), 3);
}

// The database goes away while a journal is written: its rows and those of
// the journals after it stay untagged (the import stops and says so to its
// caller), and the next run imports every journal once.
TEST_F(ExternalData, RowsStayUntaggedWhileTheDatabaseIsAway) {
  // An INSERT into gl_journals_master is the point where the database goes away. During that time
  // both rows must be untagged and no journal left behind, "none,none|0". Afterwards both are
  // tagged and there are two journals.
  ExpectWaitsWhileTheDatabaseIsAway(
      *scratch_, {"two journals",
                  [&] {
                    // The step empties the three tables before it stages, so it can be run again
                    // without counting rows from an earlier round.
                    for (const char* table : {"import_data_external", "gl_journals_master", "gl_journals_detail"})
                      Sql(std::string("DELETE FROM ") + table);
                    JournalRow("r1", "1001", "1");
                    JournalRow("r2", "1002", "1");
                  },
                  [&] {
                    // Only TDatabaseAway is caught. It has to leave the import, because tagging
                    // the row with an error instead would keep the next run from taking it.
                    try {
                      ImportExternalData(session_, "B1", "JE");
                    } catch (const TDatabaseAway&) {
                      // The caller's row waits for the next cycle.
                    }
                  },
                  "gl_journals_master", "INSERT",
                  "SELECT CONCAT(GROUP_CONCAT(COALESCE(Process_Tags, 'none') ORDER BY Id), '|', (SELECT COUNT(*) "
                  "FROM gl_journals_master)) FROM import_data_external",
                  "none,none|0", "processImportOk,processImportOk|2"});
}

TEST_F(ExternalData, BankRowsBecomeStatementLinesByTheirIdentity) {
  // Both amounts use the bank's forms: a comma in the deposit and an empty withdrawal, which
  // becomes 0.00.
  Stage("k2", {{1, "acc1"}, {4, "2"}, {5, "20240302"}, {6, "1,000.25"}, {7, ""}, {8, "5000"}, {9, "D2"},
               {10, "Deposito"}, {11, "RA"}, {12, "RB"}});
  // The line number "x" is not an error and becomes 0. Fields 9 to 12 are not given, and the row
  // is imported all the same.
  Stage("k1", {{1, "acc1"}, {4, "x"}, {5, "20240301"}, {6, "-"}, {7, "20"}, {8, "3999.75"}});
  // The date has seven digits, which is not YYYYMMDD, so this row must fail.
  Stage("k3", {{1, "acc1"}, {5, "2024031"}});
  // Stands in for the identity that staging gives a row. The import copies it to Unique_Id, by
  // which the checks below find their lines.
  Sql("UPDATE import_data_external SET Import_Unique_Id = CONCAT('U-', Id)");
  ImportExternalData(session_, "B1", "BK");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Bank_Account_Id, Ln, DATE(DateTime), Deposit, Withdrawal, Balance, "
                   "Document, Description, Reconciliation_A, Reconciliation_B, Unique_Id, Company) FROM "
                   "treasury_bank_statement WHERE Unique_Id = 'U-k2'"),
            "acc1|2|2024-03-02|1000.25|0.00|5000.00|D2|Deposito|RA|RB|U-k2|co1");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Ln, Withdrawal) FROM treasury_bank_statement WHERE Unique_Id = 'U-k1'"),
            "0|20.00");
  // The row with the bad date does not hold back the other two: a bank row stands for itself,
  // where a journal fails with all its lines.
  EXPECT_EQ(Count("treasury_bank_statement"), 2);
  EXPECT_EQ(Tag("k3").substr(0, 19), "processImportError:");
}

}  // namespace
}  // namespace brulon::test
