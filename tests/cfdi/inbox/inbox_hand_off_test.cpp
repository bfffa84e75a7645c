// Received CFDI rows handed to the API server stand-in.
#include "cfdi/inbox/inbox_hand_off.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "api_standin/api_standin.h"
#include "base/base64.h"
#include "cfdi/inbox/inbox_upload.h"
#include "inbox_fixture.h"
#include "support/queue_check.h"
#include "net/rest_client.h"

namespace brulon::test {
namespace {

// Answers are scripted and calls are read back by these paths, so a document sent to the wrong
// operation shows up in the wrong count.
constexpr std::string_view kAdd33 = "/Services/ServiceCFDI/CfdiAddCfdi33";
constexpr std::string_view kAdd40 = "/Services/ServiceCFDI/CfdiAddCfdi40";

std::string Cfdi(const std::string& version, const std::string& emitter = "Proveedor") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/" +
         std::string(version == "3.2" ? "3" : version == "3.3" ? "3" : "4") + "\" " +
         (version == "3.2" ? "version" : "Version") + "=\"" + version + "\"><cfdi:Emisor Nombre=\"" + emitter +
         "\"/></cfdi:Comprobante>";
}

class InboxHandOffTest : public InboxTest {
 protected:
  void SetUp() override {
    InboxTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it is tested
    // again here before the session is used.
    if (IsSkipped() || HasFatalFailure()) return;
    standin_.SetMasterPin("pin-1");
    standin_.SetRequireToken(true);
    standin_.Start();
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-1\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    // Both limits lie well under the 2500 ms delay of the time-out test, which therefore runs into
    // them without a long wait.
    session_.RestClient().SetSettings({std::chrono::milliseconds(400), std::chrono::milliseconds(1200)});
    session_.RestClient().SetHost(standin_.Host());
    // The standing answer for both operations; a ScriptOnce answer goes before it and is used up
    // by one call.
    auto registered = [](const TRecordedCall&) { return TStandinAnswer::Json(R"({"value":"ei0000001"})"); };
    standin_.Script(std::string(kAdd33), registered);
    standin_.Script(std::string(kAdd40), registered);
  }

  // All rows get the same upload time, so they are taken in Id order unless a test updates that
  // time. The text travels as Base64 inside the statement, which keeps quotes and non-ASCII bytes
  // of the XML intact.
  void Row(const std::string& id, const std::string& company, const std::string& compression,
           const std::string& text, const std::string& action = "CFDValidate") {
    Sql("INSERT INTO files_inbox (Id, Company, Action, File_Compression, File_Text, Status, Upload_DateTime) VALUES ('" +
        id + "', '" + company + "', '" + action + "', '" + compression + "', FROM_BASE64('" + BytesToBase64(text) +
        "'), 10, '2024-06-03 09:00:00')");
  }
  // The CFDI batch's answer: empty, unless the server could not be reached.
  std::string Run() {
    TprocessInBoxValidation_SendToEInvoice process;
    process.SetZRKUserSession(&session_);
    const std::string answer = process.Execute_Bulk();
    EXPECT_EQ(process.Execute_Bulk_PDF(), "");
    return answer;
  }
  // IFNULL keeps a row without Last_Status readable, as CONCAT with a NULL would make the whole
  // result NULL.
  std::string Outcome(const std::string& id) {
    return Scalar("SELECT CONCAT(Status, ' ', IFNULL(Last_Status, '')) FROM files_inbox WHERE Id = '" + id + "'");
  }

