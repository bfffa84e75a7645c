// Cancellation requests: send, poll, copy the outcome to the documents.
#include "cfdi/pac/process_cfdi_cancel.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "base/base64.h"
#include "base/dataset.h"
#include "base/regional_format.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "base/value.h"
#include "cfdi/model/pac_exchange.h"
#include "cfdi/pac/company_pac.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "net/api_services.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "TProcessCfdiCancel";
constexpr std::string_view kCancelOperation = "TProcessCfdiCancel.ExecuteCancelCfdi_v2";
constexpr std::string_view kPollOperation = "TProcessCfdiCancel.ExecuteConsultaComprobante_v2";
constexpr std::string_view kSatOperation = "TProcessCfdiCancel.ExecuteConsultaCfdiSATService";
constexpr std::string_view kCrLf = "\r\n";

// A request whose answer said nothing carries the time it was sent: it is
// sent again a minute later, so a PAC that is away is not asked every cycle.
constexpr std::string_view kSelectRequested =
    "SELECT [Id] FROM *database*.[electronic_invoice_cancel] WHERE ([Status] IN ('10')) AND "
    "([Last_DateTime_Check_Status] IS NULL OR [Last_DateTime_Check_Status] <= '*resent*') LIMIT 500";
// Oldest base time first: rows that are not due cannot keep a due one out
// of the 500.
constexpr std::string_view kSelectPending =
    "SELECT [DateTime_Request], [Last_DateTime_Check_Status], [Id] FROM *database*.[electronic_invoice_cancel] "
    "WHERE ([Status] IN ('11')) ORDER BY COALESCE([Last_DateTime_Check_Status], [DateTime_Request]) LIMIT 500";
// No date condition: a settled request is read on each run until ExecuteSyncDocs_v2 moves its
// status out of 12 and 13. One whose documents are not found keeps its status and is read again.
constexpr std::string_view kSelectSettled =
    "SELECT [Status], [Id] FROM *database*.[electronic_invoice_cancel] WHERE ([Status] IN ('12','13')) LIMIT 500";
// Read by PrepareRequest for the PAC call and by ExecuteSyncDocs_v2 for the sync. The LEFT JOIN
// keeps a request whose invoice row does not exist: the row comes back with Invoice_Row NULL,
// which the sync tells apart from a request that is gone.
constexpr std::string_view kSelectRequest =
    "SELECT [electronic_invoice_cancel].[Cancel_Reason], [electronic_invoice_cancel].[Replacement_Folio], "
    "[electronic_invoice_cancel].[Status], [electronic_invoice_cancel].[Company], [electronic_invoice_cancel].[Id], "
    "[electronic_invoice_cancel].[Last_SAT_Status], [electronic_invoice].[Id] AS Invoice_Row, "
    "[electronic_invoice].[UUID], [electronic_invoice].[XML], [electronic_invoice].[Source_Type], "
    "[electronic_invoice].[Source_Id] FROM *database*.[electronic_invoice_cancel] "
    "LEFT JOIN *database*.[electronic_invoice] "
    "ON [electronic_invoice_cancel].[Electronic_Invoice_Id] = [electronic_invoice].[Id] "
    "WHERE [electronic_invoice_cancel].[Id] = '*currentid*'";
// The table name is filled in as a table parameter from SourceRule's constants. Only the existence
// of the row matters here; none of its values is used.
constexpr std::string_view kSelectDocument = "SELECT [Id] FROM *database*.`*table*` WHERE [Id] = '*currentid*'";
constexpr std::string_view kSelectInvoice =
    "SELECT [Id], [XML] FROM *database*.[electronic_invoice] WHERE [Id] = '*currentid*'";
// The type codes of the kind stand between these two.
constexpr std::string_view kSelectStatusInvoicesHead =
    "SELECT [Id] FROM *database*.[electronic_invoice] WHERE [Company] = '*company*' AND [Type_Code] IN (";
// DATE() drops the time of day, so BETWEEN takes in the whole of the last day, not just its
// midnight.
constexpr std::string_view kSelectStatusInvoicesTail = ") AND DATE([DateTime]) BETWEEN '*first*' AND '*last*'";

