// Payments complements 1.0 and 2.0 of stored payment receipts into
// electronic_invoice_pago_master / _detail, and the monthly payments batch,
// on the scratch server. The complements built here validate against the
// authority's Pagos10.xsd / Pagos20.xsd (catCFDI is the stand-in of
// support/schema_set.h), but for the cases the schema itself refuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/date_utils.h"
#include "extract_fixture.h"
#include "support/schema_set.h"

namespace brulon::test {
namespace {

// One character short of a UUID: 35 of 36. The builders append a number to complete it, so that
// number must have a single digit.
const std::string kUuid = "555E3C48-C6C5-5FCC-BAF5-18C9E953FE5";

// Wraps a complement in a payment receipt with zero totals. Any version but 4.0 gets the namespace
// that 3.3 uses, which lets a test pair a complement with the wrong envelope on purpose.
std::string Envelope(const std::string& version, const std::string& complement) {
  const std::string ns = version == "4.0" ? "http://www.sat.gob.mx/cfd/4" : "http://www.sat.gob.mx/cfd/3";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"" + ns + "\" Version=\"" +
         version + "\" SubTotal=\"0\" Total=\"0\" TipoDeComprobante=\"P\"><cfdi:Complemento>" + complement +
         "</cfdi:Complemento></cfdi:Comprobante>";
}

// ---- payments 1.0 ----

std::string Pagos10(const std::string& pagos) {
  return "<pago10:Pagos xmlns:pago10=\"http://www.sat.gob.mx/Pagos\" Version=\"1.0\">" + pagos + "</pago10:Pagos>";
}

// The currency, rate and amount come as ready attribute text, so a payment can leave TipoCambioP
// out altogether.
std::string Pago10(const std::string& moneda_monto, const std::string& doctos) {
  return "<pago10:Pago FechaPago=\"2024-03-01T10:00:00\" FormaDePagoP=\"03\" " + moneda_monto + ">" + doctos +
         "</pago10:Pago>";
}

// `extra` is placed straight after a closing quote and must therefore begin with a space.
std::string Docto10(int n, const std::string& extra) {
  return "<pago10:DoctoRelacionado IdDocumento=\"" + kUuid + std::to_string(n) +
         "\" MonedaDR=\"MXN\" MetodoDePagoDR=\"PPD\" ImpSaldoAnt=\"100\" ImpPagado=\"50\" ImpSaldoInsoluto=\"50\"" +
         extra + "/>";
}

// Two payments of two and three related documents; the first two
// documents carry no NumParcialidad and NumParcialidad 0 (`first`,
// `second`: their extra attributes).
std::string TwoPayments10(const std::string& first = "", const std::string& second = " NumParcialidad=\"0\" TipoCambioDR=\"1.5\"") {
  // Both payments have the same date, so their amounts, 100 and 200, fix the order in which
  // Masters lists them. The numbers 1 to 5 run on across the payments and do the same for Details.
  return Pagos10(Pago10("MonedaP=\"MXN\" Monto=\"100.00\"", Docto10(1, first) + Docto10(2, second)) +
                 Pago10("MonedaP=\"USD\" TipoCambioP=\"17.5\" Monto=\"200.00\"",
                        Docto10(3, " NumParcialidad=\"1\"") + Docto10(4, " NumParcialidad=\"2\"") +
                            Docto10(5, " NumParcialidad=\"3\"")));
}

// ---- payments 2.0 ----

const std::string kPagos20Ns = "http://www.sat.gob.mx/Pagos20";

// Totales stands once per complement, ahead of the payments; the extractor repeats it on every
// payment row.
std::string Pagos20(const std::string& totales, const std::string& pagos) {
  return "<pago20:Pagos xmlns:pago20=\"" + kPagos20Ns + "\" Version=\"2.0\"><pago20:Totales " + totales + "/>" +
         pagos + "</pago20:Pagos>";
}

// The base is fixed at 100.00, so a rate of 0.106667 goes with an amount of 10.67.
std::string RetencionDR(const std::string& impuesto, const std::string& tasa, const std::string& importe) {
  return "<pago20:RetencionDR BaseDR=\"100.00\" ImpuestoDR=\"" + impuesto + "\" TipoFactorDR=\"Tasa\" TasaOCuotaDR=\"" +
         tasa + "\" ImporteDR=\"" + importe + "\"/>";
}

std::string TrasladoDR(const std::string& impuesto, const std::string& tasa, const std::string& importe) {
  return "<pago20:TrasladoDR BaseDR=\"100.00\" ImpuestoDR=\"" + impuesto + "\" TipoFactorDR=\"Tasa\" TasaOCuotaDR=\"" +
         tasa + "\" ImporteDR=\"" + importe + "\"/>";
}

// `n` is both the last digit of the document's UUID and its NumParcialidad, so a details listing
// ordered by UUID also shows the instalments in order.
std::string Docto20(int n, const std::string& retenciones, const std::string& traslados) {
  std::string impuestos;
  // Retentions go before transfers, the order the schema asks for, and a group without entries is
  // left out because the schema accepts no empty one.
  if (!retenciones.empty()) impuestos += "<pago20:RetencionesDR>" + retenciones + "</pago20:RetencionesDR>";
  if (!traslados.empty()) impuestos += "<pago20:TrasladosDR>" + traslados + "</pago20:TrasladosDR>";
  return "<pago20:DoctoRelacionado IdDocumento=\"" + kUuid + std::to_string(n) +
         "\" MonedaDR=\"MXN\" EquivalenciaDR=\"1\" NumParcialidad=\"" + std::to_string(n) +
         "\" ImpSaldoAnt=\"116.00\" ImpPagado=\"116.00\" ImpSaldoInsoluto=\"0.00\" ObjetoImpDR=\"02\">" +
         (impuestos.empty() ? "" : "<pago20:ImpuestosDR>" + impuestos + "</pago20:ImpuestosDR>") +
         "</pago20:DoctoRelacionado>";
}

std::string RetencionP(const std::string& impuesto, const std::string& importe) {
  return "<pago20:RetencionP ImpuestoP=\"" + impuesto + "\" ImporteP=\"" + importe + "\"/>";
}

std::string TrasladoP(const std::string& impuesto, const std::string& tasa, const std::string& importe) {
  return "<pago20:TrasladoP BaseP=\"100.00\" ImpuestoP=\"" + impuesto + "\" TipoFactorP=\"Tasa\" TasaOCuotaP=\"" +
         tasa + "\" ImporteP=\"" + importe + "\"/>";
}

// Date and amount are fixed, so two payments built here tie in the order of Masters and fall back
// to their row Id; tests with two of them should compare values that are equal on both rows.
std::string Pago20(const std::string& doctos, const std::string& retenciones, const std::string& traslados) {
  std::string impuestos;
  if (!retenciones.empty()) impuestos += "<pago20:RetencionesP>" + retenciones + "</pago20:RetencionesP>";
  if (!traslados.empty()) impuestos += "<pago20:TrasladosP>" + traslados + "</pago20:TrasladosP>";
  return "<pago20:Pago FechaPago=\"2024-03-01T10:00:00\" FormaDePagoP=\"03\" MonedaP=\"MXN\" TipoCambioP=\"1\" "
         "Monto=\"116.00\">" +
         doctos + (impuestos.empty() ? "" : "<pago20:ImpuestosP>" + impuestos + "</pago20:ImpuestosP>") +
         "</pago20:Pago>";
}

// ISR, IVA and IEPS retained together, on the payment and on its document.
std::string ThreeRetentions() {
  // The document's taxes follow from its base: 100.00 at 0.100000, 0.106667 and 0.080000 gives
  // 10.00, 10.67 and 8.00. One payment with one document means one master and one detail row,
  // using all three retention columns.
  return Pagos20("TotalRetencionesISR=\"10.00\" TotalRetencionesIVA=\"10.67\" TotalRetencionesIEPS=\"8.00\" "
                 "MontoTotalPagos=\"116.00\"",
                 Pago20(Docto20(1,
                                RetencionDR("001", "0.100000", "10.00") + RetencionDR("002", "0.106667", "10.67") +
                                    RetencionDR("003", "0.080000", "8.00"),
                                TrasladoDR("002", "0.160000", "16.00")),
                        RetencionP("001", "10.00") + RetencionP("002", "10.67") + RetencionP("003", "8.00"),
                        TrasladoP("002", "0.160000", "16.00")));
}

// Four transfers of one payment: more than its columns.
std::string FourTransfers() {
  // The rows have three groups of transfer columns, so the fourth entry is the one that does not
  // fit.
  const std::string t = TrasladoP("002", "0.160000", "16.00");
  // The document carries no taxes, which leaves the payment's transfers as the sole cause of the
  // error.
  return Pagos20("MontoTotalPagos=\"116.00\"", Pago20(Docto20(1, "", ""), "", t + t + t + t));
}

// Fixture for both extractors and the batch: it stores receipts, runs process_ on them and reads
// the written rows back as one line of text per query.
class PaymentsComplement : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The base fixture does not clear these two tables, and Count looks at whole tables, so
    // leftovers would spoil the totals.
    Sql("DELETE FROM electronic_invoice_pago_master");
    Sql("DELETE FROM electronic_invoice_pago_detail");
  }

