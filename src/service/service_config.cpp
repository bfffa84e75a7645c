/*
 * Turns keys of "server.ini" into typed settings and obtains the bearer token for a REST client. A
 * token request that gets no answer sets a process-wide mark with its reason, and one that brings
 * a token clears it. ApiServerAway reads that mark from any thread under the same mutex.
 */
#include "service/service_config.h"

#include <cstdint>
#include <mutex>

#include "base/ini_files.h"
#include "base/numbers.h"
#include "net/rest_client.h"
#include "base/text_case.h"

namespace brulon {

std::string TServiceConfig::Read(std::string_view section, std::string_view key, std::string_view default_value) const {
  return IniFileReadString(ServerIni(), section, key, default_value);
}

bool TServiceConfig::ServiceSwitch(std::string_view key, std::string_view default_value) const {
  // "TRUE" and "True" switch on too; "1" or "yes" counts as off.
  return LowerCase(ReadService(key, default_value)) == "true";
}

int TServiceConfig::ServerNumber() const {
  auto number = ParseInteger(ReadService("Number"));
  // The range is checked before narrowing, so 3000000000 gives 0 rather than a wrapped number.
  return number && *number >= INT32_MIN && *number <= INT32_MAX ? static_cast<int>(*number) : 0;
}

namespace {

std::mutex g_api_away_mutex;
bool g_api_away = false;
std::string g_api_away_reason;

void MarkApiServer(bool away, std::string_view reason) {
  std::lock_guard<std::mutex> hold(g_api_away_mutex);
  // Flag and reason change under one lock, so a reader never pairs one request's flag with
  // another's reason.
  g_api_away = away;
  g_api_away_reason = away ? std::string(reason) : std::string();
}

}  // namespace

std::string RequestServiceToken(TZRKRestClient& client, const TServiceConfig& config) {
  try {
    client.SetSettings(ReadRestClientSettings(LoadIniText(config.ServerIni())));
  } catch (const std::exception&) {
    // An unreadable "server.ini" keeps the default time-outs.
  }
  client.SetHost(config.ApiHost());
  std::string refusal;
  try {
    refusal = client.CreateBearerToken("SystemBackEnd", config.MasterPin(), "", "", "", "");
  } catch (const THttpError& error) {
    refusal = error.what();
    // No answer at all: the server is away, not refusing this request.
    if (HttpAnswerMissing(error)) MarkApiServer(true, refusal);
    return refusal;
  } catch (const std::exception& error) {
    refusal = error.what();
  }
  // Callers take an empty result as success, so a missing token needs a text of its own.
  if (refusal.empty() && client.BearerToken().empty()) refusal = "No bearer token";
  // An answer, a token or a refusal: the server is there.
  MarkApiServer(false, {});
  return refusal;
}

bool ApiServerAway(std::string* reason) {
  std::lock_guard<std::mutex> hold(g_api_away_mutex);
  if (reason) *reason = g_api_away_reason;
  return g_api_away;
}

}  // namespace brulon
