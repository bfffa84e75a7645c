// Item aliases from the concepts of stored CFDIs and the unposted purchase
// and sales lines completed through them, on the scratch server.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/service_log.h"
#include "cfdi/extract/item_aliases.h"
#include "extract_fixture.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

// The number goes into the XML as it stands and only the description is escaped, so a test must
// keep quotes, ampersands and angle brackets out of the number.
struct Concept {
  std::string number, description;
};

// Escapes a description for an attribute value.
std::string Attribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Attributes are delimited by double quotes, so an apostrophe can stay. Tabs and newlines stay
    // raw too: reading an XML attribute turns each into a space, which the expected text "Tab here
    // and there" relies on.
    if (c == '"') out += "&quot;";
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

// Keeps the concepts in the given order, so a test can decide which of two equal descriptions
// comes first.
std::string Cfdi(const std::string& version, const std::vector<Concept>& concepts) {
  // 3.2 starts its attribute names in lower case (version, noIdentificacion) where 3.3 and 4.0 use
  // capitals.
  const bool v32 = version == "3.2";
  // 3.2 and 3.3 share a namespace, so the version attribute is what tells them apart.
  const std::string ns = version == "4.0" ? "http://www.sat.gob.mx/cfd/4" : "http://www.sat.gob.mx/cfd/3";
  // The XML declaration is 38 characters long; the "dtd" invoice below cuts it off by that number,
  // so the two must change together.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"" + ns + "\"" +
                     (v32 ? " version=\"3.2\" subTotal=\"1\" total=\"1\"" : " Version=\"" + version + "\" SubTotal=\"1\" Total=\"1\"") +
                     "><cfdi:Conceptos>";
  for (const Concept& c : concepts)
    text += std::string("<cfdi:Concepto ") + (v32 ? "noIdentificacion=\"" : "NoIdentificacion=\"") + c.number +
            (v32 ? "\" descripcion=\"" : "\" Descripcion=\"") + Attribute(c.description) + "\"/>";
  return text + "</cfdi:Conceptos></cfdi:Comprobante>";
}

// Makes an alias insert of the description "BROKEN" fail midway.
constexpr const char* kBrokenTrigger =
    "CREATE TRIGGER alias_broken BEFORE INSERT ON items_code_alias FOR EACH ROW "
    "IF NEW.Alias_Description = 'BROKEN' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'broken alias'; END IF";

// Adds to the logged-in session the item and purchase tables, emptied here because the base
// fixture clears only its own list, and an items_ bound to that session.
class ItemAliases : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Triggers outlive the rows, so one left by an aborted run would break the inserts of this
    // test.
    Sql("DROP TRIGGER IF EXISTS alias_broken");
    for (const char* table : {"items_code_alias", "items", "purchases_sales_master", "purchases_sales_detail"})
      Sql(std::string("DELETE FROM ") + table);
    items_.SetZRKUserSession(&session_);
  }
  void TearDown() override {
    // Runs before the base TearDown, while the scratch database is still at hand; a skipped test
    // may have none.
    if (scratch_ && !IsSkipped()) Sql("DROP TRIGGER IF EXISTS alias_broken");
    ExtractTest::TearDown();
  }
  // The defaults describe an invoice that a July 2023 "EMI" run picks up, so a test changes just
  // the argument that should exclude it.
  void Stored(const std::string& id, const std::string& xml, const std::string& type = "ECfdi33In",
              const std::string& date = "2023-07-10 10:00:00", int status = 70, const std::string& company = "co1") {
    ASSERT_EQ(session_.InsertRow("electronic_invoice",
                                 {{"Id", Value(id)}, {"Company", Value(company)}, {"Type_Code", Value(type)},
                                  {"Status", Value(status)}, {"XML", Value(xml)},
                                  {"DateTime", Value::DateTime(*SqlTextToDateTime(date))}}),
              "OK");
  }
  // The run reads year, month and kind from Parameters_1 to 3 in this order; status 10 is the
  // waiting state it starts from.
  void Row(const std::string& id, const std::string& year, const std::string& month, const std::string& kind) {
    ASSERT_EQ(session_.InsertRow("process", {{"Id", Value(id)}, {"Company", Value("co1")},
                                             {"Process_Type", Value("Utils")}, {"Parameters_1", Value(year)},
                                             {"Parameters_2", Value(month)}, {"Parameters_3", Value(kind)},
                                             {"Status", Value(10)}}),
              "OK");
  }
  // The fixed number "pre" marks a seeded alias, so the listing shows whether a run replaced it.
  void Alias(const std::string& id, const std::string& company, const std::string& description,
             const std::string& item = "") {
    ASSERT_EQ(session_.InsertRow("items_code_alias", {{"Id", Value(id)}, {"Company", Value(company)},
                                                      {"Alias_Number", Value("pre")},
                                                      {"Alias_Description", Value(description)},
                                                      {"Item_Id", Value(item)},
                                                      {"Contact_Legal_Entity_Id", Value("")}}),
              "OK");
  }
  // "Status|Last_Status_Info" of a process row.
  std::string Outcome(const std::string& id) {
    // CONCAT gives NULL as soon as one argument is NULL, hence the IFNULL for a row that has not
    // ended yet.
    return Scalar("SELECT CONCAT(CAST(Status AS SIGNED), '|', IFNULL(Last_Status_Info, 'NULL')) FROM process WHERE Id = '" + id + "'");
  }
  // "number=description" of co1's alias rows, by description.
  std::string Aliases() {
    // A "!" follows an alias whose contact is not the empty text; NULL earns it as well, because
    // the comparison is then not true. No rows give an empty string.
    return Scalar("SELECT IFNULL(GROUP_CONCAT(CONCAT(Alias_Number, '=', Alias_Description, "
                  "IF(Contact_Legal_Entity_Id = '', '', '!')) ORDER BY Alias_Description SEPARATOR ' ; '), '') "
                  "FROM items_code_alias WHERE Company = 'co1'");
  }

  TprocessItems items_;
};

