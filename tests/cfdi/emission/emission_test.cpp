// The emission against the stand-in, by the outcome the API server writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "base/base64.h"
#include "cfdi/model/cfdi_classification.h"
#include "emission_fixture.h"
#include "support/queue_check.h"
#include "support/schema_set.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

// Correo is the customer's address for the mail. The rate has two decimals on purpose: unless
// FixTaxDecimals is switched on, this exact text must reach the server.
const std::string kIni =
    "[Comprobante]\r\nTipoDeComprobante=I\r\nSerie=A\r\nFolio=15\r\nCorreo=cliente@example.mx\r\n\r\n"
    "[Concepto1]\r\nCantidad=1\r\nImpuestosTraslado1TasaOcuota=0.16\r\n\r\n";

// The original string of an XML file by the authority's stylesheet.
std::string OriginalString(const fs::path& file) {
  const fs::path sheet =
      fs::path(BRULON_FIXTURES_DIR) / "sat-xml/sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt";
  std::string out;
  // Error output is discarded, so a failed transformation yields an empty string. A caller that
  // compares two results must also check that they hold something.
  if (FILE* pipe = popen(("xsltproc '" + sheet.string() + "' '" + file.string() + "' 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    // fread adds no terminating zero, so the count it returns decides how much of the buffer is
    // appended.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string Param(const TRecordedCall& call, const std::string& name) {
  auto found = call.parameters.find(name);
  return found == call.parameters.end() ? std::string("<none>") : found->second;
}

// Follows one invoice through the whole path: stamp request, files in the outbox, mail and status
// of the sales document it came from.
TEST_F(EmissionTest, AStampedInvoiceIsFiledCopiedMailedAndReachesItsSource) {
  Sql("INSERT INTO purchases_sales_master (Id, Status) VALUES ('ps1', 10)");
  Invoice("e1", "SI15", kIni);
  stamps_->SetOutcome("SI15", {70, "Timbrado", Cfdi40Xml()});
  process_.Execute_Bulk();

  // The template F_*last12uuid* puts the last twelve characters of the stamp's UUID after F_.
  const std::string name = "F_14CDBE384CD7";
  EXPECT_EQ(FilesUnder(inbox_dir_), (std::vector<std::string>{"ent1/co1/result/" + name + ".pdf",
                                                               "ent1/co1/result/" + name + ".xml"}));
  // The working copies in the temporary folder must be gone once the files are delivered.
  EXPECT_TRUE(FilesUnder(temp_dir_).empty());
  const std::string written = ReadFile(inbox_dir_ / "ent1/co1/result" / (name + ".xml"));
  EXPECT_EQ(written.rfind("\xEF\xBB\xBF<?xml", 0), 0u);
  // The first line feed must stand right after a carriage return. A text without line breaks fails
  // as well, because npos + 1 wraps to 0 and does not equal npos.
  EXPECT_EQ(written.find("\n"), written.find("\r\n") + 1);  // CR LF lines
  // catCFDI is a stand-in of the fixtures: the check covers structure only.
  EXPECT_EQ(SchemaSet::Get().ValidateAgainstNamespaces(
                written.substr(3), {{"http://www.sat.gob.mx/cfd/4", "sitio_internet/cfd/4/cfdv40.xsd"},
                                    {"http://www.sat.gob.mx/TimbreFiscalDigital",
                                     "sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"}}),
            "");
  TempFolder row_xml;
  const std::string file_string = OriginalString(inbox_dir_ / "ent1/co1/result" / (name + ".xml"));
  // Without this check the comparison below would also hold if both transformations failed and
  // gave empty strings.
  EXPECT_NE(file_string.find("||4.0|"), std::string::npos);
  // The seal is made over the original string. Byte order mark and line ends are not part of that
  // string, so the delivered file may differ from the stored XML in these and still match it.
  EXPECT_EQ(file_string, OriginalString(row_xml.Write("row.xml", Cfdi40Xml())));  // the seal still holds

  auto stamps = standin_.CallsTo(kStampPath);
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(Param(stamps[0], "Decimals"), "4");  // the row's company, not the login's 2
  EXPECT_EQ(stamps[0].token_company, "co1");
  EXPECT_EQ(Base64ToString(Param(stamps[0], "IniB64")), kIni);
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Param(mails[0], "From"), "facturas@example.mx");
  // The customer's address from Correo comes first, then the address of the series; the copy
  // address comes from the settings of company co1.
  EXPECT_EQ(Param(mails[0], "ToMultiple"), "cliente@example.mx;serie@example.mx");
  EXPECT_EQ(Param(mails[0], "CcMultiple"), "cc1@example.mx");
  EXPECT_EQ(Param(mails[0], "Subject"), "CFDI Factura: A-15");
  EXPECT_EQ(Param(mails[0], "Body"),
            "Anexamos CFDI Factura\r\n\r\nEmisor: Emisor SA\r\nReceptor: Cliente SA\r\nComprobante: A-15");
  const std::string attachments = Param(mails[0], "FileAttachments");
  // The PDF is attached before the XML.
  EXPECT_LT(attachments.find(name + ".pdf"), attachments.find(name + ".xml"));
  // The attached XML has the same bytes as the delivered file, byte order mark included.
  EXPECT_NE(attachments.find(BytesToBase64(written)), std::string::npos);
  // A sales document does not take over the invoice's 70: it moves from 10 to 11 and receives the
  // stamp's message.
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '|', Last_Status) FROM purchases_sales_master WHERE Id = 'ps1'"),
            "11|Timbrado");
  // The row was sent with its company's settings, so afterwards the session must be back at the
  // login's company and its own two decimals.
  EXPECT_EQ(session_.CompanyId(), "co1");
  EXPECT_EQ(session_.ParametersEntityRead("PurchasesSales", "DecimalsDetail", ""), "2");
}

