// The sales invoice posting against the local server with fake INI
// builders: the state table of every pending status, the folio, the
// electronic-invoice row, the cancellation request, the add-on rewrite and
// the waiting without a builder.
#include "documents/sales_invoices.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <chrono>
#include <string>

#include "base/base64.h"
#include "documents_fixture.h"

namespace brulon {
namespace {

using test::DocumentsTest;

// Takes sales invoices and credit notes through the posting process and checks the status and
// message left on them, along with the rows made in electronic_invoice, series, treasury_master
// and projects. The fixture registers INI builders that answer this fixed text in Base64 and note
// their calls in built_. A test inserts documents in a pending status, runs a cycle through
// RunInvoices, and often runs another to show what a repeated cycle leaves alone. The registered
// builders live outside the fixture, so TearDown has to remove them.
constexpr const char* kIni = "[Comprobante]\r\nSerie=A\r\nFolio=1\r\n";

class SalesInvoices : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The two builders differ just in the version they note, so built_ tells which of them the
    // process chose.
    RegisterSalesInvoiceIniBuilders(Builder("3.3"), Builder("4.0"));
    RegisterMailSubjectRewriteSI({});
  }
  void TearDown() override {
    // The builders captured this fixture's pointer, and a call after the fixture is gone would use
    // a dead object.
    RegisterSalesInvoiceIniBuilders({}, {});
    RegisterMailSubjectRewriteSI({});
    DocumentsTest::TearDown();
  }

  // The INI of the version, failing for invoice "BAD" as the builders do and
  // empty for invoice "EMPTY".
  TSalesInvoiceIniBuilder Builder(std::string version) {
    return [this, version](TZRKDatabase0&, const std::string& id) -> std::string {
      // Noted before the failing cases, so a call that throws is recorded as well.
      built_.push_back(version + " " + id);
      if (id == "BAD") throw std::runtime_error("Id:" + id + " purchases_sales_master not found");
      // The Base64 text is not empty, but it decodes to blanks alone. This tests that emptiness is
      // judged on the decoded INI.
      if (id == "EMPTY") return StringToBase64("  \r\n");
      return StringToBase64(kIni);
    };
  }

  std::string RunInvoices(TJournalCall call = {}) { return Run<TProcessSalesInvoices>(std::move(call)); }
  void DatabaseParameters(const std::string& text) { session_.ParametersDatabaseSet(text); }

  std::vector<std::string> built_;
};


// One row of the state table: where the invoice starts, how many journal scripts exist, what the
// script answers, and the status and message expected after one cycle.
struct StateCase {
  int status;
  int scripts;  // "SalesInvoices" rows of the company
  const char* journal_answer;
  int final_status;
  const char* message;
};

TEST_F(SalesInvoices, StateTable) {
  // The message grows step by step, so a skipped journal step leaves a leading space, as in "
  // Create Treasury:OK". A journal answer that begins with "OK" counts as success even with
  // "Error:" later in it, as the row of status 16 shows. A missing script is accepted at 11 but
  // ends 12 at 9. At 74, zero or two scripts still end at 75, with nothing after "Cancel
  // Journals:".
  const StateCase cases[] = {
      {10, 1, "OK", 10, "Create E Invoice:OK"},
      {14, 1, "OK", 70, "Create E Invoice:OK"},
      {11, 1, "OK", 72, "Post Journals:OK Create Treasury:OK"},
      {11, 1, "Error: script failed", 9, "Post Journals:Error: script failed"},
      {11, 0, "OK", 72, " Create Treasury:OK"},
      {16, 1, "OK:Póliza creada Error:No cuadra la póliza", 72,
       "Post Journals:OK:Póliza creada Error:No cuadra la póliza Create Treasury:OK"},
      {12, 1, "OK", 70, "Post Journals:OK"},
      {12, 1, "Error: script failed", 79, "Post Journals:Error: script failed"},
      {12, 0, "OK", 9, ""},
      {13, 1, "OK", 72, " Create Treasury:OK"},
      {74, 1, "OK", 75, "Cancel Journals:OK"},
      {74, 1, "Error: script failed", 9, "Cancel Journals:Error: script failed"},
      {74, 2, "OK", 75, "Cancel Journals:"},
      {74, 0, "OK", 75, "Cancel Journals:"},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status) + ", " + std::to_string(c.scripts) + " scripts, " +
                 c.journal_answer);
    // The cases reuse the Id I1 and count the scripts of the company, so rows of the previous case
    // would change the result.
    scratch_->Clear(TSchemaDatabase::Company, {"purchases_sales_master", "journals_config", "electronic_invoice"});
    Document("I1", "SI", 1, c.status);
    for (int i = 0; i < c.scripts; ++i) Script("SalesInvoices");
    std::vector<bool> reversals;
    // The reversal flag is collected rather than checked here because its expected value depends
    // on the status of the case.
    RunInvoices([&](std::string_view code, const std::string&, const std::string&, bool reversal) {
      EXPECT_EQ(code, "SalesInvoices");
      reversals.push_back(reversal);
      return std::string(c.journal_answer);
    });
    EXPECT_EQ(Status("I1"), std::to_string(c.final_status));
    EXPECT_EQ(LastStatus("I1"), c.message);
    // A cancellation must call its single script once, as a reversal. Comparing the whole vector
    // also catches a second call.
    if (c.status == 74 && c.scripts == 1) {
      EXPECT_EQ(reversals, std::vector<bool>{true});
    }
  }
}

