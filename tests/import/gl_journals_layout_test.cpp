// The GL journal layout through the real server: journals grouped by type and
// number, numbered from the company's counter, their batches, lines, CFDI and
// payment rows, one transaction per spreadsheet, and the posting afterwards.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import_fixture.h"
#include "ledger/journal_posting.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// The order here is the column order of the sheets that Sheet builds. The last entry must stay a
// column the import insists on, because AFailingSheetLeavesNothingAndTheFixedFileImportsOnce drops
// it to make the sheet with a missing column.
const std::vector<std::string> kHeadings = {
    "Tipo_poliza", "NumUnidenPol", "Mes", "Anio", "Fecha_Poliza", "Concepto_Poliza", "NumCta",
    "Concepto_transaccion", "Debe", "Haber", "UUID_CFDI", "MontoTotal_CFDI", "RFC_CFDI", "Moneda_CFDI",
    "TipCamb_CFDI", "CFD_CBB_NumFol", "CFD_CBB_Serie", "CFD_CBB_MontoTotal", "CFD_CBB_RFC", "CFD_CBB_Moneda",
    "CFD_CBB_TipCamb", "NumFactExt", "TaxId_Ext", "MontoTotal_Ext", "Moneda_Ext", "TipCamb_Ext", "Num_Chq",
    "BanEmisNal_Chq", "BanEmisExt_Chq", "CtaOri_Chq", "Fecha_Chq", "Benef_Chq", "RFC_Chq", "Monto_Chq",
    "Moneda_Chq", "TipCamb_Chq", "BancoOriNal_Transfer", "CtaOri_Transfer", "BancoOriExt_Transfer",
    "CtaDest_Transfer", "BancoDestNal_Transfer", "BancoDestExt_Transfer", "Fecha_Transfer", "Benef_Transfer",
    "RFC_Transfer", "Monto_Transfer", "Moneda_Transfer", "TipCamb_Transfer", "Fecha_Otro", "Benef_Otro",
    "RFC_Otro", "Monto_Otro", "Moneda_Otro", "TipCamb_Otro", "MetPagoPol_Otro"};

using TRow = std::map<std::string, std::string>;

// Gives a row that imports as it stands, so a test spells out only the cells it is about. Columns
// not set here or in extra reach the sheet as blank cells. A misspelled key in extra goes
// unnoticed, because Sheet looks up the known headings only.
TRow Line(const std::string& type, const std::string& number, const std::string& debe, const std::string& haber,
          TRow extra = {}) {
  TRow row{{"Tipo_poliza", type},   {"NumUnidenPol", number}, {"Mes", "3"},
           {"Anio", "2024"},        {"Fecha_Poliza", "15/03/2024"}, {"Concepto_Poliza", "Poliza " + number},
           {"NumCta", "1000"},      {"Concepto_transaccion", "linea"}, {"Debe", debe},
           {"Haber", haber}};
  // Applied last so that extra wins over the defaults: {"Mes", "12"} replaces the 3 but leaves
  // Fecha_Poliza in March.
  for (auto& [k, v] : extra) row[k] = v;
  return row;
}

class GLJournalsLayout : public ImportTest {
 protected:
  // Calls Insert_GLJournals directly instead of going through Execute_Bulk, so a test gets the
  // answer text of its own sheet.
  std::string Import(const std::vector<TRow>& rows, const std::string& name = "polizas.xlsx") {
    const std::string id = Queue("Layout_GLJ", Zip({{name, Xlsx(Sheet(kHeadings, rows))}}));
    return import_.Insert_GLJournals(id);
  }
  // CONCAT_WS skips a NULL together with its colon but keeps an empty text, so the two read
  // differently: a journal with blank type and reference shows as 44::3:2024::202403-:L1:10. With
  // no journals GROUP_CONCAT is NULL and Scalar returns the text "NULL".
  std::string Journals() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Number, Type_Doc, Month, Year, Reference, Id_Batch, Ledger, "
                  "CAST(Status AS SIGNED)) ORDER BY Number) FROM gl_journals_master");
  }
  // Reads the lines through their header, so a line whose Id_Journal matches no journal would not
  // show up here. Sorting by Number and then Line keeps the string stable.
  std::string Lines() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', m.Number, d.Line, CAST(d.Debit AS DECIMAL(15,2)), "
                  "CAST(d.Credit AS DECIMAL(15,2)), d.Month, CAST(d.Status AS SIGNED)) ORDER BY m.Number, d.Line) "
                  "FROM gl_journals_detail d JOIN gl_journals_master m ON m.Id = d.Id_Journal");
  }
};

