#include "addons/ytr/addon_ytr_processCFDIs.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <map>
#include <system_error>
#include <vector>

#include "base/character_cuts.h"
#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/server_controller.h"
#include "db/sql_dialect.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "Taddon_ytr_processCFDIs Generate_Invoice_Report";
constexpr std::string_view kShared = "All_Companies";
constexpr std::string_view kRequests = "CreateCFDI";
constexpr std::string_view kResults = "CreateCFDI_Result";
constexpr std::string_view kReports = "Invoice_Report";
constexpr std::string_view kAllFolder = "ALL";

// The two status columns are labelled alike in the file; the dataset keeps
// its names unique.
constexpr std::string_view kSelectInvoices =
    "SELECT [Type_Code], [DateTime], [Serie], [Number], [UUID], [XML_Version], [Receptor_TaxId], [Receptor_Name], "
    "[Currency_Id] AS [Moneda], [Currency_Exchange], [SubTotal], [Impuestos_Traslado_IVA], "
    "[Impuestos_Traslado_IEPS], [Impuestos_Retencion_IVA], [Impuestos_Retencion_ISR], [Total_Amount], [Unique_Id], "
    "[Last_Status], [Status_SAT], [Status] FROM *database*.[electronic_invoice] "
    "WHERE [DateTime]>='*day*' AND [DateTime]<'*next*' "
    "AND [Type_Code] IN ('ECfdi32In','ECfdi32Eg','ECfdi33In','ECfdi33Eg') AND [Company]='*co*' "
    "ORDER BY [Serie], [Number]";
constexpr std::string_view kHeadings[] = {
    "type_code",    "DATETIME",          "serie",    "number",
    "UUID",         "xml_version",       "Receptor_TaxId", "Receptor_Name",
    "Moneda",       "Currency_Exchange", "SubTotal", "Impuestos_Traslado_IVA",
    "Impuestos_Traslado_IEPS", "Impuestos_Retencion_IVA", "Impuestos_Retencion_ISR", "Total_Amount",
    "unique_id",    "Last_Status",       "STATUS",   "STATUS"};

// A name that can stand as one folder: letters, digits and "&".
bool IsFolderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '&')) return false;
  return true;
}

// The regular files of a folder, not of its subfolders, by name.
std::vector<fs::path> FilesOf(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

std::string CsvValue(const Value& value) {
  std::string text;
  if (value.Kind() == TValueKind::DateTime) {
    const TDateTime moment = value.AsDateTime();
    text = DateToDMYSlash(moment) + " " + TimeToHMS(moment);
  } else {
    text = NoNullString(value);
  }
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\",";
}

}  // namespace

void Taddon_ytr_processCFDIs::Log(const std::string& text) {
  WriteLog(std::string(kComponentName) + " (entity " + session().EntityId() + "): " + text);
}

fs::path Taddon_ytr_processCFDIs::EntityFolder() {
  TZRKUserSession& db = session();
  const TZRKServerController* controller = db.ZRKServerController();
  if (!controller || controller->InBoxDirectory().empty() || !IsPlainIdentifier(db.EntityId())) return {};
  return fs::path(controller->InBoxDirectory() + db.EntityId());
}

bool Taddon_ytr_processCFDIs::MoveInto(const fs::path& file, const fs::path& folder) {
  const fs::path target = folder / file.filename();
  std::error_code ec;
  if (!IsFolder(folder)) {
    Log(file.string() + " stays: the folder " + folder.string() + " does not exist");
    return false;
  }
  if (fs::exists(fs::symlink_status(target, ec))) {
    Log(file.string() + " stays: " + target.string() + " exists");
    return false;
  }
  fs::rename(file, target, ec);
  if (ec) {
    Log(file.string() + " stays: " + ec.message());
    return false;
  }
  return true;
}

std::string Taddon_ytr_processCFDIs::Execute_Bulk() {
  if (DecodeDateTime(Now()).hour == 2) return {};
  RouteCreateCFDIRequests();
  RouteCreateCFDIResults();
  return {};
}

