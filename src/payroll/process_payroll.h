#pragma once
// The payroll process: paychecks calculated by the wage types' formulas
// against the statutory tables, each employee's payroll CFDI INI text stored
// for the e-invoice queue, integrated daily wages by seniority and severance
// settlements; the bulk entry queues the CFDIs of approved paychecks, attaches
// the vouchers asked for and posts or reverses payroll journals; the IMSS and
// SUA movement files, the events and wage-change spreadsheets, and paychecks
// rebuilt from stored payroll CFDIs. One object per use; it never runs two
// operations at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/value.h"
#include "db/process_base.h"
#include "payroll/payroll_tables.h"

namespace brulon {

class TTableRows;

class TProcessPayroll : public TProcessBase {
 public:
  TProcessPayroll();
  ~TProcessPayroll() override;

  // The three queues in order: approved paychecks (Status 10) hand their
  // employees' CFDIs to the e-invoice queue, voucher requests ("PayVoucher"
  // rows) get the PDFs of the paycheck's stamped CFDIs, paychecks at 71 get
  // their journals. "OK"; every row's outcome is on the row. A failed
  // selection of the approved paychecks raises std::runtime_error "(DBs)...".
  std::string Execute_Bulk() override;
  // Set by the entity runner's factory; no operation reads it.
  bool ProcesaCFDIs = false;

  // The PDF of each stamped payroll CFDI of the paycheck's employee rows at
  // 70 to 74, written into the temporary folder (all paths in
  // VoucherFiles()): the path of the last one, "" when no row qualified, or a
  // text beginning "Error" with no file left behind. The session's company is
  // the same afterwards.
  std::string PrintVoucher(const std::string& Paycheck_Master_Id);
  const std::vector<std::string>& VoucherFiles() const { return voucher_files_; }
  // Posts (Status 71) or reverses (74) the paycheck's journals with the
  // "PayrollPaychecks" script: 72 or 75, 79 for a generator error, 9 without
  // the script; the message in Last_Status. Answers "".
  std::string CreateGLJournals(const std::string& CurrentId);

  // Replaces the paycheck's events with the rows of the first sheet of the
  // file, all or none; raises when the file cannot be read or a statement
  // fails. Answers "".
  std::string FillEventsFromFile(const std::string& FileName, const std::string& PayrollId,
                                 const std::string& CompanyId);

  // The IMSS movement files (registrations "08", terminations "02", wage
  // changes "07") and the SUA file of the employees whose movement date lies
  // between Parameters_1 and Parameters_2 of the process row, zipped and
  // attached to the row: "OK" or "Error: ...".
  std::string AltaIMSS_File(const std::string& processId);
  std::string BajaIMSS_File(const std::string& processId);
  std::string ModificacionIMSS_File(const std::string& processId);
  std::string Modificaciones_SUA_IMSS_File(const std::string& processId);
  // Applies the wage-change workbook zipped in the row's first attachment,
  // all rows or none: "OK", "Archivo ZIP Inválido..." or "Error: ...".
  std::string Wage_modification_process(const std::string& processId);

  // Paychecks from the month's unused payroll CFDIs (Parameters_1 year,
  // Parameters_2 month): catalogues and employees first, then one paycheck
  // per pay period. "OK", "Error: Parámetro(s} erróneos: ..." or "Error: ...".
  std::string Execute_CreatePayRollFromCFDIs(const std::string& AProcess_Id);
  void Update_Payroll_Periods(const std::string& AYear, const std::string& AMonth, const std::string& ACompany);
  void Update_Payroll_Contract_Types(const std::string& AYear, const std::string& AMonth, const std::string& ACompany);
  void Update_Payroll_Incapacity_Types(const std::string& AYear, const std::string& AMonth,
                                       const std::string& ACompany);
  void Update_Payroll_Job_Titles(const std::string& AYear, const std::string& AMonth, const std::string& ACompany);
  void Update_Payroll_Departments(const std::string& AYear, const std::string& AMonth, const std::string& ACompany);
  void Update_Payroll_Tax_Regimes(const std::string& AYear, const std::string& AMonth, const std::string& ACompany);
  void Update_Payroll_Working_Time(const std::string& AYear, const std::string& AMonth, const std::string& ACompany);
  void Update_Payroll_Wage_Types(const std::string& AYear, const std::string& AMonth, const std::string& ACompany);
  void Update_Payroll_Contacts(const std::string& AYear, const std::string& AMonth, const std::string& ACompany);
  // One paycheck per pay period, each in one transaction; raises on failure.
  void FillPayrollCheckMaster(const std::string& AYear, const std::string& AMonth, const std::string& ACompany);
  void FillPayrollCheckDetail(const std::string& APayrollCheckMaster_Id);
  // Holds the paycheck back (Status 70) when one of its employees has no cost center.
  void ValidateEmployeeCostCenter(const std::string& APayRollMasterId);
  // Requests the journals of paycheck number Parameters_1 (Status 71).
  std::string CreatePayRollJournals(const std::string& AProcess_Id);
  // Gives every employee of department Parameters_1 the cost center Parameters_2.
  std::string UpdateEmployeeCostCenter(const std::string& AProcess_Id);
  // Links the payroll CFDIs of the month's paychecks at 70 and 72 to their employee rows.
  std::string Execute_LinkPayRollToCFDIs(const std::string& AProcess_Id);
  void LinkEInvoice(const std::string& APayrollCheckMaster_Id);

