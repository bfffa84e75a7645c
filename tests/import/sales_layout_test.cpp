// The sales document layout of "ImportPurchasesSalesLayout": every row of
// both sheets checked before anything is written, then the documents and
// their lines under numbers of the company's counters.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "import/process_import_data_files.h"
#include "import_fixture.h"

namespace brulon::test {
namespace {

// The order matters in one place: NamedFailures cuts off the last name, Payment_Conditions, to get
// the answer for a missing column. SI_number is left out of the list, and the test that needs it
// appends it. Header() gives no value for Your_Reference, Description or Payment_Conditions, so
// those headings stand over rows without one.
const std::vector<std::string> kHeaderColumns = {
    "Type_Code", "Number", "DateTime", "Business_Unit_Id", "GL_Account_Receivable_Payable_Id",
    "Customer_Supplier_Contact_Legal_Entity_Id", "Currency_Id", "Currency_Exchange", "SAT_MetodoPago_Id",
    "SAT_FormaPago_Id", "SAT_UsoCFDI_Id", "Our_Reference", "Your_Reference", "Notes", "Description",
    "Total_SubTotal", "Total_Tax_Sales", "Total_Amount", "Payment_Conditions"};
// Must hold each key that Line() sets. Description, Document_Tax_Sales1_Impuestos and
// Document_Tax_Sales1_TipoFactor have a heading here but no value in Line().
const std::vector<std::string> kLineColumns = {
    "Type_Code", "Number", "Line", "Item_Id", "Auxiliary_Account_Id", "Auxiliary_Business_Unit_Id",
    "Auxiliary_Contact_Id", "Quantity", "BaseItem_Currency_Id", "BaseItem_Currency_Exchange",
    "BaseItem_Unit_Cost_Price", "Local_Unit_Cost_Price", "Document_Unit_Cost_Price", "Document_Tax_Sales1_Id",
    "Document_Tax_Sales1_Percentage", "SAT_ClaveProdServ", "SAT_ClaveUnidad", "Identification", "Description",
    "Document_Subtotal", "Document_Total_Amount", "Document_Tax_Sales1_Amount", "Document_Tax_Sales1_Base",
    "Document_Tax_Sales_Total", "Document_Tax_Sales1_Impuestos", "Document_Tax_Sales1_TipoFactor"};

using TRow = std::map<std::string, std::string>;

// Gives a row that passes the checks, so a test names only the cells it wants to differ. The
// values also exercise conversion: the date is day first, "1,000.00" carries a thousands
// separator, and the references hold a quote, a backslash and SQL text that must arrive in the
// table unchanged.
TRow Header(const std::string& type, const std::string& number, TRow changes = {}) {
  TRow row = {{"Type_Code", type}, {"Number", number}, {"DateTime", "15/03/2024 10:30"},
              {"Business_Unit_Id", "BU"}, {"GL_Account_Receivable_Payable_Id", "1100"},
              {"Customer_Supplier_Contact_Legal_Entity_Id", "CLI"}, {"Currency_Id", "MXN"},
              {"Currency_Exchange", "1"}, {"SAT_MetodoPago_Id", "PUE"}, {"SAT_FormaPago_Id", "01"},
              {"SAT_UsoCFDI_Id", "G03"}, {"Our_Reference", "O'Hara \\"}, {"Notes", "x'); DROP TABLE process; --"},
              {"Total_SubTotal", "1,000.00"}, {"Total_Tax_Sales", "160"}, {"Total_Amount", "1160"}};
  // Indexing replaces a default or adds a key the row lacks, which is how SI_number gets into a
  // header.
  for (auto& [column, value] : changes) row[column] = value;
  return row;
}

// Type and number tie the line to its header. The references mix codes and ids on purpose: "P-1"
// and "CLI" are codes that must become it1 and c1, while "ga1" and "bu1" are ids already. The tax
// percentage is a fraction here, 0.16, and a whole number, 16, in the taxes table.
TRow Line(const std::string& type, const std::string& number, const std::string& line, TRow changes = {}) {
  TRow row = {{"Type_Code", type}, {"Number", number}, {"Line", line}, {"Item_Id", "P-1"},
              {"Auxiliary_Account_Id", "ga1"}, {"Auxiliary_Business_Unit_Id", "bu1"},
              {"Auxiliary_Contact_Id", "CLI"}, {"Quantity", "2"}, {"BaseItem_Currency_Id", "MXN"},
              {"BaseItem_Currency_Exchange", "1"}, {"BaseItem_Unit_Cost_Price", "500"},
              {"Local_Unit_Cost_Price", "500"}, {"Document_Unit_Cost_Price", "500"},
              {"Document_Tax_Sales1_Id", "IVA"}, {"Document_Tax_Sales1_Percentage", "0.16"},
              {"SAT_ClaveProdServ", "01010101"}, {"SAT_ClaveUnidad", "H87"}, {"Identification", "P-1"},
              {"Document_Subtotal", "1000"}, {"Document_Total_Amount", "1160"}, {"Document_Tax_Sales1_Amount", "160"},
              {"Document_Tax_Sales1_Base", "1000"}, {"Document_Tax_Sales_Total", "160"}};
  for (auto& [column, value] : changes) row[column] = value;
  return row;
}

class SalesLayout : public ImportTest {
 protected:
  // A skip or fatal failure inside the base SetUp only returns from that function, so it is tested
  // here before any SQL is run.
  void SetUp() override {
    ImportTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    files_.SetZRKUserSession(&session_);
    Sql("INSERT INTO business_units (Id, Code, Company) VALUES ('bu1', 'BU', 'co1'), ('bu2', 'BU2', 'co2')");
    Sql("INSERT INTO gl_accounts (Id, Account, Company) VALUES ('ga1', '1100', 'co1')");
    Sql("INSERT INTO contacts_legal_entities (Id, Code, Company) VALUES ('c1', 'CLI', 'co1')");
    Sql("INSERT INTO currencies (Id, Code, Company) VALUES ('cur1', 'MXN', 'co1')");
    Sql("INSERT INTO items (Id, Item_Number, Company) VALUES ('it1', 'P-1', 'co1')");
    // Two taxes of co1 share the type IVA, so the type alone cannot choose: 0.16 has to lead to
    // tx1 and not to tx0 with its 8. tx2 matches both type and percentage but belongs to co2, so a
    // look-up that ignored the company could find it.
    Sql("INSERT INTO taxes (Id, Tax_Type, Percentage, Company) VALUES ('tx0', 'IVA', 8, 'co1'), "
        "('tx1', 'IVA', 16, 'co1'), ('tx2', 'IVA', 16, 'co2')");
    // The SAT catalogues are in the Global database, so these statements name it instead of going
    // through Sql().
    auto global = [&](const std::string& sql) { scratch_->Exec(TSchemaDatabase::Global, sql); };
    // Emptied first so that the codes inserted below are the only ones present; a row with "PPD"
    // then has to be reported as unknown.
    scratch_->Clear(TSchemaDatabase::Global,
                    {"sat_metodopago", "sat_formapago", "sat_usocfdi", "sat_claveprodserv", "sat_claveunidad"});
    global("INSERT INTO sat_metodopago (Id) VALUES ('PUE')");
    global("INSERT INTO sat_formapago (Id) VALUES ('01')");
    global("INSERT INTO sat_usocfdi (Id) VALUES ('G03')");
    global("INSERT INTO sat_claveprodserv (id) VALUES ('01010101')");
    global("INSERT INTO sat_claveunidad (Id) VALUES ('H87')");
  }
  // Runs one import from end to end: both sheets go into a workbook, the workbook into a zip, the
  // zip onto a queued process row. The answer is kept in answer_, and the row's id is returned so
  // that a test can also read the outcome stored there.
  std::string Import(const std::vector<TRow>& headers, const std::vector<TRow>& lines,
                     const std::vector<std::string>& header_columns = kHeaderColumns) {
    const std::string id =
        Queue("Utils", Zip({{"docs.xlsx", Workbook({{"Docs", Sheet(header_columns, headers)},
                                                    {"Lineas", Sheet(kLineColumns, lines)}})}}));
    // The importer learns the sheet names from the process row, the documents sheet from
    // Parameters_1 and the lines sheet from Parameters_2, so they must be set before the call.
    Sql("UPDATE process SET Parameters_1 = 'Docs', Parameters_2 = 'Lineas' WHERE Id = '" + id + "'");
    answer_ = files_.ImportPurchasesSalesLayout(id);
    return id;
  }
  TprocessImportDataFiles files_;
  std::string answer_;
};

// Numbers in the workbook only join lines to headers. Orders 17 and 18 are stored as SO 1 and SO 2
// from the company's counter, and User_Field2 keeps the type and number they came with.
TEST_F(SalesLayout, CheckedDocumentsAreWrittenWithIdsAndCounterNumbers) {
  std::vector<std::string> with_si = kHeaderColumns;
  with_si.push_back("SI_number");
  const std::string id = Import({Header("SO", "17", {{"SI_number", "F-9"}}), Header("SO", "18"), Header("SI", "1")},
                                {Line("SO", "17", "1"), Line("SO", "17", "2", {{"Document_Tax_Sales1_Id", "tx0"}}),
                                 Line("SI", "1", "1")},
                                with_si);
  EXPECT_EQ(answer_, "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Type_Code, Number, '=', User_Field2) ORDER BY Type_Code, Number) FROM "
                   "purchases_sales_master"),
            "SI1=SI1,SO1=SO17,SO2=SO18");
  // Codes have become ids (BU to bu1, 1100 to ga1, CLI to c1, MXN to cur1) and SI_number is in
  // User_Field1. IFNULL is needed because CONCAT_WS leaves out a NULL, which would hide that
  // Status was not set.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', DateTime, Business_Unit_Id, GL_Account_Receivable_Payable_Id, "
                   "Customer_Supplier_Contact_Legal_Entity_Id, Currency_Id, Total_Subtotal, User_Field1, Company, "
                   "Our_Reference, Notes, IFNULL(Status, 'default')) FROM purchases_sales_master WHERE User_Field2 = "
                   "'SO17'"),
            "2024-03-15 10:30:00|bu1|ga1|c1|cur1|1000.000000|F-9|co1|O'Hara \\|x'); DROP TABLE process; --|default");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(d.Line, ':', d.Item_Id, ':', d.Document_Tax_Sales1_Id, ':', "
                   "d.Auxiliary_Contact_Id) ORDER BY d.Line) FROM purchases_sales_detail d JOIN "
                   "purchases_sales_master m ON m.Id = d.Purchases_Sales_Id WHERE m.User_Field2 = 'SO17'"),
            "1:it1:tx1:c1,2:it1:tx0:c1");
  EXPECT_EQ(Count("purchases_sales_detail"), 3);
  // A counter holds the last number given: two orders and one invoice leave 2/1.
  EXPECT_EQ(Scalar("SELECT CONCAT(Sales_Order, '/', Sales_Invoice) FROM next_numbers WHERE Company = 'co1'"), "2/1");
  EXPECT_EQ(Count("process"), 1);
  EXPECT_TRUE(WorkFolderEmpty());
}

