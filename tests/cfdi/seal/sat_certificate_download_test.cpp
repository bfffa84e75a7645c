/*
 * Checks how a certificate number becomes a repository path and how the certificate is then
 * obtained: from disk if the file there passes the checks, else by FTP, else by HTTPS. Local
 * server processes play the repositories, and their logs show which of them was asked. They are
 * started once for the suite, while SetUp empties the served folders, the logs and the
 * certificates folder before each test. A test therefore first places what should be served and
 * then calls the download.
 */
#include "cfdi/seal/sat_certificate_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "support/seal_test_support.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, with pyftpdlib

// The doubles run for the whole suite: an FTP repository that serves its
// folder, one that refuses every login, and an HTTPS repository behind the
// test PKI's TLS certificate. Each test fills the served folders itself.
class SatCertificateDownloadTest : public ::testing::Test {
 protected:
  // The folder is declared first so that it is destroyed last, after the processes that serve from
  // it.
  struct State {
    TempFolder folder;
    std::unique_ptr<ServerProcess> ftp, refused, https;
  };

  static void SetUpTestSuite() {
    // The exception's text is kept and state_ stays null, so each test can report why the doubles
    // did not start.
    try {
      state_ = StartDoubles().release();
    } catch (const std::exception& e) {
      start_error_ = e.what();
    }
  }
  static std::unique_ptr<State> StartDoubles();
  static void TearDownTestSuite() {
    delete state_;
    state_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, which matters because the body
    // and Clean use state_ without checking it.
    ASSERT_NE(state_, nullptr) << "the doubles did not start: " << start_error_;
    Clean();
  }
  // Also called between the cases of a single test, so that no file or log line of one case is
  // seen by the next.
  void Clean() {
    fs::path base = state_->folder.Path();
    for (const char* name : {"ftp", "https"}) {
      fs::remove_all(base / name);
      fs::create_directories(base / name);
    }
    // With the old logs gone, an empty log in a test means that no request was made since this
    // point. Removing a log that does not exist is no error.
    for (const char* log : {"ftp.log", "https.log", "refused.log"}) fs::remove(base / log);
    certificates = base / "certificates";
    fs::remove_all(certificates);
    fs::create_directories(certificates);
    target = certificates / (std::string(kTestPacNumber) + ".cer");
  }

  // Settings that reach the doubles; FTP through the serving one or the
  // refusing one.
  TSatCertificateSettings Settings(bool ftp_serves) const {
    // FTP can be made to fail by the choice of host alone, which leaves HTTPS as the deciding
    // step. The test CA is set so that the HTTPS double's certificate is accepted.
    TSatCertificateSettings settings;
    settings.ftp_host = ftp_serves ? state_->ftp->Host() : state_->refused->Host();
    settings.ftp_password = "pruebas@example.com";
    settings.https_host = state_->https->Host();
    settings.ca_file = TestPki::Get().Path("tls/ca.pem").string();
    // Short limits let a stuck double fail the test within seconds instead of the default total of
    // 60.
    settings.connect_timeout = std::chrono::milliseconds(3000);
    settings.total_timeout = std::chrono::milliseconds(10000);
    return settings;
  }
  TSatCertificateDownload Download(bool ftp_serves) const {
    return TSatCertificateDownload(Settings(ftp_serves), TestPki::Get().Roots());
  }

  // Places `bytes` where the FTP or the HTTPS double serves the certificate N.
  void ServeByFtp(const std::string& number, const std::string& bytes) const {
    // SatCertificateFolder returns a path that starts with a slash. Joined as it is, it would
    // replace the whole base path, so substr(1) makes it relative.
    Place(state_->folder.Path() / "ftp" / SatCertificateFolder(number).substr(1), number, bytes);
  }
  void ServeByHttps(const std::string& number, const std::string& bytes) const {
    std::string address = SatCertificateHttpsAddress("h", number);
    std::string folder = address.substr(address.find("/rccf/") + 1);
    Place(state_->folder.Path() / "https" / folder.substr(0, folder.rfind('/') + 1), number, bytes);
  }
  static void Place(const fs::path& folder, const std::string& number, const std::string& bytes) {
    fs::create_directories(folder);
    // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
    // before a download starts. Binary mode keeps them unchanged.
    std::ofstream(folder / (number + ".cer"), std::ios::binary) << bytes;
  }

