// Debug_File: an auxiliary sheet exported with title rows above its header
// is saved again without them, so that its header is row 1. An .xlsx is
// rewritten part by part: the first worksheet's rows move up, and every cell
// reference of that sheet (cells, formulas, ranges, defined names) moves with
// them; a reference into the removed rows becomes #REF!, as when the rows
// are deleted by hand. An .xls is written again by the BIFF8 writer from the
// workbook as read: values, types and number formats, not its styling.
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

#include "addons/falbrook/falbrook_addon.h"
#include "base/resource_failure.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "office/ooxml_package.h"
#include "office/spreadsheet_workbook.h"
#include "office/xls_writer.h"
#include "reports/cell_references.h"

namespace brulon {

namespace {

constexpr std::string_view kTag = "Taddon_falbrook_processFiles Debug_File";

// The rows before `header` are removed: references move up by header - 1.
class TRowRemoval {
 public:
  TRowRemoval(int header, std::string sheet) : header_(header), shift_(header - 1), sheet_(std::move(sheet)) {}

  // A cell or range of this sheet after the removal; nullopt when it lay
  // wholly in the removed rows.
  std::optional<std::string> Moved(TCellRef first, std::optional<TCellRef> last) const {
    if (last) {
      if (last->row < header_) return std::nullopt;
      if (first.row < header_) first.row = header_;
      last->row -= shift_;
    } else if (first.row < header_) {
      return std::nullopt;
    }
    first.row -= shift_;
    return CellRefText(first) + (last ? ":" + CellRefText(*last) : std::string());
  }

  std::string Formula(std::string_view formula, bool own_sheet) const {
    return RewriteFormulaRefs(formula, [&](const TFormulaRef& ref) -> std::optional<std::string> {
      const bool here = ref.sheet.empty() ? own_sheet : ref.sheet == sheet_;
      if (!here) return CellRefText(ref.first) + (ref.last ? ":" + CellRefText(*ref.last) : std::string());
      return Moved(ref.first, ref.last);
    });
  }

  // A blank-separated list of cells and ranges ("A1:B2 C9"); what lay in
  // the removed rows is left out.
  std::string RangeList(std::string_view list) const {
    std::istringstream words{std::string(list)};
    std::string word, moved;
    while (words >> word) {
      const size_t colon = word.find(':');
      std::optional<TCellRef> first = ParseCellRef(word.substr(0, colon));
      std::optional<TCellRef> last;
      if (colon != std::string::npos) last = ParseCellRef(word.substr(colon + 1));
      // Whole columns ("A:A") and anything else unreadable stay as written.
      std::optional<std::string> text =
          (!first || (colon != std::string::npos && !last)) ? std::optional<std::string>(word) : Moved(*first, last);
      if (text) moved += (moved.empty() ? "" : " ") + *text;
    }
    return moved;
  }

  int header() const { return header_; }
  int shift() const { return shift_; }

 private:
  int header_, shift_;
  std::string sheet_;
};

pugi::xml_document ParseXml(const std::string& bytes, const std::string& part) {
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single))
    throw std::runtime_error("the part " + part + " is not XML");
  return doc;
}

std::string XmlText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

void MoveSheet(pugi::xml_node worksheet, const TRowRemoval& removal) {
  pugi::xml_node data = worksheet.child("sheetData");
  int implicit_row = 0;
  for (pugi::xml_node row = data.child("row"); row;) {
    pugi::xml_node next = row.next_sibling("row");
    const int number = row.attribute("r") ? row.attribute("r").as_int() : implicit_row + 1;
    implicit_row = number;
    if (number < removal.header()) {
      data.remove_child(row);
    } else {
      if (row.attribute("r")) row.attribute("r").set_value(number - removal.shift());
      for (pugi::xml_node cell : row.children("c")) {
        if (std::optional<TCellRef> ref = ParseCellRef(cell.attribute("r").value())) {
          ref->row -= removal.shift();
          cell.attribute("r").set_value(CellRefText(*ref).c_str());
        }
        if (pugi::xml_node formula = cell.child("f")) {
          if (formula.text()) formula.text().set(removal.Formula(formula.text().get(), true).c_str());
          if (pugi::xml_attribute ref = formula.attribute("ref"))
            ref.set_value(removal.RangeList(ref.value()).c_str());
        }
      }
    }
    row = next;
  }
  // Ranges of the sheet's other parts: merged cells, filters, links,
  // formats, validations, the view.
  for (pugi::xpath_node found : worksheet.select_nodes(".//*[@ref or @sqref or @activeCell or @topLeftCell]")) {
    pugi::xml_node node = found.node();
    if (std::string_view(node.name()) == "f" || std::string_view(node.name()) == "c") continue;
    bool gone = false;
    for (const char* name : {"ref", "sqref", "activeCell", "topLeftCell"}) {
      pugi::xml_attribute attribute = node.attribute(name);
      if (!attribute) continue;
      const std::string moved = removal.RangeList(attribute.value());
      if (moved.empty()) gone = true;
      attribute.set_value(moved.empty() ? "A1" : moved.c_str());
    }
    const std::string_view name = node.name();
    if (gone && (name == "mergeCell" || name == "hyperlink" || name == "conditionalFormatting" ||
                 name == "dataValidation"))
      node.parent().remove_child(node);
  }
}

