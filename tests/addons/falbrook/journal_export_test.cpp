// The staged journal export: FLB_GLTit2 writes the month's masters at 5 and
// queues FLB_GLTit4, which writes lines, documents and payments set-based
// and releases the masters to 10, within the row's company.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "falbrook_fixture.h"
#include "model/schema_registry.h"
#include "support/queue_check.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

class JournalExport : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* table : {"gl_journals_import_detail", "gl_journals_import_detail_documents", "gl_journals_master",
                              "gl_journals_detail", "gl_journals_detail_documents", "gl_journals_detail_payments",
                              "gl_batches"})
      Sql(std::string("DELETE FROM ") + table);
    Settings({"ExecuteProcessOldProcess=on"});
    addon_.SetZRKUserSession(&session_);
  }
  void TearDown() override {
    if (scratch_ && !IsSkipped()) {
      Sql("DROP TRIGGER IF EXISTS export_broken");
      // Whatever a test did: as many journal lines as exported lines (the
      // seeded old line aside), every journal line its master, no line number
      // twice in a journal.
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_import_detail WHERE Status = 10"),
                Scalar("SELECT COUNT(*) FROM gl_journals_detail WHERE Id <> 'old1'"));
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_detail d LEFT JOIN gl_journals_master m ON m.Id = "
                       "d.Id_Journal WHERE m.Id IS NULL"),
                "0");
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM (SELECT Id_Journal, Line FROM gl_journals_detail GROUP BY Id_Journal, "
                       "Line HAVING COUNT(*) > 1) t"),
                "0");
    }
    FalbrookTest::TearDown();
  }
  // A staged line; `extra` are further column = SQL literal pairs.
  void Line(const std::string& id, const std::string& journal, const std::string& extra_columns = "",
            const std::string& extra_values = "", const std::string& company = "co1", const std::string& month = "05") {
    Sql("INSERT INTO gl_journals_import_detail (Id, Company, NumUnidenPol, Anio, Mes, Tipo_Poliza, Fecha_Poliza, "
        "Concepto_Poliza, Numcta, Concepto_Transaccion, Debe, Haber, Status" + extra_columns + ") VALUES ('" + id +
        "', '" + company + "', '" + journal + "', '2024', '" + month + "', 'DR', '2024-" + month + "-10', 'Poliza " +
        journal + "', '601-01', 'Linea " + id + "', 100, 0, 0" + extra_values + ")");
  }
  Taddon_falbrook_processFiles addon_;
};

TEST_F(JournalExport, MastersThenTheMonthSetBased) {
  Line("a1", "100", ", xx_vendor, xx_customer, xx_AmountLCurr2, xx_Curr, xx_ExchangeGL, UUID_CFDI, Num_Chq, "
       "Monto_Chq, BancoOriNal_Transfer, Monto_Transfer", ", 'V1', 'C1', -55.50, 'USD', 18.25, 'U-1', '0042', 10, "
       "'002', 20");
  Line("a2", "100", ", xx_customer, NumFactExt, TaxID_Ext, MetPagoPol_Otro, Monto_Otro",
       ", 'C2', 'INV-9', 'US123', '17', 30");
  Line("b1", "200");
  Line("c1", "300");  // the company's journal 300 exists: not touched
  Line("z1", "100", "", "", "co2");  // another company's line of the same number
  Sql("INSERT INTO gl_journals_import_detail_documents (id, id_import_detail, UUID_CFDI, MontoTotal_CFDI) VALUES "
      "('doc1', 'a1', 'U-2', 50)");
  Sql("INSERT INTO gl_journals_master (Id, Company, Number, Status) VALUES ('m300', 'co1', 300, 70), "
      "('x100', 'co2', 100, 10)");
  const std::string id = Queue("FLB_GLTit2", "co1", {"Falbrook", "2024", "05"});

  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info, Parameters_1, Parameters_2, Company) FROM process "
                   "WHERE Process_Type = 'FLB_GLTit4'"),
            "70|OK|2024|05|co1");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Number, CAST(Status AS SIGNED), Id_Batch, Description) ORDER BY Number) "
                   "FROM gl_journals_master WHERE Company = 'co1'"),
            "100:10:202405-DR:Poliza 100,200:10:202405-DR:Poliza 200,300:70");
  EXPECT_EQ(Count("gl_batches"), 1);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(d.Id, ':', m.Number, ':', d.Line, ':', COALESCE(d.Contact, 'NULL'), "
                   "':', COALESCE(d.Source_Amount_USD, 'NULL')) ORDER BY d.Id) FROM gl_journals_detail d JOIN "
                   "gl_journals_master m ON m.Id = d.Id_Journal"),
            "a1:100:1:V1:-55.500000,a2:100:2:C2:NULL,b1:200:1:NULL:NULL");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, ':', Id_Detail, ':', COALESCE(SAT_Cfdi_UUID, ''), ':', "
                   "COALESCE(Foreign_Invoice_Number, '')) ORDER BY Id) FROM gl_journals_detail_documents"),
            "a2:a2::INV-9,doc1:a1:U-2:");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Id, COALESCE(Check_Number, '-'), COALESCE(Transfer_Amount, '-'), "
                   "COALESCE(Other_Payment, '-')) ORDER BY Id) FROM gl_journals_detail_payments"),
            "a1:0042:20.00:-,a2:-:-:17");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, ':', Status) ORDER BY Id) FROM gl_journals_import_detail"),
            "a1:10,a2:10,b1:10,c1:0,z1:0");

  // A second detail row for the month finds nothing left to write.
  const std::string again = Queue("FLB_GLTit4", "co1", {"Falbrook", "2024", "05"});
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(again), "70|OK");
  EXPECT_EQ(Count("gl_journals_detail"), 3);
  EXPECT_EQ(Count("gl_journals_detail_documents"), 2);
  EXPECT_EQ(Count("gl_journals_detail_payments"), 2);
}

