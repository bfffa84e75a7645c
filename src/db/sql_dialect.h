#pragma once
// The SQL placeholder dialect: statements are written once with
// placeholders ("*database*", "*company*", "*currentid*", "*filter*", ...),
// [bracketed] identifiers and "*limit*", and translated just before they are
// sent, for the provider of the connection.
//
// Substitution is one pass over the statement: a substituted value is never
// scanned for placeholders again, and every value is made safe for the place
// it lands in: inside a quoted string it is escaped; as an identifier it must
// be a plain name; standing free it must be a number or a list of quoted
// literals (the "IN (*currentid*)" lists some callers build), whose items are
// escaped again. A value that fits none of these refuses the statement.

#include <string>
#include <string_view>
#include <vector>

#include "db/user_session_params.h"

namespace brulon {

enum class TZRKDBProviderName { ZRKMySQL, ZRKSQLServer, ZRKOracle, ZRKSQLite };

// "MYSQL", "MSSQL", "ORACLE", "SQLLITE".
std::string_view ProviderText(TZRKDBProviderName provider);

// How the value of a caller's own placeholder reaches SQL.
enum class TSqlParamKind {
  Value,       // data: escaped in a string, else a number or a quoted list
  Identifier,  // a database or column name: letters, digits, "_" and "$" only
  Table,       // a table of the schema registry (either database)
};

// A placeholder of the caller's own ("*year*", "**company**", "*date*"),
// substituted in the same single pass as the gateway's.
struct TSqlParam {
  std::string placeholder;
  std::string value;
  TSqlParamKind kind = TSqlParamKind::Value;
  bool secret = false;  // shown as *** wherever the statement is logged or reported
};
using TSqlParams = std::vector<TSqlParam>;

// A dialect statement with values of its own, for a command that sends
// several together (each is translated on its own, so their placeholders
// never meet).
struct TDialectStatement {
  std::string sql;
  TSqlParams params;
};

// A column of an insert whose value the server computes in the statement,
// from SQL of the code's own, never from data: the number that the counter
// step just before it in a compound statement took (NextNumberStepsAtCommit).
struct TComputedColumn {
  std::string column;
  std::string sql;
};

struct TSqlStatement {
  std::string sql;      // to send
  std::string display;  // when a secret was substituted: sql with it as ***
  std::string error;    // when not empty the statement is refused ("Error: ...")

  // The text for logs and error texts: never shows a secret value.
  const std::string& Shown() const { return display.empty() ? sql : display; }
};

struct TSqlTranslateOptions {
  TZRKDBProviderName provider = TZRKDBProviderName::ZRKMySQL;
  int query_limit_rows = 500;  // the number of "*limit*"
};

// The provider SQL of a dialect statement. "*filter*" is replaced first by
// `filter` ("1=1" when empty), which is SQL of the caller and is translated
// with the statement; then the values: "*currentid*" = current_id,
// "*company*", "*user*" and "*userid*", "*businessunit*", "*entityid*" from
// `params`, "*database*" and "*globaldatabase*" (identifiers), and `extra`.
// Then the dialect: "*limit*", "*limitmssql*", brackets, the markers of
// SQLPreFix, and every CR LF pair of the statement text as one blank.
TSqlStatement SQLTranslate(std::string_view sql, std::string_view filter, std::string_view current_id,
                           const TZRKUserSesionParams& params, const TSqlTranslateOptions& options = {},
                           const TSqlParams& extra = {});

// Protects a value that a caller splices into its own SQL text from the
// bracket translation and from comments: "[" "]" "\" "/*" "*/" become markers
// that the translation turns back. It does not quote or escape quotes; values
// from data go through placeholders instead.
std::string SQLPreFix(std::string_view value);

// The content of a MySQL string literal for `value`: the characters that
// mysql_real_escape_string escapes, escaped the same way.
void AppendMySqlEscaped(std::string& out, std::string_view value);
std::string MySqlEscaped(std::string_view value);

// True for a name that is safe unquoted and quoted alike: 1 to 64 letters,
// digits, "_" or "$".
bool IsPlainIdentifier(std::string_view name);

// The leading comment of a statement: "/*" + reference + "*/". The reference
// cannot close the comment ("*/" is removed) nor turn it into an executable
// comment ("!" at its start is moved off the start).
std::string ReferenceComment(std::string_view reference);

}  // namespace brulon