  // The payroll CFDI INI lines of the employee calculated last.
  const std::vector<std::string>& Last_Employee_IN1() const { return GIniEmployeeCheck; }

  // Calculates the employees of a paycheck (employee rows at Status 10 or
  // less): "OK" when every one succeeded, else their errors joined by "|";
  // "Error: No se encontro registro con Id=<id>" for an unknown paycheck.
  std::string Calc_Payroll_Employee(const std::string& PayrollId);
  // Calculates one employee of one paycheck in one transaction: lines, IMSS
  // columns, totals, notes, the INI text and Status 10. "OK", or
  // "Error: <class> <message>" with nothing changed.
  std::string Execute_Employee(const std::string& EmployeeId, const std::string& PayrollId);

  // Formula language: the value of one formula rounded to two decimals (0
  // when it cannot be evaluated); the rewritten text stays in AExpressionResult.
  double EvaluatePayrollFormula(const std::string& Formula);
  // The text without blanks and with the 21 variables replaced, longest names first.
  std::string SubstitutePayrollVariables(const std::string& Text) const;
  // CONCAN, CONIMP, CONIMPGR, CONIMPEX of a wage-type code over the lines of
  // the employee being calculated (as calculated so far, else as stored).
  double PayrollConceptSum(const std::string& Name, const std::string& Code);
  double CapAtFiveUma(double Value) const;
  double PayrollIsrFunction(double Value, const std::string& Name);
  double PayrollIsrArt174(double Value);
  // The worker's IMSS quotas for the days; writes the IMSS columns of the
  // employee's paycheck row.
  double CalcImssQuotas(double Days);

  // The statutory tables, read from the global database once per object
  // (or given by the caller).
  const TPayrollStatutoryTables& StatutoryTables();
  void SetStatutoryTables(TPayrollStatutoryTables tables) { tables_ = std::move(tables); }
  TCurrency IsrTariffLookup(TDateTime Date, int Period, TCurrency Amount, bool IsrOnly, bool SubsidyOnly) {
    return StatutoryTables().IsrTariffLookup(Date, Period, Amount, IsrOnly, SubsidyOnly);
  }
  double MinimumWageOfYear(TDateTime Date, bool Border) { return StatutoryTables().MinimumWageOfYear(Date, Border); }
  double UmaOfYear(TDateTime Date) { return StatutoryTables().UmaOfYear(Date); }
  double CeavEmployerRate(TDateTime Date, double SBC) { return StatutoryTables().CeavEmployerRate(Date, SBC); }

  // Whole years of service (365.25-day years, 0 counts as 1).
  int Calc_Year_Old(TDateTime Start_Date, TDateTime Finish_Date) const;
  // Recalculates one employee's integrated daily wage; the outcome is in the rows.
  std::string Calc_SDI(const std::string& Contact_Id, TDateTime Finish_Date);
  // Every employee of the process row's company at its Parameters_1 date
  // (YYYYMMDD): "OK", or "Error: ..." for a row or date that is not there.
  std::string Execute_Bulk_Employee_SDI(const std::string& Process_Id);
  // Computes and stores the amounts of one settlement detail row: "OK".
  std::string Execute_Settlement(const std::string& SettlementDetailId);

