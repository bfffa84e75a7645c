// The committed workbooks of the falbrook loaders: the demo's ledger files
// of company A's in-box (db/demo) and a sample workbook of each loader's
// layout (db/demo/samples). The code below writes them; run
// test_addons_falbrook with BRULON_REGENERATE_FIXTURES=1 to write them again.
// The tests load each one through its loader, the demo's the way the demo
// runs: intake, release, next run.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "falbrook_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

// A cell of a sample: a text, or a number (an empty text is no cell).
struct TSampleValue {
  // The constructors are implicit so that one braced list can mix texts and numbers.
  TSampleValue(const char* text) : text(text) {}
  TSampleValue(double number) : is_number(true), number(number) {}
  // Needed next to the double one: a literal 0 converts equally well to a null pointer and to a
  // double, so without an exact match for int the call would be ambiguous.
  TSampleValue(int number) : is_number(true), number(number) {}
  bool is_number = false;
  std::string text;
  double number = 0;
};

// Cells of sheet row `row` from column `col` on, both from 1.
void Put(TBiffSheet& sheet, int row, int col, std::initializer_list<TSampleValue> values) {
  // The workbook cells count from 0, hence the two subtractions: row 7, column 10 (cell J7) is
  // stored as 6 and 9. A number is always written, 0 included; an empty text writes no cell.
  for (const TSampleValue& value : values) {
    if (value.is_number)
      sheet.cells.push_back({row - 1, col - 1, TBiffCell::Number, "", value.number, ""});
    else if (!value.text.empty())
      sheet.cells.push_back({row - 1, col - 1, TBiffCell::Text, value.text, 0, ""});
    // Moves on for an empty text too, which makes "" a way to skip a column. From column 4,
    // {"Cuenta", "Descripción", "", "", "Cargos"} puts "Cargos" in column 8.
    ++col;
  }
}

// The ledger's auxiliary: a header row, then one line per posting.
TBiffSheet Auxiliary(const std::vector<std::string>& headers,
                     const std::vector<std::initializer_list<TSampleValue>>& lines) {
  // The lines are initializer lists, which do not own their cells, so they have to be written
  // inside the call and not kept in a variable that outlives it.
  TBiffSheet sheet{"Hoja1", {}};
  for (size_t col = 0; col < headers.size(); ++col)
    sheet.cells.push_back({0, static_cast<int>(col), TBiffCell::Text, headers[col], 0, ""});
  // The headers take the first sheet row, so postings start in the second. A line shorter than the
  // headers leaves its last columns without cells.
  int row = 2;
  for (const auto& line : lines) Put(sheet, row++, 1, line);
  return sheet;
}

// The account may be a text, which is how headings and subtotals are written among the numbered
// accounts. An amount of "" leaves the amount cell out.
struct TReportLine {
  TSampleValue account;
  const char* description;
  TSampleValue amount;
};

// A beginning- or ending-balance report: titles, the period range in J7,
// the column titles in row 12, from row 14 the account in E and the amount
// in K, subtotals between, and the "P&L Result" line that ends the data.
TBiffSheet BalanceReport(const char* title, const char* range, const std::vector<TReportLine>& lines) {
  TBiffSheet sheet{"Hoja1", {}};
  Put(sheet, 1, 1, {"Demo Comercial del Norte"});
  Put(sheet, 2, 1, {title});
  Put(sheet, 7, 9, {"Periodo", range});
  Put(sheet, 12, 4, {"Grupo", "Cuenta", "Descripción"});
  Put(sheet, 12, 11, {"Saldo"});
  // Row 13 stays empty between the column titles and the data.
  int row = 14;
  for (const TReportLine& line : lines) {
    Put(sheet, row, 5, {line.account, line.description});
    Put(sheet, row, 11, {line.amount});
    ++row;
  }
  // Comes straight after the last line. With the eight lines of DemoEndingBalances, rows 14 to 21
  // hold data, this line is row 22 and the footer below is row 24.
  Put(sheet, row, 5, {"P&L Result"});
  Put(sheet, row, 11, {0});
  // Text past the end line, with an empty row between, in the same column as the accounts: a
  // loader that read on would meet it there.
  Put(sheet, row + 2, 5, {"Generado por el sistema contable"});
  return sheet;
}

// SampleAuxiliary gives its values by position, so a column added, removed or moved here needs the
// same change in each of its lines.
const std::vector<std::string> kAuxiliaryHeaders = {
    "Type",  "DocumentNo",           "Pstng Date", "Year/month", "G/L",       "PK",       "Amount in local cur.",
    "Curr.", "Amount in loc.curr.2", "LCur2",      "Eff.ex.rate", "Text",     "Reference", "Assignment",
    "Vendor", "Customer",            "Clrng doc.", "Clearing",   "Transaction code", "Tx"};

// The demo (company A, May 2024): invoice A-5, whose Unique_Id 1400000457
// db/demo/company_seed.sql seeds, in three lines, and a stationery payment.
TBiffSheet DemoAuxiliary() {
  // Fewer columns than the samples have, in another order, with no vendor or clearing, so the
  // loader has to find its columns by header. Credits are negative with key 50, and each document
  // adds up to zero: 1160 - 1000 - 160, and 250 - 250.
  return Auxiliary({"Type", "DocumentNo", "Pstng Date", "Year/month", "G/L", "PK", "Amount in local cur.", "Curr.",
                    "Text", "Reference", "Customer"},
                   {{"RV", 1400000457, "15.05.2024", "2024/05", 1050001, 40, 1160, "MXN", "Factura A-5", "A-5", "C-0001"},
                    {"RV", 1400000457, "15.05.2024", "2024/05", 4010001, 50, -1000, "MXN", "Factura A-5", "A-5", "C-0001"},
                    {"RV", 1400000457, "15.05.2024", "2024/05", 2160001, 50, -160, "MXN", "IVA factura A-5", "A-5", "C-0001"},
                    {"SA", 1500000034, "20.05.2024", "2024/05", 6010002, 40, 250, "MXN", "Papelería", "T-88"},
                    {"SA", 1500000034, "20.05.2024", "2024/05", 1020001, 50, -250, "MXN", "Pago papelería", "T-88"}});
}