TEST_F(EmissionTest, TheAddendaXmlIsTheOneDelivered) {
  Invoice("e1", "SI15", kIni);
  // The addenda version is put on the row in advance, while the double answers with the plain XML.
  // The two differ by the closing comment, which shows the file that was chosen.
  Sql("UPDATE electronic_invoice SET XML_Addenda = " + Quote(Cfdi40Xml() + "<!-- addenda -->") + " WHERE Id = 'e1'");
  DatabaseParameters("[ProcessCfdi32Emission]\r\nAddPDF_to_OutboxResult=true\r\nXMLFileName=F\r\n");
  stamps_->SetOutcome("SI15", {71, "", Cfdi40Xml()});
  process_.Execute_Bulk();
  // The stored text ends right at the comment, so the CR LF after it was added while writing the
  // file.
  EXPECT_NE(ReadFile(inbox_dir_ / "ent1/co1/result/F.xml").find("<!-- addenda -->\r\n"), std::string::npos);
}

// A level of the outbox that is a link is refused: nothing is written where
// it points, whether the link stands for the result folder or the company's.
TEST_F(EmissionTest, ALinkedOutboxFolderGetsNothing) {
  const fs::path elsewhere = temp_.Path() / "elsewhere";
  for (const std::string linked : {"ent1/co1/result", "ent1/co1"}) {
    SCOPED_TRACE(linked);
    Sql("DELETE FROM electronic_invoice");
    fs::remove_all(inbox_dir_);
    fs::remove_all(elsewhere);
    // The result folder exists behind the link, so a missing folder cannot be what keeps the files
    // from being written.
    fs::create_directories(elsewhere / "result");
    fs::create_directories((inbox_dir_ / linked).parent_path());
    // The link takes the place of either the company folder or the result folder. In both cases
    // files written through it would land in elsewhere/result.
    fs::create_directory_symlink(linked == "ent1/co1" ? elsewhere : elsewhere / "result", inbox_dir_ / linked);
    Invoice("e1", "SI15", kIni);
    DatabaseParameters("[ProcessCfdi32Emission]\r\nAddPDF_to_OutboxResult=true\r\nXMLFileName=F\r\n");
    stamps_->SetOutcome("SI15", {71, "", Cfdi40Xml()});
    process_.Execute_Bulk();
    EXPECT_TRUE(FilesUnder(elsewhere).empty());
    EXPECT_TRUE(FilesUnder(temp_dir_).empty());
  }
}

// A failed stamp sends one mail, to the alert address and not to the customer, creates no outbox
// file and passes status 9 with its message to the sales document.
TEST_F(EmissionTest, AFailedStampIsAlerted) {
  Sql("INSERT INTO purchases_sales_master (Id, Status) VALUES ('ps1', 10)");
  Invoice("e1", "SI15", kIni);
  // The marker **¡ERROR!** is part of the returned XML: the alert quotes that XML in full and
  // points the reader to the marked labels.
  stamps_->SetOutcome("SI15", {9, "Sello inválido", "<xml **¡ERROR!**/>"});
  process_.Execute_Bulk();
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Param(mails[0], "ToMultiple"), "alertas@example.mx");
  EXPECT_EQ(Param(mails[0], "Subject"), "ALERTA: CFDI Factura: A-15 Id Único: SI15");
  EXPECT_EQ(Param(mails[0], "Body"),
            "ERROR al generar CFDI Factura\r\n\r\nEntidad Id: ent1\r\nEntidad BD: " +
                scratch_->Name(TSchemaDatabase::Company) +
                "\r\nEmisor: Emisor SA\r\nReceptor: Cliente SA\r\nComprobante: A15\r\nId Único: SI15\r\n\r\n"
                "Detalle: < Verifique las etiquetas **¡ERROR!** > \r\n\r\n<xml **¡ERROR!**/>\r\n");
  // An alert still sends the attachment list, but as an empty one.
  EXPECT_EQ(Param(mails[0], "FileAttachments"), "[]");
  EXPECT_TRUE(FilesUnder(temp_.Path() / "inbox").empty());
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '|', Last_Status) FROM purchases_sales_master WHERE Id = 'ps1'"),
            "9|Sello inválido");
}

