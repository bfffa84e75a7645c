#pragma once
// The database gateway: the only way from the system to its databases. One
// gateway owns one connection and belongs to one thread (each worker has its
// own, so the session settings of a connection are per worker). It reads its
// settings from "db.ini", translates the placeholder dialect (sql_dialect.h)
// for the connected server, fills datasets and runs commands, and answers
// every call with a result text: "OK", or a text that begins "Error:".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/dataset.h"
#include "base/encrypt.h"
#include "db/sql_dialect.h"
#include "db/user_session_params.h"

namespace brulon {

class TZRKServerController;

// The connection failed (wrong password, unknown host, server down); the
// message names the server and the client library's reason, never a secret.
class TDatabaseConnectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TZRKDBConnectionProperties {
  TZRKDBProviderName ProviderName = TZRKDBProviderName::ZRKMySQL;
  std::string Server;           // host name or address; empty or "localhost" uses Socket
  int32_t Port = 0;             // 0: the client library's default
  std::string UserName;
  std::string Password;         // in clear, after unscrambling; never logged
  std::string PasswordEncrypt;  // scrambled; used when Password is empty at connect time
  std::string Database;         // selected at connect time; empty selects none
  std::string GlobalDatabase;
  bool MonitorActive = false;   // the statement log
  // Unix socket of a local server (key "Socket"); empty: the library's default.
  std::string Socket;
  // How "PasswordEncrypt" was scrambled (section "Secrets" of "db.ini").
  TDecryptSettings Scrambling = DefaultDecryptSettings();

  void Create(TZRKDBProviderName provider, std::string server, int32_t port, std::string user_name,
              std::string password, std::string password_encrypt, std::string database,
              std::string global_database, bool monitor_active);
  void SetDefaultDatabase(std::string database) { Database = std::move(database); }
  // Reads "db.ini": section "DatabaseConnection" keys "Provider", "Server",
  // "User", "Password" (else "PasswordEncrypt", unscrambled into Password),
  // "Port", "Socket", "Monitor"; section "GlobalDatabase" key "Database".
  // A missing file changes nothing and answers false.
  bool LoadINIFileParams(const std::filesystem::path& file);
};

class TZRKDatabase0 {
 public:
  TZRKDatabase0();
  ~TZRKDatabase0();
  TZRKDatabase0(const TZRKDatabase0&) = delete;
  TZRKDatabase0& operator=(const TZRKDatabase0&) = delete;

  TZRKServerController* ZRKServerController() const { return server_controller_; }
  void SetZRKServerController(TZRKServerController* controller) { server_controller_ = controller; }
  TZRKDBConnectionProperties& DBConnectionProperties() { return properties_; }
  const TZRKDBConnectionProperties& DBConnectionProperties() const { return properties_; }
  int QueryLimitRows() const { return query_limit_rows_; }
  void SetQueryLimitRows(int rows) { query_limit_rows_ = rows; }

  // The values of the placeholders.
  TZRKUserSesionParams& DatabaseParams() { return params_; }
  const std::string& GlobalDatabase() const { return params_.GlobalDatabase; }
  void SetGlobalDatabase(std::string v) { params_.GlobalDatabase = std::move(v); }
  const std::string& UserId() const { return params_.UserId; }
  void SetUserId(std::string v) { params_.UserId = std::move(v); }
  const std::string& EntityDatabase() const { return params_.EntityDatabase; }
  void SetEntityDatabase(std::string v) { params_.EntityDatabase = std::move(v); }
  const std::string& EntityId() const { return params_.EntityId; }
  void SetEntityId(std::string v) { params_.EntityId = std::move(v); }
  const std::string& CompanyId() const { return params_.CompanyId; }
  void SetCompanyId(std::string v) { params_.CompanyId = std::move(v); }
  const std::string& BusinessUnitId() const { return params_.BusinessUnitId; }
  void SetBusinessUnitId(std::string v) { params_.BusinessUnitId = std::move(v); }
  const std::string& UserLanguage() const { return params_.UserLanguage; }
  void SetUserLanguage(std::string v) { params_.UserLanguage = std::move(v); }

