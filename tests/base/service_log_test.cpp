#include "base/service_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "support/temp_folder.h"

namespace brulon {
namespace {

TEST(ServiceLog, LineFormat) {
  TDateTime at = *EncodeDateTime({2024, 5, 7, 13, 45, 10, 600});
  EXPECT_EQ(FormatLogLine(at, TLogLevel::Info, "Service Execute"), "2024-05-07 : 13:45:10 | Info: Service Execute");
  EXPECT_EQ(FormatLogLine(at, TLogLevel::Error, "DB Connect"), "2024-05-07 : 13:45:10 | Error: DB Connect");
  EXPECT_EQ(FormatLogLine(at, TLogLevel::Info, "two\r\nlines\nhere"), "2024-05-07 : 13:45:10 | Info: two lines here");
  // A session's answer carries its own level word: an error says it once.
  EXPECT_EQ(FormatLogLine(at, TLogLevel::Error, "Error: cannot connect"), "2024-05-07 : 13:45:10 | Error: cannot connect");
  EXPECT_EQ(FormatLogLine(at, TLogLevel::Info, "Error: kept"), "2024-05-07 : 13:45:10 | Info: Error: kept");
  // The reasons an error quotes say "Error:" no more: its level says it.
  EXPECT_EQ(FormatLogLine(at, TLogLevel::Error, "Q row r1 (entity e1): Error: Revisar ProcessLog.txt"),
            "2024-05-07 : 13:45:10 | Error: Q row r1 (entity e1): Revisar ProcessLog.txt");
  EXPECT_EQ(FormatLogLine(at, TLogLevel::Error, "Q (entity e1): |Error: Error:  ExecuteQuery refused|Error: x"),
            "2024-05-07 : 13:45:10 | Error: Q (entity e1): |ExecuteQuery refused|x");
  EXPECT_EQ(FormatLogLine(at, TLogLevel::Error, "Post Journals Error: Error: script failed"),
            "2024-05-07 : 13:45:10 | Error: Post Journals Error: script failed");
  EXPECT_EQ(FormatLogLine(at, TLogLevel::Info, "row r1: Error: kept"), "2024-05-07 : 13:45:10 | Info: row r1: Error: kept");
}

class ServiceLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClockForTests(*EncodeDateTime({2024, 5, 7, 9, 0, 1, 0})); }
  void TearDown() override {
    CloseServiceLog();
    SetClockForTests(std::nullopt);
  }
  test::TempFolder folder_;
};

TEST_F(ServiceLogTest, LevelIsErrorOnlyForErr) {
  auto file = folder_.Path() / "BrulonBackEnd.log";
  OpenServiceLog(file);
  EXPECT_EQ(ServiceLogFile(), file);
  WriteLog("Start", "Info");
  WriteLog("failed", "Err");
  WriteLog("not an error", "err");
  WriteLog("neither", "Error");
  WriteLog("default");
  EXPECT_EQ(test::ReadFile(file),
            "2024-05-07 : 09:00:01 | Info: Start\n"
            "2024-05-07 : 09:00:01 | Error: failed\n"
            "2024-05-07 : 09:00:01 | Info: not an error\n"
            "2024-05-07 : 09:00:01 | Info: neither\n"
            "2024-05-07 : 09:00:01 | Info: default\n");
  CloseServiceLog();
  OpenServiceLog(file);  // appends to what is there
  WriteLog("Stopped");
  EXPECT_NE(test::ReadFile(file).find("Info: default\n2024-05-07 : 09:00:01 | Info: Stopped\n"), std::string::npos);
  EXPECT_THROW(OpenServiceLog(folder_.Path() / "missing" / "x.log"), std::runtime_error);
}

TEST_F(ServiceLogTest, ReopenFollowsTheFileName) {
  auto file = folder_.Path() / "BrulonBackEnd.log";
  EXPECT_FALSE(ReopenServiceLog());  // none open
  OpenServiceLog(file);
  WriteLog("before");
  // What logrotate does: the file moved away, then the writer told.
  std::filesystem::rename(file, folder_.Path() / "BrulonBackEnd.log.1");
  WriteLog("still the old file");
  EXPECT_TRUE(ReopenServiceLog());
  WriteLog("after");
  EXPECT_EQ(test::ReadFile(file), "2024-05-07 : 09:00:01 | Info: after\n");
  EXPECT_EQ(test::ReadFile(folder_.Path() / "BrulonBackEnd.log.1"),
            "2024-05-07 : 09:00:01 | Info: before\n2024-05-07 : 09:00:01 | Info: still the old file\n");
  EXPECT_EQ(ServiceLogFile(), file);
}

