// The conventions of the process queue, worked by a small queue process of
// the test's own.
#include "db/process_queue.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/service_log.h"
#include "base/service_pauses.h"
#include "db/database_away.h"
#include "db/server_controller.h"
#include "db/transaction_guard.h"
#include "net/api_services.h"
#include "net/http_client.h"
#include "support/queue_check.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {


// An empty collection reads as "OK" and successes add nothing, while each error goes in behind a
// "|". The joined text of a run with an error therefore starts with "|" and is itself no OK
// result, so a caller can put it through IsOkResult like the answer of a single row.
TEST(ResultTexts, JoinsTheErrorsOfABulkRun) {
  TResultTexts none;
  EXPECT_EQ(none.Text(), "OK");
  TResultTexts results;
  results.Add("OK");
  results.Add("OK, with a remark");  // only the first two characters count
  EXPECT_EQ(results.Text(), "OK");
  results.Add("Error: A");
  results.Add("OK");
  results.Add("Error: B");
  EXPECT_EQ(results.Text(), "|Error: A|Error: B");
  // A result is a success when it begins with a capital "OK", whatever follows. That is why a row
  // can carry "OK done" as its text and still count as done, and why "ok" counts as a failure.
  EXPECT_TRUE(IsOkResult("OKAY"));
  EXPECT_FALSE(IsOkResult("ok"));
}

// The fixture plays a whole queue: ExecuteBulk selects the waiting rows and hands each Id to
// Execute, which reads the row, does its work and writes its end. Column then reads the outcome
// through scratch_ and not through session_, so a test sees what really reached the table.
class Queue : public test::ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    // A skip or a fatal failure in the base SetUp merely returns from that function, so it has to
    // be asked for here, before scratch_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"process", "attachments"});
    scratch_->Connect(session_);
    session_.SetZRKServerController(&controller_);
    // "ent1" is the entity that the expected service-log lines further down name. The company of a
    // row comes from each call, as "co1", and not from this login.
    session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "*companyid*", "*companyname*", "ent1");
  }

  // One row of the test's queue: "fail" in Parameters_0 fails with the text
  // of Parameters_1, anything else leaves a report file.
  std::string Execute(const std::string& id) {
    // The row is read again by its Id rather than taken from the selection, as it may have gone
    // since. ReadQueueRow then answers an error, which goes back as it is: there is no row left to
    // end.
    TQuery row("TestQueue");
    std::string read = ReadQueueRow(session_, row, id, "TestQueue-Execute");
    if (!IsOkResult(read)) return read;
    std::string result = "OK";
    if (row.AsString("Parameters_0") == "fail") {
      result = "Error: " + row.AsString("Parameters_1");
    } else {
      result = AttachFileToRow(session_, id, row.AsString("Company"), "report.txt", "report of " + id);
      // This text becomes the row's Last_Status_Info, and its leading "OK" sends the row to 70. A
      // failed attachment keeps its own error text instead, which ends the row as an error.
      if (IsOkResult(result)) result = "OK done";
    }
    TFinishOptions finish;
    // A fixed duration, so that the test can compare the Process_Time column with 12.
    finish.process_time = 12;
    std::string finished = FinishQueueRow(session_, id, result, finish);
    // When the end could not be written, that failure is the answer, even after work that went
    // well; otherwise the bulk run would report success for a row that is still waiting.
    return IsOkResult(finished) ? result : finished;
  }

  // A failed selection is answered at once, but a failed row is not: its text is collected and the
  // loop goes on, so one bad row does not hold up those behind it.
  std::string ExecuteBulk() {
    TQuery pending("TestQueue");
    TQueueSelection selection;
    selection.process_type = "TestType";
    // The order of the rows is also the order of the errors in the joined text, so a test can
    // expect exactly "|Error: A|Error: B".
    selection.oldest_first = true;
    std::string opened = OpenQueueRows(session_, pending, selection, "TestQueue-Bulk");
    if (!IsOkResult(opened)) return opened;
    TResultTexts results;
    for (pending.First(); !pending.Eof(); pending.Next()) results.Add(Execute(pending.AsString("Id")));
    return results.Text();
  }

  // Both arguments go into the SQL text as they stand, so they have to be the test's own ids and
  // expressions. A missing value comes back as the text "NULL", which lets it be compared like any
  // other.
  std::string Column(std::string_view id, std::string_view expression) {
    return scratch_
        ->Scalar(TSchemaDatabase::Company,
                 "SELECT " + std::string(expression) + " FROM process WHERE Id='" + std::string(id) + "'")
        .value_or("NULL");
  }

  // Declared before the session that is given its address, so it is destroyed after it.
  TZRKServerController controller_;
  TZRKUserSession session_;
};

