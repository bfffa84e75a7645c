#pragma once
// Shared pieces of the seal tests: the test PKI made by openssl, the
// reference data, outside commands (openssl, xsltproc, xmllint, xmlsec1)
// and the loopback FTP and HTTPS doubles.

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/temp_folder.h"

namespace brulon::test {

// The certificates, keys and seals of make_test_pki.sh, made once per run.
class TestPki {
 public:
  static const TestPki& Get();
  std::filesystem::path Path(const std::string& name) const { return folder_.Path() / name; }
  std::string Text(const std::string& name) const { return ReadFile(Path(name)); }
  std::filesystem::path Roots() const { return Path("roots"); }

 private:
  TestPki();
  TempFolder folder_;
};

// A file of the shared reference data.
std::filesystem::path Fixture(const std::string& relative);

// Quotes one argument for /bin/sh.
std::string ShellQuote(const std::string& text);
// Runs `command` through /bin/sh and answers its standard output; `status`
// gets the exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);

// The official original string of a CFDI or stamp file: xsltproc with the
// authority's stylesheet (relative to sat-xml/).
std::string XsltOriginalString(const std::string& stylesheet, const std::filesystem::path& xml);

// The value of the first attribute `name` in an XML text (for reading the
// reference documents; the code under test never sees this helper).
std::string AttributeOf(const std::string& xml, const std::string& name);

// A child process that prints its loopback port on its first line; ended
// by its pid when the object goes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& argv);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace brulon::test
