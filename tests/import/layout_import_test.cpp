// The layout import process: its three stages, the file intake shared by the
// layouts, and the journal import detail layout with its posting keys.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import_fixture.h"

namespace brulon::test {
namespace {

// One journal of two lines, so the number of journals tells how many spreadsheets were read. Of
// the document and payment groups it has only one column each, left blank, and it still imports.
const TSheetRows kJournal = {
    {"Tipo_poliza", "NumUnidenPol", "Mes", "Anio", "Fecha_Poliza", "Concepto_Poliza", "NumCta",
     "Concepto_transaccion", "Debe", "Haber", "UUID_CFDI", "CFD_CBB_NumFol", "NumFactExt", "Num_Chq",
     "BancoOriNal_Transfer", "MetPagoPol_Otro"},
    {"DR", "1", "3", "2024", "15/03/2024", "Uno", "1000", "a", "10", "", "", "", "", "", "", ""},
    {"DR", "1", "3", "2024", "15/03/2024", "Uno", "2000", "b", "", "10", "", "", "", "", "", ""}};

class LayoutImport : public ImportTest {};

TEST_F(LayoutImport, TheIntakeTakesSpreadsheetsByTheirNameAloneAndRefusesWhatIsNoArchive) {
  struct Case {
    const char* what;
    std::vector<TZipEntry> entries;
    const char* answer;
    int journals;
  };
  const std::string sheet = Xlsx(kJournal);
  // The journals column counts the spreadsheets taken in. A path in the name does not matter:
  // ../x.xlsx counts, while the entry called .. and the folder do not. Two entries called j.xlsx
  // must not overwrite each other. The corrupt workbook gives the answer its error, yet a.xlsx and
  // c.xlsx beside it are imported.
  const Case cases[] = {
      {"folders, upper case, a text file", {{"a/b/J.XLSX", sheet}, {"notes.txt", "x"}, {"a.csv", "x,y"}}, "OK", 1},
      {"hostile names", {{"../x.xlsx", sheet}, {"a\\..\\b.xlsx", sheet}, {"..", sheet}, {"dir/", ""}}, "OK", 2},
      {"two entries of one name", {{"a/j.xlsx", sheet}, {"b/j.xlsx", sheet}}, "OK", 2},
      {"an .xls beside", {{"j.xls", Xls(kJournal)}}, "OK", 1},
      {"only a CSV", {{"j.csv", "a,b"}}, "OK", 0},
      {"a corrupt second spreadsheet", {{"a.xlsx", sheet}, {"b.xlsx", "PK\x03\x04 broken"}, {"c.xlsx", sheet}},
       "Error al leer la información del archivo. Renglón: 0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keeps the count to the current case.
    Sql("DELETE FROM gl_journals_master");
    const std::string id = Queue("Layout_GLJ", Zip(c.entries));
    EXPECT_EQ(import_.Insert_GLJournals(id), c.answer);
    EXPECT_EQ(Count("gl_journals_master"), c.journals);
    EXPECT_TRUE(WorkFolderEmpty());
  }
  // Bytes that are no archive and a row without an attachment get the same answer; an unknown row
  // Id gets another.
  EXPECT_EQ(import_.Insert_GLJournals(Queue("Layout_GLJ", "no zip at all")), "Archivo ZIP Inválido...");
  EXPECT_EQ(import_.Insert_GLJournals(Queue("Layout_GLJ", "")), "Archivo ZIP Inválido...");
  EXPECT_EQ(import_.Insert_GLJournals("nosuchrow"), "Error: No recs");
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(LayoutImport, ExecuteBulkClosesEachRowAndCollectsTheFailedImportDetailAnswers) {
  const std::string bad = Queue("Layout_GLJ", "not a zip");
  const std::string good = Queue("Layout_GLJ", Zip({{"j.xlsx", Xlsx(kJournal)}}));
  // A ZIP without a spreadsheet gives nothing to import, and the row closes as done.
  const std::string no_row_company = Queue("Layout_Trs", Zip({{"t.csv", "x"}}));
  const std::string a = Queue("GL_ImpDet", "");
  const std::string b = Queue("GL_ImpDet", Zip({{"d.xlsx", Xlsx({{"NumUnidenPol", "Fecha_Poliza"}, {"P1", "xx"}})}}));
  // Only the failures of a and b are returned, each with a bar in front. The failure of bad is
  // written to its own queue row and does not show here.
  EXPECT_EQ(import_.Execute_Bulk(), "|Archivo ZIP Inválido...|Error: Línea 2");
  EXPECT_EQ(Outcome(bad), "9|Archivo ZIP Inválido...");
  EXPECT_EQ(Outcome(good), "70|OK");
  EXPECT_EQ(Outcome(no_row_company), "70|OK");
  EXPECT_EQ(Outcome(a), "9|Archivo ZIP Inválido...");
  EXPECT_EQ(Outcome(b), "9|Error: Línea 2");
  // Only the import detail rows get a delivery time.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Process_Type ORDER BY Process_Type) FROM process WHERE Delivery_DateTime "
                   "IS NOT NULL"),
            "GL_ImpDet,GL_ImpDet");
  EXPECT_EQ(Count("gl_journals_master"), 1);
  // No row is waiting any more, so the earlier failures are neither retried nor reported again.
  EXPECT_EQ(import_.Execute_Bulk(), "OK");
}

TEST_F(LayoutImport, ImportDetailCopiesCellsByColumnKindAndSkipsTheReservedHeadings) {
  // P1 offers hack, co2 and 70 under the reserved headings in mixed case, and none of them may be
  // stored. The heading " Debe " is found in spite of its blanks. P3 has only its number and is
  // still a line, whereas the blank NumUnidenPol of the fourth record ends the reading, so P5 is
  // not taken.
  const TSheetRows sheet = {
      {"NumUnidenPol", "Id", "company", "STATUS", "Password", "Importe_MXN", "Fecha_Poliza", "CFD_CBB_NumFol",
       "Comentario", "Concepto_Poliza", " Debe "},
      {"P1", "hack", "co2", "70", "x", "- 1,234.50", "2024-03-15", "0", "c", "'; DROP TABLE process;--", "abc"},
      {"P2", "", "", "", "", "100", "15/03/2024", "1,234", "", "dos", "5"},
      {"P3", "", "", "", "", "", "", "", "", "", ""},
      {"", "", "", "", "", "7", "", "", "", "ignored", ""},
      {"P5", "", "", "", "", "7", "", "", "", "after the end", ""}};
  const std::string id = Queue("GL_ImpDet", Zip({{"d.xlsx", Xlsx(sheet)}}));
  ASSERT_EQ(import_.Insert_GLJournalsImportDetail(id), "OK");
  // Shows the conversions: "- 1,234.50" becomes -1234.50, abc and blank amounts become 0.00, a
  // folio of 0 becomes NULL and 1,234 becomes 1234.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', NumUnidenPol, Company, IFNULL(Status, 'null'), "
                   "CAST(Importe_MXN AS DECIMAL(15,2)), IFNULL(DATE_FORMAT(Fecha_Poliza, '%Y/%m/%d'), '-'), "
                   "IFNULL(CFD_CBB_NumFol, '-'), Concepto_Poliza, CAST(Debe AS DECIMAL(15,2))) "
                   "ORDER BY NumUnidenPol) FROM gl_journals_import_detail"),
            "P1:co1:null:-1234.50:2024/03/15:-:'; DROP TABLE process;--:0.00,"
            "P2:co1:null:100.00:2024/03/15:1234:dos:5.00,P3:co1:null:0.00:-:-::0.00");
  EXPECT_EQ(Count("gl_journals_import_detail", "Id = 'hack'"), 0);

