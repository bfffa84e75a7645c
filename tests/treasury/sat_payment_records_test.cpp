// Payment-complement records of collections on the real server: the record's
// columns, instalments and balances in the invoice's currency, the status
// window, the versions' differences, and the record written whole or not at all.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "treasury/process_treasury.h"
#include "treasury/sat_payments.h"
#include "treasury/tax_groups.h"
#include "treasury_fixture.h"

namespace brulon::test {
namespace {

class SatPaymentRecords : public TreasuryTest {
 protected:
  void SetUp() override {
    TreasuryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    treasury_.SetZRKUserSession(&session_);
  }
  std::string RecordOf(const std::string& treasury_id) {
    return Scalar("SELECT Id FROM sat_payments_master WHERE Treasury_Id = '" + treasury_id + "'");
  }
  // Columns of the record's detail row of a treasury line's Line number.
  std::string Detail(const std::string& record, int line, const std::string& column) {
    return Scalar("SELECT " + column + " FROM sat_payments_detail WHERE sat_payment_id = '" + record +
                  "' AND Linea = " + std::to_string(line));
  }
  TProcessTreasury treasury_;
};

TEST_F(SatPaymentRecords, PesoCollectionOfPesoInvoiceThenASecondInstalment) {
  Document("si1", "MXN", "1000");
  Treasury("tc1", "cmxn", "400", "1");
  TreasuryLine("td1", "tc1", 1, "si1", "400");
  ASSERT_EQ(treasury_.CreateSatPayment20("tc1"), "");
  const std::string first = RecordOf("tc1");
  for (auto [column, expected] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Version", "2.0"}, {"Serie", "PA"}, {"Numero", "42"}, {"FechaEmision", "2024-05-20 10:30:00"},
           {"FechaPago", "2024-05-18 09:00:00"}, {"Customer_Supplier_Contact_Legal_Entity_Id", "cust1"},
           {"Tercero", "0"}, {"FormaDePagoP", "03"}, {"MonedaP", "MXN"}, {"Monto", "400.00"},
           {"TipoCambioP", "NULL"}, {"MontoTotalPagos", "400.00"}, {"Status", "10"}, {"Company", "co1"}})
    EXPECT_EQ(Column("sat_payments_master", first, column), expected) << column;
  EXPECT_EQ(Scalar("SELECT Sat_Payments FROM next_numbers WHERE Company = 'co1'"), "42");
  EXPECT_EQ(Detail(first, 1, "electronic_invoice_id"), "ei-si1");
  EXPECT_EQ(Detail(first, 1, "EquivalenciaDR"), "1.0000000000");
  EXPECT_EQ(Detail(first, 1, "NumParcialidad"), "1");
  EXPECT_EQ(Detail(first, 1, "ImpSaldoAnt"), "1000.00");
  EXPECT_EQ(Detail(first, 1, "ImpPagado"), "400.00");
  EXPECT_EQ(Detail(first, 1, "ImpSaldoInsoluto"), "600.00");
  EXPECT_EQ(Detail(first, 1, "ObjetoImpDR"), "01");

