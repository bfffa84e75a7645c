// The INI helper functions: payment-section numbering, the related-CFDI
// block of a stamped CFDI 3.3, and the auxiliary of a contact.
#include "cfdi/ini/cfdi_ini_helpers.h"
#include "cfdi/ini/cfdi_ini_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "cfdi_ini_fixture.h"

namespace brulon::test {
namespace {

// The match is case-sensitive and takes the whole bracketed header, so the lowercase header and
// the one already numbered 1.1 pass through unchanged. A header need not open a line: two of them
// back to back still become 1.1 and 1.2.
TEST(RenumberPagosDoctoRelacionado, NumbersExactHeadersInOrder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"[Pagos]\r\n[PagosDoctoRelacionado]\r\nA=1\r\n[PagosDoctoRelacionado]\r\n\r\n[PagosDoctoRelacionado]\r\n",
       "[Pagos]\r\n[PagosDoctoRelacionado1.1]\r\nA=1\r\n[PagosDoctoRelacionado1.2]\r\n\r\n"
       "[PagosDoctoRelacionado1.3]\r\n"},
      {"[Comprobante]\r\nVersion=4.0\r\n", "[Comprobante]\r\nVersion=4.0\r\n"},
      {"[pagosdoctorelacionado]\r\n[PagosDoctoRelacionado1.1]\r\n",
       "[pagosdoctorelacionado]\r\n[PagosDoctoRelacionado1.1]\r\n"},
      {"[PagosDoctoRelacionado][PagosDoctoRelacionado]", "[PagosDoctoRelacionado1.1][PagosDoctoRelacionado1.2]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RenumberPagosDoctoRelacionado(c.in), c.out) << c.in;
}

// The two functions count line ends differently. IniValueOneLine puts one space for each CR or LF,
// so CRLF leaves two. IniValueCrMarks writes one mark for a CRLF pair and one for a lone CR or LF;
// LF followed by CR is no pair and gives two marks.
TEST(CfdiIniLines, NoValueOpensALine) {
  struct Case {
    const char* value;
    const char* one_line;
    const char* marks;
  } cases[] = {
      {"a\r\nb", "a  b", "a**CR**b"},
      {"a\nb\rc", "a b c", "a**CR**b**CR**c"},
      {"\r\n\r\n", "    ", "**CR****CR**"},
      {"\n\r", "  ", "**CR****CR**"},
      {"plain = text ; [x]", "plain = text ; [x]", "plain = text ; [x]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IniValueOneLine(c.value), c.one_line);
    EXPECT_EQ(IniValueCrMarks(c.value), c.marks);
    // The writer must apply the same rules: Key puts the value on one line, Notes keeps its breaks
    // as marks. Comparing the whole text also shows that no stray line slips in.
    TCfdiIniLines lines;
    lines.Section("S");
    lines.Key("K=", c.value);
    lines.Notes("N=", c.value);
    EXPECT_EQ(lines.Text(), std::string("[S]\r\nK=") + c.one_line + "\r\nN=" + c.marks + "\r\n");
  }
}

class CfdiIniHelpers : public CfdiIniTest {};

std::string Fixture(const char* name) { return LoadTextFileAnyEncoding(std::string(BRULON_FIXTURES_DIR) + "/cfdi/" + name); }

// A sample CFDI with `related` in place of its related-CFDI element, or
// before its issuer when it has none.
std::string WithRelated(const char* name, const std::string& related) {
  std::string xml = Fixture(name);
  const std::string close = "</cfdi:CfdiRelacionados>";
  const size_t start = xml.find("<cfdi:CfdiRelacionados");
  if (start == std::string::npos) {
    const size_t issuer = xml.find("<cfdi:Emisor");
    // EXPECT_NE records the failure without leaving the function, so the next line still has to
    // handle npos: inserting there would throw out_of_range.
    EXPECT_NE(issuer, std::string::npos) << name;
    return issuer == std::string::npos ? xml : xml.insert(issuer, related);
  }
  // The replaced span runs from the opening tag to the end of the closing tag, so the sample must
  // write that tag out. An empty `related` therefore removes the element.
  return xml.replace(start, xml.find(close, start) + close.size() - start, related);
}

// The UUIDs go into the XML unescaped. An apostrophe is fine inside the double-quoted attribute; a
// double quote, an ampersand or a less-than sign would break the document.
std::string Related(const std::string& first_uuid, const std::string& second_uuid) {
  return "<cfdi:CfdiRelacionados TipoRelacion=\"04\"><cfdi:CfdiRelacionado UUID=\"" + first_uuid +
         "\"/><cfdi:CfdiRelacionado UUID=\"" + second_uuid + "\"/></cfdi:CfdiRelacionados>";
}

TEST_F(CfdiIniHelpers, RelatedCfdisOfAStampedCfdi33) {
  const std::string stored = "5FB2822E-396D-4725-8521-CDC4BDD20CCF";
  const std::string other = "6E1C3B8D-0000-4000-8000-00000000AAAA";
  // The stored UUID is listed behind A-15, the unknown one behind -0, in the order of the XML. In
  // the next check a quote that took effect in the SQL could match a row and put its number where
  // -0 is expected.
  EXPECT_EQ(CfdiGetRelacionados(session_, WithRelated("cfdi33-valid.xml", Related(stored, other))),
            "\r\n  CFDIS Relacionados\r\n        04 Sustitución de los CFDI previos:\r\n        A-15 " + stored +
                "\r\n        -0 " + other + "\r\n");
  // A quote in a UUID selects nothing.
  EXPECT_EQ(CfdiGetRelacionados(session_, WithRelated("cfdi33-valid.xml", Related("x' OR '1'='1", other))),
            "\r\n  CFDIS Relacionados\r\n        04 Sustitución de los CFDI previos:\r\n        -0 x' OR '1'='1"
            "\r\n        -0 " + other + "\r\n");
  // Three ways to an empty result: no related element, a CFDI 4.0 even though it has one, and text
  // that is not XML.
  EXPECT_EQ(CfdiGetRelacionados(session_, WithRelated("cfdi33-valid.xml", "")), "");
  EXPECT_EQ(CfdiGetRelacionados(session_, WithRelated("cfdi40-valid.xml", Related(stored, other))), "");
  EXPECT_EQ(CfdiGetRelacionados(session_, "not xml"), "");
}

TEST_F(CfdiIniHelpers, AuxiliaryInsertedThenUpdatedByCompanyAndId) {
  // CONCAT is NULL as soon as one argument is, so an unset User_Field1 is read as '-' instead of
  // wiping out the whole answer.
  auto row = [&](const char* company) {
    return scratch_->Scalar(TSchemaDatabase::Company,
                            std::string("SELECT CONCAT(Auxiliary, '|', Description, '|', Type, '|', "
                                        "COALESCE(User_Field1, '-')) FROM gl_auxiliaries WHERE Id = 'K1' AND "
                                        "Company = '") + company + "'")
        .value_or("none");
  };
  Update_gl_auxiliaries(session_, "K1", "C1", "2", "", "Cliente Uno");
  // Update_gl_auxiliaries has no argument for User_Field1. Finding 'kept' after the second call
  // shows that the row was updated in place, not deleted and inserted again.
  Exec("UPDATE gl_auxiliaries SET User_Field1 = 'kept'");
  const std::string long_name(60, 'n');
  // The description has 61 characters, 60 n's and an apostrophe, and 50 n's are expected back.
  Update_gl_auxiliaries(session_, "K1", "C1", "3", "AUX", long_name + "'");
  // The same Id under another company must get a row of its own, so three calls leave two rows.
  Update_gl_auxiliaries(session_, "K1", "C2", "2", "", "Otra empresa");
  EXPECT_EQ(row("C1"), "AUX|" + std::string(50, 'n') + "|3|kept");
  EXPECT_EQ(row("C2"), "|Otra empresa|2|-");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT COUNT(*) FROM gl_auxiliaries"), "2");
}

}  // namespace
}  // namespace brulon::test
