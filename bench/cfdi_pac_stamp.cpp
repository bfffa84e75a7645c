// Stamps per second through the PAC dispatcher ("dotNET01", the Facturador
// Electronico stamping routine) against a loopback double that answers a
// prepared stamp, against the baseline of a bare libcurl POST of the same
// envelope to the same double, for a CFDI of 10 and of 5,000 concepts. The
// ratios are printed at the end of the run.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "cfdi/pac/pac_engine_support.h"
#include "pac_doubles/pac_double.h"
#include "pac_doubles/pac_double_stamps.h"

#include "run_times.h"

namespace {

using namespace brulon;
namespace fs = std::filesystem;

// Times a whole stamping call through the dispatcher, the splice of a stamp into the CFDI, and a
// bare HTTP post of a similar envelope. One shared fixture runs the PAC double and writes the INI
// files that point the dispatcher at it; the two network benchmarks both use it, while the splice
// needs no server. Test CFDIs are built in memory before each timed loop, so the loops measure
// only the exchange or the splice. The reporter gathers the times while the benchmarks run, and
// main pairs them by name afterwards.
constexpr const char* kNamespace = "http://facturador.bench/timbrado/";

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The authority's 4.0 sample without its stamp, its one concept repeated.
std::string CfdiWithConcepts(int concepts) {
  std::string xml = ReadAll(std::string(BRULON_FIXTURES_DIR) + "/cfdi/cfdi40-valid.xml");
  size_t start = xml.find("<cfdi:Complemento");
  // 19 is the length of the closing tag, so the erase takes the tag too. It comes before the
  // concept searches because it shifts later offsets.
  xml.erase(start, xml.find("</cfdi:Complemento>") + 19 - start);
  // The trailing space keeps the search from stopping at the enclosing <cfdi:Conceptos> element.
  size_t first = xml.find("<cfdi:Concepto ");
  size_t end = xml.find("</cfdi:Concepto>", first) + 16;
  std::string one = xml.substr(first, end - first);
  size_t last = xml.rfind("</cfdi:Concepto>") + 16;
  std::string repeated;
  for (int i = 0; i < concepts; ++i) repeated += one;
  // Everything from the first concept to the end of the last one gives way to the copies; with 10
  // asked for, the text holds 10 equal concepts between the untouched head and tail.
  return xml.substr(0, first) + repeated + xml.substr(last);
}

struct Bench {
  TPacDouble pac{"facturador-bench"};
  fs::path folder;
  std::unique_ptr<TMultiPACEngine> dispatcher;

