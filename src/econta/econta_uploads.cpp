// The uploads behind the chart of accounts and the trial balance: account
// lists and trial balances from spreadsheets zipped into a request's
// attachment, mapped onto the table by their header row.
#include "econta/econta_uploads.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/regional_format.h"
#include "base/resource_failure.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "econta/econta_document.h"
#include "office/spreadsheet_readers.h"
#include "office/spreadsheet_workbook.h"
#include "office/zip_helpers.h"

namespace brulon {

namespace fs = std::filesystem;
using statements::Param;

namespace {

constexpr std::string_view kTagInbox = "TprocessSATeConta1_3.UnZip_Files_inbox";
constexpr std::string_view kTagAttachments = "Taddon_falbrook_processFiles";
constexpr std::string_view kTag = "TprocessSATeConta1_3";

constexpr std::string_view kSelectInboxRow = "SELECT * FROM *database*.[files_inbox] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectProcessRow = "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectAttachments = "SELECT * FROM *database*.[attachments] WHERE [Link_Id]='*currentid*'";
constexpr std::string_view kSelectSchema =
    "select column_name, data_type, character_maximum_length, column_type  FROM INFORMATION_SCHEMA.columns "
    "WHERE table_schema='*database*' AND table_name='*econtatable*'";
constexpr std::string_view kDeactivateAccounts =
    "UPDATE *database*.gl_accounts SET InActive_Record = 1 WHERE Company = '*econtacompany*'";
constexpr std::string_view kSelectAccountByNumber =
    "SELECT Id FROM *database*.gl_accounts WHERE Account = '*currentid*' AND Company = '*econtacompany*'";

constexpr std::string_view kInvalidZip = "Archivo ZIP Inválido...";
constexpr std::string_view kCannotLoad = "Error: No se puede cargar el archivo";
constexpr std::string_view kUnsupportedFile = "Error: El archivo debe ser .csv, .xls o .xlsx";
constexpr std::string_view kNoAccountColumn = "Error: El archivo debe tener la columna Account para poder procesarlo";
constexpr std::string_view kCannotOpen = "No se puede abrir el archivo: ";
constexpr std::string_view kNoSpreadsheet = "Error: El archivo ZIP no contiene archivos .csv, .xls o .xlsx";
constexpr std::string_view kUnknown = "Error desconocido";

// The name after the last "/" or "\".
std::string BaseName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string UpperExtension(std::string_view name) {
  const std::string base = BaseName(name);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? "" : UpperCase(base.substr(dot));
}

bool IsSpreadsheetName(std::string_view name) {
  const std::string ext = UpperExtension(name);
  return ext == ".CSV" || ext == ".XLS" || ext == ".XLSX";
}

fs::path WorkFolder(TZRKUserSession& session) {
  TZRKServerController* controller = session.ZRKServerController();
  if (!controller) throw std::logic_error("the session has no server controller");
  fs::path folder = fs::path(controller->RequireTempDirectory() + session.EntityId());
  fs::create_directories(folder);
  return folder;
}

char Delimiter(TZRKUserSession& session) {
  const std::string text(Trim(session.ParametersEntityRead(econta::kSettingsSection, "Delimiter", ",")));
  return text.empty() ? ',' : text[0];
}

// The spreadsheet by its extension; nullopt when it cannot be read.
std::optional<TXlsWorkbook> OpenSpreadsheet(const fs::path& file, char delimiter) {
  const std::string ext = UpperExtension(file.filename().string());
  try {
    if (ext == ".CSV") return ReadCsvWorkbook(ReadFileBytes(file), file.filename().string(), delimiter);
    return TXlsWorkbook::Open(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string WithoutCommas(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ',') out += c;
  return out;
}

// A date of a cell: a workbook's date serial, or a text in the regional form.
TDateTime CellDate(const TXlsWorkbook& book, int row, int col, std::string_view text) {
  const Value value = book.CellValue(row, col);
  if (value.IsNumeric()) return value.AsFloat();
  if (auto date = ReadRegionalDate(text)) return *date;
  throw std::invalid_argument("'" + std::string(text) + "' is not a valid date");
}

TDateTime CellTime(const TXlsWorkbook& book, int row, int col, std::string_view text) {
  const Value value = book.CellValue(row, col);
  if (value.IsNumeric()) return TimeOf(value.AsFloat());
  int hour = 0, minute = 0, second = 0;
  char extra = 0;
  const std::string plain = WithoutCommas(text);
  const int parts = std::sscanf(plain.c_str(), "%d:%d:%d%c", &hour, &minute, &second, &extra);
  if (parts < 2 || parts > 3 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid time");
  return (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

// The value a cell writes into a column of `data_type`; nullopt leaves the
// column unset (an empty cell of a number, date or time column).
std::optional<Value> ConvertCell(std::string_view data_type, const TXlsWorkbook& book, int row, int col,
                                 std::string_view text) {
  const std::string type = LowerCase(data_type);
  const bool number_or_date =
      type == "int" || type == "tinyint" || type == "decimal" || type == "date" || type == "datetime" || type == "time";
  if (text.empty()) return number_or_date ? std::nullopt : std::optional<Value>(Value(""));
  if (type == "int" || type == "tinyint") return Value(ParseInteger(WithoutCommas(text)).value_or(0));
  if (type == "decimal") return Value(ParseNumber(WithoutCommas(text)).value_or(0.0));
  if (type == "date" || type == "datetime") return Value(DateToYMDSlash(CellDate(book, row, col, text)));
  if (type == "time") return Value(TimeToHMS(CellTime(book, row, col, text)));
  return Value(text);
}

void SetValue(TFieldValues& values, const std::string& column, Value value) {
  for (auto& [name, existing] : values)
    if (SameText(name, column)) {
      existing = std::move(value);
      return;
    }
  values.emplace_back(column, std::move(value));
}

// Loads the company's parameters, as the uploads read their settings there.
void LoadCompanySettings(TZRKUserSession& session, const std::string& company) {
  TQuery entity;
  const std::string answer = econta::OpenCompany(session, company, entity);
  if (!IsOkResult(answer)) throw std::runtime_error("(DBs)" + answer);
  session.ParametersEntitySet(entity.IsEmpty() ? "" : entity.AsString("Config_File"));
}

}  // namespace

// ---- column mapping ----

std::string econta::TEContaUploads::FillTableSchema(const std::string& Table_Name) {
  datasetSchema = TQuery("datasetSchema");
  session().OpenDataset(datasetSchema, kSelectSchema, "", "", kTag, {Param("econtatable", Table_Name)});
  datasetStructure = TVirtualTable("datasetStructure");
  datasetStructure.AddField({"Field", TFieldType::String, 80});
  datasetStructure.AddField({"data_type", TFieldType::String, 80});
  datasetStructure.AddField({"Index", TFieldType::Integer});
  // The table's own spelling of the column, for the statements.
  datasetStructure.AddField({"Column", TFieldType::String, 80});
  datasetStructure.Open();
  return "";
}

void econta::TEContaUploads::MapColumns(const TXlsWorkbook& sheet, const std::string& table) {
  FillTableSchema(table);
  for (int c = 1; c <= sheet.ColCount(); ++c) {
    const std::string header = sheet.CellValueText(1, c);
    const std::string lower = LowerCase(header);
    if (lower == "id" || lower == "company" || lower == "status") continue;
    for (size_t i = 0; i < datasetSchema.RecordCount(); ++i) {
      if (!SameText(NoNullString(datasetSchema.ValueAt(i, "column_name")), header)) continue;
      datasetStructure.AppendRow({Value(header), datasetSchema.ValueAt(i, "data_type"), Value(c),
                                  datasetSchema.ValueAt(i, "column_name")});
      break;
    }
  }
  datasetSchema.Close();
}

// ---- account upload ----

std::string econta::TEContaUploads::Update_GL_Accounts(const std::string& vid) {
  TZRKUserSession& db = session();
  TQuery request;
  statements::Open(db, request, kSelectInboxRow, kTag, vid);
  if (request.IsEmpty()) return "Error: No recs";
  const std::string company = request.AsString("Company");
  // The accounts and the row's end are one unit (see the end of this
  // function): `finish` only keeps the end to write.
  int end_status = QueueStatus::Error;
  std::string end_message;
  auto finish = [&](int status, std::string_view message) {
    end_status = status;
    end_message = std::string(message);
  };

  std::string answer;
  bool ended = false;
  const std::string written = WorkQueueRow(
      db, vid, kTag,
      [&] {
        answer = LoadAccounts(vid, company, finish);
        return end_message;
      },
      [&](const std::string&) {
        return db.UpdateRow("files_inbox", vid, {{"Status", Value(end_status)}, {"Last_Status", Value(end_message)}});
      },
      &ended);
  return ended ? answer : written;
}

std::string econta::TEContaUploads::LoadAccounts(const std::string& vid, const std::string& company,
                                                const std::function<void(int, std::string_view)>& finish) {
  TZRKUserSession& db = session();
  int data_row = 0;
  try {
    TQuery attachments;
    statements::Open(db, attachments, kSelectAttachments, kTagAttachments, vid);
    std::vector<TZipEntry> entries;
    bool valid = !attachments.IsEmpty();
    if (valid) {
      try {
        entries = ReadZipEntries(attachments.AsString("File"), "the upload of " + vid);
      } catch (const EZipError&) {
        valid = false;
      }
    }
    if (!valid) {
      finish(QueueStatus::Error, kInvalidZip);
      return std::string(kInvalidZip);
    }

    // The spreadsheets, each under its own name without folder; an entry
    // whose name would leave the folder is not unpacked.
    const fs::path folder = WorkFolder(db);
    std::vector<fs::path> files;
    for (const TZipEntry& entry : entries) {
      if (!IsSpreadsheetName(entry.name)) continue;
      try {
        SafeEntryPath(entry.name);
      } catch (const EZipError&) {
        continue;
      }
      const fs::path file = folder / BaseName(entry.name);
      WriteFileBytes(file, entry.data);
      files.push_back(file);
    }

    // An archive without a spreadsheet would only mark every account inactive.
    if (files.empty()) {
      finish(QueueStatus::Error, kNoSpreadsheet);
      return "OK";
    }

    // The inactivation and every file are one unit: an upload that does not
    // load completely leaves the accounts as they were.
    TTransactionGuard unit(db);
    statements::Exec(db, kDeactivateAccounts, {Param("econtacompany", company)});
    LoadCompanySettings(db, company);
    std::vector<std::string> failures;
    for (const fs::path& file : files) {
      std::optional<TXlsWorkbook> book = OpenSpreadsheet(file, Delimiter(db));
      if (!book) {
        failures.emplace_back(kCannotLoad);
        break;
      }
      MapColumns(*book, "gl_accounts");
      int account_column = 0;
      for (size_t i = 0; i < datasetStructure.RecordCount(); ++i)
        if (NoNullString(datasetStructure.ValueAt(i, "Field")) == "Account")
          account_column = static_cast<int>(datasetStructure.ValueAt(i, "Index").AsInteger());
      if (account_column == 0) {
        failures.emplace_back(kNoAccountColumn);
        continue;
      }
      for (int r = 2; r <= book->RowCount(); ++r) {
        data_row = r;
        const std::string number(Trim(book->CellValueText(r, account_column)));
        TQuery existing;
        statements::Open(db, existing, kSelectAccountByNumber, kTag, number, {Param("econtacompany", company)});
        const std::string id = existing.IsEmpty() ? db.NewId10() : existing.AsString("Id");
        TFieldValues values{{"InActive_Record", Value(0)}};
        for (size_t i = 0; i < datasetStructure.RecordCount(); ++i) {
          const int col = static_cast<int>(datasetStructure.ValueAt(i, "Index").AsInteger());
          const std::string text(Trim(book->CellValueText(r, col)));
          if (auto value = ConvertCell(NoNullString(datasetStructure.ValueAt(i, "data_type")), *book, r, col, text))
            SetValue(values, NoNullString(datasetStructure.ValueAt(i, "Column")), std::move(*value));
        }
        SetValue(values, "Id", Value(id));
        SetValue(values, "Company", Value(company));
        if (existing.IsEmpty()) statements::Insert(db, "gl_accounts", values);
        else statements::Update(db, "gl_accounts", id, values);
      }
      data_row = 0;
    }
    if (failures.empty()) {
      unit.Commit();
      finish(QueueStatus::Done, "OK");
    } else {
      unit.Rollback();
      std::string joined;
      for (const std::string& failure : failures) joined += (joined.empty() ? "" : "|") + failure;
      finish(QueueStatus::Error, joined);
      if (failures.back() == kCannotLoad) return std::string(kCannotLoad);
    }
    return "OK";
  } catch (const std::exception& e) {
    WriteLog(std::string(kTag) + " " + vid + ": " + e.what(), "Err");
    finish(QueueStatus::Error, std::string(kUnknown) + " en la línea: " + std::to_string(data_row));
    return std::string(kUnknown);
  }
}

// ---- trial-balance upload ----

std::string econta::TEContaUploads::Unzip_Files_GL_Trial_Balances(const std::string& Id, const std::string& TableName) {
  TZRKUserSession& db = session();
  const bool inbox = TableName == "files_inbox";
  if (!inbox && TableName != "process") return "Error: Tabla inválida " + TableName;
  TQuery request;
  statements::Open(db, request, inbox ? kSelectInboxRow : kSelectProcessRow, kTagInbox, Id);
  if (request.IsEmpty()) return "Error: No recs";
  const std::string company = request.AsString("Company");
  // The balances and the row's end are one unit: an end that cannot be
  // written leaves no balance behind, and the next cycle loads them once.
  return WorkQueueRow(
      db, Id, kTagInbox, [&] { return LoadTrialBalances(Id, company); },
      [&](const std::string& outcome) {
        const int status = IsOkResult(outcome) ? QueueStatus::Done : QueueStatus::Error;
        return db.UpdateRow(TableName, Id,
                            {{"Status", Value(status)}, {inbox ? "Last_Status" : "Last_Status_Info", Value(outcome)}});
      });
}

std::string econta::TEContaUploads::LoadTrialBalances(const std::string& Id, const std::string& company) {
  TZRKUserSession& db = session();
  std::string outcome;
  TQuery attachments;
  statements::Open(db, attachments, kSelectAttachments, kTagAttachments, Id);
  if (attachments.IsEmpty()) {
    outcome = kInvalidZip;
  } else {
    const std::string name = BaseName(attachments.AsString("File_Name"));
    const std::string extension = fs::path(name).extension().string();
    const fs::path folder = WorkFolder(db);
    const std::string base = (folder / db.NewId10()).string();
    const fs::path zip = base + ".zip";
    const fs::path sheet = base + extension;
    // Both go whatever the upload's end, also when it throws.
    const TRemoveAtEnd remove_zip(zip), remove_sheet(sheet);
    {
      std::ofstream out(zip, std::ios::binary | std::ios::trunc);
      out << attachments.AsString("File");
    }
    bool unpacked = false;
    try {
      unpacked = UnzipOneFile(zip, 0, sheet);
    } catch (const EZipError&) {
      outcome = kInvalidZip;
    }
    if (outcome.empty()) {
      std::error_code missing;
      if (unpacked && fs::exists(sheet, missing)) {
        outcome = Update_GL_Trial_Balances({sheet.string()}, company);
      } else {
        outcome = std::string(kCannotOpen) + name;
      }
    }
  }
  return outcome;
}

std::string econta::TEContaUploads::Update_GL_Trial_Balances(const std::vector<std::string>& TempList,
                                                           const std::string& Company) {
  TZRKUserSession& db = session();
  try {
    LoadCompanySettings(db, Company);
    // Every file of the upload or none: a retry never doubles half a file.
    TTransactionGuard unit(db);
    for (const std::string& path : TempList) {
      if (!IsSpreadsheetName(path)) return std::string(kUnsupportedFile);
      std::optional<TXlsWorkbook> book = OpenSpreadsheet(path, Delimiter(db));
      if (!book) return std::string(kCannotLoad);
      MapColumns(*book, "trial_balances");
      for (int r = 2; r <= book->RowCount(); ++r) {
        TFieldValues values;
        for (size_t i = 0; i < datasetStructure.RecordCount(); ++i) {
          const int col = static_cast<int>(datasetStructure.ValueAt(i, "Index").AsInteger());
          std::string text(Trim(book->CellValueText(r, col)));
          if (NoNullString(datasetStructure.ValueAt(i, "Field")) == "Account") {
            TQuery account;
            statements::Open(db, account, kSelectAccountByNumber, kTag, text, {Param("econtacompany", Company)});
            if (account.RecordCount() == 1) text = account.AsString("Id");
          }
          if (auto value = ConvertCell(NoNullString(datasetStructure.ValueAt(i, "data_type")), *book, r, col, text))
            SetValue(values, NoNullString(datasetStructure.ValueAt(i, "Column")), std::move(*value));
        }
        SetValue(values, "Id", Value(db.NewId10()));
        SetValue(values, "Company", Value(Company));
        statements::Insert(db, "trial_balances", values);
      }
    }
    unit.Commit();
    return "OK";
  } catch (const std::exception& e) {
    WriteLog(std::string(kTag) + " " + Company + ": " + e.what(), "Err");
    return std::string(kUnknown);
  }
}

}  // namespace brulon
