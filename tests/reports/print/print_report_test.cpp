// The stored-layout report: the layout INI section, the destination menu
// run by a chooser, and the layout editor model.

#include <gtest/gtest.h>

#include "base/ini_files.h"
#include "reports/print/print_report.h"
#include "recording_page_device.h"
#include "sample_report.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

using test::ReadFile;
using test::TempFolder;

// A report whose layout lives in a scratch INI file, measured and printed
// on a recording device.
class ReportTest : public ::testing::Test {
 protected:
  // The report measures on the canvas that the printer also draws on, so both use the same fixed
  // text metrics. The page is 600 by 400 in portrait.
  ReportTest() : printer(600, 400) {
    ini_file = (folder.Path() / "layout.ini").string();
    report.SetIniFile(ini_file, "Sales");
    report.SetScreenCanvas(&printer.canvas);
  }
  // The clock is set through a free function, outside the fixture, so TearDown has to release it
  // or later tests would still see the sample time.
  void SetUp() override { SetClockForTests(test::SampleNow()); }
  void TearDown() override { SetClockForTests(std::nullopt); }

  // Members are built in this order and destroyed in reverse: the folder exists before ini_file
  // takes its path, and the printer outlives the report that holds a pointer to its canvas.
  TempFolder folder;
  std::string ini_file;
  test::TRecordingPageDevice printer;
  TReport report;
};

TEST_F(ReportTest, LayoutSectionRoundTrips) {
  // The file starts with a foreign section and an old PITCH. Saving must leave KEEP=1 in place and
  // replace 100 with 120 rather than rewrite the whole file from scratch.
  folder.Write("layout.ini", "[Other]\r\nKEEP=1\r\n\r\n[Sales]\r\nPITCH=100\r\n");
  report.FDBGridFont = TFont{"Courier New", 12, {true, true, false}};
  report.FHeaderFont.Style.Underline = true;
  report.FLeftMargin = 5;
  report.FTopMargin = 1;
  report.FLinePitch = 120;
  report.FOrientation = poLandscape;
  report.FPagedBlocks = true;
  report.FTiled = false;
  report.FSubBlockLines = 0;
  report.SaveLayout();

  TMemIniFile ini;
  ini.SetText(LoadIniText(ini_file));
  EXPECT_EQ(ini.ReadString("Other", "KEEP", ""), "1");
  // The style part is built from the flags: bold and italic give BI, underline alone gives U, and
  // a plain font still ends with the comma before an empty part.
  EXPECT_EQ(ini.ReadString("Sales", "GRID", ""), "Courier New,12,BI");
  EXPECT_EQ(ini.ReadString("Sales", "HEADER", ""), "Arial,10,U");
  EXPECT_EQ(ini.ReadString("Sales", "TEXT", ""), "Arial,10,");
  EXPECT_EQ(ini.ReadString("Sales", "ORIENTATION", ""), "Landscape");
  EXPECT_EQ(ini.ReadString("Sales", "PAGED_SECTIONS", ""), "1");
  EXPECT_EQ(ini.ReadString("Sales", "TILING", ""), "0");
  EXPECT_EQ(ini.ReadString("Sales", "PITCH", ""), "120");

  // A second report reads the file, so matching values have to come from what SaveLayout wrote and
  // not from the first object's memory.
  TReport loaded;
  loaded.SetIniFile(ini_file, "sales");  // sections ignore case
  loaded.LoadLayout();
  EXPECT_EQ(loaded.FDBGridFont, report.FDBGridFont);
  EXPECT_EQ(loaded.FHeaderFont, report.FHeaderFont);
  EXPECT_EQ(loaded.FLeftMargin, 5);
  EXPECT_EQ(loaded.FTopMargin, 1);
  EXPECT_EQ(loaded.FLinePitch, 120);
  EXPECT_EQ(loaded.FOrientation, poLandscape);
  EXPECT_TRUE(loaded.FPagedBlocks);
  EXPECT_FALSE(loaded.FTiled);
  EXPECT_EQ(loaded.FSubBlockLines, 0);
}