TEST_F(JournalExport, OneBadJournalFailsAloneAndARefusedMonthWritesNothing) {
  Line("a1", "4''00");  // a quote in the number: not a number
  Line("b1", "500");
  const std::string bad = Queue("FLB_GLTit2", "co1", {"Falbrook", "2024", "05"});
  Line("c1", "600", "", "", "co1", "06");
  const std::string good = Queue("FLB_GLTit2", "co1", {"Falbrook", "2024", "06"});
  Sql("CREATE TRIGGER export_broken BEFORE INSERT ON gl_journals_detail FOR EACH ROW "
      "IF NEW.Id = 'c1' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'broken line'; END IF");

  addon_.Execute_Bulk();
  EXPECT_TRUE(Outcome(bad).starts_with("9|Error: 4'00: ")) << Outcome(bad);
  EXPECT_EQ(Outcome(good), "70|OK");
  // The failing row queued nothing; the good one's detail row was refused whole.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Parameters_2) FROM process WHERE Process_Type = 'FLB_GLTit4'"),
            "9|06");
  EXPECT_NE(Scalar("SELECT Last_Status_Info FROM process WHERE Process_Type = 'FLB_GLTit4'").find("broken line"),
            std::string::npos);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Number, ':', CAST(Status AS SIGNED)) ORDER BY Number) FROM gl_journals_master"),
            "500:5,600:5");
  EXPECT_EQ(Count("gl_journals_detail"), 0);
  EXPECT_EQ(Count("gl_journals_import_detail", "Status = 10"), 0);
}


