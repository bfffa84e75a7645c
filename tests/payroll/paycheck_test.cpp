// Paycheck calculation, the payroll CFDI INI text, integrated daily wages
// and settlements on the real server.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "base/strings.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "payroll/process_payroll.h"
#include "statutory_seed.h"
#include "support/scratch_database.h"

namespace brulon::test {
namespace {

// The schema that the fixture clears and that Sql and Scalar work on; the statutory tables are
// seeded apart from it.
constexpr TSchemaDatabase kCompany = TSchemaDatabase::Company;

// Gives each test one company C1 with employee E1 and paycheck P1 of lines L1 to L7. A test
// changes rows with Sql, runs payroll_, then reads the result with Line, Row or Ini. Expected
// values are text, so they include the decimals of the column.
class PayrollTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    // A skip or fatal failure in the base only returns from the base, so it has to be asked for
    // here; without a database the statements below cannot run.
    if (IsSkipped() || HasFatalFailure()) return;
    SeededTables(*scratch_);  // the global rows the calculation reads
    // The rows below have fixed Ids. Emptying the tables first lets SetUp run again within one
    // test, as the edge cases do.
    scratch_->Clear(kCompany, {"legal_entities", "certificates", "contacts_legal_entities", "payroll_paychecks_master",
                               "payroll_paychecks_employee", "payroll_paychecks_detail", "payroll_wage_types",
                               "payroll_tax_regimes", "payroll_periods", "payroll_contract_types",
                               "payroll_working_time", "payroll_job_titles", "departments", "banks",
                               "electronic_invoice", "payroll_benefits_master", "payroll_benefits_detail",
                               "payroll_history_wage", "payroll_settlements_master", "payroll_settlements_detail",
                               "process", "database_config"});
    // The hyphen and space in the Tax_Id and the spaces around the postal code are deliberate: the
    // INI must show AAA010101AAA and 83000. C2 exists to own a wage type that C1 must not use.
    Sql("INSERT INTO legal_entities (Id, Name, Tax_Id, Zip_Code, Curp, Payroll_Employer_Record, "
        "Payroll_Employer_Working_Risk, Payroll_Employer_Working_Risk_Percent, SAT_RegimenFiscal_Id, Certificate_Id) "
        "VALUES ('C1', 'Patron SA', 'AAA-010101 AAA', ' 83000 ', '', 'Y1234567890', 1, 0, '601', 'K1'), "
        "('C2', 'Otra SA', 'BBB010101BBB', '83000', '', '', 1, 0, '601', '')");
    // Valid on the June 2024 payment date. An edge case moves ValidTo before it to get the error
    // text.
    Sql("INSERT INTO certificates (Id, Number, ValidFrom, ValidTo) VALUES "
        "('K1', '30001000000400002434', '2023-01-01', '2027-01-01')");
    Sql("INSERT INTO payroll_tax_regimes (Id, Regime, SAT_TipoRegimen_Id, Company) VALUES ('TR2', '2', '02', 'C1')");
    Sql("INSERT INTO payroll_periods (Id, Description, SAT_PeriodicidadPago_Id, Company) VALUES ('PQ', 'Q', '04', 'C1')");
    Sql("INSERT INTO payroll_contract_types (Id, Description, SAT_TipoContrato_Id, Company) "
        "VALUES ('CT1', 'Base', '01', 'C1')");
    Sql("INSERT INTO payroll_working_time (Id, Description, SAT_TipoJornada_Id, Company) "
        "VALUES ('WT1', 'Diurna', '01', 'C1')");
    Sql("INSERT INTO banks (Id, Bank, Company) VALUES ('B1', '002', 'C1')");
    // The start on 2023-06-16 gives 52 full weeks by 2024-06-15. The integrated wage is 248.93 *
    // 1.0452 = 260.1816, and the 10-digit account is what makes the INI name the bank.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Role_Employee, Name, First_Names, Last_Name, "
        "Maternal_Last_Name, Tax_Id, Curp, Zip_Code, email, Payroll_Employee, Payroll_Date_Start, Payroll_Wage, "
        "Payroll_Base_Wage, Payroll_Integrated_Daily_Wage, Payroll_Tax_Regime, Payroll_Period, Payroll_Contract_Type, "
        "Payroll_Working_Time, Payroll_Social_Security, Treasury_Beneficiary_Bank_Id, "
        "Treasury_Beneficiary_Bank_Account, Payroll_Workplace_State_Id, SAT_RegimenFiscal_Id, Payroll_Unionized) VALUES "
        "('E1', 'C1', 1, 'Ana', 'Ana', 'Ruiz', 'Paz', 'RUPA800101AAA', 'RUPA800101MSRZZN09', '83100', 'ana@example.com', "
        "'7', '2023-06-16', 248.93, 260.1816, 260.1816, 'TR2', 'PQ', 'CT1', 'WT1', '12345678901', 'B1', '0123456789', "
        "'SON', '605', 1)");
    // P001 salary, P019 overtime (exempt 1,200 capped at 1,000, taxable 300),
    // D002 ISR after the incomes, D001 IMSS, O002 the subsidy as other payment.
    Sql("INSERT INTO payroll_wage_types (Id, Company, IDT, Type, Code, Description, Step_Calculator, Quantity_Formula, "
        "Amount_Formula, Amount_Exempt_Formula, Amount_Limit_Formula, Wage_Special_Code) VALUES "
        "('W1', 'C1', 'IG', '001', 'P001', 'Sueldo', 0, 'DPT', 'SP*DP', '', '', ''), "
        "('W2', 'C1', 'IE', '019', 'P019', 'Horas extra', 0, '', '300', '1200', '1000', ''), "
        "('W3', 'C1', 'DE', '002', 'D002', 'ISR', 1, '', 'ISR-Q(TOTINGGR)', '', '', 'ISR'), "
        "('W4', 'C1', 'DE', '001', 'D001', 'IMSS', 1, '', 'IMSS(DP)', '', '', ''), "
        "('W5', 'C1', 'OP', '002', 'O002', 'Subsidio', 2, '', 'SUBSIDIO-Q(TOTINGGR)', '', '', 'SUBSI'), "
        "('W6', 'C1', 'IG', '001', 'P099', 'Nunca', 4, '', '1', '', '', ''), "
        "('WX', 'C2', 'IG', '001', 'P001', 'Ajeno', 0, '', '99', '', '', '')");
    // P1 covers June 1 to 15, 15 days, and does not adjust the month's tax; the adjusting test
    // adds P2 for the other half.
    Sql("INSERT INTO payroll_paychecks_master (Id, Number, Company, DateTime, Date_From, Date_To, Date_Payment, Days, "
        "Payroll_Tax_Adjusted, Status) VALUES "
        "('P1', 12, 'C1', '2024-06-15', '2024-06-01', '2024-06-15', '2024-06-15', 15, 0, 10)");
    // Status 0 is open for calculation and becomes 10 when it succeeds, so an unchanged 0 shows
    // that nothing was written.
    Sql("INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Paycheck_Number, Employee_Id, Company, Status) "
        "VALUES ('R1', 'P1', 3, 'E1', 'C1', 0)");
    // L2 carries its input, 4 hours over 2 days. L6 and L7 start with amounts of their own, to
    // tell a line that is left alone from one that is reset to 0.
    Sql("INSERT INTO payroll_paychecks_detail (Id, Paycheck_Id, Employee_Id, Wage_Type_Id, Company, Quantity, Income, "
        "Overtime_Days) VALUES "
        "('L1', 'P1', 'E1', 'W1', 'C1', 0, 0, 0), ('L2', 'P1', 'E1', 'W2', 'C1', 4, 0, 2), "
        "('L3', 'P1', 'E1', 'W3', 'C1', 0, 0, 0), ('L4', 'P1', 'E1', 'W4', 'C1', 0, 0, 0), "
        "('L5', 'P1', 'E1', 'W5', 'C1', 0, 0, 0), ('L6', 'P1', 'E1', 'W6', 'C1', 0, 77, 0), "
        "('L7', 'P1', 'E1', 'WX', 'C1', 5, 55, 0)");
    // Connection and controller come before the login, and payroll_ gets the session last, when it
    // is ready for use.
    scratch_->Connect(session_);
    session_.SetZRKServerController(&controller_);
    session_.LoginEntity(scratch_->Name(kCompany), "C1", "Patron SA", "ent1");
    payroll_.SetZRKUserSession(&session_);
  }

  // Takes several statements in one string, separated by semicolons, as some edge cases pass them.
  void Sql(const std::string& sql) { scratch_->Exec(kCompany, sql); }
  // E2 earns little (the subsidy exceeds the tax), E3 has a wage above 25 UMA.
  void AddEmployeesE2AndE3() {
    // Adds the contacts alone; each test gives them the paycheck rows and lines it needs. E2
    // starts on June 10, inside the period, and E3's 3,000 lies above the limit of 2,714.25.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Role_Employee, First_Names, Last_Name, Tax_Id, Curp, "
        "Zip_Code, email, Payroll_Employee, Payroll_Date_Start, Payroll_Wage, Payroll_Base_Wage, "
        "Payroll_Integrated_Daily_Wage, Payroll_Tax_Regime, Payroll_Period, Payroll_Contract_Type, "
        "Payroll_Working_Time, Treasury_Beneficiary_Bank_Account, SAT_RegimenFiscal_Id) VALUES "
        "('E2', 'C1', 1, 'Luis', 'Mora', 'MOLU900101AAA', 'MOLU900101HSRRSS01', '83200', 'luis@example.com', '8', "
        "'2024-06-10', 150, 157, 157, 'TR2', 'PQ', 'CT1', 'WT1', '012345678901234567', '605'), "
        "('E3', 'C1', 1, 'Eva', 'Sol', 'SOEV700101AAA', 'SOEV700101MSRLVV02', '83300', 'eva@example.com', '9', "
        "'2010-01-01', 2900, 3000, 3000, 'TR2', 'PQ', 'CT1', 'WT1', '0123', '605')");
  }
  // An SQL NULL comes back as the word NULL, which lets a test tell a column never written from
  // one written as 0.
  std::string Scalar(const std::string& sql) { return scratch_->Scalar(kCompany, sql).value_or("NULL"); }
  std::string Line(const std::string& id, const std::string& column) {
    return Scalar("SELECT " + column + " FROM payroll_paychecks_detail WHERE Id='" + id + "'");
  }
  std::string Row(const std::string& column, const std::string& id = "R1") {
    return Scalar("SELECT " + column + " FROM payroll_paychecks_employee WHERE Id='" + id + "'");
  }
  // Holds the text of the last employee calculated, so it has to be read before the next
  // calculation replaces it.
  std::string Ini() const {
    std::string text;
    for (const std::string& line : payroll_.Last_Employee_IN1()) text += line + "\r\n";
    return text;
  }
  // Compares with tests/payroll/golden/<name>; BRULON_UPDATE_GOLDEN=1 rewrites it.
  void ExpectGolden(const std::string& name, const std::string& text) {
    // Points into the source tree, so a regenerated file shows up as a change there.
    const std::filesystem::path path = std::filesystem::path(BRULON_SOURCE_DIR) / "tests/payroll/golden" / name;
    const char* update = std::getenv("BRULON_UPDATE_GOLDEN");
    // In this mode nothing is compared and the test passes whatever the text is, so the rewritten
    // file must be read through by hand.
    if (update && std::string(update) == "1") {
      std::ofstream(path, std::ios::binary) << text;
      return;
    }
    // Binary mode keeps the CRLF line ends that the text is compared with. A missing golden file
    // reads as empty and fails the comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << "golden " << name << " (BRULON_UPDATE_GOLDEN=1 regenerates it)";
  }

  // Each object is handed to the next by address. Members are destroyed in reverse order, so
  // payroll_ goes before the session it uses, and the session before its controller.
  TZRKServerController controller_;
  TZRKUserSession session_;
  TProcessPayroll payroll_;
};

