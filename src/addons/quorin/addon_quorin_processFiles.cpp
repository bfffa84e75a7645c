/*
 * Turns process rows with attached Excel workbooks into trial balance rows or imported journal
 * lines. Execute_Bulk takes three queues in turn and hands each waiting row to Run, which the
 * single-row entry points also call. Run copies the row into a TRequest and, inside WorkQueueRow,
 * checks the year where the layout needs it, unpacks the attachment and calls LoadWorkbooks. That
 * picks a loader by TKind and commits after the last workbook. Loaders report trouble by throwing;
 * the layers above turn it into the text that ends the row, an empty text from LoadWorkbooks
 * meaning success.
 */
#include "addons/quorin/addon_quorin_processFiles.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <string_view>
#include <vector>

#include "addons/frame/addon_frame.h"
#include "addons/frame/attachment_intake.h"
#include "addons/frame/sheet_loader.h"
#include "base/character_cuts.h"
#include "base/dataset.h"
#include "base/regional_format.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/spreadsheet_workbook.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "Taddon_quorin_processFiles";
constexpr std::string_view kSection = "QUORIN";
constexpr std::string_view kLoaderError = "Error: addon_quorin_processFiles - FillVirtualTable ";
constexpr std::string_view kInvalidZip = "Archivo ZIP Inválido...";
constexpr std::string_view kNoHeader = "Error: No se encontró el renglón Natural Account";
constexpr std::string_view kYearNotNumeric = "Error: Ejercicio no numérico: ";

// Status 10 marks a waiting row. The Id order matters when two balance requests name the same
// company, version, year and month: the one with the higher Id runs later and replaces the other's
// rows.
constexpr std::string_view kSelectQueue =
    "SELECT [Id] FROM *database*.[process] WHERE [Process_Type]='*queue*' AND [Status]=10 ORDER BY [Id]";
constexpr std::string_view kSelectLegalEntity =
    "SELECT [Id] FROM *database*.[legal_entities] WHERE [Id]='*row_company*'";
// The year stands without quotes, so its text has to come from an integer, as RemovePeriod makes
// sure with std::to_string.
constexpr std::string_view kRemovePeriod =
    "DELETE FROM *database*.[trial_balances] WHERE [Company]='*row_company*' AND "
    "[Trial_Balance_Version]='*version*' AND [Year]=*year* AND [Month]='*month*'";

// Selects the loader in LoadWorkbooks, and also whether Run insists on a numeric year (the two
// balances) and whether the regional format is read (the GL report).
enum class TKind { Balance, BalancePindaro, GLReport };

// A workbook that cannot be loaded: its text is the row's outcome.
class EWorkbookFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole number written as text (blanks around allowed), else none.
std::optional<int64_t> WholeNumber(std::string_view text) {
  text = Trim(text);
  size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // The first test catches an empty text as well as a lone sign. The limit of 18 digits keeps the
  // product below from overflowing, since 999,999,999,999,999,999 still fits in 64 bits. So " -12
  // " gives -12, while "-", "12.0" and a text of 19 digits give none.
  if (at == text.size() || text.size() - at > 18) return std::nullopt;
  int64_t number = 0;
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    number = number * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -number : number;
}

// The parameters of one process row. The year is filled by Run for the balance kinds after its
// check; the GL report uses year_text and month as plain text, for instance "2024-03" as the batch
// description.
struct TRequest {
  std::string id, company, parameter0, year_text, month;
  int64_t year = 0;
};

// Cell reads go to the active sheet, so a loader that needs another one has to switch, as
// LoadBalance does for its second pass.
TXlsWorkbook OpenSheet(const addons::TIntakeWorkbook& workbook) {
  TXlsWorkbook book = TXlsWorkbook::Open(workbook.path);
  book.SetActiveSheet(1);
  return book;
}

// A cell's value as text: numbers in the general form, texts as they are.
std::string CellText(const TXlsWorkbook& book, int row, int col) { return book.CellValueText(row, col); }

