// Reporting amounts of the posted journals of one company and month, from
// the rate of each journal's date, with the reporting side rebalanced.
#include <string>

#include "base/date_utils.h"
#include "base/numbers.h"
#include "ledger/journal_posting.h"
#include "db/statements.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTagList = "TprocessGLEntryJournals TprocessGLEntryJournals.UpdateGLReportingExchange";
constexpr std::string_view kTag = "TprocessGLEntryJournals";

// Month is compared as two-digit text, which is why the caller pads it. A journal whose Type_Doc
// is NULL is not selected either, since NULL <> 'RV' is not true in SQL.
constexpr std::string_view kSelectJournals =
    "SELECT Id, Date, DateTime_Posting FROM *database*.gl_journals_master WHERE Company = '*glcompany*' "
    "AND Type_Doc <> 'RV' AND Year = '*year*' AND Month = '*month*' AND Status = 70 ORDER BY Date, Id";
// Several rates on one date resolve to the lowest Id, so repeated runs pick the same one. No row
// comes back when the company has no reporting currency or the date has no rate.
constexpr std::string_view kSelectRate =
    "SELECT e.Exchange FROM *database*.currencies_exchanges e JOIN *database*.legal_entities l ON l.GL_Reporting_Currency_Id = e.Currency "
    "WHERE l.Id = '*glcompany*' AND e.Date = '*ratedate*' ORDER BY e.Id LIMIT 1";
// The order decides which line comes first, and that line later absorbs the difference.
constexpr std::string_view kSelectLines =
    "SELECT Id, Debit, Credit, Source_Debit, Source_Credit, Source_Currency_Id FROM *database*.gl_journals_detail "
    "WHERE Id_Journal = '*currentid*' ORDER BY Line, Id";

// amount / rate rounded to cents, ties to even, in exact arithmetic.
TCurrency DivideToCents(TCurrency amount, TCurrency rate) {
  // Both raw values carry the same four-decimal scale, so it cancels and the factor 100 leaves
  // cents. 100.00 at 17.50 is 100000000 / 175000 = 571 remainder 75000, hence 5.71. The 128-bit
  // type keeps the product from overflowing. The rate must not be zero; the caller checks that.
  __int128 numerator = static_cast<__int128>(amount.Raw()) * 100;  // cents of amount / rate
  __int128 denominator = rate.Raw();
  if (denominator < 0) numerator = -numerator, denominator = -denominator;
  __int128 quotient = numerator / denominator, remainder = numerator % denominator;
  // C++ division truncates toward zero, so a negative remainder is turned into a floor before
  // rounding. The tie test below then works the same for both signs: -0.03 / 2 gives -2 cents with
  // half a cent left, and stays at -0.02.
  if (remainder < 0) quotient -= 1, remainder += denominator;  // floor
  __int128 twice = remainder * 2;
  // On an exact half only an odd quotient moves up: 0.05 / 2 is 2.5 cents and stays 0.02, 0.03 / 2
  // is 1.5 cents and becomes 0.02.
  if (twice > denominator || (twice == denominator && (quotient % 2 != 0))) quotient += 1;
  return TCurrency::FromRaw(static_cast<int64_t>(quotient * 100));
}

TCurrency Amount(const TDataset& rows, std::string_view field) {
  return NoNullNumber(rows.FieldByName(field)).AsCurrency();
}

}  // namespace

