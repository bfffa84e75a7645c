/*
 * Obtains a certificate by its number, from disk if the file there passes the checks, else by FTP,
 * else by HTTPS. Both downloads only gather bytes in memory and hand them to Keep, which alone
 * puts a file in place, after the same checks as for the file on disk. Each download method starts
 * with CheckNumber, which resets the status and refuses anything but a certificate number before
 * it can enter an address. Failures return false through Fail, which leaves the reason in the
 * status.
 */
#include "cfdi/seal/sat_certificate_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <system_error>

#include "net/http_client.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "cfdi/seal/certificate509.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSection = "SATCertificates";
// A certificate is a few kilobytes; a longer answer is no certificate.
constexpr size_t kMaxCertificateBytes = 64 * 1024;

// N's pieces 1-6, 7-12, 13-14, 15-16, 17-18, each followed by "/".
std::string RepositoryPieces(std::string_view number) {
  // Offsets count from zero. The number 12345678901234567890 gives "123456/789012/34/56/78/"; its
  // last two digits, 90, appear only in the file name.
  static constexpr struct {
    size_t from, length;
  } kPieces[] = {{0, 6}, {6, 6}, {12, 2}, {14, 2}, {16, 2}};
  std::string path;
  for (const auto& piece : kPieces) {
    // Keeps substr from throwing on a short number, which still gets all five slashes: "1234567"
    // gives "123456/7////".
    if (piece.from < number.size()) path += number.substr(piece.from, piece.length);
    path += '/';
  }
  return path;
}

// Outside text for a message: printable ASCII only, at most 40 characters.
std::string Printable(std::string_view text) {
  std::string out;
  // Works on bytes, so an accented letter in UTF-8 becomes two question marks.
  for (char c : text.substr(0, 40)) out += c >= 32 && c < 127 ? c : '?';
  return text.size() > 40 ? out + "..." : out;
}

struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The flag tells a transfer stopped for its size from one that failed for another reason.
struct Collected {
  std::string bytes;
  bool too_long = false;
};

// libcurl calls this for each piece of the body; returning less than it was given makes it stop.
// With 60000 bytes held, a piece of 6000 would pass the limit of 65536, so it is dropped and the
// transfer ends.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  if (collected->bytes.size() + size * count > kMaxCertificateBytes) {
    collected->too_long = true;
    return 0;  // aborts the transfer
  }
  collected->bytes.append(data, size * count);
  return size * count;
}

// Fetches an FTP file into memory; the error text, empty on success.
std::string FtpGet(const TSatCertificateSettings& settings, const std::string& url, std::string& bytes) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
  if (!handle) return "FTP client could not be created";
  CURL* curl = handle.get();
  Collected collected;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  // Limits the handle to FTP, whatever the configured host text does to the address. The string
  // form of the option exists from libcurl 7.85.0; the branch below serves older ones.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_FTP);
#endif
  curl_easy_setopt(curl, CURLOPT_USERNAME, "anonymous");
  curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.ftp_password.c_str());
  // One CWD per folder level, then RETR of the file.
  curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The option call is variadic and reads a long, hence the casts here and below.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
  CURLcode code = curl_easy_perform(curl);
  // Tested before the result code, since the deliberate stop also shows up there as a plain write
  // error.
  if (collected.too_long) return "the answer is too long for a certificate";
  if (code != CURLE_OK) {
    std::string message = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') message += std::string(" (") + error_buffer + ")";
    return message;
  }
  // Handed over only on success; after a failure the caller's string is unchanged.
  bytes = std::move(collected.bytes);
  return {};
}

}  // namespace

