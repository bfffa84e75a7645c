#pragma once
// The process-wide service log: one text file shared by the host, the dealer
// and every worker thread. Each entry is one whole line
// "yyyy-mm-dd : hh:nn:ss | Info: message", written and flushed under one
// lock, so lines of different threads never mix.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/date_time.h"

namespace brulon {

enum class TLogLevel { Info, Warning, Error };

// Opens (creating or appending to) the log file; later lines go there.
// Throws std::runtime_error when the file cannot be opened. Until a file is
// opened, lines go to standard error.
void OpenServiceLog(const std::filesystem::path& file);
// Closes the file; later lines go to standard error.
void CloseServiceLog();
// Opens the log's file again by its name (after logrotate moved it away);
// the old file stays in use when the new one cannot be opened. True when
// the file is open again.
bool ReopenServiceLog();
// The file the log writes to; empty when none is open.
std::filesystem::path ServiceLogFile();

// Writes `msg` at level Error when `kind` is exactly "Err", at Warning when
// it is "Warn" or the text begins with "Warning: ", else at Info, stamped
// with Now(). Line breaks inside `msg` become blanks, so that one entry
// stays one line. A text that begins with its level's word of its own (a
// session's "Error: ") is written with the word once.
void WriteLog(std::string_view msg, std::string_view kind = "Info");

// A progress mark of a run (an add-on's "Ln ..." lines): written at once,
// except on a thread inside a TRunLogScope, which keeps its marks and writes
// them just before the next other line of that thread, with their own
// times; marks that no other line follows are dropped at the scope's end,
// so a run that did nothing worth a line leaves none of them.
void WriteTraceLog(std::string_view msg);

// An entity's run on its worker thread: holds the thread's progress marks
// and counts the errors the thread logs; given the entity's id, its lines
// that do not name it end with " (entity <id>)". One at a time on a thread.
class TRunLogScope {
 public:
  explicit TRunLogScope(std::string entity = {});
  ~TRunLogScope();
  TRunLogScope(const TRunLogScope&) = delete;
  TRunLogScope& operator=(const TRunLogScope&) = delete;
  // Lines logged at level Error on this thread since the scope began.
  int Errors() const;
};

// `text` without a leading "Error: " (a session's failed answer), for a
// reason that is quoted inside another message or logged at level Error.
std::string WithoutErrorWord(std::string_view text);

// The text of one entry, without the line end.
std::string FormatLogLine(TDateTime at, TLogLevel level, std::string_view msg);

}  // namespace brulon
