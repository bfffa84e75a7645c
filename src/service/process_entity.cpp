#include "service/process_entity.h"

#include <stdexcept>

#include "net/api_services.h"
#include "db/database0.h"
#include "db/process_queue.h"
#include "net/rest_client.h"
#include "db/server_controller.h"
#include "db/transaction_guard.h"
#include "base/service_log.h"
#include "base/text_case.h"
#include "db/user_session.h"
#include "base/value.h"
#include "model/schema_registry.h"
#include "db/require_ok.h"
#include "base/service_pauses.h"
#include "service/run_row_counts.h"
#include "service/service_config.h"

namespace brulon {
namespace {

constexpr std::string_view kTimerSection = "LastProcessTimer";

constexpr std::string_view kSelectLastVars =
    "SELECT [ProcessServer_LastVars], [Id] FROM *globaldatabase*.[entities] WHERE [Id]='*currentid*'";

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

TProcessEntity::TProcessEntity(const TZRKUserSesionParams& params, TServiceConfig config,
                               std::shared_ptr<const TDispatchTable> table)
    : config_(std::move(config)),
      table_(std::move(table)),
      GZRKServerController(std::make_unique<TZRKServerController>()),
      GZRKUserSession(std::make_unique<TZRKUserSession>()) {
  if (!table_) table_ = std::make_shared<TDispatchTable>(BuiltInDispatchTable());
  GZRKUserSession->SetZRKServerController(GZRKServerController.get());
  GZRKUserSession->ZRKDatabase().SetZRKServerController(GZRKServerController.get());

  // A refused or failed request leaves the client without a token; Start
  // then answers false. The reason is kept for the entity row.
  token_error_ = RequestServiceToken(GZRKUserSession->RestClient(), config_);
  GZRKUserSesionParams = params;
}

TProcessEntity::~TProcessEntity() { Stop(); }

bool TProcessEntity::Start() {
  const TZRKUserSesionParams& params = GZRKUserSesionParams;
  if (params.EntityDatabase.empty() || params.EntityId.empty())
    throw std::runtime_error("EntityDatabase=\"\", EntityId=\"\", ReportId=\"\"");
  std::string errors = Joined(GZRKUserSession->LogErrors());
  if (errors.find("<FatalError>") != std::string::npos) throw std::runtime_error(errors);
  if (GZRKUserSession->RestClient().BearerToken().empty()) return false;

  TZRKDatabase0& database = GZRKUserSession->ZRKDatabase();
  database.DBConnectionProperties().LoadINIFileParams(config_.DbIni());
  std::string connect_error;
  try {
    connected_ = database.DBConnect();
  } catch (const TDatabaseConnectError& error) {
    connect_error = error.what();
  }
  if (!connected_) {
    try {
      IServiceDebug(GZRKUserSession->RestClient())
          .Log("BrulonBackEnd", "EntityId:" + GZRKUserSession->EntityId(), "TProcessEntity.Start", "txt", "DB Connect");
    } catch (const std::exception&) {
      // The remote line is a courtesy; the failure is reported below.
    }
    start_failure_ = connect_error.empty() ? "DB Connect" : "DB Connect: " + connect_error;
    throw std::runtime_error("DB Connect");
  }

  // A claimed run keeps its claim's run id: were the answer to this write
  // lost (the database gone at it) after it was made, the dealer still finds
  // the row by the id it claimed it with and releases it.
  std::string run_id = claim_run_id_.empty() ? GZRKUserSession->NewId10() : claim_run_id_;
  uint64_t held = 0;
  RequireOk(WriteEntityRow({{"ProcessServer_LastDateTime", Value::DateTime(Now())},
                            {"ProcessServer_LastStatus", Value(10)},
                            {"ProcessServer_LastStatus_Description", Value("TProcessEntity Start 0")},
                            {"ProcessServer_LastId", Value(run_id)}},
                           &held));
  if (held == 0 && !claim_run_id_.empty()) {
    start_failure_ = "Not Started: the claim of the entity was reset meanwhile";
    throw std::runtime_error(start_failure_);
  }
  run_id_ = run_id;

  TQuery vars("LastVars");
  RequireOk(GZRKUserSession->OpenDataset(vars, kSelectLastVars, "", params.EntityId, "TProcessEntity"));
  MemIniSetText(GLastVarsMemIni, vars.IsEmpty() ? std::string() : vars.AsString("ProcessServer_LastVars"));

  GZRKServerController->LoadWorkerConfig(config_.ServerIni(), config_.Directory());
  GZRKUserSession->LoginEntity(params.EntityDatabase, "*companyid*", "*companyname*", params.EntityId);
  return GZRKUserSession->ParametersDatabaseRead("Process", "BrulonBackEnd", "on") != "off";
}

void TProcessEntity::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (!connected_ || !GZRKUserSession->ZRKDatabase().Connected()) return;
  std::string description = start_failure_.empty() ? "End TProcessEntity " + DateTimeToSqlText(Now()) : start_failure_;
  try {
    std::string written = WriteEntityRow({{"ProcessServer_LastDateTime", Value::DateTime(Now())},
                                          {"ProcessServer_LastStatus", Value(0)},
                                          {"ProcessServer_LastStatus_Description", Value(description)},
                                          {"ProcessServer_LastId", Value("")},
                                          {"ProcessServer_Instance", Value("")},
                                          {"ProcessServer_LastVars", Value(MemIniGetText(GLastVarsMemIni))}});
    // A row no longer held (reset, another's now) is not written, nor is it
    // left for the dealer.
    released_ = IsOkResult(written);
  } catch (const std::exception&) {
    // The dealer writes the idle state when the runner could not.
  }
}

void TProcessEntity::UpdateLastStatusProcessEntity(std::string_view text) {
  // A row deleted meanwhile matches nothing and is not an error.
  RequireOk(WriteEntityRow(
      {{"ProcessServer_LastDateTime", Value::DateTime(Now())}, {"ProcessServer_LastStatus_Description", Value(text)}}));
}

std::string TProcessEntity::WriteEntityRow(const TFieldValues& values, uint64_t* rows_matched) {
  TFieldValues key = {{"Id", Value(GZRKUserSesionParams.EntityId)}};
  if (!claim_run_id_.empty()) key.emplace_back("ProcessServer_LastId", Value(run_id_.empty() ? claim_run_id_ : run_id_));
  // A dealer of another server may write the row at the same moment (its
  // claim loses then); this write is simply tried again.
  return RetryConflicts(*GZRKUserSession, [&] {
    return GZRKUserSession->UpdateRow(TSchemaDatabase::Global, "entities", key, values, rows_matched);
  });
}

bool TProcessEntity::LastProcessTimerElapsed(std::string_view name, int64_t seconds) {
  TDateTime now = Now();
  auto restarted = SqlTextToDateTime(GLastVarsMemIni.ReadString(kTimerSection, name, ""));
  // A timer never started, or unreadable, counts as 24 hours old.
  TDateTime last = restarted ? *restarted : now - 2 + 1;
  if (SecondsBetween(now, last) <= seconds) return false;
  GLastVarsMemIni.WriteString(kTimerSection, name, DateTimeToSqlText(now));
  return true;
}

bool TProcessEntity::ExecuteProcessEnabled(std::string_view key, std::string_view default_value) const {
  return config_.ServiceSwitch(key, default_value);
}

bool TProcessEntity::ParameterOn(const TParameterGate& gate) {
  return GZRKUserSession->ParametersDatabaseRead(gate.section, gate.key, "off") == "on";
}

bool TProcessEntity::GateOpen(const TDispatchStep& step) {
  if (!step.gate.Empty() && !ParameterOn(step.gate)) return false;
  if (!step.timer_name.empty() && !LastProcessTimerElapsed(step.timer_name, step.timer_seconds)) return false;
  return true;
}

bool TProcessEntity::RunRow(const TDispatchRow& row) {
  if (!row.gate.Empty() && !ParameterOn(row.gate)) return true;
  if (!row.factory) return true;  // not part of this build
  try {
    UpdateLastStatusProcessEntity(row.progress_text);
    std::unique_ptr<TProcessBase> process = row.factory();
    process->SetZRKUserSession(GZRKUserSession.get());
    for (const TDispatchStep& step : row.steps) {
      if (!GateOpen(step)) continue;
      if (!step.progress_text.empty()) UpdateLastStatusProcessEntity(step.progress_text);
      for (TBulkMethod call : step.calls) {
        // The rows keep their own outcomes; a failed answer (a queue that
        // could not be read, the rows' failures joined) is also logged so
        // that no reason disappears.
        const std::string answer = ((*process).*call)();
        if (!answer.empty() && !IsOkResult(answer))
          WriteLog(std::string(row.name) + " (entity " + GZRKUserSesionParams.EntityId + "): " + answer, "Err");
      }
    }
  } catch (const TStopBetweenRows&) {
    WriteLog("TProcessEntity " + GZRKUserSesionParams.EntityId + ": the service stops; the run ends within " +
             std::string(row.name) + ", whose rows left wait for the next start");
    ++rows_run_;
    return false;
  } catch (const std::exception& error) {
    WriteLog(std::string(row.name) + " (entity " + GZRKUserSesionParams.EntityId + "): " + error.what(), "Err");
    throw;
  } catch (...) {
    WriteLog(std::string(row.name) + " (entity " + GZRKUserSesionParams.EntityId + "): unknown exception", "Err");
    throw;
  }
  ++rows_run_;
  return true;
}

void TProcessEntity::ExecuteEntity() {
  const std::string& entity = GZRKUserSesionParams.EntityId;
  bool started = false;
  try {
    started = Start();
  } catch (const std::exception& error) {
    if (start_failure_.empty()) start_failure_ = error.what();
    WriteLog("TProcessEntity " + entity + ": " + start_failure_, "Err");
    throw;
  }
  if (!started) {
    // Switched off by its database parameter: the normal path, no failure.
    if (!connected_) {
      start_failure_ = "Not Started: " + (token_error_.empty() ? std::string("no bearer token") : token_error_);
      // An API server that is away is told once, by the dealer's wait for
      // it, not by every entity of every cycle.
      if (!ApiServerAway()) WriteLog("TProcessEntity " + entity + ": " + start_failure_, "Err");
    }
    throw std::runtime_error("Not Started");
  }

  std::string default_switch = LowerCase(config_.ReadService("ExecuteProcess_Default", "true"));
  UpdateLastStatusProcessEntity("Start TProcessEntity.ExecuteEntity");
  // The run's line says what became of the queue rows; a count that cannot
  // be read is left out of it, never a reason to hold the run.
  TRunRowCounter row_counter;
  std::string rows_text;
  try {
    row_counter.Before(*GZRKUserSession);
  } catch (const std::exception& error) {
    rows_text = ", rows not counted: " + WithoutErrorWord(error.what());
  }
  int errors = 0;
  {
    // The progress marks of the processes stay out of the log of a run that
    // logged nothing else: a quiet run is its one line below.
    TRunLogScope run_log(entity);
    // A stop is taken between two processes: what the next one would do
    // waits for the next start.
    auto stopping_before = [&](std::string_view next) {
      if (stop_ == nullptr || !stop_->Requested()) return false;
      WriteLog("TProcessEntity " + entity + ": the service stops; the run ends before " + std::string(next));
      return true;
    };
    // And between two rows of a batch, where a queue row's end takes it.
    const TThreadStopScope stop_between_rows(stop_);
    bool stopped = false;
    for (const TDispatchRow& row : table_->rows) {
      if (!ExecuteProcessEnabled("ExecuteProcess_" + std::string(row.name), default_switch)) continue;
      if ((stopped = stopping_before(row.name))) break;
      if ((stopped = !RunRow(row))) break;
    }
    if (!stopped && ExecuteProcessEnabled("ExecuteProcess_" + std::string(kAddonsRowName), default_switch) &&
        !stopping_before(kAddonsRowName)) {
      UpdateLastStatusProcessEntity(kAddonsProgressText);
      for (const TDispatchRow& addon : table_->addons) {
        if (stopping_before(addon.name) || !RunRow(addon)) break;
      }
    }
    errors = run_log.Errors();
  }
  if (rows_text.empty()) {
    try {
      rows_text = RunRowCountsText(row_counter.After(*GZRKUserSession));
    } catch (const std::exception& error) {
      rows_text = ", rows not counted: " + WithoutErrorWord(error.what());
    }
  }
  ServicePause(kRunEndPause);
  WriteLog("TProcessEntity " + entity + " (" + GZRKUserSesionParams.EntityDatabase + "): run ended, " +
           std::to_string(rows_run_) + " processes run" + rows_text +
           (errors > 0 ? ", " + std::to_string(errors) + " error" + (errors == 1 ? "" : "s") + " logged" : ""));
}

}  // namespace brulon
