// The process dealer on the scratch databases: the limit of five entity
// workers, the order of the idle entities, the crashed-run reset, the
// power-off flag, the claim of an entity, the release of runs that could
// not start, and the dispatch of report requests.

#include "service/process_dealer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

#include "base/service_log.h"
#include "base/service_pauses.h"
#include "service_fixture.h"

namespace brulon::test {
namespace {

using namespace std::chrono_literals;

class ProcessDealerTest : public ServiceTest {
 protected:
  std::unique_ptr<TZRKProcessDealer> MakeDealer(std::shared_ptr<const TDispatchTable> table = nullptr,
                                                TReportRun report_run = nullptr, const TStopRequest* stop = nullptr) {
    TProcessDealerSettings settings;
    settings.config = config_;
    settings.dispatch_table = table ? std::move(table) : TestTable(&probe_, {"TProcessSalesOrders"});
    settings.report_run = std::move(report_run);
    settings.stop_request = stop;
    return std::make_unique<TZRKProcessDealer>(std::move(settings));
  }

  // A holding process in the sales-order row.
  std::shared_ptr<TDispatchTable> HoldingTable() {
    return TestTable(&probe_, {"TProcessSalesOrders"}, TestProcessOptions{true, ""});
  }

  std::vector<std::string> EntitiesCalled() {
    std::vector<std::string> entities;
    for (const std::string& line : probe_.Lines()) entities.push_back(line.substr(0, line.find(':')));
    return entities;
  }
};

TEST_F(ProcessDealerTest, FiveWorkersAtMostTheSixthWaitsForASlot) {
  for (int i = 1; i <= 6; ++i)
    AddEntity("e" + std::to_string(i), EntitySeed().LastRun("2024-01-0" + std::to_string(i)));
  auto dealer = MakeDealer(HoldingTable());
  ReleaseOnExit release(probe_);
  dealer->Start();
  ASSERT_TRUE(dealer->FStarted());

  auto cycle = std::async(std::launch::async, [&] { return dealer->ExecuteAll(); });
  ASSERT_TRUE(probe_.WaitHeld(5));
  std::this_thread::sleep_for(150ms);  // three slot waits
  EXPECT_EQ(probe_.Held(), 5);
  EXPECT_NE(EntityValue("e6", "ProcessServer_LastStatus"), "10") << "the sixth started too early";
  EXPECT_EQ(cycle.wait_for(0ms), std::future_status::timeout);

  probe_.Release(1);
  ASSERT_TRUE(WaitFor([&] { return EntityValue("e6", "ProcessServer_LastStatus") == "10"; }));
  EXPECT_EQ(cycle.get(), "");
  probe_.ReleaseAll();
  dealer->JoinWorkers();

  std::vector<std::string> started = EntitiesCalled();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5", "e6"}));
  EXPECT_EQ(dealer->CountProcessRunning(), 0);
  EXPECT_EQ(db_->Scalar(TSchemaDatabase::Global, "SELECT Last_Status FROM process_server WHERE Id='Server7'"),
            "TZRKProcessDealer End Process Cycle");
}

TEST_F(ProcessDealerTest, IdleEntitiesOfThisServerOldestFirst) {
  SetServicePauseScale(0.05);  // 50 ms between two starts keeps the order visible
  AddEntity("yesterday", EntitySeed().LastRun("2024-03-02 10:00:00"));
  AddEntity("never");
  AddEntity("lastweek", EntitySeed().LastRun("2024-02-24 10:00:00").Status(0));
  AddEntity("inactive", EntitySeed().Inactive().Status(10));
  AddEntity("other", EntitySeed().Server(8));
  auto dealer = MakeDealer();
  dealer->Start();
  EXPECT_EQ(dealer->ExecuteAll(), "");
  dealer->JoinWorkers();

  EXPECT_EQ(EntitiesCalled(), (std::vector<std::string>{"never", "lastweek", "yesterday"}));
  // An inactive entity is never started nor reset; another server's is not touched.
  EXPECT_EQ(EntityValue("inactive", "ProcessServer_LastStatus"), "10");
  EXPECT_EQ(EntityValue("other", "ProcessServer_LastStatus"), std::nullopt);
  EXPECT_EQ(ProgressHistory("never").front(), "Start 0a");
}

TEST_F(ProcessDealerTest, StartResetsRunsThatACrashLeftRunning) {
  AddEntity("crashed", EntitySeed().Status(10));
  db_->Exec(TSchemaDatabase::Global,
            "UPDATE entities SET ProcessServer_LastStatus_Description='TProcessSalesOrders', "
            "ProcessServer_LastId='abc' WHERE Id='crashed'");
  auto dealer = MakeDealer();
  EXPECT_EQ(dealer->CountProcessRunning(), 0);  // not started
  dealer->Start();
  EXPECT_EQ(EntityValue("crashed", "ProcessServer_LastStatus"), "0");
  EXPECT_EQ(EntityValue("crashed", "ProcessServer_LastStatus_Description"), "");
  EXPECT_EQ(EntityValue("crashed", "ProcessServer_LastId"), "");

  // And the first cycle can start it again.
  EXPECT_EQ(dealer->ExecuteAll(), "");
  dealer->JoinWorkers();
  EXPECT_EQ(EntitiesCalled(), (std::vector<std::string>{"crashed"}));
}

// Several servers of one number: a server that starts (a restart, an
// upgrade) resets only what servers that are gone left running, those whose
// instance ended or has no stamp within two minutes, never what a live one runs.
TEST_F(ProcessDealerTest, AStartingServerResetsOnlyTheRunsOfServersThatAreGone) {
  db_->Exec(TSchemaDatabase::Global,
            "INSERT INTO server_instances (Id, ProcessServer_Number, Stamp, Taken_Over) VALUES "
            "('live', 7, NOW() - INTERVAL 100 SECOND, 0), ('crashed', 7, NOW() - INTERVAL 3 MINUTE, 0), "
            "('ended', 7, NOW(), 1)");
  for (const char* holder : {"live", "crashed", "ended", ""}) {
    const std::string entity = std::string("e-") + holder, report = std::string("r-") + holder;
    AddEntity(entity, EntitySeed().Status(10));
    db_->Exec(TSchemaDatabase::Global, "UPDATE entities SET ProcessServer_LastId='run', ProcessServer_Instance='" +
                                           std::string(holder) + "' WHERE Id='" + entity + "'");
    db_->Exec(TSchemaDatabase::Global,
              "INSERT INTO reports (Id, Entity_Database, Entity_Id, Process_Report_Id, Priority, ProcessServer_Number, "
              "Status, Last_Status, ProcessServer_Instance) VALUES ('" + report + "', 'db', 'ent', 'rep', 1, 7, 11, "
              "'Running', '" + holder + "')");
  }
  auto dealer = MakeDealer();
  dealer->Start();
  auto entity = [&](const std::string& id) {
    return EntityValue(id, "ProcessServer_LastStatus").value_or("-") + " " +
           EntityValue(id, "ProcessServer_LastId").value_or("-");
  };
  auto report = [&](const std::string& id) {
    return db_->Scalar(TSchemaDatabase::Global, "SELECT Status FROM reports WHERE Id='" + id + "'").value_or("-");
  };
  EXPECT_EQ(entity("e-live"), "10 run");
  EXPECT_EQ(report("r-live"), "11");
  for (const char* gone : {"crashed", "ended", ""}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(entity(std::string("e-") + gone), "0 ");
    EXPECT_EQ(report(std::string("r-") + gone), "10");
  }
  EXPECT_EQ(db_->Scalar(TSchemaDatabase::Global, "SELECT GROUP_CONCAT(Id ORDER BY Id = 'live') FROM server_instances "
                                                 "WHERE Taken_Over = 0"),
            dealer->InstanceId() + ",live");
  EXPECT_TRUE(Contains(LogMessages(), "TZRKProcessDealer: 3 running entities of a server that is gone"));
  // Its own instance ends with it: what it left is free at once.
  const std::string instance = dealer->InstanceId();
  dealer.reset();
  EXPECT_EQ(db_->Scalar(TSchemaDatabase::Global, "SELECT Taken_Over FROM server_instances WHERE Id='" + instance + "'"),
            "1");
}

// A crashed server restarted on its host (its unit's restart) need not wait
// for the bound: an instance of the same boot and process namespace whose
// process no longer exists is gone at once. One whose process runs, or of
// another host or namespace, still waits for the bound.
TEST_F(ProcessDealerTest, AnInstanceOfThisHostWhoseProcessEndedIsGoneAtOnce) {
  auto first = MakeDealer();
  first->Start();
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), alive = std::to_string(getpid());
  for (const auto& [holder, pid, space] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"dead", dead, "Process_Space"}, {"alive", alive, "Process_Space"}, {"other", dead, "'x:1'"}}) {
    db_->Exec(TSchemaDatabase::Global,
              "INSERT INTO server_instances (Id, ProcessServer_Number, Process_Id, Process_Space, Stamp, Taken_Over) "
              "SELECT '" + holder + "', 7, " + pid + ", " + space + ", NOW(), 0 FROM server_instances WHERE Id='" +
                  first->InstanceId() + "'");
    AddEntity("e-" + holder, EntitySeed().Status(10));
    db_->Exec(TSchemaDatabase::Global, "UPDATE entities SET ProcessServer_LastId='run', ProcessServer_Instance='" +
                                           holder + "' WHERE Id='e-" + holder + "'");
  }
  auto restarted = MakeDealer();
  restarted->Start();
  auto entity = [&](const std::string& id) {
    return EntityValue(id, "ProcessServer_LastStatus").value_or("-") + " " +
           EntityValue(id, "ProcessServer_LastId").value_or("-");
  };
  EXPECT_EQ(entity("e-dead"), "0 ");
  EXPECT_EQ(entity("e-alive"), "10 run");
  EXPECT_EQ(entity("e-other"), "10 run");
  EXPECT_TRUE(Contains(LogMessages(), "TZRKProcessDealer: instance dead (process " + dead +
                                          " of this host) ended without stopping: taken for gone"));
}

