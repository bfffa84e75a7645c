// The Zimzam add-on: sales orders from the marketplace's invoicing report.
#include "addons/zimzam/addon_Zimzam_processUtilities.h"

#include "addons_fixture.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "support/queue_check.h"
#include "api_standin/api_standin.h"
#include "net/rest_client.h"

namespace brulon::test {
namespace {

// Runs spreadsheets of invoice lines through the add-on's queue handler and compares the sales
// orders, contacts, process log and API calls that result. A test builds lines as heading-to-value
// maps, the fixture zips them into a queued CreateSO row and calls Execute_Bulk, and the outcome
// is read back with SQL. A row moves from 10 to 11 when its orders are stored, then to 70 or 9
// once they are recalculated and their final statuses and log are written. The later tests break
// that path at either write and expect the next cycle to finish without a second order. Everything
// depends on the records and API answers that SetUp lays down, above all contact c1, the 16% tax
// and the [ZIMZAM] parameters.
const std::vector<std::string> kHeadings = {
    "Invoice Application No.", "Statement No.", "Currency", "Payment Terms", "Tax Type-Tax Rate(1)",
    "Invoice Recipient Email", "Account Tax No1", "Adv Tax No1", "Adv Email", "Postal Code", "Printing Note",
    "Invoice Scenario", "Customer Name on Invoice", "Tax Regime", "Payment Way", "Account Id", "Invoiced Amount",
    "Customer Name", "Adv Address", "PO Number"};

using TLine = std::map<std::string, std::string>;

// Gives an online top-up line that imports cleanly. The amount 116.00 includes 16% VAT, so the
// order should hold 116 / 1.16 = 100 plus 16 of tax. The tax id carries a hyphen and a slash and
// the name has accents on purpose: the contact is expected to hold AAA010101AAA and JOSE PEREZ.
// The statement number derives from inv, so lines with different inv values don't count as
// duplicates of each other.
TLine TopUp(const std::string& inv, const std::string& account, TLine changes = {}) {
  TLine line = {{"Invoice Application No.", inv},
                {"Statement No.", "ST-" + inv},
                {"Currency", "MXN"},
                {"Payment Terms", "Payment due in 30 days from the invoice date."},
                {"Tax Type-Tax Rate(1)", "VAT-16%"},
                {"Invoice Recipient Email", "pay@client.mx"},
                {"Account Tax No1", "AAA-010101/AAA"},
                {"Adv Email", "adv@client.mx"},
                {"Postal Code", "06600"},
                {"Printing Note", "Nota"},
                {"Invoice Scenario", "Online Topup Invoicing"},
                {"Customer Name on Invoice", "José Pérez"},
                {"Account Id", account},
                {"Invoiced Amount", "116.00"}};
  // Runs last so that a test's value replaces the default; a heading that has no default, such as
  // Payment Way, is added.
  for (auto& [key, value] : changes) line[key] = value;
  return line;
}

// Starts from a top-up with a blank Account Id, because a statement finds its contact by tax id.
// The caller's changes are applied after the scenario and tax id, so they can override those too.
TLine Statement(const std::string& inv, const std::string& tax_id, TLine changes = {}) {
  TLine line = TopUp(inv, "", {{"Invoice Scenario", "Statement Invoicing"}, {"Account Tax No1", tax_id}});
  for (auto& [key, value] : changes) line[key] = value;
  return line;
}

// Queues sheets for the add-on and reads back what it stored. Run does one complete cycle; Orders,
// Column and Contact turn rows into text that a test can compare in one line.
class ZimzamOrders : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that function, so without
    // this check the SQL below would run with no usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    zimzam_.SetZRKUserSession(&session_);
    standin_.Start();
    // The PIN must equal the one written to server.ini below, since the add-on reads its own from
    // there when it asks for a token.
    standin_.SetMasterPin("pin-42");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-42\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
    // The standing answer for recalculations. Tests put ScriptOnce answers ahead of it or replace
    // it with another Script.
    standin_.Script("/Services/ServicePS/DocumentCalc", TStandinAnswer::Value(R"({"message": "ok"})"));
    SetDatabaseParameters(
        "[ZIMZAM]\nContactGroupToComplete=COMPLETAR\nStatementReceivableAccountId=gl-rec\nBusinessUnitId=bu1\n"
        "InvoicedItemId=i1\nLineAccountId=gl-line\nCreditSerieId=\nReplacedTaxId=REP010101AAA\n");
    // The general public contact of co1. Top-up orders take their receivable account and CFDI
    // report from it, which is where gl-pg and rep-pg come from in the expectations.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name, GL_Account_Receivable, Report_CFDI_Id) "
        "VALUES ('pg', 'co1', 'XAXX010101000', 'PUBLICO EN GENERAL', 'gl-pg', 'rep-pg')");
    // c1 is the known customer for statements, with postal code 06600 to compare against. c9
    // belongs to co2, so a statement with its tax id must get a new contact in co1.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name, Zip_Code, SAT_MetodoPago_Id, "
        "SAT_FormaPago_Id, SAT_UsoCFDI_Id) VALUES ('c1', 'co1', 'CLI010101AAA', 'Cliente', '06600', 'PPD', '99', "
        "'G01'), ('c9', 'co2', 'OTR010101AAA', 'Ajeno', '06600', 'PUE', '01', 'G01')");
    // Shares the code acc-1 with a top-up account but belongs to co2, so a lookup that forgot the
    // company would pick it up.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Code, Name) VALUES ('c8', 'co2', 'acc-1', 'Ajeno')");
    Sql("INSERT INTO currencies (Id, Company, Code, Local_Currency) VALUES ('mxn', 'co1', 'MXN', 1), "
        "('usd', 'co1', 'USD', 0), ('eur', 'co1', 'EUR', 0)");
    // Only usd gets a rate. eur is left without one so that the missing exchange rate can be
    // tested.
    Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
        "('x1', 'co1', 'usd', '2024-03-01', 17.5)");
    Sql("INSERT INTO taxes (Id, Company, Tax_Type, Percentage, SAT_Impuesto_Id, SAT_TipoFactor, "
        "SAT_TasaOCuota_ValorMaximo) VALUES ('t16', 'co1', 'IVA', 16, '002', 'Tasa', 0.16)");
    Sql("REPLACE INTO series (Id, Company, Serie) VALUES ('s-cfdi', 'co1', 'CFDI'), ('s-smb', 'co1', 'SMB')");
    // The order detail copies its product code from this item and its unit code E48 from the
    // item's measurement m1.
    Sql("INSERT INTO items (Id, Company, Measurement_Id, SAT_ClaveProdServ_Id) VALUES ('i1', 'co1', 'm1', "
        "'80141600')");
    Sql("REPLACE INTO measurements (Id, Company, SAT_ClaveUnidad_Id) VALUES ('m1', 'co1', 'E48')");
  }

  // Queues the sheet, runs one cycle and returns the row's id. Parameter 3 is written after
  // queueing but before Execute_Bulk, which is when the add-on reads it.
  std::string Run(const TSheetRows& rows, const std::string& parameter3 = "") {
    const std::string id = Queue("Addons", "CreateSO", Zip({{"reporte.xlsx", Xlsx(rows)}}));
    if (!parameter3.empty()) Sql("UPDATE process SET Parameters_3 = '" + parameter3 + "' WHERE Id = '" + id + "'");
    zimzam_.Execute_Bulk();
    return id;
  }
  std::string Run(const std::vector<TLine>& lines) { return Run(Sheet(kHeadings, lines)); }
  // Number|Status|Our_Reference|contact|Serie_Id|Currency_Exchange|Total_Subtotal|Total_Tax_Sales|email|notes
  std::string Orders() {
    // CONCAT_WS leaves out NULL arguments, which would shift the later fields, so the contact and
    // series are replaced by '-'. GROUP_CONCAT gives NULL when there are no orders, hence the
    // outer IFNULL.
    return Scalar(
        "SELECT IFNULL(GROUP_CONCAT(CONCAT_WS('|', Number, CAST(Status AS SIGNED), Our_Reference, "
        "IFNULL(Customer_Supplier_Contact_Legal_Entity_Id, '-'), IFNULL(Serie_Id, '-'), Currency_Exchange, "
        "Total_Subtotal, Total_Tax_Sales, email, User_Field10) ORDER BY Number SEPARATOR '\n'), '') FROM "
        "purchases_sales_master WHERE Type_Code = 'SO'");
  }
  // The column text goes into the query as it is, so a test can pass an expression such as
  // CONCAT_WS(...) and check several columns at once. The reference must belong to a single order.
  std::string Column(const std::string& column, const std::string& our_reference) {
    return Scalar("SELECT " + column + " FROM purchases_sales_master WHERE Our_Reference = '" + our_reference + "'");
  }
  std::string Contact(const std::string& where) {
    // The tax id, CFDI use and payment form have no IFNULL, so a NULL in one of them shortens the
    // result instead of showing as '-'.
    return Scalar("SELECT CONCAT_WS('|', Tax_Id, Name, IFNULL(SAT_RegimenFiscal_Id, '-'), IFNULL(Contact_Type, '-'), "
                  "SAT_UsoCFDI_Id, SAT_FormaPago_Id, IFNULL(User_Group_Code1, '-')) FROM contacts_legal_entities "
                  "WHERE " + where);
  }

  Taddon_Zimzam_processUtilities zimzam_;
  TApiStandin standin_;
};

