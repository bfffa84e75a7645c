/*
 * Keeps the findings of one CFDI check in a list and condenses them into counts, a one-line error
 * text and a JSON report. The counts, the error text and the report each walk the list afresh, so
 * they reflect whatever findings have been added or changed up to that call. Nothing is cached
 * between calls.
 */
#include "cfdi/model/cfdi_check_result.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/strings.h"

namespace brulon {

TCfdiNodeCheckItem& TCfdiNodeCheckSet::Add() { return items_.emplace_back(); }

const TCfdiNodeCheckItem& TCfdiNodeCheckSet::GetItem(int Index) const {
  if (Index < 0 || Index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  return items_[static_cast<size_t>(Index)];
}

TCfdiNodeCheckItem& TCfdiNodeCheckSet::GetItem(int Index) {
  // Reuses the range check of the const overload; casting the const away is sound because this
  // object itself is not const.
  return const_cast<TCfdiNodeCheckItem&>(std::as_const(*this).GetItem(Index));
}

// Replaces an existing finding and does not append: an Index equal to Count() throws.
void TCfdiNodeCheckSet::SetItem(int Index, const TCfdiNodeCheckItem& Item) { GetItem(Index) = Item; }

int TCfdiCheckResult::CountStatus(TCfdiNodeCheckStatus status) const {
  int count = 0;
  for (int i = 0; i < Nodes.Count(); ++i)
    if (Nodes.GetItem(i).CheckStatus == status) ++count;
  return count;
}

int TCfdiCheckResult::TotalErrors() const { return CountStatus(CfdiNodeCheckError); }
int TCfdiCheckResult::TotalWarnings() const { return CountStatus(CfdiNodeCheckWarning); }
int TCfdiCheckResult::TotalOk() const { return CountStatus(CfdiNodeCheckOk); }

std::string TCfdiCheckResult::FirstError() const {
  // A note may hold a whole original string: enough of it to tell the check.
  constexpr size_t kNoteCharacters = 60;
  for (int i = 0; i < Nodes.Count(); ++i) {
    const TCfdiNodeCheckItem& item = Nodes.GetItem(i);
    if (item.CheckStatus != CfdiNodeCheckError) continue;
    // A check of a whole node has no attribute, so the node's name stands in.
    std::string checked = item.XmlAttribute.empty() ? item.XmlNode : item.XmlAttribute;
    if (item.Notes.empty()) return checked;
    const std::string_view note = LeftCharacters(item.Notes, kNoteCharacters);
    // The dots appear only when the note was really cut, which its shorter size tells.
    return checked + " (" + std::string(note) + (note.size() < item.Notes.size() ? "...)" : ")");
  }
  return {};
}

std::string TCfdiCheckResult::JSONResult() const {
  using nlohmann::ordered_json;
  const int errors = TotalErrors();
  const int warnings = TotalWarnings();
  ordered_json result;
  result["Cfdi"] = ordered_json{{"UUID", UUID},         {"Serie", Serie},
                                {"Folio", Folio},       {"Fecha", Fecha},
                                {"RfcEmisor", RfcEmisor}, {"RfcReceptor", RfcReceptor}};
  // One error outranks the warnings: 1 error with 5 warnings gives 2, 5 warnings alone give 1.
  result["Status"] = errors > 0 ? 2 : warnings > 0 ? 1 : 0;
  result["Warnings"] = warnings;
  result["Errors"] = errors;
  // Made an array explicitly, so that a result without findings writes [] and not null.
  ordered_json nodes = ordered_json::array();
  for (int i = 0; i < Nodes.Count(); ++i) {
    const TCfdiNodeCheckItem& item = Nodes.GetItem(i);
    // "Ln" counts from 0. "Required" is written as 1 or 0 by comparison, since the enum's own
    // value for a required check is 0.
    nodes.push_back(ordered_json{{"Ln", i},
                                 {"Status", static_cast<int>(item.CheckStatus)},
                                 {"Nodo", item.XmlNode},
                                 {"Attribute", item.XmlAttribute},
                                 {"Value", item.Value},
                                 {"Required", item.CheckType == CfdiNodeCheckRequired ? 1 : 0},
                                 {"Notes", item.Notes}});
  }
  result["Nodes"] = std::move(nodes);
  // Texts from a received document need not be valid UTF-8: replace, never throw.
  return result.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace brulon