constexpr std::string_view kIssuedCodes =
    "'ECfdi33In','ECfdi33Eg','ECfdi33Tr','ECfdi33No','ECfdi33Pa','ECfdiRet','ECfdi40In','ECfdi40Eg','ECfdi40Tr',"
    "'ECfdi40No','ECfdi40Pa'";
// The same codes as kIssuedCodes with an R at the end. A code added to one list usually needs its
// counterpart here, or the EMI and REC queries cover different kinds of receipt.
constexpr std::string_view kReceivedCodes =
    "'ECfdi33InR','ECfdi33EgR','ECfdi33TrR','ECfdi33NoR','ECfdi33PaR','ECfdiRetR','ECfdi40InR','ECfdi40EgR',"
    "'ECfdi40TrR','ECfdi40NoR','ECfdi40PaR'";

constexpr std::string_view kMissingParameters =
    "Error: Faltan parámetros (Tipo de Documento, Fecha Inicial, Fecha Final)";
constexpr std::string_view kWrongKind = "Error: Tipo de Documento erróneo (EMI/REC)";
constexpr std::string_view kNoSync = "Error: No logro hacer el sync";

// The search goes on from the place of the erased pair, so "a\r\n\r\nb" becomes "ab". A lone \r or
// \n stays.
std::string WithoutCrLf(std::string text) {
  for (size_t at = text.find(kCrLf); at != std::string::npos; at = text.find(kCrLf, at)) text.erase(at, 2);
  return text;
}

