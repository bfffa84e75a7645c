// SAT 69-B taxpayer list: loaded from the authority's ZIP of CSV files into
// the global list, written onto the company's CFDIs, and the company's own
// blacklist of issuers with their resolution dates.
#include <stdexcept>
#include <vector>

#include "base/dataset.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/spreadsheet_readers.h"
#include "office/zip_helpers.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TProcessUtilities.SAT69B";
constexpr std::string_view kUnknown = "Error Desconocido";
constexpr std::string_view kInvalidZip = "Error: Archivo ZIP Inválido";
constexpr std::string_view kCannotLoad = "Error: No se puede cargar el archivo";
constexpr std::string_view kNoTaxpayers = "Error: El archivo no contiene contribuyentes";
constexpr std::string_view kTitle = "Listado completo de contribuyentes (Artículo 69-B del CFF)";

// Only the attachment with the lowest Id is read, so a second file linked to the same queue row
// has no effect.
constexpr std::string_view kSelectAttachment =
    "SELECT [File] FROM *database*.[attachments] WHERE [Link_Id] = '*currentid*' ORDER BY [Id] LIMIT 1";
// There is no WHERE clause, so the whole table is emptied. LoadListFile runs it only inside the
// transaction that also inserts the new rows.
constexpr std::string_view kClearList = "DELETE FROM *globaldatabase*.[sat_lista_negra_69b]";
// One statement for the whole company: the listed situation onto every CFDI
// its taxpayer issued.
constexpr std::string_view kMarkInvoices =
    "UPDATE *database*.[electronic_invoice] e JOIN *globaldatabase*.[sat_lista_negra_69b] l "
    "ON l.[RFC] = e.[Sender_TaxId] SET e.[Status_SAT_69B] = l.[Situacion_Contribuyente] "
    "WHERE e.[Company] = '*company*'";
// DISTINCT gives one row per issuer however many invoices it has, and NOT EXISTS drops issuers
// already on this company's blacklist. A second run therefore finds nothing new. Null and empty
// tax ids are left out because they name no issuer.
constexpr std::string_view kSelectNewIssuers =
    "SELECT DISTINCT e.[Sender_TaxId] FROM *database*.[electronic_invoice] e "
    "WHERE e.[Company] = '*company*' AND e.[Type_Code] IN ('ECfdi32EgR', 'ECfdi32InR', 'ECfdi33EgR', 'ECfdi33InR') "
    "AND e.[Sender_TaxId] IS NOT NULL AND e.[Sender_TaxId] <> '' AND NOT EXISTS (SELECT 1 FROM "
    "*database*.[electronic_invoice_blacklist] b WHERE b.[Sender_TaxId] = e.[Sender_TaxId] AND b.[Company] = "
    "'*company*') ORDER BY e.[Sender_TaxId]";
// The subquery with LIMIT 1 gives one date per blacklist row even if the taxpayer is listed twice,
// and null if it is not listed. It reads sat_lista_negra, a different table from the
// sat_lista_negra_69b that the upload fills.
constexpr std::string_view kSelectBlacklist =
    "SELECT b.[Id], (SELECT n.[Fecha_resolucion_definitiva] FROM *globaldatabase*.[sat_lista_negra] n "
    "WHERE n.[rfc] = b.[Sender_TaxId] ORDER BY n.[Id] LIMIT 1) AS [Resolution] FROM "
    "*database*.[electronic_invoice_blacklist] b WHERE b.[Company] = '*company*'";

// The queue row's company; false when the row is missing.
bool RowCompany(TZRKUserSession& session, const std::string& id, std::string& company) {
  TQuery row{std::string(kTag)};
  if (!ReadUtilityRow(session, row, id, kTag)) return false;
  company = row.AsString("Company");
  return true;
}