// Takes company, year and month from the process row, then rewrites the reporting columns of each
// selected journal's lines. The amounts come from Debit and Credit or the source amounts, never
// from earlier reporting values, so a repeated run with the same data and rates gives the same
// result. Problems with the parameters come back as an "Error:" text.
std::string TprocessGLEntryJournals::UpdateGLReportingExchange(const std::string& processId) {
  TZRKUserSession& db = session();
  // 1 to 3: the process row.
  TQuery row{std::string(kTagList)};
  if (!ReadProcessRow(db, row, processId, kTagList)) return "Error: No recs";
  const std::string company = row.AsString("Company");
  int64_t year = WholeNumberOrZero(row.AsString("Parameters_1"));
  int64_t month = WholeNumberOrZero(row.AsString("Parameters_2"));
  std::string month_text = row.AsString("Parameters_2");
  // "3" becomes "03" to match the stored Month text.
  if (month_text.size() == 1) month_text = "0" + month_text;
  if (year == 0 || month == 0) return "Error: Faltan parámetros de Año y Mes Parameters_1 y 2";
  // 4 and 5: the reporting currency and the journals.
  TQuery entity{std::string(kTag)};
  Open(db, entity, "SELECT GL_Reporting_Currency_Id FROM *database*.legal_entities WHERE Id = '*currentid*'", kTag, company);
  const std::string reporting_currency = entity.IsEmpty() ? "" : entity.AsString("GL_Reporting_Currency_Id");
  TQuery journals{std::string(kTagList)};
  Open(db, journals, kSelectJournals, kTagList, {},
       {Param("glcompany", company), Param("year", std::to_string(year)), Param("month", month_text)});
  if (journals.IsEmpty()) return "Error: Faltan parámetros de fecha Parameters_1 y 2";
  // 6: each journal at the rate of its date.
  for (journals.First(); !journals.Eof(); journals.Next()) {
    const Value& posting = journals.FieldByName("DateTime_Posting");
    // The posting date decides the rate; the journal's own Date serves only when the posting date
    // is NULL or zero.
    TDateTime date = (posting.IsNull() || posting.AsFloat() == 0) ? journals.FieldByName("Date").AsDateTime()
                                                                   : posting.AsDateTime();
    TQuery rate_row{std::string(kTag)};
    Open(db, rate_row, kSelectRate, kTag, {}, {Param("glcompany", company), Param("ratedate", DateToYMDSlash(date))});
    TCurrency rate = rate_row.IsEmpty() ? TCurrency() : Amount(rate_row, "Exchange");
    TQuery lines{std::string(kTag)};
    Open(db, lines, kSelectLines, kTag, journals.AsString("Id"));
    TCurrency difference;
    std::string first_id;
    TCurrency first_debit, first_reporting_debit, first_reporting_credit;
    for (lines.First(); !lines.Eof(); lines.Next()) {
      TCurrency reporting_debit, reporting_credit;
      // Without a rate both amounts stay zero and are still written, so values of an earlier run
      // do not survive. The test also keeps DivideToCents from dividing by zero.
      if (rate != TCurrency()) {
        if (lines.AsString("Source_Currency_Id") != reporting_currency) {
          reporting_debit = DivideToCents(Amount(lines, "Debit"), rate);
          reporting_credit = DivideToCents(Amount(lines, "Credit"), rate);
        } else {
          // Recorded in the reporting currency: the source amounts are the reporting ones.
          reporting_debit = Amount(lines, "Source_Debit");
          reporting_credit = Amount(lines, "Source_Credit");
        }
        // Summed over the whole journal as debits minus credits; a positive total means the debit
        // side is too large.
        difference += reporting_debit - reporting_credit;
      }
      Update(db, "gl_journals_detail", lines.AsString("Id"),
             {{"Reporting_Debit", reporting_debit}, {"Reporting_Credit", reporting_credit},
              {"Reporting_Currency_Exchange", rate}});
      // The cursor moves on to the last line, so what the correction needs from the first line is
      // kept here.
      if (first_id.empty()) {
        first_id = lines.AsString("Id");
        first_debit = Amount(lines, "Debit");
        first_reporting_debit = reporting_debit;
        first_reporting_credit = reporting_credit;
      }
    }
    // The first line absorbs the rounding difference on its own side.
    if (difference != TCurrency() && !first_id.empty()) {
      // A debit of 100.00 against two credits of 50.00 at rate 3 gives 33.33 against 16.67 +
      // 16.67, a difference of -0.01, and the first line's debit becomes 33.34. When the first
      // line's Debit is not positive, the difference is added to its credit instead, which closes
      // the same gap from the other side.
      if (first_debit > TCurrency())
        Update(db, "gl_journals_detail", first_id, {{"Reporting_Debit", first_reporting_debit - difference}});
      else
        Update(db, "gl_journals_detail", first_id, {{"Reporting_Credit", first_reporting_credit + difference}});
    }
  }
  return "OK";
}

}  // namespace brulon
