// The account and trial-balance uploads on a scratch company: spreadsheets
// zipped into a request's attachment, mapped by their header row, loaded as
// one unit, and the requests that end at 9.

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "office/zip_helpers.h"
#include "econta_test_support.h"

namespace brulon::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A workbook of one sheet; cells that read as numbers are written as numbers.
std::string XlsxBytes(const TempFolder& folder, const Rows& rows) {
  // libxlsxwriter builds a workbook only as a file, so it is written under one fixed name, read
  // back as bytes and removed. The next call can then use the same name.
  const std::filesystem::path file = folder.Path() / "book.xlsx";
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Hoja1");
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& text = rows[r][c];
      // An empty text leaves the cell out of the sheet altogether, so the upload meets a missing
      // cell rather than an empty string.
      if (text.empty()) continue;
      // A text with a space in it stays text even if it parses as a number. " 2000 " thus reaches
      // the upload with its spaces, and the test expects account 2000 to come out of it.
      if (auto number = ParseNumber(text); number && text.find(' ') == std::string::npos)
        worksheet_write_number(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), *number, nullptr);
      else
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), text.c_str(), nullptr);
    }
  // Closing is what writes the file and frees the workbook, so it has to come before the read.
  if (workbook_close(workbook) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + file.string());
  std::string bytes = ReadFile(file);
  std::filesystem::remove(file);
  return bytes;
}

// Two upper-case digits per byte, for an X'...' literal: "P" (0x50) gives "50". Zip bytes such as
// NUL or a quote could not stand in SQL text as they are. The unsigned char keeps bytes from 0x80
// up from becoming negative indexes.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

class EContaUploads : public EContaTest {
 protected:
  void SetUp() override {
    EContaTest::SetUp();
    // A skip or fatal failure in the base set-up does not end this function, so it must stop here
    // before using the scratch database.
    if (IsSkipped() || HasFatalFailure()) return;
    // Three rows with different roles: a1 is updated by an upload, a9 is named in none of the
    // account files, and b1 has a1's account number in another company and must stay as it is.
    Sql("INSERT INTO gl_accounts (Id, Company, Account, Description, Level, Creditor, Notes, InActive_Record) VALUES "
        "('a1', 'co1', '1000', 'Vieja', 7, 1, 'nota', 0), ('a9', 'co1', '9000', 'Fuera', 1, 0, '', 0), "
        "('b1', 'co2', '1000', 'Otra empresa', 1, 0, '', 0)");
  }
  // Adds a pending (10) inbox row and returns its Id. The static counter keeps Ids distinct across
  // all tests of the run.
  std::string Inbox(const std::string& action) {
    static int next = 0;
    const std::string id = "fi" + std::to_string(++next);
    Sql("INSERT INTO files_inbox (Id, Company, Action, Status) VALUES ('" + id + "', 'co1', '" + action + "', 10)");
    return id;
  }
  // The attachment's Id is derived from the link, so a request can be given one attachment only.
  void Attach(const std::string& link, const std::string& name, const std::string& bytes) {
    Sql("INSERT INTO attachments (Id, Link_Id, Company, File_Name, File) VALUES ('at" + link + "', '" + link +
        "', 'co1', '" + name + "', X'" + Hex(bytes) + "')");
  }
  std::string InboxOutcome(const std::string& id) {
    return Scalar("SELECT CONCAT(Status, '|', Last_Status) FROM files_inbox WHERE Id = '" + id + "'");
  }
  // CONCAT_WS drops NULLs but keeps empty strings. Level and Creditor are therefore coalesced to
  // hold their places, while a NULL Notes vanishes: account 3000 shows four separators, account
  // 1000 with empty Notes shows five.
  std::string Accounts() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Account, Description, COALESCE(Level, 'null'), "
                  "COALESCE(Creditor, 'null'), Notes, InActive_Record) ORDER BY Account SEPARATOR ' ') "
                  "FROM gl_accounts WHERE Company = 'co1'");
  }
  std::filesystem::path WorkFolder() { return temp_.Path() / "ent1"; }
};

