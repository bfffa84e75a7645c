// The Zimzam monthly SMB commands: the treasury collection and OPEN-SMB.
#include "addons/zimzam/addon_Zimzam_processUtilities.h"
#include "addons/zimzam/smb/zimzam_smb_commands.h"
#include "addons_fixture.h"
#include "api_standin/api_standin.h"
#include "net/rest_client.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// The tests call the commands directly through Month() and Commissions() and compare the returned
// text. Only the test of a refused row end goes through the queue with Execute_Bulk.
class ZimzamSmbMonthTest : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Several checks count whole tables without a filter, so leftovers from an earlier test would
    // change their results.
    scratch_->Clear(TSchemaDatabase::Company,
                    {"xx_smb_payments", "treasury_master", "treasury_detail", "log_updates"});
    // SmbOrderSerieId has to match the Serie_Id that Order() writes, or no order would belong to
    // the series. The bank, supplier, item and account ids come back in the expected documents.
    SetDatabaseParameters("[ZIMZAM]\nSmbOrderSerieId=smb\nCollectionBankId=bank1\nCollectionBankAccount=0123\n"
                          "CollectionOurAccountId=acc1\nCommissionSupplierId=sup1\nCommissionItemId=it1\n"
                          "CommissionAccountId=gl1\nPayablesAccountId=gl2\nBusinessUnitId=bu1\n");
    Sql("INSERT INTO currencies (Id, Company, Code) VALUES ('usd', 'co1', 'USD'), ('mxn', 'co1', 'MXN')");
    // The rates differ by month, 20 for the last day of March and 17 for February 29, so a result
    // shows which day's rate was used.
    Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
        "('r1', 'co1', 'usd', '2024-03-31', 20), ('r2', 'co1', 'usd', '2024-02-29', 17)");
  }
  // The default order is one that counts: series smb, Status 70 and a date in the middle of March.
  // Our_Reference becomes APP plus the number, which is what an invoice without an order id is
  // matched by.
  void Order(const std::string& id, int number, int status = 70, const std::string& when = "2024-03-10 12:00:00") {
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Our_Reference, Serie_Id, Status, "
        "DateTime) VALUES ('" + id + "', 'co1', 'SO', " + std::to_string(number) + ", 'APP" + std::to_string(number) +
        "', 'smb', " + std::to_string(status) + ", '" + when + "')");
  }
  // An empty order is written as NULL, so that the invoice can be found only through its
  // reference. Each invoice is in MXN with an IVA of 10, which makes the local IVA in the results
  // ten times the rate.
  void Invoice(const std::string& id, int number, const std::string& order, const std::string& rate,
               const std::string& reference = "") {
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Purchases_Order_Id, Our_Reference, "
        "Currency_Id, Currency_Exchange, Total_Tax_Sales_IVA) VALUES ('" + id + "', 'co1', 'SI', " +
        std::to_string(number) + ", " + (order.empty() ? "NULL" : "'" + order + "'") + ", '" + reference +
        "', 'mxn', " + rate + ", 10)");
  }
  // The arguments g, c and n are put into the SQL unquoted and must be numbers. The currency is
  // quoted as given, so a test can pass blanks or lower case.
  void Pay(const std::string& id, const std::string& order, const std::string& currency, const std::string& g,
           const std::string& c, const std::string& n) {
    Sql("INSERT INTO xx_smb_payments (Id, Company, Modification_Reference, PSO_Id, Gross_Currency, Gross_Credit_GC, "
        "Commission_NC, Net_Credit_NC, Creation_Date) VALUES ('" + id + "', 'co1', 'M" + id + "', '" + order + "', '" +
        currency + "', " + g + ", " + c + ", " + n + ", '2024-03-10 10:00:00')");
  }
  // Queue() takes only the first parameter, the year. The month and the approving user are
  // therefore set by an UPDATE before the command reads the row. The id is handed out before the
  // call, so a test also has it when the command answers with an error.
  std::string Month(const std::string& year, const std::string& month, std::string* id_out = nullptr) {
    const std::string id = Queue("Addons", "CreateSMBPaymentsTrCo", "", "co1", year);
    Sql("UPDATE process SET Parameters_2 = '" + month + "', Approve_User_Id = 'u1' WHERE Id = '" + id + "'");
    if (id_out != nullptr) *id_out = id;
    return zimzam::CreateSMBPaymentsTrCo(session_, id);
  }
  std::string Commissions(std::string* id_out = nullptr) {
    const std::string id = Queue("Addons", "CreateSMBCommissionsPI", "", "co1", "2024");
    Sql("UPDATE process SET Parameters_2 = '03', Approve_User_Id = 'u1' WHERE Id = '" + id + "'");
    if (id_out != nullptr) *id_out = id;
    return zimzam::CreateSMBCommissionsPI(session_, id);
  }
  void StartStandin() {
    standin_.Start();
    standin_.SetMasterPin("pin-9");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-9\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
  }
  TApiStandin standin_;
  std::string Lines() {
    return Scalar(
        "SELECT IFNULL(GROUP_CONCAT(CONCAT_WS('/', Line, Description, IFNULL(Purchases_Sales_Id, '-'), Amount, "
        "Treasury_Detail_Currency_Exchange, Total_Bank_Amount, Total_Bank_Amount_Local_Currency, Total_Fee_Local_Currency, "
        "Total_Local_Currency, Total_Exchange_Gain_Loss, Total_Tax_Sales_IVA_Local_Currency) ORDER BY Line SEPARATOR ' | '), '') "
        "FROM treasury_detail");
  }
  // Looks at everything a collection leaves behind, including the number counter and the link on
  // the payments. A payment counts as unlinked whether Treasury_Id is NULL or empty.
  bool NothingWritten() {
    return Count("treasury_master") == 0 && Count("treasury_detail") == 0 && Count("log_updates") == 0 &&
           Count("next_numbers") == 0 && Count("xx_smb_payments", "IFNULL(Treasury_Id, '') <> ''") == 0 &&
           Count("attachments", "File_Name = 'ProcessLog.txt'") == 0;
  }
};

