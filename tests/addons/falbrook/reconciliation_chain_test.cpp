// The reconciliation chain with recording routines: its links in order, the
// lines each statement selects, the flags and caches each line gets, the log
// lines, the gate, and the configurations a link refuses.
#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>

#include "falbrook_fixture.h"

namespace brulon::test {
namespace {

using falbrook::TChainCall;
using falbrook::TFalbrookRunOrder;

// The routines that Recording installs hold a reference to this object, so it must outlive the
// add-on that runs them. The tests declare it before the add-on or pass it into RunChain.
struct TChainRecorder {
  std::vector<std::string> calls;    // "link:id:company:clearing"
  std::vector<std::string> caches;   // "link:id" of the calls that found their company's cache closed
  // A raising routine has already recorded its call, so a line id listed here still appears in
  // calls.
  std::set<std::string> throwing;    // line ids whose routine raises
};

// Starts from the built-in order and replaces the routine of each link and nothing else. Link
// numbers, configuration keys, selection and log lines stay the real ones, and only the work done
// per line is faked.
TFalbrookRunOrder Recording(TChainRecorder& recorder) {
  TFalbrookRunOrder order = falbrook::BuiltInRunOrder();
  for (falbrook::TChainLink& link : order.chain.links) {
    const std::string number = std::to_string(link.number);
    // The recorder is captured by reference because the test reads it after the run. The number is
    // captured by copy because the local string ends with its loop pass, long before the chain
    // calls the routine.
    link.routine = [&recorder, number](Taddon_falbrook_processFiles& addon, const TChainCall& line) -> std::string {
      recorder.calls.push_back(number + ":" + line.id + ":" + line.company + ":" + line.clearing);
      // The cache is asked about during the call, because the tests check its state while a line
      // is processed, not after the chain has ended.
      if (!addon.InvoiceCacheOpen(line.company)) recorder.caches.push_back(number + ":" + line.id);
      if (recorder.throwing.count(line.id)) throw std::runtime_error("boom");
      return "OK";
    };
  }
  return order;
}

// Each configured link selects the lines marked with its number in User_Field1
// (a closing ";" as stored statements often have).
const std::vector<std::pair<std::string, std::string>> kConfigured = {
    {"Compensacion", "1"},   {"440010 Reference", "3"}, {"440310 Reference", "4"},
    {"411010 Reference", "5"}, {"440010 440310 411010 Clearing", "6"}, {"400010 451010 704100 Reference", "7"},
};

// Fills the tables so that each of the eight links has at least one line to select, surrounded by
// lines it must leave out. Each test then runs the chain with recording routines and compares the
// calls and the log.
class ReconciliationChainTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so this one has
    // to stop by itself before it uses the database.
    if (IsSkipped() || HasFatalFailure()) return;
    // The statements filter on the mark alone, not on the company. Mark 3 therefore yields r1 of
    // co1 and r2 of co2, in Id order, from one configuration row.
    for (const auto& [key, mark] : kConfigured)
      Config(key, "SELECT [Id], [Company] FROM *database*.[gl_journals_import_detail] WHERE [User_Field1]='" + mark +
                      "' ORDER BY [Id];\n");
    // Contacts: V1 a foreign vendor of co1, V2 a Mexican one.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Role_Supplier_Creditor) VALUES "
        "('V1', 'co1', 3), ('V2', 'co1', 1)");
    // The User_Field1 mark ties c1, the r lines and p1 to a configured statement. The f and b
    // lines have no mark, so links 2 and 8 must find them by their other columns. Of these only f1
    // and b1 qualify by default: f2 names a vendor that is a contact of co1 only, f5 has an empty
    // reference, and b3 is cleared by its own number 302.
    Sql("INSERT INTO gl_journals_import_detail "
        "(Id, Company, User_Field1, Numcta, NumUnidenPol, xx_vendor, xx_reference, NumFactExt, xx_ClrngDoc, "
        "UUID_CFDI, Anio, Status) VALUES "
        "('c1', 'co1', '1', '205001', '100', NULL, NULL, NULL, NULL, NULL, '2024', 0),"
        // Foreign invoices: only co1's line of its own foreign vendor without a foreign invoice.
        "('f1', 'co1', NULL, '440310', '101', 'V1', 'INV-00457', NULL, NULL, NULL, '2024', 0),"
        "('f2', 'co2', NULL, '440010', '102', 'V1', 'INV-00458', NULL, NULL, NULL, '2024', 0),"
        "('f3', 'co1', NULL, '440010', '103', 'V2', 'INV-00459', NULL, NULL, NULL, '2024', 0),"
        "('f4', 'co1', NULL, '440010', '104', 'V1', 'INV-00460', 'INV-00460', NULL, NULL, '2024', 0),"
        "('f5', 'co1', NULL, '440010', '105', 'V1', '', NULL, NULL, NULL, '2024', 0),"
        "('r1', 'co1', '3', '440010', '200', NULL, NULL, NULL, NULL, NULL, '2024', 0),"
        "('r2', 'co2', '3', '440010', '201', NULL, NULL, NULL, NULL, NULL, '2024', 0),"
        "('r3', 'co1', '4', '440310', '202', NULL, NULL, NULL, NULL, NULL, '2024', 0),"
        "('r4', 'co1', '5', '411010', '203', NULL, NULL, NULL, NULL, NULL, '2024', 0),"
        "('r5', 'co2', '6', '440010', '204', NULL, NULL, NULL, NULL, NULL, '2024', 0),"
        "('p1', 'co1', '7', '400010', '205', NULL, NULL, NULL, NULL, NULL, '2024', 0),"
        // Banks: cleared by another document, with a CFDI, not exported, outside the excluded year.
        "('b1', 'co1', NULL, '440010', '300', NULL, NULL, NULL, '5000001', 'U-1', '2024', 0),"
        "('b2', 'co2', NULL, '440010', '301', NULL, NULL, NULL, '5000002', 'U-2', '2014', 0),"
        "('b3', 'co1', NULL, '440010', '302', NULL, NULL, NULL, '302', 'U-3', '2024', 0),"
        "('b4', 'co1', NULL, '440010', '303', NULL, NULL, NULL, '5000004', '', '2024', 0),"
        "('b5', 'co1', NULL, '440010', '304', NULL, NULL, NULL, '5000005', 'U-5', '2024', 10),"
        "('b6', 'co1', NULL, '440010', '305', NULL, NULL, NULL, '1', 'U-6', '2024', 0)");
  }
  // A nullopt stores a row whose Config is NULL, which the chain reports differently from having
  // no row at all.
  void Config(const std::string& key, const std::optional<std::string>& config) {
    ASSERT_EQ(session_.InsertRow("xx_process_files_config",
                                 {{"Description", Value(key)}, {"Config", config ? Value(*config) : Value()}}),
              "OK");
  }
  // Runs the chain alone, without the rest of the bulk run. The change is applied after the
  // recording routines are in place, so a test can take one away again.
  void RunChain(TChainRecorder& recorder, const std::function<void(TFalbrookRunOrder&)>& change = {}) {
    TFalbrookRunOrder order = Recording(recorder);
    if (change) change(order);
    Taddon_falbrook_processFiles addon(std::move(order));
    addon.SetZRKUserSession(&session_);
    // The order was moved into the add-on, so the chain has to be read back from there; the local
    // variable no longer holds it.
    falbrook::RunReconciliationChain(addon, addon.RunOrder().chain);
  }
  // The colon belongs to the prefix, so that a link number matches only as a whole: "1:" does not
  // match a call beginning with "10:".
  std::vector<std::string> CallsOfLink(const TChainRecorder& recorder, const std::string& number) {
    std::vector<std::string> calls;
    for (const std::string& call : recorder.calls)
      if (call.starts_with(number + ":")) calls.push_back(call);
    return calls;
  }
};

