// Paid totals in stages, ledger maintenance, server checks and switches, the
// auxiliaries sync and the journal copy, on the scratch MariaDB.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "api_standin/api_standin.h"
#include "base/service_log.h"
#include "base/service_pauses.h"
#include "net/rest_client.h"
#include "support/queue_check.h"
#include "utilities_fixture.h"

namespace brulon::test {
namespace {

// Covers long-running and administrative commands: paid totals worked in stages, ledger clean-up
// and renumbering, switches, the auxiliaries sync, approvals through an API server and the copy of
// journals between databases. Tests queue a row, call Execute_Bulk as many times as the command
// needs cycles and compare the row's state and the tables after it. Where a command depends on
// settings, the test writes server.ini into a temporary folder and points the controller there
// before the call. Several commands are run twice on purpose, since a repeated cycle must neither
// add rows nor ask the server again.
class Maintenance : public UtilitiesTest {
 protected:
  // NULL is shown as '-', so a document the command never touched reads "-/-/-" and differs from
  // one whose total came out as 0.
  std::string PaidState() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Id, COALESCE(Treasury_Paid_Payments, '-'), "
                  "COALESCE(Treasury_Paid_Off, '-'), COALESCE(Status_Process, '-')) ORDER BY Id SEPARATOR ' ') FROM "
                  "purchases_sales_master");
  }
  int RowStatus(const std::string& id) {
    return std::stoi(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = '" + id + "'"));
  }
  // The API stand-in started as the session's server, with the master PIN of server.ini.
  void UseStandin(TApiStandin& standin) {
    standin.Start();
    standin.SetMasterPin("pin-9");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-9\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin.Host());
  }
};

TEST_F(Maintenance, PaidTotalsOfInvoicesAndCreditNotes) {
  // i2 has the user's overwrite flag, i4 is at 75 but still counts, and i5 at 10 must stay
  // untouched. c1 is dated 2016, far outside the range queued below, and is worked all the same:
  // the dates limit the invoices, not the credit notes.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Status, DateTime, Currency_Id, Total_Amount, "
      "Treasury_Paid_Off_User_Overwrite) VALUES "
      "('i1', 'co1', 'PI', 70, '2024-03-01', 'MXN', 1000, 0), ('i2', 'co1', 'PI', 70, '2024-03-02', 'MXN', 1000, 1), "
      "('i3', 'co1', 'PI', 70, '2024-03-03', 'MXN', 1000, 0), ('i4', 'co1', 'PI', 75, '2024-03-04', 'USD', 100, 0), "
      "('i5', 'co1', 'PI', 10, '2024-03-05', 'MXN', 5, 0), ('c1', 'co1', 'PC', 70, '2016-01-01', 'MXN', 100, 0)");
  // Payments count when their treasury document is at 70; t3 at 75 and t4 at 10 must add nothing.
  // t6 and t7 are there for the exchange rate, one with 20 and one with none.
  Sql("INSERT INTO treasury_master (Id, Company, Status, Currency_Id, Currency_Exchange) VALUES "
      "('t1', 'co1', 70, 'MXN', 1), ('t2', 'co1', 70, 'MXN', 1), ('t3', 'co1', 75, 'MXN', 1), "
      "('t4', 'co1', 10, 'MXN', 1), ('t5', 'co1', 70, 'USD', 20), ('t6', 'co1', 70, 'MXN', 20), "
      "('t7', 'co1', 70, 'MXN', NULL)");
  // i1 gets 999.5 of 1000 and is paid off, as half a unit is within the tolerance; d10 is of
  // another company and left out. i3 gets 998 and is not paid off, while i2 with the same 998
  // keeps its 1 through the overwrite flag. i4 gets 50 + 2 × 20 = 90. c1 gets 4 × 20 = 80, and the
  // payment without an exchange rate adds nothing.
  Sql("INSERT INTO treasury_detail (Id, Company, Treasury_Id, Purchases_Sales_Id, Credit_Note_Id, Amount) VALUES "
      "('d1', 'co1', 't1', 'i1', NULL, 999.5), ('d2', 'co1', 't2', 'i2', NULL, 998), "
      "('d3', 'co1', 't2', 'i3', NULL, 998), ('d4', 'co1', 't3', 'i3', NULL, 500), ('d5', 'co1', 't4', 'i3', NULL, 500), "
      "('d6', 'co1', 't5', 'i4', NULL, 50), ('d7', 'co1', 't6', 'i4', NULL, 2), "
      "('d8', 'co1', 't6', NULL, 'c1', 4), ('d9', 'co1', 't7', NULL, 'c1', 100), ('d10', 'co2', 't1', 'i1', NULL, 1)");
  QueueRow("pp", "'APPLY-PP-PI'", "'PI'", "'20240301'", "'20240304'");
  std::vector<int> stages;
  for (int run = 0; run < 3; ++run) {
    process_.Execute_Bulk();
    stages.push_back(RowStatus("pp"));
  }
  // 10 → marks and recomputes the invoices (11); the next call finds none
  // and goes on with the credit notes (13); the last closes the row.
  EXPECT_EQ(stages, (std::vector<int>{11, 13, 70}));
  EXPECT_EQ(PaidState(),
            "c1/80.000000/0/70 i1/999.500000/1/70 i2/998.000000/1/70 i3/998.000000/0/70 i4/90.000000/0/70 "
            "i5/-/-/-");
}

