// The in-box action queue against a scratch company database: drafts with
// their folio, unique id and type code, cancellation requests, the credit
// note routing, the retries of queue 1, the statuses and batch size it
// takes, and queues 2 and 3.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/service_log.h"
#include "base/strings.h"
#include "inbox_queue_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// A 3.3 CFDI INI; `extra` lines go to the end of [Comprobante].
std::string Ini33(const std::string& serie, const std::string& folio, const std::string& extra = "",
                  const std::string& extras = "") {
  // extra has to end in a line break, or [Emisor] would be glued to its last line. [Extras] closes
  // the text, so lines a caller appends to the result belong to that section as well; the credit
  // note test relies on this.
  return "[Comprobante]\r\nVersion=3.3\r\nSerie=" + serie + "\r\nFolio=" + folio +
         "\r\nFecha=2026-12-15T08:00:00\r\nTipoDeComprobante=I\r\n" + extra + "[Emisor]\r\nRfc=AAA010101AAA\r\n" +
         "[Extras]\r\n" + extras;
}

// An EXT1 text: header fields by number (191 of them), one concept, and a tax
// block that opens with an RE record.
std::string Ext1WithRetentionFirst() {
  std::vector<std::string> header(191);
  header[0] = "~F-100";
  header[2] = "AAA010101AAA";
  header[25] = "2.0";
  header[26] = "B";
  header[29] = "2026-12-15";
  header[30] = "08:00:00";
  header[55] = "116.00";
  header[190] = "ingreso";
  std::string text;
  // The separator is left out while text is still empty, which works because field 0 has a value.
  // With an empty field 0, the empty fields after it would add no | either, and the later fields
  // would shift. The concept line below depends on item[0] in the same way.
  for (const std::string& field : header) text += (text.empty() ? "" : "|") + field;
  std::vector<std::string> item(53);
  item[0] = "Tornillo";
  item[1] = "1";
  item[4] = "100";
  std::string line;
  for (const std::string& field : item) line += (line.empty() ? "" : "|") + field;
  // C2 AC is ¬ in UTF-8 and opens both records after the header. The hex escape ends at R because
  // R is no hex digit; a record name starting with A to F would be read as part of the escape.
  return text + "\r\n\xC2\xAC" + line + "\r\n\xC2\xACRE|IVA|16.00|16\r\n";
}

const std::string kNoInvoice = "Error: No se encuentra la factura a cancelar";

class InboxQueue : public InboxQueueTest {
 protected:
  // With several drafts in the table the lowest Id is read, whatever the order of creation, so a
  // test that holds two drafts names the one it means through where.
  std::string Draft(const std::string& column, const std::string& where = "1 = 1") {
    return Scalar("SELECT " + column + " FROM electronic_invoice WHERE " + where + " ORDER BY Id LIMIT 1");
  }
  std::string Execute(const std::string& id, const std::string& layout, const std::string& text) {
    InboxRow(id, "CFDCreate", layout, text);
    return process_.Execute(id);
  }
};

// A draft the database refuses ends its row with the fixed text; the cause
// is in the service log with the row's Id, and the next row still runs.
TEST_F(InboxQueue, ARefusedDraftLogsItsCause) {
  // The refused row is a minute older than the other, so it runs first, and the 70 of the second
  // row shows that the batch went on after the failure.
  InboxRow("refused", "CFDCreate", "Ini1", Ini33("A", "7"));
  InboxRow("next", "CFDCreate", "Ini1", Ini33("A", "8"), 10, 1);
  // Source_Id holds the in-box row's Id, so the trigger stops this one draft and lets the next
  // pass.
  Sql("CREATE TRIGGER draft_refused BEFORE INSERT ON electronic_invoice FOR EACH ROW IF NEW.Source_Id = 'refused' "
      "THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'draft refused here'; END IF");
  const auto log = temp_.Path() / "service.log";
  OpenServiceLog(log);
  process_.Execute_Bulk();
  CloseServiceLog();
  // Dropped before the checks: the ASSERT below leaves the test when it fails, and the trigger
  // would stay on the table.
  Sql("DROP TRIGGER draft_refused");
  EXPECT_EQ(Row("refused", "CONCAT_WS('|', Status, Last_Status)"), "9|Error: Except ExecutePostCFDI_Draft");
  EXPECT_EQ(Row("next", "Status"), "70");
  const std::string text = ReadFile(log);
  const size_t line = text.find("ExecutePostCFDI_Draft row refused (entity ent1): Except ExecutePostCFDI_Draft: ");
  ASSERT_NE(line, std::string::npos) << text;
  EXPECT_NE(text.find("draft refused here", line), std::string::npos) << text;
}