TEST_F(SalesInvoices, ElectronicInvoiceRowWaitsForTheEmission) {
  Document("I1", "SI", 1234, 10);
  Document("C1", "SC", 7, 10);
  RunInvoices();
  EXPECT_EQ(Status("I1"), "10");
  EXPECT_EQ(LastStatus("I1"), "Create E Invoice:OK");
  // Unique_Id joins the document type and number, "SI" + 1234, and is the key by which later
  // cycles find the row again.
  EXPECT_EQ(Scalar("SELECT CONCAT(Type_Code, '|', Source_Type, '|', Source_Id, '|', Status, '|', Last_Status) "
                   "FROM electronic_invoice WHERE Company='C1' AND Unique_Id='SI1234'"),
            "ECfdi33In|SIIn1|I1|10|OK");
  // The builder answered in Base64; the row holds the decoded text.
  EXPECT_EQ(Scalar("SELECT Source_Text FROM electronic_invoice WHERE Unique_Id='SI1234'"), kIni);
  EXPECT_EQ(Scalar("SELECT Type_Code FROM electronic_invoice WHERE Unique_Id='SC7'"), "ECfdi33Eg");

  // Built again in the next cycle, the waiting row is left as it is.
  Sql("UPDATE electronic_invoice SET Source_Text='stamping' WHERE Unique_Id='SI1234'");
  // "stamping" serves as a marker: had this cycle written the row again, Source_Text would be back
  // at kIni.
  RunInvoices();
  EXPECT_EQ(Scalar("SELECT Source_Text FROM electronic_invoice WHERE Unique_Id='SI1234'"), "stamping");
  EXPECT_EQ(Status("I1"), "10");
  // A row the PAC refused whose failure the emission did not get to write on
  // the invoice (still "Create E Invoice:OK") is left for the emission to
  // write it: no second stamp.
  Sql("UPDATE electronic_invoice SET Status=9 WHERE Unique_Id='SI1234'");
  RunInvoices();
  // Both values must survive: a row reset to 10 would be emitted a second time.
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '|', Source_Text) FROM electronic_invoice WHERE Unique_Id='SI1234'"),
            "9|stamping");
  EXPECT_EQ(LastStatus("I1"), "Create E Invoice:OK");
  // Queued again after the emission wrote the failure on it, the row is
  // written again with a fresh INI.
  Sql("UPDATE purchases_sales_master SET Last_Status='Error: CFDI40147 bad data' WHERE Id='I1'");
  RunInvoices();
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '|', Source_Text) FROM electronic_invoice WHERE Unique_Id='SI1234'"),
            std::string("10|") + kIni);
  // Four cycles over two documents still leave two rows, so the refused row was updated in place
  // and not inserted anew.
  EXPECT_EQ(Count("electronic_invoice"), 2);
}

TEST_F(SalesInvoices, VersionFourUsesItsBuilderAndTypes) {
  // The session parameter picks the version; the tests that leave it out get the 3.3 builder and
  // its type codes.
  DatabaseParameters("[processSalesInvoices]\r\nCfdiVersion=4.0\r\n");
  Document("I1", "SI", 1, 14);
  Document("C1", "SC", 2, 14);
  RunInvoices();
  EXPECT_EQ(built_, (std::vector<std::string>{"4.0 I1", "4.0 C1"}));
  // Sorted by Unique_Id, "SC2" comes before "SI1", so the credit note's type is listed first.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Type_Code ORDER BY Unique_Id) FROM electronic_invoice"), "ECfdi40Eg,ECfdi40In");
  EXPECT_EQ(Status("I1"), "70");
}

