/*
 * Answers a report's print dialogs without a window, from fixed settings or from a script of
 * steps. Both choosers send file names through AcceptSaveName and page ranges through AcceptRange,
 * so the two obey the same rules and throw std::invalid_argument alike. The settings chooser
 * depends on call order: while a page range is pending, the menu answers with the printer set-up,
 * and only after ShowPrintDialog has run does it give the destination. The scripted chooser moves
 * through its steps with FNext, which Take advances once for each dialog that matches.
 */
#include "reports/print/print_chooser.h"

#include <filesystem>
#include <stdexcept>

namespace brulon {
namespace {

constexpr std::string_view kPrinterSetupCaption = "Printer Setup";

std::string_view DialogName(TPrintChoice::TDialog dialog) {
  switch (dialog) {
    case TPrintChoice::dlMenu: return "the menu";
    case TPrintChoice::dlSaveFile: return "a save-file dialog";
    case TPrintChoice::dlPrinterSetup: return "the printer set-up";
    case TPrintChoice::dlLayout: return "the layout dialog";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "a dialog";
}

// The save dialog's rules: the default extension completes a bare name, and
// the folder must exist.
std::string AcceptSaveName(const TSaveDialogOptions& options, const std::string& file_name) {
  std::filesystem::path path(file_name);
  // With DefaultExt "CSV", "sales" becomes "sales.CSV" and "sales.txt" stays as it is. A name such
  // as "v1.2" also stays, because ".2" counts as its extension.
  if (!path.has_extension() && !options.DefaultExt.empty()) path += "." + options.DefaultExt;
  std::filesystem::path folder = path.parent_path();
  // A bare name has an empty parent path and means the current folder; without the first test it
  // would be refused, as an empty path is no directory.
  if (!folder.empty() && !std::filesystem::is_directory(folder))
    throw std::invalid_argument("The folder of the print file does not exist: " + folder.string());
  return path.string();
}

void AcceptRange(TPrintDialogOptions& options, int from_page, int to_page) {
  // Checked before either field is written, so a refused range leaves the options as they were.
  // With pages 1 to 999, a range of 3 to 2 is refused because it runs backwards.
  if (!options.ValidRange(from_page, to_page))
    throw std::invalid_argument("The page range " + std::to_string(from_page) + " to " + std::to_string(to_page) +
                                " is outside the pages " + std::to_string(options.MinPage) + " to " +
                                std::to_string(options.MaxPage));
  options.FromPage = from_page;
  options.ToPage = to_page;
}

// The default covers pcPaper and also pcNone, which ShowMainDialog answers with mrCancel before it
// asks for a button. pcInternet keeps its own button so that Check can refuse it.
TPrintMainDialog::TPrintToButton ButtonOf(TPrintDestination destination) {
  switch (destination) {
    case pcCSV: return TPrintMainDialog::ptCsv;
    case pcTXT: return TPrintMainDialog::ptTxt;
    case pcHTML: return TPrintMainDialog::ptHtm;
    case pcRTF: return TPrintMainDialog::ptRtf;
    case pcInternet: return TPrintMainDialog::ptInternet;
    default: return TPrintMainDialog::ptWindowsPrinter;
  }
}

}  // namespace

bool TPrintMainDialog::Check(TPrintToButton button) {
  // Both choosers turn this false into an exception instead of printing to the button that was
  // checked before.
  if (button == ptInternet) return false;
  FChecked = button;
  return true;
}

// --- Settings ---------------------------------------------------------------

TModalResult TSettingsPrintChooser::ShowMainDialog(TPrintMainDialog& dialog) {
  // Comes before the destination is looked at: with FromPage 2 and no destination, the first menu
  // still answers mrYesToAll and the second one mrCancel.
  if (FSettings.FromPage > 0 && !FRangeApplied) return mrYesToAll;
  TPrintDestination destination = FSettings.Destination;
  if (destination == pcNone) return mrCancel;
  if (!dialog.Check(ButtonOf(destination)))
    throw std::invalid_argument("The Internet destination cannot be chosen");
  // Paper needs no FileName, as its file is the PrinterFileName that PrinterName returns.
  if (destination != pcPaper && FSettings.FileName.empty())
    throw std::invalid_argument("The print destination settings name no file");
  return mrOk;
}

bool TSettingsPrintChooser::ShowSaveDialog(const TSaveDialogOptions& options, std::string& file_name) {
  if (FSettings.FileName.empty()) return false;
  file_name = AcceptSaveName(options, FSettings.FileName);
  return true;
}

bool TSettingsPrintChooser::ShowPrintDialog(TPrintDialogOptions& options) {
  // Set even when no range is given or the range is refused; otherwise a menu with a FromPage
  // would answer mrYesToAll each time and never reach the destination.
  FRangeApplied = true;
  if (FSettings.FromPage <= 0) return false;
  // A ToPage of 0 leaves the end open: FromPage 5 with MaxPage 999 gives 5 to 999.
  AcceptRange(options, FSettings.FromPage, FSettings.ToPage > 0 ? FSettings.ToPage : options.MaxPage);
  return true;
}

// --- Script -----------------------------------------------------------------

namespace {

// Sets only the dialog and its result; the remaining fields keep their defaults until the factory
// that needs them fills them in.
TPrintChoice Step(TPrintChoice::TDialog dialog, TModalResult result) {
  TPrintChoice choice;
  choice.Dialog = dialog;
  choice.Result = result;
  return choice;
}

}  // namespace

TPrintChoice TPrintChoice::MenuPrint(TPrintMainDialog::TPrintToButton button) {
  TPrintChoice choice = Step(dlMenu, mrOk);
  choice.Button = button;
  return choice;
}
TPrintChoice TPrintChoice::MenuCancel() { return Step(dlMenu, mrCancel); }
TPrintChoice TPrintChoice::MenuLayout() { return Step(dlMenu, mrYes); }
TPrintChoice TPrintChoice::MenuPrinterSetup() { return Step(dlMenu, mrYesToAll); }
TPrintChoice TPrintChoice::SaveAs(std::string file_name) {
  TPrintChoice choice = Step(dlSaveFile, mrOk);
  choice.FileName = std::move(file_name);
  return choice;
}
TPrintChoice TPrintChoice::SaveCancelled() { return Step(dlSaveFile, mrCancel); }
TPrintChoice TPrintChoice::PageRange(int from_page, int to_page) {
  TPrintChoice choice = Step(dlPrinterSetup, mrOk);
  choice.FromPage = from_page;
  choice.ToPage = to_page;
  return choice;
}
TPrintChoice TPrintChoice::PrinterSetupCancelled() { return Step(dlPrinterSetup, mrCancel); }
// An empty `edit` is allowed: ShowLayoutDialog then only returns `result`.
TPrintChoice TPrintChoice::Layout(std::function<void(TPrintConfigForm&)> edit, TModalResult result) {
  TPrintChoice choice = Step(dlLayout, result);
  choice.Edit = std::move(edit);
  return choice;
}

const TPrintChoice& TScriptedPrintChooser::Take(TPrintChoice::TDialog dialog, std::string shown) {
  // Recorded before the checks, so Shown() also lists the dialog that made the script fail.
  FShown.push_back(std::move(shown));
  if (FNext >= FScript.size())
    throw std::logic_error("The print script has ended, but the report showed " + std::string(DialogName(dialog)));
  const TPrintChoice& choice = FScript[FNext];
  // A mismatch throws before FNext moves, so Remaining() still counts the step that was not used.
  // The message adds 1 because FNext counts from 0.
  if (choice.Dialog != dialog)
    throw std::logic_error("Step " + std::to_string(FNext + 1) + " of the print script answers " +
                           std::string(DialogName(choice.Dialog)) + ", but the report showed " +
                           std::string(DialogName(dialog)));
  ++FNext;
  // The reference points into FScript, which no method changes after construction, so it stays
  // valid while the caller reads it.
  return choice;
}

TModalResult TScriptedPrintChooser::ShowMainDialog(TPrintMainDialog& dialog) {
  const TPrintChoice& choice = Take(TPrintChoice::dlMenu, std::string(TPrintMainDialog::kCaption));
  // The button counts only with mrOk; the other results leave the dialog's checked button alone.
  // Take has already advanced FNext, so here it is the step's number counted from 1, without the +
  // 1 used in Take.
  if (choice.Result == mrOk && !dialog.Check(choice.Button))
    throw std::logic_error("Step " + std::to_string(FNext) + " of the print script chooses the disabled Internet destination");
  return choice.Result;
}

bool TScriptedPrintChooser::ShowSaveDialog(const TSaveDialogOptions& options, std::string& file_name) {
  const TPrintChoice& choice = Take(TPrintChoice::dlSaveFile, "Save " + options.Filter);
  if (choice.Result != mrOk) return false;
  file_name = AcceptSaveName(options, choice.FileName);
  return true;
}

bool TScriptedPrintChooser::ShowPrintDialog(TPrintDialogOptions& options) {
  const TPrintChoice& choice = Take(TPrintChoice::dlPrinterSetup, std::string(kPrinterSetupCaption));
  if (choice.Result != mrOk) return false;
  // Unlike the settings chooser, a 0 is not read as an open end: PageRange(2, 0) throws.
  AcceptRange(options, choice.FromPage, choice.ToPage);
  return true;
}

TModalResult TScriptedPrintChooser::ShowLayoutDialog(TPrintConfigForm& form) {
  const TPrintChoice& choice = Take(TPrintChoice::dlLayout, std::string(TPrintConfigForm::kCaption));
  // Runs whatever the result is, so a step that ends in mrCancel can still change the form first.
  if (choice.Edit) choice.Edit(form);
  return choice.Result;
}

}  // namespace brulon
