// The staged journal export: FLB_GLTit2 writes the month's masters at 5 and
// queues FLB_GLTit4, which writes lines, documents and payments set-based
// and releases the masters to 10, within the row's company.
#include <string>

#include <gtest/gtest.h>

#include "falbrook_fixture.h"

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
    if (!IsSkipped()) {
      Sql("DROP TRIGGER IF EXISTS export_broken");
      // Whatever a test did: every exported line has one journal line of its
      // company, every journal line its master, no line number twice.
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_import_detail i WHERE i.Status = 10 AND (SELECT COUNT(*) "
                       "FROM gl_journals_detail d WHERE d.Id = i.Id AND d.Company = i.Company) <> 1"),
                "0");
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

}  // namespace
}  // namespace brulon::test
