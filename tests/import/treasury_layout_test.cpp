// The treasury layout through the real server: documents grouped by type and
// number, the look-up functions within the row's company, the lines and their
// partial ratios, advances, and the approval of the batch's documents.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_standin/api_standin.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "db/server_controller.h"
#include "import_fixture.h"
#include "net/rest_client.h"

namespace brulon::test {
namespace {

// Each row repeats the document's fields beside those of one line (Amount, Purchases_sales_Id,
// Detail_Description). The eMail heading is not among them; the test about addresses adds it.
const std::vector<std::string> kHeadings = {
    "Type_Code", "Number", "DateTime", "Notes", "Our_Reference", "Your_Reference", "Description", "Currency_Id",
    "Currency_Exchange", "Treasury_Amount", "Customer_Supplier_Contact_Legal_Entity_Id",
    "Treasury_InAdvance_Amount_Payment", "Treasury_GL_Account_Receivable_Payable_Id",
    "Treasury_source_our_account_id", "Treasury_Type", "Treasury_Check_Number", "Treasury_Date",
    "Treasury_Beneficiary_Bank_Id", "Treasury_Beneficiary_Bank_Account", "Treasury_Beneficiary",
    "Treasury_Beneficiary_Tax_Id", "Amount", "Purchases_sales_Id", "Detail_Description"};

using TRow = std::map<std::string, std::string>;

// Gives one spreadsheet row, which is a document's data plus one line. `target` may be a plain id
// or a look-up such as DOC(16), OURREF(REF-16) or DOCSR(15). An empty `amount` asks for the full
// total of the target. ACT(0123) finds the paying account by its account number. Entries in
// `extra` replace defaults or add columns.
TRow Row(const std::string& type, const std::string& number, const std::string& target, const std::string& amount,
         TRow extra = {}) {
  TRow row{{"Type_Code", type},        {"Number", number},          {"DateTime", "10/03/2024"},
           {"Currency_Id", "mxn"},     {"Treasury_Amount", "100"},  {"Treasury_source_our_account_id", "ACT(0123)"},
           {"Treasury_Type", "Tr"},    {"Amount", amount},          {"Purchases_sales_Id", target},
           {"Detail_Description", "linea"}};
  for (auto& [k, v] : extra) row[k] = v;
  return row;
}

class TreasuryLayout : public ImportTest {
 protected:
  // Sets up co1 with known totals and counters, and beside it rows of co2 (eur, k9, acc9, px)
  // which an import for co1 must not find.
  void SetUp() override {
    ImportTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("INSERT INTO currencies (Id, Company, Code, Local_Currency) VALUES ('mxn', 'co1', 'MXN', 1), "
        "('usd', 'co1', 'USD', 0), ('eur', 'co2', 'EUR', 0)");
    // The rate is dated the same day as the DateTime in Row(), so a usd row with exchange 0 can
    // take 17.25 from here.
    Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
        "('x1', 'co1', 'usd', '2024-03-10', 17.25)");
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Treasury_Beneficiary, Treasury_Beneficiary_Bank_Id, "
        "Treasury_Beneficiary_Bank_Account) VALUES ('k1', 'co1', 'KKK010101KKK', 'Proveedor Uno', 'b1', '555'), "
        "('k9', 'co2', 'ZZZ010101ZZZ', 'Otro', 'b1', '999')");
    Sql("INSERT INTO banks (Id, Company, Bank) VALUES ('b1', 'co1', '002')");
    Sql("INSERT INTO treasury_our_account (Id, Company, Account_Number, Bank_Id) VALUES ('acc1', 'co1', '0123', 'b1'), "
        "('acc9', 'co2', '0999', 'b1')");
    // Number 15 is used four times in co1. DOC(15) in a collection must find both SI documents and
    // neither the PI nor the SS one, while DOCSR(15) must find ss15. The totals 1000 and 3 give
    // one ratio that comes out even and one that does not.
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Our_Reference, Total_Amount, "
        "Customer_Supplier_Contact_Legal_Entity_Id) VALUES ('si15a', 'co1', 'SI', 15, 'R-15', 1000, 'k1'), "
        "('si15b', 'co1', 'SI', 15, '', 3, 'k1'), ('pi15', 'co1', 'PI', 15, '', 1000, 'k1'), "
        "('pi16', 'co1', 'PI', 16, 'REF-16', 3, 'k1'), ('ss15', 'co1', 'SS', 15, '', 50, 'k1'), "
        "('px', 'co2', 'PI', 17, '', 10, 'k9')");
    // The counters hold the last number used, so the first payment becomes 7 and the first
    // collection 21.
    Sql("INSERT INTO next_numbers (Id, Company, Treasury_Payment, Treasury_Collect) VALUES ('n1', 'co1', 6, 20)");
  }
  // Returns the importer's answer. The id of the queued row is handed out only when the caller
  // passes a place for it.
  std::string Import(const std::vector<TRow>& rows, std::string* id = nullptr) {
    const std::string row = Queue("Layout_Trs", Zip({{"pagos.xlsx", Xlsx(Sheet(kHeadings, rows))}}));
    if (id) *id = row;
    return import_.Insert_Treasury(row);
  }
  // One text for all documents, ordered by type and number. CONCAT_WS drops NULLs, which would
  // shift the fields after them, so nullable columns are given "-" or 0. The casts fix the number
  // of decimals that are compared.
  std::string Documents() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Type_Code, Number, IFNULL(Currency_Id, '-'), CAST(Currency_Exchange "
                  "AS DECIMAL(15,4)), CAST(Treasury_Amount AS DECIMAL(15,2)), "
                  "IFNULL(Customer_Supplier_Contact_Legal_Entity_Id, '-'), IFNULL(Treasury_Beneficiary_Tax_Id, '-'), "
                  "CAST(Status AS SIGNED), IFNULL(Treasury_InAdvance, 0)) ORDER BY Type_Code, Number) FROM treasury_master");
  }
  // The inner join means a document without lines, such as an advance, does not appear. Lines come
  // ordered by document type first, so collections 21 and 22 stand before payment 7.
  std::string Lines() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', m.Number, d.Line, d.Purchases_Sales_Id, CAST(d.Amount AS "
                  "DECIMAL(15,2)), d.Percent_Partial_Payment) ORDER BY m.Type_Code, m.Number, d.Line) "
                  "FROM treasury_detail d JOIN treasury_master m ON m.Id = d.Treasury_Id");
  }
};

