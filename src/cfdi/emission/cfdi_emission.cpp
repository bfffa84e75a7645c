// The CFDI emission process: its SQL and texts first, then the steps in the
// order Execute runs them.
#include "cfdi/extract/process_cfdis.h"
#include "cfdi/emission/cfdi_emission.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/outside_files.h"
#include "base/resource_failure.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/emission/cfdi_addenda.h"
#include "cfdi/ini/cfdi_ini_helpers.h"
#include "cfdi/model/cfdi_classification.h"
#include "db/company_token.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/rest_client.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;
using statements::Param;

constexpr std::string_view kTag = "TProcessCfdiEmission";
constexpr std::string_view kTagReSend = "TProcessCfdiEmission.ReSendCfdiMails";

constexpr std::string_view kSelectPending =
    "SELECT Id FROM *database*.electronic_invoice WHERE Status IN (10, 11) AND Type_Code IN "
    "('ECfdi40In', 'ECfdi40Eg', 'ECfdi40Tr', 'ECfdi40No', 'ECfdi40Pa', "
    "'ECfdi33In', 'ECfdi33Eg', 'ECfdi33Tr', 'ECfdi33No', 'ECfdi33Pa') LIMIT 500";
constexpr std::string_view kSelectInvoice =
    "SELECT Id, Status, Type_Code, Company, Serie, Number, Folio, Unique_Id, Sender_Name, Receptor_Name, "
    "Source_Text, Source_Type, Source_Id, XML, XML_Addenda, Last_Status "
    "FROM *database*.electronic_invoice WHERE Id = '*currentid*'";
constexpr std::string_view kSelectCompany =
    "SELECT Id, Config_File FROM *database*.legal_entities WHERE Id = '*emissioncompany*'";
constexpr std::string_view kSelectSeriesEmail =
    "SELECT email FROM *database*.series WHERE Serie = '*emissionserie*' AND Company = '*emissioncompany*'";
// Rows sent for their stamp whose steps after it did not all run (the server
// stopped between the stamp and its follow-up), in their finished statuses.
constexpr std::string_view kSelectFollowUpsLeft =
    "SELECT Id FROM *database*.electronic_invoice WHERE Status IN (9, 70, 71) AND Sources_Flags LIKE "
    "'Emission follow-up:%' LIMIT 500";
constexpr std::string_view kSelectPeriod =
    "SELECT UUID, Company, Id FROM *database*.electronic_invoice "
    "WHERE DateTime >= '*emissionfrom*' AND DateTime <= '*emissionto*'";

// From the stamp request on, Sources_Flags holds this mark and the number of
// the follow-up step that runs next; the last step clears it. The API server
// writes the stamp outside this server's units, so the mark is what tells a
// stamped row whose delivery, source status or taxes never ran from one
// done: the next cycle runs the steps left, each once (a mail sent just
// before a stop is the one step that may go twice).
constexpr std::string_view kFollowUpMark = "Emission follow-up:";

// Database parameter sections (names compared without regard to case).
constexpr std::string_view kEmission = "processCfdi32Emission";
constexpr std::string_view kEMail = "EMail";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Source documents by the invoice row's Source_Type, and how each waits for
// the outcome of its stamp. The server writes the invoice's status, so the
// source's follows in a write of its own; when that write fails, the
// stamped (or failed) invoice is found again by `waiting`, a condition on
// the source row s and its invoice row e that holds only before the
// emission wrote the outcome, and `finished` lists the invoice statuses the
// source then takes its own from.
struct SourceTable {
  std::string_view source_type;
  std::string_view table;
  std::string_view waiting;
  std::string_view finished;
};
// A sales document waits at 10. One whose stamp failed still carries its
// hand-over text; one a user set back to 10 after a failure carries the
// failure's, and the sales-invoice posting makes its draft again (as it
// does, running first, in the next cycle for the one whose failure was not
// written). Payment records and employee rows stay at 70 after their stamp,
// so their hand-over text is what tells them apart; a waybill waits at 11.
// A source that took 11 from an invoice left pending waits too; one that
// took 10 is handed over again by its own queue (an employee row at 10 is
// also one a user asks to queue again, so that one is left alone).
constexpr std::string_view kSalesWaiting =
    "s.Status = 10 AND (e.Status = 70 OR s.Last_Status LIKE 'Create E Invoice:%')";
