// Validation of new journals and their posting into gl_balances.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "posting_fixture.h"
#include "service/dispatch_table.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// Runs parallel to kDimensions: the type at an index is the balance kept by the dimension at the
// same index. The loop over 9 below depends on both lengths.
constexpr const char* kTypes[] = {"CO", "BU", "CT", "IT", "PJ", "CC", "A1", "A2", "A3"};
// The first entry is an SQL literal and not a column: a CO balance has no dimension and is stored
// under "#".
constexpr const char* kDimensions[] = {"'#'", "Business_Unit", "Contact", "Item", "Project",
                                       "Cost_Center", "Auxiliary1", "Auxiliary2", "Auxiliary3"};

// Rows where gl_balances and the posted lines disagree, for every type and
// period, both ways: computed here, independently of the posting code.
std::string BalanceMismatchQuery() {
  std::string sql = "SELECT COUNT(*) FROM (";
  bool first = true;
  for (int t = 0; t < 9; ++t) {
    // The leading quote tells the literal from a column name. A null dimension is compared as an
    // empty string, which keeps it apart from "#".
    std::string dim = kDimensions[t][0] == '\'' ? kDimensions[t] : std::string("COALESCE(d.") + kDimensions[t] + ",'')";
    for (int p = 0; p <= 13; ++p) {
      // Balance columns end in a two-digit period, so 5 becomes the "05" of Debits05.
      std::string pp = (p < 10 ? "0" : "") + std::to_string(p);
      // The year is cast to text with an explicit collation so that it can be compared with the
      // text in gl_balances.Year.
      std::string lines = "SELECT d.Company c, CAST(d.Year AS CHAR) COLLATE utf8mb4_unicode_ci y, m.Ledger l, d.Account a, " + dim +
                          " x, SUM(d.Debit) dr, SUM(d.Credit) cr, SUM(COALESCE(d.Reporting_Debit,0)) rd "
                          "FROM gl_journals_detail d JOIN gl_journals_master m ON m.Id=d.Id_Journal "
                          "WHERE d.Status=70 AND d.Month=" + std::to_string(p) + " GROUP BY 1,2,3,4,5";
      std::string on = " b.Type='" + std::string(kTypes[t]) +
                       "' AND b.Company=s.c AND b.Year=s.y AND b.Ledger=s.l AND b.Account=s.a AND b.Auxiliary=s.x";
      // UNION ALL keeps every row; a plain UNION would fold the identical 1s together and the
      // count would no longer tell how many mismatches there are.
      if (!first) sql += " UNION ALL ";
      first = false;
      // First direction: posted lines whose balance row is absent (b.Id is null after the left
      // join) or holds other amounts.
      sql += "SELECT 1 FROM (" + lines + ") s LEFT JOIN gl_balances b ON" + on + " WHERE b.Id IS NULL OR b.Debits" +
             pp + "<>s.dr OR b.Credits" + pp + "<>s.cr OR b.Debits_Reporting" + pp + "<>s.rd";
      // Second direction: a balance without posted lines. Zero amounts are let through, because
      // one row holds all fourteen periods and most of them may be empty.
      sql += " UNION ALL SELECT 1 FROM gl_balances b LEFT JOIN (" + lines + ") s ON" + on + " WHERE b.Type='" +
             kTypes[t] + "' AND s.c IS NULL AND (b.Debits" + pp + "<>0 OR b.Credits" + pp + "<>0)";
    }
  }
  return sql + ") mismatches";
}

using Posting = PostingTest;

