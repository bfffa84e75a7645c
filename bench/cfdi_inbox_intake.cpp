// The in-box upload of received CFDIs: the 1,000 XML files of a ZIP archive
// unpacked (`unzip -q`) into nested VerifyCFDI folders and taken up by
// TprocessInBox_UploadFiles (one row per file, each stored with its file's
// deletion as one unit), against the same unpacking plus one multi-row
// INSERT of the same rows with the bare client library. Needs the local
// server (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cfdi/inbox/inbox_upload.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;
namespace fs = std::filesystem;

namespace {

// Shared by the archive, the expected row count and the items processed, so the three cannot drift
// apart.
constexpr int kFiles = 1000;

// `archive` and `verify` both lie under `temp`, so removing that one folder at the end takes the
// sources, the archive and the in-box with it.
struct Bench {
  brulon::bench::TBenchServer server;
  std::string company_db;
  fs::path temp, archive, verify;
  TZRKServerController controller;
  TZRKUserSession session;
};

Bench* g_bench = nullptr;

// The number makes each document differ in folio and issuer name; the 2,000 spaces bring it to a
// little over 2 kB.
std::string Cfdi(int i) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "
         "Version=\"4.0\" Serie=\"F\" Folio=\"" + std::to_string(i) + "\" Total=\"116.00\"><cfdi:Emisor "
         "Rfc=\"EKU9003173C9\" Nombre=\"Proveedor " + std::to_string(i) + "\"/>" + std::string(2000, ' ') +
         "</cfdi:Comprobante>\n";
}

// 1,000 files in ten folders of ten subfolders, dated a minute back so that
// the upload takes them at once (unzip restores the stored dates).
bool WriteArchive(const fs::path& temp, const fs::path& archive) {
  const fs::path source = temp / "source";
  for (int i = 0; i < kFiles; ++i) {
    // The last digit picks the folder and the tens digit the subfolder: file 347 goes to d7/s4.
    // That makes 100 subfolders of ten files.
    const fs::path folder = source / ("d" + std::to_string(i % 10)) / ("s" + std::to_string(i / 10 % 10));
    fs::create_directories(folder);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before touch and zip see it.
    std::ofstream(folder / ("cfdi" + std::to_string(i) + ".xml"), std::ios::binary) << Cfdi(i);
  }
  // The cd makes zip store paths relative to the source folder. touch has to come before zip,
  // which records the modification times, and the && chain stops at the first step that fails.
  const std::string command = "cd '" + source.string() + "' && find . -type f -exec touch -d '1 minute ago' {} + && "
                              "zip -qr '" + archive.string() + "' .";
  return std::system(command.c_str()) == 0;
}

// Starts from an empty folder, since unzip would stop to ask about files that already exist. The
// removal error is ignored because on the first call there may be nothing to remove. Both
// benchmarks call this with the clock running, so its cost falls on both sides.
bool Unpack() {
  std::error_code ignored;
  fs::remove_all(g_bench->verify, ignored);
  fs::create_directories(g_bench->verify);
  const std::string command = "unzip -q '" + g_bench->archive.string() + "' -d '" + g_bench->verify.string() + "'";
  return std::system(command.c_str()) == 0;
}

bool ClearRows() { return g_bench->server.Run("DELETE FROM `" + g_bench->company_db + "`.files_inbox"); }

