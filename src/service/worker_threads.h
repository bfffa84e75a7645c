#pragma once
// The dealer's worker threads. Each worker builds everything it uses from
// scratch (runner or report process, session, connection, REST client) and
// shares no memory with the dealer but its outcome, which the dealer reads
// after the thread has ended. The threads are tracked, so that the service
// can wait for them before it ends.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/service_pauses.h"
#include "db/user_session_params.h"
#include "service/dispatch_table.h"
#include "service/service_config.h"

namespace brulon {

// What a worker leaves for the dealer when it ends.
struct TWorkerOutcome {
  std::string key;        // entity id, or report request id
  std::string run_id;     // entities.ProcessServer_LastId while the worker held the entity
  bool released = false;  // the worker itself wrote the row's final state
  bool ran = false;       // the work itself was reached (report workers)
  bool retry = false;     // not done for want of the database: the work is to wait again
  std::string message;    // why the run could not start; empty otherwise
  std::string entity;     // the entity of a report request, for the log
};

class TWorkerThreads {
 public:
  using Body = std::function<void(TWorkerOutcome&)>;

  TWorkerThreads();
  ~TWorkerThreads();  // waits for every worker
  TWorkerThreads(const TWorkerThreads&) = delete;
  TWorkerThreads& operator=(const TWorkerThreads&) = delete;

  // Runs `body` on a new thread with `outcome` as its starting outcome. An
  // exception that leaves the body ends the thread quietly.
  void Start(TWorkerOutcome outcome, Body body);
  // Workers that have not ended.
  int Live();
  // Joins the workers that have ended and hands over their outcomes.
  std::vector<TWorkerOutcome> Reap();
  // Waits for every worker; answers the outcomes of all of them.
  std::vector<TWorkerOutcome> JoinAll();

 private:
  struct Worker;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// What a report run leaves: an empty failure when the request reached its
// final state, otherwise why it did not, so that the dealer releases the
// row instead of leaving it taken; `retry` when it failed for want of the
// database (the row then waits again instead of ending at 9).
struct TReportOutcome {
  TReportOutcome() = default;
  TReportOutcome(std::string why, bool again = false) : failure(std::move(why)), retry(again) {}  // NOLINT: a text is a failure
  std::string failure;
  bool retry = false;
};

// Runs one report request of the global queue (entity database, entity id,
// id of the process row of the request).
using TReportRun = std::function<TReportOutcome(const std::string& entity_db, const std::string& entity_id,
                                                const std::string& report_id)>;

// Runs the whole dispatch table of one entity once.
class TThreadEntityAllProcess {
 public:
  // A stop of `stop` ends the run between two processes.
  TThreadEntityAllProcess(TServiceConfig config, std::shared_ptr<const TDispatchTable> table,
                          const TStopRequest* stop = nullptr)
      : config_(std::move(config)), table_(std::move(table)), stop_(stop) {}

  TZRKUserSesionParams ZRKUserSesionParams;  // EntityDatabase and EntityId

  void Execute(TWorkerOutcome& outcome);

 private:
  TServiceConfig config_;
  std::shared_ptr<const TDispatchTable> table_;
  const TStopRequest* stop_;
};

// Runs one report request.
class TThreadEntityReports {
 public:
  explicit TThreadEntityReports(TReportRun run) : run_(std::move(run)) {}

  std::string EntityDB;
  std::string EntityId;
  std::string ReportId;

  void Execute(TWorkerOutcome& outcome);

 private:
  TReportRun run_;
};

}  // namespace brulon
