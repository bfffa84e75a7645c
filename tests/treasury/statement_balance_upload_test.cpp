// The statement balance upload ("TrsyBalv01") through real MariaDB: the
// workbook's movements added once each, the account cell, and the rows that
// end at 9 with their text while the next row runs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "base/strings.h"
#include "statement_fixture.h"
#include "support/queue_check.h"
#include "treasury/treasury_statement_balance.h"

namespace brulon::test {
namespace {

// Runs the upload process against the scratch company of StatementTest. process_ works through the
// base's session_, so both use one login and one database.
class StatementBalanceUpload : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that call, so it is checked here
    // before process_ gets a session that may not be logged in.
    if (IsSkipped() || HasFatalFailure()) return;
    process_.SetZRKUserSession(&session_);
  }
  // A workbook: B1 the account, the headings in an order of their own, the movements.
  std::string Workbook(const std::string& account, const std::vector<std::vector<std::string>>& movements) {
    // Row 1 holds the account in B1, row 2 the headings, and movements start at row 3. Each
    // movement must list its values in this heading order; an empty movement {} leaves a blank
    // row.
    std::vector<std::vector<std::string>> rows = {
        {"Cuenta", account, "", ""},
        {"Concepto", "Fecha Operación", "Referencia", "Cargo", "Abono", "Saldo", "Referencia Ampliada"}};
    rows.insert(rows.end(), movements.begin(), movements.end());
    // No date columns are passed to SheetOf, so a date never becomes a date cell here, while a
    // plain number such as 1160.00 becomes a number cell.
    return Zip({{"movimientos.xlsx", XlsxBytes(SheetOf(rows))}});
  }
  // A queue row a minute after the previous one, so that the queue's order is known.
  std::string Queue(const std::string& account, const std::string& zip) {
    // Times are in days, so 1/1440 is one minute. Request stamps the row with Now(), so the clock
    // must move before it is called.
    SetClockForTests(Now() + 1.0 / 1440);
    // The account goes into Parameters_0. The attachment name carries a client folder, of which
    // the error text expected below keeps only movimientos.xlsx.
    return Request({account}, zip, "co1", "C:\\Users\\banco\\movimientos.xlsx", "TrsyBalv01");
  }
  std::string Answer(const std::string& id) { return Scalar("SELECT Last_Status_Info FROM process WHERE Id = '" + id + "'"); }

  TprocessTreasuryStatementsBalance process_;
};