// Each export row whose end (or whose lines' mark of export) is refused once
// leaves what one clean cycle leaves: the staged rows keep neither masters
// nor the follow-up row they queue, a refused mark waits with its journal
// undone instead of ending its row at 9, and no journal is written twice.
TEST_F(JournalExport, ARowIsDoneOnceWhenItsEndIsRefused) {
  const std::vector<std::string> tables = {"gl_journals_master", "gl_journals_detail", "gl_batches",
                                           "gl_journals_detail_documents", "gl_journals_detail_payments"};
  const std::vector<std::string> figures = {
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Process_Type, CAST(Status AS SIGNED), Last_Status_Info) ORDER BY "
      "Process_Type, Status) FROM process",
      "SELECT GROUP_CONCAT(CONCAT(Number, ':', CAST(Status AS SIGNED)) ORDER BY Number) FROM gl_journals_master",
      "SELECT GROUP_CONCAT(CONCAT(Id, ':', Status) ORDER BY Id) FROM gl_journals_import_detail",
      "SELECT COUNT(DISTINCT Id_Journal, Line) FROM gl_journals_detail"};
  auto month = [&](const std::string& type) {
    return [&, type] {
      Sql("DELETE FROM process");
      Sql("DELETE FROM gl_journals_import_detail");
      Line("a1", "9001");
      Line("a2", "9001", ", UUID_CFDI, Num_Chq, Monto_Chq", ", 'U-1', '0042', 10");
      Line("b1", "9002");
      // The row-by-row stage works the month's masters at 5.
      if (type == "FLB_GLTit3")
        Sql("INSERT INTO gl_journals_master (Id, Company, Number, Year, Month, Status) VALUES "
            "('m9001', 'co1', 9001, '2024', '05', 5), ('m9002', 'co1', 9002, '2024', '05', 5)");
      Queue(type, "co1", {"Falbrook", "2024", "05"});
    };
  };
  const auto cycle = [&] { addon_.Execute_Bulk(); };
  std::vector<TQueueCheck> cases = {
      {"staged export, the master stage's end", tables, figures, month("FLB_GLTit2"), cycle},
      {"staged export, the month's end", tables, figures, month("FLB_GLTit2"), cycle},
      {"staged export, the mark of an exported line", tables, figures, month("FLB_GLTit2"), cycle},
      {"single step", tables, figures, month("FLB_GLTit"), cycle},
      {"single step, the mark of an exported line", tables, figures, month("FLB_GLTit"), cycle},
      {"row by row", tables, figures, month("FLB_GLTit3"), cycle},
      {"row by row, the mark of an exported line", tables, figures, month("FLB_GLTit3"), cycle},
  };
  cases[0].row_condition = "NEW.Process_Type = 'FLB_GLTit2'";
  cases[1].row_condition = "NEW.Process_Type = 'FLB_GLTit4'";
  for (TQueueCheck* c : {&cases[2], &cases[4], &cases[6]}) {
    c->queue_table = "gl_journals_import_detail";
    c->final_statuses = "10";
  }
  // An auxiliary load of the company whose end is refused holds the export of
  // the month it brings: the next cycle loads it and exports its lines.
  for (const std::string type : {"FLB_GLTit2", "FLB_GLTit"}) {
    TQueueCheck loaded{"after the auxiliary load, " + type, tables,
                       {figures[0], figures[1],
                        "SELECT GROUP_CONCAT(CONCAT(NumUnidenPol, ':', Numcta, ':', Status) ORDER BY NumUnidenPol, "
                        "Numcta) FROM gl_journals_import_detail"},
                       [&, type] {
                         Sql("DELETE FROM process");
                         Sql("DELETE FROM gl_journals_import_detail");
                         Sql("DELETE FROM gl_journals_import_master");
                         Sql("DELETE FROM xx_posting_keys");
                         Sql("INSERT INTO xx_posting_keys (Id, Credito, company) VALUES ('40', 0, 'co1'), "
                             "('50', 1, 'co1')");
                         Queue("FLB_Aux1", "co1", {"Falbrook", "Hoja1", "202312", "auxiliar202312.xls"},
                               Zip({{"auxiliar202312.xls",
                                     ReadFile(std::string(BRULON_SOURCE_DIR) + "/db/demo/samples/auxiliar202312.xls")}}));
                         Queue(type, "co1", {"Falbrook", "2023", "12"});
                       },
                       cycle};
    loaded.row_condition = "NEW.Process_Type = 'FLB_Aux1'";
    cases.push_back(loaded);
  }
  for (const TQueueCheck& c : cases) ExpectDoneOnce(*scratch_, c);
}