TEST_F(Maintenance, PaidTotalsWorkAThousandDocumentsACall) {
  // seq_1_to_2500 is a virtual table of MariaDB's Sequence engine, which gives the 2500 rows
  // without a loop. The dates queued below are NULL, so documents of 2020 are taken as well.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Status, DateTime, Total_Amount) SELECT "
      "CONCAT('s', seq), 'co1', 'SO', 70, '2020-01-01', 10 FROM seq_1_to_2500");
  QueueRow("so", "'APPLY-PP-PI'", "'SO'", "NULL", "NULL");
  std::vector<std::string> progress;
  // A call marks at most 1000 documents, so 2500 need three. The row stays at 11 after the third,
  // because the command learns that nothing is left on the fourth. The fifth finds the row closed
  // and changes nothing.
  for (int run = 0; run < 5; ++run) {
    process_.Execute_Bulk();
    progress.push_back(std::to_string(RowStatus("so")) + ":" +
                       Scalar("SELECT COUNT(*) FROM purchases_sales_master WHERE Status_Process = 70"));
  }
  // "SO" has no credit notes: from stage 2 straight to done.
  EXPECT_EQ(progress, (std::vector<std::string>{"11:1000", "11:2000", "11:2500", "70:2500", "70:2500"}));
}

TEST_F(Maintenance, PaidTotalsRefuseWhatTheyCannotRead) {
  // An empty type and a date with hyphens must end the row with an error; a range that cannot be
  // read may not be taken as no range at all.
  QueueRow("notype", "'APPLY-PP-PI'", "''", "NULL", "NULL");
  QueueRow("date", "'APPLY-PP-PI'", "'PI'", "'2024-03-01'", "'20240331'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("notype"), std::string("9|Error: Falta el tipo de documento|") + kNow);
  EXPECT_EQ(RowState("date"), std::string("9|Error: Fecha inválida (AAAAMMDD): 2024-03-01|") + kNow);
}

TEST_F(Maintenance, LedgerCommands) {
  // b2 differs from the balance to be cleared by year and b3 by company, so both must be left.
  Sql("INSERT INTO gl_balances (Id, Company, Year, Type, Account) VALUES ('b1', 'co1', '2023', 'CO', 'a'), "
      "('b2', 'co1', '2024', 'CO', 'a'), ('b3', 'co2', '2023', 'CO', 'a')");
  // The j rows are for clearing 2023 and the r rows, all of 2022, for deleting batches. Kept apart
  // by year like this, the commands can run in one call without touching each other's data.
  Sql("INSERT INTO gl_journals_master (Id, Company, Year, Status, Id_Batch) VALUES ('j1', 'co1', '2023', 70, 'x'), "
      "('j2', 'co1', '2023', 10, 'x'), ('j3', 'co1', '2024', 70, 'x'), ('j4', 'co2', '2023', 70, 'x'), "
      "('r1', 'co1', '2022', 75, 'B1'), ('r2', 'co1', '2022', 70, 'B1'), ('r3', 'co2', '2022', 75, 'B2')");
  Sql("INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Year, Status) VALUES ('l1', 'j1', 'co1', 2023, 70), "
      "('l3', 'j3', 'co1', 2024, 70), ('l4', 'j4', 'co2', 2023, 70), ('m1', 'r1', 'co1', 2022, 75), "
      "('m2', 'r2', 'co1', 2022, 70), ('m3', 'r3', 'co2', 2022, 75)");
  QueueRow("clear", "'Clear-Balance'", "'2023'");
  QueueRow("noyear", "'Clear-Balance'", "''");
  QueueRow("del", "'DeleteJETransactions'", "'B1'");
  QueueRow("other", "'DeleteJETransactions'", "'B2'");  // another company's batch
  // The year is not a number in either of these two rows. Without an account the command ends OK
  // before reading it; with one, the failed conversion is caught and written on the row as its
  // error.
  QueueRow("ye", "'GLYearEnd'", "'20x3'", "''");        // no account: nothing to do
  QueueRow("yebad", "'GLYearEnd'", "'20x3'", "'3000'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("clear"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("noyear"), std::string("9|Error: Parameters_1 - Año Inválido|") + kNow);
  EXPECT_EQ(RowState("del"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("other"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("ye"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("yebad"), std::string("9|Error:EConvertError '20x3' is not a valid integer value|") + kNow);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id ORDER BY Id) FROM gl_balances"), "b2,b3");
  // Clearing the balances sends the posted journals of that company and year from 70 to 11,
  // together with their lines. j2 was at 10 and stays there.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', CAST(Status AS SIGNED)) ORDER BY Id) FROM gl_journals_master"),
            "j1=11,j2=10,j3=70,j4=70,r1=75,r2=70,r3=75");
  // m1 is the line that is gone: its journal r1 is at 75 and in batch B1, and the journal itself
  // is kept. m2 belongs to the same batch but to a journal at 70, so it stays, as does m3 of the
  // other company.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', CAST(Status AS SIGNED)) ORDER BY Id) FROM gl_journals_detail"),
            "l1=11,l3=70,l4=70,m2=70,m3=75");
}

// The renumbering of a month waits while a journal of the month is still to
// come, which would otherwise be numbered after it out of date order; the
// row says what it waits for, and the log says it once.
TEST_F(Maintenance, RenumberingWaitsForAJournalOfItsMonthStillToCome) {
  // The journals are numbered against their dates, 7 on the 3rd and 9 on the 1st, so a renumbering
  // by date is told apart from one by old number. t1 is the pending document of May; t2 is of June
  // and must not hold May back.
  Sql("INSERT INTO gl_journals_master (Id, Company, Year, Month, Date, Number, Status) VALUES "
      "('j1', 'co1', '2024', '05', '2024-05-03', 7, 70), ('j2', 'co1', '2024', '05', '2024-05-01', 9, 70); "
      "INSERT INTO treasury_master (Id, Company, Type_Code, Status, DateTime) VALUES "
      "('t1', 'co1', 'TrCo', 10, '2024-05-20 10:00:00'), ('t2', 'co1', 'TrCo', 10, '2024-06-02 10:00:00')");
  QueueRow("renum", "'GLRenumbering'", "'2024'", "'5'", "'100'");
  const auto log = temp_.Path() / "service.log";
  // The log is opened just around the two runs and closed before it is read, so that what was
  // written is in the file.
  OpenServiceLog(log);
  process_.Execute_Bulk();
  process_.Execute_Bulk();
  CloseServiceLog();
  // The row keeps Status 10 and has no end time, so the next cycle takes it up again.
  EXPECT_EQ(RowState("renum"), "10|Waits for the posting of treasury document t1|NULL");
  const std::string logged = ReadFile(log);
  const std::string line = "row renum (entity ent1): Waits for the posting of treasury document t1";
  ASSERT_NE(logged.find(line), std::string::npos) << logged;
  // The second search starts one character after the first hit. Finding nothing there proves that
  // two runs with the same reason wrote one line.
  EXPECT_EQ(logged.find(line, logged.find(line) + 1), std::string::npos) << logged;
  const auto numbers = [&] {
    return Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', Number) ORDER BY Id) FROM gl_journals_master");
  };
  EXPECT_EQ(numbers(), "j1=7,j2=9");

  // Once posted (June's pending collection holds only June), the next run
  // renumbers in date order.
  Sql("UPDATE treasury_master SET Status = 70 WHERE Id = 't1'");
  process_.Execute_Bulk();
  // Numbering starts at the 100 given in the row: j2 of May 1st gets 100 and j1 of May 3rd gets
  // 101, which is also the last number reported.
  EXPECT_EQ(RowState("renum"), std::string("70|OK Último Folio=101|") + kNow);
  EXPECT_EQ(numbers(), "j1=101,j2=100");

  // A wait whose process is switched off never ends: the row ends with it.
  temp_.Write("server.ini", "[BrulonBackEnd]\nExecuteProcess_TProcessTreasury=false\n");
  controller_.SetConfigDirectory(temp_.Path().string() + "/");
  Sql("UPDATE treasury_master SET Status = 10 WHERE Id = 't1'");
  QueueRow("renum2", "'GLRenumbering'", "'2024'", "'5'", "'100'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("renum2"), std::string("9|Error: waits for the posting of treasury document t1, which "
                                            "TProcessTreasury brings, but it is switched off "
                                            "(ExecuteProcess_TProcessTreasury in server.ini)|") + kNow);
  // The row that gave up must not have renumbered anything on its way out.
  EXPECT_EQ(numbers(), "j1=101,j2=100");
}

TEST_F(Maintenance, ServerChecksAndSwitches) {
  // The entity of the process is ent1, so the settings of "aaa" must stay as they are. Within ent1
  // the line with "On" is kept and the one with "on" becomes "off", as the text is replaced with
  // regard to case.
  Sql("INSERT INTO database_config (Id, Config_File) VALUES ('aaa', '[Process]\\r\\nProcessServer=on\\r\\n'), "
      "('ent1', '[Process]\\r\\nProcessServer=On\\r\\nProcessServer=on\\r\\n')");
  // Blanks, slashes, hyphens, underscores, ampersands, bars and backslashes are taken out and
  // letters made capitals, while the apostrophe stays. The four backslashes in the source are two
  // in the statement and one in the column. c3 is of another company.
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id) VALUES ('c1', 'co1', 'ab c/d-e_f&g'), "
      "('c2', 'co1', 'o''hara|x\\\\y'), ('c3', 'co2', 'ab c')");
  QueueRow("off", "'Process-Off'");
  QueueRow("tax", "'Clean-TaxId'");
  QueueRow("run", "'Test-Runing'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("off"), std::string("70|OK|") + kNow);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', REPLACE(REPLACE(Config_File, '\\r', ''), '\\n', ';')) "
                   "ORDER BY Id) FROM database_config"),
            "aaa=[Process];ProcessServer=on;,ent1=[Process];ProcessServer=On;ProcessServer=off;");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', Tax_Id) ORDER BY Id) FROM contacts_legal_entities"),
            "c1=ABCDEFG,c2=O'HARAXY,c3=ab c");
  EXPECT_EQ(RowState("run"), "70|OK: Process Server Runing DB:" + scratch_->Name(TSchemaDatabase::Company) +
                                 " Company:co1 Entity Id:ent1 MySQL Answer Id:ent1|" + kNow);
}

