// Bank statement loads by layout (XLSX, CSV, XLS) and by text positions
// (TXT) through real MariaDB: rows, special movements, duplicates, the
// confirmed balance, layout and cell errors, and hostile archives.
#include <zip.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "office/zip_helpers.h"
#include "statement_fixture.h"

namespace brulon::test {
namespace {

constexpr const char* kSpecialSections =
    "[Interest_Income]\nDescripcion=INTERESES\nCapital=Capital:\nIntereses=Interes:\nISR=ISR:\n"
    "[Investment_WithDrawal]\nDescripcion=RETIRO INVERSION\n"
    "[Treasury_Commissions]\nComisiones_Descripcion= COMISION, CARGO SPEI \nComisiones_Cuenta=6100\n"
    "IVA_Comisiones_Descripcion=IVA COMISION\nIVA_Cuenta=1180\n";

constexpr const char* kTwoColumnLayout =
    "[Treasury_Layout]\nRenglonInicial=2\nFecha=1\nDescripcion=2\nDocumento=3\nIdUnico=1,3,4,5\nDepositos=4\n"
    "Retiros=5\nSaldo=6\n";

// Two amount columns; interest, investment withdrawal, commission, its VAT,
// a deposit that names a commission, then a blank row that ends the movements.
TBiffSheet TwoColumnSheet() {
  return SheetOf({{"Fecha", "Concepto", "Referencia", "Depósitos", "Retiros", "Saldo"},
                  {"05/01/2024", "DEPOSITO CLIENTE", "1001", "1160", "", "1160"},
                  {"06/01/2024", "INTERESES Capital: 1,250.00 + Interes: 10.50 - ISR: 1.20 = 9.30", "1002", "9.3", "",
                   "1169.3"},
                  {"07/01/2024", "RETIRO INVERSION", "1003", "", "500", "669.3"},
                  {"08/01/2024", "COMISION MANEJO", "1004", "", "100", "569.3"},
                  {"08/01/2024", "IVA COMISION MANEJO", "1005", "", "16", "553.3"},
                  {"09/01/2024", "COMISION DEVUELTA", "1006", "50", "", "603.3"},
                  {},
                  {"10/01/2024", "DESPUES DEL RENGLON VACIO", "1007", "1", "", "604.3"}},
                 {0});
}

class StatementUpload : public StatementTest {};

TEST_F(StatementUpload, XlsxTwoColumnsWithSpecialMovementsLoadsOnce) {
  Layout(std::string(kTwoColumnLayout) + kSpecialSections);
  const std::string zip = Zip({{"enero.xlsx", XlsxBytes(TwoColumnSheet())}});
  ASSERT_EQ(Load({"Treasury_Statement", kAccountNumber}, zip), "OK");
  EXPECT_EQ(Count(), 6);
  EXPECT_EQ(Column("Status"), "NULL|12|13|11|11|NULL");
  EXPECT_EQ(Column("Deposit"), "1160.00|9.30|0.00|0.00|0.00|50.00");
  EXPECT_EQ(Column("Withdrawal"), "0.00|0.00|500.00|100.00|16.00|0.00");
  EXPECT_EQ(Column("Capital"), "NULL|1250|NULL|NULL|NULL|NULL");
  EXPECT_EQ(Column("Interest_Income"), "NULL|10.5|NULL|NULL|NULL|NULL");
  EXPECT_EQ(Column("Retention_Taxes"), "NULL|1.2|NULL|NULL|NULL|NULL");
  EXPECT_EQ(Column("Investment_WithDrawal"), "NULL|NULL|500.00|NULL|NULL|NULL");
  EXPECT_EQ(Column("Commissions"), "NULL|NULL|NULL|100.00|16.00|0.00");
  EXPECT_EQ(Column("Tax_Commissions"), "NULL|NULL|NULL|NULL|16.00|NULL");
  EXPECT_EQ(Column("GL_Account_Id"), "NULL|NULL|NULL|6100|1180|6100");
  EXPECT_EQ(Column("DATE_FORMAT(DateTime, '%d/%m/%Y')"), "05/01/2024|06/01/2024|07/01/2024|08/01/2024|08/01/2024|09/01/2024");
  EXPECT_EQ(Column("Bank_Account_Id"), "acc1|acc1|acc1|acc1|acc1|acc1");
  EXPECT_EQ(Column("Company"), "co1|co1|co1|co1|co1|co1");
  EXPECT_EQ(Column("Unique_Id", "Document = '1001'"), "05/01/202410011160");

  // The same file again adds nothing; the queue row still ends at 70. The
  // account's earlier lines are not read to tell: only the file's keys are
  // looked up (the statement's rows examined, where the server keeps them).
  Sql("INSERT INTO treasury_bank_statement (Id, Company, Bank_Account_Id, DateTime, Unique_Id) "
      "SELECT CONCAT('old', LPAD(seq, 7, '0')), 'co1', 'acc1', '2023-01-01', CONCAT('old key ', seq) "
      "FROM seq_1_to_3000");
  const bool measured = Scalar("SELECT @@performance_schema") == "1";
  const std::string key_reads =
      "SELECT COALESCE(SUM(SUM_ROWS_EXAMINED), 0) FROM performance_schema.events_statements_summary_by_digest "
      "WHERE DIGEST_TEXT LIKE '%" + scratch_->Name(TSchemaDatabase::Company) +
      "` . `treasury\\_bank\\_statement` WHERE `Company` = ? AND `Bank\\_Account\\_Id` = ?%'";
  const long before = measured ? std::stol(Scalar(key_reads)) : 0;
  std::string again = Request({"Treasury_Statement", kAccountNumber}, zip);
  EXPECT_EQ(treasury_.Treasury_Statement_Process(again), "OK");
  EXPECT_EQ(Count(), 3006);
  if (measured) {
    EXPECT_LE(std::stol(Scalar(key_reads)) - before, 20);
  }
}

TEST_F(StatementUpload, SpecialMovementsByDescription) {
  Layout(std::string("[Treasury_Layout]\nRenglonInicial=1\nDescripcion=1\nIdUnico=1\nDescripcionDeposito=POSITIVO\n"
                     "Importe=2\nFecha=3\n") +
         kSpecialSections);
  struct Case {
    const char* description;
    const char* amount;
    const char* expected;  // Capital, Interest_Income, Retention_Taxes, Investment_WithDrawal, Commissions,
                           // Tax_Commissions, GL_Account_Id, Status
  } cases[] = {
      {"INTERESES Capital: 1,250.00 + Interes: 2 - ISR: 0.5", "1", "1250 2 0 - - - - 12"},
      {"INTERESES Capital: 100", "1", "0 - - - - - - -"},
      {"INTERESES Capital: abc +", "1", "0 - - - - - - -"},
      {"COMISION SPEI", "-10", "- - - - 10.00 - 6100 11"},
      {"CARGO SPEI X", "-3", "- - - - 3.00 - 6100 11"},
      {"IVA COMISION", "-1.6", "- - - - 1.60 1.60 1180 11"},
      {"comision", "-1", "- - - - - - - -"},
      {"INTERESES COMISION Interes: 5 -", "-2", "- 5 - - 2.00 - 6100 11"},
      {"RETIRO INVERSION COMISION", "-7", "- - - 7.00 7.00 - 6100 11"},
      {"RETIRO INVERSION", "4", "- - - 0.00 - - - -"},
  };
  std::string csv;
  int day = 1;
  for (const Case& c : cases) csv += std::string("\"") + c.description + "\"," + c.amount + "," + std::to_string(day++) + "/01/2024\r\n";
  ASSERT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"a.csv", csv}})), "OK");
  day = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(Scalar("SELECT CONCAT_WS(' ', IFNULL(Capital, '-'), IFNULL(Interest_Income, '-'), "
                     "IFNULL(Retention_Taxes, '-'), IFNULL(Investment_WithDrawal, '-'), IFNULL(Commissions, '-'), "
                     "IFNULL(Tax_Commissions, '-'), IFNULL(GL_Account_Id, '-'), IFNULL(Status, '-')) FROM "
                     "treasury_bank_statement WHERE DAY(DateTime) = " + std::to_string(day++)),
              c.expected)
        << c.description;
  }
}