TEST_F(ZimzamOrders, SixLinesGiveTheirOrdersContactsLogAndCalls) {
  const std::string id = Run(std::vector<TLine>{
      TopUp("INV-1", "acc-1"),
      TopUp("inv-2", "acc-2"),
      Statement("INV-3", "CLI010101AAA", {{"Statement No.", "ST-O'Brien"}}),
      Statement("INV-4", "XYZ010101AB1", {{"Customer Name", "nuevo cliente"}}),
      TopUp("INV-5", ""),
      Statement("INV-6", "OTR010101AAA", {{"Statement No.", "ST-O'Brien"}, {"Customer Name", "Otro"}}),
  });
  EXPECT_EQ(Outcome(id), "9|Revisar ProcessLog.txt");
  EXPECT_EQ(ProcessLogLines(id),
            (std::vector<std::string>{"Renglón 3-No se crea SO valor \"Invoice Application No.\" diferente a INV",
                                      "Renglón 6-No se crea SO: falta Account Id"}));
  // The contact is created during the import, so its id has to be looked up. The company filter
  // keeps c8, which has the same code, out of the result.
  const std::string acc = Scalar("SELECT Id FROM contacts_legal_entities WHERE Company = 'co1' AND Code = 'acc-1'");
  // Numbers run from 1 to 4 without gaps, so skipped lines use none. Orders 3 and 4 end at 9
  // because their contacts were just created and need completing. The last note stops at
  // "contacto" because it has reached the column's 80 characters, whereas the note of order 3 is
  // short enough to keep its RFC.
  EXPECT_EQ(Orders(),
            "1|10|INV-1|" + acc + "|s-smb|1.0000|100.000000|16.000000|pay@client.mx|\n"
            "2|10|INV-3|c1|s-cfdi|1.0000|100.000000|16.000000|pay@client.mx;adv@client.mx|\n"
            "3|9|INV-4|" + Scalar("SELECT Id FROM contacts_legal_entities WHERE Tax_Id = 'XYZ010101AB1'") +
                "|s-cfdi|1.0000|100.000000|16.000000|pay@client.mx;adv@client.mx| Complementar información contacto con "
                "RFC: XYZ010101AB1\n"
            "4|9|INV-6|" + Scalar("SELECT Id FROM contacts_legal_entities WHERE Tax_Id = 'OTR010101AAA' AND Company = "
                                  "'co1'") +
                "|s-cfdi|1.0000|100.000000|16.000000|pay@client.mx;adv@client.mx| La ST se encuentra registrada en la "
                "SO(s): 2  Complementar información contacto");
  // The account contact of the company, not the other company's of the same code.
  EXPECT_EQ(Contact("Id = '" + acc + "'"), "AAA010101AAA|JOSE PEREZ|601|0|G03|04|-");
  // c8 must be untouched. Its tax id, CFDI use and payment form are NULL and drop out of the text,
  // which leaves four fields instead of seven.
  EXPECT_EQ(Contact("Id = 'c8'"), "Ajeno|-|-|-");
  EXPECT_EQ(Contact("Tax_Id = 'XYZ010101AB1'"), "XYZ010101AB1|NUEVO CLIENTE|-|-|G03|99|COMPLETAR");
  EXPECT_EQ(Scalar("SELECT Sales_Order FROM next_numbers WHERE Company = 'co1'"), "4");
  // Six columns need five separators, but the expected text has six bars: the extra one, after "30
  // Días", is part of a stored value. The 30 comes from the sheet's sentence about payment in 30
  // days.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', xx_Create_SI, GL_Account_Receivable_Payable_Id, Report_CFDI_Id, "
                   "Payment_Conditions, Notes, Business_Unit_Id) FROM purchases_sales_master WHERE Number = 1"),
            "10|gl-pg|rep-pg|30 Días | |Nota|bu1");
  // A statement takes its receivable account from StatementReceivableAccountId, not from the
  // general public contact as the top-up above does.
  EXPECT_EQ(Column("GL_Account_Receivable_Payable_Id", "INV-3"), "gl-rec");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Line, Item_Id, Quantity, Document_Subtotal, Document_Total_Amount, "
                   "Document_Tax_Sales1_Id, Document_Tax_Sales1_Amount, Document_Tax_Sales1_Impuestos, "
                   "Auxiliary_Account_Id, Auxiliary_Contact_Id, SAT_ClaveProdServ, SAT_ClaveUnidad, d.Company) FROM "
                   "purchases_sales_detail d JOIN purchases_sales_master m ON m.Id = d.Purchases_Sales_Id WHERE "
                   "m.Number = 2"),
            "1|i1|1.000000|100.000000|116.000000|t16|16.000000|002|gl-line|c1|80141600|E48|co1");
  // Each call is reduced to its path and the id it concerns: the company for the token, the
  // document for a recalculation. Comparing the whole list proves that one token serves the four
  // recalculations and that these go in order number.
  std::vector<std::string> calls;
  for (const TRecordedCall& call : standin_.Calls())
    calls.push_back(call.path + ":" +
                    (call.parameters.count("CompanyId") ? call.parameters.at("CompanyId")
                                                        : call.parameters.count("IdDocument")
                                                              ? call.parameters.at("IdDocument")
                                                              : ""));
  std::vector<std::string> expected = {"/Auth/AuthTokens/TokenCreate:co1"};
  for (int number = 1; number <= 4; ++number)
    expected.push_back("/Services/ServicePS/DocumentCalc:" +
                       Scalar("SELECT Id FROM purchases_sales_master WHERE Number = " + std::to_string(number)));
  EXPECT_EQ(calls, expected);
}

