#include "service/process_dealer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include "base/numbers.h"
#include "base/strings.h"
#include "db/database0.h"
#include "db/database_id_claims.h"
#include "db/process_queue.h"
#include "net/rest_client.h"
#include "db/server_controller.h"
#include "db/transaction_guard.h"
#include "base/service_log.h"
#include "base/text_case.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "db/require_ok.h"

namespace brulon {
namespace {

// The default of "ProcessEntityWorkers" (kWorkerStartPause that of "ProcessWorkerStartPause", in ms).
constexpr int kMaxEntityWorkers = 5;
constexpr int kMaxReportWorkers = 5;
// A live server stamps its instance at least every few seconds, each cycle
// and while it waits for a slot; one whose stamp is older than the bound is
// taken to be gone. The bound is not scaled with the service's pauses.
constexpr std::chrono::seconds kInstanceStampBound{120};
constexpr milliseconds kStampEvery{5000};
constexpr milliseconds kResetGoneEvery{30000};

// Active entities of this server.
constexpr std::string_view kServerFilter =
    " WHERE ([ProcessServer_Number]=*ProcessSrvNum*) AND (([ProcessServer_InActive]=0) OR "
    "([ProcessServer_InActive] IS NULL)) ";

constexpr std::string_view kSelectProcessServer =
    "SELECT [Id], [PowerOFF] FROM *globaldatabase*.[process_server] WHERE [Id]='*currentid*'";
constexpr std::string_view kCountRunningEntities =
    "SELECT Count(*) AS RecCount FROM *globaldatabase*.[entities]*serverfilter* AND ([ProcessServer_LastStatus]=10)";
// The time of an entity's last run as the list read it: a claim compares it
// as text (empty for none).
constexpr std::string_view kLastRunText = "COALESCE(CAST([ProcessServer_LastDateTime] AS CHAR), '')";
// The active entities of this server, the idle ones to be run and those
// running (here or on another server of the number), oldest run first.
constexpr std::string_view kSelectIdleEntities =
    "SELECT [Id], [Database_Connection], *lastrun* AS [Listed_Run], "
    "CASE WHEN ([ProcessServer_LastStatus] IS NULL) OR ([ProcessServer_LastStatus]=0) THEN 1 ELSE 0 END AS [Idle] "
    "FROM *globaldatabase*.[entities] *serverfilter* ORDER BY [ProcessServer_LastDateTime] ASC, [Id] ";
// Each running server is an instance of its own that stamps its row of
// server_instances every few seconds; an instance whose stamp is older than
// the bound is taken to be gone (a crash, a lost host). A live server stamps
// many times within the bound, also while it waits for a free worker slot.
constexpr std::string_view kRegisterInstance =
    "INSERT INTO *globaldatabase*.[server_instances] ([Id], [ProcessServer_Number], [Host], [Process_Id], "
    "[Process_Space], [Started_At], [Stamp], [Taken_Over]) "
    "VALUES ('*instance*', *ProcessSrvNum*, '*host*', *pid*, '*space*', NOW(), NOW(), 0)";
// A stamp that matches nothing: the instance was taken for gone meanwhile.
constexpr std::string_view kStampInstance =
    "UPDATE *globaldatabase*.[server_instances] SET [Stamp]=NOW() WHERE ([Id]='*instance*') AND ([Taken_Over]=0)";
// A server that ends marks its instance gone: what it left is reset at once.
constexpr std::string_view kEndInstance =
    "UPDATE *globaldatabase*.[server_instances] SET [Taken_Over]=1 WHERE [Id]='*instance*'";
constexpr std::string_view kTakeOverGoneInstances =
    "UPDATE *globaldatabase*.[server_instances] SET [Taken_Over]=1 WHERE ([ProcessServer_Number]=*ProcessSrvNum*) "
    "AND ([Taken_Over]=0) AND ([Stamp] < NOW() - INTERVAL *bound* SECOND)";
// Instances of this server's number started in this server's process space
// (same boot, same process namespace): whether their process still runs is
// known here, so one that crashed need not wait for the bound.
constexpr std::string_view kSelectLocalInstances =
    "SELECT [Id], [Process_Id] FROM *globaldatabase*.[server_instances] WHERE ([ProcessServer_Number]=*ProcessSrvNum*) "
    "AND ([Taken_Over]=0) AND ([Id]<>'*instance*') AND ([Process_Space]='*space*')";
constexpr std::string_view kTakeOverInstance =
    "UPDATE *globaldatabase*.[server_instances] SET [Taken_Over]=1 WHERE ([Id]='*rowid*') AND ([Taken_Over]=0)";
// The global database is there for this user, with its tables: information
// schema shows only what the user may use.
constexpr std::string_view kFindGlobalDatabase =
    "SELECT COUNT(*) AS RecCount FROM information_schema.TABLES WHERE TABLE_SCHEMA='*global*' "
    "AND TABLE_NAME='server_instances'";
constexpr std::string_view kForgetGoneInstances =
    "DELETE FROM *globaldatabase*.[server_instances] WHERE ([Taken_Over]=1) AND ([Stamp] < NOW() - INTERVAL 1 DAY)";
// Only the runs of instances taken for gone (or of a claim without an
// instance) are reset: another live server's runs are its own.
constexpr std::string_view kLiveHolder =
    "EXISTS (SELECT 1 FROM *globaldatabase*.[server_instances] i WHERE (i.[Id]=[ProcessServer_Instance]) AND "
    "(i.[Taken_Over]=0))";
constexpr std::string_view kSelectCrashedRuns =
    "SELECT [Id] FROM *globaldatabase*.[entities] *serverfilter* AND ([ProcessServer_LastStatus]=10) AND NOT "
    "*liveholder*";
constexpr std::string_view kResetCrashedRuns =
    "UPDATE *globaldatabase*.[entities] SET [ProcessServer_LastStatus]=0, "
    "[ProcessServer_LastStatus_Description]='', [ProcessServer_LastId]='', "
    "[ProcessServer_Instance]='' *serverfilter* AND ([ProcessServer_LastStatus]=10) AND NOT *liveholder*";
// A report request of a gone server waits to be taken again.
constexpr std::string_view kRequeueCrashedReports =
    "UPDATE *globaldatabase*.[reports] SET [Status]=10, [Last_Status]='Waiting again: the server that ran it is gone', "
    "[ProcessServer_Instance]='' WHERE ([Status]=11) AND ([ProcessServer_Number]=*ProcessSrvNum*) AND NOT "
    "*liveholder*";
// The claim goes on only while the entity is still idle and has not been run
// since the list was read: another server with the same number may have
// taken it meanwhile, or run it and set it idle again (each run writes the
// time of its start and its end), and runs it once is enough for the cycle.
constexpr std::string_view kClaimEntity =
    "UPDATE *globaldatabase*.[entities] SET [ProcessServer_LastDateTime]='*now*', [ProcessServer_LastStatus]=10, "
    "[ProcessServer_LastStatus_Description]='Start 0a', [ProcessServer_LastId]='*runid*', "
    "[ProcessServer_Instance]='*instance*' *serverfilter* "
    "AND ([Id]='*rowid*') AND (([ProcessServer_LastStatus] IS NULL) OR ([ProcessServer_LastStatus]=0)) "
    "AND (*lastrun*='*listedrun*')";
// An entity whose worker ended without writing its idle state, while it
// still carries the id of that worker's run.
constexpr std::string_view kReleaseEntity =
    "UPDATE *globaldatabase*.[entities] SET [ProcessServer_LastDateTime]='*now*', [ProcessServer_LastStatus]=0, "
    "[ProcessServer_LastStatus_Description]='*message*', [ProcessServer_LastId]='', [ProcessServer_Instance]='' "
    "WHERE ([Id]='*rowid*') AND ([ProcessServer_LastStatus]=10) AND ([ProcessServer_LastId]='*runid*')";

constexpr std::string_view kSelectWaitingReports =
    "SELECT [Id], [Entity_Database], [Entity_Id], [Process_Report_Id] FROM *globaldatabase*.[reports] "
    "WHERE ([Status]=10) *DefaultReporter* ORDER BY `Priority` ASC,`DateTime_Request` LIMIT 100";
constexpr std::string_view kOwnOrAnyServer =
    "AND ((`ProcessServer_Number` = *ProcessSrvNum*) OR (`ProcessServer_Number` IS NULL)) ";
constexpr std::string_view kOwnServer = "AND (`ProcessServer_Number` = *ProcessSrvNum*)";
constexpr std::string_view kCountRunningReports =
    "SELECT COUNT(*) AS RecCount FROM *globaldatabase*.[reports] WHERE [Status]=11 AND "
    "ProcessServer_Number=*ProcessSrvNum*";
// The claim writes this server's mark into Last_Status (the table has no
// run id): with several servers of one number, a release answers only to the
// server whose claim the row still carries.
constexpr std::string_view kClaimReport =
    "UPDATE *globaldatabase*.[reports] SET [Status]=11, [ProcessServer_Number]=*ProcessSrvNum*, "
    "[Last_Status]='*claim*', [ProcessServer_Instance]='*instance*' WHERE ([Id]='*rowid*') AND ([Status]=10)";
// A request whose worker ended without writing its final state ends at 9 ...
constexpr std::string_view kReleaseReport =
    "UPDATE *globaldatabase*.[reports] SET [Status]=9, [Last_Status]='*message*', [DateTime_Delivery]='*now*' "
    "WHERE ([Id]='*rowid*') AND ([Status]=11) AND ([Last_Status]='*claim*')";
// ... unless its run was lost with the database (this server's node gone):
// then, like any unit lost so, it waits to be taken again.
constexpr std::string_view kRequeueReport =
    "UPDATE *globaldatabase*.[reports] SET [Status]=10, [Last_Status]='*message*' "
    "WHERE ([Id]='*rowid*') AND ([Status]=11) AND ([Last_Status]='*claim*')";

// A whole number of 1 or more from server.ini [BrulonBackEnd]; the default,
// with a log line, for anything else.
int64_t PositiveSetting(const TServiceConfig& config, std::string_view key, int64_t default_value) {
  const std::string text(Trim(config.ReadService(key)));
  if (text.empty()) return default_value;
  const std::optional<int64_t> value = ParseInteger(text);
  if (value && *value >= 1) return *value;
  WriteLog("TZRKProcessDealer: server.ini [" + std::string(kServiceSection) + "] " + std::string(key) + " \"" +
               text + "\" is not a whole number of 1 or more: " + std::to_string(default_value) + " used",
           "Err");
  return default_value;
}

std::string Replaced(std::string_view text, std::string_view placeholder, std::string_view by) {
  std::string out(text);
  for (size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + by.size()))
    out.replace(at, placeholder.size(), by);
  return out;
}

TSqlParam Param(std::string placeholder, std::string value) {
  return TSqlParam{std::move(placeholder), std::move(value), TSqlParamKind::Value, false};
}

std::string NowText() { return DateTimeToSqlText(Now()); }

// A claim sent without an answer, to be released if it was made.
TWorkerOutcome UnansweredClaim(const std::string& key, const std::string& run_id, const std::string& answer) {
  TWorkerOutcome outcome;
  outcome.key = key;
  outcome.run_id = run_id;
  outcome.message = "The claim's answer was lost: " + std::string(LeftCharacters(answer, 300));
  return outcome;
}

std::string NewInstanceId() {
  std::random_device device;
  const unsigned long long high = device(), low = device();
  char text[17];
  std::snprintf(text, sizeof text, "%08llx%08llx", high & 0xffffffffULL, low & 0xffffffffULL);
  return text;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The boot and the process namespace this server runs in: two instances that
// share it see each other's processes. Empty where either cannot be read.
std::string ProcessSpace() {
  std::ifstream boot("/proc/sys/kernel/random/boot_id");
  std::string boot_id;
  std::getline(boot, boot_id);
  struct stat space {};
  if (boot_id.empty() || stat("/proc/self/ns/pid", &space) != 0) return {};
  return std::string(Trim(boot_id)) + ":" + std::to_string(space.st_ino);
}

// Only a process that certainly no longer exists: one of another user
// (EPERM) or a pid taken again by another process counts as running.
bool ProcessEnded(long long pid) {
  return pid > 0 && pid <= std::numeric_limits<pid_t>::max() && kill(static_cast<pid_t>(pid), 0) != 0 &&
         errno == ESRCH;
}

std::string ReportClaim(int server_number, const std::string& run_id) {
  return "Running: server " + std::to_string(server_number) + ", run " + run_id;
}

}  // namespace

TZRKProcessDealer::TZRKProcessDealer(TProcessDealerSettings settings)
    : settings_(std::move(settings)),
      server_controller_(std::make_unique<TZRKServerController>()),
      session_(std::make_unique<TZRKUserSession>()),
      rest_client_(std::make_unique<TZRKRestClient>()) {
  if (!settings_.dispatch_table) settings_.dispatch_table = std::make_shared<TDispatchTable>(BuiltInDispatchTable());
  session_->SetZRKServerController(server_controller_.get());
  session_->ZRKDatabase().SetZRKServerController(server_controller_.get());
}

TZRKProcessDealer::~TZRKProcessDealer() {
  // The workers own everything they use; they only have to end first.
  try {
    JoinWorkers();
    if (!instance_id_.empty()) session_->ExecuteQuery(WithServerNumber(kEndInstance));
  } catch (const std::exception&) {
    // Rows left running are reset once the instance's stamp is past the bound.
  }
  // Generators made later in this process claim without this dealer's database.
  if (id_claims_ && CurrentIdDigitClaims() == id_claims_) UseIdDigitClaims(nullptr);
}

bool TZRKProcessDealer::StopRequested() const {
  return settings_.stop_request != nullptr && settings_.stop_request->Requested();
}

bool TZRKProcessDealer::Pause(milliseconds length) const {
  if (settings_.stop_request) return settings_.stop_request->Pause(length);
  ServicePause(length);
  return false;
}

std::string TZRKProcessDealer::WithServerNumber(std::string_view sql) const {
  std::string text = Replaced(Replaced(sql, "*serverfilter*", kServerFilter), "*liveholder*", kLiveHolder);
  text = Replaced(text, "*bound*", std::to_string(kInstanceStampBound.count()));
  text = Replaced(text, "*lastrun*", kLastRunText);
  // The instance id is made here of hexadecimal digits only.
  text = Replaced(text, "*instance*", instance_id_);
  return Replaced(text, "*ProcessSrvNum*", std::to_string(server_number_));
}

void TZRKProcessDealer::RegisterInstance() {
  instance_id_ = NewInstanceId();
  std::string registered = RetryConflicts(*session_, [&] {
    return session_->ExecuteQuery(WithServerNumber(kRegisterInstance),
                                  {Param("*host*", std::string(LeftCharacters(HostName(), 100))),
                                   Param("*pid*", std::to_string(getpid())), Param("*space*", ProcessSpace())});
  });
  if (!IsOkResult(registered)) instance_id_.clear();  // a later start registers anew
  RequireOk(registered);
  last_stamp_ = std::chrono::steady_clock::now();
}

bool TZRKProcessDealer::StampInstance() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_stamp_ < ScaledPause(kStampEvery)) return true;
  TQuery stamp("StampInstance");
  std::string stamped =
      RetryConflicts(*session_, [&] { return session_->ExecuteQuery(stamp, WithServerNumber(kStampInstance)); });
  if (IsTransactionConflict(stamped)) return true;  // tried again in a moment
  RequireOk(stamped);
  if (stamp.RowsAffected() == 1) {
    last_stamp_ = now;
    return true;
  }
  // Thought gone, this server's runs were reset and may be another's now:
  // what it still held is dropped unwritten, and it goes on as a new instance.
  const std::string gone = instance_id_;
  pending_entity_releases_.clear();
  pending_report_releases_.clear();
  RegisterInstance();
  WriteLog("TZRKProcessDealer: instance " + gone + " was taken for gone (no stamp for " +
               std::to_string(kInstanceStampBound.count()) +
               " s) and its runs were reset by another server; it drops what it held and goes on as instance " +
               instance_id_,
           "Err");
  return false;
}