// Any error inside the four commands answers "Error Desconocido"; the reason
// goes to the service log, where the user's answer cannot show it.
template <class Work>
std::string Guarded(TZRKUserSession& session, std::string_view command, Work work) {
  // Failures come back as a text instead of an exception, so the dispatcher treats them as an
  // answer and applies the command's closing rule. The text begins with "Error", the prefix by
  // which rules C and F choose the error status.
  try {
    return work();
  } catch (const std::exception& error) {
    WriteLog("TProcessUtilities." + std::string(command) + " (entity " + session.EntityId() + "): " + error.what(), "Err");
    return std::string(kUnknown);
  }
}

// An entry's plain name: the part after its last "/" or "\".
std::string EntryBaseName(std::string_view name) {
  // Both separators count, whichever comes last: "lista\2020/a.csv" gives "a.csv". A folder entry
  // such as "lista/" gives an empty name, which IsCsvEntry refuses.
  const size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

bool IsCsvEntry(const std::string& base_name) {
  if (base_name.empty() || base_name == "." || base_name == "..") return false;
  // The length test must come first: it keeps size() - 4 from wrapping round on short names. It
  // also asks for at least one character before the extension, so "a.CsV" passes and ".csv" alone
  // does not.
  return base_name.size() > 4 && UpperCase(base_name.substr(base_name.size() - 4)) == ".CSV";
}

// The global database the gateway's "*globaldatabase*" names.
std::string GlobalDatabaseName(TZRKUserSession& session) {
  // Insert takes a plain database name while the DELETE uses the placeholder. Both must reach the
  // same database, or the old list would be cleared in one and the new one written to another.
  return session.GlobalDatabase().empty() ? session.ZRKDatabase().DBConnectionProperties().GlobalDatabase
                                          : session.GlobalDatabase();
}

// Loads one list file into the table, replacing it; "OK" or the error.
std::string LoadListFile(TZRKUserSession& session, const TZipEntry& entry) {
  TXlsWorkbook sheet;
  try {
    sheet = ReadCsvWorkbook(entry.data, "Lista", ',');
  } catch (const std::exception&) {
    return std::string(kCannotLoad);
  }
  // The title in row 2, column 1 must equal kTitle exactly, accents included. This is checked
  // before the table is touched, so a different CSV leaves the stored list as it was.
  const std::string title = sheet.CellText(2, 1);
  if (title != kTitle) return "Error: El archivo no corresponde al \"" + std::string(kTitle) + "\"";
  // The values appended below follow the order of these columns; a change to one needs the same
  // change to the other.
  TTableRows rows("sat_lista_negra_69b", {"Id", "RFC", "Nombre", "Situacion_Contribuyente"}, TSchemaDatabase::Global);
  // Taxpayers start at row 4, with the RFC in column 2, the name in column 3 and the situation in
  // column 4. A row is skipped only when all three are empty.
  for (int line = 4; line <= sheet.RowCount(); ++line) {
    const std::string rfc = sheet.CellText(line, 2);
    if (rfc.empty() && sheet.CellText(line, 3).empty() && sheet.CellText(line, 4).empty()) continue;
    rows.Append() = {Value(session.NewId10()), Value(rfc), Value(sheet.CellText(line, 3)),
                     Value(sheet.CellText(line, 4))};
  }
  // An empty list would wipe the table for a truncated or wrong file.
  if (rows.Empty()) return std::string(kNoTaxpayers);
  // All parsing and checking is done by now, so the transaction covers just the delete and the
  // insert, and no other session should see the list half replaced.
  TTransactionGuard unit(session);
  Exec(session, kClearList);
  const std::string inserted = rows.Insert(session, GlobalDatabaseName(session));
  // Insert reports failure as text. Throwing leaves the block before Commit, so the emptied table
  // is not committed, and Guarded turns the reason into a log line.
  if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
  unit.Commit();
  return "OK";
}

}  // namespace

