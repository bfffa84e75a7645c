// The program as systemd runs it: in the foreground until SIGTERM (or
// Ctrl-C's SIGINT), then a clean stop with the exit code 0.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "service/dispatch_table.h"
#include "service/service_host.h"
#include "service_fixture.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

using namespace std::chrono_literals;

class DaemonTest : public ServiceTest {
 protected:
  // The program with its terminal output in the files "out" and "err".
  pid_t Spawn(const std::string& pause_scale, std::vector<std::string> extra = {}) {
    std::string dir = folder_.Path().string();
    std::vector<std::string> args = {BRULON_BACKEND_PROGRAM, "--config-dir", dir,        "--log-dir",
                                     dir,                    "--pause-scale", pause_scale};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string out = (folder_.Path() / "out").string(), err = (folder_.Path() / "err").string();
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  // The exit code, or -1 when it did not end in time (it is killed then).
  static int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(DaemonTest, StopSignalEndsTheServerCleanly) {
  std::string not_built;
  for (const std::string& name : BuiltInDispatchTable().RowsNotBuilt())
    not_built += (not_built.empty() ? "" : ", ") + name;
  AddEntity("e1");
  std::filesystem::path log_file = folder_.Path() / "BrulonBackEnd.log";

  struct Case {
    int signal_number;
    const char* pause_scale;
    bool during_run;  // the signal comes while the entity's worker runs
  };
  for (const Case& c : {Case{SIGTERM, "0.2", true}, Case{SIGINT, "0.01", false}}) {
    SCOPED_TRACE(c.signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    std::filesystem::remove(log_file);
    pid_t pid = Spawn(c.pause_scale);
    ASSERT_GT(pid, 0);
    bool ran = WaitFor([&] {
      // The run's last pause, after the add-on row's progress text and before
      // the runner writes the idle state.
      if (c.during_run)
        return EntityValue("e1", "ProcessServer_LastStatus") == "10" &&
               EntityValue("e1", "ProcessServer_LastStatus_Description") == std::string(kAddonsProgressText);
      return Contains(LogMessages(log_file), "TProcessEntity e1 (");
    }, 30s);  // generous: a loaded machine may miss the first runs' window
    kill(pid, c.signal_number);
    EXPECT_EQ(WaitExit(pid, 10s), 0);
    ASSERT_TRUE(ran) << ReadFile(log_file);
    if (c.during_run) {
      std::vector<std::string> log = LogMessages(log_file);
      auto waiting = std::find(log.begin(), log.end(), "Waiting Finish processes");
      ASSERT_NE(waiting, log.end());
      // The run holds the wait, whether it is in its last pause or cuts
      // short the add-ons still to come (the line saying where may come first).
      EXPECT_NE(std::find(waiting + 1, log.end(), "Running processes: 1"), log.end());
    }

    std::vector<std::string> log = LogMessages(log_file);
    std::erase_if(log, [](const std::string& line) {
      // A signal that comes while a run has processes left (the add-ons
      // after the progress text, or a later run with pauses this short) ends
      // the run there, and the log says where.
      return line.rfind("TProcessEntity e1 (", 0) == 0 || line.rfind("Running processes: ", 0) == 0 ||
             line.rfind("TProcessEntity e1: the service stops; ", 0) == 0;
    });
    std::vector<std::string> expected = {"Service name: BrulonBackEnd",
                                         "Logger console active",
                                         "Logger console file: " + log_file.string(),
                                         "Server (64 bits)",
                                         "Service name: BrulonBackEnd",
                                         "Logger console active",
                                         "DBHost:",
                                         "Process Server:" + std::to_string(kServerNumber),
                                         "Start",
                                         "Service Execute"};
    // Named only while some row of the table is not built.
    if (!not_built.empty()) expected.push_back("Processes not built yet: " + not_built);
    for (const std::string& note : BuiltInDispatchTable().notes) expected.push_back(note);
    expected.insert(expected.end(), {"Stop requested", "Waiting Finish processes", "Stopping", "Stopped"});
    if (log.size() > 6 && !db_->Properties().Server.empty()) expected[6] = log[6];  // the test server's host
    EXPECT_EQ(log, expected);
    for (const std::string& line : ReadLines(log_file)) EXPECT_TRUE(IsLogLine(line)) << line;
    EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), "0");
  }
}

// Started before its database: alive while it waits, running its entity
// once the database answers; what ends it says so on the terminal.
TEST_F(DaemonTest, WaitsForItsDatabaseAndSaysWhyItEnds) {
  AddEntity("e1");
  std::filesystem::path log_file = folder_.Path() / "BrulonBackEnd.log";
  const std::string good_db_ini = ReadFile(folder_.Path() / "db.ini");
  folder_.Replace("db.ini",
                  "[DatabaseConnection]\nServer=127.0.0.1\nPort=1\nUser=nobody\n[GlobalDatabase]\nDatabase=x\n");
  pid_t pid = Spawn("0.01");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Contains(LogMessages(log_file), "Error: DB Connect: "); }, 10s));
  std::this_thread::sleep_for(1500ms);  // a few attempts, the pause bound reached
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "ended while its database was away: " << ReadFile(log_file);
  folder_.Replace("db.ini", good_db_ini);
  bool ran = WaitFor([&] { return Contains(LogMessages(log_file), "TProcessEntity e1 ("); }, 20s);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 10s), 0);
  ASSERT_TRUE(ran) << ReadFile(log_file);
  EXPECT_TRUE(Contains(LogMessages(log_file), "The database answers after ")) << ReadFile(log_file);
  // The journal shows why it waits (once) and when it goes on.
  std::vector<std::string> err = ReadLines(folder_.Path() / "err");
  ASSERT_EQ(err.size(), 2u) << ReadFile(folder_.Path() / "err");
  EXPECT_EQ(err[0].rfind("brulon-backend: DB Connect: cannot connect to the database server 127.0.0.1: ", 0), 0u);
  EXPECT_NE(err[0].find("(trying again, pauses of up to "), std::string::npos) << err[0];
  EXPECT_EQ(err[1].rfind("brulon-backend: The database answers after ", 0), 0u) << err[1];

  // Settings that can never work: the reason on stderr, exit code 78.
  WriteServerIniWith("Number", "seven");
  pid = Spawn("0.01");
  EXPECT_EQ(WaitExit(pid, 10s), 78);
  EXPECT_EQ(ReadFile(folder_.Path() / "err"), "brulon-backend: server.ini [BrulonBackEnd] Number=\"seven\" is not a number (log " +
                                                  log_file.string() + ")\n");

  // --install and --uninstall say what they did, or why not.
  WriteServerIni();
  TempFolder units;
  std::string unit = (units.Path() / "BrulonBackEnd.service").string();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(WaitExit(Spawn("1", {"--install", "--unit-dir", units.Path().string()}), 10s), 0);
    EXPECT_EQ(ReadFile(folder_.Path() / "out").rfind("brulon-backend: Installed the unit " + unit, 0), 0u);
  }
  EXPECT_EQ(WaitExit(Spawn("1", {"--uninstall", "--unit-dir", units.Path().string()}), 10s), 0);
  EXPECT_EQ(ReadFile(folder_.Path() / "out").rfind("brulon-backend: Removed the unit " + unit, 0), 0u);
  EXPECT_EQ(WaitExit(Spawn("1", {"--uninstall", "--unit-dir", units.Path().string()}), 10s), 1);
  EXPECT_EQ(ReadFile(folder_.Path() / "err").rfind("brulon-backend: The unit file " + unit + " does not exist", 0), 0u);
}

