#pragma once
// The pieces of the PAC engine tests: a configuration folder with
// "server.ini" and a private "pac.ini", the reference documents, and the
// doubles the engines talk to.

#include <filesystem>
#include <string>
#include <string_view>

#include "cfdi/model/pac_exchange.h"
#include "cfdi/pac/pac_environment.h"
#include "support/temp_folder.h"

namespace brulon {
class TMultiPACEngine;
}

namespace brulon::test {

class PacConfig {
 public:
  PacConfig();
  // "server.ini" [HTTPWeb] TimeOut.
  void SetTimeOut(int milliseconds);
  // Writes "pac.ini" with mode 0600.
  void SetPacIni(const std::string& text);
  TPacEnvironment Environment() const { return TPacEnvironment(folder_.Path()); }
  const std::filesystem::path& Path() const { return folder_.Path(); }

 private:
  TempFolder folder_;
};

// A file of the shared reference data, read whole.
std::string FixtureText(const std::string& relative);
// The 4.0 sample, sealed, with its stamp taken out: a document to stamp.
std::string SealedCfdi40();
// A retention receipt 2.0 / 1.0 of the reference data with any stamp taken out.
std::string SealedRetention(const std::string& name);

using TPacOperation = void (TMultiPACEngine::*)(const TSolicitudCrearCfdi&, TPACRespuestaTimbrado&) const;
// One operation through a dispatcher of the folder's settings.
TPACRespuestaTimbrado Dispatch(const PacConfig& config, TPacOperation operation, const TSolicitudCrearCfdi& request);

// An answer with every text set to `fill` and every flag set, so a test sees
// which fields an operation empties.
TPACRespuestaTimbrado FilledAnswer(const std::string& fill = "x");

}  // namespace brulon::test

namespace brulon {
class TPacDouble;
class TPacStamper;
}

namespace brulon::test {

// A file of the test PKI (made once per run by its script).
std::filesystem::path TestPkiFile(const std::string& name);
// The PAC's stamper with the PKI's key and certificate "pac".
const TPacStamper& TestPacStamper();
// "" when `stamped_xml`'s TFD SelloSAT verifies with the PKI's PAC
// certificate (openssl) over xsltproc's TFD 1.1 original string; why not otherwise.
std::string VerifyStampSeal(const std::string& stamped_xml);
// "" when the stamped CFDI 4.0 passes xmllint with the authority's schemas
// (catalogue stand-in: structure only); xmllint's messages otherwise.
std::string ValidateCfdi40(const std::string& stamped_xml);

}  // namespace brulon::test
