/*
 * Runs the outside programs that tests rely on and hands back their results. RunCommand is the
 * common path: TestPki uses it to fill its temporary folder by script, and XsltOriginalString to
 * run xsltproc, both with arguments passed through ShellQuote. ServerProcess instead forks its
 * child directly, because it must keep the pid to end it later.
 */
#include "support/seal_test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace brulon::test {

TestPki::TestPki() {
  std::string script = SupportScript("make_test_pki.sh");
  int status = 0;
  // Standard error is merged in so that the exception can show the script's own messages.
  std::string output = RunCommand("bash " + ShellQuote(script) + " " + ShellQuote(folder_.Path().string()) + " 2>&1",
                                  &status);
  if (status != 0) throw std::runtime_error("make_test_pki.sh failed: " + output);
}

const TestPki& TestPki::Get() {
  static const TestPki pki;
  return pki;
}

std::filesystem::path FixturePath(const std::string& relative) {
  return std::filesystem::path(BRULON_FIXTURES_DIR) / relative;
}

std::string SupportScript(const std::string& name) {
  return std::string(BRULON_SOURCE_DIR) + "/tests/support/" + name;
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string RunCommand(const std::string& command, int* status) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char buffer[4096];
  while (size_t read = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
  int result = pclose(pipe);
  // A command ended by a signal has no exit status and reports -1.
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

std::string XsltOriginalString(const std::string& stylesheet, const std::filesystem::path& xml) {
  int status = 0;
  std::string text = RunCommand("xsltproc " + ShellQuote(FixturePath("sat-xml/" + stylesheet).string()) + " " +
                                    ShellQuote(xml.string()) + " 2>/dev/null",
                                &status);
  if (status != 0 || text.empty()) throw std::runtime_error("xsltproc gave no original string for " + xml.string());
  return text;
}

std::string AttributeOf(const std::string& xml, const std::string& name) {
  // The leading space keeps a search for Certificado from matching inside NoCertificado.
  std::string marker = " " + name + "=\"";
  size_t start = xml.find(marker);
  if (start == std::string::npos) return {};
  start += marker.size();
  return xml.substr(start, xml.find('"', start) - start);
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no double outlives a test run that crashed
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be the program's path.
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held the write end, the read below would never see the end of output from a
  // child that died early.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // Only a line made up of digits counts: "41873" gives that port, while an error text or an empty
  // line gives 0.
  port_ = line.find_first_not_of("0123456789") == std::string::npos && !line.empty() ? std::stoi(line) : 0;
  if (port_ <= 0) {
    // The destructor does not run when a constructor throws, so the child is ended and reaped
    // here.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("the double " + argv.at(1) + " did not start: '" + line + "'");
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace brulon::test