  // The defaults describe an issued 4.0 receipt of March 2024 that a "PA" batch picks up.
  // `status_process` is the batch's marker: 0 at rest, 50 in the tests for a receipt left marked.
  void Stored(const std::string& id, const std::string& xml, const std::string& type = "ECfdi40Pa",
              const std::string& when = "2024-03-05 10:11:12", int status = 70, const std::string& company = "co1",
              int status_process = 0) {
    ASSERT_EQ(session_.InsertRow("electronic_invoice",
                                 {{"Id", id},
                                  {"Company", company},
                                  {"Type_Code", type},
                                  {"Status", status},
                                  {"Status_Process", status_process},
                                  {"DateTime", Value::DateTime(*SqlTextToDateTime(when))},
                                  {"XML", xml}}),
              "OK");
  }

  std::string Pago10Call(const std::string& id) {
    // The extractor writes to this text only to report an error, so "kept" coming back means
    // success, or nothing found to extract.
    std::string result = "kept";
    process_.CFDIs_Update_ComplementoPago(id, result);
    return result;
  }
  std::string Pago20Call(const std::string& id) {
    std::string result = "kept";
    process_.CFDIs_Update_ComplementoPago20(id, result);
    return result;
  }

  // CONCAT_WS skips NULL arguments, so a missing value would vanish and shift the rest; callers
  // wrap nullable columns in IFNULL(column, '-'). An invoice without payment rows reads as "NULL".
  std::string Masters(const std::string& id, const std::string& columns) {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(',', " + columns +
                  ") ORDER BY FechaPago, Monto, Id SEPARATOR '|') FROM electronic_invoice_pago_master "
                  "WHERE Electronic_Invoice_Id='" + id + "'");
  }
  // The join hides details whose master is gone, so tests that must notice orphans count the table
  // as well.
  std::string Details(const std::string& id, const std::string& columns) {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(',', " + columns +
                  ") ORDER BY d.IdDocumento SEPARATOR '|') FROM electronic_invoice_pago_detail d JOIN "
                  "electronic_invoice_pago_master m ON m.Id = d.Electronic_invoice_pago_master_id "
                  "WHERE m.Electronic_Invoice_Id='" + id + "'");
  }
  std::string Count(const std::string& table) { return Scalar("SELECT COUNT(*) FROM " + table); }

