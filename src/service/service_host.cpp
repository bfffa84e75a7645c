#include "service/service_host.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <system_error>
#include <thread>

#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/service_log.h"
#include "db/server_controller.h"

namespace brulon {
namespace {

// The service name names the log file and the unit file: anything but
// letters, digits and "_.-@" becomes "_", so it stays one plain file name.
std::string SafeServiceFileName(std::string_view name) {
  std::string safe;
  for (char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                 c == '.' || c == '@';
    safe.push_back(plain ? c : '_');
  }
  if (safe.empty() || safe.front() == '.') safe.insert(safe.begin(), '_');
  return safe;
}

// A unit file value on one line, with systemd's "%" specifiers kept literal.
std::string UnitValue(std::string_view text) {
  std::string value;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      value.push_back(' ');
    } else if (c == '%') {
      value += "%%";
    } else {
      value.push_back(c);
    }
  }
  return value;
}

// One path of a unit setting, quoted so that blanks, quotes and "%" stay
// as they are.
std::string UnitPath(std::string_view text) {
  std::string quoted = "\"";
  for (char c : UnitValue(text)) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

// One argument of ExecStart, which expands "$" too.
std::string UnitArgument(std::string_view text) {
  std::string quoted;
  for (char c : UnitPath(text)) {
    if (c == '$') quoted.push_back('$');
    quoted.push_back(c);
  }
  return quoted;
}

std::filesystem::path OrExecutableDirectory(const std::filesystem::path& dir) {
  return dir.empty() ? ExecutableDirectory() : std::filesystem::absolute(dir);
}

// A reason with its figures left out: the client's texts carry the time an
// attempt took ("after 3 ms"), which is no new reason.
std::string ReasonShape(std::string_view reason) {
  std::string shape;
  for (char c : reason) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit || shape.empty() || shape.back() != '#') shape.push_back(digit ? '#' : c);
  }
  return shape;
}

// A line of the log that the terminal (or the journal, under systemd)
// shows as well: what an admin must see without opening the log.
void WriteLogAndTell(const std::string& line, std::string_view kind = "Info") {
  WriteLog(line, kind);
  std::cerr << "brulon-backend: " << line << std::endl;
}

// A peer that does not answer, waited for: its reason logged once (again
// only when it changes), the pause doubled up to a bound, and one line when
// it answers again.
class TPeerWait {
 public:
  explicit TPeerWait(milliseconds first) : first_(first), next_(first) {}

  // The pause before the next attempt.
  milliseconds Failed(const std::string& reason) {
    if (ReasonShape(reason) != reason_) {
      WriteLogAndTell(reason + " (trying again, pauses of up to " +
                          std::to_string(kRetryPauseBound.count() / 1000) + " s)",
                      "Err");
      reason_ = ReasonShape(reason);
    }
    ++failures_;
    milliseconds pause = next_;
    next_ = std::min(next_ * 2, std::max(kRetryPauseBound, first_));
    return pause;
  }
  void Answered(std::string_view what) {
    if (failures_ > 0)
      WriteLogAndTell(std::string(what) + " after " + std::to_string(failures_) + " failed attempt" +
                      (failures_ == 1 ? "" : "s"));
    failures_ = 0;
    reason_.clear();
    next_ = first_;
  }

 private:
  milliseconds first_;
  milliseconds next_;
  std::string reason_;
  int failures_ = 0;
};

// Why a settings file cannot serve; empty when it can be read.
std::string FileProblem(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return "The settings file " + file.string() + " is missing";
  if (!std::filesystem::is_regular_file(file, error)) return "The settings file " + file.string() + " is not a file";
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return "The settings file " + file.string() + " cannot be read";
  try {
    LoadIniText(file);
  } catch (const std::exception& failure) {
    return "The settings file " + file.string() + " cannot be read: " + failure.what();
  }
  return {};
}

}  // namespace

