#pragma once
// The payment-complement process: payment records in sat_payments_master
// with their paid invoices in sat_payments_detail. Whoever creates the object
// sets the session before calling it. Every group of operations is defined
// in a .cpp file of its own, named in its section below.
//
// Status of a payment record: 0 imported from a layout, not released (the
// queue leaves it); 10 released, its CFDI INI draft to be built; 70 the draft
// is stored ("Create E Invoice:OK"); 9 error ("Create E Invoice:" + why). The
// emission later copies the stamping's outcome from the draft to the record.

#include <functional>
#include <string>
#include <string_view>

#include "db/process_base.h"

namespace brulon {

class TVirtualTable;
class TXlsWorkbook;
class TZRKUserSession;

// The customer add-on's rewrite of a payment complement's INI text that puts
// the delivery e-mail's subject into [Comprobante]: (session, text, company)
// -> the new text. Registered by the add-on at start-up.
using TMailSubjectRewritePA =
    std::function<std::string(TZRKUserSession&, const std::string& ini, const std::string& company)>;
void RegisterActualizaDatosCorreoPA(TMailSubjectRewritePA rewrite);
// The registered rewrite; empty while no add-on has registered one.
TMailSubjectRewritePA RegisteredActualizaDatosCorreoPA();

class TprocessSatPayments : public TProcessBase {
 public:
  static constexpr int kStatusImported = 0;
  static constexpr int kStatusReleased = 10;
  static constexpr int kStatusDraftPosted = 70;
  static constexpr int kStatusError = 9;
  static constexpr std::string_view kTypeCode10 = "ECfdi33Pa";
  static constexpr std::string_view kTypeCode20 = "ECfdi40Pa";
  static constexpr std::string_view kSourceType = "PAIn1";

  // ---- The queue (sat_payments_queue.cpp)
  // Up to 100 released records by Numero, then the "ImpPayment" and
  // "Payment20" queue rows in 10. A record or queue row whose handling
  // raises ends at 9 with the reason, and the batch goes on. "OK", or the
  // row errors joined with "|".
  std::string Execute_Bulk() override;
  // One record: read again, built only while it is still in 10, then 70 or
  // 9 with "Create E Invoice:" + the builder's answer (cut to Last_Status).
  std::string Execute(std::string_view CurrentId);
  // Stores an INI text as the electronic_invoice draft of company + unique id
  // (an empty id gets a new record id): inserted, or rewritten only while
  // the draft is below 10. "OK", or "Error: Post electronic_invoice" when a
  // statement fails.
  std::string ExecutePostCFDI_Draft(std::string_view UniqueId, std::string_view myIniString,
                                    std::string_view myCompany, std::string_view mySourceId,
                                    std::string_view myTypeCode);

  // ---- The INI documents (sat_payments_ini.cpp)
  // CFDI 3.3 with Pagos 1.0, and CFDI 4.0 with Pagos 2.0 and its tax
  // sections, of the record `CurrentId`, posted as its draft. The draft
  // posting's answer, or "Error:  (DBs)" + a failed read's answer, or
  // "Error:  (SYS)" + what else failed. The issuer's company parameters that
  // the build loads are put back afterwards.
  std::string CreatePaymentIni10(std::string_view CurrentId);
  std::string CreatePaymentIni20(std::string_view CurrentId);

  // ---- The payment layout import (sat_payments_import.cpp)
  // The ZIP attached to queue row `vid`: every ".XLS"/".XLSX" entry a
  // workbook with the payments on sheet 1 and the invoices they pay on
  // sheet 2, imported as records in Status 0, each workbook in one
  // transaction. "OK" only when every workbook was read and imported, else
  // the failures' texts; "Error: No recs", "Archivo ZIP Inválido...". The
  // 2.0 twin writes Version "2.0" and the tax figures of every line.
  std::string ImportPaymentsLayout(std::string_view vid);
  std::string ImportPaymentsLayout20(std::string_view vid);
  // Sheet `Sheet` (from 1) of the workbook in `Xls` into `dataTable`, one text
  // field per row-1 header; `Formatted` takes the texts as shown. `Recs` has
  // no effect. "OK", "Error: Archivo vacío" without a workbook, or
  // "Error: TprocessSatPayments FillVirtualTable ".
  std::string FillVirtualTable(bool Formatted, TVirtualTable& dataTable, int Sheet, int Recs);

  // ---- Pagos 2.0 tax figures (sat_payments_taxes.cpp)
  // The DR tax slots of one payment line from the taxes of the invoice it
  // pays, in proportion to ImpPagado ÷ the invoice's Total_Amount; every
  // slot is cleared first. "OK", or "Error: No se encontró el registro de
  // sat_payments_detail". Raises std::runtime_error, with nothing written,
  // for more groups than slots (kTooManyTaxGroups), an invoice whose total
  // is 0, or a failed statement.
  std::string UpdateTaxesPaymentsdetail(std::string_view eInvoiceid, std::string_view PaymentsDetailId);
  // The P-level slots and the peso totals of a payment from its lines'
  // DR slots, each divided by the line's EquivalenciaDR, and MontoTotalPagos.
  // "OK", or "Error: No se encontró el registro de sat_payments_master".
  // Raises, with nothing written, for more groups than slots, an
  // EquivalenciaDR of 0, or a failed statement.
  std::string UpdateTaxesPaymentsmaster(std::string_view PaymentsMasterId);

 private:
  std::string CreatePaymentIni(std::string_view CurrentId, bool pagos20);
  std::string ImportLayout(std::string_view vid, bool pagos20);
  void ImportWorkbook(TVirtualTable& master, TVirtualTable& detail, const std::string& company, bool pagos20);
  // The handling of one queue row of the layout import.
  std::string ExecuteImportRow(std::string_view process_id, bool pagos20);

  // The workbook being imported; not owned.
  TXlsWorkbook* Xls = nullptr;
  // Logged once per run for an entity in the mail-subject list while no
  // add-on has registered its rewrite.
  bool mail_subject_missing_logged_ = false;
};

}  // namespace brulon
