// The outside ledger's monthly trial-balance reports into trial_balances:
// beginning balances, ending balances (which open the month's rows and carry
// the month before forward) and the month's movements, read by cell
// position; and the line-item export of virtual balances, read by header.
// Each spreadsheet is one unit inside the unit of the row's end: a failed one
// leaves nothing.
#include <functional>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "addons/falbrook/falbrook_addon.h"
#include "addons/falbrook/falbrook_archive.h"
#include "addons/frame/addon_intake.h"
#include "base/character_cuts.h"
#include "base/numbers.h"
#include "base/regional_format.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/spreadsheet_workbook.h"

namespace brulon {

namespace {

constexpr std::string_view kCannotProcess = "Error: No se puede procesar el archivo";
constexpr std::string_view kWrongRange = "Rango de Fechas Erróneos";
constexpr std::string_view kNotNumeric = "Error: Ejercicio o mes no numérico";
// Also thrown as an exception text by ForEachAccountLine; the loaders compare what() with it to
// tell this failure from the rest.
constexpr std::string_view kNoResultLine = "Error: Falta la línea P&L Result";
constexpr std::string_view kResultLine = "P&L Result";
constexpr std::string_view kSelectPeriod =
    "SELECT * FROM *database*.[trial_balances] WHERE [Trial_Balance_Version]='*version*' AND [Year]='*year*' "
    "AND [Month]='*month*' AND [Company]='*currentid*'";
// Looks in version 1 alone, whatever the queue row's parameters say; the year is compared as a
// number, the month as text.
constexpr std::string_view kSelectVirtualRow =
    "SELECT [Id], [Debits], [Credits], [Beginning_Balance] FROM *database*.[trial_balances] "
    "WHERE [Year]=*year* AND [Month]='*month*' AND [Company]='*currentid*' AND [Trial_Balance_Version]='1' "
    "AND [Account]='*account*'";
constexpr std::string_view kSelectPostingKeys =
    "SELECT [Id], [Credito] FROM *database*.[xx_posting_keys] where company ='*currentid*'";

// "3" becomes "03"; "12" and an empty text stay as they are.
std::string PaddedMonth(std::string month) { return month.size() == 1 ? "0" + month : month; }

// A stored amount; empty counts as 0.
TCurrency Stored(const Value& value) { return value.IsNull() ? TCurrency() : value.AsCurrency(); }

// A report cell's amount: nullopt when the cell is empty; a text that is no
// number cannot be loaded.
std::optional<TCurrency> CellAmount(const TXlsWorkbook& sheet, int row, int col, const TRegionalFormat& format) {
  const Value value = sheet.CellValue(row, col);
  // An empty cell and a blank text both give nothing, which the callers either store as an empty
  // amount or count as 0.
  if (value.IsNull()) return std::nullopt;
  if (value.Kind() == TValueKind::Text) {
    if (Trim(value.AsText()).empty()) return std::nullopt;
    std::optional<std::string> number = RegionalNumberText(value.AsText(), format);
    std::optional<TCurrency> amount = number ? TCurrency::FromText(*number) : std::nullopt;
    // Passes up through the caller's transaction, so one unreadable amount undoes the whole
    // spreadsheet.
    if (!amount) throw std::runtime_error("'" + value.AsText() + "' is not a number");
    return amount;
  }
  return TCurrency::FromDouble(value.AsFloat());
}

Value AmountValue(const std::optional<TCurrency>& amount) { return amount ? Value(*amount) : Value(); }

// A line of the beginning- or ending-balance report counts when its account
// is exactly the decimal text of the number it reads as.
bool AccountLine(const std::string& account) {
  // Decimal text has no leading zeros and no spaces, so "110010" can pass while "0110010", "110
  // 010", a heading or a blank cell cannot.
  return account == std::to_string(Taddon_falbrook_processFiles::CFDI_Folio(account));
}

// The rows of one period, by account (letter case ignored).
struct TPeriodRow {
  // `account` keeps the letter case as stored, while the map's key is lowered. The amounts are
  // brought up to date as report lines are applied, so a repeated account builds on the line
  // before.
  std::string id, account;
  Value beginning, debits, credits, ending;
};
using TPeriodRows = std::unordered_map<std::string, TPeriodRow>;

// Month and year are compared as given, so the caller decides whether the month is padded.
TPeriodRows ReadPeriod(TZRKUserSession& db, std::string_view tag, const std::string& company,
                       const std::string& version, const std::string& year, const std::string& month) {
  TQuery rows{"trial_balances"};
  statements::Open(db, rows, kSelectPeriod, tag, company,
                   {statements::Param("version", version), statements::Param("year", year),
                    statements::Param("month", month)});
  TPeriodRows period;
  // If two rows of the period have the same account but for letter case, try_emplace keeps the
  // first one read.
  for (rows.First(); !rows.Eof(); rows.Next())
    period.try_emplace(LowerCase(rows.AsString("Account")),
                       TPeriodRow{rows.AsString("Id"), rows.AsString("Account"), rows.FieldByName("Beginning_Balance"),
                                  rows.FieldByName("Debits"), rows.FieldByName("Credits"),
                                  rows.FieldByName("Ending_Balance")});
  return period;
}

// The period that new rows are written under; the callers pad its month to two digits.
struct TBalanceRow {
  std::string version, company, month;
  int64_t year = 0;
};

// Adds one row with the amounts the caller names; amount columns it leaves out are not part of the
// insert. The new id is returned so that a later line of the same account can update the row.
std::string InsertBalance(TZRKUserSession& db, const TBalanceRow& key, const std::string& account,
                          const TFieldValues& amounts) {
  TFieldValues values = {{"Trial_Balance_Version", Value(key.version)}, {"Year", Value(key.year)},
                         {"Month", Value(key.month)}, {"Account", Value(account)}};
  values.insert(values.end(), amounts.begin(), amounts.end());
  const std::string id = db.NewId10();
  values.emplace_back("Company", Value(key.company));
  values.emplace_back("Id", Value(id));
  RequireOk(db.InsertRow("trial_balances", values));
  return id;
}

// The scan of the beginning- and ending-balance reports: from row 14 to
// the "P&L Result" line, the account lines only. A report without that line
// is not loaded.
void ForEachAccountLine(const TXlsWorkbook& sheet, const std::function<void(int, const std::string&)>& line) {
  // The last row bounds the scan, which would otherwise not end on a report without its result
  // line.
  const int last = sheet.RowCount();
  for (int row = 14;; ++row) {
    // By now `line` has already run for the accounts above, so the caller must hold a transaction
    // that undoes what it wrote.
    if (row > last) throw std::runtime_error(std::string(kNoResultLine));
    std::string account = sheet.CellValueText(row, 5);
    if (Trim(account) == kResultLine) return;
    // Just the first row's account is trimmed; on a later row a space around the number makes
    // AccountLine pass it over.
    if (row == 14) account = std::string(Trim(account));
    if (AccountLine(account)) line(row, account);
  }
}

}  // namespace

// The frame of every balance loader, inside the unit of the row's end: the
// row, its archive's spreadsheets one by one, each a unit of its own, and the
// row's end.
falbrook::TRowEnd Taddon_falbrook_processFiles::LoadBalanceSpreadsheets(
    const std::string& vid, std::string_view tag,
    const std::function<std::string(TZRKUserSession&, const TQuery&, TXlsWorkbook&)>& body,
    std::string_view unreadable) {
  // `body` must answer its failures as text. An exception out of it would leave this method and
  // undo the spreadsheets already loaded for the row.
  TZRKUserSession& db = session();
  TAddonIntake intake(db, tag);
  if (!intake.ReadRow(vid)) return falbrook::TRowEnd::Waits("Error: No recs");
  if (std::optional<falbrook::TRowEnd> refused = falbrook::UnpackSpreadsheets(intake, vid, {".XLS", ".XLSX"}))
    return *refused;
  // Each spreadsheet overwrites this, so the last one decides how the row ends and failures before
  // it are found in the log. An archive without entries ends at "OK".
  std::string outcome = "OK";
  for (const TIntakeEntry& entry : intake.Entries()) {
    TXlsWorkbook workbook;
    // A file that cannot be opened is answered with the caller's `unreadable` text, and the loop
    // goes on with the next one.
    try {
      workbook = TXlsWorkbook::Open(entry.file);
      workbook.SetActiveSheet(1);
    } catch (const std::exception& error) {
      WriteLog(std::string(tag) + ": " + entry.name + ": " + error.what());
      outcome = std::string(unreadable);
      continue;
    }
    outcome = body(db, intake.Row(), workbook);
    if (!IsOkResult(outcome)) WriteLog(std::string(tag) + ": " + entry.name + ": " + outcome);
  }
  return falbrook::TRowEnd::Finish(outcome);
}

namespace {

// The year and month of a balance row, read before any spreadsheet: a row
// whose year or month is not a whole number cannot wait for a later run, it
// ends with kNotNumeric (`refused` then holds the row's end).
std::optional<std::pair<int64_t, int64_t>> WholePeriod(TZRKUserSession& session, const std::string& vid,
                                                       std::string_view tag,
                                                       std::optional<falbrook::TRowEnd>& refused) {
  // Reads the row on its own, ahead of the intake in LoadBalanceSpreadsheets, so that a bad period
  // is refused before the archive is touched.
  TQuery row{"process"};
  // A row that cannot be read waits, as in LoadBalanceSpreadsheets, while a bad year or month ends
  // it.
  if (!statements::ReadProcessRow(session, row, vid, tag)) {
    refused = falbrook::TRowEnd::Waits("Error: No recs");
    return std::nullopt;
  }
  const std::optional<int64_t> year = ParseInteger(row.AsString("Parameters_1"));
  const std::optional<int64_t> month = ParseInteger(row.AsString("Parameters_2"));
  if (!year || !month) {
    refused = falbrook::TRowEnd::Finish(std::string(kNotNumeric));
    return std::nullopt;
  }
  return std::make_pair(*year, *month);
}

}  // namespace

// Works in two passes per spreadsheet: first each account of the month before gets a row in this
// month, if it has none, then the report's amounts are added to the ending balances. Accounts
// absent from the report therefore still have their beginning balance.
std::string Taddon_falbrook_processFiles::Process_EndBalance(const std::string& vid, const std::string& company) {
  constexpr std::string_view tag = "Taddon_falbrook_processFiles Process_EndBalance";
  return falbrook::WorkOwnRow(session(), vid, tag, [&]() -> falbrook::TRowEnd {
    std::optional<falbrook::TRowEnd> refused;
    const auto period = WholePeriod(session(), vid, tag, refused);
    if (!period) return *refused;
    const auto [year, month] = *period;
    // For month 1 of 2024 the period before is month 12 of 2023; for month 3 it is month 2 of the
    // same year.
    const int64_t previous_year = month == 1 ? year - 1 : year;
    const int64_t previous_month = month == 1 ? 12 : month - 1;
    const TRegionalFormat format = RegionalFormat();
    return LoadBalanceSpreadsheets(vid, tag, [&](TZRKUserSession& db, const TQuery& queue, TXlsWorkbook& sheet) {
      // The month is kept as padded text and the year as a number, the forms in which
      // InsertBalance stores them.
      const TBalanceRow key{queue.AsString("Parameters_3"), company, PaddedMonth(queue.AsString("Parameters_2")),
                            year};
      try {
        TTransactionGuard unit(db);
        // Padded to match stored months: February is looked up as "02".
        const std::string previous_month_text = (previous_month < 10 ? "0" : "") + std::to_string(previous_month);
        const TPeriodRows previous =
            ReadPeriod(db, tag, company, key.version, std::to_string(previous_year), previous_month_text);
        // Read again for each spreadsheet, so that rows written by the one before it are found and
        // added to, not inserted twice.
        TPeriodRows current = ReadPeriod(db, tag, company, key.version, queue.AsString("Parameters_1"), key.month);
        // The month opens with last month's ending balances.
        for (const auto& [account_key, last] : previous) {
          // A row that is already there keeps its beginning balance; running the month again does
          // not open it anew.
          if (current.count(account_key)) continue;
          TPeriodRow opened;
          opened.account = last.account;
          // An empty ending balance opens the month at 0.
          opened.beginning = Value(Stored(last.ending));
          opened.debits = opened.credits = opened.ending = Value(TCurrency());
          opened.id = InsertBalance(db, key, last.account,
                                    {{"Beginning_Balance", opened.beginning}, {"Debits", opened.debits},
                                     {"Credits", opened.credits}, {"Ending_Balance", opened.ending}});
          // The report pass must find the carried row here, or it would insert a second one for
          // the same account.
          current.emplace(account_key, opened);
        }
        ForEachAccountLine(sheet, [&](int row, const std::string& account) {
          const std::optional<TCurrency> amount = CellAmount(sheet, row, 11, format);
          const auto found = current.find(LowerCase(account));
          if (found != current.end()) {
            // Amounts are added, not replaced: a carried row at 0 with lines of 100 and 50 ends at
            // 150, and a balance stored by an earlier load is added to as well. An empty cell adds
            // 0.
            const TCurrency sum = Stored(found->second.ending) + amount.value_or(TCurrency());
            found->second.ending = Value(sum);
            RequireOk(db.UpdateRow("trial_balances", found->second.id, {{"Ending_Balance", Value(sum)}}));
            return;
          }
          const auto last = previous.find(LowerCase(account));
          TPeriodRow opened;
          opened.account = account;
          opened.beginning = Value(last == previous.end() ? TCurrency() : Stored(last->second.ending));
          // An empty cell stays empty in a new row, and Debits and Credits are not given here;
          // Stored reads such gaps as 0 when movements are added later.
          opened.ending = AmountValue(amount);
          opened.id = InsertBalance(db, key, account,
                                    {{"Beginning_Balance", opened.beginning}, {"Ending_Balance", opened.ending}});
          // Lets a second line of this account take the update path above.
          current.emplace(LowerCase(account), opened);
        });
        unit.Commit();
        return std::string("OK");
      } catch (const std::exception& error) {
        WriteLog(std::string(tag) + ": " + error.what());
        // The missing result line keeps its own text; other failures share one answer, and their
        // reason is found in the log.
        return std::string(std::string_view(error.what()) == kNoResultLine ? kNoResultLine : kCannotProcess);
      }
    });
  });
}

// Writes one new row per account line with the beginning balance alone. Unlike Process_EndBalance
// it reads neither the stored period nor the month before, and it first checks that the report
// covers a single period.
std::string Taddon_falbrook_processFiles::Process_BegBalance(const std::string& vid, const std::string& company) {
  constexpr std::string_view tag = "Taddon_falbrook_processFiles Process_BegBalance";
  return falbrook::WorkOwnRow(session(), vid, tag, [&]() -> falbrook::TRowEnd {
    // A year that is not a number would be stored as 0 with the row at "OK".
    std::optional<falbrook::TRowEnd> refused;
    const auto period = WholePeriod(session(), vid, tag, refused);
    if (!period) return *refused;
    const int64_t year = period->first;
    const TRegionalFormat format = RegionalFormat();
    return LoadBalanceSpreadsheets(vid, tag, [&](TZRKUserSession& db, const TQuery& queue, TXlsWorkbook& sheet) {
      const TBalanceRow key{queue.AsString("Parameters_3"), company, PaddedMonth(queue.AsString("Parameters_2")), year};
      try {
        // The report's range must be one period.
        const std::string range = sheet.CellText(7, 10);
        auto piece = [&](size_t from, size_t length) { return std::string(MiddleCharacters(range, from, length)); };
        // Compares the seven characters at position 1 with the seven at position 9, the two ends
        // of the range around one separator. The text does not begin with "OK", so the row ends at
        // 9; no transaction is open yet and there is nothing to undo.
        if (piece(1, 7) != piece(9, 7)) return std::string(kWrongRange);
        TTransactionGuard unit(db);
        ForEachAccountLine(sheet, [&](int row, const std::string& account) {
          // An empty amount cell still makes a row, with an empty beginning balance.
          InsertBalance(db, key, account, {{"Beginning_Balance", AmountValue(CellAmount(sheet, row, 11, format))}});
        });
        unit.Commit();
        return std::string("OK");
      } catch (const std::exception& error) {
        WriteLog(std::string(tag) + ": " + error.what());
        return std::string(std::string_view(error.what()) == kNoResultLine ? kNoResultLine : kCannotProcess);
      }
    });
  });
}

// Adds a report's debits and credits to rows that already exist, so the month must have been
// opened before, as Process_EndBalance does. `row_tag` names the row's unit and the frame's log
// lines; the query and the body's own failures use `tag`.
std::string Taddon_falbrook_processFiles::LoadMovements(const std::string& vid, const std::string& company,
                                                        std::string_view row_tag) {
  constexpr std::string_view tag = "Taddon_falbrook_processFiles Process_FinBalance";
  return falbrook::WorkOwnRow(session(), vid, row_tag, [&]() -> falbrook::TRowEnd {
    const TRegionalFormat format = RegionalFormat();
    return LoadBalanceSpreadsheets(vid, row_tag, [&](TZRKUserSession& db, const TQuery& queue, TXlsWorkbook& sheet) {
      try {
        TTransactionGuard unit(db);
        // The month as the row gives it: a month 3 finds no row of month 03.
        TPeriodRows current = ReadPeriod(db, tag, company, queue.AsString("Parameters_3"),
                                         queue.AsString("Parameters_1"), queue.AsString("Parameters_2"));
        // Lines run from row 7 to the first blank account in column 4; no result line is asked for
        // here.
        for (int row = 7;; ++row) {
          std::string account = sheet.CellValueText(row, 4);
          if (Trim(account).empty()) break;
          if (row == 7) account = std::string(Trim(account));
          const auto found = current.find(LowerCase(account));
          // An account without a row in the period is passed over and does not fail the
          // spreadsheet.
          if (found == current.end()) continue;
          // Adds to what is stored: debits of 100 and a cell of 25 give 125, and an empty cell
          // leaves the sum as it is.
          const TCurrency debits =
              Stored(found->second.debits) + CellAmount(sheet, row, 8, format).value_or(TCurrency());
          const TCurrency credits =
              Stored(found->second.credits) + CellAmount(sheet, row, 10, format).value_or(TCurrency());
          // Kept in memory as well, so a second line of the account adds to 125 and not to the 100
          // first read.
          found->second.debits = Value(debits);
          found->second.credits = Value(credits);
          RequireOk(db.UpdateRow("trial_balances", found->second.id,
                                 {{"Debits", Value(debits)}, {"Credits", Value(credits)}}));
        }
        unit.Commit();
        return std::string("OK");
      } catch (const std::exception& error) {
        WriteLog(std::string(tag) + ": " + error.what());
        return std::string(kCannotProcess);
      }
    });
  });
}

// Same work as Process_GapBalance; they differ in the tag alone.
std::string Taddon_falbrook_processFiles::Process_MovBalance(const std::string& vid, const std::string& company) {
  return LoadMovements(vid, company, "Taddon_falbrook_processFiles Process_MovBalance");
}

std::string Taddon_falbrook_processFiles::Process_GapBalance(const std::string& vid, const std::string& company) {
  return LoadMovements(vid, company, "Taddon_falbrook_processFiles Process_GapBalance");
}

// Takes the company from the queue row, not from the argument, and the period from each line of
// the sheet. Lines are matched to existing version 1 rows; a line without a match is skipped and
// no row is inserted.
std::string Taddon_falbrook_processFiles::Process_VirtualBalance(const std::string& vid, const std::string&) {
  constexpr std::string_view tag = "Taddon_falbrook_processFiles process_VirtualBalance";
  constexpr std::string_view keys_tag = "Taddon_falbrook_processFiles Insert Auxiliary";
  return falbrook::WorkOwnRow(session(), vid, tag, [&]() -> falbrook::TRowEnd {
    const TRegionalFormat format = RegionalFormat();
    std::optional<std::unordered_map<std::string, bool>> credit_keys;  // read once per call
    return LoadBalanceSpreadsheets(vid, tag, [&](TZRKUserSession& db, const TQuery& queue, TXlsWorkbook& sheet) {
      const std::string company = queue.AsString("Company");
      // Declared outside the try so that the handler can name the line reached; it stays 1 while
      // keys and headers are read.
      int line = 1;
      try {
        if (!credit_keys) {
          TQuery keys{"xx_posting_keys"};
          statements::Open(db, keys, kSelectPostingKeys, keys_tag, company);
          credit_keys.emplace();
          for (keys.First(); !keys.Eof(); keys.Next()) {
            const Value& credito = keys.FieldByName("Credito");
            // True marks a credit key: a Credito other than 0, or an empty one.
            credit_keys->emplace(LowerCase(keys.AsString("Id")), credito.IsNull() || credito.AsInteger() != 0);
          }
        }
        // The order must be that of kNames, since the values index both the names and `column`.
        enum { kYear, kMonth, kAccount, kKey, kAmount, kBalances, kCount };
        constexpr std::string_view kNames[kCount] = {"year", "month", "g/l", "pk", "amount in local cur.", "balances"};
        // Columns count from 1, so 0 stands for a header the sheet lacks. Of two equal headers the
        // right-most counts.
        int column[kCount] = {};
        for (int col = 1;; ++col) {
          const std::string header = LowerCase(Trim(sheet.CellText(1, col)));
          if (header.empty()) break;
          for (int name = 0; name < kCount; ++name)
            if (kNames[name] == header) column[name] = col;
        }
        // Reads the row `line` stands on at the time of the call, and gives an empty text for a
        // missing column.
        auto cell = [&](int name) { return column[name] ? sheet.CellText(line, column[name]) : std::string(); };
        TTransactionGuard unit(db);
        // Without a "g/l" column there are no lines and the sheet ends at "OK"; else the first
        // blank account ends it.
        for (line = 2; column[kAccount] && !Trim(cell(kAccount)).empty(); ++line) {
          const auto key = credit_keys->find(LowerCase(cell(kKey)));
          // A posting key the table lacks gives no side to book on, so the line is skipped.
          if (key == credit_keys->end()) continue;
          // The year goes into the lookup as a number: a line without one has no row.
          const std::optional<int64_t> year = ParseInteger(cell(kYear));
          if (!year) continue;
          const std::optional<std::string> number = RegionalNumberText(cell(kAmount), format);
          // An unreadable amount counts as 0, so the line changes nothing; in the reports read by
          // cell position it fails the spreadsheet.
          const TCurrency amount = number ? TCurrency::FromText(*number).value_or(TCurrency()) : TCurrency();
          // Queried for each line, not once per sheet, so that sums build on earlier lines: 40 and
          // then 60 on the same row add 100. A failed query, no row or more than one row skips the
          // line.
          TQuery found{"trial_balances"};
          if (db.OpenDataset(found, kSelectVirtualRow, "", company, tag,
                             {{"*year*", std::to_string(*year), TSqlParamKind::Value},
                              statements::Param("month", PaddedMonth(cell(kMonth))),
                              statements::Param("account", cell(kAccount))}) != "OK" ||
              found.RecordCount() != 1)
            continue;
          // "balances" chooses the column. With "0" a debit key adds to Debits and a credit key
          // subtracts from Credits, so an amount of -100 raises credits of 500 to 600. With "1"
          // the amount goes to the beginning balance whatever the key. Another text leaves
          // `values` empty and the row untouched.
          TFieldValues values;
          const std::string balances = cell(kBalances);
          if (balances == "0" && !key->second)
            values.emplace_back("Debits", Value(Stored(found.FieldByName("Debits")) + amount));
          else if (balances == "0")
            values.emplace_back("Credits", Value(Stored(found.FieldByName("Credits")) - amount));
          else if (balances == "1")
            values.emplace_back("Beginning_Balance", Value(Stored(found.FieldByName("Beginning_Balance")) + amount));
          if (!values.empty()) RequireOk(db.UpdateRow("trial_balances", found.AsString("Id"), values));
        }
        unit.Commit();
        return std::string("OK");
      } catch (const std::exception& error) {
        WriteLog(std::string(tag) + ": " + error.what());
        // Tells the sheet line in the answer and leaves the reason to the log. A workbook that
        // cannot be opened gets the same form through the "Error Ln. 1" passed below.
        return "Error Ln. " + std::to_string(line);
      }
    }, "Error Ln. 1");
  });
}

}  // namespace brulon
