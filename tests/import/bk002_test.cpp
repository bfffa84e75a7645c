// The bk002 bank statement CSV: staging, statement lines, duplicates and the
// log attached to the process row.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/service_pauses.h"
#include "import/process_import_bk002.h"
#include "import_fixture.h"

namespace brulon::test {
namespace {

// Twenty columns. The order matters because the import reads by position: fields 2 to 9, Fecha to
// Referencia, make up a line's identity, and Movement has to fill the same twenty places.
const std::string kHeading =
    "Cuenta,Fecha,Hora,Sucursal,Descripcion,Signo,Importe,Saldo,Referencia,Concepto,Banco,Clave,Nombre,F14,F15,F16,"
    "F17,RFC,F19,Transaccion";

// Builds one line of twenty fields. The arguments are pasted in without quoting, so an amount with
// a comma must bring its own quotes. The office keeps blanks around it to show that it is trimmed,
// and the reference comes back in field 20 as "T-" plus itself, so "R1" gives "T-R1".
std::string Movement(const std::string& account, const std::string& date, const std::string& sign,
                     const std::string& amount, const std::string& balance, const std::string& reference,
                     const std::string& concept_text = "PAGO") {
  return account + "," + date + ",14:30, 0042 ,SPEI," + sign + "," + amount + "," + balance + "," + reference + "," +
         concept_text + ",BANCO X,C1,ACME SA,,,,,ACM010101AAA,,T-" + reference;
}

class Bk002 : public ImportTest {
 protected:
  // A skip or fatal failure in the base SetUp only returns from that function, so it is checked
  // here before SQL is run. Accounts oa1 and oa2 belong to co1, the company of the queued rows,
  // and ob1 to co2.
  void SetUp() override {
    ImportTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("INSERT INTO treasury_our_account (Id, Account_Number, Company) VALUES ('oa1', '0123456789', 'co1'), "
        "('oa2', '0987654321', 'co1'), ('ob1', '5555', 'co2')");
  }
  // The entry inside the zip stays "estado.csv". Only the File_Name of the attachment changes,
  // which lets a test give an odd name to a good file.
  std::string QueueFile(const std::string& csv, const std::string& file_name = "estado.csv") {
    const std::string id = Queue("Utils", Zip({{"estado.csv", csv}}));
    Sql("UPDATE attachments SET File_Name = '" + file_name + "' WHERE Link_Id = '" + id + "'");
    return id;
  }
  // Gives back the id of the process row, since the result is read from the tables and not from a
  // return value.
  std::string Run(const std::string& csv, const std::string& file_name = "estado.csv") {
    const std::string id = QueueFile(csv, file_name);
    TProcessImportBK002().Execute1(id, session_);
    return id;
  }
  // The log of a process row, through unzip.
  std::string Log(const std::string& id) {
    // The blob is fetched as hex so that its zero bytes survive as text. Two digits make one byte:
    // "504B" becomes 0x50 and 0x4B.
    const std::string hex = Scalar("SELECT HEX(File) FROM attachments WHERE Link_Id = '" + id +
                                   "' AND File_Name = 'ProcessLog.txt'");
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    const auto file = temp_.Write("log.zip", bytes);
    // unzip -t checks the stored checksums, so a damaged archive fails here and is not mistaken
    // for an empty log.
    EXPECT_EQ(system(("unzip -tq " + file.string() + " > /dev/null").c_str()), 0);
    FILE* pipe = popen(("unzip -p " + file.string() + " ProcessLog.txt").c_str(), "r");
    std::string text;
    char buffer[4096];
    // The buffer has no closing null, so exactly the n bytes read are appended. An empty entry
    // ends the loop at once and gives "".
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    return text;
  }
  // Three movements of account oa1, one for each form of the sign: plus, minus and empty. The
  // lines end in CR LF.
  const std::string file_ = kHeading + "\r\n" + Movement("0123456789", "05032024", "+", "1500.00", "9800.50", "R1") +
                            "\r\n" + Movement("0123456789", "06032024", "-", "300", "9500.50", "R2") + "\r\n" +
                            Movement("0123456789", "07032024", "", "20.5", "9480", "R3") + "\r\n";
};

TEST_F(Bk002, StagesEveryLineWritesNewMovementsAndLogsThoseLoadedBefore) {
  // Both rows are worked at one moment of the clock: their staged rows
  // still get ids of their own.
  const std::string first = QueueFile(file_);
  // Queued with the same content before the first one runs, so its three movements are already
  // loaded when its turn comes.
  const std::string again = QueueFile(file_);
  TProcessImportBK002().Execute1(first, session_);
  EXPECT_EQ(Outcome(first), "70|OK");
  // Four rows for three movements, because the heading line is staged too.
  EXPECT_EQ(Count("import_data_external"), 4);
  EXPECT_EQ(Count("import_data_external", "Import_Type = 'bk002' AND Process_Tags IS NULL AND Company = 'co1'"), 4);
  EXPECT_EQ(Count("treasury_bank_statement", "Bank_Account_Id = 'oa1' AND Company = 'co1'"), 3);
  // Shows how the columns are made: 05032024 is read as day, month, year and joined to 14:30, the
  // office loses its blanks, and the description is field 5, a blank and field 10. A plus sign
  // puts 1500.00 under Deposit and 0.00 under Withdrawal.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', DateTime, Office, Description, Deposit, Withdrawal, Balance, Reference, "
                   "Other_Bank, Other_Beneficiary_Code, Other_Beneficiary_Name, Other_Beneficiary_Tax_Id, "
                   "Transaction_Id) FROM treasury_bank_statement WHERE Reference = 'R1'"),
            "2024-03-05 14:30:00|0042|SPEI PAGO|1500.00|0.00|9800.50|R1|BANCO X|C1|ACME SA|ACM010101AAA|T-R1");
  // R3 has an empty sign and still counts as a withdrawal: only its Withdrawal gets the 20.50.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Deposit, Withdrawal) FROM treasury_bank_statement WHERE Reference = 'R3'"),
            "0.00|20.50");
  // A statement line keeps the id of the staged row it came from, and both carry the same
  // identity.
  EXPECT_EQ(Count("treasury_bank_statement t JOIN import_data_external s ON s.Id = t.Import_Data_External_Id AND "
                  "s.Import_Unique_Id = t.Unique_Id"),
            3);
  // A SHA-1 written as hex digits.
  EXPECT_EQ(Scalar("SELECT CHAR_LENGTH(Unique_Id) FROM treasury_bank_statement LIMIT 1"), "40");
  // The log is attached even when there is nothing to report. The size of 0 is that of the text,
  // as the zip around it has bytes of its own.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', File_Type, File_Size) FROM attachments WHERE Link_Id = '" + first +
                   "' AND File_Name = 'ProcessLog.txt'"),
            "txt|0");
  EXPECT_EQ(Log(first), "");

  // The repeated file is staged in full again, from 4 rows to 8, but adds no statement line, and
  // the process row ends at 9 because its log has text.
  TProcessImportBK002().Execute1(again, session_);
  EXPECT_EQ(Outcome(again), "9|Error: Revisar ProcessLog.txt");
  EXPECT_EQ(Count("import_data_external"), 8);
  EXPECT_EQ(Count("treasury_bank_statement"), 3);
  const std::string log = Log(again);
  // One log line for each of the three movements. The heading is staged but not reported as a
  // duplicate.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
  EXPECT_EQ(log.substr(0, 38), "Import_Unique_Id cargado previamente: ");
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(Bk002, EachLineTakesItsOwnAccountAndDuplicatesAreSoughtInThatAccountOnly) {
  // The same movement in another account of the company is new there.
  const std::string id =
      Run(kHeading + "\n" + Movement("0123456789", "05032024", "+", "10", "10", "A") + "\n" +
          Movement("0987654321", "05032024", "+", "10", "10", "A") + "\n" +
          Movement("5555", "05032024", "+", "11", "21", "B") + "\n" +
          Movement("0123456789", "05032024", "+", "\"1,000.00\"", "\"1,010\"", "C") + "\n" +
          Movement("0123456789", "05032024", "+", "12abc", "22", "D") + "\n");
  // The row ends at 9 although three lines were written: a bad account or amount after the first
  // movement costs only its own line.
  EXPECT_EQ(Outcome(id), "9|Error: Revisar ProcessLog.txt");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Bank_Account_Id, ':', Reference, ':', Deposit) ORDER BY "
                   "Bank_Account_Id, Reference) FROM treasury_bank_statement"),
            "oa1:A:10.00,oa1:C:1000.00,oa2:A:10.00");
  const std::string log = Log(id);
  EXPECT_NE(log.find("la cuenta 5555 no existe"), std::string::npos) << log;  // another company's account
  EXPECT_NE(log.find("12abc"), std::string::npos) << log;
  EXPECT_EQ(Count("treasury_bank_statement", "Company <> 'co1'"), 0);
}