  // The batch takes kind, year and month in this order, with the kind first, unlike the item runs,
  // which take it last.
  void Process(const std::string& id, const std::string& kind, const std::string& year, const std::string& month) {
    ASSERT_EQ(session_.InsertRow("process", {{"Id", id},
                                             {"Process_Type", "Utility"},
                                             {"Status", 10},
                                             {"Company", "co1"},
                                             {"Parameters_1", kind},
                                             {"Parameters_2", year},
                                             {"Parameters_3", month}}),
              "OK");
  }
};

TEST_F(PaymentsComplement, Payments10RowsAndTheirEdgeCases) {
  Stored("p10", Envelope("3.3", TwoPayments10()), "ECfdi33Pa");
  for (int call = 0; call < 2; ++call) {  // a second call replaces, never duplicates
    EXPECT_EQ(Pago10Call("p10"), "kept");
    // The MXN payment has no TipoCambioP, and it is stored as zero, not NULL.
    EXPECT_EQ(Masters("p10", "Version, MonedaP, TipoCambioP, Monto, Company"),
              "1.0,MXN,0.000000,100.00,co1|1.0,USD,17.500000,200.00,co1");
    // A missing NumParcialidad and one of 0 both end up NULL. Line starts again at 1 for each
    // payment, hence 1, 2 and then 1, 2, 3.
    EXPECT_EQ(Details("p10", "d.Line, IFNULL(d.NumParcialidad, '-'), IFNULL(d.TipoCambioDR, '-'), d.MetodoDePagoDR, "
                             "d.ImpPagado, d.Company"),
              "1,-,-,PPD,50.000000,co1|2,-,1.500000,PPD,50.000000,co1|1,1,-,PPD,50.000000,co1|"
              "2,2,-,PPD,50.000000,co1|3,3,-,PPD,50.000000,co1");
    // Two plus three documents; ten would mean that the second call added rows without removing
    // the first ones.
    EXPECT_EQ(Count("electronic_invoice_pago_detail"), "5");
  }
  // A malformed NumParcialidad fails the call whole: the rows stay as they were.
  Sql("UPDATE electronic_invoice SET XML = REPLACE(XML, 'NumParcialidad=\"3\"', 'NumParcialidad=\"x\"') WHERE Id='p10'");
  EXPECT_ANY_THROW(Pago10Call("p10"));
  EXPECT_EQ(Count("electronic_invoice_pago_detail"), "5");
}

