// The local validation of received CFDI 3.3: the check list (Valida33) of a
// sealed and stamped document against the bare OpenSSL verifies of its two
// seals (the emitter's and the PAC's) over original strings built
// beforehand by the authority's stylesheets, with the keys loaded; then the
// whole Execute_Bulk over 1,000 pending rows of that document (check list,
// ownership, classification, columns and, when the build holds it, the
// extraction) against the same verifies. Documents come from the test PKI
// (openssl, xsltproc). Execute_Bulk needs the local server
// (eval "$(scripts/db-env.sh)"); without one only the first ratio is printed.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/base64.h"
#include "cfdi/inbox/received_validation.h"
#include "cfdi/seal/cfdi_validation.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "run_times.h"
#include "support/seal_test_support.h"
#include "support/sealed_document.h"

#include "bench_server.h"

using namespace brulon;
namespace fs = std::filesystem;

namespace {

// Number of copies of the one sample document inserted per iteration, and the divisor that turns
// the bulk time into a time per document.
constexpr int kRows = 1000;

// One document in the forms the benchmarks need. `sello` belongs with `cadena` and `csd_der`,
// `sello_sat` with `cadena_tfd` and `pac_der`; mixing the sets makes the verifies fail. `xml` is
// the source of the other strings except `pac_der`.
struct Sample {
  std::string xml, b64, cadena, cadena_tfd, sello, sello_sat;
  std::string csd_der, pac_der;
  fs::path certificates;
};

Sample* g_sample = nullptr;

// `insert_rows` is built once in setup and sent again before each timed pass, which keeps the
// building of that large text out of the loop.
struct DatabaseBench {
  brulon::bench::TBenchServer server;
  std::string company_db;
  TZRKServerController controller;
  TZRKUserSession session;
  std::string insert_rows;
};
DatabaseBench* g_database = nullptr;

// Returns the piece with both markers included: from "a<t x/>b", with "<t" and "/>", it gives "<t
// x/>". A missing `from` throws, which main reports as a sample that cannot be made; `to` has to
// occur after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) throw std::runtime_error("no " + from);
  return text.substr(start, text.find(to, start) + to.size() - start);
}

// Returns a key the caller must free, or null when the bytes are not a certificate. d2i_X509 moves
// the pointer it is given, hence the local `data`. X509_get_pubkey hands out its own reference, so
// the key remains valid after the certificate is freed.
EVP_PKEY* PublicKey(const std::string& der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
  EVP_PKEY* key = certificate ? X509_get_pubkey(certificate) : nullptr;
  X509_free(certificate);
  return key;
}

// The context is set up again on each call, which lets the loop use one context for two keys.
// EVP_DigestVerify gives 1 for a match, 0 for a mismatch and may give a negative number on errors,
// so the result is compared with 1 and not taken as a truth value.
bool Verify(EVP_MD_CTX* context, EVP_PKEY* key, const std::string& signature, const std::string& text) {
  EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key);
  return EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// Baseline: the two seals verified with keys and strings at hand.
void BM_OpenSslTwoSeals(benchmark::State& state) {
  // Loading the keys and decoding the signatures happens before the loop, leaving the hashing and
  // the signature checks as the timed work.
  EVP_PKEY* csd = PublicKey(g_sample->csd_der);
  EVP_PKEY* pac = PublicKey(g_sample->pac_der);
  const std::string sello = Base64ToBytes(g_sample->sello), sello_sat = Base64ToBytes(g_sample->sello_sat);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  for (auto _ : state) {
    if (!Verify(context, csd, sello, g_sample->cadena) || !Verify(context, pac, sello_sat, g_sample->cadena_tfd))
      return state.SkipWithError("OpenSSL did not verify the sample");
  }
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(csd);
  EVP_PKEY_free(pac);
  state.SetItemsProcessed(state.iterations());
}

