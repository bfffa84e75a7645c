// The treasury operations of the utility commands on the real server: the
// pay-off adjustment of small balances and the approval of documents by a
// list of numbers through the API stand-in. Each row is finished as the
// dispatcher's rule D does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_standin/api_standin.h"
#include "db/process_queue.h"
#include "net/rest_client.h"
#include "support/temp_folder.h"
#include "treasury/process_treasury.h"
#include "treasury_fixture.h"

namespace brulon::test {
namespace {

// Dereferences the parsed value unchecked, so the text has to be a well-formed amount literal.
TCurrency Money(const char* text) { return *TCurrency::FromText(text); }

// Calls Treasury_PayOff_Adjustment directly and compares the treasury documents it leaves.
// Invoices go in through Invoice(), and the outcome is read back as one string by Documents() and
// Lines().
class PayOffAdjustment : public TreasuryTest {
 protected:
  void SetUp() override {
    TreasuryTest::SetUp();
    // The base SetUp may skip or fail fatally, and in C++ that only returns from the base method.
    // Without this check the lines below would go on to use scratch_ regardless.
    if (IsSkipped() || HasFatalFailure()) return;
    // No exchange rate exists unless a test inserts it, so a rate found by the adjustment can only
    // be one the test chose.
    scratch_->Clear(TSchemaDatabase::Company, {"currencies_exchanges"});
    // Removes the counter row the base fixture inserted. Documents then number from 1, and the
    // adjustment has to make the company's row itself.
    Sql("DELETE FROM next_numbers");
    Sql("INSERT INTO treasury_our_account (Id, Company, Bank_Id, Account_Number) VALUES ('acc', 'co1', 'b1', "
        "'0123456789'), ('acc2', 'co2', 'b9', '999')");
    treasury_.SetZRKUserSession(&session_);
  }
  // A posted invoice of co1 with its total and paid amount.
  void Invoice(const std::string& id, const std::string& contact, const std::string& total, const std::string& paid,
               const std::string& type = "SI", int status = 70, const std::string& currency = "NULL",
               const std::string& company = "co1") {
    // The arguments are spliced in as raw SQL: a quote inside a value must be doubled by the
    // caller, and the currency brings its own quotes or is the bare word NULL.
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, Total_Amount, "
        "Treasury_Paid_Payments, Customer_Supplier_Contact_Legal_Entity_Id, Currency_Id) VALUES ('" + id + "', '" +
        company + "', '" + type + "', 1, " + std::to_string(status) + ", " + total + ", " + paid + ", '" + contact +
        "', " + currency + ")");
  }
  // CONCAT_WS leaves out NULL fields, so a column that was not written shortens the text and fails
  // the comparison. With no document at all the result is "NULL".
  std::string Documents() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Type_Code, Number, Customer_Supplier_Contact_Legal_Entity_Id, "
                  "Currency_Id, CAST(Currency_Exchange AS DECIMAL(15,4)), CAST(Treasury_Amount AS DECIMAL(15,2)), "
                  "Status, Treasury_Source_Bank_Id, Treasury_Source_Bank_Account, Description) ORDER BY Number "
                  "SEPARATOR ' / ') FROM treasury_master");
  }
  // The inner join lists a document by its lines, so one without lines does not appear here. The
  // last figure is the share of the invoice's total, for example 0.50 of 1000 as 0.0005.
  std::string Lines() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', tm.Number, td.Line, td.Purchases_Sales_Id, CAST(td.Amount AS "
                  "DECIMAL(15,2)), CAST(td.Percent_Partial_Payment AS DECIMAL(15,4))) ORDER BY tm.Number, td.Line "
                  "SEPARATOR ' ') FROM treasury_detail td JOIN treasury_master tm ON tm.Id = td.Treasury_Id");
  }
  TProcessTreasury treasury_;
};

