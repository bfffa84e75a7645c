/*
 * Runs SQL on a MySQL or MariaDB connection and turns the answers into datasets; a statement's
 * outcome is a string, "OK" or the error text. Statements are translated first, then gathered as
 * sends: RunTogether puts the waiting writes before them, and RunSends sends them all before it
 * reads the answers in the same order. Units nest and share one transaction, whose START
 * TRANSACTION is held back until something is sent. Once a unit is broken, further statements in
 * it are refused until the outermost EndUnit. A lost connection is made again only outside a unit,
 * since a new one would not carry the transaction.
 */
#include "db/database0.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <vector>

#include "base/ini_files.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"

namespace brulon {
namespace {

// DBConnect sends this after each connect. It replaces the whole mode of the session, so that
// values that do not fit a column are refused instead of being adjusted.
constexpr std::string_view kStrictMode = "SET sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION' ";
constexpr std::string_view kStartTransaction = "START TRANSACTION";

// Serves the statement log only; what goes to the server is kStartTransaction itself.
const TSqlStatement& StartStatement() {
  static const TSqlStatement start{std::string(kStartTransaction), "", ""};
  return start;
}

// Whether `sql` begins with `word` (any case), after blanks.
bool StartsWithWord(std::string_view sql, std::string_view word) {
  sql = Trim(sql);
  // Something must follow the word, and it must not continue a name: "SELECT 1" and "select(1)"
  // pass, "SELECTED", "SELECT_X" and a bare "SELECT" do not.
  return sql.size() > word.size() && SameText(sql.substr(0, word.size()), word) &&
         !std::isalnum(static_cast<unsigned char>(sql[word.size()])) && sql[word.size()] != '_';
}

// A read that takes locks, which it would hold only inside a transaction.
bool LocksWhatItReads(std::string_view sql) {
  // A plain search of the text, so the words inside a literal count too; that costs no more than a
  // read that is not made ahead.
  const std::string folded = LowerCase(sql);
  return folded.find("for update") != std::string::npos || folded.find("for share") != std::string::npos ||
         folded.find("lock in share mode") != std::string::npos;
}

// The client library is initialised once per process (not thread-safe by
// itself) and once per thread that uses it.
void EnsureClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
  struct ThreadGuard {
    ThreadGuard() { mysql_thread_init(); }
    ~ThreadGuard() { mysql_thread_end(); }
  };
  // The constructor runs at a thread's first call here and the destructor when that thread ends,
  // so each thread's init is matched by its end.
  thread_local ThreadGuard guard;
}

std::string WithoutCrLf(std::string text) {
  // The search starts again from the front after each removal, so a pair that a removal brings
  // together goes too: "\r\r\n\n" becomes "\r\n" and then nothing. A "\n" on its own stays.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 2);
  return text;
}

// The failure of a statement, in the form callers report: "Error:  " (two
// blanks), the dataset's name, the error class, "," the message, " SQL:" and
// the statement as sent (secrets shown as ***), on one line.
std::string ExceptionText(const TDataset& dataset, std::string_view message, std::string_view sql) {
  return WithoutCrLf("Error:  " + dataset.Name() + " EDatabaseError," + std::string(message) + " SQL:" +
                     std::string(sql));
}

// The server quotes the value it refused ("Incorrect string value:
// '\xE9t-Pa5...'", "Duplicate entry '...'"). When the statement carried a
// secret, every quoted fragment of its message is shown as '***'.
std::string MaskQuotedValues(std::string_view message) {
  std::string out;
  for (size_t at = 0; at < message.size();) {
    size_t open = message.find('\'', at);
    if (open == std::string_view::npos) {
      out.append(message.substr(at));
      break;
    }
    // Copies up to and including the opening quote, then puts the mask in place of the value:
    // "Duplicate entry 'a-1' for key 'k'" becomes "Duplicate entry '***' for key '***'".
    out.append(message.substr(at, open - at + 1)).append("***'");
    size_t close = message.find('\'', open + 1);
    // With no closing quote the rest of the message is dropped, as it may all belong to the value.
    at = close == std::string_view::npos ? message.size() : close + 1;
  }
  return out;
}

// Two codes of the client library and one of the server, after which the connection is given up.
// Callers clear connected_, and the next statement outside a unit connects again.
bool IsConnectionLost(unsigned int error) {
  return error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST || error == ER_CONNECTION_KILLED;
}

TFieldType FieldTypeOf(const MYSQL_FIELD& f) {
  // BLOB and TEXT columns arrive under the same type codes, as do BINARY and CHAR; only the
  // character set tells bytes from text.
  bool binary = f.charsetnr == 63;
  switch (f.type) {
    case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR: case MYSQL_TYPE_BIT:
      return TFieldType::Integer;
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL: case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE:
      return TFieldType::Float;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_NEWDATE:
      return TFieldType::DateTime;
    case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB: case MYSQL_TYPE_BLOB:
      return binary ? TFieldType::Blob : TFieldType::Memo;
    case MYSQL_TYPE_VARCHAR: case MYSQL_TYPE_VAR_STRING: case MYSQL_TYPE_STRING:
      return binary ? TFieldType::Blob : TFieldType::String;
    // A type without a case above, TIME for one, keeps the server's text.
    default:
      return TFieldType::String;
  }
}

Value CellValue(TFieldType type, const char* data, unsigned long length) {
  // A null pointer is SQL NULL; an empty string comes as a pointer with length 0 and goes on to
  // the conversion.
  if (!data) return Value();
  std::string_view text(data, length);
  switch (type) {
    case TFieldType::Integer: {
      int64_t n = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
      // The number must fit and use up the whole text, otherwise the text is kept: an unsigned
      // 18446744073709551615 is beyond int64_t and stays a string instead of losing its value.
      if (error == std::errc() && end == text.data() + text.size()) return Value(n);
      return Value(text);
    }
    case TFieldType::Float: {
      double d = 0;
      // from_chars ignores the process locale, so the server's decimal point is read alike
      // everywhere: "12.50" gives 12.5.
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
      if (error == std::errc() && end == text.data() + text.size()) return Value(d);
      return Value(text);
    }
    case TFieldType::DateTime: {
      if (auto d = SqlTextToDateTime(text)) return Value::DateTime(*d);
      return Value();  // the zero date "0000-00-00" reads as no date
    }
    case TFieldType::Blob: return Value::Blob(std::string(text));
    default: return Value(text);
  }
}

// Bytes per character of a character set (the field lengths are in bytes).
unsigned int BytesPerCharacter(unsigned int charsetnr) {
  // The lookup walks the library's table; a result has few distinct sets.
  thread_local unsigned int last_nr = ~0u, last_bytes = 1;
  if (charsetnr != last_nr) {
    const MARIADB_CHARSET_INFO* charset = mariadb_get_charset_by_nr(charsetnr);
    last_nr = charsetnr;
    // An unknown set, or one without a length, counts as one byte a character, so FieldsOf can
    // divide by the result without meeting a zero.
    last_bytes = charset && charset->char_maxlen ? charset->char_maxlen : 1;
  }
  return last_bytes;
}

std::vector<TFieldDef> FieldsOf(MYSQL_FIELD* fields, unsigned int count) {
  std::vector<TFieldDef> defs(count);
  for (unsigned int i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    TFieldDef& def = defs[i];
    def.name.assign(f.name, f.name_length);
    def.type = FieldTypeOf(f);
    // The server gives the length in bytes: a VARCHAR(50) read as utf8mb4 arrives as 200, and 200
    // / 4 gives the 50 characters declared.
    if (def.type == TFieldType::String) def.size = static_cast<int>(f.length / BytesPerCharacter(f.charsetnr));
    def.read_only = (f.flags & AUTO_INCREMENT_FLAG) != 0;
    def.required = (f.flags & NOT_NULL_FLAG) != 0;
  }
  return defs;
}

// Keeps the real table and column beside the alias the query used, in the order of the result's
// columns. A part the library leaves null stays empty.
std::vector<TFieldOrigin> OriginsOf(MYSQL_FIELD* fields, unsigned int count) {
  std::vector<TFieldOrigin> origins(count);
  for (unsigned int i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    if (f.org_table) origins[i].table.assign(f.org_table, f.org_table_length);
    if (f.db) origins[i].database.assign(f.db, f.db_length);
    if (f.org_name) origins[i].column.assign(f.org_name, f.org_name_length);
    if (f.table) origins[i].table_alias.assign(f.table, f.table_length);
  }
  return origins;
}

// Compares in column order and by the names the server gave. A result that names a column twice
// therefore does not match, since the dataset holds "id_1" where the server says "id" again, and
// its fields are built anew on each run.
bool SameFields(const TDataset& dataset, const std::vector<TFieldDef>& defs) {
  if (dataset.FieldCount() != defs.size()) return false;
  for (size_t i = 0; i < defs.size(); ++i) {
    const TFieldDef& a = dataset.Field(i);
    if (a.name != defs[i].name || a.type != defs[i].type || a.size != defs[i].size ||
        a.read_only != defs[i].read_only || a.required != defs[i].required)
      return false;
  }
  return true;
}

// Replaces what the dataset holds with the result's rows, which are copied, so the caller may free
// the result afterwards. The dataset is closed while its fields and rows change and opened once
// they are complete.
void FillDataset(TDataset& dataset, MYSQL_RES* result) {
  dataset.Close();
  unsigned int count = mysql_num_fields(result);
  std::vector<TFieldDef> defs = FieldsOf(mysql_fetch_fields(result), count);
  // Taken now because the definitions may be moved into the dataset below, while each row still
  // needs the types for its conversion.
  std::vector<TFieldType> types(count);
  for (unsigned int i = 0; i < count; ++i) types[i] = defs[i].type;
  // A statement run again keeps its fields; only the rows are new.
  if (SameFields(dataset, defs)) {
    dataset.ClearData();
  } else {
    dataset.ClearFields();
    for (TFieldDef& def : defs) {
      // A result may name a column twice (joins): the later ones get "_1", "_2", ...
      std::string base = def.name;
      // Each try starts again from the base name, so suffixes do not pile up: three columns called
      // "id" become "id", "id_1" and "id_2".
      for (int n = 1; dataset.HasField(def.name); ++n) def.name = base + "_" + std::to_string(n);
      dataset.AddField(std::move(def));
    }
  }
  // Set even when the fields were kept, since columns of the same name and type may now come from
  // another table. The library's array is read again because the definitions may have been renamed
  // or moved by now.
  dataset.SetFieldOrigins(OriginsOf(mysql_fetch_fields(result), count));
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    // The lengths belong to the row just fetched and must be asked for after each fetch. They are
    // needed because a blob may hold zero bytes, where a search for the end would stop short.
    unsigned long* lengths = mysql_fetch_lengths(result);
    TDataset::Row values;
    values.reserve(count);
    for (unsigned int i = 0; i < count; ++i) values.push_back(CellValue(types[i], row[i], lengths[i]));
    dataset.AppendRow(std::move(values));
  }
  dataset.Open();
}

}  // namespace

