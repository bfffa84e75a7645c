// The journal generator against the local server: seed data of one company
// (accounts, a ledger, next numbers, an open and a closed period, a USD rate,
// a contact, three invoices) and journal scripts written inline per case.
#include "ledger/journal_generator.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_standin/api_standin.h"
#include "base/date_time.h"
#include "net/rest_client.h"
#include "db/server_controller.h"
#include "base/strings.h"
#include "db/user_session.h"
#include "support/scratch_database.h"

namespace brulon {
namespace {

using test::ScratchDatabaseTest;
constexpr TSchemaDatabase kCompany = TSchemaDatabase::Company;

// A source query of one invoice, or of all invoices of the company.
constexpr const char* kInvoiceColumns =
    "SELECT [Id], [Type_Code] AS [Type_code], [DateTime] AS [DocDateTime], [Number], [Total_Amount], "
    "[Total_Subtotal], [Total_Tax_Sales], [Customer_Supplier_Contact_Legal_Entity_Id] AS [Contact], "
    "[Currency_Id] FROM *database*.[purchases_sales_master] ";
const std::string kOneInvoice = std::string(kInvoiceColumns) + "WHERE [Id]='*currentid*'";
const std::string kAllInvoices =
    std::string(kInvoiceColumns) + "WHERE [Company]='*company*' AND [Type_Code]='SI' ORDER BY [Number]";

// An invoice journal: receivable (debit) against sales and VAT (credit).
std::string InvoiceScript(const std::string& extra = "", const std::string& query = kOneInvoice) {
  return "[Poliza1]\n"
         "Asiento.Query1=" + query + "\n"
         "Asiento.Query2=SELECT 1\n"
         "Asiento.1.Master.Description=Factura dataset(ds01, Number)\n"
         "Asiento.1.Master.Type_Doc=dataset(ds01, Type_code)\n"
         "Asiento.1.Master.Reference=dataset(ds01, Number)\n"
         "Asiento.2.Detail.Account=1105\n"
         "Asiento.2.Detail.Type=Debit\n"
         "Asiento.2.Detail.Amount=dataset(ds01, Total_Amount)\n"
         "Asiento.2.Detail.Source_Amount=dataset(ds01, Total_Amount)\n"
         "Asiento.2.Detail.Contact=dataset(ds01, Contact)\n"
         "Asiento.2.Detail.Document=dataset(ds01, Id)\n"
         "Asiento.3.Detail.Account=4100\n"
         "Asiento.3.Detail.Amount=dataset(ds01, Total_Subtotal)\n"
         "Asiento.4.Detail.Account=2160\n"
         "Asiento.4.Detail.Amount=dataset(ds01, Total_Tax_Sales)\n" + extra;
}

struct Line {
  int line;
  std::string account;
  std::string debit, credit;
  std::string document;
};

class JournalGenerator : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(kCompany, {"journals_config", "gl_journals_master", "gl_journals_detail", "next_numbers",
                               "gl_batches", "gl_accounts", "gl_ledgers", "gl_open_periods", "currencies_exchanges",
                               "legal_entities", "gr_contacts", "contacts_legal_entities", "purchases_sales_master",
                               "database_config"});
    Exec("INSERT INTO legal_entities (Id, Name, Currency_Id) VALUES ('C1', 'Company one', 'MXN')");
    Exec("INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1105', 'C1', '1105'), ('a4100', 'C1', '4100'), "
         "('a2160', 'C1', '2160'), ('b1105', 'C2', '1105')");
    Exec("INSERT INTO gl_ledgers (Id, Company, Ledger) VALUES ('L1', 'C1', 'CO')");
    Exec("INSERT INTO next_numbers (Id, Company, GL_Journal) VALUES ('n1', 'C1', 41)");
    Exec("INSERT INTO gl_open_periods (Id, Company, Year, Month, Closed) VALUES ('p1', 'C1', '2024', '03', 0), "
         "('p2', 'C1', '2024', '02', 1)");
    Exec("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
         "('x1', 'C1', 'USD', '2024-03-15', 20), ('x2', 'C1', 'MXN', '2024-03-15', 1)");
    Exec("INSERT INTO contacts_legal_entities (Id, Company, Code, Name, Tax_Id) VALUES "
         "('K1', 'C1', 'K1', 'Cliente uno', 'XAXX010101000'), ('K''2', 'C1', 'K2', 'Cliente dos', NULL)");
    Exec("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Total_Amount, "
         "Total_Subtotal, Total_Tax_Sales, Customer_Supplier_Contact_Legal_Entity_Id, Currency_Id) VALUES "
         "('I1', 'C1', 'SI', 1, '2024-03-15 10:00:00', 116, 100, 16, 'K1', 'MXN'), "
         "('I2', 'C1', 'SI', 2, '2024-03-20 11:00:00', 232, 200, 32, 'K1', 'MXN'), "
         "('I3', 'C1', 'SI', 3, '2024-02-10 12:00:00', 58, 50, 8, 'K''2', 'MXN')");
    standin_.Start();
    scratch_->Connect(session_);
    session_.SetZRKServerController(&controller_);
    session_.LoginEntity(scratch_->Name(kCompany), "C1", "Company one", "ent1");
    session_.RestClient().SetSettings({std::chrono::milliseconds(500), std::chrono::milliseconds(1500)});
    session_.RestClient().SetHost(standin_.Host());
    generator_.SetZRKUserSession(&session_);
    generator_.JournalScriptCode = "SalesInvoices";
  }

