#pragma once
// The utility process: works every pending "Utils" row of the company's
// process queue (Status 10 to 13) once per entity run, choosing the command
// by the keyword in Parameters_0 (see utility_commands.h) and closing the row
// by the command's rule. Each row is caught on its own: a command that
// throws ends its row at 9 with "Error: " + the reason and the next row runs.
// A row whose end cannot be written, that loses to another transaction, or
// whose database goes away is no fault of its own: it waits, untouched, for
// the next cycle.
//
// The commands of this class answer "OK..." or an error text:
//   CFDI refresh (taxes, fuel, payroll, meal vouchers) through the CFDI
//   extraction; fuel concept summaries and stimulus quotas; the SAT 69-B
//   list; the monthly CFD 2.2 report; treasury recalculation; and the ledger
//   commands that run TprocessGLEntryJournals.

#include <memory>
#include <set>
#include <string>

#include "db/process_base.h"
#include "cfdi/extract/cfdi_extraction.h"
#include "utilities/utility_commands.h"

namespace brulon {

class TDataset;

class TProcessUtilities : public TProcessBase {
 public:
  static constexpr std::string_view kComponentName = "TProcessUtilities";

  TProcessUtilities();
  ~TProcessUtilities() override;

  // Works the pending rows; "OK", or the collected answers ("|" + each).
  std::string Execute_Bulk() override;

  // The keyword table (the built-in one unless a caller sets another) and
  // the CFDI extraction (the built-in one unless set).
  void SetCommandTable(TUtilityCommandTable table) { table_ = std::move(table); }
  void SetCfdiExtraction(TCfdiExtractionFactory factory) { extraction_factory_ = std::move(factory); }
  bool HasCfdiExtraction() const { return static_cast<bool>(extraction_factory_); }

  // CFDI refresh through the extraction, by the queue row's Id.
  std::string CFDIs_Update_Taxes(const std::string& AId);
  std::string CFDIs_Update_Combustibles(const std::string& AId);
  std::string CFDIs_Update_Nomina(const std::string& AId);
  std::string CFDIs_Update_ValesDespensa(const std::string& AId);

  // Fuel concepts, stimulus and summaries, by the queue row's Id.
  std::string CFDIs_Update_SumarizadoComplementoGasolina(const std::string& AId);
  std::string CFDIs_Calcula_Cuotas_Combustibles(const std::string& AId);
  // Concepts from the lines of the electronic_invoice row `AId`.
  std::string CFDIs_Update_SumarizadoGasolinaInvoiceDetail(const std::string& AId);

  // The SAT 69-B list and the company's blacklist, by the queue row's Id.
  std::string UploadBlackListSAT69B(const std::string& AId);
  std::string MarkBlackListSAT69B(const std::string& AId);
  std::string Fill_BlackList_Table(const std::string& AId);
  std::string SAT_BlackList_Table(const std::string& AId);

  // The monthly report of issued and cancelled CFD 2.0/2.2, attached zipped.
  std::string CFD22_SATReporteListado(const std::string& AId);
  // The n-th field (from 1) of a text split at "|".
  static std::string PipeField(std::string_view text, int n);

  // IServiceTR.DocumentCalc for every Status-5 treasury document of the
  // company: "OK" or the first failure.
  std::string Treasury_ReCalculate(const std::string& ACompany, const std::string& AStatus);

  // The ledger commands of TprocessGLEntryJournals, by the queue row's Id.
  std::string GLReportingExchange(const std::string& AId);
  std::string GLRenumbering(const std::string& AId);
  std::string GLSumDebitsCredits(const std::string& AId);

  // Maintenance of documents, ledger and server, by the queue row's Id unless
  // said otherwise. The document commands close their row themselves.
  std::string SyncBrulon_to_QEX_GL_AUx(const std::string& AId);
  std::string Open_GL(const std::string& AId);
  std::string Open_PS(const std::string& AId);
  std::string Open_TPC(const std::string& AId);
  std::string Open_EX(const std::string& AId);
  std::string Open_PY(const std::string& AId);
  std::string Change_PS(const std::string& AId);
  std::string Change_EX(const std::string& AId);
  std::string FillSalesTax(const std::string& ACompany);
  std::string CalcIVA_IEPS_ISR(const std::string& ACompany, const std::string& ATypeCode,
                               const std::string& AFromDate, const std::string& AToDate);
  // Paid totals of posted documents in four stages kept in the row's Status.
  std::string ApplyPP_to_PI(const std::string& ACompany, const std::string& ATypeCode, int AStatus,
                            const std::string& AId, const std::string& AFromDate, const std::string& AToDate);
  std::string Clear_Balance(const std::string& AId);
  std::string Delete_JE_Transactions(const std::string& AId);
  std::string GL_YearEnd(const std::string& AId);
  std::string GL_YearEndEarning(const std::string& AId);
  std::string Test_Runing(const std::string& AId);
  std::string Test_Thread(const std::string& AId);
  std::string Process_OnOff(const std::string& AId);
  std::string Clean_TaxId(const std::string& AId);
  std::string Approve_PS(const std::string& AId);
  std::string CopyJournals(const std::string& AId);
  // The tax id as Clean-TaxId stores it: no blanks or "/", "_", "&", "",
  // "-", "|", upper case.
  static std::string CleanTaxId(std::string_view tax_id);

  // The stimulus of one fuel concept; the Diesel form also sets its group.
  std::string CalculaEstimuloCombustible(const std::string& AConceptId);
  std::string CalculaEstimuloDiesel(const std::string& AConceptId);

 private:
  std::string CalculaEstimulo(const std::string& concept_id, bool diesel);
  std::string CalculaCuotasConceptos(const std::string& AId);
  std::string AcumulaCuotasDiesel(const std::string& AId);
  void RunRow(const TDataset& row, std::set<std::string>& not_built, std::string& collected);
  std::unique_ptr<TCfdiExtraction> NewExtraction();
  std::string OpenDocument(const std::string& id, std::string_view table, bool typed);
  std::string ChangeDocuments(const std::string& id, std::string_view table);
  std::string YearEnd(const std::string& id, bool earning);

  TUtilityCommandTable table_;
  TCfdiExtractionFactory extraction_factory_;
};

// "OK" when the Complemento element has a child whose name contains
// "EstadoDeCuentaCombustible" (any prefix), else "Error: Sin Complemento".
class TXMLNode;
std::string HasFuelStatementComplement(const TXMLNode& complemento);

}  // namespace brulon