TEST_F(Queue, RowsGoToDoneWithTheirFileOrToErrorWithTheMessage) {
  // The clock is set by hand and moved one second for each TestType row that will be worked, which
  // gives them distinct request times and so a sure order: the good row, then A, then B.
  SetClockForTests(*EncodeDateTime({2025, 3, 4, 10, 0, 0, 0}));
  std::string ok_id, fail_a, fail_b;
  ASSERT_EQ(QueueProcessRow(session_, "TestType", {{"Parameters_0", Value("go")}}, "co1", &ok_id), "OK");
  SetClockForTests(*EncodeDateTime({2025, 3, 4, 10, 0, 1, 0}));
  ASSERT_EQ(QueueProcessRow(session_, "TestType", {{"Parameters_0", Value("fail")}, {"Parameters_1", Value("A")}}, "co1",
                            &fail_a),
            "OK");
  SetClockForTests(*EncodeDateTime({2025, 3, 4, 10, 0, 2, 0}));
  ASSERT_EQ(QueueProcessRow(session_, "TestType", {{"Parameters_0", Value("fail")}, {"Parameters_1", Value("B")}}, "co1",
                            &fail_b),
            "OK");
  ASSERT_EQ(QueueProcessRow(session_, "OtherType", {}, "co1"), "OK");
  std::string held_id;
  ASSERT_EQ(QueueProcessRow(session_, "TestType", {}, "co1", &held_id, 0), "OK");  // queued held
  EXPECT_EQ(Column(ok_id, "CONCAT(Status, '/', Request_DateTime, '/', Company)"), "10.0/2025-03-04 10:00:00/co1");

  // One hour later, so that the delivery time written at the end cannot be mistaken for the
  // request time of 10:00.
  SetClockForTests(*EncodeDateTime({2025, 3, 4, 11, 0, 0, 0}));
  EXPECT_EQ(ExecuteBulk(), "|Error: A|Error: B");
  EXPECT_EQ(Column(ok_id, "CONCAT(Status, '/', Last_Status_Info, '/', Delivery_DateTime, '/', Process_Time)"),
            "70.0/OK done/2025-03-04 11:00:00/12");
  EXPECT_EQ(Column(fail_a, "CONCAT(Status, '/', Last_Status_Info)"), "9.0/Error: A");
  EXPECT_EQ(Column(fail_b, "Status"), "9.0");
  // File_Size is 20 because "report of " has 10 characters and the generated Id another 10. The
  // closing "/" shows that Description is empty and not NULL, since CONCAT with a NULL would
  // answer NULL for the whole text.
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company,
                             "SELECT CONCAT(File_Name, '/', File_Size, '/', File_Type, '/', Company, '/', File, '/', "
                             "File_DateTime, '/', Description) FROM attachments WHERE Link_Id='" + ok_id + "'"),
            "report.txt/20/std/co1/report of " + ok_id + "/2025-03-04 11:00:00/");

  TQuery files("Files");
  ASSERT_EQ(OpenRowAttachments(session_, files, ok_id, "TestQueue-Files"), "OK");
  ASSERT_EQ(files.RecordCount(), 1u);
  EXPECT_EQ(files.FieldByName("File").AsText(), "report of " + ok_id);

  // Finished rows are not selected again; the other type is untouched.
  EXPECT_EQ(ExecuteBulk(), "OK");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT Status FROM process WHERE Process_Type='OtherType'"),
            "10.0");
  EXPECT_EQ(Column(held_id, "Status"), "0.0");
  // The fixed clock is set outside the fixture, so it has to be released here by hand.
  SetClockForTests(std::nullopt);
}