void TZRKProcessDealer::TakeOverEndedLocalInstances() {
  const std::string space = ProcessSpace();
  if (space.empty()) return;
  TQuery local("LocalInstances");
  if (!IsOkResult(session_->OpenDataset(local, WithServerNumber(kSelectLocalInstances), "", "",
                                        "Process-Start", {Param("*space*", space)})))
    return;  // the bound still takes them over
  for (local.First(); !local.Eof(); local.Next()) {
    const std::string id = local.AsString("Id");
    const std::string pid = local.AsString("Process_Id");
    if (!ProcessEnded(std::atoll(pid.c_str()))) continue;
    TQuery taken("TakeOver");
    std::string answer = RetryConflicts(*session_, [&] {
      return session_->ExecuteQuery(taken, WithServerNumber(kTakeOverInstance), {Param("*rowid*", id)});
    });
    if (IsOkResult(answer) && taken.RowsAffected() == 1)
      WriteLog("TZRKProcessDealer: instance " + id + " (process " + pid +
               " of this host) ended without stopping: taken for gone");
  }
}

void TZRKProcessDealer::ResetRunsOfGoneServers(bool now) {
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - last_gone_reset_ < ScaledPause(kResetGoneEvery)) return;
  last_gone_reset_ = at;
  TakeOverEndedLocalInstances();
  std::string taken = RetryConflicts(*session_, [&] { return session_->ExecuteQuery(WithServerNumber(kTakeOverGoneInstances)); });
  if (IsTransactionConflict(taken)) return;  // another server does the same: tried again later
  RequireOk(taken);
  auto reset = [&](std::string_view sql, std::string_view what) {
    TQuery rows("ResetGone");
    std::string answer = RetryConflicts(*session_, [&] { return session_->ExecuteQuery(rows, WithServerNumber(sql)); });
    if (IsTransactionConflict(answer)) return;
    RequireOk(answer);
    if (rows.RowsAffected() > 0)
      WriteLog("TZRKProcessDealer: " + std::to_string(rows.RowsAffected()) + " " + std::string(what) +
               " of a server that is gone (no stamp for " + std::to_string(kInstanceStampBound.count()) +
               " s, or ended) reset");
  };
  // The runs left running ended with the server that ran them: their work
  // files in the temporary folder belong to no unit any more.
  TQuery crashed("ProcessServer");
  RequireOk(session_->OpenDataset(crashed, WithServerNumber(kSelectCrashedRuns), "", "", "Process-Start"));
  for (crashed.First(); !crashed.Eof(); crashed.Next()) {
    const std::string entity = crashed.AsString("Id");
    if (const int removed = server_controller_->RemoveEntityTemporaryFiles(entity); removed > 0)
      WriteLog("TProcessEntity " + entity + ": " + std::to_string(removed) +
               " temporary files of its run left unfinished removed");
  }
  reset(kResetCrashedRuns, "running entities");
  reset(kRequeueCrashedReports, "running report requests");
  session_->ExecuteQuery(kForgetGoneInstances);  // housekeeping: a failure is no matter
}

