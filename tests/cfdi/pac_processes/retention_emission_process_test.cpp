// The retention emission queue: a 'RetPa' document becomes a draft, is
// stamped by the simulator and delivered; retries of connection failures;
// cancellations and refusals copied to the retention document.

#include "cfdi/pac/process_retentions_emission.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "cfdi/pac/process_retentions_invoices.h"
#include "pac_process_fixture.h"
#include "support/queue_check.h"
#include "support/service_log_capture.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

constexpr char kIniPath[] = "/Services/ServiceSATRetencionPago20/IniB64CreateFromDB";
// The tests find these values again in the stamped row: FolioInt as Number, FechaExp as DateTime,
// RfcE as Sender_TaxId. The blanks around 71 must be trimmed for AfterCreateStatus to become the
// row's final status.
const std::string kIni =
    "[Retenciones]\nFolioInt=17\nFechaExp=2024-05-20T10:30:00\nLugarExpRetenc=06600\nCveRetenc=14\n"
    "[Emisor]\nRfcE=EKU9003173C9\nNomDenRazSocE=ESCUELA KEMPER URGATE\nRegimenFiscalE=601\n"
    "[Receptor]\nNacionalidadR=Nacional\nRfcR=XAXX010101000\nNomDenRazSocR=PUBLICO\nDomicilioFiscalR=06600\n"
    "[Periodo]\nMesIni=05\nMesFin=05\nEjercicio=2024\n"
    "[Totales]\nMontoTotOperacion=100\nmontoTotOperacion=100\nMontoTotGrav=100\nMontoTotExent=0\nMontoTotRet=10\n"
    "[Extras]\nAfterCreateStatus= 71 \n";
// Just a root element with its version, without a stamp inside; the cancellation rows need no more
// XML than this.
constexpr char kStamped[] =
    "<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\" Version=\"2.0\"/>";
// Folio, sender, receiver and the last twelve characters of the UUID:
// 99999999-AAAA-BBBB-CCCC-123456789012 ends the name in 123456789012.
constexpr char kDeliveryName[] = "17_EKU9003173C9_XAXX010101000_123456789012";

// Adds a company that can really seal, co5, and the folders for delivery. Tests either let the
// draft process create the receipt or write it with Row, then run emission_ and compare the
// receipt with its retention document.
class RetentionEmissionTest : public PacProcessTest {
 protected:
  void SetUp() override {
    PacProcessTest::SetUp();
    // The base SetUp may have returned early, which leaves the session and the database unusable
    // here.
    if (IsSkipped() || HasFatalFailure()) return;
    // Not among the tables the base fixture clears; files left from another test would upset the
    // count of delivered files.
    scratch_->Clear(kCompany, {"files_outbox"});
    // The real test CSD, so that the receipt's seal verifies.
    const std::string key = ScrambleText(BytesToBase64(FixtureText("csd/EKU9003173C9.key.pem")),
                                         DefaultDecryptSettings().private_key_rotation);
    // The certificate row belongs to co5, but other companies use it as well by naming "csd" as
    // their Certificate_Id.
    Sql("INSERT INTO certificates (Id, Company, Private_XML_Base64, Public_Base64, Number) VALUES ('csd', 'co5', '" +
        key + "', '" + BytesToBase64(FixtureText("csd/EKU9003173C9.cer")) + "', '30001000000500003416')");
    // With an empty PAC key the company follows the entity's Sat_Pac_Cfdi, so a test can move co5
    // to another PAC by updating entities.
    Company("co5", "", "csd");
    controller_.SetTempDirectory(temp_.Path().string());
    controller_.SetInBoxDirectory(inbox_.Path().string());
    emission_.SetZRKUserSession(&session_);
  }
  // Writes a receipt and the document it came from: id "e1" gives the document "doc-e1". Both
  // extra strings start with a comma and must name as many columns as values. kIni is inserted
  // without escaping, so it must stay free of quotes and backslashes.
  void Row(const std::string& id, int status, const std::string& company, const std::string& extra_columns = "",
           const std::string& extra_values = "") {
    Sql("INSERT INTO electronic_invoice (Id, Company, Unique_Id, Type_Code, Status, Source_Text, Source_Type, "
        "Source_Id" + extra_columns + ") VALUES ('" + id + "', '" + company + "', '" + id + "', 'ECfdiRet', " +
        std::to_string(status) + ", '" + kIni + "', 'RetPaIn1', 'doc-" + id + "'" + extra_values + ")");
    // Status 11 is where the draft process leaves a document once its draft exists, so a change
    // from 11 shows what the emission run copied back.
    Sql("INSERT INTO sat_cfdi_retenciones_pagos_master (Id, Company, Type_Code, Status) VALUES ('doc-" + id +
        "', '" + company + "', 'RetPa', 11)");
  }

