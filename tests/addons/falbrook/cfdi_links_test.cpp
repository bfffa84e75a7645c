// The links of issued (A0101-*) and received (A0102-*) CFDIs to imported
// journals: one case per rule and edge, each run twice (the second run adds
// no link and writes the marks again), with every journal line seeded in
// company co2 too, whose copies must stay unlinked and unmarked.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/date_utils.h"
#include "falbrook_fixture.h"

namespace brulon::test {
namespace {

// Fixes the clock, so the linking time is known, and empties the link table and the concept lines.
// The helpers seed lines and list rows, and Links and MarkedLines read back the two results of
// linking: the rows in the link table and the User_Field marks on the journal lines.
class CfdiLinksTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"electronic_invoice_detail", "xx_cfdi_link_gl_journals_import"});
    SetClockForTests(*EncodeDateTime({2024, 5, 20, 12, 0, 0, 0}));
    addon_.SetZRKUserSession(&session_);
  }

  // Journal lines from their column values as SQL literals, in both companies.
  void Lines(const std::string& columns, const std::vector<std::string>& rows) {
    // Both companies get the same journal numbers, so a search or an update that forgets the
    // company shows up as a marked co2 line.
    for (const char* company : {"co1", "co2"})
      for (const std::string& row : rows)
        Sql("INSERT INTO gl_journals_import_detail (Id, Company, " + columns + ") VALUES ('" + controller_.NewId10() +
            "', '" + company + "', " + row + ")");
  }
  // Each row starts with the literal for the Id, followed by the values in the order of `columns`.
  void ReferenceRows(const std::string& columns, const std::vector<std::string>& rows) {
    for (const std::string& row : rows)
      Sql("INSERT INTO xx_refcfdi (Id, " + columns + ") VALUES (" + row + ")");
  }

  // The link rows, "journal rule reference line", each followed by the
  // marks its journal's co1 lines carry ("-" when it has no lines); sorted.
  std::vector<std::string> Links() {
    // Duplicate links stay as separate entries, so a second run that added a link again would
    // change the result. Ln is replaced by "-" when NULL, because CONCAT_WS would drop it.
    TQuery links{"links"};
    EXPECT_EQ(session_.OpenDataset(links,
                                   "SELECT CONCAT_WS(' ', NumUnidenPol, Regla_Vinculacion, Referencia, "
                                   "COALESCE(Ln, '-')) AS Link, NumUnidenPol, Company "
                                   "FROM *database*.xx_cfdi_link_gl_journals_import",
                                   "", "", "test"),
              "OK");
    std::vector<std::string> found;
    for (links.First(); !links.Eof(); links.Next()) {
      EXPECT_EQ(links.AsString("Company"), "co1");
      found.push_back(links.AsString("Link") + " / " + Marks("co1", links.AsString("NumUnidenPol")));
    }
    // The expected links are sorted as well, so the order in which links were written does not
    // matter.
    std::sort(found.begin(), found.end());
    return found;
  }
  // "User_Field1|User_Field2|User_Field3" shared by the journal's lines.
  std::string Marks(const std::string& company, const std::string& journal) {
    // DISTINCT folds the lines of a journal into one text when they all carry the same marks. If
    // one line was left out, the result holds two combinations with a comma between them and the
    // comparison fails. An unset field reads "NULL", unlike an empty one.
    return Scalar("SELECT COALESCE(GROUP_CONCAT(DISTINCT CONCAT_WS('|', COALESCE(User_Field1, 'NULL'), "
                  "COALESCE(User_Field2, 'NULL'), COALESCE(User_Field3, 'NULL'))), '-') "
                  "FROM gl_journals_import_detail WHERE Company = '" + company + "' AND NumUnidenPol = '" + journal +
                  "'");
  }
  int MarkedLines(const std::string& company) {
    return Count("gl_journals_import_detail", "Company = '" + company + "' AND User_Field2 IS NOT NULL");
  }

  // Runs `link` twice, clearing the marks in between; both runs must leave `expected`.
  template <typename Link>
  void ExpectLinks(const std::string& name, Link link, std::vector<std::string> expected) {
    std::sort(expected.begin(), expected.end());
    // The links of the first run stay in place for the second while the marks are cleared. The
    // second run must therefore recognise its links and add none, yet still write the marks.
    for (int run = 1; run <= 2; ++run) {
      EXPECT_EQ(link(), "");
      EXPECT_EQ(Links(), expected) << name << ", run " << run;
      EXPECT_EQ(MarkedLines("co2"), 0) << name << ": another company's journal of the same number";
      // Links compares the marks of linked journals only. Comparing this count with all marked co1
      // lines also catches marks on a journal without a link. The markers Status74 and Status75
      // match no journal line and add nothing here.
      const int linked_lines = Count("gl_journals_import_detail",
                                     "Company = 'co1' AND NumUnidenPol IN (SELECT NumUnidenPol FROM "
                                     "xx_cfdi_link_gl_journals_import)");
      EXPECT_EQ(MarkedLines("co1"), linked_lines) << name << ": only the linked journals are marked";
      Sql("UPDATE gl_journals_import_detail SET User_Field1 = NULL, User_Field2 = NULL, User_Field3 = NULL");
    }
  }

  Taddon_falbrook_processFiles addon_;
};

