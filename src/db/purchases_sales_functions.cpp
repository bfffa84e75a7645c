// Local time by state.
#include "db/purchases_sales_functions.h"

#include <stdexcept>
#include <string_view>

#include "base/dataset.h"
#include "base/value.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {

namespace {

constexpr std::string_view kTag = "TProcessPurchasesSalesFunctions ValidatePurchaseMaster";
constexpr std::string_view kSelectCompanyZip =
    "SELECT [Zip_Code] from *database*.[legal_entities] WHERE [Id]='*company*' ";
constexpr std::string_view kSelectState =
    "SELECT [c_Estado] from *globaldatabase*.[sat_codigopostal] WHERE [c_CodigoPostal]='*currentid*' ";
constexpr std::string_view kTwoHoursBack = "SELECT DATE_ADD(NOW(), INTERVAL -2 HOUR)AS local_DateTime;";
constexpr std::string_view kOneHourBack = "SELECT DATE_ADD(NOW(), INTERVAL -1 HOUR)AS local_DateTime;";

// The offsets are fixed: the states keep no daylight-saving rule here.
std::string_view OffsetQueryOf(std::string_view state) {
  // The codes are compared exactly, so any other spelling falls through to the empty view, which
  // DateTimeZone reads as no correction.
  if (state == "BCN") return kTwoHoursBack;
  if (state == "BCS" || state == "CHH" || state == "NAY" || state == "SIN" || state == "SON") return kOneHourBack;
  return {};
}

}  // namespace

TDateTime TprocessPurchasesSalesFunctions::DateTimeZone(TDateTime DateTime, const std::string& zipCode) {
  // The session pointer starts out null, so SetZRKUserSession must come before the first call.
  if (!FZRKUserSession) throw std::logic_error("TprocessPurchasesSalesFunctions has no user session");
  TZRKUserSession& session = *FZRKUserSession;
  std::string zip = zipCode;
  if (zip.empty()) {
    TQuery company("dsZip");
    statements::Open(session, company, kSelectCompanyZip, kTag);
    // A company without a row leaves the code empty. The state lookup below still runs with it
    // and, finding no row, gives DateTime back.
    zip = company.IsEmpty() ? "" : company.AsString("Zip_Code");
  }
  TQuery state("dsState");
  statements::Open(session, state, kSelectState, kTag, zip);
  // The view points at one of the constants above or at nothing, not into the state's text, so it
  // may outlive that text.
  const std::string_view offset = OffsetQueryOf(state.IsEmpty() ? "" : state.AsString("c_Estado"));
  // Most states end here, with two queries at most; only the six shifted ones ask the database
  // server for its clock.
  if (offset.empty()) return DateTime;
  TQuery local("dsLocal");
  statements::Open(session, local, offset, kTag);
  return local.FieldByName("Local_DateTime").AsDateTime();
}

}  // namespace brulon
