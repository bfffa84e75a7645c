#pragma once
// Fills an XLSX report template from datasets. The template keeps its
// styles, column widths, merged cells, formulas and sheets; what changes:
//   - a cell text "<#name.Field>" becomes the field's value in the current
//     record of table `name` (numbers stay numbers, dates stay date serials
//     under the cell's format, texts stay texts); "<#name.#RowCount>" is the
//     number of records; a cell can mix literal text and several tags;
//   - a defined name "__name__" over whole rows is a band: its rows repeat
//     once per record of table `name`, and what lies below moves down (rows,
//     merged cells, formulas and other ranges follow). A band inside a band
//     repeats per record of a detail table linked to the outer band's table.
// src/reports/README.md lists the supported tags.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

class TDataset;

// A template that cannot be filled: not a workbook, bands that overlap, a
// result beyond the sheet's row limit.
class ETemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TTemplateTable {
  std::string name;           // as the template names it; compared without regard to case
  TDataset* data = nullptr;   // a closed dataset counts as empty and without fields
  // Master/detail link: the rows of this table whose `detail_fields` equal
  // the `master_fields` of the master table's current record.
  std::string master;
  std::vector<std::string> master_fields;
  std::vector<std::string> detail_fields;
};

// The filled workbook (XLSX bytes). Throws ETemplateError, or EZipError /
// EOoxmlError for a damaged template.
std::string FillXlsxTemplate(std::string_view template_bytes, const std::vector<TTemplateTable>& tables);

}  // namespace brulon