TEST_F(Maintenance, TestThreadBeatsThirteenTimes) {
  // The scale holds for the whole program, so it is set back to 1 below; otherwise later tests
  // would run with shortened pauses too.
  SetServicePauseScale(0.001);
  QueueRow("beat", "'Test-Thread'");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(process_.Test_Thread("beat"), "OK");
  // Thirteen pauses of 5 s, scaled to 5 ms each.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(13 * 5));
  SetServicePauseScale(1);
  // Called directly and not through the queue, the method leaves the row at 10. What it writes is
  // the message and the time.
  EXPECT_EQ(RowState("beat"), std::string("10|Running 02/04/2024 09:30:15|") + kNow);
  EXPECT_EQ(process_.Test_Thread("missing"), "Error: No recs");
}

TEST_F(Maintenance, SyncGivesEveryCatalogueRowItsAuxiliary) {
  // it1 has a description of 60 characters, of which 50 are to be kept, and a number of 20, which
  // is kept whole. it9 belongs to another company and must get no auxiliary from this run.
  Sql("INSERT INTO items (Id, Company, Description, Item_Number) VALUES ('it1', 'co1', '" + std::string(60, 'D') +
      "', '" + std::string(20, '9') + "'), ('it2', 'co1', 'Tornillo', NULL), ('it9', 'co2', 'Otro', 'X')");
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Name) VALUES ('c1', 'co1', 'Cliente Nuevo')");
  Sql("INSERT INTO taxes (Id, Company, Description) VALUES ('tx1', 'co1', 'IVA 16%')");
  Sql("INSERT INTO cost_centers (Id, Company, Description) VALUES ('cc1', 'co1', NULL)");
  // 'C1' is the auxiliary of contact 'c1': the ids match without regard to case, so the row is
  // updated and not doubled. The auxiliary it1 of co2 must not pass for the one of co1, and "gone"
  // has no catalogue row behind it but is not deleted.
  Sql("INSERT INTO gl_auxiliaries (Company, Id, Description, Type, Flag_1, User_Field1) VALUES "
      "('co1', 'C1', 'Cliente Viejo', '9', 5, 'kept'), ('co2', 'it1', 'Otra empresa', '1', 2, NULL), "
      "('co1', 'gone', 'Sin catálogo', '2', 2, NULL)");
  // The known contact gets its new description and keeps its flag 5 and its user field. New rows
  // get flag 2 and the type of their catalogue: 1 for items, 6 for taxes, 7 for cost centres. A
  // NULL description or item number becomes an empty text, seen here as nothing between two
  // slashes.
  const std::string expected =
      "co1/C1/Cliente Nuevo/-/9/5/kept co1/cc1//-/7/2/- co1/gone/Sin catálogo/-/2/2/- co1/it1/" +
      std::string(50, 'D') + "/" + std::string(20, '9') + "/1/2/- co1/it2/Tornillo//1/2/- co1/tx1/IVA 16%/-/6/2/- "
      "co2/it1/Otra empresa/-/1/2/-";
  // The second run has to give the same list, which shows that rows made by the first are found
  // again and not inserted twice.
  for (int run = 0; run < 2; ++run) {
    const std::string id = "sync" + std::to_string(run);
    QueueRow(id, "'SYNCBRNGLAUX'");
    Sql("UPDATE process SET Long_Parameters_0 = 'x' WHERE Id = '" + id + "'");
    process_.Execute_Bulk();
    EXPECT_EQ(RowState(id), std::string("70|OK|") + kNow);
    // The long parameter must end as an empty text and not as NULL, so NULL is given a word of its
    // own to tell them apart.
    EXPECT_EQ(Scalar("SELECT COALESCE(Long_Parameters_0, 'NULL') FROM process WHERE Id = '" + id + "'"), "");
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Company, Id, COALESCE(Description, '-'), COALESCE(Auxiliary, "
                     "'-'), Type, Flag_1, COALESCE(User_Field1, '-')) ORDER BY Company, Id SEPARATOR ' ') FROM "
                     "gl_auxiliaries"),
              expected);
  }
}