TEST_F(InboxQueue, AutoFolioIsTakenFromTheSeriesInTheDraftsTransaction) {
  Sql("INSERT INTO series (Id, Company, Serie, Next_Number) VALUES ('sA', 'co1', 'A', 41), ('sA2', 'co2', 'A', 7)");
  ASSERT_EQ(Execute("r1", "Ini1", Ini33("A", "*AUTO*")), "OK");
  // Next_Number went from 41 to 42 and the draft got Folio=42. The counter is raised first and the
  // new value is used, so the column holds the last folio given out. The 7 of co2 stays, since the
  // series is looked up by company too.
  EXPECT_EQ(Scalar("SELECT Next_Number FROM series WHERE Id = 'sA'"), "42");
  EXPECT_EQ(Scalar("SELECT Next_Number FROM series WHERE Id = 'sA2'"), "7");
  const std::string ini = Draft("Source_Text");
  EXPECT_NE(ini.find("Folio=42\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Fecha=2026/12/15T08:00:00\r\n"), std::string::npos) << ini;
  EXPECT_EQ(Draft("CONCAT_WS('|', Unique_Id, Type_Code, Source_Type, Source_Id, Status, Last_Status, Company)"),
            "A42|ECfdi33In|File|r1|10|OK|co1");

  // [Extras] status 0 takes no number.
  Sql("DELETE FROM electronic_invoice");
  // status=0 stands in [Extras] here and still gives a draft. The same line in [Comprobante] asks
  // for a cancellation, as CancellationRequests shows.
  ASSERT_EQ(Execute("r2", "Ini1", Ini33("A", "*AUTO*", "IdUnico=K1\r\n", "status=0\r\n")), "OK");
  EXPECT_EQ(Scalar("SELECT Next_Number FROM series WHERE Id = 'sA'"), "42");
  EXPECT_NE(Draft("Source_Text").find("Folio=*AUTO*"), std::string::npos);

  // A refused draft gives its folio back; a series the company lacks keeps *AUTO*.
  Sql("DELETE FROM electronic_invoice");
  // The fixed IdUnico makes r3 and r4 collide; with ids formed from the folio they would be A43
  // and A44, and r4 would not be refused. The counter still reads 43 after r4, so the refused
  // draft leaves no gap.
  ASSERT_EQ(Execute("r3", "Ini1", Ini33("A", "*AUTO*", "IdUnico=K2\r\n")), "OK");
  EXPECT_EQ(Scalar("SELECT Next_Number FROM series WHERE Id = 'sA'"), "43");
  EXPECT_EQ(Execute("r4", "Ini1", Ini33("A", "*AUTO*", "IdUnico=K2\r\n")), "Error: Ya existe previamente EnProceso");
  EXPECT_EQ(Scalar("SELECT Next_Number FROM series WHERE Id = 'sA'"), "43");
  ASSERT_EQ(Execute("r5", "Ini1", Ini33("Z", "*AUTO*", "IdUnico=K3\r\n")), "OK");
  EXPECT_NE(Draft("Source_Text", "Unique_Id = 'K3'").find("Folio=*AUTO*"), std::string::npos);
}