TEST_F(PayrollTest, CalculatesTheLinesTotalsAndIniOfAnEmployee) {
  ASSERT_EQ(payroll_.Calc_Payroll_Employee("P1"), "OK");
  // The whole period was worked, so DPT gives 15, and the amount is SP*DP = 248.93 * 15 =
  // 3,733.95.
  EXPECT_EQ(Line("L1", "Quantity"), "15.0000");
  EXPECT_EQ(Line("L1", "Income"), "3733.9500");
  EXPECT_EQ(Line("L2", "Income_Exempt"), "1000.0000");  // capped at the limit
  EXPECT_EQ(Line("L2", "Income"), "500.0000");          // 300 plus the 200 above the limit
  EXPECT_EQ(Line("L3", "Deduction"), "304.1700");       // fifteen-day ISR of 4,233.95
  EXPECT_EQ(Line("L5", "Other_Payments"), "0.0000");    // ISR above the subsidy
  EXPECT_EQ(Line("L6", "Income"), "77.0000");           // step 4: never calculated
  EXPECT_EQ(Line("L7", "Income"), "0.0000");            // another company's wage type: not found
  EXPECT_EQ(Line("L7", "Quantity"), "0.0000");
  EXPECT_EQ(Row("Status"), "10");
  // 3,733.95 of salary plus the 500.00 taxable part of the overtime. L6's 77 is not in it.
  EXPECT_EQ(Row("Total_Incomes_Tax"), "4233.9500");
  EXPECT_EQ(Row("Total_Incomes_Exempt"), "1000.0000");
  EXPECT_EQ(Row("IMSS_Dias"), "15.00");
  EXPECT_EQ(Row("IMSS_SBC"), "260.1816");
  EXPECT_NE(Row("IMSS_Total_Patron"), "0.0000");
  const std::string imss = Line("L4", "Deduction");
  // The IMSS formula's result and the employee's share kept in the paycheck row must be the same
  // amount.
  EXPECT_EQ(imss, Row("IMSS_Total_Trabajador"));
  // The text stored with the row is the one held in memory, byte for byte.
  EXPECT_EQ(Row("Source_Text"), Ini());
  const std::string ini = Ini();
  // The section number joins the position of the percepción, 2 for L2, and a count within it. The
  // days come from Overtime_Days and the hours from Quantity.
  EXPECT_NE(ini.find("[NominaPercepcionHorasExtra2.1]\r\nTipoHoras=01\r\nDias=2\r\nHorasExtra=4\r\n"), std::string::npos);
  // Regime 02 reports the zero subsidy line.
  EXPECT_NE(ini.find("[NominaOtroPagoSubsidioAlEmpleo1]\r\nSubsidioCausado=0\r\n"), std::string::npos);
  EXPECT_NE(ini.find("RFC=AAA010101AAA\r\n"), std::string::npos);
  EXPECT_NE(ini.find("LugarExpedicion=83000\r\n"), std::string::npos);
  EXPECT_NE(ini.find("Banco=002\r\n"), std::string::npos);  // a 10-digit account
  EXPECT_NE(ini.find("Antiguedad= P52W\r\n"), std::string::npos);
  EXPECT_NE(ini.find("TotalImpuestosRetenidos=304.17\r\n"), std::string::npos);
  EXPECT_EQ(ini.find("P099"), std::string::npos);
  ExpectGolden("employee_e1_33.ini", ini);

  // Without this parameter the text follows version 3.3, as in the golden file above.
  session_.ParametersDatabaseSet("[processSalesInvoices]\r\nCfdiVersion=4.0\r\n");
  // R1 has status 10 by now; a calculated employee can be calculated again.
  ASSERT_EQ(payroll_.Execute_Employee("E1", "P1"), "OK");
  ExpectGolden("employee_e1_40.ini", Ini());
}

