#pragma once
// The ytr add-on. Several plants, each a company of the entity, drop their
// CFDI requests into one shared inbox folder; the add-on moves each into the
// request folder of its plant's company, sorts the result files of the main
// company into folders named after the tax ids in their names, and writes
// the invoice reports of the main company as CSV files.
//
// Folders below the inbox directory + the entity id:
//   All_Companies/CreateCFDI/       shared requests
//   <company>/CreateCFDI/           one company's requests (the inbox upload)
//   <main>/CreateCFDI_Result/       results to sort, into <tax id>/ or ALL/
//   <main>/Invoice_Report/          the reports
//
// Settings of section "YTR": "Plants" (two-character plant codes with their
// company, "82=co1,83=co2"), "MainCompanyId", "AllFilesTaxId" (its results
// move whatever their type); section "addon_ytr_processCFDIs" key
// "CreateFolderTaxId": the tax ids that get a folder, each followed by "|".
// Company ids and tax ids become folder names: one that is not letters,
// digits and "&" is skipped with a log line. A file whose target exists or
// whose company folder is missing stays, logged, and the pass goes on. The
// folders below the inbox directory are reached without following a link
// (one that is a link is logged and left alone), and links among the files
// stay where they are.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "db/process_base.h"

namespace brulon {

class TRealFolder;

class Taddon_ytr_processCFDIs : public TProcessBase {
 public:
  static constexpr std::string_view kComponentName = "Taddon_ytr_processCFDIs";
  static constexpr std::string_view kSection = "YTR";
  static constexpr std::string_view kParameters = "addon_ytr_processCFDIs";

  // One routing pass, except between 02:00 and 02:59; the empty text.
  std::string Execute_Bulk() override;
  void RouteCreateCFDIRequests();
  void RouteCreateCFDIResults();
  // Yesterday's report, written once; the empty text. A failed query or
  // file throws.
  std::string Generate_Invoice_Report() override;
  // Today's report, rewritten on every call; the empty text.
  std::string Generate_Invoice_Report_Same_Day() override;

 private:
  // Inbox directory + entity id; empty when there is none.
  std::filesystem::path EntityFolder();
  std::string WriteReport(TDateTime day, const std::string& file_name, bool keep_existing);
  // The folder of these levels below the entity's inbox folder, made where
  // missing; null, logged, when a level is a link or cannot be made.
  std::unique_ptr<TRealFolder> Folder(std::vector<std::string> levels);
  // Moves the file `name` of `from` into `into` unless an entry of its name
  // is there; false, logged, when it stays.
  bool MoveInto(const TRealFolder& from, const std::string& name, const TRealFolder& into);
  void Log(const std::string& text);
};

}  // namespace brulon