// Has to run before the rows of a workbook are inserted, or it would delete them too. It is called
// once per workbook, so when two workbooks of a request share a version, the rows of the later one
// replace those of the earlier.
void RemovePeriod(TZRKUserSession& db, const TRequest& request, const std::string& version) {
  statements::Exec(db, kRemovePeriod,
                   {statements::Param("row_company", request.company), statements::Param("version", version),
                    TSqlParam{"*year*", std::to_string(request.year)}, statements::Param("month", request.month)});
}

// Takes the columns as Value so that cells are passed on without a detour through text and amounts
// not yet known can be Null. The returned Id lets LoadBalance come back to the row once it has
// read the debits and credits.
std::string InsertBalanceRow(TZRKUserSession& db, const TRequest& request, const Value& version, const Value& year,
                             const Value& month, const Value& account, const Value& beginning, const Value& debits,
                             const Value& credits, const Value& ending) {
  const std::string id = db.NewId10();
  statements::Insert(db, "trial_balances",
                     {{"Id", Value(id)},
                      {"Company", Value(request.company)},
                      {"Trial_Balance_Version", version},
                      {"Year", year},
                      {"Month", month},
                      {"Account", account},
                      {"Beginning_Balance", beginning},
                      {"Debits", debits},
                      {"Credits", credits},
                      {"Ending_Balance", ending}});
  return id;
}

// Layout 1: the balances of sheet 1 below its last "natural account" row
// (rows 2 to 15), then the debits and credits of sheet 2's "total -" rows,
// each for the account of the "oracle account" row above it.
void LoadBalance(TZRKUserSession& db, const TRequest& request, const addons::TIntakeWorkbook& workbook) {
  // Two passes over one workbook: the first inserts rows without debits and credits and remembers
  // their Ids by account, the second fills in the two amounts from the other sheet.
  TXlsWorkbook book = OpenSheet(workbook);
  int first = 0;
  // There is no break, so the last match wins: titles in rows 4 and 9 give first = 10. A match
  // gives at least 3, which leaves 0 free to mean that no title was found.
  for (int row = 2; row <= 15; ++row)
    if (LowerCase(CellText(book, row, 1)) == "natural account") first = row + 1;
  if (first == 0) throw EWorkbookFailure(std::string(kNoHeader));

  RemovePeriod(db, request, request.parameter0);
  std::map<std::string, std::string> ids;  // lower-cased account -> its row
  // A blank first column ends the block, so rows below a gap are not read. The account comes from
  // column 4, the beginning balance from column 5 and the ending balance from column 7.
  for (int row = first; !Trim(CellText(book, row, 1)).empty(); ++row) {
    const Value account = book.CellValue(row, 4);
    const std::string id = InsertBalanceRow(db, request, Value(request.parameter0), Value(request.year),
                                            Value(request.month), account, book.CellValue(row, 5), Value::Null(),
                                            Value::Null(), book.CellValue(row, 7));
    // emplace keeps the first Id when an account occurs twice. Both rows are stored, but the
    // totals of the second sheet go to the first of them.
    ids.emplace(LowerCase(account.AsText()), id);
  }

  book.SetActiveSheet(2);
  const int last = book.RowCount();
  std::string account;
  // text holds column 1 of the row about to be handled. It is primed here for row 1 and moved on
  // at the end of the loop body, so the loop condition sees "report total" before that row is
  // processed.
  std::string text = std::string(Trim(LowerCase(CellText(book, 1, 1))));
  // Up to "report total", at the latest the last used row.
  for (int row = 1; row <= last && Trim(text) != "report total"; ++row) {
    // The account stands in the cell below its title: a title in row 20 takes the account from row
    // 21. It stays current for the "total -" rows that follow, until the next title.
    if (text == "oracle account") account = CellText(book, row + 1, 1);
    if (text.find("total -") != std::string::npos) {
      // Keys were stored in lower case, so the lookup is lowered too. A total whose account is not
      // on the first sheet is passed over, and a second total for the same account overwrites the
      // first.
      auto found = ids.find(LowerCase(account));
      if (found != ids.end())
        statements::Update(db, "trial_balances", found->second,
                           {{"Debits", book.CellValue(row, 11)}, {"Credits", book.CellValue(row, 12)}});
    }
    text = LowerCase(CellText(book, row + 1, 1));
  }
}

