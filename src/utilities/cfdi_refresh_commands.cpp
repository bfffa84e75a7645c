// CFDI refresh commands: taxes, fuel, payroll and meal-voucher complements of
// stored CFDIs read again through the CFDI extraction.
#include <stdexcept>

#include "base/dataset.h"
#include "base/strings.h"
#include "cfdi/model/cfdi_classification.h"
#include "cfdi/model/cfdi_documents.h"
#include "db/process_queue.h"
#include "db/user_session.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

// Runs four queue commands that select stored invoices and hand them one by one to an extraction
// object from NewExtraction. Three of them start in OpenMonth, which reads the queue row, checks
// its month and opens the invoices; the fuel command instead takes whatever the company has
// waiting, in batches. A missing row or a wrong month is answered with a text, while a failed
// query or update becomes an exception in Check. The outcome for a single invoice goes into its
// Status_Process, except in the payroll command.
constexpr std::string_view kTagTaxes = "TProcessUtilities.CFDIs_Update_Taxes";
constexpr std::string_view kTagNomina = "TProcessUtilities.CFDIs_Update_Nomina";
constexpr std::string_view kProcessing = "PROCESANDO REGISTROS";

constexpr std::string_view kSelectStampedOfMonth =
    "SELECT * FROM *database*.[electronic_invoice] WHERE [Company] = '*company*' AND [Status] = 70 "
    "AND [DateTime] >= '*from*' AND [DateTime] < '*to*'";
// Status_Process 60 is the waiting mark. SetStatusProcess later writes 0 over it, which takes the
// invoice out of the next selection.
constexpr std::string_view kSelectWaitingFuel =
    "SELECT [Id] FROM *database*.[electronic_invoice] WHERE [Company] = '*company*' AND [Status_Process] = 60 "
    "ORDER BY [Id] LIMIT 1000";
constexpr std::string_view kSelectPayrollOfMonth =
    "SELECT * FROM *database*.[electronic_invoice] WHERE [Company] = '*company*' AND [Status] = 70 "
    "AND [Type_Code] IN ('ECfdi33No', 'ECfdi33NoR', 'ECfdi40No', 'ECfdi40NoR') "
    "AND [DateTime] >= '*from*' AND [DateTime] < '*to*'";

// Turns a result text that is not OK into an exception, so a failed query or update stops the
// command instead of passing unseen.
void Check(const std::string& result) {
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

// RangeParams fills *from* and *to*, the half-open bounds the month queries compare with;
// *company* has to be added for the same queries.
TSqlParams CompanyMonth(const std::string& company, const TYearMonth& month) {
  TSqlParams params = month.RangeParams();
  params.push_back({"*company*", company});
  return params;
}

void SetStatusProcess(TZRKUserSession& session, const std::string& invoice_id, bool ok) {
  Check(session.UpdateRow("electronic_invoice", invoice_id, {{"Status_Process", Value(ok ? 0 : 9)}}));
}

// The invoices of the queue row's company and month with `sql`; false (and
// `answer` set) when the row is missing or its month is not one.
bool OpenMonth(TZRKUserSession& session, const std::string& id, std::string_view sql, std::string_view tag,
               TQuery& invoices, std::string& answer) {
  TQuery row{std::string(tag)};
  if (!ReadUtilityRow(session, row, id, tag)) {
    answer = kNoRecs;
    return false;
  }
  auto month = ReadYearMonth(row.AsString("Parameters_1"), row.AsString("Parameters_2"));
  if (!month) {
    answer = kBadYearMonth;
    return false;
  }
  // Finding no invoices is not a failure here: the dataset is then empty and the caller decides
  // what to answer.
  Check(session.OpenDataset(invoices, sql, "", "", tag, CompanyMonth(row.AsString("Company"), *month)));
  return true;
}

}  // namespace

