// The Denmoral add-on: retirement-plan retention documents from layouts.
#include "addons/denmoral/addon_Denmoral_processUtilities.h"
#include "addons_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// The complete heading row of a layout, in sheet order. Layout removes names from it to build
// incomplete sheets, so a column added here reaches each test through that method.
const std::vector<std::string> kColumns = {
    "FechaExp", "Description", "CveRetenc", "DescRetenc", "Nacionalidad", "RFCRecep", "NomDenRazSocR", "CURPR",
    "NumRegldTrib", "MesIni", "MesFin", "Ejerc", "montoTotOperacion", "montoTotGrav", "montoTotExent", "montTotRet",
    "BaseRet", "Impuesto", "montoRet", "TipoPagoRet", "SistemaFinanc", "MontTotAportAnioInmAnterior",
    "MontIntRealesDevengAniooInmAnt", "HuboRetirosAnioInmAntPer", "MontTotRetiradoAnioInmAntPer",
    "MontTotExentRetiradoAnioInmAnt", "MontTotExedenteAnioInmAnt", "HuboRetirosAnioInmAnt",
    "MontTotRetiradoAnioInmAnt", "NumReferencia", "TipoAportacionODeposito", "MontAportODep", "RFCFiduciaria"};

// Runs the add-on against the scratch company. Row gives the cells of one document, Layout turns
// rows into a workbook, Run queues the archive and executes the command, and Documents sums up the
// result.
class DenmoralTest : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    denmoral_.SetZRKUserSession(&session_);
    // 'r1' is the receiver that Row names and 'rt' the one test mode is set to. The other two must
    // not be found: 'r9' belongs to another company, and 'r0' has an empty tax id that an empty
    // cell could match by mistake.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name) VALUES ('r1', 'co1', 'RCP010101AAA', 'Uno'), "
        "('rt', 'co1', 'XIA190128J61', 'Prueba'), ('r9', 'co2', 'OTR010101AAA', 'Ajeno'), ('r0', 'co1', '', 'Sin')");
    // The counter holds the last number given out, so the first document of a test is 41.
    Sql("INSERT INTO next_numbers (Id, Company, Sat_Cfdi_Retenciones_Pagos) VALUES ('n1', 'co1', 40)");
  }
  // A filled row that loads without error. Columns it does not name, such as "montoTotGrav" and
  // "CURPR", become empty cells in Sheet. To get a blank line, pass {} to Layout instead of Row().
  static std::map<std::string, std::string> Row(std::map<std::string, std::string> changes = {}) {
    std::map<std::string, std::string> row = {
        {"FechaExp", "31/12/2023"}, {"Description", "Plan"},     {"CveRetenc", "16"},   {"DescRetenc", "Retiro"},
        {"Nacionalidad", "Nacional"}, {"RFCRecep", "RCP010101AAA"}, {"NomDenRazSocR", "Uno"}, {"MesIni", "1"},
        {"MesFin", "12"},           {"Ejerc", "2023"},           {"montoTotOperacion", "1,250.50"},
        {"montTotRet", "125.05"},   {"BaseRet", "1,250.50"},     {"Impuesto", "01"},    {"montoRet", "125.05"},
        {"TipoPagoRet", "Pago definitivo"}, {"SistemaFinanc", "SI"}, {"MontTotAportAnioInmAnterior", "10"},
        {"HuboRetirosAnioInmAnt", "NO"}, {"NumReferencia", "REF-1"}, {"TipoAportacionODeposito", "a"},
        {"MontAportODep", "99.5"},  {"RFCFiduciaria", "FID010101AAA"}};
    // Replaces a cell or adds one that the defaults leave out.
    for (auto& [key, value] : changes) row[key] = value;
    return row;
  }
  std::string Layout(const std::vector<std::map<std::string, std::string>>& rows,
                     const std::vector<std::string>& drop = {}) {
    // Built from kColumns and not from the rows, so the column order is the same whatever cells a
    // row holds.
    std::vector<std::string> headings;
    for (const std::string& column : kColumns)
      if (std::find(drop.begin(), drop.end(), column) == drop.end()) headings.push_back(column);
    return Xlsx(Sheet(headings, rows));
  }
  // Execute_Bulk is given no id and takes the waiting requests, so a row left waiting earlier in
  // the same test would be handled here too. When Run returns, the outcome can be read.
  std::string Run(const std::string& zip, const std::string& parameter1 = "") {
    std::string id = Queue("Addons", "Layout_Denmoral_PlanesdeRetiro", zip, "co1", parameter1);
    denmoral_.Execute_Bulk();
    return id;
  }
  // One entry per document, as number/status/tax id/receiver/foreign mark. A NULL receiver shows
  // as "-" and an empty one as nothing. GROUP_CONCAT gives NULL without rows, which the outer
  // IFNULL turns into an empty text.
  std::string Documents() {
    return Scalar("SELECT IFNULL(GROUP_CONCAT(CONCAT_WS('/', Number, Status, User_Field1, "
                  "IFNULL(Receptor_Contact_Legal_Entity_Id, '-'), Extranjero) ORDER BY Number), '') "
                  "FROM sat_cfdi_retenciones_pagos_master");
  }

  Taddon_Denmoral_processUtilities denmoral_;
};