TEST_F(GLJournalsLayout, GroupsRowsIntoNumberedJournalsWithBatchesAndLines) {
  // The counter holds the last number given out, so the first journal of this import is 41.
  Sql("INSERT INTO gr_next_numbers (Id, Company, GL_Journal) VALUES ('n1', 'co1', 40)");
  // Seeded without a Description, so it reads back below as 202403-dr:03:2024:10, one field
  // shorter than the batches the import creates. That shows the row was used as it was and not
  // rewritten.
  Sql("INSERT INTO gl_batches (Id, Company, Month, Year, Status) VALUES ('202403-dr', 'co1', '03', '2024', 10)");
  // Besides the grouping, the rows try the amounts: the comma in 1,250.50 is a thousands
  // separator, abc counts as 0, and one line may carry both Debe and Haber. The last row has no
  // type, number or amounts and still becomes journal 44 with one line.
  ASSERT_EQ(Import({Line("dr", "15", "1,250.50", ""), Line("DR", "15", "", "1,250.50"),
                    Line("DR", "15", "abc", "0"), Line("IG", "15", "10", "", {{"Mes", "12"}}),
                    Line("DR", "15", "5", "5"), Line("", "", "", "")}),
            "OK");
  // dr/DR 15 is one journal; the same key after another key is a new one.
  EXPECT_EQ(Journals(),
            "41:DR:3:2024:15:202403-DR:L1:10,42:IG:12:2024:15:202412-IG:L1:10,43:DR:3:2024:15:202403-DR:L1:10,"
            "44::3:2024::202403-:L1:10");
  // Line numbers start again at 1 in each journal. The month comes from Mes and not from the date:
  // the line of journal 42 has month 12 although its Fecha_Poliza is 15/03/2024, and its batch is
  // 202412-IG for the same reason.
  EXPECT_EQ(Lines(), "41:1:1250.50:0.00:3:0,41:2:0.00:1250.50:3:0,41:3:0.00:0.00:3:0,42:1:10.00:0.00:12:0,"
                     "43:1:5.00:5.00:3:0,44:1:0.00:0.00:3:0");
  // Four journals from a counter of 40 leave it at 44, the number of the last one.
  EXPECT_EQ(Scalar("SELECT GL_Journal FROM gr_next_numbers"), "44");
  // The batch that differs only in letter case serves; the others are new.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Id, Month, Year, Description, Status) ORDER BY Id) "
                   "FROM gl_batches"),
            "202403-:03:2024:202403-:10,202403-dr:03:2024:10,202412-IG:12:2024:202412-IG:10");
  // DISTINCT folds the six lines into one value, so a single line with another date, filler or
  // company would add a second one.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(DISTINCT CONCAT_WS(':', DATE_FORMAT(Date, '%Y-%m-%d'), Auxiliary1, Item, "
                   "Company)) FROM gl_journals_detail"),
            "2024-03-15:#:#:co1");
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(GLJournalsLayout, WritesTheDocumentAndPaymentGroupsThatApply) {
  // The first row fills the CFDI and check columns, the second the CBB, foreign invoice, transfer
  // and other payment columns. Each line therefore has both a documents row and a payments row to
  // look at, with the groups it did not use left NULL.
  ASSERT_EQ(Import({Line("DR", "1", "100", "", {{"UUID_CFDI", "U-1"}, {"MontoTotal_CFDI", "1,160.00"},
                                                 {"RFC_CFDI", "XYZ010101XYZ"}, {"Num_Chq", "77"},
                                                 {"BanEmisNal_Chq", "002"}, {"Monto_Chq", "100"}}),
                    Line("DR", "1", "", "100", {{"CFD_CBB_NumFol", "1,234"}, {"CFD_CBB_Serie", "A"},
                                                 {"NumFactExt", "F-9"}, {"TaxId_Ext", "US1"},
                                                 {"BancoOriNal_Transfer", "012"}, {"Fecha_Transfer", "2024-03-16"},
                                                 {"MetPagoPol_Otro", "03"}})}),
            "OK");
  // IFNULL holds the place of each unused column; without it CONCAT_WS would drop the NULLs and
  // the remaining values would shift. The folio 1,234 is stored as 1234.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', d.Line, IFNULL(c.SAT_Cfdi_UUID, '-'), "
                   "IFNULL(CAST(c.SAT_Cfdi_Amount AS DECIMAL(15,2)), '-'), IFNULL(c.SAT_Cfdi_TaxId, '-'), "
                   "IFNULL(c.CFD_CBB_Number, '-'), IFNULL(c.CFD_CBB_Serie, '-'), IFNULL(c.Foreign_Invoice_Number, '-'), "
                   "IFNULL(c.Foreign_TaxId, '-')) ORDER BY d.Line) FROM gl_journals_detail_documents c "
                   "JOIN gl_journals_detail d ON d.Id = c.Id_Detail"),
            "1:U-1:1160.00:XYZ010101XYZ:-:-:-:-,2:-:-:-:1234:A:F-9:US1");
  // Neither row gives Fecha_Chq, so Check_Date has to be NULL on both lines, even on the one that
  // has a check. Fecha_Transfer shows that a year-first date is read as well as the day-first form
  // used elsewhere.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', d.Line, IFNULL(p.Check_Number, '-'), "
                   "IFNULL(p.Check_National_Bank_Issuer, '-'), IFNULL(CAST(p.Check_Amount AS DECIMAL(15,2)), '-'), "
                   "IFNULL(p.Check_Date, 'nodate'), IFNULL(p.Transfer_National_Bank_Issuer, '-'), "
                   "IFNULL(DATE_FORMAT(p.Transfer_Date, '%Y-%m-%d'), '-'), IFNULL(p.Other_Payment, '-')) "
                   "ORDER BY d.Line) FROM gl_journals_detail_payments p JOIN gl_journals_detail d ON d.Id = p.Id_Detail"),
            "1:77:002:100.00:nodate:-:-:-,2:-:-:-:nodate:012:2024-03-16:03");
}

