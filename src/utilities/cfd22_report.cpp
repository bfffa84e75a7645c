// Monthly report of issued and cancelled CFD 2.0 and 2.2 documents for SAT:
// one pipe-delimited line per document and event, Windows-1252 with CR LF,
// zipped and attached to the queue row.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/resource_failure.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "office/zip_helpers.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

using namespace statements;

// Turns one queue row into a stored report. CFD22_SATReporteListado checks the row's tax id and
// month, runs one query for issued and one for cancelled documents, and has ReportLine turn each
// record into text. The lines gather in one string, issued ones first, which becomes a temporary
// file, then a zip, then an attachments record linked to the row. Unusable input is answered with
// an error text, while a session without a server controller or a zip that cannot be made throws.
constexpr std::string_view kTag = "TProcessUtilities.CFD22_SATReporteListado";

constexpr std::string_view kDocuments =
    "[Type_Code] IN ('ECfdi20In', 'ECfdi20Eg', 'ECfdi22In', 'ECfdi22Eg') AND [Sender_TaxId] = '*rfc*' "
    "AND [Company] = '*company*'";
constexpr std::string_view kColumns =
    "SELECT [Receptor_TaxId], [Serie], [Number], [UUID], [DateTime], [Cancel_DateTime], [Total_Amount], "
    "[Impuestos_Traslado_IVA], [Currency_Id], [Currency_Exchange], [Type_Code] FROM *database*.[electronic_invoice] ";

// Issuer tax ids: 12 (companies) or 13 (persons) characters of letters,
// digits, "&" and "Ñ"; it becomes part of a file name.
bool IsTaxId(std::string_view text) {
  // Counts characters, not bytes: the loop header advances the count on each pass while the body
  // moves i, by two for the UTF-8 pair of Ñ. A 12-character id with one Ñ has 13 bytes and still
  // counts 12.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++characters) {
    if (text.substr(i, 2) == "\xC3\x91") {  // Ñ
      i += 2;
      continue;
    }
    const char c = text[i++];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '&')) return false;
  }
  return characters == 12 || characters == 13;
}

// "05/03/2011 14:07:09".
std::string DateAndTime(TDateTime value) { return DateToDMYSlash(value) + " " + TimeToHMS(value); }

// Fixed notation with two decimals, halves away from zero, "." always.
std::string TwoDecimals(TCurrency amount) {
  char text[48];
  // Rounded before printing because "%.2f" alone settles exact ties to the even digit: 0.125 would
  // print as 0.12, but is already 0.13 when it gets there.
  std::snprintf(text, sizeof text, "%.2f", RoundHalfAway(amount.ToDouble(), 2));
  return text;
}

// The code is matched by substring, so "ECfdi22In" gives "I" and "ECfdi20Eg" gives "E"; a code
// with none of the marks leaves the field empty.
std::string Effect(std::string_view type_code) {
  std::string effect;
  if (type_code.find("In") != std::string_view::npos) effect = "I";
  if (type_code.find("Eg") != std::string_view::npos) effect = "E";
  if (type_code.find("Tr") != std::string_view::npos) effect = "T";
  return effect;
}

std::string ReportLine(const TDataset& document, bool issue) {
  TCurrency total = document.FieldByName("Total_Amount").IsNull() ? TCurrency()
                                                                   : document.FieldByName("Total_Amount").AsCurrency();
  TCurrency vat = document.FieldByName("Impuestos_Traslado_IVA").IsNull()
                      ? TCurrency()
                      : document.FieldByName("Impuestos_Traslado_IVA").AsCurrency();
  const std::string currency = UpperCase(document.AsString("Currency_Id"));
  // Amounts in pesos or without a currency are written as stored; others are converted, so 100.00
  // at an exchange of 18.50 is reported as 1850.00.
  if (currency != "MXP" && currency != "MXN" && !currency.empty()) {
    const double exchange = NoNullNumber(document.FieldByName("Currency_Exchange")).AsFloat();
    total = TCurrency::FromDouble(total.ToDouble() * exchange);
    vat = TCurrency::FromDouble(vat.ToDouble() * exchange);
  }
  const Value& number = document.FieldByName("Number");
  const Value& when = document.FieldByName(issue ? "DateTime" : "Cancel_DateTime");
  std::string line = "|";
  line += document.AsString("Receptor_TaxId") + "|";
  line += document.AsString("Serie") + "|";
  line += (number.IsNull() ? std::string() : FormatGeneral(number.AsFloat())) + "|";
  // Reports the fourth pipe-separated part of the column, at most 20 characters of it. If the text
  // starts with a bar, the empty part before it counts as the first.
  line += std::string(LeftCharacters(TProcessUtilities::PipeField(document.AsString("UUID"), 4), 20)) + "|";
  line += (when.IsNull() ? std::string() : DateAndTime(when.AsDateTime())) + "|";
  line += TwoDecimals(total) + "|" + TwoDecimals(vat) + "|";
  line += std::string(issue ? "1" : "0") + "|" + Effect(document.AsString("Type_Code")) + "||||";
  return line;
}

