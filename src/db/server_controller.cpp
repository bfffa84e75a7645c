#include "db/server_controller.h"

#include <cstdlib>
#include <stdexcept>

#include "base/ini_files.h"

namespace brulon {
namespace {

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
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
  if (temp_dir_.empty()) throw std::runtime_error("No temporary directory is configured ([Path] TempDir of server.ini)");
  return temp_dir_;
}

const std::string& TZRKServerController::RequireInBoxDirectory() const {
  if (inbox_dir_.empty()) throw std::runtime_error("No in-box directory is configured ([Path] InBox of server.ini)");
  return inbox_dir_;
}

std::string TZRKServerController::ServiceSetting(std::string_view key, std::string_view default_value) const {
  const std::filesystem::path file = std::filesystem::path(config_dir_) / "server.ini";
  std::error_code ec;
  if (config_dir_.empty() || !std::filesystem::exists(file, ec)) return std::string(default_value);
  return IniFileReadString(file, kServiceSection, key, default_value);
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
  certificates_dir_ = IniFileReadString(server_ini, "Path", "CertificatesDir", "");
  inbox_dir_ = IniFileReadString(server_ini, "Path", "InBox", "");
  temp_dir_ = IniFileReadString(server_ini, "Path", "TempDir", "");
  global_files_dir_ = IniFileReadString(server_ini, "Path", "GlobalFilesDir", "");
  files_dir_ = IniFileReadString(server_ini, "Path", "EntitiesFilesDir", "");
  files_delivery_ = IniFileReadString(server_ini, "Path", "DeliveryFilesDir", "");
  schemas_dir_ = IniFileReadString(server_ini, "Path", "SchemasDir", "");
  config_dir_ = WithSeparator(exe_dir.string());
  database_server_params_ = config_dir_ + "db.ini";
  std::string language = IniFileReadString(server_ini, "BrulonFrontEnd", "DefaultLanguage", "SP");
  default_language_ = language.empty() ? "SP" : language;
}

void TZRKServerController::LoadDealerConfig(const std::filesystem::path& exe_dir) {
  LoadServerConfigINIDirectories(exe_dir / "server.ini");
  config_dir_ = WithSeparator(exe_dir.string());
  database_server_params_ = config_dir_ + "db.ini";
}

}  // namespace brulon