TEST_F(ItemAliases, ConceptsOfTheMonthBecomeAliases) {
  const std::string quoted = "Tornillo 1/2\" O'Brien";
  const std::string long_text = std::string(205, 'L');
  Alias("preB", "co1", "B");
  Alias("co2A", "co2", "A");  // another company's alias does not count
  // "A" comes twice and the first number, n1, wins; "B" already has an alias and keeps "pre"; the
  // 205 letters are stored as 200.
  Stored("i1", Cfdi("3.3", {{"n1", "A"}, {"n2", "B"}, {"n3", "A"}, {"n4", quoted}, {"n5", long_text}}));
  Stored("i2", Cfdi("3.2", {{"m1", "C"}}), "ECfdi32Eg");
  Stored("i3", Cfdi("4.0", {{"x", "Cuatro"}}), "ECfdi33In");  // loads as no 3.3 document
  // One second before the month begins, to test its lower bound.
  Stored("june", Cfdi("3.3", {{"x", "June"}}), "ECfdi33In", "2023-06-30 23:59:59");
  Stored("recv", Cfdi("3.3", {{"x", "Received"}}), "ECfdi33InR");
  Stored("draft", Cfdi("3.3", {{"x", "Draft"}}), "ECfdi33In", "2023-07-10 10:00:00", 10);
  Stored("co2", Cfdi("3.3", {{"x", "Other"}}), "ECfdi33In", "2023-07-10 10:00:00", 70, "co2");
  Stored("junk", "not xml");
  // The declaration is taken off because a second one after the DOCTYPE would be malformed, and
  // the text would then fail for that reason and not for its entity.
  Stored("dtd", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]>" + Cfdi("3.3", {{"x", "&a;"}}).substr(38));
  Stored("breaks", Cfdi("3.3", {{"t1", "Tab\there\nand there"}}));
  Row("q1", "2023", "7", "EMI");
  EXPECT_EQ(items_.Execute_XML_Alias_bulk("q1"), "");
  EXPECT_EQ(Outcome("q1"), "70|OK");
  // Sorted by description. The unreadable, foreign, draft and received invoices leave no trace,
  // and they do not turn the outcome into an error either.
  const std::string expected =
      "n1=A ; pre=B ; m1=C ; n5=" + std::string(200, 'L') + " ; t1=Tab here and there ; n4=" + quoted;
  EXPECT_EQ(Aliases(), expected);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM items_code_alias WHERE Company = 'co2'"), "1");
  // The next run finds every alias, the cut one too.
  Row("q2", "2023", "07", "EMI");
  // "07" must mean the same month as "7". The 205-letter text has to be compared in its cut form,
  // or this run would add it again.
  items_.Execute_XML_Alias_bulk("q2");
  EXPECT_EQ(Outcome("q2"), "70|OK");
  EXPECT_EQ(Aliases(), expected);
}

