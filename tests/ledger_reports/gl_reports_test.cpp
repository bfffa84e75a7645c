// The daybook and ledger reports of a seeded month: numbering, layouts
// against golden files, the zipped attachment and the queue row outcome.
#include "ledger/gl_reports.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/dataset.h"
#include "base/date_time.h"
#include "db/server_controller.h"
#include "base/strings.h"
#include "db/user_session.h"
#include "office/zip_helpers.h"
#include "support/queue_check.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(BRULON_SOURCE_DIR) / "tests/ledger_reports/golden";

class GLReports : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"gl_journals_master", "gl_journals_detail", "gl_balances",
                                               "gl_accounts", "legal_entities", "process", "attachments"});
    scratch_->Connect(session_);
    controller_.SetTempDirectory(temp_.Path().string() + "/");
    session_.SetZRKServerController(&controller_);
    session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
    process_.SetZRKUserSession(&session_);
    SetClockForTests(EncodeDateTime({2024, 4, 2, 9, 30, 15, 0}));
    Seed();
  }
  void TearDown() override { SetClockForTests(std::nullopt); }

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }

  // March 2024 of co1: three posted journals (one of status 80), one
  // pending, one of another entity; balances of two rows for cash and an
  // opening-only capital account.
  void Seed() {
    Sql("INSERT INTO legal_entities (Id, Company, Name) VALUES ('co1', 'co1', 'Compañía Uno SA de CV'), "
        "('co2', 'co2', 'Otra')");
    Sql("INSERT INTO gl_accounts (Id, Account, Company, Description, Creditor) VALUES "
        "('a1000', '1000', 'co1', 'Caja', 0), "
        "('a2000', '2000', 'co1', 'Clientes nacionales con descripción larga', 0), "
        "('a3000', '3000', 'co1', 'Capital social', 1), ('a4000', '4000', 'co1', 'Ventas', 1), "
        "('a9000', '9000', 'co1', 'Sin movimientos', 0), ('b1000', '1000', 'co2', 'Caja otra', 0)");
    Sql("INSERT INTO gl_balances (Id, Type, Account, Year, Company, Debits00, Debits01, Credits02, Debits03) VALUES "
        "('g1', 'CO', 'a1000', '2024', 'co1', 1000, 500, 200, 999), "
        "('g2', 'CO', 'a1000', '2024', 'co1', 100, NULL, NULL, NULL)");
    Sql("INSERT INTO gl_balances (Id, Type, Account, Year, Company, Credits00) VALUES "
        "('g3', 'CO', 'a3000', '2024', 'co1', 5000), ('g4', 'CO', 'a9000', '2023', 'co1', 70)");
    Journal("j1", "co1", 12, 70, "PD", "R12", "Venta de contado",
            {{"a1000", "1234567.5", "0"}, {"a4000", "0", "1234567.5"}});
    Journal("j2", "co1", 7, 70, "PI", "", "Cobro a cliente", {{"a1000", "100", "0"}, {"a2000", "0", "100"}});
    Journal("j3", "co1", 15, 80, "PE", "X", "Cerrada", {{"a1000", "50", "0"}, {"nowhere", "0", "50"}});
    Journal("j4", "co1", 3, 10, "PD", "", "Pendiente", {{"a1000", "9", "0"}});
    Journal("j5", "co2", 1, 70, "PD", "", "Otra entidad", {{"b1000", "5", "0"}});
  }

  struct TLine {
    std::string account, debit, credit;
  };
  void Journal(const std::string& id, const std::string& company, int number, int status, const std::string& type,
               const std::string& reference, const std::string& description, const std::vector<TLine>& lines,
               const std::string& month = "03") {
    Sql("INSERT INTO gl_journals_master (Id, Company, Number, Status, Year, Month, Type_Doc, Reference, "
        "Description) VALUES ('" + id + "', '" + company + "', " + std::to_string(number) + ", " +
        std::to_string(status) + ", '2024', '" + month + "', '" + type + "', '" + reference + "', '" + description +
        "')");
    int line = 0;
    for (const TLine& l : lines) {
      ++line;
      Sql("INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Line, Account, Debit, Credit) VALUES ('" + id +
          "-" + std::to_string(line) + "', '" + id + "', '" + company + "', " + std::to_string(line) + ", '" +
          l.account + "', " + l.debit + ", " + l.credit + ")");
    }
  }

  std::string Request(const std::string& id, const std::string& type, const std::string& month = "03",
                      const std::string& company = "co1") {
    Sql("INSERT INTO process (Id, Process_Type, Status, Company, Parameters_0, Parameters_1) VALUES ('" + id +
        "', '" + type + "', 10, '" + company + "', '2024', '" + month + "')");
    return id;
  }

  // The one attachment of the row: its name, and its text after checking
  // that the archive is sound for unzip too.
  std::string AttachedReport(const std::string& row, std::string* name = nullptr) {
    TQuery files;
    EXPECT_EQ(session_.OpenDataset(files, "SELECT * FROM *database*.attachments WHERE Link_Id = '*currentid*'", "",
                                   row, "test"),
              "OK");
    EXPECT_EQ(files.RecordCount(), 1u);
    if (files.IsEmpty()) return "";
    const std::string zip = files.AsString("File");
    EXPECT_EQ(files.AsString("File_Type"), "std");
    EXPECT_EQ(files.AsString("Company"), "co1");
    EXPECT_EQ(files.FieldByName("File_Size").AsInteger(), static_cast<int64_t>(zip.size()));
    std::filesystem::path archive = temp_.Write(row + ".zip", zip);
    EXPECT_EQ(std::system(("unzip -tq '" + archive.string() + "' >/dev/null").c_str()), 0);
    std::vector<TZipEntry> entries = ReadZipEntries(zip, row);
    EXPECT_EQ(entries.size(), 1u);
    if (name) *name = files.AsString("File_Name");
    if (!entries.empty()) {
      EXPECT_EQ(entries[0].name, files.AsString("File_Name"));
    }
    return entries.empty() ? "" : entries[0].data;
  }

  void ExpectGolden(const std::string& text, const std::string& file) {
    const std::filesystem::path path = kGolden / file;
    if (const char* update = std::getenv("BRULON_UPDATE_GOLDEN"); update && std::string(update) == "1") {
      std::ofstream(path, std::ios::binary) << text;
      return;
    }
    EXPECT_EQ(text, ReadFileBytes(path)) << "differs from " << path;
  }

  TempFolder temp_;
  TZRKServerController controller_;
  TZRKUserSession session_;
  TprocessGLReports process_;
};

