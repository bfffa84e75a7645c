// The monthly CFDI exports: the process's SQL and texts first, then one
// request in the order of its steps.
#include "cfdi/inbox/cfdi_download.h"

#include <charconv>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "base/base64.h"
#include "base/character_cuts.h"
#include "base/dataset.h"
#include "base/date_time.h"
#include "base/exception_class_name.h"
#include "base/outside_files.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/model/cfdi_classification.h"
#include "db/company_token.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/sql_dialect.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/rest_client.h"
#include "office/zip_helpers.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;
using statements::Param;

constexpr std::string_view kTagBulk = "TprocessCFDiDownLoad CFDi_Down";
constexpr std::string_view kTagBulkQEX = "TprocessCFDiDownLoad CFDi_ADown";
constexpr std::string_view kTagRow = "TprocessCFDiDownLoad";
constexpr std::string_view kTagSelection = "TprocessCFDiDownLoad.CFDiDownLoad";
constexpr std::string_view kTagSelectionQEX = "TprocessCFDiDownLoad.CFDiDownLoadQEX";

constexpr std::string_view kSelectCompany = "SELECT [Id] FROM *database*.[legal_entities] WHERE [Id] = '*currentid*'";
// The selections answer ids only and the documents are read in chunks, so a
// month of XML texts is never in memory at once. The kind's type codes, the
// optional day and the optional filters are clauses of this code; every row
// value is a bound value.
constexpr std::string_view kSelectDocumentsHead = "SELECT [Id] FROM *database*.[electronic_invoice] WHERE [Type_Code] IN (";
// The month or the day asked, as a range of the column (see DateRangeParams).
constexpr std::string_view kSelectDocumentsPeriod = ") AND [DateTime] >= '*rangefrom*' AND [DateTime] < '*rangeto*'";
constexpr std::string_view kSelectDocumentsCompany = " AND [Status] IN (70, 75) AND [Company] = '*exportcompany*'";
constexpr std::string_view kSelectDocumentsOrder = " ORDER BY [Type_Code], [DateTime], [Id]";
constexpr std::string_view kSelectDocuments =
    "SELECT [Id], [Company], [Type_Code], [XML_Addenda], [XML], [Source_Text] FROM *database*.[electronic_invoice] "
    "WHERE [Id] IN (*ids*) ORDER BY FIELD([Id], *ids*)";
constexpr std::string_view kSelectQEX =
    "SELECT [Id] FROM *database*.[sat_cfds_xmls] WHERE [Source] = '*source*' AND [Date] >= '*rangefrom*' "
    "AND [Date] < '*rangeto*' AND [Status] = 70 AND [Company] = '*exportcompany*' ORDER BY [Date], [Id]";
constexpr std::string_view kSelectQEXDocuments =
    "SELECT [Serie], [Folio], [Sender_TaxId], [Receptor_TaxId], [PAC_UUID], [XML] FROM *database*.[sat_cfds_xmls] "
    "WHERE [Id] IN (*ids*) ORDER BY FIELD([Id], *ids*)";
// Documents are read this many at a time: few round trips, and never more
// than these texts in memory.
constexpr size_t kDocumentsPerRead = 50;

constexpr std::string_view kNoRecs = "Error: No recs";
constexpr std::string_view kBadCompany = "Error: Empresa no válida";
constexpr std::string_view kNoYearMonth = "Error: Año y Mes";
constexpr std::string_view kBadKind = "Error: Tipo no válido (emi/rec/pa/par/ret/retr)";
constexpr std::string_view kBadKindQEX = "Error: Tipo no válido (emi/rec)";
constexpr std::string_view kExportFailed = "Error al generar archivo ZIP ";
constexpr std::string_view kAttachFailed = "Error: Anexa ZIP";

const TFinishOptions kNoDeliveryTime{false, std::nullopt};

constexpr std::string_view kTemplates = "ProcessCfdi32Emission";
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr size_t kNameBytes = 150;

