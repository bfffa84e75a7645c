// Staged external rows to journals and bank statement lines.
#include "import/external_data_import.h"

#include <optional>
#include <stdexcept>

#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/regional_format.h"
#include "base/strings.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "import/layout_rows.h"

namespace brulon {

using import_layout::TRowsOf;
using statements::Param;
using statements::WholeNumberOrZero;

namespace {

constexpr std::string_view kTag = "ImportExternalData";
// Rows not yet worked; the journal break follows the text order of Field001,
// then Field034, as the outside ledger numbers them.
constexpr std::string_view kSelectJournalRows =
    "SELECT [Id], [Field001] FROM *database*.[import_data_external] WHERE [Import_Batch_Id]='*currentid*' AND "
    "[Process_Tags] IS NULL ORDER BY [Field001], [Field034], [Id]";
// Rows that already carry a tag are left out, so a repeated run takes up only those the last one
// did not reach.
constexpr std::string_view kSelectBankRows =
    "SELECT [Id] FROM *database*.[import_data_external] WHERE [Import_Batch_Id]='*currentid*' AND "
    "[Process_Tags] IS NULL ORDER BY [Import_Unique_Id], [Id]";
constexpr std::string_view kSelectRow = "SELECT * FROM *database*.[import_data_external] WHERE [Id]='*currentid*'";

constexpr std::string_view kNoJournal = "la línea no pertenece a ninguna póliza";

// A date of the outside layout: eight digits, year, month and day. A journal
// or a bank line never takes today's date for a text that is none.
TDateTime LayoutDay(const std::string& text, std::string_view field) {
  const std::string_view digits = Trim(text);
  std::optional<TDateTime> day = YYYYMMDDToDate(digits);
  // The shape is tested beside the conversion: 2024-315 has eight characters but is refused for
  // its hyphen, and 240315 is refused for its length. Surrounding blanks are allowed.
  if (!day || digits.size() != 8 || digits.find_first_not_of("0123456789") != std::string_view::npos) throw std::runtime_error(std::string(field) + " '" + text + "' no es una fecha AAAAMMDD");
  return *day;
}

// Used for exchange rates, where unreadable text counts as zero; the amounts go through
// DecodeStrCurr, which refuses it.
double DecimalOrZero(const std::string& text) { return ReadRegionalNumber(Trim(text)).value_or(0); }

TDataset ReadStaged(TZRKUserSession& db, const std::string& id) {
  TQuery row{"import_data_external"};
  statements::Open(db, row, kSelectRow, kTag, id);
  if (row.IsEmpty()) throw std::runtime_error("the staged row " + id + " is gone");
  return row;
}

}  // namespace

// Reads an amount with thousands commas: 1,234.50 becomes 1234.50. An empty text, a lone hyphen
// and a text of commas alone count as zero. Other text that does not convert throws, so a bad
// amount fails its journal or bank line instead of being booked as zero.
TCurrency DecodeStrCurr(std::string_view text) {
  std::string_view trimmed = Trim(text);
  if (trimmed == "-") trimmed = {};
  std::string clean;
  for (char c : trimmed)
    if (c != ',') clean += c;
  if (clean.empty()) clean = "0";
  std::optional<TCurrency> amount = TCurrency::FromText(clean);
  if (!amount) throw std::runtime_error("Error Message DecodeStrCurr:" + clean);
  return *amount;
}

// A tagged row no longer matches the selections above, so a failed row is tried again only after
// its Process_Tags is set back to null.
void TExternalDataImport::Tag(const std::string& id, std::string_view tag) {
  // Process_Tags is a message column: the update cuts the tag to it.
  statements::Update(session_, "import_data_external", id, {{"Process_Tags", Value(tag)}});
}

// Works one batch, with kind JE for journals and BK for bank lines; another kind leaves the rows
// untouched. A row that cannot be imported is tagged with the reason and the run goes on, but
// TDatabaseAway passes through and ends it.
void TExternalDataImport::ImportExternalData(const std::string& batch_id, const std::string& kind) {
  if (kind == "JE") {
    TQuery rows{"import_data_external"};
    statements::Open(session_, rows, kSelectJournalRows, kTag, batch_id);
    // Consecutive rows of one Field001 text are one journal. A row whose
    // Field001 is empty starts none, so it can belong to no journal.
    std::vector<std::string> journal;
    std::string number;
    // Imports the journal collected so far. Rows 1001, 1001, 1002 make a call with two ids when
    // 1002 arrives, and a call with one id at the end.
    auto flush = [&] {
      if (!journal.empty()) ImportExternalJournalRows(journal);
      journal.clear();
    };
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const std::string id = rows.AsString("Id");
      const std::string field001 = rows.AsString("Field001");
      if (field001.empty()) {
        flush();
        Tag(id, std::string(kImportTagError) + std::string(kNoJournal));
        continue;
      }
      if (field001 != number) flush();
      number = field001;
      journal.push_back(id);
    }
    // No later row closes the last journal, so without this call it would be left out.
    flush();
  } else if (kind == "BK") {
    TQuery rows{"import_data_external"};
    statements::Open(session_, rows, kSelectBankRows, kTag, batch_id);
    for (rows.First(); !rows.Eof(); rows.Next()) ImportExternalBankRow(rows.AsString("Id"));
  }
}