// Each source type maps to a table and treats the outcome its own way. Payments, payroll rows and
// waybills take over the invoice's status and its message, even an empty one. The sales rows stand
// at 5 and not at the waiting 10, so they keep their values. A File invoice leaves the row alone
// although its Source_Id names one.
TEST_F(EmissionTest, SourcesFollowTheirOwnRules) {
  struct Case {
    const char* source_type;
    const char* table;
    int outcome;
    const char* expected;  // the source's Status|Last_Status afterwards
  } cases[] = {
      {"SIIn1", "purchases_sales_master", 71, "5|antes"},
      {"BrulonIn1", "purchases_sales_master", 10, "5|antes"},
      {"PAIn1", "sat_payments_master", 10, "10|"},
      {"PYIn1", "payroll_paychecks_employee", 71, "71|"},
      {"STIn1", "sat_carta_porte_master", 9, "9|"},
      {"File", "purchases_sales_master", 70, "5|antes"},
  };
  // Mail is switched off, since this test is about the sources alone.
  DatabaseParameters("[ProcessCfdi32Emission]\r\n[EMail]\r\nTurnOFF=true\r\n");
  int n = 0;
  for (const Case& c : cases) {
    // Both names get the same number, because n is raised in the first declarator and read in the
    // second: e1 goes with s1, then e2 with s2.
    const std::string id = "e" + std::to_string(++n), source = "s" + std::to_string(n);
    Sql(std::string("INSERT INTO ") + c.table + " (Id, Status, Last_Status) VALUES ('" + source + "', 5, 'antes')");
    Invoice(id, "U" + id, kIni, "co1", "ECfdi40In", c.source_type, source);
    // An outcome of 70 or more is a stamped invoice and needs an XML to deliver; the lower ones
    // carry none.
    stamps_->SetOutcome("U" + id, {c.outcome, "", c.outcome >= 70 ? Cfdi40Xml() : ""});
    process_.Execute(id);
    EXPECT_EQ(Scalar(std::string("SELECT CONCAT(Status, '|', COALESCE(Last_Status, '')) FROM ") + c.table +
                     " WHERE Id = '" + source + "'"),
              c.expected)
        << c.source_type << " " << c.outcome;
  }
}

// The server writes the stamp on the invoice, so the source's status follows
// in a write of its own: when that write fails, the next cycle makes it from
// the stamped (or failed) invoice, with no second stamp request or mail. Each
// source is found by how it waits: a sales document at 10, a payment record
// and an employee row at 70 with their hand-over text (their status stays 70
// after a stamp, so the refused write is that of the text), a waybill at 11.
// One invoice whose stamp fails by its data ends alone; the next is stamped.
TEST_F(EmissionTest, TheSourceFollowsItsStampOnceAndABadInvoiceEndsAlone) {
  struct Case {
    const char* name;
    const char* source_type;
    const char* table;
    const char* waiting;  // Status, Last_Status of the source before the stamp
    TStampOutcome outcome;
    const char* status_column;
    // The expected writes differ by how the row waits: a sales document goes from 10 to 11, while
    // a payment that already stands at 70 changes in its text, so Last_Status is the column to
    // watch there.
    const char* final_values;  // what the refused write of the source writes there
  };
  const Case cases[] = {
      {"sales invoice", "SIIn1", "purchases_sales_master", "10, NULL", {70, "Timbrado", Cfdi40Xml()}, "Status",
       "11, 9"},
      {"sales invoice, failed stamp", "SIIn1", "purchases_sales_master", "10, 'Create E Invoice:OK'",
       {9, "Error: CFDI40147 bad data", ""}, "Status", "9"},
      {"payment record", "PAIn1", "sat_payments_master", "70, 'Create E Invoice:OK'", {70, "Timbrado", Cfdi40Xml()},
       "Last_Status", "'Timbrado'"},
      {"payment record, failed stamp", "PAIn1", "sat_payments_master", "70, 'Create E Invoice:OK'",
       {9, "Error: CFDI40147 bad data", ""}, "Status", "9"},
      {"payment record whose stamp was left pending once", "PAIn1", "sat_payments_master", "11, 'Pendiente'",
       {70, "Timbrado", Cfdi40Xml()}, "Status", "70, 9"},
      {"employee row", "PYIn1", "payroll_paychecks_employee", "70, 'Create E Invoice:OK'",
       {70, "Timbrado", Cfdi40Xml()}, "Last_Status", "'Timbrado'"},
      {"waybill", "STIn1", "sat_carta_porte_master", "11, 'Create E Invoice:OK'", {70, "Timbrado", Cfdi40Xml()},
       "Status", "70, 9"},
  };
  for (const Case& c : cases) {
    TQueueCheck check(c.name, {"electronic_invoice"},
                      {std::string("SELECT CONCAT(Status, '|', Last_Status) FROM ") + c.table,
                       "SELECT GROUP_CONCAT(Status) FROM electronic_invoice"},
                      [&] {
                        // Recorded calls outlive a single run, so they are cleared here; otherwise
                        // the counts of stamp requests and mails would include earlier runs.
                        standin_.ClearCalls();
                        Sql(std::string("INSERT INTO ") + c.table + " (Id, Status, Last_Status) VALUES ('s1', " +
                            c.waiting + ")");
                        Invoice("e1", "U15", kIni, "co1", "ECfdi40In", c.source_type, "s1");
                        stamps_->SetOutcome("U15", c.outcome);
                      },
                      [&] { process_.Execute_Bulk(); });
    // The table watched is the source's and not the invoice's, since the write under test is the
    // one that follows the stamp.
    check.queue_table = c.table;
    check.status_column = c.status_column;
    check.final_statuses = c.final_values;
    // Requests and mails leave no trace in the source's table. Counting them as text makes a
    // second stamp request or a repeated mail visible as a difference.
    check.outside = [&] {
      return std::to_string(standin_.CallsTo(kStampPath).size()) + " stamp requests, " +
             std::to_string(Mails().size()) + " mails";
    };
    ExpectDoneOnce(*scratch_, check);
  }

  // Removes what the last cases left, so that ps1 and ps2 are the only sales documents in the
  // batch below.
  Sql("DELETE FROM electronic_invoice");
  Sql("DELETE FROM purchases_sales_master");
  ExpectBadRowEndsAlone(*scratch_, {"emission",
                                    [&] {
                                      Sql("INSERT INTO purchases_sales_master (Id, Status) VALUES ('ps1', 10), "
                                          "('ps2', 10)");
                                      Invoice("e1", "SI1", kIni, "co1", "ECfdi40In", "SIIn1", "ps1");
                                      Invoice("e2", "SI2", kIni, "co1", "ECfdi40In", "SIIn1", "ps2");
                                      // The bad invoice e1 and the good invoice e2 share one
                                      // batch. Each sales document must end with the result of its
                                      // own invoice: 9 with the error text for ps1, 11 for ps2.
                                      stamps_->SetOutcome("SI1", {9, "Error: CFDI40147 bad data", ""});
                                      stamps_->SetOutcome("SI2", {70, "Timbrado", Cfdi40Xml()});
                                    },
                                    [&] { process_.Execute_Bulk(); },
                                    {{"SELECT CONCAT(Status, '|', Last_Status) FROM purchases_sales_master "
                                      "WHERE Id = 'ps1'",
                                      "9|Error: CFDI40147 bad data"},
                                     {"SELECT CONCAT(Status, '|', Last_Status) FROM purchases_sales_master "
                                      "WHERE Id = 'ps2'",
                                      "11|Timbrado"}}});
}

