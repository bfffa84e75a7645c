// The utility dispatcher: keyword matching, the closing rules of all 66
// entries, rows that wait for a command not built yet, rows that throw, rows
// that wait when their end is refused or their database goes away, and the
// done-once table of the commands that end in the unit of their work.
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/service_log.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "office/zip_helpers.h"
#include "sample_sheets.h"
#include "support/queue_check.h"
#include "utilities_fixture.h"

namespace brulon::test {
namespace {

// A fuel statement, a meal-voucher and a payroll CFDI, each with its complement.
const std::string kFuelCfdi =
    "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\"><cfdi:Complemento>"
    "<ecc11:EstadoDeCuentaCombustible xmlns:ecc11=\"http://www.sat.gob.mx/EstadoDeCuentaCombustible\">"
    "<ecc11:Conceptos><ecc11:ConceptoEstadoDeCuentaCombustible Fecha=\"2024-03-01T10:00:00\" Cantidad=\"1\" "
    "ValorUnitario=\"1\" Importe=\"1\"/></ecc11:Conceptos></ecc11:EstadoDeCuentaCombustible>"
    "</cfdi:Complemento></cfdi:Comprobante>";
const std::string kVouchersCfdi =
    "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\"><cfdi:Complemento>"
    "<valesdedespensa:ValesDeDespensa xmlns:valesdedespensa=\"http://www.sat.gob.mx/valesdedespensa\" "
    "total=\"5\"><valesdedespensa:Conceptos/></valesdedespensa:ValesDeDespensa></cfdi:Complemento>"
    "</cfdi:Comprobante>";
const std::string kPayrollCfdi =
    "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\"><cfdi:Complemento>"
    "<nomina12:Nomina xmlns:nomina12=\"http://www.sat.gob.mx/nomina12\" FechaPago=\"2024-03-15\" "
    "FechaInicialPago=\"2024-03-01\" FechaFinalPago=\"2024-03-15\" TotalPercepciones=\"100\"/>"
    "</cfdi:Complemento></cfdi:Comprobante>";

const std::vector<std::string> kAnswers = {"OK", "OK Último Folio=7", "Error: x", "PROCESANDO REGISTROS", "throw"};

// A stand-in command for every slot: it answers what Parameters_1 says and
// records which keyword reached it.
TUtilityCommandTable StandInTable(std::vector<std::string>* calls) {
  TUtilityCommandTable table = UtilityKeywordTable();
  for (TUtilityKeyword& entry : table.entries) {
    entry.needs_extraction = false;
    entry.command = [calls](TProcessUtilities&, const TUtilityRow& row) -> std::string {
      if (calls) calls->push_back(row.keyword);
      if (row.p1 == "throw") throw std::runtime_error("boom");
      return row.p1;
    };
  }
  return table;
}

struct Expected {
  std::string state;  // RowState
  bool collected;
};

// What each rule does with each answer, written out from the rules.
Expected Oracle(TClosingRule rule, const std::string& answer) {
  const std::string now = kNow;
  const bool ok = answer.rfind("OK", 0) == 0;
  if (answer == "throw") return {"9|Error: boom|" + now, true};
  const std::string untouched = "10|NULL|NULL";
  switch (rule) {
    case TClosingRule::A: return {untouched, !ok};
    case TClosingRule::B: return {untouched, false};
    case TClosingRule::C:
      return {(answer.rfind("Error", 0) == 0 ? "9|" : "70|") + answer + "|" + now, !ok};
    case TClosingRule::D:
    case TClosingRule::I: return {(ok ? "70|" : "9|") + answer + "|" + now, !ok};
    case TClosingRule::E: return {(ok ? "70|" : "9|") + answer + "|" + now, false};
    case TClosingRule::F:
      if (ok) return {"70|" + answer + "|" + now, false};
      if (answer.rfind("Error", 0) == 0) return {"9|" + answer + "|" + now, true};
      return {untouched, true};
    case TClosingRule::G: return {"10|NULL|" + now, false};
    case TClosingRule::H: return {"70|NULL|" + now, false};
  }
  return {};
}

class Dispatcher : public UtilitiesTest {};

TEST_F(Dispatcher, EveryEntryIsClosedByItsRule) {
  process_.SetCommandTable(StandInTable(nullptr));
  const TUtilityCommandTable table = UtilityKeywordTable();
  ASSERT_EQ(table.entries.size(), 66u);
  std::vector<std::string> expected_collected;
  std::string values;
  for (const TUtilityKeyword& entry : table.entries)
    for (size_t a = 0; a < kAnswers.size(); ++a) {
      const std::string id = "e" + std::to_string(entry.number) + "a" + std::to_string(a);
      values += std::string(values.empty() ? "" : ",") + "('" + id + "', 'Utils', 10, 'co1', '" + entry.keywords[0] +
                "', '" + kAnswers[a] + "')";
      if (Oracle(entry.rule, kAnswers[a]).collected)
        expected_collected.push_back(kAnswers[a] == "throw" ? "Error: boom" : kAnswers[a]);
    }
  Sql("INSERT INTO process (Id, Process_Type, Status, Company, Parameters_0, Parameters_1) VALUES " + values);

  const std::string answer = process_.Execute_Bulk();

  for (const TUtilityKeyword& entry : table.entries)
    for (size_t a = 0; a < kAnswers.size(); ++a) {
      const std::string id = "e" + std::to_string(entry.number) + "a" + std::to_string(a);
      SCOPED_TRACE(entry.keywords[0] + " rule " + std::string(1, static_cast<char>(entry.rule)) + " answering " +
                   kAnswers[a]);
      EXPECT_EQ(RowState(id), Oracle(entry.rule, kAnswers[a]).state);
    }
  ASSERT_FALSE(answer.empty());
  ASSERT_EQ(answer[0], '|');
  std::vector<std::string> collected = SplitByDelimiters(answer.substr(1), "|");
  std::sort(collected.begin(), collected.end());
  std::sort(expected_collected.begin(), expected_collected.end());
  EXPECT_EQ(collected, expected_collected);
}

TEST_F(Dispatcher, KeywordsMatchExactlyAndOddRowsEndWithTheirTexts) {
  std::vector<std::string> calls;
  process_.SetCommandTable(StandInTable(&calls));
  struct Case {
    const char* id;
    const char* keyword;  // SQL literal
    int status;
    const char* expected;
  } cases[] = {
      {"lower", "'glrenumbering'", 10, "9|Parameters_0 = null|"},
      {"blank", "'GLRenumbering '", 10, "9|Parameters_0 = null|"},
      {"blanks", "'   '", 10, "9|Parameters_0 = null|"},
      {"null", "NULL", 10, "9|Param0=NULL|"},
      {"empty", "''", 10, "9|Param0=NULL|"},
      {"sync", "'SYNCCONTACTS'", 10, "10|NULL|NULL"},
      {"on", "'Process-On'", 11, "70|OK|"},
      {"off", "'Process-Off'", 12, "70|OK|"},
      {"s13", "'GLRenumbering'", 13, "70|OK|"},
      {"done", "'GLRenumbering'", 70, "70|NULL|NULL"},  // not pending: not selected
  };
  for (const Case& c : cases) QueueRow(c.id, c.keyword, "'OK'", "NULL", "NULL", c.status);
  for (int run = 0; run < 2; ++run) process_.Execute_Bulk();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string expected = c.expected;
    if (expected.back() == '|') expected += kNow;
    EXPECT_EQ(RowState(c.id), expected);
  }
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"GLRenumbering", "Process-Off", "Process-On"}));
}

