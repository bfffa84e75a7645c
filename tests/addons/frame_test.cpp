// The add-on frame: the two sheet loaders, the attachment intake, the
// process log attachment and the settings of an add-on's section.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "addons/frame/addon_frame.h"
#include "addons/frame/attachment_intake.h"
#include "addons/frame/sheet_loader.h"
#include "addons_fixture.h"

namespace brulon::test {
namespace {

using addons::TAddonSheetLoader;
using addons::TAttachmentIntake;

// Thirty-six characters long; the loader test compares the whole text after reading, so a column
// that cut it short would fail.
constexpr const char* kUuid = "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8";

class AddonFrameTest : public AddonTest {
 protected:
  std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) {
    return temp_.Write(name, bytes);
  }
};

// Each case writes its rows to a new workbook, connects a loader and fills a table through one of
// the two variants. The cases fix where the variants differ: repeated headers, which count as
// equal without regard to case, and blank rows.
TEST_F(AddonFrameTest, LoadersReadSheetsAsTheirVariantsSay) {
  struct Case {
    const char* what;
    TSheetRows rows;
    bool xls;
    bool second_variant;
    std::string sheet;
    std::string answer;  // the whole answer, or its beginning for "Error: except "
    // Compared only when the answer is "OK"; in the refused cases the 0 is never looked at.
    size_t records;
  };
  // Four rows below the header, two of them blank: one of empty strings and one holding only
  // spaces. The first variant is to count 2 records, so spaces alone make a row blank, and the
  // second is to count 4.
  const TSheetRows blank_between = {{"A", "B"}, {"1", "x"}, {"", ""}, {"  ", ""}, {"2", "y"}};
  const std::vector<Case> cases = {
      {"duplicate header", {{"Total", "TOTAL"}, {"1", "2"}}, false, false, "",
       "Error al leer la información del archivo. Renglón: 0. Verificar la estructura del archivo (columnas "
       "duplicadas).",
       0},
      {"duplicate header, second variant", {{"Total", "TOTAL"}, {"1", "2"}}, false, true, "", "Error: except ", 0},
      {"header only", {{"A", "B"}}, false, false, "", "OK", 0},
      {"header only, second variant", {{"A", "B"}}, false, true, "", "OK", 0},
      {"blank rows skipped", blank_between, false, false, "", "OK", 2},
      {"blank rows kept", blank_between, false, true, "", "OK", 4},
      {"sheet name in another case", {{"A"}, {"1"}}, false, false, "hoja1", "No se encontró la hoja hoja1 a procesar",
       0},
      {"sheet by its exact name", {{"A"}, {"1"}}, false, false, "Hoja1", "OK", 1},
      {"a UUID in a default-width column", {{"UUID"}, {kUuid}}, false, false, "", "OK", 1},
      {"an .xls of the BIFF8 writer", {{"UUID", "Monto"}, {kUuid, "1,250.00"}}, true, false, "", "OK", 1},
      {"an .xls, second variant", {{"UUID", "Monto"}, {kUuid, "1,250.00"}, {"", ""}}, true, true, "", "OK", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each case keeps the workbooks apart, and the extension goes with the writer
    // that made the bytes, so the loader is never given a file of the wrong kind.
    auto file = WriteFile(controller_.NewId10() + (c.xls ? ".xls" : ".xlsx"), c.xls ? Xls(c.rows) : Xlsx(c.rows));
    TAddonSheetLoader loader;
    ASSERT_TRUE(loader.ConnectXLS(file));
    TVirtualTable table;
    std::string answer = c.second_variant ? loader.FillVirtualTable(true, table, c.sheet, 5)
                                          : loader.FillDatasetXLS(true, table, c.sheet, 5);
    // What follows this prefix is the text of the exception, which the case does not fix. The
    // continue also passes over the exact comparison and the record count.
    if (c.answer == "Error: except ") {
      EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
      continue;
    }
    EXPECT_EQ(answer, c.answer);
    if (answer != "OK") continue;
    EXPECT_EQ(table.RecordCount(), c.records);
    // Only some cases have a UUID column; a negative index means that there is none and the value
    // check is left out.
    if (table.FieldIndex("UUID") >= 0) {
      table.First();
      EXPECT_EQ(table.AsString("UUID"), kUuid);
    }
  }
}

// With no workbook connected the variants differ as well: FillDatasetXLS answers an empty text,
// FillVirtualTable an error. ConnectXLS returns false for a missing file but throws for a damaged
// one, so a caller has to handle both.
TEST_F(AddonFrameTest, LoadersWithoutWorkbook) {
  TAddonSheetLoader loader;
  TVirtualTable table;
  EXPECT_EQ(loader.FillDatasetXLS(true, table, "", 5), "");
  EXPECT_EQ(loader.FillVirtualTable(true, table, "", 5), "Error: Archivo vacío");
  EXPECT_FALSE(loader.ConnectXLS(temp_.Path() / "missing.xlsx"));
  // The length 12 covers the four signature bytes, the blank and the seven letters.
  auto bad = WriteFile("bad.xlsx", std::string("PK\x03\x04 damaged", 12));  // text would read as CSV
  EXPECT_ANY_THROW(loader.ConnectXLS(bad));
}

// Without a temporary folder the intake refuses to unpack instead of
// writing below the working directory.
TEST_F(AddonFrameTest, AnUnsetTempDirIsAnErrorNotTheWorkingDirectory) {
  // An empty folder becomes the working directory, so that anything written to a relative path
  // shows up in the last check.
  const std::filesystem::path working = temp_.Path() / "working";
  std::filesystem::create_directories(working);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(working);
  controller_.SetTempDirectory("");
  std::string id = Queue("Addons", "Test", "");
  // The archive is a good one with a workbook that is asked for, which leaves the unset folder as
  // the only reason to refuse.
  Attach(id, Zip({{"plan.xlsx", Xlsx({{"A"}, {"1"}})}}));
  std::string error;
  try {
    TAttachmentIntake intake(session_);
    intake.Take(id, {".XLSX"}, "test");
  } catch (const std::exception& e) {
    // Kept for later instead of being checked here, because the working directory belongs to the
    // whole process and has to be put back first. If nothing is thrown, the text stays empty and
    // the search for "[Path] TempDir" fails.
    error = e.what();
  }
  std::filesystem::current_path(before);
  EXPECT_NE(error.find("[Path] TempDir"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_empty(working));
}

TEST_F(AddonFrameTest, IntakeTakesTheWorkbooksOfTheArchive) {
  const std::string book = Xlsx({{"A"}, {"1"}});
  const std::string folder120(120, 'f');
  struct Case {
    const char* what;
    std::string attachment;  // bytes; "-" for no attachment at all
    std::vector<std::string> extensions;
    // What Take answers. It is also true for a readable archive without a fitting workbook; false
    // stands for an attachment that is absent, unreadable or refused as a whole, as with
    // "../x.xlsx", where ok.xlsx is lost too.
    bool taken;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"no attachment", "-", {".XLS", ".XLSX"}, false, {}},
      {"not a ZIP", "plain text", {".XLS", ".XLSX"}, false, {}},
      {"empty blob", "", {".XLS", ".XLSX"}, false, {}},
      {"an entry out of the folder", Zip({{"ok.xlsx", book}, {"../x.xlsx", book}}), {".XLS", ".XLSX"}, false, {}},
      {"folders, a .txt entry, cases of the extension",
       Zip({{"a/b/plan.XLSX", book}, {"notes.txt", "x"}, {"c/", ""}, {"d.xls", Xls({{"A"}, {"1"}})}}),
       {".XLS", ".XLSX"},
       true,
       {"a/b/plan.XLSX", "d.xls"}},
      {"a 120-character folder name", Zip({{folder120 + "/plan.xlsx", book}}), {".XLS", ".XLSX"}, true,
       {folder120 + "/plan.xlsx"}},
      {"two workbooks of one name", Zip({{"x/plan.xlsx", book}, {"y/plan.xlsx", book}}), {".XLS", ".XLSX"}, true,
       {"x/plan.xlsx", "y/plan.xlsx"}},
      {"an .xlsm only where the add-on takes it", Zip({{"m.xlsm", book}}), {".XLS", ".XLSX"}, true, {}},
      {"an .xlsm taken", Zip({{"m.xlsm", book}}), {".XLS", ".XLSX", ".XLSM"}, true, {"m.xlsm"}},
      {"no workbooks", Zip({{"readme.txt", "x"}}), {".XLS", ".XLSX"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = Queue("Addons", "Test", "");
    // The "-" leaves the queue row without any attachment, whereas an empty text still attaches an
    // empty blob. Both are to be refused, but they reach the intake differently.
    if (c.attachment != "-") Attach(id, c.attachment);
    {
      // The intake lives in a block of its own, so that it is destroyed before the work folder is
      // checked. The workbooks are opened inside the block, while it still exists.
      TAttachmentIntake intake(session_);
      EXPECT_EQ(intake.Take(id, c.extensions, "test"), c.taken);
      std::vector<std::string> names;
      for (const auto& workbook : intake.Workbooks()) {
        names.push_back(workbook.entry_name);
        TAddonSheetLoader loader;
        // Opening by path shows that two entries named plan.xlsx, from x/ and y/, both end up as
        // readable files.
        ASSERT_TRUE(loader.ConnectXLS(workbook.path));
        TVirtualTable table;
        EXPECT_EQ(loader.FillDatasetXLS(true, table, "", 5), "OK");
        EXPECT_EQ(table.RecordCount(), 1u);
      }
      // Full entry names, folders included, in the order of the archive.
      EXPECT_EQ(names, c.entries);
    }
    EXPECT_TRUE(WorkFolderEmpty());
  }
}

TEST_F(AddonFrameTest, IntakeSkipsTheLogOfAFormerRunAndTakesTheOldestInput) {
  std::string id = Queue("Addons", "Test", "");
  Attach(id, Zip({{"first.xlsx", Xlsx({{"A"}, {"1"}})}}), "first.zip");
  Attach(id, Zip({{"second.xlsx", Xlsx({{"A"}, {"1"}})}}), "second.zip");
  // A log attached later, and one dated before the input: neither is input.
  addons::AttachProcessLog(session_, id, "co1", {"Renglón 2: x"});
  // The date makes the log the oldest attachment of the request, so a choice by date alone would
  // pick it instead of first.zip.
  Sql("UPDATE attachments SET File_DateTime = '2000-01-01' WHERE File_Name = 'ProcessLog.txt'");
  TAttachmentIntake intake(session_);
  ASSERT_TRUE(intake.Take(id, {".XLSX"}, "test"));
  ASSERT_EQ(intake.Workbooks().size(), 1u);
  EXPECT_EQ(intake.Workbooks()[0].entry_name, "first.xlsx");
}

TEST_F(AddonFrameTest, IntakeKeepsTheRequestWithinTheUnzipLimit) {
  // The limit outlives this test, so the old value is kept and set again at the end. The check in
  // between is an EXPECT, which lets the test reach that line even when it fails.
  const uint64_t limit = UnzipSizeLimit();
  SetUnzipSizeLimit(1000);
  // Each workbook unpacks to 800 bytes, within the 1000 allowed, but the two together come to
  // 1600. Take must therefore add up the sizes and not judge entries singly.
  std::string id = Queue("Addons", "Test", Zip({{"a.xlsx", std::string(800, 'a')}, {"b.xlsx", std::string(800, 'b')},
                                                {"big.txt", std::string(5000, 't')}}));
  TAttachmentIntake intake(session_);
  EXPECT_FALSE(intake.Take(id, {".XLSX"}, "test"));
  SetUnzipSizeLimit(limit);
}

TEST_F(AddonFrameTest, ProcessLogIsOneZipEntryInTheSystemCodePage) {
  std::string id = Queue("Addons", "Test", "");
  addons::AttachProcessLog(session_, id, "co1", {"Renglón 3: Producto con número X NO existe", "Línea ñ"});
  // A run without lines attaches a log too, which is why two rows are expected below.
  addons::AttachProcessLog(session_, id, "co1", {});
  EXPECT_EQ(ProcessLogLines(id),
            (std::vector<std::string>{"Renglón 3: Producto con número X NO existe", "Línea ñ"}));
  // The comparison <=> gives 0 for a NULL description, where = would give NULL and CONCAT_WS would
  // drop the field. The final 1 thus says that the description is an empty text and not NULL.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', File_Type, File_Size, Company, Description <=> '') "
                   "ORDER BY Id) FROM attachments WHERE Link_Id = '" + id + "'"),
            "txt/0/co1/1,txt/0/co1/1");
  // The archive passes the unzip tool's own test.
  TQuery logs{"attachments"};
  ASSERT_EQ(session_.OpenDataset(logs, "SELECT * FROM *database*.attachments WHERE Link_Id = '*currentid*'", "", id,
                                 "test"),
            "OK");
  for (logs.First(); !logs.Eof(); logs.Next()) {
    auto file = WriteFile(controller_.NewId10() + ".zip", logs.AsString("File"));
    // The tool's exit code is 0 only if the archive passes its test. The loop takes in the log
    // without lines as well.
    EXPECT_EQ(std::system(("unzip -tqq '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
  }
  // The text itself: Windows-1252 bytes, CR LF.
  std::vector<TZipEntry> entries = ReadZipEntries(NoNullString(logs.ValueAt(0, "File")), "log");
  ASSERT_EQ(entries.size(), 1u);
  // Eight bytes are enough to tell the encodings apart: in Windows-1252 the ó is the one byte F3
  // and the blank is the eighth, while in UTF-8 the ó takes two and the blank would be the ninth.
  EXPECT_EQ(entries[0].data.substr(0, 8), "Rengl\xF3n ");
  EXPECT_TRUE(entries[0].data.ends_with("L\xEDnea \xF1\r\n"));
}

TEST_F(AddonFrameTest, SettingsOfTheAddonSection) {
  // The first section sets no regional keys, so it shows the defaults; the second sets the date
  // order and the decimal separator but no thousands separator.
  SetDatabaseParameters("[DENMORAL]\nTestReceptorTaxId=XiA010101AAA\n[VERDANO]\nDateOrder=mdy\nDecimalSeparator=,\n");
  EXPECT_EQ(addons::RequireAddonSetting(session_, "DENMORAL", "TestReceptorTaxId"), "XiA010101AAA");
  try {
    addons::RequireAddonSetting(session_, "NORVANTA", "Missing");
    ADD_FAILURE() << "no exception";
  } catch (const addons::EAddonSettingMissing& e) {
    EXPECT_STREQ(e.what(), "Error: Falta el parámetro NORVANTA/Missing");
  }
  TRegionalFormat defaults = addons::AddonRegionalFormat(session_, "DENMORAL");
  EXPECT_EQ(defaults.date_order, TDateOrder::DayMonthYear);
  EXPECT_EQ(defaults.decimal_separator, '.');
  TRegionalFormat other = addons::AddonRegionalFormat(session_, "VERDANO");
  EXPECT_EQ(other.date_order, TDateOrder::MonthDayYear);
  // Not set in the section: with a decimal comma the thousands separator becomes the point, so the
  // two never coincide here.
  EXPECT_EQ(other.thousands_separator, '.');
  EXPECT_EQ(addons::FormatRegionalNumber(1500, 2, defaults), "1,500.00");
  EXPECT_EQ(addons::FormatRegionalNumber(1234567.5, 2, other), "1.234.567,50");
  // The point is dropped as a thousands separator and the comma starts the decimals, giving
  // 1500.25.
  EXPECT_EQ(*ReadRegionalNumber("1.500,25", other), 1500.25);
  EXPECT_EQ(addons::InterruptedAnswer("Error desconocido", "x"), "Error desconocido: x");
  // With no text of its own to start from, the answer falls back to "Error".
  EXPECT_EQ(addons::InterruptedAnswer("", "x"), "Error: x");
}

}  // namespace
}  // namespace brulon::test