// One issued CFDI with the rows around it and the links it must get. The values are SQL literals
// with their own quotes, so a case can give NULL as well as an empty text, and a quote inside is
// doubled.
struct IssuedCase {
  const char* name;
  std::string serie, folio, reference, customer;  // SQL literals
  std::vector<std::string> list;     // xx_refcfdi: Id, Tipo, Serie, Folio, UUID, Referencia
  std::vector<std::string> notes;    // concept lines: Line, Detail_User_Field1
  std::vector<std::string> lines;    // NumUnidenPol, xx_reference, xx_customer
  // "12 A0101-001 12 - / 12|A0101-001|" reads: journal 12 by rule A0101-001 with reference 12 and
  // no concept line; its lines carry the reference, the rule and an empty third mark.
  std::vector<std::string> links;    // "journal rule reference line / marks"
};

// The cases fix the order of the rules. The addenda reference is tried as a journal number first
// (-001), then the list's references (-002, -002B), then the references on the customer's journal
// lines (-003). Concept lines are tried only when the CFDI is not linked as a whole: as a journal
// (-004), as a reference of the customer (-005), then of another customer (-005b).
TEST_F(CfdiLinksTest, IssuedRulesInOrder) {
  // The large delivery note is 2^32 + 12. Cut to 32 bits it would be 12, and journal 12 is seeded
  // to catch that. Among the five delivery notes, "0072" finds reference 72, while "74x" and "0"
  // link nothing although a journal 0 exists. In the list, 'U-X' is not the CFDI's UUID, so such
  // rows match by series and folio; the row with 'U-1' matches by UUID despite its other series
  // and folio.
  const std::vector<IssuedCase> cases = {
      {"addenda reference with blanks and zeros, the list not read", "'A'", "'15'", "' 0012 '", "'C1'",
       {"'r1', 'EM', 'A', '15', 'U-X', '99'"}, {}, {"'12', '', 'C1'", "'99', '', 'C1'"},
       {"12 A0101-001 12 - / 12|A0101-001|"}},
      {"two list rows naming journals: two A0101-002B links, no A0101-003", "'A'", "'15'", "NULL", "'C1'",
       {"'r1', 'EM', 'A', '015', 'U-X', '21'", "'r2', 'RE', 'B', '99', 'U-1', '22'"}, {},
       {"'21', '', 'C1'", "'22', '', 'C1'", "'30', '22', 'C1'"},
       {"21 A0101-002B 21 - / 21|A0101-002B|", "22 A0101-002B 22 - / 22|A0101-002B|"}},
      {"two list rows naming no journal: A0101-003 with the row read last", "'A'", "'15'", "''", "'C1'",
       {"'r1', 'EM', 'A', '15', 'U-X', '41'", "'r2', 'EM', 'A', '15', 'U-X', '42'"}, {},
       {"'50', '41', 'C1'", "'51', '42', 'C1'"}, {"50 A0101-003 41 - / 41|A0101-003|"}},
      {"one list row (folio as a number, not '15abc'): A0101-002", "'A'", "' 15 '", "NULL", "'C1'",
       {"'r1', 'EM', 'A', ' 015', 'U-X', '0077'", "'r2', 'EM', 'A', '15abc', 'U-X', '78'",
        "'r3', 'EM', 'B', '15', 'U-X', '78'"},
       {}, {"'77', '', 'C1'", "'78', '', 'C1'"}, {"77 A0101-002 77 - / 77|A0101-002|"}},
      {"a folio with a letter: no list lookup, not even by UUID", "'A'", "'A15'", "NULL", "'C1'",
       {"'r1', 'EM', 'A', 'A15', 'U-1', '77'"}, {}, {"'77', '', 'C1'"}, {}},
      {"a reference of letters searches nothing, not journal 0", "'A'", "'15'", "'ABC'", "'C1'", {}, {},
       {"'0', '0', 'C1'"}, {}},
      {"A0101-003: one link per journal of the customer's lines", "'A'", "'15'", "'500'", "'C1'", {}, {},
       {"'61', '500', 'C1'", "'61', '500', 'C1'", "'62', '500', 'C1'", "'63', '0500', 'C1'", "'64', '500', 'C2'"},
       {"61 A0101-003 500 - / 500|A0101-003|", "62 A0101-003 500 - / 500|A0101-003|"}},
      {"another customer's journal is not the CFDI's", "'A'", "'15'", "'12'", "' C1 '", {}, {},
       {"'12', '', 'C2'"}, {}},
      {"linked as a whole: no per-line links", "'A'", "'X1'", "'12'", "'C1'", {}, {"1, '13'"},
       {"'12', '', 'C1'", "'13', '', 'C1'"}, {"12 A0101-001 12 - / 12|A0101-001|"}},
      {"delivery notes line by line: A0101-004, A0101-005, A0101-005b", "'A'", "'X1'", "NULL", "'C1'", {},
       {"1, '71'", "2, '0072'", "3, '73'", "4, '74x'", "5, '0'"},
       {"'71', '', 'C1'", "'80', '72', 'C1'", "'81', '73', 'C2'", "'0', '0', 'C1'"},
       {"71 A0101-004 71 1 / 71|A0101-004|", "80 A0101-005 72 2 / 72|A0101-005|",
        "81 A0101-005b 73 3 / 73|A0101-005b|"}},
      {"one delivery note on two concept lines: a link per line", "'A'", "'X1'", "NULL", "'C1'", {},
       {"1, '71'", "2, '71'"}, {"'71', '', 'C1'"},
       {"71 A0101-004 71 1 / 71|A0101-004|", "71 A0101-004 71 2 / 71|A0101-004|"}},
      {"a delivery note above 32 bits keeps its 64 bits", "'A'", "'X1'", "NULL", "'C1'", {}, {"1, '4294967308'"},
       {"'4294967308', '', 'C1'", "'12', '', 'C1'"}, {"4294967308 A0101-004 4294967308 1 / 4294967308|A0101-004|"}},
      {"nothing matches: nothing written", "'A'", "'15'", "'999'", "'C1'", {}, {"1, '998'"},
       {"'12', '999x', 'C1'"}, {}},
      {"a quote in the series and in a line's reference", "'A''B'", "'15'", "NULL", "'C1'",
       {"'r1', 'EM', 'A''B', '15', 'U-X', '90'"}, {}, {"'90', '9''0', 'C1'", "'91', '90'' OR ''1''=''1', 'C1'"},
       {"90 A0101-002 90 - / 90|A0101-002|"}},
  };
  for (const IssuedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases reuse the CFDI Id 'i1' and several journal numbers, so leftovers of one case would
    // clash with the next or link to it.
    Sql("DELETE FROM electronic_invoice; DELETE FROM electronic_invoice_detail; DELETE FROM xx_refcfdi; "
        "DELETE FROM gl_journals_import_detail; DELETE FROM xx_cfdi_link_gl_journals_import");
    // User_Field3 holds the addenda reference and User_Field6 the customer that the rules compare
    // with xx_customer.
    Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Serie, Folio, Sender_TaxId, Receptor_TaxId, Type_Code, "
        "DateTime, User_Field3, User_Field6) VALUES ('i1', 'co1', 'U-1', " + c.serie + ", " + c.folio +
        ", 'AAA010101AAA', 'XAXX010101000', 'ECfdi33In', '2024-05-02 10:00:00', " + c.reference + ", " + c.customer +
        ")");
    for (const std::string& note : c.notes)
      Sql("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id, Company, Line, Detail_User_Field1) "
          "VALUES ('" + controller_.NewId10() + "', 'i1', 'co1', " + note + ")");
    // The list rows get the tax ids and the day of the CFDI, two hours earlier, so the differences
    // that matter are those written in the case.
    ReferenceRows("Tipo, Serie, Folio, UUID, Referencia, RfcEmisor, RfcReceptor, FechaHora", [&] {
      std::vector<std::string> rows;
      for (const std::string& row : c.list)
        rows.push_back(row + ", 'AAA010101AAA', 'XAXX010101000', '2024-05-02 08:00:00'");
      return rows;
    }());
    Lines("NumUnidenPol, xx_reference, xx_customer, Fecha_Poliza", [&] {
      std::vector<std::string> rows;
      for (const std::string& line : c.lines) rows.push_back(line + ", '2024-05-31'");
      return rows;
    }());
    // The same CFDI is linked on each call. ExpectLinks takes the expected links by value because
    // it sorts them.
    ExpectLinks(c.name, [&] { return addon_.CFDI_Emitidos_LinkToGlJournalsImport("i1", "co1"); }, c.links);
  }
}