constexpr SourceTable kSourceTables[] = {
    {"BrulonIn1", "purchases_sales_master", kSalesWaiting, "70, 9"},
    {"SIIn1", "purchases_sales_master", kSalesWaiting, "70, 9"},
    {"PAIn1", "sat_payments_master", "s.Status = 11 OR (s.Status = 70 AND s.Last_Status LIKE 'Create E Invoice:%')",
     "70, 71, 9"},
    {"PYIn1", "payroll_paychecks_employee",
     "s.Status = 11 OR (s.Status = 70 AND s.Last_Status = 'Create E Invoice:OK')", "70, 71, 9"},
    {"STIn1", "sat_carta_porte_master", "s.Status = 11", "70, 71, 9"},
};

// Finished invoices whose source still waits for their outcome, each the
// latest invoice of its source (ids grow with time), so that an older
// draft never overrides a newer one.
std::string SelectSourcesBehind() {
  std::string sql;
  for (const SourceTable& source : kSourceTables) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += "(SELECT e.Id FROM *database*.electronic_invoice e JOIN *database*." + std::string(source.table) +
           " s ON s.Id = e.Source_Id WHERE e.Source_Type = '" + std::string(source.source_type) +
           "' AND e.Status IN (" + std::string(source.finished) + ") AND (" + std::string(source.waiting) +
           ") AND NOT EXISTS (SELECT 1 FROM *database*.electronic_invoice n WHERE n.Source_Id = e.Source_Id AND "
           "n.Source_Type = e.Source_Type AND n.Id > e.Id))";
  }
  return sql + " LIMIT 500";
}

// Kind of voucher and file-name template by Type_Code; the first rule whose
// text occurs in the lower-cased code wins.
struct KindRule {
  std::vector<std::string_view> contains;
  std::string_view template_key;
  std::string_view kind;
};
const KindRule kKindRules[] = {
    {{"inr", "egr", "nor"}, "XMLFileNameRec", "CFDI Factura"},
    {{"in", "eg"}, "XMLFileName", "CFDI Factura"},
    {{"no"}, "XMLFileName", "CFDI Nómina"},
    {{"ret"}, "XMLFileNameRet", "CFDI Retenciones"},
    {{"pa"}, "XMLFileNamePa", "CFDI Complemento Pago"},
};

struct InvoiceRow {
  std::string id, type_code, company, serie, folio, unique_id, sender_name, receptor_name, source_text, source_type,
      source_id, xml, xml_addenda, last_status;
  int64_t status = 0, number = 0;
};

std::optional<InvoiceRow> ReadInvoice(TZRKUserSession& session, std::string_view id) {
  TQuery row;
  statements::Open(session, row, kSelectInvoice, kTag, id);
  if (row.IsEmpty()) return std::nullopt;
  InvoiceRow r;
  r.id = row.AsString("Id");
  r.status = NoNullNumber(row.FieldByName("Status")).AsInteger();
  r.number = NoNullNumber(row.FieldByName("Number")).AsInteger();
  r.type_code = row.AsString("Type_Code");
  r.company = row.AsString("Company");
  r.serie = row.AsString("Serie");
  r.folio = row.AsString("Folio");
  r.unique_id = row.AsString("Unique_Id");
  r.sender_name = row.AsString("Sender_Name");
  r.receptor_name = row.AsString("Receptor_Name");
  r.source_text = row.AsString("Source_Text");
  r.source_type = row.AsString("Source_Type");
  r.source_id = row.AsString("Source_Id");
  r.xml = row.AsString("XML");
  r.xml_addenda = row.AsString("XML_Addenda");
  r.last_status = row.AsString("Last_Status");
  return r;
}

std::string ServerIniRead(const TZRKUserSession& session, std::string_view section, std::string_view key,
                          std::string_view default_value) {
  const TZRKServerController* controller = session.ZRKServerController();
  if (!controller) return std::string(default_value);
  const fs::path file = fs::path(controller->ConfigDirectory()) / "server.ini";
  if (!fs::exists(file)) return std::string(default_value);
  return IniFileReadString(file, section, key, default_value);
}

bool IsTrue(const TZRKUserSession& session, std::string_view key) {
  return session.ParametersDatabaseRead(kEmission, key, "false") == "true";
}

