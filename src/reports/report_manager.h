#pragma once
// Renders one report: the XLSX template of a report definition filled from
// up to ten SQL datasets of the company database, delivered as XLSX or
// converted to PDF, as the only entry ("Reporte_<request id>.xlsx" or
// ".pdf") of a ZIP archive held in memory. Definition and request come as
// JSON texts from the report process.

#include <string>
#include <string_view>
#include <vector>

#include "office/memory_stream.h"
#include "db/user_session_params.h"
#include "reports/report_data_module.h"

namespace brulon {

class TZRKDatabase0;

// The first two render with the current template engine API, the last two
// with the older one; both are served by the same engine here.
enum class ZRKReportType { ZRKFlexCel6_xlsx = 0, ZRKFlexCel6_pdf = 1, ZRKFlexCel_xlsx = 2, ZRKFlexCel_pdf = 3 };

// One dataset slot: its query, its filter and its master/detail link.
class TDatasetCollectionItem {
 public:
  const std::vector<std::string>& SQL() const { return sql_; }
  void SetSQL(const std::vector<std::string>& lines) { sql_ = lines; }
  const std::vector<std::string>& Filter() const { return filter_; }
  void SetFilter(const std::vector<std::string>& lines) { filter_ = lines; }
  // The lines joined, each followed by a line break.
  std::string SQLText() const;
  std::string FilterText() const;
  void SetSQLText(std::string_view text);

  int MasterSource = 0;        // index of the master slot
  TDataset* DataSource = nullptr;  // a dataset of the data module; not owned
  std::string MasterFields;    // "a;b"
  std::string DetailFields;

 private:
  std::vector<std::string> sql_;
  std::vector<std::string> filter_;
};

class TDatasetCollectionItems {
 public:
  TDatasetCollectionItem& Add() { return items_.emplace_back(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TDatasetCollectionItem& Items(int index) { return items_.at(static_cast<size_t>(index)); }
  const TDatasetCollectionItem& Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<TDatasetCollectionItem> items_;
};

class TZRKReportManager {
 public:
  TZRKReportManager() = default;
  TZRKReportManager(const TZRKReportManager&) = delete;
  TZRKReportManager& operator=(const TZRKReportManager&) = delete;

  // The report process's entry: loads definition and request, opens the
  // datasets and renders. "OK", or the error text.
  std::string Execute(std::string_view report_json, std::string_view request_json,
                      const TZRKUserSesionParams& params);
  // The entry without JSON: runs the slots as the caller set them.
  std::string Execute();

  const std::string& ReportName() const { return report_name_; }
  void SetReportName(std::string value) { report_name_ = std::move(value); }
  const std::string& RequestId() const { return request_id_; }
  void SetRequestId(std::string value) { request_id_ = std::move(value); }
  const std::string& CurrentRecordId() const { return current_record_id_; }
  void SetCurrentRecordId(std::string value) { current_record_id_ = std::move(value); }
  const std::string& FilterQueryExtra() const { return filter_query_extra_; }
  void SetFilterQueryExtra(std::string value) { filter_query_extra_ = std::move(value); }
  ZRKReportType ReportType() const { return report_type_; }
  void SetReportType(ZRKReportType type) { report_type_ = type; }
  TZRKDatabase0* ZRKDatabase() const { return database_; }
  void SetZRKDatabase(TZRKDatabase0* database) { database_ = database; }
  TDMReportManager& DataModule() { return data_module_; }
  const TDatasetCollectionItems& Datasets() const { return slots_; }
  // Copies the SQL and filter lines of each slot (not data sources or links).
  void SetDatasets(const TDatasetCollectionItems& items);
  // Copies the whole stream, from its start, after the template held so far.
  void SetStreamTemplate(TMemoryStream& stream);
  // The result archive, rewound.
  TMemoryStream& StreamZipReport() {
    stream_report_.SetPosition(0);
    return stream_report_;
  }

 private:
  void LoadJson(std::string_view report_json, std::string_view request_json);
  void OpenDatasetsJson(const TZRKUserSesionParams& params);
  std::string Render(std::string_view extension);
  std::string RenderByType();
  std::vector<TTemplateTable> TemplateTables();

  std::string current_record_id_;
  std::string report_name_;
  std::string request_id_;
  TDatasetCollectionItems slots_;
  TMemoryStream stream_report_;
  TMemoryStream stream_template_;
  TDMReportManager data_module_;
  ZRKReportType report_type_ = ZRKReportType::ZRKFlexCel6_xlsx;
  std::string filter_query_extra_;
  TZRKDatabase0* database_ = nullptr;
};

}  // namespace brulon