  TempFolder temp_, inbox_;
  TProcessCfdiRetentionsPaymentsEmission emission_;
};

TEST_F(RetentionEmissionTest, DocumentToDraftToStampedAndDelivered) {
  standin_.Script(kIniPath, TStandinAnswer::Value("\"" + StringToBase64(kIni) + "\""));
  Sql("INSERT INTO sat_cfdi_retenciones_pagos_master (Id, Company, Type_Code, Status, Number) VALUES "
      "('ret1', 'co5', 'RetPa', 10, 1)");
  // Switches are given as both TRUE and true, and either spelling has to count. The folder value
  // reaches the process as two dots and a backslash, and must come out as the folder "_" below
  // ent1/co5.
  session_.ParametersDatabaseSet(
      "[ProcessCfdiRetentionsPaymentsEmission]\nAddPDF_to_DB=TRUE\nAddPDF_to_DB_Files_Outbox=true\n"
      "AddPDF_to_OutboxResult=true\nOutboxResult_Folder=..\\\n");
  // The PDF has to lie in the temp folder under its delivery name before the run. The name can be
  // known ahead because the simulator's UUID is fixed.
  temp_.Write(std::string(kDeliveryName) + ".pdf", "%PDF-1.4 receipt");
  TProcessRetentionsPaymentsInvoices drafts;
  drafts.SetZRKUserSession(&session_);
  drafts.Execute_Bulk();
  EXPECT_EQ(emission_.Execute_Bulk(), "OK");
  // The draft process chose the receipt's Id, so the row is found through its source document.
  const std::string id = Scalar("SELECT Id FROM electronic_invoice WHERE Source_Id = 'ret1'");
  EXPECT_EQ(Column("electronic_invoice", id, "Status"), "71");
  EXPECT_EQ(Column("electronic_invoice", id, "Last_Status"), "OK");
  EXPECT_EQ(Column("electronic_invoice", id, "UUID"), "99999999-AAAA-BBBB-CCCC-123456789012");
  EXPECT_EQ(Column("electronic_invoice", id, "Sender_TaxId"), "EKU9003173C9");
  EXPECT_EQ(Column("electronic_invoice", id, "XML_Version"), "2.0");
  EXPECT_EQ(Column("electronic_invoice", id, "Number"), "17");
  EXPECT_EQ(Column("electronic_invoice", id, "DateTime"), "2024-05-20 10:30:00");
  EXPECT_EQ(Column("electronic_invoice", id, "PDF"), "%PDF-1.4 receipt");
  EXPECT_NE(Column("electronic_invoice", id, "XML").find("tfd:TimbreFiscalDigital"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files_outbox WHERE File_Name LIKE '" + std::string(kDeliveryName) + "%'"),
            "2");
  // ".." is no way out of the company's outbox.
  const std::filesystem::path outbox = inbox_.Path() / "ent1" / "co5" / "_";
  EXPECT_TRUE(std::filesystem::exists(outbox / (std::string(kDeliveryName) + ".pdf")));
  EXPECT_TRUE(std::filesystem::exists(outbox / (std::string(kDeliveryName) + ".xml")));
  // The PDF is moved out of the temp folder, not copied.
  EXPECT_FALSE(std::filesystem::exists(temp_.Path() / (std::string(kDeliveryName) + ".pdf")));
  // The next run closes the document.
  drafts.Execute_Bulk();
  // The first draft run took the document from 10 to 11; the second finds it at 11 and ends it at
  // 70.
  EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "ret1", "Status"), "70");
}