// A non-empty value replaces name, size and style together. An unreadable size becomes 10, so
// "Courier New,x,BI" does not keep the old 20. Style letters are case sensitive, may come in any
// order, and unknown ones are skipped: UXB gives bold and underline.
TEST(ReportLayout, FontValues) {
  struct Case {
    const char* value;
    const char* name;
    int size;
    TFontStyles style;
  } cases[] = {
      {"Courier New,12,BI", "Courier New", 12, {true, true, false}},
      {"Courier New,x,BI", "Courier New", 10, {true, true, false}},
      {"Courier New,12,bi", "Courier New", 12, {}},
      {"Arial,9,UXB", "Arial", 9, {true, false, true}},
      {"Arial,9", "Arial", 9, {}},
      {"Courier New", "", 10, {}},  // no comma: the whole value is the size
      {"14", "", 14, {}},
  };
  for (const Case& c : cases) {
    // The starting font differs from the expected results in name, size and style, so a part the
    // parser left untouched would show up as a failure.
    TFont font{"Times New Roman", 20, {true, true, true}};
    TReport::ParseFontValue(c.value, font);
    EXPECT_EQ(font.Name, c.name) << c.value;
    EXPECT_EQ(font.Size, c.size) << c.value;
    EXPECT_EQ(font.Style, c.style) << c.value;
  }
  // An empty value is the exception: it changes nothing, whereas "Arial,9" would also clear the
  // styles.
  TFont unchanged{"Times New Roman", 20, {true, false, false}};
  TReport::ParseFontValue("", unchanged);
  EXPECT_EQ(unchanged, (TFont{"Times New Roman", 20, {true, false, false}}));
  // Writing uses the fixed order B, U, I, although parsing accepts the letters in another order.
  EXPECT_EQ(TReport::FontValue(TFont{"Arial", 10, {true, true, true}}), "Arial,10,BUI");
}

// LoadLayout overwrites a field when its key is present and readable. PITCH=wide is not a number,
// so 130 stays, and the absent top margin keeps its default of 2.
TEST_F(ReportTest, LoadingKeepsWhatTheSectionDoesNotSay) {
  folder.Write("layout.ini", "[Sales]\r\nORIENTATION=landscape\r\nPITCH=wide\r\nTILING=0\r\nLEFT_MARGIN=7\r\n");
  report.FLinePitch = 130;
  report.LoadLayout();
  EXPECT_EQ(report.FOrientation, poLandscape);
  EXPECT_EQ(report.FLinePitch, 130);
  EXPECT_FALSE(report.FTiled);
  EXPECT_EQ(report.FLeftMargin, 7);
  EXPECT_EQ(report.FTopMargin, 2);
  // The report is landscape by now, which is not the default, so this tells keeping the old value
  // apart from falling back to portrait.
  folder.Write("layout.ini", "[Sales]\r\nORIENTATION=sideways\r\n");
  report.LoadLayout();
  EXPECT_EQ(report.FOrientation, poLandscape);
  folder.Write("layout.ini", "[Sales]\r\nORIENTATION=PORTRAIT\r\n");
  report.LoadLayout();
  EXPECT_EQ(report.FOrientation, poPortrait);
}

// Layout edits of a scripted layout dialog.
void MakeLandscapeCourier(TPrintConfigForm& form) {
  // Orientation waits in the form's control until the form closes, while font edits go straight
  // into the font of the selected item. SelectItem therefore has to come before the name, size and
  // bold calls.
  form.SetLandscape(true);
  form.SelectItem(TPrintConfigForm::ciText);
  form.SetFontName("Courier New");
  form.SetSize(12);
  form.SetBold(true);
}

