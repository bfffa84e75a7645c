// Matching of loaded statement rows to contacts and open invoices, and the
// running balance of an account's rows.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "base/regional_format.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "treasury/bank_statement_common.h"
#include "treasury/process_treasury.h"

namespace brulon {

using bank_statements::Contains;
using statements::Param;

namespace {

// Ties the statement rows of an account to contacts and open invoices, and recalculates row
// balances. Treasury_Statement_Contact writes contact and document type by the contact rules, then
// runs the three document matchers, which read the rows again and use those two columns. Each
// matcher is MatchDocuments with another TMatcher value and can be requested alone, since it reads
// the queue row itself. A row that has a link is passed over, so the order of the matchers decides
// which one wins. The balance calculation shares the reading of rows and writes only after the
// closing balance agrees.
constexpr std::string_view kTagContact = "TProcessTreasury Treasury_Statement_Contact";
constexpr std::string_view kTagDocuments = "TProcessTreasury Treasury_Statement_Contact_Documents";
constexpr std::string_view kTagProcess = "TProcessTreasury Treasury_Statement_Process";
constexpr std::string_view kTagBalance = "TProcessTreasury Treasury_Calc_Balance_Statement";

constexpr std::string_view kSelectRules =
    "SELECT * FROM *database*.[treasury_contacts_accounts] WHERE [Company] = '*rulecompany*'";
// Matching is limited to rows without a status or with one below 10: a row at 9 still qualifies,
// one waiting at 30 does not.
constexpr std::string_view kSelectOpenRows =
    "SELECT * FROM *database*.[treasury_bank_statement] WHERE [Bank_Account_Id] = '*currentid*' AND "
    "([Status] IS NULL OR [Status] < 10) AND [DateTime] >= '*firstday*' AND DATE([DateTime]) <= '*lastday*'";
// There is no status condition, so every row of the range counts towards the balance. The order
// decides which running balance each row receives; the Id settles rows of the same moment, so that
// a repeated run gives the same figures.
constexpr std::string_view kSelectRangeRows =
    "SELECT * FROM *database*.[treasury_bank_statement] WHERE [Bank_Account_Id] = '*currentid*' AND "
    "[DateTime] >= '*firstday*' AND DATE([DateTime]) <= '*lastday*' ORDER BY [DateTime], [Id]";
constexpr std::string_view kSelectLink =
    "SELECT [Id] FROM *database*.[treasury_bank_statement_link] WHERE [Treasury_Bank_Statement_Id] = '*currentid*' "
    "LIMIT 1";
// The open invoices a statement row may settle.
constexpr std::string_view kOpenDocuments =
    "SELECT [Id] FROM *database*.[purchases_sales_master] WHERE [Company] = '*doccompany*' AND "
    "[Status] >= 70 AND [Status] <= 74 AND ([Treasury_Paid_Off] IS NULL OR [Treasury_Paid_Off] <> 1) AND "
    "[Type_Code] = '*typecode*' AND ";
// When several invoices of the contact have the amount, the order and LIMIT 1 pick the oldest.
constexpr std::string_view kByContactAndAmount =
    "[Customer_Supplier_Contact_Legal_Entity_Id] = '*contact*' AND [Total_Amount] = *amount* "
    "ORDER BY [DateTime], [Id] LIMIT 1";
// LIMIT 2 makes an ambiguous number visible: two records fail the RecordCount() == 1 test in
// MatchDocuments and nothing is linked.
constexpr std::string_view kByContactAndNumber =
    "[Customer_Supplier_Contact_Legal_Entity_Id] = '*contact*' AND [Number] = *number* LIMIT 2";
constexpr std::string_view kByAmount = "[Total_Amount] = *amount* ORDER BY [DateTime], [Id] LIMIT 1";

constexpr std::string_view kMissing = "Error: Faltan Parámetros";
constexpr std::string_view kNoAccount = "Error: La cuenta indicada no existe";
constexpr std::string_view kBalanceMissing = "Error: Faltán parámetros (Rango de fechas, Saldo Inicial y/o Final)";
constexpr std::string_view kBalanceMismatch = "Error: El saldo final indicado no coincide con los movimientos";

// The account and range of a matching request.
struct TMatchRequest {
  std::string company;
  std::string account_id;
  // Both days belong to the range.
  TDateTime first = 0, last = 0;
};

// Reads the queue row; an empty optional with `error` set when a parameter
// is missing, a day is not a date or the account is unknown.
std::optional<TMatchRequest> ReadMatchRequest(TZRKUserSession& db, const std::string& process_id,
                                              std::string& error) {
  TQuery row;
  if (!statements::ReadProcessRow(db, row, process_id, kTagContact)) {
    error = "Error: *database*.[process] No recs";
    return std::nullopt;
  }
  const std::string number(Trim(row.AsString("Parameters_1")));
  const std::string first_text(Trim(row.AsString("Parameters_2")));
  const std::string last_text(Trim(row.AsString("Parameters_3")));
  if (number.empty() || first_text.empty() || last_text.empty()) {
    error = kMissing;
    return std::nullopt;
  }
  TMatchRequest request;
  request.company = row.AsString("Company");
  std::optional<TDateTime> first = bank_statements::QueueDay(first_text);
  std::optional<TDateTime> last = bank_statements::QueueDay(last_text);
  if (!first || !last) {
    // Names the first day that cannot be read: if both are bad, the text shown is that of
    // Parameters_2.
    error = bank_statements::BadDateText(first ? last_text : first_text);
    return std::nullopt;
  }
  request.first = *first;
  request.last = *last;
  std::optional<bank_statements::TOurAccount> account =
      bank_statements::FindOurAccount(db, number, request.company, kTagContact);
  if (!account) {
    error = kNoAccount;
    return std::nullopt;
  }
  request.account_id = account->id;
  return request;
}

// Serves both row queries because they use the same placeholders; another query passed here needs
// *currentid*, *firstday* and *lastday* too.
void OpenRows(TZRKUserSession& db, TQuery& rows, const TMatchRequest& request, std::string_view sql,
              std::string_view tag) {
  statements::Open(db, rows, sql, tag, request.account_id,
                   {Param("firstday", bank_statements::SqlDay(request.first)),
                    Param("lastday", bank_statements::SqlDay(request.last))});
}

// Whether a rule of treasury_contacts_accounts recognises a movement.
bool RuleMatches(const TDataset& rule, std::string_view description, std::string_view document) {
  // A rule with a blank column does not catch every movement, because Contains never matches an
  // empty part. The same holds for the account and the tags below.
  if (Contains(description, Trim(rule.AsString("Description")))) return true;
  // Kept in a named string because Trim returns a view into it; a view of the temporary would
  // dangle on the next line. The tags below are held the same way.
  const std::string account_text = rule.AsString("Account_Number");
  const std::string_view account = Trim(account_text);
  if (Contains(description, account) || Contains(document, account)) return true;
  const std::string tags_text = rule.AsString("Tags");
  const std::string_view tags = Trim(tags_text);
  // Without a comma the whole text is one tag, blanks inside it included.
  if (tags.find(',') == std::string_view::npos) return Contains(document, tags) || Contains(description, tags);
  for (const std::string& item : SplitByDelimiters(tags, ","))
    if (Contains(document, item) || Contains(description, item)) return true;
  return false;
}

TCurrency Amount(const TDataset& row, std::string_view field) { return NoNullNumber(row.FieldByName(field)).AsCurrency(); }

// Asked for each row just before the invoice search, so it also sees links written by a matcher
// that ran earlier in the same request.
bool HasLink(TZRKUserSession& db, const std::string& statement_id) {
  TQuery link;
  statements::Open(db, link, kSelectLink, kTagDocuments, statement_id);
  return !link.IsEmpty();
}

void WriteLink(TZRKUserSession& db, const TDataset& row, const std::string& document_id, const std::string& company) {
  // The sum gives the amount of whichever side is filled: a deposit of 0 and a withdrawal of
  // 250.00 clear 250.00.
  statements::Insert(db, "treasury_bank_statement_link",
                     {{"Id", db.NewId10()},
                      {"purchases_sales_id", document_id},
                      {"Treasury_Bank_Statement_Id", row.AsString("Id")},
                      {"Clearing_Amount", Amount(row, "Deposit") + Amount(row, "Withdrawal")},
                      {"Status", 0},
                      {"Company", company}});
}

// The first two use the document type, and the contact, that the contact rules write to the row;
// AmountAlone takes rows that have no contact.
enum class TMatcher { ContactAndAmount, ContactAndNumber, AmountAlone };

// One document matcher over the open rows of the request.
std::string MatchDocuments(TZRKUserSession& db, const std::string& process_id, TMatcher matcher) {
  std::string error;
  std::optional<TMatchRequest> request = ReadMatchRequest(db, process_id, error);
  if (!request) return error;
  TTransactionGuard unit(db);
  TQuery rows;
  OpenRows(db, rows, *request, kSelectOpenRows, kTagDocuments);
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string type = rows.AsString("Type_Doc");
    const std::string contact = rows.AsString("Customer_Supplier_Contact_Legal_Entity_Id");
    // The base text ends in AND, so exactly one of the three tails has to follow. Each branch
    // below appends one or skips the row.
    std::string sql(kOpenDocuments);
    TSqlParams params{Param("doccompany", request->company), Param("contact", contact)};
    if (matcher == TMatcher::AmountAlone) {
      // Only withdrawals of rows without a contact are tried by amount, and only against documents
      // of type PI. Rows with a contact are left to the other two matchers.
      if (!contact.empty() || Amount(rows, "Withdrawal") <= TCurrency()) continue;
      sql += kByAmount;
      params.push_back(Param("typecode", "PI"));
      params.push_back(Param("amount", Amount(rows, "Withdrawal").ToText()));
    } else {
      if (type.empty()) continue;
      params.push_back(Param("typecode", type));
      if (matcher == TMatcher::ContactAndAmount) {
        // The type decides the side to compare: SI is looked up by the deposit, any other type by
        // the withdrawal. A null amount skips the row.
        const Value& amount = rows.FieldByName(type == "SI" ? "Deposit" : "Withdrawal");
        if (amount.IsNull()) continue;
        sql += kByContactAndAmount;
        params.push_back(Param("amount", amount.AsCurrency().ToText()));
      } else {
        const std::string document = rows.AsString("Document");
        std::optional<int64_t> number = ParseInteger(Trim(document));
        // [Number] is compared without quotes, so only text that parses as a whole number goes on,
        // and it is written back from the integer. Zero counts as no number.
        if (!number || *number == 0) continue;
        sql += kByContactAndNumber;
        params.push_back(Param("number", std::to_string(*number)));
      }
    }
    const std::string statement_id = rows.AsString("Id");
    // Keeps a row from getting a second link, both on a repeated request and when a later matcher
    // would find another invoice.
    if (HasLink(db, statement_id)) continue;
    TQuery documents;
    statements::Open(db, documents, sql, kTagDocuments, {}, params);
    // No record, or two for an ambiguous number, leaves the row without a link, open to the next
    // matcher.
    if (documents.RecordCount() == 1) WriteLink(db, rows, documents.AsString("Id"), request->company);
  }
  unit.Commit();
  return "OK";
}

}  // namespace