TEST_F(GLJournalsLayout, FillUuidTakesTheCfdiOfTheCompanyWithTheCounterpartTaxId) {
  // With this setting on, the amount, tax id and currency of a CFDI come from electronic_invoice
  // instead of from the sheet.
  session_.ParametersDatabaseSet("[Import]\nfillUUID=on\n");
  // AAA010101AAA is the tax id of co1. It sends e1, so the counterpart is the receptor,
  // CLI010101CLI; it receives e2, so the counterpart is the sender, PRV010101PRV. e3 also names
  // co1 as receptor but is stored under co2, so a lookup by UUID alone would wrongly find it.
  Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Total_Amount, Sender_TaxId, Receptor_TaxId, Currency_Id, "
      "Currency_Exchange) VALUES ('e1', 'co1', 'U-OUT', 116, 'AAA010101AAA', 'CLI010101CLI', 'MXN', 1), "
      "('e2', 'co1', 'U-IN', 232, 'PRV010101PRV', 'AAA010101AAA', 'USD', 17.5), "
      "('e3', 'co2', 'U-CO2', 999, 'ZZZ010101ZZZ', 'AAA010101AAA', 'MXN', 1)");
  // The first row types an RFC_CFDI of its own to show that the invoice's tax id replaces it.
  ASSERT_EQ(Import({Line("DR", "1", "1", "", {{"UUID_CFDI", "U-OUT"}, {"RFC_CFDI", "typed"}}),
                    Line("DR", "1", "", "1", {{"UUID_CFDI", "U-IN"}}),
                    Line("DR", "1", "", "", {{"UUID_CFDI", "U-CO2"}})}),
            "OK");
  // U-CO2 keeps the UUID from the sheet but gets no amount, tax id or currency, and the import
  // still answers OK: an invoice that is not found is no error.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', c.SAT_Cfdi_UUID, IFNULL(CAST(c.SAT_Cfdi_Amount AS "
                   "DECIMAL(15,2)), '-'), IFNULL(c.SAT_Cfdi_TaxId, '-'), IFNULL(c.SAT_Cfdi_Currency, '-')) "
                   "ORDER BY d.Line) FROM gl_journals_detail_documents c JOIN gl_journals_detail d ON d.Id = c.Id_Detail"),
            "U-OUT:116.00:CLI010101CLI:MXN,U-IN:232.00:PRV010101PRV:USD,U-CO2:-:-:-");
}

