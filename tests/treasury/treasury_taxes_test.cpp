// Pagos 2.0 tax figures of treasury documents on the real server: the slots
// of a line from its invoice, by currency case, and the document's slots and
// peso totals from its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <tuple>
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
  std::string Master(const std::string& id, const std::string& column) {
    return Column("treasury_master", id, column);
  }
  TProcessTreasury treasury_;
};

// SAT's Pagos 2.0 rules, computed by hand: the DR figures in the invoice's
// currency (base × share, amount = base × rate, none for an exempt tax), the P
// figures the DR ones ÷ EquivalenciaDR summed by equivalence and cut to 6
// decimals, the peso totals P × the payment's rate, exempt IVA apart from 0 %.
// The treasury document's figures and those of its payment record agree.
TEST_F(TreasuryTaxes, Pagos20FiguresOfBothPaths) {
  struct Invoice {
    const char* currency;
    const char* rate;
    const char* total;
    std::vector<std::string> lines;  // tax columns of each invoice line
  };
  struct Paid {
    int invoice;         // index into the case's invoices
    const char* amount;  // in the payment's currency
    const char* share;   // Percent_Partial_Payment of the treasury line
  };
  // `line` 0 is the payment (treasury_master, sat_payments_master), k the
  // k-th paid invoice; treasury columns carry the prefix "SAT_".
  struct Expect {
    int line;
    const char* column;
    const char* value;
  };
  struct Case {
    const char* name;
    const char* currency;  // of the payment: "cmxn", "cusd"
    const char* rate;
    const char* amount;
    std::vector<Invoice> invoices;
    std::vector<Paid> paid;
    std::vector<Expect> expected;
  } cases[] = {
      {"same currency: half of a peso invoice", "cmxn", "1", "58",
       {{"MXN", "1", "116", {Tax("Traslado1", "002", "0.16", "100", "16")}}},
       {{0, "58", "0.5"}},
       {{1, "ObjetoImpDR", "02"}, {1, "EquivalenciaDR", "1.0000000000"}, {1, "TrasladoBaseDR1", "50.000000"},
        {1, "TrasladoImpuestoDR1", "002"}, {1, "TrasladoTipoFactorDR1", "Tasa"},
        {1, "TrasladoTasaOCuotaDR1", "0.160000"}, {1, "TrasladoImporteDR1", "8.000000"},
        {0, "TrasladoBaseP1", "50.000000"}, {0, "TrasladoImporteP1", "8.000000"},
        {0, "TrasladoTasaOCuotaP1", "0.160000"}, {0, "TotalTrasladosBaseIVA16", "50.00"},
        {0, "TotalTrasladosImpuestoIVA16", "8.00"}, {0, "MontoTotalPagos", "58.00"}}},
      // 1160 pesos at 20 pesos the dollar pay 58 of the 116 dollars; the P
      // figures are pesos: 50 ÷ 0.05 = 1000.
      {"peso payment of a dollar invoice", "cmxn", "1", "1160",
       {{"USD", "20", "116", {Tax("Traslado1", "002", "0.16", "100", "16")}}},
       {{0, "1160", "0.5"}},
       {{1, "EquivalenciaDR", "0.0500000000"}, {1, "TrasladoBaseDR1", "50.000000"},
        {1, "TrasladoImporteDR1", "8.000000"}, {0, "TrasladoBaseP1", "1000.000000"},
        {0, "TrasladoImporteP1", "160.000000"}, {0, "TotalTrasladosBaseIVA16", "1000.00"},
        {0, "TotalTrasladosImpuestoIVA16", "160.00"}, {0, "MontoTotalPagos", "1160.00"}}},
      {"dollar payment of a peso invoice", "cusd", "20", "29",
       {{"MXN", "1", "1160", {Tax("Traslado1", "002", "0.16", "1000", "160")}}},
       {{0, "29", "0.5"}},
       {{1, "EquivalenciaDR", "20.0000000000"}, {1, "TrasladoBaseDR1", "500.000000"},
        {1, "TrasladoImporteDR1", "80.000000"}, {0, "TrasladoBaseP1", "25.000000"},
        {0, "TrasladoImporteP1", "4.000000"}, {0, "TotalTrasladosBaseIVA16", "500.00"},
        {0, "TotalTrasladosImpuestoIVA16", "80.00"}, {0, "MontoTotalPagos", "580.00"}}},
      // The groups in the order of their rates: exempt (none), 0 %, 16 %.
      {"exempt, 0 % and 16 % IVA on one payment", "cmxn", "1", "196",
       {{"MXN", "1", "196",
         {Tax("Traslado1", "002", "0.16", "100", "16"), Tax("Traslado1", "002", "0", "50", "0"),
          Tax("Traslado1", "002", "NULL", "30", "NULL", "Exento")}}},
       {{0, "196", "1"}},
       {{1, "TrasladoTipoFactorDR1", "Exento"}, {1, "TrasladoBaseDR1", "30.000000"},
        {1, "TrasladoTasaOCuotaDR1", "NULL"}, {1, "TrasladoImporteDR1", "NULL"},
        {1, "TrasladoTasaOCuotaDR2", "0.000000"}, {1, "TrasladoBaseDR2", "50.000000"},
        {1, "TrasladoImporteDR2", "0.000000"}, {1, "TrasladoBaseDR3", "100.000000"},
        {1, "TrasladoImporteDR3", "16.000000"}, {0, "TrasladoTipoFactorP1", "Exento"},
        {0, "TrasladoBaseP1", "30.000000"}, {0, "TrasladoTasaOCuotaP1", "NULL"}, {0, "TrasladoImporteP1", "NULL"},
        {0, "TrasladoBaseP2", "50.000000"}, {0, "TrasladoBaseP3", "100.000000"},
        {0, "TotalTrasladosBaseIVAExento", "30.00"}, {0, "TotalTrasladosBaseIVA0", "50.00"},
        {0, "TotalTrasladosImpuestoIVA0", "0.00"}, {0, "TotalTrasladosBaseIVA16", "100.00"},
        {0, "TotalTrasladosImpuestoIVA16", "16.00"}}},
      {"withheld IVA and ISR", "cmxn", "1", "953.33",
       {{"MXN", "1", "953.33",
         {Tax("Traslado1", "002", "0.16", "1000", "160") + ", " + Tax("Retencion1", "001", "0.1", "1000", "100") +
          ", " + Tax("Retencion2", "002", "0.106667", "1000", "106.67")}}},
       {{0, "953.33", "1"}},
       {{1, "RetencionImpuestoDR1", "001"}, {1, "RetencionBaseDR1", "1000.000000"},
        {1, "RetencionTasaOCuotaDR1", "0.100000"}, {1, "RetencionImporteDR1", "100.000000"},
        {1, "RetencionImpuestoDR2", "002"}, {1, "RetencionImporteDR2", "106.667000"},
        {1, "TrasladoImporteDR1", "160.000000"}, {0, "RetencionImpuestoP1", "001"},
        {0, "RetencionImporteP1", "100.000000"}, {0, "RetencionImpuestoP2", "002"},
        {0, "RetencionImporteP2", "106.667000"}, {0, "TotalRetencionesISR", "100.00"},
        {0, "TotalRetencionesIVA", "106.67"}, {0, "TotalRetencionesIEPS", "NULL"},
        {0, "TotalTrasladosBaseIVA16", "1000.00"}, {0, "TotalTrasladosImpuestoIVA16", "160.00"}}},
      // A dollar invoice (equivalence 1) and two peso invoices at 18.125,
      // summed before the division: 100 + (625 + 312.5) ÷ 18.125 = 151.724137
      // (cut), 16 + 150 ÷ 18.125 = 24.275862; in pesos 2749.99998 and 439.99999.
      {"several documents per payment", "cusd", "18.125", "176",
       {{"USD", "18", "116", {Tax("Traslado1", "002", "0.16", "100", "16")}},
        {"MXN", "1", "725", {Tax("Traslado1", "002", "0.16", "625", "100")}},
        {"MXN", "1", "362.5", {Tax("Traslado1", "002", "0.16", "312.5", "50")}}},
       {{0, "116", "1"}, {1, "40", "1"}, {2, "20", "1"}},
       {{1, "EquivalenciaDR", "1.0000000000"}, {2, "EquivalenciaDR", "18.1250000000"},
        {2, "TrasladoBaseDR1", "625.000000"}, {3, "TrasladoImporteDR1", "50.000000"},
        {0, "TrasladoBaseP1", "151.724137"}, {0, "TrasladoImporteP1", "24.275862"},
        {0, "TrasladoBaseP2", "NULL"}, {0, "TotalTrasladosBaseIVA16", "2750.00"},
        {0, "TotalTrasladosImpuestoIVA16", "440.00"}, {0, "MontoTotalPagos", "3190.00"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "c" + std::to_string(++n), document = prefix + "tc";
    Treasury(document, c.currency, c.amount, c.rate);
    int k = 0;
    for (const Invoice& invoice : c.invoices) {
      const std::string id = prefix + "si" + std::to_string(++k);
      Document(id, invoice.currency, invoice.total, invoice.rate);
      int j = 0;
      for (const std::string& taxes : invoice.lines) InvoiceLine("ei-" + id, ++j, taxes);
    }
    k = 0;
    for (const Paid& paid : c.paid) {
      const std::string line = prefix + "td" + std::to_string(++k);
      TreasuryLine(line, document, k, prefix + "si" + std::to_string(paid.invoice + 1), paid.amount, "co1",
                   ", Percent_Partial_Payment", std::string(", ") + paid.share);
      ASSERT_EQ(treasury_.UpdateTaxesTreasurydetail("ei-" + prefix + "si" + std::to_string(paid.invoice + 1), line),
                "OK");
    }
    ASSERT_EQ(treasury_.UpdateTaxesTreasurymaster(document), "");
    ASSERT_EQ(treasury_.CreateSatPayment20(document), "");
    const std::string record = Scalar("SELECT Id FROM sat_payments_master WHERE Treasury_Id = '" + document + "'");
    for (const Expect& e : c.expected) {
      const std::string column = e.column;
      if (e.line == 0) {
        EXPECT_EQ(Master(document, "SAT_" + column), e.value) << "treasury " << column;
        EXPECT_EQ(Column("sat_payments_master", record, column), e.value) << "record " << column;
      } else {
        EXPECT_EQ(Line(prefix + "td" + std::to_string(e.line), "SAT_" + column), e.value)
            << "treasury line " << e.line << " " << column;
        EXPECT_EQ(Scalar("SELECT " + column + " FROM sat_payments_detail WHERE sat_payment_id = '" + record +
                         "' AND Linea = " + std::to_string(e.line)),
                  e.value)
            << "record line " << e.line << " " << column;
      }
    }
    ExpectPagos20Rules(record);
  }
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A stored figure to the cent ("NULL" as it is).
std::string Cents(const std::string& stored) { return stored == "NULL" ? stored : Fixed(std::stod(stored), 2); }

std::vector<pugi::xml_node> Children(const pugi::xml_node& node, const char* name) {
  std::vector<pugi::xml_node> found;
  for (pugi::xml_node child : node.children(name)) found.push_back(child);
  return found;
}

// The independent calculator's published Pagos 2.0 CFDIs are the answer: each
// of their payments is built again as a collection of this server (its
// invoices, each with the balance the CFDI states and the taxes that give its
// DR figures, the amounts and the rates), and both paths, the treasury
// document's figures and its payment record, must give every published
// ImpuestosP figure and ImpSaldoInsoluto, and the Totales, to the cent.
TEST_F(TreasuryTaxes, PublishedCalculatorDocumentsAreTheAnswer) {
  const std::filesystem::path folder = std::filesystem::path(BRULON_FIXTURES_DIR) / "cfdi/pagos20";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 8u);
  const char* kTotals[] = {"TotalRetencionesIVA",         "TotalRetencionesISR",        "TotalRetencionesIEPS",
                           "TotalTrasladosBaseIVA16",     "TotalTrasladosImpuestoIVA16", "TotalTrasladosBaseIVA8",
                           "TotalTrasladosImpuestoIVA8",  "TotalTrasladosBaseIVA0",      "TotalTrasladosImpuestoIVA0",
                           "TotalTrasladosBaseIVAExento", "MontoTotalPagos"};
  int f = 0;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file(file.c_str()));
    const pugi::xml_node pagos = xml.document_element().child("cfdi:Complemento").child("pago20:Pagos");
    const std::vector<pugi::xml_node> payments = Children(pagos, "pago20:Pago");
    ASSERT_FALSE(payments.empty());
    std::map<std::string, double> summed;  // Totales over this server's records of the CFDI's payments
    int p = 0;
    ++f;
    for (const pugi::xml_node& pago : payments) {
      // Ids of ten characters at the most: "ei-a1s43-1" is the first tax line of
      // the 43rd invoice of the first payment of the first CFDI.
      const std::string prefix = std::string(1, static_cast<char>('a' + f - 1)) + std::to_string(++p);
      const std::string document = prefix + "tc";
      SCOPED_TRACE(document);
      const std::string moneda = pago.attribute("MonedaP").value();
      const std::string rate = moneda == "MXN" ? "1" : pago.attribute("TipoCambioP").value();
      Treasury(document, moneda == "MXN" ? "cmxn" : "cusd", pago.attribute("Monto").value(), rate);
      const std::vector<pugi::xml_node> docs = Children(pago, "pago20:DoctoRelacionado");
      double allotted = 0;
      int k = 0;
      for (const pugi::xml_node& docto : docs) {
        const std::string id = prefix + "s" + std::to_string(++k), invoice = "ei-" + id;
        const std::string moneda_dr = docto.attribute("MonedaDR").value();
        const double paid = docto.attribute("ImpPagado").as_double();
        const double total = docto.attribute("ImpSaldoAnt").as_double();  // no earlier payment
        const double equivalence = docto.attribute("EquivalenciaDR").as_double();
        // A dollar invoice paid in pesos carries the rate whose inverse is its equivalence.
        const std::string invoice_rate =
            moneda_dr == "USD" && moneda == "MXN" ? Fixed(1 / equivalence, 4) : "1";
        Document(id, moneda_dr, docto.attribute("ImpSaldoAnt").value(), invoice_rate);
        // The invoice's taxes whose share (ImpPagado ÷ total) gives the DR figures.
        int j = 0;
        for (const char* kind : {"Traslado", "Retencion"}) {
          const std::string list = std::string("pago20:") + kind + (*kind == 'T' ? "s" : "es") + "DR", item = std::string("pago20:") + kind + "DR";
          for (const pugi::xml_node& tax : docto.child("pago20:ImpuestosDR").child(list.c_str()).children(item.c_str())) {
            const double base = tax.attribute("BaseDR").as_double() * total / paid;
            const std::string factor = tax.attribute("TipoFactorDR").value();
            const bool exempt = factor == "Exento";
            const double tasa = tax.attribute("TasaOCuotaDR").as_double();
            InvoiceLine(invoice, ++j,
                        Tax(std::string(kind) + "1", tax.attribute("ImpuestoDR").value(),
                            exempt ? "NULL" : tax.attribute("TasaOCuotaDR").value(), Fixed(base, 6),
                            exempt ? "NULL" : Fixed(base * tasa, 6), factor));
          }
        }
        // One payment of one invoice is the whole amount; the invoices of a
        // payment of several are paid their ImpPagado in its currency, the
        // last what remains of the amount.
        std::string amount = pago.attribute("Monto").value();
        if (docs.size() > 1 && k < static_cast<int>(docs.size())) {
          amount = Fixed(moneda_dr == moneda ? paid : paid / equivalence, 2);
          allotted += std::stod(amount);
        } else if (docs.size() > 1) {
          amount = Fixed(pago.attribute("Monto").as_double() - allotted, 2);
        }
        const std::string line = prefix + "t" + std::to_string(k);
        TreasuryLine(line, document, k, id, amount, "co1", ", Percent_Partial_Payment",
                     ", " + Fixed(paid / total, 10));
      }
      for (int n = 1; n <= k; ++n)
        ASSERT_EQ(treasury_.UpdateTaxesTreasurydetail("ei-" + prefix + "s" + std::to_string(n),
                                                      prefix + "t" + std::to_string(n)),
                  "OK");
      ASSERT_EQ(treasury_.UpdateTaxesTreasurymaster(document), "");
      ASSERT_EQ(treasury_.CreateSatPayment20(document), "");
      const std::string record = Scalar("SELECT Id FROM sat_payments_master WHERE Treasury_Id = '" + document + "'");
      ExpectPagos20Rules(record);
      k = 0;
      for (const pugi::xml_node& docto : docs)
        EXPECT_EQ(Scalar("SELECT ImpSaldoInsoluto FROM sat_payments_detail WHERE sat_payment_id = '" + record +
                         "' AND Linea = " + std::to_string(++k)),
                  Fixed(docto.attribute("ImpSaldoInsoluto").as_double(), 2))
            << "ImpSaldoInsoluto of line " << k;
      // Each published P figure in the slot of its tax, factor and rate.
      for (const char* kind : {"Traslado", "Retencion"}) {
        const std::string list = std::string("pago20:") + kind + (*kind == 'T' ? "s" : "es") + "P", item = std::string("pago20:") + kind + "P";
        for (const pugi::xml_node& tax : pago.child("pago20:ImpuestosP").child(list.c_str()).children(item.c_str())) {
          const bool transferred = std::string(kind) == "Traslado";
          std::string where = std::string(kind) + "ImpuestoP{n} = '" + tax.attribute("ImpuestoP").value() + "'";
          if (transferred)
            where += std::string(" AND ") + kind + "TipoFactorP{n} = '" + tax.attribute("TipoFactorP").value() +
                     "' AND " + kind + "TasaOCuotaP{n} <=> " +
                     (tax.attribute("TasaOCuotaP") ? tax.attribute("TasaOCuotaP").value() : "NULL");
          for (const auto& [table, id, column_prefix] :
               {std::tuple<std::string, std::string, std::string>{"sat_payments_master", record, ""},
                {"treasury_master", document, "SAT_"}}) {
            int slot = 0;
            for (int n = 1; n <= (transferred ? 3 : 2) && slot == 0; ++n) {
              std::string condition = where;
              for (size_t at; (at = condition.find("{n}")) != std::string::npos;)
                condition.replace(at, 3, std::to_string(n));
              for (size_t at = 0; (at = condition.find(kind, at)) != std::string::npos; at += column_prefix.size() + 1)
                condition.insert(at, column_prefix);
              if (Scalar("SELECT COUNT(*) FROM " + table + " WHERE Id = '" + id + "' AND " + condition) == "1")
                slot = n;
            }
            ASSERT_NE(slot, 0) << table << " has no slot for " << where;
            const std::string n = std::to_string(slot);
            if (transferred) {
              EXPECT_EQ(Cents(Column(table, id, column_prefix + kind + "BaseP" + n)),
                        Fixed(tax.attribute("BaseP").as_double(), 2))
                  << table << " BaseP of " << where;
            }
            const std::string importe = Cents(Column(table, id, column_prefix + kind + "ImporteP" + n));
            EXPECT_EQ(importe, tax.attribute("ImporteP") ? Fixed(tax.attribute("ImporteP").as_double(), 2) : "NULL")
                << table << " ImporteP of " << where;
          }
        }
      }
      for (const char* total : kTotals) {
        const std::string ours = Column("sat_payments_master", record, total);
        EXPECT_EQ(Column("treasury_master", document, std::string("SAT_") + total), ours) << total;
        if (ours != "NULL") summed[total] += std::stod(ours);
      }
    }
    // The Totales of a CFDI of one payment are its record's. Those of a CFDI
    // of several payments are their figures summed before rounding (006:
    // 62.82699 + 1.765277 = 64.59 of IVA 0 % base); this server makes one
    // record a collection, never one of several payments, so its records'
    // totals, each rounded, meet them within half a cent a payment.
    const pugi::xml_node totales = pagos.child("pago20:Totales");
    for (const char* total : kTotals) {
      const pugi::xml_attribute published = totales.attribute(total);
      const auto ours = summed.find(total);
      ASSERT_EQ(ours == summed.end(), !published) << total;
      if (!published) continue;
      if (payments.size() == 1)
        EXPECT_EQ(Fixed(ours->second, 2), Fixed(published.as_double(), 2)) << total;
      else
        EXPECT_LE(std::abs(ours->second - published.as_double()), 0.005 * payments.size() + 1e-9) << total;
    }
  }
}

// The line's own figures: in the payment's currency (÷ EquivalenciaDR) and
// in pesos; a share of 0 pays the whole invoice; stale slots are cleared.
TEST_F(TreasuryTaxes, LineFiguresInPaymentCurrencyAndPesos) {
  struct Case {
    const char* name;
    const char* currency;  // of the treasury document
    const char* moneda;    // its MonedaP, "NULL" for none
    const char* rate;
    const char* amount;
    const char* share;
    const char* invoice_currency;
    const char* invoice_rate;
    Expected expected;
  } cases[] = {
      {"share 0 is the whole invoice", "cmxn", "'MXN'", "1", "116", "0", "MXN", "1",
       {{"SAT_TrasladoBaseDR1", "100.000000"}, {"SAT_TrasladoTotalBaseDR1", "100.000000"},
        {"SAT_TrasladoTotalBaseGDR1", "100.000000"}, {"SAT_TrasladoTotalImporteGDR1", "16.000000"}}},
      {"dollar payment of a peso invoice", "cusd", "'USD'", "20", "5.8", "1", "MXN", "1",
       {{"SAT_EquivalenciaDR", "20.0000000000"}, {"SAT_TrasladoBaseDR1", "100.000000"},
        {"SAT_TrasladoTotalBaseDR1", "5.000000"}, {"SAT_TrasladoTotalImporteDR1", "0.800000"},
        {"SAT_TrasladoTotalBaseGDR1", "100.000000"}, {"SAT_TrasladoTotalImporteGDR1", "16.000000"}}},
      // Currency codes compare as written: "mxn" is not the peso's code.
      {"lower-case mxn is another currency", "cmxn", "'mxn'", "2", "58", "1", "MXN", "1",
       {{"SAT_EquivalenciaDR", "2.0000000000"}, {"SAT_TrasladoTotalBaseDR1", "50.000000"},
        {"SAT_TrasladoTotalBaseGDR1", "100.000000"}}},
      {"empty MonedaP is the currency's code", "cusd", "NULL", "20", "58", "0.5", "USD", "19",
       {{"SAT_EquivalenciaDR", "1.0000000000"}, {"SAT_TrasladoBaseDR1", "50.000000"},
        {"SAT_TrasladoTotalBaseDR1", "50.000000"}, {"SAT_TrasladoTotalBaseGDR1", "1000.000000"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(++n), document = "tc" + id, line = "td" + id, invoice = "ei" + id;
    Treasury(document, c.currency, c.amount, c.rate, 70, "TrCo", "co1", ", MonedaP", std::string(", ") + c.moneda);
    TreasuryLine(line, document, 1, "si1", c.amount, "co1",
                 ", Percent_Partial_Payment, SAT_TrasladoImpuestoDR3, SAT_TrasladoBaseDR3, SAT_RetencionImpuestoDR2",
                 std::string(", ") + c.share + ", '003', 9, '002'");
    Sql("INSERT INTO electronic_invoice (Id, Company, Currency_Id, Currency_Exchange, Total_Amount) VALUES ('" +
        invoice + "', 'co1', '" + c.invoice_currency + "', " + c.invoice_rate + ", 116)");
    InvoiceLine(invoice, 1, Tax("Traslado1", "002", "0.16", "100", "16"));
    ASSERT_EQ(treasury_.UpdateTaxesTreasurydetail(invoice, line), "OK");
    for (auto [column, value] : c.expected) EXPECT_EQ(Line(line, column), value) << column;
    EXPECT_EQ(Line(line, "SAT_TrasladoImpuestoDR3"), "NULL");
    EXPECT_EQ(Line(line, "SAT_RetencionImpuestoDR2"), "NULL");
  }
  // An invoice without taxes.
  Treasury("tc9", "cmxn", "100", "1");
  TreasuryLine("td9", "tc9", 1, "si1", "100");
  Sql("INSERT INTO electronic_invoice (Id, Company, Currency_Id, Total_Amount) VALUES ('ei9', 'co1', 'MXN', 100)");
  InvoiceLine("ei9", 1, "Impuestos_Traslado1_Base=100");
  ASSERT_EQ(treasury_.UpdateTaxesTreasurydetail("ei9", "td9"), "OK");
  EXPECT_EQ(Line("td9", "SAT_ObjetoImpDR"), "01");
  EXPECT_EQ(Line("td9", "SAT_TrasladoBaseDR1"), "NULL");
}

// An invoice that another posted collection paid but for a cent: a dollar
// payment worth the whole invoice pays that cent, and its figures are those
// of the cent on both paths (before, the treasury line kept the whole share,
// whose bases ÷ the cent's equivalence came to a million pesos). An invoice
// paid in full refuses the line, saying why.
TEST_F(TreasuryTaxes, APaymentAboveTheBalancePaysWhatIsLeft) {
  Document("ap1", "MXN", "116");
  InvoiceLine("ei-ap1", 1, Tax("Traslado1", "002", "0.16", "100", "16"));
  Treasury("apc0", "cmxn", "115.99", "1");  // posted before
  TreasuryLine("apd0", "apc0", 1, "ap1", "115.99");
  Treasury("apc1", "cusd", "5.62", "20.64");
  TreasuryLine("apd1", "apc1", 1, "ap1", "5.62", "co1", ", Percent_Partial_Payment", ", 1");
  ASSERT_EQ(treasury_.UpdateTaxesTreasurydetail("ei-ap1", "apd1"), "OK");
  ASSERT_EQ(treasury_.UpdateTaxesTreasurymaster("apc1"), "");
  ASSERT_EQ(treasury_.CreateSatPayment20("apc1"), "");
  const std::string record = Scalar("SELECT Id FROM sat_payments_master WHERE Treasury_Id = 'apc1'");
  EXPECT_EQ(Scalar("SELECT ImpPagado FROM sat_payments_detail WHERE sat_payment_id = '" + record + "'"), "0.01");
  EXPECT_EQ(Line("apd1", "SAT_TrasladoBaseDR1"), "0.008621");  // 100 × 0.01 ÷ 116
  for (const char* column : {"TrasladoBaseDR1", "TrasladoImporteDR1", "EquivalenciaDR"})
    EXPECT_EQ(Line("apd1", std::string("SAT_") + column),
              Scalar(std::string("SELECT ") + column + " FROM sat_payments_detail WHERE sat_payment_id = '" + record +
                     "'"))
        << column;
  for (const char* column : {"TrasladoBaseP1", "TotalTrasladosBaseIVA16", "TotalTrasladosImpuestoIVA16"})
    EXPECT_EQ(Master("apc1", std::string("SAT_") + column), Column("sat_payments_master", record, column)) << column;
  // The cent's base at the equivalence's rounding: the invoice's 100 pesos, not more.
  EXPECT_LE(std::stod(Master("apc1", "SAT_TotalTrasladosBaseIVA16")), 100.01);
  ExpectPagos20Rules(record);

  Document("ap2", "MXN", "116");
  InvoiceLine("ei-ap2", 1, Tax("Traslado1", "002", "0.16", "100", "16"));
  Treasury("apc2", "cmxn", "116", "1");
  TreasuryLine("apd2", "apc2", 1, "ap2", "116");
  Treasury("apc3", "cmxn", "58", "1");
  TreasuryLine("apd3", "apc3", 1, "ap2", "58", "co1", ", Percent_Partial_Payment", ", 0.5");
  EXPECT_EQ(treasury_.UpdateTaxesTreasurydetail("ei-ap2", "apd3"),
            "Error: El CFDI relacionado ei-ap2 ya no tiene saldo: otros cobros aplicados lo pagaron; la línea de "
            "tesorería apd3 paga más que su saldo");
  EXPECT_EQ(Line("apd3", "SAT_TrasladoBaseDR1"), "NULL");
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

TEST_F(TreasuryTaxes, DocumentAnswersWriteNothing) {
  Treasury("tc1", "cmxn", "100", "1");
  Sql("UPDATE treasury_master SET SAT_MontoTotalPagos = 7 WHERE Id = 'tc1'");
  const char* codes[] = {"'002'", "'003'", "'001'"};
  for (int k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k);
    TreasuryLine("td" + n, "tc1", k, "si1", "1");
    Sql("UPDATE treasury_detail SET SAT_TrasladoImpuestoDR1 = " + std::string(codes[k - 1]) +
        ", SAT_TrasladoTasaOCuotaDR1 = 0.16, SAT_TrasladoImpuestoDR2 = '002', SAT_TrasladoTasaOCuotaDR2 = 0.08, "
        "SAT_TrasladoBaseDR1 = 10, SAT_TrasladoBaseDR2 = 10, SAT_EquivalenciaDR = 1 WHERE Id = 'td" + n + "'");
  }
  EXPECT_EQ(treasury_.UpdateTaxesTreasurymaster("tc1"), kTooManyTaxGroups);
  EXPECT_EQ(Master("tc1", "SAT_MontoTotalPagos"), "7.00");
  // A line with figures but no equivalence (never computed) is named.
  Sql("UPDATE treasury_detail SET SAT_EquivalenciaDR = NULL WHERE Id = 'td3'");
  try {
    treasury_.UpdateTaxesTreasurymaster("tc1");
    ADD_FAILURE() << "no error raised";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("EquivalenciaDR 0 en la línea 3"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Master("tc1", "SAT_MontoTotalPagos"), "7.00");
  EXPECT_EQ(treasury_.UpdateTaxesTreasurymaster("x' OR '1'='1"),
            "Error: No existe el documento de tesorería x' OR '1'='1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM treasury_master"), "1");
  EXPECT_EQ(Master("tc1", "SAT_MontoTotalPagos"), "7.00");
}

}  // namespace
}  // namespace brulon::test
