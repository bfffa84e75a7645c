// Further SAT journal nodes of imported journal lines: the other payment
// method of lines settled by compensation, the foreign invoice of payable
// lines of foreign vendors, and the CFDIs that the customer's collections
// spreadsheet carries from the invoiced journals to the journals that
// collected them. Every line, invoice and contact is looked up in the
// company of the line or queue row at hand: another company's document of
// the same number or UUID is none of its business.
#include <optional>
#include <stdexcept>
#include <vector>

#include "addons/falbrook/falbrook_addon.h"
#include "addons/falbrook/falbrook_archive.h"
#include "addons/frame/addon_frame.h"
#include "addons/frame/addon_intake.h"
#include "addons/frame/sheet_loader.h"
#include "base/numbers.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/spreadsheet_loader.h"

namespace brulon {

namespace {

constexpr std::string_view kOtherPaymentTag = "Taddon_falbrook_processFiles CFDI_Update_OtherPayment";
constexpr std::string_view kForeignLineTag = "Taddon_falbrook_processFiles Update_Foreign_Invoices";
constexpr std::string_view kForeignContactTag = "Taddon_falbrook_processFiles Update_Foreign_Invocie";
constexpr std::string_view kCollectTag = "Taddon_falbrook_processFiles CFDI_Update_Collect";

constexpr std::string_view kSelectCompany = "SELECT [Tax_Id] FROM *database*.[legal_entities] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectLine =
    "SELECT * FROM *database*.[gl_journals_import_detail] WHERE [Id]='*currentid*' AND [Company]='*rowcompany*'";
constexpr std::string_view kSelectAnyLine =
    "SELECT * FROM *database*.[gl_journals_import_detail] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectInvoice =
    "SELECT [Sender_TaxId], [Sender_Name], [Receptor_Name], [Receptor_TaxId], [Total_Amount], [Currency_Id], "
    "[Currency_Exchange] FROM *database*.[electronic_invoice] WHERE [UUID]='*currentid*' AND [Company]='*rowcompany*' "
    "ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectContact =
    "SELECT [Tax_Id], [xx_foreign_invoice] FROM *database*.[contacts_legal_entities] "
    "WHERE [Id]='*currentid*' AND [Company]='*rowcompany*'";
// The lines of one journal number, in the order they were loaded.
constexpr std::string_view kSelectJournal =
    "SELECT [Id], [UUID_CFDI], [RFC_CFDI], [MontoTotal_CFDI], [Moneda_CFDI], [TipCamb_CFDI], [Status] "
    "FROM *database*.[gl_journals_import_detail] WHERE [NumUnidenPol]='*currentid*' AND [Company]='*rowcompany*' "
    "ORDER BY [Id]";

constexpr std::string_view kCompensation = "17";  // SAT payment form of a compensation
// Imported lines: exported (10) or done (70) lines that a collection links
// become 11; lines of other states keep theirs.
constexpr int kLineExported = 10;
constexpr int kLineDone = 70;
constexpr int kLineCollected = 11;
constexpr std::string_view kCannotOpen = "No se puede abrir el archivo de Excel ";
constexpr std::string_view kWrongFormat = "Error en formato archivo";
constexpr std::string_view kDocumentColumn = "documentno";
constexpr std::string_view kClearingColumn = "clrng doc.";

// A stored amount; empty counts as 0.
TCurrency Amount(const Value& value) { return value.IsNull() ? TCurrency() : value.AsCurrency(); }

// An exchange rate; empty or 0 counts as 1.
TCurrency Rate(const Value& value) {
  const TCurrency rate = Amount(value);
  return rate == TCurrency() ? TCurrency::FromRaw(10000) : rate;
}

TCurrency Absolute(TCurrency value) { return value < TCurrency() ? -value : value; }

// A read or call of the collection that failed: the spreadsheet is undone
// and the queue row ends at 9 with this text.
class ECollectionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a collected CFDI writes into the lines of the collecting journal:
// the invoice's values, or, for a UUID the company has no invoice of, those
// of the invoiced line that carries it.
struct TCollectedCfdi {
  std::string uuid;
  Value rfc, total, currency, exchange;
};

// The trimmed text of the current row's cell in `field`; empty when the
// sheet lacks the column (-1).
std::string Cell(const TVirtualTable& sheet, int field) {
  return field < 0 ? std::string() : std::string(Trim(NoNullString(sheet.FieldByIndex(static_cast<size_t>(field)))));
}

// The column whose title, trimmed and lower-cased, is `title`; -1 for none.
int FieldByTitle(const TVirtualTable& sheet, std::string_view title) {
  for (size_t field = 0; field < sheet.FieldCount(); ++field)
    if (LowerCase(Trim(sheet.Field(field).name)) == title) return static_cast<int>(field);
  return -1;
}

// Walks the rows of one collections sheet inside the spreadsheet's unit of
// work. Throws ECollectionFailure when a read or a call fails.
class TCollectionSheet {
 public:
  TCollectionSheet(Taddon_falbrook_processFiles& addon, TZRKUserSession& db, std::string process_id,
                   std::string company)
      : addon_(addon), db_(db), process_id_(std::move(process_id)), company_(std::move(company)) {}