// A date-time column, nullopt for NULL, a zero date or a value that is no date.
std::optional<TDateTime> DateColumn(const Value& value) {
  if (value.IsNull() || value.IsEmpty()) return std::nullopt;
  // The poll queue calls this outside its per-row try, so an exception from an unreadable date
  // would end the whole queue. As nullopt it just counts as a missing time in CancelPollDue.
  try {
    const TDateTime serial = value.AsDateTime();
    if (serial == 0) return std::nullopt;
    return serial;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The source document a cancelled invoice updates, by its Source_Type;
// nullptr for a type without a sync rule.
struct TSourceRule {
  // Points at string literals, so the view stays valid for the whole run.
  std::string_view table;
  // The status the source document receives when its invoice is cancelled; the invoice itself gets
  // Reversed whatever the rule says.
  int status;
};
const TSourceRule* SourceRule(std::string_view source_type) {
  // Static, because the function returns the address of one of these rules and the caller uses it
  // after the return.
  static constexpr TSourceRule kPurchaseSales{"purchases_sales_master", QueueStatus::Cancelled};
  static constexpr TSourceRule kPayments{"sat_payments_master", QueueStatus::Reversed};
  static constexpr TSourceRule kPaychecks{"payroll_paychecks_employee", QueueStatus::Reversed};
  static constexpr TSourceRule kRetentions{"sat_cfdi_retenciones_pagos_master", QueueStatus::Reversed};
  // Four source types share one table and are the ones that end as Cancelled; the three types
  // below end as Reversed, each in its own table.
  if (source_type == "BrulonIn1" || source_type == "SIIn1" || source_type == "File" || source_type == "SI")
    return &kPurchaseSales;
  if (source_type == "PAIn1") return &kPayments;
  if (source_type == "PYIn1") return &kPaychecks;
  if (source_type == "RetPaIn1") return &kRetentions;
  return nullptr;
}

// A poll that got no status at all (nothing came back, a page other than
// the service's, no certificate): the request stays pending.
bool NoStatusAnswer(const TPACRespuestaTimbrado& answer) {
  // The caller reads this after Cancelado and EsCancelable. With neither set, code 999 without a
  // stamp keeps the request pending, while another non-empty code counts as a real answer and
  // makes it not cancelable.
  return !answer.TieneTimbre && (answer.Codigo.empty() || answer.Codigo == "999");
}

}  // namespace

// Works in whole milliseconds, and the comparison is strict: a poll is due after the interval, not
// at its exact end. Requested at 10:00 and checked at 10:08, a row has age 10 at 10:10, so the
// interval is 1 and it is due after 10:09. Checked at 10:20 and looked at from 10:40, its interval
// is 30 and it waits until after 10:50.
bool CancelPollDue(std::optional<TDateTime> request_time, std::optional<TDateTime> last_check, TDateTime now) {
  constexpr long long kMinuteMs = 60 * 1000;
  const long long now_ms = ToMilliseconds(now);
  if (!request_time) return !last_check || now_ms > ToMilliseconds(*last_check) + 30 * kMinuteMs;
  // The division cuts off the remainder, so 119 seconds still give age 1. The absolute value
  // treats a request time ahead of this clock like one equally far in the past.
  const long long age = std::llabs(now_ms - ToMilliseconds(*request_time)) / kMinuteMs;
  // At age 0 or 1 with no check yet, 999 minutes on top of the request time cannot have passed, so
  // a fresh request is left alone. Age 15 lasts until just before minute 16.
  const long long interval = age <= 1 ? 999 : (age <= 15 ? 1 : 30);
  const TDateTime base = last_check ? *last_check : *request_time;
  return now_ms > ToMilliseconds(base) + interval * kMinuteMs;
}

// This text goes to Last_SAT_Status, and the sync later copies it to the invoice and its source
// document. With both parts empty the result is "-", not an empty text.
std::string CancelStatusText(const TPACRespuestaTimbrado& answer) {
  return std::string(Trim(answer.Codigo + "-" + answer.Mensaje));
}

// The order lets one run carry a request through: a row that the first or second step sets to
// Cancelled is already in the set the third step reads. An exception while opening one of the
// selects is not caught here, so the steps after it do not run.
std::string TProcessCfdiCancel::Execute_Bulk() {
  TResultTexts results;
  results.Add(ExecuteCancelCfdi_Bulk());
  results.Add(ExecuteConsultaComprobante_Bulk());
  results.Add(ExecuteSyncDocs_Bulk());
  return results.Text();
}

std::string TProcessCfdiCancel::ExecuteCancelCfdi_Bulk() {
  TQuery rows("dsCancelRequested");
  // 60.0 / 86400.0 is one minute as a fraction of a day, the unit of TDateTime. The limit is
  // computed once, before the select, so a row that AwaitAnswer stamps during this run is not old
  // enough for it.
  statements::Open(session(), rows, kSelectRequested, kTag, {},
                   {statements::Param("resent", DateTimeToSqlText(Now() - 60.0 / 86400.0))});
  TResultTexts results;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string id = rows.AsString("Id");
    try {
      results.Add(ExecuteCancelCfdi_v2(id));
    } catch (const std::exception& error) {
      // One request's failure ends that request, not the queue; with the
      // database away it waits as it was and is sent next cycle.
      const std::string text = std::string("999-Error Exception ") + error.what();
      results.Add(text);
      // True means the row is left as it is, so neither the status nor the check time may be
      // written after this.
      if (RowWaitsAfter(session(), kTag, id, error.what())) continue;
      WriteLog("TProcessCfdiCancel: request " + id + ": " + text, "Err");
      try {
        // Ended is in none of the three queue selects, so the request is not sent again; the cause
        // stays readable in Last_SAT_Status.
        statements::Update(session(), "electronic_invoice_cancel", id,
                           {{"Status", Value(CancelStatus::Ended)},
                            {"Last_DateTime_Check_Status", Value::DateTime(Now())},
                            {"Last_SAT_Status", Value(text)}});
      } catch (const std::exception& write_error) {
        // If this write fails too, the row is still in status 10 and a later run reads it again.
        // The exception stops here so that the remaining requests are still sent.
        WriteLog("TProcessCfdiCancel: request " + id + " not written: " + write_error.what(), "Err");
      }
    }
  }
  return results.Text();
}

