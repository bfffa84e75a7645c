// The treasury posting queue on the real server: journals through the
// generator with inline scripts, applications to the invoices, the
// "UnMarkTrsy" and "TrPayReq" queues and the documents of statement rows,
// with the API stand-in in process. After every test, SQL checks each
// invoice's paid amount against the lines that count for it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api_standin/api_standin.h"
#include "base/ini_files.h"
#include "net/rest_client.h"
#include "support/queue_check.h"
#include "support/temp_folder.h"
#include "treasury/process_treasury.h"
#include "treasury_fixture.h"

namespace brulon::test {
namespace {

// Doubles each single quote for use in an SQL literal, so P'I becomes P''I. The search resumes two
// places on, past the pair just made; from one place on it would meet the added quote and never
// end.
std::string Escaped(std::string text) {
  for (size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2)) text.insert(at, 1, '\'');
  return text;
}

// Bank (debit) against receivable (credit) for the document's amount.
std::string TreasuryScript() {
  // The names between asterisks are filled in by the journal generator, and the dataset calls take
  // columns of Query1. The description ends with the document's number, by which the tests tell
  // journals apart.
  return "[Poliza1]\n"
         "Asiento.Query1=SELECT [Id], [Type_Code] AS [Type_code], [DateTime] AS [DocDateTime], [Number], "
         "[Treasury_Amount] FROM *database*.[treasury_master] WHERE [Id]='*currentid*'\n"
         "Asiento.1.Master.Description=Tesoreria dataset(ds01, Number)\n"
         "Asiento.1.Master.Type_Doc=dataset(ds01, Type_code)\n"
         "Asiento.2.Detail.Account=1105\n"
         "Asiento.2.Detail.Type=Debit\n"
         "Asiento.2.Detail.Amount=dataset(ds01, Treasury_Amount)\n"
         "Asiento.3.Detail.Account=1200\n"
         "Asiento.3.Detail.Amount=dataset(ds01, Treasury_Amount)\n";
}

// Posts documents through Execute, for one id, or Execute_Bulk, for whatever is queued. The status
// column drives it all: 10 and 11 are posted, 15 is reversed, 71 is applied without journals, and
// the outcomes are 70, 75 or 9.
class TreasuryPosting : public TreasuryTest {
 protected:
  void SetUp() override {
    TreasuryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company,
                    {"journals_config", "gl_journals_master", "gl_journals_detail", "gl_batches", "gl_accounts",
                     "gl_ledgers", "gl_open_periods", "currencies_exchanges", "contacts_legal_entities", "process",
                     "treasury_bank_statement", "treasury_bank_statement_link", "gr_contacts"});
    Sql("INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1', 'co1', '1105'), ('a2', 'co1', '1200'), "
        "('a3', 'co2', '1105'), ('a4', 'co2', '1200')");
    Sql("INSERT INTO gl_ledgers (Id, Company, Ledger) VALUES ('L1', 'co1', 'CO'), ('L2', 'co2', 'CO')");
    // The next collection is number 501, the next payment 301 and the next journal 8. Together
    // with the 41 payment records from the base fixture, these starting points explain the numbers
    // expected below.
    Sql("UPDATE next_numbers SET GL_Journal = 7, Treasury_Collect = 500, Treasury_Payment = 300");
    // The advance balances start above zero, so a test sees whether an amount was added to them or
    // replaced them: 5000 on top of 100 reads 5100.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Code, Name, Tax_Id, Treasury_Collects_InAdvance_Balance, "
        "Treasury_Payments_InAdvance_Balance) VALUES ('cust1', 'co1', 'C1', 'Cliente', 'XAXX010101000', 100, 40)");
    // Payment records are switched off for co1 to begin with. Tests of Execute_Bulk that need them
    // rewrite this Config_File, while tests of Execute on one id set the session's parameters.
    Sql("INSERT INTO legal_entities (Id, Name, Config_File) VALUES ('co1', 'Company one', "
        "'[processTreasury]\nCreateSatPayment20=false\n'), ('co2', 'Company two', '')");
    // No script is stored for advance payments or for subtype codes such as TreasuryCollects4. A
    // test that posts with one of these has to add it first.
    for (const char* code : {"TreasuryCollects", "TreasuryPayments", "TreasuryCollectsInAdvance"})
      for (const char* company : {"co1", "co2"}) Script(code, company);
    // A marker in the session's own parameters. Since a batch works with the parameters of each
    // company, a later test checks that this key is still there afterwards.
    session_.ParametersEntitySet("[Mine]\nKey=kept\n");

    standin_.Start();
    standin_.SetMasterPin("pin-7");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-7\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
    treasury_.SetZRKUserSession(&session_);
  }

  // Recomputes each paid amount from the lines of documents with a status above 10 and below 75. A
  // line counts at 1 when document and invoice share the currency, and otherwise at the document's
  // rate: 10 dollars at 17.25 are 172.50. Invoices that were never applied hold NULL and are
  // passed over.
  void TearDown() override {
    // TearDown also runs when SetUp skipped, and there may then be no scratch database to query.
    if (scratch_ && !IsSkipped()) {
      // Paid amounts are what the counted lines say (credit notes are adjusted by line, not counted).
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_master p WHERE p.Treasury_Paid_Payments IS NOT NULL "
                       "AND p.Id NOT IN (SELECT Credit_Note_Id FROM treasury_detail WHERE Credit_Note_Id IS NOT NULL) "
                       "AND ABS(p.Treasury_Paid_Payments - COALESCE((SELECT SUM(ROUND(td.Amount * CASE WHEN "
                       "tm.Currency_Id = p.Currency_Id THEN 1 ELSE tm.Currency_Exchange END, 4)) FROM treasury_detail "
                       "td JOIN treasury_master tm ON tm.Id = td.Treasury_Id WHERE td.Purchases_Sales_Id = p.Id AND "
                       "td.Company = p.Company AND tm.Status > 10 AND tm.Status < 75), 0)) > 0.00005"),
                "0")
          << "an invoice's Treasury_Paid_Payments differs from its counted lines";
    }
    TreasuryTest::TearDown();
  }

  void Script(const std::string& code, const std::string& company) {
    // A failed assertion leaves this helper only, not its caller, so SetUp would carry on without
    // the script and the posting tests would then fail on it.
    ASSERT_EQ(session_.InsertRow("journals_config", {{"Id", controller_.NewId10()},
                                                     {"Type_Code", code},
                                                     {"Company", company},
                                                     {"Config", TreasuryScript()}}),
              "OK");
  }
  // A purchase or sales document in `currency` of co1.
  void Invoice(const std::string& id, const std::string& total, const std::string& currency = "cmxn",
               const std::string& type = "SI", int overwrite = 0) {
    // Unlike Document(), this puts the currency's Id on the purchase or sales row and makes no
    // electronic invoice. The paid amount stays unset until a posting writes it.
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, Total_Amount, Currency_Id, "
        "Treasury_Paid_Off_User_Overwrite) VALUES ('" + id + "', 'co1', '" + type + "', 1, 70, " + total + ", '" +
        currency + "', " + std::to_string(overwrite) + ")");
  }
  // Both columns are NULL until a posting touches the invoice, and CONCAT_WS leaves NULLs out. An
  // empty string therefore means that nothing was ever applied.
  std::string Paid(const std::string& id) {
    return Scalar("SELECT CONCAT_WS('|', CAST(Treasury_Paid_Payments AS DECIMAL(15,4)), Treasury_Paid_Off) FROM "
                  "purchases_sales_master WHERE Id = '" + id + "'");
  }
  // A Last_Status of NULL is spelled out, which keeps it apart from one that was emptied:
  // "10|NULL" against "70|".
  std::string State(const std::string& id) {
    return Scalar("SELECT CONCAT_WS('|', Status, COALESCE(Last_Status, 'NULL')) FROM treasury_master WHERE Id = '" +
                  id + "'");
  }
  // The argument is pasted after FROM, so it may carry a WHERE clause, as one test does.
  std::string Count(const std::string& table) { return Scalar("SELECT COUNT(*) FROM " + table); }

  TempFolder temp_;
  TApiStandin standin_;
  TProcessTreasury treasury_;
};