  // A date that does not read stops at its sheet row, and nothing of the sheet stays.
  const TSheetRows bad = {{"NumUnidenPol", "Fecha_Poliza"}, {"Q1", "01/01/2024"}, {"Q2", "01/01/2024"},
                          {"Q3", "01/01/2024"}, {"Q4", "01/01/2024"}, {"Q5", "01/01/2024"}, {"Q6", "32/01/2024"}};
  // Q6 is the sixth record and so sheet row 7. The five good rows before it are dropped too,
  // leaving only P1 to P3.
  EXPECT_EQ(import_.Insert_GLJournalsImportDetail(Queue("GL_ImpDet", Zip({{"e.xlsx", Xlsx(bad)}}))), "Error: Línea 7");
  EXPECT_EQ(Count("gl_journals_import_detail"), 3);
  // The sheet's row that the database refuses is named with its reason, not the last one read.
  const TSheetRows wide = {{"NumUnidenPol", "Debe"}, {"W1", "1"}, {"W2", "100000000000000000"}, {"W3", "1"}};
  EXPECT_EQ(import_.Insert_GLJournalsImportDetail(Queue("GL_ImpDet", Zip({{"w.xlsx", Xlsx(wide)}}))),
            "Error: Línea 3: amount out of range: 1E17 for gl_journals_import_detail.Debe DECIMAL(15,2)");
  EXPECT_EQ(Count("gl_journals_import_detail"), 3);
}

TEST_F(LayoutImport, PostingKeysTurnLocalAmountsIntoDebitOrCredit) {
  Sql("INSERT INTO gl_journals_import_sap_postingkeys (Id, Company, Credit) VALUES ('40', 'co1', 0), "
      "('50', 'co1', 1)");
  // l1 and l2 have a debit and a credit key. Key 99 is unknown, and co2 has no key 50 of its own,
  // so l3 and l4 fall back to Debe. l5 has status 10 and l6 already has a Debe, so both stay as
  // they are.
  Sql("INSERT INTO gl_journals_import_detail (Id, Company, Posting_Key, Importe_MXN, Debe, Haber, Status) VALUES "
      "('l1', 'co1', '40', 100, 0, 0, 0), ('l2', 'co1', '50', -100, 0, 0, 0), ('l3', 'co1', '99', 30, 0, 0, 0), "
      "('l4', 'co2', '50', 20, 0, 0, 0), ('l5', 'co1', '50', 60, 0, 0, 10), ('l6', 'co1', '40', 70, 1, 0, 0)");
  // A line staged from a sheet with key and local amount only has no Debe, Haber or Status (NULL): it is
  // the line the keys are for, so NULL counts as 0 there.
  Sql("INSERT INTO gl_journals_import_detail (Id, Company, Posting_Key, Importe_MXN) VALUES ('l7', 'co1', '50', 80)");
  // The queue is empty here, so the keys are applied even in a cycle with no sheet to import.
  EXPECT_EQ(import_.Execute_Bulk(), "OK");
  // A credit key stores the local amount with its sign turned: -100 on l2 becomes a Haber of 100,
  // and 80 on l7 becomes -80. A debit keeps its sign.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Id, CAST(Debe AS DECIMAL(15,2)), CAST(Haber AS "
                   "DECIMAL(15,2))) ORDER BY Id) FROM gl_journals_import_detail"),
            "l1:100.00:0.00,l2:0.00:100.00,l3:30.00:0.00,l4:20.00:0.00,l5:0.00:0.00,l6:1.00:0.00,"
            "l7:0.00:-80.00");
}

}  // namespace
}  // namespace brulon::test
