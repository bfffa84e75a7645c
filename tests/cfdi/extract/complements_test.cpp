// Fuel, meal-voucher and payroll complements of stored CFDIs into their
// tables, on the scratch server: the extractor's settings, its closing step
// on the invoice row and the all-or-nothing rule of one call.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cfdi/extract/payroll_complement.h"
#include "cfdi/model/cfdi_documents.h"
#include "extract_fixture.h"
#include "support/schema_set.h"

namespace brulon::test {
namespace {

// A std::string rather than a literal, so that it can be joined with + in FuelXml and in the case
// that declares the prefix on the root.
const std::string kEccNs = "http://www.sat.gob.mx/EstadoDeCuentaCombustible";

// A CFDI of `version` whose Complemento holds `complement`; `root_ns`
// adds declarations to the Comprobante element.
std::string Envelope(const std::string& version, const std::string& complement, const std::string& root_ns = "") {
  // Version 3.2 writes its attribute names in lower case at the start, version and subTotal, where
  // the later ones have Version and SubTotal.
  const bool v32 = version == "3.2";
  // 3.2 and 3.3 share this namespace, so only the version attribute tells them apart.
  const std::string ns = version == "4.0" ? "http://www.sat.gob.mx/cfd/4" : "http://www.sat.gob.mx/cfd/3";
  // The XML declaration is exactly 38 characters with no line break after it. The DTD case cuts it
  // off with substr(38) to put its own prologue in front, so a change here must be matched there.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"" + ns + "\" " + root_ns +
         (v32 ? " version=\"" : " Version=\"") + version + "\"" + (v32 ? " subTotal=\"1\" total=\"1\"" : " SubTotal=\"1\" Total=\"1\"") +
         "><cfdi:Complemento>" + complement + "</cfdi:Complemento></cfdi:Comprobante>";
}

// The amounts follow the position: 1.50, 2.50, 3.50. A count of 0 leaves the wrapper element
// empty, and 3 is the most kTaxes can serve.
std::string Traslados(int count) {
  static const char* kTaxes[] = {"IVA", "IEPS", "IVA"};
  std::string text = "<ecc11:Traslados>";
  for (int i = 0; i < count; ++i)
    text += std::string("<ecc11:Traslado Impuesto=\"") + kTaxes[i] + "\" TasaoCuota=\"0.16\" Importe=\"" +
            std::to_string(i + 1) + ".50\"/>";
  return text + "</ecc11:Traslados>";
}

// The defaults make a valid concept. A test varies the date to make the extraction fail, the
// number of taxes to go past the two that have columns, and the identifier to go past its column's
// width.
std::string FuelConcept(const std::string& fecha, int traslados = 1, const std::string& id = "1") {
  return "<ecc11:ConceptoEstadoDeCuentaCombustible Identificador=\"" + id + "\" Fecha=\"" + fecha +
         "\" Rfc=\"XAXX010101000\" ClaveEstacion=\"E1\" TAR=\"617\" Cantidad=\"10.5\" NoIdentificacion=\"32011\" "
         "Unidad=\"Litro\" NombreCombustible=\"Magna\" FolioOperacion=\"F1\" ValorUnitario=\"9.52\" "
         "Importe=\"100.00\">" + Traslados(traslados) + "</ecc11:ConceptoEstadoDeCuentaCombustible>";
}

// With `declare` false the prefix is left undeclared here, and the text is well formed only inside
// an Envelope whose `root_ns` declares it.
std::string FuelXml(const std::string& concepts, bool declare = true) {
  return "<ecc11:EstadoDeCuentaCombustible " + (declare ? "xmlns:ecc11=\"" + kEccNs + "\" " : std::string()) +
         "Version=\"1.1\" TipoOperacion=\"Tarjeta\" NumeroDeCuenta=\"1\" SubTotal=\"1.00\" Total=\"1.16\">"
         "<ecc11:Conceptos>" + concepts + "</ecc11:Conceptos></ecc11:EstadoDeCuentaCombustible>";
}

// The fuel date needs its time part; the same day written as 2019-03-07 makes the extraction
// throw.
const std::string kGood = "2019-03-07T08:05:09";

// Each test stores an invoice with its XML, runs an extractor on its id and reads the tables back.
// Stored sets Status_Process to 60, so Marks shows two things at once: the 0 that takes the
// invoice out of its batch, and the marker added when a complement was found. Fuel and Vouchers
// let exceptions through, which the failing cases rely on.
class Complements : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    // Leaving the base SetUp early does not leave this one, and the statements below need the
    // scratch server.
    if (IsSkipped() || HasFatalFailure()) return;
    // Most checks here count a whole table without a condition on the invoice, so rows left from
    // another test would spoil them.
    for (const char* table : {"electronic_invoice_combustibles_conceptos", "electronic_invoice_valesdespensa_master",
                              "electronic_invoice_valesdespensa_detail", "electronic_invoice_nomina",
                              "electronic_invoice_nomina_detail"})
      Sql(std::string("DELETE FROM ") + table);
    payroll_.SetZRKUserSession(&session_);
  }
  // An invoice with a batch marker, the issuer's tax id and a stamp time.
  void Stored(const std::string& id, const std::string& xml, const std::string& sat_complemento = "") {
    // The tax id and the stamp time are what the fuel rows show as RFC and Fecha_UUID, so both
    // have values that appear nowhere in the fuel XML.
    TFieldValues more = {{"Status_Process", Value(60)}, {"Sender_TaxId", Value("EKU9003173C9")},
                         {"DateTime", Value::DateTime(*SqlTextToDateTime("2024-03-05 10:11:12"))}};
    // An empty argument leaves the column out of the insert, and Marks then reads NULL, not an
    // empty string.
    if (!sat_complemento.empty()) more.emplace_back("Sat_Complemento", Value(sat_complemento));
    Invoice(id, xml, 70, "ECfdi33", "", more);
  }
  std::string Fuel(const std::string& id) {
    // The extractor gets the result by reference. "OK" goes in and stays unless it is replaced, as
    // happens for an id that is not found.
    std::string result = "OK";
    process_.CFDIs_Update_ComplementoGasolina(id, result);
    return result;
  }
  std::string Vouchers(const std::string& id) {
    std::string result = "OK";
    process_.CFDIs_Update_ComplementoValesdeDespensa(id, result);
    return result;
  }
  // "Status_Process|Sat_Complemento" of an invoice.
  std::string Marks(const std::string& id) {
    // The marker brings its own bar, so one marker reads 0||ecc11, with the second bar belonging
    // to the column. An invoice without any reads 0|NULL.
    return Scalar("SELECT CONCAT(Status_Process, '|', IFNULL(Sat_Complemento, 'NULL')) FROM electronic_invoice "
                  "WHERE Id = '" + id + "'");
  }
  std::string Count(const std::string& table, const std::string& where = "1=1") {
    return Scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }

