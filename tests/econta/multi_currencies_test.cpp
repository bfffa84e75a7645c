// The multi-currency process on the scratch MariaDB: exchange differences of
// documents (the worked example to the cent), account revaluation, its journal
// through a script, exchange-fluctuation journals and their reversal, the
// re-rating of a month and the rate-table copy.
#include <gtest/gtest.h>

#include <functional>

#include "econta/multi_currencies.h"
#include "econta_test_support.h"

namespace brulon::test {
namespace {

// Seeds currencies, rates, invoices and payments directly by SQL, runs the process either through
// its queue or by calling one method, and compares whole tables as joined strings. Each test
// builds on the three currencies and the usd rates of the set-up, with the peso as local currency.
class MultiCurrencies : public EContaTest {
 protected:
  void SetUp() override {
    EContaTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Many checks count or join whole tables without a company filter, so these tables may hold
    // nothing but what the test seeds.
    scratch_->Clear(TSchemaDatabase::Company,
                    {"currencies", "currencies_exchanges", "purchases_sales_master", "treasury_master",
                     "treasury_detail", "documents_exchanges_rates_master", "documents_exchanges_rates_detail",
                     "gl_revaluation_master", "gl_revaluation_detail", "gl_balances", "journals_config", "next_numbers",
                     "gl_batches"});
    Sql("INSERT INTO currencies (Id, Company, Code, Description, Local_Currency, SAT_Moneda_Id) VALUES "
        "('mxn', 'co1', 'MXN', 'Peso', 1, 'MXN'), ('usd', 'co1', 'USD', 'Dólar', 0, 'USD'), "
        "('eur', 'co1', 'EUR', 'Euro', 0, 'EUR')");
    // For May 2024 the 17.00 of 30 April is the previous closing rate and the 18.00 of 31 May the
    // current one. 17.50 is the rate of the day on which most payments below are made.
    Rates("usd", {{"2024-04-30", "17.00"}, {"2024-05-15", "17.50"}, {"2024-05-31", "18.00"}});
    multi_.SetZRKUserSession(&session_);
  }

 public:  // the case tables seed through these
  // Rates are pasted unquoted, as SQL numbers. The static counter keeps the row Ids distinct over
  // all calls, whatever the currency or company.
  void Rates(const std::string& currency, const std::vector<std::pair<std::string, std::string>>& rates,
             const std::string& company = "co1") {
    static int next = 0;
    for (const auto& [date, rate] : rates)
      Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES ('r" +
          std::to_string(++next) + "', '" + company + "', '" + currency + "', '" + date + "', " + rate + ")");
  }
  // An approved (70) sales invoice. last_paid goes into the SQL as it is, so a date must bring its
  // own quotes: "'2024-04-20'".
  void Invoice(const std::string& id, const std::string& date, const std::string& currency, const std::string& total,
               const std::string& rate, int paid_off = 0, const std::string& last_paid = "NULL") {
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Currency_Id, Currency_Exchange, "
        "Total_Amount, Status, Treasury_Paid_Off, Treasury_Paid_Last_Date) VALUES ('" + id + "', 'co1', 'SI', " +
        std::to_string(++number_) + ", '" + date + "', '" + currency + "', " + rate + ", " + total + ", 70, " +
        std::to_string(paid_off) + ", " + last_paid + ")");
  }
  // One treasury document with a single line that pays the invoice. The amount is in the payment's
  // currency, so 50 usd at 17.00 counts as 850 in local money.
  void Payment(const std::string& id, const std::string& invoice, const std::string& date,
               const std::string& currency, const std::string& rate, const std::string& amount, int status = 70) {
    Sql("INSERT INTO treasury_master (Id, Company, Type_Code, Number, DateTime, Currency_Id, Currency_Exchange, Status) "
        "VALUES ('" + id + "', 'co1', 'TrCo', " + std::to_string(++number_) + ", '" + date + "', '" + currency + "', " +
        rate + ", " + std::to_string(status) + ")");
    Sql("INSERT INTO treasury_detail (Id, Company, Treasury_Id, Purchases_Sales_Id, Amount) VALUES ('d" + id +
        "', 'co1', '" + id + "', '" + invoice + "', " + amount + ")");
  }
 protected:
  // Orders each document's lines as invoice, payments, result. CONCAT_WS drops NULLs, so callers
  // coalesce the columns that may be NULL. Without lines the answer is the text "NULL".
  std::string Lines(const std::string& columns) {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', " + columns +
                  ") ORDER BY Document, FIELD(Source_Type_Code, 'SI', 'TrCo', 'RevD') SEPARATOR ' ') FROM "
                  "documents_exchanges_rates_detail");
  }