  // Calculation state read by the formulas (filled per line by the calculation).
  std::string GVar_DP, GVar_DPT, GVar_DC, GVar_DCT, GVar_SBC, GVar_SDI, GVar_Qty, GVar_CalcNotes;
  TCurrency GVar_SP, GVar_SPM, GVar_InfonavitMes;
  int GVar_DBim = 0;
  double GUMA = 0, GSBC = 0;
  TDateTime GFechaNominaHasta = 0, GFechaNominaISR = 0;
  TCurrency vMonthISR, vMonthSubs, vMonthTotIngGravadoAcum;
  bool vAdjustISR = false;
  TCurrency GTotIng, GTotIngGra, GTotIngExe, GTotIngOtro, GTotDed, GTotDedGra, GTotDedExe, GTotSueldos,
      GTotSeparacion, GTotSeparacionAcumulable, GTotSeparacionNoAcumulable, GTotJubilacion;
  std::string AExpressionResult;
  double CalcValue = 0;
  TCurrency TotImpuestosRetenidos;
  int LnPer = 0, LnDed = 0, LnOtrPago = 0;

 private:
  struct TLine;
  struct TWageType;
  struct TRunData;
  void ReadEmployeeData(const std::string& EmployeeId, const std::string& PayrollId);
  void ReadWageTypes();
  void ReadLines(const TDataset& lines, const std::vector<size_t>* rows);
  void ReadMonthSums(const std::string& EmployeeId, const std::string& PayrollId);
  void SetLineState();
  void CalculateLine(TLine& line, const TWageType& wage);
  void ReportLine(const TLine& line, const TWageType& wage);
  void StoreLines();
  size_t WageTypeRow(const std::string& id) const;  // 1-based row of wage_types_, 0 when missing
  void WriteIniHeader(bool v40);
  void WriteIniTrailer();
  void FillIniPlaceholders();
  void WriteIniEmail();
  void Ini(std::string line) { GIniEmployeeCheck.push_back(std::move(line)); }
  std::string IniText() const;
  // Creates or re-queues (below Status 10) one payroll CFDI: "OK" or
  // "Error: Post electronic_invoice: ...".
  std::string PostPayrollEInvoice(const std::string& UniqueId, const std::string& SourceText,
                                  const std::string& Company, const std::string& SourceId);
  void QueueApprovedPaycheck(const TDataset& paycheck);
  void AnswerVoucherRequest(const TDataset& request);
  std::string MovementFile(const std::string& processId, int kind);
  // Loads the company's Config_File into the session and reads a switch of
  // section "processPayroll" (default false).
  bool CompanySwitch(const std::string& Company, std::string_view Key);

  TQuery GdatasetPaychecks_Master{"GdatasetPaychecks_Master"};
  TQuery GdatasetEmployee{"GdatasetEmployee"};
  TQuery GdatasetPaychecks_Detail{"GdatasetPaychecks_Detail"};
  TQuery GdatasetWageTypes{"GdatasetWageTypes"};
  TQuery GdatasetEmisor{"GdatasetEmisor"};
  TQuery GdatasetPaychecks_Employee{"GdatasetPaychecks_Employee"};
  TQuery GdatasetWageAmount{"GdatasetWageAmount"};
  TQuery GdatasetExecute{"GdatasetExecute"};
  std::vector<std::string> GIniEmployeeCheck;
  std::string answer;
  int days_before_start_ = 0;
  std::optional<TPayrollStatutoryTables> tables_;
  std::vector<TLine> lines_;
  std::unique_ptr<TTableRows> stored_lines_;  // the columns the calculation writes, reused line after line
  std::unique_ptr<TRunData> run_;  // while Calc_Payroll_Employee runs over a paycheck
  // The rows of GdatasetWageTypes as the calculation reads them, made each
  // time the dataset is read; by folded Id where every Id is plain ASCII.
  std::vector<TWageType> wage_types_;
  std::unordered_map<std::string, size_t> wage_type_rows_;
  bool wage_types_by_key_ = false;
  std::vector<std::pair<std::string, Value>> imss_values_;
  std::vector<std::string> voucher_files_;
};

}  // namespace brulon