  TprocessCFDIsComplementoNomina payroll_;
};

TEST_F(Complements, FuelRowsOfAStoredCfdi) {
  // The second concept's Identificador is longer than its column.
  Stored("f1", Envelope("3.3", FuelXml(FuelConcept(kGood, 2) + FuelConcept(kGood, 3, std::string(25, '7')))),
         "|nom12");
  EXPECT_EQ(Fuel("f1"), "OK");
  // The 25 sevens were cut to the 20 the column takes, and the row was kept.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Identificador ORDER BY Line) FROM electronic_invoice_combustibles_conceptos"),
            "1," + std::string(20, '7'));
  // The new marker goes behind the one already there: |nom12 and |ecc11 give |nom12|ecc11.
  EXPECT_EQ(Marks("f1"), "0||nom12|ecc11");
  // The second concept has three taxes, yet its row equals the first from Fecha on, since only two
  // have columns. RFC is the invoice's Sender_TaxId and not the concept's own Rfc. The second tax,
  // IEPS, reads back as 3.0000, while IVA in the first stays text.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Line, Fecha, Fecha_UUID, RFC, Cantidad, Traslados1Impuesto, "
                   "Traslados1TasaoCuota, Traslados1Importe, Traslados2Impuesto, Traslados2Importe, Company) "
                   "ORDER BY Line SEPARATOR ' ; ') FROM electronic_invoice_combustibles_conceptos"),
            "1/2019-03-07 08:05:09/2024-03-05 10:11:12/EKU9003173C9/10.5000/IVA/0.160000/1.5000/3.0000/2.5000/co1 ; "
            "2/2019-03-07 08:05:09/2024-03-05 10:11:12/EKU9003173C9/10.5000/IVA/0.160000/1.5000/3.0000/2.5000/co1");
  // Extracted once: a second call writes nothing and keeps the marker.
  Sql("UPDATE electronic_invoice SET Status_Process = 60 WHERE Id = 'f1'");
  EXPECT_EQ(Fuel("f1"), "OK");
  EXPECT_EQ(Count("electronic_invoice_combustibles_conceptos"), "2");
  // Although nothing was extracted this time, Status_Process went from 60 to 0 again, so the
  // invoice does not stay in its batch.
  EXPECT_EQ(Marks("f1"), "0||nom12|ecc11");
}

