// The Zimzam add-on: the dispatcher, invoices from posted sales orders and
// the general-public fix of failed invoices.
#include "addons/zimzam/addon_Zimzam_processUtilities.h"

#include "addons_fixture.h"
#include "api_standin/api_standin.h"
#include "net/rest_client.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

TEST(ZimzamOutcome, OnlyAnAnswerBeginningWithUpperCaseOkSucceeds) {
  struct TCase {
    const char* result;
    bool whole;
    int status;
    const char* message;
  } cases[] = {
      {"OK", false, 70, "OK"},
      {"OK 3 documentos", false, 70, "OK"},
      {"OK 3 documentos", true, 70, "OK 3 documentos"},
      {"ok", false, 9, "ok"},
      {" OK", true, 9, " OK"},
      {"Error: x", true, 9, "Error: x"},
      {"", false, 9, ""},
  };
  for (const TCase& c : cases) {
    const zimzam::TRowOutcome outcome = zimzam::QueueRowOutcome(c.result, c.whole);
    EXPECT_EQ(outcome.status, c.status) << c.result;
    EXPECT_EQ(outcome.message, c.message) << c.result;
  }
}

class ZimzamTest : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    zimzam_.SetZRKUserSession(&session_);
    standin_.Start();
    standin_.SetMasterPin("pin-42");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-42\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
    standin_.Script("/Services/ServicePS/DocumentApprove", TStandinAnswer::Value(R"({"message": "ok"})"));
  }

  // A posted order marked for invoicing, with `lines` lines.
  void Order(const std::string& id, int lines, const std::string& company = "co1") {
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Status, xx_Create_SI, "
        "Our_Reference, Your_Reference, Customer_Supplier_Contact_Legal_Entity_Id, Total_Amount, xx_Account_Id, "
        "User_Field6) VALUES ('" + id + "', '" + company + "', 'SO', 41, '2024-01-05', 70, 10, 'INV-1', 'ST-1', "
        "'c1', 116, 'acc-7', 'Dado de alta por Addon-CreateSO. Process_Id=p1 Renglón=2')");
    for (int n = 1; n <= lines; ++n)
      Sql("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, Item_Id, Quantity, Document_Unit_Cost_Price) "
          "VALUES ('" + id + "l" + std::to_string(n) + "', '" + company + "', '" + id + "', " + std::to_string(n) +
          ", 'i1', " + std::to_string(n) + ", 100)");
  }
  std::string Invoices() {
    return Scalar("SELECT IFNULL(GROUP_CONCAT(CONCAT_WS('|', Number, CAST(Status AS SIGNED), xx_Create_SI, "
                  "Purchases_Order_Id, SAT_Exportacion_Id, Our_Reference, xx_Account_Id, Total_Amount, "
                  "DATE(DateTime) = '2024-03-01') ORDER BY Number), '') FROM purchases_sales_master WHERE "
                  "Type_Code = 'SI'");
  }

  Taddon_Zimzam_processUtilities zimzam_;
  TApiStandin standin_;
};

TEST_F(ZimzamTest, APostedOrderBecomesOneInvoiceWithItsLinesSentForApproval) {
  Sql("INSERT INTO next_numbers (Id, Company, Sales_Invoice) VALUES ('n1', 'co1', 7)");
  Order("so1", 3);
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Status, xx_Create_SI) VALUES "
      "('so2', 'co1', 'SO', 10, 10), ('so3', 'co1', 'SO', 70, 70)");
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Invoices(), "8|0|0|so1|01|INV-1|acc-7|116.000000|1");
  const std::string invoice = Scalar("SELECT Id FROM purchases_sales_master WHERE Type_Code = 'SI'");
  // The import's mark stays on the order.
  EXPECT_EQ(Scalar("SELECT IFNULL(User_Field6, '-') FROM purchases_sales_master WHERE Id = '" + invoice + "'"), "-");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Line, Item_Id, Quantity, Company) ORDER BY Line) FROM "
                   "purchases_sales_detail WHERE Purchases_Sales_Id = '" + invoice + "'"),
            "1|i1|1.000000|co1,2|i1|2.000000|co1,3|i1|3.000000|co1");
  EXPECT_EQ(Count("purchases_sales_detail", "Purchases_Sales_Id = 'so1'"), 3);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, ':', xx_Create_SI) ORDER BY Id) FROM purchases_sales_master "
                   "WHERE Type_Code = 'SO'"),
            "so1:70,so2:10,so3:70");
  const std::vector<TRecordedCall> approvals = standin_.CallsTo("/Services/ServicePS/DocumentApprove");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0].parameters.at("AIdDocument"), invoice);
  // The next run finds nothing more to do.
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Count("purchases_sales_master", "Type_Code = 'SI'"), 1);
}

