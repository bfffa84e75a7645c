// Exchange differences of the open foreign-currency invoices of a month: each
// invoice revalued from the rate it was last carried at to the month's
// closing rate, and each of its payments giving the difference between the
// rate it was last carried at and the closing rate.
#include <map>
#include <stdexcept>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "econta/currency_rates.h"
#include "econta/multi_currencies.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TprocessMultiCurrencies.Calculate_Exchange_rate_loss";

// The documents open during the month: (a) not paid off by its end, or (b)
// paid off during it. Dates compare by day: any time of the month's last day
// is within it.
constexpr std::string_view kSelectDocuments =
    "SELECT [Id], [Number], [DateTime], [Currency_Id], [Currency_Exchange], [Total_Amount] FROM "
    "*database*.[purchases_sales_master] WHERE [Company] = '*company*' AND [Type_Code] = '*type*' AND [Status] "
    "BETWEEN 70 AND 74 AND [Currency_Id] <> '*local*' AND (([Treasury_Paid_Off] <> 1 AND [DateTime] < '*endnext*') OR "
    "([Treasury_Paid_Off] = 1 AND [DateTime] < '*first*' AND [Treasury_Paid_Last_Date] >= '*first*')) "
    "ORDER BY [Number], [Id]";
// The payments of every selected document in one read (the documents'
// conditions again), grouped by document afterwards.
constexpr std::string_view kSelectPayments =
    "SELECT d.[Purchases_Sales_Id] AS [Document_Id], t.[Id], t.[Type_Code], t.[Number], t.[DateTime], "
    "t.[Currency_Id], t.[Currency_Exchange], d.[Amount] FROM *database*.[treasury_detail] d JOIN "
    "*database*.[treasury_master] t ON t.[Id] = d.[Treasury_Id] JOIN *database*.[purchases_sales_master] p ON p.[Id] = "
    "d.[Purchases_Sales_Id] WHERE d.[Company] = '*company*' AND t.[Status] BETWEEN 11 AND 74 AND t.[DateTime] < "
    "'*endnext*' AND p.[Company] = '*company*' AND p.[Type_Code] = '*type*' AND p.[Status] BETWEEN 70 AND 74 AND "
    "p.[Currency_Id] <> '*local*' AND ((p.[Treasury_Paid_Off] <> 1 AND p.[DateTime] < '*endnext*') OR "
    "(p.[Treasury_Paid_Off] = 1 AND p.[DateTime] < '*first*' AND p.[Treasury_Paid_Last_Date] >= '*first*')) "
    "ORDER BY d.[Id]";

// The revaluation sits in a different column for each kind of line: the document line fills
// Current_Revaluation_amount, a payment line fills Revaluation_Amount, and the summary fills both,
// with the payments' sum in the first and the grand total in the second.
const std::vector<std::string> kLineColumns = {
    "Id", "Documents_Exchanges_Id", "Company", "Status", "Source_Type_Code", "Source_Number", "Source_Document_Date",
    "Source_Document_Id", "Document", "Source_Amount", "Source_Currency_Id", "Source_Currency_Description",
    "Source_Currency_Exchange", "Local_Amount", "This_Month", "Last_Currency_Exchange_Date", "Last_Currency_Exchange",
    "Current_Currency_Exchange_Date", "Current_Currency_Exchange", "Document_Amount", "Document_Currency_Id",
    "Document_Currency_Description", "Document_Currency_Exchange", "Current_Revaluation_amount", "Revaluation_Amount",
    "Last_Document_Balance", "Current_Treasury_Balance", "Current_Document_Balance"};

// A NULL amount or rate reads as zero, and zero is the value the missing-rate tests further down
// look for, so an invoice of the month with a NULL rate ends as an incomplete line.
TCurrency Amount(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return value.IsNull() ? TCurrency() : value.AsCurrency();
}

// NULL reads as 0, but both selections compare DateTime, so a row without a date does not reach
// this point through them.
TDateTime When(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return value.IsNull() ? 0 : value.AsDateTime();
}

