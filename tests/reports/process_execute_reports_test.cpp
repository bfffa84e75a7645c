#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "api_standin/api_standin.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/base64.h"
#include "office/spreadsheet_workbook.h"
#include "office/zip_helpers.h"
#include "report_fixture.h"
#include "reports/process_execute_reports.h"
#include "support/scratch_database.h"
#include "support/service_log_capture.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

using json = nlohmann::json;

constexpr const char* kRequestPath = "/Services/ServiceReport/GetRequest";
constexpr const char* kReportPath = "/Services/ServiceReport/GetReport";
constexpr const char* kGlobalReportPath = "/ServicesGlobal/ServiceGlobalReport/GetReport";

json ReportDefinition(const std::string& template_bytes) {
  json def = {{"title", "Ventas"}, {"type", "Flex6xlsx"}, {"templateB64", BytesToBase64(template_bytes)}};
  for (const char* nn : {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"})
    def["datasets"][nn] = {{"sql", ""}, {"masterFields", ""}};
  def["datasets"]["01"]["sql"] = "SELECT [Company] AS V FROM *database*.[process] WHERE [Id]='*currentid*'";
  return def;
}

class ProcessExecuteReportsTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    standin_.Start();
    TZRKDBConnectionProperties p = scratch_->Properties();
    folder_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_uriFull=" + standin_.Host() +
                                    "\nAPIRestServer_MasterPIN=pin\nAPIRestServer_TimeoutMs=3000\n");
    folder_.Write("db.ini", "[DatabaseConnection]\nProvider=MYSQL\nServer=" + p.Server + "\nPort=" +
                                std::to_string(p.Port) + "\nUser=" + p.UserName + "\nSocket=" + p.Socket +
                                "\n\n[GlobalDatabase]\nDatabase=" + p.GlobalDatabase + "\n");
    ResetScripts();
  }
  void ResetScripts() {
    scratch_->Clear(TSchemaDatabase::Global, {"reports"});
    scratch_->Clear(TSchemaDatabase::Company, {"process"});
    standin_.ClearScripts();
    standin_.ClearCalls();
    standin_.Script(kRequestPath, TStandinAnswer::Value(json{{"reportId", "rep1"}, {"currentRecordId", "p1"},
                                                             {"filterQueryExtra", ""}}.dump()));
    std::string definition = ReportDefinition(TwoCellTemplate("Empresa <#dataset1.V>", "x")).dump();
    standin_.Script(kReportPath, TStandinAnswer::Value(definition));
    standin_.Script(kGlobalReportPath, TStandinAnswer::Value(definition));
  }

  // A waiting request (the API server's part) taken by the dealer (status 11).
  void AddRequest(const std::string& parameters_7 = "", const std::string& request_time = "NOW() - INTERVAL 5 SECOND") {
    scratch_->Exec(TSchemaDatabase::Company,
                   "INSERT INTO process (Id, Company, Parameters_7, Request_DateTime, Status) VALUES ('p1', 'C1', '" +
                       parameters_7 + "', " + request_time + ", 10)");
    scratch_->Exec(TSchemaDatabase::Global,
                   "INSERT INTO reports (Id, Entity_Database, Entity_Id, Process_Report_Id, Status) VALUES ('r1', '" +
                       scratch_->Name(TSchemaDatabase::Company) + "', 'E1', 'p1', 10)");
    EXPECT_EQ(Reports("Status"), "10");
    scratch_->Exec(TSchemaDatabase::Global, "UPDATE reports SET Status = 11, ProcessServer_Number = 1 WHERE Id = 'r1'");
  }
  void Run(const std::string& entity_db) {
    TProcessExecuteReports process(folder_.Path());
    process.EntityDB = entity_db;
    process.EntityId = "E1";
    process.ReportId = "p1";
    process.ExecuteReport();
    EXPECT_TRUE(process.Finished()) << process.Failure();
  }
  std::string Reports(const std::string& column) {
    return scratch_->Scalar(TSchemaDatabase::Global, "SELECT " + column + " FROM reports WHERE Id = 'r1'").value_or("<null>");
  }
  std::string Process(const std::string& column) {
    return scratch_->Scalar(TSchemaDatabase::Company, "SELECT " + column + " FROM process WHERE Id = 'p1'").value_or("<null>");
  }

  TApiStandin standin_;
  TempFolder folder_;
};