// A server thought gone (no stamp within the bound: a long stall, its node
// away) had its runs reset, perhaps run by another server since: it writes
// nothing of what it held and goes on as a new instance.
TEST_F(ProcessDealerTest, AServerTakenForGoneDropsWhatItHeldUnwritten) {
  AddEntity("e1");
  auto dealer = MakeDealer(HoldingTable());
  ReleaseOnExit release(probe_);
  dealer->Start();
  dealer->ExecuteAll();
  ASSERT_TRUE(probe_.WaitHeld(1));
  const std::string instance = dealer->InstanceId();
  db_->Exec(TSchemaDatabase::Global, "UPDATE server_instances SET Taken_Over=1 WHERE Id='" + instance + "'");
  // The server that took e1 over is live (of another host), so no reset of
  // gone servers' runs, however late it comes on a loaded machine, frees e1.
  db_->Exec(TSchemaDatabase::Global,
            "INSERT INTO server_instances (Id, ProcessServer_Number, Process_Id, Process_Space, Stamp, Taken_Over) "
            "SELECT 'x', ProcessServer_Number, 1, 'x:1', NOW(), 0 FROM server_instances WHERE Id='" + instance + "'");
  db_->Exec(TSchemaDatabase::Global,
            "UPDATE entities SET ProcessServer_LastId='other', ProcessServer_Instance='x', "
            "ProcessServer_LastStatus_Description='Another server' WHERE Id='e1'");
  probe_.ReleaseAll();
  dealer->JoinWorkers();
  std::this_thread::sleep_for(100ms);  // past the stamp's pause
  dealer->ExecuteAll();
  EXPECT_NE(dealer->InstanceId(), instance);
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), "10");
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastId"), "other");
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus_Description"), "Another server");
  EXPECT_TRUE(Contains(LogMessages(), "TZRKProcessDealer: instance " + instance + " was taken for gone"));
}