TEST_F(StatementUpload, ConfirmedBalancePassesAndFails) {
  Layout(std::string(kTwoColumnLayout) + kSpecialSections);
  Sql("INSERT INTO treasury_bank_statement (Id, Bank_Account_Id, DateTime, Balance, Unique_Id, Company) VALUES "
      "('old1', 'acc1', '2023-12-31 10:00:00', 1000, 'old', 'co1')");
  const std::string zip = Zip({{"enero.xlsx", XlsxBytes(TwoColumnSheet())}});

  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber, "1603.31"}, zip),
            "Error: El saldo confirmado no coincide con el saldo final");
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(RowStatus(last_request_), "9");

  ASSERT_EQ(Load({"Treasury_Statement", kAccountNumber, "1,603.30"}, zip), "OK");
  EXPECT_EQ(Column("Status", "Id <> 'old1'"), "0|12|13|11|11|0");
  EXPECT_EQ(Column("Balance", "Id <> 'old1'"), "2160.00|2169.30|1669.30|1569.30|1553.30|1603.30");

  // Nothing new: the latest balance before today must be the confirmed one;
  // a balance that is not a number counts as 0 and still asks for the check.
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber, "1603.3"}, zip), "OK");
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber, "abc"}, zip),
            "Error: El saldo confirmado no coincide con el saldo final");
  EXPECT_EQ(Count(), 7);
}

