/*
 * Loads certificates in their various file forms and checks what is derived from them: number,
 * kind, validity, names and the chain to a set of roots. Expected values come from tables, from
 * texts stored beside the test certificates and from shell tools. Chains are checked in two ways,
 * against a folder of root files and against a vault filled in memory, and in both the answer has
 * to follow later changes. The remaining tests cover the conversion from serial to number and the
 * comparison of a document's local date with the validity in UTC.
 */
#include "cfdi/seal/certificate509.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/date_time.h"
#include "support/seal_test_support.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

// Parts left out mean midnight, so Utc(2023, 1, 1) is 2023-01-01 00:00:00. No time zone is
// applied; pass the values as the certificate states them.
TDateTime Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return EncodeDateTime({year, month, day, hour, minute, second, 0}).value();
}

// The clock the expired flags are read against: mid-2025, inside the
// validity of every test certificate but the expired one, whatever the
// real date of the run.
class CertificateTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClockForTests(Utc(2025, 6, 1, 12)); }
  void TearDown() override { SetClockForTests(std::nullopt); }
  const TestPki& pki = TestPki::Get();
};

TEST_F(CertificateTest, ReadsNumberKindValidityAndRootCheckOfEachCertificate) {
  struct Case {
    fs::path file;
    std::string number;
    TTipoCertificado kind;
    int key_usage;
    TDateTime valid_from, valid_to;
    bool expired, chains_to_roots;
  };
  // The end falls at noon, so a ValidTo that lost its time of day would not compare equal.
  const TDateTime from = Utc(2023, 1, 1), to = Utc(2030, 1, 1, 12);
  // The key usage separates the kinds first: 192 goes with a CSD, 232 with a FIEL, and 224 matches
  // neither and stays tcDESCONOCIDO. A PAC certificate has the same 192 as a CSD and is told apart
  // by its subject.
  const Case cases[] = {
      {pki.Path("csd.cer"), "30001000000500000101", TTipoCertificado::tcCSD, 192, from, to, false, true},
      {pki.Path("fiel.cer"), "30001000000500000102", TTipoCertificado::tcFIEL, 232, from, to, false, true},
      {pki.Path("pac.cer"), "30001000000500000103", TTipoCertificado::tcCSDPac, 192, from, to, false, true},
      // "OU=pac" in lower case is no PAC.
      {pki.Path("pac_lower.cer"), "30001000000500000104", TTipoCertificado::tcCSD, 192, from, to, false, true},
      {pki.Path("ku224.cer"), "30001000000500000105", TTipoCertificado::tcDESCONOCIDO, 224, from, to, false, true},
      // Expired, yet it still chains: a seal it made stays verifiable.
      {pki.Path("expired.cer"), "30001000000500000106", TTipoCertificado::tcCSD, 192, Utc(2015, 1, 1),
       Utc(2019, 1, 1), true, true},
      {pki.Path("foreign.cer"), "30001000000500000107", TTipoCertificado::tcCSD, 192, from, to, false, false},
      // The authority's public test certificates; their root is not in the test roots.
      {FixturePath("csd/EKU9003173C9.cer"), "30001000000500003416", TTipoCertificado::tcCSD, 192,
       Utc(2023, 5, 18, 11, 43, 51), Utc(2027, 5, 18, 11, 43, 51), false, false},
      {FixturePath("csd/30001000000500003456.cer"), "30001000000500003456", TTipoCertificado::tcCSD, 192,
       Utc(2023, 5, 18, 16, 23, 14), Utc(2027, 5, 18, 16, 23, 14), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    TCertificate509 certificate;
    ASSERT_TRUE(certificate.LoadFromFile(c.file));
    EXPECT_EQ(certificate.NoCert(), c.number);
    // Works out the serial independently of the code: od prints the byte of each character in
    // hexadecimal, so a number that begins "30" gives a serial that begins "3330".
    EXPECT_EQ(certificate.SerialNumber(), RunCommand("printf '%s' " + c.number + " | od -An -tx1 | tr -d ' \\n' | tr a-f A-F"));
    EXPECT_EQ(certificate.TypeCert(), c.kind);
    EXPECT_EQ(certificate.Certificate().IntendedKeyUsage(), c.key_usage);
    EXPECT_EQ(certificate.ValidFrom(), c.valid_from);
    EXPECT_EQ(certificate.ValidTo(), c.valid_to);
    // Read against the fixture's clock, not the real one: expired.cer ended in 2019, before the
    // fixed date in 2025. The chain check below must not depend on this flag.
    EXPECT_EQ(certificate.Expired(), c.expired);
    EXPECT_EQ(certificate.CheckRoot(pki.Roots()), c.chains_to_roots);
  }
}

TEST_F(CertificateTest, NamesReadAsOpensslPrintsThemInRfc2253Form) {
  // The name is the stem of three files: csd stands for csd.cer, csd.subject and csd.issuer.
  for (std::string name : {"csd", "pac", "fiel", "foreign"}) {
    SCOPED_TRACE(name);
    TCertificate509 certificate;
    ASSERT_TRUE(certificate.LoadFromFile(pki.Path(name + ".cer")));
    EXPECT_EQ(certificate.SubjectDN(), pki.Text(name + ".subject"));
    EXPECT_EQ(certificate.IssuerDN(), pki.Text(name + ".issuer"));
  }
  TCertificate509 eku;
  ASSERT_TRUE(eku.LoadFromFile(FixturePath("csd/EKU9003173C9.cer")));
  // There is no stored text for this certificate, so only parts of its names are looked for. The
  // first one also requires the attribute to be printed by name and its value, with spaces and
  // slash, to be left as it is.
  EXPECT_NE(eku.SubjectDN().find("x500UniqueIdentifier=EKU9003173C9 / VADA800927DJ3"), std::string::npos)
      << eku.SubjectDN();
  EXPECT_NE(eku.SubjectDN().find("OU=Sucursal 1"), std::string::npos);
  EXPECT_NE(eku.IssuerDN().find("CN=AC UAT"), std::string::npos) << eku.IssuerDN();
}

TEST_F(CertificateTest, LoadsDerPemAndBase64FormsToTheSameCertificate) {
  const std::string der = ReadFile(FixturePath("csd/EKU9003173C9.cer"));
  const std::string pem = ReadFile(FixturePath("csd/EKU9003173C9.cer.pem"));
  // The certificate's PEM body (the file holds the public key first):
  // Base64 with a line break every 64 characters.
  std::string wrapped = pem.substr(pem.find("-----BEGIN CERTIFICATE-----") + 28);
  // The cut above skips 28 characters, 27 for the BEGIN line and one for its line break. This one
  // drops the END line, leaving bare Base64.
  wrapped = wrapped.substr(0, wrapped.find("-----END"));
  // Without a line break the wrapped forms would test nothing beyond plain Base64.
  ASSERT_NE(wrapped.find('\n'), std::string::npos);
  TempFolder folder;

  // Both loaders must recognise the form from the content: LoadBase64 also gets a whole PEM text,
  // where the public key block comes first and has to be passed over, and LoadFromFile also gets
  // bare Base64.
  TCertificate509 from_der, from_pem_file, from_wrapped, from_pem_text, from_base64_file;
  ASSERT_TRUE(from_der.LoadFromFile(FixturePath("csd/EKU9003173C9.cer")));
  ASSERT_TRUE(from_pem_file.LoadFromFile(FixturePath("csd/EKU9003173C9.cer.pem")));
  ASSERT_TRUE(from_wrapped.LoadBase64(wrapped));
  ASSERT_TRUE(from_pem_text.LoadBase64(pem));
  ASSERT_TRUE(from_base64_file.LoadFromFile(folder.Write("cert.b64", wrapped)));

  // Ties the first certificate to the bytes of the file. The others are then compared with it, so
  // all five are shown to hold the same DER.
  EXPECT_EQ(from_der.CertificateBase64(), BytesToBase64(der));
  EXPECT_EQ(from_der.CertificateBase64().find_first_of("\r\n"), std::string::npos);
  for (const auto* other : {&from_pem_file, &from_wrapped, &from_pem_text, &from_base64_file}) {
    EXPECT_EQ(other->CertificateBase64(), from_der.CertificateBase64());
    EXPECT_EQ(other->NoCert(), "30001000000500003416");
  }
}

TEST_F(CertificateTest, FailedLoadKeepsThePreviousValues) {
  TCertificate509 certificate;
  // With nothing loaded before, a failed load leaves the empty number and the unknown kind of a
  // new object.
  EXPECT_FALSE(certificate.LoadBase64(""));
  EXPECT_EQ(certificate.NoCert(), "");
  EXPECT_EQ(certificate.TypeCert(), TTipoCertificado::tcDESCONOCIDO);

  // The object holds the PAC certificate while the damaged input below is made from csd.cer. A
  // load that stored values before it noticed the damage would show up as number ...0101 and kind
  // tcCSD.
  ASSERT_TRUE(certificate.LoadFromFile(pki.Path("pac.cer")));
  TempFolder folder;
  std::string der = ReadFile(pki.Path("csd.cer"));
  EXPECT_FALSE(certificate.LoadBase64("no es un certificado"));
  EXPECT_FALSE(certificate.LoadBase64(BytesToBase64(der.substr(0, der.size() - 10))));  // cut short
  // The DER length covers the certificate exactly, so extra bytes after it are refused just like
  // missing ones.
  EXPECT_FALSE(certificate.LoadBase64(BytesToBase64(der + "trailing")));
  // A public key, no certificate.
  EXPECT_FALSE(certificate.LoadFromFile(FixturePath("csd/certificate-with-error.pem")));
  EXPECT_FALSE(certificate.LoadFromFile(folder.Path() / "missing.cer"));
  EXPECT_FALSE(certificate.LoadFromFile(folder.Write("empty.cer", "")));
  EXPECT_EQ(certificate.NoCert(), "30001000000500000103");
  EXPECT_EQ(certificate.TypeCert(), TTipoCertificado::tcCSDPac);
  EXPECT_EQ(certificate.SubjectDN(), pki.Text("pac.subject"));
}

TEST(CertificateNumberTest, SerialDigitsPairwiseToCharacters) {
  struct Case {
    std::string serial, number;
  };
  // Each pair of hexadecimal digits is one character code: 41 42 gives "AB". A bad pair is skipped
  // whole and reading stays in step, so 33 ZZ 34 gives "3" and "4". A lone digit makes no pair,
  // which is why "3" gives nothing.
  const Case cases[] = {
      {"3330303031303030303030353030303033343136", "30001000000500003416"},
      {"33303030313030303030303530303030333431363", "30001000000500003416"},  // odd last digit ignored
      {"4142", "AB"},
      {"616263", "abc"},
      {"", ""},
      {"3", ""},
      {"33ZZ34", "34"},  // a pair that is not hexadecimal gives nothing
  };
  for (const auto& c : cases) EXPECT_EQ(SerialToCertificateNumber(c.serial), c.number) << c.serial;
}

TEST(CertificateNumberTest, OnlyTwentyDigitsAreACertificateNumber) {
  EXPECT_TRUE(IsCertificateNumber("30001000000500003456"));
  // The element type is spelled out because it cannot be deduced from literals mixed with a
  // std::string. The last text is built with an explicit length of 20, so its NUL counts as the
  // twentieth character and a check of length alone would accept it.
  for (std::string text : std::initializer_list<std::string>{"", "3000100000050000345", "300010000005000034567", "3000100000050000345a",
                           "../../../../etc/passw", "30001000000500003456\n", " 0001000000500003456",
                           std::string("3000100000050000345\0", 20)}) {
    EXPECT_FALSE(IsCertificateNumber(text)) << text;
  }
}

TEST_F(CertificateTest, RootCheckFollowsTheFolderAndItsChanges) {
  TCertificate509 csd;
  ASSERT_TRUE(csd.LoadFromFile(pki.Path("csd.cer")));
  TempFolder folder;
  // A folder that is missing or empty means "not verified", not an exception.
  EXPECT_FALSE(csd.CheckRoot(folder.Path() / "missing"));
  EXPECT_FALSE(csd.CheckRoot(folder.Path()));  // no certificates at all

  // The root alone does not verify a CSD issued by the intermediate; the
  // intermediate added later (as ".CRT", in PEM) completes the chain, and a
  // file that is no certificate changes nothing.
  fs::copy_file(pki.Path("roots/root.cer"), folder.Path() / "root.cer");
  folder.Write("notes.cer", "not a certificate");
  // This is the very certificate the chain lacks, so the check below fails only because files are
  // chosen by extension.
  folder.Write("intermediate.pem", pki.Text("intermediate.pem"));  // neither .cer nor .crt
  EXPECT_FALSE(csd.CheckRoot(folder.Path()));
  fs::copy_file(pki.Path("intermediate.pem"), folder.Path() / "INTERMEDIATE.CRT");
  EXPECT_TRUE(csd.CheckRoot(folder.Path()));
  // Taking a file away must count as much as adding one: a result kept from the successful check
  // would be wrong from here on.
  fs::remove(folder.Path() / "INTERMEDIATE.CRT");
  EXPECT_FALSE(csd.CheckRoot(folder.Path()));

  TCertificate509 root, intermediate;
  ASSERT_TRUE(root.LoadFromFile(pki.Path("root.pem")));
  ASSERT_TRUE(intermediate.LoadFromFile(pki.Path("intermediate.pem")));
  EXPECT_TRUE(root.CheckRoot(pki.Roots()));
  EXPECT_TRUE(intermediate.CheckRoot(pki.Roots()));
  // These roots are real certificates but belong to another issuer, so having some roots is not
  // enough.
  EXPECT_FALSE(csd.CheckRoot(pki.Path("foreign_roots")));
}

// A vault keeps the outcome of each certificate's chain check, its reason
// too, until it gains certificates; a file is read for what it holds now.
TEST_F(CertificateTest, KeptChainOutcomesLastUntilTheVaultGainsCertificatesAndFilesAreReadAnew) {
  // csd and again are separate objects holding the same certificate, which shows whether an
  // outcome is shared through the vault or kept in the object.
  TX509Certificate csd, again, root;
  ASSERT_TRUE(csd.LoadFromFile(pki.Path("csd.cer")));
  ASSERT_TRUE(again.LoadFromFile(pki.Path("csd.cer")));
  ASSERT_TRUE(root.LoadFromFile(pki.Path("roots/root.cer")));
  TCertificateVault vault;
  ASSERT_TRUE(vault.AddCertificate(root));
  EXPECT_FALSE(csd.VerifySignature(vault));
  const std::string reason = csd.LastErrorText();
  EXPECT_NE(reason.find("Chain not verified"), std::string::npos) << reason;
  EXPECT_FALSE(again.VerifySignature(vault));
  // The second object must get the reason as well as the refusal, or a caller would see a failure
  // with no explanation.
  EXPECT_EQ(again.LastErrorText(), reason);
  ASSERT_TRUE(vault.AddCertFile(pki.Path("intermediate.pem")));
  EXPECT_TRUE(csd.VerifySignature(vault));
  // Success clears the text left by the earlier failure, so an old reason cannot be taken for a
  // new one.
  EXPECT_EQ(csd.LastErrorText(), "");

  // Outcomes belong to one vault: the certificate that now passes in the first vault must still
  // fail in this one. Here the intermediate is added as an object and not from a file, and that
  // has to discard the kept failure too.
  TCertificateVault roots_only;
  ASSERT_TRUE(roots_only.AddCertificate(root));
  EXPECT_FALSE(again.VerifySignature(roots_only));
  TX509Certificate intermediate;
  ASSERT_TRUE(intermediate.LoadFromFile(pki.Path("intermediate.pem")));
  ASSERT_TRUE(roots_only.AddCertificate(intermediate));
  EXPECT_TRUE(again.VerifySignature(roots_only));

  TempFolder folder;
  // The file is named pac.cer but holds the CSD at first. Number and kind must follow the content
  // when the same path is rewritten, not the name or an earlier load.
  const fs::path file = folder.Write("pac.cer", ReadFile(pki.Path("csd.cer")));
  TCertificate509 certificate;
  ASSERT_TRUE(certificate.LoadFromFile(file));
  EXPECT_EQ(certificate.NoCert(), "30001000000500000101");
  folder.Write("pac.cer", ReadFile(pki.Path("pac.cer")));
  ASSERT_TRUE(certificate.LoadFromFile(file));
  EXPECT_EQ(certificate.NoCert(), "30001000000500000103");
  EXPECT_EQ(certificate.TypeCert(), TTipoCertificado::tcCSDPac);
}

TEST_F(CertificateTest, DocumentDateIsComparedInUtcWithExclusiveBounds) {
  // The CSD is valid from 2023-01-01 00:00:00 to 2030-01-01 12:00:00 UTC;
  // in central Mexico (UTC-6) that is 2022-12-31 18:00:00 to 2030-01-01 06:00:00.
  TCertificate509 csd;
  ASSERT_TRUE(csd.LoadFromFile(pki.Path("csd.cer")));
  struct Case {
    std::string fecha;
    int offset_minutes;
    // An unreadable date is reported apart from one outside the validity; in both cases valid is
    // false.
    bool readable, valid;
  };
  // UTC is the local time minus the offset. The text 2023-01-01T00:00:00 shows it: with offset 0
  // it is exactly the start and is refused, with -300 it is 05:00 UTC and is accepted.
  const Case cases[] = {
      {"2022-12-31T18:00:00", -360, true, false},  // exactly the start
      {"2022-12-31T18:00:01", -360, true, true},
      {"2030-01-01T05:59:59", -360, true, true},
      {"2030-01-01T06:00:00", -360, true, false},  // exactly the end
      {"2023-01-01T00:00:00", 0, true, false},
      {"2023-01-01T00:00:00", -300, true, true},
      {"2025-13-01T10:00:00", -360, false, false},
      {"", -360, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fecha + " " + std::to_string(c.offset_minutes));
    TDocumentDateCheck check = CheckDocumentDate(csd, c.fecha, c.offset_minutes);
    EXPECT_EQ(check.readable, c.readable);
    EXPECT_EQ(check.valid, c.valid);
  }
  // With the offset left out, -360 must apply: 18:00 plus six hours is midnight UTC on 1 January.
  EXPECT_EQ(CheckDocumentDate(csd, "2022-12-31T18:00:00").utc, Utc(2023, 1, 1));
}

}  // namespace
}  // namespace brulon::test
