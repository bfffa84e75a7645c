// Other payments, foreign invoices and collections: the compensation node,
// the foreign-invoice node and the collections spreadsheets that carry the
// CFDIs of invoiced journals to the journals that collected them.
#include "falbrook_fixture.h"

namespace brulon::test {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Lines and CFDIs are written straight into the tables, one addon_ method runs, and the line is
// read back as joined text. CollectionTest builds its journals on the same helpers.
class OtherPaymentsTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    // The base SetUp can skip or fail and still return here, so the session is handed over only
    // when neither happened.
    if (IsSkipped() || HasFatalFailure()) return;
    addon_.SetZRKUserSession(&session_);
  }
  // An imported line; `columns` and `values` as SQL lists (", a, b" and ", 'x', 1").
  void Line(const std::string& id, const std::string& company, const std::string& journal,
            const std::string& columns = "", const std::string& values = "") {
    // Both lists are appended after the three fixed columns, which is why they start with a comma.
    // Values go in unescaped, so a quote inside one must be doubled, as in 'INV-9''1'.
    Sql("INSERT INTO gl_journals_import_detail (Id, Company, NumUnidenPol" + columns + ") VALUES ('" + id + "', '" +
        company + "', '" + journal + "'" + values + ")");
  }
  void Cfdi(const std::string& id, const std::string& company, const std::string& uuid, const std::string& values) {
    // `values` must follow the order of the columns: sender id and name, receptor id and name,
    // total, currency, rate.
    Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Sender_TaxId, Sender_Name, Receptor_TaxId, "
        "Receptor_Name, Total_Amount, Currency_Id, Currency_Exchange) VALUES ('" + id + "', '" + company + "', '" +
        uuid + "', " + values + ")");
  }
  std::string Column(const std::string& id, const std::string& columns) {
    // NULL columns are left out by CONCAT_WS, so a line whose selected columns are all NULL reads
    // as "". The tests use that as the sign of an untouched node.
    return Scalar("SELECT CONCAT_WS('|', " + columns + ") FROM gl_journals_import_detail WHERE Id='" + id + "'");
  }
  // The document rows of a line: "UUID RFC total currency rate process".
  std::string Documents(const std::string& line) {
    return Scalar("SELECT COALESCE(GROUP_CONCAT(CONCAT_WS(' ', UUID_CFDI, COALESCE(RFC_CFDI, '-'), "
                  "CAST(MontoTotal_CFDI AS CHAR), COALESCE(Moneda_CFDI, '-'), CAST(TipCamb_CFDI AS CHAR), "
                  "Process_Id) ORDER BY UUID_CFDI SEPARATOR ' / '), '') FROM gl_journals_import_detail_documents "
                  "WHERE id_import_detail='" + line + "'");
  }
  std::string Collection(const std::vector<TZipEntry>& entries) {
    // Sheet() in CollectionTest also names its sheet Hoja1, the second value passed here.
    return Queue("FLBCollect", "co1", {"Falbrook", "Hoja1", "202403"}, Zip(entries));
  }
  Taddon_falbrook_processFiles addon_;
};

