// brulon-backend: the back-end process server. Runs in the foreground as a
// daemon until SIGTERM or SIGINT (systemd's stop, or Ctrl-C), or installs and
// removes its systemd unit.

#include <CLI/CLI.hpp>
#include <atomic>
#include <iostream>

#include "cfdi/pac/multi_pac_engine.h"
#include "db/server_controller.h"
#include "reports/process_execute_reports.h"
#include "service/service_host.h"

namespace {

constexpr const char* kUsage =
    "usage: brulon-backend [--config-dir DIR] [--log-dir DIR]\n"
    "       brulon-backend --install [--config-dir DIR] [--log-dir DIR] [--unit-dir DIR] [--db-unit UNIT]\n"
    "                      [--user NAME]\n"
    "       brulon-backend --uninstall [--config-dir DIR] [--unit-dir DIR]\n"
    "       brulon-backend --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace brulon;
  CLI::App app{std::string(kApplicationTitle)};
  app.set_version_flag("--version", std::string("brulon-backend ") + BRULON_VERSION);
  TServiceOptions options;
  bool install = false;
  bool uninstall = false;
  double pause_scale = 1.0;
  app.add_option("--config-dir", options.config_dir,
                 "Folder of server.ini and db.ini (default: the executable's folder)");
  app.add_option("--log-dir", options.log_dir, "Folder of the log file (default: the executable's folder)");
  auto* install_flag = app.add_flag("--install", install, "Write the systemd unit of the service and end");
  app.add_flag("--uninstall", uninstall, "Remove the systemd unit of the service and end")->excludes(install_flag);
  app.add_option("--unit-dir", options.unit_dir, "Folder of the systemd unit")->capture_default_str();
  app.add_option("--db-unit", options.database_unit,
                 "The database's systemd unit the service starts after (empty: none)")
      ->capture_default_str();
  app.add_option("--user", options.service_user, "The account and group the unit runs the service as")
      ->capture_default_str();
  // Tests and the demo scale every pause of the service (1 = as defined).
  app.add_option("--pause-scale", pause_scale)->group("")->check(CLI::Range(0.0, 1.0));
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& asked) {  // --help, --version
    return app.exit(asked);
  } catch (const CLI::ParseError& error) {
    // What is wrong and how the program is used.
    std::cerr << "brulon-backend: " << error.what() << "\n" << kUsage;
    return kExitUsage;
  }
  SetServicePauseScale(pause_scale);

  // Each report request runs on its worker thread with objects of its own.
  const std::filesystem::path config_dir = options.config_dir.empty() ? ExecutableDirectory() : options.config_dir;
  options.report_run = [config_dir](const std::string& entity_db, const std::string& entity_id,
                                    const std::string& report_id) -> TReportOutcome {
    TProcessExecuteReports report(config_dir);
    report.EntityDB = entity_db;
    report.EntityId = entity_id;
    report.ReportId = report_id;
    report.ExecuteReport();
    if (report.Finished()) return {};
    return {report.Failure().empty() ? "Error: the report was not run" : report.Failure(), report.Retry()};
  };

  // The one PAC dispatcher, made before any worker thread starts and shared by all.
  TMultiPACEngine pac_engine{TPacEnvironment(config_dir)};
  SetMultiPACEngine(&pac_engine);

  // What the program did or why not goes to the terminal too (the log has
  // it as well): stdout for what was done, stderr for a failure.
  auto tell = [](const TBrulonBackEnd& service, int code) {
    if (service.Outcome().empty()) return code;
    std::ostream& out = code == kExitStopped ? std::cout : std::cerr;
    out << "brulon-backend: " << service.Outcome();
    if (code != kExitStopped) out << " (log " << service.LogFile().string() << ")";
    out << std::endl;
    return code;
  };
  try {
    if (install || uninstall) {
      TBrulonBackEnd service(std::move(options));
      return tell(service, install ? service.Install() : service.Uninstall());
    }
    // The watcher comes first: every thread started later inherits the
    // blocked stop signals, so only the watcher receives them.
    std::atomic<TBrulonBackEnd*> running{nullptr};
    TStopSignalWatcher watcher([&running] {
      if (TBrulonBackEnd* service = running.load()) service->ServiceStop();
    });
    TBrulonBackEnd service(std::move(options));
    running = &service;
    // A stop that came while the service was made is not lost.
    if (watcher.StopSeen()) service.ServiceStop();
    int code = tell(service, service.Run());
    running = nullptr;
    return code;
  } catch (const std::exception& error) {
    std::cerr << "brulon-backend: " << error.what() << std::endl;
    return kExitFailed;
  }
}
