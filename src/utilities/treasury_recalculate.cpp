// Treasury recalculation: the API server recalculates every treasury
// document of a company that waits in Status 5.
#include <exception>

#include "base/dataset.h"
#include "db/company_token.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/rest_client.h"
#include "utilities/process_utilities.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "TProcessUtilities.Treasury_ReCalculate";
constexpr std::string_view kSelectWaiting =
    "SELECT [Id], [Company] FROM *database*.[treasury_master] WHERE [Company] = '*company*' AND [Status] = 5 "
    "ORDER BY [Id]";

}  // namespace

// The second argument is the queue row's Parameters_1: the status is
// always 5, whatever it says.
std::string TProcessUtilities::Treasury_ReCalculate(const std::string& ACompany, const std::string& /*AStatus*/) {
  TZRKUserSession& db = session();
  TQuery documents{std::string(kTag)};
  statements::Open(db, documents, kSelectWaiting, kTag, {}, {{"*company*", ACompany}});
  if (documents.IsEmpty()) return "OK";
  const std::string refused = RequestCompanyToken(db, documents.AsString("Company"));
  if (!refused.empty()) return "Error: CreateBearerToken: " + refused;
  // A failed call does not stop the others; the first failure is answered.
  std::string answer = "OK";
  for (documents.First(); !documents.Eof(); documents.Next()) {
    const std::string id = documents.AsString("Id");
    try {
      IServiceTR(db.RestClient()).DocumentCalc(id);
    } catch (const std::exception& error) {
      if (answer == "OK") answer = "Error: IServiceTR.DocumentCalc " + id + ": " + error.what();
    }
  }
  return answer;
}

}  // namespace brulon
