// The outside ledger's auxiliary into the imported journals: the columns a
// line fills, the invoice link and its marks, the foreign-invoice fields,
// and that a workbook loads whole or not at all.
#include "falbrook_fixture.h"

namespace brulon::test {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Blanks around names and mixed case are deliberate, because the import has to trim and lower-case
// headers. Line applies the same rule, so tests name columns as "g/l" or "amount in local cur.".
const std::vector<std::string> kHeaderRow = {
    " G/L ", "PK", "Amount in local cur. ", "documentno", "year/month", "pstng date", "clearing", "text", "type",
    "vendor", "reference", "curr.", "amount in loc.curr.2", "lcur2", "customer", "eff.ex.rate", "clrng doc.",
    "transaction code", "assignment", "tx"};

// Loads auxiliaries for "co1" by calling the import directly with a request id. Line and Aux build
// the workbook from named cells, Run queues and imports it, and Lines reads the stored detail rows
// back as one text.
class AuxiliaryImportTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    addon_.SetZRKUserSession(&session_);
    // `Credito` decides the side of an amount: key 40 is a debit, 50 and 31 are credits. Company
    // 'co2' has 40 as a credit, so a lookup that ignored the company could put amounts on the
    // wrong side.
    Sql("INSERT INTO xx_posting_keys (Id, Credito, company) VALUES ('40', 0, 'co1'), ('50', 1, 'co1'), "
        "('31', 1, 'co1'), ('40', 1, 'co2')");
    // The two user fields decide whether a line of the account may be linked to an invoice; the
    // three accounts cover both set, only the first set, and neither.
    Sql("INSERT INTO gl_accounts (Id, Company, User_Field1, User_Field2) VALUES ('600100', 'co1', '1', '0'), "
        "('600200', 'co1', '1', '1'), ('600300', 'co1', '', NULL)");
    // Only V1 and V1'Q count as foreign suppliers of this company: V2 has another role and V9
    // another company. The doubled quote is SQL for a single one within the id.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Role_Supplier_Creditor) VALUES "
        "('V1', 'co1', 'FOREIGN-1', 3), ('V2', 'co1', 'XEXX010101000', 1), ('V1''Q', 'co1', 'Q-1', 3), "
        "('V9', 'co2', 'OTHER', 3)");
  }
  // A line of the auxiliary by header: the values in kHeaderRow order.
  static std::vector<std::string> Line(const std::map<std::string, std::string>& cells) {
    // Goes through the headers and not through `cells`, so the values line up with the columns. A
    // key that matches no header is ignored, and its column stays empty.
    std::vector<std::string> line;
    for (const std::string& header : kHeaderRow) {
      std::string key = header;
      key.erase(0, key.find_first_not_of(' '));
      key.erase(key.find_last_not_of(' ') + 1);
      // The cast to unsigned char is required, since tolower is undefined for negative values.
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto found = cells.find(key);
      line.push_back(found == cells.end() ? "" : found->second);
    }
    return line;
  }
  // With the headers at row 1, the element at index i of `rows` is sheet row i + 2, the number
  // that error messages use.
  static TRows WithHeaders(TRows rows) {
    rows.insert(rows.begin(), kHeaderRow);
    return rows;
  }
  std::string Aux(const TRows& rows, bool xls = false, const std::string& name = "auxiliar202305") {
    const TRows sheet = WithHeaders(rows);
    return Zip({{name + (xls ? ".xls" : ".xlsx"), xls ? Xls("Sheet1", sheet) : Xlsx("Sheet1", sheet)}});
  }
  // CONCAT_WS skips NULL values, which would shift the later columns. Columns that can be NULL are
  // therefore wrapped in COALESCE by the caller.
  std::string Lines(const std::string& columns, const std::string& where = "1=1") {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', " + columns +
                  ") ORDER BY Id SEPARATOR ' / ') FROM gl_journals_import_detail WHERE " + where);
  }
  // The third and fourth parameters become the batch and the description of the journal's master
  // row. The import's return text is dropped here; a test that needs it calls the import again.
  std::string Run(const std::string& zip, const std::string& company = "co1") {
    const std::string id = Queue("FLB_Aux1", company, {"", "", "202305", "auxiliar202305.xlsx"}, zip);
    addon_.Xls_LoadAndFill_GlJournalsImport(id);
    return id;
  }
  Taddon_falbrook_processFiles addon_;
};

