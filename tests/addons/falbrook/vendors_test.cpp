// The vendor list and the vendors' bank list into the company's contacts.
#include "falbrook_fixture.h"

namespace brulon::test {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Contacts stay in place between the runs of one test, so later expectations include what earlier
// sheets saved.
class VendorsTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so this one has
    // to stop by itself before it uses the session.
    if (IsSkipped() || HasFatalFailure()) return;
    addon_.SetZRKUserSession(&session_);
    Sql("DELETE FROM xx_bank_key");
  }
  // The first row of the sheet holds the column names. Any type other than FLB_Vendor goes to the
  // bank import. The import's own return value is dropped, and tests read the result through the
  // returned queue id.
  std::string Run(const std::string& type, const TRows& sheet, const std::string& period = "202405") {
    const std::string id = Queue(type, "co1", {"", period}, Zip({{"list.xls", Xls("Sheet1", sheet)}}));
    if (type == "FLB_Vendor") addon_.Update_Vendors(id, "ignored");
    else addon_.Update_Vendors_Bank(id, "ignored");
    return id;
  }
  // CONCAT_WS leaves out null arguments, which would shift the columns, so callers wrap nullable
  // ones in COALESCE with '-'.
  std::string Contacts(const std::string& columns) {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', " + columns +
                  ") ORDER BY Id SEPARATOR ' / ') FROM contacts_legal_entities WHERE Company='co1'");
  }
  Taddon_falbrook_processFiles addon_;
};

TEST_F(VendorsTest, VendorListCreatesAndUpdatesContacts) {
  // " v1 " must update V1 instead of adding a contact. The row with text only in an unknown column
  // ends the list, so V4 is not created.
  const std::string id = Run("FLB_Vendor", {
      {" Vendor", "Cty", "Name 1", "VAT Registration No.", "Customer", "Other"},
      {"V1", "MX", "Uno", "ABC-010203 / A&1", "", ""},
      {"V2", "US", "Two", "", "C7", ""},
      {"V3", "", "Tres", "X", "   ", ""},
      {" v1 ", "mx", "Uno bis", "ABC010203A1", "", ""},
      {"", "", "", "", "", "only another column"},
      {"V4", "MX", "Never read", "", "", ""},
  });
  EXPECT_EQ(Outcome(id), "70|OK");
  // The supplier role is 1 for "MX" exactly: V1 ends with "mx" and gets 3, like US and an empty
  // country. A customer of blanks counts as none.
  EXPECT_EQ(Contacts("Id, COALESCE(Country, '-'), Name, COALESCE(Tax_Id, '-'), Role_Supplier_Creditor, "
                     "COALESCE(Role_Customer_Debtor, '-'), COALESCE(xx_customer, '-')"),
            "V1|mx|Uno bis|ABC010203A1|3|-|- / V2|US|Two|-|3|3|C7 / V3|-|Tres|X|3|-|-");
  // The same list again updates the same contacts.
  EXPECT_EQ(Outcome(Run("FLB_Vendor", {{"vendor", "cty"}, {"V2", "MX"}})), "70|OK");
  // The second sheet has no name or customer column, and V2 keeps its C7. Contacts that are not
  // listed stay as they were.
  EXPECT_EQ(Contacts("Id, Country, Role_Supplier_Creditor, COALESCE(xx_customer, '-')"),
            "V1|mx|3|- / V2|MX|1|C7 / V3|3|-");
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(VendorsTest, ARefusedContactEndsTheRowAtNineAndKeepsWhatWasSaved) {
  // The id belongs to another company, and its quote also has to survive the SQL.
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Name) VALUES ('V9''Q', 'co2', 'theirs')");
  const std::string id = Run("FLB_Vendor", {{"vendor", "name 1"}, {"V1", "Uno"}, {"V9'Q", "Mine"}, {"V5", "Five"}});
  const std::string outcome = Outcome(id);
  EXPECT_EQ(outcome.substr(0, 32), "9|Error de lectura en la Ln. 3: ") << outcome;
  EXPECT_EQ(Contacts("Id, Name"), "V1|Uno");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Company, Name) FROM contacts_legal_entities WHERE Id='V9''Q'"), "co2|theirs");

  // A record with a name but no vendor number.
  const std::string empty_id = Run("FLB_Vendor", {{"vendor", "name 1"}, {"V6", "Six"}, {"", "Nobody"}});
  EXPECT_EQ(Outcome(empty_id), "9|Error de lectura en la Ln. 3: a vendor without its number");
  EXPECT_EQ(Count("contacts_legal_entities", "Id='V6'"), 1);
}

