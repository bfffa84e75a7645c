// Cancellation lists: CFDIs cancelled elsewhere get Status 75 here. Two
// spreadsheet lists (the company's own CFDIs by series and number, vendors'
// CFDIs by UUID) found in the invoice cache, and a tilde-separated text list
// found by UUID in the row's company.
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "addons/frame/addon_intake.h"
#include "addons/falbrook/falbrook_addon.h"
#include "addons/falbrook/falbrook_archive.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/spreadsheet_loader.h"
#include "office/spreadsheet_readers.h"
#include "office/spreadsheet_workbook.h"

namespace brulon {

namespace {

using falbrook::kInvalidZip;

constexpr std::string_view kTag = "Taddon_falbrook_processFiles";
constexpr std::string_view kTextTag = "Taddon_falbrook_processFiles CFDI_Cancel_TXT";
constexpr std::string_view kSelectCompanyTaxId = "SELECT [Tax_Id] FROM *database*.[legal_entities] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectByUuid =
    "SELECT [Id] FROM *database*.[electronic_invoice] WHERE [UUID]='*currentid*' AND [Company]='*rowcompany*'";
// Ids of the code's own cache, a few hundred at a time.
constexpr std::string_view kCancelIds =
    "UPDATE *database*.[electronic_invoice] SET [Status]=75 WHERE [Company]='*rowcompany*' AND [Id] IN (*ids*)";
constexpr size_t kIdsPerStatement = 500;

constexpr std::string_view kConnectionError = "error connection to db";
constexpr std::string_view kInvalidArchive = "Archivo Inválido...";
constexpr std::string_view kUnknownError = "Error desconocido";
constexpr std::string_view kCannotLoad = "Error: No se puede cargar el archivo";

// The row keeps its Delivery_DateTime.
const TFinishOptions kNoDeliveryTime{false, std::nullopt};

// The message a row keeps while it stays at 10 for the next run.
void NoteOnWaitingRow(TZRKUserSession& db, const std::string& id, std::string_view message) {
  RequireOk(db.UpdateRow("process", id, {{"Last_Status_Info", Value(message)}}));
}

// Status 75 for the invoices found, all of them or none.
void CancelInvoices(TZRKUserSession& db, const std::string& company, const std::vector<std::string>& ids) {
  TTransactionGuard unit(db);
  for (size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
    std::string list;
    for (size_t i = first; i < ids.size() && i < first + kIdsPerStatement; ++i)
      list += (list.empty() ? "'" : ",'") + ids[i] + "'";
    statements::Exec(db, kCancelIds, {statements::Param("rowcompany", company), statements::Param("ids", list)});
  }
  unit.Commit();
}

}  // namespace

std::string Taddon_falbrook_processFiles::ConnectFile(const std::string& Filename, const std::string& sheetName) {
  try {
    TXlsWorkbook workbook = TXlsWorkbook::Open(Filename);
    // Sheets are named without regard to case, as the spreadsheet drivers do.
    std::string sheet;
    for (int i = 1; i <= workbook.SheetCount() && sheet.empty(); ++i) {
      workbook.SetActiveSheet(i);
      if (SameText(workbook.SheetName(), sheetName)) sheet = workbook.SheetName();
    }
    if (sheet.empty()) return std::string(kConnectionError);
    return XlsSheetToVirtualTable(true, datasetExcel, &workbook, sheet) == "OK" ? "OK" : std::string(kConnectionError);
  } catch (const std::exception&) {
    return std::string(kConnectionError);
  }
}

std::string Taddon_falbrook_processFiles::CFDI_Cancel_FLB(const std::string& vid) {
  return CancelFromSpreadsheets(vid, false);
}

std::string Taddon_falbrook_processFiles::CFDI_Cancel_Vendor(const std::string& vid) {
  return CancelFromSpreadsheets(vid, true);
}

std::string Taddon_falbrook_processFiles::CancelFromSpreadsheets(const std::string& vid, bool vendor_list) {
  TZRKUserSession& db = session();
  // The cancellations and the row's end are one unit.
  return falbrook::WorkOwnRow(db, vid, kTag, [&]() -> falbrook::TRowEnd {
    using falbrook::TRowEnd;
    // 2. and 3. The row and its company.
    TAddonIntake intake(db, kTag);
    if (!intake.ReadRow(vid)) return TRowEnd::Waits("Error: No recs");
    const std::string company = intake.Row().AsString("Company");

    // 4. The company's tax id; a failed read is the outcome.
    TQuery legal_entity{"legal_entities"};
    const std::string read = db.OpenDataset(legal_entity, kSelectCompanyTaxId, "", company, "");
    if (!IsOkResult(read)) return TRowEnd::Finish(read);
    const std::string company_tax_id(legal_entity.IsEmpty() ? "" : Trim(legal_entity.AsString("Tax_Id")));

    // 5.1 to 5.3 The archive and its Excel 97-2003 workbooks. An archive
    // that is none waits at 10 for the next run; one with a hostile entry fails.
    intake.ReadFirstAttachment(vid);
    switch (intake.Unpack({".XLS"})) {
      case TIntakeOutcome::NotZip:
        return TRowEnd::Waits(std::string(kInvalidZip), std::string(kInvalidZip));
      case TIntakeOutcome::UnsafeEntry:
        return TRowEnd::Finish(std::string(kInvalidZip) + " " + intake.Problem());
      case TIntakeOutcome::Ok:
        break;
    }

    // 5.4 Each workbook's sheet against the company's invoice cache.
    falbrook::TInvoiceCache& cache = InvoiceCache(company);
    std::vector<std::string> found;
    std::unordered_set<std::string> taken;
    for (const TIntakeEntry& entry : intake.Entries()) {
      if (ConnectFile(entry.file.string(), vendor_list ? "Datos" : "Comprobantes") != "OK") continue;
      for (datasetExcel.First(); !datasetExcel.Eof(); datasetExcel.Next()) {
        const falbrook::TCachedInvoice* invoice = nullptr;
        if (vendor_list) {
          invoice = cache.FindByUuid(Trim(datasetExcel.AsString("folio fiscal")));
        } else {
          const std::string serie(Trim(datasetExcel.AsString("serie")));
          const std::optional<int64_t> folio = ParseInteger(Trim(datasetExcel.AsString("folio")));
          if (folio) invoice = cache.FindBySerieNumberSender(serie, *folio, company_tax_id);
        }
        if (invoice && taken.insert(invoice->Id).second) found.push_back(invoice->Id);
      }
    }
    CancelInvoices(db, company, found);
    // 6. and 7.
    return TRowEnd::Finish("OK");
  });
}

std::string Taddon_falbrook_processFiles::CFDI_Cancel_TXT(const std::string& Process_Id) {
  TZRKUserSession& db = session();
  // 1. The row and its company.
  TAddonIntake intake(db, kTextTag);
  if (!intake.ReadRow(Process_Id)) return "Error: No recs";
  const std::string company = intake.Row().AsString("Company");
  auto fail = [&](std::string_view result) {
    const std::string ended = FinishQueueRowWithStatus(db, Process_Id, QueueStatus::Error, result, kNoDeliveryTime);
    if (!IsOkResult(ended)) throw falbrook::TRowNotEnded(ended);
    return std::string(result);
  };

  // 2. to 4. The archive and its text files.
  intake.ReadFirstAttachment(Process_Id);
  if (intake.Unpack({".TXT"}) != TIntakeOutcome::Ok) return fail(kInvalidArchive);
  if (intake.Entries().empty()) {
    NoteOnWaitingRow(db, Process_Id, kUnknownError);
    return std::string(kUnknownError);
  }

  // 5. Every line of every file, applied together or not at all.
  const TRegionalFormat format = RegionalFormat();
  try {
    TTransactionGuard unit(db);
    for (const TIntakeEntry& entry : intake.Entries()) {
      TXlsWorkbook text = ReadCsvWorkbook(ReadFileBytes(entry.file), entry.name, '~');
      for (int row = 2; row <= text.RowCount(); ++row) {
        if (text.RowColCount(row) == 0) continue;
        const std::string uuid(Trim(text.CellText(row, 1)));
        const std::optional<TDateTime> cancelled = ReadRegionalDate(Trim(text.CellText(row, 12)), format);
        if (!cancelled) throw std::runtime_error("field 12 of line " + std::to_string(row) + " is no date");
        TQuery invoices{"electronic_invoice"};
        statements::Open(db, invoices, kSelectByUuid, kTextTag, uuid, {statements::Param("rowcompany", company)});
        if (invoices.RecordCount() != 1) continue;  // none, or no telling which
        statements::Update(db, "electronic_invoice", invoices.AsString("Id"),
                           {{"Status", Value(QueueStatus::Reversed)},
                            {"Cancel_DateTime", Value::DateTime(*cancelled)},
                            {"Cancel_User_Id", Value(Process_Id)}});
      }
    }
    unit.Commit();
  } catch (const std::exception&) {
    return fail(kCannotLoad);
  }
  // 6. The run order closes the row on "OK".
  return "OK";
}

}  // namespace brulon