// Owns the client library's handle and closes it at the end. Disconnect sets the handle to null
// after closing it, so it is not closed twice.
struct TZRKDatabase0::Connection {
  MYSQL* handle = nullptr;
  ~Connection() {
    if (handle) mysql_close(handle);
  }
};

void TZRKDBConnectionProperties::Create(TZRKDBProviderName provider, std::string server, int32_t port,
                                        std::string user_name, std::string password,
                                        std::string password_encrypt, std::string database,
                                        std::string global_database, bool monitor_active) {
  ProviderName = provider;
  Server = std::move(server);
  Port = port;
  UserName = std::move(user_name);
  Password = std::move(password);
  PasswordEncrypt = std::move(password_encrypt);
  Database = std::move(database);
  GlobalDatabase = std::move(global_database);
  MonitorActive = monitor_active;
}

// False means there is no such file and nothing was changed. Otherwise an unknown provider, an
// unusable port or a missing socket keeps the value held before, whereas server, user, password
// and global database are overwritten even when absent. Monitoring can be switched on here but not
// off.
bool TZRKDBConnectionProperties::LoadINIFileParams(const std::filesystem::path& file) {
  std::error_code error;
  // The overload with an error code answers false for a path that cannot be examined, where the
  // other one would throw.
  if (!std::filesystem::is_regular_file(file, error)) return false;
  TMemIniFile ini;
  ini.SetText(LoadIniText(file));
  constexpr std::string_view kSection = "DatabaseConnection";
  std::string provider = UpperCase(ini.ReadString(kSection, "Provider", ""));
  if (provider == "MYSQL") ProviderName = TZRKDBProviderName::ZRKMySQL;
  else if (provider == "MSSQL") ProviderName = TZRKDBProviderName::ZRKSQLServer;
  else if (provider == "ORACLE") ProviderName = TZRKDBProviderName::ZRKOracle;
  else if (provider == "SQLLITE") ProviderName = TZRKDBProviderName::ZRKSQLite;
  Server = ini.ReadString(kSection, "Server", "");
  UserName = ini.ReadString(kSection, "User", "");
  // Must be read before the password, whose decryption below uses these settings.
  Scrambling = ReadDecryptSettings(ini, "Secrets");
  Password = ini.ReadString(kSection, "Password", "");
  // A plain password wins; the encrypted one is read only when the plain one is empty.
  if (Password.empty())
    Password = DecryptText(ini.ReadString(kSection, "PasswordEncrypt", ""), Scrambling.password_rotation, Scrambling);
  // The range is checked before the cast: 3000000000 would not fit in int32_t, so it is passed
  // over and the port stays as it was.
  if (auto port = ParseInteger(ini.ReadString(kSection, "Port", ""));
      port && *port >= INT32_MIN && *port <= INT32_MAX)
    Port = static_cast<int32_t>(*port);
  Socket = ini.ReadString(kSection, "Socket", Socket);
  GlobalDatabase = ini.ReadString("GlobalDatabase", "Database", "");
  if (LowerCase(ini.ReadString(kSection, "Monitor", "off")) == "on") MonitorActive = true;
  return true;
}

