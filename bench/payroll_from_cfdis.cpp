// Paychecks from stored payroll CFDIs: 2,000 CFDIs of one month (two pay
// periods) with 20 lines each, of known employees and wage types, turned into
// paychecks by TProcessPayroll.Execute_CreatePayRollFromCFDIs on the local
// server (catalogue synchronisation included). The baseline is one bulk
// INSERT ... SELECT each of the same master, employee and detail rows in the
// same run, and as many record ids made by the generator the process uses:
// it gives one session at most 10,000 ids a second and the 42,000 rows take
// one each, so about four seconds of the process are that limit, which the
// statements' own ids would leave out. Needs the local server (eval
// "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "payroll/process_payroll.h"
#include "support/scratch_database.h"

using namespace brulon;

namespace {

// Also the number of employees: CFDI n belongs to employee n, so nobody has two.
constexpr int kCfdis = 2000;
// Also the number of wage types, one for each line position.
constexpr int kLines = 20;
constexpr auto C = TSchemaDatabase::Company;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The QUESTIONS counter belongs to the whole server, so statements of any other client count as
// well. Only the difference of two readings has a meaning, and a reading that returns nothing
// becomes 0.
long long Questions(test::ScratchDatabases& db) {
  return std::atoll(db.Scalar(TSchemaDatabase::Global, "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                                       "WHERE VARIABLE_NAME = 'QUESTIONS'")
                        .value_or("0")
                        .c_str());
}

}  // namespace

int main() {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_payroll_from_cfdis: no database configured (eval \"$(scripts/db-env.sh)\"); nothing measured\n");
    return 0;
  }
  std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
  const std::string cfdis = std::to_string(kCfdis), lines = std::to_string(kLines);
  db->Exec(C, "INSERT INTO legal_entities (Id, Company, Name) VALUES ('co1', 'co1', 'Bench')");
  // The tax id is built by the same expression as Receptor_TaxId of the invoices below,
  // 'RFC0000000007' for number 7. That match is the only link between a CFDI and its employee.
  db->Exec(C, "INSERT INTO contacts_legal_entities (Id, Company, Role_Employee, Tax_Id, Name, Curp) SELECT "
              "CONCAT('e', seq), 'co1', 1, CONCAT('RFC', LPAD(seq, 10, '0')), 'Empleado', 'CURP' FROM seq_1_to_" + cfdis);
  db->Exec(C, "INSERT INTO payroll_wage_types (Id, Company, IDT, Type, Code, Description) SELECT CONCAT('w', seq), "
              "'co1', IF(seq % 2 = 1, 'IG', 'DG'), LPAD(seq, 3, '0'), CONCAT('C', seq), 'Concepto' FROM seq_1_to_" + lines);
  db->Exec(C, "INSERT INTO electronic_invoice (Id, Company, Receptor_TaxId, Receptor_Name, Status) SELECT "
              "CONCAT('i', seq), 'co1', CONCAT('RFC', LPAD(seq, 10, '0')), 'Empleado', 70 FROM seq_1_to_" + cfdis);
  // Odd CFDIs fall in 1 to 15 March and even ones in 16 to 31 March, 1,000 in each period.
  db->Exec(C, "INSERT INTO electronic_invoice_nomina (Id, Electronic_Invoice_Id, Company, SendToPayroll, FechaPago, "
              "FechaInicialPago, FechaFinalPago, NumDiasPagados, TotalPercepciones, TotalDeducciones, TotalOtrosPagos, "
              "Percepciones_TotalGravado, Percepciones_TotalExento, Receptor_SalarioBaseCotApor, "
              "Receptor_SalarioDiarioIntegrado, Receptor_PeriodicidadPago, Receptor_TipoContrato, Receptor_TipoJornada, "
              "Receptor_TipoRegimen, Receptor_Puesto, Receptor_Departamento) SELECT CONCAT('n', seq), CONCAT('i', seq), "
              "'co1', 0, IF(seq % 2, '2024-03-15', '2024-03-31'), IF(seq % 2, '2024-03-01', '2024-03-16'), "
              "IF(seq % 2, '2024-03-15', '2024-03-31'), 15, 5000, 500, 0, 4500, 500, 300, 310, '04', '01', '01', '02', "
              "'Puesto', 'Depto' FROM seq_1_to_" + cfdis);
  // The join gives 2,000 x 20 = 40,000 lines with ids such as 'd7_3'. All three parts of the wage
  // type's key come from the line number, the same way as in payroll_wage_types.
  db->Exec(C, "INSERT INTO electronic_invoice_nomina_detail (Id, Electronic_Invoice_Id, Company, Tipo, "
              "TipoPercepcionDeduccionOtroPago, Clave, Concepto, ImporteGravado, ImporteExento, ImporteDeduccion, "
              "ImporteOtroPago) SELECT CONCAT('d', c.seq, '_', l.seq), CONCAT('i', c.seq), 'co1', IF(l.seq % 2 = 1, "
              "'P', 'D'), LPAD(l.seq, 3, '0'), CONCAT('C', l.seq), 'Concepto', 100, 10, 5, 0 FROM seq_1_to_" + cfdis +
              " c JOIN seq_1_to_" + lines + " l");
  // The parameters '2024' and '3' agree with the March 2024 dates seeded above. Change them
  // together.
  db->Exec(C, "INSERT INTO process (Id, Process_Type, Company, Status, Parameters_0, Parameters_1, Parameters_2) VALUES "
              "('pr1', 'Utils', 'co1', 10, 'CreatePayRollFromCFDIs', '2024', '3')");

