// CFDIs of ZIP archives made into purchase and sales documents by the API
// server, one call at a time, with the run log of each queue row.
#include "cfdi/extract/process_cfdis_to_si_pi.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

#include "base/base64.h"
#include "base/dataset.h"
#include "base/text_case.h"
#include "base/value.h"
#include "cfdi/model/cfdi_classification.h"
#include "db/company_token.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/rest_client.h"
#include "office/zip_helpers.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "TprocessCFDIs_to_SI_PI";
constexpr std::string_view kSelectAttachments =
    "SELECT * FROM *database*.[attachments] WHERE [Link_Id]='*currentid*' ";
// Documents of the company that hold the CFDI of a UUID; a reversed one
// (75) frees the CFDI for loading again.
constexpr std::string_view kSelectDocumentsWithCfdi =
    "SELECT d.[Id], m.[Status], m.[Number], m.[Type_Code] FROM *database*.[purchases_sales_detail] d "
    "JOIN *database*.[purchases_sales_master] m ON m.[Id] = d.[Purchases_Sales_Id] "
    "WHERE d.[SAT_Cfdi_Id] IN (SELECT e.[Id] FROM *database*.[electronic_invoice] e WHERE e.[UUID] = '*uuid*' "
    "AND e.[Company] = '*rowcompany*') AND m.[Company] = '*rowcompany*' AND (m.[Status] IS NULL OR m.[Status] <> 75) "
    "ORDER BY m.[Number], d.[Id] LIMIT 1";

constexpr std::string_view kTags = "Cfdi_DateTime_Set | processCFDIs_to_SI_PI";
constexpr std::string_view kCloseTags = "processCFDIs_to_SI_PI";
constexpr std::string_view kCrLf = "\r\n";

bool IsDocumentType(std::string_view type) { return type == "SI" || type == "SC" || type == "PI" || type == "PC"; }

// Income CFDIs make invoices, expense CFDIs credit notes.
bool KindFitsType(std::string_view type, std::string_view kind) {
  if (type == "SI" || type == "PI") return kind == "I";
  if (type == "SC" || type == "PC") return kind == "E";
  return false;
}

std::string LowerExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return LowerCase(name.substr(dot));
}

// An answer member as its JSON text, with every double quote removed.
std::string Unquoted(const std::string& answer, std::string_view member) {
  std::string text = ResponseJson(answer, member);
  std::erase(text, '"');
  return text;
}

bool ResultIsFalse(const std::string& answer) { return ResponseJson(answer, "result") == "false"; }

// The file read as text lines and joined again, each line ending with CR LF.
std::string AsTextLines(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string text;
  text.reserve(bytes.size() + 64);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    text.append(bytes.substr(start, end - start)).append(kCrLf);
    if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return text;
}

// The log of an earlier run of a row, as this process names it: "log_" + a
// record id + ".txt".
bool IsRunLog(std::string_view name) {
  constexpr std::string_view kPrefix = "log_", kSuffix = ".txt";
  if (name.size() != kPrefix.size() + 10 + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return false;
  for (char c : name.substr(kPrefix.size(), 10))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// The entries an earlier run's log lists as processed and names in no error
// line: the documents that run made.
void AddDoneEntries(std::string_view log, std::set<std::string>& done) {
  std::vector<std::string> processed, errors;
  std::vector<std::string>* section = nullptr;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find(kCrLf, start);
    if (end == std::string_view::npos) end = log.size();
    const std::string_view line = log.substr(start, end - start);
    start = end + kCrLf.size();
    if (line.starts_with("Archivos procesados: (")) section = &processed;
    else if (line.starts_with("Errores: (")) section = &errors;
    else if (line.empty()) section = nullptr;
    else if (section != nullptr) section->emplace_back(line);
  }
  for (const std::string& name : processed) {
    bool failed = false;
    for (const std::string& line : errors)
      failed = failed || line.starts_with("error: " + name + " ") || line.starts_with(" error: " + name + " ");
    if (!failed) done.insert(name);
  }
}

// The names of a text of CR LF lines, empty lines left out.
void AddLines(std::string_view text, std::set<std::string>& names) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(kCrLf, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) names.emplace(text.substr(start, end - start));
    start = end + kCrLf.size();
  }
}

// The entry names as the platform lists them: "\" for every "/".
std::string ListedName(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

}  // namespace