// Writes one journal from the staged rows in ids, which holds at least one when it comes from the
// flush above. Header, lines and success tags share one transaction, so a single bad date or
// amount rejects the whole journal.
void TExternalDataImport::ImportExternalJournalRows(const std::vector<std::string>& ids) {
  std::string failure;
  try {
    TTransactionGuard unit(session_);
    TRowsOf master("gl_journals_master",
                   {"Number", "Date", "Description", "Id_Batch", "Type_Doc", "Reference", "Company", "Id"});
    TRowsOf lines("gl_journals_detail",
                  {"Line", "Account", "User_Field1", "Description", "Debit", "Credit", "Source_Debit", "Source_Credit",
                   "Source_Currency_Id", "Source_Currency_Exchange_To_USD", "Reporting_Debit", "Reporting_Credit",
                   "Source_Currency_Exchange_USD_To_Local", "Detail_User_Field1", "Detail_User_Field2",
                   "Detail_User_Field3", "Detail_User_Field4", "Detail_User_Field5", "Detail_User_Field6", "Company",
                   "Id", "Id_Journal"});
    // Drawn once ahead of the loop, as every detail line refers to it through Id_Journal.
    const std::string journal_id = session_.NewId10();
    for (size_t n = 0; n < ids.size(); ++n) {
      TDataset row = ReadStaged(session_, ids[n]);
      auto field = [&](std::string_view name) { return row.AsString(name); };
      // The header comes from the first row alone; the header fields of later rows are not
      // compared with it.
      if (n == 0) {
        const size_t m = master.Append();
        master.Set(m, "Number", WholeNumberOrZero(field("Field001")));
        master.Set(m, "Date", Value::DateTime(LayoutDay(field("Field003"), "Field003")));
        master.Set(m, "Description", field("Field006"));
        master.Set(m, "Id_Batch", field("Field008"));
        master.Set(m, "Type_Doc", std::string(LeftCharacters(Trim(field("Field028")), 2)));
        master.Set(m, "Reference", field("Import_Batch_Id"));
        master.Set(m, "Company", field("Company"));
        master.Set(m, "Id", journal_id);
      }
      const size_t l = lines.Append();
      lines.Set(l, "Line", WholeNumberOrZero(field("Field035")));
      lines.Set(l, "Account", field("Field036"));
      lines.Set(l, "User_Field1", field("Field036"));
      lines.Set(l, "Description", field("Field038"));
      lines.Set(l, "Debit", DecodeStrCurr(field("Field043")));
      lines.Set(l, "Credit", DecodeStrCurr(field("Field044")));
      lines.Set(l, "Source_Debit", DecodeStrCurr(field("Field045")));
      lines.Set(l, "Source_Credit", DecodeStrCurr(field("Field046")));
      lines.Set(l, "Source_Currency_Id", field("Field047"));
      lines.Set(l, "Source_Currency_Exchange_To_USD", DecimalOrZero(field("Field048")));
      lines.Set(l, "Reporting_Debit", DecodeStrCurr(field("Field049")));
      lines.Set(l, "Reporting_Credit", DecodeStrCurr(field("Field050")));
      lines.Set(l, "Source_Currency_Exchange_USD_To_Local", DecimalOrZero(field("Field051")));
      // Counters 1 to 6 read Field054 to Field059; the fixed prefix Field0 holds as long as the
      // number has two digits.
      for (int u = 1; u <= 6; ++u) {
        const std::string source = "Field0" + std::to_string(53 + u);
        lines.Set(l, "Detail_User_Field" + std::to_string(u), field(source));
      }
      lines.Set(l, "Company", field("Company"));
      lines.Set(l, "Id", session_.NewId10());
      lines.Set(l, "Id_Journal", journal_id);
    }
    // The inserts wait until all rows have been read and converted, so a bad date or amount is
    // found before the first of them.
    master.Insert(session_);
    lines.Insert(session_);
    // Tagged before the commit, so that rows cannot be marked as imported without their journal,
    // nor the journal exist while its rows still wait for import.
    for (const std::string& id : ids) Tag(id, kImportTagOk);
    unit.Commit();
    return;
  } catch (const std::exception& error) {
    // The guard is already gone here, so the error tags written below are not undone with the
    // journal.
    failure = error.what();
  }
  // The journal is gone with its transaction; its rows keep the reason. With
  // the database away they stay untagged for the next run, and so do the
  // rows after them: the import stops.
  if (LostTheDatabase(session_, failure)) throw TDatabaseAway(failure);
  for (const std::string& id : ids) Tag(id, std::string(kImportTagError) + failure);
}

