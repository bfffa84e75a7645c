// The run order with recording routines: which rows each step hands over,
// which rows the run order closes, and the log lines in order.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "falbrook_fixture.h"

namespace brulon::test {
namespace {

using falbrook::TFalbrookRunOrder;
using falbrook::TStepCall;
using falbrook::TStepPhase;

// Shared state of a run: the routines that Recording installs keep a reference to this object, so
// it has to outlive the addon they are moved into. Answers and throwing are looked up at call
// time, so a test may fill them after the run order has been made.
struct TRecorder {
  std::vector<std::string> calls;               // "label:id"
  std::map<std::string, std::string> answers;   // by label; "OK" otherwise
  std::set<std::string> throwing;               // labels whose routine raises
};

// Starts from the built-in run order and swaps the routines alone, so the order of the steps,
// their gates, their queries and the closing of rows under test stay the real ones.
TFalbrookRunOrder Recording(TRecorder& recorder) {
  TFalbrookRunOrder order = falbrook::BuiltInRunOrder();
  for (falbrook::TFalbrookStep& step : order.steps) {
    // Copied into the lambdas by value, so that a routine does not depend on the step object,
    // which moves into the addon together with the run order.
    const std::string label = step.label;
    // An export step has a routine of another signature: it gets the whole queue query once, not a
    // call per row. Walking the query here gives one entry per row, so both kinds can be compared
    // in one list.
    if (step.phase == TStepPhase::Export) {
      step.export_routine = [&recorder, label](Taddon_falbrook_processFiles&, TQuery& queue) {
        for (queue.First(); !queue.Eof(); queue.Next()) recorder.calls.push_back(label + ":" + queue.AsString("Id"));
        return true;
      };
      continue;
    }
    // The call is recorded before the throw, so a raising routine still leaves its entry and a
    // test can tell a failed call from one that was never made.
    step.routine = [&recorder, label](Taddon_falbrook_processFiles&, const TStepCall& call) -> std::string {
      recorder.calls.push_back(label + ":" + call.id);
      if (recorder.throwing.count(label)) throw std::runtime_error("boom");
      auto answer = recorder.answers.find(label);
      return answer == recorder.answers.end() ? "OK" : answer->second;
    };
  }
  // The whole chain is one function, recorded as a bare "chain" with no colon and no id. The
  // expected lists rely on that to tell it from a step.
  order.reconciliation_chain = [&recorder](Taddon_falbrook_processFiles&) { recorder.calls.push_back("chain"); };
  return order;
}

class RunOrderTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    // A skip or a fatal failure in the base SetUp ends just that function, so without this check
    // the insert below would run with a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    // i1 is issued by the company's own tax id, written in lower case, and r1 is received by it.
    // The settings give AAA010101AAA, so the expected call for i1 also shows that letter case does
    // not matter.
    Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Sender_TaxId, Receptor_TaxId, Type_Code, DateTime) VALUES "
        "('i1', 'co1', 'u-1', 'aaa010101aaa', 'XAXX010101000', 'ECfdi33In', '2024-03-01 10:00:00'),"
        "('r1', 'co1', 'u-2', 'XAXX010101000', 'AAA010101AAA', 'ECfdi33InR', '2024-03-02 10:00:00')");
  }
  // One waiting row of every type of the run order.
  std::map<std::string, std::string> QueueOneOfEach() {
    // The keys are step labels where types are not enough: FLBLinkCfdi serves both A01-01 and
    // A01-02, told apart by the first parameter. FLB_Ref and FLB_RefEg stay under their types
    // although their steps are labelled A00-02 and A00-03.
    std::map<std::string, std::string> ids;
    ids["A00-01"] = Queue("FLBCfdiFillUF", "co1", {"2024", ""});
    ids["A01-01"] = Queue("FLBLinkCfdi", "co1", {"Emitidos", "2024", ""});
    ids["A01-02"] = Queue("FLBLinkCfdi", "co1", {"Recibidos", "2024", ""});
    for (const char* type : {"FLB_Ref", "FLB_RefEg", "FLB_CanVen", "FLB_BegBal", "FLB_EndBal", "FLB_MovBal",
                             "FLB_Vir", "FLB_Bank", "FLB_Aux1", "FLB_Vendor", "FLB_CanFLB", "FLBCollect", "FLB_GLTit",
                             "FLB_GLTit2", "FLB_GLTit3", "FLB_GLTit4", "FLB_CanTXT", "FLB_FixDes"})
      ids[type] = Queue(type);
    return ids;
  }
  // Returns a copy of everything the recorder holds, so a fresh recorder is needed for each run
  // that is to be compared alone. The empty answer of Execute_Bulk is expected even when a routine
  // raises.
  std::vector<std::string> Run(TRecorder& recorder) {
    Taddon_falbrook_processFiles addon(Recording(recorder));
    addon.SetZRKUserSession(&session_);
    EXPECT_EQ(addon.Execute_Bulk(), "");
    return recorder.calls;
  }
};