std::string TProcessTreasury::Treasury_Statement_Contact(const std::string& Process_Id) {
  TZRKUserSession& db = session();
  std::string error;
  std::optional<TMatchRequest> request = ReadMatchRequest(db, Process_Id, error);
  if (!request) return error;
  TTransactionGuard unit(db);
  TQuery rules;
  statements::Open(db, rules, kSelectRules, kTagContact, {}, {Param("rulecompany", request->company)});
  TQuery rows;
  OpenRows(db, rows, *request, kSelectOpenRows, kTagContact);
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string description_text = rows.AsString("Description");
    const std::string document_text = rows.AsString("Document");
    const std::string_view description = Trim(description_text);
    const std::string_view document = Trim(document_text);
    for (rules.First(); !rules.Eof(); rules.Next()) {
      if (!RuleMatches(rules, description, document)) continue;
      // Any withdrawal other than zero makes the row a PI; everything else becomes SI, including a
      // row with both amounts at zero.
      const bool withdrawal = Amount(rows, "Withdrawal") != TCurrency();
      statements::Update(db, "treasury_bank_statement", rows.AsString("Id"),
                         {{"Customer_Supplier_Contact_Legal_Entity_Id", rules.AsString("Contact_Id")},
                          {"Type_Doc", withdrawal ? "PI" : "SI"}});
      // The first rule that matches wins, in the order the query returned them; later rules are
      // not looked at for this row.
      break;
    }
  }
  // Must follow the loop above, because the matchers read the rows again with the contact and type
  // just written. They go from contact with amount, to contact with number, to amount alone, and a
  // row linked by one is skipped by the next.
  Treasury_Statement_Contact_Documents(Process_Id);
  Treasury_Statement_Reference_Documents(Process_Id);
  Treasury_Statement_Amount_Documents(Process_Id);
  unit.Commit();
  return "OK";
}