// Loads the company's parameters and makes it the session's company. False
// when there is no legal_entities row of that Id: the parameters are then
// empty.
bool LoadCompany(TZRKUserSession& session, std::string_view company) {
  TQuery row;
  statements::Open(session, row, kSelectCompany, kTag, {}, {Param("emissioncompany", company)});
  session.ParametersEntitySet(row.IsEmpty() ? std::string() : row.AsString("Config_File"));
  session.SetCompanyId(std::string(company));
  return !row.IsEmpty();
}

// The session's company and its parameters, given back when the row ends.
class CompanyScope {
 public:
  explicit CompanyScope(TZRKUserSession& session)
      : session_(session),
        company_(session.CompanyId()),
        parameters_(session.UserSessionParams().ParametersEntityINI) {}
  ~CompanyScope() {
    session_.SetCompanyId(company_);
    session_.ParametersEntitySet(parameters_);
  }
  CompanyScope(const CompanyScope&) = delete;
  CompanyScope& operator=(const CompanyScope&) = delete;

 private:
  TZRKUserSession& session_;
  std::string company_, parameters_;
};

// The files of one delivery, removed whatever happens.
class TemporaryFiles {
 public:
  explicit TemporaryFiles(fs::path base) : xml_(base.string() + ".xml"), pdf_(base.string() + ".pdf") {}
  ~TemporaryFiles() {
    std::error_code ignored;
    fs::remove(xml_, ignored);
    fs::remove(pdf_, ignored);
  }
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;
  const fs::path& xml() const { return xml_; }
  const fs::path& pdf() const { return pdf_; }

 private:
  fs::path xml_, pdf_;
};

int DecimalsDetail(const TZRKUserSession& session) {
  const std::string text = std::string(Trim(session.ParametersEntityRead("PurchasesSales", "DecimalsDetail", "2")));
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 2;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The levels of the company's outbox folder for stamped CFDIs below the
// in-box directory, or nullopt when the company is no plain id or the
// configured sub-folder would leave it.
std::optional<std::vector<std::string>> OutboxFolder(const TZRKUserSession& session, std::string_view company) {
  if (company.empty() || company == "." || company == ".." || company.find_first_of("/\\") != std::string_view::npos)
    return std::nullopt;
  const TZRKServerController* controller = session.ZRKServerController();
  if (!controller || controller->InBoxDirectory().empty()) return std::nullopt;
  fs::path sub(ReplaceAll(session.ParametersDatabaseRead(kEmission, "OutboxResult_Folder", "result\\"), "\\", "/"));
  if (sub.has_root_path()) return std::nullopt;
  std::vector<std::string> levels = {session.EntityId(), std::string(company)};
  for (const fs::path& part : sub) {
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") levels.push_back(part.string());
  }
  return levels;
}

// The read value, or nullopt when the key is missing (an empty value is a value).
std::optional<std::string> ReadIfPresent(const TIniTextEditor& ini, std::string_view section, std::string_view key) {
  constexpr std::string_view kMissing = "\x01missing";
  std::string value = ini.ReadString(section, key, kMissing);
  if (value == kMissing) return std::nullopt;
  return std::string(Trim(value));
}

TAttachFiles Attachments(const std::string& file_name, const TemporaryFiles& files) {
  return {{file_name + ".pdf", FileToBase64(files.pdf())}, {file_name + ".xml", FileToBase64(files.xml())}};
}

// The delivery e-mail of a stamped CFDI.
void SendDeliveryMail(TZRKUserSession& session, const InvoiceRow& row, const TIniTextEditor& document,
                      std::string_view xml, std::string_view kind, std::string_view series_email,
                      const std::string& file_name, const TemporaryFiles& files) {
  const std::string related = CfdiGetRelacionados(session, xml);
  TZRKEmailSendParams mail;
  mail.Send_From_email = ServerIniRead(session, kEMail, "From_EMail", "");
  const std::string voucher = row.serie + "-" + row.folio;
  const std::string default_subject = std::string(kind) + ": " + voucher;
  std::string default_body = "Anexamos " + std::string(kind) + "\r\n\r\nEmisor: " + row.sender_name +
                             "\r\nReceptor: " + row.receptor_name + "\r\nComprobante: " + voucher;
  if (!related.empty()) default_body += std::string(kCrLf) + related;

  const std::string type = UpperCase(Trim(document.ReadString("Comprobante", "TipoDeComprobante", "")));
  if (type == "I" || type == "E") mail.Send_To_Cc = session.ParametersEntityReadAsIs(kEMail, "eMailCC_Invoice", "");
  if (type == "N") mail.Send_To_Cc = session.ParametersEntityReadAsIs(kEMail, "eMailCC_Payroll", "");
  if (type == "P") mail.Send_To_Cc = session.ParametersEntityReadAsIs(kEMail, "eMailCC_Payment", "");

  mail.Send_Subject = default_subject;
  mail.Send_Body = default_body;
  if (std::string to(Trim(document.ReadString("eMail", "SendTo", ""))); !to.empty()) {
    mail.Send_To_email = to;
    mail.Send_Subject = ReadIfPresent(document, "eMail", "SendSubject").value_or(default_subject);
    if (auto body = ReadIfPresent(document, "eMail", "SendBody")) mail.Send_Body = ReplaceAll(*body, "*CR*", kCrLf);
  } else if (std::string to(Trim(document.ReadString("Comprobante", "Correo", ""))); !to.empty()) {
    mail.Send_To_email = to;
    mail.Send_Subject = ReadIfPresent(document, "Comprobante", "eMailSubject").value_or(default_subject);
  } else {
    mail.Send_To_email = std::string(Trim(document.ReadString("Extras", "Correo", "")));
  }
  if (mail.Send_To_email.empty()) return;  // the series address alone sends nothing
  if (!series_email.empty()) mail.Send_To_email += ";" + std::string(series_email);
  IServiceEmail(session.RestClient()).SendMail(mail, Attachments(file_name, files));
}

// A copy replaces a file of the same name, and a link there is replaced
// itself, never written through.
void CopyToOutbox(const TZRKUserSession& session, const std::vector<std::string>& levels,
                  const std::string& file_name, const TemporaryFiles& files) {
  const TRealFolder folder(session.ZRKServerController()->InBoxDirectory(), levels);
  for (const auto& [from, extension] : {std::pair{files.pdf(), ".pdf"}, std::pair{files.xml(), ".xml"}})
    folder.WriteFile(file_name + extension, ReadFileBytes(from), true);
}

}  // namespace