TEST_F(RunOrderTest, SwitchesDecideWhichStepsRun) {
  // Entries with an id are complete, as record-list steps are called with the id of a CFDI. Those
  // that end in a colon get the id of their queue row later, as it is not known before queueing.
  const std::vector<std::string> loading = {"A00-01:i1", "A00-02:", "A00-03:", "A01-01:i1", "A01-02:r1"};
  // The place of "chain" matters: it comes after the last of the FLB_GLTit steps and before the
  // two closing steps.
  const std::vector<std::string> older = {"FLB_CanVen:", "FLB_BegBal:", "FLB_EndBal:", "FLB_MovBal:", "FLB_Vir:",
                                          "FLB_Bank:", "FLB_Aux1:", "FLB_Vendor:", "FLB_CanFLB:", "FLBCollect:",
                                          "FLB_GLTit:", "FLB_GLTit2:", "FLB_GLTit3:", "FLB_GLTit4:", "chain",
                                          "FLB_CanTXT:", "FLB_FixDes:"};
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    std::vector<std::string> calls;  // a label with ":" stands for its row
    bool final_line;
  } cases[] = {
      {"old process missing", {"OwnTaxId=AAA010101AAA"}, loading, false},
      {"old process off", {"OwnTaxId=AAA010101AAA", "ExecuteProcessOldProcess=Off"}, loading, false},
      {"old process empty", {"OwnTaxId=AAA010101AAA", "ExecuteProcessOldProcess="}, {}, true},
      {"gates off",
       {"OwnTaxId=AAA010101AAA", "ExecuteProcessOldProcess=on", "ExecuteProcessCFDI_Xml_FillUserFields=off",
        "ExecuteProcessXls_LoadAndFill_xx_RefCfdi=off", "ExecuteProcessXls_LoadAndFill_xx_RefCfdiEg=OFF",
        "ExecuteProcessCFDI_Emitidos_LinkToGlJournalsImport=no",
        "ExecuteProcessCFDI_Recibidos_LinkToGlJournalsImport=off"},
       older, true},
  };
  // The third case expects both lists joined, which is filled in by index. A case inserted before
  // it would shift the index.
  cases[2].calls = loading;
  cases[2].calls.insert(cases[2].calls.end(), older.begin(), older.end());
  // The database and the log file carry over from case to case, so the queue is cleared at the
  // start of the body and the log is emptied at its end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM process");
    std::map<std::string, std::string> ids = QueueOneOfEach();
    Settings(c.settings);
    TRecorder recorder;
    std::vector<std::string> calls = Run(recorder);
    std::vector<std::string> expected;
    for (const std::string& call : c.calls) {
      // For "chain" find gives npos, so the label is the whole text; it has no colon at its end
      // and is expected as it stands.
      const std::string label = call.substr(0, call.find(':'));
      const bool queue_row = call.ends_with(":");
      // "A00-02:" gives the label A00-02, whose row is kept under FLB_Ref, so the entry becomes
      // "A00-02:" plus that row's id. "A00-01:i1" does not end in a colon and passes unchanged.
      expected.push_back(queue_row ? call + ids[label == "A00-02" ? "FLB_Ref" : label == "A00-03" ? "FLB_RefEg" : label]
                                   : call);
    }
    EXPECT_EQ(calls, expected);
    // The record-list rows are closed by the run order, gate on or off; the
    // reference lists' rows wait when their gate is off.
    for (const char* label : {"A00-01", "A01-01", "A01-02"}) EXPECT_EQ(Outcome(ids[label]), "70|") << label;
    // Stays at 10 even where the step ran: its routine is expected to end the row itself, and the
    // recording one answers "OK" without doing so. The same holds for FLB_Ref below, whose
    // recording routine returns true.
    EXPECT_EQ(Outcome(ids["FLB_BegBal"]), "10|");
    EXPECT_EQ(Outcome(ids["FLB_Ref"]), "10|");
    std::vector<std::string> log = LogLines();
    // Compares two truth values, so the final line has to be there when the older part ran and has
    // to be missing when it did not.
    EXPECT_EQ(!log.empty() && log.back() == "Ln 1076 Final Addon Falbrook", c.final_line);
    // Opening with trunc empties the log, so the next case reads its own lines.
    std::ofstream(log_file_, std::ios::trunc).close();
  }
}