TEST_F(OtherPaymentsTest, CompensationTakesTheOtherPartyOfTheLinesCfdi) {
  const std::string cfdi = ", Fecha_Poliza, UUID_CFDI, RFC_CFDI, MontoTotal_CFDI, Moneda_CFDI, TipCamb_CFDI";
  // The line's RFC_CFDI is the receptor of ei1, so the other party is Cliente Uno. For the next
  // line it is the sender of ei2, so the supplier is taken.
  Line("issued", "co1", "100", cfdi, ", '2024-03-15', 'U-ISSUED', 'CLI010101AAA', 1160, 'MXN', 1");
  Line("received", "co1", "100", cfdi, ", '2024-03-16', 'U-RECEIVED', 'PRO010101AAA', 500.5, 'USD', 17.25");
  Line("nocfdi", "co1", "100");
  // The UUID exists only among the invoices of co2, so this co1 line has no CFDI to take a party
  // from. The line after it is the reverse: it belongs to co2 but is asked for as co1.
  Line("theirs", "co1", "100", cfdi, ", '2024-03-16', 'U-CO2', 'X', 1, 'MXN', 1");
  Line("co2line", "co2", "100", cfdi, ", '2024-03-16', 'U-ISSUED', 'X', 1, 'MXN', 1");
  Cfdi("ei1", "co1", "U-ISSUED", "'AAA010101AAA', 'Nosotros', 'CLI010101AAA', 'Cliente Uno', 1160, 'MXN', 1");
  // Total and rate are 1 here, while the line has 500.5 and 17.25. The expected node shows 500.50
  // and 17.25, so the amounts come from the line and only the party from the invoice.
  Cfdi("ei2", "co1", "U-RECEIVED", "'PRO010101AAA', 'Proveedor O''Brien', 'AAA010101AAA', 'Nosotros', 1, 'USD', 1");
  Cfdi("ei3", "co2", "U-CO2", "'BBB010101BBB', 'Otra', 'X', 'Y', 1, 'MXN', 1");

  const std::string node = "MetPagoPol_Otro, DATE(Fecha_Otro), Benef_Otro, RFC_Otro, CAST(Monto_Otro AS CHAR), "
                           "Moneda_Otro, CAST(TipCamb_Otro AS CHAR)";
  const struct {
    std::string line, company, node;
  } cases[] = {
      {"issued", "co1", "17|2024-03-15|Cliente Uno|CLI010101AAA|1160.00|MXN|1.00"},
      {"received", "co1", "17|2024-03-16|Proveedor O'Brien|PRO010101AAA|500.50|USD|17.25"},
      {"nocfdi", "co1", ""},
      // Another company's invoice, and another company's line, are not this company's.
      {"theirs", "co1", ""},
      {"co2line", "co1", ""},
      {"missing' OR '1'='1", "co1' OR '1'='1", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(addon_.CFDI_Update_OtherPayment(c.line, c.company), "OK") << c.line;
    // Column puts the Id into its SQL unescaped, so the case with quotes cannot be read back this
    // way. The count after the loop covers it.
    if (c.line.find('\'') == std::string::npos) {
      EXPECT_EQ(Column(c.line, node), c.node) << c.line;
    }
  }
  // Counted over all companies: only "issued" and "received" may have been filled, and the quoted
  // Id must not have widened the update to other lines.
  EXPECT_EQ(Count("gl_journals_import_detail", "MetPagoPol_Otro IS NOT NULL"), 2);
}

TEST_F(OtherPaymentsTest, ForeignInvoiceFromTheSecondLocalCurrencyOrInPesos) {
  // The four suppliers differ in xx_foreign_invoice, which is 0, NULL or 1, and VCO2 belongs to
  // the other company.
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Role_Supplier_Creditor, xx_foreign_invoice) VALUES "
      "('VUS', 'co1', '98-7654321', 3, 0), ('VNULL', 'co1', 'TAX-N', 3, NULL), ('VMXN', 'co1', 'TAX-M', 3, 1), "
      "('VCO2', 'co2', 'TAX-2', 3, 0)");
  const std::string columns = ", Numcta, xx_vendor, xx_reference, Debe, Haber, xx_AmountLCurr2, xx_LCur2, xx_ExchangeGL";
  Line("usd", "co1", "200", columns, ", '440010', 'VUS', 'INV-9''1', 0, 19500, -1000, 'USD', 19.5");
  Line("nolc2", "co1", "200", columns, ", '440010', 'VUS', 'INV-2', 0, 19500, 0, 'USD', 19.5");
  // A NULL flag on the supplier works like 0. The peso amount is taken from Debe here, as Haber is
  // NULL, and the currency follows xx_LCur2.
  Line("third", "co1", "200", columns, ", '440310', 'VNULL', 'INV-3', 1000, NULL, 3, 'EUR', NULL");
  // The supplier's flag is 1, so the invoice is in pesos: the 500 of Debe at rate 1, and the -25
  // USD are not used.
  Line("pesos", "co1", "200", columns, ", '440010', 'VMXN', 'INV-4', 500, NULL, -25, 'USD', NULL");
  // Neither this line nor the next has a supplier in co1: VNONE does not exist and VCO2 belongs to
  // co2. Both must stay untouched.
  Line("novendor", "co1", "200", columns, ", '440010', 'VNONE', 'INV-5', 0, 10, -1, 'USD', NULL");
  Line("othervend", "co1", "200", columns, ", '440010', 'VCO2', 'INV-6', 0, 10, -1, 'USD', NULL");

  const std::string node = "NumFactExt, TaxID_Ext, CAST(MontoTotal_Ext AS CHAR), Moneda_Ext, CAST(TipCamb_Ext AS CHAR)";
  const struct {
    std::string line, node;
  } cases[] = {
      // 19,500 and -1,000: 1,000 dollars at 19.5, whatever xx_ExchangeGL says.
      {"usd", "INV-9'1|98-7654321|1000.00|USD|19.50"},
      // No foreign amount: the line stays as it was, to be selected again.
      {"nolc2", ""},
      // 1,000 / 3 = 333.3333, stored at the column's two decimals.
      {"third", "INV-3|TAX-N|3.00|EUR|333.33"},
      {"pesos", "INV-4|TAX-M|500.00|MXN|1.00"},
      {"novendor", ""},
      {"othervend", ""},
  };
  for (const auto& c : cases) {
    // The answer is "OK" whether or not the line was filled, so only the columns show what
    // happened.
    EXPECT_EQ(addon_.Update_Foreign_Invoice(c.line), "OK") << c.line;
    EXPECT_EQ(Column(c.line, node), c.node) << c.line;
  }
  EXPECT_EQ(addon_.Update_Foreign_Invoice("nothere"), "OK");
}