TEST_F(PaymentsComplement, WhatThe10ExtractorDoesNotFind) {
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"a CFDI 4.0 receipt", Envelope("4.0", TwoPayments10())},
      {"a bare Pagos element",
       Envelope("3.3", "<Pagos xmlns=\"http://www.sat.gob.mx/Pagos\" Version=\"1.0\"><Pago Monto=\"1\"/></Pagos>")},
      {"a 2.0 complement", Envelope("3.3", FourTransfers())},
      {"no XML at all", "not xml"},
      {"a DTD with entities",
       "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
       "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\">&b;</cfdi:Comprobante>"},
      {"nesting deeper than the parser allows",
       Envelope("3.3", Nested(2000))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case stores its receipt under the same id, which must be free again.
    Sql("DELETE FROM electronic_invoice");
    Stored("p10", c.xml, "ECfdi33Pa");
    // Old rows of the invoice go; nothing else comes.
    Sql("INSERT INTO electronic_invoice_pago_master (Id, Electronic_Invoice_Id, Company) VALUES ('old', 'p10', 'co1')");
    Sql("INSERT INTO electronic_invoice_pago_detail (Id, Electronic_invoice_pago_master_id, Company) "
        "VALUES ('oldd', 'old', 'co1')");
    // Finding nothing is not an error: the call returns normally and leaves the text alone.
    EXPECT_NO_THROW(EXPECT_EQ(Pago10Call("p10"), "kept"));
    EXPECT_EQ(Count("electronic_invoice_pago_master"), "0");
    EXPECT_EQ(Count("electronic_invoice_pago_detail"), "0");
    // Hostile text is no 2.0 receipt either.
    if (c.xml.find("pago10:") == std::string::npos) {
      // Leaves out the 4.0 receipt with payments 1.0, the one case that contains this prefix. The
      // 2.0 complement does run: its four transfers would throw if read, so a quiet return shows
      // that a 3.3 envelope is not read as a 2.0 receipt.
      EXPECT_NO_THROW(EXPECT_EQ(Pago20Call("p10"), "kept"));
      EXPECT_EQ(Count("electronic_invoice_pago_master"), "0");
    }
  }
}

TEST_F(PaymentsComplement, AMissingInvoice) {
  EXPECT_EQ(Pago10Call("nope"), "Error: Id nope no encontrado en la tabla electronic_invoice");
  // The 2.0 extractor also removes the rows left under the id.
  Sql("INSERT INTO electronic_invoice_pago_master (Id, Electronic_Invoice_Id, Company) VALUES ('old', 'nope', 'co1')");
  // The detail hangs from the master "old", so clearing the invoice has to reach both levels.
  Sql("INSERT INTO electronic_invoice_pago_detail (Id, Electronic_invoice_pago_master_id, Company) "
      "VALUES ('oldd', 'old', 'co1')");
  EXPECT_EQ(Pago20Call("nope"), "Error: Id nope no encontrado en la tabla electronic_invoice");
  EXPECT_EQ(Count("electronic_invoice_pago_master"), "0");
  EXPECT_EQ(Count("electronic_invoice_pago_detail"), "0");
}