TSatCertificateSettings ReadSatCertificateSettings(std::string_view ini_text) {
  TSatCertificateSettings settings;
  auto text = [&](std::string_view key) { return IniTextReadString(ini_text, kSection, key, ""); };
  // A missing, unreadable, zero or negative value keeps the default. Zero matters most: libcurl
  // takes a total timeout of 0 as no limit at all.
  auto milliseconds = [&](std::string_view key, std::chrono::milliseconds& target) {
    auto value = ParseInteger(text(key));
    if (value && *value > 0) target = std::chrono::milliseconds(*value);
  };
  settings.ftp_host = text("FTPHost");
  settings.ftp_password = text("FTPPassword");
  settings.https_host = text("HTTPSHost");
  settings.ca_file = text("CAFile");
  milliseconds("ConnectTimeoutMs", settings.connect_timeout);
  milliseconds("TimeoutMs", settings.total_timeout);
  return settings;
}

// Does not check the number; the download methods do so before they build an address.
std::string SatCertificateFolder(std::string_view NoCertificado) {
  return "/Certificados/FEA/" + RepositoryPieces(NoCertificado);
}

std::string SatCertificateHttpsAddress(std::string_view host, std::string_view NoCertificado) {
  return "https://" + std::string(host) + "/rccf/" + RepositoryPieces(NoCertificado) + std::string(NoCertificado) +
         ".cer";
}

std::optional<fs::path> SatCertificateFile(std::string_view CertifPath, std::string_view NoCertificado) {
  if (!IsCertificateNumber(NoCertificado)) return std::nullopt;
  return fs::path(std::string(CertifPath) + std::string(NoCertificado) + ".cer");
}

// The error code overload does not throw. A result of 0 can also mean an empty file or one whose
// size cannot be read.
int64_t FileSizeOf(const fs::path& FileName) {
  std::error_code error;
  auto size = fs::file_size(FileName, error);
  return error ? 0 : static_cast<int64_t>(size);
}

TSatCertificateDownload::TSatCertificateDownload(TSatCertificateSettings settings, fs::path root_folder)
    : settings_(std::move(settings)), root_folder_(std::move(root_folder)) {}

bool TSatCertificateDownload::Fail(std::string message) {
  status_ = std::move(message);
  return false;
}

// Has to run first in each download method: it clears the last call's failure, so that a success
// leaves "OK".
bool TSatCertificateDownload::CheckNumber(std::string_view NoCertificado) {
  status_ = "OK";
  if (IsCertificateNumber(NoCertificado)) return true;
  return Fail("\"" + Printable(NoCertificado) + "\" is not a certificate number of twenty digits");
}

// The number inside the certificate is outside text and goes through Printable; the requested one
// has already been checked as digits.
std::string TSatCertificateDownload::CheckCertificateFile(const fs::path& file,
                                                          std::string_view NoCertificado) const {
  TCertificate509 certificate;
  if (!certificate.LoadFromFile(file)) return "it is not a certificate";
  if (certificate.NoCert() != NoCertificado)
    return "it is certificate " + Printable(certificate.NoCert()) + ", not " + std::string(NoCertificado);
  if (!certificate.CheckRoot(root_folder_))
    return "it does not chain to the SAT roots of " + root_folder_.string() + ": " +
           certificate.Certificate().LastErrorText();
  return {};
}

