/*
 * Keeps one user's context (user, entity, company, databases) and runs that user's SQL through the
 * database gateway the session owns. The context comes from a signed token or from LoginEntity,
 * and each call to the gateway copies it there first. Row writes take two steps: a builder checks
 * the table and column names against the schema and makes a statement with placeholders, then a
 * runner sends it. Builders and runners answer a text, "OK" or an error, while the login throws
 * that text. LoginEntity reads with the user id already in the context, so that must be set before
 * it.
 */
#include "db/user_session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/base64.h"
#include "base/json_depth.h"
#include "net/rest_client.h"
#include "db/decimal_range.h"
#include "db/server_controller.h"
#include "db/transaction_guard.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "model/schema_registry.h"

namespace brulon {
namespace {

constexpr std::string_view kLoginGroups =
    "SELECT SUG.[User_Id], SGRP.[Group_Name], SGRP.[Administrator], SGRP.[Id] "
    "FROM *database*.[security_user_groups] SUG "
    "LEFT JOIN *database*.[security_groups] SGRP ON SUG.[Group_Id] = SGRP.[Id] "
    "WHERE SUG.[User_Id] = '*user*'";
// The WHERE tests columns of SGLE and SGRP, so their LEFT JOINs work as inner joins here: a row
// comes back only when a group of the user that is linked to the company has Administrator = 1.
// Only the join to legal_entities can still leave its column Null.
constexpr std::string_view kLoginAdministrator =
    "SELECT SUG.[Group_Id], SGRP.[Administrator], SGRP.[Group_Name], SGLE.[Legal_Entity], LE.[Name] "
    "FROM *database*.[security_user_groups] SUG "
    "LEFT JOIN *database*.[security_group_legal_entities] SGLE ON SUG.[Group_Id] = SGLE.[Group_Id] "
    "LEFT JOIN *database*.[security_groups] SGRP ON SUG.[Group_Id] = SGRP.[Id] "
    "LEFT JOIN *database*.[legal_entities] LE ON SGLE.[Legal_Entity] = LE.[Id] "
    "WHERE SUG.[User_Id] = '*user*' AND SGLE.[Legal_Entity] = '*company*' AND SGRP.[Administrator] = 1";
constexpr std::string_view kLoginEntityRow =
    "SELECT [Id], [Last_Access] FROM *globaldatabase*.[entities] WHERE [Id] = '*currentid*'";
constexpr std::string_view kLoginCompanyParameters =
    "SELECT [Config_File], [Id] FROM *database*.[legal_entities] WHERE [Id] = '*company*'";
constexpr std::string_view kLoginDatabaseParameters =
    "SELECT [Config_File], [Id] FROM *database*.[database_config] WHERE [Id] = '*entityid*'";

// A read that failed may leave a dataset without this field, so its presence is asked before its
// value.
std::string ConfigText(const TQuery& query) {
  return query.HasField("Config_File") ? query.AsString("Config_File") : std::string();
}

// Turns a result text into an exception. Only the start is compared, so a text that goes on after
// "OK" passes too.
void Check(const std::string& result) {
  if (!result.starts_with("OK")) throw std::runtime_error(result);
}

// A value as it goes into a statement: a placeholder of its own (quoted) or
// NULL. An amount its decimal column cannot hold is refused here, by its
// value, before the statement is sent: "Error: amount out of range: ...".
std::string AppendValue(std::string& sql, TSqlParams& params, const TSchemaTable& table, const TSchemaColumn& column,
                        const Value& value) {
  // NULL is written bare and takes no parameter, so the numbers of the placeholders count only the
  // values that travel.
  if (value.IsNull() || value.IsEmpty()) {
    sql += "NULL";
    // Success is the empty string here, not "OK" as in the statement builders. After a refusal
    // `sql` may hold half a statement, so callers return at once and drop it.
    return {};
  }
  if (auto refusal = DecimalRangeRefusal(table.name, column, value)) return "Error: " + *refusal;
  std::string text;
  switch (value.Kind()) {
    case TValueKind::Boolean: text = value.AsBoolean() ? "1" : "0"; break;
    case TValueKind::DateTime: text = DateTimeToSqlText(value.AsDateTime()); break;
    default: text = value.AsText();
  }
  // An outcome text longer than its column, or not valid UTF-8 (a byte of a
  // peer's answer in another code page), would fail the whole statement in
  // strict mode, and the row would be tried again for ever.
  if (column.role == TColumnRole::Message && value.Kind() != TValueKind::Blob) {
    // The stray bytes are mended before the cut, because the cut counts characters and needs whole
    // ones to count.
    text = ValidUtf8(text);
    if (column.type == TColumnType::Text && column.size > 0)
      text = std::string(LeftCharacters(text, static_cast<size_t>(column.size)));
  }
  // The number is the count of parameters so far: the first value becomes *v0*, the second *v1*.
  // One `params` must therefore serve a whole statement, SET and WHERE alike, or two values would
  // share a name. The closing star keeps *v1* from matching inside *v10*.
  std::string placeholder = "*v" + std::to_string(params.size()) + "*";
  // A blob keeps its bytes whatever kind of value carries them; every other
  // value is text, whose stray bytes the translation replaces.
  if (value.Kind() == TValueKind::Blob || column.type == TColumnType::Blob) sql += "_binary";
  sql += "'" + placeholder + "'";
  // The last field passes on whether the column has the Secret role, so the mark travels with the
  // value.
  params.push_back({placeholder, std::move(text), TSqlParamKind::Value, column.role == TColumnRole::Secret});
  return {};
}

// The database stays a placeholder in the built text, so a statement can be built without asking
// the gateway which database is current.
std::string DatabasePlaceholder(TSchemaDatabase database) {
  return database == TSchemaDatabase::Global ? "*globaldatabase*" : "*database*";
}

// Callers pass the schema's own spelling (t->name, column->name), not the name they were given.
// Keep it so: nothing here escapes a bracket inside a name.
std::string Bracketed(std::string_view name) { return "[" + std::string(name) + "]"; }

// Fills `error` only when it answers nullptr; callers return that text as their result.
const TSchemaTable* RequireTable(TSchemaDatabase database, std::string_view table, std::string& error) {
  const TSchemaTable* t = FindSchemaTable(database, table);
  if (!t)
    error = "Error: unknown table " + std::string(table) + " of the " +
            (database == TSchemaDatabase::Global ? "global" : "company") + " database";
  return t;
}

std::string UnknownColumn(const TSchemaTable& table, std::string_view column) {
  return "Error: unknown column " + std::string(column) + " of table " + std::string(table.name);
}

// Swaps the two characters in which Base64url differs and restores the dropped padding up to a
// multiple of four: "SGk" becomes "SGk=", which decodes to "Hi".
std::string Base64UrlDecode(std::string_view text) {
  std::string b64(text);
  for (char& c : b64) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (b64.size() % 4) b64 += '=';
  return Base64ToBytes(b64);
}

// The canonical Base64url form of a signature: no padding, no other
// character, so that exactly one text verifies.
std::string Base64UrlEncode(std::string_view bytes) {
  std::string b64 = BytesToBase64(bytes);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& c : b64) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return b64;
}

// Computes the signature anew and compares the encoded texts instead of decoding the one received,
// so a second spelling of the same bytes does not pass.
bool VerifyHs256(std::string_view signed_part, std::string_view signature, const std::string& key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac, &length))
    return false;
  // An HMAC-SHA256 has 32 bytes, which is 44 Base64 characters with one "=", so the expected text
  // is 43 characters long.
  std::string expected = Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(mac), length));
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where they differ, which a plain == would not
  // promise.
  return expected.size() == signature.size() && CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
}

}  // namespace

