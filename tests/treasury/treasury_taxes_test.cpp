// Pagos 2.0 tax figures of treasury documents on the real server: the slots
// of a line from its invoice, by currency case, and the document's slots and
// peso totals from its lines.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "treasury/process_treasury.h"
#include "treasury/tax_groups.h"
#include "treasury_fixture.h"

namespace brulon::test {
namespace {

using Expected = std::vector<std::pair<const char*, const char*>>;

class TreasuryTaxes : public TreasuryTest {
 protected:
  void SetUp() override {
    TreasuryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    treasury_.SetZRKUserSession(&session_);
  }
  std::string Line(const std::string& id, const std::string& column) { return Column("treasury_detail", id, column); }
  std::string Document(const std::string& id, const std::string& column) {
    return Column("treasury_master", id, column);
  }
  TProcessTreasury treasury_;
};

TEST_F(TreasuryTaxes, LineSlotsByCurrencyCase) {
  struct Case {
    const char* name;
    const char* currency;  // of the treasury document
    const char* moneda;    // its MonedaP, "NULL" for none
    const char* rate;
    const char* share;  // Percent_Partial_Payment
    const char* invoice_currency;
    std::vector<std::string> lines;
    Expected expected;
  } cases[] = {
      {"share 0 is the whole invoice, case A", "cmxn", "'MXN'", "1", "0", "MXN",
       {Tax("Traslado1", "002", "0.16", "100", "16") + ", " + Tax("Retencion1", "001", "0.1", "100", "10")},
       {{"SAT_ObjetoImpDR", "02"}, {"SAT_TrasladoBaseDR1", "100.000000"}, {"SAT_TrasladoImpuestoDR1", "002"},
        {"SAT_TrasladoTipoFactorDR1", "Tasa"}, {"SAT_TrasladoTasaOCuotaDR1", "0.160000"},
        {"SAT_TrasladoImporteDR1", "16.00"}, {"SAT_TrasladoTotalBaseDR1", "100.000000"},
        {"SAT_TrasladoTotalImporteDR1", "16.000000"}, {"SAT_TrasladoTotalBaseGDR1", "100.000000"},
        {"SAT_TrasladoTotalImporteGDR1", "16.000000"}, {"SAT_RetencionImpuestoDR1", "001"},
        {"SAT_RetencionBaseDR1", "100.000000"}, {"SAT_RetencionImporteDR1", "10.00"},
        {"SAT_RetencionTotalImporteGDR1", "10.000000"}}},
      {"case C: converted by the payment's rate", "cusd", "'USD'", "20", "1", "MXN",
       {Tax("Traslado1", "002", "0.16", "10", "1.6")},
       {{"SAT_TrasladoBaseDR1", "200.000000"}, {"SAT_TrasladoImporteDR1", "32.00"},
        {"SAT_TrasladoTotalBaseDR1", "10.000000"}, {"SAT_TrasladoTotalImporteDR1", "1.600000"},
        {"SAT_TrasladoTotalBaseGDR1", "10.000000"}, {"SAT_TrasladoTotalImporteGDR1", "1.600000"}}},
      {"lower-case mxn is another currency: case C", "cmxn", "'mxn'", "2", "1", "MXN",
       {Tax("Traslado1", "002", "0.16", "10", "1.6")},
       {{"SAT_TrasladoBaseDR1", "20.000000"}, {"SAT_TrasladoTotalBaseDR1", "10.000000"}}},
      {"empty MonedaP is the currency's code: case B", "cusd", "NULL", "20", "0.5", "USD",
       {Tax("Traslado1", "002", "0.16", "100", "16")},
       {{"SAT_TrasladoBaseDR1", "50.000000"}, {"SAT_TrasladoImporteDR1", "8.00"},
        {"SAT_TrasladoTotalBaseDR1", "50.000000"}, {"SAT_TrasladoTotalImporteDR1", "8.000000"},
        {"SAT_TrasladoTotalBaseGDR1", "1000.000000"}, {"SAT_TrasladoTotalImporteGDR1", "160.000000"}}},
      {"ties to even: 0.125 and 0.375", "cmxn", "'MXN'", "1", "0.5", "MXN",
       {Tax("Traslado1", "002", "0.16", "2", "0.25"), Tax("Traslado1", "003", "0.08", "3", "0.75")},
       {{"SAT_TrasladoImpuestoDR1", "002"}, {"SAT_TrasladoImporteDR1", "0.12"},
        {"SAT_TrasladoImpuestoDR2", "003"}, {"SAT_TrasladoImporteDR2", "0.38"}}},
      // A group that gets a second row adds that row's prorated figures.
      {"merged group", "cmxn", "'MXN'", "1", "0.5", "MXN",
       {Tax("Traslado1", "002", "0.16", "0.25", "0.04"),
        Tax("Traslado1", "003", "0.08", "1", "0.08") + ", " + Tax("Traslado2", "002", "0.16", "0.25", "0.04")},
       {{"SAT_TrasladoImpuestoDR1", "002"}, {"SAT_TrasladoBaseDR1", "0.240000"},
        {"SAT_TrasladoTotalBaseGDR1", "0.240000"}, {"SAT_TrasladoImporteDR1", "0.04"},
        {"SAT_TrasladoImpuestoDR2", "003"}, {"SAT_TrasladoBaseDR2", "0.500000"}, {"SAT_TrasladoBaseDR3", "NULL"}}},
      {"no taxes", "cmxn", "'MXN'", "1", "1", "MXN", {"Impuestos_Traslado1_Base=100"},
       {{"SAT_ObjetoImpDR", "01"}, {"SAT_TrasladoBaseDR1", "NULL"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(++n), document = "tc" + id, line = "td" + id, invoice = "ei" + id;
    Treasury(document, c.currency, "100", c.rate, 70, "TrCo", "co1", ", MonedaP", std::string(", ") + c.moneda);
    // Stale slots of an earlier computation are cleared.
    TreasuryLine(line, document, 1, "si1", "100", "co1",
                 ", Percent_Partial_Payment, SAT_TrasladoImpuestoDR3, SAT_TrasladoBaseDR3, SAT_RetencionImpuestoDR2",
                 std::string(", ") + c.share + ", '003', 9, '002'");
    Sql("INSERT INTO electronic_invoice (Id, Company, Currency_Id, Total_Amount) VALUES ('" + invoice + "', 'co1', '" +
        c.invoice_currency + "', 116)");
    int k = 0;
    for (const std::string& taxes : c.lines) InvoiceLine(invoice, ++k, taxes);
    ASSERT_EQ(treasury_.UpdateTaxesTreasurydetail(invoice, line), "OK");
    for (auto [column, value] : c.expected) EXPECT_EQ(Line(line, column), value) << column;
    EXPECT_EQ(Line(line, "SAT_TrasladoImpuestoDR3"), "NULL");
    EXPECT_EQ(Line(line, "SAT_RetencionImpuestoDR2"), "NULL");
  }
}

TEST_F(TreasuryTaxes, LineAnswersAndFailures) {
  Treasury("tc1", "cmxn", "100", "1", 70, "TrCo", "co1", ", MonedaP", ", 'MXN'");
  Treasury("tc2", "cnone", "100", "1");
  TreasuryLine("td1", "tc1", 1, "si1", "100", "co1", ", SAT_ObjetoImpDR", ", '01'");
  TreasuryLine("td2", "tc2", 1, "si1", "100");
  Sql("INSERT INTO electronic_invoice (Id, Company, Currency_Id, Total_Amount) VALUES ('ei1', 'co1', 'MXN', 116)");
  InvoiceLine("ei1", 1, Tax("Traslado1", "002", "0.16", "10", "1.6") + ", " +
                            Tax("Traslado2", "003", "0.265", "10", "2.65") + ", " +
                            Tax("Traslado3", "003", "0.08", "10", "0.8"));
  InvoiceLine("ei1", 2, Tax("Traslado1", "002", "0", "10", "0"));
  EXPECT_EQ(treasury_.UpdateTaxesTreasurydetail("", "td1"), "Error: No hay cfdi relacionado");
  EXPECT_EQ(treasury_.UpdateTaxesTreasurydetail("ei1", "nope"),
            "Error: No se encontró el registro de sat_payments_detail");
  EXPECT_EQ(treasury_.UpdateTaxesTreasurydetail("ei1", "td1"), kTooManyTaxGroups);
  EXPECT_EQ(Line("td1", "SAT_TrasladoBaseDR1"), "NULL");
  // The figures need the invoice and the document's currency.
  EXPECT_THROW(treasury_.UpdateTaxesTreasurydetail("missing", "td1"), std::runtime_error);
  EXPECT_THROW(treasury_.UpdateTaxesTreasurydetail("ei1", "td2"), std::runtime_error);
  EXPECT_EQ(Line("td1", "SAT_ObjetoImpDR"), "01");
}

// Seeds a line with the slots of Part-4.201 form: "SAT_...=value, ..." pairs.
TEST_F(TreasuryTaxes, DocumentSlotsAndPesoTotals) {
  struct Case {
    const char* name;
    const char* amount;
    const char* rate;
    std::vector<std::string> lines;
    Expected expected;
  } cases[] = {
      {"IVA 16 % on two lines, slot 1 and slot 2", "1000", "17.5",
       {"SAT_TrasladoImpuestoDR1='002', SAT_TrasladoTasaOCuotaDR1=0.16, SAT_TrasladoTipoFactorDR1='Tasa', "
        "SAT_TrasladoTotalBaseDR1=100, SAT_TrasladoTotalImporteDR1=16, SAT_TrasladoTotalBaseGDR1=1750, "
        "SAT_TrasladoTotalImporteGDR1=280",
        "SAT_TrasladoImpuestoDR1='003', SAT_TrasladoTasaOCuotaDR1=0.265, SAT_TrasladoTipoFactorDR1='Tasa', "
        "SAT_TrasladoTotalBaseDR1=10, SAT_TrasladoTotalImporteDR1=2.65, SAT_TrasladoTotalBaseGDR1=175, "
        "SAT_TrasladoTotalImporteGDR1=46.38, "
        "SAT_TrasladoImpuestoDR2='002', SAT_TrasladoTasaOCuotaDR2=0.16, SAT_TrasladoTipoFactorDR2='Tasa', "
        "SAT_TrasladoTotalBaseDR2=50, SAT_TrasladoTotalImporteDR2=8, SAT_TrasladoTotalBaseGDR2=875, "
        "SAT_TrasladoTotalImporteGDR2=140"},
       {{"SAT_TrasladoImpuestoP1", "002"}, {"SAT_TrasladoBaseP1", "150.00"}, {"SAT_TrasladoImporteP1", "24.00"},
        {"SAT_TrasladoTasaOCuotaP1", "0.160000"}, {"SAT_TrasladoTipoFactorP1", "Tasa"},
        {"SAT_TrasladoImpuestoP2", "003"}, {"SAT_TrasladoTasaOCuotaP2", "0.265000"},
        {"SAT_TrasladoBaseP3", "NULL"}, {"SAT_TotalTrasladosBaseIVA16", "2625.00"},
        {"SAT_TotalTrasladosImpuestoIVA16", "420.00"}, {"SAT_TotalTrasladosBaseIVA0", "NULL"},
        {"SAT_MontoTotalPagos", "17500.00"}}},
      {"IVA at 0 % and exempt IVA count as 0 %", "100.125", "1",
       {"SAT_TrasladoImpuestoDR1='002', SAT_TrasladoTasaOCuotaDR1=0, SAT_TrasladoTipoFactorDR1='Tasa', "
        "SAT_TrasladoTotalBaseDR1=60, SAT_TrasladoTotalBaseGDR1=60, SAT_TrasladoTotalImporteGDR1=0",
        "SAT_TrasladoImpuestoDR1='002', SAT_TrasladoTipoFactorDR1='Exento', "
        "SAT_TrasladoTotalBaseDR1=40, SAT_TrasladoTotalBaseGDR1=40"},
       {{"SAT_TotalTrasladosBaseIVA0", "100.00"}, {"SAT_TotalTrasladosImpuestoIVA0", "0.00"},
        {"SAT_TrasladoBaseP1", "40.00"}, {"SAT_TrasladoTipoFactorP1", "Exento"},
        {"SAT_TrasladoBaseP2", "60.00"}, {"SAT_MontoTotalPagos", "100.12"}}},
      {"a zero local-currency base writes no IVA 16 % totals", "100", "1",
       {"SAT_TrasladoImpuestoDR1='002', SAT_TrasladoTasaOCuotaDR1=0.16, SAT_TrasladoTipoFactorDR1='Tasa', "
        "SAT_TrasladoTotalBaseDR1=10, SAT_TrasladoTotalImporteDR1=1.6, SAT_TrasladoTotalBaseGDR1=0, "
        "SAT_TrasladoTotalImporteGDR1=1.6"},
       {{"SAT_TrasladoBaseP1", "10.00"}, {"SAT_TotalTrasladosBaseIVA16", "NULL"},
        {"SAT_TotalTrasladosImpuestoIVA16", "NULL"}}},
      {"ISR and IVA withheld", "100", "1",
       {"SAT_RetencionImpuestoDR1='001', SAT_RetencionTotalImporteDR1=10, SAT_RetencionTotalImporteGDR1=10, "
        "SAT_RetencionImpuestoDR2='002', SAT_RetencionTotalImporteDR2=10.67, SAT_RetencionTotalImporteGDR2=10.67",
        "SAT_RetencionImpuestoDR1='001', SAT_RetencionTotalImporteDR1=5, SAT_RetencionTotalImporteGDR1=5"},
       {{"SAT_RetencionImpuestoP1", "001"}, {"SAT_RetencionImporteP1", "15.00"}, {"SAT_RetencionImpuestoP2", "002"},
        {"SAT_RetencionImporteP2", "10.67"}, {"SAT_TotalRetencionesISR", "15.00"},
        {"SAT_TotalRetencionesIVA", "10.67"}, {"SAT_TotalRetencionesIEPS", "NULL"}}},
      {"lines without slots", "100", "1", {""},
       {{"SAT_TrasladoBaseP1", "NULL"}, {"SAT_RetencionImpuestoP1", "NULL"}, {"SAT_MontoTotalPagos", "100.00"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string document = "tc" + std::to_string(++n);
    Treasury(document, "cmxn", c.amount, c.rate);
    // Stale figures of an earlier computation are cleared, withheld slot 2 included.
    Sql("UPDATE treasury_master SET SAT_TrasladoImpuestoP3 = '002', SAT_TrasladoBaseP3 = 9, "
        "SAT_TotalTrasladosBaseIVA8 = 9, SAT_RetencionImpuestoP2 = '003', SAT_RetencionImporteP2 = 9 WHERE Id = '" +
        document + "'");
    int k = 0;
    for (const std::string& slots : c.lines) {
      const std::string line = document + "-" + std::to_string(++k);
      TreasuryLine(line, document, k, "si1", "1");
      if (!slots.empty()) Sql("UPDATE treasury_detail SET " + slots + " WHERE Id = '" + line + "'");
    }
    ASSERT_EQ(treasury_.UpdateTaxesTreasurymaster(document), "");
    for (auto [column, value] : c.expected) EXPECT_EQ(Document(document, column), value) << column;
    EXPECT_EQ(Document(document, "SAT_TotalTrasladosBaseIVA8"), "NULL");
    if (std::string(c.name) != "ISR and IVA withheld") {
      EXPECT_EQ(Document(document, "SAT_RetencionImpuestoP2"), "NULL");
    }
  }
}

TEST_F(TreasuryTaxes, DocumentAnswersWriteNothing) {
  Treasury("tc1", "cmxn", "100", "1");
  Sql("UPDATE treasury_master SET SAT_MontoTotalPagos = 7 WHERE Id = 'tc1'");
  const char* codes[] = {"'002'", "'003'", "'001'"};
  for (int k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k);
    TreasuryLine("td" + n, "tc1", k, "si1", "1");
    Sql("UPDATE treasury_detail SET SAT_TrasladoImpuestoDR1 = " + std::string(codes[k - 1]) +
        ", SAT_TrasladoTasaOCuotaDR1 = 0.16, SAT_TrasladoImpuestoDR2 = '002', SAT_TrasladoTasaOCuotaDR2 = 0.08 "
        "WHERE Id = 'td" + n + "'");
  }
  EXPECT_EQ(treasury_.UpdateTaxesTreasurymaster("tc1"), kTooManyTaxGroups);
  EXPECT_EQ(Document("tc1", "SAT_MontoTotalPagos"), "7.00");
  EXPECT_EQ(treasury_.UpdateTaxesTreasurymaster("x' OR '1'='1"),
            "Error: No existe el documento de tesorería x' OR '1'='1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM treasury_master"), "1");
  EXPECT_EQ(Document("tc1", "SAT_MontoTotalPagos"), "7.00");
}

// The line figures of a dollar payment of two peso invoices, then the document's.
TEST_F(TreasuryTaxes, LinesThenDocument) {
  Treasury("tc1", "cusd", "100", "17.5", 70, "TrCo", "co1", ", MonedaP", ", 'USD'");
  const struct {
    const char* line;
    const char* invoice;
    const char* share;
  } lines[] = {{"td1", "ei1", "0.5"}, {"td2", "ei2", "1"}};
  int k = 0;
  for (const auto& l : lines) {
    TreasuryLine(l.line, "tc1", ++k, "si1", "50", "co1", ", Percent_Partial_Payment", std::string(", ") + l.share);
    Sql(std::string("INSERT INTO electronic_invoice (Id, Company, Currency_Id, Total_Amount) VALUES ('") + l.invoice +
        "', 'co1', 'MXN', 116)");
    InvoiceLine(l.invoice, 1, Tax("Traslado1", "002", "0.16", "100", "16"));
    ASSERT_EQ(treasury_.UpdateTaxesTreasurydetail(l.invoice, l.line), "OK");
  }
  ASSERT_EQ(treasury_.UpdateTaxesTreasurymaster("tc1"), "");
  EXPECT_EQ(Document("tc1", "SAT_TrasladoBaseP1"), "150.00");  // 50 + 100
  EXPECT_EQ(Document("tc1", "SAT_TrasladoImporteP1"), "24.00");
  EXPECT_EQ(Document("tc1", "SAT_TotalTrasladosBaseIVA16"), "150.00");
  EXPECT_EQ(Document("tc1", "SAT_MontoTotalPagos"), "1750.00");
}

}  // namespace
}  // namespace brulon::test
