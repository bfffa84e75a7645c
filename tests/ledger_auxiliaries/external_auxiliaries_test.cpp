// The external-auxiliaries process against the local server: posting keys,
// Oracle numbering, and queue rows exporting a month of staged journals of
// two companies.
#include "ledger/external_auxiliaries.h"

#include <gtest/gtest.h>

#include <string>

#include "base/service_log.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/queue_check.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

using test::ScratchDatabaseTest;
constexpr TSchemaDatabase kCompany = TSchemaDatabase::Company;

class ExternalAuxiliaries : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(kCompany, {"process", "legal_entities", "gl_journals_import_detail",
                               "gl_journals_import_detail_documents", "gl_journals_import_sap_postingkeys",
                               "gl_journals_import_oracle_batch_name", "gr_next_numbers", "gl_batches",
                               "gl_journals_master", "gl_journals_detail", "gl_journals_detail_documents",
                               "gl_journals_detail_payments", "gl_accounts", "database_config"});
    Exec("INSERT INTO legal_entities (Id, Name, Currency_Id) VALUES ('C1', 'Company one', 'MXN'), "
         "('C2', 'Company two', 'MXN')");
    Exec("INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1105', 'C1', '1105'), ('b1105', 'C2', '1105')");
    scratch_->Connect(session_);
    session_.SetZRKServerController(&controller_);
    session_.LoginEntity(scratch_->Name(kCompany), "C1", "Company one", "ent1");
    process_.SetZRKUserSession(&session_);
  }

  void Exec(const std::string& sql) { scratch_->Exec(kCompany, sql); }
  std::string Scalar(const std::string& sql) { return scratch_->Scalar(kCompany, sql).value_or("NULL"); }

  void QueueRow(const std::string& id, const std::string& company, const std::string& year = "2024",
                const std::string& month = "03") {
    Exec("INSERT INTO process (Id, Process_Type, Status, Parameters_0, Parameters_1, Parameters_2, Company) "
         "VALUES ('" + id + "', 'Addons', 10, 'APPLY_EXTERNALS_AUXILIARIES', '" + year + "', '" + month + "', '" +
         company + "')");
  }
  std::string RowState(const std::string& id) {
    return Scalar("SELECT CONCAT(CAST(Status AS SIGNED), ' ', COALESCE(Last_Status_Info, '')) FROM process WHERE Id = '" + id + "'");
  }
  // A staged line: journal, company, outside account, debit, credit.
  void Staged(const std::string& id, const std::string& journal, const std::string& company,
              const std::string& account, int debit, int credit, const std::string& extra_columns = "",
              const std::string& extra_values = "") {
    Exec("INSERT INTO gl_journals_import_detail (Id, NumUnidenPol, Company, Tipo_Poliza, Anio, Mes, Fecha_Poliza, "
         "Concepto_Poliza, Numcta, Concepto_Transaccion, Debe, Haber, Status" + extra_columns + ") VALUES ('" + id +
         "', '" + journal + "', '" + company + "', 'PD', '2024', '03', '2024-03-15', 'Poliza " + journal + "', '" +
         account + "', 'Linea " + id + "', " + std::to_string(debit) + ", " + std::to_string(credit) + ", 0" +
         extra_values + ")");
  }

  TZRKServerController controller_;
  TZRKUserSession session_;
  TprocessExternalAuxiliaries process_;
};

TEST_F(ExternalAuxiliaries, PostingKeysGiveDebitOrCreditOnceAndPerCompany) {
  Exec("INSERT INTO gl_journals_import_sap_postingkeys (Id, Company, Code, Credit) VALUES "
       "('40', 'C1', '40', 0), ('50', 'C1', '50', 1), ('60', 'C2', '60', 1)");
  Exec("INSERT INTO gl_journals_import_detail (Id, Company, Posting_Key, Importe_MXN, Debe, Haber, Status) VALUES "
       "('d', 'C1', '40', 1500, 0, 0, 0), "     // debit key
       "('c', 'C1', '50', -1500, 0, 0, 0), "    // credit key: the sign turns
       "('o', 'C1', '60', 700, 0, 0, 0), "      // key of another company only: a debit
       "('m', 'C1', 'ZZ', 300, 0, 0, 0), "      // unknown key: a debit
       "('f', 'C1', '50', 900, 5, 0, 0), "      // already has an amount
       "('x', 'C1', '40', 800, 0, 0, 10)");     // exported already
  // The SAP switch is off: the keys are still applied after the queue rows.
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', Debe, '/', Haber) ORDER BY Id) FROM gl_journals_import_detail"),
            "c=0.00/1500.00,d=1500.00/0.00,f=5.00/0.00,m=300.00/0.00,o=700.00/0.00,x=0.00/0.00");
}