// A server stopped right after the API server wrote a stamp, before any step
// of its own after it, or after the delivery, is started again:
// its next cycle does the steps left (delivery, the source's status, the
// taxes and lines), once, for every kind of source the emission stamps.
TEST_F(EmissionTest, AStampWhoseFollowUpNeverRanIsCompletedByTheNextCycle) {
  struct Case {
    const char* source_type;
    const char* table;
    const char* waiting;  // Status, Last_Status of the source before the stamp
  };
  const Case cases[] = {
      {"SIIn1", "purchases_sales_master", "10, NULL"},
      {"BrulonIn1", "purchases_sales_master", "10, 'Create E Invoice:OK'"},
      {"PAIn1", "sat_payments_master", "70, 'Create E Invoice:OK'"},
      {"PYIn1", "payroll_paychecks_employee", "70, 'Create E Invoice:OK'"},
      {"STIn1", "sat_carta_porte_master", "11, 'Create E Invoice:OK'"},
  };
  // Set by the double below through a reference, so the stop conditions can tell statements before
  // the stamp from those after it.
  bool stamped = false;
  stamps_ = std::make_unique<TStampingDouble>(
      standin_, [&, write = DatabaseStampWriter(scratch_->Properties())](
                    const std::string& entity, const std::string& company, const std::string& unique_id,
                    const TStampOutcome& outcome) {
        // The flag goes up after the row is written. In the other order a stop could hit before
        // the stamp was stored, which is a different case.
        write(entity, company, unique_id, outcome);
        stamped = true;
      });
  for (const Case& c : cases) {
    // The invoice query reads more than the status: SubTotal, payment form and method and the tax
    // amount show that the extraction ran, and Sources_Flags shows whether a mark of unfinished
    // follow-up remains.
    TQueueCheck check(
        c.source_type, {"electronic_invoice_detail"},
        {std::string("SELECT CONCAT(Status, '|', Last_Status) FROM ") + c.table,
         "SELECT CONCAT_WS('|', Status, SubTotal, FormaPago, MetodoPago, Impuestos_Traslado_IVA, "
         "IFNULL(Sources_Flags, 'no mark')) FROM electronic_invoice"},
        [&] {
          standin_.ClearCalls();
          stamped = false;
          // Files from an earlier run would hide a delivery that did not happen, because the file
          // names are part of the comparison.
          std::filesystem::remove_all(inbox_dir_);
          Sql(std::string("DELETE FROM ") + c.table);
          Sql(std::string("INSERT INTO ") + c.table + " (Id, Status, Last_Status) VALUES ('s1', " + c.waiting + ")");
          Invoice("e1", "U15", kIni, "co1", "ECfdi40In", c.source_type, "s1");
          stamps_->SetOutcome("U15", {70, "Timbrado", Cfdi40Xml()});
        },
        [&] { process_.Execute_Bulk(); });
    check.queue_table = "electronic_invoice";
    // Lists the file names besides the number of calls, so a missing delivery shows as clearly as
    // a repeated one.
    check.outside = [&] {
      std::string files;
      for (const std::string& file : FilesUnder(inbox_dir_)) files += file + " ";
      return std::to_string(standin_.CallsTo(kStampPath).size()) + " stamp requests, " +
             std::to_string(standin_.CallsTo(kPdfPath).size()) + " PDF requests, " + std::to_string(Mails().size()) +
             " mails, files: " + files;
    };
    // Right after the stamp, and once delivered, as the source is read: the
    // mail goes once.
    ExpectSurvivesAStop(*scratch_, check, session_.ZRKDatabase(), [&](std::string_view) { return stamped; });
    // The dot before the table name and the WHERE after it pick out a statement on the source's
    // own table, which comes once the delivery is over.
    ExpectSurvivesAStop(*scratch_, check, session_.ZRKDatabase(), [&](std::string_view statement) {
      return stamped && statement.find(std::string(".") + c.table + " WHERE") != std::string_view::npos;
    });
  }
}