TEST_F(StatementUpload, CsvSignedAmountsCurrencyCheckAndInertQuotes) {
  Layout("[Treasury_Layout]\nRenglonInicial=2\nFecha=1\nDescripcion=2\nIdUnico=1,2,3\n"
         "DescripcionDeposito=POSITIVO\nImporte=3\nValidaMoneda=True\nMoneda=4\n");
  const std::string csv =
      "Fecha,Concepto,Importe,Moneda\r\n"
      "15/01/2024,PAGO PROVEEDOR,-150.5,MXN\r\n"
      "16/01/2024,DEPOSITO CERO,0,MXP\r\n"
      "17/01/2024,DEPOSITO DOLARES,100,USD\r\n"
      "15/01/2024,PAGO PROVEEDOR,-150.5,MXN\r\n"  // the same key again: already loaded
      "18/01/2024 09:30,\"PAGO \"\"ESPECIAL\"\" O'HARA'); DROP TABLE banks; --\",\"1,250.00\",MXN\r\n";
  ASSERT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"movs.csv", csv}})), "OK");
  EXPECT_EQ(Column("Deposit"), "0.00|0.00|1250.00");
  EXPECT_EQ(Column("Withdrawal"), "150.50|0.00|0.00");
  EXPECT_EQ(Column("Description", "Deposit = 1250"), "PAGO \"ESPECIAL\" O'HARA'); DROP TABLE banks; --");
  EXPECT_EQ(Column("TIME(DateTime)", "Deposit = 1250"), "09:30:00");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM banks"), "1");
}

TEST_F(StatementUpload, XlsTypeColumnAndAccountCell) {
  Layout("[Treasury_Layout]\nRenglon_Cuenta=1\nColumna_Cuenta=2\nRenglonInicial=3\nFecha=1\nDescripcion=2,3\n"
         "IdUnico=5\nDescripcionDeposito=ABONO\nTipoDeposito=4\nImporte=6\n");
  auto xls = [](const std::string& account_cell) {
    return WriteBiff8Workbook({SheetOf({{"Cuenta", account_cell},
                                        {"Fecha", "Concepto", "Detalle", "Tipo", "Folio", "Importe"},
                                        {"02/02/2024", "TRASPASO", "RECIBIDO", "ABONO", "A1", "300"},
                                        {"03/02/2024", "PAGO", "", "CARGO", "A2", "200"},
                                        {"04/02/2024", "PAGO", "LUZ", "", "A3", "50"}},
                                       {0})});
  };
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"feb.xls", xls("")}})),
            "Error: La cuenta del estado no coincide con el archivo a procesar");
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"feb.xls", xls("999")}})),
            "Error: La cuenta del estado no coincide con el archivo a procesar");
  EXPECT_EQ(Count(), 0);
  ASSERT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"feb.xls", xls("A3456789")}})),
            "Error: La cuenta del estado no coincide con el archivo a procesar");
  ASSERT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"feb.xls", xls("3456789")}})), "OK");
  EXPECT_EQ(Column("Description"), "TRASPASO RECIBIDO|PAGO|PAGO LUZ");
  EXPECT_EQ(Column("Deposit"), "300.00|0.00|0.00");
  EXPECT_EQ(Column("Withdrawal"), "0.00|200.00|50.00");
  EXPECT_EQ(Column("DATE_FORMAT(DateTime, '%Y-%m-%d')"), "2024-02-02|2024-02-03|2024-02-04");
}