// The outbox folder below the in-box is reached without following a link.
TEST_F(RetentionEmissionTest, ALinkedOutboxFolderGetsNothing) {
  standin_.Script(kIniPath, TStandinAnswer::Value("\"" + StringToBase64(kIni) + "\""));
  Sql("INSERT INTO sat_cfdi_retenciones_pagos_master (Id, Company, Type_Code, Status, Number) VALUES "
      "('ret1', 'co5', 'RetPa', 10, 1)");
  // No OutboxResult_Folder is set here, so delivery goes to the folder "result", which is where
  // the link is placed.
  session_.ParametersDatabaseSet("[ProcessCfdiRetentionsPaymentsEmission]\nAddPDF_to_OutboxResult=true\n");
  temp_.Write(std::string(kDeliveryName) + ".pdf", "%PDF-1.4 receipt");
  TempFolder elsewhere;
  std::filesystem::create_directories(inbox_.Path() / "ent1" / "co5");
  // The parent folders are real and only the last step is a link, so the check has to cover the
  // final folder as well.
  std::filesystem::create_directory_symlink(elsewhere.Path(), inbox_.Path() / "ent1" / "co5" / "result");
  TProcessRetentionsPaymentsInvoices drafts;
  drafts.SetZRKUserSession(&session_);
  drafts.Execute_Bulk();
  emission_.Execute_Bulk();
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  const std::string id = Scalar("SELECT Id FROM electronic_invoice WHERE Source_Id = 'ret1'");
  const std::string last = Column("electronic_invoice", id, "Last_Status");
  // The failed delivery must show in the row, with the folder named relative to the in-box.
  EXPECT_EQ(last.rfind("Error: ", 0), 0u) << last;
  EXPECT_NE(last.find("ent1/co5/result is a link or no folder"), std::string::npos) << last;
}

