// The tullo add-on on the scratch server: which stored CFDI an imported
// journal line's loose reference finds, the account codes, and the payment
// registers copied onto the lines of their invoices.
#include <string>
#include <vector>

#include "addons/tullo/addon_tullo_processFiles.h"
#include "addons_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

constexpr const char* kOwn = "AAA010101AAA";  // co1's own tax id (fixture)

// The helpers form one path: Invoice stores what can be found, Line queues what looks for it,
// Execute_Bulk or FillUUID does the work, and State reads the line back in the format that Filled
// and kUnfilled build. A column added to State must be added to both of them and to the texts
// written out in the tests.
class TulloTest : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so without this
    // check the lines below would still run, against a server that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"gl_journals_import_detail"});
    tullo_.SetZRKUserSession(&session_);
  }
  // The word NULL goes out bare, as SQL's null, while an empty text becomes '' and stays a value,
  // as in w1 of TheFourSearches. The text is not escaped, so it must hold no apostrophe.
  static std::string Quoted(const std::string& text) { return text == "NULL" ? text : "'" + text + "'"; }
  void Invoice(const std::string& id, const std::string& type, const std::string& serie, const std::string& number,
               const std::string& uuid, const std::string& sender, const std::string& receptor,
               const std::string& company = "co1", const std::string& total = "1160.50") {
    // An empty number is stored as NULL, but an empty serie as ''. A total of NULL takes the
    // currency and the exchange with it, so one argument gives the invoice without amounts that
    // l14 looks for.
    Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, Serie, Number, UUID, Sender_TaxId, Receptor_TaxId, "
        "Total_Amount, Currency_Id, Currency_Exchange) VALUES ('" + id + "', '" + company + "', '" + type + "', " +
        Quoted(serie) + ", " + (number.empty() ? "NULL" : number) + ", '" + uuid + "', '" + sender + "', '" +
        receptor + "', " + total + ", " + (total == "NULL" ? "NULL" : "'USD'") + ", " +
        (total == "NULL" ? "NULL" : "17.5") + ")");
  }
  void Line(const std::string& id, const std::string& number, const std::string& taxpayer,
            const std::string& company = "co1", int status = 60) {
    Sql("INSERT INTO gl_journals_import_detail (Id, Company, xx_number, xx_taxpayer_id, Status_Process) VALUES ('" +
        id + "', '" + company + "', " + Quoted(number) + ", '" + taxpayer + "', " + std::to_string(status) + ")");
  }
  // "UUID_CFDI|RFC_CFDI|MontoTotal_CFDI|Moneda_CFDI|TipCamb_CFDI|xx_vinculo|Status_Process".
  std::string State(const std::string& id) {
    // CONCAT_WS drops null arguments together with their separator, so the nullable columns are
    // replaced by the word NULL to keep the seven fields in their places.
    return Scalar("SELECT CONCAT_WS('|', COALESCE(UUID_CFDI, 'NULL'), COALESCE(RFC_CFDI, 'NULL'), "
                  "COALESCE(MontoTotal_CFDI, 'NULL'), COALESCE(Moneda_CFDI, 'NULL'), COALESCE(TipCamb_CFDI, 'NULL'), "
                  "COALESCE(xx_vinculo, 'NULL'), Status_Process) FROM gl_journals_import_detail WHERE Id = '" + id +
                  "'");
  }
  // The amounts repeat the defaults of Invoice: 1160.50, USD and 17.5, which reads back as 17.50.
  // Changing a default there changes what must be expected here.
  static std::string Filled(const std::string& uuid, const std::string& rfc, const std::string& vinculo = "NULL") {
    return uuid + "|" + rfc + "|1160.50|USD|17.50|" + vinculo + "|0";
  }

  Taddon_tullo_processFiles tullo_;
};

// A search without a result is no error: the line ends at 0 like a filled one, with its six
// columns still null, and no longer waits for the next run.
constexpr const char* kUnfilled = "NULL|NULL|NULL|NULL|NULL|NULL|0";
constexpr const char* kFull = "a1b2c3d4-e5f6-4789-8abc-def012345678";
constexpr const char* kNearA = "A1B2C3D4-E5F6-4789-0000-000000000001";  // shares three pieces with kFull
// Differs from kNearA in its last digit only, so against kFull both reach the same three pieces,
// A1B2C3D4, E5F6 and 4789, and neither can win.
constexpr const char* kNearB = "A1B2C3D4-E5F6-4789-0000-000000000002";

