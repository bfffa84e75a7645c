// Fuel concepts: the per-litre stimulus, summaries per group and month, the
// concepts built from invoice lines, and the staged monthly DIESEL job.
#include <gtest/gtest.h>

#include "utilities_fixture.h"

namespace brulon::test {
namespace {

// Checks how fuel purchases become concepts with a tax stimulus and how those are added up in one
// summary row per group and year, with a set of columns for each month. The stimulus is litres
// times the quota of the concept's day, so the tests seed quotas by date and a white list that
// gives a fuel its group. Some tests call the process methods directly to see their answers,
// others go through the queue with Execute_Bulk. Status_process leads the work: 60 marks a concept
// or invoice line still to be done and 0 one already taken, which keeps repeated calls from
// counting twice.
class Fuel : public UtilitiesTest {
 protected:
  // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
  // asked for here before any SQL is sent.
  void SetUp() override {
    UtilitiesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // MAGNA and DIESEL can be used by co1. PREMIUM is listed but switched off, and AGUA is listed
    // for another company, so both must be treated as not allowed.
    Sql("INSERT INTO electronic_invoice_whitelist (Id, Company, Type, Description, White_List, Grouper) VALUES "
        "('w1', 'co1', 'ESTIMULO', 'MAGNA', 1, 'G1'), ('w2', 'co1', 'ESTIMULO', 'DIESEL', 1, 'DIESEL'), "
        "('w3', 'co1', 'ESTIMULO', 'PREMIUM', 0, 'G2'), ('w4', 'co2', 'ESTIMULO', 'AGUA', 1, 'G9')");
    // 2023-03-11 is left without a quota on purpose; tests use that day for a stimulus that cannot
    // be computed.
    Sql("INSERT INTO sat_estimulos_fiscales_cuotas (Id, Company, Fecha, Cuota_Disminuida) VALUES "
        "('q1', 'co1', '2023-03-10', 0.3), ('q2', 'co1', '2023-03-15', 0.25), ('q3', 'co1', '2024-04-02', 0.5), "
        "('q4', 'co2', '2023-03-20', 9)");
  }
  // The unit goes into the statement as it is given, so callers pass a quoted text or NULL. The
  // two tax amounts are fixed at 16 and 1, which lets a summary show how many concepts it holds:
  // 32 and 2 mean two.
  void Concept(const std::string& id, const std::string& fuel, const std::string& unit, const std::string& date,
               const std::string& quantity, const std::string& amount, const std::string& status = "60") {
    Sql("INSERT INTO electronic_invoice_combustibles_conceptos (Id, Company, NombreCombustible, Unidad, Fecha, "
        "Cantidad, Importe, Traslados1Importe, Traslados2Importe, Status_process) VALUES ('" + id + "', 'co1', '" +
        fuel + "', " + unit + ", '" + date + "', " + quantity + ", " + amount + ", 16, 1, " + status + ")");
  }
  std::string Concepts() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Id, COALESCE(Cuota, '-'), COALESCE(Estimulo, '-'), "
                  "COALESCE(Agrupador, '-'), COALESCE(Status_process, '-'), IF(Electronic_Invoice_Acumulado_Id IS "
                  "NULL, '-', 'sum')) ORDER BY Id SEPARATOR ' ') FROM electronic_invoice_combustibles_conceptos");
  }
  // The month is two digits, as in "03", because it is the start of the column names. CONCAT_WS
  // drops NULL values, so the second tax has a COALESCE to keep its place in the text when a job
  // leaves it empty.
  std::string Summary(const std::string& group, int year, const std::string& mm) {
    return Scalar("SELECT CONCAT_WS('/', `" + mm + "_Importe`, `" + mm + "_Traslados1Importe`, COALESCE(`" + mm +
                  "_Traslados2Importe`, '-'), `" + mm + "_Cantidad`, `" + mm +
                  "_Estimulo`) FROM electronic_invoice_combustibles_acumulado WHERE Company = 'co1' AND "
                  "NombreCombustible = '" + group + "' AND `Año` = " + std::to_string(year));
  }
};