// The subtype is appended only for version 2 with a calculation of 2 or more, and it then takes
// precedence over the advance suffix: the second case is an advance and still gives
// TreasuryCollects4. In the remaining cases the advance flag decides.
TEST(TreasuryScriptCode, ChosenByVersionSubtypeAndAdvance) {
  struct Case {
    const char* type;
    const char* version;
    int calculate, subtype;
    bool in_advance;
    const char* code;
  } cases[] = {
      {"TrCo", "1", 2, 4, true, "TreasuryCollectsInAdvance"},
      {"TrCo", "2", 2, 4, true, "TreasuryCollects4"},
      {"TrPa", "2", 3, 3, false, "TreasuryPayments3"},
      {"TrCo", "2", 1, 4, false, "TreasuryCollects"},
      {"TrPa", "2", 1, 4, true, "TreasuryPaymentsInAdvance"},
      {"TrPa", "1", 0, 0, false, "TreasuryPayments"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TreasuryJournalScriptCode(c.type, c.version, c.calculate, c.subtype, c.in_advance), c.code)
        << c.type << " " << c.version << " " << c.calculate;
}

TEST_F(TreasuryPosting, AnAdvanceCollectionPostsAndReversesItsJournalsAndBalance) {
  // Status 10 queues the document for posting, and the extra columns mark it as an advance with
  // number 501.
  Treasury("t1", "cmxn", "5000", "1", 10, "TrCo", "co1", ", Treasury_InAdvance, Number", ", 1, 501");
  EXPECT_EQ(treasury_.Execute("t1"), "OK");
  EXPECT_EQ(State("t1"), "70|OK");
  EXPECT_EQ(Count("gl_journals_master"), "1");
  EXPECT_EQ(Column("contacts_legal_entities", "cust1", "Treasury_Collects_InAdvance_Balance"), "5100.00");

  // Status 15 asks for the reversal of a posted document. It adds a second journal and keeps the
  // first, takes the 5000 off the balance again and ends at 75.
  Sql("UPDATE treasury_master SET Status = 15 WHERE Id = 't1'");
  EXPECT_EQ(treasury_.Execute("t1"), "OK Cancel");
  EXPECT_EQ(State("t1"), "75|OK Cancel");
  EXPECT_EQ(Count("gl_journals_master"), "2");
  EXPECT_EQ(Column("contacts_legal_entities", "cust1", "Treasury_Collects_InAdvance_Balance"), "100.00");
  EXPECT_EQ(Count("sat_payments_master"), "0");
}

TEST_F(TreasuryPosting, TheSubtypeScriptOfVersionTwoStillMovesTheAdvanceBalance) {
  session_.ParametersDatabaseSet("[frmTreasuryEdit]\nVersion=2\n");
  // Calculation 2 and subtype 4 under version 2 select the code TreasuryCollects4, for which SetUp
  // stored no script. The first attempt must name that code and leave the balance alone.
  Treasury("t1", "cmxn", "5000", "1", 10, "TrCo", "co1",
           ", Treasury_InAdvance, Version_Treasury_Calculate, SubType_Operation", ", 1, 2, 4");
  const std::string missing = treasury_.Execute("t1");
  EXPECT_EQ(missing.substr(0, 14), "Post_Journals:");
  EXPECT_NE(missing.find("TreasuryCollects4"), std::string::npos) << missing;
  EXPECT_EQ(Column("contacts_legal_entities", "cust1", "Treasury_Collects_InAdvance_Balance"), "100.00");

  Script("TreasuryCollects4", "co1");
  // The failed attempt took the document out of the queue, so it is put back at 10 before the
  // retry.
  Sql("UPDATE treasury_master SET Status = 10");
  EXPECT_EQ(treasury_.Execute("t1"), "OK");
  // The balance follows the advance flag of the document and not the script's code, which here
  // says nothing about an advance.
  EXPECT_EQ(Column("contacts_legal_entities", "cust1", "Treasury_Collects_InAdvance_Balance"), "5100.00");
}

TEST_F(TreasuryPosting, PaidAmountsCountPostedLinesAtTheirRate) {
  // An invoice counts as paid off when less than about one unit is missing: 999.50 of 1000 is
  // enough, while 998.99 leaves 1.01 and is not. The rate of 17.25 stands on the peso payments
  // too, and must be ignored for a peso invoice.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> payments;  // amount, currency (rate 17.25)
    int overwrite;
    const char* paid;
  } cases[] = {
      {"600 + 399.50 reach 1000 within one unit", {{"600", "cmxn"}, {"399.50", "cmxn"}}, 0, "999.5000|1"},
      {"998.99 does not", {{"600", "cmxn"}, {"398.99", "cmxn"}}, 0, "998.9900|0"},
      {"the user's overwrite marks it", {{"998.99", "cmxn"}}, 1, "998.9900|1"},
      {"another currency at its rate", {{"10", "cusd"}}, 0, "172.5000|0"},
      {"the document's own currency at 1", {{"100", "cmxn"}}, 0, "100.0000|0"},
  };
  // One counter serves invoices and payments alike, so the ids run i1, i1t2, i1t3, i4 and none is
  // used twice.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string invoice = "i" + std::to_string(++n);
    Invoice(invoice, "1000", "cmxn", "SI", c.overwrite);
    for (const auto& [amount, currency] : c.payments) {
      const std::string id = invoice + "t" + std::to_string(++n);
      Treasury(id, currency, amount, "17.25", 10);
      // The share is given beforehand with a value that matches none of the amounts, so a posting
      // that recomputed it would be noticed at the end.
      TreasuryLine(id + "l", id, 1, invoice, amount, "co1", ", Percent_Partial_Payment", ", 0.25");
      treasury_.Execute(id);
    }
    EXPECT_EQ(Paid(invoice), c.paid);
  }
  // A share that is set stays.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM treasury_detail WHERE Percent_Partial_Payment <> 0.25"), "0");
}

// The documents of all the lines are read at once; a line may name its
// document in another letter case, as the server compares ids.
TEST_F(TreasuryPosting, EveryDocumentOfTheLinesIsPaidWhateverTheSpellingOfItsId) {
  Invoice("inv1", "1000");
  Invoice("inv2", "500");
  Treasury("t", "cmxn", "900", "1", 10);
  TreasuryLine("l1", "t", 1, "inv1", "300");
  TreasuryLine("l2", "t", 2, "INV2", "200");
  TreasuryLine("l3", "t", 3, "inv1", "400");
  // This line names a document that does not exist. It must not stop the posting or the
  // application of the other three lines.
  TreasuryLine("l4", "t", 4, "missing", "100");
  EXPECT_EQ(treasury_.Execute("t"), "OK");
  EXPECT_EQ(State("t"), "70|OK");
  EXPECT_EQ(Paid("inv1"), "700.0000|0");
  EXPECT_EQ(Paid("inv2"), "200.0000|0");
}

TEST_F(TreasuryPosting, OnlyPostedAndAppliedDocumentsCount) {
  // The invoice is in dollars and the payments in pesos, so each line counts at its document's
  // rate of 17.25.
  Invoice("inv", "1000", "cusd");
  // Status 5 here and status 9 on the next document lie outside the counted range. Their lines of
  // 300 would each add well over 300 to the figures below.
  Treasury("pending", "cmxn", "1", "1", 10 - 5);
  Treasury("failed", "cmxn", "1", "1", 9);
  TreasuryLine("l-p", "pending", 1, "inv", "300");
  TreasuryLine("l-f", "failed", 1, "inv", "300");
  Treasury("a", "cmxn", "100", "17.25", 10);
  TreasuryLine("l-a", "a", 1, "inv", "100");
  Treasury("b", "cmxn", "50", "17.25", 10);
  TreasuryLine("l-b", "b", 1, "inv", "50");
  treasury_.Execute("a");
  treasury_.Execute("b");
  // 100 and 50 at 17.25 make 1725.00 and 862.50, together 2587.50. That is more than the total of
  // 1000, so the invoice is paid off.
  EXPECT_EQ(Paid("inv"), "2587.5000|1");
  // Of two payments one is reversed: the other still counts.
  Sql("UPDATE treasury_master SET Status = 15 WHERE Id = 'b'");
  treasury_.Execute("b");
  // The amount is worked out anew from what still counts, which leaves 1725. The mark stays set
  // because that still covers the total.
  EXPECT_EQ(Paid("inv"), "1725.0000|1");
  Sql("UPDATE treasury_master SET Status = 15 WHERE Id = 'a'");
  treasury_.Execute("a");
  EXPECT_EQ(Paid("inv"), "0.0000|0");
}

