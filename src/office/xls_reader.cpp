// XLS workbooks (BIFF8 of Excel 97 to 2003, and BIFF5 of Excel 5 and 95):
// the workbook stream of the compound file read record by record, every
// length and offset checked against the bytes that hold it, so that a
// damaged or crafted file is refused with a clear error and never makes the
// reader look outside its buffers or spend more than its size allows.
// Cells keep their values and types, and numbers the format of their XF
// record (a FORMAT record or a built-in format), so that numbers, dates and
// times read as the sheet shows them, as for XLSX.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <map>
#include <vector>

#include "base/strings.h"
#include "office/number_format.h"
#include "office/spreadsheet_readers.h"

namespace brulon {
namespace {

[[noreturn]] void Damaged(std::string_view name, std::string_view what) {
  throw EWorkbookError("The XLS workbook '" + std::string(name) + "' is damaged: " + std::string(what));
}

uint16_t Get16(std::string_view bytes, size_t at) {
  if (at + 2 > bytes.size() || at + 2 < at) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t Get32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(Get16(bytes, at)) | static_cast<uint32_t>(Get16(bytes, at + 2)) << 16;
}

// ---- the compound file ---------------------------------------------------------

// The streams of a compound file. Every chain is followed at most as many
// links as its table has entries, and the tables hold no more entries than
// the file has sectors, so a looping or crossed chain costs at most the
// file's size.
class TCompoundFile {
 public:
  TCompoundFile(std::string_view bytes, std::string_view name) : bytes_(bytes), name_(name) {
    if (bytes_.size() < 512 || bytes_.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
      throw EWorkbookError("'" + std::string(name) + "' is not an XLS workbook");
    shift_ = Get16(bytes_, 30);
    const unsigned mini_shift = Get16(bytes_, 32);
    if ((shift_ != 9 && shift_ != 12) || mini_shift != 6) Damaged(name_, "its sector size is not one of the format's");
    sector_ = size_t{1} << shift_;
    mini_sector_ = size_t{1} << mini_shift;
    // The header takes the first sector (512 bytes, padded to the sector size).
    sectors_ = bytes_.size() > sector_ ? (bytes_.size() - 1) / sector_ : 0;
    ReadFat();
  }

  // The stream named `wanted` (names compare without regard to ASCII case),
  // or nothing when the file holds none.
  std::optional<std::string> Stream(std::u16string_view wanted) const {
    const std::string directory = Chain(Get32(bytes_, 48), fat_, nullptr);
    if (directory.empty()) Damaged(name_, "its directory cannot be read");
    const uint32_t cutoff = Get32(bytes_, 56);
    std::string mini_stream;
    bool mini_read = false;
    for (size_t at = 0; at + 128 <= directory.size(); at += 128) {
      const std::string_view entry(directory.data() + at, 128);
      const uint8_t type = static_cast<uint8_t>(entry[66]);
      const uint32_t start = Get32(entry, 116), size = Get32(entry, 120);
      if (type == 5 && !mini_read) {  // the root: its data is the mini stream
        mini_stream = Chain(start, fat_, nullptr);
        mini_read = true;
        continue;
      }
      if (type != 2 || !SameName(entry, wanted)) continue;
      std::string data;
      if (size < cutoff) {
        const std::string table = Chain(Get32(bytes_, 60), fat_, nullptr);
        std::vector<uint32_t> mini_fat;
        const size_t mini_sectors = mini_stream.size() / mini_sector_;
        for (size_t i = 0; i + 4 <= table.size() && mini_fat.size() < mini_sectors; i += 4)
          mini_fat.push_back(Get32(table, i));
        data = Chain(start, mini_fat, &mini_stream);
      } else {
        data = Chain(start, fat_, nullptr);
      }
      if (data.size() < size) Damaged(name_, "a stream is shorter than its directory entry says");
      data.resize(size);
      return data;
    }
    return std::nullopt;
  }

 private:
  static bool SameName(std::string_view entry, std::u16string_view wanted) {
    if (Get16(entry, 64) != (wanted.size() + 1) * 2) return false;
    auto upper = [](char16_t c) { return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < wanted.size(); ++i)
      if (upper(static_cast<char16_t>(Get16(entry, i * 2))) != upper(wanted[i])) return false;
    return true;
  }

  // The sector `id` (a last sector cut short by the file's end is shorter).
  std::string_view Sector(uint32_t id) const {
    if (id >= sectors_) return {};
    return bytes_.substr((static_cast<size_t>(id) + 1) << shift_, sector_);
  }

  // The FAT from the sectors the header and the DIFAT chain list, up to one
  // entry a sector of the file: entries beyond could name no sector.
  void ReadFat() {
    const size_t per_sector = sector_ / 4;
    const size_t needed = (sectors_ + per_sector - 1) / per_sector;
    std::vector<uint32_t> fat_sectors;
    for (size_t i = 0; i < 109 && fat_sectors.size() < needed; ++i) fat_sectors.push_back(Get32(bytes_, 76 + i * 4));
    uint32_t difat = Get32(bytes_, 68);
    for (size_t guard = 0; difat < sectors_ && guard < sectors_ && fat_sectors.size() < needed; ++guard) {
      const std::string_view sector = Sector(difat);
      if (sector.size() < sector_) break;
      for (size_t i = 0; i + 4 < sector_ && fat_sectors.size() < needed; i += 4) fat_sectors.push_back(Get32(sector, i));
      difat = Get32(sector, sector_ - 4);
    }
    for (uint32_t id : fat_sectors) {
      const std::string_view sector = Sector(id);
      for (size_t i = 0; i + 4 <= sector.size() && fat_.size() < sectors_; i += 4) fat_.push_back(Get32(sector, i));
    }
  }

  // The sectors of a chain, joined: of the file (`mini` null) or of the
  // mini stream. It ends at a link outside the table.
  std::string Chain(uint32_t start, const std::vector<uint32_t>& table, const std::string* mini) const {
    std::string out;
    for (size_t guard = 0; start < table.size() && guard < table.size(); ++guard) {
      if (mini) {
        const size_t at = static_cast<size_t>(start) * mini_sector_;
        if (at + mini_sector_ > mini->size()) break;
        out.append(*mini, at, mini_sector_);
      } else {
        const std::string_view sector = Sector(start);
        if (sector.empty()) break;
        out.append(sector);
      }
      start = table[start];
    }
    return out;
  }

  std::string_view bytes_;
  std::string_view name_;
  unsigned shift_ = 9;
  size_t sector_ = 512, mini_sector_ = 64, sectors_ = 0;
  std::vector<uint32_t> fat_;
};

// ---- records ---------------------------------------------------------------

constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C, kFilePass = 0x002F, kDateMode = 0x0022,
                   kFormat = 0x041E, kXf = 0x00E0, kBoundSheet = 0x0085, kSst = 0x00FC, kLabelSst = 0x00FD,
                   kLabel = 0x0204, kRString = 0x00D6, kNumber = 0x0203, kRk = 0x027E, kMulRk = 0x00BD,
                   kBoolErr = 0x0205, kFormula = 0x0006, kString = 0x0207;

struct TRecord {
  uint16_t type = 0;
  std::string_view body;
  size_t next = 0;  // offset of the record after it
};

// The record at `at` of the stream; false at the stream's end or where a
// record would run past it.
bool RecordAt(std::string_view stream, size_t at, TRecord& record) {
  if (at + 4 > stream.size()) return false;
  const size_t length = Get16(stream, at + 2);
  if (at + 4 + length > stream.size()) return false;
  record.type = Get16(stream, at);
  record.body = stream.substr(at + 4, length);
  record.next = at + 4 + length;
  return true;
}

// A record's body and the CONTINUE records after it, read as one run of
// bytes; a text's characters that go on in a CONTINUE record restate their
// width there, which ReadText handles. An empty CONTINUE record holds no
// bytes, not even that width, so it is no piece: every piece after the
// first has a byte to read when it is moved to.
class TPieces {
 public:
  TPieces(std::string_view stream, const TRecord& record, std::string_view name) : name_(name) {
    pieces_.push_back(record.body);
    TRecord next;
    for (size_t at = record.next; RecordAt(stream, at, next) && next.type == kContinue; at = next.next)
      if (!next.body.empty()) pieces_.push_back(next.body);
  }
  // Only the record's own body.
  TPieces(std::string_view body, std::string_view name) : name_(name) { pieces_.push_back(body); }