  // Every journal a test writes balances in the tables, whatever the code summed.
  void TearDown() override {
    if (!scratch_ || IsSkipped()) return;
    TQuery unbalanced("unbalanced");
    std::string sql = "SELECT [Id_Journal], SUM([Debit]) - SUM([Credit]) AS [Difference] FROM "
                      "*database*.[gl_journals_detail] GROUP BY [Id_Journal] HAVING SUM([Debit]) <> SUM([Credit])";
    ASSERT_EQ(session_.OpenDataset(unbalanced, sql, "", "", "Test-Balance"), "OK");
    for (size_t i = 0; i < unbalanced.RecordCount(); ++i) {
      std::string id = NoNullString(unbalanced.ValueAt(i, "Id_Journal"));
      if (!expected_unbalanced_.contains(id))
        ADD_FAILURE() << "journal " << id << " is off by " << NoNullString(unbalanced.ValueAt(i, "Difference"));
    }
  }

  void Exec(const std::string& sql) { scratch_->Exec(kCompany, sql); }
  std::string Scalar(const std::string& sql) { return scratch_->Scalar(kCompany, sql).value_or("NULL"); }

  void Script(const std::string& text, const std::string& code = "SalesInvoices") {
    TFieldValues values{{"id", Value(controller_.NewId10())}, {"Type_Code", Value(code)}, {"Company", Value("C1")},
                        {"Config", Value(text)}};
    ASSERT_EQ(session_.InsertRow("journals_config", values), "OK");
  }

  std::string Create(const std::string& id, bool reversal = false, bool invert = false, TDateTime date = 0) {
    return generator_.Create_Journals(id, "C1", reversal, "", invert, date);
  }

  std::string LastJournal() { return Scalar("SELECT Id FROM gl_journals_master ORDER BY Number DESC LIMIT 1"); }

  std::vector<Line> Lines(const std::string& journal) {
    TQuery rows("lines");
    EXPECT_EQ(session_.OpenDataset(rows,
                                   "SELECT [Line], [Account], [Debit], [Credit], [Document] FROM "
                                   "*database*.[gl_journals_detail] WHERE [Id_Journal]='*currentid*' ORDER BY [Line]",
                                   "", journal, "Test-Lines"),
              "OK");
    std::vector<Line> lines;
    for (size_t i = 0; i < rows.RecordCount(); ++i)
      lines.push_back({static_cast<int>(rows.ValueAt(i, "Line").AsInteger()), NoNullString(rows.ValueAt(i, "Account")),
                       rows.ValueAt(i, "Debit").AsCurrency().ToText(), rows.ValueAt(i, "Credit").AsCurrency().ToText(),
                       NoNullString(rows.ValueAt(i, "Document"))});
    return lines;
  }

