#pragma once
// The destination menu of a report ("Print") and the dialogs it opens,
// shown through a chooser: one driven by destination settings for
// unattended use, one driven by a script of choices for tests.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/print/print_config.h"

namespace brulon {

enum TPrintDestination : uint8_t { pcNone = 0, pcPaper, pcCSV, pcTXT, pcHTML, pcRTF, pcInternet };

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrYesToAll = 14 };

// The menu: Print (OK) with the checked "Print to" button, Cancel, "Report
// &Layout..." (Yes) or "Printer &Setup..." (Yes to all).
class TPrintMainDialog {
 public:
  static constexpr std::string_view kCaption = "Print";
  enum TPrintToButton : int { ptHtm, ptCsv, ptTxt, ptRtf, ptInternet, ptWindowsPrinter };

  std::string PrinterTLabel;  // name of the selected printer

  TPrintToButton Checked() const { return FChecked; }
  // False, and nothing changes, for the disabled "Internet" button.
  bool Check(TPrintToButton button);

 private:
  TPrintToButton FChecked = ptWindowsPrinter;
};

struct TSaveDialogOptions {
  std::string Filter;      // "Comma Separated (*.CSV)|*.CSV|"
  std::string DefaultExt;  // "CSV"; added to a name without extension
};

struct TPrintDialogOptions {
  int MinPage = 1;
  int MaxPage = 999;
  int FromPage = 1;
  int ToPage = 999;
  // A confirmed range must lie within [MinPage, MaxPage] and run forwards.
  bool ValidRange(int from_page, int to_page) const {
    return MinPage <= from_page && from_page <= to_page && to_page <= MaxPage;
  }
};

class TPrintChooser {
 public:
  virtual ~TPrintChooser() = default;
  // The printer selected on this desktop: the PDF file the printer
  // destination writes.
  virtual std::string PrinterName() = 0;
  virtual TModalResult ShowMainDialog(TPrintMainDialog& dialog) = 0;
  // True, with the chosen file, when confirmed.
  virtual bool ShowSaveDialog(const TSaveDialogOptions& options, std::string& file_name) = 0;
  // True, with FromPage and ToPage set, when confirmed.
  virtual bool ShowPrintDialog(TPrintDialogOptions& options) = 0;
  // The form has been shown (FormShow); its controls are edited here.
  virtual TModalResult ShowLayoutDialog(TPrintConfigForm& form) = 0;
};

// What an unattended run chooses.
struct TPrintDestinationSettings {
  TPrintDestination Destination = pcNone;
  std::string FileName;         // the file of the CSV, text, HTML and RTF destinations
  std::string PrinterFileName;  // the PDF file of the printer destination
  int FromPage = 0;             // a page range for the printer; 0: the report's own
  int ToPage = 0;
};

// Answers the menu from settings: the page range through the printer set-up
// first when one is given, then the destination. Settings that no menu could
// accept (a file destination without a file, the Internet destination, a
// range outside the offered one) throw std::invalid_argument.
class TSettingsPrintChooser : public TPrintChooser {
 public:
  explicit TSettingsPrintChooser(TPrintDestinationSettings settings) : FSettings(std::move(settings)) {}

  std::string PrinterName() override { return FSettings.PrinterFileName; }
  TModalResult ShowMainDialog(TPrintMainDialog& dialog) override;
  bool ShowSaveDialog(const TSaveDialogOptions& options, std::string& file_name) override;
  bool ShowPrintDialog(TPrintDialogOptions& options) override;
  TModalResult ShowLayoutDialog(TPrintConfigForm&) override { return mrCancel; }

 private:
  TPrintDestinationSettings FSettings;
  bool FRangeApplied = false;
};

// One step of a scripted run: the dialog it answers and how.
struct TPrintChoice {
  enum TDialog { dlMenu, dlSaveFile, dlPrinterSetup, dlLayout };
  TDialog Dialog = dlMenu;
  TModalResult Result = mrOk;
  TPrintMainDialog::TPrintToButton Button = TPrintMainDialog::ptWindowsPrinter;
  std::string FileName;
  int FromPage = 0, ToPage = 0;
  std::function<void(TPrintConfigForm&)> Edit;

  static TPrintChoice MenuPrint(TPrintMainDialog::TPrintToButton button);
  static TPrintChoice MenuCancel();
  static TPrintChoice MenuLayout();
  static TPrintChoice MenuPrinterSetup();
  static TPrintChoice SaveAs(std::string file_name);
  static TPrintChoice SaveCancelled();
  static TPrintChoice PageRange(int from_page, int to_page);
  static TPrintChoice PrinterSetupCancelled();
  // The edit runs on the shown form, then the form closes with `result`.
  static TPrintChoice Layout(std::function<void(TPrintConfigForm&)> edit, TModalResult result);
};

// Answers each dialog with the next step of the script; a dialog the script
// does not expect, or one shown after its end, throws std::logic_error.
class TScriptedPrintChooser : public TPrintChooser {
 public:
  explicit TScriptedPrintChooser(std::vector<TPrintChoice> script, std::string printer_name = {})
      : FScript(std::move(script)), FPrinterName(std::move(printer_name)) {}

  std::string PrinterName() override { return FPrinterName; }
  TModalResult ShowMainDialog(TPrintMainDialog& dialog) override;
  bool ShowSaveDialog(const TSaveDialogOptions& options, std::string& file_name) override;
  bool ShowPrintDialog(TPrintDialogOptions& options) override;
  TModalResult ShowLayoutDialog(TPrintConfigForm& form) override;

  size_t Remaining() const { return FScript.size() - FNext; }
  // The dialogs shown, in order: "Print", "Save <filter>", "Printer Setup",
  // "Windows Printer Page Layout".
  const std::vector<std::string>& Shown() const { return FShown; }

 private:
  const TPrintChoice& Take(TPrintChoice::TDialog dialog, std::string shown);

  std::vector<TPrintChoice> FScript;
  size_t FNext = 0;
  std::string FPrinterName;
  std::vector<std::string> FShown;
};

}  // namespace brulon