TEST_F(Dispatcher, AThrowingRowEndsAloneAndTheNextRowsRun) {
  process_.SetCommandTable(StandInTable(nullptr));
  QueueRow("r1", "'GLRenumbering'", "'OK'");
  QueueRow("r2", "'GLRenumbering'", "'throw'");
  QueueRow("r3", "'GLRenumbering'", "'OK Último Folio=3'");
  EXPECT_EQ(process_.Execute_Bulk(), "|Error: boom");
  EXPECT_EQ(RowState("r1"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("r2"), std::string("9|Error: boom|") + kNow);
  EXPECT_EQ(RowState("r3"), std::string("70|OK Último Folio=3|") + kNow);
  EXPECT_EQ(process_.Execute_Bulk(), "OK");  // nothing pending: nothing written
}

// The keyword table with one command in slot 39 ("GLRenumbering"), in the
// unit of its row's end or before it.
TUtilityCommandTable OneCommand(TUtilityCommand command, bool in_unit) {
  TUtilityCommandTable table = UtilityKeywordTable();
  table.SetCommand(39, std::move(command));
  for (TUtilityKeyword& entry : table.entries)
    if (entry.number == 39) entry.ends_in_unit = in_unit;
  return table;
}

// A command outside the unit has done its work when its row's end is
// refused: the row waits and the next cycle ends it, instead of ending at 9
// with the work done.
TEST_F(Dispatcher, ARefusedEndOutsideTheUnitWaits) {
  process_.SetCommandTable(OneCommand(
      [](TProcessUtilities& process, const TUtilityRow&) {
        return process.ZRKUserSession()->ExecuteQuery("UPDATE *database*.[gl_journals_master] SET [Status] = 0");
      },
      false));
  ExpectDoneOnce(*scratch_, {"outside the unit",
                             {"gl_journals_master"},
                             {"SELECT GROUP_CONCAT(Status) FROM gl_journals_master"},
                             [&] {
                               Sql("INSERT INTO gl_journals_master (Id, Company, Status) VALUES ('j1', 'co1', 70)");
                               QueueRow("row", "'GLRenumbering'");
                             },
                             [&] { process_.Execute_Bulk(); }});
}

// The database goes away under a command: its row waits, in the unit or not,
// and the next cycle, connected again, ends it.
TEST_F(Dispatcher, ARowWhoseDatabaseWentAwayWaits) {
  for (bool in_unit : {true, false}) {
    SCOPED_TRACE(in_unit ? "in the unit" : "outside the unit");
    Sql("DELETE FROM process");
    bool lose = true;
    process_.SetCommandTable(OneCommand(
        [&](TProcessUtilities& process, const TUtilityRow&) -> std::string {
          TZRKUserSession& db = *process.ZRKUserSession();
          if (lose) {
            lose = false;
            Sql("KILL CONNECTION " + std::to_string(db.ZRKDatabase().ConnectionId()));
          }
          const std::string written = db.ExecuteQuery("UPDATE *database*.[process] SET [Parameters_9] = 'seen'");
          if (!IsOkResult(written)) throw std::runtime_error(written);
          return "OK";
        },
        in_unit));
    QueueRow("lost", "'GLRenumbering'");
    EXPECT_NE(process_.Execute_Bulk(), "OK");
    EXPECT_EQ(RowState("lost"), "10|NULL|NULL");
    EXPECT_EQ(process_.Execute_Bulk(), "OK");
    EXPECT_EQ(RowState("lost"), std::string("70|OK|") + kNow);
  }
}

// A queue that cannot be read answers why, and the service log keeps it.
TEST_F(Dispatcher, AnUnreadQueueIsLogged) {
  const auto log = temp_.Path() / "service.log";
  OpenServiceLog(log);
  Sql("RENAME TABLE process TO process_away");
  const std::string answer = process_.Execute_Bulk();
  Sql("RENAME TABLE process_away TO process");
  CloseServiceLog();
  EXPECT_FALSE(IsOkResult(answer)) << answer;
  // The line quotes the answer without its "Error:" word, which its level says.
  EXPECT_NE(ReadFile(log).find("Error: TProcessUtilities (entity ent1): the queue was not read: " +
                               std::string(Trim(WithoutErrorWord(answer)))),
            std::string::npos)
      << ReadFile(log);
}

TEST_F(Dispatcher, RowsOfCommandsNotBuiltWaitUntouched) {
  // A slot left empty, and the tax refresh without a CFDI extraction.
  TUtilityCommandTable table = BuiltInUtilityCommands();
  table.SetCommand(39, {});
  process_.SetCommandTable(table);
  process_.SetCfdiExtraction({});
  QueueRow("open", "'GLRenumbering'");
  QueueRow("taxes", "'CFDIsUpdateTaxes'", "'2024'", "'3'");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  EXPECT_EQ(RowState("open"), "10|NULL|NULL");
  EXPECT_EQ(RowState("taxes"), "10|NULL|NULL");
}

TEST_F(Dispatcher, TheBuiltInExtractionRefreshesTaxesAndComplements) {
  EXPECT_TRUE(process_.HasCfdiExtraction());
  for (const char* table : {"electronic_invoice_combustibles_conceptos", "electronic_invoice_valesdespensa_master",
                            "electronic_invoice_valesdespensa_detail", "electronic_invoice_nomina",
                            "electronic_invoice_nomina_detail"})
    Sql(std::string("DELETE FROM ") + table);
  Sql("INSERT INTO electronic_invoice (Id, Company, Status, Status_Process, DateTime, Type_Code, XML) VALUES "
      "('i1', 'co1', 70, 9, '2024-03-05', 'ECfdi40', '<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "
      "Version=\"4.0\" SubTotal=\"12.5\"/>'), ('i2', 'co1', 10, 60, '2024-03-05', 'ECfdi33', '" + kFuelCfdi + "'), "
      "('i3', 'co1', 70, 0, '2024-03-06', 'ECfdi40', '" + kVouchersCfdi + "'), "
      "('i4', 'co1', 70, 0, '2024-03-07', 'ECfdi40No', '" + kPayrollCfdi + "')");
  QueueRow("taxes", "'CFDIsUpdateTaxes'", "'2024'", "'3'");
  QueueRow("fuel", "'CFDIsUpdateCombustibles'");
  QueueRow("vales", "'CFDIsUpdateValesDespensa'", "'2024'", "'3'");
  QueueRow("nom", "'CFDIsUpdateNomina'", "'2024'", "'3'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("taxes"), std::string("70|OK|") + kNow);
  EXPECT_EQ(Scalar("SELECT CONCAT(SubTotal, '/', Status_Process) FROM electronic_invoice WHERE Id = 'i1'"),
            "12.500000/0");
  for (const char* row : {"fuel", "vales", "nom"})
    EXPECT_EQ(Scalar(std::string("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = '") + row + "'"), "70") << row;
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, IFNULL(Sat_Complemento, '')) ORDER BY Id) FROM electronic_invoice "
                   "WHERE Id IN ('i2', 'i3', 'i4')"),
            "i2|ecc11,i3|vales,i4|nom12");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice_combustibles_conceptos WHERE Electronic_Invoice_Id = 'i2'"),
            "1");
  EXPECT_EQ(Scalar("SELECT total FROM electronic_invoice_valesdespensa_master WHERE Electronic_Invoice_Id = 'i3'"),
            "5.00");
  EXPECT_EQ(Scalar("SELECT TotalPercepciones FROM electronic_invoice_nomina WHERE Electronic_Invoice_Id = 'i4'"),
            "100.00");
}

