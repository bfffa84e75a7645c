// The payroll keywords of the dispatcher: "Calcula_SDI" recalculates the
// company's integrated daily wages at the date of Parameters_1 and ends its
// row at 70; a date it cannot read ends the row at 9 instead of raising. The
// IMSS and SUA files, the wage changes, the paychecks from CFDIs and their
// commands end their rows by their answers.
#include <gtest/gtest.h>

#include "support/queue_check.h"
#include "utilities_fixture.h"

namespace brulon::test {
namespace {

class PayrollCommands : public UtilitiesTest {
 protected:
  void SetUp() override {
    UtilitiesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"contacts_legal_entities", "payroll_benefits_master",
                                               "payroll_benefits_detail", "payroll_history_wage"});
    Sql("INSERT INTO payroll_benefits_master (Id, Company) VALUES ('bp', 'co1')");
    Sql("INSERT INTO payroll_benefits_detail (Id, Payroll_Benefit_Master, Begin_Years_Old, End_Years_Old, Factor, "
        "Company) VALUES ('bd', 'bp', 1, 5, 1.0452, 'co1')");
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Role_Employee, Payroll_Benefit_Type, Payroll_Date_Start, "
        "Payroll_Wage) VALUES ('e1', 'co1', 1, 'bp', '2023-01-01', 248.93)");
  }
};

TEST_F(PayrollCommands, CalculaSdiRecalculatesAtTheRowsDate) {
  QueueRow("sdi", "'Calcula_SDI'", "'20240315'");
  QueueRow("bad", "'Calcula_SDI'", "'15/03/2024'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("sdi"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("bad"), std::string("9|Error: Fecha inválida en Parameters_1: 15/03/2024|") + kNow);
  EXPECT_EQ(Scalar("SELECT Payroll_Integrated_Daily_Wage FROM contacts_legal_entities WHERE Id = 'e1'"), "260.1816");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM payroll_history_wage"), "1");
}

TEST_F(PayrollCommands, ThePayrollKeywordsEndTheirRowsByTheirAnswers) {
  struct Case {
    const char* id;
    const char* keyword;
    const char* p1;
    const char* p2;
    const char* state;
  } cases[] = {
      {"alta", "'ALTA_IMSS'", "'20240101'", "'20240131'", "70|OK|"},
      {"baja", "'BAJA_IMSS'", "'01/01/2024'", "'20240131'",
       "9|Error: Parámetros 1 y 2 deben ser fechas AAAAMMDD o AAAA-MM-DD: '01/01/2024', '20240131'|"},
      {"modif", "'MODIFICACION_IMSS'", "'2024-01-01'", "'2024-01-31'", "70|OK|"},
      {"sua", "'MOVIMIENTOS_SUA_IMSS'", "'20240101'", "'20240131'", "70|OK|"},
      {"wages", "'MODIFICACION_SALARIOS'", "NULL", "NULL", "9|Archivo ZIP Inválido...|"},
      {"fromcfdis", "'CreatePayRollFromCFDIs'", "NULL", "'3'", "9|Error: Parámetro(s} erróneos: Año|"},
      {"costcenter", "'UpdateEmployeeCostCenter'", "'d1'", "'c1'",
       "9|Error: Id del departamento no existe (Parámetro 1), Id del centro de costos no existe (Parámetro 2)|"},
      {"journal", "'CreatePayRollJournal'", "'5'", "NULL", "9|Error: 0 nóminas con el número 5|"},
  };
  for (const Case& c : cases) QueueRow(c.id, c.keyword, c.p1, c.p2);
  process_.Execute_Bulk();
  for (const Case& c : cases) EXPECT_EQ(RowState(c.id), c.state + std::string(kNow)) << c.id;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM attachments WHERE Link_Id IN ('alta', 'modif', 'sua')"), "3");
}

// An IMSS file request whose end is refused once attaches its file once.
TEST_F(PayrollCommands, AnImssFileIsAttachedOnceWhenItsEndFails) {
  for (const char* keyword : {"'ALTA_IMSS'", "'MOVIMIENTOS_SUA_IMSS'"}) {
    ExpectDoneOnce(*scratch_, {keyword,
                               {"attachments"},
                               {},
                               [&] { QueueRow("alta", keyword, "'20240101'", "'20240131'"); },
                               [&] { process_.Execute_Bulk(); }});
  }
}

}  // namespace
}  // namespace brulon::test