// Rows are counted with the heading as row 1, so the second document is "Renglón 3". One row can
// yield several findings, and the documents sheet is reported before the lines sheet. In the
// lines, 0.5 matches no tax of 50 percent, and SO 9 has no header.
TEST_F(SalesLayout, FindingsOfEveryRowInOrderAndNothingWritten) {
  const std::string id = Import(
      {Header("SO", "1"), Header("SO", "2", {{"Currency_Id", "USD"}, {"SAT_MetodoPago_Id", "PPD"}}),
       Header("SO", "2"), Header("SX", "3.5", {{"DateTime", "32/01/2024"}, {"Total_Amount", "mil"}})},
      {Line("SO", "1", "1"), Line("SO", "1", "2"), Line("SO", "1", "3", {{"Document_Tax_Sales1_Percentage", "0.5"}}),
       Line("SO", "9", "1", {{"Item_Id", "'; DROP TABLE items; --"}})});
  const std::string expected =
      "Error: "
      "Hoja1 Renglón 3: La moneda no existe. Hoja1 Renglón 3: Metodo de pago SAT no existe. "
      "Hoja1 Renglón 4: El documento está repetido. "
      "Hoja1 Renglón 5: Tipo de Documento Inválido (SQ,SO,SS,SI,SC). "
      "Hoja1 Renglón 5: El número de documento no es un número entero. Hoja1 Renglón 5: La fecha no es válida. "
      "Hoja1 Renglón 5: El valor de Total_Amount no es un número. "
      "Hoja2 Renglón 4: El impuesto  no existe. "
      "Hoja2 Renglón 5: Producto no existe. Hoja2 Renglón 5: La línea no corresponde a ningún documento. ";
  EXPECT_EQ(answer_, expected);
  // Only the start of the stored message is compared: two characters of "9|" and 38 bytes of the
  // text make the 40 taken from the outcome.
  EXPECT_EQ(Outcome(id).substr(0, 40), "9|" + expected.substr(0, 38));
  EXPECT_EQ(Count("purchases_sales_master"), 0);
  // Not even the company's counter row exists, so no number is drawn before the checks have
  // passed.
  EXPECT_EQ(Count("next_numbers"), 0);
  EXPECT_EQ(Count("items"), 1);
}

