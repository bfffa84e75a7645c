// XLS (BIFF) workbooks through FreeXL. FreeXL gives values only: numbers
// keep the general form, and cells it recognises as dates, date-times or
// times become serials shown as dd/mm/yyyy, dd/mm/yyyy hh:mm:ss or hh:mm:ss.

#include <freexl.h>

#include <optional>

#include "office/spreadsheet_readers.h"
#include "base/value.h"

namespace brulon {
namespace {

class FreeXlHandle {
 public:
  explicit FreeXlHandle(const std::filesystem::path& file) {
    int rc = freexl_open(file.c_str(), &handle_);
    if (rc != FREEXL_OK) {
      handle_ = nullptr;
      throw EWorkbookError("Cannot read the XLS workbook '" + file.string() + "' (FreeXL error " +
                           std::to_string(rc) + ")");
    }
  }
  ~FreeXlHandle() {
    if (handle_) freexl_close(handle_);
  }
  FreeXlHandle(const FreeXlHandle&) = delete;
  FreeXlHandle& operator=(const FreeXlHandle&) = delete;
  const void* get() const { return handle_; }

 private:
  const void* handle_ = nullptr;
};

void Check(int rc, const std::filesystem::path& file, const char* what) {
  if (rc != FREEXL_OK)
    throw EWorkbookError("Cannot read " + std::string(what) + " of the XLS workbook '" + file.string() +
                         "' (FreeXL error " + std::to_string(rc) + ")");
}

// FreeXL writes dates as "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS".
std::optional<double> SerialOf(const char* text, unsigned char type) {
  if (!text) return std::nullopt;
  if (type == FREEXL_CELL_TIME) {
    auto moment = SqlTextToDateTime("1899-12-30 " + std::string(text));
    return moment;
  }
  return SqlTextToDateTime(text);
}

}  // namespace

TXlsWorkbook ReadXlsWorkbook(const std::filesystem::path& file) {
  FreeXlHandle handle(file);
  unsigned int info = 0;
  Check(freexl_get_info(handle.get(), FREEXL_BIFF_PASSWORD, &info), file, "the protection");
  if (info != FREEXL_BIFF_PLAIN)
    throw EWorkbookError("The XLS workbook '" + file.string() + "' is protected by a password");
  unsigned int sheet_count = 0;
  Check(freexl_get_info(handle.get(), FREEXL_BIFF_SHEET_COUNT, &sheet_count), file, "the sheets");

  TXlsWorkbook workbook;
  const uint32_t date_format = workbook.AddNumberFormat("dd/mm/yyyy");
  const uint32_t date_time_format = workbook.AddNumberFormat("dd/mm/yyyy hh:mm:ss");
  const uint32_t time_format = workbook.AddNumberFormat("hh:mm:ss");
  for (unsigned int s = 0; s < sheet_count; ++s) {
    auto index = static_cast<unsigned short>(s);
    const char* name = nullptr;
    Check(freexl_get_worksheet_name(handle.get(), index, &name), file, "a sheet name");
    TXlsSheet& sheet = workbook.AddSheet(name ? name : "");
    Check(freexl_select_active_worksheet(handle.get(), index), file, "a sheet");
    unsigned int rows = 0;
    unsigned short columns = 0;
    Check(freexl_worksheet_dimensions(handle.get(), &rows, &columns), file, "a sheet's size");
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < columns; ++c) {
        FreeXL_CellValue value;
        Check(freexl_get_cell_value(handle.get(), r, c, &value), file, "a cell");
        TXlsCell cell;
        switch (value.type) {
          case FREEXL_CELL_INT:
            cell.kind = TXlsCellKind::Number;
            cell.number = value.value.int_value;
            break;
          case FREEXL_CELL_DOUBLE:
            cell.kind = TXlsCellKind::Number;
            cell.number = value.value.double_value;
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            cell.kind = TXlsCellKind::Text;
            cell.text = value.value.text_value ? value.value.text_value : "";
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME: {
            auto serial = SerialOf(value.value.text_value, value.type);
            if (serial) {
              cell.kind = TXlsCellKind::Number;
              cell.number = *serial;
              cell.format = value.type == FREEXL_CELL_DATE ? date_format
                          : value.type == FREEXL_CELL_DATETIME ? date_time_format : time_format;
            } else {
              cell.kind = TXlsCellKind::Text;
              cell.text = value.value.text_value ? value.value.text_value : "";
            }
            break;
          }
          default:
            continue;
        }
        sheet.At(static_cast<int>(r) + 1, static_cast<int>(c) + 1) = std::move(cell);
      }
    }
    sheet.Finish();
  }
  if (workbook.SheetCount() == 0)
    throw EWorkbookError("The XLS workbook '" + file.string() + "' has no sheets");
  return workbook;
}

}  // namespace brulon