TEST_F(Queue, SelectionAndVanishedRows) {
  // The rows are inserted out of date order, so that r1, r2, r3 can only come from sorting by
  // Request_DateTime. r4 stands at 70, which is not among the statuses asked for.
  scratch_->Exec(TSchemaDatabase::Company,
                 "INSERT INTO process (Id, Process_Type, Status, Parameters_0, Request_DateTime) VALUES "
                 "('r3', 'Utils', 12, 'FIX', '2025-01-03'), ('r1', 'Utils', 10, 'FIX', '2025-01-01'),"
                 "('r2', 'Utils', 13, 'OTHER', '2025-01-02'), ('r4', 'Utils', 70, 'FIX', '2025-01-04')");
  TQuery rows("Rows");
  TQueueSelection utils;
  utils.process_type = "Utils";
  utils.statuses = {10, 11, 12, 13};
  utils.oldest_first = true;
  ASSERT_EQ(OpenQueueRows(session_, rows, utils, "T"), "OK");
  std::string order;
  for (rows.First(); !rows.Eof(); rows.Next()) order += rows.AsString("Id");
  EXPECT_EQ(order, "r1r2r3");
  // Now r2 drops out by its status and its parameter, and r1 and r3 both match; the limit of one
  // row is applied after the sorting and leaves the older, r1.
  utils.statuses = {10, 12};
  utils.max_rows = 1;
  utils.parameter0 = "FIX";
  ASSERT_EQ(OpenQueueRows(session_, rows, utils, "T"), "OK");
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.AsString("Id"), "r1");
  // The type is compared as a plain value, quotes included. Were it read as SQL, its OR would
  // match every row; the expected count is 0.
  TQueueSelection hostile;
  hostile.process_type = "x' OR '1'='1";
  ASSERT_EQ(OpenQueueRows(session_, rows, hostile, "T"), "OK");
  EXPECT_EQ(rows.RecordCount(), 0u);

  TQuery row("Row");
  EXPECT_EQ(ReadQueueRow(session_, row, "gone", "T"), "Error: No recs");
  EXPECT_EQ(FinishQueueRow(session_, "gone", "OK"), "Error: No recs");
}

TEST_F(Queue, LongMessagesAreCutToTheColumn) {
  scratch_->Exec(TSchemaDatabase::Company, "INSERT INTO process (Id, Process_Type, Status) VALUES ('m1', 'T', 10)");
  // Each pass adds 14 bytes but 13 characters, as "í" takes two bytes in UTF-8. The loop stops
  // after 107 passes at 1505 bytes, which are 1398 characters, well beyond the 500 that are kept.
  std::string message = "Error: ";
  while (message.size() < 1500) message += "línea rota | ";
  ASSERT_EQ(FinishQueueRow(session_, "m1", message), "OK");
  // The cut is counted in characters and not in bytes, hence CHAR_LENGTH. FinishQueueRow answered
  // "OK" above because the end was written, although the row itself ended at 9.
  EXPECT_EQ(Column("m1", "CONCAT(Status, '/', CHAR_LENGTH(Last_Status_Info))"), "9.0/500");
  EXPECT_EQ(Column("m1", "LEFT(Last_Status_Info, 12)"), "Error: línea");

  TFinishOptions no_delivery;
  no_delivery.record_delivery_time = false;
  // Here the caller names the status and the text does not decide it: "reversed" does not begin
  // with "OK", yet the row goes to 75 and not to 9.
  ASSERT_EQ(FinishQueueRowWithStatus(session_, "m1", QueueStatus::Reversed, "reversed", no_delivery), "OK");
  EXPECT_EQ(Column("m1", "Status"), "75.0");
  // The length is given because a string built from the bare literal would stop at the zero byte;
  // the final 00 of the HEX shows that it was stored.
  ASSERT_EQ(SetRowDeliveryFile(session_, "m1", std::string("PK\x03\x04\0", 5)), "OK");
  EXPECT_EQ(Column("m1", "HEX(Delivery_File)"), "504B030400");
}