constexpr const char* kTextLayout =
    "[Treasury_Layout]\nRenglonInicial=2\nCuenta=1,11\nFecha=11,19\nDescripcion1=19,39\nDescripcion2=39,49\n"
    "IdUnico1=11,19\nIdUnico2=61,67\nDescripcionDeposito=POSITIVO\nImporte=49,61\nSaldo=67,79\n"
    // Special sections are not read for text files.
    "[Treasury_Commissions]\nComisiones_Descripcion=COMISION\nComisiones_Cuenta=6100\n";

// Fixed-width movement line: account, DDMMYYYY, description (20 + 10),
// signed amount (12), reference (6), balance (12).
std::string TextLine(const std::string& date, const std::string& description1, const std::string& description2,
                     const std::string& amount, const std::string& reference, const std::string& balance = "") {
  return std::string(kAccountNumber) + date + PadRightSpaces(description1, 20) + PadRightSpaces(description2, 10) +
         PadLeftSpaces(amount, 12) + PadRightSpaces(reference, 6) + PadLeftSpaces(balance, 12);
}

TEST_F(StatementUpload, TextByPositionsInWindows1252) {
  Layout(kTextLayout);
  const std::string text = "ESTADO DE CUENTA\r\n" + TextLine("15012024", "PAGO A PEÑA Y CIA", "LTDA", "-250.75", "R00001") +
                           "\r\n" + TextLine("16012024", "COMISION SPEI", "", "12.00", "R00002", "1,000.00") +
                           "\r\n\r\n" + TextLine("17012024", "NO SE LEE", "", "1", "R00003") + "\r\n";
  const std::string ansi = Utf8ToAnsi(text);
  ASSERT_NE(ansi, text);  // the file really is in Windows-1252
  ASSERT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"movs.txt", ansi}})), "OK");
  EXPECT_EQ(Column("Description"), "PAGO A PEÑA Y CIALTDA|COMISION SPEI");
  EXPECT_EQ(Column("Withdrawal"), "250.75|0.00");
  EXPECT_EQ(Column("Deposit"), "0.00|12.00");
  EXPECT_EQ(Column("Balance"), "0.00|1000.00");
  EXPECT_EQ(Column("Unique_Id"), "15012024R00001|16012024R00002");
  EXPECT_EQ(Column("Status"), "NULL|NULL");
  EXPECT_EQ(Column("Commissions"), "NULL|NULL");

  // Confirmed: status 0, never 11, 12 or 13.
  const std::string more = Utf8ToAnsi("X\r\n" + TextLine("18012024", "COMISION", "", "-5", "R00004"));
  ASSERT_EQ(Load({"Treasury_Statement", kAccountNumber, "995"}, Zip({{"mas.TXT", more}})), "OK");
  EXPECT_EQ(Column("Status", "Document IS NULL OR Document = ''"), "NULL|NULL|0");
  EXPECT_EQ(Column("Balance", "Unique_Id = '18012024R00004'"), "995.00");

  // A date written with separators is refused with its line and position.
  const std::string slashes = "X\r\n" + TextLine("31/01/2024", "PAGO", "", "1", "R00009");
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"mal.txt", slashes}})),
            "Error: Renglón 2 columna 11: 31/01/20");
  EXPECT_EQ(Count(), 3);
}