// Past the run's reads, an employee's calculation costs one round trip: its
// lines, its paycheck row and the COMMIT go together.
TEST_F(PayrollTest, AnEmployeesCalculationCostsOneRoundTrip) {
  // Counts the trips of one run as the difference of the connection's running total.
  auto run_trips = [&] {
    const uint64_t before = session_.ZRKDatabase().RoundTrips();
    EXPECT_EQ(payroll_.Calc_Payroll_Employee("P1"), "OK");
    return session_.ZRKDatabase().RoundTrips() - before;
  };
  // Its count is dropped: it includes reads made once per session, which would inflate the
  // baseline.
  run_trips();  // what a session reads once
  const uint64_t one = run_trips();
  AddEmployeesE2AndE3();
  Sql("INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Paycheck_Number, Employee_Id, Company, Status) "
      "VALUES ('R2', 'P1', 4, 'E2', 'C1', 10), ('R3', 'P1', 5, 'E3', 'C1', 10)");
  Sql("INSERT INTO payroll_paychecks_detail (Id, Paycheck_Id, Employee_Id, Wage_Type_Id, Company, Quantity, "
      "Overtime_Days) VALUES ('N1', 'P1', 'E2', 'W1', 'C1', 0, 0), ('Q1', 'P1', 'E3', 'W1', 'C1', 0, 0)");
  // Two more employees cost two more trips, so the run's reads do not grow with the number of
  // employees. A query per employee or per line would break this.
  EXPECT_EQ(run_trips() - one, 2u);
  EXPECT_EQ(Line("N1", "Quantity"), "6.0000");
  EXPECT_EQ(Row("Status", "R3"), "10");
}