TEST_F(ProcessExecuteReportsTest, DeliversTheZipAndFinishesBothRows) {
  AddRequest();
  Run(scratch_->Name(TSchemaDatabase::Company));
  EXPECT_EQ(Reports("Status"), "70");
  EXPECT_EQ(Reports("Last_Status"), "");
  EXPECT_NE(Reports("DateTime_Delivery"), "<null>");
  EXPECT_EQ(Process("Status"), "70.0");
  EXPECT_EQ(Process("Last_Status_Info"), "OK");
  int seconds = std::stoi(Process("Process_Time"));
  EXPECT_GE(seconds, 5);
  EXPECT_LT(seconds, 60);
  std::string zip = Process("Delivery_File");
  std::vector<TZipEntry> entries = ReadZipEntries(zip, "delivery");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Reporte_E1p1.xlsx");
  // The query ran on the entity's database for the row's company.
  EXPECT_EQ(TXlsWorkbook::OpenBytes(entries[0].data, "report").CellText(1, 1), "Empresa C1");
  ASSERT_EQ(standin_.CallsTo(kRequestPath).size(), 1u);
  EXPECT_NE(standin_.CallsTo(kRequestPath)[0].body.find("p1"), std::string::npos);
  EXPECT_EQ(standin_.CallsTo(kGlobalReportPath).size(), 0u);
}

TEST_F(ProcessExecuteReportsTest, OnlyAnUpperCaseGTakesTheGlobalDefinition) {
  for (const char* flag : {"g", "G"}) {
    scratch_->Clear(TSchemaDatabase::Global, {"reports"});
    scratch_->Clear(TSchemaDatabase::Company, {"process"});
    standin_.ClearCalls();
    AddRequest(flag, "NULL");
    Run(scratch_->Name(TSchemaDatabase::Company));
    bool global = std::string(flag) == "G";
    EXPECT_EQ(standin_.CallsTo(kGlobalReportPath).size(), global ? 1u : 0u) << flag;
    EXPECT_EQ(standin_.CallsTo(kReportPath).size(), global ? 0u : 1u) << flag;
    EXPECT_EQ(Process("Status"), "70.0");
    EXPECT_EQ(Process("Process_Time"), "<null>");  // no request time
  }
}

TEST_F(ProcessExecuteReportsTest, AFailedRenderEndsBothRowsAtNine) {
  standin_.Script(kReportPath, TStandinAnswer::Value(ReportDefinition("not a workbook").dump()));
  AddRequest();
  ServiceLogCapture log;
  Run(scratch_->Name(TSchemaDatabase::Company));
  EXPECT_EQ(log.ErrorLinesWith("TProcessExecuteReports row "), 1);
  EXPECT_EQ(log.ErrorLinesWith("): ERROR EZipError Al procesar el reporte: "), 1);
  EXPECT_EQ(Process("Status"), "9.0");
  EXPECT_EQ(Process("Last_Status_Info").rfind("ERROR EZipError Al procesar el reporte: ", 0), 0u);
  EXPECT_EQ(Process("Process_Time"), "0");
  EXPECT_EQ(Process("Delivery_File"), "<null>");
  EXPECT_EQ(Reports("Status"), "9");
  EXPECT_EQ(Reports("Last_Status"), "");
}

TEST_F(ProcessExecuteReportsTest, AbortedRunsEndTheReportsRowWithTheReason) {
  struct Case {
    std::string name;
    std::string entity_db;
    std::function<void(TApiStandin&)> script;
    std::string last_status;
  } cases[] = {
      {"a failed login", "no_such_database_here", nullptr,
       "Error: 001 TProcessExecuteReports.ExecuteReport, Exception, LoginEntity"},
      {"missing ids", "", nullptr,
       "Error: 001 TProcessExecuteReports.ExecuteReport, Exception, EntityDatabase, EntityId, ReportId"},
      {"an answer without value", "*company*",
       [](TApiStandin& s) { s.Script(kRequestPath, TStandinAnswer::Json("{}")); },
       "Error: 001 TProcessExecuteReports.ExecuteReport, Exception, IServiceReport.GetRequest: the answer carries no "
       "\"value\" object"},
      {"a refused call", "*company*",
       [](TApiStandin& s) { s.Script(kReportPath, TStandinAnswer::Error(500, "boom")); },
       "Error: 001 TProcessExecuteReports.ExecuteReport, TServiceError, "},
  };
  for (const Case& c : cases) {
    scratch_->Clear(TSchemaDatabase::Global, {"reports"});
    scratch_->Clear(TSchemaDatabase::Company, {"process"});
    if (c.script) c.script(standin_);
    AddRequest();
    ServiceLogCapture log;
    Run(c.entity_db == "*company*" ? scratch_->Name(TSchemaDatabase::Company) : c.entity_db);
    EXPECT_EQ(log.ErrorLinesWith("TProcessExecuteReports row "), 1) << c.name;
    EXPECT_EQ(log.ErrorLinesWith("): " + WithoutErrorWord(c.last_status)), 1) << c.name;
    EXPECT_EQ(Reports("Status"), "9") << c.name;
    EXPECT_EQ(Reports("Last_Status").substr(0, c.last_status.size()), c.last_status) << c.name;
    EXPECT_NE(Reports("DateTime_Delivery"), "<null>") << c.name;
    EXPECT_EQ(Process("Status"), "10.0") << c.name;  // the process row is left as it was
    ResetScripts();
  }
}