void TZRKProcessDealer::RequireGlobalDatabase() {
  // Without it the first write names a refused statement (with a new
  // instance id at each attempt); this says what is missing, the same each time.
  const std::string global = session_->ZRKDatabase().GlobalDatabase();
  TQuery found("GlobalDatabase");
  RequireOk(session_->OpenDataset(found, kFindGlobalDatabase, "", "", "Process-Start", {Param("*global*", global)}));
  if (!found.IsEmpty() && found.AsInteger("RecCount") > 0) return;
  const TZRKDBConnectionProperties& connection = session_->ZRKDatabase().DBConnectionProperties();
  throw TDealerStartError(TDealerStartError::Peer::Database,
                          "db.ini [GlobalDatabase] Database=" + global + ": user " + connection.UserName +
                              " sees no such database with its table server_instances (create it from the " +
                              "global DDL and grant it to the user)");
}

void TZRKProcessDealer::Start() {
  if (started_) return;
  const TServiceConfig& config = settings_.config;
  server_controller_->LoadDealerConfig(config.Directory());
  session_->ZRKDatabase().DBConnectionProperties().LoadINIFileParams(config.DbIni());

  // The token is not used: the request proves that the API server answers
  // and accepts this server's master PIN.
  std::string refusal = RequestServiceToken(*rest_client_, config);
  if (!refusal.empty()) {
    started_ = false;
    throw TDealerStartError(TDealerStartError::Peer::ApiServer,
                            "APIRestServer_uriFull: " + config.ApiHost() + ": " + WithoutErrorWord(refusal));
  }

  server_number_ = config.ServerNumber();
  reports_turn_off_ = config.ServiceSwitch("ProcessReportsTurnOff", "false");
  reports_default_server_ = config.ServiceSwitch("ProcessReportsDefaultServer", "true");
  entity_worker_limit_ = static_cast<int>(PositiveSetting(config, "ProcessEntityWorkers", kMaxEntityWorkers));
  worker_start_pause_ =
      milliseconds(PositiveSetting(config, "ProcessWorkerStartPause", kWorkerStartPause.count()));

  started_ = false;
  bool connected = false;
  std::string connect_error;
  try {
    connected = session_->ZRKDatabase().DBConnect();
  } catch (const TDatabaseConnectError& error) {
    connect_error = WithoutErrorWord(error.what());
  }
  if (!connected)
    throw TDealerStartError(TDealerStartError::Peer::Database,
                            connect_error.empty() ? "DB Connect" : "DB Connect: " + connect_error);

  RequireGlobalDatabase();
  if (instance_id_.empty()) RegisterInstance();
  // From here on every generator of this process claims its digits in the
  // global database, with the other servers'.
  if (!id_claims_) {
    id_claims_ = std::make_shared<TDatabaseIdDigitClaims>(config.DbIni().string(), instance_id_);
    UseIdDigitClaims(id_claims_);
  }
  ResetRunsOfGoneServers(true);

  started_ = true;
  please_stop_ = false;
  if (!reported_rows_not_built_) {
    reported_rows_not_built_ = true;
    std::string names;
    for (const std::string& name : settings_.dispatch_table->RowsNotBuilt())
      names += (names.empty() ? "" : ", ") + name;
    if (!names.empty()) WriteLog("Processes not built yet: " + names);
    for (const std::string& note : settings_.dispatch_table->notes) WriteLog(note);
  }
}

