#include "pac_test_support.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "cfdi/pac/multi_pac_engine.h"
#include <sstream>

namespace brulon::test {

namespace fs = std::filesystem;

PacConfig::PacConfig() {
  SetTimeOut(5000);
  SetPacIni("");
}

void PacConfig::SetTimeOut(int milliseconds) {
  folder_.Write("server.ini", "[HTTPWeb]\nTimeOut=" + std::to_string(milliseconds) + "\n");
}

void PacConfig::SetPacIni(const std::string& text) {
  fs::path file = folder_.Write("pac.ini", text);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

fs::path FixturesDir() {
  // A checkout outside the usual tree names the reference data itself.
  const char* named = std::getenv("BRULON_FIXTURES_DIR");
  return named != nullptr && !fs::exists(BRULON_FIXTURES_DIR) ? fs::path(named) : fs::path(BRULON_FIXTURES_DIR);
}

std::string FixtureText(const std::string& relative) {
  std::ifstream in(FixturesDir() / relative, std::ios::binary);
  if (!in) throw std::runtime_error("missing reference file " + (FixturesDir() / relative).string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {
std::string WithoutElement(std::string xml, const std::string& open, const std::string& close) {
  size_t start = xml.find(open);
  if (start == std::string::npos) return xml;
  size_t end = xml.find(close, start);
  if (end == std::string::npos) return xml;
  return xml.erase(start, end + close.size() - start);
}
}  // namespace

std::string SealedCfdi40() {
  return WithoutElement(FixtureText("cfdi/cfdi40-valid.xml"), "<cfdi:Complemento", "</cfdi:Complemento>");
}

std::string SealedRetention(const std::string& name) {
  return WithoutElement(FixtureText("cfdi/retenciones/" + name), "<retenciones:Complemento",
                        "</retenciones:Complemento>");
}

TPACRespuestaTimbrado Dispatch(const PacConfig& config, TPacOperation operation, const TSolicitudCrearCfdi& request) {
  TMultiPACEngine dispatcher(config.Environment());
  TPACRespuestaTimbrado answer;
  (dispatcher.*operation)(request, answer);
  return answer;
}

TPACRespuestaTimbrado FilledAnswer(const std::string& fill) {
  TPACRespuestaTimbrado answer;
  for (std::string* text : {&answer.Codigo, &answer.Mensaje, &answer.TFDVersion, &answer.UUID, &answer.FechaTimbrado,
                            &answer.RfcProvCertif, &answer.Leyenda, &answer.selloCFD, &answer.noCertificadoSAT,
                            &answer.selloSAT, &answer.CfdiXml, &answer.PACRequest, &answer.PACResponse,
                            &answer.PACUrl})
    *text = fill;
  answer.TieneTimbre = answer.Cancelado = answer.EsCancelable = answer.PuedeReintentar = true;
  return answer;
}

}  // namespace brulon::test

#include <stdio.h>
#include <sys/wait.h>

#include "pac_doubles/pac_double_stamps.h"

namespace brulon::test {

std::string RunShell(const std::string& command, int* status) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char buffer[4096];
  while (size_t read = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
  int result = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

const fs::path& TestPkiFolder() {
  static const TempFolder folder;
  static const bool made = [] {
    int status = 0;
    std::string output = RunShell("bash '" + std::string(BRULON_SOURCE_DIR) + "/tests/cfdi/seal/make_test_pki.sh' '" +
                                      folder.Path().string() + "' 2>&1",
                                  &status);
    if (status != 0) throw std::runtime_error("make_test_pki.sh failed: " + output);
    return true;
  }();
  (void)made;
  return folder.Path();
}

const TPacStamper& TestPacStamper() {
  static const TPacStamper stamper = [] {
    std::ifstream in(TestPkiFolder() / "leaf.key.pem");
    std::stringstream key;
    key << in.rdbuf();
    return TPacStamper(key.str(), "30001000000500000103");
  }();
  return stamper;
}

std::string VerifyStampSeal(const std::string& stamped_xml) {
  TempFolder folder;
  // The stamp element alone, so the stylesheet sees nothing else.
  size_t start = stamped_xml.find("<tfd:TimbreFiscalDigital");
  if (start == std::string::npos) return "no stamp";
  std::string tfd = stamped_xml.substr(start, stamped_xml.find("/>", start) + 2 - start);
  if (tfd.find("xmlns:xsi=") == std::string::npos)
    tfd.insert(24, " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
  folder.Write("stamped.xml", tfd);
  size_t at = stamped_xml.find("SelloSAT=\"");
  if (at == std::string::npos) return "no SelloSAT";
  at += 10;
  std::string seal = stamped_xml.substr(at, stamped_xml.find('"', at) - at);
  folder.Write("seal.b64", seal);
  // The TFD 1.1 stylesheet matches the stamp element wherever it stands.
  std::string command = "cd '" + folder.Path().string() + "' && xsltproc '" +
                        (FixturesDir() / "sat-xml/sitio_internet/cfd/TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt")
                            .string() +
                        "' stamped.xml > cadena.txt 2>/dev/null && base64 -d seal.b64 > seal.bin && "
                        "openssl x509 -in '" + (TestPkiFolder() / "pac.pem").string() +
                        "' -pubkey -noout > pac.pub && openssl dgst -sha256 -verify pac.pub -signature seal.bin "
                        "cadena.txt 2>&1";
  int status = 0;
  std::string output = RunShell(command, &status);
  return status == 0 ? std::string() : "openssl: " + output;
}

}  // namespace brulon::test
