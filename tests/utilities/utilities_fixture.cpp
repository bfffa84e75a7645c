/*
 * Brings the scratch databases, the session and the clock to a known state before a utility test,
 * and seeds and reads back the rows it works on. Set-up empties the tables, then connects the
 * session, logs it in as co1 and hands it to the command process, so a derived set-up adds its own
 * rows after calling this one. Tear-down releases the fixed clock.
 */
#include "utilities_fixture.h"

#include <fstream>
#include <sstream>

namespace brulon::test {

void UtilitiesTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  // A skip or fatal failure in the base set-up returns from that call alone, so it is checked
  // again before scratch_ is used.
  if (IsSkipped() || HasFatalFailure()) return;
  scratch_->Clear(TSchemaDatabase::Company,
                  {"process", "attachments", "electronic_invoice", "electronic_invoice_detail",
                   "electronic_invoice_blacklist", "electronic_invoice_combustibles_conceptos",
                   "electronic_invoice_combustibles_acumulado", "electronic_invoice_whitelist",
                   "sat_estimulos_fiscales_cuotas", "treasury_master", "treasury_detail", "purchases_sales_master",
                   "purchases_sales_detail", "expenses_master", "payroll_paychecks_master", "gl_journals_master",
                   "gl_journals_detail", "gl_balances", "gl_auxiliaries", "items", "contacts_legal_entities",
                   "projects", "taxes", "banks", "business_units", "cost_centers", "database_config"});
  scratch_->Clear(TSchemaDatabase::Global, {"sat_lista_negra_69b", "sat_lista_negra"});
  scratch_->Connect(session_);
  controller_.SetTempDirectory(temp_.Path().string() + "/");
  session_.SetZRKServerController(&controller_);
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
  process_.SetZRKUserSession(&session_);
  // Must stay the same moment as kNow, which the tests compare with Delivery_DateTime.
  SetClockForTests(EncodeDateTime({2024, 4, 2, 9, 30, 15, 0}));
}

void UtilitiesTest::TearDown() { SetClockForTests(std::nullopt); }

// The keyword and parameters enter the statement as they come, so text must bring its own quotes;
// id is quoted here.
void UtilitiesTest::QueueRow(const std::string& id, const std::string& keyword_literal, const std::string& p1,
                             const std::string& p2, const std::string& p3, int status) {
  Sql("INSERT INTO process (Id, Process_Type, Status, Company, Parameters_0, Parameters_1, Parameters_2, "
      "Parameters_3) VALUES ('" + id + "', 'Utils', " + std::to_string(status) + ", 'co1', " + keyword_literal +
      ", " + p1 + ", " + p2 + ", " + p3 + ")");
}

void UtilitiesTest::PaymentsReceipt(const std::string& id) {
  std::ifstream in(std::string(BRULON_FIXTURES_DIR) + "/cfdi/pagos20/001.xml", std::ios::binary);
  std::stringstream xml;
  xml << in.rdbuf();
  ASSERT_EQ(session_.InsertRow("electronic_invoice", {{"Id", id}, {"Company", "co1"}, {"Type_Code", "ECfdi40Pa"},
                                                      {"DateTime", "2023-06-13 10:31:53"}, {"Status", 70},
                                                      {"Status_Process", 0}, {"XML", xml.str()}}),
            "OK");
}

std::string UtilitiesTest::RowState(const std::string& id) {
  // CONCAT_WS drops a NULL argument together with its separator. COALESCE keeps the three fields
  // in place, for instance 10|NULL|NULL.
  return Scalar("SELECT CONCAT_WS('|', COALESCE(CAST(Status AS SIGNED), 'NULL'), COALESCE(Last_Status_Info, 'NULL'), "
                "COALESCE(Delivery_DateTime, 'NULL')) FROM process WHERE Id = '" + id + "'");
}

}  // namespace brulon::test