  void Skip(size_t count) {
    while (count > 0) {
      const size_t here = std::min(count, Left());
      at_ += here;
      count -= here;
      if (count > 0) NextPiece();
    }
  }
  uint8_t Byte() {
    if (Left() == 0) NextPiece();
    return static_cast<uint8_t>(pieces_[piece_][at_++]);
  }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
  bool AtPieceStart() const { return at_ == 0; }
  bool AtEnd() const { return Left() == 0 && piece_ + 1 >= pieces_.size(); }
  size_t Left() const { return pieces_[piece_].size() - at_; }
  // Moves to the next piece, as a text's characters do at a piece's end.
  void NextPiece() {
    if (piece_ + 1 >= pieces_.size()) Damaged(name_, "a record ends before its content");
    ++piece_;
    at_ = 0;
  }

 private:
  std::vector<std::string_view> pieces_;
  size_t piece_ = 0, at_ = 0;
  std::string_view name_;
};

// A UTF-16 code unit sequence's next character; a lone surrogate reads as U+FFFD.
void AppendUtf16(std::string& out, uint32_t unit, uint32_t& pending_high) {
  if (pending_high) {
    const uint32_t high = pending_high;
    pending_high = 0;
    if (unit >= 0xDC00 && unit < 0xE000) {
      AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
      return;
    }
    AppendUtf8(out, 0xFFFD);
  }
  if (unit >= 0xD800 && unit < 0xDC00) {
    pending_high = unit;
  } else {
    AppendUtf8(out, unit >= 0xDC00 && unit < 0xE000 ? 0xFFFD : unit);
  }
}

// What the workbook's texts are: BIFF8 texts are UTF-16 or its first byte
// only; BIFF5 texts are bytes of the code page (Windows-1252 here).
struct TTextForm {
  bool biff8 = true;
};

// A text at the pieces' position, its character count `count_bytes` (1 or
// 2) long, as UTF-8. In BIFF8 an option byte follows the count; the string
// table's texts (`extended`) may carry rich-text runs and phonetic data,
// which are skipped.
std::string ReadText(TPieces& p, TTextForm form, int count_bytes, bool extended = false) {
  const size_t count = count_bytes == 1 ? p.Byte() : p.U16();
  std::string out;
  if (!form.biff8) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(p.Byte()));
    return AnsiToUtf8(bytes);
  }
  uint8_t flags = p.Byte();
  size_t runs = 0, phonetic = 0;
  if (extended && (flags & 0x08)) runs = p.U16();
  if (extended && (flags & 0x04)) phonetic = p.U32();
  out.reserve(std::min<size_t>(count, p.Left() + 1));
  uint32_t pending_high = 0;
  for (size_t i = 0; i < count; ++i) {
    if (p.Left() == 0) {
      p.NextPiece();
      flags = p.Byte();  // the characters go on with their width restated
    }
    const uint32_t unit = (flags & 0x01) ? p.U16() : p.Byte();
    AppendUtf16(out, unit, pending_high);
  }
  if (pending_high) AppendUtf8(out, 0xFFFD);
  p.Skip(runs * 4);
  p.Skip(phonetic);
  return out;
}

// ---- cells -----------------------------------------------------------------

double RkValue(uint32_t rk) {
  double value;
  if (rk & 0x02) {
    value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 0x01) ? value / 100 : value;
}

double DoubleAt(std::string_view body, size_t at) {
  const uint64_t bits = static_cast<uint64_t>(Get32(body, at)) | static_cast<uint64_t>(Get32(body, at + 4)) << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string ErrorName(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    default: return "#N/A";
  }
}

// The workbook as its globals describe it.
struct TGlobals {
  TTextForm form;
  bool date1904 = false;
  std::unordered_map<uint16_t, std::string> formats;  // FORMAT records: id, code
  std::vector<uint16_t> xf_formats;                   // XF records in order: their format id
  std::vector<std::string> strings;                   // the shared string table
  struct TBound {
    uint32_t offset;
    std::string name;
  };
  std::vector<TBound> sheets;  // worksheets, in the order of their BOUNDSHEET records
};

class TBiffReader {
 public:
  TBiffReader(std::string_view stream, std::string_view name, TXlsWorkbook& workbook)
      : stream_(stream), name_(name), workbook_(workbook) {
    text_budget_ = 32 * stream.size() + (size_t{64} << 20);  // see Spend
  }

