#pragma once
// What the complement extractors of stored CFDIs share: the value
// conversions of the complement attributes, the look-up of the invoice row
// and the closing step that marks the invoice, and the extractor pattern
// itself, given as the five settings of one complement.
//
// An extractor call is one transaction: a value that does not convert or a
// statement that fails undoes every row the call wrote or deleted; the
// invoice then still leaves its batch state (Status_Process 0) without the
// complement's marker, and the error goes on to the caller.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "base/dataset.h"
#include "base/value.h"

namespace brulon {

class TTableRows;
class TXMLDocument;
class TXMLNode;
class TZRKUserSession;

namespace complements {

// The SAT form "yyyy-mm-ddThh:mm:ss" read at its character positions;
// EConvertError for a shorter text, or one not numeric or no valid date
// there.
TDateTime SatDateTime(std::string_view text);
// A decimal number written with a point; EConvertError for an empty or
// unconvertible text, EAmountOutOfRange beyond the range of an amount.
double StrictNumber(std::string_view text);
// As StrictNumber, but 0 for an empty or unconvertible text.
double NumberOrZero(std::string_view text);
// A text cut to the characters of its column in the company schema, as the
// platform's string fields cut what is assigned to them.
Value ColumnText(std::string_view table, std::string_view column, std::string_view text);

// The element children of a Complemento, in document order.
std::vector<TXMLNode> ComplementChildren(const TXMLNode& complemento);

// Inserts the rows (none: nothing) into the entity's database; raises the
// gateway's text when the statement fails.
void InsertRows(TZRKUserSession& session, const TTableRows& rows);

// The electronic_invoice row an extractor works on.
struct TInvoiceRow {
  std::string id, company, sat_complemento, sender_tax_id;
  Value date_time;
};

// Reads the invoice row `id`; false when there is none. A failed read raises.
bool ReadInvoice(TZRKUserSession& session, const std::string& id, TInvoiceRow& invoice);

// The closing step: appends `marker` to Sat_Complemento once when
// `found`, and sets Status_Process to 0.
void CloseInvoice(TZRKUserSession& session, const TInvoiceRow& invoice, bool found, std::string_view marker);

// Runs `extract` (which answers whether the complement was found) in one
// transaction with the closing step; on an error undoes what it wrote,
// closes the invoice without the marker in a statement of its own and
// raises the error again.
void ExtractAndClose(TZRKUserSession& session, const TInvoiceRow& invoice, std::string_view marker,
                     const std::function<bool()>& extract);

// A complement's rows of one invoice, written by its worker.
struct TWorkerContext {
  TZRKUserSession& session;
  const TInvoiceRow& invoice;
  std::string_view tag;  // the reference tag of the worker's queries
};

// The five settings of an extractor of the pattern.
struct TComplementSettings {
  std::vector<std::string_view> versions;  // of "3.2", "3.3", "4.0"
  std::string_view root_text;              // case-sensitive part of the complement's node name
  std::string_view marker;                 // appended to Sat_Complemento
  // The binding: binds the complement's own document and writes its rows.
  std::function<void(const TWorkerContext&, TXMLDocument&)> write_rows;
  std::vector<std::string_view> tables;  // the master table first
  std::string_view worker_tag;
};

// The pattern for the invoice row `id`. `result` is set only when the row
// is missing (to the error text); otherwise it keeps what the caller put in.
void RunComplementExtractor(TZRKUserSession& session, const TComplementSettings& settings, const std::string& id,
                            std::string& result);

}  // namespace complements
}  // namespace brulon
