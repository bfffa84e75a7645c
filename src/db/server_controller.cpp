/*
 * Keeps one worker's directories as read from server.ini and answers what depends on them: where
 * schemas lie, which leftovers of an entity to remove, whether a process is switched off. At
 * start-up one of the two Load...Config methods comes first, since both set the folder where
 * ServiceSetting, and through it ProcessSwitchedOff, looks for server.ini again. An unset
 * directory is an empty text: the Require methods throw on it, while the removal of leftovers does
 * nothing.
 */
#include "db/server_controller.h"

#include <cstdlib>
#include <stdexcept>

#include "base/ini_files.h"
#include "base/text_case.h"

namespace brulon {
namespace {

std::string WithSeparator(std::string folder) {
  // An empty text becomes "/", the root, so SchemasDirectory and TempFolderWithSeparator put their
  // defaults in its place before they call.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// `prefix`, ten base-35 digits and nothing or an extension.
bool IsWorkFileName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() < prefix.size() + 10) return false;
  const std::string_view id = name.substr(prefix.size(), 10);
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  // The end check keeps a longer entity id apart. For prefix "E1" the name "E12000000000a.xml"
  // gives the id "2000000000", but "a" follows instead of a dot, so the file stays.
  return name.size() == prefix.size() + 10 || name[prefix.size() + 10] == '.';
}

}  // namespace

std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, the working directory stands in, and the default schemas folder
  // then depends on where the process was started.
  return error ? std::filesystem::current_path() : exe.parent_path();
}

std::string TempFolderWithSeparator() {
  const char* tmp = std::getenv("TMPDIR");
  return WithSeparator(tmp && *tmp ? tmp : "/tmp");
}

std::string TZRKServerController::SchemasDirectory() const {
  return schemas_dir_.empty() ? WithSeparator((ExecutableDirectory() / "schemas").string()) : WithSeparator(schemas_dir_);
}

const std::string& TZRKServerController::RequireTempDirectory() const {
  // LoadWorkerConfig accepts a missing key, so a worker without this directory fails here, at
  // first use, and not at start-up.
  if (temp_dir_.empty()) throw std::runtime_error("No temporary directory is configured ([Path] TempDir of server.ini)");
  return temp_dir_;
}

const std::string& TZRKServerController::RequireInBoxDirectory() const {
  if (inbox_dir_.empty()) throw std::runtime_error("No in-box directory is configured ([Path] InBox of server.ini)");
  return inbox_dir_;
}

TRemoveAtEnd::~TRemoveAtEnd() {
  // The error code keeps a failed removal from throwing; an exception leaving a destructor,
  // perhaps during unwinding, would end the process. The path is read only now, so its variable
  // must be declared before the guard.
  std::error_code ignored;
  if (!keep_ && !path_.empty()) std::filesystem::remove(path_, ignored);
}

int TZRKServerController::RemoveEntityTemporaryFiles(std::string_view entity_id) const {
  namespace fs = std::filesystem;
  // With an empty id the name test would accept a file of ten digits or letters whoever owns it.
  if (temp_dir_.empty() || entity_id.empty() || entity_id == "." || entity_id == ".." ||
      entity_id.find_first_of("/\\") != std::string_view::npos)
    return 0;
  const std::string emission_prefix = "cfdi33_" + std::string(entity_id) + "_";
  int removed = 0;
  std::error_code error;
  // A directory that cannot be opened yields no entries, and the answer is 0.
  for (const fs::directory_entry& entry : fs::directory_iterator(temp_dir_, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    // The entity's folder goes whole; a file of its own is named by the id
    // and a record id (ten base-35 digits) after it, so that another
    // entity's id that merely begins with this one keeps its files.
    const bool folder = entry.is_directory(ignored) && !entry.is_symlink(ignored);
    // A folder must bear exactly the entity's id. A link to a folder is judged as a file, by the
    // two name patterns.
    if (folder ? name != entity_id : !IsWorkFileName(name, entity_id) && !IsWorkFileName(name, emission_prefix))
      continue;
    // A folder counts as one entry, however many files it held.
    removed += fs::remove_all(entry.path(), ignored) > 0 ? 1 : 0;
  }
  return removed;
}

std::string TZRKServerController::ServiceSetting(std::string_view key, std::string_view default_value) const {
  const std::filesystem::path file = std::filesystem::path(config_dir_) / "server.ini";
  std::error_code ec;
  // The existence test is needed because reading a missing file gives an empty text and not the
  // default.
  if (config_dir_.empty() || !std::filesystem::exists(file, ec)) return std::string(default_value);
  return IniFileReadString(file, kServiceSection, key, default_value);
}

bool TZRKServerController::ProcessSwitchedOff(std::string_view row_name) const {
  // The entity runner's own rule: the switch, else the default, as "true".
  const std::string fallback = ServiceSetting("ExecuteProcess_Default", "true");
  // The row's own key wins: with ExecuteProcess_Default=false, a row set to "True" still runs.
  // Other values, such as "1" or "yes", switch it off.
  return LowerCase(ServiceSetting("ExecuteProcess_" + std::string(row_name), fallback)) != "true";
}

void TZRKServerController::LoadServerConfigINIDirectories(const std::filesystem::path& server_ini) {
  // Each key reads the file anew; a missing file gives empty texts, not the default.
  const std::string temp = TempFolderWithSeparator();
  temp_dir_ = IniFileReadString(server_ini, "Path", "TempDir", temp);
  certificates_dir_ = IniFileReadString(server_ini, "Path", "CertificatesDir", temp);
  inbox_dir_ = IniFileReadString(server_ini, "Path", "InBox", temp);
  global_files_dir_ = IniFileReadString(server_ini, "Path", "GlobalFilesDir", temp);
}

void TZRKServerController::LoadWorkerConfig(const std::filesystem::path& server_ini,
                                            const std::filesystem::path& exe_dir) {
  // The empty defaults keep a missing key visible to the Require methods, where the dealer's
  // loader would fall back to the temporary folder.
  certificates_dir_ = IniFileReadString(server_ini, "Path", "CertificatesDir", "");
  inbox_dir_ = IniFileReadString(server_ini, "Path", "InBox", "");
  temp_dir_ = IniFileReadString(server_ini, "Path", "TempDir", "");
  global_files_dir_ = IniFileReadString(server_ini, "Path", "GlobalFilesDir", "");
  files_dir_ = IniFileReadString(server_ini, "Path", "EntitiesFilesDir", "");
  files_delivery_ = IniFileReadString(server_ini, "Path", "DeliveryFilesDir", "");
  schemas_dir_ = IniFileReadString(server_ini, "Path", "SchemasDir", "");
  // This follows exe_dir, not the place of server_ini, so ServiceSetting later reads the
  // server.ini beside the executable even if another file was given here.
  config_dir_ = WithSeparator(exe_dir.string());
  database_server_params_ = config_dir_ + "db.ini";
  std::string language = IniFileReadString(server_ini, "BrulonFrontEnd", "DefaultLanguage", "SP");
  // The default is applied again because a missing file gives an empty text despite the default
  // passed above.
  default_language_ = language.empty() ? "SP" : language;
}

void TZRKServerController::LoadDealerConfig(const std::filesystem::path& exe_dir) {
  // The entity, delivery and schemas directories and the default language keep whatever values
  // they had.
  LoadServerConfigINIDirectories(exe_dir / "server.ini");
  config_dir_ = WithSeparator(exe_dir.string());
  database_server_params_ = config_dir_ + "db.ini";
}

}  // namespace brulon
