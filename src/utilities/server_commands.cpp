// Server checks and switches, tax-id clean-up of contacts, and approval of
// purchase and sales documents through the API server.
#include <exception>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/service_pauses.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/company_token.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/rest_client.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_list.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TProcessUtilities.Server";
constexpr std::string_view kApproveTag = "TProcessTreasury ApprovePS";
// With the 5000 ms pause, 13 beats hold Test_Thread for about 65 seconds.
constexpr int kHeartbeats = 13;
constexpr std::chrono::milliseconds kHeartbeatPause{5000};

// Returns a text where ReadUtilityRow returns a bool, so callers can tell a failed read, whose
// error is passed on, from a missing row, which gives kNoRecs. Either one can be returned directly
// as the command's answer.
std::string ReadRow(TZRKUserSession& session, TQuery& row, const std::string& id) {
  const std::string read = session.OpenDataset(row, "SELECT * FROM *database*.[process] WHERE [Id] = '*currentid*'",
                                               "", id, kTag);
  if (!IsOkResult(read)) return read;
  return row.IsEmpty() ? std::string(kNoRecs) : "OK";
}

// The reason an approval answer carries, empty for a clean answer.
std::string ApprovalProblem(const std::string& answer) {
  // Only an empty "error" value counts as success. A plain non-empty value and an exception both
  // go on to the second read, which looks for the message inside the error object.
  try {
    if (TZRKRestClient::ResponseValue(answer, "error").empty()) return "";
  } catch (const std::exception&) {
    // An object: the server's error document.
  }
  std::string reason;
  try {
    reason = TZRKRestClient::ResponseValue(answer, "error.message");
  } catch (const std::exception&) {
  }
  // An empty result means success to Approve_PS, so a problem without a readable message must
  // still return some text.
  return reason.empty() ? "error" : reason;
}

}  // namespace

// Cleaning a value twice gives the same result as once, which lets Clean_TaxId skip values already
// clean. For example, "ab-12/c_3" becomes "AB12C3"; characters outside the list, such as a dot,
// are kept.
std::string TProcessUtilities::CleanTaxId(std::string_view tax_id) {
  std::string clean;
  for (char c : tax_id)
    if (c != ' ' && c != '/' && c != '_' && c != '&' && c != '\\' && c != '-' && c != '|') clean += c;
  return UpperCase(clean);
}

std::string TProcessUtilities::Test_Runing(const std::string& /*AId*/) {
  TZRKUserSession& db = session();
  TQuery answer{std::string(kTag)};
  // The reference tag names the database, entity and company in the server's
  // own view of the statement.
  const std::string reference = "TProcessUtilities.Test_Runing BD:" + db.EntityDatabase() +
                                " ENTITY:" + db.EntityId() + " COMPANY:" + db.CompanyId();
  // The outer SELECT has no FROM, so it returns one row even when the entity has no
  // database_config row; the Id is then null and the check can still answer "OK".
  const std::string read =
      db.OpenDataset(answer,
                     "SELECT NOW() AS [MySQLServerDateTime], (SELECT [Id] FROM *database*.[database_config] WHERE "
                     "[Id] = '*entityid*' LIMIT 1) AS [Id]",
                     "", "", reference);
  if (!IsOkResult(read)) return "Error:";
  return "OK: Process Server Runing DB:" + db.EntityDatabase() + " Company:" + db.CompanyId() +
         " Entity Id:" + db.EntityId() + " MySQL Answer Id:" + (answer.IsEmpty() ? "" : answer.AsString("Id"));
}

std::string TProcessUtilities::Test_Thread(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  // The row's content is not used; reading it first makes a missing Id answer at once instead of
  // after the pauses.
  if (!ReadUtilityRow(db, row, AId, kTag)) return std::string(kNoRecs);
  for (int beat = 0; beat < kHeartbeats; ++beat) {
    // A plain pause: it holds the entity's run for its whole length.
    ServicePause(kHeartbeatPause);
    // One reading of the clock serves both columns, so the text and the delivery time of a beat
    // agree. As the pause comes first, the first stamp appears about five seconds after the start.
    const TDateTime now = Now();
    Update(db, "process", AId,
           {{"Last_Status_Info", "Running " + DateToDMYSlash(now) + " " + TimeToHMS(now)},
            {"Delivery_DateTime", Value::DateTime(now)}});
  }
  return "OK";
}

std::string TProcessUtilities::Process_OnOff(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  std::string message = ReadRow(db, row, AId);
  if (!IsOkResult(message)) return message;
  const std::string keyword = row.AsString("Parameters_0");
  // The match is exact, including case. It has to come before the next line, which would take
  // anything other than "Process-On" as a request to switch off.
  if (keyword != "Process-On" && keyword != "Process-Off") return "Error: Parameters_0 is not valid";
  const bool on = keyword == "Process-On";
  TQuery config{std::string(kTag)};
  // The entity's own parameters, not whichever row comes first.
  message = db.OpenDataset(config, "SELECT [Id], [Config_File] FROM *database*.[database_config] WHERE [Id] = "
                                   "'*entityid*'",
                           "", "", kTag);
  if (!IsOkResult(message)) return message;
  if (config.IsEmpty()) return "Error: No existe database_config " + db.EntityId();
  // Only the opposite setting is replaced, and the rest of the configuration text is kept. With
  // "Process-On", "ProcessServer=off" becomes "ProcessServer=on"; a text already on, or without
  // that setting, is written back unchanged and still answers "OK".
  const std::string text = StringReplaceAll(config.AsString("Config_File"), on ? "ProcessServer=off" : "ProcessServer=on",
                                            on ? "ProcessServer=on" : "ProcessServer=off");
  const std::string written = db.UpdateRow("database_config", config.AsString("Id"), {{"Config_File", text}});
  return IsOkResult(written) ? "OK" : written;
}