struct TKind {
  std::string_view kind;
  std::string_view type_codes;    // a fixed SQL list
  std::string_view counterpart;   // the column the tax-id filter applies to; empty: none
};
constexpr TKind kKinds[] = {
    {"emi",
     "'ECfdi20In','ECfdi20Eg','ECfdi22In','ECfdi22Eg','ECfdi32In','ECfdi32Eg','ECfdi33In','ECfdi33Eg',"
     "'ECfdi40In','ECfdi40Eg'",
     "Receptor_TaxId"},
    {"rec", "'ECfdi22InR','ECfdi22EgR','ECfdi32InR','ECfdi32EgR','ECfdi33InR','ECfdi33EgR','ECfdi40InR','ECfdi40EgR'",
     "Sender_TaxId"},
    {"pa", "'ECfdi33Pa','ECfdi40Pa'", "Receptor_TaxId"},
    {"par", "'ECfdi33PaR','ECfdi40PaR'", "Sender_TaxId"},
    {"ret", "'ECfdiRet'", ""},
    {"retr", "'ECfdiRetR'", ""},
};

// The file-name template of a document by its type code: the first rule
// whose text occurs in the lower-cased code.
struct TTemplateRule {
  std::initializer_list<std::string_view> contains;
  std::string_view key;
};
const TTemplateRule kTemplateRules[] = {
    {{"inr", "egr", "nor"}, "XMLFileNameRec"},
    {{"in", "eg", "no"}, "XMLFileName"},
    {{"ret"}, "XMLFileNameRet"},
    {{"pa"}, "XMLFileNamePa"},
};

std::string_view TemplateKey(std::string_view type_code) {
  const std::string code = LowerCase(type_code);
  for (const TTemplateRule& rule : kTemplateRules)
    for (std::string_view text : rule.contains)
      if (code.find(text) != std::string::npos) return rule.key;
  return {};
}

std::string Upper(std::string_view text) { return UpperCase(Trim(text)); }

// A whole number of the row's parameter, else 0.
int64_t Number(const TDataset& row, std::string_view column) {
  return statements::WholeNumberOrZero(row.AsString(column));
}

// A folio read as a 32-bit integer: leading zeros go, and a text that is no
// such number gives 0.
int32_t FolioNumber(std::string_view folio) {
  folio = TrimLeft(folio);
  if (!folio.empty() && folio.front() == '+') folio.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(folio.data(), folio.data() + folio.size(), value);
  return error == std::errc() && end == folio.data() + folio.size() ? value : 0;
}

std::string TwoDigits(int64_t month) { return (month >= 0 && month < 10 ? "0" : "") + std::to_string(month); }

// The work folder of one request, removed with whatever is left in it.
class TWorkFolder {
 public:
  explicit TWorkFolder(fs::path path) : path_(std::move(path)) { fs::create_directories(path_); }
  ~TWorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Where one request's files go: into the archive or the target folder.
class TExportTarget {
 public:
  // Without a folder the files go into the archive.
  TExportTarget(const fs::path& work, std::string archive_name, const TRealFolder* folder)
      : work_(work), archive_name_(std::move(archive_name)), folder_(folder) {
    if (!folder_) zip_.emplace(ArchivePath());
  }
  fs::path ArchivePath() const { return work_ / (archive_name_ + ".zip"); }
  bool FolderMode() const { return folder_ != nullptr; }

  // A base name not used yet in this request: name, name_2, name_3...
  std::string UniqueName(const std::string& name) {
    std::string candidate = name;
    for (int n = 2; !used_.insert(LowerCase(candidate)).second; ++n) candidate = name + "_" + std::to_string(n);
    return candidate;
  }

  // A file's bytes: straight into the archive, or written into the work
  // folder and moved into the target folder.
  void DeliverBytes(const std::string& file_name, const std::string& bytes) {
    if (zip_) {
      zip_->AddBytes(file_name, bytes);
      return;
    }
    folder_->WriteFile(file_name, bytes, true);
  }

  // Moves a file of the work folder into the archive or the target folder.
  void Deliver(const std::string& file_name) {
    const fs::path file = work_ / file_name;
    if (zip_) {
      zip_->AddFile(file_name, file);
      fs::remove(file);
      return;
    }
    folder_->MoveIn(file, file_name, true);  // a link of that name is replaced, never followed
  }

  void Close() {
    if (zip_) zip_->Close();
  }

