/*
 * Builds the surroundings the PAC engine tests run in: a temporary configuration folder, sealed
 * sample documents with their stamp removed, and checks on the stamped result. A test fills a
 * PacConfig, hands it with a request to Dispatch, and inspects the answer that comes back. The two
 * checks on stamped XML return an empty string on success and a reason otherwise, so tests compare
 * them with "". The stamper and the seal check draw on the same test PKI, which is what lets a
 * seal made by one verify in the other.
 */
#include "pac_test_support.h"

#include <fstream>
#include <stdexcept>

#include "support/seal_test_support.h"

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
  // The replace option sets the mode to exactly 0600, dropping any group or other bits that the
  // process umask let through when the file was created.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

std::string FixtureText(const std::string& relative) {
  std::ifstream in(FixturePath(relative), std::ios::binary);
  if (!in) throw std::runtime_error("missing reference file " + FixturePath(relative).string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {
// Cuts from the first `open` through the first `close` after it; if either is missing the text
// comes back unchanged. `open` is passed without its ">", so a start tag with attributes matches
// too. With `open` at 10 and a 19-character `close` at 50, 50 + 19 - 10 = 59 characters go.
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
  // The dispatcher lives for this one call, so a test that rewrites the folder's settings gets a
  // new dispatcher on its next Dispatch.
  TMultiPACEngine dispatcher(config.Environment());
  TPACRespuestaTimbrado answer;
  (dispatcher.*operation)(request, answer);
  return answer;
}

TPACRespuestaTimbrado FilledAnswer(const std::string& fill) {
  TPACRespuestaTimbrado answer;
  // The texts are listed by hand: a text field added to the answer keeps its default here until it
  // joins this list.
  for (std::string* text : {&answer.Codigo, &answer.Mensaje, &answer.TFDVersion, &answer.UUID, &answer.FechaTimbrado,
                            &answer.RfcProvCertif, &answer.Leyenda, &answer.selloCFD, &answer.noCertificadoSAT,
                            &answer.selloSAT, &answer.CfdiXml, &answer.PACRequest, &answer.PACResponse,
                            &answer.PACUrl})
    *text = fill;
  answer.TieneTimbre = answer.Cancelado = answer.EsCancelable = answer.PuedeReintentar = true;
  return answer;
}

}  // namespace brulon::test

#include "pac_doubles/pac_double_stamps.h"
#include "support/schema_set.h"
#include "support/seal_test_support.h"

namespace brulon::test {

fs::path TestPkiFile(const std::string& name) { return TestPki::Get().Path(name); }

const TPacStamper& TestPacStamper() {
  // Built on the first call and kept for the rest of the run. Its key must be the one certified by
  // "pac.pem", because VerifyStampSeal takes the public key from there.
  static const TPacStamper stamper(TestPki::Get().Text("leaf.key.pem"), kTestPacNumber, kTestPacRfc);
  return stamper;
}

std::string VerifyStampSeal(const std::string& stamped_xml) {
  TempFolder folder;
  // The stamp element alone, so the stylesheet sees nothing else.
  size_t start = stamped_xml.find("<tfd:TimbreFiscalDigital");
  if (start == std::string::npos) return "no stamp";
  std::string tfd = stamped_xml.substr(start, stamped_xml.find("/>", start) + 2 - start);
  // Cut out of its document, the stamp loses namespace declarations made on enclosing elements,
  // and an xsi: attribute would then not parse. Position 24 is the length of
  // "<tfd:TimbreFiscalDigital", so the declaration lands right after the tag name.
  if (tfd.find("xmlns:xsi=") == std::string::npos)
    tfd.insert(24, " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
  const fs::path xml = folder.Write("stamp.xml", tfd);
  const std::string seal = AttributeOf(tfd, "SelloSAT");
  if (seal.empty()) return "no SelloSAT";
  folder.Write("cadena.txt", XsltOriginalString(kTfd11Stylesheet, xml));
  folder.Write("seal.b64", seal);
  const std::string dir = ShellQuote(folder.Path().string());
  int status = 0;
  // The && chain stops at the first step that fails, and its status decides the result. The cd
  // lets the steps use bare file names inside the temporary folder.
  std::string output = RunCommand("cd " + dir + " && base64 -d seal.b64 > seal.bin && openssl x509 -in " +
                                      ShellQuote(TestPki::Get().Path("pac.pem").string()) +
                                      " -pubkey -noout > pac.pub && openssl dgst -sha256 -verify pac.pub "
                                      "-signature seal.bin cadena.txt 2>&1",
                                  &status);
  return status == 0 ? std::string() : "openssl: " + output;
}

std::string ValidateCfdi40(const std::string& stamped_xml) {
  return SchemaSet::Get().ValidateAgainstNamespaces(
      stamped_xml, {{"http://www.sat.gob.mx/cfd/4", "sitio_internet/cfd/4/cfdv40.xsd"},
                    {"http://www.sat.gob.mx/TimbreFiscalDigital",
                     "sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"}});
}

}  // namespace brulon::test
