// Treasury documents from paid purchase and sales documents, with the API
// stand-in in process recording the token request and the approval.
#include "treasury/treasury_from_documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "documents_fixture.h"

namespace brulon {
namespace {

using test::DocumentsTest;

class TreasuryRecords : public DocumentsTest {
 protected:
  std::string Create(const std::string& id, const std::string& type = "TrPa") {
    // A new object for every call, so a retry can find the earlier document through the database
    // alone.
    TprocessTreasuryCreateFrom_Sales_Purchases treasury;
    treasury.SetZRKUserSession(&session_);
    treasury.TypeCode = type;
    return treasury.CreateTreasuryRecord(id);
  }
  std::string Master(const std::string& columns) {
    // Has no WHERE clause, so it suits tests that leave a single treasury document.
    return Scalar("SELECT CONCAT_WS('|', " + columns + ") FROM treasury_master");
  }
};

TEST_F(TreasuryRecords, DocumentWithoutPaymentTakesNoNumber) {
  Document("P0", "PI", 1, 70, ", Treasury_Paid", ", 0");
  // Leaves Treasury_Paid unset, which has to count as unpaid just like the 0 above.
  Document("PN", "PI", 2, 70);
  EXPECT_EQ(Create("P0"), "OK");
  EXPECT_EQ(Create("PN"), "OK");
  EXPECT_EQ(Count("treasury_master"), 0);
  EXPECT_EQ(Count("treasury_detail"), 0);
  EXPECT_EQ(Count("next_numbers"), 0);
  // Not even a token is requested when there is nothing to pay.
  EXPECT_TRUE(standin_.Calls().empty());
}

TEST_F(TreasuryRecords, PaymentOfAPurchaseInvoice) {
  // The doubled quote stores K'1. The value has to come through intact when it is written into the
  // new treasury row.
  Document("P1", "PI", 1523, 70,
           ", Treasury_Paid, Treasury_Amount, Customer_Supplier_Contact_Legal_Entity_Id, Treasury_Check_Number",
           ", 1, 500, 'K''1', 'CH-7'");
  Sql("UPDATE purchases_sales_master SET Total_Amount = 2000 WHERE Id = 'P1'");
  // The counter holds the last number used, so 8 makes this document number 9.
  Sql("INSERT INTO next_numbers (Id, Company, Treasury_Payment) VALUES ('n1', 'C1', 8)");
  ASSERT_EQ(Create("P1"), "OK");
  // The purchase document has no Treasury_Date, and the unset dates are stored as 1899-12-30, day
  // zero of the TDateTime type.
  EXPECT_EQ(Master("Type_Code, Number, DateTime, Our_Reference, User_Field1, User_Field2, User_Field3, "
                   "Customer_Supplier_Contact_Legal_Entity_Id, Treasury_Check_Number, Treasury_Date, Approve_DateTime, "
                   "Treasury_Amount, Status, Company"),
            "TrPa|9|2024-05-15 10:00:00|PI1523|PI|1523|P1|K'1|CH-7|1899-12-30 00:00:00|1899-12-30 00:00:00|"
            "500.000000|0|C1");
  const std::string id = Master("Id");
  // The share is 500 / 2000 = 0.25. CONCAT_WS drops NULLs, so IFNULL keeps the last two columns
  // visible, and the "||" proves that Description is an empty string and not NULL.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Line, Purchases_Sales_Id, Description, Amount, Percent_Partial_Payment, "
                   "Treasury_Id, Company, IFNULL(Payment_Type, '-'), IFNULL(Status, '-')) FROM treasury_detail"),
            "1|P1||500.000000|0.2500000000|" + id + "|C1|-|-");

  // The token request names the entity and the document's company, then
  // the new document is sent for approval.
  auto calls = standin_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, test::kTokenPath);
  EXPECT_NE(calls[0].body.find("\"EntityId\":\"ent1\""), std::string::npos) << calls[0].body;
  EXPECT_NE(calls[0].body.find("\"CompanyId\":\"C1\""), std::string::npos) << calls[0].body;
  EXPECT_EQ(calls[1].path, test::kApprovePath);
  EXPECT_NE(calls[1].body.find(id), std::string::npos) << calls[1].body;
  // The approval must carry the token just issued for this company.
  EXPECT_EQ(calls[1].bearer_token, standin_.IssuedTokens().back());
}