TEST_F(DenmoralTest, EachLayoutRowIsADocumentOfFourRowsNumberedInOrder) {
  // The workbook lies in a subfolder of the archive, so nested paths must be found. The two
  // spellings of "Extranjero" differ in their first letter, and only the capitalised one sets the
  // foreign mark to 1.
  std::string id = Run(Zip({{"reports/2024/plan.xlsx",
                             Layout({Row({{"Nacionalidad", "Extranjero"}}),
                                     Row({{"RFCRecep", "OTR010101AAA"}, {"Nacionalidad", "extranjero"}}), {},
                                     Row({{"RFCRecep", ""}, {"MesIni", ""}, {"FechaExp", ""}})})}}));
  EXPECT_EQ(Outcome(id), "70|OK");
  // The blank row makes no document and takes no number; an empty or a
  // foreign tax id finds no receiver.
  EXPECT_EQ(Documents(), "41/10/RCP010101AAA/r1/1,42/9/OTR010101AAA//0,43/9///0");
  EXPECT_EQ(Scalar("SELECT Sat_Cfdi_Retenciones_Pagos FROM next_numbers"), "43");
  // Follows one document through its four tables by their link columns. "1,250.50" is stored
  // without its thousands separator, and the absent montoTotGrav as zero. The join to process
  // needs no condition because this test queued a single request.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', m.Type_Code, DATE(m.DateTime), m.Description, m.CveRetenc, m.MesIni, "
                   "m.MesFin, m.Ejerc, m.montoTotOperacion, m.montoTotGrav, m.montoTotRet, m.User_Field2, "
                   "m.User_Field4 = p.Id, m.RetirosActivos, m.Company, d.BaseRet, d.Impuesto, d.TipoPagoRet, "
                   "r.SistemaFinanc, r.MontTotAportAnioInmAnterior, r.NumReferencia, x.TipoAportacionODeposito, "
                   "x.MontAportODep, x.RFCFiduciaria, x.Company) "
                   "FROM sat_cfdi_retenciones_pagos_master m JOIN process p "
                   "JOIN sat_cfdi_retenciones_pagos_detail d ON d.Sat_Cfdi_Retenciones_Pagos_Id = m.Id "
                   "JOIN sat_cfdi_retenciones_pagos_retiros r ON r.sat_cfdi_retenciones_pagos_Id = m.Id "
                   "JOIN sat_cfdi_retenciones_pagos_retiros_detail x ON x.sat_cfdi_retenciones_pagos_retiros_Id = r.Id "
                   "WHERE m.Number = 41"),
            "RetPa|2023-12-31|Plan|16|1|12|2023|1250.500000|0.000000|125.050000|Uno|1|1|co1|1250.500000|01|"
            "Pago definitivo|SI|10.000000|REF-1|a|99.500000|FID010101AAA|co1");
  // An empty month is stored as 0, and an empty date is replaced by the day of the fixed clock.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', MesIni, DATE(DateTime)) FROM sat_cfdi_retenciones_pagos_master "
                   "WHERE Number = 43"),
            "0|2024-03-01");
  // One row per document in each dependent table; a fourth would mean that the blank line had been
  // written.
  for (const char* table : {"sat_cfdi_retenciones_pagos_detail", "sat_cfdi_retenciones_pagos_retiros",
                            "sat_cfdi_retenciones_pagos_retiros_detail"})
    EXPECT_EQ(Count(table), 3) << table;
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(DenmoralTest, TestModeLooksTheReceiverUpByTheConfiguredTaxId) {
  // The parameter is checked before any document is written: the request ends at 9, and the next
  // run still starts at number 41.
  std::string missing = Run(Zip({{"plan.xlsx", Layout({Row()})}}), "test");
  EXPECT_EQ(Outcome(missing), "9|Error: Falta el parámetro DENMORAL/TestReceptorTaxId");
  EXPECT_EQ(Documents(), "");
  SetDatabaseParameters("[DENMORAL]\nTestReceptorTaxId=XIA190128J61\n");
  // Written with a capital here and in lower case above; both switch test mode on.
  std::string id = Run(Zip({{"plan.xlsx", Layout({Row(), Row({{"RFCRecep", "NADIE"}})})}}), "Test");
  EXPECT_EQ(Outcome(id), "70|OK");
  // Both documents get 'rt' as receiver, even for a tax id that no contact has, while the first
  // user field keeps the tax id of the layout.
  EXPECT_EQ(Documents(), "41/10/RCP010101AAA/rt/0,42/10/NADIE/rt/0");
}

