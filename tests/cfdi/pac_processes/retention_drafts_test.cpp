// Retention documents to drafts: the status table, the draft written once
// per document, the API's INI stored as the draft's source.

#include "cfdi/pac/process_retentions_invoices.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "pac_process_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

constexpr char kIniPath[] = "/Services/ServiceSATRetencionPago20/IniB64CreateFromDB";

class RetentionDraftsTest : public PacProcessTest {
 protected:
  void Document(const std::string& id, int status, int number) {
    Sql("INSERT INTO sat_cfdi_retenciones_pagos_master (Id, Company, Type_Code, Status, Number) VALUES ('" + id +
        "', 'co1', 'RetPa', " + std::to_string(status) + ", " + std::to_string(number) + ")");
  }
  TProcessRetentionsPaymentsInvoices drafts_;
};

TEST_F(RetentionDraftsTest, StatusTable) {
  standin_.Script(kIniPath, [](const TRecordedCall& call) {
    const std::string id = call.parameters.at("IdDocument");
    // Document d14's INI names its unique id; the others have none.
    const std::string ini = "[Retenciones]\nFolioInt=" + id + (id == "d14" ? "\nIdUnico=U14\n" : "\n");
    return TStandinAnswer::Value("\"" + StringToBase64(ini) + "\"");
  });
  struct Case {
    const char* id;
    int status;
    const char* new_status;
    const char* last_status;
  } cases[] = {
      {"d10", 10, "11", "Create Retention Invoice:OK"}, {"d11", 11, "70", "OK"}, {"d12", 12, "70", "OK"},
      {"d13", 13, "9", ""}, {"d14", 14, "70", "Create Retention Invoice:OK"}, {"d15", 15, "9", ""},
  };
  int number = 0;
  for (const Case& c : cases) Document(c.id, c.status, ++number);
  // A stamped draft of d14 stays as it is.
  Sql("INSERT INTO electronic_invoice (Id, Company, Unique_Id, Type_Code, Status, Source_Text) VALUES "
      "('eu14', 'co1', 'U14', 'ECfdiRet', 70, 'stamped')");
  drafts_.SetZRKUserSession(&session_);
  drafts_.Execute_Bulk();
  for (const Case& c : cases) {
    EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", c.id, "Status"), c.new_status) << c.id;
    EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", c.id, "Last_Status"), c.last_status) << c.id;
  }
  EXPECT_EQ(standin_.CallsTo(kIniPath).size(), 2u);
  EXPECT_EQ(Scalar("SELECT CONCAT(Type_Code, ' ', Source_Type, ' ', Source_Id, ' ', Status, ' ', Source_Text) FROM "
                   "electronic_invoice WHERE Unique_Id = 'd10'"),
            "ECfdiRet RetPaIn1 d10 10 [Retenciones]\nFolioInt=d10\n");
  EXPECT_EQ(Column("electronic_invoice", "eu14", "Source_Text"), "stamped");

  // Reset to 10, the document refreshes its one draft (still below 10 only).
  Sql("UPDATE electronic_invoice SET Status = 0 WHERE Unique_Id = 'd10'");
  Sql("UPDATE sat_cfdi_retenciones_pagos_master SET Status = 10 WHERE Id = 'd10'");
  drafts_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice WHERE Source_Id = 'd10'"), "1");
  EXPECT_EQ(Scalar("SELECT Status FROM electronic_invoice WHERE Source_Id = 'd10'"), "10");
}

TEST_F(RetentionDraftsTest, ApiFailureAndBatchOrder) {
  standin_.Script(kIniPath, TStandinAnswer::Error(500, "no INI"));
  for (int n = 1; n <= 101; ++n) Document("b" + std::to_string(n), n == 1 ? 10 : 12, n);
  drafts_.SetZRKUserSession(&session_);
  drafts_.Execute_Bulk();
  EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "b1", "Status"), "9");
  EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "b1", "Last_Status").rfind("Error: except ", 0), 0u);
  EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "b100", "Status"), "70");
  EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "b101", "Status"), "12");  // beyond the batch of 100
}

// The database goes away while a document's draft is written: the document
// stays at 10 instead of ending at 9, and the next cycle writes one draft.
TEST_F(RetentionDraftsTest, ADocumentWaitsWhileTheDatabaseIsAway) {
  standin_.Script(kIniPath, [](const TRecordedCall& call) {
    return TStandinAnswer::Value("\"" + StringToBase64("[Retenciones]\nFolioInt=" + call.parameters.at("IdDocument") +
                                                       "\n") + "\"");
  });
  drafts_.SetZRKUserSession(&session_);
  ExpectWaitsWhileTheDatabaseIsAway(
      *scratch_, {"retention drafts",
                  [&] {
                    Sql("DELETE FROM sat_cfdi_retenciones_pagos_master");
                    Sql("DELETE FROM electronic_invoice");
                    Document("d1", 10, 1);
                  },
                  [&] { drafts_.Execute_Bulk(); }, "electronic_invoice", "INSERT",
                  "SELECT CONCAT(Status, '|', (SELECT COUNT(*) FROM electronic_invoice)) FROM "
                  "sat_cfdi_retenciones_pagos_master WHERE Id = 'd1'",
                  "10|0", "11|1"});
}

// A document whose end is refused finds its draft on the next cycle: one
// draft, the document ended once. One document the API server cannot make an
// INI of ends alone; the next gets its draft.
TEST_F(RetentionDraftsTest, ADraftIsWrittenOnceAndABadDocumentEndsAlone) {
  standin_.Script(kIniPath, [](const TRecordedCall& call) {
    const std::string id = call.parameters.at("IdDocument");
    if (id == "bad") return TStandinAnswer::Error(500, "no INI");
    return TStandinAnswer::Value("\"" + StringToBase64("[Retenciones]\nFolioInt=" + id + "\n") + "\"");
  });
  drafts_.SetZRKUserSession(&session_);
  TQueueCheck check("retention drafts", {"electronic_invoice"},
                    {"SELECT GROUP_CONCAT(CONCAT_WS('|', Unique_Id, Status, Source_Id)) FROM electronic_invoice",
                     "SELECT GROUP_CONCAT(Last_Status) FROM sat_cfdi_retenciones_pagos_master"},
                    [&] { Document("d1", 10, 1); }, [&] { drafts_.Execute_Bulk(); });
  check.queue_table = "sat_cfdi_retenciones_pagos_master";
  check.final_statuses = "11, 70, 9";
  ExpectDoneOnce(*scratch_, check);

  Sql("DELETE FROM sat_cfdi_retenciones_pagos_master");
  Sql("DELETE FROM electronic_invoice");
  ExpectBadRowEndsAlone(*scratch_, {"retention drafts", [&] {
                                      Document("bad", 10, 1);
                                      Document("good", 10, 2);
                                    },
                                    [&] { drafts_.Execute_Bulk(); },
                                    {{"SELECT CONCAT(Status, '|', Last_Status) FROM "
                                      "sat_cfdi_retenciones_pagos_master WHERE Id = 'bad'",
                                      "9|Error: except *"},
                                     {"SELECT Status FROM sat_cfdi_retenciones_pagos_master WHERE Id = 'good'", "11"},
                                     {"SELECT COUNT(*) FROM electronic_invoice WHERE Source_Id = 'good'", "1"}}});
}

}  // namespace
}  // namespace brulon::test
