/*
 * Turns a journal script and the source rows its queries select into general ledger journals, a
 * master row with detail lines. Create_Journals makes one TJournalRun per call: Run walks the
 * script's sections, RunSection keeps finished journals in memory, and Finish stores them together
 * or undoes the call. A call stopped by a limit can leave one journal at Status 9 as its trace.
 * TJournalReferences, when given, carries company settings and parsed scripts from call to call;
 * batches met inside a caller's transaction count as known only after UnitCommitted.
 * ReadFirstBehindCommit just queues the first section's reads ahead of the call.
 */
#include "ledger/journal_generator.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "net/api_services.h"
#include "base/character_cuts.h"
#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "net/rest_client.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/next_number.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "ledger/expression_evaluator.h"
#include "ledger/journal_lines.h"
#include "db/table_rows.h"
#include "ledger/journal_script.h"
#include "ledger/script_references.h"
#include "ledger/string_grid.h"

namespace brulon {

// An unset optional means not read yet, which differs from read and found empty. Entries are kept
// by database as well as company, since the sections of a script can name different target
// databases.
struct TJournalReferences::TData {
  struct TCompany {
    std::optional<std::string> reporting_currency;
    std::optional<std::unordered_map<std::string, std::string>> accounts;
    std::optional<std::string> ledger;
    std::map<std::pair<std::string, std::string>, bool> closed;  // by year and month
    std::set<std::string> batches;                                // of a committed unit
    std::map<std::string, TCurrency> rates;                       // by day
  };
  std::map<std::pair<std::string, std::string>, TCompany> companies;  // by database and company
  // The journal sections of each script text met, read once a batch.
  std::map<std::string, std::vector<TJournalSection>, std::less<>> scripts;
  // Batch rows (database, company, id) met inside the caller's unit, which
  // has not committed yet.
  std::vector<std::tuple<std::string, std::string, std::string>> pending_batches;
};

TJournalReferences::TJournalReferences() : data_(std::make_unique<TData>()) {}
TJournalReferences::~TJournalReferences() = default;

// Batches become known when the caller's unit commits. Marked earlier, a batch undone with that
// unit would make EnsureBatch skip the insert of a row that does not exist.
void TJournalReferences::UnitCommitted() {
  for (auto& [database, company, batch] : data_->pending_batches)
    data_->companies[{database, company}].batches.insert(std::move(batch));
  data_->pending_batches.clear();
}

// Forgets the batches of a unit that ended without a commit; the next journal that needs one asks
// the database again.
void TJournalReferences::NewUnit() { data_->pending_batches.clear(); }

namespace {

using TKeptReferences = TJournalReferences::TData::TCompany;

// LoadScript cuts its error text out of this query by character position, starting at the WHERE
// clause, so a change before that point shifts what the message shows.
constexpr std::string_view kSelectScript =
    "SELECT * FROM *database*.[journals_config] WHERE [Type_Code]='*ScriptCode*' AND [Company]='*company*' ";
constexpr std::string_view kSelectReportingCurrency =
    "SELECT [GL_Reporting_Currency_Id] FROM `*database*`.[legal_entities] WHERE [Id]='**company**'";
constexpr std::string_view kSelectBatch =
    "SELECT [Id] FROM `*database*`.`gl_batches` WHERE `company`='**company**' AND [Id]='*batch*'";
constexpr std::string_view kSelectAccounts =
    "SELECT [Account], [Id] FROM `*database*`.`gl_accounts` WHERE `company`='**company**'";
constexpr std::string_view kSelectLedger =
    "SELECT [Id] FROM `*database*`.`gl_ledgers` WHERE `Company`='**company**'";
constexpr std::string_view kSelectOpenPeriod =
    "SELECT [Closed] FROM `*database*`.`gl_open_periods` WHERE `Company`='*company*' AND [Year]='*year*' "
    "AND [Month]='*month*'";
constexpr std::string_view kSelectExchangeRate =
    "SELECT `Currency`,`Date`,`Exchange`,`Company`,`Id` FROM *database*.`currencies_exchanges` "
    "WHERE `Company`='**company**' AND `Currency`=(SELECT `GL_Reporting_Currency_Id` FROM "
    "*database*.`legal_entities` WHERE `Id`='**company**' ) AND `Date`='*date*' ";

constexpr std::string_view kClosedPeriod = "Error: El periodo se encuentra cerrado";

// FillHeader sets cells by column name, so the order is free, but each name in kHeaderTextKeys
// must also be listed here.
const std::vector<std::string>& HeaderColumns() {
  static const std::vector<std::string> columns = {
      "Number", "Date", "DateTime_Posting", "Description", "Id_Batch", "Status", "Last_Status", "Type_Doc",
      "Reference", "Ledger", "User_Field1", "User_Field2", "User_Field3", "User_Field4", "User_Field5",
      "User_Field6", "User_Group_Code1", "User_Group_Code2", "User_Group_Code3", "User_Group_Code4",
      "User_Group_Code5", "User_Group_Code6", "Treasury_Type", "Treasury_Check_Number", "Treasury_Source_Bank_Id",
      "Treasury_Source_Bank_Account", "Treasury_Beneficiary", "Treasury_Beneficiary_Tax_Id",
      "Treasury_Beneficiary_Bank_Id", "Treasury_Beneficiary_Bank_Account", "Check_Contact", "Check_Number",
      "Check_Description", "Check_Amount", "Last_Edit_User", "Last_Edit_Date", "Flag_1", "Flag_2", "Flag_3",
      "Company", "Id"};
  return columns;
}

// Header columns filled with the same-named ".Master." key as text.
constexpr std::string_view kHeaderTextKeys[] = {
    "Reference", "User_Field1", "User_Field2", "User_Field3", "User_Field4", "User_Field5", "User_Field6",
    "User_Group_Code1", "User_Group_Code2", "User_Group_Code3", "User_Group_Code4", "User_Group_Code5",
    "User_Group_Code6", "Treasury_Type", "Treasury_Check_Number", "Treasury_Source_Bank_Id",
    "Treasury_Source_Bank_Account", "Treasury_Beneficiary", "Treasury_Beneficiary_Tax_Id",
    "Treasury_Beneficiary_Bank_Id", "Treasury_Beneficiary_Bank_Account", "Check_Contact", "Check_Number",
    "Check_Description"};

// The search goes on after the inserted text, so a replacement that contains `what` is not
// replaced again. Replacing ";" with nothing turns "a;b;" into "ab". `what` must not be empty: it
// would match at each position and the loop would not end.
std::string ReplaceEvery(std::string text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Tests the beginning only, so "OK" followed by more text is still a success, also where Finish
// decides whether to store.
bool IsOk(const std::string& result) { return result.starts_with("OK"); }

// Leaves the call as an exception, whereas errors put in result_ are returned as text after Finish
// has run.
void Check(const std::string& result) {
  if (!IsOk(result)) throw std::runtime_error(result);
}

// One journal kept in memory until the call stores all of them.
struct TPendingJournal {
  std::string target_database;
  // Kept beside the rows so that a trace can have its batch created again after the rollback has
  // removed it.
  std::string batch_id, year, month;
  std::unique_ptr<TTableRows> header;  // empty when the section has no description
  std::unique_ptr<TTableRows> lines;
};

// The working state of one call.
class TJournalRun {
 public:
  // The script code and the preset script are held by reference, so the run must not outlive the
  // object that starts it; id, company and filter are copied.
  TJournalRun(TZRKUserSession& session, const std::string& script_code, const std::optional<std::string>& config,
              TJournalReferences* references, bool at_commit, std::string_view id,
              std::string_view company, bool reversal, std::string_view filter, bool invert, TDateTime date)
      : session_(session), script_code_(script_code), preset_config_(config), references_(references),
        at_commit_(at_commit), id_(id),
        company_(company),
        reversal_(reversal),
        filter_(filter), invert_(invert), journal_date_(date), contacts_(session, std::string(company)) {}

  // Loads the script before opening the transaction, runs the sections in order until one returns
  // false, and lets Finish store or undo. The log is sent after the guard is gone, so it takes no
  // part in the transaction.
  std::string Run() {
    std::string config;
    if (preset_config_) {
      // The result when no section sets another, as with a script without journal sections; Finish
      // takes it as a failure.
      result_ = "Error desconocido";
      config = *preset_config_;
    } else if (!LoadScript(config)) {
      return result_;
    }
    // Filled when no references are kept. `sections` then points to it, so it must live until the
    // loop has ended.
    std::vector<TJournalSection> own;
    const std::vector<TJournalSection>* sections = &Sections(config, own);
    {
      // Inside the caller's transaction this is a savepoint: the call can
      // fail alone.
      auto unit = std::make_unique<TTransactionGuard>(session_);
      // A transaction of its own has no caller's COMMIT to wait for, so numbers are left for later
      // only in a nested unit.
      numbers_at_commit_ = at_commit_ && unit->Nested();
      // A section that stops the loop leaves an error in result_, so Finish drops the journals of
      // the earlier sections as well.
      for (const TJournalSection& section : *sections)
        if (!RunSection(section)) break;
      Finish(unit);
    }
    if (!log_message_.empty())
      IServiceDebug(session_.RestClient())
          .Log("BrulonBackEnd", "EntityId:" + session_.EntityId(), "TProcessGLCreateJournals.Create_Journals", "txt",
               log_message_);
    return result_;
  }

  // Queues the reads Run begins with behind the open unit's COMMIT
  // (ReadBehindCommit): its first section's source reads, where the script
  // is given and that section names a database it may read.
  void QueueFirstReads() {
    if (!preset_config_) return;
    std::vector<TJournalSection> own;
    const std::vector<TJournalSection>& sections = Sections(*preset_config_, own);
    if (sections.empty()) return;
    const std::optional<std::string> database = ScriptDatabase(sections.front(), "Asiento.SourceDataBase");
    if (!database) return;
    // The same struct builds the reads of RunSection, which keeps query texts and parameters alike
    // in both places. The datasets are null because nothing is filled here.
    TSourceReads reads(*this, sections.front(), *database, nullptr, nullptr);
    session_.ReadBehindCommit(reads.reads);
  }

 private:
  // The journal sections of a script, kept for the batch when it keeps them.
  const std::vector<TJournalSection>& Sections(const std::string& config, std::vector<TJournalSection>& own) {
    if (!references_) return own = TJournalScript(config).JournalSections();
    auto& kept = references_->Data().scripts;
    auto known = kept.find(config);
    if (known == kept.end()) known = kept.emplace(config, TJournalScript(config).JournalSections()).first;
    return known->second;
  }

  // A section's source query and second query, both in one round trip: they
  // are independent reads.
  struct TSourceReads {
    // Semicolons are taken out first so that the filter can be appended: "SELECT * FROM x;" with
    // the filter "WHERE Id=1" becomes "SELECT * FROM x WHERE Id=1;".
    TSourceReads(const TJournalRun& run, const TJournalSection& section, const std::string& database,
                 TQuery* source, TQuery* second)
        : query1(ReplaceEvery(section.Query1(), ";", "") + " " + run.filter_ + ";"), query2(section.Query2()) {
      const TSqlParams params = run.Params(database);
      reads.push_back({source, query1, run.id_, "GLCreateJournals-Query1", params});
      if (!query2.empty()) reads.push_back({second, query2, run.id_, "GLCreateJournals-Query2", params});
    }
    std::string query1, query2;
    std::vector<TZRKDatabase0::TOpenRead> reads;
  };

  TSqlParams Params(const std::string& database) const {
    return {{"*database*", database, TSqlParamKind::Identifier},
            {"**company**", company_},
            {"*company*", company_}};
  }

  std::string Open(TQuery& query, std::string_view sql, const std::string& database, std::string_view reference,
                   TSqlParams extra = {}, std::string_view current_id = {}) {
    TSqlParams params = Params(database);
    params.insert(params.end(), extra.begin(), extra.end());
    return session_.OpenDataset(query, sql, "", current_id, reference, params);
  }

  // What the batch keeps of the company in `target`; nullptr without a batch.
  TKeptReferences* Kept(const std::string& target) {
    return references_ ? &references_->Data().companies[{target, company_}] : nullptr;
  }

  // The script of the code and company; false with the result set when there is none.
  bool LoadScript(std::string& config) {
    result_ = "Error desconocido";
    TQuery script("journals_config");
    std::string opened = Open(script, kSelectScript, session_.EntityDatabase(), "GLCreateJournals-Script",
                              {{"*ScriptCode*", script_code_}});
    if (!IsOk(opened) || script.IsEmpty()) {
      std::string shown = ReplaceEvery(std::string(kSelectScript), "*company*", company_);
      shown = ReplaceEvery(shown, "*ScriptCode*", script_code_);
      result_ = "Error:journals_config " + std::string(MiddleCharacters(shown, 43, 99));
      return false;
    }
    config = script.AsString("Config");
    return true;
  }

  // A script reaches the entity's own database, the global one, or one its
  // database parameters name: never another tenant's.
  std::optional<std::string> ScriptDatabase(const TJournalSection& section, std::string_view key) {
    // An empty name means the entity's own database. Names must match exactly, case included. On a
    // refusal result_ is already set, so RunSection just returns false.
    std::string name(Trim(section.Raw(key)));
    if (name.empty() || name == session_.EntityDatabase()) return session_.EntityDatabase();
    if (name == session_.GlobalDatabase()) return name;
    std::string listed = session_.ParametersDatabaseReadAsIs(kScriptDatabasesSection, kScriptDatabasesKey, "");
    for (std::string_view item : SplitNames(listed))
      if (item == name) return name;
    result_ = "Error: " + std::string(key) + " " + name + " is not a database of this entity";
    return std::nullopt;
  }

  // The names are views into `text`, which must stay alive while they are used. "a, b;;c" gives a,
  // b and c: blanks are trimmed, empty items dropped, and the pass at the end of the text closes
  // the last name.
  static std::vector<std::string_view> SplitNames(std::string_view text) {
    std::vector<std::string_view> names;
    size_t start = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
      if (at == text.size() || text[at] == ',' || text[at] == ';') {
        std::string_view name = Trim(text.substr(start, at - start));
        if (!name.empty()) names.push_back(name);
        start = at + 1;
      }
    }
    return names;
  }

  // One journal section; false when the call ends here.
  bool RunSection(const TJournalSection& section) {
    // A copy for this section: when the call gave no date, each section takes the date of its own
    // first source row.
    TDateTime working_date = journal_date_;
    const int record_limit = section.LimitRecords();
    std::optional<std::string> source_database = ScriptDatabase(section, "Asiento.SourceDataBase");
    if (!source_database) return false;
    std::optional<std::string> target_database = ScriptDatabase(section, "Asiento.TargetDataBase");
    if (!target_database) return false;
    const std::string& target = *target_database;

    // The source query and the second query.
    TQuery source("ds01");
    TQuery second("Query2");
    const TSourceReads reads(*this, section, *source_database, &source, &second);
    const std::string& query2 = reads.query2;
    const std::vector<std::string> opened = session_.OpenTogether(reads.reads);
    if (!IsOk(opened[0])) {
      result_ = "Error: al abrir Query1 ";
      return false;
    }
    if (source.IsEmpty()) {
      result_ = "Asiento.Query1 sin Registros";
      return false;
    }
    source.First();
    // The empty test must come first, because `opened` has no second entry when the script has no
    // second query. This text does not stop the section: it is replaced by "OK" once the
    // conditions below pass.
    if (query2.empty() || !IsOk(opened[1])) result_ = "Error: al abrir Query2 ";

    // Company settings.
    TKeptReferences* kept = Kept(target);
    TQuery query("GLCreateJournals");
    std::string reporting_currency;
    if (kept && kept->reporting_currency) {
      reporting_currency = *kept->reporting_currency;
    } else {
      // A failed read leaves the currency blank and is not kept, so the next call tries again. The
      // account and ledger reads below throw instead.
      const bool read = IsOk(Open(query, kSelectReportingCurrency, target, "GLCreateJournals-LegalEntity"));
      reporting_currency = query.IsEmpty() ? "" : query.AsString("GL_Reporting_Currency_Id");
      if (kept && read) kept->reporting_currency = reporting_currency;
    }
    std::unordered_map<std::string, std::string> read_accounts;
    if (!kept || !kept->accounts) {
      Check(Open(query, kSelectAccounts, target, "GLCreateJournals-Accounts"));
      // Names are stored in lower case, so a lookup has to use lower case too. Of names that
      // differ only in case, emplace keeps the first.
      for (size_t i = 0; i < query.RecordCount(); ++i)
        read_accounts.emplace(LowerCase(NoNullString(query.ValueAt(i, "Account"))),
                              NoNullString(query.ValueAt(i, "Id")));
      if (kept) kept->accounts = std::move(read_accounts);
    }
    const std::unordered_map<std::string, std::string>& accounts = kept ? *kept->accounts : read_accounts;
    std::string ledger;
    if (kept && kept->ledger) {
      ledger = *kept->ledger;
    } else {
      Check(Open(query, kSelectLedger, target, "GLCreateJournals-Ledgers"));
      ledger = query.IsEmpty() ? "" : query.AsString("Id");
      if (kept) kept->ledger = ledger;
    }
    std::string journal_id = session_.NewId10();

    // Working date, period, batch and number.
    bool open_period = true;
    // A zero date means the caller gave none. A null DocDateTime leaves it at zero.
    if (working_date == 0) {
      const Value& date = source.FieldByName("DocDateTime");
      working_date = date.IsNull() ? 0 : date.AsDateTime();
    }
    auto [year, month] = YearMonth(working_date);
    // A reversal whose period is closed moves to the current month. Dated 15 March with March
    // closed and run in May, it gets May's period and batch, and FillHeader dates it today.
    if (reversal_ && PeriodClosed(target, year, month)) {
      std::tie(year, month) = YearMonth(Now());
      open_period = false;
    }
    // Asked again because the period may just have changed. A closed period does not stop the
    // journal: it is still written, with Status 9 and kClosedPeriod in Last_Status.
    const bool closed = PeriodClosed(target, year, month);
    const std::string type_code = source.AsString("Type_code");
    // For example, "2024", "03" and type "Dr" give "202403Dr".
    const std::string batch_id = year + month + type_code;
    EnsureBatch(target, batch_id, year, month);

    TDatasetRowSource row(source);
    TJournalValueReader values(section, row);
    // A section whose conditions fail is skipped, not failed: returning true lets the next section
    // run.
    if (!values.Condition(TJournalSection::MasterKey(".Master.IF")) ||
        !values.Condition(TJournalSection::MasterKey(".Master.IF2")))
      return true;

    result_ = "OK";
    TPendingJournal journal{target, batch_id, year, month, nullptr,
                            std::make_unique<TTableRows>("gl_journals_detail", JournalLineColumns())};
    // The description decides whether there is a master row. Without one the section still writes
    // its lines under journal_id, and neither a number nor an exchange rate is read for it.
    if (!section.Raw(TJournalSection::MasterKey(".Master.Description")).empty()) {
      // Journals written at the caller's commit need their number only then.
      const int64_t number = numbers_at_commit_ ? 0 : TakeJournalNumber(target);
      TDateTime posting = PostingDate(values);
      if (!ReadExchangeRate(target, posting, type_code)) return false;
      journal.header = std::make_unique<TTableRows>("gl_journals_master", HeaderColumns());
      FillHeader(*journal.header, values, number, reversal_ && !open_period ? std::optional(Now())
                                                                                      : std::nullopt,
                 open_period, working_date, posting, batch_id, closed, ledger, journal_id);
      journal_type_ = std::string(LeftCharacters(values.Text(TJournalSection::MasterKey(".Master.Type_Doc")), 2));
      // Checked after the header is filled, because the trace is made from that header. With a
      // limit of 500, 500 source rows pass and 501 stop the call.
      if (static_cast<int64_t>(source.RecordCount()) > record_limit) {
        result_ = "Error 00-1: Query " + script_code_ + " excede el límite de registros permitidos " +
                  std::to_string(record_limit);
        SetJournalErrorStatus(journal, result_);
        return false;
      }
    }

    TJournalLinesContext context;
    context.session = &session_;
    context.script_code = script_code_;
    context.journal_id = journal_id;
    context.company = company_;
    context.reversal = reversal_;
    context.invert_debit_credit = invert_;
    context.line_limit = section.LineLimit();
    context.accounts = &accounts;
    context.reporting_currency = reporting_currency;
    context.exchange_rate = exchange_rate_;
    context.journal_type = journal_type_;
    // The three amounts, the variables and the contact copier belong to the run and not to the
    // section, so what one section's lines leave in them is there for the next.
    context.amount = &amount_;
    context.reporting_amount = &reporting_amount_;
    context.source_amount = &source_amount_;
    context.variables = &variables_;
    context.contacts = &contacts_;
    TJournalLinesResult lines = WriteJournalLines(section, source, context, *journal.lines);
    result_ = lines.text;
    if (lines.limit_exceeded) {
      // This may move `journal` into trace_, so the section must end here without adding it to
      // pending_.
      SetJournalErrorStatus(journal, lines.text);
      return false;
    }
    pending_.push_back(std::move(journal));
    return true;
  }

  // The month is padded to two digits, so 5 March 2024 gives "2024" and "03". Batch ids and the
  // period lookup rely on this form.
  static std::pair<std::string, std::string> YearMonth(TDateTime date) {
    TDateParts parts = DecodeDateTime(date);
    std::string month = std::to_string(parts.month);
    if (month.size() < 2) month.insert(0, "0");
    return {std::to_string(parts.year), month};
  }

  // A period without a row, or with a null Closed, counts as open. With references the first
  // answer holds for as long as they live, even if the period is closed or opened meanwhile.
  bool PeriodClosed(const std::string& target, const std::string& year, const std::string& month) {
    TKeptReferences* kept = Kept(target);
    if (kept)
      if (auto known = kept->closed.find({year, month}); known != kept->closed.end()) return known->second;
    TQuery period("gl_open_periods");
    Check(Open(period, kSelectOpenPeriod, target, "GLCreateJournals-OpenPeriod",
               {{"*year*", year}, {"*month*", month}}));
    const bool closed =
        !period.IsEmpty() && !period.FieldByName("Closed").IsNull() && period.FieldByName("Closed").AsBoolean();
    if (kept) kept->closed[{year, month}] = closed;
    return closed;
  }

  // The next journal number of the company's next_numbers counter in the
  // target database (a counter made at 1 when the company has none).
  int64_t TakeJournalNumber(const std::string& target) {
    return TakeNextNumber(session_, "next_numbers", "GL_Journal", company_, {.database = target});
  }

  // Looks first among the committed batches, then among those met by this call, and last in the
  // database, inserting the row if it is missing. The batch is noted for this call alone, since
  // the unit can still be undone.
  void EnsureBatch(const std::string& target, const std::string& batch_id, const std::string& year,
                   const std::string& month) {
    TKeptReferences* kept = Kept(target);
    if (kept && kept->batches.contains(batch_id)) return;
    for (const auto& [database, met] : call_batches_)
      if (database == target && met == batch_id) return;
    TQuery batch("gl_batches");
    Check(Open(batch, kSelectBatch, target, "GLCreateJournals-Batch", {{"*batch*", batch_id}}));
    if (batch.IsEmpty()) {
      TTableRows row("gl_batches", {"Id", "Company", "Month", "Year", "Description", "Status"});
      row.Append() = {Value(batch_id), Value(company_), Value(month), Value(year), Value(batch_id), Value(10)};
      Check(row.Insert(session_, target));
    }
    call_batches_.emplace_back(target, batch_id);
  }

  // The batch rows this call met, once its unit has committed: known at
  // once when that was a transaction of its own, else pending until the
  // caller's unit commits (a row found may be the caller's uncommitted one).
  void KeepBatches(const TTransactionGuard& unit) {
    for (auto& [database, batch] : call_batches_) {
      if (!references_) break;
      if (unit.Nested())
        references_->Data().pending_batches.emplace_back(database, company_, std::move(batch));
      else
        Kept(database)->batches.insert(std::move(batch));
    }
    call_batches_.clear();
  }

  // The script's posting date comes first, then its document date, then the current time. The
  // working date plays no part here.
  static TDateTime PostingDate(const TJournalValueReader& values) {
    if (auto date = values.Date(TJournalSection::MasterKey(".Master.DateTime_Posting"))) return *date;
    if (auto date = values.Date(TJournalSection::MasterKey(".Master.Date"))) return *date;
    return Now();
  }

  bool ReadExchangeRate(const std::string& target, TDateTime posting, const std::string& type_code) {
    const std::string day = DateToYMDSlash(posting);
    TKeptReferences* kept = Kept(target);
    TCurrency day_rate;
    if (kept && kept->rates.contains(day)) {
      day_rate = kept->rates.at(day);
    } else {
      TQuery rate("currencies_exchanges");
      if (!IsOk(Open(rate, kSelectExchangeRate, target, "GLCreateJournals-Exchange", {{"*date*", day}}))) {
        result_ = "Error: al abrir la Base de datos currencies_exchanges";
        return false;
      }
      day_rate = rate.IsEmpty() ? TCurrency() : NoNullNumber(rate.FieldByName("Exchange")).AsCurrency();
      if (kept) kept->rates[day] = day_rate;
    }
    // The type "RevD" gets a zero rate. This is applied after the day's rate has been kept, so
    // other journals of the same day still find the real one.
    exchange_rate_ = type_code == "RevD" ? TCurrency() : day_rate;
    return true;
  }

  void FillHeader(TTableRows& header, const TJournalValueReader& values, int64_t number,
                  std::optional<TDateTime> reversal_closed_date, bool open_period, TDateTime working_date,
                  TDateTime posting, const std::string& batch_id, bool closed, const std::string& ledger,
                  const std::string& journal_id) {
    std::vector<Value>& row = header.Append();
    auto set = [&](std::string_view column, Value value) { row[header.ColumnIndex(column)] = std::move(value); };
    auto master = [&](std::string_view column) {
      return values.Text(TJournalSection::MasterKey(".Master." + std::string(column)));
    };
    set("Number", Value(number));
    // Three cases: a reversal in an open period takes the script's date, one moved out of a closed
    // period takes the current time, and an ordinary journal takes the working date.
    if (reversal_ && open_period) {
      // The reversal keeps the document's own date while its period is open:
      // the script's date, else (a script without one) the working date, as
      // a journal without a date falls out of every dated report and file.
      std::optional<TDateTime> date = ScriptDate(master("Date"));
      set("Date", Value::DateTime(date.value_or(working_date)));
    } else {
      set("Date", Value::DateTime(reversal_closed_date.value_or(working_date)));
    }
    set("DateTime_Posting", Value::DateTime(posting));
    set("Description", Value(master("Description")));
    set("Id_Batch", Value(batch_id));
    set("Status", Value(closed ? 9 : 10));
    if (closed) set("Last_Status", Value(kClosedPeriod));
    set("Type_Doc", Value(master("Type_Doc")));
    set("Ledger", Value(ledger));
    for (std::string_view column : kHeaderTextKeys) set(column, Value(master(column)));
    set("Check_Amount", Value(values.Number(TJournalSection::MasterKey(".Master.Check_Amount"))));
    set("Last_Edit_User", Value(session_.UserId()));
    set("Last_Edit_Date", Value::DateTime(Now()));
    set("Flag_1", Value(1));
    set("Flag_2", Value(1));
    set("Flag_3", Value(1));
    set("Company", Value(company_));
    set("Id", Value(journal_id));
  }

  // The journal becomes the call's only trace: Status 9 with the message.
  void SetJournalErrorStatus(TPendingJournal& journal, const std::string& message) {
    // Without a header there is no row to carry the status, so the call leaves no trace and the
    // message goes to the log alone.
    if (journal.header) {
      std::vector<Value>& row = journal.header->Rows().front();
      row[journal.header->ColumnIndex("Status")] = Value(9);
      row[journal.header->ColumnIndex("Last_Status")] = Value(message);
      trace_ = std::make_unique<TPendingJournal>(std::move(journal));
    }
    log_message_ = message;
  }

  // Header and lines in one round trip: a failure undoes the call's unit.
  static void Store(TZRKUserSession& session, const TPendingJournal& journal) {
    Check(TTableRows::InsertTogether(session, journal.target_database, {journal.header.get(), journal.lines.get()}));
  }

  // Stores the journals when the call succeeded; otherwise undoes all of it
  // and keeps only the trace of a journal stopped by a limit.
  void Finish(std::unique_ptr<TTransactionGuard>& unit) {
    if (IsOk(result_)) {
      // Inside the caller's unit they may go with its COMMIT.
      for (TPendingJournal& journal : pending_) {
        // In a transaction of its own, or when the caller did not ask for writes at commit, the
        // rows are inserted now. Otherwise the statements are handed over to run with the caller's
        // COMMIT.
        if (!at_commit_ || !unit->Nested()) {
          Store(session_, journal);
          continue;
        }
        std::vector<TDialectStatement> writes;
        if (journal.header) {
          // Here every header takes its number at the COMMIT: the step right
          // before it.
          writes = NextNumberStepsAtCommit("next_numbers", "GL_Journal", company_,
                                           {.database = journal.target_database});
          journal.header->Compute(TakenAtCommit("Number"));
        }
        Check(TTableRows::InsertStatements(journal.target_database, {journal.header.get(), journal.lines.get()}, writes));
        WriteAtCommit(session_, std::move(writes));
      }
      unit->Commit();
      KeepBatches(*unit);
      return;
    }
    unit->Rollback();
    // Batches created in the undone unit are gone. Forgetting them makes EnsureBatch look in the
    // database again before the trace is stored.
    call_batches_.clear();
    if (!trace_) return;
    // The new guard is constructed while the old object still exists, so the rollback above has to
    // come first. The trace then gets a unit that the failed call cannot undo.
    unit = std::make_unique<TTransactionGuard>(session_);
    TPendingJournal& trace = *trace_;
    // Taken anew, because the number in the header was either drawn in the undone unit or left at
    // 0 for the caller's COMMIT.
    const int64_t number = TakeJournalNumber(trace.target_database);
    trace.header->Rows().front()[trace.header->ColumnIndex("Number")] = Value(number);
    EnsureBatch(trace.target_database, trace.batch_id, trace.year, trace.month);
    Store(session_, trace);
    unit->Commit();
    KeepBatches(*unit);
  }

  TZRKUserSession& session_;
  const std::string& script_code_;
  const std::optional<std::string>& preset_config_;
  TJournalReferences* const references_;
  const bool at_commit_;
  bool numbers_at_commit_ = false;  // the journal numbers are taken by the caller's COMMIT
  const std::string id_;
  const std::string company_;
  const bool reversal_;
  const std::string filter_;
  const bool invert_;
  const TDateTime journal_date_;

  std::string result_;
  // Lines of a journal without a header use the last header's rate and type.
  TCurrency exchange_rate_;
  std::string journal_type_;
  TEditExp amount_, reporting_amount_, source_amount_;
  TStringGrid variables_;
  TJournalContactCopier contacts_;
  std::vector<TPendingJournal> pending_;
  std::unique_ptr<TPendingJournal> trace_;
  std::string log_message_;
  std::vector<std::pair<std::string, std::string>> call_batches_;  // (database, id) met by this call
};

}  // namespace

// The reads depend on the id, company and filter, so these should equal those of the
// Create_Journals call that follows. The inverted sides and the date do not affect them and are
// passed as false and 0.
void TProcessGLCreateJournals::ReadFirstBehindCommit(std::string_view AId, std::string_view ACompany,
                                                     bool ARevertion, std::string_view AFilter) {
  if (!FZRKUserSession) throw std::logic_error("TProcessGLCreateJournals has no user session");
  TJournalRun(*FZRKUserSession, JournalScriptCode, JournalScriptConfig, References, JournalsAtCommit, AId, ACompany,
              ARevertion, AFilter, false, 0)
      .QueueFirstReads();
}

// A date of 0 means to use the source row's date. The run is a temporary, so apart from References
// nothing is carried over to the next call. The text returned begins with "OK" on success; a
// missing session and failures raised through Check come out as exceptions.
std::string TProcessGLCreateJournals::Create_Journals(std::string_view AId, std::string_view ACompany,
                                                      bool ARevertion, std::string_view AFilter,
                                                      bool AInvertDebitCredit, TDateTime AJEDate) {
  if (!FZRKUserSession) throw std::logic_error("TProcessGLCreateJournals has no user session");
  return TJournalRun(*FZRKUserSession, JournalScriptCode, JournalScriptConfig, References, JournalsAtCommit, AId,
                     ACompany, ARevertion, AFilter, AInvertDebitCredit, AJEDate)
      .Run();
}

}  // namespace brulon
