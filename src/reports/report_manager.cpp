/*
 * Turns a report definition and a request into a zipped workbook or PDF held in memory. The JSON
 * entry parses both texts into slots of SQL, opens their queries and renders; the other entry runs
 * slots the caller has filled. Both end in RenderByType, which fills the template and adds the
 * result to the archive. Results travel as text, "OK" or an error message, except that the JSON
 * entry throws when the database went away, so that its caller can run the request again.
 */
#include "reports/report_manager.h"

#include <charconv>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json_depth.h"
#include "db/database0.h"
#include "db/server_controller.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "office/xls_pdf.h"
#include "office/zip_helpers.h"
#include "base/exception_class_name.h"
#include "db/database_away.h"

namespace brulon {

// A definition or request that lacks a member or holds an unusable one.
class EReportJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace {

using json = nlohmann::json;

// Slots 1 to 10 pair with the data module's ten queries and with the JSON keys 01 to 10; slot 0
// comes on top.
constexpr int kSlotCount = 10;

// Every occurrence, left to right; the inserted text is not searched again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text is found at every position, so the loop below would not end.
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

std::string TwoDigits(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

json ParseObject(std::string_view text, std::string_view what) {
  // Its values are written back as text by recursion.
  if (!JsonNestsWithin(text))
    throw EReportJsonError(std::string(what) + " nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  // Parsing runs without exceptions: malformed text gives a discarded value, which is no object
  // and so raises the same error as a JSON array would.
  json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) throw EReportJsonError(std::string(what) + " is not a JSON object");
  return parsed;
}

// The member at a dotted path ("datasets.01.sql"), or nullptr.
const json* Member(const json& root, std::string_view path) {
  // Walks one key per dot: datasets, then 01, then sql. Arrays are not entered, and the pointer
  // returned lives no longer than root.
  const json* node = &root;
  size_t pos = 0;
  while (true) {
    size_t dot = path.find('.', pos);
    std::string key(path.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (!node->is_object()) return nullptr;
    auto found = node->find(key);
    if (found == node->end()) return nullptr;
    node = &*found;
    if (dot == std::string_view::npos) return node;
    pos = dot + 1;
  }
}

// A string comes without its quotes, null as empty text, anything else as its JSON text, so the
// number 3 gives "3".
std::string Text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

// A member that is present but null gives an empty text, not nullopt; RequiredText accepts it in
// the same way.
std::optional<std::string> OptionalText(const json& root, std::string_view path) {
  const json* value = Member(root, path);
  if (!value) return std::nullopt;
  return Text(*value);
}

std::string RequiredText(const json& root, std::string_view path, std::string_view what) {
  const json* value = Member(root, path);
  if (!value) throw EReportJsonError(std::string(what) + " has no member " + std::string(path));
  return Text(*value);
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<std::string> SplitFields(std::string_view fields) {
  std::vector<std::string> names;
  for (const std::string& part : SplitByDelimiters(fields, ";")) {
    std::string_view name = Trim(part);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

// Replaces "##" + name by the value for vars 01, 02, ... until the first gap.
void ReplaceRequestVariables(std::string& query, const json& request) {
  // Numbering must be dense: with 01 and 03 but no 02, variable 03 is not replaced. A variable
  // without a value member is replaced by nothing.
  for (int n = 1;; ++n) {
    std::string prefix = "vars." + TwoDigits(n);
    std::optional<std::string> name = OptionalText(request, prefix + ".varName");
    if (!name) return;
    ReplaceAll(query, "##" + *name, OptionalText(request, prefix + ".value").value_or(""));
  }
}

}  // namespace

std::string TDatasetCollectionItem::SQLText() const { return JoinLines(sql_); }
std::string TDatasetCollectionItem::FilterText() const { return JoinLines(filter_); }
void TDatasetCollectionItem::SetSQLText(std::string_view text) {
  sql_.clear();
  for (std::string_view line : SplitLines(text)) sql_.emplace_back(line);
}

// The slots are built anew, so links and data sources of the earlier ones are gone.
void TZRKReportManager::SetDatasets(const TDatasetCollectionItems& items) {
  slots_.Clear();
  for (int i = 0; i < items.Count(); ++i) {
    TDatasetCollectionItem& slot = slots_.Add();
    slot.SetSQL(items.Items(i).SQL());
    slot.SetFilter(items.Items(i).Filter());
  }
}

void TZRKReportManager::SetStreamTemplate(TMemoryStream& stream) {
  stream.SetPosition(0);
  stream_template_.SetPosition(stream_template_.Size());
  stream_template_.Write(stream.Bytes());
}

std::string TZRKReportManager::Execute(std::string_view report_json, std::string_view request_json,
                                       const TZRKUserSesionParams& params) {
  // The two database catches stand before the general one, so that a lost connection leaves as
  // TDatabaseAway and not as an error text that would count as the report's outcome.
  try {
    LoadJson(report_json, request_json);
    OpenDatasetsJson(params);
    return RenderByType();
  } catch (const TDatabaseAway&) {
    throw;  // no report of this run: the caller runs it again
  } catch (const TDatabaseConnectError& error) {
    throw TDatabaseAway(error.what());
  } catch (const std::exception& error) {
    return "Error TZRKReportManager.Execute():" + ExceptionClassName(error) + ", " + error.what();
  }
}

void TZRKReportManager::LoadJson(std::string_view report_json, std::string_view request_json) {
  const json report = ParseObject(report_json, "The report definition");
  const json request = ParseObject(request_json, "The report request");
  constexpr std::string_view kReport = "The report definition";
  constexpr std::string_view kRequest = "The report request";

  report_name_ = std::string(Trim(RequiredText(report, "title", kReport)));
  // An id set by the caller is kept, and then no database is needed at this point. The id becomes
  // part of the file name in the archive.
  if (request_id_.empty()) {
    if (!database_ || !database_->ZRKServerController())
      throw std::runtime_error("No database with a server controller for a new request id");
    request_id_ = database_->ZRKServerController()->NewId10();
  }

  std::string type(Trim(RequiredText(report, "type", kReport)));
  // An unknown type changes nothing: the type set before, or the xlsx default, stays in force.
  if (type == "Flex6xlsx") report_type_ = ZRKReportType::ZRKFlexCel6_xlsx;
  else if (type == "Flex6pdf") report_type_ = ZRKReportType::ZRKFlexCel6_pdf;
  else if (type == "Flexxlsx") report_type_ = ZRKReportType::ZRKFlexCel_xlsx;
  else if (type == "Flexpdf") report_type_ = ZRKReportType::ZRKFlexCel_pdf;

  Base64ToStream(RequiredText(report, "templateB64", kReport), stream_template_);

  std::string filter(Trim(RequiredText(request, "filterQueryExtra", kRequest)));
  // A condition that holds for every row keeps the SQL around the marker valid when the request
  // filters nothing.
  if (filter.empty()) filter = "1=1";

  slots_.Clear();
  // All eleven slots are added before a reference to one is taken, since adding may move those
  // already there. Slot 0 keeps no query and no data source, which makes slot i and dataset i
  // share a number.
  for (int i = 0; i <= kSlotCount; ++i) slots_.Add();
  for (int i = 1; i <= kSlotCount; ++i) {
    std::string nn = TwoDigits(i);
    std::string prefix = "datasets." + nn;
    // The definition must have a sql member for each of the ten slots, if only an empty one.
    std::string query = RequiredText(report, prefix + ".sql", kReport);
    // The request's own SQL goes in first, so a filter marker or a ## variable inside it is
    // replaced by the steps after it. For slot 3 the marker is *InternalSQL03*.
    if (auto internal = OptionalText(request, prefix + ".sql")) ReplaceAll(query, "*InternalSQL" + nn + "*", *internal);
    ReplaceAll(query, "*filterquery*", filter);
    ReplaceRequestVariables(query, request);

    TDatasetCollectionItem& slot = slots_.Items(i);
    slot.SetSQLText(query);
    slot.DataSource = &data_module_.Query(i);

    std::string master_fields = RequiredText(report, prefix + ".masterFields", kReport);
    // A slot with blank master or detail fields has no link and shows its rows unfiltered;
    // masterDataset is then not read.
    if (Trim(master_fields).empty()) continue;
    std::string detail_fields = RequiredText(report, prefix + ".detailFields", kReport);
    if (Trim(detail_fields).empty()) continue;
    std::string master_text(Trim(RequiredText(report, prefix + ".masterDataset", kReport)));
    int master = -1;
    auto [end, ec] = std::from_chars(master_text.data(), master_text.data() + master_text.size(), master);
    // The whole text must be the number: "2" passes, while "2x" leaves the end pointer before the
    // x and is refused.
    if (ec != std::errc() || end != master_text.data() + master_text.size())
      throw EReportJsonError(prefix + ".masterDataset is not an integer: " + master_text);
    if (master < 0 || master > kSlotCount) throw EReportJsonError(prefix + ".masterDataset names no slot: " + master_text);
    if (master == i) throw EReportJsonError(prefix + ".masterDataset names the slot itself");
    slot.MasterSource = master;
    slot.MasterFields = master_fields;
    slot.DetailFields = detail_fields;
  }
  current_record_id_ = std::string(Trim(RequiredText(request, "currentRecordId", kRequest)));
}

void TZRKReportManager::OpenDatasetsJson(const TZRKUserSesionParams& params) {
  if (!database_) throw std::runtime_error("FZRKDatabase=nil");
  for (int i = 0; i < slots_.Count(); ++i) {
    TDatasetCollectionItem& slot = slots_.Items(i);
    if (!slot.DataSource) continue;
    // Closing first keeps rows of an earlier run out when the new query is blank or fails.
    slot.DataSource->Close();
    std::string sql = slot.SQLText();
    if (Trim(sql).empty()) continue;  // an empty query leaves its dataset closed
    std::string reference = "TZRKReportManager Query:" + std::to_string(i) + ", EntityId:" + params.EntityId +
                            ", CompanyId:" + params.CompanyId + ", ReportName:" + report_name_;
    std::string result = database_->OpenDatasetParams(*slot.DataSource, sql, slot.FilterText(), current_record_id_,
                                                      reference, params);
    if (result != "OK") {
      // A query lost with the connection is no failing query: a report
      // without its rows would go out as if complete.
      if (!database_->Connected()) throw TDatabaseAway(reference + ": " + result);
      // A failing query does not stop the report: its dataset stays closed.
      slot.DataSource->Close();
      WriteLog(reference + ": " + result, "Err");
      continue;
    }
    TDMReportManager::AddAmountToStringText(*slot.DataSource);
  }
}

std::string TZRKReportManager::Execute() {
  if (!database_) return "Error: FZRKDatabase=nil";
  try {
    for (int i = 0; i < slots_.Count(); ++i) {
      TDatasetCollectionItem& slot = slots_.Items(i);
      // Slot 0 gets the fixed table, 1 to 10 a query, 11 to 20 nothing and 21 to 25 an empty
      // table. Of these just the queries pass the cast below.
      slot.DataSource = data_module_.DataSource("ds" + std::to_string(i));
    }
    for (int i = 0; i < slots_.Count(); ++i) {
      TDatasetCollectionItem& slot = slots_.Items(i);
      TQuery* query = dynamic_cast<TQuery*>(slot.DataSource);
      if (!query) continue;  // slot 0 is the fixed in-memory table
      std::string sql = slot.SQLText();
      ReplaceAll(sql, "*filterquery*", Trim(filter_query_extra_).empty() ? std::string("1=1") : filter_query_extra_);
      query->Close();
      if (Trim(sql).empty()) continue;
      std::string reference = "ReportManager EntityId:" + database_->EntityId() + ", ReportId:" + report_name_ +
                              ", Query:" + std::to_string(i);
      std::string result = database_->OpenDataset(*query, sql, slot.FilterText(), current_record_id_, reference);
      if (result != "OK") {
        query->Close();
        WriteLog(reference + ": " + result, "Err");
        continue;
      }
      TDMReportManager::AddAmountToStringText(*query);
    }
    return RenderByType();
  } catch (const std::exception& error) {
    return "Error TZRKReportManager.Execute():" + ExceptionClassName(error) + ", " + error.what();
  }
}

std::vector<TTemplateTable> TZRKReportManager::TemplateTables() {
  // The table list starts with dataset0, so index i is slot i. Slots without a complete link keep
  // their table unlinked and show all their rows.
  std::vector<TTemplateTable> tables = data_module_.TemplateTables();
  for (int i = 1; i < slots_.Count() && i <= kSlotCount; ++i) {
    const TDatasetCollectionItem& slot = slots_.Items(i);
    if (slot.MasterFields.empty() || slot.DetailFields.empty() || slot.MasterSource == i) continue;
    if (slot.MasterSource < 0 || slot.MasterSource >= slots_.Count()) continue;
    // A master slot without a data source (slot 0) links to nothing.
    if (!slots_.Items(slot.MasterSource).DataSource) continue;
    TTemplateTable& table = tables[static_cast<size_t>(i)];
    table.master = "dataset" + std::to_string(slot.MasterSource);
    table.master_fields = SplitFields(slot.MasterFields);
    table.detail_fields = SplitFields(slot.DetailFields);
  }
  return tables;
}

std::string TZRKReportManager::RenderByType() {
  switch (report_type_) {
    case ZRKReportType::ZRKFlexCel_pdf:
    case ZRKReportType::ZRKFlexCel6_pdf:
      return Render("pdf");
    default:
      return Render("xlsx");
  }
}

std::string TZRKReportManager::Render(std::string_view extension) {
  // This throws outside the try, so Execute reports the missing template, while a failure in
  // filling or converting comes back as the text built below.
  if (stream_template_.Size() == 0) throw std::runtime_error("Template");
  stream_template_.SetPosition(0);
  try {
    TMemoryStream workbook(FillXlsxTemplate(stream_template_.Bytes(), TemplateTables()));
    // A copy of the archive so far takes the new entry, so a second render adds a file beside the
    // first.
    TMemoryStream archive(stream_report_.Bytes());
    std::string entry = "Reporte_" + request_id_ + "." + std::string(extension);
    if (extension == "pdf") {
      TMemoryStream pdf;
      XlsStreamToPdfStream(workbook, pdf);
      AddStreamToZipStream(pdf, entry, archive);
    } else {
      AddStreamToZipStream(workbook, entry, archive);
    }
    // The archive changes only once the whole render has succeeded.
    stream_report_ = std::move(archive);
    stream_report_.SetPosition(0);
    return "OK";
  } catch (const std::exception& error) {
    return "ERROR " + ExceptionClassName(error) + " Al procesar el reporte: " + error.what();
  }
}

}  // namespace brulon
