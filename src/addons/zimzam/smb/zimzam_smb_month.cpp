/*
 * Turns a process row's year and month into the dates of a monthly SMB run, calls the caller's
 * command with them, and gives back its text or that of its failure. The command in turn can use
 * the other functions here for amounts, the dollar rate and the audit rows. State between cycles
 * lives in the database: a status with its text on the process row, and audit rows that name the
 * process row, by which a later cycle finds the document it already made.
 */
#include "addons/zimzam/smb/zimzam_smb_month.h"

#include <cstdio>

#include "addons/frame/addon_frame.h"
#include "addons/zimzam/smb/zimzam_smb_commands.h"
#include "base/dataset.h"
#include "base/strings.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon::zimzam {

namespace {

constexpr std::string_view kSelectUsd =
    "SELECT [Id] FROM *database*.[currencies] WHERE [Code]='USD' AND [Company]='*company*' ORDER BY [Id] LIMIT 1";
// The date must match exactly: a day without a row of its own takes no rate from an earlier day.
constexpr std::string_view kSelectRate =
    "SELECT [Exchange] FROM *database*.[currencies_exchanges] WHERE [Currency]='*currency*' "
    "AND [Company]='*company*' AND [Date]='*day*' ORDER BY [Id] LIMIT 1";

std::string DayText(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

}  // namespace

// Status and text must both match, since the status alone does not tell which step was reached. A
// null status counts as not done.
bool RowPartlyDone(const TDataset& row, std::string_view text) {
  return !row.FieldByName("Status").IsNull() && row.AsInteger("Status") == kRowPartlyDone &&
         row.AsString("Last_Status_Info") == text;
}

std::string MarkRowPartlyDone(TZRKUserSession& session, std::string_view id, std::string_view text) {
  return session.UpdateRow("process", id, {{"Status", Value(kRowPartlyDone)}, {"Last_Status_Info", Value(text)}});
}

// The text form is tried first; the double serves only where the text does not parse as an amount.
TCurrency Money(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  if (value.IsNull()) return TCurrency();
  return TCurrency::FromText(NoNullString(value)).value_or(TCurrency::FromDouble(value.AsFloat()));
}

// Works on the raw ten-thousandths: 1.2350 is 12350, so whole 123 and rest 50; 123 is odd and goes
// up to 1.24, while 1.2250 stays at 1.22.
TCurrency Round2(TCurrency value) {
  const int64_t raw = value.Raw();
  int64_t whole = raw / 100, rest = raw % 100;
  // Division truncates toward zero, so a negative amount is moved to the cent below: -12350 gives
  // -123 and -50, then -124 and 50, and the even -124 stays.
  if (rest < 0) {
    rest += 100;
    whole -= 1;
  }
  if (rest > 50 || (rest == 50 && whole % 2 != 0)) whole += 1;
  return TCurrency::FromRaw(whole * 100);
}

TUsdRate UsdRate(TZRKUserSession& db, const std::string& company, const std::string& day, std::string_view tag) {
  TQuery currency{"currencies"};
  statements::Open(db, currency, kSelectUsd, tag, "", {statements::Param("company", company)});
  if (currency.IsEmpty()) throw ESmbMonthError("Error: Falta la moneda USD");
  TUsdRate usd{currency.AsString("Id"), {}};
  TQuery rate{"currencies_exchanges"};
  statements::Open(db, rate, kSelectRate, tag, "",
                   {statements::Param("currency", usd.currency_id), statements::Param("company", company),
                    statements::Param("day", day)});
  if (!rate.IsEmpty()) usd.rate = Money(rate, "Exchange");
  // No row, a null rate and a stored 0 all leave the default amount, so this one test covers them.
  if (usd.rate == TCurrency()) throw ESmbMonthError("Error: Falta Tipo de cambio del día: " + day);
  return usd;
}

void InsertAudit(TZRKUserSession& db, const TSmbMonth& month, std::string_view form, const std::string& record) {
  statements::Insert(db, "log_updates",
                     {{"User_Id", Value(month.approve_user)},
                      {"Form", Value(form)},
                      {"New_Value", Value("Process_Id: " + month.process_id)},
                      {"Record", Value(record)},
                      {"DateTime", Value::DateTime(Now())},
                      {"Action_Type", Value("New")},
                      {"Company", Value(month.company)},
                      {"Id", Value(db.NewId10())}});
}

// Finds what InsertAudit wrote: the "Process_Id: " text, form and action type must stay the same
// in both. With several matches the earliest counts.
std::string RecordMadeByRow(TZRKUserSession& db, const TSmbMonth& month, std::string_view form, std::string_view tag) {
  TQuery audit{"log_updates"};
  statements::Open(db, audit,
                   "SELECT [Record] FROM *database*.[log_updates] WHERE [Form]='*form*' AND [Company]='*company*' "
                   "AND [New_Value]='*made_by*' AND [Action_Type]='New' ORDER BY [DateTime], [Id] LIMIT 1",
                   tag, "",
                   {statements::Param("form", form), statements::Param("company", month.company),
                    statements::Param("made_by", "Process_Id: " + month.process_id)});
  return audit.IsEmpty() ? std::string() : audit.AsString("Record");
}

std::string RunMonthCommand(TZRKUserSession& db, const std::string& id, std::string_view tag,
                            const std::function<std::string(const TSmbMonth&)>& command) {
  try {
    TQuery row{"process"};
    if (!statements::ReadProcessRow(db, row, id, tag)) return "Error: No recs";
    const std::string year_text(Trim(row.AsString("Parameters_1")));
    const std::string month_text(Trim(row.AsString("Parameters_2")));
    const std::optional<int64_t> year = ParseInteger(year_text);
    const std::optional<int64_t> month_number = ParseInteger(month_text);
    // Four characters are required of the year, so "24" is refused and not read as the year 24.
    if (year_text.size() != 4 || !year || !month_number || *month_number < 1 || *month_number > 12)
      return "Error: Año o mes inválido: " + year_text + "-" + month_text;
    const int y = static_cast<int>(*year), m = static_cast<int>(*month_number);
    TSmbMonth month;
    month.process_id = id;
    month.company = row.AsString("Company");
    month.approve_user = row.AsString("Approve_User_Id");
    month.first_day = DayText(y, m, 1);
    month.last_day = DayText(y, m, DaysInMonth(y, m));
    // December rolls into the next year: 2024-12 gives 2025-01-01.
    month.next_first_day = m == 12 ? DayText(y + 1, 1, 1) : DayText(y, m + 1, 1);
    month.last_day_serial = *EncodeDate(y, m, DaysInMonth(y, m));
    // Taken before the command runs, so a mark the command sets itself does not show in its month.
    month.partly_done = RowPartlyDone(row, kInvoiceSentForApproval);
    return command(month);
  } catch (const addons::EAddonSetting& e) {
    // The specific handlers must come before the general one, which would put a second "Error: "
    // before an ESmbMonthError's text.
    return e.what();
  } catch (const ESmbMonthError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("Error: ") + e.what();
  }
}

}  // namespace brulon::zimzam
