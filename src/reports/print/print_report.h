#pragma once
// The print engine with a front: a destination menu, a layout editor, and a
// layout (margins, spacing, orientation, tiling, paging, blank-line interval
// and the ten fonts) kept in a section of an INI file.

#include <string>
#include <string_view>

#include "reports/print/print_chooser.h"
#include "reports/print/print_engine.h"

namespace brulon {

class TMemIniFile;

class TReport : public TPrintEngine {
 public:
  // ExecuteMenu, then Output.
  void Execute();
  // Shows the menu until a destination is chosen or the menu is cancelled.
  virtual void ExecuteMenu();
  // Writes the report to the chosen destination; nothing for none.
  virtual void Output();
  // True, with FDestFileName set, when the save dialog is confirmed.
  bool GetDestFileName(std::string_view filter, std::string_view default_ext);
  // The layout editor over the current layout; the layout is saved on OK.
  void EditLayout();
  // Both do nothing unless the INI file and its section are set.
  void LoadLayout();
  void SaveLayout();

  // Where the layout is kept, and who answers the dialogs (not owned).
  void SetIniFile(std::string file_name, std::string section) {
    FIniFileName = std::move(file_name);
    FIniSection = std::move(section);
  }
  void SetChooser(TPrintChooser* chooser) { FChooser = chooser; }
  TPrintDestination Destination() const { return FDestination; }
  // The PDF file the printer destination writes when no printer device is
  // set: the chooser's printer at the time of the menu.
  const std::string& PrinterFileName() const { return FPrinterFileName; }

  // One font value: name, size and the style letters "B", "U", "I".
  static std::string FontValue(const TFont& font);
  // Reads a font value into `font`; an empty value leaves it unchanged.
  static void ParseFontValue(std::string_view value, TFont& font);

 protected:
  void ReadFont(std::string_view key, TFont& font);
  void WriteFont(std::string_view key, const TFont& font);

  std::string FIniFileName;
  std::string FIniSection;
  TMemIniFile* IniFile = nullptr;  // open only while the layout is read or written
  TPrintDestination FDestination = pcNone;

 private:
  TPrintChooser& Chooser();
  void PrinterSetup();
  void OutputToPdfPrinter();

  TPrintChooser* FChooser = nullptr;
  std::string FPrinterFileName;
};

}  // namespace brulon