// The type is compared with regard to case, so "si" is refused, and a wrong type together with a
// missing account gets one joint message.
TEST_F(PayOffAdjustment, RefusesAWrongTypeOrAMissingAccount) {
  struct Case {
    const char* type;
    const char* account;
    const char* answer;
  } cases[] = {
      {"si", "acc", "Error: Debe indicar el Tipo de Documento (SI/PI)"},
      {"si", "", "Error: Debe indicar el Tipo de Documento (SI/PI) y la cuenta de tesorería"},
      {"SI", "", "Error: Falta indicar la cuenta de tesorería "},
  };
  // This invoice has 0.50 open, within the amount of 1 used below. A refusal that failed to stop
  // the work would therefore leave a document to be counted.
  Invoice("i1", "k1", "1000", "999.50");
  for (const Case& c : cases)
    EXPECT_EQ(treasury_.Treasury_PayOff_Adjustment(c.type, Money("1"), c.account, "co1"), c.answer);
  // An amount of zero is accepted, but the 0.50 still open lies outside it, so the answer is OK
  // and nothing is made.
  EXPECT_EQ(treasury_.Treasury_PayOff_Adjustment("SI", Money("0"), "acc", "co1"), "OK");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM treasury_master"), "0");
}

// The bound is 0.50 on either side of zero, and the rests of one contact are netted into a single
// document: k1 has +0.50 and -0.30, which gives 0.20 with two lines.
TEST_F(PayOffAdjustment, ClearsTheRestsWithinTheAmountOneDocumentPerContact) {
  Invoice("i1", "k1", "1000", "999.50");   // +0.50 to pay
  Invoice("i2", "k1", "1000", "1000.30");  // -0.30 to pay
  Invoice("i3", "k2", "200", "200.50");    // the bound is inclusive
  Invoice("i4", "k3", "100", "99.49");     // 0.51: too much
  Invoice("i5", "k3", "100", "99.75");
  Invoice("i6", "k4''", "100", "99.90");    // a quote in a contact is a value
  Invoice("i7", "k5", "100", "100");       // nothing open
  // From here each row has a rest of 0.10 that fits the bound but differs in type, status (75 and
  // 69) or company. One taken by mistake would move k1's amount away from 0.20.
  Invoice("i8", "k1", "100", "99.90", "PI");
  Invoice("i9", "k1", "100", "99.90", "SI", 75);
  Invoice("i10", "k1", "100", "99.90", "SI", 69);
  Invoice("i11", "k1", "100", "99.90", "SI", 70, "NULL", "co2");
  EXPECT_EQ(treasury_.Treasury_PayOff_Adjustment("SI", Money("0.50"), "acc", "co1"), "OK");
  // Builds the expected text of one document. The invoices carry no currency, yet the document
  // gets the local one at rate 1. It starts at status 0, and the description writes the 0.50
  // passed in as 0.5.
  auto document = [](const std::string& head, const std::string& amount) {
    return "TrCo|" + head + "|cmxn|1.0000|" + amount + "|0|b1|0123456789|Ajuste automático de saldos +- 0.5";
  };
  // The contact seeded with a doubled quote is stored with a single one, so the fourth document
  // must show k4' unchanged.
  EXPECT_EQ(Documents(), document("1|k1", "0.20") + " / " + document("2|k2", "-0.50") + " / " +
                             document("3|k3", "0.25") + " / " + document("4|k4'", "0.10"));
  // Shares carry the sign of the amount: -0.30 of 1000 is -0.0003, and -0.50 of 200 is -0.0025.
  // i4, with 0.51 open, is absent while i5 of the same contact is adjusted.
  EXPECT_EQ(Lines(), "1:1:i1:0.50:0.0005 1:2:i2:-0.30:-0.0003 2:1:i3:-0.50:-0.0025 3:1:i5:0.25:0.0025 4:1:i6:0.10:0.0010");
  // SetUp deleted the counters, so this row was made by the run and stands at the last of the four
  // numbers used.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Company, Treasury_Collect) FROM next_numbers"), "co1|4");
}