// The last field is the clearing flag: links 3 to 5 pass "0" for the reference mode, link 6 passes
// "1" for the clearing mode, and the other links leave it empty. Order matters, since the tests
// compare whole vectors.
const std::vector<std::string> kAllCalls = {
    "1:c1:co1:",   "2:f1:co1:",   "3:r1:co1:0", "3:r2:co2:0", "4:r3:co1:0",
    "5:r4:co1:0",  "6:r5:co2:1",  "7:p1:co1:",  "8:b1:co1:",
};

TEST_F(ReconciliationChainTest, LinksRunInOrderWithTheirLinesFlagsAndLogLines) {
  TChainRecorder recorder;
  RunChain(recorder);
  EXPECT_EQ(recorder.calls, kAllCalls);
  // The account links and the delivery notes find the cache of the line's own
  // company open; the other links need none.
  EXPECT_EQ(recorder.caches, std::vector<std::string>({"1:c1", "2:f1"}));
  // The whole log is compared, so an extra, missing or moved line fails the test. Progress counts
  // restart with each link: link 3 has r1 and r2 and logs 1/2 and 2/2, while link 4 has only r3
  // and logs 1/1.
  const std::vector<std::string> expected = {
      "Ln 706 Inicia Vinculaciones",
      "Ln 711 Solicita Query CFDI_Update_OtherPayment",
      "Ln 713 Terminó Query CFDI_Update_OtherPayment",
      "Ln 728 Terminó proceso CFDI_Update_OtherPayment",
      "Ln 735 Solicita Query Update_Foreign_Invoice",
      "Ln 737 Terminó Query Update_Foreign_Invoice",
      "Ln 753 Terminó proceso Update_Foreign_Invoice",
      "Ln 813 CFDI_Update_UniqueID_Reception 1/2",
      "Ln 813 CFDI_Update_UniqueID_Reception 2/2",
      "Ln 853 CFDI_Update_UniqueID_Reception 1/1",
      "Ln 892 CFDI_Update_UniqueID_Reception 1/1",
      "Ln 932 CFDI_Update_UniqueID_Reception 1/1",
      "Ln 952 Solicita Query REMISIONES CFDI_Update_Parts 400010 451010 704100 Reference",
      "Ln 954 Terminó Query REMISIONES CFDI_Update_Parts 400010 451010 704100 Reference",
      "Ln 973 procesando Update_Parts-glimportdetail p1 1/1",
      "Ln 982 Terminó proceso REMISIONES CFDI_Update_Parts",
      "Ln 990 Solicita Query CFDI_Update_Banks",
      "Ln 992 Terminó Query CFDI_Update_Banks",
      "Ln 1000 CFDI_Update_Banks 1/1",
      "Ln 1009 Terminó proceso CFDI_Update_Banks",
  };
  EXPECT_EQ(LogLines(), expected);
}

