// Dataset uploads of import_data_files: the definition's two datasets, the
// markers, update or insert per row, the write rules and the log.
#include <string>

#include <gtest/gtest.h>

#include "import/process_import_data_files.h"
#include "import_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// Queries as an upload's definition carries them: the import puts the real database and the
// current record's id in place of the markers, and accepts names in square brackets.
constexpr const char* kMaster = "SELECT * FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'";
// Chooses the lines by their parent, so here the current id is that of the master record and not
// of a line.
constexpr const char* kDetail =
    "SELECT * FROM *database*.[purchases_sales_detail] WHERE [Purchases_Sales_Id]='*currentid*'";

class DataFiles : public ImportTest {
 protected:
  // The session is handed over only after the base SetUp has succeeded. It is passed by address,
  // so it belongs to the fixture and not to files_.
  void SetUp() override {
    ImportTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    files_.SetZRKUserSession(&session_);
  }
  // Queues one upload at status 10, which ends at 70 or 9. SQL1 is written even when empty, but an
  // empty sql2 or current_id leaves its key out, which is how a test gets an upload with one
  // dataset or without a current record. The key "dataset1_CurrentyId" must keep this spelling.
  std::string Upload(const std::string& workbook, const std::string& sql1, const std::string& sql2,
                     const std::string& current_id = "m0", const std::string& file_name = "libro.xlsx") {
    std::string definition = "[Datasets]\r\nSQL1=" + sql1 + "\r\n";
    if (!sql2.empty()) definition += "SQL2=" + sql2 + "\r\n";
    if (!current_id.empty()) definition += "dataset1_CurrentyId=" + current_id + "\r\n";
    const std::string id = controller_.NewId10();
    // The entry in the zip stays "libro.xlsx". Only the File_Name column takes the name given by
    // the test.
    EXPECT_EQ(session_.InsertRow("import_data_files", {{"Id", Value(id)},
                                                       {"Company", Value("co1")},
                                                       {"Status", Value(10)},
                                                       {"File", Value::Blob(Zip({{"libro.xlsx", workbook}}))},
                                                       {"File_Name", Value(file_name)},
                                                       {"Sheet1", Value("Docs")},
                                                       {"Sheet2", Value("Lineas")},
                                                       {"Long_Parameters_0", Value(definition)}}),
              "OK");
    return id;
  }
  // Status and log in one text, so that one comparison checks both.
  std::string Log(const std::string& id) {
    return Scalar("SELECT CONCAT(Status, '|', Import_Log) FROM import_data_files WHERE Id = '" + id + "'");
  }
  TprocessImportDataFiles files_;
};

// The Company and Status cells hold values that must not reach the table, the amount has a blank
// after its minus sign and a comma, and one marker stands inside a longer text.
const TSheetRows kDocs = {{"Id", "DateTime", "Type_Code", "Number", "Total_Amount", "company", "Status", "Notes"},
                          {"*newid*", "15/03/2024", "SO", "5", "- 1,234.50", "co2", "70", "nota *newid*"}};
// "*currentid*" stands for the master just written from the first sheet. The last column does not
// exist in the table, and its cells are passed over without an error.
const TSheetRows kLines = {{"Id", "Purchases_Sales_Id", "Line", "Quantity", "Description", "Missing_Column"},
                           {"*newid*", "*currentid*", "1", "2", "uno", "x"},
                           {"*newid*", "*currentid*", "2", "3.5", "dos", "y"}};