TBrulonBackEnd::TBrulonBackEnd(TServiceOptions options)
    : options_(std::move(options)), config_(OrExecutableDirectory(options_.config_dir)) {
  // A settings file that cannot be read ends Run with the reason (see
  // SettingsProblem); until then its keys read empty.
  auto read = [](auto value) {
    try {
      return value();
    } catch (const std::exception&) {
      return decltype(value())();
    }
  };
  name_ = std::string(kDefaultServiceName);
  display_name_ = std::string(kDefaultServiceName);
  if (std::string name = read([&] { return config_.ReadService("ServiceName"); }); !name.empty()) name_ = name;
  if (std::string display = read([&] { return config_.ReadService("ServiceDisplayName"); }); !display.empty())
    display_name_ = display;
  description_ = read([&] { return config_.ReadService("ServiceDescription"); });

  log_file_ = OrExecutableDirectory(options_.log_dir) / (SafeServiceFileName(name_) + ".log");
  OpenServiceLog(log_file_);
  WriteLog("Service name: " + name_);
  WriteLog("Logger console active");
  WriteLog("Logger console file: " + log_file_.string());
  WriteLog("Server (64 bits)");
  WriteLog("Service name: " + name_);
  WriteLog("Logger console active");
  WriteLog("DBHost:" + read([&] { return IniFileReadString(config_.DbIni(), "DatabaseConnection", "Server", ""); }));
  WriteLog("Process Server:" + std::to_string(read([&] { return config_.ServerNumber(); })));

  TProcessDealerSettings settings;
  settings.config = config_;
  settings.dispatch_table = options_.dispatch_table;
  settings.report_run = options_.report_run;
  settings.stop_request = &stop_request_;
  dealer_ = std::make_unique<TZRKProcessDealer>(std::move(settings));
}

TBrulonBackEnd::~TBrulonBackEnd() = default;

std::filesystem::path TBrulonBackEnd::UnitFile() const {
  return options_.unit_dir / (SafeServiceFileName(name_) + ".service");
}

std::string TBrulonBackEnd::SettingsProblem() const {
  for (const std::filesystem::path& file : {config_.ServerIni(), config_.DbIni()})
    if (std::string problem = FileProblem(file); !problem.empty()) return problem;
  auto quoted = [](const std::filesystem::path& file, std::string_view section, std::string_view key,
                   std::string_view value) {
    return file.filename().string() + " [" + std::string(section) + "] " + std::string(key) + "=\"" +
           std::string(value) + "\"";
  };
  if (std::string number = config_.ReadService("Number"); !number.empty() && !ParseInteger(number))
    return quoted(config_.ServerIni(), kServiceSection, "Number", number) + " is not a number";
  if (config_.ApiHost().empty())
    return config_.ServerIni().filename().string() + " [" + std::string(kServiceSection) +
           "] APIRestServer_uriFull is empty: the address of the API server is needed";
  const std::filesystem::path db_ini = config_.DbIni();
  if (std::string port = IniFileReadString(db_ini, "DatabaseConnection", "Port", ""); !port.empty()) {
    auto value = ParseInteger(port);
    if (!value || *value < 1 || *value > 65535)
      return quoted(db_ini, "DatabaseConnection", "Port", port) + " is not a port number";
  }
  if (IniFileReadString(db_ini, "GlobalDatabase", "Database", "").empty())
    return db_ini.filename().string() + " [GlobalDatabase] Database is empty: the global database is needed";
  return {};
}

int TBrulonBackEnd::Run() {
  WriteLog("Start");
  outcome_.clear();
  if (std::string problem = SettingsProblem(); !problem.empty()) {
    // Waiting cannot mend these: the service ends, and its unit does not
    // start it again for this exit code.
    WriteLog(problem, "Err");
    outcome_ = problem;
    return kExitSettings;
  }
  ServiceExecute();
  return kExitStopped;
}

void TBrulonBackEnd::ServiceStop() {
  if (stop_asked_.exchange(true)) return;
  WriteLog("Stop requested");
  please_stop_ = true;
  stop_request_.Request();
}

bool TBrulonBackEnd::StartDealer() {
  TPeerWait wait(kRetryFirstPause);
  std::string answered;  // what the start that passes tells, by the last failure
  while (!please_stop_) {
    try {
      dealer_->Start();
    } catch (const TDealerStartError& error) {
      answered = error.Which() == TDealerStartError::Peer::ApiServer ? "The API server answers"
                                                                      : "The database answers";
      stop_request_.Pause(wait.Failed(error.what()));
      continue;
    } catch (const std::exception& error) {
      // Anything else of the start (the reset of the entities refused) is
      // waited for the same way: a later attempt may pass. The statement is
      // left out of the reason: it carries the id of each attempt's new
      // instance, and the same refusal would be logged at every attempt.
      answered = "The dealer starts";
      std::string reason = WithoutErrorWord(error.what());
      if (size_t statement = reason.find(" SQL:"); statement != std::string::npos) reason.resize(statement);
      stop_request_.Pause(wait.Failed(reason));
      continue;
    }
    wait.Answered(answered);
    return dealer_->FStarted();
  }
  return false;
}