// A month of more journals than one block of masters: the blocks write what
// each journal alone writes; a journal refused by the database fails alone
// and the rest of its block is written; a journal whose batch is not plain
// ASCII goes alone in its turn.
TEST_F(JournalExport, MastersOfAMonthAreWrittenBlockByBlock) {
  constexpr int kJournals = 620;
  std::string values;
  for (int n = 1; n <= kJournals; ++n) {
    const std::string number = n == 12 ? "x12" : std::to_string(n);
    const std::string type = n == 600 ? "\xC3\x91" : "DR";
    values += std::string(values.empty() ? "" : ", ") + "('l" + std::to_string(n) + "', 'co1', '" + number +
              "', '2024', '05', '" + type + "', '2024-05-10', 'Poliza " + number + "', '601-01', 100, 0, 0)";
  }
  Sql("INSERT INTO gl_journals_import_detail (Id, Company, NumUnidenPol, Anio, Mes, Tipo_Poliza, Fecha_Poliza, "
      "Concepto_Poliza, Numcta, Debe, Haber, Status) VALUES " + values);
  Sql("INSERT INTO gl_journals_master (Id, Company, Number, Status) VALUES ('m7', 'co1', 7, 70)");
  Sql("CREATE TRIGGER export_broken BEFORE INSERT ON gl_journals_master FOR EACH ROW "
      "IF NEW.Number = 515 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'broken master'; END IF");
  const std::string id = Queue("FLB_GLTit2", "co1", {"Falbrook", "2024", "05"});
  Settings({"ExecuteProcessOldProcess=on"});
  addon_.Execute_Bulk();
  const std::string outcome = Outcome(id);
  // In the order of the journal numbers as texts (x12's text is past what the row keeps).
  EXPECT_TRUE(outcome.starts_with("9|Error: 515: ")) << outcome;
  EXPECT_NE(outcome.find("broken master"), std::string::npos) << outcome;
  // Every other journal has its master at 5 and its line linked to it; 7 kept its own.
  EXPECT_EQ(Count("gl_journals_master", "Status = 5"), kJournals - 3);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_import_detail d JOIN gl_journals_master m ON m.Id = d.Id_Journal "
                   "AND m.Number = d.NumUnidenPol AND m.Status = 5 AND m.Description = d.Concepto_Poliza"),
            std::to_string(kJournals - 3));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_import_detail WHERE Id_Journal IS NULL OR Id_Journal = ''"), "3");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id ORDER BY Id) FROM gl_batches"), "202405-DR,202405-\xC3\x91");
  EXPECT_EQ(Scalar("SELECT Id_Batch FROM gl_journals_master WHERE Number = 600"), "202405-\xC3\x91");
  Sql("DROP TRIGGER IF EXISTS export_broken");
}

TEST_F(JournalExport, SingleStepIntoTheCompanysOpenJournalOrANewOne) {
  Line("a1", "700", ", xx_vendor, xx_customer, xx_AmountLCurr2", ", 'V1', 'C1', -12.50");
  Line("a2", "700", ", xx_vendor, CFD_CBB_NumFol, CFD_CBB_Serie, NumFactExt", ", 'V2', 5, 'B', 'F-1'");
  Line("b1", "800");
  Line("d1", "810");  // a second new journal of the same batch
  Line("z1", "700", "", "", "co2");
  Sql("INSERT INTO gl_journals_master (Id, Company, Number, Status) VALUES ('m700', 'co1', 700, 10), "
      "('m800', 'co1', 800, 70), ('x800', 'co2', 800, 10)");
  Sql("INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Line) VALUES ('old1', 'm700', 'co1', 4)");
  const std::string id = Queue("FLB_GLTit", "co1", {"Falbrook", "2024", "05"});

  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', m.Id, d.Line, d.Contact, d.Source_Amount_USD) ORDER BY d.Line) "
                   "FROM gl_journals_detail d JOIN gl_journals_master m ON m.Id = d.Id_Journal WHERE m.Id = 'm700' "
                   "AND d.Id <> 'old1'"),
            "m700:5:C1:12.500000,m700:6:V2:0.000000");
  // The posted journal 800 does not take lines: a new master at 10 does.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS(':', CAST(Status AS SIGNED), Id_Batch) FROM gl_journals_master WHERE Number = 800 "
                   "AND Company = 'co1' AND Id <> 'm800'"),
            "10:202405-DR");
  // The new journals share the batch the first of them wrote.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Id, Company, Month, Year, Description, Status) ORDER BY Id) "
                   "FROM gl_batches"),
            "202405-DR:co1:05:2024:202405-DR:10");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS(':', CAST(Status AS SIGNED), Id_Batch) FROM gl_journals_master WHERE Number = 810"),
            "10:202405-DR");
  EXPECT_EQ(Scalar("SELECT Line FROM gl_journals_detail WHERE Id_Journal = (SELECT Id FROM gl_journals_master WHERE "
                   "Number = 810)"),
            "1");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS(':', CFD_CBB_Serie, CFD_CBB_Number, Foreign_Invoice_Number) FROM "
                   "gl_journals_detail_documents"),
            "B:5:F-1");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, ':', Status) ORDER BY Id) FROM gl_journals_import_detail"),
            "a1:10,a2:10,b1:10,d1:10,z1:0");
}

