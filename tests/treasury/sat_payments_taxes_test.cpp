// Pagos 2.0 tax figures of payment records on the real server: DR slots of a
// paid invoice, P slots and peso totals of the payment.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "db/statements.h"
#include "treasury/payment_tax_figures.h"
#include "treasury/sat_payments.h"
#include "treasury/tax_groups.h"
#include "treasury_fixture.h"

namespace brulon::test {
namespace {

class SatPaymentsTaxes : public TreasuryTest {
 protected:
  void SetUp() override {
    TreasuryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    payments_.SetZRKUserSession(&session_);
  }
  // A payment record and one line per call of PaymentLine.
  void Payment(const std::string& id, const std::string& moneda, const std::string& monto,
               const std::string& tipo_cambio) {
    Sql("INSERT INTO sat_payments_master (Id, Company, Version, MonedaP, Monto, TipoCambioP, Status) VALUES ('" + id +
        "', 'co1', '2.0', '" + moneda + "', " + monto + ", " + tipo_cambio + ", 10)");
  }
  void PaymentLine(const std::string& id, const std::string& payment, int line, const std::string& invoice,
                   const std::string& paid, const std::string& equivalence, const std::string& slots = "") {
    Sql("INSERT INTO sat_payments_detail (Id, sat_payment_id, Company, Linea, electronic_invoice_id, ImpPagado, "
        "EquivalenciaDR) VALUES ('" + id + "', '" + payment + "', 'co1', " + std::to_string(line) + ", '" + invoice +
        "', " + paid + ", " + equivalence + ")");
    if (!slots.empty()) Sql("UPDATE sat_payments_detail SET " + slots + " WHERE Id = '" + id + "'");
  }
  std::string Line(const std::string& id, const std::string& column) {
    return Column("sat_payments_detail", id, column);
  }
  std::string Master(const std::string& id, const std::string& column) {
    return Column("sat_payments_master", id, column);
  }
  TprocessSatPayments payments_;
};

TEST_F(SatPaymentsTaxes, DetailSlotsFromTheInvoicesTaxes) {
  struct Slot {
    const char* column;
    const char* value;
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // tax columns of each invoice line
    const char* paid;
    const char* objeto;
    std::vector<Slot> slots;
  } cases[] = {
      {"116 paid with 58", {Tax("Traslado1", "002", "0.16", "100", "16")}, "58", "02",
       {{"TrasladoBaseDR1", "50.000000"}, {"TrasladoImpuestoDR1", "002"}, {"TrasladoTipoFactorDR1", "Tasa"},
        {"TrasladoTasaOCuotaDR1", "0.160000"}, {"TrasladoImporteDR1", "8.000000"}, {"TrasladoBaseDR2", "NULL"}}},
      {"no taxes", {"Impuestos_Traslado1_Base=100"}, "58", "01", {{"TrasladoBaseDR1", "NULL"}}},
      // Lines at 16 % and 0 % in the same position are two groups, in the read's order.
      {"16 % and 0 %",
       {Tax("Traslado1", "002", "0.16", "50", "8"), Tax("Traslado1", "002", "0", "50", "0")}, "116", "02",
       {{"TrasladoTasaOCuotaDR1", "0.000000"}, {"TrasladoBaseDR1", "50.000000"},
        {"TrasladoTasaOCuotaDR2", "0.160000"}, {"TrasladoBaseDR2", "50.000000"}, {"TrasladoImporteDR2", "8.000000"}}},
      // Withheld groups take their own slots from 1.
      {"withheld ISR and IVA",
       {Tax("Traslado1", "002", "0.16", "100", "16") + ", " + Tax("Retencion1", "001", "0.10", "100", "10") + ", " +
        Tax("Retencion2", "002", "0.106667", "100", "10.67")},
       "116", "02",
       {{"TrasladoBaseDR1", "100.000000"}, {"RetencionImpuestoDR1", "001"}, {"RetencionBaseDR1", "100.000000"},
        {"RetencionImporteDR1", "10.000000"}, {"RetencionImpuestoDR2", "002"}, {"RetencionImporteDR2", "10.666700"},
        {"TrasladoBaseDR2", "NULL"}}},
      // The same tax in position 1 of one line and 2 of another is one group.
      {"merged positions",
       {Tax("Traslado1", "002", "0.16", "60", "9.6"),
        Tax("Traslado1", "003", "0.08", "40", "3.2") + ", " + Tax("Traslado2", "002", "0.16", "40", "6.4")},
       "116", "02",
       {{"TrasladoImpuestoDR1", "002"}, {"TrasladoBaseDR1", "100.000000"}, {"TrasladoImporteDR1", "16.000000"},
        {"TrasladoImpuestoDR2", "003"}, {"TrasladoBaseDR2", "40.000000"}, {"TrasladoBaseDR3", "NULL"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string invoice = "ei" + std::to_string(++n), line = "pd" + std::to_string(n);
    Sql("INSERT INTO electronic_invoice (Id, Company, Currency_Id, Total_Amount) VALUES ('" + invoice +
        "', 'co1', 'MXN', 116)");
    int k = 0;
    for (const std::string& taxes : c.lines) InvoiceLine(invoice, ++k, taxes);
    // Stale slots of an earlier computation are cleared.
    PaymentLine(line, "pm1", n, invoice, c.paid, "1",
                "TrasladoBaseDR3 = 9, TrasladoImpuestoDR3 = '003', RetencionBaseDR2 = 9, RetencionImpuestoDR2 = '001'");
    ASSERT_EQ(payments_.UpdateTaxesPaymentsdetail(invoice, line), "OK");
    EXPECT_EQ(Line(line, "ObjetoImpDR"), c.objeto);
    for (const Slot& slot : c.slots) EXPECT_EQ(Line(line, slot.column), slot.value) << slot.column;
    EXPECT_EQ(Line(line, "TrasladoImpuestoDR3"), "NULL");
    if (std::string(c.name) != "withheld ISR and IVA") {
      EXPECT_EQ(Line(line, "RetencionImpuestoDR2"), "NULL");
    }
  }
  EXPECT_EQ(payments_.UpdateTaxesPaymentsdetail("ei1", "missing"),
            "Error: No se encontró el registro de sat_payments_detail");
}

TEST_F(SatPaymentsTaxes, DetailFailuresWriteNothing) {
  Sql("INSERT INTO electronic_invoice (Id, Company, Currency_Id, Total_Amount) VALUES ('ei1', 'co1', 'MXN', 116), "
      "('ei0', 'co1', 'MXN', 0)");
  InvoiceLine("ei1", 1, Tax("Traslado1", "002", "0.16", "10", "1.6") + ", " +
                            Tax("Traslado2", "003", "0.265", "10", "2.65") + ", " +
                            Tax("Traslado3", "003", "0.08", "10", "0.8"));
  InvoiceLine("ei1", 2, Tax("Traslado1", "002", "0", "10", "0"));
  InvoiceLine("ei0", 1, Tax("Traslado1", "002", "0.16", "10", "1.6"));
  PaymentLine("pd1", "pm1", 1, "ei1", "58", "1", "ObjetoImpDR = '01', TrasladoBaseDR1 = 7");
  PaymentLine("pd2", "pm1", 2, "ei0", "58", "1", "ObjetoImpDR = '01', TrasladoBaseDR1 = 7");
  struct Case {
    const char* invoice;
    const char* line;
    const char* message;
  } cases[] = {{"ei1", "pd1", "Error: Más de 3 impuestos trasladados o 2 retenidos"}, {"ei0", "pd2", "pd2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      payments_.UpdateTaxesPaymentsdetail(c.invoice, c.line);
      ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(Line(c.line, "TrasladoBaseDR1"), "7.000000");
  }
}

TEST_F(SatPaymentsTaxes, PaymentLevelInThePaymentsCurrency) {
  // Two invoices with IVA 16 %, one in the payment's currency and one at 20.5
  // units per unit of the payment: each group divided by its own
  // equivalence, cut to 6 places, then summed.
  Payment("pm1", "USD", "1260", "17");
  PaymentLine("pd1", "pm1", 1, "ei1", "116", "1",
              "TrasladoBaseDR1 = 100, TrasladoImpuestoDR1 = '002', TrasladoTipoFactorDR1 = 'Tasa', "
              "TrasladoTasaOCuotaDR1 = 0.16, TrasladoImporteDR1 = 16");
  PaymentLine("pd2", "pm1", 2, "ei2", "1160", "20.5",
              "TrasladoBaseDR1 = 1000, TrasladoImpuestoDR1 = '002', TrasladoTipoFactorDR1 = 'Tasa', "
              "TrasladoTasaOCuotaDR1 = 0.16, TrasladoImporteDR1 = 160, "
              "TrasladoBaseDR2 = 1000, TrasladoImpuestoDR2 = '003', TrasladoTipoFactorDR2 = 'Tasa', "
              "TrasladoTasaOCuotaDR2 = 0.265, TrasladoImporteDR2 = 265, "
              "RetencionBaseDR1 = 1000, RetencionImpuestoDR1 = '001', RetencionTipoFactorDR1 = 'Tasa', "
              "RetencionTasaOCuotaDR1 = 0.1, RetencionImporteDR1 = 100");
  // Stale P slots and totals are cleared.
  Sql("UPDATE sat_payments_master SET TrasladoImpuestoP3 = '002', TrasladoBaseP3 = 5, TotalTrasladosBaseIVA0 = 5, "
      "RetencionImpuestoP2 = '002' WHERE Id = 'pm1'");
  ASSERT_EQ(payments_.UpdateTaxesPaymentsmaster("pm1"), "OK");
  struct Expect {
    const char* column;
    const char* value;
  } expected[] = {
      {"TrasladoImpuestoP1", "002"}, {"TrasladoBaseP1", "148.780487"},  // 100 + 48.780487
      {"TrasladoImporteP1", "23.804878"},                              // 16 + 7.804878
      {"TrasladoTasaOCuotaP1", "0.160000"}, {"TrasladoTipoFactorP1", "Tasa"},
      {"TrasladoImpuestoP2", "003"}, {"TrasladoBaseP2", "48.780487"}, {"TrasladoTasaOCuotaP2", "0.265000"},
      {"TrasladoImporteP2", "12.926829"}, {"TrasladoImpuestoP3", "NULL"}, {"TrasladoBaseP3", "NULL"},
      {"RetencionImpuestoP1", "001"}, {"RetencionImporteP1", "4.878048"}, {"RetencionImpuestoP2", "NULL"},
      {"TotalTrasladosBaseIVA16", "2529.27"},      // 148.780487 x 17
      {"TotalTrasladosImpuestoIVA16", "404.68"},   // 23.804878 x 17
      {"TotalTrasladosBaseIVA0", "NULL"}, {"TotalRetencionesISR", "82.93"},  // 4.878048 x 17
      {"TotalRetencionesIVA", "NULL"}, {"MontoTotalPagos", "21420.00"},     // 1260 x 17
  };
  for (const Expect& e : expected) EXPECT_EQ(Master("pm1", e.column), e.value) << e.column;
  EXPECT_EQ(payments_.UpdateTaxesPaymentsmaster("missing"), "Error: No se encontró el registro de sat_payments_master");
}

TEST_F(SatPaymentsTaxes, PesoRateAndTotalsByRate) {
  struct Case {
    const char* name;
    const char* moneda;
    const char* tipo_cambio;
    const char* slots;
    std::vector<std::pair<const char*, const char*>> expected;
  } cases[] = {
      {"USD at 17", "USD", "17",
       "TrasladoBaseDR1 = 100, TrasladoImpuestoDR1 = '002', TrasladoTasaOCuotaDR1 = 0.16, "
       "TrasladoTipoFactorDR1 = 'Tasa', "
       "TrasladoImporteDR1 = 16",
       {{"TrasladoBaseP1", "100.000000"}, {"TotalTrasladosBaseIVA16", "1700.00"}, {"MontoTotalPagos", "1700.00"}}},
      {"MXN without rate", "MXN", "NULL",
       "TrasladoBaseDR1 = 100, TrasladoImpuestoDR1 = '002', TrasladoTasaOCuotaDR1 = 0.08, "
       "TrasladoTipoFactorDR1 = 'Tasa', "
       "TrasladoImporteDR1 = 8",
       {{"TotalTrasladosBaseIVA8", "100.00"}, {"TotalTrasladosImpuestoIVA8", "8.00"}, {"MontoTotalPagos", "100.00"}}},
      {"USD without rate", "USD", "NULL",
       "TrasladoBaseDR1 = 100, TrasladoImpuestoDR1 = '002', TrasladoTasaOCuotaDR1 = 0, TrasladoTipoFactorDR1 = 'Tasa', "
       "TrasladoImporteDR1 = 0",
       {{"TotalTrasladosBaseIVA0", "100.00"}, {"TotalTrasladosImpuestoIVA0", "0.00"}, {"MontoTotalPagos", "0.00"}}},
      {"exempt", "MXN", "1",
       "TrasladoBaseDR1 = 100, TrasladoImpuestoDR1 = '002', TrasladoTipoFactorDR1 = 'Exento'",
       {{"TotalTrasladosBaseIVAExento", "100.00"}, {"TotalTrasladosBaseIVA0", "NULL"},
        {"TotalTrasladosImpuestoIVA0", "NULL"}, {"TrasladoTipoFactorP1", "Exento"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payment = "pm" + std::to_string(++n);
    Payment(payment, c.moneda, "100", c.tipo_cambio);
    PaymentLine("pd" + std::to_string(n), payment, 1, "ei1", "100", "1", c.slots);
    ASSERT_EQ(payments_.UpdateTaxesPaymentsmaster(payment), "OK");
    for (auto [column, value] : c.expected) EXPECT_EQ(Master(payment, column), value) << column;
  }
}

TEST_F(SatPaymentsTaxes, MasterFailuresWriteNothing) {
  Payment("pm1", "MXN", "100", "1");
  Sql("UPDATE sat_payments_master SET TrasladoBaseP1 = 7 WHERE Id = 'pm1'");
  PaymentLine("pd1", "pm1", 3, "ei1", "100", "0",
              "TrasladoBaseDR1 = 100, TrasladoImpuestoDR1 = '002', TrasladoTasaOCuotaDR1 = 0.16, "
              "TrasladoTipoFactorDR1 = 'Tasa', TrasladoImporteDR1 = 16");
  try {
    payments_.UpdateTaxesPaymentsmaster("pm1");
    ADD_FAILURE() << "no error raised";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("EquivalenciaDR"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("línea 3"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Master("pm1", "TrasladoBaseP1"), "7.000000");

  Sql("UPDATE sat_payments_detail SET EquivalenciaDR = 1, TrasladoBaseDR2 = 10, TrasladoImpuestoDR2 = '003', "
      "TrasladoTasaOCuotaDR2 = 0.08, TrasladoBaseDR3 = 10, TrasladoImpuestoDR3 = '003', TrasladoTasaOCuotaDR3 = 0.265");
  PaymentLine("pd2", "pm1", 4, "ei2", "100", "1",
              "TrasladoBaseDR1 = 100, TrasladoImpuestoDR1 = '002', TrasladoTasaOCuotaDR1 = 0");
  EXPECT_THROW(payments_.UpdateTaxesPaymentsmaster("pm1"), std::runtime_error);
  EXPECT_EQ(Master("pm1", "TrasladoBaseP1"), "7.000000");
}

// The reads as five grouped reads, one per slot, joined by UNION ALL: what
// the one-pass reads must give row for row, value for value.
std::string FiveGroupedReads(const std::string& transferred, const std::string& withheld, const std::string& order) {
  std::string sql;
  auto add = [&](const std::string& select, int slot, int read) {
    std::string part = select;
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{n}", std::to_string(slot)},
                                      std::pair<std::string, std::string>{"{r}", std::to_string(read)}})
      for (size_t at = part.find(name); at != std::string::npos; at = part.find(name))
        part.replace(at, name.size(), value);
    sql += (read == 1 ? "(" : " UNION ALL (") + part + ")";
  };
  for (int slot = 1; slot <= 3; ++slot) add(transferred, slot, slot);
  for (int slot = 1; slot <= 2; ++slot) add(withheld, slot, 3 + slot);
  return sql + " " + order;
}

std::vector<std::string> Rows(TZRKUserSession& session, const std::string& sql, std::string_view id,
                              const TSqlParams& params = {}) {
  TQuery rows("rows");
  statements::Open(session, rows, sql, "test", id, params);
  std::vector<std::string> out;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    std::string row;
    for (size_t i = 0; i < rows.FieldCount(); ++i) {
      const Value& value = rows.FieldByIndex(i);
      row += rows.Field(i).name + "=" + (value.IsNull() ? "NULL" : value.AsText()) + " ";
    }
    out.push_back(row);
  }
  return out;
}

TEST_F(SatPaymentsTaxes, OnePassReadsGiveTheTaxedRowsOfFiveGroupedReads) {
  // Lines with every position filled at random from few codes, rates and
  // factor types (in two spellings), amounts of six decimals and a few
  // equivalences, so that groups form, merge and tie.
  std::mt19937 random(20240520);
  auto pick = [&](std::vector<std::string> values) { return values[random() % values.size()]; };
  auto amount = [&] { return std::to_string(random() % 100000000) + "." + std::to_string(100000 + random() % 900000); };
  auto positions = [&](const std::string& transferred, const std::string& withheld, const std::string& suffix,
                       bool invoice) {
    std::string columns, values;
    auto position = [&](const std::string& family, int n) {
      const std::string name = invoice ? "Impuestos_" + family + std::to_string(n) + "_" : "";
      auto column = [&](const std::string& part) {
        return invoice ? name + part : family + part + suffix + std::to_string(n);
      };
      if (random() % 4 == 0) return;  // an empty position
      columns += ", " + column(invoice ? "Clave" : "Impuesto") + ", " + column(invoice ? "Porcentaje" : "TasaOCuota") +
                 ", " + column("TipoFactor") + ", " + column("Base") + ", " + column("Importe");
      values += ", " + pick({"'002'", "'002'", "'003'", "'001'", "NULL", "''"}) + ", " +
                pick({"0.160000", "0.16", "0.08", "0", "0.265", "NULL"}) + ", " +
                pick({"'Tasa'", "'TASA'", "'Cuota'", "'Exento'", "NULL"}) + ", " + amount() + ", " + amount();
    };
    for (int n = 1; n <= 3; ++n) position(transferred, n);
    for (int n = 1; n <= 2; ++n) position(withheld, n);
    return std::pair{columns, values};
  };
  for (int invoice = 1; invoice <= 4; ++invoice)
    Sql("INSERT INTO electronic_invoice (Id, Company, Total_Amount) VALUES ('ei" + std::to_string(invoice) + "', 'co1', " +
        amount() + ")");
  for (int line = 1; line <= 120; ++line) {
    const auto [columns, values] = positions("Traslado", "Retencion", "", true);
    Sql("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id, Company, Line" + columns + ") VALUES ('l" +
        std::to_string(line) + "', 'ei" + std::to_string(1 + random() % 5) + "', 'co1', " + std::to_string(line) +
        values + ")");
  }
  Payment("pm1", "USD", "1000", "17.5");
  for (int line = 1; line <= 120; ++line) {
    const auto [columns, values] = positions("Traslado", "Retencion", "DR", false);
    Sql("INSERT INTO sat_payments_detail (Id, sat_payment_id, Company, Linea, EquivalenciaDR" + columns +
        ") VALUES ('d" + std::to_string(line) + "', 'pm1', 'co1', " + std::to_string(line) + ", " +
        pick({"1", "0.0571428571", "17.5", "1.0000000000"}) + values + ")");
  }

  const std::string invoice_transferred =
      "SELECT eid.[Electronic_Invoice_Id] AS Invoice_Id, 'Traslado' AS Tipo, {r} AS Slot_Read, "
      "eid.Impuestos_Traslado{n}_Clave AS Impuesto, eid.Impuestos_Traslado{n}_Porcentaje AS Porcentaje, "
      "eid.Impuestos_Traslado{n}_TipoFactor AS TipoFactor, SUM(eid.Impuestos_Traslado{n}_Importe) AS Importe, "
      "SUM(eid.Impuestos_Traslado{n}_Base) AS Base, MAX(ei.Total_Amount) AS Total_Amount "
      "FROM *database*.[electronic_invoice_detail] eid LEFT JOIN *database*.[electronic_invoice] ei "
      "ON ei.[Id]=eid.[Electronic_Invoice_Id] WHERE eid.[Electronic_Invoice_Id]{w} "
      "GROUP BY eid.[Electronic_Invoice_Id], eid.Impuestos_Traslado{n}_Clave, eid.Impuestos_Traslado{n}_Porcentaje, "
      "eid.Impuestos_Traslado{n}_TipoFactor";
  std::string invoice_withheld = invoice_transferred;
  for (const std::string from : {"'Traslado'", "Traslado{n}"})
    for (size_t at = invoice_withheld.find(from); at != std::string::npos; at = invoice_withheld.find(from))
      invoice_withheld.replace(at, from.size(), from == "'Traslado'" ? "'Retenido'" : "Retencion{n}");
  auto invoices = [&](std::string text, const std::string& where) {
    for (size_t at = text.find("{w}"); at != std::string::npos; at = text.find("{w}")) text.replace(at, 3, where);
    return text;
  };
  // A position that names no tax counts for nothing in the merge, and the
  // one pass leaves it out.
  auto taxed = [](std::vector<std::string> rows) {
    std::erase_if(rows, [](const std::string& row) {
      return row.find(" Impuesto=NULL ") != std::string::npos || row.find(" Impuesto= ") != std::string::npos;
    });
    return rows;
  };
  const std::vector<std::string> one = taxed(Rows(
      session_, invoices(FiveGroupedReads(invoice_transferred, invoice_withheld, std::string(kSlotReadsOrder)), "='*currentid*'"),
      "ei1"));
  EXPECT_GT(one.size(), 5u);
  EXPECT_EQ(Rows(session_, InvoiceTaxReads(), "ei1"), one);
  const TSqlParams list = {{"*invoices*", "'ei1','ei2','ei3','ei4','ei5'"}};
  const std::vector<std::string> all = taxed(Rows(
      session_,
      invoices(FiveGroupedReads(invoice_transferred, invoice_withheld,
                                "ORDER BY Invoice_Id, Slot_Read, Impuesto, Porcentaje, TipoFactor"),
               " IN (*invoices*)"),
      "", list));
  EXPECT_GT(all.size(), 20u);
  EXPECT_EQ(Rows(session_, InvoiceTaxReadsOfList(), "", list), all);

  const std::vector<std::string> figures = Rows(
      session_,
      FiveGroupedReads(
          "SELECT 'Traslado' AS Tipo, {r} AS Slot_Read, EquivalenciaDR AS EquivalenciaDR, TrasladoImpuestoDR{n} AS "
          "Impuesto, TrasladoTasaOCuotaDR{n} AS Porcentaje, TrasladoTipoFactorDR{n} AS TipoFactor, "
          "SUM(TrasladoImporteDR{n}) AS Importe, SUM(TrasladoBaseDR{n}) AS Base, MIN(Linea) AS Linea "
          "FROM *database*.[sat_payments_detail] WHERE [sat_payment_id]='*currentid*' "
          "GROUP BY EquivalenciaDR, TrasladoImpuestoDR{n}, TrasladoTasaOCuotaDR{n}, TrasladoTipoFactorDR{n}",
          "SELECT 'Retenido', {r}, EquivalenciaDR, RetencionImpuestoDR{n}, MAX(RetencionTasaOCuotaDR{n}), "
          "MAX(RetencionTipoFactorDR{n}), SUM(RetencionImporteDR{n}), SUM(RetencionBaseDR{n}), MIN(Linea) "
          "FROM *database*.[sat_payments_detail] WHERE [sat_payment_id]='*currentid*' "
          "GROUP BY EquivalenciaDR, RetencionImpuestoDR{n}",
          // Their order leaves the groups of different equivalences unsorted; the pass sorts them.
          std::string(kSlotReadsOrder) + ", EquivalenciaDR"),
      "pm1");
  EXPECT_GT(figures.size(), 20u);
  EXPECT_EQ(Rows(session_, PaymentTaxFiguresRead("sat_payments_detail", "sat_payment_id", "", "Linea"), "pm1"), figures);
}

}  // namespace
}  // namespace brulon::test