void TBrulonBackEnd::ServiceExecute() {
  app_started_ = true;
  WriteLog("Service Execute");
  if (dealer_->FStarted() || StartDealer()) {
    // A lasting fault in a cycle (the database down) is logged once and
    // waited for with growing pauses, never spun.
    TPeerWait wait(kCyclePause);
    while (!please_stop_) {
      try {
        if (dealer_->ExecuteAll() == "PowerOFF") {
          WriteLog("process_server.PowerOFF=1");
          please_stop_ = true;
        }
        wait.Answered("TZRKProcessDealer.ExecuteAll: the cycles run again");
        if (!please_stop_) stop_request_.Pause(kCyclePause);
      } catch (const std::exception& error) {
        stop_request_.Pause(wait.Failed("TZRKProcessDealer.ExecuteAll: " + WithoutErrorWord(error.what())));
      }
    }
  }
  WaitForWorkers();
  WriteLog("Stopping");
  WriteLog("Stopped");
}

void TBrulonBackEnd::WaitForWorkers() {
  WriteLog("Waiting Finish processes");
  // The database counts the rows of this server in their running state; a
  // row that no worker of this process holds any more (its worker could not
  // write it back) does not hold the wait.
  auto wait = [this](std::string_view label, auto count, auto live) {
    auto running = [&] {
      if (!app_started_) return 0;
      try {
        return count();
      } catch (const std::exception& error) {
        WriteLog(error.what(), "Err");
        return live();
      }
    };
    for (int n = running(); n > 0 && live() > 0; n = running()) {
      WriteLog(std::string(label) + std::to_string(n));
      for (int step = 0; step < 5; ++step) ServicePause(kShutdownStepPause);
    }
  };
  wait(
      "Running processes: ", [this] { return dealer_->CountProcessRunning(); },
      [this] { return dealer_->LiveEntityWorkers(); });
  wait(
      "Running reports: ", [this] { return dealer_->CountProcessReportsRunning(); },
      [this] { return dealer_->LiveReportWorkers(); });
  dealer_->JoinWorkers();
}