TEST_F(PaymentsComplement, Sample003LandsWhole) {
  // Its pago20 prefix is declared on the Comprobante only.
  Stored("s003", CfdiFixture("pagos20/003.xml"));
  EXPECT_EQ(Pago20Call("s003"), "kept");
  const std::string totals =
      "MontoTotalPagos, TotalRetencionesISR, TotalRetencionesIVA, IFNULL(TotalRetencionesIEPS, '-'), "
      "TotalTrasladosBaseIVA16, TotalTrasladosImpuestoIVA16, IFNULL(TotalTrasladosBaseIVA0, '-')";
  // The totals belong to the whole complement and repeat on both rows: 14072.73 + 2313.60 =
  // 16386.33. They keep two decimals, while the taxes of a payment keep six.
  EXPECT_EQ(Masters("s003", "Version, Monto, TipoCambioP, " + totals),
            "2.0,14072.73,1.000000,16386.33,242.70,258.96,-,14558.61,2329.38,-|"
            "2.0,2313.60,1.000000,16386.33,242.70,258.96,-,14558.61,2329.38,-");
  // The first payment has no retentions. The second has two, which fill the numbered columns in
  // turn: code 001 in the first group and the amount 258.955600 in the second.
  EXPECT_EQ(Masters("s003", "IFNULL(RetencionImpuestoP1, '-'), IFNULL(RetencionImporteP2, '-'), TrasladoBaseP1, "
                            "TrasladoTipoFactorP1, TrasladoTasaOCuotaP1, TrasladoImporteP1, IFNULL(TrasladoBaseP2, '-')"),
            "-,-,12131.660000,Tasa,0.160000,1941.065600,-|001,258.955600,2426.950000,Tasa,0.160000,388.312000,-");
  // Each payment has one document, so Line is 1 twice. TipoCambioDR and MetodoDePagoDR stay NULL
  // because complement 2.0 does not have these attributes.
  EXPECT_EQ(Details("s003", "d.Line, d.Folio, d.NumParcialidad, d.EquivalenciaDR, d.ObjetoImpDR, d.ImpPagado, "
                            "IFNULL(d.RetencionImporteDR1, '-'), IFNULL(d.RetencionTasaOCuotaDR2, '-'), "
                            "d.TrasladoImporteDR1, IFNULL(d.TipoCambioDR, '-'), IFNULL(d.MetodoDePagoDR, '-')"),
            "1,27,1,1.0000000000,02,14072.730000,-,-,1941.065600,-,-|"
            "1,26,1,1.0000000000,02,2313.600000,242.695000,0.106700,388.312000,-,-");
}

TEST_F(PaymentsComplement, Payments20Cases) {
  const std::string t16 = TrasladoP("002", "0.160000", "16.00");
  const std::string ieps = TrasladoP("003", "0.265000", "26.50");
  // Each list of columns goes with the text expected from it: commas part columns and bars part
  // rows, so a change to one has to be carried over to the other.
  struct Case {
    const char* name;
    std::string pagos;
    std::string master_columns, masters;
    std::string detail_columns, details;
  } cases[] = {
      {"partial Totales on every payment row",
       Pagos20("TotalTrasladosBaseIVA16=\"200.00\" TotalTrasladosImpuestoIVA16=\"32.00\" MontoTotalPagos=\"232.00\"",
               Pago20(Docto20(1, "", ""), "", "") + Pago20(Docto20(2, "", ""), "", "")),
       "TotalTrasladosBaseIVA16, TotalTrasladosImpuestoIVA16, MontoTotalPagos, IFNULL(TotalRetencionesIVA, '-'), "
       "IFNULL(TotalTrasladosBaseIVA8, '-'), IFNULL(TotalTrasladosBaseIVAExento, '-')",
       "200.00,32.00,232.00,-,-,-|200.00,32.00,232.00,-,-,-", "d.Line", "1|1"},
      {"one retention and two transfers of a document",
       Pagos20("MontoTotalPagos=\"116.00\"",
               Pago20(Docto20(1, RetencionDR("002", "0.106667", "10.67"),
                              TrasladoDR("002", "0.160000", "16.00") + TrasladoDR("003", "0.265000", "26.50")),
                      "", "")),
       "IFNULL(TrasladoBaseP1, '-')", "-",
       "d.RetencionImporteDR1, d.RetencionTasaOCuotaDR1, IFNULL(d.RetencionImporteDR2, '-'), d.TrasladoImporteDR1, "
       "d.TrasladoImporteDR2, IFNULL(d.TrasladoImporteDR3, '-')",
       "10.670000,0.106667,-,16.000000,26.500000,-"},
      {"three transfers of a payment, IEPS at six decimals",
       Pagos20("MontoTotalPagos=\"116.00\"", Pago20(Docto20(1, "", ""), "", t16 + ieps + t16)),
       "TrasladoBaseP1, TrasladoBaseP2, TrasladoBaseP3, TrasladoImpuestoP2, TrasladoTasaOCuotaP2, TrasladoImporteP3",
       "100.000000,100.000000,100.000000,003,0.265000,16.000000", "d.Line", "1"},
      {"three related documents",
       Pagos20("MontoTotalPagos=\"116.00\"",
               Pago20(Docto20(1, "", TrasladoDR("002", "0.160000", "1") + TrasladoDR("003", "0.08", "2")) +
                          Docto20(2, "", TrasladoDR("002", "0.160000", "3") + TrasladoDR("003", "0.08", "4")) +
                          Docto20(3, "", TrasladoDR("002", "0.160000", "5") + TrasladoDR("003", "0.08", "6")),
                      "", "")),
       "Monto", "116.00", "d.Line, d.NumParcialidad, d.TrasladoImporteDR2",
       "1,1,2.000000|2,2,4.000000|3,3,6.000000"},
      {"three retentions land whole", ThreeRetentions(),
       "RetencionImpuestoP1, RetencionImpuestoP2, RetencionImpuestoP3, RetencionImporteP3, TotalRetencionesIEPS",
       "001,002,003,8.000000,8.00",
       "d.RetencionImpuestoDR3, d.RetencionBaseDR3, d.RetencionTipoFactorDR3, d.RetencionTasaOCuotaDR3, "
       "d.RetencionImporteDR3",
       "003,100.000000,Tasa,0.080000,8.000000"},
  };
  const SchemaSet& schemas = SchemaSet::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty answer means valid. Checking first makes sure that a mismatch below is due to the
    // extractor and not to a sample no real receipt could look like.
    EXPECT_EQ(schemas.Validate(c.pagos, "sitio_internet/cfd/Pagos/Pagos20.xsd"), "");
    // The id p20 is used again by the next Stored, so the previous invoice has to go.
    Sql("DELETE FROM electronic_invoice");
    Stored("p20", Envelope("4.0", c.pagos));
    EXPECT_EQ(Pago20Call("p20"), "kept");
    EXPECT_EQ(Masters("p20", c.master_columns), c.masters);
    EXPECT_EQ(Details("p20", c.detail_columns), c.details);
  }
}

