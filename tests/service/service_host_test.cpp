// The service host: its names and start-up lines, the systemd unit, and the
// life of the service loop (power-off, stop with workers running, a dealer
// that cannot start, a cycle that fails).

#include "service/service_host.h"

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <set>
#include <thread>

#include "base/date_time.h"
#include "base/service_log.h"
#include "service_fixture.h"
#include "support/seal_test_support.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

using namespace std::chrono_literals;

int ClosedPort() {
  TApiStandin probe;
  probe.Start();
  int port = probe.Port();
  probe.Stop();
  return port;
}

class ServiceHostTest : public ServiceTest {
 protected:
  TServiceOptions Options(std::shared_ptr<const TDispatchTable> table = nullptr) {
    TServiceOptions options;
    options.config_dir = folder_.Path();
    options.log_dir = folder_.Path();
    options.unit_dir = units_.Path();
    options.dispatch_table = table ? std::move(table) : TestTable(&probe_);
    return options;
  }
  std::vector<std::string> ServiceLog(const std::string& name = "BrulonBackEnd") {
    return LogMessages(folder_.Path() / (name + ".log"));
  }
  static std::vector<std::string> StartupLines(const std::string& name, const std::string& log_file,
                                               const std::string& db_host, int number) {
    return {"Service name: " + name,
            "Logger console active",
            "Logger console file: " + log_file,
            "Server (64 bits)",
            "Service name: " + name,
            "Logger console active",
            "DBHost:" + db_host,
            "Process Server:" + std::to_string(number)};
  }

  TempFolder units_;
};

