// The SAT 69-B list: loaded from the authority's ZIP of CSV files, written
// onto the company's CFDIs, and the company's blacklist of issuers.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "db/process_queue.h"
#include "office/zip_helpers.h"
#include "utilities_fixture.h"

namespace brulon::test {
namespace {

// Serves both sides of the tests: it heads the generated lists, and the wrong-title case expects
// it quoted back inside the error text.
const std::string kTitle = "Listado completo de contribuyentes (Artículo 69-B del CFF)";

// Puts three lines before the taxpayers: an update note, the quoted title and the column names,
// each ended by CRLF. An empty `taxpayers` therefore gives a well-formed list with a heading and
// no data.
std::string ListCsv(const std::string& title, const std::vector<std::string>& taxpayers) {
  std::string csv = "Información actualizada al 1 de marzo,,,\r\n\"" + title + "\",,,\r\nNo,RFC,Nombre,Situación\r\n";
  for (const std::string& row : taxpayers) csv += row + "\r\n";
  return csv;
}

// Each row strains the CSV reading differently: a comma inside quotes and an apostrophe that must
// survive the SQL insert, a line break inside a quoted field, and an accented letter whose bytes
// differ between UTF-8 and Windows-1252.
const std::vector<std::string> kTaxpayers = {
    "1,AAA010101AAA,\"Proveedora O'Hara, S.A.\",Definitivo",
    "2,BBB020202BBB,\"Servicios\r\nPartidos\",Presunto",
    "3,CCC030303CC3,Uno más,Desvirtuado",
};

class Sat69B : public UtilitiesTest {
 protected:
  // The ASSERT leaves only this helper when attaching fails; the calling test is marked failed but
  // runs on.
  void Attach(const std::string& link_id, const std::string& bytes) {
    ASSERT_EQ(AttachFileToRow(session_, link_id, "co1", "lista.zip", bytes), "OK");
  }
  // Flattens the table to RFC=name=status entries. Sorting by RFC makes the text independent of
  // insertion order, and NULL columns show as empty, since CONCAT would otherwise turn the whole
  // entry into NULL.
  std::string List() {
    return GlobalScalar("SELECT GROUP_CONCAT(CONCAT(RFC, '=', COALESCE(Nombre, ''), '=', COALESCE(Situacion_Contribuyente, '')) ORDER BY RFC "
                        "SEPARATOR ';') FROM sat_lista_negra_69b");
  }
  // The expected fields have lost their CSV quotes but keep the comma and the inner CRLF.
  const std::string kLoaded =
      "AAA010101AAA=Proveedora O'Hara, S.A.=Definitivo;BBB020202BBB=Servicios\r\nPartidos=Presunto;"
      "CCC030303CC3=Uno más=Desvirtuado";
};

// The seeded OLD010101AAA row must be gone after the first load. The second case starts from the
// three rows of the first, so an upload that appended would show up there too.
TEST_F(Sat69B, UploadReplacesTheListFromUtf8OrWindows1252) {
  GlobalSql("INSERT INTO sat_lista_negra_69b (Id, RFC) VALUES ('old', 'OLD010101AAA')");
  struct Case {
    const char* name;
    std::string csv;
  } cases[] = {{"utf8", ListCsv(kTitle, kTaxpayers)}, {"cp1252", Utf8ToAnsi(ListCsv(kTitle, kTaxpayers))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("u") + c.name;
    QueueRow(id, "'UploadBlackListSAT69B'");
    // The list is neither the first entry nor at the root of the ZIP, so the upload has to find it
    // among the others.
    Attach(id, WriteZipEntries({{"leeme.txt", "no es lista"}, {"carpeta/Listado_Completo_69-B.csv", c.csv}}));
    process_.Execute_Bulk();
    EXPECT_EQ(RowState(id), std::string("70|OK|") + kNow);
    EXPECT_EQ(List(), kLoaded);
  }
}

TEST_F(Sat69B, BadUploadsLeaveTheListAsItWas) {
  GlobalSql("INSERT INTO sat_lista_negra_69b (Id, RFC, Nombre) VALUES ('old', 'OLD010101AAA', 'x')");
  struct Case {
    const char* id;
    std::string attachment;  // empty: no attachment
    std::string expected;
  } cases[] = {
      {"nozip", "", "Error: Archivo ZIP Inválido"},
      {"notzip", "PK but not a zip", "Error: Archivo ZIP Inválido"},
      {"title", WriteZipEntries({{"l.CSV", ListCsv("Otro listado", kTaxpayers)}}),
       "Error: El archivo no corresponde al \"" + kTitle + "\""},
      {"empty", WriteZipEntries({{"l.csv", ListCsv(kTitle, {})}}), "Error: El archivo no contiene contribuyentes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    QueueRow(c.id, "'UploadBlackListSAT69B'");
    if (!c.attachment.empty()) Attach(c.id, c.attachment);
    EXPECT_EQ(process_.UploadBlackListSAT69B(c.id), c.expected);
    // The seeded row has no status, hence nothing after the last equals sign.
    EXPECT_EQ(List(), "OLD010101AAA=x=");
  }
  // The direct calls above check the answers; this run checks that such an answer also reaches the
  // row, with status 9.
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("nozip"), std::string("9|Error: Archivo ZIP Inválido|") + kNow);
}

TEST_F(Sat69B, MarkFillAndResolutionDates) {
  GlobalSql("INSERT INTO sat_lista_negra_69b (Id, RFC, Situacion_Contribuyente) VALUES "
            "('l1', 'AAA010101AAA', 'Definitivo'), ('l2', 'ZZZ990101ZZZ', 'Presunto')");
  GlobalSql("INSERT INTO sat_lista_negra (Id, rfc, Fecha_resolucion_definitiva) VALUES "
            "('n1', 'AAA010101AAA', '2023-05-06'), ('n2', 'DDD040404DDD', NULL)");
  // i1 and i2 match the list, i3 does too but belongs to co2, i4 carries an earlier mark and an
  // unlisted issuer, i5 has no issuer, i6 is a 4.0 type, and i7 is a received 3.3 type with an
  // unlisted issuer.
  Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, Sender_TaxId, Status_SAT_69B) VALUES "
      "('i1', 'co1', 'ECfdi33InR', 'AAA010101AAA', NULL), ('i2', 'co1', 'ECfdi33In', 'AAA010101AAA', NULL), "
      "('i3', 'co2', 'ECfdi33InR', 'AAA010101AAA', NULL), ('i4', 'co1', 'ECfdi32EgR', 'DDD040404DDD', 'Antes'), "
      "('i5', 'co1', 'ECfdi33InR', '', NULL), ('i6', 'co1', 'ECfdi40InR', 'EEE050505EEE', NULL), "
      "('i7', 'co1', 'ECfdi33EgR', 'FFF060606FFF', NULL)");
  // DDD040404DDD is already blacklisted, so i4 must not add it again, and its date must outlast
  // the NULL resolution date of n2.
  Sql("INSERT INTO electronic_invoice_blacklist (Id, Company, Sender_TaxId, BlackList_Date) VALUES "
      "('b0', 'co1', 'DDD040404DDD', '2020-01-01')");
  QueueRow("mark", "'MarkBlackListSAT69B'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("mark"), std::string("70|OK|") + kNow);
  // Queued only after the bulk run, so that these two commands are first run by the direct calls
  // below.
  QueueRow("fill", "'Fill_BlackList_Table'");
  QueueRow("dates", "'SAT_BlackList_Table'");
  // i2 shows that marking is not limited to the types ending in R, and i4 that an unlisted issuer
  // keeps its old mark.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', COALESCE(Status_SAT_69B, '-')) ORDER BY Id) FROM "
                   "electronic_invoice"),
            "i1=Definitivo,i2=Definitivo,i3=-,i4=Antes,i5=-,i6=-,i7=-");
  // Received 3.x issuers only, once each, whatever ran before.
  EXPECT_EQ(process_.Fill_BlackList_Table("fill"), "OK");
  // The repeat must find the issuers already there and add none.
  EXPECT_EQ(process_.Fill_BlackList_Table("fill"), "OK");
  EXPECT_EQ(process_.SAT_BlackList_Table("dates"), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Sender_TaxId, '=', COALESCE(DATE(BlackList_Date), '-')) ORDER BY "
                   "Sender_TaxId) FROM electronic_invoice_blacklist"),
            "AAA010101AAA=2023-05-06,DDD040404DDD=2020-01-01,FFF060606FFF=-");
}

TEST_F(Sat69B, FailuresAnswerErrorTexts) {
  QueueRow("mark", "'MarkBlackListSAT69B'");
  QueueRow("fill", "'Fill_BlackList_Table'");
  // Without this column both statements fail in the database. The name is put back before the
  // answers are checked.
  Sql("ALTER TABLE electronic_invoice RENAME COLUMN Sender_TaxId TO Sender_TaxId_x");
  const std::string mark = process_.MarkBlackListSAT69B("mark");
  const std::string fill = process_.Fill_BlackList_Table("fill");
  Sql("ALTER TABLE electronic_invoice RENAME COLUMN Sender_TaxId_x TO Sender_TaxId");
  // The marking answers its statement's own text; the others a plain one,
  // with the reason in the service log.
  EXPECT_EQ(mark.rfind("Error:", 0), 0u) << mark;
  EXPECT_NE(mark.find("Sender_TaxId"), std::string::npos) << mark;
  EXPECT_EQ(fill, "Error Desconocido");
  EXPECT_EQ(process_.MarkBlackListSAT69B("missing"), "Error: No recs");
}

}  // namespace
}  // namespace brulon::test
