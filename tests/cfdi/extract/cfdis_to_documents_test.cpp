// CFDIs of ZIP archives made into documents through the API stand-in: the
// calls and their order, the row's log character for character, each
// message of the log, the duplicate test and the grouping parameter.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_standin/api_standin.h"
#include "base/base64.h"
#include "cfdi/extract/process_cfdis_to_si_pi.h"
#include "extract_fixture.h"
#include "net/rest_client.h"
#include "office/zip_helpers.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// These paths do double duty: Script hangs an answer on one of them and CallsTo picks the recorded
// calls by the same text, so a test and its scripted server agree only while both use the
// constant.
constexpr const char* kDownload = "/Services/ServiceFile/AttachmentsDownloadB64";
constexpr const char* kUpload = "/Services/ServiceFile/AttachmentsUploadB64";
constexpr const char* kAdd40 = "/Services/ServiceCFDI/CfdiAddCfdi40";
constexpr const char* kAdd33 = "/Services/ServiceCFDI/CfdiAddCfdi33";
constexpr const char* kCreate = "/Services/ServicePS/DocumentCreate";
constexpr const char* kAddToDocument40 = "/Services/ServicePS/DocumentAddCfdi40";
constexpr const char* kCalc = "/Services/ServicePS/DocumentCalc";
constexpr const char* kClose = "/Services/ServicePS/DocumentClose";

// A CFDI of `version` and kind `kind`; its Folio names the UUID the
// stand-in gives it.
std::string Cfdi(const std::string& folio, const std::string& kind = "I", const std::string& version = "4.0") {
  // Only "4.0" gets the cfd/4 namespace. Any other version falls to cfd/3, so the "3.2" sample
  // differs from a 3.3 one by its Version attribute alone.
  const std::string ns = version == "4.0" ? "http://www.sat.gob.mx/cfd/4" : "http://www.sat.gob.mx/cfd/3";
  // The one line feed stands right after the 38 characters of the XML declaration, at index 38.
  // CallsInOrderAndTheLogAttached relies on that position when it rebuilds the uploaded text.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante xmlns:cfdi=\"" + ns + "\" Version=\"" +
         version + "\" Folio=\"" + folio + "\" TipoDeComprobante=\"" + kind + "\"/>";
}

// Gives the text between the first `start` and the next `end`: with Folio=" and a quote as the
// marks, Folio="F1" gives F1. Without `start` the answer is empty; without `end` the count handed
// to substr is too large and is clamped, so the rest of the text comes back.
std::string Between(const std::string& text, const std::string& start, const std::string& end) {
  const size_t from = text.find(start);
  if (from == std::string::npos) return "";
  // The search begins behind `start`, since that mark may itself hold the `end` text, as Folio="
  // holds the closing quote.
  const size_t to = text.find(end, from + start.size());
  return text.substr(from + start.size(), to - from - start.size());
}