bool TZRKProcessDealer::ReadPowerOff() {
  TQuery row("ProcessServer");
  // The caller learns of a failing database here, before any work.
  RequireOk(session_->OpenDataset(row, kSelectProcessServer, "", "Server" + std::to_string(server_number_),
                                  "Process-ExecuteEntity"));
  return !row.IsEmpty() && row.AsInteger("PowerOFF") == 1;
}

void TZRKProcessDealer::StampProcessServer(double cycle_start, std::string_view status, bool insert_when_missing) {
  std::string id = "Server" + std::to_string(server_number_);
  TFieldValues values = {{"Last_DateTime", Value::DateTime(cycle_start)}, {"Last_Status", Value(status)}};
  uint64_t matched = 0;
  auto update = [&] {
    return session_->UpdateRow(TSchemaDatabase::Global, "process_server", {{"Id", Value(id)}}, values, &matched);
  };
  // Servers with one number share the row: a stamp that keeps losing to
  // theirs (a deadlock, a Galera certification failure) is one of them
  // stamping the same moment, and is no failure of this cycle.
  std::string updated = RetryConflicts(*session_, update);
  if (IsTransactionConflict(updated)) return;
  RequireOk(updated);
  if (matched == 0 && insert_when_missing) {
    TFieldValues row = values;
    row.insert(row.begin(), {"Id", Value(id)});
    std::string inserted = RetryConflicts(
        *session_, [&] { return session_->InsertRow(TSchemaDatabase::Global, "process_server", row); });
    // Another server with this number may have inserted the row meanwhile.
    if (!IsOkResult(inserted)) {
      updated = RetryConflicts(*session_, update);
      if (IsTransactionConflict(updated)) return;
      RequireOk(updated);
    }
    if (matched == 0) RequireOk(inserted);
  }
}

