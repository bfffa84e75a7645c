#pragma once
// The content of a print engine report: each item renders itself to every
// destination of the engine, reading its fonts, line heights, printable area
// and position and writing through it.

#include <string>
#include <string_view>
#include <vector>

#include "reports/print/print_engine.h"

namespace brulon {

class TPrintItem {
 public:
  explicit TPrintItem(TPrintEngine& print_report) : FReport(print_report) {}
  virtual ~TPrintItem() = default;
  TPrintItem(const TPrintItem&) = delete;
  TPrintItem& operator=(const TPrintItem&) = delete;

  virtual void SetupForPrinter() {}
  virtual void OutputToPrinter() {}
  virtual void OutputToText() {}
  virtual void OutputToCSV() {}
  virtual void OutputToHTML() {}
  virtual void OutputToRtf() {}
  virtual void OutputTointernet() {}

  // Every comma replaced by a blank; the CSV outputs of all items use it.
  static std::string CommasToSpaces(std::string_view text);
  // A text as one CSV field of an item: commas as blanks, then quoted when
  // it still holds a quote or a line break.
  static std::string CsvText(std::string_view text) { return CsvField(CommasToSpaces(text)); }

 protected:
  void LineToStream(std::string_view text) { FReport.WriteLine(text); }
  std::string RtfFormat(int item_type) const { return FReport.ItemRtfFormat(item_type); }

  TPrintEngine& FReport;
};

// A single line of text in the font of its type: the shared behaviour of
// headings and text lines, which differ only in font and line height.
class TPrintTextLine : public TPrintItem {
 public:
  TPrintTextLine(TPrintEngine& print_report, TPrintItemType item_type)
      : TPrintItem(print_report), FItemType(item_type) {}
  void Load(std::string_view text) { FText = std::string(text); }

  void OutputToPrinter() override;
  void OutputToText() override;
  void OutputToCSV() override;
  void OutputToHTML() override;
  void OutputToRtf() override;

 protected:
  TPrintItemType FItemType;
  std::string FText;
};

class TPrintHeading1 : public TPrintTextLine {
 public:
  explicit TPrintHeading1(TPrintEngine& print_report) : TPrintTextLine(print_report, txHeading1) {}
};

class TPrintHeading2 : public TPrintTextLine {
 public:
  explicit TPrintHeading2(TPrintEngine& print_report) : TPrintTextLine(print_report, txHeading2) {}
};

class TPrintText : public TPrintTextLine {
 public:
  explicit TPrintText(TPrintEngine& print_report) : TPrintTextLine(print_report, txText) {}
};

// A paragraph wrapped to the printable width on the printer and to lines of
// at most 80 characters in the file outputs.
class TPrintWrappedText : public TPrintTextLine {
 public:
  explicit TPrintWrappedText(TPrintEngine& print_report) : TPrintTextLine(print_report, txWrappedText) {}

  void OutputToPrinter() override;
  void OutputToText() override { DoOutputToTextCSV(false); }
  void OutputToCSV() override { DoOutputToTextCSV(true); }
  void OutputToHTML() override;

  // An empty line, then the text in chunks of at most 80 characters, broken
  // at the last blank among the characters 61 to 80 of a chunk or else cut
  // at 60; the last chunk is cut at 80 without looking for a blank.
  void DoOutputToTextCSV(bool csv);

 private:
  template <typename Form>
  void WriteChunks(Form form);
};

class TPrintStrings : public TPrintItem {
 public:
  explicit TPrintStrings(TPrintEngine& print_report) : TPrintItem(print_report) {}
  void Load(const std::vector<std::string>& lines) { FStrings = lines; }

  void OutputToPrinter() override;
  void OutputToText() override;
  void OutputToCSV() override;
  void OutputToHTML() override;
  void OutputToRtf() override;

 private:
  std::vector<std::string> FStrings;
};

}  // namespace brulon