// One run over rows that each end differently, then a second run half a minute later that shows
// which of them are due again.
TEST_F(RetentionEmissionTest, RetriesRefusalsAndCancellations) {
  // xpdTest at a closed port: a connection failure, retried.
  std::string closed = doubles_.PacIni();
  const std::string xpd = doubles_.Doubles()[1]->Address();
  // Replaces each occurrence of the address. The search resumes one character further on, and the
  // new text does not contain the old address, so the loop ends.
  for (size_t at = closed.find(xpd); at != std::string::npos; at = closed.find(xpd, at + 1))
    closed.replace(at, xpd.size(), "http://127.0.0.1:1");
  // The engine was built in SetUp on this config's environment; the changed INI takes effect
  // without building another.
  config_.SetPacIni(closed);
  Company("co6", "xpdTest", "csd");
  // Five tries are already behind e1, so this failure is its sixth and brings a wait; e2 fails for
  // the first time and is due again at once.
  Row("e1", 10, "co6", ", Retries", ", 5");
  Row("e2", 10, "co6");
  Row("e3", 10, "co1");   // the fake certificate of co1: the seal fails, nothing sent
  // A row at 11 is processed too, but it keeps its status and only gets the OK, where a row at 10
  // would move on to 71.
  Row("e4", 11, "co5");
  Row("c1", 15, "co5", ", XML", ", '" + std::string(kStamped) + "'");
  // This company has no legal_entities row, so the certificate lookup fails before anything can be
  // sent.
  Row("n1", 10, "nocompany");
  // Held in an optional so that the capture can be ended by reset() before the remaining checks.
  std::optional<ServiceLogCapture> log(std::in_place);
  const std::string outcome = emission_.Execute_Bulk();
  // The two rows ended at 9, the receipt and its document, have a line each.
  EXPECT_EQ(log->ErrorLinesWith("ProcessCfdiRetentionsPaymentsEmission row e3 (entity "), 1);
  EXPECT_EQ(log->ErrorLinesWith("ProcessCfdiRetentionsPaymentsEmission document row doc-e3 (entity "), 1);
  EXPECT_EQ(log->ErrorLinesWith("): ErrorDatos "), 2);
  log.reset();
  EXPECT_EQ(Column("electronic_invoice", "e1", "Status"), "10");
  EXPECT_EQ(Column("electronic_invoice", "e1", "Retries"), "6");
  // Sixth failure at 10:00:00 plus one minute.
  EXPECT_EQ(Column("electronic_invoice", "e1", "Next_Retry"), "2024-05-20 10:01:00");
  EXPECT_EQ(Column("electronic_invoice", "e1", "Last_Status"), "Error: T001 Esperando para reintentar");
  // After a first failure the next try is set to the current time, so there is no wait.
  EXPECT_EQ(Column("electronic_invoice", "e2", "Next_Retry"), "2024-05-20 10:00:00");
  EXPECT_EQ(Column("electronic_invoice", "e3", "Status"), "9");
  EXPECT_EQ(Column("electronic_invoice", "e3", "Last_Status").rfind("Error: ErrorDatos ", 0), 0u);
  EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "doc-e3", "Status"), "9");
  EXPECT_EQ(Column("electronic_invoice", "e4", "Status"), "11");
  EXPECT_EQ(Column("electronic_invoice", "e4", "Last_Status"), "OK");
  EXPECT_EQ(Column("electronic_invoice", "c1", "Status"), "75");
  EXPECT_EQ(Column("electronic_invoice", "c1", "Last_Status"), "OK Cancel");
  EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "doc-c1", "Status"), "75");
  // A lookup that fails keeps the row's status.
  EXPECT_EQ(Column("electronic_invoice", "n1", "Status"), "10");
  EXPECT_EQ(Column("electronic_invoice", "n1", "Last_Status"), "Error: Sin certificado");
  // The run's return value carries the retry text behind a bar, where a run without trouble
  // returns a plain OK.
  EXPECT_NE(outcome.find("|Error: T001 Esperando para reintentar"), std::string::npos);

  // e1 waits its minute; a refused cancellation goes back to 70.
  scratch_->Exec(TSchemaDatabase::Global, "UPDATE entities SET Sat_Pac_Cfdi = 'NoSuchPac'");
  Row("c2", 15, "co5", ", XML", ", '" + std::string(kStamped) + "'");
  // 10:00:30 lies before e1's next try at 10:01:00 and after e2's at 10:00:00, so e1 stays at 6
  // retries while e2 goes from 1 to 2.
  SetClockForTests(At(10, 0, 30));
  emission_.Execute_Bulk();
  EXPECT_EQ(Column("electronic_invoice", "e1", "Retries"), "6");
  EXPECT_EQ(Column("electronic_invoice", "e2", "Retries"), "2");
  EXPECT_EQ(Column("electronic_invoice", "c2", "Status"), "70");
  // The PAC layer's answer is kept in the row even though the cancellation was refused.
  EXPECT_EQ(Column("electronic_invoice", "c2", "XML_Cancel").rfind("Answer  DateTime: ", 0), 0u);
  EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "doc-c2", "Status"), "70");
  EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "doc-c2", "Last_Status"), "Error: 998 PAC No Existe");
}

// This answer counts neither as cancelled nor as refused: the receipt stays at 15 to be asked
// again, and its document is left at 11.
TEST_F(RetentionEmissionTest, CancellationAnsweredError1205WaitsAnHour) {
  // Row c3 belongs to co5, which has no PAC key of its own, so this sends its cancellation to the
  // double scripted next.
  scratch_->Exec(TSchemaDatabase::Global, "UPDATE entities SET Sat_Pac_Cfdi = 'dotNET01'");
  Facturador().Script("/timbrado.asmx",
                      TPacDoubleAnswer::Xml(SoapEnvelope11(
                          "<solicitud esValido=\"false\"><EstatusUUID>Error 1205</EstatusUUID></solicitud>")));
  Row("c3", 15, "co5", ", XML", ", '" + std::string(kStamped) + "'");
  emission_.Execute_Bulk();
  EXPECT_EQ(Column("electronic_invoice", "c3", "Status"), "15") << Column("electronic_invoice", "c3", "Last_Status");
  EXPECT_EQ(Column("electronic_invoice", "c3", "Next_Retry"), "2024-05-20 11:00:00");
  EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "doc-c3", "Status"), "11");
  // Forgets the first request, so that the final check sees only what the second run sends.
  Facturador().ClearCalls();
  // One minute before the next try at 11:00 the row must still be passed over.
  SetClockForTests(At(10, 59));
  emission_.Execute_Bulk();
  EXPECT_TRUE(Facturador().Calls().empty());
}

