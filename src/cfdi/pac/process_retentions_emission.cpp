// Retention receipts: emission, cancellation, retries and delivery.
#include "cfdi/pac/process_retentions_emission.h"

#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/exception_class_name.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/outside_files.h"
#include "base/strings.h"
#include "base/value.h"
#include "cfdi/model/pac_exchange.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/company_pac.h"
#include "cfdi/pac/retention_emission.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "net/http_client.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "ProcessCfdiRetentionsPaymentsEmission";
// Group under which Deliver looks up its settings. It has the same text as kTag but another use:
// changing it makes the stored settings unreachable and the defaults apply.
constexpr std::string_view kParameters = "ProcessCfdiRetentionsPaymentsEmission";
// Only rows whose retry time has come: rows waiting cannot fill the batch.
constexpr std::string_view kSelectQueue =
    "SELECT * FROM *database*.[electronic_invoice] WHERE ([Type_Code]='ECfdiRet') AND "
    "([Status] IN ('10','11','15')) AND ([Next_Retry] IS NULL OR [Next_Retry] <= '*now*') "
    "ORDER BY [Unique_Id] LIMIT 100";
constexpr std::string_view kSelectRow = "SELECT * FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*'";
// Serves as an existence test before the source document is updated.
constexpr std::string_view kSelectDocument =
    "SELECT [Id] FROM *database*.[sat_cfdi_retenciones_pagos_master] WHERE [Id]='*currentid*'";
constexpr std::string_view kCrLf = "\r\n";

std::string WithoutCrLf(std::string text) {
  ReplaceAllText(text, kCrLf, "");
  return text;
}