TEST_F(TreasuryLayout, GroupsRowsIntoNumberedDocumentsWithTheirLines) {
  // A document is a run of consecutive rows with the same type, in whatever case, and the same
  // number. The first two rows, TrPa and trpa 7, form one payment. The TrCo row ends that run, so
  // the later TrPa 7 opens a second payment, which is stored as number 8.
  ASSERT_EQ(Import({Row("TrPa", "7", "pi15", "500"), Row("trpa", "7", "DOC(16)", "1"),
                    Row("TrCo", "7", "DOC(15)", ""), Row("TrPa", "7", "OURREF(REF-16)", "2"),
                    Row("TrCo", "8", "DOCSR(15)", "0", {{"Currency_Id", "cur(usd)"}, {"Currency_Exchange", "0"},
                                                       {"Treasury_Amount", "1,250.50"}}),
                    Row("TrPa", "9", "", "", {{"Treasury_InAdvance_Amount_Payment", "300"},
                                              {"Customer_Supplier_Contact_Legal_Entity_Id", "RFC(KKK010101KKK)"},
                                              {"Treasury_Amount", "abc"}, {"Currency_Exchange", "5"}})}),
            "OK");
  // In 22 the exchange of 0 is replaced by the usd rate of that day, 17.25. In 9 the currency is
  // the local one, so the typed 5 becomes 1, and the amount "abc" becomes 0.00. The last field is
  // 1 there because the row carries an advance payment. Its tax id is empty text and not NULL, or
  // "-" would show.
  EXPECT_EQ(Documents(),
            "TrCo:21:mxn:1.0000:100.00:k1:KKK010101KKK:0:0,TrCo:22:usd:17.2500:1250.50:k1:KKK010101KKK:0:0,"
            "TrPa:7:mxn:1.0000:100.00:k1:KKK010101KKK:0:0,TrPa:8:mxn:1.0000:100.00:k1:KKK010101KKK:0:0,"
            "TrPa:9:mxn:1.0000:0.00:k1::0:1");
  // The ratio is the line's amount over the target's total: 500/1000 gives 0.5, and 1/3 and 2/3
  // are cut after ten decimals, not rounded, hence the final 6. It covers that line alone, so the
  // second payment of pi16 shows 2/3 and not 1. Blank or zero amounts take the total: 1000 and 3
  // for DOC(15), 50 for DOCSR(15).
  EXPECT_EQ(Lines(),
            "21:1:si15a:1000.00:1.0000000000,21:2:si15b:3.00:1.0000000000,22:1:ss15:50.00:1.0000000000,"
            "7:1:pi15:500.00:0.5000000000,7:2:pi16:1.00:0.3333333333,8:1:pi16:2.00:0.6666666666");
  // Three payments take the counter from 6 to 9, two collections from 20 to 22.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS(':', Treasury_Payment, Treasury_Collect) FROM next_numbers"), "9:22");
  // DISTINCT folds equal documents together, so a single entry shows that all five got the same
  // source. Bank and account number come from the account found through ACT(0123), and a date
  // without a time is stored as midnight.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(DISTINCT CONCAT_WS(':', Treasury_Source_Our_Account_Id, Treasury_Source_Bank_Id, "
                   "Treasury_Source_Bank_Account, DATE_FORMAT(DateTime, '%Y-%m-%d %H:%i'))) FROM treasury_master"),
            "acc1:b1:0123:2024-03-10 00:00");
  EXPECT_EQ(Scalar("SELECT IFNULL(Last_Status, '') FROM treasury_master WHERE Number = 7 AND Type_Code = 'TrPa'"), "");
  EXPECT_TRUE(WorkFolderEmpty());
}