TZRKUserSession::TZRKUserSession()
    : database_(std::make_unique<TZRKDatabase0>()), rest_client_(std::make_unique<TZRKRestClient>()) {}

TZRKUserSession::~TZRKUserSession() = default;

// A null client is ignored and the present one stays, since SetJWTToken uses rest_client_ without
// a check.
void TZRKUserSession::SetRestClient(std::unique_ptr<TZRKRestClient> client) {
  if (client) rest_client_ = std::move(client);
}

// Empty without a server controller. The entity id is put straight after FilesDirectory(), so a
// separator between them has to come from there.
std::string TZRKUserSession::EntityFilesDirectoryPath() const {
  if (!server_controller_) return {};
  return server_controller_->FilesDirectory() + params_.EntityId + "/";
}

// Throws where EntityFilesDirectoryPath answers empty: an empty id could end up as the key of a
// stored record.
std::string TZRKUserSession::NewId10() {
  if (!server_controller_) throw std::logic_error("The session has no server controller to make record ids");
  return server_controller_->NewId10();
}

// params_ is the master and the gateway holds a copy. Methods that change params_ do not tell the
// gateway, so every method here that calls it to run SQL must call this first, or the statement
// would run with the context of an earlier one.
void TZRKUserSession::CopyContextToGateway() {
  TZRKDatabase0& db = *database_;
  db.SetEntityDatabase(params_.EntityDatabase);
  db.SetEntityId(params_.EntityId);
  db.SetCompanyId(params_.CompanyId);
  db.SetUserId(params_.UserId);
  db.SetBusinessUnitId(params_.BusinessUnitId);
}