TEST_F(Fuel, StimulusOfAConceptByItsUnitAndDay) {
  // With 10 litres, a quota of 0.3 gives 3 and one of 0.25 gives 2.5. The time of day does not
  // matter, and an empty or NULL unit counts as litres. 'LTR' is answered with OK but nothing is
  // computed. A day without a quota gives an error and leaves the concept as it was, still at 60.
  struct Case {
    const char* id;
    const char* unit;  // SQL literal
    const char* date;
    const char* answer;
    const char* expected;  // Id/Cuota/Estimulo/Agrupador/Status/summary
  } cases[] = {
      {"litros", "'Litros'", "2023-03-10 08:00:00", "OK", "litros/0.3000/3.0000/-/60/-"},
      {"c01", "'01'", "2023-03-10", "OK", "c01/0.3000/3.0000/-/60/-"},
      {"empty", "''", "2023-03-15", "OK", "empty/0.2500/2.5000/-/60/-"},
      {"nul", "NULL", "2023-03-15", "OK", "nul/0.2500/2.5000/-/60/-"},
      {"ltr", "'LTR'", "2023-03-10", "OK", "ltr/-/-/-/60/-"},
      {"noquota", "'Litros'", "2023-03-11", "Error: No recs sat_estimulos_fiscales_cuotas", "noquota/-/-/-/60/-"},
  };
  for (const Case& c : cases) {
    Concept(c.id, "MAGNA", c.unit, c.date, "10", "200");
    EXPECT_EQ(process_.CalculaEstimuloCombustible(c.id), c.answer) << c.id;
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('/', Id, COALESCE(Cuota, '-'), COALESCE(Estimulo, '-'), COALESCE(Agrupador, "
                     "'-'), Status_process, '-') FROM electronic_invoice_combustibles_conceptos WHERE Id = '" +
                     std::string(c.id) + "'"),
              c.expected);
  }
  // The diesel variant also writes the group DIESEL, here even on a concept whose fuel is MAGNA.
  EXPECT_EQ(process_.CalculaEstimuloDiesel("litros"), "OK");
  EXPECT_EQ(Scalar("SELECT Agrupador FROM electronic_invoice_combustibles_conceptos WHERE Id = 'litros'"), "DIESEL");
  EXPECT_EQ(process_.CalculaEstimuloDiesel("ltr"), "OK");  // not litres: keeps its group
  EXPECT_EQ(Scalar("SELECT COALESCE(Agrupador, '-') FROM electronic_invoice_combustibles_conceptos WHERE Id = 'ltr'"),
            "-");
  EXPECT_EQ(process_.CalculaEstimuloCombustible("missing"), "Error: No recs");
}

TEST_F(Fuel, SummariesAddEachComputedConceptOnceByGroupYearAndMonth) {
  // m1 and m2 share a month, with stimuli 0.3 × 10 = 3 and 0.25 × 4 = 1. m3 belongs to another
  // year and month and must land in a summary of its own.
  Concept("m1", "MAGNA", "'Litros'", "2023-03-10", "10", "200");
  Concept("m2", "MAGNA", "'Litros'", "2023-03-15", "4", "80");
  Concept("m3", "MAGNA", "'Litros'", "2024-04-02", "2", "40");
  Concept("m4", "MAGNA", "'Litros'", "2023-03-11", "1", "20");  // no quota for its day yet
  Concept("p1", "PREMIUM", "'Litros'", "2023-03-10", "1", "20");  // listed with White_List 0
  QueueRow("sum", "'CFDIsUpdateSumarizadoCombustibles'");
  // The answer is "Pending" because m4 and p1 stay at 60. What could be computed is already in the
  // summaries by then.
  EXPECT_EQ(process_.CFDIs_Update_SumarizadoComplementoGasolina("sum"), "Pending");
  EXPECT_EQ(Concepts(),
            "m1/0.3000/3.0000/G1/0/sum m2/0.2500/1.0000/G1/0/sum m3/0.5000/1.0000/G1/0/sum m4/-/-/-/60/- "
            "p1/-/-/-/60/-");
  // March holds m1 and m2: amounts 200 + 80, taxes 16 + 16 and 1 + 1, litres 10 + 4, stimulus 3 +
  // 1.
  EXPECT_EQ(Summary("G1", 2023, "03"), "280.0000/32.0000/2.0000/14.0000/4.0000");
  EXPECT_EQ(Summary("G1", 2024, "04"), "40.0000/16.0000/1.0000/2.0000/1.0000");
  // A later call adds the concept whose stimulus failed, once it can be computed.
  EXPECT_EQ(process_.CFDIs_Update_SumarizadoComplementoGasolina("sum"), "Pending");
  // The same figures after a second call show that concepts at 0 are not added again.
  EXPECT_EQ(Summary("G1", 2023, "03"), "280.0000/32.0000/2.0000/14.0000/4.0000");
  Sql("INSERT INTO sat_estimulos_fiscales_cuotas (Id, Company, Fecha, Cuota_Disminuida) VALUES "
      "('q5', 'co1', '2023-03-11', 1)");
  EXPECT_EQ(process_.CFDIs_Update_SumarizadoComplementoGasolina("sum"), "Pending");
  // m4 adds 20 to the amount, 16 and 1 to the taxes, 1 litre and a stimulus of 1 × 1.
  EXPECT_EQ(Summary("G1", 2023, "03"), "300.0000/48.0000/3.0000/15.0000/5.0000");
  // m4 has been counted by now and p1 is the last concept at 60, so removing it leaves nothing to
  // wait for.
  Sql("DELETE FROM electronic_invoice_combustibles_conceptos WHERE Id = 'p1'");
  process_.Execute_Bulk();  // nothing pending: OK and the row is closed
  EXPECT_EQ(RowState("sum"), std::string("70|OK|") + kNow);
}