// A reference that is not found does not stop the import. The document is written without it, and
// the reasons are gathered in its Last_Status.
TEST_F(TreasuryLayout, LookUpsStayInTheCompanyAndWhatIsNotFoundGoesToTheDocument) {
  const std::string hostile = "x'); DROP TABLE treasury_detail;--";
  // The first row points to px and k9, which exist but belong to co2, and asks for a check without
  // giving its number. The second has "ch" in lower case, which is not taken as a payment type,
  // and "srccle" as the beneficiary's bank.
  ASSERT_EQ(Import({Row("TrPa", "1", "px", "", {{"Customer_Supplier_Contact_Legal_Entity_Id", "k9"},
                                               {"Treasury_Type", "Ch"}, {"Description", hostile}}),
                    Row("TrPa", "2", "pi15", "", {{"Treasury_Type", "ch"}, {"Treasury_Beneficiary_Bank_Id", "srccle"},
                                                 {"Customer_Supplier_Contact_Legal_Entity_Id", "RFC(KKK010101KKK)"},
                                                 {"Treasury_source_our_account_id", "acc9"},
                                                 {"Treasury_Beneficiary", "typed"}})}),
            "OK");
  // The three reasons stand one after another in a single text: contact, check number, target
  // document.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Description, IFNULL(Customer_Supplier_Contact_Legal_Entity_Id, ''), "
                   "Last_Status) FROM treasury_master WHERE Number = 7"),
            hostile + "||No se encontró Customer_Supplier_Contact_Legal_Entity_Id k9. Falta indicar el número de "
                      "cheque del Pago. No se encontró el documento px. ");
  // With "srccle" the bank, name, account and tax id are those of the contact k1; its name also
  // replaces the "typed" one from the row.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', IFNULL(Treasury_Source_Our_Account_Id, ''), Treasury_Beneficiary_Bank_Id, "
                   "Treasury_Beneficiary, Treasury_Beneficiary_Bank_Account, Treasury_Beneficiary_Tax_Id, Last_Status) "
                   "FROM treasury_master WHERE Number = 8"),
            "|b1|Proveedor Uno|555|KKK010101KKK|No se encontró Treasury_source_our_account_id acc9. "
            "Falta indicar el tipo de pago (Ch/Tr). ");
  // px was not found, so the first document has no line; the only line belongs to the second.
  EXPECT_EQ(Count("treasury_detail"), 1);

  // An unknown type stops the sheet and leaves nothing of it.
  const std::string unknown = Import({Row("TrPa", "3", "pi15", ""), Row("TrXx", "3", "pi15", "")});
  EXPECT_EQ(unknown, "Error: TprocessImportLayout - Insert Treasury Ln:3 Tipo de documento inválido (TrPa/TrCo)");
  EXPECT_EQ(Count("treasury_master"), 2);
  // The valid first row of that sheet had needed a number, yet the counter still shows the 8 left
  // by the earlier import, so the number is undone with the document.
  EXPECT_EQ(Scalar("SELECT Treasury_Payment FROM next_numbers"), "8");
  // A number the company already has is a clash, not the receiver of the lines.
  Sql("UPDATE next_numbers SET Treasury_Payment = 6");
  // The 51 characters compared end just after "Ln:2 "; what follows is the reason for the clash
  // and is not checked.
  EXPECT_EQ(Import({Row("TrPa", "4", "pi15", "")}).substr(0, 51),
            "Error: TprocessImportLayout - Insert Treasury Ln:2 ");
  EXPECT_EQ(Count("treasury_detail"), 1);
  // The row the database refuses is named, with its reason: an out-of-range amount on the second record.
  Sql("UPDATE next_numbers SET Treasury_Payment = 8");
  // The counter was put back to 8 so that the document gets the free number 9 and the run reaches
  // its lines. DECIMAL(15,6) leaves nine digits before the point, far fewer than 1E17 needs. The
  // line of the first record is undone as well, so the count below stays at 1.
  EXPECT_EQ(Import({Row("TrPa", "5", "pi15", "1"), Row("TrPa", "5", "pi15", "100000000000000000"), Row("TrPa", "5", "pi15", "1")}),
            "Error: TprocessImportLayout - Insert Treasury Ln:3 amount out of range: 1E17 for treasury_detail.Amount DECIMAL(15,6)");
  EXPECT_EQ(Count("treasury_detail"), 1);
}

