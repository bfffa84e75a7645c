// Copies one year of journals, masters and lines, from a company database of
// this server into the row's own one, replacing that year there.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/sql_dialect.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TProcessUtilities.CopyJournals";
constexpr std::string_view kMissing =
    "Error: Faltan parámetros (Parameters_1=Año, Parameters_2=Base de datos origen, Parameters_3=Base de datos "
    "destino)";
constexpr std::string_view kAllowedPairsKey = "CopyJournals_AllowedPairs";

// "`a`, `b`, ..." of every column of a company table, in the model's order.
std::string ColumnList(std::string_view table, std::string_view alias = "") {
  const TSchemaTable* schema = FindSchemaTable(TSchemaDatabase::Company, table);
  if (!schema) throw std::logic_error("no table " + std::string(table));
  std::string list;
  for (const TSchemaColumn& column : schema->columns)
    list += (list.empty() ? "" : ", ") + std::string(alias) + "`" + std::string(column.name) + "`";
  return list;
}

// The entities whose company database `name` is, when it is one of this
// server (named by an entity of the global database) and not the global one;
// nullopt otherwise.
std::optional<std::vector<std::string>> DatabaseEntities(TZRKUserSession& session, const std::string& name) {
  if (!IsPlainIdentifier(name)) return std::nullopt;
  const std::string global = session.GlobalDatabase().empty()
                                 ? session.ZRKDatabase().DBConnectionProperties().GlobalDatabase
                                 : session.GlobalDatabase();
  if (SameText(name, global)) return std::nullopt;
  TQuery entity{std::string(kTag)};
  Open(session, entity, "SELECT [Id] FROM *globaldatabase*.[entities] WHERE [Database_Connection] = '*name*'", kTag,
       {}, {{"*name*", name}});
  if (entity.IsEmpty()) return std::nullopt;
  std::vector<std::string> ids;
  for (entity.First(); !entity.Eof(); entity.Next()) ids.push_back(entity.AsString("Id"));
  return ids;
}

// Whether server.ini lets `source` be copied into `target`: its key names
// each such pair as "source>target", pairs separated by ",".
bool PairAllowed(const TZRKUserSession& session, std::string_view source, std::string_view target) {
  const TZRKServerController* controller = session.ZRKServerController();
  if (!controller) return false;
  for (const std::string& pair : SplitByDelimiters(controller->ServiceSetting(kAllowedPairsKey, ""), ",")) {
    const size_t arrow = pair.find('>');
    if (arrow == std::string::npos) continue;
    if (SameText(Trim(std::string_view(pair).substr(0, arrow)), source) &&
        SameText(Trim(std::string_view(pair).substr(arrow + 1)), target))
      return true;
  }
  return false;
}

}  // namespace

std::string TProcessUtilities::CopyJournals(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  const bool found = ReadUtilityRow(db, row, AId, kTag);
  const std::string year(Trim(found ? row.AsString("Parameters_1") : ""));
  const std::string source(Trim(found ? row.AsString("Parameters_2") : ""));
  const std::string target(Trim(found ? row.AsString("Parameters_3") : ""));
  if (year.empty() || source.empty() || target.empty()) return std::string(kMissing);
  std::optional<std::vector<std::string>> source_entities = DatabaseEntities(db, source);
  if (!source_entities) return "Error: Base de datos no válida: " + source;
  // A row changes the journals of its own entity only: the target is the
  // database whose queue holds the row.
  if (!DatabaseEntities(db, target) || !SameText(target, db.EntityDatabase()))
    return "Error: Base de datos no válida: " + target;
  if (SameText(source, target)) return "Error: Base de datos no válida: " + target;
  // Another entity's journals are read only where the server's operator named the pair.
  const bool own_entity =
      std::any_of(source_entities->begin(), source_entities->end(),
                  [&](const std::string& entity) { return SameText(entity, db.EntityId()); });
  if (!own_entity && !PairAllowed(db, source, target))
    return "Error: Base de datos origen de otra entidad no autorizada (" + std::string(kAllowedPairsKey) +
           " de server.ini): " + source;

  const TSqlParams params{{"*sourcedb*", source, TSqlParamKind::Identifier},
                          {"*targetdb*", target, TSqlParamKind::Identifier},
                          {"*year*", year}};
  for (std::string_view database : {"*sourcedb*", "*targetdb*"}) {
    TQuery check{std::string(kTag)};
    const std::string checked = db.OpenDataset(
        check, "SELECT [Id] FROM `" + std::string(database) + "`.[gl_journals_master] WHERE [Year] = '*year*' LIMIT 1",
        "", "", kTag, params);
    if (!IsOkResult(checked)) return "Error: " + checked;
  }
  TQuery count{std::string(kTag)};
  Open(db, count, "SELECT COUNT(*) AS [Journals] FROM `*sourcedb*`.[gl_journals_master] WHERE [Year] = '*year*'", kTag,
       {}, params);
  // Shown while the copy runs.
  Update(db, "process", AId,
         {{"Parameters_4", "Total pólizas origen: " + std::to_string(NoNullNumber(count.FieldByName("Journals")).AsInteger())}});

  // The year is replaced whole or not at all.
  TTransactionGuard unit(db);
  Exec(db, "DELETE FROM `*targetdb*`.[gl_journals_master] WHERE [Year] = '*year*'", params);
  Exec(db, "DELETE FROM `*targetdb*`.[gl_journals_detail] WHERE [Year] = '*year*'", params);
  Exec(db,
       "INSERT INTO `*targetdb*`.[gl_journals_master] (" + ColumnList("gl_journals_master") + ") SELECT " +
           ColumnList("gl_journals_master") + " FROM `*sourcedb*`.[gl_journals_master] WHERE [Year] = '*year*'",
       params);
  Exec(db,
       "INSERT INTO `*targetdb*`.[gl_journals_detail] (" + ColumnList("gl_journals_detail") + ") SELECT " +
           ColumnList("gl_journals_detail", "d.") + " FROM `*sourcedb*`.[gl_journals_detail] d JOIN "
           "`*sourcedb*`.[gl_journals_master] m ON m.[Id] = d.[Id_Journal] WHERE m.[Year] = '*year*'",
       params);
  unit.Commit();
  return "OK";
}

}  // namespace brulon