// The leading digits of a text as a number; 0 without any.
int64_t LeadingNumber(std::string_view text) {
  text = Trim(text);
  // Stops at 18 digits because every 18-digit number fits in int64_t. "123-A" gives 123, and
  // "A123" gives 0.
  size_t n = 0;
  while (n < text.size() && n < 18 && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
  return n == 0 ? 0 : ParseInteger(text.substr(0, n)).value_or(0);
}

// "YYYY-MM-DDTHH:MM:SS" read by position; nullopt when a part is no number
// or the date is no date.
std::optional<TDateTime> IssueDate(std::string_view text) {
  text = Trim(text);
  // The length test comes first, so a short text yields nullopt instead of a read past its end.
  // After the digit test the number parses, which is why the result can be dereferenced directly.
  auto part = [&](size_t at, size_t length) -> std::optional<int> {
    if (at + length > text.size()) return std::nullopt;
    for (size_t i = at; i < at + length; ++i)
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    return static_cast<int>(*ParseInteger(text.substr(at, length)));
  };
  // Only the digit positions are read. The separators between them are not compared, so
  // "2024-03-05 10:20:30" reads like the form with a T, and text after the seconds is ignored.
  const auto y = part(0, 4), mo = part(5, 2), d = part(8, 2), h = part(11, 2), mi = part(14, 2), s = part(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  return EncodeDateTime({*y, *mo, *d, *h, *mi, *s, 0});
}

// One name inside the outbox: separators, control characters and the
// names "." and ".." cannot leave or hide in the folder.
std::string SingleName(std::string_view text) {
  // Each such character becomes one underscore, so "a/b:c" turns into "a_b_c". Different texts can
  // end up as the same name.
  std::string name;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    name += (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  // Runs after the replacement and also covers an empty text, which would otherwise name the
  // folder itself.
  if (name.empty() || name == "." || name == "..") name = "_";
  return name;
}

// The exchange of a failed request, for the row.
std::string AnswerText(std::string_view first_line, const TPACRespuestaTimbrado& answer, std::string_view cadena) {
  std::string text;
  for (std::string_view line : {first_line, std::string_view(answer.Mensaje), std::string_view("Request: "),
                                std::string_view(answer.PACRequest), std::string_view("Response:"),
                                std::string_view(answer.PACResponse), std::string_view("XML: ")})
    text.append(line).append(kCrLf);
  // The XML is put on one line, so that each part of the text stays under its own heading.
  text.append(WithoutCrLf(answer.CfdiXml)).append(kCrLf).append("Cadena Original:").append(cadena).append(kCrLf);
  return text;
}

// A transport failure (no connection, a time-out, no TLS session) is the
// retry case on every PAC, whether its engine answers it or raises it.
bool TransportFailure(const std::exception& error) {
  // An exception of another type gives a null pointer and counts as no transport failure, so the
  // request is then handled as refused unless another sign of a lost connection is found.
  const auto* http = dynamic_cast<const THttpError*>(&error);
  return http != nullptr && HttpAnswerMissing(*http);
}

// One sign is enough. The two texts catch a failure that arrives as part of the outcome, without
// the retry flag and without an exception.
bool ConnectionFailure(const TPACRespuestaTimbrado& answer, const std::string& outcome, bool transport_failure) {
  return transport_failure || answer.PuedeReintentar || outcome.find("Error de Conexion:") != std::string::npos ||
         outcome.find("No se pudo acceder al servicio web") != std::string::npos;
}

enum class TAction { kNone, kEmit, kCancel };

// The stamp's own UUID, not the first UUID="..." (a related receipt's).
std::string StampUuid(std::string_view xml) {
  // Cuts out the opening tag of the stamp first and looks for the attribute inside it alone.
  return XmlAttrValueOrEmpty("UUID", XmlTextBetween("<tfd:TimbreFiscalDigital", ">", xml));
}

// A stamp an earlier cycle received and recorded but could not close the row
// with: the row carries its UUID and the XML that holds it. Asking the PAC
// again would give a second UUID for the same receipt, or an error.
bool HoldsRecordedStamp(const TDataset& row) {
  // All three conditions are needed: a UUID in the row, no cancellation date, and the same UUID in
  // the stamp of the stored XML. A UUID beside an XML without that stamp does not count, and the
  // receipt is then sent to the PAC.
  const std::string uuid = std::string(Trim(row.AsString("UUID")));
  return !uuid.empty() && row.FieldByName("Cancel_DateTime").IsNull() && StampUuid(row.AsString("XML")) == uuid;
}

}  // namespace

// Handles up to 100 rows and collects just the failures: two failed rows give "|Error: ...|Error:
// ...", and none gives "OK".
std::string TProcessCfdiRetentionsPaymentsEmission::Execute_Bulk() {
  TQuery queue("dsRetentionQueue");
  statements::Open(session(), queue, kSelectQueue, kTag, {}, {statements::Param("now", DateTimeToSqlText(Now()))});
  std::string failed;
  for (queue.First(); !queue.Eof(); queue.Next()) {
    const std::string id = queue.AsString("Id");
    std::string outcome;
    try {
      outcome = Execute(id);
    } catch (const std::exception& error) {
      // A row whose outcome cannot be written waits; the next rows still go.
      outcome = "Error: " + ExceptionClassName(error) + " " + error.what();
      LogQueueRowFailure(session(), kTag, id, outcome);
    }
    // Tested by prefix because a finished cancellation answers "OK Cancel".
    if (!outcome.starts_with("OK")) failed += "|" + outcome;
  }
  return failed.empty() ? "OK" : failed;
}

std::string TProcessCfdiRetentionsPaymentsEmission::CreateAddenda(const std::string&, const TMemIniFile&) {
  // With no addenda, Stamped delivers the stamped XML itself.
  return "";
}

// Takes one row through its whole step: choose the action from the status, select the PAC, send
// the request, then write the outcome. A successful emission leaves early through Stamped; the
// other outcomes are collected in values and written at the end together with the source document.
std::string TProcessCfdiRetentionsPaymentsEmission::Execute(const std::string& CurrentId) {
  TZRKUserSession& db = session();
  TQuery row("dsRetentionRow");
  std::string outcome = db.OpenDataset(row, kSelectRow, "", CurrentId, "processCfdi");
  if (!IsOkResult(outcome)) return outcome;
  if (row.IsEmpty()) return "Error: No recs";
  const std::string source_text = row.AsString("Source_Text");
  TMemIniFile ini;
  MemIniSetText(ini, source_text);
  const std::string company = row.AsString("Company");
  const int status = static_cast<int>(NoNullNumber(row.FieldByName("Status")).AsInteger());
  // Status 10 emits and 15 cancels. Other values, including the 11 that the queue also selects,
  // reach no PAC and have just their Last_Status written.
  const TAction action = status == 10 ? TAction::kEmit : status == 15 ? TAction::kCancel : TAction::kNone;
  // Skips the PAC and goes straight to closing the row. The PAC key is taken from the row, where
  // Stamped stored it together with the UUID.
  if (action == TAction::kEmit && HoldsRecordedStamp(row)) {
    TPACRespuestaTimbrado recorded;
    recorded.CfdiXml = row.AsString("XML");
    recorded.TieneTimbre = true;
    return Stamped(CurrentId, row, ini, recorded, row.AsString("Sat_Pac_Cfdi"));
  }

  TSolicitudCrearCfdi request;
  TPACRespuestaTimbrado answer;
  // Set just before the PAC is called. It separates a lookup that failed, where nothing was sent
  // and the status can stay, from a request that may have reached the PAC.
  bool requested = false;
  bool transport_failure = false;
  std::string entity_key;
  try {
    SelectCompanyPac(db, company, request, answer);
    const std::optional<std::string> entity = EntityPacKey(db);
    // The certificate test comes before the entity test, so a row with both problems reports the
    // certificate.
    if (answer.Codigo == "999") {
      outcome = "Error: Sin certificado";
    } else if (!entity) {
      outcome = "Error: PAC Selection";
    } else if (action != TAction::kNone) {
      entity_key = *entity;
      requested = true;
      if (action == TAction::kEmit) {
        request.IniText = source_text;
        // Changes just the copy that is sent. The INI handed to Stamped was parsed from the source
        // text and still holds the **CR** marks.
        ReplaceAllText(request.IniText, "**CR**", " ");
        EmiteRetencion(request, answer);
      } else {
        // Cancellations go through the entity's PAC, without the company's credentials.
        request.Pac = entity_key;
        request.User.clear();
        request.Password.clear();
        request.CfdiXml = row.AsString("XML");
        // The stored XML is what identifies the receipt to be cancelled; the INI text is not sent.
        CancelaRetencionEmitida(request, answer);
      }
      // The same flag reports success for both actions, so a cancellation also counts as done when
      // TieneTimbre is set.
      outcome = answer.TieneTimbre ? "OK" : "Error: " + answer.Codigo + " " + answer.Mensaje;
    }
  } catch (const std::exception& error) {
    // An engine that throws lands here with requested already true, so its failure goes through
    // the retry rules below. A throw from the lookups leaves it false and the status unchanged.
    outcome = "Error: " + ExceptionClassName(error) + " " + error.what();
    transport_failure = TransportFailure(error);
  }

  // A row whose lookups failed keeps its status until they are mended.
  if (!requested || action == TAction::kNone) {
    statements::Update(db, "electronic_invoice", CurrentId, {{"Last_Status", Value(outcome)}});
    return outcome;
  }
  const std::string source_type = row.AsString("Source_Type");
  const std::string source_id = row.AsString("Source_Id");
  bool document_written = false;
  // Takes outcome by reference, so it stores the text as it stands when the write runs, after the
  // branches below have changed it. Source types other than RetPaIn1 have no document to update
  // here.
  auto write_document = [&](int document_status) {
    if (source_type != "RetPaIn1") return;
    TQuery document("dsRetentionSource");
    statements::Open(db, document, kSelectDocument, "processCfdi", source_id);
    if (document.IsEmpty()) return;
    statements::Update(db, "sat_cfdi_retenciones_pagos_master", source_id,
                       {{"Status", Value(document_status)}, {"Last_Status", Value(outcome)}});
    document_written = true;
  };

  if (outcome.starts_with("OK") && action == TAction::kEmit) return Stamped(CurrentId, row, ini, answer, entity_key);
  TFieldValues values;
  std::optional<int> document_status;
  bool failed = false;
  // Only a cancellation can arrive here with OK, since a successful emission has already returned.
  if (outcome.starts_with("OK")) {
    outcome = "OK Cancel";
    values = {{"Status", Value(QueueStatus::Reversed)},        {"XML_Cancel", Value(WithoutCrLf(answer.CfdiXml))},
              {"Cancel_DateTime", Value::DateTime(Now())},     {"Retries", Value(0)},
              {"Next_Retry", Value::Null()}};
    document_status = QueueStatus::Reversed;
  } else {
    // A NULL count is read as 0, so the first failure stores 1.
    const int64_t retries = NoNullNumber(row.FieldByName("Retries")).AsInteger() + 1;
    // No answer, or one that says nothing: the PAC may have stamped or
    // cancelled, so the same request goes again and its answer tells.
    if (ConnectionFailure(answer, outcome, transport_failure)) {
      // The row's text is fixed; the cause goes to the log.
      LogQueueRowFailure(db, kTag, CurrentId, outcome);
      outcome = "Error: T001 Esperando para reintentar";
      // The first five failures are due again at once, which means on the next cycle; from the
      // sixth on the row waits 60 seconds.
      const TDateTime next = retries <= 5 ? Now() : Now() + 60.0 / 86400.0;
      // The status is written back as the action that failed, so the next cycle repeats the same
      // request. The source document is not touched while the row waits.
      values = {{"Status", Value(action == TAction::kEmit ? 10 : 15)},
                {"Retries", Value(retries)},
                {"Next_Retry", Value::DateTime(next)}};
    } else if (action == TAction::kCancel && outcome.find("Error 1205") != std::string::npos) {
      // This answer keeps the cancellation open and asks again after an hour: 3600 seconds as a
      // fraction of a day.
      values = {{"Status", Value(15)}, {"Retries", Value(retries)},
                {"Next_Retry", Value::DateTime(Now() + 3600.0 / 86400.0)}};
    } else if (action == TAction::kEmit) {
      failed = true;
      // The XML column receives the text of the exchange, as there is no stamped receipt to store.
      // Error is outside the queue's statuses, so the row is not sent again by itself.
      values = {{"Status", Value(QueueStatus::Error)},
                {"XML", Value(AnswerText("Answer", answer, request.CadenaOriginal()))},
                {"DateTime", Value::DateTime(Now())}};
      document_status = QueueStatus::Error;
    } else {
      // A refused cancellation leaves the receipt in force, so the row and its document return to
      // Done, and the exchange is kept in XML_Cancel.
      values = {{"Status", Value(QueueStatus::Done)},
                {"XML_Cancel", Value(AnswerText("Answer  DateTime: " + DateTimeToSqlText(Now()), answer, ""))}};
      document_status = QueueStatus::Done;
    }
  }
  // Added after the branches because some of them replace the outcome with a fixed text.
  values.push_back({"Last_Status", Value(outcome)});
  auto write = [&] {
    // The source document and the invoice row change in one transaction, so neither can show a
    // result that the other lacks.
    TTransactionGuard unit(db);
    // Reset on each call, so the flag describes the latest write and not an earlier attempt.
    document_written = false;
    if (document_status) write_document(*document_status);
    statements::Update(db, "electronic_invoice", CurrentId, values);
    unit.Commit();
  };
  // A cancellation sent again is answered as one already made, not as this one.
  if (action == TAction::kCancel)
    WritePeerAnswer(db, kTag, CurrentId, outcome, write);
  else
    write();
  // Logged after the write, so the log does not report a row as ended before its status is stored.
  // The document gets a line of its own only if it was found and updated.
  if (failed) {
    LogQueueRowEndedAtError(db, kTag, CurrentId, outcome);
    if (document_written) LogQueueRowEndedAtError(db, std::string(kTag) + " document", source_id, outcome);
  }
  return outcome;
}

// Closes a stamped receipt in three stages: record the stamp, set the final status, then fill in
// the descriptive columns and deliver the files. A failure in the last stage changes the outcome
// text but not the status, because the receipt is already valid.
std::string TProcessCfdiRetentionsPaymentsEmission::Stamped(const std::string& id, const TDataset& row,
                                                            const TMemIniFile& ini,
                                                            const TPACRespuestaTimbrado& answer,
                                                            const std::string& entity_key) {
  TZRKUserSession& db = session();
  auto read = [&](std::string_view section, std::string_view key) { return ini.ReadString(section, key, ""); };
  // The keys of the API's INI where present, else those the receipt was built from.
  auto read_or = [&](std::string_view section, std::string_view key, std::string_view fallback) {
    const std::string value = read(section, key);
    return value.empty() ? read(section, fallback) : value;
  };
  const std::string xml = WithoutCrLf(answer.CfdiXml);
  std::string version = read("Retenciones", "Version");
  // The INI may lack the version; the root element of the stamped XML then supplies it.
  if (version.empty()) version = XmlAttrValueOrEmpty("Version", XmlTextBetween("<retenciones:Retenciones", ">", xml));
  // The value 71 alone selects the alternative status. A missing key defaults to 70 and, like any
  // other text, gives Done.
  const int status = Trim(ini.ReadString("Extras", "AfterCreateStatus", "70")) == "71" ? QueueStatus::DoneAlternative
                                                                                     : QueueStatus::Done;
  const std::string uuid = StampUuid(xml);
  // The stamp is recorded before the row is closed, so that a row whose
  // close fails is closed by the next cycle from it, never stamped twice.
  try {
    WritePeerAnswer(db, kTag, id, "stamp " + uuid, [&] {
      statements::Update(db, "electronic_invoice", id,
                         {{"XML", Value(xml)}, {"UUID", Value(uuid)}, {"Sat_Pac_Cfdi", Value(entity_key)}});
    });
    // Until this update the row keeps status 10 with its UUID and XML stored, which is the state
    // HoldsRecordedStamp recognises on the next cycle.
    statements::Update(db, "electronic_invoice", id, {{"Status", Value(status)}, {"XML_Version", Value(version)}});
  } catch (const std::exception& error) {
    const std::string cause = "Error: " + ExceptionClassName(error) + " " + error.what();
    LogQueueRowFailure(db, kTag, id, "stamp " + uuid + " received, the row not closed: " + cause);
    return cause;
  }
  std::string outcome = "OK";
  fs::path temp_base;
  try {
    std::string addenda = WithoutCrLf(CreateAddenda(xml, ini));
    // An addenda made up of nothing but this empty element becomes an empty text, and the plain
    // stamped XML is then delivered instead.
    ReplaceAllText(addenda, "<cfdi:Retenciones/>", "");
    const std::string sender = read_or("Emisor", "RFCEmisor", "RfcE");
    const std::string receptor = read_or("Receptor", "RFCRecep", "RfcR");
    // A missing or unreadable total is stored as 0.0 and does not stop the rest of the columns.
    const std::optional<double> total = ParseNumber(Trim(read("Totales", "montoTotOperacion")));
    // Unreadable values fall back instead of failing: a folio without leading digits is stored as
    // 0, and an issue date that cannot be read becomes the current time.
    statements::Update(db, "electronic_invoice", id,
                       {{"XML_Addenda", Value(addenda)},
                        {"Number", Value(LeadingNumber(read("Retenciones", "FolioInt")))},
                        {"DateTime", Value::DateTime(IssueDate(read("Retenciones", "FechaExp")).value_or(Now()))},
                        {"Total_Amount", Value(total.value_or(0.0))},
                        {"Sender_TaxId", Value(sender)},
                        {"Sender_Name", Value(read("Emisor", "NomDenRazSocE"))},
                        {"Receptor_TaxId", Value(receptor)},
                        {"Receptor_Name", Value(read("Receptor", "NomDenRazSocR"))},
                        {"Last_Status", Value(outcome)}});
    // The last 12 characters of a 36-character UUID keep names apart for equal folios. Folio 15,
    // sender AAA and receiver BBB give "15_AAA_BBB_" followed by those 12 characters; a shorter
    // UUID is used whole.
    const std::string name =
        SingleName(std::to_string(LeadingNumber(read_or("Retenciones", "Folio", "FolioInt"))) + "_" + sender + "_" +
                   receptor + "_" + (uuid.size() >= 36 ? uuid.substr(24, 12) : uuid));
    // Set before the delivery, so that the temporary files are also removed when Deliver throws.
    if (db.ZRKServerController() != nullptr) temp_base = fs::path(db.ZRKServerController()->TempDirectory()) / name;
    Deliver(id, row.AsString("Company"), name, addenda.empty() ? xml : addenda);
  } catch (const std::exception& error) {
    outcome = "Error: " + ExceptionClassName(error) + " " + error.what();
    // Status stays as it was written above. Setting the row back to 10 would lead to another pass
    // over a receipt that is finished.
    statements::Update(db, "electronic_invoice", id, {{"Last_Status", Value(outcome)}});
  }
  if (!temp_base.empty()) {
    std::error_code ignored;
    // The error_code form of remove does not throw, so a file that is missing or locked does not
    // change the outcome.
    for (const char* extension : {".xml", ".xls", ".xls.pdf", ".pdf"})
      fs::remove(fs::path(temp_base.string() + extension), ignored);
  }
  return outcome;
}

// Hands on a PDF that already lies in the temporary folder under this name; it does not create
// one. Up to three targets are served, each by its own setting: the invoice row, the outbox folder
// and the files_outbox table.
void TProcessCfdiRetentionsPaymentsEmission::Deliver(const std::string& id, const std::string& company,
                                                     const std::string& name, const std::string& xml) {
  TZRKUserSession& db = session();
  const TZRKServerController* controller = db.ZRKServerController();
  if (controller == nullptr) return;
  const fs::path pdf_file = fs::path(controller->RequireTempDirectory()) / (name + ".pdf");
  // Without the PDF nothing is delivered, not even the XML.
  if (!fs::exists(pdf_file)) return;
  // A setting counts as on only with the exact text "true"; a missing one reads as "false".
  auto on = [&](std::string_view key) { return db.ParametersDatabaseRead(kParameters, key, "false") == "true"; };
  // The default ends in a separator. The loop below strips those at the end, since SingleName
  // would otherwise turn "result\" into "result_".
  std::string folder = db.ParametersDatabaseReadAsIs(kParameters, "OutboxResult_Folder", "result\\");
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  const std::string pdf = ReadFileBytes(pdf_file);
  if (on("AddPDF_to_DB")) statements::Update(db, "electronic_invoice", id, {{"PDF", Value::Blob(pdf)}});
  if (on("AddPDF_to_OutboxResult")) {
    // Level by level, never through a link: the folders below the in-box come from data.
    const TRealFolder outbox(controller->InBoxDirectory(),
                             {SingleName(db.EntityId()), SingleName(company), SingleName(folder)});
    std::string text = xml;
    // The caller has removed the CRLF pairs, so the line breaks left are usually lone \n; this
    // gives the file CRLF line ends. It works on a copy, and the table below receives the XML
    // unchanged.
    ReplaceAllText(text, "\n", kCrLf);
    // The three leading bytes are the UTF-8 byte order mark, which tells a reader the encoding of
    // the file.
    outbox.WriteFile(name + ".xml", "\xEF\xBB\xBF" + text + std::string(kCrLf), true);
    outbox.WriteFile(name + ".pdf", pdf, true);
  }
  if (on("AddPDF_to_DB_Files_Outbox")) {
    // Writes two rows, the PDF first, each with an Id of its own. They share the base name and
    // differ in extension and layout.
    for (bool is_pdf : {true, false}) {
      TFieldValues values{{"Id", Value(db.NewId10())},
                          {"Source", Value("CFDCreate")},
                          {"Action", Value("Download")},
                          {"File_Name", Value(name + (is_pdf ? ".pdf" : ".xml"))},
                          {"File_Layout", Value(is_pdf ? "CFDI_PDF" : "CFDI_XML")},
                          {"File_Text", Value(is_pdf ? std::string() : xml)},
                          {"Upload_DateTime", Value::DateTime(Now())},
                          {"Status", Value(10)},
                          {"Company", Value(company)}};
      // The PDF is binary and goes to File as a blob, with File_Text left empty; the XML travels
      // as text in File_Text and its row has no File value.
      if (is_pdf) values.push_back({"File", Value::Blob(pdf)});
      statements::Insert(db, "files_outbox", values);
    }
  }
}

}  // namespace brulon
