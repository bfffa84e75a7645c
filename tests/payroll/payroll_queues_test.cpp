// The payroll's bulk entry: approved paychecks' CFDIs into the e-invoice
// queue, voucher requests answered with the stamped CFDIs' PDFs (through the
// API stand-in), requested journals posted and reversed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "api_standin/api_standin.h"
#include "base/base64.h"
#include "payroll_run_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

constexpr const char* kPdfPath = "/Services/ServiceCFDI/CfdiGetPdfB64";
constexpr const char* kTokenPath = "/Auth/AuthTokens/TokenCreate";

// Each test seeds rows through the helpers below, runs the bulk entry and reads the outcome back
// as one string, with the status and its message joined by "|". The helpers build SQL by joining
// text with no escaping, so a value holding an apostrophe breaks the statement.
class PayrollQueues : public PayrollRunTest {
 protected:
  // The files under the temporary directory (its folders may stay).
  int FilesLeft() const {
    // Counts regular files only, at any depth, so a work folder that stays behind empty does not
    // spoil a check for 0.
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_dir_)) files += entry.is_regular_file();
    return files;
  }
  // The number goes into the statement unquoted, which lets a test pass "NULL" to get a paycheck
  // without a number. The date is the day the fixture's clock is set to.
  void Paycheck(const std::string& id, const std::string& number, int status, const std::string& company = "C1") {
    Sql("INSERT INTO payroll_paychecks_master (Id, Number, Company, Status, DateTime) VALUES ('" + id + "', " + number +
        ", '" + company + "', " + std::to_string(status) + ", '2024-03-15')");
  }
  // The employee number is unquoted too and may be "NULL". The text lands inside a quoted MySQL
  // literal, so "\\r\\n" in a test reaches the server as the escape \r\n and is stored as a real
  // line break.
  void EmployeeRow(const std::string& id, const std::string& paycheck, const std::string& number, int status,
                   const std::string& text = "", const std::string& company = "C1") {
    Sql("INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Paycheck_Number, Company, Status, Source_Text) "
        "VALUES ('" + id + "', '" + paycheck + "', " + number + ", '" + company + "', " + std::to_string(status) +
        ", '" + text + "')");
  }
  // Source_Text is stored as 'old', so a row that the run rewrites can be told from one it left
  // alone. The source id is the employee row's Id, the link the voucher tests depend on.
  void Invoice(const std::string& id, const std::string& unique_id, int status, const std::string& source_id = "",
               const std::string& company = "C1") {
    Sql("INSERT INTO electronic_invoice (Id, Unique_Id, Company, Status, Source_Text, Source_Id) VALUES ('" + id +
        "', '" + unique_id + "', '" + company + "', " + std::to_string(status) + ", 'old', '" + source_id + "')");
  }
  // CONCAT yields NULL as soon as one column is NULL, and Scalar turns that into "NULL". A missing
  // CFDI therefore reads the same as a seeded one whose Type_Code or Source_Type was never filled
  // in; a test that must tell them apart queries the row by Id.
  std::string Cfdi(const std::string& unique_id) {
    return Scalar("SELECT CONCAT(Type_Code, '|', Source_Type, '|', Source_Id, '|', Status, '|', Source_Text) FROM "
                  "electronic_invoice WHERE Unique_Id = '" + unique_id + "'");
  }
  // The message is the name of the column to read: the payroll tables use Last_Status, the process
  // table Last_Status_Info. A NULL message becomes empty, so an untouched row at 70 reads "70|".
  // The cast drops any decimals from the status.
  std::string State(const std::string& table, const std::string& id, const std::string& message = "Last_Status") {
    return Scalar("SELECT CONCAT(CAST(Status AS SIGNED), '|', IFNULL(" + message + ", '')) FROM " + table + " WHERE Id = '" + id + "'");
  }
  // Stores a journal script for one company. The doubled quotes become single ones and "\\n"
  // becomes a line break once MySQL has read the literal. The first query sums the employee rows
  // of the paycheck; account 6100 is debited with the salaries, while 2100 takes the deductions
  // and 1105 the difference. With salaries of 1000 and deductions of 100 that is 1000 against 100
  // + 900, so the journal balances.
  void PayrollScript(const std::string& company = "C1") {
    Sql("INSERT INTO journals_config (Id, Type_Code, Company, Config) VALUES ('js" + company +
        "', 'PayrollPaychecks', '" + company +
        "', '[Poliza1]\\nAsiento.Query1=SELECT m.[Id], ''PY'' AS [Type_code], m.[DateTime] AS [DocDateTime], "
        "SUM(e.[Total_Salaries]) AS [Salaries], SUM(e.[Total_Deductions]) AS [Deductions] FROM "
        "*database*.[payroll_paychecks_master] m JOIN *database*.[payroll_paychecks_employee] e ON e.[Paycheck_Id] = "
        "m.[Id] WHERE m.[Id]=''*currentid*'' GROUP BY m.[Id], m.[DateTime]\\nAsiento.Query2=SELECT 1\\n"
        "Asiento.1.Master.Description=Nomina\\nAsiento.2.Detail.Account=6100\\nAsiento.2.Detail.Type=Debit\\n"
        "Asiento.2.Detail.Amount=dataset(ds01, Salaries)\\nAsiento.3.Detail.Account=2100\\n"
        "Asiento.3.Detail.Amount=dataset(ds01, Deductions)\\nAsiento.4.Detail.Account=1105\\n"
        "Asiento.4.Detail.Amount=dataset(ds01, Salaries) - dataset(ds01, Deductions)\\n')");
  }
};

