// Paychecks rebuilt from stored payroll CFDIs (rows as the CFDI extraction
// writes them), the catalogues and employees they bring, the cost-center
// commands, and the linking of CFDIs to the employee rows of paychecks.
#include <string>

#include <gtest/gtest.h>

#include "db/process_queue.h"
#include "payroll_run_fixture.h"

namespace brulon::test {
namespace {

// Runs the payroll commands against seeded tables and compares the rows they leave with expected
// strings. A test stores CFDIs with Cfdi and their lines with Line, then queues and executes a
// request with Run, or calls a command directly after ProcessRow. Results are read back as one
// concatenated string per query, so each ORDER BY matters to the comparison. Tests share the
// seeded employee emp-a of company C1, whose empty name, department and wages show what a run
// fills in and what it leaves alone.
class PayrollFromCfdis : public PayrollRunTest {
 protected:
  // The base SetUp has to come first. A skip or fatal failure there does not end this override by
  // itself, hence the early return before the database is touched.
  void SetUp() override {
    PayrollRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // These catalogues are global, not per company, so they are emptied first. The descriptions
    // the tests expect then come from the single row inserted into each.
    scratch_->Clear(TSchemaDatabase::Global, {"sat_periodicidadpago", "sat_tipocontrato"});
    GlobalSql("INSERT INTO sat_periodicidadpago (Id, Descripcion) VALUES ('04', 'Quincenal')");
    GlobalSql("INSERT INTO sat_tipocontrato (Id, Descripcion) VALUES ('01', 'Por tiempo indeterminado')");
    Sql("INSERT INTO departments (Id, Company, Description) VALUES ('d-old', 'C1', 'Almacen')");
    // The wages 100, 110 and 120 differ from the 300.5 and 310.25 that Cfdi writes, and d-old
    // differs from its department Ventas. An unwanted overwrite from a CFDI therefore shows up.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name, Payroll_Department, Payroll_Wage, "
        "Payroll_Integrated_Daily_Wage, Payroll_Base_Wage, Curp) VALUES "
        "('emp-a', 'C1', 'AAAA800101AAA', '', 'd-old', 100, 110, 120, 'CURPA')");
  }
  // A stored payroll CFDI: its electronic_invoice row and its payroll row.
  void Cfdi(const std::string& id, const std::string& rfc, const std::string& from, const std::string& to,
            const std::string& company = "C1", int used = 0, const std::string& totals = "1000, 100, 50") {
    // The receiver name is derived from the tax id, so a test can tell which CFDI filled in an
    // employee's name.
    Sql("INSERT INTO electronic_invoice (Id, Company, Receptor_TaxId, Receptor_Name, Status) VALUES ('" + id + "', '" +
        company + "', '" + rfc + "', 'Nombre " + rfc + "', 70)");
    // The payroll row's id is the invoice id with an n in front: a1 gives na1, which later updates
    // rely on. The payment date equals the period's last day, and used goes into SendToPayroll.
    // totals is spliced in as three numbers: income, deductions, other payments.
    Sql("INSERT INTO electronic_invoice_nomina (Id, Electronic_Invoice_Id, Company, SendToPayroll, FechaPago, "
        "FechaInicialPago, FechaFinalPago, NumDiasPagados, TotalPercepciones, TotalDeducciones, TotalOtrosPagos, "
        "Percepciones_TotalGravado, Percepciones_TotalExento, Receptor_SalarioBaseCotApor, "
        "Receptor_SalarioDiarioIntegrado, Receptor_PeriodicidadPago, Receptor_TipoContrato, Receptor_TipoJornada, "
        "Receptor_TipoRegimen, Receptor_Puesto, Receptor_Departamento, Receptor_Curp, Receptor_NumEmpleado, "
        "Receptor_NumSeguridadSocial) VALUES ('n" + id + "', '" + id + "', '" + company + "', " +
        std::to_string(used) + ", '" + to + "', '" + from + "', '" + to + " 00:00:00', 15, " + totals +
        ", 900, 100, 300.5, 310.25, '04', '01', '01', '02', '', 'Ventas', 'CURP" + rfc + "', '77', '123')");
  }
  // amounts holds four numbers in column order: taxed, exempt, deduction, other payment. The
  // company is fixed to C1, so lines belong on CFDIs of that company.
  void Line(const std::string& cfdi, const std::string& id, const std::string& tipo, const std::string& type,
            const std::string& clave, const std::string& amounts = "0, 0, 0, 0") {
    Sql("INSERT INTO electronic_invoice_nomina_detail (Id, Electronic_Invoice_Id, Company, Tipo, "
        "TipoPercepcionDeduccionOtroPago, Clave, Concepto, ImporteGravado, ImporteExento, ImporteDeduccion, "
        "ImporteOtroPago) VALUES ('" + id + "', '" + cfdi + "', 'C1', '" + tipo + "', '" + type + "', '" + clave +
        "', 'Concepto " + clave + "', " + amounts + ")");
  }
  // Goes through the whole life of a request: queue row, execution, then closing the row with the
  // answer. The closing step must follow the execution because it takes the answer; tests
  // afterwards read the process status, 70 for OK and 9 for an error.
  std::string Run(const std::string& row, const std::string& year, const std::string& month) {
    ProcessRow(row, "Utils", "CreatePayRollFromCFDIs", year, month);
    const std::string answer = payroll_.Execute_CreatePayRollFromCFDIs(row);
    EXPECT_EQ(FinishQueueRow(session_, row, answer), "OK");
    return answer;
  }
  // The default condition 1 is true for every row, so a call without a condition counts the whole
  // table.
  std::string Count(const std::string& table, const std::string& where = "1") {
    return Scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }
  // The paychecks as "Number:From..To:Status" in number order.
  std::string Paychecks() {
    // Two more fields follow the status: days and payment date. In
    // 1:2024-03-01..2024-03-15:71:0:2024-03-15 the status is 71, the days are 0 and the payment
    // date is 15 March.
    return Scalar("SELECT GROUP_CONCAT(CONCAT(Number, ':', DATE(Date_From), '..', DATE(Date_To), ':', Status, ':', "
                  "Days, ':', DATE(Date_Payment)) ORDER BY Number SEPARATOR ' ') FROM payroll_paychecks_master");
  }
  // Replaces the company's whole configuration, so a second call would drop the first one's
  // settings. Callers write line ends as doubled backslashes: C++ leaves \r\n in the statement and
  // the SQL string literal turns that into CR LF.
  void CompanyConfig(const std::string& ini) {
    Sql("UPDATE legal_entities SET Config_File = '" + ini + "' WHERE Id = 'C1'");
  }
};

// Two CFDIs qualify for March and three differ from them in one respect each: company, used flag
// or month. The code X1 appears both as income and as deduction, to show that a code alone does
// not identify a wage type.
TEST_F(PayrollFromCfdis, OnePaycheckPerPayPeriodWithARowPerCfdiAndLine) {
  Cfdi("a1", "AAAA800101AAA", "2024-03-01", "2024-03-15");
  Line("a1", "l1", "P", "001", "S01", "1000, 0, 0, 0");
  Line("a1", "l2", "D", "002", "ISR", "0, 0, 100, 0");
  Line("a1", "l3", "O", "002", "SUB", "0, 0, 0, 50");
  Line("a1", "l4", "I", "01", "INC");
  Line("a1", "l5", "P", "002", "X1", "5, 1, 0, 0");
  Line("a1", "l6", "D", "002", "X1", "0, 0, 6, 0");
  Cfdi("a2", "BBBB800101BBB", "2024-03-16", "2024-03-31");
  Line("a2", "m1", "P", "001", "S01", "900, 100, 0, 0");
  Cfdi("a3", "AAAA800101AAA", "2024-03-16", "2024-03-31", "C2");  // another company
  Cfdi("a4", "AAAA800101AAA", "2024-03-16", "2024-03-31", "C1", 1);  // used before
  Cfdi("a5", "AAAA800101AAA", "2024-04-01", "2024-04-15");           // another month

  EXPECT_EQ(Run("mk", "2024", "3"), "OK");
  EXPECT_EQ(Paychecks(), "1:2024-03-01..2024-03-15:71:0:2024-03-15 2:2024-03-16..2024-03-31:71:0:2024-03-31");
  // The counter holds the last number handed out, not the next free one: after paychecks 1 and 2
  // it is 2.
  EXPECT_EQ(Scalar("SELECT Payroll_Paychecks FROM next_numbers WHERE Company = 'C1'"), "2");
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'mk'"), "70");

  // Employee rows: the known employee, and the receiver the run made an employee of.
  const std::string new_employee = Scalar("SELECT Id FROM contacts_legal_entities WHERE Tax_Id = 'BBBB800101BBB'");
  // The receiver's single name lands in both Name and First_Names, since the CFDI does not split
  // it.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Name, First_Names, Role_Employee, Curp, Payroll_Employee, "
                   "Payroll_Social_Security, Company) FROM contacts_legal_entities WHERE Id = '" + new_employee + "'"),
            "Nombre BBBB800101BBB|Nombre BBBB800101BBB|1|CURPBBBB800101BBB|77|123|C1");
  // Totals come from the CFDI header, not from its lines: the income lines of a1 add up to 1005
  // taxed and 1 exempt, yet its row carries 900 and 100. Payroll_Wage is 0 even for emp-a, whose
  // own wage is 100. Paycheck_Number is 1 in both rows, although the second paycheck has number 2.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', m.Number, e.Paycheck_Number, e.Employee_Id, e.Payroll_Wage, "
                   "e.Payroll_Integrated_Daily_Wage, e.Payroll_Base_Wage, e.Total_Incomes_Tax, e.Total_Incomes_Exempt, "
                   "e.Total_Salaries, e.Total_Deductions, e.Total_Others, e.Status, e.Company) ORDER BY m.Number "
                   "SEPARATOR ' ') FROM payroll_paychecks_employee e JOIN payroll_paychecks_master m ON m.Id = "
                   "e.Paycheck_Id"),
            "1|1|emp-a|0.0000|310.2500|300.5000|900.0000|100.0000|1000.0000|100.0000|50.0000|70|C1 "
            "2|1|" + new_employee + "|0.0000|310.2500|300.5000|900.0000|100.0000|1000.0000|100.0000|50.0000|70|C1");
  // Each CFDI points at its employee row and is used.
  EXPECT_EQ(Count("electronic_invoice i JOIN payroll_paychecks_employee e ON e.Id = i.Source_Id",
                  "i.Id IN ('a1', 'a2')"),
            "2");
  // Each item is the invoice id followed directly by its flag: a11 is a1 with flag 1, a30 is a3
  // with flag 0. a4 shows 1 because it was stored that way.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Electronic_Invoice_Id, SendToPayroll) ORDER BY Id) FROM "
                   "electronic_invoice_nomina"),
            "a11,a21,a30,a41,a50");

  // Lines: numbered per employee row, wage types by IDT, code and type; the
  // incapacity line has none and no amounts.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', d.Line, IFNULL(w.IDT, '-'), IFNULL(w.Code, '-'), d.Income, "
                   "d.Income_Exempt, d.Deduction, d.Other_Payments) ORDER BY m.Number, d.Line SEPARATOR ' ') FROM "
                   "payroll_paychecks_detail d JOIN payroll_paychecks_master m ON m.Id = d.Paycheck_Id "
                   "LEFT JOIN payroll_wage_types w ON w.Id = d.Wage_Type_Id"),
            "1|IG|S01|1000.0000|0.0000|0.0000|0.0000 2|DG|ISR|0.0000|0.0000|100.0000|0.0000 "
            "3|IO|SUB|0.0000|0.0000|0.0000|50.0000 4|-|-|0.0000|0.0000|0.0000|0.0000 "
            "5|IG|X1|5.0000|1.0000|0.0000|0.0000 6|DG|X1|0.0000|0.0000|6.0000|0.0000 "
            "1|IG|S01|900.0000|100.0000|0.0000|0.0000");

  // Catalogues: one entry per code, the SAT description where the catalogue has one.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(SAT_PeriodicidadPago_Id, '=', Description)) FROM payroll_periods"),
            "04=Quincenal");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(SAT_TipoContrato_Id, '=', Description)) FROM payroll_contract_types"),
            "01=Por tiempo indeterminado");
  // Nothing follows the equals sign because the description is an empty string. A NULL would make
  // CONCAT return NULL, and GROUP_CONCAT would then drop the entry.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Regime, '/', SAT_TipoRegimen_Id, '=', Description)) FROM "
                   "payroll_tax_regimes"),
            "02/02=");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(SAT_TipoIncapacidad_Id, '=', Type)) FROM payroll_incapacity_types"),
            "01=");
  EXPECT_EQ(Count("payroll_job_titles"), "0");  // an empty job title makes none
  // IDT is derived from the line's kind: P gives IG, D gives DG, O gives IO. DG002ISR thus reads
  // as DG, type 002, code ISR. S01 occurs in both CFDIs but yields one entry, while X1 yields two.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(IDT, Type, Code, '=', Description) ORDER BY IDT, Code) FROM "
                   "payroll_wage_types"),
            "DG002ISR=Concepto ISR,DG002X1=Concepto X1,IG001S01=Concepto S01,IG002X1=Concepto X1,IO002SUB=Concepto SUB");
  // The known employee keeps its department and wages; its empty name is filled.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Name, Payroll_Department, Payroll_Wage, Payroll_Base_Wage, Payroll_Period IS "
                   "NOT NULL) FROM contacts_legal_entities WHERE Id = 'emp-a'"),
            "Nombre AAAA800101AAA|d-old|100.0000|120.0000|1");

  // A second run finds nothing left to use.
  EXPECT_EQ(Run("again", "2024", "3"), "OK");
  // A run without usable CFDIs still answers OK, and must not add an empty paycheck or repeat
  // catalogue entries and employees.
  EXPECT_EQ(Count("payroll_paychecks_master"), "2");
  EXPECT_EQ(Count("payroll_periods"), "1");
  EXPECT_EQ(Count("contacts_legal_entities"), "2");
}

