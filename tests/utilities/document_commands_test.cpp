// Reopening documents and journals, status changes of document lists, tax id
// fill and tax totals, on the scratch MariaDB.
#include <gtest/gtest.h>

#include "utilities_fixture.h"

namespace brulon::test {
namespace {

// Runs queue commands that reopen documents, change their status, fill tax ids and recompute tax
// totals against real tables, then checks both the answer on the queue row and the documents
// behind it. A test inserts documents by SQL, queues its commands with QueueRow, lets Execute_Bulk
// work them and compares RowState with a text of status, message and time. The seeded rows include
// near matches that differ from the target in company, type, number or status, so a condition
// dropped from a command shows up as a row changed by mistake. Parameters are passed as SQL
// literals, so texts carry their own single quotes.
class DocumentCommands : public UtilitiesTest {
 protected:
  // A NULL status is shown as '-', because CONCAT with a NULL gives NULL and GROUP_CONCAT would
  // then leave that document out of the list.
  std::string Statuses(const std::string& table) {
    return Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', COALESCE(CAST(Status AS SIGNED), '-')) ORDER BY Id) FROM " +
                  table);
  }
};

TEST_F(DocumentCommands, OpenTakesTheFirstDocumentOfItsTypeNumberAndCompany) {
  // p1 and p2 share number 5 and differ in type, p3 and p4 share number 6 and differ in company,
  // so a search by number alone could reopen the wrong one.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status) VALUES "
      "('p1', 'co1', 'SI', 5, 70), ('p2', 'co1', 'SO', 5, 70), ('p3', 'co2', 'SI', 6, 70), ('p4', 'co1', 'SI', 6, 75)");
  Sql("INSERT INTO payroll_paychecks_master (Id, Company, Number, Status) VALUES ('y1', 'co1', 8, 70)");
  // For Open-PS the two parameters are the type and the number. Open-PY takes its number from the
  // first one: it finds y1 by 8 although the second holds 99. The doubled quotes of the "quote"
  // case are stored as SI' OR '1'='1, which must be compared as a type and match nothing.
  struct Case {
    const char* id;
    const char* keyword;
    const char* p1;
    const char* p2;
    const char* expected;
  } cases[] = {
      {"zero", "Open-PS", "'SI'", "'0'", "9|Error: Número de Documento Inválido|"},
      {"text", "Open-PS", "'SI'", "'abc'", "9|Error: Número de Documento Inválido|"},
      {"other", "Open-PS", "'SI'", "'7'", "9|Error: Número de Documento Inexistente|"},
      {"co2", "Open-PS", "'SI'", "'6'", "70|OK|"},  // p4: its own company's, cancelled or not
      {"ok", "Open-PS", "'SI'", "'5'", "70|OK|"},
      {"quote", "Open-PS", "'SI'' OR ''1''=''1'", "'5'", "9|Error: Número de Documento Inexistente|"},
      {"py", "Open-PY", "'8'", "'99'", "70|OK|"},
      {"ex", "Open-EX", "'EX'", "'1'", "9|Error: Número de Documento Inexistente|"},
      {"tpc", "Open-TPC", "'TrCo'", "'1'", "9|Error: Número de Documento Inexistente|"},
  };
  for (const Case& c : cases) QueueRow(c.id, std::string("'") + c.keyword + "'", c.p1, c.p2);
  // The nine rows are worked in one call, so this also shows that a refused row does not keep the
  // good ones from being done.
  process_.Execute_Bulk();
  for (const Case& c : cases) EXPECT_EQ(RowState(c.id), c.expected + std::string(kNow)) << c.id;
  EXPECT_EQ(Statuses("purchases_sales_master"), "p1=0,p2=70,p3=70,p4=0");
  EXPECT_EQ(Statuses("payroll_paychecks_master"), "y1=0");
}

