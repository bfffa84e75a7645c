#pragma once
// The service host: takes the service's names from "server.ini", opens the
// service log, owns the one process dealer and drives its cycles until a
// stop request (SIGTERM or SIGINT) or this server's power-off flag arrives,
// then waits for the running workers of this server before it ends. On
// Linux the service runs as a foreground daemon under systemd; --install
// and --uninstall write and remove its unit file.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "service/process_dealer.h"
#include "service/service_config.h"
#include "base/service_pauses.h"

namespace brulon {

inline constexpr std::string_view kApplicationTitle = "Brulon BackEnd Server";
inline constexpr std::string_view kDefaultServiceName = "BrulonBackEnd";

struct TServiceOptions {
  // Folder of "server.ini" and "db.ini"; the executable's folder when empty.
  std::filesystem::path config_dir;
  // Folder of the log file; the executable's folder when empty.
  std::filesystem::path log_dir;
  // Folder of the systemd unit that --install writes.
  std::filesystem::path unit_dir = "/etc/systemd/system";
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

  // Runs the service until it stops; the exit code of the program (0 after
  // a normal stop, 1 when the dealer could not start).
  int Run();
  // The stop request of the service control: safe from any thread.
  void ServiceStop();

  // Write and remove the systemd unit; the exit code of the program.
  int Install();
  int Uninstall();

  TZRKProcessDealer& Dealer() { return *dealer_; }

 private:
  void ServiceExecute();
  void WaitForWorkers();

  TServiceOptions options_;
  TServiceConfig config_;
  std::string name_;
  std::string display_name_;
  std::string description_;
  std::filesystem::path log_file_;
  TStopRequest stop_request_;
  std::atomic<bool> please_stop_{false};
  bool app_started_ = false;
  std::unique_ptr<TZRKProcessDealer> dealer_;
};

// A signal watcher for the program: SIGTERM and SIGINT become the service's
// stop request. Construct it before any other thread is started, so that
// every thread inherits the blocked signals and only the watcher takes them.
class TStopSignalWatcher {
 public:
  explicit TStopSignalWatcher(std::function<void()> on_stop);
  ~TStopSignalWatcher();
  TStopSignalWatcher(const TStopSignalWatcher&) = delete;
  TStopSignalWatcher& operator=(const TStopSignalWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brulon