  // Connects with DBConnectionProperties (the global database name of the
  // properties becomes the placeholder value) and sets the strict sql_mode.
  // True when connected; a failing connect throws TDatabaseConnectError.
  bool DBConnect();
  bool Connected() const { return connected_; }
  void Disconnect();

  // Fills `dataset` from a query. An SQL query (TQuery) gets the rows of the
  // translated statement, behind the comment "/*reference*/"; empty `sql`
  // takes the query's own SQL text. An in-memory table (TVirtualTable) only
  // takes `filter` as its case-insensitive filter expression. Any other
  // dataset is opened as it is. Connects first when not connected.
  std::string OpenDatasetParams(TDataset& dataset, std::string_view sql, std::string_view filter,
                                std::string_view current_id, std::string_view reference,
                                const TZRKUserSesionParams& params, const TSqlParams& extra = {});
  std::string OpenDataset(TDataset& dataset, std::string_view sql, std::string_view filter,
                          std::string_view current_id, std::string_view reference,
                          const TSqlParams& extra = {});
  // Runs a command (without filter, current id or comment).
  std::string ExecuteQueryParams(TQuery& query, std::string_view sql, const TZRKUserSesionParams& params,
                                 const TSqlParams& extra = {});
  std::string ExecuteQuery(TQuery& query, std::string_view sql, const TSqlParams& extra = {});
  // Runs independent commands in one round trip: each is sent before any
  // answer is read, and the answers are read in turn. "OK", or the text of
  // the first that failed; those after it have run all the same, so this is
  // for writes inside a unit that a failure undoes (and reads beside them).
  // `answers`, when given, one per command: each command's own result text
  // and, into its query when set, what it read or the rows it changed and
  // the number it made, as OpenDataset and ExecuteQuery answer them (a
  // failure names that query).
  struct TAnswer {
    TQuery* query = nullptr;
    std::string result;
  };
  std::string ExecuteTogether(const std::vector<TDialectStatement>& commands, std::vector<TAnswer>* answers = nullptr);
  // Independent reads in one round trip, as ExecuteTogether sends commands:
  // each query gets the rows of its statement (translated with its current
  // id and values, behind the comment "/*reference*/"), as OpenDataset would
  // fill it; the result text of each, in order.
  struct TOpenRead {
    TQuery* query;
    std::string_view sql;
    std::string_view current_id;
    std::string_view reference;
    TSqlParams params;
  };
  std::vector<std::string> OpenTogether(const std::vector<TOpenRead>& reads);
  // Runs `statements` as one command, in one round trip: each is translated
  // on its own and they are joined by ";" between `head` and `tail`
  // (provider SQL of the caller's, holding no value), as in a compound
  // statement. "OK" or the error text, as ExecuteQuery answers. The reads
  // queued by ReadBehindCommit go behind it, in its round trip.
  std::string ExecuteJoined(std::string_view head, const std::vector<TDialectStatement>& statements,
                            std::string_view tail);
  // Reads of the unit that follows the open one, for a caller that knows
  // what that unit reads first: they go behind the outermost unit's COMMIT
  // of its writes (the compound statement ExecuteJoined sends), in its round
  // trip, and the next OpenTogether whose statements are the same texts,
  // the same references included, takes their rows instead of sending them
  // when nothing else has been sent since: the rows as of just after that
  // COMMIT. Queued reads that no such COMMIT takes are dropped unsent at the
  // end of the outermost unit; rows of a COMMIT that failed are never taken.
  // A read whose translation fails queues nothing. `query` is not used.
  void ReadBehindCommit(const std::vector<TOpenRead>& reads);
  // Runs a command whose text holds one "?" where a blob goes; `read` supplies
  // the blob in chunks (it fills the buffer and answers the bytes given, 0 at
  // the end), sent as the long data of a prepared statement, so the blob is
  // never whole in memory. The server's max_allowed_packet bounds its size.
  using TBlobReader = std::function<size_t(char* buffer, size_t size)>;
  std::string ExecuteWithStreamedBlob(std::string_view sql, const TSqlParams& extra, const TBlobReader& read);