// Unlike the baseline, each pass starts from the Base64 text and a new object with just the
// certificate folder set, so whatever the check list has to parse and load for itself is counted.
void BM_Valida33(benchmark::State& state) {
  for (auto _ : state) {
    TCfdi33Valida valida;
    valida.SetCertifPath(g_sample->certificates.string() + "/");
    valida.Valida33(g_sample->b64);
    // A document with errors ends the run, since a check list that fails could take a different
    // path and give a time that means nothing.
    if (valida.CfdiCheckResult().TotalErrors() != 0) return state.SkipWithError("the sample does not validate");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ExecuteBulk1000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The previous pass has worked on the rows, so they are deleted and inserted again with Status
    // 10, off the clock. USE is needed because insert_rows names its table without a database.
    if (!g_database->server.Run("USE `" + g_database->company_db + "`; DELETE FROM electronic_invoice; " +
                                g_database->insert_rows))
      return state.SkipWithError(g_database->server.problem.c_str());
    state.ResumeTiming();
    // Runs enough batches to cover kRows, rounding up: if a batch held 300 rows, batches 0 to 3
    // would run, the last starting at 900. Each gets its own object, as separate runs would.
    for (int batch = 0; batch * TProcessCfdi33Validation::kBatchRows < kRows; ++batch) {
      TProcessCfdi33Validation validation;
      validation.SetZRKUserSession(&g_database->session);
      validation.Execute_Bulk();
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// False means that the database part is left out, not that the program fails: main still measures
// Valida33. The sample must be ready and g_sample set beforehand, because the rows are built from
// its Base64 text.
bool SetUpDatabase(DatabaseBench& bench) {
  if (!bench.server.Connect()) {
    std::printf("cfdi_inbox_validation: %s; Execute_Bulk not measured\n", bench.server.problem.c_str());
    return false;
  }
  const std::string prefix = "brbvalid_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  bench.server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  bench.server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  if (!bench.server.problem.empty() ||
      !bench.server.Run("USE `" + bench.company_db + "`; INSERT INTO legal_entities (Id, Company, Name, Tax_Id, "
                        "Config_File) VALUES ('co1', 'co1', 'Bench', 'XAXX010101000', '')")) {
    std::printf("cfdi_inbox_validation: setup failed: %s\n", bench.server.problem.c_str());
    return false;
  }
  bench.insert_rows = "INSERT INTO electronic_invoice (Id, Company, Type_Code, Status, Source_Text) VALUES ";
  // Ids run from r100000 to r100999. The document travels as Base64, which has no quotes to
  // escape, and FROM_BASE64 turns it back into the XML bytes on the server.
  for (int i = 0; i < kRows; ++i)
    bench.insert_rows += std::string(i ? "," : "") + "('r" + std::to_string(100000 + i) +
                         "', 'co1', 'ECfdi33InR', 10, FROM_BASE64('" + g_sample->b64 + "'))";
  // The same folder, with its trailing slash, that BM_Valida33 passes to SetCertifPath, so both
  // benchmarks check against the same certificates.
  bench.controller.SetCertificatesDirectory(g_sample->certificates.string() + "/");
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  bench.server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  brulon::bench::InitializeRepeated(&argc, argv);
  using brulon::test::TestPki;
  Sample sample;
  // Declared outside the try block so that it lives until main returns: the certificates folder
  // the benchmarks read lies inside it.
  brulon::test::TempFolder folder;
  try {
    sample.xml = brulon::test::SealedDocument(brulon::test::TestPkiDocument("3.3"));
    sample.b64 = StringToBase64(sample.xml);
    // Made from the sealed document itself, so the string is the one the seal in `sello` covers.
    // The stamp below is cut out and written to its own file because its stylesheet runs on that
    // element alone.
    sample.cadena = brulon::test::XsltOriginalString(brulon::test::kCfdi33Stylesheet, folder.Write("cfdi.xml", sample.xml));
    const std::string tfd = Between(sample.xml, "<tfd:TimbreFiscalDigital", "/>");
    sample.cadena_tfd = brulon::test::XsltOriginalString(brulon::test::kTfd11Stylesheet, folder.Write("tfd.xml", tfd));
    sample.sello = brulon::test::AttributeOf(sample.xml, "Sello");
    sample.sello_sat = brulon::test::AttributeOf(tfd, "SelloSAT");
    sample.csd_der = Base64ToBytes(brulon::test::AttributeOf(sample.xml, "Certificado"));
    sample.pac_der = TestPki::Get().Text("pac.cer");
    sample.certificates = folder.Path() / "certificates";
    // The folder must exist first, as neither copy below creates missing parents. The roots go
    // into a "SAT Root" subfolder, and the PAC certificate is filed under its number.
    fs::create_directories(sample.certificates);
    fs::copy(TestPki::Get().Roots(), sample.certificates / "SAT Root");
    fs::copy_file(TestPki::Get().Path("pac.cer"),
                  sample.certificates / (std::string(brulon::test::kTestPacNumber) + ".cer"));
  } catch (const std::exception& error) {
    std::printf("cfdi_inbox_validation: cannot make the sample: %s\n", error.what());
    return 1;
  }
  // Must precede SetUpDatabase, which reads the sample through this pointer.
  g_sample = &sample;
  DatabaseBench database;
  const bool with_database = SetUpDatabase(database);
  g_database = &database;

  benchmark::RegisterBenchmark("BM_OpenSslTwoSeals", BM_OpenSslTwoSeals)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Valida33", BM_Valida33)->UseRealTime();
  // Registered just when the setup succeeded, since the function uses the session and rows without
  // checking them.
  if (with_database) benchmark::RegisterBenchmark("BM_ExecuteBulk1000", BM_ExecuteBulk1000)->Iterations(2)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Valida33 of one received CFDI", "BM_Valida33/real_time", "BM_OpenSslTwoSeals/real_time",
                      "documents");
  std::printf("(aim: within 10 times)\n");
  if (with_database) {
    // The time of one iteration covers 1,000 documents, so 2 seconds would count as 2 milliseconds
    // each. No benchmark here sets a unit, so both times are in the library's default and can be
    // divided.
    const double bulk = reporter.Time("BM_ExecuteBulk1000/iterations:2/real_time") / kRows;
    const double seals = reporter.Time("BM_OpenSslTwoSeals/real_time");
    if (bulk > 0 && seals > 0)
      std::printf("Execute_Bulk per received CFDI with the extraction: %.2f times the time of its two seal verifies\n",
                  bulk / seals);
  }
  benchmark::Shutdown();
  g_sample = nullptr;
  g_database = nullptr;
  return 0;
}