// A follow-up step whose database went away was not done: the invoice's
// tax extraction cut at its detail lines leaves the follow-up at that step,
// and the cycle's catch-up of follow-ups left behind extracts it, instead of
// marking it done on a connection made again (no SubTotal, no detail line,
// for good).
TEST_F(EmissionTest, AFollowUpStepThatLostItsDatabaseIsDoneAgain) {
  stamps_ = std::make_unique<TStampingDouble>(standin_, DatabaseStampWriter(scratch_->Properties()));
  // The cut falls on the INSERT into electronic_invoice_detail. The expected 70|0|no mark|1 reads:
  // stamped, SubTotal IS NULL is false, so the amounts were extracted, no follow-up mark remains,
  // and there is one detail line. A step skipped after the lost connection would leave the
  // SubTotal empty and no line.
  ExpectWaitsWhileTheDatabaseIsAway(
      *scratch_,
      {"the tax extraction",
       [&] {
         Sql("DELETE FROM purchases_sales_master");
         Sql("INSERT INTO purchases_sales_master (Id, Status) VALUES ('s1', 10)");
         Invoice("e1", "U15", kIni, "co1", "ECfdi40In", "SIIn1", "s1");
         stamps_->SetOutcome("U15", {70, "Timbrado", Cfdi40Xml()});
       },
       [&] { process_.Execute_Bulk(); }, "electronic_invoice_detail", "INSERT",
       "SELECT CONCAT_WS('|', Status, SubTotal IS NULL, IFNULL(Sources_Flags, 'no mark'), "
       "(SELECT COUNT(*) FROM electronic_invoice_detail)) FROM electronic_invoice WHERE Id = 'e1'",
       "70|0|no mark|1", "70|0|no mark|1"});
}

// The catch-up moves only a source that still waits, and only from the
// latest invoice of its source; it sends nothing.
TEST_F(EmissionTest, OnlyASourceThatStillWaitsFollowsItsLatestInvoice) {
  // Each case gives a source and its finished invoices. The employee row still waits and has e1 at
  // 9 and e2 at 70, so it follows e2 and ends at 70|Timbrado. The sales document with a newer
  // pending draft stays at 10, although its older invoice e1 was stamped.
  struct Case {
    const char* name;
    const char* table;
    const char* source;  // Status, Last_Status
    const char* source_type;
    const char* invoices;  // finished invoices: "Id Status Last_Status", newest last
    bool newer_pending;    // and a newer one that the stamp leaves pending
    const char* expected;  // the source's Status|Last_Status afterwards
  } cases[] = {
      {"payment record that followed its stamp", "sat_payments_master", "70, 'Timbrado'", "PAIn1",
       "e1 70 No cancelable", false, "70|Timbrado"},
      {"posted sales invoice", "purchases_sales_master", "72, 'Post Journals:OK'", "SIIn1", "e1 70 Timbrado", false,
       "72|Post Journals:OK"},
      {"sales invoice set back to 10 after a failed stamp", "purchases_sales_master", "10, 'Error anterior'",
       "SIIn1", "e1 9 Error", false, "10|Error anterior"},
      {"waybill that followed its stamp", "sat_carta_porte_master", "70, 'Timbrado'", "STIn1", "e1 9 Error", false,
       "70|Timbrado"},
      {"sales invoice whose newer draft waits", "purchases_sales_master", "10, 'Create E Invoice:OK'", "SIIn1",
       "e1 70 Timbrado", true, "10|Create E Invoice:OK"},
      {"employee row handed over again", "payroll_paychecks_employee", "70, 'Create E Invoice:OK'", "PYIn1",
       "e1 9 Error;e2 70 Timbrado", false, "70|Timbrado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_.ClearCalls();
    // Both tables are emptied because the cases reuse the ids s1, e1 and e2.
    for (const char* table : {"electronic_invoice", c.table}) Sql(std::string("DELETE FROM ") + table);
    Sql(std::string("INSERT INTO ") + c.table + " (Id, Status, Last_Status) VALUES ('s1', " + c.source + ")");
    std::stringstream invoices(c.invoices);
    // Invoices are separated by semicolons. The first two words are id and status, and the rest of
    // the line is the message, blanks included: e1 70 No cancelable gives the message No
    // cancelable.
    for (std::string line; std::getline(invoices, line, ';');) {
      std::stringstream fields(line);
      std::string id, status, last_status;
      fields >> id >> status;
      std::getline(fields >> std::ws, last_status);
      Invoice(id, "U" + id, kIni, "co1", "ECfdi40In", c.source_type, "s1");
      // Invoice inserts rows at Status 10. Setting the final status at once keeps the batch from
      // sending these invoices to be stamped.
      Sql("UPDATE electronic_invoice SET Status = " + status + ", Last_Status = " + Quote(last_status) +
          " WHERE Id = '" + id + "'");
    }
    if (c.newer_pending) {
      Invoice("e2", "Ue2", kIni, "co1", "ECfdi40In", c.source_type, "s1");
      // The draft is sent, but the double leaves it at 10, so it remains the latest invoice of the
      // source and has no result to hand over.
      stamps_->SetOutcome("Ue2", {10, "", ""});  // left pending
    }
    process_.Execute_Bulk();
    EXPECT_EQ(Scalar(std::string("SELECT CONCAT(Status, '|', Last_Status) FROM ") + c.table), c.expected);
    EXPECT_TRUE(Mails().empty());
  }
}

// A follow-up that waited before the source's step (its delivery found the
// disk full) while the catch-up handed the stamp over and the sales invoice
// was posted runs that step again: the posted invoice is left as it is, not
// set to 11 and posted a second time.
TEST_F(EmissionTest, AFollowUpRunAgainLeavesASourceThatTookItsOutcome) {
  Sql("DELETE FROM purchases_sales_master");
  Sql("INSERT INTO purchases_sales_master (Id, Status, Last_Status) VALUES ('s1', 72, 'Post Journals:OK')");
  Invoice("e1", "U15", kIni, "co1", "ECfdi40In", "SIIn1", "s1");
  Sql("UPDATE electronic_invoice SET Status = 70, Last_Status = 'Timbrado', Sources_Flags = 'Emission follow-up:2' "
      "WHERE Id = 'e1'");
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '|', Last_Status) FROM purchases_sales_master"), "72|Post Journals:OK");
  // The mark must go even though the sales document was not touched; otherwise the following
  // cycles would take up the same follow-up again.
  EXPECT_EQ(Scalar("SELECT IFNULL(Sources_Flags, 'no mark') FROM electronic_invoice WHERE Id = 'e1'"), "no mark");
}