// Each bank line has its own transaction, so a bad row does not undo its neighbours.
void TExternalDataImport::ImportExternalBankRow(const std::string& id) {
  try {
    TTransactionGuard unit(session_);
    TDataset row = ReadStaged(session_, id);
    auto field = [&](std::string_view name) { return row.AsString(name); };
    TRowsOf line("treasury_bank_statement", {"Bank_Account_Id", "Ln", "DateTime", "Deposit", "Withdrawal", "Balance",
                                              "Document", "Description", "Reconciliation_A", "Reconciliation_B",
                                              "Unique_Id", "Company", "Id"});
    const size_t l = line.Append();
    line.Set(l, "Bank_Account_Id", field("Field001"));
    line.Set(l, "Ln", WholeNumberOrZero(field("Field004")));
    line.Set(l, "DateTime", Value::DateTime(LayoutDay(field("Field005"), "Field005")));
    line.Set(l, "Deposit", DecodeStrCurr(field("Field006")));
    line.Set(l, "Withdrawal", DecodeStrCurr(field("Field007")));
    line.Set(l, "Balance", DecodeStrCurr(field("Field008")));
    line.Set(l, "Document", field("Field009"));
    line.Set(l, "Description", field("Field010"));
    line.Set(l, "Reconciliation_A", field("Field011"));
    line.Set(l, "Reconciliation_B", field("Field012"));
    line.Set(l, "Unique_Id", field("Import_Unique_Id"));
    line.Set(l, "Company", field("Company"));
    line.Set(l, "Id", session_.NewId10());
    line.Insert(session_);
    Tag(id, kImportTagOk);
    unit.Commit();
  } catch (const std::exception& error) {
    // Asked before tagging, because the tag itself needs the database; the row then stays untagged
    // for the next run.
    if (LostTheDatabase(session_, error.what())) throw TDatabaseAway(error.what());
    Tag(id, std::string(kImportTagError) + error.what());
  }
}

// Runs one batch with an importer made for this call; TDatabaseAway reaches the caller.
void ImportExternalData(TZRKUserSession& session, const std::string& batch_id, const std::string& kind) {
  TExternalDataImport(session).ImportExternalData(batch_id, kind);
}

}  // namespace brulon
