/*
 * Holds the datasets one report can draw on and hands them out by slot number, by data source name
 * or as the list the template engine reads. The constructor fills the fixed table and names the
 * others; the report manager then opens the queries and has the amount-in-words column added to
 * those that opened. The order of the list ties slot numbers to datasets.
 */
#include "reports/report_data_module.h"

#include "words/amount_words.h"
#include "base/numbers.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"

namespace brulon {

TDMReportManager::TDMReportManager() {
  for (const char* name : {"uno", "dos", "tres"}) dataset0_.AddField({name, TFieldType::String, 20});
  dataset0_.Open();
  for (char letter : std::string("abcd")) {
    std::string l(1, letter);
    dataset0_.AppendRow({Value(l + "1"), Value(l + "2"), Value(l + "3")});
  }
  for (size_t i = 0; i < queries_.size(); ++i) queries_[i].SetName("dataset" + std::to_string(i + 1));
  for (size_t i = 0; i < empty_tables_.size(); ++i) empty_tables_[i].SetName("dataset" + std::to_string(i + 21));
}

// The name is compared without regard to case; ds11 to ds20 exist in neither array and give
// nullptr.
TDataset* TDMReportManager::DataSource(std::string_view name) {
  std::string lower = LowerCase(name);
  if (lower == "ds0") return &dataset0_;
  for (size_t i = 0; i < queries_.size(); ++i)
    if (lower == "ds" + std::to_string(i + 1)) return &queries_[i];
  for (size_t i = 0; i < empty_tables_.size(); ++i)
    if (lower == "ds" + std::to_string(i + 21)) return &empty_tables_[i];
  return nullptr;
}

void TDMReportManager::AddAmountToStringText(TDataset& dataset) {
  if (!dataset.Active() || !dataset.HasField("AmountToString")) return;
  if (!dataset.HasField("AmountToStringText")) dataset.AddField({"AmountToStringText", TFieldType::String, 250});
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    dataset.Edit();
    dataset1CalcFields(dataset);
    dataset.Post();
  }
  // The loop leaves the cursor past the last row, so it is rewound for the next reader.
  dataset.First();
}

void TDMReportManager::dataset1CalcFields(TDataset& dataset) {
  if (!dataset.HasField("AmountToStringText")) return;
  std::string currency = dataset.HasField("AmountToStringCurrency") ? dataset.AsString("AmountToStringCurrency") : "";
  // Text that is no number counts as 0, so such a row gets the words for zero.
  std::optional<double> amount = ParseNumber(Trim(dataset.AsString("AmountToString")));
  std::string words;
  try {
    words = AmountToWords(TCurrency::FromDouble(amount.value_or(0)), currency);
  } catch (const std::exception& error) {
    // An amount beyond the words' range leaves the text empty; the report goes on.
    WriteLog(std::string("TDMReportManager AmountToStringText: ") + error.what(), "Err");
  }
  dataset.SetFieldValue("AmountToStringText", Value(words));
}

// Position n holds dataset n for 0 to 10; the report manager picks a slot's table by that index,
// so the order must stay.
std::vector<TTemplateTable> TDMReportManager::TemplateTables() {
  std::vector<TTemplateTable> tables;
  tables.push_back({"dataset0", &dataset0_, {}, {}, {}});
  for (TQuery& query : queries_) tables.push_back({query.Name(), &query, {}, {}, {}});
  for (TVirtualTable& table : empty_tables_) tables.push_back({table.Name(), &table, {}, {}, {}});
  return tables;
}

}  // namespace brulon