  // False when the first data row has no document number: the sheet is not
  // a collections list and nothing of it is linked.
  bool Walk(TVirtualTable& sheet) {
    const int document_field = FieldByTitle(sheet, kDocumentColumn);
    const int clearing_field = FieldByTitle(sheet, kClearingColumn);
    int row_counter = 0;
    for (sheet.First(); !sheet.Eof(); sheet.Next()) {
      ++row_counter;
      const std::string document = Cell(sheet, document_field);
      if (document.empty()) {
        if (row_counter == 1) return false;
        continue;
      }
      const std::string clearing = Cell(sheet, clearing_field);
      // An empty clearing document names no journal.
      if (clearing.empty()) continue;
      try {
        for (const TCollectedCfdi& cfdi : InvoicedCfdis(document)) Collect(cfdi, clearing);
      } catch (const std::exception& error) {
        throw ECollectionFailure(std::string(error.what()) + " Ln. " + std::to_string(row_counter));
      }
    }
    return true;
  }

 private:
  void Open(TQuery& query, std::string_view sql, std::string_view current_id) {
    const std::string answer =
        db_.OpenDataset(query, sql, "", current_id, kCollectTag, {statements::Param("rowcompany", company_)});
    if (!IsOkResult(answer)) throw std::runtime_error(answer);
  }

  // The distinct UUIDs of the invoiced journal, in the order its lines met them.
  std::vector<TCollectedCfdi> InvoicedCfdis(const std::string& document) {
    TQuery lines{"gl_journals_import_detail"};
    Open(lines, kSelectJournal, document);
    std::vector<TCollectedCfdi> cfdis;
    for (lines.First(); !lines.Eof(); lines.Next()) {
      const std::string uuid = lines.AsString("UUID_CFDI");
      if (uuid.empty()) continue;
      bool known = false;
      for (const TCollectedCfdi& cfdi : cfdis) known = known || SameText(cfdi.uuid, uuid);
      if (known) continue;
      cfdis.push_back({uuid, lines.FieldByName("RFC_CFDI"), lines.FieldByName("MontoTotal_CFDI"),
                       lines.FieldByName("Moneda_CFDI"), lines.FieldByName("TipCamb_CFDI")});
    }
    return cfdis;
  }