TEST_F(Fuel, ConceptsFromInvoiceLines) {
  // A fuel account statement inside an invoice, recognised by its ecc11 node. The invoice that
  // carries it is seeded with the code "cce11", which the command must correct to "ecc11".
  const std::string complement =
      "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\"><cfdi:Complemento>"
      "<ecc11:EstadoDeCuentaCombustible xmlns:ecc11=\"http://www.sat.gob.mx/EstadoDeCuentaCombustible\"/>"
      "</cfdi:Complemento></cfdi:Comprobante>";
  ASSERT_EQ(session_.InsertRow("electronic_invoice", {{"Id", "i1"}, {"Company", "co1"}, {"Type_Code", "ECfdi33InR"},
                                                      {"DateTime", Value::DateTime(*EncodeDate(2023, 3, 10))},
                                                      {"Sender_TaxId", "GAS010101AAA"}, {"XML", "<x/>"}}),
            "OK");
  ASSERT_EQ(session_.InsertRow("electronic_invoice", {{"Id", "i2"}, {"Company", "co1"}, {"Type_Code", "ECfdi33InR"},
                                                      {"DateTime", Value::DateTime(*EncodeDate(2023, 3, 12))},
                                                      {"Sat_Complemento", "cce11"}, {"XML", complement}}),
            "OK");
  // Cubic metres become litres: 2.5 of 'M3' give 2500. l2 says 'pieza' but its SAT unit key is
  // 'mtq', so 1 gives 1000, and small letters are accepted. 'LTR' is rewritten as 'Litros', the
  // spelling for which the stimulus is computed. AGUA and PREMIUM have no usable white list entry
  // for co1 and give no concept.
  Sql("INSERT INTO electronic_invoice_detail (Id, Company, Electronic_Invoice_Id, Line, Description, Unidad, "
      "SAT_ClaveUnidad, Cantidad, ValorUnitario, Importe, Impuestos_Traslado1_Importe, Impuestos_Traslado2_Importe, "
      "Status_process) VALUES "
      "('l1', 'co1', 'i1', 1, 'DIESEL', 'M3', NULL, 2.5, 20, 50000, 8000, 100, 60), "
      "('l2', 'co1', 'i1', 2, 'DIESEL', 'pieza', 'mtq', 1, 20, 20000, 3200, 0, 60), "
      "('l3', 'co1', 'i1', 3, 'MAGNA', 'LTR', 'LTR', 3, 22, 66, 10.56, 0, 60), "
      "('l4', 'co1', 'i1', 4, 'AGUA', 'pieza', NULL, 1, 10, 10, 0, 0, 60), "
      "('l5', 'co1', 'i1', 5, 'PREMIUM', 'LTR', NULL, 1, 25, 25, 4, 0, 60), "
      "('l6', 'co1', 'i2', 1, 'DIESEL', 'LTR', NULL, 5, 20, 100, 16, 0, 60)");
  // The error does not undo the good lines: l1 to l3 get their concepts all the same. The second
  // call gives the same answer and must not add them again.
  EXPECT_EQ(process_.CFDIs_Update_SumarizadoGasolinaInvoiceDetail("i1"), "Error: Falta lista blanca");
  EXPECT_EQ(process_.CFDIs_Update_SumarizadoGasolinaInvoiceDetail("i1"), "Error: Falta lista blanca");  // again
  // i2 holds the fuel complement, so its DIESEL line gives no concept although the fuel is listed.
  EXPECT_EQ(process_.CFDIs_Update_SumarizadoGasolinaInvoiceDetail("i2"), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Line, NombreCombustible, Cantidad, Unidad, Importe, "
                   "Traslados1Importe, Agrupador, Type_Code, RFC, DATE(Fecha), DATE(Fecha_UUID)) ORDER BY Line "
                   "SEPARATOR ' ') FROM electronic_invoice_combustibles_conceptos"),
            "1/DIESEL/2500.0000/Litros/50000.0000/8000.0000/DIESEL/Concepto/GAS010101AAA/2023-03-10/2023-03-10 "
            "2/DIESEL/1000.0000/Litros/20000.0000/3200.0000/DIESEL/Concepto/GAS010101AAA/2023-03-10/2023-03-10 "
            "3/MAGNA/3.0000/Litros/66.0000/10.5600/G1/Concepto/GAS010101AAA/2023-03-10/2023-03-10");
  EXPECT_EQ(Scalar("SELECT Sat_Complemento FROM electronic_invoice WHERE Id = 'i2'"), "ecc11");
  // The six lines began at 60, so a sum of 0 means none is left to do, not even those that gave no
  // concept.
  EXPECT_EQ(Scalar("SELECT SUM(Status_process) FROM electronic_invoice_detail"), "0");
}