TEST_F(Dispatcher, LongAnswersAreCutToTheColumn) {
  TUtilityCommandTable table = UtilityKeywordTable();
  table.SetCommand(39, [](TProcessUtilities&, const TUtilityRow&) { return "Error: " + std::string(600, 'x'); });
  process_.SetCommandTable(table);
  QueueRow("long", "'GLRenumbering'");
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '/', CHAR_LENGTH(Last_Status_Info)) FROM process WHERE Id = 'long'"),
            "9.0/500");
}

TEST_F(Dispatcher, LedgerCommandsRunTheJournalPosting) {
  Sql("DELETE FROM gl_journals_master");
  QueueRow("renum", "'GLRenumbering'", "'2024'", "'3'", "'1'");
  QueueRow("sums", "'GL-SumDebitsCredits'", "'2024'", "'3'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("renum"), std::string("70|OK Último Folio=0|") + kNow);
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'sums'"), "70");
}

}  // namespace
}  // namespace brulon::test

namespace brulon::test {
namespace {

TEST_F(Dispatcher, TheImportKeywordsReachTheirImports) {
  Sql("DELETE FROM import_data_external");
  Sql("DELETE FROM treasury_bank_statement");
  Sql("INSERT INTO import_data_external (Id, Import_Batch_Id, Import_Unique_Id, Company, Field001, Field005) VALUES "
      "('s1', 'B7', 'U1', 'co1', 'acc1', '20240301')");
  QueueRow("external", "'ImportExternalData'", "'B7'", "'BK'");
  QueueRow("bk002", "'ImportExternalDataBk002'");
  QueueRow("sales", "'ImportPurchasesSalesLayout'", "'Docs'");
  EXPECT_EQ(process_.Execute_Bulk(), "|Error: Debe indicar los nombres de las hojas a procesar");
  EXPECT_EQ(RowState("external"), std::string("70|NULL|") + kNow);  // rule H: the tags tell
  EXPECT_EQ(Scalar("SELECT Process_Tags FROM import_data_external"), "processImportOk");
  EXPECT_EQ(Scalar("SELECT Bank_Account_Id FROM treasury_bank_statement"), "acc1");
  EXPECT_EQ(RowState("bk002"), std::string("9|Error: No se puede abrir el archivo: |") + kNow);
  EXPECT_EQ(RowState("sales"), std::string("9|Error: Debe indicar los nombres de las hojas a procesar|") + kNow);
}

}  // namespace
}  // namespace brulon::test

namespace brulon::test {
namespace {

// The done-once check of the commands that end in the unit of their work:
// each row's end is refused once, and the next cycle must leave what one
// clean cycle leaves. The cases share one small world of documents, and its
// figures show any of them written twice, or left half done.
class DoneOnce : public UtilitiesTest {
 protected:
  struct Case {
    const char* keyword;
    const char* p1;
    const char* p2;
    const char* p3;
    // The case's own inputs beyond the shared world.
    std::function<void()> extra;
  };