TBiffSheet DemoEndingBalances() {
  // The numbered accounts add up to zero. "Total activo" carries an amount, 10910 = 9750 + 1160,
  // but a text in place of an account; the demo test expects no trial balance row for it.
  return BalanceReport("Balanza de comprobación: saldos finales", "(05/2024-05/2024)",
                       {{"Activo", "", ""},
                        {1020001, "Bancos", 9750},
                        {1050001, "Clientes", 1160},
                        {"Total activo", "", 10910},
                        {2160001, "IVA trasladado", -160},
                        {3010001, "Capital social", -10000},
                        {4010001, "Ventas", -1000},
                        {6010002, "Papelería", 250}});
}

// The samples (December 2023): one ledger, its auxiliary, vendor lists and reports.
TBiffSheet SampleAuxiliary() {
  // Three documents, each adding up to zero: a customer invoice cleared on its first line, a
  // foreign vendor invoice of 100 USD at 17.25 (1725 in local currency), and a payment. The
  // clearing date is written with slashes and the posting dates with dots, so both notations are
  // covered.
  return Auxiliary(
      kAuxiliaryHeaders,
      {{"RV", 1400000123, "15.12.2023", "2023/12", 1050001, 40, 1160, "MXN", 1160, "MXN", 1, "Factura A-3", "A-3",
        "A-3", "", "C-0001", 1400000200, "28/12/2023", "FB70", "A1"},
       {"RV", 1400000123, "15.12.2023", "2023/12", 4010001, 50, -1000, "MXN", -1000, "MXN", 1, "Factura A-3", "A-3",
        "A-3", "", "C-0001", "", "", "FB70", "A1"},
       {"RV", 1400000123, "15.12.2023", "2023/12", 2160001, 50, -160, "MXN", -160, "MXN", 1, "IVA factura A-3",
        "A-3", "A-3", "", "C-0001", "", "", "FB70", "A1"},
       {"KR", 1900000045, "18.12.2023", "2023/12", 6010001, 40, 1725, "USD", 100, "USD", 17.25, "Licencia anual",
        "INV-7781", "INV-7781", "V-2001", "", "", "", "FB60", "V0"},
       {"KR", 1900000045, "18.12.2023", "2023/12", 440010, 50, -1725, "USD", -100, "USD", 17.25, "Licencia anual",
        "INV-7781", "INV-7781", "V-2001", "", "", "", "FB60", "V0"},
       {"SA", 1500000012, "20.12.2023", "2023/12", 6010002, 40, 250, "MXN", 250, "MXN", 1, "Papelería", "T-41",
        "", "V-1001", "", "", "", "FB50", ""},
       {"SA", 1500000012, "20.12.2023", "2023/12", 1020001, 50, -250, "MXN", -250, "MXN", 1, "Pago papelería",
        "T-41", "", "V-1001", "", "", "", "FB50", ""}});
}

TBiffSheet SampleVendors() {
  // The tax numbers are written with hyphens, blanks and slashes on purpose: the samples test
  // expects "PCE-010101 AB1" as PCE010101AB1, and "98-7654321" as 987654321. One vendor has a
  // customer number and the other two have none.
  TBiffSheet sheet{"Hoja1", {}};
  Put(sheet, 1, 1, {"Vendor", "Cty", "Name 1", "VAT Registration No.", "Customer"});
  Put(sheet, 2, 1, {"V-1001", "MX", "Papelería del Centro", "PCE-010101 AB1", ""});
  Put(sheet, 3, 1, {"V-1002", "MX", "Servicios Integrales", "SIN/020202/XY9", "C-0002"});
  Put(sheet, 4, 1, {"V-2001", "US", "Cloud Licenses Inc.", "98-7654321", ""});
  return sheet;
}

TBiffSheet SampleVendorBanks() {
  // The bank keys are numbers, but the accounts are texts: as a numeric cell an 18-digit account
  // would lose its leading zero and its last digits. V-2001 is left out, so its contact is
  // expected to stay without a bank.
  TBiffSheet sheet{"Hoja1", {}};
  Put(sheet, 1, 1, {"Vendor", "Ctry", "Bank Key", "Bank Account"});
  Put(sheet, 2, 1, {"V-1001", "MX", 12, "012180001234567891"});
  Put(sheet, 3, 1, {"V-1002", "MX", 14, "014180009876543210"});
  return sheet;
}

// The order is a contract: WithAmounts and SampleMovements match their amounts to these accounts
// by position. Adding or moving an account means changing the three amount lists and the expected
// balances. The zero amounts are placeholders that WithAmounts replaces.
const std::vector<TReportLine> kSampleAccounts = {
    {1020001, "Bancos", 0},       {1050001, "Clientes", 0},        {2160001, "IVA trasladado", 0},
    {440010, "Proveedores del extranjero", 0}, {3010001, "Capital social", 0}, {4010001, "Ventas", 0},
    {6010001, "Licencias", 0},    {6010002, "Papelería", 0}};

// Needs one amount for each account of kSampleAccounts, as the list is read by index without a
// check of its length. The first line is a heading with neither a numeric account nor an amount.
std::vector<TReportLine> WithAmounts(const std::vector<double>& amounts) {
  std::vector<TReportLine> lines = {{"Cuentas de balance", "", ""}};
  for (size_t i = 0; i < kSampleAccounts.size(); ++i) {
    lines.push_back(kSampleAccounts[i]);
    lines.back().amount = amounts[i];
  }
  return lines;
}

TBiffSheet SampleBeginningBalances() {
  // 10000 in the bank against 10000 of capital, so the opening balances add up to zero.
  return BalanceReport("Balanza de comprobación: saldos iniciales", "(12/2023-12/2023)",
                       WithAmounts({10000, 0, 0, 0, -10000, 0, 0, 0}));
}

