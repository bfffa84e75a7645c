/*
 * Imports queued Excel layouts of retirement-plan retentions. Execute_Bulk opens up to five queue
 * rows and hands each Id to Import_Layout_PlanesdeRetiro, which switches the session to the row's
 * company and runs ImportRequest inside WorkQueueRow. ImportRequest first reads all workbooks of
 * the attachment into memory through ReadLayout, and only when none failed writes the documents,
 * four table rows each, under one transaction guard. The kColumns table drives both the check for
 * missing columns and the conversion of cells, so a column is added in one place.
 */
#include "addons/denmoral/addon_Denmoral_processUtilities.h"

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "addons/frame/addon_frame.h"
#include "addons/frame/attachment_intake.h"
#include "addons/frame/sheet_loader.h"
#include "base/dataset.h"
#include "base/date_time.h"
#include "base/regional_format.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {

namespace {

constexpr std::string_view kBulkTag = "Taddon_Denmoral_processUtilities ";
constexpr std::string_view kTag = "Taddon_Denmoral_processUtilities.Import_Layout_PlanesdeRetiro";
constexpr std::string_view kSection = "DENMORAL";
constexpr std::string_view kSelectRow = "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*'";
// The order by Id settles which of several contacts with one tax id is used, because
// ContactsByTaxId keeps the first it meets.
constexpr std::string_view kSelectContacts =
    "SELECT [Id], [Tax_Id] FROM *database*.[contacts_legal_entities] WHERE [Company]='*company*' "
    "AND [Tax_Id] IS NOT NULL AND [Tax_Id]<>'' ORDER BY [Id]";

// Decides how ReadLayout converts a cell and what a blank one becomes: Text stays as typed, Number
// and MonthOrZero turn blank into 0, Date turns it into today, and Nationality gives 1 or 0.
enum class TKind { Text, Number, Date, Nationality, MonthOrZero };
enum class TTarget { Master, Detail, Retiros, RetirosDetail };

// The two names can differ, so neither may be derived from the other: "Nacionalidad" is stored in
// "Extranjero", "RFCRecep" in "User_Field1" and "montTotRet" in "montoTotRet".
struct TLayoutColumn {
  std::string_view name;    // in the layout
  TTarget table;
  std::string_view column;  // in the table
  TKind kind;
};

// The 33 columns in the order they are checked.
constexpr TLayoutColumn kColumns[] = {
    {"FechaExp", TTarget::Master, "DateTime", TKind::Date},
    {"Description", TTarget::Master, "Description", TKind::Text},
    {"CveRetenc", TTarget::Master, "CveRetenc", TKind::Text},
    {"DescRetenc", TTarget::Master, "DescRetenc", TKind::Text},
    {"Nacionalidad", TTarget::Master, "Extranjero", TKind::Nationality},
    {"RFCRecep", TTarget::Master, "User_Field1", TKind::Text},
    {"NomDenRazSocR", TTarget::Master, "User_Field2", TKind::Text},
    {"CURPR", TTarget::Master, "User_Field3", TKind::Text},
    {"NumRegldTrib", TTarget::Master, "NumRegIdTrib", TKind::Text},
    {"MesIni", TTarget::Master, "MesIni", TKind::MonthOrZero},
    {"MesFin", TTarget::Master, "MesFin", TKind::Text},
    {"Ejerc", TTarget::Master, "Ejerc", TKind::Text},
    {"montoTotOperacion", TTarget::Master, "montoTotOperacion", TKind::Number},
    {"montoTotGrav", TTarget::Master, "montoTotGrav", TKind::Number},
    {"montoTotExent", TTarget::Master, "montoTotExent", TKind::Number},
    {"montTotRet", TTarget::Master, "montoTotRet", TKind::Number},
    {"BaseRet", TTarget::Detail, "BaseRet", TKind::Number},
    {"Impuesto", TTarget::Detail, "Impuesto", TKind::Text},
    {"montoRet", TTarget::Detail, "montoRet", TKind::Number},
    {"TipoPagoRet", TTarget::Detail, "TipoPagoRet", TKind::Text},
    {"SistemaFinanc", TTarget::Retiros, "SistemaFinanc", TKind::Text},
    {"MontTotAportAnioInmAnterior", TTarget::Retiros, "MontTotAportAnioInmAnterior", TKind::Number},
    {"MontIntRealesDevengAniooInmAnt", TTarget::Retiros, "MontIntRealesDevengAniooInmAnt", TKind::Number},
    {"HuboRetirosAnioInmAntPer", TTarget::Retiros, "HuboRetirosAnioInmAntPer", TKind::Text},
    {"MontTotRetiradoAnioInmAntPer", TTarget::Retiros, "MontTotRetiradoAnioInmAntPer", TKind::Number},
    {"MontTotExentRetiradoAnioInmAnt", TTarget::Retiros, "MontTotExentRetiradoAnioInmAnt", TKind::Number},
    {"MontTotExedenteAnioInmAnt", TTarget::Retiros, "MontTotExedenteAnioInmAnt", TKind::Number},
    {"HuboRetirosAnioInmAnt", TTarget::Retiros, "HuboRetirosAnioInmAnt", TKind::Text},
    {"MontTotRetiradoAnioInmAnt", TTarget::Retiros, "MontTotRetiradoAnioInmAnt", TKind::Number},
    {"NumReferencia", TTarget::Retiros, "NumReferencia", TKind::Text},
    {"TipoAportacionODeposito", TTarget::RetirosDetail, "TipoAportacionODeposito", TKind::Text},
    {"MontAportODep", TTarget::RetirosDetail, "MontAportODep", TKind::Number},
    {"RFCFiduciaria", TTarget::RetirosDetail, "RFCFiduciaria", TKind::Text},
};

// One layout row as its four rows will hold it.
struct TRetentionRow {
  // These hold just the layout's columns; WriteRetention appends the keys, company and status.
  TFieldValues master, detail, retiros, retiros_detail;
  std::string receiver_tax_id;
};

// The last missing column in the check order, where the receiver's name is
// checked a second time right after "NumRegldTrib".
std::string MissingColumn(const TVirtualTable& layout) {
  // The loop doesn't stop at the first gap, so a later one overwrites it: with "MesIni" and
  // "BaseRet" both missing, the answer is "BaseRet".
  std::string missing;
  for (const TLayoutColumn& column : kColumns) {
    if (layout.FieldIndex(column.name) < 0) missing = column.name;
    // With "NomDenRazSocR" and "CURPR" both missing, this second look puts the name back over
    // "CURPR"; a gap after "NumRegldTrib" still replaces it.
    if (column.name == "NumRegldTrib" && layout.FieldIndex("NomDenRazSocR") < 0) missing = "NomDenRazSocR";
  }
  return missing;
}

// Looks at all the sheet's columns, not just those in kColumns, so a note in an extra column is
// enough to make the row a document.
bool BlankRow(const TVirtualTable& layout) {
  for (size_t i = 0; i < layout.FieldCount(); ++i)
    if (!Trim(NoNullString(layout.FieldByIndex(i))).empty()) return false;
  return true;
}

// The rows of a layout that passes, or the layout's failure text.
std::string ReadLayout(TVirtualTable& layout, const TRegionalFormat& format, std::vector<TRetentionRow>& rows) {
  const std::string missing = MissingColumn(layout);
  if (!missing.empty()) return "Error: Layout incorrecto falta columna " + missing;
  // Counts sheet rows for the failure texts, the first data row being 2. It advances in the loop's
  // step, which continue also runs, so blank rows count: with row 3 blank, a bad number just below
  // it is reported in row 4.
  int n = 2;
  for (layout.First(); !layout.Eof(); layout.Next(), ++n) {
    // A row left blank between filled ones is no document.
    if (BlankRow(layout)) continue;
    TRetentionRow row;
    for (const TLayoutColumn& column : kColumns) {
      const std::string text = layout.AsString(column.name);
      const std::string trimmed(Trim(text));
      Value value;
      switch (column.kind) {
        case TKind::Text:
          value = Value(text);
          break;
        case TKind::MonthOrZero:
          value = Value(trimmed.empty() ? std::string("0") : text);
          break;
        case TKind::Nationality:
          // An exact match: other case, added spaces or a blank cell all give 0.
          value = Value(text == "Extranjero" ? 1 : 0);
          break;
        case TKind::Number: {
          if (trimmed.empty()) {
            value = Value("0");
            break;
          }
          // The converted number stays text, so the amount isn't rounded by passing through a
          // double here.
          std::optional<std::string> plain = RegionalNumberText(trimmed, format);
          if (!plain)
            return "Error: Renglón " + std::to_string(n) + ": " + std::string(column.name) + " " + trimmed +
                   " no es un número";
          value = Value(*plain);
          break;
        }
        case TKind::Date: {
          if (trimmed.empty()) {
            // Dropping the fraction leaves the day without its time, so 45292.75 becomes 45292.
            value = Value::DateTime(std::floor(Now()));
            break;
          }
          std::optional<TDateTime> date = ReadRegionalDate(trimmed, format);
          if (!date)
            return "Error: Renglón " + std::to_string(n) + ": " + std::string(column.name) + " " + trimmed +
                   " no es una fecha";
          value = Value::DateTime(*date);
          break;
        }
      }
      TFieldValues* target = column.table == TTarget::Master    ? &row.master
                             : column.table == TTarget::Detail  ? &row.detail
                             : column.table == TTarget::Retiros ? &row.retiros
                                                                : &row.retiros_detail;
      target->emplace_back(std::string(column.column), std::move(value));
    }
    row.receiver_tax_id = layout.AsString("RFCRecep");
    rows.push_back(std::move(row));
  }
  return "OK";
}

// Stores one document as four linked rows: detail and retiros carry the master's Id, and
// retiros_detail that of retiros, which is why both Ids are made up front. It appends to the row's
// value lists, so a row can be written only once.
void WriteRetention(TZRKUserSession& db, const std::string& company, const std::string& request_id,
                    const std::string& receiver_id, TRetentionRow& row) {
  const int64_t number = TakeNextNumber(db, "next_numbers", "Sat_Cfdi_Retenciones_Pagos", company);
  const std::string master_id = db.NewId10();
  const std::string retiros_id = db.NewId10();
  // A document without a known receiver is still stored, but with status Error instead of New.
  // User_Field4 keeps the Id of the queue row it came from.
  row.master.insert(row.master.end(), {{"Type_Code", Value("RetPa")},
                                       {"Number", Value(number)},
                                       {"Receptor_Contact_Legal_Entity_Id", Value(receiver_id)},
                                       {"User_Field4", Value(request_id)},
                                       {"RetirosActivos", Value(1)},
                                       {"Status", Value(receiver_id.empty() ? QueueStatus::Error : QueueStatus::New)},
                                       {"Company", Value(company)},
                                       {"Id", Value(master_id)}});
  statements::Insert(db, "sat_cfdi_retenciones_pagos_master", row.master);
  row.detail.insert(row.detail.end(), {{"Sat_Cfdi_Retenciones_Pagos_Id", Value(master_id)},
                                       {"Company", Value(company)},
                                       {"Id", Value(db.NewId10())}});
  statements::Insert(db, "sat_cfdi_retenciones_pagos_detail", row.detail);
  row.retiros.insert(row.retiros.end(), {{"sat_cfdi_retenciones_pagos_Id", Value(master_id)},
                                         {"Company", Value(company)},
                                         {"Id", Value(retiros_id)}});
  statements::Insert(db, "sat_cfdi_retenciones_pagos_retiros", row.retiros);
  row.retiros_detail.insert(row.retiros_detail.end(), {{"sat_cfdi_retenciones_pagos_retiros_Id", Value(retiros_id)},
                                                       {"Company", Value(company)},
                                                       {"Id", Value(db.NewId10())}});
  statements::Insert(db, "sat_cfdi_retenciones_pagos_retiros_detail", row.retiros_detail);
}

// The company's contacts by tax id (as the database compares it, without
// case); the first of several with one tax id.
std::map<std::string, std::string> ContactsByTaxId(TZRKUserSession& db) {
  TQuery contacts{"contacts_legal_entities"};
  statements::Open(db, contacts, kSelectContacts, kTag);
  // Loaded once per request, so finding a receiver needs no query per row. emplace leaves an
  // existing key alone.
  std::map<std::string, std::string> by_tax_id;
  for (size_t i = 0; i < contacts.RecordCount(); ++i)
    by_tax_id.emplace(LowerCase(NoNullString(contacts.ValueAt(i, "Tax_Id"))), NoNullString(contacts.ValueAt(i, "Id")));
  return by_tax_id;
}

std::string ImportRequest(TZRKUserSession& db, const std::string& id, const std::string& company, bool test_mode) {
  addons::TAttachmentIntake intake(db);
  if (!intake.Take(id, {".XLS", ".XLSX"}, kTag)) return "Error: Zip Invalido";
  if (intake.Workbooks().empty()) return std::string(addons::kNoWorkbooks);
  // Read before any workbook is opened, so an EAddonSetting thrown here ends the request with
  // nothing read or written.
  const std::string test_tax_id = test_mode ? addons::RequireAddonSetting(db, kSection, "TestReceptorTaxId") : "";
  const TRegionalFormat format = addons::AddonRegionalFormat(db, kSection);

  std::vector<TRetentionRow> rows;
  std::string failures;
  for (const addons::TIntakeWorkbook& workbook : intake.Workbooks()) {
    addons::TAddonSheetLoader loader("Error: except ");
    std::string result;
    // An exception while opening becomes this workbook's failure text, and the loop goes on, so
    // one answer names all the failing workbooks, joined by "|".
    try {
      if (!loader.ConnectXLS(workbook.path)) result = "Error: except " + workbook.entry_name;
    } catch (const std::exception& e) {
      result = "Error: except " + std::string(e.what());
    }
    TVirtualTable layout;
    // An empty result means the workbook opened. Each later step runs only if the one before
    // succeeded, while CloseXLS runs in either case.
    if (result.empty()) result = loader.FillVirtualTable(true, layout, "", 5);
    loader.CloseXLS();
    if (result == "OK") result = ReadLayout(layout, format, rows);
    if (result != "OK") failures += (failures.empty() ? "" : "|") + addons::WorkbookFailure(result, workbook.entry_name);
  }
  // One bad workbook rejects the whole request: the rows already gathered, even those ReadLayout
  // added before it failed, are dropped here unwritten.
  if (!failures.empty()) return failures;

  const std::map<std::string, std::string> contacts = ContactsByTaxId(db);
  // Commit is reached only after all rows are written; an exception from WriteRetention leaves the
  // block before it.
  TTransactionGuard unit(db);
  for (TRetentionRow& row : rows) {
    // An empty tax id names no contact: no receipt goes to a contact without one.
    const std::string tax_id = test_mode ? test_tax_id : row.receiver_tax_id;
    std::string receiver;
    if (!Trim(tax_id).empty()) {
      auto found = contacts.find(LowerCase(tax_id));
      if (found != contacts.end()) receiver = found->second;
    }
    WriteRetention(db, company, id, receiver, row);
  }
  unit.Commit();
  return "OK";
}

}  // namespace

