// The BIFF8 writer: sheets of texts, numbers (dates among them, by their
// number format), booleans and errors in the workbook stream of a compound
// file, the layout every .xls reader takes.
#include "office/xls_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "office/spreadsheet_workbook.h"

namespace brulon {
namespace biff {

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutDouble(std::string& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Put32(out, static_cast<uint32_t>(bits));
  Put32(out, static_cast<uint32_t>(bits >> 32));
}

std::string BiffRecord(uint16_t type, const std::string& body) {
  std::string out;
  Put16(out, type);
  Put16(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

}  // namespace biff

namespace {

using namespace biff;


void Record(std::string& out, uint16_t type, const std::string& body) {
  if (body.size() > 8224) throw std::length_error("BIFF record too long");
  out += BiffRecord(type, body);
}

std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0x3F);
    i += static_cast<size_t>(len);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// XLUnicodeString with 16-bit characters; `short_length` for the 8-bit count.
void PutString(std::string& out, const std::string& text, bool short_length) {
  std::u16string chars = Utf16(text);
  if (short_length) out.push_back(static_cast<char>(chars.size()));
  else Put16(out, static_cast<uint32_t>(chars.size()));
  out.push_back('\x01');
  for (char16_t c : chars) Put16(out, c);
}

std::string Bof(uint16_t type) {
  std::string body;
  Put16(body, 0x0600);
  Put16(body, type);
  Put16(body, 0x0DBB);
  Put16(body, 0x07CC);
  Put32(body, 0);
  Put32(body, 0x0006);
  return body;
}

std::string Font() {
  std::string body;
  Put16(body, 220);     // 11 points in twips
  Put16(body, 0);       // no attributes
  Put16(body, 0x7FFF);  // automatic colour
  Put16(body, 400);     // normal weight
  Put16(body, 0);
  body.push_back(0);    // no underline
  body.push_back(2);    // swiss family
  body.push_back(0);    // ANSI character set
  body.push_back(0);
  PutString(body, "Calibri", true);
  return body;
}

std::string Xf(uint16_t format, bool style) {
  std::string body;
  Put16(body, 0);  // font 0
  Put16(body, format);
  Put16(body, style ? 0xFFF5 : 0x0001);  // style: locked, parent 0xFFF; cell: locked, parent 0
  body.push_back(0x20);                  // bottom aligned
  body.push_back(0);
  body.push_back(0);
  body.push_back(style ? 0 : static_cast<char>(0xF8));
  Put32(body, 0);
  Put32(body, 0);
  Put16(body, 0x20C0);
  return body;
}

constexpr uint16_t kGeneralXf = 15;
constexpr uint16_t kDateXf = 16;
constexpr uint16_t kFirstFormatXf = 17;   // then one XF per custom format, in order
constexpr uint16_t kFirstCustomFormat = 164;

// The custom number formats of the sheets' cells, each once, in order.
std::vector<std::string> CustomFormats(const std::vector<TXlsWriterSheet>& sheets) {
  std::vector<std::string> formats;
  for (const TXlsWriterSheet& sheet : sheets)
    for (const TXlsWriterCell& c : sheet.cells)
      if (!c.format.empty() && std::find(formats.begin(), formats.end(), c.format) == formats.end())
        formats.push_back(c.format);
  return formats;
}

uint16_t XfOf(const TXlsWriterCell& c, const std::vector<std::string>& formats) {
  if (!c.format.empty())
    return static_cast<uint16_t>(kFirstFormatXf +
                                 (std::find(formats.begin(), formats.end(), c.format) - formats.begin()));
  return c.kind == TXlsWriterCell::Date ? kDateXf : kGeneralXf;
}

// The code of an error value by its name; #N/A for a name Excel does not know.
uint8_t ErrorCode(std::string_view name) {
  constexpr std::pair<std::string_view, uint8_t> kCodes[] = {{"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F},
                                                             {"#REF!", 0x17},  {"#NAME?", 0x1D},  {"#NUM!", 0x24}};
  for (const auto& [text, code] : kCodes)
    if (text == name) return code;
  return 0x2A;
}

std::string SheetStream(const TXlsWriterSheet& sheet, std::vector<std::string>& strings,
                        const std::vector<std::string>& formats) {
  std::string out;
  Record(out, 0x0809, Bof(0x0010));
  int rows = 0, cols = 0;
  for (const TXlsWriterCell& c : sheet.cells) {
    rows = std::max(rows, c.row + 1);
    cols = std::max(cols, c.col + 1);
  }
  std::string dimensions;
  Put32(dimensions, 0);
  Put32(dimensions, static_cast<uint32_t>(rows));
  Put16(dimensions, 0);
  Put16(dimensions, static_cast<uint32_t>(cols));
  Put16(dimensions, 0);
  Record(out, 0x0200, dimensions);
  for (const TXlsWriterCell& c : sheet.cells) {
    std::string body;
    Put16(body, static_cast<uint32_t>(c.row));
    Put16(body, static_cast<uint32_t>(c.col));
    if (c.kind == TXlsWriterCell::Text) {
      Put16(body, XfOf(c, formats));
      Put32(body, static_cast<uint32_t>(strings.size()));
      strings.push_back(c.text);
      Record(out, 0x00FD, body);  // LABELSST
    } else if (c.kind == TXlsWriterCell::Boolean || c.kind == TXlsWriterCell::Error) {
      Put16(body, XfOf(c, formats));
      const bool boolean = c.kind == TXlsWriterCell::Boolean;
      body.push_back(static_cast<char>(boolean ? (c.number != 0 ? 1 : 0) : ErrorCode(c.text)));
      body.push_back(boolean ? 0 : 1);
      Record(out, 0x0205, body);  // BOOLERR
    } else {
      Put16(body, XfOf(c, formats));
      PutDouble(body, c.number);
      Record(out, 0x0203, body);  // NUMBER
    }
  }
  Record(out, 0x000A, "");
  return out;
}

std::string WorkbookStream(const std::vector<TXlsWriterSheet>& sheets, bool date1904) {
  std::vector<std::string> strings;
  std::vector<std::string> sheet_streams;
  const std::vector<std::string> formats = CustomFormats(sheets);
  for (const TXlsWriterSheet& sheet : sheets) sheet_streams.push_back(SheetStream(sheet, strings, formats));

  auto globals = [&](const std::vector<uint32_t>& offsets) {
    std::string out;
    Record(out, 0x0809, Bof(0x0005));
    std::string codepage;
    Put16(codepage, 1200);
    Record(out, 0x0042, codepage);
    std::string window;
    for (uint32_t v : {0u, 0u, 0x4000u, 0x2000u, 0x0038u, 0u, 0u, 1u, 0x0258u}) Put16(window, v);
    Record(out, 0x003D, window);
    std::string datemode;
    Put16(datemode, date1904 ? 1 : 0);
    Record(out, 0x0022, datemode);
    for (int i = 0; i < 4; ++i) Record(out, 0x0031, Font());
    for (size_t i = 0; i < formats.size(); ++i) {
      std::string format;
      Put16(format, static_cast<uint32_t>(kFirstCustomFormat + i));
      PutString(format, formats[i], false);
      Record(out, 0x041E, format);
    }
    for (int i = 0; i < 15; ++i) Record(out, 0x00E0, Xf(0, true));
    Record(out, 0x00E0, Xf(0, false));   // 15: general cells
    Record(out, 0x00E0, Xf(14, false));  // 16: short date cells
    for (size_t i = 0; i < formats.size(); ++i)
      Record(out, 0x00E0, Xf(static_cast<uint16_t>(kFirstCustomFormat + i), false));
    std::string style;
    Put16(style, 0x8000);
    style.push_back(0);
    style.push_back(static_cast<char>(0xFF));
    Record(out, 0x0293, style);
    for (size_t i = 0; i < sheets.size(); ++i) {
      std::string bound;
      Put32(bound, offsets[i]);
      bound.push_back(0);
      bound.push_back(0);
      PutString(bound, sheets[i].name, true);
      Record(out, 0x0085, bound);
    }
    // A long string table goes on in CONTINUE records, each starting with
    // a whole string.
    std::string sst;
    Put32(sst, static_cast<uint32_t>(strings.size()));
    Put32(sst, static_cast<uint32_t>(strings.size()));
    uint16_t type = 0x00FC;
    for (const std::string& s : strings) {
      std::string one;
      PutString(one, s, false);
      if (sst.size() + one.size() > 8224) {
        Record(out, type, sst);
        type = 0x003C;
        sst.clear();
      }
      sst += one;
    }
    Record(out, type, sst);
    Record(out, 0x000A, "");
    return out;
  };
  // The sheet offsets depend on the globals' size, which does not depend
  // on the offsets' values.
  std::vector<uint32_t> offsets(sheets.size(), 0);
  uint32_t at = static_cast<uint32_t>(globals(offsets).size());
  for (size_t i = 0; i < sheets.size(); ++i) {
    offsets[i] = at;
    at += static_cast<uint32_t>(sheet_streams[i].size());
  }
  std::string stream = globals(offsets);
  for (const std::string& s : sheet_streams) stream += s;
  return stream;
}

constexpr uint32_t kEndOfChain = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD, kFree = 0xFFFFFFFF;

std::string DirectoryEntry(const std::string& name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
  std::string entry;
  std::u16string wide = Utf16(name);
  for (char16_t c : wide) Put16(entry, c);
  if (!name.empty()) Put16(entry, 0);
  entry.resize(64, '\0');
  Put16(entry, name.empty() ? 0 : static_cast<uint32_t>((wide.size() + 1) * 2));
  entry.push_back(static_cast<char>(type));
  entry.push_back(type == 0 ? 0 : 1);  // black
  Put32(entry, kFree);
  Put32(entry, kFree);
  Put32(entry, child);
  entry.resize(116, '\0');
  Put32(entry, start);
  Put32(entry, size);
  Put32(entry, 0);
  return entry;
}

}  // namespace

namespace biff {

std::string CompoundFile(std::string stream, const std::string& stream_name) {
  // Streams below 4096 bytes would live in the mini stream; padding keeps
  // the container to plain sectors, as other writers do.
  if (stream.size() < 4096) stream.resize(4096, '\0');
  const uint32_t stream_sectors = static_cast<uint32_t>((stream.size() + 511) / 512);
  // Stream, FAT and directory sectors, in that order; the header lists at
  // most 109 FAT sectors.
  uint32_t fat_sectors = 1;
  while (fat_sectors * 128 < stream_sectors + fat_sectors + 1) ++fat_sectors;
  if (fat_sectors > 109) throw std::length_error("workbook too large for the header's FAT list");
  const uint32_t fat_sector = stream_sectors, directory_sector = stream_sectors + fat_sectors;

  std::string header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header.resize(24, '\0');
  for (uint32_t v : {0x003Eu, 0x0003u, 0xFFFEu, 0x0009u, 0x0006u}) Put16(header, v);
  header.resize(40, '\0');
  Put32(header, 0);  // directory sectors (version 3)
  Put32(header, fat_sectors);
  Put32(header, directory_sector);
  Put32(header, 0);
  Put32(header, 0x1000);
  Put32(header, kEndOfChain);
  Put32(header, 0);
  Put32(header, kEndOfChain);
  Put32(header, 0);
  for (uint32_t i = 0; i < 109; ++i) Put32(header, i < fat_sectors ? fat_sector + i : kFree);

  std::string fat;
  for (uint32_t i = 0; i < fat_sectors * 128; ++i) {
    if (i + 1 < stream_sectors) Put32(fat, i + 1);
    else if (i + 1 == stream_sectors) Put32(fat, kEndOfChain);
    else if (i >= fat_sector && i < fat_sector + fat_sectors) Put32(fat, kFatSector);
    else if (i == directory_sector) Put32(fat, kEndOfChain);
    else Put32(fat, kFree);
  }
  std::string directory = DirectoryEntry("Root Entry", 5, 1, kEndOfChain, 0) +
                          DirectoryEntry(stream_name, 2, kFree, 0, static_cast<uint32_t>(stream.size())) +
                          DirectoryEntry("", 0, kFree, 0, 0) + DirectoryEntry("", 0, kFree, 0, 0);
  stream.resize(stream_sectors * 512, '\0');
  return header + stream + fat + directory;
}

}  // namespace biff

std::string WriteXlsWorkbook(const std::vector<TXlsWriterSheet>& sheets, bool date1904) {
  return biff::CompoundFile(WorkbookStream(sheets, date1904));
}

std::string WriteXlsWorkbook(const TXlsWorkbook& workbook) {
  std::vector<TXlsWriterSheet> sheets;
  for (const TXlsSheet& sheet : workbook.Sheets()) {
    TXlsWriterSheet& written = sheets.emplace_back();
    written.name = sheet.name;
    for (const TXlsRow& row : sheet.rows)
      for (size_t c = 0; c < row.cells.size(); ++c) {
        const TXlsCell& cell = row.cells[c];
        TXlsWriterCell out;
        out.row = row.number - 1;
        out.col = static_cast<int>(c);
        switch (cell.kind) {
          case TXlsCellKind::Empty: continue;
          case TXlsCellKind::Number: out.kind = TXlsWriterCell::Number; break;
          case TXlsCellKind::Text: out.kind = TXlsWriterCell::Text; break;
          case TXlsCellKind::Boolean: out.kind = TXlsWriterCell::Boolean; break;
          case TXlsCellKind::Error: out.kind = TXlsWriterCell::Error; break;
        }
        if (out.row > 65535 || out.col > 255)
          throw EWorkbookError("Sheet '" + sheet.name + "' has a cell beyond what an .xls holds");
        out.number = cell.number;
        // A number's text is only what it shows: the value and format write it.
        if (out.kind == TXlsWriterCell::Text || out.kind == TXlsWriterCell::Error) out.text = cell.text;
        const std::string_view format = workbook.NumberFormatCode(cell.format);
        if (format != "General") out.format = std::string(format);
        written.cells.push_back(std::move(out));
      }
  }
  return WriteXlsWorkbook(sheets, workbook.Date1904());
}

}  // namespace brulon