// The calculation chain lists cells by position; the spreadsheet rebuilds
// it when it is missing.
void DropCalcChain(TOoxmlPackage& package, const std::string& workbook_part) {
  const std::string chain = package.RelatedPart(workbook_part, "calcChain");
  if (chain.empty()) return;
  const std::string rels_part = TOoxmlPackage::RelationshipsPartName(workbook_part);
  pugi::xml_document rels = ParseXml(package.Part(rels_part), rels_part);
  for (pugi::xml_node rel : rels.document_element().children())
    if (TOoxmlPackage::ResolveTarget(workbook_part, rel.attribute("Target").value()) == chain) {
      rels.document_element().remove_child(rel);
      break;
    }
  package.SetPart(rels_part, XmlText(rels));
  pugi::xml_document types = ParseXml(package.Part("[Content_Types].xml"), "[Content_Types].xml");
  for (pugi::xml_node type : types.document_element().children("Override"))
    if (std::string_view(type.attribute("PartName").value()) == "/" + chain) {
      types.document_element().remove_child(type);
      break;
    }
  package.SetPart("[Content_Types].xml", XmlText(types));
  package.RemovePart(chain);
}

void WriteWholeFile(const std::string& file, const std::string& bytes) { WriteFileBytes(file, bytes); }

void RemoveRowsAboveHeader(const std::string& file, int header) {
  TOoxmlPackage package = TOoxmlPackage::FromFile(file);
  const std::string workbook_part = package.RelatedPart("", "officeDocument");
  if (workbook_part.empty()) throw std::runtime_error("the package holds no workbook");
  pugi::xml_document workbook = ParseXml(package.Part(workbook_part), workbook_part);
  pugi::xml_node first = workbook.document_element().child("sheets").child("sheet");
  if (!first) throw std::runtime_error("the workbook has no sheet");
  const std::string sheet_name = first.attribute("name").value();
  const std::string rel_id = first.attribute("r:id").value();
  std::string sheet_part;
  for (const TOoxmlRelationship& rel : package.Relationships(workbook_part))
    if (rel.id == rel_id && rel.TypeIs("worksheet")) sheet_part = rel.target;
  if (sheet_part.empty() || !package.HasPart(sheet_part)) throw std::runtime_error("the first sheet is no worksheet");

  const TRowRemoval removal(header, sheet_name);
  pugi::xml_document sheet = ParseXml(package.Part(sheet_part), sheet_part);
  MoveSheet(sheet.document_element(), removal);
  package.SetPart(sheet_part, XmlText(sheet));
  for (pugi::xml_node name : workbook.document_element().child("definedNames").children("definedName"))
    name.text().set(removal.Formula(name.text().get(), false).c_str());
  package.SetPart(workbook_part, XmlText(workbook));
  DropCalcChain(package, workbook_part);
  WriteWholeFile(file, package.ToBytes());
}

}  // namespace

std::string Taddon_falbrook_processFiles::Debug_File(const std::string& Filename, const std::string& File_Type) {
  auto leave = [&](const std::string& why) {
    WriteLog(std::string(kTag) + ": " + Filename + " left unchanged: " + why);
    return std::string();
  };
  if (File_Type != "Aux") return leave("no layout for the file type '" + File_Type + "'");
  try {
    const std::string bytes = ReadFileBytes(Filename);
    TXlsWorkbook workbook = TXlsWorkbook::OpenBytes(bytes, Filename);
    workbook.SetActiveSheet(1);
    int header = 0;
    for (int row = 1; row <= 10; ++row) {
      std::string joined;
      for (int col = 1; col <= 32; ++col) joined += workbook.CellText(row, col);
      if (LowerCase(joined).find("documentno") != std::string::npos) header = row;  // the last one counts
    }
    if (header == 0) return leave("no header row with documentno in rows 1 to 10");
    if (header == 1) return leave("the header is row 1 already");
    switch (TXlsWorkbook::DetectFormat(bytes)) {
      case TWorkbookFormat::Xlsx:
        RemoveRowsAboveHeader(Filename, header);
        break;
      case TWorkbookFormat::Xls:
        // Written again from what was read: its cells with their types and
        // number formats, every sheet in its order.
        workbook.DeleteRows(1, header - 1);
        WriteWholeFile(Filename, WriteXlsWorkbook(workbook));
        break;
      case TWorkbookFormat::Csv:
        return leave("only .xlsx and .xls files are written");
    }
    WriteLog(std::string(kTag) + ": " + Filename + ": rows 1 to " + std::to_string(header - 1) + " removed");
  } catch (const std::exception& error) {
    return leave(error.what());
  }
  return std::string();
}

}  // namespace brulon