// Removes the report's files however the command ends.
struct TRemoveFiles {
  std::vector<std::filesystem::path> files;
  ~TRemoveFiles() {
    // The error_code overload keeps remove from throwing, since an exception leaving a destructor
    // would end the process. A file that was not created yet is no error.
    std::error_code ignored;
    for (const auto& file : files) std::filesystem::remove(file, ignored);
  }
};

}  // namespace

// Fields count from 1: "a|b|c" with n = 2 gives "b". The text after the last bar is not consumed,
// so a larger n gives it again: "a|b" with n = 4 is "b".
std::string TProcessUtilities::PipeField(std::string_view text, int n) {
  std::string_view rest = text;
  std::string_view field;
  for (int i = 0; i < n; ++i) {
    field = {};
    if (rest.empty()) continue;
    const size_t bar = rest.find('|');
    field = rest.substr(0, bar);
    if (bar != std::string_view::npos) rest.remove_prefix(bar + 1);
  }
  return std::string(field);
}

std::string TProcessUtilities::CFD22_SATReporteListado(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  if (!ReadUtilityRow(db, row, AId, kTag)) return std::string(kNoRecs);
  const std::string company = row.AsString("Company");
  const std::string rfc = row.AsString("Parameters_1");
  if (!IsTaxId(rfc)) return "Error: RFC inválido";
  auto month = ReadYearMonth(row.AsString("Parameters_2"), row.AsString("Parameters_3"));
  if (!month) return std::string(kBadYearMonth);

  TSqlParams params = month->RangeParams();
  params.push_back({"*rfc*", rfc});
  params.push_back({"*company*", company});
  std::string report;
  // Status 75 passes this filter and the cancelled one, so a document issued and cancelled in the
  // same month gets two lines: one with its issue date and flag 1, one with its cancellation date
  // and flag 0.
  TQuery issued{std::string(kTag)};
  Open(db, issued,
       std::string(kColumns) + "WHERE " + std::string(kDocuments) +
           " AND [DateTime] >= '*from*' AND [DateTime] < '*to*' AND [Status] IN (70, 75) ORDER BY [Serie], [Folio]",
       kTag, {}, params);
  for (issued.First(); !issued.Eof(); issued.Next()) report += ReportLine(issued, true) + "\r\n";
  TQuery cancelled{std::string(kTag)};
  Open(db, cancelled,
       std::string(kColumns) + "WHERE " + std::string(kDocuments) +
           " AND [Cancel_DateTime] >= '*from*' AND [Cancel_DateTime] < '*to*' AND [Status] = 75 "
           "ORDER BY [Serie], [Folio]",
       kTag, {}, params);
  for (cancelled.First(); !cancelled.Eof(); cancelled.Next()) report += ReportLine(cancelled, false) + "\r\n";

  const TZRKServerController* controller = db.ZRKServerController();
  if (!controller) throw std::logic_error("CFD22_SATReporteListado: the session has no server controller");
  const std::filesystem::path folder = controller->RequireTempDirectory() + db.EntityId();
  std::filesystem::create_directories(folder);
  // The month has no leading zero: March 2011 gives "1", the tax id, then "32011.txt".
  const std::string file_name = "1" + rfc + std::to_string(month->month) + std::to_string(month->year) + ".txt";
  const std::filesystem::path text_file = folder / file_name;
  const std::filesystem::path zip_file = folder / (file_name + ".zip");
  // Set up before the first write, so a failure while writing or zipping still removes what
  // exists. The stream below is declared later and therefore closes before the removal.
  TRemoveFiles cleanup{{text_file, zip_file}};
  WriteFileBytes(text_file, Utf8ToAnsi(report));
  if (!ZipOneFile(zip_file, text_file, file_name)) throw std::runtime_error("Cannot zip " + file_name);
  std::ifstream zipped(zip_file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(zipped)), std::istreambuf_iterator<char>());
  Insert(db, "attachments",
         {{"Id", db.NewId10()},
          {"Link_Id", AId},
          {"Company", company},
          {"File", Value::Blob(bytes)},
          {"File_Name", file_name},
          {"File_Size", static_cast<int64_t>(bytes.size())},
          {"File_DateTime", Value::DateTime(Now())},
          {"File_Type", "std"}});
  return "OK";
}

}  // namespace brulon