TEST_F(TulloTest, TheFourSearches) {
  Invoice("eA", "ECfdi32In", "CFDA", "1234", "UUID-A", "SUP1", kOwn);
  // Both eA and eB come from SUP1 and fit l01, so the UUID left on that line tells which search
  // wrote last.
  Invoice("eB", "ECfdi33", "CFDA-", "12345", "UUID-B", "SUP1", kOwn);
  // Its sender is SUP9 although l02 carries SUP1: this match does not ask for the line's taxpayer,
  // and RFC_CFDI is taken from the invoice, not from the line.
  Invoice("eA2", "ECfdi32Eg", "CFDB", "555", "UUID-A2", "SUP9", kOwn);
  Invoice("e77", "ECfdi32In", "CFD", "77", "UUID-77", "SUP9", kOwn);
  Invoice("eAB", "ECfdi40", "AB", "123", "UUID-AB", kOwn, "CLI1");  // issued: the receptor is the counterpart
  Invoice("eZ", "ECfdi32In", "CFDZ", "12", "UUID-Z", "SUP9", kOwn);
  Invoice("eT1", "ECfdi40", "ZZ", "9", "UUID-T1", "SUP1", kOwn);
  Invoice("eT2", "ECfdi40", "ZZ", "9", "UUID-T2", "SUP1", kOwn);
  Invoice("eQ", "ECfdi40", "QQ", "5", "UUID-Q", "SUP1", kOwn, "co2");
  Invoice("eC", "ECfdi40", "", "", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "SUP1", kOwn);
  Invoice("eC2", "ECfdi40", "", "", "0A1B2C3D-4E5F-0000-0000-000000000000", "SUP1", kOwn);  // two pieces shared
  Invoice("eD", "ECfdi40", "", "", "6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B", "SUP2", kOwn);
  // The same UUID as eD under another company and sender. l10 names SUP3, whose invoice belongs to
  // co2, and co1's own copy is from SUP2, so neither may be used.
  Invoice("eD9", "ECfdi40", "", "", "6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B", "SUP3", kOwn, "co2");
  // The sender limits the candidates: SUP4 has two equal ones, SUP5 has one, and SUP6 has a near
  // one beside the exact one. Without that limit l12 would find a better match in eF.
  Invoice("eN1", "ECfdi40", "", "", kNearA, "SUP4", kOwn);
  Invoice("eN2", "ECfdi40", "", "", kNearB, "SUP4", kOwn);
  Invoice("eN3", "ECfdi40", "", "", kNearA, "SUP5", kOwn);
  Invoice("eF", "ECfdi40", "", "", kFull, "SUP6", kOwn);
  Invoice("eN4", "ECfdi40", "", "", kNearB, "SUP6", kOwn);
  Invoice("eNull", "ECfdi40", "NN", "1", "UUID-NULL", "SUP1", kOwn, "co1", "NULL");

  const struct {
    const char* id;
    const char* number;
    const char* taxpayer;
    // A std::string, since Filled returns a temporary; a pointer into it would dangle once the
    // table is built.
    std::string state;
  } cases[] = {
      // A finds CFDA/1234, then B's exact CFDA-/12345 overwrites it.
      {"l01", "CFDA 1234-5", "SUP1", Filled("UUID-B", "SUP1")},
      {"l02", "CFDB 555-1", "SUP1", Filled("UUID-A2", "SUP9")},  // A only
      {"l03", "CFD 77", "SUP1", kUnfilled},                       // blank at 4: no A
      {"l04", "AB 00123", "CLI1", Filled("UUID-AB", "CLI1")},    // B, folio as a number; own invoice
      {"l05", "CFDZ 12A", "SUP1", kUnfilled},                     // a folio with a letter
      {"l06", "ZZ 9", "SUP1", kUnfilled},                         // two invoices of one folio
      {"l07", "QQ 5", "SUP1", kUnfilled},                         // another company's invoice
      {"l08", " 0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", "SUP1",      // C, without regard to case, kept
       Filled("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "SUP1")},
      {"l09", "6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B", "SUP2",
       Filled("6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B", "SUP2", "6 partes")},
      {"l10", "6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B", "SUP3", kUnfilled},  // not that sender's
      {"l11", kFull, "SUP4", kUnfilled},                                    // a tie of 3 and 3
      {"l12", kFull, "SUP5", Filled(kNearA, "SUP5", "3 partes")},
      {"l13", kFull, "SUP6", Filled(kFull, "SUP6", "6 partes")},           // the best of 6 and 3
      {"l14", "NN 1", "SUP1", "UUID-NULL|SUP1|0.00||0.00|NULL|0"},          // nulls as 0 and empty
  };
  for (const auto& c : cases) Line(c.id, c.number, c.taxpayer);
  Line("w1", "", "SUP1");                                  // no reference: never selected
  Line("w2", "AB 00123", "CLI1");
  Sql("UPDATE gl_journals_import_detail SET UUID_CFDI = 'done' WHERE Id = 'w2'");  // already filled
  Line("w3", "AB 00123", "CLI1", "co1", 0);                 // not waiting

  EXPECT_EQ(tullo_.Execute_Bulk(), "OK");
  for (const auto& c : cases) EXPECT_EQ(State(c.id), c.state) << c.id << " '" << c.number << "'";
  EXPECT_EQ(State("w1"), "NULL|NULL|NULL|NULL|NULL|NULL|60");
  EXPECT_EQ(State("w2"), "done|NULL|NULL|NULL|NULL|NULL|60");
  EXPECT_EQ(State("w3"), "NULL|NULL|NULL|NULL|NULL|NULL|0");

  // One line by its Id, whatever its status; its status stays.
  EXPECT_EQ(tullo_.FillUUID("w3"), "OK");
  EXPECT_EQ(State("w3"), "UUID-AB|CLI1|1160.50|USD|17.50|NULL|0");
  EXPECT_EQ(tullo_.FillUUID("nope"), "Error: No recs");
}

// There are 5003 waiting lines: 5001 that match no invoice and two that do. The first run takes
// 5000 and the second the remaining 3. a1 and a2 are inserted last yet must be in the first run;
// their Ids sort before the m ones.
TEST_F(TulloTest, AtMostFiveThousandLinesAndARefusedWriteEndsAtNine) {
  Invoice("e1", "ECfdi40", "F", "1", "UUID-1", "SUP1", kOwn);
  Invoice("e2", "ECfdi40", "F", "2", "UUID-2", "SUP1", kOwn);
  std::string values;
  // Counting from 10000 keeps the Ids five digits wide, so their order as text is their order as
  // numbers. No invoice has the serie X, so these lines only take up room.
  for (int i = 0; i < 5001; ++i)
    values += std::string(i ? "," : "") + "('m" + std::to_string(10000 + i) + "', 'co1', 'X " + std::to_string(i) +
              "', 'SUP1', 60)";
  Sql("INSERT INTO gl_journals_import_detail (Id, Company, xx_number, xx_taxpayer_id, Status_Process) VALUES " + values);
  Line("a1", "F 1", "SUP1");
  Line("a2", "F 2", "SUP1");
  // The trigger refuses only a row that receives UUID-2. A statement that writes several lines
  // fails as a whole on it, so a1 depends on the fallback to single lines. Setting a2 to 9 passes,
  // because its UUID is still null.
  Sql("CREATE TRIGGER tullo_refuses BEFORE UPDATE ON gl_journals_import_detail FOR EACH ROW "
      "IF NEW.UUID_CFDI = 'UUID-2' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
  EXPECT_EQ(tullo_.Execute_Bulk(), "OK");
  Sql("DROP TRIGGER tullo_refuses");
  EXPECT_EQ(State("a1"), Filled("UUID-1", "SUP1"));  // its chunk written line by line
  EXPECT_EQ(State("a2"), "NULL|NULL|NULL|NULL|NULL|NULL|9");
  EXPECT_EQ(Count("gl_journals_import_detail", "Status_Process = 60"), 3);
  EXPECT_EQ(tullo_.Execute_Bulk(), "OK");
  EXPECT_EQ(Count("gl_journals_import_detail", "Status_Process = 60"), 0);
}

// The database goes away while a line's fill is written, in its chunk and
// again on its own: the line keeps its status instead of ending at 9, and
// the next run fills it.
TEST_F(TulloTest, ALineWaitsWhileTheDatabaseIsAway) {
  // The members go by position: name, seed, run, table and operation, the query, its result after
  // the failed run and after the next one, and the condition that limits the cut to a2. a1 is
  // written on its own between the two cuts, so it is at 0 both times.
  TAwayCheck check{"two lines of one chunk",
                   [&] {
                     Sql("DELETE FROM gl_journals_import_detail");
                     Sql("DELETE FROM electronic_invoice");
                     Invoice("e1", "ECfdi40", "F", "1", "UUID-1", "SUP1", kOwn);
                     Invoice("e2", "ECfdi40", "F", "2", "UUID-2", "SUP1", kOwn);
                     Line("a1", "F 1", "SUP1");
                     Line("a2", "F 2", "SUP1");
                   },
                   [&] { tullo_.Execute_Bulk(); },
                   "gl_journals_import_detail",
                   "UPDATE",
                   "SELECT GROUP_CONCAT(CONCAT(Id, ':', Status_Process) ORDER BY Id) FROM gl_journals_import_detail",
                   "a1:0,a2:60",
                   "a1:0,a2:0",
                   "NEW.UUID_CFDI = 'UUID-2'"};
  // One cut for the chunk and one for the single line; with only one, the second write would go
  // through and a2 would not have to wait.
  check.cuts = 2;
  ExpectWaitsWhileTheDatabaseIsAway(*scratch_, check);
  EXPECT_EQ(State("a2"), Filled("UUID-2", "SUP1"));
}

// The code is the nine characters from the tenth on. For n1, 1000-00006001000009, that skips
// 1000-0000 and leaves out the closing 9, giving 600100000. n3 has ten characters and yields just
// 0, n2 has nine and yields an empty text. Only a code that is '' gets filled: the null in n4 and
// KEEP in n5 stay.
TEST_F(TulloTest, AccountCodesAreASliceOfTheLongAccountNumber) {
  Sql("INSERT INTO gl_journals_import_detail (Id, Company, Numcta, Numcta_Brulon) VALUES "
      "('n1', 'co1', '1000-00006001000009', ''), ('n2', 'co2', '123456789', ''), ('n3', 'co1', '1234567890', ''), "
      "('n4', 'co1', '1000-0000600100000', NULL), ('n5', 'co1', '1000-0000600100000', 'KEEP')");
  EXPECT_EQ(tullo_.FillNumctaBrulon(), "OK");
  // GROUP_CONCAT would leave out a row with a null part, so n4's null is spelled out to be seen.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id, '=', COALESCE(Numcta_Brulon, 'NULL') ORDER BY Id) FROM "
                   "gl_journals_import_detail"),
            "n1=600100000,n2=,n3=0,n4=NULL,n5=KEEP");
}

const std::vector<std::string> kTitles = {"Numero_Factura",  "RFC",          "Moneda _Original", "Monto_Pago_Impuesto",
                                          "Num_Cheque_o_Doc", "Monto_Cheque_o_Doc", "Tipo_Pago", "Cuenta_Bancaria",
                                          "No_Anticipo",      "Cancelado",    "Fecha_Cheque",     "FechaAplicacion"};

// "xx_num_cheque|xx_monto_cheque|xx_tipo_pago|xx_cancelado|xx_fecha_cheque|xx_fecha_aplicacion".
class TulloPayments : public TulloTest {
 protected:
  std::string Payment(const std::string& id) {
    return Scalar("SELECT CONCAT_WS('|', COALESCE(xx_num_cheque, 'NULL'), COALESCE(xx_monto_cheque, 'NULL'), "
                  "COALESCE(xx_tipo_pago, 'NULL'), COALESCE(xx_cancelado, 'NULL'), "
                  "COALESCE(DATE(xx_fecha_cheque), 'NULL'), COALESCE(DATE(xx_fecha_aplicacion), 'NULL')) FROM "
                  "gl_journals_import_detail WHERE Id = '" + id + "'");
  }
  void Register(const std::string& id, const std::string& company, const std::string& number,
                const std::string& rfc) {
    // Status 0 keeps the line out of the UUID search that the same Execute_Bulk runs, so only the
    // payment register can change it.
    Line(id, number, rfc, company, 0);
    // The old marks tell a line that was not touched from one overwritten with empty cells.
    Sql("UPDATE gl_journals_import_detail SET xx_cancelado = 'old', xx_fecha_cheque = '2020-01-01' WHERE Id = '" +
        id + "'");
  }
};

// An invoice number matches as a prefix within the same company and RFC: A100 reaches A100, A1001
// and A100-2, but not p4 with R2 or p5 in co2. The number is taken literally, so A1_0 must not
// reach p8's A1X0, and an empty number must not reach every R1 line.
TEST_F(TulloPayments, RowsGoToTheLinesOfTheirInvoiceNumber) {
  for (const auto& [id, company, number, rfc] : std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"p1", "co1", "A100", "R1"}, {"p2", "co1", "A1001", "R1"}, {"p3", "co1", "A100-2", "R1"},
           {"p4", "co1", "A100", "R2"}, {"p5", "co2", "A100", "R1"}, {"p6", "co1", "B7", "R1"},
           {"p7", "co1", "", "R1"}, {"p8", "co1", "A1X0", "R1"}})
    Register(id, company, number, rfc);
  // The amount 1,234.50 has a thousands comma and the dates put the day first, so 15/02/2024
  // becomes 2024-02-15.
  const std::string book =
      Xlsx(Sheet(kTitles, {{{"Numero_Factura", "A100"}, {"RFC", "R1"}, {"Num_Cheque_o_Doc", "CH-1"},
                            {"Monto_Cheque_o_Doc", "1,234.50"}, {"Tipo_Pago", "03"}, {"Fecha_Cheque", "15/02/2024"},
                            {"FechaAplicacion", "16/02/2024"}},
                           {{"Numero_Factura", ""}, {"RFC", "R1"}, {"Num_Cheque_o_Doc", "EMPTY"}},
                           {{"Numero_Factura", "A1_0"}, {"RFC", "R1"}, {"Num_Cheque_o_Doc", "WILD"}},
                           {{"Numero_Factura", "B7"}, {"RFC", "R1"}, {"Num_Cheque_o_Doc", "CH-2"},
                            {"Cancelado", "SI"}}}));
  const std::string id = Queue("Addons", "REGISTRO_PAGOS", Zip({{"pagos.xlsm", book}}));
  EXPECT_EQ(tullo_.Execute_Bulk(), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  // The empty fourth field is xx_cancelado: the row has no Cancelado cell, and its emptiness
  // replaces the old mark.
  const std::string paid = "CH-1|1234.50|03||2024-02-15|2024-02-16";
  for (const char* line : {"p1", "p2", "p3"}) EXPECT_EQ(Payment(line), paid) << line;
  for (const char* line : {"p4", "p5", "p7", "p8"}) EXPECT_EQ(Payment(line), "NULL|NULL|NULL|old|2020-01-01|NULL") << line;
  // An empty date keeps the line's; the other columns take the cells, empty ones included.
  EXPECT_EQ(Payment("p6"), "CH-2|0.00||SI|2020-01-01|NULL");
}

