// Journal descriptions fix: imported lines loaded with the placeholder "..."
// get the description of another line of their journal (same NumUnidenPol),
// a thousand journals per call, each journal marked examined (Status_Process
// 10) whether a text was found or not. A row waits while an auxiliary load of
// its company is pending: the lines it brings are fixed with the others.
#include <exception>
#include <string>
#include <vector>

#include "addons/falbrook/falbrook_addon.h"
#include "addons/falbrook/falbrook_steps.h"
#include "base/dataset.h"
#include "base/strings.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {

namespace {

constexpr std::string_view kTag = "Taddon_falbrook_processFiles Fix_Journals_Descriptions";
// The journals of the month still to examine, the 1,000 lowest numbers first.
constexpr std::string_view kSelectJournals =
    "SELECT DISTINCT [NumUnidenPol] FROM *database*.[gl_journals_import_detail] WHERE [Company]='*company*' "
    "AND [Anio]='*year*' AND [Mes]='*month*' AND [Concepto_Poliza]='...' "
    "AND ([Status_Process] IS NULL OR [Status_Process]<>10) ORDER BY [NumUnidenPol] LIMIT 1000";
// A real description of the journal, of any year and month.
constexpr std::string_view kSelectText =
    "SELECT [Concepto_Poliza] FROM *database*.[gl_journals_import_detail] WHERE [Company]='*company*' "
    "AND [NumUnidenPol]='*journal*' AND [Concepto_Poliza]<>'...' LIMIT 1";
// Cut to each column, so that a long text still lands.
constexpr std::string_view kFillPlaceholders =
    "UPDATE *database*.[gl_journals_import_detail] SET [Concepto_Poliza]=LEFT('*text*', 300), "
    "[Concepto_Transaccion]=LEFT('*text*', 200) WHERE [Company]='*company*' AND [NumUnidenPol]='*journal*' "
    "AND [Concepto_Poliza]='...'";
constexpr std::string_view kMarkExamined =
    "UPDATE *database*.[gl_journals_import_detail] SET [Status_Process]=10 WHERE [Company]='*company*' "
    "AND [NumUnidenPol]='*journal*'";

}  // namespace

std::string Taddon_falbrook_processFiles::Fix_Journals_Descriptions(const std::string& vid, const std::string& company) {
  TZRKUserSession& s = session();
  try {
    TQuery row{std::string(kTag)};
    if (!statements::ReadProcessRow(s, row, vid, kTag)) return "Error: no existe el registro " + vid;
    if (falbrook::WaitsForAnAuxiliaryLoad(s, kTag, vid, company)) return "In Process";
    const TSqlParams month = {statements::Param("company", company),
                              statements::Param("year", row.AsString("Parameters_1")),
                              statements::Param("month", row.AsString("Parameters_2"))};
    TQuery journals{std::string(kTag)};
    statements::Open(s, journals, kSelectJournals, kTag, {}, month);
    if (journals.IsEmpty()) return "OK";
    std::vector<std::string> numbers;
    for (journals.First(); !journals.Eof(); journals.Next()) numbers.push_back(journals.AsString("NumUnidenPol"));
    for (const std::string& number : numbers) {
      const TSqlParams keys = {statements::Param("company", company), statements::Param("journal", number)};
      // The journal's fix and its mark together: a journal is examined only
      // when both are written.
      TTransactionGuard unit(s);
      TQuery found{std::string(kTag)};
      statements::Open(s, found, kSelectText, kTag, {}, keys);
      const std::string text = found.IsEmpty() ? "" : std::string(Trim(found.AsString("Concepto_Poliza")));
      if (!text.empty()) {
        TSqlParams fill = keys;
        fill.push_back(statements::Param("text", text));
        statements::Exec(s, kFillPlaceholders, fill);
      }
      statements::Exec(s, kMarkExamined, keys);
      unit.Commit();
    }
    return "In Process";
  } catch (const std::exception& e) {
    return std::string("Error: ") + e.what();
  }
}

}  // namespace brulon
