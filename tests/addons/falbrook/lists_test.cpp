// Reference lists and cancellation lists from small workbooks and texts:
// what they store, their texts character for character, and that a list
// is applied whole or not at all.
#include <cstdlib>
#include <fstream>

#include "falbrook_fixture.h"
#include "sample_sheets.h"

namespace brulon::test {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Tests here share one pattern: Queue stores an attachment and returns its row Id, a loader or a
// cancellation method runs on that Id, and Outcome gives the row's status and text as "70|OK" or
// "9|...". The database tables are then read to see what the list changed.
class ListsTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // asked for here before the session is used.
    if (IsSkipped() || HasFatalFailure()) return;
    addon_.SetZRKUserSession(&session_);
  }
  // CONCAT_WS leaves out NULL values together with their separator, which would shift the columns
  // after them. Columns that may be NULL are therefore wrapped in COALESCE by the caller. Both
  // arguments go into the SQL as written.
  std::string Refs(const std::string& columns, const std::string& where = "1=1") {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', " + columns + ") ORDER BY Folio, FechaProceso SEPARATOR ' / ') "
                  "FROM xx_refcfdi WHERE " + where);
  }
  // A tilde-separated line of twelve fields: the UUID first, the moment last.
  static std::string TextLine(const std::string& uuid, const std::string& moment) {
    return uuid + "~a~b~c~d~e~f~g~h~i~j~" + moment + "\r\n";
  }
  static std::string TextList(const std::vector<std::string>& lines) {
    // A header line comes first, in the same twelve-field shape as the data lines, so callers pass
    // data lines only.
    std::string text = TextLine("UUID", "FechaCancelacion");
    for (const std::string& line : lines) text += line;
    return text;
  }
  Taddon_falbrook_processFiles addon_;
};

