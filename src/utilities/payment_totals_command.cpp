// Paid totals of posted purchase or sales documents, rebuilt from the lines
// of approved treasury documents, in four stages kept in the queue row's
// Status: mark the documents (10), recompute them 1000 a call (11), mark the
// credit notes (12), recompute them (13), done (70).
#include <map>
#include <stdexcept>
#include <vector>

#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_dates.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TProcessUtilities.ApplyPP_to_PI";
constexpr int kBatch = 1000;
constexpr std::string_view kNoType = "Error: Falta el tipo de documento";

// The credit-note type of the same side; empty when the type has none.
std::string CreditType(const std::string& type) {
  if (type == "PI" || type == "PR") return "PC";
  if (type == "SI" || type == "SS") return "SC";
  return "";
}

TCurrency Amount(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return value.IsNull() ? TCurrency() : value.AsCurrency();
}

void SetRowStatus(TZRKUserSession& session, const std::string& id, int status) {
  Update(session, "process", id, {{"Status", status}});
}

// The row's end: the reason a stage left on the row (a failure the next
// cycle got past) does not stay on a row that ended well.
void EndRow(TZRKUserSession& session, const std::string& id) {
  Update(session, "process", id, {{"Status", 70}, {"Last_Status_Info", Value()}});
}

// Recomputes up to kBatch documents marked `mark`; false when none was left.
// Credit notes count every treasury amount at its document's rate; invoices
// count amounts of their own currency as they are.
bool RecomputeBatch(TZRKUserSession& session, const std::string& company, int mark, bool credit_notes) {
  TQuery documents{std::string(kTag)};
  Open(session, documents,
       "SELECT [Id], [Currency_Id], [Total_Amount], [Treasury_Paid_Off_User_Overwrite] FROM "
       "*database*.[purchases_sales_master] WHERE [Company] = '*company*' AND [Status_Process] = *mark* "
       "ORDER BY [Id] LIMIT 1000",
       kTag, {}, {{"*company*", company}, {"*mark*", std::to_string(mark)}});
  if (documents.IsEmpty()) return false;
  const std::string link = credit_notes ? "Credit_Note_Id" : "Purchases_Sales_Id";
  // The counting lines of the whole batch in one read, in the order a
  // document's lines are added. STRAIGHT_JOIN: the batch drives, each
  // document finding its lines by their index; left to itself the server
  // may walk every treasury line of the company.
  TQuery lines{std::string(kTag)};
  Open(session, lines,
       "SELECT d.[" + link + "] AS [Document], d.[Amount], m.[Currency_Id], m.[Currency_Exchange] FROM "
       "(SELECT [Id] FROM *database*.[purchases_sales_master] WHERE [Company] = '*company*' AND "
       "[Status_Process] = *mark* ORDER BY [Id] LIMIT 1000) p STRAIGHT_JOIN *database*.[treasury_detail] d "
       "ON d.[" + link + "] = p.[Id] STRAIGHT_JOIN *database*.[treasury_master] m ON m.[Id] = d.[Treasury_Id] "
       "WHERE d.[Company] = '*company*' AND m.[Status] > 10 AND m.[Status] < 75 ORDER BY d.[Id]",
       kTag, {}, {{"*company*", company}, {"*mark*", std::to_string(mark)}});
  std::map<std::string, std::vector<size_t>> lines_of;
  size_t index = 0;
  for (lines.First(); !lines.Eof(); lines.Next(), ++index) lines_of[lines.AsString("Document")].push_back(index);

  TTransactionGuard unit(session);
  for (documents.First(); !documents.Eof(); documents.Next()) {
    const std::string id = documents.AsString("Id");
    TCurrency paid;
    for (size_t line : lines_of[id]) {
      lines.SetRecNo(line + 1);
      TCurrency rate = Amount(lines, "Currency_Exchange");
      if (!credit_notes && lines.AsString("Currency_Id") == documents.AsString("Currency_Id"))
        rate = TCurrency::FromRaw(10000);
      paid += Amount(lines, "Amount") * rate;
    }
    // One whole unit of the document's currency is the tolerance.
    const bool paid_off = paid + TCurrency::FromRaw(10000) >= Amount(documents, "Total_Amount") ||
                          NoNullNumber(documents.FieldByName("Treasury_Paid_Off_User_Overwrite")).AsInteger() == 1;
    Update(session, "purchases_sales_master", id,
           {{"Treasury_Paid_Payments", paid}, {"Treasury_Paid_Off", paid_off ? 1 : 0}, {"Status_Process", 70}});
  }
  unit.Commit();
  return true;
}

}  // namespace

std::string TProcessUtilities::ApplyPP_to_PI(const std::string& ACompany, const std::string& ATypeCode, int AStatus,
                                             const std::string& AId, const std::string& AFromDate,
                                             const std::string& AToDate) {
  TZRKUserSession& db = session();
  auto fail = [&](const std::string& message) {
    CheckRowEnd(FinishQueueRowWithStatus(db, AId, QueueStatus::Error, message));
    return message;
  };
  if (Trim(ATypeCode).empty()) return fail(std::string(kNoType));
  // Without both dates the documents since 1 January 2017 are taken.
  std::string from = "2017-01-01", to;
  if (!Trim(AFromDate).empty() && !Trim(AToDate).empty()) {
    auto first = ReadCommandDate(AFromDate);
    if (!first) return fail(InvalidDateMessage(AFromDate));
    auto last = ReadCommandDate(AToDate);
    if (!last) return fail(InvalidDateMessage(AToDate));
    from = DateTimeToText(*first).substr(0, 10);
    to = DateTimeToText(*last).substr(0, 10);
  }
  const std::string credit_type = CreditType(ATypeCode);
  int status = AStatus;
  try {
    if (status == 10) {
      SetRowStatus(db, AId, status = 11);
      TSqlParams params{{"*company*", ACompany}, {"*type*", ATypeCode}, {"*from*", from}};
      std::string sql =
          "UPDATE *database*.[purchases_sales_master] SET [Status_Process] = 11 WHERE [Company] = '*company*' AND "
          "[Type_Code] = '*type*' AND [Status] >= 70 AND [DateTime] >= '*from*'";
      if (!to.empty()) {
        sql += " AND [DateTime] < '*to*' + INTERVAL 1 DAY";
        params.push_back({"*to*", to});
      }
      Exec(db, sql, params);
    }
    if (status == 11) {
      if (RecomputeBatch(db, ACompany, 11, false)) return "OK";
      // A type without credit notes is done: stages 3 and 4 would replace
      // these figures with credit-note sums.
      if (credit_type.empty()) {
        EndRow(db, AId);
        return "OK";
      }
      SetRowStatus(db, AId, status = 12);
    }
    if (status == 12) {
      SetRowStatus(db, AId, status = 13);
      Exec(db,
           "UPDATE *database*.[purchases_sales_master] SET [Status_Process] = 13 WHERE [Company] = '*company*' AND "
           "[Type_Code] = '*type*' AND [Status] >= 70",
           {{"*company*", ACompany}, {"*type*", credit_type}});
    }
    if (status == 13) {
      if (RecomputeBatch(db, ACompany, 13, true)) return "OK";
      EndRow(db, AId);
    }
  } catch (const std::exception& error) {
    // The row keeps the stage it reached and is resumed next cycle.
    Update(db, "process", AId, {{"Last_Status_Info", std::string(error.what())}});
    return error.what();
  }
  return "OK";
}

}  // namespace brulon
