// The dispatcher: which engine and mode each key reaches for each
// operation, the missing-PAC answer, the XML completion of the stamping
// operations and the masking of credentials.

#include "cfdi/pac/multi_pac_engine.h"

#include <gtest/gtest.h>

#include <array>

#include "cfdi/model/raw_xml_text.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

using TOperation = TMultiPACEngine::TOperation;
using Call = void (TMultiPACEngine::*)(const TSolicitudCrearCfdi&, TPACRespuestaTimbrado&) const;

// The position in this array is a contract: the columns of the key table and the comparisons of op
// further down index by it. Positions 0 and 1 are the stamping operations, 2 and 3 the
// cancellations, 4 and 5 the queries, so an entry inserted or moved here shifts the meaning of
// each row of expectations.
constexpr std::array<Call, 6> kOperations{
    &TMultiPACEngine::SolicitaTimbrado,       &TMultiPACEngine::SolicitaTimbradoRetencionPago,
    &TMultiPACEngine::SolicitaCancelacion,    &TMultiPACEngine::SolicitaCancelacionRetencionPago,
    &TMultiPACEngine::ConsultaComprobante,    &TMultiPACEngine::ConsultaRelacionados};

// With an empty "pac.ini" every engine answers "999" naming the first
// setting it reads, which tells the engine (section) and the mode (key);
// the simulator answers from its samples and a key not in the column "998".
struct KeyCase {
  std::string key;
  // One entry for each position of kOperations. "998", "OK" and "777" are compared with Codigo;
  // other text is searched for in Mensaje. A row with fewer than six entries still compiles and
  // leaves empty strings, which are found in any message, so such a column would check little more
  // than the code "999".
  std::array<std::string, 6> expected;  // "998", "Oru", "777" or the start of the setting named
};

// The rows are built on the first call and shared afterwards; the setting names stand before them
// because the rows copy them. The last three rows pin that a key must match exactly: another case,
// a trailing space or no key at all gives "998" for the six operations.
const std::vector<KeyCase>& KeyCases() {
  static const std::string fe_p = "[FacturadorElectronico] Production", fe_t = "[FacturadorElectronico] Test";
  static const std::string x_p = "[ExpideTuFactura] Production", x_t = "[ExpideTuFactura] Test";
  static const std::string r_p = "[ReachCore] Production", r_t = "[ReachCore] Test";
  static const std::vector<KeyCase> cases{
      {"OruTest", {"OK", "OK", "777", "OK", "OK", "998"}},
      {"dotNET", {fe_p, fe_p, fe_p, fe_p, fe_p, fe_p}},
      {"dotNET01", {fe_t, fe_t, fe_t, fe_t, fe_t, fe_t}},
      {"xpd", {x_p, x_p, x_p, x_p, "998", "998"}},
      {"xpdTest", {x_t, x_t, x_t, x_t, "998", "998"}},
      {"reachCore", {r_p, r_p, r_p, "998", r_p, "998"}},
      {"reachTest", {r_t, r_t, r_t, "998", r_t, "998"}},
      {"Certifica", {"[CertificaCfdi] Production", "998", "998", "998", "998", "998"}},
      {"CertificaTest", {"[CertificaCfdi] Test", "998", "998", "998", "998", "998"}},
      {"WebServSat", {"998", "998", "998", "998", "[SATConsulta] Production", "998"}},
      {"dotnet", {"998", "998", "998", "998", "998", "998"}},
      {"dotNET ", {"998", "998", "998", "998", "998", "998"}},
      {"", {"998", "998", "998", "998", "998", "998"}},
  };
  return cases;
}

TEST(MultiPacEngine, EachKeyReachesItsEngineAndModeOrAnswersPacNoExiste) {
  PacConfig config;
  TMultiPACEngine dispatcher(config.Environment());
  // Built once, since the same receipt serves all 78 calls (13 keys by 6 operations).
  const std::string xml = SealedCfdi40();
  for (const KeyCase& key_case : KeyCases()) {
    for (size_t op = 0; op < kOperations.size(); ++op) {
      SCOPED_TRACE("key '" + key_case.key + "' operation " + std::to_string(op));
      TSolicitudCrearCfdi request;
      request.Pac = key_case.key;
      request.CfdiXml = xml;
      // A fresh answer for each call, so that a code or stamp left by the previous operation
      // cannot satisfy the checks.
      TPACRespuestaTimbrado answer;
      (dispatcher.*kOperations[op])(request, answer);
      const std::string& expected = key_case.expected[op];
      if (expected == "998") {
        EXPECT_EQ(answer.Codigo, "998");
        EXPECT_EQ(answer.Mensaje, "PAC No Existe");
      } else if (expected == "OK" || expected == "777") {
        EXPECT_EQ(answer.Codigo, expected) << answer.Mensaje;
        EXPECT_TRUE(answer.TieneTimbre);
      } else {
        EXPECT_EQ(answer.Codigo, "999");
        // The section proves the engine and the setting's first word the mode: "dotNET01" must
        // name "[FacturadorElectronico] Test", where "dotNET" names "[FacturadorElectronico]
        // Production".
        EXPECT_NE(answer.Mensaje.find(expected), std::string::npos) << answer.Mensaje;
        EXPECT_FALSE(answer.TieneTimbre);
      }
    }
  }
}