TEST_F(ListsTest, IssuedReferenceListFillsColumnsByExactHeaders) {
  // Headers match without regard to case or outer blanks: " Serie" and "FOLIO" are found. The
  // "Folio Fiscal" column must not feed UUID, so its "ignored" may not appear. The second line
  // holds values that cannot be read, and the third is blank and must store nothing.
  const TRows sheet = {
      {" Serie", "FOLIO", "UUID", "Folio Fiscal", "fecha", "subtotal", "006total", "006totalimpuestostrasladados",
       "descuento", "006totalimpuestosretenidos", "moneda", "referencia", "clave del cliente", "rfc emisor",
       "rfc receptor"},
      {" A ", "101", "u-1", "ignored", "31.12.2023", "1,250.00", "1450.00", "200", "0", "", "MXN", "REF-1", "C1",
       "AAA010101AAA", "XAXX010101000"},
      {"B", "102", "u-2", "", "no date", "$5.00", "5", "", "", "", "", "", "", "", ""},
      {"", "", "", "", "", "", "", "", "", "", "", "", "", "", ""},
  };
  const std::string zip = Zip({{"refcfdimi202405.xlsx", Xlsx("Hoja1", sheet)}});
  const std::string id = Queue("FLB_Ref", "co1", {}, zip);
  EXPECT_EQ(addon_.Xls_LoadAndFill_xx_RefCfdi(id), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_TRUE(Delivered(id));
  // "no date" and "$5.00" are stored as NULL and show as "-", while "1,250.00" becomes
  // 1250.000000. Empty text cells such as Moneda are stored as empty strings: a NULL would have
  // dropped its separator from the expected text. ArchivoOrigen is lista.xls, not the name of the
  // entry inside the ZIP.
  EXPECT_EQ(Refs("Tipo, Serie, Folio, UUID, COALESCE(FechaHora, '-'), COALESCE(CAST(SubTotal AS CHAR), '-'), "
                 "CAST(Total AS CHAR), COALESCE(CAST(ImpuestosTrasladados AS CHAR), '-'), "
                 "COALESCE(CAST(ImpuestosRetenidos AS CHAR), '-'), Moneda, Referencia, ClaveCliente, RfcEmisor, "
                 "RfcReceptor, ArchivoOrigen, FechaProceso, COALESCE(ClaveVendor, '-'), COALESCE(Status, '-')"),
            "EM|A|101|u-1|2023-12-31 00:00:00|1250.000000|1450.000000|200.000000|-|MXN|REF-1|C1|AAA010101AAA|"
            "XAXX010101000|lista.xls|2024-05-20 12:00:00|-|- / "
            "EM|B|102|u-2|-|-|5.000000|-|-||||||lista.xls|2024-05-20 12:00:00|-|-");
  EXPECT_TRUE(WorkFolderEmpty());

  // The same issued list again stores its lines again.
  const std::string again = Queue("FLB_Ref", "co1", {}, zip);
  EXPECT_EQ(addon_.Xls_LoadAndFill_xx_RefCfdi(again), "OK");
  // Two stored lines from each of the two runs. Issued lists have no check for an earlier load,
  // unlike the received lists in the next test.
  EXPECT_EQ(Count("xx_refcfdi"), 4);
}

TEST_F(ListsTest, ReceivedReferenceListLoadsOncePerFileName) {
  // Here documentno fills Referencia and vendor fills ClaveVendor. A subtotal column is present,
  // but this loader leaves SubTotal NULL.
  const TRows sheet = {
      {"serie", "folio", "uuid", "fecha emision", "rfc emisor", "rfc receptor", "vendor", "total", "documentno",
       "status", "subtotal"},
      {"R", "7", "u-7", "05/01/2024 10:30", "XAXX010101000", "AAA010101AAA", "V-9", "99.5", "DOC-7", "A", "1"},
      {"R", "8", "u-8", "", "", "", "", "", "", "3", ""},
  };
  const std::string zip = Zip({{"refcfdieg.xls", Xls("Datos", sheet)}});
  const std::string id = Queue("FLB_RefEg", "co1", {}, zip);
  EXPECT_EQ(addon_.Xls_LoadAndFill_xx_RefCfdiEg(id), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  // "05/01/2024" is read day first and gives 5 January. The status "A" is no number and is stored
  // as 0, while the "3" of folio 8 is kept.
  EXPECT_EQ(Refs("Tipo, Serie, Folio, UUID, FechaHora, CAST(Total AS CHAR), Referencia, ClaveVendor, Status, "
                 "COALESCE(CAST(SubTotal AS CHAR), '-')",
                 "Folio = '7'"),
            "RE|R|7|u-7|2024-01-05 10:30:00|99.500000|DOC-7|V-9|0|-");
  EXPECT_EQ(Refs("Status", "Folio = '8'"), "3");

  // The new row carries the same attachment name, lista.xls, and that is enough to refuse it. The
  // answer is compared character for character, spelling included, and the count stays at the two
  // lines of the first run.
  const std::string again = Queue("FLB_RefEg", "co1", {}, zip);
  EXPECT_EQ(addon_.Xls_LoadAndFill_xx_RefCfdiEg(again), "Archivo: lista.xls Cargado Previamnete");
  EXPECT_EQ(Outcome(again), "9|Archivo: lista.xls Cargado Previamnete");
  EXPECT_EQ(Count("xx_refcfdi"), 2);
}

TEST_F(ListsTest, ReferenceListsFollowTheCustomersConvention) {
  // With month first, "12/31/2023" is a valid date, and with a decimal comma "1.250,50" is 1250.5.
  // Both settings are made before the list is queued and loaded.
  Settings({"DateOrder=mdy", "DecimalSeparator=,"});
  const TRows sheet = {{"folio", "fecha", "subtotal", "006total"}, {"1", "12/31/2023", "1.250,50", "1250.50"}};
  const std::string id = Queue("FLB_Ref", "co1", {}, Zip({{"r.xlsx", Xlsx("Hoja1", sheet)}}));
  EXPECT_EQ(addon_.Xls_LoadAndFill_xx_RefCfdi(id), "OK");
  // "1250.50" groups by "." under this convention: it is no number here.
  EXPECT_EQ(Refs("FechaHora, CAST(SubTotal AS CHAR), COALESCE(CAST(Total AS CHAR), '-')"),
            "2023-12-31 00:00:00|1250.500000|-");
}

TEST_F(ListsTest, ReferenceListFailuresEndWithTheirOwnText) {
  // A list with headers only is a success that stores nothing. The empty archive is a bare
  // end-of-directory record, 4 signature bytes and 18 zero bytes, which is a ZIP without entries,
  // so its text differs from that of a file that is no ZIP. "folio" and "Folio" collide because
  // headers are matched without case.
  struct Case {
    const char* name;
    std::string zip;
    // Compared as a prefix, because some texts go on with details after the fixed part.
    const char* outcome_start;
  } cases[] = {
      {"header only", Zip({{"r.xlsx", Xlsx("Hoja1", {{"folio", "uuid"}})}}), "70|OK"},
      {"empty archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "9|No se puede abrir el archivo: lista.xls"},
      {"no archive", Xls("Hoja1", {{"folio"}, {"1"}}), "9|Archivo ZIP Inválido..."},
      {"an entry outside its folder", Zip({{"../x.xlsx", Xlsx("Hoja1", {{"folio"}, {"1"}})}}),
       "9|Archivo ZIP Inválido..."},
      {"duplicate headers", Zip({{"r.xlsx", Xlsx("Hoja1", {{"folio", "Folio"}, {"1", "2"}})}}),
       "9|Error al leer la información del archivo. Renglón: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Queue("FLB_Ref", "co1", {}, c.zip);
    addon_.Xls_LoadAndFill_xx_RefCfdi(id);
    EXPECT_TRUE(Outcome(id).starts_with(c.outcome_start)) << Outcome(id);
    // The cases share one table, so a line stored by an earlier case would also show up here.
    EXPECT_EQ(Count("xx_refcfdi"), 0);
    EXPECT_TRUE(WorkFolderEmpty());
  }
}

// A line the table refuses fails the list: no line of it is stored, and
// the run order ends the row at 9 with the reason.
TEST_F(ListsTest, ARefusedLineStoresNoneOfTheList) {
  // Folio 1 is valid and comes first, so a count of 0 shows that it was undone too. The subtotal
  // of folio 2 has 24 digits before the point, more than the column takes.
  const TRows sheet = {{"folio", "subtotal"}, {"1", "10.00"}, {"2", "123456789012345678901234.00"}};
  const std::string id = Queue("FLB_Ref", "co1", {}, Zip({{"r.xlsx", Xlsx("Hoja1", sheet)}}));
  // This goes through Execute_Bulk, not the loader itself, because it is the run that writes the
  // error to the row. The new object needs its session before the run.
  Taddon_falbrook_processFiles addon;
  addon.SetZRKUserSession(&session_);
  addon.Execute_Bulk();
  EXPECT_TRUE(Outcome(id).starts_with("9|Error")) << Outcome(id);
  EXPECT_EQ(Count("xx_refcfdi"), 0);
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(ListsTest, OwnCancellationListFindsSeriesNumberAndTheCompanysTaxId) {
  // The series is passed as an SQL literal with its own quotes, the number as plain text. f1 to f4
  // share series A and number 123, so only company, sender and order tell them apart.
  Invoice("f1", "co1", "u-1", "'A'", "123");
  Invoice("f2", "co1", "u-2", "'A'", "123", "'ZZZ010101ZZZ'");  // another sender
  Invoice("f3", "co2", "u-3", "'A'", "123");                    // another company
  Invoice("f4", "co1", "u-4", "'A'", "123");                    // a second match: the first is taken
  Invoice("f5", "co1", "u-5", "'B'", "9");
  // The sheet writes the series in lower case and still has to find 'A' and 'B'. Its last line, c
  // 77, matches no invoice and does not fail the list.
  const TRows sheet = {{"Serie", "FOLIO", "otra"}, {"a", "123", "x"}, {"b", "9", ""}, {"c", "77", ""}};
  // The same rows are in a second workbook, of type .xlsx. It must not change the result: f1 and
  // f5 end at 75, the others stay at 70.
  const std::string id = Queue("FLB_CanFLB", "co1", {}, Zip({{"lists/cfdicanemi202405.xls", Xls("comprobantes", sheet)},
                                                              {"notes.xlsx", Xlsx("Comprobantes", sheet)}}));
  EXPECT_EQ(addon_.CFDI_Cancel_FLB(id), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(InvoiceStatus("f1"), 75);
  EXPECT_EQ(InvoiceStatus("f2"), 70);
  EXPECT_EQ(InvoiceStatus("f3"), 70);
  EXPECT_EQ(InvoiceStatus("f4"), 70);
  EXPECT_EQ(InvoiceStatus("f5"), 75);
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(ListsTest, VendorCancellationListFindsTheUuidWithoutCase) {
  Invoice("v1", "co1", "5f3a-aa");
  Invoice("v2", "co2", "5f3a-aa");
  Invoice("v3", "co1", "6b4c-bb");
  // The list has the UUID in upper case and the invoice in lower case. v2 has the same UUID in
  // co2, so the match must also keep to the row's company.
  const TRows good = {{"Folio Fiscal", "Nombre"}, {"5F3A-AA", "Vendor"}};
  const TRows other_sheet = {{"folio fiscal"}, {"6b4c-bb"}};
  Invoice("v4", "co1", "7c5d-cc");
  // Two entries of one file name in two folders are two workbooks.
  const std::string id = Queue("FLB_CanVen", "co1", {}, Zip({{"a.xls", Xls("Datos", good)},
                                                              {"b.XLS", Xls("Hoja1", other_sheet)},
                                                              {"more/a.xls", Xls("Datos", {{"folio fiscal"}, {"7c5d-cc"}})}}));
  EXPECT_EQ(addon_.CFDI_Cancel_Vendor(id), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(InvoiceStatus("v1"), 75);
  EXPECT_EQ(InvoiceStatus("v2"), 70);  // another company's invoice stays
  EXPECT_EQ(InvoiceStatus("v3"), 70);  // its workbook has no sheet "Datos"
  EXPECT_EQ(InvoiceStatus("v4"), 75);
}

TEST_F(ListsTest, SpreadsheetCancellationFailures) {
  Invoice("v1", "co1", "u-1");
  // A single workbook that would cancel v1 if it were applied. Every case below uses it or the
  // same rows, so v1 staying at 70 means that nothing was applied.
  const std::string good = Xls("Datos", {{"folio fiscal"}, {"u-1"}});
  struct Case {
    const char* name;
    std::string attachment;
    // A null answer means that the returned text is not checked for that case, only the outcome of
    // the row.
    const char* answer;
    const char* outcome;
  } cases[] = {
      {"only .xlsx", Zip({{"a.xlsx", Xlsx("Datos", {{"folio fiscal"}, {"u-1"}})}}), "OK", "70|OK"},
      {"no archive", good, "Archivo ZIP Inválido...", "10|Archivo ZIP Inválido..."},
      {"an entry outside its folder", Zip({{"a.xls", good}, {"../x.xls", good}}), nullptr, "9|Archivo ZIP Inválido..."},
  };
  // An archive with only .xlsx entries ends at 70 without cancelling anything. An attachment that
  // is no ZIP ends at 10, while an entry leading out of the folder ends at 9 with the same text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Queue("FLB_CanVen", "co1", {}, c.attachment);
    const std::string answer = addon_.CFDI_Cancel_Vendor(id);
    if (c.answer) {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_TRUE(Outcome(id).starts_with(c.outcome)) << Outcome(id);
    EXPECT_EQ(InvoiceStatus("v1"), 70);
    EXPECT_TRUE(WorkFolderEmpty());
  }
  // An Id without a queue row is answered by text alone.
  EXPECT_EQ(addon_.CFDI_Cancel_Vendor("nothere"), "Error: No recs");

  // A workbook whose lines lack the column fails the row, and the good
  // workbook before it cancels nothing either.
  Settings({"ExecuteProcessOldProcess=on"});
  // a.xls is good and b.xls has "uuid" where "folio fiscal" is needed. The cancellation is one
  // unit over all workbooks of the attachment, so v1 must be back at 70.
  const std::string id = Queue("FLB_CanVen", "co1", {}, Zip({{"a.xls", good},
                                                              {"b.xls", Xls("Datos", {{"uuid"}, {"u-1"}})}}));
  Taddon_falbrook_processFiles addon;
  addon.SetZRKUserSession(&session_);
  addon.Execute_Bulk();
  EXPECT_TRUE(Outcome(id).starts_with("9|Error")) << Outcome(id);
  EXPECT_EQ(InvoiceStatus("v1"), 70);
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(ListsTest, TextCancellationListMarksOneInvoiceOfTheRowsCompany) {
  Invoice("t1", "co1", "u-1");
  Invoice("t2", "co2", "u-1");
  Invoice("t3", "co1", "u-3");
  Invoice("t4", "co1", "u-3");  // two of one company: no telling which
  Invoice("t5", "co1", "u-5");
  Settings({"ExecuteProcessOldProcess=on"});
  // u-1 gives a full moment and the others a date only. " U-5 " must match u-5 despite its blanks
  // and its case, and the empty line at the end must not count as a line without field 12.
  const std::string text = TextList({TextLine("u-1", "31.12.2023 10:15:00"), TextLine("u-3", "31/12/2023"),
                                     TextLine(" U-5 ", "01/02/2024"), "\r\n"});
  // The second entry is not a real workbook; it must be passed over without failing the row.
  const std::string id = Queue("FLB_CanTXT", "co1", {}, Zip({{"in/cancelados.txt", text}, {"x.xls", "skip"}}));
  Taddon_falbrook_processFiles addon;
  addon.SetZRKUserSession(&session_);
  addon.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  // The moment comes from field 12 of the line, and the Id of the queue row is stored as the
  // cancelling user, which ties the invoice to the list that cancelled it.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Id, Status, Cancel_DateTime, Cancel_User_Id) FROM electronic_invoice "
                   "WHERE Id = 't1'"),
            "t1|75|2023-12-31 10:15:00|" + id);
  EXPECT_EQ(InvoiceStatus("t2"), 70);
  // t3 and t4 share a UUID within co1, so neither is marked. The search by series and number
  // differs: there the first match is taken.
  EXPECT_EQ(InvoiceStatus("t3"), 70);
  EXPECT_EQ(InvoiceStatus("t4"), 70);
  EXPECT_EQ(InvoiceStatus("t5"), 75);
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(ListsTest, TextCancellationListFailures) {
  Invoice("t1", "co1", "u-1");
  struct Case {
    // In the first case the line for u-1 is good and comes before the bad one, so t1 at 70 shows
    // that good lines are not kept. An archive without a .txt entry ends at 10, the other failures
    // at 9.
    const char* name;
    std::string attachment;
    const char* answer;
    const char* outcome;
  } cases[] = {
      {"a bad field 12 after a good line",
       Zip({{"c.txt", TextList({TextLine("u-1", "31.12.2023"), TextLine("u-2", "mañana")})}}),
       "Error: No se puede cargar el archivo", "9|Error: No se puede cargar el archivo"},
      {"a line without field 12", Zip({{"c.TXT", TextList({"u-1~a~b\r\n"})}}), "Error: No se puede cargar el archivo",
       "9|Error: No se puede cargar el archivo"},
      {"no text entry", Zip({{"c.csv", TextList({TextLine("u-1", "31.12.2023")})}}), "Error desconocido",
       "10|Error desconocido"},
      {"no archive", TextList({TextLine("u-1", "31.12.2023")}), "Archivo Inválido...", "9|Archivo Inválido..."},
      {"an entry outside its folder", Zip({{"../c.txt", TextList({TextLine("u-1", "31.12.2023")})}}),
       "Archivo Inválido...", "9|Archivo Inválido..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Queue("FLB_CanTXT", "co1", {}, c.attachment);
    EXPECT_EQ(addon_.CFDI_Cancel_TXT(id), c.answer);
    EXPECT_EQ(Outcome(id), c.outcome);
    EXPECT_EQ(InvoiceStatus("t1"), 70);
    EXPECT_TRUE(WorkFolderEmpty());
  }
}

}  // namespace
}  // namespace brulon::test

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

const TRows kDemoReferences = {
    {"serie", "folio", "uuid", "fecha", "rfc emisor", "rfc receptor", "clave del cliente", "subtotal", "006total",
     "moneda", "referencia"},
    {"A", "3", "6F1C2D3E-4A5B-4C6D-8E9F-64656D6F636F", "10/05/2024", "XAXX010101000", "XAXX010101000", "C-0001",
     "500.00", "580.00", "MXN", "1400000123"},
};
// The UUID ends in upper-case E101, while the test's invoice has it in lower case, so the demo
// list also depends on matching without case.
const TRows kDemoVendorCancellations = {{"Folio Fiscal", "RFC Emisor"},
                                        {"5D1A2B3C-0000-4000-8000-00000000E101", "PDE010101AB1"}};

// The demo's in-box lists (db/demo) load through their loaders. With
// BRULON_REGENERATE_FIXTURES=1 the test writes them again first.
TEST_F(FalbrookTest, DemoListsLoad) {
  const fs::path demo = fs::path(BRULON_SOURCE_DIR) / "db" / "demo";
  const char* regenerate = std::getenv("BRULON_REGENERATE_FIXTURES");
  // Only the exact value "1" rewrites the files, and it writes into the source tree. Otherwise the
  // stored files are read as they are.
  if (regenerate && std::string(regenerate) == "1") {
    WriteXlsx(demo / "refcfdimi202405.xlsx", {TextSheet(kDemoReferences)});
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before ReadFile opens it below.
    std::ofstream(demo / "cfdicanven202405.xls", std::ios::binary) << Xls("Datos", kDemoVendorCancellations);
  }
  Taddon_falbrook_processFiles addon;
  addon.SetZRKUserSession(&session_);
  const std::string references =
      Queue("FLB_Ref", "co1", {}, Zip({{"refcfdimi202405.xlsx", ReadFile(demo / "refcfdimi202405.xlsx")}}));
  EXPECT_EQ(addon.Xls_LoadAndFill_xx_RefCfdi(references), "OK");
  // No WHERE clause is needed, because the demo list holds a single reference and nothing else
  // fills the table in this test.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Serie, Folio, UUID, FechaHora, CAST(Total AS CHAR), Referencia) "
                   "FROM xx_refcfdi"),
            "A|3|6F1C2D3E-4A5B-4C6D-8E9F-64656D6F636F|2024-05-10 00:00:00|580.000000|1400000123");
  Invoice("ei33", "co1", "5d1a2b3c-0000-4000-8000-00000000e101");
  const std::string cancellations =
      Queue("FLB_CanVen", "co1", {}, Zip({{"cfdicanven202405.xls", ReadFile(demo / "cfdicanven202405.xls")}}));
  EXPECT_EQ(addon.CFDI_Cancel_Vendor(cancellations), "OK");
  EXPECT_EQ(InvoiceStatus("ei33"), 75);
}

}  // namespace
}  // namespace brulon::test
