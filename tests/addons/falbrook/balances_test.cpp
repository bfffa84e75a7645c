// Trial balances from the ledger's reports by cell position, and virtual
// balance lines by header.
#include "falbrook_fixture.h"

namespace brulon::test {
namespace {

using TRows = std::vector<std::vector<std::string>>;
// Cells by sheet row and column (from 1).
using TCells = std::vector<std::tuple<int, int, std::string>>;

// Spreads the listed cells over a dense sheet. Positions count from 1, so a row or column of 0
// would index before the start. A single cell {7, 4, "x"} gives seven rows: six with one empty
// cell each, and the seventh with three empty cells before "x".
TRows Grid(const TCells& cells) {
  TRows rows;
  for (const auto& [row, col, text] : cells) {
    // Rows and columns only ever grow, so cells may come in any order. The rows must grow before
    // the reference to the line is taken, because a resize can move them.
    if (rows.size() < static_cast<size_t>(row)) rows.resize(row);
    std::vector<std::string>& line = rows[row - 1];
    if (line.size() < static_cast<size_t>(col)) line.resize(col);
    line[col - 1] = text;
  }
  // A row that was skipped over gets one empty cell, so Xls and Xlsx are handed no row without
  // cells.
  for (std::vector<std::string>& line : rows)
    if (line.empty()) line.push_back("");
  return rows;
}

// A beginning- or ending-balance report: account in E, amount in K from row 14.
TCells BalanceReport(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& range = "",
                     bool result_line = true) {
  TCells cells = {{1, 1, "Balance report"}};
  // The date range goes to J7. Left empty, the cell is not written at all, which the
  // ending-balance reports below rely on.
  if (!range.empty()) cells.emplace_back(7, 10, range);
  int row = 14;
  for (const auto& [account, amount] : lines) {
    cells.emplace_back(row, 5, account);
    // With an empty amount the row simply ends at column E, so K is absent and not a blank text.
    if (!amount.empty()) cells.emplace_back(row, 11, amount);
    ++row;
  }
  // The row is not advanced here, so account 9999 stands directly below the result line. It is
  // bait: the expected balances hold no 9999, which shows that reading stops at the result line.
  // The blanks around the name test that it is trimmed.
  if (result_line) cells.emplace_back(row, 5, " P&L Result ");
  cells.emplace_back(row + 1, 5, "9999");
  cells.emplace_back(row + 1, 11, "5");
  return cells;
}

// Gives the add-on the test session and starts from an empty trial_balances. A test stores rows
// with Stored, queues zipped reports with Queue1, calls one of the add-on's Process methods with
// the returned id, and compares the table through Balances and the queue row through Outcome.
class BalancesTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so this one has
    // to stop by itself before it uses the session.
    if (IsSkipped() || HasFatalFailure()) return;
    addon_.SetZRKUserSession(&session_);
    Sql("DELETE FROM trial_balances");
  }
  // Even sheets are packed as .xlsx and odd ones as .XLS in capitals, so two sheets cover both
  // formats and the case of the extension: bal0.xlsx, bal1.XLS. The text file added last must be
  // passed over.
  std::string Queue1(const std::string& type, const std::vector<std::string>& parameters,
                     const std::vector<TCells>& sheets) {
    std::vector<TZipEntry> entries;
    for (size_t i = 0; i < sheets.size(); ++i)
      entries.push_back({"bal" + std::to_string(i) + (i % 2 ? ".XLS" : ".xlsx"),
                         i % 2 ? Xls("S", Grid(sheets[i])) : Xlsx("S", Grid(sheets[i]))});
    entries.push_back({"notes.txt", "ignored"});
    return Queue(type, "co1", parameters, Zip(entries));
  }
  // Joins the co1 rows into one text, by year, month and account. NULL amounts are turned into "-"
  // because CONCAT_WS leaves NULLs out, which would shift the amounts behind them; this also tells
  // NULL from 0.00.
  std::string Balances(const std::string& where = "1=1") {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Trial_Balance_Version, Year, Month, Account, "
                  "COALESCE(CAST(Beginning_Balance AS CHAR), '-'), COALESCE(CAST(Debits AS CHAR), '-'), "
                  "COALESCE(CAST(Credits AS CHAR), '-'), COALESCE(CAST(Ending_Balance AS CHAR), '-')) "
                  "ORDER BY Year, Month, Account SEPARATOR ' / ') FROM trial_balances WHERE Company='co1' AND " + where);
  }
  // The two balances are pasted unquoted, so they must be valid SQL numbers or NULL. Debits and
  // credits start at 0, unlike the rows a report inserts, where they stay NULL and show as "-".
  void Stored(const std::string& version, int year, const std::string& month, const std::string& account,
              const std::string& beginning, const std::string& ending, const std::string& company = "co1") {
    Sql("INSERT INTO trial_balances (Id, Trial_Balance_Version, Year, Month, Account, Beginning_Balance, Debits, "
        "Credits, Ending_Balance, Company) VALUES ('" + controller_.NewId10() + "', '" + version + "', " +
        std::to_string(year) + ", '" + month + "', '" + account + "', " + beginning + ", 0, 0, " + ending + ", '" +
        company + "')");
  }
  Taddon_falbrook_processFiles addon_;
};

