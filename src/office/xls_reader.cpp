// XLS (BIFF) workbooks through FreeXL, which gives values only. A cell's
// number format (its XF record and the FORMAT record or built-in format the
// XF names) is read beside it from the workbook stream of the compound
// file, so that numbers, dates and times read as the sheet shows them, as
// for XLSX. Where the stream cannot be read that way, numbers keep the
// general form and FreeXL's dates, date-times and times read dd/mm/yyyy,
// dd/mm/yyyy hh:mm:ss and hh:mm:ss.

#include <freexl.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "office/number_format.h"
#include "office/spreadsheet_readers.h"
#include "base/value.h"

namespace brulon {
namespace {

// ---- the workbook stream of the compound file ---------------------------------

uint16_t Get16(std::string_view bytes, size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t Get32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(Get16(bytes, at)) | static_cast<uint32_t>(Get16(bytes, at + 2)) << 16;
}

// The compound file's streams, read as far as the cell formats need: every
// chain is bounded by the number of sectors, so a damaged file ends a read
// rather than looping. Any fault gives an empty stream.
class TCompoundFile {
 public:
  explicit TCompoundFile(std::string bytes) : bytes_(std::move(bytes)) {}

  std::string Stream(std::u16string_view wanted) {
    if (bytes_.size() < 512 || bytes_.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0) return {};
    const unsigned shift = Get16(bytes_, 30), mini_shift = Get16(bytes_, 32);
    if (shift < 7 || shift > 16 || mini_shift > shift) return {};
    sector_ = size_t{1} << shift;
    mini_sector_ = size_t{1} << mini_shift;
    sectors_ = (bytes_.size() - 512 + sector_ - 1) / sector_;
    ReadFat();
    const std::string directory = Chain(Get32(bytes_, 48), fat_, sector_, nullptr);
    const uint32_t cutoff = Get32(bytes_, 56);
    std::string mini_stream;
    for (size_t at = 0; at + 128 <= directory.size(); at += 128) {
      const std::string_view entry(directory.data() + at, 128);
      const uint8_t type = static_cast<uint8_t>(entry[66]);
      const uint32_t start = Get32(entry, 116), size = Get32(entry, 120);
      if (type == 5) {  // the root: its data is the mini stream
        mini_stream = Chain(start, fat_, sector_, nullptr);
        continue;
      }
      if (type != 2 || !SameName(entry, wanted)) continue;
      std::string data;
      if (size < cutoff) {
        std::vector<uint32_t> mini_fat;
        const std::string table = Chain(Get32(bytes_, 60), fat_, sector_, nullptr);
        for (size_t i = 0; i + 4 <= table.size(); i += 4) mini_fat.push_back(Get32(table, i));
        data = Chain(start, mini_fat, mini_sector_, &mini_stream);
      } else {
        data = Chain(start, fat_, sector_, nullptr);
      }
      if (data.size() < size) return {};
      data.resize(size);
      return data;
    }
    return {};
  }

 private:
  static bool SameName(std::string_view entry, std::u16string_view wanted) {
    const size_t length = Get16(entry, 64);
    if (length != (wanted.size() + 1) * 2) return false;
    for (size_t i = 0; i < wanted.size(); ++i) {
      char16_t c = static_cast<char16_t>(Get16(entry, i * 2));
      if (c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 'a' + 'A');
      char16_t w = wanted[i];
      if (w >= 'a' && w <= 'z') w = static_cast<char16_t>(w - 'a' + 'A');
      if (c != w) return false;
    }
    return true;
  }

  std::string_view Sector(uint32_t id) const {
    const size_t at = 512 + static_cast<size_t>(id) * sector_;
    if (id >= sectors_ || at >= bytes_.size()) return {};
    return std::string_view(bytes_).substr(at, sector_);
  }

