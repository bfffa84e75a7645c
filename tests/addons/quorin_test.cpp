// The quorin add-on on the scratch server: the two trial-balance layouts
// replacing a period, and the GL report staged as imported journal lines.
#include <filesystem>
#include <string>
#include <vector>

#include "addons/quorin/addon_quorin_processFiles.h"
#include "addons_fixture.h"
#include "support/queue_check.h"
#include "base/dataset.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "sample_sheets.h"

namespace brulon::test {
namespace {

// Packs trial-balance and GL-report workbooks into requests, runs the add-on on them and compares
// the resulting tables as text. Book builds a workbook from rows of cells, and Balance or Report
// queues it with its year. The month is not part of the queueing: Period writes it into the
// request afterwards, so it has to be called before the add-on runs. Tests go through Execute_Bulk
// for what is queued, or call Insert_Balance and Insert_GL_Report with one id to see the answer
// itself. QuorinReport extends this fixture for the GL report.
class QuorinTest : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Balances and the counts below read whole tables without a filter, so rows left by another
    // test would end up in their results.
    scratch_->Clear(TSchemaDatabase::Company,
                    {"trial_balances", "gl_journals_import_master", "gl_journals_import_detail"});
    quorin_.SetZRKUserSession(&session_);
  }
  // Sheets of rows; a cell "#1234.5" is a number cell, any other a text.
  std::string Book(const std::vector<TSheetRows>& sheets) {
    std::vector<TBiffSheet> biff;
    for (size_t s = 0; s < sheets.size(); ++s) {
      TBiffSheet sheet{"Hoja" + std::to_string(s + 1), {}};
      for (size_t r = 0; r < sheets[s].size(); ++r)
        for (size_t c = 0; c < sheets[s][r].size(); ++c) {
          const std::string& cell = sheets[s][r][c];
          // An empty text writes no cell at all, so the add-on meets a missing cell rather than an
          // empty one.
          if (cell.empty()) continue;
          // "#100.5" becomes the number 100.5, while "600200" stays text; this lets one layout
          // test accounts in both forms.
          if (cell[0] == '#')
            sheet.cells.push_back({int(r), int(c), TBiffCell::Number, "", std::stod(cell.substr(1))});
          else
            sheet.cells.push_back({int(r), int(c), TBiffCell::Text, cell, 0});
        }
      biff.push_back(sheet);
    }
    // The workbook passes through a file under a fresh name and is removed once its bytes are
    // read, so that later calls neither collide with it nor find it.
    const std::filesystem::path file = temp_.Path() / (controller_.NewId10() + ".xlsx");
    WriteXlsx(file, biff);
    std::string bytes = ReadFile(file);
    std::filesystem::remove(file);
    return bytes;
  }
  // Puts a row with the account OLD and no amounts into 2024, to show whether a load removed or
  // kept that period. In Balances its amounts read as "-,-,-,-".
  void OldBalance(const std::string& id, const std::string& company, const std::string& version,
                  const std::string& month) {
    Sql("INSERT INTO trial_balances (Id, Company, Trial_Balance_Version, Year, Month, Account) VALUES ('" + id +
        "', '" + company + "', '" + version + "', 2024, '" + month + "', 'OLD')");
  }
  // "version/year/month/account:beginning,debits,credits,ending" of every row, by account.
  std::string Balances() {
    // CONCAT gives NULL if one argument is NULL, and GROUP_CONCAT drops such rows. The "-" keeps a
    // row without amounts visible and apart from one with 0.00.
    return Scalar("SELECT COALESCE(GROUP_CONCAT(CONCAT(Company, ' ', Trial_Balance_Version, '/', Year, '/', Month, "
                  "'/', Account, ':', COALESCE(Beginning_Balance, '-'), ',', COALESCE(Debits, '-'), ',', "
                  "COALESCE(Credits, '-'), ',', COALESCE(Ending_Balance, '-')) ORDER BY Company, "
                  "Trial_Balance_Version, Month, Account SEPARATOR ' | '), '') FROM trial_balances");
  }
  std::string Balance(const std::string& zip, const std::string& year = "2024", const std::string& type = "Qrn_Bal1") {
    return Queue(type, "REAL", zip, "co1", year);
  }
  // The month goes into Parameters_2 of the queued request; its year was given to Queue.
  void Period(const std::string& id, const std::string& month) {
    Sql("UPDATE process SET Parameters_2 = '" + month + "' WHERE Id = '" + id + "'");
  }

