#pragma once
// The delimited-text reader of the bank statement imports: the whole file in
// memory as lines, one current line whose fields are handed out by column
// number or by column name (the names of the first line, without regard to
// letter case). A byte-order mark selects UTF-8 or UTF-16, any other file is
// Windows-1252; fields are always UTF-8 text. A field cannot span lines.
//
//   TCSVParser csv;
//   csv.SetDataFileX(path);
//   csv.Openbk002();
//   for (; !csv.Eof(); csv.Next()) use(csv.Fields(0));

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "office/csv_fields.h"

namespace brulon {

// A column number beyond the heading, a column name the heading lacks, a
// field the current line does not have, a quote left open on a line, or a
// file that is empty or cannot be read.
class ECsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCSVParser {
 public:
  TCSVParser() = default;

  const std::string& SetDataFileX() const { return GCsvFileName; }
  void SetDataFileX(std::string file_name) { GCsvFileName = std::move(file_name); }
  char SetDelimeter() const { return GCsvDelimiter; }
  void SetDelimeter(char delimiter) { GCsvDelimiter = delimiter; }
  int RowCount() const { return GCsvRowCount; }
  int ColCount() const { return GCsvColCount; }
  bool Eof() const { return GEof; }

  // The first line names the columns; the later lines are the data lines.
  void Open();
  // The same, with the first line also kept as the first data line.
  void Openbk002();
  // Makes the parser read `bytes` as if they were the file's contents.
  void OpenText(std::string bytes, bool heading_is_data);

  // Field `AColNo` (from 0) of the current line.
  const std::string& Fields(int AColNo);
  const std::string& FieldByName(std::string_view AColName);
  // Every field of the current line.
  const std::vector<std::string>& CurrentFields();
  void Next();

 private:
  void Load(bool heading_is_data);
  void SplitCurrent();

  std::string GCsvFileName;
  char GCsvDelimiter = ',';
  int GCsvColCount = 0;
  int GCsvRowCount = 0;
  int GRowsCurrentIndex = -1;
  bool GEof = false;
  std::vector<std::string> GCsvColNames;
  std::string text_;                      // the file as UTF-8
  std::vector<std::string_view> GCsvStringList;  // the data lines, views into text_
  // The current line split once, when a field of it is first read.
  int split_index_ = -1;
  TCsvRecord current_;
};

}  // namespace brulon
