/*
 * Runs one queued report request from its row in the global database to a stored file. It
 * connects, reads the row and the claim on it, logs in to the entity, fetches the request and the
 * report definition from the REST services, and lets the report manager render them. The delivery
 * and the end of the request are then written as one unit of work. ExecuteReport drives this and
 * leaves the outcome in members: finished, to be retried because the database was away, or a
 * failure text. The row id and claim mark it reads decide which row every later write may touch.
 */
#include "reports/process_execute_reports.h"

#include <stdexcept>

#include "net/api_services.h"
#include "db/company_token.h"
#include "db/database0.h"
#include "base/ini_files.h"
#include "db/process_queue.h"
#include "net/rest_client.h"
#include "base/service_log.h"
#include "base/value.h"
#include "model/schema_registry.h"
#include "base/exception_class_name.h"
#include "db/database_away.h"
#include "db/transaction_guard.h"
#include "reports/report_manager.h"

namespace brulon {
namespace {

// A request a server has taken (the dealer's claim).
constexpr int kRequestRunning = 11;

// ExecuteReport passes the report id for *currentid* when it opens the dataset.
constexpr std::string_view kSelectReportRequest =
    "SELECT * FROM *globaldatabase*.[reports] WHERE [Process_Report_Id]='*currentid*'";
constexpr std::string_view kSelectProcessRow = "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*'";
// Under strict mode MySQL refuses a value that does not fit its column, where it might otherwise
// cut it and give only a warning.
constexpr std::string_view kStrictSqlMode = "SET sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION' ";
// The exception's class name and message are appended, which is why it ends in a comma and a
// blank.
constexpr std::string_view kErrorPrefix = "Error: 001 TProcessExecuteReports.ExecuteReport, ";

// Turns the result strings of the session calls into exceptions, so a failed statement cannot be
// passed over.
void Check(const std::string& result) {
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

// The "value" object of a service answer.
std::string ValueObject(const std::string& answer, std::string_view service) {
  // A missing value, a null, an array or a plain string is refused here, before its fields are
  // asked for.
  std::string value = ResponseJson(answer, "value");
  if (value.empty() || value.front() != '{')
    throw std::runtime_error(std::string(service) + ": the answer carries no \"value\" object");
  return value;
}

}  // namespace

// Reads the service settings but opens no database; that waits for StartUp. The session and its
// database borrow the same controller, so it has to exist for as long as they use it.
TProcessExecuteReports::TProcessExecuteReports(std::filesystem::path config_dir)
    : config_dir_(std::move(config_dir)),
      controller_(std::make_unique<TZRKServerController>()),
      session_(std::make_unique<TZRKUserSession>()) {
  session_->SetZRKServerController(controller_.get());
  session_->ZRKDatabase().SetZRKServerController(controller_.get());
  std::string server_ini = LoadIniText(config_dir_ / "server.ini");
  TZRKRestClient& rest = session_->RestClient();
  rest.SetSettings(ReadRestClientSettings(server_ini));
  rest.SetHost(IniTextReadString(server_ini, kServiceSection, "APIRestServer_uriFull", ""));
}

TProcessExecuteReports::~TProcessExecuteReports() = default;

void TProcessExecuteReports::Connect() {
  TZRKDatabase0& database = session_->ZRKDatabase();
  // Called by StartUp and again when a failed start has to be recorded, so an open connection is
  // kept.
  if (database.Connected()) return;
  database.DBConnectionProperties().LoadINIFileParams(config_dir_ / "db.ini");
  bool connected = false;
  try {
    connected = database.DBConnect();
  } catch (const TDatabaseConnectError& error) {
    WriteLog(std::string("TProcessExecuteReports DB Connect: ") + error.what(), "Err");
  }
  // A false result and a connect exception both end as this type, which DatabaseAway recognises
  // even before start-up is complete.
  if (!connected) throw TDatabaseAway("DB Connect");
  // Comes before any access to the reports table, which lies in the global database.
  session_->SetGlobalDatabase(database.DBConnectionProperties().GlobalDatabase);
}

void TProcessExecuteReports::StartUp() {
  if (EntityDB.empty() || EntityId.empty() || ReportId.empty())
    throw std::runtime_error("EntityDatabase, EntityId, ReportId");
  controller_->LoadWorkerConfig(config_dir_ / "server.ini", config_dir_);
  Connect();
  Check(session_->ExecuteQuery(kStrictSqlMode));
  // Set last, so after a failure at any step the next ExecuteReport starts up again from the
  // beginning.
  started_ = true;
}

// Ends the request's row with a status and a text. Throws when the update fails, or when a known
// claim is no longer on the row.
void TProcessExecuteReports::FinishReportsRow(int status, const std::string& last_status) {
  TFieldValues values{{"Status", Value(status)},
                      {"Last_Status", Value(last_status)},
                      {"DateTime_Delivery", Value::DateTime(Now())}};
  // The row's own id is known only after the row has been read; a failure before that has just the
  // report id to go by.
  TFieldValues key = reports_row_id_.empty() ? TFieldValues{{"Process_Report_Id", Value(ReportId)}}
                                             : TFieldValues{{"Id", Value(reports_row_id_)}};
  // Once the claim is known the row ends only while it still carries it: a
  // request put back to waiting meanwhile (its server taken for gone) may be
  // another server's run now.
  if (!claim_mark_.empty()) {
    key.emplace_back("Status", Value(kRequestRunning));
    key.emplace_back("Last_Status", Value(claim_mark_));
  }
  uint64_t matched = 0;
  Check(session_->UpdateRow(TSchemaDatabase::Global, "reports", key, values, &matched));
  if (matched == 0 && !claim_mark_.empty()) {
    // Set before the throw, so ExecuteReport can tell a lost claim from other errors and leave the
    // row alone.
    claim_lost_ = true;
    throw std::runtime_error("The report request no longer carries this run's claim");
  }
}

void TProcessExecuteReports::LogEndedAtError(const std::string& reason) {
  LogQueueRowEndedAtError(EntityId, "TProcessExecuteReports", reports_row_id_.empty() ? ReportId : reports_row_id_,
                          reason);
}

bool TProcessExecuteReports::DatabaseAway(const std::exception& error) {
  // The exception types decide first and hold at any stage. A transaction conflict counts too, as
  // the run can simply be repeated.
  if (dynamic_cast<const TDatabaseAway*>(&error) || dynamic_cast<const TTransactionConflict*>(&error)) return true;
  // The message text is examined only after start-up, when the session has had its connection.
  return started_ && (IsTransactionConflict(error.what()) || LostTheDatabase(*session_, error.what()));
}

void TProcessExecuteReports::ExecuteReport() {
  if (!started_) {
    try {
      StartUp();
    } catch (const std::exception& error) {
      failure_ = std::string(kErrorPrefix) + ExceptionClassName(error) + ", " + error.what();
      // The database away (the node of this server gone): the request waits
      // again, as any unit lost with its database does.
      if (DatabaseAway(error)) {
        retry_ = true;
        return;
      }
      // A row that cannot be run must not stay at 11, holding a worker slot:
      // it ends at 9 with the reason, when the global database can be written.
      try {
        // Without a report id there is no row to address, and the failure text is all that
        // remains.
        if (!ReportId.empty()) {
          // StartUp may have failed before it connected, for instance on a missing entity id or a
          // bad configuration.
          Connect();
          FinishReportsRow(QueueStatus::Error, failure_);
          finished_ = true;
          LogEndedAtError(failure_);
        }
      } catch (const std::exception& second) {
        // When the row's update is what failed, finished_ stays false, so the caller does not take
        // the request for ended.
        WriteLog("TProcessExecuteReports " + failure_ + " (the reports row could not be written: " + second.what() +
                     ")",
                 "Err");
      }
      return;
    }
  }
  try {
    TQuery reports("reports");
    Check(session_->OpenDataset(reports, kSelectReportRequest, "", ReportId, "StartupConfig"));
    if (reports.IsEmpty()) throw std::runtime_error("No reports row with Process_Report_Id " + ReportId);
    // From here on the row is addressed by its own id.
    reports_row_id_ = reports.AsString("Id");
    // The mark is taken only from a row at 11. With no mark, FinishReportsRow checks neither the
    // status nor the number of rows matched.
    if (reports.AsInteger("Status") == kRequestRunning) claim_mark_ = reports.AsString("Last_Status");
    try {
      session_->LoginEntity(EntityDB, "*companyid*", "*companyname*", EntityId);
    } catch (const std::exception& error) {
      WriteLog("TProcessExecuteReports LoginEntity " + EntityId + ": " + error.what(), "Err");
      // Thrown again as this type so that the outer handler chooses a retry. For other causes the
      // detail goes to the log and the row gets only the short text.
      if (DatabaseAway(error)) throw TDatabaseAway(std::string("LoginEntity: ") + error.what());
      throw std::runtime_error("LoginEntity");
    }
    TFieldValues outcome;
    // Done before the unit of work opens, so service calls and rendering do not take place inside
    // its transaction.
    bool done = RunRequest(ReportId, outcome);
    // The delivery and the request's end are one unit: a request never ends
    // without its file, nor keeps a file written for a run that is repeated.
    RunUnitOfWork(*session_, [&] {
      Check(session_->UpdateRow("process", ReportId, outcome));
      // A lost claim throws here, inside the unit, which takes the process row's update back with
      // it.
      FinishReportsRow(done ? QueueStatus::Done : QueueStatus::Error, "");
    });
    finished_ = true;
    // A report that ran but failed is logged once the unit is through, with the reason RunRequest
    // put into the outcome.
    if (!done)
      for (const auto& [column, value] : outcome)
        if (column == "Last_Status_Info") LogEndedAtError(value.AsText());
  } catch (const std::exception& error) {
    failure_ = std::string(kErrorPrefix) + ExceptionClassName(error) + ", " + error.what();
    // Asked before anything is written: a request to be retried must not be ended at an error.
    if (DatabaseAway(error)) {
      retry_ = true;
      return;
    }
    // Its delivery rolled back with the unit: nothing of the run is written.
    if (claim_lost_) {
      WriteLog("TProcessExecuteReports " + reports_row_id_ + ": dropped, " + error.what(), "Err");
      // For this run the request is over, although its row belongs to another run now.
      finished_ = true;
      return;
    }
    try {
      // A write of its own, outside the failed unit, but still bound to the claim when one is
      // known.
      FinishReportsRow(QueueStatus::Error, failure_);
      finished_ = true;
      LogEndedAtError(failure_);
    } catch (const std::exception& second) {
      WriteLog("TProcessExecuteReports " + failure_ + " (the reports row could not be written: " + second.what() + ")",
               "Err");
    }
  }
}

// Fills the columns for the process row and leaves writing them to the caller. False means the
// manager returned something other than "OK"; every other failure is thrown.
bool TProcessExecuteReports::RunRequest(const std::string& process_id, TFieldValues& outcome) {
  TZRKReportManager manager;
  TQuery row("process");
  Check(session_->OpenDataset(row, kSelectProcessRow, "", process_id, "ProcessOrchestra"));
  if (row.IsEmpty()) throw std::runtime_error("No process row " + process_id);
  // The company comes from the row and must be set before its token is taken, which in turn
  // precedes the service calls.
  session_->SetCompanyId(row.AsString("Company"));

  TZRKRestClient& rest = session_->RestClient();
  TakeCompanyToken(*session_, session_->CompanyId());

  std::string request = ValueObject(IServiceReport(rest).GetRequest(process_id), "IServiceReport.GetRequest");
  std::string report_id = TZRKRestClient::ResponseValue(request, "reportId");
  if (report_id.empty()) throw std::runtime_error("IServiceReport.GetRequest: the request has no reportId");
  // The comparison is exact: only "G" names a global report definition.
  std::string definition =
      row.AsString("Parameters_7") == "G"
          ? ValueObject(IServiceGlobalReport(rest).GetReport(report_id), "IServiceGlobalReport.GetReport")
          : ValueObject(IServiceReport(rest).GetReport(report_id), "IServiceReport.GetReport");

  manager.SetZRKDatabase(&session_->ZRKDatabase());
  // Joined without a separator: entity "E1" and row "42" give "E142".
  manager.SetRequestId(session_->EntityId() + row.AsString("Id"));
  std::string result = manager.Execute(definition, request, session_->UserSessionParams());

  // One reading of the clock serves both the delivery time and the elapsed time.
  TDateTime now = Now();
  // Any other text is taken as the reason of the failure and stored as such.
  if (result == "OK") {
    // Elapsed whole seconds; a row without a request time gets none.
    const Value& requested = row.FieldByName("Request_DateTime");
    // Counted from the request and not from the start of this run, so time spent waiting is
    // included: requested at 10:00:00 and done at 10:01:30 gives 90.
    Value process_time = requested.IsNull() ? Value() : Value(static_cast<int64_t>(SecondsBetween(now, requested.AsDateTime())));
    outcome = {{"Last_Status_Info", Value("OK")},
               {"Delivery_File", Value::Blob(manager.StreamZipReport().Bytes())},
               {"Delivery_DateTime", Value::DateTime(now)},
               {"Process_Time", process_time},
               {"Status", Value(QueueStatus::Done)}};
    return true;
  }
  // Carries no Delivery_File, and a process time of 0 where a success without a request time has
  // null.
  outcome = {{"Last_Status_Info", Value(result)},
             {"Delivery_DateTime", Value::DateTime(now)},
             {"Process_Time", Value(0)},
             {"Status", Value(QueueStatus::Error)}};
  return false;
}

}  // namespace brulon
