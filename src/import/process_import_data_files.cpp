// The dataset-driven spreadsheet import of table import_data_files.
#include "import/process_import_data_files.h"

#include <cctype>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/exception_class_name.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/select_statement.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "import/layout_values.h"
#include "import/work_file.h"
#include "model/schema_registry.h"
#include "office/spreadsheet_loader.h"
#include "office/spreadsheet_workbook.h"

namespace brulon {

namespace {

constexpr std::string_view kTagWaiting = "TprocessImportDataFiles Inis_Ins";
constexpr std::string_view kTag = "TprocessImportDataFiles Import_Data_File";
constexpr std::string_view kSelectWaiting = "SELECT [Id] FROM *database*.[import_data_files] WHERE [Status]=10";
constexpr std::string_view kSelectUpload = "SELECT * FROM *database*.[import_data_files] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectDatabases = "SELECT [SCHEMA_NAME] FROM [information_schema].[SCHEMATA]";

constexpr std::string_view kCannotOpen = "Error: No se puede abrir el archivo de Excel";
constexpr std::string_view kNoCurrentId = "Error: Falta indicar el currentid";
constexpr std::string_view kBadDefinition = "Error: Definición de datos inválida: ";
constexpr std::string_view kEndOk = "OK: End";
constexpr std::string_view kEndError = "Error: End";

// --- The definition's SQL -------------------------------------------------

// One SELECT that neither writes (INTO) nor names a database other than the
// entity's: the first part of every dotted name is checked against the
// server's databases.
bool DefinitionTextValid(std::string_view sql, const std::set<std::string>& other_databases) {
  std::optional<std::vector<TSqlToken>> tokens = ReadOnlySelectTokens(sql);
  if (!tokens) return false;
  for (size_t t = 0; t < tokens->size(); ++t) {
    const TSqlToken& token = (*tokens)[t];
    const bool name = token.kind == TSqlTokenKind::Word || token.kind == TSqlTokenKind::Identifier;
    const bool starts_chain = t == 0 || (*tokens)[t - 1].kind != TSqlTokenKind::Dot;
    if (name && starts_chain && t + 1 < tokens->size() && (*tokens)[t + 1].kind == TSqlTokenKind::Dot &&
        token.text != "*database*" && other_databases.count(LowerCase(token.text)))
      return false;
  }
  return true;
}

// A target dataset: the opened SQL and the one base table its written
// columns come from.
struct TTarget {
  TQuery data{"Target"};
  std::string table;            // the base table (schema name)
  std::vector<bool> writable;   // per field: a column of the base table
  std::vector<std::string> column;  // per field: its column in the base table
  int id_field = -1;
  int company_field = -1;
  // The table's whole primary key: an edit names its row by every key
  // column, so a key of Company and Id never rewrites another company's row
  // of the same Id. Per key column its field, or -1 for a Company the
  // dataset leaves out (the upload's company then).
  std::vector<std::string> key_columns;
  std::vector<int> key_fields;
  // The current record: its Id and Company, and its key values when known.
  std::string current_id;
  std::string current_company;
  std::vector<Value> current_key;
};

// Finds the base table of an opened target from the server's column origins:
// the table of its `Id` column, in the entity's database. Columns of any
// other database refuse the definition.
bool ResolveTarget(TTarget& target, const std::string& entity_database) {
  TQuery& data = target.data;
  target.id_field = data.FieldIndex("Id");
  if (target.id_field < 0) return false;
  const TFieldOrigin& id = data.FieldOrigin(static_cast<size_t>(target.id_field));
  if (id.table.empty() || !SameText(id.database, entity_database)) return false;
  const TSchemaTable* schema = FindSchemaTable(TSchemaDatabase::Company, id.table);
  if (!schema) return false;
  target.table = id.table;
  target.writable.assign(data.FieldCount(), false);
  target.column.assign(data.FieldCount(), std::string());
  for (size_t f = 0; f < data.FieldCount(); ++f) {
    const TFieldOrigin& origin = data.FieldOrigin(f);
    if (!origin.database.empty() && !SameText(origin.database, entity_database)) return false;
    if (origin.table == id.table && origin.table_alias == id.table_alias && SameText(origin.database, id.database) &&
        !origin.column.empty() && FindSchemaColumn(*schema, origin.column)) {
      target.writable[f] = true;
      target.column[f] = origin.column;
    }
  }
  target.company_field = data.FieldIndex("Company");
  if (target.company_field >= 0 && !target.writable[static_cast<size_t>(target.company_field)])
    target.company_field = -1;
  target.key_columns.clear();
  target.key_fields.clear();
  for (const std::string& key : SplitByDelimiters(schema->key, ",")) {
    int found = -1;
    for (size_t f = 0; f < data.FieldCount() && found < 0; ++f)
      if (target.writable[f] && SameText(target.column[f], key)) found = static_cast<int>(f);
    // Without its key column the definition could name no single row.
    if (found < 0 && !SameText(key, "Company")) return false;
    target.key_columns.push_back(key);
    target.key_fields.push_back(found);
  }
  return true;
}

// The whole key of the current record, for an edit.
TFieldValues CurrentKey(const TTarget& target, const std::string& upload_company) {
  TFieldValues key;
  for (size_t k = 0; k < target.key_columns.size(); ++k)
    key.emplace_back(target.key_columns[k], target.key_fields[k] >= 0 ? target.current_key[k] : Value(upload_company));
  return key;
}

void TakeCurrent(TTarget& target) {
  TQuery& data = target.data;
  target.current_id.clear();
  target.current_company.clear();
  target.current_key.clear();
  if (data.IsEmpty() || data.Eof()) return;
  target.current_id = NoNullString(data.FieldByIndex(static_cast<size_t>(target.id_field)));
  if (target.company_field >= 0)
    target.current_company = NoNullString(data.FieldByIndex(static_cast<size_t>(target.company_field)));
  for (int field : target.key_fields)
    target.current_key.push_back(field >= 0 ? data.FieldByIndex(static_cast<size_t>(field)) : Value());
}

// What the walk was at when an error stopped it, for the log line.
struct TWalkPoint {
  std::string sheet;
  int column = 0;
  int line = 0;
  std::string name;
  std::string text;
};

// A cell's value for a field of the target, by the field's type.
std::optional<Value> CellValue(const TFieldDef& field, const std::string& text) {
  switch (field.type) {
    case TFieldType::DateTime: {
      if (text.empty()) return std::nullopt;  // the field keeps what it holds
      std::optional<TDateTime> date = import_layout::ReadLayoutDate(text);
      if (!date) throw EConvertError("'" + text + "' is not a valid date");
      return Value::DateTime(DateOf(*date));
    }
    case TFieldType::Float:
    case TFieldType::Currency:
      return Value(import_layout::LayoutNumber(text, true));
    case TFieldType::Integer: {
      std::string plain;
      for (char c : Trim(text))
        if (c != ',') plain += c;
      return Value(ParseInteger(plain).value_or(0));
    }
    default:
      return Value(text);
  }
}

bool NeverWritten(std::string_view name) {
  return SameText(name, "Status") || SameText(name, "Company") || SameText(name, "Password");
}

}  // namespace

TprocessImportDataFiles::TprocessImportDataFiles() = default;
TprocessImportDataFiles::~TprocessImportDataFiles() = default;

std::string TprocessImportDataFiles::Execute_Bulk() {
  TZRKUserSession& db = session();
  TQuery waiting{"import_data_files"};
  statements::Open(db, waiting, kSelectWaiting, kTagWaiting);
  TResultTexts results;
  for (waiting.First(); !waiting.Eof(); waiting.Next()) results.Add(Import_Data_File(waiting.AsString("Id")));
  return results.Text();
}

bool TprocessImportDataFiles::LoadImportDataFile(const TDataset& upload) {
  xls_.reset();
  xls_file_.reset();
  try {
    const std::string file_name = upload.AsString("File_Name");
    if (file_name.empty()) return false;
    xls_file_ = FirstEntryToWorkFile(session(), upload.AsString("File"), file_name,
                                     upload.AsString("Id") + session().NewId10());
    if (!xls_file_) return false;
    xls_ = std::make_unique<TXlsWorkbook>(TXlsWorkbook::Open(xls_file_->Path()));
    return true;
  } catch (const std::exception&) {
    xls_.reset();
    xls_file_.reset();
    return false;
  }
}

std::string TprocessImportDataFiles::Import_Data_File(const std::string& vid) {
  TZRKUserSession& db = session();
  // The upload's rows and its end (status and log) in one unit: an end that
  // cannot be written undoes the rows, and the upload waits for the next cycle.
  std::string log_text;
  bool found = true;
  return WorkQueueRow(
      db, vid, kTag,
      [&] {
        log_text.clear();
        return ImportUpload(vid, log_text, found);
      },
      [&](const std::string& outcome) -> std::string {
        if (!found) return "OK";  // nothing to end
        const std::string text = log_text.empty() ? outcome + "\r\n" + std::string(kEndError) : log_text;
        try {
          statements::Update(db, "import_data_files", vid,
                             {{"Import_Log", Value(text)},
                              {"Status", Value(IsOkResult(outcome) ? import_status::Imported : import_status::Failed)}});
        } catch (const std::exception& error) {
          const std::string reason = error.what();
          return reason.starts_with("Error") ? reason : "Error: " + reason;
        }
        return "OK";
      });
}

std::string TprocessImportDataFiles::ImportUpload(const std::string& vid, std::string& log_text, bool& found) {
  TZRKUserSession& db = session();
  std::vector<std::string> log;
  std::string result = "OK";
  TWalkPoint at;
  bool walk_failed = false;

  TQuery upload{"import_data_files"};
  statements::Open(db, upload, kSelectUpload, kTag, vid);
  found = !upload.IsEmpty();
  if (!found) return "Error: No recs";
  const std::string company = upload.AsString("Company");
  TMemIniFile definition;
  MemIniSetText(definition, upload.AsString("Long_Parameters_0"));
  const std::string current_id = definition.ReadString("Datasets", "dataset1_CurrentyId", "");
  const std::string sql[2] = {definition.ReadString("Datasets", "SQL1", ""),
                              definition.ReadString("Datasets", "SQL2", "")};

  TTarget targets[2];
  int datasets = 0;
  if (!LoadImportDataFile(upload)) result = std::string(kCannotOpen);
  if (IsOkResult(result) && current_id.empty()) result = std::string(kNoCurrentId);
  if (IsOkResult(result)) {
    std::set<std::string> other_databases;
    TQuery names{"SCHEMATA"};
    statements::Open(db, names, kSelectDatabases, kTag);
    for (names.First(); !names.Eof(); names.Next())
      if (!SameText(names.AsString("SCHEMA_NAME"), db.EntityDatabase()))
        other_databases.insert(LowerCase(names.AsString("SCHEMA_NAME")));
    for (int d = 0; d < 2 && IsOkResult(result); ++d) {
      if (d == 1 && sql[1].empty()) break;
      const std::string label = d == 0 ? "SQL1" : "SQL2";
      if (!DefinitionTextValid(sql[d], other_databases)) {
        result = std::string(kBadDefinition) + label;
        break;
      }
      result = db.OpenDataset(targets[d].data, sql[d], "", current_id, kTag);
      if (!IsOkResult(result)) break;
      if (!ResolveTarget(targets[d], db.EntityDatabase())) {
        result = std::string(kBadDefinition) + label;
        break;
      }
      targets[d].data.First();
      TakeCurrent(targets[d]);
      datasets = d + 1;
    }
  }

  if (IsOkResult(result)) {
    try {
      TTransactionGuard unit(db);
      for (int d = 0; d < datasets; ++d) {
        TTarget& target = targets[d];
        at = TWalkPoint{d == 0 ? "Hoja 1" : "Hoja 2", 0, 0, "", ""};
        TVirtualTable sheet;
        const std::string loaded =
            XlsSheetToVirtualTable(true, sheet, xls_.get(), upload.AsString(d == 0 ? "Sheet1" : "Sheet2"));
        if (loaded != "OK") throw std::runtime_error(loaded);
        const int sheet_id = sheet.FieldIndex("Id");
        for (sheet.First(); !sheet.Eof(); sheet.Next()) {
          ++at.line;
          const bool edit = sheet_id >= 0 && !target.current_id.empty() &&
                            NoNullString(sheet.FieldByIndex(static_cast<size_t>(sheet_id))) == target.current_id;
          TFieldValues values;
          auto set = [&](const std::string& column, Value value) {
            for (auto& [name, v] : values)
              if (name == column) {
                v = std::move(value);
                return;
              }
            values.emplace_back(column, std::move(value));
          };
          for (size_t c = 0; c < sheet.FieldCount(); ++c) {
            at.column = static_cast<int>(c);
            at.name = std::string(Trim(sheet.Field(c).name));
            at.text = StringReplaceAll(NoNullString(sheet.FieldByIndex(c)), "*currentid*", targets[0].current_id);
            while (true) {
              const size_t marker = at.text.find("*newid*");
              if (marker == std::string::npos) break;
              at.text.replace(marker, 7, db.NewId10());
            }
            const int field = target.data.FieldIndex(at.name);
            if (field < 0 || NeverWritten(at.name) || !target.writable[static_cast<size_t>(field)]) continue;
            std::optional<Value> value = CellValue(target.data.Field(static_cast<size_t>(field)), at.text);
            if (value) set(target.column[static_cast<size_t>(field)], std::move(*value));
          }
          const std::string id_column = target.column[static_cast<size_t>(target.id_field)];
          std::string id = edit ? target.current_id : std::string();
          for (const auto& [name, v] : values)
            if (name == id_column) id = NoNullString(v);
          if (id.empty()) {
            id = db.NewId10();
            set(id_column, Value(id));
          }
          if (target.company_field >= 0 && (!edit || target.current_company.empty()))
            set(target.column[static_cast<size_t>(target.company_field)], Value(company));
          std::string posted = edit ? db.UpdateRow(target.table, CurrentKey(target, company), values)
                                    : db.InsertRow(target.table, values);
          if (!IsOkResult(posted)) throw std::runtime_error(posted);
          // Re-read, keeping the record just posted current: the one of
          // this Id and of the company it was posted for.
          statements::Open(db, target.data, sql[d], kTag, current_id);
          target.current_id = id;
          target.current_company = edit && !target.current_company.empty() ? target.current_company : company;
          const std::string posted_company = target.current_company;
          for (target.data.First(); !target.data.Eof(); target.data.Next()) {
            const auto text = [&](int field) {
              return NoNullString(target.data.FieldByIndex(static_cast<size_t>(field)));
            };
            if (text(target.id_field) == id &&
                (target.company_field < 0 || SameText(text(target.company_field), posted_company))) {
              TakeCurrent(target);
              break;
            }
          }
        }
        statements::Open(db, target.data, sql[d], kTag, current_id);
      }
      unit.Commit();
    } catch (const std::exception& error) {
      if (IsTransactionConflict(error.what())) throw;  // the whole unit runs again
      walk_failed = true;
      log.push_back("Err: " + at.sheet + " Col:" + std::to_string(at.column) + " Ln:" + std::to_string(at.line) + "-" +
                    at.name + " / " + at.text + " E: " + ExceptionClassName(error) + " " + error.what());
      result = "Error:" + log.back();
      log.push_back(std::string(kEndError));
    }
  } else {
    log.push_back(result);
    log.push_back(std::string(kEndError));
  }
  if (IsOkResult(result) && !walk_failed) log.push_back(std::string(kEndOk));
  xls_.reset();
  xls_file_.reset();

  for (const std::string& line : log) log_text += (log_text.empty() ? "" : "\r\n") + line;
  return result;
}

}  // namespace brulon