TEST_F(DataFiles, AMasterAndItsLinesLinkedByTheMarkers) {
  // The current id is the default "m0", which no record has. The row's Id is a marker, so a new
  // master is inserted.
  const std::string id = Upload(Workbook({{"Docs", kDocs}, {"Lineas", kLines}}), kMaster, kDetail);
  EXPECT_EQ(files_.Execute_Bulk(), "OK");
  EXPECT_EQ(Log(id), "70|OK: End");
  // Company is co1, from the upload, and not the co2 of the cell. Status stays null although the
  // cell says 70.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', DateTime, Type_Code, Number, Total_Amount, Company, IFNULL(Status, 'null')) "
                   "FROM purchases_sales_master"),
            "2024-03-15 00:00:00|SO|5|-1234.500000|co1|null");
  const std::string master = Scalar("SELECT Id FROM purchases_sales_master");
  const std::string notes = Scalar("SELECT Notes FROM purchases_sales_master");
  EXPECT_EQ(notes.substr(0, 5), "nota ");
  EXPECT_NE(notes.substr(5), master);  // each "*newid*" is an id of its own
  // The lines hang from the new master's id and not from "m0", which shows that the current id is
  // changed between the two sheets.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Line, ':', Quantity, ':', Company) ORDER BY Line) FROM "
                   "purchases_sales_detail WHERE Purchases_Sales_Id = '" + master + "'"),
            "1:2.000000:co1,2:3.500000:co1");
  // A line's own Id is a fresh one and not a repeat of the master's.
  EXPECT_EQ(Count("purchases_sales_detail", "Id = '" + master + "'"), 0);
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(DataFiles, ARowOfTheCurrentRecordsIdUpdatesIt) {
  // The record belongs to co2 and has status 10. The sheet tries to change both, and neither may
  // move.
  Sql("INSERT INTO purchases_sales_master (Id, Company, DateTime, Notes, Total_Amount, Status) VALUES "
      "('m1', 'co2', '2024-01-02 10:00:00', 'vieja', 5, 10)");
  // The row's Id equals the current id, so the record is edited and no second one is added.
  const TSheetRows docs = {{"Id", "DateTime", "Notes", "Total_Amount", "Status", "Company"},
                           {"m1", "", "nueva", "abc", "70", "co1"}};
  const std::string id = Upload(Workbook({{"Docs", docs}}), kMaster, "", "m1");
  EXPECT_EQ(files_.Import_Data_File(id), "OK");
  // The empty date cell leaves the old date, and the amount "abc" becomes 0 without an error. A
  // date that can't be read is treated otherwise and fails the upload.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', DateTime, Notes, Total_Amount, Status, Company) FROM "
                   "purchases_sales_master"),
            "2024-01-02 10:00:00|nueva|0.000000|10|co2");
  EXPECT_EQ(Count("purchases_sales_master"), 1);
}