TEST_F(AuxiliaryImportTest, FillsTheLinesByTheirHeaders) {
  // Both workbook formats must give identical rows. The tables are emptied on each pass, so the
  // second one cannot succeed on rows of the first.
  for (bool xls : {false, true}) {
    SCOPED_TRACE(xls ? "xls" : "xlsx");
    Sql("DELETE FROM gl_journals_import_detail");
    Sql("DELETE FROM gl_journals_import_master");
    // The fourth line has no account, which ends the reading: the line for 100400 after it is not
    // loaded, and three rows remain.
    const std::string id = Run(Aux({
        Line({{"g/l", "100100"}, {"pk", "50"}, {"amount in local cur.", "-1500.5"}, {"year/month", "2023/7"},
              {"pstng date", "31.12.2023"}, {"clearing", "31.12.2023"}, {"type", "SA"}, {"documentno", "D'1"},
              {"customer", "C1"}, {"eff.ex.rate", "17.25"}, {"clrng doc.", "CD1"}, {"transaction code", "FB01"},
              {"assignment", "AS1"}, {"tx", "V0"}, {"amount in loc.curr.2", "1,000.25"}}),
        Line({{"g/l", "100200"}, {"pk", "40"}, {"amount in local cur.", "1500.5"}, {"year/month", "2023/12"},
              {"pstng date", "no date"}, {"text", "Pago"}}),
        Line({{"g/l", "100300"}, {"pk", "99"}, {"amount in local cur.", "7"}, {"amount in loc.curr.2", "x"}}),
        Line({{"g/l", ""}, {"pk", "40"}, {"amount in local cur.", "1"}}),
        Line({{"g/l", "100400"}, {"pk", "40"}, {"amount in local cur.", "1"}}),
    }, xls));
    EXPECT_EQ(Outcome(id), "70|OK");
    EXPECT_TRUE(Delivered(id));
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Batch, Description, Company) FROM gl_journals_import_master"),
              "202305|auxiliar202305.xlsx|co1");
    EXPECT_EQ(Count("gl_journals_import_detail", "Id_Batch = (SELECT Id FROM gl_journals_import_master)"), 3);
    // Amounts lose their sign and the posting key picks the side, so -1500.5 with key 50 becomes a
    // credit of 1500.50. The unknown key 99 leaves both sides and the key NULL. A one-digit month
    // is padded to "07", an unreadable date becomes NULL, an amount "x" becomes 0.00 and an empty
    // text "...".
    EXPECT_EQ(Lines("Numcta, COALESCE(CAST(Debe AS CHAR), '-'), COALESCE(CAST(Haber AS CHAR), '-'), "
                    "COALESCE(xx_Post_Key, '-'), Anio, Mes, COALESCE(Fecha_Poliza, '-'), COALESCE(xx_Clearing, '-'), "
                    "Concepto_Poliza, Concepto_Transaccion, Tipo_Poliza, NumUnidenPol, xx_customer, "
                    "COALESCE(xx_ExchangeGL, '-'), xx_ClrngDoc, xx_TransactionCode, xx_assignment, xx_tax, "
                    "CAST(xx_AmountLCurr2 AS CHAR), CAST(Status AS CHAR), Company"),
              "100100|0.00|1500.50|50|2023|07|2023-12-31 00:00:00|2023-12-31 00:00:00|...|...|SA|D'1|C1|17.250000|CD1|"
              "FB01|AS1|V0|1000.25|0|co1 / "
              "100200|1500.50|0.00|40|2023|12|-|-|Pago|Pago||||-|||||0.00|0|co1 / "
              "100300|-|-|-|||-|-|...|...||||-|||||0.00|0|co1");
  }
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(AuxiliaryImportTest, HeadersAreTrimmedLowerCasedAndEndAtTheFirstEmptyOne) {
  // Key 40 is known, so an empty debit can only come from the amount header. Columns that are not
  // found do not fail the import; the request still ends at 70.
  const TRows sheet = {{"G/L", "Amount in local cur", "PK", "", "type"}, {"100", "5", "40", "", "SA"}};
  const std::string id = Run(Zip({{"a.xlsx", Xlsx("S", sheet)}}));
  EXPECT_EQ(Outcome(id), "70|OK");
  // No amount column (no final dot) and no type (after the empty header).
  EXPECT_EQ(Lines("Numcta, COALESCE(CAST(Debe AS CHAR), '-'), COALESCE(Tipo_Poliza, '-')"), "100|-|-");
}

