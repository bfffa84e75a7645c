// A retention receipt 2.0 with its dividends, interest and retirement-plan
// complements from its INI to the sealed receipt (EmiteRetencion up to the
// dispatcher, which answers at once for a PAC key it does not serve),
// against the baseline of libxslt applying the authority's stylesheet
// (compiled once) to the same receipt plus OpenSSL's RSA-2048 SHA-256
// signature of the string. The ratio is printed at the end of the run.

#include <benchmark/benchmark.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/base64.h"
#include "cfdi/model/pac_exchange.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "cfdi/pac/retention_emission.h"

#include "run_times.h"

namespace {

using namespace brulon;

// Times the making of a sealed retention receipt from INI text, and beside it the bare transform
// and signature of the same receipt. The first benchmark calls EmiteRetencion with a request that
// ends at the dispatcher; the second calls it once to obtain the receipt, then repeats only the
// parsing, the stylesheet, the signature and the Base64 step. Both read the same key fixture and
// install the same dispatcher, so either can run alone under a filter. The reporter's times are
// compared once both are done.
const std::string kFixtures = BRULON_FIXTURES_DIR;
// Built from kFixtures, so it must stay below it: constants of one file are initialized in the
// order they are written.
const std::string kSheet = kFixtures + "/sat-xml/esquemas/retencionpago/2/retenciones.xslt";

// The amounts agree with each other: 1000 taxed plus 0 exempt gives the operation's 1000, and the
// single withholding of 100 equals the total withheld.
const std::string kIni =
    "[Retenciones]\nFolioInt=17\nFechaExp=2024-05-20T10:30:00\nLugarExpRetenc=06600\nCveRetenc=14\n"
    "[Emisor]\nRfcE=EKU9003173C9\nNomDenRazSocE=ESCUELA KEMPER URGATE\nRegimenFiscalE=601\n"
    "[Receptor]\nNacionalidadR=Nacional\nRfcR=XAXX010101000\nNomDenRazSocR=PUBLICO\nDomicilioFiscalR=06600\n"
    "[Periodo]\nMesIni=05\nMesFin=05\nEjercicio=2024\n"
    "[Totales]\nMontoTotOperacion=1000\nMontoTotGrav=1000\nMontoTotExent=0\nMontoTotRet=100\n"
    "[ImpRetenidos1]\nBaseRet=1000\nImpuestoRet=001\nMontoRet=100\nTipoPagoRet=01\n"
    "[Dividendos]\nVersion=1.0\n[DividOUtil]\nCveTipDivOUtil=01\nMontISRAcredRetMexico=10\n"
    "MontISRAcredRetExtranjero=0\nTipoSocDistrDiv=Sociedad Nacional\n[Remanente]\nProporcionRem=0.5\n"
    "[Intereses]\nVersion=1.0\nSistFinanciero=SI\nRetiroAORESRetInt=NO\nOperFinancDerivad=NO\n"
    "MontIntNominal=100\nMontIntReal=80\nPerdida=0\n"
    "[Planesderetiro]\nVersion=1.1\nSistemaFinanc=SI\nMontIntRealesDevengAniooInmAnt=5\n"
    "HuboRetirosAnioInmAntPer=NO\nHuboRetirosAnioInmAnt=NO\n"
    "[Planesderetiro_Concepto1]\nTipoAportacionODeposito=a\nMontAportODep=7\n";

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TSolicitudCrearCfdi Request() {
  TSolicitudCrearCfdi request;
  // This key lets the run reach the dispatcher and stop there with code 998, which the benchmark
  // takes as the sign that the receipt was sealed.
  request.Pac = "NotServed";
  request.IniText = kIni;
  request.CertificadoPublico = BytesToBase64(ReadAll(kFixtures + "/csd/EKU9003173C9.cer"));
  request.CertificadoPublicoNumero = "30001000000500003416";
  // The key file is PEM text, and that whole text is encoded in Base64 once more, just as the
  // certificate's bytes are.
  request.LlavePrivadaXml = BytesToBase64(ReadAll(kFixtures + "/csd/EKU9003173C9.key.pem"));
  return request;
}

// SetMultiPACEngine receives the address of this engine, so it is a static that lives until exit
// rather than a local of a benchmark.
const TMultiPACEngine& Dispatcher() {
  static const TMultiPACEngine engine(TPacEnvironment(std::filesystem::temp_directory_path()));
  return engine;
}

void BM_EmiteRetencion(benchmark::State& state) {
  SetMultiPACEngine(&Dispatcher());
  for (auto _ : state) {
    // EmiteRetencion leaves the sealed receipt in the request, so each pass needs a new one;
    // reading the two files and encoding them therefore falls inside the measured time.
    TSolicitudCrearCfdi request = Request();
    TPACRespuestaTimbrado answer;
    EmiteRetencion(request, answer);
    if (answer.Codigo != "998") state.SkipWithError(("not sealed: " + answer.Codigo + " " + answer.Mensaje).c_str());
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmiteRetencion);

// The receipt EmiteRetencion sealed, for the baseline.
std::string SealedReceipt() {
  SetMultiPACEngine(&Dispatcher());
  TSolicitudCrearCfdi request = Request();
  TPACRespuestaTimbrado answer;
  EmiteRetencion(request, answer);
  return request.CfdiXml;
}

void BM_LibxsltAndOpenSslSign(benchmark::State& state) {
  const std::string xml = SealedReceipt();
  xsltStylesheetPtr sheet = xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(kSheet.c_str()));
  if (!sheet) throw std::runtime_error("cannot compile " + kSheet);
  const std::string pem = ReadAll(kFixtures + "/csd/EKU9003173C9.key.pem");
  // The BIO reads straight from pem without copying it, so pem must stay alive until the key is
  // parsed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  for (auto _ : state) {
    // Parsing is repeated in each pass and counts toward the baseline; XML_PARSE_NONET keeps the
    // parser from fetching anything over the network.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "r.xml", nullptr, XML_PARSE_NONET);
    xmlDocPtr result = xsltApplyStylesheet(sheet, doc, nullptr);
    xmlChar* text = nullptr;
    int length = 0;
    // Takes the stylesheet as well because its output settings decide how the result is written.
    // The text is allocated here and is the caller's to free.
    xsltSaveResultToString(&text, &length, result, sheet);
    unsigned char signature[512];
    // Goes in as the buffer's capacity and comes out as the signature's length, 256 for RSA-2048,
    // so it has to be set again in each pass.
    size_t size = sizeof signature;
    // Starts a new signature on the reused context; the key is the same in each pass.
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(context, signature, &size, text, static_cast<size_t>(length));
    std::string seal = BytesToBase64(std::string(reinterpret_cast<char*>(signature), size));
    benchmark::DoNotOptimize(seal);
    // The text, the result and the source document belong to this pass alone; the stylesheet, key
    // and context are kept for the next and freed after the loop.
    xmlFree(text);
    xmlFreeDoc(result);
    xmlFreeDoc(doc);
  }
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  xsltFreeStylesheet(sheet);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibxsltAndOpenSslSign);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Neither benchmark takes an Arg, so the names carry no suffix and must equal the function
  // names.
  reporter.PrintRatio("Retention receipt from its INI to the sealed receipt", "BM_EmiteRetencion",
                      "BM_LibxsltAndOpenSslSign", "receipts");
  benchmark::Shutdown();
  return 0;
}