// A run whose database goes away (its cluster node lost) leaves both rows as
// they were and asks to be run again, instead of ending at 9 or delivering a
// report whose queries never ran.
// A request taken from its run meanwhile (its server thought gone: put back
// to waiting, perhaps taken by another server since) gets nothing of the run:
// no delivery, no end, the row as the other left it.
TEST_F(ProcessExecuteReportsTest, ARequestTakenFromItsRunMeanwhileGetsNothingWritten) {
  for (const char* row_now : {"10 Waiting again: the server that ran it is gone", "11 Running: server 1, run b"}) {
    SCOPED_TRACE(row_now);
    ResetScripts();
    const std::string status(row_now, 2), last_status(row_now + 3);
    std::string definition = ReportDefinition(TwoCellTemplate("Empresa <#dataset1.V>", "x")).dump();
    standin_.Script(kReportPath, [&, definition](const TRecordedCall&) {
      scratch_->Exec(TSchemaDatabase::Global, "UPDATE reports SET Status = " + status + ", Last_Status = '" +
                                                  last_status + "' WHERE Id = 'r1'");
      return TStandinAnswer::Value(definition);
    });
    AddRequest();
    scratch_->Exec(TSchemaDatabase::Global, "UPDATE reports SET Last_Status = 'Running: server 1, run a'");
    Run(scratch_->Name(TSchemaDatabase::Company));
    EXPECT_EQ(Reports("CONCAT(Status, ' ', Last_Status)"), row_now);
    EXPECT_EQ(Process("Status"), "10.0");
    EXPECT_EQ(Process("Delivery_File IS NULL"), "1");
  }
}

TEST_F(ProcessExecuteReportsTest, ARunLostWithTheDatabaseLeavesBothRowsForARetry) {
  // The report's session logs in as a user of its own, so that exactly its
  // connection can be cut.
  const std::string user = "brulon_rpt_" + std::to_string(getpid());
  for (const char* host : {"localhost", "127.0.0.1"}) {
    const std::string account = "'" + user + "'@'" + host + "'";
    scratch_->Exec(TSchemaDatabase::Global, "CREATE OR REPLACE USER " + account + " IDENTIFIED BY ''");
    scratch_->Exec(TSchemaDatabase::Global, "GRANT ALL ON *.* TO " + account);
  }
  TZRKDBConnectionProperties p = scratch_->Properties();
  auto write_db_ini = [&](const std::string& socket, int port) {
    folder_.Write("db.ini", "[DatabaseConnection]\nProvider=MYSQL\nServer=" + p.Server + "\nPort=" +
                                std::to_string(port) + "\nUser=" + user + "\nSocket=" + socket +
                                "\n\n[GlobalDatabase]\nDatabase=" + p.GlobalDatabase + "\n");
  };
  struct Case {
    const char* name;
    bool reachable;
  } cases[] = {{"the connection cut while the report renders", true}, {"no database at the start", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScripts();
    if (c.reachable) {
      write_db_ini(p.Socket, p.Port);
      std::string definition = ReportDefinition(TwoCellTemplate("Empresa <#dataset1.V>", "x")).dump();
      standin_.Script(kReportPath, [&, definition](const TRecordedCall&) {
        auto ids = scratch_->Scalar(TSchemaDatabase::Global,
                                    "SELECT GROUP_CONCAT(ID) FROM information_schema.PROCESSLIST WHERE USER = '" + user + "'");
        if (ids) {
          for (const std::string& id : SplitByDelimiters(*ids, ","))
            scratch_->Exec(TSchemaDatabase::Global, "KILL CONNECTION " + id);
        }
        return TStandinAnswer::Value(definition);
      });
    } else {
      write_db_ini((folder_.Path() / "no-server.sock").string(), 1);
    }
    AddRequest();
    TProcessExecuteReports process(folder_.Path());
    process.EntityDB = scratch_->Name(TSchemaDatabase::Company);
    process.EntityId = "E1";
    process.ReportId = "p1";
    process.ExecuteReport();
    EXPECT_FALSE(process.Finished());
    EXPECT_TRUE(process.Retry()) << process.Failure();
    EXPECT_EQ(Reports("Status"), "11");
    EXPECT_EQ(Process("Status"), "10.0");
    EXPECT_EQ(Process("Delivery_File IS NULL"), "1");
  }
  for (const char* host : {"localhost", "127.0.0.1"})
    scratch_->Exec(TSchemaDatabase::Global, "DROP USER IF EXISTS '" + user + "'@'" + host + "'");
}

}  // namespace
}  // namespace brulon::test
