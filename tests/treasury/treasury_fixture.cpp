/*
 * Seeds a scratch company database with treasury documents, invoices and tax lines, and checks
 * stored payment records against arithmetic rules in SQL. SetUp connects the session, logs it in
 * as co1 and fixes the clock; derived fixtures add their tables and counters on top. The seeding
 * helpers build their INSERT statements by joining text, so arguments are SQL fragments and quotes
 * in them must already be doubled. Tax produces the pairs that InvoiceLine splits into columns and
 * values.
 */
#include "treasury_fixture.h"

#include "base/date_time.h"

namespace brulon::test {
namespace {

// "A=1, B='x'" into ", A, B" and ", 1, 'x'".
void SplitPairs(const std::string& pairs, std::string& columns, std::string& values) {
  std::string rest = pairs;
  while (!rest.empty()) {
    size_t eq = rest.find('=');
    // The comma is searched from the equals sign onward, so a value may not contain one, even
    // within quotes. For "A=1, B='x'" the sign is at 1 and the comma at 3, which gives column A,
    // value 1 and the rest " B='x'".
    size_t comma = rest.find(',', eq);
    columns += ", " + rest.substr(0, eq);
    values += ", " + rest.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  }
}

}  // namespace

void TreasuryTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  // A skip or fatal failure in the base leaves nothing to seed, and derived fixtures repeat this
  // test after calling here.
  if (IsSkipped() || HasFatalFailure()) return;
  scratch_->Clear(TSchemaDatabase::Company,
                  {"treasury_master", "treasury_detail", "currencies", "next_numbers", "banks", "treasury_our_account",
                   "purchases_sales_master", "electronic_invoice", "electronic_invoice_detail", "sat_payments_master",
                   "sat_payments_detail", "legal_entities"});
  scratch_->Clear(TSchemaDatabase::Global, {"sat_banco"});
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
  // Rates are looked up by day, so the clock must not move. TearDown releases it.
  SetClockForTests(EncodeDateTime({2024, 5, 20, 10, 30, 0, 0}));
  Sql("INSERT INTO currencies (Id, Company, Code, SAT_Moneda_Id, Local_Currency) VALUES "
      "('cmxn', 'co1', 'MXN', 'MXN', 1), ('cusd', 'co1', 'USD', 'USD', 0)");
  // With the counter at 41, the first payment record of co1 gets number 42. The other counters of
  // the row are left for derived fixtures to set.
  Sql("INSERT INTO next_numbers (Id, Company, Sat_Payments) VALUES ('n1', 'co1', 41)");
}

// The fixed time is process-wide test state, so it is dropped here lest it reach the next test.
void TreasuryTest::TearDown() { SetClockForTests(std::nullopt); }

void TreasuryTest::Treasury(const std::string& id, const std::string& currency, const std::string& amount,
                            const std::string& rate, int status, const std::string& type, const std::string& company,
                            const std::string& extra_columns, const std::string& extra_values) {
  // The extra columns and values each begin with a comma, because they are appended to lists that
  // are already filled. The contact is fixed as cust1, which a test has to seed if it reads the
  // contact's balances.
  Sql("INSERT INTO treasury_master (Id, Company, Type_Code, Status, DateTime, Currency_Id, Treasury_Amount, "
      "Currency_Exchange, Customer_Supplier_Contact_Legal_Entity_Id" + extra_columns + ") VALUES ('" + id + "', '" +
      company + "', '" + type + "', " + std::to_string(status) + ", '2024-05-18 09:00:00', '" + currency + "', " +
      amount + ", " + rate + ", 'cust1'" + extra_values + ")");
}

void TreasuryTest::TreasuryLine(const std::string& id, const std::string& treasury_id, int line,
                                const std::string& document_id, const std::string& amount, const std::string& company,
                                const std::string& extra_columns, const std::string& extra_values) {
  // The share of the document is not among the columns, so it stays NULL unless passed as an
  // extra. Posting then fills it in.
  Sql("INSERT INTO treasury_detail (Id, Treasury_Id, Company, Line, Purchases_Sales_Id, Amount" + extra_columns +
      ") VALUES ('" + id + "', '" + treasury_id + "', '" + company + "', " + std::to_string(line) + ", '" +
      document_id + "', " + amount + extra_values + ")");
}