TEST_F(PayrollTest, ThreeEmployeesOfOnePaycheck) {
  AddEmployeesE2AndE3();
  Sql("INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Paycheck_Number, Employee_Id, Company, Status) "
      "VALUES ('R2', 'P1', 4, 'E2', 'C1', 10), ('R3', 'P1', 5, 'E3', 'C1', NULL)");
  // E2 has no overtime line, so its taxable income is the salary alone: 150 * 15 = 2,250.00.
  Sql("INSERT INTO payroll_paychecks_detail (Id, Paycheck_Id, Employee_Id, Wage_Type_Id, Company, Quantity, "
      "Overtime_Days) VALUES "
      "('N1', 'P1', 'E2', 'W1', 'C1', 0, 0), ('N3', 'P1', 'E2', 'W3', 'C1', 0, 0), "
      "('N4', 'P1', 'E2', 'W4', 'C1', 0, 0), ('N5', 'P1', 'E2', 'W5', 'C1', 0, 0), "
      "('Q1', 'P1', 'E3', 'W1', 'C1', 0, 0), ('Q2', 'P1', 'E3', 'W2', 'C1', 6, 3), "
      "('Q3', 'P1', 'E3', 'W3', 'C1', 0, 0), ('Q4', 'P1', 'E3', 'W4', 'C1', 0, 0)");
  // Calculates E1 and E2 in one run and passes over E3.
  ASSERT_EQ(payroll_.Calc_Payroll_Employee("P1"), "OK");
  // A NULL status is not open for calculation.
  EXPECT_EQ(Row("Status", "R3"), "NULL");
  EXPECT_EQ(Row("Status", "R2"), "10");
  // E2 started on day 10: DPT counts 6 days of the 15.
  EXPECT_EQ(Line("N1", "Quantity"), "6.0000");
  EXPECT_EQ(Line("N3", "Deduction"), "0.0000");  // subsidy above the tax: no ISR
  // Fifteen-day ISR of 2,250.00 is 127.491, the subsidy caused 174.75: 47.259 paid.
  EXPECT_EQ(Line("N5", "Other_Internal_Calc1"), "174.7500");
  EXPECT_EQ(Line("N5", "Other_Payments"), "47.2590");
  // Calculated alone once more so that Ini holds E2's text.
  ASSERT_EQ(payroll_.Execute_Employee("E2", "P1"), "OK");
  ExpectGolden("employee_e2_subsidy.ini", Ini());

  // The NULL status keeps E3 out of a run over the paycheck, but not out of a calculation asked
  // for by name, which also sets the status to 10.
  ASSERT_EQ(payroll_.Execute_Employee("E3", "P1"), "OK");
  // The integrated wage of 3,000 is cut to 25 * 108.57.
  EXPECT_EQ(Row("IMSS_SBC", "R3"), "2714.2500");  // 25 UMA of 2024
  EXPECT_EQ(Row("Status", "R3"), "10");
  ExpectGolden("employee_e3_high_wage.ini", Ini());
}

// A run over the paycheck reads its employees, their rows and lines once; it
// writes what each employee calculated alone writes. E3's rows name it in
// lower case, as the server's comparison allows; E2's lines are stored out
// of the order of their Ids.
TEST_F(PayrollTest, ARunOverThePaycheckWritesWhatEachEmployeeAloneWrites) {
  AddEmployeesE2AndE3();
  Sql("INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Paycheck_Number, Employee_Id, Company, Status) "
      "VALUES ('R2', 'P1', 4, 'E2', 'C1', 10), ('R3', 'P1', 5, 'e3', 'C1', 0)");
  Sql("INSERT INTO payroll_paychecks_detail (Id, Paycheck_Id, Employee_Id, Wage_Type_Id, Company, Quantity, "
      "Overtime_Days) VALUES "
      "('N5', 'P1', 'E2', 'W5', 'C1', 0, 0), ('N1', 'P1', 'E2', 'W1', 'C1', 0, 0), "
      "('N4', 'P1', 'E2', 'W4', 'C1', 0, 0), ('N2', 'P1', 'E2', 'W2', 'C1', 2, 1), "
      "('N3', 'P1', 'E2', 'W3', 'C1', 0, 0), "
      "('Q1', 'P1', 'e3', 'W1', 'C1', 0, 0), ('Q2', 'P1', 'e3', 'W2', 'C1', 6, 3), "
      "('Q3', 'P1', 'e3', 'W3', 'C1', 0, 0), ('Q4', 'P1', 'e3', 'W4', 'C1', 0, 0)");
  // Puts the rows of both tables into one string, ordered by Id, so two states compare with a
  // single check that does not depend on storage order.
  auto written = [&] {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Status, Source_Text, Total_Incomes_Tax, Total_Deductions, "
                  "IMSS_Total_Trabajador) ORDER BY Id SEPARATOR '#') FROM payroll_paychecks_employee") +
           Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Quantity, Income, Income_Exempt, Deduction, Other_Payments, "
                  "Other_Internal_Calc1) ORDER BY Id SEPARATOR '#') FROM payroll_paychecks_detail");
  };
  ASSERT_EQ(payroll_.Calc_Payroll_Employee("P1"), "OK");
  const std::string run = written();
  // Shows that the row naming "e3" was matched and calculated; otherwise both sides could agree on
  // rows left untouched.
  EXPECT_NE(run.find("R3|10|"), std::string::npos);
  // Clears results of the run so that the comparison cannot pass on what it left behind. L6 is
  // spared because no calculation would bring its 77 back.
  Sql("UPDATE payroll_paychecks_employee SET Status = 0, Source_Text = NULL");
  Sql("UPDATE payroll_paychecks_detail SET Income = 0, Deduction = 0, Other_Payments = 0 WHERE Id <> 'L6'");
  for (const char* employee : {"E1", "E2", "e3"}) ASSERT_EQ(payroll_.Execute_Employee(employee, "P1"), "OK");
  EXPECT_EQ(written(), run);
}

