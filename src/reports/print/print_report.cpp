/*
 * Takes a report from the destination menu to its output and keeps its layout in one section of an
 * INI file. The menu leaves its choice in members (destination, output file name, PDF name), and
 * Output acts on those alone, so the menu has to run first or the destination stays at none. Paper
 * and RTF reload the stored layout before rendering; the editor loads it, copies it into a form
 * and, on OK, copies it back and saves it. One font table drives loading, saving and both copies.
 * The INI object lives just for one load or save, and the font helpers reach it through a shared
 * pointer.
 */
#include "reports/print/print_report.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/text_case.h"
#include "reports/print/pdf_page_device.h"

namespace brulon {
namespace {

// Taken when the size part of a stored font value is not a number: "Arial,x,B" reads as Arial,
// size 10, bold.
constexpr int kDefaultFontSize = 10;

// The layout keys of the ten fonts, in the order they are written.
struct TFontKey {
  const char* key;
  // Pointers to members, so that one loop can move a font between the INI key, the engine and the
  // editor form.
  TFont TPrintEngine::*engine_font;
  TFont TPrintConfigForm::*form_font;
};
// A font listed here takes part in load, save and the editor at once; one left out would be
// skipped by all of them without an error.
constexpr TFontKey kFontKeys[] = {
    {"HEADER", &TPrintEngine::FHeaderFont, &TPrintConfigForm::HeaderFont},
    {"HEADER2", &TPrintEngine::FHeader2Font, &TPrintConfigForm::Header2Font},
    {"HEADER3", &TPrintEngine::FHeader3Font, &TPrintConfigForm::Header3Font},
    {"HEADING1", &TPrintEngine::FHeading1Font, &TPrintConfigForm::Heading1Font},
    {"HEADING2", &TPrintEngine::FHeading2Font, &TPrintConfigForm::Heading2Font},
    {"TEXT", &TPrintEngine::FTextFont, &TPrintConfigForm::TextFont},
    {"WRAPPEDTEXT", &TPrintEngine::FWrappedTextFont, &TPrintConfigForm::WrappedTextFont},
    {"STRINGS", &TPrintEngine::FStringsFont, &TPrintConfigForm::StringsFont},
    {"GRIDCAPTION", &TPrintEngine::FDBGridCaptionFont, &TPrintConfigForm::DBGridCaptionFont},
    {"GRID", &TPrintEngine::FDBGridFont, &TPrintConfigForm::DBGridFont},
};

// The file destinations of the menu and their save dialogs.
struct TFileDestination {
  TPrintMainDialog::TPrintToButton button;
  TPrintDestination destination;
  const char* filter;
  const char* default_ext;
};
// A button without an entry here finds no match in ExecuteMenu, which then shows the menu again.
// Each filter is a description and a pattern, each closed by a bar.
constexpr TFileDestination kFileDestinations[] = {
    {TPrintMainDialog::ptCsv, pcCSV, "Comma Separated (*.CSV)|*.CSV|", "CSV"},
    {TPrintMainDialog::ptHtm, pcHTML, "Hypertext files (*.HTM)|*.HTM|", "HTM"},
    {TPrintMainDialog::ptTxt, pcTXT, "Text files (*.TXT)|*.TXT|", "TXT"},
    {TPrintMainDialog::ptRtf, pcRTF, "Rich Text Format (*.RTF)|*.RTF|", "RTF"},
};

// The range is tested before the cast, so 3000000000 gives no value instead of wrapping to a
// negative number.
std::optional<int> ParseInt(std::string_view text) {
  auto value = ParseInteger(text);
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(*value);
}

// Integers in decimal and Booleans as 1 and 0; a value that is not a whole
// number reads as the default.
int ReadInteger(const TMemIniFile& ini, std::string_view section, std::string_view key, int default_value) {
  return ParseInt(ini.ReadString(section, key, "")).value_or(default_value);
}
// Any whole number but 0 is true, so "2" reads as true, while a word such as "yes" is no number
// and gives the default.
bool ReadBool(const TMemIniFile& ini, std::string_view section, std::string_view key, bool default_value) {
  return ReadInteger(ini, section, key, default_value ? 1 : 0) != 0;
}

// The INI file's text, opened for one read or write of the layout.
class TLayoutFile {
 public:
  // The report's pointer is set after the text is loaded: if loading throws, no destructor runs,
  // and the pointer must not be left aimed at a dead object.
  TLayoutFile(const std::string& file_name, TMemIniFile*& open_ini) : file_name_(file_name), open_ini_(open_ini) {
    ini_.SetText(LoadIniText(file_name_));
    open_ini_ = &ini_;
  }
  // Runs on every way out of the load or save, exceptions included, so the pointer never outlives
  // the INI object it refers to.
  ~TLayoutFile() { open_ini_ = nullptr; }
  TLayoutFile(const TLayoutFile&) = delete;
  TLayoutFile& operator=(const TLayoutFile&) = delete;