class CfdisToDocuments : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function only. Without this
    // check the lines below would go on to use a scratch server that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    // documents_ restarts at 0 with each test, so the ids psm1, psm2 and so on come round again,
    // and documents left by an earlier test would mix with the new ones.
    scratch_->Clear(TSchemaDatabase::Company, {"purchases_sales_master", "purchases_sales_detail"});
    standin_.Start();
    standin_.SetMasterPin("pin-1");
    // The PIN written here has to equal the one given to SetMasterPin above, and the file must
    // exist before SetConfigDirectory points the controller at its folder.
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-1\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
    process_.SetZRKUserSession(&session_);
    // The server's side: CFDIs stored in electronic_invoice, documents in
    // purchases_sales_master with lines that name the CFDI.
    standin_.Script(kDownload, [this](const TRecordedCall& call) {
      // The answer is a JSON string, hence the quotes around the Base64 text. zips_ is read when
      // the call comes in, not when it is scripted, so a test can swap an archive's bytes after
      // Attach.
      return TStandinAnswer::Value("\"" + BytesToBase64(zips_[call.parameters.at("FileId")]) + "\"");
    });
    standin_.Script(kAdd40, [this](const TRecordedCall& call) { return AddCfdi(call); });
    standin_.Script(kAdd33, [this](const TRecordedCall& call) { return AddCfdi(call); });
    standin_.Script(kCreate, [this](const TRecordedCall& call) {
      // The counter goes up here, before Number is worked out below: the first document is psm1
      // with Number 1234 (1233 + 1), which the duplicate message later shows as PI1234.
      const std::string id = "psm" + std::to_string(++documents_);
      Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status) VALUES ('" + id + "', 'co1', '" +
          call.parameters.at("TypeCode") + "', " + std::to_string(1233 + documents_) + ", 0)");
      return TStandinAnswer::Value("\"" + id + "\"");
    });
    standin_.Script(kAddToDocument40, [this](const TRecordedCall& call) {
      // This line row ties the document to the CFDI, and the duplicate test depends on it. Its id
      // is the document's with an l in front, lpsm1 for psm1, so a document can take one CFDI here
      // before the id repeats.
      Sql("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, SAT_Cfdi_Id) VALUES ('l" +
          call.parameters.at("To_PSM_Id") + "', 'co1', '" + call.parameters.at("To_PSM_Id") + "', '" +
          call.parameters.at("From_Cfdi_Id") + "')");
      return TStandinAnswer::Json("{\"result\": true}");
    });
    // These three are standing answers that write nothing to the database. An uploaded file can be
    // seen only in the recorded calls unless a test calls UploadsServeTheirFiles.
    standin_.Script(kCalc, TStandinAnswer::Json("{}"));
    standin_.Script(kClose, TStandinAnswer::Json("{\"result\": true}"));
    standin_.Script(kUpload, TStandinAnswer::Json("{}"));
  }

  // The sample XML holds no UUID, so it is made from the Folio: F1 gives uuid-F1. Each call adds a
  // new invoice row, even for a UUID already stored, so sending D1 twice leaves two ids with the
  // same uuid-D1, as the duplicate tests need.
  TStandinAnswer AddCfdi(const TRecordedCall& call) {
    const std::string xml = Base64ToString(call.parameters.at("XmlB64"));
    const std::string uuid = "uuid-" + Between(xml, "Folio=\"", "\"");
    const std::string id = "ei" + std::to_string(++cfdis_);
    Sql("INSERT INTO electronic_invoice (Id, Company, UUID) VALUES ('" + id + "', 'co1', '" + uuid + "')");
    return TStandinAnswer::Json("{\"UUID\": \"" + uuid + "\", \"value\": \"" + id + "\"}");
  }

  // `type_literal` goes into the statement as SQL text, with its own quotes, so that a caller can
  // pass NULL as well as 'PI'. Status 10 is the waiting state that a run picks up.
  void Row(const std::string& id, const std::string& type_literal) {
    Sql("INSERT INTO process (Id, Company, Process_Type, Status, Parameters_0) VALUES ('" + id +
        "', 'co1', 'CFDIZ2PS', 10, " + type_literal + ")");
  }
  // Stores the two halves of an attachment under one id: the bytes in zips_, which the download
  // serves, and the attachments row, which links them to the process row. The empty archive is 22
  // bytes long, the 4-byte signature and 18 zero bytes.
  void Attach(const std::string& row, const std::string& id, const std::string& name,
              const std::vector<TZipEntry>& entries, const std::string& type = "std") {
    // An archive without entries is its end record alone.
    zips_[id] = entries.empty() ? std::string("PK\x05\x06", 4) + std::string(18, '\0') : WriteZipEntries(entries);
    Sql("INSERT INTO attachments (Id, Company, Link_Id, File_Name, File_Type) VALUES ('" + id + "', 'co1', '" + row +
        "', '" + name + "', '" + type + "')");
  }
  std::string State(const std::string& id) {
    // CONCAT_WS drops NULL arguments, so each nullable column is turned into a word first;
    // otherwise the later fields would move up and a missing value could pass for another one. A
    // row that has not been touched reads 10|NULL|NULL|undelivered.
    return Scalar("SELECT CONCAT_WS('|', CAST(Status AS SIGNED), COALESCE(Last_Status_Info, 'NULL'), "
                  "COALESCE(CAST(Process_Time AS SIGNED), 'NULL'), IF(Delivery_DateTime IS NULL, 'undelivered', "
                  "'delivered')) FROM process WHERE Id = '" + id + "'");
  }
  // The text of the last log uploaded for row `id`.
  std::string Log(const std::string& id) {
    std::string log;
    // Document files go through the same upload path, so Link_Source tells the log apart from
    // them. Each match overwrites the one before, which leaves the last, and no match leaves an
    // empty string.
    for (const TRecordedCall& call : standin_.CallsTo(kUpload))
      if (call.parameters.at("Link_Source") == "process" && call.parameters.at("Link_Id") == id)
        log = Base64ToString(call.parameters.at("FileB64"));
    return log;
  }
  // The server's side of an upload: an attachments row the download serves.
  void UploadsServeTheirFiles() {
    // Replaces the standing answer of SetUp. The tests that look for logs in the attachments table
    // call it first, since the plain answer adds no row there.
    standin_.Script(kUpload, [this](const TRecordedCall& call) { return ServeUpload(call); });
  }
  TStandinAnswer ServeUpload(const TRecordedCall& call) {
    // The id joins the new row to its bytes in zips_, so a log found by SQL can be read back
    // through the same map.
    const std::string id = "up" + std::to_string(++uploads_);
    zips_[id] = Base64ToBytes(call.parameters.at("FileB64"));
    Sql("INSERT INTO attachments (Id, Company, Link_Id, File_Name, File_Type) VALUES ('" + id + "', 'co1', '" +
        call.parameters.at("Link_Id") + "', '" + call.parameters.at("FileName") + "', 'txt')");
    return TStandinAnswer::Json("{}");
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const TRecordedCall& call : standin_.Calls()) paths.push_back(call.path);
    return paths;
  }

  TApiStandin standin_;
  TprocessCFDIs_to_SI_PI process_;
  // Archive or log bytes by attachment id. Indexing an unknown id adds an empty entry instead of
  // failing.
  std::map<std::string, std::string> zips_;
  // Numbers for the ids ei, psm and up. They run on through all the runs of one test, unless the
  // test sets one back.
  int cfdis_ = 0, documents_ = 0, uploads_ = 0;
};

