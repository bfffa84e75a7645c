/*
 * Gives each posting test a freshly seeded company database with a session and a process object
 * bound to it. SetUp empties the tables, connects and logs in the session, hands it to process_
 * and inserts the master data that the validations look up. Journal and ProcessRow then write
 * input rows by plain SQL, bypassing the ledger code, so a test can start from any status. Tests
 * run process_ afterwards and read the tables back through Scalar and Column.
 */
#include "posting_fixture.h"

namespace brulon::test {

void PostingTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  // A table that a test writes to has to be in this list, or its rows could reach the next test
  // and upset the counts.
  scratch_->Clear(TSchemaDatabase::Company,
                  {"gl_journals_master", "gl_journals_detail", "gl_balances", "gl_batches", "gl_ledgers", "gl_accounts",
                   "gl_auxiliaries", "legal_entities", "currencies", "currencies_exchanges", "business_units",
                   "projects", "cost_centers", "taxes", "contacts_legal_entities", "next_numbers", "process"});
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  // Logs in as co1, the company that Journal() writes for; co2 exists to supply rows that belong
  // to someone else.
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
  process_.SetZRKUserSession(&session_);
  // Accounts: 1000 cash and 2000 receivables (balance sheet, 2000 keeps
  // contacts apart), 4000 income (credit nature) and 5000 expenses (results).
  Sql("INSERT INTO legal_entities (Id, Company, GL_Ledger_Id) VALUES ('co1', 'co1', ''), ('co2', 'co2', '')");
  // a5000 leaves Balance NULL, and the year-end closing must still treat it as a results account,
  // just like a4000 with 0.
  Sql("INSERT INTO gl_accounts (Id, Account, Company, Balance, Creditor, Auxiliaries_Manage) VALUES "
      "('a1000', '1000', 'co1', 1, 0, 0), ('a2000', '2000', 'co1', 1, 0, 1), ('a3000', '3000', 'co1', 1, 1, 0), "
      "('a4000', '4000', 'co1', 0, 1, 0), ('a5000', '5000', 'co1', NULL, 0, 0)");
  // Besides the usual b05 there are batches for the edge periods 13 and 00, and one without a
  // month for the validation error.
  Sql("INSERT INTO gl_batches (Id, Company, Batch, Month, Year) VALUES ('b05', 'co1', 5, '05', '2024'), "
      "('b13', 'co1', 13, '13', '2024'), ('b00', 'co1', 1, '00', '2024'), ('bnomonth', 'co1', 7, NULL, '2024')");
  Sql("INSERT INTO gl_ledgers (Id, Company) VALUES ('l1', 'co1'), ('l2', 'co2')");
  Sql("INSERT INTO gl_auxiliaries (Id, Company, Type) VALUES ('x1', 'co1', '2')");
  Sql("INSERT INTO business_units (Id, Company) VALUES ('bu1', 'co1')");
  Sql("INSERT INTO projects (Id, Company) VALUES ('p1', 'co1')");
  Sql("INSERT INTO cost_centers (Id, Company) VALUES ('cc1', 'co1')");
  // The last number used, so the next generated journal gets 42.
  Sql("INSERT INTO next_numbers (Id, Company, GL_Journal) VALUES ('n1', 'co1', 41)");
  Sql("INSERT INTO currencies (Id, Company, Local_Currency) VALUES ('mxn', 'co1', 1)");
}

// Ids and amounts are pasted into the SQL as they stand, so they must be valid there;
// extra_columns and extra_values must each start with a comma and match in number. The header
// keeps an empty ledger and the date 2024-05-10, and header and lines share one status.
void PostingTest::Journal(const std::string& id, int number, const std::vector<TLine>& lines,
                          const std::string& batch, int status, const std::string& extra_columns,
                          const std::string& extra_values) {
  Sql("INSERT INTO gl_journals_master (Id, Company, Number, Status, Id_Batch, Ledger, Date" + extra_columns +
      ") VALUES ('" + id + "', 'co1', " + std::to_string(number) + ", " + std::to_string(status) + ", '" + batch +
      "', '', '2024-05-10'" + extra_values + ")");
  int line = 1;
  for (const TLine& l : lines) {
    std::string columns = "Id, Id_Journal, Company, Line, Account, Debit, Credit, Status";
    std::string values = "'" + id + "-" + std::to_string(line) + "', '" + id + "', 'co1', " + std::to_string(line) +
                         ", '" + l.account + "', " + l.debit + ", " + l.credit + ", " + std::to_string(status);
    // "Column='value', ..." pairs become further columns.
    std::string rest = l.dimensions;
    // Takes one pair per turn. "Units=2, Reporting_Debit=5" first gives column Units with value 2,
    // then Reporting_Debit with 5. A value ends at the next comma, so it cannot contain one, not
    // even inside quotes.
    while (!rest.empty()) {
      size_t eq = rest.find('=');
      size_t comma = rest.find(',', eq);
      columns += ", " + rest.substr(0, eq);
      values += ", " + rest.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    Sql("INSERT INTO gl_journals_detail (" + columns + ") VALUES (" + values + ")");
    ++line;
  }
}

std::string PostingTest::ProcessRow(const std::string& company, const std::string& p1, const std::string& p2,
                                    const std::string& p3) {
  // Static, so the ids keep rising across the tests of one run and no two rows share one.
  static int next = 0;
  std::string id = "pr" + std::to_string(++next);
  Sql("INSERT INTO process (Id, Company, Parameters_1, Parameters_2, Parameters_3) VALUES ('" + id + "', '" +
      company + "', '" + p1 + "', '" + p2 + "', '" + p3 + "')");
  return id;
}

}  // namespace brulon::test
