// The service host: its names and start-up lines, the systemd unit, and the
// life of the service loop (power-off, stop with workers running, a dealer
// that cannot start, a cycle that fails).

#include "service/service_host.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/date_time.h"
#include "base/service_log.h"
#include "service_fixture.h"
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
    folder_.Write("server.ini", "[BrulonBackEnd]\n" + c.keys);
    folder_.Write("db.ini", "[DatabaseConnection]\nServer=db.example.com\n");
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
    EXPECT_EQ(service.Uninstall(), 0);
    EXPECT_FALSE(std::filesystem::exists(units_.Path() / "BrulonNorte.service"));
    EXPECT_EQ(service.Uninstall(), 1);
  }
  std::vector<std::string> log = ServiceLog("BrulonNorte");
  ASSERT_GE(log.size(), 8u);
  std::vector<std::string> tail(log.begin() + 8, log.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "Installing", "Installing.", "Installing..", "Installed", "UnInstalling", "UnInstalled", "UnInstalling",
                "Error: The unit file " + (units_.Path() / "BrulonNorte.service").string() + " does not exist"}));

  // No description: the unit carries an empty one.
  WriteServerIni();
  TBrulonBackEnd plain(Options());
  EXPECT_EQ(plain.Install(), 0);
  EXPECT_NE(ReadFile(units_.Path() / "BrulonBackEnd.service").find("\nDescription=\n"), std::string::npos);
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

TEST_F(ServiceHostTest, ApiServerDownAtStartEndsTheService) {
  standin_.Stop();
  WriteServerIni();  // the stand-in's address, nothing listening there now
  TBrulonBackEnd service(Options());
  EXPECT_EQ(service.Run(), 1);
  std::vector<std::string> log = ServiceLog();
  ASSERT_GE(log.size(), 15u);
  std::vector<std::string> tail(log.begin() + 8, log.end());
  EXPECT_EQ(tail[0], "Start");
  EXPECT_EQ(tail[1], "Service Execute");
  EXPECT_EQ(tail[2], "Error: APIRestServer_uriFull: " + standin_.Host());
  EXPECT_EQ(tail[3].rfind("Error: ", 0), 0u);  // the reason
  EXPECT_EQ(std::vector<std::string>(tail.begin() + 4, tail.end()),
            (std::vector<std::string>{"Waiting Finish processes", "Stopping", "Stopped"}));
}

TEST_F(ServiceHostTest, DatabaseDownAtStartEndsTheServiceWithTheError) {
  folder_.Write("db.ini", "[DatabaseConnection]\nServer=127.0.0.1\nPort=" + std::to_string(ClosedPort()) +
                              "\nUser=nobody\n[GlobalDatabase]\nDatabase=none\n");
  TBrulonBackEnd service(Options());
  EXPECT_EQ(service.Run(), 1);
  std::vector<std::string> log = ServiceLog();
  EXPECT_EQ(log.back(), "Error: DB Connect");
  EXPECT_FALSE(Contains(log, "Stopping"));
}

TEST_F(ServiceHostTest, AFailingCycleIsLoggedAndPausedNotSpun) {
  TBrulonBackEnd service(Options());
  auto run = std::async(std::launch::async, [&] { return service.Run(); });
  ASSERT_TRUE(WaitFor([&] { return Contains(ServiceLog(), "Service Execute"); }));
  ASSERT_TRUE(
      WaitFor([&] { return db_->Scalar(TSchemaDatabase::Global, "SELECT COUNT(*) FROM process_server") == "1"; }));
  db_->Exec(TSchemaDatabase::Global, "RENAME TABLE process_server TO process_server_away");
  std::this_thread::sleep_for(400ms);  // about eight pauses of a cycle
  db_->Exec(TSchemaDatabase::Global, "RENAME TABLE process_server_away TO process_server");
  service.ServiceStop();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  int failures = 0;
  for (const std::string& line : ServiceLog())
    if (line.rfind("Error: TZRKProcessDealer.ExecuteAll: Error:", 0) == 0) ++failures;
  EXPECT_GE(failures, 2);
  EXPECT_LE(failures, 12);
}

}  // namespace
}  // namespace brulon::test