TEST_F(StatementBalanceUpload, AddsEachMovementOnceAndEndsRowsAt70Or9) {
  const std::vector<std::string> pago = {"PAGO", "15/01/2024", "R1", "", "1160.00", "2160.00", "12345"};
  const std::vector<std::string> comision = {"COMISION", "16/01/2024 10:30", "R2", "10.00", "", "2150.00", ""};
  const std::vector<std::string> nuevo = {"COBRO", "2024-01-17", "R3", "", "1,000.50", "3150.50", "X"};
  // Long enough that the movement's key exceeds the 60 characters expected in Unique_Id.
  const std::string long_reference(60, 'L');
  const std::vector<std::string> largo = {"LARGO", "18/01/2024", long_reference, "", "1", "3151.50", ""};

  // The apostrophe makes B1 a text cell; as a number the account could lose its leading zero.
  const std::string account = std::string("'") + kAccountNumber;
  // The blank row in the middle must not end the reading: COMISION and LARGO come after it and are
  // expected in the table.
  std::string first = Queue(kAccountNumber, Workbook(account, {pago, {}, comision, largo}));
  std::string again = Queue(kAccountNumber, Workbook(account, {pago, {}, comision, largo}));
  // COMISION is already stored by the first request, so only COBRO is new: 3 + 0 + 1 rows give the
  // count of 4.
  std::string overlap = Queue(kAccountNumber, Workbook(account, {comision, nuevo}));
  // A space before the account in B1 is enough to make it differ from the parameter.
  std::string blank_b1 = Queue(kAccountNumber, Workbook(std::string("' ") + kAccountNumber, {nuevo}));
  std::string empty = Queue(kAccountNumber, Workbook(account, {}));
  // The first movement is valid and the second has text in Abono, which shows that a file is
  // stored whole or not at all.
  std::string bad_cell = Queue(kAccountNumber, Workbook(account, {{"X", "19/01/2024", "R4", "", "1", "1", ""},
                                                                         {"Y", "20/01/2024", "R5", "", "abc", "", ""}}));
  std::string bad_date = Queue(kAccountNumber, Workbook(account, {{"X", "31/02/2024", "R6", "", "1", "1", ""}}));
  std::string unknown = Queue("555", Workbook("555", {nuevo}));
  // An empty zip makes Request write no attachment row.
  std::string no_file = Queue(kAccountNumber, "");
  std::string not_zip = Queue(kAccountNumber, "just text");
  // One call works through all ten rows and still answers OK, though six of them end in error.
  ASSERT_EQ(process_.Execute_Bulk(), "OK");

  // The file with a bad cell leaves nothing, its good first movement included.
  EXPECT_EQ(Count(), 4);
  // The text of Referencia Ampliada is joined to Concepto without a separator. COBRO comes before
  // LARGO because Column sorts by DateTime, not by the order of loading.
  EXPECT_EQ(Column("Description"), "PAGO12345|COMISION|COBROX|LARGO");
  EXPECT_EQ(Column("Document", "Description <> 'LARGO'"), "R1|R2|R3");
  // An empty Cargo or Abono is stored as 0.00, not as NULL.
  EXPECT_EQ(Column("Deposit"), "1160.00|0.00|1000.50|1.00");
  EXPECT_EQ(Column("Withdrawal"), "0.00|10.00|0.00|0.00");
  EXPECT_EQ(Column("Balance"), "2160.00|2150.00|3150.50|3151.50");
  EXPECT_EQ(Column("DATE_FORMAT(DateTime, '%Y-%m-%d %H:%i')"),
            "2024-01-15 00:00|2024-01-16 10:30|2024-01-17 00:00|2024-01-18 00:00");
  // The key is date, reference, amount and balance run together, with trailing zeros dropped:
  // 15/01/2024, R1, 1160, 2160.
  EXPECT_EQ(Column("Unique_Id", "Document = 'R1'"), "15/01/2024R111602160");
  // Account acc9 of company co2 has the same number, so this also proves that the lookup keeps to
  // the company.
  EXPECT_EQ(Column("Bank_Account_Id"), "acc1|acc1|acc1|acc1");
  EXPECT_EQ(Column("IFNULL(Status, 'open')"), "open|open|open|open");
  // 10 + 60 + 7 = 77 characters, too long to be stored whole. The stored form keeps the first 43,
  // then "#", then 16 more that are not compared here.
  const std::string key = "18/01/2024" + long_reference + "13151.5";
  const std::string stored = Column("Unique_Id", "Description = 'LARGO'");
  EXPECT_EQ(stored.size(), 60u);
  EXPECT_EQ(stored.substr(0, 44), key.substr(0, 43) + "#");

  // Finding nothing new to add, as in the repeated and the empty workbook, is a success.
  for (const std::string& id : {first, again, overlap, empty}) {
    EXPECT_EQ(RowStatus(id), "70") << id;
    EXPECT_EQ(Answer(id), "OK");
  }
  struct Failure {
    std::string id;
    std::string answer;
  } failures[] = {
      {blank_b1, "Error: La cuenta del archivo de Excel no coincide con la indicada en el parámetro cero"},
      {bad_cell, "Error: Movimiento 2 columna Abono: abc"},
      {bad_date, "Error: Movimiento 1 columna Fecha Operación: 31/02/2024"},
      {unknown, "Error: La cuenta indicada no existe"},
      {no_file, "Error: La solicitud no tiene archivo anexo"},
      {not_zip, "Error: No se puede extraer el archivo ZIP anexo: movimientos.xlsx"},
  };
  for (const Failure& f : failures) {
    EXPECT_EQ(RowStatus(f.id), "9") << f.answer;
    // Only the start is compared, so an answer may carry further detail after it.
    EXPECT_TRUE(Answer(f.id).starts_with(f.answer)) << Answer(f.id);
  }

  // Queued again, nothing is added; the long key is stored the same way.
  std::string third = Queue(kAccountNumber, Workbook(account, {largo, pago}));
  ASSERT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(RowStatus(third), "70");
  // The count stays at 4 only if shortening the long key gives the same result each time.
  EXPECT_EQ(Count(), 4);
  // The work folders are gone.
  EXPECT_TRUE(std::filesystem::is_empty(temp_.Path() / "ent1"));
}

