// The operations of the maintenance commands: year-end journals,
// reporting-currency recalculation, journal sums, renumbering and the
// auxiliaries sync.
#include <gtest/gtest.h>

#include "posting_fixture.h"

namespace brulon::test {
namespace {

using Maintenance = PostingTest;


// Starts from a posted year with known results. May 2024 ends with a2000 at 1000 debit, a1000 at
// 500 credit, a4000 at 800 credit (1000 less 200) and a5000 at 300 debit, so the year earns 500.
class YearEnd : public PostingTest {
 protected:
  void SetUp() override {
    PostingTest::SetUp();
    // A return inside the base SetUp leaves only that function, so its skip or fatal failure has
    // to be checked again before seeding.
    if (IsSkipped() || HasFatalFailure()) return;
    Journal("y1", 1, {{"a2000", "700", "0", "Contact='x1'"}, {"a2000", "300", "0", "Contact='c2'"}, {"a4000", "0", "1000"}});
    Journal("y2", 2, {{"a4000", "200", "0"}, {"a5000", "300", "0"}, {"a1000", "0", "500"}});
    // The year-end journals are built from balances, so both journals must be posted before a test
    // body runs.
    ASSERT_EQ(process_.Execute_Bulk(), "OK");
  }
  // Flattens a journal into one string, each line as number:first three characters of the
  // description:account:debit:credit:contact. COALESCE is needed because CONCAT with a NULL gives
  // NULL, and GROUP_CONCAT would then drop the whole line without a trace.
  std::string Lines(const std::string& journal) {
    return Scalar("SELECT GROUP_CONCAT(CONCAT(Line, ':', LEFT(Description, 3), ':', COALESCE(Account, ''), ':', "
                  "Debit + 0, ':', Credit + 0, ':', COALESCE(Contact, '')) ORDER BY Line SEPARATOR ' | ') "
                  "FROM gl_journals_detail WHERE Id_Journal='" + journal + "'");
  }
  // Generated journals are held at Status 0, which tells them from the seeded ones; the highest
  // Number is the latest. Gives "NULL" when there is none.
  std::string NewJournal() { return Scalar("SELECT Id FROM gl_journals_master WHERE Status=0 ORDER BY Number DESC LIMIT 1"); }
};

TEST_F(YearEnd, ClosingJournalBringsTheResultsAccountsToZero) {
  Sql("INSERT INTO gl_accounts (Id, Account, Company, Balance) VALUES ('a3100', '3100', 'co1', 1)");
  // The earnings account is passed by its number, 3100, while the journal lines store its Id,
  // a3100.
  EXPECT_EQ(process_.CreateYearEndEarningJournalEntry("co1", "3100", "2024"), "OK");
  std::string j = NewJournal();
  // Number 42 follows the 41 seeded in next_numbers. The journal is dated at the last second of
  // the year and goes to batch 202413-ST, the year followed by period 13.
  EXPECT_EQ(Column(j, "CONCAT(Number, '/', Date, '/', Id_Batch, '/', Description, '/', Status)"),
            "42/2024-12-31 23:59:59/202413-ST/202413-ST INICIALES/0.0");
  EXPECT_EQ(Scalar("SELECT CONCAT(Month, '/', Year, '/', Status, '/', Batch) FROM gl_batches WHERE Id='202413-ST'"),
            "13/2024/0/0");
  // Each results account is closed on its opposite side: a4000 has 800 net credit and gets an 800
  // debit, a5000 has 300 net debit and gets a 300 credit. The earnings account takes the
  // difference, 800 - 300 = 500, as a credit.
  EXPECT_EQ(Lines(j), "1:CO :a4000:800.0000:0.0000: | 2:CO :a5000:0.0000:300.0000: | 3:202:a3100:0.0000:500.0000:");
  EXPECT_EQ(Scalar("SELECT CONCAT(MIN(Document), '/', MIN(Source_Currency_Id), '/', MIN(Source_Currency_Exchange)) "
                   "FROM gl_journals_detail WHERE Id_Journal='" + j + "'"),
            "*2024/2025/mxn/1.000000");
  // Held until released; then it posts into period 13.
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(Column(j, "Status"), "0.0");
  // Header and lines are both moved to 10, the status in which the fixture seeds a journal that is
  // ready for validation.
  Sql("UPDATE gl_journals_master SET Status=10 WHERE Id='" + j + "'");
  Sql("UPDATE gl_journals_detail SET Status=10 WHERE Id_Journal='" + j + "'");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(Column(j, "CONCAT(Status, '/', Month)"), "70.0/13");
  std::string net = "0";
  // For a4000, period 05 holds 200 debit and 1000 credit and period 13 adds 800 debit: 200 + 800 -
  // 1000 = 0. The join limits the sum to CO rows, as the other types repeat the same amounts.
  EXPECT_EQ(Scalar("SELECT SUM(Debits05 + Debits13 - Credits05 - Credits13) + 0 FROM gl_balances b JOIN gl_accounts a "
                   "ON a.Id=b.Account WHERE b.Type='CO' AND a.Balance=0"),
            "0.000000");
  EXPECT_EQ(Scalar("SELECT Credits13 FROM gl_balances WHERE Type='CO' AND Account='a3100'"), "500.000000");
}

TEST_F(YearEnd, OpeningJournalCarriesTheBalanceSheetPerContact) {
  Sql("INSERT INTO gl_accounts (Id, Account, Company, Balance) VALUES ('a3100', '3100', 'co1', 1)");
  EXPECT_EQ(process_.CreateYearEndJournalEntry("co1", "3100", "2024"), "OK");
  std::string j = NewJournal();
  // The opening of 2025 is made from the year 2024: the first moment of the next year, in a period
  // 00 batch of that year.
  EXPECT_EQ(Column(j, "CONCAT(Date, '/', Id_Batch, '/', Description)"), "2025-01-01 00:00:00/202500-ST/202500-ST INICIALES");
  EXPECT_EQ(Scalar("SELECT CONCAT(Month, '/', Year) FROM gl_batches WHERE Id='202500-ST'"), "00/2025");
  // Balances are carried as signed debits, so the credit balance of a1000 shows as -500. Only
  // a2000 keeps auxiliaries, so it gets eight dimension passes, each adding 1000 and taking it
  // back; the CT pass splits into 300 for c2 and 700 for x1. The CO lines then carry the real
  // balances, 1000 - 500, and a3100 takes the 500 credit that closes the journal.
  EXPECT_EQ(Lines(j),
            "1:CT :a2000:300.0000:0.0000:c2 | 2:CT :a2000:700.0000:0.0000:x1 | 3:** :a2000:-1000.0000:0.0000: | "
            "4:IT :a2000:1000.0000:0.0000: | 5:** :a2000:-1000.0000:0.0000: | 6:A1 :a2000:1000.0000:0.0000: | "
            "7:** :a2000:-1000.0000:0.0000: | 8:A2 :a2000:1000.0000:0.0000: | 9:** :a2000:-1000.0000:0.0000: | "
            "10:A3 :a2000:1000.0000:0.0000: | 11:** :a2000:-1000.0000:0.0000: | 12:BU :a2000:1000.0000:0.0000: | "
            "13:** :a2000:-1000.0000:0.0000: | 14:PJ :a2000:1000.0000:0.0000: | 15:** :a2000:-1000.0000:0.0000: | "
            "16:CC :a2000:1000.0000:0.0000: | 17:** :a2000:-1000.0000:0.0000: | 18:CO :a1000:-500.0000:0.0000: | "
            "19:CO :a2000:1000.0000:0.0000: | 20:202:a3100:0.0000:500.0000:");
  // Every dimension pass of an account that keeps auxiliaries is taken back
  // by its "** " line; a line without the dimension shows "#".
  EXPECT_EQ(Scalar("SELECT CONCAT(Item, '/', COALESCE(Auxiliary1, 'NULL')) FROM gl_journals_detail WHERE Line=4 AND Id_Journal='" + j + "'"),
            "#/NULL");
  // Pass 0 is balanced by its offsetting line; the journal balances as a whole.
  EXPECT_EQ(Scalar("SELECT SUM(Debit) - SUM(Credit) FROM gl_journals_detail WHERE Id_Journal='" + j + "'"), "0.0000");
}

TEST_F(YearEnd, AnExistingBatchKeepsItsDescriptionAndAnEmptyAccountWritesNothing) {
  // An empty earnings account is answered with OK, so only the missing Status 0 journal shows that
  // nothing was written.
  EXPECT_EQ(process_.CreateYearEndJournalEntry("co1", "", "2024"), "OK");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master WHERE Status=0"), "0");
  // The batch is seeded with a lower-case suffix; it must still be found as 202500-ST, or a second
  // batch would appear beside it.
  Sql("INSERT INTO gl_batches (Id, Company, Month, Year, Description) VALUES ('202500-st', 'co1', '00', '2025', 'Apertura')");
  EXPECT_EQ(process_.CreateYearEndJournalEntry("co1", "9999", "2024"), "OK");
  std::string j = NewJournal();
  EXPECT_EQ(Column(j, "Description"), "Apertura");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_batches WHERE Id='202500-ST'"), "1");
  // An earnings number that is no account leaves the line without one.
  EXPECT_EQ(Scalar("SELECT CONCAT(Description, '/', COALESCE(Account, '')) FROM gl_journals_detail WHERE Id_Journal='" +
                   j + "' ORDER BY Line DESC LIMIT 1"),
            "2024 / Apertura/");
  // A year that is not a number is raised as an exception, not returned as an error text.
  EXPECT_ANY_THROW(process_.CreateYearEndJournalEntry("co1", "3100", "abc"));
}

TEST_F(Maintenance, ReportingCurrencyRebalancesOnTheFirstLine) {
  Sql("UPDATE legal_entities SET GL_Reporting_Currency_Id='usd' WHERE Id='co1'");
  // Local amounts are divided by the rate, so 100 becomes 33.33 at rate 3 and 40 becomes 20 at
  // rate 2.
  Sql("INSERT INTO currencies_exchanges (Id, Currency, Date, Exchange) VALUES ('e1', 'usd', '2024-03-05', 3), "
      "('e2', 'usd', '2024-03-06', 2)");
  // Journal() splices these straight after its own columns, hence the leading comma here and in
  // the matching values.
  const std::string cols = ", Type_Doc, Month, Year, DateTime_Posting";
  Journal("r1", 1, {{"a1000", "100.00"}, {"a2000", "0", "50.00"}, {"a2000", "0", "50.00"}}, "b05", 70, cols,
          ", 'SI', '03', '2024', '2024-03-05 10:00:00'");
  // Without a posting time the journal takes the rate of its date; a line in
  // the reporting currency keeps its source amounts.
  Journal("r2", 2, {{"a1000", "0", "40", "Source_Currency_Id='usd', Source_Credit=20"}, {"a2000", "40", "0"}}, "b05",
          70, cols, ", 'SI', '03', '2024', NULL");
  // Journal() dates every header 2024-05-10; r2 has no posting time, so its date has to be moved
  // to the day of rate 2.
  Sql("UPDATE gl_journals_master SET Date='2024-03-06' WHERE Id='r2'");
  // r3 carries the document type 'RV' instead of 'SI'. It must keep the reporting debit of 1 set
  // below and gain no rate, where a recalculation would give 9 / 3 = 3.
  Journal("r3", 3, {{"a1000", "9"}}, "b05", 70, cols, ", 'RV', '03', '2024', '2024-03-05'");
  Sql("UPDATE gl_journals_detail SET Reporting_Debit=1 WHERE Id_Journal='r3'");
  EXPECT_EQ(process_.UpdateGLReportingExchange(ProcessRow("co1", "2024", "3")), "OK");
  auto reporting = [&](const std::string& journal) {
    return Scalar("SELECT GROUP_CONCAT(CONCAT(Reporting_Debit + 0, '/', Reporting_Credit + 0, '/', "
                  "Reporting_Currency_Exchange + 0) ORDER BY Line SEPARATOR ' ') FROM gl_journals_detail WHERE "
                  "Id_Journal='" + journal + "'");
  };
  // 50 / 3 rounds to 16.67 twice, 33.34 in total, while 100 / 3 rounds to 33.33. The missing 0.01
  // is put on the first line, which becomes 33.34.
  EXPECT_EQ(reporting("r1"), "33.3400/0.0000/3.0000 0.0000/16.6700/3.0000 0.0000/16.6700/3.0000");
  EXPECT_EQ(reporting("r2"), "0.0000/20.0000/2.0000 20.0000/0.0000/2.0000");
  EXPECT_EQ(Scalar("SELECT CONCAT(Reporting_Debit, '/', COALESCE(Reporting_Currency_Exchange, '-')) FROM gl_journals_detail WHERE Id_Journal='r3'"), "1.0000/-");
  // "3" and "03" name the same month, and a second run must give the same amounts without adding
  // the rounding cent again.
  EXPECT_EQ(process_.UpdateGLReportingExchange(ProcessRow("co1", "2024", "03")), "OK");
  EXPECT_EQ(reporting("r1"), "33.3400/0.0000/3.0000 0.0000/16.6700/3.0000 0.0000/16.6700/3.0000");

  EXPECT_EQ(process_.UpdateGLReportingExchange("missing"), "Error: No recs");
  EXPECT_EQ(process_.UpdateGLReportingExchange(ProcessRow("co1", "abc", "3")),
            "Error: Faltan parámetros de Año y Mes Parameters_1 y 2");
  // Year and month are well formed here, but no journal belongs to month 4; this has a text of its
  // own.
  EXPECT_EQ(process_.UpdateGLReportingExchange(ProcessRow("co1", "2024", "4")),
            "Error: Faltan parámetros de fecha Parameters_1 y 2");
}

TEST_F(Maintenance, RenumberingAndSumsWorkOnTheMonthOfTheDate) {
  // The three journals differ in status, old number and insertion order, so that only the date can
  // explain the new numbers. m3 also carries Month '03' with a date in April.
  Journal("m1", 7, {{"a1000", "150.50"}, {"a2000", "0", "150.50"}}, "b05", 70);
  Journal("m2", 3, {}, "b05", 9);
  Journal("m3", 9, {{"a1000", "1"}}, "b05", 10, ", Month", ", '03'");
  Sql("UPDATE gl_journals_master SET Date='2024-04-25' WHERE Id='m1'");
  Sql("UPDATE gl_journals_master SET Date='2024-04-02', Debits=5 WHERE Id='m2'");
  Sql("UPDATE gl_journals_master SET Date='2024-04-10' WHERE Id='m3'");
  // By date the order is m2 (2 April), m3 (10 April), m1 (25 April), so numbering from 500 gives
  // 500, 501 and 502, and the answer names the last one.
  EXPECT_EQ(process_.GL_Renumbering(ProcessRow("co1", "2024", "4", "500")), "OK Último Folio=502");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', Number) ORDER BY Id) FROM gl_journals_master"),
            "m1=502,m2=500,m3=501");
  // With no journal in the month the last number used is the one before the start: 500 - 1 = 499.
  EXPECT_EQ(process_.GL_Renumbering(ProcessRow("co1", "2024", "5", "500")), "OK Último Folio=499");
  // The answer lists each bad parameter by name: the empty month and the folio that is no number.
  // A process row that does not exist counts as all three being bad.
  EXPECT_EQ(process_.GL_Renumbering(ProcessRow("co1", "2024", "", "x")), "Error: Parámetro(s} erróneos: Mes , Folio");
  EXPECT_EQ(process_.GL_Renumbering("missing"), "Error: Parámetro(s} erróneos: Año , Mes , Folio");