TBiffSheet SampleEndingBalances() {
  // The opening balances after the month's movements: for the bank 10000 - 250 = 9750. The eight
  // amounts add up to zero, credits being negative.
  return BalanceReport("Balanza de comprobación: saldos finales", "(12/2023-12/2023)",
                       WithAmounts({9750, 1160, -160, -1725, -10000, -1000, 1725, 250}));
}

// The month's movements: titles, the column titles in row 6, from row 7 the
// account in D, debits in H and credits in J, until an empty account.
TBiffSheet SampleMovements() {
  TBiffSheet sheet{"Hoja1", {}};
  Put(sheet, 1, 1, {"Demo Comercial del Norte"});
  Put(sheet, 2, 1, {"Movimientos del periodo 12/2023"});
  // The two empty texts skip F and G, and the next one skips I, which puts "Cargos" in H and
  // "Abonos" in J.
  Put(sheet, 6, 4, {"Cuenta", "Descripción", "", "", "Cargos", "", "Abonos"});
  // Debit and credit of each account, in the order of kSampleAccounts. Both sides add up to 3135:
  // 1160 + 1725 + 250 against 250 + 160 + 1725 + 1000.
  const std::vector<std::pair<double, double>> amounts = {{0, 250}, {1160, 0},    {0, 160},  {0, 1725},
                                                          {0, 0},   {0, 1000},    {1725, 0}, {250, 0}};
  int row = 7;
  for (size_t i = 0; i < kSampleAccounts.size(); ++i, ++row) {
    Put(sheet, row, 4, {kSampleAccounts[i].account, kSampleAccounts[i].description});
    Put(sheet, row, 8, {amounts[i].first, "", amounts[i].second});
  }
  // The eight accounts fill rows 7 to 14 and the loop leaves row at 15, so the total goes to row
  // 16. The empty row 15 is what ends the data; without it "Total" would stand where the next
  // account is read.
  Put(sheet, row + 1, 4, {"Total", "", "", "", 3135, "", 3135});
  return sheet;
}

// Line items of adjustments to the balances: "balances" 0 adds to the side
// of the posting key, 1 to the beginning balance.
TBiffSheet SampleVirtualLines() {
  // The three lines cover both uses of the "Balances" column. The first two add 80 to the debits
  // of 6010002 and to the credits of 1020001; the third raises the beginning balance of 1050001 by
  // 500 and leaves its debits alone.
  TBiffSheet sheet{"Hoja1", {}};
  Put(sheet, 1, 1, {"Year", "Month", "G/L", "PK", "Amount in local cur.", "Balances", "Text"});
  Put(sheet, 2, 1, {2023, 12, 6010002, 40, 80, 0, "Ajuste papelería"});
  Put(sheet, 3, 1, {2023, 12, 1020001, 50, -80, 0, "Ajuste papelería"});
  Put(sheet, 4, 1, {2023, 12, 1050001, 40, 500, 1, "Saldo inicial no registrado"});
  return sheet;
}

// Holds the function and not its sheet, so a workbook is built when the test asks for it and not
// during static initialization, when kSampleAccounts might not be ready for a caller elsewhere.
struct TCommittedFile {
  const char* path;  // from the source folder
  TBiffSheet (*sheet)();
};

// The tests below open these files by the same paths, and the auxiliary's file name ends up as the
// description of its batch, so a renamed file needs its expectations changed as well.
const TCommittedFile kCommittedFiles[] = {
    {"db/demo/auxiliar202405.xls", DemoAuxiliary},
    {"db/demo/balfinal8523202405.xls", DemoEndingBalances},
    {"db/demo/samples/auxiliar202312.xls", SampleAuxiliary},
    {"db/demo/samples/vendor202312.xls", SampleVendors},
    {"db/demo/samples/vendorbank202312.xls", SampleVendorBanks},
    {"db/demo/samples/balinicial8523202312.xls", SampleBeginningBalances},
    {"db/demo/samples/balfinal8523202312.xls", SampleEndingBalances},
    {"db/demo/samples/balmov8523202312.xls", SampleMovements},
    {"db/demo/samples/virtual202312.xls", SampleVirtualLines},
};

// BRULON_SOURCE_DIR makes the path independent of the directory the test is started from.
fs::path SourceFile(const std::string& path) { return fs::path(BRULON_SOURCE_DIR) / path; }

// The comparison is byte for byte, so the writer has to give the same bytes for the same sheet on
// each run. A change in a generator above or in the writer fails here until the workbooks are
// written again.
TEST(FalbrookCommittedFiles, MatchTheirGenerator) {
  const char* regenerate = std::getenv("BRULON_REGENERATE_FIXTURES");
  for (const TCommittedFile& file : kCommittedFiles) {
    SCOPED_TRACE(file.path);
    const std::string generated = WriteBiff8Workbook({file.sheet()});
    // Writing happens for the value "1" alone; with another value, or with the variable unset, the
    // source tree is only read.
    if (regenerate && std::string(regenerate) == "1") {
      fs::create_directories(SourceFile(file.path).parent_path());
      // The stream is a temporary, closed at the end of this statement, so the read below sees the
      // complete file. Binary mode keeps newline bytes from being translated on platforms that do
      // so.
      std::ofstream(SourceFile(file.path), std::ios::binary) << generated;
    }
    // Also runs right after a rewrite, where it checks that the bytes reached the disk.
    EXPECT_EQ(ReadFile(SourceFile(file.path)), generated)
        << "run test_addons_falbrook with BRULON_REGENERATE_FIXTURES=1 to write it again";
  }
}

class CommittedFilesTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Comes before any loader call: several tests call the loaders directly on this one addon,
    // without a run that would set the session.
    addon_.SetZRKUserSession(&session_);
    // The posting keys tell the loaders the side of an amount: 40 is a debit and 50 a credit. The
    // expected lines below depend on them, for example -250 with key 50 becoming 250.00 in Haber.
    Sql("INSERT INTO xx_posting_keys (Id, Credito, company) VALUES ('40', 0, 'co1'), ('50', 1, 'co1')");
  }
  // A queue row of `type` carrying the committed file.
  std::string QueueFile(const std::string& type, const std::string& path, const std::vector<std::string>& parameters) {
    // The archive entry keeps the workbook's own file name without its folders. The result is the
    // id of the queue row, which is what the loaders take.
    const std::string name = SourceFile(path).filename().string();
    return Queue(type, "co1", parameters, Zip({{name, ReadFile(SourceFile(path))}}));
  }
  std::string Balances(const std::string& where) {
    // Gives one text per call: account, beginning, debits, credits and ending, ordered by account.
    // CONCAT_WS drops NULL values, which would shift the later fields, so each is turned into "-"
    // first; this also keeps a missing amount apart from 0.00. The condition is pasted into the
    // SQL as given.
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Account, COALESCE(CAST(Beginning_Balance AS CHAR), '-'), "
                  "COALESCE(CAST(Debits AS CHAR), '-'), COALESCE(CAST(Credits AS CHAR), '-'), "
                  "COALESCE(CAST(Ending_Balance AS CHAR), '-')) ORDER BY Account SEPARATOR ' / ') "
                  "FROM trial_balances WHERE Company='co1' AND " + where);
  }
  std::string Lines(const std::string& columns) {
    // The columns are pasted in as given, so a caller has to wrap those that can be NULL in
    // COALESCE, or the later fields move up. The ledgers used here post to an account once, which
    // makes the order by Numcta definite.
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', " + columns +
                  ") ORDER BY Numcta SEPARATOR ' / ') FROM gl_journals_import_detail");
  }
  Taddon_falbrook_processFiles addon_;
};

// What the demo does with its two ledger files: the intake queues them at
// 0, and once released the next run loads the lines, marks the invoice
// and fills trial_balances.
TEST_F(CommittedFilesTest, DemoLedgerFilesLoadOnceReleased) {
  Settings({"ExecuteProcessAddon=on", "ExecuteProcessOldProcess=on", "IntakeCompanyId=co1", "OwnTaxId=AAA010101AAA"});
  // The one invoice of this test, which is why the updates and reads of electronic_invoice below
  // do without a condition.
  Invoice("ea48", "co1", "A5E1B2C3-0457-4D00-8A00-000000000457", "'A'", "5");
  // Unique_Id equals the document number of three auxiliary lines; it is the link by which the
  // loader puts the invoice's data on them.
  Sql("UPDATE electronic_invoice SET Unique_Id='1400000457', Receptor_TaxId='EKU9003173C9', Total_Amount=1160, "
      "Currency_Id='MXN', Currency_Exchange=1");
  const fs::path folder = temp_.Path() / "inbox" / "ent1" / "co1" / "Addons" / "contabilidad";
  fs::create_directories(folder);
  for (const char* name : {"auxiliar202405.xls", "balfinal8523202405.xls"}) {
    fs::copy_file(SourceFile(std::string("db/demo/") + name), folder / name);
    // A copy gets the current time as its write time. Dating it two minutes back keeps the intake
    // from meeting a file that seems to have only just arrived.
    fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }
  // This first run takes the files in and loads nothing: both rows wait at 0, which is not yet a
  // status the steps pick up.
  addon_.Execute_Bulk();
  const std::string queued = "SELECT GROUP_CONCAT(CONCAT_WS('|', Process_Type, CAST(Status AS SIGNED), Last_Status_Info) "
                             "ORDER BY Process_Type SEPARATOR ' / ') FROM process";
  EXPECT_EQ(Scalar(queued), "FLB_Aux1|0 / FLB_EndBal|0");
  // Stands in for the release by hand: rows at 0 become 10, the status from which the run order
  // takes its work.
  Sql("UPDATE process SET Status = 10 WHERE Parameters_0 = 'Falbrook' AND Status = 0");
  addon_.Execute_Bulk();
  // Still two rows, so the second run loaded the released ones and did not queue the same files
  // again.
  EXPECT_EQ(Scalar(queued), "FLB_Aux1|70|OK / FLB_EndBal|70|OK");

  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Batch, Description) FROM gl_journals_import_master"),
            "202405|auxiliar202405.xls");
  // The three lines of document 1400000457 carry the invoice's UUID, its receiver's tax id and its
  // total of 1160.00, whatever their own amount is. The two lines of 1500000034 match no invoice
  // and stay at "-". Debits and credits are both positive, each in its own column.
  EXPECT_EQ(Lines("Numcta, NumUnidenPol, Tipo_Poliza, Anio, Mes, Fecha_Poliza, CAST(Debe AS CHAR), "
                  "CAST(Haber AS CHAR), xx_Post_Key, Concepto_Poliza, COALESCE(UUID_CFDI, '-'), "
                  "COALESCE(RFC_CFDI, '-'), COALESCE(CAST(MontoTotal_CFDI AS CHAR), '-'), CAST(Status AS CHAR)"),
            "1020001|1500000034|SA|2024|05|2024-05-20 00:00:00|0.00|250.00|50|Pago papelería|-|-|-|0 / "
            "1050001|1400000457|RV|2024|05|2024-05-15 00:00:00|1160.00|0.00|40|Factura A-5|"
            "A5E1B2C3-0457-4D00-8A00-000000000457|EKU9003173C9|1160.00|0 / "
            "2160001|1400000457|RV|2024|05|2024-05-15 00:00:00|0.00|160.00|50|IVA factura A-5|"
            "A5E1B2C3-0457-4D00-8A00-000000000457|EKU9003173C9|1160.00|0 / "
            "4010001|1400000457|RV|2024|05|2024-05-15 00:00:00|0.00|1000.00|50|Factura A-5|"
            "A5E1B2C3-0457-4D00-8A00-000000000457|EKU9003173C9|1160.00|0 / "
            "6010002|1500000034|SA|2024|05|2024-05-20 00:00:00|250.00|0.00|40|Papelería|-|-|-|0");
  // The invoice gets the year and month of the posting and the number of the document. It is a
  // list that ends in a comma, and the number stands there once although three lines matched.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', xx_anio, xx_mes, xx_polizas) FROM electronic_invoice"),
            "2024|05|1400000457,");
  // Just the ending report was loaded, so the beginning balance is 0.00 while debits and credits
  // are still NULL, shown as "-". The heading and "Total activo" left no row.
  EXPECT_EQ(Balances("Trial_Balance_Version='1' AND Year=2024 AND Month='05'"),
            "1020001|0.00|-|-|9750.00 / 1050001|0.00|-|-|1160.00 / 2160001|0.00|-|-|-160.00 / "
            "3010001|0.00|-|-|-10000.00 / 4010001|0.00|-|-|-1000.00 / 6010002|0.00|-|-|250.00");
  EXPECT_TRUE(WorkFolderEmpty());
}

