#include "addons/kessa/addon_kessa_processFiles.h"

#include <exception>

#include "base/service_log.h"
#include "db/statements.h"
#include "db/transaction_guard.h"

namespace brulon {
namespace {

constexpr const char* kLines = "*database*.[gl_journals_import_detail]";

// The link a reference gives: 36 characters as they are, a longer one
// without its spaces; cut to the column, as a field assignment would be.
constexpr const char* kLinkOfReference =
    "LEFT(IF(CHAR_LENGTH(d.[Referencia]) = 36, d.[Referencia], REPLACE(d.[Referencia], ' ', '')), 50)";

// Lines not linked yet whose reference is long enough to give a link.
std::string Unlinked(const std::string& line) {
  return "d.[Referencia] <> '' AND d.[Link_UUID] IS NULL AND CHAR_LENGTH(d.[Referencia]) >= 36" + line;
}

std::string OneLine(const std::string& vid) { return vid.empty() ? "" : " AND d.[Id] = '*vid*'"; }

// The CFDI data of the lines `where` selects, matched by `link`: only a
// 36-character link with exactly one invoice of the line's company.
// Issued by the company (its tax id is the sender's, compared exactly)
// gives the receptor, else the sender. Nulls read as 0 and empty.
std::string FillData(const std::string& link, const std::string& where) {
  // STRAIGHT_JOIN: the lines drive, each finding its invoice by (Company,
  // UUID); left to itself the server may walk the invoices and join every
  // line of the company to each.
  return "UPDATE " + std::string(kLines) +
         " d STRAIGHT_JOIN *database*.[electronic_invoice] e ON e.[Company] = d.[Company] AND e.[UUID] = " + link +
         " LEFT JOIN *database*.[legal_entities] le ON le.[Id] = d.[Company] SET d.[UUID_CFDI] = COALESCE(e.[UUID], ''), "
         "d.[RFC_CFDI] = LEFT(IF(BINARY COALESCE(le.[Tax_Id], '') = BINARY COALESCE(e.[Sender_TaxId], ''), "
         "COALESCE(e.[Receptor_TaxId], ''), COALESCE(e.[Sender_TaxId], '')), 13), "
         "d.[MontoTotal_CFDI] = COALESCE(e.[Total_Amount], 0), d.[Moneda_CFDI] = LEFT(COALESCE(e.[Currency_Id], ''), 3), "
         "d.[TipCamb_CFDI] = COALESCE(e.[Currency_Exchange], 0) "
         "WHERE " + where + " AND CHAR_LENGTH(" + link + ") = 36 AND NOT EXISTS (SELECT 1 FROM "
         "*database*.[electronic_invoice] e2 WHERE e2.[Company] = e.[Company] AND e2.[UUID] = e.[UUID] "
         "AND e2.[Id] <> e.[Id])";
}

void Run(TZRKUserSession& session, const std::string& vid, bool link) {
  const TSqlParams keys = {statements::Param("vid", vid)};
  TTransactionGuard unit(session);
  if (link) {
    const std::string where = Unlinked(OneLine(vid));
    // Data first, while the lines are still told apart by their missing link.
    statements::Exec(session, FillData(kLinkOfReference, where), keys);
    // A line whose reference can give no link gets an empty one (a null
    // text reads as empty): it leaves the lines not linked yet, which the
    // index of Link_UUID reads each cycle, instead of staying there for ever.
    statements::Exec(session,
                     "UPDATE " + std::string(kLines) + " d SET d.[Link_UUID] = IF(CHAR_LENGTH(d.[Referencia]) >= 36, " +
                         kLinkOfReference + ", '') WHERE d.[Link_UUID] IS NULL" + OneLine(vid),
                     keys);
  } else {
    statements::Exec(session, FillData("d.[Link_UUID]", "d.[Link_UUID] IS NOT NULL" + OneLine(vid)), keys);
  }
  unit.Commit();
}

std::string Quietly(TZRKUserSession& session, const std::string& vid, bool link) {
  try {
    Run(session, vid, link);
  } catch (const std::exception& e) {
    WriteLog(std::string("Taddon_kessa_processFiles: ") + e.what(), "Err");
  }
  return "";
}

}  // namespace

std::string Taddon_kessa_processFiles::Execute_Bulk() { return Quietly(session(), "", true); }

std::string Taddon_kessa_processFiles::Fill_link_uuid(const std::string& vid) {
  return vid.empty() ? "" : Quietly(session(), vid, true);
}

std::string Taddon_kessa_processFiles::Fill_uuid(const std::string& vid) {
  return vid.empty() ? "" : Quietly(session(), vid, false);
}

}  // namespace brulon