TEST_F(SalesInvoices, BuilderFailuresEndInNine) {
  // The series is there to show that a folio is taken before the builder runs and throws.
  Document("BAD", "SI", 1, 10, ", Serie_Id", ", 'SR1'");
  Document("EMPTY", "SI", 2, 10);
  Sql("INSERT INTO series (Id, Company, Serie, Next_Number) VALUES ('SR1', 'C1', 'A', 41)");
  RunInvoices();
  EXPECT_EQ(Status("BAD"), "9");
  // An exception replaces the whole message, so the "Create E Invoice:" label is absent here,
  // unlike in the blank INI case below.
  EXPECT_EQ(LastStatus("BAD"), "Error: except Id:BAD purchases_sales_master not found");
  // The folio given before the failure stays given.
  EXPECT_EQ(Column("purchases_sales_master", "BAD", "Serie_Folio"), "42");
  EXPECT_EQ(Status("EMPTY"), "9");
  EXPECT_EQ(LastStatus("EMPTY"), "Create E Invoice:");
  EXPECT_EQ(Count("electronic_invoice"), 0);
}

TEST_F(SalesInvoices, FolioFromTheInvoicesSeriesOnly) {
  // Next_Number holds the last folio given: 41 gives folio 42 and then stores 42. NULL counts as
  // 0, so the first folio of SR3 is 1.
  Sql("INSERT INTO series (Id, Company, Serie, Next_Number) VALUES ('SR1', 'C1', 'A', 41), "
      "('SR2', 'C2', 'Z', 7), ('SR3', 'C1', 'B', NULL)");
  Document("I1", "SI", 1, 10, ", Serie_Id", ", 'SR1'");
  // Already has folio 17 and must keep it without using up a number of SR1.
  Document("I2", "SI", 2, 10, ", Serie_Id, Serie_Folio", ", 'SR1', '17'");
  Document("I3", "SI", 3, 10, ", Serie_Id", ", 'SR2'");  // a series of another company
  Document("I4", "SI", 4, 10, ", Serie_Id", ", 'SR3'");
  RunInvoices();
  EXPECT_EQ(Scalar("SELECT CONCAT(Serie, '-', Serie_Folio) FROM purchases_sales_master WHERE Id='I1'"), "A-42");
  // 42 and not 43: of the two invoices that name SR1, just I1 took a number.
  EXPECT_EQ(Column("series", "SR1", "Next_Number"), "42");
  EXPECT_EQ(Column("purchases_sales_master", "I2", "Serie_Folio"), "17");
  EXPECT_EQ(Column("purchases_sales_master", "I3", "Serie_Folio"), "NULL");
  EXPECT_EQ(Column("series", "SR2", "Next_Number"), "7");
  EXPECT_EQ(Column("purchases_sales_master", "I4", "Serie_Folio"), "1");
}

TEST_F(SalesInvoices, VersionFourSeriesByNameAndTheManualRule) {
  // Both companies have a series named F. SR9 would give folio 1, so the 10 expected below proves
  // that the company's own series was used.
  Sql("INSERT INTO series (Id, Company, Serie, Next_Number) VALUES ('SR1', 'C1', 'F', 9), ('SR9', 'C2', 'F', 0)");
  DatabaseParameters("[processSalesInvoices]\r\nCfdiVersion=4.0\r\nSerieDefault=F\r\n");
  Document("I1", "SI", 1, 10);
  RunInvoices();
  EXPECT_EQ(Column("purchases_sales_master", "I1", "Serie_Id"), "SR1");
  EXPECT_EQ(Column("purchases_sales_master", "I1", "Serie_Folio"), "10");

  // With "#manual" no series is chosen for the document, and one that arrives without a series is
  // refused instead of going on unnumbered.
  DatabaseParameters("[processSalesInvoices]\r\nCfdiVersion=4.0\r\nSerieDefault=#manual\r\n");
  Document("I2", "SI", 2, 10);
  RunInvoices();
  EXPECT_EQ(Status("I2"), "9");
  EXPECT_EQ(LastStatus("I2"), "Create E Invoice:Error: El documento no tiene serie de facturación aisgnada");

  // A quote in the configured name selects no series.
  DatabaseParameters("[processSalesInvoices]\r\nCfdiVersion=4.0\r\nSerieDefault=F' OR '1'='1\r\n");
  Document("I3", "SI", 3, 10);
  RunInvoices();
  // Pasted raw into the SQL, the condition would hold for every row and a series would be found.
  // NULL shows that the name was compared as plain text.
  EXPECT_EQ(Column("purchases_sales_master", "I3", "Serie_Id"), "NULL");
  // A configured name that matches no series is no error: the invoice goes on without a folio and
  // waits at 10.
  EXPECT_EQ(Status("I3"), "10");
}