std::string TProcessUtilities::CFDIs_Update_Taxes(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery invoices{std::string(kTagTaxes)};
  std::string answer;
  if (!OpenMonth(db, AId, kSelectStampedOfMonth, kTagTaxes, invoices, answer)) return answer;
  // Made only after OpenMonth has accepted the row, so a wrong month creates no extraction.
  auto extraction = NewExtraction();
  for (invoices.First(); !invoices.Eof(); invoices.Next()) {
    const std::string id = invoices.AsString("Id");
    const std::string version = CfdiXmlVersion(invoices.AsString("XML"));
    std::string result;
    if (version == "2.0" || version == "2.2" || version == "3.0" || version == "3.2")
      result = extraction->CFDIs_Update_Taxes_32(id);
    else if (version == "3.3")
      result = extraction->CFDIs_Update_Taxes_33(id);
    else  // 4.0, no version attribute, or no CFDI at all
      result = extraction->CFDIs_Update_Taxes_40(id);
    // A refresh that answers with an error marks this invoice with 9 and the loop goes on, so it
    // does not hold back the others and the command still answers "OK".
    SetStatusProcess(db, id, IsOkResult(result));
  }
  return "OK";
}

std::string TProcessUtilities::CFDIs_Update_Combustibles(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTagTaxes)};
  if (!ReadUtilityRow(db, row, AId, kTagTaxes)) return std::string(kNoRecs);
  TQuery invoices{std::string(kTagTaxes)};
  Check(db.OpenDataset(invoices, kSelectWaitingFuel, "", "", kTagTaxes, {{"*company*", row.AsString("Company")}}));
  // An empty batch is what ends the work. With 2500 invoices waiting, three calls take 1000, 1000
  // and 500 and answer kProcessing; the fourth finds none and answers "OK".
  if (invoices.IsEmpty()) return "OK";
  auto extraction = NewExtraction();
  for (invoices.First(); !invoices.Eof(); invoices.Next()) {
    const std::string id = invoices.AsString("Id");
    extraction->CFDIs_Update_ComplementoGasolina(id);
    // The extraction leaves the waiting state itself; made sure here so that a
    // failing extraction cannot keep a batch selected for ever.
    SetStatusProcess(db, id, true);
  }
  return std::string(kProcessing);
}

std::string TProcessUtilities::CFDIs_Update_Nomina(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery invoices{std::string(kTagNomina)};
  std::string answer;
  if (!OpenMonth(db, AId, kSelectPayrollOfMonth, kTagNomina, invoices, answer)) return answer;
  if (invoices.IsEmpty()) return "OK";
  auto extraction = NewExtraction();
  TCfdi33 cfdi33;
  TCfdi40 cfdi40;
  for (invoices.First(); !invoices.Eof(); invoices.Next()) {
    const std::string id = invoices.AsString("Id");
    // kSelectPayrollOfMonth admits only 33 and 40 type codes, so a code without "33" is a 4.0
    // document. Another version added to that list would need its own branch here.
    if (invoices.AsString("Type_Code").find("33") != std::string::npos) {
      cfdi33.LoadFromString(invoices.AsString("XML"));
      extraction->CFDIs_Update_ComplementoNomina(cfdi33, id);
    } else {
      cfdi40.LoadFromString(invoices.AsString("XML"));
      extraction->CFDIs_Update_ComplementoNomina40(cfdi40, id);
    }
  }
  return std::string(kProcessing);
}

// Shares its selection with CFDIs_Update_Taxes, and the Status_Process marks too: whichever
// command runs later overwrites the mark the earlier one left on an invoice.
std::string TProcessUtilities::CFDIs_Update_ValesDespensa(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery invoices{std::string(kTagTaxes)};
  std::string answer;
  if (!OpenMonth(db, AId, kSelectStampedOfMonth, kTagTaxes, invoices, answer)) return answer;
  if (invoices.IsEmpty()) return "OK";
  auto extraction = NewExtraction();
  for (invoices.First(); !invoices.Eof(); invoices.Next()) {
    const std::string id = invoices.AsString("Id");
    SetStatusProcess(db, id, IsOkResult(extraction->CFDIs_Update_ComplementoValesdeDespensa(id)));
  }
  return "OK";
}

}  // namespace brulon
