// Related CFDIs of stored invoices into electronic_invoice_cfdis_relacionados,
// one invoice and the monthly batch of a process row, on the scratch server.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract_fixture.h"

namespace brulon::test {
namespace {

// Builds the smallest Comprobante the extraction can read. The version picks the namespace, and an
// empty relation leaves out the whole CfdiRelacionados node, so the uuids are then ignored. Values
// are pasted in without escaping, which is what lets a case pass the entity reference &a; as a
// UUID.
std::string Related(const std::string& version, const std::string& relation, const std::vector<std::string>& uuids) {
  const std::string ns = version == "4.0" ? "http://www.sat.gob.mx/cfd/4" : "http://www.sat.gob.mx/cfd/3";
  std::string related;
  if (!relation.empty()) {
    related = "<cfdi:CfdiRelacionados TipoRelacion=\"" + relation + "\">";
    for (const std::string& uuid : uuids) related += "<cfdi:CfdiRelacionado UUID=\"" + uuid + "\"/>";
    related += "</cfdi:CfdiRelacionados>";
  }
  // The XML declaration is exactly 38 characters long. The DTD case cuts it off with substr(38) to
  // put its own prolog in front, so a change to this text must change that number too.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"" + ns + "\" Version=\"" + version +
         "\" SubTotal=\"1\" Total=\"1\">" + related + "</cfdi:Comprobante>";
}

// Makes an insert of the UUID "BROKEN" fail, as a statement failing midway.
constexpr const char* kBrokenTrigger =
    "CREATE TRIGGER related_broken BEFORE INSERT ON electronic_invoice_cfdis_relacionados FOR EACH ROW "
    "IF NEW.UUID = 'BROKEN' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'broken related row'; END IF";

class RelatedCfdis : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only. Without this
    // check the statements below would run with no usable scratch server.
    if (IsSkipped() || HasFatalFailure()) return;
    // A trigger lives on the server, not in the session, so one left by a run that died before
    // TearDown would still refuse rows here.
    Sql("DROP TRIGGER IF EXISTS related_broken");
    // The whole table is emptied, not just co1, because the batch test also counts rows across
    // companies.
    Sql("DELETE FROM electronic_invoice_cfdis_relacionados");
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed or skipped, hence the test of scratch_. The
    // trigger goes before the base class takes its own things down.
    if (scratch_ && !IsSkipped()) Sql("DROP TRIGGER IF EXISTS related_broken");
    ExtractTest::TearDown();
  }
  // The defaults describe an invoice that an IN batch of March 2024 selects. Tests change the
  // type, the date or Status_Process to move an invoice out of that selection or into another one.
  void Stored(const std::string& id, const std::string& xml, const std::string& type = "ECfdi33In",
              const std::string& date = "2024-03-05 10:11:12", int status_process = 0) {
    // The date must be valid SQL date text, since the parsed result is dereferenced without a
    // check.
    Invoice(id, xml, 70, type, "",
            {{"DateTime", Value::DateTime(*SqlTextToDateTime(date))}, {"Status_Process", Value(status_process)}});
  }
  // Plants a row as an earlier extraction would have left it. Type 99 and UUID OLD occur in no
  // test XML, so a surviving row shows up as 99/OLD.
  void OldRow(const std::string& id, const std::string& invoice, const std::string& company) {
    Sql("INSERT INTO electronic_invoice_cfdis_relacionados (Id, TipoRelacion, UUID, Electronic_Invoice_Id, Company) "
        "VALUES ('" + id + "', '99', 'OLD', '" + invoice + "', '" + company + "')");
  }
  // "TipoRelacion/UUID" of an invoice's rows of co1, in insertion order of the UUIDs.
  std::string Rows(const std::string& invoice) {
    // GROUP_CONCAT over no rows gives NULL, which IFNULL turns into an empty string, so "no rows"
    // can be compared like any other result. Sorting by UUID keeps the answer independent of row
    // ids and of the order in the table.
    return Scalar("SELECT IFNULL(GROUP_CONCAT(CONCAT(TipoRelacion, '/', UUID) ORDER BY UUID), '') FROM "
                  "electronic_invoice_cfdis_relacionados WHERE Company = 'co1' AND Electronic_Invoice_Id = '" +
                  invoice + "'");
  }
  // Writes the process row the batch method reads: Parameters_1 to Parameters_3 hold kind, year
  // and month as plain text, so a test can pass malformed ones. The ASSERT ends this helper only,
  // not the calling test.
  void Batch(const std::string& id, const std::string& kind, const std::string& year, const std::string& month) {
    ASSERT_EQ(session_.InsertRow("process", {{"Id", Value(id)}, {"Company", Value("co1")},
                                             {"Process_Type", Value("Utils")},
                                             {"Parameters_0", Value("CFDIsUpdateRelacionados")},
                                             {"Parameters_1", Value(kind)}, {"Parameters_2", Value(year)},
                                             {"Parameters_3", Value(month)}, {"Status", Value(10)}}),
              "OK");
  }
  std::string StatusProcess(const std::string& id) {
    return Scalar("SELECT Status_Process FROM electronic_invoice WHERE Id = '" + id + "'");
  }
};