void TreasuryTest::Document(const std::string& id, const std::string& currency, const std::string& total,
                            const std::string& rate, int invoice_status, const std::string& invoice_id) {
  // The sales document itself gets no currency. That goes to the electronic invoice, where the
  // tests pass a code such as MXN, while Treasury() takes the Id of a currency row such as cmxn.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Status, Total_Amount) VALUES ('" + id +
      "', 'co1', 'SI', 70, " + total + ")");
  if (currency.empty()) return;
  Sql("INSERT INTO electronic_invoice (Id, Company, Source_Id, Currency_Id, Currency_Exchange, Total_Amount, Status, "
      "DateTime) VALUES ('" + (invoice_id.empty() ? "ei-" + id : invoice_id) + "', 'co1', '" + id + "', '" + currency +
      "', " + rate + ", " + total + ", " + std::to_string(invoice_status) + ", '2024-05-01 12:00:00')");
}

void TreasuryTest::InvoiceLine(const std::string& invoice_id, int line, const std::string& taxes) {
  std::string columns, values;
  SplitPairs(taxes, columns, values);
  // The line's Id is made of the invoice and the line number, as in ei-d1-1, so a line number may
  // be used once per invoice.
  Sql("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id, Company, Line" + columns + ") VALUES ('" +
      invoice_id + "-" + std::to_string(line) + "', '" + invoice_id + "', 'co1', " + std::to_string(line) + values +
      ")");
}