  void ReadFat() {
    std::vector<uint32_t> fat_sectors;
    for (size_t i = 0; i < 109; ++i) fat_sectors.push_back(Get32(bytes_, 76 + i * 4));
    uint32_t difat = Get32(bytes_, 68);
    for (size_t guard = 0; difat < sectors_ && guard < sectors_; ++guard) {
      std::string_view sector = Sector(difat);
      if (sector.size() < sector_) break;
      for (size_t i = 0; i + 4 < sector_; i += 4) fat_sectors.push_back(Get32(sector, i));
      difat = Get32(sector, sector_ - 4);
    }
    for (uint32_t id : fat_sectors) {
      if (id >= sectors_) continue;
      std::string_view sector = Sector(id);
      for (size_t i = 0; i + 4 <= sector.size(); i += 4) fat_.push_back(Get32(sector, i));
    }
  }

  // The sectors of a chain, joined: of the file (`mini` null) or of the mini stream.
  std::string Chain(uint32_t start, const std::vector<uint32_t>& table, size_t size, const std::string* mini) const {
    std::string out;
    for (size_t guard = 0; start < table.size() && guard < table.size(); ++guard) {
      if (mini) {
        const size_t at = static_cast<size_t>(start) * size;
        if (at + size > mini->size()) break;
        out.append(*mini, at, size);
      } else {
        std::string_view sector = Sector(start);
        if (sector.empty()) break;
        out.append(sector);
      }
      start = table[start];
    }
    return out;
  }

  std::string bytes_;
  size_t sector_ = 512, mini_sector_ = 64, sectors_ = 0;
  std::vector<uint32_t> fat_;
};

// ---- cell formats of the BIFF records ---------------------------------------

struct TBiffFormats {
  std::unordered_map<uint16_t, std::string> formats;  // FORMAT records: id, code
  std::vector<uint16_t> xf_formats;                   // XF records in order: their format id
  struct TSheet {
    std::string name;                                 // UTF-8
    std::unordered_map<uint32_t, uint16_t> cell_xfs;  // row << 16 | column, XF of a number cell
  };
  std::vector<TSheet> sheets;  // worksheets in the order of their BOUNDSHEET records

  // The format code of a number cell, "" when not known.
  std::string CodeOf(size_t sheet, unsigned row, unsigned column) const {
    if (sheet >= sheets.size()) return {};
    auto cell = sheets[sheet].cell_xfs.find(row << 16 | column);
    if (cell == sheets[sheet].cell_xfs.end() || cell->second >= xf_formats.size()) return {};
    const uint16_t id = xf_formats[cell->second];
    if (auto custom = formats.find(id); custom != formats.end()) return custom->second;
    return BuiltinNumberFormat(id);
  }
};

// A BIFF8 XLUnicodeString at `at` (its count `count_bytes` long), as UTF-8.
std::string BiffString(std::string_view body, size_t at, int count_bytes) {
  size_t count = count_bytes == 1 ? static_cast<unsigned char>(at < body.size() ? body[at] : 0) : Get16(body, at);
  at += static_cast<size_t>(count_bytes);
  if (at >= body.size()) return {};
  const uint8_t flags = static_cast<uint8_t>(body[at++]);
  if (flags & 0x08) at += 2;  // rich text runs
  if (flags & 0x04) at += 4;  // phonetic data
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c;
    if (flags & 0x01) {
      if (at + 2 > body.size()) break;
      c = Get16(body, at);
      at += 2;
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && at + 2 <= body.size()) {
        const uint32_t low = Get16(body, at);
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          at += 2;
          ++i;
        }
      }
    } else {
      if (at >= body.size()) break;
      c = static_cast<unsigned char>(body[at++]);
    }
    AppendUtf8(out, c);
  }
  return out;
}