  void Read() {
    ReadGlobals();
    // Each sheet's records are read once: sheets starting at one offset, or
    // one inside the records of another (a chart's substream), would read
    // them again for each.
    std::map<size_t, size_t> read;  // the records read: start, end
    for (const TGlobals::TBound& bound : globals_.sheets) {
      auto after = read.upper_bound(bound.offset);
      if (after != read.begin() && std::prev(after)->second > bound.offset)
        Damaged(name_, "the sheet '" + bound.name + "' starts within the records of another sheet");
      const size_t end = ReadSheet(bound);
      if (after != read.end() && after->first < end)
        Damaged(name_, "the sheet '" + bound.name + "' holds the records of another sheet");
      read.emplace(bound.offset, end);
    }
  }

 private:
  void ReadGlobals() {
    TRecord record;
    if (!RecordAt(stream_, 0, record) || record.type != kBof || Get16(record.body, 2) != 0x0005)
      Damaged(name_, "its workbook stream does not start with the workbook's globals");
    const uint16_t version = Get16(record.body, 0);
    if (version != 0x0600 && version != 0x0500) Damaged(name_, "its BIFF version is not 5 or 8");
    globals_.form.biff8 = version == 0x0600;
    for (size_t at = record.next; RecordAt(stream_, at, record); at = record.next) {
      switch (record.type) {
        case kEof:
          return;
        case kFilePass:
          throw EWorkbookError("The XLS workbook '" + std::string(name_) + "' is protected by a password");
        case kDateMode:
          globals_.date1904 = Get16(record.body, 0) == 1;
          break;
        case kFormat: {
          TPieces p(stream_, record, name_);
          const uint16_t id = p.U16();
          globals_.formats[id] = ReadText(p, globals_.form, globals_.form.biff8 ? 2 : 1);
          break;
        }
        case kXf:
          if (record.body.size() < 4) Damaged(name_, "an XF record is too short");
          globals_.xf_formats.push_back(Get16(record.body, 2));
          break;
        case kBoundSheet: {
          if (record.body.size() < 7) Damaged(name_, "a sheet record is too short");
          if (static_cast<uint8_t>(record.body[5]) != 0) break;  // charts and macro sheets hold no cells
          TPieces p(record.body.substr(6), name_);
          globals_.sheets.push_back({Get32(record.body, 0), ReadText(p, globals_.form, 1)});
          break;
        }
        case kSst:
          ReadStringTable(record);
          break;
        default:
          break;
      }
    }
  }