// An invoice without a currency joins the group of the local one, and a currency lacking a rate
// for the day ends the run with an error that leaves the other groups' documents in place.
TEST_F(PayOffAdjustment, OneDocumentPerCurrencyAndNoneWithoutARate) {
  Sql("INSERT INTO currencies (Id, Company, Code, SAT_Moneda_Id, Local_Currency) VALUES "
      "('ceur', 'co1', 'EUR', 'EUR', 0)");
  // The test clock stands at 2024-05-20. The dollar rate has that date, while the euro rate is one
  // day older and must not be used.
  Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
      "('x1', 'co1', 'cusd', '2024-05-20', 17.25), ('x2', 'co1', 'ceur', '2024-05-19', 19)");
  Invoice("i1", "k1", "100", "99.90", "PI", 72, "'cusd'");
  // i2 in pesos has 0.20 open and i3 without a currency 0.30, so together they make the single
  // cmxn document of 0.50 expected below.
  Invoice("i2", "k1", "100", "99.80", "PI", 72, "'cmxn'");
  Invoice("i3", "k1", "100", "99.70", "PI", 72, "NULL");
  Invoice("i4", "k1", "100", "99.60", "PI", 72, "'ceur'");
  EXPECT_EQ(treasury_.Treasury_PayOff_Adjustment("PI", Money("1"), "acc", "co1"),
            "Error: No existe tipo de cambio para la moneda ceur");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Type_Code, Currency_Id, CAST(Currency_Exchange AS "
                   "DECIMAL(15,4)), CAST(Treasury_Amount AS DECIMAL(15,2))) ORDER BY Number) FROM treasury_master"),
            "TrPa|cusd|17.2500|0.10,TrPa|cmxn|1.0000|0.50");
  // The failed group must not leave a line behind either, or a later run could take i4 as already
  // adjusted.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM treasury_detail WHERE Purchases_Sales_Id = 'i4'"), "0");
}

// A run that fails part way has committed the other groups' documents: the
// re-run adjusts only the invoices that no unapproved adjustment pays yet.
TEST_F(PayOffAdjustment, ARerunMakesNoSecondAdjustmentOfAnInvoice) {
  Invoice("i1", "k1", "1000", "999.50");
  Invoice("i2", "k2", "1000", "999.50");
  // Refuses the detail line of i2 only, so k1's document is committed first and k2's fails after
  // its work has begun.
  Sql("CREATE TRIGGER payoff_refuses BEFORE INSERT ON treasury_detail FOR EACH ROW "
      "IF NEW.Purchases_Sales_Id = 'i2' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
  EXPECT_TRUE(treasury_.Treasury_PayOff_Adjustment("SI", Money("1"), "acc", "co1").starts_with("Error"));
  Sql("DROP TRIGGER payoff_refuses");
  EXPECT_EQ(Lines(), "1:1:i1:0.50:0.0005");
  EXPECT_EQ(treasury_.Treasury_PayOff_Adjustment("SI", Money("1"), "acc", "co1"), "OK");
  // i1 still shows 0.50 open but already has an unapproved adjustment, so it is passed over. The
  // new document takes number 2, which shows that the failed attempt used up no number.
  EXPECT_EQ(Lines(), "1:1:i1:0.50:0.0005 2:1:i2:0.50:0.0005");
  // Once approved, an adjustment no longer counts: the invoice's paid amount says what is open.
  Sql("UPDATE treasury_master SET Status = 70");
  // Leaves 0.20 of i1 open and nothing of i2. The next run therefore makes a third document for i1
  // alone, with a share of 0.20 / 1000 = 0.0002.
  Sql("UPDATE purchases_sales_master SET Treasury_Paid_Payments = 999.80 WHERE Id = 'i1'");
  Sql("UPDATE purchases_sales_master SET Treasury_Paid_Payments = 1000 WHERE Id = 'i2'");
  EXPECT_EQ(treasury_.Treasury_PayOff_Adjustment("SI", Money("1"), "acc", "co1"), "OK");
  EXPECT_EQ(Lines(), "1:1:i1:0.50:0.0005 2:1:i2:0.50:0.0005 3:1:i1:0.20:0.0002");
}

class ApproveByNumbers : public TreasuryTest {
 protected:
  void SetUp() override {
    TreasuryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"process"});
    standin_.Start();
    standin_.SetMasterPin("pin-3");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-3\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
    // This is the standing answer. Answers queued with ScriptOnce are used up first, in the order
    // they were added.
    standin_.Script("/Services/ServiceTR/DocumentCalc", TStandinAnswer::Value(R"({"result": true})"));
    for (int number : {101, 102, 103, 104}) {
      const std::string n = std::to_string(number);
      Treasury("pa" + n, "cmxn", "1", "1", 0, "TrPa", "co1", ", Number", ", " + n);
    }
    // These two share the numbers 102 and 101 with payments of co1, so a selection that ignored
    // the type or the company would show up in Calcs().
    Treasury("co102", "cmxn", "1", "1", 0, "TrCo", "co1", ", Number", ", 102");
    Treasury("pb101", "cmxn", "1", "1", 0, "TrPa", "co2", ", Number", ", 101");
    treasury_.SetZRKUserSession(&session_);
  }
  // Runs the command for a row and finishes it as the dispatcher does.
  std::string Run(const std::string& type, const std::string& numbers) {
    Sql("DELETE FROM process");
    // The type and numbers are spliced in unescaped, so a test that wants a quote in them must
    // double it.
    Sql("INSERT INTO process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1, Long_Parameters_0) "
        "VALUES ('r1', 'co1', 'Utils', 10, 'Approve-TPC', '" + type + "', '" + numbers + "')");
    const std::string answer = treasury_.ApproveTCP("r1");
    EXPECT_EQ(FinishQueueRow(session_, "r1", answer), "OK");
    return answer;
  }
  // GROUP_CONCAT over no rows gives NULL, so "nothing approved" reads as the text "NULL".
  std::string Approved() {
    return Scalar("SELECT GROUP_CONCAT(Id ORDER BY Id) FROM treasury_master WHERE Status = 10");
  }
  std::vector<std::string> Calcs() {
    std::vector<std::string> calls;
    for (const TRecordedCall& call : standin_.Calls()) {
      // Token requests are left out here, which keeps the list to document calls in the order they
      // were made.
      if (call.path == "/Auth/AuthTokens/TokenCreate") continue;
      calls.push_back(call.token_company + ":" + call.parameters.at("IdDocument"));
    }
    return calls;
  }
  TempFolder temp_;
  TApiStandin standin_;
  TProcessTreasury treasury_;
};