// The single step writes journals that need a new master in blocks; what a
// block cannot write as the journal alone would goes alone in its turn, and
// a block that fails is written again journal by journal.
TEST_F(JournalExport, SingleStepBlocksKeepWhatEachJournalAloneWrites) {
  Line("x1", " 750");  // a text that does not stand in a statement as it is
  Line("y1", "0700");
  Line("y3", "700");   // the same number as 0700: its lines follow 0700's
  Line("y2", "700");
  Line("v1", "760");
  Line("t1", "770");   // an open journal: alone, between two blocks
  Line("w1", "780");
  Line("w2", "780", ", NumFactExt", ", 'F-2'");
  Line("u1", "790", ", UUID_CFDI", ", 'U-9'");
  Sql("INSERT INTO gl_journals_import_detail_documents (id, id_import_detail, UUID_CFDI) VALUES ('k2', 'u1', 'U-B'), "
      "('k1', 'u1', 'U-A')");
  Sql("INSERT INTO gl_journals_master (Id, Company, Number, Status) VALUES ('m770', 'co1', 770, 10)");
  Sql("CREATE TRIGGER export_broken BEFORE INSERT ON gl_journals_detail FOR EACH ROW "
      "IF NEW.Description = 'Linea w2' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'broken line'; END IF");
  const std::string id = Queue("FLB_GLTit", "co1", {"Falbrook", "2024", "05"});

  addon_.Execute_Bulk();
  const std::string outcome = Outcome(id);
  EXPECT_TRUE(outcome.starts_with("9|Error: ")) << outcome;
  EXPECT_NE(outcome.find("broken line"), std::string::npos) << outcome;
  EXPECT_EQ(outcome.find('|', 2), std::string::npos) << outcome;  // the one failed journal
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(m.Number, ':', d.Line, ':', SUBSTRING(d.Description, 7)) ORDER BY "
                   "m.Number, d.Line) FROM gl_journals_detail d JOIN gl_journals_master m ON m.Id = d.Id_Journal"),
            "700:1:y1,700:2:y2,700:3:y3,750:1:x1,760:1:v1,770:1:t1,790:1:u1");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Number, ':', CAST(Status AS SIGNED), ':', Id_Batch) ORDER BY Number) "
                   "FROM gl_journals_master WHERE Id <> 'm770'"),
            "700:10:202405-DR,750:10:202405-DR,760:10:202405-DR,790:10:202405-DR");
  EXPECT_EQ(Count("gl_batches"), 1);
  // The CFDI rows in the order of their ids, each a record id of its own.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(SAT_Cfdi_UUID ORDER BY Id) FROM gl_journals_detail_documents"), "U-A,U-B");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, ':', Status) ORDER BY Id) FROM gl_journals_import_detail"),
            "t1:10,u1:10,v1:10,w1:0,w2:0,x1:10,y1:10,y2:10,y3:10");
}

// A block reads its lines' CFDI rows with them, as one text a line; a
// journal whose CFDI row ids that text cannot hold apart goes alone, and
// each journal keeps every CFDI row.
TEST_F(JournalExport, EveryCfdiRowOfABlocksLinesIsWritten) {
  Line("g1", "810");
  Line("g2", "810");
  Line("h1", "820");
  Sql("INSERT INTO gl_journals_import_detail_documents (id, id_import_detail, UUID_CFDI) VALUES ('c2', 'g1', 'U-2'), "
      "('c1', 'g1', 'U-1'), ('c3', 'g2', 'U-3'), ('k,4', 'h1', 'U-4'), ('k5', 'h1', 'U-5')");
  const std::string id = Queue("FLB_GLTit", "co1", {"Falbrook", "2024", "05"});
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(m.Number, ':', l.Line, ':', c.SAT_Cfdi_UUID) ORDER BY m.Number, l.Line, "
                   "c.Id) FROM gl_journals_detail_documents c JOIN gl_journals_detail l ON l.Id = c.Id_Detail JOIN "
                   "gl_journals_master m ON m.Id = l.Id_Journal"),
            "810:1:U-1,810:1:U-2,810:2:U-3,820:1:U-4,820:1:U-5");
}