// Checks one variation of a line per case, each against the column it affects. A rate other than
// 16% puts the full 116 in the subtotal with no tax and holds the order at 9. The postal code
// passes if it matches after "C.P." is removed, or if the contact's code appears in the address.
// An unknown tax id without a customer name still gives an order at 10, but with no contact.
TEST_F(ZimzamOrders, LineEdgeCases) {
  struct TCase {
    const char* name;
    TLine line;
    const char* column;
    const char* expected;
  } cases[] = {
      {"capital scenario", TopUp("INV-a", "a1", {{"Invoice Scenario", "ONLINE TOPUP INVOICING"}}), "Status", "10"},
      {"8 %", TopUp("INV-b", "b1", {{"Tax Type-Tax Rate(1)", "VAT-8%"}}),
       "CONCAT_WS('|', Status, Total_Subtotal, Total_Tax_Sales, User_Field10)", "9|116.000000|0.000000| Impuesto diferente al 16%"},
      {"local currency", TopUp("INV-c", "c1"), "Currency_Exchange", "1.0000"},
      {"foreign rate", TopUp("INV-d", "d1", {{"Currency", "USD"}}), "CONCAT_WS('|', Currency_Id, Currency_Exchange)",
       "usd|17.5000"},
      {"foreign without rate", TopUp("INV-e", "e1", {{"Currency", "EUR"}}),
       "CONCAT_WS('|', Currency_Exchange, User_Field10)", "0.0000| Falta Tipo de Cambio"},
      {"cash", TopUp("INV-f", "f1", {{"Payment Way", "Cash"}}), "SAT_FormaPago_Id", "cash"},
      {"oxxo", TopUp("INV-g", "g1", {{"Payment Way", " OXXO "}}), "SAT_FormaPago_Id", "31"},
      {"replaced tax id", TopUp("INV-h", "h1", {{"Account Tax No1", "REP010101AAA"}}),
       "CONCAT_WS('|', IFNULL(email, '-'), SAT_UsoCFDI_Id)", "|S01"},
      {"regime 626", TopUp("INV-i", "i1", {{"Account Tax No1", "PEPJ800101AB1"}, {"Tax Regime", "626"}}),
       "SAT_UsoCFDI_Id", "G03"},
      {"C.P.", Statement("INV-j", "CLI010101AAA", {{"Postal Code", "C.P. 06600"}}), "User_Field10", ""},
      {"zip in address", Statement("INV-k", "CLI010101AAA", {{"Postal Code", "01000"}, {"Adv Address", "Calle 1, 06600 CDMX"}}),
       "User_Field10", ""},
      {"zip differs", Statement("INV-l", "CLI010101AAA", {{"Postal Code", "01000"}}), "User_Field10",
       " El Código Postal no coincide con el contacto"},
      {"unknown tax id without name", Statement("INV-m", "NEW010101AAA"),
       "CONCAT_WS('|', Status, IFNULL(Customer_Supplier_Contact_Legal_Entity_Id, '-'))", "10|-"},
      {"another company's tax id", Statement("INV-n", "OTR010101AAA", {{"Customer Name", "X"}}),
       "Customer_Supplier_Contact_Legal_Entity_Id <> 'c9'", "1"},
  };
  for (const TCase& c : cases) {
    // The cases share one database and orders pile up, so each case needs its own invoice number;
    // a repeated one would add a duplicate note and make Column ambiguous.
    Run(std::vector<TLine>{c.line});
    EXPECT_EQ(Column(c.column, c.line.at("Invoice Application No.")), c.expected) << c.name;
  }
  // The sheet's tax id equals ReplacedTaxId, so the contact gets the general public id, with
  // regime 616 and use S01 in place of the 601 and G03 of an ordinary top-up.
  EXPECT_EQ(Contact("Code = 'h1'"), "XAXX010101000|JOSE PEREZ|616|0|S01|04|-");
  // The regime comes from the sheet's Tax Regime column here. This 13-character id gives contact
  // type 1, while the 12-character AAA010101AAA of the first test gives 0.
  EXPECT_EQ(Contact("Code = 'i1'"), "PEPJ800101AB1|JOSE PEREZ|626|1|G03|04|-");
  // Without a customer name there is nothing to create a contact from, so the statement of INV-m
  // must leave none behind.
  EXPECT_EQ(Count("contacts_legal_entities", "Tax_Id = 'NEW010101AAA'"), 0);
}

