// The loader's lighter well-formedness pass against the full scan: on texts
// the DOM parser accepts, both pass or both fail, and they name the same
// elements for the full matching rule and lose no blank text.

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <random>
#include <string>
#include <vector>

#include "cfdi/xml/xml_errors.h"
#include "cfdi/xml/xml_node.h"
#include "cfdi/xml/xml_well_formed.h"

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

// Runs `body` with the characters' passes in 64-byte steps (where the
// processor has them) and in 16-byte steps.
template <class Body>
void WithEachStepWidth(Body body) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "64-byte steps" : "16-byte steps");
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

// The cases the lighter pass leaves to the full scan, through the loader.
TEST(XmlWellFormed, WhatTheLighterPassCannotProveTheFullScanDecides) {
  struct Case {
    const char* name;
    std::string xml;
    bool loads;
  } cases[] = {
      {"bad reference in a comment", "<a><!-- &#0; --></a>", true},
      {"bad reference in a CDATA section", "<a><![CDATA[&#0;]]></a>", true},
      {"bad reference in a value", R"(<a b="&#0;"/>)", false},
      {"single-quoted value holding a quote and a greater-than", R"(<a b='">' c="&#0;"/>)", false},
      {"single-quoted value, good", R"(<a b='">' p:c="1"/>)", true},
      {"comment after the root", "<a/><!-- &#0; -->\n", true},
      {"text after a comment after the root", "<a/><!-- c -->x", false},
      {"declaration after the root", R"(<a/><?xml version="1.0"?>)", true},
      {"reference in a declaration after the root", R"(<a/><?xml version="&#49;"?>)", false},
      {"tag ending within the last sixteen bytes", R"(<a b="1" c="2"/>)", true},
      {"greater-than in a long value before a prefixed attribute",
       "<a b=\"" + std::string(40, 'x') + ">\" p:c=\"1\"/>", true},
  };
  for (const Case& c : cases) {
    TXMLDocument document;
    if (c.loads)
      EXPECT_NO_THROW(document.LoadFromXML(c.xml)) << c.name;
    else
      EXPECT_THROW(document.LoadFromXML(c.xml), EDOMParseError) << c.name;
  }
  // A prefixed attribute behind a value holding ">" is still read by its local name.
  TXMLDocument document;
  document.LoadFromXML("<a b=\"" + std::string(40, 'x') + ">\" p:c=\"1\"/>");
  EXPECT_EQ(document.DocumentElement().GetAttribute("c").value_or("?"), "1");
}

}  // namespace
}  // namespace brulon::xml_detail