TEST_F(ApproveByNumbers, ApprovesTheListedUnapprovedDocumentsOfTheTypeAndCompany) {
  Sql("UPDATE treasury_master SET Status = 70 WHERE Id = 'pa103'");
  // The first answer is a refusal of pa101. It leaves that document unapproved but is no error:
  // the run goes on to pa102 and still ends OK.
  standin_.ScriptOnce("/Services/ServiceTR/DocumentCalc", TStandinAnswer::Value(R"({"result": false})"));
  // Line breaks, tabs and blanks around a number are trimmed, so the list reads as 101, 102 and
  // 103.
  EXPECT_EQ(Run("TrPa", "101,\r\n102 ,\t 103"), "OK");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info) FROM process"), "70|OK");
  EXPECT_EQ(Approved(), "pa102");
  EXPECT_EQ(Calcs(), (std::vector<std::string>{"co1:pa101", "co1:pa102"}));
  // Each call carries a token of the document's company, asked just before it.
  std::vector<std::string> paths;
  for (const TRecordedCall& call : standin_.Calls()) paths.push_back(call.path);
  // Two token requests precede the first document call and one precedes the second: three tokens
  // for two documents.
  EXPECT_EQ(paths, (std::vector<std::string>{"/Auth/AuthTokens/TokenCreate", "/Auth/AuthTokens/TokenCreate",
                                             "/Services/ServiceTR/DocumentCalc", "/Auth/AuthTokens/TokenCreate",
                                             "/Services/ServiceTR/DocumentCalc"}));
  // Run again: what is approved is not selected.
  standin_.ClearCalls();
  EXPECT_EQ(Run("TrPa", "102"), "OK");
  EXPECT_EQ(Calcs(), std::vector<std::string>{});
}