std::string TProcessCfdiEmission::Execute_Bulk() {
  TQuery pending;
  statements::Open(session(), pending, kSelectPending, kTag);
  std::vector<std::string> ids;
  for (pending.First(); !pending.Eof(); pending.Next()) ids.push_back(pending.AsString("Id"));
  for (const std::string& id : ids) Execute(id);

  TQuery left;
  statements::Open(session(), left, kSelectFollowUpsLeft, kTag);
  ids.clear();
  for (left.First(); !left.Eof(); left.Next()) ids.push_back(left.AsString("Id"));
  for (const std::string& id : ids) RunFollowUp(id);

  static const std::string select_behind = SelectSourcesBehind();
  TQuery behind;
  statements::Open(session(), behind, select_behind, kTag);
  ids.clear();
  for (behind.First(); !behind.Eof(); behind.Next()) ids.push_back(behind.AsString("Id"));
  for (const std::string& id : ids) RunStep(id, "UpdateSourceStatus", [&] { UpdateSourceStatus(id); });
  return "OK";
}

template <typename Step>
void TProcessCfdiEmission::RunStep(const std::string& id, std::string_view step, Step&& run) {
  try {
    run();
  } catch (const std::exception& error) {
    WriteLog("TProcessCfdiEmission " + std::string(step) + " of invoice " + id + ": " + error.what(), "Err");
  }
}

std::string TProcessCfdiEmission::Execute(const std::string& current_id) {
  CompanyScope scope(session());
  RunStep(current_id, "PrepareAndSendIni", [&] { PrepareAndSendIni(current_id); });
  FollowUp(current_id, 0);
  return "OK";
}

void TProcessCfdiEmission::RunFollowUp(const std::string& id) {
  CompanyScope scope(session());
  TQuery row;
  statements::Open(session(), row, "SELECT Sources_Flags FROM *database*.electronic_invoice WHERE Id = '*currentid*'",
                   kTag, id);
  if (row.IsEmpty()) return;
  const std::string mark = row.AsString("Sources_Flags");
  int next = 0;
  const std::string_view number = std::string_view(mark).substr(kFollowUpMark.size());
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), next);
  if (error != std::errc() || end != number.data() + number.size()) next = 0;
  FollowUp(id, next);
}