// The samples, one ledger's December: the vendor lists make the contacts the
// auxiliary's foreign invoice needs, and the three reports and the virtual
// lines build the month's trial balance.
TEST_F(CommittedFilesTest, SamplesLoadThroughTheirLoaders) {
  // Maps the bank keys of the list to their codes. The contacts are expected to hold them with
  // three digits, so 12 becomes 012.
  Sql("INSERT INTO xx_bank_key (Bank_key, Sat_code, company) VALUES ('12', 12, 'co1'), ('14', 14, 'co1')");
  const std::string vendors = QueueFile("FLB_Vendor", "db/demo/samples/vendor202312.xls", {"Falbrook", "202312"});
  // Has to come first: the bank list fills in contacts that exist by now, and the auxiliary takes
  // the foreign vendor's tax id from its contact.
  EXPECT_EQ(addon_.Update_Vendors(vendors, "co1"), "OK");
  const std::string banks = QueueFile("FLB_Bank", "db/demo/samples/vendorbank202312.xls", {"Falbrook", "202312"});
  EXPECT_EQ(addon_.Update_Vendors_Bank(banks, "co1"), "OK");
  // The vendors in MX come out with role 1 and the one in US with role 3. V-2001 is not on the
  // bank list, so both of its bank fields stay empty.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Country, Name, Tax_Id, Role_Supplier_Creditor, "
                   "COALESCE(xx_customer, '-'), COALESCE(Treasury_Beneficiary_Bank_Id, '-'), "
                   "COALESCE(Treasury_Beneficiary_Bank_Account, '-')) ORDER BY Id SEPARATOR ' / ') "
                   "FROM contacts_legal_entities"),
            "V-1001|MX|Papelería del Centro|PCE010101AB1|1|-|012|012180001234567891 / "
            "V-1002|MX|Servicios Integrales|SIN020202XY9|1|C-0002|014|014180009876543210 / "
            "V-2001|US|Cloud Licenses Inc.|987654321|3|-|-|-");

  const std::string auxiliary = QueueFile("FLB_Aux1", "db/demo/samples/auxiliar202312.xls",
                                          {"Falbrook", "Hoja1", "202312", "auxiliar202312.xls"});
  EXPECT_EQ(addon_.Xls_LoadAndFill_GlJournalsImport(auxiliary), "OK");
  // The foreign invoice fields land on the vendor's line (440010) alone, not on the expense line
  // of the same document: 100.00 USD at 17.25 with tax id 987654321 from the vendor list. Accounts
  // sort as text, so 440010 comes after 4010001.
  EXPECT_EQ(Lines("Numcta, CAST(Debe AS CHAR), CAST(Haber AS CHAR), COALESCE(xx_Clearing, '-'), "
                  "COALESCE(CAST(xx_ExchangeGL AS CHAR), '-'), COALESCE(NumFactExt, '-'), COALESCE(TaxID_Ext, '-'), "
                  "COALESCE(CAST(MontoTotal_Ext AS CHAR), '-'), COALESCE(Moneda_Ext, '-'), "
                  "COALESCE(CAST(TipCamb_Ext AS CHAR), '-')"),
            "1020001|0.00|250.00|-|1.000000|-|-|-|-|- / "
            "1050001|1160.00|0.00|2023-12-28 00:00:00|1.000000|-|-|-|-|- / "
            "2160001|0.00|160.00|-|1.000000|-|-|-|-|- / "
            "4010001|0.00|1000.00|-|1.000000|-|-|-|-|- / "
            "440010|0.00|1725.00|-|17.250000|INV-7781|987654321|100.00|USD|17.25 / "
            "6010001|1725.00|0.00|-|17.250000|-|-|-|-|- / "
            "6010002|250.00|0.00|-|1.000000|-|-|-|-|-");

  // Year, month and balance version for the three reports; the rows are read back below with the
  // same three values.
  const std::vector<std::string> period = {"Falbrook", "2023", "12", "1"};
  EXPECT_EQ(addon_.Process_BegBalance(QueueFile("FLB_BegBal", "db/demo/samples/balinicial8523202312.xls", period),
                                      "co1"),
            "OK");
  EXPECT_EQ(addon_.Process_EndBalance(QueueFile("FLB_EndBal", "db/demo/samples/balfinal8523202312.xls", period),
                                      "co1"),
            "OK");
  EXPECT_EQ(addon_.Process_MovBalance(QueueFile("FLB_MovBal", "db/demo/samples/balmov8523202312.xls", period),
                                      "co1"),
            "OK");
  // Runs last because its lines are added to the figures that the reports have already put in the
  // month's rows.
  EXPECT_EQ(addon_.Process_VirtualBalance(QueueFile("FLB_Vir", "db/demo/samples/virtual202312.xls",
                                                    {"Falbrook", "Hoja1", "202312", "virtual202312.xls"}),
                                          "co1"),
            "OK");
  // For 1020001 the credits are 250 from the movements plus 80 from the virtual line, 330.00 in
  // all. Its ending balance stays at the reported 9750.00; it is not worked out again from 10000 -
  // 330. For 1050001 the beginning balance is 0 + 500.
  EXPECT_EQ(Balances("Trial_Balance_Version='1' AND Year=2023 AND Month='12'"),
            "1020001|10000.00|0.00|330.00|9750.00 / 1050001|500.00|1160.00|0.00|1160.00 / "
            "2160001|0.00|0.00|160.00|-160.00 / 3010001|-10000.00|0.00|0.00|-10000.00 / "
            "4010001|0.00|0.00|1000.00|-1000.00 / 440010|0.00|0.00|1725.00|-1725.00 / "
            "6010001|0.00|1725.00|0.00|1725.00 / 6010002|0.00|330.00|0.00|250.00");
  // The loaders were called directly, with no run order around them, so a status of 70 on all rows
  // shows that each loader ends its own row.
  EXPECT_EQ(Count("process", "Status <> 70"), 0);
  EXPECT_TRUE(WorkFolderEmpty());
}