  Taddon_quorin_processFiles quorin_;
};

// Sheet 1: headers in rows 3 and 9 (the last wins); a header with a
// leading blank in row 14 is not one; data from row 10 to the first blank
// column 1. Sheet 2: the totals of the accounts named above them.
std::vector<TSheetRows> LayoutOne() {
  // Indexes are one below the sheet's rows: balances[8] is row 9. Rows not assigned stay blank,
  // such as row 4 below the first header, where reading would stop at once if that header won.
  TSheetRows balances(15);
  balances[0] = {"Balanza"};
  balances[2] = {"Natural Account"};
  balances[8] = {"natural account", "", "", "Account"};
  // Account, beginning and ending balance are in columns 4, 5 and 7. The account is a number here
  // and a text in the next row, and both must be stored as plain digits.
  balances[9] = {"x", "", "", "#600100", "#100.5", "", "#150.5"};
  balances[10] = {"x", "", "", "600200", "#200", "", "#180"};
  // Zero balances still make a row, so 700100 is expected in the result.
  balances[11] = {"x", "", "", "700100", "#0", "", "#0"};
  balances[12] = {"", "", "", "800100", "#1", "", "#1"};  // blank column 1: the end
  // If this counted as a header, being the last one it would move the start to row 15 and load
  // 999999 instead.
  balances[13] = {" Natural Account"};
  balances[14] = {"x", "", "", "999999", "#9", "", "#9"};
  auto total = [](const std::string& text, const std::string& debit, const std::string& credit) {
    return std::vector<std::string>{text, "", "", "", "", "", "", "", "", "", debit, credit};
  };
  // An account header puts the account in the row below it, and the next total belongs to that
  // account. The letter case varies on purpose, both in the headers and in the totals.
  TSheetRows activity = {{"Actividad"},
                         total("total - antes", "#1", "#1"),  // no account yet
                         {"Oracle Account"},
                         {"600100"},
                         total("TOTAL - 600100", "#50", "#20"),
                         {"oracle account"},
                         {"999999"},
                         total("total - 999999", "#1", "#1"),  // not on sheet 1
                         {"oracle account"},
                         {"600200"},
                         total("Total - 600200", "#30", "#10"),
                         {"report total"},
                         {"oracle account"},
                         {"700100"},
                         total("total - 700100", "#5", "#5")};  // after the report total
  return {balances, activity};
}

// The ending balance is the sheet's cell, not a sum: 100.50 + 50.00 - 20.00 would be 130.50, but
// 150.50 is stored. 700100 has no debits or credits, because its total stands after the report
// total.
constexpr const char* kLayoutOne =
    "co1 REAL/2024/03/600100:100.50,50.00,20.00,150.50 | co1 REAL/2024/03/600200:200.00,30.00,10.00,180.00 | "
    "co1 REAL/2024/03/700100:0.00,-,-,0.00";