// January opens with December's ending balances of the same company: 500 for 1100 and -70.50 for
// 2200. November's 3300 and the 4400 of co2 must not be carried.
TEST_F(BalancesTest, EndingBalancesOpenTheMonthFromTheMonthBefore) {
  Stored("1", 2023, "12", "1100", "0", "500");
  Stored("1", 2023, "12", "2200", "0", "-70.5");
  Stored("1", 2023, "11", "3300", "0", "9");
  Stored("1", 2023, "12", "4400", "0", "1", "co2");
  // The parameters used are year, month and version, after an empty first one. Month "1" is stored
  // as "01", and the later "01" reaches the same rows.
  const std::string id = Queue1("FLB_EndBal", {"", "2024", "1", "1"},
                                {BalanceReport({{" 1100 ", "100"}, {"1100", "20.25"}, {"001100", "1"}, {"11 00", "1"},
                                                {"Total", "1"}, {"", ""}, {"5500", "7"}, {"6600", ""}, {"0", "3"},
                                                {"-5", "4"}})});
  EXPECT_EQ(addon_.Process_EndBalance(id, "co1"), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  // Account 1100 ends at 100 + 20.25 = 120.25, since " 1100 " is trimmed and its two lines add up.
  // "001100", "11 00", "Total" and the empty account leave no row, while "0" and "-5" count as
  // accounts. 2200 is carried but not reported, so its ending balance is 0.00.
  EXPECT_EQ(Balances("Year=2024"),
            "1|2024|01|-5|0.00|-|-|4.00 / 1|2024|01|0|0.00|-|-|3.00 / 1|2024|01|1100|500.00|0.00|0.00|120.25 / "
            "1|2024|01|2200|-70.50|0.00|0.00|0.00 / 1|2024|01|5500|0.00|-|-|7.00 / 1|2024|01|6600|0.00|-|-|-");
  // The same report again adds its amounts again; an empty stored amount counts as 0.
  const std::string again = Queue1("FLB_EndBal", {"", "2024", "01", "1"}, {BalanceReport({{"1100", "1"}, {"6600", "2"}})});
  EXPECT_EQ(addon_.Process_EndBalance(again, "co1"), "OK");
  // The ending balance goes from 120.25 to 121.25, but the beginning balance stays at 500.00: the
  // second load does not carry December again.
  EXPECT_EQ(Balances("Year=2024 AND Account IN ('1100', '6600')"),
            "1|2024|01|1100|500.00|0.00|0.00|121.25 / 1|2024|01|6600|0.00|-|-|2.00");
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(BalancesTest, EndingBalanceFailuresLeaveNothing) {
  const std::string text_month = Queue1("FLB_EndBal", {"", "2024", "x", "1"}, {BalanceReport({{"1100", "1"}})});
  EXPECT_EQ(addon_.Process_EndBalance(text_month, "co1"), "Error: Ejercicio o mes no numérico");
  EXPECT_EQ(Outcome(text_month), "9|Error: Ejercicio o mes no numérico");

  const std::string no_result = Queue1("FLB_EndBal", {"", "2024", "2", "1"},
                                       {BalanceReport({{"1100", "1"}}, "", false)});
  EXPECT_EQ(addon_.Process_EndBalance(no_result, "co1"), "Error: Falta la línea P&L Result");
  EXPECT_EQ(Outcome(no_result), "9|Error: Falta la línea P&L Result");

  // A bad amount half-way: the spreadsheet leaves no row; the second one loads.
  const std::string bad = Queue1("FLB_EndBal", {"", "2024", "3", "1"},
                                 {BalanceReport({{"1100", "1"}, {"2200", "one"}}), BalanceReport({{"7700", "7"}})});
  // The answer is OK although the first spreadsheet failed, so it does not mean that all of them
  // loaded. The 1100 read before the bad amount is gone too.
  EXPECT_EQ(addon_.Process_EndBalance(bad, "co1"), "OK");
  EXPECT_EQ(Balances(), "1|2024|03|7700|0.00|-|-|7.00");
  const std::string damaged = Queue("FLB_EndBal", "co1", {"", "2024", "5", "1"}, Zip({{"d.xlsx", "PK\x03\x04 x"}}));
  EXPECT_EQ(addon_.Process_EndBalance(damaged, "co1"), "Error: No se puede procesar el archivo");
  // March now holds 7700 with 7.00, so April has a row to carry. Without it the count of 0 below
  // would prove nothing about carried rows.
  const std::string bad_last = Queue1("FLB_EndBal", {"", "2024", "4", "1"}, {BalanceReport({{"2200", "one"}})});
  EXPECT_EQ(addon_.Process_EndBalance(bad_last, "co1"), "Error: No se puede procesar el archivo");
  EXPECT_EQ(Outcome(bad_last), "9|Error: No se puede procesar el archivo");
  // Not even the rows carried from March.
  EXPECT_EQ(Count("trial_balances", "Month='04'"), 0);
}

// Unlike the ending balances, these are inserted and not added up: the same report in two
// spreadsheets gives two rows per account. An empty amount is stored as NULL, and "Total" is
// skipped.
TEST_F(BalancesTest, BeginningBalancesInsertRowsOfOnePeriod) {
  const TCells report = BalanceReport({{"1100", "10"}, {"Total", "1"}, {"2200", ""}}, "(05/2023-05/2023)");
  const std::string id = Queue1("FLB_BegBal", {"", "2023", "5", "1"}, {report, report});
  EXPECT_EQ(addon_.Process_BegBalance(id, "co1"), "OK");
  EXPECT_EQ(Balances(), "1|2023|05|1100|10.00|-|-|- / 1|2023|05|1100|10.00|-|-|- / "
                        "1|2023|05|2200|-|-|-|- / 1|2023|05|2200|-|-|-|-");
  // A range over two months is refused even though it includes the month asked for. This answer
  // has no "Error: " in front, unlike the other refusals.
  const std::string range = Queue1("FLB_BegBal", {"", "2023", "6", "1"},
                                   {BalanceReport({{"1100", "10"}}, "(05/2023-06/2023)")});
  EXPECT_EQ(addon_.Process_BegBalance(range, "co1"), "Rango de Fechas Erróneos");
  EXPECT_EQ(Outcome(range), "9|Rango de Fechas Erróneos");
  const std::string bad = Queue1("FLB_BegBal", {"", "2023", "7", "1"}, {BalanceReport({{"1100", "1"}, {"2", "x"}})});
  EXPECT_EQ(addon_.Process_BegBalance(bad, "co1"), "Error: No se puede procesar el archivo");
  EXPECT_EQ(Count("trial_balances", "Month IN ('06', '07')"), 0);
  // A year that is not a number is refused, as the ending balances refuse it, not stored as 0.
  const std::string text_year =
      Queue1("FLB_BegBal", {"", "dos mil", "8", "1"}, {BalanceReport({{"1100", "1"}}, "(08/2023-08/2023)")});
  EXPECT_EQ(addon_.Process_BegBalance(text_year, "co1"), "Error: Ejercicio o mes no numérico");
  EXPECT_EQ(Outcome(text_year), "9|Error: Ejercicio o mes no numérico");
  EXPECT_EQ(Count("trial_balances", "Month = '08'"), 0);
}

// Accounts are read from D, debits from H and credits from J, from row 7 on. For December 1100 the
// debits are 100.5 + 1 = 101.50. Account 8800 has no stored row and gets none, and the empty
// account in row 10 ends the reading before the 1000 in row 11.
TEST_F(BalancesTest, MovementsAddToExistingRows) {
  Stored("1", 2023, "12", "1100", "0", "0");
  // Runs before the March row is stored, so only December starts with NULL debits, which must
  // count as 0 when the report is added.
  Sql("UPDATE trial_balances SET Debits=NULL");
  Stored("1", 2023, "03", "1100", "0", "0");
  const TCells report = {{7, 4, " 1100 "}, {7, 8, "100.5"}, {7, 10, "20"}, {8, 4, "1100"}, {8, 8, "1"},
                         {9, 4, "8800"},   {9, 8, "5"},     {10, 4, ""},   {11, 4, "1100"}, {11, 8, "1000"}};
  const std::string id = Queue1("FLB_MovBal", {"", "2023", "12", "1"}, {report});
  EXPECT_EQ(addon_.Process_MovBalance(id, "co1"), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  // The same report queued for March goes through Process_GapBalance, which answers OK and leaves
  // the March row at zeros.
  const std::string month3 = Queue1("FLB_MovBal", {"", "2023", "3", "1"}, {report});
  EXPECT_EQ(addon_.Process_GapBalance(month3, "co1"), "OK");
  EXPECT_EQ(Balances(), "1|2023|03|1100|0.00|0.00|0.00|0.00 / 1|2023|12|1100|0.00|101.50|20.00|0.00");
}

TEST_F(BalancesTest, VirtualLinesAddBySideAndFlag) {
  Stored("1", 2023, "03", "1100", "100", "0");
  Stored("1", 2023, "03", "2200", "0", "0");
  Stored("1", 2023, "03", "2200", "0", "0");  // two rows: skipped
  Stored("2", 2023, "03", "3300", "0", "0");  // another version
  Sql("INSERT INTO xx_posting_keys (Id, Credito, company) VALUES ('40', 0, 'co1'), ('50', 1, 'co1'), "
      "('31', NULL, 'co1')");
  // Headers are matched without regard to blanks or case. Flag 0 adds the amount without its sign
  // to debits or credits by posting key: 150.25 under 40, 80 under 50. Flag 1 adds it with its
  // sign to the beginning balance: 100 - 80 = 20. The seven lines after these each spoil one thing
  // and are skipped, and the empty line ends the reading before the 1000.
  TRows sheet = {{" Year", "MONTH ", "g/l", "PK", "Amount in local cur.", "balances", "", "ignored"},
                 {"2023", "3", "1100", "40", "150.25", "0"},
                 {"2023", "3", "1100", "50", "-80", "0"},
                 {"2023", "03", "1100", "31", "-80", "1"},
                 {"2023", "3", "1100", "40", "abc", "0"},
                 {"2023", "3", "1100", "99", "5", "0"},
                 {"2023", "3", "1100", "40", "5", "7"},
                 {"2023'", "3", "1100", "40", "5", "0"},
                 {"2023", "3", "2200", "40", "5", "0"},
                 {"2023", "3", "3300", "40", "5", "0"},
                 {"2023", "3", "1100' OR '1'='1", "40", "5", "0"},
                 {"", "", "", "", "", ""},
                 {"2023", "3", "1100", "40", "1000", "0"}};
  // The period comes from the columns: the file name says 202305, yet the March row changes.
  const std::string id = Queue("FLB_Vir", "co1", {}, Zip({{"virtual202305.xls", Xls("S", sheet)}}));
  // The company argument is "other" here and empty below, but the co1 rows are the ones updated.
  EXPECT_EQ(addon_.Process_VirtualBalance(id, "other"), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Balances("Account='1100'"), "1|2023|03|1100|20.00|150.25|80.00|0.00");
  EXPECT_EQ(Count("trial_balances", "Debits <> 0"), 1);

  // A failed update at line 4 leaves nothing of the spreadsheet.
  Sql("CREATE TRIGGER tb_refuse BEFORE UPDATE ON trial_balances FOR EACH ROW "
      "BEGIN IF NEW.Debits > 1000 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
  TRows failing = {{"year", "month", "g/l", "pk", "amount in local cur.", "balances"},
                   {"2023", "3", "1100", "40", "1", "0"},
                   {"2023", "3", "1100", "40", "1", "0"},
                   {"2023", "3", "1100", "40", "5000", "0"}};
  const std::string bad = Queue("FLB_Vir", "co1", {}, Zip({{"v.xlsx", Xlsx("S", failing)}}));
  const std::string answer = addon_.Process_VirtualBalance(bad, "");
  Sql("DROP TRIGGER tb_refuse");
  EXPECT_EQ(answer, "Error Ln. 4");
  EXPECT_EQ(Outcome(bad), "9|Error Ln. 4");
  // The text starts like a zip file but is none. The blank after \x04 is needed: a hex escape
  // takes all hex digits that follow, so the "da" of "damaged" would join it.
  const std::string damaged = Queue("FLB_Vir", "co1", {}, Zip({{"v.xlsx", "PK\x03\x04 damaged"}}));
  EXPECT_EQ(addon_.Process_VirtualBalance(damaged, ""), "Error Ln. 1");
  EXPECT_EQ(Balances("Account='1100'"), "1|2023|03|1100|20.00|150.25|80.00|0.00");
}

}  // namespace
}  // namespace brulon::test