TEST_F(GLReports, BulkRunAttachesDaybookAndLedgerMatchingGoldenFiles) {
  Request("pday", "GL_Daybook");
  Request("pled", "GL_Ledger");
  Request("pother", "GL_Other");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");

  for (const char* row : {"pday", "pled"}) {
    EXPECT_EQ(Scalar(std::string("SELECT CAST(Status AS SIGNED) FROM process WHERE Id='") + row + "'"), "70");
    EXPECT_EQ(Scalar(std::string("SELECT Last_Status_Info FROM process WHERE Id='") + row + "'"), "OK");
  }
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id='pother'"), "10");
  // Posted journals of co1 only, in Number order; status 80 counts.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', IFNULL(Daybook_Number, '-')) ORDER BY Id) "
                   "FROM gl_journals_master"),
            "j1=2,j2=1,j3=3,j4=-,j5=-");

  std::string name;
  const std::string daybook = AttachedReport("pday", &name);
  EXPECT_TRUE(name.starts_with("ent1") && name.ends_with(".txt")) << name;
  EXPECT_FALSE(std::filesystem::exists(temp_.Path() / name)) << "the report file is removed after success";
  ExpectGolden(daybook, "daybook_2024_03.txt");
  ExpectGolden(AttachedReport("pled"), "ledger_2024_03.txt");
  // The stored text is in the system code page.
  EXPECT_NE(daybook.find(Utf8ToAnsi("Póliza:1")), std::string::npos);
}

TEST_F(GLReports, NumberingIsStableAndFollowsNewlyPostedJournals) {
  EXPECT_EQ(process_.GL_Reports_Daybook(Request("r1", "GL_Daybook")), "OK");
  EXPECT_EQ(process_.GL_Reports_Daybook(Request("r2", "GL_Daybook")), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Daybook_Number ORDER BY Number) FROM gl_journals_master "
                   "WHERE Company='co1' AND Status>=70"),
            "1,2,3");
  Journal("j6", "co1", 10, 70, "PD", "", "Intermedia", {{"a1000", "1", "0"}, {"a4000", "0", "1"}});
  EXPECT_EQ(process_.GL_Reports_Ledger(Request("r3", "GL_Ledger")), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', Daybook_Number) ORDER BY Number) FROM gl_journals_master "
                   "WHERE Company='co1' AND Status>=70"),
            "j2=1,j6=2,j1=3,j3=4");
}