TEST_F(EContaUploads, AccountsFromWorkbookAndCsv) {
  // The delimiter is configured with spaces around it and must still be read as a bare semicolon.
  // The comma inside "Otra, con coma" shows that commas no longer split the line.
  Sql("UPDATE legal_entities SET Config_File = '[processSATeConta1_3]\r\nDelimiter= ; \r\n'");
  const std::string book = XlsxBytes(temp_, {{"Account", "Description", "Notes", "Id", "Status", "Level", "Creditor"},
                                             {"1000", "Caja", "", "zz", "9", "1,234", ""},
                                             {" 2000 ", "Bancos", "n2", "", "", "2", "0"}});
  const std::string csv =
      "Account;Description;InActive_Record;User_Date1\r\n3000;Otra, con coma;1;15/03/2024 10:30\r\n";
  const std::string id = Inbox("SatUpdCC");
  // The workbook sits in a folder of the archive but is expected directly in the work folder, and
  // the .txt entry is not unpacked at all.
  Attach(id, "upload.zip",
         WriteZipEntries({{"cuentas/catalogo.xlsx", book}, {"leeme.txt", "hola"}, {"catalogo.csv", csv}}));
  process_.Execute_Bulk();
  EXPECT_EQ(InboxOutcome(id), "70|OK");
  // Id and Status are never mapped; an empty int cell keeps the value, an
  // empty text cell empties it; the sheet's InActive_Record wins over the 0.
  EXPECT_EQ(Accounts(), "1000:Caja:1234:1::0 2000:Bancos:2:0:n2:0 3000:Otra, con coma:null:null:1 9000:Fuera:1:0::1");
  // The existing row is updated in place: it keeps its Id, so whatever refers to a1 stays valid.
  EXPECT_EQ(Scalar("SELECT Id FROM gl_accounts WHERE Account = '1000' AND Company = 'co1'"), "a1");
  // The date is read day first, and its time of 10:30 is dropped.
  EXPECT_EQ(Scalar("SELECT User_Date1 FROM gl_accounts WHERE Account = '3000'"), "2024-03-15 00:00:00");
  EXPECT_EQ(Scalar("SELECT Description FROM gl_accounts WHERE Id = 'b1'"), "Otra empresa");
  EXPECT_TRUE(std::filesystem::exists(WorkFolder() / "catalogo.xlsx"));
  EXPECT_TRUE(std::filesystem::exists(WorkFolder() / "catalogo.csv"));
  EXPECT_FALSE(std::filesystem::exists(WorkFolder() / "leeme.txt"));
}

TEST_F(EContaUploads, AccountUploadsThatChangeNothing) {
  std::string twelve = "Account,Description,User_Date1\r\n";
  for (int r = 2; r <= 13; ++r) twelve += std::to_string(5000 + r) + ",Cuenta," + (r == 12 ? "mañana" : "01/05/2024") + "\r\n";
  // The returned text and the row's outcome are given separately because they can differ: a
  // missing Account column returns "OK" while the row ends at 9. Header names are matched by exact
  // case.
  struct Case {
    const char* name;
    std::string attachment;  // "" for none
    const char* result;
    const char* outcome;
  } cases[] = {
      {"lower-case header", WriteZipEntries({{"c.csv", "account,Description\r\n1000,Nueva\r\n"}}), "OK",
       "9|Error: El archivo debe tener la columna Account para poder procesarlo"},
      {"one good file, one without the header",
       WriteZipEntries({{"a.csv", "Account,Description\r\n1000,Nueva\r\n"}, {"b.csv", "Description\r\nx\r\n"}}),
       "OK", "9|Error: El archivo debe tener la columna Account para poder procesarlo"},
      {"a workbook that cannot be read",
       WriteZipEntries({{"a.csv", "Account,Description\r\n1000,Nueva\r\n"}, {"b.xlsx", std::string("PK\x03\x04roto", 8)}}),
       "Error: No se puede cargar el archivo", "9|Error: No se puede cargar el archivo"},
      {"exception at data row 12", WriteZipEntries({{"c.csv", twelve}}), "Error desconocido",
       "9|Error desconocido en la línea: 12"},
      {"no archive", "not a zip", "Archivo ZIP Inválido...", "9|Archivo ZIP Inválido..."},
      {"no attachment", "", "Archivo ZIP Inválido...", "9|Archivo ZIP Inválido..."},
  };
  // Taken once, before the loop: each case must leave the accounts exactly so, including those
  // where a good file a.csv comes before the bad one.
  const std::string before = Accounts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Inbox("SATUpdCC");
    if (!c.attachment.empty()) Attach(id, "u.zip", c.attachment);
    EXPECT_EQ(process_.Update_GL_Accounts(id), c.result);
    EXPECT_EQ(InboxOutcome(id), c.outcome);
    EXPECT_EQ(Accounts(), before);
  }
  // An entry that would leave the work folder is not unpacked.
  const std::string id = Inbox("SATUpdCC");
  Attach(id, "u.zip", WriteZipEntries({{"../x.csv", "Account\r\n7000\r\n"}, {"leeme.txt", "hola"}}));
  process_.Update_GL_Accounts(id);
  // Nothing to load: the accounts are not all marked inactive.
  EXPECT_EQ(InboxOutcome(id), "9|Error: El archivo ZIP no contiene archivos .csv, .xls o .xlsx");
  EXPECT_EQ(Accounts(), before);
  // Both places are checked: the entry is neither written outside the folder nor flattened into
  // it.
  EXPECT_FALSE(std::filesystem::exists(temp_.Path() / "x.csv"));
  EXPECT_FALSE(std::filesystem::exists(WorkFolder() / "x.csv"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_accounts WHERE Account = '7000'"), "0");
  EXPECT_EQ(process_.Update_GL_Accounts("missing"), "Error: No recs");
}

TEST_F(EContaUploads, TrialBalanceFromWorkbook) {
  Rows rows{{"Trial_Balance_Version", "Year", "Month", "Account", "Beginning_Balance", "Debits", "Credits",
             "Ending_Balance", "Status"}};
  // Row 0 names an account that resolves to a1, row 1 one that does not exist, and row 2 has an
  // empty Debits. The others name 9000. The Status of 70 in the sheet must not be taken over.
  for (int r = 0; r < 40; ++r)
    rows.push_back({"v1", "2024", "05", r == 0 ? "1000" : r == 1 ? "5555" : "9000", "0", r == 2 ? "" : "1,500.25",
                    "0", "1500.25", "70"});
  // This request is a process row, not an inbox row, so its result is read with Outcome.
  const std::string id = Request("SATUpTB", {});
  Attach(id, "carpeta/balanza.xlsx", WriteZipEntries({{"balanza.xlsx", XlsxBytes(temp_, rows)}}));
  process_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT Id) FROM trial_balances WHERE Company = 'co1' AND Status IS NULL"), "40");
  // An unknown account is stored as typed. All beginning balances are 0, and "5555" sorts before
  // the Ids a1 and a9.
  EXPECT_EQ(Scalar("SELECT Account FROM trial_balances WHERE Beginning_Balance = 0 ORDER BY Account LIMIT 1"), "5555");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM trial_balances WHERE Account = 'a1'"), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM trial_balances WHERE Debits IS NULL"), "1");
  EXPECT_EQ(Scalar("SELECT MAX(Debits) FROM trial_balances"), "1500.25");
  // The spreadsheet and its archive are gone from the work folder.
  EXPECT_TRUE(std::filesystem::is_empty(WorkFolder()));
}