// A line of the lines table, by column name.
class TLine {
 public:
  // Constructing a line already appends its row, and the setters then fill that row in place
  // through a reference. The lines below never overlap in lifetime, so no such reference is used
  // after a later Append.
  explicit TLine(TTableRows& rows) : rows_(rows), values_(rows.Append()) {}
  TLine& Set(std::string_view column, Value value) {
    values_[rows_.ColumnIndex(column)] = std::move(value);
    return *this;
  }

 private:
  TTableRows& rows_;
  std::vector<Value>& values_;
};

}  // namespace

// Reads company, type, year and month from the process row, then builds one master with, for each
// invoice, a document line, a line per payment and a summary. Failures come back as text instead
// of exceptions: Execute_Bulk turns that answer into the status of the process row.
std::string TprocessMultiCurrencies::Calculate_Exchange_rate_loss(const std::string& processId) {
  TZRKUserSession& db = session();
  try {
    TQuery request{std::string(kTag)};
    if (!ReadProcessRow(db, request, processId, kTag)) return "Error: No recs";
    const std::string company = request.AsString("Company");
    const std::string type = UpperCase(request.AsString("Parameters_0"));
    const std::string year_text = UpperCase(request.AsString("Parameters_1"));
    std::string month_text = UpperCase(request.AsString("Parameters_2"));
    // The padding shows in the error text below: month "3" with year "ABC" is reported as
    // '01/03/ABC'.
    if (month_text.size() == 1) month_text.insert(0, "0");
    if (type != "PI" && type != "SI") return "Error: Falta indicar parámetro (PI/SI)";
    const auto year = ParseInteger(year_text), month = ParseInteger(month_text);
    // Text that is not a number and a month that does not exist both end as an empty value, so the
    // single check that follows covers them.
    const auto days = year && month ? MonthDays(static_cast<int>(*year), static_cast<int>(*month)) : std::nullopt;
    if (!days) throw std::runtime_error("'01/" + month_text + "/" + year_text + "' is not a valid date");
    TCurrencyRates rates(db, company);
    const std::string local = rates.LocalCurrency();
    // Both selections leave out the local currency by comparing with this id, so they cannot run
    // without it. Like the returns above, this one comes before the master is inserted and leaves
    // nothing behind.
    if (local.empty()) return "Error: Falta indicar cuál es la moneda local ";

    // The request is one unit: a failure leaves no master and no lines.
    TTransactionGuard unit(db);
    // The id is drawn first because every line carries it in Documents_Exchanges_Id.
    const std::string master_id = db.NewId10();
    Insert(db, "documents_exchanges_rates_master",
           {{"Id", master_id}, {"Process_Id", processId}, {"Status", 0}, {"Company", company}});
    TQuery documents{std::string(kTag)};
    // The upper bound is the day after the month's end, compared with "less than": for March it is
    // 1 April, so an invoice of 31 March at 18:00 is still included.
    Open(db, documents, kSelectDocuments, kTag, {},
         {{"*company*", company}, {"*type*", type}, {"*local*", local}, {"*first*", DateTimeToText(days->first)},
          {"*endnext*", DateTimeToText(days->end + 1)}});
    TQuery payments{std::string(kTag)};
    // Takes the same values as the documents' selection. The two sets of conditions have to change
    // together, or an invoice would be revalued without its payments. Payments of earlier months
    // are read too, since only an upper date limit applies to them.
    Open(db, payments, kSelectPayments, kTag, {},
         {{"*company*", company}, {"*type*", type}, {"*local*", local}, {"*first*", DateTimeToText(days->first)},
          {"*endnext*", DateTimeToText(days->end + 1)}});
    // Maps each document id to the zero-based positions of its payments in the dataset, kept in
    // the order of the detail ids.
    std::map<std::string, std::vector<size_t>> payments_of;
    size_t index = 0;
    for (payments.First(); !payments.Eof(); payments.Next(), ++index)
      payments_of[payments.AsString("Document_Id")].push_back(index);
    TTableRows lines("documents_exchanges_rates_detail", kLineColumns);
    bool master_incomplete = false;
    for (documents.First(); !documents.Eof(); documents.Next()) {
      const std::string document_id = documents.AsString("Id");
      const std::string currency = documents.AsString("Currency_Id");
      const std::string document = type + documents.AsString("Number");
      const TDateTime document_date = When(documents, "DateTime");
      const TCurrency own_rate = Amount(documents, "Currency_Exchange");
      const TCurrency total = Amount(documents, "Total_Amount");
      // A zero from the rate lookup is treated as "no rate" throughout this loop.
      const TCurrency closing = rates.Rate(currency, days->end);
      bool incomplete = false;

      // The document line: closing rate minus the rate it was last carried at.
      const bool this_month = document_date >= days->first && document_date < days->end + 1;
      // For March, an invoice of 10 March is carried from that day at its own rate, while one of
      // 20 January is carried from the last day of February at that day's rate.
      const TDateTime last_date = this_month ? document_date : days->previous_end;
      const TCurrency last_rate = this_month ? own_rate : rates.Rate(currency, days->previous_end);
      const TCurrency document_local = total * own_rate;
      // Positive when the currency rose: 1000 carried at 17.00 with a closing rate of 17.50 gives
      // 17500 - 17000 = 500.
      const TCurrency document_revaluation = total * closing - total * last_rate;
      // A missing rate does not stop the run. The line is still written, with amounts computed
      // from a zero rate, and Status 9 marks it as not usable as it stands.
      const bool document_missing = last_rate == TCurrency() || closing == TCurrency();
      incomplete = incomplete || document_missing;
      TLine(lines)
          .Set("Id", db.NewId10()).Set("Documents_Exchanges_Id", master_id).Set("Company", company)
          .Set("Status", document_missing ? 9 : 0).Set("Source_Type_Code", type)
          .Set("Source_Number", documents.FieldByName("Number")).Set("Source_Document_Date", Value::DateTime(document_date))
          .Set("Source_Document_Id", document_id).Set("Document", document).Set("Source_Amount", total)
          .Set("Source_Currency_Id", currency).Set("Source_Currency_Description", rates.Code(currency))
          .Set("Source_Currency_Exchange", own_rate).Set("Local_Amount", document_local)
          .Set("This_Month", this_month ? 1 : 0).Set("Last_Currency_Exchange_Date", Value::DateTime(last_date))
          .Set("Last_Currency_Exchange", last_rate).Set("Current_Currency_Exchange_Date", Value::DateTime(days->end))
          .Set("Current_Currency_Exchange", closing).Set("Document_Amount", total).Set("Document_Currency_Id", currency)
          .Set("Document_Currency_Description", rates.Code(currency)).Set("Document_Currency_Exchange", own_rate)
          .Set("Current_Revaluation_amount", document_revaluation);

      // The payment lines: the rate each part was last carried at minus the
      // closing rate, on the part paid in the document's currency.
      TCurrency paid_local, paid_revaluation;
      // An invoice without payments gets an empty list from the map, so the loop is skipped and
      // both sums stay at zero.
      for (size_t payment : payments_of[document_id]) {
        // Record numbers start at 1 and the stored positions at 0.
        payments.SetRecNo(payment + 1);
        const TDateTime paid_on = When(payments, "DateTime");
        const TCurrency paid = Amount(payments, "Amount");
        const TCurrency payment_rate = Amount(payments, "Currency_Exchange");
        // The rate of the payment day is recorded on the line and checked for absence, but takes
        // no part in the revaluation.
        const TCurrency day_rate = rates.Rate(currency, paid_on);
        // Days are compared: a payment on the previous month's last day, at
        // any hour, belongs to the previous month.
        const bool paid_this_month = DateOf(paid_on) > days->previous_end;
        // Three cases: a payment before the month is carried at the previous month's closing rate,
        // a payment of the month on an invoice of the month at the invoice's rate, and a payment
        // of the month on an older invoice at the payment's own rate.
        TDateTime payment_last_date = days->previous_end;
        TCurrency payment_last_rate = rates.Rate(currency, days->previous_end);
        if (paid_this_month && this_month) payment_last_date = document_date, payment_last_rate = own_rate;
        else if (paid_this_month) payment_last_date = paid_on, payment_last_rate = payment_rate;
        const bool same_currency = payments.AsString("Currency_Id") == currency;
        // A payment in another currency counts as zero here, so it gives no revaluation, yet its
        // local amount still lowers the balance in the summary.
        const TCurrency in_document_currency = same_currency ? paid : TCurrency();
        const TCurrency local_amount = paid * payment_rate;
        // The sign is the reverse of the document line's, taking the paid part back out. With the
        // 1000 invoice above being an older one and 400 paid this month at 17.20, this gives 6880
        // - 7000 = -120. The summary is then 500 - 120 = 380: 300 on the open 600 and 80 realised
        // on the payment.
        const TCurrency revaluation = in_document_currency * payment_last_rate - in_document_currency * closing;
        const bool missing = day_rate == TCurrency() || payment_last_rate == TCurrency() || closing == TCurrency();
        incomplete = incomplete || missing;
        paid_local += local_amount;
        paid_revaluation += revaluation;
        TLine line(lines);
        line.Set("Id", db.NewId10()).Set("Documents_Exchanges_Id", master_id).Set("Company", company)
            .Set("Status", missing ? 9 : 0).Set("Source_Type_Code", payments.AsString("Type_Code"))
            .Set("Source_Number", payments.FieldByName("Number")).Set("Source_Document_Date", Value::DateTime(paid_on))
            .Set("Source_Document_Id", payments.AsString("Id")).Set("Document", document).Set("Source_Amount", paid)
            .Set("Source_Currency_Id", payments.AsString("Currency_Id"))
            .Set("Source_Currency_Description", rates.Code(payments.AsString("Currency_Id")))
            .Set("Source_Currency_Exchange", payment_rate).Set("Local_Amount", local_amount)
            .Set("This_Month", paid_this_month ? 1 : 0)
            .Set("Last_Currency_Exchange_Date", Value::DateTime(payment_last_date))
            .Set("Last_Currency_Exchange", payment_last_rate)
            .Set("Current_Currency_Exchange_Date", Value::DateTime(days->end)).Set("Current_Currency_Exchange", closing)
            .Set("Document_Currency_Id", currency).Set("Document_Currency_Description", rates.Code(currency))
            .Set("Document_Currency_Exchange", day_rate).Set("Revaluation_Amount", revaluation);
        // For a payment in another currency the column is left unset rather than written as zero.
        if (same_currency) line.Set("Document_Amount", paid);
      }

      // The summary: the open part's revaluation plus the realised difference.
      TLine(lines)
          .Set("Id", db.NewId10()).Set("Documents_Exchanges_Id", master_id).Set("Company", company)
          .Set("Status", incomplete ? 9 : 0).Set("Source_Type_Code", "RevD").Set("Source_Document_Id", document_id)
          .Set("Document", document).Set("Current_Currency_Exchange_Date", Value::DateTime(days->end))
          .Set("Last_Document_Balance", document_local).Set("Current_Treasury_Balance", paid_local)
          .Set("Current_Document_Balance", document_local - paid_local)
          .Set("Current_Revaluation_amount", paid_revaluation)
          .Set("Revaluation_Amount", document_revaluation + paid_revaluation);
      // One incomplete invoice is enough to mark the whole master.
      master_incomplete = master_incomplete || incomplete;
    }
    // The lines of all invoices are collected in memory and written together here, after the loop.
    const std::string inserted = lines.Insert(db, db.EntityDatabase());
    // Throwing leaves the block before Commit, so the master inserted earlier is not kept, and the
    // text reaches the caller through the handler below.
    if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
    // A complete master stays at 0. Execute_Bulk picks up masters at 10, so neither 0 nor 75 gets
    // a journal from that queue by itself. The answer is "OK" in both cases.
    if (master_incomplete) Update(db, "documents_exchanges_rates_master", master_id, {{"Status", 75}});
    unit.Commit();
    return "OK";
  } catch (const std::exception& error) {
    return "Error: " + std::string(error.what());
  }
}

}  // namespace brulon