TEST_F(Bk002, HostileFieldsAreStagedAsTextWithoutTheirApostrophes) {
  // The second reference ends in a backslash, which in a MySQL string would take away the meaning
  // of the closing quote if it were written unescaped.
  const std::string id = Run(kHeading + "\n" +
                             Movement("0123456789", "05032024", "+", "10", "10", "O'Brien", "x'); DROP TABLE process; --") +
                             "\n" + Movement("0123456789", "06032024", "+", "10", "20", "back\\") + "\n");
  EXPECT_EQ(Outcome(id), "70|OK");
  // The process table still exists with its one row, so the text of field 10 was stored and not
  // run.
  EXPECT_EQ(Count("process"), 1);
  EXPECT_EQ(Scalar("SELECT Field010 FROM import_data_external WHERE Field009 = 'OBrien'"),
            "x); DROP TABLE process; --");
  EXPECT_EQ(Scalar("SELECT Reference FROM treasury_bank_statement WHERE DATE(DateTime) = '2024-03-06'"), "back\\");
  // The identity is computed before the apostrophe is removed.
  std::vector<std::string> fields = {"0123456789", "05032024", "14:30", " 0042 ", "SPEI", "+", "10", "10", "O'Brien"};
  // The count of 1 proves that the stored identity was made from "O'Brien", while the staged text
  // reads "OBrien". Nine fields are enough, as the identity reads no further than the ninth.
  EXPECT_EQ(Count("treasury_bank_statement", "Unique_Id = '" + Bk002LineIdentity(fields) + "'"), 1);
}