std::string TProcessUtilities::Clean_TaxId(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  std::string message = ReadRow(db, row, AId);
  if (!IsOkResult(message)) return message;
  TQuery contacts{std::string(kTag)};
  message = db.OpenDataset(contacts,
                           "SELECT [Id], [Tax_Id] FROM *database*.[contacts_legal_entities] WHERE [Company] = "
                           "'*company*'",
                           "", "", kTag, {{"*company*", row.AsString("Company")}});
  if (!IsOkResult(message)) return message;
  for (contacts.First(); !contacts.Eof(); contacts.Next()) {
    const std::string tax_id = contacts.AsString("Tax_Id");
    const std::string clean = CleanTaxId(tax_id);
    // Only values that change are written, so "ab-12" is updated to "AB12" and a second run leaves
    // it alone. The null test is separate because a null can read as the same empty text as its
    // cleaned form; it is stored as an empty string.
    if (clean != tax_id || contacts.FieldByName("Tax_Id").IsNull())
      Update(db, "contacts_legal_entities", contacts.AsString("Id"), {{"Tax_Id", clean}});
  }
  return "OK";
}

// Approves the documents of one type listed by number in Long_Parameters_0. Input is checked
// before the database is searched, and a token is requested only once there are documents to
// approve.
std::string TProcessUtilities::Approve_PS(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  std::string message = ReadRow(db, row, AId);
  if (!IsOkResult(message)) return message;
  // Line breaks and tabs are removed, not read as separators, so a list wrapped after a comma,
  // "12," then "13", becomes "12,13". The commas must therefore be in the text.
  std::string list;
  for (char c : row.AsString("Long_Parameters_0"))
    if (c != '\r' && c != '\n' && c != '\t') list += c;
  static const std::set<std::string> kTypes = {"PQ", "PO", "PR", "PI", "PC", "SQ", "SO", "SS", "SI", "SC"};
  const std::string type = row.AsString("Parameters_1");
  if (!kTypes.count(type))
    message = "Error: Indicar el tipo de documento a aprobar (PQ,PO,PR,PI,PC,SQ,SO,SS,SI,SC) en el Parámetro 1";
  // This test runs even if the type was refused; when both are wrong, its text replaces the
  // earlier one.
  if (Trim(list).empty())
    message = "Error: No se indicaron los números de documentos a procesar (Texto1 separado por comas)";
  if (!IsOkResult(message)) return message;
  std::vector<int64_t> numbers;
  // The text is turned into integers before it gets near the SQL, and each number then enters the
  // statement through a placeholder in params.
  message = ReadNumberList(list, numbers);
  if (!IsOkResult(message)) return message;

  const std::string company = row.AsString("Company");
  TSqlParams params{{"*type*", type}, {"*company*", company}};
  TQuery documents{std::string(kApproveTag)};
  Open(db, documents,
       "SELECT [Id], [Number] FROM *database*.[purchases_sales_master] WHERE [Type_Code] = '*type*' AND [Company] = "
       "'*company*' AND [Status] < 10 AND [Number] IN (" + NumberListPlaceholders(numbers, params) +
           ") ORDER BY [Number], [Id]",
       kApproveTag, {}, params);
  // Numbers that do not exist, or whose documents are at status 10 or above, are filtered out by
  // the query without an error. If none remain there is nothing to do, so repeating a finished row
  // answers "OK".
  if (documents.IsEmpty()) return "OK";
  // One token for the company of these documents.
  const std::string refused = RequestCompanyToken(db, company);
  if (!refused.empty()) return "Error: CreateBearerToken: " + refused;
  std::string failed;
  for (documents.First(); !documents.Eof(); documents.Next()) {
    std::string problem;
    // Each document has its own try, so one refusal or a lost connection does not keep the rest
    // from being attempted. Approvals already made stay in place when a later one fails.
    try {
      problem = ApprovalProblem(IServicePS(db.RestClient()).DocumentApprove(documents.AsString("Id")));
    } catch (const std::exception& error) {
      problem = error.what();
    }
    if (!problem.empty())
      failed += (failed.empty() ? "" : ", ") + documents.AsString("Number") + " (" + problem + ")";
  }
  // Failures are gathered into one answer, for example "101 (error), 105 (timeout)" after the
  // prefix. Any single failure makes the whole answer an error, even if other documents were
  // approved.
  return failed.empty() ? "OK" : "Error: No se aprobaron los documentos: " + failed;
}

}  // namespace brulon