// A CFDI's unique id is "PY", the paycheck number, the employee number and the employee row's Id,
// joined by dashes after the first number, as in PY12-4-r9. The rows of P12 differ in their own
// status and in the CFDI they already have; the other paychecks cover a missing number, no
// employee to queue and a paycheck that is not at 10.
TEST_F(PayrollQueues, ApprovedPaychecksQueueTheirEmployeesCfdis) {
  // Only a CFDI of company 'BAD' fails to insert, so one employee's failure can be seen next to
  // the others' success.
  Sql("CREATE TRIGGER refuse_bad BEFORE INSERT ON electronic_invoice FOR EACH ROW BEGIN IF NEW.Company = 'BAD' THEN "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'; END IF; END");
  Paycheck("P12", "12", 10);
  // Both "**fecha**" marks turn into the fixture's clock time, 2024/03/15T09:05:00, while
  // "**Fecha**" stays as it is because the mark is matched with its case.
  EmployeeRow("k2m9x0a1b3", "P12", "3", 10, "Fecha=**fecha**\\r\\nPago=**fecha** **Fecha**");
  EmployeeRow("r9", "P12", "4", 10, "nuevo");
  EmployeeRow("r10", "P12", "5", 10, "nuevo");
  EmployeeRow("r70", "P12", "6", 70, "nuevo");
  EmployeeRow("r0", "P12", "7", 0, "nuevo");
  EmployeeRow("rbad", "P12", "8", 10, "nuevo", "BAD");
  Invoice("i9", "PY12-4-r9", 9);
  Invoice("i10", "PY12-5-r10", 10);
  Invoice("i70", "PY12-6-r70", 70);
  // Without numbers, both the paycheck and the employee count as 0 in the unique id, which gives
  // PY0-0-z1.
  Paycheck("P0", "NULL", 10);
  EmployeeRow("z1", "P0", "NULL", 10, "sin fecha");
  Paycheck("PN", "13", 10);
  EmployeeRow("n1", "PN", "1", 9, "nada");
  // The employee is at 10 but its paycheck is already at 70, so the run does not reach it and
  // PY14-1-l1 is never made.
  Paycheck("PL", "14", 70);
  EmployeeRow("l1", "PL", "1", 10, "otra");

  EXPECT_EQ(payroll_.Execute_Bulk(), "OK");

  struct Case {
    const char* unique_id;
    const char* cfdi;
  } cases[] = {
      {"PY12-3-k2m9x0a1b3",
       "ECfdi40No|PYIn1|k2m9x0a1b3|10|Fecha=2024/03/15T09:05:00\r\nPago=2024/03/15T09:05:00 **Fecha**"},
      {"PY12-4-r9", "ECfdi40No|PYIn1|r9|10|nuevo"},  // an error row is queued again
      {"PY12-5-r10", "NULL"},                         // NULL: columns left as they were
      {"PY0-0-z1", "ECfdi40No|PYIn1|z1|10|sin fecha"},
      {"PY12-7-r0", "NULL"},
      {"PY14-1-l1", "NULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cfdi(c.unique_id), c.cfdi) << c.unique_id;
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, Source_Text) FROM electronic_invoice WHERE Id = 'i10'"), "10old");
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, Source_Text) FROM electronic_invoice WHERE Id = 'i70'"), "70old");
  // The three seeded CFDIs plus the new ones of k2m9x0a1b3 and z1. The one for r9 takes the place
  // of its error row instead of adding a second.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice"), "5");

  // r10 ends like the rest although its CFDI was already waiting at 10 and was not rewritten: a
  // CFDI that is already queued counts as done.
  for (const char* row : {"k2m9x0a1b3", "r9", "r10", "z1"})
    EXPECT_EQ(State("payroll_paychecks_employee", row), "70|Create E Invoice:OK") << row;
  EXPECT_EQ(State("payroll_paychecks_employee", "r70"), "70|");
  EXPECT_EQ(State("payroll_paychecks_employee", "r0"), "0|");
  const std::string refused = State("payroll_paychecks_employee", "rbad");
  // The employee's message keeps the database's own text after the prefix, which is how the cause
  // reaches the user.
  EXPECT_TRUE(refused.starts_with("9|Error: Post electronic_invoice: ")) << refused;
  EXPECT_NE(refused.find("refused by the test"), std::string::npos) << refused;
  // The paycheck goes to 70 even when one of its employees ended at 9, as in P12, or when none was
  // at 10, as in PN. A failure shows only on the employee's row.
  for (const char* paycheck : {"P12", "P0", "PN", "PL"}) EXPECT_EQ(State("payroll_paychecks_master", paycheck), "70|");
}

// The database goes away while an employee's CFDI is queued: that employee
// and its paycheck wait instead of ending at 9, the other employee goes on,
// and the next cycle queues the one left.
TEST_F(PayrollQueues, AnEmployeeWaitsWhileTheDatabaseIsAway) {
  // The figures read as employee statuses, paycheck status and number of CFDIs. After the
  // interrupted cycle, "10,70|10|1" means that e1 waits, e2 is done, the paycheck stays at 10 and
  // one CFDI exists. The next cycle brings "70,70|70|2".
  ExpectWaitsWhileTheDatabaseIsAway(
      *scratch_,
      {"an approved paycheck of two employees",
       [&] {
         // The figures count whole tables, so rows left from before would change them.
         for (const char* table : {"payroll_paychecks_master", "payroll_paychecks_employee", "electronic_invoice"})
           Sql(std::string("DELETE FROM ") + table);
         Paycheck("P1", "1", 10);
         EmployeeRow("e1", "P1", "1", 10, "uno");
         EmployeeRow("e2", "P1", "2", 10, "dos");
       },
       [&] { payroll_.Execute_Bulk(); }, "electronic_invoice", "INSERT",
       "SELECT CONCAT((SELECT GROUP_CONCAT(CAST(Status AS SIGNED) ORDER BY Id) FROM payroll_paychecks_employee), '|', "
       "(SELECT CAST(Status AS SIGNED) FROM payroll_paychecks_master), '|', (SELECT COUNT(*) FROM electronic_invoice))",
       "10,70|10|1", "70,70|70|2"});
}

// An employee row, a paycheck or a journal request whose end is refused
// once waits with nothing kept and is done once by the next cycle: one
// payroll CFDI an employee, one journal a paycheck.
TEST_F(PayrollQueues, APaycheckWhoseEndIsRefusedIsDoneOnce) {
  const std::vector<std::string> tables = {"payroll_paychecks_master", "payroll_paychecks_employee",
                                           "electronic_invoice", "journals_config", "gl_journals_master",
                                           "gl_journals_detail"};
  // Each figure folds a table into one ordered string. CONCAT_WS skips a NULL Last_Status; plain
  // CONCAT would turn the whole row into NULL, and GROUP_CONCAT would then leave the row out.
  const std::vector<std::string> figures = {
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Status, Last_Status) ORDER BY Id) FROM payroll_paychecks_master",
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Status, Last_Status) ORDER BY Id) FROM payroll_paychecks_employee",
      "SELECT GROUP_CONCAT(Unique_Id ORDER BY Unique_Id) FROM electronic_invoice"};
  auto approved = [&] {
    Paycheck("P1", "1", 10);
    EmployeeRow("e1", "P1", "1", 10, "uno");
    EmployeeRow("e2", "P1", "2", 10, "dos");
  };
  auto cycle = [&] { payroll_.Execute_Bulk(); };
  // The condition limits the check to e1, so e2 of the same paycheck can finish normally
  // meanwhile.
  TQueueCheck employee{"an employee of an approved paycheck", tables, figures, approved, cycle};
  employee.queue_table = "payroll_paychecks_employee";
  employee.row_condition = "NEW.Id = 'e1'";
  TQueueCheck paycheck{"an approved paycheck", tables, figures, approved, cycle};
  paycheck.queue_table = "payroll_paychecks_master";
  // The employee row is at 70, so this paycheck at 71 has only journals to make and no CFDI to
  // queue.
  TQueueCheck journals{"a paycheck's requested journals", tables, figures,
                       [&] {
                         PayrollScript();
                         Paycheck("J1", "40", 71);
                         EmployeeRow("j1a", "J1", "1", 70);
                         // There is no WHERE, so every employee row in the table gets these
                         // amounts.
                         Sql("UPDATE payroll_paychecks_employee SET Total_Salaries = 1000, Total_Deductions = 100");
                       },
                       cycle};
  journals.queue_table = "payroll_paychecks_master";
  // A journal request can end in three ways, all seen in the last test below: 72 when posted, 79
  // when the script cannot run and 9 when the company has no script.
  journals.final_statuses = "72, 79, 9";
  // An employee whose CFDI is refused ends at 9 once its end is written.
  Sql("DROP TRIGGER IF EXISTS refuse_bad");
  // The first test makes a trigger of this same name and does not drop it, and MySQL rejects a
  // second one with a taken name, hence the drop just before.
  Sql("CREATE TRIGGER refuse_bad BEFORE INSERT ON electronic_invoice FOR EACH ROW BEGIN IF NEW.Company = 'BAD' THEN "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'; END IF; END");
  TQueueCheck failing{"an employee whose CFDI is refused", tables, figures,
                      [&] {
                        // The two good employees are there as well, so the failing one is checked
                        // among others that succeed.
                        approved();
                        EmployeeRow("e3", "P1", "3", 10, "tres", "BAD");
                      },
                      cycle};
  failing.queue_table = "payroll_paychecks_employee";
  failing.row_condition = "NEW.Id = 'e3'";
  for (const TQueueCheck& c : {employee, paycheck, journals, failing}) ExpectDoneOnce(*scratch_, c);
  Sql("DROP TRIGGER refuse_bad");
  // The failing check runs last, so these are its rows: the paycheck is at 70 although e3 ended at
  // 9.
  EXPECT_EQ(State("payroll_paychecks_master", "P1"), "70|");
  // The 36 characters are exactly the length of the expected text; what follows depends on the
  // database's message.
  EXPECT_EQ(State("payroll_paychecks_employee", "e3").substr(0, 36), "9|Error: Post electronic_invoice: Er");
}