// The setting is read from the INI text in the company's Config_File. The address is Correo in the
// [Comprobante] section of an invoice issued for the collected document, and an address typed in
// the row goes before it.
TEST_F(TreasuryLayout, CollectionsTakeTheEmailOfTheNewestCfdiWhenTheCompanySaysSo) {
  Sql("UPDATE legal_entities SET Config_File = '[processImportLayout]\nTrCo_Use_ElectronicInvoice_Ini_eMail=True\n' "
      "WHERE Id = 'co1'");
  // Both invoices belong to si15a; DateTime decides between them, so e2 has to win.
  Sql("INSERT INTO electronic_invoice (Id, Company, Source_Id, DateTime, Source_Text) VALUES "
      "('e1', 'co1', 'si15a', '2024-01-01', '[Comprobante]\nCorreo=viejo@x.mx\n'), "
      "('e2', 'co1', 'si15a', '2024-02-01', '[Comprobante]\nCorreo=nuevo@x.mx\n')");
  const std::vector<std::string> with_mail = [] {
    std::vector<std::string> h = kHeadings;
    h.push_back("eMail");
    return h;
  }();
  // The first row leaves eMail blank and gets the address of e2; the second keeps its own.
  const std::string id = Queue("Layout_Trs", Zip({{"c.xlsx", Xlsx(Sheet(with_mail, {Row("TrCo", "1", "si15a", ""),
                                                                                      Row("TrCo", "2", "si15a", "", {{"eMail", "typed@x.mx"}})}))}}));
  ASSERT_EQ(import_.Insert_Treasury(id), "OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(email ORDER BY Number) FROM treasury_master"), "nuevo@x.mx,typed@x.mx");
}

// Adds what approval needs to the treasury data: a local service that records calls and gives
// scripted answers, a configuration file with the PIN, and a service log that the test can read.
class TreasuryApproval : public TreasuryLayout {
 protected:
  // The PIN in server.ini has to equal the one standin_ expects, or no token is issued. The
  // service is started before its host is handed to the session's REST client, so approvals go
  // there and to no real server.
  void SetUp() override {
    TreasuryLayout::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    standin_.Start();
    standin_.SetMasterPin("pin-42");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-42\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
    OpenServiceLog(ServiceLog());
  }
  // Runs in reverse order of SetUp: the log, opened last, is closed before the base is taken down.
  // GoogleTest also calls this after a skipped or failed SetUp, and one test closes the log
  // itself, so the call has to work when no log is open.
  void TearDown() override {
    CloseServiceLog();
    TreasuryLayout::TearDown();
  }
  std::filesystem::path ServiceLog() const { return temp_.Path() / "service.log"; }
  TApiStandin standin_;
};

