// The loader's lighter well-formedness pass against the full scan: on texts
// the DOM parser accepts, both pass or both fail, and they name the same
// elements for the full matching rule and lose no blank text.

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cfdi/xml/xml_errors.h"
#include "cfdi/xml/xml_node.h"
#include "cfdi/xml/xml_well_formed.h"
#include "support/linear_time.h"
#include "support/temp_folder.h"

namespace brulon::xml_detail {
namespace {

// Random documents built from the pieces that decide the checks: values
// with ">", quotes of both kinds, references good and bad, prefixed
// attributes and declarations, long values, comments, CDATA sections and
// processing instructions holding bad references, blank and other text, and
// content before and after the document element.
class TRandomDocument {
 public:
  explicit TRandomDocument(unsigned seed) : random_(seed) {}

  std::string Next() {
    // Half the documents hold nothing that the lighter pass leaves to the full scan.
    clean_ = Chance(50);
    std::string xml;
    if (Chance(10)) xml += "\xEF\xBB\xBF";
    if (Chance(40)) xml += Pick({R"(<?xml version="1.0"?>)", R"(<?xml version="1.0" encoding="UTF-8"?>)",
                                 R"(<?xml version="&#49;.0"?>)"});
    for (int i = Below(3); i > 0; --i) xml += Pick({"\n", " ", "<!-- &#0; -->", "<?pi x?>", "x", "&amp;"});
    xml += Element(1);
    for (int i = Below(3); i > 0; --i)
      xml += Pick({"\n", "\r\n", "<!--e-->", "<?pi &#0;?>", "tail", "&#65;", "</a>", "<![CDATA[c]]>"});
    return xml;
  }

 private:
  std::string Element(int depth) {
    std::string name = Pick({"a", "p:b", "c-d", "Comprobante"});
    std::string xml = "<" + name;
    for (int i = Below(4); i > 0; --i)
      xml += Pick({R"( x="1")", R"( p:y="2")", R"( xmlns="urn:u")", R"( xmlns:p="urn:p")", R"( z='a"b>')",
                   R"( w="a'>b")", R"( v="&#0;")", R"( u="&amp;&#65;")", R"( t=">/>")", R"( r="&#xD800;")",
                   R"( q="a:b xmlns")", R"( o='p:q'  p:n = "x")", " s=\"" + std::string(Below(40), 'A') + "\"",
                   " m=\"" + std::string(Below(30), 'B') + ">\""});
    if (Chance(35) || depth > 5) return xml + Pick({"/>", " />"});
    xml += Pick({">", "\n>"});
    for (int i = Below(4); i > 0; --i) {
      if (Chance(45)) {
        xml += Element(depth + 1);
        continue;
      }
      xml += Pick({"t", " ", "\n  ", "&lt;", "&#0;", "a>b", "\"q\"", "'", "<!-- &#0; -->", "<!--x-->",
                   "<![CDATA[&#0;<]]>", "<?pi &#0;?>", "&#x9;", " &amp; "});
    }
    return xml + "</" + name + Pick({">", " >"});
  }

  bool Chance(int percent) { return Below(100) < percent; }
  int Below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  std::string Pick(std::initializer_list<std::string> choices) {
    for (;;) {
      const std::string& choice = *(choices.begin() + Below(static_cast<int>(choices.size())));
      if (!clean_) return choice;
      bool troubled = false;
      for (const char* trouble : {"&#0;", "&#xD800;", "'", "&#49;", "tail", "&#65;", "</a>", "CDATA[c", "&amp;"})
        troubled = troubled || choice.find(trouble) != std::string::npos;
      if (!troubled && choice != "x") return choice;
    }
  }

  std::mt19937 random_;
  bool clean_ = false;
};

struct TOutcome {
  bool passed = false;
  TWellFormedScan scan;
};

TOutcome Check(const std::string& text, int max_depth, const TDocumentElementAt* root) {
  TOutcome outcome;
  try {
    CheckWellFormedCharacters(text, {}, max_depth, &outcome.scan, root);
    outcome.passed = true;
  } catch (const EDOMParseError&) {
  }
  return outcome;
}

// Whether the DOM drops some text that is only white space: it holds
// fewer text nodes than when it keeps such text.
bool DropsBlankText(const std::string& text) {
  struct Counter : pugi::xml_tree_walker {
    int texts = 0;
    bool for_each(pugi::xml_node& node) override {
      texts += node.type() == pugi::node_pcdata && node.parent().type() == pugi::node_element;
      return true;
    }
  };
  auto texts = [&](unsigned options) {
    pugi::xml_document dom;
    dom.load_buffer(text.data(), text.size(), options);
    Counter counter;
    dom.traverse(counter);
    return counter.texts;
  };
  return texts(pugi::parse_full | pugi::parse_ws_pcdata) > texts(pugi::parse_full);
}

// Runs `body` with the characters' passes in the widest steps the
// processor has (64 or 32 bytes) and in 16-byte steps.
template <class Body>
void WithEachStepWidth(Body body) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "the widest steps" : "16-byte steps");
    AllowWideSteps(wide);
    body();
  }
  AllowWideSteps(true);
}

TEST(XmlWellFormed, TheLighterPassDecidesAsTheFullScan) {
  WithEachStepWidth([] {
    TRandomDocument documents(20260516);
    int compared = 0, passed = 0;
    for (int n = 0; n < 6000; ++n) {
      const std::string text = documents.Next();
      pugi::xml_document dom;
      if (!dom.load_buffer(text.data(), text.size(), pugi::parse_full)) continue;
      int elements = 0;
      for (pugi::xml_node top = dom.first_child(); top; top = top.next_sibling())
        elements += top.type() == pugi::node_element ? 1 : top.type() == pugi::node_cdata ? 2 : 0;
      if (elements != 1) continue;  // the loader refuses these before the scan
      const pugi::xml_node root = dom.document_element();
      const TDocumentElementAt at{static_cast<size_t>(root.offset_debug() - 1), root.name(), !root.next_sibling()};
      for (int max_depth : {0, 3, 4, 256}) {
        const TOutcome full = Check(text, max_depth, nullptr);
        const TOutcome light = Check(text, max_depth, &at);
        ++compared;
        ASSERT_EQ(light.passed, full.passed) << text << "\nmax depth " << max_depth;
        if (!full.passed) continue;
        ++passed;
        EXPECT_EQ(light.scan.special_names, full.scan.special_names) << text;
        if (DropsBlankText(text)) {
          EXPECT_TRUE(light.scan.blank_text) << text;
        }
      }
    }
    // The table reaches both verdicts often.
    EXPECT_GT(passed, compared / 10);
    EXPECT_LT(passed, compared * 9 / 10);
  });
}

// Characters that XML does not allow, broken UTF-8 and references, at every
// offset around the steps' edges, in a value and in text: the loader refuses
// exactly the bad ones.
TEST(XmlWellFormed, CharactersAreCheckedAcrossStepEdges) {
  struct Piece {
    const char* bytes;
    bool good;
  } pieces[] = {
      {"\xC3\xA9", true},          {"\xF0\x9F\x98\x80", true}, {"&amp;", true},      {"&#x10FFFF;", true},
      {"\t", true},                {"\x01", false},              {"\x7F", true},       {"\xC3\x28", false},
      {"\x80", false},             {"\xEF\xBF\xBE", false},     {"\xED\xA0\x80", false}, {"&#1;", false},
      {"\xF4\x90\x80\x80", false}, {"\xC3", false},
  };
  WithEachStepWidth([&] {
    for (const Piece& piece : pieces)
      for (size_t at : {0, 1, 14, 15, 16, 17, 31, 47, 62, 63, 64, 65, 126, 127, 128, 129})
        for (bool in_value : {true, false}) {
          const std::string run = std::string(at, 'A') + piece.bytes + std::string(70, 'B');
          const std::string xml = in_value ? "<a v=\"" + run + "\"/>" : "<a>" + run + "</a>";
          TXMLDocument document;
          if (piece.good)
            EXPECT_NO_THROW(document.LoadFromXML(xml)) << xml;
          else
            EXPECT_THROW(document.LoadFromXML(xml), EDOMParseError) << xml;
        }
  });
}

// A text and whether the loader takes it.
struct TLoadCase {
  const char* name;
  std::string xml;
  bool loads;
};

void ExpectLoadsAsListed(const std::vector<TLoadCase>& cases) {
  for (const TLoadCase& c : cases) {
    TXMLDocument document;
    if (c.loads)
      EXPECT_NO_THROW(document.LoadFromXML(c.xml)) << c.name;
    else
      EXPECT_THROW(document.LoadFromXML(c.xml), EDOMParseError) << c.name;
  }
}

// The cases the lighter pass leaves to the full scan, through the loader.
TEST(XmlWellFormed, WhatTheLighterPassCannotProveTheFullScanDecides) {
  ExpectLoadsAsListed({
      {"bad reference in a comment", "<a><!-- &#0; --></a>", true},
      {"bad reference in a CDATA section", "<a><![CDATA[&#0;]]></a>", true},
      {"bad reference in a value", R"(<a b="&#0;"/>)", false},
      {"single-quoted value holding a quote and a greater-than", R"(<a b='">' c="&#0;"/>)", false},
      {"single-quoted value, good", R"(<a b='">' xmlns:p="urn:p" p:c="1"/>)", true},
      {"comment after the root", "<a/><!-- &#0; -->\n", true},
      {"text after a comment after the root", "<a/><!-- c -->x", false},
      {"declaration after the root", R"(<a/><?xml version="1.0"?>)", false},
      {"reference in a declaration after the root", R"(<a/><?xml version="&#49;"?>)", false},
      {"tag ending within the last sixteen bytes", R"(<a b="1" c="2"/>)", true},
      {"greater-than in a long value before a prefixed attribute",
       "<a b=\"" + std::string(40, 'x') + ">\" p:c=\"1\" xmlns:p=\"urn:p\"/>", true},
  });
  // A prefixed attribute behind a value holding ">" is still read by its local name.
  TXMLDocument document;
  document.LoadFromXML("<a b=\"" + std::string(40, 'x') + ">\" p:c=\"1\" xmlns:p=\"urn:p\"/>");
  EXPECT_EQ(document.DocumentElement().GetAttribute("c").value_or("?"), "1");
}

// What the DOM parser lets through and a conforming parser refuses, each
// form at its smallest, and the well-formed forms beside them that must
// still load. Long names and values put the faults past the quick steps'
// first sixteen bytes too.
TEST(XmlWellFormed, DocumentsThatAreNotWellFormedAreRefused) {
  const std::string pad(40, 'x');
  std::string stamped = test::ReadFile(std::string(BRULON_FIXTURES_DIR) + "/cfdi/cfdi33-valid.xml");
  ASSERT_NE(stamped.find("Total=\"2382870\""), std::string::npos);
  TXMLDocument original;
  EXPECT_NO_THROW(original.LoadFromXML(stamped));
  // A second Total after the real one: a DOM reads the first, the seal's.
  stamped.insert(stamped.find("Total=\"2382870\"") + 15, " Total=\"1\"");
  // Past a few dozen declarations in scope their prefixes are indexed.
  std::string many;
  for (int k = 0; k < 40; ++k) many += " xmlns:p" + std::to_string(k) + "=\"urn:" + std::to_string(k) + "\"";
  const std::string many_in_scope = "<r><c" + many + "><p0:d/><p39:d p20:a=\"1\"/></c>";
  const std::vector<TLoadCase> cases = {
      {"many prefixes in scope", many_in_scope + "</r>", true},
      {"one of many prefixes used out of its scope", many_in_scope + "<p39:d/></r>", false},
      {"an element name that passed, again out of its prefix's scope",
       R"(<r><c xmlns:p="urn:u"><p:d/><p:d/></c><p:d/></r>)", false},
      {"byte from 0x80 on in a reference name", "<r a=\"&\xFF;\"/>", false},
      {"letter from 0x80 on in a reference name", "<r>&\xC3\xA9;</r>", false},
      {"duplicate attribute", R"(<r a="1" a="2"/>)", false},
      {"duplicate attribute past the first step",
       "<r><c b" + pad + "=\"1\" a=\"2\" b" + pad + "=\"3\"/>" + pad + "</r>", false},
      {"duplicate attribute, blanks around the equals", R"(<r a = "1" a="2"/>)", false},
      {"duplicate attribute, single quotes", R"(<r a='1' a="2"/>)", false},
      {"duplicate attribute of one namespace by two prefixes",
       R"(<r xmlns:p="urn:u" xmlns:q="urn:u" p:a="1" q:a="2"/>)", false},
      {"duplicate declaration", R"(<r xmlns:p="urn:u" xmlns:p="urn:v"/>)", false},
      {"stamped CFDI 3.3 with a second Total", stamped, false},
      {"undeclared entity in text", "<r>&x;</r>", false},
      {"undeclared entity in a value", R"(<r a="&nbsp;"/>)", false},
      {"less-than in a value", R"(<r a="x<y"/>)", false},
      {"less-than late in a long value", "<r><c a=\"" + pad + "<" + pad + "\"/>" + pad + "</r>", false},
      {"less-than early in a long value", "<r><c a=\"<" + pad + "\" b=\"1\"/>" + pad + "</r>", false},
      {"less-than in a single-quoted value", "<r a='<'/>", false},
      {"bare ampersand in text", "<r>a & b</r>", false},
      {"bare ampersand in a value", R"(<r a="&"/>)", false},
      {"CDATA end in text", "<r>a]]>b</r>", false},
      {"CDATA end opening a text", "<r>]]></r>", false},
      {"CDATA end in text beside a CDATA section", "<r><![CDATA[x]]>]]></r>", false},
      {"character reference without its semicolon", "<r>&#x41</r>", false},
      {"decimal reference without its semicolon", R"(<r a="&#65"/>)", false},
      {"character reference with a capital X", "<r>&#X41;</r>", false},
      {"undeclared element prefix", "<p:r/>", false},
      {"undeclared prefix of a child", "<r><p:c a=\"" + pad + "\"/>" + pad + "</r>", false},
      {"undeclared attribute prefix", R"(<r p:a="1"/>)", false},
      {"prefix out of its scope", R"(<r><c xmlns:p="urn:u"/><p:d/></r>)", false},
      {"prefix declared empty", R"(<r xmlns:p=""/>)", false},
      // The parser takes these for the declaration and writes the decoded
      // reference back as the character XML has not.
      {"declaration named in other letters, holding a reference", "<?Xml\to=\"&#xFFFE;\"?><a></a>", false},
      {"declaration named in capitals", R"(<?XML version="1.0"?><r/>)", false},
      {"instruction named xml in other letters after the root", "<r/><?xMl?>", false},
      {"instruction whose name begins with xml", R"(<?xml-stylesheet href="a.xsl"?><?XMLx y?><r/>)", true},
      {"empty prefix behind a letter from 0x80 on", "<r><c :x\xC6\x90" "d=\"\"/>" + pad + "</r>", false},
      {"references of every form", R"(<r a="&#x41;&#65;&#0065;&amp;&lt;&gt;&quot;&apos;">&#x41;&amp;</r>)", true},
      {"brackets in text and a CDATA section", "<r>a]]b ]> ]<![CDATA[]]]]><![CDATA[>]]></r>", true},
      {"CDATA end in a comment, a value and a processing instruction",
       R"(<r a="]]>"><!-- ]]> --><?pi ]]>?></r>)", true},
      {"names that differ in case or length", R"(<r a="1" A="2" aa="3"/>)", true},
      {"long names with one ending", "<r><c x" + pad + "=\"1\" y" + pad + "=\"2\"/>" + pad + "</r>", true},
      {"one local name in two namespaces", R"(<r xmlns:p="urn:u" xmlns:q="urn:v" p:a="1" q:a="2" a="3"/>)", true},
      {"the xml prefix", R"(<r xml:lang="es"/>)", true},
      {"prefix declared on an ancestor",
       "<p:r xmlns:p=\"urn:u\"><p:c a=\"" + pad + "\"><p:d p:a=\"1\"/></p:c>" + pad + "</p:r>", true},
      {"greater-than in a value", R"(<r a="x>y"/>)", true},
      // A tag that repeats the attributes of an earlier tag of its name is
      // compared with it: what follows or differs is read as before. Text
      // around them keeps the tags within the quick steps.
      {"repeated tag, an attribute written twice after the earlier ones",
       "<r>" + pad + R"(<c a="1" b="2"/><c a="1" b="2" a="3"/>)" + pad + "</r>", false},
      {"repeated tag, less-than in a value", "<r>" + pad + R"(<c a="1" b="2"/><c a="1" b="x<y"/>)" + pad + "</r>", false},
      {"repeated tag, less-than late in a long value",
       "<r>" + pad + "<c a=\"1\" b=\"2\"/><c a=\"1\" b=\"" + pad + "<\"/>" + pad + "</r>", false},
      {"repeated tag, a single-quoted value and a name twice",
       "<r>" + pad + R"(<c a="1" b="2"/><c a="1" b='2' a="3"/>)" + pad + "</r>", false},
      {"repeated tag, an undeclared prefixed attribute after the earlier ones",
       "<r>" + pad + R"(<c a="1" b="2"/><c a="1" b="2" p:x="3"/>)" + pad + "</r>", false},
      {"repeated tag, a bad reference in a value", "<r>" + pad + R"(<c a="1" b="2"/><c a="&#0;" b="2"/>)" + pad + "</r>", false},
      {"repeated tags, long values, a greater-than, an empty value and other endings",
       "<r>" + pad + "<c a=\"1\" b=\"2\">t</c><c a=\"x>y\" b=\"\"/><c a=\"" + pad + "\" b=\"" + pad +
           "\" ><d/></c><c b=\"2\" a=\"1\"/><c a=\"1\"/>" + pad + "</r>",
       true},
  };
  WithEachStepWidth([&] { ExpectLoadsAsListed(cases); });
}

// What XML 1.0 and Namespaces in XML refuse besides: the XML declaration
// wrong or not first, "--" in a comment, names that are no qualified
// names, and the reserved prefixes and namespaces bound as they may not be.
TEST(XmlWellFormed, DeclarationsCommentsAndNamesAsXmlAndNamespacesMakeThem) {
  const std::string pad(40, 'x');
  const std::vector<TLoadCase> cases = {
      {"declaration misspelt", R"(<?xml versio="1.0"?><r/>)", false},
      {"declaration of an unknown encoding", R"(<?xml version="1.0" encoding="UTF-9"?><r/>)", false},
      {"declaration of version 2", R"(<?xml version="2.0"?><r/>)", false},
      {"declaration standalone maybe", R"(<?xml version="1.0" standalone="maybe"?><r/>)", false},
      {"declaration out of order", R"(<?xml version="1.0" standalone="no" encoding="UTF-8"?><r/>)", false},
      {"declaration without blanks between", R"(<?xml version="1.0"encoding="UTF-8"?><r/>)", false},
      {"declaration without a version", "<?xml?><r/>", false},
      {"declaration after a blank", " <?xml version=\"1.0\"?><r/>", false},
      {"declaration after a comment", R"(<!-- c --><?xml version="1.0"?><r/>)", false},
      {"declaration after the root", R"(<r/><?xml version="1.0"?>)", false},
      {"declaration in the root", "<r>" + pad + "<?xml version=\"1.0\"?>" + pad + "</r>", false},
      {"declaration of an encoding the text is not in", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r>\xC3\xA9</r>",
       false},
      {"declaration of a 16-bit encoding over 8-bit text", R"(<?xml version="1.0" encoding="UTF-16"?><r/>)", false},
      {"two hyphens in a comment", "<r><!-- a -- b --></r>", false},
      {"comment ending in three hyphens", "<r><!-- a ---></r>", false},
      {"two hyphens in a comment before the root", "<!----- --><r/>", false},
      {"two hyphens in a comment after the root", "<r/><!-- -- -->", false},
      {"element name with two colons", R"(<a:b:c xmlns:a="urn:u"/>)", false},
      {"attribute name with two colons", "<r><c xmlns:a=\"urn:u\" a:b:c=\"1\"/>" + pad + "</r>", false},
      {"element name opening with a colon", "<:r/>", false},
      {"local name opening with a digit", R"(<r xmlns:p="urn:u" p:0a="1"/>)", false},
      {"local name opening with a hyphen", R"(<p:-r xmlns:p="urn:u"/>)", false},
      {"attribute name opening with a colon", R"(<r :a="1"/>)", false},
      // Names of eight bytes and more are read a word at a time, the last
      // word overlapping the one before it.
      {"long attribute name with its second colon in its last word",
       "<r><c xmlns:abcdefgh=\"urn:u\" abcdefgh:ijk:l=\"1\"/>" + pad + "</r>", false},
      {"long element name with two colons in its first word", R"(<a:b:cdefghij xmlns:a="urn:u"/>)", false},
      {"long name whose local name opens with a digit past its first word",
       R"(<r xmlns:abcdefghi="urn:u" abcdefghi:0a="1"/>)", false},
      {"long element name ending in a colon", "<abcdefghij:/>", false},
      {"long element name holding a no-break space past its first word", "<abcdefghi\xC2\xA0/>", false},
      {"long qualified names", R"(<abcdefgh:ijklmnop xmlns:abcdefgh="urn:u" abcdefgh:qrstuvwx="1"/>)", true},
      {"empty prefix declared", R"(<r xmlns:="urn:u"/>)", false},
      {"the xml prefix bound elsewhere", R"(<r xmlns:xml="urn:u"/>)", false},
      {"the xmlns prefix declared", R"(<r xmlns:xmlns="urn:u"/>)", false},
      {"the xmlns prefix declared to its namespace", R"(<r xmlns:xmlns="http://www.w3.org/2000/xmlns/"/>)", false},
      {"another prefix bound to the xml namespace", R"(<r xmlns:p="http://www.w3.org/XML/1998/namespace"/>)", false},
      {"another prefix bound to the xml namespace by reference",
       R"(<r xmlns:p="http://www.w3.org/XML/1998/namespac&#101;"/>)", false},
      {"a prefix bound to the xmlns namespace", R"(<r xmlns:p="http://www.w3.org/2000/xmlns/"/>)", false},
      {"the default namespace the xmlns one", "<r><c xmlns=\"http://www.w3.org/2000/xmlns/\"/>" + pad + "</r>", false},
      {"the default namespace the xml one", R"(<r xmlns="http://www.w3.org/XML/1998/namespace"/>)", false},
      {"element prefixed xmlns", R"(<xmlns:r/>)", false},
      {"namespace name that is no URI reference", R"(<r xmlns:p="urn:a b"/>)", false},
      {"default namespace name that is no URI reference", "<r><c xmlns=\"`urn:a\"/>" + pad + "</r>", false},
      {"namespace names relative and absolute", R"(<r xmlns:p="rel/path" xmlns="urn:a%20b"><p:c/></r>)", true},
      {"instruction target with a colon", "<?a:b x?><r/>", false},
      {"element name ending in a no-break space", "<r\xC2\xA0/>", false},
      {"element name opening with a combining mark", "<\xCC\x80r/>", false},
      {"attribute name holding a no-break space", "<r a\xC2\xA0" "b=\"1\"/>", false},
      {"declaration of every part", "<?xml version=\"1.0\" encoding=\"utf-8\" standalone='no' ?>\n<r/>", true},
      {"declaration of version 1.1", "<?xml version='1.1'?><r/>", true},
      {"declaration of an encoding whose reading of the text is the same",
       R"(<?xml version="1.0" encoding="windows-1252"?><r>ascii</r>)", true},
      {"declaration of Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>", true},
      {"the xml prefix bound to its namespace", R"(<r xmlns:xml="http://www.w3.org/XML/1998/namespace" xml:a="1"/>)",
       true},
      {"comments with single hyphens and none", "<!-- - --><r><!-- a - b --><!----><!---a--></r>", true},
      {"names beyond ASCII", "<\xC3\xA9 a\xC2\xB7" "b=\"1\"><p:\xE4\xB8\xAD xmlns:p=\"urn:u\"/></\xC3\xA9>", true},
      {"instruction target beginning with xml", "<r><?xml-data a?></r>", true},
  };
  WithEachStepWidth([&] { ExpectLoadsAsListed(cases); });
  // A name with 32 bytes of the text from its start on is read in two
  // steps: blanks after the document element change no answer and no reason.
  auto outcome = [](const std::string& xml) -> std::string {
    try {
      TXMLDocument document;
      document.LoadFromXML(xml);
      return "loads";
    } catch (const EDOMParseError& e) {
      return e.what();
    }
  };
  WithEachStepWidth([&] {
    for (const TLoadCase& c : cases) EXPECT_EQ(outcome(c.xml + std::string(40, ' ')), outcome(c.xml)) << c.name;
  });
  // A document read from Latin-1 is written in UTF-8 and says so: it reads
  // back as it was, never as UTF-8 bytes taken for Latin-1.
  TXMLDocument latin;
  latin.LoadFromXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\"/>");
  const std::string saved = latin.SaveToXML();
  EXPECT_EQ(saved, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"\xC3\xA9\"/>");
  TXMLDocument again;
  ASSERT_NO_THROW(again.LoadFromXML(saved));
  EXPECT_EQ(again.DocumentElement().GetAttribute("a").value_or(""), "\xC3\xA9");
}

// Namespace look-ups and the elements named for the full matching rule in
// time linear in the document: declarations in scope of as many prefixed
// names, and elements each declaring its own, load ten times as many in
// about ten times the time (a hundred times when every look-up scanned the
// declarations or every element was found from the top).
TEST(XmlWellFormed, ManyDeclarationsLoadInLinearTime) {
  auto scoped = [](int count) {
    std::string text = "<r xmlns:p0=\"u\"";
    for (int k = 0; k < count; ++k) text += " xmlns:q" + std::to_string(k) + "=\"v" + std::to_string(k) + "\"";
    text += ">";
    for (int k = 0; k < count; ++k) text += "<p0:x/>";
    return text + "</r>";
  };
  auto each = [](int count) {
    std::string text = "<r>";
    for (int k = 0; k < count; ++k) text += "<c xmlns:p=\"u\" p:a=\"1\"/>";
    return text + "</r>";
  };
  for (const auto& make : {std::function<std::string(int)>(scoped), std::function<std::string(int)>(each)}) {
    const double ratio = test::TenfoldTimeRatio(
        [&make](int count) {
          TXMLDocument document;
          EXPECT_NO_THROW(document.LoadFromXML(make(count)));
        },
        8000);
    EXPECT_LT(ratio, test::kLinearTenfoldRatio);
  }
}

}  // namespace
}  // namespace brulon::xml_detail