// The invoice application number is a duplicate for online top-ups only; the
// statement number for any line; and every take of a contact notes its
// postal mismatch, the later take replacing the contact only.
TEST_F(ZimzamOrders, DuplicatesByLineKindAndAPostalNoteForEachTake) {
  // Its postal code 07700 differs from the sheet's 01000, as does the 06600 of c1, so the last
  // line below collects the mismatch note twice.
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name, Zip_Code) VALUES "
      "('c2', 'co1', 'ADV010101AAA', 'Anunciante', '07700')");
  const std::string id = Run(std::vector<TLine>{
      TopUp("INV-1", "a1"),
      Statement("INV-1", "CLI010101AAA", {{"Statement No.", "ST-9"}}),
      TopUp("INV-1", "a2", {{"Statement No.", "ST-8"}}),
      Statement("INV-2", "CLI010101AAA", {{"Statement No.", "ST-9"}}),
      Statement("INV-3", "CLI010101AAA", {{"Postal Code", "01000"}, {"Adv Tax No1", "ADV010101AAA"}}),
  });
  EXPECT_EQ(Outcome(id), "70|OK");
  // Number|contact|notes (the notes' column holds 80 characters).
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Number, Customer_Supplier_Contact_Legal_Entity_Id = 'c2', "
                   "User_Field10) ORDER BY Number SEPARATOR '\n') FROM purchases_sales_master WHERE Number > 1"),
            "2|0|\n"
            "3|0| La INV se encuentra registrada en la SO(s): 1 2 \n"
            "4|0| La ST se encuentra registrada en la SO(s): 2 \n"
            "5|1| El Código Postal no coincide con el contacto El Código Postal no coincide con e");
}