  void ReadStringTable(const TRecord& record) {
    TPieces p(stream_, record, name_);
    p.U32();  // references in the workbook
    const uint32_t unique = p.U32();
    // The count is the file's word: storage grows with the strings read, not with it.
    for (uint32_t i = 0; i < unique && !p.AtEnd(); ++i) {
      if (p.Left() == 0) p.NextPiece();  // a string starts whole in a CONTINUE record
      globals_.strings.push_back(ReadText(p, globals_.form, 2, true));
    }
  }

  // The format slot and whether it shows a date, of each XF, the first time it is asked.
  struct TXfFormat {
    uint32_t slot = 0;
    bool date = false;
    bool known = false;
  };
  const TXfFormat& FormatOfXf(uint16_t xf) {
    if (xf >= xf_cache_.size()) xf_cache_.resize(static_cast<size_t>(xf) + 1);
    TXfFormat& entry = xf_cache_[xf];
    if (entry.known) return entry;
    entry.known = true;
    if (xf >= globals_.xf_formats.size()) return entry;
    // Many XFs may name one format: its code is looked up and parsed once.
    const uint16_t id = globals_.xf_formats[xf];
    auto [known, added] = format_of_id_.try_emplace(id);
    if (added) {
      const auto custom = globals_.formats.find(id);
      const std::string code = custom != globals_.formats.end() ? custom->second : BuiltinNumberFormat(id);
      if (!code.empty() && code != "General") {
        known->second.slot = workbook_.AddNumberFormat(code);
        known->second.date = workbook_.FormatIsDateTime(known->second.slot);
      }
    }
    entry.slot = known->second.slot;
    entry.date = known->second.date;
    return entry;
  }

