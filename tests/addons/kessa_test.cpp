// The kessa add-on on the scratch server: which imported lines get a link,
// which get the CFDI's data, and that the two set-based statements give what
// reading the lines one by one gives.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addons/kessa/addon_kessa_processFiles.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "db/user_session.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

// The tax number of co1. An invoice that has it as sender was issued by the company, and the line
// then gets the receptor's number; otherwise it gets the sender's.
constexpr const char* kOwnRfc = "KES010101AB1";

// Gives each test a logged-in session for co1 and the add-on working on it. Tests store invoices
// and lines, run the add-on and compare each line's six result columns as one text.
class KessaLinks : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so this one has
    // to stop by itself before it uses the scratch database.
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"gl_journals_import_detail", "electronic_invoice", "legal_entities"});
    // Both companies need their tax number: the session is logged in to co1, yet lines of co2 are
    // linked too and read against their own company.
    Sql(std::string("INSERT INTO legal_entities (Id, Tax_Id) VALUES ('co1', '") + kOwnRfc + "'), ('co2', 'OTR010101AA1')");
    scratch_->Connect(session_);
    session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
    addon_.SetZRKUserSession(&session_);
  }
  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  // A NULL, like a missing value, comes back as the text "NULL".
  std::string Scalar(const std::string& sql) { return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL"); }

  // The text NULL becomes an SQL NULL, which is how a case asks for a missing reference or
  // currency. Nothing is escaped, so values must not contain a quote.
  static std::string Quoted(const std::string& text) { return text == "NULL" ? text : "'" + text + "'"; }
  // Sets no link and no CFDI columns; they start out as NULL, which marks the line as not yet
  // read.
  void Line(const std::string& id, const std::string& reference, const std::string& company = "co1") {
    Sql("INSERT INTO gl_journals_import_detail (Id, Company, Referencia) VALUES ('" + id + "', '" + company + "', " +
        Quoted(reference) + ")");
  }
  // The defaults describe a plain peso invoice of co1. Total and rate enter the statement as bare
  // numbers, so "NULL" works for them without Quoted.
  void Invoice(const std::string& id, const std::string& uuid, const std::string& sender, const std::string& receptor,
               const std::string& total = "1160.50", const std::string& currency = "MXN",
               const std::string& rate = "1", const std::string& company = "co1") {
    Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Sender_TaxId, Receptor_TaxId, Total_Amount, Currency_Id, "
        "Currency_Exchange) VALUES ('" + id + "', '" + company + "', '" + uuid + "', '" + sender + "', '" + receptor +
        "', " + total + ", " + Quoted(currency) + ", " + rate + ")");
  }
  // "Link_UUID|UUID_CFDI|RFC_CFDI|MontoTotal_CFDI|Moneda_CFDI|TipCamb_CFDI", NULL as NULL.
  std::string State(const std::string& id) {
    // CONCAT_WS leaves out NULL arguments, which would shift the fields, hence a COALESCE around
    // each. A state that begins with a bar has an empty link, one that begins with "NULL" has
    // none.
    return Scalar("SELECT CONCAT_WS('|', COALESCE(Link_UUID, 'NULL'), COALESCE(UUID_CFDI, 'NULL'), "
                  "COALESCE(RFC_CFDI, 'NULL'), COALESCE(MontoTotal_CFDI, 'NULL'), COALESCE(Moneda_CFDI, 'NULL'), "
                  "COALESCE(TipCamb_CFDI, 'NULL')) FROM gl_journals_import_detail WHERE Id = '" + id + "'");
  }

  // Declared before the add-on, which is given its address, so the session is destroyed after it.
  TZRKUserSession session_;
  Taddon_kessa_processFiles addon_;
};

constexpr const char* kIssued = "6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B";
constexpr const char* kReceived = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
constexpr const char* kTwice = "11111111-2222-4333-8444-555555555555";
constexpr const char* kNulls = "22222222-3333-4444-8555-666666666666";
constexpr const char* kOtherCompany = "33333333-4444-4555-8666-777777777777";