TEST_F(ServiceHostTest, NamesAndStartupLinesComeFromServerIni) {
  struct Case {
    std::string keys;
    std::string name, display, description;
    int number;
  };
  const Case cases[] = {
      {"Number=\n", "BrulonBackEnd", "BrulonBackEnd", "", 0},
      {"ServiceName=BrulonNorte\nServiceDisplayName=Brulon Norte\nServiceDescription=Servidor del norte\nNumber=12\n",
       "BrulonNorte", "Brulon Norte", "Servidor del norte", 12},
  };
  // One moment for every line, as the log writes it.
  SetClockForTests(EncodeDateTime({2024, 5, 7, 13, 45, 10, 0}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Replace("server.ini", "[BrulonBackEnd]\n" + c.keys);
    folder_.Replace("db.ini", "[DatabaseConnection]\nServer=db.example.com\n");
    TBrulonBackEnd service(Options());
    EXPECT_EQ(service.Name(), c.name);
    EXPECT_EQ(service.DisplayName(), c.display);
    EXPECT_EQ(service.Description(), c.description);
    std::filesystem::path log = folder_.Path() / (c.name + ".log");
    EXPECT_EQ(service.LogFile(), log);
    std::string text = ReadFile(log);
    std::string expected;
    for (const std::string& line : StartupLines(c.name, log.string(), "db.example.com", c.number))
      expected += "2024-05-07 : 13:45:10 | Info: " + line + "\n";
    EXPECT_EQ(text, expected);
  }
  SetClockForTests(std::nullopt);
}

TEST_F(ServiceHostTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  WriteServerIni("ServiceName=BrulonNorte\nServiceDescription=Servidor del norte, 100% local\n");
  {
    TBrulonBackEnd service(Options());
    EXPECT_EQ(service.Install(), 0);
    std::string unit = ReadFile(units_.Path() / "BrulonNorte.service");
    EXPECT_NE(unit.find("\nDescription=Servidor del norte, 100%% local\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("--config-dir \"" + folder_.Path().string() + "\""), std::string::npos) << unit;
    // Started again after a failure, not for a command line or settings
    // that cannot work, and after the database's unit (started with it when
    // it is on this host); run as its own account, confined to the folders
    // it writes, its files not world-readable; a stop that hangs is bounded.
    const std::string folder = folder_.Path().string();
    for (const std::string& line : std::vector<std::string>{
             "\nAfter=network-online.target mariadb.service\n", "\nWants=network-online.target mariadb.service\n",
          "\nRestart=on-failure\n", "\nRestartPreventExitStatus=2 78\n",
          "\nExecReload=/bin/kill -HUP $MAINPID\n", "\nUser=brulon\n", "\nGroup=brulon\n", "\nUMask=0027\n",
          "\nNoNewPrivileges=yes\n", "\nProtectSystem=strict\n", "\nProtectHome=yes\n", "\nPrivateTmp=yes\n",
          "\nTimeoutStopSec=120\n", "--log-dir \"" + folder + "\"\n",
          "\nReadWritePaths=\"" + folder + "\" \"-" + folder + "\"\n"})
      EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
    // What systemd itself says of the unit, where it is there to ask.
    if (RunCommand("command -v systemd-analyze").empty()) {
      std::cout << "systemd-analyze is not installed: the unit is not verified\n";
    } else {
      int status = 0;
      const std::string file = (units_.Path() / "BrulonNorte.service").string();
      const std::string said = RunCommand("systemd-analyze verify " + ShellQuote(file) + " 2>&1", &status);
      EXPECT_EQ(status, 0) << said;
      EXPECT_EQ(said.find(file), std::string::npos) << said;  // a complaint names the file
    }
    EXPECT_EQ(service.Outcome().rfind("Installed the unit " + (units_.Path() / "BrulonNorte.service").string(), 0), 0u)
        << service.Outcome();
    EXPECT_EQ(service.Uninstall(), 0);
    EXPECT_EQ(service.Outcome().rfind("Removed the unit ", 0), 0u) << service.Outcome();
    EXPECT_FALSE(std::filesystem::exists(units_.Path() / "BrulonNorte.service"));
    EXPECT_EQ(service.Uninstall(), 1);
    EXPECT_EQ(service.Outcome(), "The unit file " + (units_.Path() / "BrulonNorte.service").string() + " does not exist");
  }
  std::vector<std::string> log = ServiceLog("BrulonNorte");
  ASSERT_GE(log.size(), 8u);
  std::vector<std::string> tail(log.begin() + 8, log.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "Installing", "Installing.", "Installing..", "Installed", "UnInstalling", "UnInstalled", "UnInstalling",
                "Error: The unit file " + (units_.Path() / "BrulonNorte.service").string() + " does not exist"}));

  // No description: the unit carries an empty one; no database unit named:
  // it starts after the network alone; no log folder named: the log goes to
  // /var/log/<service>, which systemd makes for the account.
  WriteServerIni();
  TServiceOptions options = Options();
  options.database_unit.clear();
  options.log_dir.clear();
  TBrulonBackEnd plain(options);
  EXPECT_EQ(plain.Install(), 0);
  std::string unit = ReadFile(units_.Path() / "BrulonBackEnd.service");
  for (const std::string& line : std::vector<std::string>{
           "\nDescription=\n", "\nAfter=network-online.target\n", "--log-dir \"/var/log/BrulonBackEnd\"\n",
        "\nLogsDirectory=BrulonBackEnd\n", "\nReadWritePaths=\"-" + folder_.Path().string() + "\"\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  std::filesystem::remove(units_.Path() / "BrulonBackEnd.service");

  // A config folder that is not there: no unit of a service that could
  // never start.
  TServiceOptions no_config = Options();
  no_config.config_dir = folder_.Path() / "no-such-config";
  TBrulonBackEnd unconfigured(no_config);
  EXPECT_EQ(unconfigured.Install(), 1);
  EXPECT_EQ(unconfigured.Outcome(),
            "The config folder " + no_config.config_dir.string() + " does not exist: no unit written");
  EXPECT_FALSE(std::filesystem::exists(units_.Path() / "BrulonBackEnd.service"));

  // A folder it cannot write to: the failure says why.
  TServiceOptions nowhere = Options();
  nowhere.unit_dir = folder_.Path() / "missing";
  TBrulonBackEnd refused(nowhere);
  EXPECT_EQ(refused.Install(), 1);
  EXPECT_EQ(refused.Outcome(),
            "Cannot write the unit file " + (nowhere.unit_dir / "BrulonBackEnd.service").string() +
                ": No such file or directory");
}

TEST_F(ServiceHostTest, PowerOffEndsANormalLife) {
  AddEntity("e1");
  db_->Exec(TSchemaDatabase::Global, "INSERT INTO process_server (Id, PowerOFF) VALUES ('Server7', 0)");
  TBrulonBackEnd service(Options());
  auto run = std::async(std::launch::async, [&] { return service.Run(); });
  ASSERT_TRUE(WaitFor([&] { return !probe_.Lines().empty(); }));
  db_->Exec(TSchemaDatabase::Global, "UPDATE process_server SET PowerOFF=1");
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);

  std::vector<std::string> log = ServiceLog();
  // The runs of e1 have their own lines until the flag is seen.
  EXPECT_TRUE(Contains(log, "TProcessEntity e1 ("));
  std::erase_if(log, [](const std::string& line) { return line.rfind("TProcessEntity e1 (", 0) == 0; });
  // A run still going when the flag came is waited for.
  auto waiting = std::find(log.begin(), log.end(), "Waiting Finish processes");
  log.erase(std::remove(waiting, log.end(), "Running processes: 1"), log.end());
  std::vector<std::string> expected = StartupLines("BrulonBackEnd", service.LogFile().string(), "", kServerNumber);
  expected.insert(expected.end(), {"Start", "Service Execute"});
  for (const std::string& note : BuiltInDispatchTable().notes) expected.push_back(note);
  expected.insert(expected.end(), {"process_server.PowerOFF=1", "Waiting Finish processes", "Stopping", "Stopped"});
  EXPECT_EQ(log, expected);
  for (const std::string& line : ReadLines(service.LogFile())) EXPECT_TRUE(IsLogLine(line)) << line;
}