// The cases share one database without clearing it in between, so a document or number that one of
// them left behind would also fail those after it.
TEST_F(DenmoralTest, RequestFailuresWriteNothing) {
  struct Case {
    const char* what;
    std::string zip;
    std::string outcome;
  };
  // `outcome` is compared as a beginning, because the last case ends in the database's own
  // message. With two columns missing, the one further right is named. "Renglón 3" is the sheet
  // row: the headings are row 1, so the second document is row 3.
  const std::vector<Case> cases = {
      {"not a ZIP", "plain", "9|Error: Zip Invalido"},
      {"no layouts", Zip({{"a.txt", "x"}}), "9|Error: El archivo ZIP no contiene archivos de Excel"},
      {"two missing columns", Zip({{"plan.xlsx", Layout({Row()}, {"MesFin", "RFCFiduciaria"})}}),
       "9|Error: Layout incorrecto falta columna RFCFiduciaria (plan.xlsx)"},
      {"the receiver's name missing", Zip({{"plan.xlsx", Layout({Row()}, {"NomDenRazSocR"})}}),
       "9|Error: Layout incorrecto falta columna NomDenRazSocR (plan.xlsx)"},
      {"the first of two layouts lacks a column",
       Zip({{"a.xlsx", Layout({Row()}, {"CURPR"})}, {"b.xlsx", Layout({Row()})}}),
       "9|Error: Layout incorrecto falta columna CURPR (a.xlsx)"},
      {"an amount that is no number", Zip({{"plan.xlsx", Layout({Row(), Row({{"montoRet", "doce"}})})}}),
       "9|Error: Renglón 3: montoRet doce no es un número (plan.xlsx)"},
      // CveRetenc holds two characters: the third document is refused by the database.
      {"a failure on the third document",
       Zip({{"plan.xlsx", Layout({Row(), Row(), Row({{"CveRetenc", "160"}})})}}), "9|Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = Run(c.zip);
    EXPECT_TRUE(Outcome(id).starts_with(c.outcome)) << Outcome(id);
    // In the last case two valid documents precede the refused one. They and the numbers they took
    // must be undone, which is why the counter is expected at 40 again.
    EXPECT_EQ(Documents(), "");
    EXPECT_EQ(Count("sat_cfdi_retenciones_pagos_detail"), 0);
    EXPECT_EQ(Scalar("SELECT Sat_Cfdi_Retenciones_Pagos FROM next_numbers"), "40");
  }
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(DenmoralTest, FiveRequestsARun) {
  std::vector<std::string> ids;
  // These layouts are .xls workbooks, so the older format is read here as well.
  for (int i = 0; i < 6; ++i) ids.push_back(Queue("Addons", "Layout_Denmoral_PlanesdeRetiro", Zip({{"p.xls",
      Xls(Sheet(kColumns, {Row()}))}})));
  denmoral_.Execute_Bulk();
  // One run handles five requests and leaves the sixth at status 10, untouched, for the next run.
  EXPECT_EQ(Count("process", "Status = 70"), 5);
  EXPECT_EQ(Count("process", "Status = 10"), 1);
  denmoral_.Execute_Bulk();
  EXPECT_EQ(Count("process", "Status = 70"), 6);
  // Six documents from 40 on, so no number is skipped or used twice between the two runs.
  EXPECT_EQ(Scalar("SELECT Sat_Cfdi_Retenciones_Pagos FROM next_numbers"), "46");
}

// A layout whose row's end is refused once gives its receipts once.
TEST_F(DenmoralTest, ALayoutIsDoneOnceWhenItsEndFails) {
  // Two rows with different receivers, 'r1' and 'rt', so a repeated or half-done layout shows up
  // in the row counts.
  const std::string zip = Zip({{"plan.xlsx", Layout({Row(), Row({{"RFCRecep", "XIA190128J61"}})})}});
  ExpectDoneOnce(*scratch_, {"two-row layout",
                             {"sat_cfdi_retenciones_pagos_master", "sat_cfdi_retenciones_pagos_detail",
                              "sat_cfdi_retenciones_pagos_retiros", "sat_cfdi_retenciones_pagos_retiros_detail"},
                             {"SELECT Sat_Cfdi_Retenciones_Pagos FROM next_numbers"},
                             [&] {
                               // Putting the counter back makes the expected number independent of
                               // how often this step has run before.
                               Sql("UPDATE next_numbers SET Sat_Cfdi_Retenciones_Pagos = 40");
                               Queue("Addons", "Layout_Denmoral_PlanesdeRetiro", zip);
                             },
                             [&] { denmoral_.Execute_Bulk(); }});
}

}  // namespace
}  // namespace brulon::test
