#include "service/service_host.h"

#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <system_error>
#include <thread>

#include "base/ini_files.h"
#include "db/server_controller.h"
#include "base/service_log.h"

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

// One argument of ExecStart, quoted so that blanks, quotes, "$" and "%"
// reach the program as they are.
std::string UnitArgument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : UnitValue(text)) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    if (c == '$') quoted.push_back('$');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

std::filesystem::path OrExecutableDirectory(const std::filesystem::path& dir) {
  return dir.empty() ? ExecutableDirectory() : std::filesystem::absolute(dir);
}

}  // namespace

TBrulonBackEnd::TBrulonBackEnd(TServiceOptions options)
    : options_(std::move(options)), config_(OrExecutableDirectory(options_.config_dir)) {
  name_ = std::string(kDefaultServiceName);
  display_name_ = std::string(kDefaultServiceName);
  if (std::string name = config_.ReadService("ServiceName"); !name.empty()) name_ = name;
  if (std::string display = config_.ReadService("ServiceDisplayName"); !display.empty()) display_name_ = display;
  description_ = config_.ReadService("ServiceDescription");

  log_file_ = OrExecutableDirectory(options_.log_dir) / (SafeServiceFileName(name_) + ".log");
  OpenServiceLog(log_file_);
  WriteLog("Service name: " + name_);
  WriteLog("Logger console active");
  WriteLog("Logger console file: " + log_file_.string());
  WriteLog("Server (64 bits)");
  WriteLog("Service name: " + name_);
  WriteLog("Logger console active");
  WriteLog("DBHost:" + IniFileReadString(config_.DbIni(), "DatabaseConnection", "Server", ""));
  WriteLog("Process Server:" + std::to_string(config_.ServerNumber()));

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

int TBrulonBackEnd::Run() {
  WriteLog("Start");
  try {
    ServiceExecute();
  } catch (const std::exception& error) {
    // The dealer could not start (the global database is unreachable): the
    // service ends with the failure, as a service whose start failed.
    WriteLog(error.what(), "Err");
    dealer_->JoinWorkers();
    return 1;
  }
  return dealer_->FStarted() ? 0 : 1;
}

void TBrulonBackEnd::ServiceStop() {
  WriteLog("Stop requested");
  please_stop_ = true;
  stop_request_.Request();
}

void TBrulonBackEnd::ServiceExecute() {
  app_started_ = true;
  WriteLog("Service Execute");
  if (!dealer_->FStarted()) dealer_->Start();
  if (dealer_->FStarted()) {
    while (!please_stop_) {
      try {
        if (!please_stop_) {
          if (dealer_->ExecuteAll() == "PowerOFF") {
            WriteLog("process_server.PowerOFF=1");
            please_stop_ = true;
          }
          if (!please_stop_) stop_request_.Pause(kCyclePause);
        }
      } catch (const std::exception& error) {
        // A lasting fault (the database down) must not turn the loop into
        // a spin: the cycle's failure is logged and the pause still comes.
        WriteLog(std::string("TZRKProcessDealer.ExecuteAll: ") + error.what(), "Err");
        stop_request_.Pause(kCyclePause);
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
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  std::string exec_start = UnitArgument(exe.string()) + " --config-dir " + UnitArgument(config_.Directory().string());
  if (!options_.log_dir.empty()) {
    exec_start += " --log-dir " + UnitArgument(std::filesystem::absolute(options_.log_dir).string());
  }
  std::string unit =
      "[Unit]\n"
      "Description=" +
      UnitValue(description_) +
      "\n"
      "After=network-online.target mariadb.service\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=" +
      exec_start +
      "\n"
      "KillSignal=SIGTERM\n"
      // The service waits for its workers before it ends.
      "TimeoutStopSec=infinity\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  std::filesystem::path file = UnitFile();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << unit;
  out.close();
  if (!out) {
    WriteLog("Cannot write the unit file " + file.string(), "Err");
    return 1;
  }
  WriteLog("Installing.");
  WriteLog("Installing..");
  WriteLog("Installed");
  return 0;
}

int TBrulonBackEnd::Uninstall() {
  WriteLog("UnInstalling");
  std::filesystem::path file = UnitFile();
  std::error_code error;
  if (!std::filesystem::remove(file, error)) {
    WriteLog("The unit file " + file.string() + (error ? " cannot be removed: " + error.message() : " does not exist"),
             "Err");
    return 1;
  }
  WriteLog("UnInstalled");
  return 0;
}

struct TStopSignalWatcher::Impl {
  sigset_t signals;
  std::atomic<bool> closing{false};
  std::thread thread;
};

TStopSignalWatcher::TStopSignalWatcher(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->signals);
  sigaddset(&impl_->signals, SIGTERM);
  sigaddset(&impl_->signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &impl_->signals, nullptr);
  impl_->thread = std::thread([impl = impl_.get(), on_stop = std::move(on_stop)] {
    while (true) {
      int received = 0;
      if (sigwait(&impl->signals, &received) != 0) continue;
      if (impl->closing) return;
      on_stop();
    }
  });
}

TStopSignalWatcher::~TStopSignalWatcher() {
  impl_->closing = true;
  pthread_kill(impl_->thread.native_handle(), SIGTERM);
  impl_->thread.join();
}

}  // namespace brulon