std::string TprocessCFDIs_to_SI_PI::Execute_Bulk() {
  TZRKUserSession& db = session();
  TQuery rows{std::string(kTag)};
  TQueueSelection selection;
  selection.process_type = std::string(kProcessType);
  const std::string opened = OpenQueueRows(db, rows, selection, kTag);
  if (!IsOkResult(opened)) return "|" + opened;
  TResultTexts results;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    try {
      results.Add(Execute_CurrentRec(rows.AsString("Id")));
    } catch (const std::exception& error) {
      results.Add("Error: " + std::string(error.what()));
    }
  }
  return results.Text();
}


std::string TprocessCFDIs_to_SI_PI::Execute_CurrentRec(const std::string& vid) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  if (!statements::ReadProcessRow(db, row, vid, kTag)) return "Error: No recs";
  document_type_ = row.AsString("Parameters_0");
  company_ = row.AsString("Company");
  row_id_ = vid;
  log_.clear();
  errors_.clear();
  made_before_.clear();
  made_.clear();
  wait_reason_.clear();
  if (!IsDocumentType(document_type_)) return "Error: param0 SI/SC/PI/PC";
  TQuery attachments{std::string(kTag)};
  statements::Open(db, attachments, kSelectAttachments, kTag, vid);
  if (attachments.IsEmpty()) return "Error: No incluye archivos anexos zip";

  const std::string refused = RequestCompanyToken(db, company_);
  if (!refused.empty()) return "Error: CreateBearerToken: " + refused;
  const IServiceFile files(db.RestClient());
  // A row whose end was not written, or that was set back to 10, carries the
  // logs of its earlier runs: no input, but they say which CFDIs the row
  // made already, so that a retry does not take its own documents for ones
  // loaded before.
  std::vector<std::string> earlier_logs;
  // A run that stopped before its log was attached left the entries whose
  // documents it made in the row's journal.
  AddLines(row.AsString("Delivery_File"), made_before_);
  made_ = made_before_;
  for (attachments.First(); !attachments.Eof(); attachments.Next()) {
    if (!IsRunLog(attachments.AsString("File_Name"))) continue;
    earlier_logs.push_back(Base64ToString(Unquoted(files.AttachmentsDownloadB64(attachments.AsString("Id")), "value")));
    AddDoneEntries(earlier_logs.back(), made_before_);
  }
  for (attachments.First(); !attachments.Eof(); attachments.Next()) {
    const std::string file_name = attachments.AsString("File_Name");
    if (IsRunLog(file_name)) continue;
    if (attachments.AsString("File_Type") != "std" || LowerExtension(file_name) != ".zip") {
      Error("error: archivo ignorado - " + file_name);
      continue;
    }
    const std::string id = attachments.AsString("Id");
    const std::string zip = Base64ToBytes(Unquoted(files.AttachmentsDownloadB64(id), "value"));
    ProcessCfdiZipFile(zip, file_name);
  }
  if (!errors_.empty()) {
    log_.push_back("Errores: (" + std::to_string(errors_.size()) + ") ----------");
    log_.insert(log_.end(), errors_.begin(), errors_.end());
    log_.insert(log_.end(), {"", ""});
  }
  std::string log;
  for (const std::string& line : log_) log.append(line).append(kCrLf);
  // A retry that ends as an earlier run did keeps that run's log alone.
  if (std::find(earlier_logs.begin(), earlier_logs.end(), log) == earlier_logs.end())
    files.AttachmentsUploadB64(StringToBase64(log), "log_" + db.NewId10() + ".txt", "process", vid, "");

  // An entry lost with the database or the API server is no fault of the
  // row's: it waits, and the next cycle finds what this run made in the log
  // just attached (an entry's document completed already is not again).
  if (!wait_reason_.empty()) {
    LogQueueRowFailure(db, kTag, vid, wait_reason_ + " under an entry, the row waits");
    return "Error: " + wait_reason_;
  }
  // The log now says what the journal said; a row that ends keeps no journal.
  if (!made_.empty()) {
    const std::string cleared = db.UpdateRow("process", vid, {{"Delivery_File", Value()}});
    if (!IsOkResult(cleared)) throw std::runtime_error(cleared);
  }
  TFinishOptions finish;
  finish.process_time = 0;
  const bool failed = !errors_.empty();
  const std::string written = FinishQueueRowWithStatus(db, vid, failed ? QueueStatus::Error : QueueStatus::Done,
                                                       failed ? "Log anexo" : "OK", finish);
  if (!IsOkResult(written)) throw std::runtime_error(written);
  return "OK";
}

