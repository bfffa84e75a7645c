/*
 * Answers stamping requests with outcomes set beforehand and writes each into the invoice's
 * database row before the reply goes out. The constructor registers a responder that passes calls
 * to Answer, which picks the outcome by IdUnico or falls back to the default and hands it to the
 * writer with the token's entity and company. The writer made by DatabaseStampWriter finds the
 * entity's database through the global one, then updates the row there. The double's mutex covers
 * only the outcomes; the writer has a lock of its own for its connection.
 */
#include "api_standin/stamping_double.h"

#include <stdexcept>

#include "base/dataset.h"
#include "db/database0.h"

namespace brulon {
namespace {

constexpr const char* kStampPath = "/Services/ServiceCFDI/Cfdi40CreateTFDFromIni";

// The writer passes no parameter for *globaldatabase* or for *database* below; it sets those names
// in DatabaseParams before the statement runs.
constexpr std::string_view kSelectEntityDatabase =
    "SELECT Database_Connection FROM *globaldatabase*.entities WHERE Id = '*stampentity*'";
// Sets the three columns together, so a new outcome also overwrites the XML of an earlier one when
// it fills in only last_status.
constexpr std::string_view kWriteOutcome =
    "UPDATE *database*.electronic_invoice SET Status = *stampstatus*, Last_Status = '*stamplast*', "
    "XML = '*stampxml*' WHERE Company = '*stampcompany*' AND Unique_Id = '*stampunique*'";

// Adds the asterisks: "stampentity" becomes "*stampentity*", which must match the mark in the SQL
// text exactly.
TSqlParam Text(const std::string& name, std::string value) { return TSqlParam{"*" + name + "*", std::move(value)}; }

}  // namespace

TStampWriter DatabaseStampWriter(const TZRKDBConnectionProperties& properties) {
  struct Connection {
    std::mutex mutex;
    TZRKDatabase0 gateway;
  };
  // Shared, because std::function needs a copyable target and a mutex cannot be copied. Copies of
  // the writer therefore use the same connection and lock.
  auto connection = std::make_shared<Connection>();
  connection->gateway.DBConnectionProperties() = properties;
  return [connection](const std::string& entity, const std::string& company, const std::string& unique_id,
                      const TStampOutcome& outcome) {
    // Held across lookup and update: another call in between could switch EntityDatabase and send
    // this update to the wrong company database.
    std::lock_guard lock(connection->mutex);
    TZRKDatabase0& gateway = connection->gateway;
    gateway.DatabaseParams().GlobalDatabase = gateway.DBConnectionProperties().GlobalDatabase;
    TQuery found("stamp entity");
    std::string answer = gateway.OpenDataset(found, kSelectEntityDatabase, "", "", "stamping double",
                                             {Text("stampentity", entity)});
    if (answer != "OK") throw std::runtime_error(answer);
    if (found.IsEmpty()) throw std::runtime_error("no entity " + entity);
    gateway.DatabaseParams().EntityDatabase = found.AsString("Database_Connection");
    TQuery write("stamp write");
    answer = gateway.ExecuteQuery(write, kWriteOutcome,
                                  {Text("stampstatus", std::to_string(outcome.status)),
                                   Text("stamplast", outcome.last_status), Text("stampxml", outcome.xml),
                                   Text("stampcompany", company), Text("stampunique", unique_id)});
    if (answer != "OK") throw std::runtime_error(answer);
  };
}

TStampingDouble::TStampingDouble(TApiStandin& standin, TStampWriter writer) : writer_(std::move(writer)) {
  standin.Script(kStampPath, [this](const TRecordedCall& call) { return Answer(call); });
}

void TStampingDouble::SetOutcome(const std::string& unique_id, TStampOutcome outcome) {
  std::lock_guard lock(mutex_);
  outcomes_[unique_id] = std::move(outcome);
}

void TStampingDouble::SetDefaultOutcome(std::optional<TStampOutcome> outcome) {
  std::lock_guard lock(mutex_);
  default_ = std::move(outcome);
}

TStandinAnswer TStampingDouble::Answer(const TRecordedCall& call) {
  // A call without IdUnico is looked up under an empty id, so it too can get the default outcome.
  auto id = call.parameters.find("IdUnico");
  const std::string unique_id = id == call.parameters.end() ? std::string() : id->second;
  TStampOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    auto found = outcomes_.find(unique_id);
    if (found != outcomes_.end()) outcome = found->second;
    else if (default_) outcome = *default_;
    else return TStandinAnswer::Error(404, "no stamping outcome for " + unique_id);
  }
  if (call.token_company.empty()) return TStandinAnswer::Error(401, "the call carries no company token");
  // Runs after mutex_ is released, so a slow database does not hold up SetOutcome or other
  // lookups.
  if (outcome.status != 10) writer_(call.token_entity, call.token_company, unique_id, outcome);
  // Checked after the write: status 70 with http_error 500 leaves a stamped row behind a call that
  // looks failed to the client.
  if (outcome.http_error) return TStandinAnswer::Error(outcome.http_error, "stamping failed");
  return TStandinAnswer::Value("{\"Status\": " + std::to_string(outcome.status) + "}");
}

}  // namespace brulon