TEST_F(ZimzamSmbMonthTest, CollectionFollowsTheWorkedExamples) {
  Order("so1", 1);
  // One minute before the month ends is still inside it, while so5 at midnight of April 1 is
  // outside. Status 75 counts like 70, but 76 does not.
  Order("so2", 2, 75, "2024-03-31 23:59:00");
  Order("so3", 3);                                   // no payment: logged
  Order("so4", 4, 76);                               // out by status
  Order("so5", 5, 70, "2024-04-01 00:00:00");        // next month
  Invoice("si1", 11, "so1", "1");
  Invoice("si2", 12, "", "19.5", "APP2");            // found by the order's reference
  // The blanks around MXN must be trimmed for this payment to take the peso formula. With "mxn" in
  // p3 the blanks are gone but the case differs, and the result is not the same.
  Pay("p1", "so1", " MXN ", "1000", "2.5", "50");
  Pay("p2", "so2", "USD", "52.5", "2.5", "50");
  Pay("p3", "so1", "mxn", "52.5", "2.5", "50");       // lower case takes the other formula
  Pay("p4", "so4", "MXN", "1", "0", "1");
  Pay("p5", "so5", "MXN", "1", "0", "1");
  std::string id;
  ASSERT_EQ(Month("2024", "03", &id), "OK");
  EXPECT_EQ(Lines(),
            "1/SO1 APP1 SI11/si1/1000.000000/1.0000/50.000000/1000.000000/50.000000/1000.000000/50.000000/10.000000 | "
            "2/SO1 APP1 SI11/si1/52.500000/20.0000/50.000000/1000.000000/50.000000/52.500000/997.500000/10.000000 | "
            "3/SO2 APP2 SI12/si2/52.500000/20.0000/50.000000/1000.000000/50.000000/1023.750000/26.250000/195.000000");
  // The header adds up the three lines: 3 x 50 = 150 dollars or 3000 pesos, fees of 7.5 or 150,
  // and a gain of 50 + 997.5 + 26.25 = 1073.75. The document is dated on the last day of the
  // month, the day of its rate.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('/', Type_Code, Number, DATE(DateTime), Currency_Id, Currency_Exchange + 0, "
                   "Total_Bank_Amount + 0, Total_Bank_Amount_Local_Currency + 0, Total_Fee + 0, "
                   "Total_Fee_Local_Currency + 0, Total_Exchange_Gain_Loss + 0, Status, Batch_Id, "
                   "Treasury_Source_Bank_Id, Treasury_Source_Bank_Account, Treasury_Source_Our_Account_Id) "
                   "FROM treasury_master"),
            "TrCo/1/2024-03-31/usd/20.0000/150.000000/3000.000000/7.500000/150.000000/1073.750000/10/" + id +
                "/bank1/0123/acc1");
  // The invoice that was found by its reference is now linked to the order by id.
  EXPECT_EQ(Scalar("SELECT Purchases_Order_Id FROM purchases_sales_master WHERE Id = 'si2'"), "so2");
  EXPECT_EQ(Count("xx_smb_payments", "Status = 70 AND Last_Status = 'OK' AND Treasury_Detail_Id IS NOT NULL"), 3);
  // The audit entry names the process row. This is what lets a later cycle recognize that the row
  // has already made its collection.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('/', User_Id, Form, New_Value, Action_Type) FROM log_updates"),
            "u1/frmTreasuryEdit_v2/Process_Id: " + id + "/New");
  // Only so3 is listed: so4 and so5 fall outside the selection and do not count as unpaid. The
  // same log is attached to the collection as well as to the process row.
  EXPECT_EQ(ProcessLogLines(id), (std::vector<std::string>{"SOs sin vincular:", "3"}));
  const std::string collection = Scalar("SELECT Id FROM treasury_master");
  EXPECT_EQ(ProcessLogLines(collection), (std::vector<std::string>{"SOs sin vincular:", "3"}));

  // The month again: its payments are on the collection.
  EXPECT_EQ(Month("2024", "03"), "Error: No hay registros para procesar");
  EXPECT_EQ(Count("treasury_master"), 1);
}

