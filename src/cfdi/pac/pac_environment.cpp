/*
 * Serves PAC settings from "server.ini" and "pac.ini", read on each call or held in memory by a
 * copy made with Snapshot. Require and Optional both go through ReadValue, which chooses between
 * the file and the held copy, and Require adds the check for a blank value. ReadPacIniFile checks
 * that the file exists and its permissions before parsing it, and failures travel as EPacSetting.
 */
#include "cfdi/pac/pac_environment.h"

#include <sys/stat.h>

#include <charconv>
#include <mutex>
#include <set>

#include "base/ini_files.h"
#include "base/service_log.h"
#include "base/strings.h"

namespace brulon {

namespace {
constexpr std::chrono::milliseconds kDefaultTimeOut{60000};
}

// Copies of an environment share this through warned_, so a topic warned about by a snapshot
// counts for the original too; the mutex guards the set across them.
struct TPacEnvironment::Warned {
  std::mutex mutex;
  std::set<std::string> topics;
};

TPacEnvironment::TPacEnvironment(std::filesystem::path config_dir)
    : config_dir_(std::move(config_dir)), warned_(std::make_shared<Warned>()) {}

std::chrono::milliseconds TPacEnvironment::TimeOut() const {
  if (snapshot_) return timeout_;
  std::string text = IniFileReadString(config_dir_ / "server.ini", "HTTPWeb", "TimeOut", "60000");
  std::string_view value = Trim(text);
  long long milliseconds = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), milliseconds);
  // The whole trimmed text must be a positive number: "30000" gives 30 seconds, while "30s", "0",
  // "-5" or an overflowing value gives the default.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || milliseconds <= 0)
    return kDefaultTimeOut;
  return std::chrono::milliseconds(milliseconds);
}

TPacEnvironment TPacEnvironment::Snapshot() const {
  TPacEnvironment copy = *this;
  copy.timeout_ = TimeOut();
  try {
    copy.pac_ini_ = ReadPacIniFile();
  } catch (const EPacSetting& error) {
    // Held as text and thrown by ReadValue at the first read, from Optional as well as Require.
    copy.pac_error_ = error.what();
  }
  copy.snapshot_ = true;
  return copy;
}

std::string TPacEnvironment::ReadValue(std::string_view section, std::string_view key) const {
  if (!snapshot_) {
    const std::shared_ptr<const TMemIniFile> ini = ReadPacIniFile();
    return ini ? ini->ReadString(section, key, "") : std::string();
  }
  if (!pac_error_.empty()) throw EPacSetting(pac_error_);
  return pac_ini_ ? pac_ini_->ReadString(section, key, "") : std::string();
}

std::shared_ptr<const TMemIniFile> TPacEnvironment::ReadPacIniFile() const {
  const std::filesystem::path file = PacIni();
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) throw EPacSetting("Error: " + file.string() + " is missing");
  // Mode 0600 passes, while 0640 or 0604 is refused before the content is parsed.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    throw EPacSetting("Error: " + file.string() + " may be read by its group or others (it must be mode 0600)");
  return LoadIniFileShared(file);
}

std::string TPacEnvironment::Require(std::string_view section, std::string_view key) const {
  std::string value = ReadValue(section, key);
  // A value of blanks counts as missing, but a good value is returned untrimmed.
  if (Trim(value).empty())
    throw EPacSetting("Error: setting [" + std::string(section) + "] " + std::string(key) + " missing in " +
                      std::string(kPacIniName));
  return value;
}

std::string TPacEnvironment::Optional(std::string_view section, std::string_view key) const {
  return ReadValue(section, key);
}

void TPacEnvironment::WarnOnce(const std::string& topic, const std::string& text) const {
  {
    std::lock_guard lock(warned_->mutex);
    // insert answers false in `second` for a known topic. The log is written after the lock is
    // released, so a slow write holds up no other thread here.
    if (!warned_->topics.insert(topic).second) return;
  }
  WriteLog(text);
}

std::string ModeKey(bool production, std::string_view name) {
  return std::string(production ? "Production" : "Test") + std::string(name);
}

}  // namespace brulon
