// The shared helpers of processes on the real server: the transaction guard,
// the throwing statement helpers and the atomic next number of a counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/next_number.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "support/scratch_database.h"

namespace brulon {
namespace {

class ProcessHelpers : public test::ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"process", "next_numbers", "gr_next_numbers", "series"});
    Connect(session_, controller_);
  }

  void Connect(TZRKUserSession& session, TZRKServerController& controller) {
    scratch_->Connect(session);
    session.SetZRKServerController(&controller);
    session.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company 1", "ent1");
  }

  void InsertProcess(TZRKUserSession& session, const std::string& id) {
    statements::Insert(session, "process", {{"Id", id}, {"Status", 10}, {"Company", "co1"}});
  }

  std::string Count(std::string_view table) {
    return scratch_->Scalar(TSchemaDatabase::Company, "SELECT COUNT(*) FROM " + std::string(table)).value_or("?");
  }

  TZRKServerController controller_;
  TZRKUserSession session_;
};

TEST_F(ProcessHelpers, GuardCommitsOrUndoesItsUnit) {
  {
    TTransactionGuard unit(session_);
    EXPECT_FALSE(unit.Nested());
    InsertProcess(session_, "kept");
    unit.Commit();
  }
  {
    TTransactionGuard unit(session_);
    InsertProcess(session_, "dropped");
  }  // no commit: undone
  try {
    TTransactionGuard unit(session_);
    InsertProcess(session_, "thrown");
    statements::Exec(session_, "UPDATE *database*.no_such_table SET x = 1");
    unit.Commit();
    ADD_FAILURE() << "a failing statement must throw";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no_such_table"), std::string::npos) << error.what();
  }
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT GROUP_CONCAT(Id ORDER BY Id) FROM process"), "kept");
}

TEST_F(ProcessHelpers, NestedGuardIsASavepointOfTheCallersTransaction) {
  TTransactionGuard outer(session_);
  InsertProcess(session_, "outer");
  {
    TTransactionGuard inner(session_);
    EXPECT_TRUE(inner.Nested());
    InsertProcess(session_, "undone");
  }
  {
    TTransactionGuard inner(session_);
    InsertProcess(session_, "in-kept");
    inner.Commit();
  }
  // Still the caller's: another connection sees nothing before the commit.
  EXPECT_EQ(Count("process"), "0");
  outer.Commit();
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT GROUP_CONCAT(Id ORDER BY Id) FROM process"),
            "in-kept,outer");
}

// A unit nested before its caller has run any statement sets no savepoint:
// undone, it undoes the transaction up to there, and the caller's unit goes
// on in a transaction still, which its own end commits or undoes.
TEST_F(ProcessHelpers, UnitNestedAtTheStartOfItsCallerIsUndoneAloneToo) {
  for (const bool caller_commits : {true, false}) {
    SCOPED_TRACE(caller_commits ? "the caller commits" : "the caller is undone");
    scratch_->Clear(TSchemaDatabase::Company, {"process"});
    {
      TTransactionGuard outer(session_);
      {
        TTransactionGuard first(session_);
        EXPECT_TRUE(first.Nested());
        InsertProcess(session_, "undone");
      }
      {
        TTransactionGuard second(session_);
        InsertProcess(session_, "inner");
        second.Commit();
      }
      InsertProcess(session_, "outer");
      // Still a transaction: another connection sees nothing yet.
      EXPECT_EQ(Count("process"), "0");
      if (caller_commits) outer.Commit();
    }
    EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT GROUP_CONCAT(Id ORDER BY Id) FROM process"),
              caller_commits ? std::optional<std::string>("inner,outer") : std::nullopt);
  }
}