TEST_F(DocumentCommands, OpenGLReopensOneJournalWithItsOwnLines) {
  // j1 and j2 have the same company and number, and just one of them may be reopened. j4 has the
  // number too, but in another company.
  Sql("INSERT INTO gl_journals_master (Id, Company, Number, Status) VALUES ('j1', 'co1', 4, 70), "
      "('j2', 'co1', 4, 70), ('j3', 'co1', 9, 70), ('j4', 'co2', 4, 70)");
  Sql("INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Status) VALUES ('d1', 'j1', 'co1', 70), "
      "('d2', 'j1', 'co1', 70), ('d3', 'j2', 'co1', 70)");
  QueueRow("two", "'Open-GL'", "'4'");
  // Journal 9 is j3, which has no lines. That is not an error: the journal is reopened and the row
  // ends OK.
  QueueRow("nolines", "'Open-GL'", "'9'");
  QueueRow("unknown", "'Open-GL'", "'5'");
  QueueRow("bad", "'Open-GL'", "'x'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("two"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("nolines"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("unknown"), std::string("9|Error: Número de Póliza Inexistente|") + kNow);
  EXPECT_EQ(RowState("bad"), std::string("9|Error: Número de Póliza Inválido|") + kNow);
  EXPECT_EQ(Statuses("gl_journals_master"), "j1=0,j2=70,j3=0,j4=70");
  // d3 hangs from j2, the twin that was not chosen, so the lines must be found by the journal's Id
  // and not by its number.
  EXPECT_EQ(Statuses("gl_journals_detail"), "d1=0,d2=0,d3=70");
}

TEST_F(DocumentCommands, ChangeSetsTheStatusOfEveryListedDocumentOrNone) {
  // p6 differs from the wanted documents by type and q3 by company. q3 even carries number 3,
  // which is in the list.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status) VALUES "
      "('p3', 'co1', 'PI', 3, 70), ('p5', 'co1', 'PI', 5, 70), ('p6', 'co1', 'PO', 6, 70), ('q3', 'co2', 'PI', 3, 70)");
  Sql("INSERT INTO expenses_master (Id, Company, Type_Code, Number, Status) VALUES ('e1', 'co1', 'EX', 1, 70)");
  // The list is split at commas and blanks around a number are dropped. In "list", 3 and 5 exist
  // and 7 does not, and the row still ends OK; the error for missing documents comes when none is
  // found, as with 8 and 9. In "hostile" the second piece is no number, so the whole list is
  // refused and that piece is quoted in the message.
  struct Case {
    const char* id;
    const char* keyword;
    const char* type;
    const char* list;
    const char* status;
    const char* expected;
  } cases[] = {
      {"list", "Change-PS", "'PI'", "'3, 5 ,7'", "'12'", "70|OK|"},
      {"hostile", "Change-PS", "'PI'", "'1,2); DROP TABLE x'", "'0'", "9|Error: Número de documento inválido: 2); DROP TABLE x|"},
      {"none", "Change-PS", "'PI'", "'8,9'", "'0'", "9|Error: Número de Documento(s) Inexistente(s)|"},
      {"empty", "Change-PS", "'PI'", "' '", "'0'", "9|Error: Indique el o los documentos a cambiar|"},
      {"ex", "Change-EX", "'EX'", "'1'", "NULL", "70|OK|"},  // an empty status is 0
  };
  for (const Case& c : cases) {
    QueueRow(c.id, std::string("'") + c.keyword + "'", c.type, c.list, c.status);
    process_.Execute_Bulk();
    EXPECT_EQ(RowState(c.id), c.expected + std::string(kNow)) << c.id;
  }
  EXPECT_EQ(Statuses("purchases_sales_master"), "p3=12,p5=12,p6=70,q3=70");
  EXPECT_EQ(Statuses("expenses_master"), "e1=0");
}

TEST_F(DocumentCommands, FillTaxesCopiesIdsDownTheLinesOfOneCfdi) {
  // The NULL status counts as open here, while the document at 70 must keep its lines as they are.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Number, Status) VALUES ('open', 'co1', 1, 0), "
      "('null', 'co1', 2, NULL), ('posted', 'co1', 3, 70)");
  // Ids are carried from line to line within one document and one UUID. Line b keeps its own first
  // id and takes the second from a; line c then takes "own" from b, the nearest line above, not
  // "iva" from a. An empty text is filled like a NULL. Line d has another UUID and gets nothing,
  // while e and f, both without a UUID, count as the same group.
  Sql("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, SAT_Cfdi_UUID, "
      "Document_Tax_Sales1_Id, Document_Tax_Sales2_Id) VALUES "
      "('a', 'co1', 'open', 1, 'U1', 'iva', 'ieps'), ('b', 'co1', 'open', 2, 'U1', 'own', NULL), "
      "('c', 'co1', 'open', 3, 'U1', NULL, ''), ('d', 'co1', 'open', 4, 'U2', NULL, NULL), "
      "('e', 'co1', 'null', 1, NULL, 'iva', NULL), ('f', 'co1', 'null', 2, NULL, NULL, NULL), "
      "('g', 'co1', 'posted', 1, 'U3', 'iva', 'x'), ('h', 'co1', 'posted', 2, 'U3', NULL, NULL)");
  QueueRow("fill", "'FILLTAXES'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("fill"), std::string("70|OK|") + kNow);  // closed as D
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Id, COALESCE(Document_Tax_Sales1_Id, '-'), "
                   "COALESCE(Document_Tax_Sales2_Id, '-')) ORDER BY Id SEPARATOR ' ') FROM purchases_sales_detail"),
            "a/iva/ieps b/own/ieps c/own/ieps d/-/- e/iva/- f/iva/- g/iva/x h/-/-");
}