  TprocessMultiCurrencies multi_;
  // Shared by invoices and payments. It restarts at 0 in each test, so a test's first invoice has
  // number 1.
  int number_ = 0;
};

TEST_F(MultiCurrencies, ExchangeDifferencesOfTheWorkedExample) {
  Invoice("s1", "2024-04-10 12:00", "usd", "1000", "16.80");
  Payment("t1", "s1", "2024-05-15 10:00", "usd", "17.50", "400");
  // The type in lower case and a month without its leading zero are both accepted here.
  const std::string request = Request("GLExchRate", {"si", "2024", "5"});
  multi_.Execute_Bulk();
  EXPECT_EQ(Outcome(request), "70|OK");
  // The master is left at 0, where it waits for approval; computing it makes no journal.
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '/', Process_Id) FROM documents_exchanges_rates_master"), "0/" + request);
  // The invoice gains 1000 x (18.00 - 17.00) = 1000.00. The payment takes back the part no longer
  // owed at closing, 400 x (17.50 - 18.00) = -200.00. The result line adds them up to 800.00.
  EXPECT_EQ(Lines("Source_Type_Code, Status, This_Month, COALESCE(Local_Amount, '-'), "
                  "COALESCE(Last_Currency_Exchange, '-'), COALESCE(Current_Revaluation_amount, '-'), "
                  "COALESCE(Revaluation_Amount, '-')"),
            "SI/0/0/16800.00/17.0000/1000.00/- TrCo/0/1/7000.00/17.5000/-/-200.00 RevD/0/-/-/-200.00/800.00");
  // The balances use the documents' own rates: 1000 x 16.80 = 16800, less the 400 x 17.50 = 7000
  // paid, leaves 9800.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('/', Last_Document_Balance, Current_Treasury_Balance, Current_Document_Balance) "
                   "FROM documents_exchanges_rates_detail WHERE Source_Type_Code = 'RevD'"),
            "16800.00/7000.00/9800.00");
}