TEST_F(AuxiliaryImportTest, LinksTheCompanysInvoiceOfTheDocumentNumber) {
  // 'ei1' and 'ei2' get the same document number in different companies, so only the company tells
  // them apart.
  Invoice("ei1", "co1", "UUID-4711");
  Invoice("ei2", "co2", "UUID-OTHER");
  Invoice("ei3", "co1", "UUID-9", "NULL", "NULL", "'XAXX010101000'");
  Sql("UPDATE electronic_invoice SET Unique_Id='4711', Receptor_TaxId='REC010101AAA', Total_Amount=1160.555, "
      "Currency_Id='MXN', Currency_Exchange=1 WHERE Id IN ('ei1', 'ei2')");
  // 'ei3' already carries the mark "14711,", which shows whether new marks are added to the old
  // ones or replace them.
  Sql("UPDATE electronic_invoice SET Unique_Id='9', Receptor_TaxId='AAA010101AAA', xx_polizas='14711,' WHERE Id='ei3'");
  // The lines vary account and key for one document number. "14711" merely ends in 4711 and must
  // not be linked, and the number with quotes has to be compared as plain text, or it would match
  // every invoice.
  const std::string id = Run(Aux({
      Line({{"g/l", "100"}, {"pk", "40"}, {"documentno", "4711"}, {"year/month", "2024/5"}}),
      Line({{"g/l", "600100"}, {"pk", "40"}, {"documentno", "4711"}, {"year/month", "2024/5"}}),
      Line({{"g/l", "600200"}, {"pk", "40"}, {"documentno", "4711"}, {"year/month", "2024/5"}}),
      Line({{"g/l", "600200"}, {"pk", "50"}, {"documentno", "4711"}, {"year/month", "2024/5"}}),
      Line({{"g/l", "600300"}, {"pk", "40"}, {"documentno", "9"}, {"year/month", "2024/6"}}),
      Line({{"g/l", "600300"}, {"pk", "40"}, {"documentno", "14711"}, {"year/month", "2024/6"}}),
      Line({{"g/l", "600300"}, {"pk", "40"}, {"documentno", "4711' OR '1'='1"}}),
  }));
  EXPECT_EQ(Outcome(id), "70|OK");
  // Account 600100 is not linked with key 40, and 600200 only with key 50, while accounts without
  // these settings are. The total 1160.555 is stored as 1160.56. For 'ei3' the stored tax id is
  // the one handed to Invoice and not its Receptor_TaxId.
  EXPECT_EQ(Lines("Numcta, NumUnidenPol, COALESCE(UUID_CFDI, '-'), COALESCE(RFC_CFDI, '-'), "
                  "COALESCE(CAST(MontoTotal_CFDI AS CHAR), '-'), COALESCE(Moneda_CFDI, '-'), "
                  "COALESCE(CAST(TipCamb_CFDI AS CHAR), '-')"),
            "100|4711|UUID-4711|REC010101AAA|1160.56|MXN|1.00 / "
            "600100|4711|-|-|-|-|- / "
            "600200|4711|-|-|-|-|- / "
            "600200|4711|UUID-4711|REC010101AAA|1160.56|MXN|1.00 / "
            "600300|9|UUID-9|XAXX010101000|-|-|- / "
            "600300|14711|-|-|-|-|- / "
            "600300|4711' OR '1'='1|-|-|-|-|-");
  // Two linked lines leave the mark "4711," only once. 'ei3' keeps its old mark and gets "9,"
  // after it, and the invoice of the other company stays without marks.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Id, COALESCE(xx_anio, '-'), COALESCE(xx_mes, '-'), "
                   "COALESCE(xx_polizas, '-')) ORDER BY Id SEPARATOR ' / ') FROM electronic_invoice"),
            "ei1|2024|05|4711, / ei2|-|-|- / ei3|2024|06|14711,9,");
}