// A joined unit's writes are its caller's; once it fails, the caller's unit
// can only be undone, even when the failure was caught on the way.
TEST_F(ProcessHelpers, AJoinedUnitThatFailsUndoesItsCallerWhole) {
  {
    TTransactionGuard outer(session_);
    InsertProcess(session_, "outer");
    {
      TTransactionGuard joined(session_, TTransactionGuard::TNesting::Join);
      InsertProcess(session_, "joined");
      joined.Commit();
    }
    outer.Commit();
  }
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT GROUP_CONCAT(Id ORDER BY Id) FROM process"),
            "joined,outer");

  scratch_->Clear(TSchemaDatabase::Company, {"process"});
  {
    TTransactionGuard outer(session_);
    InsertProcess(session_, "outer");
    try {
      TTransactionGuard joined(session_, TTransactionGuard::TNesting::Join);
      InsertProcess(session_, "joined");
      throw std::runtime_error("a write failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_THROW(InsertProcess(session_, "after"), std::runtime_error);
    EXPECT_THROW(outer.Commit(), std::runtime_error);
  }
  EXPECT_EQ(Count("process"), "0");
  // Outside a unit it is a transaction of its own.
  {
    TTransactionGuard alone(session_, TTransactionGuard::TNesting::Join);
    EXPECT_FALSE(alone.Nested());
    InsertProcess(session_, "alone");
    alone.Commit();
  }
  EXPECT_EQ(Count("process"), "1");
}

TEST_F(ProcessHelpers, StatementHelpersThrowInsteadOfReadingNoRows) {
  TQuery rows("test");
  EXPECT_THROW(statements::Open(session_, rows, "SELECT * FROM *database*.no_such_table", "test"), std::runtime_error);
  EXPECT_THROW(statements::Insert(session_, "process", {{"Id", "x"}, {"Company", "an id far too long"}}),
               std::runtime_error);
  InsertProcess(session_, "p1");
  TQuery row("test");
  EXPECT_TRUE(statements::ReadProcessRow(session_, row, "p1", "test"));
  EXPECT_FALSE(statements::ReadProcessRow(session_, row, "p2", "test"));
  EXPECT_EQ(statements::WholeNumberOrZero(" 42 "), 42);
  EXPECT_EQ(statements::WholeNumberOrZero("4.2"), 0);
}

// A period as the range of its days that a statement compares a date column
// with; what is no date matches nothing.
TEST(DateRangeParams, APeriodIsItsFirstDayAndTheDayAfterIt) {
  const struct {
    int64_t year, month, day;
    const char* from;
    const char* to;
  } cases[] = {
      {2024, 5, 0, "2024-05-01", "2024-06-01"},  {2024, 12, 0, "2024-12-01", "2025-01-01"},
      {2024, 0, 0, "2024-01-01", "2025-01-01"},  {2024, 2, 29, "2024-02-29", "2024-03-01"},
      {2024, 12, 31, "2024-12-31", "2025-01-01"}, {2023, 2, 29, "0001-01-01", "0001-01-01"},
      {2024, 13, 0, "0001-01-01", "0001-01-01"},  {0, 5, 0, "0001-01-01", "0001-01-01"},
      {2024, 0, 5, "0001-01-01", "0001-01-01"},   {2024, -1, 0, "0001-01-01", "0001-01-01"},
  };
  for (const auto& c : cases) {
    const TSqlParams params = statements::DateRangeParams(c.year, c.month, c.day);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].placeholder, "*rangefrom*");
    EXPECT_EQ(params[0].value, c.from) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(params[1].value, c.to) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(ProcessHelpers, NextNumberCreatesAMissingCounterAndCountsOn) {
  struct Case {
    const char* table;
    const char* column;
  } cases[] = {{"next_numbers", "Sales_Invoice"}, {"gr_next_numbers", "GL_Journal"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(TakeNextNumber(session_, c.table, c.column, "co1"), 1);
    EXPECT_EQ(TakeNextNumber(session_, c.table, c.column, "co1"), 2);
    EXPECT_EQ(TakeNextNumber(session_, c.table, c.column, "co2"), 1);  // each company its own row
    EXPECT_EQ(Count(c.table), "2");
  }
  // A NULL column of an existing row starts at 1; other columns are untouched.
  scratch_->Exec(TSchemaDatabase::Company, "UPDATE next_numbers SET GL_Journal = NULL, Sales_Order = 41 WHERE Company = 'co1'");
  EXPECT_EQ(TakeNextNumber(session_, "next_numbers", "GL_Journal", "co1"), 1);
  EXPECT_EQ(TakeNextNumber(session_, "next_numbers", "Sales_Order", "co1"), 42);
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT Sales_Invoice FROM next_numbers WHERE Company = 'co1'"),
            "2");
  // Several at once answer the first of them, from a new row as from a held one.
  EXPECT_EQ(TakeNextNumbers(session_, "next_numbers", "Sales_Invoice", "co3", 5), 1);
  EXPECT_EQ(TakeNextNumbers(session_, "next_numbers", "Sales_Invoice", "co3", 3), 6);
  EXPECT_EQ(TakeNextNumber(session_, "next_numbers", "Sales_Invoice", "co3"), 9);
  EXPECT_THROW(TakeNextNumbers(session_, "next_numbers", "Sales_Invoice", "co3", 0), std::invalid_argument);
}

TEST_F(ProcessHelpers, NextNumberRefusesWhatIsNoCounter) {
  EXPECT_THROW(TakeNextNumber(session_, "next_numbers", "GL_Journal", "none", {.database = {}, .create_missing = false}),
               std::runtime_error);
  EXPECT_EQ(Count("next_numbers"), "0");
  EXPECT_THROW(TakeNextNumber(session_, "next_numbers", "No_Such_Column", "co1"), std::invalid_argument);
  EXPECT_THROW(TakeNextNumber(session_, "no_such_table", "GL_Journal", "co1"), std::invalid_argument);
  EXPECT_THROW(TakeNextNumber(session_, "next_numbers", "GL_Journal`=1;--", "co1"), std::invalid_argument);
  // A hostile company is a value: it selects (and creates) only its own row.
  EXPECT_EQ(TakeNextNumber(session_, "next_numbers", "GL_Journal", "x' OR 1=1"), 1);
  EXPECT_EQ(TakeNextNumber(session_, "next_numbers", "GL_Journal", "co1"), 1);
}

// A counter follows a number given elsewhere only upwards, compared as a
// number (9 < 10); a counter on a row of its own counts on that row only.
TEST_F(ProcessHelpers, CountersFollowGivenNumbersAndRowsOfTheirOwn) {
  for (int i = 0; i < 9; ++i) TakeNextNumber(session_, "next_numbers", "Sales_Invoice", "co1");
  RaiseNextNumber(session_, "next_numbers", "Sales_Invoice", "co1", 10);
  RaiseNextNumber(session_, "next_numbers", "Sales_Invoice", "co1", 4);
  EXPECT_EQ(TakeNextNumber(session_, "next_numbers", "Sales_Invoice", "co1"), 11);
  EXPECT_THROW(RaiseNextNumber(session_, "next_numbers", "Sales_Invoice", "none", 5,
                               {.database = {}, .create_missing = false}),
               std::runtime_error);
  RaiseNextNumber(session_, "next_numbers", "Sales_Invoice", "co2", 7);
  EXPECT_EQ(TakeNextNumber(session_, "next_numbers", "Sales_Invoice", "co2"), 8);

  scratch_->Exec(TSchemaDatabase::Company, "INSERT INTO series (Id, Company, Serie, Next_Number) VALUES "
                                           "('s1', 'co1', 'A', 41), ('s2', 'co1', 'B', NULL)");
  EXPECT_EQ(TakeRowNumber(session_, "series", "Next_Number", "s1", "co1"), 42);
  EXPECT_EQ(TakeRowNumber(session_, "series", "Next_Number", "s2", "co1"), 1);
  EXPECT_EQ(TakeRowNumber(session_, "series", "Next_Number", "s1", "co2"), std::nullopt);
  EXPECT_EQ(TakeRowNumber(session_, "series", "Next_Number", "s1", "co1"), 43);
}

TEST_F(ProcessHelpers, NumberOfARolledBackUnitIsTakenAgain) {
  EXPECT_EQ(TakeNextNumber(session_, "gr_next_numbers", "GL_Journal", "co1"), 1);
  {
    TTransactionGuard unit(session_);
    EXPECT_EQ(TakeNextNumber(session_, "gr_next_numbers", "GL_Journal", "co1"), 2);
  }
  EXPECT_EQ(TakeNextNumber(session_, "gr_next_numbers", "GL_Journal", "co1"), 2);
}

// Two connections (two workers or servers) take 1,000 numbers each from one
// counter at once: every number once, none lost, with the counter present or
// missing at the start, outside and inside transactions.
TEST_F(ProcessHelpers, TwoConnectionsNeverTakeTheSameNumber) {
  struct Case {
    const char* name;
    bool counter_exists;
    bool in_transaction;
  } cases[] = {{"counter present", true, false}, {"counter missing", false, false},
               {"counter missing, each number its own transaction", false, true}};
  constexpr int kEach = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_->Clear(TSchemaDatabase::Company, {"gr_next_numbers"});
    if (c.counter_exists)
      scratch_->Exec(TSchemaDatabase::Company,
                     "INSERT INTO gr_next_numbers (Id, Company, GL_Journal) VALUES ('g1', 'co1', 0)");
    std::vector<int64_t> taken[2];
    std::string failure[2];
    auto worker = [&](int index) {
      try {
        TZRKServerController controller;
        TZRKUserSession session;
        Connect(session, controller);
        for (int i = 0; i < kEach; ++i) {
          if (c.in_transaction) {
            // As a caller's unit: the two first takes can both find no row and
            // deadlock on creating it, and the unit that lost runs again.
            int64_t number = 0;
            RunUnitOfWork(session, [&] { number = TakeNextNumber(session, "gr_next_numbers", "GL_Journal", "co1"); });
            taken[index].push_back(number);
          } else {
            taken[index].push_back(TakeNextNumber(session, "gr_next_numbers", "GL_Journal", "co1"));
          }
        }
      } catch (const std::exception& error) {
        failure[index] = error.what();
      }
    };
    std::thread first(worker, 0), second(worker, 1);
    first.join();
    second.join();
    ASSERT_EQ(failure[0], "");
    ASSERT_EQ(failure[1], "");
    std::set<int64_t> distinct(taken[0].begin(), taken[0].end());
    distinct.insert(taken[1].begin(), taken[1].end());
    EXPECT_EQ(distinct.size(), size_t{2 * kEach});
    EXPECT_EQ(*distinct.begin(), 1);
    EXPECT_EQ(*distinct.rbegin(), 2 * kEach);
    EXPECT_EQ(Count("gr_next_numbers"), "1");
  }
}