std::string TProcessCfdiCancel::ExecuteConsultaComprobante_Bulk() {
  TQuery rows("dsCancelPending");
  statements::Open(session(), rows, kSelectPending, kTag);
  TResultTexts results;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    // The interval depends on the age of each request, so the select returns all pending rows up
    // to its limit and the choice is made here.
    if (!CancelPollDue(DateColumn(rows.FieldByName("DateTime_Request")),
                       DateColumn(rows.FieldByName("Last_DateTime_Check_Status")), Now()))
      continue;
    const std::string id = rows.AsString("Id");
    try {
      results.Add(ExecuteConsultaComprobante_v2(id));
    } catch (const std::exception& error) {
      // Still pending: the next due poll asks again.
      const std::string text = std::string("999-Error Exception ") + error.what();
      WriteLog("TProcessCfdiCancel: poll of " + id + ": " + text, "Err");
      results.Add(text);
      try {
        // Status is left out on purpose: the row stays pending. The check time has to move even
        // after a failure, or the row would remain due and be polled again on every run.
        statements::Update(session(), "electronic_invoice_cancel", id,
                           {{"Last_DateTime_Check_Status", Value::DateTime(Now())},
                            {"Last_SAT_Status", Value(text)}});
      } catch (const std::exception& write_error) {
        WriteLog("TProcessCfdiCancel: request " + id + " not written: " + write_error.what(), "Err");
      }
    }
  }
  return results.Text();
}

std::string TProcessCfdiCancel::ExecuteSyncDocs_Bulk() {
  TQuery rows("dsCancelSettled");
  statements::Open(session(), rows, kSelectSettled, kTag);
  TResultTexts results;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string id = rows.AsString("Id");
    try {
      // An exception leaves the request in status 12 or 13, so the next run tries the same sync
      // again.
      const std::string answer = ExecuteSyncDocs_v2(id);
      // Empty: the documents are not there yet; the request waits.
      if (!answer.empty()) results.Add(answer);
    } catch (const std::exception& error) {
      WriteLog("TProcessCfdiCancel: sync of " + id + ": " + error.what(), "Err");
      results.Add(std::string("Error: ") + error.what());
    }
  }
  return results.Text();
}

// Shared by the sending and the polling path. A poll passes false for cancellation, and the reason
// and replacement folio are then left unset in the request.
bool TProcessCfdiCancel::PrepareRequest(const std::string& AId, bool cancellation, TSolicitudCrearCfdi& request,
                                        TPACRespuestaTimbrado& answer) {
  TQuery row("dsCancelRequest");
  statements::Open(session(), row, kSelectRequest, kTag, AId);
  // The callers answer "OK" to this and write nothing, since there is no row left to carry a
  // result.
  if (row.IsEmpty()) return false;
  // May already put a code into the answer. The callers test Codigo for that: when it is not empty
  // they skip the PAC call and settle the row from this answer alone.
  SelectCompanyPac(session(), row.AsString("Company"), request, answer);
  request.CfdiXml = row.AsString("XML");
  if (cancellation) {
    request.CancelaMotivo = row.AsString("Cancel_Reason");
    request.CancelaFolioSustitucion = row.AsString("Replacement_Folio");
  }
  return true;
}