// One received CFDI. Its third mark is the vendor, which comes from the contacts, from a setting,
// or is "sinVendor" when there is neither.
struct ReceivedCase {
  const char* name;
  std::string folio, number;              // SQL literals
  // A contact's Id is the vendor number that xx_vendor is compared with.
  std::vector<std::string> contacts;      // contacts of the sender's tax id: "Id" of co1, "co2:Id" of co2
  std::vector<std::string> settings;      // "FALBROOK" keys
  std::vector<std::string> list;          // xx_refcfdi "RE": Id, UUID, Serie, Folio, FechaHora, Referencia, Status
  // NumUnidenPol, xx_reference, xx_vendor, Debe, Haber, xx_ExchangeGL, Fecha_Poliza
  std::vector<std::string> lines;
  std::vector<std::string> links;         // "journal rule reference line / marks"
};

// The reference and the amount together give A0102-001 or, if the folio is only contained in the
// reference, -002. Without the amount, -003 and -004 go by the reference. The received list comes
// last: -005 for a journal it names, -005b and -005c for the markers of status 74 and 75, which
// belong to no journal and so have "-" for marks.
TEST_F(CfdiLinksTest, ReceivedRulesInOrder) {
  // Completes a journal line with its last column, Fecha_Poliza. The case two years back writes
  // its own date instead.
  const std::string in_may = ", '2024-05-31'";
  // Amounts are compared with the CFDI's total of 1000: 1000.8 passes and 1001.2 does not. A debit
  // of 19,500.5 at a rate of 19.5 is about 1000.03 and passes. Of the three list rows matched by
  // day, q3 falls on the next day, and q2 is taken over q1 although its hour is earlier. Journal
  // 778 belongs to vendor OTHER, but its mark names V1, the CFDI's own vendor.
  const std::vector<ReceivedCase> cases = {
      {"A-0045, credit 0.8 above the total: A0102-001", "'A-0045'", "NULL", {"V1"}, {}, {},
       {"'701', '45', 'V1', 0, 1000.8, 1" + in_may}, {"701 A0102-001 45 - / 45|A0102-001|V1"}},
      {"credit 1.2 above: neither A0102-001 nor -002, A0102-003 by the year", "'A-0045'", "NULL", {"V1"}, {}, {},
       {"'701', '45', 'V1', 0, 1001.2, 1" + in_may}, {"701 A0102-003 45 - / 45|A0102-003|V1"}},
      {"a journal two years before is not found", "'A-0045'", "NULL", {"V1"}, {}, {},
       {"'701', '45', 'V1', 0, 1001.2, 1, '2022-05-31'"}, {}},
      {"the line's rate: a debit of 19,500.5 at 19.5", "'F-12'", "NULL", {"V1"}, {}, {},
       {"'702', '12', 'V1', 19500.5, 0, 19.5" + in_may}, {"702 A0102-001 12 - / 12|A0102-001|V1"}},
      {"rate 0 or none fails the amount test; three characters: A0102-004, never -003", "'045'", "NULL", {"V1"}, {},
       {}, {"'703', '45', 'V1', 0, 0, 0" + in_may, "'704', '45', 'V1', 1000, 1000, NULL" + in_may},
       {"703 A0102-004 45 - / 45|A0102-004|V1"}},
      {"an empty folio takes the number", "''", "981", {"V1"}, {}, {}, {"'705', '981', 'V1', 1000, 0, 1" + in_may},
       {"705 A0102-001 981 - / 981|A0102-001|V1"}},
      {"containment with the amount: A0102-002", "'123'", "NULL", {"V1"}, {}, {},
       {"'706', 'FAC-1234', 'V1', 0, 1000, 1" + in_may}, {"706 A0102-002 123 - / 123|A0102-002|V1"}},
      {"a folio of letters searches nothing, not journal 0", "'ABC'", "NULL", {"V1"}, {}, {},
       {"'0', '0', 'V1', 0, 1000, 1" + in_may, "'707', 'x0x', 'V1', 0, 1000, 1" + in_may}, {}},
      {"no contact: sinVendor", "'4567'", "NULL", {}, {}, {}, {"'708', '4567', 'sinVendor', 0, 1000, 1" + in_may},
       {"708 A0102-001 4567 - / 4567|A0102-001|sinVendor"}},
      {"a listed tax id is searched as MX610342 (items trimmed, any case)", "'4567'", "NULL", {},
       {"VendorTaxIdsMX610342= XYZ010101AAA , ven010101ab1 "}, {},
       {"'709', '4567', 'MX610342', 0, 5, 1" + in_may}, {"709 A0102-004 4567 - / 4567|A0102-004|MX610342"}},
      {"listed in both settings: MX610342", "'4567'", "NULL", {"V1"},
       {"VendorTaxIdsMX610342=VEN010101AB1", "VendorTaxIdsMX610130=VEN010101AB1"}, {},
       {"'709', '4567', 'MX610342', 0, 5, 1" + in_may, "'710', '4567', 'MX610130', 0, 5, 1" + in_may},
       {"709 A0102-004 4567 - / 4567|A0102-004|MX610342"}},
      {"listed in the second setting only: MX610130", "'4567'", "NULL", {"V1"},
       {"VendorTaxIdsMX610130=AAA010101AAA,VEN010101AB1"}, {},
       {"'709', '4567', 'MX610342', 0, 5, 1" + in_may, "'710', '4567', 'MX610130', 0, 5, 1" + in_may},
       {"710 A0102-004 4567 - / 4567|A0102-004|MX610130"}},
      {"a list item holding the tax id inside a longer one is not it", "'4567'", "NULL", {"V1"},
       {"VendorTaxIdsMX610342=VEN010101AB12,XVEN010101AB1"}, {}, {"'709', '4567', 'MX610342', 0, 5, 1" + in_may},
       {}},
      {"received list, status 74: the marker Status74", "'ZZ'", "NULL", {"V1"}, {},
       {"'q1', 'RE', 'VEN010101AB1', 'U-9', 'A', 'ZZ', '2024-05-02 08:00:00', '701', 74"},
       {"'701', '', 'V1', 0, 0, 1" + in_may},
       {"Status74 A0102-005b Status74 - / -"}},
      {"received list, status 75: the marker Status75", "'ZZ'", "NULL", {"V1"}, {},
       {"'q1', 'RE', 'VEN010101AB1', 'U-9', 'B', '1', '2023-01-01 08:00:00', NULL, 75"}, {},
       {"Status75 A0102-005c Status75 - / -"}},
      {"received list, status 10, reference 00778: journal 778 of any vendor", "'ZZ'", "NULL", {"V1"}, {},
       {"'q1', 'RE', 'VEN010101AB1', 'U-9', NULL, NULL, NULL, '00778', 10"},
       {"'778', '', 'OTHER', 0, 0, NULL" + in_may},
       {"778 A0102-005 778 - / 778|A0102-005|V1"}},
      {"received list by series, folio as a number and day; the newest row", "'0045'", "NULL", {"V1"}, {},
       {"'q1', 'RE', 'VEN010101AB1', 'U-X', 'A', '45', '2024-05-02 18:00:00', '778', NULL",
        "'q2', 'RE', 'VEN010101AB1', 'U-X', 'A', '0045', '2024-05-02 07:00:00', '779', NULL",
        "'q3', 'RE', 'VEN010101AB1', 'U-X', 'A', '45', '2024-05-03 10:00:00', '780', 74"},
       {"'778', '', 'OTHER', 0, 0, NULL" + in_may, "'779', '', 'OTHER', 0, 0, NULL" + in_may},
       {"779 A0102-005 779 - / 779|A0102-005|V1"}},
      {"received list of another sender or type is not the CFDI's", "'ZZ'", "NULL", {"V1"}, {},
       {"'q1', 'EM', 'VEN010101AB1', 'U-9', NULL, NULL, NULL, '778', 74",
        "'q2', 'RE', 'OTR010101AB1', 'U-9', NULL, NULL, NULL, '778', 74"},
       {"'778', '', 'OTHER', 0, 0, NULL" + in_may}, {}},
      {"no list row: journal 0 is not searched", "'ZZ'", "NULL", {"V1"}, {}, {}, {"'0', '', 'V1', 0, 0, 1" + in_may},
       {}},
      {"two contacts: tried under the second's number too", "'A-0045'", "NULL", {"V1", "V2"}, {}, {},
       {"'711', '45', 'V2', 0, 1000, 1" + in_may}, {"711 A0102-001 45 - / 45|A0102-001|V2"}},
      {"a contact of another company is no vendor of the CFDI", "'A-0045'", "NULL", {"co2:V3"}, {}, {},
       {"'712', '45', 'V3', 0, 1000, 1" + in_may}, {}},
      {"a quote in the folio and in a line's reference", "'4''5'", "NULL", {"V1"}, {}, {},
       {"'713', 'A4''5', 'V1', 0, 1000, 1" + in_may, "'714', '4'' OR ''1''=''1', 'V1', 0, 1000, 1" + in_may},
       {"713 A0102-001 45 - / 45|A0102-001|V1"}},
  };
  for (const ReceivedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM electronic_invoice; DELETE FROM contacts_legal_entities; DELETE FROM xx_refcfdi; "
        "DELETE FROM gl_journals_import_detail; DELETE FROM xx_cfdi_link_gl_journals_import");
    Settings(c.settings);
    // The total of 1000 and the date in May 2024 are what the amounts and journal dates of the
    // cases are measured against. The UUID 'U-9' ties list rows to the CFDI; rows with 'U-X' have
    // to match by series, folio and day.
    Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Serie, Folio, Number, Sender_TaxId, Receptor_TaxId, "
        "Type_Code, Total_Amount, DateTime) VALUES ('r1', 'co1', 'U-9', 'A', " + c.folio + ", " + c.number +
        ", 'VEN010101AB1', 'AAA010101AAA', 'ECfdi33InR', 1000, '2024-05-02 10:00:00')");
    for (const std::string& contact : c.contacts) {
      // "co2:V3" becomes contact V3 of co2, and a plain "V1" belongs to co1. Both get the sender's
      // tax id, so only the company tells them apart.
      const bool other = contact.starts_with("co2:");
      Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id) VALUES ('" + contact.substr(other ? 4 : 0) +
          "', '" + (other ? "co2" : "co1") + "', 'VEN010101AB1')");
    }
    std::vector<std::string> list;
    for (const std::string& row : c.list) list.push_back(row + ", 'AAA010101AAA'");
    // The texts carry Tipo and RfcEmisor right after the Id, because one case changes them. The
    // receiver's tax id is the same for all rows and is appended above, so its column has to stay
    // last.
    ReferenceRows("Tipo, RfcEmisor, UUID, Serie, Folio, FechaHora, Referencia, Status, RfcReceptor", list);
    Lines("NumUnidenPol, xx_reference, xx_vendor, Debe, Haber, xx_ExchangeGL, Fecha_Poliza", c.lines);
    ExpectLinks(c.name, [&] { return addon_.CFDI_Recibidos_LinkToGlJournalsImport("r1", "co1"); }, c.links);
  }
}