TEST_F(TreasuryRecords, AmountAndShareRules) {
  struct Case {
    const char* treasury_amount;
    const char* total;
    const char* amount;
    const char* share;
  };
  // A NULL or zero Treasury_Amount falls back to the total. A zero total gives a share of 1
  // instead of a division by zero. Otherwise the share is amount / total to ten decimals: 100 /
  // 300 = 0.3333333333.
  const Case cases[] = {{"NULL", "2000", "2000.000000", "1.0000000000"},
                        {"0", "2000", "2000.000000", "1.0000000000"},
                        {"300", "0", "300.000000", "1.0000000000"},
                        {"100", "300", "100.000000", "0.3333333333"}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.treasury_amount) + " of " + c.total);
    const std::string id = "S" + std::to_string(++number);
    // Treasury_Date is set here, and the new document's DateTime must take it.
    Document(id, "SS", number, 70, ", Treasury_Paid, Treasury_Amount, Treasury_Date", std::string(", 1, ") +
             c.treasury_amount + ", '2024-06-01 00:00:00'");
    Sql("UPDATE purchases_sales_master SET Total_Amount = " + std::string(c.total) + " WHERE Id = '" + id + "'");
    ASSERT_EQ(Create(id, "TrCo"), "OK");
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', m.Type_Code, m.DateTime, d.Amount, d.Percent_Partial_Payment) FROM "
                     "treasury_master m JOIN treasury_detail d ON d.Treasury_Id = m.Id WHERE m.User_Field3 = '" +
                     id + "'"),
              std::string("TrCo|2024-06-01 00:00:00|") + c.amount + "|" + c.share);
  }
  // A company without a counter starts at 1.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Number ORDER BY Number) FROM treasury_master"), "1,2,3,4");
}

TEST_F(TreasuryRecords, FailedApprovalIsReportedAndTheRetryReusesTheDocument) {
  Document("P1", "PO", 1, 70, ", Treasury_Paid", ", 1");
  standin_.ScriptOnce(test::kApprovePath, TStandinAnswer::Error(500, "approval down"));
  EXPECT_TRUE(Create("P1").starts_with("Error: except ")) << "a 500 is a failure";
  ASSERT_EQ(Count("treasury_master"), 1) << "the committed document stays";

  TStandinAnswer slow = TStandinAnswer::Value("\"OK\"");
  // Longer than the caller waits, so the good answer arrives too late to count.
  slow.delay = std::chrono::milliseconds(3000);
  standin_.ScriptOnce(test::kApprovePath, slow);
  EXPECT_TRUE(Create("P1").starts_with("Error: except ")) << "a time-out is a failure";

  EXPECT_EQ(Create("P1"), "OK");
  EXPECT_EQ(Count("treasury_master"), 1);
  EXPECT_EQ(Count("treasury_detail"), 1);
  // Three attempts used one number, because the retries found the document by its source and did
  // not create another.
  EXPECT_EQ(Scalar("SELECT Treasury_Payment FROM next_numbers WHERE Company='C1'"), "1");
  EXPECT_EQ(standin_.CallsTo(test::kApprovePath).size(), 3u);

  // Approved documents are not asked again; a reversed one is replaced.
  Sql("UPDATE treasury_master SET Status = 70");
  EXPECT_EQ(Create("P1"), "OK");
  EXPECT_EQ(standin_.CallsTo(test::kApprovePath).size(), 3u);
  // At 75 the document no longer counts as the payment of P1, so the next call makes a new one
  // with the next number, 2.
  Sql("UPDATE treasury_master SET Status = 75");
  EXPECT_EQ(Create("P1"), "OK");
  EXPECT_EQ(Count("treasury_master"), 2);
  EXPECT_EQ(Count("treasury_master WHERE Type_Code='TrPa' AND Number=2 AND Status=0"), 1);
}

TEST_F(TreasuryRecords, RefusedTokenIsAFailure) {
  // Replaces the configured PIN, so the failure comes at the token request, before any approval
  // can be sent.
  config_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=wrong\n");
  Document("P1", "PR", 1, 70, ", Treasury_Paid", ", 1");
  const std::string answer = Create("P1");
  EXPECT_TRUE(answer.starts_with("Error: except CreateBearerToken: ")) << answer;
  EXPECT_EQ(answer.find("wrong"), std::string::npos) << "the PIN never shows";
  EXPECT_TRUE(standin_.CallsTo(test::kApprovePath).empty());
}

TEST_F(TreasuryRecords, UnreadableDocumentAnswersError) {
  Sql("RENAME TABLE treasury_master TO treasury_master_away");
  Document("P1", "PR", 1, 70, ", Treasury_Paid", ", 1");
  const std::string answer = Create("P1");
  // Restored before the checks, so that no outcome of theirs can leave the table missing.
  Sql("RENAME TABLE treasury_master_away TO treasury_master");
  EXPECT_EQ(answer, "Error");
  // The counter is untouched: a failed read of treasury_master must not use up a number.
  EXPECT_EQ(Count("next_numbers"), 0);
}

}  // namespace
}  // namespace brulon