// Builds the request, asks the PAC and turns the flags of the answer into one status: Cancelado
// gives 12, EsCancelable gives 11, and neither gives 99, unless the answer allows a retry. The row
// is written before the exchange is logged.
std::string TProcessCfdiCancel::ExecuteCancelCfdi_v2(const std::string& AId) {
  TSolicitudCrearCfdi request;
  TPACRespuestaTimbrado answer;
  if (!PrepareRequest(AId, true, request, answer)) return "OK";
  if (answer.Codigo.empty()) {
    // The kind of receipt is read from the XML itself, by its prefixed root element. Retention
    // receipts have a cancellation call of their own in the engine.
    if (request.CfdiXml.find("retenciones:Retenciones") != std::string::npos)
      MultiPACEngine().SolicitaCancelacionRetencionPago(request, answer);
    else
      MultiPACEngine().SolicitaCancelacion(request, answer);
  }
  // The retry flag counts only when the answer has neither cancelled nor accepted the request.
  // Testing it first would send again a cancellation the PAC has already taken.
  if (!answer.Cancelado && !answer.EsCancelable && answer.PuedeReintentar) return AwaitAnswer(AId, request, answer);
  // Holds for an answer with neither flag and no retry, which is a refusal.
  int status = CancelStatus::Ended;
  if (answer.Cancelado)
    status = CancelStatus::Cancelled;
  else if (answer.EsCancelable)
    status = CancelStatus::Pending;
  // Becoming pending clears the check time: the schedule counts from the request.
  const Value checked = status == CancelStatus::Pending ? Value::Null() : Value::DateTime(Now());
  // The returned XML is filed by outcome: a completed cancellation fills XML_Cancel_Confirm, while
  // a pending or refused one fills XML_Cancel_Request. A later poll writes the confirmation column
  // and so leaves the request XML in place.
  const TFieldValues settled{{"Status", Value(status)},
                             {"Last_DateTime_Check_Status", checked},
                             {"Last_SAT_Status", Value(CancelStatusText(answer))},
                             {status == CancelStatus::Cancelled ? "XML_Cancel_Confirm" : "XML_Cancel_Request",
                              Value(WithoutCrLf(answer.CfdiXml))}};
  std::string outcome = "OK";
  try {
    // The PAC's answer cannot be asked for again: a second request is a
    // second cancellation, and a status query may not know of it yet.
    WritePeerAnswer(session(), kTag, AId, CancelStatusText(answer),
                    [&] { statements::Update(session(), "electronic_invoice_cancel", AId, settled); });
  } catch (const std::exception& error) {
    // A request the PAC took whose answer still cannot be written is polled
    // from now on, so that the SAT's own status settles it: it is never
    // ended as not cancelled, nor sent a second time. A refused one waits
    // as it was and is sent again.
    outcome = "999-Error Exception " + std::string(error.what());
    LogQueueRowFailure(session(), kTag, AId, "answered " + CancelStatusText(answer) + ", not written: " + error.what());
    // Written without the XML this time, just the status, the cleared check time and the short
    // text. If this fails as well, the row keeps status 10.
    if (status != CancelStatus::Ended) {
      try {
        statements::Update(session(), "electronic_invoice_cancel", AId,
                           {{"Status", Value(CancelStatus::Pending)},
                            {"Last_DateTime_Check_Status", Value::Null()},
                            {"Last_SAT_Status", Value(CancelStatusText(answer))}});
      } catch (const std::exception& again) {
        LogQueueRowFailure(session(), kTag, AId, std::string("the request waits: ") + again.what());
      }
    }
  }
  // After the write, so a failing log call can never send the request twice.
  LogExchange(AId, std::string(kCancelOperation), request, answer);
  return outcome;
}

std::string TProcessCfdiCancel::AwaitAnswer(const std::string& AId, const TSolicitudCrearCfdi& request,
                                            const TPACRespuestaTimbrado& answer) {
  // No answer, or one that says nothing: the PAC may have taken the
  // cancellation, so it is never ended as not cancelled. The request stays
  // requested and is sent again after a pause; a PAC that took it answers
  // so (previously cancelled).
  LogQueueRowFailure(session(), kTag, AId,
                     "the cancellation waits to be sent again, the PAC's answer says nothing: " + answer.Mensaje);
  // Status stays 10 by not being listed. The check time is what makes the pause: kSelectRequested
  // skips the row until this time is at least a minute old.
  statements::Update(session(), "electronic_invoice_cancel", AId,
                     {{"Last_DateTime_Check_Status", Value::DateTime(Now())},
                      {"Last_SAT_Status", Value(CancelStatusText(answer))}});
  LogExchange(AId, std::string(kCancelOperation), request, answer);
  return "OK";
}

// Asks for the state of the receipt and always writes the check time, so the schedule moves on
// whatever the answer. Example: code 999 with no flag set keeps status 11 and the stored
// confirmation XML; another non-empty code with no flag set gives status 13 and replaces that XML.
std::string TProcessCfdiCancel::ExecuteConsultaComprobante_v2(const std::string& AId) {
  TSolicitudCrearCfdi request;
  TPACRespuestaTimbrado answer;
  if (!PrepareRequest(AId, false, request, answer)) return "OK";
  if (answer.Codigo.empty()) MultiPACEngine().ConsultaComprobante(request, answer);
  TFieldValues values{{"Last_DateTime_Check_Status", Value::DateTime(Now())},
                      {"Last_SAT_Status", Value(CancelStatusText(answer))}};
  if (answer.Cancelado)
    values.push_back({"Status", Value(CancelStatus::Cancelled)});
  else if (answer.EsCancelable || NoStatusAnswer(answer))
    values.push_back({"Status", Value(CancelStatus::Pending)});
  else
    values.push_back({"Status", Value(CancelStatus::NotCancelable)});
  // A poll without an answer keeps the last acknowledgement.
  if (answer.Cancelado || answer.EsCancelable || !NoStatusAnswer(answer))
    values.push_back({"XML_Cancel_Confirm", Value(WithoutCrLf(answer.CfdiXml))});
  // One update carries status, text, time and XML together, so the row never shows a new status
  // beside the text of an older poll.
  statements::Update(session(), "electronic_invoice_cancel", AId, values);
  LogExchange(AId, std::string(kPollOperation), request, answer);
  return "OK";
}

