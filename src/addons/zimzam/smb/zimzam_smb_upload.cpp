// The two SMB report uploads and the orders' account update: the process
// row's spreadsheet read row by row into one unit of work with its log. The
// uploads read the keys already stored of the whole sheet first, in a few
// queries, and find the sheet's own repeats in memory.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "addons/frame/addon_frame.h"
#include "addons/frame/addon_intake.h"
#include "addons/zimzam/smb/zimzam_smb_commands.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "base/value.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/spreadsheet_loader.h"
#include "office/spreadsheet_workbook.h"

namespace brulon::zimzam {

namespace {

constexpr std::string_view kSection = "ZIMZAM";
constexpr std::string_view kPaymentsTag = "Taddon_Zimzam_processUtilities UploadSMNBPayments";
constexpr std::string_view kWalletTag = "Taddon_Zimzam_processUtilities UploadFinanceWallet";
constexpr std::string_view kUpdateTag = "Taddon_Zimzam_processUtilities UpdateSMB";
constexpr std::string_view kCannotOpen = "Error: No se puede abrir el archivo: ";

enum class TKind { Text, Amount, CreationDate, Rate, InvoiceNo };

struct TColumn {
  std::string_view header;  // lower case, as the report writes it
  std::string_view column;
  TKind kind;
  bool key;
};

const TColumn kPaymentColumns[] = {
    {"account date", "Account_Date", TKind::Text, false},
    {"creation date", "Creation_Date", TKind::CreationDate, true},
    {"type", "Type", TKind::Text, false},
    {"modification reference", "Modification_Reference", TKind::Text, true},
    {"merchant id", "Merchant_Id", TKind::Text, false},
    {"gross currency", "Gross_Currency", TKind::Text, false},
    {"gross debit (gc)", "Gross_Debit_GC", TKind::Amount, true},
    {"gross credit (gc)", "Gross_Credit_GC", TKind::Amount, true},
    {"commission (nc)", "Commission_NC", TKind::Amount, true},
    {"exchange rate", "Exchange_Rate", TKind::Rate, false},
    {"net currency", "Net_Currency", TKind::Text, false},
    {"net debit (nc)", "Net_Debit_NC", TKind::Amount, true},
    {"net credit (nc)", "Net_Credit_NC", TKind::Amount, true},
    {"payment method", "Payment_Method", TKind::Text, false},
    {"ip country code", "IP_Country_Code", TKind::Text, false},
    {"channel merchantid", "Channel_merchantID", TKind::Text, false},
    {"channel trackid", "Channel_trackID", TKind::Text, true},
    {"remark", "Remark", TKind::Text, false},
    {"modification merchant reference", "Modification_Merchant_Reference", TKind::Text, false},
    {"original modification reference", "Original_modification_reference", TKind::Text, false},
    {"issuer country", "Issuer_Country", TKind::Text, false},
    {"billing country", "Billing_Country", TKind::Text, false},
    {"billing province", "Billing_Province", TKind::Text, false},
};

const TColumn kWalletColumns[] = {
    {"business line", "Business_Line", TKind::Text, false},
    {"payment type", "Payment_Type", TKind::Text, false},
    {"receivable type", "Receivable_Type", TKind::Text, false},
    {"data id", "Data_ID", TKind::Text, true},
    {"type", "Type", TKind::Text, false},
    {"accounting period", "Accounting_Period", TKind::Text, false},
    {"proceeds code", "Proceeds_Code", TKind::Text, true},
    {"confirm time", "Confirm_Time", TKind::Text, true},
    {"reverse time", "Reverse_Time", TKind::Text, true},
    {"item code", "Item_Code", TKind::Text, false},
    {"invoice no.", "Invoice_No", TKind::InvoiceNo, false},
    {"confirm currency", "Confirm_Currency", TKind::Text, false},
    {"funds recognition amount(funds currency)/write-off amount (revenue currency)/refund amount(payment currency)",
     "Funds_Recognition_Amount", TKind::Text, false},
    {"media company legal entity id", "Media_Company_Legal_Entity_ID", TKind::Text, false},
    {"media company legal entity", "Media_Company_Legal_Entity", TKind::Text, false},
    {"customer no.", "Customer_No", TKind::Text, false},
    {"customer name", "Customer_Name", TKind::Text, false},
    {"fund_push_filter_time", "fund_push_filter_time", TKind::Text, false},
    // The report writes this header with a trailing blank.
    {"sales name ", "Sales_Name", TKind::Text, false},
    {"sales department", "Sales_Department", TKind::Text, false},
};

struct TReport {
  std::string_view table;
  std::string_view tag;
  const TColumn* columns;
  size_t column_count;
  std::string_view lookup;  // the indexed key column that stored keys are read by
  bool batch_id;            // the payments keep the process row that loaded them
  std::string_view where;   // the queue named in the service log
};

std::string Lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// An amount cell: blanks, "" and "-" are 0; "," groups thousands.
std::string AmountText(std::string_view cell) {
  const std::string_view text = Trim(cell);
  if (text.empty() || text == "-") return "0";
  std::string plain;
  for (char c : text)
    if (c != ',') plain += c;
  if (!ParseNumber(plain)) throw std::invalid_argument("'" + std::string(text) + "' is not a valid floating point value");
  return plain;
}

// The month of an account date written YYYYMMDD: its characters 5 and 6.
int AccountMonth(std::string_view account_date) {
  const std::string part(account_date.substr(std::min<size_t>(4, account_date.size()), 2));
  const std::optional<int64_t> month = ParseInteger(part);
  if (!month) throw std::invalid_argument("'" + part + "' is not a valid integer value");
  return static_cast<int>(*month);
}

// The creation date-time of a payment, read with its account date's month;
// seconds dropped.
TDateTime CreationDate(std::string_view text, int month) {
  TDateParts parts = DecodeDateTime(VariantTextToDateTime(Value(std::string(text)), month));
  parts.second = 0;
  parts.millisecond = 0;
  const std::optional<TDateTime> moment = EncodeDateTime(parts);
  if (!moment) throw std::invalid_argument("'" + std::string(text) + "' is not a valid date and time");
  return *moment;
}

// The process row, its attachment's first entry, the first sheet as shown.
// An empty answer means `sheet` holds the rows; otherwise it is the
// command's result.
std::string ReadInput(TZRKUserSession& db, const std::string& id, std::string_view tag, TVirtualTable& sheet,
                      std::string& company) {
  TAddonIntake intake(db, tag);
  if (!intake.ReadRow(id)) return "Error: No recs";
  company = intake.Row().AsString("Company");
  // A row set back to 10 carries the log of its failed run: that is no input.
  if (!intake.ReadFirstAttachment(id, addons::kProcessLogName)) return std::string(kCannotOpen);
  const std::string file_name = FileNameOfPath(intake.AttachmentName());
  if (intake.Unpack({}, true) != TIntakeOutcome::Ok || intake.Entries().empty())
    return std::string(kCannotOpen) + file_name;
  TXlsWorkbook workbook;
  try {
    workbook = TXlsWorkbook::Open(intake.Entries().front().file);
  } catch (const std::exception&) {
    return std::string(kCannotOpen) + file_name;
  }
  workbook.SetActiveSheet(1);
  const std::string read = XlsSheetToVirtualTable(true, sheet, &workbook, "");
  return read == "OK" ? std::string() : read;
}

// The rows of a sheet in one unit of work with the log; "Error Renglón: "
// + row + " " + message when one fails, and then nothing stays. Inside the
// caller's unit a lost transaction passes up: it undid the caller's work too.
template <typename TRowFn>
std::string LoadRows(TZRKUserSession& db, const std::string& id, const std::string& company, TVirtualTable& sheet,
                     TRowFn&& load_row) {
  const bool nested = InsideTransaction(db);
  int row_number = 1;
  std::vector<std::string> log;
  try {
    TTransactionGuard unit(db);
    for (sheet.First(); !sheet.Eof(); sheet.Next()) {
      ++row_number;
      if (std::string line = load_row(row_number); !line.empty()) log.push_back(std::move(line));
    }
    addons::AttachProcessLog(db, id, company, log);
    unit.Commit();
  } catch (const std::exception& e) {
    if (nested && IsTransactionConflict(e.what())) throw;
    return "Error Renglón: " + std::to_string(row_number) + " " + e.what();
  }
  return log.empty() ? "OK" : std::string(addons::kReviewProcessLog);
}

std::string Loaded(int row_number) { return "Renglón: " + std::to_string(row_number) + " previamente cargado"; }

// A payment's or wallet row's key, one part per key column.
using TKey = std::vector<std::string>;

// A key part as the table compares it: texts without regard to case or
// trailing blanks (the tables' collation, for the letters the project's case
// folding knows), amounts by their four-decimal value, date-times by their
// SQL text.
std::string KeyPart(TKind kind, const Value& value) {
  switch (kind) {
    case TKind::Amount: {
      if (value.Kind() == TValueKind::Float) return TCurrency::FromDouble(value.AsFloat()).ToText();
      const std::string text = NoNullString(value);
      const std::optional<TCurrency> amount = TCurrency::FromText(text);
      return (amount ? *amount : TCurrency::FromDouble(ParseNumber(text).value_or(0))).ToText();
    }
    case TKind::CreationDate:
      return value.Kind() == TValueKind::DateTime ? DateTimeToSqlText(value.AsDateTime()) : NoNullString(value);
    default: {
      std::string text = LowerCase(NoNullString(value));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text;
    }
  }
}

constexpr size_t kKeysPerQuery = 1000;

// The stored keys of the company's rows whose lookup column holds one of
// `lookups`: bound lists in chunks, the column's index doing the search. A
// stored row with a Null key part matches no row of a sheet.
std::set<TKey> StoredKeys(TZRKUserSession& db, const TReport& report, const std::string& company,
                          std::vector<std::string> lookups) {
  std::sort(lookups.begin(), lookups.end());
  lookups.erase(std::unique(lookups.begin(), lookups.end()), lookups.end());
  std::string sql = "SELECT ";
  for (size_t c = 0; c < report.column_count; ++c)
    if (report.columns[c].key) sql += "[" + std::string(report.columns[c].column) + "], ";
  sql.resize(sql.size() - 2);
  sql += " FROM *database*.[" + std::string(report.table) + "] WHERE [Company]='*company*' AND [" +
         std::string(report.lookup) + "] IN (*keys*)";
  std::set<TKey> stored;
  for (size_t first = 0; first < lookups.size(); first += kKeysPerQuery) {
    const size_t last = std::min(lookups.size(), first + kKeysPerQuery);
    TQuery rows{std::string(report.table)};
    statements::Open(db, rows, sql, report.tag, "",
                     {statements::Param("company", company),
                      TSqlParam{"*keys*", statements::QuotedList(lookups.begin() + first, lookups.begin() + last)}});
    for (rows.First(); !rows.Eof(); rows.Next()) {
      TKey key;
      bool null_part = false;
      for (size_t c = 0; c < report.column_count && !null_part; ++c) {
        if (!report.columns[c].key) continue;
        const Value& value = rows.FieldByName(report.columns[c].column);
        null_part = value.IsNull();
        key.push_back(KeyPart(report.columns[c].kind, value));
      }
      if (!null_part) stored.insert(std::move(key));
    }
  }
  return stored;
}

std::string LoadReport(TZRKUserSession& db, const std::string& id, const TReport& report) {
  TVirtualTable sheet{"datasetExcel"};
  std::string company;
  if (std::string ended = ReadInput(db, id, report.tag, sheet, company); !ended.empty()) return ended;

  // The sheet's fields each column takes: its value by the header as written
  // (case aside), its key by the header trimmed.
  const size_t n = report.column_count;
  std::vector<int> value_field(n, -1), key_field(n, -1);
  int account_date_field = -1;
  for (size_t field = 0; field < sheet.FieldCount(); ++field) {
    const std::string header = Lower(sheet.Field(field).name);
    const std::string trimmed(Trim(header));
    for (size_t c = 0; c < n; ++c) {
      if (report.columns[c].header == header) value_field[c] = static_cast<int>(field);
      if (Trim(report.columns[c].header) == trimmed) key_field[c] = static_cast<int>(field);
    }
    if (trimmed == "account date") account_date_field = static_cast<int>(field);
  }
  bool whole_key = true;
  for (size_t c = 0; c < n; ++c)
    if (report.columns[c].key && key_field[c] < 0) whole_key = false;

  auto cell = [&](int field) { return NoNullString(sheet.FieldByIndex(static_cast<size_t>(field))); };
  auto converted = [&](const TColumn& column, int field) -> Value {
    const std::string text = field < 0 ? std::string() : cell(field);
    switch (column.kind) {
      case TKind::Text:
        return Value(text);
      case TKind::Amount:
        return Value(AmountText(text));
      case TKind::Rate:
        return Value(text.empty() ? std::string("0") : text);
      case TKind::InvoiceNo: {
        std::string plain;
        for (char c : text)
          if (c != '[' && c != ']') plain += c;
        return Value(plain);
      }
      case TKind::CreationDate: {
        const int month = AccountMonth(account_date_field < 0 ? std::string() : cell(account_date_field));
        return Value::DateTime(CreationDate(text, month));
      }
    }
    return Value();
  };

  // Every row converted first, so that the keys already stored are read in
  // a few queries; a value that does not convert is its row's error.
  struct TSheetRow {
    TFieldValues values;
    TKey key;
  };
  std::vector<TSheetRow> rows;
  std::vector<std::string> lookups;
  int row_number = 1;
  try {
    for (sheet.First(); !sheet.Eof(); sheet.Next()) {
      ++row_number;
      TSheetRow& row = rows.emplace_back();
      for (size_t c = 0; c < n; ++c) {
        const TColumn& column = report.columns[c];
        const bool defaults = column.kind == TKind::Amount;  // a missing amount is 0
        if (value_field[c] >= 0 || defaults)
          row.values.emplace_back(std::string(column.column), converted(column, value_field[c]));
        if (column.key && whole_key) {
          const Value k = converted(column, key_field[c]);
          if (column.column == report.lookup) lookups.push_back(NoNullString(k));
          row.key.push_back(KeyPart(column.kind, k));
        }
      }
    }
  } catch (const std::exception& e) {
    return "Error Renglón: " + std::to_string(row_number) + " " + e.what();
  }

  // A key stored before, or met earlier in this sheet, is loaded before.
  std::set<TKey> loaded;
  bool read = false;
  size_t next = 0;
  const std::string answer = LoadRows(db, id, company, sheet, [&](int row_number) -> std::string {
    if (whole_key && !read) {
      loaded = StoredKeys(db, report, company, std::move(lookups));
      read = true;
    }
    TSheetRow& row = rows.at(next++);
    if (whole_key && !loaded.insert(row.key).second) return Loaded(row_number);
    if (report.batch_id) row.values.emplace_back("Batch_Id", Value(id));
    row.values.emplace_back("Company", Value(company));
    row.values.emplace_back("Id", Value(db.NewId10()));
    statements::Insert(db, report.table, row.values);
    return {};
  });
  if (answer != "OK") return answer;
  try {
    LinkSMBPaymentSO(db, id);
  } catch (const std::exception& e) {
    if (IsTransactionConflict(e.what())) throw;
    return std::string("Error: ") + e.what();
  }
  return answer;
}

// The load, its log, the linking and the row's end are one unit: a row whose
// end cannot be written keeps nothing and waits, so the next cycle loads the
// sheet once and does not find its own rows as loaded before.
std::string UploadReport(TZRKUserSession& db, const std::string& id, const TReport& report) {
  TFinishOptions options;
  options.record_delivery_time = false;
  return WorkQueueRow(
      db, id, report.where, [&] { return LoadReport(db, id, report); }, options);
}

}  // namespace

std::string UploadSMBPayments(TZRKUserSession& session, const std::string& id) {
  return UploadReport(session, id,
                      {"xx_smb_payments", kPaymentsTag, kPaymentColumns, std::size(kPaymentColumns),
                       "Modification_Reference", true, "Taddon_Zimzam_processUtilities UploadSMBPayments"});
}

std::string UploadFinanceWallet(TZRKUserSession& session, const std::string& id) {
  return UploadReport(session, id,
                      {"xx_finance_wallet_report", kWalletTag, kWalletColumns, std::size(kWalletColumns),
                       "Proceeds_Code", false, kWalletTag});
}

std::string UpdateSMB(TZRKUserSession& session, const std::string& id) {
  TZRKUserSession& db = session;
  TVirtualTable sheet{"datasetExcel"};
  std::string company;
  if (std::string ended = ReadInput(db, id, kUpdateTag, sheet, company); !ended.empty()) return ended;
  int reference_field = -1, time_field = -1, account_field = -1;
  for (size_t field = 0; field < sheet.FieldCount(); ++field) {
    const std::string header = Lower(Trim(sheet.Field(field).name));
    if (header == "invoice application no.") reference_field = static_cast<int>(field);
    if (header == "creation time") time_field = static_cast<int>(field);
    if (header == "account id") account_field = static_cast<int>(field);
  }
  const TRegionalFormat format = addons::AddonRegionalFormat(db, kSection);
  constexpr std::string_view kSelectDocuments =
      "SELECT [Id] FROM *database*.[purchases_sales_master] WHERE [Company]='*company*' AND [Our_Reference]='*reference*'";
  return LoadRows(db, id, company, sheet, [&](int row_number) -> std::string {
    auto cell = [&](int field) { return NoNullString(sheet.FieldByIndex(static_cast<size_t>(field))); };
    // A column the sheet lacks, or an empty creation time, keeps what is stored.
    TFieldValues values;
    if (time_field >= 0) {
      const std::string text(Trim(cell(time_field)));
      if (!text.empty()) {
        const std::optional<TDateTime> moment = ReadRegionalDate(text, format);
        if (!moment) throw std::invalid_argument("'" + text + "' is not a valid date and time");
        values.emplace_back("xx_Creation_Time", Value::DateTime(*moment));
      }
    }
    if (account_field >= 0) values.emplace_back("xx_Account_Id", Value(std::string(Trim(cell(account_field)))));
    TQuery documents{"purchases_sales_master"};
    if (reference_field >= 0)
      statements::Open(db, documents, kSelectDocuments, kUpdateTag, "",
                       {statements::Param("company", company), statements::Param("reference", cell(reference_field))});
    if (documents.IsEmpty()) return "Renglón: " + std::to_string(row_number) + " no se encontró";
    if (!values.empty())
      for (documents.First(); !documents.Eof(); documents.Next())
        statements::Update(db, "purchases_sales_master", documents.AsString("Id"), values);
    return {};
  });
}

}  // namespace brulon::zimzam