// Batch ids repeat in every company ("202403-DR"): an edit names its row by
// the table's whole key, so another company's row of that Id stays.
TEST_F(DataFiles, AnEditTouchesOnlyTheRowOfItsWholeKey) {
  struct Case {
    const char* sql;
    std::string co1, co2;
  };
  // The second query does not select Company, so the rest of the key can't come from the selected
  // columns alone. The third has no company in its condition: its order puts co2 before co1, and
  // the first record found is the current one.
  const Case cases[] = {
      {"SELECT * FROM *database*.[gl_batches] WHERE [Id]='*currentid*' AND [Company]='co1'", "nueva", "dos"},
      {"SELECT [Id], [Description] FROM *database*.[gl_batches] WHERE [Id]='*currentid*' AND [Company]='co1'",
       "nueva", "dos"},
      // The current record is co2's: the edit is of that row alone.
      {"SELECT * FROM *database*.[gl_batches] WHERE [Id]='*currentid*' ORDER BY [Company] DESC", "uno", "nueva"},
  };
  const TSheetRows docs = {{"Id", "Description"}, {"202403-DR", "nueva"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Both rows are written afresh for each case, as the case before has changed one of them.
    Sql("DELETE FROM gl_batches");
    Sql("INSERT INTO gl_batches (Id, Company, Description) VALUES ('202403-DR', 'co1', 'uno'), "
        "('202403-DR', 'co2', 'dos')");
    const std::string id = Upload(Workbook({{"Docs", docs}}), c.sql, "", "202403-DR");
    EXPECT_EQ(files_.Import_Data_File(id), "OK");
    EXPECT_EQ(Scalar("SELECT Description FROM gl_batches WHERE Company = 'co1'"), c.co1);
    EXPECT_EQ(Scalar("SELECT Description FROM gl_batches WHERE Company = 'co2'"), c.co2);
    // Still two rows: the edit neither inserted a copy nor removed a row.
    EXPECT_EQ(Count("gl_batches"), 2);
  }
}

TEST_F(DataFiles, ABadDateLogsItsCellAndLeavesNothingWritten) {
  // The first row is good and the second has day 32 of month 13, so the test also shows what
  // becomes of a row read before the failure.
  const TSheetRows docs = {{"Id", "DateTime", "Notes"}, {"*newid*", "15/03/2024", "a"}, {"*newid*", "32/13/2024", "b"}};
  const std::string id = Upload(Workbook({{"Docs", docs}, {"Lineas", kLines}}), kMaster, kDetail);
  // The message counts the sheet from 1 but the column from 0: DateTime is the second column and
  // is called Col:1. Ln:2 is the second row below the heading.
  EXPECT_EQ(files_.Execute_Bulk(),
            "|Error:Err: Hoja 1 Col:1 Ln:2-DateTime / 32/13/2024 E: EConvertError '32/13/2024' is not a valid date");
  EXPECT_EQ(Log(id),
            "9|Err: Hoja 1 Col:1 Ln:2-DateTime / 32/13/2024 E: EConvertError '32/13/2024' is not a valid date\r\n"
            "Error: End");
  // The good first row is gone too, and the lines of the second sheet were not written: an upload
  // is written whole or not at all.
  EXPECT_EQ(Count("purchases_sales_master"), 0);
  EXPECT_EQ(Count("purchases_sales_detail"), 0);
}

TEST_F(DataFiles, NamedFailuresEndBeforeASheetIsRead) {
  struct Case {
    const char* what;
    std::string sql1;
    std::string current_id;
    std::string answer;
  };
  // The real name of the other database, so the query written with it would find its table if it
  // were let through.
  const std::string global = scratch_->Name(TSchemaDatabase::Global);
  const std::string bad1 = "Error: Definición de datos inválida: SQL1";
  // Beginning with SELECT is not enough to pass. INTO OUTFILE writes a file, a second statement
  // can follow a semicolon, and MySQL runs what stands in a comment opened with an exclamation
  // mark. The result must also have an Id that belongs to a table, because that tells the import
  // which row to write.
  const Case cases[] = {
      {"no current id", kMaster, "", "Error: Falta indicar el currentid"},
      {"a delete", "DELETE FROM *database*.[process]", "m0", bad1},
      {"a second statement", std::string(kMaster) + "; DELETE FROM *database*.[process]", "m0", bad1},
      {"select into", "SELECT * INTO OUTFILE '/tmp/x' FROM *database*.[process]", "m0", bad1},
      {"the global database", "SELECT * FROM *globaldatabase*.[entities]", "m0", bad1},
      {"another database by name", "SELECT * FROM `" + global + "`.entities", "m0", bad1},
      {"a comment", "SELECT * FROM *database*.[process] /*! WHERE 1 */", "m0", bad1},
      {"no Id", "SELECT [Notes] FROM *database*.[purchases_sales_master]", "m0", bad1},
      {"an Id of no table", "SELECT 'x' AS Id", "m0", bad1},
      {"empty", "", "m0", bad1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = Upload(Workbook({{"Docs", kDocs}}), c.sql1, "", c.current_id);
    // The same text comes back to the caller and stands in the log, where a closing line "Error:
    // End" follows it.
    EXPECT_EQ(files_.Import_Data_File(id), c.answer);
    EXPECT_EQ(Log(id), "9|" + c.answer + "\r\nError: End");
  }
  EXPECT_EQ(Count("process"), 0);
  // SQL1 and its sheet are good here, yet no master is written: the second query is checked before
  // the first sheet is worked.
  const std::string bad2 = Upload(Workbook({{"Docs", kDocs}}), kMaster, "UPDATE x SET y = 1");
  EXPECT_EQ(files_.Import_Data_File(bad2), "Error: Definición de datos inválida: SQL2");
  const std::string not_zip = controller_.NewId10();
  // This row has an empty definition as well. The answer speaks of the Excel file, so the archive
  // is opened before the definition is judged.
  Sql("INSERT INTO import_data_files (Id, Company, Status, File, File_Name, Long_Parameters_0) VALUES ('" + not_zip +
      "', 'co1', 10, 'nozip', 'a.xlsx', '')");
  EXPECT_EQ(files_.Import_Data_File(not_zip), "Error: No se puede abrir el archivo de Excel");
  EXPECT_EQ(Count("purchases_sales_master"), 0);
}

TEST_F(DataFiles, JoinedColumnsAreReadNeverWrittenAndAHostileFileNameStaysInTheWorkFolder) {
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Name) VALUES ('c1', 'co1', 'Cliente')");
  // The master points to contact c1, so the query's join finds a Name for it.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Customer_Supplier_Contact_Legal_Entity_Id) VALUES "
      "('m1', 'co1', 'c1')");
  // Name comes from the joined contact and Notes from the master. Only the second may be written.
  const TSheetRows docs = {{"Id", "Name", "Notes"}, {"m1", "Otro", "vista"}};
  const std::string id = Upload(Workbook({{"Docs", docs}}),
                                "SELECT m.*, c.[Name] FROM *database*.[purchases_sales_master] m LEFT JOIN "
                                "*database*.[contacts_legal_entities] c ON c.[Id] = "
                                "m.[Customer_Supplier_Contact_Legal_Entity_Id] WHERE m.[Id]='*currentid*'",
                                "", "m1", "../../x.xlsx");
  // A cell for a joined column does not fail the upload. It is left out, and the other cells of
  // its row are still written.
  EXPECT_EQ(files_.Import_Data_File(id), "OK");
  EXPECT_EQ(Scalar("SELECT Notes FROM purchases_sales_master WHERE Id = 'm1'"), "vista");
  EXPECT_EQ(Scalar("SELECT Name FROM contacts_legal_entities"), "Cliente");
  EXPECT_TRUE(WorkFolderEmpty());
  // This is where the name "../../x.xlsx" could lead if it were used as a path out of the work
  // folder.
  EXPECT_FALSE(std::filesystem::exists(temp_.Path().parent_path() / "x.xlsx"));
}