 private:
  fs::path work_;
  std::string archive_name_;
  const TRealFolder* folder_;
  std::optional<TZipStreamWriter> zip_;
  std::unordered_set<std::string> used_;  // without regard to case: names may land on such file systems
};

// What one request needs of the process row and the server.
struct TRequest {
  std::string id, company, kind;
  int64_t year = 0, month = 0;
  bool folder_mode = false;
};

fs::path TempDirectory(const TZRKUserSession& session) {
  const TZRKServerController* controller = session.ZRKServerController();
  return controller && !controller->TempDirectory().empty() ? controller->TempDirectory()
                                                            : TempFolderWithSeparator();
}

fs::path InBoxDirectory(const TZRKUserSession& session) {
  const TZRKServerController* controller = session.ZRKServerController();
  if (!controller || controller->InBoxDirectory().empty())
    throw std::runtime_error("No in-box directory is configured ([Path] InBox of server.ini)");
  return controller->InBoxDirectory();
}

// The entity's row of the global database stays fresh during a long export.
class TKeepAlive {
 public:
  explicit TKeepAlive(TZRKUserSession& session) : session_(session) {}
  void Count() {
    if (++count_ <= TprocessCFDiDownLoad::kKeepAliveDocuments) return;
    count_ = 0;
    const std::string result =
        session_.UpdateRow(TSchemaDatabase::Global, "entities", {{"Id", Value(session_.EntityId())}},
                           {{"ProcessServer_LastDateTime", Value::DateTime(Now())}});
    if (!IsOkResult(result)) throw std::runtime_error(result);
  }