TEST_F(PaymentsComplement, MoreTaxesThanColumnsChangeNothing) {
  const std::string t = TrasladoDR("002", "0.160000", "16.00");
  // Used four times below, one more than the retention columns of a payment.
  const std::string r = RetencionP("001", "1.00");
  struct Case {
    const char* name;
    std::string pagos;
  } cases[] = {
      {"four transfers of a payment", FourTransfers()},
      {"four transfers of a document",
       Pagos20("MontoTotalPagos=\"116.00\"", Pago20(Docto20(1, "", t + t + t + t), "", ""))},
      {"four retentions of the second payment",
       Pagos20("MontoTotalPagos=\"116.00\"",
               Pago20(Docto20(1, "", ""), "", "") + Pago20(Docto20(2, "", ""), r + r + r + r, ""))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM electronic_invoice");
    // A good receipt is extracted first, so there are rows that a careless failure could lose.
    Stored("p20", Envelope("4.0", ThreeRetentions()));
    ASSERT_EQ(Pago20Call("p20"), "kept");
    // The ids are part of the snapshot, so rows deleted and written anew under other ids would
    // show even with equal amounts.
    const std::string before = Masters("p20", "Id, Monto") + Details("p20", "d.Id");
    // The XML can stand between single quotes because the builders write only double ones.
    Sql("UPDATE electronic_invoice SET XML = '" + Envelope("4.0", c.pagos) + "' WHERE Id = 'p20'");
    // The expected payment number is read from the case's name: a name with "second" expects "Pago
    // 2". Renaming a case can therefore change what it checks.
    const std::string payment = std::string(c.name).find("second") != std::string::npos ? "2" : "1";
    try {
      Pago20Call("p20");
      // Reached only when the call did not throw; the failure is recorded and the rows are still
      // compared.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "Error: Pago " + payment + ": más impuestos que columnas");
    }
    // The failing payment may be the second one, so this also shows that nothing of the first was
    // kept.
    EXPECT_EQ(Masters("p20", "Id, Monto") + Details("p20", "d.Id"), before);
  }
}

TEST_F(PaymentsComplement, AStatementFailingMidCallChangesNothing) {
  Stored("p20", Envelope("4.0", ThreeRetentions()));
  ASSERT_EQ(Pago20Call("p20"), "kept");
  const std::string before = Masters("p20", "Id, Monto");
  // The details' table is gone after the masters were deleted and written.
  Sql("RENAME TABLE electronic_invoice_pago_detail TO pago_detail_away");
  EXPECT_THROW(Pago20Call("p20"), std::exception);
  Sql("RENAME TABLE pago_detail_away TO electronic_invoice_pago_detail");
  // The same ids as before mean that the deletion of the old masters was undone together with the
  // new ones.
  EXPECT_EQ(Masters("p20", "Id, Monto"), before);
  // Can be counted only now that the table has its name back.
  EXPECT_EQ(Count("electronic_invoice_pago_detail"), "1");
  // In a batch the failure is answered, and the mark still goes.
  Process("batch", "PA", "2024", "3");
  Sql("RENAME TABLE electronic_invoice_pago_detail TO pago_detail_away");
  const std::string answer = process_.CFDIs_Update_ComplementoPago_Bulk("batch");
  Sql("RENAME TABLE pago_detail_away TO electronic_invoice_pago_detail");
  // The batch catches the error instead of throwing it and answers with a bar before the message.
  EXPECT_EQ(answer.rfind("|Error", 0), 0u) << answer;
  // The marker must be cleared after a failure too, or a later batch would pick the receipt up
  // regardless of its month, as with "left" in the next month test.
  EXPECT_EQ(Scalar("SELECT Status_Process FROM electronic_invoice WHERE Id='p20'"), "0");
  EXPECT_EQ(Masters("p20", "Id, Monto"), before);
}

TEST_F(PaymentsComplement, BatchParameters) {
  struct Case {
    const char* kind;
    const char* year;
    const char* month;
    std::string answer;
  } cases[] = {
      {"", "2024", "3", "Error: Debe indicar el Tipo de complemento (PA/PAR), año y mes a procesar)"},
      {"PA", "", "3", "Error: Debe indicar el Tipo de complemento (PA/PAR), año y mes a procesar)"},
      {"PA", "2024", "", "Error: Debe indicar el Tipo de complemento (PA/PAR), año y mes a procesar)"},
      {"PA", "2024", "marzo", "Error: Debe indicar el Tipo de complemento (PA/PAR), año y mes a procesar)"},
      {"PX", "2024", "3", "Error: El tipo debe ser PA o PAR"},
      {"par", "2024", "3", "OK"},
  };
  // One issued and one received receipt of the same month, so the last case shows which of them
  // its kind selects.
  Stored("pa", Envelope("4.0", ThreeRetentions()), "ECfdi40Pa");
  Stored("par", Envelope("4.0", ThreeRetentions()), "ECfdi40PaR");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // A fresh process row for each case, since the id is a key of the table.
    const std::string id = "pr" + std::to_string(++n);
    Process(id, c.kind, c.year, c.month);
    EXPECT_EQ(process_.CFDIs_Update_ComplementoPago_Bulk(id), c.answer);
    // Holds after refused parameters as well as after a real run: no exit may leave a receipt
    // marked.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice WHERE Status_Process <> 0"), "0");
  }
  // Only the received receipt of the lower-case "par".
  EXPECT_EQ(Masters("pa", "Monto"), "NULL");
  EXPECT_EQ(Masters("par", "Monto"), "116.00");
  // An unknown process id gives no parameters and gets the same answer as empty ones.
  EXPECT_EQ(process_.CFDIs_Update_ComplementoPago_Bulk("missing"),
            "Error: Debe indicar el Tipo de complemento (PA/PAR), año y mes a procesar)");
}

