#pragma once
// The runner of one entity for one run: its own server controller, user
// session, database connection and REST client (with a bearer token of its
// own). It logs the session into the entity's company database, runs the
// dispatch table row by row on that session, writes the entity's progress
// into the entities row of the global database, and keeps a few named
// timers there that survive from one run to the next.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/ini_files.h"
#include "base/service_pauses.h"
#include "db/user_session.h"
#include "db/user_session_params.h"
#include "service/dispatch_table.h"
#include "service/service_config.h"

namespace brulon {

class TZRKServerController;
class TZRKUserSession;

class TProcessEntity {
 public:
  // Builds the runner's objects and requests its bearer token; a failed
  // request leaves the runner without a token (ExecuteEntity then does not
  // start). Only EntityDatabase and EntityId of `params` are used.
  TProcessEntity(const TZRKUserSesionParams& params, TServiceConfig config,
                 std::shared_ptr<const TDispatchTable> table);
  ~TProcessEntity();  // Stop
  TProcessEntity(const TProcessEntity&) = delete;
  TProcessEntity& operator=(const TProcessEntity&) = delete;

  // Starts the run and works through the dispatch table. Throws "Not
  // Started" when the run does not start; an exception of a process ends
  // the run at its row (logged with the row's name).
  void ExecuteEntity();
  // Writes the entity's idle state and the run variables, once; nothing
  // when the runner never connected.
  void Stop();

  // The dealer's claim of the entity (its ProcessServer_LastId): from then on
  // the runner writes the row only while it still carries the claim or the
  // runner's own run id, so that a run whose server was taken for gone (its
  // entity reset, perhaps run by another server now) writes nothing there.
  void HoldClaim(std::string claim_run_id) { claim_run_id_ = std::move(claim_run_id); }
  // The service's stop: once requested, the run ends before its next process,
  // whose rows wait for the next start as they are.
  void StopWhen(const TStopRequest* stop) { stop_ = stop; }

  // After Stop: whether the idle state was written.
  bool Released() const { return released_; }
  // The run id the runner wrote into the entity row; empty before Start
  // reached the database.
  const std::string& RunId() const { return run_id_; }
  // Why the run could not start ("Not Started: ..." or the error of the
  // start); empty for a run that started or was switched off.
  const std::string& StartFailure() const { return start_failure_; }

  TZRKUserSession& Session() { return *GZRKUserSession; }

 private:
  bool Start();
  void UpdateLastStatusProcessEntity(std::string_view text);
  // Writes columns of this entity's row; the gateway's result text.
  std::string WriteEntityRow(const TFieldValues& values, uint64_t* rows_matched = nullptr);
  bool LastProcessTimerElapsed(std::string_view name, int64_t seconds);
  bool ExecuteProcessEnabled(std::string_view key, std::string_view default_value) const;
  bool GateOpen(const TDispatchStep& step);
  bool ParameterOn(const TParameterGate& gate);
  // False when the service's stop was taken between two of its rows.
  bool RunRow(const TDispatchRow& row);

  TZRKUserSesionParams GZRKUserSesionParams;
  TServiceConfig config_;
  std::shared_ptr<const TDispatchTable> table_;
  std::unique_ptr<TZRKServerController> GZRKServerController;
  std::unique_ptr<TZRKUserSession> GZRKUserSession;
  TMemIniFile GLastVarsMemIni;
  std::string token_error_;
  std::string start_failure_;
  std::string run_id_;
  std::string claim_run_id_;
  bool connected_ = false;
  bool stopped_ = false;
  const TStopRequest* stop_ = nullptr;
  bool released_ = false;
  int rows_run_ = 0;
};

}  // namespace brulon