  // Written beside the file and renamed over it, so that a failed write
  // leaves the other sections of the file as they were.
  void Save() {
    std::filesystem::path target(file_name_);
    std::filesystem::path scratch = target;
    // "layout.ini" becomes "layout.ini.tmp" in the same folder, which keeps the rename within one
    // file system.
    scratch += ".tmp";
    {
      std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
      std::string text = ini_.GetText();
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Closed before the test because buffered bytes may reach the disk only now; a full disk
      // could otherwise go unnoticed and the rename would install a cut file.
      out.close();
      if (out.fail()) {
        // The overload with an error code does not throw on a failed removal, so the write error
        // below is the one the caller sees.
        std::error_code ignored;
        std::filesystem::remove(scratch, ignored);
        throw std::runtime_error("Cannot write file \"" + file_name_ + "\"");
      }
    }
    std::error_code error;
    std::filesystem::rename(scratch, target, error);
    if (error) {
      // The code has already been tested, so it can be reused here; the removal's own result is
      // not looked at.
      std::filesystem::remove(scratch, error);
      throw std::runtime_error("Cannot write file \"" + file_name_ + "\"");
    }
  }

 private:
  TMemIniFile ini_;
  // Refers to the caller's string, which has to outlive this object; the load and save pass a
  // member of the report.
  const std::string& file_name_;
  TMemIniFile*& open_ini_;
};

}  // namespace

void TReport::Execute() {
  ExecuteMenu();
  Output();
}

// All dialogs go through here, so a report without a chooser fails with a clear message instead of
// a null dereference.
TPrintChooser& TReport::Chooser() {
  if (FChooser == nullptr) throw std::runtime_error("The report has no destination chooser");
  return *FChooser;
}

// --- Menu -------------------------------------------------------------------

void TReport::ExecuteMenu() {
  TPrintChooser& chooser = Chooser();
  TPrintMainDialog dialog;
  for (;;) {
    // Worked out anew each round. A printer device that is set goes before the chooser's printer,
    // the same preference Output applies.
    dialog.PrinterTLabel = Printer() != nullptr ? Printer()->Name() : chooser.PrinterName();
    TModalResult result = chooser.ShowMainDialog(dialog);
    if (result == mrCancel) {
      FDestination = pcNone;
      return;
    }
    if (result == mrYes) {
      EditLayout();
      continue;
    }
    if (result == mrYesToAll) {
      PrinterSetup();
      continue;
    }
    // Print: a file destination whose save dialog is cancelled shows the menu again.
    if (dialog.Checked() == TPrintMainDialog::ptWindowsPrinter) {
      FDestination = pcPaper;
      // Noted even when a device is set; Output uses it only when there is none.
      FPrinterFileName = chooser.PrinterName();
      return;
    }
    for (const TFileDestination& file : kFileDestinations) {
      if (file.button != dialog.Checked()) continue;
      // On a refused save dialog the loop runs on, but no other entry has this button, so the menu
      // comes back with the destination unchanged.
      if (GetDestFileName(file.filter, file.default_ext)) {
        FDestination = file.destination;
        return;
      }
    }
    // The disabled "Internet" shows the menu again.
  }
}

bool TReport::GetDestFileName(std::string_view filter, std::string_view default_ext) {
  std::string file_name;
  if (!Chooser().ShowSaveDialog(TSaveDialogOptions{std::string(filter), std::string(default_ext)}, file_name))
    return false;
  FDestFileName = file_name;
  return true;
}

void TReport::PrinterSetup() {
  TPrintDialogOptions options;
  options.MinPage = 1;
  options.FromPage = FFromPage;
  options.MaxPage = FToPage;
  options.ToPage = 999;
  if (!Chooser().ShowPrintDialog(options)) return;
  FFromPage = options.FromPage;
  FToPage = options.ToPage;
}

void TReport::EditLayout() {
  // The stored values replace those in memory first, so the editor starts from the file and not
  // from unsaved changes.
  LoadLayout();
  TPrintConfigForm form(ScreenCanvas());
  form.PagedBlocks = FPagedBlocks;
  form.Tiled = FTiled;
  form.Orientation = FOrientation;
  form.SubBlockLines = FSubBlockLines;
  form.LinePitch = FLinePitch;
  form.LeftMargin = FLeftMargin;
  form.TopMargin = FTopMargin;
  for (const TFontKey& font : kFontKeys) form.*font.form_font = this->*font.engine_font;
  form.FormShow();
  TModalResult result = Chooser().ShowLayoutDialog(form);
  // Closed before the result is looked at, so that OK and Cancel both pass through it.
  form.FormClose();
  if (result != mrOk) return;  // Cancel leaves the layout as it was
  FPagedBlocks = form.PagedBlocks;
  FTiled = form.Tiled;
  FOrientation = form.Orientation;
  FSubBlockLines = form.SubBlockLines;
  FLinePitch = form.LinePitch;
  FLeftMargin = form.LeftMargin;
  FTopMargin = form.TopMargin;
  for (const TFontKey& font : kFontKeys) this->*font.engine_font = form.*font.form_font;
  // Must follow the copies above, since saving writes the report's members and not the form.
  SaveLayout();
}

// --- Output -----------------------------------------------------------------

void TReport::Output() {
  switch (FDestination) {
    case pcPaper:
      LoadLayout();
      // A device set by the caller is used as it is; otherwise a PDF device is made for this one
      // run.
      if (Printer() != nullptr)
        OutputToPrinter();
      else
        OutputToPdfPrinter();
      break;
    case pcCSV: OutputToCsv(); break;
    case pcTXT: OutputToText(); break;
    case pcHTML: OutputToHtml(); break;
    case pcRTF:
      LoadLayout();
      OutputToRtf();
      break;
    case pcNone:
    case pcInternet: break;
  }
}

void TReport::OutputToPdfPrinter() {
  if (FPrinterFileName.empty()) throw std::runtime_error("No PDF file is set for the printer destination");
  std::unique_ptr<TPageDevice> printer = CreatePdfPageDevice(FPrinterFileName);
  // The engine only borrows the device, which is destroyed when this method ends. The pointer is
  // therefore cleared on both the normal and the failing path; left set, it would dangle and the
  // next Output would take it for a caller's device.
  SetPrinter(printer.get());
  try {
    OutputToPrinter();
  } catch (...) {
    SetPrinter(nullptr);
    throw;
  }
  SetPrinter(nullptr);
}

// --- Layout file ------------------------------------------------------------

std::string TReport::FontValue(const TFont& font) {
  // Arial, size 12, bold and italic gives "Arial,12,BI"; without any style the value still ends in
  // a comma.
  std::string value = font.Name + "," + std::to_string(font.Size) + ",";
  if (font.Style.Bold) value += "B";
  if (font.Style.Underline) value += "U";
  if (font.Style.Italic) value += "I";
  return value;
}

void TReport::ParseFontValue(std::string_view value, TFont& font) {
  // An absent key arrives here as an empty value, so the font keeps what it had.
  if (value.empty()) return;
  // For "Arial,12,BI" the first comma is at 5, the rest is "12,BI", its comma is at 2, and so the
  // size is 12 and the letters are "BI".
  size_t first = value.find(',');
  // Without a comma the name is empty and the whole value is the size.
  font.Name = std::string(first == std::string_view::npos ? std::string_view() : value.substr(0, first));
  std::string_view rest = first == std::string_view::npos ? value : value.substr(first + 1);
  size_t second = rest.find(',');
  font.Size = ParseInt(rest.substr(0, second)).value_or(kDefaultFontSize);
  std::string_view letters = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  // Styles are set, not added: "Arial,12" has no letters and clears all three. The letters may
  // come in any order but must be capitals.
  font.Style.Bold = letters.find('B') != std::string_view::npos;
  font.Style.Italic = letters.find('I') != std::string_view::npos;
  font.Style.Underline = letters.find('U') != std::string_view::npos;
}

// Needs the INI object open, as does WriteFont; both are called only while a TLayoutFile exists in
// the caller.
void TReport::ReadFont(std::string_view key, TFont& font) {
  ParseFontValue(IniFile->ReadString(FIniSection, key, ""), font);
}

void TReport::WriteFont(std::string_view key, const TFont& font) {
  IniFile->WriteString(FIniSection, key, FontValue(font));
}

void TReport::LoadLayout() {
  if (FIniFileName.empty() || FIniSection.empty()) return;
  // Opens IniFile for the rest of this method; the lines below would meet a null pointer without
  // it.
  TLayoutFile file(FIniFileName, IniFile);
  const TMemIniFile& ini = *IniFile;
  for (const TFontKey& font : kFontKeys) ReadFont(font.key, this->*font.engine_font);
  // The current value serves as the default here and below, so a section with a few keys changes
  // only those settings.
  FLeftMargin = ReadInteger(ini, FIniSection, "LEFT_MARGIN", FLeftMargin);
  FTopMargin = ReadInteger(ini, FIniSection, "TOP_MARGIN", FTopMargin);
  FLinePitch = ReadInteger(ini, FIniSection, "PITCH", FLinePitch);
  std::string orientation = UpperCase(ini.ReadString(FIniSection, "ORIENTATION", ""));
  // Any other text, or none, matches neither test and keeps the current orientation.
  if (orientation == "LANDSCAPE") FOrientation = poLandscape;
  if (orientation == "PORTRAIT") FOrientation = poPortrait;
  FPagedBlocks = ReadBool(ini, FIniSection, "PAGED_SECTIONS", FPagedBlocks);
  FTiled = ReadBool(ini, FIniSection, "TILING", FTiled);
  FSubBlockLines = ReadInteger(ini, FIniSection, "SUB_BLOCK", FSubBlockLines);
}

void TReport::SaveLayout() {
  if (FIniFileName.empty() || FIniSection.empty()) return;
  // The whole file is read first, since Save writes the whole text back and the other sections
  // must be in it.
  TLayoutFile file(FIniFileName, IniFile);
  for (const TFontKey& font : kFontKeys) WriteFont(font.key, this->*font.engine_font);
  IniFile->WriteString(FIniSection, "LEFT_MARGIN", std::to_string(FLeftMargin));
  IniFile->WriteString(FIniSection, "TOP_MARGIN", std::to_string(FTopMargin));
  IniFile->WriteString(FIniSection, "PITCH", std::to_string(FLinePitch));
  IniFile->WriteString(FIniSection, "ORIENTATION", FOrientation == poLandscape ? "Landscape" : "Portrait");
  IniFile->WriteString(FIniSection, "PAGED_SECTIONS", FPagedBlocks ? "1" : "0");
  IniFile->WriteString(FIniSection, "TILING", FTiled ? "1" : "0");
  IniFile->WriteString(FIniSection, "SUB_BLOCK", std::to_string(FSubBlockLines));
  // Until this call the changes exist only in memory; an exception before it leaves the file
  // untouched.
  file.Save();
}

}  // namespace brulon
