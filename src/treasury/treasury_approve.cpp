// Approval of unapproved treasury documents named by a list of numbers: the
// API server recalculates each, and a confirmed one goes to 10 for posting.
#include <exception>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/strings.h"
#include "db/company_token.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/rest_client.h"
#include "treasury/process_treasury.h"

namespace brulon {
namespace {

using statements::Param;

constexpr std::string_view kTag = "TProcessTreasury ApproveTCP";

// The numbers are checked whole numbers; type and company are values.
constexpr std::string_view kSelectUnapproved =
    "SELECT [Id], [Number], [Company] FROM *database*.[treasury_master] WHERE [Type_Code]='*typecode*' "
    "AND [Number] IN (*numbers*) AND [Company]='*rowcompany*' AND [Status] < 10 ORDER BY [Number], [Id]";

constexpr std::string_view kWrongType =
    "Error: Indicar el tipo de documento a aprobar (TrCo/TrPa) en el Parámetro 1";
constexpr std::string_view kNoNumbers =
    "Error: No se indicaron los números de documentos a procesar (Texto1 separado por comas)";
constexpr std::string_view kBadNumber = "Error: Número de documento inválido: ";

// True when the answer's object under "value" has "result" true; a text
// that is not JSON raises.
bool Confirmed(const std::string& answer) {
  if (ResponseJson(answer, "").empty())
    throw std::runtime_error("la respuesta no es JSON: " + std::string(LeftCharacters(answer, 200)));
  const std::string value = ResponseJson(answer, "value");
  if (value.empty() || value.front() != '{') return false;
  return TZRKRestClient::ResponseValue(value, "result") == "true";
}

}  // namespace

std::string TProcessTreasury::ApproveTCP(const std::string& AProcessId) {
  TZRKUserSession& db = session();
  // 1-2. The row; CR, LF and tabs of the list do not count.
  TQuery row{"process"};
  std::string result = db.OpenDataset(row, "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*'", "",
                                      AProcessId, kTag);
  const bool found = !row.IsEmpty();
  const std::string company = found ? row.AsString("Company") : "";
  std::string list;
  for (char c : found ? row.AsString("Long_Parameters_0") : "")
    if (c != '\r' && c != '\n' && c != '\t') list += c;

  // 3-4. The type and the list.
  const std::string type = found ? row.AsString("Parameters_1") : "";
  if (type != "TrCo" && type != "TrPa") result = kWrongType;
  if (Trim(list).empty()) result = kNoNumbers;

  // 5. A token of the row's company, whatever the checks said.
  RequestCompanyToken(db, company);
  if (result.substr(0, 2) != "OK") return result;

  // 7. Every item must be a whole number before anything is selected.
  std::string numbers;
  for (const std::string& item : SplitByDelimiters(list, ",")) {
    const std::string number(Trim(item));
    const bool digits = !number.empty() && number.size() <= 18 &&
                        number.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return std::string(kBadNumber) + number;
    numbers += (numbers.empty() ? "'" : ",'") + number + "'";
  }
  TQuery documents{"treasury_master"};
  statements::Open(db, documents, kSelectUnapproved, kTag, "",
                   {Param("typecode", type), Param("rowcompany", company), {"*numbers*", numbers}});

  // 8. Each with a token of its own company; a failed call stops the run.
  for (documents.First(); !documents.Eof(); documents.Next()) {
    const std::string id = documents.AsString("Id");
    bool confirmed = false;
    try {
      TakeCompanyToken(db, documents.AsString("Company"));
      confirmed = Confirmed(IServiceTR(db.RestClient()).DocumentCalc(id));
    } catch (const std::exception& error) {
      return "Error: DocumentCalc " + documents.AsString("Number") + ": " + error.what();
    }
    if (confirmed) statements::Update(db, "treasury_master", id, {{"Status", TreasuryStatus::Approved}});
  }
  return "OK";
}

}  // namespace brulon