TEST_F(ProcessDealerTest, PowerOffAtTheStartOfACycle) {
  AddEntity("e1");
  db_->Exec(TSchemaDatabase::Global, "INSERT INTO process_server (Id, PowerOFF) VALUES ('Server7', 1)");
  auto dealer = MakeDealer();
  dealer->Start();
  EXPECT_EQ(dealer->ExecuteAll(), "PowerOFF");
  EXPECT_TRUE(dealer->FPleaseStop());
  EXPECT_EQ(db_->Scalar(TSchemaDatabase::Global, "SELECT Last_Status FROM process_server WHERE Id='Server7'"),
            "TZRKProcessDealer Started Cycle");
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), std::nullopt);
  // A stopping dealer does nothing more.
  db_->Exec(TSchemaDatabase::Global, "UPDATE process_server SET PowerOFF=0");
  EXPECT_EQ(dealer->ExecuteAll(), "");
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), std::nullopt);
}

TEST_F(ProcessDealerTest, FirstCycleInsertsTheServerRowAndShutDownSetsItsFlag) {
  auto dealer = MakeDealer();
  dealer->Start();
  EXPECT_EQ(dealer->ExecuteAll(), "");
  EXPECT_EQ(db_->Scalar(TSchemaDatabase::Global, "SELECT Last_Status FROM process_server WHERE Id='Server7'"),
            "TZRKProcessDealer End Process Cycle");
  dealer->ShutDown();
  EXPECT_TRUE(dealer->FPleaseStop());
  EXPECT_EQ(db_->Scalar(TSchemaDatabase::Global, "SELECT PowerOFF FROM process_server WHERE Id='Server7'"), "1");
}