TEST_F(EContaUploads, TrialBalanceRequests) {
  struct Case {
    const char* name;
    const char* file_name;
    std::string attachment;
    const char* outcome;
    const char* account;  // the Account stored, for the loaded cases
  } cases[] = {
      {"upper-case header: no lookup", "b.csv",
       WriteZipEntries({{"b.csv", "ACCOUNT,Trial_Balance_Version,Debits\r\n1000,v2,\"1,500.25\"\r\n"}}), "70|OK",
       "1000"},
      {"another extension", "b.txt", WriteZipEntries({{"b.txt", "Account\r\n1000\r\n"}}),
       "9|Error: El archivo debe ser .csv, .xls o .xlsx", ""},
      {"no archive", "b.csv", "garbage", "9|Archivo ZIP Inválido...", ""},
      {"no attachment", "", "", "9|Archivo ZIP Inválido...", ""},
      {"hostile entry", "b.csv", WriteZipEntries({{"../b.csv", "Account\r\n1000\r\n"}}), "9|Archivo ZIP Inválido...",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored accounts are compared as one list over the whole table, so rows of the case
    // before have to go first.
    Sql("DELETE FROM trial_balances");
    const std::string id = Inbox("SATUpdBC");
    if (*c.file_name) Attach(id, c.file_name, c.attachment);
    // The method returns the text that follows the status in the row: for "70|OK" it is "OK".
    EXPECT_EQ(process_.Unzip_Files_GL_Trial_Balances(id, "files_inbox"), std::string(c.outcome).substr(std::string(c.outcome).find('|') + 1));
    EXPECT_EQ(InboxOutcome(id), c.outcome);
    EXPECT_EQ(Scalar("SELECT COALESCE(GROUP_CONCAT(Account), '') FROM trial_balances"), c.account);
  }
  // A file of the entry's name already in the work folder.
  std::filesystem::create_directories(WorkFolder());
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the upload runs. It must not be overwritten.
  std::ofstream(WorkFolder() / "b.csv") << "x";
  const std::string id = Inbox("SATUpdBC");
  Attach(id, "b.csv", WriteZipEntries({{"b.csv", "Account\r\n1000\r\n"}}));
  EXPECT_EQ(process_.Unzip_Files_GL_Trial_Balances(id, "files_inbox"), "No se puede abrir el archivo: b.csv");
  EXPECT_EQ(process_.Unzip_Files_GL_Trial_Balances(id, "gl_accounts"), "Error: Tabla inválida gl_accounts");
}

}  // namespace
}  // namespace brulon::test