TEST_F(TulloPayments, FailuresEndTheRowAtNine) {
  Register("p1", "co1", "A100", "R1");
  std::vector<std::string> titles = kTitles;
  titles.erase(titles.begin() + 6);  // no Tipo_Pago
  // Z9 fits no line, so the missing Tipo_Pago is first noticed on the row for A100. That is sheet
  // row 3, as the titles are row 1.
  const std::string without_type =
      Xlsx(Sheet(titles, {{{"Numero_Factura", "Z9"}, {"RFC", "R1"}}, {{"Numero_Factura", "A100"}, {"RFC", "R1"}}}));
  const std::string bad_amount =
      Xlsx(Sheet(kTitles, {{{"Numero_Factura", "A100"}, {"RFC", "R1"}, {"Monto_Cheque_o_Doc", "abc"}}}));
  const std::string missing_title = Queue("Addons", "REGISTRO_PAGOS", Zip({{"a.xlsx", without_type}}));
  const std::string amount = Queue("Addons", "REGISTRO_PAGOS", Zip({{"a.xlsx", bad_amount}}));
  const std::string no_books = Queue("Addons", "REGISTRO_PAGOS", Zip({{"notes.txt", "hello"}}));
  const std::string no_zip = Queue("Addons", "REGISTRO_PAGOS", "not a zip");
  // Errors are joined in queue order, each behind a bar; the row number and the detail go only to
  // the request's own status text.
  EXPECT_EQ(tullo_.Execute_Bulk(),
            "|Error desconocido|Error desconocido|Error: El archivo ZIP no contiene archivos de Excel|Archivo ZIP "
            "Inválido...");
  EXPECT_EQ(Outcome(missing_title).rfind("9|Error desconocido en la línea: 3: ", 0), 0u) << Outcome(missing_title);
  EXPECT_EQ(Outcome(amount).rfind("9|Error desconocido en la línea: 2: Monto_Cheque_o_Doc", 0), 0u) << Outcome(amount);
  EXPECT_EQ(Outcome(no_books), "9|Error: El archivo ZIP no contiene archivos de Excel");
  EXPECT_EQ(Outcome(no_zip), "9|Archivo ZIP Inválido...");
  EXPECT_EQ(Payment("p1"), "NULL|NULL|NULL|old|2020-01-01|NULL");
  EXPECT_EQ(tullo_.FillPayments("nope"), "Error: No recs");
  EXPECT_TRUE(WorkFolderEmpty());
}