TEST_F(ProcessHelpers, MultiRowInsertsKeepBytesAndTexts) {
  scratch_->Clear(TSchemaDatabase::Company, {"attachments"});
  const std::string bytes("PK\x03\x04\xFF\x00\xC3", 7);
  TTableRows rows("attachments", {"Id", "File_Name", "File"});
  rows.Append() = {Value("a1"), Value("añil.zip"), Value::Blob(bytes)};
  rows.Append() = {Value("a2"), Value("vacío"), Value::Blob("")};
  ASSERT_EQ(rows.Insert(session_, scratch_->Name(TSchemaDatabase::Company)), "OK");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT HEX(File) FROM attachments WHERE Id = 'a1'"),
            "504B0304FF00C3");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT File_Name FROM attachments WHERE Id = 'a1'"),
            "añil.zip");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT LENGTH(File) FROM attachments WHERE Id = 'a2'"), "0");

  // Texts that could end a literal, escape, be translated or substituted by
  // the gateway, or open a comment are stored as they were given.
  const std::vector<std::string> texts = {
      "O'Brien", "a\\'b", "c:\\dir\\", "[Id]", "*company*", "*database*x", "*filter*", "x' OR '1'='1",
      "-- x", "# x", "/* x */", "línea\r\notra\n", "tab\there", std::string("nul\0byte", 8), "\x1a",
      "\"quoted\" `back`", "_binary'", "X'41'", "plain text 2024-03-15 $5.00 100%", "añil ☃ 😀"};
  scratch_->Clear(TSchemaDatabase::Company, {"attachments"});
  TTableRows hostile("attachments", {"Id", "Description"});
  for (size_t i = 0; i < texts.size(); ++i) hostile.Append() = {Value("h" + std::to_string(i)), Value(texts[i])};
  ASSERT_EQ(hostile.Insert(session_, scratch_->Name(TSchemaDatabase::Company)), "OK");
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company,
                               "SELECT Description FROM attachments WHERE Id = 'h" + std::to_string(i) + "'"),
              texts[i])
        << texts[i];
}

TEST(TableRows, AColumnIsFoundByItsNameInAnyLetterCase) {
  const TTableRows rows("attachments", {"Id", "File_Name", "Description"});
  for (const auto& [name, at] : std::vector<std::pair<std::string, size_t>>{
           {"Id", 0}, {"ID", 0}, {"file_name", 1}, {"FILE_NAME", 1}, {"dEsCrIpTiOn", 2}})
    EXPECT_EQ(rows.ColumnIndex(name), at) << name;
  for (const std::string name : {"File_Nam", "File_Names", "File_Namx", "Descripción", "", "I"})
    EXPECT_THROW(rows.ColumnIndex(name), std::invalid_argument) << name;
}

}  // namespace
}  // namespace brulon