  std::string LineColumn(const std::string& journal, int line, const std::string& column) {
    return Scalar("SELECT " + column + " FROM gl_journals_detail WHERE Id_Journal='" + journal +
                  "' AND Line=" + std::to_string(line));
  }

  TApiStandin standin_;
  TZRKServerController controller_;
  TZRKUserSession session_;
  TProcessGLCreateJournals generator_;
  std::set<std::string> expected_unbalanced_;
};

TEST_F(JournalGenerator, WritesTheHeaderWithTheNextNumberInTheBatchOfItsMonth) {
  Script(InvoiceScript());
  ASSERT_EQ(Create("I1"), "OK");
  std::string journal = LastJournal();
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Number, Id_Batch, Status, Description, Type_Doc, Ledger, "
                   "DATE_FORMAT(Date, '%Y-%m-%d'), Company, Flag_1) FROM gl_journals_master"),
            "42|202403SI|10.0|Factura 1|SI|L1|2024-03-15|C1|1");
  EXPECT_EQ(Scalar("SELECT GL_Journal FROM next_numbers WHERE Id='n1'"), "42");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Company, Month, Year, Description, Status) FROM gl_batches"),
            "C1|03|2024|202403SI|10");
  std::vector<Line> lines = Lines(journal);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].account, "a1105");
  EXPECT_EQ(lines[0].debit, "116");
  EXPECT_EQ(lines[0].document, "I1");
  EXPECT_EQ(lines[1].credit, "100");
  EXPECT_EQ(lines[2].credit, "16");
  EXPECT_EQ(LineColumn(journal, 1, "CONCAT_WS('|', Contact, Item, Project, Cost_Center, Flag_3, Source_Debit)"),
            "K1|#|#|#|1|116.0000");
  // The contact found only among the legal-entity contacts is copied once.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', COUNT(*), MAX(Name), MAX(Tax_Id)) FROM gr_contacts"),
            "1|Cliente uno|XAXX010101000");

  // The next invoice of the month takes the next number in the same batch.
  ASSERT_EQ(Create("I2"), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Number ORDER BY Number) FROM gl_journals_master"), "42,43");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_batches"), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gr_contacts"), "1");
}

// A reversal in an open period is dated by the script's date, and by the
// document's own date when the script names none (it had no date at all).
TEST_F(JournalGenerator, AReversalKeepsTheDocumentsDate) {
  const struct {
    const char* what;
    std::string script;
    const char* date;
  } cases[] = {
      {"the script's date", InvoiceScript("Asiento.1.Master.Date=2024-03-20\n"), "2024-03-20"},
      {"no date in the script", InvoiceScript(), "2024-03-15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("DELETE FROM journals_config; DELETE FROM gl_journals_master; DELETE FROM gl_journals_detail");
    Script(c.script);
    ASSERT_EQ(Create("I1", true), "OK");
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Id_Batch, IFNULL(DATE_FORMAT(Date, '%Y-%m-%d'), 'no date')) "
                     "FROM gl_journals_master"),
              std::string("202403SI|") + c.date);
  }
}

TEST_F(JournalGenerator, AMissingScriptNamesItsCodeAndCompany) {
  generator_.JournalScriptCode = "Sales'Invoices";
  EXPECT_EQ(Create("I1"), "Error:journals_config WHERE [Type_Code]='Sales'Invoices' AND [Company]='C1' ");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master"), "0");
}