TEST_F(PaymentsComplement, AMonthWithABrokenReceiptProcessesTheOthers) {
  // A 3.3 receipt in the same batch as the 4.0 ones: the batch has to choose the extractor for
  // each receipt.
  Stored("a33", Envelope("3.3", TwoPayments10(" NumParcialidad=\"1\"", " NumParcialidad=\"2\"")), "ECfdi33Pa");
  Stored("a40", Envelope("4.0", ThreeRetentions()));
  // Four transfers exceed the three column groups, so this receipt fails while its neighbours must
  // be written.
  Stored("broken", Envelope("4.0", FourTransfers()));
  Stored("draft", Envelope("4.0", ThreeRetentions()), "ECfdi40Pa", "2024-03-06 10:00:00", 10);
  Stored("april", Envelope("4.0", ThreeRetentions()), "ECfdi40Pa", "2024-04-01 10:00:00");
  Stored("received", Envelope("4.0", ThreeRetentions()), "ECfdi40PaR");
  // Left at the marker by an earlier batch: processed and cleared too.
  Stored("left", Envelope("4.0", ThreeRetentions()), "ECfdi40PaR", "2024-01-01 10:00:00", 70, "co1", 50);
  // Another company's receipt of the month, with rows and a marker of its own.
  Stored("other", Envelope("4.0", ThreeRetentions()), "ECfdi40Pa", "2024-03-05 10:11:12", 70, "co2", 50);
  // The amount 5 differs from the 116.00 of the receipt itself, so an extraction of "other" would
  // be visible.
  Sql("INSERT INTO electronic_invoice_pago_master (Id, Electronic_Invoice_Id, Company, Monto) "
      "VALUES ('om', 'other', 'co2', 5)");
  // "03" must select the same month as the plain "3" of the other tests.
  Process("batch", "PA", "2024", "03");

  const std::string answer = process_.CFDIs_Update_ComplementoPago_Bulk("batch");
  // The exact text shows that one receipt failed and that the others added nothing to the answer.
  EXPECT_EQ(answer, "|Error: Pago 1: más impuestos que columnas");
  // Two rows because TwoPayments10 holds two payments.
  EXPECT_EQ(Masters("a33", "Version"), "1.0|1.0");
  EXPECT_EQ(Masters("a40", "Version"), "2.0");
  // Dated January and of the received kind, so nothing but its marker can have brought it into
  // this batch.
  EXPECT_EQ(Masters("left", "Version"), "2.0");
  // In turn: fails, has the wrong status, lies in another month, is of the other kind.
  for (const char* untouched : {"broken", "draft", "april", "received"}) EXPECT_EQ(Masters(untouched, "Version"), "NULL");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice WHERE Company='co1' AND Status_Process <> 0"), "0");
  EXPECT_EQ(Masters("other", "Id, Monto, Company"), "om,5.00,co2");
  // The batch's cleanup is bound to its company; another company's marker may belong to a batch of
  // its own.
  EXPECT_EQ(Scalar("SELECT Status_Process FROM electronic_invoice WHERE Id='other'"), "50");
}