  Treasury("tc2", "cmxn", "250", "1");
  TreasuryLine("td2", "tc2", 1, "si1", "250");
  ASSERT_EQ(treasury_.CreateSatPayment20("tc2"), "");
  const std::string second = RecordOf("tc2");
  EXPECT_EQ(Column("sat_payments_master", second, "Numero"), "43");
  EXPECT_EQ(Detail(second, 1, "NumParcialidad"), "2");
  EXPECT_EQ(Detail(second, 1, "ImpSaldoAnt"), "600.00");
  EXPECT_EQ(Detail(second, 1, "ImpPagado"), "250.00");
  EXPECT_EQ(Detail(second, 1, "ImpSaldoInsoluto"), "350.00");
  ExpectPagos20Rules(first);
  ExpectPagos20Rules(second);
}

// EquivalenciaDR is the invoice's currency per unit of the payment's: 20 for a
// peso invoice paid in dollars at 20, 1 for a dollar invoice; the amounts of
// the line are in the invoice's currency.
TEST_F(SatPaymentRecords, DollarCollectionAtTwenty) {
  Document("si1", "MXN", "2320");
  Document("si2", "USD", "116", "19");
  InvoiceLine("ei-si1", 1, Tax("Traslado1", "002", "0.16", "2000", "320"));
  InvoiceLine("ei-si2", 1, Tax("Traslado1", "002", "0.16", "100", "16"));
  Treasury("tc1", "cusd", "174", "20");
  TreasuryLine("td1", "tc1", 1, "si1", "58");
  TreasuryLine("td2", "tc1", 2, "si2", "116");
  ASSERT_EQ(treasury_.CreateSatPayment20("tc1"), "");
  const std::string record = RecordOf("tc1");
  EXPECT_EQ(Column("sat_payments_master", record, "MonedaP"), "USD");
  EXPECT_EQ(Column("sat_payments_master", record, "Monto"), "174.00");
  EXPECT_EQ(Column("sat_payments_master", record, "TipoCambioP"), "20.000000");
  EXPECT_EQ(Column("sat_payments_master", record, "MontoTotalPagos"), "3480.00");
  EXPECT_EQ(Detail(record, 1, "EquivalenciaDR"), "20.0000000000");
  EXPECT_EQ(Detail(record, 1, "ImpPagado"), "1160.00");  // 58 USD x 20
  EXPECT_EQ(Detail(record, 1, "ImpSaldoInsoluto"), "1160.00");
  EXPECT_EQ(Detail(record, 2, "EquivalenciaDR"), "1.0000000000");
  EXPECT_EQ(Detail(record, 2, "ImpPagado"), "116.00");
  EXPECT_EQ(Detail(record, 2, "ImpSaldoInsoluto"), "0.00");
  // Line 1 pays half the peso invoice: base 1000 MXN, 50 USD at the P level.
  EXPECT_EQ(Detail(record, 1, "TrasladoBaseDR1"), "1000.000000");
  EXPECT_EQ(Detail(record, 1, "TrasladoImporteDR1"), "160.000000");
  EXPECT_EQ(Column("sat_payments_master", record, "TrasladoBaseP1"), "150.000000");    // 1000 / 20 + 100
  EXPECT_EQ(Column("sat_payments_master", record, "TrasladoImporteP1"), "24.000000");  // 160 / 20 + 16
  EXPECT_EQ(Column("sat_payments_master", record, "TotalTrasladosBaseIVA16"), "3000.00");
  EXPECT_EQ(Column("sat_payments_master", record, "TotalTrasladosImpuestoIVA16"), "480.00");
  ExpectPagos20Rules(record);
}

// The record is written once with its payment's figures: they are those the
// database sums from its stored lines (the layout import's computation).
TEST_F(SatPaymentRecords, PaymentFiguresAreThoseOfTheStoredLines) {
  struct Case {
    const char* name;
    const char* currency;
    const char* amount;
    const char* rate;
    std::function<void()> seed;
  } cases[] = {
      {"two currencies, two equivalences", "cusd", "174", "20",
       [&] {
         Document("si1", "MXN", "2320");
         Document("si2", "USD", "116", "19");
         InvoiceLine("ei-si1", 1, Tax("Traslado1", "002", "0.16", "2000", "320"));
         InvoiceLine("ei-si2", 1, Tax("Traslado1", "002", "0.16", "100", "16"));
         TreasuryLine("td1", "tc1", 1, "si1", "58");
         TreasuryLine("td2", "tc1", 2, "si2", "116");
       }},
      {"every kind of tax over two invoices", "cmxn", "1500", "1",
       [&] {
         Document("si1", "MXN", "2000");
         Document("si2", "MXN", "700");
         InvoiceLine("ei-si1", 1,
                     Tax("Traslado1", "002", "0.16", "1000", "160") + ", " +
                         Tax("Retencion1", "001", "0.10", "1000", "100") + ", " +
                         Tax("Retencion2", "002", "0.106667", "1000", "106.67"));
         InvoiceLine("ei-si1", 2, Tax("Traslado1", "002", "0", "500", "0"));
         InvoiceLine("ei-si2", 1,
                     Tax("Traslado1", "002", "0.16", "300", "48") + ", " +
                         Tax("Traslado2", "002", "0", "200", "0", "Exento") + ", " +
                         Tax("Retencion1", "001", "0.0125", "300", "3.75"));
         TreasuryLine("td1", "tc1", 1, "si1", "900");
         TreasuryLine("td2", "tc1", 2, "si2", "600");
       }},
      {"thirds at an uneven dollar rate", "cusd", "2.23", "17.123456",
       [&] {
         Document("si1", "USD", "3", "17.5");
         Document("si2", "MXN", "100");
         InvoiceLine("ei-si1", 1, Tax("Traslado1", "002", "0.16", "2.586207", "0.413793"));
         InvoiceLine("ei-si2", 1, Tax("Traslado1", "002", "0.16", "86.206897", "13.793103") + ", " +
                                      Tax("Traslado2", "003", "0.265", "1", "0.265"));
         TreasuryLine("td1", "tc1", 1, "si1", "1");
         TreasuryLine("td2", "tc1", 2, "si2", "1.23");
       }},
  };
  std::string figures = "CONCAT_WS('|', MontoTotalPagos";
  for (int n = 1; n <= 3; ++n)
    for (const char* family : {"TrasladoBaseP", "TrasladoImpuestoP", "TrasladoTipoFactorP", "TrasladoTasaOCuotaP",
                               "TrasladoImporteP"})
      figures += ", IFNULL(" + std::string(family) + std::to_string(n) + ", 'NULL')";
  for (int n = 1; n <= 2; ++n)
    for (const char* family : {"RetencionImpuestoP", "RetencionImporteP"})
      figures += ", IFNULL(" + std::string(family) + std::to_string(n) + ", 'NULL')";
  for (const char* total : {"TotalTrasladosBaseIVA16", "TotalTrasladosImpuestoIVA16", "TotalTrasladosBaseIVA8",
                            "TotalTrasladosImpuestoIVA8", "TotalTrasladosBaseIVA0", "TotalTrasladosImpuestoIVA0",
                            "TotalTrasladosBaseIVAExento", "TotalRetencionesIVA", "TotalRetencionesISR",
                            "TotalRetencionesIEPS"})
    figures += ", IFNULL(" + std::string(total) + ", 'NULL')";
  figures += ")";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM electronic_invoice_detail; DELETE FROM electronic_invoice; DELETE FROM purchases_sales_master; "
        "DELETE FROM treasury_master; DELETE FROM treasury_detail; DELETE FROM sat_payments_master; "
        "DELETE FROM sat_payments_detail");
    Treasury("tc1", c.currency, c.amount, c.rate);
    c.seed();
    ASSERT_EQ(treasury_.CreateSatPayment20("tc1"), "");
    const std::string record = RecordOf("tc1");
    const std::string written = Column("sat_payments_master", record, figures);
    EXPECT_NE(written.find("|0"), std::string::npos) << written;  // some figure was written
    TprocessSatPayments taxes;
    taxes.SetZRKUserSession(&session_);
    ASSERT_EQ(taxes.UpdateTaxesPaymentsmaster(record), "OK");
    EXPECT_EQ(written, Column("sat_payments_master", record, figures));
  }
}