 private:
  TZRKUserSession& session_;
  int count_ = 0;
};

// One document's XML file: UTF-8 with its byte-order mark.
void DeliverXml(TExportTarget& target, const std::string& name, std::string_view xml) {
  target.DeliverBytes(name + ".xml", std::string(kBom) + CfdiExportXmlText(xml));
}

// Calls `each` with every document of `ids` in their order, read in chunks;
// a document gone since the selection is skipped.
template <typename Each>
void ForEachDocument(TZRKUserSession& session, const std::vector<std::string>& ids, std::string_view sql,
                     std::string_view reference, Each each) {
  for (size_t first = 0; first < ids.size(); first += kDocumentsPerRead) {
    std::string list;
    for (size_t i = first; i < ids.size() && i < first + kDocumentsPerRead; ++i) {
      list += (i > first ? ",'" : "'");
      for (char c : ids[i]) list += c == '\'' ? std::string("''") : std::string(1, c);
      list += "'";
    }
    TQuery documents("documents");
    statements::Open(session, documents, sql, reference, {}, {{"*ids*", list}});
    for (documents.First(); !documents.Eof(); documents.Next()) each(documents);
  }
}

// The PDF of one document from the API server, into the work folder; false
// when it cannot be had (refused token, failed call, no PDF in the answer).
bool FetchPdf(TZRKUserSession& session, std::string_view id, std::string_view company, const fs::path& file) {
  try {
    TakeCompanyToken(session, company);
    const std::string answer = IServiceCFDI(session.RestClient()).CfdiGetPdfB64(id, false);
    const std::string b64 = TZRKRestClient::ResponseValue(answer, "value");
    if (Trim(b64).empty()) return false;
    Base64ToFile(b64, file);
    return true;
  } catch (const std::exception& failure) {
    WriteLog("TprocessCFDiDownLoad: no PDF of " + std::string(id) + ": " + failure.what(), "Err");
    return false;
  }
}

// Steps 4 to 7 of one request around `export_documents`, which adds the
// documents and answers the outcome; then the row's final state.
template <typename ExportDocuments>
std::string RunExport(TZRKUserSession& session, const TRequest& request, const std::vector<std::string>& folder_parts,
                      ExportDocuments export_documents) {
  std::string outcome;
  std::optional<fs::path> archive;
  std::optional<TWorkFolder> work;
  try {
    work.emplace(TempDirectory(session) / session.EntityId() / session.NewId10());
    std::optional<TRealFolder> folder;
    if (request.folder_mode) folder.emplace(InBoxDirectory(session), folder_parts);
    TExportTarget target(work->Path(), request.kind + "_" + std::to_string(request.year) + "_" +
                                           std::to_string(request.month),
                         folder ? &*folder : nullptr);
    outcome = export_documents(target, work->Path());
    target.Close();
    if (!target.FolderMode()) archive = target.ArchivePath();
  } catch (const std::exception& failure) {
    outcome = std::string(kExportFailed) + ExceptionClassName(failure) + ", " + failure.what();
  }
  // The archive and the row's end in one unit: a row whose end is not
  // written attaches nothing and waits, so its archive is attached once.
  const std::string answer = WorkQueueRow(
      session, request.id, "TprocessCFDiDownLoad",
      [&]() -> std::string {
        if (!archive) return outcome;
        const std::string result = AttachDiskFileToRow(session, request.id, request.company, archive->stem().string(),
                                                       *archive);
        if (IsOkResult(result)) return outcome;
        if (IsTransactionConflict(result)) throw TTransactionConflict(result);
        WriteLog("TprocessCFDiDownLoad " + request.id + ": " + result, "Err");
        return std::string(kAttachFailed);
      },
      [&](const std::string& ended) {
        TFinishOptions options;
        options.record_delivery_time = IsOkResult(ended);
        return FinishQueueRow(session, request.id, ended, options);
      });
  work.reset();
  return answer;
}

// Reads the row and checks its company; nullopt with `answer` set when the
// request ends here.
std::optional<TRequest> ReadRequest(TZRKUserSession& session, TQuery& row, std::string_view vid, std::string& answer) {
  if (!statements::ReadProcessRow(session, row, vid, kTagRow)) {
    answer = kNoRecs;
    return std::nullopt;
  }
  TRequest request;
  request.id = row.AsString("Id");
  request.company = row.AsString("Company");
  // The company becomes a folder name: only the plain id of a company row.
  bool known = IsPlainIdentifier(request.company);
  if (known) {
    TQuery found("legal_entities");
    statements::Open(session, found, kSelectCompany, kTagRow, request.company);
    known = !found.IsEmpty();
  }
  if (!known) {
    answer = kBadCompany;
    FinishQueueRow(session, request.id, answer, kNoDeliveryTime);
    return std::nullopt;
  }
  return request;
}

std::string FinishEarly(TZRKUserSession& session, const TRequest& request, std::string_view outcome) {
  const std::string finished = FinishQueueRow(session, request.id, outcome, kNoDeliveryTime);
  if (!IsOkResult(finished)) throw std::runtime_error(finished);
  return std::string(outcome);
}

// The ids of a selection; the gateway's error text when it fails.
std::string SelectIds(TZRKUserSession& session, std::string_view sql, std::string_view reference,
                      const TSqlParams& params, std::vector<std::string>& ids) {
  TQuery rows("electronic_invoice");
  const std::string result = session.OpenDataset(rows, sql, "", "", reference, params);
  if (!IsOkResult(result)) return result;
  ids.reserve(rows.RecordCount());
  for (rows.First(); !rows.Eof(); rows.Next()) ids.push_back(rows.AsString("Id"));
  return "OK";
}

template <typename Export>
std::string RunQueue(TZRKUserSession& session, std::string_view process_type, std::string_view reference,
                     Export run) {
  TQuery rows("process");
  TQueueSelection selection;
  selection.process_type = process_type;
  const std::string result = OpenQueueRows(session, rows, selection, reference);
  if (!IsOkResult(result)) return result;
  TResultTexts results;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string id = rows.AsString("Id");
    try {
      results.Add(run(id));
    } catch (const std::exception& failure) {
      WriteLog("TprocessCFDiDownLoad " + id + ": " + failure.what(), "Err");
      results.Add(std::string("Error: ") + failure.what());
    }
  }
  return results.Text();
}

}  // namespace

std::string CfdiExportSafeName(std::string_view name) {
  std::string safe;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      continue;
    if (safe.empty() && (c == '.' || c == ' ')) continue;
    safe += static_cast<char>(c);
  }
  if (safe.size() > kNameBytes) {
    size_t cut = kNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    safe.resize(cut);
  }
  return safe.empty() ? std::string("NombreArchivo") : safe;
}