TEST_F(CfdisToDocuments, CallsInOrderAndTheLogAttached) {
  Row("r1", "'PI'");
  // One entry that becomes a document and one that cannot, so that a single run shows both blocks
  // of the log.
  Attach("r1", "at1", "FACTURAS.ZIP", {{"a/INV1.xml", Cfdi("F1")}, {"b.pdf", "%PDF"}});
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  // The first upload puts the XML on its new document, before the CFDI is added to it; the second
  // is the log and comes last, once the document is closed. The PDF causes no call at all.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/Auth/AuthTokens/TokenCreate", kDownload, kAdd40, kCreate, kUpload,
                                               kAddToDocument40, kCalc, kClose, kUpload}));
  for (const TRecordedCall& call : standin_.Calls())
    if (call.path != "/Auth/AuthTokens/TokenCreate") {
      EXPECT_EQ(call.token_company, "co1") << call.path;
    }
  // The first count takes in each entry of the archive, the refused one too. The slash of
  // a/INV1.xml is logged as a backslash, and each block ends with two empty lines.
  EXPECT_EQ(Log("r1"),
            "Archivos procesados: (2) ----------\r\na\\INV1.xml\r\nb.pdf\r\n\r\n\r\n"
            "Errores: (1) ----------\r\nerror: b.pdf no se proceso el archivo\r\n\r\n\r\n");
  const TRecordedCall upload = standin_.CallsTo(kUpload).back();
  EXPECT_TRUE(upload.parameters.at("FileName").starts_with("log_"));
  EXPECT_TRUE(upload.parameters.at("FileName").ends_with(".txt"));
  // One refused entry is enough to end the row at 9, though the other became a document. A run
  // without errors ends at 70|OK instead.
  EXPECT_EQ(State("r1"), "9|Log anexo|0|delivered");
  // The CFDI went up as text lines ending with CR LF, and to its document.
  const TRecordedCall add = standin_.CallsTo(kAdd40).front();
  // Index 38 is the line feed after the XML declaration. Turning it into CR LF and adding another
  // pair at the end gives the text sent: F1 went in with a lone line feed and no final one.
  EXPECT_EQ(Base64ToString(add.parameters.at("XmlB64")), Cfdi("F1").replace(38, 1, "\r\n") + "\r\n");
  const TRecordedCall to_document = standin_.CallsTo(kAddToDocument40).front();
  EXPECT_EQ(to_document.parameters.at("To_PSM_Id"), "psm1");
  EXPECT_EQ(to_document.parameters.at("From_Cfdi_Id"), "ei1");
  // With no setting stored for this test the value is false; GroupingFailuresAndTheCloseMessage
  // shows the setting that turns it to true.
  EXPECT_EQ(to_document.parameters.at("GroupByCfdi"), "false");
  EXPECT_EQ(to_document.parameters.at("ATags"), "Cfdi_DateTime_Set | processCFDIs_to_SI_PI");
  const TRecordedCall attached = standin_.CallsTo(kUpload).front();
  EXPECT_EQ(attached.parameters.at("Link_Source"), "purchases_sales_master");
  EXPECT_EQ(attached.parameters.at("Link_Id"), "psm1");
  EXPECT_EQ(attached.parameters.at("FileName"), "a\\INV1.xml");
  EXPECT_EQ(standin_.CallsTo(kClose).front().parameters.at("NewStatus"), "0");
}