int TZRKProcessDealer::RunningEntityCount() {
  ReleaseEndedWorkers();
  TQuery count("RunningEntities");
  RequireOk(session_->OpenDataset(count, WithServerNumber(kCountRunningEntities), "", "", "Process-ExecuteAll"));
  return count.IsEmpty() ? 0 : static_cast<int>(count.AsInteger("RecCount"));
}

std::string TZRKProcessDealer::ExecuteAll() {
  if (please_stop_) return {};
  if (!started_) {
    Start();
    if (!started_) return {};
  }
  // Entities whose last worker could not write their idle state become
  // idle here, before the list of idle entities is read.
  ReleaseEndedWorkers();
  StampInstance();
  ResetRunsOfGoneServers(false);
  const TDateTime cycle_start = Now();
  std::string result;
  bool power_off = ReadPowerOff();
  StampProcessServer(cycle_start, "TZRKProcessDealer Started Cycle", true);
  if (power_off) {
    please_stop_ = true;
    return "PowerOFF";
  }
  // The API server went away under the runs: the cycle fails until it
  // answers, so that the host logs it once and waits with growing pauses
  // instead of starting runs that each fail on it.
  if (ApiServerAway()) {
    const std::string refusal = RequestServiceToken(*rest_client_, settings_.config);
    if (!refusal.empty() && ApiServerAway())
      throw std::runtime_error("the API server does not answer: " + WithoutErrorWord(refusal));
  }
  if (!please_stop_ && !reports_turn_off_) ExecuteReports();

  // The list is read once: an entity whose worker ends meanwhile waits for
  // the next cycle.
  TQuery idle("IdleEntities");
  RequireOk(session_->OpenDataset(idle, WithServerNumber(kSelectIdleEntities), "", "", "Process-ExecuteAll"));
  // An entity whose last run changed since the previous list without this
  // server running it was run by another server of the number meanwhile (one
  // running then is compared by its run's start): it is left to the next
  // cycle, so that servers of one number split the entities instead of each
  // running every one. An entity a crashed run left, reset since, keeps its
  // time and is run.
  std::map<std::string, std::string> seen;
  std::vector<bool> due;
  for (idle.First(); !idle.Eof(); idle.Next()) {
    const std::string id = idle.AsString("Id");
    const bool is_idle = idle.AsInteger("Idle") == 1;
    const std::string run = idle.AsString("Listed_Run");
    const auto before = last_seen_runs_.find(id);
    const bool mine = is_idle && claimed_since_list_.erase(id) > 0;
    due.push_back(is_idle && (mine || before == last_seen_runs_.end() || before->second == run));
    seen.emplace(id, run);
  }
  last_seen_runs_ = std::move(seen);
  size_t row = 0;
  for (idle.First(); !idle.Eof() && !please_stop_ && !StopRequested(); idle.Next()) {
    if (!due[row++]) continue;
    if (ReadPowerOff()) {
      result = "PowerOFF";
      please_stop_ = true;
      break;
    }
    if (!reports_turn_off_) ExecuteReports();
    int running = RunningEntityCount();
    while (!please_stop_ && running >= entity_worker_limit_ && !StopRequested()) {
      StampInstance();
      if (ReadPowerOff()) {
        result = "PowerOFF";
        please_stop_ = true;
        break;
      }
      if (Pause(kSlotWaitPause)) break;
      running = RunningEntityCount();
    }
    if (please_stop_ || StopRequested()) break;
    // The list was read before: a claim after a take-over waits for the next cycle.
    if (!StampInstance()) break;
    if (StartEntityWorker(idle.AsString("Id"), idle.AsString("Database_Connection"), idle.AsString("Listed_Run"))) {
      claimed_since_list_.insert(idle.AsString("Id"));
      Pause(worker_start_pause_);
    }
  }
  StampProcessServer(cycle_start, "TZRKProcessDealer End Process Cycle", true);
  return result;
}