TEST_F(JournalGenerator, AClosedPeriodGivesStatusNineAndStillWritesTheLines) {
  Script(InvoiceScript());
  ASSERT_EQ(Create("I3"), "OK");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Status, Last_Status, Id_Batch) FROM gl_journals_master"),
            "9.0|Error: El periodo se encuentra cerrado|202402SI");
  EXPECT_EQ(Lines(LastJournal()).size(), 3u);
  // A contact id with a quote is a value, not SQL.
  EXPECT_EQ(LineColumn(LastJournal(), 1, "Contact"), "K'2");
  EXPECT_EQ(Scalar("SELECT Name FROM gr_contacts WHERE Id='K''2'"), "Cliente dos");
}

TEST_F(JournalGenerator, NumbersTheLinesOfEveryRowInRowAndEntryOrder) {
  Script("[Poliza1]\nAsiento.Query1=" + kAllInvoices + "\nAsiento.1.Master.Description=Todas\n"
         "Asiento.2.Detail.Account=1105\nAsiento.2.Detail.Type=DEBIT\nAsiento.2.Detail.Amount=dataset(ds01, Total_Amount)\n"
         "Asiento.2.Detail.Document=dataset(ds01, Id)\n"
         "Asiento.3.Detail.Account=4100\nAsiento.3.Detail.Amount=dataset(ds01, Total_Amount)\n"
         "Asiento.3.Detail.Document=dataset(ds01, Id)\n");
  ASSERT_EQ(Create("I1", false, false, 45366 /* 2024-03-15 */), "OK");
  std::vector<Line> lines = Lines(LastJournal());
  ASSERT_EQ(lines.size(), 6u);
  const char* documents[] = {"I1", "I1", "I2", "I2", "I3", "I3"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(lines[i].line, i + 1);
    EXPECT_EQ(lines[i].document, documents[i]);
    EXPECT_EQ(lines[i].account, i % 2 ? "a4100" : "a1105");
  }
}