// Whatever fails after the temporary file exists, that file is removed and the one at FileName
// stays as it was.
bool TSatCertificateDownload::Keep(std::string_view bytes, std::string_view NoCertificado,
                                   const fs::path& FileName, std::string_view source) {
  if (bytes.empty()) return Fail(std::string(source) + ": the answer is empty");
  // Beside the target, so that the move is a rename within one file system.
  std::string temp = (FileName.parent_path() / ("." + FileName.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the six X's inside the string, so temp holds the real name from here on. The
  // unique name keeps two downloads of the same certificate apart.
  int fd = mkstemp(temp.data());
  if (fd < 0) return Fail(std::string(source) + ": cannot write a temporary file beside " + FileName.string());
  // A partial write counts as a failure.
  bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // close comes first in the condition so that it runs even after a failed write; an error it
  // reports also counts as a failed write.
  written = close(fd) == 0 && written;
  std::error_code error;
  if (!written) {
    fs::remove(temp, error);
    return Fail(std::string(source) + ": cannot write " + temp);
  }
  if (std::string why = CheckCertificateFile(temp, NoCertificado); !why.empty()) {
    fs::remove(temp, error);
    return Fail(std::string(source) + ": the downloaded file is not kept: " + why);
  }
  // Replaces an existing file in one step, so a reader finds either the old certificate or the new
  // one, never half of one.
  fs::rename(temp, FileName, error);
  if (error) {
    fs::remove(temp, error);
    return Fail(std::string(source) + ": cannot move the certificate to " + FileName.string());
  }
  return true;
}

bool TSatCertificateDownload::DescargaCertificadoFTP(std::string_view NoCertificado, const fs::path& FileName) {
  if (!CheckNumber(NoCertificado)) return false;
  if (settings_.ftp_host.empty()) return Fail("FTP: no host is configured");
  std::string url = "ftp://" + settings_.ftp_host + SatCertificateFolder(NoCertificado) +
                    std::string(NoCertificado) + ".cer";
  std::string bytes;
  if (std::string error = FtpGet(settings_, url, bytes); !error.empty()) {
    return Fail("FTP " + settings_.ftp_host + ": " + error);
  }
  return Keep(bytes, NoCertificado, FileName, "FTP");
}

bool TSatCertificateDownload::DescargaCertificadoHTTP(std::string_view NoCertificado, const fs::path& FileName) {
  if (!CheckNumber(NoCertificado)) return false;
  if (settings_.https_host.empty()) return Fail("HTTPS: no host is configured");
  THttpRequest request;
  request.url = SatCertificateHttpsAddress(settings_.https_host, NoCertificado);
  request.connect_timeout = settings_.connect_timeout;
  request.total_timeout = settings_.total_timeout;
  request.ca_file = settings_.ca_file;
  // The client gets the same limit as the FTP path, and the size of the body is tested again
  // below.
  request.max_body_bytes = kMaxCertificateBytes;
  THttpResponse response;
  try {
    response = SendHttpRequest(request);
  } catch (const THttpError& e) {
    if (e.kind() == THttpError::Kind::kTooLarge) return Fail("HTTPS: the answer is too long for a certificate");
    return Fail(std::string("HTTPS: ") + e.what());
  }
  // The body that comes with another status, such as an error page, never reaches Keep.
  if (response.status != 200) {
    return Fail("HTTPS " + request.url + ": " + std::to_string(response.status) + " " + response.reason);
  }
  if (response.body.size() > kMaxCertificateBytes) return Fail("HTTPS: the answer is too long for a certificate");
  return Keep(response.body, NoCertificado, FileName, "HTTPS");
}

bool TSatCertificateDownload::DescargaCertificadoSAT(std::string_view NoCertificado, const fs::path& FileName) {
  if (!CheckNumber(NoCertificado)) return false;
  std::error_code error;
  std::string cached_problem;
  // If the test itself fails, the file counts as absent and a download is tried.
  if (fs::exists(FileName, error)) {
    cached_problem = CheckCertificateFile(FileName, NoCertificado);
    if (cached_problem.empty()) return true;
    // A file that fails the checks is downloaded again, and replaced only
    // by one that passes them.
    cached_problem = "the file on disk is not used: " + cached_problem + " | ";
  }
  if (DescargaCertificadoFTP(NoCertificado, FileName)) return true;
  // Copied now because the HTTPS attempt resets the status when it starts.
  std::string ftp_status = status_;
  if (DescargaCertificadoHTTP(NoCertificado, FileName)) return true;
  // Joins the reasons in the order tried. With a damaged file and no hosts set: "the file on disk
  // is not used: it is not a certificate | FTP: no host is configured | HTTPS: no host is
  // configured".
  return Fail(cached_problem + ftp_status + " | " + status_);
}

}  // namespace brulon