// The numbers are checked for presence before the type, which is why type X with an empty list
// gets the message about the numbers. Blank text counts as empty, and an empty item between two
// commas is invalid.
TEST_F(ApproveByNumbers, RefusedRowsCallNothing) {
  struct Case {
    const char* type;
    const char* numbers;
    const char* answer;
  } cases[] = {
      {"trpa", "101", "Error: Indicar el tipo de documento a aprobar (TrCo/TrPa) en el Parámetro 1"},
      {"TrPa", " \r\n", "Error: No se indicaron los números de documentos a procesar (Texto1 separado por comas)"},
      {"X", "", "Error: No se indicaron los números de documentos a procesar (Texto1 separado por comas)"},
      {"TrPa", "101,abc", "Error: Número de documento inválido: abc"},
      {"TrPa", "101,,102", "Error: Número de documento inválido: "},
      {"TrPa", "101'' OR ''1''=''1", "Error: Número de documento inválido: 101' OR '1'='1"},
      {"TrPa", "-101", "Error: Número de documento inválido: -101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbers);
    EXPECT_EQ(Run(c.type, c.numbers), c.answer);
    EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process"), "9");
  }
  // Some refused lists begin with the valid number 101. That nothing was called for it shows the
  // whole list is checked before the first document is processed.
  EXPECT_EQ(Calcs(), std::vector<std::string>{});
  EXPECT_EQ(Approved(), "NULL");
}

TEST_F(ApproveByNumbers, AFailedCallStopsTheRunAndKeepsEarlierApprovals) {
  // The two queued answers go to 101 and 102 in turn. The run stops at the second, so 103 is not
  // approved although the standing answer would accept it.
  standin_.ScriptOnce("/Services/ServiceTR/DocumentCalc", TStandinAnswer::Value(R"({"result": true})"));
  standin_.ScriptOnce("/Services/ServiceTR/DocumentCalc", TStandinAnswer::Error(500, "boom"));
  const std::string answer = Run("TrPa", "101,102,103");
  EXPECT_EQ(answer.substr(0, 25), "Error: DocumentCalc 102: ") << answer;
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process"), "9");
  EXPECT_EQ(Approved(), "pa101");

  // An answer that is not JSON is a failure, not a refusal.
  Sql("UPDATE treasury_master SET Status = 0");
  standin_.ScriptOnce("/Services/ServiceTR/DocumentCalc", TStandinAnswer{200, "not json", "text/plain", {}});
  EXPECT_EQ(Run("TrPa", "101").substr(0, 25), "Error: DocumentCalc 101: ");

  // A refused token stops before the call.
  standin_.SetMasterPin("other");
  standin_.ClearCalls();
  const std::string refused = Run("TrPa", "103");
  EXPECT_NE(refused.find("Error: DocumentCalc 103: CreateBearerToken"), std::string::npos) << refused;
  // The answer is also stored in the queue row as its status text, so the PIN must not be repeated
  // in it.
  EXPECT_EQ(refused.find("pin-3"), std::string::npos);
  EXPECT_EQ(Calcs(), std::vector<std::string>{});
}

// A statement row marked for a collection reuses only a live collection of
// its own: a reversed one, or a payment that names the row, is no answer.
TEST_F(ApproveByNumbers, AStatementRowReusesOnlyItsOwnLiveDocument) {
  standin_.Script("/Services/ServiceTR/DocumentApprove", TStandinAnswer::Value(R"({"message": "ok"})"));
  // Removes the numbered documents from SetUp, leaving the row's own earlier document as the one
  // candidate for reuse.
  Sql("DELETE FROM treasury_master");
  Sql("INSERT INTO treasury_our_account (Id, Company, Bank_Id, Account_Number) VALUES ('acc', 'co1', 'b1', '01')");
  struct Case {
    const char* what;
    const char* earlier_type;
    int earlier_status;
    int live_collections;  // of the row, afterwards
  } cases[] = {
      {"a reversed collection", "TrCo", 75, 1},
      {"a payment of the row", "TrPa", 70, 1},
      {"a collection waiting for its approval", "TrCo", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("DELETE FROM treasury_master; DELETE FROM treasury_detail; DELETE FROM treasury_bank_statement");
    Sql("INSERT INTO treasury_bank_statement (Id, Company, Type_Doc, Bank_Account_Id, Deposit, DateTime, Status) "
        "VALUES ('s1', 'co1', 'SI', 'acc', 50, '2024-05-20', 10)");
    // User_Field3 ties a treasury document to the statement row it was made from, so "old" claims
    // to be the document of s1.
    Treasury("old", "cmxn", "50", "1", c.earlier_status, c.earlier_type, "co1", ", User_Field3", ", 's1'");
    treasury_.Execute_Bulk();
    // One live collection is right in each case, for different reasons: after a reversed one or a
    // payment a new collection is made, while the waiting one is reused and a second would give 2.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM treasury_master WHERE User_Field3 = 's1' AND Type_Code = 'TrCo' "
                     "AND Status <> 75"),
              std::to_string(c.live_collections));
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Status, Last_Status) FROM treasury_bank_statement"), "70|OK");
  }
}

}  // namespace
}  // namespace brulon::test
