#pragma once
// The two uploads that feed the electronic-accounting documents: the account
// list and the trial balances, spreadsheets whose header row names the
// table's columns. Private to the econta library: the electronic-accounting
// process calls it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dataset.h"

namespace brulon {

class TXlsWorkbook;
class TZRKUserSession;

namespace econta {

class TEContaUploads {
 public:
  explicit TEContaUploads(TZRKUserSession& session) : session_(session) {}

  // The account list of files_inbox row `vid`: "OK" once the row's status is
  // written (70 when every file loaded, else 9), "Error: No recs", "Archivo
  // ZIP Inválido..." or "Error desconocido".
  std::string Update_GL_Accounts(const std::string& vid);
  // The trial balance attached to row `Id` of `TableName` ("files_inbox" or
  // "process"): the outcome written to the row.
  std::string Unzip_Files_GL_Trial_Balances(const std::string& Id, const std::string& TableName);
  // Loads the trial-balance rows of the spreadsheets for `Company`: "OK",
  // "Error: No se puede cargar el archivo" or "Error desconocido"; all files
  // or none are written.
  std::string Update_GL_Trial_Balances(const std::vector<std::string>& TempList, const std::string& Company);
  // Reads the columns of `Table_Name` (a table of the company database) into
  // datasetSchema and empties datasetStructure.
  std::string FillTableSchema(const std::string& Table_Name);

 private:
  TZRKUserSession& session() { return session_; }
  // The accounts of the upload, its end handed to `finish`; the caller
  // writes that end in the unit of the accounts.
  std::string LoadAccounts(const std::string& vid, const std::string& company,
                           const std::function<void(int, std::string_view)>& finish);
  // The trial balance of the upload: the outcome to write on its row.
  std::string LoadTrialBalances(const std::string& Id, const std::string& company);
  // Maps the header row of the active sheet onto the columns of `table`.
  void MapColumns(const TXlsWorkbook& sheet, const std::string& table);

  TZRKUserSession& session_;
  TQuery datasetSchema{"datasetSchema"};
  TVirtualTable datasetStructure{"datasetStructure"};
};

}  // namespace econta
}  // namespace brulon
