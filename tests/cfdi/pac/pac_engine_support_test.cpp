// The escaping of a document for a SOAP envelope: every "&", "<", ">" and
// double quote as its reference, at any place in a block of the scan; the
// stamped CFDI declared once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfdi/pac/pac_engine_support.h"

#include "cfdi/model/raw_xml_text.h"
#include "cfdi/model/stamp_insertion.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

// The references one character at a time: what the scan must give.
std::string Reference(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

TEST(HtmlEncode, EscapesTheFourCharactersWhereverTheyStand) {
  EXPECT_EQ(HtmlEncode(""), "");
  EXPECT_EQ(HtmlEncode("plain 'text' \xC3\xB1"), "plain 'text' \xC3\xB1");
  EXPECT_EQ(HtmlEncode("<a b=\"1 & 2\">x</a>"), "&lt;a b=&quot;1 &amp; 2&quot;&gt;x&lt;/a&gt;");
  // Each character at every offset of texts around the block size, and runs of them.
  for (size_t size : {1u, 15u, 16u, 17u, 31u, 33u, 70u})
    for (size_t at = 0; at < size; ++at)
      for (char c : {'&', '<', '>', '"'}) {
        std::string text(size, 'x');
        text[at] = c;
        text[size - 1 - at] = '"';
        EXPECT_EQ(HtmlEncode(text), Reference(text)) << size << " " << at << " " << c;
      }
  const std::string dense = std::string(40, '&') + "ab" + std::string(20, '<') + std::string(17, '"');
  EXPECT_EQ(HtmlEncode(dense), Reference(dense));
  // Long texts: the counts of many blocks, up to a quote in every byte.
  std::string mixed;
  for (int i = 0; i < 5000; ++i) mixed += "a&<\">bcdefgh"[i * 7 % 13];
  EXPECT_EQ(HtmlEncode(mixed), Reference(mixed));
  const std::string quotes(5000, '"');
  EXPECT_EQ(HtmlEncode(quotes), Reference(quotes));
  // Appended after what the text already holds, as a message is built.
  std::string message = "<m>";
  AppendHtmlEncoded(message, mixed, 4);
  EXPECT_EQ(message, "<m>" + Reference(mixed));
  AppendHtmlEncoded(message, dense);
  EXPECT_EQ(message, "<m>" + Reference(mixed) + Reference(dense));
}

// The document behind its declarations, as XmlTextAfterUtf8Header leaves
// it, whether a "?" stands in the blocks read sixteen bytes a step or in
// the last bytes, in the first part the escaping writes at a time or in a
// later one, and whether it starts a declaration.
TEST(HtmlEncode, TheDocumentAfterItsDeclarationAsTheHeaderReaderLeavesIt) {
  const std::string body = "<a x=\"1\">" + std::string(40, 'y') + "</a>";
  const std::string large = "<a x=\"1\">" + std::string(5000, 'y') + "</a>";
  const std::string upper = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const std::string lower = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  const std::string padding(20, 'z');
  for (const std::string& text : {body, upper + body, lower + "\n" + body, upper + body + "?", upper + "<b>?</b>" + body,
                                  upper + body + upper, body + lower + padding + "<c/>",
                                  upper + body + padding + "<?xml?>", upper + large + upper,
                                  lower + large + padding + "<?xml?>", std::string()}) {
    std::string storage;
    std::string message = "<m>";
    AppendHtmlEncodedAfterUtf8Header(message, text, 3);
    EXPECT_EQ(message, "<m>" + Reference(XmlTextAfterUtf8Header(text, storage))) << text;
  }
}

// Whether a part stands in the escaped document, as the escaping answers
// it: at every offset of the blocks and of the last bytes, across the parts
// the escaping writes a time, for parts the escaping keeps and for those it
// makes or breaks ("amp" of "&amp;", "a;" or "<b" of "a&lt;b").
TEST(HtmlEncode, TellsWhetherAPartStandsInTheEscapedDocument) {
  const std::vector<std::string> parts = {"demo", "d", "oo", "amp", "a;", "<b", "t;a"};
  std::vector<std::string> documents;
  for (size_t size : {4u, 17u, 40u, 70u})
    for (size_t at = 0; at + 4 <= size; ++at) {
      std::string text(size, 'o');
      text.replace(at, 4, "demo");
      documents.push_back(text);
      text.replace(at, 4, "a&<b");
      documents.push_back(text);
    }
  for (size_t at : {2040u, 2046u, 2050u}) {
    std::string text;
    for (size_t i = 0; i < 3000; ++i) text += "x=\"1\" "[i % 7];
    text.replace(at, 4, "demo");
    documents.push_back(text);
  }
  documents.push_back(std::string(100, 'o'));
  for (const std::string& document : documents)
    for (const std::string& part : parts) {
      SCOPED_TRACE(part + " in " + document.substr(0, 80));
      std::string message = "<m>";
      const bool found = AppendHtmlEncodedAfterUtf8Header(message, document, 0, part);
      ASSERT_EQ(message, "<m>" + Reference(document));
      EXPECT_EQ(found, Reference(document).find(part) != std::string::npos);
    }
  std::string message;
  EXPECT_FALSE(AppendHtmlEncodedAfterUtf8Header(message, "abc", 0, ""));
}

TPACRespuestaTimbrado StampAnswer() {
  TPACRespuestaTimbrado stamp;
  stamp.TieneTimbre = true;
  stamp.UUID = "1474B7D3-61FC-41C4-A8B8-3F22E1161BB4";
  stamp.selloSAT = "c2VsbG8=";
  return stamp;
}

TEST(PlaceStampInRequest, DeclaresTheStampedCfdiOnceWhicheverWayItIsStamped) {
  const TPACRespuestaTimbrado stamp = StampAnswer();
  std::string quoted = SealedCfdi40();
  ReplaceAllText(quoted, "Rfc=\"EKU9003173C9\"", "Rfc='EKU9003173C9'");  // outside the plain form: the tree stamps it
  ASSERT_FALSE(InsertaTimbreCfdiText(quoted, stamp).has_value());
  for (const std::string& cfdi : {SealedCfdi40(), quoted}) {
    TPACRespuestaTimbrado answer = stamp;
    ASSERT_TRUE(PlaceStampInRequest(cfdi, answer)) << answer.Mensaje;
    EXPECT_EQ(answer.CfdiXml, std::string(kUtf8Declaration) + InsertaTimbreCfdiTree(cfdi, stamp));
  }
}

// A retention receipt is told by its root element: a CFDI whose values or
// Addenda name one keeps its stamp, and a receipt after a comment is one.
TEST(PlaceStampInRequest, TellsARetentionReceiptByItsRootElement) {
  const TPACRespuestaTimbrado stamp = StampAnswer();
  std::string mentioning = SealedCfdi40();
  ReplaceAllText(mentioning, "Nombre=\"ESCUELA KEMPER URGATE\"", "Nombre=\"ESCUELA &lt;retenciones:Retenciones&gt;\"");
  ASSERT_NE(mentioning, SealedCfdi40());
  const std::string receipt = SealedRetention("retenciones20.xml");
  ASSERT_TRUE(receipt.starts_with("<?xml version=\"1.0\"?>"));
  const std::string commented = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- <cfdi:Comprobante> -->" +
                                receipt.substr(receipt.find("?>") + 2);
  struct Case {
    std::string what, xml, expected;
  };
  const std::vector<Case> cases = {
      {"a CFDI naming a receipt", mentioning, std::string(kUtf8Declaration) + InsertaTimbreCfdiTree(mentioning, stamp)},
      {"a receipt", receipt, std::string(kUtf8Declaration) + InsertaTimbreRetenciones20(receipt, stamp)},
      {"a receipt after a comment", commented,
       std::string(kUtf8Declaration) + InsertaTimbreRetenciones20(commented, stamp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPACRespuestaTimbrado answer = stamp;
    ASSERT_TRUE(PlaceStampInRequest(c.xml, answer)) << answer.Mensaje;
    EXPECT_EQ(answer.CfdiXml, c.expected);
    EXPECT_NE(answer.CfdiXml.find("TimbreFiscalDigital"), std::string::npos);
  }
}

}  // namespace
}  // namespace brulon::test