  void Collect(TCollectedCfdi cfdi, const std::string& clearing) {
    TQuery invoice{"electronic_invoice"};
    Open(invoice, kSelectInvoice, cfdi.uuid);
    if (!invoice.IsEmpty()) {
      cfdi.rfc = invoice.FieldByName("Receptor_TaxId");  // the customer
      cfdi.total = invoice.FieldByName("Total_Amount");
      cfdi.currency = invoice.FieldByName("Currency_Id");
      cfdi.exchange = invoice.FieldByName("Currency_Exchange");
    }
    const TCurrency total = Amount(cfdi.total);
    TQuery lines{"gl_journals_import_detail"};
    Open(lines, kSelectJournal, clearing);
    for (lines.First(); !lines.Eof(); lines.Next()) {
      const std::string id = lines.AsString("Id");
      TFieldValues values;
      Value exchange = lines.FieldByName("TipCamb_CFDI");
      if (lines.AsString("UUID_CFDI").empty()) {
        exchange = Value(Rate(cfdi.exchange));
        values = {{"UUID_CFDI", Value(cfdi.uuid)}, {"RFC_CFDI", cfdi.rfc}, {"MontoTotal_CFDI", Value(total)},
                  {"Moneda_CFDI", cfdi.currency}, {"TipCamb_CFDI", exchange}};
      }
      values.emplace_back("Process_Id", Value(process_id_));
      const Value& status = lines.FieldByName("Status");
      if (!status.IsNull() && (status.AsInteger() == kLineExported || status.AsInteger() == kLineDone))
        values.emplace_back("Status", Value(kLineCollected));
      RequireOk(db_.UpdateRow("gl_journals_import_detail", id, values));
      const std::string answer = addon_.CFDI_Update_transaction(id, cfdi.uuid, NoNullString(cfdi.rfc), total,
                                                                NoNullString(cfdi.currency), Rate(exchange),
                                                                process_id_);
      if (!IsOkResult(answer)) throw std::runtime_error(answer + ": the CFDI rows of the line " + id + " cannot be read");
    }
  }