TEST_F(ServiceHostTest, StopWaitsForTheRunningWorkers) {
  AddEntity("e1");
  AddEntity("e2");
  auto table = TestTable(&probe_, {"TProcessSalesOrders"}, TestProcessOptions{true, ""});
  TBrulonBackEnd service(Options(table));
  ReleaseOnExit release(probe_);
  auto run = std::async(std::launch::async, [&] { return service.Run(); });
  ASSERT_TRUE(probe_.WaitHeld(2));
  service.ServiceStop();
  ASSERT_TRUE(WaitFor([&] { return Contains(ServiceLog(), "Running processes: 2"); }));
  std::this_thread::sleep_for(100ms);  // more than one step of the wait
  EXPECT_EQ(run.wait_for(0ms), std::future_status::timeout);
  EXPECT_FALSE(Contains(ServiceLog(), "Stopping"));
  probe_.ReleaseAll();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);

  std::vector<std::string> log = ServiceLog();
  auto stop = std::find(log.begin(), log.end(), "Stop requested");
  ASSERT_NE(stop, log.end());
  std::vector<std::string> tail(stop + 1, log.end());
  // Entity lines end the runs that were released; the wait reports the
  // running count every five steps until none is left.
  std::erase_if(tail, [](const std::string& line) { return line.rfind("TProcessEntity ", 0) == 0; });
  ASSERT_GE(tail.size(), 4u);
  EXPECT_EQ(tail.front(), "Waiting Finish processes");
  EXPECT_EQ(tail[1], "Running processes: 2");
  for (size_t i = 1; i + 2 < tail.size(); ++i) EXPECT_EQ(tail[i].rfind("Running processes: ", 0), 0u) << tail[i];
  EXPECT_EQ(std::vector<std::string>(tail.end() - 2, tail.end()), (std::vector<std::string>{"Stopping", "Stopped"}));
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), "0");
  EXPECT_EQ(EntityValue("e2", "ProcessServer_LastStatus"), "0");
}

// A stop is taken between two processes of a run: the one running ends its
// work, the next ones wait for the next start, and the entity is idle again.
TEST_F(ServiceHostTest, AStopEndsARunBeforeItsNextProcess) {
  AddEntity("e1");
  auto table = TestTable(&probe_, {"TProcessSalesOrders", "TProcessPurchasesOrders"}, TestProcessOptions{true, ""});
  TBrulonBackEnd service(Options(table));
  ReleaseOnExit release(probe_);
  auto run = std::async(std::launch::async, [&] { return service.Run(); });
  ASSERT_TRUE(probe_.WaitHeld(1));
  service.ServiceStop();
  probe_.ReleaseAll();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  const std::vector<std::string> calls = probe_.CallsOf("e1");
  ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0].rfind("TProcessSalesOrders.Execute_Bulk", 0), 0u) << calls[0];
  const std::vector<std::string> log = ServiceLog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.rfind("TProcessEntity e1: the service stops; the run ends before ", 0) == 0;
                          }),
            1)
      << ::testing::PrintToString(log);
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), "0");
}