// The three journals of a collection: the invoiced journal 1900000123 with
// two CFDIs, its collection 1400000077 and another company's journal of the
// same number.
class CollectionTest : public OtherPaymentsTest {
 protected:
  void SetUp() override {
    OtherPaymentsTest::SetUp();
    // The skip or failure may come from two levels up, and the inserts below need a working
    // database.
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string cfdi = ", Status, UUID_CFDI, RFC_CFDI, MontoTotal_CFDI, Moneda_CFDI, TipCamb_CFDI";
    // inv3 repeats this UUID in lower case and must not count as a further CFDI, and inv4 has
    // none. The four lines therefore give two CFDIs, U-A and U-B.
    Line("inv1", "co1", "1900000123", cfdi, ", 0, 'U-A', 'CLI010101AAA', 1160, 'USD', 17.25");
    Line("inv2", "co1", "1900000123", cfdi, ", 0, 'U-B', 'CLI020202BBB', 300, 'MXN', NULL");
    Line("inv3", "co1", "1900000123", cfdi, ", 0, 'u-a', 'CLI010101AAA', 1160, 'USD', 17.25");
    Line("inv4", "co1", "1900000123", cfdi, ", 0, NULL, NULL, NULL, NULL, NULL");
    // The four collecting lines cover the status rules: 70 and 10 move to 11, 9 stays 9, and col2,
    // which already has a CFDI, keeps both its values and its 0.
    Line("col1", "co1", "1400000077", cfdi, ", 70, NULL, NULL, NULL, NULL, NULL");
    Line("col2", "co1", "1400000077", cfdi, ", 0, 'U-X', 'XYZ010101AAA', 50, 'MXN', NULL");
    Line("col3", "co1", "1400000077", cfdi, ", 10, NULL, NULL, NULL, NULL, NULL");
    Line("col4", "co1", "1400000077", cfdi, ", 9, NULL, NULL, NULL, NULL, NULL");
    Line("theirs", "co2", "1400000077", cfdi, ", 70, NULL, NULL, NULL, NULL, NULL");
    // U-B is only another company's CFDI: the invoiced line's own values serve.
    Cfdi("ea", "co1", "U-A", "'AAA010101AAA', 'Nosotros', 'CLI010101AAA', 'Cliente', 1160, 'USD', 17.25");
    Cfdi("eb", "co2", "U-B", "'BBB010101BBB', 'Otra', 'ZZZ010101ZZZ', 'Otro', 999, 'EUR', 20");
  }
  std::string Lines(const std::string& where) {
    // Each column that may be NULL is shown as "-", so every line always gives eight fields.
    return Scalar("SELECT COALESCE(GROUP_CONCAT(CONCAT_WS(' ', Id, COALESCE(UUID_CFDI, '-'), "
                  "COALESCE(RFC_CFDI, '-'), COALESCE(CAST(MontoTotal_CFDI AS CHAR), '-'), COALESCE(Moneda_CFDI, '-'), "
                  "COALESCE(CAST(TipCamb_CFDI AS CHAR), '-'), CAST(Status AS SIGNED), COALESCE(Process_Id, '-')) "
                  "ORDER BY Id SEPARATOR ' / '), '') FROM gl_journals_import_detail WHERE " + where);
  }
  std::string Sheet(const TRows& rows) { return Xlsx("Hoja1", rows); }
};