TEST_F(InboxQueue, UniqueIdDatesAndTypeCodes) {
  ASSERT_EQ(Execute("r1", "INI1", Ini33("B", "7")), "OK");
  EXPECT_EQ(Draft("Unique_Id"), "B7");

  // *auto* in any case and an empty Fecha take the present time.
  for (const std::string fecha : {"*auto*", ""}) {
    SCOPED_TRACE(fecha);
    // Both rounds end in unique id B8, so without this the second draft would be refused as
    // EnProceso.
    Sql("DELETE FROM electronic_invoice");
    std::string ini = StringReplaceAll(Ini33("B", "8"), "Fecha=2026-12-15T08:00:00", "Fecha=" + fecha);
    ASSERT_EQ(Execute("d" + fecha, "ini1", ini), "OK");
    EXPECT_NE(Draft("Source_Text").find("Fecha=2026/12/15T09:30:00\r\n"), std::string::npos) << Draft("Source_Text");
  }

  struct Case {
    std::string version, type, retentions, code;
  };
  const std::vector<Case> cases = {
      {"4.0", "ingreso", "", "ECfdi40In"}, {"4.0", " i ", "", "ECfdi40In"},  {"4.0", "E", "", "ECfdi40Eg"},
      {"4.0", "T", "", "ECfdi40Tr"},       {"4.0", "n", "", "ECfdi40No"},    {"4.0", "P", "", "ECfdi40Pa"},
      {"4.0", "X", "", "ECfdi40*"},        {"4.0", "I", "1.0", "ECfdiRet"},  {" 3.3 ", "E", "", "ECfdi33Eg"},
      {"3.3", "I", "1.0", "ECfdiRet"},     {"3.2", "Ingreso", "", "ECfdi32In"}, {"2.2", "EGRESO", "", "ECfdi32Eg"},
      {"3.2", "traslado", "", "ECfdi32Tr"}, {"3.2", " ingreso", "", "ECfdi32*"}, {"3.2", "I", "1.0", "ECfdi32*"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InboxTypeCode(c.version, c.type, c.retentions), c.code) << c.version << " " << c.type;
}

TEST_F(InboxQueue, ThreePointThreeAutofillWhenSwitchedOn) {
  const std::string ini = Ini33("F", "1", "FormaPago=\r\n");
  ASSERT_EQ(Execute("off", "INI1", ini), "OK");
  EXPECT_NE(Draft("Source_Text").find("FormaPago=\r\n"), std::string::npos);
  // The second row uses folio 2 because F1 is already taken by the first draft.
  Parameters("[processInBox_SendToEInvoice]\r\nCFDI33_Autofill_values=TRUE\r\nFormaPago=03\r\n");
  ASSERT_EQ(Execute("on", "INI1", Ini33("F", "2", "FormaPago=\r\n")), "OK");
  EXPECT_NE(Draft("Source_Text", "Unique_Id = 'F2'").find("FormaPago=03\r\n"), std::string::npos)
      << Draft("Source_Text", "Unique_Id = 'F2'");
}

TEST_F(InboxQueue, AVersionTwoTwoIniReadsItsIdFromExtrasAndIsNotConverted) {
  // The two IdUnico lines tell the sections apart: a 2.2 text takes X22 from [Extras], while the
  // 3.3 texts above take theirs from [Comprobante]. The type code is that of 3.2 although the
  // stored text keeps Version=2.2.
  const std::string ini =
      "[Comprobante]\r\nVersion=2.2\r\nSerie=S\r\nFolio=3\r\nFecha=2026-12-15T08:00:00\r\nTipoDeComprobante=ingreso\r\n"
      "IdUnico=NOT-THIS\r\n[Extras]\r\nIdUnico=X22\r\n";
  ASSERT_EQ(Execute("r1", "Ini1", ini), "OK");
  EXPECT_EQ(Draft("CONCAT_WS('|', Unique_Id, Type_Code)"), "X22|ECfdi32In");
  EXPECT_NE(Draft("Source_Text").find("Version=2.2"), std::string::npos);
}

TEST_F(InboxQueue, AThreePointTwoIniBecomesAFilledThreePointThreeDraft) {
  // CFDI33_Autofill_values is not set, and the keys are still filled in: a document converted from
  // 3.2 does not need the switch that a 3.3 INI needs.
  Parameters("[processInBox_SendToEInvoice]\r\nLugarExpedicion=64000\r\nFormaPago=03\r\nMetodoPago=PUE\r\n"
             "RegimenFiscal=601\r\nUsoCFDI=G03\r\nClaveProdServ=01010101\r\nClaveUnidad=H87\r\n");
  const std::string ini32 =
      "[Comprobante]\r\nVersion=3.2\r\nSerie=A\r\nFolio=17\r\nFecha=2026-12-15T09:00:00\r\nSubtotal=100\r\n"
      "Descuento=0\r\nTipoCambio=1\r\nMoneda=MXN\r\nTipoDeComprobante=ingreso\r\nTotal=116.00\r\n"
      "[Emisor]\r\nRfc=AAA010101AAA\r\nNombre=Emisora\r\n[Receptor]\r\nRfc=XAXX010101000\r\nNombre=Publico\r\n"
      "[Concepto1]\r\nCantidad=1\r\nUnidad=Pieza\r\nDescripcion=Tornillo\r\nValorUnitario=100\r\nImporte=100\r\n"
      "[ImpuestoTraslado1]\r\nImpuesto=IVA\r\nTasa=16\r\nImporte=16.00\r\n[Extras]\r\nidUnico=U-32\r\n";
  ASSERT_EQ(Execute("r1", "INI1", ini32), "OK");
  EXPECT_EQ(Draft("CONCAT_WS('|', Unique_Id, Type_Code)"), "U-32|ECfdi33In");
  const std::string ini = Draft("Source_Text");
  EXPECT_NE(ini.find("Version=3.3"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ClaveUnidad=H87"), std::string::npos) << ini;
  EXPECT_NE(ini.find("LugarExpedicion=64000"), std::string::npos) << ini;

  // A conversion's failure is the row's answer, never a draft's INI.
  Sql("DELETE FROM electronic_invoice");
  const std::string ieps = StringReplaceAll(ini32, "Impuesto=IVA\r\nTasa=16\r\nImporte=16.00",
                                            "Impuesto=IEPS\r\nTasa=8\r\nImporte=8.00");
  // The name after the colon is the tax that stopped the conversion. The table was emptied first,
  // so a count of 0 means that this row stored no draft.
  EXPECT_EQ(Execute("r2", "INI1", ieps), "Error al crear archivo In133: IEPS");
  EXPECT_EQ(Count("electronic_invoice"), "0");
}

TEST_F(InboxQueue, TheDemoDatFileBecomesAFilledDraft) {
  Parameters("[processInBox_SendToEInvoice]\r\nLugarExpedicion=64000\r\nFormaPago=03\r\nMetodoPago=PUE\r\n"
             "RegimenFiscal=601\r\nUsoCFDI=G03\r\nClaveProdServ=01010101\r\nClaveUnidad=H87\r\n");
  // Binary mode keeps the line ends as they are in the file. A file that can't be opened gives an
  // empty text without an error of its own, so check the path first when this test fails.
  std::ifstream file(std::string(BRULON_SOURCE_DIR) + "/db/demo/invoice_dat.dat", std::ios::binary);
  std::stringstream dat;
  dat << file.rdbuf();
  InboxRow("dat", "CFDCreate", "Dat", dat.str());
  process_.Execute_Bulk();
  EXPECT_EQ(Row("dat", "CONCAT_WS('|', Status, Last_Status)"), "70|OK");
  EXPECT_EQ(Draft("CONCAT_WS('|', Unique_Id, Type_Code, Status)"), "DAT501|ECfdi33In|10");
  const std::string ini = Draft("Source_Text");
  // Searching for the line end as well keeps Folio=501 from matching a longer number such as 5010.
  for (const char* line : {"Version=3.3", "Folio=501", "Fecha=2026/12/15T09:30:00", "ClaveProdServ=01010101",
                           "Total=580.00", "LugarExpedicion=64000"})
    EXPECT_NE(ini.find(std::string(line) + "\r\n"), std::string::npos) << line << "\n" << ini;
}

TEST_F(InboxQueue, ExtLayoutsWithTheirIssuer) {
  // LugarExpedicion is expected as State, a comma and Country, and RegimenFiscal1 as Tax_Regimen.
  // Neither value is in the EXT1 text, so both come from this row.
  Sql("UPDATE legal_entities SET Tax_Id = 'AAA010101AAA', State = 'Nuevo Leon', Country = 'Mexico', "
      "Tax_Regimen = '612' WHERE Id = 'co1'");
  ASSERT_EQ(Execute("e1", "EXT1", Ext1WithRetentionFirst()), "OK");
  EXPECT_EQ(Draft("CONCAT_WS('|', Unique_Id, Type_Code)"), "BF-100|ECfdi32In");
  const std::string ini = Draft("Source_Text");
  EXPECT_NE(ini.find("[ImpuestoTraslado1]\r\nImporte=16.00\r\nTasa=16\r\nImpuesto=IVA\r\n"), std::string::npos)
      << ini;
  EXPECT_NE(ini.find("LugarExpedicion=Nuevo Leon, Mexico\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("RegimenFiscal1=612\r\n"), std::string::npos) << ini;

  // EXT3 (any case) is always 3.2, so it is converted and filled.
  Sql("DELETE FROM electronic_invoice");
  // The text is the same as that of e1, so the change of type code from ECfdi32In to ECfdi33In
  // comes from the layout name alone.
  ASSERT_EQ(Execute("e3", "ext3", Ext1WithRetentionFirst()), "OK");
  EXPECT_EQ(Draft("Type_Code"), "ECfdi33In");
  EXPECT_NE(Draft("Source_Text").find("Version=3.3\r\n"), std::string::npos);
}

TEST_F(InboxQueue, Ext2WithTheFieldMapOfItsDatabaseSection) {
  Parameters("[EXT2]\r\n##(InicioDetalle)##\r\nCantidad=1,5\r\nDescripcion=6,25\r\nValorUnitario=26,35\r\n"
             "Importe=36,45\r\n");
  std::string line(45, ' ');
  // The map gives the first and last column of a field, counted from 1, so columns 1, 6, 26 and 36
  // are string offsets 0, 5, 25 and 35. Each replacement is as long as the blanks it covers, which
  // keeps the line at 45 characters; another count would push the later fields out of their
  // columns.
  line.replace(0, 1, "3").replace(5, 8, "Tornillo").replace(25, 5, "10.00").replace(35, 5, "30.00");
  const std::string ext2 = "#InicioComprobante\r\n:folio=5\r\n:serie=E\r\n:fecha=2026-12-15T09:00:00\r\n"
                           ":SubTotal=30.00\r\n:Total=30.00\r\n:TipodeComprobante=ingreso\r\n"
                           "#Emisor\r\n:Rfc=AAA010101AAA\r\n#InicioDetalle\r\ncolumnas\r\nD=" + line +
                           "\r\n#FinDetalle\r\n";
  ASSERT_EQ(Execute("x", "EXT2", ext2), "OK");
  const std::string ini = Draft("Source_Text");
  EXPECT_EQ(Draft("CONCAT_WS('|', Unique_Id, Type_Code)"), "E5|ECfdi33In");
  EXPECT_NE(ini.find("Descripcion=Tornillo\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("*sat_cfd_version*"), std::string::npos) << ini;
}

TEST_F(InboxQueue, LayoutsAndEmptyFiles) {
  EXPECT_EQ(Execute("x1", "XML", "<cfdi/>"), "Error, archivo vacío o con errores");
  EXPECT_EQ(Execute("x2", "Ini1", ""), "Error, archivo vacío o con errores");
  // EXT1 gets further with an empty text than Ini1 does: it fails on the empty date, and the
  // answer then carries the exception's class and message.
  EXPECT_EQ(Execute("x5", "Ext1", ""), "Error: invalid_argument EXT1: '' is not a valid date");
  EXPECT_EQ(Execute("x3", "DAT", "no es un DAT"), "Error, archivo vacío o con errores");
  EXPECT_EQ(process_.Execute("missing"), "Error, archivo vacío o con errores");
  // A date that is no date and time fails the row with its class and message.
  std::string bad = StringReplaceAll(Ini33("B", "9"), "2026-12-15T08:00:00", "2026-13-45T08:00:00");
  EXPECT_EQ(Execute("x4", "INI1", bad), "Error: invalid_argument '2026-13-45T08:00:00' is not a valid date and time");
}

TEST_F(InboxQueue, DraftsOfOneUniqueId) {
  ASSERT_EQ(Execute("r1", "INI1", Ini33("C", "1")), "OK");
  const std::string first = Draft("Id");
  EXPECT_EQ(Execute("r2", "INI1", Ini33("C", "1")), "Error: Ya existe previamente EnProceso");

  // A draft at 9 does not block its unique id. It is replaced, not updated: one row is left, with
  // a new Id and the new Source_Id.
  Sql("UPDATE electronic_invoice SET Status = 9, Last_Status = 'Error: PAC'");
  ASSERT_EQ(Execute("r3", "INI1", Ini33("C", "1")), "OK");
  EXPECT_EQ(Count("electronic_invoice"), "1");
  EXPECT_NE(Draft("Id"), first);
  EXPECT_EQ(Draft("CONCAT_WS('|', Status, Last_Status, Source_Id)"), "10|OK Reintentamos|r3");

  struct Case {
    const char* statuses;  // of the rows with unique id C1
    std::string answer;
  };
  // A single row at 70, 15 or 75 is answered as Generado, and one at 11 without naming a state.
  // Rows at 70 and 10 together give Varios Regs, but a 9 beside the 70 lets the new draft in.
  const std::vector<Case> cases = {
      {"70", "Error: Ya existe previamente Generado"},
      {"15", "Error: Ya existe previamente Generado"},
      {"75", "Error: Ya existe previamente Generado"},
      {"11", "Error: Ya existe previamente"},
      {"70,10", "Error: Ya existe previamente Varios Regs en electronic_invoice"},
      {"70,9", "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statuses);
    Sql("DELETE FROM electronic_invoice");
    int n = 0;
    for (const std::string& status : SplitByDelimiters(c.statuses, ","))
      Sql("INSERT INTO electronic_invoice (Id, Company, Unique_Id, Status, UUID) VALUES ('e" + std::to_string(++n) +
          "', 'co1', 'C1', " + status + ", '')");
    // The case's place in the vector makes the row Id, c0 to c5. This needs c to be a reference,
    // since a copy would not lie in the vector.
    EXPECT_EQ(Execute("c" + std::to_string(&c - cases.data()), "INI1", Ini33("C", "1")), c.answer);
  }
}

TEST_F(InboxQueue, CancellationRequests) {
  // status=0 goes into [Comprobante] through the third argument, which makes the text a request to
  // cancel unique id C2.
  const std::string cancel = Ini33("C", "2", "status=0\r\n");
  EXPECT_EQ(Execute("r1", "INI1", cancel), kNoInvoice);
  struct Case {
    std::string rows;  // status:uuid of the rows with unique id C2
    std::string answer;
    std::string after;
  };
  // The request moves an invoice from 70 to 15; single rows at 10, 15 and 75 are refused and keep
  // their status. Beside a row at 9, the 70 that carries UUID U1 is still found and moved. Where
  // the UUID is on the row at 9 instead, the answer is Varios Regs and nothing changes.
  const std::vector<Case> cases = {
      {"70:U1", "OK", "15"},
      {"10:", "Error: Status/Cancelación", "10"},
      {"15:U1", "Error: Otro registro EnProceso de cancelación", "15"},
      {"75:U1", "Error: Previamente cancelada", "75"},
      {"9:U0,70:U1", "OK", "9,15"},
      {"70:,9:U1", "Error: Ya existe previamente Varios Regs en electronic_invoice", "70,9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    Sql("DELETE FROM electronic_invoice");
    int n = 0;
    for (const std::string& row : SplitByDelimiters(c.rows, ",")) {
      // An entry needs its colon even with no UUID, as in "10:". Without one, the status and the
      // UUID would both be read as the whole entry.
      const size_t colon = row.find(':');
      Sql("INSERT INTO electronic_invoice (Id, Company, Unique_Id, Status, UUID) VALUES ('e" + std::to_string(++n) +
          "', 'co1', 'C2', " + row.substr(0, colon) + ", '" + row.substr(colon + 1) + "')");
    }
    EXPECT_EQ(Execute("k" + std::to_string(&c - cases.data()), "INI1", cancel), c.answer);
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Status ORDER BY Id) FROM electronic_invoice"), c.after);
  }
  // Another company's invoice of that unique id is not this company's.
  Sql("UPDATE electronic_invoice SET Company = 'co2'");
  EXPECT_EQ(Execute("k9", "INI1", cancel), kNoInvoice);
}

TEST_F(InboxQueue, CreditNotesOfTheRoutingEntities) {
  ServerIni("[BrulonBackEnd]\r\nCreditNoteRoutingEntities=ent0,ent1\r\n");
  const std::string egreso = StringReplaceAll(Ini33("N", "1"), "TipoDeComprobante=I", "TipoDeComprobante=e");
  // Both credit notes have unique id N1, and ExtrasTexto01 decides between them. With "buzon
  // norte" the row ends at 75 and keeps its action; with "norte" it becomes a PSCreate row, back
  // at 10 with a rewritten text. Neither leaves a draft.
  InboxRow("mail", "CFDCreate", "INI1", egreso + "ExtrasTexto01=buzon norte\r\n");
  InboxRow("ps", "CFDCreate", "INI1", egreso + "ExtrasTexto01=norte\r\n", 10, 1);
  InboxRow("inv", "CFDCreate", "INI1", Ini33("N", "2"), 10, 2);
  process_.Execute_Bulk();
  EXPECT_EQ(Row("mail", "CONCAT_WS('|', Status, Last_Status, Action)"), "75|OK NC BUZON|CFDCreate");
  EXPECT_EQ(Row("ps", "CONCAT_WS('|', Status, Last_Status, Action)"), "10|OK PSCreate|PSCreate");
  const std::string stored = Row("ps", "File_Text");
  EXPECT_NE(stored.find("TipoDocumento=SC\r\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("Fecha=2026/12/15T08:00:00\r\n"), std::string::npos) << stored;
  EXPECT_EQ(Row("inv", "Status"), "70");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Unique_Id) FROM electronic_invoice"), "N2");

  // Other entities draft their credit notes.
  ServerIni("[BrulonBackEnd]\r\nCreditNoteRoutingEntities=ent10\r\n"
            "[EntityLists]\r\nCreditNoteRoutingEntities=ent1\r\n");
  // ent10 begins with ent1 and must not match it, and the list under [EntityLists] does not count.
  // The session is the same as before, so the new server.ini takes effect without another login.
  InboxRow("eg", "CFDCreate", "INI1", egreso + "ExtrasTexto01=norte\r\n", 10, 3);
  process_.Execute_Bulk();
  EXPECT_EQ(Row("eg", "Status"), "70");
  EXPECT_EQ(Scalar("SELECT Type_Code FROM electronic_invoice WHERE Unique_Id = 'N1'"), "ECfdi33Eg");
}

TEST_F(InboxQueue, MissingInvoicesAreRetriedEveryHalfHour) {
  const std::string cancel = Ini33("R", "1", "status=0\r\n");
  InboxRow("r1", "CFDCreate", "INI1", cancel);
  InboxRow("r99", "CFDCreate", "INI1", cancel, 12);
  // At 99 the retries are used up: this row ends at 9 and its count stays at 99, while r1 stays at
  // 10, counts 1 and is due 30 minutes after 09:30.
  Sql("UPDATE files_inbox SET Retries = 99 WHERE Id = 'r99'");
  process_.Execute_Bulk();
  EXPECT_EQ(Row("r1", "CONCAT_WS('|', Status, Retries, Next_Retry, Last_Status)"),
            "10|1|2026-12-15 10:00:00|2026/12/15T09:30:00 " + kNoInvoice);
  EXPECT_EQ(Row("r99", "CONCAT_WS('|', Status, Retries, Last_Status)"), "9|99|2026/12/15T09:30:00 " + kNoInvoice);

  // Not due: untouched.
  SetClockForTests(*EncodeDateTime({2026, 12, 15, 9, 59, 0, 0}));
  // The invoice exists before the retry is due. If the 09:59 run took the row, it would end at 70,
  // so 10|1 proves that it was passed over. At 10:00, the exact time of Next_Retry, it is due.
  Sql("INSERT INTO electronic_invoice (Id, Company, Unique_Id, Status, UUID) VALUES ('e1', 'co1', 'R1', 70, 'U')");
  process_.Execute_Bulk();
  EXPECT_EQ(Row("r1", "CONCAT_WS('|', Status, Retries)"), "10|1");
  SetClockForTests(*EncodeDateTime({2026, 12, 15, 10, 0, 0, 0}));
  process_.Execute_Bulk();
  // CONCAT_WS skips NULL without a trace, so COALESCE makes the cleared Next_Retry visible.
  // Success also sets Retries back to 0.
  EXPECT_EQ(Row("r1", "CONCAT_WS('|', Status, Retries, COALESCE(Next_Retry, 'none'), Last_Status)"), "70|0|none|OK");
  EXPECT_EQ(Scalar("SELECT Status FROM electronic_invoice"), "15");
}

TEST_F(InboxQueue, StatusesBatchesAndARowThatFails) {
  // The XML layout ends a row in a known error, so the 9 and its text show which rows were taken:
  // 10 to 13 are, 14 is not.
  for (int status : {10, 11, 12, 13, 14, 9, 70})
    InboxRow("s" + std::to_string(status), "CFDCreate", "XML", "x", status);
  InboxRow("other", "CFDCancel", "XML", "x");
  InboxRow("lower", "cfdcreate", "INI1", Ini33("L", "1"));
  std::string bad = StringReplaceAll(Ini33("B", "9"), "2026-12-15T08:00:00", "2026-12-15T25:00:00");
  // Minus 5 puts this row at 07:55, before the others, so its impossible hour is met first and the
  // rest of the batch has to survive it.
  InboxRow("bad", "CFDCreate", "INI1", bad, 10, -5);
  process_.Execute_Bulk();
  for (int status : {10, 11, 12, 13})
    EXPECT_EQ(Row("s" + std::to_string(status), "CONCAT_WS('|', Status, Last_Status)"),
              "9|Error, archivo vacío o con errores");
  EXPECT_EQ(Row("s14", "Status"), "14");
  EXPECT_EQ(Row("other", "Status"), "10");
  EXPECT_EQ(Row("bad", "Status"), "9");
  EXPECT_EQ(Row("lower", "CONCAT_WS('|', Status, Last_Status)"), "70|OK");

  // 250 rows a cycle, oldest first.
  Sql("DELETE FROM files_inbox");
  // b0 is uploaded at 08:00 and b299 at 12:59, a minute apart, so the order has no ties. Rows from
  // b91 on lie after the frozen 09:30 and are taken all the same.
  for (int i = 0; i < 300; ++i) InboxRow("b" + std::to_string(i), "CFDCreate", "XML", "x", 10, i);
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files_inbox WHERE Status = 9"), "250");
  // Compares the oldest row still waiting with the youngest one done, here b250 against b249.
  EXPECT_EQ(Scalar("SELECT MIN(Upload_DateTime) > (SELECT MAX(Upload_DateTime) FROM files_inbox WHERE Status = 9) "
                   "FROM files_inbox WHERE Status = 10"),
            "1");
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files_inbox WHERE Status = 9"), "300");
}

// The database goes away as a converted row is ended: the row waits
// without counting a retry (its last one would give it up), and the next
// cycle converts it.
TEST_F(InboxQueue, ARowWaitsUncountedWhileTheDatabaseIsAway) {
  // Retries at 98 is the edge: one counted retry would make 99 and end the row at 9, as
  // ConversionQueues shows. The row is expected at 10|98 while the database is away and at 70|98
  // afterwards. The condition on Status fits the update that ends the row; the setup's change of
  // Retries does not meet it.
  ExpectWaitsWhileTheDatabaseIsAway(
      *scratch_, {"a 3.3 INI to fill",
                  [&] {
                    Sql("DELETE FROM files_inbox");
                    InboxRow("fill", "FillSatIni33", "", "[Comprobante]\r\nVersion=3.3\r\nFecha=2026-12-15T09:00:00\r\n");
                    Sql("UPDATE files_inbox SET Retries = 98");
                  },
                  [&] { process_.Execute_Bulk(); }, "files_inbox", "UPDATE",
                  "SELECT CONCAT_WS('|', Status, Retries) FROM files_inbox WHERE Id = 'fill'", "10|98", "70|98",
                  "NEW.Status <> OLD.Status"});
}

TEST_F(InboxQueue, ConversionQueues) {
  const std::string ini32 =
      "[Comprobante]\r\nVersion=3.2\r\nSerie=A\r\nFolio=1\r\nFecha=2026-12-15T09:00:00\r\nSubtotal=100\r\n"
      "TipoDeComprobante=ingreso\r\nTotal=116.00\r\n[Concepto1]\r\nCantidad=1\r\nImporte=100\r\n"
      "[ImpuestoTraslado1]\r\nImpuesto=IVA\r\nTasa=16\r\nImporte=16.00\r\n";
  const std::string ieps = StringReplaceAll(ini32, "Impuesto=IVA", "Impuesto=IEPS");
  InboxRow("good", "Ini32To33", "", ini32);
  InboxRow("ieps", "Ini32To33", "", ieps);
  InboxRow("fill", "FillSatIni33", "", "[Comprobante]\r\nVersion=3.3\r\nFecha=2026-12-15T09:00:00\r\n");
  // A CFDCreate row at 11 would be taken, but the conversion queue leaves this one as it is.
  InboxRow("held", "Ini32To33", "", ini32, 11);
  Parameters("[processInBox_SendToEInvoice]\r\nFormaPago=03\r\n");
  process_.Execute_Bulk();
  EXPECT_EQ(Row("good", "CONCAT_WS('|', Status, Last_Status)"), "70|OK");
  // The result replaces the text in the row itself, whereas a failed conversion, as in the ieps
  // row, keeps the text it was given.
  EXPECT_NE(Row("good", "File_Text").find("Version=3.3"), std::string::npos);
  EXPECT_EQ(Row("ieps", "CONCAT_WS('|', Status, Last_Status)"), "9|Error al crear archivo In133: IEPS");
  EXPECT_EQ(Row("ieps", "File_Text"), ieps);
  EXPECT_EQ(Row("fill", "Status"), "70");
  EXPECT_NE(Row("fill", "File_Text").find("FormaPago=03"), std::string::npos);
  EXPECT_EQ(Row("held", "Status"), "11");

  // A converted text the database refuses ends its row alone, counted, with
  // the reason; the rows after it and the next queue still run. The last
  // retry gives the row up.
  Sql("DELETE FROM files_inbox");
  InboxRow("refused", "Ini32To33", "", ini32);
  InboxRow("next", "Ini32To33", "", ini32, 10, 1);
  InboxRow("fill", "FillSatIni33", "", "[Comprobante]\r\nVersion=3.3\r\nFecha=2026-12-15T09:00:00\r\n");
  // The trigger fires on a change of File_Text alone, so the update that stores the retry count
  // and the reason goes through. Were it to refuse that one too, the row could not record its
  // failure.
  Sql("CREATE TRIGGER inbox_refuses BEFORE UPDATE ON files_inbox FOR EACH ROW IF NEW.Id = 'refused' AND "
      "NEW.File_Text <> OLD.File_Text THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'text refused'; END IF");
  process_.Execute_Bulk();
  EXPECT_EQ(Row("refused", "CONCAT_WS('|', Status, Retries)"), "10|1");
  EXPECT_NE(Row("refused", "Last_Status").find("text refused"), std::string::npos) << Row("refused", "Last_Status");
  EXPECT_EQ(Row("refused", "File_Text"), ini32);
  EXPECT_EQ(Row("next", "CONCAT_WS('|', Status, Last_Status)"), "70|OK");
  EXPECT_EQ(Row("fill", "Status"), "70");
  // The clock has not moved since the first run, yet the row is taken again: there is no half hour
  // wait here as there is for missing invoices. The count goes from 98 to 99, which ends the row
  // at 9 with its text unchanged.
  Sql("UPDATE files_inbox SET Retries = 98 WHERE Id = 'refused'");
  process_.Execute_Bulk();
  Sql("DROP TRIGGER inbox_refuses");
  EXPECT_EQ(Row("refused", "CONCAT_WS('|', Status, Retries)"), "9|99");
  EXPECT_EQ(Row("refused", "File_Text"), ini32);
}

}  // namespace
}  // namespace brulon::test