// Returns the failure text if the queue can't be opened, otherwise an empty string, also when no
// row was waiting. The answers of the single imports are not part of it.
std::string Taddon_Denmoral_processUtilities::Execute_Bulk() {
  TZRKUserSession& db = session();
  TQuery pending{"process"};
  TQueueSelection selection;
  selection.process_type = "Addons";
  selection.parameter0 = "Layout_Denmoral_PlanesdeRetiro";
  selection.max_rows = 5;
  const std::string selected = OpenQueueRows(db, pending, selection, kBulkTag);
  if (!IsOkResult(selected)) {
    LogQueueFailure(db, kBulkTag, selected);
    return selected;
  }
  for (pending.First(); !pending.Eof(); pending.Next()) Import_Layout_PlanesdeRetiro(pending.AsString("Id"));
  return {};
}

std::string Taddon_Denmoral_processUtilities::Import_Layout_PlanesdeRetiro(const std::string& id) {
  TZRKUserSession& db = session();
  TQuery request{"process"};
  std::string result = db.OpenDataset(request, kSelectRow, "", id, kTag);
  if (!IsOkResult(result)) return result;
  if (request.IsEmpty()) return "Error: No recs";
  const std::string company = request.AsString("Company");
  const bool test_mode = UpperCase(request.AsString("Parameters_1")) == "TEST";

  // kSelectContacts has a *company* placeholder but is opened with no company argument, so the
  // session must be set to the row's company before ImportRequest runs.
  const std::string session_company = db.CompanyId();
  db.SetCompanyId(company);
  // The receipts and the row's end stay together or not at all.
  result = WorkQueueRow(
      db, id, kTag,
      [&]() -> std::string {
        // Exceptions are turned into answers here, so that WorkQueueRow receives a text in these
        // cases too. A settings error is answered with its own words; other exceptions are worded
        // by InterruptedAnswer.
        try {
          return ImportRequest(db, id, company, test_mode);
        } catch (const addons::EAddonSetting& e) {
          return e.what();
        } catch (const std::exception& e) {
          return addons::InterruptedAnswer("", e.what());
        }
      },
      TFinishOptions{false, {}});
  // Execute_Bulk works several rows on this one session, so the company it started with is put
  // back before the next.
  db.SetCompanyId(session_company);
  return result;
}

}  // namespace brulon
