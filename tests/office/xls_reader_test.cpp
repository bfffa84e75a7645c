// The XLS reader on workbooks crafted record by record: the record forms
// that real writers use read to the right values and types, and damaged or
// hostile workbooks are refused with a clear error instead of being read
// past their records, followed around a looping chain or inflated.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "biff8_writer.h"
#include "office/spreadsheet_readers.h"
#include "office/spreadsheet_workbook.h"
#include "support/linear_time.h"

namespace brulon {
namespace {

using test::BiffRecord;
using test::Put16;
using test::Put32;
using test::PutDouble;

constexpr uint16_t kBiff8 = 0x0600, kBiff5 = 0x0500;

std::string Bof(uint16_t version, uint16_t kind) {
  std::string body;
  Put16(body, version);
  Put16(body, kind);
  Put32(body, 0);
  Put32(body, 0);
  return BiffRecord(0x0809, body);
}
std::string Eof() { return BiffRecord(0x000A, ""); }

// A BIFF8 text: count (8 or 16 bits), option byte, characters one byte each.
std::string Text8(std::string_view latin1, bool short_count = false) {
  std::string out;
  if (short_count) out.push_back(static_cast<char>(latin1.size()));
  else Put16(out, static_cast<uint32_t>(latin1.size()));
  out.push_back('\0');
  return out.append(latin1);
}

std::string Cell(uint16_t row, uint16_t col, uint16_t xf = 0) {
  std::string body;
  Put16(body, row);
  Put16(body, col);
  Put16(body, xf);
  return body;
}
std::string Number(uint16_t row, uint16_t col, double value, uint16_t xf = 0) {
  std::string body = Cell(row, col, xf);
  PutDouble(body, value);
  return BiffRecord(0x0203, body);
}
// A FORMULA record: its cached result (8 bytes), no flags, an empty formula.
std::string Formula(uint16_t row, uint16_t col, const std::string& result) {
  std::string body = Cell(row, col) + result;
  Put16(body, 0);
  Put32(body, 0);
  Put16(body, 0);
  return BiffRecord(0x0006, body);
}
std::string LabelSst(uint16_t row, uint16_t col, uint32_t index) {
  std::string body = Cell(row, col);
  Put32(body, index);
  return BiffRecord(0x00FD, body);
}

// A workbook stream: globals (BOF, `globals`, one BOUNDSHEET per sheet,
// EOF), then each sheet's substream (BOF, its records, EOF). The sheet
// records' offsets follow from the sizes before them.
struct TStreamParts {
  uint16_t version = kBiff8;
  std::string globals;
  std::vector<std::pair<std::string, std::string>> sheets;  // name, records
};
std::string BoundSheet(uint16_t version, uint32_t offset, const std::string& name) {
  std::string body;
  Put32(body, offset);
  body.push_back(0);  // visible
  body.push_back(0);  // worksheet
  if (version == kBiff8) {
    body += Text8(name, true);
  } else {
    body.push_back(static_cast<char>(name.size()));
    body += name;
  }
  return BiffRecord(0x0085, body);
}
std::string Stream(const TStreamParts& parts) {
  size_t globals_size = Bof(parts.version, 5).size() + parts.globals.size() + Eof().size();
  for (const auto& [name, records] : parts.sheets) globals_size += BoundSheet(parts.version, 0, name).size();
  std::string out = Bof(parts.version, 5) + parts.globals;
  std::string sheets;
  for (const auto& [name, records] : parts.sheets) {
    out += BoundSheet(parts.version, static_cast<uint32_t>(globals_size + sheets.size()), name);
    sheets += Bof(parts.version, 0x10) + records + Eof();
  }
  return out + Eof() + sheets;
}

// The string table of `texts`, one-byte characters, in one record.
std::string Sst(const std::vector<std::string>& texts) {
  std::string body;
  Put32(body, static_cast<uint32_t>(texts.size()));
  Put32(body, static_cast<uint32_t>(texts.size()));
  for (const std::string& t : texts) body += Text8(t);
  return BiffRecord(0x00FC, body);
}

std::vector<std::vector<std::string>> Shown(const TXlsWorkbook& book) {
  std::vector<std::vector<std::string>> rows;
  for (int r = 1; r <= book.RowCount(); ++r) {
    rows.emplace_back();
    for (int c = 1; c <= book.ColCount(); ++c) rows.back().push_back(book.CellText(r, c));
  }
  return rows;
}

TEST(XlsReader, RecordFormsOfRealWritersReadToTheirValues) {
  // A string table text split over a CONTINUE record that restates its
  // characters as UTF-16: "Año " in one byte each, then "€uro" in two.
  std::string split_sst;
  {
    std::string first, second;
    Put32(first, 1);
    Put32(first, 1);
    Put16(first, 8);
    first.push_back('\0');
    first += "A\xF1o ";
    second.push_back('\x01');
    for (char16_t c : std::u16string(u"€uro")) Put16(second, c);
    split_sst = BiffRecord(0x00FC, first) + BiffRecord(0x003C, second);
  }
  // A string table text that goes on past two empty CONTINUE records: they
  // hold nothing, not even the width of the characters after them.
  std::string over_empty;
  {
    std::string body;
    Put32(body, 1);
    Put32(body, 1);
    body += Text8("abcd");
    body[8] = 8;  // eight characters, four of them here
    over_empty = BiffRecord(0x00FC, body) + BiffRecord(0x003C, "") + BiffRecord(0x003C, "") +
                 BiffRecord(0x003C, std::string("\0efgh", 5));
  }
  // =1+1 cached 2; a text result in the STRING record that follows; a
  // boolean; an error.
  std::string number_result;
  PutDouble(number_result, 2);
  const std::string formulas = Formula(0, 0, number_result) +
                               Formula(0, 1, std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8)) +
                               BiffRecord(0x0207, Text8("calc")) +
                               Formula(0, 2, std::string("\x01\x00\x01\x00\x00\x00\xFF\xFF", 8)) +
                               Formula(0, 3, std::string("\x02\x00\x07\x00\x00\x00\xFF\xFF", 8));
  std::string values;
  {
    std::string rk = Cell(1, 0);
    Put32(rk, (static_cast<uint32_t>(-7) << 2) | 0x02);  // integer -7
    values += BiffRecord(0x027E, rk);
    std::string mulrk = Cell(1, 1);
    mulrk.resize(4);
    Put16(mulrk, 0);
    Put32(mulrk, (12345u << 2) | 0x03);  // 123.45: an integer over 100
    Put16(mulrk, 0);
    Put32(mulrk, 0x3FF00000);  // 1.0 as the high bits of a double
    Put16(mulrk, 2);           // last column
    values += BiffRecord(0x00BD, mulrk);
    std::string boolean = Cell(1, 3);
    boolean += std::string("\x01\x00", 2);
    values += BiffRecord(0x0205, boolean);
    std::string error = Cell(1, 4);
    error += std::string("\x2A\x01", 2);
    values += BiffRecord(0x0205, error);
    values += LabelSst(2, 0, 0);
    std::string label = Cell(2, 1);
    Put16(label, 3);
    label.push_back('\x01');
    for (char16_t c : std::u16string(u"Ünï")) Put16(label, c);
    values += BiffRecord(0x0204, label);
  }
  // A chart embedded in the sheet: its substream's records are no cells.
  const std::string chart = Bof(kBiff8, 0x20) + Number(5, 5, 99) + Eof();