TEST_F(Posting, AValidJournalReachesPostedWithItsNineBalanceRows) {
  // Both lines use one account, so every type collects them in a single row: debit and credit
  // 100.25 each, units 2 + 3 = 5.
  Journal("j1", 1, {{"a1000", "100.25", "0", "Units=2, Reporting_Debit=5"}, {"a1000", "0", "100.25", "Units=3, Reporting_Credit=5"}});
  // With every dimension at "#" each of the nine types gets the same auxiliary key, so exactly
  // nine rows are expected.
  Sql("UPDATE gl_journals_detail SET Business_Unit='#', Contact='#', Item='#', Project='#', Cost_Center='#', "
      "Auxiliary1='#', Auxiliary2='#', Auxiliary3='#'");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(Column("j1", "Status"), "70.0");
  // The header was seeded without month, year or totals and with an empty ledger; posting fills
  // them in from the batch and the lines, and the ledger becomes "#".
  EXPECT_EQ(Column("j1", "CONCAT(Month, '/', Year, '/', Debits, '/', Credits, '/', Ledger)"), "05/2024/100.2500/100.2500/#");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_detail WHERE Status=70 AND Month=5 AND Year=2024"), "2");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_balances"), "9");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Type ORDER BY Type) FROM gl_balances WHERE Debits05=100.25 AND "
                   "Credits05=100.25 AND Units05=5 AND Debits_Reporting05=5 AND Credits_Reporting05=5 AND "
                   "Auxiliary='#' AND Year='2024' AND Ledger='#' AND Account='a1000' AND Debits04=0 AND Credits13=0"),
            "A1,A2,A3,BU,CC,CO,CT,IT,PJ");
  EXPECT_EQ(Scalar(BalanceMismatchQuery()), "0");
}

TEST_F(Posting, EachValidationFailureStoresItsTextAndStatusNine) {
  // The reporting currency is set on co2 only. Journals of co1 must not be asked for an exchange
  // rate because of it.
  Sql("UPDATE legal_entities SET GL_Reporting_Currency_Id='usd' WHERE Id='co2'");
  struct Case {
    const char* name;
    std::vector<TLine> lines;
    const char* batch;
    const char* expected;
  };
  // Texts are appended one after another, each ending in a comma, and line errors name their line
  // after "LN:". The first case is also unbalanced, yet its text does not say so: the balance is
  // not reported once the batch has failed. In the auxiliaries case the unknown Contact and Item
  // raise no error, and x1 passes because it is seeded.
  const Case cases[] = {
      {"no batch", {{"a1000", "1"}}, "nobatch",
       "No se identifico el lote:,Falta mes en el Lote:0,Falta ejercicio en el Lote:0,"},
      {"no month", {{"a1000", "1", "1"}}, "bnomonth", "Falta mes en el Lote:7,"},
      {"no account", {{"", "1", "1"}}, "b05", "Falta número cuenta,"},
      {"unknown account", {{"a1000", "1"}, {"a1000", "0", "1"}, {"zz", "0", "0"}}, "b05",
       "El numero de cuenta no existe LN:3,"},
      {"auxiliaries",
       {{"a1000", "1", "1", "Auxiliary1='q1', Auxiliary2='q2', Auxiliary3='x1', Contact='nobody', Item='nothing'"},
        {"a1000", "0", "0", "Auxiliary3='q3'"}},
       "b05", "El auxiliar 1 no existe LN:1,El auxiliar 2 no existe LN:1,El auxiliar 3 no existe LN:2,"},
      {"dimensions", {{"a1000", "1", "1", "Business_Unit='bu9', Project='p9', Cost_Center='cc9'"}}, "b05",
       "La unidad de negocio no existe LN:1,El proyecto no existe LN:1,El Centro Costos no existe LN:1,"},
      {"unbalanced", {{"a1000", "100.00"}, {"a1000", "0", "99.99"}}, "b05", "Póliza no balanceada,"},
      {"reporting unbalanced", {{"a1000", "1", "1", "Reporting_Debit=2"}}, "b05",
       "Póliza no balanceada moneda de reporteo,"},
      {"month out of range", {{"a1000", "1", "1"}}, "b14", "Mes fuera de rango (00 a 13) en el Lote:14,"},
  };
  Sql("INSERT INTO gl_batches (Id, Company, Batch, Month, Year) VALUES ('b14', 'co1', 14, '14', '2024')");
  // Starts at 1 because a journal numbered 0 fails without a text, which would hide the error each
  // case is after.
  int number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "j" + std::to_string(number);
    Journal(id, number++, c.lines, c.batch);
    EXPECT_EQ(process_.Execute(id), c.expected);
    EXPECT_EQ(Column(id, "Status"), "9.0");
    EXPECT_EQ(Column(id, "Last_Status"), c.expected);
    EXPECT_NE(Column(id, "DateTime_Posting"), "NULL");
    // Only the header goes to 9; the lines stay at 10.
    EXPECT_EQ(Scalar("SELECT MIN(Status) FROM gl_journals_detail WHERE Id_Journal='" + id + "'"), "10.0");
  }
  // j1 has a line with a debit of 1, but a journal that fails on its batch does not get its
  // totals.
  EXPECT_EQ(Column("j1", "CONCAT(Debits, '/', Credits)"), "0.0000/0.0000");
}