// Goes from the queue row to its attachment, unpacks it in memory and hands each CSV entry to
// LoadListFile. The row is read first so that a missing one answers kNoRecs before any list is
// touched.
std::string TProcessUtilities::UploadBlackListSAT69B(const std::string& AId) {
  TZRKUserSession& db = session();
  return Guarded(db, "UploadBlackListSAT69B", [&]() -> std::string {
    std::string company;
    if (!RowCompany(db, AId, company)) return std::string(kNoRecs);
    TQuery attachment{std::string(kTag)};
    Open(db, attachment, kSelectAttachment, kTag, AId);
    const std::string zip = attachment.IsEmpty() ? std::string() : attachment.FieldByName("File").AsText();
    std::vector<TZipEntry> entries;
    // A damaged ZIP is caught here to give the user its own message; left to Guarded, it would end
    // as the general unknown error.
    try {
      entries = ReadZipEntries(zip, "the SAT 69-B list");
    } catch (const EZipError&) {
      return std::string(kInvalidZip);
    }
    // In memory: no entry name ever becomes a path.
    std::string answer = "OK";
    for (const TZipEntry& entry : entries) {
      if (!IsCsvEntry(EntryBaseName(entry.name))) continue;
      answer = LoadListFile(db, entry);
      // Stopping at the first failure keeps its text as the answer; a later file that loads would
      // overwrite it with "OK".
      if (!IsOkResult(answer)) break;
    }
    return answer;
  });
}

std::string TProcessUtilities::MarkBlackListSAT69B(const std::string& AId) {
  TZRKUserSession& db = session();
  return Guarded(db, "MarkBlackListSAT69B", [&]() -> std::string {
    std::string company;
    if (!RowCompany(db, AId, company)) return std::string(kNoRecs);
    // The statement's own result is the answer. The inner join reaches only invoices whose issuer
    // is listed, so the others keep the status they had.
    return db.ExecuteQuery(kMarkInvoices, {{"*company*", company}});
  });
}

// Adds the issuers found by kSelectNewIssuers with only Id, Company and Sender_TaxId.
// BlackList_Date is left for SAT_BlackList_Table, which therefore has to run after this command to
// date the new rows.
std::string TProcessUtilities::Fill_BlackList_Table(const std::string& AId) {
  TZRKUserSession& db = session();
  return Guarded(db, "Fill_BlackList_Table", [&]() -> std::string {
    std::string company;
    if (!RowCompany(db, AId, company)) return std::string(kNoRecs);
    TQuery issuers{std::string(kTag)};
    Open(db, issuers, kSelectNewIssuers, kTag, {}, {{"*company*", company}});
    TTableRows rows("electronic_invoice_blacklist", {"Id", "Company", "Sender_TaxId"});
    for (issuers.First(); !issuers.Eof(); issuers.Next())
      rows.Append() = {Value(db.NewId10()), Value(company), Value(issuers.AsString("Sender_TaxId"))};
    const std::string inserted = rows.Insert(db, db.EntityDatabase());
    if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
    return "OK";
  });
}

// Works on the rows already in the company's blacklist and adds none. Dates are copied row by row,
// so a second run writes the same values again.
std::string TProcessUtilities::SAT_BlackList_Table(const std::string& AId) {
  TZRKUserSession& db = session();
  return Guarded(db, "SAT_BlackList_Table", [&]() -> std::string {
    std::string company;
    if (!RowCompany(db, AId, company)) return std::string(kNoRecs);
    TQuery rows{std::string(kTag)};
    Open(db, rows, kSelectBlacklist, kTag, {}, {{"*company*", company}});
    for (rows.First(); !rows.Eof(); rows.Next()) {
      // A taxpayer without a final resolution date keeps the date it had.
      const Value& resolution = rows.FieldByName("Resolution");
      if (resolution.IsNull()) continue;
      Update(db, "electronic_invoice_blacklist", rows.AsString("Id"),
             {{"BlackList_Date", Value::DateTime(resolution.AsDateTime())}});
    }
    return "OK";
  });
}

}  // namespace brulon