TEST_F(ZimzamSmbMonthTest, AMonthThatCannotBeCollectedWritesNothing) {
  // The field sql damages the good data for one case, and answer is the complete text the command
  // must return.
  struct Case {
    const char* what;
    std::string year, month, sql, answer;
  };
  const std::vector<Case> cases = {
      {"only unpaid orders", "2024", "03", "DELETE FROM xx_smb_payments", "Error: No hay registros para procesar"},
      {"no rate of the last day", "2024", "03", "DELETE FROM currencies_exchanges WHERE Id = 'r1'",
       "Error: Falta Tipo de cambio del día: 2024-03-31"},
      {"a zero rate", "2024", "03", "UPDATE currencies_exchanges SET Exchange = 0 WHERE Id = 'r1'",
       "Error: Falta Tipo de cambio del día: 2024-03-31"},
      {"no USD currency", "2024", "03", "DELETE FROM currencies WHERE Code = 'USD'", "Error: Falta la moneda USD"},
      {"a dollar payment whose invoice has no rate, after line 1", "2024", "03",
       "UPDATE purchases_sales_master SET Currency_Exchange = NULL WHERE Id = 'si2'",
       "Error: Falta tipo de cambio de la factura de la SO2"},
      {"a month that is no month", "2024", "13", "", "Error: Año o mes inválido: 2024-13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The treasury tables, log_updates and next_numbers are deliberately not on this list: they
    // have to be empty still. If one case wrote to them, the following cases would fail as well.
    scratch_->Clear(TSchemaDatabase::Company, {"xx_smb_payments", "purchases_sales_master", "currencies",
                                               "currencies_exchanges", "process", "attachments"});
    Sql("INSERT INTO currencies (Id, Company, Code) VALUES ('usd', 'co1', 'USD')");
    Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES ('r1', 'co1', 'usd', "
        "'2024-03-31', 20)");
    Order("so1", 1);
    Order("so2", 2);
    Invoice("si1", 11, "so1", "1");
    Invoice("si2", 12, "so2", "19.5");
    Pay("p1", "so1", "MXN", "1000", "2.5", "50");
    Pay("p2", "so2", "USD", "52.5", "2.5", "50");
    // This has to come after the inserts, since it deletes or changes rows made just above. The
    // case of month 13 has no statement and fails on its parameters alone.
    if (!c.sql.empty()) Sql(c.sql);
    EXPECT_EQ(Month(c.year, c.month), c.answer);
    EXPECT_TRUE(NothingWritten());
  }
}

// SetUp has no rate for February 28, so a month end that ignored the leap year would answer with a
// missing rate instead of OK.
TEST_F(ZimzamSmbMonthTest, LeapFebruaryIsCollectedOnThe29th) {
  Order("so1", 1, 70, "2024-02-29 10:00:00");
  Invoice("si1", 11, "so1", "1");
  Pay("p1", "so1", "MXN", "1000", "2.5", "50");
  ASSERT_EQ(Month("2024", "02"), "OK");
  EXPECT_EQ(Scalar("SELECT CONCAT(DATE(DateTime), '/', Currency_Exchange + 0) FROM treasury_master"),
            "2024-02-29/17.0000");
}

TEST_F(ZimzamSmbMonthTest, CommissionInvoiceBillsEachPaymentOnceInOrderNumberOrder) {
  StartStandin();
  // The orders are created as 12, 10, 11 and paid in that sequence, so lines sorted by number
  // cannot come from the order of insertion. Their dates also cover the first second and the last
  // minute of March.
  Order("so12", 12, 70, "2024-03-01 00:00:00");
  Order("so10", 10, 75, "2024-03-31 23:59:00");
  Order("so11", 11);
  Order("so13", 13);                                 // no payment: logged
  Order("so14", 14, 70, "2024-04-01 00:00:00");      // next month
  Order("so15", 15, 76);
  Pay("p12", "so12", "USD", "0", "1.25", "0");
  Pay("p10", "so10", "USD", "0", "2.5", "0");
  Pay("p11", "so11", "USD", "0", "0.75", "0");
  // The amounts of 9 belong to orders that must not be billed. If one slipped in, the total would
  // be 13.5 instead of 4.5.
  Pay("p14", "so14", "USD", "0", "9", "0");
  Pay("p15", "so15", "USD", "0", "9", "0");
  std::string id;
  const std::string answer = Commissions(&id);
  const std::string invoice = Scalar("SELECT Id FROM purchases_sales_master WHERE Type_Code = 'PI'");
  EXPECT_EQ(answer, "OK PI1 Id: " + invoice);  // the company had no next_numbers row
  // The total is 2.5 + 0.75 + 1.25 = 4.5 dollars. No tax is added, so subtotal and total are
  // equal, and the rate is again that of the last day of the month.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('/', Number, DATE(DateTime), Description, Currency_Id, Currency_Exchange + 0, "
                   "Total_Subtotal + 0, Total_Amount + 0, Status, Customer_Supplier_Contact_Legal_Entity_Id, "
                   "Business_Unit_Id, GL_Account_Receivable_Payable_Id) FROM purchases_sales_master WHERE Id = '" +
                   invoice + "'"),
            "1/2024-03-31/Comisiones SMB Payments del 2024-03-01 al 2024-03-31/usd/20.0000/4.500000/4.500000/0/sup1/bu1/gl2");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Line, Description, Document_Total_Amount + 0, Item_Id, "
                   "SAT_ObjetoImp) ORDER BY Line) FROM purchases_sales_detail WHERE Purchases_Sales_Id = '" + invoice + "'"),
            "1/SO10/2.500000/it1/01,2/SO11/0.750000/it1/01,3/SO12/1.250000/it1/01");
  EXPECT_EQ(Count("xx_smb_payments", "PI_Id = '" + invoice + "' AND Status = 70"), 3);
  EXPECT_EQ(ProcessLogLines(id),
            (std::vector<std::string>{"PI Generada1 Id: " + invoice, "", "Error SOs sin vincular: ", "13"}));
  // The invoice carries a log of its own with the same number of lines as that of the process row:
  // the heading, a blank, the error title and the number 13.
  EXPECT_EQ(ProcessLogLines(invoice).size(), 4u);
  // The check inside the loop would pass unnoticed if no approval had been sent, so the flag
  // proves that there was at least one.
  bool approved = false;
  for (const TRecordedCall& call : standin_.Calls())
    if (call.path == "/Services/ServicePS/DocumentApprove") {
      approved = true;
      EXPECT_EQ(call.token_company, "co1");
    }
  EXPECT_TRUE(approved);

  // Billed once: the month again has nothing to bill and uses no number.
  EXPECT_EQ(Commissions(), "Error: No hay registros para generar comisiones");
  // The second attempt ends before it takes a number, so the counter stays at 1.
  EXPECT_EQ(Scalar("SELECT Purchase_Invoice FROM next_numbers"), "1");
}