// Every PAC with a test endpoint at a closed port: the same retry, the row
// and its document kept for the next try.
TEST_F(RetentionEmissionTest, AClosedPortIsRetriedOnEveryPac) {
  std::string closed = doubles_.PacIni();
  for (const auto& pac : doubles_.Doubles())
    for (size_t at = closed.find(pac->Address()); at != std::string::npos; at = closed.find(pac->Address(), at + 1))
      closed.replace(at, pac->Address().size(), "http://127.0.0.1:1");
  config_.SetPacIni(closed);
  int n = 0;
  for (const char* key : {"dotNET01", "xpdTest", "reachTest"}) {
    SCOPED_TRACE(key);
    // The company takes n before the id advances it, giving cp0 with k0, then cp1 with k1. Each
    // pass needs a new row, since the earlier ones stay at 10 and are retried along with it.
    const std::string company = "cp" + std::to_string(n), id = "k" + std::to_string(n++);
    Company(company, key, "csd");
    Row(id, 10, company);
    emission_.Execute_Bulk();
    EXPECT_EQ(Column("electronic_invoice", id, "CONCAT_WS('|', Status, Retries, Last_Status)"),
              "10|1|Error: T001 Esperando para reintentar");
    EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "doc-" + id, "Status"), "11");
  }
}