TEST_F(ReportTest, ScriptedMenuEndsOnTheConfirmedTextFile) {
  std::string csv = (folder.Path() / "out.csv").string();
  std::string txt = (folder.Path() / "out").string();  // the dialog adds ".TXT"
  test::TSampleGrid sample;
  test::BuildSampleReport(report, sample);
  // Steps are used up in order, one per dialog shown. Closing the layout form or cancelling the
  // save dialog leads back to the menu, and the confirmed save name ends the loop, which gives the
  // six titles checked below.
  TScriptedPrintChooser chooser({
      TPrintChoice::MenuLayout(),
      TPrintChoice::Layout(MakeLandscapeCourier, mrOk),
      TPrintChoice::MenuPrint(TPrintMainDialog::ptCsv),
      TPrintChoice::SaveCancelled(),
      TPrintChoice::MenuPrint(TPrintMainDialog::ptTxt),
      TPrintChoice::SaveAs(txt),
  });
  report.SetChooser(&chooser);
  report.Execute();
  EXPECT_EQ(report.Destination(), pcTXT);
  EXPECT_EQ(report.DestFileName(), txt + ".TXT");
  EXPECT_EQ(chooser.Remaining(), 0u);
  EXPECT_EQ(chooser.Shown(), (std::vector<std::string>{"Print", "Windows Printer Page Layout", "Print",
                                                       "Save Comma Separated (*.CSV)|*.CSV|", "Print",
                                                       "Save Text files (*.TXT)|*.TXT|"}));
  EXPECT_FALSE(std::filesystem::exists(csv));
  std::string written = ReadFile(txt + ".TXT");
  // The first header line gets the time stamp appended, day first: the fixed clock's 2026-03-05
  // prints as 05/03/2026. Cutting at the first carriage return isolates that line.
  EXPECT_EQ(written.substr(0, written.find('\r')), "Sales summary - 05/03/2026 07:08:09");
  // The confirmed layout was kept in the section.
  EXPECT_EQ(report.FOrientation, poLandscape);
  EXPECT_EQ(report.FTextFont, (TFont{"Courier New", 12, {true, false, false}}));
  EXPECT_EQ(IniFileReadString(ini_file, "Sales", "TEXT", ""), "Courier New,12,B");
}

TEST_F(ReportTest, CancellingEndsWithoutADestination) {
  std::string txt = (folder.Path() / "never.txt").string();
  TScriptedPrintChooser chooser({
      TPrintChoice::MenuLayout(),
      TPrintChoice::Layout(MakeLandscapeCourier, mrCancel),
      TPrintChoice::MenuCancel(),
  });
  report.SetChooser(&chooser);
  // A file name is set beforehand so that a cancelled menu has somewhere it could write; the check
  // below then proves that it did not.
  report.SetDestFileName(txt);
  report.Execute();
  EXPECT_EQ(report.Destination(), pcNone);
  EXPECT_EQ(chooser.Remaining(), 0u);
  EXPECT_FALSE(std::filesystem::exists(txt));
  // Cancel left the layout alone, though the form had taken the landscape.
  EXPECT_EQ(report.FOrientation, poPortrait);
  EXPECT_EQ(report.FTextFont, TFont{});
  // The fixture names the INI file without creating it, so its absence shows that the cancelled
  // layout was not saved.
  EXPECT_FALSE(std::filesystem::exists(ini_file));
}

