#include "service_fixture.h"

#include <fstream>
#include <thread>

#include "base/service_log.h"
#include "db/user_session.h"
#include "base/service_pauses.h"

namespace brulon::test {

void ProcessProbe::Record(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> ProcessProbe::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ProcessProbe::CallsOf(const std::string& entity) const {
  std::vector<std::string> calls;
  std::string prefix = entity + ": ";
  for (const std::string& line : Lines())
    if (line.compare(0, prefix.size(), prefix) == 0) calls.push_back(line.substr(prefix.size()));
  return calls;
}

void ProcessProbe::Hold() {
  std::unique_lock lock(mutex_);
  ++held_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_ || permits_ > 0; });
  if (!open_) --permits_;
  --held_;
  changed_.notify_all();
}

void ProcessProbe::Release(int count) {
  std::lock_guard lock(mutex_);
  permits_ += count;
  changed_.notify_all();
}

void ProcessProbe::ReleaseAll() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

bool ProcessProbe::WaitHeld(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

int ProcessProbe::Held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

namespace {

class TestProcess : public TProcessBase {
 public:
  TestProcess(std::string row, ProcessProbe* probe, TestProcessOptions options)
      : row_(std::move(row)), probe_(probe), options_(std::move(options)) {}

  std::string Execute_Bulk() override {
    Record("Execute_Bulk");
    if (!options_.mark.empty()) WriteTraceLog(options_.mark);
    if (options_.hold) probe_->Hold();
    return options_.answer;
  }
  std::string Execute_Bulk_v2() override { return Record("Execute_Bulk_v2"); }
  std::string Execute_Bulk_PDF() override { return Record("Execute_Bulk_PDF"); }
  std::string SyncAllAuxiliaries() override { return Record("SyncAllAuxiliaries"); }
  std::string ExecuteCancelCfdi_Bulk() override { return Record("ExecuteCancelCfdi_Bulk"); }
  std::string ExecuteConsultaComprobante_Bulk() override { return Record("ExecuteConsultaComprobante_Bulk"); }
  std::string ExecuteSyncDocs_Bulk() override { return Record("ExecuteSyncDocs_Bulk"); }
  std::string Execute_EInvoices_Bulk_to_SI_PI() override { return Record("Execute_EInvoices_Bulk_to_SI_PI"); }
  std::string Generate_Invoice_Report() override { return Record("Generate_Invoice_Report"); }
  std::string Generate_Invoice_Report_Same_Day() override { return Record("Generate_Invoice_Report_Same_Day"); }

 private:
  // The progress text the runner wrote before the call, read through the
  // process's own session.
  std::string Record(const std::string& method) {
    TQuery row("Progress");
    std::string result = session().OpenDataset(
        row, "SELECT [ProcessServer_LastStatus_Description] FROM *globaldatabase*.[entities] WHERE [Id]='*currentid*'",
        "", session().EntityId(), "TestProcess");
    std::string progress =
        result.substr(0, 2) == "OK" && !row.IsEmpty() ? row.AsString("ProcessServer_LastStatus_Description") : result;
    probe_->Record(session().EntityId() + ": " + row_ + "." + method + " @" + progress);
    if (method == options_.throw_in) throw std::runtime_error("test failure in " + row_);
    return "OK";
  }

  std::string row_;
  ProcessProbe* probe_;
  TestProcessOptions options_;
};

}  // namespace

TProcessFactory TestProcessFactory(std::string row, ProcessProbe* probe, TestProcessOptions options) {
  return [row = std::move(row), probe, options = std::move(options)] {
    return std::make_unique<TestProcess>(row, probe, options);
  };
}

std::shared_ptr<TDispatchTable> TestTable(ProcessProbe* probe, std::vector<std::string> rows,
                                          TestProcessOptions options) {
  // Only the rows named (all when none is) have a process: the built-in
  // factories of the real processes are left out, so tests see test probes only.
  auto table = std::make_shared<TDispatchTable>(BuiltInDispatchTable());
  for (auto* list : {&table->rows, &table->addons})
    for (TDispatchRow& row : *list) row.factory = nullptr;
  if (rows.empty()) {
    for (const auto* list : {&table->rows, &table->addons})
      for (const TDispatchRow& row : *list) rows.emplace_back(row.name);
  }
  for (const std::string& row : rows) table->SetFactory(row, TestProcessFactory(row, probe, options));
  return table;
}

void ServiceTest::SetUp() {
  BRULON_SCRATCH_DATABASES(scratch);
  db_ = scratch;
  db_->Clear(TSchemaDatabase::Global, {"entities", "process_server", "reports", "server_instances", "id_digit_claims"});
  db_->Clear(TSchemaDatabase::Company, {"database_config", "legal_entities"});
  db_->Exec(
      TSchemaDatabase::Global,
      "CREATE TABLE IF NOT EXISTS progress_log (Seq INT AUTO_INCREMENT PRIMARY KEY, Entity VARCHAR(10), "
      "Progress VARCHAR(500));"
      "CREATE TRIGGER IF NOT EXISTS progress_history AFTER UPDATE ON entities FOR EACH ROW "
      "INSERT INTO progress_log (Entity, Progress) SELECT NEW.Id, NEW.ProcessServer_LastStatus_Description "
      "FROM DUAL WHERE NOT (NEW.ProcessServer_LastStatus_Description <=> OLD.ProcessServer_LastStatus_Description);"
      "DELETE FROM progress_log; SET SESSION group_concat_max_len = 1048576");
  SetServicePauseScale(kTestPauseScale);
  standin_.SetMasterPin(std::string(kMasterPin));
  standin_.Start();
  config_ = TServiceConfig(folder_.Path());
  WriteServerIni();

  TZRKDBConnectionProperties p = db_->Properties();
  folder_.Replace("db.ini", "[DatabaseConnection]\nProvider=MYSQL\nServer=" + p.Server +
                                "\nPort=" + std::to_string(p.Port) + "\nUser=" + p.UserName + "\nSocket=" + p.Socket +
                                "\n\n[GlobalDatabase]\nDatabase=" + p.GlobalDatabase + "\n");
  log_file_ = folder_.Path() / "service.log";
  OpenServiceLog(log_file_);
}

void ServiceTest::TearDown() {
  CloseServiceLog();
  SetServicePauseScale(1);
}

void ServiceTest::WriteServerIni(const std::string& service_keys) {
  folder_.Replace("server.ini",
                  "[BrulonBackEnd]\nNumber=" + std::to_string(kServerNumber) + "\nAPIRestServer_uriFull=" +
                      standin_.Host() + "\nAPIRestServer_MasterPIN=" + std::string(kMasterPin) +
                      "\nAPIRestServer_ConnectTimeoutMs=500\nAPIRestServer_TimeoutMs=2000\n" + service_keys +
                      "\n[Path]\nTempDir=" + folder_.Path().string() + "/\n");
}

void ServiceTest::WriteServerIniWith(const std::string& key, const std::string& value) {
  WriteServerIni();
  std::string text = ReadFile(folder_.Path() / "server.ini");
  size_t at = text.find("\n" + key + "=");
  ASSERT_NE(at, std::string::npos) << key;
  at += key.size() + 2;
  text.replace(at, text.find('\n', at) - at, value);
  folder_.Replace("server.ini", text);
}

void ServiceTest::AddEntity(const std::string& id, const EntitySeed& seed) {
  std::string database = seed.database.empty() ? db_->Name(TSchemaDatabase::Company) : seed.database;
  db_->Exec(TSchemaDatabase::Global,
            "INSERT INTO entities (Id, Entity, Database_Connection, ProcessServer_Number, ProcessServer_InActive, "
            "ProcessServer_LastStatus, ProcessServer_LastDateTime) VALUES ('" +
                id + "', 'Entity " + id + "', '" + database + "', " + std::to_string(seed.server) + ", " +
                std::to_string(seed.inactive) + ", " + (seed.status ? std::to_string(*seed.status) : "NULL") + ", " +
                (seed.last_run ? "'" + *seed.last_run + "'" : "NULL") + ")");
  db_->Exec(TSchemaDatabase::Company,
            "INSERT INTO database_config (Id, Config_File) VALUES ('" + id + "', '" + seed.parameters + "')");
}

std::optional<std::string> ServiceTest::EntityValue(const std::string& id, const std::string& column) {
  return db_->Scalar(TSchemaDatabase::Global, "SELECT " + column + " FROM entities WHERE Id='" + id + "'");
}

std::vector<std::string> ServiceTest::ProgressHistory(const std::string& id) {
  auto text =
      db_->Scalar(TSchemaDatabase::Global,
                  "SELECT GROUP_CONCAT(IFNULL(Progress, '<null>') ORDER BY Seq SEPARATOR '\\n') FROM progress_log "
                  "WHERE Entity='" +
                      id + "'");
  std::vector<std::string> lines;
  if (!text) return lines;
  for (size_t start = 0;;) {
    size_t end = text->find('\n', start);
    lines.push_back(text->substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> ServiceTest::LogMessages(const std::filesystem::path& file) {
  std::vector<std::string> messages;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // "yyyy-mm-dd : hh:nn:ss | Info: message"
    std::string_view text = line;
    if (text.size() < 24) continue;
    text.remove_prefix(24);
    if (text.substr(0, 6) == "Info: ") text.remove_prefix(6);
    messages.emplace_back(text);
  }
  return messages;
}

std::vector<std::string> ServiceTest::ReadLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ServiceTest::IsLogLine(const std::string& line) {
  const std::string_view shape = "dddd-dd-dd : dd:dd:dd | ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  std::string_view rest = std::string_view(line).substr(shape.size());
  return rest.rfind("Info: ", 0) == 0 || rest.rfind("Error: ", 0) == 0;
}

bool ServiceTest::Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace brulon::test
