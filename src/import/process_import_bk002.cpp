// The bk002 bank statement CSV import.
#include "import/process_import_bk002.h"

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/regional_format.h"
#include "base/service_pauses.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "import/csv_parser.h"
#include "import/work_file.h"
#include "office/memory_stream.h"
#include "office/zip_helpers.h"
#include "treasury/bank_statement_common.h"

namespace brulon {

namespace {

constexpr std::string_view kTagAttachments = "Taddon_Zimzam_processUtilities CreateSI";
constexpr std::string_view kTag = "TProcessImportBK002";
constexpr std::string_view kCannotOpen = "Error: No se puede abrir el archivo: ";
constexpr std::string_view kNoRows = "Error: No hay registros con el BatchId indicado";
constexpr std::string_view kNoAccount = "Error: La cuenta no existe";
constexpr std::string_view kReviewLog = "Error: Revisar ProcessLog.txt";
constexpr std::string_view kLogName = "ProcessLog.txt";
constexpr std::string_view kLoadedBefore = "Import_Unique_Id cargado previamente: ";

constexpr int kStagedFields = 125;
// The staging is paused after every 2,501 lines, as the bank's files always were.
constexpr int kLinesPerPause = 2501;
constexpr milliseconds kStagingPause{1000};

std::string Field(int number) {
  std::string digits = std::to_string(number);
  return "Field" + std::string(3 - digits.size(), '0') + digits;
}

// One byte per UTF-16 unit of the UTF-8 text: a character beyond the
// basic plane is two units, so two "?".
std::string AsciiUnits(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    out += length == 4 ? "??" : "?";
    i += length;
  }
  return out;
}

std::string Sha1Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 failed");
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

std::string WithoutApostrophes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\'') out += c;
  return out;
}

int DigitsAt(const std::string& text, size_t at, size_t count, std::string_view what) {
  std::optional<int64_t> value;
  if (text.size() >= at + count) {
    const std::string part = text.substr(at, count);
    if (part.find_first_not_of("0123456789") == std::string::npos) value = ParseInteger(part);
  }
  if (!value) throw EConvertError("'" + text + "' is not a valid " + std::string(what));
  return static_cast<int>(*value);
}

// Field002 DDMMYYYY and Field003 hh:mm.
TDateTime MovementMoment(const std::string& date, const std::string& time) {
  TDateParts parts;
  parts.day = DigitsAt(date, 0, 2, "date");
  parts.month = DigitsAt(date, 2, 2, "date");
  parts.year = DigitsAt(date, 4, 4, "date");
  parts.hour = DigitsAt(time, 0, 2, "time");
  parts.minute = DigitsAt(time, 3, 2, "time");
  std::optional<TDateTime> moment = EncodeDateTime(parts);
  if (!moment) throw EConvertError("'" + date + " " + time + "' is not a valid date and time");
  return *moment;
}

// An amount as every import reads it: the "," removed, then a decimal number.
std::optional<TCurrency> Amount(std::string_view text) {
  std::string plain;
  for (char c : Trim(text))
    if (c != ',') plain += c;
  TRegionalFormat format = kMexicanFormat;
  format.thousands_separator = '\0';
  std::optional<std::string> number = RegionalNumberText(plain, format);
  if (!number) return std::nullopt;
  return TCurrency::FromText(*number);
}

// The log as a ZIP archive of its one entry.
std::string LogArchive(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  TMemoryStream log(text), zip;
  AddStreamToZipStream(log, kLogName, zip);
  return zip.Bytes();
}

}  // namespace

std::string Bk002LineIdentity(const std::vector<std::string>& fields) {
  std::string joined;
  for (size_t i = 1; i <= 8; ++i) {
    if (i >= fields.size()) throw ECsvError("List index out of bounds (" + std::to_string(i) + ")");
    joined += Trim(fields[i]);
  }
  return Sha1Hex(AsciiUnits(joined));
}

