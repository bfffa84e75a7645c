#pragma once
// The datasets of one report, under the names templates use: "dataset0"
// (an in-memory table of four fixed rows), "dataset1" .. "dataset10" (the SQL
// queries of the report) and "dataset21" .. "dataset25" (empty tables), with
// their data sources "ds0" .. "ds10" and "ds21" .. "ds25".

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/dataset.h"
#include "reports/xlsx_template.h"

namespace brulon {

class TDMReportManager {
 public:
  TDMReportManager();
  TDMReportManager(const TDMReportManager&) = delete;
  TDMReportManager& operator=(const TDMReportManager&) = delete;

  TVirtualTable& dataset0() { return dataset0_; }
  // Slot query 1 to 10; std::out_of_range otherwise.
  TQuery& Query(int slot) { return queries_.at(static_cast<size_t>(slot - 1)); }
  // The dataset behind data source "ds" + number; nullptr for no such component.
  TDataset* DataSource(std::string_view name);

  // When the dataset has a field "AmountToString": adds the text field
  // "AmountToStringText" (250 characters) and fills it, row by row, with the
  // amount in Spanish words in the currency of field "AmountToStringCurrency".
  static void AddAmountToStringText(TDataset& dataset);
  // Fills "AmountToStringText" of the current row; nothing without the field.
  static void dataset1CalcFields(TDataset& dataset);

  // Every dataset under its component name, for the template engine.
  std::vector<TTemplateTable> TemplateTables();

 private:
  TVirtualTable dataset0_{"dataset0"};
  std::array<TQuery, 10> queries_;
  std::array<TVirtualTable, 5> empty_tables_;
};

}  // namespace brulon