TEST_F(ProcessDealerTest, WaitForASlotEndsOnPowerOffOrStopRequest) {
  for (bool power_off : {true, false}) {
    SCOPED_TRACE(power_off ? "power-off flag" : "stop request");
    db_->Clear(TSchemaDatabase::Global, {"entities", "process_server"});
    db_->Clear(TSchemaDatabase::Company, {"database_config"});
    AddEntity("idle");
    TStopRequest stop;
    auto dealer = MakeDealer(nullptr, nullptr, &stop);
    dealer->Start();
    // Five entities that run elsewhere fill the slots.
    for (int i = 1; i <= 5; ++i) AddEntity("busy" + std::to_string(i), EntitySeed().Status(10));

    auto cycle = std::async(std::launch::async, [&] { return dealer->ExecuteAll(); });
    EXPECT_EQ(cycle.wait_for(200ms), std::future_status::timeout);
    if (power_off) {
      db_->Exec(TSchemaDatabase::Global, "UPDATE process_server SET PowerOFF=1 WHERE Id='Server7'");
    } else {
      stop.Request();
    }
    ASSERT_EQ(cycle.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(cycle.get(), power_off ? "PowerOFF" : "");
    EXPECT_EQ(EntityValue("idle", "ProcessServer_LastStatus"), std::nullopt);
    EXPECT_EQ(db_->Scalar(TSchemaDatabase::Global, "SELECT Last_Status FROM process_server WHERE Id='Server7'"),
              "TZRKProcessDealer End Process Cycle");
  }
}

TEST_F(ProcessDealerTest, TwoServersWithOneNumberStartAnEntityOnce) {
  for (int i = 1; i <= 4; ++i) AddEntity("e" + std::to_string(i));
  auto table = HoldingTable();
  auto first = MakeDealer(table);
  auto second = MakeDealer(table);
  ReleaseOnExit release(probe_);
  first->Start();
  second->Start();
  auto a = std::async(std::launch::async, [&] { return first->ExecuteAll(); });
  auto b = std::async(std::launch::async, [&] { return second->ExecuteAll(); });
  a.get();
  b.get();
  ASSERT_TRUE(probe_.WaitHeld(4));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(probe_.Held(), 4);
  probe_.ReleaseAll();
  first->JoinWorkers();
  second->JoinWorkers();
  std::vector<std::string> started = EntitiesCalled();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"e1", "e2", "e3", "e4"}));
}