// Both queues with their end refused once: the journal lines (their own
// status column) are filled once, a payment register is applied once.
// A register whose sheet fails at a later row leaves none of its rows, while
// the next register is applied.
TEST_F(TulloPayments, EachQueueIsDoneOnceAndABadRegisterEndsAlone) {
  const std::string book = Xlsx(Sheet(kTitles, {{{"Numero_Factura", "A100"}, {"RFC", "R1"}, {"Num_Cheque_o_Doc", "CH-1"},
                                                 {"Monto_Cheque_o_Doc", "10"}}}));
  TQueueCheck lines = {"journal lines",
                       {"electronic_invoice"},
                       {"SELECT GROUP_CONCAT(CONCAT_WS('|', Id, UUID_CFDI, RFC_CFDI) ORDER BY Id) FROM "
                        "gl_journals_import_detail"},
                       [&] {
                         Invoice("e1", "ECfdi40", "F", "1", "UUID-1", "SUP1", kOwn);
                         Line("a1", "F 1", "SUP1");
                         Line("a2", "F 2", "SUP1");
                       },
                       [&] { tullo_.Execute_Bulk(); }};
  // Journal lines are a queue in themselves, so the check has to be told their table, status
  // column and final statuses; registers keeps the defaults.
  lines.queue_table = "gl_journals_import_detail";
  lines.status_column = "Status_Process";
  lines.final_statuses = "0, 9";
  const TQueueCheck registers = {"a payment register",
                                 {"gl_journals_import_detail"},
                                 {"SELECT GROUP_CONCAT(CONCAT_WS('|', xx_num_cheque, xx_monto_cheque)) FROM "
                                  "gl_journals_import_detail"},
                                 [&] {
                                   Register("p1", "co1", "A100", "R1");
                                   Queue("Addons", "REGISTRO_PAGOS", Zip({{"pagos.xlsx", book}}));
                                 },
                                 [&] { tullo_.Execute_Bulk(); }};
  for (const TQueueCheck& c : {lines, registers}) ExpectDoneOnce(*scratch_, c);

  // The queries below read the first and the last request and the whole line table, so leftovers
  // of the checks above would falsify them.
  Sql("DELETE FROM process");
  Sql("DELETE FROM gl_journals_import_detail");
  // The good row for C5 comes before the bad one, so p3 would hold CH-9 if rows were kept one by
  // one. Its - in the last query shows that the register is undone as a whole.
  const std::string bad_book =
      Xlsx(Sheet(kTitles, {{{"Numero_Factura", "C5"}, {"RFC", "R1"}, {"Num_Cheque_o_Doc", "CH-9"}},
                           {{"Numero_Factura", "B7"}, {"RFC", "R1"}, {"Monto_Cheque_o_Doc", "abc"}}}));
  ExpectBadRowEndsAlone(*scratch_, {"a register that fails at its second row first",
                                    [&] {
                                      Register("p1", "co1", "A100", "R1");
                                      Register("p2", "co1", "B7", "R1");
                                      Register("p3", "co1", "C5", "R1");
                                      Queue("Addons", "REGISTRO_PAGOS", Zip({{"malo.xlsx", bad_book}}));
                                      Queue("Addons", "REGISTRO_PAGOS", Zip({{"pagos.xlsx", book}}));
                                    },
                                    [&] { tullo_.Execute_Bulk(); },
                                    {{"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) FROM process "
                                      "ORDER BY Id LIMIT 1",
                                      "9|Error desconocido en la línea: 3: Monto_Cheque_o_Doc*"},
                                     {"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) FROM process "
                                      "ORDER BY Id DESC LIMIT 1",
                                      "70|OK"},
                                     {"SELECT GROUP_CONCAT(CONCAT_WS('|', Id, IFNULL(xx_num_cheque, '-')) ORDER BY Id) "
                                      "FROM gl_journals_import_detail",
                                      "p1|CH-1,p2|-,p3|-"}}});
}

}  // namespace
}  // namespace brulon::test
