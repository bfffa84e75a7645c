#pragma once
// The keyword table of the utility commands: every keyword a "Utils" row of
// the process queue may carry in Parameters_0, in the order they are
// compared, with the arguments its command takes, the rule by which the
// dispatcher closes the row, and the command itself. A slot stays empty
// until the issue that builds its command sets it; a row whose command is not
// built stays pending and untouched.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

class TProcessUtilities;

// The values of a queue row the dispatcher hands to a command (NULL read as
// empty text). Commands that need more read the row by its Id.
struct TUtilityRow {
  std::string id;
  std::string company;
  std::string keyword;  // Parameters_0
  std::string p1, p2, p3;
  int status = 10;
};

// How the dispatcher closes a row after its command answered.
enum class TClosingRule : char {
  A = 'A',  // the command closes its row; an answer not "OK" is collected
  B = 'B',  // the command closes its row; the answer is not looked at
  C = 'C',  // 70 with the answer (9 for an answer beginning "Error"); collected
  D = 'D',  // 70 for "OK...", else 9; the answer; collected
  E = 'E',  // as D, not collected
  F = 'F',  // 70 for "OK...", 9 for "Error...", else pending; collected
  G = 'G',  // only Delivery_DateTime; the command wrote the rest
  H = 'H',  // 70 and Delivery_DateTime; Last_Status_Info untouched
  I = 'I',  // closed as D
};

using TUtilityCommand = std::function<std::string(TProcessUtilities&, const TUtilityRow&)>;

struct TUtilityKeyword {
  int number = 0;                       // 1..66
  std::vector<std::string> keywords;    // one, or "Process-On" and "Process-Off"
  std::string_view arguments;           // what the command gets: "Id", "Company, P1"
  TClosingRule rule = TClosingRule::D;
  std::string_view runs;                // what it does
  TUtilityCommand command;              // empty: not built
  // The command works through the CFDI extraction (taxes, fuel, vouchers,
  // payroll) and runs only when the process has one.
  bool needs_extraction = false;
  // The command's writes (a journal, a file on the row) and the row's end are
  // one unit: a row whose end is not written leaves nothing and waits, so the
  // next cycle does the work once. Only for commands that write the database
  // alone; one that asks the API server about what it wrote commits first.
  bool ends_in_unit = false;
  // The command has a peer do what no retry may repeat (mails sent): once it
  // answers, the row is marked (Status 11 with a text of its own in
  // Last_Status_Info, which the end clears) before its end is written, and a
  // row found marked is only ended; a row queued at 11 without the text is
  // worked. For a rule whose end does not read the
  // answer.
  bool marks_before_end = false;
};

class TUtilityCommandTable {
 public:
  std::vector<TUtilityKeyword> entries;

  // The entry whose keyword equals `keyword` exactly (case and blanks
  // count), the first in table order; nullptr for none.
  const TUtilityKeyword* Find(std::string_view keyword) const;
  // Sets the command of entry `number`; throws std::invalid_argument for a
  // number the table lacks.
  void SetCommand(int number, TUtilityCommand command);
};

// The 66 entries with no command set.
TUtilityCommandTable UtilityKeywordTable();

// The table with the commands this build holds.
TUtilityCommandTable BuiltInUtilityCommands();

}  // namespace brulon
