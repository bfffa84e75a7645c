// The norvanta add-on: paid supplier invoices from workbooks.
#include "addons/norvanta/addon_norvanta_processFiles.h"
#include "addons_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// Feeds paid-invoice workbooks to the add-on and checks what it leaves in the database: the
// invoices, their numbers, the request's outcome and its process log. SetUp seeds the master
// records the cells refer to, Row gives a row that passes against them, and a test changes just
// the cells it is about. Book turns rows into a workbook, Zip packs it, and Run queues the
// archive, executes the add-on and returns the request id, with which the tests then read the
// outcome, the log and the tables. Row's keys are spelled as in the headings below, accents
// included.
const std::vector<std::string> kHeadings = {
    "Contacto", "UUID",        "Producto", "U.Negocio",  "Proyecto", "Cuenta",   "Cuenta_por_pagar",
    "Cuenta_de_banco", "Fecha_Póliza", "Referencia", "Descripción", "Subtotal", "IVA", "ISRMonto",
    "ISRId",    "IVARetMonto", "IVARetId", "Total",      "Tipo_pago", "Referencia_Pago", "Fecha_pago",
    "Monto_pago"};
constexpr const char* kUuid1 = "11111111-2222-4333-8444-555555555555";
constexpr const char* kUuid2 = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
// Seeded in USD, so a row with this UUID needs an exchange rate for the day in its Fecha_Póliza.
constexpr const char* kUsdUuid = "99999999-2222-4333-8444-555555555555";
constexpr const char* kOtherCompanyUuid = "77777777-2222-4333-8444-555555555555";

class NorvantaTest : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone; without this
    // check the inserts below would still run on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    norvanta_.SetZRKUserSession(&session_);
    // c1 and c9 share one tax id and differ in company, so a lookup that ignored the company would
    // accept c9 and the fault test would notice.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name) VALUES "
        "('c1', 'co1', 'SUP010101AAA', 'Proveedor Uno'), ('c9', 'co2', 'SUP010101AAA', 'Ajeno')");
    Sql(std::string("INSERT INTO electronic_invoice (Id, Company, UUID, Sender_TaxId, Currency_Id) VALUES "
                    "('e1', 'co1', '") + kUuid1 + "', 'SUP010101AAA', 'MXN'), ('e2', 'co1', '" + kUuid2 +
        "', 'SUP010101AAA', 'MXN'), ('e3', 'co1', '" + kUsdUuid + "', 'SUP010101AAA', 'USD'), ('e9', 'co2', '" +
        kOtherCompanyUuid + "', 'SUP010101AAA', 'MXN')");
    Sql("INSERT INTO currencies (Id, Company, Code, Local_Currency) VALUES ('cur1', 'co1', 'MXN', 1), "
        "('cur2', 'co1', 'USD', 0)");
    // The one seeded rate is for 15 February, the date in Row; moving Fecha_Póliza to the 14th is
    // enough to get the missing-rate fault.
    Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
        "('x1', 'co1', 'cur2', '2024-02-15', 17.1234)");
    Sql("INSERT INTO items (Id, Company, Measurement_Id) VALUES ('i1', 'co1', 'pza'), ('i9', 'co2', 'pza')");
    Sql("INSERT INTO business_units (Id, Company) VALUES ('bu1', 'co1')");
    Sql("INSERT INTO projects (Id, Company) VALUES ('pr1', 'co1')");
    Sql("INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1', 'co1', '6000-01'), ('a2', 'co1', '2100-01')");
    Sql("INSERT INTO treasury_our_account (Id, Company, Account_Number, Bank_Id) VALUES ('oa1', 'co1', '0123', 'b1')");
    // Two of these taxes have the type IVA: t16 is the one expected for the 160.00 charged on
    // 1,000.00, while tivr is used when a row names it in IVARetId.
    Sql("INSERT INTO taxes (Id, Company, Tax_Type, Percentage, SAT_Impuesto_Id, SAT_TipoFactor, "
        "SAT_TasaOCuota_ValorMaximo) VALUES ('t16', 'co1', 'IVA', 16, '002', 'Tasa', '0.160000'), "
        "('tisr', 'co1', 'ISR', 10, '001', 'Tasa', '0.100000'), ('tivr', 'co1', 'IVA', 10.6667, '002', 'Tasa', "
        "'0.106667')");
    // Holds the last number given, not the next one: from 5, the first invoice gets 6.
    Sql("INSERT INTO next_numbers (Id, Company, Purchase_Invoice) VALUES ('n1', 'co1', 5)");
  }

  // Gives a valid row in local currency without the four retention cells. A key in changes
  // replaces the default or, as with ISRMonto and ISRId, adds a cell that the default row does not
  // have.
  static std::map<std::string, std::string> Row(std::map<std::string, std::string> changes = {}) {
    std::map<std::string, std::string> row = {
        {"Contacto", "c1"},      {"UUID", kUuid1},           {"Producto", "i1"},         {"U.Negocio", "bu1"},
        {"Proyecto", "pr1"},     {"Cuenta", "6000-01"},      {"Cuenta_por_pagar", "2100-01"},
        {"Cuenta_de_banco", "0123"}, {"Fecha_Póliza", "15/02/2024"}, {"Referencia", "F-1"},
        {"Descripción", "Servicio"}, {"Subtotal", "1,000.00"}, {"IVA", "160.00"},      {"Total", "1,160.00"},
        {"Tipo_pago", "03"},     {"Referencia_Pago", "TR-9"}, {"Fecha_pago", "16/02/2024"}, {"Monto_pago", "1,160.00"}};
    for (auto& [key, value] : changes) row[key] = value;
    return row;
  }
  std::string Book(const std::vector<std::map<std::string, std::string>>& rows) { return Xlsx(Sheet(kHeadings, rows)); }
  // Execute_Bulk takes no id and works on what is queued, so the id from Queue is returned to let
  // the caller look up this request.
  std::string Run(const std::string& zip) {
    std::string id = Queue("Addons", "CreatePIs", zip);
    norvanta_.Execute_Bulk();
    return id;
  }
  // GROUP_CONCAT over no rows gives NULL; IFNULL turns that into an empty text.
  std::string Numbers() {
    return Scalar("SELECT IFNULL(GROUP_CONCAT(Number ORDER BY Number), '') FROM purchases_sales_master");
  }

  Taddon_norvanta_processFiles norvanta_;
};

