// The journals that close a year (period 13) and open the next (period 00),
// written held (Status 0) from the posted lines of the year.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "ledger/journal_posting.h"
#include "db/next_number.h"
#include "db/statements.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TprocessGLEntryJournals CreateYearEndJournalEntry";

// Runs over every company. An account with a NULL flag would match neither Balance = 0 nor Balance
// = 1 and drop out of the sums; after this it counts as a results account.
constexpr std::string_view kDefaultBalanceFlag = "UPDATE *database*.gl_accounts SET Balance = 0 WHERE Balance IS NULL";
// Shared tail of the net-result query and the pass queries, so both add up the same posted lines.
// Balance 0 selects the results accounts and 1 the balance accounts. The LEFT JOIN keeps lines
// that have no master row.
constexpr std::string_view kPostedOfYear =
    " FROM *database*.gl_journals_detail d LEFT JOIN *database*.gl_journals_master m ON m.Id = d.Id_Journal"
    " JOIN *database*.gl_accounts a ON a.Id = d.Account"
    " WHERE d.Company = '*glcompany*' AND d.Status = 70 AND d.Year = '*year*' AND a.Balance = *balance*";

struct TPass {
  std::string_view dimension;  // empty: the account total
  std::string_view prefix;
};
// One query and one run over its groups per entry. The account total comes last, and it is the one
// pass whose lines are not taken back.
constexpr TPass kPasses[] = {
    {"Contact", "CT "},     {"Item", "IT "},          {"Auxiliary1", "A1 "}, {"Auxiliary2", "A2 "},
    {"Auxiliary3", "A3 "},  {"Business_Unit", "BU "}, {"Project", "PJ "},    {"Cost_Center", "CC "},
    {"", "CO "},
};

struct TAccount {
  std::string id;
  bool auxiliaries_manage = false;
  bool creditor = false;
};

// Writes the detail lines of one journal and numbers them from 1 across all passes, so a single
// writer must serve the whole journal. It keeps a reference to the session, which has to outlive
// it.
class TYearEndWriter {
 public:
  TYearEndWriter(TZRKUserSession& db, std::string company, std::string journal_id, std::string document,
                 std::string currency)
      : db_(db), company_(std::move(company)), journal_id_(std::move(journal_id)),
        document_(std::move(document)), currency_(std::move(currency)) {}

  // One line with the common columns; `dimension` may be empty (none).
  void Write(const std::string& description, const std::string& account, TCurrency debit, TCurrency credit,
             std::string_view dimension = {}, const std::string& auxiliary = {}) {
    // Amounts are already in the local currency, so the source columns repeat them at exchange 1.
    TFieldValues values = {
        {"Line", line_++},           {"Description", description}, {"Account", account},
        {"Debit", debit},            {"Credit", credit},           {"Source_Debit", debit},
        {"Source_Credit", credit},   {"Source_Currency_Exchange", 1}, {"Source_Currency_Id", currency_},
        {"Company", company_},       {"Document", document_},      {"Id_Journal", journal_id_},
        {"Id", db_.NewId10()},
    };
    // A group without a dimension value is marked "#" instead of being left empty. The total and
    // offsetting lines pass no dimension and get no such column.
    if (!dimension.empty()) values.emplace_back(std::string(dimension), auxiliary.empty() ? "#" : auxiliary);
    Insert(db_, "gl_journals_detail", values);
  }

 private:
  TZRKUserSession& db_;
  std::string company_, journal_id_, document_, currency_;
  int64_t line_ = 1;
};

TCurrency Amount(const TDataset& rows, std::string_view field) {
  return NoNullNumber(rows.FieldByName(field)).AsCurrency();
}

// No row gives an empty text, so a missing ledger or local currency does not stop the run.
std::string FirstValue(TZRKUserSession& db, std::string_view sql, std::string_view field, const TSqlParams& params) {
  TQuery query{std::string(kTag)};
  Open(db, query, sql, kTag, {}, params);
  return query.IsEmpty() ? std::string() : query.AsString(field);
}

}  // namespace

// Carries the balance accounts of AYear into period 00 of the following year.
std::string TprocessGLEntryJournals::CreateYearEndJournalEntry(const std::string& ACompany,
                                                               const std::string& AEarningAccountNumber,
                                                               const std::string& AYear) {
  return CreateYearEnd(TYearEndKind::Opening, ACompany, AEarningAccountNumber, AYear);
}

// Clears the results accounts of AYear in its own period 13.
std::string TprocessGLEntryJournals::CreateYearEndEarningJournalEntry(const std::string& ACompany,
                                                                      const std::string& AEarningAccountNumber,
                                                                      const std::string& AYear) {
  return CreateYearEnd(TYearEndKind::Closing, ACompany, AEarningAccountNumber, AYear);
}