bool TZRKProcessDealer::StartEntityWorker(const std::string& entity_id, const std::string& entity_database,
                                          const std::string& listed_run) {
  std::string run_id = session_->NewId10();
  TQuery claim("ClaimEntity");
  std::string claimed = RetryConflicts(*session_, [&] {
    return session_->ExecuteQuery(claim, WithServerNumber(kClaimEntity),
                                  {Param("*now*", NowText()), Param("*runid*", run_id), Param("*rowid*", entity_id),
                                   Param("*listedrun*", listed_run)});
  });
  // A claim that lost to another server's (a Galera certification failure)
  // is simply not taken: that server runs the entity.
  if (IsTransactionConflict(claimed)) {
    WriteLog("TProcessEntity " + entity_id + ": not taken, another server claimed it at the same time");
    return false;
  }
  // A claim without an answer (the connection lost at it) may have been
  // made: the entity is released by its run id once the database is back.
  if (!IsOkResult(claimed)) pending_entity_releases_.push_back(UnansweredClaim(entity_id, run_id, claimed));
  RequireOk(claimed);
  if (claim.RowsAffected() == 0) return false;

  auto worker =
      std::make_shared<TThreadEntityAllProcess>(settings_.config, settings_.dispatch_table, settings_.stop_request);
  worker->ZRKUserSesionParams.EntityDatabase = entity_database;
  worker->ZRKUserSesionParams.EntityId = entity_id;
  TWorkerOutcome outcome;
  outcome.key = entity_id;
  outcome.run_id = run_id;
  entity_workers_.Start(std::move(outcome), [worker](TWorkerOutcome& result) { worker->Execute(result); });
  return true;
}