TZRKDatabase0::TZRKDatabase0() : connection_(std::make_unique<Connection>()) {
  // Only the library is made ready here. The connection itself waits for DBConnect or for the
  // first statement that needs one.
  EnsureClientLibrary();
  params_.Clear();
}

TZRKDatabase0::~TZRKDatabase0() {
  Disconnect();
  params_.Clear();
}

// May be called when nothing is connected. Queued reads and rows read ahead go with the connection
// they belong to; the state of open units stays, for EndUnit to clear.
void TZRKDatabase0::Disconnect() {
  if (connection_ && connection_->handle) {
    mysql_close(connection_->handle);
    connection_->handle = nullptr;
  }
  connected_ = false;
  reads_behind_.clear();
  read_ahead_.clear();
}

void TZRKDatabase0::BeginUnit() {
  // Units nest, and each notes how long both queues are when it begins, so that DropWritesOfUnit
  // can cut them back. With 3 writes queued the mark is 3; after two more, dropping this unit's
  // writes shortens 5 to 3.
  ++open_units_;
  unit_writes_at_.push_back(writes_at_commit_.size());
  unit_waiting_at_.push_back(waiting_writes_.size());
}

void TZRKDatabase0::EndUnit() {
  // An end without a beginning is ignored, which keeps the counter from going below zero and the
  // marks from being popped when empty.
  if (open_units_ == 0) return;
  unit_writes_at_.pop_back();
  unit_waiting_at_.pop_back();
  // Only the outermost end clears the shared state, so a failure in an inner unit keeps the outer
  // one broken. Writes still queued are discarded here, not sent: they must have been taken or
  // sent before. Rows read ahead stay, because the next unit is the one to use them.
  if (--open_units_ == 0) {
    unit_broken_.clear();
    transaction_begun_at_ = kNoTransaction;
    start_pending_ = false;
    writes_at_commit_.clear();
    waiting_writes_.clear();
    reads_behind_.clear();
  }
}

void TZRKDatabase0::WriteAtCommit(std::vector<TDialectStatement> statements) {
  for (TDialectStatement& statement : statements) writes_at_commit_.push_back({std::move(statement), {}});
}

// Holds a function in place of a statement. TakeWritesAtCommit calls it, so its statements are
// made from what is known at that moment, yet keep their place in the queue.
void TZRKDatabase0::WriteAtCommit(TLaterWrites later) { writes_at_commit_.push_back({{}, std::move(later)}); }

std::vector<TDialectStatement> TZRKDatabase0::TakeWritesAtCommit() {
  std::vector<TAtCommit> queued;
  // The queue is emptied before any function runs, so a write that such a function queues goes
  // into the new queue and does not disturb the one being walked.
  queued.swap(writes_at_commit_);
  std::vector<TDialectStatement> writes;
  writes.reserve(queued.size());
  for (TAtCommit& write : queued) {
    if (!write.later) {
      writes.push_back(std::move(write.statement));
      continue;
    }
    for (TDialectStatement& made : write.later()) writes.push_back(std::move(made));
  }
  return writes;
}

void TZRKDatabase0::DropWritesOfUnit() {
  // The mark may exceed the queue's length once the writes have been taken. Without the
  // comparison, resize would then add empty entries instead of cutting.
  if (!unit_writes_at_.empty() && unit_writes_at_.back() < writes_at_commit_.size())
    writes_at_commit_.resize(unit_writes_at_.back());
  if (!unit_waiting_at_.empty() && unit_waiting_at_.back() < waiting_writes_.size())
    waiting_writes_.resize(unit_waiting_at_.back());
}

std::string TZRKDatabase0::WriteWithNext(const TDialectStatement& statement, std::shared_ptr<TQuery> answer) {
  // Outside a unit there may be no next statement to travel with, so the write runs at once and
  // its real outcome is returned.
  if (open_units_ == 0) {
    std::vector<TAnswer> answers = {{answer.get(), {}}};
    return ExecuteTogether({statement}, &answers);
  }
  std::vector<TSqlStatement> translated;
  if (std::string refused = TranslateEach({statement}, translated); !refused.empty()) return refused;
  // Comes before the push, which moves the statement away.
  answer->SetSQL(translated.front().sql);
  waiting_writes_.push_back({std::move(translated.front()), std::move(answer)});
  // Only says that the write was translated and queued. Should it fail later, RunTogether breaks
  // the unit, as this caller has already gone on. The queue shares ownership of the answer, which
  // thus outlives a caller that lets go of it.
  return "OK";
}