  TZRKServerController controller;
  TZRKUserSession session;
  db->Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db->Name(C), "co1", "Bench", "ent1");

  TProcessPayroll payroll;
  payroll.SetZRKUserSession(&session);
  // Read before the clock starts, so that the count isn't part of the process's time.
  const long long questions_before = Questions(*db);
  auto start = std::chrono::steady_clock::now();
  const std::string answer = payroll.Execute_CreatePayRollFromCFDIs("pr1");
  const double process = Seconds(start);
  // The 1 is the closing count's own statement. With 500 before and 531 after, the process itself
  // sent 30.
  const long long statements = Questions(*db) - questions_before - 1;
  // Only a bare "OK" will do here. The message is cut to 300 characters, as a failure over 2,000
  // CFDIs can be long.
  if (answer != "OK") {
    std::fprintf(stderr, "Execute_CreatePayRollFromCFDIs: %s\n", answer.substr(0, 300).c_str());
    return 1;
  }
  // Counted before the baseline writes into the same table, or its rows would be included.
  const std::string made = db->Scalar(C, "SELECT COUNT(*) FROM payroll_paychecks_detail").value_or("?");

  // The baseline: the same rows written by the server from the same sources,
  // and an id for each from the same generator.
  const long long rows = std::atoll(made.c_str()) +
                         std::atoll(db->Scalar(C, "SELECT COUNT(*) FROM payroll_paychecks_employee").value_or("0").c_str()) +
                         std::atoll(db->Scalar(C, "SELECT COUNT(*) FROM payroll_paychecks_master").value_or("0").c_str());
  // The clock is started anew and runs until after the third INSERT, so the ids and the three
  // statements make up the baseline together.
  start = std::chrono::steady_clock::now();
  size_t id_bytes = 0;
  // One id for each row the process wrote, about 42,000 here. Adding up their lengths gives the
  // ids a use, which the last check of main reads.
  for (long long i = 0; i < rows; ++i) id_bytes += controller.NewId10().size();
  // Grouping by period gives two masters, 'b01' and 'b16', named after the first day. The two
  // statements below build the same text again to refer to them, so the expression must stay the
  // same in all three.
  db->Exec(C, "INSERT INTO payroll_paychecks_master (Id, Company, Number, DateTime, Date_Payment, Date_From, Date_To, "
              "Days, Status) SELECT CONCAT('b', DATE_FORMAT(FechaInicialPago, '%d')), 'co1', 0, MIN(FechaPago), "
              "MIN(FechaPago), FechaInicialPago, FechaFinalPago, 0, 71 FROM electronic_invoice_nomina GROUP BY "
              "FechaInicialPago, FechaFinalPago");
  // The employee is found through the invoice's tax id. The LEFT JOIN keeps a CFDI whose employee
  // is unknown, with a NULL Employee_Id, so an unmatched one wouldn't shrink the row count.
  db->Exec(C, "INSERT INTO payroll_paychecks_employee (Id, Company, Paycheck_Id, Paycheck_Number, Employee_Id, "
              "Payroll_Wage, Payroll_Integrated_Daily_Wage, Payroll_Base_Wage, Total_Incomes_Tax, Total_Incomes_Exempt, "
              "Total_Salaries, Total_Deductions, Total_Others, Status) SELECT CONCAT('b', n.Id), 'co1', CONCAT('b', "
              "DATE_FORMAT(n.FechaInicialPago, '%d')), 0, c.Id, 0, n.Receptor_SalarioDiarioIntegrado, "
              "n.Receptor_SalarioBaseCotApor, n.Percepciones_TotalGravado, n.Percepciones_TotalExento, "
              "n.TotalPercepciones, n.TotalDeducciones, n.TotalOtrosPagos, 70 FROM electronic_invoice_nomina n JOIN "
              "electronic_invoice e ON e.Id = n.Electronic_Invoice_Id LEFT JOIN contacts_legal_entities c ON c.Tax_Id "
              "= e.Receptor_TaxId AND c.Company = 'co1'");
  // The wage type has to match on code, type and kind at once. The kind is translated from the
  // line's Tipo: 'P' to 'IG', 'D' to 'DG' and anything else to 'IO'.
  db->Exec(C, "INSERT INTO payroll_paychecks_detail (Id, Company, Paycheck_Id, Line, Employee_Id, Wage_Type_Id, Income, "
              "Income_Exempt, Deduction, Other_Payments) SELECT CONCAT('b', d.Id), 'co1', CONCAT('b', "
              "DATE_FORMAT(n.FechaInicialPago, '%d')), 0, c.Id, w.Id, d.ImporteGravado, d.ImporteExento, "
              "d.ImporteDeduccion, d.ImporteOtroPago FROM electronic_invoice_nomina_detail d JOIN "
              "electronic_invoice_nomina n ON n.Electronic_Invoice_Id = d.Electronic_Invoice_Id JOIN electronic_invoice "
              "e ON e.Id = n.Electronic_Invoice_Id LEFT JOIN contacts_legal_entities c ON c.Tax_Id = e.Receptor_TaxId "
              "AND c.Company = 'co1' LEFT JOIN payroll_wage_types w ON w.Company = 'co1' AND w.Code = d.Clave AND "
              "w.Type = d.TipoPercepcionDeduccionOtroPago AND w.IDT = IF(d.Tipo = 'P', 'IG', IF(d.Tipo = 'D', 'DG', "
              "'IO'))");
  const double baseline = Seconds(start);

  // The process's time is divided by the baseline's, so 15 s against 5 s prints 3.0, the limit of
  // the aim.
  std::printf("%d CFDIs x %d lines: Execute_CreatePayRollFromCFDIs %.2f s (%s detail rows, %lld statements), bulk "
              "INSERT ... SELECT with %lld ids %.2f s, ratio %.1f (aim: 3 or less)\n",
              kCfdis, kLines, process, made.c_str(), statements, rows, baseline, process / baseline);
  if (id_bytes == 0) std::printf("no ids made\n");
  return 0;
}