TEST_F(SatPaymentRecords, PesoCollectionOfDollarInvoiceDividesByTheInvoiceRate) {
  Document("si1", "USD", "100", "20");
  Treasury("tc1", "cmxn", "1000", "1");
  TreasuryLine("td1", "tc1", 1, "si1", "1000");
  ASSERT_EQ(treasury_.CreateSatPayment20("tc1"), "");
  const std::string record = RecordOf("tc1");
  EXPECT_EQ(Detail(record, 1, "EquivalenciaDR"), "0.0500000000");
  EXPECT_EQ(Detail(record, 1, "ImpPagado"), "50.00");
  EXPECT_EQ(Detail(record, 1, "ImpSaldoInsoluto"), "50.00");
  ExpectPagos20Rules(record);
}

// ImpPagado is what the amount is worth in the invoice's currency, cut to
// the cent, and never above the balance; an amount that covers the balance
// within its conversion's rounding (pesos worked out from a dollar balance)
// pays it exactly. The equivalence of the one line of its pair follows from
// ImpPagado, rounded up, so that ImpPagado ÷ EquivalenciaDR never exceeds
// Monto (the rates' quotient would: 100 ÷ 0.0571428571 is 1750.0000004).
TEST_F(SatPaymentRecords, ImpPagadoNeverExceedsTheBalanceNorMonto) {
  struct Case {
    const char* name;
    const char* currency;
    const char* rate;
    const char* amount;
    const char* invoice_currency;
    const char* invoice_rate;
    const char* invoice_total;
    const char* paid;
    const char* equivalence;
    const char* left;  // ImpSaldoInsoluto
  } cases[] = {
      // 123.45 × 17.4732 = 2157.0665.
      {"dollars of a peso invoice", "cusd", "17.4732", "123.45", "MXN", "1", "5000", "2157.06", "17.4731470231",
       "2842.94"},
      {"pesos of a dollar invoice", "cmxn", "1", "1750", "USD", "17.5", "5000", "100.00", "0.0571428572", "4900.00"},
      {"dollars over a peso balance pay the balance", "cusd", "17.4732", "123.45", "MXN", "1", "2157.05", "2157.05",
       "17.4730660187", "0.00"},
      // 19163.75 ÷ 17.7342 = 1080.6098.
      {"pesos worked out from a dollar balance settle it", "cmxn", "1", "19163.75", "USD", "17.7342", "1080.61",
       "1080.61", "0.0563882330", "0.00"},
      {"pesos a dollar cent short do not", "cmxn", "1", "19163.55", "USD", "17.7342", "1080.61", "1080.59",
       "0.0563877779", "0.02"},
      {"a peso overpayment pays the balance", "cmxn", "1", "120", "MXN", "1", "100", "100.00", "1.0000000000",
       "0.00"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(++n), document = "si" + id, collection = "tc" + id;
    Document(document, c.invoice_currency, c.invoice_total, c.invoice_rate);
    Treasury(collection, c.currency, c.amount, c.rate);
    TreasuryLine("td" + id, collection, 1, document, c.amount);
    ASSERT_EQ(treasury_.CreateSatPayment20(collection), "");
    const std::string record = RecordOf(collection);
    EXPECT_EQ(Detail(record, 1, "ImpPagado"), c.paid);
    EXPECT_EQ(Detail(record, 1, "EquivalenciaDR"), c.equivalence);
    EXPECT_EQ(Detail(record, 1, "ImpSaldoInsoluto"), c.left);
    ExpectPagos20Rules(record);
  }
}

// Other payments count in the invoice's currency (10 USD at 18.5 = 185 MXN);
// pending (10) and reversed (75) documents and another company's lines do not.
TEST_F(SatPaymentRecords, OtherPaymentsInTheStatusWindowOfTheCompany) {
  PaymentsOfEveryKind("si1");
  Treasury("tc1", "cmxn", "100", "1");
  TreasuryLine("td1", "tc1", 1, "si1", "100");
  ASSERT_EQ(treasury_.CreateSatPayment20("tc1"), "");
  const std::string record = RecordOf("tc1");
  EXPECT_EQ(Detail(record, 1, "NumParcialidad"), "2");
  EXPECT_EQ(Detail(record, 1, "ImpSaldoAnt"), "815.00");
  EXPECT_EQ(Detail(record, 1, "ImpSaldoInsoluto"), "715.00");
}

TEST_F(SatPaymentRecords, NewestStampedInvoiceOfTheDocument) {
  Document("si1", "MXN", "1000", "1", 75, "ei-cancel");
  Sql("INSERT INTO electronic_invoice (Id, Company, Source_Id, Currency_Id, Total_Amount, Status, DateTime) VALUES "
      "('ei-old', 'co1', 'si1', 'MXN', 900, 70, '2024-04-01'), ('ei-new', 'co1', 'si1', 'MXN', 1000, 70, '2024-05-01'),"
      "('ei-draft', 'co1', 'si1', 'MXN', 1000, 10, '2024-05-10')");
  Treasury("tc1", "cmxn", "100", "1");
  TreasuryLine("td1", "tc1", 1, "si1", "100");
  ASSERT_EQ(treasury_.CreateSatPayment20("tc1"), "");
  EXPECT_EQ(Detail(RecordOf("tc1"), 1, "electronic_invoice_id"), "ei-new");
}

TEST_F(SatPaymentRecords, LineWithoutInvoiceAndCollectionWithoutLines) {
  Document("si1", "", "500");
  Treasury("tc1", "cmxn", "100", "1");
  TreasuryLine("td1", "tc1", 1, "si1", "100");
  ASSERT_EQ(treasury_.CreateSatPayment20("tc1"), "");
  const std::string record = RecordOf("tc1");
  EXPECT_EQ(Detail(record, 1, "electronic_invoice_id"), "NULL");
  EXPECT_EQ(Detail(record, 1, "ImpSaldoAnt"), "NULL");
  EXPECT_EQ(Detail(record, 1, "ImpSaldoInsoluto"), "NULL");
  EXPECT_EQ(Detail(record, 1, "ImpPagado"), "100.00");
  EXPECT_EQ(Detail(record, 1, "NumParcialidad"), "1");
  EXPECT_EQ(Detail(record, 1, "ObjetoImpDR"), "01");

  Treasury("empty", "cmxn", "100", "1");
  ASSERT_EQ(treasury_.CreateSatPayment20("empty"), "");
  const std::string alone = RecordOf("empty");
  EXPECT_EQ(Column("sat_payments_master", alone, "Numero"), "43");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sat_payments_detail WHERE sat_payment_id = '" + alone + "'"), "0");
}

TEST_F(SatPaymentRecords, PaymentsAndUnknownIdsLeaveNoTrace) {
  Document("si1", "MXN", "1000");
  Treasury("tp1", "cmxn", "100", "1", 70, "TrPa");
  TreasuryLine("tp1-1", "tp1", 1, "si1", "100");
  EXPECT_EQ(treasury_.CreateSatPayment20("tp1"), "Error: No se puede generar complemento ya que no es una TrCo tp1");
  EXPECT_EQ(treasury_.CreateSatPayment10("tp1"), "Error: No se puede generar complemento ya que no es una TrCo tp1");
  EXPECT_EQ(treasury_.CreateSatPayment20("nope"), "Error: No existe la TrCo nope");
  // A quote in the id is a value, not SQL.
  EXPECT_EQ(treasury_.CreateSatPayment20("x' OR '1'='1"), "Error: No existe la TrCo x' OR '1'='1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sat_payments_master"), "0");
  EXPECT_EQ(Scalar("SELECT Sat_Payments FROM next_numbers WHERE Company = 'co1'"), "41");
}