// Every routine that ends its own row, with that end refused once: the row
// waits with nothing of its work kept, and the next cycle does the work once
// and ends the row as a clean cycle does, its text too.
TEST_F(CommittedFilesTest, EveryRoutineThatEndsItsRowIsDoneOnce) {
  Settings({"ExecuteProcessOldProcess=on"});
  Sql("INSERT INTO xx_bank_key (Bank_key, Sat_code, company) VALUES ('12', 12, 'co1'), ('14', 14, 'co1')");
  // Part of the compared results in all the cases, so that the final status and text of the row
  // have to match those of a clean cycle and not just the loaded data.
  const std::string ends =
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Process_Type, CAST(Status AS SIGNED), Last_Status_Info)) FROM process";
  const std::string contacts = "SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Name, Tax_Id, "
                               "COALESCE(Treasury_Beneficiary_Bank_Account, '-')) ORDER BY Id) "
                               "FROM contacts_legal_entities";
  const std::string balances = "SELECT GROUP_CONCAT(CONCAT_WS('|', Account, COALESCE(Beginning_Balance, '-'), "
                               "COALESCE(Debits, '-'), COALESCE(Credits, '-'), COALESCE(Ending_Balance, '-')) "
                               "ORDER BY Account, Id) FROM trial_balances";
  const std::string invoices = "SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Status) ORDER BY Id) FROM electronic_invoice";
  const std::vector<std::string> period = {"Falbrook", "2023", "12", "1"};
  // A tilde-separated cancellation list of one CFDI, its moment in field 12.
  auto text_list = [](const std::string& uuid, const std::string& moment) {
    // The ten single letters fill fields 2 to 11, which puts the moment in field 12. The first
    // line is the header, and lines end in CR LF.
    return "UUID~a~b~c~d~e~f~g~h~i~j~FechaCancelacion\r\n" + uuid + "~a~b~c~d~e~f~g~h~i~j~" + moment + "\r\n";
  };
  // The December rows the movements and the virtual lines add to.
  auto december = [&] {
    // These are the three accounts that the virtual lines name. Without the rows there would be
    // nothing to add to, as no balance report is loaded in those two cases.
    for (const char* account : {"1020001", "1050001", "6010002"})
      Sql(std::string("INSERT INTO trial_balances (Id, Trial_Balance_Version, Year, Month, Account, Beginning_Balance, "
                      "Debits, Credits, Ending_Balance, Company) VALUES ('tb") + account + "', '1', 2023, '12', '" +
          account + "', 0, 0, 0, 0, 'co1')");
  };
  // Each case gives a name, the tables its routine writes to, the queries whose results are
  // compared, a function that seeds the queue, and the cycle to run. The functions hold references
  // to the locals above, so the cases have to be used within this test.
  const TQueueCheck cases[] = {
      {"vendor list", {"contacts_legal_entities"}, {contacts, ends},
       [&] { QueueFile("FLB_Vendor", "db/demo/samples/vendor202312.xls", {"Falbrook", "202312"}); },
       [&] { addon_.Execute_Bulk(); }},
      {"bank list", {"contacts_legal_entities"}, {contacts, ends},
       [&] {
         // The bank list fills in existing contacts, and this case loads no vendor list before it,
         // so both contacts are put in by hand.
         Sql("INSERT INTO contacts_legal_entities (Id, Company, Name) VALUES ('V-1001', 'co1', 'a'), "
             "('V-1002', 'co1', 'b')");
         QueueFile("FLB_Bank", "db/demo/samples/vendorbank202312.xls", {"Falbrook", "202312"});
       },
       [&] { addon_.Execute_Bulk(); }},
      {"an archive with a hostile entry", {"contacts_legal_entities"}, {ends},
       [&] { Queue("FLB_Vendor", "co1", {"", "202312"}, Zip({{"../list.xls", Xls("Sheet1", {{"vendor"}, {"V1"}})}})); },
       [&] { addon_.Execute_Bulk(); }},
      {"auxiliary", {"gl_journals_import_master", "gl_journals_import_detail"},
       {"SELECT GROUP_CONCAT(CONCAT_WS('|', Numcta, Debe, Haber) ORDER BY Numcta) FROM gl_journals_import_detail",
        ends},
       [&] {
         QueueFile("FLB_Aux1", "db/demo/samples/auxiliar202312.xls",
                   {"Falbrook", "Hoja1", "202312", "auxiliar202312.xls"});
       },
       [&] { addon_.Execute_Bulk(); }},
      {"beginning balances", {"trial_balances"}, {balances, ends},
       [&] { QueueFile("FLB_BegBal", "db/demo/samples/balinicial8523202312.xls", period); },
       [&] { addon_.Execute_Bulk(); }},
      {"ending balances", {"trial_balances"}, {balances, ends},
       [&] { QueueFile("FLB_EndBal", "db/demo/samples/balfinal8523202312.xls", period); },
       [&] { addon_.Execute_Bulk(); }},
      {"movements", {"trial_balances"}, {balances, ends},
       [&] {
         // The rows have to exist before the file's row is run, so they are made in the seeding
         // and not in the cycle.
         december();
         QueueFile("FLB_MovBal", "db/demo/samples/balmov8523202312.xls", period);
       },
       [&] { addon_.Execute_Bulk(); }},
      {"virtual lines", {"trial_balances"}, {balances, ends},
       [&] {
         december();
         QueueFile("FLB_Vir", "db/demo/samples/virtual202312.xls",
                   {"Falbrook", "Hoja1", "202312", "virtual202312.xls"});
       },
       [&] { addon_.Execute_Bulk(); }},
      {"issued reference list", {"xx_refcfdi"},
       {"SELECT GROUP_CONCAT(CONCAT_WS('|', Tipo, Folio, UUID) ORDER BY Folio) FROM xx_refcfdi", ends},
       [&] {
         Queue("FLB_Ref", "co1", {},
               Zip({{"ref.xlsx", Xlsx("Hoja1", {{"folio", "uuid"}, {"1", "u-1"}, {"2", "u-2"}})}}));
       },
       [&] { addon_.Execute_Bulk(); }},
      {"received reference list", {"xx_refcfdi"},
       {"SELECT GROUP_CONCAT(CONCAT_WS('|', Tipo, Folio, UUID) ORDER BY Folio) FROM xx_refcfdi", ends},
       [&] { Queue("FLB_RefEg", "co1", {}, Zip({{"refeg.xls", Xls("Datos", {{"folio", "uuid"}, {"7", "u-7"}})}})); },
       [&] { addon_.Execute_Bulk(); }},
      {"own cancellation list", {"electronic_invoice"}, {invoices, ends},
       [&] {
         // The list names folio 123 alone. The status of f2 is in the compared text too, so a
         // change to the invoice that was not listed would show.
         Invoice("f1", "co1", "u-1", "'A'", "123");
         Invoice("f2", "co1", "u-2", "'A'", "124");
         Queue("FLB_CanFLB", "co1", {}, Zip({{"c.xls", Xls("Comprobantes", {{"serie", "folio"}, {"A", "123"}})}}));
       },
       [&] { addon_.Execute_Bulk(); }},
      {"vendor cancellation list", {"electronic_invoice"}, {invoices, ends},
       [&] {
         // The stored UUID is in upper case and the listed one in lower case, so this match has to
         // ignore case.
         Invoice("v1", "co1", "U-V1", "NULL", "NULL", "'XAXX010101000'");
         Queue("FLB_CanVen", "co1", {}, Zip({{"c.xls", Xls("Datos", {{"folio fiscal"}, {"u-v1"}})}}));
       },
       [&] { addon_.Execute_Bulk(); }},
      {"text cancellation list", {"electronic_invoice"}, {invoices, ends},
       [&] {
         Invoice("t1", "co1", "u-1");
         Queue("FLB_CanTXT", "co1", {}, Zip({{"c.txt", text_list("u-1", "31.12.2023")}}));
       },
       [&] { addon_.Execute_Bulk(); }},
      {"text cancellation list that cannot be loaded", {"electronic_invoice"}, {invoices, ends},
       [&] {
         // "mañana" is not a date, so the routine cannot load this list. The case covers a row
         // that ends in failure, where the end can be refused just as it can after success.
         Invoice("t1", "co1", "u-1");
         Queue("FLB_CanTXT", "co1", {}, Zip({{"c.txt", text_list("u-1", "mañana")}}));
       },
       [&] { addon_.Execute_Bulk(); }},
      {"collections", {"gl_journals_import_detail", "gl_journals_import_detail_documents"},
       {"SELECT GROUP_CONCAT(CONCAT_WS('|', Id, COALESCE(UUID_CFDI, '-'), Status, Process_Id IS NOT NULL) ORDER BY Id) "
        "FROM gl_journals_import_detail",
        "SELECT GROUP_CONCAT(CONCAT_WS('|', id_import_detail, UUID_CFDI) ORDER BY id_import_detail) "
        "FROM gl_journals_import_detail_documents",
        ends},
       [&] {
         // The workbook pairs document 1900000123 with clearing document 1400000077. The first is
         // inv1, which has the CFDI data, and the second is col1, which has none yet.
         Sql("INSERT INTO gl_journals_import_detail (Id, Company, NumUnidenPol, Status, UUID_CFDI, RFC_CFDI, "
             "MontoTotal_CFDI) VALUES ('inv1', 'co1', '1900000123', 0, 'U-A', 'CLI010101AAA', 1160), "
             "('col1', 'co1', '1400000077', 70, NULL, NULL, NULL)");
         Queue("FLBCollect", "co1", {"Falbrook", "Hoja1", "202403"},
               Zip({{"cobros.xlsx", Xlsx("Hoja1", {{"documentno", "clrng doc."}, {"1900000123", "1400000077"}})}}));
       },
       [&] { addon_.Execute_Bulk(); }},
  };
  for (const TQueueCheck& c : cases) ExpectDoneOnce(*scratch_, c);

  // The checks above leave rows behind. The next one counts all of xx_refcfdi and finds its queue
  // rows by their first parameter, so both tables have to start empty.
  Sql("DELETE FROM process");
  Sql("DELETE FROM xx_refcfdi");
  // Left open at the end: each expectation below appends the quoted first parameter of its row.
  const std::string outcome =
      "SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) FROM process WHERE Parameters_0=";
  // The bad row is queued first, so the good one is reached after the failure. Its list has one
  // folio, hence the count of 1.
  ExpectBadRowEndsAlone(*scratch_, {"a reference list without its attachment before a good one",
                                    [&] {
                                      Queue("FLB_Ref", "co1", {"bad"});
                                      Queue("FLB_Ref", "co1", {"good"},
                                            Zip({{"ref.xlsx", Xlsx("Hoja1", {{"folio"}, {"1"}})}}));
                                    },
                                    [&] { addon_.Execute_Bulk(); },
                                    {{outcome + "'bad'", "9|Error: the row has no attachment"},
                                     {outcome + "'good'", "70|OK"},
                                     {"SELECT COUNT(*) FROM xx_refcfdi", "1"}}});
}