TEST_F(CollectionTest, CarriesEveryCfdiOfTheInvoicedJournalToTheCollectingLines) {
  // Only the first data row joins a known journal to a clearing document. The other three are
  // passed over without failing the list, and the headers are found despite blanks and case.
  const TRows rows = {{" DocumentNo ", "Text", "Clrng doc."},
                      {"1900000123", "cobro", "1400000077"},
                      {"", "no document: skipped", "1400000077"},
                      {"1900000999", "no such journal", "1400000077"},
                      {"1900000123", "no clearing document", ""}};
  // The PDF next to the workbook is ignored; an archive with nothing but a PDF is an error, as a
  // later test shows.
  const std::string id = Collection({{"cobranza/marzo.xlsx", Sheet(rows)}, {"cobranza/nota.pdf", "%PDF-1.4"}});
  EXPECT_EQ(addon_.CFDI_Update_Collect(id), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_TRUE(Delivered(id));
  // Lines without a CFDI take the first one, U-A. col2 keeps U-X, yet it gets the Process_Id as
  // well, because document rows are added to it too.
  EXPECT_EQ(Lines("NumUnidenPol='1400000077' AND Company='co1'"),
            "col1 U-A CLI010101AAA 1160.00 USD 17.25 11 " + id + " / col2 U-X XYZ010101AAA 50.00 MXN - 0 " + id +
                " / col3 U-A CLI010101AAA 1160.00 USD 17.25 11 " + id + " / col4 U-A CLI010101AAA 1160.00 USD 17.25 9 " +
                id);
  // The rows take the line's rate, which its first CFDI set.
  const std::string both = "U-A CLI010101AAA 1160.00 USD 17.25 " + id + " / U-B CLI020202BBB 300.00 MXN 17.25 " + id;
  EXPECT_EQ(Documents("col1"), both);
  EXPECT_EQ(Documents("col3"), both);
  // A line that carried a CFDI without a rate: 1 for the rate of its rows.
  EXPECT_EQ(Documents("col2"), "U-A CLI010101AAA 1160.00 USD 1.00 " + id + " / U-B CLI020202BBB 300.00 MXN 1.00 " + id);
  EXPECT_EQ(Lines("Company='co2'"), "theirs - - - - - 70 -");
  // Links are written to the collecting lines only; the invoiced lines they come from get no
  // document rows.
  EXPECT_EQ(Count("gl_journals_import_detail_documents", "id_import_detail LIKE 'inv%'"), 0);
  EXPECT_TRUE(WorkFolderEmpty());

  // The same collection again, its journal numbers as number cells of an
  // XLS, adds no row; the rows name the later run.
  TBiffSheet numbers = TextSheet({{"documentno", "clrng doc."}});
  // Row 1 is the first one below the headers. The journal numbers are stored as numbers and must
  // come out as plain digits, "1900000123", to match NumUnidenPol.
  numbers.cells.push_back({1, 0, TBiffCell::Number, "", 1900000123, ""});
  numbers.cells.push_back({1, 1, TBiffCell::Number, "", 1400000077, ""});
  const std::string again = Collection({{"marzo.xls", WriteBiff8Workbook({numbers})}});
  EXPECT_EQ(addon_.CFDI_Update_Collect(again), "OK");
  EXPECT_EQ(Outcome(again), "70|OK");
  // Two CFDIs on each of four collecting lines make 8 rows, the same count as after the first run.
  EXPECT_EQ(Count("gl_journals_import_detail_documents"), 8);
  EXPECT_EQ(Count("gl_journals_import_detail_documents", "Process_Id='" + again + "'"), 8);
}

TEST_F(CollectionTest, RowsThatEndWithoutLinking) {
  // The collecting lines as SetUp wrote them. Each case is compared with this text, so any value,
  // status or Process_Id left behind by a failed case shows.
  const std::string links = "col1 - - - - - 70 - / col2 U-X XYZ010101AAA 50.00 MXN - 0 - / col3 - - - - - 10 - / "
                            "col4 - - - - - 9 -";
  const struct {
    std::string name;
    std::vector<TZipEntry> archive;
    // An empty answer is not checked. The outcome is a prefix, since some error texts go on after
    // it.
    std::string answer, outcome;
  } cases[] = {
      {"first row without documentno",
       {{"c.xlsx", Sheet({{"documentno", "clrng doc."}, {"", "1400000077"}, {"1900000123", "1400000077"}})}},
       "OK", "9|Error en formato archivo"},
      {"no documentno column", {{"c.xlsx", Sheet({{"document", "clrng doc."}, {"1900000123", "1400000077"}})}}, "OK",
       "9|Error en formato archivo"},
      {"entry outside the folder",
       {{"../c.xlsx", Sheet({{"documentno", "clrng doc."}, {"1900000123", "1400000077"}})}}, "", "9|Archivo ZIP Inválido..."},
      {"no spreadsheet", {{"nota.pdf", "%PDF-1.4"}}, "Error: El archivo ZIP no contiene archivos de Excel",
       "9|Error: El archivo ZIP no contiene archivos de Excel"},
      {"not a workbook", {{"c.xlsx", std::string("PK\x03\x04 broken", 11)}}, "OK", "9|Error"},
      {"quotes in the cells",
       {{"c.xlsx", Sheet({{"documentno", "clrng doc."}, {"1900000123' OR '1'='1", "1400000077' OR '1'='1"}})}}, "OK",
       "70|OK"},
  };
  // A first data row without documentno fails the whole sheet, although its second row is good;
  // further down such a row is only skipped. The broken workbook starts with a ZIP signature and
  // has nothing usable after it. The cells with quotes end at 70 and must match no journal.
  for (const auto& c : cases) {
    const std::string id = Collection(c.archive);
    const std::string answer = addon_.CFDI_Update_Collect(id);
    if (!c.answer.empty()) {
      EXPECT_EQ(answer, c.answer) << c.name;
    }
    const std::string outcome = Outcome(id);
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << c.name << ": " << outcome;
    EXPECT_EQ(Lines("NumUnidenPol='1400000077' AND Company='co1'"), links) << c.name;
    EXPECT_EQ(Count("gl_journals_import_detail_documents"), 0) << c.name;
    EXPECT_TRUE(WorkFolderEmpty()) << c.name;
  }
  // Nothing may have been written out for the entry named "../c.xlsx".
  EXPECT_FALSE(std::filesystem::exists(temp_.Path() / "tmp" / "c.xlsx"));

  // An attachment that is no archive waits at 10 for the next run.
  const std::string not_zip = Queue("FLBCollect", "co1", {"Falbrook"}, "not a zip");
  // The text is only returned: the row keeps an empty one, and it is not marked as delivered.
  EXPECT_EQ(addon_.CFDI_Update_Collect(not_zip), "Archivo ZIP Inválido...");
  EXPECT_EQ(Outcome(not_zip), "10|");
  EXPECT_FALSE(Delivered(not_zip));
}

TEST_F(CollectionTest, AFailedSpreadsheetLeavesNothingAndStopsTheRest) {
  // A receptor tax id wider than the line's column: the write of the second
  // row is refused, and the first row's links go with it.
  Line("inv9", "co1", "1900000456", ", UUID_CFDI", ", 'U-WIDE'");
  Line("col9", "co1", "1400000456", ", Status", ", 70");
  // inv9 has only the UUID, so the tax id written to col9 comes from this CFDI, where the
  // receptor's id is 15 characters long.
  Cfdi("ew", "co1", "U-WIDE", "'AAA010101AAA', 'Nosotros', 'WIDE0101010AAAA', 'Ancho', 1, 'MXN', 1");
  const TRows good = {{"documentno", "clrng doc."}, {"1900000123", "1400000077"}};
  const TRows failing = {{"documentno", "clrng doc."}, {"1900000123", "1400000077"}, {"1900000456", "1400000456"}};
  // b.xlsx starts with the same good row as a.xlsx and fails on its second, so the failure comes
  // after links were already written for that spreadsheet.
  const std::string id = Collection({{"a.xlsx", Sheet(good)}, {"b.xlsx", Sheet(failing)}, {"c.xlsx", Sheet(good)}});
  // The method answers "OK" even though a spreadsheet failed; the error is found only in the row's
  // outcome.
  EXPECT_EQ(addon_.CFDI_Update_Collect(id), "OK");
  const std::string outcome = Outcome(id);
  EXPECT_EQ(outcome.substr(0, 8), "9|Error:") << outcome;
  // The line number counts data rows without the header: 1900000456 is in the second one.
  EXPECT_NE(outcome.find("Ln. 2 (b.xlsx)"), std::string::npos) << outcome;
  // The first spreadsheet's links stay, the second's are undone.
  EXPECT_EQ(Count("gl_journals_import_detail_documents", "Process_Id='" + id + "'"), 8);
  EXPECT_EQ(Lines("Id='col9'"), "col9 - - - - - 70 -");
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(CollectionTest, TheFlbCollectStepHandsItsRowsToTheCollection) {
  // Only the old process is switched on, so the row can reach 70 only through that part of
  // Execute_Bulk.
  Settings({"ExecuteProcessOldProcess=on", "ExecuteProcess=off"});
  const std::string id = Collection({{"marzo.xlsx", Sheet({{"documentno", "clrng doc."}, {"1900000123", "1400000077"}})}});
  Taddon_falbrook_processFiles addon;
  addon.SetZRKUserSession(&session_);
  addon.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  // col1 to col4 carry the run's Id, including col2, which kept its own CFDI. The invoiced lines
  // and the line of co2 do not.
  EXPECT_EQ(Count("gl_journals_import_detail", "Process_Id='" + id + "'"), 4);
}

}  // namespace
}  // namespace brulon::test
