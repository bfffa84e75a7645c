#include "pac_test_support.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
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