TEST_F(ExternalAuxiliaries, ExportsOnlyTheRowCompanysLinesIntoItsUnpostedJournals) {
  // C1: journal 100 exists posted, and C2 has an open journal 100; journal
  // 200 of C1 is open with two lines.
  Exec("INSERT INTO gl_journals_master (Id, Number, Company, Status) VALUES ('p100', 100, 'C1', 70), "
       "('o100', 100, 'C2', 10), ('o200', 200, 'C1', 10)");
  Exec("INSERT INTO gl_journals_detail (Id, Id_Journal, Line, Company) VALUES ('l1', 'o200', 1, 'C1'), "
       "('l2', 'o200', 2, 'C1'), ('q1', 'o100', 1, 'C2')");
  Exec("INSERT INTO gl_batches (Id, Company, Status) VALUES ('202403-pd', 'C1', 10)");
  Staged("s1", "100", "C1", "1105", 10, 0, ", Importe_USD, Num_Chq, MetPagoPol_Otro, NumFactExt",
         ", -250.50, 'CH1', '02', 'F-9'");
  Staged("s2", "100", "C1", "9999", 0, 10);
  Staged("s3", "200", "C1", "1105", 7, 0);
  Staged("s4", "200", "C1", "1105", 0, 7);
  Staged("t1", "100", "C2", "1105", 3, 0);
  Staged("t2", "100", "C2", "1105", 0, 3);
  Exec("INSERT INTO gl_journals_import_detail_documents (id, id_import_detail, UUID_CFDI, MontoTotal_CFDI) "
       "VALUES ('u1', 's1', 'UUID-1', 10)");
  QueueRow("r1", "C1");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(RowState("r1"), "70 OK");

  // A new C1 journal 100; the posted one and C2's keep their lines.
  std::string fresh = Scalar("SELECT Id FROM gl_journals_master WHERE Number = 100 AND Company = 'C1' AND Status = 10");
  ASSERT_NE(fresh, "NULL");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master"), "4");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_detail WHERE Id_Journal IN ('p100', 'o100')"), "1");
  EXPECT_EQ(Scalar("SELECT Id_Batch FROM gl_journals_master WHERE Id = '" + fresh + "'"), "202403-PD");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_batches"), "1");  // the batch differing in case is the same
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Line, ':', Account, ':', CAST(Debit AS DECIMAL(9, 2)), ':', "
                   "CAST(Credit AS DECIMAL(9, 2)), ':', CAST(Source_Amount_USD AS DECIMAL(9, 2))) "
                   "ORDER BY Line) FROM gl_journals_detail WHERE Id_Journal = '" + fresh + "'"),
            "1:a1105:10.00:0.00:250.50,2::0.00:10.00:0.00");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Line, ':', CAST(COALESCE(Debit, 0) AS DECIMAL(9, 2))) ORDER BY Line) FROM gl_journals_detail "
                   "WHERE Id_Journal = 'o200'"),
            "1:0.00,2:0.00,3:7.00,4:0.00");
  // The cheque and the other payment share one payments row; the CFDI and
  // the foreign invoice give two documents rows.
  EXPECT_EQ(Scalar("SELECT CONCAT(COUNT(*), ' ', MAX(Check_Number), ' ', MAX(Other_Payment)) "
                   "FROM gl_journals_detail_payments"),
            "1 CH1 02");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(COALESCE(SAT_Cfdi_UUID, Foreign_Invoice_Number) ORDER BY 1) "
                   "FROM gl_journals_detail_documents"),
            "F-9,UUID-1");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, Status) ORDER BY Id) FROM gl_journals_import_detail"),
            "s110,s210,s310,s410,t10,t20");

  // C2's own row then takes C2's lines into C2's open journal 100.
  QueueRow("r2", "C2");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(RowState("r2"), "70 OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Line, ':', COALESCE(Account, '')) ORDER BY Line) FROM gl_journals_detail "
                   "WHERE Id_Journal = 'o100'"),
            "1:,2:b1105,3:b1105");
}

TEST_F(ExternalAuxiliaries, MonthWithoutLinesEndsOkAndAFailedJournalEndsTheRowAtNineWithItsText) {
  QueueRow("empty", "C1", "2024", "05");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(RowState("empty"), "70 OK");

  // Oracle numbering without a number for journal A: that journal fails,
  // journal B (numbered) is exported, and the row carries A's error.
  session_.ParametersDatabaseSet("[External_auxiliaries]\nOracle=on\n");
  Staged("a1", "A", "C1", "1105", 1, 0);
  Staged("b1", "B", "C1", "1105", 1, 0);
  Exec("INSERT INTO gl_journals_import_oracle_batch_name (Id, Company, Year, Month, JE_Name, GL_Number) "
       "VALUES ('n1', 'C1', '2024', '03', 'B', 5)");
  QueueRow("r", "C1");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(RowState("r"), "9 |Error: La póliza A no tiene asignado número de póliza");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, Status) ORDER BY Id) FROM gl_journals_import_detail"), "a10,b110");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master WHERE Number = 5"), "1");
}

// A row that raises (a journal named by no number) ends at 9 with the reason;
// the rows after it are still applied and nothing escapes the run.
TEST_F(ExternalAuxiliaries, ARowThatRaisesEndsAtNineAndTheNextRowsRun) {
  Staged("x1", "X1", "C1", "1105", 1, 0);
  Staged("y1", "7", "C2", "1105", 1, 0);
  QueueRow("bad", "C1");
  QueueRow("good", "C2");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(RowState("bad"), "9 Error: 'X1' is not a valid integer value");
  EXPECT_EQ(RowState("good"), "70 OK");
}

