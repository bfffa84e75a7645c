/*
 * Converts a workbook held in memory to PDF by writing it to a scratch folder, running an outside
 * program on it and reading back the file it leaves. XlsStreamToPdfStream drives the steps in
 * order: copy the settings, find the program, name the input by its detected format, run the
 * child, check the output. Input, profile, log and result share one folder that lives as long as
 * the call, so log text needed for an error is copied into the exception first. Calls share only
 * the settings, guarded by a mutex.
 */
#include "office/xls_pdf.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "office/spreadsheet_workbook.h"
#include "base/strings.h"

extern char** environ;

namespace brulon {
namespace fs = std::filesystem;

namespace {

std::mutex g_settings_mutex;
TPdfConverterSettings g_settings;

class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string, which then holds the
    // folder's real name.
    std::string pattern = (fs::temp_directory_path() / "brulon-pdf-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("XlsStreamToPdfStream: cannot create a temporary folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    // A failed removal is ignored, because an exception leaving a destructor would end the
    // program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The program's path: as given when it holds a "/", else the first
// executable of that name in PATH; empty when there is none.
fs::path FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? fs::path(program) : fs::path();
  const char* path = getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty entries are skipped: "/usr/bin::/bin" gives "/usr/bin", "" and "/bin", and only the
    // first and last are tried.
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / program;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // The last entry has no colon. Leaving here matters because npos + 1 wraps to 0, which would
    // remove nothing and repeat the same entry forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// A file: URL of a local folder, with the characters a URL cannot hold
// percent-encoded.
std::string FileUrl(const fs::path& folder) {
  static const char* kHex = "0123456789ABCDEF";
  std::string url = "file://";
  // Bytes are taken unsigned so that those from 0x80 up index kHex correctly; a space (0x20)
  // becomes "%20".
  for (unsigned char c : folder.string()) {
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

// A log that cannot be opened yields an empty text, so the caller's own error still gets through.
std::string LogTail(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::string(Trim(RightCharacters(text, 400)));
}

// Runs the converter and waits for it within the time limit; the whole
// process group is killed when the limit passes.
void RunConverter(const std::vector<std::string>& args, const fs::path& log, int timeout_seconds) {
  // The pointers borrow the strings of `args`, which must stay unchanged until the spawn; the
  // closing null marks the end of the list.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added: output must already point at the log when errors are
  // duplicated onto it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new group numbered like its pid, which the kill(-pid)
  // below relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] must already be resolved; it returns the error
  // number instead of setting errno.
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("XlsStreamToPdfStream: cannot start " + args[0] + ": " + strerror(rc));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  while (true) {
    // WNOHANG answers 0 while the child runs; that and an interrupted call both go on to the
    // deadline check.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("XlsStreamToPdfStream: lost the converter process");
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      // Collects the killed child so that it does not stay behind as a zombie.
      waitpid(pid, &status, 0);
      throw std::runtime_error("XlsStreamToPdfStream: the converter took more than " +
                               std::to_string(timeout_seconds) + " s and was stopped");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string code = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status));
    throw std::runtime_error("XlsStreamToPdfStream: the converter failed (" + code + "): " + LogTail(log));
  }
}

}  // namespace

TPdfConverterSettings PdfConverterSettings() {
  // The copy is made under the lock, so a running conversion keeps the settings it began with.
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  return g_settings;
}

void SetPdfConverterSettings(const TPdfConverterSettings& settings) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_settings = settings;
}

bool XlsStreamToPdfStream(TMemoryStream& xls_stream, TMemoryStream& pdf_stream) {
  TPdfConverterSettings settings = PdfConverterSettings();
  xls_stream.SetPosition(0);
  fs::path program = FindProgram(settings.program);
  if (program.empty())
    throw std::runtime_error("XlsStreamToPdfStream: the PDF converter '" + settings.program +
                             "' (LibreOffice) is not installed; the workbook cannot be rendered as PDF");
  if (xls_stream.Size() == 0) throw std::runtime_error("XlsStreamToPdfStream: the workbook stream is empty");

  const char* extension = "csv";
  switch (TXlsWorkbook::DetectFormat(xls_stream.Bytes())) {
    case TWorkbookFormat::Xlsx: extension = "xlsx"; break;
    case TWorkbookFormat::Xls: extension = "xls"; break;
    case TWorkbookFormat::Csv: break;
  }
  ScratchFolder scratch;
  // The fixed base name determines the result's name: "workbook.xlsx" comes back as
  // "out/workbook.pdf".
  fs::path input = scratch.Path() / (std::string("workbook.") + extension);
  fs::path out_dir = scratch.Path() / "out";
  fs::create_directories(out_dir);
  {
    std::ofstream out(input, std::ios::binary);
    out.write(xls_stream.Bytes().data(), static_cast<std::streamsize>(xls_stream.Size()));
    if (!out) throw std::runtime_error("XlsStreamToPdfStream: cannot write the workbook to a temporary file");
  }
  // A profile of its own per run: two conversions at once never share one,
  // and nothing of the server account's profile is read or changed.
  std::vector<std::string> args = {program.string(),
                                   "-env:UserInstallation=" + FileUrl(scratch.Path() / "profile"),
                                   "--headless", "--norestore", "--nolockcheck",
                                   "--convert-to", "pdf", "--outdir", out_dir.string(), input.string()};
  // A limit of zero or less counts as one second.
  RunConverter(args, scratch.Path() / "converter.log", std::max(1, settings.timeout_seconds));

  fs::path pdf = out_dir / "workbook.pdf";
  std::error_code ec;
  // Exit code 0 alone does not prove that a PDF exists. `pdf_stream` is written only after this
  // check, so the failures above leave it untouched.
  if (!fs::exists(pdf, ec) || fs::file_size(pdf, ec) == 0)
    throw std::runtime_error("XlsStreamToPdfStream: the converter produced no PDF: " +
                             LogTail(scratch.Path() / "converter.log"));
  pdf_stream.Write(ReadFileBytes(pdf));
  xls_stream.SetPosition(0);
  return true;
}

}  // namespace brulon
