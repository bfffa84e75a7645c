#pragma once
// The back-end token of a company: a "SystemBackEnd" token for the session's
// entity and the given company, asked of the API server with the master PIN
// ("APIRestServer_MasterPIN" of "server.ini" in the server controller's
// configuration folder). The session's REST client keeps the token for the
// calls that follow. The PIN never reaches a log or an error text.

#include <string>
#include <string_view>

namespace brulon {

class TZRKUserSession;

// Empty when a token came; otherwise why not (the server's refusal or the
// network failure).
std::string RequestCompanyToken(TZRKUserSession& session, std::string_view company);

// The same, raising std::runtime_error("CreateBearerToken: " + reason) when
// the server refused; a network failure raises the client's THttpError.
void TakeCompanyToken(TZRKUserSession& session, std::string_view company);

}  // namespace brulon
