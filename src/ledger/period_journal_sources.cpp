#include "ledger/period_journal_sources.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "base/numbers.h"
#include "base/strings.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {

namespace {

// A journal of the company and period still waiting for its posting (new or
// validated), by its own period or, while still new, by its batch's.
constexpr std::string_view kSelectJournalAwaitingPosting =
    "SELECT m.Id FROM *database*.gl_journals_master m LEFT JOIN *database*.gl_batches b ON b.Id = m.Id_Batch "
    "WHERE m.Company = '*periodcompany*' AND m.Status IN (10, 11) AND (((m.Year + 0) = *periodyear* AND "
    "(m.Month + 0) = ('*periodmonth*' + 0)) OR (m.Status = 10 AND (b.Year + 0) = *periodyear* AND "
    "(b.Month + 0) = ('*periodmonth*' + 0))) LIMIT 1";
// The rows whose journals are still to be made, of the company and period:
// documents at a status their posting takes (an invoice at 10 waits for its
// stamp, not for its posting), treasury documents the treasury posting
// takes, and due depreciation entries.
constexpr std::string_view kSelectDocumentAwaitingPosting =
    "SELECT Id FROM *database*.purchases_sales_master WHERE Company = '*periodcompany*' "
    "AND YEAR(DateTime) = *periodyear* AND MONTH(DateTime) = ('*periodmonth*' + 0) AND "
    "((Type_Code IN ('SS', 'PR', 'PO', 'PI', 'PC') AND Status IN (10, 11, 12, 15, 71)) OR "
    "(Type_Code IN ('SI', 'SC') AND Status IN (11, 12, 13, 14, 16, 74)) OR (Type_Code = 'SO' AND Status IN (10, 15)) "
    "OR (Type_Code IN ('SQ', 'PQ') AND Status = 10)) LIMIT 1";
constexpr std::string_view kSelectTreasuryAwaitingPosting =
    "SELECT Id FROM *database*.treasury_master WHERE Company = '*periodcompany*' AND Type_Code IN ('TrCo', 'TrPa') "
    "AND Status IN (10, 11, 71, 15) AND YEAR(DateTime) = *periodyear* AND MONTH(DateTime) = ('*periodmonth*' + 0) "
    "LIMIT 1";
// Received CFDIs waiting to be made into their documents, whose journals the
// postings make later: by the CFDI's date, which the document takes (the
// row's own, else the Fecha of its XML: the first attribute of that name, the
// voucher's, as the stamp's is FechaTimbrado).
constexpr std::string_view kSelectCfdiAwaitingDocument =
    "SELECT Id FROM (SELECT Id, COALESCE(DATE(DateTime), CAST(SUBSTRING(XML, NULLIF(LOCATE('Fecha=\"', XML), 0) + 7, "
    "10) AS DATE)) AS Day FROM *database*.electronic_invoice WHERE Company = '*periodcompany*' AND Status = 71 "
    "AND Type_Code IN ('ECfdi32In', 'ECfdi33In', 'ECfdi40In', 'ECfdi33InR', 'ECfdi40InR', 'ECfdi33Eg', 'ECfdi40Eg', "
    "'ECfdi33EgR', 'ECfdi40EgR')) c WHERE YEAR(c.Day) = *periodyear* AND MONTH(c.Day) = ('*periodmonth*' + 0) "
    "LIMIT 1";
constexpr std::string_view kSelectDepreciationAwaitingPosting =
    "SELECT Id FROM *database*.fixed_assets_depreciation_amortization WHERE Company = '*periodcompany*' "
    "AND Status = 10 AND Depreciation_Amortization_Type = 'LRA' AND Date <= NOW() AND YEAR(Date) = *periodyear* "
    "AND MONTH(Date) = ('*periodmonth*' + 0) LIMIT 1";
// Paychecks whose journals were asked for (71), by the paycheck's date, which
// the payroll script books them on.
constexpr std::string_view kSelectPaycheckAwaitingJournals =
    "SELECT Id FROM *database*.payroll_paychecks_master WHERE Company = '*periodcompany*' AND Status = 71 "
    "AND YEAR(DateTime) = *periodyear* AND MONTH(DateTime) = ('*periodmonth*' + 0) LIMIT 1";
// The utility requests that make journals, pending at a status the
// utilities queue takes: a paycheck's journals (by the paycheck it names), the
// journals of a bank account's commissions, interest or withdrawals (by the
// statement lines of the period at the status the request posts), and a
// year's journals copied from another database (by the year; the copy
// replaces the journals of every company of the database).
constexpr std::string_view kSelectPayrollJournalRequest =
    "SELECT p.Id FROM *database*.process p JOIN *database*.payroll_paychecks_master m ON m.Company = p.Company "
    "AND m.Number = (TRIM(p.Parameters_1) + 0) WHERE p.Process_Type = 'Utils' AND p.Status BETWEEN 10 AND 13 "
    "AND p.Parameters_0 = 'CreatePayRollJournal' AND p.Company = '*periodcompany*' AND m.Status NOT IN (72, 75) "
    "AND YEAR(m.DateTime) = *periodyear* AND MONTH(m.DateTime) = ('*periodmonth*' + 0) LIMIT 1";
constexpr std::string_view kSelectStatementJournalRequest =
    "SELECT p.Id FROM *database*.process p JOIN *database*.treasury_our_account a "
    "ON a.Account_Number = TRIM(p.Parameters_1) AND a.Company = p.Company JOIN *database*.treasury_bank_statement s "
    "ON s.Bank_Account_Id = a.Id AND s.Status = CASE p.Parameters_0 WHEN 'Treasury_Commissions' THEN 11 "
    "WHEN 'Treasury_Interest_Income' THEN 12 ELSE 13 END WHERE p.Process_Type = 'Utils' "
    "AND p.Status BETWEEN 10 AND 13 AND p.Parameters_0 IN ('Treasury_Commissions', 'Treasury_Interest_Income', "
    "'Treasury_Investment_WithDrawal') AND s.Company = '*periodcompany*' AND YEAR(s.DateTime) = *periodyear* "
    "AND MONTH(s.DateTime) = ('*periodmonth*' + 0) LIMIT 1";
constexpr std::string_view kSelectJournalCopyRequest =
    "SELECT Id FROM *database*.process WHERE Process_Type = 'Utils' AND Status BETWEEN 10 AND 13 "
    "AND Parameters_0 = 'CopyJournals' AND (TRIM(Parameters_1) + 0) = *periodyear* LIMIT 1";
// The multi-currency rows that make journals: an exchange fluctuation of a
// month (AAAAMM), booked in it and reversed in the next; an approved
// revaluation of documents, of the month of its request; an account
// revaluation of its year and month, before or after its computation.
constexpr std::string_view kSelectFluctuationAwaitingJournals =
    "SELECT Id FROM *database*.process WHERE Process_Type IN ('GLFCxC', 'GLFCxP') AND Status = 10 "
    "AND Company = '*periodcompany*' AND (LEFT(Parameters_0, 4) * 12 + SUBSTRING(Parameters_0, 5, 2)) - "
    "(*periodyear* * 12 + ('*periodmonth*' + 0)) IN (0, -1) LIMIT 1";
constexpr std::string_view kSelectRevaluationAwaitingJournals =
    "SELECT r.Id FROM *database*.documents_exchanges_rates_master r JOIN *database*.process p ON p.Id = r.Process_Id "
    "WHERE r.Company = '*periodcompany*' AND r.Status = 10 AND (p.Parameters_1 + 0) = *periodyear* "
    "AND (p.Parameters_2 + 0) = ('*periodmonth*' + 0) LIMIT 1";
constexpr std::string_view kSelectAccountRevaluationAwaitingJournals =
    "SELECT Id FROM *database*.gl_revaluation_master WHERE Company = '*periodcompany*' AND Status IN (10, 12) "
    "AND Year = *periodyear* AND Month = ('*periodmonth*' + 0) LIMIT 1";
// The rows that bring journals from outside: staged journals of a month to
// export (external auxiliaries, the Falbrook export steps), and an import of
// journals from a spreadsheet, whose periods only its file tells, so it holds
// every period of its company.
constexpr std::string_view kSelectJournalExportAwaiting =
    "SELECT Id FROM *database*.process WHERE Status = 10 AND Company = '*periodcompany*' "
    "AND ((Process_Type = 'Addons' AND Parameters_0 = 'APPLY_EXTERNALS_AUXILIARIES') "
    "OR Process_Type IN ('FLB_GLTit', 'FLB_GLTit2', 'FLB_GLTit3', 'FLB_GLTit4')) "
    "AND (Parameters_1 + 0) = *periodyear* AND (Parameters_2 + 0) = ('*periodmonth*' + 0) LIMIT 1";
// A cancellation of an invoice of the period not settled yet (requested,
// pending at the PAC or the authority, cancelled but its documents not yet
// updated): the document's reversal journal comes once it settles.
constexpr std::string_view kSelectCancellationAwaitingSettlement =
    "SELECT c.Id FROM *database*.electronic_invoice_cancel c JOIN *database*.electronic_invoice e "
    "ON e.Id = c.Electronic_Invoice_Id WHERE c.Status IN (10, 11, 12) AND c.Company = '*periodcompany*' "
    "AND e.DateTime >= '*periodfirst*' AND e.DateTime < '*periodnext*' LIMIT 1";
// A renumbering of the period still to run: what reads the numbers of the
// period's journals waits for it.
constexpr std::string_view kSelectRenumberingAwaiting =
    "SELECT Id FROM *database*.process WHERE Process_Type = 'Utils' AND Status BETWEEN 10 AND 13 "
    "AND Parameters_0 = 'GLRenumbering' AND Company = '*periodcompany*' AND (TRIM(Parameters_1) + 0) = *periodyear* "
    "AND (TRIM(Parameters_2) + 0) = ('*periodmonth*' + 0) LIMIT 1";
constexpr std::string_view kSelectJournalImportAwaiting =
    "SELECT Id FROM *database*.process WHERE Process_Type = 'Layout_GLJ' AND Status = 10 "
    "AND Company = '*periodcompany*' LIMIT 1";

// A kind of row that holds a period: how to find one, how to name it, and
// the dispatch row whose process brings its journals (empty: several may).
struct TSource {
  std::string_view sql;
  std::string_view what;
  std::string_view producer;
};

// The first of `sources` that finds a row, named by its text and the row's Id.
std::string FirstFound(TZRKUserSession& db, std::span<const TSource> sources, std::string_view company, int64_t year,
                       std::string_view month, std::string_view tag, std::string* producer) {
  using statements::Param;
  // The period's first day and the next period's, for a range of a date
  // column that its index can serve.
  const int64_t month_number = std::clamp<int64_t>(ParseInteger(Trim(month)).value_or(1), 1, 12);
  char first[16], next[16];
  std::snprintf(first, sizeof first, "%04lld-%02lld-01", static_cast<long long>(year),
                static_cast<long long>(month_number));
  std::snprintf(next, sizeof next, "%04lld-%02lld-01", static_cast<long long>(month_number == 12 ? year + 1 : year),
                static_cast<long long>(month_number == 12 ? 1 : month_number + 1));
  const TSqlParams params{Param("periodcompany", std::string(company)), Param("periodyear", std::to_string(year)),
                          Param("periodmonth", std::string(month)), Param("periodfirst", first),
                          Param("periodnext", next)};
  for (const TSource& source : sources) {
    TQuery found;
    statements::Open(db, found, source.sql, tag, {}, params);
    if (found.IsEmpty()) continue;
    if (producer) *producer = source.producer;
    return std::string(source.what) + found.AsString("Id");
  }
  if (producer) producer->clear();
  return {};
}

}  // namespace