std::string TZRKUserSession::OpenDataset(TDataset& dataset, std::string_view sql, std::string_view filter,
                                         std::string_view current_id, std::string_view reference,
                                         const TSqlParams& extra) {
  CopyContextToGateway();
  return database_->OpenDataset(dataset, sql, filter, current_id, reference, extra);
}

std::string TZRKUserSession::ExecuteQuery(TQuery& query, std::string_view sql, const TSqlParams& extra) {
  CopyContextToGateway();
  return database_->ExecuteQuery(query, sql, extra);
}

// For statements whose rows and counts nobody needs: the dataset is local and only the result text
// comes back.
std::string TZRKUserSession::ExecuteQuery(std::string_view sql, const TSqlParams& extra) {
  TQuery query("ExecuteQuery");
  return ExecuteQuery(query, sql, extra);
}

std::string TZRKUserSession::ExecuteTogether(const std::vector<TDialectStatement>& commands,
                                             std::vector<TZRKDatabase0::TAnswer>* answers) {
  CopyContextToGateway();
  return database_->ExecuteTogether(commands, answers);
}

std::vector<std::string> TZRKUserSession::OpenTogether(const std::vector<TZRKDatabase0::TOpenRead>& reads) {
  CopyContextToGateway();
  return database_->OpenTogether(reads);
}

void TZRKUserSession::ReadBehindCommit(const std::vector<TZRKDatabase0::TOpenRead>& reads) {
  CopyContextToGateway();
  database_->ReadBehindCommit(reads);
}

// `head` and `tail` frame the statements within one command; the transaction guard passes the
// start of a compound statement and "COMMIT; END".
std::string TZRKUserSession::ExecuteJoined(std::string_view head, const std::vector<TDialectStatement>& statements,
                                           std::string_view tail) {
  CopyContextToGateway();
  return database_->ExecuteJoined(head, statements, tail);
}

// Throws with the gateway's text when a step fails and otherwise answers true. params_ is filled
// before the first read because the queries name the company and the entity by placeholder; a
// login that throws leaves these new values in place.
bool TZRKUserSession::LoginEntity(std::string_view database, std::string_view company_id,
                                  std::string_view company_name, std::string_view entity_id) {
  params_.EntityDatabase = database;
  params_.EntityId = entity_id;
  params_.CompanyId = company_id;
  params_.CompanyName = company_name;
  TQuery query("LoginEntity");

  Check(OpenDataset(query, kLoginGroups, "", "", "LoginEntity01"));
  Check(OpenDataset(query, kLoginAdministrator, "", "", "LoginEntity02"));
  // The flag is only raised here: without an administrator row, a UserAdmin taken from the token
  // stays as it was.
  if (!query.IsEmpty()) params_.UserAdmin = true;

  // An entity without a row in the global table is no error: the time stamp is skipped and the
  // login goes on.
  Check(OpenDataset(query, kLoginEntityRow, "", params_.EntityId, "LoginEntity03"));
  // The entity's row is the one the dealers of other servers stamp: a login
  // that meets one of their writes (a Galera certification failure) tries
  // again rather than failing the run.
  if (!query.IsEmpty())
    Check(RetryConflicts(*this, [&] {
      // Each try builds the statement again and so stamps the time of that try. With
      // kConflictRetries = 3 it runs at most four times, and Check throws on the last result if
      // that failed too.
      return UpdateRow(TSchemaDatabase::Global, "entities", {{"Id", Value(params_.EntityId)}},
                       {{"Last_Access", Value::DateTime(Now())}});
    }));

  LoadConfigs(true);
  return true;
}