void TZRKProcessDealer::ReleaseEndedWorkers() {
  for (TWorkerOutcome& outcome : entity_workers_.Reap())
    if (!outcome.released) pending_entity_releases_.push_back(std::move(outcome));
  for (TWorkerOutcome& outcome : report_workers_.Reap())
    if (!outcome.ran) pending_report_releases_.push_back(std::move(outcome));
  if (!started_) return;

  // A release that fails (the database is away) is tried again later.
  auto release = [this](std::vector<TWorkerOutcome>& pending, auto sql_of, std::string_view fallback) {
    for (auto it = pending.begin(); it != pending.end();) {
      std::string message = it->message.empty() ? std::string(fallback) : it->message;
      if (it->retry) message = "Waiting again, the run was lost with the database: " + message;
      std::string answer;
      TQuery released("Release");
      try {
        answer = RetryConflicts(*session_, [&] {
          return session_->ExecuteQuery(released, sql_of(*it),
                                        {Param("*now*", NowText()),
                                         Param("*message*", std::string(LeftCharacters(message, 500))),
                                         Param("*rowid*", it->key), Param("*runid*", it->run_id),
                                         Param("*claim*", ReportClaim(server_number_, it->run_id))});
        });
      } catch (const std::exception& error) {
        answer = std::string("Error: ") + error.what();
      }
      // A report request ended at 9 here has its line, as every row ended so.
      if (IsOkResult(answer) && sql_of(*it) == kReleaseReport && released.RowsAffected() > 0)
        LogQueueRowEndedAtError(it->entity, "TProcessExecuteReports", it->key, message);
      it = IsOkResult(answer) ? pending.erase(it) : std::next(it);
    }
  };
  release(pending_entity_releases_, [](const TWorkerOutcome&) { return kReleaseEntity; },
          "End of run: the idle state written by the dealer");
  release(pending_report_releases_,
          [](const TWorkerOutcome& outcome) { return outcome.retry ? kRequeueReport : kReleaseReport; },
          "Error: the report was not run");
}