TEST_F(CfdisToDocuments, RowsRefusedBeforeAnyCallWaitUntouched) {
  struct Case {
    const char* id;
    const char* type;
    bool attachment;
    const char* answer;
  };
  // The code must match as a whole and in upper case: "I" is only a part of a valid code and "si"
  // has the wrong case. These five rows do have an archive, so the type alone refuses them; the
  // last has a good type and no archive.
  const Case cases[] = {{"empty", "''", true, "Error: param0 SI/SC/PI/PC"},
                        {"null", "NULL", true, "Error: param0 SI/SC/PI/PC"},
                        {"xx", "'XX'", true, "Error: param0 SI/SC/PI/PC"},
                        {"piece", "'I'", true, "Error: param0 SI/SC/PI/PC"},
                        {"lower", "'si'", true, "Error: param0 SI/SC/PI/PC"},
                        {"nofiles", "'SI'", false, "Error: No incluye archivos anexos zip"}};
  for (const Case& c : cases) {
    Row(c.id, c.type);
    if (c.attachment) Attach(c.id, std::string("a") + c.id, "f.zip", {{"x.xml", Cfdi("F1")}});
    EXPECT_EQ(process_.Execute_CurrentRec(c.id), c.answer) << c.id;
    // A refusal is told to the caller only. The row stays at 10 with no message, so it can be run
    // again once its type or its files are put right.
    EXPECT_EQ(State(c.id), "10|NULL|NULL|undelivered") << c.id;
  }
  // Not even a token was asked for, so both checks come before the first contact with the API.
  EXPECT_TRUE(standin_.Calls().empty());
}