// Checks the link columns that Links leaves out: the UUID, the dates and the length of the Id. One
// link leads to a journal, the other is a status marker.
TEST_F(CfdiLinksTest, LinkRowColumns) {
  Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Folio, Sender_TaxId, Receptor_TaxId, Type_Code, DateTime, "
      "User_Field3, User_Field6) VALUES ('i1', 'co1', 'U-1', '1', 'AAA010101AAA', 'XAXX010101000', 'ECfdi33In', "
      "'2024-05-02 10:00:00', '12', 'C1'), ('r1', 'co1', 'U-9', 'ZZ', 'VEN010101AB1', 'AAA010101AAA', 'ECfdi33InR', "
      "'2024-05-03 11:00:00', NULL, NULL)");
  Sql("INSERT INTO xx_refcfdi (Id, Tipo, UUID, RfcEmisor, RfcReceptor, Status) VALUES "
      "('q1', 'RE', 'U-9', 'VEN010101AB1', 'AAA010101AAA', 74)");
  // The journal has no date, which decides what NumUnidenPol_Fecha must hold below.
  Lines("NumUnidenPol, xx_customer, Fecha_Poliza", {"'12', 'C1', NULL"});
  addon_.CFDI_Emitidos_LinkToGlJournalsImport("i1", "co1");
  addon_.CFDI_Recibidos_LinkToGlJournalsImport("r1", "co1");
  // FechaHora_Vinculacion must equal the clock set in SetUp. A NULL in a column other than Ln
  // would be dropped by CONCAT_WS and fail the comparison.
  const std::string columns =
      "SELECT CONCAT_WS('|', Company, UUID, FechaHora_Cfdi, NumUnidenPol, NumUnidenPol_Fecha, Regla_Vinculacion, "
      "Referencia, FechaHora_Vinculacion, COALESCE(Ln, '-'), LENGTH(Id)) FROM xx_cfdi_link_gl_journals_import ";
  // A journal line without a date gives the zero date-time; a marker the CFDI's own date.
  EXPECT_EQ(Scalar(columns + "WHERE UUID = 'U-1'"),
            "co1|U-1|2024-05-02 10:00:00|12|1899-12-30 00:00:00|A0101-001|12|2024-05-20 12:00:00|-|10");
  EXPECT_EQ(Scalar(columns + "WHERE UUID = 'U-9'"),
            "co1|U-9|2024-05-03 11:00:00|Status74|2024-05-03 11:00:00|A0102-005b|Status74|2024-05-20 12:00:00|-|10");
}