  void World() {
    GlobalSql("DELETE FROM sat_lista_negra_69b");
    GlobalSql("DELETE FROM sat_lista_negra");
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, DateTime) VALUES "
        "('si5', 'co1', 'SI', 5, 70, '2024-03-01'), ('pi3', 'co1', 'PI', 3, 70, '2024-03-02'), "
        "('open', 'co1', 'SO', 1, 0, '2024-03-03')");
    Sql("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, SAT_Cfdi_UUID, "
        "Document_Tax_Sales1_Id, Document_Tax_Sales1_Amount) VALUES ('a', 'co1', 'open', 1, 'U1', 'iva', 1), "
        "('b', 'co1', 'open', 2, 'U1', NULL, 1), ('l1', 'co1', 'si5', 1, NULL, 'iva', 16)");
    Sql("INSERT INTO taxes (Id, Company, Tax_Type, Description) VALUES ('iva', 'co1', 'IVA', 'IVA 16%')");
    Sql("INSERT INTO payroll_paychecks_master (Id, Company, Number, Status) VALUES ('y1', 'co1', 8, 70)");
    Sql("INSERT INTO expenses_master (Id, Company, Type_Code, Number, Status) VALUES ('e1', 'co1', 'EX', 1, 70)");
    Sql("INSERT INTO treasury_master (Id, Company, Type_Code, Number, Status) VALUES ('t1', 'co1', 'TrCo', 1, 70)");
    Sql("INSERT INTO gl_journals_master (Id, Company, Number, Status, Year, Date, Id_Batch) VALUES "
        "('j1', 'co1', 4, 70, '2023', '2023-05-01', 'x'), ('r1', 'co1', 9, 75, '2022', '2022-01-01', 'B1'), "
        "('m2', 'co1', 7, 10, '2024', '2024-03-05', 'x'), ('m3', 'co1', 3, 10, '2024', '2024-03-09', 'x')");
    Sql("INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Year, Status, Debit, Credit) VALUES "
        "('d1', 'j1', 'co1', 2023, 70, 5, 0), ('d2', 'r1', 'co1', 2022, 75, 0, 0), ('d3', 'm2', 'co1', 2024, 10, 2, 2)");
    Sql("INSERT INTO gl_balances (Id, Company, Year, Type, Account) VALUES ('b1', 'co1', '2023', 'CO', 'a')");
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Name, Tax_Id, Role_Employee, Payroll_Benefit_Type, "
        "Payroll_Date_Start, Payroll_Wage) VALUES ('c1', 'co1', 'Uno', 'ab c', 1, 'bp', '2023-01-01', 248.93)");
    Sql("INSERT INTO payroll_benefits_master (Id, Company) VALUES ('bp', 'co1')");
    Sql("INSERT INTO payroll_benefits_detail (Id, Payroll_Benefit_Master, Begin_Years_Old, End_Years_Old, Factor, "
        "Company) VALUES ('bd', 'bp', 1, 5, 1.0452, 'co1')");
    Sql("INSERT INTO database_config (Id, Config_File) VALUES ('ent1', 'ProcessServer=on')");
    Sql("INSERT INTO items (Id, Company, Description, Item_Number) VALUES ('it1', 'co1', 'Tornillo', 'T-1')");
  }

  // Received and issued CFDIs for the CFDI commands.
  void Invoices() {
    const std::string related =
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\"><cfdi:CfdiRelacionados "
        "TipoRelacion=\"04\"><cfdi:CfdiRelacionado UUID=\"U1\"/></cfdi:CfdiRelacionados></cfdi:Comprobante>";
    Sql("INSERT INTO electronic_invoice (Id, Company, Status, Status_Process, DateTime, Type_Code, Sender_TaxId, "
        "XML) VALUES ('i1', 'co1', 70, 9, '2024-03-05', 'ECfdi40', 'AAA010101AAA', "
        "'<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" SubTotal=\"12.5\"/>'), "
        "('i2', 'co1', 10, 60, '2024-03-05', 'ECfdi33', NULL, '" + kFuelCfdi + "'), "
        "('i3', 'co1', 70, 0, '2024-03-06', 'ECfdi40', NULL, '" + kVouchersCfdi + "'), "
        "('i4', 'co1', 70, 0, '2024-03-07', 'ECfdi40No', NULL, '" + kPayrollCfdi + "'), "
        "('i5', 'co1', 70, 0, '2024-03-08', 'ECfdi33In', NULL, '" + related + "'), "
        "('i6', 'co1', 70, 0, '2024-02-08', 'ECfdi33InR', 'AAA010101AAA', '<x/>')");
    GlobalSql("INSERT INTO sat_lista_negra_69b (Id, RFC, Situacion_Contribuyente) VALUES "
              "('l1', 'AAA010101AAA', 'Definitivo')");
    GlobalSql("INSERT INTO sat_lista_negra (Id, rfc, Fecha_resolucion_definitiva) VALUES "
              "('n1', 'AAA010101AAA', '2023-05-06')");
  }

  // Issued CFD 2.2 of October 2011 for the monthly report.
  void Cfd22() {
    Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, Sender_TaxId, Receptor_TaxId, Serie, Folio, "
        "Number, UUID, DateTime, Status, Total_Amount, Impuestos_Traslado_IVA, Currency_Id, Currency_Exchange) "
        "VALUES ('d1', 'co1', 'ECfdi22In', 'AAA010101AAA', 'XAXX010101000', 'A', '2', 2, 'a|b|c|1234|e', "
        "'2011-10-05 14:07:09', 70, 100, 16, 'MXN', 1)");
  }

  void SatList() {
    const std::string csv =
        "Información actualizada,,,\r\n\"Listado completo de contribuyentes (Artículo 69-B del CFF)\",,,\r\n"
        "No,RFC,Nombre,Situación\r\n1,AAA010101AAA,Uno,Definitivo\r\n2,BBB020202BBB,Dos,Presunto\r\n";
    ASSERT_EQ(AttachFileToRow(session_, "row", "co1", "lista.zip", WriteZipEntries({{"lista.csv", csv}})), "OK");
  }

  // A bank's CSV statement of one movement on an account of the company.
  void BankStatement() {
    Sql("INSERT INTO treasury_our_account (Id, Account_Number, Company) VALUES ('oa1', '0123456789', 'co1')");
    const std::string csv =
        "Cuenta,Fecha,Hora,Sucursal,Descripcion,Signo,Importe,Saldo,Referencia,Concepto,Banco,Clave,Nombre,F14,"
        "F15,F16,F17,RFC,F19,Transaccion\r\n0123456789,05032024,14:30, 0042 ,SPEI,+,1500.00,9800.50,R1,PAGO,"
        "BANCO X,C1,ACME SA,,,,,ACM010101AAA,,T-R1\r\n";
    ASSERT_EQ(AttachFileToRow(session_, "row", "co1", "estado.zip", WriteZipEntries({{"estado.csv", csv}})), "OK");
  }

  // A workbook of one sales order of one line, with the catalogues it names.
  void SalesLayout() {
    Sql("INSERT INTO business_units (Id, Code, Company) VALUES ('bu1', 'BU', 'co1')");
    Sql("INSERT INTO gl_accounts (Id, Account, Company) VALUES ('ga1', '1100', 'co1')");
    Sql("INSERT INTO contacts_legal_entities (Id, Code, Company) VALUES ('cli', 'CLI', 'co1')");
    Sql("INSERT INTO currencies (Id, Code, Company) VALUES ('cur1', 'MXN', 'co1')");
    Sql("INSERT INTO items (Id, Item_Number, Company) VALUES ('it2', 'P-1', 'co1')");
    Sql("INSERT INTO taxes (Id, Tax_Type, Percentage, Company) VALUES ('tx1', 'IVA', 16, 'co1')");
    for (const char* table : {"sat_metodopago", "sat_formapago", "sat_usocfdi", "sat_claveprodserv", "sat_claveunidad"})
      GlobalSql(std::string("DELETE FROM ") + table);
    GlobalSql("INSERT INTO sat_metodopago (Id) VALUES ('PUE')");
    GlobalSql("INSERT INTO sat_formapago (Id) VALUES ('01')");
    GlobalSql("INSERT INTO sat_usocfdi (Id) VALUES ('G03')");
    GlobalSql("INSERT INTO sat_claveprodserv (id) VALUES ('01010101')");
    GlobalSql("INSERT INTO sat_claveunidad (Id) VALUES ('H87')");
    const std::vector<std::vector<std::string>> header = {
        {"Type_Code", "Number", "DateTime", "Business_Unit_Id", "GL_Account_Receivable_Payable_Id",
         "Customer_Supplier_Contact_Legal_Entity_Id", "Currency_Id", "Currency_Exchange", "SAT_MetodoPago_Id",
         "SAT_FormaPago_Id", "SAT_UsoCFDI_Id", "Our_Reference", "Your_Reference", "Notes", "Description",
         "Total_SubTotal", "Total_Tax_Sales", "Total_Amount", "Payment_Conditions"},
        {"SO", "17", "15/03/2024 10:30", "BU", "1100", "CLI", "MXN", "1", "PUE", "01", "G03", "", "", "", "", "1000",
         "160", "1160", ""}};
    const std::vector<std::vector<std::string>> lines = {
        {"Type_Code", "Number", "Line", "Item_Id", "Auxiliary_Account_Id", "Auxiliary_Business_Unit_Id",
         "Auxiliary_Contact_Id", "Quantity", "BaseItem_Currency_Id", "BaseItem_Currency_Exchange",
         "BaseItem_Unit_Cost_Price", "Local_Unit_Cost_Price", "Document_Unit_Cost_Price", "Document_Tax_Sales1_Id",
         "Document_Tax_Sales1_Percentage", "SAT_ClaveProdServ", "SAT_ClaveUnidad", "Identification", "Description",
         "Document_Subtotal", "Document_Total_Amount", "Document_Tax_Sales1_Amount", "Document_Tax_Sales1_Base",
         "Document_Tax_Sales_Total", "Document_Tax_Sales1_Impuestos", "Document_Tax_Sales1_TipoFactor"},
        {"SO", "17", "1", "P-1", "ga1", "bu1", "CLI", "2", "MXN", "1", "500", "500", "500", "IVA", "0.16",
         "01010101", "H87", "P-1", "", "1000", "1160", "160", "1000", "160", "", ""}};
    const auto file = temp_.Path() / "docs.xlsx";
    WriteXlsx(file, {TextSheet(header, "Docs"), TextSheet(lines, "Lineas")});
    ASSERT_EQ(AttachFileToRow(session_, "row", "co1", "docs.zip", WriteZipEntries({{"docs.xlsx", ReadFile(file)}})),
              "OK");
  }

  // A bank account with a commission (11), an interest income (12) and an
  // investment withdrawal (13) of January 2024 in its statement, the ledger
  // scripts that book each, and a layout; `upload` attaches a file of two
  // more movements to the row instead.
  void Statement(bool upload = false) {
    Sql("INSERT INTO currencies (Id, Company, Code, Local_Currency) VALUES ('mxn', 'co1', 'MXN', 1)");
    Sql("INSERT INTO banks (Id, Company, Bank, Config_File) VALUES ('b1', 'co1', '002', '[Treasury_Layout]\\n"
        "RenglonInicial=2\\nFecha=1\\nDescripcion=2\\nIdUnico=1,2,3\\nDescripcionDeposito=POSITIVO\\nImporte=3\\n')");
    Sql("INSERT INTO treasury_our_account (Id, Company, Account_Number, Bank_Id, Currency_Id) VALUES "
        "('acc1', 'co1', '0123456789', 'b1', 'mxn')");
    Sql("INSERT INTO legal_entities (Id, Name, Currency_Id) VALUES ('co1', 'Company one', 'MXN')");
    Sql("INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1105', 'co1', '1105'), ('a4100', 'co1', '4100')");
    Sql("INSERT INTO gl_ledgers (Id, Company, Ledger) VALUES ('L1', 'co1', 'CO')");
    Sql("INSERT INTO next_numbers (Id, Company, GL_Journal) VALUES ('n1', 'co1', 1)");
    Sql("INSERT INTO gl_open_periods (Id, Company, Year, Month, Closed) VALUES ('p1', 'co1', '2024', '01', 0)");
    Sql("INSERT INTO treasury_bank_statement (Id, Company, Bank_Account_Id, DateTime, Deposit, Withdrawal, Status) "
        "VALUES ('s11', 'co1', 'acc1', '2024-01-11', 0, 5, 11), ('s12', 'co1', 'acc1', '2024-01-10', 8, 0, 12), "
        "('s13', 'co1', 'acc1', '2024-01-12', 0, 3, 13)");
    for (auto [code, status] : {std::pair{"TreasuryCommissions", 11}, std::pair{"TreasuryInterestIncome", 12},
                                std::pair{"TreasuryInvestmentWithDrawal", 13}}) {
      const std::string text =
          "[Poliza1]\nAsiento.Query1=SELECT tbs.Id, 'BK' AS Type_code, tbs.DateTime AS DocDateTime, tbs.Deposit + "
          "tbs.Withdrawal AS Amount FROM *database*.[treasury_bank_statement] tbs WHERE tbs.Bank_Account_Id = "
          "'*currentid*' AND tbs.Status = " + std::to_string(status) +
          "\nAsiento.1.Master.Description=Movimientos bancarios\nAsiento.1.Master.Type_Doc=BK\n"
          "Asiento.2.Detail.Account=1105\nAsiento.2.Detail.Type=Debit\nAsiento.2.Detail.Amount=dataset(ds01, Amount)\n"
          "Asiento.3.Detail.Account=4100\nAsiento.3.Detail.Amount=dataset(ds01, Amount)\n";
      ASSERT_EQ(session_.InsertRow("journals_config", {{"id", Value("js" + std::to_string(status))},
                                                       {"Type_Code", Value(code)},
                                                       {"Company", Value("co1")},
                                                       {"Config", Value(text)}}),
                "OK");
    }
    if (upload) {
      const std::string csv = "Fecha,Concepto,Importe\r\n15/01/2024,COBRO,100\r\n16/01/2024,PAGO,-30\r\n";
      ASSERT_EQ(AttachFileToRow(session_, "row", "co1", "estado.zip", WriteZipEntries({{"a.csv", csv}})), "OK");
    } else {
      // The opening and closing balances of the three movements.
      Sql("UPDATE process SET Parameters_4 = '10', Parameters_5 = '10' WHERE Id = 'row'");
    }
  }

  // A workbook raising the wage of the employee coded E1.
  void WageChanges() {
    Sql("UPDATE contacts_legal_entities SET Code = 'E1'");
    const auto file = temp_.Path() / "salarios.xlsx";
    WriteXlsx(file, {TextSheet({{"Código", "Nombre", "Salario", "SDI", "Base", "Fecha"},
                                {"E1", "Uno", "300", "", "", "15/03/2024"}})});
    ASSERT_EQ(AttachFileToRow(session_, "row", "co1", "salarios.zip",
                              WriteZipEntries({{"salarios.xlsx", ReadFile(file)}})),
              "OK");
  }

  // Tables the commands write, emptied before each run.
  static std::vector<std::string> Tables() {
    return {
        "purchases_sales_master", "purchases_sales_detail", "taxes", "payroll_paychecks_master", "expenses_master",
        "treasury_master", "gl_journals_master", "gl_journals_detail", "gl_balances", "gl_auxiliaries",
        "contacts_legal_entities", "payroll_benefits_master", "payroll_benefits_detail", "payroll_history_wage",
        "database_config", "items", "attachments", "electronic_invoice", "electronic_invoice_blacklist",
        "electronic_invoice_combustibles_conceptos", "electronic_invoice_valesdespensa_master",
        "electronic_invoice_nomina", "electronic_invoice_cfdis_relacionados", "electronic_invoice_pago_master",
        "electronic_invoice_pago_detail", "import_data_external", "treasury_bank_statement", "treasury_our_account", "business_units",
        "gl_accounts", "currencies", "next_numbers", "treasury_detail", "banks", "legal_entities", "gl_ledgers",
        "gl_open_periods", "journals_config", "treasury_bank_statement_link", "treasury_contacts_accounts",
        "currencies_exchanges", "departments", "cost_centers", "electronic_invoice_whitelist",
        "electronic_invoice_detail"};
  }

  std::vector<std::string> Figures() {
    const std::string global = "`" + scratch_->Name(TSchemaDatabase::Global) + "`.";
    return {
        // By what they hold: new rows get new ids each run.
        "SELECT GROUP_CONCAT(CONCAT_WS('/', Type_Code, Number, Status, COALESCE(Total_Tax_Sales_IVA, '-')) "
        "ORDER BY Type_Code, Number) FROM purchases_sales_master",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', Line, COALESCE(Document_Tax_Sales1_Id, '-'), Quantity) ORDER BY 1) "
        "FROM purchases_sales_detail",
        "SELECT CONCAT_WS('/', (SELECT GROUP_CONCAT(Status) FROM payroll_paychecks_master), "
        "(SELECT GROUP_CONCAT(Status) FROM expenses_master), (SELECT GROUP_CONCAT(Status) FROM treasury_master))",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', Year, Number, Status, COALESCE(Debits, '-')) ORDER BY 1) "
        "FROM gl_journals_master",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', Year, Status, COALESCE(Debit, '-'), COALESCE(Reporting_Debit, '-')) "
        "ORDER BY 1) FROM gl_journals_detail",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', DATE(DateTime), Status, COALESCE(Balance, '-')) ORDER BY 1) "
        "FROM treasury_bank_statement",
        // The world's contacts by their Id, new ones (a record id of ten) by what they hold.
        "SELECT GROUP_CONCAT(CONCAT_WS('/', IF(CHAR_LENGTH(Id) = 10, 'new', Id), COALESCE(Tax_Id, '-'), "
        "COALESCE(Payroll_Integrated_Daily_Wage, '-'), COALESCE(Auxiliary_Cost_Center_Id, '-'), "
        "COALESCE(Payroll_Wage, '-')) ORDER BY Tax_Id, Id) FROM contacts_legal_entities",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', Line, Agrupador, Importe) ORDER BY 1) FROM "
        "electronic_invoice_combustibles_conceptos",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', Company, DATE(Date), Exchange) ORDER BY 1) FROM currencies_exchanges",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', Parameters_0, Status) ORDER BY 1) FROM process",
        "SELECT GROUP_CONCAT(Config_File) FROM database_config",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', Id, COALESCE(Status_Process, '-'), COALESCE(SubTotal, '-'), "
        "COALESCE(Status_SAT_69B, '-'), COALESCE(Sat_Complemento, '-')) ORDER BY Id) FROM electronic_invoice",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', Sender_TaxId, COALESCE(DATE(BlackList_Date), '-'))) "
        "FROM electronic_invoice_blacklist",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', RFC, Situacion_Contribuyente) ORDER BY RFC) FROM " + global +
            "sat_lista_negra_69b",
        "SELECT GROUP_CONCAT(COALESCE(Process_Tags, '-')) FROM import_data_external",
        "SELECT GROUP_CONCAT(CONCAT_WS('/', Type_Code, CAST(Treasury_Amount AS DECIMAL(15,2)), Status)) "
        "FROM treasury_master",
        "SELECT GROUP_CONCAT(COALESCE(Last_Status_Info, '-')) FROM process",
    };
  }
};