TEST_F(NorvantaTest, CleanWorkbookGivesOneNumberedInvoicePerRow) {
  // The quote in the second Referencia has to survive being put into SQL, and the second UUID ties
  // the row to another CFDI.
  std::string id = Run(Zip({{"pagos/plan.xlsx", Book({Row(), Row({{"UUID", kUuid2}, {"Referencia", "O'Brien"}})})}}));
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Numbers(), "6,7");
  EXPECT_EQ(Scalar("SELECT Purchase_Invoice FROM next_numbers"), "7");
  EXPECT_EQ(Count("attachments", "Link_Id = '" + id + "' AND File_Name = 'ProcessLog.txt'"), 0);
  // Number 7 is the second row, the one with O'Brien, which fills both reference columns.
  // CONCAT_WS leaves out NULLs, so a column that stayed NULL shortens the text and fails the
  // comparison.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type_Code, Status, DATE(DateTime), Our_Reference, Your_Reference, "
                   "Customer_Supplier_Contact_Legal_Entity_Id, Currency_Id, Currency_Exchange, Total_Subtotal, "
                   "Total_Tax_Sales, Total_Tax_Retentions, Total_Amount, Treasury_Paid, Treasury_Type, "
                   "Treasury_Check_Number, Treasury_Source_Bank_Id, Treasury_Source_Bank_Account, "
                   "Treasury_Source_Our_Account_Id, DATE(Treasury_Date), Treasury_Amount, Treasury_Beneficiary, "
                   "Treasury_Beneficiary_Tax_Id, GL_Account_Receivable_Payable_Id, Company) "
                   "FROM purchases_sales_master WHERE Number = 7"),
            "PI|10|2024-02-15|O'Brien|O'Brien|c1|cur1|1.0000|1000.000000|160.000000|0.000000|1160.000000|1|03|TR-9|"
            "b1|0123|oa1|2024-02-16|1160.000000|Proveedor Uno|SUP010101AAA|a2|co1");
  // Looks at the line of invoice 6, the unchanged row. The closing 1 is the result of <=> NULL:
  // without retention cells the retention id must be NULL, not an empty text.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', d.Line, d.Item_Id, d.Measure_Id, d.Quantity + 0, d.Document_Subtotal + 0, "
                   "d.Document_Total_Amount + 0, d.Document_Tax_Sales1_Id, d.Document_Tax_Sales1_Amount + 0, "
                   "d.Auxiliary_Account_Id, d.Auxiliary_Business_Unit_Id, d.Auxiliary_Project_Id, "
                   "d.Auxiliary_Contact_Id, d.SAT_Cfdi_UUID, d.SAT_Cfdi_TaxId, d.SAT_Cfdi_Id, "
                   "d.Document_Tax_Retention1_Id <=> NULL) FROM purchases_sales_detail d JOIN purchases_sales_master m "
                   "ON m.Id = d.Purchases_Sales_Id WHERE m.Number = 6"),
            std::string("1|i1|pza|1.000000|1000.000000|1160.000000|t16|160.000000|a1|bu1|pr1|c1|") + kUuid1 + "|SUP010101AAA|e1|1");
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(NorvantaTest, RetentionSlotsAndRates) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> row;
    std::string master;  // Currency_Exchange|Total_Tax_Retentions
    std::string slots;   // slot 1 Id/Amount/Base/Impuestos/TipoFactor/Percentage, slot 2 the same
  };
  // The base is the subtotal of 1,000.00 and the master has the sum, 100.00 + 106.67 = 206.67.
  // Slots fill from the first, so a VAT retention alone goes to slot 1. The percentage is the
  // tax's SAT_TasaOCuota_ValorMaximo, 0.106667 for tivr, not its Percentage of 10.6667.
  const std::vector<Case> cases = {
      {"both retentions",
       Row({{"ISRMonto", "100.00"}, {"ISRId", "tisr"}, {"IVARetMonto", "106.67"}, {"IVARetId", "tivr"}}),
       "1.0000|206.670000", "tisr/100.000000/1000.000000/001/Tasa/0.100000|tivr/106.670000/1000.000000/002/Tasa/0.106667"},
      {"only the VAT retention", Row({{"IVARetMonto", "106.67"}, {"IVARetId", "tivr"}}), "1.0000|106.670000",
       "tivr/106.670000/1000.000000/002/Tasa/0.106667|"},
      {"a foreign currency at its rate", Row({{"UUID", kUsdUuid}}), "17.1234|0.000000", "|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The queries below have no WHERE, so the invoice of the case before must be gone.
    // next_numbers is left to run on, since no number is compared here.
    Sql("DELETE FROM purchases_sales_master");
    Sql("DELETE FROM purchases_sales_detail");
    std::string id = Run(Zip({{"plan.xlsx", Book({c.row})}}));
    EXPECT_EQ(Outcome(id), "70|OK");
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Currency_Exchange, Total_Tax_Retentions) FROM purchases_sales_master"),
              c.master);
    // CONCAT_WS skips NULL columns, so a slot reads as empty when all six of its columns are NULL;
    // a stored zero amount would show up and break the comparison with "|".
    EXPECT_EQ(Scalar("SELECT CONCAT(IFNULL(CONCAT_WS('/', Document_Tax_Retention1_Id, "
                     "Document_Tax_Retention1_Amount + 0, Document_Tax_Retention1_Base + 0, "
                     "Document_Tax_Retention1_Impuestos, Document_Tax_Retention1_TipoFactor, "
                     "Document_Tax_Retention1_Percentage + 0), ''), '|', IFNULL(CONCAT_WS('/', "
                     "Document_Tax_Retention2_Id, Document_Tax_Retention2_Amount + 0, Document_Tax_Retention2_Base + 0, "
                     "Document_Tax_Retention2_Impuestos, Document_Tax_Retention2_TipoFactor, "
                     "Document_Tax_Retention2_Percentage + 0), '')) FROM purchases_sales_detail"),
              c.slots);
  }
}