TEST_F(ZimzamTest, AFailedApprovalIsAskedAgainWithoutASecondInvoice) {
  Order("so1", 0);
  standin_.ScriptOnce("/Services/ServicePS/DocumentApprove", TStandinAnswer::Error(500, "boom"));
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT xx_Create_SI FROM purchases_sales_master WHERE Id = 'so1'"), "10");
  EXPECT_EQ(Invoices(), "1|0|0|so1|01|INV-1|acc-7|116.000000|1");
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT xx_Create_SI FROM purchases_sales_master WHERE Id = 'so1'"), "70");
  EXPECT_EQ(Count("purchases_sales_master", "Type_Code = 'SI'"), 1);
  EXPECT_EQ(Scalar("SELECT Sales_Invoice FROM next_numbers WHERE Company = 'co1'"), "1");
  EXPECT_EQ(standin_.CallsTo("/Services/ServicePS/DocumentApprove").size(), 2u);
}

// The database goes away while an order's invoice is written: the order
// keeps its mark instead of ending at 9, and the next run invoices it once.
TEST_F(ZimzamTest, AnOrderWaitsWhileTheDatabaseIsAway) {
  ExpectWaitsWhileTheDatabaseIsAway(
      *scratch_, {"a posted order",
                  [&] {
                    Sql("DELETE FROM purchases_sales_master");
                    Sql("DELETE FROM purchases_sales_detail");
                    Order("so1", 1);
                  },
                  [&] { zimzam_.Execute_Bulk(); }, "purchases_sales_master", "INSERT",
                  "SELECT CONCAT(xx_Create_SI, '|', (SELECT COUNT(*) FROM purchases_sales_master WHERE Type_Code = "
                  "'SI')) FROM purchases_sales_master WHERE Id = 'so1'",
                  "10|0", "70|1", "NEW.Type_Code = 'SI'"});
}

TEST_F(ZimzamTest, AnOrderPostedBetweenRunsIsInvoicedInTheNextRun) {
  Order("so1", 1);
  Sql("UPDATE purchases_sales_master SET Status = 10 WHERE Id = 'so1'");
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Count("purchases_sales_master", "Type_Code = 'SI'"), 0);
  Sql("UPDATE purchases_sales_master SET Status = 70 WHERE Id = 'so1'");
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT xx_Create_SI FROM purchases_sales_master WHERE Id = 'so1'"), "70");
  EXPECT_EQ(Count("purchases_sales_master", "Type_Code = 'SI'"), 1);
}

TEST_F(ZimzamTest, ValidateSONamesWhatTheCustomerAddressLacks) {
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Street, Place, External_Number, State, Country, Zip_Code) "
      "VALUES ('c1', 'co1', NULL, 'CDMX', '5', 'CDMX', 'MEX', ''), ('c2', 'co1', ' ', ' ', ' ', ' ', ' ', ' ')");
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Customer_Supplier_Contact_Legal_Entity_Id) VALUES "
      "('so1', 'co1', 'SO', 'c1'), ('so2', 'co1', 'SO', 'c2'), ('so3', 'co1', 'SO', NULL), ('so4', 'co1', 'SO', "
      "'x''y')");
  EXPECT_EQ(zimzam_.ValidateSO("so1"), "Error: Falta indicar la calle. Falta indicar el Código Postal. ");
  EXPECT_EQ(zimzam_.ValidateSO("so2"), "OK");
  EXPECT_EQ(zimzam_.ValidateSO("so3"), "Error: El contacto no existe.");
  EXPECT_EQ(zimzam_.ValidateSO("so4"), "Error: El contacto no existe.");
}

class ZimzamGeneralPublic : public ZimzamTest {
 protected:
  void SetUp() override {
    ZimzamTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, SAT_UsoCFDI_Id, SAT_RegimenFiscal_Id, email, "
        "Zip_Code) VALUES ('c1', 'co1', 'AAA010101AAA', 'G03', '601', 'a@x.mx', '64000'), "
        "('c2', 'co1', 'BBB010101BBB', 'G03', '601', 'b@x.mx', '64000'), "
        "('c9', 'co2', 'CCC010101CCC', 'G03', '601', 'c@x.mx', '64000')");
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Status, DateTime, "
        "Customer_Supplier_Contact_Legal_Entity_Id, email, SAT_UsoCFDI_Id) VALUES "
        "('si1', 'co1', 'SI', 9, '2024-03-05 08:00', 'c1', 'a@x.mx', 'G03'), "
        "('si2', 'co1', 'SI', 9, '2024-03-05 23:59:59', 'c1', 'a@x.mx', 'G03'), "
        "('si3', 'co1', 'SI', 10, '2024-03-05 09:00', 'c2', 'b@x.mx', 'G03'), "
        "('si4', 'co1', 'SI', 9, '2024-03-06 00:00', 'c2', 'b@x.mx', 'G03'), "
        "('so5', 'co1', 'SO', 9, '2024-03-05 09:00', 'c2', 'b@x.mx', 'G03'), "
        "('si9', 'co2', 'SI', 9, '2024-03-05 09:00', 'c9', 'c@x.mx', 'G03')");
  }
  std::string Documents() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Id, CAST(Status AS SIGNED), email, SAT_UsoCFDI_Id) ORDER BY Id) "
                  "FROM purchases_sales_master");
  }
  std::string Contacts() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Tax_Id, SAT_UsoCFDI_Id, SAT_RegimenFiscal_Id, email, "
                  "Zip_Code) ORDER BY Id) FROM contacts_legal_entities");
  }
};