// A row whose database goes away under it is no fault of its own: it waits
// (no 9) and the next cycle ends it, whether it ends on its own, as one unit
// with its work, by an exception of its work, or with a failure's answer
// written after a later statement connected again.
TEST_F(Queue, ARowWaitsWhileTheDatabaseIsAway) {
  auto seed = [&] {
    scratch_->Clear(TSchemaDatabase::Company, {"process", "attachments"});
    ASSERT_EQ(QueueProcessRow(session_, "TestType", {{"Parameters_0", Value("go")}}, "co1"), "OK");
  };
  // The Ids are copied out before any row is worked, so no row is worked from inside the loop over
  // the selection. The check is an EXPECT because an ASSERT cannot be used in a function that
  // returns a value.
  auto pending = [&] {
    TQuery rows("TestQueue");
    EXPECT_EQ(OpenQueueRows(session_, rows, {.process_type = "TestType", .parameter0 = {}}, "TestQueue-Bulk"), "OK");
    std::vector<std::string> ids;
    for (rows.First(); !rows.Eof(); rows.Next()) ids.push_back(rows.AsString("Id"));
    return ids;
  };
  auto attach = [&](const std::string& id) { return AttachFileToRow(session_, id, "co1", "report.txt", "report"); };
  // `own_end`: the row's end written by the queue itself, not by FinishQueueRow.
  auto in_one_unit = [&](bool throws, bool own_end = false) {
    // The two flags are captured by value, since they are parameters that are gone once
    // in_one_unit has returned; the cases call the returned function later. What is taken by
    // reference belongs to the test body and lives until the checks are over.
    return [&, throws, own_end] {
      for (const std::string& id : pending()) {
        auto work = [&, id]() -> std::string {
          const std::string attached = attach(id);
          // The exception carries the text of the failed attachment, so the reason, a lost
          // connection, is still there for whoever catches it.
          if (throws && !IsOkResult(attached)) throw std::runtime_error(attached);
          return IsOkResult(attached) ? "OK done" : attached;
        };
        if (!own_end) {
          WorkQueueRow(session_, id, "TestQueue", work);
          continue;
        }
        // With this last argument the queue writes the end of the row itself and answers with the
        // result of that write. WorkQueueRow must leave the row waiting in this form too.
        WorkQueueRow(session_, id, "TestQueue", work, [&, id](const std::string& outcome) {
          return session_.UpdateRow("process", id,
                                    {{"Status", Value(IsOkResult(outcome) ? QueueStatus::Done : QueueStatus::Error)},
                                     {"Last_Status_Info", Value(outcome)}});
        });
      }
    };
  };
  // No WHERE is needed, as seed leaves a single row. COALESCE keeps a row without a text readable:
  // a NULL Last_Status_Info would otherwise turn the whole CONCAT into NULL instead of "10.0|".
  const std::string status = "SELECT CONCAT(Status, '|', COALESCE(Last_Status_Info, '')) FROM process";
  // Each case gives its seed, the cycle to run, the table and kind of statement concerned and the
  // query that reads the row. The last two texts are what that query answers while the row waits
  // and after a later cycle has ended it.
  const test::TAwayCheck cases[] = {
      {"a row that ends on its own", seed, [&] { ExecuteBulk(); }, "attachments", "INSERT", status, "10.0|",
       "70.0|OK done"},
      {"a row worked in one unit with its end", seed, in_one_unit(false), "attachments", "INSERT", status, "10.0|",
       "70.0|OK done"},
      {"a row whose work throws", seed, in_one_unit(true), "attachments", "INSERT", status, "10.0|", "70.0|OK done"},
      {"a row whose work throws, ended by its queue", seed, in_one_unit(true, true), "attachments", "INSERT", status,
       "10.0|", "70.0|OK done"},
      {"a failure ended after the session connected again", seed,
       [&] {
         for (const std::string& id : pending()) {
           const std::string attached = attach(id);
           TQuery row("TestQueue");
           // This read must succeed, which proves that the session is connected again. When the
           // end is written next, the state of the connection no longer tells anything, and the
           // earlier failure has to be what keeps the row waiting.
           ASSERT_EQ(ReadQueueRow(session_, row, id, "TestQueue-Again"), "OK");
           FinishQueueRow(session_, id, IsOkResult(attached) ? "OK done" : attached);
         }
       },
       "attachments", "INSERT", status, "10.0|", "70.0|OK done"},
  };
  for (const test::TAwayCheck& c : cases) test::ExpectWaitsWhileTheDatabaseIsAway(*scratch_, c);
}