// Runs the linking through the queue and Execute_Bulk instead of calling it for one CFDI, so
// choosing the CFDIs by own tax id, direction and year is tested too.
TEST_F(CfdiLinksTest, StepsLinkTheYearsCfdisAndCloseTheirRows) {
  Settings({"OwnTaxId=AAA010101AAA"});
  // i2 has the same reference and customer as i1 and would link to journal 12 as well; its 2023
  // date is what must keep it out. r1 has the own tax id as receiver, which makes it a received
  // CFDI.
  Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Folio, Sender_TaxId, Receptor_TaxId, Type_Code, "
      "Total_Amount, DateTime, User_Field3, User_Field6) VALUES "
      "('i1', 'co1', 'U-1', '1', 'AAA010101AAA', 'XAXX010101000', 'ECfdi33In', 100, '2024-05-02 10:00:00', '12', 'C1'),"
      "('i2', 'co1', 'U-2', '2', 'AAA010101AAA', 'XAXX010101000', 'ECfdi33In', 100, '2023-05-02 10:00:00', '12', 'C1'),"
      "('r1', 'co1', 'U-9', '45', 'VEN010101AB1', 'AAA010101AAA', 'ECfdi33InR', 100, '2024-05-02 10:00:00', NULL, "
      "NULL)");
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id) VALUES ('V1', 'co1', 'VEN010101AB1')");
  // Journal 12 answers the addenda reference of i1. Journal 13 has the folio, the vendor and a
  // credit equal to the total of r1, so it links by A0102-001.
  Lines("NumUnidenPol, xx_reference, xx_customer, xx_vendor, Haber, xx_ExchangeGL",
        {"'12', '', 'C1', '', 0, 1", "'13', '45', '', 'V1', 100, 1"});
  const std::string issued = Queue("FLBLinkCfdi", "co1", {"Emitidos", "2024", ""});
  const std::string received = Queue("FLBLinkCfdi", "co1", {"Recibidos", "2024", ""});
  // One call works off both queued rows. Each ends at 70 with an empty message.
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(issued), "70|");
  EXPECT_EQ(Outcome(received), "70|");
  EXPECT_EQ(Links(), (std::vector<std::string>{"12 A0101-001 12 - / 12|A0101-001|",
                                               "13 A0102-001 45 - / 45|A0102-001|V1"}));
  EXPECT_EQ(Count("xx_cfdi_link_gl_journals_import", "UUID = 'U-2'"), 0);  // another year
}