TEST_F(DoneOnce, EveryCommandEndingInItsUnitIsDoneOnceWhenItsEndIsRefused) {
  const Case cases[] = {
      {"SYNCBRNGLAUX", "NULL", "NULL", "NULL", {}},
      {"FILLTAXES", "NULL", "NULL", "NULL", {}},
      {"PSI-CALC-IVA-IEPS-ISR", "'SI'", "'20240301'", "'20240331'", {}},
      {"Test-Runing", "NULL", "NULL", "NULL", {}},
      {"Open-GL", "'4'", "NULL", "NULL", {}},
      {"Open-EX", "'EX'", "'1'", "NULL", {}},
      {"Open-PY", "'8'", "NULL", "NULL", {}},
      {"Change-EX", "'EX'", "'1'", "'12'", {}},
      {"Open-PS", "'SI'", "'5'", "NULL", {}},
      {"Change-PS", "'PI'", "'3'", "'12'", {}},
      {"Open-TPC", "'TrCo'", "'1'", "NULL", {}},
      {"Clean-TaxId", "NULL", "NULL", "NULL", {}},
      {"Process-Off", "NULL", "NULL", "NULL", {}},
      {"DeleteJETransactions", "'B1'", "NULL", "NULL", {}},
      {"Clear-Balance", "'2023'", "NULL", "NULL", {}},
      {"CFDIsUpdateNomina", "'2024'", "'3'", "NULL", [&] { Invoices(); }},
      {"CFDIsUpdateCombustibles", "NULL", "NULL", "NULL", [&] { Invoices(); }},
      {"CFDIsUpdateRelacionados", "'IN'", "'2024'", "'3'", [&] { Invoices(); }},
      {"CFDIsUpdateValesDespensa", "'2024'", "'3'", "NULL", [&] { Invoices(); }},
      {"CFDIsUpdateTaxes", "'2024'", "'3'", "NULL", [&] { Invoices(); }},
      {"UploadBlackListSAT69B", "NULL", "NULL", "NULL", [&] { SatList(); }},
      {"MarkBlackListSAT69B", "NULL", "NULL", "NULL", [&] { Invoices(); }},
      {"Fill_BlackList_Table", "NULL", "NULL", "NULL", [&] { Invoices(); }},
      {"SAT_BlackList_Table", "NULL", "NULL", "NULL",
       [&] { Sql("INSERT INTO electronic_invoice_blacklist (Id, Company, Sender_TaxId) VALUES "
                 "('k1', 'co1', 'AAA010101AAA')");
             Invoices(); }},
      {"SAT_CFD22Listado", "'AAA010101AAA'", "'2011'", "'10'", [&] { Cfd22(); }},
      {"GLRenumbering", "'2024'", "'3'", "'1'", {}},
      {"GL-SumDebitsCredits", "'2024'", "'3'", "NULL", {}},
      {"Calcula_SDI", "'20240315'", "NULL", "NULL", {}},
      {"CFDIsUpdateComplementoPago", "'PA'", "'2023'", "'06'", [&] { PaymentsReceipt("p1"); }},
      {"ImportExternalData", "'B7'", "'BK'", "NULL",
       [&] { Sql("INSERT INTO import_data_external (Id, Import_Batch_Id, Import_Unique_Id, Company, Field001, "
                 "Field005) VALUES ('s1', 'B7', 'U1', 'co1', 'acc1', '20240301')"); }},
      {"ImportExternalDataBk002", "NULL", "NULL", "NULL", [&] { BankStatement(); }},
      {"ImportPurchasesSalesLayout", "'Docs'", "'Lineas'", "NULL", [&] { SalesLayout(); }},
      {"Calc_Balance_Statement", "'0123456789'", "'01/01/2024'", "'31/01/2024'", [&] { Statement(); }},
      {"Treasury_Statement", "'0123456789'", "NULL", "NULL", [&] { Statement(true); }},
      {"Treasury_Commissions", "'0123456789'", "'01/01/2024'", "'31/01/2024'", [&] { Statement(); }},
      {"Treasury_Interest_Income", "'0123456789'", "'01/01/2024'", "'31/01/2024'", [&] { Statement(); }},
      {"Treasury_Investment_WithDrawal", "'0123456789'", "'01/01/2024'", "'31/01/2024'", [&] { Statement(); }},
      {"Statement_Link_Documents", "'0123456789'", "'01/01/2024'", "'31/01/2024'", [&] { Statement(); }},
      {"Statement_Link_Amount_Documents", "'0123456789'", "'01/01/2024'", "'31/01/2024'", [&] { Statement(); }},
      {"UpdateCurrencyExchange", "'SI'", "'2024'", "'5'",
       [&] { Sql("INSERT INTO currencies (Id, Company, Code, Local_Currency) VALUES ('mxn', 'co1', 'MXN', 1), "
                 "('usd', 'co1', 'USD', 0)");
             Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
                 "('r1', 'co1', 'usd', '2024-05-20', 17.90)");
             Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Currency_Id, "
                 "Currency_Exchange, Status) VALUES ('u1', 'co1', 'SI', 9, '2024-05-20 09:00', 'usd', 17, 70)"); }},
      {"UpdateTableCurrenciesExchanges", "'01/05/2024'", "'31/05/2024'", "NULL",
       [&] { Sql("INSERT INTO legal_entities (Id, Company, Config_File) VALUES ('co1', 'co1', "
                 "'[UpdateTableCurrenciesExchanges]\\r\\nSource_Legal_Entity_Id=src\\r\\n"
                 "Targets_Legal_Entites_Ids=''t1''\\r\\n'), ('src', 'src', NULL), ('t1', 't1', NULL)");
             Sql("INSERT INTO currencies (Id, Company, Code) VALUES ('susd', 'src', 'USD')");
             Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
                 "('r1', 'src', 'susd', '2024-05-01', 17.1), ('r2', 'src', 'susd', '2024-05-02', 17.2)"); }},
      {"UpdateEmployeeCostCenter", "'dep1'", "'cc1'", "NULL",
       [&] { Sql("INSERT INTO departments (Id, Company, Description) VALUES ('dep1', 'co1', 'Ventas')");
             Sql("INSERT INTO cost_centers (Id, Company, Code) VALUES ('cc1', 'co1', 'CC1')");
             Sql("UPDATE contacts_legal_entities SET Payroll_Department = 'dep1'"); }},
      {"CreatePayRollJournal", "'8'", "NULL", "NULL", {}},
      {"MODIFICACION_SALARIOS", "NULL", "NULL", "NULL", [&] { WageChanges(); }},
      {"GLReportingExchange", "'2023'", "'5'", "NULL",
       [&] { Sql("INSERT INTO legal_entities (Id, Company, GL_Reporting_Currency_Id) VALUES ('co1', 'co1', 'usd')");
             Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
                 "('r1', 'co1', 'usd', '2023-05-01', 20)");
             Sql("UPDATE gl_journals_master SET Month = '05', Type_Doc = 'DR' WHERE Id = 'j1'"); }},
      {"CFDIsUpdateCombustibleInvoiceDetail", "NULL", "NULL", "NULL",
       [&] { Sql("INSERT INTO electronic_invoice_whitelist (Id, Company, Type, Description, White_List, Grouper) "
                 "VALUES ('w1', 'co1', 'ESTIMULO', 'MAGNA', 1, 'G1'), ('w2', 'co1', 'ESTIMULO', 'DIESEL', 1, 'DIESEL')");
             // The command takes the queue row's Id as the invoice's.
             Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, DateTime, Sender_TaxId, XML) VALUES "
                 "('row', 'co1', 'ECfdi33InR', '2023-03-10', 'GAS010101AAA', '<x/>')");
             Sql("INSERT INTO electronic_invoice_detail (Id, Company, Electronic_Invoice_Id, Line, Description, "
                 "Unidad, SAT_ClaveUnidad, Cantidad, ValorUnitario, Importe, Impuestos_Traslado1_Importe, "
                 "Status_process) VALUES ('l1', 'co1', 'row', 1, 'DIESEL', 'M3', NULL, 2.5, 20, 50000, 8000, 60), "
                 "('l3', 'co1', 'row', 2, 'MAGNA', 'LTR', 'LTR', 3, 22, 66, 10.56, 60)"); }},
      {"TreasuryPayOffAdjustment", "'SI'", "'0.50'", "'acc'",
       [&] { Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, Total_Amount, "
                 "Treasury_Paid_Payments, Customer_Supplier_Contact_Legal_Entity_Id) VALUES "
                 "('i1', 'co1', 'SI', 1, 70, 1000, 999.50, 'c1')"); }},
  };
  const std::vector<std::string> tables = Tables();
  for (const Case& c : cases) {
    ExpectDoneOnce(*scratch_, {c.keyword, tables, Figures(), [&] {
                                 World();
                                 QueueRow("row", std::string("'") + c.keyword + "'", c.p1, c.p2, c.p3);
                                 if (c.extra) c.extra();
                               },
                               [&] { process_.Execute_Bulk(); }});
  }
}