TEST_F(Posting, HeaderChecksOfLedgerAndReportingCurrency) {
  Journal("j1", 1, {{"a1000", "1", "1"}});
  Sql("UPDATE gl_journals_master SET Ledger='l2' WHERE Id='j1'");  // a ledger of another company
  Journal("j2", 2, {{"a1000", "1", "1"}});
  Sql("UPDATE gl_journals_master SET Ledger='l1' WHERE Id='j2'");
  // Each failed journal adds "|" and its text to the answer; a journal that posts, like j2, adds
  // nothing.
  EXPECT_EQ(process_.Execute_Bulk(), "|El libro mayor no existe,");
  EXPECT_EQ(Column("j2", "Status"), "70.0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_balances WHERE Ledger='l1'"), "9");

  Sql("UPDATE legal_entities SET GL_Reporting_Currency_Id='usd' WHERE Id='co1'");
  // The three journals share the header date 2024-05-10 and differ in posting time, so the posting
  // day must choose the rate.
  Journal("j3", 3, {{"a1000", "1", "1"}}, "b05", 10, ", DateTime_Posting", ", '2024-05-10 12:00:00'");
  Journal("j4", 4, {{"a1000", "1", "1"}}, "b05", 10, ", DateTime_Posting", ", '2024-05-11 08:00:00'");
  Journal("j5", 5, {{"a1000", "1", "1"}}, "b05", 10, ", DateTime_Posting", ", '2024-05-12 08:00:00'");
  // 10 May has no rate at all and 12 May has a rate of 0, which has to count as missing too. Only
  // j4, on 11 May, can be posted.
  Sql("INSERT INTO currencies_exchanges (Id, Currency, Date, Exchange) VALUES ('e1', 'usd', '2024-05-11', 17.5), "
      "('e2', 'usd', '2024-05-12', 0)");
  const std::string rate = "No se tiene registrado el tipo de cambio de la moneda de reporteo:,";
  EXPECT_EQ(process_.Execute_Bulk(), "|" + rate + "|" + rate);
  EXPECT_EQ(Column("j4", "Status"), "70.0");
  EXPECT_EQ(Column("j5", "Last_Status"), rate);
}

TEST_F(Posting, NumberlessJournalsFailSilentlyAndTheBatchSizeIsRespected) {
  Journal("j0", 0, {{"a1000", "1", "1"}});
  // Inserted from 5 down to 1, so that j1 and j2 going first cannot come from insertion order.
  for (int n = 5; n >= 1; --n) Journal("j" + std::to_string(n), n, {{"a1000", "1", "1"}});
  // Two journals per run means five need three runs: 2, 2 and 1. The rejected j0 does not use up a
  // place in the first run.
  session_.ParametersDatabaseSet("[Process]\r\nprocessLimitRowsEachTime=2\r\n");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  // The journal without a number ends at 9 with no text, and the bulk answer above remains "OK".
  EXPECT_EQ(Column("j0", "CONCAT(Status, '/', COALESCE(Last_Status, ''))"), "9.0/");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id ORDER BY Id) FROM gl_journals_master WHERE Status=70"), "j1,j2");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master WHERE Status=70"), "5");
  // Five journals of the same key and period add up in one row.
  EXPECT_EQ(Scalar("SELECT Debits05 FROM gl_balances WHERE Type='CO'"), "5.000000");
}

TEST_F(Posting, LongMessagesAreCutToNinetyNineCharacters) {
  // Twelve texts of at least 35 characters come to more than 400, far over the limit.
  std::vector<TLine> lines(12, TLine{"zz", "0", "0"});
  Journal("j1", 1, lines);
  std::string message = process_.Execute("j1");
  EXPECT_EQ(CharacterCount(message), 99u);
  EXPECT_EQ(Column("j1", "CHAR_LENGTH(Last_Status)"), "99");
  // A search from position 0 that answers 0 means the message begins with this text: the cut takes
  // the end, not the start.
  EXPECT_EQ(message.rfind("El numero de cuenta no existe LN:1,", 0), 0u);
}