TEST_F(KessaLinks, TheReferenceRulesAndTheCfdiData) {
  // The rate has four decimals on purpose: the line is to show 17.23.
  Invoice("e1", kIssued, kOwnRfc, "CLI010101AA1", "1160.50", "USD", "17.2345");
  Invoice("e2", kReceived, "PRO010101BB2", kOwnRfc);
  // A second invoice of co1 with the same UUID. The match is no longer unique, so l09 gets its
  // link but no data.
  Invoice("e3", kTwice, kOwnRfc, "CLI010101AA1");
  Invoice("e4", kTwice, kOwnRfc, "CLI010101AA1");
  // Missing amounts are to arrive as 0.00 and a missing currency as an empty text, while UUID and
  // tax number are still copied.
  Invoice("e5", kNulls, "PRO010101BB2", kOwnRfc, "NULL", "NULL", "NULL");
  Invoice("e6", kOtherCompany, "PRO010101BB2", kOwnRfc, "1", "MXN", "1", "co2");
  Invoice("e7", kIssued, "PRO010101BB2", kOwnRfc, "1", "MXN", "1", "co2");  // same UUID, other company

  const std::string issued = kIssued;
  // Ten characters, the blank and the remaining 25 make 36.
  const std::string spaced36 = issued.substr(0, 10) + " " + issued.substr(11);  // 36 with a blank
  const struct {
    const char* id;
    // The length decides. At exactly 36 the reference is kept as it is, blank included (l03);
    // above 36 the blanks go, so l02 shrinks from 39 to 36 and matches, and l12 from 49 to 47 and
    // does not; below 36 the link is empty.
    std::string reference;
    std::string state;
  } cases[] = {
      {"l01", issued, issued + "|" + issued + "|CLI010101AA1|1160.50|USD|17.23"},
      {"l02", "  " + issued + " ", issued + "|" + issued + "|CLI010101AA1|1160.50|USD|17.23"},
      {"l03", spaced36, spaced36 + "|NULL|NULL|NULL|NULL|NULL"},
      {"l04", issued + "XY", issued + "XY|NULL|NULL|NULL|NULL|NULL"},
      // No link to give: an empty one, so that the line is not read again.
      {"l05", issued.substr(0, 35), "|NULL|NULL|NULL|NULL|NULL"},
      {"l06", "", "|NULL|NULL|NULL|NULL|NULL"},
      {"l07", "NULL", "|NULL|NULL|NULL|NULL|NULL"},
      {"l08", kReceived, std::string(kReceived) + "|" + kReceived + "|PRO010101BB2|1160.50|MXN|1.00"},
      {"l09", kTwice, std::string(kTwice) + "|NULL|NULL|NULL|NULL|NULL"},
      {"l10", kNulls, std::string(kNulls) + "|" + kNulls + "|PRO010101BB2|0.00||0.00"},
      {"l11", kOtherCompany, std::string(kOtherCompany) + "|NULL|NULL|NULL|NULL|NULL"},
      {"l12", "Pago " + issued + " factura", "Pago" + issued + "factura|NULL|NULL|NULL|NULL|NULL"},
  };
  for (const auto& c : cases) Line(c.id, c.reference);
  Line("l13", kOtherCompany, "co2");  // co2's line finds co2's invoice

  addon_.Execute_Bulk();
  for (const auto& c : cases) EXPECT_EQ(State(c.id), c.state) << c.id << " '" << c.reference << "'";
  EXPECT_EQ(State("l13"), std::string(kOtherCompany) + "|" + kOtherCompany + "|PRO010101BB2|1.00|MXN|1.00");

  // Linked lines are not looked at again: an invoice stored later is not copied.
  Invoice("e8", spaced36, kOwnRfc, "CLI010101AA1");
  // The invoice that l01 was filled from no longer has that UUID, so a second reading of l01 would
  // lose its data. Likewise e8 would now give l03 some.
  Sql("UPDATE electronic_invoice SET UUID = 'X' WHERE Id = 'e1'");
  addon_.Execute_Bulk();
  EXPECT_EQ(State("l03"), spaced36 + "|NULL|NULL|NULL|NULL|NULL");
  EXPECT_EQ(State("l01"), issued + "|" + issued + "|CLI010101AA1|1160.50|USD|17.23");
  // Fill_uuid copies again by the stored link, for one line.
  EXPECT_EQ(addon_.Fill_uuid("l03"), "");
  // The blank in the link is no obstacle, since e8 was stored with the same 36 characters.
  EXPECT_EQ(State("l03"), spaced36 + "|" + spaced36 + "|CLI010101AA1|1160.50|MXN|1.00");
}