// Copies a settled request to its documents. A not cancelable one restores the invoice and ends; a
// cancelled one reverses the invoice and updates the source document. An empty result means that
// something is not there yet and nothing was written.
std::string TProcessCfdiCancel::ExecuteSyncDocs_v2(const std::string& AId) {
  TQuery row("dsCancelSync");
  statements::Open(session(), row, kSelectRequest, kTag, AId);
  if (row.IsEmpty()) return "OK";
  const int status = static_cast<int>(NoNullNumber(row.FieldByName("Status")).AsInteger());
  const std::string invoice = row.AsString("Invoice_Row");
  const Value last_status(row.AsString("Last_SAT_Status"));
  if (status == CancelStatus::NotCancelable) {
    // The invoice and the request must change together: once the request is Ended it is in no
    // queue, so an invoice missed here would not be restored by a later run.
    TTransactionGuard unit(session());
    // The invoice is in force again; a request without one just ends.
    if (!invoice.empty())
      statements::Update(session(), "electronic_invoice", invoice,
                         {{"Status", Value(QueueStatus::Done)}, {"Last_Status", last_status}});
    statements::Update(session(), "electronic_invoice_cancel", AId, {{"Status", Value(CancelStatus::Ended)}});
    unit.Commit();
    return "OK";
  }
  const TSourceRule* rule = status == CancelStatus::Cancelled ? SourceRule(row.AsString("Source_Type")) : nullptr;
  // Tested before the missing rule. Source_Type comes from the joined invoice, so without an
  // invoice no rule is found either, and the branch below would take the request out of the queue
  // instead of letting it wait.
  if (status == CancelStatus::Cancelled && invoice.empty()) return "";
  if (rule == nullptr) {
    // Status 12 becomes 22, which no queue selects, so the request is not tried again. The invoice
    // is not touched in this case.
    statements::Update(session(), "electronic_invoice_cancel", AId, {{"Status", Value(status + 10)}});
    return std::string(kNoSync);
  }
  TQuery document("dsCancelSource");
  const std::string source_id = row.AsString("Source_Id");
  statements::Open(session(), document, kSelectDocument, kTag, source_id,
                   {{"*table*", std::string(rule->table), TSqlParamKind::Table}});
  // Returns before the transaction starts, so the invoice keeps its status until both documents
  // can change at once.
  if (document.IsEmpty()) return "";
  // Invoice, source document and request form one unit. A request marked Synced with a document
  // still open would never be read again.
  TTransactionGuard unit(session());
  statements::Update(session(), "electronic_invoice", invoice,
                     {{"Status", Value(QueueStatus::Reversed)}, {"Last_Status", last_status}});
  statements::Update(session(), rule->table, source_id, {{"Status", Value(rule->status)}, {"Last_Status", last_status}});
  statements::Update(session(), "electronic_invoice_cancel", AId, {{"Status", Value(CancelStatus::Synced)}});
  unit.Commit();
  return "OK";
}

