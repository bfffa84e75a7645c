/*
 * Holds one open workbook and copies a sheet of it into an in-memory table. ConnectXLS has to
 * succeed before either fill method has anything to read. Both hand the work to
 * XlsSheetToVirtualTable and differ in the options they set and in how they answer a failure.
 */
#include "addons/frame/sheet_loader.h"

#include "base/service_log.h"
#include "office/spreadsheet_loader.h"

namespace brulon::addons {

TAddonSheetLoader::TAddonSheetLoader(std::string virtual_table_error, TErrorForm error_form)
    : virtual_table_error_(std::move(virtual_table_error)), error_form_(error_form) {}

bool TAddonSheetLoader::ConnectXLS(const std::filesystem::path& file_name) {
  // Released before the file is checked, so a false return or an exception from Open leaves no
  // workbook, never the former one.
  xls_.reset();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file_name, ec)) return false;
  xls_ = std::make_unique<TXlsWorkbook>(TXlsWorkbook::Open(file_name));
  return true;
}

std::string TAddonSheetLoader::FillDatasetXLS(bool formatted, TVirtualTable& data_table, std::string_view sheet,
                                              int /*recs*/) {
  if (!xls_) return {};
  TSheetTableOptions options;
  options.size_fields = false;
  return XlsSheetToVirtualTable(formatted, data_table, xls_.get(), sheet, options);
}

std::string TAddonSheetLoader::FillVirtualTable(bool formatted, TVirtualTable& data_table, std::string_view /*sheet*/,
                                                int /*recs*/) {
  if (!xls_) return "Error: Archivo vacío";
  TSheetTableOptions options;
  options.size_fields = false;
  options.name_empty_headers = false;
  options.keep_blank_rows = true;
  std::string loaded = XlsSheetToVirtualTable(formatted, data_table, xls_.get(), "", options);
  if (loaded == "OK") return loaded;
  if (error_form_ == TErrorForm::WithMessage) return virtual_table_error_ + loaded;
  // The caller gets only the fixed text, so the log is where the loader's reason is kept.
  WriteLog(virtual_table_error_ + loaded, "Err");
  return virtual_table_error_;
}

}  // namespace brulon::addons