// Neither queued row counts as loader work for the chain, so here the switch alone decides.
// SwitchesDecideWhichStepsRun covers the other half: there loaders have rows, ExecuteProcess is
// not set, and the chain still runs.
TEST_F(RunOrderTest, TheChainRunsWhenALoaderHadWorkOrTheSwitchAsks) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    bool chain;
  } cases[] = {
      {"no work, switch missing", {"ExecuteProcessOldProcess=on"}, false},
      {"no work, switch on", {"ExecuteProcessOldProcess=on", "ExecuteProcess=On"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM process");
    // A step without the work flag, and the closing step that runs anyway.
    const std::string balance = Queue("FLB_BegBal");
    const std::string fix = Queue("FLB_FixDes");
    Settings(c.settings);
    TRecorder recorder;
    std::vector<std::string> calls = Run(recorder);
    std::vector<std::string> expected = {"FLB_BegBal:" + balance};
    // When the chain runs, it stands between the two steps; FLB_FixDes is called with or without
    // it.
    if (c.chain) expected.push_back("chain");
    expected.push_back("FLB_FixDes:" + fix);
    EXPECT_EQ(calls, expected);
  }
}

TEST_F(RunOrderTest, LogLinesComeInTheirOrder) {
  std::map<std::string, std::string> ids = QueueOneOfEach();
  Settings({"OwnTaxId=AAA010101AAA", "ExecuteProcessOldProcess=on"});
  TRecorder recorder;
  Run(recorder);
  // Compared as a whole, so an extra line fails as well as a missing one. The counters differ by
  // step: A00-01 counts from 0 ("0/1"), while both link steps count from 1 ("1/1").
  const std::vector<std::string> expected = {
      "Start addon FLB Bulk",
      "Ln 154 Upload_FTP",
      "A00-01 CFDI_LoadXml_FillUserFields 0/1",
      "A00-02 FLB_Ref (archivo RefCfdiyyyymmddvv):" + ids["FLB_Ref"] + " ",
      "A00-03 FLB_Ref (archivo RefCfdiEgyyyymmddvv):" + ids["FLB_RefEg"] + " ",
      "A01-01 CFDI_Emitidos_LinkToGlJournalsImport Id:i1 1/1",
      "A01-02 Id:r1 1/1",
      "FLB_CanVen open EI",
      "Pre-While FLB_CanVen",
      "Pre-While FLB_CanVen" + ids["FLB_CanVen"],
      "Ln 263 Pasó Balanzas",
      "Ln 329 Update_Vendors_Bank",
      "Ln 1014 Solicita Query CFDI_Cancel_TXT",
      "Ln 1017 Terminó Query CFDI_Cancel_TXT",
      "Ln 1038 Terminó proceso CFDI_Cancel_TXT",
      "Ln 1044 Solicita Query Fix_Journals_Descriptions",
      "Ln 1046 Terminó Query Fix_Journals_Descriptions",
      "Ln 1075 Terminó proceso Fix_Journals_Descriptions",
      "Ln 1076 Final Addon Falbrook",
  };
  EXPECT_EQ(LogLines(), expected);
  // The closing steps close on their routines' answers.
  EXPECT_EQ(Outcome(ids["FLB_CanTXT"]), "70|OK");
  // Unlike the loaders' rows, which a recording routine leaves at 10, the rows of the two closing
  // steps are ended by the run order from the answer it gets.
  EXPECT_EQ(Outcome(ids["FLB_FixDes"]), "70|OK");
}

TEST_F(RunOrderTest, FixDescriptionsClosesByItsAnswer) {
  // The start of the answer picks the end of the row. "OK 3 journals" gives 70 with the text cut
  // to "OK", an "Error" answer gives 9 with its full text, and "In Process" leaves the row at 10
  // with no text.
  struct Case {
    const char* answer;
    const char* outcome;
    bool delivered;
  } cases[] = {
      {"OK 3 journals", "70|OK", true},
      {"Error: the journal cannot be read", "9|Error: the journal cannot be read", false},
      {"In Process", "10|", false},
  };
  Settings({"ExecuteProcessOldProcess=on"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Sql("DELETE FROM process");
    const std::string id = Queue("FLB_FixDes");
    TRecorder recorder;
    recorder.answers["FLB_FixDes"] = c.answer;
    Run(recorder);
    EXPECT_EQ(Outcome(id), c.outcome);
    EXPECT_EQ(Delivered(id), c.delivered);
  }
}

TEST_F(RunOrderTest, ARaisingRoutineFailsItsRowAndTheWalkGoesOn) {
  Settings({"OwnTaxId=AAA010101AAA", "ExecuteProcessOldProcess=on"});
  // A second CFDI issued by the same tax id in 2024 gives the link row two records, so the test
  // can see whether the list goes on after its first failure.
  Sql("INSERT INTO electronic_invoice (Id, Company, Sender_TaxId, DateTime) VALUES "
      "('i2', 'co1', 'AAA010101AAA', '2024-04-01 10:00:00')");
  const std::string first = Queue("FLB_BegBal");
  const std::string second = Queue("FLB_BegBal");
  const std::string later = Queue("FLB_EndBal");
  const std::string link = Queue("FLBLinkCfdi", "co1", {"Emitidos", "2024", ""});
  TRecorder recorder;
  recorder.throwing = {"FLB_BegBal", "A01-01"};
  std::vector<std::string> calls = Run(recorder);
  // The text is the exception's message with "Error: " put before it. Both FLB_BegBal rows get it,
  // so the first failure does not stop the second row of the same step.
  EXPECT_EQ(Outcome(first), "9|Error: boom");
  EXPECT_EQ(Outcome(second), "9|Error: boom");
  EXPECT_TRUE(Delivered(first));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "FLB_EndBal:" + later), calls.end());
  // Both CFDIs of the record list got their call; the row names each failure.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "A01-01:i1"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "A01-01:i2"), calls.end());
  // A record list collects its failures: each has the CFDI's id in brackets and they are joined
  // with "|". The first "|" in the expected text just parts the status from that text.
  EXPECT_EQ(Outcome(link), "9|Error: boom (i1)|Error: boom (i2)");
  EXPECT_EQ(LogLines().back(), "Ln 1076 Final Addon Falbrook");
}