TEST_F(QuorinTest, LayoutOneReplacesThePeriod) {
  // One old row in the loaded period and two beside it, in another month and another company. Just
  // the first may disappear.
  OldBalance("o1", "co1", "REAL", "03");
  OldBalance("o2", "co1", "REAL", "02");
  OldBalance("o3", "co2", "REAL", "03");
  const std::string book = Book(LayoutOne());
  // Two requests of one period: the second replaces the first; a workbook
  // in a folder beside a text file.
  const std::string first = Balance(Zip({{"Balances/Feb.xlsx", book}, {"notes.txt", "hola"}}));
  const std::string second = Balance(Zip({{"Feb.xlsx", book}}));
  Period(first, "03");
  Period(second, "03");
  // Both requests run in this one call. Had the second added to the first, each account would
  // appear twice in the result.
  EXPECT_EQ(quorin_.Execute_Bulk(), "OK");
  EXPECT_EQ(Outcome(first), "70|OK");
  EXPECT_EQ(Outcome(second), "70|OK");
  EXPECT_EQ(Balances(), std::string("co1 REAL/2024/02/OLD:-,-,-,- | ") + kLayoutOne + " | co2 REAL/2024/03/OLD:-,-,-,-");
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(QuorinTest, AFailingRequestKeepsThePeriod) {
  // Both header rows have to go, since one is enough to load from. The two blanks in "natural
  // account" show that inner blanks are not folded.
  std::vector<TSheetRows> no_header = LayoutOne();
  no_header[0][2] = {"Cuenta"};
  no_header[0][8] = {"natural  account"};
  // The refused value comes late: a.xlsx and the first row of b.xlsx load before it in the third
  // case. The old row must then be back, so removal and inserts of a request stand or fall
  // together.
  std::vector<TSheetRows> bad_value = LayoutOne();
  bad_value[0][10][4] = "abc";  // a balance the table refuses, on the second row
  const struct {
    std::string zip, year, outcome;
  } cases[] = {
      {Zip({{"a.xlsx", Book(LayoutOne())}}), "dos mil", "9|Error: Ejercicio no numérico: dos mil"},
      {Zip({{"a.xlsx", Book(no_header)}}), "2024", "9|Error: No se encontró el renglón Natural Account (a.xlsx)"},
      {Zip({{"a.xlsx", Book(LayoutOne())}, {"b.xlsx", Book(bad_value)}}), "2024", "9|Error: "},
      {"not a zip", "2024", "9|Archivo ZIP Inválido..."},
  };
  for (const auto& c : cases) {
    Sql("DELETE FROM trial_balances");
    OldBalance("o1", "co1", "REAL", "03");
    const std::string id = Balance(c.zip, c.year);
    Period(id, "03");
    const std::string answer = quorin_.Insert_Balance(id);
    EXPECT_EQ(Outcome(id).substr(0, c.outcome.size()), c.outcome) << Outcome(id);
    // The answer and the request's outcome have the same text, apart from the leading "9|".
    EXPECT_EQ("9|" + answer, Outcome(id));
    EXPECT_EQ(Balances(), "co1 REAL/2024/03/OLD:-,-,-,-") << c.outcome;
  }
  // A removal the database refuses: the row ends with its text, not pending.
  Sql("CREATE TRIGGER quorin_refuses BEFORE DELETE ON trial_balances FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  // The trigger fires per row, so it needs a row to delete; the OLD row kept by the last case
  // above serves for that.
  const std::string refused = Balance(Zip({{"a.xlsx", Book(LayoutOne())}}));
  Period(refused, "03");
  EXPECT_EQ(quorin_.Insert_Balance(refused).rfind("Error", 0), 0u);
  // Dropped before the checks that follow, so that deletes on this table work again.
  Sql("DROP TRIGGER quorin_refuses");
  EXPECT_EQ(Outcome(refused).rfind("9|Error", 0), 0u) << Outcome(refused);
  EXPECT_NE(Outcome(refused).find("refused"), std::string::npos) << Outcome(refused);
  // The text already starts with "Error", and the prefix must not be put before it a second time.
  EXPECT_EQ(Outcome(refused).find("Error: Error"), std::string::npos) << Outcome(refused);
  EXPECT_EQ(Balances(), "co1 REAL/2024/03/OLD:-,-,-,-");
  EXPECT_EQ(quorin_.Insert_Balance("nope"), "Error: No recs");
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(QuorinTest, LayoutTwoTakesTheVersionOfItsSecondRow) {
  OldBalance("o1", "co1", "V2", "03");
  OldBalance("o2", "co1", "V3", "03");  // another version: kept
  // The first data row decides which version is replaced: V2 loses its OLD row, V3 keeps it. Lines
  // are still stored under their own version, so V3 gains 600200 beside OLD, and the REAL given to
  // Queue is not used. The year is accepted as text and as number.
  TSheetRows sheet = {{"Version", "", "Mes", "Anio", "", "", "", "", "", "Cuenta", "Inicial", "Cargos", "Abonos", "Final"},
                      {"V2", "", "03", "2024", "", "", "", "", "", "#600100", "#1", "#2", "#3", "#4"},
                      {"V3", "", "03", "#2024", "", "", "", "", "", "600200", "#5", "#6", "#7", "#8"},
                      {"V2", "", "03", "2024"}};  // no account: the end
  const std::string id = Balance(Zip({{"p.xlsx", Book({sheet})}}), "2024", "Qrn_Bal2");
  Period(id, "03");
  EXPECT_EQ(quorin_.Execute_Bulk(), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Balances(), "co1 V2/2024/03/600100:1.00,2.00,3.00,4.00 | co1 V3/2024/03/600200:5.00,6.00,7.00,8.00 | "
                        "co1 V3/2024/03/OLD:-,-,-,-");
}

// "Otra" is a title that the expected lines take nothing from: a column the add-on does not know
// must not disturb the load.
const std::vector<std::string> kReportTitles = {
    "Account", "JE ID", "Batch Name", "GL Period", "GL Date", "Line Description", "Debit", "Credit", "Trx Number",
    "Source", "Category", "VAT Tax Code", "JE Name", "Document Date", "Party Name", "Entered Currency", "Otra"};

class QuorinReport : public QuorinTest {
 protected:
  // Queues the lines as batch LOTE-9 for September 2024. The workbook lies in a folder of the
  // archive; the stored lines have the bare file name, while the error texts have the path with
  // the folder.
  std::string Report(const std::vector<std::map<std::string, std::string>>& lines,
                     std::vector<std::string> titles = kReportTitles) {
    const std::string id = Queue("Qrn_GLRep", "LOTE-9", Zip({{"GL/septiembre.xlsx", Xlsx(Sheet(titles, lines))}}),
                                 "co1", "2024");
    Period(id, "09");
    return id;
  }
  // The detail rows in their order of insertion, NULL as empty.
  std::vector<std::string> Details() {
    std::string columns;
    // Without COALESCE, CONCAT_WS would leave out a NULL column and move the later fields one
    // place to the left.
    for (const char* column : {"Numcta", "Numcta_Brulon", "NumUnidenPol", "Concepto_Poliza", "Mes", "Anio",
                               "DATE(Fecha_Poliza)", "Concepto_Transaccion", "Debe", "Haber", "Referencia",
                               "Link_UUID", "User_Field1", "User_Field5", "User_Field7", "Nombre_Archivo"})
      columns += std::string(columns.empty() ? "" : ", ") + "COALESCE(" + column + ", '')";
    TQuery rows{"detail"};
    EXPECT_EQ(session_.OpenDataset(rows, "SELECT CONCAT_WS('|', " + columns +
                                             ") AS Line FROM *database*.gl_journals_import_detail ORDER BY Id", "", "", "test"),
              "OK");
    std::vector<std::string> lines;
    for (rows.First(); !rows.Eof(); rows.Next()) lines.push_back(rows.AsString("Line"));
    return lines;
  }
};

TEST_F(QuorinReport, LinesOfTheReport) {
  // The account is the part after the fourth ".", up to the next one: 10.000.00.000.600100.000
  // gives 600100. With fewer dots the last part counts, so 1.2 gives 2, and an empty part gives no
  // line.
  const std::string id = Report({
      {{"Account", "10.000.00.000.600100.000"}, {"JE ID", "7"}, {"Batch Name", "Poliza 1"}, {"GL Period", "Sept-24"},
       {"GL Date", "15/09/2024"}, {"Line Description", "Renta"}, {"Debit", "1,234.50"}, {"Trx Number", "UUID-1"},
       {"Source", "AP"}, {"Document Date", "14-Sep-2024"}, {"Entered Currency", "MXN"}, {"Otra", "x"}},
      {{"Account", "1.2"}, {"GL Period", "Feb-24"}, {"Credit", "10"}},  // the date of the line before
      {{"Account", ""}, {"JE ID", "8"}, {"Debit", "5"}},               // no account: no line
      {{"Account", "1.2.3.4."}, {"Debit", "5"}},                        // nothing after the fourth "."
      {{"Account", "600100"}, {"GL Period", ""}, {"GL Date", "01/10/2024"}},
  });
  EXPECT_EQ(quorin_.Execute_Bulk(), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  // The description takes year and month from the request, not from the lines, whose periods
  // differ.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Batch, Description, Company) FROM gl_journals_import_master"),
            "LOTE-9|2024-09|co1");
  // "Sept-24" gives month 09 and year 2024. An empty period leaves the month empty and the year at
  // its prefix, 20, though the GL date is filled. An empty JE ID becomes 0, a missing amount 0.00,
  // and the Trx Number goes into both Referencia and Link_UUID.
  const std::vector<std::string> expected = {
      "600100|600100|7|Poliza 1|09|2024|2024-09-15|Renta|1234.50|0.00|UUID-1|UUID-1|AP|14-Sep-2024|MXN|septiembre.xlsx",
      "2|2|0||02|2024|2024-09-15||0.00|10.00||||||septiembre.xlsx",
      "600100|600100|0|||20|2024-10-01||0.00|0.00||||||septiembre.xlsx"};
  EXPECT_EQ(Details(), expected);
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT Id_Batch) FROM gl_journals_import_detail d JOIN gl_journals_import_master "
                   "m ON m.Id = d.Id_Batch"),
            "1");

  // Loaded twice, the report is stored twice.
  const std::string again = Report({{{"Account", "600100"}}});
  EXPECT_EQ(quorin_.Insert_GL_Report(again), "OK");
  // Same batch name and month, yet nothing is replaced, unlike a trial balance.
  EXPECT_EQ(Count("gl_journals_import_master"), 2);
}