TEST_F(MultiCurrencies, ExchangeDifferencesEdgeCases) {
  // The seeds get the fixture as MultiCurrencies&, through which a derived test class may not
  // reach protected members, so the seeding helpers are public. In master and lines "NULL" means
  // that no row was written, while a master of "0" was computed and one of "75" lacks a rate.
  struct Case {
    const char* name;
    std::function<void(MultiCurrencies&)> seed;
    std::vector<std::string> parameters;
    std::string outcome, master, lines;  // lines: Source_Type_Code/Status/This_Month/Revaluation or Current_Revaluation
  } cases[] = {
      {"no documents", [](MultiCurrencies&) {}, {"SI", "2024", "05"}, "70|OK", "0", "NULL"},
      {"bad type", [](MultiCurrencies&) {}, {"XX", "2024", "05"}, "9|Error: Falta indicar parámetro (PI/SI)", "NULL",
       "NULL"},
      {"this month's invoice from its own rate",
       [](MultiCurrencies& t) { t.Invoice("s2", "2024-05-03", "usd", "100", "17.20"); }, {"SI", "2024", "5"}, "70|OK",
       "0", "SI/0/1/80.00 RevD/0/-/80.00"},
      {"same month of an earlier year from P",
       [](MultiCurrencies& t) { t.Invoice("s3", "2023-05-03", "usd", "100", "17.20"); }, {"SI", "2024", "5"}, "70|OK",
       "0", "SI/0/0/100.00 RevD/0/-/100.00"},
      {"payment on the previous month's last day",
       [](MultiCurrencies& t) {
         // A payment on the closing day itself belongs to the earlier months (This_Month 0) but
         // still counts: 50 x (17.00 - 18.00) = -50.00 against the invoice's 100.00.
         t.Invoice("s4", "2024-04-10", "usd", "100", "16.80");
         t.Payment("t4", "s4", "2024-04-30 18:00", "usd", "17.00", "50");
       },
       {"SI", "2024", "5"}, "70|OK", "0", "SI/0/0/100.00 TrCo/0/0/-50.00 RevD/0/-/50.00"},
      {"payment in another currency",
       [](MultiCurrencies& t) {
         // A payment in pesos has no exchange difference of its own, so its line shows 0.00 and
         // the invoice's 100.00 stands.
         t.Invoice("s5", "2024-04-10", "usd", "100", "16.80");
         t.Payment("t5", "s5", "2024-05-15", "mxn", "1", "850");
       },
       {"SI", "2024", "5"}, "70|OK", "0", "SI/0/0/100.00 TrCo/0/1/0.00 RevD/0/-/100.00"},
      {"paid off before the month", [](MultiCurrencies& t) {
         // Paid off on 20 April, before the month begins, so the invoice gets no lines at all,
         // though the master is still written.
         t.Invoice("s6", "2024-03-10", "usd", "100", "16.80", 1, "'2024-04-20'");
       }, {"SI", "2024", "5"}, "70|OK", "0", "NULL"},
      {"paid off during the month", [](MultiCurrencies& t) {
         // Being paid off does not drop the invoice if that happened within the month: 100 x
         // (18.00 - 17.00) = 100.00, less 100 x (18.00 - 17.50) = 50.00, leaves 50.00.
         t.Invoice("s7", "2024-03-10", "usd", "100", "16.80", 1, "'2024-05-15'");
         t.Payment("t7", "s7", "2024-05-15", "usd", "17.50", "100");
       }, {"SI", "2024", "5"}, "70|OK", "0", "SI/0/0/100.00 TrCo/0/1/-50.00 RevD/0/-/50.00"},
      // Dates compare by day: a time on a month's last day is still that day.
      {"invoice on the month's last day in the afternoon",
       [](MultiCurrencies& t) { t.Invoice("s9", "2024-05-31 15:00", "usd", "100", "17.80"); }, {"SI", "2024", "5"},
       "70|OK", "0", "SI/0/1/20.00 RevD/0/-/20.00"},
      {"paid off on the previous month's last day in the afternoon", [](MultiCurrencies& t) {
         // Compared with its time, 15:00 would fall after the midnight that starts 30 April, and
         // the invoice would wrongly count as paid during May.
         t.Invoice("s10", "2024-03-10", "usd", "100", "16.80", 1, "'2024-04-30 15:00'");
       }, {"SI", "2024", "5"}, "70|OK", "0", "NULL"},
      {"dated on the previous month's last day, paid off during the month", [](MultiCurrencies& t) {
         // An invoice of the closing day counts as an earlier one and starts from the closing rate
         // of 17.00, not from its own 16.80; hence 100.00 and not 120.00.
         t.Invoice("s11", "2024-04-30 15:00", "usd", "100", "16.80", 1, "'2024-05-15'");
         t.Payment("t11", "s11", "2024-05-15", "usd", "17.50", "100");
       }, {"SI", "2024", "5"}, "70|OK", "0", "SI/0/0/100.00 TrCo/0/1/-50.00 RevD/0/-/50.00"},
      {"missing closing rate", [](MultiCurrencies& t) { t.Invoice("s8", "2024-04-10", "eur", "100", "19"); },
       {"SI", "2024", "5"}, "70|OK", "75", "SI/9/0/0.00 RevD/9/-/0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The process table is cleared too, so each run finds only its own request. Currencies and
    // rates stay, as all cases share them.
    scratch_->Clear(TSchemaDatabase::Company, {"purchases_sales_master", "treasury_master", "treasury_detail",
                                               "documents_exchanges_rates_master", "documents_exchanges_rates_detail",
                                               "process"});
    c.seed(*this);
    const std::string request = Request("GLExchRate", c.parameters);
    multi_.Execute_Bulk();
    EXPECT_EQ(Outcome(request), c.outcome);
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Status) FROM documents_exchanges_rates_master"), c.master);
    // The invoice's line carries its difference in Current_Revaluation_amount and leaves
    // Revaluation_Amount NULL; the other two kinds are read from Revaluation_Amount.
    EXPECT_EQ(Lines("Source_Type_Code, Status, COALESCE(This_Month, '-'), "
                    "IF(Source_Type_Code = 'TrCo' OR Source_Type_Code = 'RevD', Revaluation_Amount, "
                    "Current_Revaluation_amount)"),
              c.lines);
  }
  // A company without a local currency writes nothing.
  Sql("UPDATE currencies SET Local_Currency = 0");
  const std::string request = Request("GLExchRate", {"SI", "2024", "5"});
  multi_.Execute_Bulk();
  EXPECT_EQ(Outcome(request), "9|Error: Falta indicar cuál es la moneda local ");
}