// The forgiving form of the login's last step: a failed read does not throw but leaves the
// parameters it was to fill empty.
void TZRKUserSession::LoadDatabaseAndEntityConfigs() { LoadConfigs(false); }

void TZRKUserSession::LoadConfigs(bool check) {
  // A failed read leaves the dataset without rows: empty parameters.
  TQuery query("LoginEntity");
  // Mind the names: the row of the company (legal_entities) fills the "Entity" parameters, and the
  // row of the entity (database_config) fills the "Database" parameters.
  std::string result = OpenDataset(query, kLoginCompanyParameters, "", "", "LoginEntity04");
  if (check) Check(result);
  ParametersEntitySet(ConfigText(query));
  result = OpenDataset(query, kLoginDatabaseParameters, "", "", "LoginEntity05");
  if (check) Check(result);
  ParametersDatabaseSet(ConfigText(query));
}

// The default value is lowered as well as a stored one, so callers can compare with lower-case
// words. Values where case matters need the AsIs form.
std::string TZRKUserSession::ParametersDatabaseRead(std::string_view group, std::string_view key,
                                                    std::string_view default_value) const {
  return LowerCase(ParametersDatabaseReadAsIs(group, key, default_value));
}

std::string TZRKUserSession::ParametersDatabaseReadAsIs(std::string_view group, std::string_view key,
                                                        std::string_view default_value) const {
  return params_database_.ReadString(group, key, default_value);
}

std::string TZRKUserSession::ParametersDatabaseReadSectionValues(std::string_view group) const {
  return MemIniReadSectionValues(params_database_, group);
}

std::string TZRKUserSession::ParametersEntityRead(std::string_view group, std::string_view key,
                                                  std::string_view default_value) const {
  return LowerCase(ParametersEntityReadAsIs(group, key, default_value));
}

std::string TZRKUserSession::ParametersEntityReadAsIs(std::string_view group, std::string_view key,
                                                      std::string_view default_value) const {
  return params_entity_.ReadString(group, key, default_value);
}

void TZRKUserSession::ParametersDatabaseSet(std::string_view ini_text) {
  MemIniSetText(params_database_, ini_text);
  params_.ParametersDatabaseINI = ini_text;
}

void TZRKUserSession::ParametersEntitySet(std::string_view ini_text) {
  // A batch sets its company's parameters for every row: the same text is read once.
  if (params_.ParametersEntityINI == ini_text) return;
  // The text is remembered only after it has been read in: if reading it throws, the next call
  // with the same text tries again instead of returning early.
  MemIniSetText(params_entity_, ini_text);
  params_.ParametersEntityINI = ini_text;
}

std::string TZRKUserSession::WriteStatement(const std::string& sql, const TSqlParams& params,
                                            uint64_t* rows_matched) {
  TQuery query("WriteRow");
  std::string result = ExecuteQuery(query, sql, params);
  // After a failed statement the count is 0, so a caller that looks only at the count does not
  // take a failure for a match.
  if (rows_matched) *rows_matched = result.starts_with("OK") ? query.RowsAffected() : 0;
  return result;
}

std::string TZRKUserSession::InsertRow(std::string_view table, const TFieldValues& values) {
  return InsertRow(TSchemaDatabase::Company, table, values);
}