// Layout 2: one flat sheet whose version is that of row 2, column 1.
void LoadBalancePindaro(TZRKUserSession& db, const TRequest& request, const addons::TIntakeWorkbook& workbook) {
  TXlsWorkbook book = OpenSheet(workbook);
  // The version to replace is known only from the sheet, so it is read before the delete. The
  // inserted rows take their version from their own column 1.
  RemovePeriod(db, request, CellText(book, 2, 1));
  // Column 10 holds the account; the first row where it is blank ends the sheet.
  for (int row = 2; !Trim(CellText(book, row, 10)).empty(); ++row) {
    const std::string year_text = CellText(book, row, 4);
    const std::optional<int64_t> year = WholeNumber(year_text);
    // Rows inserted before this one are undone, because LoadWorkbooks then returns without
    // committing. The row number in the text counts sheet rows, the title row included.
    if (!year) throw EWorkbookFailure(std::string(kYearNotNumeric) + year_text + " (renglón " + std::to_string(row) + ")");
    InsertBalanceRow(db, request, book.CellValue(row, 1), Value(*year), book.CellValue(row, 3), book.CellValue(row, 10),
                     book.CellValue(row, 11), book.CellValue(row, 12), book.CellValue(row, 13),
                     book.CellValue(row, 14));
  }
}

// A GL report field that does not convert.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Drops up to four leading segments, each ending at a dot, then keeps six characters.
// "01.200.300.400.512345.00" becomes "512345.00" and then "512345". With fewer dots the last
// segment remains, so "10.512345" also gives "512345", and a text without dots is just cut to six.
std::string GLAccount(std::string text) {
  for (int i = 0; i < 4; ++i) {
    const size_t dot = text.find('.');
    if (dot != std::string::npos) text = std::string(LeftCharacters(std::string_view(text).substr(dot + 1), 30));
  }
  return std::string(LeftCharacters(text, 6));
}

// Gives the month as two digits and the year as four. "Jan-24" has six characters, so the year is
// read at position 4, counted from 0: "01" and "2024". "Sept-24" has seven and is read at position
// 5: "09" and "2024". An unknown month stays as its first three letters in lower case, and a text
// of four characters or fewer gives just "20" for the year.
std::pair<std::string, std::string> GLPeriod(const std::string& text) {
  static const std::map<std::string, std::string> kMonths = {
      {"jan", "01"}, {"feb", "02"}, {"mar", "03"}, {"apr", "04"}, {"may", "05"}, {"jun", "06"},
      {"jul", "07"}, {"aug", "08"}, {"sep", "09"}, {"oct", "10"}, {"nov", "11"}, {"dec", "12"}};
  std::string month(LeftCharacters(LowerCase(Trim(text)), 3));
  auto found = kMonths.find(month);
  if (found != kMonths.end()) month = found->second;
  const size_t characters = CharacterCount(text);
  const std::string year(characters > 6   ? MiddleCharacters(text, 5, 2)
                         : characters > 4 ? MiddleCharacters(text, 4, 2)
                                          : "");
  return {month, "20" + year};
}

// An amount: every "," removed, then the regional decimal separator; four
// decimals kept.
double GLAmount(std::string text, const TRegionalFormat& format) {
  // With "." as the decimal separator, "1,234.56789" becomes "1234.56789" and is returned as
  // 1234.5679. A blank cell counts as 0 and is no error.
  std::erase(text, ',');
  if (Trim(text).empty()) return 0;
  TRegionalFormat plain = format;
  // Works on a copy, as the caller's format is shared by the other fields and workbooks. The
  // commas are already gone, so no grouping is left to recognise.
  plain.thousands_separator = '\0';
  const std::optional<double> number = ReadRegionalNumber(text, plain);
  if (!number) throw EConvertError("'" + text + "' is not a valid floating point value");
  return std::round(*number * 10000) / 10000;
}

// One line of the report as the detail row takes it.
struct TGLLine {
  // A fresh line is made for each record, so a column missing from the sheet leaves its default:
  // "0" for je_id, empty texts and zero amounts. The gl date is kept outside because it must
  // outlive the record.
  std::string account, je_id = "0", batch_name, month, year, description, reference;
  std::string source, category, vat, je_name, document_date, party, currency;
  double debit = 0, credit = 0;
};

