// FLB_FixDes: the placeholder descriptions of imported lines replaced by a
// description of their journal, a thousand journals a call.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "falbrook_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

class DescriptionsFix : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DELETE FROM gl_journals_import_detail");
    addon_.SetZRKUserSession(&session_);
  }
  // Status_Process is not set and stays NULL, which is how a line that no call has touched is
  // recognised later. The defaults give a placeholder line of May 2024 in co1.
  void Line(const std::string& id, const std::string& journal, const std::string& poliza,
            const std::string& transaccion = "...", const std::string& month = "05", const std::string& company = "co1") {
    EXPECT_EQ(session_.InsertRow("gl_journals_import_detail",
                                 {{"Id", Value(id)}, {"Company", Value(company)}, {"NumUnidenPol", Value(journal)},
                                  {"Anio", Value("2024")}, {"Mes", Value(month)}, {"Concepto_Poliza", Value(poliza)},
                                  {"Concepto_Transaccion", Value(transaccion)}}),
              "OK");
  }
  // "Concepto_Poliza|Concepto_Transaccion|Status_Process".
  std::string State(const std::string& id) {
    // COALESCE is needed because CONCAT_WS would drop a NULL status and leave just two parts.
    return Scalar("SELECT CONCAT_WS('|', Concepto_Poliza, Concepto_Transaccion, COALESCE(Status_Process, 'NULL')) "
                  "FROM gl_journals_import_detail WHERE Id = '" + id + "'");
  }
  Taddon_falbrook_processFiles addon_;
};

TEST_F(DescriptionsFix, PlaceholdersGetTheJournalsText) {
  // The text is longer than the 200 characters that Concepto_Transaccion receives, while
  // Concepto_Poliza takes all 250.
  const std::string long_text(250, 'x');
  Line("a1", "J1", "...", "propio");
  Line("a2", "J1", "  Pago nomina  ", "linea real", "04");  // another month gives the text
  Line("a3", "J1", "...", "...", "06");                     // another month is fixed too
  Line("b1", "J2", "...");                                  // nothing to take
  Line("c1", "J3", "...");
  Line("c2", "J3", "   ");                                  // blanks only count as empty
  Line("d1", "J4", "...");
  Line("d2", "J4", long_text, "t", "07");
  Line("e1", "J1", "...", "...", "05", "co2");              // another company's journal of that number
  Line("f1", "J'5", "...");
  Line("f2", "J'5", "Cobro 'A'", "...", "03");
  // The year and month go into Parameters_1 and Parameters_2. They pick the journals, not the
  // lines: J1 has a line in May, so its lines of April and June are handled too.
  const std::string id = Queue("FLB_FixDes", "co1", {"", "2024", "05"});

  // A call that handled journals answers "In Process", even if none remain afterwards; the queue
  // row has to come round again to learn that.
  EXPECT_EQ(addon_.Fix_Journals_Descriptions(id, "co1"), "In Process");
  const struct {
    const char* id;
    std::string state;
  } cases[] = {
      {"a1", "Pago nomina|Pago nomina|10"}, {"a2", "  Pago nomina  |linea real|10"},
      {"a3", "Pago nomina|Pago nomina|10"}, {"b1", "...|...|10"},
      {"c1", "...|...|10"},                 {"c2", "   |...|10"},
      {"d1", long_text + "|" + std::string(200, 'x') + "|10"},
      {"d2", long_text + "|t|10"},          {"e1", "...|...|NULL"},
      {"f1", "Cobro 'A'|Cobro 'A'|10"},
  };
  // Filled-in text is trimmed, but a2 keeps the blanks of its own. Journals with nothing to take,
  // such as J2, are marked 10 as well, while the line of co2 keeps its NULL.
  for (const auto& c : cases) EXPECT_EQ(State(c.id), c.state) << c.id;
  // With all journals of the company marked 10, none is left to handle and the answer changes to
  // "OK".
  EXPECT_EQ(addon_.Fix_Journals_Descriptions(id, "co1"), "OK");
}