  // A cell record's place: its row and column, from 0, at its start.
  struct TPlace {
    int row, col;
  };
  static TPlace PlaceOf(std::string_view body) { return {Get16(body, 0), Get16(body, 2)}; }

  TXlsCell& CellAt(TXlsSheet& sheet, TPlace place) {
    TXlsCell& cell = sheet.At(place.row + 1, place.col + 1);
    cell = {};
    return cell;
  }

  void SetNumber(TXlsSheet& sheet, TPlace place, uint16_t xf, double value) {
    if (!std::isfinite(value)) Damaged(name_, "a cell holds a number that is not finite");
    const TXfFormat& format = FormatOfXf(xf);
    TXlsCell& cell = CellAt(sheet, place);
    cell.kind = TXlsCellKind::Number;
    // Dates of a workbook counted from 1904 read as the 1900 serials the
    // other formats give.
    cell.number = format.date && globals_.date1904 ? value + 1462 : value;
    cell.format = format.slot;
    Spend(workbook_.ShownTextSize(cell));
  }

  // Texts of cells may repeat one shared string, or a format's literals,
  // many times over: what they hold together is bounded by the workbook's size.
  void Spend(size_t text_bytes) {
    if (text_bytes > text_budget_) Damaged(name_, "its cells repeat more text than a workbook of its size can hold");
    text_budget_ -= text_bytes;
  }

  void SetBoolean(TXlsSheet& sheet, TPlace place, bool value) {
    TXlsCell& cell = CellAt(sheet, place);
    cell.kind = TXlsCellKind::Boolean;
    cell.number = value ? 1 : 0;
  }

  void SetText(TXlsSheet& sheet, TPlace place, std::string text, TXlsCellKind kind = TXlsCellKind::Text) {
    Spend(text.size());
    TXlsCell& cell = CellAt(sheet, place);
    cell.kind = kind;
    cell.text = std::move(text);
  }