TEST_F(Posting, BalancesEqualThePostedLinesForEveryTypeAndPeriod) {
  // Mixed dimensions, null against "#", periods 00, 05 and 13, two ledgers
  // and two runs into the same rows.
  Journal("j1", 1, {{"a1000", "10", "0", "Business_Unit='bu1', Contact='c1', Auxiliary1='x1'"},
                    {"a2000", "0", "4", "Business_Unit='#', Contact='c2', Project='p1'"},
                    {"a2000", "0", "6", "Cost_Center='cc1', Item='i1', Reporting_Debit=3, Reporting_Credit=3"}});
  // This journal goes to period 13 and the next one to period 00, the two edges of the period
  // range.
  Journal("j2", 2, {{"a1000", "7.5", "0", "Contact='c1'"}, {"a4000", "0", "7.5", "Auxiliary2='x1'"}}, "b13");
  Journal("j3", 3, {{"a1000", "1", "0"}, {"a3000", "0", "1", "Auxiliary3='x1'"}}, "b00");
  Sql("UPDATE gl_journals_master SET Ledger='l1' WHERE Id='j3'");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(Scalar(BalanceMismatchQuery()), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_balances WHERE Type='BU' AND Account='a2000'"), "2");  // "" and "#"
  // The second run finds the a1000/c1 row already there and must add to it, while contact c3 needs
  // a new row.
  Journal("j4", 4, {{"a1000", "2", "0", "Contact='c1'"}, {"a2000", "0", "2", "Contact='c3'"}});
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(Scalar(BalanceMismatchQuery()), "0");
  // Period 05 adds up both runs, 10 + 2 = 12, and period 13 holds the 7.5 of j2. Period 00 stays 0
  // because j3 names no contact.
  EXPECT_EQ(Scalar("SELECT CONCAT(Debits00, '/', Debits05, '/', Debits13) FROM gl_balances WHERE Type='CT' AND "
                   "Account='a1000' AND Auxiliary='c1'"),
            "0.000000/12.000000/7.500000");
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT Id) FROM gl_balances"), Scalar("SELECT COUNT(*) FROM gl_balances"));
}

TEST_F(Posting, AFailedPostingLeavesNothingBehind) {
  // Status 11 is a journal already validated, so the run goes straight to posting. The line's
  // month and year, which validation would have set, are filled in by hand below.
  Journal("j1", 1, {{"a1000", "1", "0"}, {"a2000", "0", "1"}}, "b05", 11);
  Sql("UPDATE gl_journals_detail SET Month=5, Year=2024");
  // A balance row that cannot take the addition makes the posting fail part way.
  Sql("INSERT INTO gl_balances (Id, Company, Year, Ledger, Type, Account, Auxiliary, Debits05, Credits05) VALUES "
      "('full', 'co1', '2024', '', 'A3', 'a2000', '', 0, 999999999999.999999)");
  // The ledger has to equal that of the 'full' row, so that the credit of 1 on a2000 is added to
  // that very row and overflows it.
  Sql("UPDATE gl_journals_master SET Ledger=''");
  // The cycle answers the failure instead of throwing out of the runner.
  EXPECT_TRUE(process_.Execute_Bulk().starts_with("|Error: ")) << "the posting's failure is answered";
  // Only the seeded row remains: balance rows written before the failure are gone as well, and the
  // journal stays at 11 to be tried again.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_balances"), "1");
  EXPECT_EQ(Column("j1", "Status"), "11.0");
  // With the full row gone the same journal posts without being validated or seeded anew.
  Sql("DELETE FROM gl_balances");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(Column("j1", "Status"), "70.0");
  EXPECT_EQ(Scalar(BalanceMismatchQuery()), "0");
}