void TreasuryTest::ExpectPagos20Rules(const std::string& master_id) {
  SCOPED_TRACE("Pagos 2.0 rules of " + master_id);
  // Ends inside its WHERE clause, so that the checks below can append further conditions with AND.
  const std::string lines = "FROM sat_payments_detail WHERE sat_payment_id = '" + master_id + "'";
  std::string off = "0";
  for (const char* kind : {"Traslado", "Retencion"})
    for (int k = 1; k <= (std::string(kind) == "Traslado" ? 3 : 2); ++k) {
      const std::string n = std::to_string(k), base = std::string(kind) + "BaseDR" + n;
      // An unused slot holds NULL, which makes its comparison NULL and not true, so the row is not
      // counted for it.
      off += " OR ABS(" + std::string(kind) + "ImporteDR" + n + " - " + base + " * " + kind + "TasaOCuotaDR" + n +
             ") > 0.000001";
    }
  EXPECT_EQ(Scalar("SELECT COUNT(*) " + lines + " AND (" + off + ")"), "0") << "ImporteDR = BaseDR x TasaOCuotaDR";
  // SAT's margin of rounding: each ImpPagado at its lower bound, with the
  // equivalence's ten decimals.
  EXPECT_EQ(Scalar("SELECT COALESCE(SUM((ImpPagado - 0.005) / (EquivalenciaDR - 0.00000000005)), 0) <= "
                   "(SELECT Monto FROM sat_payments_master WHERE Id = '" + master_id + "') " + lines),
            "1")
      << "sum of the lower bounds of ImpPagado / EquivalenciaDR <= Monto";
  EXPECT_EQ(Scalar("SELECT COUNT(*) " + lines + " AND (ImpSaldoInsoluto < 0 OR ImpPagado > ImpSaldoAnt)"), "0")
      << "ImpPagado <= ImpSaldoAnt";
  // Lines whose invoices share currency and rate must agree on one equivalence. The COALESCE lets
  // a record without lines pass.
  EXPECT_EQ(Scalar("SELECT COALESCE(MAX(n), 1) FROM (SELECT COUNT(DISTINCT d.EquivalenciaDR) AS n FROM "
                   "sat_payments_detail d JOIN electronic_invoice e ON e.Id = d.electronic_invoice_id WHERE "
                   "d.sat_payment_id = '" + master_id + "' GROUP BY e.Currency_Id, e.Currency_Exchange) x"),
            "1")
      << "one EquivalenciaDR per currency pair and rate";
  const std::string lines_count = Scalar("SELECT COUNT(*) " + lines);
  for (int k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k);
    const std::string code = Column("sat_payments_master", master_id, "TrasladoImpuestoP" + n);
    if (code == "NULL") continue;
    const std::string rate = Column("sat_payments_master", master_id, "TrasladoTasaOCuotaP" + n);
    const std::string factor = Column("sat_payments_master", master_id, "TrasladoTipoFactorP" + n);
    std::string sum = "0";
    for (int j = 1; j <= 3; ++j) {
      const std::string m = std::to_string(j);
      // The same tax can stand in a different slot on each line, so all three are searched for it.
      // The <=> also matches a NULL rate with a NULL one, where a plain = would drop it.
      sum += " + COALESCE((SELECT SUM(TrasladoBaseDR" + m + " / EquivalenciaDR) " + lines + " AND TrasladoImpuestoDR" +
             m + " = '" + code + "' AND TrasladoTasaOCuotaDR" + m + " <=> " + rate + " AND TrasladoTipoFactorDR" + m +
             " = '" + factor + "'), 0)";
    }
    // The tolerance grows with the number of lines, since each quotient may be rounded: two lines
    // allow 0.000003.
    EXPECT_EQ(Scalar("SELECT ABS(TrasladoBaseP" + n + " - (" + sum + ")) <= 0.000001 * (" + lines_count +
                     " + 1) FROM sat_payments_master WHERE Id = '" + master_id + "'"),
              "1")
        << "P slot " << k << " = sum of its DR slots / EquivalenciaDR";
  }
  std::string p16 = "0", i16 = "0";
  for (int k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k);
    const std::string when =
        "CASE WHEN TrasladoImpuestoP" + n + " = '002' AND TrasladoTasaOCuotaP" + n + " = 0.16 THEN ";
    p16 += " + " + when + "TrasladoBaseP" + n + " ELSE 0 END";
    i16 += " + " + when + "TrasladoImporteP" + n + " ELSE 0 END";
  }
  // A missing or zero exchange rate counts as 1, so a record in pesos is compared unconverted.
  const std::string r = "COALESCE(NULLIF(TipoCambioP, 0), 1)";
  EXPECT_EQ(Scalar("SELECT ABS(COALESCE(TotalTrasladosBaseIVA16, 0) - (" + p16 + ") * " + r +
                   ") <= 0.01 AND ABS(COALESCE(TotalTrasladosImpuestoIVA16, 0) - (" + i16 + ") * " + r +
                   ") <= 0.01 FROM sat_payments_master WHERE Id = '" + master_id + "'"),
            "1")
      << "IVA 16 % peso totals = P x TipoCambioP";
}

void TreasuryTest::PaymentsOfEveryKind(const std::string& document_id) {
  Document(document_id, "MXN", "1000");
  // The one payment that counts: 10 at 18.5 is 185, which leaves 815 of the 1000 open. The three
  // that follow would change that figure if any were included.
  Treasury("earlier", "cusd", "10", "18.5", 70);
  TreasuryLine("e1", "earlier", 1, document_id, "10");
  Treasury("pending", "cmxn", "50", "1", 10);
  TreasuryLine("p1", "pending", 1, document_id, "50");
  Treasury("reversed", "cmxn", "60", "1", 75);
  TreasuryLine("r1", "reversed", 1, document_id, "60");
  Treasury("other", "cmxn", "70", "1", 70, "TrCo", "co2");
  TreasuryLine("o1", "other", 1, document_id, "70", "co2");
}

std::string Tax(const std::string& position, const std::string& code, const std::string& rate,
                const std::string& base, const std::string& amount, const std::string& factor) {
  const std::string p = "Impuestos_" + position + "_";
  // The code and factor are quoted here, while the rate, base and amount go in bare and must be
  // SQL numbers. No part may hold a comma, because InvoiceLine splits the text at commas.
  return p + "Clave='" + code + "', " + p + "Porcentaje=" + rate + ", " + p + "TipoFactor='" + factor + "', " + p +
         "Base=" + base + ", " + p + "Importe=" + amount;
}

}  // namespace brulon::test