  // Reads the sheet; the offset after its last record read.
  size_t ReadSheet(const TGlobals::TBound& bound) {
    TXlsSheet& sheet = workbook_.AddSheet(bound.name);
    TRecord record;
    if (!RecordAt(stream_, bound.offset, record) || record.type != kBof)
      Damaged(name_, "the sheet '" + bound.name + "' does not start where the workbook says");
    int depth = 1;  // a chart embedded in the sheet has a substream of its own
    std::optional<TPlace> formula_cell;  // a formula whose text result follows in a STRING record
    size_t at = record.next;
    for (; depth > 0 && RecordAt(stream_, at, record); at = record.next) {
      const std::string_view body = record.body;
      if (record.type == kBof) {
        ++depth;
        continue;
      }
      if (record.type == kEof) {
        --depth;
        continue;
      }
      if (depth > 1) continue;
      auto need = [&](size_t size) {
        if (body.size() < size) Damaged(name_, "a cell record of the sheet '" + bound.name + "' is too short");
      };
      switch (record.type) {
        case kNumber:
          need(14);
          SetNumber(sheet, PlaceOf(body), Get16(body, 4), DoubleAt(body, 6));
          break;
        case kRk:
          need(10);
          SetNumber(sheet, PlaceOf(body), Get16(body, 4), RkValue(Get32(body, 6)));
          break;
        case kMulRk: {
          need(6);
          // The XF and value of each column from the first on; the last column's number closes the record.
          const TPlace first = PlaceOf(body);
          const size_t count = (body.size() - 6) / 6;
          for (size_t i = 0; i < count; ++i)
            SetNumber(sheet, {first.row, first.col + static_cast<int>(i)}, Get16(body, 4 + i * 6),
                      RkValue(Get32(body, 6 + i * 6)));
          break;
        }
        case kLabelSst: {
          need(10);
          const uint32_t index = Get32(body, 6);
          if (index >= globals_.strings.size())
            Damaged(name_, "a cell of the sheet '" + bound.name + "' names a string the table does not hold");
          SetText(sheet, PlaceOf(body), globals_.strings[index]);
          break;
        }
        case kLabel:
        case kRString: {
          need(8);
          TPieces p(stream_, record, name_);
          p.Skip(6);
          SetText(sheet, PlaceOf(body), ReadText(p, globals_.form, 2));
          break;
        }
        case kBoolErr:
          need(8);
          if (body[7] == 0)
            SetBoolean(sheet, PlaceOf(body), body[6] != 0);
          else
            SetText(sheet, PlaceOf(body), ErrorName(static_cast<uint8_t>(body[6])), TXlsCellKind::Error);
          break;
        case kFormula:
          need(14);
          formula_cell.reset();
          // The cached result: a number, or by its first byte a text (in the
          // STRING record that follows), a boolean, an error or an empty text.
          if (Get16(body, 12) != 0xFFFF)
            SetNumber(sheet, PlaceOf(body), Get16(body, 4), DoubleAt(body, 6));
          else if (body[6] == 0)
            formula_cell = PlaceOf(body);
          else if (body[6] == 1)
            SetBoolean(sheet, PlaceOf(body), body[8] != 0);
          else if (body[6] == 2)
            SetText(sheet, PlaceOf(body), ErrorName(static_cast<uint8_t>(body[8])), TXlsCellKind::Error);
          else if (body[6] == 3)
            SetText(sheet, PlaceOf(body), "");
          break;
        case kString:
          if (formula_cell) {
            TPieces p(stream_, record, name_);
            SetText(sheet, *formula_cell, ReadText(p, globals_.form, 2));
            formula_cell.reset();
          }
          break;
        default:
          break;
      }
    }
    sheet.Finish();
    return at;
  }

  std::string_view stream_;
  std::string_view name_;
  TXlsWorkbook& workbook_;
  TGlobals globals_;
  std::vector<TXfFormat> xf_cache_;
  std::unordered_map<uint16_t, TXfFormat> format_of_id_;  // FORMAT ids as XFs name them
  size_t text_budget_ = 0;
};

}  // namespace

TXlsWorkbook ReadXlsWorkbook(std::string_view bytes, std::string_view name) {
  TCompoundFile compound(bytes, name);
  std::optional<std::string> stream = compound.Stream(u"Workbook");
  if (!stream) stream = compound.Stream(u"Book");
  if (!stream)
    throw EWorkbookError("'" + std::string(name) + "' holds no Excel 97-2003 or Excel 5.0/95 workbook");
  TXlsWorkbook workbook;
  TBiffReader(*stream, name, workbook).Read();
  if (workbook.SheetCount() == 0) throw EWorkbookError("The XLS workbook '" + std::string(name) + "' has no sheets");
  return workbook;
}

TXlsWorkbook ReadXlsWorkbook(const std::filesystem::path& file) {
  return ReadXlsWorkbook(ReadFileBytes(file), file.filename().string());
}

}  // namespace brulon