void TprocessCFDIs_to_SI_PI::ProcessCfdiZipFile(std::string_view zip_bytes, std::string_view name) {
  std::vector<TZipEntry> entries;
  try {
    entries = ReadZipEntries(zip_bytes, name);
  } catch (const std::exception& error) {
    // An archive that cannot be read ends its row with the reason, instead
    // of leaving the row pending for ever.
    Error("error: " + std::string(name) + " - " + error.what());
    return;
  }
  log_.push_back("Archivos procesados: (" + std::to_string(entries.size()) + ") ----------");
  for (const TZipEntry& entry : entries) log_.push_back(ListedName(entry.name));
  log_.insert(log_.end(), {"", ""});
  for (const TZipEntry& entry : entries) {
    const std::string listed = ListedName(entry.name);
    if (entry.link || LowerExtension(listed) != ".xml") {
      Error("error: " + listed + " no se proceso el archivo");
      continue;
    }
    const size_t errors_before = errors_.size();
    bool made = false;
    try {
      made = ProcessXmlEntry(listed, entry.data);
    } catch (const std::exception& error) {
      if (wait_reason_.empty() && LostTheDatabase(session(), error.what())) wait_reason_ = "the database went away";
      if (wait_reason_.empty() && ServiceAnswerMissing(error)) wait_reason_ = "the API server gave no answer";
      Error("error: " + listed + " - " + error.what());
    }
    if (made && errors_.size() == errors_before) RecordMade(listed);
  }
}

void TprocessCFDIs_to_SI_PI::RecordMade(const std::string& name) {
  made_.insert(name);
  std::string journal;
  for (const std::string& line : made_) journal.append(line).append(kCrLf);
  // A journal that cannot be written leaves a retry the log this run
  // attaches at its end: the entry stays made, with a log line.
  const std::string written = SetRowDeliveryFile(session(), row_id_, journal);
  if (!IsOkResult(written))
    LogQueueRowFailure(session(), kTag, row_id_, "the journal of " + name + " is not written: " + written);
}

bool TprocessCFDIs_to_SI_PI::ProcessXmlEntry(const std::string& name, std::string_view bytes) {
  TZRKUserSession& db = session();
  const std::string text = AsTextLines(bytes);
  const std::string version = CfdiXmlVersion(text);
  const std::string kind = CfdiXmlKind(text);
  const std::string b64 = StringToBase64(text);
  if (!KindFitsType(document_type_, kind)) {
    Error("error: " + name + " no se proceso por su tipo de comprobante (" + kind + ") para el parámetro:" +
          document_type_);
    return false;
  }
  const IServiceCFDI cfdi(db.RestClient());
  std::string answer;
  if (version == "4.0") answer = cfdi.CfdiAddCfdi40(b64);
  else if (version == "3.3") answer = cfdi.CfdiAddCfdi33(b64);
  const std::string uuid = Unquoted(answer, "UUID");
  const std::string cfdi_id = Unquoted(answer, "value");
  if (cfdi_id.empty()) {
    Error("error: " + name + " no se subio el cfdi");
    return false;
  }
  const std::string loaded = FindDocumentsWithCfdi(uuid);
  if (!loaded.empty()) {
    if (made_before_.count(name) > 0) return false;  // this row's own document
    Error("error: " + name + " cargado previamente " + loaded);
    return false;
  }
  const IServicePS documents(db.RestClient());
  const std::string document_id = Unquoted(documents.DocumentCreate(document_type_), "value");
  if (document_id.empty()) {
    Error(" error: " + name + " no se pudo crear un psm");
    return false;
  }
  IServiceFile(db.RestClient()).AttachmentsUploadB64(b64, name, "purchases_sales_master", document_id, "");
  const bool group_by_cfdi = db.ParametersDatabaseRead("PurchasesSales", "Insert_XML_Transactions", "true") == "false";
  const std::string added = version == "4.0"
                                ? documents.DocumentAddCfdi40(document_id, cfdi_id, group_by_cfdi, kTags)
                                : documents.DocumentAddCfdi33(document_id, cfdi_id, group_by_cfdi, kTags);
  if (ResultIsFalse(added)) Error("error: " + name + " al procesar");
  documents.DocumentCalc(document_id);
  const std::string closed = documents.DocumentClose(document_id, 0, kCloseTags);
  if (ResultIsFalse(closed)) Error("error: " + name + " al cerrarlo " + ResponseJson(closed, "message"));
  return true;
}

std::string TprocessCFDIs_to_SI_PI::FindDocumentsWithCfdi(const std::string& UUID) {
  if (UUID.empty()) return "";
  TQuery found{std::string(kTag)};
  statements::Open(session(), found, kSelectDocumentsWithCfdi, kTag, {},
                   {statements::Param("uuid", UUID), statements::Param("rowcompany", company_)});
  if (found.IsEmpty()) return "";
  return found.AsString("Type_Code") + std::to_string(NoNullNumber(found.FieldByName("Number")).AsInteger());
}

}  // namespace brulon