  TApiStandin standin_;
};

TEST_F(InboxHandOffTest, EachVersionGoesToItsOperationWithItsCompanysToken) {
  // A MIME line of 76 characters holds 57 bytes, so this text is sure to span several lines.
  const std::string mime = MimeBase64(Cfdi("4.0") + std::string(100, ' '));
  // The session is logged into co1, so a co2 token on this call proves that the company comes from
  // the row.
  Row("r40", "co2", "b64", mime);
  Row("r33b", "co1", "", "(B64)" + BytesToBase64(Cfdi("3.3")));
  Row("r33", "co1", "", Cfdi("3.3", "Café"));
  Row("r32", "co1", "", Cfdi("3.2"));
  Row("pdf", "co1", "b64", "JVBERi0=", "PDFValidate");
  EXPECT_EQ(Run(), "");

  auto calls40 = standin_.CallsTo(kAdd40);
  ASSERT_EQ(calls40.size(), 1u);
  EXPECT_EQ(calls40[0].parameters["XmlB64"], mime);  // the stored text, line breaks and all
  EXPECT_EQ(calls40[0].token_company, "co2");
  EXPECT_EQ(calls40[0].token_entity, "ent1");
  auto calls33 = standin_.CallsTo(kAdd33);
  ASSERT_EQ(calls33.size(), 2u);
  // r33b was inserted first, yet r33 is sent first: their upload times are equal and "r33" sorts
  // before "r33b".
  EXPECT_EQ(Base64ToBytes(calls33[0].parameters["XmlB64"]) + "|" + Base64ToBytes(calls33[1].parameters["XmlB64"]),
            Cfdi("3.3", "Café") + "|" + Cfdi("3.3"));  // by upload time, then id
  EXPECT_EQ(calls33[0].token_company, "co1");

  EXPECT_EQ(Outcome("r40"), R"(70 OK EI_Id: {"value":"ei0000001"})");
  EXPECT_EQ(Outcome("r33"), R"(70 OK EI_Id: {"value":"ei0000001"})");
  // The 3.2 row ends without a call, as the counts above leave no room for one.
  EXPECT_EQ(Outcome("r32"), "9 Error: ");
  EXPECT_EQ(Outcome("pdf"), "70 OK");
}

TEST_F(InboxHandOffTest, RefusalsErrorsAndAnUnreachableServer) {
  // One-time answers are used in call order, so the upload times 08:00, 08:30 and 09:00 pair a, b
  // and c with them.
  standin_.ScriptOnce(std::string(kAdd33), TStandinAnswer::Json(R"({"error":{"code":"1","message":"Timeout"}})"));
  // The word "Error" inside a value must not be taken for a refusal.
  standin_.ScriptOnce(std::string(kAdd33), TStandinAnswer::Json(R"({"value":{"Emisor":"Error S.A."}})"));
  standin_.ScriptOnce(std::string(kAdd33), TStandinAnswer::Error(500, "database down"));
  Row("a", "co1", "", Cfdi("3.3"));
  Sql("UPDATE files_inbox SET Upload_DateTime = '2024-06-03 08:00:00' WHERE Id = 'a'");
  Row("b", "co1", "", Cfdi("3.3"));
  Sql("UPDATE files_inbox SET Upload_DateTime = '2024-06-03 08:30:00' WHERE Id = 'b'");
  Row("c", "co1", "", Cfdi("3.3"));
  Run();
  EXPECT_EQ(Outcome("a"), "9 Error: Timeout");
  EXPECT_EQ(Outcome("b"), R"(70 OK EI_Id: {"value":{"Emisor":"Error S.A."}})");
  // A server error, unlike a refusal, leaves the row at 10 to be tried again.
  EXPECT_EQ(Outcome("c").substr(0, 10), "10 Error: ");
  // The next try is set about half an hour ahead; 1700 seconds leaves slack for the time the test
  // itself takes.
  EXPECT_EQ(Scalar("SELECT CONCAT(Retries, ' ', Next_Retry > NOW() + INTERVAL 1700 SECOND) FROM files_inbox "
                   "WHERE Id = 'c'"),
            "1 1");
  // The 99th retry that fails gives the row up.
  Sql("UPDATE files_inbox SET Next_Retry = NULL, Retries = 98 WHERE Id = 'c'");
  standin_.ScriptOnce(std::string(kAdd33), TStandinAnswer::Error(500, "database down"));
  Run();
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, ' ', Retries) FROM files_inbox WHERE Id = 'c'"), "9 99");
  // Puts the given-up row back in the queue with a retry time still ahead.
  Sql("UPDATE files_inbox SET Status = 10, Retries = 1, Next_Retry = NOW() + INTERVAL 1800 SECOND WHERE Id = 'c'");

  // Not due yet: the next cycle leaves it.
  standin_.ClearCalls();
  Run();
  EXPECT_TRUE(standin_.CallsTo(kAdd33).empty());

  // The server gone: no row changes.
  Sql("UPDATE files_inbox SET Next_Retry = NULL");
  Row("d", "co1", "", Cfdi("4.0"));
  const std::string before = Scalar("SELECT GROUP_CONCAT(CONCAT_WS(' ', Id, Status, Last_Status, Retries) "
                                    "ORDER BY Id) FROM files_inbox");
  standin_.Stop();
  EXPECT_EQ(Run().substr(0, 7), "Error: ");
  // Retries is part of the comparison, so an unreachable server must not use up a row's attempts.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(' ', Id, Status, Last_Status, Retries) ORDER BY Id) FROM "
                   "files_inbox"),
            before);
}