TEST_F(TreasuryPosting, CreditNotesMoveByTheirLineOnlyWhenTheDocumentPostsAppliesOrReverses) {
  Invoice("inv", "1000");
  Invoice("note", "500", "cmxn", "SC");
  Treasury("t", "cmxn", "200", "1", 10);
  TreasuryLine("l", "t", 1, "inv", "200", "co1", ", Credit_Note_Id", ", 'note'");
  treasury_.Execute("t");
  // The line pays the invoice and draws the same 200 from the credit note named on it. The
  // reversal below gives it back.
  EXPECT_EQ(Paid("note"), "200.0000|0");
  Sql("UPDATE treasury_master SET Status = 15 WHERE Id = 't'");
  treasury_.Execute("t");
  EXPECT_EQ(Paid("note"), "0.0000|0");

  // A 71 is applied once and leaves the queue at 70, without a complement.
  Sql("UPDATE legal_entities SET Config_File = '[processTreasury]\nCreateSatPayment20=true\n' WHERE Id = 'co1'");
  Treasury("t71", "cmxn", "200", "1", 71, "TrCo", "co1", ", Number, Last_Status", ", 1, 'old'");
  TreasuryLine("l71", "t71", 1, "inv", "200", "co1", ", Credit_Note_Id", ", 'note'");
  treasury_.Execute_Bulk();
  // The second pass finds nothing to do because the first left the document at 70. Applied twice,
  // the credit note would stand at 400.
  treasury_.Execute_Bulk();
  EXPECT_EQ(State("t71"), "70|");
  EXPECT_EQ(Paid("note"), "200.0000|0");
  EXPECT_EQ(Paid("inv"), "200.0000|0");
  // The document has number 1, so a journal of it would carry this description. Status 71 applies
  // the payment without writing one.
  EXPECT_EQ(Count("gl_journals_master WHERE Description LIKE 'Tesoreria 1'"), "0");
  EXPECT_EQ(Count("sat_payments_master"), "0");

  // A document whose journals fail counts for nothing and leaves its credit note.
  Treasury("tp", "cmxn", "100", "1", 10, "TrPa");
  // Takes away the payment script of both companies, so the journals of the next document cannot
  // be made.
  Sql("DELETE FROM journals_config WHERE Type_Code = 'TreasuryPayments'");
  TreasuryLine("lp", "tp", 1, "inv", "100", "co1", ", Credit_Note_Id", ", 'note'");
  EXPECT_EQ(treasury_.Execute("tp").substr(0, 14), "Post_Journals:");
  EXPECT_EQ(Scalar("SELECT Status FROM treasury_master WHERE Id = 'tp'"), "9");
  // The credit note is moved by adding or subtracting the line's amount, so a failed posting that
  // had touched it would show here as 300.
  EXPECT_EQ(Paid("note"), "200.0000|0");
}

TEST_F(TreasuryPosting, EachCompanyPostsWithItsOwnParametersAndOnlyTwoPointZeroIsWritten) {
  // Both versions are switched on for co1, and the differing case of True is deliberate data: the
  // value is read without regard to it. Where both apply, only the 2.0 record is written.
  Sql("UPDATE legal_entities SET Config_File = '[processTreasury]\nCreateSatPayment20=True\nCreateSatPayment10=true\n'"
      " WHERE Id = 'co1'");
  Sql("UPDATE legal_entities SET Config_File = '[processTreasury]\nCreateSatPayment10=false\n' WHERE Id = 'co2'");
  Document("d1", "MXN", "580");
  Treasury("c1", "cmxn", "580", "1", 10, "TrCo", "co1", ", Number", ", 1");
  TreasuryLine("c1-1", "c1", 1, "d1", "580");
  // c2 belongs to a company without 2.0 records and p1 is a payment. Both post in the same batch,
  // and neither may get a record.
  Treasury("c2", "cmxn", "580", "1", 10, "TrCo", "co2", ", Number", ", 2");
  Treasury("p1", "cmxn", "580", "1", 10, "TrPa", "co1", ", Number", ", 3");
  EXPECT_EQ(treasury_.Execute_Bulk(), "OK");
  EXPECT_EQ(State("c1"), "70|OK");
  EXPECT_EQ(State("c2"), "70|OK");
  EXPECT_EQ(State("p1"), "70|OK");
  // One record results, for c1, with number 42 following the 41 in the counter row.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Treasury_Id, Version, Serie, Numero, Status)) FROM "
                   "sat_payments_master"),
            "c1|2.0|PA|42|10");
  EXPECT_EQ(Scalar("SELECT Treasury_Paid_Off FROM purchases_sales_master WHERE Id = 'd1'"), "1");
  // A line without a share pays the whole of its document.
  EXPECT_EQ(Scalar("SELECT CAST(Percent_Partial_Payment AS DECIMAL(5,2)) FROM treasury_detail WHERE Id = 'c1-1'"),
            "1.00");
  // The batch used the parameters of two companies in turn. Those held by the session must come
  // out as they went in, with its own key and without the switches of either company.
  EXPECT_EQ(MemIniGetText(session_.ParametersEntity()).find("CreateSatPayment"), std::string::npos);
  EXPECT_EQ(session_.ParametersEntityRead("Mine", "Key", ""), "kept");
}

// A company without a counter row gets one from its first posted
// collection, for its journal's and its record's numbers, and the next
// collection of the batch follows it.
TEST_F(TreasuryPosting, ACompanyWithoutCountersGetsThemFromItsFirstCollection) {
  Sql("UPDATE legal_entities SET Config_File = '[processTreasury]\nCreateSatPayment20=true\n' WHERE Id = 'co1'");
  // Neither the journal counter nor the record counter has a row to start from, so numbering must
  // begin at 1 for both.
  Sql("DELETE FROM next_numbers");
  for (const char* n : {"1", "2"}) {
    Document(std::string("d") + n, "MXN", "580");
    Treasury(std::string("c") + n, "cmxn", "580", "1", 10, "TrCo", "co1", ", Number", std::string(", ") + n);
    TreasuryLine(std::string("c") + n + "-1", std::string("c") + n, 1, std::string("d") + n, "580");
  }
  EXPECT_EQ(treasury_.Execute_Bulk(), "OK");
  EXPECT_EQ(State("c1"), "70|OK");
  EXPECT_EQ(State("c2"), "70|OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Description, Number) ORDER BY Number) FROM gl_journals_master"),
            "Tesoreria 1|1,Tesoreria 2|2");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Treasury_Id, Numero) ORDER BY Numero) FROM "
                   "sat_payments_master"),
            "c1|1,c2|2");
  // A single row for co1 with both counters at 2 shows that the second collection continued the
  // row made by the first instead of adding another.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Company, GL_Journal, Sat_Payments)) FROM next_numbers"),
            "co1|2|2");
}

