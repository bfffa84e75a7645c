#pragma once
// Values the treasury documents read the same way wherever they are made:
// amounts of a row and the exchange rate of a currency on a day.

#include <map>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "base/date_time.h"
#include "base/numbers.h"
#include "db/sql_dialect.h"

namespace brulon {

class TDataset;
class TZRKUserSession;

// A payment of a document in a posted treasury document (above 10, below
// 75): its line, amount, the treasury document's rate and the SAT code of
// its currency.
struct TDocumentPayment {
  std::string line_id;
  double amount = 0;
  double rate = 0;
  std::string currency;
};
// The payments of each document, by the document's id as the lines name it.
using TPaymentsByDocument = std::map<std::string, std::vector<TDocumentPayment>, std::less<>>;

// The documents `ids` with their payments, one row per line (a row without
// one when none counts): Id, Currency_Id, Total_Amount,
// Treasury_Paid_Off_User_Overwrite, and of the line Amount, Line_Id,
// Line_Document, Treasury_Currency_Id, Currency_Exchange and
// Currency_SAT_Code of its treasury document; Counts_Paid 1 for a line of
// the document's company, Counts_Payment 1 for one of `company`. Nothing
// read for no ids.
void ReadDocumentsWithPayments(TZRKUserSession& session, TDataset& rows, const std::vector<std::string>& ids,
                               std::string_view company);
// The statement of that read (of at least one id), for a command that sends
// it with others.
TDialectStatement DocumentsWithPaymentsRead(const std::vector<std::string>& ids, std::string_view company);

// Writes of a unit gathered to go to the server together, in one round trip
// (TZRKDatabase0::ExecuteTogether): each with the name its failure's text
// gives, as the write's own call would.
struct TUnitWrite {
  std::string name;
  TDialectStatement statement;
};
using TUnitWrites = std::vector<TUnitWrite>;
// Sends them; a failure raises std::runtime_error with the text of the first
// that failed (those after it ran all the same: the unit is undone whole).
void WriteTogether(TZRKUserSession& session, const TUnitWrites& writes);
// Adds the payment of such a row when it counts for `company`.
void AddDocumentPayment(TPaymentsByDocument& payments, const TDataset& row);

// An amount field of the current row in the four-decimal currency type, 0 for Null.
TCurrency FieldCurrency(const TDataset& row, std::string_view field);

// The currencies_exchanges rate of `currency` on the day of `day`; nullopt
// when none is stored. A failed query raises std::runtime_error.
std::optional<TCurrency> ExchangeRateOn(TZRKUserSession& session, std::string_view currency, TDateTime day,
                                        std::string_view reference);

}  // namespace brulon
