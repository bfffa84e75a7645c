// brulon-api-standin: the API server stand-in for the demo run. It prints
// that it is a stand-in, listens on loopback only and runs until SIGINT or
// SIGTERM.

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "api_standin/api_standin.h"
#include "base/strings.h"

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
  CLI11_PARSE(app, argc, argv);

  // Signals are taken by sigwait below; the server threads inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  brulon::TApiStandin standin;
  standin.SetMasterPin(master_pin);
  standin.SetRequireToken(require_token);
  static std::mutex output;
  standin.SetLogSink([](const std::string& line) {
    std::lock_guard lock(output);
    std::cout << line << std::endl;
  });
  try {
    for (const auto& answer : answers) {
      auto equals = answer.find('=');
      if (equals == std::string::npos || equals == 0) {
        std::cerr << "--answer takes PATH=FILE, not: " << answer << "\n";
        return 2;
      }
      standin.Script(answer.substr(0, equals),
                     brulon::TStandinAnswer::Json(brulon::ReadFileBytes(answer.substr(equals + 1))));
    }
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
