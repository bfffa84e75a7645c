// One paycheck of 1,000 employees with 30 wage types each (incomes with
// concept sums, the fifteen-day ISR after them, IMSS), calculated by
// TProcessPayroll.Calc_Payroll_Employee on the local server: lines, totals
// and the INI text of every employee. The baseline is the evaluator alone
// (EvaluatePayrollFormula over the same 30,000 formulas with the concept sums
// already numbers) in the same run. Needs the local server (eval
// "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "payroll/process_payroll.h"
#include "support/scratch_database.h"

using namespace brulon;

namespace {

constexpr int kEmployees = 1000;
constexpr int kWageTypes = 30;
constexpr auto C = TSchemaDatabase::Company;
constexpr auto G = TSchemaDatabase::Global;

// Wage type k (1-based): 27 incomes, 28 the ISR, 29 IMSS, 30 a deduction by concept sum.
std::string FormulaOf(int k, bool concept_sums_as_numbers) {
  if (k == 28) return "ISR-Q(TOTINGGR)";
  if (k == 29) return "IMSS(DP)";
  if (k == 30) return concept_sums_as_numbers ? "100*0.01" : "CONIMP(P01)*0.01";
  if (k % 3 == 0) return concept_sums_as_numbers ? "SP*DP*0.01+200*0.001" : "SP*DP*0.01+CONIMP(P01)*0.001";
  return "ROUND(SP*DP/" + std::to_string(k + 10) + ")";
}

std::string Code(int k) { return (k < 10 ? "P0" : "P") + std::to_string(k); }

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long long Questions(test::ScratchDatabases& db) {
  return std::atoll(db.Scalar(G, "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                 "WHERE VARIABLE_NAME = 'QUESTIONS'")
                        .value_or("0")
                        .c_str());
}

}  // namespace

int main() {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_payroll_paychecks: no database configured (eval \"$(scripts/db-env.sh)\"); nothing measured\n");
    return 0;
  }
  std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
  std::ifstream seed(std::filesystem::path(BRULON_SOURCE_DIR) / "db/statutory/payroll_tables.sql");
  std::stringstream seed_text;
  seed_text << seed.rdbuf();
  db->Exec(G, seed_text.str());
  db->Exec(C, "INSERT INTO legal_entities (Id, Name, Payroll_Employer_Working_Risk) VALUES ('co1', 'Bench', 1)");
  std::string types = "INSERT INTO payroll_wage_types (Id, Company, IDT, Type, Code, Description, Step_Calculator, "
                      "Amount_Formula, Wage_Special_Code) VALUES ";
  for (int k = 1; k <= kWageTypes; ++k) {
    const bool deduction = k >= 28;
    types += std::string(k > 1 ? ", " : "") + "('w" + std::to_string(k) + "', 'co1', '" + (deduction ? "DE" : "IG") +
             "', '" + (k == 28 ? "002" : "001") + "', '" + Code(k) + "', 'Concepto', " +
             (deduction ? "1" : "0") + ", '" + FormulaOf(k, false) + "', '" + (k == 28 ? "ISR" : "") + "')";
  }
  db->Exec(C, types);
  db->Exec(C, "INSERT INTO payroll_paychecks_master (Id, Number, Company, DateTime, Date_From, Date_To, Date_Payment, "
              "Days, Status) VALUES ('pk1', 1, 'co1', '2024-06-15', '2024-06-01', '2024-06-15', '2024-06-15', 15, 0)");
  db->Exec(C, "INSERT INTO contacts_legal_entities (Id, Company, Role_Employee, First_Names, Payroll_Date_Start, "
              "Payroll_Wage, Payroll_Base_Wage, Payroll_Integrated_Daily_Wage) SELECT CONCAT('e', seq), 'co1', 1, "
              "'Empleado', '2020-01-01', 200 + seq, 210 + seq, 210 + seq FROM seq_1_to_" + std::to_string(kEmployees));
  db->Exec(C, "INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Paycheck_Number, Employee_Id, Company, Status) "
              "SELECT CONCAT('r', seq), 'pk1', seq, CONCAT('e', seq), 'co1', 0 FROM seq_1_to_" +
              std::to_string(kEmployees));
  db->Exec(C, "INSERT INTO payroll_paychecks_detail (Id, Paycheck_Id, Employee_Id, Wage_Type_Id, Company) "
              "SELECT CONCAT('d', e.seq, '_', w.seq), 'pk1', CONCAT('e', e.seq), CONCAT('w', w.seq), 'co1' "
              "FROM seq_1_to_" + std::to_string(kEmployees) + " e JOIN seq_1_to_" + std::to_string(kWageTypes) + " w");

  TZRKServerController controller;
  TZRKUserSession session;
  db->Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db->Name(C), "co1", "Bench", "ent1");

  // The baseline: the same formulas, without a database.
  TProcessPayroll evaluator;
  evaluator.SetZRKUserSession(&session);
  evaluator.StatutoryTables();
  std::vector<std::string> formulas;
  for (int k = 1; k <= kWageTypes; ++k) formulas.push_back(k == 29 ? "0.5*DP" : FormulaOf(k, true));
  evaluator.GVar_DP = "15";
  evaluator.GFechaNominaISR = evaluator.GFechaNominaHasta = 45458;  // 2024-06-15
  double sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (int e = 1; e <= kEmployees; ++e) {
    evaluator.GVar_SP = TCurrency::FromDouble(200 + e);
    evaluator.GTotIngGra = TCurrency::FromDouble(1000 + e);
    for (const std::string& formula : formulas) sink += evaluator.EvaluatePayrollFormula(formula);
  }
  const double baseline = Seconds(start);

  TProcessPayroll payroll;
  payroll.SetZRKUserSession(&session);
  const long long questions_before = Questions(*db);
  start = std::chrono::steady_clock::now();
  const std::string answer = payroll.Calc_Payroll_Employee("pk1");
  const double calculation = Seconds(start);
  const long long statements = Questions(*db) - questions_before;
  if (answer != "OK") {
    std::fprintf(stderr, "Calc_Payroll_Employee: %s\n", answer.substr(0, 300).c_str());
    return 1;
  }
  const std::string done =
      db->Scalar(C, "SELECT COUNT(*) FROM payroll_paychecks_employee WHERE Status = 10").value_or("?");
  std::printf("%d employees x %d wage types: Calc_Payroll_Employee %.0f paychecks/s (%.2f ms each, %.1f statements "
              "each), EvaluatePayrollFormula alone %.0f paychecks/s (%.3f ms each), ratio %.1f (aim: 20 or less); "
              "employees at 10: %s (checksum %.2f)\n",
              kEmployees, kWageTypes, kEmployees / calculation, calculation * 1e3 / kEmployees,
              static_cast<double>(statements) / kEmployees, kEmployees / baseline, baseline * 1e3 / kEmployees,
              calculation / baseline, done.c_str(), sink);
  return 0;
}