// Another server of the number may run an entity and set it idle after this
// server read its list: the claim leaves it, and so does the next cycle, so
// that the entity is not run twice back to back.
TEST_F(ProcessDealerTest, AnEntityRunSinceTheListWasReadIsNotClaimed) {
  AddEntity("e1", EntitySeed().LastRun("2024-01-01 10:00:00").Status(0));
  AddEntity("e2", EntitySeed().LastRun("2024-01-02 10:00:00"));
  WriteServerIni("ProcessWorkerStartPause=100000\n");  // a second at the tests' scale, after e1 starts
  auto dealer = MakeDealer();
  dealer->Start();
  auto cycle = std::async(std::launch::async, [&] { return dealer->ExecuteAll(); });
  ASSERT_TRUE(WaitFor([&] { return EntityValue("e1", "ProcessServer_LastStatus") == "10"; }));
  db_->Exec(TSchemaDatabase::Global, "UPDATE entities SET ProcessServer_LastDateTime = NOW() WHERE Id = 'e2'");
  EXPECT_EQ(cycle.get(), "");
  dealer->JoinWorkers();
  EXPECT_EQ(EntitiesCalled(), (std::vector<std::string>{"e1"}));
  EXPECT_EQ(EntityValue("e2", "ProcessServer_LastStatus"), std::nullopt);
  // The next cycle leaves e2, run by another server since this one's last
  // list, to that server; the one after runs it again.
  EXPECT_EQ(dealer->ExecuteAll(), "");
  dealer->JoinWorkers();
  std::vector<std::string> started = EntitiesCalled();
  EXPECT_EQ(std::count(started.begin(), started.end(), "e2"), 0);
  EXPECT_EQ(std::count(started.begin(), started.end(), "e1"), 2);
  EXPECT_EQ(dealer->ExecuteAll(), "");
  dealer->JoinWorkers();
  started = EntitiesCalled();
  EXPECT_EQ(std::count(started.begin(), started.end(), "e2"), 1);
}

TEST_F(ProcessDealerTest, TheWorkerCountIsASetting) {
  for (int i = 1; i <= 3; ++i) AddEntity("e" + std::to_string(i), EntitySeed().LastRun("2024-01-0" + std::to_string(i)));
  WriteServerIni("ProcessEntityWorkers=2\n");
  auto dealer = MakeDealer(HoldingTable());
  ReleaseOnExit release(probe_);
  dealer->Start();
  auto cycle = std::async(std::launch::async, [&] { return dealer->ExecuteAll(); });
  ASSERT_TRUE(probe_.WaitHeld(2));
  std::this_thread::sleep_for(150ms);  // three slot waits
  EXPECT_EQ(probe_.Held(), 2);
  EXPECT_NE(EntityValue("e3", "ProcessServer_LastStatus"), "10") << "the third started with two running";
  probe_.Release(1);
  ASSERT_TRUE(WaitFor([&] { return EntityValue("e3", "ProcessServer_LastStatus") == "10"; }));
  EXPECT_EQ(cycle.get(), "");
  probe_.ReleaseAll();
  dealer->JoinWorkers();
}

