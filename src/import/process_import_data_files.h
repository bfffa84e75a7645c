#pragma once
// Front-end uploads of table import_data_files: a zipped spreadsheet and an
// import definition (INI section "Datasets") naming one or two target
// datasets by their SQL. Sheet rows update the target's current record or
// become new records, column by column by name; "*currentid*" in a cell
// links to the record that dataset 1 holds current and "*newid*" makes a new
// record id. An upload is one unit of work: it ends at 70 ("OK: End") or at
// 9 with nothing of it written, its log in Import_Log either way.
//
// The same class carries the sales document layout of the utility command
// "ImportPurchasesSalesLayout": a header sheet and a lines sheet checked in
// full against the company's and the SAT's catalogues before anything is
// written.

#include <memory>
#include <string>
#include <string_view>

#include "db/process_base.h"

namespace brulon {

class TDataset;
class TVirtualTable;
class TXlsWorkbook;
class TWorkFile;

namespace import_status {
inline constexpr int Waiting = 10;
inline constexpr int Imported = 70;
inline constexpr int Failed = 9;
}  // namespace import_status

class TprocessImportDataFiles : public TProcessBase {
 public:
  TprocessImportDataFiles();
  ~TprocessImportDataFiles() override;

  // Every waiting upload: "OK", or "|" + each failed upload's answer.
  std::string Execute_Bulk() override;
  // One upload by its Id: "OK" or a text beginning "Error:".
  std::string Import_Data_File(const std::string& vid);
  // Unpacks the upload's spreadsheet (the current row of `upload`) into the
  // work folder and opens it as Xls; false when it cannot.
  bool LoadImportDataFile(const TDataset& upload);

  // The utility command of the process row `Id`: writes its outcome on the
  // row (70 or 9) and answers "OK" or the error text (the findings).
  std::string ImportPurchasesSalesLayout(const std::string& Id);
  // "OK", or "Error: " followed by every finding; rewrites the look-up cells
  // of both tables with the ids found.
  std::string ValidatePurchasesSalesLayout(TVirtualTable& header, TVirtualTable& lines, const std::string& company);

  TXlsWorkbook* Xls() { return xls_.get(); }

 private:
  // The work of one upload: its answer, and its log into `log_text`;
  // `found` false when the upload is gone.
  std::string ImportUpload(const std::string& vid, std::string& log_text, bool& found);
  // The checked documents and their lines, in one unit of work.
  void WritePurchasesSalesDocuments(TVirtualTable& header, TVirtualTable& lines, const std::string& company);

  std::unique_ptr<TXlsWorkbook> xls_;
  std::unique_ptr<TWorkFile> xls_file_;
};

}  // namespace brulon