// A row whose end is refused waits, with a log line; the next run finds its
// aliases there and ends it.
TEST_F(ItemAliases, ARefusedEndIsLoggedAndTheNextRunEndsTheRow) {
  const auto log = temp_.Path() / "service.log";
  Stored("i1", Cfdi("3.3", {{"n1", "A"}}));
  Row("q1", "2023", "7", "EMI");
  // The trigger sits on another table but reuses the name alias_broken, so TearDown drops it even
  // if the test stops early.
  Sql("CREATE TRIGGER alias_broken BEFORE UPDATE ON process FOR EACH ROW "
      "SIGNAL SQLSTATE 'HY000' SET MESSAGE_TEXT = 'no end'");
  OpenServiceLog(log);
  items_.Execute_XML_Alias_bulk("q1");
  CloseServiceLog();
  Sql("DROP TRIGGER alias_broken");
  // The refused update leaves status 10 and no info, which is what lets the same row be run again
  // below.
  EXPECT_EQ(Outcome("q1"), "10|NULL");
  EXPECT_NE(ReadFile(log).find("TprocessItems row q1 (entity ent1): the row's end was not written, the row waits: "),
            std::string::npos)
      << ReadFile(log);
  items_.Execute_XML_Alias_bulk("q1");
  EXPECT_EQ(Outcome("q1"), "70|OK");
  // A single entry shows that the second run recognised the alias written by the first.
  EXPECT_EQ(Aliases(), "n1=A");
}

TEST_F(ItemAliases, TheSampleCfdi33) {
  // The month is taken from the DateTime column, which Stored fills with its July 2023 default.
  Stored("s1", CfdiFixture("cfdi33-valid.xml"), "ECfdi33InR");
  Row("q1", "2023", "7", "REC");
  items_.Execute_XML_Alias_bulk("q1");
  EXPECT_EQ(Outcome("q1"), "70|OK");
  // Compares as text, which works because the numbers are padded with zeros; it limits the check
  // to the first three.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Alias_Number, '=', Alias_Description) ORDER BY Alias_Number) "
                   "FROM items_code_alias WHERE Alias_Number <= '00003'"),
            "00001=ACERO,00002=ALUMINIO,00003=ZAMAC");
}