TEST_F(RelatedCfdis, OneInvoiceReplacesItsRows) {
  struct Case {
    const char* name;
    std::string xml, rows;
  };
  // Cases with an empty result still answer OK and still lose their old row: having nothing to
  // extract means the invoice ends with no related rows. In the second case 45 letters are cut to
  // 40.
  const std::vector<Case> cases = {
      {"three related of type 01", Related("3.3", "01", {"U1", "U2", "U3"}), "01/U1,01/U2,01/U3"},
      {"a UUID longer than its column is cut", Related("3.3", "04", {std::string(45, 'A')}),
       "04/" + std::string(40, 'A')},
      {"no CfdiRelacionados", Related("3.3", "", {}), ""},
      {"a 4.0 invoice is read as 3.3", Related("4.0", "01", {"U1"}), ""},
      {"no XML at all", "not xml", ""},
      {"a DTD with entities",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]>" + Related("3.3", "01", {"&a;"}).substr(38), ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "r" + std::to_string(++n);
    Stored(id, c.xml);
    // Must be gone after each case, whether or not the XML supplies new rows.
    OldRow("old" + id, id, "co1");
    OldRow("co2" + id, id, "co2");  // another company's row of the same id stays
    EXPECT_EQ(process_.CFDIs_Update_CFDIs_Relacionados(id), "OK");
    EXPECT_EQ(Rows(id), c.rows);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice_cfdis_relacionados WHERE Id = 'co2" + id + "'"), "1");
  }
  EXPECT_EQ(process_.CFDIs_Update_CFDIs_Relacionados("nope"),
            "Error: Id nope no encontrado en la tabla electronic_invoice");
}

TEST_F(RelatedCfdis, TheSampleCfdi33) {
  Stored("s1", CfdiFixture("cfdi33-valid.xml"));
  EXPECT_EQ(process_.CFDIs_Update_CFDIs_Relacionados("s1"), "OK");
  EXPECT_EQ(Rows("s1"), "01/A39DA66B-52CA-49E3-879B-5C05185B0EF7");
}

// The list holds a good UUID before the failing one. That 99/OLD is the sole row afterwards shows
// that neither the removal of the old row nor an insert of U1 survives the failure.
TEST_F(RelatedCfdis, AFailingInsertKeepsTheOldRows) {
  Stored("b1", Related("3.3", "01", {"U1", "BROKEN"}));
  OldRow("old1", "b1", "co1");
  Sql(kBrokenTrigger);
  const std::string result = process_.CFDIs_Update_CFDIs_Relacionados("b1");
  // rfind with position 0 is a prefix test: the failure comes back as text starting with "Error:"
  // and carrying the server's message, not as an exception.
  EXPECT_EQ(result.rfind("Error:", 0), 0u) << result;
  EXPECT_NE(result.find("broken related row"), std::string::npos) << result;
  EXPECT_EQ(Rows("b1"), "99/OLD");
}

TEST_F(RelatedCfdis, BatchParameters) {
  struct Case {
    const char* name;
    std::string kind, year, month, result;
  };
  const std::string missing =
      "Error: Debe indicar el Tipo de complemento (IN/EG/PA/INR/EGR/PAR), año y mes a procesar)";
  const std::vector<Case> cases = {
      {"a kind outside the table", "PAY", "2024", "3", "Error: El tipo debe ser IN/EG/PA/INR/EGR/PAR"},
      {"no kind", "", "2024", "3", missing},
      {"no month", "IN", "2024", "", missing},
      {"a year that is no number", "IN", "2024' OR '1'='1", "3", missing},
  };
  // This invoice matches kind IN and March 2024, so a batch that ran in spite of a bad parameter
  // would give it the row 01/U1.
  Stored("i1", Related("3.3", "01", {"U1"}));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "p" + std::to_string(++n);
    Batch(id, c.kind, c.year, c.month);
    EXPECT_EQ(process_.CFDIs_Update_Relacionados_Bulk(id), c.result);
    EXPECT_EQ(Rows("i1"), "");
  }
  // A process row that does not exist answers like one with empty parameters.
  EXPECT_EQ(process_.CFDIs_Update_Relacionados_Bulk("nope"), missing);
}

