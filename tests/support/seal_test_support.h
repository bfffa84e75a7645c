#pragma once
// Shared pieces of the tests that need certificates, seals or outside
// servers: the test PKI made by openssl, the reference data, outside commands
// (openssl, xsltproc, xmllint, xmlsec1) and the loopback FTP and HTTPS doubles.

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/temp_folder.h"

namespace brulon::test {

// The PAC certificate of the test PKI (pac.cer): its number and RFC.
inline constexpr const char* kTestPacNumber = "30001000000500000103";
inline constexpr const char* kTestPacRfc = "PPR010101AB3";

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
std::filesystem::path FixturePath(const std::string& relative);
// A script of tests/support ("ftp_double.py", "https_double.py").
std::string SupportScript(const std::string& name);

// Quotes one argument for /bin/sh.
std::string ShellQuote(const std::string& text);
// Runs `command` through /bin/sh and answers its standard output; `status`
// gets the exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);

// The official original string of a CFDI or stamp file: xsltproc with the
// authority's stylesheet (relative to sat-xml/).
std::string XsltOriginalString(const std::string& stylesheet, const std::filesystem::path& xml);
// The authority's stylesheets of the CFDI 3.3 and 3.2 and of the stamp 1.1.
inline constexpr const char* kCfdi33Stylesheet = "sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt";
inline constexpr const char* kCfdi32Stylesheet = "sitio_internet/cfd/3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt";
inline constexpr const char* kTfd11Stylesheet = "sitio_internet/cfd/TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt";

// The value of the first attribute `name` in an XML text (for reading the
// reference documents; the code under test never sees this helper).
std::string AttributeOf(const std::string& xml, const std::string& name);

// A child process that prints its loopback port on its first line; ended
// by its pid when the object goes. The doubles of tests/support:
//   ftp_double.py <folder> serve|refuse <request log>: anonymous FTP reading
//     <folder>, or refusing every login; each file sent goes to the log.
//   https_double.py <folder> <cert.pem> <key.pem> <request log>: <folder>
//     over HTTPS (the test PKI's tls/server.pem and tls/server.key); each
//     request path and status goes to the log.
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