// The setting replaces the default year instead of adding to it: with 2024 excluded, b1 drops out
// and b2 of 2014, left out by default, is selected.
TEST_F(ReconciliationChainTest, TheBankLinksExcludedYearIsASetting) {
  Settings({"BankLinksExcludedYear=2024"});
  TChainRecorder recorder;
  RunChain(recorder);
  EXPECT_EQ(CallsOfLink(recorder, "8"), std::vector<std::string>({"8:b2:co2:"}));
}

// The gate covers links 3 to 6, both the reference and the clearing ones. Links 1, 2, 7 and 8 must
// still make their calls.
TEST_F(ReconciliationChainTest, TheGateOffLeavesTheAccountLinksWithoutCalls) {
  Settings({"ExecuteProcessCFDI_Update_UniqueID_Reception=Off"});
  TChainRecorder recorder;
  RunChain(recorder);
  EXPECT_EQ(recorder.calls, std::vector<std::string>({"1:c1:co1:", "2:f1:co1:", "7:p1:co1:", "8:b1:co1:"}));
  for (const std::string& line : LogLines()) EXPECT_FALSE(line.starts_with("Ln 813")) << line;
}

TEST_F(ReconciliationChainTest, AConfigurationThatIsNotOneSelectSkipsItsLink) {
  // Counted before any case runs, to show at the end of each case that no DELETE in a
  // configuration reached the table.
  const std::string lines_before = Scalar("SELECT COUNT(*) FROM gl_journals_import_detail");
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no row
    // Tells a missing row from a row with a NULL Config, since config is nullopt in both cases.
    bool row = true;
    std::string reason;
  } cases[] = {
      {"no row", std::nullopt, false, "no row \"440010 Reference\" in xx_process_files_config"},
      {"null", std::nullopt, true, "the Config of \"440010 Reference\" is empty"},
      {"blank", std::string(" \r\n "), true, "the Config of \"440010 Reference\" is empty"},
      {"delete", std::string("DELETE FROM *database*.[gl_journals_import_detail]"), true,
       "the Config of \"440010 Reference\" is not one SELECT statement"},
      {"second statement",
       std::string("SELECT [Id], [Company] FROM *database*.[gl_journals_import_detail]; "
                   "DELETE FROM *database*.[gl_journals_import_detail]"),
       true, "the Config of \"440010 Reference\" is not one SELECT statement"},
      {"into a file",
       std::string("SELECT [Id], [Company] FROM *database*.[gl_journals_import_detail] INTO OUTFILE '/tmp/lines'"),
       true, "the Config of \"440010 Reference\" is not one SELECT statement"},
      {"comment", std::string("SELECT [Id], [Company] FROM *database*.[gl_journals_import_detail] /*! WHERE 1=0 */"),
       true, "the Config of \"440010 Reference\" is not one SELECT statement"},
      {"no Company column", std::string("SELECT [Id] FROM *database*.[gl_journals_import_detail]"), true,
       "its statement gives no Id and Company columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the log so that the count of the skip line below covers this case only.
    std::ofstream(log_file_, std::ios::trunc).close();
    // Removes the row left by SetUp or by the previous case, so that at most one row with this key
    // exists when the chain reads it.
    Sql("DELETE FROM xx_process_files_config WHERE Description='440010 Reference'");
    if (c.row) Config("440010 Reference", c.config);
    TChainRecorder recorder;
    RunChain(recorder);
    // The link walks nothing, neither its own lines nor the last link's; the others run.
    std::vector<std::string> expected = kAllCalls;
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& call) { return call.starts_with("3:"); }),
                   expected.end());
    EXPECT_EQ(recorder.calls, expected);
    std::vector<std::string> log = LogLines();
    const std::string skip = "Reconciliation chain link 3 (CFDI_Update_UniqueID_Reception) skipped: " + c.reason;
    // Exactly one skip line is expected: the refusal is logged once for the link.
    EXPECT_EQ(std::count(log.begin(), log.end(), skip), 1);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_import_detail"), lines_before);
  }
}

