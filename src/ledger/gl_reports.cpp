// The daybook (journal by journal) and the ledger (account by account) of a
// month, as fixed-width text in the system code page, zipped onto the
// queue row that asked for them.
#include "ledger/gl_reports.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "office/memory_stream.h"
#include "office/number_format.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "base/resource_failure.h"
#include "base/strings.h"
#include "db/user_session.h"
#include "base/value.h"
#include "office/zip_helpers.h"
#include "db/statements.h"
#include "db/transaction_guard.h"

namespace brulon {

namespace {

using statements::Open;
using statements::Param;

constexpr std::string_view kNumberingFailed = "Error: No se puede asignar DayBook_Number";
constexpr std::string_view kDaybookTag = "TprocessGLReports DayBook";
constexpr std::string_view kLedgerTag = "TprocessGLReports Ledger";

// Journals of the month as the daybook numbers them: year and month match
// the row's texts exactly.
constexpr std::string_view kMonthJournals =
    "SELECT * FROM *database*.gl_journals_master WHERE Company = '*reportcompany*' AND Status >= 70 "
    "AND Year = '*reportyear*' AND Month = '*reportmonth*' ORDER BY ";

std::string Blanks(int count) { return std::string(static_cast<size_t>(count), ' '); }

std::string Whole(const Value& value) { return FormatGeneral(NoNullNumber(value).AsFloat()); }

TCurrency Amount(const Value& value) { return NoNullNumber(value).AsCurrency(); }

std::string AmountColumn(TCurrency value) { return PadLeftSpaces(FormatReportAmount(value), 20); }

TSqlParams MonthParams(std::string_view company, std::string_view year, std::string_view month) {
  return {Param("reportcompany", company), Param("reportyear", year), Param("reportmonth", month)};
}

// The ledger compares year and month as numbers; a text that is not one
// stops the report with a clear message.
int64_t WholeParameter(std::string_view text, std::string_view what) {
  std::optional<int64_t> number = ParseInteger(Trim(text));
  if (!number) throw std::runtime_error("Error: " + std::string(what) + " is not a whole number: " + std::string(text));
  return *number;
}

}  // namespace

std::string FormatReportAmount(TCurrency value) {
  static const TNumberFormat format("#,##0.00");
  return format.Format(value.ToDouble());
}

std::string TprocessGLReports::Execute_Bulk() {
  TResultTexts results;
  const std::pair<std::string_view, TReportKind> kinds[] = {{"GL_Daybook", TReportKind::Daybook},
                                                            {"GL_Ledger", TReportKind::Ledger}};
  for (const auto& [process_type, kind] : kinds) {
    TQuery rows;
    TQueueSelection selection;
    selection.process_type = std::string(process_type);
    std::string opened =
        OpenQueueRows(session(), rows, selection, std::string(kComponentName) + " " + std::string(process_type));
    if (!IsOkResult(opened)) throw std::runtime_error(opened);
    for (rows.First(); !rows.Eof(); rows.Next()) results.Add(RunReport(kind, rows.AsString("Id")));
  }
  return results.Text();
}

std::string TprocessGLReports::GL_Reports_Daybook(const std::string& vid) {
  return RunReport(TReportKind::Daybook, vid);
}

std::string TprocessGLReports::GL_Reports_Ledger(const std::string& vid) {
  return RunReport(TReportKind::Ledger, vid);
}

std::string TprocessGLReports::RunReport(TReportKind kind, const std::string& vid) {
  TZRKUserSession& s = session();
  const std::string_view tag = kind == TReportKind::Daybook ? kDaybookTag : kLedgerTag;
  // A failing read of the row itself escapes: the row stays pending and is
  // tried again in a later cycle.
  TQuery row;
  if (!statements::ReadProcessRow(s, row, vid, tag)) return "Error: No recs";
  const std::string company = row.AsString("Company");
  const std::string year = row.AsString("Parameters_0");
  const std::string month = row.AsString("Parameters_1");

  // The daybook numbers, the report's file and the row's end are one unit:
  // an end that cannot be written leaves no file, and the row waits.
  result_ = WorkQueueRow(
      s, vid, tag,
      [&]() -> std::string {
        ReportStream.clear();
        try {
          TQuery entity;
          Open(s, entity, "SELECT * FROM *database*.legal_entities WHERE Id = '*reportcompany*'", kComponentName, "",
               {Param("reportcompany", company)});
          if (kind == TReportKind::Ledger && (entity.IsEmpty() || entity.FieldByName("Name").IsNull()))
            throw std::runtime_error("Error: Legal entity without name: " + company);
          const std::string entity_name = entity.IsEmpty() ? std::string() : entity.AsString("Name");
          // Both reports print daybook numbers: without fresh ones the row
          // fails rather than delivering stale numbers as "OK".
          if (!NumberDaybook(company, year, month)) return std::string(kNumberingFailed);
          if (kind == TReportKind::Daybook)
            WriteDaybook(entity_name, company, year, month);
          else
            WriteLedger(entity_name, company, year, month);
          StoreReport(vid, company);
          return "OK";
        } catch (const std::exception& e) {
          if (IsTransactionConflict(e.what())) throw;
          const std::string reason = e.what();
          return IsOkResult(reason) || reason.empty() ? "Error: " + reason : reason;
        }
      },
      TFinishOptions{false, std::nullopt});
  ReportStream.clear();
  return result_;
}

bool TprocessGLReports::NumberDaybook(std::string_view company, std::string_view year, std::string_view month) {
  TQuery journals;
  std::string opened = session().OpenDataset(journals, std::string(kMonthJournals) + "Number", "", "",
                                             kComponentName, MonthParams(company, year, month));
  if (!IsOkResult(opened)) return false;
  int64_t number = 0;
  for (journals.First(); !journals.Eof(); journals.Next())
    statements::Update(session(), "gl_journals_master", journals.AsString("Id"),
                       {{"Daybook_Number", Value(++number)}});
  return true;
}

void TprocessGLReports::WriteDaybook(std::string_view entity_name, std::string_view company, std::string_view year,
                                     std::string_view month) {
  TZRKUserSession& s = session();
  TQuery journals;
  Open(s, journals, std::string(kMonthJournals) + "Daybook_Number", kDaybookTag, "",
       MonthParams(company, year, month));

  AddReportLine(entity_name);
  AddReportLine("Libro de Diario - Año:" + std::string(year) + " Mes:" + std::string(month));
  AddReportLine("Fecha: " + DateToDMYSlash(Now()));
  AddReportLine("");
  TCurrency total_debits, total_credits;
  for (journals.First(); !journals.Eof(); journals.Next()) {
    AddReportLine("Póliza:" + Whole(journals.FieldByName("Daybook_Number")) + "  Tipo:" +
                  journals.AsString("Type_Doc") + " Ref:" + journals.AsString("Reference") +
                  "  No. Único:" + Whole(journals.FieldByName("Number")));
    AddReportLine("Descripción:" + journals.AsString("Description"));
    AddReportLine(PadRightSpaces("Cuenta", 10) + PadRightSpaces("Descripción", 30) + PadLeftSpaces("Débitos", 20) +
                  PadLeftSpaces("Créditos", 20));
    AddReportLine(PadRightSpaces("--------- ", 10) + PadRightSpaces("----------------------------- ", 30) +
                  PadLeftSpaces(" -------------------", 20) + PadLeftSpaces(" -------------------", 20));
    TQuery lines;
    Open(s, lines, "SELECT * FROM *database*.gl_journals_detail WHERE Id_Journal = '*currentid*' ORDER BY Line",
         kComponentName, journals.AsString("Id"));
    TCurrency debits, credits;
    for (lines.First(); !lines.Eof(); lines.Next()) {
      TQuery account;
      Open(s, account, "SELECT * FROM *database*.gl_accounts WHERE Id = '*currentid*'", kComponentName,
           lines.AsString("Account"));
      const bool found = !account.IsEmpty();
      const TCurrency debit = Amount(lines.FieldByName("Debit"));
      const TCurrency credit = Amount(lines.FieldByName("Credit"));
      AddReportLine(PadRightSpaces(found ? account.AsString("Account") : "", 10) +
                    PadRightSpaces(found ? account.AsString("Description") : "", 30) + AmountColumn(debit) +
                    AmountColumn(credit));
      debits += debit;
      credits += credit;
    }
    AddReportLine(Blanks(40) + " -------------------" + " -------------------");
    AddReportLine(Blanks(40) + AmountColumn(debits) + AmountColumn(credits));
    total_debits += debits;
    total_credits += credits;
  }
  AddReportLine("");
  AddReportLine(Blanks(40) + " ===================" + " ===================");
  AddReportLine(Blanks(40) + AmountColumn(total_debits) + AmountColumn(total_credits));
}

void TprocessGLReports::WriteLedger(std::string_view entity_name, std::string_view company, std::string_view year,
                                    std::string_view month) {
  TZRKUserSession& s = session();
  const int64_t year_number = WholeParameter(year, "year");
  const int64_t month_number = WholeParameter(month, "month");

  TQuery accounts;
  Open(s, accounts, "SELECT * FROM *database*.gl_accounts WHERE Company = '*reportcompany*' ORDER BY Account",
       kLedgerTag, "", {Param("reportcompany", company)});

  const TDateTime now = Now();
  AddReportLine(entity_name);
  AddReportLine("Libro de Mayor - Año:" + std::string(year) + " Mes:" + std::string(month));
  AddReportLine("Fecha: " + DateToDMYSlash(now) + " " + TimeToHMS(now));
  AddReportLine("");

  const TSqlParams numbers = {Param("reportyear", std::to_string(year_number)),
                              Param("reportmonth", std::to_string(month_number))};
  TCurrency total_debits, total_credits;
  for (accounts.First(); !accounts.Eof(); accounts.Next()) {
    const std::string account_id = accounts.AsString("Id");
    const bool creditor = NoNullNumber(accounts.FieldByName("Creditor")).AsFloat() == 1;

    TQuery movements;
    Open(s, movements,
         "SELECT d.*, m.Daybook_Number, m.Type_Doc AS Type_Doc_Master, m.Number AS Number_Master, "
         "m.Reference AS Reference_Master, m.Description AS Description_Master "
         "FROM *database*.gl_journals_detail d LEFT JOIN *database*.gl_journals_master m ON d.Id_Journal = m.Id "
         "WHERE m.Year = *reportyear* AND m.Month = *reportmonth* AND m.Status = 70 "
         "AND d.Account = '*currentid*' ORDER BY m.Number",
         kLedgerTag, account_id, numbers);

    // Every balance row of the account counts toward the opening: the
    // periods from the year's opening (00) up to the month before.
    TQuery balances;
    Open(s, balances,
         "SELECT * FROM *database*.gl_balances WHERE Type = 'CO' AND Account = '*currentid*' "
         "AND Year = '*reportyear*' AND Company = '*reportcompany*'",
         kLedgerTag, account_id, {Param("reportyear", year), Param("reportcompany", company)});
    TCurrency opening_debits, opening_credits;
    for (balances.First(); !balances.Eof(); balances.Next()) {
      for (int64_t period = 0; period < month_number && period <= 13; ++period) {
        const std::string suffix = period == 0 ? "00" : ZeroFillLeft(std::to_string(period), 2);
        opening_debits += Amount(balances.FieldByName("Debits" + suffix));
        opening_credits += Amount(balances.FieldByName("Credits" + suffix));
      }
    }
    const TCurrency opening = creditor ? opening_credits - opening_debits : opening_debits - opening_credits;
    if (movements.IsEmpty() && opening == TCurrency()) continue;

    AddReportLine("Cuenta:" + accounts.AsString("Account") + " - " + accounts.AsString("Description"));
    AddReportLine(PadRightSpaces("Póliza", 10) + PadRightSpaces("Línea", 5) + PadRightSpaces(" Tipo       ", 12) +
                  PadRightSpaces("No. Único", 12) + PadRightSpaces("Descripción", 30) + PadLeftSpaces("Débitos", 20) +
                  PadLeftSpaces("Créditos", 20) + PadLeftSpaces("Saldo", 20));
    const std::string rule20 = " -------------------";
    AddReportLine(PadRightSpaces("--------- ", 10) + PadRightSpaces("-----", 5) + PadRightSpaces(" ----------", 12) +
                  PadRightSpaces("-----------", 12) + PadRightSpaces("------------------------------", 30) + rule20 +
                  rule20 + rule20);
    AddReportLine(Blanks(39) + PadRightSpaces("Saldo inicial", 30) + Blanks(40) + AmountColumn(opening));
    TCurrency balance = opening, debits, credits;
    for (movements.First(); !movements.Eof(); movements.Next()) {
      const TCurrency debit = Amount(movements.FieldByName("Debit"));
      const TCurrency credit = Amount(movements.FieldByName("Credit"));
      balance += creditor ? credit - debit : debit - credit;
      AddReportLine(PadRightSpaces(Whole(movements.FieldByName("Daybook_Number")), 10) +
                    PadRightSpaces(Whole(movements.FieldByName("Line")), 5) +
                    PadRightSpaces(" " + movements.AsString("Type_Doc_Master") + movements.AsString("Reference_Master"),
                                   12) +
                    PadRightSpaces(Whole(movements.FieldByName("Number_Master")), 12) +
                    PadRightSpaces(movements.AsString("Description_Master"), 30) + AmountColumn(debit) +
                    AmountColumn(credit) + AmountColumn(balance));
      debits += debit;
      credits += credit;
    }
    AddReportLine(Blanks(69) + rule20 + rule20 + rule20);
    AddReportLine(Blanks(69) + AmountColumn(debits) + AmountColumn(credits) + AmountColumn(balance));
    total_debits += debits;
    total_credits += credits;
  }
  AddReportLine("");
  AddReportLine(Blanks(69) + " ===================" + " ===================");
  AddReportLine(Blanks(69) + AmountColumn(total_debits) + AmountColumn(total_credits));
}

void TprocessGLReports::StoreReport(std::string_view vid, std::string_view company) {
  TZRKUserSession& s = session();
  TZRKServerController* controller = s.ZRKServerController();
  if (controller == nullptr) throw std::runtime_error("Error: No server controller for the report file");
  const std::string file_name = s.EntityId() + s.NewId10() + ".txt";
  const std::filesystem::path path = controller->RequireTempDirectory() + file_name;
  const std::string bytes = Utf8ToAnsi(ReportStream);
  // The file is only the way to the attachment: it goes whether that is
  // stored or not.
  const TRemoveAtEnd remove_at_end(path);
  WriteFileBytes(path, bytes);
  TMemoryStream text;
  text.Write(ReadFileBytes(path));
  TMemoryStream zip;
  if (!AddStreamToZipStream(text, file_name, zip)) throw std::runtime_error("Error: Cannot zip " + file_name);
  std::string attached = AttachFileToRow(s, vid, company, file_name, zip.Bytes());
  if (!IsOkResult(attached)) throw std::runtime_error(attached);
}

void TprocessGLReports::AddReportLine(std::string_view text) {
  ReportStream.append(text);
  ReportStream.append("\r\n");
}

}  // namespace brulon