TEST_F(PayrollFromCfdis, ParametersSwitchesAndAFailedPeriod) {
  // An empty value and a word are refused alike, and when both parameters are bad their names are
  // joined in one answer.
  struct Case {
    const char* year;
    const char* month;
    const char* answer;
  } cases[] = {{"", "3", "Error: Parámetro(s} erróneos: Año"},
               {"2024", "marzo", "Error: Parámetro(s} erróneos: Mes"},
               {"x", "", "Error: Parámetro(s} erróneos: Año y Mes"}};
  int n = 0;
  for (const Case& c : cases) EXPECT_EQ(Run("p" + std::to_string(n++), c.year, c.month), c.answer);

  // The wage switch: two CFDIs of one employee leave the wages of the last.
  CompanyConfig("[processPayroll]\\r\\nUpdateWagesFromCFDIs=TRUE\\r\\n");
  Cfdi("w1", "AAAA800101AAA", "2024-05-01", "2024-05-15");
  Cfdi("w2", "AAAA800101AAA", "2024-05-16", "2024-05-31");
  // Only w2 gets 500; w1 keeps 310.25. The value serves twice: it marks the later wage, and it is
  // what the trigger looks for to fail the second period.
  Sql("UPDATE electronic_invoice_nomina SET Receptor_SalarioDiarioIntegrado = 500 WHERE Id = 'nw2'");
  // A failure in the second period undoes that period alone.
  Sql("CREATE TRIGGER refuse_line BEFORE INSERT ON payroll_paychecks_employee FOR EACH ROW BEGIN IF "
      "NEW.Payroll_Integrated_Daily_Wage = 500 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'; "
      "END IF; END");
  const std::string failed = Run("fail", "2024", "5");
  EXPECT_TRUE(failed.starts_with("Error: ")) << failed;
  EXPECT_NE(failed.find("refused by the test"), std::string::npos) << failed;
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'fail'"), "9");
  // The first period stays complete while the second leaves no paycheck, no used flag, no number
  // taken and no link on w2.
  EXPECT_EQ(Paychecks(), "1:2024-05-01..2024-05-15:71:0:2024-05-15");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(SendToPayroll ORDER BY Id) FROM electronic_invoice_nomina"), "1,0");
  EXPECT_EQ(Scalar("SELECT Payroll_Paychecks FROM next_numbers WHERE Company = 'C1'"), "1");
  EXPECT_EQ(Scalar("SELECT IFNULL(Source_Id, '') FROM electronic_invoice WHERE Id = 'w2'"), "");
  // The employee's wages are not part of what is undone: 500 comes from w2, the CFDI of the failed
  // period.
  EXPECT_EQ(Scalar("SELECT CONCAT(Payroll_Integrated_Daily_Wage, '/', Payroll_Base_Wage) FROM contacts_legal_entities "
                   "WHERE Id = 'emp-a'"),
            "500.0000/300.5000");
}

