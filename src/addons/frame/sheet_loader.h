#pragma once
// The sheet loader of the spreadsheet add-ons: the add-on's workbook `Xls`
// and the two ways it fills an in-memory table of text fields from a sheet.
// Neither sizes its fields: a text arrives whole, however narrow its column
// (a folio in a default-width column is not cut).
//
// FillDatasetXLS (norvanta, verdano, tullo): the sheet by exact name, the
// first when none is given; empty headers named XYZ1, XYZ2, ...; rows
// without non-blank text skipped. FillVirtualTable (quorin, Denmoral): the
// first sheet; headers as they are; every row from 2 to the last used row
// is a record, blank ones included; its failure text is the add-on's own.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/dataset.h"
#include "office/spreadsheet_workbook.h"

namespace brulon::addons {

class TAddonSheetLoader {
 public:
  // How FillVirtualTable answers a failed load: `virtual_table_error`
  // followed by the loader's message (Denmoral), or that text alone, the
  // message going to the service log (quorin).
  enum class TErrorForm { WithMessage, FixedText };
  explicit TAddonSheetLoader(std::string virtual_table_error = "Error: except ",
                             TErrorForm error_form = TErrorForm::WithMessage);

  // Opens the file as the add-on's workbook, releasing the previous one.
  // False when the file does not exist; a file that is no workbook these
  // readers know throws (EWorkbookError or EZipError).
  bool ConnectXLS(const std::filesystem::path& file_name);
  // Releases the workbook.
  void CloseXLS() { xls_.reset(); }
  TXlsWorkbook* Xls() const { return xls_.get(); }

  // Both answer "OK" or the failure text; `recs` is not used (callers pass
  // 5). Without a workbook FillDatasetXLS answers an empty text and leaves
  // the table as it is, FillVirtualTable answers "Error: Archivo vacío".
  std::string FillDatasetXLS(bool formatted, TVirtualTable& data_table, std::string_view sheet, int recs);
  std::string FillVirtualTable(bool formatted, TVirtualTable& data_table, std::string_view sheet, int recs);

 private:
  std::unique_ptr<TXlsWorkbook> xls_;
  std::string virtual_table_error_;
  TErrorForm error_form_;
};

}  // namespace brulon::addons