  static std::string SQLPreFix(std::string_view value) { return brulon::SQLPreFix(value); }
  // The provider SQL of a statement, with this gateway's provider and limit.
  TSqlStatement SQLTranslate(std::string_view sql, std::string_view filter, std::string_view current_id,
                             const TZRKUserSesionParams& params, const TSqlParams& extra = {}) const;
  // Copies the claims "GlobalDatabase", "EntityDatabase", "EntityId",
  // "CompanyId", "UserId", "BusinessUnitId" and "UserLanguage" that exist.
  void AssignFromClaims(const std::map<std::string, std::string>& claims);

  // Where the statement log writes while MonitorActive is on (default: the
  // service log). It gets each statement as sent, secrets shown as ***.
  void SetStatementLog(std::function<void(std::string_view)> sink) { statement_log_ = std::move(sink); }
  // The server's thread id of the connection (0 when not connected).
  uint64_t ConnectionId() const;

  // Bookkeeping of the transaction guard. While a unit is open a lost
  // connection is not made again behind its back, and once a statement has
  // ended the transaction (a conflict that rolled it back, a lock wait time-out,
  // a lost connection) every further statement of the unit fails with that
  // reason, so nothing of it is written outside the transaction. The end of
  // the outermost unit clears the mark.
  void BeginUnit();
  void EndUnit();
  bool InsideUnit() const { return open_units_ > 0; }
  // False only when the server's last answer on this connection said that no
  // transaction is open; true when it said one is, or when there is no such
  // answer to go by (not connected, or the last call failed: an error carries
  // no state, and a conflict may have ended the transaction it reported).
  bool MayBeInTransaction() const;
  // Why the open unit cannot be committed; empty while it can.
  const std::string& UnitBroken() const { return unit_broken_; }
  // Makes the open unit one that cannot be committed, for `reason` (a unit
  // joined to it failed); the first reason stays.
  void BreakUnit(std::string reason) {
    if (open_units_ > 0 && unit_broken_.empty()) unit_broken_ = std::move(reason);
  }
  // A unit that begins a transaction notes it here, so that a unit nested in
  // it before any statement has been sent (or waits to be, WriteWithNext)
  // knows that undoing itself is undoing the whole transaction (no savepoint
  // needed). The end of the outermost unit forgets it.
  void NoteTransactionBegun() { transaction_begun_at_ = statements_sent_; }
  bool NothingSentInTransaction() const {
    return transaction_begun_at_ == statements_sent_ && waiting_writes_.empty();
  }
  // The START TRANSACTION of a unit waits for the unit's first statement: it
  // goes ahead of reads in their round trip, before anything else on its
  // own, so that a unit costs no round trip of its own and one that sends
  // nothing costs none. A start that fails breaks the unit. The end of the
  // outermost unit forgets a start never sent.
  void StartTransactionWithNext() { start_pending_ = true; }
  bool StartPending() const { return start_pending_; }
  // For a command that starts the transaction itself: whether the start was
  // waiting (it no longer is).
  bool TakePendingStart();
  // Writes of the open units queued for the outermost one's COMMIT (see
  // brulon::WriteAtCommit): taken by that commit, those of the innermost
  // unit dropped when it is undone, all of them when the outermost ends.
  // Writes made `later` are made when the commit takes them, in their turn:
  // for writes that need what the unit's writes still waiting answer (a
  // failure to make them fails the commit).
  using TLaterWrites = std::function<std::vector<TDialectStatement>()>;
  void WriteAtCommit(std::vector<TDialectStatement> statements);
  void WriteAtCommit(TLaterWrites later);
  std::vector<TDialectStatement> TakeWritesAtCommit();
  void DropWritesOfUnit();
  // A write of the open unit whose answer can wait: it goes ahead of the
  // unit's next round trip instead of costing one of its own, and `answer`
  // gets its rows and number then. For a write whose failure undoes the
  // unit whole: one that fails leaves the unit unable to commit. The
  // outermost unit's commit sends those still waiting first
  // (SendWaitingWrites); those of the innermost unit are dropped unsent when
  // it is undone. Outside a unit it runs at once. "OK", or why it cannot be
  // sent (its error, outside a unit).
  std::string WriteWithNext(const TDialectStatement& statement, std::shared_ptr<TQuery> answer);
  // Sends the writes that wait, in a round trip of their own: false when
  // one failed (the unit cannot commit then).
  bool SendWaitingWrites();
  // The answers waited for on this connection so far (commands sent
  // together wait once): what its work cost in round trips.
  uint64_t RoundTrips() const { return round_trips_; }