// Variations of the invoice journal: the lines each mode stores.
TEST_F(JournalGenerator, SidesSignsAndSkippedEntries) {
  struct Case {
    const char* name;
    std::string extra;
    bool reversal, invert;
    std::vector<std::pair<std::string, std::string>> amounts;  // debit, credit of each line
  };
  const Case cases[] = {
      {"plain", "", false, false, {{"116", "0"}, {"0", "100"}, {"0", "16"}}},
      {"inverted", "", false, true, {{"0", "116"}, {"100", "0"}, {"16", "0"}}},
      {"reversal", "", true, false, {{"-116", "0"}, {"0", "-100"}, {"0", "-16"}}},
      {"IEPS with blanks skipped", "Asiento.4.Detail.TaxType= IEPS \nAsiento.5.Detail.Account=2160\n"
       "Asiento.5.Detail.Amount=16\nAsiento.5.Detail.TaxType=ieps\n", false, false,
       {{"116", "0"}, {"0", "100"}, {"0", "16"}}},
      {"zero dropped", "Asiento.5.Detail.Account=7000\nAsiento.5.Detail.Amount=0*dataset(ds01, Total_Amount)\n",
       false, false, {{"116", "0"}, {"0", "100"}, {"0", "16"}}},
      {"zero kept", "Asiento.5.Detail.Account=7000\nAsiento.5.Detail.Amount=0\nAsiento.5.Detail.DeleteIfAmountCero=false\n",
       false, false, {{"116", "0"}, {"0", "100"}, {"0", "16"}, {"0", "0"}}},
      {"unknown field counts as zero", "Asiento.5.Detail.Account=7000\nAsiento.5.Detail.Amount=dataset(ds01, Nothing)\n",
       false, false, {{"116", "0"}, {"0", "100"}, {"0", "16"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM journals_config; DELETE FROM gl_journals_detail; DELETE FROM gl_journals_master");
    Script(InvoiceScript(c.extra));
    ASSERT_EQ(Create("I1", c.reversal, c.invert), "OK");
    std::vector<Line> lines = Lines(LastJournal());
    ASSERT_EQ(lines.size(), c.amounts.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].debit, c.amounts[i].first) << "line " << i + 1;
      EXPECT_EQ(lines[i].credit, c.amounts[i].second) << "line " << i + 1;
    }
  }
}

TEST_F(JournalGenerator, AReclassificationEntryWritesTheOldAndTheNewDocument) {
  Script("[Poliza1]\nAsiento.Query1=" + kOneInvoice + "\nAsiento.1.Master.Description=Reclasifica\n"
         "Asiento.2.Detail.Account=1105\nAsiento.2.Detail.Type=Debit\nAsiento.2.Detail.Amount=100\n"
         "Asiento.2.Detail.VarDocReclassification=True\nAsiento.2.Detail.DocumentOld=OLD\n"
         "Asiento.2.Detail.Document=NEW\n"
         "Asiento.3.Detail.Account=1105\nAsiento.3.Detail.Amount=100\nAsiento.3.Detail.VarDocReclassification=1\n"
         "Asiento.3.Detail.DocumentOld=OLD\nAsiento.3.Detail.Document=NEW\n"
         // The variables hold the sums before the pair's sign change: 200 each.
         "Asiento.1.Resumen.Account=9999\nAsiento.1.Resumen.Type=Debit\n"
         "Asiento.1.Resumen.Amount=[TotalCargosSumados]-[TotalAbonosSumados]\n");
  ASSERT_EQ(Create("I1"), "OK");
  std::vector<Line> lines = Lines(LastJournal());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].debit + "|" + lines[0].document, "-100|OLD");
  EXPECT_EQ(lines[1].debit + "|" + lines[1].document, "100|NEW");
  EXPECT_EQ(lines[2].credit + "|" + lines[2].document, "-100|OLD");
  EXPECT_EQ(lines[3].credit + "|" + lines[3].document, "100|NEW");

  // A pair nets to nothing in the table, though it adds to the sums twice:
  // the balance is judged on the amounts as stored.
  Exec("DELETE FROM journals_config");
  Script("[Poliza1]\nAsiento.Query1=" + kOneInvoice + "\nAsiento.1.Master.Description=Reclasifica\n"
         "Asiento.2.Detail.Account=1105\nAsiento.2.Detail.Type=Debit\nAsiento.2.Detail.Amount=100\n"
         "Asiento.2.Detail.VarDocReclassification=TRUE\n"
         "Asiento.3.Detail.Account=4100\nAsiento.3.Detail.Amount=200\n");
  EXPECT_EQ(Create("I1"), "OK:Póliza creada Error:No cuadra la póliza");
  expected_unbalanced_.insert(LastJournal());
}

TEST_F(JournalGenerator, ASummaryLineBalancesWithTheVariables) {
  Script("[Poliza1]\nAsiento.Query1=" + kOneInvoice + "\nAsiento.1.Master.Description=Resumen\n"
         "Asiento.2.Detail.Account=4100\nAsiento.2.Detail.Amount=dataset(ds01, Total_Amount)\n"
         "Asiento.1.Resumen.Account=1105\nAsiento.1.Resumen.Type=Debit\n"
         "Asiento.1.Resumen.Amount=[TotalAbonosSumados]-[TotalCargosSumados]\n"
         "Asiento.1.Resumen.Contact=dataset(ds01, Contact)\n");
  ASSERT_EQ(Create("I1"), "OK");
  std::string journal = LastJournal();
  ASSERT_EQ(Lines(journal).size(), 2u);
  EXPECT_EQ(LineColumn(journal, 2, "CONCAT_WS('|', Debit, Flag_3, Contact, IFNULL(Flag_1, 'null'))"),
            "116.0000|3|K1|null");
}

