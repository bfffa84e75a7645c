// The statement balance upload process.
#include "treasury/treasury_statement_balance.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "base/dataset.h"
#include "base/regional_format.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/spreadsheet_loader.h"
#include "office/spreadsheet_workbook.h"
#include "office/zip_helpers.h"
#include "treasury/bank_statement_common.h"

namespace brulon {

namespace fs = std::filesystem;
using statements::Param;

namespace {

constexpr std::string_view kTagBulk = "TprocessTreasuryStatementsBalance.Execute_Bulk";
constexpr std::string_view kTagRow = "TprocessTreasuryStatementsBalance TreasuryUpdateBalance";
constexpr std::string_view kTagStatement = "TprocessTreasuryStatementsBalance Treasury_Statement_Upload";


constexpr std::string_view kUnknownError = "Error desconocido";
constexpr std::string_view kNoAttachment = "Error: La solicitud no tiene archivo anexo";
constexpr std::string_view kNotZip = "Error: No se puede extraer el archivo ZIP anexo: ";
constexpr std::string_view kCannotOpen = "Error: No se puede abrir el archivo: ";
constexpr std::string_view kUnreadable = "Error: No se puede leer el libro ";
constexpr std::string_view kAccountMismatch =
    "Error: La cuenta del archivo de Excel no coincide con la indicada en el parámetro cero";
constexpr std::string_view kNoAccount = "Error: La cuenta indicada no existe";

constexpr std::string_view kDateField = "Fecha Operación";
// The order and the raw cell texts of these fields shape each movement's key, so changing either
// gives stored movements a different key and a file sent again would no longer match them.
constexpr std::string_view kKeyFields[] = {kDateField, "Referencia", "Cargo", "Abono", "Saldo"};

// The name after the last folder separator of either kind.
std::string DisplayName(const std::string& file_name) {
  // Both separators are looked for whatever the platform: "C:\docs\mov.zip" gives "mov.zip", and a
  // name with no separator comes back whole.
  size_t slash = file_name.find_last_of("/\\");
  return slash == std::string::npos ? file_name : file_name.substr(slash + 1);
}

// The extension of the uploaded name, kept only for the workbook formats;
// the content decides the reader either way.
std::string WorkbookExtension(const std::string& display_name) {
  std::string extension = fs::path(display_name).extension().string();
  std::string lower = extension;
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // accented bytes of a file name can be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == ".xlsx" || lower == ".xls" || lower == ".csv" ? lower : std::string();
}

// Leaves by exception, so one unreadable cell ends the whole upload; `movement` counts from 1,
// starting at the first row under the headings.
[[noreturn]] void BadCell(size_t movement, std::string_view field, std::string_view text) {
  throw std::runtime_error("Error: Movimiento " + std::to_string(movement) + " columna " + std::string(field) + ": " +
                           std::string(text));
}

// A blank cell is worth zero, since a movement may fill only one of its amount columns; text that
// is not a number raises through BadCell with the untrimmed cell text.
TCurrency CellAmount(const std::string& text, size_t movement, std::string_view field) {
  std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return TCurrency();
  std::optional<double> number = ReadRegionalNumber(trimmed);
  if (!number) BadCell(movement, field, text);
  return TCurrency::FromDouble(*number);
}

}  // namespace

std::string TprocessTreasuryStatementsBalance::Execute_Bulk() {
  TZRKUserSession& db = session();
  TQuery pending;
  TQueueSelection selection;
  selection.process_type = std::string(kProcessType);
  selection.oldest_first = true;
  selection.max_rows = 100;
  std::string opened = OpenQueueRows(db, pending, selection, kTagBulk);
  // Failing to open the queue leaves the method as an exception, unlike a failure in one row,
  // which becomes that row's answer and lets the loop go on.
  if (!IsOkResult(opened)) throw std::runtime_error(opened);
  for (pending.First(); !pending.Eof(); pending.Next()) {
    const std::string id = pending.AsString("Id");
    // The movements and the row's end in one unit: a row whose end cannot be
    // written loses its movements too and waits for the next cycle.
    WorkQueueRow(db, id, kTagBulk, [&] {
      try {
        return TreasuryOpenFileBalance(id);
      } catch (const TTransactionConflict&) {
        // Caught ahead of the general handler, which would otherwise turn the conflict into an
        // ordinary error text and end the row.
        throw;  // the unit runs again
      } catch (const std::exception& e) {
        std::string result = e.what();
        // Texts already worded for the user pass unchanged, such as "Error: Movimiento 3 columna
        // Saldo: abc"; any other, say "bad value", becomes "Error: except bad value".
        return result.starts_with("Error") ? result : "Error: except " + result;
      }
    });
  }
  return "OK";
}

// Expected problems with the upload are returned as text, while failed reads raise; Execute_Bulk
// turns both into the row's answer.
std::string TprocessTreasuryStatementsBalance::TreasuryOpenFileBalance(const std::string& Process_Id) {
  TZRKUserSession& db = session();
  TQuery row;
  if (!statements::ReadProcessRow(db, row, Process_Id, kTagRow)) return "Error: *database*.[process] No recs";
  const std::string company = row.AsString("Company");
  const std::string account_number = row.AsString("Parameters_0");

  TQuery attachments;
  std::string opened = OpenRowAttachments(db, attachments, Process_Id, kTagRow);
  if (!IsOkResult(opened)) throw std::runtime_error(opened);
  if (attachments.IsEmpty()) return std::string(kNoAttachment);
  // Only the record the query stands on is used, for the name here and the content below; further
  // attachments are not read.
  const std::string display_name = DisplayName(attachments.AsString("File_Name"));

  TZRKServerController* controller = db.ZRKServerController();
  if (!controller) throw std::logic_error("TprocessTreasuryStatementsBalance: the session has no server controller");
  bank_statements::TRequestFolder folder(fs::path(controller->RequireTempDirectory()) / db.EntityId() / db.NewId10());
  const fs::path base = folder.Path() / db.NewId10();
  // The archive and the extracted workbook share a stem and must differ in extension.
  // WorkbookExtension never yields ".zip", so an upload called "mov.zip" is extracted to the bare
  // stem beside its archive.
  const fs::path zip_file = fs::path(base.string() + ".zip");
  const fs::path workbook_file = fs::path(base.string() + WorkbookExtension(display_name));
  folder.Write(zip_file.filename().string(), attachments.AsString("File"));
  try {
    UnzipOneFile(zip_file, 0, workbook_file);
  } catch (const EZipError& e) {
    return std::string(kNotZip) + display_name + " (" + e.what() + ")";
  }
  std::error_code ec;
  // With the error code overload a missing or unreadable path gives false instead of an exception,
  // so the user gets the text with the file's own name.
  if (!fs::is_regular_file(workbook_file, ec)) return std::string(kCannotOpen) + display_name;

  TXlsWorkbook workbook;
  try {
    workbook = TXlsWorkbook::Open(workbook_file);
    workbook.SetActiveSheet(1);
  } catch (const std::exception& e) {
    return std::string(kUnreadable) + display_name + ": " + e.what();
  }
  // Read before the first row is deleted, because the deletion moves the headings up to row 1,
  // where this cell would then hold a heading.
  const std::string shown_account = workbook.CellValueText(1, 2);
  workbook.DeleteRows(1, 1);
  // The comparison is of exact texts: "0123" in the sheet does not match "123" in the queue row.
  if (shown_account != account_number) return std::string(kAccountMismatch);

  TVirtualTable table;
  std::string loaded = XlsSheetToVirtualTable(true, table, &workbook, "");
  if (loaded != "OK") return loaded;
  return TreasuryUpdateBalance(account_number, table, company);
}

std::string TprocessTreasuryStatementsBalance::TreasuryUpdateBalance(const std::string& Treasury_Account_Number,
                                                                     TVirtualTable& datasetExcel,
                                                                     const std::string& tCompany) {
  TZRKUserSession& db = session();
  std::optional<bank_statements::TOurAccount> account =
      bank_statements::FindOurAccount(db, Treasury_Account_Number, tCompany, kTagStatement);
  if (!account) return std::string(kNoAccount);

  // Builds the key of the record the dataset stands on, so both passes below get the same key for
  // the same row. The description is not part of it.
  auto movement_key = [&] {
    std::string key;
    for (std::string_view field : kKeyFields) key += datasetExcel.AsString(field);
    return bank_statements::StoredUniqueId(key);
  };
  std::vector<std::string> keys;
  // A first pass gathers every key so that the stored ones are looked up in one call rather than
  // once per movement.
  for (datasetExcel.First(); !datasetExcel.Eof(); datasetExcel.Next()) keys.push_back(movement_key());
  std::unordered_set<std::string> loaded =
      bank_statements::LoadedUniqueIds(db, account->id, tCompany, keys, kTagStatement);

  TTableRows rows("treasury_bank_statement", {"Id", "Bank_Account_Id", "DateTime", "Description", "Document",
                                               "Deposit", "Withdrawal", "Balance", "Unique_Id", "Company"});
  size_t movement = 0;
  for (datasetExcel.First(); !datasetExcel.Eof(); datasetExcel.Next()) {
    // Counted before the duplicate check, so the number in an error text matches the row's place
    // in the sheet even when earlier rows were skipped.
    ++movement;
    const std::string key = movement_key();
    // The set holds the stored keys and gains each new one, so it also stops repeats within the
    // file: with B stored, A, B, A adds only the first A. Skipped rows do not have their date or
    // amounts checked.
    if (!loaded.insert(key).second) continue;

    const std::string date_text = datasetExcel.AsString(kDateField);
    std::optional<TDateTime> date = ReadRegionalDate(Trim(date_text));
    if (!date) BadCell(movement, kDateField, date_text);
    // Positions follow the column list given to `rows` above; Abono goes to Deposit and Cargo to
    // Withdrawal, the reverse of their order in the key.
    std::vector<Value>& out = rows.Append();
    out[0] = db.NewId10();
    out[1] = account->id;
    out[2] = Value::DateTime(*date);
    out[3] = datasetExcel.AsString("Concepto") + datasetExcel.AsString("Referencia Ampliada");
    out[4] = datasetExcel.AsString("Referencia");
    out[5] = CellAmount(datasetExcel.AsString("Abono"), movement, "Abono");
    out[6] = CellAmount(datasetExcel.AsString("Cargo"), movement, "Cargo");
    out[7] = CellAmount(datasetExcel.AsString("Saldo"), movement, "Saldo");
    out[8] = key;
    out[9] = tCompany;
  }
  // Opened only once every row has been converted, so a bad cell raises before anything is
  // inserted.
  TTransactionGuard unit(db);
  std::string inserted = rows.Insert(db, db.EntityDatabase());
  if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
  unit.Commit();
  return "OK";
}

}  // namespace brulon