// The commands that write their work before their row's end, whose retry
// finds what the refused cycle did: the stage kept on the row (paid totals,
// diesel quotas), the marks on what was taken (fuel summaries, paychecks from
// CFDIs), what is there already (aliases), the year replaced whole (journal
// copy). A staged command takes several dispatcher runs to its end: a cycle
// here is that many runs.
TEST_F(DoneOnce, EveryCommandEndingAfterItsWorkIsDoneOnceWhenItsEndIsRefused) {
  auto other = ScratchDatabases::Create();
  const std::string own = scratch_->Name(TSchemaDatabase::Company);
  const std::string source = other->Name(TSchemaDatabase::Company);
  other->Exec(TSchemaDatabase::Company,
              "INSERT INTO gl_journals_master (Id, Company, Year, Number, Status) VALUES ('c1', 'co1', '2023', 11, 70), "
              "('c2', 'co1', '2023', 12, 10); INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Year, Line, "
              "Debit) VALUES ('cd1', 'c1', 'co1', 2023, 1, 10), ('cd2', 'c2', 'co1', 2023, 1, 20)");
  auto fuel = [&] {
    Sql("INSERT INTO electronic_invoice_whitelist (Id, Company, Type, Description, White_List, Grouper) VALUES "
        "('w1', 'co1', 'ESTIMULO', 'MAGNA', 1, 'G1'), ('w2', 'co1', 'ESTIMULO', 'DIESEL', 1, 'DIESEL')");
    Sql("INSERT INTO sat_estimulos_fiscales_cuotas (Id, Company, Fecha, Cuota_Disminuida) VALUES "
        "('q1', 'co1', '2023-03-10', 0.3)");
  };
  struct Staged {
    Case c;
    int runs;
  };
  const Staged cases[] = {
      {{"APPLY-PP-PI", "'SI'", "NULL", "NULL",
        [&] { Sql("INSERT INTO treasury_detail (Id, Company, Treasury_Id, Line, Purchases_Sales_Id, Amount) VALUES "
                  "('td1', 'co1', 't1', 1, 'si5', 40)"); }},
       3},
      {{"CFDIsUpdateSumarizadoCombustibles", "NULL", "NULL", "NULL",
        [&] { fuel();
              Sql("INSERT INTO electronic_invoice_combustibles_conceptos (Id, Company, NombreCombustible, Unidad, "
                  "Fecha, Cantidad, Importe, Traslados1Importe, Status_process) VALUES ('m1', 'co1', 'MAGNA', "
                  "'Litros', '2023-03-10', 10, 200, 32, 60)"); }},
       2},
      {{"Calcula_Cuotas_Combustibles", "'2023'", "'3'", "NULL",
        [&] { fuel();
              Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, DateTime, Status_Process, XML) VALUES "
                  "('f1', 'co1', 'ECfdi33InR', '2023-03-10', 0, '<x/>')");
              Sql("INSERT INTO electronic_invoice_detail (Id, Company, Electronic_Invoice_Id, Line, Description, "
                  "Unidad, Cantidad, Importe, Impuestos_Traslado1_Importe) VALUES ('fl1', 'co1', 'f1', 1, 'DIESEL', "
                  "'Litros', 100, 2000, 320)"); }},
       4},
      {{"ADD_XML_ALIAS_CODE", "'2024'", "'3'", "'EMI'",
        [&] { Sql("INSERT INTO electronic_invoice (Id, Company, Status, DateTime, Type_Code, XML) VALUES ('x1', 'co1', "
                  "70, '2024-03-04', 'ECfdi33In', '<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
                  "Version=\"3.3\"><cfdi:Conceptos><cfdi:Concepto NoIdentificacion=\"C-9\" Descripcion=\"Clavo\"/>"
                  "<cfdi:Concepto NoIdentificacion=\"T-1\" Descripcion=\"Tornillo\"/></cfdi:Conceptos>"
                  "</cfdi:Comprobante>')"); }},
       1},
      {{"FILL_PURCHASES_SALES_ITEMS_ALIAS", "'2024'", "'3'", "'SI'",
        [&] { Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, DateTime) VALUES "
                  "('d9', 'co1', 'SI', 9, 0, '2024-03-04')");
              Sql("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, Description) VALUES "
                  "('l9', 'co1', 'd9', 1, 'Tornillo')");
              Sql("INSERT INTO items_code_alias (Id, Company, Alias_Description, Item_Id, Contact_Legal_Entity_Id) VALUES "
                  "('al1', 'co1', 'Tornillo', 'it1', '')"); }},
       1},
      {{"CreatePayRollFromCFDIs", "'2024'", "'3'", "NULL",
        [&] { Sql("INSERT INTO electronic_invoice (Id, Company, Receptor_TaxId, Receptor_Name, Status) VALUES "
                  "('n1', 'co1', 'EMP010101AAA', 'Empleado', 70)");
              Sql("INSERT INTO electronic_invoice_nomina (Id, Electronic_Invoice_Id, Company, SendToPayroll, "
                  "FechaPago, FechaInicialPago, FechaFinalPago, NumDiasPagados, TotalPercepciones, "
                  "TotalDeducciones, TotalOtrosPagos, Receptor_PeriodicidadPago, Receptor_TipoContrato, "
                  "Receptor_TipoJornada, Receptor_TipoRegimen, Receptor_Departamento, Receptor_NumEmpleado) VALUES "
                  "('nn1', 'n1', 'co1', 0, '2024-03-15', '2024-03-01', '2024-03-15 00:00:00', 15, 1000, 100, 0, "
                  "'04', '01', '01', '02', 'Ventas', '77')"); }},
       1},
      {{"CopyJournals", "'2023'", nullptr, nullptr,
        [&] { GlobalSql("DELETE FROM entities");
              GlobalSql("INSERT INTO entities (Id, Database_Connection) VALUES ('ent1', '" + own + "'), ('e2', '" +
                        source + "')");
              std::filesystem::create_directories(temp_.Path() / "config");
              controller_.SetConfigDirectory((temp_.Path() / "config").string() + "/");
              temp_.Write("config/server.ini", "[BrulonBackEnd]\nCopyJournals_AllowedPairs=" + source + ">" + own +
                                                   "\n"); }},
       1},
  };
  std::vector<std::string> tables = Tables();
  tables.insert(tables.end(), {"items_code_alias", "sat_estimulos_fiscales_cuotas",
                               "electronic_invoice_combustibles_acumulado", "payroll_paychecks_employee",
                               "payroll_paychecks_detail", "payroll_periods", "payroll_contract_types",
                               "payroll_working_time", "payroll_tax_regimes", "payroll_job_titles", "payroll_wage_types",
                               "electronic_invoice_nomina_detail"});
  std::vector<std::string> figures = Figures();
  figures.insert(figures.end(),
                 {"SELECT GROUP_CONCAT(CONCAT_WS('/', Id, COALESCE(Treasury_Paid_Payments, '-'), "
                  "COALESCE(Treasury_Paid_Off, '-'), COALESCE(Status_Process, '-'), COALESCE(Item_Id, '-')) ORDER BY "
                  "Id) FROM purchases_sales_master LEFT JOIN (SELECT Purchases_Sales_Id, MAX(Item_Id) AS Item_Id FROM "
                  "purchases_sales_detail GROUP BY Purchases_Sales_Id) d ON d.Purchases_Sales_Id = Id",
                  "SELECT GROUP_CONCAT(CONCAT_WS('/', `Año`, NombreCombustible, COALESCE(`03_Importe`, '-'), "
                  "COALESCE(`03_Cantidad`, '-'), COALESCE(`03_Estimulo`, '-')) ORDER BY 1) FROM "
                  "electronic_invoice_combustibles_acumulado",
                  "SELECT GROUP_CONCAT(CONCAT_WS('/', Alias_Number, Alias_Description) ORDER BY 1) FROM items_code_alias",
                  "SELECT GROUP_CONCAT(CONCAT_WS('/', SendToPayroll) ORDER BY 1) FROM electronic_invoice_nomina",
                  "SELECT GROUP_CONCAT(Id ORDER BY Id) FROM gl_journals_master"});
  for (const Staged& s : cases) {
    const Case& c = s.c;
    ExpectDoneOnce(*scratch_, {c.keyword, tables, figures, [&] {
                                 World();
                                 const bool copy = std::string(c.keyword) == "CopyJournals";
                                 QueueRow("row", std::string("'") + c.keyword + "'", c.p1,
                                          copy ? "'" + source + "'" : c.p2, copy ? "'" + own + "'" : c.p3);
                                 if (c.extra) c.extra();
                               },
                               [&] {
                                 for (int run = 0; run < s.runs; ++run) process_.Execute_Bulk();
                               }});
  }
}

}  // namespace
}  // namespace brulon::test