TEST_F(ItemAliases, BadParametersAndEmptyMonths) {
  struct Case {
    const char* name;
    std::string year, month, kind, outcome;
  };
  // Bad parameters end the row at 9, while a valid month without invoices is a success and ends at
  // 70.
  const std::vector<Case> cases = {
      {"kind in lower case", "2023", "7", "emi", "9|Error: Faltan parámetros"},
      {"no year", "", "7", "EMI", "9|Error: Faltan parámetros"},
      {"a month that is no number", "2023", "7 OR 1=1", "REC", "9|Error: Faltan parámetros"},
      {"a month without invoices", "2023", "8", "REC", "70|OK"},
  };
  // Lies in July, so a run that let "7 OR 1=1" through would write the alias n1 and fail the check
  // after the loop.
  Stored("i1", Cfdi("3.3", {{"n1", "A"}}), "ECfdi33InR");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a new id, since the run ends the row it was given.
    const std::string id = "q" + std::to_string(++n);
    Row(id, c.year, c.month, c.kind);
    items_.Execute_XML_Alias_bulk(id);
    EXPECT_EQ(Outcome(id), c.outcome);
  }
  EXPECT_EQ(Aliases(), "");
  // An unknown id is neither an error nor a reason to create the row.
  EXPECT_NO_THROW(items_.Execute_XML_Alias_bulk("nope"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM process WHERE Id = 'nope'"), "0");
}

TEST_F(ItemAliases, AFailingCfdiWritesNothingAndIsTold) {
  // x1 goes before the failing concept, so it would remain if the aliases of one CFDI were not
  // written together or not at all.
  Stored("bad", Cfdi("3.3", {{"x1", "X"}, {"x2", "BROKEN"}}));
  Stored("good", Cfdi("3.3", {{"g1", "G"}}));
  Sql(kBrokenTrigger);
  Row("q1", "2023", "7", "EMI");
  items_.Execute_XML_Alias_bulk("q1");
  const std::string outcome = Outcome("q1");
  // The first bar comes from Outcome, the second is the start of the stored error text.
  EXPECT_EQ(outcome.rfind("9||Error:", 0), 0u) << outcome;
  EXPECT_NE(outcome.find("broken alias"), std::string::npos) << outcome;
  EXPECT_EQ(Aliases(), "g1=G");
}

// Seeds one alias per situation: usable, without item, with an item that does not exist, cut to
// 200 letters, with an item lacking a purchase account, and of another company.
class FillLines : public ItemAliases {
 protected:
  void SetUp() override {
    ItemAliases::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("INSERT INTO items (Id, GL_Account_Purchases, GL_Account_Sales) VALUES ('it1', '5100', '4100'), "
        "('it2', NULL, '4200')");
    Alias("a1", "co1", "Widget", "it1");
    Alias("a2", "co1", "Empty", "");
    Alias("a3", "co1", "Ghost", "it9");
    Alias("a4", "co1", std::string(200, 'L'), "it1");
    Alias("a5", "co1", "Nulled", "it2");
    Alias("a6", "co2", "Foreign", "it1");
  }
  void Document(const std::string& id, const std::string& type, int status, const std::string& company = "co1",
                const std::string& date = "2024-03-15 10:00:00") {
    ASSERT_EQ(session_.InsertRow("purchases_sales_master",
                                 {{"Id", Value(id)}, {"Company", Value(company)}, {"status", Value(status)},
                                  {"Type_Code", Value(type)}, {"DateTime", Value::DateTime(*SqlTextToDateTime(date))}}),
              "OK");
  }
  void Line(const std::string& id, const std::string& document, const std::string& description,
            const std::string& item = "") {
    // Without an item the column is left out, so it reads as "-" in Filled until a run writes it.
    TFieldValues values = {{"Id", Value(id)}, {"Purchases_Sales_Id", Value(document)},
                           {"Description", Value(description)}};
    if (!item.empty()) values.emplace_back("Item_Id", Value(item));
    ASSERT_EQ(session_.InsertRow("purchases_sales_detail", values), "OK");
  }
  // "Item_Id/Auxiliary_Account_Id" of a line.
  std::string Filled(const std::string& line) {
    return Scalar("SELECT CONCAT(IFNULL(Item_Id, '-'), '/', IFNULL(Auxiliary_Account_Id, '-')) FROM "
                  "purchases_sales_detail WHERE Id = '" + line + "'");
  }
};

TEST_F(FillLines, UnpostedLinesGetTheAliasItemAndAccount) {
  Document("pi", "PI", 5);
  Document("si", "SI", 5);
  Document("posted", "PI", 10);
  // The first instant of April tests that the end of the month is exclusive.
  Document("april", "PI", 5, "co1", "2024-04-01 00:00:00");
  Document("co2", "PI", 5, "co2");
  Line("l1", "pi", "Widget");
  Line("l2", "pi", "Widget", "itX");
  Line("l3", "pi", "Empty");
  Line("l4", "pi", "Ghost");
  Line("l5", "pi", std::string(250, 'L'));
  Line("l6", "pi", "Nulled");
  Line("l7", "pi", "No alias");
  Line("s1", "si", "Widget");
  Line("p1", "posted", "Widget");
  Line("a1", "april", "Widget");
  // "Foreign" has an alias in co2, so the company of the run is what keeps this line empty.
  Line("c1", "co2", "Foreign");
  Row("f1", "2024", "3", "PI");
  EXPECT_EQ(items_.Fill_Purchases_Item_Alias("f1"), "");
  EXPECT_EQ(Outcome("f1"), "70|OK");
  struct Expect {
    const char* line;
    const char* filled;
  };
  // l2 keeps its own item and gets no account; l5 matches after its 250 letters are cut to 200; l6
  // gets the item although its account is NULL.
  for (const Expect& e : std::vector<Expect>{{"l1", "it1/5100"}, {"l2", "itX/-"}, {"l3", "-/-"}, {"l4", "-/-"},
                                             {"l5", "it1/5100"}, {"l6", "it2/-"}, {"l7", "-/-"}, {"s1", "-/-"},
                                             {"p1", "-/-"}, {"a1", "-/-"}, {"c1", "-/-"}}) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Filled(e.line), e.filled);
  }
  Row("f2", "2024", "3", "SI");
  items_.Fill_Purchases_Item_Alias("f2");
  EXPECT_EQ(Outcome("f2"), "70|OK");
  // The same item it1 now yields its sales account 4100, not the 5100 written for the purchase
  // line.
  EXPECT_EQ(Filled("s1"), "it1/4100");
}

TEST_F(FillLines, ErrorsEndTheRowAtNine) {
  Document("pi", "PI", 5);
  Line("l1", "pi", "Widget");
  // The kind is case-sensitive: "pi" is refused.
  Row("f1", "2024", "3", "pi");
  items_.Fill_Purchases_Item_Alias("f1");
  EXPECT_EQ(Outcome("f1"), "9|Error: Faltan parámetros");
  EXPECT_NO_THROW(items_.Fill_Purchases_Item_Alias("nope"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM process WHERE Id = 'nope'"), "0");
  // A look-up that fails is an error of the run, not a line without item.
  Sql("RENAME TABLE items TO items_gone");
  Row("f2", "2024", "3", "PI");
  items_.Fill_Purchases_Item_Alias("f2");
  // Put back before any check, so a failing expectation cannot leave later tests without the
  // table.
  Sql("RENAME TABLE items_gone TO items");
  const std::string outcome = Outcome("f2");
  EXPECT_EQ(outcome.rfind("9|Error: ", 0), 0u) << outcome;
  EXPECT_EQ(Filled("l1"), "-/-");
}

}  // namespace
}  // namespace brulon::test
