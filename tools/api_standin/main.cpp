// brulon-api-standin: the API server stand-in for the demo run. It prints
// that it is a stand-in, listens on loopback only and runs until SIGINT or
// SIGTERM.

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api_standin/api_standin.h"
#include "api_standin/stamping_double.h"
#include "base/strings.h"
#include "db/database0.h"

int main(int argc, char** argv) {
  CLI::App app{"Stand-in of the API server (a test double, not the API server) for the demo run"};
  int port = 0;
  std::string master_pin;
  bool require_token = false;
  std::vector<std::string> answers;
  app.add_option("--port", port, "Loopback port to listen on (0: a free port)")->check(CLI::Range(0, 65535));
  app.add_option("--master-pin", master_pin, "Master PIN that token requests must carry (empty: any)")
      ->envname("BRULON_API_STANDIN_MASTER_PIN");
  app.add_flag("--require-token", require_token, "Refuse contract calls without a token issued here");
  app.add_option("--answer", answers, "PATH=FILE: answer every call of PATH with the JSON in FILE");
  std::string stamp_db_ini, stamp_xml;
  app.add_option("--stamp-db-ini", stamp_db_ini,
                 "db.ini of the databases whose invoice rows the stamping double writes")
      ->check(CLI::ExistingFile);
  app.add_option("--stamp-xml", stamp_xml, "Stamped CFDI that the stamping double writes into every row (Status 70)")
      ->check(CLI::ExistingFile);
  // On a bad option or --help this macro returns from main itself with CLI11's exit code, so
  // nothing below runs.
  CLI11_PARSE(app, argc, argv);

  // Signals are taken by sigwait below; the server threads inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocking has to come before the first thread is created. It also covers the setup: a SIGTERM
  // that arrives while files are still being read stays pending until sigwait takes it, so the
  // process still ends through Stop.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  brulon::TApiStandin standin;
  standin.SetMasterPin(master_pin);
  standin.SetRequireToken(require_token);
  // Static, so the sink can use it without a capture. The sink's lines and main's own banner go to
  // the same stream, possibly from different threads.
  static std::mutex output;
  standin.SetLogSink([](const std::string& line) {
    std::lock_guard lock(output);
    std::cout << line << std::endl;
  });
  // The responder that the double registers points back to this object, so Stop must run before
  // main returns and destroys it.
  std::unique_ptr<brulon::TStampingDouble> stamping;
  try {
    // Both options are needed to set up the double; one alone creates none.
    if (!stamp_db_ini.empty() && !stamp_xml.empty()) {
      brulon::TZRKDBConnectionProperties properties;
      properties.LoadINIFileParams(stamp_db_ini);
      stamping = std::make_unique<brulon::TStampingDouble>(standin, brulon::DatabaseStampWriter(properties));
      // The XML is read once, here. A later change of the file has no effect until a restart.
      stamping->SetDefaultOutcome(brulon::TStampOutcome{70, "Timbrado por la prueba", brulon::ReadFileBytes(stamp_xml)});
    }
    for (const auto& answer : answers) {
      // Splits at the first '=', so "/a/b=x=y.json" gives the path "/a/b" and the file "x=y.json".
      // An empty path is refused with exit code 2, while failures during setup exit with 1.
      auto equals = answer.find('=');
      if (equals == std::string::npos || equals == 0) {
        std::cerr << "--answer takes PATH=FILE, not: " << answer << "\n";
        return 2;
      }
      standin.Script(answer.substr(0, equals),
                     brulon::TStandinAnswer::Json(brulon::ReadFileBytes(answer.substr(equals + 1))));
    }
    // Comes after the scripting, so the first call already meets the configured answers.
    standin.Start(port);
  } catch (const std::exception& error) {
    std::cerr << "API server stand-in: " << error.what() << "\n";
    return 1;
  }
  {
    std::lock_guard lock(output);
    std::cout << "API server STAND-IN (a test double, not the API server) listening on " << standin.Host()
              << std::endl;
  }
  int received = 0;
  sigwait(&stop_signals, &received);
  standin.Stop();
  std::cout << "API server stand-in stopped" << std::endl;
  return 0;
}