TEST_F(MultiCurrencies, AccountRevaluationAndItsJournalInOneRun) {
  Sql("UPDATE legal_entities SET GL_Reporting_Currency_Id = 'usd' WHERE Id = 'co1'");
  // An account with Revaluation 1 is left out, while 0 and NULL both take part. An account without
  // a currency is treated as one in local money, at rate 1.
  Sql("INSERT INTO gl_accounts (Id, Account, Company, Currency, Revaluation, Description) VALUES "
      "('bank', '1050', 'co1', 'usd', 0, 'Banco USD'), ('cash', '1010', 'co1', '', NULL, 'Caja'), "
      "('skip', '1090', 'co1', 'usd', 1, 'Fuera'), ('gain', '7010', 'co1', '', 1, 'Utilidad cambiaria')");
  // A balance is the opening column 00 plus the periods up to the month: for the bank 10000 + 7000
  // = 17000 local, against 1000 in its own currency.
  Sql("INSERT INTO gl_balances (Id, Company, Year, Type, Account, Debits00, Debits01, Debits_Reporting01, "
      "Debits_Source01, Credits05) VALUES ('b1', 'co1', '2024', 'CO', 'bank', 10000, 7000, 1000, 1000, 0), "
      "('b2', 'co1', '2024', 'CO', 'cash', 36000, 0, 2100, 0, 0), "
      "('b3', 'co1', '2024', 'CO', 'bank', 0, 0, 0, 0, 99)");  // period 05 lies after the month
  Sql("INSERT INTO gl_revaluation_master (Id, Company, Year, Month, DateTime, Status) VALUES "
      "('rv1', 'co1', 2024, 1, '2024-01-31', 10)");
  Rates("usd", {{"2024-01-31", "18.00"}});
  // The query's single row becomes dataset ds01, whose Amount feeds both lines, so the journal
  // balances. *currentid* stands for the master's Id. Quotes are doubled because the script sits
  // inside an SQL string, and MariaDB turns each \n into a line break.
  Sql("INSERT INTO journals_config (Id, Type_Code, Company, Config) VALUES ('js1', 'RevaluationAccounts', 'co1', "
      "CONCAT('[Poliza1]\\n', 'Asiento.Query1=SELECT m.[Id], ''RV'' AS [Type_code], m.[DateTime] AS [DocDateTime], "
      "SUM(d.[Revaluation_Local]) AS [Amount] FROM *database*.[gl_revaluation_master] m JOIN "
      "*database*.[gl_revaluation_detail] d ON d.[Revaluation_Master_Id] = m.[Id] WHERE m.[Id]=''*currentid*'' "
      "GROUP BY m.[Id], m.[DateTime]\\n', 'Asiento.1.Master.Description=Revaluacion\\n', "
      "'Asiento.2.Detail.Account=1050\\n', 'Asiento.2.Detail.Type=Debit\\n', "
      "'Asiento.2.Detail.Amount=dataset(ds01, Amount)\\n', 'Asiento.3.Detail.Account=7010\\n', "
      "'Asiento.3.Detail.Amount=dataset(ds01, Amount)\\n'))");
  // A single run must both compute the detail and make the journal, since the script sums the
  // detail's Revaluation_Local.
  multi_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '|', Last_Status) FROM gl_revaluation_master"), "70|OK");
  // The bank's 1000 usd at 18 are worth 18000, which is 1000 above its 17000. In the reporting
  // currency 18000 / 18 equals the 1000 on the books. The cash's 36000 / 18 = 2000 is 100 below
  // its 2100.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Account_Id, Source_Currency_Exchange, Balance_Account_Local, "
                   "Balance_Account_Reporting, Balance_Account_Source, Revaluation_Local, Revaluation_Reporting) "
                   "ORDER BY Account_Id SEPARATOR ' ') FROM gl_revaluation_detail"),
            "bank/18.000000/17000.000000/1000.000000/1000.000000/1000.000000/0.000000 "
            "cash/1.000000/36000.000000/2100.000000/0.000000/0.000000/-100.000000");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master"), "1");

  // Without the reporting currency's rate nothing divides by zero: 9, named.
  Sql("DELETE FROM currencies_exchanges; UPDATE gl_revaluation_master SET Status = 10");
  multi_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '|', Last_Status) FROM gl_revaluation_master"),
            "9|Error: Falta registrar tipo de cambio de la moneda de reporte usd al 31/01/2024");
}