// Finds the net result, finds or creates the batch, inserts the journal master and then its lines,
// ending with the earnings line. Without an earnings account nothing is done and the answer is
// still "OK". The batch is reused, but each further call takes a new number and writes another
// journal.
std::string TprocessGLEntryJournals::CreateYearEnd(TYearEndKind kind, const std::string& ACompany,
                                                   const std::string& AEarningAccountNumber,
                                                   const std::string& AYear) {
  TZRKUserSession& db = session();
  const bool closing = kind == TYearEndKind::Closing;
  // 1 and 2.
  if (AEarningAccountNumber.empty()) return "OK";
  Exec(db, kDefaultBalanceFlag);
  // 3: the net result of the results accounts.
  TQuery net{std::string(kTag)};
  // Uses the results accounts for both kinds. For an opening, the net of the balance accounts
  // equals this result as long as the year's posted lines balance, so the same figure closes
  // either journal.
  Open(db, net,
       "SELECT d.Company, SUM(d.Debit) AS Debits, SUM(d.Credit) AS Credits" + std::string(kPostedOfYear) +
           " GROUP BY d.Company",
       kTag, {}, {Param("glcompany", ACompany), Param("year", AYear), Param("balance", "0")});
  std::optional<int64_t> year = ParseInteger(Trim(AYear));
  // Thrown before the batch, the journal number and the master, so a bad year leaves none of them
  // behind.
  if (!year) throw EConvertError("'" + AYear + "' is not a valid integer value");
  // Credits minus debits: positive for a profit, negative for a loss.
  TCurrency net_result = net.IsEmpty() ? TCurrency() : Amount(net, "Credits") - Amount(net, "Debits");

  // 4: the batch, reused as it is when it exists.
  const int64_t batch_year = closing ? *year : *year + 1;
  // For 2024 a closing gives "202413-ST" and an opening "202500-ST", since the opening belongs to
  // the next year.
  const std::string batch_id = std::to_string(batch_year) + (closing ? "13-ST" : "00-ST");
  TQuery batches{std::string(kTag)};
  Open(db, batches, "SELECT Id, Description FROM *database*.gl_batches WHERE Company = '*glcompany*'", kTag, {},
       {Param("glcompany", ACompany)});
  // The optional tells a missing batch from an existing one whose description is empty; only the
  // missing one is created.
  std::optional<std::string> batch_description;
  for (batches.First(); !batches.Eof(); batches.Next())
    if (SameText(batches.AsString("Id"), batch_id)) {
      batch_description = batches.AsString("Description");
      break;
    }
  if (!batch_description) {
    batch_description = batch_id + " INICIALES";
    Insert(db, "gl_batches",
           {{"Id", batch_id}, {"Company", ACompany}, {"Month", closing ? "13" : "00"},
            {"Year", std::to_string(batch_year)}, {"Description", *batch_description}, {"Status", 0},
            {"Batch", 0}});
  }
  // An existing batch's own description is used, and it goes into the master and every line.
  const std::string description = *batch_description;

  // 5: the journal number.
  const int64_t number = TakeNextNumber(db, "next_numbers", "GL_Journal", ACompany, {.database = {}, .create_missing = false});

  // 6 and 7: the journal master.
  std::string ledger = FirstValue(db, "SELECT GL_Ledger_Id FROM *database*.legal_entities WHERE Id = '*glcompany*'",
                                  "GL_Ledger_Id", {Param("glcompany", ACompany)});
  // The closing carries the last millisecond of 31 December, so by date it sorts behind the year's
  // other journals; the opening carries the first moment of 1 January.
  TDateTime date = closing ? *EncodeDateTime({static_cast<int>(*year), 12, 31, 23, 59, 59, 999})
                           : *EncodeDate(static_cast<int>(*year) + 1, 1, 1);
  // Made here rather than by the insert, because each detail line refers to it.
  const std::string journal_id = db.NewId10();
  Insert(db, "gl_journals_master",
         {{"Number", number}, {"Date", Value::DateTime(date)}, {"Description", description}, {"Ledger", ledger},
          {"Company", ACompany}, {"Status", GLJournalStatus::Held}, {"Id_Batch", batch_id}, {"Id", journal_id}});

  // 8: the accounts of the company, by Id and by number.
  TQuery account_rows{std::string(kTag)};
  Open(db, account_rows,
       "SELECT Id, Account, Auxiliaries_Manage, Creditor FROM *database*.gl_accounts WHERE Company = '*glcompany*'", kTag, {},
       {Param("glcompany", ACompany)});
  // Lines refer to accounts by Id, while the earnings account arrives as a number, hence two maps.
  // Keys are lower-cased on insert and lookup alike, and emplace keeps the first row read when a
  // key repeats.
  std::map<std::string, TAccount> by_id;
  std::map<std::string, std::string> id_by_number;
  for (account_rows.First(); !account_rows.Eof(); account_rows.Next()) {
    TAccount account{account_rows.AsString("Id"),
                     NoNullNumber(account_rows.FieldByName("Auxiliaries_Manage")).AsInteger() != 0,
                     NoNullNumber(account_rows.FieldByName("Creditor")).AsInteger() != 0};
    id_by_number.emplace(LowerCase(account_rows.AsString("Account")), account.id);
    by_id.emplace(LowerCase(account.id), account);
  }

  // The sort by Id fixes the choice when several currencies are flagged as local.
  std::string currency = FirstValue(
      db, "SELECT Id FROM *database*.currencies WHERE Company = '*glcompany*' AND Local_Currency = 1 ORDER BY Id",
      "Id", {Param("glcompany", ACompany)});
  TYearEndWriter writer(db, ACompany, journal_id,
                        "*" + std::to_string(*year) + "/" + std::to_string(*year + 1), currency);

  // 9: the passes; the dimension passes re-express each account per
  // dimension value and take it back with an offsetting line.
  for (const TPass& pass : kPasses) {
    const bool total = pass.dimension.empty();
    // The total pass groups by a constant, which leaves one group per account and ledger.
    std::string dimension = total ? "'#'" : "d." + std::string(pass.dimension);
    TQuery groups{std::string(kTag)};
    // The sort keeps the groups of one account together, which the end-of-account test below
    // relies on. Ledger is part of the grouping, so an account posted in two ledgers gives
    // separate lines.
    Open(db, groups,
         "SELECT a.Account AS AccountNumber, d.Account, d.Company, m.Ledger, " + dimension +
             " AS Auxiliary, SUM(d.Debit) AS Debits, SUM(d.Credit) AS Credits" + std::string(kPostedOfYear) +
             " GROUP BY a.Account, d.Account, d.Company, m.Ledger, " + dimension +
             " ORDER BY a.Account, d.Account, m.Ledger, " + dimension,
         kTag, {},
         {Param("glcompany", ACompany), Param("year", std::to_string(*year)), Param("balance", closing ? "0" : "1")});
    // Hold what the current account has written in this pass; the offsetting line clears them
    // before the next account begins.
    TCurrency sum_debit, sum_credit;
    for (size_t i = 0; i < groups.RecordCount(); ++i) {
      groups.SetRecNo(i + 1);
      const std::string account_id = groups.AsString("Account");
      TCurrency debits = Amount(groups, "Debits"), credits = Amount(groups, "Credits");
      // Skips a group only when both sums are zero. Debits and credits of 100 each still produce a
      // line with zero amounts.
      if (debits != TCurrency() || credits != TCurrency()) {
        // An account missing from the company's list is treated as a debit account without
        // auxiliaries, so it appears in the total pass only.
        auto found = by_id.find(LowerCase(account_id));
        bool manage = found != by_id.end() && found->second.auxiliaries_manage;
        bool creditor = found != by_id.end() && found->second.creditor;
        if (total || manage) {
          TCurrency debit, credit;
          // A closing posts against the account's normal side, an opening on it. With sales
          // credited 1000 and expenses debited 600, the closing debits sales 1000 and credits
          // expenses 600. The net result of 400, credited to earnings, makes both sides 1000. A
          // balance contrary to the account's nature stays on the same side as a negative amount.
          if (closing == creditor)  // closing a credit account, or opening a debit one
            debit = creditor ? credits - debits : debits - credits;
          else
            credit = creditor ? credits - debits : debits - credits;
          writer.Write(std::string(pass.prefix) + description, account_id, debit, credit, pass.dimension,
                       groups.AsString("Auxiliary"));
          sum_debit += debit;
          sum_credit += credit;
        }
      }
      if (total) continue;
      // ValueAt counts rows from 0 while SetRecNo counts from 1, so i + 1 is the next row here but
      // the current one above. The row count is tested first to avoid reading past the last group.
      bool last_of_account = i + 1 == groups.RecordCount() || groups.ValueAt(i + 1, "Account") != groups.ValueAt(i, "Account");
      if (last_of_account && (sum_debit != TCurrency() || sum_credit != TCurrency())) {
        // Negates the account's lines of this pass on the same sides, so the dimension passes add
        // nothing to its balance. Opening a debit account with 70 for one contact and 30 for
        // another writes debits 70, 30 and -100; the total pass then writes the 100 that counts.
        writer.Write("** " + description, account_id, -sum_debit, -sum_credit);
        sum_debit = sum_credit = TCurrency();
      }
    }
  }

  // 10: the earnings line balances the journal.
  auto earning = id_by_number.find(LowerCase(AEarningAccountNumber));
  // Always on the credit side, so a loss becomes a negative credit, and written even for a zero
  // result. An earnings number not found among the company's accounts leaves Account empty.
  writer.Write(AYear + " / " + description, earning == id_by_number.end() ? "" : earning->second, TCurrency(),
               net_result);
  return "OK";
}

}  // namespace brulon