TEST_F(AuxiliaryImportTest, ForeignSuppliersLinesGetTheForeignInvoiceFields) {
  // The first four lines qualify by account and supplier. Each of the last three breaks one
  // condition: another account, a supplier with a different role, and a supplier of another
  // company.
  const std::string id = Run(Aux({
      Line({{"g/l", "440010"}, {"pk", "40"}, {"documentno", "D1"}, {"vendor", "V1"}, {"reference", "INV-9"},
            {"curr.", "USD"}, {"amount in local cur.", "-1712.5"}, {"amount in loc.curr.2", "-100"},
            {"lcur2", "USD"}}),
      Line({{"g/l", "440310"}, {"pk", "40"}, {"documentno", "D1"}, {"vendor", "V1"}, {"curr.", "EUR"},
            {"amount in local cur.", "50"}, {"amount in loc.curr.2", "0"}, {"lcur2", "EUR"}}),
      Line({{"g/l", "440310"}, {"pk", "40"}, {"documentno", "D1"}, {"vendor", "V1'Q"}, {"curr.", "USD"},
            {"amount in local cur.", "10"}, {"amount in loc.curr.2", "3"}, {"lcur2", "USD"}}),
      Line({{"g/l", "440010"}, {"pk", "40"}, {"documentno", "D1"}, {"vendor", "V1"}, {"curr.", "MXN"},
            {"amount in local cur.", "-99.99"}}),
      Line({{"g/l", "440011"}, {"pk", "40"}, {"documentno", "D1"}, {"vendor", "V1"}, {"curr.", "MXN"}}),
      Line({{"g/l", "440010"}, {"pk", "40"}, {"documentno", "D1"}, {"vendor", "V2"}, {"curr.", "MXN"}}),
      Line({{"g/l", "440010"}, {"pk", "40"}, {"documentno", "D1"}, {"vendor", "V9"}, {"curr.", "MXN"}}),
  }));
  EXPECT_EQ(Outcome(id), "70|OK");
  // The rate is the local amount divided by the foreign one, without signs: 1712.5 / 100 = 17.125,
  // stored as 17.13, and 10 / 3 as 3.33. A foreign amount of zero gives rate 0.00 instead of a
  // division. For MXN the local amount is the total and the rate is 1.
  EXPECT_EQ(Lines("COALESCE(NumFactExt, '-'), COALESCE(TaxID_Ext, '-'), COALESCE(CAST(MontoTotal_Ext AS CHAR), '-'), "
                  "COALESCE(Moneda_Ext, '-'), COALESCE(CAST(TipCamb_Ext AS CHAR), '-')"),
            "INV-9|FOREIGN-1|100.00|USD|17.13 / "
            "|FOREIGN-1|0.00|EUR|0.00 / "
            "|Q-1|3.00|USD|3.33 / "
            "|FOREIGN-1|99.99|MXN|1.00 / "
            "-|-|-|-|- / -|-|-|-|- / -|-|-|-|-");
}