// The first set-up offers pages 1 to 999. Confirming 2 to 5 makes the second one offer 2 and 5,
// and cancelling that one keeps the range already chosen.
TEST_F(ReportTest, PrinterSetupSetsTheRangeAndOffersItsEndAsLastPage) {
  // Captures what each printer set-up offered.
  class TCapturingChooser : public TScriptedPrintChooser {
   public:
    using TScriptedPrintChooser::TScriptedPrintChooser;
    bool ShowPrintDialog(TPrintDialogOptions& options) override {
      // Record before calling the base, which gets options by reference and may overwrite the
      // offered values with the scripted answer.
      offered_max.push_back(options.MaxPage);
      offered_from.push_back(options.FromPage);
      return TScriptedPrintChooser::ShowPrintDialog(options);
    }
    std::vector<int> offered_max, offered_from;
  };
  TCapturingChooser chooser({
      TPrintChoice::MenuPrinterSetup(),
      TPrintChoice::PageRange(2, 5),
      TPrintChoice::MenuPrinterSetup(),
      TPrintChoice::PrinterSetupCancelled(),
      TPrintChoice::MenuPrint(TPrintMainDialog::ptWindowsPrinter),
  });
  report.SetChooser(&chooser);
  report.SetPrinter(&printer);
  report.PrintHeader("Report");
  report.PrintText("x");
  report.Execute();
  EXPECT_EQ(chooser.offered_max, (std::vector<int>{999, 5}));
  EXPECT_EQ(chooser.offered_from, (std::vector<int>{1, 2}));
  EXPECT_EQ(report.FFromPage, 2);
  EXPECT_EQ(report.FToPage, 5);
  EXPECT_EQ(report.Destination(), pcPaper);
  // Page 1 is outside the range: nothing was printed.
  size_t drawn = 0;
  // Count texts rather than sheets, because the device also lists sheets on which nothing was
  // drawn.
  for (const auto& sheet : printer.sheets) drawn += sheet.size();
  EXPECT_EQ(drawn, 0u);
}

// Here the destination comes from settings instead of scripted dialogs. The same report runs twice
// with different choosers, and the later choice replaces the destination of the earlier one.
TEST_F(ReportTest, SettingsChooseTheDestinationAndRange) {
  std::string html = (folder.Path() / "out.htm").string();
  report.PrintHeader("Report");
  report.PrintText("a < b");
  TSettingsPrintChooser to_html(TPrintDestinationSettings{pcHTML, html, "", 0, 0});
  report.SetChooser(&to_html);
  report.Execute();
  EXPECT_EQ(report.Destination(), pcHTML);
  // The less-than sign must arrive escaped, and the carriage returns on both sides show that the
  // text stands on a line of its own.
  EXPECT_NE(ReadFile(html).find("\ra &lt; b\r"), std::string::npos);

  TSettingsPrintChooser to_printer(TPrintDestinationSettings{pcPaper, "", "", 3, 4});
  report.SetChooser(&to_printer);
  report.SetPrinter(&printer);
  report.Execute();
  EXPECT_EQ(report.Destination(), pcPaper);
  EXPECT_EQ(report.FFromPage, 3);
  EXPECT_EQ(report.FToPage, 4);
  // The job is begun and ended even though the range starts at page 3, past the end of this short
  // report.
  EXPECT_EQ(printer.jobs_ended, 1);

  // Settings no menu could accept.
  TSettingsPrintChooser no_file(TPrintDestinationSettings{pcCSV, "", "", 0, 0});
  report.SetChooser(&no_file);
  EXPECT_THROW(report.ExecuteMenu(), std::invalid_argument);
  // The last page, 1000, lies beyond 999, the highest page that printer set-up offers at first.
  TSettingsPrintChooser bad_range(TPrintDestinationSettings{pcPaper, "", "", 5, 1000});
  report.SetChooser(&bad_range);
  EXPECT_THROW(report.ExecuteMenu(), std::invalid_argument);
  // The folder "no" is never created, so the path is refused while the destination is being
  // chosen, before any output is attempted.
  TSettingsPrintChooser no_folder(TPrintDestinationSettings{pcTXT, (folder.Path() / "no" / "x.txt").string(), "", 0, 0});
  report.SetChooser(&no_folder);
  EXPECT_THROW(report.ExecuteMenu(), std::invalid_argument);
}

