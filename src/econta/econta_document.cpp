// The shared steps of the electronic-accounting documents.
#include "econta/econta_document.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "base/date_time.h"
#include "base/numbers.h"
#include "base/resource_failure.h"
#include "base/strings.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "econta/econta_schema.h"
#include "office/memory_stream.h"
#include "office/zip_helpers.h"

namespace brulon::econta {

namespace {

constexpr std::string_view kTag = "TprocessSATeConta1_3";
constexpr std::string_view kSelectCompany = "SELECT * FROM *database*.[legal_entities] where [Id]='*currentid*';";
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// Turns a refused answer into an exception, so that a failing step inside a try block skips the
// steps after it, the commit included.
void Check(const std::string& result) {
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// The index is the column's own number: 2 reads Parameters_2. The row must have been read by
// ReadEContaRequest before.
std::string TEContaRequest::Parameter(int index) const {
  return row.AsString("Parameters_" + std::to_string(index));
}

std::string PaddedMonth(std::string_view month) {
  return CharacterCount(month) == 1 ? "0" + std::string(month) : std::string(month);
}

TSqlParams MonthTextParams(std::string_view month) {
  const std::string text(Trim(month));
  std::string brief = text, two = text;
  // "5" and "05" both give "5" and "05", while 12 gives "12" twice. Numbers outside 0 to 99 keep
  // their trimmed text in both parameters, as no two-character form fits them.
  if (const std::optional<int64_t> number = ParseInteger(text); number && *number >= 0 && *number <= 99) {
    brief = std::to_string(*number);
    two = *number < 10 ? "0" + brief : brief;
  }
  return {statements::Param("econtamonthshort", brief), statements::Param("econtamonthtwo", two)};
}

bool ReadEContaRequest(TZRKUserSession& session, std::string_view id, TEContaRequest& request) {
  request.id = std::string(id);
  if (!statements::ReadProcessRow(session, request.row, id, kTag)) return false;
  request.company = request.row.AsString("Company");
  request.year = LeadingWholeNumber(request.row.AsString("Parameters_0"));
  request.month = PaddedMonth(request.row.AsString("Parameters_1"));
  return true;
}

// An accepted answer does not mean that a row was found; the caller has to test the dataset for
// emptiness as well.
std::string OpenCompany(TZRKUserSession& session, std::string_view company, TQuery& entity) {
  return session.OpenDataset(entity, kSelectCompany, "", company, kTag);
}

std::string FileBaseName(std::string_view tax_id, int64_t year, std::string_view month, std::string_view suffix) {
  return std::string(tax_id) + std::to_string(year) + std::string(month) + std::string(suffix);
}

void WriteSchemaAttributes(const TXMLNode& root, std::string_view namespace_uri, std::string_view schema_file,
                           bool location_first) {
  const std::string location =
      std::string(namespace_uri) + " " + std::string(namespace_uri) + "/" + std::string(schema_file);
  if (location_first) {
    root.SetAttribute("xsi:schemaLocation", location);
    root.SetAttribute("xmlns:xsi", kXsiNamespace);
  } else {
    root.SetAttribute("xmlns:xsi", kXsiNamespace);
    root.SetAttribute("xsi:schemaLocation", location);
  }
}

std::string DateText(const Value& value) {
  const TDateParts parts = DecodeDateTime(value.IsNull() ? TDateTime{0} : value.AsDateTime());
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
  return text;
}

// Halves go to the even neighbour: 0.125 becomes "0.12" and 0.375 becomes "0.38".
std::string AmountText(double value) { return FormatGeneral(RoundHalfEven(value, 2)); }

std::string RateText(double value) { return FormatGeneral(RoundHalfEven(value, 5)); }

double NumberOf(const Value& value) { return NoNullNumber(value).AsFloat(); }

// Works in two passes over the serialised text: the first copies it while renaming the default
// declaration, the second puts the prefix into the listed tags. A tag missing from the list keeps
// its unprefixed name.
std::string PrefixedDocumentText(std::string_view root_xml, std::string_view prefix,
                                 std::initializer_list<std::string_view> tags) {
  // The default declaration is renamed only where it is an attribute name:
  // the same letters inside a quoted value stay as written.
  constexpr std::string_view kDefault = "xmlns=";
  std::string text;
  text.reserve(root_xml.size() + 64);
  bool in_value = false;
  for (size_t i = 0; i < root_xml.size(); ++i) {
    const char c = root_xml[i];
    // Each double quote flips the state, which relies on values being quoted with double quotes
    // and on quotes inside them being escaped.
    if (c == '"') in_value = !in_value;
    if (!in_value && root_xml.compare(i, kDefault.size(), kDefault) == 0) {
      text.append("xmlns:").append(prefix).append("=");
      // The loop's own increment steps over the last character of the match, hence one less here.
      i += kDefault.size() - 1;
      continue;
    }
    text += c;
  }
  // A tag text cannot occur inside a value: the serialiser escapes "<" there.
  for (std::string_view tag : tags) {
    // The prefix goes behind "<" or "</": with RepAux, "</DetAuxFol>" becomes
    // "</RepAux:DetAuxFol>". A prefixed tag no longer matches any listed text, so the order of the
    // list does not matter.
    const size_t name_at = tag.starts_with("</") ? 2 : 1;
    std::string prefixed(tag.substr(0, name_at));
    prefixed.append(prefix).append(":").append(tag.substr(name_at));
    ReplaceAll(text, tag, prefixed);
  }
  return std::string(kDeclaration) + text;
}

TSavedDocument SaveDocumentFile(TZRKUserSession& session, std::string_view text, bool flagged) {
  TZRKServerController* controller = session.ZRKServerController();
  if (!controller) throw std::logic_error("the session has no server controller");
  TSavedDocument saved;
  saved.file =
      controller->RequireTempDirectory() + session.EntityId() + session.NewId10() + (flagged ? ".txt" : ".xml");
  // Five more bytes: three for the byte-order mark and two for the line end. The same bytes are
  // kept in memory, so the schema check, the attachment and the delivery file need not read the
  // file back.
  saved.bytes.reserve(text.size() + 5);
  saved.bytes.append("\xEF\xBB\xBF").append(text).append("\r\n");
  WriteFileBytes(saved.file, saved.bytes);
  return saved;
}

// Of the close request only on_error is used, so a builder may call this before the other fields
// are filled.
std::string FailedOutcome(TZRKUserSession& session, const TCloseRequest& close, const std::exception& error) {
  if (!close.on_error || NotTheRowsFault(session, error.what())) return std::string("Error: ") + error.what();
  return close.on_error(error.what());
}

// Runs the schema check first, then hands WorkQueueRow two functions: one attaches the document
// and yields the outcome, the other writes that outcome to the row. Without a saved document the
// outcome is written as it came.
std::string CloseRequest(TZRKUserSession& session, const TEContaRequest& request, TCloseRequest close) {
  std::string outcome = close.outcome;
  // A document goes out only when its schema takes it; one refused ends the
  // row with the schema's first complaint.
  if (IsOkResult(outcome) && close.saved && !close.schema.empty()) {
    // Only an accepted outcome is checked. A flagged document arrives with an error outcome and is
    // attached unchecked, since its error marks are there for the user to find.
    TZRKServerController* controller = session.ZRKServerController();
    if (!controller) throw std::logic_error("the session has no server controller");
    const std::string complaint =
        SchemaComplaint(controller->SchemasDirectory() + std::string(close.schema), close.saved->bytes);
    if (!complaint.empty()) {
      // Leaves the bare file name for the message. Without a slash, rfind gives npos and adding 1
      // wraps to 0, which keeps the whole text.
      const std::string_view schema = close.schema.substr(close.schema.rfind('/') + 1);
      outcome = "Error: " + std::string(schema) + ": " + complaint;
    }
  }
  // The attachment and the row's end are one unit: an attachment that fails
  // ends the row with its reason, an end that cannot be written leaves no
  // attachment and the request waits for the next cycle.
  bool attached = false;
  bool ended = false;
  // The document's file goes once it is attached, and with a unit that was
  // undone (the row waits and makes it again in the next cycle); the file of
  // a document that ended its row at 9 stays for a look at what was wrong.
  const std::filesystem::path no_file;
  TRemoveAtEnd remove_at_end(close.saved ? close.saved->file : no_file);
  const std::string written = WorkQueueRow(
      session, request.id, kTag,
      [&]() -> std::string {
        // Set afresh at the start, so that a run of this function never goes by the result of an
        // earlier one.
        attached = false;
        if (!close.saved) return outcome;
        try {
          // The attachment has a guard of its own, committed only after Check has accepted the
          // answer. The ending of the row is thus still to be written when an attachment fails.
          TTransactionGuard attachment(session);
          TMemoryStream file(close.saved->bytes);
          TMemoryStream zip;
          AddStreamToZipStream(file, close.base_name + ".xml", zip);
          Check(AttachFileToRow(session, request.id, request.company, close.base_name, zip.Bytes(), nullptr,
                                close.flagged ? kFlaggedDescription : std::string_view()));
          attachment.Commit();
        } catch (const std::exception& e) {
          // A transaction conflict is passed on to WorkQueueRow; made into an outcome here, it
          // would end the row for a passing clash.
          if (IsTransactionConflict(e.what())) throw;
          return FailedOutcome(session, close, e);
        }
        attached = true;
        return outcome;
      },
      [&](const std::string& result) {
        TFinishOptions options;
        options.record_delivery_time = close.delivery_time;
        const std::string finished = FinishQueueRow(session, request.id, result, options);
        // The delivery file is stored only behind a row that ended well with its document
        // attached, and its answer then replaces that of the ending, so a failure to store it is
        // reported as the result.
        if (IsOkResult(finished) && IsOkResult(result) && close.delivery_file && attached)
          return SetRowDeliveryFile(session, request.id, close.saved->bytes);
        return finished;
      },
      &ended);
  // Three cases: a row not ended lets the file go, a row ended well with its attachment lets it go
  // too, and any other ended row keeps it. A flagged document is attached, yet its outcome is an
  // error, so its file stays.
  if (ended && !(attached && IsOkResult(written))) remove_at_end.Keep();
  return written;
}

void WriteProgress(TZRKUserSession& session, std::string_view request_id, std::string_view text) {
  // Neither answer is checked: a lost progress line must not stop the document.
  session.UpdateRow(TSchemaDatabase::Global, "entities", {{"Id", Value(session.EntityId())}},
                    {{"ProcessServer_LastDateTime", Value::DateTime(Now())}});
  session.UpdateRow("process", request_id, {{"Last_Status_Info", Value(text)}});
}

}  // namespace brulon::econta