TEST_F(DocumentCommands, TaxTotalsAreAddedUpFromTheLines) {
  // "low" has its type in small letters and must not be added to IVA, so the types are compared
  // with case.
  Sql("INSERT INTO taxes (Id, Company, Tax_Type) VALUES ('iva', 'co1', 'IVA'), ('ieps', 'co1', 'IEPS'), "
      "('riva', 'co1', 'IVARET'), ('risr', 'co1', 'ISRRET'), ('low', 'co1', 'iva')");
  // The stored 99 tells a recomputed document from an untouched one. s2 falls in the last minute
  // of the range and counts, s4 starts the day after and does not, and s3 is left out by its
  // status 10.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, DateTime, Total_Tax_Sales_IVA) "
      "VALUES ('s1', 'co1', 'SI', 1, 70, '2024-03-01 10:00', 99), ('s2', 'co1', 'SI', 2, 75, '2024-03-31 23:59', 99), "
      "('s3', 'co1', 'SI', 3, 10, '2024-03-10', 99), ('s4', 'co1', 'SI', 4, 70, '2024-04-01', 99), "
      "('s5', 'co1', 'SI', 5, 70, '2024-03-15', 99)");
  // The tax behind the id decides the total, not the column pair it sits in. For s1, IEPS is 8 +
  // 1.5 = 9.5, retained IVA 10.6667 + 0.5 = 11.1667 and retained ISR 10 + 1.25 = 11.25. A NULL
  // amount adds nothing, and neither do the amounts of 5 without a tax id.
  Sql("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, Document_Tax_Sales1_Id, "
      "Document_Tax_Sales1_Amount, Document_Tax_Sales2_Id, Document_Tax_Sales2_Amount, Document_Tax_Retention1_Id, "
      "Document_Tax_Retention1_Amount, Document_Tax_Retention2_Id, Document_Tax_Retention2_Amount) VALUES "
      "('l1', 'co1', 's1', 1, 'iva', 16, 'ieps', 8, 'riva', 10.6667, 'risr', 10), "
      "('l2', 'co1', 's1', 2, 'ieps', 1.5, 'iva', NULL, 'risr', 1.25, 'riva', 0.5), "
      "('l3', 'co1', 's1', 3, 'low', 100, NULL, 5, NULL, 5, NULL, 5), "
      "('l4', 'co1', 's2', 1, 'iva', 3, NULL, NULL, NULL, NULL, NULL, NULL)");
  QueueRow("calc", "'PSI-CALC-IVA-IEPS-ISR'", "'SI'", "'20240301'", "'20240331'");
  QueueRow("baddate", "'PSI-CALC-IVA-IEPS-ISR'", "'SI'", "'2024-03-01'", "'20240331'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("calc"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("baddate"), std::string("9|Error: Fecha inválida (AAAAMMDD): 2024-03-01|") + kNow);
  // s5 has no lines, so its old 99 has to become 0. A total that is simply skipped when there is
  // nothing to add would leave it standing.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Id, Total_Tax_Sales_IVA, COALESCE(Total_Tax_Sales_IEPS, "
                   "'-'), COALESCE(Total_Tax_Retentions_IVA, '-'), COALESCE(Total_Tax_Retentions_ISR, '-')) "
                   "ORDER BY Id SEPARATOR ' ') FROM purchases_sales_master"),
            "s1/16.000000/9.500000/11.166700/11.250000 s2/3.000000/0.000000/0.000000/0.000000 "
            "s3/99.000000/-/-/- s4/99.000000/-/-/- s5/0.000000/0.000000/0.000000/0.000000");
}

}  // namespace
}  // namespace brulon::test
