// Bank statement loads: the request with its ZIP archive, the spreadsheet
// and CSV upload by columns, the text upload by character positions, and the
// confirmed-balance step they share.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/regional_format.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/spreadsheet_readers.h"
#include "office/spreadsheet_workbook.h"
#include "office/zip_helpers.h"
#include "treasury/bank_statement_common.h"
#include "treasury/process_treasury.h"

namespace brulon {

namespace fs = std::filesystem;
using bank_statements::Contains;
using bank_statements::TRequestFolder;
using statements::Param;

namespace {

// Loads bank statements into treasury_bank_statement from a ZIP archive attached to a queue row.
// Treasury_Statement_Process unpacks it and hands each file to the text upload or, as a workbook,
// to the spreadsheet upload. Both take the same path through a TStatementLoad: open the account
// with its bank's layout, build the keys of the file's rows, read which of them are loaded
// already, turn the rest into TMovement values and store them in one transaction. The bank's
// layout text says where each value stands. With a confirmed balance the new rows wait in status
// 30 until the sums agree.
constexpr std::string_view kTagProcess = "TProcessTreasury Treasury_Statement_Process";
constexpr std::string_view kTagUpload = "TProcessTreasury Treasury_Statement_Upload";
constexpr std::string_view kTagUploadTxt = "TProcessTreasury Treasury_Statement_Upload_TXT";

constexpr std::string_view kSelectCurrency = "SELECT * FROM *database*.[currencies] WHERE [Id] = '*currentid*'";
constexpr std::string_view kSelectBank = "SELECT * FROM *database*.[banks] WHERE [Id] = '*currentid*'";
// The last balance before the first day of the load. Rows of that day itself are left out, since
// *day* is a date without a time.
constexpr std::string_view kSelectPreviousBalance =
    "SELECT [Balance] FROM *database*.[treasury_bank_statement] WHERE [Bank_Account_Id] = '*currentid*' AND "
    "[DateTime] < '*day*' ORDER BY [DateTime] DESC, [Id] DESC LIMIT 1";
constexpr std::string_view kSelectAwaiting =
    "SELECT * FROM *database*.[treasury_bank_statement] WHERE [Bank_Account_Id] = '*currentid*' AND [Status] = 30 "
    "ORDER BY [DateTime], [Id]";
// Takes every waiting row of the account, not only those of the current load.
constexpr std::string_view kDeleteAwaiting =
    "DELETE FROM *database*.[treasury_bank_statement] WHERE [Bank_Account_Id] = '*currentid*' AND [Status] = 30";

constexpr std::string_view kUnknownError = "Error desconocido";
constexpr std::string_view kInvalidZip = "Archivo ZIP Inválido...";
constexpr std::string_view kCannotLoad = "Error: No se puede cargar el archivo";
constexpr std::string_view kNoAccount = "Error: La cuenta indicada no existe";
constexpr std::string_view kAccountMismatch = "Error: La cuenta del estado no coincide con el archivo a procesar";
constexpr std::string_view kBalanceMismatch = "Error: El saldo confirmado no coincide con el saldo final";
constexpr std::string_view kLayoutSection = "Treasury_Layout";
constexpr std::string_view kPositivo = "POSITIVO";

// Thrown for a layout key or a cell that stops the load; its text is the answer.
class ELoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string LayoutError(std::string_view key) { return "Error: Layout " + std::string(key); }

// Stops the whole load at one unreadable value. Text "abc" in row 7, column 4 is answered as
// "Error: Renglón 7 columna 4: abc". For text files the two numbers are the line and the start
// position of the field.
[[noreturn]] void CellError(int row, int col, std::string_view text) {
  throw ELoadError("Error: Renglón " + std::to_string(row) + " columna " + std::to_string(col) + ": " +
                   std::string(text));
}

// A whole number of a layout key; nullopt when empty or not a number.
std::optional<int64_t> LayoutNumber(std::string_view text) { return ParseInteger(Trim(text)); }

// The first movement row or line: required, a whole number from 1.
int FirstRow(const TMemIniFile& layout) {
  std::optional<int64_t> row = LayoutNumber(layout.ReadString(kLayoutSection, "RenglonInicial", ""));
  // The upper bound keeps the cast to int below in range.
  if (!row || *row < 1 || *row > 100000000) throw ELoadError(LayoutError("RenglonInicial"));
  return static_cast<int>(*row);
}

// Only the word true, in any case and with blanks around it, switches an option on; "1" or an
// empty value leaves it off.
bool IsOn(std::string_view text) {
  std::string lower(Trim(text));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "true";
}

// Items of a comma list: the list trimmed, blanks after each comma dropped,
// blanks before a comma kept; empty items never match, so they are left out.
std::vector<std::string> CommaItems(std::string_view list) {
  // " COM , IVA" gives "COM " and "IVA": the blank before the comma stays part of the first item
  // and must then appear in the description too.
  std::vector<std::string> items;
  for (const std::string& part : SplitByDelimiters(Trim(list), ",")) {
    std::string item(TrimLeft(part));
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

TCurrency CurrencyOf(double value) { return TCurrency::FromDouble(value); }

// ---------------------------------------------------------------- movements

// One movement as the loaders build it, before it is stored.
struct TMovement {
  TDateTime date = 0;
  std::string description;
  std::string document;
  std::string unique_id;
  TCurrency deposit, withdrawal, balance;
  // Unset is different from zero here: Add writes these columns only when they hold a value, and
  // Apply fills them only when the layout's texts are found.
  std::optional<double> capital, interest_income, retention_taxes;
  std::optional<TCurrency> investment_withdrawal, commissions, tax_commissions;
  std::string gl_account;
};

// The status of a row by its special columns; a later rule overwrites an
// earlier one, and without any the status stays as it is.
std::optional<int> StatusRule(std::optional<int> status, double capital, double interest, double retention,
                              TCurrency investment, TCurrency commissions, TCurrency tax_commissions) {
  // The order is the priority: a row with interest of 12.50 and a commission of 3.00 ends as
  // Commission. Each test looks for a value other than zero, so a marked amount that came out as 0
  // does not change the status.
  if (capital != 0 || interest != 0 || retention != 0) status = static_cast<int>(BankStatementStatus::InterestIncome);
  if (investment != TCurrency()) status = static_cast<int>(BankStatementStatus::InvestmentWithDrawal);
  if (commissions != TCurrency() || tax_commissions != TCurrency())
    status = static_cast<int>(BankStatementStatus::Commission);
  return status;
}

// The special sections of the layout, read once per load.
struct TSpecialMovements {
  // Keys missing from the layout leave empty texts here. These never match in Apply, so a bank
  // without such sections gets no special columns.
  std::string interest_description, capital_marker, interest_marker, retention_marker;
  std::string withdrawal_description;
  std::vector<std::string> commission_items, tax_items;
  std::string commission_account, tax_account;

  explicit TSpecialMovements(const TMemIniFile& ini)
      : interest_description(ini.ReadString("Interest_Income", "Descripcion", "")),
        capital_marker(ini.ReadString("Interest_Income", "Capital", "")),
        interest_marker(ini.ReadString("Interest_Income", "Intereses", "")),
        retention_marker(ini.ReadString("Interest_Income", "ISR", "")),
        withdrawal_description(ini.ReadString("Investment_WithDrawal", "Descripcion", "")),
        commission_items(CommaItems(ini.ReadString("Treasury_Commissions", "Comisiones_Descripcion", ""))),
        tax_items(CommaItems(ini.ReadString("Treasury_Commissions", "IVA_Comisiones_Descripcion", ""))),
        commission_account(ini.ReadString("Treasury_Commissions", "Comisiones_Cuenta", "")),
        tax_account(ini.ReadString("Treasury_Commissions", "IVA_Cuenta", "")) {}

  // The amount after `marker` up to the next `stop`, "," removed; 0 when no
  // `stop` follows or the text is not a number.
  static double MarkedAmount(std::string_view description, std::string_view marker, char stop) {
    // The marker must occur in the description, which Apply checks first; otherwise find returns
    // npos and the sum no longer points behind the marker. With marker "CAPITAL" and stop '+', the
    // text "CAPITAL 1,234.50 +" leaves " 1,234.50 ", which is read as 1234.50.
    std::string_view after = description.substr(description.find(marker) + marker.size());
    size_t end = after.find(stop);
    if (end == std::string_view::npos) return 0;
    std::string text(Trim(after.substr(0, end)));
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    TRegionalFormat plain;
    plain.thousands_separator = '\0';
    return ReadRegionalNumber(text, plain).value_or(0);
  }

  // Has to run after the withdrawal is set, because the investment and commission columns are
  // copies of it.
  void Apply(TMovement& row) const {
    const std::string& text = row.description;
    if (Contains(text, interest_description)) {
      // Each amount ends at its own sign. With the markers CAPITAL, INTERESES and ISR, "CAPITAL
      // 1,000.00+INTERESES 50.00-ISR 5.00=" gives 1000, 50 and 5.
      if (Contains(text, capital_marker)) row.capital = MarkedAmount(text, capital_marker, '+');
      if (Contains(text, interest_marker)) row.interest_income = MarkedAmount(text, interest_marker, '-');
      if (Contains(text, retention_marker)) row.retention_taxes = MarkedAmount(text, retention_marker, '=');
    }
    if (Contains(text, withdrawal_description)) row.investment_withdrawal = row.withdrawal;
    for (const std::string& item : commission_items)
      if (Contains(text, item)) {
        row.commissions = row.withdrawal;
        row.gl_account = commission_account;
      }
    for (const std::string& item : tax_items)
      if (Contains(text, item)) {
        // Checked after the commissions: if a description matches both lists, both columns receive
        // the withdrawal and the tax account replaces the commission account.
        row.tax_commissions = row.withdrawal;
        row.gl_account = tax_account;
      }
  }
};

// ------------------------------------------------------------------ a load

// What one load knows of its account, and the rows it writes in one
// transaction.
class TStatementLoad {
 public:
  // The order of the column names is the order of the indexes 0 to 17 in Add; inserting or moving
  // a name here means renumbering there.
  TStatementLoad(TZRKUserSession& session, std::string_view account_tag)
      : session_(session), account_tag_(account_tag),
        rows_("treasury_bank_statement",
              {"Id", "Bank_Account_Id", "DateTime", "Description", "Document", "Deposit", "Withdrawal", "Unique_Id",
               "Balance", "Company", "Status", "Capital", "Interest_Income", "Retention_Taxes",
               "Investment_WithDrawal", "Commissions", "Tax_Commissions", "GL_Account_Id"}) {}

  // Steps 1 to 3: the account, its currency and its bank. False when the
  // company has no such account.
  bool OpenAccount(const std::string& number, const std::string& company) {
    std::optional<bank_statements::TOurAccount> account =
        bank_statements::FindOurAccount(session_, number, company, account_tag_);
    if (!account) return false;
    account_ = *account;
    TQuery currency;
    statements::Open(session_, currency, kSelectCurrency, account_tag_, account_.currency_id);
    // An account whose currency row is not found counts as MXN.
    currency_code_ = currency.IsEmpty() ? "MXN" : currency.AsString("Code");
    TQuery bank;
    statements::Open(session_, bank, kSelectBank, account_tag_, account_.bank_id);
    // Without a bank row the layout stays empty, and the layout constructors then stop the load at
    // RenglonInicial, the first required key they meet.
    if (!bank.IsEmpty()) {
      bank_company_ = bank.AsString("Company");
      layout_.SetText(bank.AsString("Config_File"));
    }
    return true;
  }

  const TMemIniFile& Layout() const { return layout_; }
  const std::string& AccountNumber() const { return account_.number; }
  const std::string& CurrencyCode() const { return currency_code_; }

  // The keys of the load's movements that the account holds already, read once per load.
  void ReadLoadedKeys(const std::vector<std::string>& keys) {
    // Looks up under bank_company_, the same value Add stores as Company, so that a later load
    // finds the rows of this one. Replaces the whole set, so it has to come before the first
    // TakeKey.
    loaded_ = bank_statements::LoadedUniqueIds(session_, account_.id, bank_company_, keys, kTagUpload);
  }
  // True, and the key taken, for a movement not loaded before.
  bool TakeKey(const std::string& stored_key) { return loaded_.insert(stored_key).second; }

  // Keeps a movement: with a confirmed balance in status 30, counted towards
  // the running sum and the earliest date; without, by the status rule.
  void Add(const TMovement& m, bool confirm_balance, bool status_rule) {
    // The indexes follow the column list in the constructor. Columns that are not assigned below
    // keep the value Append gave them.
    std::vector<Value>& row = rows_.Append();
    row[0] = session_.NewId10();
    row[1] = account_.id;
    row[2] = Value::DateTime(m.date);
    row[3] = m.description;
    row[4] = m.document;
    row[5] = m.deposit;
    row[6] = m.withdrawal;
    row[7] = m.unique_id;
    row[8] = m.balance;
    row[9] = bank_company_;
    std::optional<int> status;
    if (confirm_balance) {
      // The special columns are stored now but not turned into a status yet; ConfirmBalance reads
      // them back and applies the rule once the balance agrees.
      status = static_cast<int>(BankStatementStatus::AwaitingBalance);
      sum_ += m.deposit - m.withdrawal;
      earliest_ = std::min(earliest_, m.date);
    } else if (status_rule) {
      status = StatusRule(status, m.capital.value_or(0), m.interest_income.value_or(0), m.retention_taxes.value_or(0),
                          m.investment_withdrawal.value_or(TCurrency()), m.commissions.value_or(TCurrency()),
                          m.tax_commissions.value_or(TCurrency()));
    }
    if (status) row[10] = *status;
    if (m.capital) row[11] = *m.capital;
    if (m.interest_income) row[12] = *m.interest_income;
    if (m.retention_taxes) row[13] = *m.retention_taxes;
    if (m.investment_withdrawal) row[14] = *m.investment_withdrawal;
    if (m.commissions) row[15] = *m.commissions;
    if (m.tax_commissions) row[16] = *m.tax_commissions;
    if (!m.gl_account.empty()) row[17] = m.gl_account;
  }

  // Writes the movements and runs the confirmed-balance step, all in one
  // transaction: "OK", or the mismatch text with every status-30 row of the
  // account deleted.
  std::string Store(bool confirm_balance, TCurrency balance_amount, bool status_rule) {
    TTransactionGuard unit(session_);
    std::string inserted = rows_.Insert(session_, session_.EntityDatabase());
    // Leaves before the commit, and the upload method answers with "Error: except " and this text.
    if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
    std::string result = "OK";
    if (confirm_balance) result = ConfirmBalance(balance_amount, status_rule);
    // Runs after a mismatch as well, so the deletion of the waiting rows is committed and the
    // mismatch text goes back as a normal answer.
    unit.Commit();
    return result;
  }

 private:
  // Compares first and updates afterwards. With a previous balance of 1000.00, deposits of 300.00
  // and withdrawals of 120.00, sum_ is 180.00 and the confirmed balance must be 1180.00. The
  // waiting rows are then walked by date, and each gets its own running balance, here 1300.00 and
  // 1180.00 if the deposit comes first.
  std::string ConfirmBalance(TCurrency balance_amount, bool status_rule) {
    TQuery previous;
    // DateOf cuts the time from the earliest movement, so the search starts before that whole day.
    statements::Open(session_, previous, kSelectPreviousBalance, kTagUpload, account_.id,
                     {Param("day", bank_statements::SqlDay(DateOf(earliest_)))});
    // An account without earlier rows starts from zero.
    TCurrency running = previous.IsEmpty() ? TCurrency() : NoNullNumber(previous.FieldByName("Balance")).AsCurrency();
    if (running + sum_ != balance_amount) {
      statements::Exec(session_, kDeleteAwaiting, {Param("currentid", account_.id)});
      return std::string(kBalanceMismatch);
    }
    TQuery awaiting;
    statements::Open(session_, awaiting, kSelectAwaiting, kTagUpload, account_.id);
    for (awaiting.First(); !awaiting.Eof(); awaiting.Next()) {
      running += NoNullNumber(awaiting.FieldByName("Deposit")).AsCurrency();
      running -= NoNullNumber(awaiting.FieldByName("Withdrawal")).AsCurrency();
      // Confirmed is the starting value; the status rule replaces it only for rows with special
      // amounts. Text loads pass status_rule as false, so all their rows become Confirmed.
      std::optional<int> status = static_cast<int>(BankStatementStatus::Confirmed);
      if (status_rule) {
        auto number = [&](std::string_view field) { return NoNullNumber(awaiting.FieldByName(field)); };
        status = StatusRule(status, number("Capital").AsFloat(), number("Interest_Income").AsFloat(),
                            number("Retention_Taxes").AsFloat(), number("Investment_WithDrawal").AsCurrency(),
                            number("Commissions").AsCurrency(), number("Tax_Commissions").AsCurrency());
      }
      // Overwrites the balance read from the file with the calculated one.
      statements::Update(session_, "treasury_bank_statement", awaiting.AsString("Id"),
                         {{"Balance", running}, {"Status", *status}});
    }
    return "OK";
  }

  TZRKUserSession& session_;
  // A view, so the text passed to the constructor has to outlive the object; both callers pass
  // constants.
  std::string_view account_tag_;
  bank_statements::TOurAccount account_;
  std::string currency_code_;
  std::string bank_company_;
  TMemIniFile layout_;
  // Holds the stored form of the keys: those found in the database and, as the load goes on, those
  // taken by its own rows.
  std::unordered_set<std::string> loaded_;
  TTableRows rows_;
  // Deposits less withdrawals of the rows added with a confirmed balance; it stays zero without
  // one.
  TCurrency sum_;
  // Starts at the current time and can only move back, as Add takes the smaller of the two dates.
  TDateTime earliest_ = Now();
};

// ------------------------------------------------------- spreadsheet layout

// A column key: 0 (no column) when empty or not a number; below 0 refused.
int LayoutColumn(const TMemIniFile& layout, std::string_view key) {
  std::optional<int64_t> column = LayoutNumber(layout.ReadString(kLayoutSection, key, ""));
  // Text that is not a number also counts as no column; only a number outside the range stops the
  // load.
  if (!column) return 0;
  if (*column < 0 || *column > 16384) throw ELoadError(LayoutError(key));
  return static_cast<int>(*column);
}

// A required column or column list; every column from 1.
std::vector<int> LayoutColumns(const TMemIniFile& layout, std::string_view key, bool* is_list) {
  std::string text(Trim(layout.ReadString(kLayoutSection, key, "")));
  // A list such as "3,5" gives both columns and sets is_list; "3" gives one column and clears it,
  // and the spreadsheet upload then reads element 0 directly.
  if (text.empty()) throw ELoadError(LayoutError(key));
  *is_list = text.find(',') != std::string::npos;
  std::vector<int> columns;
  for (const std::string& item : SplitByDelimiters(text, ",")) {
    std::optional<int64_t> column = LayoutNumber(item);
    if (!column || *column < 1 || *column > 16384) throw ELoadError(LayoutError(key));
    columns.push_back(static_cast<int>(*column));
  }
  return columns;
}

// The layout keys for workbooks, checked as a whole before the first row is read. A column of 0
// means that the bank has none, and the upload skips that value. Only the first row, the
// description and the unique key are required, plus the currency when it is to be validated.
struct TSheetLayout {
  int first_row = 0;
  std::vector<int> description, unique_id;
  bool description_list = false, unique_id_list = false;
  int date = 0, document = 0, deposits = 0, withdrawals = 0, amount = 0, type = 0, balance = 0;
  int currency = 0, account_row = 0, account_col = 0;
  std::string deposit_text;
  bool validate_currency = false;

  explicit TSheetLayout(const TMemIniFile& ini) {
    validate_currency = IsOn(ini.ReadString(kLayoutSection, "ValidaMoneda", ""));
    currency = LayoutColumn(ini, "Moneda");
    if (validate_currency && currency == 0) throw ELoadError(LayoutError("Moneda"));
    // Read through LayoutColumn although it is a row, so the same limits apply to it.
    account_row = LayoutColumn(ini, "Renglon_Cuenta");
    account_col = LayoutColumn(ini, "Columna_Cuenta");
    first_row = FirstRow(ini);
    description = LayoutColumns(ini, "Descripcion", &description_list);
    unique_id = LayoutColumns(ini, "IdUnico", &unique_id_list);
    date = LayoutColumn(ini, "Fecha");
    document = LayoutColumn(ini, "Documento");
    deposit_text = ini.ReadString(kLayoutSection, "DescripcionDeposito", "");
    deposits = LayoutColumn(ini, "Depositos");
    withdrawals = LayoutColumn(ini, "Retiros");
    amount = LayoutColumn(ini, "Importe");
    type = LayoutColumn(ini, "TipoDeposito");
    balance = LayoutColumn(ini, "Saldo");
  }
};

// A cell amount with four decimals; an empty cell is 0.
TCurrency CellAmount(const TXlsWorkbook& sheet, int row, int col) {
  Value value = sheet.CellValue(row, col);
  if (value.IsNull()) return TCurrency();
  if (value.Kind() == TValueKind::Float || value.Kind() == TValueKind::Currency ||
      value.Kind() == TValueKind::Integer)
    return CurrencyOf(value.AsFloat());
  if (value.Kind() == TValueKind::Text) {
    std::string_view text = Trim(value.AsText());
    if (text.empty()) return TCurrency();
    if (std::optional<double> number = ReadRegionalNumber(text)) return CurrencyOf(*number);
  }
  CellError(row, col, sheet.CellText(row, col));
}

// A cell date: a date serial, or a text DD/MM/YYYY[ hh:mm[:ss]] or YYYY-MM-DD.
TDateTime CellDate(const TXlsWorkbook& sheet, int row, int col) {
  Value value = sheet.CellValue(row, col);
  if (value.Kind() == TValueKind::Float || value.Kind() == TValueKind::DateTime ||
      value.Kind() == TValueKind::Integer) {
    double serial = value.AsFloat();
    // The serial is returned unchanged, so a fraction stays as the time of day. A serial outside
    // the range falls through to CellError.
    if (serial >= 1 && serial < 2958466) return serial;  // up to 31/12/9999
  } else if (value.Kind() == TValueKind::Text) {
    if (std::optional<TDateTime> date = ReadRegionalDate(Trim(value.AsText()))) return *date;
  }
  CellError(row, col, sheet.CellText(row, col));
}

// -------------------------------------------------------------- text layout

struct TPositions {
  std::string key;
  std::string text;  // empty: the key is absent
  // Used only to tell the user where a bad value stands; the value itself is cut out by the text.
  int start = 0;
};

// For "10,25" the start is 10. Only the start is checked here; an end that is missing or not
// behind the start makes TXTPositionValue return an empty text.
TPositions LayoutPositions(const TMemIniFile& ini, std::string_view key) {
  TPositions field{std::string(key), std::string(Trim(ini.ReadString(kLayoutSection, key, ""))), 0};
  if (field.text.empty()) return field;
  std::string_view start = std::string_view(field.text).substr(0, field.text.find(','));
  // Clamped before the cast, so that a huge number cannot wrap around in int. A start that is not
  // a number becomes 0 and is refused on the next line.
  field.start = static_cast<int>(std::clamp<int64_t>(LayoutNumber(start).value_or(0), -1, 1000000));
  if (field.start < 1) throw ELoadError(LayoutError(key));
  return field;
}

// The layout keys for text files, where a field is given as "start,end" in characters. Unlike the
// workbook layout it also requires the date; of the two descriptions, one is enough.
struct TTextLayout {
  int first_row = 0;
  TPositions account, description1, description2, date, document, deposits, withdrawals, amount, type, balance,
      currency;
  std::vector<TPositions> unique_id;
  std::string deposit_text;
  bool validate_currency = false;

  explicit TTextLayout(const TMemIniFile& ini) {
    first_row = FirstRow(ini);
    account = LayoutPositions(ini, "Cuenta");
    description1 = LayoutPositions(ini, "Descripcion1");
    description2 = LayoutPositions(ini, "Descripcion2");
    if (description1.text.empty() && description2.text.empty()) throw ELoadError(LayoutError("Descripcion1"));
    // Gaps are allowed: IdUnico2 alone is accepted. The parts are joined in this order, so
    // changing them in the layout changes the keys, and movements loaded earlier are no longer
    // recognised.
    for (int i = 1; i <= 6; ++i) {
      TPositions part = LayoutPositions(ini, "IdUnico" + std::to_string(i));
      if (!part.text.empty()) unique_id.push_back(std::move(part));
    }
    if (unique_id.empty()) throw ELoadError(LayoutError("IdUnico1"));
    date = LayoutPositions(ini, "Fecha");
    if (date.text.empty()) throw ELoadError(LayoutError("Fecha"));
    document = LayoutPositions(ini, "Documento");
    deposit_text = ini.ReadString(kLayoutSection, "DescripcionDeposito", "");
    deposits = LayoutPositions(ini, "Depositos");
    withdrawals = LayoutPositions(ini, "Retiros");
    amount = LayoutPositions(ini, "Importe");
    type = LayoutPositions(ini, "TipoDeposito");
    balance = LayoutPositions(ini, "Saldo");
    validate_currency = IsOn(ini.ReadString(kLayoutSection, "ValidaMoneda", ""));
    currency = LayoutPositions(ini, "Moneda");
    if (validate_currency && currency.text.empty()) throw ELoadError(LayoutError("Moneda"));
  }
};

std::string FieldOf(const TPositions& field, std::string_view line) {
  return TProcessTreasury::TXTPositionValue(field.text, line);
}

// An absent field and a blank one both count as 0, so optional amounts need no check by the
// caller.
TCurrency FieldAmount(const TPositions& field, std::string_view line, int line_number) {
  std::string text = FieldOf(field, line);
  if (text.empty()) return TCurrency();
  std::optional<double> number = ReadRegionalNumber(text);
  if (!number) CellError(line_number, field.start, text);
  return CurrencyOf(*number);
}

// DDMMYYYY, eight digits without separators.
TDateTime FieldDate(const TPositions& field, std::string_view line, int line_number) {
  std::string text = FieldOf(field, line);
  // Digits are checked first because std::stoi would throw on other text and would accept a sign.
  bool digits = text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    // "31012024" is split into 2024, 1 and 31. If the three parts do not make a date, the load
    // stops with CellError.
    if (std::optional<TDateTime> date =
            EncodeDate(std::stoi(text.substr(4, 4)), std::stoi(text.substr(2, 2)), std::stoi(text.substr(0, 2))))
      return *date;
  }
  CellError(line_number, field.start, text);
}

// ------------------------------------------------------------ the request

enum class TStatementKind { Csv, Xls, Xlsx, Txt };

// The case of the extension does not matter, so "estado.Xlsx" is accepted. Names with another
// extension give nullopt and are passed over.
std::optional<TStatementKind> KindOf(const fs::path& name) {
  std::string extension = name.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  if (extension == ".CSV") return TStatementKind::Csv;
  if (extension == ".XLS") return TStatementKind::Xls;
  if (extension == ".XLSX") return TStatementKind::Xlsx;
  if (extension == ".TXT") return TStatementKind::Txt;
  return std::nullopt;
}

struct TStatementFile {
  std::string name;
  TStatementKind kind;
  // Points into the TZipEntry, so the vector of entries has to live, unchanged, for as long as the
  // files are used.
  const std::string* data;
};

// The statement files of the archive in archive order. An entry whose name
// would leave the folder, an absolute name or a link refuses the whole
// archive (EZipError): nothing of it is loaded.
std::vector<TStatementFile> StatementFiles(const std::vector<TZipEntry>& entries) {
  std::vector<TStatementFile> files;
  for (const TZipEntry& entry : entries) {
    const std::string& name = entry.name;
    // Folder entries carry no statement.
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
    // Catches "/a.csv", "\a.csv" and names with a drive such as "C:a.csv". The check comes before
    // the extension is looked at, so an entry that is not a statement can refuse the archive too.
    const bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
    if (absolute) throw EZipError("Entry '" + name + "' refused: an absolute name");
    if (entry.link) throw EZipError("Entry '" + name + "' refused: a symbolic link");
    // Only the last part of the name is kept; folders inside the archive play no role.
    fs::path local = SafeEntryPath(name).filename();
    if (std::optional<TStatementKind> kind = KindOf(local))
      files.push_back({local.string(), *kind, &entry.data});
  }
  return files;
}

// A ZIP file begins with a local file header or, when it is empty, with the end-of-directory
// record. The answer only chooses the error text after the archive could not be read.
bool LooksLikeZip(std::string_view bytes) {
  return bytes.starts_with(std::string_view("PK\x03\x04", 4)) || bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

std::vector<std::string> TextLines(const fs::path& file) {
  std::string text = LoadTextFileAnyEncoding(file);
  std::vector<std::string> lines;
  // The lines are copied because the views point into the local text, which ends with this
  // function.
  for (std::string_view line : SplitLines(text)) lines.emplace_back(line);
  return lines;
}

}  // namespace

// Cuts a field by character positions, with the start counted from 1 and the end not included.
// "3,6" on "ABCDEFG": 7 characters, the last 5 are "CDEFG", and the first 3 of those give "CDE".
// It counts characters, not bytes, so accented letters before the field do not shift it.
std::string TProcessTreasury::TXTPositionValue(std::string_view Positions, std::string_view Text) {
  if (Trim(Positions).empty()) return "";
  const size_t comma = Positions.find(',');
  const int64_t start = ParseInteger(Trim(Positions.substr(0, comma))).value_or(0);
  const int64_t end =
      comma == std::string_view::npos ? 0 : ParseInteger(Trim(Positions.substr(comma + 1, 7))).value_or(0);
  // Both positions are needed: "5" alone has an end of 0 and gives an empty text, as does "5,5". A
  // single character at 5 is written "5,6".
  if (start < 1 || end <= start) return "";
  const size_t characters = CharacterCount(Text);
  if (static_cast<size_t>(start) > characters) return "";
  std::string_view from = RightCharacters(Text, characters - static_cast<size_t>(start - 1));
  return std::string(Trim(LeftCharacters(from, static_cast<size_t>(end - start))));
}

// Loads one workbook by the columns of the bank's layout. Every row is read before anything is
// stored, so a bad cell in the last row leaves the database without any row of the file.
std::string TProcessTreasury::Treasury_Statement_Upload(const std::string& Treasury_Account_Id,
                                                        TXlsWorkbook& CsvExcel, bool ConfirmBalance,
                                                        TCurrency BalanceAmount, const std::string& tCompany) {
  TZRKUserSession& db = session();
  try {
    TStatementLoad load(db, kTagUpload);
    if (!load.OpenAccount(Treasury_Account_Id, tCompany)) return std::string(kNoAccount);
    const TSheetLayout layout(load.Layout());
    const TSpecialMovements special(load.Layout());
    const TXlsWorkbook& sheet = CsvExcel;
    const int last_row = sheet.RowCount();

    // The check is optional and needs both the row and the column in the layout.
    if (layout.account_row != 0 && layout.account_col != 0) {
      std::string shown = sheet.CellText(layout.account_row, layout.account_col);
      // The cell may show only a part of the number: "4567" agrees with "0011234567". An empty
      // cell is refused separately, because find would report an empty text as present.
      if (shown.empty() || load.AccountNumber().find(shown) == std::string::npos) return std::string(kAccountMismatch);
    }
    // Gives the key in its stored form, which is what the lookup compares and what Add writes. A
    // joined text of 70 characters becomes 43 + 1 + 16 = 60.
    auto row_key = [&](int r) {
      std::string key;
      for (int col : layout.unique_id) key += sheet.CellText(r, col);
      return bank_statements::StoredUniqueId(key);
    };
    std::vector<std::string> keys;
    // The keys go up to the last row of the sheet, also past the row where the movements end;
    // these extra keys only widen the lookup.
    for (int r = layout.first_row; r <= last_row; ++r) keys.push_back(row_key(r));
    load.ReadLoadedKeys(keys);

    for (int r = layout.first_row; r <= last_row; ++r) {
      TMovement m;
      if (layout.description_list) {
        // Trimmed after every column, so empty cells leave no double blanks: "PAGO", "" and "123"
        // give "PAGO 123".
        for (int col : layout.description) m.description = std::string(Trim(m.description + " " + sheet.CellText(r, col)));
      } else {
        m.description = std::string(Trim(sheet.CellText(r, layout.description[0])));
      }
      // The first row without a description ends the movements; whatever stands below it is not
      // loaded.
      if (m.description.empty()) break;

      bool accepted = true;
      if (layout.validate_currency) {
        std::string code(Trim(sheet.CellText(r, layout.currency)));
        // MXP in the file is treated as MXN before it is compared with the currency of the
        // account.
        if (code == "MXP") code = "MXN";
        accepted = code == load.CurrencyCode();
      }
      m.unique_id = row_key(r);
      if (!accepted) continue;
      // Placed before the dates and amounts are read, so that a bad cell in a movement loaded
      // before does not stop the load. Rows in another currency have left already and do not take
      // their key.
      if (!load.TakeKey(m.unique_id)) continue;

      if (layout.date > 0) m.date = CellDate(sheet, r, layout.date);
      if (layout.document > 0) m.document = sheet.CellText(r, layout.document);
      // The layout text chooses one of three forms. Empty: deposits and withdrawals have their own
      // columns. POSITIVO: one amount whose sign decides. Any other text: one amount, which is a
      // deposit when the type column shows exactly that text.
      if (layout.deposit_text.empty()) {
        if (layout.deposits > 0) m.deposit = CellAmount(sheet, r, layout.deposits);
        if (layout.withdrawals > 0) m.withdrawal = CellAmount(sheet, r, layout.withdrawals);
      } else if (layout.deposit_text == kPositivo) {
        if (layout.amount > 0) {
          TCurrency amount = CellAmount(sheet, r, layout.amount);
          // Amounts are stored without a sign: -250.00 becomes a withdrawal of 250.00, and zero
          // counts as a deposit.
          if (amount >= TCurrency()) m.deposit = amount;
          else m.withdrawal = -amount;
        }
      } else if (layout.type > 0) {
        TCurrency amount = layout.amount > 0 ? CellAmount(sheet, r, layout.amount) : TCurrency();
        if (sheet.CellText(r, layout.type) == layout.deposit_text) m.deposit = amount;
        else m.withdrawal = amount;
      }
      if (layout.balance > 0) m.balance = CellAmount(sheet, r, layout.balance);
      special.Apply(m);
      load.Add(m, ConfirmBalance, true);
    }
    return load.Store(ConfirmBalance, BalanceAmount, true);
  } catch (const ELoadError& e) {
    // Layout and cell errors go back as written, without the "except" prefix. This handler has to
    // stay before the general one, which would catch them too.
    return e.what();
  } catch (const std::exception& e) {
    return std::string("Error: except ") + e.what();
  }
}

// The counterpart for text files, with the same order of steps. It does not look for special
// movements, so it passes false for the status rule to both Add and Store.
std::string TProcessTreasury::Treasury_Statement_Upload_TXT(const std::string& Treasury_Account_Id,
                                                            const std::vector<std::string>& FileText,
                                                            bool ConfirmBalance, TCurrency BalanceAmount,
                                                            const std::string& tCompany) {
  TZRKUserSession& db = session();
  try {
    TStatementLoad load(db, kTagUploadTxt);
    if (!load.OpenAccount(Treasury_Account_Id, tCompany)) return std::string(kNoAccount);
    const TTextLayout layout(load.Layout());
    const int last_line = static_cast<int>(FileText.size());
    // Lines are numbered from 1 like the rows of a sheet. A first line behind the end of the file
    // gives an empty view instead of reading outside the vector.
    auto line_at = [&](int n) -> std::string_view {
      return n >= 1 && n <= last_line ? std::string_view(FileText[static_cast<size_t>(n - 1)]) : std::string_view();
    };

    if (!layout.account.text.empty()) {
      // The account is read from the first movement line, not from a heading.
      std::string shown = FieldOf(layout.account, line_at(layout.first_row));
      if (shown.empty() || load.AccountNumber().find(shown) == std::string::npos) return std::string(kAccountMismatch);
    }
    auto line_key = [&](std::string_view line) {
      std::string key;
      for (const TPositions& part : layout.unique_id) key += FieldOf(part, line);
      return bank_statements::StoredUniqueId(key);
    };
    std::vector<std::string> keys;
    for (int n = layout.first_row; n <= last_line; ++n) keys.push_back(line_key(line_at(n)));
    load.ReadLoadedKeys(keys);

    for (int n = layout.first_row; n <= last_line; ++n) {
      std::string_view line = line_at(n);
      TMovement m;
      // The two parts are joined without a blank between them, each already trimmed by FieldOf. If
      // both are empty, the movements end here.
      m.description = FieldOf(layout.description1, line) + FieldOf(layout.description2, line);
      if (m.description.empty()) break;
      bool accepted = true;
      if (layout.validate_currency) {
        std::string code = FieldOf(layout.currency, line);
        if (code == "MXP") code = "MXN";
        accepted = code == load.CurrencyCode();
      }
      m.unique_id = line_key(line);
      if (!accepted) continue;
      if (!load.TakeKey(m.unique_id)) continue;

      m.date = FieldDate(layout.date, line, n);
      m.document = FieldOf(layout.document, line);
      if (layout.deposit_text.empty()) {
        m.deposit = FieldAmount(layout.deposits, line, n);
        m.withdrawal = FieldAmount(layout.withdrawals, line, n);
      } else if (layout.deposit_text == kPositivo) {
        TCurrency amount = FieldAmount(layout.amount, line, n);
        if (amount >= TCurrency()) m.deposit = amount;
        else m.withdrawal = -amount;
      } else if (!layout.type.text.empty()) {
        TCurrency amount = FieldAmount(layout.amount, line, n);
        if (FieldOf(layout.type, line) == layout.deposit_text) m.deposit = amount;
        else m.withdrawal = amount;
      }
      m.balance = FieldAmount(layout.balance, line, n);
      load.Add(m, ConfirmBalance, false);
    }
    return load.Store(ConfirmBalance, BalanceAmount, false);
  } catch (const ELoadError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("Error: except ") + e.what();
  }
}

// Runs every statement file of the request through its upload. Each file is stored in a
// transaction of its own, so files that were loaded stay loaded when a later one fails.
std::string TProcessTreasury::Treasury_Statement_Process(const std::string& Process_Id) {
  TZRKUserSession& db = session();
  TQuery row;
  if (!statements::ReadProcessRow(db, row, Process_Id, kTagProcess)) return "Error: *database*.[process] No recs";
  const std::string company = row.AsString("Company");
  const std::string account_number = row.AsString("Parameters_1");
  const std::string balance_text(Trim(row.AsString("Parameters_2")));
  // Marks the queue row as failed and returns the same text. It is used when the archive or a
  // workbook cannot be read; the answers of the uploads are returned without it.
  auto fail_row = [&](std::string_view text) {
    FinishQueueRowWithStatus(db, Process_Id, QueueStatus::Error, text);
    return std::string(text);
  };

  TZRKServerController* controller = db.ZRKServerController();
  if (!controller) throw std::logic_error("TProcessTreasury: the session has no server controller");
  // A new id makes the folder unique to this request, and its destructor removes it on every way
  // out, exceptions included.
  TRequestFolder folder(fs::path(controller->RequireTempDirectory()) / db.EntityId() / db.NewId10());

  TQuery attachments;
  std::string opened = OpenRowAttachments(db, attachments, Process_Id, kTagProcess);
  if (!IsOkResult(opened)) throw std::runtime_error(opened);
  if (attachments.IsEmpty()) return fail_row(kInvalidZip);
  const std::string archive = attachments.AsString("File");

  std::vector<TZipEntry> entries;
  std::vector<TStatementFile> files;
  try {
    entries = ReadZipEntries(archive, "of the statement request");
    files = StatementFiles(entries);
  } catch (const EZipError& e) {
    // Separates data that is not a ZIP at all from an archive that was refused, where the reason
    // is worth showing.
    if (!LooksLikeZip(archive)) return fail_row(kInvalidZip);
    return fail_row("Error: " + std::string(e.what()));
  }

  // An empty Parameters_2 means that no balance is to be confirmed; "0" asks for a confirmed
  // balance of zero.
  const bool confirm_balance = !balance_text.empty();
  const TCurrency balance_amount = CurrencyOf(ReadRegionalNumber(balance_text).value_or(0));
  // Remains the answer when the archive holds no file with a known extension.
  std::string result(kUnknownError);
  bool failed = false;
  for (const TStatementFile& file : files) {
    std::string answer;
    if (file.kind == TStatementKind::Txt) {
      // Saved first because the encoding-aware reader takes a path.
      fs::path saved = folder.Write(db.NewId10() + ".txt", *file.data);
      answer = Treasury_Statement_Upload_TXT(account_number, TextLines(saved), confirm_balance, balance_amount, company);
    } else {
      std::optional<TXlsWorkbook> workbook;
      try {
        if (file.kind == TStatementKind::Csv) {
          workbook = ReadCsvWorkbook(*file.data, file.name, ',');
        } else {
          // For workbooks the content decides, not the extension: an .xls file that holds XLSX
          // data goes to the XLSX reader. Any other format leaves the workbook empty.
          TWorkbookFormat format = TXlsWorkbook::DetectFormat(*file.data);
          if (format == TWorkbookFormat::Xlsx) workbook = ReadXlsxWorkbook(*file.data, file.name);
          else if (format == TWorkbookFormat::Xls) workbook = ReadXlsWorkbook(folder.Write(db.NewId10() + ".xls", *file.data));
        }
      } catch (const std::exception&) {
        // A reader's exception ends in the same answer as an unknown format, so its own text is
        // not shown.
        workbook.reset();
      }
      if (!workbook) return fail_row(kCannotLoad);
      answer = Treasury_Statement_Upload(account_number, *workbook, confirm_balance, balance_amount, company);
    }
    // Keeps the first failure while the remaining files still run: OK, error A, error B answers
    // error A. Without a failure it is the answer of the last file.
    if (!failed) result = answer;
    failed = failed || !IsOkResult(answer);
  }
  return result;
}

}  // namespace brulon
