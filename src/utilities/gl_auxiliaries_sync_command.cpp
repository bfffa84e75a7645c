// Every catalogue row of one company (items, contacts, projects, taxes, banks,
// business units, cost centres) gets, or refreshes, its gl_auxiliaries row of
// the same Id, so that the ledger can use it as an auxiliary.
#include <stdexcept>

#include "base/dataset.h"
#include "base/date_time.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "ledger/gl_auxiliaries.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TProcessUtilities.SyncBrulon_to_QEX_GL_AUx";

struct TCatalogue {
  std::string_view table, description, type;
  bool item_number;  // items also give the Auxiliary code
};

// In the order they are worked: a later catalogue's row of the same Id
// refreshes the texts an earlier one wrote.
constexpr TCatalogue kCatalogues[] = {
    {"items", "Description", "1", true},          {"contacts_legal_entities", "Name", "2", false},
    {"projects", "Description", "5", false},      {"taxes", "Description", "6", false},
    {"banks", "Description", "3", false},         {"business_units", "Name", "4", false},
    {"cost_centers", "Description", "7", false},
};

}  // namespace

std::string TProcessUtilities::SyncBrulon_to_QEX_GL_AUx(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  if (!ReadUtilityRow(db, row, AId, kTag)) return std::string(kNoRecs);
  const std::string company = row.AsString("Company");
  TTransactionGuard unit(db);
  for (const TCatalogue& catalogue : kCatalogues) {
    TQuery source{std::string(kTag)};
    // A catalogue that cannot be read fails the command instead of counting
    // as empty.
    Open(db, source,
         "SELECT [Id], [" + std::string(catalogue.description) + "] AS [Text]" +
             (catalogue.item_number ? ", [Item_Number]" : "") + " FROM *database*.`*catalogue*` WHERE [Company] = "
             "'*company*' ORDER BY [Id]",
         kTag, {}, {{"*catalogue*", std::string(catalogue.table), TSqlParamKind::Table}, {"*company*", company}});
    std::vector<std::string> columns{"Company", "Id", "Description", "Type", "Flag_1"};
    if (catalogue.item_number) columns.push_back("Auxiliary");
    TTableRows rows("gl_auxiliaries", columns);
    for (source.First(); !source.Eof(); source.Next()) {
      std::vector<Value>& values = rows.Append();
      values[0] = Value(company);
      values[1] = Value(source.AsString("Id"));
      values[2] = Value(AuxiliaryDescription(source.AsString("Text")));
      values[3] = Value(std::string(catalogue.type));
      values[4] = Value(2);
      if (catalogue.item_number) values[5] = Value(AuxiliaryCode(source.AsString("Item_Number")));
    }
    // A row of the same company and Id (whatever its type) keeps everything
    // but its texts; a new one gets the catalogue's type and Flag_1 2.
    std::vector<std::string> refreshed{"Description"};
    if (catalogue.item_number) refreshed.push_back("Auxiliary");
    const std::string written = rows.InsertOrUpdate(db, db.EntityDatabase(), refreshed);
    if (!IsOkResult(written)) throw std::runtime_error(written);
  }
  CheckRowEnd(db.UpdateRow("process", AId,
                           {{"Status", QueueStatus::Done}, {"Last_Status_Info", "OK"}, {"Long_Parameters_0", ""},
                            {"Delivery_DateTime", Value::DateTime(Now())}}));
  unit.Commit();
  return "OK";
}

}  // namespace brulon