// Request "one" has a single employee with several CFDIs to choose from; request "two" has three
// employees, two of them to be printed, whose CFDIs belong to different companies.
TEST_F(PayrollQueues, VoucherRequestsGetEveryStampedPdfOfTheirPaycheck) {
  std::vector<std::string> log;
  // Every logged line is kept, to check at the end that the master PIN was written in none of
  // them.
  standin_.SetLogSink([&](const std::string& line) { log.push_back(line); });
  Paycheck("V1", "20", 70);
  EmployeeRow("va", "V1", "1", 70);
  // The voucher is the stamped CFDI's: not the cancelled one nor the draft of lower Id.
  Invoice("iv0", "PY20-1-va-cancelled", 75, "va", "C2");
  Invoice("iv1", "PY20-1-va-draft", 10, "va", "C2");
  Invoice("iva", "PY20-1-va", 70, "va", "C2");
  Paycheck("V2", "21", 72);
  // Employees at 72 and 74 still get their voucher; being past 70 is no obstacle as long as the
  // row is not cancelled.
  EmployeeRow("vb", "V2", "1", 72);
  EmployeeRow("vc", "V2", "2", 74);
  EmployeeRow("vd", "V2", "3", 75);  // cancelled: not printed
  Invoice("ivb", "PY21-1-vb", 70, "vb", "C2");
  Invoice("ivc", "PY21-2-vc", 70, "vc", "C1");
  // The request names the paycheck by its Number, 20, and not by its Id, V1.
  ProcessRow("one", "PayVoucher", "20");
  ProcessRow("two", "PayVoucher", "21");

  payroll_.Execute_Bulk();

  EXPECT_EQ(State("process", "one", "Last_Status_Info"), "70|OK");
  EXPECT_EQ(State("process", "two", "Last_Status_Info"), "70|OK");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM attachments WHERE Link_Id = 'two'"), "2");
  // The attachments belong to C1, the company of the session and of the request, even for vb,
  // whose CFDI is of C2. The file name is a bare 10-character id without an extension.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM attachments WHERE Link_Id = 'two' AND File_Type = 'std' AND Company = 'C1' "
                   "AND File_Size = LENGTH(File) AND File_Name NOT LIKE '%.pdf%' "
                   "AND LENGTH(File_Name) = 10"),
            "2");
  // The attachment is a PDF a reader opens.
  const std::filesystem::path pdf = temp_.Path() / "voucher.pdf";
  // The stream is a temporary, so the file is closed at the end of this statement, before pdfinfo
  // opens it. It is written beside the run's temporary folder and not inside it, so FilesLeft does
  // not count it.
  std::ofstream(pdf, std::ios::binary) << Attachment("one");
  // Needs pdfinfo on the path; its exit code is 0 only when it could open the document.
  EXPECT_EQ(std::system(("pdfinfo " + pdf.string() + " > /dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(FilesLeft(), 0);

  // One token per voucher, each for the CFDI's company; the session's company is back.
  const std::vector<TRecordedCall> tokens = standin_.CallsTo(kTokenPath);
  // Stops the test here on another count, since the loop below indexes an array of three.
  ASSERT_EQ(tokens.size(), 3u);
  // The order is that of the work: iva for the first request, then ivb and ivc for the second.
  const char* companies[] = {"C2", "C2", "C1"};
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].parameters.at("TokenType"), "SystemBackEnd");
    EXPECT_EQ(tokens[i].parameters.at("EntityId"), "ent1");
    EXPECT_EQ(tokens[i].parameters.at("CompanyId"), companies[i]);
  }
  const std::vector<TRecordedCall> pdfs = standin_.CallsTo(kPdfPath);
  ASSERT_EQ(pdfs.size(), 3u);
  EXPECT_EQ(pdfs[0].parameters.at("IdDocument"), "iva");
  EXPECT_EQ(pdfs[0].parameters.at("Xlsx"), "false");
  // The company carried by the token of the PDF call itself, which shows that the token just
  // created was the one used.
  EXPECT_EQ(pdfs[0].token_company, "C2");
  EXPECT_EQ(session_.CompanyId(), "C1");
  for (const std::string& line : log) EXPECT_EQ(line.find("pin-7"), std::string::npos) << line;
}

