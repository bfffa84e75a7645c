// Repairs of one month's journals: master sums from the lines, and
// consecutive numbers in date order.
#include <string>

#include "db/process_queue.h"
#include "ledger/journal_posting.h"
#include "ledger/period_journal_sources.h"
#include "db/statements.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTagSums = "TprocessGLEntryJournals Execute_Bulk_GLMasterDebitsCredits";
constexpr std::string_view kTagSum = "TprocessGLEntryJournals UpdateGLDebitsCredits";
constexpr std::string_view kTagRenumber = "TprocessGLEntryJournals GL_Renumbering";

// The month of a journal is the one of its Date here, not its Month column.
constexpr std::string_view kSelectMonth =
    "SELECT Id, Number FROM *database*.gl_journals_master WHERE Company = '*glcompany*' "
    "AND Date >= '*rangefrom*' AND Date < '*rangeto*'";
constexpr std::string_view kSumLines =
    "SELECT COALESCE(SUM(Debit), 0) AS Debits, COALESCE(SUM(Credit), 0) AS Credits "
    "FROM *database*.gl_journals_detail WHERE Id_Journal = '*currentid*'";

TSqlParams MonthParams(const std::string& company, int64_t year, int64_t month) {
  TSqlParams params = DateRangeParams(year, month);
  params.push_back(Param("glcompany", company));
  return params;
}

}  // namespace

std::string TprocessGLEntryJournals::Execute_Bulk_GLMasterDebitsCredits(const std::string& processId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTagSums)};
  if (!ReadProcessRow(db, row, processId, kTagSums)) return "Error: No recs";
  int64_t year = WholeNumberOrZero(row.AsString("Parameters_1"));
  int64_t month = WholeNumberOrZero(row.AsString("Parameters_2"));
  if (year == 0 || month == 0) return "Error: Falta indicar año y mes válido (Parameters_1, Parameters_2)";
  TQuery journals{std::string(kTagSums)};
  Open(db, journals, std::string(kSelectMonth) + " ORDER BY Date, Id", kTagSums, {},
       MonthParams(row.AsString("Company"), year, month));
  for (journals.First(); !journals.Eof(); journals.Next()) GL_SumDebitsCredits(journals.AsString("Id"));
  return "OK";
}

std::string TprocessGLEntryJournals::GL_SumDebitsCredits(const std::string& GLId) {
  TZRKUserSession& db = session();
  TQuery sums{std::string(kTagSum)};
  Open(db, sums, kSumLines, kTagSum, GLId);
  // An id that names no journal updates nothing.
  Update(db, "gl_journals_master", GLId,
         {{"Debits", NoNullNumber(sums.FieldByName("Debits")).AsCurrency()},
          {"Credits", NoNullNumber(sums.FieldByName("Credits")).AsCurrency()}});
  return "OK";
}

std::string TprocessGLEntryJournals::GL_Renumbering(const std::string& AProcess_Id) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTagRenumber)};
  ReadProcessRow(db, row, AProcess_Id, kTagRenumber);  // a missing row leaves every parameter empty
  auto parameter = [&](std::string_view name) {
    return row.IsEmpty() ? 0 : WholeNumberOrZero(row.AsString(name));
  };
  int64_t year = parameter("Parameters_1"), month = parameter("Parameters_2"), first = parameter("Parameters_3");
  std::string bad;
  for (auto [value, name] : {std::pair{year, "Año"}, std::pair{month, "Mes"}, std::pair{first, "Folio"}}) {
    if (value != 0) continue;
    if (!bad.empty()) bad += " , ";
    bad += name;
  }
  if (!bad.empty()) return "Error: Parámetro(s} erróneos: " + bad;
  // A journal of the month still to be made would take a number after the
  // renumbered ones, out of date order: the row waits for it (one still to
  // be posted is renumbered with the others).
  std::string producer;
  if (const std::string pending =
          JournalStillToBeMade(db, row.AsString("Company"), year, std::to_string(month), kTagRenumber, &producer);
      !pending.empty())
    throw TRowAwaitsInput(pending, producer);
  TQuery journals{std::string(kTagRenumber)};
  // Journals of the same date keep the order of their old numbers.
  Open(db, journals, std::string(kSelectMonth) + " ORDER BY Date, Number, Id", kTagRenumber, {},
       MonthParams(row.AsString("Company"), year, month));
  int64_t number = first;
  for (journals.First(); !journals.Eof(); journals.Next())
    Update(db, "gl_journals_master", journals.AsString("Id"), {{"Number", number++}});
  return "OK Último Folio=" + std::to_string(number - 1);
}

}  // namespace brulon