TEST_F(CfdisToDocuments, EachMessageOfTheLog) {
  struct Case {
    const char* id;
    const char* type;
    std::string file_name, file_type;
    std::vector<TZipEntry> entries;
    std::string zip;  // when set, the downloaded bytes instead of the entries
    std::string error;
  };
  // One fault per row, so each log must count exactly one error. The first name contains .zip but
  // does not end in it, and the second has the right name with the wrong File_Type. The next two
  // are refused by kind, E under SI and R under PC, and the 3.2 file because it is not uploaded as
  // a CFDI.
  const Case cases[] = {
      {"txt", "'SI'", "facturas.zip.txt", "std", {{"x.xml", Cfdi("F1")}}, "",
       "error: archivo ignorado - facturas.zip.txt"},
      {"type", "'SI'", "f.zip", "pdf", {{"x.xml", Cfdi("F1")}}, "", "error: archivo ignorado - f.zip"},
      {"credit", "'SI'", "f.zip", "std", {{"nc.xml", Cfdi("F2", "E")}}, "",
       "error: nc.xml no se proceso por su tipo de comprobante (E) para el parámetro:SI"},
      {"retention", "'PC'", "f.zip", "std",
       {{"r.xml", "<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\" "
                  "Version=\"2.0\"/>"}},
       "", "error: r.xml no se proceso por su tipo de comprobante (R) para el parámetro:PC"},
      {"v32", "'SI'", "f.zip", "std", {{"old.xml", Cfdi("F3", "ingreso", "3.2")}}, "",
       "error: old.xml no se subio el cfdi"},
      {"notzip", "'SI'", "f.zip", "std", {}, "not a zip", "error: f.zip - "},
  };
  for (const Case& c : cases) {
    Row(c.id, c.type);
    Attach(c.id, std::string("a") + c.id, c.file_name, c.entries, c.file_type);
    // Attach was given no entries in the "notzip" case and stored a valid empty archive, so the
    // bytes must be replaced after it.
    if (!c.zip.empty()) zips_[std::string("a") + c.id] = c.zip;
    EXPECT_EQ(process_.Execute_CurrentRec(c.id), "OK") << c.id;
    EXPECT_EQ(State(c.id), "9|Log anexo|0|delivered") << c.id;
    // Joining the header and the message proves that the count is one and that this is the error.
    // What follows the message is left open, because the text after "f.zip - " is the archive
    // reader's own.
    EXPECT_NE(Log(c.id).find("Errores: (1) ----------\r\n" + c.error), std::string::npos) << c.id << ": " << Log(c.id);
  }
  // None of the six rows got as far as a document. This also makes the front() below refer to the
  // "sc" row.
  EXPECT_TRUE(standin_.CallsTo(kCreate).empty());
  // A credit note under "SC" is accepted; a ZIP without entries logs its empty block.
  Row("sc", "'SC'");
  Attach("sc", "asc", "f.zip", {{"nc.xml", Cfdi("F4", "E")}});
  Row("none", "'SI'");
  Attach("none", "anone", "g.zip", {});
  // The rows of the loop have left status 10, so this run has only the two new ones to do.
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(State("sc"), "70|OK|0|delivered");
  EXPECT_EQ(State("none"), "70|OK|0|delivered");
  // The error block is left out altogether when there are no errors; it is not written with a
  // count of 0.
  EXPECT_EQ(Log("none"), "Archivos procesados: (0) ----------\r\n\r\n\r\n");
  EXPECT_EQ(standin_.CallsTo(kCreate).front().parameters.at("TypeCode"), "SC");
}

TEST_F(CfdisToDocuments, ACfdiLoadedBeforeIsRefusedUntilItsDocumentIsReversed) {
  Row("first", "'PI'");
  Attach("first", "a1", "f.zip", {{"x.xml", Cfdi("D1")}});
  EXPECT_EQ(process_.Execute_CurrentRec("first"), "OK");
  EXPECT_EQ(State("first"), "70|OK|0|delivered");
  // Another company's document with the same CFDI is not this company's.
  Sql("INSERT INTO electronic_invoice (Id, Company, UUID) VALUES ('other', 'co2', 'uuid-D9');"
      "INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status) VALUES ('om', 'co2', 'PI', 7, 0);"
      "INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, SAT_Cfdi_Id) VALUES "
      "('ol', 'co2', 'om', 'other')");
  Row("again", "'PI'");
  // D1 already has a document in this company, while D9 has one only under co2. The error count of
  // 1 below proves that D9 went through.
  Attach("again", "a2", "f.zip", {{"x.xml", Cfdi("D1")}, {"y.xml", Cfdi("D9")}});
  EXPECT_EQ(process_.Execute_CurrentRec("again"), "OK");
  EXPECT_NE(Log("again").find("Errores: (1) ----------\r\nerror: x.xml cargado previamente PI1234\r\n"),
            std::string::npos)
      << Log("again");
  // The quote has to be taken as part of the value. The lookup then finds no document, instead of
  // matching uuid-D1 or failing on broken SQL.
  EXPECT_EQ(process_.FindDocumentsWithCfdi("uuid-D1'--"), "");
  // Status 75 marks psm1 as reversed. It was the only document that held D1, so the same CFDI is
  // accepted again.
  Sql("UPDATE purchases_sales_master SET Status = 75 WHERE Id = 'psm1'");
  Row("third", "'PI'");
  Attach("third", "a3", "f.zip", {{"x.xml", Cfdi("D1")}});
  EXPECT_EQ(process_.Execute_CurrentRec("third"), "OK");
  EXPECT_EQ(State("third"), "70|OK|0|delivered");
}