TEST_F(Maintenance, ApprovalsGoThroughTheApiServer) {
  TApiStandin standin;
  UseStandin(standin);
  // Of the listed numbers 1, 2 and 3, a1 and a2 can be approved. a3 is already at 10 and is passed
  // over without an error, a4 has the number in another company and a5 in another type.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status) VALUES "
      "('a1', 'co1', 'SO', 1, 0), ('a2', 'co1', 'SO', 2, 9), ('a3', 'co1', 'SO', 3, 10), ('a4', 'co2', 'SO', 1, 0), "
      "('a5', 'co1', 'SI', 1, 0)");
  QueueRow("ap", "'Approve-PS'", "'SO'");
  // The list is pasted text: line breaks and tabs around the numbers must be dropped as blanks
  // are.
  Sql("UPDATE process SET Long_Parameters_0 = '1,\\r\\n2,\\t3' WHERE Id = 'ap'");
  QueueRow("badtype", "'Approve-PS'", "'XX'");
  QueueRow("hostile", "'Approve-PS'", "'SO'");
  Sql("UPDATE process SET Long_Parameters_0 = '1,2); DROP TABLE x' WHERE Id = 'hostile'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("ap"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("badtype"),
            std::string("9|Error: No se indicaron los números de documentos a procesar (Texto1 separado por comas)|") +
                kNow);
  EXPECT_EQ(RowState("hostile"), std::string("9|Error: Número de documento inválido: 2); DROP TABLE x|") + kNow);
  std::vector<std::string> calls;
  for (const TRecordedCall& call : standin.Calls()) {
    // The document id is added to the path where the call has one; the token call has none and is
    // listed by its path alone.
    auto id = call.parameters.find("AIdDocument");
    calls.push_back(call.path + (id == call.parameters.end() ? "" : "(" + id->second + ")"));
  }
  // One token serves both approvals. The refused rows are in the same cycle and leave no call
  // here, so their parameters were checked before the server was asked.
  EXPECT_EQ(calls, (std::vector<std::string>{"/Auth/AuthTokens/TokenCreate", "/Services/ServicePS/DocumentApprove(a1)",
                                             "/Services/ServicePS/DocumentApprove(a2)"}));

  standin.ClearCalls();
  standin.ScriptOnce("/Services/ServicePS/DocumentApprove", TStandinAnswer::Error(500, "sin inventario"));
  QueueRow("ap2", "'Approve-PS'", "'SO'");
  Sql("UPDATE process SET Long_Parameters_0 = '1,2' WHERE Id = 'ap2'");
  process_.Execute_Bulk();
  const std::string state = RowState("ap2");
  // Searching backwards from position 0 can match just at the start, so this tests the beginning
  // of the message. The rest comes from the failed call, and the check below makes sure that the
  // PIN did not get into it.
  EXPECT_EQ(state.rfind("9|Error: No se aprobaron los documentos: 1 (", 0), 0u) << state;
  EXPECT_EQ(state.find("pin-9"), std::string::npos);
}