// Parameters_1 holds the kind and Parameters_2 and Parameters_3 the first and last day. They are
// checked before any invoice is read; then each invoice found is asked about singly.
std::string TProcessCfdiCancel::ExecuteConsultaCfdiSAT_WS_Bulk(const std::string& ACurrentId) {
  TQuery process("dsStatusWSSAT");
  if (!statements::ReadProcessRow(session(), process, ACurrentId, kTag))
    return "Error: No existe el proceso " + ACurrentId;
  const std::string company = process.AsString("Company");
  // Upper case lets "emi" or "rec" select the same codes as EMI and REC.
  const std::string kind = UpperCase(process.AsString("Parameters_1"));
  const std::string first_text = process.AsString("Parameters_2");
  const std::string last_text = process.AsString("Parameters_3");
  std::string result = "OK";
  if (kind.empty() || first_text.empty() || last_text.empty()) result = kMissingParameters;
  std::string_view codes;
  if (kind == "EMI")
    codes = kIssuedCodes;
  else if (kind == "REC")
    codes = kReceivedCodes;
  else
    result = kWrongKind;
  // After this line one of the two code lists is set, so the IN (...) of the select cannot be
  // empty.
  if (!result.starts_with("OK")) return result;
  const std::optional<TDateTime> first = ReadRegionalDate(first_text);
  const std::optional<TDateTime> last = ReadRegionalDate(last_text);
  if (!first) return "Error: Fecha inválida: " + first_text;
  if (!last) return "Error: Fecha inválida: " + last_text;
  TQuery invoices("dsStatusWSSATInvoices");
  const std::string select =
      std::string(kSelectStatusInvoicesHead) + std::string(codes) + std::string(kSelectStatusInvoicesTail);
  // The first ten characters of the date-time text are the day alone, matching what DATE() yields
  // in the select.
  statements::Open(session(), invoices, select, kTag, {},
                   {statements::Param("company", company),
                    statements::Param("first", DateTimeToSqlText(DateOf(*first)).substr(0, 10)),
                    statements::Param("last", DateTimeToSqlText(DateOf(*last)).substr(0, 10))});
  // An exception from one invoice is not caught here: it leaves the method and the invoices after
  // it are not asked about.
  for (invoices.First(); !invoices.Eof(); invoices.Next()) ExecuteConsultaCfdiSATService(invoices.AsString("Id"));
  return result;
}

std::string TProcessCfdiCancel::ExecuteConsultaCfdiSATService(const std::string& AId) {
  TQuery invoice("dsStatusWSSATInvoice");
  statements::Open(session(), invoice, kSelectInvoice, kTag, AId);
  if (invoice.IsEmpty()) return "OK";
  TSolicitudCrearCfdi request;
  TPACRespuestaTimbrado answer;
  // A fixed PAC key instead of SelectCompanyPac, so this query does not depend on the PAC the
  // company has chosen.
  request.Pac = "WebServSat";
  request.CfdiXml = invoice.AsString("XML");
  MultiPACEngine().ConsultaComprobante(request, answer);
  // The message goes to a column of its own; the invoice's Status is not changed by this query.
  statements::Update(session(), "electronic_invoice", AId, {{"Status_WS_SAT", Value(answer.Mensaje)}});
  LogExchange(AId, std::string(kSatOperation), request, answer);
  return "OK";
}

void TProcessCfdiCancel::LogExchange(const std::string& row_id, const std::string& operation,
                                     const TSolicitudCrearCfdi& request, const TPACRespuestaTimbrado& answer) {
  const std::string text = "  PAC_URL:" + answer.PACUrl + "\r\n\r\n  PAC_REQUEST:" + answer.PACRequest +
                           "\r\n\r\n  PAC_RESPONSE:" + answer.PACResponse + "\r\n\r\n  XML:" + answer.CfdiXml +
                           "\r\n\r\n  INI:" + request.IniText + "\r\n\r\n  Mensaje:" + answer.Mensaje;
  // The callers have already written the row. An exception passing out of here would reach the
  // catch in ExecuteCancelCfdi_Bulk, which would overwrite a cancelled or pending status with
  // Ended.
  try {
    IServiceDebug(session().RestClient())
        .Log("BrulonBackEnd", "EntityId:" + session().EntityId() + " EIC.Id:" + row_id, operation, "B64",
             StringToBase64(text));
  } catch (const std::exception& error) {
    WriteLog("TProcessCfdiCancel: debug log of " + row_id + " failed: " + error.what(), "Err");
  }
}

}  // namespace brulon
