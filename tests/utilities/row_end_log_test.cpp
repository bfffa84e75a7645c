// Every "Utils" row that ends at 9 leaves a service-log line with its queue,
// its Id, the entity and a reason a user can act on, also where the row
// keeps one of the system's fixed texts; and a command runs in the company
// of its row.
#include <gtest/gtest.h>

#include "base/service_log.h"
#include "db/process_queue.h"
#include "office/zip_helpers.h"
#include "utilities_fixture.h"

namespace brulon::test {
namespace {

class RowEndLog : public UtilitiesTest {
 protected:
  void SetUp() override {
    UtilitiesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* table : {"treasury_our_account", "treasury_bank_statement", "import_data_external"})
      Sql(std::string("DELETE FROM ") + table);
  }

  // The service log while `run` runs.
  std::string Logged(const std::function<void()>& run) {
    const auto log = temp_.Path() / "service.log";
    std::filesystem::remove(log);
    OpenServiceLog(log);
    run();
    CloseServiceLog();
    return ReadFile(log);
  }

  // A bk002 import row of one movement of company co1's account.
  void QueueStatementImport(const std::string& id) {
    QueueRow(id, "'ImportExternalDataBk002'");
    const std::string csv =
        "Cuenta,Fecha,Hora,Sucursal,Descripcion,Signo,Importe,Saldo,Referencia,Concepto,Banco,Clave,Nombre,F14,F15,"
        "F16,F17,RFC,F19,Transaccion\r\n"
        "0123456789,05032024,14:30,0042,SPEI,+,1500.00,9800.50,R1,PAGO,BANCO X,C1,ACME SA,,,,,ACM010101AAA,,T-R1\r\n";
    ASSERT_EQ(AttachFileToRow(session_, id, "co1", "estado.csv", WriteZipEntries({{"estado.csv", csv}})), "OK");
  }
};

TEST_F(RowEndLog, EveryEndAtNineIsLoggedWithAReason) {
  Sql("INSERT INTO treasury_our_account (Id, Account_Number, Company) VALUES ('oa1', '0123456789', 'co1')");
  struct Case {
    const char* id;
    std::function<void()> queue;
    const char* row;   // Status|Last_Status_Info: the system's own text stays
    const char* line;  // the log line
  } cases[] = {
      {"typo", [&] { QueueRow("typo", "'GLRenumberin'"); }, "9|Parameters_0 = null",
       "Error: TProcessUtilities row typo (entity ent1): Parameters_0 = null: no utility command \"GLRenumberin\""},
      {"blank", [&] { QueueRow("blank", "NULL"); }, "9|Param0=NULL",
       "Error: TProcessUtilities row blank (entity ent1): Param0=NULL: the row names no utility command in "
       "Parameters_0"},
      {"again", [&] { QueueStatementImport("again"); }, "9|Error: Revisar ProcessLog.txt",
       "Error: TProcessImportBK002 row again (entity ent1): Revisar ProcessLog.txt: 1 line, "
       "Import_Unique_Id cargado previamente: "},
  };
  // The first import of the statement loads its movement; the same file
  // again ends at 9 with its log.
  QueueStatementImport("first");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  ASSERT_EQ(RowState("first").substr(0, 5), "70|OK");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string log = Logged([&] {
      c.queue();
      process_.Execute_Bulk();
    });
    const std::string state = RowState(c.id);
    EXPECT_EQ(state.substr(0, state.rfind('|')), c.row);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // One line for the row, not one by its end and another by its caller.
    EXPECT_EQ(log.find(std::string("row ") + c.id + " "), log.rfind(std::string("row ") + c.id + " ")) << log;
  }
}

// The entity runner logs in without a company: a command names the company
// of its row, not the login's placeholder.
TEST_F(RowEndLog, ACommandRunsInTheCompanyOfItsRow) {
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "*companyid*", "*companyname*", "ent1");
  QueueRow("alive", "'Test-Runing'");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  const std::string state = RowState("alive");
  EXPECT_NE(state.find(" Company:co1 Entity Id:ent1 "), std::string::npos) << state;
  EXPECT_EQ(session_.CompanyId(), "*companyid*");
}

}  // namespace
}  // namespace brulon::test