// Expects the title trimmed and in lower case, as LoadGLReport passes it, and ignores titles it
// does not know. The journal id, the date and the two amounts can throw EConvertError; the other
// fields take any text.
void ApplyGLField(TGLLine& line, const std::string& title, const std::string& value,
                  std::optional<TDateTime>& gl_date, const TRegionalFormat& format) {
  if (title == "account") {
    line.account = GLAccount(value);
  } else if (title == "je id") {
    if (Trim(value).empty()) return;
    const std::optional<int64_t> number = WholeNumber(value);
    if (!number) throw EConvertError("'" + value + "' is not a valid integer value");
    // Written back from the number, so "+0012" is stored as "12".
    line.je_id = std::to_string(*number);
  } else if (title == "gl date") {
    if (value.empty()) return;  // the date of the line before
    const std::optional<TDateTime> date = ReadRegionalDate(value, format);
    if (!date) throw EConvertError("'" + value + "' is not a valid date");
    // Sets the caller's variable, not the line, which is how later lines without a date inherit
    // this one.
    gl_date = *date;
  } else if (title == "gl period") {
    std::tie(line.month, line.year) = GLPeriod(value);
  } else if (title == "debit") {
    line.debit = GLAmount(value, format);
  } else if (title == "credit") {
    line.credit = GLAmount(value, format);
  } else if (title == "batch name") line.batch_name = value;
  else if (title == "line description") line.description = value;
  else if (title == "trx number") line.reference = value;
  else if (title == "source") line.source = value;
  else if (title == "category") line.category = value;
  else if (title == "vat tax code") line.vat = value;
  else if (title == "je name") line.je_name = value;
  else if (title == "document date") line.document_date = value;
  else if (title == "party name") line.party = value;
  else if (title == "entered currency") line.currency = value;
}

// The account fills both Numcta and Numcta_Brulon, and the reference both Referencia and
// Link_UUID. Fecha_Poliza is Null for lines that come before the first date of the request.
void InsertGLLine(TZRKUserSession& db, const TRequest& request, const std::string& batch, const std::string& file,
                  const TGLLine& line, const std::optional<TDateTime>& gl_date) {
  statements::Insert(db, "gl_journals_import_detail",
                     {{"Id", Value(db.NewId10())},
                      {"Company", Value(request.company)},
                      {"Id_Batch", Value(batch)},
                      {"Nombre_Archivo", Value(file)},
                      {"Numcta", Value(line.account)},
                      {"Numcta_Brulon", Value(line.account)},
                      {"NumUnidenPol", Value(line.je_id)},
                      {"Concepto_Poliza", Value(line.batch_name)},
                      {"Mes", Value(line.month)},
                      {"Anio", Value(line.year)},
                      {"Fecha_Poliza", gl_date ? Value::DateTime(*gl_date) : Value::Null()},
                      {"Concepto_Transaccion", Value(line.description)},
                      {"Debe", Value(line.debit)},
                      {"Haber", Value(line.credit)},
                      {"Referencia", Value(line.reference)},
                      {"Link_UUID", Value(line.reference)},
                      {"User_Field1", Value(line.source)},
                      {"User_Field2", Value(line.category)},
                      {"User_Field3", Value(line.vat)},
                      {"User_Field4", Value(line.je_name)},
                      {"User_Field5", Value(line.document_date)},
                      {"User_Field6", Value(line.party)},
                      {"User_Field7", Value(line.currency)}});
}