TEST_F(RunOrderTest, RecordListsTakeTheRowsCompanyYearAndUuid) {
  Settings({"OwnTaxId=AAA010101AAA"});
  // Each added record misses the 2024 list of co1 for one reason: i2 by its year, i3 by its
  // company, i4 by its sender and r2, among the received ones, by its type code.
  Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Sender_TaxId, Receptor_TaxId, Type_Code, DateTime) VALUES "
      "('i2', 'co1', 'u-3', 'AAA010101AAA', '', 'ECfdi33In', '2023-12-31 10:00:00'),"
      "('i3', 'co2', 'u-4', 'AAA010101AAA', '', 'ECfdi33In', '2024-01-05 10:00:00'),"
      "('i4', 'co1', 'u-5', 'CCC010101CCC', '', 'ECfdi33In', '2024-01-05 10:00:00'),"
      "('r2', 'co1', 'u-6', 'XAXX010101000', 'AAA010101AAA', 'ECfdi40InR', '2024-03-02 10:00:00')");
  // Company, year and UUID narrow the list together: u-3 exists but belongs to 2023, so asking for
  // it with 2024 finds nothing. The UUID is matched without regard to case, as "U-1" finds u-1.
  // The year text with quotes selects no record.
  struct Case {
    const char* type;
    const char* company;
    std::vector<std::string> parameters;
    std::vector<std::string> calls;
  } cases[] = {
      {"FLBCfdiFillUF", "co1", {"2024", ""}, {"A00-01:i1"}},
      {"FLBCfdiFillUF", "co1", {"2023", ""}, {"A00-01:i2"}},
      {"FLBCfdiFillUF", "co2", {"2024", ""}, {"A00-01:i3"}},
      {"FLBCfdiFillUF", "co1", {"2024", "u-3"}, {}},
      {"FLBLinkCfdi", "co1", {"Emitidos", "2024", "U-1"}, {"A01-01:i1"}},
      {"FLBLinkCfdi", "co1", {"Emitidos", "x' OR '1'='1", ""}, {}},
      // A received CFDI 4.0 is never handed to the received-CFDI link.
      {"FLBLinkCfdi", "co1", {"Recibidos", "2024", ""}, {"A01-02:r1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.parameters[0] + " " + c.parameters[1]);
    Sql("DELETE FROM process");
    const std::string id = Queue(c.type, c.company, c.parameters);
    TRecorder recorder;
    EXPECT_EQ(Run(recorder), c.calls);
    // A list without any record still ends its row at 70 with no text, the same as one whose calls
    // all succeeded.
    EXPECT_EQ(Outcome(id), "70|");
  }
}

TEST_F(RunOrderTest, RowsOfTwoCompaniesSearchTheirOwnCache) {
  Settings({"ExecuteProcessOldProcess=on"});
  Invoice("a1", "co1", "u-a1");
  Invoice("a2", "co1", "u-a2");
  Invoice("b1", "co2", "u-b1");
  const std::string first = Queue("FLB_CanVen", "co1");
  const std::string second = Queue("FLB_CanVen", "co2");
  TRecorder recorder;
  TFalbrookRunOrder order = Recording(recorder);
  // Replaced before the run order is moved into the addon; this step needs the addon itself to
  // reach the cache of the row's company.
  order.Find("FLB_CanVen")->routine = [&recorder](Taddon_falbrook_processFiles& addon, const TStepCall& call) {
    falbrook::TInvoiceCache& cache = addon.InvoiceCache(call.company);
    recorder.calls.push_back(cache.Company() + ":" + std::to_string(cache.Size()) + ":" +
                             (cache.FindByUuid("U-B1") ? "b1" : "-"));
    return std::string("OK");
  };
  Taddon_falbrook_processFiles addon(std::move(order));
  addon.SetZRKUserSession(&session_);
  addon.Execute_Bulk();
  // co1 holds four invoices, i1 and r1 from SetUp plus a1 and a2, and does not find U-B1; co2
  // holds b1 alone and finds it. The chain follows without the ExecuteProcess switch because
  // FLB_CanVen had rows.
  std::vector<std::string> expected = {"co1:4:-", "co2:1:b1", "chain"};
  EXPECT_EQ(std::vector<std::string>(recorder.calls.begin(), recorder.calls.begin() + 3), expected);
  std::vector<std::string> log = LogLines();
  // The cache line is logged once for each of the two companies. The plain "Pre-While" line comes
  // once for the step, and the lines that carry a row id do not match this exact text.
  EXPECT_EQ(std::count(log.begin(), log.end(), "FLB_CanVen open EI"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Pre-While FLB_CanVen"), 1);
  (void)first;
  (void)second;
}

TEST_F(RunOrderTest, StepsNotBuiltAreSkippedAndNamed) {
  Settings({"ExecuteProcessOldProcess=on"});
  const std::string collect = Queue("FLBCollect");
  falbrook::TFalbrookRunOrder order = falbrook::BuiltInRunOrder();
  // A null routine marks a step as not built: its row is not touched, and the run goes on to the
  // later log lines.
  order.Find("FLBCollect")->routine = nullptr;
  Taddon_falbrook_processFiles addon(std::move(order));
  addon.SetZRKUserSession(&session_);
  addon.Execute_Bulk();
  EXPECT_EQ(Outcome(collect), "10|");
  std::vector<std::string> notes = falbrook::StepsNotBuiltNotes(addon.RunOrder());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("FLBCollect (CFDI_Update_Collect)"), std::string::npos);
  EXPECT_EQ(notes[0].find("FLB_CanVen"), std::string::npos);
  // The older part's run-order lines stay, built or not.
  std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Ln 263 Pasó Balanzas"), log.end());
}

// Every step of the run order and every link of the chain has its routine.
TEST(FalbrookRunOrder, EveryStepAndLinkIsBuilt) {
  // Guards the skip shown above: a step or link left without its routine would otherwise show up
  // just as rows that stay waiting.
  EXPECT_TRUE(falbrook::StepsNotBuiltNotes(falbrook::BuiltInRunOrder()).empty());
}

}  // namespace
}  // namespace brulon::test