// A server started before its peers waits for them: the reason once, pauses
// that grow, one line when the peer answers, then the cycles as usual; a
// stop ends the wait at once.
TEST_F(ServiceHostTest, PeersDownAtStartAreWaitedFor) {
  const std::string good_db_ini = ReadFile(folder_.Path() / "db.ini");
  const std::string closed_db_ini = "[DatabaseConnection]\nServer=127.0.0.1\nPort=" + std::to_string(ClosedPort()) +
                                    "\nUser=nobody\n[GlobalDatabase]\nDatabase=none\n";
  // The same server and user, a global database that is not there.
  std::string unknown_db_ini = good_db_ini;
  const size_t global_at = unknown_db_ini.find("\nDatabase=");
  ASSERT_NE(global_at, std::string::npos) << good_db_ini;
  unknown_db_ini.insert(global_at + 10, "no_such_");
  struct Case {
    const char* name;
    std::function<void()> break_peer, mend_peer;
    std::string reason, answered;
  };
  const std::string host = standin_.Host();
  const Case cases[] = {
      {"API server down", [&] { WriteServerIniWith("APIRestServer_uriFull", "http://127.0.0.1:" + std::to_string(ClosedPort())); },
       [&] { WriteServerIni(); }, "Error: APIRestServer_uriFull: http://127.0.0.1:", "The API server answers after "},
      {"database down", [&] { folder_.Replace("db.ini", closed_db_ini); },
       [&] { folder_.Replace("db.ini", good_db_ini); },
       "Error: DB Connect: cannot connect to the database server 127.0.0.1", "The database answers after "},
      // Said once, not at each attempt with the new instance's id.
      {"global database unknown", [&] { folder_.Replace("db.ini", unknown_db_ini); },
       [&] { folder_.Replace("db.ini", good_db_ini); }, "Error: db.ini [GlobalDatabase] Database=no_such_",
       "The database answers after "},
      // A refused registration (a privilege missing, say) names the statement's
      // refusal once, without the statement and its new instance id.
      {"registration refused",
       [&] {
         db_->Exec(TSchemaDatabase::Global,
                   "CREATE TRIGGER refuse_instances BEFORE INSERT ON server_instances FOR EACH ROW "
                   "SIGNAL SQLSTATE 'HY000' SET MESSAGE_TEXT = 'no new instances'");
       },
       [&] { db_->Exec(TSchemaDatabase::Global, "DROP TRIGGER refuse_instances"); },
       "Error:  ExecuteQuery EDatabaseError,no new instances (trying again", "The dealer starts after "},
  };
  AddEntity("e1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseServiceLog();
    std::filesystem::remove(folder_.Path() / "BrulonBackEnd.log");
    c.break_peer();
    const size_t lines_before = probe_.Lines().size();
    TBrulonBackEnd service(Options());
    auto run = std::async(std::launch::async, [&] { return service.Run(); });
    // First pause 10 ms, doubled up to 300 ms: within a second about six
    // attempts, one line for them all.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(run.wait_for(0ms), std::future_status::timeout);
    std::vector<std::string> log = ServiceLog();
    int reasons = 0;
    for (const std::string& line : log) {
      if (line.rfind(c.reason, 0) == 0) ++reasons;
      EXPECT_EQ(line.find("Error: Error"), std::string::npos) << line;
      EXPECT_EQ(line.find(std::string(kMasterPin)), std::string::npos) << line;
    }
    EXPECT_EQ(reasons, 1) << ReadFile(service.LogFile());
    EXPECT_EQ(probe_.Lines().size(), lines_before);
    c.mend_peer();
    ASSERT_TRUE(WaitFor([&] { return Contains(ServiceLog(), "TProcessEntity e1 ("); })) << ReadFile(service.LogFile());
    EXPECT_TRUE(Contains(ServiceLog(), c.answered)) << ReadFile(service.LogFile());
    service.ServiceStop();
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get(), kExitStopped);
    EXPECT_EQ(ServiceLog().back(), "Stopped");
  }
  // A stop while the start waits ends the wait at once.
  CloseServiceLog();
  std::filesystem::remove(folder_.Path() / "BrulonBackEnd.log");
  folder_.Replace("db.ini", closed_db_ini);
  TBrulonBackEnd service(Options());
  auto run = std::async(std::launch::async, [&] { return service.Run(); });
  ASSERT_TRUE(WaitFor([&] { return Contains(ServiceLog(), "Error: DB Connect"); }));
  auto asked = std::chrono::steady_clock::now();
  service.ServiceStop();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(run.get(), kExitStopped);
  std::vector<std::string> log = ServiceLog();
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"Stop requested", "Waiting Finish processes", "Stopping", "Stopped"}));
}