std::string TZRKUserSession::InsertRow(TSchemaDatabase database, std::string_view table,
                                       const TFieldValues& values) {
  TDialectStatement statement;
  if (std::string refused = InsertRowStatement(database, table, values, statement); refused != "OK") return refused;
  return WriteStatement(statement.sql, statement.params, nullptr);
}

// Only builds the statement and sends nothing, so callers can send it together with others.
// `statement` is assigned at the very end and stays as it was after an error. For the global table
// entities with Id "7" and a Null Last_Access the text is INSERT INTO *globaldatabase*.[entities]
// ([Id],[Last_Access]) VALUES ('*v0*',NULL), with "7" as the parameter *v0*.
std::string TZRKUserSession::InsertRowStatement(TSchemaDatabase database, std::string_view table,
                                                const TFieldValues& values, TDialectStatement& statement,
                                                const std::vector<TComputedColumn>& computed) const {
  std::string error;
  const TSchemaTable* t = RequireTable(database, table, error);
  if (!t) return error;
  // `computed` alone is not enough: the loop over it puts a comma before each column and relies on
  // at least one value standing in front.
  if (values.empty()) return "Error: no values to insert into " + std::string(table);
  std::string columns, list;
  TSqlParams params;
  for (const auto& [name, value] : values) {
    const TSchemaColumn* column = FindSchemaColumn(*t, name);
    if (!column) return UnknownColumn(*t, name);
    if (!columns.empty()) columns += ",", list += ",";
    columns += Bracketed(column->name);
    if (std::string refused = AppendValue(list, params, *t, *column, value); !refused.empty()) return refused;
  }
  for (const TComputedColumn& server : computed) {
    const TSchemaColumn* column = FindSchemaColumn(*t, server.column);
    if (!column) return UnknownColumn(*t, server.column);
    columns += "," + Bracketed(column->name);
    // The expression goes in as SQL, with neither quotes nor a placeholder, so it must be text
    // written by the program and not a value from data.
    list += "," + server.sql;
  }
  statement = {"INSERT INTO " + DatabasePlaceholder(database) + "." + Bracketed(t->name) + " (" + columns +
                   ") VALUES (" + list + ")",
               std::move(params)};
  return "OK";
}

std::string TZRKUserSession::InsertRowWithFileBlob(std::string_view table, const TFieldValues& values,
                                                  std::string_view blob_column, const std::filesystem::path& file) {
  std::string error;
  const TSchemaTable* t = RequireTable(TSchemaDatabase::Company, table, error);
  if (!t) return error;
  const TSchemaColumn* blob = FindSchemaColumn(*t, blob_column);
  if (!blob) return UnknownColumn(*t, blob_column);
  // The file is opened before the statement is built, so one that cannot be opened ends the call
  // without reaching the database.
  std::ifstream in(file, std::ios::binary);
  if (!in) return "Error: cannot read the file " + file.string() + " for " + std::string(table);
  // The blob comes first as the single "?" whose bytes are streamed; the other columns follow,
  // each with a leading comma, so `values` may be empty here.
  std::string columns = Bracketed(blob->name), list = "?";
  TSqlParams params;
  for (const auto& [name, value] : values) {
    const TSchemaColumn* column = FindSchemaColumn(*t, name);
    if (!column) return UnknownColumn(*t, name);
    columns += "," + Bracketed(column->name);
    list += ",";
    if (std::string refused = AppendValue(list, params, *t, *column, value); !refused.empty()) return refused;
  }
  const std::string sql = "INSERT INTO *database*." + Bracketed(t->name) + " (" + columns + ") VALUES (" + list + ")";
  // A file that fails half-way stops the statement before it runs: no row
  // with part of the file.
  auto read = [&](char* buffer, size_t size) -> size_t {
    // The last block is usually short, which sets the stream's fail and end flags without being an
    // error, so only bad() is tested. With a buffer of 4 bytes a file of 10 answers 4, 4, 2 and
    // then 0.
    in.read(buffer, static_cast<std::streamsize>(size));
    if (in.bad()) throw std::runtime_error("cannot read the file " + file.string());
    return static_cast<size_t>(in.gcount());
  };
  // This call does not pass through ExecuteQuery, so it has to copy the context itself.
  CopyContextToGateway();
  try {
    return database_->ExecuteWithStreamedBlob(sql, params, read);
  } catch (const std::runtime_error& failure) {
    // The reader's exception and a runtime_error of the gateway both become a result text, so
    // callers handle this insert like the others.
    return "Error: " + std::string(failure.what()) + " for " + std::string(table);
  }
}