// Past the batch's reads and its first journal script's read, a posted
// collection with its record costs the round trip of its COMMIT, which
// carries its end and both its numbers, and behind it the next collection's
// journal script read; each journal is still made of its own document.
TEST_F(TreasuryPosting, ACollectionCostsItsCommitWithTheNextOnesScriptReadBehindIt) {
  Sql("UPDATE legal_entities SET Config_File = '[processTreasury]\nCreateSatPayment20=true\n' WHERE Id = 'co1'");
  // Starts the records at 1, so that the list at the end tells directly how many were written.
  Sql("UPDATE next_numbers SET Sat_Payments = 0");
  // Seeds the given number of collections, posts them in one batch and returns the round trips of
  // the session's database. Journals and payment records are not cleared, so they add up over the
  // three calls.
  auto batch_trips = [&](int collections) {
    scratch_->Clear(TSchemaDatabase::Company, {"treasury_master", "treasury_detail", "purchases_sales_master",
                                               "electronic_invoice", "electronic_invoice_detail"});
    for (int n = 1; n <= collections; ++n) {
      const std::string id = std::to_string(n);
      Document("d" + id, "MXN", "580");
      Treasury("c" + id, "cmxn", "580", "1", 10, "TrCo", "co1", ", Number", ", " + id);
      TreasuryLine("c" + id + "-1", "c" + id, 1, "d" + id, "580");
    }
    // A line without its share costs its unit the statement that fills it in.
    Sql("UPDATE treasury_detail SET Percent_Partial_Payment = 1");
    // Taken after the seeding, so the difference covers the batch and not the inserts before it.
    const uint64_t before = session_.ZRKDatabase().RoundTrips();
    EXPECT_EQ(treasury_.Execute_Bulk(), "OK");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM treasury_master WHERE Status = 70"), std::to_string(collections));
    return session_.ZRKDatabase().RoundTrips() - before;
  };
  batch_trips(1);  // makes the journals' batch row, which later batches read
  const uint64_t two = batch_trips(2);
  // Comparing two batch sizes cancels the fixed cost of the batch's own reads. Two more
  // collections may cost two more trips, which is one for each.
  EXPECT_EQ(batch_trips(4) - two, 2u);
  // The batches of 1, 2 and 4 collections make seven records in a row, without a gap or a repeat.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Numero ORDER BY Numero) FROM sat_payments_master"), "1,2,3,4,5,6,7");
  // Takes the last four journals by number, those of the final batch. A script read handed to the
  // wrong document would show as a repeated or misplaced description.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Description ORDER BY Number) FROM (SELECT Description, Number FROM "
                   "gl_journals_master ORDER BY Number DESC LIMIT 4) j"),
            "Tesoreria 1,Tesoreria 2,Tesoreria 3,Tesoreria 4");
}

// A company with only version 1.0 on gets a 1.0 record of the posted
// collection, with a line per paid document.
TEST_F(TreasuryPosting, APostedCollectionGetsItsOnePointZeroRecord) {
  Sql("UPDATE legal_entities SET Config_File = '[processTreasury]\nCreateSatPayment10=true\n' WHERE Id = 'co1'");
  Document("d1", "MXN", "580");
  // Pays half of the invoice of 580, so the record has to show 580.00 before, 290.00 paid and
  // 290.00 left, as its first instalment.
  Treasury("c1", "cmxn", "290", "1", 10, "TrCo", "co1", ", Number", ", 1");
  TreasuryLine("c1-1", "c1", 1, "d1", "290");
  EXPECT_EQ(treasury_.Execute_Bulk(), "OK");
  EXPECT_EQ(State("c1"), "70|OK");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Treasury_Id, Version, MonedaP, Monto) FROM sat_payments_master"),
            "c1|1.0|MXN|290.00");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Linea, NumParcialidad, ImpSaldoAnt, ImpPagado, ImpSaldoInsoluto) FROM "
                   "sat_payments_detail"),
            "1|1|580.00|290.00|290.00");
}

// A batch reads each company's script once: every document takes its own
// company's, and a company without the script gets the generator's answer
// for each of its documents.
TEST_F(TreasuryPosting, OneBatchGivesEachDocumentItsCompanysScript) {
  // Puts the company into the description each script writes, which makes a script used for the
  // wrong company visible in the journal.
  Sql("UPDATE journals_config SET Config = REPLACE(Config, 'Tesoreria', CONCAT('Tesoreria ', Company))");
  Sql("DELETE FROM journals_config WHERE Type_Code = 'TreasuryPayments' AND Company = 'co2'");
  // Odd numbers go to co1 and even ones to co2, so the batch changes company at each step and
  // cannot simply keep the last script it used.
  for (int n = 1; n <= 4; ++n)
    Treasury("c" + std::to_string(n), "cmxn", "100", "1", 10, "TrCo", n % 2 ? "co1" : "co2", ", Number",
             ", " + std::to_string(n));
  Treasury("p1", "cmxn", "100", "1", 10, "TrPa", "co2", ", Number", ", 5");
  Treasury("p2", "cmxn", "100", "1", 10, "TrPa", "co2", ", Number", ", 6");
  // The batch answers OK even though two of its documents fail. Their errors are found in their
  // own status.
  EXPECT_EQ(treasury_.Execute_Bulk(), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Company, ':', Description) ORDER BY Description) FROM "
                   "gl_journals_master"),
            "co1:Tesoreria co1 1,co1:Tesoreria co1 3,co2:Tesoreria co2 2,co2:Tesoreria co2 4");
  // Both documents must carry the error, including the second one, for which the missing script
  // was already known.
  for (const char* id : {"p1", "p2"}) EXPECT_EQ(State(id).substr(0, 37), "9|Post_Journals:Error:journals_config") << id;
}

// The posting's one read of the documents its lines pay gives their paid
// amounts and the payments its record counts: posted ones of the
// collection's company, this one's included, at their own rates.
TEST_F(TreasuryPosting, TheRecordCountsThePostedPaymentsOfItsCompany) {
  // The switch goes into the session's parameters because this test posts one id with Execute. The
  // batch tests set it in the company's Config_File.
  session_.ParametersEntitySet("[processTreasury]\nCreateSatPayment20=true\n");
  PaymentsOfEveryKind("si1");
  Treasury("tc1", "cmxn", "100", "1", 10);
  TreasuryLine("td1", "tc1", 1, "si1", "100");
  EXPECT_EQ(treasury_.Execute("tc1"), "OK");
  // Of the earlier payments only the 10 dollars at 18.5 count, which is 185. This is therefore the
  // second instalment, with 1000 - 185 = 815 before it and 715 after it.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', NumParcialidad, ImpSaldoAnt, ImpPagado, ImpSaldoInsoluto) FROM "
                   "sat_payments_detail"),
            "2|815.00|100.00|715.00");
  EXPECT_EQ(Paid("si1"), "285.0000|0");
}