TEST_F(GLJournalsLayout, AFailingSheetLeavesNothingAndTheFixedFileImportsOnce) {
  Sql("INSERT INTO gr_next_numbers (Id, Company, GL_Journal) VALUES ('n1', 'co1', 0)");
  // Journal DR 1 is complete and correct; only the second line of DR 2 has a date that does not
  // exist. A commit per journal would leave DR 1 behind.
  std::vector<TRow> rows = {Line("DR", "1", "1", ""), Line("DR", "1", "", "1"), Line("DR", "2", "2", ""),
                            Line("DR", "2", "", "2", {{"Fecha_Poliza", "31/02/2024"}})};
  const std::string answer = Import(rows);
  // Ln counts sheet rows with the headings as row 1, so the fourth record is reported as 5.
  EXPECT_EQ(answer, "Error: TprocessImportLayout - Insert_GLJournals Ln:5 '31/02/2024' is not a valid date");
  EXPECT_EQ(Count("gl_journals_master") + Count("gl_journals_detail") + Count("gl_batches"), 0);
  // The counter is part of the same transaction, so the numbers taken before the failure are given
  // back and the corrected file starts at 1.
  EXPECT_EQ(Scalar("SELECT GL_Journal FROM gr_next_numbers"), "0");
  rows[3]["Fecha_Poliza"] = "15/03/2024";
  EXPECT_EQ(Import(rows), "OK");
  EXPECT_EQ(Journals(), "1:DR:3:2024:1:202403-DR:L1:10,2:DR:3:2024:2:202403-DR:L1:10");
  // The row refused is named with its reason, not the last one read: an out-of-range Debe on the second
  // record, refused by its value before the statement.
  EXPECT_EQ(Import({Line("DR", "8", "1", ""), Line("DR", "8", "100000000000000000", ""), Line("DR", "8", "", "1")}),
            "Error: TprocessImportLayout - Insert_GLJournals Ln:3 amount out of range: 1E17 for gl_journals_detail.Debit DECIMAL(15,4)");

  // A missing column stops at the first row; a number the company already has is a clash.
  TSheetRows no_other = Sheet(std::vector<std::string>(kHeadings.begin(), kHeadings.end() - 1), {Line("DR", "9", "1", "")});
  const std::string missing = import_.Insert_GLJournals(Queue("Layout_GLJ", Zip({{"a.xlsx", Xlsx(no_other)}})));
  // 52 is the exact length of the expected prefix up to Ln:2; the reason that follows is left out
  // of the comparison and printed on failure.
  EXPECT_EQ(missing.substr(0, 52), "Error: TprocessImportLayout - Insert_GLJournals Ln:2") << missing;
  // Setting the counter back to 1 makes the next number 2, which the DR journal stored above
  // already has.
  Sql("UPDATE gr_next_numbers SET GL_Journal = 1");
  const std::string clash = Import({Line("DR", "7", "1", "")});
  EXPECT_EQ(clash.substr(0, 52), "Error: TprocessImportLayout - Insert_GLJournals Ln:2") << clash;
  // Still the two journals and four lines of the corrected file: the out-of-range amount, the
  // missing column and the clash added nothing.
  EXPECT_EQ(Count("gl_journals_master"), 2);
  EXPECT_EQ(Count("gl_journals_detail"), 4);
  // Only a number of the journal's own type clashes: 11 is an IG here, 12 the DR that is stored.
  Sql("UPDATE gr_next_numbers SET GL_Journal = 9");
  // From a counter of 9 the three journals would be DR 10, IG 11 and DR 12. x1 is a DR 11 and does
  // not stand in the way of the IG; x2 is stored as dr, so the clash with DR 12 also shows that
  // letter case is ignored.
  Sql("INSERT INTO gl_journals_master (Id, Company, Type_Doc, Number) VALUES ('x1', 'co1', 'DR', 11), "
      "('x2', 'co1', 'dr', 12)");
  const std::string second = Import({Line("DR", "1", "1", ""), Line("IG", "2", "1", ""), Line("DR", "3", "1", "")});
  EXPECT_EQ(second, "Error: TprocessImportLayout - Insert_GLJournals Ln:4 la póliza DR 12 ya existe");
  Sql("DELETE FROM gl_journals_master WHERE Id = 'x2'");
  // The refused import gave 10, 11 and 12 back, so the same rows take them again once x2 is gone.
  EXPECT_EQ(Import({Line("DR", "1", "1", ""), Line("IG", "2", "1", ""), Line("DR", "3", "1", "")}), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Type_Doc, Number) ORDER BY Number, Type_Doc) FROM gl_journals_master WHERE "
                   "Number >= 10"),
            "DR10,DR11,IG11,DR12");
}