// The GL report of one workbook: a batch, and a line for every record that
// names an account. The gl date of a line without one is that of the line
// before, across the request's workbooks.
void LoadGLReport(TZRKUserSession& db, const TRequest& request, const addons::TIntakeWorkbook& workbook,
                  const TRegionalFormat& format, std::optional<TDateTime>& gl_date) {
  // These four live outside the try so that the handler can tell where the load stopped. The
  // position counts from 0 and the line from 1 at the first record; a failure before any record is
  // read reports Col:0 Ln:0.
  size_t position = 0;
  int line_number = 0;
  std::string title, value;
  try {
    addons::TAddonSheetLoader loader{std::string(kLoaderError), addons::TAddonSheetLoader::TErrorForm::FixedText};
    if (!loader.ConnectXLS(workbook.path)) throw std::runtime_error("no existe " + workbook.entry_name);
    TVirtualTable sheet;
    const std::string loaded = loader.FillVirtualTable(true, sheet, "", 5);
    // Closed before the result is examined, so a sheet that fails to load does not leave the
    // workbook open.
    loader.CloseXLS();
    if (!IsOkResult(loaded)) throw EWorkbookFailure(loaded);

    const std::string batch = db.NewId10();
    // The batch is written before its lines, which refer to it by Id_Batch. It is stored even when
    // no record of the workbook names an account.
    statements::Insert(db, "gl_journals_import_master", {{"Id", Value(batch)},
                                                         {"Company", Value(request.company)},
                                                         {"Batch", Value(request.parameter0)},
                                                         {"Description", Value(request.year_text + "-" + request.month)}});
    // Drops the folder inside the archive: "enero/mayor.xlsx" is stored as "mayor.xlsx".
    const std::string file = std::filesystem::path(workbook.entry_name).filename().string();
    for (sheet.First(); !sheet.Eof(); sheet.Next()) {
      ++line_number;
      TGLLine line;
      for (position = 0; position < sheet.FieldCount(); ++position) {
        title = LowerCase(Trim(sheet.Field(position).name));
        value = NoNullString(sheet.FieldByIndex(position));
        ApplyGLField(line, title, value, gl_date, format);
      }
      // Runs after all fields are applied, so a record without an account is skipped but its gl
      // date still carries over to the next line. If the insert fails, position equals the field
      // count: 17 fields give Col:17, with the title and value of the last column.
      if (!line.account.empty()) InsertGLLine(db, request, batch, file, line, gl_date);
    }
  } catch (const EWorkbookFailure&) {
    // This handler has to come first, since EWorkbookFailure is also a std::exception; below, the
    // loader's finished text would be wrapped a second time.
    throw;
  } catch (const std::exception& e) {
    // Just two type names are reported: whatever is not a conversion failure, a missing workbook
    // included, is shown as EDatabaseError.
    const char* type = dynamic_cast<const EConvertError*>(&e) ? "EConvertError" : "EDatabaseError";
    throw EWorkbookFailure("Error:  Col:" + std::to_string(position) + " Ln:" + std::to_string(line_number) + "-" +
                           title + " / " + value + " E: " + type + " " + e.what());
  }
}

// The request's workbooks in one transaction; the failure text of the first
// workbook that fails (nothing of the request stays then), else empty.
std::string LoadWorkbooks(TZRKUserSession& db, TKind kind, const TRequest& request,
                          const std::vector<addons::TIntakeWorkbook>& workbooks) {
  // Read outside the per-workbook try, so a failure here reaches Run without being blamed on a
  // workbook.
  const TRegionalFormat format =
      kind == TKind::GLReport ? addons::AddonRegionalFormat(db, kSection) : TRegionalFormat{};
  // Declared outside the loop because the last date of one workbook serves the first undated lines
  // of the next. Workbook order therefore matters for the GL report.
  std::optional<TDateTime> gl_date;
  TTransactionGuard unit(db);
  for (const addons::TIntakeWorkbook& workbook : workbooks) {
    try {
      switch (kind) {
        case TKind::Balance: LoadBalance(db, request, workbook); break;
        case TKind::BalancePindaro: LoadBalancePindaro(db, request, workbook); break;
        case TKind::GLReport: LoadGLReport(db, request, workbook, format, gl_date); break;
      }
    } catch (const std::exception& e) {
      // The gateway's texts already begin with "Error".
      std::string text = e.what();
      if (!text.starts_with("Error")) text = "Error: " + text;
      // Leaves without Commit and skips the remaining workbooks, so the answer names a single
      // workbook even when several are faulty.
      return addons::WorkbookFailure(text, workbook.entry_name);
    }
  }
  unit.Commit();
  return {};
}