TEST_F(AuxiliaryImportTest, AWorkbookLoadsWholeOrNotAtAll) {
  TRows lines;
  // `row` is the sheet row, so 59 lines are made and the amount that is too large sits at row 57,
  // after 55 valid lines.
  for (int row = 2; row <= 60; ++row)
    lines.push_back(Line({{"g/l", "100"}, {"pk", "40"}, {"amount in local cur.", row == 57 ? "10000000000000" : "1"},
                          {"documentno", "4711"}}));
  Invoice("ei1", "co1", "UUID-4711");
  Sql("UPDATE electronic_invoice SET Unique_Id='4711' WHERE Id='ei1'");
  // Each workbook stands on its own: the good one is kept although the other two fail, and the
  // text file is passed over.
  const std::string id = Run(Zip({{"one.xlsx", Xlsx("S", {kHeaderRow, Line({{"g/l", "1"}})})},
                                  {"bad.xlsx", Xlsx("S", WithHeaders(lines))},
                                  {"damaged.xlsx", "PK\x03\x04 not a workbook"},
                                  {"notes.txt", "ignored"}}));
  EXPECT_EQ(Outcome(id), "9|Error Ln. 57|Error Ln. 1");
  // The single master and detail row come from the good workbook. The lines before row 57 are
  // undone, together with the mark they had set on the invoice.
  EXPECT_EQ(Count("gl_journals_import_master"), 1);
  EXPECT_EQ(Count("gl_journals_import_detail"), 1);
  EXPECT_EQ(Scalar("SELECT COALESCE(xx_polizas, '-') FROM electronic_invoice"), "-");
  EXPECT_TRUE(WorkFolderEmpty());

  // The corrected file released again adds exactly one batch.
  lines[55] = Line({{"g/l", "100"}, {"pk", "40"}, {"amount in local cur.", "1"}, {"documentno", "4711"}});
  const std::string retry = Run(Aux(lines));
  EXPECT_EQ(Outcome(retry), "70|OK");
  EXPECT_EQ(Count("gl_journals_import_master"), 2);
  // The one line kept from the first request plus the 59 of the corrected file.
  EXPECT_EQ(Count("gl_journals_import_detail"), 60);
  EXPECT_EQ(Scalar("SELECT xx_polizas FROM electronic_invoice"), "4711,");
}

TEST_F(AuxiliaryImportTest, ArchivesWithoutWorkbooksOrUnsafeOnes) {
  // An archive without workbooks is no error: the request is finished and no batch is written.
  const std::string text_only = Run(Zip({{"notes.txt", "nothing"}}));
  EXPECT_EQ(Outcome(text_only), "70|OK");
  EXPECT_EQ(Count("gl_journals_import_master"), 0);

  const std::string not_zip = Run("not a zip");
  // Run has already imported this request once. The second call gives the message, and the status
  // checked below is still 10, so a file that is no ZIP leaves the request waiting.
  EXPECT_EQ(addon_.Xls_LoadAndFill_GlJournalsImport(not_zip), "Archivo ZIP Inválido...");
  EXPECT_EQ(Outcome(not_zip), "10|");

  // The entry name points out of the folder it is unpacked to. Such an archive is refused with
  // status 9, and the last check confirms that no file was written there. Only the status is
  // compared, as the wording is not fixed by this test.
  const std::string hostile = Run(Zip({{"../auxiliar.xls", Xls("S", {kHeaderRow, Line({{"g/l", "1"}})})}}));
  EXPECT_EQ(Outcome(hostile).substr(0, 2), "9|");
  EXPECT_EQ(Count("gl_journals_import_master"), 0);
  EXPECT_FALSE(std::filesystem::exists(temp_.Path() / "tmp" / "auxiliar.xls"));

  // An unknown id is answered with a text and not with an exception.
  EXPECT_EQ(addon_.Xls_LoadAndFill_GlJournalsImport("nosuchrow"), "Error: No recs");
}

}  // namespace
}  // namespace brulon::test