TEST_F(Complements, FuelEdgeCases) {
  struct Case {
    const char* name;
    std::string xml, sat_complemento;
    const char* rows;
    std::string marks;
  };
  // The marks tell "complement found" from "nothing found": a complement without concepts still
  // gets its marker, while 4.0, another complement or unreadable XML leave NULL. A marker already
  // present does not hinder extraction, as that case writes its row. In the cut case 97 characters
  // and the 6 of |ecc11 make 103, of which 100 are kept, ending in |ec.
  const std::vector<Case> cases = {
      {"4.0 gives nothing", Envelope("4.0", FuelXml(FuelConcept(kGood))), "", "0", "0|NULL"},
      {"3.2 is read", Envelope("3.2", FuelXml(FuelConcept(kGood))), "", "1", "0||ecc11"},
      {"marker present stays", Envelope("3.3", FuelXml(FuelConcept(kGood))), "|ecc11", "1", "0||ecc11"},
      {"no concepts, marker", Envelope("3.3", FuelXml("")), "", "0", "0||ecc11"},
      {"marker cut to the column", Envelope("3.3", FuelXml(FuelConcept(kGood))), std::string(97, 'x'), "1",
       "0|" + std::string(97, 'x') + "|ec"},
      {"no traslado", Envelope("3.3", FuelXml(FuelConcept(kGood, 0))), "", "1", "0||ecc11"},
      {"prefix declared on the Comprobante", Envelope("3.3", FuelXml(FuelConcept(kGood), false), "xmlns:ecc11=\"" + kEccNs + "\""),
       "", "1", "0||ecc11"},
      {"another complement", Envelope("3.3", "<x:Otro xmlns:x=\"urn:x\"/>"), "", "0", "0|NULL"},
      {"no complement", Envelope("3.3", ""), "", "0", "0|NULL"},
      {"no XML at all", "not xml", "", "0", "0|NULL"},
      {"a DTD with entities",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>" +
           Envelope("3.3", FuelXml(FuelConcept(kGood))).substr(38),
       "", "0", "0|NULL"},
      {"nesting deeper than the parser allows",
       Envelope("3.3", FuelXml(FuelConcept(kGood)) + Nested(1000)),
       "", "0", "0|NULL"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM electronic_invoice_combustibles_conceptos");
    // A fresh id for each case, because the invoices of the earlier ones stay in the table.
    const std::string id = "e" + std::to_string(++n);
    Stored(id, c.xml, c.sat_complemento);
    // Unreadable XML must be answered like an invoice without a complement. Should a case throw
    // all the same, it is reported under its name and the others still run.
    EXPECT_NO_THROW(EXPECT_EQ(Fuel(id), "OK"));
    EXPECT_EQ(Count("electronic_invoice_combustibles_conceptos"), c.rows);
    EXPECT_EQ(Marks(id), c.marks);
  }
  // The first two Traslado of three; none leaves the six columns empty.
  Sql("DELETE FROM electronic_invoice_combustibles_conceptos");
  Stored("t3", Envelope("3.3", FuelXml(FuelConcept(kGood, 3) + FuelConcept(kGood, 0, "2"))));
  Fuel("t3");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Line, IFNULL(Traslados1Impuesto, '-'), "
                   "IFNULL(Traslados2Importe, '-')) ORDER BY Line) FROM electronic_invoice_combustibles_conceptos"),
            "1/IVA/2.5000,2/-/-");
}