// Covers the refusals that concern the row as a whole, and near misses that must pass. A refused
// row stores no order, so INV-1 can be used again after the first run without becoming a
// duplicate.
TEST_F(ZimzamOrders, TheSheetIsRefusedOrSkippedAsAWhole) {
  // A required column with a blank around it fails the layout check.
  std::vector<std::string> blank = kHeadings;
  blank[10] = " Printing Note";
  EXPECT_EQ(Outcome(Run(Sheet(blank, {TopUp("INV-1", "a")}))),
            "9|Error: El Layout no tiene las columnas necesarias para realiza la carga");
  // In capitals it passes, and a clean sheet still attaches its (empty) log.
  std::vector<std::string> capitals = kHeadings;
  capitals[11] = "INVOICE SCENARIO";
  TLine line = TopUp("INV-1", "a");
  // The line's map distinguishes case, so the value must also be stored under the capital heading
  // for the sheet to have it in that column.
  line["INVOICE SCENARIO"] = line["Invoice Scenario"];
  const std::string clean = Run(Sheet(capitals, {line}));
  EXPECT_EQ(Outcome(clean), "70|OK");
  EXPECT_EQ(Count("attachments", "Link_Id = '" + clean + "' AND File_Name = 'ProcessLog.txt'"), 1);
  // Parameter 3 accepts only blank or NotApprove, and any other word stops the row before its
  // lines are imported.
  EXPECT_EQ(Outcome(Run(Sheet(kHeadings, {TopUp("INV-2", "b")}), "No")),
            "9|Error: El parámetro 3 debe tener valor en blanco o NotApprove (Crea SOs en status=0)");
  // The blanks around the word are ignored, and NotApprove leaves the order at 0 instead of 10.
  Run(Sheet(kHeadings, {TopUp("INV-3", "c")}), " NotApprove ");
  EXPECT_EQ(Column("Status", "INV-3"), "0");
  // Capitals in the scenario are accepted but a leading blank is not, so this line is left to the
  // log and the row ends at 9.
  const std::string scenario = Run(std::vector<TLine>{TopUp("INV-4", "d", {{"Invoice Scenario", " Online Topup Invoicing"}})});
  EXPECT_EQ(Outcome(scenario), "9|Revisar ProcessLog.txt");
}

// Columns must be found by heading and not by position. The contact created by the first run stays
// in place, so both runs can give the same contact id.
TEST_F(ZimzamOrders, ReorderedColumnsGiveTheSameOrders) {
  const std::vector<TLine> lines = {TopUp("INV-1", "a"), Statement("INV-2", "CLI010101AAA")};
  Run(lines);
  const std::string first = Orders();
  Sql("DELETE FROM purchases_sales_master");
  // Together with the delete above, this makes the second run start at number 1 again with no
  // earlier orders to be noted as duplicates.
  Sql("UPDATE next_numbers SET Sales_Order = 0");
  std::vector<std::string> reversed(kHeadings.rbegin(), kHeadings.rend());
  Run(Sheet(reversed, lines));
  EXPECT_EQ(Orders(), first);
}