TEST_F(GLReports, EmptyMonthGivesHeadingAndZeroTotals) {
  const std::string text = AnsiToUtf8([&] {
    EXPECT_EQ(process_.GL_Reports_Daybook(Request("e1", "GL_Daybook", "06")), "OK");
    return AttachedReport("e1");
  }());
  const std::string zeros = std::string(40, ' ') + PadLeftSpaces("0.00", 20) + PadLeftSpaces("0.00", 20);
  EXPECT_EQ(text,
            "Compañía Uno SA de CV\r\nLibro de Diario - Año:2024 Mes:06\r\nFecha: 02/04/2024\r\n\r\n\r\n" +
                std::string(40, ' ') + " =================== ===================\r\n" + zeros + "\r\n");
}

TEST_F(GLReports, FailuresEndAtNineWithTheirErrorText) {
  EXPECT_EQ(process_.GL_Reports_Daybook("missing"), "Error: No recs");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");  // nothing pending

  // A month that is not a number stops the ledger.
  Request("bad", "GL_Ledger", "xx");
  // Without a controller no report file can be named.
  Request("nofile", "GL_Daybook");
  session_.SetZRKServerController(nullptr);
  const std::string result = process_.Execute_Bulk();
  for (const char* row : {"bad", "nofile"}) {
    const std::string info = Scalar(std::string("SELECT Last_Status_Info FROM process WHERE Id='") + row + "'");
    EXPECT_EQ(Scalar(std::string("SELECT CAST(Status AS SIGNED) FROM process WHERE Id='") + row + "'"), "9");
    EXPECT_TRUE(info.starts_with("Error")) << info;
    EXPECT_NE(result.find("|" + info), std::string::npos) << result;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM attachments"), "0");
}

TEST_F(GLReports, NumberingThatCannotRunFailsBothReports) {
  Request("day", "GL_Daybook");
  Request("led", "GL_Ledger");
  Sql("RENAME TABLE gl_journals_master TO gl_journals_master_hidden");
  process_.Execute_Bulk();
  Sql("RENAME TABLE gl_journals_master_hidden TO gl_journals_master");
  for (const char* row : {"day", "led"}) {
    EXPECT_EQ(Scalar(std::string("SELECT CAST(Status AS SIGNED) FROM process WHERE Id='") + row + "'"), "9") << row;
    EXPECT_EQ(Scalar(std::string("SELECT Last_Status_Info FROM process WHERE Id='") + row + "'"),
              "Error: No se puede asignar DayBook_Number")
        << row;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM attachments"), "0");
}

// A refused end leaves no report behind, and the next cycle attaches one;
// a request of a bad month ends alone while the next is reported.
TEST_F(GLReports, ARequestIsDoneOnceAndABadOneEndsAlone) {
  const TQueueCheck cases[] = {
      {"daybook", {"attachments"}, {}, [&] { Request("day", "GL_Daybook"); }, [&] { process_.Execute_Bulk(); }},
      {"ledger", {"attachments"}, {}, [&] { Request("led", "GL_Ledger"); }, [&] { process_.Execute_Bulk(); }},
  };
  for (const TQueueCheck& c : cases) ExpectDoneOnce(*scratch_, c);

  Sql("DELETE FROM process");
  Sql("DELETE FROM attachments");
  ExpectBadRowEndsAlone(*scratch_, {"ledger of a bad month",
                                    [&] {
                                      Request("bad", "GL_Ledger", "xx");
                                      Request("good", "GL_Ledger");
                                    },
                                    [&] { process_.Execute_Bulk(); },
                                    {{"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) FROM process WHERE Id = 'bad'",
                                      "9|Error*"},
                                     {"SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'good'", "70"},
                                     {"SELECT GROUP_CONCAT(Link_Id) FROM attachments", "good"}}});
}

}  // namespace
}  // namespace brulon::test