TEST_F(ZimzamGeneralPublic, TheDaysFailedInvoicesGoBackToPendingForTheGeneralPublic) {
  const std::string row = Queue("Addons", "FixSIGeneralCustomer", "", "co1", "05/03/2024");
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Outcome(row), "70|OK");
  EXPECT_EQ(Scalar("SELECT Delivery_DateTime IS NULL FROM process WHERE Id = '" + row + "'"), "1");
  const std::string documents = "si1|10||S01,si2|10||S01,si3|10|b@x.mx|G03,si4|9|b@x.mx|G03,si9|9|c@x.mx|G03,"
                                "so5|9|b@x.mx|G03";
  EXPECT_EQ(Documents(), documents);
  const std::string contacts = "c1|XAXX010101000|S01|616||11000,c2|BBB010101BBB|G03|601|b@x.mx|64000,"
                               "c9|CCC010101CCC|G03|601|c@x.mx|64000";
  EXPECT_EQ(Contacts(), contacts);
  // A rerun of the day changes nothing.
  EXPECT_EQ(zimzam_.FixSIGeneralCustomer(row), "OK");
  EXPECT_EQ(Documents(), documents);
  EXPECT_EQ(Contacts(), contacts);
}

TEST_F(ZimzamGeneralPublic, ADayThatIsNoDateIsRefusedAndTheZipCodeIsASetting) {
  SetDatabaseParameters("[ZIMZAM]\nGeneralPublicZipCode=06600\n");
  const std::string bad = Queue("Addons", "FixSIGeneralCustomer", "", "co1", "05/03/2024' OR '1'='1");
  const std::string good = Queue("Addons", "FixSIGeneralCustomer", "", "co1", "2024-03-06");
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Outcome(bad), "9|Error: Parámetro 1 no es una fecha: 05/03/2024' OR '1'='1");
  EXPECT_EQ(Outcome(good), "70|OK");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Tax_Id, Zip_Code) FROM contacts_legal_entities WHERE Id = 'c2'"),
            "XAXX010101000|06600");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id ORDER BY Id) FROM purchases_sales_master WHERE Status = 10"), "si3,si4");
}

// A command that writes the database alone and whose row's end is refused
// keeps nothing of its work: the row waits, and the next cycle does the work
// once and ends the row as a clean cycle does.
TEST_F(ZimzamGeneralPublic, ACommandWhoseEndIsRefusedKeepsNothingAndIsDoneOnce) {
  const std::string documents =
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Id, CAST(Status AS SIGNED), email) ORDER BY Id) FROM purchases_sales_master";
  const std::string contacts = "SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Tax_Id) ORDER BY Id) FROM contacts_legal_entities";
  const std::string outcomes =
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Parameters_0, Status, Last_Status_Info) ORDER BY Id) FROM process";
  auto cycle = [&] { zimzam_.Execute_Bulk(); };
  TQueueCheck general_public{"the general-public fix of a day",
                             {},
                             {documents, contacts, outcomes},
                             [&] {
                               Sql("UPDATE purchases_sales_master SET Status = 9, email = 'a@x.mx' WHERE Id IN "
                                   "('si1', 'si2'); UPDATE contacts_legal_entities SET Tax_Id = 'AAA010101AAA' "
                                   "WHERE Id = 'c1'");
                               Queue("Addons", "FixSIGeneralCustomer", "", "co1", "05/03/2024");
                             },
                             cycle};
  TQueueCheck open{"a payment opened again",
                   {"xx_smb_payments"},
                   {"SELECT GROUP_CONCAT(CONCAT_WS('|', Id, Status) ORDER BY Id) FROM xx_smb_payments", outcomes},
                   [&] {
                     Sql("INSERT INTO xx_smb_payments (Id, Company, Modification_Reference, Status) VALUES "
                         "('p1', 'co1', 'MR-1', 70)");
                     const std::string row = Queue("Addons", "OPEN-SMB", "");
                     Sql("UPDATE process SET Parameters_1 = 'MR-1' WHERE Id = '" + row + "'");
                   },
                   cycle};
  for (TQueueCheck check : {general_public, open}) {
    check.refusal_keeps_nothing = true;
    ExpectDoneOnce(*scratch_, check);
  }
}

TEST_F(ZimzamGeneralPublic, SmbCommandsRunThroughTheDispatcher) {
  const std::string smb = Queue("Addons", "UploadSMBPayments", "");
  const std::string open = Queue("Addons", "OPEN-SMB", "");
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Outcome(smb), "9|Error: No se puede abrir el archivo: ");
  EXPECT_EQ(Outcome(open), "9|Error: Indicar el valor de Modification Reference (Parámetro 1)");
}

}  // namespace
}  // namespace brulon::test