// A batch reads the documents its lines pay once, and each document counts
// their payments as its own read after its end would: a collection posted
// or a reversal undone counts at its outcome, and one that pays a document
// an earlier one of the batch paid counts that one too.
TEST_F(TreasuryPosting, OneBatchCountsThePaymentsAsEachDocumentsOwnRead) {
  // The batch mixes two collections on d1, a collection at status 11 on d2 and a reversal at
  // status 15 on d3. Each tests another way in which figures read at the start could be out of
  // date by the time they are used.
  Sql("UPDATE legal_entities SET Config_File = '[processTreasury]\nCreateSatPayment20=true\n' WHERE Id = 'co1'");
  Document("d1", "MXN", "1000");
  Document("d2", "MXN", "1000");
  Document("d3", "MXN", "1000");
  Treasury("earlier", "cusd", "10", "18.5", 70);
  TreasuryLine("e1", "earlier", 1, "d1", "10");
  Treasury("reversed", "cmxn", "60", "1", 75);
  TreasuryLine("r1", "reversed", 1, "d1", "60");
  Treasury("other", "cmxn", "70", "1", 70, "TrCo", "co2");
  TreasuryLine("o1", "other", 1, "d1", "70", "co2");
  Treasury("c1", "cmxn", "100", "1", 10, "TrCo", "co1", ", Number", ", 1");
  TreasuryLine("c1-1", "c1", 1, "d1", "100");
  Treasury("c2", "cmxn", "50", "1", 10, "TrCo", "co1", ", Number", ", 2");
  TreasuryLine("c2-1", "c2", 1, "d1", "50");
  Treasury("c3", "cmxn", "200", "1", 11, "TrCo", "co1", ", Number", ", 3");
  TreasuryLine("c3-1", "c3", 1, "d2", "200");
  Treasury("c4", "cmxn", "300", "1", 15, "TrCo", "co1", ", Number", ", 4");
  TreasuryLine("c4-1", "c4", 1, "d3", "300");
  EXPECT_EQ(treasury_.Execute_Bulk(), "OK");
  // The earlier documents were seeded without a number, so this condition limits the list to the
  // four of the batch.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Status, Last_Status) ORDER BY Id) FROM treasury_master "
                   "WHERE Number IS NOT NULL"),
            "c1|70|OK,c2|70|OK,c3|70|OK,c4|75|OK Cancel");
  // c2 sees what c1 paid just before it: it is the third instalment and starts from the 715.00
  // that c1 left. With only the first read it would repeat 815.00 as a second instalment.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', m.Treasury_Id, d.NumParcialidad, d.ImpSaldoAnt, d.ImpPagado, "
                   "d.ImpSaldoInsoluto) ORDER BY m.Treasury_Id) FROM sat_payments_master m JOIN sat_payments_detail d "
                   "ON d.sat_payment_id = m.Id"),
            "c1|2|815.00|100.00|715.00,c2|3|715.00|50.00|665.00,c3|1|1000.00|200.00|800.00");
  // 185 from the earlier dollars plus 100 and 50 from this batch. The reversed payment and the one
  // of co2 add nothing.
  EXPECT_EQ(Paid("d1"), "335.0000|0");
  EXPECT_EQ(Paid("d2"), "200.0000|0");
  EXPECT_EQ(Paid("d3"), "0.0000|0");
}

// The journals of a batch read the company's reference data once, and for
// that batch only: the batch row of a document that is undone is written
// again by the next one, and an account or period changed between batches
// is what the next batch's journal takes.
TEST_F(TreasuryPosting, JournalReferencesLastOneBatch) {
  Sql("UPDATE legal_entities SET Config_File = '[processTreasury]\nCreateSatPayment20=true\n' WHERE Id = 'co1'");
  Document("d1", "MXN", "580");
  InvoiceLine("ei-d1", 1, Tax("Traslado1", "002", "0.16", "500", "80"));
  Sql("UPDATE electronic_invoice SET Total_Amount = 0 WHERE Source_Id = 'd1'");  // its record raises
  Document("d2", "MXN", "580");
  InvoiceLine("ei-d2", 1, Tax("Traslado1", "002", "0.16", "500", "80"));
  // c1 is the document whose record fails. It comes first, so that its rollback also takes back
  // the journals' batch row which c2 would otherwise rely on.
  Treasury("c1", "cmxn", "580", "1", 10, "TrCo", "co1", ", Number", ", 1");
  TreasuryLine("c1-1", "c1", 1, "d1", "580");
  Treasury("c2", "cmxn", "580", "1", 10, "TrCo", "co1", ", Number", ", 2");
  TreasuryLine("c2-1", "c2", 1, "d2", "580");
  EXPECT_EQ(treasury_.Execute_Bulk(), "OK");
  EXPECT_EQ(State("c1").substr(0, 16), "9|Error: except ");
  EXPECT_EQ(State("c2"), "70|OK");
  // The join requires the batch row to exist. A journal of c2 that pointed to the row undone with
  // c1 would give 0.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master j JOIN gl_batches b ON b.Id = j.Id_Batch AND "
                   "b.Company = j.Company"),
            "1");

  // Changes the Id behind account 1105 and closes May 2024, the month of the documents. References
  // kept from the first batch would still give a1 and an open period.
  Sql("UPDATE gl_accounts SET Id = 'a9' WHERE Id = 'a1'");
  Sql("INSERT INTO gl_open_periods (Id, Company, Year, Month, Closed) VALUES ('op1', 'co1', '2024', '05', 1)");
  Treasury("p3", "cmxn", "100", "1", 10, "TrPa", "co1", ", Number", ", 3");
  EXPECT_EQ(treasury_.Execute_Bulk(), "OK");
  EXPECT_EQ(State("p3"), "70|OK");
  // The closed period shows on the journal, which is stored at status 9, while the treasury
  // document itself still ends at 70.
  EXPECT_EQ(Scalar("SELECT CONCAT(CAST(j.Status AS SIGNED), '|', (SELECT GROUP_CONCAT(d.Account ORDER BY d.Line) FROM "
                   "gl_journals_detail d WHERE d.Id_Journal = j.Id)) FROM gl_journals_master j WHERE "
                   "j.Description = 'Tesoreria 3'"),
            "9|a9,a2");
}

// The database goes away while a document posts: it waits at 10 with
// nothing written instead of ending at 9, and the next cycle posts it once.
TEST_F(TreasuryPosting, ADocumentWaitsWhileTheDatabaseIsAway) {
  const TAwayCheck check{"an advance collection",
                         [this] {
                           // Sets the case up from nothing, so that the counts in the state query
                           // belong to this document alone.
                           scratch_->Clear(TSchemaDatabase::Company,
                                           {"treasury_master", "treasury_detail", "gl_journals_master",
                                            "gl_journals_detail"});
                           Treasury("t1", "cmxn", "5000", "1", 10, "TrCo", "co1", ", Treasury_InAdvance, Number",
                                    ", 1, 501");
                         },
                         [this] { treasury_.Execute_Bulk(); },
                         "gl_journals_master",
                         "INSERT",
                         "SELECT CONCAT_WS('|', Status, COALESCE(Last_Status, 'NULL'), (SELECT COUNT(*) FROM "
                         "gl_journals_master)) FROM treasury_master WHERE Id = 't1'",
                         "10|NULL|0",
                         "70|OK|1"};
  ExpectWaitsWhileTheDatabaseIsAway(*scratch_, check);
  // The balance went from 100 to 5100, so the 5000 was added once although the document was tried
  // more than once.
  EXPECT_EQ(Column("contacts_legal_entities", "cust1", "Treasury_Collects_InAdvance_Balance"), "5100.00");
}

TEST_F(TreasuryPosting, AComplementThatRaisesLeavesNineAndNothingElse) {
  session_.ParametersEntitySet("[processTreasury]\nCreateSatPayment20=true\n");
  Document("d1", "MXN", "580");
  InvoiceLine("ei-d1", 1, Tax("Traslado1", "002", "0.16", "500", "80"));
  // A total of zero makes the payment record raise. The record comes after the journals, so there
  // is already work to undo when it happens.
  Sql("UPDATE electronic_invoice SET Total_Amount = 0 WHERE Source_Id = 'd1'");
  Treasury("c1", "cmxn", "580", "1", 10, "TrCo", "co1", ", Number", ", 1");
  TreasuryLine("c1-1", "c1", 1, "d1", "580");
  const std::string answer = treasury_.Execute("c1");
  EXPECT_EQ(answer.substr(0, 14), "Error: except ");
  // The answer returned to the caller and the text stored with the document have to be the same.
  EXPECT_EQ(State("c1"), "9|" + answer);
  EXPECT_EQ(Count("gl_journals_master"), "0");
  EXPECT_EQ(Count("sat_payments_master"), "0");
  // The record's number is given back as well, so the series has no gap from a failed collection.
  EXPECT_EQ(Scalar("SELECT Sat_Payments FROM next_numbers"), "41");
  // The empty text means that both columns are still NULL: the paid amount was not written at all,
  // as opposed to being written as 0.
  EXPECT_EQ(Paid("d1"), "");
  EXPECT_EQ(Scalar("SELECT Percent_Partial_Payment FROM treasury_detail WHERE Id = 'c1-1'"), "NULL");
}