// The ScriptOnce answers are used up in order before the standing one, so the third order is the
// one refused. Only that order drops to 9; the other two still reach 10, while the row ends at 9
// and points to the log.
TEST_F(ZimzamOrders, AFailedRecalculationHoldsItsOrder) {
  standin_.Script("/Services/ServicePS/DocumentCalc", TStandinAnswer::Value(R"({"message": "ok"})"));
  standin_.ScriptOnce("/Services/ServicePS/DocumentCalc", TStandinAnswer::Value(R"({"message": "ok"})"));
  standin_.ScriptOnce("/Services/ServicePS/DocumentCalc", TStandinAnswer::Value(R"({"message": "ok"})"));
  standin_.ScriptOnce("/Services/ServicePS/DocumentCalc", TStandinAnswer::Error(500, "boom"));
  const std::string id = Run(std::vector<TLine>{TopUp("INV-1", "a"), TopUp("INV-2", "b"), TopUp("INV-3", "c")});
  EXPECT_EQ(Outcome(id), "9|Revisar ProcessLog.txt");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CAST(Status AS SIGNED) ORDER BY Number) FROM purchases_sales_master"),
            "10,10,9");
  // Nineteen characters reach just past "recálculo: " to the first letter of the error, which
  // shows that the message follows without tying the test to where the column cuts it.
  EXPECT_EQ(Column("LEFT(User_Field10, 19)", "INV-3"), " Falta recálculo: I");
  EXPECT_EQ(ProcessLogLines(id), (std::vector<std::string>{"Renglón 4-SO 3 Falta recálculo: IServicePS.DocumentCalc "
                                                           "answered 500-Internal Server Error: boom"}));
}

// The second unit (the orders' final statuses, the whole ProcessLog and the
// row's end) refused after a recalculation was refused: the orders stay at 0,
// never sent for approval unrecalculated, and the row waits at 11. The next
// cycle finds the orders by their mark, recalculates them and ends the row,
// naming each order's sheet line, with one ProcessLog and no second order.
TEST_F(ZimzamOrders, ARowWhoseSecondUnitIsRefusedIsEndedByTheNextCycle) {
  // Refuses only updates that change a status. Inserting the orders still succeeds, so the first
  // unit is stored and the second fails.
  Sql("CREATE TRIGGER statuses_refused BEFORE UPDATE ON purchases_sales_master FOR EACH ROW IF NEW.Status <> "
      "OLD.Status THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'statuses refused'; END IF");
  // The first order's recalculation fails and the second gets the standing ok; the next cycle is
  // given the opposite answers.
  standin_.ScriptOnce("/Services/ServicePS/DocumentCalc", TStandinAnswer::Error(500, "boom"));
  const auto log = temp_.Path() / "service.log";
  OpenServiceLog(log);
  const std::string id = Run(std::vector<TLine>{TopUp("INV-1", "a"), TopUp("inv-2", "b"), TopUp("INV-3", "c")});
  CloseServiceLog();
  // Must go before the next cycle, or the final statuses would be refused again.
  Sql("DROP TRIGGER statuses_refused");
  EXPECT_EQ(Outcome(id), "11|SOs creadas, falta su recálculo");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CAST(Status AS SIGNED) ORDER BY Number) FROM purchases_sales_master"), "0,0");
  EXPECT_NE(ReadFile(log).find("CreateSI row " + id + " (entity ent1): the final statuses of its orders (1, 2), its "
                               "ProcessLog and its end were not written, the orders stay at 0 and the row waits for "
                               "the next cycle: "),
            std::string::npos)
      << ReadFile(log);

  // Clears the first cycle's calls so that the count of 2 below covers only the retry.
  standin_.ClearCalls();
  standin_.ScriptOnce("/Services/ServicePS/DocumentCalc", TStandinAnswer::Value(R"({"message": "ok"})"));
  standin_.ScriptOnce("/Services/ServicePS/DocumentCalc", TStandinAnswer::Error(500, "boom"));
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "9|Revisar ProcessLog.txt");
  // INV-1 failed in the first cycle and INV-3 in this one, so 10 and 9 show that the retry's
  // answers decide and not the earlier ones.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(CAST(Status AS SIGNED), ':', Our_Reference) ORDER BY Number) FROM "
                   "purchases_sales_master"),
            "10:INV-1,9:INV-3");
  EXPECT_EQ(Scalar("SELECT Sales_Order FROM next_numbers"), "2");
  EXPECT_EQ(standin_.CallsTo("/Services/ServicePS/DocumentCalc").size(), 2u);
  // The log also has the line skipped in the first cycle, although this cycle creates no orders.
  // Order 2 is reported as Renglón 4, its place in the sheet, and not as the second order.
  EXPECT_EQ(ProcessLogLines(id),
            (std::vector<std::string>{"Renglón 3-No se crea SO valor \"Invoice Application No.\" diferente a INV",
                                      "Renglón 4-SO 2 Falta recálculo: IServicePS.DocumentCalc answered "
                                      "500-Internal Server Error: boom"}));
  // Ended: a further cycle leaves it.
  standin_.ClearCalls();
  zimzam_.Execute_Bulk();
  EXPECT_EQ(standin_.CallsTo("/Services/ServicePS/DocumentCalc").size(), 0u);
}

