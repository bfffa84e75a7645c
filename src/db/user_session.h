#pragma once
// The context of one run: who works (user), where (entity, its company
// database, company, business unit, global database), with which settings
// (the database and company parameter INI texts), and through which
// channels (its own database gateway and REST client). The entity runner and
// the report worker each build one per run, log it into the entity with
// LoginEntity and hand it to every process. A session belongs to one thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database0.h"
#include "base/ini_files.h"
#include "db/user_session_params.h"
#include "base/value.h"
#include "model/schema_registry.h"

namespace brulon {

class TZRKRestClient;
class TZRKServerController;

// Column names and the values to write into them.
using TFieldValues = std::vector<std::pair<std::string, Value>>;

class TZRKUserSession {
 public:
  TZRKUserSession();
  ~TZRKUserSession();
  TZRKUserSession(const TZRKUserSession&) = delete;
  TZRKUserSession& operator=(const TZRKUserSession&) = delete;

  TZRKServerController* ZRKServerController() const { return server_controller_; }
  void SetZRKServerController(TZRKServerController* controller) { server_controller_ = controller; }
  const std::string& SessionId() const { return session_id_; }
  void SetSessionId(std::string id) { session_id_ = std::move(id); }
  std::vector<std::string>& LogErrors() { return log_errors_; }
  TZRKDatabase0& ZRKDatabase() { return *database_; }
  TDataset* LogChangesDataset() const { return log_changes_dataset_; }
  void SetLogChangesDataset(TDataset* dataset) { log_changes_dataset_ = dataset; }
  TZRKRestClient& RestClient() { return *rest_client_; }
  void SetRestClient(std::unique_ptr<TZRKRestClient> client);

  const TZRKUserSesionParams& UserSessionParams() const { return params_; }
  const std::string& User() const { return params_.User; }
  const std::string& UserId() const { return params_.UserId; }
  void SetUserId(std::string id) { params_.UserId = std::move(id); }
  const std::string& UserEmail() const { return params_.UserEmail; }
  const std::string& UserName() const { return params_.UserName; }
  const std::string& EntityId() const { return params_.EntityId; }
  const std::string& EntityDatabase() const { return params_.EntityDatabase; }
  const std::string& CompanyName() const { return params_.CompanyName; }
  bool IsAdministrator() const { return params_.UserAdmin; }
  bool IsSuperUser() const { return params_.UserSuperUser; }
  const TMemIniFile& Language() const { return language_; }
  const TMemIniFile& GlobalLanguage() const { return global_language_; }
  const TMemIniFile& ParametersEntity() const { return params_entity_; }
  const TMemIniFile& ParametersDatabase() const { return params_database_; }
  const std::string& GlobalDatabase() const { return params_.GlobalDatabase; }
  void SetGlobalDatabase(std::string v) { params_.GlobalDatabase = std::move(v); }
  const std::string& UserLanguage() const { return params_.UserLanguage; }
  void SetUserLanguage(std::string v) { params_.UserLanguage = std::move(v); }
  // A process may switch the company or business unit of its next queries.
  const std::string& CompanyId() const { return params_.CompanyId; }
  void SetCompanyId(std::string v) { params_.CompanyId = std::move(v); }
  const std::string& BusinessUnitId() const { return params_.BusinessUnitId; }
  void SetBusinessUnitId(std::string v) { params_.BusinessUnitId = std::move(v); }
  // The server controller's FilesDirectory + EntityId + "/"; empty without a controller.
  std::string EntityFilesDirectoryPath() const;

  // Fills the context and loads the parameters: the user's groups, the
  // administrator test for the company, the entity's last access (written
  // now), the company and the database parameter texts. True, or an
  // exception (std::runtime_error) whose message is the failing result text.
  bool LoginEntity(std::string_view database, std::string_view company_id, std::string_view company_name,
                   std::string_view entity_id);
  // Clears the context; the connection and the parameter texts stay.
  void Logout() { params_.Clear(); }
  // Reloads both parameter texts.
  void LoadDatabaseAndEntityConfigs();

  // The gateway's operations, with the session's entity, company, user and
  // business unit as placeholder values.
  std::string OpenDataset(TDataset& dataset, std::string_view sql, std::string_view filter,
                          std::string_view current_id, std::string_view reference, const TSqlParams& extra = {});
  std::string ExecuteQuery(TQuery& query, std::string_view sql, const TSqlParams& extra = {});
  std::string ExecuteQuery(std::string_view sql, const TSqlParams& extra = {});
  // Independent writes in one round trip (TZRKDatabase0::ExecuteTogether).
  std::string ExecuteTogether(const std::vector<TDialectStatement>& commands,
                              std::vector<TZRKDatabase0::TAnswer>* answers = nullptr);
  // Independent reads in one round trip (TZRKDatabase0::OpenTogether).
  std::vector<std::string> OpenTogether(const std::vector<TZRKDatabase0::TOpenRead>& reads);
  // Reads of the unit that follows, behind the open unit's COMMIT
  // (TZRKDatabase0::ReadBehindCommit).
  void ReadBehindCommit(const std::vector<TZRKDatabase0::TOpenRead>& reads);
  // Several statements as one command in one round trip (see
  // TZRKDatabase0::ExecuteJoined); units of work send theirs through
  // RunStatementsAsUnit.
  std::string ExecuteJoined(std::string_view head, const std::vector<TDialectStatement>& statements,
                            std::string_view tail);

