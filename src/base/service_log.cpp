#include "base/service_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace brulon {
namespace {

constexpr std::string_view kErrorWord = "Error: ";
constexpr std::string_view kWarningWord = "Warning: ";

struct ServiceLog {
  std::mutex mutex;
  std::FILE* file = nullptr;
  std::filesystem::path path;
  size_t lost = 0;  // lines the file refused (a full disk) since it last took one
};

// The run of this thread, while a TRunLogScope holds it.
struct RunOfThread {
  bool holding = false;
  std::vector<std::string> marks;  // whole lines with their line ends
  int errors = 0;
  std::string entity;  // of the run, named on the lines that do not name it
};
thread_local RunOfThread run_of_thread;

// Never destroyed: worker threads may still write while the process exits.
ServiceLog& TheLog() {
  static ServiceLog* log = new ServiceLog;
  return *log;
}

}  // namespace

std::string WithoutErrorWord(std::string_view text) {
  if (text.substr(0, kErrorWord.size()) == kErrorWord) text.remove_prefix(kErrorWord.size());
  return std::string(text);
}

namespace {

// An error's text as its line shows it: the reasons it quotes (a row's
// outcome, a session's answer) carry an "Error: " of their own after a ":"
// or a "|", which the line's level already says.
std::string WithoutQuotedErrorWords(std::string_view msg) {
  std::string text(msg);
  for (size_t at = text.find(kErrorWord); at != std::string::npos; at = text.find(kErrorWord, at)) {
    const bool quoted = (at >= 2 && text.compare(at - 2, 2, ": ") == 0) || (at >= 1 && text[at - 1] == '|');
    if (!quoted) {
      at += kErrorWord.size();
      continue;
    }
    size_t end = at + kErrorWord.size();
    while (end < text.size() && text[end] == ' ') ++end;
    text.erase(at, end - at);
  }
  return text;
}

}  // namespace

std::string FormatLogLine(TDateTime at, TLogLevel level, std::string_view msg) {
  TDateParts p = DecodeDateTime(at);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d : %02d:%02d:%02d | ", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  std::string line = stamp;
  const std::string_view word = level == TLogLevel::Error     ? kErrorWord
                                : level == TLogLevel::Warning ? kWarningWord
                                                              : std::string_view("Info: ");
  line += word;
  if (level != TLogLevel::Info && msg.substr(0, word.size()) == word) msg.remove_prefix(word.size());
  const std::string shown = level == TLogLevel::Error ? WithoutQuotedErrorWords(msg) : std::string(msg);
  msg = shown;
  line.reserve(line.size() + msg.size());
  for (size_t i = 0; i < msg.size(); ++i) {
    char c = msg[i];
    if (c == '\r' && i + 1 < msg.size() && msg[i + 1] == '\n') ++i;
    line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  return line;
}

namespace {

// The log for appending, made readable by its owner and group only: it
// names companies, files and failures that are not everyone's to read.
std::FILE* OpenForAppending(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return nullptr;
  std::FILE* opened = ::fdopen(fd, "a");
  if (!opened) ::close(fd);
  return opened;
}

}  // namespace

void OpenServiceLog(const std::filesystem::path& file) {
  std::FILE* opened = OpenForAppending(file);
  if (!opened) throw std::runtime_error("Cannot open the service log " + file.string());
  ServiceLog& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.file) std::fclose(log.file);
  log.file = opened;
  log.path = file;
}

void CloseServiceLog() {
  ServiceLog& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
  log.path.clear();
}

bool ReopenServiceLog() {
  ServiceLog& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (!log.file) return false;
  std::FILE* opened = OpenForAppending(log.path);
  if (!opened) return false;
  std::fclose(log.file);
  log.file = opened;
  return true;
}

std::filesystem::path ServiceLogFile() {
  ServiceLog& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.path;
}

namespace {

std::string WholeLine(TLogLevel level, std::string_view msg) {
  // While the runs of several entities share the log, a line of a run that
  // does not name its entity says whose it is.
  const std::string& entity = run_of_thread.entity;
  std::string line = entity.empty() || msg.find(entity) != std::string_view::npos
                         ? FormatLogLine(Now(), level, msg)
                         : FormatLogLine(Now(), level, std::string(msg) + " (entity " + entity + ")");
  line.push_back('\n');
  return line;
}

void WriteLines(const std::vector<std::string>& lines) {
  ServiceLog& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  std::FILE* out = log.file ? log.file : stderr;
  if (log.file && log.lost > 0) {
    // The file takes lines again: it says first how many it lost.
    const std::string note = WholeLine(
        TLogLevel::Error, std::to_string(log.lost) + " lines of the service log were lost: it could not be written");
    std::fwrite(note.data(), 1, note.size(), out);
  }
  bool written = true;
  for (const std::string& line : lines) written = std::fwrite(line.data(), 1, line.size(), out) == line.size() && written;
  written = std::fflush(out) == 0 && written;
  if (!log.file) return;
  if (written) {
    log.lost = 0;
    return;
  }
  // A log that cannot be written (its disk full) is said once on stderr,
  // which a service manager keeps, instead of losing its lines in silence.
  if (log.lost == 0)
    std::fprintf(stderr, "The service log %s cannot be written (%s): its lines are lost until it can\n",
                 log.path.c_str(), std::generic_category().message(errno).c_str());
  log.lost += lines.size();
  std::clearerr(out);
}

}  // namespace

void WriteLog(std::string_view msg, std::string_view kind) {
  TLogLevel level = kind == "Err" ? TLogLevel::Error : TLogLevel::Info;
  if (kind == "Warn" || (level == TLogLevel::Info && msg.substr(0, kWarningWord.size()) == kWarningWord))
    level = TLogLevel::Warning;
  RunOfThread& run = run_of_thread;
  if (level == TLogLevel::Error) ++run.errors;
  // The marks held so far come first: they say where the run was.
  std::vector<std::string> lines;
  lines.swap(run.marks);
  lines.push_back(WholeLine(level, msg));
  WriteLines(lines);
}

void WriteTraceLog(std::string_view msg) {
  RunOfThread& run = run_of_thread;
  if (run.holding) {
    run.marks.push_back(WholeLine(TLogLevel::Info, msg));
    return;
  }
  WriteLines({WholeLine(TLogLevel::Info, msg)});
}

TRunLogScope::TRunLogScope(std::string entity) {
  run_of_thread.holding = true;
  run_of_thread.marks.clear();
  run_of_thread.errors = 0;
  run_of_thread.entity = std::move(entity);
}

TRunLogScope::~TRunLogScope() {
  run_of_thread.holding = false;
  run_of_thread.marks.clear();
  run_of_thread.entity.clear();
}

int TRunLogScope::Errors() const { return run_of_thread.errors; }

}  // namespace brulon