// The paid amounts and the record go with the commit, and the journal's
// number with a later statement: one of them refused still ends the
// collection at 9 with the server's reason and nothing of it kept, as a
// refused write does, rather than letting it wait as a refused commit does.
TEST_F(TreasuryPosting, ARefusedLastWriteEndsTheCollectionAtNine) {
  Sql("UPDATE legal_entities SET Config_File = '[processTreasury]\nCreateSatPayment20=true\n' WHERE Id = 'co1'");
  // Each trigger refuses another of the late writes: the payment record, the paid amount and the
  // counters.
  for (const char* trigger : {"BEFORE INSERT ON sat_payments_master", "BEFORE UPDATE ON purchases_sales_master",
                              "BEFORE UPDATE ON next_numbers"}) {
    SCOPED_TRACE(trigger);
    scratch_->Clear(TSchemaDatabase::Company, {"treasury_master", "treasury_detail", "purchases_sales_master",
                                               "electronic_invoice", "electronic_invoice_detail"});
    Document("d1", "MXN", "580");
    InvoiceLine("ei-d1", 1, Tax("Traslado1", "002", "0.16", "500", "80"));
    Treasury("c1", "cmxn", "580", "1", 10, "TrCo", "co1", ", Number", ", 1");
    TreasuryLine("c1-1", "c1", 1, "d1", "580");
    // The trigger covers every row of its table and must be dropped right after the batch, before
    // the next round creates one under the same name.
    Sql(std::string("CREATE TRIGGER refuse_last ") + trigger +
        " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
    EXPECT_EQ(treasury_.Execute_Bulk(), "OK");
    Sql("DROP TRIGGER refuse_last");
    const std::string state = State("c1");
    EXPECT_EQ(state.substr(0, 16), "9|Error: except ");
    EXPECT_NE(state.find("refused by the test"), std::string::npos) << state;
    // Journals are not cleared between the rounds, so one left behind by an earlier trigger would
    // be counted here too.
    EXPECT_EQ(Count("gl_journals_master"), "0");
    EXPECT_EQ(Count("sat_payments_master"), "0");
    EXPECT_EQ(Paid("d1"), "");
  }
}

// A document whose end is refused waits with nothing kept (no journal,
// payment, advance balance or payment record) and the next cycle posts it
// once; so does a paid-off mark's row. The end goes with the COMMIT, whose
// refusal is told by a run without it: refused there and in that run, the
// document waits; refused only at the COMMIT, that run posts it once.
TEST_F(TreasuryPosting, ADocumentWhoseEndIsRefusedIsPostedOnce) {
  Sql("UPDATE legal_entities SET Config_File = '[processTreasury]\nCreateSatPayment20=true\n' WHERE Id = 'co1'");
  const std::vector<std::string> tables = {"treasury_detail", "purchases_sales_master", "electronic_invoice",
                                           "electronic_invoice_detail", "gl_journals_master", "gl_journals_detail",
                                           "sat_payments_master", "sat_payments_detail"};
  // What is compared after the retries: the states of the documents, the paid amounts, the
  // counters and the advance balance. A second posting would move at least one of the last three.
  const std::vector<std::string> figures = {
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Status, Last_Status) ORDER BY Id) FROM treasury_master",
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Id, CAST(Treasury_Paid_Payments AS DECIMAL(15,2)), Treasury_Paid_Off) "
      "ORDER BY Id) FROM purchases_sales_master",
      "SELECT CONCAT_WS('|', Sat_Payments, GL_Journal) FROM next_numbers",
      "SELECT Treasury_Collects_InAdvance_Balance FROM contacts_legal_entities WHERE Id = 'cust1'"};
  auto cycle = [this] { treasury_.Execute_Bulk(); };
  // A case on fresh counters and advance balance, its end refused `refusals` times.
  int refusals = 2;
  auto document = [&](const std::string& name, std::function<void()> seed) {
    TQueueCheck check{name + ", refused " + std::to_string(refusals) + " times", tables, figures,
                      [this, seed] {
                        // Counters and balance are put back for each seeding, since the cases run
                        // one after the other and the figures would otherwise depend on the order.
                        Sql("UPDATE next_numbers SET Sat_Payments = 41, GL_Journal = 7");
                        Sql("UPDATE contacts_legal_entities SET Treasury_Collects_InAdvance_Balance = 100");
                        seed();
                      },
                      cycle};
    check.queue_table = "treasury_master";
    check.refusals = refusals;
    // With two refusals the first cycle must leave nothing. With one, the run without the COMMIT
    // already succeeds, so finding the posting done is correct.
    check.refusal_keeps_nothing = refusals > 1;
    return check;
  };
  for (; refusals >= 1; --refusals) {
    const TQueueCheck collection = document("an approved collection with its payment record", [this] {
      Document("d1", "MXN", "580");
      InvoiceLine("ei-d1", 1, Tax("Traslado1", "002", "0.16", "500", "80"));
      Treasury("c1", "cmxn", "580", "1", 10, "TrCo", "co1", ", Number", ", 1");
      TreasuryLine("c1-1", "c1", 1, "d1", "580");
    });
    const TQueueCheck payment = document("an approved payment", [this] {
      Invoice("pi1", "300", "cmxn", "PI");
      Treasury("p1", "cmxn", "300", "1", 11, "TrPa", "co1", ", Number", ", 2");
      TreasuryLine("p1-1", "p1", 1, "pi1", "300");
    });
    TQueueCheck reversal = document("the reversal of an advance collection", [this] {
      Treasury("t1", "cmxn", "5000", "1", 15, "TrCo", "co1", ", Treasury_InAdvance, Number", ", 1, 501");
    });
    // A reversal ends at 75 and not at 70, so the check has to be told which statuses count as
    // finished here.
    reversal.final_statuses = "75, 9";
    ExpectDoneOnce(*scratch_, collection);
    // Number 42 shows that the refused attempts did not use up a number of the series.
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Treasury_Id, Serie, Numero) FROM sat_payments_master"), "c1|PA|42");
    ExpectDoneOnce(*scratch_, payment);
    ExpectDoneOnce(*scratch_, reversal);
    EXPECT_EQ(State("t1"), "75|OK Cancel");
  }

  // The paid-off mark is asked for by a row of the process table and not by a treasury document,
  // so queue_table and refusals keep their defaults here.
  TQueueCheck unmark{"a paid-off mark cleared", {"purchases_sales_master"},
                     {"SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Treasury_Paid_Off)) FROM purchases_sales_master"},
                     [this] {
                       Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, "
                           "Treasury_Paid_Off) VALUES ('pi7', 'co1', 'PI', 7, 70, 1)");
                       Sql("INSERT INTO process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1, "
                           "Request_DateTime) VALUES ('u1', 'co1', 'UnMarkTrsy', 10, 'PI', '7', '2024-05-20 10:00:00')");
                     },
                     cycle};
  ExpectDoneOnce(*scratch_, unmark);
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info) FROM process"), "70|OK");
}