// An upload whose end is refused once writes its rows once, by the next
// cycle; an upload with a bad cell ends alone at 9 while the next imports.
TEST_F(DataFiles, AnUploadIsDoneOnceAndABadOneEndsAlone) {
  // The lambdas below hold this by reference. That works because both checks run them before the
  // test returns.
  const std::string good = Workbook({{"Docs", kDocs}, {"Lineas", kLines}});
  // The tables whose rows must come out once, a query whose result is compared as well, the step
  // that queues the upload and the step that runs a cycle.
  TQueueCheck once = {"a master and its lines",
                      {"purchases_sales_master", "purchases_sales_detail"},
                      {"SELECT GROUP_CONCAT(Import_Log) FROM import_data_files"},
                      [&] { Upload(good, kMaster, kDetail); },
                      [&] { files_.Execute_Bulk(); }};
  // The uploads wait in import_data_files, which is also where their end is written, so the
  // refusal has to be aimed at this table.
  once.queue_table = "import_data_files";
  ExpectDoneOnce(*scratch_, once);

  // Clears what the first check left, so that the two lines counted at the end can only come from
  // the good upload of the second.
  Sql("DELETE FROM import_data_files");
  Sql("DELETE FROM purchases_sales_master");
  Sql("DELETE FROM purchases_sales_detail");
  const TSheetRows bad_docs = {{"Id", "DateTime", "Notes"}, {"*newid*", "32/13/2024", "b"}};
  ExpectBadRowEndsAlone(
      *scratch_, {"a bad date before a good upload",
                  [&] {
                    // Queued first on purpose: the good upload has to be reached after the bad one
                    // has failed.
                    Upload(Workbook({{"Docs", bad_docs}, {"Lineas", kLines}}), kMaster, kDetail);
                    Upload(good, kMaster, kDetail);
                  },
                  [&] { files_.Execute_Bulk(); },
                  {{"SELECT GROUP_CONCAT(CONCAT(Status, '|', LEFT(Import_Log, 30)) ORDER BY Id SEPARATOR ' / ') "
                    "FROM import_data_files",
                    "9|Err: Hoja 1 Col:1 Ln:1-DateTim / 70|OK: End"},
                   {"SELECT COUNT(*) FROM purchases_sales_detail", "2"}}});
}

}  // namespace
}  // namespace brulon::test