// An invoice the server leaves at 10 is no failure. Each cycle sends it again with the same text,
// and no PDF is requested and no mail goes out in between.
TEST_F(EmissionTest, ARowLeftPendingIsSentAgainUnchanged) {
  Invoice("e1", "SI15", kIni);
  stamps_->SetOutcome("SI15", {10, "", ""});
  process_.Execute_Bulk();
  process_.Execute_Bulk();
  EXPECT_EQ(standin_.CallsTo(kStampPath).size(), 2u);
  EXPECT_TRUE(Mails().empty());
  EXPECT_TRUE(standin_.CallsTo(kPdfPath).empty());
  EXPECT_EQ(Scalar("SELECT Source_Text FROM electronic_invoice WHERE Id = 'e1'"), kIni);
}

TEST_F(EmissionTest, ABrokenAnswerEndsOnlyItsRowAndAStampWrittenBeforeItIsDelivered) {
  Invoice("e1", "SI1", kIni);
  Invoice("e2", "SI2", kIni);
  // The double writes the stamp to the row and then spoils its answer. The row decides what
  // happens next, so e1 is delivered like e2: two requests and two mails, not one.
  stamps_->SetOutcome("SI1", {70, "", Cfdi40Xml(), 500});
  stamps_->SetOutcome("SI2", {70, "", Cfdi40Xml()});
  process_.Execute_Bulk();
  EXPECT_EQ(standin_.CallsTo(kStampPath).size(), 2u);
  EXPECT_EQ(Mails().size(), 2u);
  EXPECT_TRUE(FilesUnder(temp_dir_).empty());
}

// Company co9 has no row in legal_entities. The other two names are path steps that would lead out
// of the entity's folder if they were joined to the outbox path.
TEST_F(EmissionTest, AnUnknownOrHostileCompanyWritesNoFileAnywhere) {
  for (const char* company : {"co9", "../co1", ".."}) {
    SCOPED_TRACE(company);
    Sql("DELETE FROM electronic_invoice");
    Invoice("e1", "SI15", kIni, company);
    stamps_->SetOutcome("SI15", {70, "", Cfdi40Xml()});
    process_.Execute_Bulk();
    EXPECT_TRUE(FilesUnder(temp_.Path() / "inbox").empty());
    EXPECT_TRUE(FilesUnder(temp_dir_).empty());
    // Looks beside the temporary folder as well, since a path with parent steps could end outside
    // the inbox.
    EXPECT_TRUE(FilesUnder(temp_.Path().parent_path() / "co1").empty());
  }
  // The same rule for the configured folder name: here the company is known, but
  // OutboxResult_Folder holds parent steps, so neither the inbox nor a folder x beside it may
  // receive anything.
  DatabaseParameters("[ProcessCfdi32Emission]\r\nAddPDF_to_OutboxResult=true\r\nOutboxResult_Folder=..\\..\\x\\\r\n");
  Sql("DELETE FROM electronic_invoice");
  Invoice("e1", "SI15", kIni);
  process_.Execute_Bulk();
  EXPECT_TRUE(FilesUnder(temp_.Path() / "inbox").empty());
  EXPECT_FALSE(fs::exists(temp_.Path() / "x"));
}

// One answer has an empty value, the other has no value at all. Delivery is all or nothing:
// without the PDF neither the mail nor the XML file goes out, and no working copy is left.
TEST_F(EmissionTest, APdfAnswerWithoutPdfDeliversNothing) {
  for (const char* answer : {"{\"value\": \"\"}", "{}"}) {
    SCOPED_TRACE(answer);
    standin_.ClearCalls();
    Sql("DELETE FROM electronic_invoice");
    Invoice("e1", "SI15", kIni);
    stamps_->SetOutcome("SI15", {70, "", Cfdi40Xml()});
    // The script is set anew for each pass, after the calls of the previous one were cleared.
    standin_.ScriptOnce(kPdfPath, TStandinAnswer::Json(answer));
    process_.Execute_Bulk();
    EXPECT_TRUE(Mails().empty());
    EXPECT_TRUE(FilesUnder(temp_.Path() / "inbox").empty());
    EXPECT_TRUE(FilesUnder(temp_dir_).empty());
  }
}