// Reads in binary mode, so the bytes reach Base64 unchanged; a file that does not open gives an
// empty string.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Baseline: unpacked, every file read and Base64-encoded, one INSERT for all.
void BM_UnzipAndMultiRowInsert(benchmark::State& state) {
  MYSQL* handle = g_bench->server.handle;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearRows()) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    if (!Unpack()) return state.SkipWithError("unzip failed");
    std::string sql = "INSERT INTO `" + g_bench->company_db + "`.files_inbox (Id, Company, Source, Action, File_Name, "
                      "File_Extension, File_Layout, File_Compression, File_Text, Upload_DateTime, Status) VALUES ";
    // Drives both the comma and the Id: the first row is 100000 without a comma, the second 100001
    // with one.
    int n = 0;
    // Folders are passed over. Each file is deleted once its row is in the text, because the
    // upload also deletes what it stores and the two sides should bear the same file work.
    for (const auto& entry : fs::recursive_directory_iterator(g_bench->verify)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = MimeBase64(ReadAll(entry.path()));
      const std::string name = entry.path().filename().string();
      sql += (n ? ",('" : "('") + std::to_string(100000 + n) + "','co1','FileFolder','CFDValidate','" + name +
             "','.xml','SatXML','b64','" + text + "',NOW(),10)";
      ++n;
      fs::remove(entry.path());
    }
    // The statement holds 1,000 texts of about 3 kB in Base64, roughly 3 MB, and has to fit the
    // server's max_allowed_packet. The length is passed, so the client need not search for the
    // end.
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return state.SkipWithError(mysql_error(handle));
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// Gives the count as text, or an empty string when the query fails. The caller compares with
// "1000", so a failed count is treated like a wrong one.
std::string StoredRows() {
  MYSQL* handle = g_bench->server.handle;
  const std::string sql = "SELECT COUNT(*) FROM `" + g_bench->company_db + "`.files_inbox";
  if (mysql_query(handle, sql.c_str()) != 0) return {};
  MYSQL_RES* result = mysql_store_result(handle);
  MYSQL_ROW row = result ? mysql_fetch_row(result) : nullptr;
  // Copied before the result is freed, since the row points into the result's memory.
  std::string count = row && row[0] ? row[0] : "";
  if (result) mysql_free_result(result);
  return count;
}

void BM_UnzipAndUpload(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearRows()) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    if (!Unpack()) return state.SkipWithError("unzip failed");
    // A new object per iteration, so its construction is part of the measured cost and no state
    // carries over; the session has to be set before Execute_Bulk.
    TprocessInBox_UploadFiles upload;
    upload.SetZRKUserSession(&g_bench->session);
    upload.Execute_Bulk();
    // The check runs with the clock stopped and makes sure that a partial upload is not timed as a
    // full one. The clock must run again before the next iteration, which begins by pausing it.
    state.PauseTiming();
    const std::string stored = StoredRows();
    if (stored != std::to_string(kFiles)) return state.SkipWithError(("rows stored: " + stored).c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  brulon::bench::TBenchServer& server = bench.server;
  if (!server.Connect()) {
    std::printf("cfdi_inbox_intake: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  // The process id keeps the databases and the temporary folder of simultaneous runs apart.
  const std::string prefix = "brbinbox_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  // Errors of the two Create calls are looked at here through `problem`; the insert is tried only
  // when it is empty. The entity co1 is the one named in LoginEntity below.
  if (!server.problem.empty() ||
      !server.Run("USE `" + bench.company_db + "`; INSERT INTO legal_entities (Id, Company, Name, Config_File) "
                  "VALUES ('co1', 'co1', 'Bench', '')")) {
    std::printf("cfdi_inbox_intake: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
  // real folder name afterwards.
  std::string temp_template = (fs::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!mkdtemp(temp_template.data())) {
    std::printf("cfdi_inbox_intake: no temporary folder\n");
    return 1;
  }
  bench.temp = temp_template;
  bench.archive = bench.temp / "received.zip";
  // The parts ent1 and co1 repeat the arguments of LoginEntity, and "inbox" is the directory given
  // to the controller. They must stay in step, or the upload would look elsewhere than where
  // Unpack writes.
  bench.verify = bench.temp / "inbox" / "ent1" / "co1" / "VerifyCFDI";
  if (!WriteArchive(bench.temp, bench.archive)) {
    std::printf("cfdi_inbox_intake: cannot write the archive (zip)\n");
    return 1;
  }
  bench.controller.SetInBoxDirectory((bench.temp / "inbox").string() + "/");
  // A reference into the session, so the settings take effect there; they are filled in before
  // DBConnect uses them.
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  g_bench = &bench;

  benchmark::RegisterBenchmark("BM_UnzipAndMultiRowInsert", BM_UnzipAndMultiRowInsert)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("BM_UnzipAndUpload", BM_UnzipAndUpload)->Iterations(3)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names carry the suffix that Iterations(3) and UseRealTime add at registration, and must
  // match it exactly.
  reporter.PrintRatio("In-box upload of 1,000 unpacked CFDI files", "BM_UnzipAndUpload/iterations:3/real_time",
                      "BM_UnzipAndMultiRowInsert/iterations:3/real_time", "files");
  std::printf("(aim: within 3 times)\n");
  benchmark::Shutdown();
  g_bench = nullptr;
  std::error_code ignored;
  // Done after the last benchmark, as the archive is unpacked anew in each iteration; a failure to
  // remove does not change the exit code.
  fs::remove_all(bench.temp, ignored);
  return 0;
}