std::string CfdiExportXmlText(std::string_view xml) {
  while (xml.starts_with(kBom)) xml.remove_prefix(kBom.size());
  auto is_declaration_at = [&](size_t at) {
    return xml.compare(at, 5, "<?xml") == 0 && at + 5 < xml.size() &&
           std::string_view(" \t\r\n").find(xml[at + 5]) != std::string_view::npos;
  };
  std::string text(kDeclaration);
  // Every declaration goes, the leading ones (with the blanks between) and
  // any that a stored text repeats inside: the file gets exactly one.
  size_t at = 0;
  for (size_t probe = xml.find_first_not_of(" \t\r\n"); probe != std::string_view::npos && is_declaration_at(probe);
       probe = xml.find_first_not_of(" \t\r\n", at)) {
    const size_t end = xml.find("?>", probe);
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  while (at < xml.size()) {
    size_t next = xml.find("<?xml", at);
    while (next != std::string_view::npos && !is_declaration_at(next)) next = xml.find("<?xml", next + 5);
    const size_t end = next == std::string_view::npos ? std::string_view::npos : xml.find("?>", next);
    if (end == std::string_view::npos) {
      text.append(xml.substr(at));
      break;
    }
    text.append(xml.substr(at, next - at));
    at = end + 2;
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  text += "\r\n";
  return text;
}

std::string TprocessCFDiDownLoad::Execute_Bulk() {
  TZRKUserSession& db = session();
  TResultTexts results;
  results.Add(RunQueue(db, kProcessType, kTagBulk, [&](const std::string& id) { return CFDiDownLoad(id); }));
  results.Add(RunQueue(db, kProcessTypeQEX, kTagBulkQEX, [&](const std::string& id) { return CFDiDownLoadQEX(id); }));
  return results.Text();
}

std::string TprocessCFDiDownLoad::CFDiDownLoad(std::string_view vid) {
  TZRKUserSession& db = session();
  TQuery row("process");
  std::string answer;
  const std::optional<TRequest> read = ReadRequest(db, row, vid, answer);
  if (!read) return answer;
  TRequest request = *read;
  request.kind = LowerCase(row.AsString("Parameters_0"));
  request.year = Number(row, "Parameters_1");
  request.month = Number(row, "Parameters_2");
  const int64_t day = Number(row, "Parameters_3");
  const std::string counterpart = Upper(row.AsString("Parameters_4"));
  const bool with_pdf = Upper(row.AsString("Parameters_5")) == "PDF";
  request.folder_mode = Upper(row.AsString("Parameters_6")) == "FTP";
  const std::string serie = Upper(row.AsString("Parameters_7"));
  const std::string unique_id(Trim(row.AsString("Parameters_8")));
  // "ID" in folder mode asks for a folder level of the row's own id; as a
  // pattern it would match no document.
  const bool id_level = request.folder_mode && Upper(unique_id) == "ID";

  if (request.year == 0 || request.month == 0) return FinishEarly(db, request, kNoYearMonth);
  const TKind* kind = nullptr;
  for (const TKind& k : kKinds)
    if (k.kind == request.kind) kind = &k;
  if (!kind) return FinishEarly(db, request, kBadKind);

  std::string sql = std::string(kSelectDocumentsHead) + std::string(kind->type_codes) +
                    std::string(kSelectDocumentsPeriod) + std::string(kSelectDocumentsCompany);
  TSqlParams params = statements::DateRangeParams(request.year, request.month, day);
  params.push_back(Param("exportcompany", request.company));
  if (!counterpart.empty() && !kind->counterpart.empty()) {
    const bool differs = counterpart.starts_with("<>");
    sql += " AND [" + std::string(kind->counterpart) + "] " + (differs ? "<>" : "=") + " '*taxid*'";
    params.push_back(Param("taxid", differs ? std::string(MiddleCharacters(counterpart, 2, 13)) : counterpart));
  }
  if (!serie.empty()) {
    sql += " AND [Serie] = '*serie*'";
    params.push_back(Param("serie", serie));
  }
  if (!unique_id.empty() && !id_level) {
    sql += " AND [Unique_Id] LIKE '*uniqueid*'";
    params.push_back(Param("uniqueid", unique_id));
  }
  sql += kSelectDocumentsOrder;
  std::vector<std::string> ids;
  const std::string selected = SelectIds(db, sql, kTagSelection, params, ids);
  if (!IsOkResult(selected)) return FinishEarly(db, request, selected);

  std::vector<std::string> folder = {db.EntityId(), request.company, "CreateCFDI_Result",
                                     std::to_string(request.year) + TwoDigits(request.month) + request.kind};
  if (id_level) folder.push_back(CfdiExportSafeName(request.id));
  return RunExport(db, request, folder, [&](TExportTarget& target, const fs::path& work) {
    TKeepAlive keep_alive(db);
    int missing_pdfs = 0;
    ForEachDocument(db, ids, kSelectDocuments, kTagSelection, [&](const TDataset& document) {
      keep_alive.Count();
      const std::string id = document.AsString("Id");
      const std::string addenda = document.AsString("XML_Addenda");
      const std::string xml = addenda.empty() ? document.AsString("XML") : addenda;
      const std::string_view key = TemplateKey(document.AsString("Type_Code"));
      const std::string pattern = key.empty() ? std::string() : db.ParametersDatabaseReadAsIs(kTemplates, key, "");
      const std::string name = target.UniqueName(
          CfdiExportSafeName(CfdiXmlFileName(xml, document.AsString("Source_Text"), pattern)));
      if (with_pdf) {
        const fs::path pdf = work / (name + ".pdf");
        std::error_code ec;
        if (fs::exists(pdf, ec) || FetchPdf(db, id, document.AsString("Company"), pdf)) {
          fs::remove(work / (name + ".xls"), ec);
          target.Deliver(name + ".pdf");
        } else {
          ++missing_pdfs;
        }
      }
      DeliverXml(target, name, xml);
    });
    return missing_pdfs == 0 ? std::string("OK") : "OK (sin PDF: " + std::to_string(missing_pdfs) + ")";
  });
}

std::string TprocessCFDiDownLoad::CFDiDownLoadQEX(std::string_view vid) {
  TZRKUserSession& db = session();
  TQuery row("process");
  std::string answer;
  const std::optional<TRequest> read = ReadRequest(db, row, vid, answer);
  if (!read) return answer;
  TRequest request = *read;
  request.kind = LowerCase(row.AsString("Parameters_0"));
  request.year = Number(row, "Parameters_1");
  request.month = Number(row, "Parameters_2");
  request.folder_mode = Upper(row.AsString("Parameters_3")) == "FTP";

  if (request.year == 0 || request.month == 0) return FinishEarly(db, request, kNoYearMonth);
  if (request.kind != "emi" && request.kind != "rec") return FinishEarly(db, request, kBadKindQEX);
  std::vector<std::string> ids;
  TSqlParams params = statements::DateRangeParams(request.year, request.month);
  params.push_back(Param("source", UpperCase(request.kind)));
  params.push_back(Param("exportcompany", request.company));
  const std::string selected = SelectIds(db, kSelectQEX, kTagSelectionQEX, params, ids);
  if (!IsOkResult(selected)) return FinishEarly(db, request, selected);

  const std::vector<std::string> folder = {db.EntityId(), request.company, "CreateCFDI_Result", "QEX",
                                           std::to_string(request.year) + TwoDigits(request.month) + request.kind};
  return RunExport(db, request, folder, [&](TExportTarget& target, const fs::path&) {
    TKeepAlive keep_alive(db);
    ForEachDocument(db, ids, kSelectQEXDocuments, kTagSelectionQEX, [&](const TDataset& document) {
      keep_alive.Count();
      const std::string uuid = document.AsString("PAC_UUID");
      const std::string name = document.AsString("Serie") + std::to_string(FolioNumber(document.AsString("Folio"))) +
                               "_" + document.AsString("Sender_TaxId") + "_" + document.AsString("Receptor_TaxId") +
                               "_" + (uuid.size() > 24 ? uuid.substr(24, 12) : std::string());
      DeliverXml(target, target.UniqueName(CfdiExportSafeName(name)), document.AsString("XML"));
    });
    return std::string("OK");
  });
}

}  // namespace brulon
