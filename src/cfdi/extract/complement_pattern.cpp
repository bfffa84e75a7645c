// The complement extractor pattern and the conversions of its workers.
#include "cfdi/extract/complement_pattern.h"

#include <exception>
#include <stdexcept>

#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "cfdi/model/cfdi_classification.h"
#include "cfdi/model/cfdi_documents.h"
#include "cfdi/xml/xml_node.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "model/schema_registry.h"

namespace brulon::complements {
namespace {

// Copies one complement of a stored CFDI into its own tables and marks the invoice as handled.
// RunComplementExtractor reads the invoice row, then hands ExtractAndClose a lambda that loads the
// XML, picks the matching Complemento children and passes them to Worker. The lambda and
// CloseInvoice share one transaction, so rows, marker and Status_Process change together or not at
// all. Conversion helpers raise on bad input, and that exception is what makes the transaction
// roll back.
constexpr std::string_view kInvoiceTable = "electronic_invoice";
constexpr std::string_view kInvoiceTag = "TProcessUtilities.CFDIs_Update_Taxes";
// Only the columns read: the row has many long texts besides the XML.
constexpr std::string_view kSelectInvoice =
    "SELECT [Id], [Company], [DateTime], [Sender_TaxId], [Sat_Complemento] "
    "FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*' ";
constexpr std::string_view kSelectXml = "SELECT [XML] FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*' ";

// The Complemento children of a stored CFDI of a version the settings
// handle; none for another version or a text that does not load.
template <class Document>
std::vector<TXMLNode> ChildrenOf(const std::string& xml) {
  Document document;
  if (!document.LoadFromString(xml)) return {};
  return ComplementChildren(document.Datos().Get_Complemento());
}

// The version is read from the text first, because it decides which document class can load it. A
// version missing from the settings gives an empty list, so the invoice closes without a marker: a
// "3.2" text with settings of "3.3" and "4.0" is never parsed.
std::vector<TXMLNode> StoredComplements(const std::string& xml, const std::vector<std::string_view>& versions) {
  const std::string version = CfdiXmlVersion(xml);
  bool handled = false;
  for (std::string_view v : versions) handled = handled || v == version;
  if (!handled) return {};
  if (version == "3.2") return ChildrenOf<TCfdi32>(xml);
  if (version == "3.3") return ChildrenOf<TCfdi33>(xml);
  if (version == "4.0") return ChildrenOf<TCfdi40>(xml);
  return {};
}

// Step 6: once per invoice; leftovers of the other tables go first.
void Worker(const TWorkerContext& context, const TComplementSettings& settings, const TXMLNode& element) {
  const TSqlParams keys = {statements::Param("eiid", context.invoice.id),
                           statements::Param("company", context.invoice.company)};
  // A master row of this invoice and company means the complement is already stored. The same test
  // stops a second matching child of one CFDI once the first has written its master row.
  TQuery master{std::string(context.tag)};
  statements::Open(context.session, master,
                   "SELECT [Id] FROM *database*.[" + std::string(settings.tables.front()) +
                       "] WHERE [Electronic_Invoice_Id]='*eiid*' AND [Company]='*company*' LIMIT 1",
                   context.tag, {}, keys);
  if (!master.IsEmpty()) return;
  // Runs inside the transaction of ExtractAndClose, so these deletions are undone when write_rows
  // raises.
  for (std::string_view table : settings.tables)
    statements::Exec(context.session,
                     "DELETE FROM *database*.[" + std::string(table) +
                         "] WHERE [Electronic_Invoice_Id]='*eiid*' AND [Company]='*company*'",
                     keys);
  TXMLDocument document;
  document.LoadFromXML(element.XML());
  settings.write_rows(context, document);
}

}  // namespace

std::vector<TXMLNode> ComplementChildren(const TXMLNode& complemento) {
  std::vector<TXMLNode> children;
  if (complemento.IsNull()) return children;
  const TXMLNodeList nodes = complemento.ChildNodes();
  // Text and comment nodes between the elements are passed over, so callers can rely on each entry
  // having an element name.
  for (int i = 0; i < nodes.Count(); ++i)
    if (nodes[i].NodeType() == TXMLNodeType::Element) children.push_back(nodes[i]);
  return children;
}

TDateTime SatDateTime(std::string_view text) {
  std::optional<TDateTime> at;
  // Only the first 19 characters count: "2024-05-01T10:20:30Z" is read without its "Z". A shorter
  // text leaves the optional empty and takes the same error path as an invalid date.
  if (text.size() >= 19) at = TryISOTextToDateTime(text.substr(0, 19));
  if (!at) throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  return *at;
}

double StrictNumber(std::string_view text) {
  const std::optional<double> number = ParseAmount(text);
  if (!number) throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return *number;
}

double NumberOrZero(std::string_view text) { return ParseAmount(text).value_or(0.0); }

Value ColumnText(std::string_view table, std::string_view column, std::string_view text) {
  // An unknown table or column raises instead of passing the text through uncut, so a misspelt
  // name shows at the first call. A column without a positive size takes the text whole.
  const TSchemaTable* t = FindSchemaTable(TSchemaDatabase::Company, table);
  const TSchemaColumn* c = t ? FindSchemaColumn(*t, column) : nullptr;
  if (!c) throw std::invalid_argument("unknown column " + std::string(table) + "." + std::string(column));
  if (c->size > 0) return Value(LeftCharacters(text, static_cast<size_t>(c->size)));
  return Value(text);
}

void InsertRows(TZRKUserSession& session, const TTableRows& rows) {
  if (rows.Empty()) return;
  const std::string answer = rows.Insert(session, session.EntityDatabase());
  // The gateway reports failure as text. Raising it here is what lets an open transaction guard
  // unwind without a commit.
  if (!IsOkResult(answer)) throw std::runtime_error(answer);
}

// The fields of `invoice` are filled only after the row is known to exist; on false the caller's
// struct is unchanged.
bool ReadInvoice(TZRKUserSession& session, const std::string& id, TInvoiceRow& invoice) {
  TQuery row{std::string(kInvoiceTag)};
  statements::Open(session, row, kSelectInvoice, kInvoiceTag, id);
  if (row.IsEmpty()) return false;
  invoice.id = id;
  invoice.company = row.AsString("Company");
  invoice.sat_complemento = row.AsString("Sat_Complemento");
  invoice.sender_tax_id = row.AsString("Sender_TaxId");
  invoice.date_time = row.FieldByName("DateTime");
  return true;
}

void CloseInvoice(TZRKUserSession& session, const TInvoiceRow& invoice, bool found, std::string_view marker) {
  TFieldValues values = {{"Status_Process", Value(0)}};
  // The substring test keeps a repeated run from adding the marker twice: "AB" with marker "C"
  // becomes "ABC", and the next run leaves "ABC" alone. The joined text is still cut to the
  // column's size.
  if (found && invoice.sat_complemento.find(marker) == std::string::npos)
    values.emplace_back("Sat_Complemento",
                        ColumnText(kInvoiceTable, "Sat_Complemento", invoice.sat_complemento + std::string(marker)));
  statements::Update(session, kInvoiceTable, invoice.id, values);
}

void ExtractAndClose(TZRKUserSession& session, const TInvoiceRow& invoice, std::string_view marker,
                     const std::function<bool()>& extract) {
  std::exception_ptr failure;
  try {
    // The guard lives inside the try block, so it is destroyed before the handler runs and the
    // closing step below starts outside the failed transaction.
    TTransactionGuard unit(session);
    const bool found = extract();
    CloseInvoice(session, invoice, found, marker);
    unit.Commit();
    return;
  } catch (...) {
    failure = std::current_exception();
  }
  // The invoice leaves its batch state also after a failure, so that a
  // batch that selected it makes progress; the first error is the one told.
  try {
    // Passing false leaves Sat_Complemento out of the update. An error here is dropped, so that
    // the caller receives the extraction's own error.
    CloseInvoice(session, invoice, false, marker);
  } catch (const std::exception&) {
  }
  std::rethrow_exception(failure);
}

void RunComplementExtractor(TZRKUserSession& session, const TComplementSettings& settings, const std::string& id,
                            std::string& result) {
  TInvoiceRow invoice;
  if (!ReadInvoice(session, id, invoice)) {
    result = "Error: Id " + id + " no encontrado en la tabla electronic_invoice";
    return;
  }
  ExtractAndClose(session, invoice, settings.marker, [&] {
    TQuery stored{std::string(kInvoiceTag)};
    statements::Open(session, stored, kSelectXml, kInvoiceTag, id);
    bool found = false;
    const TWorkerContext context{session, invoice, settings.worker_tag};
    for (const TXMLNode& child : StoredComplements(stored.AsString("XML"), settings.versions)) {
      // A matching node counts as found even when Worker stops early on existing rows, so a rerun
      // can still add a missing marker.
      if (child.NodeName().find(settings.root_text) == std::string::npos) continue;
      found = true;
      Worker(context, settings, child);
    }
    return found;
  });
}

}  // namespace brulon::complements