void TProcessCfdiEmission::FollowUp(const std::string& id, int first) {
  struct Step {
    std::string_view name;
    void (TProcessCfdiEmission::*run)(const std::string&);
  };
  static constexpr Step kSteps[] = {
      {"SendErrorAlert", &TProcessCfdiEmission::SendErrorAlert},
      {"DeliverStampedCfdi", &TProcessCfdiEmission::DeliverStampedCfdi},
      {"UpdateSourceStatus", &TProcessCfdiEmission::UpdateSourceStatus},
      {"CFDIs_Update_Taxes_40", &TProcessCfdiEmission::UpdateTaxes},
  };
  constexpr int kCount = static_cast<int>(std::size(kSteps));
  for (int step = std::max(first, 0); step < kCount; ++step) {
    try {
      (this->*kSteps[step].run)(id);
    } catch (const std::exception& error) {
      // A step that lost its database or ran out of a resource (a full
      // disk) was not done: it and the steps after it wait for a later
      // cycle, from the mark left before it. Any other failure is the
      // invoice's own: logged, and not run again.
      if (NotTheRowsFault(session(), error.what())) {
        WriteLog("TProcessCfdiEmission " + std::string(kSteps[step].name) + " of invoice " + id +
                     " waits for the next cycle: " + error.what(),
                 "Err");
        return;
      }
      WriteLog("TProcessCfdiEmission " + std::string(kSteps[step].name) + " of invoice " + id + ": " + error.what(),
               "Err");
    }
    // A mark that cannot be written (the database went away) leaves the
    // steps from this one to the next cycle.
    const Value mark = step + 1 < kCount ? Value(std::string(kFollowUpMark) + std::to_string(step + 1)) : Value::Null();
    try {
      statements::Update(session(), "electronic_invoice", id, {{"Sources_Flags", mark}});
    } catch (const std::exception& error) {
      WriteLog("TProcessCfdiEmission follow-up of invoice " + id + " waits for the next cycle: " + error.what(), "Err");
      return;
    }
  }
}

void TProcessCfdiEmission::UpdateTaxes(const std::string& id) {
  TProcessCFDIs extraction;
  extraction.SetZRKUserSession(&session());
  extraction.CFDIs_Update_Taxes_40(id);
}

void TProcessCfdiEmission::PrepareAndSendIni(const std::string& id) {
  TZRKUserSession& db = session();
  auto row = ReadInvoice(db, id);
  if (!row) return;
  std::string document = row->source_text;
  if (IsTrue(db, "FixPaymentSupplementLabels")) document = RenumberPagosDoctoRelacionado(document);
  if (IsTrue(db, "Testing")) document = ApplyTestingData(document, ServerIniRead(db, "CFDI", "Testing_RFC", ""));
  if (IsTrue(db, "FixTaxDecimals")) document = FixTaxDecimals(document);
  document = AddendaDispatch(db, document, row->company);
  statements::Update(db, "electronic_invoice", id,
                     {{"Source_Text", Value(document)}, {"Sources_Flags", Value(std::string(kFollowUpMark) + "0")}});

  LoadCompany(db, row->company);
  TakeCompanyToken(db, row->company);
  IServiceCFDI(db.RestClient()).Cfdi40CreateTFDFromIni(StringToBase64(document), DecimalsDetail(db), row->unique_id);
}

std::string TProcessCfdiEmission::ApplyTestingData(std::string_view document, std::string_view testing_rfc) {
  TIniTextEditor ini(document);
  ini.WriteString("Comprobante", "Fecha", DateTimeToYMDSlashT(Now()));
  ini.WriteString("Emisor", "RFC", testing_rfc);
  ini.WriteString("Receptor", "RFC", testing_rfc);
  return ini.Text();
}

namespace {

// A rate shorter than 8 characters gets exactly six decimals ("0.16" gives
// "0.160000", "0" gives "0.000000"); padding with zeros alone would turn
// "16" into 16000000. Longer values and texts that are no number stay.
std::string SixDecimals(std::string_view value) {
  value = Trim(value);
  if (value.empty() || value.size() >= 8) return std::string(value);
  const size_t dot = value.find('.');
  const std::string_view whole = value.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : value.substr(dot + 1);
  auto digits = [](std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; };
  if (whole.empty() || !digits(whole) || !digits(fraction)) return std::string(value);
  return std::string(whole) + "." + std::string(fraction) + std::string(6 - fraction.size(), '0');
}

void FixRates(TIniTextEditor& ini, const std::string& section, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const std::string value = ini.ReadString(section, key, "");
    if (Trim(value).empty()) continue;
    const std::string fixed = SixDecimals(value);
    if (fixed != Trim(value)) ini.WriteString(section, key, fixed);
  }
}

}  // namespace