// A voucher request whose end is refused once attaches its vouchers once.
TEST_F(PayrollQueues, AVoucherRequestIsDoneOnceWhenItsEndFails) {
  // The two CFDIs are of different companies, so both attempts also have to change company and
  // come back.
  TQueueCheck check{"a paycheck of two employees",
                    {"payroll_paychecks_master", "payroll_paychecks_employee", "electronic_invoice", "attachments"},
                    {},
                    [&] {
                      Paycheck("V2", "21", 72);
                      EmployeeRow("vb", "V2", "1", 72);
                      EmployeeRow("vc", "V2", "2", 74);
                      Invoice("ivb", "PY21-1-vb", 70, "vb", "C2");
                      Invoice("ivc", "PY21-2-vc", 70, "vc", "C1");
                      ProcessRow("two", "PayVoucher", "21");
                    },
                    [&] { payroll_.Execute_Bulk(); }};
  ExpectDoneOnce(*scratch_, check);
  // One voucher an employee. Had the refused attempt kept its own, there would be four.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM attachments WHERE Link_Id = 'two'"), "2");
}

// A voucher that a killed run left in the temporary directory is one the
// next start removes with the rest of its entity's work files.
TEST_F(PayrollQueues, AVoucherLeftByAKilledRunGoesAtTheNextStart) {
  Paycheck("V1", "20", 70);
  EmployeeRow("va", "V1", "1", 70);
  Invoice("iva", "PY20-1-va", 70, "va");
  // Called directly, the printing returns the path of the PDF and leaves the file in place, since
  // no attaching step follows. That is the state a run killed between the two steps would leave.
  const std::string voucher = payroll_.PrintVoucher("V1");
  ASSERT_TRUE(std::filesystem::exists(voucher)) << voucher;
  EXPECT_EQ(std::filesystem::path(voucher).stem().string().size(), 10u) << voucher;
  // "ent1" is the entity the fixture logged in with; the answer is the number of files removed.
  EXPECT_GT(controller_.RemoveEntityTemporaryFiles("ent1"), 0);
  EXPECT_FALSE(std::filesystem::exists(voucher)) << voucher;
  EXPECT_EQ(FilesLeft(), 0);
}