TEST_F(CfdisToDocuments, GroupingFailuresAndTheCloseMessage) {
  // The setting reaches the call inverted: FALSE here is sent as GroupByCfdi true.
  session_.ParametersDatabaseSet("[PurchasesSales]\nInsert_XML_Transactions=FALSE\n");
  // The single refusal is used up by the next call, after which the standing answer applies again.
  // It also adds no line row, unlike the standing one.
  standin_.ScriptOnce(kAddToDocument40, TStandinAnswer::Json("{\"result\": false}"));
  standin_.ScriptOnce(kClose, TStandinAnswer::Json("{\"result\": false, \"message\": \"no cierra\"}"));
  Row("r1", "'PI'");
  Attach("r1", "a1", "f.zip", {{"x.xml", Cfdi("G1")}});
  EXPECT_EQ(process_.Execute_CurrentRec("r1"), "OK");
  EXPECT_EQ(standin_.CallsTo(kAddToDocument40).front().parameters.at("GroupByCfdi"), "true");
  // A refused addition does not end the work on the file. The document is still calculated and
  // closed, which is how one CFDI comes to two error lines.
  EXPECT_EQ(standin_.CallsTo(kCalc).size(), 1u);
  EXPECT_NE(Log("r1").find("Errores: (2) ----------\r\nerror: x.xml al procesar\r\n"
                           "error: x.xml al cerrarlo \"no cierra\"\r\n"),
            std::string::npos)
      << Log("r1");
  // A refused call is the file's error line; the next file still goes.
  standin_.ScriptOnce(kCreate, TStandinAnswer::Error(400, "rechazado"));
  Row("r2", "'PI'");
  Attach("r2", "a2", "f.zip", {{"x.xml", Cfdi("G2")}, {"y.xml", Cfdi("G3")}});
  EXPECT_EQ(process_.Execute_CurrentRec("r2"), "OK");
  EXPECT_NE(Log("r2").find("Errores: (1) ----------\r\nerror: x.xml - "), std::string::npos) << Log("r2");
  // One close from r1 and one from y.xml. The file x.xml stopped at its refused creation and had
  // nothing to close.
  EXPECT_EQ(standin_.CallsTo(kClose).size(), 2u);
  // A call the API server gave no answer to leaves the row waiting; the
  // next run makes that file's document and takes the other's as its own.
  standin_.ScriptOnce(kCreate, TStandinAnswer::Error(500, "caído"));
  Row("r3", "'PI'");
  Attach("r3", "a3", "f.zip", {{"x.xml", Cfdi("G4")}, {"y.xml", Cfdi("G5")}});
  EXPECT_EQ(process_.Execute_CurrentRec("r3"), "Error: the API server gave no answer");
  // Only the status is compared here. An answer of 500 keeps the row at 10, where the 400 above
  // became an error line and let the row end.
  EXPECT_EQ(State("r3").substr(0, 3), "10|") << State("r3");
  EXPECT_EQ(process_.Execute_CurrentRec("r3"), "OK");
  EXPECT_EQ(Log("r3").find("Errores:"), std::string::npos) << Log("r3");
  // Two closes before r3, then y.xml in its first run and x.xml in its second: 2 + 1 + 1 = 4. A
  // fifth would mean y.xml had been made twice.
  EXPECT_EQ(standin_.CallsTo(kClose).size(), 4u);
}

