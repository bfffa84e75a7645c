// The chart of accounts and the trial balance on a scratch company: golden
// documents that pass the authority's schemas, and the cases that flag or
// refuse them.
//
// Regenerate the golden files after an intended change of the documents:
//   BRULON_UPDATE_GOLDEN=1 <build>/tests/econta/test_econta
// (with the scratch database of scripts/db-env.sh), then review the diff.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "econta_test_support.h"

namespace brulon::test {
namespace {

// Builds the chart of accounts and the trial balance as XML for requests stored in the process
// table, and checks where each request ends. A test seeds accounts and balances, stores a request
// with its parameters, runs process_, and reads the outcome, the attachment and the Delivery_File.
// A request ends at 70 once its document has passed the schema, and at 9 with a message otherwise.
// The balance tests build on the chart fixture, since balances refer to its accounts. Complete
// documents are also compared with golden files.
constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// Fixture with the grouping codes and helpers to add accounts; the tests choose whether to seed
// the chart, so they can also run with an empty or one-account chart.
class EContaCatalog : public EContaTest {
 protected:
  void SetUp() override {
    EContaTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The blanks around 201.01 must be gone for the document to pass the schema's list of codes.
    // gsp holds blanks alone, for the case of a code that exists but is empty.
    GlobalSql("INSERT INTO sat_cuentas_codigos_agrupadores (Id, Codigo_agrupador, Descripcion) VALUES "
              "('g100', '100', 'Activo'), ('g101', '101.01', 'Caja y efectivo'), ('g201', ' 201.01 ', 'Proveedores'),"
              " ('g102', '102.01', 'Bancos nacionales'), ('gsp', '   ', 'Sin codigo')");
  }
  // An account; `level` and `creditor` as SQL ("NULL" allowed).
  void Account(const std::string& id, const std::string& number, const std::string& description,
               const std::string& grouper, const std::string& level, const std::string& creditor,
               const std::string& parent = "", int grouper_type = 0, const std::string& inactive = "0") {
    // Level, creditor and inactive go in unquoted so that NULL can be passed. The texts are pasted
    // between quotes, so they must not contain a single quote.
    Sql("INSERT INTO gl_accounts (Id, Company, Account, Description, Grouper_Id, Level, Creditor, Parent_Account_Id, "
        "Grouper_Type, InActive_Record) VALUES ('" + id + "', 'co1', '" + number + "', '" + description + "', '" +
        grouper + "', " + level + ", " + creditor + ", '" + parent + "', " + std::to_string(grouper_type) + ", " +
        inactive + ")");
  }
  // Three accounts that belong in the document and two that do not: a4 is inactive, and a5 has a
  // NULL flag, which also keeps it out.
  void SeedChart() {
    Account("a1", "1000", "Activo", "g100", "1", "0");
    Account("a2", "1105-01", "Caja general", "g101", "2", "NULL", "a1", 1);
    Account("a3", "200", "Proveedores & acreedores", "g201", "1", "1");
    Account("a4", "300", "Inactiva", "g100", "1", "0", "", 0, "1");
    Account("a5", "400", "Nunca marcada", "g100", "1", "0", "", 0, "NULL");
    // x3 belongs to another company; its code 999 must not reach the document.
    Sql("INSERT INTO sat_cuentas_codigos_agrupadores (Id, Company, Grouper, Codigo_agrupador) VALUES "
        "('x1', 'co1', 'A', '102.01'), ('x2', 'co1', 'B', ' 102.02'), ('x3', 'co2', 'A', '999')");
    // Inserted out of order and with x1 named twice. The account must still give 102.01 once,
    // followed by 102.02, so the sorting and the removal of duplicates do not depend on the order
    // of the rows.
    Sql("INSERT INTO gl_accounts_grouper_exception (Id, Company, Account_Id, Grouper_Id) VALUES "
        "('e2', 'co1', 'a2', 'x2'), ('e1', 'co1', 'a2', 'x1'), ('e3', 'co1', 'a2', 'x1'), ('e4', 'co2', 'a2', 'x3')");
  }
};

TEST_F(EContaCatalog, ChartMatchesGoldenAndSchema) {
  SeedChart();
  // Parameters arrive as typed: " 2024x" is read as 2024 and "5" as month 05, which gives the
  // 202405 in the attachment's name.
  const std::string id = Request("SATCatCts1", {" 2024x", "5"});
  process_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(AttachmentInfo(id), "EKU9003173C9202405CT|");
  const std::string document = AttachedDocument(id);
  // The row and the attachment must hold the same bytes. The comparison goes through HEX so that
  // the binary content survives the query.
  EXPECT_EQ(document, FromHex(Scalar("SELECT HEX(Delivery_File) FROM process WHERE Id = '" + id + "'")));
  // The byte order mark takes 3 bytes and must come directly before the declaration.
  EXPECT_EQ(document.substr(0, 3 + std::string(kDeclaration).size()), std::string(kBom) + kDeclaration);
  EXPECT_TRUE(document.ends_with("</catalogocuentas:Catalogo>\r\n"));
  EXPECT_EQ(ValidateAgainst(document, EContaSchema("CatalogoCuentas/CatalogoCuentas_1_3.xsd")), "");
  // 1000 before 200; the account with two extra codes gives three items in a row.
  const size_t first = document.find("NumCta=\"1105-01\"");
  EXPECT_LT(first, document.find("NumCta=\"1105-01.102.01\" Desc=\"Caja general (102.01)\""));
  EXPECT_LT(document.find("NumCta=\"1105-01.102.01\""), document.find("NumCta=\"1105-01.102.02\""));
  EXPECT_LT(document.find("NumCta=\"1105-01.102.02\""), document.find("NumCta=\"200\""));
  EXPECT_EQ(document.find("NumCta=\"300\""), std::string::npos);
  EXPECT_EQ(document.find("NumCta=\"400\""), std::string::npos);
  ExpectGolden(document, "EKU9003173C9202405CT.xml");
  // The temporary file is gone once the row is at 70.
  for (const auto& entry : std::filesystem::directory_iterator(temp_.Path()))
    EXPECT_NE(entry.path().extension(), ".xml") << entry.path();
  // A request served again gains a second attachment.
  Sql("UPDATE process SET Status = 10 WHERE Id = '" + id + "'");
  process_.Execute_Bulk();
  EXPECT_EQ(AttachmentCount(id), 2);
}

TEST_F(EContaCatalog, MissingValuesFlagTheChart) {
  // The cases show three endings. A missing value is written as "*Error*" and flags the document.
  // A value that is present but not allowed is left for the schema to refuse. Anything else is
  // sent. The flag comes from the missing value itself and not from a search of the finished text,
  // so a user's own "*error*" or a "xmlns=" in a description does no harm.
  struct Case {
    const char* name;
    const char* number;
    const char* description;
    const char* grouper;
    const char* level;
    const char* year;
    const char* month;
    const char* outcome;
    const char* expected;  // a text of the document
  } cases[] = {
      {"level 0", "1000", "Caja", "g100", "0", "2024", "05", "9|Error, falta de datos requeridos.",
       "Desc=\"Caja *Error* Nivel 0\" Nivel=\"0\""},
      {"no code", "1000", "Caja", "", "1", "2024", "05", "9|Error, falta de datos requeridos.",
       "CodAgrup=\"*Error*\""},
      // A blank grouping code is no missing value but the schema refuses it.
      {"blank code", "1000", "Caja", "gsp", "1", "2024", "05",
       "9|Error: CatalogoCuentas_1_3.xsd: Element 'Ctas', attribute 'CodAgrup': [facet 'enumeration'] The value '' "
       "is not an element of the set.",
       "CodAgrup=\"\""},
      {"user text", "1000", "Cuenta *error* de usuario", "g100", "1", "2024", "05", "70|OK",
       "Desc=\"Cuenta *error* de usuario\""},
      {"markup in user text", "1000", "Caja xmlns=x <Ctas", "g100", "1", "2024", "05", "70|OK",
       "Desc=\"Caja xmlns=x &lt;Ctas\""},
      {"empty month", "1000", "Caja", "g100", "1", "2024", "", "9|Error, falta de datos requeridos.",
       "Mes=\"*Error*\""},
      {"year 0", "1000", "Caja", "g100", "1", "", "05", "9|Error, falta de datos requeridos.", "Anio=\"*Error*\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One account per case, so that a flag can come from that account or the request's values
    // alone.
    Sql("DELETE FROM gl_accounts");
    Account("a1", c.number, c.description, c.grouper, c.level, "0");
    const std::string id = Request("SATCatCts1", {c.year, c.month});
    process_.CreateXMLCatCuentas(id);
    EXPECT_EQ(Outcome(id), c.outcome);
    const std::string document = AttachedDocument(id);
    EXPECT_NE(document.find(c.expected), std::string::npos) << document;
    const bool flagged = std::string(c.outcome) == "9|Error, falta de datos requeridos.";
    const bool sent = std::string(c.outcome).starts_with("70");
    // The name is built from the year and month as read: an empty year becomes 0, giving
    // "EKU9003173C9" + "0" + "05" + "CT". An empty month adds nothing. The attachment's note is
    // filled for flagged documents and stays empty for one refused by the schema.
    EXPECT_EQ(AttachmentInfo(id), std::string(std::string(c.year).empty() ? "EKU9003173C90" : "EKU9003173C92024") +
                                      c.month + "CT|" + (flagged ? "***ERROR*** Faltan datos requeridos, revisar archivo." : ""));
    // A refused document is still attached for the user to look at, but Delivery_File is filled
    // only when the request ends at 70.
    EXPECT_EQ(Scalar("SELECT Delivery_File IS NULL FROM process WHERE Id = '" + id + "'"), sent ? "0" : "1");
  }
  // The flagged files stay in the temporary folder, under ".txt".
  int texts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.Path())) texts += entry.path().extension() == ".txt";
  // Level 0, no code, empty month and year 0. The blank code is refused by the schema and is not
  // counted among the flagged ones.
  EXPECT_EQ(texts, 4);
}

// A document goes out only after its schema took it: without the schema the
// row ends at 9 naming it, and once the schemas are there the same request
// ends at 70 (a schema that failed to load is read again).
TEST_F(EContaCatalog, NoSchemaNoDocument) {
  SeedChart();
  // Points at a directory that does not exist, so the schema cannot be loaded.
  controller_.SetSchemasDirectory(temp_.Path().string() + "/nowhere/");
  const std::string id = Request("SATCatCts1", {"2024", "5"});
  process_.CreateXMLCatCuentas(id);
  EXPECT_EQ(Outcome(id), "9|Error: CatalogoCuentas_1_3.xsd: no se encontró el esquema " + temp_.Path().string() +
                             "/nowhere/ContabilidadE/1_3/CatalogoCuentas/CatalogoCuentas_1_3.xsd");
  EXPECT_EQ(Scalar("SELECT Delivery_File IS NULL FROM process WHERE Id = '" + id + "'"), "1");
  // The schemas the build puts beside the program are the authority's own.
  controller_.SetSchemasDirectory(std::string(BRULON_SOURCE_DIR) + "/schemas/");
  Sql("UPDATE process SET Status = 10 WHERE Id = '" + id + "'");
  process_.CreateXMLCatCuentas(id);
  EXPECT_EQ(Outcome(id), "70|OK");
}

TEST_F(EContaCatalog, EmptyChartAndMissingRows) {
  const std::string id = Request("SATCatCts1", {"2024", "05"});
  // Header only: the schema wants one Ctas, so it does not go out.
  EXPECT_EQ(process_.CreateXMLCatCuentas(id),
            "Error: CatalogoCuentas_1_3.xsd: Element 'Catalogo': Missing child element(s). Expected is ( Ctas ).");
  EXPECT_EQ(Outcome(id).substr(0, 2), "9|");
  const std::string document = AttachedDocument(id);
  // The file is attached although it was refused. With no accounts, the root closes itself.
  EXPECT_TRUE(document.ends_with("Version=\"1.3\" RFC=\"EKU9003173C9\" Mes=\"05\" Anio=\"2024\"/>\r\n")) << document;
  EXPECT_NE(ValidateAgainst(document, EContaSchema("CatalogoCuentas/CatalogoCuentas_1_3.xsd")), "");
  // Without a request row there is nowhere to write an outcome, so the returned text is the only
  // sign of the failure.
  EXPECT_EQ(process_.CreateXMLCatCuentas("missing"), "Error: No recs");
}

// Adds trial balance rows on top of the seeded chart. Accounts are given by their Id, as in "a1",
// while the documents and messages show their number.
class EContaBalance : public EContaCatalog {
 protected:
  void SetUp() override {
    EContaCatalog::SetUp();
    // The chart can be seeded only once the base fixture has its database; this stops before that
    // when the base was skipped or failed.
    if (IsSkipped() || HasFatalFailure()) return;
    SeedChart();
  }
  // The amounts are one SQL list in the order beginning, debits, credits, ending. An empty grouper
  // is stored as NULL, meaning the account without an extra code.
  void Row(const std::string& id, const std::string& account, const std::string& amounts, int status = 70,
           const std::string& grouper = "", const std::string& month = "05", const std::string& version = "v1") {
    Sql("INSERT INTO trial_balances (Id, Company, Trial_Balance_Version, Year, Month, Account, Exception_Grouper_Id, "
        "Beginning_Balance, Debits, Credits, Ending_Balance, Status) VALUES ('" + id + "', 'co1', '" + version +
        "', 2024, '" + month + "', '" + account + "', " + (grouper.empty() ? "NULL" : "'" + grouper + "'") + ", " +
        amounts + ", " + std::to_string(status) + ")");
  }
};

TEST_F(EContaBalance, NormalAndComplementaryMatchGoldenAndSchema) {
  Row("t1", "a1", "1500.50, 200, 220.50, 1480.00");
  Row("t2", "a2", "0, 0, 20, -20", 10);  // not checked, still sent
  // Same account as t2 but with an exception code, so it is not a duplicate; it appears as
  // 1105-01.102.01.
  Row("t3", "a2", "10, 0, 0, 10", 70, "g102");
  // A creditor account: credits raise it and debits lower it, 1000 - 200 + 50 = 850.
  Row("t4", "a3", "1000, 200, 50, 850");
  struct Case {
    const char* type;
    const char* golden;
  } cases[] = {{"N", "EKU9003173C9202405BN.xml"}, {" C ", "EKU9003173C9202405BC.xml"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    // Both requests carry a modification date and use the same balances, so the type, trimmed of
    // its blanks, makes the difference between the two documents.
    const std::string id = Request("SATBalanz1", {"2024", "5", c.type, " 2024-06-01 ", "v1"});
    EXPECT_EQ(process_.CreateXMLBalanza(id), "OK");
    EXPECT_EQ(Outcome(id), "70|OK");
    const std::string document = AttachedDocument(id);
    // The first 20 characters are the golden file's name without ".xml".
    EXPECT_EQ(AttachmentInfo(id), std::string(c.golden).substr(0, 20) + "|");
    EXPECT_EQ(ValidateAgainst(document, EContaSchema("BalanzaComprobacion/BalanzaComprobacion_1_3.xsd")), "");
    EXPECT_NE(document.find("NumCta=\"1105-01.102.01\""), std::string::npos);
    // The stored 1500.50 loses its trailing zero in the document.
    EXPECT_NE(document.find("SaldoIni=\"1500.5\""), std::string::npos);
    EXPECT_NE(document.find("SaldoFin=\"-20\""), std::string::npos);
    // The date is written for the complementary balance alone, even though the normal request
    // gives one too.
    EXPECT_EQ(document.find("FechaModBal") != std::string::npos, std::string(c.type) == " C ");
    ExpectGolden(document, c.golden);
  }
}

TEST_F(EContaBalance, ChecksOfTheBalance) {
  // A debtor must satisfy beginning + debits - credits, here 1000 + 200 - 50 = 1150, with
  // NetActivity on or off. A creditor is checked by its nature, 1000 - 200 + 50 = 850, unless
  // NetActivity is on, when it follows the debtor's formula. Duplicates are counted over rows of
  // any tested status, but a balance with no row at 70 is refused as not found. The messages of
  // several failed checks are joined.
  struct Case {
    const char* name;
    const char* rows;  // account:beginning,debits,credits,ending:status[:grouper]
    const char* net_activity;
    const char* expected;
  } cases[] = {
      {"creditor by nature", "a3:1000,200,50,850:70", "off", "OK"},
      {"creditor net activity", "a3:1000,200,50,1150:70", "on", "OK"},
      {"creditor wrong by nature", "a3:1000,200,50,1150:70", "off",
       "Error: Diferencias en Saldo Final de la cuenta 200 "},
      {"debtor either way", "a1:1000,200,50,1150:70", "off", "OK"},
      {"debtor net activity", "a1:1000,200,50,1150:70", "on", "OK"},
      {"duplicate across statuses", "a1:0,0,0,0:70;a1:0,0,0,0:10", "off",
       "Error: La balanza tiene cuentas duplicadas. "},
      {"same account, other extra code", "a2:0,0,0,0:70;a2:0,0,0,0:70:g102", "off", "OK"},
      {"not in the chart, two messages", "zz9:0,0,0,0:70;a3:0,0,0,1:70", "off",
       "Error: Debe dar de alta la cuenta zz9 Error: Diferencias en Saldo Final de la cuenta 200 "},
      {"only other statuses", "a1:0,0,0,0:10", "off",
       "Error: No se puede generar la balanza con los parámetros indicados, verifique Año, Mes, versión."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM trial_balances");
    session_.ParametersDatabaseSet(std::string("[APPROVE_BALANCE]\r\nNetActivity=") + c.net_activity + "\r\n");
    int n = 0;
    std::string rows = c.rows;
    // Splits the case's rows at ";". The last row has no separator, so its end is the text's
    // length, and start then moves past it and ends the loop.
    for (size_t start = 0; start < rows.size();) {
      size_t end = rows.find(';', start);
      if (end == std::string::npos) end = rows.size();
      const std::string row = rows.substr(start, end - start);
      start = end + 1;
      // The third colon is optional. When it is missing, g is npos, the status runs to the end of
      // the row and the grouper is empty.
      const size_t a = row.find(':'), b = row.find(':', a + 1), g = row.find(':', b + 1);
      std::string amounts = row.substr(a + 1, b - a - 1);
      Row("t" + std::to_string(++n), row.substr(0, a), amounts,
          std::stoi(row.substr(b + 1, g == std::string::npos ? std::string::npos : g - b - 1)),
          g == std::string::npos ? "" : row.substr(g + 1));
    }
    const std::string id = Request("SATBalanz1", {"2024", "05", "N", "", "v1"});
    // Runs the checks alone first. CreateXMLBalanza must then put the same text on the request,
    // which shows that it stops at these checks before it attaches a file.
    EXPECT_EQ(process_.ValidaBalanza(id), c.expected);
    process_.CreateXMLBalanza(id);
    const bool ok = std::string(c.expected) == "OK";
    EXPECT_EQ(Outcome(id), std::string(ok ? "70|" : "9|") + c.expected);
    EXPECT_EQ(AttachmentCount(id), ok ? 1 : 0);
  }
}

// A row the checks do not see (not at 70) whose account has no number flags
// the document: the request ends at 9, its file attached as flagged.
TEST_F(EContaBalance, AFlaggedBalanceEndsAtNine) {
  // An account with an empty number: the check finds it in the chart, but the document has no
  // NumCta to write.
  Account("a6", "", "Sin numero", "g100", "1", "0");
  // A correct row at 70 is needed, or the request would be refused for having no balance before
  // any document was built.
  Row("t1", "a1", "1500.50, 200, 220.50, 1480.00");
  Row("t2", "a6", "0, 0, 0, 0", 10);
  const std::string id = Request("SATBalanz1", {"2024", "5", "N", "", "v1"});
  process_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "9|Error, falta de datos requeridos.");
  EXPECT_EQ(AttachmentInfo(id), "EKU9003173C9202405BN|***ERROR*** Faltan datos requeridos, revisar archivo.");
  EXPECT_NE(AttachedDocument(id).find("NumCta=\"*Error*\""), std::string::npos);
}

TEST_F(EContaBalance, RequestValues) {
  Row("t1", "a1", "0, 0, 0, 0", 70, "", "03");
  // Month 3 is the stored "03"; "X" is refused before any file is made.
  const std::string march = Request("SATBalanz1", {"2024", "3", "N", "", "v1"});
  // The month typed as "3" has to be padded before the query, or the row stored under "03" would
  // not be found.
  EXPECT_EQ(process_.CreateXMLBalanza(march), "OK");
  EXPECT_EQ(AttachmentInfo(march), "EKU9003173C9202403BN|");
  EXPECT_NE(AttachedDocument(march).find("Mes=\"03\""), std::string::npos);
  const std::string bad = Request("SATBalanz1", {"2024", "3", "X", "", "v1"});
  EXPECT_EQ(process_.CreateXMLBalanza(bad), "Error:Tipo de Envío Inválido. Valores permitidos N,C.");
  EXPECT_EQ(Outcome(bad), "9|Error:Tipo de Envío Inválido. Valores permitidos N,C.");
  // No attachment at all, unlike a flagged document, which is attached with a note.
  EXPECT_EQ(AttachmentCount(bad), 0);
  EXPECT_EQ(process_.CreateXMLBalanza("missing"), "Error: No recs");
}

}  // namespace
}  // namespace brulon::test