// An amount that isn't a number stops the whole sheet, unlike a bad invoice prefix, which skips
// only its line. The orders, contacts and number counter of the earlier lines must be undone, and
// no recalculation may have been requested for them.
TEST_F(ZimzamOrders, AFailureMidSheetStoresNothingAndARetryImportsEachLineOnce) {
  const std::string id = Run(std::vector<TLine>{TopUp("INV-1", "a"), Statement("INV-2", "NEW010101AAA", {{"Customer Name", "N"}}),
                                                TopUp("INV-3", "c", {{"Invoiced Amount", "mucho"}})});
  EXPECT_EQ(Outcome(id), "9|Error Renglón: 4 Invoiced Amount no es un importe: mucho");
  EXPECT_EQ(Count("purchases_sales_master"), 0);
  EXPECT_EQ(Count("contacts_legal_entities", "Tax_Id = 'NEW010101AAA' OR Code = 'a'"), 0);
  EXPECT_EQ(Count("next_numbers"), 0);
  EXPECT_EQ(standin_.CallsTo("/Services/ServicePS/DocumentCalc").size(), 0u);
  // Fixed and released: each line once.
  Sql("DELETE FROM attachments WHERE Link_Id = '" + id + "'");
  // Replaces the sheet on the same row, and setting the status back to 10 below releases it. INV-1
  // then comes in without a duplicate note or a gap in the numbers, since the failed run left
  // nothing.
  Attach(id, Zip({{"r.xlsx", Xlsx(Sheet(kHeadings, {TopUp("INV-1", "a"), TopUp("INV-3", "c")}))}}));
  Sql("UPDATE process SET Status = 10 WHERE Id = '" + id + "'");
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Our_Reference ORDER BY Number) FROM purchases_sales_master"), "INV-1,INV-3");
}

TEST_F(ZimzamOrders, AValueLongerThanItsColumnSkipsTheLine) {
  // "INV-" plus forty nines is 44 characters, over the 40 that Our_Reference holds. The line is
  // skipped and logged, not cut short, and the next line is imported.
  const std::string id = Run(std::vector<TLine>{TopUp("INV-" + std::string(40, '9'), "a"), TopUp("INV-2", "b")});
  EXPECT_EQ(ProcessLogLines(id), (std::vector<std::string>{"Renglón 2-Our_Reference excede 40 caracteres"}));
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Our_Reference) FROM purchases_sales_master"), "INV-2");
}

// A row queued at 11 is none that an earlier cycle left partly done: it is
// left alone, not ended without its import.
TEST_F(ZimzamOrders, ARowQueuedAt11IsLeftAlone) {
  const std::string id = Queue("Addons", "CreateSO", Zip({{"reporte.xlsx", Xlsx(Sheet(kHeadings, {TopUp("INV-1", "a")}))}}));
  Sql("UPDATE process SET Status = 11 WHERE Id = '" + id + "'");
  zimzam_.Execute_Bulk();
  // The info part is missing because the status was set by hand; a row that the add-on itself
  // leaves at 11 reads "SOs creadas, falta su recálculo".
  EXPECT_EQ(Outcome(id), "11");
  EXPECT_EQ(Count("purchases_sales_master"), 0);
}