// A journal of a block copies every value from its staged rows as the
// statements of a journal alone write it (" 902", whose text does not stand
// in a statement as it is, goes alone): texts cut to their column and a
// NULL text empty, a NULL number 0, blanks a customer, a zero date day zero
// on the line and the zero date of a check, the other payment's NULLs kept.
TEST_F(JournalExport, ABlockWritesEveryValueAsAJournalAlone) {
  for (const std::string journal : {"901", " 902"}) {
    const std::string n = journal == "901" ? "1" : "2";
    Line("p" + n, journal, ", xx_customer, xx_vendor, xx_AmountLCurr2, xx_ExchangeGL, UUID_CFDI, Num_Chq, "
         "MetPagoPol_Otro, BancoOriNal_Transfer, Fecha_Transfer, Monto_Transfer, CFD_CBB_NumFol, NumFactExt",
         ", '  ', 'V9', -7.25, 0.000010, NULL, '0042', '17', '002', '2024-05-11 10:20:30', 20, 5, 'F-3'");
    Line("q" + n, journal, ", xx_vendor, RFC_CFDI, MontoTotal_CFDI, xx_TransactionCode",
         ", 'V8', 'XAXX010101000', 12.34, 'T1'");
    Sql("UPDATE gl_journals_import_detail SET Debe = NULL, Concepto_Transaccion = NULL, Fecha_Poliza = "
        "'0000-00-00' WHERE Id = 'p" + n + "'");
    Sql("UPDATE gl_journals_import_detail SET Numcta = '601-01-0001-0002', Concepto_Transaccion = 'Linea q' "
        "WHERE Id = 'q" + n + "'");
    Sql("INSERT INTO gl_journals_import_detail_documents (id, id_import_detail, UUID_CFDI, MontoTotal_CFDI, "
        "Moneda_CFDI) VALUES ('e" + n + "', 'q" + n + "', 'U-2', NULL, 'MXN'), ('f" + n + "', 'q" + n +
        "', NULL, 5.5, NULL)");
  }
  const std::string id = Queue("FLB_GLTit", "co1", {"Falbrook", "2024", "05"});
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  // Every column but the ids and edit times, line by line, of each journal.
  auto written = [&](const std::string& table, const std::string& line_of, const std::string& number) {
    std::string columns;
    for (const TSchemaColumn& column : FindSchemaTable(TSchemaDatabase::Company, table)->columns)
      if (column.name != "Id" && column.name != "Id_Journal" && column.name != "Id_Detail" &&
          !column.name.starts_with("Last_Edit"))
        columns += std::string(columns.empty() ? "" : ", ") + "QUOTE(t." + std::string(column.name) + ")";
    return Scalar("SELECT GROUP_CONCAT(MD5(CONCAT_WS('|', " + columns + ")) ORDER BY l.Line, t.Id) FROM " + table +
                  " t JOIN gl_journals_detail l ON " + line_of + " JOIN gl_journals_master m ON m.Id = l.Id_Journal "
                  "WHERE m.Number = " + number);
  };
  for (const auto& [table, line_of] : std::vector<std::pair<std::string, std::string>>{
           {"gl_journals_detail", "l.Id = t.Id"},
           {"gl_journals_detail_documents", "l.Id = t.Id_Detail"},
           {"gl_journals_detail_payments", "l.Id = t.Id_Detail"}}) {
    EXPECT_NE(written(table, line_of, "901"), "NULL") << table;
    EXPECT_EQ(written(table, line_of, "901"), written(table, line_of, "902")) << table;
  }
  // The block's master takes its journal's first line as the lone one does
  // (the zero date read as none).
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Number, Type_Doc, Date, Month, Year, Description, Id_Batch, "
                   "CAST(Status AS SIGNED)) ORDER BY Number) FROM gl_journals_master"),
            "901:DR:05:2024:Poliza 901:202405-DR:10,902:DR:05:2024:Poliza  902:202405-DR:10");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', l.Line, QUOTE(l.Contact), l.Account, QUOTE(l.Description), "
                   "l.Debit, l.Date, l.Source_Amount_USD) ORDER BY l.Line) FROM gl_journals_detail l JOIN "
                   "gl_journals_master m ON m.Id = l.Id_Journal WHERE m.Number = 901"),
            "1:'  ':601-01:'':0.0000:1899-12-30 00:00:00:7.250000,2:'V8':601-01-000:'Linea q':100.0000:"
            "2024-05-10 00:00:00:0.000000");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS(':', p.Check_Number, p.Check_Date, p.Check_Amount, p.Transfer_Date, "
                   "COALESCE(p.Other_Date, 'NULL'), COALESCE(p.Other_Amount, 'NULL')) FROM gl_journals_detail_payments "
                   "p JOIN gl_journals_detail l ON l.Id = p.Id_Detail JOIN gl_journals_master m ON m.Id = l.Id_Journal "
                   "WHERE m.Number = 901"),
            "0042:0000-00-00 00:00:00:0.00:2024-05-11 10:20:30:NULL:NULL");
}