bool TZRKDatabase0::SendWaitingWrites() {
  // An empty list makes RunTogether send just the writes that wait. The result is false as well
  // when the unit was broken before this call.
  if (!waiting_writes_.empty()) RunTogether({});
  return unit_broken_.empty();
}

// True means that START TRANSACTION was still owed and is now the caller's to send: the flag is
// cleared, so the sends below no longer add it.
bool TZRKDatabase0::TakePendingStart() {
  const bool pending = start_pending_;
  start_pending_ = false;
  return pending;
}

// The server's number for this connection, or 0 when there is none.
uint64_t TZRKDatabase0::ConnectionId() const {
  return connected_ && connection_->handle ? mysql_thread_id(connection_->handle) : 0;
}

bool TZRKDatabase0::ConnectWithProperties() {
  EnsureClientLibrary();
  const TZRKDBConnectionProperties& p = properties_;
  if (p.ProviderName != TZRKDBProviderName::ZRKMySQL)
    throw TDatabaseConnectError("Database provider " + std::string(ProviderText(p.ProviderName)) +
                                " is not available");
  // Any earlier connection is closed first, together with the reads queued or made on it.
  Disconnect();
  MYSQL* handle = mysql_init(nullptr);
  if (!handle) throw TDatabaseConnectError("Cannot create a database connection");
  // Stored before anything can fail, so that Disconnect or the destructor frees the handle on
  // every way out.
  connection_->handle = handle;
  unsigned int connect_timeout = 10;
  mysql_optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  std::string password = p.Password;
  // The encrypted form is used only without a plain password, and the decrypted text stays in a
  // local variable, not in the properties.
  if (password.empty() && !p.PasswordEncrypt.empty())
    password = DecryptText(p.PasswordEncrypt, p.Scrambling.password_rotation, p.Scrambling);
  // An empty name goes to the library as null, which it takes as its default; the same holds for
  // the socket, and for a port of 0 or less, sent as 0.
  const char* host = p.Server.empty() ? nullptr : p.Server.c_str();
  const char* socket = p.Socket.empty() ? nullptr : p.Socket.c_str();
  // Rows "matched" rather than "changed", so an update of a row to the
  // values it has still counts the row.
  if (!mysql_real_connect(handle, host, p.UserName.c_str(), password.c_str(),
                          p.Database.empty() ? nullptr : p.Database.c_str(),
                          static_cast<unsigned int>(p.Port > 0 ? p.Port : 0), socket, CLIENT_FOUND_ROWS)) {
    // Copied before Disconnect, which frees the handle that owns the message.
    std::string reason = mysql_error(handle);
    Disconnect();
    throw TDatabaseConnectError("Error: cannot connect to the database server " +
                                (p.Server.empty() ? p.Socket : p.Server) + ": " + reason);
  }
  connected_ = true;
  return true;
}

bool TZRKDatabase0::DBConnect() {
  monitor_ = properties_.MonitorActive;
  params_.GlobalDatabase = properties_.GlobalDatabase;
  if (!ConnectWithProperties()) return false;
  // connected_ is true by now, so ExecuteQuery sends the mode on this connection and does not come
  // back here to connect.
  TQuery mode("SqlMode");
  ExecuteQuery(mode, kStrictMode);
  return true;
}

TSqlStatement TZRKDatabase0::SQLTranslate(std::string_view sql, std::string_view filter,
                                          std::string_view current_id, const TZRKUserSesionParams& params,
                                          const TSqlParams& extra) const {
  // The qualified name is needed: inside the class the member hides the free function that does
  // the work. The provider decides the dialect, and the row limit goes along with it.
  return brulon::SQLTranslate(sql, filter, current_id, params,
                              {properties_.ProviderName, query_limit_rows_}, extra);
}

void TZRKDatabase0::LogStatement(std::string_view prefix, const TSqlStatement& statement) const {
  // Without monitoring the line is not even built. With it, Shown() supplies the text, so the log
  // gets the masked form of a statement that carries a secret.
  if (!monitor_) return;
  std::string line = "SQL " + std::string(prefix) + statement.Shown();
  if (statement_log_) statement_log_(line);
  else WriteLog(line);
}