TEST_F(GLJournalsLayout, HostileTextIsStoredAsTypedAndTheCompanyComesFromTheRow) {
  const std::string hostile = "'; DROP TABLE gl_batches;--";
  // The quote in the text would end an SQL literal if it were pasted into the statement, so the
  // stored values below show that it travels as data. The 40 digit number tries the length limit
  // of Reference.
  ASSERT_EQ(Import({Line("DR", std::string(40, '9'), "1", "", {{"Concepto_Poliza", hostile}, {"NumCta", hostile}})}),
            "OK");
  EXPECT_EQ(Scalar("SELECT Description FROM gl_journals_master"), hostile);
  // NumCta is cut to 10 characters and the reference to 15 without an error, while the 27
  // characters of the description are kept whole.
  EXPECT_EQ(Scalar("SELECT Account FROM gl_journals_detail"), hostile.substr(0, 10));
  EXPECT_EQ(Scalar("SELECT Reference FROM gl_journals_master"), std::string(15, '9'));
  EXPECT_EQ(Count("gl_batches"), 1);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(DISTINCT Company) FROM gl_journals_detail"), "co1");
}

}  // namespace
}  // namespace brulon::test

namespace brulon::test {
namespace {

TEST_F(GLJournalsLayout, ImportedJournalsPostAndBalance) {
  // SetUp does not clear gl_balances, so balances left by another test would be added to the sums
  // below.
  Sql("DELETE FROM gl_balances");
  // The rows below put the Id of the account, a1000 or a4000, in NumCta and not its Account
  // number, so the default of 1000 from Line would match no Id here.
  Sql("INSERT INTO gl_accounts (Id, Account, Company, Balance, Creditor, Auxiliaries_Manage) VALUES "
      "('a1000', '1000', 'co1', 1, 0, 0), ('a4000', '4000', 'co1', 0, 1, 0)");
  Sql("INSERT INTO currencies (Id, Company, Local_Currency) VALUES ('mxn', 'co1', 1)");
  // Each journal balances on its own, 1160 in month 3 and 50 in month 4, with both months in one
  // sheet.
  ASSERT_EQ(Import({Line("DR", "1", "1,160.00", "", {{"NumCta", "a1000"}}),
                    Line("DR", "1", "", "1,160.00", {{"NumCta", "a4000"}}),
                    Line("IG", "2", "50", "", {{"NumCta", "a1000"}, {"Mes", "4"}, {"Fecha_Poliza", "2024-04-02"}}),
                    Line("IG", "2", "", "50", {{"NumCta", "a4000"}, {"Mes", "4"}, {"Fecha_Poliza", "2024-04-02"}})}),
            "OK");
  TprocessGLEntryJournals posting;
  posting.SetZRKUserSession(&session_);
  // Posting picks up the journals just as the import left them, headers at status 10 and lines at
  // 0, and takes both to 70.
  posting.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CAST(Status AS SIGNED) ORDER BY Number) FROM gl_journals_master"), "70,70");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(DISTINCT CAST(Status AS SIGNED)) FROM gl_journals_detail"), "70");
  // Sums both accounts per month, so debits and credits must be equal in 03 and in 04; an amount
  // booked to the wrong month would change two of the four figures.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS(':', CAST(SUM(Debits03) AS DECIMAL(15,2)), CAST(SUM(Credits03) AS DECIMAL(15,2)), "
                   "CAST(SUM(Debits04) AS DECIMAL(15,2)), CAST(SUM(Credits04) AS DECIMAL(15,2))) FROM gl_balances "
                   "WHERE Type = 'CO'"),
            "1160.00:1160.00:50.00:50.00");
}