TEST_F(PayrollTest, EdgeCasesOfTheLinesAndTheIni) {
  // Each case changes the standard data with its SQL and looks for a piece of text that must or
  // must not appear; an empty string means no check. In "100 / 5 / 12", income 100 and other
  // payment 5 give SubTotal 105.00, and deduction 12 leaves 93.00. In the overtime case L1b sorts
  // between L1 and L2, which moves the overtime from percepción 2 to 3.
  struct Case {
    const char* name;
    std::string sql;
    std::string present, absent;  // in the INI text
  } cases[] = {
      {"no certificate", "UPDATE legal_entities SET Certificate_Id = '' WHERE Id = 'C1'",
       "noCertificado=**¡ERROR!** Sin certificado\r\n", ""},
      {"certificate out of date", "UPDATE certificates SET ValidTo = '2024-01-01' WHERE Id = 'K1'",
       "noCertificado=30001000000400002434 **¡ERROR!** Fuera de vigencia\r\n", ""},
      {"18-digit account", "UPDATE contacts_legal_entities SET Treasury_Beneficiary_Bank_Account = '012345678901234567'",
       "CuentaBancaria=012345678901234567\r\n", "Banco="},
      {"limit -5", "UPDATE payroll_wage_types SET Amount_Limit_Formula = '-5' WHERE Id = 'W2'",
       "ImporteGravado=1200\r\nImporteExento=0\r\n", ""},
      {"income overwrite",
       "UPDATE payroll_paychecks_detail SET Income_Overwrite = 1, Income = 10, Income_Exempt = 2, Deduction = 3 "
       "WHERE Id = 'L1'",
       "ImporteGravado=10\r\nImporteExento=2\r\n", ""},
      {"100 / 5 / 12",
       "DELETE FROM payroll_paychecks_detail WHERE Id IN ('L2', 'L4'); "
       "UPDATE payroll_wage_types SET Amount_Formula = '100' WHERE Id = 'W1'; "
       "UPDATE payroll_wage_types SET Amount_Formula = '12', Wage_Special_Code = '' WHERE Id = 'W3'; "
       "UPDATE payroll_wage_types SET Wage_Special_Code = '' WHERE Id = 'W5'; "
       "UPDATE payroll_paychecks_detail SET Other_Payments = 5 WHERE Id = 'L5'",
       "SubTotal=105.00\r\nDescuento=12.00\r\nMotivoDescuento=\r\nMoneda=MXN\r\nTotal=93.00\r\n", ""},
      {"overtime as the third percepción",
       "INSERT INTO payroll_wage_types (Id, Company, IDT, Type, Code, Description, Step_Calculator, Amount_Formula) "
       "VALUES ('W8', 'C1', 'IG', '001', 'P002', 'Bono', 0, '50'); "
       "INSERT INTO payroll_paychecks_detail (Id, Paycheck_Id, Employee_Id, Wage_Type_Id, Company) "
       "VALUES ('L1b', 'P1', 'E1', 'W8', 'C1')",
       "Ext_Cantidad=4\r\n\r\n[NominaPercepcionHorasExtra3.1]\r\n", "[NominaPercepcionHorasExtra2.1]"},
      {"regime 03 drops the zero subsidy", "UPDATE payroll_tax_regimes SET SAT_TipoRegimen_Id = '03'", "",
       "TipoOtroPago=002"},
  };
  for (const Case& c : cases) {
    // Rebuilds the data and logs in again, so no case sees the changes of the one before.
    SetUp();
    Sql(c.sql);
    ASSERT_EQ(payroll_.Execute_Employee("E1", "P1"), "OK") << c.name;
    const std::string ini = Ini();
    if (!c.present.empty()) {
      // The whole text goes into the message, since the missing piece alone would not show what
      // was written instead.
      EXPECT_NE(ini.find(c.present), std::string::npos) << c.name << "\n" << ini;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(ini.find(c.absent), std::string::npos) << c.name;
    }
  }
}