TEST_F(Complements, ABadFechaLeavesNoRowsAndTheCorrectedCallWritesAll) {
  // The bad date comes third, so two good concepts precede it. Their rows have to be undone as
  // well.
  const std::string broken = FuelXml(FuelConcept(kGood) + FuelConcept(kGood, 1, "2") + FuelConcept("2019-03-07", 1, "3"));
  Stored("b1", Envelope("3.3", broken));
  EXPECT_THROW(Fuel("b1"), std::exception);
  EXPECT_EQ(Count("electronic_invoice_combustibles_conceptos"), "0");
  // Status_Process is 0 although the call threw: the invoice leaves its batch even when its rows
  // are rolled back, and the missing marker shows that nothing was extracted.
  EXPECT_EQ(Marks("b1"), "0|NULL");
  // The closing quote is part of the search text, so only the date without a time matches. The two
  // good dates go on with T and are left alone.
  Sql("UPDATE electronic_invoice SET XML = REPLACE(XML, 'Fecha=\"2019-03-07\"', 'Fecha=\"2019-03-07T00:00:00\"')");
  EXPECT_EQ(Fuel("b1"), "OK");
  // Had the failed call left any row of this invoice, the retry could have taken it for already
  // extracted.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Line ORDER BY Line) FROM electronic_invoice_combustibles_conceptos"), "1,2,3");
  EXPECT_EQ(Marks("b1"), "0||ecc11");
}

TEST_F(Complements, AnotherCompanysRowsAreNeverTouched) {
  // Leftovers of the same invoice id under another company stay; the
  // invoice's own leftovers (no master row of co1) are replaced.
  Sql("INSERT INTO electronic_invoice_combustibles_conceptos (Id, Electronic_Invoice_Id, Company, Line) VALUES "
      "('other', 'c1', 'co2', 7)");
  // Two detail rows for the same invoice id, one per company, so that the delete is tested on
  // Company and not only on the id.
  Sql("INSERT INTO electronic_invoice_valesdespensa_detail (Id, Electronic_Invoice_Id, Company, nombre) VALUES "
      "('other', 'c1', 'co2', 'x'), ('left', 'c1', 'co1', 'leftover')");
  Stored("c1", Envelope("3.3", FuelXml(FuelConcept(kGood))));
  Fuel("c1");
  EXPECT_EQ(Count("electronic_invoice_combustibles_conceptos", "Company = 'co1'"), "1");
  EXPECT_EQ(Count("electronic_invoice_combustibles_conceptos", "Id = 'other' AND Line = 7"), "1");
  // The same invoice now carries a voucher complement with no Concepto in it. No new detail row is
  // written, and what remains shows only what the call deleted.
  Sql("UPDATE electronic_invoice SET XML = '" +
      std::string("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\"><cfdi:Complemento>"
                  "<valesdedespensa:ValesDeDespensa xmlns:valesdedespensa=\"http://www.sat.gob.mx/valesdedespensa\" "
                  "version=\"1.0\"><valesdedespensa:Conceptos/></valesdedespensa:ValesDeDespensa>"
                  "</cfdi:Complemento></cfdi:Comprobante>") + "' WHERE Id = 'c1'");
  Vouchers("c1");
  // The leftover of co1 is gone and the row of co2 is still there.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id ORDER BY Id) FROM electronic_invoice_valesdespensa_detail"), "other");
}

