#pragma once
// The file-system places of one worker (temporary files, certificates,
// inbox, global and entity files, delivery), the path of "db.ini", the
// folder of the executable and the default language, and the worker's own
// record-id generator. Every thread that runs work owns one controller.
//
// Directories are used exactly as configured: nothing adds a separator, so
// each one in "server.ini" ends with "/", and users append names directly
// (temporary folder + entity id + "/" + file name). Nothing creates a folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/id_manager.h"

namespace brulon {

// The section of "server.ini" that holds the service's own keys.
inline constexpr std::string_view kServiceSection = "BrulonBackEnd";

class TZRKServerController {
 public:
  TZRKServerController() = default;

  const std::string& FilesDirectory() const { return files_dir_; }
  void SetFilesDirectory(std::string value) { files_dir_ = std::move(value); }
  const std::string& CertificatesDirectory() const { return certificates_dir_; }
  void SetCertificatesDirectory(std::string value) { certificates_dir_ = std::move(value); }
  const std::string& TempDirectory() const { return temp_dir_; }
  void SetTempDirectory(std::string value) { temp_dir_ = std::move(value); }
  const std::string& ConfigDirectory() const { return config_dir_; }
  void SetConfigDirectory(std::string value) { config_dir_ = std::move(value); }
  const std::string& InBoxDirectory() const { return inbox_dir_; }
  void SetInBoxDirectory(std::string value) { inbox_dir_ = std::move(value); }
  const std::string& GlobalFilesDirectory() const { return global_files_dir_; }
  void SetGlobalFilesDirectory(std::string value) { global_files_dir_ = std::move(value); }
  const std::string& FilesDelivery() const { return files_delivery_; }
  void SetFilesDelivery(std::string value) { files_delivery_ = std::move(value); }
  const std::string& DatabaseServerParams() const { return database_server_params_; }
  void SetDatabaseServerParams(std::string value) { database_server_params_ = std::move(value); }
  // The SAT schemas the server checks its documents against: "SchemasDir" of
  // section "Path", by default the folder "schemas/" beside the executable,
  // where the build puts them. Subfolders mirror the authority's paths
  // ("ContabilidadE/1_3/PolizasPeriodo/PolizasPeriodo_1_3.xsd").
  std::string SchemasDirectory() const;
  void SetSchemasDirectory(std::string value) { schemas_dir_ = std::move(value); }
  const std::string& DefaultLanguage() const { return default_language_; }
  void SetDefaultLanguage(std::string value) { default_language_ = std::move(value); }

  // The temporary and in-box directories for work that writes or scans
  // there: an unset one throws std::runtime_error naming its server.ini key,
  // so that nothing lands relative to the working directory.
  const std::string& RequireTempDirectory() const;
  const std::string& RequireInBoxDirectory() const;

  // Removes what a run of entity `entity_id` that never ended (the server
  // was killed) left in the temporary directory: every work file of the
  // server's carries the entity's id at the start of its name
  // ("<entity><id>.xml", "cfdi33_<entity>_<id>.pdf") or lies in the entity's
  // folder there. Files of other programs and entities stay; how many
  // entries went is the answer. An id that is no plain name removes nothing.
  int RemoveEntityTemporaryFiles(std::string_view entity_id) const;

  // A key of the service's own section of "server.ini" in ConfigDirectory();
  // the default without the file or the key.
  std::string ServiceSetting(std::string_view key, std::string_view default_value) const;

  // Whether "server.ini" switches the dispatch row of that name off
  // (ExecuteProcess_<name>, else ExecuteProcess_Default, not "true"), so its
  // process never runs: a row waiting for what it brings waits for ever.
  bool ProcessSwitchedOff(std::string_view row_name) const;

  // The next id of the controller's own generator.
  std::string NewId10() { return id_manager_.NewId10(); }

  // The dealer's reading of section "Path" of `server_ini`: "TempDir",
  // "CertificatesDir", "InBox" and "GlobalFilesDir", each defaulting to the
  // temporary folder (TMPDIR, else /tmp) + "/"; a missing file gives empty
  // texts. Other properties are not touched.
  void LoadServerConfigINIDirectories(const std::filesystem::path& server_ini);

  // A worker's start-up (entity runner, report worker): the six directories
  // of section "Path" with empty defaults, "DefaultLanguage" of section
  // "BrulonFrontEnd" (default "SP"), ConfigDirectory = `exe_dir` + "/" and
  // DatabaseServerParams = that + "db.ini". `server_ini` is usually in `exe_dir`.
  void LoadWorkerConfig(const std::filesystem::path& server_ini, const std::filesystem::path& exe_dir);

  // The dealer's start-up: LoadServerConfigINIDirectories of
  // `exe_dir`/server.ini, ConfigDirectory and DatabaseServerParams as above.
  void LoadDealerConfig(const std::filesystem::path& exe_dir);

 private:
  std::string files_dir_;
  std::string certificates_dir_;
  std::string temp_dir_;
  std::string config_dir_;
  std::string inbox_dir_;
  std::string global_files_dir_;
  std::string files_delivery_;
  std::string database_server_params_;
  std::string default_language_;
  std::string schemas_dir_;
  TZRKIdManager id_manager_;
};

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path ExecutableDirectory();
// The temporary folder: TMPDIR when set, else /tmp; with a trailing "/".
std::string TempFolderWithSeparator();

// Removes a unit's work file when the unit's scope ends, whatever the way
// (done, undone, thrown through), so that nothing is left in the temporary
// folder for a unit that runs again. It holds the path by reference: the
// file may be named after the guard is made; an empty path removes nothing.
class TRemoveAtEnd {
 public:
  explicit TRemoveAtEnd(const std::filesystem::path& path) : path_(path) {}
  ~TRemoveAtEnd();
  TRemoveAtEnd(const TRemoveAtEnd&) = delete;
  TRemoveAtEnd& operator=(const TRemoveAtEnd&) = delete;
  // The file stays after all.
  void Keep() { keep_ = true; }

 private:
  const std::filesystem::path& path_;
  bool keep_ = false;
};

}  // namespace brulon