// Shared path of the three kinds. A missing row is answered before WorkQueueRow is entered. After
// that, failures caught inside the work become its returned text, so they reach the row as an
// outcome instead of escaping as exceptions.
std::string Run(TZRKUserSession& db, TKind kind, const std::string& vid) {
  TQuery row{"process"};
  try {
    if (!statements::ReadProcessRow(db, row, vid, kTag)) return "Error: No recs";
  } catch (const std::exception& e) {
    return addons::InterruptedAnswer("", e.what());  // nothing touched
  }
  TRequest request;
  request.id = vid;
  request.company = row.AsString("Company");
  request.parameter0 = row.AsString("Parameters_0");
  request.year_text = row.AsString("Parameters_1");
  request.month = row.AsString("Parameters_2");
  // The period's rows (or the batch) and the row's end stay together or not at all.
  return WorkQueueRow(db, vid, kTag, [&]() -> std::string {
  // Local to the work, so each call of it starts from an empty outcome. Empty means that nothing
  // has failed so far, which the steps below test before going on.
  std::string outcome;
  try {
    if (kind == TKind::Balance) {
      TQuery entity{"legal_entities"};
      statements::Open(db, entity, kSelectLegalEntity, kTag, "", {statements::Param("row_company", request.company)});
    }
    // Checked before the period is touched: a text year would empty it.
    if (kind != TKind::GLReport) {
      const std::optional<int64_t> year = WholeNumber(request.year_text);
      if (!year) outcome = std::string(kYearNotNumeric) + request.year_text;
      // The 0 is never used for loading: a year that does not convert has already set outcome, and
      // that skips the intake.
      request.year = year.value_or(0);
    }
    if (outcome.empty()) {
      addons::TAttachmentIntake intake(db);
      if (!intake.Take(vid, {".XLS", ".XLSX"}, kTag)) {
        outcome = std::string(kInvalidZip);
      } else {
        outcome = LoadWorkbooks(db, kind, request, intake.Workbooks());
        // LoadWorkbooks answers an empty text on success; the row and IsOkResult in Execute_Bulk
        // need the word.
        if (outcome.empty()) outcome = "OK";
      }
    }
  } catch (const addons::EAddonSetting& e) {
    // A settings failure keeps its own text, while other exceptions go through InterruptedAnswer.
    outcome = e.what();
  } catch (const std::exception& e) {
    outcome = addons::InterruptedAnswer("", e.what());
  }
  return outcome;
  });
}

}  // namespace

std::string Taddon_quorin_processFiles::Execute_Bulk() {
  TZRKUserSession& db = session();
  // The type is the Process_Type that the queue query looks for. The array order is the order of
  // processing.
  const struct {
    const char* type;
    TKind kind;
  } queues[] = {{"Qrn_Bal1", TKind::Balance}, {"Qrn_Bal2", TKind::BalancePindaro}, {"Qrn_GLRep", TKind::GLReport}};
  std::string failures;
  for (const auto& queue : queues) {
    // Starts afresh for each queue, so the answer reflects the last one: a failed "Qrn_Bal1" row
    // followed by a faultless "Qrn_GLRep" queue still answers "OK".
    failures.clear();
    // One try per queue, so a queue that cannot be read does not keep the following ones from
    // running.
    try {
      TQuery rows{"process"};
      statements::Open(db, rows, kSelectQueue, kTag, "", {statements::Param("queue", queue.type)});
      for (rows.First(); !rows.Eof(); rows.Next()) {
        const std::string answer = Run(db, queue.kind, rows.AsString("Id"));
        if (!IsOkResult(answer)) failures += "|" + answer;
      }
    } catch (const std::exception& e) {
      failures += "|" + addons::InterruptedAnswer("", e.what());
    }
  }
  return failures.empty() ? "OK" : failures;
}

// Runs one row at once, whatever its place in the queue. Like the two methods below, it fixes the
// kind itself and Run does not compare that with the row's Process_Type, so the caller has to
// choose the method that fits the workbook layout.
std::string Taddon_quorin_processFiles::Insert_Balance(const std::string& vid) {
  return Run(session(), TKind::Balance, vid);
}

std::string Taddon_quorin_processFiles::Insert_Balance_Pindaro(const std::string& vid) {
  return Run(session(), TKind::BalancePindaro, vid);
}

std::string Taddon_quorin_processFiles::Insert_GL_Report(const std::string& vid) {
  return Run(session(), TKind::GLReport, vid);
}

}  // namespace brulon