std::string TProcessCfdiEmission::FixTaxDecimals(std::string_view document) {
  TIniTextEditor ini(document);
  for (int n = 1;; ++n) {
    const std::string section = "Concepto" + std::to_string(n);
    if (Trim(ini.ReadString(section, "Cantidad", "")).empty()) break;
    FixRates(ini, section,
             {"ImpuestosTraslado1TasaOcuota", "ImpuestosTraslado2TasaOcuota", "ImpuestosTraslado3TasaOcuota",
              "ImpuestosRetencion1TasaOCuota", "ImpuestosRetencion2TasaOCuota"});
  }
  FixRates(ini, "Impuestos",
           {"ImpuestosTraslado1TasaOcuota", "ImpuestosTraslado2TasaOcuota", "ImpuestosTraslado3TasaOcuota"});
  return ini.Text();
}

void TProcessCfdiEmission::SendErrorAlert(const std::string& id) {
  TZRKUserSession& db = session();
  auto row = ReadInvoice(db, id);
  if (!row || row->status != kStatusFailed) return;
  // The API server ended the row at 9; its line is written here, once.
  LogQueueRowEndedAtError(db, kTag, id, row->last_status);
  const std::string recipients = db.ParametersDatabaseRead("ProcessCfdi32Emission", "Email_Error_Alert", "");
  if (recipients.empty()) return;
  TZRKEmailSendParams mail;
  mail.Send_From_email = ServerIniRead(db, kEMail, "From_EMail", ServerIniRead(db, kEMail, "Default_From_EMail", ""));
  mail.Send_To_email = recipients;
  const std::string number = std::to_string(row->number);
  mail.Send_Subject = "ALERTA: CFDI Factura: " + row->serie + "-" + number + " Id Único: " + row->unique_id;
  const std::string lines[] = {
      "ERROR al generar CFDI Factura",
      "",
      "Entidad Id: " + db.EntityId(),
      "Entidad BD: " + db.EntityDatabase(),
      "Emisor: " + row->sender_name,
      "Receptor: " + row->receptor_name,
      "Comprobante: " + row->serie + number,
      "Id Único: " + row->unique_id,
      "",
      "Detalle: < Verifique las etiquetas **¡ERROR!** > ",
      "",
      row->xml,
  };
  for (size_t i = 0; i < std::size(lines); ++i) mail.Send_Body += (i ? std::string(kCrLf) : std::string()) + lines[i];
  mail.Send_Body += kCrLf;
  IServiceEmail(db.RestClient()).SendMail(mail, {});
}