// SendTo in the document's eMail section replaces Correo, and the series address is still added.
// *CR* in SendBody becomes a line break, and SendSubject loses its outer blanks. Mail stays on for
// FALSE and false, while the text no turns it off.
TEST_F(EmissionTest, RecipientsSubjectsAndTheMailSwitch) {
  struct Case {
    std::string extra_ini;
    std::string turn_off;
    std::string to, subject, body_start;  // to "<none>": no mail
  } cases[] = {
      {"[eMail]\r\nSendTo=a@example.mx\r\nSendBody=uno*CR*dos\r\n", "FALSE", "a@example.mx;serie@example.mx",
       "CFDI Factura: A-15", "uno\r\ndos"},
      {"[eMail]\r\nSendTo=a@example.mx\r\nSendSubject= Asunto \r\n", "false", "a@example.mx;serie@example.mx",
       "Asunto", "Anexamos"},
      {"[Comprobante2]\r\n", "no", "<none>", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra_ini);
    standin_.ClearCalls();
    Sql("DELETE FROM electronic_invoice");
    Invoice("e1", "SI15", kIni + c.extra_ini);
    DatabaseParameters("[EMail]\r\nTurnOFF=" + c.turn_off + "\r\n");
    stamps_->SetOutcome("SI15", {70, "", Cfdi40Xml()});
    process_.Execute_Bulk();
    auto mails = Mails();
    if (c.to == "<none>") {
      EXPECT_TRUE(mails.empty());
      continue;
    }
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(Param(mails[0], "ToMultiple"), c.to);
    EXPECT_EQ(Param(mails[0], "Subject"), c.subject);
    // rfind with position 0 tests that the body begins with the expected text; what follows is
    // left open.
    EXPECT_EQ(Param(mails[0], "Body").rfind(c.body_start, 0), 0u);
  }
  // Only the series address: no mail.
  standin_.ClearCalls();
  Sql("DELETE FROM electronic_invoice");
  // This document names neither Correo nor SendTo. The series address is an addition to a
  // customer's address and does not cause a mail by itself.
  Invoice("e1", "SI15", "[Comprobante]\r\nTipoDeComprobante=I\r\n\r\n");
  // Clears the TurnOFF=no of the last case, which would otherwise be the reason that no mail goes
  // out.
  DatabaseParameters("");
  process_.Execute_Bulk();
  EXPECT_TRUE(Mails().empty());
}

TEST_F(EmissionTest, TwoCompaniesInOneBatchKeepTheirOwnSettings) {
  Invoice("e1", "SI1", kIni, "co1");
  Invoice("e2", "SI2", kIni, "co2");
  stamps_->SetOutcome("SI1", {70, "", Cfdi40Xml()});
  stamps_->SetOutcome("SI2", {70, "", Cfdi40Xml()});
  process_.Execute_Bulk();
  std::map<std::string, std::string> decimals, copies;
  // Results are keyed by the company in the token, so the test does not depend on the order in
  // which the rows are sent.
  for (const TRecordedCall& call : standin_.CallsTo(kStampPath)) decimals[call.token_company] = Param(call, "Decimals");
  EXPECT_EQ(decimals, (std::map<std::string, std::string>{{"co1", "4"}, {"co2", "3"}}));
  for (const TRecordedCall& call : Mails()) copies[Param(call, "CcMultiple")] = Param(call, "ToMultiple");
  // Both documents use serie A, but the series row belongs to co1, so the mail for co2 goes to the
  // customer alone.
  EXPECT_EQ(copies, (std::map<std::string, std::string>{{"cc1@example.mx", "cliente@example.mx;serie@example.mx"},
                                                        {"cc2@example.mx", "cliente@example.mx"}}));
  // After rows of two companies the session must still be the login's, with its own setting of 2
  // and not the 4 or 3 of a row.
  EXPECT_EQ(session_.CompanyId(), "co1");
  EXPECT_EQ(session_.ParametersEntityRead("PurchasesSales", "DecimalsDetail", ""), "2");
}

TEST_F(EmissionTest, ReSendDeliversTheStampedRowsOfThePeriod) {
  Invoice("e1", "SI1", kIni);
  Invoice("e2", "SI2", kIni);
  Invoice("e3", "SI3", kIni, "co1", "ECfdi33InR");
  // Only e1 and e3 become stamped rows with an XML; e2 stays pending and must be left out,
  // although its date lies in the first period.
  Sql("UPDATE electronic_invoice SET Status = 70, XML = " + Quote(Cfdi40Xml()) + " WHERE Id IN ('e1', 'e3')");
  Sql("UPDATE electronic_invoice SET DateTime = '2024-05-01 00:00:00' WHERE Id = 'e3'");
  DatabaseParameters("[ProcessCfdi32Emission]\r\nAddPDF_to_OutboxResult=true\r\nXMLFileNameRec=R\r\n");
  // Of the three rows, e1 alone is both stamped and dated in April.
  process_.ReSendCfdiMails("2024-04-01", "2024-04-30 23:59:59");
  EXPECT_EQ(Mails().size(), 1u);
  // Start and end are the very moment of e3, so one more mail shows that both ends of the period
  // are included.
  process_.ReSendCfdiMails("2024-05-01 00:00:00", "2024-05-01 00:00:00");
  EXPECT_EQ(Mails().size(), 2u);
  EXPECT_TRUE(fs::exists(inbox_dir_ / "ent1/co1/result/R.xml"));  // received: the "Rec" template
  // The bounds are no dates, so the call must send nothing: the count stays at 2.
  process_.ReSendCfdiMails("2024-04-01' OR '1'='1", "x");
  EXPECT_EQ(Mails().size(), 2u);
  // Sending again works from the stored XML and makes no stamp request.
  EXPECT_TRUE(standin_.CallsTo(kStampPath).empty());
}

}  // namespace
}  // namespace brulon::test