// An answer that says nothing of whether the PAC stamped (a server error,
// a cut or garbage body), before or after it stamped, leaves the receipt
// waiting with a log line of what came; the same receipt is sent again and
// the PAC's "already stamped" answer brings its one stamp back.
TEST_F(RetentionEmissionTest, AnAnswerThatSaysNothingIsAskedAgainAndKeepsTheOneStamp) {
  // The flag after_work tells whether the double stamps first and only its answer is replaced, or
  // the answer comes in place of the stamping. The field logged is text that exactly one error
  // line must contain.
  struct Case {
    const char* name;
    TPacDoubleAnswer answer;
    bool after_work;
    const char* logged;
  };
  // The cut answer arrives with status 200, so only its body shows that something is wrong. The
  // garbage is 10 bytes long, and its two control bytes appear as blanks in the log, which
  // explains the four spaces before "not xml".
  const Case cases[] = {
      {"500 after stamping", TPacDoubleAnswer::Xml("Server Error", 500), true, "HTTP 500 from "},
      {"a cut answer", TPacDoubleAnswer::Xml(SoapEnvelope12("<obtenerTimbradoResult><timbre").substr(0, 120)), true,
       "HTTP 200 from "},
      {"garbage", TPacDoubleAnswer::Xml("\x01\x02 not xml"), true, "10 bytes:    not xml"},
      {"500 before stamping", TPacDoubleAnswer::Xml("", 502), false, "HTTP 502 from "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string company = "cf" + std::to_string(n), id = "f" + std::to_string(n++);
    Company(company, "dotNET01", "csd");
    Row(id, 10, company);
    // Calls are counted per case. Receipts of earlier cases are already at 71 and send nothing
    // more.
    Facturador().ClearCalls();
    // Either script serves one request only, so the second run reaches the double's normal
    // handling.
    if (c.after_work)
      Facturador().ScriptOnceAfterWork("/timbrado.asmx", c.answer);
    else
      Facturador().ScriptOnce("/timbrado.asmx", c.answer);
    std::optional<ServiceLogCapture> log(std::in_place);
    emission_.Execute_Bulk();
    EXPECT_EQ(log->ErrorLinesWith(c.logged), 1);
    log.reset();
    EXPECT_EQ(Column("electronic_invoice", id, "CONCAT_WS('|', Status, Retries, Last_Status)"),
              "10|1|Error: T001 Esperando para reintentar");
    EXPECT_EQ(Column("sat_cfdi_retenciones_pagos_master", "doc-" + id, "Status"), "11");
    // The clock has not moved, but a first failure is due again at once, so this run sends the
    // receipt a second time.
    emission_.Execute_Bulk();
    EXPECT_EQ(Column("electronic_invoice", id, "Status"), "71") << Column("electronic_invoice", id, "Last_Status");
    const std::string uuid = Column("electronic_invoice", id, "UUID");
    EXPECT_EQ(uuid.size(), 36u);
    // Must be an ASSERT, because the next check indexes both calls.
    ASSERT_EQ(Facturador().Calls().size(), 2u);
    // Asked again with the same receipt: the PAC made one stamp.
    EXPECT_EQ(Facturador().Calls()[0].body, Facturador().Calls()[1].body);
  }
}

// A stamp the PAC answered is kept when the row cannot be closed: the next
// cycle closes it from what was recorded and never asks for a second stamp.
// A record of the stamp, or of a cancellation, refused once is written by a
// second try: the PAC is asked once. One receipt that fails by its data ends
// alone; the next is stamped.
TEST_F(RetentionEmissionTest, AStampIsAskedForOnceAndABadReceiptEndsAlone) {
  Company("cx", "xpdTest", "csd");  // a PAC reached over HTTP, its requests counted
  scratch_->Exec(TSchemaDatabase::Global, "UPDATE entities SET Sat_Pac_Cfdi = 'dotNET01'");  // cancels over HTTP
  // Each case fills one of the last two fields and leaves the other empty: refused lists final
  // statuses whose write is turned down, refused_write is a condition on the old and new row.
  struct Case {
    const char* name;
    int status;
    const char* xml;
    const char* refused;
    const char* refused_write;
  };
  // A UUID going from NULL to a value marks the write that records the stamp, which comes apart
  // from the row's final status. The cancellation may end at 75 or 70, so both are listed.
  const Case cases[] = {
      {"the row's end", 10, "", "70, 71, 9", ""},
      {"the stamp's record", 10, "", "", "OLD.UUID IS NULL AND NEW.UUID IS NOT NULL"},
      {"a cancellation's answer", 15, kStamped, "75, 70", ""},
  };
  for (const Case& c : cases) {
    // The query compares only the lengths of UUID and XML_Cancel, so two runs can match even when
    // those texts differ.
    TQueueCheck check(c.name, {"sat_cfdi_retenciones_pagos_master", "files_outbox"},
                      {"SELECT CONCAT_WS('|', Status, LENGTH(UUID), Last_Status, XML_Version, Number, Sat_Pac_Cfdi, "
                       "LENGTH(XML_Cancel)) FROM electronic_invoice"},
                      [&] {
                        // The seeding step also resets the doubles, so that the number of PAC
                        // calls starts from zero with each fresh row.
                        for (const auto& pac : doubles_.Doubles()) pac->ClearCalls();
                        // A case without XML leaves the column out, so it is not set to an empty
                        // string.
                        if (*c.xml)
                          Row("e1", c.status, "cx", ", XML", ", '" + std::string(c.xml) + "'");
                        else
                          Row("e1", c.status, "cx");
                      },
                      [&] { emission_.Execute_Bulk(); });
    check.queue_table = "electronic_invoice";
    check.final_statuses = c.refused;
    check.refused_write = c.refused_write;
    // A repeated request to a PAC would not show in the tables, so the requests at all doubles are
    // added up and compared as well.
    check.outside = [&] {
      size_t calls = 0;
      for (const auto& pac : doubles_.Doubles()) calls += pac->Calls().size();
      return std::to_string(calls) + " PAC calls";
    };
    ExpectDoneOnce(*scratch_, check);
  }

  // Removes the receipt of the last case, which the next runs would otherwise find in the queue.
  Sql("DELETE FROM electronic_invoice");
  ExpectBadRowEndsAlone(*scratch_, {"retention emission",
                                    [&] {
                                      Row("a1", 10, "co1");  // a certificate that cannot seal
                                      // Co5 has a real certificate and follows the entity's key,
                                      // changed to dotNET01 above, so this receipt is stamped
                                      // although a1 fails in the same run.
                                      Row("b1", 10, "co5");
                                    },
                                    [&] { emission_.Execute_Bulk(); },
                                    {{"SELECT CONCAT(Status, '|', Last_Status) FROM electronic_invoice WHERE Id = 'a1'",
                                      "9|Error: ErrorDatos *"},
                                     {"SELECT CONCAT(Status, '|', Last_Status) FROM electronic_invoice WHERE Id = 'b1'",
                                      "71|OK"}}});
}

}  // namespace
}  // namespace brulon::test