  Taddon_falbrook_processFiles& addon_;
  TZRKUserSession& db_;
  std::string process_id_;
  std::string company_;
};

}  // namespace

std::string Taddon_falbrook_processFiles::CFDI_Update_OtherPayment(const std::string& vid,
                                                                   const std::string& company) {
  TZRKUserSession& db = session();
  const TSqlParams in_company = {statements::Param("rowcompany", company)};
  TQuery own{"legal_entities"};
  std::string answer = db.OpenDataset(own, kSelectCompany, "", company, kOtherPaymentTag);
  if (!IsOkResult(answer)) return answer;
  const std::string own_tax_id = own.IsEmpty() ? std::string() : own.AsString("Tax_Id");

  TQuery line{"gl_journals_import_detail"};
  answer = db.OpenDataset(line, kSelectLine, "", vid, kOtherPaymentTag, in_company);
  if (!IsOkResult(answer)) return answer;
  if (line.IsEmpty() || line.AsString("UUID_CFDI").empty()) return "OK";

  TQuery invoice{"electronic_invoice"};
  answer = db.OpenDataset(invoice, kSelectInvoice, "", line.AsString("UUID_CFDI"), kOtherPaymentTag, in_company);
  if (!IsOkResult(answer) || invoice.IsEmpty()) return answer;
  // Always the other party of the CFDI.
  const std::string beneficiary = invoice.AsString("Sender_TaxId") != own_tax_id ? invoice.AsString("Sender_Name")
                                                                                 : invoice.AsString("Receptor_Name");
  RequireOk(db.UpdateRow("gl_journals_import_detail", line.AsString("Id"),
                         {{"MetPagoPol_Otro", Value(kCompensation)},
                          {"Fecha_Otro", line.FieldByName("Fecha_Poliza")},
                          {"Benef_Otro", Value(beneficiary)},
                          {"RFC_Otro", line.FieldByName("RFC_CFDI")},
                          {"Monto_Otro", line.FieldByName("MontoTotal_CFDI")},
                          {"Moneda_Otro", line.FieldByName("Moneda_CFDI")},
                          {"TipCamb_Otro", line.FieldByName("TipCamb_CFDI")}}));
  return "OK";
}

std::string Taddon_falbrook_processFiles::Update_Foreign_Invoice(const std::string& vid) {
  // A line that cannot be given its node stays as it is, so that the chain
  // selects it again in the next run.
  try {
    TZRKUserSession& db = session();
    TQuery line{"gl_journals_import_detail"};
    statements::Open(db, line, kSelectAnyLine, kForeignLineTag, vid);
    if (line.IsEmpty()) throw std::runtime_error("no such line");
    TQuery contact{"contacts_legal_entities"};
    statements::Open(db, contact, kSelectContact, kForeignContactTag, line.AsString("xx_vendor"),
                     {statements::Param("rowcompany", line.AsString("Company"))});
    if (contact.IsEmpty()) throw std::runtime_error("the vendor " + line.AsString("xx_vendor") + " is no contact");
    const Value& foreign_invoice = contact.FieldByName("xx_foreign_invoice");

    const TCurrency debit_credit = Amount(line.FieldByName("Debe")) + Amount(line.FieldByName("Haber"));
    TFieldValues values = {{"NumFactExt", line.FieldByName("xx_reference")},
                           {"TaxID_Ext", contact.FieldByName("Tax_Id")}};
    if (!foreign_invoice.IsNull() && foreign_invoice.AsInteger() != 0) {
      values.emplace_back("MontoTotal_Ext", Value(debit_credit));
      values.emplace_back("Moneda_Ext", Value("MXN"));
      values.emplace_back("TipCamb_Ext", Value(TCurrency::FromRaw(10000)));
    } else {
      const TCurrency foreign_amount = Absolute(Amount(line.FieldByName("xx_AmountLCurr2")));
      if (foreign_amount == TCurrency()) throw std::runtime_error("no amount in the second local currency");
      values.emplace_back("MontoTotal_Ext", Value(foreign_amount));
      values.emplace_back("Moneda_Ext", line.FieldByName("xx_LCur2"));
      // Four decimals, ties to even.
      values.emplace_back("TipCamb_Ext", Value(debit_credit / foreign_amount));
    }
    RequireOk(db.UpdateRow("gl_journals_import_detail", vid, values));
  } catch (const std::exception& error) {
    WriteLog(std::string(kForeignLineTag) + " " + vid + ": " + error.what());
  }
  return "OK";
}

std::string Taddon_falbrook_processFiles::CFDI_Update_Collect(const std::string& vId) {
  TZRKUserSession& db = session();
  // The spreadsheets' links and the row's end are one unit.
  return falbrook::WorkOwnRow(db, vId, kCollectTag, [&]() -> falbrook::TRowEnd {
    using falbrook::TRowEnd;
    TAddonIntake intake(db, kCollectTag);
    if (!intake.ReadRow(vId)) return TRowEnd::Waits("Error: No recs");
    const std::string company = intake.Row().AsString("Company");
    if (std::optional<TRowEnd> refused = falbrook::UnpackSpreadsheets(intake, vId, {".XLS", ".XLSX"})) return *refused;
    // Without a spreadsheet the row would wait forever.
    if (intake.Entries().empty()) return TRowEnd::Finish(std::string(addons::kNoWorkbooks));

    std::string result = "OK";
    std::string outcome = "OK";
    for (const TIntakeEntry& entry : intake.Entries()) {
      // Once a spreadsheet has failed the later ones are not loaded.
      if (!IsOkResult(outcome)) break;
      try {
        if (!ConnectXLS(entry.file.string())) {
          result = outcome = std::string(kCannotOpen) + entry.file.string();
          break;
        }
        const std::string loaded = XlsSheetToVirtualTable(true, datasetExcel, sheet_loader_->Xls(), "");
        if (!IsOkResult(loaded)) throw ECollectionFailure(loaded);
        // A sheet that is no collections list stops at its first row, before
        // anything is written.
        bool collections_list = true;
        RunUnitOfWork(db, [&] { collections_list = TCollectionSheet(*this, db, vId, company).Walk(datasetExcel); });
        if (!collections_list) {
          sheet_loader_->CloseXLS();
          TRowEnd end = TRowEnd::Ended(QueueStatus::Error, std::string(kWrongFormat));
          end.answer = result;
          return end;
        }
      } catch (const std::exception& error) {
        outcome = addons::WorkbookFailure(falbrook::ErrorText(error.what()), entry.entry_name);
        WriteLog(std::string(kCollectTag) + ": " + outcome);
      }
    }
    if (sheet_loader_) sheet_loader_->CloseXLS();
    TRowEnd end = TRowEnd::Finish(outcome);
    end.answer = result;
    return end;
  });
}

}  // namespace brulon