// A report the sheet loader cannot read (two columns of one title) ends with
// the loader's fixed text; what the loader said goes to the service log.
TEST_F(QuorinReport, AnUnreadableSheetAnswersTheLoadersFixedText) {
  std::vector<std::string> titles = kReportTitles;
  // Differs from the first title in letter case alone, which is enough to make it a duplicate.
  titles.push_back("ACCOUNT");
  const std::string id = Report({{{"Account", "600100"}}}, titles);
  const auto log = temp_.Path() / "service.log";
  OpenServiceLog(log);
  quorin_.Execute_Bulk();
  // Closed before the checks, so that the log is complete when it is read.
  CloseServiceLog();
  const std::string outcome = Outcome(id);
  EXPECT_NE(outcome.find("9|Error: addon_quorin_processFiles - FillVirtualTable "), std::string::npos) << outcome;
  EXPECT_EQ(outcome.find("Error al leer"), std::string::npos) << outcome;
  EXPECT_NE(LoadTextFileAnyEncoding(log).find("FillVirtualTable Error al leer la información del archivo. Renglón: 0"),
            std::string::npos);
  EXPECT_EQ(Count("gl_journals_import_master"), 0);
}

TEST_F(QuorinReport, TitlesWithoutRegardToCaseOrBlanks) {
  for (const std::string title : {"Account", " ACCOUNT ", "account"}) {
    // The query below has no WHERE, so the line of the pass before has to be removed.
    Sql("DELETE FROM gl_journals_import_detail");
    const std::string id = Report({{{title, "11.600200"}}}, {title, "Debit"});
    EXPECT_EQ(quorin_.Insert_GL_Report(id), "OK") << title;
    EXPECT_EQ(Scalar("SELECT Numcta FROM gl_journals_import_detail"), "600200") << title;
  }
}

