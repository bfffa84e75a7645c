// Fixed-asset depreciation posting and local time by state against the
// local server.
#include "db/purchases_sales_functions.h"
#include "documents/fixed_assets_items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/value.h"
#include "base/service_log.h"
#include "documents_fixture.h"
#include "support/queue_check.h"

namespace brulon {
namespace {

using test::DocumentsTest;

// Entries queue up in the depreciation table at status 10. A run takes those that are due and
// leaves its result in Status and Last_Status, which Outcome reads back.
class FixedAssets : public DocumentsTest {
 protected:
  // The date is pasted as an SQL expression, so NOW() - INTERVAL 1 DAY is measured on the database
  // server's clock; a literal date would have to bring its own quotes. Last_Status is not set, so
  // an untouched entry reads as "10|".
  void Entry(const std::string& id, const std::string& date, const std::string& type = "LRA", int status = 10,
             const std::string& company = "C1") {
    Sql("INSERT INTO fixed_assets_depreciation_amortization (Id, Company, Depreciation_Amortization_Type, Date, "
        "Period_Depreciation, Status) VALUES ('" + id + "', '" + company + "', '" + type + "', " + date +
        ", 250, " + std::to_string(status) + ")");
  }
  // The script is stored for company C1 only, which is why an entry of C2 serves as the one
  // without a script. The table's own type column is not used: the query supplies the constant
  // 'DEP'. Both details take the same amount, 250 from Entry, so the journal balances.
  void DepreciationScript() {
    ScriptText("FixedAssetsDepreciation",
               "[Poliza1]\n"
               "Asiento.Query1=SELECT [Id], 'DEP' AS [Type_code], [Date] AS [DocDateTime], [Period_Depreciation] FROM "
               "*database*.[fixed_assets_depreciation_amortization] WHERE [Id]='*currentid*'\n"
               "Asiento.Query2=SELECT 1\n"
               "Asiento.1.Master.Description=Depreciacion\n"
               "Asiento.2.Detail.Account=1105\n"
               "Asiento.2.Detail.Type=Debit\n"
               "Asiento.2.Detail.Amount=dataset(ds01, Period_Depreciation)\n"
               "Asiento.3.Detail.Account=4100\n"
               "Asiento.3.Detail.Amount=dataset(ds01, Period_Depreciation)\n");
  }
  std::string Outcome(const std::string& id) {
    // CONCAT gives NULL as soon as one argument is NULL, so without IFNULL an entry with no
    // Last_Status would lose its Status too.
    return Scalar("SELECT CONCAT(Status, '|', IFNULL(Last_Status, '')) FROM fixed_assets_depreciation_amortization "
                  "WHERE Id='" + id + "'");
  }
};

// Each entry but the first differs from it in what keeps it from being posted: a date in the
// future, another type, or a company without the script. The first two stay at 10 for a later run,
// while the missing script ends the entry at 9 with no text.
TEST_F(FixedAssets, DueEntriesOfTypeLRABecomeJournals) {
  DepreciationScript();
  Entry("due", "NOW() - INTERVAL 1 DAY");
  Entry("later", "NOW() + INTERVAL 1 DAY");
  Entry("other", "NOW() - INTERVAL 1 DAY", "AMO");
  Entry("noscript", "NOW() - INTERVAL 2 DAY", "LRA", 10, "C2");
  Run<TProcessFixedAssetsItems>();
  EXPECT_EQ(Outcome("due"), "70|Post Journals:OK");
  EXPECT_EQ(Count("gl_journals_master"), 1);
  EXPECT_EQ(Outcome("later"), "10|");
  EXPECT_EQ(Outcome("other"), "10|");
  EXPECT_EQ(Outcome("noscript"), "9|");
}

// An entry whose outcome the database refuses waits with no journal; the
// entry after it is still posted.
TEST_F(FixedAssets, ARefusedOutcomeEndsOnlyItsEntry) {
  DepreciationScript();
  Entry("first", "NOW() - INTERVAL 2 DAY");
  Entry("second", "NOW() - INTERVAL 1 DAY");
  // The signal aborts each update of this entry, so its result cannot be stored. The single
  // journal counted below shows that the one made for it does not remain either.
  Sql("CREATE TRIGGER fa_refuses BEFORE UPDATE ON fixed_assets_depreciation_amortization FOR EACH ROW "
      "IF NEW.Id = 'first' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
  EXPECT_NE(Run<TProcessFixedAssetsItems>().find("refused"), std::string::npos);
  // The trigger belongs to the table, not to this test's session, so it would go on refusing
  // updates after the test if it stayed.
  Sql("DROP TRIGGER fa_refuses");
  EXPECT_EQ(Outcome("first"), "10|");
  EXPECT_EQ(Outcome("second"), "70|Post Journals:OK");
  EXPECT_EQ(Count("gl_journals_master"), 1);
}

TEST_F(FixedAssets, OldestHundredFirstAndMessagesCutToFifty) {
  std::string values;
  for (int i = 1; i <= 120; ++i) {
    if (!values.empty()) values += ",";
    // Entry f1 is one hour old and f120 is 120 hours old, so a higher number means an older entry.
    // With a hundred taken per run, f120 down to f21 are done and f1 to f20 wait.
    values += "('f" + std::to_string(i) + "', 'C1', 'LRA', NOW() - INTERVAL " + std::to_string(i) + " HOUR, 10)";
  }
  Sql("INSERT INTO fixed_assets_depreciation_amortization (Id, Company, Depreciation_Amortization_Type, Date, "
      "Status) VALUES " + values);
  DepreciationScript();
  // The answer has 83 characters. With the 14 of "Post Journals:" in front that makes 97, and the
  // stored text keeps the first 50: the prefix, "OK " and 33 of the y's.
  const std::string answer = "OK " + std::string(80, 'y');
  // The replacement journal call only returns the answer, so no journal is built and the rows need
  // no Period_Depreciation. An answer that begins with OK still leads to status 70.
  Run<TProcessFixedAssetsItems>([&](auto...) { return answer; });
  EXPECT_EQ(Count("fixed_assets_depreciation_amortization WHERE Status = 70"), 100);
  EXPECT_EQ(Count("fixed_assets_depreciation_amortization WHERE Status = 10 AND Id IN "
                  "('f1','f2','f3','f4','f5','f6','f7','f8','f9','f10','f11','f12','f13','f14','f15','f16','f17',"
                  "'f18','f19','f20')"),
            20) << "the newest twenty wait";
  EXPECT_EQ(Column("fixed_assets_depreciation_amortization", "f120", "Last_Status"),
            ("Post Journals:" + answer).substr(0, 50));
}

// An entry whose end is refused once is posted once, by the next cycle; an
// entry of a company without the script ends alone at 9, the reason in the
// log, while the next entry is posted.
TEST_F(FixedAssets, AnEntryIsDoneOnceAndABadOneEndsAlone) {
  DepreciationScript();
  // Seeding and running are passed as lambdas because the check itself decides when they happen:
  // the cycle has to run again after the refused one.
  test::TQueueCheck once = {"a due entry",
                            {"gl_journals_master", "gl_journals_detail"},
                            {"SELECT GROUP_CONCAT(Last_Status) FROM fixed_assets_depreciation_amortization"},
                            [&] { Entry("due", "NOW() - INTERVAL 1 DAY"); },
                            [&] { Run<TProcessFixedAssetsItems>(); }};
  once.queue_table = "fixed_assets_depreciation_amortization";
  test::ExpectDoneOnce(*scratch_, once);

  // The first half leaves its entry and journal behind. The id "due" is used again below and
  // exactly one journal is expected, so both tables are emptied here.
  Sql("DELETE FROM fixed_assets_depreciation_amortization");
  Sql("DELETE FROM gl_journals_master");
  const auto log = config_.Path() / "service.log";
  OpenServiceLog(log);
  test::ExpectBadRowEndsAlone(*scratch_, {"a company without the script first",
                                          [&] {
                                            // This entry is a day older than the good one, so it
                                            // is ahead in date order and would block the other if
                                            // its failure ended the run.
                                            Entry("noscript", "NOW() - INTERVAL 2 DAY", "LRA", 10, "C2");
                                            Entry("due", "NOW() - INTERVAL 1 DAY");
                                          },
                                          [&] { Run<TProcessFixedAssetsItems>(); },
                                          {{"SELECT GROUP_CONCAT(CONCAT(Id, '|', Status) ORDER BY Date) FROM "
                                            "fixed_assets_depreciation_amortization",
                                            "noscript|9,due|70"},
                                           {"SELECT COUNT(*) FROM gl_journals_master", "1"}}});
  CloseServiceLog();
  EXPECT_NE(test::ReadFile(log).find("TProcessFixedAssetsItems row noscript (entity"), std::string::npos)
      << test::ReadFile(log);
}

class LocalTime : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The three codes lie in three states: the first is expected one hour behind the server, the
    // second two hours, and the third gets no shift.
    scratch_->Exec(TSchemaDatabase::Global,
                   "INSERT INTO sat_codigopostal (Id, c_CodigoPostal, c_Estado) VALUES ('z1', '83000', 'SON'), "
                   "('z2', '22000', 'BCN'), ('z3', '06000', 'DIF')");
    functions_.SetZRKUserSession(&session_);
  }
  // Hours between the answer and the database server's present time.
  double HoursBeforeServerNow(TDateTime answer) {
    TDateTime now = Value(Scalar("SELECT NOW()")).AsDateTime();
    // TDateTime counts in days, so the difference times 24 gives hours; it is positive when the
    // answer lies before the server's time.
    return (now - answer) * 24;
  }
  TprocessPurchasesSalesFunctions functions_;
};

TEST_F(LocalTime, OffsetsByState) {
  // The date is deliberately not the present. For a shifted state the answer is near the server's
  // current time less the offset, so it is not built from this argument, while the other codes
  // below give the argument back unchanged. The tolerance of 0.01 hours is 36 seconds.
  const TDateTime last_year = Value("2025-03-01 12:00:00").AsDateTime();
  EXPECT_NEAR(HoursBeforeServerNow(functions_.DateTimeZone(last_year, "83000")), 1.0, 0.01);
  EXPECT_NEAR(HoursBeforeServerNow(functions_.DateTimeZone(last_year, "22000")), 2.0, 0.01);
  EXPECT_EQ(functions_.DateTimeZone(last_year, "06000"), last_year);
  EXPECT_EQ(functions_.DateTimeZone(last_year, "99999"), last_year);
  // Pasted into a query, this text would match rows and could shift the time. Taken as a plain
  // value it matches no postal code, so the date comes back.
  EXPECT_EQ(functions_.DateTimeZone(last_year, "83000' OR '1'='1"), last_year);
  // An empty code takes the company's (83000, Sonora).
  EXPECT_NEAR(HoursBeforeServerNow(functions_.DateTimeZone(last_year, "")), 1.0, 0.01);
}

}  // namespace
}  // namespace brulon