  EXPECT_EQ(process_.Execute_Bulk_GLMasterDebitsCredits(ProcessRow("co1", "2024", "4")), "OK");
  // m2 has no lines, so its stored debit total of 5 must go back to 0 and not be left as it was.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', Debits + 0, '/', Credits + 0) ORDER BY Id) FROM gl_journals_master"),
            "m1=150.5000/150.5000,m2=0.0000/0.0000,m3=1.0000/0.0000");
  EXPECT_EQ(process_.Execute_Bulk_GLMasterDebitsCredits("missing"), "Error: No recs");
  EXPECT_EQ(process_.Execute_Bulk_GLMasterDebitsCredits(ProcessRow("co1", "2024", "0")),
            "Error: Falta indicar año y mes válido (Parameters_1, Parameters_2)");
}

TEST_F(Maintenance, AuxiliariesSyncAppendsOnlyWhatIsMissing) {
  Sql("INSERT INTO taxes (Id, Company, Description) VALUES ('t1', 'co1', 'IVA 16')");
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Name) VALUES ('ct1', 'co1', "
      "'Contacto con un nombre bastante largo, más de cincuenta caracteres en total'), ('x1', 'co2', 'Ya existe')");
  // cc2 belongs to co2 although the session is logged in to co1; the sync covers the catalogues of
  // both companies.
  Sql("INSERT INTO cost_centers (Id, Company, Description) VALUES ('cc2', 'co2', 'Ventas')");
  EXPECT_EQ(process_.SyncAllAuxiliaries(), "OK");
  // The contact name is cut to 50 characters. x1 already exists as an auxiliary of co1, so the co2
  // contact with the same Id neither adds a row nor changes its company or description. The
  // project p1 gets no row.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, ':', Company, ':', Type, ':', COALESCE(Description, '')) ORDER BY Id "
                   "SEPARATOR ' | ') FROM gl_auxiliaries"),
            "bu1:co1:4: | cc1:co1:7: | cc2:co2:7:Ventas | "
            "ct1:co1:2:Contacto con un nombre bastante largo, más de cinc | t1:co1:6:IVA 16 | x1:co1:2:");
  EXPECT_EQ(process_.SyncAllAuxiliaries(), "OK");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_auxiliaries"), "6");
  // A synced contact is now accepted as Auxiliary1; without its row the validation would answer
  // that the auxiliary does not exist.
  Journal("j1", 1, {{"a1000", "1", "1", "Auxiliary1='ct1'"}});
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
}

}  // namespace
}  // namespace brulon::test