// A sheet whose first unit (the orders and the row's 11) or second unit (the
// final statuses, the log and the end, written after the row left 10) is
// refused once gives its orders once, recalculated once, with one ProcessLog.
TEST_F(ZimzamOrders, ASheetIsDoneOnceWhenEitherUnitIsRefused) {
  const std::string two = Zip({{"reporte.xlsx", Xlsx(Sheet(kHeadings, {TopUp("INV-1", "acc-1"), TopUp("INV-2", "acc-2")}))}});
  const std::string skipped = Zip({{"reporte.xlsx", Xlsx(Sheet(kHeadings, {TopUp("INV-1", "acc-1"), TopUp("inv-2", "b"),
                                                                        TopUp("INV-3", "acc-3")}))}});
  // Builds the function that prepares one run. The zip, parameter and flag are captured by value
  // because they are parameters of this lambda and would be gone by the time the check calls the
  // result.
  auto seed = [&](const std::string& zip, const std::string& parameter3, bool recalculation_refused) {
    return [&, zip, parameter3, recalculation_refused] {
      // Removes contacts created by an earlier run but keeps those of SetUp, so the contact count
      // can be compared between runs.
      Sql("DELETE FROM contacts_legal_entities WHERE Id NOT IN ('pg', 'c1', 'c9', 'c8')");
      Sql("DELETE FROM attachments");
      standin_.ClearCalls();
      standin_.Script("/Services/ServicePS/DocumentCalc", recalculation_refused
                                                              ? TStandinAnswer::Error(500, "boom")
                                                              : TStandinAnswer::Value(R"({"message": "ok"})"));
      const std::string id = Queue("Addons", "CreateSO", zip);
      Sql("UPDATE process SET Parameters_3 = '" + parameter3 + "' WHERE Id = '" + id + "'");
    };
  };
  // row_condition selects the write to refuse: TRUE matches the row's first change, to 11, while
  // OLD.Status <> 10 lets that pass and matches the later one that ends it. final_statuses lists
  // what that write may set: 11 for the first unit, 70 or 9 for the second.
  struct TCase {
    const char* name;
    std::string zip, parameter3;
    bool recalculation_refused;
    const char* final_statuses;
    const char* row_condition;
  } cases[] = {
      {"two top-ups, first unit", two, "", false, "11", "TRUE"},
      {"two top-ups, second unit", two, "", false, "70, 9", "OLD.Status <> 10"},
      {"NotApprove, second unit", two, "NotApprove", false, "70, 9", "OLD.Status <> 10"},
      {"a skipped line, first unit", skipped, "", false, "11", "TRUE"},
      {"a skipped line, second unit", skipped, "", false, "70, 9", "OLD.Status <> 10"},
      {"recalculations refused, second unit", two, "", true, "70, 9", "OLD.Status <> 10"},
  };
  // Every ProcessLog's lines (the row's Id differs between the runs).
  auto log_lines = [&] {
    std::string lines;
    const std::string ids = Scalar("SELECT IFNULL(GROUP_CONCAT(Link_Id SEPARATOR '\n'), '') FROM attachments WHERE "
                                   "File_Name = 'ProcessLog.txt'");
    for (std::string_view id : SplitLines(ids))
      for (const std::string& line : ProcessLogLines(std::string(id))) lines += line + "\n";
    return lines;
  };
  for (const TCase& c : cases) {
    TQueueCheck check{c.name,
                      {"purchases_sales_master", "purchases_sales_detail", "next_numbers"},
                      {"SELECT COUNT(*) FROM contacts_legal_entities",
                       "SELECT GROUP_CONCAT(CONCAT_WS('|', CAST(Status AS SIGNED), Our_Reference, User_Field10) ORDER "
                       "BY Number) FROM purchases_sales_master",
                       "SELECT GROUP_CONCAT(CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info)) FROM process",
                       "SELECT COUNT(*) FROM attachments WHERE File_Name = 'ProcessLog.txt'"},
                      seed(c.zip, c.parameter3, c.recalculation_refused),
                      [&] { zimzam_.Execute_Bulk(); }};
    check.final_statuses = c.final_statuses;
    check.row_condition = c.row_condition;
    // Every order is recalculated once; a recalculation refused is asked for
    // again by the retry.
    check.outside = [&, c] {
      const size_t calcs = standin_.CallsTo("/Services/ServicePS/DocumentCalc").size();
      return log_lines() + (c.recalculation_refused ? "" : std::to_string(calcs) + " recalculations");
    };
    // Runs the prepared row with and without the refusal; the tables, queries and outside text
    // must show the work done once.
    ExpectDoneOnce(*scratch_, check);
  }
}

// The database goes away at the orders' final statuses: the row waits at 11
// with its orders at 0, and the next cycle ends both.
TEST_F(ZimzamOrders, TheSecondUnitWaitsWhileTheDatabaseIsAway) {
  // The trigger condition matches only a change of status, so the connection is lost after the
  // orders are stored at 0. The query joins the row's status to those of its orders: 11|0,0 while
  // waiting, then 70|10,10 after the next cycle.
  const std::string zip = Zip({{"reporte.xlsx", Xlsx(Sheet(kHeadings, {TopUp("INV-1", "acc-1"), TopUp("INV-2", "acc-2")}))}});
  ExpectWaitsWhileTheDatabaseIsAway(
      *scratch_, {"CreateSO second unit", [&] { Queue("Addons", "CreateSO", zip); }, [&] { zimzam_.Execute_Bulk(); },
                  "purchases_sales_master", "UPDATE",
                  "SELECT CONCAT(CAST(p.Status AS SIGNED), '|', (SELECT GROUP_CONCAT(CAST(Status AS SIGNED) ORDER BY "
                  "Number) FROM purchases_sales_master)) FROM process p",
                  "11|0,0", "70|10,10", "NEW.Status <> OLD.Status"});
}

}  // namespace
}  // namespace brulon::test
