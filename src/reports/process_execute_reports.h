#pragma once
// Runs one report request of the global queue "reports": logs into the
// entity, fetches the request and the report definition from the API
// server, lets the report manager render it, stores the zipped result in
// the request's process row and finishes both rows (70 done, 9 error).
//
// The dealer's report thread creates one per request, sets EntityDB,
// EntityId and ReportId (reports.Entity_Database, .Entity_Id,
// .Process_Report_Id), calls ExecuteReport and frees it.

#include <filesystem>
#include <memory>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"

namespace brulon {

class TProcessExecuteReports {
 public:
  // `config_dir` holds "server.ini" and "db.ini".
  explicit TProcessExecuteReports(std::filesystem::path config_dir = ExecutableDirectory());
  ~TProcessExecuteReports();
  TProcessExecuteReports(const TProcessExecuteReports&) = delete;
  TProcessExecuteReports& operator=(const TProcessExecuteReports&) = delete;

  std::string EntityDB;
  std::string EntityId;
  std::string ReportId;

  // Runs the request; never throws. The outcome is in the two rows.
  void ExecuteReport();

  // The reports row got its final state (Status 70 or 9). False when the
  // global database could not be written: then the caller, which knows the
  // row, must release it, with Failure() as the reason.
  bool Finished() const { return finished_; }
  // Not finished because the database went away (the connection lost or
  // not made, a joining cluster node) or the run lost to another
  // transaction: nothing of it stays, and the request is to wait again.
  bool Retry() const { return retry_; }
  const std::string& Failure() const { return failure_; }

  TZRKUserSession& Session() { return *session_; }

 private:
  void StartUp();
  void Connect();
  // Renders the request; `outcome` gets what the process row is to hold.
  // True when the report was made.
  bool RunRequest(const std::string& process_id, TFieldValues& outcome);
  void FinishReportsRow(int status, const std::string& last_status);
  // The service-log line of the request ended at 9.
  void LogEndedAtError(const std::string& reason);
  bool DatabaseAway(const std::exception& error);

  std::filesystem::path config_dir_;
  std::unique_ptr<TZRKServerController> controller_;
  std::unique_ptr<TZRKUserSession> session_;
  bool started_ = false;
  bool finished_ = false;
  bool retry_ = false;
  std::string failure_;
  std::string reports_row_id_;
  std::string claim_mark_;  // the row's Last_Status at 11 when the run read it: its claim
  bool claim_lost_ = false;
};

}  // namespace brulon