std::string TProcessTreasury::Treasury_Statement_Contact_Documents(const std::string& Process_Id) {
  return MatchDocuments(session(), Process_Id, TMatcher::ContactAndAmount);
}

std::string TProcessTreasury::Treasury_Statement_Reference_Documents(const std::string& Process_Id) {
  return MatchDocuments(session(), Process_Id, TMatcher::ContactAndNumber);
}

std::string TProcessTreasury::Treasury_Statement_Amount_Documents(const std::string& Process_Id) {
  return MatchDocuments(session(), Process_Id, TMatcher::AmountAlone);
}

std::string TProcessTreasury::Treasury_Calc_Balance_Statement(const std::string& Process_Id) {
  TZRKUserSession& db = session();
  try {
    TQuery row;
    if (!statements::ReadProcessRow(db, row, Process_Id, kTagProcess)) return "Error: *database*.[process] No recs";
    const std::string company = row.AsString("Company");
    auto amount = [&](std::string_view field) {
      const std::string text = row.AsString(field);
      std::optional<double> number = ReadRegionalNumber(Trim(text));
      // Caught at the end of this method: a text of "abc" is answered as "Error: except 'abc' is
      // not a valid floating point value".
      if (!number) throw std::invalid_argument("'" + text + "' is not a valid floating point value");
      return TCurrency::FromDouble(*number);
    };
    const TCurrency opening = amount("Parameters_4");
    const TCurrency closing = amount("Parameters_5");
    const std::string first_text(Trim(row.AsString("Parameters_2")));
    const std::string last_text(Trim(row.AsString("Parameters_3")));

    std::optional<bank_statements::TOurAccount> account =
        bank_statements::FindOurAccount(db, Trim(row.AsString("Parameters_1")), company, kTagProcess);
    std::string result;
    // The two texts are collected, so a request with an unknown account and an empty day gets both
    // in one answer.
    if (!account) result += kNoAccount;
    if (first_text.empty() || last_text.empty()) result += kBalanceMissing;
    if (!result.empty()) return result;
    std::optional<TDateTime> first = bank_statements::QueueDay(first_text);
    if (!first) return bank_statements::BadDateText(first_text);
    std::optional<TDateTime> last = bank_statements::QueueDay(last_text);
    if (!last) return bank_statements::BadDateText(last_text);

    TMatchRequest request{company, account->id, *first, *last};
    TQuery rows;
    OpenRows(db, rows, request, kSelectRangeRows, kTagBalance);
    TCurrency running = opening;
    for (rows.First(); !rows.Eof(); rows.Next()) running += Amount(rows, "Deposit") - Amount(rows, "Withdrawal");
    // Nothing has been written at this point, so a mismatch leaves the stored balances as they
    // were.
    if (running != closing) return std::string(kBalanceMismatch);

    TTransactionGuard unit(db);
    // The second pass starts again from the opening balance and needs the same row order as the
    // query gave.
    running = opening;
    for (rows.First(); !rows.Eof(); rows.Next()) {
      running += Amount(rows, "Deposit") - Amount(rows, "Withdrawal");
      statements::Update(db, "treasury_bank_statement", rows.AsString("Id"), {{"Balance", running}});
    }
    unit.Commit();
    return "OK";
  } catch (const std::exception& e) {
    return std::string("Error: except ") + e.what();
  }
}

}  // namespace brulon