TEST_F(PayrollFromCfdis, TheCostCenterCheckHoldsPaychecksBack) {
  CompanyConfig("[processPayroll]\\r\\nValidateEmployeeCostCenter=true\\r\\n");
  Sql("INSERT INTO cost_centers (Id, Company, Code) VALUES ('cc1', 'C1', 'CC1')");
  Cfdi("c1", "AAAA800101AAA", "2024-06-01", "2024-06-15");
  EXPECT_EQ(Run("mk", "2024", "6"), "OK");
  // emp-a has no cost center yet, so with the check switched on the paycheck stops at 70 instead
  // of the 71 seen in the other tests.
  EXPECT_EQ(Paychecks(), "1:2024-06-01..2024-06-15:70:0:2024-06-15");

  // The cases build on each other and must stay in this order. The journal request fails until
  // d-old has been given cc1, then moves the paycheck to 71, and repeating it at 71 is accepted.
  // Assigning the cost center does not itself change the paycheck's status.
  struct Case {
    const char* keyword;
    const char* p1;
    const char* p2;
    const char* answer;
    const char* paycheck;  // the paycheck afterwards
  } cases[] = {
      {"CreatePayRollJournal", "1", "", "Error: Actualizar Centro de Costos de los empleados", "70"},
      {"CreatePayRollJournal", "7", "", "Error: 0 nóminas con el número 7", "70"},
      {"UpdateEmployeeCostCenter", "nodep", "nocc",
       "Error: Id del departamento no existe (Parámetro 1), Id del centro de costos no existe (Parámetro 2)", "70"},
      {"UpdateEmployeeCostCenter", "d-old", "nocc", "Error: Id del centro de costos no existe (Parámetro 2)", "70"},
      {"UpdateEmployeeCostCenter", "d-old", "cc1", "OK", "70"},
      {"CreatePayRollJournal", "1", "", "OK", "71"},
      {"CreatePayRollJournal", "1", "", "OK", "71"},
      // Booked or reversed: refused, the paycheck untouched.
      {"CreatePayRollJournal", "1", "72", "Error: La nómina 1 ya tiene pólizas (Status 72)", "72"},
      {"CreatePayRollJournal", "1", "75", "Error: La nómina 1 ya tiene pólizas (Status 75)", "75"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string row = "c" + std::to_string(n++);
    // The comparison needs std::string, since comparing two char pointers would compare addresses.
    // The update below has no condition because the table holds a single paycheck during the loop.
    const bool journal = std::string(c.keyword) == "CreatePayRollJournal";
    // For a journal request p2 is the paycheck's status beforehand.
    if (journal && *c.p2) Sql(std::string("UPDATE payroll_paychecks_master SET Status = ") + c.p2);
    ProcessRow(row, "Utils", c.keyword, c.p1, journal ? "" : c.p2);
    const std::string answer = journal ? payroll_.CreatePayRollJournals(row) : payroll_.UpdateEmployeeCostCenter(row);
    EXPECT_EQ(answer, c.answer) << row;
    EXPECT_EQ(Scalar("SELECT Status FROM payroll_paychecks_master"), c.paycheck) << row;
  }
  EXPECT_EQ(Scalar("SELECT Auxiliary_Cost_Center_Id FROM contacts_legal_entities WHERE Id = 'emp-a'"), "cc1");
  // Added only after the loop, whose status query expects one paycheck. The other paycheck is at
  // 75 by now, so the answer shows that duplicates are reported before the status is considered.
  Sql("INSERT INTO payroll_paychecks_master (Id, Number, Company, Status) VALUES ('dup', 1, 'C1', 72)");
  ProcessRow("twice", "Utils", "CreatePayRollJournal", "1");
  EXPECT_EQ(payroll_.CreatePayRollJournals("twice"), "Error: 2 nóminas con el número 1");
}

TEST_F(PayrollFromCfdis, CfdisAreLinkedToTheEmployeeRowsTheyMatch) {
  // Paycheck of the second half of January dated 1 February.
  auto paycheck = [&](const std::string& id, int status, int days) {
    Sql("INSERT INTO payroll_paychecks_master (Id, Number, Company, Status, DateTime, Date_From, Date_To, Days) VALUES "
        "('" + id + "', 1, 'C1', " + std::to_string(status) + ", '2024-02-01', '2024-01-16', '2024-01-31', " +
        std::to_string(days) + ")");
    Sql("INSERT INTO payroll_paychecks_detail (Id, Paycheck_Id, Employee_Id, Company) VALUES ('d" + id + "', '" + id +
        "', 'emp-a', 'C1')");
    Sql("INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Employee_Id, Company, Total_Salaries, "
        "Total_Deductions, Status) VALUES ('r" + id + "', '" + id + "', 'emp-a', 'C1', 1000, 100, 70)");
  };
  paycheck("m72", 72, 15);
  paycheck("m71", 71, 15);
  paycheck("m0", 70, 0);
  auto cfdi = [&](const std::string& id, const std::string& company, const std::string& totals, int days) {
    Cfdi(id, "AAAA800101AAA", "2024-01-16", "2024-01-31", company, 1, totals);
    // Gives the CFDI the CURP of emp-a in place of the one Cfdi derives from the tax id. Setting
    // the payroll row's company to C1 leaves x4 foreign only through its electronic_invoice row.
    Sql("UPDATE electronic_invoice_nomina SET Receptor_Curp = 'CURPA', NumDiasPagados = " + std::to_string(days) +
        ", Company = 'C1' WHERE Id = 'n" + id + "'");
    // A prior link makes both outcomes visible: a match replaces old, and a CFDI without a match
    // keeps it.
    Sql("UPDATE electronic_invoice SET Source_Id = 'old' WHERE Id = '" + id + "'");
  };
  cfdi("x1", "C1", "1000, 100, 0", 15);
  cfdi("x2", "C1", "1000, 100, 0", 15);  // a replacement with the same totals
  cfdi("x3", "C1", "1000.01, 100, 0", 15);
  cfdi("x4", "C2", "1000, 100, 0", 15);  // another company's identical CFDI
  cfdi("x5", "C1", "1000, 100, 0", 0);

  ProcessRow("jan", "Utils", "LinkPayRoll", "2024", "1");
  EXPECT_EQ(payroll_.Execute_LinkPayRollToCFDIs("jan"), "OK");
  // The month refers to the paycheck's DateTime, 1 February, not to its January pay period, so
  // asking for January links nothing.
  EXPECT_EQ(Count("electronic_invoice", "Source_Id <> 'old'"), "0");
  ProcessRow("bad", "Utils", "LinkPayRoll", "2024", "");
  EXPECT_EQ(payroll_.Execute_LinkPayRollToCFDIs("bad"), "Error: Parámetro(s} erróneos: Mes");

  ProcessRow("feb", "Utils", "LinkPayRoll", "2024", "2");
  EXPECT_EQ(payroll_.Execute_LinkPayRollToCFDIs("feb"), "OK");
  // x1 and x2 share one employee row, and the paycheck at 72 wins over its twin at 71. x3 misses
  // by 0.01 and x4 by company. x5 goes to m0 because both have 0 days.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '>', Source_Id) ORDER BY Id) FROM electronic_invoice"),
            "x1>rm72,x2>rm72,x3>old,x4>old,x5>rm0");
  EXPECT_EQ(payroll_.Execute_LinkPayRollToCFDIs("feb"), "OK");  // again: the same links
  EXPECT_EQ(Count("electronic_invoice", "Source_Id = 'rm72'"), "2");
}

}  // namespace
}  // namespace brulon::test