// `prefix` changes the element names and their declaration together, so the XML stays well formed.
// `total` is pasted in as attribute text, and "" drops the attribute. Only the second Concepto has
// a numSeguridadSocial.
std::string VouchersXml(const std::string& prefix = "valesdedespensa", const std::string& total = "total=\"200.00\" ") {
  return "<" + prefix + ":ValesDeDespensa xmlns:" + prefix + "=\"http://www.sat.gob.mx/valesdedespensa\" version=\"1.0\" "
         "tipoOperacion=\"monedero electrónico\" registroPatronal=\"Y5432109109\" numeroDeCuenta=\"1234\" " + total +
         "><" + prefix + ":Conceptos><" + prefix + ":Concepto identificador=\"1\" fecha=\"2020-05-31T00:00:00\" "
         "rfc=\"PEPA800101AB1\" curp=\"PEPA800101MDFRRN09\" nombre=\"Ana\" importe=\"100.00\"/><" + prefix +
         ":Concepto identificador=\"2\" fecha=\"2020-05-31T00:00:00\" rfc=\"PEPA800101AB2\" curp=\"PEPA800101MDFRRN08\" "
         "nombre=\"Luis\" numSeguridadSocial=\"123\" importe=\"100.00\"/></" + prefix + ":Conceptos></" + prefix +
         ":ValesDeDespensa>";
}

TEST_F(Complements, MealVoucherEdgeCases) {
  struct Case {
    const char* name;
    std::string xml;
    const char* master;  // total of the master row, or "NULL"
    const char* details;
    const char* marks;
  };
  // Unlike fuel, vouchers are read from 4.0 as well. The complement is found by its prefix: "vd"
  // bound to the same namespace gives no rows and no marker. A missing total is stored as 0.00 and
  // does not stop the extraction.
  const std::vector<Case> cases = {
      {"4.0 like 3.3", Envelope("4.0", VouchersXml()), "200.00", "2", "0||vales"},
      {"3.3", Envelope("3.3", VouchersXml()), "200.00", "2", "0||vales"},
      {"total missing", Envelope("3.3", VouchersXml("valesdedespensa", "")), "0.00", "2", "0||vales"},
      {"another prefix", Envelope("3.3", VouchersXml("vd")), "NULL", "0", "0|NULL"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM electronic_invoice_valesdespensa_master");
    Sql("DELETE FROM electronic_invoice_valesdespensa_detail");
    const std::string id = "v" + std::to_string(++n);
    Stored(id, c.xml);
    EXPECT_EQ(Vouchers(id), "OK");
    EXPECT_EQ(Vouchers(id), "OK");  // twice: one set of rows
    // MAX over an empty table is NULL, so this tells a master row with total 0.00 from no master
    // row at all.
    EXPECT_EQ(Scalar("SELECT IFNULL(MAX(total), 'NULL') FROM electronic_invoice_valesdespensa_master"), c.master);
    EXPECT_EQ(Count("electronic_invoice_valesdespensa_detail"), c.details);
    EXPECT_EQ(Marks(id), c.marks);
  }
}

TEST_F(Complements, AStatementFailingMidCallChangesNothing) {
  Stored("m1", Envelope("3.3", VouchersXml()));
  // With the detail table out of the way, a statement that needs it fails in the middle of the
  // call, after the invoice and its XML have been found.
  Sql("RENAME TABLE electronic_invoice_valesdespensa_detail TO vales_detail_away");
  EXPECT_THROW(Vouchers("m1"), std::exception);
  // EXPECT_THROW does not end the test when it fails, so the table gets its name back either way
  // and later tests find it.
  Sql("RENAME TABLE vales_detail_away TO electronic_invoice_valesdespensa_detail");
  EXPECT_EQ(Count("electronic_invoice_valesdespensa_master"), "0");
  EXPECT_EQ(Marks("m1"), "0|NULL");
  // The failed call left nothing that would make this one believe the vouchers were already
  // extracted.
  EXPECT_EQ(Vouchers("m1"), "OK");
  // The slash after Ana shows that a missing numSeguridadSocial is stored as an empty string:
  // CONCAT_WS would have skipped a NULL together with its separator.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', fecha, nombre, numSeguridadSocial) ORDER BY "
                   "identificador) FROM electronic_invoice_valesdespensa_detail"),
            "2020-05-31 00:00:00/Ana/,2020-05-31 00:00:00/Luis/123");
}