// The runner's first write of the entity row may be made although its answer
// is lost with the database: the run must carry the id the dealer claimed the
// row with, by which the dealer releases a run that could not write its end.
TEST_F(ProcessDealerTest, ARunCarriesTheRunIdOfItsClaim) {
  AddEntity("e1");
  db_->Exec(TSchemaDatabase::Global, "CREATE OR REPLACE TABLE claim_ids (Id VARCHAR(20))");
  db_->Exec(TSchemaDatabase::Global,
            "CREATE OR REPLACE TRIGGER claim_id AFTER UPDATE ON entities FOR EACH ROW INSERT INTO claim_ids "
            "SELECT NEW.ProcessServer_LastId FROM DUAL WHERE NEW.ProcessServer_LastStatus = 10 AND "
            "IFNULL(OLD.ProcessServer_LastStatus, 0) <> 10");
  struct DropLog {
    ScratchDatabases& db;
    ~DropLog() {
      db.Exec(TSchemaDatabase::Global, "DROP TRIGGER IF EXISTS claim_id");
      db.Exec(TSchemaDatabase::Global, "DROP TABLE IF EXISTS claim_ids");
    }
  } drop{*db_};
  auto dealer = MakeDealer(HoldingTable());
  ReleaseOnExit release(probe_);
  dealer->Start();
  dealer->ExecuteAll();
  ASSERT_TRUE(probe_.WaitHeld(1));
  const std::optional<std::string> claimed = db_->Scalar(TSchemaDatabase::Global, "SELECT MIN(Id) FROM claim_ids");
  ASSERT_TRUE(claimed && claimed->size() == 10) << claimed.value_or("(none)");
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastId"), claimed);
  probe_.ReleaseAll();
  dealer->JoinWorkers();
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), "0");
}

TEST_F(ProcessDealerTest, AnEntityWhoseRunCannotStartIsReleasedWithTheReason) {
  AddEntity("e1");
  auto dealer = MakeDealer();
  dealer->Start();
  standin_.Script("/Auth/AuthTokens/TokenCreate", TStandinAnswer::Error(401, "MasterPIN refused"));
  EXPECT_EQ(dealer->ExecuteAll(), "");
  ASSERT_TRUE(WaitFor([&] { return dealer->LiveEntityWorkers() == 0; }));
  EXPECT_EQ(dealer->CountProcessRunning(), 0);
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), "0");
  std::string description = EntityValue("e1", "ProcessServer_LastStatus_Description").value_or("");
  EXPECT_EQ(description.rfind("Not Started: Token request refused (401", 0), 0u) << description;
  EXPECT_NE(description.find("MasterPIN refused"), std::string::npos);
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastId"), "");
  std::vector<std::string> log = LogMessages();
  EXPECT_TRUE(Contains(log, "Error: TProcessEntity e1: Not Started: Token request refused (401"));
  EXPECT_FALSE(Contains(log, std::string(kMasterPin)));
  EXPECT_TRUE(probe_.Lines().empty());

  // Released in the next cycle without help, and taken again once the API server accepts.
  dealer->ExecuteAll();
  ASSERT_TRUE(WaitFor([&] { return dealer->LiveEntityWorkers() == 0; }));
  standin_.ClearScripts();
  dealer->ExecuteAll();  // releases the second failed run and starts a good one
  dealer->JoinWorkers();
  EXPECT_EQ(probe_.CallsOf("e1"), (std::vector<std::string>{"TProcessSalesOrders.Execute_Bulk @TProcessSalesOrders"}));
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), "0");
}

