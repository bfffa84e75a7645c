#pragma once
// The scheduler of one back-end server. Once per cycle it stamps this
// server's row of process_server, honours its power-off flag, hands waiting
// report requests to report workers and idle entities (least recently run
// first) to entity workers, at most five of each at a time. Every worker
// builds its own session, connection and REST client; coordination goes
// through status columns of the global database only.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/dispatch_table.h"
#include "service/service_config.h"
#include "base/service_pauses.h"
#include "service/worker_threads.h"

namespace brulon {

class TZRKServerController;
class TZRKUserSession;
class TZRKRestClient;
class TIdDigitClaims;

struct TProcessDealerSettings {
  TServiceConfig config;
  // The table every entity worker runs; the built-in one when empty.
  std::shared_ptr<const TDispatchTable> dispatch_table;
  // Runs one report request; while empty the dealer takes no requests.
  TReportRun report_run;
  // The service's stop request: it ends a wait for a free worker slot and
  // keeps further workers from starting. Optional.
  const TStopRequest* stop_request = nullptr;
};

// Why the dealer could not start, and which peer did not answer.
class TDealerStartError : public std::runtime_error {
 public:
  enum class Peer { ApiServer, Database };
  TDealerStartError(Peer peer, const std::string& what) : std::runtime_error(what), peer_(peer) {}
  Peer Which() const { return peer_; }

 private:
  Peer peer_;
};

class TZRKProcessDealer {
 public:
  explicit TZRKProcessDealer(TProcessDealerSettings settings);
  ~TZRKProcessDealer();  // waits for the workers that still run
  TZRKProcessDealer(const TZRKProcessDealer&) = delete;
  TZRKProcessDealer& operator=(const TZRKProcessDealer&) = delete;

  // Loads the settings, checks the API server, connects to the global
  // database, registers this server's instance (from then on the record-id
  // generators of the process claim their digits in the global database) and
  // resets the entities and report requests left running by servers of its
  // number that are gone: ended, or without a stamp for two minutes.
  // Throws TDealerStartError when the API server refuses or does not answer
  // ("APIRestServer_uriFull: " + host + the reason) or the database cannot
  // be reached ("DB Connect: " + the reason); the dealer stays not started,
  // and a later Start tries again.
  void Start();
  // One cycle; "PowerOFF" when this server's power-off flag was seen.
  std::string ExecuteAll();
  // Starts report workers for waiting requests; always empty.
  std::string ExecuteReports();
  // Entities of this server in state 10 / report requests in state 11;
  // 0 when not started.
  int CountProcessRunning();
  int CountProcessReportsRunning();
  // Asks this server to power off through the database.
  void ShutDown();

  bool FStarted() const { return started_; }
  bool FPleaseStop() const { return please_stop_; }
  int ProcessSrvNum() const { return server_number_; }
  // This server's instance (server_instances.Id); empty before Start.
  const std::string& InstanceId() const { return instance_id_; }

  // Workers of this process that have not ended yet.
  int LiveEntityWorkers() { return entity_workers_.Live(); }
  int LiveReportWorkers() { return report_workers_.Live(); }
  // Waits until every worker has ended.
  void JoinWorkers();

 private:
  std::string WithServerNumber(std::string_view sql) const;
  bool ReadPowerOff();
  void StampProcessServer(double cycle_start, std::string_view status, bool insert_when_missing);
  // Throws TDealerStartError when the global database of db.ini is missing
  // or not this user's.
  void RequireGlobalDatabase();
  // A new instance row of this server.
  void RegisterInstance();
  // Renews the instance's stamp (at most every few seconds); false when the
  // instance was taken for gone, which drops what it held and registers anew.
  bool StampInstance();
  // Marks the instances of this number whose stamp is past the bound as gone
  // and resets their entities and report requests (at most every half
  // minute unless `now`).
  void ResetRunsOfGoneServers(bool now);
  // Takes for gone at once the instances of this host whose process ended.
  void TakeOverEndedLocalInstances();
  int RunningEntityCount();
  // Claims the entity, unless it was run since the list gave `listed_run`
  // (its last run's time as text), and starts its worker; true when started.
  bool StartEntityWorker(const std::string& entity_id, const std::string& entity_database,
                         const std::string& listed_run);
  void ReleaseEndedWorkers();
  bool StopRequested() const;
  // Sleeps, or less when the service is asked to stop; true then.
  bool Pause(milliseconds length) const;

  TProcessDealerSettings settings_;
  bool started_ = false;
  bool please_stop_ = false;
  int server_number_ = 0;
  bool reports_turn_off_ = false;
  bool reports_default_server_ = true;
  int entity_worker_limit_ = 5;  // "ProcessEntityWorkers"
  milliseconds worker_start_pause_{1000};  // "ProcessWorkerStartPause"
  // Each active entity's last run as the previous list read it, and the
  // entities this server claimed since its runs were last seen idle.
  std::map<std::string, std::string> last_seen_runs_;
  std::set<std::string> claimed_since_list_;
  bool reported_rows_not_built_ = false;
  std::unique_ptr<TZRKServerController> server_controller_;
  std::unique_ptr<TZRKUserSession> session_;
  std::unique_ptr<TZRKRestClient> rest_client_;
  std::string instance_id_;
  std::chrono::steady_clock::time_point last_stamp_{};
  std::chrono::steady_clock::time_point last_gone_reset_{};
  std::shared_ptr<TIdDigitClaims> id_claims_;
  TWorkerThreads entity_workers_;
  TWorkerThreads report_workers_;
  // Ended workers whose row still shows them running.
  std::vector<TWorkerOutcome> pending_entity_releases_;
  std::vector<TWorkerOutcome> pending_report_releases_;
};

}  // namespace brulon