// A staged line without date gets day zero, 1899-12-30, in both stages
// (the number 0 would be stored as the zero date); the journal keeps the raw
// value.
TEST_F(JournalExport, ALineWithoutDateIsDayZero) {
  Line("n1", "700");
  Line("n2", "710", "", "", "co1", "06");
  Sql("UPDATE gl_journals_import_detail SET Fecha_Poliza = NULL");
  Sql("INSERT INTO gl_journals_master (Id, Company, Number, Year, Month, Status) VALUES "
      "('m700', 'co1', 700, '2024', '05', 5)");
  const std::string rows = Queue("FLB_GLTit3", "co1", {"Falbrook", "2024", "05"});
  const std::string month = Queue("FLB_GLTit2", "co1", {"Falbrook", "2024", "06"});
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(rows), "70|OK");
  EXPECT_EQ(Outcome(month), "70|OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', COALESCE(Date, 'NULL')) ORDER BY Id) FROM gl_journals_detail"),
            "n1=1899-12-30 00:00:00,n2=1899-12-30 00:00:00");
  EXPECT_EQ(Scalar("SELECT COALESCE(Date, 'NULL') FROM gl_journals_master WHERE Number = 710"), "NULL");
}

TEST_F(JournalExport, RowByRowStageAndTheLineBound) {
  Line("c1", "900");
  Line("c2", "900");
  Sql("INSERT INTO gl_journals_master (Id, Company, Number, Year, Month, Status) VALUES "
      "('m900', 'co1', 900, '2024', '05', 5)");
  const std::string rows = Queue("FLB_GLTit3", "co1", {"Falbrook", "2024", "05"});
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(rows), "70|OK");
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM gl_journals_master WHERE Id = 'm900'"), "7");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, ':', Line) ORDER BY Line) FROM gl_journals_detail"), "c1:1,c2:2");

  // More than 10,000 lines: the single-step row waits for the next run. The
  // record ids of that many lines need the running clock (ten thousand a second).
  SetClockForTests(std::nullopt);
  std::string values;
  for (int n = 0; n < 10001; ++n)
    values += std::string(n ? "," : "") + "('big" + std::to_string(n) + "', 'co1', '1000', '2024', '06', 'DR', " +
              "'Grande', '601-01', 'x', 1, 0, 0)";
  Sql("INSERT INTO gl_journals_import_detail (Id, Company, NumUnidenPol, Anio, Mes, Tipo_Poliza, Concepto_Poliza, "
      "Numcta, Concepto_Transaccion, Debe, Haber, Status) VALUES " + values);
  Line("s1", "2000", "", "", "co1", "06");
  const std::string single = Queue("FLB_GLTit", "co1", {"Falbrook", "2024", "06"});
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(single).substr(0, 3), "10|");
  EXPECT_EQ(Count("gl_journals_import_detail", "Status = 10 AND Mes = '06'"), 10001);
  // Lines staged while the row waits: a new journal, and one more line of
  // the journal the first run wrote, which takes it. The next run goes on
  // with the numbers the first left, and still finds these before it closes.
  Line("s2", "1500", "", "", "co1", "06");
  Line("big+", "1000", "", "", "co1", "06");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(single), "70|OK");
  EXPECT_EQ(Count("gl_journals_import_detail", "Status = 10 AND Mes = '06'"), 10004);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Number, ':', Written) ORDER BY Number) FROM (SELECT m.Number, COUNT(*) "
                   "AS Written FROM gl_journals_master m JOIN gl_journals_detail d ON d.Id_Journal = m.Id WHERE "
                   "m.Number IN (1000, 1500, 2000) GROUP BY m.Id) j"),
            "1000:10002,1500:1,2000:1");
}

}  // namespace
}  // namespace brulon::test