// A failed approval does not fail the import. The process row ends as "70|OK", the error is noted
// on the document concerned, and the next document is still sent.
TEST_F(TreasuryApproval, EachDocumentOfTheBatchIsApprovedWithATokenOfItsCompany) {
  standin_.Script("/Services/ServiceTR/DocumentApprove", TStandinAnswer::Value(R"({"message": "ok"})"));
  // The one-time answer is used before the standing one, so the first document gets the 500 and
  // the second the "ok".
  standin_.ScriptOnce("/Services/ServiceTR/DocumentApprove", TStandinAnswer::Error(500, "boom"));
  const std::string row = Queue("Layout_Trs", Zip({{"p.xlsx", Xlsx(Sheet(kHeadings, {Row("TrPa", "1", "pi15", ""),
                                                                                   Row("TrPa", "2", "pi15", "")}))}}));
  EXPECT_EQ(import_.Execute_Bulk(), "OK");
  EXPECT_EQ(Outcome(row), "70|OK");
  std::vector<std::string> calls;
  // Only some calls carry CompanyId, so it is appended where present; `at` would throw for the
  // others.
  for (const TRecordedCall& call : standin_.Calls())
    calls.push_back(call.path + (call.parameters.count("CompanyId") ? ":" + call.parameters.at("CompanyId") : ""));
  // A token is requested again for each document, directly before its approval, and for the
  // document's company.
  EXPECT_EQ(calls, (std::vector<std::string>{"/Auth/AuthTokens/TokenCreate:co1", "/Services/ServiceTR/DocumentApprove",
                                             "/Auth/AuthTokens/TokenCreate:co1",
                                             "/Services/ServiceTR/DocumentApprove"}));
  // Status is 0 on both: the scripted answers change nothing in the database, and the import does
  // not set an approved status itself.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', CAST(Status AS SIGNED), IFNULL(Last_Status, '')) ORDER BY "
                   "Number) FROM treasury_master"),
            "0:Error: IServiceTR.DocumentApprove answered 500-Internal Server Error: boom,0:");
  // A refused token: nothing is asked of the documents service.
  standin_.SetMasterPin("other");
  standin_.ClearCalls();
  // Runs the approval step again for the same batch, found by the id of its process row, now that
  // the service expects another PIN.
  import_.ApproveTreasuryBatch(row);
  EXPECT_EQ(standin_.CallsTo("/Services/ServiceTR/DocumentApprove").size(), 0u);
  // The first 24 characters are exactly "Error: CreateBearerToken"; the rest of the message is
  // left open.
  EXPECT_EQ(Scalar("SELECT LEFT(Last_Status, 24) FROM treasury_master WHERE Number = 8"), "Error: CreateBearerToken");
  // The PIN that was offered is neither in the service log nor on a row.
  CloseServiceLog();
  const std::string lines = LoadTextFileAnyEncoding(ServiceLog());
  EXPECT_EQ(lines.find("pin-42"), std::string::npos) << lines;
  EXPECT_EQ(Count("treasury_master", "Last_Status LIKE '%pin-42%'"), 0);
}

// Each spreadsheet of the zip stands or falls by itself. The second one fails on its second record
// and loses its first too, while the document from a.xlsx stays and is still approved, although
// the process row ends in error.
TEST_F(TreasuryApproval, AFailedSpreadsheetLeavesTheEarlierOnesDocumentsToApprove) {
  standin_.Script("/Services/ServiceTR/DocumentApprove", TStandinAnswer::Value(R"({"message": "ok"})"));
  const std::string row = Queue(
      "Layout_Trs", Zip({{"a.xlsx", Xlsx(Sheet(kHeadings, {Row("TrPa", "1", "pi15", "")}))},
                         {"b.xlsx", Xlsx(Sheet(kHeadings, {Row("TrPa", "2", "pi15", ""), Row("X", "3", "pi15", "")}))}}));
  import_.Execute_Bulk();
  EXPECT_EQ(Outcome(row),
            "9|Error: TprocessImportLayout - Insert Treasury Ln:3 Tipo de documento inválido (TrPa/TrCo)");
  EXPECT_EQ(Count("treasury_master"), 1);
  const std::vector<TRecordedCall> approvals = standin_.CallsTo("/Services/ServiceTR/DocumentApprove");
  ASSERT_EQ(approvals.size(), 1u);
  // One document is left in the table, so the subquery has one result, and the single approval
  // must carry its id.
  EXPECT_EQ(approvals[0].parameters.at("IdDocument"), Scalar("SELECT Id FROM treasury_master"));
}

}  // namespace
}  // namespace brulon::test
