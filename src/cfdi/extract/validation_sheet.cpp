// The validation result of a CFDI laid out on a spreadsheet sheet.
#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>

#include "base/json_depth.h"
#include "cfdi/extract/process_cfdis.h"
#include "office/sheet_writer.h"

namespace brulon {
namespace {

using nlohmann::json;

// A member's text as the validation service wrote it: strings as they are,
// other values in their JSON form; a missing member is empty.
std::string MemberText(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return "";
  // A JSON null is present, so it comes out as the text null, and a number 5 as 5; only an absent
  // member leaves the cell empty.
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// The reference points into the caller's object, so that object must outlive it. An absent member
// and one of another type end in the same exception.
const json& Member(const json& object, const char* name, json::value_t type, const char* what) {
  const auto found = object.find(name);
  if (found == object.end() || found->type() != type)
    throw std::runtime_error(std::string("validation result without ") + what + " '" + name + "'");
  return *found;
}

}  // namespace

void TProcessCFDIs::CFDIs_Create_Validation_Excel(const std::string& JsonStr, ISheetWriter& LXls) {
  // Its values are written by recursion: a nesting without bound would overflow the stack.
  if (!JsonNestsWithin(JsonStr))
    throw std::runtime_error("validation result nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  // With exceptions turned off, a syntax error comes back as a discarded value, which must be
  // tested before anything is read from it.
  const json root = json::parse(JsonStr, nullptr, false);
  if (root.is_discarded()) throw std::runtime_error("validation result is not JSON");
  if (!root.is_object()) throw std::runtime_error("validation result is not a JSON object");
  const json& cfdi = Member(root, "Cfdi", json::value_t::object, "object");

  TSheetCellFormat title = LXls.DefaultFormat();
  title.font_name = "Times New Roman";
  title.font_color = 0x000080;
  title.fill_pattern = TFillPattern::Solid;
  title.fill_color.reset();
  const int title_format = LXls.AddFormat(title);
  LXls.SetCellValue(1, 1, "VALIDACIÓN", title_format);

  static constexpr std::array<std::pair<const char*, const char*>, 6> kIdentifiers = {{
      {"UUID", "UUID"},
      {"Serie", "Serie"},
      {"Folio", "Folio"},
      {"Fecha", "Fecha"},
      {"RFC Emisor", "RfcEmisor"},
      {"RFC Receptor", "RfcReceptor"},
  }};
  // The six identifiers take rows 2 to 7, so row 8 stays blank above the headings in row 9. A
  // seventh would fill that gap and an eighth would collide with the headings.
  int row = 2;
  for (const auto& [label, member] : kIdentifiers) {
    LXls.SetCellFormat(row, 1, title_format);
    LXls.SetCellValue(row, 1, label);
    // The title format runs across columns 1 to 5, though only the first two receive text.
    for (int col = 2; col <= 5; ++col) LXls.SetCellFormat(row, col, title_format);
    LXls.SetCellValue(row, 2, MemberText(cfdi, member));
    ++row;
  }

  TSheetCellFormat header = LXls.DefaultFormat();
  header.font_name = "Times New Roman";
  header.font_color = 0xFFFFFF;
  header.bold = true;
  header.fill_pattern = TFillPattern::Solid;
  header.fill_color = 0x1E63AE;
  const int header_format = LXls.AddFormat(header);
  // Each entry is both the heading and the JSON member read for that column, so renaming one also
  // changes what is looked up in the nodes.
  static constexpr std::array<const char*, 7> kColumns = {"Ln",    "Status",   "Nodo", "Attribute",
                                                           "Value", "Required", "Notes"};
  for (size_t col = 0; col < kColumns.size(); ++col)
    LXls.SetCellValue(9, static_cast<int>(col) + 1, kColumns[col], header_format);

  // This check comes after the title, identifiers and headings are written, so a result without
  // the array throws with those cells already filled.
  const json& nodes = Member(root, "Nodes", json::value_t::array, "array");
  row = 10;
  for (const json& node : nodes) {
    if (node.is_object())
      for (size_t col = 0; col < kColumns.size(); ++col)
        LXls.SetCellValue(row, static_cast<int>(col) + 1, MemberText(node, kColumns[col]));
    // The row advances even for an element that is not an object, which leaves a blank line:
    // element i, counted from 0, is always at row 10 + i, the third at 12.
    ++row;
  }
}

}  // namespace brulon
