#pragma once
// Where the PAC engines find their settings: the time-out of "server.ini"
// ([HTTPWeb] TimeOut) and "pac.ini" beside it, one section per PAC with one
// key per setting (addresses, namespaces, credentials and a CA file per
// mode). "pac.ini" holds credentials, so a file that its group or others
// may read is refused. Both files are parsed again whenever they change
// (LoadIniFileShared), so an edit takes effect at the next call.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brulon {

class TMemIniFile;

// A setting an engine needs is missing, or "pac.ini" cannot be used. The
// text names the section and key, never a value.
class EPacSetting : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kPacIniName = "pac.ini";

class TPacEnvironment {
 public:
  explicit TPacEnvironment(std::filesystem::path config_dir);

  const std::filesystem::path& ConfigDir() const { return config_dir_; }
  std::filesystem::path PacIni() const { return config_dir_ / std::string(kPacIniName); }

  // "server.ini" [HTTPWeb] "TimeOut" in milliseconds; 60000 when the file or
  // key is missing or the value is not a whole number.
  std::chrono::milliseconds TimeOut() const;

  // A value of "pac.ini"; raises EPacSetting when it is missing or empty.
  std::string Require(std::string_view section, std::string_view key) const;
  // A value of "pac.ini", or "" when missing.
  std::string Optional(std::string_view section, std::string_view key) const;

  // The settings read once for one operation: later reads of the copy come
  // from memory, "pac.ini" parsed once (a "pac.ini" that cannot be used fails
  // at the first Require, as it would have).
  TPacEnvironment Snapshot() const;

  // Writes `text` to the service log the first time this environment sees
  // `topic`, so that a warning appears once per run, not once per call.
  void WarnOnce(const std::string& topic, const std::string& text) const;

 private:
  std::string ReadValue(std::string_view section, std::string_view key) const;
  // Null when "pac.ini" is empty.
  std::shared_ptr<const TMemIniFile> ReadPacIniFile() const;

  std::filesystem::path config_dir_;
  bool snapshot_ = false;
  std::shared_ptr<const TMemIniFile> pac_ini_;  // of a snapshot; null when "pac.ini" is empty
  std::string pac_error_;
  std::chrono::milliseconds timeout_{0};
  struct Warned;
  std::shared_ptr<Warned> warned_;
};

// The key of a setting for one mode: "Production" or "Test" in front of
// `name` ("ProductionAddress", "TestPassword").
std::string ModeKey(bool production, std::string_view name);

}  // namespace brulon
