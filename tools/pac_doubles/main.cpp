// brulon-pac-doubles: the doubles of the PACs and of the tax authority's
// status service for the demo run. It prints that it is a set of test
// doubles, listens on loopback only, writes the "pac.ini" that points the
// engines' test endpoints at it and runs until SIGINT or SIGTERM.

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/strings.h"
#include "pac_doubles/pac_double_set.h"

namespace {

// A PAC that fails once at `fault` ("PATH=KIND"): an error page before any
// work, or the work done and then an error page, an answer cut short or one
// that is no SOAP, or its own answer sent late (6 s: a client that gives up
// sooner counts it as no answer). Scripted on every double: only the one serving PATH is
// called there.
void ScriptFault(brulon::TPacDoubleSet& doubles, const std::string& fault) {
  const size_t equals = fault.find('=');
  if (equals == std::string::npos || equals == 0) throw std::invalid_argument("--fault wants PATH=KIND: " + fault);
  const std::string path = fault.substr(0, equals), kind = fault.substr(equals + 1);
  const brulon::TPacDoubleAnswer error_page = brulon::TPacDoubleAnswer::Xml("<html><body>500</body></html>", 500);
  brulon::TPacDoubleAnswer cut = brulon::TPacDoubleAnswer::Xml(
      brulon::SoapEnvelope11("<TimbrarResponse><TimbrarResult><Codigo>0</Codigo>").substr(0, 120));
  brulon::TPacDoubleAnswer garbage = brulon::TPacDoubleAnswer::Xml("<html><body>Service Unavailable</body></html>");
  garbage.content_type = "text/html";
  for (const auto& pac : doubles.Doubles()) {
    if (kind == "500")
      pac->ScriptOnce(path, error_page);
    else if (kind == "500-after")
      pac->ScriptOnceAfterWork(path, error_page);
    else if (kind == "cut-after")
      pac->ScriptOnceAfterWork(path, cut);
    else if (kind == "garbage-after")
      pac->ScriptOnceAfterWork(path, garbage);
    else if (kind == "late-after")
      pac->ScriptOnceLate(path, std::chrono::seconds(6));
    else
      throw std::invalid_argument("--fault: unknown kind " + kind);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Doubles of the PACs and of SAT's status service (test doubles, not the real services)"};
  std::string pac_ini;
  std::string key_file;
  std::string certificate_number = "00001000000000000000";
  app.add_option("--pac-ini", pac_ini, "Write the pac.ini that points the test endpoints here (mode 0600)");
  app.add_option("--pac-key", key_file, "PEM key that signs the stamps (default: a key made at start)");
  app.add_option("--certificate-number", certificate_number, "NoCertificadoSAT of the stamps");
  std::vector<std::string> faults;
  app.add_option("--fault", faults,
                 "PATH=KIND: the next call of PATH fails once; KIND is 500 (before any work), or 500-after, "
                 "cut-after, garbage-after or late-after (the work done, then that answer, or its own 6 s late)");
  CLI11_PARSE(app, argc, argv);

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    brulon::TPacStamper stamper =
        key_file.empty() ? brulon::TPacStamper::Ephemeral()
                         : brulon::TPacStamper(brulon::ReadFileBytes(key_file), certificate_number);
    brulon::TPacDoubleSet doubles(std::move(stamper));
    for (const std::string& fault : faults) ScriptFault(doubles, fault);
    doubles.Start();
    if (!pac_ini.empty()) {
      // Made private from the start: it holds (demo) credentials.
      std::filesystem::remove(pac_ini);
      mode_t previous = umask(077);
      std::ofstream out(pac_ini);
      umask(previous);
      out << doubles.PacIni();
      out.close();
      if (!out) throw std::runtime_error("cannot write " + pac_ini);
    }
    std::cout << "PAC and SAT doubles (test doubles, not the real services):" << std::endl;
    for (const auto& pac : doubles.Doubles()) std::cout << "  " << pac->Name() << " " << pac->Address() << std::endl;
    std::cout << "listening on 127.0.0.1" << std::endl;
    int signal = 0;
    sigwait(&stop_signals, &signal);
    doubles.Stop();
  } catch (const std::exception& error) {
    std::cerr << "brulon-pac-doubles: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