// A row whose end is refused: the next cycle takes the documents its first
// run made for its own, not for CFDIs loaded before, and ends as that run
// did, with its one log. A row whose archive cannot be read ends alone.
// The database goes away while the first entry's documents are looked up;
// the second entry connects again and makes its document. The row waits
// (its log attached) instead of ending at 9, and the next cycle makes the
// first entry's document and takes the second's as its own.
TEST_F(CfdisToDocuments, ARowWaitsWhileTheDatabaseIsAway) {
  UploadsServeTheirFiles();
  TAwayCheck check{"two CFDIs",
                   [&] {
                     // Each setup starts from empty tables, because it inserts the fixed ids r1
                     // and a1 again.
                     Sql("DELETE FROM process; DELETE FROM attachments; DELETE FROM electronic_invoice; "
                         "DELETE FROM purchases_sales_master; DELETE FROM purchases_sales_detail");
                     Row("r1", "'PI'");
                     Attach("r1", "a1", "f.zip", {{"x.xml", Cfdi("D1")}, {"y.xml", Cfdi("D2")}});
                   },
                   [&] { process_.Execute_Bulk(); },
                   "purchases_sales_detail` d",
                   "",
                   "SELECT CONCAT_WS('|', CAST(Status AS SIGNED), COALESCE(Last_Status_Info, 'NULL'), (SELECT "
                   "COUNT(*) FROM purchases_sales_master)) FROM process WHERE Id = 'r1'",
                   "10|NULL|1",
                   "70|OK|2"};
  // The check has to act on the connection the process itself uses, which is the session's and not
  // the one behind Sql.
  check.gateway = &session_.ZRKDatabase();
  ExpectWaitsWhileTheDatabaseIsAway(*scratch_, check);
}

// A run that stops before its log is attached (the log's upload or the next
// archive's download fails) leaves the row pending; the retry takes the
// documents that run made for its own, not for CFDIs loaded before, and
// leaves what one clean run leaves: the same documents, one log, no journal.
TEST_F(CfdisToDocuments, ARetryAfterARunStoppedBeforeItsLogTakesItsDocumentsForItsOwn) {
  std::string fail_once;  // the download of this attachment, or "log": the log's upload
  standin_.Script(kUpload, [&](const TRecordedCall& call) {
    // Only the log is linked to "process", so the uploads of the documents' own files still
    // succeed. The flag is cleared before answering, so the retry gets through.
    if (fail_once == "log" && call.parameters.at("Link_Source") == "process") {
      fail_once.clear();
      return TStandinAnswer::Error(503, "no disponible");
    }
    return ServeUpload(call);
  });
  standin_.Script(kDownload, [&](const TRecordedCall& call) {
    // The flag holds "", "log" or an attachment id, and the first two equal no FileId, so in those
    // runs no download fails.
    if (fail_once == call.parameters.at("FileId")) {
      fail_once.clear();
      return TStandinAnswer::Error(503, "no disponible");
    }
    return TStandinAnswer::Value("\"" + BytesToBase64(zips_[call.parameters.at("FileId")]) + "\"");
  });
  auto run = [&](const std::string& stop) {
    Sql("DELETE FROM process; DELETE FROM attachments; DELETE FROM electronic_invoice; "
        "DELETE FROM purchases_sales_master; DELETE FROM purchases_sales_detail");
    // The documents are deleted above, so their numbers can start again. A document named in a log
    // would then read the same in the clean run and in the retried one.
    documents_ = 0;
    Row("r1", "'PI'");
    Attach("r1", "a1", "f.zip", {{"x.xml", Cfdi("D1")}, {"y.xml", Cfdi("D2")}});
    // The second archive lets a run stop halfway: when the download of a2 fails, D1 and D2 of the
    // first already have their documents.
    Attach("r1", "a2", "g.zip", {{"z.xml", Cfdi("D3")}});
    fail_once = stop;
    process_.Execute_Bulk();
    if (!stop.empty()) {
      // An empty flag proves that the planned failure was reached. Otherwise a run that never
      // stopped would pass for a good retry.
      EXPECT_TRUE(fail_once.empty()) << "the run did not stop";
      EXPECT_EQ(State("r1"), "10|NULL|NULL|undelivered");
      process_.Execute_Bulk();
    }
    std::string logs;
    std::stringstream ids(Scalar("SELECT GROUP_CONCAT(Id ORDER BY Id) FROM attachments WHERE File_Name LIKE 'log%'"));
    // The logs are joined by content, since uploads_ goes on counting and their ids differ between
    // runs. The bar after each makes a second log show up in the comparison.
    for (std::string id; std::getline(ids, id, ',');) logs += zips_[id] + "|";
    return State("r1") + " " + Scalar("SELECT COUNT(*) FROM purchases_sales_master") + " documents, journal " +
           Scalar("SELECT COALESCE(Delivery_File, 'none') FROM process") + ", logs: " + logs;
  };
  const std::string clean = run("");
  // Fixes the clean result in words, three CFDIs giving three documents, so that the comparison
  // below cannot pass on two runs that went wrong in the same way.
  EXPECT_EQ(clean.substr(0, clean.find(", logs")), "70|OK|0|delivered 3 documents, journal none");
  for (const std::string stop : {"log", "a2"}) {
    SCOPED_TRACE(stop);
    EXPECT_EQ(run(stop), clean);
  }
}