TEST_F(SalesInvoices, FailedDraftSelectEndsInNine) {
  Document("I1", "SI", 1, 10);
  TProcessSalesInvoices process;
  process.SetZRKUserSession(&session_);
  // Renaming the table makes the statements on electronic_invoice fail while the invoice itself
  // can still be read and updated.
  Sql("RENAME TABLE electronic_invoice TO electronic_invoice_away");
  process.Execute("I1");
  // Renamed back before the checks, so that no outcome of theirs can leave the table missing.
  Sql("RENAME TABLE electronic_invoice_away TO electronic_invoice");
  EXPECT_EQ(Status("I1"), "9");
  EXPECT_EQ(LastStatus("I1"), "Create E Invoice:Error: Post electronic_invoice");
}

TEST_F(SalesInvoices, WithoutABuilderInvoicesWaitAndStampedOnesPost) {
  RegisterSalesInvoiceIniBuilders({}, {});
  EXPECT_FALSE(SalesInvoiceHookNotes().empty());
  // Statuses 10 and 14 need an INI and so must wait. Status 11 only posts, so it has to go through
  // without a builder.
  Document("I10", "SI", 1, 10);
  Document("I14", "SI", 2, 14);
  Document("I11", "SI", 3, 11);
  Script("SalesInvoices");
  RunInvoices();
  EXPECT_EQ(Status("I10"), "10");
  // The empty message shows that the invoice was passed over, not tried and failed.
  EXPECT_EQ(LastStatus("I10"), "");
  EXPECT_EQ(Status("I14"), "14");
  EXPECT_EQ(Status("I11"), "72");
  EXPECT_EQ(LastStatus("I11"), "Post Journals:OK Create Treasury:OK");
}

TEST_F(SalesInvoices, CancellationRequestGoesToTheFirstElectronicInvoiceOnce) {
  Document("I1", "SI", 1, 15);
  Document("I2", "SI", 2, 15);  // no electronic invoice: left alone
  // e1 and e2 belong to the same invoice, and e3 names it from another company; the request must
  // reach e1 alone.
  Sql("INSERT INTO electronic_invoice (Id, Company, Source_Id, Status) VALUES ('e1', 'C1', 'I1', 70), "
      "('e2', 'C1', 'I1', 70), ('e3', 'C2', 'I1', 70)");
  RunInvoices();
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Status ORDER BY Id) FROM electronic_invoice"), "15,70,70");
  EXPECT_EQ(Status("I1"), "15");
  EXPECT_EQ(Status("I2"), "15");
  // Copied once: the next cycle does not select it again.
  Sql("UPDATE electronic_invoice SET Status = 16 WHERE Id = 'e2'");
  Sql("UPDATE electronic_invoice SET Last_Status = 'kept' WHERE Id = 'e1'");
  // e1 is already at 15. Were I1 selected again, the status 16 now on e2 could be overwritten.
  RunInvoices();
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Status ORDER BY Id) FROM electronic_invoice"), "15,16,70");
}

TEST_F(SalesInvoices, MailSubjectRewriteByEntityLists) {
  // The list entry " ent1" has a blank before it and must still match the entity; the empty
  // MailSubjectPS must match none.
  config_.Write("server.ini", std::string("[BrulonBackEnd]\nAPIRestServer_MasterPIN=") + test::kMasterPin +
                                  "\n[EntityLists]\nMailSubjectSI=other, ent1\nMailSubjectPS=\n");
  // The added section leaves a trace in Source_Text, which tells a rewritten text from the plain
  // kIni.
  RegisterMailSubjectRewriteSI([](const std::string& ini) { return ini + "[Extras]\r\nRewritten=1\r\n"; });
  Document("I1", "SI", 1, 10);
  Document("C1", "SC", 2, 10);
  RunInvoices();
  EXPECT_NE(Scalar("SELECT Source_Text FROM electronic_invoice WHERE Unique_Id='SI1'").find("Rewritten"),
            std::string::npos);
  // MailSubjectSI covers invoices, so the credit note of the same entity keeps its text.
  EXPECT_EQ(Scalar("SELECT Source_Text FROM electronic_invoice WHERE Unique_Id='SC2'"), kIni);

  // The second list takes credit notes too; without the add-on the text goes unchanged.
  config_.Write("server.ini", std::string("[BrulonBackEnd]\nAPIRestServer_MasterPIN=") + test::kMasterPin +
                                  "\n[EntityLists]\nMailSubjectPS=ent1\n");
  // At status 0 the rows no longer count as waiting for emission, so the next cycle writes their
  // text again.
  Sql("UPDATE electronic_invoice SET Status = 0");
  RunInvoices();
  EXPECT_NE(Scalar("SELECT Source_Text FROM electronic_invoice WHERE Unique_Id='SC2'").find("Rewritten"),
            std::string::npos);
  // The list still names ent1 at this point, so the unchanged text comes from the missing add-on
  // and not from the configuration.
  RegisterMailSubjectRewriteSI({});
  Sql("UPDATE electronic_invoice SET Status = 0");
  RunInvoices();
  EXPECT_EQ(Scalar("SELECT Source_Text FROM electronic_invoice WHERE Unique_Id='SC2'"), kIni);
}