int TBrulonBackEnd::Install() {
  WriteLog("Installing");
  std::error_code error;
  // The unit would start a service that can never read its settings.
  if (!std::filesystem::is_directory(config_.Directory(), error)) {
    outcome_ = "The config folder " + config_.Directory().string() + " does not exist: no unit written";
    WriteLog(outcome_, "Err");
    return kExitFailed;
  }
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // The log goes to /var/log/<service> unless a folder is named; systemd
  // makes it, owned by the service's account.
  const std::string service_file = SafeServiceFileName(name_);
  const std::filesystem::path log_dir =
      options_.log_dir.empty() ? std::filesystem::path("/var/log") / service_file
                               : std::filesystem::absolute(options_.log_dir);
  std::string exec_start = UnitArgument(exe.string()) + " --config-dir " +
                           UnitArgument(config_.Directory().string()) + " --log-dir " + UnitArgument(log_dir.string());
  // What the service writes besides its log: the folders of server.ini's
  // [Path] section (the system is read-only to it otherwise). One missing
  // at start is skipped ("-"): the service says so when it writes there.
  std::string writes = options_.log_dir.empty() ? "" : " " + UnitPath(log_dir.string());
  for (std::string_view key :
       {"TempDir", "CertificatesDir", "InBox", "GlobalFilesDir", "EntitiesFilesDir", "DeliveryFilesDir"}) {
    std::string folder = config_.Read("Path", key);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty() || folder.front() != '/') continue;
    const std::string entry = " " + UnitPath("-" + folder);
    if (writes.find(entry) == std::string::npos) writes += entry;
  }
  std::string after = "network-online.target";
  if (!options_.database_unit.empty()) after += " " + UnitValue(options_.database_unit);
  const std::string account = UnitValue(options_.service_user);
  std::string unit =
      "[Unit]\n"
      "Description=" + UnitValue(description_) + "\n"
      // A database on this host is started first; one elsewhere is waited
      // for by the service itself.
      "After=" + after + "\n"
      "Wants=" + after + "\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "User=" + account + "\n"
      "Group=" + account + "\n"
      "ExecStart=" + exec_start + "\n"
      // SIGHUP reopens the log file (logrotate's postrotate).
      "ExecReload=/bin/kill -HUP $MAINPID\n"
      "KillSignal=SIGTERM\n"
      // A stop waits for the running entities' work; one that does not end
      // in time is killed, and its unit of work is undone by the database
      // and done again at the next start.
      "TimeoutStopSec=" + std::to_string(kUnitStopTimeout.count()) + "\n"
      // A service that failed (a log file it could not open, a crash) is
      // started again; a command line or settings that can never work are not.
      "Restart=on-failure\n"
      "RestartSec=10\n"
      "RestartPreventExitStatus=" + std::to_string(kExitUsage) + " " + std::to_string(kExitSettings) + "\n"
      // Stamped CFDIs, reports and logs readable by the account and its group.
      "UMask=0027\n" +
      (options_.log_dir.empty() ? "LogsDirectory=" + UnitValue(service_file) + "\nLogsDirectoryMode=0750\n"
                                : std::string()) +
      (writes.empty() ? std::string() : "ReadWritePaths=" + writes.substr(1) + "\n") +
      "NoNewPrivileges=yes\n"
      "ProtectSystem=strict\n"
      "ProtectHome=yes\n"
      "PrivateTmp=yes\n"
      "PrivateDevices=yes\n"
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "ProtectProc=invisible\n"
      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
      "RestrictNamespaces=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "MemoryDenyWriteExecute=yes\n"
      "RemoveIPC=yes\n"
      "CapabilityBoundingSet=\n"
      "SystemCallArchitectures=native\n"
      "SystemCallFilter=@system-service\n"
      "SystemCallFilter=~@privileged\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  std::filesystem::path file = UnitFile();
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const int open_error = out ? 0 : errno;
  out << unit;
  out.close();
  if (!out) {
    outcome_ = "Cannot write the unit file " + file.string() +
               (open_error ? ": " + std::generic_category().message(open_error) : std::string());
    WriteLog(outcome_, "Err");
    return kExitFailed;
  }
  WriteLog("Installing.");
  WriteLog("Installing..");
  WriteLog("Installed");
  outcome_ = "Installed the unit " + file.string() + " (runs as user " + options_.service_user +
             "; systemctl daemon-reload, then systemctl enable --now " +
             file.filename().string() + ")";
  return kExitStopped;
}

int TBrulonBackEnd::Uninstall() {
  WriteLog("UnInstalling");
  std::filesystem::path file = UnitFile();
  std::error_code error;
  if (!std::filesystem::remove(file, error)) {
    outcome_ =
        "The unit file " + file.string() + (error ? " cannot be removed: " + error.message() : " does not exist");
    WriteLog(outcome_, "Err");
    return kExitFailed;
  }
  WriteLog("UnInstalled");
  outcome_ = "Removed the unit " + file.string() + " (stop and disable it first: systemctl disable --now " +
             file.filename().string() + ")";
  return kExitStopped;
}

struct TStopSignalWatcher::Impl {
  sigset_t signals;
  std::atomic<bool> closing{false};
  std::atomic<bool> stop_seen{false};
  std::thread thread;
};

TStopSignalWatcher::TStopSignalWatcher(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->signals);
  sigaddset(&impl_->signals, SIGTERM);
  sigaddset(&impl_->signals, SIGINT);
  sigaddset(&impl_->signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &impl_->signals, nullptr);
  impl_->thread = std::thread([impl = impl_.get(), on_stop = std::move(on_stop)] {
    while (true) {
      int received = 0;
      if (sigwait(&impl->signals, &received) != 0) continue;
      if (impl->closing) return;
      if (received == SIGHUP) {
        if (ReopenServiceLog())
          WriteLog("SIGHUP: the log file " + ServiceLogFile().string() + " opened again");
        else
          WriteLog("SIGHUP: the log file cannot be opened again; it stays as it was", "Err");
        continue;
      }
      impl->stop_seen = true;
      on_stop();
    }
  });
}

TStopSignalWatcher::~TStopSignalWatcher() {
  impl_->closing = true;
  pthread_kill(impl_->thread.native_handle(), SIGTERM);
  impl_->thread.join();
}

bool TStopSignalWatcher::StopSeen() const { return impl_->stop_seen; }

}  // namespace brulon