// Queue 2: an approved documents master (10) gets its "RevaluationDocuments"
// journal; masters computed (0) or short of a rate (75) wait; the generator's
// answer is the row's text, an unbalanced journal's "OK:..." ending at 70.
TEST_F(MultiCurrencies, DocumentMastersAndTheirJournal) {
  Sql("INSERT INTO gl_accounts (Id, Account, Company) VALUES ('cl', '1050', 'co1'), ('fl', '7010', 'co1')");
  // Replaces the script with one that debits 100 and credits whatever is passed in, so that
  // passing 50 gives a journal that does not balance.
  const auto script = [&](const std::string& credit) {
    Sql("DELETE FROM journals_config");
    Sql("INSERT INTO journals_config (Id, Type_Code, Company, Config) VALUES ('js1', 'RevaluationDocuments', 'co1', "
        "CONCAT('[Poliza1]\\n', 'Asiento.Query1=SELECT [Id], ''RD'' AS [Type_code], "
        "[Approve_DateTime] AS [DocDateTime], "
        "100 AS [Amount] FROM *database*.[documents_exchanges_rates_master] WHERE [Id]=''*currentid*''\\n', "
        "'Asiento.1.Master.Description=Diferencias\\n', 'Asiento.2.Detail.Account=1050\\n', "
        "'Asiento.2.Detail.Type=Debit\\n', 'Asiento.2.Detail.Amount=dataset(ds01, Amount)\\n', "
        "'Asiento.3.Detail.Account=7010\\n', 'Asiento.3.Detail.Amount=" + credit + "\\n'))");
  };
  script("dataset(ds01, Amount)");
  // One master for each state: only the one at 10 may be taken up by the run.
  Sql("INSERT INTO documents_exchanges_rates_master (Id, Company, Approve_DateTime, Status) VALUES "
      "('m10', 'co1', '2024-05-31', 10), ('m0', 'co1', '2024-05-31', 0), ('m75', 'co1', '2024-05-31', 75)");
  multi_.Execute_Bulk();
  const auto state = [&] {
    // CONCAT with a NULL gives NULL, and GROUP_CONCAT skips it. Without IFNULL the waiting
    // masters, which have no text yet, would disappear from the string.
    return Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '|', Status, '|', IFNULL(Last_Status, '')) ORDER BY Id "
                  "SEPARATOR ' ') FROM documents_exchanges_rates_master");
  };
  EXPECT_EQ(state(), "m0|0| m10|70|OK m75|75|");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master"), "1");
  EXPECT_EQ(multi_.CreateRevaluationGLJournal("gone"),
            "Error: No se encontró registro en la tabla documents_exchanges_rates_master con id : gone");

  // An unbalanced journal is made and its "OK:" answer ends the master at 70.
  script("50");
  Sql("UPDATE documents_exchanges_rates_master SET Status = 10 WHERE Id = 'm10'");
  multi_.Execute_Bulk();
  EXPECT_EQ(state(), "m0|0| m10|70|OK:Póliza creada Error:No cuadra la póliza m75|75|");

  // A refusal longer than the message column is stored cut to it.
  Sql("UPDATE journals_config SET Config = CONCAT(REPLACE(Config, '[Poliza1]\\n', ''), "
      "'Asiento.SourceDataBase=', REPEAT('x', 120), '\\n')");
  Sql("UPDATE journals_config SET Config = CONCAT('[Poliza1]\\n', Config)");
  Sql("UPDATE documents_exchanges_rates_master SET Status = 10 WHERE Id = 'm10'");
  multi_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '|', CHAR_LENGTH(Last_Status), '|', LEFT(Last_Status, 30)) FROM "
                   "documents_exchanges_rates_master WHERE Id = 'm10'"),
            "9|100|Error: Asiento.SourceDataBase ");
}