void Taddon_ytr_processCFDIs::RouteCreateCFDIRequests() {
  const fs::path entity = EntityFolder();
  if (entity.empty()) return;
  const fs::path shared = entity / kShared / kRequests;
  if (!IsFolder(shared)) return;

  std::map<std::string, std::string> plants;
  for (const std::string& pair : SplitByDelimiters(session().ParametersDatabaseReadAsIs(kSection, "Plants", ""), ",")) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    const std::string code(Trim(std::string_view(pair).substr(0, equals)));
    const std::string company(Trim(std::string_view(pair).substr(equals + 1)));
    if (!IsFolderName(company)) {
      Log("the company '" + company + "' of plant " + code + " cannot name a folder; its files stay");
      continue;
    }
    plants[code] = company;
  }

  const std::vector<fs::path> files = FilesOf(shared);
  for (const std::string_view extension : {".dat", ".in1"}) {
    for (const fs::path& file : files) {
      if (LowerCase(file.extension().string()) != extension) continue;
      const std::string name = file.filename().string();
      if (CharacterCount(name) < 9) continue;
      const auto plant = plants.find(std::string(MiddleCharacters(name, 7, 2)));
      if (plant == plants.end()) continue;
      MoveInto(file, entity / plant->second / kRequests);
    }
  }
}

void Taddon_ytr_processCFDIs::RouteCreateCFDIResults() {
  const fs::path entity = EntityFolder();
  if (entity.empty()) return;
  TZRKUserSession& db = session();
  const std::string main = db.ParametersDatabaseReadAsIs(kSection, "MainCompanyId", "");
  if (!IsFolderName(main)) {
    if (!main.empty()) Log("the main company '" + main + "' cannot name a folder; results are not sorted");
    return;
  }
  const fs::path results = entity / main / kResults;
  if (!IsFolder(results)) return;
  const std::string all_files = db.ParametersDatabaseReadAsIs(kSection, "AllFilesTaxId", "");

  // Each tax id is ended by "|"; the list ends at the first empty one.
  std::vector<std::string> tax_ids;
  std::string rest = db.ParametersDatabaseReadAsIs(kParameters, "CreateFolderTaxId", "");
  for (size_t bar = rest.find('|'); bar != std::string::npos && bar > 0; bar = rest.find('|')) {
    const std::string tax_id = rest.substr(0, bar);
    rest.erase(0, bar + 1);
    if (!IsFolderName(tax_id)) {
      Log("the tax id '" + tax_id + "' cannot name a folder; it is skipped");
      continue;
    }
    tax_ids.push_back(tax_id);
  }

  for (const fs::path& file : FilesOf(results)) {
    const std::string name = file.filename().string();
    bool matched = false;
    for (const std::string& tax_id : tax_ids) {
      if (name.find(tax_id) == std::string::npos) continue;
      matched = true;
      const fs::path folder = results / tax_id;
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (tax_id == all_files || UpperCase(name).find(".XML") != std::string::npos) {
        MoveInto(file, folder);
        break;
      }
    }
    if (matched) continue;
    std::error_code ec;
    fs::create_directories(results / kAllFolder, ec);
    MoveInto(file, results / kAllFolder);
  }
}

std::string Taddon_ytr_processCFDIs::Generate_Invoice_Report() {
  const TDateTime day = Now() - 1;
  return WriteReport(day, DateToYYYYMMDD(day) + "_Invoice.csv", true);
}

std::string Taddon_ytr_processCFDIs::Generate_Invoice_Report_Same_Day() {
  const TDateTime day = Now();
  return WriteReport(day, DateToYYYYMMDD(day) + "SameDay_Invoice.csv", false);
}

std::string Taddon_ytr_processCFDIs::WriteReport(TDateTime day, const std::string& file_name, bool keep_existing) {
  const fs::path entity = EntityFolder();
  if (entity.empty()) return {};
  TZRKUserSession& db = session();
  const std::string main = db.ParametersDatabaseReadAsIs(kSection, "MainCompanyId", "");
  if (!IsFolderName(main)) {
    Log("the main company '" + main + "' cannot name a folder; no invoice report is written");
    return {};
  }
  const fs::path folder = entity / main / kReports;
  fs::create_directories(folder);
  const fs::path file = folder / file_name;
  if (keep_existing && fs::exists(file)) return {};

  TQuery invoices("electronic_invoice");
  statements::Open(db, invoices, kSelectInvoices, kTag, {},
                   {statements::Param("co", main), statements::Param("day", DateToYYYYMMDD(day)),
                    statements::Param("next", DateToYYYYMMDD(DateOf(day) + 1))});
  std::string text;
  for (std::string_view heading : kHeadings) text += "\"" + std::string(heading) + "\",";
  text += "\r\n";
  for (invoices.First(); !invoices.Eof(); invoices.Next()) {
    for (size_t i = 0; i < invoices.FieldCount(); ++i) text += CsvValue(invoices.FieldByIndex(i));
    text += "\r\n";
  }

  // Written beside and renamed, so that a reader never sees half a report.
  const fs::path partial = folder / (file_name + ".part");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << Utf8ToAnsi(text);
    if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
  }
  fs::rename(partial, file);
  return {};
}

}  // namespace brulon
