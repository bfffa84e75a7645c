#pragma once
// Where the service finds its settings: "server.ini" and "db.ini" in the
// configuration folder (the executable's folder unless the command line
// names another), and the keys of section "BrulonBackEnd" that the host,
// the dealer and the runners read. The file is read anew for every key, so
// an edit takes effect at the next read.

#include <filesystem>
#include <string>
#include <string_view>

#include "db/server_controller.h"

namespace brulon {

class TZRKRestClient;

class TServiceConfig {
 public:
  TServiceConfig() = default;
  explicit TServiceConfig(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path& Directory() const { return directory_; }
  std::filesystem::path ServerIni() const { return directory_ / "server.ini"; }
  std::filesystem::path DbIni() const { return directory_ / "db.ini"; }

  // A key of "server.ini"; empty when the file is missing (not the default).
  std::string Read(std::string_view section, std::string_view key, std::string_view default_value = "") const;
  std::string ReadService(std::string_view key, std::string_view default_value = "") const {
    return Read(kServiceSection, key, default_value);
  }
  // The key lower-cased equals "true".
  bool ServiceSwitch(std::string_view key, std::string_view default_value) const;

  // "Number": this server's number; 0 when missing, empty or not a number.
  int ServerNumber() const;
  // "APIRestServer_uriFull".
  std::string ApiHost() const { return ReadService("APIRestServer_uriFull"); }
  // The master PIN of token requests: "APIRestServer_MasterPIN". A secret:
  // it is sent to the API server only and never logged.
  std::string MasterPin() const { return ReadService("APIRestServer_MasterPIN"); }

 private:
  std::filesystem::path directory_;
};

// Points `client` at the API server of "server.ini", with its time-outs,
// and requests a token of type "SystemBackEnd" with the master PIN and no
// user, entity or company. Empty when a token came; otherwise why not (a
// refusal or a network failure, never the PIN).
// A request that got no answer at all (no connection, a time-out, no TLS)
// marks the API server away for the whole process, and one that got a token
// marks it back; the dealer's runs wait on that mark (ApiServerAway).
std::string RequestServiceToken(TZRKRestClient& client, const TServiceConfig& config);

// Whether the last token request of any thread got no answer; `reason`,
// when given, is why.
bool ApiServerAway(std::string* reason = nullptr);

}  // namespace brulon