TEST_F(StatementBalanceUpload, TheEarlierRequestRunsFirst) {
  const std::string account = std::string("'") + kAccountNumber;
  // Both workbooks give the same date, reference, amount and balance, hence the same key. Only the
  // first one to run is stored, and the description tells which it was.
  const std::string later = Queue(kAccountNumber, Workbook(account, {{"SEGUNDA", "15/01/2024", "R1", "", "5", "5", ""}}));
  const std::string earlier = Queue(kAccountNumber, Workbook(account, {{"PRIMERA", "15/01/2024", "R1", "", "5", "5", ""}}));
  // The second row was stamped a minute after the first; an hour back puts it 59 minutes ahead, so
  // insertion order and request order now disagree.
  Sql("UPDATE process SET Request_DateTime = Request_DateTime - INTERVAL 1 HOUR WHERE Id = '" + earlier + "'");
  ASSERT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(Column("Description"), "PRIMERA");
  EXPECT_EQ(RowStatus(later), "70");
  EXPECT_EQ(RowStatus(earlier), "70");
}

// A request whose end is refused once adds its movements once, by the next
// cycle; a request with a bad cell ends alone at 9 while the next one loads.
TEST_F(StatementBalanceUpload, ARequestIsDoneOnceAndABadOneEndsAlone) {
  const std::string account = std::string("'") + kAccountNumber;
  const std::string two = Workbook(account, {{"PAGO", "15/01/2024", "R1", "", "100", "100", ""},
                                             {"COMISION", "16/01/2024", "R2", "5", "", "95", ""}});
  ExpectDoneOnce(*scratch_, {"two movements",
                             {"treasury_bank_statement"},
                             {"SELECT GROUP_CONCAT(Last_Status_Info) FROM process"},
                             [&] { Queue(kAccountNumber, two); },
                             [&] { process_.Execute_Bulk(); }});

  // Both tables are emptied because the same workbook is loaded again: its movements would
  // otherwise count as already stored, and the old queue row would appear in the expected status
  // text.
  Sql("DELETE FROM process");
  Sql("DELETE FROM treasury_bank_statement");
  ExpectBadRowEndsAlone(
      *scratch_,
      {"a bad cell before a good request",
       [&] {
         // Queued first and so a minute older, the bad request runs before the good one and comes
         // first in the expected text.
         Queue(kAccountNumber, Workbook(account, {{"X", "19/01/2024", "R4", "", "abc", "", ""}}));
         Queue(kAccountNumber, two);
       },
       [&] { process_.Execute_Bulk(); },
       {{"SELECT GROUP_CONCAT(CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) ORDER BY Request_DateTime "
         "SEPARATOR ' / ') FROM process",
         "9|Error: Movimiento 1 columna Abono: abc / 70|OK"},
        {"SELECT GROUP_CONCAT(Document ORDER BY Document) FROM treasury_bank_statement", "R1,R2"}}});
}

}  // namespace
}  // namespace brulon::test