// Copies a dataset's row into a table, taking what fits. The overloads with TFieldValues refuse an
// unknown column, but a dataset may carry joined or calculated fields, so those are passed over
// here. If no field remains, the insert is refused for having no values.
std::string TZRKUserSession::InsertRow(std::string_view table, const TDataset& row) {
  const TSchemaTable* t = FindSchemaTable(TSchemaDatabase::Company, table);
  if (!t) return "Error: unknown table " + std::string(table) + " of the company database";
  TFieldValues values;
  for (size_t i = 0; i < row.FieldCount(); ++i) {
    const TFieldDef& field = row.Field(i);
    const Value& value = row.FieldByIndex(i);
    // A Null field is left out rather than written as NULL, so the column gets its default from
    // the database.
    if (field.read_only || value.IsNull() || !FindSchemaColumn(*t, field.name)) continue;
    values.emplace_back(field.name, value);
  }
  return InsertRow(TSchemaDatabase::Company, table, values);
}

std::string TZRKUserSession::UpdateRow(std::string_view table, const TFieldValues& key, const TFieldValues& values,
                                       uint64_t* rows_matched) {
  return UpdateRow(TSchemaDatabase::Company, table, key, values, rows_matched);
}

std::string TZRKUserSession::UpdateRow(std::string_view table, std::string_view id, const TFieldValues& values,
                                       uint64_t* rows_matched) {
  return UpdateRow(TSchemaDatabase::Company, table, {{"Id", Value(id)}}, values, rows_matched);
}

std::string TZRKUserSession::UpdateRow(TSchemaDatabase database, std::string_view table, const TFieldValues& key,
                                       const TFieldValues& values, uint64_t* rows_matched) {
  // Set before the statement is built, so a refusal does not leave the count of an earlier call in
  // the caller's variable.
  if (rows_matched) *rows_matched = 0;
  TDialectStatement statement;
  if (std::string refused = UpdateRowStatement(database, table, key, values, statement); refused != "OK")
    return refused;
  return WriteStatement(statement.sql, statement.params, rows_matched);
}

// SET and WHERE share one parameter list, so their placeholders go on counting: one value and the
// key Id give SET [Last_Access]='*v0*' WHERE [Id]='*v1*'. As with the insert, `statement` changes
// only on "OK".
std::string TZRKUserSession::UpdateRowStatement(TSchemaDatabase database, std::string_view table,
                                                const TFieldValues& key, const TFieldValues& values,
                                                TDialectStatement& statement) const {
  std::string error;
  const TSchemaTable* t = RequireTable(database, table, error);
  if (!t) return error;
  if (values.empty()) return "Error: no values to update in " + std::string(table);
  // Without a key the WHERE would have no condition to limit the update to the rows meant.
  if (key.empty()) return "Error: no key to update " + std::string(table) + " by";
  TSqlParams params;
  std::string sql = "UPDATE " + DatabasePlaceholder(database) + "." + Bracketed(t->name) + " SET ";
  for (size_t i = 0; i < values.size(); ++i) {
    const TSchemaColumn* column = FindSchemaColumn(*t, values[i].first);
    if (!column) return UnknownColumn(*t, values[i].first);
    if (i) sql += ",";
    sql += Bracketed(column->name) + "=";
    if (std::string refused = AppendValue(sql, params, *t, *column, values[i].second); !refused.empty())
      return refused;
  }
  sql += " WHERE ";
  for (size_t i = 0; i < key.size(); ++i) {
    const TSchemaColumn* column = FindSchemaColumn(*t, key[i].first);
    if (!column) return UnknownColumn(*t, key[i].first);
    // In SQL "= NULL" is true for no row, so a Null key would update nothing and still answer
    // "OK"; it is refused by name instead.
    if (key[i].second.IsNull()) return "Error: the key " + key[i].first + " of " + std::string(table) + " is Null";
    if (i) sql += " AND ";
    sql += Bracketed(column->name) + "=";
    if (std::string refused = AppendValue(sql, params, *t, *column, key[i].second); !refused.empty()) return refused;
  }
  statement = {std::move(sql), std::move(params)};
  return "OK";
}