TEST_F(KessaLinks, AFailingStatementLeavesEveryLineAsItWas) {
  Invoice("e1", kIssued, kOwnRfc, "CLI010101AA1");
  Line("l1", kIssued);
  // Refuses any update that leaves a link in the row, so the add-on's statement fails in the
  // server. The word "broken" is looked for in the log afterwards.
  Sql("CREATE TRIGGER kessa_broken BEFORE UPDATE ON gl_journals_import_detail FOR EACH ROW "
      "IF NEW.Link_UUID IS NOT NULL THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'broken'; END IF");
  TempFolder folder;
  const std::filesystem::path log = folder.Path() / "service.log";
  OpenServiceLog(log);
  addon_.Execute_Bulk();
  // The log is closed before it is read back, so that its lines are in the file.
  CloseServiceLog();
  // A trigger stays with its table when the rows are deleted, so it is dropped here and not left
  // to the next test. The second run also needs it gone.
  Sql("DROP TRIGGER kessa_broken");
  // The link has to be NULL and not empty: an empty one would count as read, and the next run
  // would pass over the line.
  EXPECT_EQ(State("l1"), "NULL|NULL|NULL|NULL|NULL|NULL");
  // The refusal is logged, as the run answers nothing.
  const std::string lines = LoadTextFileAnyEncoding(log);
  EXPECT_NE(lines.find("Error: Taddon_kessa_processFiles: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("broken"), std::string::npos) << lines;
  addon_.Execute_Bulk();
  EXPECT_EQ(State("l1"), std::string(kIssued) + "|" + kIssued + "|CLI010101AA1|1160.50|MXN|1.00");
}

// The lines read one by one as the add-on's rules describe, against the
// statements, on generated references.
TEST_F(KessaLinks, StatementsEqualTheLineByLineReading) {
  // A fixed seed, so that a line that fails comes back on the next run.
  std::mt19937 random(20241216);
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* hex = "0123456789ABCDEF";
  auto uuid = [&] {
    std::string text;
    // The hyphens at 8, 13, 18 and 23 give the usual groups of 8, 4, 4, 4 and 12 characters, 36 in
    // all.
    for (int i = 0; i < 36; ++i) text += (i == 8 || i == 13 || i == 18 || i == 23) ? '-' : hex[pick(16)];
    return text;
  };
  struct TInvoice {
    std::string company, uuid, sender, receptor, total, currency, rate;
  };
  std::vector<TInvoice> invoices;
  std::string values;
  for (int i = 0; i < 300; ++i) {
    TInvoice e;
    e.company = pick(5) == 0 ? "co2" : "co1";
    // The test for i > 0 comes first because pick(0) would divide by zero and there is no earlier
    // invoice to repeat.
    e.uuid = i > 0 && pick(10) == 0 ? invoices[pick(i)].uuid : uuid();  // some twice, some in both companies
    // One side is co1's number even for invoices of co2. For those neither side is their own
    // company, so the sender is what the lines get.
    e.sender = pick(2) ? kOwnRfc : "PRO010101BB2";
    e.receptor = e.sender == kOwnRfc ? "CLI010101AA1" : kOwnRfc;
    // Decimals from 10 to 99 have two digits each, so the text equals what the server gives back;
    // a 7 would come back as 70.
    e.total = std::to_string(pick(100000)) + "." + std::to_string(10 + pick(90));
    e.currency = pick(3) ? "MXN" : "USD";
    e.rate = e.currency == "MXN" ? "1.00" : "17." + std::to_string(10 + pick(90));
    invoices.push_back(e);
    values += std::string(i ? "," : "") + "('e" + std::to_string(i) + "', '" + e.company + "', '" + e.uuid + "', '" +
              e.sender + "', '" + e.receptor + "', " + e.total + ", '" + e.currency + "', " + e.rate + ")";
  }
  Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Sender_TaxId, Receptor_TaxId, Total_Amount, Currency_Id, "
      "Currency_Exchange) VALUES " + values);

  std::map<std::string, std::string> expected;
  values.clear();
  for (int i = 0; i < 1000; ++i) {
    const std::string company = pick(6) == 0 ? "co2" : "co1";
    // About three in four references name a stored invoice, whose company may differ from the
    // line's; the rest are new UUIDs.
    std::string reference = pick(4) ? invoices[pick(300)].uuid : uuid();
    // Four of the five outcomes damage the reference, each in a way that one of the length rules
    // has to handle.
    switch (pick(5)) {
      case 0: reference.insert(pick(36), " "); break;        // 37: loses the blank
      case 1: reference.replace(pick(36), 1, " "); break;    // 36 with a blank: kept
      case 2: reference = "F " + reference + " x"; break;    // 38 + letters: no UUID left
      case 3: reference.resize(20 + pick(16)); break;        // shorter than 36: not linked
      default: break;
    }
    const std::string id = "l" + std::to_string(1000 + i);
    values += std::string(i ? "," : "") + "('" + id + "', '" + company + "', '" + reference + "')";

    std::string state = "|NULL|NULL|NULL|NULL|NULL";
    if (reference.size() >= 36) {
      std::string link = reference;
      // The blanks go only above 36 characters, so case 0 comes back to a full UUID, while the
      // blank of case 1 stays and prevents a match.
      if (link.size() > 36) link.erase(std::remove(link.begin(), link.end(), ' '), link.end());
      state = link + "|NULL|NULL|NULL|NULL|NULL";
      const TInvoice* match = nullptr;
      // Counted over the whole list, because two invoices with the UUID in the line's company mean
      // no data; match is used only if the count is one.
      int matches = 0;
      for (const TInvoice& e : invoices)
        if (e.company == company && e.uuid == link) {
          match = &e;
          ++matches;
        }
      if (link.size() == 36 && matches == 1) {
        // The same two numbers that SetUp stores in legal_entities.
        const std::string own = company == "co1" ? kOwnRfc : "OTR010101AA1";
        char rate[16];
        std::snprintf(rate, sizeof rate, "%.2f", std::stod(match->rate));
        state = link + "|" + match->uuid + "|" + (match->sender == own ? match->receptor : match->sender) + "|" +
                match->total + "|" + match->currency + "|" + rate;
      }
    }
    expected[id] = state;
  }
  Sql("INSERT INTO gl_journals_import_detail (Id, Company, Referencia) VALUES " + values);

  addon_.Execute_Bulk();
  int filled = 0;
  for (const auto& [id, state] : expected) {
    EXPECT_EQ(State(id), state) << id;
    // A line without data contains "|NULL|", a filled one does not. Roughly 0.75 x 0.4 x 0.7, or
    // 210 of the 1000 lines, can match before repeated UUIDs take some away, so a floor of 100
    // leaves room.
    filled += state.find("|NULL|") == std::string::npos;
  }
  EXPECT_GT(filled, 100);  // the generated mix reaches the data branch
}

}  // namespace
}  // namespace brulon::test