TEST_F(TreasuryPosting, UnMarkRowsClearThePaidOffMarkOfOneDocument) {
  // The other two share number 7 but differ in type or company. Their marks must stay set in each
  // of the cases.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, Treasury_Paid_Off) VALUES "
      "('pi7', 'co1', 'PI', 7, 70, 1), ('si7', 'co1', 'SI', 7, 70, 1), ('pi7b', 'co2', 'PI', 7, 70, 1)");
  // Blanks around the type are trimmed, but its case matters. The quotes in a type and in a
  // company test that these are passed on as values: the company co1'-- simply matches no
  // document, so the row ends OK with the mark unchanged.
  struct Case {
    const char* type;
    const char* number;
    const char* company;
    const char* state;
    const char* pi7;
  } cases[] = {
      {" PI ", "7", "co1", "70|OK", "0"},
      {"pi", "7", "co1", "9|Error: Debe indicar el tipo de documento (SI/PI)", "1"},
      {"P'I", "7", "co1", "9|Error: Debe indicar el tipo de documento (SI/PI)", "1"},
      {"PI", "abc", "co1", "9|Error: Debe indicar el número de documento", "1"},
      {"PI", "7", "co1'--", "70|OK", "1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + std::string("/") + c.number + "/" + c.company);
    // Sets the marks again, as the first case clears one and the others have to start from 1.
    Sql("UPDATE purchases_sales_master SET Treasury_Paid_Off = 1");
    const std::string id = "u" + std::to_string(++n);
    Sql("INSERT INTO process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1, Request_DateTime) VALUES "
        "('" + id + "', '" + Escaped(c.company) + "', 'UnMarkTrsy', 10, '" + Escaped(c.type) + "', '" + c.number +
        "', '2024-05-20 10:00:00')");
    treasury_.Execute_Bulk();
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info) FROM process WHERE Id = '" + id +
                     "'"),
              c.state);
    EXPECT_EQ(Column("purchases_sales_master", "pi7", "Treasury_Paid_Off"), c.pi7);
    EXPECT_EQ(Column("purchases_sales_master", "si7", "Treasury_Paid_Off"), "1");
    EXPECT_EQ(Column("purchases_sales_master", "pi7b", "Treasury_Paid_Off"), "1");
  }
  // A failed update is an error, not "OK".
  Sql("INSERT INTO process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1) VALUES "
      "('uf', 'co1', 'UnMarkTrsy', 10, 'PI', '7')");
  // Makes the update fail by taking its table away. It has to be back before the test ends, since
  // TearDown reads it to check the paid amounts.
  Sql("RENAME TABLE purchases_sales_master TO psm_aside");
  treasury_.Execute_Bulk();
  Sql("RENAME TABLE psm_aside TO purchases_sales_master");
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'uf'"), "9");
  EXPECT_NE(Scalar("SELECT Last_Status_Info FROM process WHERE Id = 'uf'"), "OK");
}

TEST_F(TreasuryPosting, PaymentRequestsWaitUntilTheirConversionIsThere) {
  // Rows at 21 and 25 are the ones waiting for a conversion. The row at 10 has the same type but
  // is not picked up, with or without one.
  Sql("INSERT INTO process (Id, Company, Process_Type, Status) VALUES ('r1', 'co1', 'TrPayReq', 21), "
      "('r2', 'co1', 'TrPayReq', 25), ('r3', 'co1', 'TrPayReq', 10)");
  // No conversion is set yet, so the rows have to keep their status instead of failing.
  treasury_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CAST(Status AS SIGNED) ORDER BY Id) FROM process"), "21,25,10");
  std::vector<std::string> converted;
  // The list is captured by reference and outlives the one batch that calls the conversion.
  treasury_.SetPaymentRequestConversion([&converted](TZRKUserSession&, const std::string& id) {
    converted.push_back(id);
    return std::string("OK");
  });
  treasury_.Execute_Bulk();
  EXPECT_EQ(converted, (std::vector<std::string>{"r1", "r2"}));
}

// Turns marked bank statement rows into treasury documents. Row() and Link() seed a movement and
// the invoices it settles. Document(), Lines() and RowState() read the result through User_Field3,
// which holds the statement row's Id.
class StatementDocuments : public TreasuryPosting {
 protected:
  void SetUp() override {
    TreasuryPosting::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // One account in pesos, one in dollars and one without a currency, for which the document
    // falls back to the local currency.
    Sql("INSERT INTO treasury_our_account (Id, Company, Bank_Id, Description, Currency_Id) VALUES "
        "('acc', 'co1', 'b1', 'Cuenta pesos', 'cmxn'), ('usd', 'co1', 'b2', 'Cuenta dolares', 'cusd'), "
        "('none', 'co1', 'b3', 'Sin moneda', NULL)");
    // The only dollar rate is that of 5 March, so a dollar movement of another day has none.
    Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
        "('x1', 'co1', 'cusd', '2024-03-05', 17.2500)");
    // March is open and February closed, which the row dated 10 February needs.
    Sql("INSERT INTO gl_open_periods (Id, Company, Year, Month, Closed) VALUES ('p1', 'co1', '2024', '03', 0), "
        "('p2', 'co1', '2024', '02', 1)");
    Invoice("inv", "2320");
    Invoice("inv100", "100", "cmxn", "PI");
    Invoice("inv200", "200", "cmxn", "PI");
  }
  void Row(const std::string& id, const std::string& account, const std::string& date, const std::string& deposit,
           const std::string& withdrawal, const std::string& type) {
    // The deposit and withdrawal are bare SQL, so the unused one is passed as NULL. Status 10
    // marks the row for processing.
    Sql("INSERT INTO treasury_bank_statement (Id, Company, Bank_Account_Id, DateTime, Document, Description, Deposit, "
        "Withdrawal, Type_Doc, Customer_Supplier_Contact_Legal_Entity_Id, Status) VALUES ('" + id + "', 'co1', '" +
        account + "', '" + date + "', 'REF-" + id + "', 'Movimiento " + id + "', " + deposit + ", " + withdrawal +
        ", '" + type + "', 'cust1', 10)");
  }
  void Link(const std::string& row, const std::string& document, const std::string& amount) {
    Sql("INSERT INTO treasury_bank_statement_link (Id, Company, Treasury_Bank_Statement_Id, purchases_sales_id, "
        "Clearing_Amount) VALUES ('" + row + "-" + document + "', 'co1', '" + row + "', '" + document + "', " + amount +
        ")");
  }
  // Hides the base fixture's Document(), which seeds a sales document. In this class the name
  // reads the treasury document made from a statement row.
  std::string Document(const std::string& row) {
    return Scalar("SELECT CONCAT_WS('|', Type_Code, Number, CAST(Treasury_Amount AS DECIMAL(15,2)), Currency_Id, "
                  "CAST(Currency_Exchange AS DECIMAL(15,4)), Status, COALESCE(Last_Status, ''), Our_Reference, "
                  "Treasury_Source_Bank_Account, Treasury_Beneficiary_Tax_Id) FROM treasury_master WHERE "
                  "User_Field3 = '" + row + "'");
  }
  std::string Lines(const std::string& row) {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', td.Line, td.Purchases_Sales_Id, CAST(td.Amount AS "
                  "DECIMAL(15,2)), CAST(td.Percent_Partial_Payment AS DECIMAL(15,4))) ORDER BY td.Line) FROM "
                  "treasury_detail td JOIN treasury_master tm ON tm.Id = td.Treasury_Id WHERE tm.User_Field3 = '" +
                  row + "'");
  }
  std::string RowState(const std::string& row) {
    return Scalar("SELECT CONCAT_WS('|', Status, Last_Status) FROM treasury_bank_statement WHERE Id = '" + row + "'");
  }
};