  // Writing rows. The table must be one of the schema (company database by
  // default, global database on request); every column must be one of its
  // columns. Values are escaped by the gateway, never spliced; texts for
  // message columns are cut to the column's size in characters; secrets
  // never appear in a log or an error text. Result "OK" or "Error: ...".
  std::string InsertRow(std::string_view table, const TFieldValues& values);
  std::string InsertRow(TSchemaDatabase database, std::string_view table, const TFieldValues& values);
  // The statement InsertRow would send, into `statement`, for a command that
  // sends it with others: "OK" or InsertRow's refusal, nothing sent. The
  // `computed` columns (not among `values`) take the server's values.
  std::string InsertRowStatement(TSchemaDatabase database, std::string_view table, const TFieldValues& values,
                                 TDialectStatement& statement, const std::vector<TComputedColumn>& computed = {}) const;
  // The same with the blob column `blob_column` streamed from `file` in
  // chunks (a large archive is never whole in memory).
  std::string InsertRowWithFileBlob(std::string_view table, const TFieldValues& values, std::string_view blob_column,
                                    const std::filesystem::path& file);
  // Inserts the current row of `row` (its edit buffer while it is being
  // edited): every field that is a column of the table and is not Null.
  std::string InsertRow(std::string_view table, const TDataset& row);
  // Updates the rows whose key columns have the given values; `rows_matched`
  // (when given) receives how many rows the key selected.
  std::string UpdateRow(std::string_view table, const TFieldValues& key, const TFieldValues& values,
                        uint64_t* rows_matched = nullptr);
  std::string UpdateRow(TSchemaDatabase database, std::string_view table, const TFieldValues& key,
                        const TFieldValues& values, uint64_t* rows_matched = nullptr);
  // The same for the usual key `Id`.
  std::string UpdateRow(std::string_view table, std::string_view id, const TFieldValues& values,
                        uint64_t* rows_matched = nullptr);
  // The statement UpdateRow would send, into `statement`, for a command that
  // sends it with others: "OK" or UpdateRow's refusal, nothing sent.
  std::string UpdateRowStatement(TSchemaDatabase database, std::string_view table, const TFieldValues& key,
                                 const TFieldValues& values, TDialectStatement& statement) const;
  // Several rows by their Id in one statement: `values[i]` (the same columns
  // in every row) for `ids[i]`; an Id named twice takes its first values.
  std::string UpdateRows(std::string_view table, const std::vector<std::string>& ids,
                         const std::vector<TFieldValues>& values);
  // The statement UpdateRows would send, as UpdateRowStatement gives it.
  std::string UpdateRowsStatement(std::string_view table, const std::vector<std::string>& ids,
                                  const std::vector<TFieldValues>& values, TDialectStatement& statement) const;

  // A new record id from the server controller's generator; throws
  // std::logic_error when the session has no controller.
  std::string NewId10();

  // Parameters: the value of KeyName in section Group, or the default; the
  // Read forms lower-case the result (the default too).
  std::string ParametersDatabaseRead(std::string_view group, std::string_view key, std::string_view default_value) const;
  std::string ParametersDatabaseReadAsIs(std::string_view group, std::string_view key,
                                         std::string_view default_value) const;
  std::string ParametersDatabaseReadSectionValues(std::string_view group) const;
  std::string ParametersEntityRead(std::string_view group, std::string_view key, std::string_view default_value) const;
  std::string ParametersEntityReadAsIs(std::string_view group, std::string_view key,
                                       std::string_view default_value) const;
  void ParametersDatabaseSet(std::string_view ini_text);
  void ParametersEntitySet(std::string_view ini_text);
  void SetLanguage(std::string_view ini_text) { MemIniSetText(language_, ini_text); }
  void SetGlobalLanguage(std::string_view ini_text) { MemIniSetText(global_language_, ini_text); }

  // Takes the context from a bearer token signed with HS256 by the
  // deployment's token-signing key. A token that does not verify (wrong
  // signature, other algorithm, expired, no key set) answers false and
  // leaves the context cleared and the REST client's token unchanged.
  bool SetJWTToken(std::string_view token);
  void SetTokenSigningKey(std::string key) { token_signing_key_ = std::move(key); }

 private:
  void CopyContextToGateway();
  void LoadConfigs(bool check);
  std::string WriteStatement(const std::string& sql, const TSqlParams& params, uint64_t* rows_matched);

  TZRKServerController* server_controller_ = nullptr;
  std::string session_id_;
  std::vector<std::string> log_errors_;
  std::unique_ptr<TZRKDatabase0> database_;
  TDataset* log_changes_dataset_ = nullptr;
  TZRKUserSesionParams params_;
  TMemIniFile language_;
  TMemIniFile global_language_;
  TMemIniFile params_entity_;
  TMemIniFile params_database_;
  std::unique_ptr<TZRKRestClient> rest_client_;
  std::string token_signing_key_;
};

// The session's company for a scope: `company` until the scope ends, which
// gives the session back the company it had.
class TSessionCompany {
 public:
  TSessionCompany(TZRKUserSession& session, const std::string& company)
      : session_(session), saved_(session.CompanyId()) {
    session_.SetCompanyId(company);
  }
  ~TSessionCompany() { session_.SetCompanyId(saved_); }
  TSessionCompany(const TSessionCompany&) = delete;
  TSessionCompany& operator=(const TSessionCompany&) = delete;

 private:
  TZRKUserSession& session_;
  std::string saved_;
};

}  // namespace brulon
