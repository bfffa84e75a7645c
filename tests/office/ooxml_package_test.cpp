// The OOXML package: parts found without regard to case, relationships
// resolved, content types, and parts replaced and written back.

#include <gtest/gtest.h>

#include "office/ooxml_package.h"
#include "office/zip_helpers.h"

namespace brulon {
namespace {

// Both package tests below start from these five entries. The worksheet target holds dot segments,
// the second Default extension is in capitals and only the workbook has an Override, so each
// lookup rule has something to work on.
std::string SmallPackage() {
  return WriteZipEntries({
      {"[Content_Types].xml",
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="XML" ContentType="application/xml"/>)"
       R"(<Override PartName="/xl/workbook.xml" ContentType="main+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/xl/workbook.xml"/>)"
       R"(</Relationships>)"},
      {"xl/workbook.xml", "<workbook/>"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/../worksheets/./sheet1.xml"/>)"
       R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.invalid/" TargetMode="External"/>)"
       R"(</Relationships>)"},
      {"xl/worksheets/sheet1.xml", "<worksheet/>"},
  });
}

TEST(TOoxmlPackage, FindsPartsAndRelationships) {
  TOoxmlPackage package = TOoxmlPackage::FromBytes(SmallPackage());
  // The content types and the two .rels entries count as parts too.
  EXPECT_EQ(package.PartNames().size(), 5u);
  EXPECT_TRUE(package.HasPart("/XL/Workbook.xml"));
  // An empty source name means the package itself, so this reads _rels/.rels; the target's leading
  // slash is gone from the result.
  EXPECT_EQ(package.RelatedPart("", "officeDocument"), "xl/workbook.xml");
  auto relationships = package.Relationships("xl/workbook.xml");
  ASSERT_EQ(relationships.size(), 2u);
  // Resolved against xl/, the folder of the workbook part: "worksheets/.." cancels out and "." is
  // dropped.
  EXPECT_EQ(relationships[0].target, "xl/worksheets/sheet1.xml");
  EXPECT_TRUE(relationships[0].TypeIs("worksheet"));
  EXPECT_TRUE(relationships[1].external);
  // An external target stays as written and is not joined to xl/.
  EXPECT_EQ(relationships[1].target, "https://example.invalid/");
  // A part without a .rels entry has no relationships, which is no error, unlike asking for a
  // missing part's bytes below.
  EXPECT_TRUE(package.Relationships("xl/worksheets/sheet1.xml").empty());
  EXPECT_EQ(package.ContentType("xl/workbook.xml"), "main+xml");
  // No Override names this part, so the Default for its extension applies, "XML" matching "xml".
  EXPECT_EQ(package.ContentType("xl/worksheets/sheet1.xml"), "application/xml");
  EXPECT_EQ(package.ContentType("docProps/app.bin"), "");
  EXPECT_THROW(package.Part("xl/missing.xml"), EOoxmlError);
  EXPECT_EQ(TOoxmlPackage::RelationshipsPartName("xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
  // The base folder is two levels deep; the third ".." has nothing left to remove and is ignored.
  EXPECT_EQ(TOoxmlPackage::ResolveTarget("xl/worksheets/sheet1.xml", "../../../media/a.png"), "media/a.png");
}

TEST(TOoxmlPackage, PartsReplacedAndWrittenBack) {
  TOoxmlPackage package = TOoxmlPackage::FromBytes(SmallPackage());
  package.SetPart("xl/worksheets/SHEET1.xml", "<worksheet><sheetData/></worksheet>");
  package.SetPart("xl/media/image1.png", std::string("\x89PNG\0\1", 6));
  EXPECT_TRUE(package.RemovePart("xl/_rels/workbook.xml.rels"));
  // The second removal finds nothing, which the result tells without an exception.
  EXPECT_FALSE(package.RemovePart("xl/_rels/workbook.xml.rels"));

  TOoxmlPackage again = TOoxmlPackage::FromBytes(package.ToBytes());
  // The replaced sheet keeps its place and its first spelling, not SHEET1; the new image goes
  // last.
  EXPECT_EQ(again.PartNames(), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                                          "xl/worksheets/sheet1.xml", "xl/media/image1.png"}));
  EXPECT_EQ(again.Part("xl/worksheets/sheet1.xml"), "<worksheet><sheetData/></worksheet>");
  // The explicit length of 6 keeps the zero byte and the one after it, where a plain C string
  // would end early.
  EXPECT_EQ(again.Part("xl/media/image1.png"), std::string("\x89PNG\0\1", 6));
  EXPECT_TRUE(again.Relationships("xl/workbook.xml").empty());
}

TEST(TOoxmlPackage, DamagedXmlIsAClearError) {
  TOoxmlPackage package;
  package.SetPart("_rels/.rels", "<Relationships><Relationship");
  // Caught by hand because the message is checked too: it has to name the damaged part.
  try {
    package.Relationships("");
    FAIL();
  } catch (const EOoxmlError& e) {
    EXPECT_NE(std::string(e.what()).find("_rels/.rels"), std::string::npos);
  }
}

}  // namespace
}  // namespace brulon