namespace brulon::test {
namespace {

// The INI text has no related documents, so the block in the body must come from the stamped XML.
// The relation type 01 and the related UUID are checked apart, which leaves the wording between
// them open.
TEST_F(EmissionTest, ACfdi33BodyCarriesItsRelatedBlock) {
  Invoice("e1", "SI15", kIni, "co1", "ECfdi33In");
  DatabaseParameters("[ProcessCfdi32Emission]\r\nXMLFileName=F\r\n");
  stamps_->SetOutcome("SI15", {70, "", ReadFile(fs::path(BRULON_FIXTURES_DIR) / "cfdi" / "cfdi33-valid.xml")});
  process_.Execute_Bulk();
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  const std::string body = Param(mails[0], "Body");
  EXPECT_NE(body.find("Comprobante: A-15\r\n\r\n  CFDIS Relacionados\r\n        01 "), std::string::npos) << body;
  EXPECT_NE(body.find(" A39DA66B-52CA-49E3-879B-5C05185B0EF7\r\n"), std::string::npos) << body;
}

}  // namespace
}  // namespace brulon::test

namespace brulon::test {
namespace {

// Adjustments are made before the stamp request, and the adjusted text is also saved to the row.
// The invoice is left at 10 so that no later step is involved.
TEST_F(EmissionTest, TheSendingStepStoresAndSendsTheAdjustedText) {
  const std::string payment =
      "[Comprobante]\r\nTipoDeComprobante=P\r\nFecha=2020/01/01T00:00:00\r\n\r\n[Emisor]\r\nRfc=AAA\r\n\r\n"
      "[PagosDoctoRelacionado]\r\nIdDocumento=a\r\n\r\n[PagosDoctoRelacionado]\r\nIdDocumento=b\r\n\r\n";
  struct Case {
    std::string parameters, expected;
  } cases[] = {
      {"FixTaxDecimals=true\r\n", payment},  // nothing to pad: both payment documents stay
      {"FixPaymentSupplementLabels=true\r\nTesting=true\r\n",
       "[Comprobante]\r\nTipoDeComprobante=P\r\nFecha=2024/04/02T09:30:15\r\n\r\n[Emisor]\r\nRFC=EKU9003173C9\r\n\r\n"
       "[PagosDoctoRelacionado1.1]\r\nIdDocumento=a\r\n\r\n[PagosDoctoRelacionado1.2]\r\nIdDocumento=b\r\n\r\n"
       "[Receptor]\r\nRFC=EKU9003173C9\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    standin_.ClearCalls();
    Sql("DELETE FROM electronic_invoice");
    Invoice("e1", "SI15", payment, "co1", "ECfdi40Pa", "PAIn1");
    // The section name begins with a small p here, and the options still have to take effect, so
    // the name is read without regard to case.
    DatabaseParameters("[processCfdi32Emission]\r\n" + c.parameters);
    stamps_->SetOutcome("SI15", {10, "", ""});
    process_.Execute_Bulk();
    EXPECT_EQ(Scalar("SELECT Source_Text FROM electronic_invoice WHERE Id = 'e1'"), c.expected);
    auto stamps = standin_.CallsTo(kStampPath);
    ASSERT_EQ(stamps.size(), 1u);
    // The text stored and the text sent are compared with the same expected value, so the row
    // shows exactly what the server was given.
    EXPECT_EQ(Base64ToString(Param(stamps[0], "IniB64")), c.expected);
  }
}

// The type code ECfdi40Tr yields no kind text, so the subject begins with the colon. The template
// F is not applied to it either: the files carry the name that CfdiXmlFileName builds when it gets
// no template.
TEST_F(EmissionTest, ATransferHasNoKindAndTheDefaultName) {
  Invoice("e1", "SI15", kIni, "co1", "ECfdi40Tr");
  DatabaseParameters("[ProcessCfdi32Emission]\r\nAddPDF_to_OutboxResult=true\r\nXMLFileName=F\r\n");
  stamps_->SetOutcome("SI15", {70, "", Cfdi40Xml()});
  process_.Execute_Bulk();
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Param(mails[0], "Subject"), ": A-15");
  const std::string name = CfdiXmlFileName(Cfdi40Xml(), kIni, "");
  EXPECT_EQ(FilesUnder(inbox_dir_), (std::vector<std::string>{"ent1/co1/result/" + name + ".pdf",
                                                               "ent1/co1/result/" + name + ".xml"}));
}

// The stamped CFDI that the demo's stamping double writes.
TEST(DemoCfdi, ValidatesAgainstThePublishedSchemas) {
  const std::string xml = ReadFile(fs::path(BRULON_SOURCE_DIR) / "db/demo/cfdi40-demo.xml");
  // Stops when the file is missing or empty, so that case is not mistaken for a breach of the
  // schema.
  ASSERT_FALSE(xml.empty());
  // catCFDI is a stand-in of the fixtures: the check covers structure only.
  EXPECT_EQ(SchemaSet::Get().ValidateAgainstNamespaces(
                xml, {{"http://www.sat.gob.mx/cfd/4", "sitio_internet/cfd/4/cfdv40.xsd"},
                      {"http://www.sat.gob.mx/TimbreFiscalDigital",
                       "sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"}}),
            "");
}

}  // namespace
}  // namespace brulon::test