TEST_F(ZimzamSmbMonthTest, AFailedApprovalKeepsTheInvoiceAndNamesIt) {
  StartStandin();
  // Only the first approval call is answered with the error. By then the invoice has been written,
  // and the answer has to name it so that it can be approved by hand.
  standin_.ScriptOnce("/Services/ServicePS/DocumentApprove", TStandinAnswer::Error(500, "sin permiso"));
  Order("so1", 1);
  Pay("p1", "so1", "USD", "0", "1", "0");
  const std::string answer = Commissions();
  const std::string invoice = Scalar("SELECT Id FROM purchases_sales_master WHERE Type_Code = 'PI'");
  // rfind with position 0 tests whether the answer begins with this text. What follows is the
  // reason from the failed call, which is left open.
  EXPECT_EQ(answer.rfind("Error: PI Generada1 Id: " + invoice + " sin aprobar: ", 0), 0u) << answer;
  // The payment stays tied to the unapproved invoice, so its commission already counts as billed.
  EXPECT_EQ(Count("xx_smb_payments", "PI_Id = '" + invoice + "'"), 1);
}

// A month's collection or commission invoice whose row end is refused: the
// next cycle finds the document its row made (by the row's audit entry) and
// ends the row as the clean cycle does, with no second document, no second
// approval and no error.
// One row with a bad year ends alone; the next is collected.
TEST_F(ZimzamSmbMonthTest, AMonthIsDoneOnceWhenItsEndFailsAndABadRowEndsAlone) {
  StartStandin();
  Taddon_Zimzam_processUtilities zimzam;
  zimzam.SetZRKUserSession(&session_);
  // Does what Month() does up to the call: the row is only queued, and Execute_Bulk runs it later.
  // The keyword decides which of the two commands that will be.
  auto month_row = [&](const std::string& keyword, const std::string& year) {
    const std::string id = Queue("Addons", keyword, "", "co1", year);
    Sql("UPDATE process SET Parameters_2 = '03', Approve_User_Id = 'u1' WHERE Id = '" + id + "'");
  };
  // The returned function runs after seed() has ended, so keyword is captured by value. By
  // reference it would point to a parameter that no longer exists. month_row belongs to the test
  // itself and lives long enough.
  auto seed = [&](const std::string& keyword) {
    return [&, keyword] {
      // The recorded calls are dropped with each seeding, because otherwise the approvals of one
      // run would be counted in the next.
      standin_.ClearCalls();
      Order("so1", 1);
      Invoice("si1", 11, "so1", "1");
      Pay("p1", "so1", "MXN", "1000", "2.5", "50");
      month_row(keyword, "2024");
    };
  };
  const std::vector<std::string> tables = {"treasury_master", "treasury_detail", "log_updates", "xx_smb_payments",
                                           "purchases_sales_master", "purchases_sales_detail", "attachments",
                                           "next_numbers"};
  // For a commission, "OK PI1 Id: ..." is cut to "OK PI1". The plain "OK" of a collection has no
  // such marker and stays whole.
  const std::vector<std::string> figures = {
      // The answer without the new document's id, which differs between the runs.
      "SELECT GROUP_CONCAT(SUBSTRING_INDEX(Last_Status_Info, ' Id: ', 1)) FROM process",
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Status, Treasury_Id IS NULL, PI_Id IS NULL)) FROM xx_smb_payments"};
  for (const char* keyword : {"CreateSMBPaymentsTrCo", "CreateSMBCommissionsPI"}) {
    TQueueCheck check{keyword, tables, figures, seed(keyword), [&] { zimzam.Execute_Bulk(); }};
    // The stand-in leaves an approved invoice at Status 0: the retry must
    // know from its row that the approval was sent.
    check.outside = [&] {
      // Approvals leave no trace in the compared tables, so their number is compared separately. A
      // second call after a refused row end would show up here.
      return std::to_string(standin_.CallsTo("/Services/ServicePS/DocumentApprove").size()) + " approvals";
    };
    // The collection is written in the unit of its row's end; the commission
    // invoice, sent for approval, stays.
    check.refusal_keeps_nothing = std::string(keyword) == "CreateSMBPaymentsTrCo";
    ExpectDoneOnce(*scratch_, check);
  }

  // The seed below uses the ids so1, si1 and p1 again, and the last query expects exactly one
  // collection, so everything from the checks above has to be removed first.
  for (const std::string& table : tables) Sql("DELETE FROM " + table);
  Sql("DELETE FROM process");
  ExpectBadRowEndsAlone(*scratch_, {"SMB collection",
                                    [&] {
                                      Order("so1", 1);
                                      Invoice("si1", 11, "so1", "1");
                                      Pay("p1", "so1", "MXN", "1000", "2.5", "50");
                                      // The bad year is queued ahead of the good one, and both
                                      // rows share the same order and payment. The error repeats
                                      // the year and month as they were entered, 20x4-03.
                                      month_row("CreateSMBPaymentsTrCo", "20x4");
                                      month_row("CreateSMBPaymentsTrCo", "2024");
                                    },
                                    [&] { zimzam.Execute_Bulk(); },
                                    {{"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) FROM process "
                                      "WHERE Parameters_1 = '20x4'",
                                      "9|Error: Año o mes inválido: 20x4-03"},
                                     {"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) FROM process "
                                      "WHERE Parameters_1 = '2024'",
                                      "70|OK"},
                                     {"SELECT COUNT(*) FROM treasury_master", "1"}}});
}