TEST_F(DescriptionsFix, AThousandJournalsACallAndTheRunOrderClosesTheRow) {
  std::string values;
  // Numbering from 10000 keeps every journal number at five digits, so comparing them as text
  // agrees with their numeric order.
  for (int n = 0; n < 1500; ++n)
    values += std::string(n ? "," : "") + "('l" + std::to_string(n) + "', 'co1', 'P" + std::to_string(10000 + n) +
              "', '2024', '05', '...', '...')";
  Sql("INSERT INTO gl_journals_import_detail (Id, Company, NumUnidenPol, Anio, Mes, Concepto_Poliza, "
      "Concepto_Transaccion) VALUES " + values);
  Settings({"ExecuteProcessOldProcess=on"});
  const std::string id = Queue("FLB_FixDes", "co1", {"", "2024", "05"});

  addon_.Execute_Bulk();
  // Only the status is compared, as the information text after it does not matter here; the row
  // stays at 10 for the next cycle.
  EXPECT_EQ(Outcome(id).substr(0, 3), "10|");
  EXPECT_EQ(Count("gl_journals_import_detail", "Status_Process = 10"), 1000);
  // The first thousand journals run from P10000 to P10999, so a mark beyond P10999 would mean they
  // were not taken in order.
  EXPECT_EQ(Count("gl_journals_import_detail", "Status_Process = 10 AND NumUnidenPol > 'P10999'"), 0);
  addon_.Execute_Bulk();
  EXPECT_EQ(Count("gl_journals_import_detail", "Status_Process = 10"), 1500);
  // The second cycle handles the last 500, but because it did work the row is still open; it takes
  // the third to end it at 70.
  EXPECT_EQ(Outcome(id).substr(0, 3), "10|");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_TRUE(Delivered(id));
}

// A row the run order ends, its end refused once: the walk goes on, the row
// waits and the next cycle ends it, its lines fixed once. An auxiliary load of
// the company whose end is refused holds the fix: the lines it brings next
// cycle are fixed too.
TEST_F(DescriptionsFix, ARowIsDoneOnceWhenItsEndFails) {
  Settings({"ExecuteProcessOldProcess=on"});
  Sql("INSERT INTO xx_posting_keys (Id, Credito, company) VALUES ('40', 0, 'co1'), ('50', 1, 'co1')");
  const std::vector<std::string> headers = {"G/L", "PK", "Amount in local cur.", "documentno", "year/month", "text"};
  // Both rows belong to document D1 with equal amounts under a debit and a credit key. One has no
  // text and the other "Pago", so the fix has a description to take.
  const std::string auxiliary = Zip({{"auxiliar202405.xlsx", Xlsx("Sheet1", {headers,
                                                                             {"100100", "40", "5", "D1", "2024/5", ""},
                                                                             {"100200", "50", "5", "D1", "2024/5", "Pago"}})}});
  // One figure covers the lines with their descriptions and marks, the other how each queue row
  // ended. Ordering inside GROUP_CONCAT keeps the strings comparable between runs.
  const std::string figures[] = {
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Numcta, Concepto_Poliza, Status_Process) ORDER BY Id, Numcta) "
      "FROM gl_journals_import_detail",
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Process_Type, Status, Last_Status_Info) ORDER BY Process_Type) FROM process"};
  // The lambdas hold references to the test's locals, so the check may be run only while this test
  // body is active.
  TQueueCheck fixed{"a month to fix",
                    {"gl_journals_import_detail"},
                    {figures[0], figures[1]},
                    [&] {
                      Line("a1", "J1", "...");
                      Line("a2", "J1", "Pago", "t", "04");
                      Queue("FLB_FixDes", "co1", {"", "2024", "05"});
                    },
                    // The first call fixes the month, the second finds nothing left and ends the row.
                    [&] {
                      addon_.Execute_Bulk();
                      addon_.Execute_Bulk();
                    }};
  // The copy keeps the figures and the two cycles of the first check; the name, seed and refused
  // row are its own, and one table is added.
  TQueueCheck loaded = fixed;
  loaded.name = "after the auxiliary load";
  loaded.tables.push_back("gl_journals_import_master");
  // The load is queued ahead of the fix for the same month, so the fix depends on lines that exist
  // only after the load.
  loaded.seed = [&] {
    Queue("FLB_Aux1", "co1", {"Falbrook", "Sheet1", "202405", "auxiliar202405.xlsx"}, auxiliary);
    Queue("FLB_FixDes", "co1", {"", "2024", "05"});
  };
  // Only the end of the load's row is refused. The fix row could end freely, so if it did not
  // wait, the lines loaded later would miss their descriptions.
  loaded.row_condition = "NEW.Process_Type = 'FLB_Aux1'";
  for (const TQueueCheck& c : {fixed, loaded}) ExpectDoneOnce(*scratch_, c);
}

}  // namespace
}  // namespace brulon::test