TEST_F(QuorinReport, AFailingWorkbookLeavesNoBatch) {
  const std::string id = Report({{{"Account", "600100"}, {"Debit", "1"}}, {{"Account", "600200"}, {"Debit", "abc"}}});
  // Col counts from 0 and Ln from 1 without the title row: Debit is the seventh title, so Col:6,
  // and "abc" is in the second line. The valid first line must not stay behind. Execute_Bulk puts
  // a "|" before the error, which the request's own outcome does not have.
  EXPECT_EQ(quorin_.Execute_Bulk(), "|Error:  Col:6 Ln:2-debit / abc E: EConvertError 'abc' is not a valid floating "
                                    "point value (GL/septiembre.xlsx)");
  EXPECT_EQ(Outcome(id), "9|Error:  Col:6 Ln:2-debit / abc E: EConvertError 'abc' is not a valid floating point "
                         "value (GL/septiembre.xlsx)");
  EXPECT_EQ(Count("gl_journals_import_master"), 0);
  EXPECT_EQ(Count("gl_journals_import_detail"), 0);

  const std::string je = Report({{{"Account", "600100"}, {"JE ID", "7a"}}});
  EXPECT_EQ(quorin_.Insert_GL_Report(je).rfind("Error:  Col:1 Ln:1-je id / 7a E: EConvertError", 0), 0u);
  EXPECT_EQ(Count("gl_journals_import_master"), 0);
}

// A GL report whose row's end is refused once leaves one batch.
TEST_F(QuorinReport, AReportIsDoneOnceWhenItsEndFails) {
  // The empty list means no extra queries: the two tables alone show whether a second batch was
  // written.
  ExpectDoneOnce(*scratch_, {"GL report",
                             {"gl_journals_import_master", "gl_journals_import_detail"},
                             {},
                             [&] { Report({{{"Account", "600100"}, {"Debit", "1"}}}); },
                             [&] { quorin_.Execute_Bulk(); }});
}

}  // namespace
}  // namespace brulon::test