TEST_F(MultiCurrencies, AccountsWithoutRatesAreNamedAndMonthsChecked) {
  Sql("UPDATE legal_entities SET GL_Reporting_Currency_Id = 'mxn' WHERE Id = 'co1'");
  // The reporting currency gets its rate for the month's last day, so the run gets past that check
  // and on to the accounts.
  Rates("mxn", {{"2024-12-31", "1"}});
  Sql("INSERT INTO gl_accounts (Id, Account, Company, Currency) VALUES ('a', '1050', 'co1', 'eur'), "
      "('b', '2010', 'co1', 'eur'), ('c', '1010', 'co1', 'mxn')");
  // The second master has month 13 and must be refused by itself, without disturbing the first.
  Sql("INSERT INTO gl_revaluation_master (Id, Company, Year, Month, Status) VALUES ('rv1', 'co1', 2024, 12, 10), "
      "('rv2', 'co1', 2024, 13, 10)");
  multi_.Execute_Bulk();
  // The message lists all accounts that lack a rate, not just the first one found. The peso
  // account 1010 is not among them.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '|', Status, '|', Last_Status) ORDER BY Id SEPARATOR ' ') FROM "
                   "gl_revaluation_master"),
            "rv1|9|Error: Falta registrar tipo de cambio para las monedas de las cuenta(s): 1050 2010 "
            "rv2|9|Error: Año o Mes erróneo");
  // Detail rows are still written for the two euro accounts, marked 9, so the gaps can be found in
  // the table as well.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_revaluation_detail WHERE Status = 9"), "2");
}

TEST_F(MultiCurrencies, FluctuationJournalsAndTheirReversal) {
  Sql("INSERT INTO gl_accounts (Id, Account, Company, Description) VALUES ('cl', '1050', 'co1', 'Clientes'), "
      "('fl', '7010', 'co1', 'Fluctuación')");
  // The query reads no table: it returns a fixed date and amount, so the dates and sides of the
  // journals depend on the process alone. The line without a Type goes to the credit side.
  Sql("INSERT INTO journals_config (Id, Type_Code, Company, Config) VALUES ('js2', 'ExchangeFluctuationCxC', 'co1', "
      "CONCAT('[Poliza1]\\n', 'Asiento.Query1=SELECT ''*currentid*'' AS [Id], ''FC'' AS [Type_code], "
      "CAST(''2024-12-31'' AS DATETIME) AS [DocDateTime], 250 AS [Amount]\\n', "
      "'Asiento.1.Master.Description=Fluctuacion\\n', 'Asiento.2.Detail.Account=1050\\n', "
      "'Asiento.2.Detail.Type=Debit\\n', 'Asiento.2.Detail.Amount=dataset(ds01, Amount)\\n', "
      "'Asiento.3.Detail.Account=7010\\n', 'Asiento.3.Detail.Amount=dataset(ds01, Amount)\\n'))");
  // Only the leading AAAAMM counts as the period; the "-A" after it is accepted.
  const std::string december = Request("GLFCxC", {"202412-A"});
  const std::string bad = Request("GLFCxC", {"2024x5"});
  const std::string payables = Request("GLFCxP", {"202402"});  // no script: OK without journals
  multi_.Execute_Bulk();
  EXPECT_EQ(Outcome(december).substr(0, 5), "70|OK");
  EXPECT_EQ(Outcome(bad), "9|Error: '2024x5' no es un periodo (AAAAMM)");
  EXPECT_EQ(Outcome(payables), "70|OK");
  // The reversal is dated the first day of the following month, here across the year's end. The
  // bad period and the request without a script add no journals to the list.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(DATE(Date) ORDER BY Date) FROM gl_journals_master"), "2024-12-31,2025-01-01");
  // The second journal's lines are the first's with the sides swapped.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(DATE(m.Date), ':', d.Account, '=', d.Debit + 0, '/', d.Credit + 0) "
                   "ORDER BY m.Date, d.Line SEPARATOR ' ') FROM gl_journals_detail d JOIN gl_journals_master m ON "
                   "m.Id = d.Id_Journal"),
            "2024-12-31:cl=250.0000/0.0000 2024-12-31:fl=0.0000/250.0000 2025-01-01:cl=0.0000/250.0000 "
            "2025-01-01:fl=250.0000/0.0000");
}