// What says that the database went away or that a resource of the machine
// ran out (the row is no cause of either), and what does not.
TEST_F(Queue, OnlyTheDatabaseGoneOrAResourceRunOutMakesARowWait) {
  struct Case {
    const char* error;
    bool waits;
  } cases[] = {
      {"Error:  q EDatabaseError,Lost connection to server during query SQL:SELECT 1", true},
      {"Error:  q EDatabaseError,MySQL server has gone away SQL:SELECT 1", true},
      {"Error:  q EDatabaseError,Server has gone away SQL:SELECT 1", true},
      {"Error: except Error:  q EDatabaseError,Connection was killed SQL:UPDATE x", true},
      {"Error: cannot connect to the database server db1: Can't connect to server on 'db1' (111)", true},
      {"Error:  q EDatabaseError,Not connected: the transaction was lost SQL:SELECT 1", true},
      {"Error:  q EDatabaseError,WSREP has not yet prepared node for application use SQL:SELECT 1", true},
      {"Error: Cannot write the file /tmp/x.xml: No space left on device", true},
      {"Error: cannot write a.pdf into ent1/co1: Disk quota exceeded", true},
      {"Error: Cannot open file /srv/a.xlsx: Too many open files", true},
      {"Error: cannot read: Input/output error", true},
      {"Error:  q EDatabaseError,Disk full (/tmp/#sql_1.MAI); waiting for someone to free some space... "
       "(errno: 28 \"No space left on device\") SQL:INSERT x", true},
      {"Error: Cannot open file /srv/a.xlsx: No such file or directory", false},
      {"Error:  q EDatabaseError,Duplicate entry 'a1' for key 'PRIMARY' SQL:INSERT x", false},
      {"Error: the PAC is not connected", false},
      {"OK", false},
  };
  scratch_->Exec(TSchemaDatabase::Company, "INSERT INTO process (Id, Process_Type, Status) VALUES ('w1', 'T', 10)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(RowWaitsAfter(session_, "TestQueue", "w1", c.error), c.waits);
    // Although the caller asks for status 9, the same judgement applies as in RowWaitsAfter: for a
    // text that makes the row wait, the end is refused with an answer that is not OK and the row
    // stays at 10.
    const std::string ended = FinishQueueRowWithStatus(session_, "w1", QueueStatus::Error, c.error);
    EXPECT_EQ(IsOkResult(ended), !c.waits) << ended;
    EXPECT_EQ(Column("w1", "Status"), c.waits ? "10.0" : "9.0");
    // All cases share the row w1, and those that do not wait have just ended it at 9.
    scratch_->Exec(TSchemaDatabase::Company, "UPDATE process SET Status = 10 WHERE Id = 'w1'");
  }
  // Without its connection the session cannot tell: the row waits too.
  session_.ZRKDatabase().Disconnect();
  EXPECT_TRUE(RowWaitsAfter(session_, "TestQueue", "w1", "Error: No recs"));
}

// A call the API server gave no answer to (no connection, a time-out, a
// 5xx) may have been done there: the row waits to ask again. A refusal of
// the call ends the row at 9.
TEST_F(Queue, AnUnansweredCallOfTheApiServerMakesARowWait) {
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* status;
  } cases[] = {
      {"a time-out", [] { throw THttpError(THttpError::Kind::kTimeout, "Timeout was reached"); }, "10.0"},
      {"no connection", [] { throw THttpError(THttpError::Kind::kConnect, "Couldn't connect"); }, "10.0"},
      {"a 503", [] { throw TServiceError(503, "IServiceTR.DocumentApprove answered 503"); }, "10.0"},
      {"a 400", [] { throw TServiceError(400, "IServiceTR.DocumentApprove answered 400"); }, "9.0"},
      {"an answer too large", [] { throw THttpError(THttpError::Kind::kTooLarge, "too large"); }, "9.0"},
  };
  scratch_->Exec(TSchemaDatabase::Company, "INSERT INTO process (Id, Process_Type, Status) VALUES ('w1', 'T', 10)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every call in the table throws, so the "OK" is not reached. WorkQueueRow takes the exception
    // itself and settles the row by what was thrown: a 503 leaves it at 10, a 400 ends it at 9. An
    // answer that is too large did arrive, so it counts as an end and not as silence.
    WorkQueueRow(session_, "w1", "TestQueue", [&]() -> std::string {
      c.call();
      return "OK";
    });
    EXPECT_EQ(Column("w1", "Status"), c.status);
    scratch_->Exec(TSchemaDatabase::Company, "UPDATE process SET Status = 10 WHERE Id = 'w1'");
  }
}