// A row whose hand-off times out is retried later; the rows behind it are
// handed off in the same cycle.
TEST_F(InboxHandOffTest, ATimeOutEndsOnlyItsRow) {
  TStandinAnswer slow = TStandinAnswer::Json(R"({"value":"late"})");
  slow.delay = std::chrono::milliseconds(2500);
  standin_.ScriptOnce(std::string(kAdd33), slow);
  Row("a", "co1", "", Cfdi("3.3"));
  // The earlier time makes this row take the slow answer, with b and c behind it.
  Sql("UPDATE files_inbox SET Upload_DateTime = '2024-06-03 08:00:00' WHERE Id = 'a'");
  Row("b", "co1", "", Cfdi("3.3"));
  Row("c", "co1", "", Cfdi("4.0"));
  // Empty, because a time-out of one call does not count as an unreachable server.
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(Outcome("a").substr(0, 10), "10 Error: ");
  EXPECT_EQ(Scalar("SELECT Retries FROM files_inbox WHERE Id = 'a'"), "1");
  EXPECT_EQ(Outcome("b"), R"(70 OK EI_Id: {"value":"ei0000001"})");
  EXPECT_EQ(Outcome("c"), R"(70 OK EI_Id: {"value":"ei0000001"})");
}

TEST_F(InboxHandOffTest, OneCycleTakesAHundredRows) {
  // Ids run from n1000 to n1100, all of one length, so text order equals number order.
  for (int i = 0; i < 101; ++i) Row("n" + std::to_string(1000 + i), "co1", "", Cfdi("3.3"));
  Run();
  EXPECT_EQ(standin_.CallsTo(kAdd33).size(), 100u);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files_inbox WHERE Status = 10"), "1");
}

// A row that fails by its own data (a version the server does not take)
// ends alone at 9 while the row after it is handed off.
TEST_F(InboxHandOffTest, ABadRowEndsAloneAndTheNextIsHandedOff) {
  ExpectBadRowEndsAlone(*scratch_, {"a 3.2 CFDI before a 3.3 one",
                                    [&] {
                                      // With equal upload times a32 sorts before b33, so the bad
                                      // row is met first.
                                      Row("a32", "co1", "", Cfdi("3.2"));
                                      Row("b33", "co1", "", Cfdi("3.3"));
                                    },
                                    [&] { Run(); },
                                    {{"SELECT GROUP_CONCAT(CONCAT_WS(' ', Id, Status, Last_Status) ORDER BY Id "
                                      "SEPARATOR ' / ') FROM files_inbox",
                                      R"(a32 9 Error:  / b33 70 OK EI_Id: {"value":"ei0000001"})"}}});
}

// The registration reaches the server before the row's end: a row whose end
// is refused once is ended by the next cycle with the answer of the first
// call, and the server is asked once. A refused CFDI is asked again (nothing
// was registered), with the same outcome.
TEST_F(InboxHandOffTest, ARefusedEndRegistersTheCfdiOnce) {
  TQueueCheck check("a registered and a refused CFDI", {}, {"SELECT GROUP_CONCAT(CONCAT_WS(' ', Id, Status, "
                                                           "Last_Status) ORDER BY Id SEPARATOR ' / ') FROM files_inbox"},
                    [&] {
                      // Calls are cleared with each seeding, so the count below covers only the
                      // cycles that follow it.
                      standin_.ClearCalls();
                      Row("a40", "co1", "", Cfdi("4.0"));
                    },
                    [&] { Run(); });
  check.queue_table = "files_inbox";
  // Adds the number of calls to what is compared, which catches a second registration that the
  // table alone would not show.
  check.outside = [&] { return std::to_string(standin_.CallsTo(kAdd40).size()) + " registrations"; };
  ExpectDoneOnce(*scratch_, check);

  // A standing answer, since the refused CFDI may be asked more than once.
  standin_.Script(std::string(kAdd33), TStandinAnswer::Json(R"({"error":{"code":"1","message":"Duplicado"}})"));
  TQueueCheck refused("a refused CFDI", {}, {"SELECT CONCAT_WS(' ', Status, Last_Status) FROM files_inbox"},
                      [&] { Row("r33", "co1", "", Cfdi("3.3")); }, [&] { Run(); });
  // No call count is set for this check, because asking again is allowed here and only the row's
  // outcome must match.
  refused.queue_table = "files_inbox";
  ExpectDoneOnce(*scratch_, refused);
}

}  // namespace
}  // namespace brulon::test