std::string TProcessImportBK002::CsvToSqlbk002(TZRKUserSession& db, const std::string& AArchivoCsv,
                                               const std::string& AEmpresaId, TTableRows& staged) {
  const std::string start = DateTimeToText(Now());
  TCSVParser csv;
  csv.SetDataFileX(AArchivoCsv);
  csv.Openbk002();
  const int columns = csv.ColCount();
  if (columns > kStagedFields)
    throw ECsvError("The heading has " + std::to_string(columns) + " fields; import_data_external holds " +
                    std::to_string(kStagedFields));
  std::vector<std::string> names{"Import_Batch_Id", "Import_DateTime", "Import_Type", "Import_Unique_Id"};
  for (int f = 1; f <= columns; ++f) names.push_back(Field(f));
  names.push_back("Company");
  names.push_back("Id");
  staged = TTableRows("import_data_external", names);

  // The session's generator, not one of the file's own: two generators made in
  // one second hand out the same ids, so a file queued twice would collide.
  const std::string batch = db.NewId10();
  int line = 0;
  for (; !csv.Eof(); csv.Next()) {
    const std::vector<std::string>& fields = csv.CurrentFields();
    ++line;
    if (static_cast<int>(fields.size()) < columns)
      throw ECsvError("Línea " + std::to_string(line) + ": tiene " + std::to_string(fields.size()) +
                      " campos y el encabezado " + std::to_string(columns));
    std::vector<Value>& row = staged.Append();
    row[0] = Value(batch);
    row[1] = Value(start);
    row[2] = Value("bk002");
    row[3] = Value(line == 1 ? db.NewId10() : Bk002LineIdentity(fields));
    for (int f = 0; f < columns; ++f) row[4 + static_cast<size_t>(f)] = Value(WithoutApostrophes(fields[static_cast<size_t>(f)]));
    row[4 + static_cast<size_t>(columns)] = Value(AEmpresaId);
    row[5 + static_cast<size_t>(columns)] = Value(db.NewId10());
    if (line % kLinesPerPause == 0) ServicePause(kStagingPause);
  }
  return "OK:" + batch;
}

std::string TProcessImportBK002::ImportBalance(const std::string& AProcessId, TZRKUserSession& db,
                                               const std::string& ABatchId, const TTableRows& staged,
                                               std::vector<std::string>* logged) {
  if (staged.Empty()) return std::string(kNoRows);
  const size_t id_col = staged.ColumnIndex("Id");
  const size_t identity_col = staged.ColumnIndex("Import_Unique_Id");
  const size_t company_col = staged.ColumnIndex("Company");
  // A field the heading did not have reads as empty text.
  std::map<std::string, size_t, std::less<>> columns;
  for (size_t i = 0; i < staged.Columns().size(); ++i) columns[staged.Columns()[i]] = i;
  auto text = [&](const std::vector<Value>& row, std::string_view column) {
    auto found = columns.find(column);
    return found == columns.end() ? std::string() : NoNullString(row[found->second]);
  };
  const std::vector<std::vector<Value>>& rows = staged.Rows();
  const std::string company = rows.size() > 1 ? NoNullString(rows[1][company_col]) : std::string();

  // Each line's account is its own; the keys an account holds of the file's
  // lines are read once.
  std::map<std::string, std::vector<std::string>> identities;
  for (size_t r = 1; r < rows.size(); ++r)
    identities[std::string(Trim(text(rows[r], "Field001")))].push_back(NoNullString(rows[r][identity_col]));
  struct TAccount {
    std::string id;
    std::unordered_set<std::string> loaded;
  };
  std::map<std::string, std::optional<TAccount>> accounts;
  auto account_of = [&](const std::string& number) -> std::optional<TAccount>& {
    auto found = accounts.find(number);
    if (found != accounts.end()) return found->second;
    std::optional<TAccount>& slot = accounts[number];
    if (auto account = bank_statements::FindOurAccount(db, number, company, kTag))
      slot = TAccount{account->id, bank_statements::LoadedUniqueIds(db, account->id, company, identities[number], kTag)};
    return slot;
  };
  if (rows.size() < 2 || !account_of(std::string(Trim(text(rows[1], "Field001")))))
    return std::string(kNoAccount);

  TTableRows lines("treasury_bank_statement",
                   {"Bank_Account_Id", "DateTime", "Office", "Description", "Deposit", "Withdrawal", "Balance",
                    "Reference", "Other_Bank", "Other_Beneficiary_Code", "Other_Beneficiary_Name",
                    "Other_Beneficiary_Tax_Id", "Transaction_Id", "Unique_Id", "Import_Data_External_Id", "Company",
                    "Id"});
  std::vector<std::string> log;
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<Value>& row = rows[r];
    auto trimmed = [&](std::string_view column) { return std::string(Trim(text(row, column))); };
    const std::string number = trimmed("Field001");
    const std::string line_number = std::to_string(r + 1);
    std::optional<TAccount>& account = account_of(number);
    if (!account) {
      log.push_back("Renglón " + line_number + ": la cuenta " + number + " no existe");
      continue;
    }
    const std::string identity = NoNullString(row[identity_col]);
    if (account->loaded.count(identity)) {
      log.push_back(std::string(kLoadedBefore) + identity);
      continue;
    }
    const TDateTime moment = MovementMoment(trimmed("Field002"), trimmed("Field003"));
    std::optional<TCurrency> amount = Amount(text(row, "Field007"));
    std::optional<TCurrency> balance = Amount(text(row, "Field008"));
    if (!amount || !balance) {
      log.push_back("Renglón " + line_number + ": el importe no es un número: " +
                    (!amount ? trimmed("Field007") : trimmed("Field008")));
      continue;
    }
    account->loaded.insert(identity);
    const bool deposit = trimmed("Field006") == "+";
    std::vector<Value>& line = lines.Append();
    line[0] = Value(account->id);
    line[1] = Value::DateTime(moment);
    line[2] = Value(trimmed("Field004"));
    line[3] = Value(trimmed("Field005") + " " + trimmed("Field010"));
    line[4] = Value(deposit ? *amount : TCurrency());
    line[5] = Value(deposit ? TCurrency() : *amount);
    line[6] = Value(*balance);
    line[7] = Value(trimmed("Field009"));
    line[8] = Value(trimmed("Field011"));
    line[9] = Value(trimmed("Field012"));
    line[10] = Value(trimmed("Field013"));
    line[11] = Value(trimmed("Field018"));
    line[12] = Value(trimmed("Field020"));
    line[13] = Value(identity);
    line[14] = row[id_col];
    line[15] = Value(company);
    line[16] = Value(db.NewId10());
  }
  std::string written = lines.Insert(db, db.EntityDatabase());
  if (!IsOkResult(written)) return written;

  statements::Insert(db, "attachments",
                     {{"Id", Value(db.NewId10())},
                      {"Link_Id", Value(AProcessId)},
                      {"Company", Value(company_)},
                      {"File", Value::Blob(LogArchive(log))},
                      {"File_Name", Value(kLogName)},
                      {"File_Size", Value(0)},
                      {"File_DateTime", Value::DateTime(Now())},
                      {"File_Type", Value("txt")},
                      {"Description", Value("")}});
  (void)ABatchId;
  if (logged) *logged = log;
  return log.empty() ? "OK" : std::string(kReviewLog);
}