// The first three cases fail on the service's answer, the next two on the status of the paycheck
// or of its employee, and the last one succeeds in the same cycle. The failures must neither stop
// it nor leave files.
TEST_F(PayrollQueues, VoucherRequestsThatFailEndAtNine) {
  // The invoice's Id selects the answer: JSON without the expected value, an HTTP error, or text
  // that is not base64.
  standin_.Script(kPdfPath, [](const TRecordedCall& call) {
    const std::string id = call.parameters.at("IdDocument");
    if (id == "ivnovalue") return TStandinAnswer::Json("{\"other\": 1}");
    if (id == "iv500") return TStandinAnswer::Error(500, "the PDF service failed");
    if (id == "ivbad") return TStandinAnswer::Value("\"%%%% no es base64 %%%%\"");
    // Every other invoice gets a real PDF, so "ivbelow" and "ivnoemp" can fail only because of
    // their statuses.
    return TStandinAnswer::Value("\"" + BytesToBase64(StandinPdf(id)) + "\"");
  });
  struct Case {
    const char* name;
    int paycheck_status;
    int employee_status;
    const char* invoice;
    const char* outcome;  // the start of Last_Status_Info; "" for a row left at 10
  } cases[] = {
      {"novalue", 70, 70, "ivnovalue", "Error"},
      {"http500", 70, 70, "iv500", "Error"},
      {"badb64", 70, 70, "ivbad", "Error"},
      {"below70", 11, 70, "ivbelow", "Error: La nómina no ha sido aprobada"},
      {"noemp", 70, 75, "ivnoemp", "Error: Anexa PDF"},
      {"good", 71, 70, "ivgood", "OK"},
  };
  int number = 30;
  for (const Case& c : cases) {
    const std::string paycheck = std::string("p") + c.name, row = std::string("e") + c.name;
    Paycheck(paycheck, std::to_string(number), c.paycheck_status);
    EmployeeRow(row, paycheck, "1", c.employee_status);
    // The unique id does not follow the PY pattern here: the voucher's CFDI is found by its
    // Source_Id, the employee row.
    Invoice(c.invoice, "x" + row, 70, row);
    // The number moves on after use, so each case has a paycheck number of its own, from 30 up.
    ProcessRow(c.name, "PayVoucher", std::to_string(number++));
  }
  // No paycheck has number 99, so there is nothing to work on and the request stays at 10 instead
  // of ending in error.
  ProcessRow("unmatched", "PayVoucher", "99");
  // Two paychecks share number 98. The request cannot be tied to one of them and stays at 10 as
  // well.
  Paycheck("dup1", "98", 70);
  Paycheck("dup2", "98", 70);
  ProcessRow("twice", "PayVoucher", "98");

  payroll_.Execute_Bulk();

  for (const Case& c : cases) {
    const std::string state = State("process", c.name, "Last_Status_Info");
    // The first three characters are enough to tell the ends apart: "70|" for success, "9|E" for
    // an error.
    EXPECT_EQ(state.substr(0, 3), std::string(c.outcome) == "OK" ? "70|" : "9|E") << c.name << " " << state;
    // Compares only as much of the message as the case gives, starting after the "|".
    EXPECT_EQ(state.substr(state.find('|') + 1, std::string(c.outcome).size()), c.outcome) << c.name;
  }
  EXPECT_EQ(State("process", "unmatched", "Last_Status_Info"), "10|");
  EXPECT_EQ(State("process", "twice", "Last_Status_Info"), "10|");
  // Only "good" attached a voucher.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM attachments"), "1");
  EXPECT_EQ(FilesLeft(), 0);
}