// The host waits for the API server: the dealer says why it did not start
// and starts at a later call once the API server accepts.
TEST_F(ProcessDealerTest, ApiServerThatRefusesLeavesTheDealerNotStarted) {
  standin_.Script("/Auth/AuthTokens/TokenCreate", TStandinAnswer::Error(401, "MasterPIN refused"));
  auto dealer = MakeDealer();
  try {
    dealer->Start();
    ADD_FAILURE() << "started";
  } catch (const TDealerStartError& error) {
    EXPECT_EQ(error.Which(), TDealerStartError::Peer::ApiServer);
    std::string what = error.what();
    EXPECT_EQ(what.rfind("APIRestServer_uriFull: " + standin_.Host() + ": ", 0), 0u) << what;
    EXPECT_EQ(what.find(std::string(kMasterPin)), std::string::npos) << what;
  }
  EXPECT_FALSE(dealer->FStarted());
  EXPECT_FALSE(dealer->FPleaseStop());
  EXPECT_THROW(dealer->ExecuteAll(), TDealerStartError);
  standin_.ClearScripts();
  dealer->Start();
  EXPECT_TRUE(dealer->FStarted());
}

TEST_F(ProcessDealerTest, ReportRequestsFollowTheSwitchesAndTheLimit) {
  struct Request {
    const char* id;
    std::optional<int> server;
    int status;
    int priority;
  };
  struct Case {
    const char* name;
    std::string service_keys;
    bool report_process;
    std::vector<Request> requests;
    std::vector<std::string> taken;
    int running_after;
  };
  const Case cases[] = {
      {"a request of no server is taken by default, another server's never",
       "",
       true,
       {{"r1", 7, 10, 2}, {"r2", std::nullopt, 10, 1}, {"r3", 8, 10, 0}},
       {"r1", "r2"},
       2},
      {"three running leave two slots, taken by priority",
       "",
       true,
       {{"a1", 7, 11, 0}, {"a2", 7, 11, 0}, {"a3", 7, 11, 0}, {"r1", 7, 10, 3}, {"r2", 7, 10, 1}, {"r3", 7, 10, 2}},
       {"r2", "r3"},
       5},
      {"no default server",
       "ProcessReportsDefaultServer=false",
       true,
       {{"r1", std::nullopt, 10, 1}, {"r2", 7, 10, 2}},
       {"r2"},
       1},
      {"turned off in capitals", "ProcessReportsTurnOff=TRUE", true, {{"r1", 7, 10, 1}}, {}, 0},
      {"no report process in the build", "", false, {{"r1", 7, 10, 1}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Clear(TSchemaDatabase::Global, {"reports", "process_server", "server_instances"});
    WriteServerIni(c.service_keys);
    // Those running are another live server's.
    db_->Exec(TSchemaDatabase::Global, "INSERT INTO server_instances (Id, ProcessServer_Number, Stamp, Taken_Over) "
                                       "VALUES ('live', 7, NOW(), 0)");
    for (const Request& r : c.requests)
      db_->Exec(TSchemaDatabase::Global,
                "INSERT INTO reports (Id, Entity_Database, Entity_Id, Process_Report_Id, Priority, DateTime_Request, "
                "ProcessServer_Number, Status, ProcessServer_Instance) VALUES ('" +
                    std::string(r.id) + "', 'db', 'ent', 'rep-" + r.id + "', " + std::to_string(r.priority) +
                    ", NOW(), " + (r.server ? std::to_string(*r.server) : "NULL") + ", " + std::to_string(r.status) +
                    ", 'live')");
    std::mutex mutex;
    std::vector<std::string> ran;
    TReportRun run = [&](const std::string& entity_db, const std::string& entity_id, const std::string& report_id) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(entity_db + "/" + entity_id, "db/ent");
      ran.push_back(report_id.substr(4));
      return std::string();
    };
    auto dealer = MakeDealer(nullptr, c.report_process ? run : nullptr);
    dealer->Start();
    dealer->ExecuteAll();
    dealer->JoinWorkers();
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, c.taken);
    for (const Request& r : c.requests) {
      if (r.status != 10) continue;
      bool taken = std::find(c.taken.begin(), c.taken.end(), r.id) != c.taken.end();
      EXPECT_EQ(db_->Scalar(TSchemaDatabase::Global,
                            "SELECT CONCAT(Status, '/', IFNULL(ProcessServer_Number, '-')) FROM reports WHERE Id='" +
                                std::string(r.id) + "'"),
                taken ? "11/7" : "10/" + (r.server ? std::to_string(*r.server) : "-"))
          << r.id;
    }
    EXPECT_EQ(dealer->CountProcessReportsRunning(), c.running_after);
  }
}