// The reversal failing leaves neither journal: both runs are one unit.
TEST_F(MultiCurrencies, AFailingSecondFluctuationRunLeavesNone) {
  Sql("INSERT INTO gl_accounts (Id, Account, Company) VALUES ('cl', '1050', 'co1'), ('fl', '7010', 'co1')");
  Sql("INSERT INTO journals_config (Id, Type_Code, Company, Config) VALUES ('js2', 'ExchangeFluctuationCxP', 'co1', "
      "CONCAT('[Poliza1]\\n', 'Asiento.Query1=SELECT ''*currentid*'' AS [Id], ''FC'' AS [Type_code], "
      "CAST(''2024-12-31'' AS DATETIME) AS [DocDateTime], 250 AS [Amount]\\n', "
      "'Asiento.1.Master.Description=Fluctuacion\\n', 'Asiento.2.Detail.Account=1050\\n', "
      "'Asiento.2.Detail.Type=Debit\\n', 'Asiento.2.Detail.Amount=dataset(ds01, Amount)\\n', "
      "'Asiento.3.Detail.Account=7010\\n', 'Asiento.3.Detail.Amount=dataset(ds01, Amount)\\n'))");
  // Only dates from 2025 on are refused, so the journal of 31 December goes in and the failure
  // strikes at its reversal.
  Sql("CREATE TRIGGER refuse_reversal BEFORE INSERT ON gl_journals_master FOR EACH ROW "
      "BEGIN IF NEW.Date >= '2025-01-01' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'reversal refused'; END IF; END");
  const std::string request = Request("GLFCxP", {"202412"});
  multi_.Execute_Bulk();
  // The trigger belongs to the table, not to this test's rows, so it is removed right after the
  // run and before the checks.
  Sql("DROP TRIGGER refuse_reversal");
  EXPECT_EQ(Outcome(request).substr(0, 2), "9|");
  EXPECT_NE(Outcome(request).find("reversal refused"), std::string::npos) << Outcome(request);
  // The first journal had already been inserted when the second failed; a count of 0 shows that it
  // was rolled back with it.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_master"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_journals_detail"), "0");
}

TEST_F(MultiCurrencies, ReratingAMonth) {
  Rates("usd", {{"2024-05-20", "17.90"}});
  Invoice("i1", "2024-05-20 09:00", "usd", "100", "17.00");  // re-rated
  Invoice("i2", "2024-05-15 09:00", "usd", "100", "17.50");  // already right
  Invoice("i3", "2024-05-21 09:00", "usd", "100", "17.00");  // no rate that day
  // A journal belongs to an invoice by type and number: SI1 is i1, the first document numbered,
  // and SI2 is i2. j1 and j2 differ only in status.
  Sql("INSERT INTO gl_journals_master (Id, Company, Type_Doc, Reference, Status, Id_Batch) VALUES "
      "('j1', 'co1', 'SI', 'SI1', 70, 'b'), ('j2', 'co1', 'SI', 'SI1', 10, 'b'), ('j3', 'co1', 'SI', 'SI2', 70, 'b')");
  // Unlike the exchange-difference request, this one takes the type in upper case only.
  const std::string lower = Request("Utils", {"UpdateCurrencyExchange", "si", "2024", "5"});
  EXPECT_EQ(multi_.UpdateCurrencyExchangePS(lower), "Error: Parámetors erróneos, indicar Tipo(SI/PI), Año y Mes");
  const std::string request = Request("Utils", {"UpdateCurrencyExchange", "SI", "2024", "5"});
  EXPECT_EQ(multi_.UpdateCurrencyExchangePS(request), "OK");
  // The re-rated invoice goes to status 7 and keeps its former rate in User_Field10. For i3 the
  // rate of the day before is not used: only one of the very same day counts.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Id, CAST(Status AS SIGNED), Currency_Exchange, COALESCE(User_Field10, '-')) "
                   "ORDER BY Id SEPARATOR ' ') FROM purchases_sales_master"),
            "i1/7/17.9000/17 i2/70/17.5000/- i3/70/17.0000/-");
  // Only j1 is set to 75 and moved to the batch "borrar": j2 is not at 70, and the invoice of j3
  // kept its rate.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Id, CAST(Status AS SIGNED), Id_Batch) ORDER BY Id SEPARATOR ' ') FROM "
                   "gl_journals_master"),
            "j1/75/borrar j2/10/b j3/70/b");
  // The method does not delete or recompute anything itself but queues two requests at 10: one for
  // the batch "borrar", one for the balances of 2024. They are still pending because it was called
  // directly and not through Execute_Bulk.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Parameters_0, ':', Parameters_1, ':', CAST(Status AS SIGNED)) ORDER BY "
                   "Parameters_0) FROM process WHERE Id NOT IN ('" + lower + "', '" + request + "')"),
            "Clear-Balance:2024:10,DeleteJETransactions:borrar:10");
}