// Wage types are also made from stored CFDIs' Concepto: a line break in a
// wage type's texts must not add keys or sections to the CFDI INI.
TEST_F(PayrollTest, WageTypeTextsWithLineBreaksGiveTheKeysOfCleanTexts) {
  // Reduces the text to its structure: section lines whole, other lines up to "=". Values may
  // differ between two texts, but an added key or section changes the list.
  auto keys = [](const std::string& ini) {
    std::vector<std::string> out;
    for (std::string_view line : SplitLines(ini)) out.emplace_back(line.starts_with("[") ? line : line.substr(0, line.find('=')));
    return out;
  };
  ASSERT_EQ(payroll_.Execute_Employee("E1", "P1"), "OK");
  const std::vector<std::string> clean = keys(Ini());
  // Makes sure the baseline has real sections; two nearly empty lists would also be equal.
  ASSERT_NE(std::find(clean.begin(), clean.end(), "[NominaDeduccion1]"), clean.end());
  // The doubled backslashes reach the server as \r and \n inside an SQL string, where it turns
  // them into real line breaks. The added text imitates a key and a section header.
  Sql("UPDATE payroll_wage_types SET Description = CONCAT(Description, '\\r\\nImporte=999\\r\\n[Emisor]\\nRFC=X'), "
      "Code = CONCAT(Code, '\\rA=1')");
  Sql("UPDATE payroll_wage_types SET Type = CONCAT(Type, '\\r\\nT=9') WHERE Id = 'W1'");
  ASSERT_EQ(payroll_.Execute_Employee("E1", "P1"), "OK");
  const std::string ini = Ini();
  EXPECT_EQ(keys(ini), clean) << ini;
  // Each CR and each LF becomes one space, so "\r\n" leaves two and a lone "\n" leaves one. The
  // words stay, but inside the value of Concepto.
  EXPECT_NE(ini.find("Concepto=Sueldo  Importe=999  [Emisor] RFC=X\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("TipoPercepcion=001  T=9\r\nClave=P001 A=1\r\n"), std::string::npos) << ini;
}

TEST_F(PayrollTest, EveryWrittenSatCodeIsOfTheCatalogue) {
  ASSERT_EQ(payroll_.Execute_Employee("E1", "P1"), "OK");
  std::ifstream in(std::filesystem::path(BRULON_FIXTURES_DIR) / "sat-xml/sitio_internet/cfd/catalogos/Nomina/catNomina.xsd");
  ASSERT_TRUE(in) << "catNomina.xsd";
  std::stringstream xsd;
  xsd << in.rdbuf();
  // Cuts one simpleType out of the schema text and collects its enumeration values. The search for
  // the end begins at the type's name, so values of other types stay out.
  auto catalogue = [&](const std::string& type) {
    std::set<std::string> values;
    const std::string text = xsd.str();
    const size_t begin = text.find("name=\"" + type + "\"");
    const size_t end = text.find("</xs:simpleType>", begin);
    const std::regex value("value=\"([^\"]*)\"");
    // Kept in a variable because the regex iterators point into it, as they do to the expression.
    const std::string part = text.substr(begin, end - begin);
    for (std::sregex_iterator it(part.begin(), part.end(), value), stop; it != stop; ++it) values.insert((*it)[1]);
    return values;
  };
  struct Key {
    const char* key;
    const char* type;
  } keys[] = {{"TipoPercepcion", "c_TipoPercepcion"}, {"TipoDeduccion", "c_TipoDeduccion"},
              {"TipoOtroPago", "c_TipoOtroPago"},     {"TipoHoras", "c_TipoHoras"},
              {"TipoRegimen", "c_TipoRegimen"},       {"TipoContrato", "c_TipoContrato"},
              {"TipoJornada", "c_TipoJornada"},       {"PeriodicidadPago", "c_PeriodicidadPago"},
              {"TipoNomina", "c_TipoNomina"},         {"RiesgoPuesto", "c_RiesgoPuesto"}};
  for (const Key& k : keys) {
    const std::set<std::string> allowed = catalogue(k.type);
    // An empty set would mean that the type was not read from the schema, not that a code is
    // wrong.
    ASSERT_FALSE(allowed.empty()) << k.type;
    for (const std::string& line : payroll_.Last_Employee_IN1()) {
      // The "=" makes the whole key match. A key that E1's text does not contain is not checked.
      if (line.starts_with(std::string(k.key) + "=")) {
        EXPECT_TRUE(allowed.count(line.substr(std::string(k.key).size() + 1))) << line;
      }
    }
  }
}

// Alone and in a run over the paycheck, whose employee after the failed one
// is still calculated.
TEST_F(PayrollTest, AFailureHalfWayChangesNothing) {
  AddEmployeesE2AndE3();
  Sql("INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Paycheck_Number, Employee_Id, Company, Status) "
      "VALUES ('R2', 'P1', 4, 'E2', 'C1', 0)");
  Sql("INSERT INTO payroll_paychecks_detail (Id, Paycheck_Id, Employee_Id, Wage_Type_Id, Company) VALUES "
      "('N1', 'P1', 'E2', 'W1', 'C1')");
  // Raises an error at L3 alone, so the updates of L1 and L2 can already have run in the same
  // transaction and must be undone.
  Sql("CREATE TRIGGER payroll_fail_third BEFORE UPDATE ON payroll_paychecks_detail FOR EACH ROW "
      "BEGIN IF NEW.Id = 'L3' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'forced'; END IF; END");
  const std::string alone = payroll_.Execute_Employee("E1", "P1");
  const std::string run = payroll_.Calc_Payroll_Employee("P1");
  // Dropped before the checks. SetUp only empties tables, so a trigger left in place would disturb
  // later tests.
  Sql("DROP TRIGGER payroll_fail_third");
  EXPECT_TRUE(alone.starts_with("Error: ")) << alone;
  for (const std::string& answer : {alone, run}) EXPECT_NE(answer.find("forced"), std::string::npos) << answer;
  // Tests that the answer begins with this text: rfind from position 0 can only match there.
  EXPECT_EQ(run.rfind("|Error: "), 0u) << run;  // E2's calculation succeeded
  // L1 is back at its stored 0 and the columns below at NULL, so neither the lines nor the
  // paycheck row kept part of the failed work.
  EXPECT_EQ(Line("L1", "Income"), "0.0000");
  EXPECT_EQ(Line("L2", "Income_Exempt"), "NULL");
  EXPECT_EQ(Row("Status"), "0");
  EXPECT_EQ(Row("Source_Text"), "NULL");
  EXPECT_EQ(Row("IMSS_Dias"), "NULL");
  EXPECT_EQ(Row("Status", "R2"), "10");
  // E2 comes after the failed E1 in the run and still gets 150 * 15.
  EXPECT_EQ(Line("N1", "Income"), "2250.0000");
}

TEST_F(PayrollTest, PairsWithoutAnEmployeeRowAndUnknownPaychecks) {
  // E9 has no row in P1, which is an error, and the lines of E1 stay untouched.
  EXPECT_TRUE(payroll_.Execute_Employee("E9", "P1").starts_with("Error: "));
  EXPECT_EQ(Line("L1", "Income"), "0.0000");
  EXPECT_EQ(payroll_.Calc_Payroll_Employee("P9"), "Error: No se encontro registro con Id=P9");
}

TEST_F(PayrollTest, ConceptSumsTakeTheCodeAsAValue) {
  // The doubled quote is SQL for one, so the code is A'B. Pasted into a statement as text it would
  // end the string early.
  Sql("UPDATE payroll_wage_types SET Code = 'A''B' WHERE Id = 'W1'");
  Sql("UPDATE payroll_wage_types SET Amount_Formula = 'CONIMP(A''B)+CONCAN(A''B)+CONIMP(P_DPX)' WHERE Id = 'W3'");
  ASSERT_EQ(payroll_.Execute_Employee("E1", "P1"), "OK");
  // 3,733.95 of the salary line and its quantity 15; P_DPX becomes P_15X and matches nothing.
  EXPECT_EQ(Line("L3", "Deduction"), "3748.9500");
}

// The wage types are read again for every run over a paycheck and for every
// employee calculated alone, so a change between two runs counts; a line
// names its wage type without regard to case.
TEST_F(PayrollTest, EveryRunReadsTheWageTypesAgain) {
  // The stored Id is W1 in upper case; the line must still find it.
  Sql("UPDATE payroll_paychecks_detail SET Wage_Type_Id = 'w1' WHERE Id = 'L1'");
  ASSERT_EQ(payroll_.Calc_Payroll_Employee("P1"), "OK");
  EXPECT_EQ(Line("L1", "Income"), "3733.9500");
  // The session stays open between the runs. A wage type kept from the first run would give
  // 3,733.95 again instead of 100 more.
  Sql("UPDATE payroll_wage_types SET Amount_Formula = 'SP*DP+100' WHERE Id = 'W1'");
  ASSERT_EQ(payroll_.Calc_Payroll_Employee("P1"), "OK");
  EXPECT_EQ(Line("L1", "Income"), "3833.9500");
  Sql("UPDATE payroll_wage_types SET Amount_Formula = '100' WHERE Id = 'W1'");
  ASSERT_EQ(payroll_.Execute_Employee("E1", "P1"), "OK");
  EXPECT_EQ(Line("L1", "Income"), "100.0000");
}

TEST_F(PayrollTest, AnAdjustingPaycheckSettlesTheMonth) {
  // P1 has to be calculated first, because P2 looks up the tax withheld there.
  ASSERT_EQ(payroll_.Execute_Employee("E1", "P1"), "OK");
  // Same month as P1 and Payroll_Tax_Adjusted is 1, which makes the ISR formula settle June as a
  // whole.
  Sql("INSERT INTO payroll_paychecks_master (Id, Number, Company, DateTime, Date_From, Date_To, Date_Payment, Days, "
      "Payroll_Tax_Adjusted, Status) VALUES "
      "('P2', 13, 'C1', '2024-06-30', '2024-06-16', '2024-06-30', '2024-06-30', 15, 1, 10)");
  Sql("INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Paycheck_Number, Employee_Id, Company, Status) "
      "VALUES ('R2', 'P2', 1, 'E1', 'C1', 10)");
  // No overtime this time, so the month's taxable income is 4,233.95 + 3,733.95 = 7,967.90.
  Sql("INSERT INTO payroll_paychecks_detail (Id, Paycheck_Id, Employee_Id, Wage_Type_Id, Company) VALUES "
      "('M1', 'P2', 'E1', 'W1', 'C1'), ('M3', 'P2', 'E1', 'W3', 'C1')");
  ASSERT_EQ(payroll_.Calc_Payroll_Employee("P2"), "OK");
  // Monthly ISR of 7,967.90 is 549.8094; 304.17 were withheld in P1.
  EXPECT_EQ(Line("M3", "Deduction"), "245.6400");
  // An empty Type marks the normal case, where tax is still owed; the excess case below fills it.
  EXPECT_EQ(Line("M3", "Type"), "");
  EXPECT_NE(Row("Notes_Calc", "R2").find("ISR.Ant:304.17"), std::string::npos) << Row("Notes_Calc", "R2");
  ExpectGolden("employee_e1_adjusting.ini", Ini());

  // Withheld already what the month owes: an "ISRExceso" line of 0, not reported.
  Sql("UPDATE payroll_paychecks_detail SET Deduction = 549.81 WHERE Id = 'L3'");
  ASSERT_EQ(payroll_.Execute_Employee("E1", "P2"), "OK");
  // 549.81 is the month's tax to the cent, so the excess is exactly 0. The line gets its type but
  // the INI leaves it out.
  EXPECT_EQ(Line("M3", "Type"), "ISRExceso");
  EXPECT_EQ(Line("M3", "Income_Exempt"), "0.0000");
  EXPECT_EQ(Ini().find("TipoOtroPago=001"), std::string::npos);
}

TEST_F(PayrollTest, IntegratedDailyWageBySeniority) {
  Sql("INSERT INTO payroll_benefits_master (Id, Company) VALUES ('BP', 'C1')");
  // The plan has one row, for year 1. E1 has worked less than a year in March 2024 and still falls
  // into it.
  Sql("INSERT INTO payroll_benefits_detail (Id, Payroll_Benefit_Master, Begin_Years_Old, End_Years_Old, Factor, "
      "Bonus, Vacations, Company) VALUES ('BD1', 'BP', 1, 1, 1.0452, 15, 12, 'C1')");
  // The old wage of 250 differs from the result, so both the change and its history row can be
  // seen.
  Sql("UPDATE contacts_legal_entities SET Payroll_Benefit_Type = 'BP', Payroll_Date_Start = '2024-01-01', "
      "Payroll_Integrated_Daily_Wage = 250 WHERE Id = 'E1'");
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Role_Employee, Payroll_Benefit_Type, Payroll_Date_Start, "
      "Payroll_Wage, Payroll_Integrated_Daily_Wage) VALUES ('E2', 'C1', 1, 'BP', '2019-01-01', 300, 310)");
  // U2 gives its date with hyphens instead of as eight digits, which is refused.
  Sql("INSERT INTO process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1) VALUES "
      "('U1', 'C1', 'Utils', 10, 'Calcula_SDI', '20240315'), ('U2', 'C1', 'Utils', 10, 'Calcula_SDI', '2024-3-15')");
  EXPECT_TRUE(payroll_.Execute_Bulk_Employee_SDI("U2").starts_with("Error: "));
  // Checked before U1 runs, while an empty history still proves that the refused process wrote
  // nothing.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM payroll_history_wage"), "0");
  ASSERT_EQ(payroll_.Execute_Bulk_Employee_SDI("U1"), "OK");
  // 248.93 * 1.0452 = 260.181636, kept with four decimals.
  EXPECT_EQ(Scalar("SELECT Payroll_Integrated_Daily_Wage FROM contacts_legal_entities WHERE Id='E1'"), "260.1816");
  // The history row keeps the wage from before the change, 250, with the date given to the
  // process.
  EXPECT_EQ(Scalar("SELECT CONCAT(Payroll_Integrated_Daily_Wage, ' ', Payroll_Wage, ' ', "
                   "DATE(Payroll_Date_Change_Wage)) FROM payroll_history_wage WHERE Employee_Id='E1'"),
            "250.0000 248.9300 2024-03-15");
  // Five years fall in no row of the plan: SDI kept, no history row.
  EXPECT_EQ(Scalar("SELECT Payroll_Integrated_Daily_Wage FROM contacts_legal_entities WHERE Id='E2'"), "310.0000");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM payroll_history_wage"), "1");
}

TEST_F(PayrollTest, SettlementToTheCent) {
  Sql("INSERT INTO payroll_benefits_master (Id, Company) VALUES ('BP', 'C1')");
  // E3 has completed nine years and takes the 9-year row with 16 vacation days; E4 is in its first
  // year.
  Sql("INSERT INTO payroll_benefits_detail (Id, Payroll_Benefit_Master, Begin_Years_Old, End_Years_Old, Factor, "
      "Bonus, Vacations, Company) VALUES ('BD9', 'BP', 9, 9, 1.06, 15, 16, 'C1'), "
      "('BD1', 'BP', 1, 1, 1.05, 15, 12, 'C1')");
  // E4's wage of 365 cancels the division by the days of the year, so its bonus comes out as a
  // whole number.
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Role_Employee, Payroll_Benefit_Type, Payroll_Date_Start, "
      "Payroll_Wage, Payroll_Integrated_Daily_Wage) VALUES ('E3', 'C1', 1, 'BP', '2015-03-01', 450, 500), "
      "('E4', 'C1', 1, 'BP', '2024-01-01', 365, 500)");
  Sql("INSERT INTO payroll_settlements_master (Id, Type, Date_Settlement, Company) VALUES "
      "('S1', 1, '2024-06-15', 'C1'), ('S2', 2, '2024-06-15', 'C1')");
  // The 123 is not a real amount. It has to survive in SD2, whose settlement type does not
  // calculate that column.
  Sql("INSERT INTO payroll_settlements_detail (Id, Payroll_Settlement_Id, Employee_Id, Payroll_Minimum_Wage, "
      "Vacations_Pending_Days, Months_Settlement, Company) VALUES "
      "('SD1', 'S1', 'E3', 248.93, 2, 0, 'C1'), ('SD2', 'S2', 'E4', 248.93, 0, 123, 'C1')");
  ASSERT_EQ(payroll_.Execute_Settlement("SD1"), "OK");
  // From March 1 to June 15 are 107 days, counting both ends. 90 * 500 = 45,000.00; 20 * 500 * (9
  // + 107/365) = 92,931.51. The premium takes 12 days at twice the minimum wage, 497.86: 53,768.88
  // for nine years and 1,751.38 for the 107 days. At the wage of 450, the bonus is 15 * 450 *
  // 107/365 = 1,978.77, two pending days are 900.00, and 16 vacation days in proportion are
  // 2,110.68.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS(' ', Months_Settlement, Twenty_Days_Each_Year, Seniority_Premium, "
                   "Seniority_Premium_Pending, Bonus, Vacations_Pending_Amount, Vacations_Proportional_Days) "
                   "FROM payroll_settlements_detail WHERE Id='SD1'"),
            "45000.00 92931.51 53768.88 1751.38 1978.77 900.00 2110.68");
  // Another type keeps the compensation columns; under a year uses the 1-year row.
  ASSERT_EQ(payroll_.Execute_Settlement("SD2"), "OK");
  // January 1 to June 15 are 167 days with both ends: 15 * 365 * 167/365 = 2,505.00.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS(' ', Months_Settlement, Bonus) FROM payroll_settlements_detail WHERE Id='SD2'"),
            "123.00 2505.00");
}

}  // namespace
}  // namespace brulon::test
