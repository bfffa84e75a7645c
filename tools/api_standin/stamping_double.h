#pragma once
// The stand-in's stamping double: Cfdi40CreateTFDFromIni writes, before it
// answers, the outcome into the electronic_invoice row of the token's company
// whose Unique_Id is the call's IdUnico, as the real server does. Outcomes
// are scripted per IdUnico, with a default for the others.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api_standin/api_standin.h"

namespace brulon {

struct TZRKDBConnectionProperties;

struct TStampOutcome {
  int status = 70;  // 70/71 with `xml`, 9 with `last_status`; 10 leaves the row as it is
  std::string last_status;
  std::string xml;
  int http_error = 0;  // the answer's status after the row is written; 0 answers 200
};

// Writes one outcome: (entity, company, unique id, outcome).
using TStampWriter = std::function<void(const std::string& entity, const std::string& company,
                                        const std::string& unique_id, const TStampOutcome& outcome)>;

// A writer on its own connection: the entity's company database is the
// Database_Connection of its row of the global table entities.
TStampWriter DatabaseStampWriter(const TZRKDBConnectionProperties& properties);

class TStampingDouble {
 public:
  // Answers `standin`'s stamping calls from now on; the double must outlive
  // the stand-in's use of it.
  TStampingDouble(TApiStandin& standin, TStampWriter writer);

  void SetOutcome(const std::string& unique_id, TStampOutcome outcome);
  // For unique ids without an outcome of their own; none: such calls answer 404.
  void SetDefaultOutcome(std::optional<TStampOutcome> outcome);

 private:
  TStandinAnswer Answer(const TRecordedCall& call);
  TStampWriter writer_;
  std::mutex mutex_;
  std::map<std::string, TStampOutcome> outcomes_;
  std::optional<TStampOutcome> default_;
};

}  // namespace brulon
