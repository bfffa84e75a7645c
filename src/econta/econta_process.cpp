// The electronic-accounting queues, and the chart of accounts and the trial
// balance documents.
#include "econta/econta_process.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/numbers.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "econta/balanza_binding.h"
#include "econta/catalogo_cuentas_binding.h"
#include "econta/econta_document.h"
#include "econta/econta_folios.h"
#include "econta/econta_journals.h"
#include "econta/econta_schema.h"
#include "econta/econta_uploads.h"
#include "ledger/period_journal_sources.h"

namespace brulon {

using econta::TEContaRequest;
using econta::TErrorMarks;
using statements::Param;

namespace {

constexpr std::string_view kTag = "TprocessSATeConta1_3";

// Ties the query that finds waiting rows to the method that handles them, so that Execute_Bulk can
// treat the queues alike.
struct TQueue {
  std::string_view sql;
  enum class Method { Catalog, Balance, Journals, Accounts, BalancesInbox, BalancesProcess, Folios } method;
};

// The array order is the running order within a cycle. Rows come from two tables, process and
// files_inbox; a new files_inbox queue must also be added to the inbox test in Execute_Bulk, or
// its failures would be written to the wrong table.
constexpr TQueue kQueues[] = {
    {"SELECT * FROM *database*.[process] WHERE [Process_Type]='SATCatCts1' AND [Status]=10", TQueue::Method::Catalog},
    {"SELECT * FROM *database*.[process] WHERE [Process_Type]='SATBalanz1' AND [Status]=10", TQueue::Method::Balance},
    {"SELECT * FROM *database*.[process] WHERE [Process_Type]='SATPoliza1' AND [Status]=10", TQueue::Method::Journals},
    {"SELECT * FROM *database*.[files_inbox] WHERE [Action]='SATUpdCC' AND [Status]=10", TQueue::Method::Accounts},
    {"SELECT * FROM *database*.[files_inbox] WHERE [Action]='SATUpdBC' AND [Status]=10",
     TQueue::Method::BalancesInbox},
    {"SELECT * FROM *database*.[process] WHERE [Process_Type]='SATUpTB' AND [Status]=10",
     TQueue::Method::BalancesProcess},
    {"SELECT * FROM *database*.[process] WHERE [Process_Type]='SATAuxFol1' AND [Status]=10", TQueue::Method::Folios},
};

// ---- what a request waits for ----

// What the request `row` of `method` waits for: the journal entries and the
// auxiliary folios of a period are built from its posted journals, so they
// wait while a journal of their company and period still waits for its
// posting, or a row whose journal is still to be made. The postings of
// documents, treasury and paychecks run before them in a cycle, so only one
// that could not be finished holds them; the depreciation, the utilities, the
// multi-currency rows, the imports and the exports run after them and hold
// them for one cycle. Empty when nothing holds the request.
std::string AwaitedInput(TZRKUserSession& db, TQueue::Method method, const TDataset& row, std::string& producer) {
  // The other methods get an empty answer and run at once.
  if (method != TQueue::Method::Journals && method != TQueue::Method::Folios) return {};
  // Parameters_0 holds the year and Parameters_1 the month, which is padded before the comparison.
  // The producer is filled through the pointer, for the note about the waiting row.
  return PendingJournalSource(db, row.AsString("Company"), LeadingWholeNumber(row.AsString("Parameters_0")),
                              econta::PaddedMonth(row.AsString("Parameters_1")), kTag, &producer);
}

// ---- chart of accounts ----

constexpr std::string_view kSelectAccounts =
    "SELECT a.Id AS AccounId, a.Account, a.Description, a.Grouper_Type, a.Level, a.Creditor, "
    "p.Account AS Parent, g.Codigo_agrupador "
    "FROM *database*.gl_accounts a "
    "LEFT JOIN *database*.gl_accounts p ON a.Parent_Account_Id = p.Id "
    "LEFT JOIN *globaldatabase*.sat_cuentas_codigos_agrupadores g ON g.Id = a.Grouper_Id "
    "WHERE a.Company = '*econtacompany*' AND a.InActive_Record <> 1 AND (a.Account <> '' OR a.Description <> '') "
    "ORDER BY a.Account";
// One row per distinct grouper; the other columns come from any row of the
// group, as the gateway's SQL mode allows.
constexpr std::string_view kSelectExtraGroupers =
    "SELECT e.Grouper_Id, s.Grouper FROM *database*.gl_accounts_grouper_exception e "
    "LEFT JOIN *database*.sat_cuentas_codigos_agrupadores s ON s.Id = e.Grouper_Id "
    "WHERE e.Account_Id = '*accountid*' AND e.Company = '*econtacompany*' GROUP BY s.Grouper ORDER BY s.Grouper";
// Turns one extra grouper Id into its code, within the company. It may find no row, which the
// chart then marks as a missing code.
constexpr std::string_view kSelectExtraCode =
    "SELECT Codigo_agrupador FROM *database*.sat_cuentas_codigos_agrupadores "
    "WHERE Id = '*grouperid*' AND Company = '*econtacompany*'";

// Starts with a space because it is appended to the account's description.
constexpr std::string_view kLevelZero = " *Error* Nivel 0";

// ---- trial balance ----

constexpr std::string_view kBalanceRows =
    "SELECT tb.Account, tb.Exception_Grouper_Id, tb.Beginning_Balance, tb.Debits, tb.Credits, tb.Ending_Balance, "
    "a.Account AS Account_Number, a.Creditor AS Account_Creditor, g.Codigo_agrupador AS Grouper "
    "FROM *database*.trial_balances tb "
    "LEFT JOIN *database*.gl_accounts a ON a.Id = tb.Account "
    "LEFT JOIN *globaldatabase*.sat_cuentas_codigos_agrupadores g ON g.Id = tb.Exception_Grouper_Id "
    "WHERE tb.Trial_Balance_Version = '*currentid*' AND tb.Year = *econtayear* "
    "AND tb.Month IN ('*econtamonthshort*', '*econtamonthtwo*') AND tb.Company = '*econtacompany*' ";
// Used by the validation: only approved rows are checked against their ending balance.
constexpr std::string_view kApprovedOnly = "AND tb.Status = 70 ";
// Used for the document. A row whose account is not in the chart has NULL here, the comparison is
// then not true, and the row is dropped as well.
constexpr std::string_view kActiveAccountsOnly = "AND a.InActive_Record <> 1 ";
// An account can have several rows with different extra codes; the row Id settles their order.
constexpr std::string_view kByAccountNumber = "ORDER BY Account_Number, tb.Id";
// Counts the rows of the version and period whatever their status. ValidaBalanza compares the
// result with the distinct count below.
constexpr std::string_view kCountBalanceRows =
    "SELECT COUNT(*) AS Registros FROM *database*.trial_balances WHERE Trial_Balance_Version = '*currentid*' "
    "AND Year = *econtayear* AND Month IN ('*econtamonthshort*', '*econtamonthtwo*') AND Company = '*econtacompany*'";
// A row without an extra code counts as one whether the column is NULL or empty.
constexpr std::string_view kCountDistinctBalanceAccounts =
    "SELECT COUNT(*) AS Registros FROM (SELECT DISTINCT Account, COALESCE(Exception_Grouper_Id, '') AS Grouper "
    "FROM *database*.trial_balances WHERE Trial_Balance_Version = '*currentid*' AND Year = *econtayear* "
    "AND Month IN ('*econtamonthshort*', '*econtamonthtwo*') AND Company = '*econtacompany*') x";

constexpr std::string_view kNoBalance =
    "Error: No se puede generar la balanza con los parámetros indicados, verifique Año, Mes, versión.";
// This and the next text are prefixes: the account and a space are appended, so that several
// findings can follow one another in one message.
constexpr std::string_view kNotInChart = "Error: Debe dar de alta la cuenta ";
constexpr std::string_view kEndingDiffers = "Error: Diferencias en Saldo Final de la cuenta ";
constexpr std::string_view kDuplicates = "Error: La balanza tiene cuentas duplicadas. ";
constexpr std::string_view kBadSendingType = "Error:Tipo de Envío Inválido. Valores permitidos N,C.";

// The parameters shared by the balance queries. The version is not among them: it is passed
// separately as *currentid*.
TSqlParams BalanceParams(const TEContaRequest& request) {
  TSqlParams params{Param("econtayear", std::to_string(request.year)), Param("econtamonth", request.month),
                    Param("econtacompany", request.company)};
  // The queries name the month in two spellings, so both are added next to the plain month.
  for (TSqlParam& month : econta::MonthTextParams(request.month)) params.push_back(std::move(month));
  return params;
}

// Makes an owned string of the trimmed text, which can be kept after the argument is gone.
std::string TrimmedText(std::string_view text) { return std::string(Trim(text)); }

}  // namespace

// Works through the queues one after the other and the rows of each in turn. Failures are handled
// per row, but a queue's own query is opened outside the try, so an exception there ends the whole
// run.
std::string TprocessSATeConta1_3::Execute_Bulk() {
  TZRKUserSession& db = session();
  for (const TQueue& queue : kQueues) {
    TQuery pending;
    statements::Open(db, pending, queue.sql, kTag);
    for (pending.First(); !pending.Eof(); pending.Next()) {
      const std::string id = pending.AsString("Id");
      // Remembers which table the row came from, because the two kinds are ended in different ways
      // in the catch block.
      const bool inbox = queue.method == TQueue::Method::Accounts || queue.method == TQueue::Method::BalancesInbox;
      try {
        // A document built now would miss what that row brings: the request
        // waits at 10 for it.
        std::string producer;
        // Checked inside the try, so an error during the check ends this request and not the run.
        if (const std::string awaited = AwaitedInput(db, queue.method, pending, producer); !awaited.empty()) {
          // The wait is noted and the row is skipped without being ended, so a later cycle can
          // find it again.
          NoteRowWaits(db, kTag, id, awaited, producer);
          continue;
        }
        // The returned outcomes are not looked at: the methods end their rows themselves, and only
        // an exception needs handling here.
        switch (queue.method) {
          case TQueue::Method::Catalog: CreateXMLCatCuentas(id); break;
          case TQueue::Method::Balance: CreateXMLBalanza(id); break;
          case TQueue::Method::Journals: CreateXMLPolizas(id); break;
          case TQueue::Method::Accounts: Update_GL_Accounts(id); break;
          // The same method serves both upload queues; the table name tells it where the Id
          // belongs.
          case TQueue::Method::BalancesInbox: Unzip_Files_GL_Trial_Balances(id, "files_inbox"); break;
          case TQueue::Method::BalancesProcess: Unzip_Files_GL_Trial_Balances(id, "process"); break;
          case TQueue::Method::Folios: CreateXMLAuxiliarFolios(id); break;
        }
      } catch (const std::exception& error) {
        // A request that cannot be built ends alone with its reason; the
        // requests after it and the other queues still run.
        if (RowWaitsAfter(db, kTag, id, error.what())) continue;
        const std::string reason = "Error: " + std::string(error.what());
        // Logged before the row is updated, so the reason is on record even if that update fails.
        LogQueueRowFailure(db, kTag, id, reason);
        // An inbox row gets its status and reason directly, while a process row goes through
        // FinishQueueRow.
        const std::string ended =
            inbox ? db.UpdateRow("files_inbox", id, {{"Status", Value(QueueStatus::Error)}, {"Last_Status", reason}})
                  : FinishQueueRow(db, id, reason);
        // A failure to write the end is logged and not thrown; throwing from the catch block would
        // stop the remaining rows and queues.
        if (!IsOkResult(ended)) LogQueueRowFailure(db, kTag, id, "the row's end was not written: " + ended);
      }
    }
  }
  // Failures of single requests are not reported to the caller; they are in the rows and in the
  // log.
  return "";
}

// The journal entries, the auxiliary folios and the uploads are built by
// their own components, which know nothing of this process.
std::string TprocessSATeConta1_3::CreateXMLPolizas(const std::string& vid) {
  // The observer belongs to this object and is handed on, so that progress in the component still
  // reaches whoever set it.
  return econta::CreateXMLPolizas(session(), vid, journal_observer_);
}
std::string TprocessSATeConta1_3::CreateXMLAuxiliarFolios(const std::string& vid) {
  return econta::CreateXMLAuxiliarFolios(session(), vid, journal_observer_);
}
std::string TprocessSATeConta1_3::Update_GL_Accounts(const std::string& vid) {
  // A new uploads object serves each call, so nothing is carried from one upload to the next
  // through it.
  return econta::TEContaUploads(session()).Update_GL_Accounts(vid);
}
std::string TprocessSATeConta1_3::Unzip_Files_GL_Trial_Balances(const std::string& Id, const std::string& TableName) {
  return econta::TEContaUploads(session()).Unzip_Files_GL_Trial_Balances(Id, TableName);
}
std::string TprocessSATeConta1_3::Update_GL_Trial_Balances(const std::vector<std::string>& TempList,
                                                           const std::string& Company) {
  return econta::TEContaUploads(session()).Update_GL_Trial_Balances(TempList, Company);
}

// ---- chart of accounts ----

std::string TprocessSATeConta1_3::CreateXMLCatCuentas(const std::string& vid) {
  // Builds the chart in steps that run only while the outcome is OK, and meets at one CloseRequest
  // at the end. Missing values do not stop the build: they are marked in the document, the file is
  // saved all the same, and the request ends with the flagged outcome.
  TZRKUserSession& db = session();
  TEContaRequest request;
  if (!econta::ReadEContaRequest(db, vid, request)) return "Error: No recs";

  TQuery entity;
  std::string outcome = econta::OpenCompany(db, request.company, entity);
  // A company that could not be opened gives an empty tax id; the file name is still formed, but
  // no document is built.
  const std::string tax_id = IsOkResult(outcome) ? entity.AsString("Tax_Id") : "";
  const std::string base_name = econta::FileBaseName(tax_id, request.year, request.month, "CT");
  TQuery accounts;
  if (IsOkResult(outcome))
    outcome = db.OpenDataset(accounts, kSelectAccounts, "", "", kTag, {Param("econtacompany", request.company)});

  econta::TCloseRequest close;
  close.base_name = base_name;
  close.on_error = [](const std::string& message) { return "Error al generar el Catalogo () " + message; };
  // Must outlive the try block, because close keeps a pointer to it until CloseRequest.
  econta::TSavedDocument saved;
  if (IsOkResult(outcome)) {
    try {
      // Gathers the missing values of this document: a mark takes the place of the value, and
      // Marked later tells whether there was one.
      TErrorMarks marks;
      catalogo_cuentas13::TXMLCatalogo root = catalogo_cuentas13::NewCatalogo();
      econta::WriteSchemaAttributes(root, catalogo_cuentas13::kNamespace, "CatalogoCuentas_1_3.xsd", true);
      // The declared prefix must be the one given to PrefixedDocumentText below, or the element
      // names would use an undeclared prefix.
      root.DeclareNamespace("catalogocuentas", catalogo_cuentas13::kNamespace);
      root.Set_Version("1.3");
      root.Set_RFC(marks.ValueOrMark(tax_id));
      root.Set_Mes(marks.ValueOrMark(request.month));
      // A year of 0 is a missing value like the others: marked, so the
      // document is flagged instead of going out without a year.
      if (request.year != 0) root.Set_Anio(static_cast<int32_t>(request.year));
      else root.SetAttribute("Anio", marks.Mark());

      for (accounts.First(); !accounts.Eof(); accounts.Next()) {
        const std::string number = accounts.AsString("Account");
        const std::string description = accounts.AsString("Description");
        const std::string parent = accounts.AsString("Parent");
        const int32_t level = static_cast<int32_t>(NoNullNumber(accounts.FieldByName("Level")).AsInteger());
        // Creditor 0 gives nature D, any other number A.
        const std::string nature = NoNullNumber(accounts.FieldByName("Creditor")).AsInteger() == 0 ? "D" : "A";
        // Writes one Ctas item; `code` empty is a missing grouping code.
        auto add_item = [&](const std::string& code, const std::string& account, const std::string& desc) {
          catalogo_cuentas13::TXMLCatalogo_Ctas item = root.Add();
          item.Set_CodAgrup(code);
          item.Set_NumCta(account);
          item.Set_Desc(desc);
          // Parent, level and nature are captured from the account, so its extra items carry the
          // same ones. An account without a parent has no SubCtaDe.
          if (!parent.empty()) item.Set_SubCtaDe(parent);
          item.Set_Nivel(level);
          // Level 0 is not a valid value here: the description says so, as in "Bancos *Error*
          // Nivel 0", and Mark is called just to flag the document, its text being dropped.
          if (item.Get_Nivel() == 0) {
            item.Set_Desc(item.Get_Desc() + std::string(kLevelZero));
            marks.Mark();
          }
          item.Set_Natur(nature);
        };
        const std::string code = accounts.AsString("Codigo_agrupador");
        // The account's main item. A missing code, number or description is replaced by a mark, so
        // the account still appears.
        add_item(code.empty() ? marks.Mark() : TrimmedText(code), marks.ValueOrMark(number),
                 marks.ValueOrMark(description));

        // Accounts with a Grouper_Type of 0 or less have no extra codes and end here, which saves
        // a query for each of them.
        if (NoNullNumber(accounts.FieldByName("Grouper_Type")).AsInteger() <= 0) continue;
        const std::string account_id = accounts.AsString("AccounId");
        TQuery groupers;
        outcome = db.OpenDataset(groupers, kSelectExtraGroupers, "", "", kTag,
                                 {Param("accountid", account_id), Param("econtacompany", request.company)});
        for (groupers.First(); IsOkResult(outcome) && !groupers.Eof(); groupers.Next()) {
          TQuery extra;
          outcome = db.OpenDataset(extra, kSelectExtraCode, "", "", kTag,
                                   {Param("grouperid", groupers.AsString("Grouper_Id")),
                                    Param("econtacompany", request.company)});
          // No row for the grouper gives an empty code, which is marked in the item below.
          const std::string extra_code =
              IsOkResult(outcome) && !extra.IsEmpty() ? TrimmedText(extra.AsString("Codigo_agrupador")) : "";
          // An extra item repeats the account under a compound number: account 1020 with code
          // 102.01 becomes 1020.102.01, and its description "Bancos" becomes "Bancos (102.01)".
          // The trial balance joins number and code with the same dot.
          add_item(marks.ValueOrMark(extra_code), number.empty() ? marks.Mark() : number + "." + extra_code,
                   description.empty() ? marks.Mark() : description + " (" + extra_code + ")");
        }
      }

      // Taken after the last item, since any of them can add a mark, and before saving, which
      // needs the flag.
      close.flagged = marks.Marked();
      // The prefix is put on the tags named in this list, so an element type added to the document
      // has to be added here too.
      saved = econta::SaveDocumentFile(
          db, econta::PrefixedDocumentText(root.XML(), "catalogocuentas", {"<Catalogo", "</Catalogo>", "<Ctas"}),
          close.flagged);
      close.saved = &saved;
      close.schema = econta::kCatalogoCuentasSchema;
      // A flagged chart is not OK even though its file was saved; the file goes along so that the
      // marks can be found.
      outcome = close.flagged ? std::string(econta::kFlaggedOutcome) : "OK";
    } catch (const std::exception& e) {
      outcome = econta::FailedOutcome(db, close, e);
    }
  }
  close.outcome = outcome;
  // Reached on success and on failure alike, so the request is closed in one place.
  return econta::CloseRequest(db, request, std::move(close));
}

// ---- trial balance ----

std::string TprocessSATeConta1_3::ValidaBalanza(const std::string& vid) {
  // Checks a balance before it is sent and returns OK or the findings joined into one text. It
  // goes through all approved rows instead of stopping at the first fault, so one run reports them
  // together. It writes nothing to the request row.
  TZRKUserSession& db = session();
  TEContaRequest request;
  if (!econta::ReadEContaRequest(db, vid, request)) return "Error: No recs";
  try {
    const std::string version = request.Parameter(4);
    // With this on, creditor accounts are computed like debtor ones, as debits less credits.
    const bool net_activity = db.ParametersDatabaseRead("APPROVE_BALANCE", "NetActivity", "off") == "on";
    TQuery rows;
    statements::Open(db, rows, std::string(kBalanceRows) + std::string(kApprovedOnly) + std::string(kByAccountNumber),
                     kTag, version, BalanceParams(request));
    // Without this test an empty version would raise no findings and pass as OK.
    if (rows.IsEmpty()) return std::string(kNoBalance);
    std::string messages;
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const std::string number = rows.AsString("Account_Number");
      // The number is missing when the account is not in the chart, so the message gives the
      // account as the balance row stores it.
      if (number.empty()) messages += std::string(kNotInChart) + rows.AsString("Account") + " ";
      const TCurrency beginning = NoNullNumber(rows.FieldByName("Beginning_Balance")).AsCurrency();
      const TCurrency debits = NoNullNumber(rows.FieldByName("Debits")).AsCurrency();
      const TCurrency credits = NoNullNumber(rows.FieldByName("Credits")).AsCurrency();
      const bool creditor = NoNullNumber(rows.FieldByName("Account_Creditor")).AsInteger() != 0;
      // With 100 at the start, debits of 50 and credits of 30, a debtor account must end at 120
      // and a creditor account at 80; with net activity on, both must end at 120.
      const TCurrency expected =
          net_activity || !creditor ? beginning + debits - credits : beginning - debits + credits;
      // The computed balance is rounded to cents, halves to the even digit, so 10.125 becomes
      // 10.12. The stored ending balance is not rounded and must equal that figure exactly.
      const double rounded = RoundHalfEven(expected.ToDouble(), 2);
      const TCurrency ending = NoNullNumber(rows.FieldByName("Ending_Balance")).AsCurrency();
      if (TCurrency::FromDouble(rounded) != ending) messages += std::string(kEndingDiffers) + number + " ";
    }
    TQuery all, distinct;
    statements::Open(db, all, kCountBalanceRows, kTag, version, BalanceParams(request));
    statements::Open(db, distinct, kCountDistinctBalanceAccounts, kTag, version, BalanceParams(request));
    // Rows repeating an account and extra code make the distinct count smaller: 3 rows with 2
    // distinct pairs are duplicates. One account under two different codes is not.
    if (all.AsInteger("Registros") != distinct.AsInteger("Registros")) messages += kDuplicates;
    return messages.empty() ? "OK" : messages;
  } catch (const std::exception& e) {
    // The text of the exception is passed on when the fault does not lie with the row; otherwise a
    // general error is returned.
    if (NotTheRowsFault(db, e.what())) return std::string("Error: ") + e.what();
    return "Error desconocido";
  }
}