TEST(TXTPositionValue, CutsCharactersFromStartToEndMinusOne) {
  struct Case {
    const char* positions;
    const char* line;
    const char* expected;
  } cases[] = {
      {"2,10", "ABCDEFGHIJKL", "BCDEFGHI"}, {"10,2", "ABCDEFGHIJKL", ""},   {"", "ABCDEFGHIJKL", ""},
      {"3,20", "ABCDE", "CDE"},              {"9,12", "ABCDE", ""},          {" 2 , 4 ", "ABCDE", "BC"},
      {"1,3", "ÑA B", "ÑA"},                  {"2,12345678", "ABCDEFGHIJ", "BCDEFGHIJ"},
      {"1,6", "  AB  CD", "AB"},              {"0,4", "ABCDE", ""},          {"x,4", "ABCDE", ""},
      {"3", "ABCDE", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TProcessTreasury::TXTPositionValue(c.positions, c.line), c.expected) << c.positions << " " << c.line;
}

TEST_F(StatementUpload, LayoutAndCellErrorsLeaveNothingOfTheFile) {
  const std::string csv = "Fecha,Concepto,Importe\r\n15/01/2024,PAGO,-1\r\n16/01/2024,PAGO,abc\r\n";
  struct Case {
    const char* layout;
    const char* expected;
  } cases[] = {
      {"RenglonInicial=abc\nDescripcion=2\nIdUnico=1", "Error: Layout RenglonInicial"},
      {"RenglonInicial=\nDescripcion=2\nIdUnico=1", "Error: Layout RenglonInicial"},
      {"RenglonInicial=0\nDescripcion=2\nIdUnico=1", "Error: Layout RenglonInicial"},
      {"RenglonInicial=2\nIdUnico=1", "Error: Layout Descripcion"},
      {"RenglonInicial=2\nDescripcion=2", "Error: Layout IdUnico"},
      {"RenglonInicial=2\nDescripcion=2,0\nIdUnico=1", "Error: Layout Descripcion"},
      {"RenglonInicial=2\nDescripcion=2\nIdUnico=1\nFecha=-1", "Error: Layout Fecha"},
      {"RenglonInicial=2\nDescripcion=2\nIdUnico=1\nValidaMoneda=TRUE", "Error: Layout Moneda"},
      {"RenglonInicial=2\nDescripcion=2\nIdUnico=1,2,3\nDescripcionDeposito=POSITIVO\nImporte=3",
       "Error: Renglón 3 columna 3: abc"},
      {"RenglonInicial=2\nDescripcion=2\nIdUnico=1,2,3\nFecha=3", "Error: Renglón 2 columna 3: -1"},
  };
  for (const Case& c : cases) {
    Layout(std::string("[Treasury_Layout]\n") + c.layout + "\n");
    EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"a.csv", csv}})), c.expected) << c.layout;
    EXPECT_EQ(Count(), 0) << c.layout;
  }
  Layout("[Treasury_Layout]\nRenglonInicial=2\nCuenta=0,3\nDescripcion1=1,3\nIdUnico1=1,2\nFecha=1,9\n");
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"a.txt", "x\r\n"}})), "Error: Layout Cuenta");
  Layout("[Treasury_Layout]\nRenglonInicial=2\nDescripcion1=1,3\nFecha=1,9\n");
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"a.txt", "x\r\n"}})), "Error: Layout IdUnico1");
}

