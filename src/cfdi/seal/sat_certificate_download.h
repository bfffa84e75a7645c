#pragma once
// The PAC certificates of the SAT's public repository, fetched by
// certificate number over FTP and, when that fails, over HTTPS. A
// certificate is kept only when it is the one asked for and chains to the
// SAT roots: it is written to a temporary file, checked, then moved into
// place, and one already on disk is checked the same way before it is used.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brulon {

// Section "SATCertificates" of the server's settings.
struct TSatCertificateSettings {
  std::string ftp_host;      // "FTPHost": host (and ":port") of the FTP repository
  std::string ftp_password;  // "FTPPassword": the anonymous login's password (an e-mail address)
  std::string https_host;    // "HTTPSHost": host (and ":port") of the HTTPS repository
  std::string ca_file;       // "CAFile": PEM trust anchors for HTTPS in place of the system's
  std::chrono::milliseconds connect_timeout{10000};  // "ConnectTimeoutMs"
  std::chrono::milliseconds total_timeout{60000};    // "TimeoutMs"
};
TSatCertificateSettings ReadSatCertificateSettings(std::string_view ini_text);

// The repository's folder of a certificate number N: "/Certificados/FEA/"
// followed by N's characters 1-6, 7-12, 13-14, 15-16 and 17-18, each with
// a "/" after it.
std::string SatCertificateFolder(std::string_view NoCertificado);
// "https://" + host + "/rccf/" + the same five pieces + N + ".cer".
std::string SatCertificateHttpsAddress(std::string_view host, std::string_view NoCertificado);
// `CertifPath` + N + ".cer" (the folder ends with its separator); nullopt
// when N is not a certificate number, which then never becomes a path.
std::optional<std::filesystem::path> SatCertificateFile(std::string_view CertifPath,
                                                        std::string_view NoCertificado);

class TSatCertificateDownload {
 public:
  // `root_folder`: the SAT root and intermediate certificates every kept
  // certificate must chain to.
  TSatCertificateDownload(TSatCertificateSettings settings, std::filesystem::path root_folder);

  // True when FileName holds the certificate NoCertificado, checked: the
  // file on disk when it passes the checks, else a download by FTP, else
  // one by HTTPS. False for a number that is not twenty digits.
  bool DescargaCertificadoSAT(std::string_view NoCertificado, const std::filesystem::path& FileName);
  bool DescargaCertificadoFTP(std::string_view NoCertificado, const std::filesystem::path& FileName);
  bool DescargaCertificadoHTTP(std::string_view NoCertificado, const std::filesystem::path& FileName);

  // "OK", or what failed in the last call (for a finding or a log line).
  const std::string& Status() const { return status_; }

 private:
  bool Fail(std::string message);
  bool CheckNumber(std::string_view NoCertificado);
  // Empty when `file` holds the certificate NoCertificado and it chains to
  // the roots; otherwise why not.
  std::string CheckCertificateFile(const std::filesystem::path& file, std::string_view NoCertificado) const;
  // Writes `bytes` to a temporary file beside FileName, checks it and moves
  // it into place.
  bool Keep(std::string_view bytes, std::string_view NoCertificado, const std::filesystem::path& FileName,
            std::string_view source);

  TSatCertificateSettings settings_;
  std::filesystem::path root_folder_;
  std::string status_ = "OK";
};

// Size in bytes of the file; 0 when there is none.
int64_t FileSizeOf(const std::filesystem::path& FileName);

}  // namespace brulon