// The service's stop, requested while a batch runs, is taken once the row
// being worked is settled: that row ends as it would, the batch ends there
// (TStopBetweenRows, which no row handler takes for a failure), and the rows
// after it wait for the next start. Inside a caller's unit it is not taken.
TEST_F(Queue, AStopIsTakenBetweenTwoRowsOfABatch) {
  scratch_->Exec(TSchemaDatabase::Company, "DELETE FROM process; INSERT INTO process (Id, Process_Type, Status) VALUES "
                                           "('b1', 'T', 10), ('b2', 'T', 10), ('b3', 'T', 10)");
  // Declared before the scope that points to it, so that it outlives the scope.
  TStopRequest stop;
  const TThreadStopScope scope(&stop);
  std::vector<std::string> worked;
  auto batch = [&] {
    for (const char* id : {"b1", "b2", "b3"})
      WorkQueueRow(session_, id, "TestQueue", [&, id]() -> std::string {
        worked.push_back(id);
        // The request comes while b1 is still being worked. Its work returns "OK" and its end at
        // 70 is written before WorkQueueRow throws, so the work of b2 is not even started.
        if (worked.size() == 1) stop.Request();  // a SIGTERM while the first row is worked
        return "OK";
      });
  };
  EXPECT_THROW(batch(), TStopBetweenRows);
  EXPECT_EQ(worked, std::vector<std::string>{"b1"});
  EXPECT_EQ(Column("b1", "Status"), "70.0");
  EXPECT_EQ(Column("b2", "Status"), "10.0");
  EXPECT_EQ(Column("b3", "Status"), "10.0");

  // A row ended inside the caller's own unit: the unit decides, no stop yet.
  TTransactionGuard unit(session_);
  // The same stop is still in force here. An exception at this point would leave the unit without
  // its commit and so undo the end of b2 along with it.
  EXPECT_EQ(WorkQueueRow(session_, "b2", "TestQueue", [] { return std::string("OK"); }), "OK");
  unit.Commit();
  EXPECT_EQ(Column("b2", "Status"), "70.0");
}

TEST_F(Queue, ADiskFileIsStreamedIntoItsAttachmentWhole) {
  test::TempFolder folder;
  // Several chunks of the stream, with every byte value and an odd tail.
  std::string bytes;
  // That makes 3,145,745 bytes. As 7919 is odd, any 256 bytes in a row hold each value once (0,
  // 239, 222 and so on), so zero bytes and quotes turn up throughout the stream.
  for (uint64_t i = 0; i < 3 * 1048576 + 17; ++i) bytes += static_cast<char>((i * 7919) % 256);
  const auto file = folder.Write("month.zip", bytes);
  const auto empty = folder.Write("empty.zip", "");
  std::string id, empty_id;
  ASSERT_EQ(AttachDiskFileToRow(session_, "p1", "co1", "emi_2024_6", file, &id), "OK");
  ASSERT_EQ(AttachDiskFileToRow(session_, "p2", "co1", "none", empty, &empty_id), "OK");
  auto column = [&](const std::string& row, const std::string& expression) {
    return scratch_->Scalar(TSchemaDatabase::Company, "SELECT " + expression + " FROM attachments WHERE Id='" + row + "'")
        .value_or("NULL");
  };
  // The recorded File_Size and the real length of the stored File are checked separately. The name
  // in the row is the one the caller gave and not that of the file on disk.
  EXPECT_EQ(column(id, "CONCAT(Link_Id, '|', Company, '|', File_Name, '|', File_Size, '|', File_Type, '|', "
                       "File_DateTime IS NOT NULL, '|', LENGTH(File))"),
            "p1|co1|emi_2024_6|" + std::to_string(bytes.size()) + "|std|1|" + std::to_string(bytes.size()));
  // The right length would not show chunks that were swapped or altered, so the contents are
  // compared by hash. The server computes both sides, and the expected bytes travel as Base64 to
  // keep them out of the SQL text.
  EXPECT_EQ(column(id, "MD5(File)"),
            scratch_->Scalar(TSchemaDatabase::Company, "SELECT MD5(FROM_BASE64('" + BytesToBase64(bytes) + "'))"));
  EXPECT_EQ(column(empty_id, "CONCAT(LENGTH(File), '|', File_Size)"), "0|0");  // empty, not NULL
  // A file that is not there leaves no row.
  EXPECT_TRUE(AttachDiskFileToRow(session_, "p3", "co1", "gone", folder.Path() / "gone.zip").starts_with("Error:"));
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT COUNT(*) FROM attachments WHERE Link_Id='p3'"), "0");
}