  // BIFF5 (Excel 5.0/95): a "Book" stream, texts in the code page.
  std::string biff5_label = Cell(0, 0);
  Put16(biff5_label, 5);
  biff5_label += "Ca\xF1" "ao";
  const std::string biff5 = Stream({kBiff5, "", {{"Hoja\xE9", BiffRecord(0x0204, biff5_label) + Number(0, 1, 2.5)}}});

  // Dates of a workbook counted from 1904 read as the same days.
  std::string date_xf;
  Put16(date_xf, 0);
  Put16(date_xf, 14);  // the built-in short date
  date_xf.resize(20, '\0');
  std::string mode;
  Put16(mode, 1);
  const std::string date1904 =
      Stream({kBiff8, BiffRecord(0x0022, mode) + BiffRecord(0x00E0, date_xf), {{"D", Number(0, 0, 0)}}});

  struct Case {
    const char* what;
    std::string file;
    std::string sheet;
    std::vector<std::vector<std::string>> shown;
  } cases[] = {
      {"values of every cell record", test::CompoundFile(Stream({kBiff8, split_sst, {{"Datos", formulas + values + chart}}})),
       "Datos",
       {{"2", "calc", "TRUE", "#DIV/0!", ""}, {"-7", "123.45", "1", "TRUE", "#N/A"}, {"Año €uro", "Ünï", "", "", ""}}},
      {"BIFF5", test::CompoundFile(biff5, "Book"), "Hojaé", {{"Cañao", "2.5"}}},
      {"1904 dates", test::CompoundFile(date1904), "D", {{"01/01/1904"}}},
      {"text over empty CONTINUE records", test::CompoundFile(Stream({kBiff8, over_empty, {{"E", LabelSst(0, 0, 0)}}})),
       "E",
       {{"abcdefgh"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TXlsWorkbook book = TXlsWorkbook::OpenBytes(c.file, "crafted");
    ASSERT_EQ(book.SheetCount(), 1);
    EXPECT_EQ(book.SheetName(), c.sheet);
    EXPECT_EQ(Shown(book), c.shown);
  }
  TXlsWorkbook book = TXlsWorkbook::OpenBytes(cases[0].file, "crafted");
  EXPECT_EQ(book.CellValue(2, 4).AsText(), "True");  // a boolean, not the number 1
}

// Each workbook is damaged in one place; each is refused with an error that
// says so, at once. A crafted workbook of this kind (a sheet name longer
// than its record) made the library read before a buffer of its own.
TEST(XlsReader, DamagedOrHostileWorkbooksAreRefused) {
  const std::string base_sheet = LabelSst(0, 0, 0);
  const std::string good = Stream({kBiff8, Sst({"uno"}), {{"Hoja1", base_sheet}}});
  ASSERT_EQ(TXlsWorkbook::OpenBytes(test::CompoundFile(good), "good").CellText(1, 1), "uno");

  auto at = [](const std::string& haystack, const std::string& needle) {
    const size_t found = haystack.find(needle);
    if (found == std::string::npos) throw std::logic_error("fixture lost its record");
    return found;
  };
  // The sheet name's count claims 200 characters; the record holds 5.
  std::string long_name = test::CompoundFile(good);
  long_name[at(long_name, std::string("\x05\x00Hoja1", 7))] = static_cast<char>(200);
  // The string table's text claims 60 characters in a record of 3.
  std::string long_text = test::CompoundFile(good);
  long_text[at(long_text, std::string("\x03\x00\x00uno", 6))] = 60;
  // The sheet's cell names string 9 of a table of 1.
  const std::string bad_index =
      test::CompoundFile(Stream({kBiff8, Sst({"uno"}), {{"Hoja1", LabelSst(0, 0, 9)}}}));
  // The sheet record points past the stream.
  std::string bad_offset = test::CompoundFile(good);
  {
    const size_t bound = at(bad_offset, std::string("\x85\x00", 2));
    std::memset(&bad_offset[bound + 4], 0x7F, 4);
  }
  // The stream's directory entry claims 2 GiB, and its FAT chain loops back
  // to its first sector.
  std::string looping = test::CompoundFile(good);
  {
    const size_t fat = 512 + 8 * 512;  // after the stream's eight sectors
    std::memset(&looping[fat + 7 * 4], 0, 4);
    const size_t entry = at(looping, std::string("W\0o\0r\0k\0b\0o\0o\0k\0", 16));
    std::memset(&looping[entry + 120], 0x7F, 4);
  }
  // Encrypted with a password.
  const std::string encrypted = test::CompoundFile(Stream({kBiff8, BiffRecord(0x002F, "\x00\x00"), {{"H", ""}}}));
  // A number that no sheet can hold.
  const std::string not_finite =
      test::CompoundFile(Stream({kBiff8, "", {{"H", Number(0, 0, std::numeric_limits<double>::quiet_NaN())}}}));
  // Cut short: half the file.
  const std::string whole = test::CompoundFile(good);
  const std::string truncated = whole.substr(0, whole.size() / 2);
  // One long shared text repeated by small cells, to fill the memory.
  std::string repeated_cells;
  for (uint16_t r = 0; r < 12000; ++r) repeated_cells += LabelSst(r, 0, 0);
  std::string long_sst;
  {
    std::string body;
    Put32(body, 1);
    Put32(body, 1);
    body += Text8(std::string(8000, 'x'));
    long_sst = BiffRecord(0x00FC, body);
  }
  const std::string inflating = test::CompoundFile(Stream({kBiff8, long_sst, {{"H", repeated_cells}}}));
  // Sheet records naming offsets already read: 2,000 naming one sheet's
  // (which read it 2,000 times over), and one naming a chart's substream
  // inside another sheet, before or after it.
  auto sheets_at = [&](const std::string& sheet_records, const std::vector<size_t>& offsets) {
    const std::string head = Bof(kBiff8, 5) + long_sst;
    const size_t globals = head.size() + offsets.size() * BoundSheet(kBiff8, 0, "H0000").size() + Eof().size();
    std::string out = head;
    for (size_t k = 0; k < offsets.size(); ++k) {
      std::string name = std::to_string(10000 + k).substr(1);
      out += BoundSheet(kBiff8, static_cast<uint32_t>(globals + offsets[k]), "H" + name);
    }
    return test::CompoundFile(out + Eof() + sheet_records);
  };
  std::string few_cells;
  for (uint16_t r = 0; r < 300; ++r) few_cells += LabelSst(r, 0, 0);
  const std::string one_sheet = Bof(kBiff8, 0x10) + few_cells + Eof();
  const std::string same_offset = sheets_at(one_sheet, std::vector<size_t>(2000, 0));
  const std::string with_chart = Bof(kBiff8, 0x10) + few_cells + Bof(kBiff8, 0x20) + Eof() + Eof();
  const size_t chart = Bof(kBiff8, 0x10).size() + few_cells.size();
  const std::string chart_after = sheets_at(with_chart, {0, chart});
  const std::string chart_before = sheets_at(with_chart, {chart, 0});
  ASSERT_EQ(TXlsWorkbook::OpenBytes(sheets_at(with_chart, {0}), "good").CellText(300, 1), std::string(8000, 'x'));
  // A FORMAT record cut within its text's count, an empty CONTINUE record
  // after it: the count must not be read from past the empty record.
  const std::string format_cut = test::CompoundFile(
      Stream({kBiff8, BiffRecord(0x041E, std::string("\xA4\x00\x06", 3)) + BiffRecord(0x003C, ""), {{"H", ""}}}));
  // A sector size the format has not.
  std::string odd_sectors = test::CompoundFile(good);
  odd_sectors[30] = 7;

  struct Case {
    const char* what;
    const std::string& file;
    const char* error;
  } cases[] = {
      {"sheet name past its record", long_name, "is damaged: a record ends before its content"},
      {"shared text past its record", long_text, "is damaged: a record ends before its content"},
      {"string index past the table", bad_index, "names a string the table does not hold"},
      {"sheet offset past the stream", bad_offset, "does not start where the workbook says"},
      {"looping chain, huge size", looping, "a stream is shorter than its directory entry says"},
      {"password", encrypted, "is protected by a password"},
      {"number not finite", not_finite, "a number that is not finite"},
      {"truncated", truncated, "is damaged"},
      {"repeated text", inflating, "repeat more text than a workbook of its size can hold"},
      {"sheets at one offset", same_offset, "the sheet 'H0001' starts within the records of another sheet"},
      {"sheet inside another, after it", chart_after, "the sheet 'H0001' starts within the records of another sheet"},
      {"sheet inside another, before it", chart_before, "the sheet 'H0001' holds the records of another sheet"},
      {"format text over an empty CONTINUE record", format_cut, "is damaged: a record ends before its content"},
      {"sector size", odd_sectors, "its sector size is not one of the format's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    try {
      TXlsWorkbook::OpenBytes(c.file, "hostile");
      ADD_FAILURE() << "read";
    } catch (const EWorkbookError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("'hostile'"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

// Many XF records naming one FORMAT record: its code is parsed once, not
// once per XF, so 10n cells of 10n XFs naming a code of 10n bytes read in
// about ten times the time of n; and a code's literal that every number
// cell shows counts against the text the workbook may hold.
TEST(XlsReader, FormatsNamedByManyXfsAreParsedOnce) {
  auto workbook = [](int cells, size_t literal) {
    std::string format;
    Put16(format, 164);
    format += Text8("0\"" + std::string(literal, 'x') + "\"");
    std::string globals = BiffRecord(0x041E, format);
    std::string xf;
    Put16(xf, 0);
    Put16(xf, 164);
    xf.resize(20, '\0');
    std::string sheet;
    for (int k = 0; k < cells; ++k) {
      globals += BiffRecord(0x00E0, xf);
      sheet += Number(static_cast<uint16_t>(k), 0, 1, static_cast<uint16_t>(k));
    }
    return test::CompoundFile(Stream({kBiff8, globals, {{"H", sheet}}}));
  };
  auto load = [&](int cells) {
    TXlsWorkbook book = TXlsWorkbook::OpenBytes(workbook(cells, static_cast<size_t>(cells) * 16), "xfs.xls");
    ASSERT_EQ(book.CellText(cells, 1).size(), static_cast<size_t>(cells) * 16 + 1);
  };
  const double ratio = test::TenfoldTimeRatio(load, 200);
  EXPECT_LT(ratio, test::kLinearTenfoldRatio) << ratio;
  try {
    TXlsWorkbook::OpenBytes(workbook(2000, 60000), "literal.xls");
    ADD_FAILURE() << "read";
  } catch (const EWorkbookError& e) {
    EXPECT_NE(std::string(e.what()).find("repeat more text than a workbook of its size can hold"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace brulon