// A month of more receipts than the batch writes at once: each block's rows
// are those of its receipts, a broken one in a later block answers alone.
TEST_F(PaymentsComplement, AMonthOfManyReceiptsIsWrittenBlockByBlock) {
  constexpr int kReceipts = 230;
  for (int n = 0; n < kReceipts; ++n) {
    // Tested before the multiples of 7. 215 leaves a remainder of 5, so it takes the place of a
    // 4.0 receipt and the number of 3.3 receipts does not change.
    if (n == 215) Stored("r" + std::to_string(n), Envelope("4.0", FourTransfers()));
    else if (n % 7 == 0) Stored("r" + std::to_string(n), Envelope("3.3", TwoPayments10()), "ECfdi33Pa");
    else Stored("r" + std::to_string(n), Envelope("4.0", ThreeRetentions()));
  }
  Process("batch", "PA", "2024", "3");
  EXPECT_EQ(process_.CFDIs_Update_ComplementoPago_Bulk("batch"), "|Error: Pago 1: más impuestos que columnas");
  // Each of the 229 good receipts gives one row and the 3.3 ones a second. These are the multiples
  // of 7 from 0 to 224, 230 / 7 + 1 = 33, which makes 262 rows in all.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice_pago_master"), std::to_string((kReceipts - 1) + kReceipts / 7 + 1));
  // Rows filed under the wrong receipt could still add up to the right total; counting the
  // distinct receipts rules out that some got none.
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT Electronic_Invoice_Id) FROM electronic_invoice_pago_master"),
            std::to_string(kReceipts - 1));
  // 7 is a multiple of 7 and so a 3.3 receipt with two payments; 229 is the last one and checks
  // that the final block is written too.
  EXPECT_EQ(Masters("r7", "Version"), "1.0|1.0");
  EXPECT_EQ(Masters("r229", "Version"), "2.0");
  EXPECT_EQ(Masters("r215", "Version"), "NULL");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice WHERE Status_Process <> 0"), "0");
  // Run again, every receipt keeps rows of its own only.
  Process("again", "PA", "2024", "3");
  process_.CFDIs_Update_ComplementoPago_Bulk("again");
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT Electronic_Invoice_Id) FROM electronic_invoice_pago_master"),
            std::to_string(kReceipts - 1));
  // Still two rows and not four: the second run replaced those of the first.
  EXPECT_EQ(Masters("r7", "Version"), "1.0|1.0");
}

// A plain TEST, since checking the builders against the schemas needs no database.
TEST(PaymentsSamples, ValidateAgainstTheirSchemas) {
  const SchemaSet& schemas = SchemaSet::Get();
  const std::string pagos10 = "sitio_internet/cfd/Pagos/Pagos10.xsd";
  // NumParcialidad 0 is refused by the schema itself; stored receipts are
  // not checked against it, so the extractor meets it all the same.
  EXPECT_EQ(schemas.Validate(TwoPayments10("", " NumParcialidad=\"1\" TipoCambioDR=\"1.5\""), pagos10), "");
  // Differs from the line above only in that 0, so the refusal can have no other cause.
  EXPECT_NE(schemas.Validate(TwoPayments10(), pagos10), "");
  EXPECT_EQ(schemas.Validate(ThreeRetentions(), "sitio_internet/cfd/Pagos/Pagos20.xsd"), "");
}

}  // namespace
}  // namespace brulon::test