// A record list is read before its walk and written after it: the marks of a
// journal two CFDIs link are the later one's, a list longer than a statement
// holds is linked whole, and a list whose writing fails keeps nothing and
// ends its row at 9 while the next list still links.
TEST_F(CfdiLinksTest, RecordListsWriteTheirLinksTogether) {
  Settings({"OwnTaxId=AAA010101AAA"});
  // Builds one VALUES group for `head`, so its order has to follow the columns there. `day` is two
  // digits within May 2024, and `reference` is an SQL literal, so NULL can be passed. The folio
  // 'X' is no number, which keeps the reference list out of the search.
  auto issued = [&](const std::string& id, const std::string& uuid, const std::string& day,
                    const std::string& reference) {
    return "('" + id + "', 'co1', '" + uuid + "', 'X', 'AAA010101AAA', 'XAXX010101000', 'ECfdi33In', '2024-05-" + day +
           " 10:00:00', " + reference + ", 'C1')";
  };
  const std::string head =
      "INSERT INTO electronic_invoice (Id, Company, UUID, Folio, Sender_TaxId, Receptor_TaxId, Type_Code, DateTime, "
      "User_Field3, User_Field6) VALUES ";
  // The later CFDI links journal 12 by a delivery note, the earlier by its addenda.
  Sql(head + issued("i1", "U-1", "02", "'12'") + "," + issued("i2", "U-2", "03", "NULL"));
  Sql("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id, Company, Line, Detail_User_Field1) VALUES "
      "('d1', 'i2', 'co1', 1, '12')");
  // Two lines of the same journal: the marks must reach both, or Marks would return two
  // combinations.
  Lines("NumUnidenPol, xx_customer, Fecha_Poliza", {"'12', 'C1', '2024-05-31'", "'12', 'C1', '2024-05-31'"});
  // The marks are not cleared between these runs. Both must end with A0101-004, the rule of the
  // CFDI of 3 May, on the journal that the CFDI of 2 May links by A0101-001.
  for (int run = 1; run <= 2; ++run) {
    const std::string row = Queue("FLBLinkCfdi", "co1", {"Emitidos", "2024", ""});
    addon_.Execute_Bulk();
    EXPECT_EQ(Outcome(row), "70|") << "run " << run;
    EXPECT_EQ(Links(), (std::vector<std::string>{"12 A0101-001 12 - / 12|A0101-004|",
                                                 "12 A0101-004 12 1 / 12|A0101-004|"}))
        << "run " << run;
    EXPECT_EQ(MarkedLines("co2"), 0);
  }

  // 1,201 CFDIs, each to a journal of its own: more than one statement reads or marks.
  Sql("DELETE FROM electronic_invoice; DELETE FROM electronic_invoice_detail; DELETE FROM gl_journals_import_detail; "
      "DELETE FROM xx_cfdi_link_gl_journals_import");
  constexpr int kMany = 1201;
  std::string cfdis = head, lines = "INSERT INTO gl_journals_import_detail (Id, Company, NumUnidenPol, xx_customer) "
                                    "VALUES ";
  for (int n = 0; n < kMany; ++n) {
    // CFDI m0 refers to journal 5000 and m1200 to journal 6200. No journal is shared, so one link
    // and one marked line are expected per CFDI.
    cfdis += (n ? "," : "") + issued("m" + std::to_string(n), "U-M" + std::to_string(n), "04",
                                     "'" + std::to_string(5000 + n) + "'");
    // The explicit std::string is needed, since two character pointers cannot be added. Above, the
    // result of issued is already a string.
    lines += std::string(n ? "," : "") + "('g" + std::to_string(n) + "', 'co1', '" + std::to_string(5000 + n) +
             "', 'C1')";
  }
  Sql(cfdis);
  Sql(lines);
  const std::string many = Queue("FLBLinkCfdi", "co1", {"Emitidos", "2024", ""});
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(many), "70|");
  EXPECT_EQ(Count("xx_cfdi_link_gl_journals_import", "Regla_Vinculacion = 'A0101-001'"), kMany);
  // Comparing User_Field1 with the line's own number shows that each journal got its own reference
  // and not that of another CFDI in the same statement.
  EXPECT_EQ(Count("gl_journals_import_detail", "User_Field1 = NumUnidenPol AND User_Field2 = 'A0101-001'"), kMany);

  // The database refuses one link of the issued list: none of that list stays.
  Sql("DELETE FROM xx_cfdi_link_gl_journals_import; UPDATE gl_journals_import_detail SET User_Field1 = NULL, "
      "User_Field2 = NULL");
  // This CFDI belongs to the received list, which has to link although the issued list fails. The
  // test stores no contact for its sender, so the vendor is "sinVendor", as on the journal line
  // that follows.
  Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Folio, Sender_TaxId, Receptor_TaxId, Type_Code, "
      "Total_Amount, DateTime) VALUES ('r1', 'co1', 'U-R1', '45', 'VEN010101AB1', 'AAA010101AAA', 'ECfdi33InR', 100, "
      "'2024-05-02 10:00:00')");
  Sql("INSERT INTO gl_journals_import_detail (Id, Company, NumUnidenPol, xx_reference, xx_vendor, Haber, "
      "xx_ExchangeGL) VALUES ('g-r1', 'co1', '13', '45', 'sinVendor', 100, 1)");
  // A trigger of this name left behind by an interrupted run would make the CREATE fail.
  Sql("DROP TRIGGER IF EXISTS refuse_link");
  // U-M600 lies in the middle of the 1,201 CFDIs, so a list written only in part would leave links
  // behind and be noticed.
  Sql("CREATE TRIGGER refuse_link BEFORE INSERT ON xx_cfdi_link_gl_journals_import FOR EACH ROW "
      "IF NEW.UUID = 'U-M600' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'link refused'; END IF");
  const std::string refused = Queue("FLBLinkCfdi", "co1", {"Emitidos", "2024", ""});
  const std::string received = Queue("FLBLinkCfdi", "co1", {"Recibidos", "2024", ""});
  addon_.Execute_Bulk();
  // Dropped before the checks, so that the refusal does not outlast the run it is meant for.
  Sql("DROP TRIGGER refuse_link");
  EXPECT_TRUE(Outcome(refused).starts_with("9|Error")) << Outcome(refused);
  // The database's own message must reach the queue row, so the cause can be read there.
  EXPECT_NE(Outcome(refused).find("link refused"), std::string::npos) << Outcome(refused);
  EXPECT_EQ(Outcome(received), "70|");
  EXPECT_EQ(Links(), (std::vector<std::string>{"13 A0102-001 45 - / 45|A0102-001|sinVendor"}));
  // The one marked line is that of journal 13. The 1,201 issued journals stay unmarked, so the
  // marks are withdrawn together with the links.
  EXPECT_EQ(MarkedLines("co1"), 1);
}

}  // namespace
}  // namespace brulon::test