TEST_F(StatementDocuments, MarkedRowsBecomeTreasuryDocumentsAndAreSentForApproval) {
  // Half of an invoice of 2320, hence the share of 0.5000. s2 settles two purchase invoices in
  // full with one withdrawal and so gets two lines.
  Row("s1", "acc", "2024-03-05 11:00:00", "1160", "NULL", "SI");
  Link("s1", "inv", "1160");
  Row("s2", "acc", "2024-03-06 11:00:00", "NULL", "300", "PI");
  Link("s2", "inv100", "100");
  Link("s2", "inv200", "200");
  Row("s3", "usd", "2024-03-05 12:00:00", "10", "NULL", "SI");
  Link("s3", "gone", "10");
  // The dollar account has no rate on 7 March. The document is still made, but with rate 0 and at
  // status 9.
  Row("s4", "usd", "2024-03-07 12:00:00", "10", "NULL", "SI");
  // Inserted fifth but dated first. It takes number 501 ahead of s1, which shows that the rows are
  // worked through by date and not in the order they were inserted.
  Row("s5", "acc", "2024-02-10 12:00:00", "10", "NULL", "SI");
  Row("s6", "none", "2024-03-08 12:00:00", "10", "NULL", "SI");
  treasury_.Execute_Bulk();

  EXPECT_EQ(Document("s1"), "TrCo|502|1160.00|cmxn|1.0000|0||REF-s1|Cuenta pesos|XAXX010101000");
  EXPECT_EQ(Lines("s1"), "1:inv:1160.00:0.5000");
  EXPECT_EQ(Document("s2"), "TrPa|301|300.00|cmxn|1.0000|0||REF-s2|Cuenta pesos|XAXX010101000");
  EXPECT_EQ(Lines("s2"), "1:inv100:100.00:1.0000,2:inv200:200.00:1.0000");
  EXPECT_EQ(Document("s3"), "TrCo|503|10.00|cusd|17.2500|0||REF-s3|Cuenta dolares|XAXX010101000");
  EXPECT_EQ(Lines("s3"), "1:gone:10.00:1.0000");  // a settled document that is gone pays its whole share
  EXPECT_EQ(Document("s4"), "TrCo|504|10.00|cusd|0.0000|9||REF-s4|Cuenta dolares|XAXX010101000");
  EXPECT_EQ(Document("s5"), "TrCo|501|10.00|cmxn|1.0000|9|Error: El periodo esta cerrado|REF-s5|Cuenta pesos|"
                            "XAXX010101000");
  EXPECT_EQ(Document("s6"), "TrCo|505|10.00|cmxn|1.0000|0||REF-s6|Sin moneda|XAXX010101000");
  // The row reports that its document was made and sent. It therefore ends OK even for s4 and s5,
  // whose documents stand at 9.
  for (const char* row : {"s1", "s2", "s3", "s4", "s5", "s6"}) EXPECT_EQ(RowState(row), "70|OK") << row;

  std::vector<std::string> approvals;
  for (const TRecordedCall& call : standin_.CallsTo("/Services/ServiceTR/DocumentApprove"))
    approvals.push_back(call.token_company + ":" + call.parameters.at("IdDocument"));
  EXPECT_EQ(approvals.size(), 6u);
  // The approval requests follow the same order by date, beginning with the February row.
  EXPECT_EQ(approvals.front(), "co1:" + Scalar("SELECT Id FROM treasury_master WHERE User_Field3 = 's5'"));
}

// The database goes away while a statement row's document is written: the
// row stays marked instead of ending at 9, and the next cycle makes one
// document.
TEST_F(StatementDocuments, ARowWaitsWhileTheDatabaseIsAway) {
  ExpectWaitsWhileTheDatabaseIsAway(
      *scratch_, {"a collection's statement row",
                  [&] {
                    // Also removes what an earlier seeding left, since the query counts the
                    // treasury documents of the whole table.
                    for (const char* table : {"treasury_bank_statement", "treasury_bank_statement_link",
                                              "treasury_master", "treasury_detail"})
                      Sql(std::string("DELETE FROM ") + table);
                    Row("s1", "acc", "2024-03-05 11:00:00", "1160", "NULL", "SI");
                    Link("s1", "inv", "1160");
                  },
                  [&] { treasury_.Execute_Bulk(); }, "treasury_master", "INSERT",
                  "SELECT CONCAT_WS('|', Status, Last_Status, (SELECT COUNT(*) FROM treasury_master)) FROM "
                  "treasury_bank_statement WHERE Id = 's1'",
                  "10|0", "70|OK|1"});
}

// The approval reaches the server after the document's commit. A row whose
// end is refused once finds its document in the next cycle; the server that
// approved it (it puts it in 10, as the API server does) is not asked again.
TEST_F(StatementDocuments, ARefusedEndAsksTheApprovalOnce) {
  // Moves the document to 10 when asked, which is how the next cycle can tell that the approval
  // has already been given. Without this step a second request would be correct.
  standin_.Script("/Services/ServiceTR/DocumentApprove", [&](const TRecordedCall& call) {
    Sql("UPDATE treasury_master SET Status = 10 WHERE Id = '" + call.parameters.at("IdDocument") + "'");
    return TStandinAnswer::Value(R"({"message": "ok"})");
  });
  TQueueCheck check("a collection's statement row", {"treasury_master", "treasury_detail"},
                    {"SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Status, Last_Status)) FROM treasury_bank_statement"},
                    [&] {
                      // The calls are counted per run of the seed, so those of the previous run
                      // have to go first.
                      standin_.ClearCalls();
                      // The links are not among the tables handed to the check, so the seed clears
                      // them itself. Link() would otherwise insert the same Id twice.
                      Sql("DELETE FROM treasury_bank_statement_link");
                      Row("s1", "acc", "2024-03-05 11:00:00", "1160", "NULL", "SI");
                      Link("s1", "inv", "1160");
                    },
                    [&] { treasury_.Execute_Bulk(); });
  check.queue_table = "treasury_bank_statement";
  check.final_statuses = "70";
  // Adds the number of approval requests to what is compared, because a repeated request leaves no
  // trace in the tables.
  check.outside = [&] {
    return std::to_string(standin_.CallsTo("/Services/ServiceTR/DocumentApprove").size()) + " approvals";
  };
  ExpectDoneOnce(*scratch_, check);
}

TEST_F(StatementDocuments, ARowOfNeitherTypeUsesNoNumber) {
  // The doubled quote stores the type as X', which is neither SI nor PI and would also break a
  // statement that spliced it in unescaped.
  Row("s1", "acc", "2024-03-05 11:00:00", "1160", "NULL", "X''");
  treasury_.Execute_Bulk();
  EXPECT_EQ(RowState("s1").substr(0, 16), "9|Error: except ");
  EXPECT_EQ(Count("treasury_master"), "0");
  // The type has to be settled before a number is drawn, so the counter still stands at 500.
  EXPECT_EQ(Scalar("SELECT Treasury_Collect FROM next_numbers"), "500");
}

// A refused approval ends the row at 9, and a retry asked for reuses its
// document; one that got no answer (the API server failing) leaves the row
// waiting, saying so, and the next cycle asks again.
TEST_F(StatementDocuments, ARetriedRowReusesItsDocument) {
  const struct {
    long status;
    const char* state;
  } cases[] = {{400, "9|Error: except "}, {500, "10|Waits for its"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Sql("DELETE FROM treasury_master; DELETE FROM treasury_detail; DELETE FROM treasury_bank_statement; "
        "DELETE FROM treasury_bank_statement_link");
    standin_.ClearCalls();
    // Only the first request gets this error. The one made by the second cycle is answered
    // normally.
    standin_.ScriptOnce("/Services/ServiceTR/DocumentApprove", TStandinAnswer::Error(c.status, "busy"));
    Row("s1", "acc", "2024-03-05 11:00:00", "1160", "NULL", "SI");
    Link("s1", "inv", "1160");
    treasury_.Execute_Bulk();
    EXPECT_EQ(RowState("s1").substr(0, 16), c.state);
    // The document was committed before the approval was asked for, so it remains after either
    // failure and is there to be reused.
    EXPECT_EQ(Count("treasury_master"), "1");

    // After the refusal the row stands at 9 and must be put back by hand. After the server error
    // it is still at 10 and the next cycle takes it unaided.
    if (c.status == 400) Sql("UPDATE treasury_bank_statement SET Status = 10");
    treasury_.Execute_Bulk();
    EXPECT_EQ(RowState("s1"), "70|OK");
    EXPECT_EQ(Count("treasury_master"), "1");
    // The line is counted too, as a retry that reused the document but wrote its lines again would
    // leave two.
    EXPECT_EQ(Count("treasury_detail"), "1");
    EXPECT_EQ(standin_.CallsTo("/Services/ServiceTR/DocumentApprove").size(), 2u);
  }

  // Once approved, a further pass asks nothing.
  Sql("UPDATE treasury_master SET Status = 70");
  Sql("UPDATE treasury_bank_statement SET Status = 10");
  treasury_.Execute_Bulk();
  EXPECT_EQ(RowState("s1"), "70|OK");
  // The two requests are those of the last round of the loop. The row was marked again, but its
  // document is already at 70, so it ends OK without a third.
  EXPECT_EQ(standin_.CallsTo("/Services/ServiceTR/DocumentApprove").size(), 2u);
}

}  // namespace
}  // namespace brulon::test