// Validates first and builds only a balance that passed. The file is then written from a second
// query, which leaves out inactive accounts. As with the chart, a missing account number is marked
// and the request ends flagged.
std::string TprocessSATeConta1_3::CreateXMLBalanza(const std::string& vid) {
  TZRKUserSession& db = session();
  TEContaRequest request;
  if (!econta::ReadEContaRequest(db, vid, request)) return "Error: No recs";
  econta::TCloseRequest close;
  // The detail of the error is deliberately not used in this text: a failed build reads the same
  // whatever the cause.
  close.on_error = [](const std::string&) { return std::string("Error al generar la Balanza"); };

  // Takes the same row Id and reads the request again, so it does not depend on what was read
  // here.
  std::string outcome = ValidaBalanza(vid);
  // Only the two sending types of the schema make a document.
  const std::string sending_type = TrimmedText(request.Parameter(2));
  // Tested after the validation, so findings about the balance are reported ahead of a wrong
  // sending type.
  if (IsOkResult(outcome) && sending_type != "N" && sending_type != "C") outcome = kBadSendingType;
  if (!IsOkResult(outcome)) {
    close.outcome = outcome;
    return econta::CloseRequest(db, request, std::move(close));
  }
  const std::string change_date = TrimmedText(request.Parameter(3));
  const std::string version = TrimmedText(request.Parameter(4));

  TQuery entity;
  outcome = econta::OpenCompany(db, request.company, entity);
  const std::string tax_id = IsOkResult(outcome) ? entity.AsString("Tax_Id") : "";
  // The suffix follows the sending type: BC for C, BN for N. Other types were refused above.
  close.base_name = econta::FileBaseName(tax_id, request.year, request.month, sending_type == "C" ? "BC" : "BN");
  TQuery rows;
  if (IsOkResult(outcome))
    outcome = db.OpenDataset(rows, std::string(kBalanceRows) + std::string(kActiveAccountsOnly) +
                                       std::string(kByAccountNumber),
                             "", version, kTag, BalanceParams(request));

  econta::TSavedDocument saved;
  if (IsOkResult(outcome)) {
    try {
      TErrorMarks marks;
      balanza13::TXMLBalanza root = balanza13::NewBalanza();
      econta::WriteSchemaAttributes(root, balanza13::kNamespace, "BalanzaComprobacion_1_3.xsd", true);
      root.DeclareNamespace("BCE", balanza13::kNamespace);
      root.Set_Version("1.3");
      // Tax id, month and year are written without marks here; the account number is the one value
      // that is marked.
      root.Set_RFC(tax_id);
      root.Set_Mes(request.month);
      root.Set_Anio(static_cast<int32_t>(request.year));
      root.Set_TipoEnvio(sending_type);
      // The change date belongs to type C; for N the parameter is ignored, even if filled.
      if (sending_type == "C") root.Set_FechaModBal(change_date);
      for (rows.First(); !rows.Eof(); rows.Next()) {
        balanza13::TXMLBalanza_Ctas item = root.Add();
        const std::string number = rows.AsString("Account_Number");
        const std::string grouper_id = rows.AsString("Exception_Grouper_Id");
        // An extra code needs a number to attach to, so the missing number is tested first.
        // Account 1020 with code 102.01 is written as 1020.102.01, and as plain 1020 when the row
        // names no extra code.
        if (number.empty()) item.Set_NumCta(marks.Mark());
        else item.Set_NumCta(grouper_id.empty() ? number : number + "." + rows.AsString("Grouper"));
        // The four figures are written as stored and not recomputed; their agreement is what
        // ValidaBalanza checks.
        item.Set_SaldoIni(econta::AmountText(econta::NumberOf(rows.FieldByName("Beginning_Balance"))));
        item.Set_Debe(econta::AmountText(econta::NumberOf(rows.FieldByName("Debits"))));
        item.Set_Haber(econta::AmountText(econta::NumberOf(rows.FieldByName("Credits"))));
        item.Set_SaldoFin(econta::AmountText(econta::NumberOf(rows.FieldByName("Ending_Balance"))));
      }
      // Read once the rows are done, since a mark on the last row counts as much as one on the
      // first.
      close.flagged = marks.Marked();
      saved = econta::SaveDocumentFile(
          db, econta::PrefixedDocumentText(root.XML(), "BCE", {"<Balanza", "</Balanza>", "<Ctas"}), close.flagged);
      close.saved = &saved;
      close.schema = econta::kBalanzaSchema;
      // A flagged balance is refused like a flagged chart, with its file attached.
      outcome = close.flagged ? std::string(econta::kFlaggedOutcome) : "OK";
    } catch (const std::exception& e) {
      // The exception becomes the outcome, so the request is still closed below instead of being
      // left open.
      outcome = econta::FailedOutcome(db, close, e);
    }
  }
  close.outcome = outcome;
  return econta::CloseRequest(db, request, std::move(close));
}

}  // namespace brulon