TEST_F(SalesLayout, NamedFailures) {
  // The range stops one name early, so Payment_Conditions is missing from the documents sheet
  // while the rows themselves are valid.
  Import({Header("SO", "1")}, {Line("SO", "1", "1")},
         std::vector<std::string>(kHeaderColumns.begin(), kHeaderColumns.end() - 1));
  EXPECT_EQ(answer_, "Error: El Layout en la Docs no tiene las columnas necesarias para realiza la carga");
  // This one process row is run twice. First Parameters_2 is not set and the names are refused;
  // then both names are given, but the workbook has no sheet called Docs.
  const std::string id = Queue("Utils", Zip({{"docs.xlsx", Xlsx({{"a"}})}}));
  Sql("UPDATE process SET Parameters_1 = 'Docs' WHERE Id = '" + id + "'");
  EXPECT_EQ(files_.ImportPurchasesSalesLayout(id), "Error: Debe indicar los nombres de las hojas a procesar");
  EXPECT_EQ(Outcome(id).substr(0, 2), "9|");
  Sql("UPDATE process SET Parameters_2 = 'Lineas' WHERE Id = '" + id + "'");
  EXPECT_EQ(files_.ImportPurchasesSalesLayout(id), "No se encontró la hoja Docs a procesar");
  // The zip holds a docs.xlsx of zero bytes. Both sheet names are filled in so that the run gets
  // past the names check and fails on opening the file; the answer names layout.zip, not the
  // spreadsheet inside.
  const std::string empty = Queue("Utils", Zip({{"docs.xlsx", ""}}));
  Sql("UPDATE process SET Parameters_1 = 'a', Parameters_2 = 'b' WHERE Id = '" + empty + "'");
  EXPECT_EQ(files_.ImportPurchasesSalesLayout(empty), "Error: No se puede abrir el archivo: layout.zip");
  EXPECT_EQ(Count("purchases_sales_master"), 0);
}

}  // namespace
}  // namespace brulon::test
