#pragma once
// The service host: takes the service's names from "server.ini", opens the
// service log, owns the one process dealer and drives its cycles until a
// stop request (SIGTERM or SIGINT) or this server's power-off flag arrives,
// then waits for the running workers of this server before it ends. A
// database or API server that does not answer, at start or in a cycle, is
// waited for with growing pauses; settings that can never work end it. On
// Linux the service runs as a foreground daemon under systemd; --install
// and --uninstall write and remove its unit file.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "service/process_dealer.h"
#include "service/service_config.h"
#include "base/service_pauses.h"

namespace brulon {

inline constexpr std::string_view kApplicationTitle = "Brulon BackEnd Server";
inline constexpr std::string_view kDefaultServiceName = "BrulonBackEnd";

// Exit codes of the program: a normal stop, a failure (a log file or unit
// file that cannot be written), a command line it does not understand,
// settings that can never work (EX_CONFIG). The unit does not restart the
// service for the last two.
inline constexpr int kExitStopped = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSettings = 78;

// How long the unit waits for a stop before it kills the service.
inline constexpr std::chrono::seconds kUnitStopTimeout{120};

struct TServiceOptions {
  // Folder of "server.ini" and "db.ini"; the executable's folder when empty.
  std::filesystem::path config_dir;
  // Folder of the log file; the executable's folder when empty.
  std::filesystem::path log_dir;
  // Folder of the systemd unit that --install writes.
  std::filesystem::path unit_dir = "/etc/systemd/system";
  // The database's unit the service starts after; none when empty.
  std::string database_unit = "mariadb.service";
  // The account (and group of that name) the unit runs the service as.
  std::string service_user = "brulon";
  // What the entity workers run and how reports run (tests set these).
  std::shared_ptr<const TDispatchTable> dispatch_table;
  TReportRun report_run;
};

class TBrulonBackEnd {
 public:
  // Reads the names, opens the log, writes the start-up lines and creates
  // the dealer. Throws when the log file cannot be opened.
  explicit TBrulonBackEnd(TServiceOptions options);
  ~TBrulonBackEnd();
  TBrulonBackEnd(const TBrulonBackEnd&) = delete;
  TBrulonBackEnd& operator=(const TBrulonBackEnd&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& DisplayName() const { return display_name_; }
  const std::string& Description() const { return description_; }
  const std::filesystem::path& LogFile() const { return log_file_; }
  std::filesystem::path UnitFile() const;

  // Runs the service until it stops; the exit code of the program
  // (kExitStopped after a normal stop, kExitSettings when the settings
  // can never work).
  int Run();
  // The stop request of the service control: safe from any thread.
  void ServiceStop();

  // Write and remove the systemd unit; the exit code of the program.
  int Install();
  int Uninstall();
  // What the last Run, Install or Uninstall has to tell the user who ran
  // it (what was done, or why not); empty after a normal stop.
  const std::string& Outcome() const { return outcome_; }

  TZRKProcessDealer& Dealer() { return *dealer_; }

 private:
  void ServiceExecute();
  // Starts the dealer, waiting while the database or the API server does
  // not answer; false when a stop came first.
  bool StartDealer();
  void WaitForWorkers();
  // Why the settings can never work; empty when they may.
  std::string SettingsProblem() const;

  TServiceOptions options_;
  TServiceConfig config_;
  std::string name_;
  std::string display_name_;
  std::string description_;
  std::filesystem::path log_file_;
  TStopRequest stop_request_;
  std::atomic<bool> please_stop_{false};
  std::atomic<bool> stop_asked_{false};
  bool app_started_ = false;
  std::string outcome_;
  std::unique_ptr<TZRKProcessDealer> dealer_;
};

// A signal watcher for the program: SIGTERM and SIGINT become the service's
// stop request, SIGHUP reopens the log file (after logrotate moved it).
// Construct it before any other thread is started, so that every thread
// inherits the blocked signals and only the watcher takes them.
class TStopSignalWatcher {
 public:
  explicit TStopSignalWatcher(std::function<void()> on_stop);
  ~TStopSignalWatcher();
  // A stop signal came (also one that came before there was a service to
  // stop).
  bool StopSeen() const;
  TStopSignalWatcher(const TStopSignalWatcher&) = delete;
  TStopSignalWatcher& operator=(const TStopSignalWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brulon