 private:
  struct Connection;
  // Translates each statement on its own, connecting first when no unit is
  // open: "" or the error of the first that cannot be.
  std::string TranslateEach(const std::vector<TDialectStatement>& statements, std::vector<TSqlStatement>& translated);
  bool ConnectWithProperties();
  // One statement of a round trip: `open` fills `dataset` with its rows,
  // `query` (when given) gets its affected rows and insert id.
  struct TSend {
    TQuery* query;
    TDataset* dataset;
    const TSqlStatement* statement;
    std::string prefix;  // sent before the statement: the reference comment
    bool open;
  };
  // Sends `sends` back to back in one round trip (behind a transaction
  // start and the writes that wait, see StartTransactionWithNext and
  // WriteWithNext) and reads every answer in turn: the result text of each,
  // "OK" or its error.
  std::vector<std::string> RunTogether(const std::vector<TSend>& sends);
  std::vector<std::string> RunSends(const std::vector<TSend>& sends);
  // Sends the transaction start that waits, on its own; false when it
  // failed (the unit is broken then).
  bool SendPendingStart();
  std::string Run(TQuery* query, TDataset& dataset, const TSqlStatement& statement, std::string_view prefix,
                  bool open);
  // The error text of a statement (its dataset closed when it was to be
  // filled); FailedOnServer takes the connection's last error, and notes a
  // lost connection and a unit that cannot go on.
  std::string Failed(TDataset& dataset, const TSqlStatement& statement, std::string_view prefix, bool open,
                     std::string_view message);
  std::string FailedOnServer(TDataset& dataset, const TSqlStatement& statement, std::string_view prefix, bool open);
  void LogStatement(std::string_view prefix, const TSqlStatement& statement) const;

  TZRKServerController* server_controller_ = nullptr;
  TZRKDBConnectionProperties properties_;
  std::unique_ptr<Connection> connection_;
  bool connected_ = false;
  bool monitor_ = false;
  int query_limit_rows_ = 500;
  int open_units_ = 0;
  std::string unit_broken_;
  static constexpr uint64_t kNoTransaction = UINT64_MAX;
  uint64_t statements_sent_ = 0;
  uint64_t round_trips_ = 0;
  uint64_t transaction_begun_at_ = kNoTransaction;
  bool start_pending_ = false;
  struct TAtCommit {
    TDialectStatement statement;
    TLaterWrites later;  // when set, in place of the statement
  };
  std::vector<TAtCommit> writes_at_commit_;
  std::vector<size_t> unit_writes_at_;  // the writes queued when each open unit began
  struct TWaitingWrite {
    TSqlStatement statement;
    std::shared_ptr<TQuery> answer;
  };
  std::vector<TWaitingWrite> waiting_writes_;
  struct TReadBehind {
    TSqlStatement statement;
    std::string prefix;  // the reference comment
    std::unique_ptr<TQuery> rows;
  };
  std::vector<TReadBehind> reads_behind_;  // to go behind the next COMMIT
  std::vector<TReadBehind> read_ahead_;    // answered behind it, for the next reads
  uint64_t read_ahead_at_ = 0;             // statements_sent_ once they were answered
  // The rows read ahead for `sends`, moved into their datasets: false, and
  // those rows dropped, unless they are the same reads and nothing was sent
  // after them.
  bool TakeReadAhead(const std::vector<TSend>& sends);
  std::vector<size_t> unit_waiting_at_;  // the writes waiting when each open unit began
  TZRKUserSesionParams params_;
  std::function<void(std::string_view)> statement_log_;
};

}  // namespace brulon