// The fixture's payroll complement with `edit` applied to its text.
std::string Payroll(const std::vector<std::pair<std::string, std::string>>& edits = {}) {
  // Read afresh on each call, so edits do not carry over. A file that cannot be opened gives an
  // empty text here and no error.
  std::string text = [] {
    std::ifstream in(std::string(BRULON_SOURCE_DIR) + "/tests/cfdi/complements/data/nomina12_full.xml");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  // The edits are applied in turn, each to the first match in the text as it then stands. A text
  // that is not found throws, since a test would otherwise run on the unedited complement and
  // prove nothing.
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("no " + from);
    text.replace(at, from.size(), to);
  }
  return text;
}

// For an invoice row that is gone, the answer is all that is written: the
// leftovers of its id stay and nothing is added, even from a document that
// holds a payroll complement.
TEST_F(Complements, AMissingInvoiceIsTheOnlyResultWritten) {
  const char* tables[] = {"electronic_invoice_combustibles_conceptos", "electronic_invoice_valesdespensa_master",
                          "electronic_invoice_valesdespensa_detail", "electronic_invoice_nomina",
                          "electronic_invoice_nomina_detail"};
  // The leftovers carry the missing invoice's id and this company, so they are just the rows a
  // replacing extraction would delete.
  for (const char* table : tables)
    Sql(std::string("INSERT INTO ") + table + " (Id, Electronic_Invoice_Id, Company) VALUES ('left', 'nope', 'co1')");
  EXPECT_EQ(Fuel("nope"), "Error: Id nope no encontrado en la tabla electronic_invoice");
  EXPECT_EQ(Vouchers("nope"), "Error: Id nope no encontrado en la tabla electronic_invoice");
  TCfdi40 payroll;
  // The payroll extractor is handed a loaded document, so it could find a complement without
  // reading the invoice row. The missing row has to stop it all the same.
  ASSERT_TRUE(payroll.LoadFromString(Envelope("4.0", Payroll())));
  // Here the answer is an empty string, while the two extractors above name the missing id in an
  // error.
  EXPECT_EQ(payroll_.CFDIs_Update_ComplementoNomina40(payroll, "nope"), "");
  // The list must be exactly "left": a deleted leftover would give no such id, and an added row
  // would lengthen it.
  for (const char* table : tables) EXPECT_EQ(Scalar(std::string("SELECT GROUP_CONCAT(Id) FROM ") + table), "left") << table;
  EXPECT_EQ(Count("electronic_invoice", "Id = 'nope'"), "0");
}

// Adds the payroll path: the XML is read back from the invoice row, loaded into the class of its
// version and passed on with the id. Header and Lines have no WHERE clause, so a test must keep a
// single invoice's rows in the two payroll tables at a time.
class PayrollComplement : public Complements {
 protected:
  void Run33(const std::string& id) {
    TCfdi33 cfdi;
    // ASSERT_TRUE leaves only this helper. If the XML does not load, nothing is extracted and the
    // test goes on to fail at its own checks.
    ASSERT_TRUE(cfdi.LoadFromString(Scalar("SELECT XML FROM electronic_invoice WHERE Id = '" + id + "'")));
    payroll_.CFDIs_Update_ComplementoNomina(cfdi, id);
  }
  void Run40(const std::string& id) {
    TCfdi40 cfdi;
    ASSERT_TRUE(cfdi.LoadFromString(Scalar("SELECT XML FROM electronic_invoice WHERE Id = '" + id + "'")));
    payroll_.CFDIs_Update_ComplementoNomina40(cfdi, id);
  }
  std::string Header() {
    // The brackets make an empty bank account visible as [], and the dash does the same for a NULL
    // start date, which CONCAT_WS would drop without a trace.
    return Scalar("SELECT CONCAT_WS('/', TotalPercepciones, TotalDeducciones, TotalOtrosPagos, NumDiasPagados, "
                  "FechaPago, IFNULL(Receptor_FechaInicioRelLaboral, '-'), CONCAT('[', Receptor_CuentaBancaria, ']'), "
                  "Receptor_SalarioBaseCotApor, Percepciones_TotalSueldos, Percepciones_TotalExento, TipoNomina, "
                  "SendToPayroll, Company) FROM electronic_invoice_nomina");
  }
  std::string Lines() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Tipo, TipoPercepcionDeduccionOtroPago, Clave, ImporteGravado, "
                  "ImporteExento, ImporteDeduccion, ImporteOtroPago, IFNULL(DiasIncapacidad, '-'), "
                  "IFNULL(ImporteMonetario, '-')) ORDER BY Tipo, TipoPercepcionDeduccionOtroPago, Clave SEPARATOR ' ; ') "
                  "FROM electronic_invoice_nomina_detail");
  }
};