TEST_F(MultiCurrencies, RateTableCopy) {
  Sql("INSERT INTO legal_entities (Id, Company) VALUES ('src', 'src'), ('t1', 't1'), ('t2', 't2')");
  // t1 already has a USD of its own, with another Id, while t2 has no currency at all. The copy
  // must match by currency and not by Id, and create what is missing.
  Sql("INSERT INTO currencies (Id, Company, Code, Description, SAT_Moneda_Id) VALUES "
      "('susd', 'src', 'USD', 'Dólar', 'USD'), ('t1usd', 't1', 'USD', 'Dólar t1', 'USD')");
  // The last rate lies outside the range asked for and must not be copied.
  Rates("susd", {{"2024-05-01", "17.1"}, {"2024-05-02", "17.2"}, {"2024-06-01", "18"}}, "src");
  // t1's rate of 1 May is to be replaced by the source's 17.1; the one of 30 April lies before the
  // range and must survive.
  Rates("t1usd", {{"2024-05-01", "1"}, {"2024-04-30", "2"}}, "t1");
  Rates("usd", {{"2024-05-01", "99"}}, "co1");  // the asking company's own rates are never read
  // The lists are pasted into an SQL string, so callers double the quotes around each id. The
  // settings are stored on co1, the company that makes the request.
  auto configure = [&](const std::string& source, const std::string& targets) {
    Sql("UPDATE legal_entities SET Config_File = '[UpdateTableCurrenciesExchanges]\\r\\nSource_Legal_Entity_Id= " +
        source + "\\r\\nTargets_Legal_Entites_Ids=" + targets + "\\r\\n' WHERE Id = 'co1'");
  };
  const std::string request = Request("Utils", {"UpdateTableCurrenciesExchanges", "01/05/2024", "31/05/2024"});
  configure("src", "");
  EXPECT_EQ(multi_.UpdateTableCurrenciesExchanges(request),
            "Error: No se declararon entidades destino (Targets_Legal_Entites_Ids) en la configuración de la entidad");
  // The source among its own targets is refused as a whole, so t1 gets nothing from this call
  // either.
  configure("src", "''t1'', ''src''");
  EXPECT_EQ(multi_.UpdateTableCurrenciesExchanges(request),
            "Error: Revisar configuración de la entidad (Targets_Legal_Entites_Ids)");
  configure("src", "''x'' OR 1=1");
  EXPECT_EQ(multi_.UpdateTableCurrenciesExchanges(request), "OK");  // an id that names no entity: nothing
  // These are the two rates seeded for t1, so the earlier calls neither removed nor added a row.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM currencies_exchanges WHERE Company IN ('t1', 't2')"), "2");
  configure("src", " ''t1'', ''t2'' ");
  EXPECT_EQ(multi_.UpdateTableCurrenciesExchanges(request), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(e.Company, ':', c.Code, ':', DATE(e.Date), '=', e.Exchange + 0) ORDER BY "
                   "e.Company, e.Date SEPARATOR ' ') FROM currencies_exchanges e JOIN currencies c ON c.Id = e.Currency "
                   "WHERE e.Company IN ('t1', 't2')"),
            "t1:USD:2024-04-30=2.0000 t1:USD:2024-05-01=17.1000 t1:USD:2024-05-02=17.2000 "
            "t2:USD:2024-05-01=17.1000 t2:USD:2024-05-02=17.2000");
  // The currency created for t2 takes its description and SAT code from the source's.
  EXPECT_EQ(Scalar("SELECT CONCAT(Description, '/', SAT_Moneda_Id) FROM currencies WHERE Company = 't2'"), "Dólar/USD");
}

}  // namespace
}  // namespace brulon::test