// The line that raises is the first of link 3's two, so the full call list shows both that r2
// still runs and that the later links do.
TEST_F(ReconciliationChainTest, OneLinesFailureIsLoggedAndTheChainGoesOn) {
  TChainRecorder recorder;
  recorder.throwing = {"r1"};
  RunChain(recorder);
  EXPECT_EQ(recorder.calls, kAllCalls);
  std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Reconciliation chain link 3 (CFDI_Update_UniqueID_Reception) line r1: boom"),
            log.end());
}

TEST_F(ReconciliationChainTest, ALinkNotBuiltIsNamedAtStartAndSkipped) {
  TChainRecorder recorder;
  // The index counts from zero, so links[1] is link 2. An empty routine is what marks a link as
  // not built.
  auto without_link_2 = [](TFalbrookRunOrder& order) { order.chain.links[1].routine = {}; };
  RunChain(recorder, without_link_2);
  EXPECT_TRUE(CallsOfLink(recorder, "2").empty());
  // Link 2 selects only f1, so exactly one call is missing.
  EXPECT_EQ(recorder.calls.size(), kAllCalls.size() - 1);
  for (const std::string& line : LogLines()) EXPECT_FALSE(line.starts_with("Ln 735")) << line;

  // A fresh order is needed because RunChain moved its own into the add-on. The notes are made
  // from the order alone, without running anything.
  TFalbrookRunOrder order = Recording(recorder);
  without_link_2(order);
  std::vector<std::string> notes = falbrook::StepsNotBuiltNotes(order);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("the reconciliation chain link 2 (Update_Foreign_Invoice)"), std::string::npos);
  EXPECT_EQ(notes[0].find("link 1 "), std::string::npos);
}

TEST_F(ReconciliationChainTest, TheRunOrderRunsTheChainAtItsPlace) {
  // With no journal lines the links still log their start and end, which is enough to place the
  // chain within the bulk run.
  Sql("DELETE FROM gl_journals_import_detail");
  Settings({"ExecuteProcessOldProcess=on", "ExecuteProcess=on"});
  TChainRecorder recorder;
  Taddon_falbrook_processFiles addon(Recording(recorder));
  addon.SetZRKUserSession(&session_);
  addon.Execute_Bulk();
  std::vector<std::string> log = LogLines();
  // A line that is not in the log gets the position log.size(), beyond the real ones, so a
  // comparison with a missing left-hand line fails.
  auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  EXPECT_LT(at("Ln 329 Update_Vendors_Bank"), at("Ln 706 Inicia Vinculaciones"));
  EXPECT_LT(at("Ln 706 Inicia Vinculaciones"), at("Ln 1009 Terminó proceso CFDI_Update_Banks"));
  EXPECT_LT(at("Ln 1009 Terminó proceso CFDI_Update_Banks"), at("Ln 1014 Solicita Query CFDI_Cancel_TXT"));
  // Empty lists: no progress line, no call.
  EXPECT_TRUE(recorder.calls.empty());
  for (const std::string& line : log)
    for (const char* progress : {"Ln 813", "Ln 853", "Ln 892", "Ln 932", "Ln 973", "Ln 1000"})
      EXPECT_FALSE(line.starts_with(progress)) << line;
}

}  // namespace
}  // namespace brulon::test