std::string TZRKProcessDealer::ExecuteReports() {
  // Until the report process is part of the build no request is taken, so
  // none waits at 11 for a worker that cannot run it.
  if (!settings_.report_run) return {};
  std::string sql =
      Replaced(kSelectWaitingReports, "*DefaultReporter*", reports_default_server_ ? kOwnOrAnyServer : kOwnServer);
  TQuery waiting("WaitingReports");
  RequireOk(session_->OpenDataset(waiting, WithServerNumber(sql), "", "", "Process-ExecuteAll"));
  TQuery count("RunningReports");
  RequireOk(session_->OpenDataset(count, WithServerNumber(kCountRunningReports), "", "", "Process-ExecuteAll"));
  int free_slots = kMaxReportWorkers - (count.IsEmpty() ? 0 : static_cast<int>(count.AsInteger("RecCount")));

  for (waiting.First(); !waiting.Eof() && free_slots > 0 && !StopRequested(); waiting.Next()) {
    --free_slots;
    const std::string id = waiting.AsString("Id"), run_id = session_->NewId10();
    TQuery claim("ClaimReport");
    std::string claimed = RetryConflicts(*session_, [&] {
      return session_->ExecuteQuery(claim, WithServerNumber(kClaimReport),
                                    {Param("*rowid*", id), Param("*claim*", ReportClaim(server_number_, run_id))});
    });
    if (IsTransactionConflict(claimed)) continue;  // another server took it
    // As with an entity: a claim that may have been made waits again.
    if (!IsOkResult(claimed)) {
      TWorkerOutcome unanswered = UnansweredClaim(id, run_id, claimed);
      unanswered.retry = true;
      pending_report_releases_.push_back(std::move(unanswered));
    }
    RequireOk(claimed);
    if (claim.RowsAffected() == 0) continue;
    auto worker = std::make_shared<TThreadEntityReports>(settings_.report_run);
    worker->EntityDB = waiting.AsString("Entity_Database");
    worker->EntityId = waiting.AsString("Entity_Id");
    worker->ReportId = waiting.AsString("Process_Report_Id");
    TWorkerOutcome outcome;
    outcome.key = id;
    outcome.run_id = run_id;
    outcome.entity = worker->EntityId;
    report_workers_.Start(std::move(outcome), [worker](TWorkerOutcome& result) { worker->Execute(result); });
    Pause(worker_start_pause_);
  }
  return {};
}

int TZRKProcessDealer::CountProcessRunning() {
  if (!started_) return 0;
  return RunningEntityCount();
}

int TZRKProcessDealer::CountProcessReportsRunning() {
  if (!started_) return 0;
  ReleaseEndedWorkers();
  TQuery count("RunningReports");
  RequireOk(session_->OpenDataset(count, WithServerNumber(kCountRunningReports), "", "", "Process-ExecuteAll"));
  return count.IsEmpty() ? 0 : static_cast<int>(count.AsInteger("RecCount"));
}

void TZRKProcessDealer::ShutDown() {
  if (!started_) {
    please_stop_ = true;
    return;
  }
  uint64_t matched = 0;
  RequireOk(session_->UpdateRow(TSchemaDatabase::Global, "process_server",
                                {{"Id", Value("Server" + std::to_string(server_number_))}}, {{"PowerOFF", Value(1)}},
                                &matched));
  if (matched > 0) please_stop_ = true;
}

void TZRKProcessDealer::JoinWorkers() {
  for (TWorkerOutcome& outcome : entity_workers_.JoinAll())
    if (!outcome.released) pending_entity_releases_.push_back(std::move(outcome));
  for (TWorkerOutcome& outcome : report_workers_.JoinAll())
    if (!outcome.ran) pending_report_releases_.push_back(std::move(outcome));
  ReleaseEndedWorkers();
}

}  // namespace brulon