// Every end at 9 leaves one service-log line with its queue, the row, the
// entity and the reason: the queue the caller names, else the one
// WorkQueueRow works, else the row's Process_Type; the reason the caller
// gives where the row keeps a fixed text, else the row's text. A caller that
// logs the same reason after the end (or before it) adds no second line.
TEST_F(Queue, EveryEndAtNineIsLoggedOnce) {
  test::TempFolder folder;
  const auto log_file = folder.Path() / "service.log";
  struct Case {
    const char* id;
    std::function<void(const std::string& id)> end;
    const char* line;
  } cases[] = {
      {"plain", [&](const std::string& id) { FinishQueueRow(session_, id, "Error: no rate for USD"); },
       "Error: process queue TestType row plain (entity ent1): no rate for USD"},
      {"named",
       [&](const std::string& id) {
         TFinishOptions options;
         options.where = "TTestQueue";
         options.log_reason = "Sin datos: the month holds no journal";
         FinishQueueRowWithStatus(session_, id, QueueStatus::Error, "Sin datos", options);
       },
       "Error: TTestQueue row named (entity ent1): Sin datos: the month holds no journal"},
      {"empty", [&](const std::string& id) { FinishQueueRowWithStatus(session_, id, QueueStatus::Error, ""); },
       "Error: process queue TestType row empty (entity ent1): ended at 9 without a text"},
      {"worked",
       [&](const std::string& id) { WorkQueueRow(session_, id, "TWorkedQueue", [] { return std::string("Falla"); }); },
       "Error: TWorkedQueue row worked (entity ent1): Falla"},
      {"custom",
       [&](const std::string& id) {
         // The inner FinishQueueRow is given no queue name, yet the line names TCustomQueue and
         // not the row's TestType: the name that WorkQueueRow works under holds while the end is
         // written.
         WorkQueueRow(
             session_, id, "TCustomQueue", [] { return std::string("Error: x"); },
             [&](const std::string& outcome) { return FinishQueueRow(session_, id, outcome); });
       },
       "Error: TCustomQueue row custom (entity ent1): x"},
      {"thrown",
       [&](const std::string& id) {
         WorkQueueRow(session_, id, "TWorkedQueue", []() -> std::string { throw std::runtime_error("boom"); });
       },
       "Error: TWorkedQueue row thrown (entity ent1): boom"},
      {"after",
       [&](const std::string& id) {
         // The first of the two calls decides the name in the line. Here the end has already
         // logged the row under its Process_Type, so TAfterQueue does not appear; in the next case
         // the explicit call comes first and TBeforeQueue does.
         FinishQueueRow(session_, id, "Error: y");
         LogQueueRowFailure(session_, "TAfterQueue", id, "Error: y");
       },
       "Error: process queue TestType row after (entity ent1): y"},
      {"before",
       [&](const std::string& id) {
         LogQueueRowFailure(session_, "TBeforeQueue", id, "Error: z");
         FinishQueueRow(session_, id, "Error: z");
       },
       "Error: TBeforeQueue row before (entity ent1): z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    scratch_->Exec(TSchemaDatabase::Company, std::string("INSERT INTO process (Id, Process_Type, Status) VALUES ('") +
                                                 c.id + "', 'TestType', 10)");
    // Each case starts with a log of its own, so the count of line ends below belongs to that case
    // alone. The log is closed before it is read.
    std::filesystem::remove(log_file);
    OpenServiceLog(log_file);
    c.end(c.id);
    CloseServiceLog();
    const std::string text = test::ReadFile(log_file);
    EXPECT_EQ(Column(c.id, "Status"), "9.0");
    // The expected text is searched for within the log, so the line may carry more around it. The
    // count of line ends then shows that a second report of the same reason added nothing.
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  // An end at 70 logs nothing; nor does a row that is not there.
  scratch_->Exec(TSchemaDatabase::Company, "INSERT INTO process (Id, Process_Type, Status) VALUES ('fine', 'T', 10)");
  std::filesystem::remove(log_file);
  OpenServiceLog(log_file);
  FinishQueueRow(session_, "fine", "OK");
  EXPECT_EQ(FinishQueueRow(session_, "gone", "Error: q"), "Error: No recs");
  CloseServiceLog();
  EXPECT_EQ(test::ReadFile(log_file), "");
}

}  // namespace
}  // namespace brulon