// A queue that cannot be read, and a row that cannot be worked, wait for the
// next cycle with their reasons in the service log.
TEST_F(ExternalAuxiliaries, AnUnreadQueueAndAnUnworkedRowAreLogged) {
  test::TempFolder folder;
  const auto log = folder.Path() / "service.log";
  QueueRow("waits", "C1");
  OpenServiceLog(log);
  Exec("RENAME TABLE process TO process_away");
  process_.Execute_Bulk();
  Exec("RENAME TABLE process_away TO process");
  Exec("RENAME TABLE gl_batches TO gl_batches_away");
  process_.Execute_Bulk();
  Exec("RENAME TABLE gl_batches_away TO gl_batches");
  CloseServiceLog();
  const std::string text = test::ReadFile(log);
  EXPECT_NE(text.find("TprocessExternalAuxiliaries (entity ent1): the queue was not read: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("TprocessExternalAuxiliaries row waits (entity ent1): al abrir la tabla gl_batches."), std::string::npos) << text;
  EXPECT_EQ(RowState("waits"), "10 ");
}

// A row whose end is refused once exports its journals once: the next cycle
// finds no staged line left and ends the row as a clean run does.
TEST_F(ExternalAuxiliaries, ARowIsDoneOnceWhenItsEndFails) {
  test::TQueueCheck check{"two journals of C1",
                          {"gl_journals_import_detail", "gl_journals_master", "gl_journals_detail", "gl_batches"},
                          {"SELECT GROUP_CONCAT(CONCAT(Id, Status) ORDER BY Id) FROM gl_journals_import_detail",
                           "SELECT SUM(Debit) FROM gl_journals_detail"},
                          [&] {
                            Staged("s1", "100", "C1", "1105", 10, 0);
                            Staged("s2", "100", "C1", "1105", 0, 10);
                            Staged("s3", "200", "C1", "1105", 7, 0);
                            Staged("s4", "200", "C1", "1105", 0, 7);
                            QueueRow("r1", "C1");
                          },
                          [&] { process_.Execute_Bulk(); }};
  test::ExpectDoneOnce(*scratch_, check);
}

TEST_F(ExternalAuxiliaries, AssignGLNumberNumbersEachJournalOnce) {
  session_.ParametersDatabaseSet("[External_auxiliaries]\nOracle=on\nAssign_GL_Number=on\n");
  Exec("INSERT INTO gr_next_numbers (Id, Company, GL_Journal) VALUES ('g1', 'C1', 40)");
  Staged("a1", "A", "C1", "1105", 1, 0);
  Staged("a2", "A", "C1", "1105", 0, 1);
  Staged("b1", "B", "C1", "1105", 1, 0);
  Staged("z1", "Z", "C2", "1105", 1, 0);  // another company: no number from C1
  QueueRow("r", "C1", "2024", "04");      // a month without lines: numbering only
  EXPECT_EQ(process_.Assign_GLNumber("r"), "OK");
  EXPECT_EQ(process_.Assign_GLNumber("r"), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(JE_Name, '=', GL_Number) ORDER BY JE_Name) "
                   "FROM gl_journals_import_oracle_batch_name"),
            "A=41,B=42");
  EXPECT_EQ(Scalar("SELECT GL_Journal FROM gr_next_numbers"), "42");
  EXPECT_EQ(process_.Assign_GLNumber("nothere"), "Error: No recs");

  QueueRow("r3", "C1");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(RowState("r3"), "70 OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Number ORDER BY Number) FROM gl_journals_master"), "41,42");
  EXPECT_EQ(Scalar("SELECT GL_Journal FROM gr_next_numbers"), "42");
}

TEST_F(ExternalAuxiliaries, TwelveThousandLinesTakeTwoRuns) {
  // 24 journals of 500 lines, and a line of another company in the month.
  Exec("SET SESSION max_recursive_iterations = 20000; "
       "INSERT INTO gl_journals_import_detail (Id, NumUnidenPol, Company, Tipo_Poliza, Anio, Mes, Numcta, Debe, "
       "Haber, Status) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 11999) "
       "SELECT CONCAT('L', i), 1000 + FLOOR(i / 500), 'C1', 'PD', '2024', '03', '1105', 1, 0, 0 FROM n");
  Staged("other", "1000", "C2", "1105", 1, 0);
  QueueRow("big", "C1");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(RowState("big"), "10 ");
  EXPECT_EQ(process_.vCountJournalDetail, 10500);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master"), "21");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(RowState("big"), "70 OK");
  EXPECT_EQ(Scalar("SELECT CONCAT(COUNT(*), ' ', COUNT(DISTINCT Id_Journal)) FROM gl_journals_detail"), "12000 24");
  EXPECT_EQ(Scalar("SELECT Status FROM gl_journals_import_detail WHERE Id = 'other'"), "0");
}

}  // namespace
}  // namespace brulon