// The API server that goes away while the server runs is told once, by the
// cycle's wait for it with growing pauses, not by every entity of every
// cycle; one line says when it answers again, and the runs go on.
TEST_F(ServiceHostTest, TheApiServerAwayInACycleIsWaitedForAndToldOnce) {
  AddEntity("e1");
  AddEntity("e2");
  TBrulonBackEnd service(Options());
  auto run = std::async(std::launch::async, [&] { return service.Run(); });
  ASSERT_TRUE(WaitFor([&] { return Contains(ServiceLog(), "TProcessEntity e2 ("); })) << ReadFile(service.LogFile());
  WriteServerIniWith("APIRestServer_uriFull", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& line : ServiceLog())
      if (line.find("the API server does not answer") != std::string::npos) return true;
    return false;
  })) << ReadFile(service.LogFile());
  // Several cycles' worth of pauses (10 ms, doubled up to 300 ms).
  std::this_thread::sleep_for(1s);
  WriteServerIni();
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& line : ServiceLog())
      if (line.find("the cycles run again after ") != std::string::npos) return true;
    return false;
  })) << ReadFile(service.LogFile());
  const size_t runs_before = [&] {
    size_t runs = 0;
    for (const std::string& line : ServiceLog()) runs += line.rfind("TProcessEntity e1 (", 0) == 0;
    return runs;
  }();
  ASSERT_TRUE(WaitFor([&] {
    size_t runs = 0;
    for (const std::string& line : ServiceLog()) runs += line.rfind("TProcessEntity e1 (", 0) == 0;
    return runs > runs_before;
  })) << ReadFile(service.LogFile());
  service.ServiceStop();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  int away = 0, not_started = 0;
  for (const std::string& line : ServiceLog()) {
    away += line.find("the API server does not answer") != std::string::npos;
    not_started += line.find("Not Started") != std::string::npos;
  }
  EXPECT_EQ(away, 1) << ReadFile(service.LogFile());
  EXPECT_EQ(not_started, 0) << ReadFile(service.LogFile());
}

