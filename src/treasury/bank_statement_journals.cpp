// Journals of the special movements of a bank statement: commissions and
// their VAT, interest of investments, withdrawals from investments. One
// operation with three sets of constants.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "ledger/journal_generator.h"
#include "treasury/bank_statement_common.h"
#include "treasury/process_treasury.h"

namespace brulon {

using statements::Param;

namespace {

// Posts the journals for one kind of special statement movement at a time. Each of the three
// public methods passes its own TStatementJournal constant to PostStatementJournals, which does
// all the work: it reads the account and the days from the queue row, looks for a journal script
// of the bank's company, runs the generator over the range and then changes the status of the
// rows. The status ties the steps together: only rows still in the status of the kind are moved,
// so rows moved by an earlier run keep what that run gave them.
constexpr std::string_view kTagProcess = "TProcessTreasury Treasury_Statement_Process";
// Only the existence of a script row is tested; the id is not used. *bankcompany* is the company
// of the bank row, which need not be that of the request.
constexpr std::string_view kSelectScript =
    "SELECT [id] FROM *database*.[journals_config] WHERE [Type_Code] = '*scriptcode*' AND [Company] = '*bankcompany*'";
// *oldstatus* limits the change to the kind being posted. DATE() drops the time at the upper
// bound: with a last day of 2024-01-31, a row of 2024-01-31 15:30 is still inside, where a plain
// comparison with the day would leave it out.
constexpr std::string_view kSetStatus =
    "UPDATE *database*.[treasury_bank_statement] SET [Status] = *newstatus* WHERE [Bank_Account_Id] = '*currentid*' "
    "AND [Status] = *oldstatus* AND [DateTime] >= '*firstday*' AND DATE([DateTime]) <= '*lastday*'";
constexpr std::string_view kNoAccount = "Error: La cuenta indicada no existe";

struct TStatementJournal {
  std::string_view script_code;
  BankStatementStatus status;
  bool account_required;       // the commission member needs the account number
  std::string_view missing;    // text when a required parameter is empty
  std::string_view account_tag;
};

constexpr TStatementJournal kCommissions{"TreasuryCommissions", BankStatementStatus::Commission, true,
                                         "Error: Faltan parámetros (Cuenta, Rango de fechas)",
                                         "TProcessTreasury Treasury_Statement_Upload"};
constexpr TStatementJournal kInterestIncome{"TreasuryInterestIncome", BankStatementStatus::InterestIncome, false,
                                            "Error: Faltan parámetros (Rango de fechas)",
                                            "TProcessTreasury Treasury_Statement_Upload"};
constexpr TStatementJournal kInvestmentWithDrawal{"TreasuryInvestmentWithDrawal",
                                                  BankStatementStatus::InvestmentWithDrawal, false,
                                                  "Error: Faltan parámetros (Rango de fechas)",
                                                  "TProcessTreasury Treasury_GL_Investment_WithDrawal"};

// Runs the member's script over the account's rows of its status in the
// range and moves them to 72, or to 9 when the generator fails. Journals and
// statuses are one unit of work.
std::string PostStatementJournals(TZRKUserSession& db, const std::string& process_id, const TStatementJournal& kind) {
  TQuery row;
  if (!statements::ReadProcessRow(db, row, process_id, kTagProcess)) return "Error: *database*.[process] No recs";
  const std::string company = row.AsString("Company");
  const std::string number(Trim(row.AsString("Parameters_1")));
  const std::string first_text(Trim(row.AsString("Parameters_2")));
  const std::string last_text(Trim(row.AsString("Parameters_3")));

  // Every kind needs both days. Without account_required an empty number passes here and goes on
  // to FindOurAccount as it is.
  if ((kind.account_required && number.empty()) || first_text.empty() || last_text.empty()) {
    FinishQueueRowWithStatus(db, process_id, QueueStatus::Error, kind.missing);
    return std::string(kind.missing);
  }
  const std::optional<TDateTime> first = bank_statements::QueueDay(first_text);
  if (!first) return bank_statements::BadDateText(first_text);
  const std::optional<TDateTime> last = bank_statements::QueueDay(last_text);
  if (!last) return bank_statements::BadDateText(last_text);

  std::optional<bank_statements::TOurAccount> account =
      bank_statements::FindOurAccount(db, number, company, kind.account_tag);
  if (!account) return std::string(kNoAccount);
  const std::string bank_company = bank_statements::BankCompany(db, account->bank_id, kind.account_tag);

  TQuery script;
  statements::Open(db, script, kSelectScript, kind.account_tag, {},
                   {Param("scriptcode", kind.script_code), Param("bankcompany", bank_company)});
  // Without a script there is nothing to post: the answer is OK and the rows keep their status, so
  // a later request can still post them.
  if (script.IsEmpty()) return "OK";

  // Opened before the generator runs on the same session, so that its journals and the status
  // change below share one commit.
  TTransactionGuard unit(db);
  TProcessGLCreateJournals generator;
  generator.SetZRKUserSession(&db);
  generator.JournalScriptCode = std::string(kind.script_code);
  // The condition is built from the same two days as kSetStatus, so that the rows posted and the
  // rows moved cover one range; change both together.
  const std::string journals = generator.Create_Journals(
      account->id, bank_company, false, bank_statements::DayRangeCondition("tbs.", *first, *last), false, 0);
  const bool posted = IsOkResult(journals);
  const auto new_status = posted ? BankStatementStatus::JournalsPosted : BankStatementStatus::Error;
  // Also reached when the generator fails: the rows then leave the status of the kind for Error,
  // the commit stores that, and the answer carries the generator's text.
  statements::Exec(db, kSetStatus,
                   {Param("currentid", account->id), Param("newstatus", std::to_string(static_cast<int>(new_status))),
                    Param("oldstatus", std::to_string(static_cast<int>(kind.status))),
                    Param("firstday", bank_statements::SqlDay(*first)),
                    Param("lastday", bank_statements::SqlDay(*last))});
  unit.Commit();
  return posted ? std::string("OK") : "Error: " + journals;
}

}  // namespace

std::string TProcessTreasury::Treasury_GL_Commissions(const std::string& Process_Id) {
  return PostStatementJournals(session(), Process_Id, kCommissions);
}

std::string TProcessTreasury::Treasury_GL_Interest_Income(const std::string& Process_Id) {
  return PostStatementJournals(session(), Process_Id, kInterestIncome);
}

std::string TProcessTreasury::Treasury_GL_Investment_WithDrawal(const std::string& Process_Id) {
  return PostStatementJournals(session(), Process_Id, kInvestmentWithDrawal);
}

}  // namespace brulon
