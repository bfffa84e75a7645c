// The program as systemd runs it: in the foreground until SIGTERM (or
// Ctrl-C's SIGINT), then a clean stop with the exit code 0.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "service/dispatch_table.h"
#include "service_fixture.h"

namespace brulon::test {
namespace {

using namespace std::chrono_literals;

class DaemonTest : public ServiceTest {
 protected:
  pid_t Spawn(const std::string& pause_scale) {
    std::string dir = folder_.Path().string();
    std::vector<std::string> args = {BRULON_BACKEND_PROGRAM, "--config-dir", dir,        "--log-dir",
                                     dir,                    "--pause-scale", pause_scale};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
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
      EXPECT_EQ(*(waiting + 1), "Running processes: 1");
    }

    std::vector<std::string> log = LogMessages(log_file);
    std::erase_if(log, [](const std::string& line) {
      return line.rfind("TProcessEntity e1 (", 0) == 0 || line.rfind("Running processes: ", 0) == 0;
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

}  // namespace
}  // namespace brulon::test