TEST_F(Fuel, MonthlyDieselJobRunsItsStagesToTheTotals) {
  for (auto [id, date] : {std::pair{"i1", "2023-03-10"}, std::pair{"i2", "2023-03-15"}})
    Sql(std::string("INSERT INTO electronic_invoice (Id, Company, Type_Code, DateTime, Status_Process, XML) VALUES "
                    "('") + id + "', 'co1', 'ECfdi33InR', '" + date + "', 0, '<x/>')");
  // i3 falls one day after the month and i4 has another type code. Their lines carry 7 and 9,
  // which would be seen in the totals if either were taken.
  Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, DateTime, Status_Process) VALUES "
      "('i3', 'co1', 'ECfdi33InR', '2023-04-01', 0), ('i4', 'co1', 'ECfdi33In', '2023-03-12', 0)");
  Sql("INSERT INTO electronic_invoice_detail (Id, Company, Electronic_Invoice_Id, Line, Description, Unidad, "
      "Cantidad, Importe, Impuestos_Traslado1_Importe, Impuestos_Traslado2_Importe) VALUES "
      "('l1', 'co1', 'i1', 1, 'DIESEL', 'M3', 2.5, 50000, 8000, 100), "
      "('l2', 'co1', 'i2', 1, 'DIESEL', 'Litros', 100, 2000, 320, 5), "
      "('l3', 'co1', 'i3', 1, 'DIESEL', 'Litros', 7, 7, 7, 7), ('l4', 'co1', 'i4', 1, 'DIESEL', 'Litros', 9, 9, 9, 9)");
  QueueRow("job", "'Calcula_Cuotas_Combustibles'", "'2023'", "'3'");
  std::vector<std::string> stages;
  // One call does one stage, so the job needs four. Parameters_9 is empty at first and then names
  // the stage the next call has to run, which is why the last two entries show the same name with
  // Status 10 and 70.
  for (int run = 0; run < 4; ++run) {
    process_.Execute_Bulk();
    stages.push_back(Scalar("SELECT CONCAT_WS('/', CAST(Status AS SIGNED), COALESCE(Parameters_9, '-')) FROM "
                            "process WHERE Id = 'job'"));
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"10/Cambia_status_Calcula_Cuotas", "10/Calcula_Cuotas",
                                              "10/Sumariza_periodos", "70/Sumariza_periodos"}));
  EXPECT_EQ(RowState("job"), std::string("70|OK|") + kNow);
  // Litres are 2500 + 100 = 2600 and the stimulus is 2500 × 0.3 + 100 × 0.25 = 775. The amount is
  // 50000 + 2000 and the first tax 8000 + 320. The second tax stays NULL in this job, although the
  // lines have 100 and 5.
  const std::string totals = "52000.0000/8320.0000/-/2600.0000/775.0000";
  EXPECT_EQ(Summary("DIESEL", 2023, "03"), totals);
  // The totals stage run again sets the same month, it does not add.
  Sql("UPDATE process SET Status = 10 WHERE Id = 'job'");
  // Parameters_9 still names the totals stage, so setting the row back to 10 repeats that stage
  // and not the whole job.
  process_.Execute_Bulk();
  EXPECT_EQ(Summary("DIESEL", 2023, "03"), totals);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice_combustibles_acumulado"), "1");
}

TEST_F(Fuel, TheMonthIsCheckedBeforeAColumnNameIsBuilt) {
  // A column name cannot be bound as a parameter, so the month has to be proved a number from 1 to
  // 12 before it goes into the statement. Both 13 and the text with a backtick are refused with
  // the same message.
  QueueRow("m13", "'Calcula_Cuotas_Combustibles'", "'2023'", "'13'");
  QueueRow("drop", "'Calcula_Cuotas_Combustibles'", "'2023'", "'3`; DROP TABLE process; --'");
  QueueRow("stage", "'Calcula_Cuotas_Combustibles'", "'2023'", "'3'");
  // A stage name that the job does not know ends the row with an error, so it is not taken for a
  // fresh start.
  Sql("UPDATE process SET Parameters_9 = 'Otra' WHERE Id = 'stage'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("m13"), std::string("9|Error: Año o mes inválido|") + kNow);
  EXPECT_EQ(RowState("drop"), std::string("9|Error: Año o mes inválido|") + kNow);
  EXPECT_EQ(RowState("stage"), std::string("9|Error: Etapa desconocida|") + kNow);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice_combustibles_acumulado"), "0");
}

}  // namespace
}  // namespace brulon::test