// The approvals ask the API server after their work, outside the row's unit.
// A row whose end is refused once is ended by the next cycle without asking
// again: what was approved left the selection (Status 10, written by the
// server for a purchase or sales document, and by the command for a treasury
// document the server's recalculation confirmed).
TEST_F(Maintenance, ARefusedEndAsksEachApprovalOnce) {
  TApiStandin standin;
  UseStandin(standin);
  // This does what the real server does on approval. Without the change to 10, the documents would
  // still be selected in the next cycle and asked for twice.
  standin.Script("/Services/ServicePS/DocumentApprove", [&](const TRecordedCall& call) {
    Sql("UPDATE purchases_sales_master SET Status = 10 WHERE Id = '" + call.parameters.at("AIdDocument") + "'");
    return TStandinAnswer::Value(R"({"message": "ok"})");
  });
  standin.Script("/Services/ServiceTR/DocumentCalc", TStandinAnswer::Value(R"({"result": true})"));
  struct Case {
    const char* keyword;
    const char* type;
    const char* numbers;
    const char* path;
  } cases[] = {
      {"Approve-PS", "SO", "1,2", "/Services/ServicePS/DocumentApprove"},
      {"Approve-TPC", "TrCo", "1", "/Services/ServiceTR/DocumentCalc"},
  };
  for (const Case& c : cases) {
    TQueueCheck check(c.keyword, {"purchases_sales_master", "treasury_master"},
                      {"SELECT GROUP_CONCAT(CONCAT_WS('/', Id, Status) ORDER BY Id) FROM purchases_sales_master",
                       "SELECT GROUP_CONCAT(CONCAT_WS('/', Id, Status) ORDER BY Id) FROM treasury_master"},
                      [&] {
                        // The recorded calls are cleared with each seeding, so the count taken
                        // afterwards belongs to that run alone.
                        standin.ClearCalls();
                        Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status) VALUES "
                            "('a1', 'co1', 'SO', 1, 0), ('a2', 'co1', 'SO', 2, 0)");
                        Sql("INSERT INTO treasury_master (Id, Company, Type_Code, Number, Status) VALUES "
                            "('t1', 'co1', 'TrCo', 1, 0)");
                        QueueRow("ap", std::string("'") + c.keyword + "'", std::string("'") + c.type + "'");
                        Sql(std::string("UPDATE process SET Long_Parameters_0 = '") + c.numbers + "' WHERE Id = 'ap'");
                      },
                      [&] { process_.Execute_Bulk(); });
    // Calls to the server are not part of the database, so no query can show them. Their number is
    // given to the check as a text to be compared with the rest.
    check.outside = [&] { return std::to_string(standin.CallsTo(c.path).size()) + " calls"; };
    ExpectDoneOnce(*scratch_, check);
  }
}