TEST_F(ReportTest, WithoutAnIniSectionTheLayoutStaysInMemory) {
  // An empty section name turns storage off: the confirmed margin of 9 reaches the report, but no
  // INI file appears.
  report.SetIniFile(ini_file, "");
  TScriptedPrintChooser chooser({
      TPrintChoice::MenuLayout(),
      TPrintChoice::Layout([](TPrintConfigForm& form) { form.SetLeftMargin(9); }, mrOk),
      TPrintChoice::MenuCancel(),
  });
  report.SetChooser(&chooser);
  report.ExecuteMenu();
  EXPECT_EQ(report.FLeftMargin, 9);
  EXPECT_FALSE(std::filesystem::exists(ini_file));
}

TEST_F(ReportTest, AScriptThatDoesNotMatchTheDialogsFails) {
  // The menu is the first dialog to open, so a script that begins with a save step is out of step
  // at once.
  TScriptedPrintChooser chooser({TPrintChoice::SaveAs("x.txt")});
  report.SetChooser(&chooser);
  EXPECT_THROW(report.ExecuteMenu(), std::logic_error);
  // The menu step opens the layout form, for which the script has no step left.
  TScriptedPrintChooser ended({TPrintChoice::MenuLayout()});
  report.SetChooser(&ended);
  EXPECT_THROW(report.ExecuteMenu(), std::logic_error);
  TScriptedPrintChooser internet({TPrintChoice::MenuPrint(TPrintMainDialog::ptInternet)});
  report.SetChooser(&internet);
  EXPECT_THROW(report.ExecuteMenu(), std::logic_error);
}

// --- The layout editor ------------------------------------------------------

class LayoutFormTest : public ::testing::Test {
 protected:
  // These fields stand for a layout handed to the form before it is shown; FormShow then fills the
  // controls from them.
  LayoutFormTest() : form(canvas) {
    form.LinePitch = 100;
    form.LeftMargin = 3;
    form.TopMargin = 0;
    form.SubBlockLines = 5;
    form.TextFont.Name = "Courier New";
  }
  test::TRecordingCanvas canvas;
  TPrintConfigForm form;
};

TEST_F(LayoutFormTest, OpensOnTheTableBody) {
  form.FormShow();
  EXPECT_EQ(form.ItemTComboBoxItems().size(), 10u);
  EXPECT_EQ(form.ItemTComboBoxIndex(), TPrintConfigForm::ciTableBody);
  EXPECT_EQ(form.ItemTComboBoxItems()[6], "Table Body");
  // CurrentFont points at a font field inside the form, so later edits change that field directly.
  EXPECT_EQ(form.CurrentFont, &form.DBGridFont);
  EXPECT_TRUE(form.DisplayGrid);
  EXPECT_EQ(form.FontTComboBoxItems(), canvas.FontFamilies());
  EXPECT_TRUE(form.PortraitTRadioButton());
  // The recording canvas makes a character as wide as the font size and a line twice as high,
  // hence 10 and 20 for size 10.
  EXPECT_EQ(form.LeftMarginUnit, 10);  // "A" in Arial 10 on the form's canvas
  EXPECT_EQ(form.TopMarginUnit, 20);
}

TEST_F(LayoutFormTest, SpacingChangesShowTheTableButKeepTheEditedFont) {
  form.FormShow();
  form.SelectItem(TPrintConfigForm::ciText);
  EXPECT_FALSE(form.DisplayGrid);
  EXPECT_EQ(form.FontTComboBoxText(), "Courier New");
  form.SetLinePitch(150);
  EXPECT_EQ(form.LinePitch, 150);
  EXPECT_TRUE(form.DisplayGrid);
  EXPECT_EQ(form.ItemTComboBoxIndex(), TPrintConfigForm::ciTableBody);
  // The combo box now reads Table Body while CurrentFont still points at the text font, so the
  // italic change below lands in TextFont and not in DBGridFont.
  EXPECT_EQ(form.CurrentFont, &form.TextFont);
  form.SetItalic(true);
  EXPECT_TRUE(form.TextFont.Style.Italic);
  EXPECT_FALSE(form.DBGridFont.Style.Italic);
}

