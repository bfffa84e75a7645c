#pragma once
// The steps the four electronic-accounting documents share: reading the
// request row, the company's tax id and the file base name, the root's
// schema attributes, the value forms, and the finishing of the file (saved
// with a byte-order mark, zipped into an attachment, the row closed).
// Private to the econta library.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/dataset.h"
#include "base/value.h"
#include "db/sql_dialect.h"
#include "cfdi/xml/xml_node.h"

namespace brulon {
class TZRKUserSession;
}

namespace brulon::econta {

// Written where a required value is missing.
inline constexpr std::string_view kErrorMark = "*Error*";
inline constexpr std::string_view kFlaggedDescription = "***ERROR*** Faltan datos requeridos, revisar archivo.";
inline constexpr std::string_view kFlaggedOutcome = "Error, falta de datos requeridos.";
inline constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kSettingsSection = "processSATeConta1_3";

struct TEContaRequest {
  std::string id;
  TQuery row{"process"};
  std::string company;
  int64_t year = 0;     // the leading digits of Parameters_0, 0 without
  std::string month;    // Parameters_1, "0" put before one character
  std::string Parameter(int index) const;
};

// A one-character month gets a "0" in front; others stay as they are.
std::string PaddedMonth(std::string_view month);
// The two texts a month column may hold a month in, without and with its
// leading zero ("5", "05"), as parameters "econtamonthshort" and
// "econtamonthtwo": a statement compares the column itself with them (IN),
// so that an index of the month serves it. A month that is not a number is
// both texts as it stands.
TSqlParams MonthTextParams(std::string_view month);
// Reads request row `id`. False when the query found no row; a failing
// query throws, so that the request stays pending.
bool ReadEContaRequest(TZRKUserSession& session, std::string_view id, TEContaRequest& request);
// Opens the legal_entities row of `company` into `entity`: the query's answer.
std::string OpenCompany(TZRKUserSession& session, std::string_view company, TQuery& entity);
// Tax id + year + two-digit month + suffix ("AAA010101AAA202405CT").
std::string FileBaseName(std::string_view tax_id, int64_t year, std::string_view month, std::string_view suffix);

// Told as a journal is begun (journal entries and auxiliary folios, with its
// count from 1, and the stage reached: the folios' stage number, 0 for
// journal entries) and again after each progress line; tests use it to watch
// the progress or to interrupt a run.
using TJournalObserver = std::function<void(int journal_count, int stage, bool after_progress)>;
inline void Notify(const TJournalObserver& observer, int journal_count, int stage, bool after_progress) {
  if (observer) observer(journal_count, stage, after_progress);
}

// Tracks whether the builder wrote an error mark: a document is flagged by
// its builder, never by what user text happens to hold.
class TErrorMarks {
 public:
  std::string ValueOrMark(std::string_view value) {
    if (!value.empty()) return std::string(value);
    marked_ = true;
    return std::string(kErrorMark);
  }
  std::string Mark() {
    marked_ = true;
    return std::string(kErrorMark);
  }
  bool Marked() const { return marked_; }

 private:
  bool marked_ = false;
};

// "xsi:schemaLocation" (the namespace, a blank, the namespace + "/" +
// schema file) and "xmlns:xsi", in this order or the other.
void WriteSchemaAttributes(const TXMLNode& root, std::string_view namespace_uri, std::string_view schema_file,
                           bool location_first);

// Value forms. A date as yyyy-mm-dd (a null date is day 0, 1899-12-30).
std::string DateText(const Value& value);
// An amount of the schemas' t_Importe (two decimals): rounded halves to
// even, without trailing zeros ("12.5", "0", "-20").
std::string AmountText(double value);
// An exchange rate (five decimals), likewise.
std::string RateText(double value);
double NumberOf(const Value& value);  // 0 for null

// The text of the finished document (finishing steps 1 and 3): the
// default-namespace declaration becomes one of `prefix`, each tag text
// gets the prefix after its "<" or "</", and the XML declaration goes in
// front. Attribute values are never touched.
std::string PrefixedDocumentText(std::string_view root_xml, std::string_view prefix,
                                 std::initializer_list<std::string_view> tags);

// A saved document: the temporary file and its bytes.
struct TSavedDocument {
  std::filesystem::path file;
  std::string bytes;
};
// Saves `text` as UTF-8 with a byte-order mark and a final CR LF to the
// session's temporary folder, named entity id + new record id + extension.
TSavedDocument SaveDocumentFile(TZRKUserSession& session, std::string_view text, bool flagged);

// How a request row is closed.
struct TCloseRequest {
  std::string outcome;                  // "OK..." ends at 70, anything else at 9
  const TSavedDocument* saved = nullptr;  // attached (zipped) when there is one
  std::string base_name;                // the attachment's name and entry (+ ".xml")
  bool flagged = false;                 // the attachment's description reports it
  std::string_view schema;              // checked before "OK..." is written (econta_schema.h)
  bool delivery_file = true;            // 70 also stores the file in Delivery_File
  bool delivery_time = true;
  // The outcome when attaching or closing fails, from the failure's message.
  std::function<std::string(const std::string&)> on_error;
};
// The outcome of a request whose document or attachment failed: on_error's
// text of the request, but for the database gone or a resource of the
// machine run out, whose reason is kept so that the row waits for it
// instead of ending at 9 with a text that names no cause.
std::string FailedOutcome(TZRKUserSession& session, const TCloseRequest& close, const std::exception& error);
// Attaches the document and writes the row as one unit; the temporary file
// goes once the row is at 70. Answers the outcome written.
std::string CloseRequest(TZRKUserSession& session, const TEContaRequest& request, TCloseRequest close);

// The entity's heartbeat (entities.ProcessServer_LastDateTime) and the
// request's progress line; both written at once, outside any unit.
void WriteProgress(TZRKUserSession& session, std::string_view request_id, std::string_view text);

}  // namespace brulon::econta