const char* kFixtureLines =
    "D/001/00302/0.00/0.00/300.00/0.00/-/- ; D/002/00301/0.00/0.00/500.00/0.00/-/- ; "
    "I/01//0.00/0.00/0.00/0.00/2/100.00 ; I/02//0.00/0.00/0.00/0.00/1/0.00 ; "
    "O/002/00400/0.00/0.00/0.00/5.00/-/- ; O/004/00401/0.00/0.00/0.00/5.00/-/- ; "
    "P/001/00500/3000.00/0.00/0.00/0.00/-/- ; P/019/00100/500.00/500.00/0.00/0.00/-/- ; "
    "P/045/00200/500.00/0.00/0.00/0.00/-/-";

TEST_F(PayrollComplement, ThreePointThreeAndFourPointZeroGiveTheSameRows) {
  for (const std::string version : {"3.3", "4.0"}) {
    SCOPED_TRACE(version);
    Sql("DELETE FROM electronic_invoice_nomina");
    Sql("DELETE FROM electronic_invoice_nomina_detail");
    // The first digit of the version gives n3 and n4, so the second pass has an invoice of its
    // own.
    const std::string id = "n" + version.substr(0, 1);
    Stored(id, Envelope(version, Payroll()), "|ecc11");
    if (version == "3.3") Run33(id); else Run40(id);
    // One expected text for both versions, since the payroll complement inside the two envelopes
    // is the same.
    EXPECT_EQ(Header(), "5000.00/800.00/10.00/15.0000/2021-01-15 00:00:00/2015-01-01 00:00:00/[1234567890]/"
                        "490.22/4000.00/500.00/O/0/co1");
    EXPECT_EQ(Lines(), kFixtureLines);  // no line of the retirement and severance elements
    EXPECT_EQ(Marks(id), "0||ecc11|nom12");
    // Twice: written once, the marker kept.
    Sql("UPDATE electronic_invoice SET Status_Process = 60 WHERE Id = '" + id + "'");
    if (version == "3.3") Run33(id); else Run40(id);
    // Still nine lines and one header. Extracting twice would give 18 lines, the number
    // TwoNominaElementsAreSummedIntoOneHeader gets from two elements.
    EXPECT_EQ(Count("electronic_invoice_nomina_detail"), "9");
    EXPECT_EQ(Count("electronic_invoice_nomina"), "1");
    EXPECT_EQ(Marks(id), "0||ecc11|nom12");
  }
}

