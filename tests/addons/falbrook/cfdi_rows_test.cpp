// The CFDI document rows of imported journal lines and the folio reader.
#include "falbrook_fixture.h"

namespace brulon::test {
namespace {

// A text that reads whole as a number, leading blanks and sign allowed, keeps its sign; any other
// text is reduced to its digits first. So "  -45" gives -45, while the trailing blank of "-45 "
// spoils the whole reading and the digits alone give 45. Text without digits and numbers above the
// int64 maximum give 0.
TEST(FalbrookFolioTest, ReadsTheWholeNumberOrElseItsDigits) {
  const struct {
    std::string text;
    int64_t folio;
  } cases[] = {
      {"00123", 123}, {"-45", -45},  {"  -45", -45}, {"+7", 7},     {"F-123", 123}, {"12/34", 1234},
      {"A 1 B 2", 12}, {"ABC", 0},   {"", 0},        {"-45 ", 45},  {"1.5", 15},
      {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 0},
      {"1234567890123456789012345", 0}, {"F-1234567890123456789012345", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Taddon_falbrook_processFiles::CFDI_Folio(c.text), c.folio) << c.text;
}

TEST(FalbrookFolioTest, StripsByCharacterCodes) {
  // The point goes with the letters, so a decimal such as "1.5" turns into 15; the folio cases
  // rely on the same joining.
  EXPECT_EQ(Taddon_falbrook_processFiles::StripNonNumeric("1.5 kg"), "15");
  EXPECT_EQ(Taddon_falbrook_processFiles::StripNonNumeric("kg"), "");
  TCharSet all;
  // With every code set, a character can drop out only because its code lies beyond the set.
  all.set();
  // "ñ" (241) is within the set's codes, "€" (8364) and "😀" are not.
  EXPECT_EQ(Taddon_falbrook_processFiles::StripNonConforming("a\xC3\xB1\xE2\x82\xAC" "b\xF0\x9F\x98\x80", all),
            "a\xC3\xB1" "b");
  TCharSet vowels;
  // A plain char may be signed, so the cast keeps the code from going negative before it is used
  // as a position in the set.
  for (char c : std::string("aeiou")) vowels.set(static_cast<unsigned char>(c));
  // The characters kept stay in their order and repeats are not merged: f-a-l-b-r-o-o-k leaves a,
  // o, o.
  EXPECT_EQ(Taddon_falbrook_processFiles::StripNonConforming("falbrook", vowels), "aoo");
}

class CfdiRowsTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    // The return in the base SetUp leaves only that function, so the check is repeated here;
    // without it the insert below would run with no scratch database.
    if (IsSkipped() || HasFatalFailure()) return;
    addon_.SetZRKUserSession(&session_);
    // The line carries a UUID and an amount of its own, so a write that strays from the documents
    // table into the journal line shows up.
    Sql("INSERT INTO gl_journals_import_detail (Id, Company, UUID_CFDI, Debe) VALUES ('line1', 'co1', 'FIRST', 10)");
  }
  // CONCAT_WS leaves NULLs out, so COALESCE spells out a NULL Process_Id; an empty one shows as a
  // bare "|" at the end.
  std::string Rows() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', id_import_detail, UUID_CFDI, RFC_CFDI, "
                  "CAST(MontoTotal_CFDI AS CHAR), Moneda_CFDI, CAST(TipCamb_CFDI AS CHAR), "
                  "COALESCE(Process_Id, 'NULL')) ORDER BY UUID_CFDI SEPARATOR ' / ') "
                  "FROM gl_journals_import_detail_documents");
  }
  Taddon_falbrook_processFiles addon_;
};

TEST_F(CfdiRowsTest, OneRowPerLineAndUuidWhoseSecondLinkOnlyRefreshesTheProcess) {
  EXPECT_EQ(addon_.CFDI_Update_transaction("line1", "uuid-a", "XAXX010101000", TCurrency::FromRaw(1160'0050),
                                           "MXN", TCurrency::FromRaw(1'0000), ""),
            "OK");
  // The raw amounts have four decimals and the column shows two: 1160.0050 reads back as 1160.01.
  EXPECT_EQ(Rows(), "line1|uuid-a|XAXX010101000|1160.01|MXN|1.00|");
  EXPECT_EQ(Scalar("SELECT LENGTH(id) FROM gl_journals_import_detail_documents"), "10");

  // The same CFDI in capitals, with another total, from a collection run.
  EXPECT_EQ(addon_.CFDI_Update_transaction("line1", "UUID-A", "OTHER", TCurrency::FromRaw(99'0000), "USD",
                                           TCurrency::FromRaw(18'5000), "proc000001"),
            "OK");
  // The UUID is matched without regard to case, and the first spelling, RFC, total and currency
  // survive the second call.
  EXPECT_EQ(Rows(), "line1|uuid-a|XAXX010101000|1160.01|MXN|1.00|proc000001");
  // An empty process id empties a collection run's mark.
  EXPECT_EQ(addon_.CFDI_Update_transaction("line1", "uuid-a", "", TCurrency(), "", TCurrency(), ""), "OK");
  EXPECT_EQ(Rows(), "line1|uuid-a|XAXX010101000|1160.01|MXN|1.00|");

  // Another UUID, and a quote in the line id, are rows of their own.
  EXPECT_EQ(addon_.CFDI_Update_transaction("line1", "uuid-b", "R'2", TCurrency::FromRaw(5'0000), "USD",
                                           TCurrency::FromRaw(17'1250), "p'2"),
            "OK");
  // Pasted unescaped into a WHERE clause, this id would make the condition true for the existing
  // uuid-a row, and no third row would appear.
  EXPECT_EQ(addon_.CFDI_Update_transaction("l' OR '1", "uuid-a", "", TCurrency(), "", TCurrency(), ""), "OK");
  EXPECT_EQ(Count("gl_journals_import_detail_documents"), 3);
  EXPECT_EQ(Count("gl_journals_import_detail_documents", "id_import_detail='line1'"), 2);
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', RFC_CFDI, CAST(TipCamb_CFDI AS CHAR), Process_Id) FROM "
                   "gl_journals_import_detail_documents WHERE UUID_CFDI='uuid-b'"),
            "R'2|17.13|p'2");
  // The journal line keeps its own columns.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', UUID_CFDI, CAST(Debe AS CHAR)) FROM gl_journals_import_detail"),
            "FIRST|10.00");
}

TEST_F(CfdiRowsTest, AFailedReadWritesNothing) {
  // A run that broke off between the two renames leaves the kept table behind, and the rename
  // would then fail on the taken name.
  Sql("DROP TABLE IF EXISTS gl_journals_import_detail_documents_kept");
  Sql("RENAME TABLE gl_journals_import_detail_documents TO gl_journals_import_detail_documents_kept");
  const std::string answer =
      addon_.CFDI_Update_transaction("line1", "uuid-a", "", TCurrency(), "MXN", TCurrency(), "");
  // The table gets its name back before the checks, since Count reads it under that name.
  Sql("RENAME TABLE gl_journals_import_detail_documents_kept TO gl_journals_import_detail_documents");
  EXPECT_EQ(answer, "Error");
  EXPECT_EQ(Count("gl_journals_import_detail_documents"), 0);
}

}  // namespace
}  // namespace brulon::test