TEST_F(RelatedCfdis, AMonthWithOneBrokenInvoice) {
  Stored("m1", Related("3.3", "01", {"A1", "A2"}));
  Stored("m2", Related("3.3", "01", {"BROKEN"}));
  OldRow("oldm2", "m2", "co1");
  Stored("m3", Related("3.3", "07", {"C1"}));
  // The first instant after March: it must stay out, so the upper bound of the month is exclusive.
  Stored("apr", Related("3.3", "01", {"D1"}), "ECfdi33In", "2024-04-01 00:00:00");
  Stored("eg", Related("3.3", "01", {"E1"}), "ECfdi33Eg");
  // A February payment receipt left at 50 by an interrupted batch.
  Stored("feb", Related("3.3", "04", {"F1"}), "ECfdi33Pa", "2024-02-10 09:00:00", 50);
  // Another company's invoice of the month with the same kind.
  ASSERT_EQ(session_.InsertRow("electronic_invoice",
                               {{"Id", Value("co2inv")}, {"Company", Value("co2")}, {"Type_Code", Value("ECfdi33In")},
                                {"Status", Value(70)}, {"Status_Process", Value(7)},
                                {"DateTime", Value::DateTime(*SqlTextToDateTime("2024-03-05 10:11:12"))},
                                {"XML", Value(Related("3.3", "01", {"G1"}))}}),
            "OK");
  Sql(kBrokenTrigger);
  // Kind in lower case and month with a leading zero; the later batch passes "3" for the same
  // month.
  Batch("pm", "in", "2024", "03");
  const std::string result = process_.CFDIs_Update_Relacionados_Bulk("pm");
  // Each failed invoice adds its message behind a bar, so a bar at position 0 and none after it
  // means exactly one failure.
  EXPECT_EQ(result.rfind("|Error:", 0), 0u) << result;
  EXPECT_NE(result.find("broken related row"), std::string::npos) << result;
  EXPECT_EQ(result.find("|", 1), std::string::npos) << result;  // one failure only
  EXPECT_EQ(Rows("m1"), "01/A1,01/A2");
  EXPECT_EQ(Rows("m2"), "99/OLD");
  EXPECT_EQ(Rows("m3"), "07/C1");
  // Neither the kind nor the month matches this batch. The invoice is worked because its
  // Status_Process was already 50, so a later batch finishes what an interrupted one left.
  EXPECT_EQ(Rows("feb"), "04/F1");
  EXPECT_EQ(Rows("apr"), "");
  EXPECT_EQ(Rows("eg"), "");
  // Also holds for m2: a failed invoice must not stay at 50, or later batches would pick it up
  // again.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice WHERE Status_Process = 50"), "0");
  // Still the planted 7, so the batch marked no invoice of the other company.
  EXPECT_EQ(StatusProcess("co2inv"), "7");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice_cfdis_relacionados WHERE UUID = 'G1'"), "0");

  // Corrected, the month answers OK; a lower-case kind selects its code.
  Sql("DROP TRIGGER related_broken");
  // The same process row can be run again. Invoices already done are replaced with equal rows, and
  // m2 now trades 99/OLD for its own.
  EXPECT_EQ(process_.CFDIs_Update_Relacionados_Bulk("pm"), "OK");
  EXPECT_EQ(Rows("m2"), "01/BROKEN");
  Batch("pe", "egr", "2024", "3");
  // EGR stands for the type code ECfdi33EgR, not ECfdi33Eg, so the invoice is given that code
  // before the batch looks for it.
  Sql("UPDATE electronic_invoice SET Type_Code = 'ECfdi33EgR' WHERE Id = 'eg'");
  EXPECT_EQ(process_.CFDIs_Update_Relacionados_Bulk("pe"), "OK");
  EXPECT_EQ(Rows("eg"), "01/E1");
}

}  // namespace
}  // namespace brulon::test