TEST_F(VendorsTest, BankListFillsExistingContacts) {
  Sql("INSERT INTO contacts_legal_entities (Id, Company) VALUES ('V1', 'co1'), ('V2', 'co1'), ('V3', 'co1'), "
      "('W1', 'co2')");
  // Key 43 exists without a Sat_code, and key 44 belongs to the other company.
  Sql("INSERT INTO xx_bank_key (Bank_key, Sat_code, company) VALUES ('40', 2, 'co1'), ('41', 12, 'co1'), "
      "('42', 127, 'co1'), ('43', NULL, 'co1'), ('44', 44, 'co2')");
  const std::string id = Run("FLB_Bank", {
      {"Vendor", "Ctry", "Bank Key", "Bank Account"},
      {"V1", "MX", "40", "111"},
      {"v2", "MX", "41", "222"},
      {"V3", "MX", "42", "333"},
      {"V5", "MX", "40", "555"},   // not a contact
      {"V3", "MX", "99", "999"},   // no such bank
      {"W1", "MX", "44", "444"},   // another company's bank key and contact
  });
  // Unknown contacts and unknown bank keys are passed over without failing the row.
  EXPECT_EQ(Outcome(id), "70|OK");
  // The bank id is the Sat_code padded to three digits, so 2 becomes 002. V3 keeps its first bank
  // although a later row names key 99.
  EXPECT_EQ(Contacts("Id, COALESCE(xx_bank_key, '-'), COALESCE(Treasury_Beneficiary_Bank_Account, '-'), "
                     "COALESCE(Treasury_Beneficiary_Bank_Id, '-')"),
            "V1|40|111|002 / V2|41|222|012 / V3|42|333|127");
  EXPECT_EQ(Count("contacts_legal_entities"), 4);
  EXPECT_EQ(Scalar("SELECT COALESCE(xx_bank_key, '-') FROM contacts_legal_entities WHERE Id='W1'"), "-");

  EXPECT_EQ(Outcome(Run("FLB_Bank", {{"vendor", "bank key"}, {"V1", "41"}, {"V2", "4x"}, {"V3", "40"}})),
            "9|Error de lectura en la Ln. 3");
  // A key whose Sat_code is null stops it as well, and V1 keeps 41.
  EXPECT_EQ(Outcome(Run("FLB_Bank", {{"vendor", "bank key"}, {"V1", "43"}})), "9|Error de lectura en la Ln. 2");
  EXPECT_EQ(Contacts("Id, xx_bank_key"), "V1|41 / V2|41 / V3|42");
}

TEST_F(VendorsTest, ArchivesWithoutAListOrWithoutAPeriod) {
  // The archive is readable, but its only sheet is an .xlsx, which does not count as the list.
  const std::string xlsx = Queue("FLB_Vendor", "co1", {"", "202405"},
                                 Zip({{"list.xlsx", Xlsx("Sheet1", {{"vendor"}, {"V1"}})}}));
  EXPECT_EQ(addon_.Update_Vendors(xlsx, ""), "Error");
  EXPECT_EQ(Outcome(xlsx), "9|Error");
  EXPECT_EQ(Outcome(Run("FLB_Vendor", {{"vendor"}, {"V1"}}, "")), "9|Error");
  EXPECT_EQ(Count("contacts_legal_entities"), 0);

  const std::string not_zip = Queue("FLB_Bank", "co1", {"", "202405"}, "not a zip");
  EXPECT_EQ(addon_.Update_Vendors_Bank(not_zip, ""), "Archivo ZIP Inválido...");
  // Here the message is only returned: the row ends at 10 with no text.
  EXPECT_EQ(Outcome(not_zip), "10|");
  // The member name points outside the folder it would be unpacked into, so the row must end at 9
  // and V1 must not be created.
  const std::string hostile = Queue("FLB_Vendor", "co1", {"", "202405"},
                                    Zip({{"../list.xls", Xls("Sheet1", {{"vendor"}, {"V1"}})}}));
  addon_.Update_Vendors(hostile, "");
  EXPECT_EQ(Outcome(hostile).substr(0, 2), "9|");
  EXPECT_EQ(Count("contacts_legal_entities"), 0);
}

}  // namespace
}  // namespace brulon::test