std::string PendingJournalSource(TZRKUserSession& db, std::string_view company, int64_t year, std::string_view month,
                                 std::string_view tag, std::string* producer) {
  // The journals' numbers too: a renumbering of the period still to run
  // would change them after they were read.
  static constexpr TSource kUnposted[] = {
      {kSelectJournalAwaitingPosting, "the posting of journal ", "TProcessGLEntryJournals"},
      {kSelectRenumberingAwaiting, "the renumbering ", "TProcessUtilities"}};
  if (std::string found = FirstFound(db, kUnposted, company, year, month, tag, producer); !found.empty()) return found;
  return JournalStillToBeMade(db, company, year, month, tag, producer);
}

std::string JournalStillToBeMade(TZRKUserSession& db, std::string_view company, int64_t year, std::string_view month,
                                 std::string_view tag, std::string* producer) {
  // A document's posting depends on its kind, and the journal exports on
  // their add-ons: no one process is named for them.
  static constexpr TSource kToBeMade[] = {
      {kSelectDocumentAwaitingPosting, "the posting of document ", ""},
      {kSelectTreasuryAwaitingPosting, "the posting of treasury document ", "TProcessTreasury"},
      {kSelectCancellationAwaitingSettlement, "the cancellation ", "TProcessCfdiCancel"},
      {kSelectCfdiAwaitingDocument, "the document of received CFDI ", "TProcessCFDIs_to_SI_PI"},
      {kSelectDepreciationAwaitingPosting, "the posting of depreciation entry ", "TProcessFixedAssetsItems"},
      {kSelectPaycheckAwaitingJournals, "the journals of paycheck ", "TProcessPayroll"},
      {kSelectPayrollJournalRequest, "the payroll journal request ", "TProcessUtilities"},
      {kSelectStatementJournalRequest, "the bank statement journals of request ", "TProcessUtilities"},
      {kSelectJournalCopyRequest, "the journal copy ", "TProcessUtilities"},
      {kSelectFluctuationAwaitingJournals, "the exchange fluctuation ", "TProcessMultiCurrencies"},
      {kSelectRevaluationAwaitingJournals, "the journal of document revaluation ", "TProcessMultiCurrencies"},
      {kSelectAccountRevaluationAwaitingJournals, "the journal of account revaluation ", "TProcessMultiCurrencies"},
      {kSelectJournalExportAwaiting, "the journal export ", ""},
      {kSelectJournalImportAwaiting, "the journal import ", "TProcessImportLayout"},
  };
  return FirstFound(db, kToBeMade, company, year, month, tag, producer);
}

}  // namespace brulon