TEST_F(Bk002, FailuresEndAtNineWithNothingOfTheFileStaged) {
  struct Case {
    const char* what;
    std::string csv;
    std::string answer;  // its beginning
  };
  const Case cases[] = {
      {"short line", kHeading + "\n" + Movement("0123456789", "05032024", "+", "1", "1", "A") + "\n1,2,3\n",
       "Error: Línea 3"},
      {"unknown first account", kHeading + "\n" + Movement("999", "05032024", "+", "1", "1", "A") + "\n",
       "Error: La cuenta no existe"},
      {"another company's account first", kHeading + "\n" + Movement("5555", "05032024", "+", "1", "1", "A") + "\n",
       "Error: La cuenta no existe"},
      {"a date that is no date", kHeading + "\n" + Movement("0123456789", "05AB2024", "+", "1", "1", "A") + "\n",
       "Error: '05AB2024' is not a valid date"},
      {"an impossible date", kHeading + "\n" + Movement("0123456789", "31022024", "+", "1", "1", "A") + "\n",
       "Error: '31022024 14:30' is not a valid date and time"},
      {"heading only", kHeading + "\n", "Error: La cuenta no existe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = Run(c.csv);
    const std::string outcome = Outcome(id);
    // The 2 is the length of "9|". Only the beginning is compared, and a mismatch prints the whole
    // outcome.
    EXPECT_EQ(outcome.substr(0, 2 + c.answer.size()), "9|" + c.answer) << outcome;
    // The cases share one database, so a row left by an earlier case would show here too.
    EXPECT_EQ(Count("import_data_external"), 0);
    EXPECT_EQ(Count("treasury_bank_statement"), 0);
  }
  // An entry of no bytes and a file that is no zip get the same answer, which names the work file
  // and not the name of the upload.
  const std::string empty_entry = Queue("Utils", Zip({{"estado.csv", ""}}));
  TProcessImportBK002().Execute1(empty_entry, session_);
  EXPECT_EQ(Outcome(empty_entry), "9|Error: No se puede abrir el archivo: layout.zip");
  const std::string not_zip = Queue("Utils", "plain text");
  TProcessImportBK002().Execute1(not_zip, session_);
  EXPECT_EQ(Outcome(not_zip), "9|Error: No se puede abrir el archivo: layout.zip");
  // A hostile file name only gives the work file an extension of letters and digits.
  const std::string named = Run(file_, "../../x.c/s?v");
  EXPECT_EQ(Outcome(named), "70|OK");
  EXPECT_TRUE(WorkFolderEmpty());
  // The extension "c/s?v" keeps only its letters, "csv". Had the path been used as well, the file
  // would have landed above the work folder under this name.
  EXPECT_FALSE(std::filesystem::exists(temp_.Path().parent_path() / "x.csv"));
}

}  // namespace
}  // namespace brulon::test