TEST_F(CfdisToDocuments, ARowIsDoneOnceWhenItsEndFailsAndABadArchiveEndsAlone) {
  UploadsServeTheirFiles();
  struct Case {
    const char* name;
    std::vector<TZipEntry> entries;
  };
  // The two ways a row can end: all made, and one entry refused because kind E does not go with
  // PI, which puts an error in the log.
  const std::vector<Case> cases = {
      {"every CFDI made", {{"x.xml", Cfdi("D1")}, {"y.xml", Cfdi("D2")}}},
      {"one CFDI refused by its kind", {{"x.xml", Cfdi("D1")}, {"z.xml", Cfdi("D3", "E")}}},
  };
  for (const Case& c : cases) {
    TQueueCheck check(c.name, {"purchases_sales_master", "purchases_sales_detail", "attachments"},
                      {"SELECT GROUP_CONCAT(CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info)) FROM process"},
                      [&] {
                        // This table is not in the list handed to the check, so the setup empties
                        // it.
                        Sql("DELETE FROM electronic_invoice");
                        Row("r1", "'PI'");
                        Attach("r1", "a1", "f.zip", c.entries);
                      },
                      [&] { process_.Execute_Bulk(); });
    // The logs' bytes live in zips_, out of reach of the SQL compared above, so they are handed
    // over as text. A log attached twice would lengthen it.
    check.outside = [&] {
      // Each log attached, by its content.
      std::string logs;
      std::stringstream ids(Scalar("SELECT GROUP_CONCAT(Id ORDER BY Id) FROM attachments WHERE File_Name LIKE 'log%'"));
      for (std::string id; std::getline(ids, id, ',');) logs += zips_[id] + "|";
      return "logs: " + logs;
    };
    ExpectDoneOnce(*scratch_, check);
  }

  Sql("DELETE FROM process; DELETE FROM attachments; DELETE FROM purchases_sales_master");
  ExpectBadRowEndsAlone(*scratch_, {"archives",
                                    [&] {
                                      Row("bad", "'PI'");
                                      Attach("bad", "b1", "f.zip", {{"x.xml", Cfdi("D7")}});
                                      // The bytes are spoiled after Attach, so the row still names
                                      // an ordinary f.zip and fails only on reading. The good row
                                      // queued with it must end at 70 with the one document.
                                      zips_["b1"] = "not an archive";
                                      Row("good", "'PI'");
                                      Attach("good", "g1", "f.zip", {{"x.xml", Cfdi("D8")}});
                                    },
                                    [&] { process_.Execute_Bulk(); },
                                    {{"SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info) FROM process "
                                      "WHERE Id = 'bad'",
                                      "9|Log anexo"},
                                     {"SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info) FROM process "
                                      "WHERE Id = 'good'",
                                      "70|OK"},
                                     {"SELECT COUNT(*) FROM purchases_sales_master", "1"}}});
}

}  // namespace
}  // namespace brulon::test