TEST_F(LayoutFormTest, ControlsKeepTheirRanges) {
  form.LinePitch = 500;  // out of range in a stored layout
  form.FormShow();
  // The control clamps 500 to its upper limit of 400, but the field keeps 500 until a setter is
  // called.
  EXPECT_EQ(form.PitchTUpDown().Position(), 400);
  EXPECT_EQ(form.LinePitch, 500);  // showing the form changes no value
  struct Case {
    void (TPrintConfigForm::*set)(int);
    int value;
    int TPrintConfigForm::*field;
    int expected;
  } cases[] = {
      {&TPrintConfigForm::SetLinePitch, 40, &TPrintConfigForm::LinePitch, 50},
      {&TPrintConfigForm::SetLeftMargin, 25, &TPrintConfigForm::LeftMargin, 20},
      {&TPrintConfigForm::SetTopMargin, 9, &TPrintConfigForm::TopMargin, 8},
      {&TPrintConfigForm::SetSubBlockLines, -1, &TPrintConfigForm::SubBlockLines, 0},
  };
  // Setters clamp what they store: a pitch of 40 becomes 50, a left margin of 25 becomes 20, a top
  // margin of 9 becomes 8 and -1 lines become 0.
  for (const Case& c : cases) {
    (form.*c.set)(c.value);
    EXPECT_EQ(form.*c.field, c.expected) << c.value;
  }
  // The form opened on the table body, so the size goes to DBGridFont, capped at 40.
  form.SetSize(41);
  EXPECT_EQ(form.DBGridFont.Size, 40);
  form.SetTopMarginText("");  // an emptied edit changes nothing
  EXPECT_EQ(form.TopMargin, 8);
  form.SetTopMarginText("3");
  EXPECT_EQ(form.TopMargin, 3);
}

TEST_F(LayoutFormTest, SampleStartsAtHalfTheTopMargin) {
  form.TopMargin = 4;
  form.FormShow();
  form.FormPaint(canvas);
  ASSERT_FALSE(canvas.drawn.empty());
  EXPECT_EQ(canvas.drawn[0].text, "header : date, page #");
  // Half of the top margin of 4 is 2 units of 20, plus 5, so the first text sits at y 45. The left
  // margin of 3 puts it at x 201 + 5 + 30 = 236.
  EXPECT_EQ(canvas.drawn[0].y, 2 * form.TopMarginUnit + 5);
  EXPECT_EQ(canvas.drawn[0].x, 201 + 5 + 3 * form.LeftMarginUnit);
  EXPECT_EQ(canvas.drawn[5].text, "Table Caption");
  EXPECT_EQ(canvas.drawn[6].text, "Table Body : line 1");
  EXPECT_EQ(canvas.lines, 1);
}

// Unlike fonts and spacing, which the setters store at once, these three choices stay in the
// controls until FormClose copies them to the fields.
TEST_F(LayoutFormTest, CloseTakesOrientationPagingAndTiling) {
  form.FormShow();
  form.SetLandscape(true);
  form.SetPaged(true);
  form.SetTiled(true);
  EXPECT_EQ(form.Orientation, poPortrait);
  form.FormClose();
  EXPECT_EQ(form.Orientation, poLandscape);
  EXPECT_TRUE(form.PagedBlocks);
  EXPECT_TRUE(form.Tiled);
}

TEST(PrintMainDialog, InternetCannotBeChosen) {
  TPrintMainDialog dialog;
  EXPECT_EQ(dialog.Checked(), TPrintMainDialog::ptWindowsPrinter);
  // A refused choice returns false and leaves the previous one checked, so the dialog still has a
  // valid destination.
  EXPECT_FALSE(dialog.Check(TPrintMainDialog::ptInternet));
  EXPECT_EQ(dialog.Checked(), TPrintMainDialog::ptWindowsPrinter);
  EXPECT_TRUE(dialog.Check(TPrintMainDialog::ptRtf));
  EXPECT_EQ(dialog.Checked(), TPrintMainDialog::ptRtf);
}

}  // namespace
}  // namespace brulon