  Bench() {
    TPacStamper stamper = TPacStamper::Ephemeral();
    // One stamp, made for a one-concept CFDI, answers requests of both sizes, so the double has no
    // signing to do during the timed loops.
    TDoubleStamp stamp = stamper.Stamp(CfdiWithConcepts(1));
    TPacDoubleAnswer answer = TPacDoubleAnswer::Xml(
        SoapEnvelope12("<obtenerTimbradoResult><timbre esValido=\"True\">" + stamp.element +
                       "</timbre></obtenerTimbradoResult>"));
    answer.content_type = "application/soap+xml; charset=utf-8";
    pac.Script("/timbrado.asmx", answer);
    pac.RecordCalls(false);
    pac.Start();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/brulon-bench-pac-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    folder = pattern;
    std::ofstream(folder / "server.ini") << "[HTTPWeb]\nTimeOut=60000\n";
    {
      // With this mask the file holding the user and password is created as 0600. The temporary
      // stream closes at the end of its statement, so the file is complete before the mask is
      // restored and the dispatcher is built.
      mode_t previous = umask(077);
      std::ofstream(folder / "pac.ini") << "[FacturadorElectronico]\nTestAddress=" << pac.Address()
                                        << "\nNamespace=" << kNamespace << "\nTestUser=demo\nTestPassword=demo\n";
      umask(previous);
    }
    dispatcher = std::make_unique<TMultiPACEngine>(TPacEnvironment(folder));
  }
  ~Bench() {
    pac.Stop();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// Built on the first call, before the caller's timed loop, and then shared, so the double and the
// folder last until the program exits.
Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_SolicitaTimbrado(benchmark::State& state) {
  Bench& bench = TheBench();
  TSolicitudCrearCfdi request;
  request.Pac = "dotNET01";
  request.CfdiXml = CfdiWithConcepts(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TPACRespuestaTimbrado answer;
    bench.dispatcher->SolicitaTimbrado(request, answer);
    // SkipWithError does not leave the body: the rest of this pass still runs and the loop ends at
    // its next check.
    if (!answer.TieneTimbre) state.SkipWithError(answer.Mensaje.c_str());
    benchmark::DoNotOptimize(answer.CfdiXml.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SolicitaTimbrado)->Arg(10)->Arg(5000);

// The splice of the stamp alone, as the dispatcher does it after the answer.
void BM_StampSplice(benchmark::State& state) {
  const std::string cfdi = CfdiWithConcepts(static_cast<int>(state.range(0)));
  TPACRespuestaTimbrado stamp;
  stamp.TieneTimbre = true;
  stamp.UUID = "1474B7D3-61FC-41C4-A8B8-3F22E1161BB4";
  stamp.FechaTimbrado = "2025-02-19T08:40:00";
  // 344 characters is the Base64 length of a 256-byte RSA-2048 signature: 86 groups of 4.
  stamp.selloSAT = stamp.selloCFD = std::string(344, 'A');
  for (auto _ : state) {
    // PlaceStampInRequest writes into the answer, so each pass starts from a fresh copy, whose
    // cost is part of the time.
    TPACRespuestaTimbrado answer = stamp;
    if (!PlaceStampInRequest(cfdi, answer)) state.SkipWithError(answer.Mensaje.c_str());
    benchmark::DoNotOptimize(answer.CfdiXml.data());
  }
}
BENCHMARK(BM_StampSplice)->Arg(10)->Arg(5000);

// libcurl may call this several times for one answer, hence the append. Returning anything but the
// full byte count would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The same envelope posted by libcurl alone, the answer read whole.
void BM_BareCurlPost(benchmark::State& state) {
  Bench& bench = TheBench();
  const std::string envelope =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tim=\"" + std::string(kNamespace) +
      "\"><soap:Header/><soap:Body><tim:obtenerTimbrado><tim:CFDIcliente>" +
      HtmlEncode(XmlEnsureUtf8Header(CfdiWithConcepts(static_cast<int>(state.range(0))))) +
      "</tim:CFDIcliente><tim:Usuario>demo</tim:Usuario><tim:password>demo</tim:password></tim:obtenerTimbrado>"
      "</soap:Body></soap:Envelope>";
  const std::string url = bench.pac.Address() + "/timbrado.asmx";
  for (auto _ : state) {
    // A new handle in each pass means a new connection each time, so connection setup is part of
    // the baseline.
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, ("SOAPAction: " + std::string(kNamespace) + "obtenerTimbrado").c_str());
    headers = curl_slist_append(headers, "Expect:");  // as the project's client: no wait for 100-continue
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the data, so the envelope must outlive the
    // transfer; the size is given apart so that libcurl need not measure the text.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlPost)->Arg(10)->Arg(5000);

}  // namespace

int main(int argc, char** argv) {
  brulon::bench::InitializeRepeated(&argc, argv);
  // Done before any benchmark runs, since the global setup should precede other use of libcurl.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered function and its Arg, as in BM_SolicitaTimbrado/10; a
  // change there has to be made here too.
  reporter.PrintRatio("Stamping a 10-concept CFDI", "BM_SolicitaTimbrado/10", "BM_BareCurlPost/10", "stamps");
  reporter.PrintRatio("Stamping a 5,000-concept CFDI", "BM_SolicitaTimbrado/5000", "BM_BareCurlPost/5000", "stamps");
  benchmark::Shutdown();
  return 0;
}