TEST_F(PayrollComplement, TwoNominaElementsAreSummedIntoOneHeader) {
  // The second element differs in four places, each for one rule: a changed value, a missing date,
  // a missing text and a number that cannot be read.
  const std::string second = Payroll({{"TipoNomina=\"O\"", "TipoNomina=\"E\""},
                                      {" FechaInicioRelLaboral=\"2015-01-01\"", ""},
                                      {" CuentaBancaria=\"1234567890\"", ""},
                                      {"SalarioBaseCotApor=\"490.22\"", "SalarioBaseCotApor=\"x\""}});
  Stored("two", Envelope("4.0", Payroll() + second));
  Run40("two");
  // Sums of both; the other columns from the second (the start date kept).
  EXPECT_EQ(Header(), "10000.00/1600.00/20.00/15.0000/2021-01-15 00:00:00/2015-01-01 00:00:00/[]/0.00/8000.00/"
                      "1000.00/E/0/co1");
  EXPECT_EQ(Count("electronic_invoice_nomina_detail"), "18");
  EXPECT_EQ(Marks("two"), "0||nom12");
}

TEST_F(PayrollComplement, AFailingValueLeavesNoRows) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
  };
  // These values throw where SalarioBaseCotApor="x" is stored as 0.00, so leniency depends on the
  // field. FechaPago takes a date alone and refuses a time, the reverse of the fuel Fecha.
  const std::vector<Case> cases = {
      {"ImporteMonetario no number", {{"ImporteMonetario=\"100.00\"", "ImporteMonetario=\"cien\""}}},
      {"FechaPago with a time", {{"FechaPago=\"2021-01-15\"", "FechaPago=\"2021-01-15T00:00:00\""}}},
      {"DiasIncapacidad no number", {{"DiasIncapacidad=\"2\"", "DiasIncapacidad=\"dos\""}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "x" + std::to_string(++n);
    Stored(id, Envelope("3.3", Payroll(c.edits)));
    EXPECT_THROW(Run33(id), std::exception);
    // The header and the details must both be empty, because a header left alone would make the
    // next call take the invoice as done.
    EXPECT_EQ(Count("electronic_invoice_nomina"), "0");
    EXPECT_EQ(Count("electronic_invoice_nomina_detail"), "0");
    EXPECT_EQ(Marks(id), "0|NULL");
  }
  // A header that cannot be looked for: an error, nothing extracted, the
  // invoice out of its batch.
  Stored("gone", Envelope("3.3", Payroll()));
  // The header table is where the extractor looks for earlier work. Without it the call must
  // throw, and may not take the failed lookup for "not extracted yet" and write details.
  Sql("RENAME TABLE electronic_invoice_nomina TO nomina_away");
  EXPECT_THROW(Run33("gone"), std::exception);
  Sql("RENAME TABLE nomina_away TO electronic_invoice_nomina");
  EXPECT_EQ(Count("electronic_invoice_nomina_detail"), "0");
  EXPECT_EQ(Marks("gone"), "0|NULL");
  // Without a payroll complement: nothing, no marker.
  Stored("none", Envelope("3.3", FuelXml(FuelConcept(kGood))));
  // The invoice has a complement, but a fuel one. The payroll extractor leaves it without a marker
  // of either kind.
  Run33("none");
  EXPECT_EQ(Count("electronic_invoice_nomina"), "0");
  EXPECT_EQ(Marks("none"), "0|NULL");
}

// The complements these tests store are valid by the authority's schemas
// (catalogue codes through the catCFDI stand-in), so that the extractors
// are tried on what real invoices carry.
TEST(ComplementSamples, ValidateAgainstTheirSchemas) {
  // A plain TEST without the fixture, so it needs no scratch server. Validate answers with the
  // error text, and an empty one means valid.
  const SchemaSet& schemas = SchemaSet::Get();
  const std::string fuel = "sitio_internet/cfd/EstadoDeCuentaCombustible/ecc11.xsd";
  // Only the unedited samples are checked, with one and two taxes per concept. The variants made
  // to fail, such as a date without its time, are left out.
  EXPECT_EQ(schemas.Validate(FuelXml(FuelConcept(kGood, 2) + FuelConcept(kGood, 1, "2")), fuel), "");
  EXPECT_EQ(schemas.Validate(VouchersXml(), "sitio_internet/cfd/valesdedespensa/valesdedespensa.xsd"), "");
  EXPECT_EQ(schemas.Validate(Payroll(), "sitio_internet/cfd/nomina/nomina12.xsd"), "");
}

}  // namespace
}  // namespace brulon::test