// A sheet whose row's end is refused leaves no journal and waits, and the next
// cycle imports it once; a bad sheet ends alone and the next one is imported.
TEST_F(GLJournalsLayout, ASheetIsImportedOnceAndABadOneEndsAlone) {
  const std::vector<TRow> good = {Line("DR", "1", "1", ""), Line("DR", "1", "", "1")};
  // The lambdas capture by reference, so good and the fixture have to outlive each use of check.
  TQueueCheck check{"GL journal layout",
                    {"attachments", "gl_journals_master", "gl_journals_detail", "gl_batches", "gr_next_numbers"},
                    {"SELECT SUM(Debit) FROM gl_journals_detail"},
                    [&] {
                      Sql("INSERT INTO gr_next_numbers (Id, Company, GL_Journal) VALUES ('n1', 'co1', 0)");
                      Queue("Layout_GLJ", Zip({{"polizas.xlsx", Xlsx(Sheet(kHeadings, good))}}));
                    },
                    [&] { import_.Execute_Bulk(); }};
  ExpectDoneOnce(*scratch_, check);

  // The first half leaves a finished queue row and a journal, which would spoil the queries below
  // that take the earliest or latest process row and count the journals. The counter row stays,
  // since nothing below looks at journal numbers.
  for (const char* table : {"process", "attachments", "gl_journals_master", "gl_journals_detail", "gl_batches"})
    Sql(std::string("DELETE FROM ") + table);
  ExpectBadRowEndsAlone(
      *scratch_,
      {"a sheet with a date that does not exist",
       [&] {
         // The bad sheet is queued first, so the good one is reached only if the cycle goes on
         // after a failure. Queue moves the clock on by a minute each time, which is why the
         // earliest row is a.xlsx and the latest b.xlsx.
         Queue("Layout_GLJ", Zip({{"a.xlsx", Xlsx(Sheet(kHeadings, {Line("DR", "2", "2", "", {{"Fecha_Poliza",
                                                                                                    "31/02/2024"}})}))}}));
         Queue("Layout_GLJ", Zip({{"b.xlsx", Xlsx(Sheet(kHeadings, good))}}));
       },
       [&] { import_.Execute_Bulk(); },
       {{"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) FROM process WHERE Process_Type = 'Layout_GLJ' "
         "ORDER BY Request_DateTime LIMIT 1",
         "9|Error: TprocessImportLayout - Insert_GLJournals Ln:2 '31/02/2024' is not a valid date*"},
        {"SELECT CAST(Status AS SIGNED) FROM process WHERE Process_Type = 'Layout_GLJ' ORDER BY Request_DateTime "
         "DESC LIMIT 1",
         "70"},
        {"SELECT COUNT(*) FROM gl_journals_master", "1"}}});
}

}  // namespace
}  // namespace brulon::test