  std::string Log(const char* name) const { return ReadFile(state_->folder.Path() / name); }
  // Everything in the certificates folder, hidden temporary files included.
  std::vector<std::string> CertificateFolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(certificates)) names.push_back(entry.path().filename().string());
    return names;
  }

  static State* state_;
  static std::string start_error_;
  const TestPki& pki = TestPki::Get();
  fs::path certificates, target;
};
SatCertificateDownloadTest::State* SatCertificateDownloadTest::state_ = nullptr;
std::string SatCertificateDownloadTest::start_error_;

std::unique_ptr<SatCertificateDownloadTest::State> SatCertificateDownloadTest::StartDoubles() {
  const TestPki& pki = TestPki::Get();
  // Each process is stored in state as soon as it runs. If a later one throws, destroying state
  // also destroys the ones already started.
  auto state = std::make_unique<State>();
  fs::path base = state->folder.Path();
  // The served folders must exist before the doubles start with them. Clean later recreates ftp
  // and https, but not refused.
  for (const char* name : {"ftp", "https", "refused"}) fs::create_directories(base / name);
  state->ftp = std::make_unique<ServerProcess>(std::vector<std::string>{
      kPython, SupportScript("ftp_double.py"), (base / "ftp").string(), "serve", (base / "ftp.log").string()});
  state->refused = std::make_unique<ServerProcess>(std::vector<std::string>{
      kPython, SupportScript("ftp_double.py"), (base / "refused").string(), "refuse", (base / "refused.log").string()});
  state->https = std::make_unique<ServerProcess>(std::vector<std::string>{
      kPython, SupportScript("https_double.py"), (base / "https").string(), pki.Path("tls/server.pem").string(),
      pki.Path("tls/server.key").string(), (base / "https.log").string()});
  return state;
}

TEST(SatCertificatePathTest, RepositoryPathsFromTheNumber) {
  // The number splits into 300010, 000005, 00, 00, 34 and 56. The first five parts name the
  // folders and the last two digits appear only in the file name, so up to a hundred numbers share
  // a folder.
  EXPECT_EQ(SatCertificateFolder("30001000000500003456"), "/Certificados/FEA/300010/000005/00/00/34/");
  EXPECT_EQ(SatCertificateHttpsAddress("repositorio.example", "30001000000500003456"),
            "https://repositorio.example/rccf/300010/000005/00/00/34/30001000000500003456.cer");
  EXPECT_EQ(SatCertificateFile("/srv/certificados/", "30001000000500003456"),
            fs::path("/srv/certificados/30001000000500003456.cer"));
  // An invalid number gives no path at all, so a caller has to test the optional before using it.
  // "@NotFound@" is what the stamp reader returns for an absent value.
  EXPECT_EQ(SatCertificateFile("/srv/certificados/", "../../etc/passwd"), std::nullopt);
  EXPECT_EQ(SatCertificateFile("/srv/certificados/", "@NotFound@"), std::nullopt);
}