// A routine whose connection is lost half-way through its row's work leaves
// the row waiting at 10 with nothing of that work, never at 9; the next cycle
// does the work and ends the row.
TEST_F(CommittedFilesTest, ARowWhoseDatabaseWentAwayWaits) {
  Settings({"ExecuteProcessOldProcess=on"});
  // Armed once: a non-transactional table keeps its count through the loss.
  Sql("CREATE TABLE IF NOT EXISTS falbrook_lost (Armed INT NOT NULL) ENGINE=MyISAM");
  // The table and the kind of write decide where the connection breaks, so they have to name a
  // write that the routine makes in the middle of its work. The seeding function returns the id of
  // the queue row.
  struct Case {
    const char* name;
    const char* table;  // the first write to it loses the connection
    const char* write;  // INSERT or UPDATE
    std::string work;   // a one-value SELECT of what the row writes
    std::function<std::string()> seed;
  } cases[] = {
      {"auxiliary", "gl_journals_import_detail", "INSERT", "SELECT COUNT(*) FROM gl_journals_import_detail",
       [&] {
         return QueueFile("FLB_Aux1", "db/demo/samples/auxiliar202312.xls",
                          {"Falbrook", "Hoja1", "202312", "auxiliar202312.xls"});
       }},
      {"vendor list", "contacts_legal_entities", "INSERT", "SELECT COUNT(*) FROM contacts_legal_entities",
       [&] { return QueueFile("FLB_Vendor", "db/demo/samples/vendor202312.xls", {"Falbrook", "202312"}); }},
      {"ending balances", "trial_balances", "INSERT", "SELECT COUNT(*) FROM trial_balances",
       [&] {
         return QueueFile("FLB_EndBal", "db/demo/samples/balfinal8523202312.xls", {"Falbrook", "2023", "12", "1"});
       }},
      {"issued reference list", "xx_refcfdi", "INSERT", "SELECT COUNT(*) FROM xx_refcfdi",
       [&] { return Queue("FLB_Ref", "co1", {}, Zip({{"ref.xlsx", Xlsx("Hoja1", {{"folio"}, {"1"}})}})); }},
      {"own cancellation list", "electronic_invoice", "UPDATE", "SELECT GROUP_CONCAT(Status) FROM electronic_invoice",
       [&] {
         // The row changes an invoice that is already there, so the case watches the status and
         // not a count, and the loss comes with an UPDATE.
         Invoice("f1", "co1", "u-1", "'A'", "123");
         return Queue("FLB_CanFLB", "co1", {},
                      Zip({{"c.xls", Xls("Comprobantes", {{"serie", "folio"}, {"A", "123"}})}}));
       }},
      {"collections", "gl_journals_import_detail", "UPDATE",
       "SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Status) ORDER BY Id) FROM gl_journals_import_detail",
       [&] {
         // Both lines are seeded before the trigger exists, so the first UPDATE that meets it
         // comes from the routine.
         Sql("INSERT INTO gl_journals_import_detail (Id, Company, NumUnidenPol, Status, UUID_CFDI) VALUES "
             "('inv1', 'co1', '1900000123', 0, 'U-A'), ('col1', 'co1', '1400000077', 70, NULL)");
         return Queue("FLBCollect", "co1", {"Falbrook", "Hoja1", "202403"},
                      Zip({{"cobros.xlsx",
                            Xlsx("Hoja1", {{"documentno", "clrng doc."}, {"1900000123", "1400000077"}})}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty tables, as the work queries read a whole table without a
    // condition.
    for (const char* table : {"process", "gl_journals_import_master", "gl_journals_import_detail",
                              "contacts_legal_entities", "trial_balances", "xx_refcfdi", "electronic_invoice"})
      Sql(std::string("DELETE FROM ") + table);
    // Seeding goes before the trigger is made: its own inserts into the watched table would
    // otherwise use up the loss and cut the test's connection.
    const std::string id = c.seed();
    // Taken after seeding, because some cases start with rows of their own; "nothing kept" means
    // equal to this value, not zero.
    const std::string before = Scalar(c.work);
    Sql("DELETE FROM falbrook_lost; INSERT INTO falbrook_lost VALUES (1)");
    // The first write finds Armed at 1, sets it to 0 and kills its own connection. The server
    // rolls back the transactional tables but not the MyISAM one, so a later write finds 0 and
    // passes, even one made in the same run over a new connection.
    Sql(std::string("CREATE TRIGGER falbrook_lose BEFORE ") + c.write + " ON " + c.table +
        " FOR EACH ROW IF (SELECT Armed FROM falbrook_lost) > 0 THEN UPDATE falbrook_lost SET Armed = 0; "
        "KILL CONNECTION_ID(); END IF");
    addon_.Execute_Bulk();
    // Removed before the second cycle, and also so that the next case can create a trigger of the
    // same name.
    Sql("DROP TRIGGER falbrook_lose");
    // Shows that the trigger really fired. Otherwise the routine never made the expected write,
    // and the checks that follow would say nothing about a lost connection.
    EXPECT_EQ(Scalar("SELECT Armed FROM falbrook_lost"), "0") << "the connection was not lost";
    // A lost connection is not an error of the row: it keeps 10 and gets no text, so the next
    // cycle takes it up again.
    EXPECT_EQ(Outcome(id), "10|");
    EXPECT_EQ(Scalar(c.work), before);
    // The same addon object runs again, so it has to get over the connection it lost in the cycle
    // before.
    addon_.Execute_Bulk();
    EXPECT_EQ(Outcome(id), "70|OK");
    // The counterpart of the check before the second cycle: the work query has to change once the
    // work is done, which proves that it watches the right data.
    EXPECT_NE(Scalar(c.work), before);
  }
}

}  // namespace
}  // namespace brulon::test