TEST_F(ProcessDealerTest, ReportRequestWithoutItsIdsIsClosedNotLeftRunning) {
  db_->Exec(TSchemaDatabase::Global,
            "INSERT INTO reports (Id, Entity_Database, Entity_Id, Process_Report_Id, Priority, ProcessServer_Number, "
            "Status) VALUES ('r1', 'db', 'ent', '', 1, 7, 10)");
  std::atomic<int> runs{0};
  auto dealer = MakeDealer(nullptr, [&](const std::string&, const std::string&, const std::string&) {
    ++runs;
    return std::string();
  });
  dealer->Start();
  dealer->ExecuteAll();
  dealer->JoinWorkers();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(db_->Scalar(TSchemaDatabase::Global, "SELECT CONCAT(Status, ' ', Last_Status) FROM reports"),
            "9 Error: EntityDatabase, EntityId, ReportId");
  EXPECT_TRUE(Contains(LogMessages(), "Error: TProcessExecuteReports row r1 (entity ent): EntityDatabase"));
  EXPECT_EQ(dealer->CountProcessReportsRunning(), 0);
}

TEST_F(ProcessDealerTest, AReportRunLostWithTheDatabaseWaitsAgainOtherFailuresEndAtNine) {
  struct Case {
    const char* name;
    TReportOutcome outcome;
    bool claimed_by_another;  // meanwhile another server of the number holds the row
    std::string expected;     // Status and the start of Last_Status
    bool logged;              // the end at 9 has its service-log line
  };
  const Case cases[] = {
      {"lost with the database", {"Error: Lost connection", true}, false,
       "10 Waiting again, the run was lost with the database: Error: Lost connection", false},
      {"any other failure", {"Error: boom", false}, false, "9 Error: boom", true},
      {"the row holds another server's claim", {"Error: Lost connection", true}, true, "11 Running: server 7, run other",
       false},
      {"another failure, the row another server's", {"Error: bang", false}, true, "11 Running: server 7, run other",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Clear(TSchemaDatabase::Global, {"reports", "process_server"});
    db_->Exec(TSchemaDatabase::Global,
              "INSERT INTO reports (Id, Entity_Database, Entity_Id, Process_Report_Id, Priority, ProcessServer_Number, "
              "Status) VALUES ('r1', 'db', 'ent', 'rep-r1', 1, 7, 10)");
    auto dealer = MakeDealer(nullptr, [&](const std::string&, const std::string&, const std::string&) {
      // The claim carries this server's mark while the run goes on.
      EXPECT_EQ(db_->Scalar(TSchemaDatabase::Global, "SELECT Last_Status FROM reports").value_or("").rfind(
                    "Running: server 7, run ", 0),
                0u);
      if (c.claimed_by_another)
        db_->Exec(TSchemaDatabase::Global, "UPDATE reports SET Last_Status = 'Running: server 7, run other'");
      return c.outcome;
    });
    dealer->Start();
    dealer->ExecuteAll();
    dealer->JoinWorkers();
    std::string row = db_->Scalar(TSchemaDatabase::Global, "SELECT CONCAT(Status, ' ', Last_Status) FROM reports").value_or("");
    EXPECT_EQ(row.substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(Contains(LogMessages(), "Error: TProcessExecuteReports row r1 (entity ent): "), c.logged);
    CloseServiceLog();
    std::filesystem::remove(log_file_);
    OpenServiceLog(log_file_);
  }
}

}  // namespace
}  // namespace brulon::test