TEST_F(ZimzamSmbMonthTest, OpenSmbSetsTheCompanysPaymentBackToZero) {
  // MR9 exists, but in co2. Asked for from co1, it must give the same answer as MR2, which exists
  // nowhere.
  Sql("INSERT INTO xx_smb_payments (Id, Company, Modification_Reference, Status, Treasury_Id, PI_Id) VALUES "
      "('p1', 'co1', 'MR1', 70, 't1', 'pi1'), ('p9', 'co2', 'MR9', 70, 't9', 'pi9')");
  struct Case {
    std::string reference, answer;
  };
  // The successful case comes last, so the final comparison covers the effect of all four calls,
  // including that the three refused ones changed nothing.
  const std::vector<Case> cases = {
      {"", "Error: Indicar el valor de Modification Reference (Parámetro 1)"},
      {"MR2", "Error: Modification Reference Inexistente"},
      {"MR9", "Error: Modification Reference Inexistente"},
      {"MR1", "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(zimzam::OpenSMB(session_, Queue("Addons", "OPEN-SMB", "", "co1", c.reference)), c.answer);
  }
  // Only Status goes back to 0: p1 keeps its Treasury_Id and PI_Id, and the payment of the other
  // company stays at 70.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Id, Status, Treasury_Id, PI_Id) ORDER BY Id) FROM xx_smb_payments"),
            "p1/0/t1/pi1,p9/70/t9/pi9");
}

}  // namespace
}  // namespace brulon::test