// A request at 71 is posted by the bulk run and ends at 72. A reversal takes a direct call to
// CreateGLJournals, which moves J3 from 74 to 75.
TEST_F(PayrollQueues, RequestedJournalsArePostedAndReversed) {
  PayrollScript();
  Paycheck("J1", "40", 71);
  EmployeeRow("j1a", "J1", "1", 70);
  EmployeeRow("j1b", "J1", "2", 70);
  // Both employees of J1 get the same amounts, so the journal has salaries of 2001.00, deductions
  // of 240.50 and 1760.50 for the difference.
  Sql("UPDATE payroll_paychecks_employee SET Total_Salaries = 1000.50, Total_Deductions = 120.25 WHERE Paycheck_Id = 'J1'");
  Paycheck("J2", "41", 71, "C2");  // company without the script
  Paycheck("J3", "42", 74);        // a reversal is only made when asked for
  EmployeeRow("j3a", "J3", "1", 70);
  Sql("UPDATE payroll_paychecks_employee SET Total_Salaries = 300, Total_Deductions = 30 WHERE Id = 'j3a'");

  payroll_.Execute_Bulk();
  EXPECT_EQ(State("payroll_paychecks_master", "J1"), "72|Post Journals:OK");
  EXPECT_EQ(State("payroll_paychecks_master", "J2"),
            "9|Error: No existe el script de pólizas PayrollPaychecks de la compañía C2");
  EXPECT_EQ(State("payroll_paychecks_master", "J3"), "74|");

  // The same method posts or reverses according to the paycheck's status; at 74 it reverses.
  payroll_.CreateGLJournals("J3");
  EXPECT_EQ(State("payroll_paychecks_master", "J3"), "75|Cancel Journals:OK");
  // One journal for J1 and one for the reversal of J3; J2 has none.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master"), "2");
  // 2 × 1000.50 from J1 alone. The reversal's 300 must not appear as a positive debit, or the sum
  // would be 2301.
  EXPECT_EQ(Scalar("SELECT SUM(Debit) FROM gl_journals_detail WHERE Debit > 0 AND Account = '6100'"), "2001.0000");
  // Every journal balances.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM (SELECT Id_Journal FROM gl_journals_detail GROUP BY Id_Journal "
                   "HAVING SUM(Debit) <> SUM(Credit)) unbalanced"),
            "0");

  // A script the generator cannot run.
  Sql("UPDATE journals_config SET Config = '[Poliza1]\\nAsiento.Query1=SELECT nada FROM *database*.[no_table]\\n'");
  // A new paycheck is needed because J1 is at 72 by now and is not posted again.
  Paycheck("J4", "43", 71);
  payroll_.Execute_Bulk();
  // A script that exists but fails ends at 79, unlike the missing script of J2, which ends at 9.
  EXPECT_EQ(Scalar("SELECT Status FROM payroll_paychecks_master WHERE Id = 'J4'"), "79");
  // Still the two from before: the failed script left no journal behind.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master"), "2");
}

}  // namespace
}  // namespace brulon::test