// Settings that can never work end the service with a clear reason, for
// the terminal as for the log, and an exit code of their own.
TEST_F(ServiceHostTest, SettingsThatCannotWorkEndTheService) {
  const std::string good_db_ini = ReadFile(folder_.Path() / "db.ini");
  const std::filesystem::path server_ini = folder_.Path() / "server.ini", db_ini = folder_.Path() / "db.ini";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string reason;
  };
  const Case cases[] = {
      {"no server.ini", [&] { std::filesystem::remove(server_ini); },
       "The settings file " + server_ini.string() + " is missing"},
      {"no db.ini", [&] { std::filesystem::remove(db_ini); }, "The settings file " + db_ini.string() + " is missing"},
      {"db.ini a folder", [&] { std::filesystem::remove(db_ini); std::filesystem::create_directory(db_ini); },
       "The settings file " + db_ini.string() + " is not a file"},
      {"server.ini not UTF-8", [&] { folder_.Replace("server.ini", "[BrulonBackEnd]\nServiceName=Caf\xe9\n"); },
       "The settings file " + server_ini.string() + " cannot be read: The INI file is not valid UTF-8: " +
           server_ini.string()},
      {"Number", [&] { WriteServerIniWith("Number", "siete"); }, "server.ini [BrulonBackEnd] Number=\"siete\" is not a number"},
      {"no API address", [&] { WriteServerIniWith("APIRestServer_uriFull", ""); },
       "server.ini [BrulonBackEnd] APIRestServer_uriFull is empty: the address of the API server is needed"},
      {"Port", [&] { folder_.Replace("db.ini", "[DatabaseConnection]\nPort=33o6\n[GlobalDatabase]\nDatabase=g\n"); },
       "db.ini [DatabaseConnection] Port=\"33o6\" is not a port number"},
      {"no global database", [&] { folder_.Replace("db.ini", "[DatabaseConnection]\nServer=127.0.0.1\n"); },
       "db.ini [GlobalDatabase] Database is empty: the global database is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteServerIni();
    std::error_code ignored;
    std::filesystem::remove(db_ini, ignored);
    folder_.Replace("db.ini", good_db_ini);
    c.spoil();
    TBrulonBackEnd service(Options());
    EXPECT_EQ(service.Run(), kExitSettings);
    EXPECT_EQ(service.Outcome(), c.reason);
    std::vector<std::string> log = ServiceLog(service.Name());
    EXPECT_EQ(log.back(), "Error: " + c.reason);
  }
  std::filesystem::remove(db_ini);
  folder_.Replace("db.ini", good_db_ini);
}

TEST_F(ServiceHostTest, AFailingCycleIsLoggedAndPausedNotSpun) {
  TBrulonBackEnd service(Options());
  auto run = std::async(std::launch::async, [&] { return service.Run(); });
  ASSERT_TRUE(WaitFor([&] { return Contains(ServiceLog(), "Service Execute"); }));
  ASSERT_TRUE(
      WaitFor([&] { return db_->Scalar(TSchemaDatabase::Global, "SELECT COUNT(*) FROM process_server") == "1"; }));
  db_->Exec(TSchemaDatabase::Global, "RENAME TABLE process_server TO process_server_away");
  // From the first failed cycle on (a cycle under way may take a while on a
  // loaded machine), about four pauses of a cycle.
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& line : ServiceLog())
      if (line.rfind("Error: TZRKProcessDealer.ExecuteAll: ", 0) == 0) return true;
    return false;
  }));
  std::this_thread::sleep_for(400ms);
  db_->Exec(TSchemaDatabase::Global, "RENAME TABLE process_server_away TO process_server");
  EXPECT_TRUE(WaitFor([&] { return Contains(ServiceLog(), "the cycles run again"); }));
  service.ServiceStop();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  // One line for the failure, however many cycles failed, and one when the
  // cycles ran again.
  // (Two when the table went away in the middle of a cycle: its end's stamp
  // failed first, then the next cycle's first read, with another reason.)
  std::set<std::string> failures;
  std::vector<std::string> log = ServiceLog();
  for (const std::string& line : log)
    if (line.rfind("Error: TZRKProcessDealer.ExecuteAll: ", 0) == 0) {
      EXPECT_TRUE(failures.insert(line).second) << "logged twice: " << line;
    }
  EXPECT_GE(failures.size(), 1u);
  EXPECT_LE(failures.size(), 2u) << ReadFile(service.LogFile());
  EXPECT_TRUE(Contains(log, "TZRKProcessDealer.ExecuteAll: the cycles run again after ")) << ReadFile(service.LogFile());
  // The pauses grew (50 ms doubled to 300 ms): no more than a handful of
  // failed cycles in 400 ms, where a spin would have made hundreds.
  std::string again;
  for (const std::string& line : log)
    if (line.find("the cycles run again after ") != std::string::npos) again = line;
  int failed_cycles = std::atoi(again.substr(again.find("after ") + 6).c_str());
  EXPECT_GE(failed_cycles, 2);
  EXPECT_LE(failed_cycles, 8);
}

}  // namespace
}  // namespace brulon::test