// Reports no count of matched rows: an id that has no stored row goes unnoticed.
std::string TZRKUserSession::UpdateRows(std::string_view table, const std::vector<std::string>& ids,
                                        const std::vector<TFieldValues>& values) {
  TDialectStatement statement;
  if (std::string refused = UpdateRowsStatement(table, ids, values, statement); refused != "OK") return refused;
  return WriteStatement(statement.sql, statement.params, nullptr);
}

// Updates several rows, each with its own values, in one statement: every column becomes a CASE
// over the id. For ids A and B and the column Name this gives SET [Name]=CASE [Id] WHEN '*v0*'
// THEN '*v1*' WHEN '*v2*' THEN '*v3*' ELSE [Name] END WHERE [Id] IN ('*v4*','*v5*').
std::string TZRKUserSession::UpdateRowsStatement(std::string_view table, const std::vector<std::string>& ids,
                                                 const std::vector<TFieldValues>& values,
                                                 TDialectStatement& statement) const {
  // values[r] is read for each id below, so both lists must be equally long.
  if (ids.size() != values.size()) return "Error: " + std::to_string(ids.size()) + " ids for " +
                                           std::to_string(values.size()) + " rows to update in " + std::string(table);
  // A single row needs no CASE and goes as a plain update by Id.
  if (ids.size() == 1)
    return UpdateRowStatement(TSchemaDatabase::Company, table, {{"Id", Value(ids.front())}}, values.front(), statement);
  std::string error;
  const TSchemaTable* t = RequireTable(TSchemaDatabase::Company, table, error);
  if (!t) return error;
  // The order of the test matters: front() of an empty vector is undefined, and equal sizes mean
  // that ids present imply values present.
  if (ids.empty() || values.front().empty()) return "Error: no values to update in " + std::string(table);
  const TSchemaColumn* key = FindSchemaColumn(*t, "Id");
  if (!key) return UnknownColumn(*t, "Id");
  TSqlParams params;
  std::string sql = "UPDATE *database*." + Bracketed(t->name) + " SET ", listed;
  for (size_t c = 0; c < values.front().size(); ++c) {
    const std::string& name = values.front()[c].first;
    const TSchemaColumn* column = FindSchemaColumn(*t, name);
    if (!column) return UnknownColumn(*t, name);
    sql += (c ? "," : "") + Bracketed(column->name) + "=CASE " + Bracketed(key->name);
    for (size_t r = 0; r < ids.size(); ++r) {
      // Each row must name the columns of the first row in the same order. The count is compared
      // first, so that values[r][c] exists when its name is read.
      if (values[r].size() != values.front().size() || values[r][c].first != name)
        return "Error: the rows to update in " + std::string(table) + " differ in their columns";
      sql += " WHEN ";
      // The ids are added anew for every column and once more for the IN list. Without Nulls, n
      // rows of c columns take n * (2c + 1) parameters: 6 for two rows of one column. If an id is
      // listed twice, the first WHEN decides.
      if (std::string refused = AppendValue(sql, params, *t, *key, Value(ids[r])); !refused.empty()) return refused;
      sql += " THEN ";
      if (std::string refused = AppendValue(sql, params, *t, *column, values[r][c].second); !refused.empty())
        return refused;
    }
    // A CASE without ELSE answers NULL when no WHEN matches; this ELSE keeps the stored value
    // instead.
    sql += " ELSE " + Bracketed(column->name) + " END";
  }
  for (const std::string& id : ids) {
    listed += listed.empty() ? "" : ",";
    if (std::string refused = AppendValue(listed, params, *t, *key, Value(id)); !refused.empty()) return refused;
  }
  statement = {sql + " WHERE " + Bracketed(key->name) + " IN (" + listed + ")", std::move(params)};
  return "OK";
}