// Answers true whenever it cannot tell, so false means that the server's last answer showed no
// open transaction. A start that is owed but not yet sent counts as a transaction.
bool TZRKDatabase0::MayBeInTransaction() const {
  if (start_pending_) return true;
  MYSQL* handle = connection_ ? connection_->handle : nullptr;
  // After an error, or without a connection, the status flags do not describe the present state
  // and are not consulted.
  if (!connected_ || !handle || mysql_errno(handle) != 0) return true;
  unsigned int status = 0;
  if (mariadb_get_infov(handle, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

std::string TZRKDatabase0::Failed(TDataset& dataset, const TSqlStatement& statement, std::string_view prefix,
                                  bool open, std::string_view message) {
  // A failed statement leaves the dataset closed and without rows, so that
  // nobody reads the rows of an earlier statement as its answer.
  if (open) {
    dataset.Close();
    dataset.ClearData();
  }
  // A display text is present only for a statement that carries a secret, so the message is masked
  // just then and otherwise passed on whole.
  std::string shown = statement.display.empty() ? std::string(message) : MaskQuotedValues(message);
  return ExceptionText(dataset, shown, std::string(prefix) + statement.Shown());
}

// Turns the handle's last error into the statement's answer and into the state of connection and
// unit. An ordinary error, such as a duplicate key, leaves the unit usable. A broken unit keeps
// its first message, which later statements get as their answer.
std::string TZRKDatabase0::FailedOnServer(TDataset& dataset, const TSqlStatement& statement, std::string_view prefix,
                                          bool open) {
  MYSQL* handle = connection_->handle;
  const unsigned int error = mysql_errno(handle);
  const std::string message = mysql_error(handle);
  if (IsConnectionLost(error)) connected_ = false;  // the next call connects again
  // A deadlock's victim (also a transaction that lost a Galera certification)
  // has been rolled back whole; after a lock wait time-out only the statement
  // was, but the unit is no longer what its writer meant either.
  if (open_units_ > 0 && (IsConnectionLost(error) || error == ER_LOCK_DEADLOCK || error == ER_LOCK_WAIT_TIMEOUT) &&
      unit_broken_.empty())
    unit_broken_ = message;
  return Failed(dataset, statement, prefix, open, message);
}

std::vector<std::string> TZRKDatabase0::RunTogether(const std::vector<TSend>& sends) {
  // Outside a unit nothing can wait, and with nothing waiting the sends go as they are.
  if (waiting_writes_.empty() || open_units_ == 0) return RunSends(sends);
  // The writes that wait go first; sent, they wait no longer in any unit.
  std::vector<TWaitingWrite> waiting;
  waiting.swap(waiting_writes_);
  // The queue is empty now, so every open unit's share begins at 0. A mark left at 2 would, after
  // three new writes, make DropWritesOfUnit keep two that belong to the dropped unit.
  for (size_t& at : unit_waiting_at_) at = 0;
  std::vector<TSend> all;
  all.reserve(waiting.size() + sends.size());
  for (const TWaitingWrite& write : waiting)
    all.push_back({write.answer.get(), write.answer.get(), &write.statement, "", false});
  all.insert(all.end(), sends.begin(), sends.end());
  std::vector<std::string> answers = RunSends(all);
  // The callers of these writes were told "OK" when they queued them, so a failure can only be
  // made known by breaking the unit.
  for (size_t i = 0; i < waiting.size(); ++i)
    if (answers[i] != "OK") BreakUnit(answers[i]);
  // The caller expects one answer for each of its own sends: with 2 writes waiting and 3 sends,
  // the first 2 of the 5 answers are cut off.
  answers.erase(answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(waiting.size()));
  return answers;
}

// Sends every statement before reading any answer, which saves a round trip for each one after the
// first. The answers match the sends by position, and a statement that fails does not stop those
// after it.
std::vector<std::string> TZRKDatabase0::RunSends(const std::vector<TSend>& sends) {
  std::vector<std::string> answers(sends.size());
  if (sends.empty()) return answers;
  // Fills only the answers that are still empty. It therefore serves to refuse everything at the
  // start and, at the end, to account for what was not sent or not read.
  auto fail_all = [&](std::string_view message) {
    for (size_t i = 0; i < sends.size(); ++i)
      if (answers[i].empty()) answers[i] = Failed(*sends[i].dataset, *sends[i].statement, sends[i].prefix, sends[i].open, message);
    return answers;
  };
  if (open_units_ > 0 && !unit_broken_.empty()) return fail_all(unit_broken_);
  // Rows read ahead are of the moment before whatever is sent now.
  read_ahead_.clear();
  MYSQL* handle = connection_->handle;
  if (!connected_ || !handle) {
    // The transaction went with the connection. Marking the unit broken keeps its later statements
    // from running as if the earlier ones were still in force.
    if (open_units_ > 0) unit_broken_ = "Not connected: the transaction was lost";
    return fail_all("Not connected");
  }
  // The start of the unit's transaction goes in the round trip of reads: a
  // read that runs without it, should it fail, changes nothing. Before
  // anything else it goes on its own.
  const bool start_ahead = start_pending_ && std::all_of(sends.begin(), sends.end(), [](const TSend& send) {
    // The reference comment is held apart in the prefix, so it does not hide the first word here.
    // A SELECT sent together with an UPDATE fails this test, and the start then takes a round trip
    // of its own.
    return send.open && StartsWithWord(send.statement->sql, "SELECT");
  });
  if (start_ahead) {
    start_pending_ = false;
    LogStatement("", StartStatement());
    // Only sends; the answer is read after the statements are sent, and before theirs, because
    // answers come in the order of the commands.
    if (mysql_send_query(handle, kStartTransaction.data(), kStartTransaction.size()) != 0) {
      unit_broken_ = mysql_error(handle);
      if (IsConnectionLost(mysql_errno(handle))) connected_ = false;
      return fail_all(unit_broken_);
    }
  } else if (!SendPendingStart()) {
    return fail_all(unit_broken_);
  }
  ++round_trips_;
  size_t sent = 0;
  for (const TSend& send : sends) {
    std::string text = send.prefix + send.statement->sql;
    LogStatement(send.prefix, *send.statement);
    ++statements_sent_;
    // Nothing after a statement that could not be sent is tried. "sent" counts the commands that
    // owe an answer, and the remaining ones get theirs from fail_all at the end.
    if (mysql_send_query(handle, text.data(), text.size()) != 0) {
      answers[sent] = FailedOnServer(*send.dataset, *send.statement, send.prefix, send.open);
      break;
    }
    ++sent;
  }
  // Every answer sent for is read, a failed one too, so that the connection
  // is ready for the next command.
  std::string not_started;
  // If the start was refused, the reads have run outside a transaction. Their answers are still
  // taken off the connection below, but reported as failures.
  if (start_ahead && connected_ && mysql_read_query_result(handle) != 0) {
    not_started = unit_broken_ = mysql_error(handle);
    if (IsConnectionLost(mysql_errno(handle))) connected_ = false;
  }
  for (size_t i = 0; i < sent && connected_; ++i) {
    const TSend& send = sends[i];
    // The server treats each command on its own, so the loop goes on to the next answer. It ends
    // early only when FailedOnServer finds the connection lost.
    if (mysql_read_query_result(handle) != 0) {
      answers[i] = FailedOnServer(*send.dataset, *send.statement, send.prefix, send.open);
      continue;
    }
    MYSQL_RES* result = mysql_store_result(handle);
    // No result although the statement has columns means that reading the rows failed; without
    // columns it is simply a statement that returns none.
    if (!result && mysql_field_count(handle) != 0) {
      answers[i] = FailedOnServer(*send.dataset, *send.statement, send.prefix, send.open);
      continue;
    }
    // The rows are released unseen, so no caller takes data read outside the transaction for data
    // read inside it.
    if (!not_started.empty()) {
      if (result) mysql_free_result(result);
      answers[i] = Failed(*send.dataset, *send.statement, send.prefix, send.open, not_started);
      continue;
    }
    // Both numbers describe the answer just read and must be taken before the next one replaces
    // them. For a statement with rows the affected count is set to 0.
    if (send.query) send.query->SetCommandResult(result ? 0 : mysql_affected_rows(handle), mysql_insert_id(handle));
    if (result) {
      if (send.open) FillDataset(*send.dataset, result);
      mysql_free_result(result);
    } else if (send.open) {
      // A statement without rows opens an empty dataset.
      send.dataset->Close();
      send.dataset->ClearFields();
      send.dataset->Open();
    }
    answers[i] = "OK";
  }
  // Those left unread: the connection was lost on the way.
  return fail_all(connected_ ? "Not sent" : "Lost connection to the server");
}

bool TZRKDatabase0::SendPendingStart() {
  if (!start_pending_) return true;
  // Cleared before sending, so a start that fails is not tried again: the unit is broken instead,
  // and false tells the caller to send nothing.
  start_pending_ = false;
  MYSQL* handle = connection_->handle;
  LogStatement("", StartStatement());
  ++round_trips_;
  if (mysql_real_query(handle, kStartTransaction.data(), kStartTransaction.size()) == 0) return true;
  unit_broken_ = mysql_error(handle);
  if (IsConnectionLost(mysql_errno(handle))) connected_ = false;
  return false;
}

std::string TZRKDatabase0::Run(TQuery* query, TDataset& dataset, const TSqlStatement& statement,
                               std::string_view prefix, bool open) {
  // RunTogether returns one answer for each send given, so front() is there even when waiting
  // writes went along.
  return RunTogether({{query, &dataset, &statement, std::string(prefix), open}}).front();
}

std::string TZRKDatabase0::OpenDatasetParams(TDataset& dataset, std::string_view sql, std::string_view filter,
                                             std::string_view current_id, std::string_view reference,
                                             const TZRKUserSesionParams& params, const TSqlParams& extra) {
  EnsureClientLibrary();
  if (!connection_) return "Error: ZRKDBConnection not defined";
  // In-memory tables need no connection, so none is made for them.
  if (auto* table = dynamic_cast<TVirtualTable*>(&dataset)) {
    // An empty filter also removes the one an earlier call left on the table.
    if (!filter.empty()) {
      table->SetFilterText(std::string(filter), true);
      table->SetFiltered(true);
    } else {
      table->SetFiltered(false);
      table->SetFilterText("", true);
    }
    table->Open();
    return "OK";
  }
  auto* query = dynamic_cast<TQuery*>(&dataset);
  if (!query) {
    dataset.Open();
    return "OK";
  }
  // Inside a unit no connection is made, as its transaction would be missing there; RunSends then
  // refuses the statement and breaks the unit.
  if (!connected_ && open_units_ == 0) DBConnect();
  std::string_view text = Trim(sql);
  // Without a text the query's own SQL is run again. It is trimmed and translated like any other.
  if (text.empty()) text = Trim(query->SQL());
  TSqlStatement statement = SQLTranslate(text, filter, current_id, params, extra);
  std::string comment = ReferenceComment(reference);
  if (!statement.error.empty()) return statement.error + " SQL:" + comment + std::string(text);
  if (statement.sql.empty()) return "Error:";
  query->SetSQL(comment + statement.sql);
  // The comment travels apart from the statement, so that RunSends can see the statement's first
  // word and the log shows both.
  return Run(query, dataset, statement, comment, true);
}

std::string TZRKDatabase0::OpenDataset(TDataset& dataset, std::string_view sql, std::string_view filter,
                                       std::string_view current_id, std::string_view reference,
                                       const TSqlParams& extra) {
  return OpenDatasetParams(dataset, sql, filter, current_id, reference, params_, extra);
}

std::string TZRKDatabase0::ExecuteQueryParams(TQuery& query, std::string_view sql,
                                              const TZRKUserSesionParams& params, const TSqlParams& extra) {
  EnsureClientLibrary();
  if (!connection_) return "Error: ZRKDBConnection not defined";
  if (!connected_ && open_units_ == 0) DBConnect();
  std::string_view text = Trim(sql);
  if (text.empty()) text = Trim(query.SQL());
  TSqlStatement statement = SQLTranslate(text, "", "", params, extra);
  if (!statement.error.empty()) return statement.error + " SQL:" + std::string(text);
  if (statement.sql.empty()) return "Error:";
  query.SetSQL(statement.sql);
  // Not opened: rows that come are read off the connection and dropped, and the query receives
  // only the affected count and the insert id.
  return Run(&query, query, statement, "", false);
}

std::string TZRKDatabase0::ExecuteQuery(TQuery& query, std::string_view sql, const TSqlParams& extra) {
  if (!connected_ && connection_ && open_units_ == 0) DBConnect();
  return ExecuteQueryParams(query, sql, params_, extra);
}

// Translates the whole list before anything is sent, so one refusal stops them all: if the third
// of five is refused, none of the five runs. An empty return means that every one was translated.
std::string TZRKDatabase0::TranslateEach(const std::vector<TDialectStatement>& statements,
                                         std::vector<TSqlStatement>& translated) {
  EnsureClientLibrary();
  if (!connection_) return "Error: ZRKDBConnection not defined";
  if (!connected_ && open_units_ == 0) DBConnect();
  for (const TDialectStatement& statement : statements) {
    const std::string_view text = Trim(statement.sql);
    // The reference is used only within this pass, since the next addition may move the elements.
    const TSqlStatement& done = translated.emplace_back(SQLTranslate(text, "", "", params_, statement.params));
    if (!done.error.empty()) return done.error + " SQL:" + std::string(text);
    if (done.sql.empty()) return "Error:";
  }
  return "";
}

// Returns "OK" or the first failure in the order of the commands. A failure on the server does not
// undo or stop the other commands; when answers are asked for, each one shows its own outcome.
std::string TZRKDatabase0::ExecuteTogether(const std::vector<TDialectStatement>& commands,
                                           std::vector<TAnswer>* answers) {
  TQuery query("ExecuteQuery");
  if (commands.size() == 1 && !answers) return ExecuteQuery(query, commands.front().sql, commands.front().params);
  if (answers) answers->resize(commands.size());
  std::vector<TSqlStatement> statements;
  if (std::string refused = TranslateEach(commands, statements); !refused.empty()) {
    // Nothing was sent, so each answer carries the same refusal, those of commands that translated
    // well included.
    if (answers)
      for (TAnswer& answer : *answers) answer.result = refused;
    return refused;
  }
  // A command with a query of its own answers into it, as OpenDataset and
  // ExecuteQuery answer (a failure names that query); the others share one.
  std::vector<TSend> sends;
  sends.reserve(statements.size());
  for (size_t i = 0; i < statements.size(); ++i) {
    TQuery* own = answers ? (*answers)[i].query : nullptr;
    if (own) own->SetSQL(statements[i].sql);
    // The sends point into "statements", which no longer grows at this stage. A command with its
    // own query is opened, so its rows can be read; rows for the shared query are dropped.
    sends.push_back({own ? own : &query, own ? own : &query, &statements[i], "", own != nullptr});
  }
  std::string failure;
  std::vector<std::string> done = RunTogether(sends);
  for (size_t i = 0; i < done.size(); ++i) {
    if (done[i] != "OK" && failure.empty()) failure = done[i];
    if (answers) (*answers)[i].result = std::move(done[i]);
  }
  return failure.empty() ? "OK" : failure;
}

// A read that cannot be translated gets its own error, while the others are still sent. The
// answers keep the order of the reads.
std::vector<std::string> TZRKDatabase0::OpenTogether(const std::vector<TOpenRead>& reads) {
  EnsureClientLibrary();
  if (!connection_) return std::vector<std::string>(reads.size(), "Error: ZRKDBConnection not defined");
  if (!connected_ && open_units_ == 0) DBConnect();
  std::vector<std::string> answers(reads.size());
  // Sized at once and not grown, because the sends keep pointers to its elements.
  std::vector<TSqlStatement> statements(reads.size());
  std::vector<TSend> sends;
  std::vector<size_t> sent;  // the read of each send
  for (size_t i = 0; i < reads.size(); ++i) {
    const TOpenRead& read = reads[i];
    const std::string_view text = Trim(read.sql);
    statements[i] = SQLTranslate(text, "", read.current_id, params_, read.params);
    std::string comment = ReferenceComment(read.reference);
    if (!statements[i].error.empty()) {
      answers[i] = statements[i].error + " SQL:" + comment + std::string(text);
    } else if (statements[i].sql.empty()) {
      answers[i] = "Error:";
    } else {
      read.query->SetSQL(comment + statements[i].sql);
      sends.push_back({read.query, read.query, &statements[i], std::move(comment), true});
      sent.push_back(i);
    }
  }
  // Rows read ahead stand in only for the complete list, so a single refused read sends the others
  // to the server.
  if (!read_ahead_.empty() && sent.size() == reads.size() && TakeReadAhead(sends)) {
    for (size_t i : sent) answers[i] = "OK";
    return answers;
  }
  std::vector<std::string> done = RunTogether(sends);
  // Puts each answer back at its read's place: if the second of three is refused, "sent" holds 0
  // and 2, and the second answer goes to the third read.
  for (size_t i = 0; i < sent.size(); ++i) answers[sent[i]] = std::move(done[i]);
  return answers;
}

// Queues reads that ExecuteJoined sends behind its command, so that OpenTogether can later answer
// them without a round trip. It is all or nothing: one unsuitable read returns early and leaves
// the queue as it was.
void TZRKDatabase0::ReadBehindCommit(const std::vector<TOpenRead>& reads) {
  std::vector<TReadBehind> queued;
  for (const TOpenRead& read : reads) {
    TSqlStatement statement = SQLTranslate(Trim(read.sql), "", read.current_id, params_, read.params);
    // Sent behind a COMMIT it runs outside the next unit: a statement other
    // than a SELECT, or a read that locks (which would hold nothing there),
    // is left to that unit.
    if (!statement.error.empty() || !StartsWithWord(statement.sql, "SELECT") || LocksWhatItReads(statement.sql))
      return;
    std::string prefix = ReferenceComment(read.reference);
    // The rows need a query of their own to land in, as the one that will ask for them is not
    // known yet.
    auto rows = std::make_unique<TQuery>("ReadBehindCommit");
    rows->SetSQL(prefix + statement.sql);
    queued.push_back({std::move(statement), std::move(prefix), std::move(rows)});
  }
  reads_behind_ = std::move(queued);
}

bool TZRKDatabase0::TakeReadAhead(const std::vector<TSend>& sends) {
  std::vector<TReadBehind> ahead;
  // Taken out at once, so rows read ahead get a single chance: used now or dropped, whatever the
  // checks below say.
  ahead.swap(read_ahead_);
  // An unchanged count proves that no statement was sent after these reads. A write still waiting
  // also rules them out, because the reads asked for now would have come after it.
  if (ahead.size() != sends.size() || statements_sent_ != read_ahead_at_ || !waiting_writes_.empty() ||
      !connected_ || (open_units_ > 0 && !unit_broken_.empty()))
    return false;
  // Prefix and text must match exactly and in the same order. This is settled for the whole list
  // before any dataset is touched, so a mismatch in the last one leaves them all as they were.
  for (size_t i = 0; i < sends.size(); ++i)
    if (sends[i].prefix != ahead[i].prefix || sends[i].statement->sql != ahead[i].statement.sql) return false;
  for (size_t i = 0; i < sends.size(); ++i) {
    TQuery& rows = *ahead[i].rows;
    if (sends[i].query) sends[i].query->SetCommandResult(rows.RowsAffected(), rows.LastInsertId());
    TDataset& dataset = *sends[i].dataset;
    std::string name = dataset.Name();
    // Moves only the dataset part, with fields and rows; the caller's query keeps its own SQL. The
    // name moves along too, which is why the caller's is saved before and put back after.
    dataset = std::move(static_cast<TDataset&>(rows));
    dataset.SetName(std::move(name));
  }
  return true;
}

// Builds one command from the head, every statement followed by ";", and the tail: "a" and "b"
// give head + "a;b;" + tail. The reads queued by ReadBehindCommit go in the same round trip, after
// it.
std::string TZRKDatabase0::ExecuteJoined(std::string_view head, const std::vector<TDialectStatement>& statements,
                                         std::string_view tail) {
  std::vector<TSqlStatement> parts;
  if (std::string refused = TranslateEach(statements, parts); !refused.empty()) return refused;
  size_t size = head.size() + tail.size();
  bool secret = false;  // then what is shown of the command shows none of it
  for (const TSqlStatement& part : parts) {
    secret = secret || !part.display.empty();
    size += part.sql.size() + 1;
  }
  TSqlStatement joined;
  joined.sql.reserve(size);
  joined.sql += head;
  for (const TSqlStatement& part : parts) (joined.sql += part.sql) += ';';
  joined.sql += tail;
  // Built from the masked parts only when one of them holds a secret. Left empty otherwise, it
  // lets error messages through unmasked.
  if (secret) {
    joined.display += head;
    for (const TSqlStatement& part : parts) (joined.display += part.Shown()) += ';';
    joined.display += tail;
  }
  TQuery query("ExecuteJoined");
  std::vector<TReadBehind> behind;
  // The queue serves this one command and is emptied even if the command fails.
  behind.swap(reads_behind_);
  std::vector<TSend> sends = {{&query, &query, &joined, "", false}};
  for (TReadBehind& read : behind)
    sends.push_back({read.rows.get(), read.rows.get(), &read.statement, read.prefix, true});
  const std::vector<std::string> answers = RunTogether(sends);
  // The rows are kept only when the command and every read behind it succeeded; after a failed
  // commit they would show a state that the caller does not expect.
  if (!behind.empty() &&
      std::all_of(answers.begin(), answers.end(), [](const std::string& answer) { return answer == "OK"; })) {
    // Must follow RunTogether, which clears the rows read ahead when it sends and raises the count
    // stored on the next line.
    read_ahead_ = std::move(behind);
    read_ahead_at_ = statements_sent_;
  }
  // Only the command's own answer is returned. A failed read behind it is not reported, as the
  // next unit simply reads again.
  return answers.front();
}

// Runs a statement with exactly one "?" through the prepared interface, handing the blob over in
// pieces, so memory use does not grow with its size. It does not pass through RunSends and
// therefore repeats that method's checks on unit and connection.
std::string TZRKDatabase0::ExecuteWithStreamedBlob(std::string_view sql, const TSqlParams& extra,
                                                  const TBlobReader& read) {
  EnsureClientLibrary();
  if (!connection_) return "Error: ZRKDBConnection not defined";
  // As for every statement: inside a unit whose connection or transaction
  // is gone nothing more runs, and no new connection is made behind it.
  if (open_units_ > 0 && !unit_broken_.empty()) return "Error: " + unit_broken_ + " SQL:" + std::string(sql);
  if (!connected_ && open_units_ == 0) DBConnect();
  TSqlStatement statement = SQLTranslate(Trim(sql), "", "", params_, extra);
  if (!statement.error.empty()) return statement.error + " SQL:" + std::string(sql);
  LogStatement("", statement);
  MYSQL* handle = connection_->handle;
  if (!connected_ || !handle) {
    if (open_units_ > 0) unit_broken_ = "Not connected: the transaction was lost";
    return "Error: Not connected SQL:" + statement.Shown();
  }
  struct StatementCloser {
    void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
  };
  // What RunSends would have put first has to go out here: the waiting writes, then the start if
  // it is still owed. Otherwise this statement would overtake them or run outside the transaction.
  if (!SendWaitingWrites() || !SendPendingStart()) return "Error: " + unit_broken_ + " SQL:" + statement.Shown();
  std::unique_ptr<MYSQL_STMT, StatementCloser> stmt(mysql_stmt_init(handle));
  // Does for this path what FailedOnServer does for the others, without a dataset to close.
  auto fail = [&](const char* message) {
    std::string shown = statement.display.empty() ? std::string(message) : MaskQuotedValues(message);
    unsigned int error = mysql_errno(handle);
    if (IsConnectionLost(error)) connected_ = false;
    if (open_units_ > 0 && (IsConnectionLost(error) || error == ER_LOCK_DEADLOCK || error == ER_LOCK_WAIT_TIMEOUT))
      unit_broken_ = message;
    return "Error: " + shown + " SQL:" + statement.Shown();
  };
  if (!stmt) return fail("Cannot create a statement");
  // Raising the count also makes TakeReadAhead refuse rows read before this statement.
  ++statements_sent_;
  round_trips_ += 2;  // the prepare and the execution
  if (mysql_stmt_prepare(stmt.get(), statement.sql.data(), statement.sql.size()) != 0)
    return fail(mysql_stmt_error(stmt.get()));
  // Only one binding is passed below and the data goes to parameter 0, so any other count is
  // refused before the binding is read.
  if (mysql_stmt_param_count(stmt.get()) != 1) return "Error: the statement needs one blob parameter SQL:" + statement.Shown();
  // Only the type is bound, without a buffer, because the content follows as long data.
  MYSQL_BIND bind{};
  bind.buffer_type = MYSQL_TYPE_LONG_BLOB;
  if (mysql_stmt_bind_param(stmt.get(), &bind) != 0) return fail(mysql_stmt_error(stmt.get()));
  std::vector<char> chunk(1 << 20);
  bool sent = false;
  // The reader returns how many bytes it put into the chunk, and 0 ends the blob. Each piece is
  // added to those sent before it.
  for (size_t got; (got = read(chunk.data(), chunk.size())) > 0;) {
    if (mysql_stmt_send_long_data(stmt.get(), 0, chunk.data(), static_cast<unsigned long>(got)) != 0)
      return fail(mysql_stmt_error(stmt.get()));
    sent = true;
  }
  // An empty blob still needs its (empty) long data, else it would be NULL.
  if (!sent && mysql_stmt_send_long_data(stmt.get(), 0, "", 0) != 0) return fail(mysql_stmt_error(stmt.get()));
  if (mysql_stmt_execute(stmt.get()) != 0) return fail(mysql_stmt_error(stmt.get()));
  return "OK";
}

// A claim that is missing leaves its parameter unchanged, while one that is present but empty
// clears it.
void TZRKDatabase0::AssignFromClaims(const std::map<std::string, std::string>& claims) {
  auto take = [&](const char* name, std::string& field) {
    if (auto it = claims.find(name); it != claims.end()) field = it->second;
  };
  take("GlobalDatabase", params_.GlobalDatabase);
  take("EntityDatabase", params_.EntityDatabase);
  take("EntityId", params_.EntityId);
  take("CompanyId", params_.CompanyId);
  take("UserId", params_.UserId);
  take("BusinessUnitId", params_.BusinessUnitId);
  take("UserLanguage", params_.UserLanguage);
}

}  // namespace brulon