TEST_F(NorvantaTest, FaultsAreListedInTheLogAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> log;
  };
  // Nine valid rows plus one inserted at index 1 make ten. The headings take row 1 of the sheet,
  // so index 1 is Renglón 3. The nine share one UUID and still give a single log line: a repeated
  // UUID is not listed as a fault.
  std::vector<std::map<std::string, std::string>> ten(9, Row());
  ten.insert(ten.begin() + 1, Row({{"Producto", "X-404"}}));
  // An unknown contact has no message of its own: it shows as a tax id mismatch with nothing
  // between the parentheses. When the CFDI is not found either, that comparison gives no line, as
  // the case with c9 shows. The other checks go on after a fault, so one row can list six.
  const std::vector<Case> cases = {
      {"an unknown item on row 3 of ten", ten, {"Renglón 3: Producto con número X-404 NO existe"}},
      {"a missing contact, a quote in it", {Row({{"Contacto", "z'z"}})},
       {std::string("Renglón 2: RFC del UUID (SUP010101AAA)") + kUuid1 + " NO Coincide con el RFC del Contacto ()"}},
      {"another company's contact, CFDI and item",
       {Row({{"Contacto", "c9"}, {"UUID", kOtherCompanyUuid}, {"Producto", "i9"}})},
       {std::string("Renglón 2: CFDI ") + kOtherCompanyUuid + " NO se ha cargado",
        "Renglón 2: Producto con número i9 NO existe"}},
      {"every reference unknown, a quote in them",
       {Row({{"UUID", "x'1"}, {"U.Negocio", "b'u"}, {"Proyecto", "p'r"}, {"Cuenta", "9'9"},
             {"Cuenta_por_pagar", "8"}, {"Cuenta_de_banco", "7"}})},
       {"Renglón 2: CFDI x'1 NO se ha cargado", "Renglón 2: Unidad de negocio con código b'u NO existe",
        "Renglón 2: Proyecto con código p'r NO existe", "Renglón 2: Cuenta 9'9 NO existe",
        "Renglón 2: Cuenta por Pagar 8 NO existe", "Renglón 2: Cuenta de Banco 7 NO existe"}},
      {"a foreign currency without a rate", {Row({{"UUID", kUsdUuid}, {"Fecha_Póliza", "14/02/2024"}})},
       {"Renglón 2: Tipo de cambio USD del 14/02/2024 NO existe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = Run(Zip({{"plan.xlsx", Book(c.rows)}}));
    EXPECT_EQ(Outcome(id), "9|Error: Revisar ProcessLog.txt (plan.xlsx)");
    EXPECT_EQ(ProcessLogLines(id), c.log);
    EXPECT_EQ(Count("purchases_sales_master"), 0);
    // A workbook with faults uses up no number. That also lets the cases follow one another
    // without a reset.
    EXPECT_EQ(Scalar("SELECT Purchase_Invoice FROM next_numbers"), "5");
  }
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(NorvantaTest, RequestOutcomes) {
  struct Case {
    const char* what;
    std::string zip;
    // Compared as a prefix, because the text after "Error desconocido: " comes from the failure
    // itself.
    std::string outcome;
    int logs;
  };
  // One fault refuses the whole request: b.xlsx is valid beside a faulty a.xlsx and still gives no
  // invoice. Logs count one for each workbook that was refused, and none where the archive or the
  // database ended the request. In the last case two invoices precede the refused one, so they and
  // their numbers must be taken back.
  const std::vector<Case> cases = {
      {"not a ZIP", "plain", "9|Archivo ZIP Inválido...", 0},
      {"an entry out of the folder", Zip({{"../plan.xlsx", Book({Row()})}}), "9|Archivo ZIP Inválido...", 0},
      {"no workbooks", Zip({{"notes.txt", "x"}}), "9|Error: El archivo ZIP no contiene archivos de Excel", 0},
      {"a workbook that cannot be read", Zip({{"bad.xlsx", std::string("PK\x03\x04 damaged", 12)}}),
       "9|No se puede abrir el archivo de Excel bad.xlsx", 1},
      {"two workbooks, the first with a fault",
       Zip({{"a.xlsx", Book({Row({{"Producto", "none"}})})}, {"b.xlsx", Book({Row()})}}),
       "9|Error: Revisar ProcessLog.txt (a.xlsx)", 1},
      {"two workbooks, both with a fault",
       Zip({{"a.xlsx", Book({Row({{"Producto", "none"}})})}, {"b.xlsx", Book({Row({{"Proyecto", "none"}})})}}),
       "9|Error: Revisar ProcessLog.txt (a.xlsx)|Error: Revisar ProcessLog.txt (b.xlsx)", 2},
      // Tipo_pago of row 4 does not fit its column: the database refuses the third invoice.
      {"a failure on the third invoice", Zip({{"plan.xlsx", Book({Row(), Row(), Row({{"Tipo_pago", "0303"}})})}}),
       "9|Error desconocido: ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = Run(c.zip);
    EXPECT_TRUE(Outcome(id).starts_with(c.outcome)) << Outcome(id);
    EXPECT_EQ(Count("attachments", "Link_Id = '" + id + "' AND File_Name = 'ProcessLog.txt'"), c.logs);
    // A failed request gets its delivery time as well.
    EXPECT_NE(Scalar("SELECT Delivery_DateTime FROM process WHERE Id = '" + id + "'"), "NULL");
    EXPECT_EQ(Count("purchases_sales_master"), 0);
    EXPECT_EQ(Count("purchases_sales_detail"), 0);
    EXPECT_EQ(Scalar("SELECT Purchase_Invoice FROM next_numbers"), "5");
  }
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(NorvantaTest, StatusFromTheCompanyParametersWhichAreRestoredAfterwards) {
  // The doubled backslash leaves \n for the SQL text, where MySQL turns it into the line break the
  // parameters need. Without this setting the status is 10, as in the first test.
  Sql("UPDATE legal_entities SET Config_File = '[Norvanta]\\naddon_processFiles_CreatePIsStatus=20\\n' "
      "WHERE Id = 'co1'");
  // With no row to count from, numbering starts at 1 and the add-on creates the company's row. It
  // runs on across the two workbooks, so the counter ends at 2.
  Sql("DELETE FROM next_numbers");
  session_.ParametersEntitySet("[Session]\nKey=kept\n");
  std::string id = Run(Zip({{"plan.xlsx", Book({Row()})}, {"plan2.xls", Xls(Sheet(kHeadings, {Row()}))}}));
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Number, '/', Status) ORDER BY Number) FROM purchases_sales_master"),
            "1/20,2/20");
  EXPECT_EQ(Scalar("SELECT CONCAT(Company, '/', Purchase_Invoice) FROM next_numbers"), "co1/2");
  EXPECT_EQ(session_.ParametersEntityRead("Session", "Key", ""), "kept");
  // The default comes back, so the company's parameters that were in force during the run are no
  // longer in the session.
  EXPECT_EQ(session_.ParametersEntityRead("Norvanta", "addon_processFiles_CreatePIsStatus", "none"), "none");
}

// A workbook whose row's end is refused once gives its invoices once; a
// refused workbook its process log once.
TEST_F(NorvantaTest, ARequestIsDoneOnceWhenItsEndFails) {
  const std::string clean = Zip({{"plan.xlsx", Book({Row(), Row({{"UUID", kUuid2}})})}});
  const std::string refused = Zip({{"plan.xlsx", Book({Row({{"Contacto", "nadie"}})})}});
  // Builds one check: the tables to compare, the scalar queries, the step that queues and the step
  // that runs. The zip is captured by copy because the step is called after this lambda has
  // returned.
  const auto run = [&](const std::string& zip) {
    return TQueueCheck{"", {"purchases_sales_master", "purchases_sales_detail"},
                       {"SELECT Purchase_Invoice FROM next_numbers",
                        "SELECT COUNT(*) FROM attachments WHERE File_Name = 'ProcessLog.txt'"},
                       [&, zip] {
                         // Both values outlast a run, so they are put back before queueing;
                         // otherwise a second pass would start at 7 and count an older log.
                         Sql("UPDATE next_numbers SET Purchase_Invoice = 5");
                         Sql("DELETE FROM attachments WHERE File_Name = 'ProcessLog.txt'");
                         Queue("Addons", "CreatePIs", zip);
                       },
                       [&] { norvanta_.Execute_Bulk(); }};
  };
  TQueueCheck cases[] = {run(clean), run(refused)};
  cases[0].name = "two invoices";
  cases[1].name = "a refused workbook";
  for (const TQueueCheck& c : cases) ExpectDoneOnce(*scratch_, c);
}

}  // namespace
}  // namespace brulon::test