// Each answer starts with its fields already filled, so a field that is still "x" or true was left
// alone and an empty or false one was reset by the dispatcher. The split between them depends on
// the operation, which is why all six are run.
TEST(MultiPacEngine, MissingPacEmptiesExactlyTheFieldsOfItsOperation) {
  PacConfig config;
  TMultiPACEngine dispatcher(config.Environment());
  TSolicitudCrearCfdi request;
  request.Pac = "nobody";
  request.CfdiXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>";
  for (size_t op = 0; op < kOperations.size(); ++op) {
    SCOPED_TRACE(op);
    TPACRespuestaTimbrado answer = FilledAnswer();
    (dispatcher.*kOperations[op])(request, answer);
    EXPECT_EQ(answer.Codigo, "998");
    EXPECT_EQ(answer.Mensaje, "PAC No Existe");
    EXPECT_FALSE(answer.TieneTimbre);
    EXPECT_FALSE(answer.PuedeReintentar);
    // These two flags and PACUrl keep the caller's values even though no engine answered.
    EXPECT_TRUE(answer.Cancelado);
    EXPECT_TRUE(answer.EsCancelable);
    EXPECT_EQ(answer.PACUrl, "x");
    for (const std::string* emptied : {&answer.UUID, &answer.FechaTimbrado, &answer.selloCFD,
                                       &answer.noCertificadoSAT, &answer.PACRequest, &answer.PACResponse})
      EXPECT_EQ(*emptied, "");
    // Both stamping operations empty selloSAT, but only position 0 also empties the three fields
    // checked next.
    const bool stamping = op <= 1;
    EXPECT_EQ(answer.selloSAT, stamping ? "" : "x");
    for (const std::string* field : {&answer.TFDVersion, &answer.RfcProvCertif, &answer.Leyenda})
      EXPECT_EQ(*field, op == 0 ? "" : "x");
    // Three outcomes for the XML: plain stamping swaps the lower-case declaration for
    // kUtf8Declaration, retention stamping returns the request unchanged, and the other four
    // operations leave nothing.
    if (op == 0)
      EXPECT_EQ(answer.CfdiXml, std::string(kUtf8Declaration) + "<r/>");
    else if (op == 1)
      EXPECT_EQ(answer.CfdiXml, request.CfdiXml);
    else
      EXPECT_EQ(answer.CfdiXml, "");
  }
}

// Masking goes by value as well as by element: "s3cr3t" found inside the password element is also
// replaced in the attribute of another element. The mask is five asterisks whatever the length of
// the value. An element that is not closed, an empty one and "<Password>" stay as they are,
// although "<Usuario>" is recognised.
TEST(MultiPacEngine, OcultaCredencialesMasksEveryElementOfEachPair) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"<password>s3cr3t</password><cfdi x=\"s3cr3t\"/>", "<password>*****</password><cfdi x=\"*****\"/>"},
      {"<password>one</password><password>two</password>", "<password>*****</password><password>*****</password>"},
      {"<contrasena xmlns=\"\">pw</contrasena><usuario xmlns=\"\">usr</usuario><token xmlns=\"\">t0k3n</token>",
       "<contrasena xmlns=\"\">*****</contrasena><usuario xmlns=\"\">*****</usuario><token xmlns=\"\">*****</token>"},
      {"<Usuario>me</Usuario>", "<Usuario>*****</Usuario>"},
      {"<password>open", "<password>open"},
      {"<Password>case</Password>", "<Password>case</Password>"},
      {"<password></password>", "<password></password>"},
  };
  for (const Case& c : cases) EXPECT_EQ(TMultiPACEngine::OcultaCredenciales(c.text), c.expected) << c.text;
}

// The stamping engine that masks the requests it builds leaves the
// caller's request text when a setting is missing (it sends nothing): that
// text still has its credentials masked, as the dispatcher masks others.
TEST(MultiPacEngine, ARequestTextTheStampingEngineLeavesIsMasked) {
  PacConfig config;
  TMultiPACEngine dispatcher(config.Environment());
  for (Call stamping : {&TMultiPACEngine::SolicitaTimbrado, &TMultiPACEngine::SolicitaTimbradoRetencionPago}) {
    TSolicitudCrearCfdi request;
    request.Pac = "dotNET01";
    request.CfdiXml = SealedCfdi40();
    TPACRespuestaTimbrado answer;
    // Set before the call, because the point is what happens to text the engine does not
    // overwrite.
    answer.PACRequest = "<password>s3cr3t</password>";
    (dispatcher.*stamping)(request, answer);
    EXPECT_EQ(answer.Codigo, "999") << answer.Mensaje;
    EXPECT_EQ(answer.PACRequest, "<password>*****</password>");
  }
}

TEST(MultiPacEngine, UnknownKeyOnStampingGivesTheRequestWithOneUpperCaseDeclaration) {
  PacConfig config;
  TMultiPACEngine dispatcher(config.Environment());
  TSolicitudCrearCfdi request;
  request.Pac = "none";
  request.CfdiXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><cfdi:Comprobante/>";
  TPACRespuestaTimbrado answer;
  dispatcher.SolicitaTimbrado(request, answer);
  // Compared with a literal instead of kUtf8Declaration, so a change to that constant shows up
  // here.
  EXPECT_EQ(answer.CfdiXml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante/>");
}

TEST(MultiPacEngine, TheProgramInstanceIsSetOnce) {
  PacConfig config;
  TMultiPACEngine dispatcher(config.Environment());
  // The registered pointer refers to a local object, so it must be cleared before this test
  // returns; otherwise later code in the process would reach a destroyed dispatcher. The check
  // that follows is an EXPECT, which lets the reset run even when it fails.
  SetMultiPACEngine(&dispatcher);
  EXPECT_EQ(&MultiPACEngine(), &dispatcher);
  SetMultiPACEngine(nullptr);
  // With nothing registered the accessor throws instead of returning a reference to nothing.
  EXPECT_THROW(MultiPACEngine(), std::logic_error);
}

}  // namespace
}  // namespace brulon::test