TEST_F(StatementUpload, ArchivesFoldersStrayFilesAndSeveralFiles) {
  Layout("[Treasury_Layout]\nRenglonInicial=2\nFecha=1\nDescripcion=2\nIdUnico=1,2,3\n"
         "DescripcionDeposito=POSITIVO\nImporte=3\n");
  const std::string good = "Fecha,Concepto,Importe\r\n15/01/2024,PAGO,-1\r\n16/01/2024,COBRO,2\r\n";
  const std::string bad = "Fecha,Concepto,Importe\r\n17/01/2024,PAGO,-3\r\n18/01/2024,PAGO,tres\r\n";
  ASSERT_EQ(Load({"Treasury_Statement", kAccountNumber},
                 Zip({{"estados/", ""}, {"estados/ENERO.CSV", good}, {"LEEME.pdf", "%PDF-1.4"}})),
            "OK");
  EXPECT_EQ(Count(), 2);

  // Of two files one bad: the first failure answers, the good file stays.
  Sql("DELETE FROM treasury_bank_statement");
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"bueno.csv", good}, {"malo.csv", bad}})),
            "Error: Renglón 3 columna 3: tres");
  EXPECT_EQ(Column("Description"), "PAGO|COBRO");
  EXPECT_EQ(RowStatus(last_request_), "9");

  // One movement under two accounts loads on each.
  ASSERT_EQ(Load({"Treasury_Statement", kSecondAccountNumber}, Zip({{"bueno.csv", good}})), "OK");
  EXPECT_EQ(Count("Bank_Account_Id = 'acc1'"), 2);
  EXPECT_EQ(Count("Bank_Account_Id = 'acc2'"), 2);

  // Another company's account of the same number is never used.
  EXPECT_EQ(Count("Bank_Account_Id = 'acc9'"), 0);
  std::string foreign = Request({"Treasury_Statement", "555"}, Zip({{"bueno.csv", good}}));
  EXPECT_EQ(treasury_.Treasury_Statement_Process(foreign), "Error: La cuenta indicada no existe");

  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, "not a zip"), "Archivo ZIP Inválido...");
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"LEEME.pdf", "%PDF"}})), "Error desconocido");
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"roto.xlsx", "PK\x03\x04 roto"}})),
            "Error: No se puede cargar el archivo");
}

// An archive holding a symbolic link entry, as a Unix packer writes it.
std::string ZipWithLink(const std::string& name, const std::string& target) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_source_t* data = zip_source_buffer(archive, target.data(), target.size(), 0);
  zip_int64_t index = zip_file_add(archive, name.c_str(), data, 0);
  zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                   (0120777u) << 16);
  zip_close(archive);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

TEST_F(StatementUpload, HostileArchivesWriteNothingAndFail) {
  Layout("[Treasury_Layout]\nRenglonInicial=2\nFecha=1\nDescripcion=2\nIdUnico=1,2\n");
  const std::string csv = "Fecha,Concepto\r\n15/01/2024,PAGO\r\n";
  struct Case {
    std::string zip;
    const char* starts;
  } cases[] = {
      {Zip({{"../x.csv", csv}}), "Error: Entry '../x.csv' refused"},
      {Zip({{"/etc/x.csv", csv}}), "Error: Entry '/etc/x.csv' refused"},
      {Zip({{"..\\x.csv", csv}}), "Error: Entry '..\\x.csv' refused"},
      {Zip({{"ok.csv", csv}, {"../../x.txt", "y"}}), "Error: Entry '../../x.txt' refused"},
      {ZipWithLink("x.csv", "/etc/passwd"), "Error: Entry 'x.csv' refused: a symbolic link"},
  };
  for (const Case& c : cases) {
    std::string result = Load({"Treasury_Statement", kAccountNumber}, c.zip);
    EXPECT_TRUE(result.starts_with(c.starts)) << result;
    EXPECT_EQ(Count(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(temp_.Path() / "x.csv"));
  EXPECT_FALSE(std::filesystem::exists(temp_.Path() / "ent1" / "x.csv"));
  // Every request folder is removed afterwards.
  EXPECT_TRUE(std::filesystem::is_empty(temp_.Path() / "ent1"));

  // A workbook with a DTD is refused.
  std::vector<TZipEntry> parts = ReadZipEntries(XlsxBytes(SheetOf({{"Fecha", "Concepto"}, {"15/01/2024", "PAGO"}})), "t");
  for (TZipEntry& part : parts)
    if (part.name == "xl/worksheets/sheet1.xml") {
      size_t after = part.data.find("?>") + 2;
      part.data.insert(after, "<!DOCTYPE worksheet [<!ENTITY boom \"boom\">]>");
    }
  EXPECT_EQ(Load({"Treasury_Statement", kAccountNumber}, Zip({{"dtd.xlsx", WriteZipEntries(parts)}})),
            "Error: No se puede cargar el archivo");
  EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace brulon::test