void TProcessImportBK002::Execute1(const std::string& AProcessId, TZRKUserSession& db) {
  TQuery process{"process"};
  if (!statements::ReadProcessRow(db, process, AProcessId, kTag)) return;
  company_ = process.AsString("Company");

  std::string answer;
  std::vector<std::string> logged;
  try {
    TQuery attachments{"attachments"};
    std::string opened = OpenRowAttachments(db, attachments, AProcessId, kTagAttachments);
    if (!IsOkResult(opened)) throw std::runtime_error(opened);
    const std::string file_name = attachments.IsEmpty() ? std::string() : attachments.AsString("File_Name");
    std::unique_ptr<TWorkFile> csv;
    if (!attachments.IsEmpty())
      csv = FirstEntryToWorkFile(db, attachments.AsString("File"), file_name, db.NewId10());
    if (!csv) {
      answer = std::string(kCannotOpen) + file_name;
    } else {
      TTransactionGuard unit(db);
      TTableRows staged("import_data_external", {"Id"});
      answer = CsvToSqlbk002(db, csv->Path().string(), company_, staged);
      const std::string batch = answer.substr(3);
      std::string inserted = staged.Insert(db, db.EntityDatabase());
      answer = IsOkResult(inserted) ? ImportBalance(AProcessId, db, batch, staged, &logged) : inserted;
      // Logged lines are no failure: the new ones stay with the log.
      if (IsOkResult(answer) || answer == kReviewLog) unit.Commit();
    }
  } catch (const std::exception& error) {
    answer = std::string("Error: ") + error.what();
  }
  // The row's fixed text sends the user to the attached log; the service
  // log's line of the row says what it holds.
  TFinishOptions finish;
  finish.where = kTag;
  std::string reason;
  if (answer == kReviewLog && !logged.empty()) {
    reason = std::string(kReviewLog) + ": " + std::to_string(logged.size()) +
             (logged.size() == 1 ? " line, " : " lines, the first: ") + logged.front();
    finish.log_reason = reason;
  }
  std::string closed = FinishQueueRow(db, AProcessId, answer, finish);
  if (!IsOkResult(closed)) throw TRowEndRefused(closed);
}

}  // namespace brulon