TEST_F(SatPaymentRecords, CompanyWithoutCounterRowGetsNumberOne) {
  Sql("DELETE FROM next_numbers");
  Treasury("tc1", "cmxn", "100", "1");
  ASSERT_EQ(treasury_.CreateSatPayment20("tc1"), "");
  EXPECT_EQ(Column("sat_payments_master", RecordOf("tc1"), "Numero"), "1");
  EXPECT_EQ(Scalar("SELECT Sat_Payments FROM next_numbers WHERE Company = 'co1'"), "1");
}

// A tax figure that fails rolls the whole record back: counter, master, lines.
TEST_F(SatPaymentRecords, FailingTaxFigureWritesNothing) {
  struct Case {
    const char* name;
    const char* total;
    std::string taxes;
    std::string message;
  } cases[] = {
      {"four transferred groups", "1000",
       Tax("Traslado1", "002", "0.16", "100", "16") + ", " + Tax("Traslado2", "003", "0.265", "100", "26.5") + ", " +
           Tax("Traslado3", "003", "0.08", "100", "8"),
       std::string(kTooManyTaxGroups)},
      {"invoice total 0", "0", Tax("Traslado1", "002", "0.16", "100", "16"), "sat_payments_detail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM electronic_invoice_detail; DELETE FROM electronic_invoice; DELETE FROM purchases_sales_master; "
        "DELETE FROM treasury_master; DELETE FROM treasury_detail");
    Document("si1", "MXN", c.total);
    InvoiceLine("ei-si1", 1, c.taxes);
    InvoiceLine("ei-si1", 2, Tax("Traslado1", "002", "0", "100", "0"));
    Treasury("tc1", "cmxn", "100", "1");
    TreasuryLine("td1", "tc1", 1, "si1", "100");
    try {
      treasury_.CreateSatPayment20("tc1");
      ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sat_payments_master"), "0");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sat_payments_detail"), "0");
    EXPECT_EQ(Scalar("SELECT Sat_Payments FROM next_numbers WHERE Company = 'co1'"), "41");
  }
}

