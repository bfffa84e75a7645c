// brulon-pac-doubles: the doubles of the PACs and of the tax authority's
// status service for the demo run. It prints that it is a set of test
// doubles, listens on loopback only, writes the "pac.ini" that points the
// engines' test endpoints at it and runs until SIGINT or SIGTERM.

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/strings.h"
#include "pac_doubles/pac_double_set.h"

int main(int argc, char** argv) {
  CLI::App app{"Doubles of the PACs and of SAT's status service (test doubles, not the real services)"};
  std::string pac_ini;
  std::string key_file;
  std::string certificate_number = "00001000000000000000";
  app.add_option("--pac-ini", pac_ini, "Write the pac.ini that points the test endpoints here (mode 0600)");
  app.add_option("--pac-key", key_file, "PEM key that signs the stamps (default: a key made at start)");
  app.add_option("--certificate-number", certificate_number, "NoCertificadoSAT of the stamps");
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