TEST_F(Posting, DispatchRowSixteenRunsThisProcess) {
  TDispatchTable table = BuiltInDispatchTable();
  TDispatchRow* row = table.Find("TProcessGLEntryJournals");
  // Fatal checks, since the row and its factory are used right below.
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->factory);
  std::unique_ptr<TProcessBase> process = row->factory();
  // The table hands out the base type, so the cast is what proves that the concrete class behind
  // the name is this one.
  EXPECT_NE(dynamic_cast<TprocessGLEntryJournals*>(process.get()), nullptr);
  Journal("j1", 1, {{"a1000", "1", "1"}});
  process->SetZRKUserSession(&session_);
  EXPECT_EQ(process->Execute_Bulk(), "OK");
  EXPECT_EQ(Column("j1", "Status"), "70.0");
}

// The database goes away while a journal is validated: it waits at 10
// instead of ending at 9, and the next cycle posts it.
TEST_F(Posting, AJournalWaitsWhileTheDatabaseIsAway) {
  TAwayCheck check{"a journal read without its batch",
                   [&] {
                     // The journal has a fixed id, so earlier rows are removed first; the seeding
                     // can then be repeated without a duplicate key or leftover balances.
                     for (const char* table : {"gl_journals_master", "gl_journals_detail", "gl_balances"})
                       Sql(std::string("DELETE FROM ") + table);
                     Journal("j1", 1, {{"a1000", "10", "0"}, {"a2000", "0", "10"}});
                   },
                   [&] { process_.Execute_Bulk(); },
                   "gl_batches",
                   "",
                   "SELECT CONCAT(Status, '|', COALESCE(Last_Status, '')) FROM gl_journals_master WHERE Id = 'j1'",
                   "10.0|",
                   "70.0|*"};
  // This is the database gateway of the session that process_ works with, so the check acts on the
  // same access the posting uses.
  check.gateway = &session_.ZRKDatabase();
  ExpectWaitsWhileTheDatabaseIsAway(*scratch_, check);
}

// A journal whose validation or posting cannot be written waits whole, and
// the next cycle posts it once; a bad journal ends alone.
TEST_F(Posting, AJournalIsPostedOnceWhenItsEndFails) {
  const auto seed = [&] {
    Journal("j1", 1, {{"a1000", "10", "0"}, {"a2000", "0", "10"}});
  };
  // The debit sum shows a double posting: one pass gives 10, two would give 20. The line statuses
  // show whether the lines moved along with their header.
  TQueueCheck validated{"validation", {"gl_journals_detail", "gl_balances"},
                        {"SELECT SUM(Debits05) FROM gl_balances WHERE Type = 'CO'",
                         "SELECT GROUP_CONCAT(Status ORDER BY Id) FROM gl_journals_detail"},
                        seed, [&] { process_.Execute_Bulk(); }};
  validated.queue_table = "gl_journals_master";
  validated.final_statuses = "11";
  // The same scenario is checked at both steps: first for the journal ending at 11 after
  // validation, then at 70 after posting.
  TQueueCheck posted = validated;
  posted.name = "posting";
  posted.final_statuses = "70";
  for (const TQueueCheck& c : {validated, posted}) ExpectDoneOnce(*scratch_, c);

  // Rows left by the checks above would be picked up again and would spoil the sum of 10 expected
  // below.
  Sql("DELETE FROM gl_journals_master");
  Sql("DELETE FROM gl_journals_detail");
  Sql("DELETE FROM gl_balances");
  ExpectBadRowEndsAlone(*scratch_, {"unknown account",
                                    [&] {
                                      // The bad journal has the lower number and the same amounts
                                      // as the good one. A sum of exactly 10 therefore proves that
                                      // good was posted and nothing of bad was.
                                      Journal("bad", 1, {{"zz", "10", "0"}, {"a2000", "0", "10"}});
                                      Journal("good", 2, {{"a1000", "10", "0"}, {"a2000", "0", "10"}});
                                    },
                                    [&] { process_.Execute_Bulk(); },
                                    {{"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status) FROM gl_journals_master WHERE Id = 'bad'",
                                      "9|El numero de cuenta no existe LN:1,"},
                                     {"SELECT CAST(Status AS SIGNED) FROM gl_journals_master WHERE Id = 'good'", "70"},
                                     {"SELECT SUM(Debits05) FROM gl_balances WHERE Type = 'CO'", "10.000000"}}});
}

}  // namespace
}  // namespace brulon::test