TEST_F(JournalGenerator, ReportingAmountsFollowTheRateOfThePostingDate) {
  Exec("UPDATE legal_entities SET GL_Reporting_Currency_Id='USD'");
  Script("[Poliza1]\nAsiento.Query1=" + kOneInvoice + "\nAsiento.1.Master.Description=Dolares\n"
         "Asiento.1.Master.DateTime_Posting=2024-03-15\n"
         "Asiento.2.Detail.Account=1105\nAsiento.2.Detail.Type=Debit\nAsiento.2.Detail.Amount=2000\n"
         "Asiento.2.Detail.Source_Amount=2000\nAsiento.2.Detail.Source_Currency_Id=MXN\n"
         "Asiento.3.Detail.Account=4100\nAsiento.3.Detail.Amount=2000\nAsiento.3.Detail.Source_Amount=100\n"
         "Asiento.3.Detail.Source_Currency_Id=USD\nAsiento.3.Detail.Source_Currency_Exchange=20\n");
  ASSERT_EQ(Create("I1"), "OK");
  std::string journal = LastJournal();
  EXPECT_EQ(LineColumn(journal, 1, "CONCAT_WS('|', Reporting_Debit, Reporting_Credit, Reporting_Currency_Exchange)"),
            "100.0000|0.0000|20.0000");
  // A line in the reporting currency itself keeps its source amount.
  EXPECT_EQ(LineColumn(journal, 2, "CONCAT_WS('|', Reporting_Debit, Reporting_Credit)"), "0.0000|100.0000");
}

TEST_F(JournalGenerator, TheAdjustmentLineTakesADifferenceWithinItsTolerance) {
  auto script = [](const std::string& tolerance) {
    return "[Poliza1]\nAsiento.Query1=" + kOneInvoice + "\nAsiento.1.Master.Description=Ajuste\n"
           "Asiento.2.Detail.Account=1105\nAsiento.2.Detail.Type=Debit\nAsiento.2.Detail.Amount=100.00\n"
           "Asiento.2.Detail.AutoAdjustment=" + tolerance + "\n"
           "Asiento.3.Detail.Account=4100\nAsiento.3.Detail.Amount=100.01\n";
  };
  struct Case {
    std::string tolerance;
    bool reversal;
    std::string result, debit;
  };
  const Case cases[] = {
      {"0.05", false, "OK", "100.01"},
      {"0.05", true, "OK", "-100.01"},
      {"0.01", false, "OK:Póliza creada Error:No cuadra la póliza", "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerance + (c.reversal ? " reversal" : ""));
    Exec("DELETE FROM journals_config");
    Script(script(c.tolerance));
    EXPECT_EQ(Create("I1", c.reversal), c.result);
    if (c.result != "OK") expected_unbalanced_.insert(LastJournal());
    EXPECT_EQ(Lines(LastJournal())[0].debit, c.debit);
  }
}

TEST_F(JournalGenerator, AFailureHalfWayLeavesNoJournal) {
  const std::string first = InvoiceScript();
  // Poliza2 fails: an amount beyond the column, or a source query without rows.
  const std::string overflow = "[Poliza2]\nAsiento.Query1=" + kOneInvoice + "\nAsiento.1.Master.Description=Dos\n"
                               "Asiento.2.Detail.Account=1105\nAsiento.2.Detail.Amount=1E13\n";
  Script(first + overflow);
  EXPECT_THROW(Create("I1"), std::runtime_error);
  Exec("DELETE FROM journals_config");
  Script(first + "[Poliza2]\nAsiento.Query1=" + kOneInvoice + " AND 1=0\nAsiento.1.Master.Description=Dos\n"
         "Asiento.2.Detail.Account=1105\nAsiento.2.Detail.Amount=1\n");
  EXPECT_EQ(Create("I1"), "Asiento.Query1 sin Registros");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_detail"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_batches"), "0");
  EXPECT_EQ(Scalar("SELECT GL_Journal FROM next_numbers"), "41");
  // Once the script is mended the retry writes both journals exactly once.
  Exec("DELETE FROM journals_config");
  Script(first + "[Poliza2]\nAsiento.Query1=" + kOneInvoice + "\nAsiento.1.Master.Description=Dos\n"
         "Asiento.2.Detail.Account=1105\nAsiento.2.Detail.Type=debit\nAsiento.2.Detail.Amount=1\n"
         "Asiento.3.Detail.Account=4100\nAsiento.3.Detail.Amount=1\n");
  EXPECT_EQ(Create("I1"), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Number ORDER BY Number) FROM gl_journals_master"), "42,43");
}

