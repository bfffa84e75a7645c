// The utility dispatcher: keyword matching, the closing rules of all 66
// entries, rows that wait for a command not built yet, and rows that throw.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/service_log.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "utilities_fixture.h"

namespace brulon::test {
namespace {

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

// A queue that cannot be read answers why, and the service log keeps it.
TEST_F(Dispatcher, AnUnreadQueueIsLogged) {
  const auto log = temp_.Path() / "service.log";
  OpenServiceLog(log);
  Sql("RENAME TABLE process TO process_away");
  const std::string answer = process_.Execute_Bulk();
  Sql("RENAME TABLE process_away TO process");
  CloseServiceLog();
  EXPECT_FALSE(IsOkResult(answer)) << answer;
  EXPECT_NE(ReadFile(log).find("TProcessUtilities (entity ent1): the queue was not read: " + answer),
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
  const std::string fuel =
      "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\"><cfdi:Complemento>"
      "<ecc11:EstadoDeCuentaCombustible xmlns:ecc11=\"http://www.sat.gob.mx/EstadoDeCuentaCombustible\">"
      "<ecc11:Conceptos><ecc11:ConceptoEstadoDeCuentaCombustible Fecha=\"2024-03-01T10:00:00\" Cantidad=\"1\" "
      "ValorUnitario=\"1\" Importe=\"1\"/></ecc11:Conceptos></ecc11:EstadoDeCuentaCombustible>"
      "</cfdi:Complemento></cfdi:Comprobante>";
  const std::string vouchers =
      "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\"><cfdi:Complemento>"
      "<valesdedespensa:ValesDeDespensa xmlns:valesdedespensa=\"http://www.sat.gob.mx/valesdedespensa\" "
      "total=\"5\"><valesdedespensa:Conceptos/></valesdedespensa:ValesDeDespensa></cfdi:Complemento>"
      "</cfdi:Comprobante>";
  const std::string payroll =
      "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\"><cfdi:Complemento>"
      "<nomina12:Nomina xmlns:nomina12=\"http://www.sat.gob.mx/nomina12\" FechaPago=\"2024-03-15\" "
      "FechaInicialPago=\"2024-03-01\" FechaFinalPago=\"2024-03-15\" TotalPercepciones=\"100\"/>"
      "</cfdi:Complemento></cfdi:Comprobante>";
  Sql("INSERT INTO electronic_invoice (Id, Company, Status, Status_Process, DateTime, Type_Code, XML) VALUES "
      "('i1', 'co1', 70, 9, '2024-03-05', 'ECfdi40', '<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "
      "Version=\"4.0\" SubTotal=\"12.5\"/>'), ('i2', 'co1', 10, 60, '2024-03-05', 'ECfdi33', '" + fuel + "'), "
      "('i3', 'co1', 70, 0, '2024-03-06', 'ECfdi40', '" + vouchers + "'), "
      "('i4', 'co1', 70, 0, '2024-03-07', 'ECfdi40No', '" + payroll + "')");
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