// The FORMAT and XF records of the globals and the XF of each number cell
// of the worksheets (NUMBER, RK, MULRK, FORMULA). BIFF8 only; for any other
// version the answer holds no sheets.
TBiffFormats ReadBiffFormats(std::string_view stream) {
  TBiffFormats result;
  struct TBound {
    uint32_t offset;
    std::string name;
  };
  std::vector<TBound> bounds;
  auto each_record = [&](size_t from, auto&& visit) {
    for (size_t at = from; at + 4 <= stream.size();) {
      const uint16_t type = Get16(stream, at), length = Get16(stream, at + 2);
      if (at + 4 + length > stream.size()) return;
      if (!visit(type, stream.substr(at + 4, length))) return;
      at += 4u + length;
    }
  };
  bool biff8 = false;
  each_record(0, [&](uint16_t type, std::string_view body) {
    switch (type) {
      case 0x0809:  // BOF
        biff8 = Get16(body, 0) == 0x0600;
        return biff8;
      case 0x041E:  // FORMAT
        result.formats[Get16(body, 0)] = BiffString(body, 2, 2);
        break;
      case 0x00E0:  // XF
        result.xf_formats.push_back(Get16(body, 2));
        break;
      case 0x0085:  // BOUNDSHEET: worksheets only
        if (body.size() >= 8 && static_cast<uint8_t>(body[5]) == 0) bounds.push_back({Get32(body, 0), BiffString(body, 6, 1)});
        break;
      case 0x000A:  // EOF of the globals
        return false;
      default:
        break;
    }
    return true;
  });
  if (!biff8) return {};
  for (const TBound& bound : bounds) {
    TBiffFormats::TSheet sheet;
    sheet.name = bound.name;
    bool first = true;
    each_record(bound.offset, [&](uint16_t type, std::string_view body) {
      if (first) {
        first = false;
        return type == 0x0809;
      }
      const uint32_t row = Get16(body, 0), column = Get16(body, 2);
      switch (type) {
        case 0x0203:  // NUMBER
        case 0x027E:  // RK
        case 0x0006:  // FORMULA
          sheet.cell_xfs[row << 16 | column] = Get16(body, 4);
          break;
        case 0x00BD:  // MULRK: XF and RK value per column, the last column at the end
          for (size_t at = 4, c = column; body.size() >= 2 && at + 6 <= body.size() - 2; at += 6, ++c)
            sheet.cell_xfs[row << 16 | static_cast<uint32_t>(c)] = Get16(body, at);
          break;
        case 0x0809:  // an embedded substream (a chart): its records are not cells
          return false;
        case 0x000A:
          return false;
        default:
          break;
      }
      return true;
    });
    result.sheets.push_back(std::move(sheet));
  }
  return result;
}

// The number formats of the workbook's cells; none when the file is no
// compound file with a BIFF8 workbook stream.
TBiffFormats ReadCellFormats(const std::filesystem::path& file) {
  try {
    TCompoundFile compound(ReadFileBytes(file));
    return ReadBiffFormats(compound.Stream(u"Workbook"));
  } catch (const std::exception&) {
    return {};
  }
}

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

  const TBiffFormats formats = ReadCellFormats(file);
  TXlsWorkbook workbook;
  const uint32_t date_format = workbook.AddNumberFormat("dd/mm/yyyy");
  const uint32_t date_time_format = workbook.AddNumberFormat("dd/mm/yyyy hh:mm:ss");
  const uint32_t time_format = workbook.AddNumberFormat("hh:mm:ss");
  for (unsigned int s = 0; s < sheet_count; ++s) {
    auto index = static_cast<unsigned short>(s);
    const char* name = nullptr;
    Check(freexl_get_worksheet_name(handle.get(), index, &name), file, "a sheet name");
    TXlsSheet& sheet = workbook.AddSheet(name ? name : "");
    // The sheet's formats by its name, else by its place among the worksheets.
    size_t format_sheet = formats.sheets.size();
    for (size_t f = 0; f < formats.sheets.size() && name; ++f)
      if (formats.sheets[f].name == name) format_sheet = f;
    if (format_sheet == formats.sheets.size() && formats.sheets.size() == sheet_count) format_sheet = s;
    // The slot of the number format the sheet gives a number cell; `fallback` where it gives none.
    auto format_of = [&](unsigned int r, unsigned short c, uint32_t fallback) {
      const std::string code = formats.CodeOf(format_sheet, r, c);
      if (code.empty()) return fallback;
      return code == "General" ? 0u : workbook.AddNumberFormat(code);
    };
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
            cell.format = format_of(r, c, 0);
            break;
          case FREEXL_CELL_DOUBLE:
            cell.kind = TXlsCellKind::Number;
            cell.number = value.value.double_value;
            cell.format = format_of(r, c, 0);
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
              cell.format = format_of(r, c,
                                      value.type == FREEXL_CELL_DATE       ? date_format
                                      : value.type == FREEXL_CELL_DATETIME ? date_time_format
                                                                           : time_format);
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