TEST_F(SatPaymentRecords, Version10Columns) {
  Sql("INSERT INTO banks (Id, Company, Bank) VALUES ('b1', 'co1', '002'), ('b2', 'co1', '012')");
  scratch_->Exec(TSchemaDatabase::Global,
                 "INSERT INTO sat_banco (Id, RFC) VALUES ('002', 'BNM840515VB1'), ('012', 'BBA830831LJ2')");
  Document("si1", "MXN", "2000");
  struct Case {
    const char* treasury_type;
    const char* forma;
  } cases[] = {{"Tr", "03"}, {"Ch", "02"}, {"Ef", "NULL"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.treasury_type);
    const std::string id = "tc" + std::to_string(++n);
    Treasury(id, "cusd", "10", "20", 70, "TrCo", "co1",
             ", Treasury_Type, Treasury_Source_Bank_Id, Treasury_Beneficiary_Bank_Id, Treasury_Source_Bank_Account, "
             "Treasury_Beneficiary_Bank_Account, Treasury_Check_Number, email",
             std::string(", '") + c.treasury_type + "', 'b1', 'b2', '0123', '4567', 'op-9', 'ignored@example.com'");
    TreasuryLine(id + "-1", id, 1, "si1", "10");
    ASSERT_EQ(treasury_.CreateSatPayment10(id), "");
    const std::string record = RecordOf(id);
    EXPECT_EQ(Column("sat_payments_master", record, "Version"), "1.0");
    EXPECT_EQ(Column("sat_payments_master", record, "FormaDePagoP"), c.forma);
    EXPECT_EQ(Column("sat_payments_master", record, "TipoCambioP"), "20.000000");
    EXPECT_EQ(Column("sat_payments_master", record, "MontoTotalPagos"), "NULL");
    EXPECT_EQ(Column("sat_payments_master", record, "RfcEmisorCtaBen"), "BNM840515VB1");
    EXPECT_EQ(Column("sat_payments_master", record, "RfcEmisorCtaOrd"), "BBA830831LJ2");
    EXPECT_EQ(Column("sat_payments_master", record, "CtaBeneficiario"), "0123");
    EXPECT_EQ(Column("sat_payments_master", record, "CtaOrdenante"), "4567");
    EXPECT_EQ(Column("sat_payments_master", record, "NumOperacion"), "op-9");
    EXPECT_EQ(Column("sat_payments_master", record, "email"), "NULL");
    EXPECT_EQ(Column("sat_payments_master", record, "TrasladoBaseP1"), "NULL");
    EXPECT_EQ(Detail(record, 1, "TipoCambioDR"), "20.000000");
    EXPECT_EQ(Detail(record, 1, "EquivalenciaDR"), "NULL");
    EXPECT_EQ(Detail(record, 1, "ImpPagado"), "200.00");
    EXPECT_EQ(Detail(record, 1, "ObjetoImpDR"), "NULL");
  }
}