// A refused approval ends the invoice at 9 and 13 asks again; an approval
// that got no answer (the API server failing, a time-out) puts it at 13 by
// itself, so that the next cycle asks again, never posting twice.
TEST_F(SalesInvoices, AFailedApprovalIsAskedAgainKeepingItsJournalAndCollection) {
  // The answer is a good one but comes after 3 seconds, when the caller has already given up. The
  // approval's real outcome is then unknown to the process.
  TStandinAnswer late = TStandinAnswer::Value("\"OK\"");
  late.delay = std::chrono::milliseconds(3000);
  const struct {
    const char* name;
    TStandinAnswer answer;
    const char* status;
  } cases[] = {
      {"refused", TStandinAnswer::Error(400, "approval refused"), "9"},
      {"API server failing", TStandinAnswer::Error(500, "approval down"), "13"},
      {"late", late, "13"},
  };
  for (const auto& c : cases) {
    // The cases share the Id I1, and a treasury document left by the previous case would be found
    // and reused.
    Sql("DELETE FROM purchases_sales_master");
    Sql("DELETE FROM treasury_master");
    Sql("DELETE FROM treasury_detail");
    Sql("DELETE FROM gl_journals_master");
    standin_.ClearCalls();
    // Without Treasury_Paid no treasury document is made, and then there would be no approval to
    // fail.
    Document("I1", "SI", 1, 11, ", Treasury_Paid", ", 1");
    Script("SalesInvoices");
    standin_.ScriptOnce(test::kApprovePath, c.answer);
    RunInvoices();
    EXPECT_EQ(Status("I1"), c.status) << c.name;
    EXPECT_TRUE(LastStatus("I1").starts_with("Post Journals:OK Create Treasury:")) << LastStatus("I1");
    EXPECT_NE(LastStatus("I1").find("Error: except "), std::string::npos) << LastStatus("I1");
    const std::string treasury = Scalar("SELECT Id FROM treasury_master WHERE User_Field3='I1'");
    ASSERT_NE(treasury, "NULL") << c.name;

    // A refusal needs someone to ask again, played here by hand. The other two cases must already
    // be at 13 by themselves.
    if (std::string(c.status) == "9") Sql("UPDATE purchases_sales_master SET Status = 13 WHERE Id = 'I1'");
    RunInvoices();
    EXPECT_EQ(Status("I1"), "72") << c.name;
    // The leading space marks the empty journal part: starting from 13 skips the posting done in
    // the first run.
    EXPECT_EQ(LastStatus("I1"), " Create Treasury:OK") << c.name;
    EXPECT_EQ(Count("treasury_master"), 1) << c.name;
    EXPECT_EQ(Count("gl_journals_master"), 1) << c.name << ": the retry posts no journals";
    auto approvals = standin_.CallsTo(test::kApprovePath);
    // Fatal on a mismatch, because the next check indexes the second call.
    ASSERT_EQ(approvals.size(), 2u) << c.name;
    // The second request must name the treasury document of the first run, which proves that it
    // was reused.
    EXPECT_NE(approvals[1].body.find(treasury), std::string::npos) << c.name;
  }
}

TEST_F(SalesInvoices, ProjectIsClosedAfterTheElectronicInvoice) {
  // The closing status comes from the entity's parameters, so the test uses a word of its own,
  // "cerrado", to show that it is read from there.
  session_.ParametersEntitySet("[PurchasesSales]\r\nValidateProjectStatus=true\r\n[Projects]\r\nStatusCloseId=cerrado\r\n");
  Sql("INSERT INTO projects (Id, Company, Code, Status_Project) VALUES ('P1', 'C1', 'P1', 'abierto')");
  Document("I1", "SI", 1, 14, ", Project_Id", ", 'P1'");
  RunInvoices();
  EXPECT_EQ(Status("I1"), "70");
  EXPECT_EQ(LastStatus("I1"), "Create E Invoice:OK");
  EXPECT_EQ(Column("projects", "P1", "Status_Project"), "cerrado");
}

}  // namespace
}  // namespace brulon