TEST_F(JournalGenerator, LimitsKeepAStatusNineTraceAndReachTheDebugLog) {
  // Three rows against a record limit of 2.
  Script("[Poliza1]\nAsiento.Query1=" + kAllInvoices + "\nAsiento.LimitRecords=2\nAsiento.1.Master.Description=Todas\n"
         "Asiento.2.Detail.Account=1105\nAsiento.2.Detail.Amount=1\n");
  const std::string record_error = "Error 00-1: Query SalesInvoices excede el límite de registros permitidos 2";
  EXPECT_EQ(Create("I1"), record_error);
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Number, Status, Last_Status) FROM gl_journals_master"),
            "42|9.0|" + record_error);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_detail"), "0");
  std::vector<TRecordedCall> calls = standin_.CallsTo("/ServicesGlobal/ServiceDebug/Log");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].body.find("\"Notes\":\"Error 00-1: Query SalesInvoices"), std::string::npos) << calls[0].body;
  EXPECT_NE(calls[0].body.find("\"ThreadId\":\"EntityId:ent1\""), std::string::npos);
  EXPECT_NE(calls[0].body.find("\"ProcesId\":\"TProcessGLCreateJournals.Create_Journals\""), std::string::npos);

  // One row and a line limit of 10: the eleventh line is written, the twelfth stops the journal.
  Exec("DELETE FROM journals_config; DELETE FROM gl_journals_master");
  std::string entries;
  for (int entry = 2; entry <= 13; ++entry) {
    std::string key = "Asiento." + std::to_string(entry) + ".Detail.";
    entries += key + "Account=1105\n" + key + "Type=" + (entry % 2 ? "Credit" : "Debit") + "\n" + key +
               "Amount=" + (entry == 12 ? "0" : "10") + "\n" + key + "DeleteIfAmountCero=FALSE\n";
  }
  Script("[Poliza1]\nAsiento.Query1=" + kOneInvoice + "\nAsiento.LimitRecords=1\nAsiento.1.Master.Description=Lineas\n" +
         entries);
  const std::string line_error =
      "Error 00-2: RecordCount 1 Script SalesInvoices ha excedido el límite de partidas permitidas - 10 Asiento.13.Detail ";
  EXPECT_EQ(Create("I1"), line_error);
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Number, Status) FROM gl_journals_master"), "43|9.0");
  EXPECT_EQ(Scalar("SELECT Last_Status FROM gl_journals_master"), std::string(LeftCharacters(line_error, 100)))
      << "cut to the column";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_detail"), "11");
}

TEST_F(JournalGenerator, AScriptCannotReachAnotherTenantsDatabase) {
  Script(InvoiceScript("Asiento.TargetDataBase=other_tenant\n"));
  EXPECT_EQ(Create("I1"), "Error: Asiento.TargetDataBase other_tenant is not a database of this entity");
  Exec("DELETE FROM journals_config");
  Script("[Poliza1]\nAsiento.SourceDataBase=other_tenant\n" + InvoiceScript().substr(10));
  EXPECT_EQ(Create("I1"), "Error: Asiento.SourceDataBase other_tenant is not a database of this entity");
  // Its own database named explicitly is its own.
  Exec("DELETE FROM journals_config");
  Script(InvoiceScript("Asiento.TargetDataBase=" + scratch_->Name(kCompany) + "\n"));
  EXPECT_EQ(Create("I1"), "OK");
}

}  // namespace
}  // namespace brulon