TEST_F(SatPaymentRecords, Version10EmailFromTheInvoiceIniText) {
  Document("si1", "MXN", "1000");
  Document("si2", "MXN", "1000");
  Sql("UPDATE electronic_invoice SET Source_Text = '[Comprobante]\\r\\nCorreo=old@example.com\\r\\n', "
      "DateTime = '2024-01-01' WHERE Id = 'ei-si1'");
  Sql("UPDATE electronic_invoice SET Source_Text = '[Emisor]\\r\\nRfc=AAA010101AAA\\r\\n[Comprobante]\\r\\n"
      "Correo=cliente@example.com\\r\\n' WHERE Id = 'ei-si2'");
  struct Case {
    const char* name;
    const char* switch_value;
    const char* invoice_text;  // nullptr keeps the texts above
    const char* email;
  } cases[] = {
      {"switch off", "false", nullptr, "NULL"},
      {"newest invoice's Correo", "true", nullptr, "cliente@example.com"},
      {"invoices without INI text", "TRUE", "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.ParametersEntitySet(std::string("[processTreasury]\r\nSatPayments_Use_ElectronicInvoice_Ini_eMail=") +
                                 c.switch_value + "\r\n");
    if (c.invoice_text) Sql(std::string("UPDATE electronic_invoice SET Source_Text = '") + c.invoice_text + "'");
    const std::string id = "tc" + std::to_string(++n);
    Treasury(id, "cmxn", "20", "1", 70, "TrCo", "co1", ", Treasury_Type", ", 'Tr'");
    TreasuryLine(id + "-1", id, 1, "si1", "10");
    TreasuryLine(id + "-2", id, 2, "si2", "10");
    ASSERT_EQ(treasury_.CreateSatPayment10(id), "");
    EXPECT_EQ(Column("sat_payments_master", RecordOf(id), "email"), c.email);
  }
}

}  // namespace
}  // namespace brulon::test