// The command line as other daemons take it: --help and --version answer
// on stdout with 0; a usage error says what is wrong and how the program is
// used, on stderr with 2.
TEST_F(DaemonTest, HelpVersionAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_begins, err_begins;
  };
  const Case cases[] = {
      {{"--version"}, 0, "brulon-backend " BRULON_VERSION "\n", ""},
      {{"--help"}, 0, std::string(kApplicationTitle), ""},
      {{"--no-such-option"}, 2, "", "brulon-backend: The following argument was not expected: --no-such-option\n"
                                    "usage: brulon-backend [--config-dir DIR]"},
      {{"--install", "--uninstall"}, 2, "", "brulon-backend: --install excludes --uninstall\nusage: "},
      {{"--log-dir"}, 2, "", "brulon-backend: --log-dir: 1 required TEXT missing\nusage: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(WaitExit(Spawn("1", c.args), 10s), c.code);
    const std::string out = ReadFile(folder_.Path() / "out"), err = ReadFile(folder_.Path() / "err");
    EXPECT_EQ(out.rfind(c.out_begins, 0), 0u) << out;
    EXPECT_EQ(c.err_begins.empty() ? err.empty() : err.rfind(c.err_begins, 0) == 0, true) << err;
  }
}

// logrotate moves the file away and sends SIGHUP: the next lines go to a
// new file of the old name.
TEST_F(DaemonTest, HangupReopensTheLogFile) {
  std::filesystem::path log_file = folder_.Path() / "BrulonBackEnd.log";
  pid_t pid = Spawn("0.01");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Contains(LogMessages(log_file), "Service Execute"); }));
  std::filesystem::rename(log_file, folder_.Path() / "BrulonBackEnd.log.1");
  kill(pid, SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(log_file); }));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 10s), 0);
  std::vector<std::string> log = LogMessages(log_file);
  ASSERT_FALSE(log.empty());
  // The new file says why it begins there; neither is everyone's to read.
  EXPECT_EQ(log.front(), "SIGHUP: the log file " + log_file.string() + " opened again");
  EXPECT_EQ(log.back(), "Stopped");
  EXPECT_FALSE(Contains(LogMessages(folder_.Path() / "BrulonBackEnd.log.1"), "Stopped"));
  for (const std::filesystem::path& file : {log_file, folder_.Path() / "BrulonBackEnd.log.1"})
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none)
        << file;
}

}  // namespace
}  // namespace brulon::test