void TProcessCfdiEmission::DeliverStampedCfdi(const std::string& id) {
  TZRKUserSession& db = session();
  auto row = ReadInvoice(db, id);
  if (!row || (row->status != kStatusStamped && row->status != kStatusStampedOther)) return;
  const TIniTextEditor document(row->source_text);
  const bool company_known = LoadCompany(db, row->company);

  TQuery series;
  statements::Open(db, series, kSelectSeriesEmail, kTag, {},
                   {Param("emissionserie", row->serie), Param("emissioncompany", row->company)});
  const std::string series_email = series.IsEmpty() ? std::string() : series.AsString("email");

  const std::string xml = JoinLinesCrLf(SplitLines(row->xml_addenda.empty() ? row->xml : row->xml_addenda));

  const std::string type_code = LowerCase(row->type_code);
  std::string_view template_key, kind;
  for (const KindRule& rule : kKindRules) {
    bool hit = false;
    for (std::string_view text : rule.contains) hit = hit || type_code.find(text) != std::string::npos;
    if (!hit) continue;
    template_key = rule.template_key;
    kind = rule.kind;
    break;
  }
  const std::string pattern =
      template_key.empty() ? std::string() : db.ParametersDatabaseReadAsIs("ProcessCfdi32Emission", template_key, "");
  std::string file_name = CfdiXmlFileName(xml, row->source_text, pattern);
  for (char& c : file_name)
    if (c == '/' || c == '\\') c = '-';

  const TZRKServerController* controller = db.ZRKServerController();
  const std::string temp_dir = controller && !controller->TempDirectory().empty() ? controller->TempDirectory()
                                                                                   : TempFolderWithSeparator();
  TemporaryFiles files(fs::path(temp_dir) / ("cfdi33_" + db.EntityId() + "_" + db.NewId10()));
  WriteFileBytes(files.xml(), kUtf8Bom, xml);

  TakeCompanyToken(db, row->company);
  const std::string answer = IServiceCFDI(db.RestClient()).CfdiGetPdfB64(row->id, false);
  const std::string pdf = Base64ToBytes(TZRKRestClient::ResponseValue(answer, "value"));
  // Without a PDF nothing is filed or mailed; ReSendCfdiMails can deliver later.
  if (pdf.empty()) throw std::runtime_error("the PDF answer holds no PDF; nothing delivered");
  WriteFileBytes(files.pdf(), {}, pdf);

  if (db.ParametersDatabaseRead("ProcessCfdi32Emission", "AddPDF_to_OutboxResult", "false") == "true") {
    auto folder = company_known ? OutboxFolder(db, row->company) : std::nullopt;
    if (!folder) throw std::runtime_error("no outbox copy: the company " + row->company +
                                          " is no company of this database or the outbox folder leaves its folder");
    CopyToOutbox(db, *folder, file_name, files);
  }
  if (db.ParametersDatabaseRead(kEMail, "TurnOFF", "false") == "false")
    SendDeliveryMail(db, *row, document, xml, kind, series_email, file_name, files);
}

void TProcessCfdiEmission::UpdateSourceStatus(const std::string& id) {
  TZRKUserSession& db = session();
  auto row = ReadInvoice(db, id);
  if (!row) return;
  std::string_view table;
  for (const SourceTable& source : kSourceTables)
    if (source.source_type == row->source_type) table = source.table;
  if (table.empty() || row->source_id.empty()) return;
  TQuery source;
  statements::Open(db, source,
                   "SELECT Id, Status FROM *database*." + std::string(table) + " WHERE Id = '*currentid*'", kTag,
                   row->source_id);
  if (source.IsEmpty()) return;
  int64_t status = row->status;
  if (table == "purchases_sales_master") {
    // Posted then by the sales-invoice posting, so only from its wait at 10:
    // the step runs again after a failure of the steps before it (a full
    // disk), and the catch-up of sources left behind may have handed the
    // stamp over and the invoice been posted meanwhile; set to 11 once more,
    // it would be posted twice.
    if (row->status == kStatusStamped && NoNullNumber(source.FieldByName("Status")).AsInteger() != 10) return;
    if (row->status == kStatusStamped) status = kStatusPendingAgain;
    else if (row->status != kStatusFailed) return;
  }
  statements::Update(db, table, row->source_id, {{"Status", Value(status)}, {"Last_Status", Value(row->last_status)}});
  if (status == kStatusFailed)
    LogQueueRowEndedAtError(db, std::string(kTag) + " " + std::string(table), row->source_id, row->last_status);
}

std::string TProcessCfdiEmission::ReSendCfdiMails(std::string_view date_time_from, std::string_view date_time_to) {
  // A date alone is its midnight, as the database reads it.
  auto read = [](std::string_view text) {
    text = Trim(text);
    return text.size() == 10 ? TryISOTextToDateTime(std::string(text) + "T00:00:00") : TryISOTextToDateTime(text);
  };
  auto from = read(date_time_from);
  auto to = read(date_time_to);
  if (!from || !to) {
    WriteLog("TProcessCfdiEmission ReSendCfdiMails: the period is no pair of date-times", "Err");
    return "OK";
  }
  TQuery rows;
  statements::Open(session(), rows, kSelectPeriod, kTagReSend, {},
                   {Param("emissionfrom", DateTimeToText(*from)), Param("emissionto", DateTimeToText(*to))});
  std::vector<std::string> ids;
  for (rows.First(); !rows.Eof(); rows.Next()) ids.push_back(rows.AsString("Id"));
  for (const std::string& id : ids) {
    CompanyScope scope(session());
    RunStep(id, "DeliverStampedCfdi", [&] { DeliverStampedCfdi(id); });
  }
  return "OK";
}

}  // namespace brulon