TEST(SatCertificatePathTest, SettingsFromTheIniText) {
  // The lines end in CR LF, and the values must come out without the CR.
  TSatCertificateSettings settings = ReadSatCertificateSettings(
      "[SATCertificates]\r\nFTPHost=ftp.example:2121\r\nFTPPassword=erp@example.com\r\n"
      "HTTPSHost=rdc.example\r\nCAFile=/etc/ca.pem\r\nConnectTimeoutMs=2500\r\nTimeoutMs=x\r\n");
  EXPECT_EQ(settings.ftp_host, "ftp.example:2121");
  EXPECT_EQ(settings.ftp_password, "erp@example.com");
  EXPECT_EQ(settings.https_host, "rdc.example");
  EXPECT_EQ(settings.ca_file, "/etc/ca.pem");
  EXPECT_EQ(settings.connect_timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(settings.total_timeout, std::chrono::milliseconds(60000));  // unreadable: the default
  EXPECT_EQ(ReadSatCertificateSettings("").ftp_host, "");
}

TEST_F(SatCertificateDownloadTest, ANumberThatIsNotTwentyDigitsNeverBecomesAPathOrAnAddress) {
  // A good certificate is served, so the refusals below can't be put down to an empty repository.
  ServeByFtp(kTestPacNumber, pki.Text("pac.cer"));
  auto download = Download(true);
  // The list covers an empty text, 19 digits, a path, 20 characters with a letter, the
  // absent-value marker and 21 digits, which is the PAC's number with a 0 added.
  for (std::string number : {"", "3000100000050000010", "../../../../../../tmp/x", "3000100000050000010a",
                             "@NotFound@", "300010000005000001030"}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(download.DescargaCertificadoSAT(number, certificates / "x.cer"));
    EXPECT_NE(download.Status().find("is not a certificate number"), std::string::npos) << download.Status();
    // The FTP and HTTPS steps can be called on their own, so each must refuse the number itself
    // and not depend on DescargaCertificadoSAT having done so.
    EXPECT_FALSE(download.DescargaCertificadoFTP(number, certificates / "x.cer"));
    EXPECT_FALSE(download.DescargaCertificadoHTTP(number, certificates / "x.cer"));
  }
  EXPECT_EQ(Log("ftp.log"), "");
  EXPECT_EQ(Log("https.log"), "");
  EXPECT_TRUE(CertificateFolderNames().empty());
}

TEST_F(SatCertificateDownloadTest, ACheckedCertificateOnDiskIsUsedWithoutTraffic) {
  // Both repositories are reachable but hold nothing, so success can come only from the file on
  // disk.
  fs::copy_file(pki.Path("pac.cer"), target);
  auto download = Download(true);
  EXPECT_TRUE(download.DescargaCertificadoSAT(kTestPacNumber, target));
  EXPECT_EQ(download.Status(), "OK");
  EXPECT_EQ(Log("ftp.log"), "");
  EXPECT_EQ(Log("https.log"), "");
}

TEST_F(SatCertificateDownloadTest, FtpSuccessLeavesHttpsUntouched) {
  ServeByFtp(kTestPacNumber, pki.Text("pac.cer"));
  // HTTPS could deliver the certificate too, so its empty log proves that it is not asked once FTP
  // has succeeded.
  ServeByHttps(kTestPacNumber, pki.Text("pac.cer"));
  auto download = Download(true);
  EXPECT_TRUE(download.DescargaCertificadoSAT(kTestPacNumber, target)) << download.Status();
  EXPECT_EQ(ReadFile(target), pki.Text("pac.cer"));
  EXPECT_NE(Log("ftp.log"), "");
  EXPECT_EQ(Log("https.log"), "");
  // The final file must be the only one, with no temporary file left beside it.
  EXPECT_EQ(CertificateFolderNames(), std::vector<std::string>{target.filename().string()});
}

TEST_F(SatCertificateDownloadTest, RefusedFtpFallsBackToHttps) {
  ServeByHttps(kTestPacNumber, pki.Text("pac.cer"));
  auto download = Download(false);
  EXPECT_TRUE(download.DescargaCertificadoSAT(kTestPacNumber, target)) << download.Status();
  EXPECT_EQ(ReadFile(target), pki.Text("pac.cer"));
  // The exact log text proves a single request, for the folder 300010/000005/00/00/01 that follows
  // from number 30001000000500000103.
  EXPECT_EQ(Log("https.log"), "/rccf/300010/000005/00/00/01/30001000000500000103.cer 200\n");
  EXPECT_EQ(CertificateFolderNames(), std::vector<std::string>{target.filename().string()});

  // The FTP double's refusal is what the FTP step reports.
  EXPECT_FALSE(download.DescargaCertificadoFTP(kTestPacNumber, certificates / "other.cer"));
  EXPECT_NE(download.Status().find("FTP"), std::string::npos) << download.Status();
}

TEST_F(SatCertificateDownloadTest, WhatIsNotTheCheckedCertificateIsAFindingAndLeavesNoFile) {
  // Each case gets past the checks before the one it is meant for. The foreign certificate, for
  // example, is served under its own number 107, so the number matches and the chain decides.
  struct Case {
    std::string name, number, served;  // served: "" for an empty file, "-" for none
    bool trust_test_ca;
    std::string status_part;
  };
  const Case cases[] = {
      {"not found", kTestPacNumber, "-", true, "404"},
      {"empty answer", kTestPacNumber, "", true, "the answer is empty"},
      {"no certificate", kTestPacNumber, "<html>no</html>", true, "not a certificate"},
      {"another certificate", kTestPacNumber, pki.Text("csd.cer"), true, "it is certificate 30001000000500000101"},
      {"foreign root", "30001000000500000107", pki.Text("foreign.cer"), true, "does not chain"},
      {"TLS peer not trusted", kTestPacNumber, pki.Text("pac.cer"), false, "HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    // With "-" nothing is placed and the server answers 404, while "" places a file of zero bytes,
    // which is answered but refused as empty.
    if (c.served != "-") ServeByHttps(c.number, c.served);
    // FTP refuses its login in every case, so the HTTPS answer decides the result and the status
    // text.
    TSatCertificateSettings settings = Settings(false);
    if (!c.trust_test_ca) settings.ca_file.clear();  // the system's anchors do not know the test CA
    TSatCertificateDownload download(settings, pki.Roots());
    fs::path file = certificates / (c.number + ".cer");
    EXPECT_FALSE(download.DescargaCertificadoSAT(c.number, file));
    EXPECT_NE(download.Status().find(c.status_part), std::string::npos) << download.Status();
    // The folder must be empty even where bytes did arrive: a download is not left on disk, under
    // its own or a temporary name, unless it passed the checks.
    EXPECT_TRUE(CertificateFolderNames().empty());
  }
}

TEST_F(SatCertificateDownloadTest, AFileOnDiskThatFailsTheChecksIsReplacedByACheckedDownload) {
  // Existence is not enough for a file on disk to be used; it has to pass the same kind of check
  // as a download.
  std::ofstream(target, std::ios::binary) << "<html>error page kept by an older download</html>";
  ServeByHttps(kTestPacNumber, pki.Text("pac.cer"));
  auto download = Download(false);
  EXPECT_TRUE(download.DescargaCertificadoSAT(kTestPacNumber, target)) << download.Status();
  EXPECT_EQ(ReadFile(target), pki.Text("pac.cer"));

  // Without a good download the bad file stays as it was and is no success.
  fs::copy_file(pki.Path("csd.cer"), target, fs::copy_options::overwrite_existing);
  fs::remove_all(state_->folder.Path() / "https");
  EXPECT_FALSE(download.DescargaCertificadoSAT(kTestPacNumber, target));
  EXPECT_NE(download.Status().find("the file on disk is not used"), std::string::npos) << download.Status();
  // The refused file is neither deleted nor overwritten, so callers must go by the return value
  // and not by the file's presence.
  EXPECT_EQ(ReadFile(target), pki.Text("csd.cer"));
}

TEST(FileSizeOfTest, SizeOrZero) {
  TempFolder folder;
  EXPECT_EQ(FileSizeOf(folder.Write("a.cer", "12345")), 5);
  // A missing file gives 0 without an exception, so the result does not tell it from an empty
  // file.
  EXPECT_EQ(FileSizeOf(folder.Path() / "missing.cer"), 0);
}

}  // namespace
}  // namespace brulon::test