// A second pair of databases stands for another entity's company database
// of this server, registered in the global entities table; the row's own
// database (entity "ent1") is the only target.
TEST_F(Maintenance, CopyJournalsReplacesTheYearInTheRowsOwnDatabase) {
  auto other = ScratchDatabases::Create();
  const std::string own = scratch_->Name(TSchemaDatabase::Company);
  const std::string source = other->Name(TSchemaDatabase::Company);
  // The entities table is rebuilt with just these two databases, so any other name is unknown to
  // the command.
  GlobalSql("DELETE FROM entities");
  GlobalSql("INSERT INTO entities (Id, Database_Connection) VALUES ('ent1', '" + own + "'), ('e2', '" + source + "')");
  // j1 and j2 are of the year to be copied, j2 of another company and at Status 10; j3 is of 2022
  // and must stay behind with its line d3.
  other->Exec(TSchemaDatabase::Company,
              "INSERT INTO gl_journals_master (Id, Company, Year, Number, Status) VALUES ('j1', 'co1', '2023', 1, 70), "
              "('j2', 'co9', '2023', 2, 10), ('j3', 'co1', '2022', 3, 70); "
              "INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Year, Line, Debit) VALUES "
              "('d1', 'j1', 'co1', 2023, 1, 10), ('d2', 'j1', 'co1', 2023, 2, 20), ('d3', 'j3', 'co1', 2022, 1, 5)");
  // old23 and its line are to be replaced by the copy, while the journal of 2021 and its line must
  // survive it.
  Sql("INSERT INTO gl_journals_master (Id, Company, Year) VALUES ('old23', 'co1', '2023'), ('keep', 'co1', '2021'); "
      "INSERT INTO gl_journals_detail (Id, Id_Journal, Year) VALUES ('o1', 'old23', 2023), ('k1', 'keep', 2021)");
  auto journals = [&] {
    return Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '/', Company, '/', Year, '/', COALESCE(Number, '-')) ORDER BY Id) "
                  "FROM gl_journals_master");
  };
  // Writes the row and runs it at once, so a server.ini written before the call holds for it. The
  // names go into the statement as they are and may not contain a single quote.
  auto queue = [&](const std::string& id, const std::string& from, const std::string& into) {
    Sql("INSERT INTO process (Id, Process_Type, Status, Company, Parameters_0, Parameters_1, Parameters_2, "
        "Parameters_3) VALUES ('" + id + "', 'Utils', 10, 'co1', 'CopyJournals', '2023', '" + from + "', '" + into +
        "')");
    process_.Execute_Bulk();
  };
  const std::string refused_source = "Error: Base de datos origen de otra entidad no autorizada "
                                     "(CopyJournals_AllowedPairs de server.ini): " + source;

  // Another entity's journals only where server.ini names the pair.
  queue("unnamed", source, own);
  EXPECT_EQ(RowState("unnamed"), "9|" + refused_source + "|" + kNow);
  std::filesystem::create_directories(temp_.Path() / "config");
  controller_.SetConfigDirectory((temp_.Path() / "config").string() + "/");
  // A pair is read as source > target. This one allows the opposite direction, so the copy must
  // still be refused.
  temp_.Write("config/server.ini", "[BrulonBackEnd]\nCopyJournals_AllowedPairs=" + own + ">" + source + "\n");
  queue("reversed", source, own);
  EXPECT_EQ(RowState("reversed"), "9|" + refused_source + "|" + kNow);
  EXPECT_EQ(journals(), "keep/co1/2021/-,old23/co1/2023/-");

  // Pairs are separated by commas and may have blanks around the arrow. The folder is not set
  // again, so the test counts on the file being read anew for the next row.
  temp_.Write("config/server.ini", "[BrulonBackEnd]\nCopyJournals_AllowedPairs=x>y, " + source + " > " + own + "\n");
  // The second copy finds its own rows of 2023 in the target and replaces them, which would fail
  // or double them if the year were not emptied first.
  for (int run = 0; run < 2; ++run) {
    const std::string id = "copy" + std::to_string(run);
    queue(id, source, own);
    EXPECT_EQ(RowState(id), std::string("70|OK|") + kNow);
    EXPECT_EQ(Scalar("SELECT Parameters_4 FROM process WHERE Id = '" + id + "'"), "Total pólizas origen: 2");
  }
  // j2 of company co9 comes along: the copy goes by year, not by the company of the row. The total
  // of 2 written in Parameters_4 counts both.
  EXPECT_EQ(journals(), "j1/co1/2023/1,j2/co9/2023/2,keep/co1/2021/-");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '/', Id_Journal, '/', COALESCE(Debit, '-')) ORDER BY Id) FROM "
                   "gl_journals_detail"),
            "d1/j1/10.0000,d2/j1/20.0000,k1/keep/-");

  // Whatever server.ini allows, a row never writes into another entity's database.
  temp_.Write("config/server.ini", "[BrulonBackEnd]\nCopyJournals_AllowedPairs=" + own + ">" + source + "\n");
  // "other" asks for exactly the pair that server.ini now allows and is refused all the same,
  // since its target is not the database of the row. The global database is not one of the
  // registered entities, and a copy of a database onto itself would empty the year it is meant to
  // read.
  struct Case {
    const char* id;
    std::string source, target, expected;
  } cases[] = {
      {"missing", source, "", "Error: Faltan parámetros (Parameters_1=Año, Parameters_2=Base de datos origen, "
                              "Parameters_3=Base de datos destino)"},
      {"other", own, source, "Error: Base de datos no válida: " + source},
      {"unknown", "other_db", own, "Error: Base de datos no válida: other_db"},
      {"global", scratch_->Name(TSchemaDatabase::Global), own,
       "Error: Base de datos no válida: " + scratch_->Name(TSchemaDatabase::Global)},
      {"quote", "a`b", own, "Error: Base de datos no válida: a`b"},
      {"same", own, own, "Error: Base de datos no válida: " + own},
  };
  for (const Case& c : cases) {
    queue(c.id, c.source, c.target);
    EXPECT_EQ(RowState(c.id), "9|" + c.expected + "|" + kNow) << c.id;
  }
  // The other database still has its three journals, so no refused row emptied the year or wrote
  // there.
  EXPECT_EQ(other->Scalar(TSchemaDatabase::Company, "SELECT COUNT(*) FROM gl_journals_master"), "3");
  EXPECT_EQ(journals(), "j1/co1/2023/1,j2/co9/2023/2,keep/co1/2021/-");
}

}  // namespace
}  // namespace brulon::test
