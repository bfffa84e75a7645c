// The journal import detail layout: each sheet row becomes a staged line of
// gl_journals_import_detail, cell by cell into the column of the same name,
// for the ledger's processes that apply staged lines later.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/table_rows.h"
#include "import/layout_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "import/layout_values.h"
#include "import/process_import_layout.h"
#include "model/schema_registry.h"

namespace brulon {

namespace {

constexpr std::string_view kTagProcess = "TprocessImportLayout Insert_GLJournalsImportDetail process";
constexpr std::string_view kTagAttachments = "TprocessImportLayout Insert_GLJournalsImportDetail attachments";
constexpr std::string_view kTable = "gl_journals_import_detail";

// Headings never taken from the sheet, in any letter case: the key, the
// company (a sheet must not stage lines for another legal entity) and the
// state the applying processes own.
bool Reserved(std::string_view heading) {
  for (std::string_view name : {"Status", "Id", "Company", "Password"})
    if (SameText(heading, name)) return true;
  return false;
}

struct TMappedColumn {
  size_t field;                // of the sheet
  size_t column;               // of the rows written
  const TSchemaColumn* schema;
};

Value CellValue(const TSchemaColumn& column, const std::string& text) {
  switch (column.type) {
    case TColumnType::DateTime:
      if (text.empty()) return Value();
      return Value::DateTime(DateOf(import_layout::LayoutDate(text)));
    case TColumnType::Decimal:
    case TColumnType::Float:
      return Value(import_layout::LayoutNumber(text, true));
    case TColumnType::Int:
    case TColumnType::Int64: {
      std::string plain;
      for (char c : Trim(text))
        if (c != ',') plain += c;
      std::optional<int64_t> number = ParseInteger(plain);
      if (!number || *number == 0) return Value();
      return Value(*number);
    }
    default:
      return Value(text);
  }
}

}  // namespace

std::string TprocessImportLayout::Insert_GLJournalsImportDetail(const std::string& vid) {
  TZRKUserSession& db = session();
  const TSchemaTable* table = FindSchemaTable(TSchemaDatabase::Company, kTable);
  if (!table) throw std::logic_error("the schema has no gl_journals_import_detail");
  std::string company;

  auto import_sheet = [&](TVirtualTable& sheet) -> std::string {
    std::vector<std::string> columns{"Company", "Id"};
    std::vector<TMappedColumn> mapped;
    for (size_t field = 0; field < sheet.FieldCount(); ++field) {
      const std::string heading(Trim(sheet.Field(field).name));
      const TSchemaColumn* column = FindSchemaColumn(*table, heading);
      if (!column || Reserved(heading)) continue;
      size_t index = 0;
      while (index < columns.size() && !SameText(columns[index], column->name)) ++index;
      if (index == columns.size()) columns.emplace_back(column->name);
      mapped.push_back({field, index, column});
    }
    TTableRows rows(kTable, columns);
    int counter = 1;
    try {
      for (sheet.First(); !sheet.Eof(); sheet.Next()) {
        ++counter;
        if (sheet.FieldCount() == 0 || NoNullString(sheet.FieldByIndex(0)).empty()) break;
        std::vector<Value>& row = rows.Append();
        for (const TMappedColumn& m : mapped)
          row[m.column] = CellValue(*m.schema, NoNullString(sheet.FieldByIndex(m.field)));
        row[0] = company;
        row[1] = db.NewId10();
      }
      TTransactionGuard unit(db);
      size_t refused = std::string::npos;
      const std::string inserted = rows.Insert(db, db.EntityDatabase(), &refused);
      if (!IsOkResult(inserted)) {
        // The row the database refused (the sheet's first data line is 2; the
        // last one read when it names none), with the database's reason.
        const int line = refused == std::string::npos ? counter : static_cast<int>(refused) + 2;
        return "Error: Línea " + std::to_string(line) + ": " + import_layout::RefusalReason(inserted);
      }
      unit.Commit();
    } catch (const std::exception&) {
      return "Error: Línea " + std::to_string(counter);
    }
    return "OK";
  };

  return RunIntake(vid, {kTagProcess, kTagAttachments,
                         [&](const std::string& row_company) {
                           company = row_company;
                           return std::string("OK");
                         },
                         import_sheet});
}

}  // namespace brulon
