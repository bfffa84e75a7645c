/*
 * Asks the API server for a company's back-end token through the session's REST client, reading
 * the PIN from the configuration anew for each request. One helper does the asking and hands back
 * the refusal text. The two public functions differ only in whether a failure comes back as text
 * or is thrown.
 */
#include "db/company_token.h"

#include <filesystem>
#include <stdexcept>

#include "base/ini_files.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "net/rest_client.h"

namespace brulon {

namespace {

// The refusal text, empty for a token; network failures raise THttpError.
std::string AskCompanyToken(TZRKUserSession& session, std::string_view company) {
  const TZRKServerController* controller = session.ZRKServerController();
  // Without a controller there is no folder to look for the PIN in, so this counts as a refusal
  // and nothing is sent.
  if (!controller) return "the session has no server controller (no configuration folder)";
  const std::filesystem::path server_ini = std::filesystem::path(controller->ConfigDirectory()) / "server.ini";
  const std::string master_pin = IniFileReadString(server_ini, kServiceSection, "APIRestServer_MasterPIN", "");
  return session.RestClient().CreateBearerToken("SystemBackEnd", master_pin, "", "", session.EntityId(), company);
}

}  // namespace

std::string RequestCompanyToken(TZRKUserSession& session, std::string_view company) {
  try {
    return AskCompanyToken(session, company);
  } catch (const std::exception& error) {
    return error.what();  // the client's texts hold no PIN
  }
}

void TakeCompanyToken(TZRKUserSession& session, std::string_view company) {
  const std::string refused = AskCompanyToken(session, company);
  if (!refused.empty()) throw std::runtime_error("CreateBearerToken: " + refused);
}

}  // namespace brulon
