// The raw-text routines, case by case as callers rely on them.

#include <gtest/gtest.h>

#include <string>

#include "cfdi/model/raw_xml_text.h"

namespace brulon {
namespace {

TEST(RawXmlText, MarkerPairs) {
  struct Case {
    const char* start;
    const char* end;
    const char* text;
    int count;
    const char* first;
  } cases[] = {
      {"<a>", "</a>", "<a>1</a><a>2</a><a>3", 2, "1"},  // a start marker without end stops counting
      {"<a>", "</a>", "", 0, ""},
      {"<a>", "</a>", "no markers", 0, ""},
      {"<a>", "</a>", "<a>open", 0, ""},  // start without end: the empty text
      {"<a", ">", "x<a b=\"1\"><a c=\"2\">", 2, " b=\"1\""},
      {"[", "]", "[]", 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XmlCountBetween(c.start, c.end, c.text), c.count) << c.text;
    EXPECT_EQ(XmlTextBetween(c.start, c.end, c.text), c.first) << c.text;
  }
}

TEST(RawXmlText, ElementTextByIndex) {
  const std::string text = "<c a=\"1\"/><c a=\"2\"/>";
  EXPECT_EQ(XmlElementText("<c", "/>", text, 0), " a=\"1\"");
  EXPECT_EQ(XmlElementText("<c", "/>", text, 1), " a=\"2\"");
  EXPECT_EQ(XmlElementText("<c", "/>", text, -1), "");
  EXPECT_EQ(XmlElementText("<c", "/>", text, 2), "");  // beyond the count
  // The walk the callers use: count, then each element, then an attribute.
  std::string values;
  for (int i = 0; i < XmlCountBetween("<c", "/>", text); ++i)
    values += XmlAttrValue("a", XmlElementText("<c", "/>", text, i));
  EXPECT_EQ(values, "12");
}

TEST(RawXmlText, AttributeValue) {
  struct Case {
    const char* name;
    const char* tag;
    const char* value;
  } cases[] = {
      {"rfc", " Rfc=\"AbC\" Nombre=\"x\"", "AbC"},       // name in any case, value in its own
      {"RFC", " rfc=\"a &amp; b \"", "a &amp; b "},      // entities and blanks kept
      {"Rfc", " RfcEmisor=\"X\"", "@NotFound@"},         // only the beginning of a longer name
      {"Rfc", " Rfc='X'", "@NotFound@"},                 // apostrophes
      {"Rfc", "\tRfc=\"X\"", "@NotFound@"},              // after a tab
      {"Rfc", " Rfc=\"X", "@NotFound@"},                 // no closing quote
      {"Rfc", " Rfc = \"X\"", "@NotFound@"},             // blanks around "="
      {"Rfc", "", "@NotFound@"},
      {"Año", " AÑO=\"1\" Año=\"2\"", "2"},              // only ASCII letters are folded
      {"UUID", " Rfc=\"1\" UUID=\"U\" UUID=\"V\"", "U"}, // the first match wins
  };
  for (const Case& c : cases) EXPECT_EQ(XmlAttrValue(c.name, c.tag), c.value) << c.tag;
  EXPECT_EQ(XmlAttrValueOrEmpty("Rfc", " RfcEmisor=\"X\""), "");
  EXPECT_EQ(XmlAttrValueOrEmpty("Rfc", " Rfc=\"X\""), "X");
}

TEST(RawXmlText, EscapingAndEntities) {
  EXPECT_EQ(XmlEscapeText("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d\"e'f");
  EXPECT_EQ(XmlEscapeText("&lt;"), "&amp;lt;");  // escaped once, not recognised
  EXPECT_EQ(XmlEscapeAttribute("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(XmlUnescapeText("&quot;&apos;&amp;&lt;&gt;"), "\"'&<>");
  EXPECT_EQ(XmlUnescapeText("&amp;lt;"), "&lt;");  // each entity decoded once
  EXPECT_EQ(XmlUnescapeText("&#x41;&nbsp;&amp"), "&#x41;&nbsp;&amp");
}

TEST(RawXmlText, CadenaNormalize) {
  struct Case {
    std::string text;
    std::string normalised;
  } cases[] = {
      {"a|b", "a/b"},
      {std::string("a\x01|b"), "a/b"},            // the bar after a removed character
      {std::string("a\x01\x02" "b"), "ab"},       // two control characters in a row
      {"a\r\nb", "a\r\nb"},                       // line breaks stay
      {"a&#x9;b\tc", "a b c"},                    // the encoded and the plain tab: a blank
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CadenaNormalize(c.text), c.normalised);
}

TEST(RawXmlText, IniValueOrError) {
  EXPECT_EQ(IniValueOrError("").AsText(), "**¡ERROR!**");
  EXPECT_EQ(IniValueOrError(" ").AsText(), " ");
  EXPECT_EQ(IniValueOrError("x").Kind(), TValueKind::Text);
}

TEST(RawXmlText, EnsureUtf8Header) {
  const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  EXPECT_EQ(XmlEnsureUtf8Header("<a/>"), header + "<a/>");
  EXPECT_EQ(XmlEnsureUtf8Header("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"), header + "<a/>");
  EXPECT_EQ(XmlEnsureUtf8Header(header + "\n<a/>" + header), header + "\n<a/>");
  // Question marks elsewhere, and a declaration cut short at the end.
  EXPECT_EQ(XmlEnsureUtf8Header(header + "<a b=\"?\">?<?x</a>?" + header), header + "<a b=\"?\">?<?x</a>?");
  EXPECT_EQ(XmlEnsureUtf8Header("?<a/><?xm"), header + "?<a/><?xm");
  EXPECT_EQ(XmlEnsureUtf8Header("<a/>?<?xml version=\"1.0\"?>"), header + "<a/>?<?xml version=\"1.0\"?>");
  // Other forms of the declaration are not recognised: two declarations.
  EXPECT_EQ(XmlEnsureUtf8Header("<?xml version='1.0' encoding='UTF-8'?><a/>"),
            header + "<?xml version='1.0' encoding='UTF-8'?><a/>");
  EXPECT_EQ(XmlEnsureUtf8Header("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>"),
            header + "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>");
}

TEST(RawXmlText, CadenaAddValue) {
  struct Case {
    const char* value;
    bool required;
    const char* cadena;
  } cases[] = {
      {"@NotFound@", true, "||1.1"}, {"@NotFound@", false, "||1.1"}, {"", true, "||1.1|"},
      {"", false, "||1.1"},          {"@pipe@", false, "||1.1|"},    {"X", false, "||1.1|X"},
      {"X", true, "||1.1|X"},
  };
  for (const Case& c : cases) {
    std::string cadena = "||1.1";
    CadenaAddValue(cadena, c.value, c.required);
    EXPECT_EQ(cadena, c.cadena) << c.value << " " << c.required;
  }
}

}  // namespace
}  // namespace brulon