// Answers false for a token it does not accept. Claims are copied into params_ only after the last
// check, so a refused token leaves none of its own behind.
bool TZRKUserSession::SetJWTToken(std::string_view token) {
  // Done before any check, so that a refused token does not leave the session with the login it
  // had.
  Logout();
  // HMAC accepts an empty key, and anyone could compute a signature with that, so without a key no
  // token is accepted.
  if (token_signing_key_.empty()) return false;
  size_t first = token.find('.');
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // Exactly two dots are allowed. In "aaa.bb.cc" they are at 3 and 6: the signed part is "aaa.bb",
  // the claims are the 6 - 3 - 1 = 2 characters from position 4, and the signature is "cc".
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return false;
  // The signature is checked before anything is decoded, so only text signed with the key reaches
  // the JSON parser.
  if (!VerifyHs256(token.substr(0, second), token.substr(second + 1), token_signing_key_)) return false;
  const std::string header_text = Base64UrlDecode(token.substr(0, first));
  const std::string claims_text = Base64UrlDecode(token.substr(first + 1, second - first - 1));
  // Claims are written back as text by recursion: a nesting without bound would overflow the stack.
  if (!JsonNestsWithin(header_text) || !JsonNestsWithin(claims_text)) return false;
  // With false as the last argument a text that is not JSON gives a discarded value instead of an
  // exception, and the is_object() test below turns that down.
  nlohmann::json header = nlohmann::json::parse(header_text, nullptr, false);
  nlohmann::json claims = nlohmann::json::parse(claims_text, nullptr, false);
  if (!header.is_object() || !claims.is_object()) return false;
  // An "alg" that is not a text is no HS256 (value() would throw on it).
  if (auto alg = header.find("alg"); alg == header.end() || !alg->is_string() || *alg != "HS256") return false;
  // A token without an expiry would be good for ever; one whose "nbf" lies
  // ahead is not good yet.
  const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch()).count());
  auto exp = claims.find("exp");
  // The bounds differ at equality. At second 1000 an "exp" of 1000 is refused and 1001 accepted,
  // while an "nbf" of 1000 is accepted and 1001 refused.
  if (exp == claims.end() || !exp->is_number() || exp->get<double>() <= now) return false;
  if (auto nbf = claims.find("nbf"); nbf != claims.end() && (!nbf->is_number() || nbf->get<double>() > now))
    return false;
  // A claim that is absent leaves its field alone. One that is not a string is stored as its JSON
  // text, so the number 42 becomes "42".
  auto text = [&](const char* name, std::string& field) {
    if (!claims.contains(name)) return;
    const auto& v = claims[name];
    field = v.is_string() ? v.get<std::string>() : v.dump();
  };
  // Accepts true, a number other than zero, or the text "true" in any case. Anything else present
  // sets the flag to false, the text "1" included.
  auto flag = [&](const char* name, bool& field) {
    if (!claims.contains(name)) return;
    const auto& v = claims[name];
    field = v.is_boolean() ? v.get<bool>()
            : v.is_number() ? v.get<double>() != 0
            : v.is_string() && LowerCase(v.get<std::string>()) == "true";
  };
  text("User", params_.User);
  text("UserId", params_.UserId);
  text("UserEmail", params_.UserEmail);
  text("UserName", params_.UserName);
  text("UserLanguage", params_.UserLanguage);
  flag("UserAdmin", params_.UserAdmin);
  flag("UserSuperUser", params_.UserSuperUser);
  text("EntityId", params_.EntityId);
  text("EntityDatabase", params_.EntityDatabase);
  text("CompanyId", params_.CompanyId);
  text("CompanyName", params_.CompanyName);
  text("BusinessUnitId", params_.BusinessUnitId);
  // The REST client gets the token only once it has been accepted, unchanged, to present it as its
  // bearer token.
  rest_client_->SetBearerToken(std::string(token));
  return true;
}

}  // namespace brulon