// A run's progress marks reach the log only before another line of the run.
TEST_F(ServiceLogTest, ProgressMarksOfAQuietRunAreDropped) {
  auto file = folder_.Path() / "BrulonBackEnd.log";
  OpenServiceLog(file);
  WriteTraceLog("mark outside a run");
  {
    TRunLogScope quiet;
    WriteTraceLog("Ln 154 Upload_FTP");
    WriteTraceLog("Ln 1076 Final Addon Falbrook");
    EXPECT_EQ(quiet.Errors(), 0);
  }
  {
    TRunLogScope busy;
    WriteTraceLog("Ln 154 Upload_FTP");
    WriteLog("Upload_FTP: a.xls not registered", "Err");
    WriteTraceLog("Ln 263 Pasó Balanzas");  // no line of the run follows it
    EXPECT_EQ(busy.Errors(), 1);
  }
  WriteLog("after the runs");
  EXPECT_EQ(test::ReadFile(file),
            "2024-05-07 : 09:00:01 | Info: mark outside a run\n"
            "2024-05-07 : 09:00:01 | Info: Ln 154 Upload_FTP\n"
            "2024-05-07 : 09:00:01 | Error: Upload_FTP: a.xls not registered\n"
            "2024-05-07 : 09:00:01 | Info: after the runs\n");
}

// Warnings are written as warnings: asked for, or a text that says it is
// one; while two entities' runs share the log, a run's line that does not
// name its entity (a progress mark too) ends with it.
TEST_F(ServiceLogTest, WarningsAndTheRunsEntity) {
  auto file = folder_.Path() / "BrulonBackEnd.log";
  OpenServiceLog(file);
  WriteLog("Warning: PAC X TestAddress is reached without TLS");
  WriteLog("asked", "Warn");
  {
    TRunLogScope run("demo000001");
    WriteTraceLog("Ln 154 Upload_FTP");
    WriteLog("Start addon FLB Bulk");
    WriteLog("TProcessUtilities row u03 (entity demo000001): refused", "Err");
  }
  WriteLog("after the run");
  EXPECT_EQ(test::ReadFile(file),
            "2024-05-07 : 09:00:01 | Warning: PAC X TestAddress is reached without TLS\n"
            "2024-05-07 : 09:00:01 | Warning: asked\n"
            "2024-05-07 : 09:00:01 | Info: Ln 154 Upload_FTP (entity demo000001)\n"
            "2024-05-07 : 09:00:01 | Info: Start addon FLB Bulk (entity demo000001)\n"
            "2024-05-07 : 09:00:01 | Error: TProcessUtilities row u03 (entity demo000001): refused\n"
            "2024-05-07 : 09:00:01 | Info: after the run\n");
}

// A log that cannot be written (its disk full: the full device, through a
// link) says so once on stderr instead of losing its lines in silence, and
// once it takes lines again it says first how many were lost.
TEST_F(ServiceLogTest, AFullLogIsToldOnceAndCountsWhatItLost) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  auto file = folder_.Path() / "BrulonBackEnd.log";
  std::filesystem::create_symlink("/dev/full", file);
  OpenServiceLog(file);
  testing::internal::CaptureStderr();
  WriteLog("one");
  WriteLog("two", "Err");
  WriteLog("three");
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(told, "The service log " + file.string() +
                      " cannot be written (No space left on device): its lines are lost until it can\n");
  std::filesystem::remove(file);
  EXPECT_TRUE(ReopenServiceLog());
  WriteLog("back");
  EXPECT_EQ(test::ReadFile(file),
            "2024-05-07 : 09:00:01 | Error: 3 lines of the service log were lost: it could not be written\n"
            "2024-05-07 : 09:00:01 | Info: back\n");
}

TEST_F(ServiceLogTest, ManyThreadsWriteWholeLines) {
  auto file = folder_.Path() / "threads.log";
  OpenServiceLog(file);
  const int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      std::string msg = "worker " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) WriteLog(msg, "Info");
    });
  for (auto& thread : threads) thread.join();
  std::istringstream lines(test::ReadFile(file));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.rfind("2024-05-07 : 09:00:01 | Info: worker ", 0), 0u) << line;
    char t = line[37];
    ASSERT_EQ(line, "2024-05-07 : 09:00:01 | Info: worker " + std::string(1, t) + " " +
                        std::string(200, static_cast<char>('a' + (t - '0'))));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace brulon
