// The Zimzam add-on: employee refunds booked into purchase invoices.
#include "addons/zimzam/addon_Zimzam_processUtilities.h"

#include "addons_fixture.h"
#include "api_standin/api_standin.h"
#include "net/rest_client.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// Sheet() gets these headings together with the row maps, so the keys used in Refund() and in the
// tests must match them letter for letter. The last three are not in the default row and have a
// value only where a test sets one.
const std::vector<std::string> kHeadings = {
    "Invoice_batch", "Invoice_Number", "Supplier_Number", "Invoice_Date", "Description", "Line_Amount",
    "Debit_Account", "Invoice_currency", "deductible amount", "deductible vat", "non-deductible amount",
    "tasa ret isr", "withholding income tax", "impuesto"};
constexpr const char* kUuid1 = "11111111-2222-4333-8444-555555555555";
// SetUp puts this UUID on pi2, whose Status 70 makes a refund for it end as "PI cerrada".
constexpr const char* kUuidClosed = "22222222-2222-4333-8444-555555555555";
// SetUp puts this UUID on pi3 with Status 75, which does not count as closed: the invoice is
// rewritten and goes back to Status 0.
constexpr const char* kUuidReversed = "33333333-2222-4333-8444-555555555555";
// The segments CC000001, 6000000001 and 0001 match the cost center, account and item that SetUp
// inserts. Changing a segment here without its row there turns each default refund into a refused
// one.
constexpr const char* kDebit = "XXXX-CC000001-6000000001-XXX-0001";

using TLine = std::map<std::string, std::string>;

// Builds a row that is accepted as it stands: employee E123 and a deductible amount of 100 with 16
// of VAT, so 116 in total. A test passes only what differs, which keeps the reason for each
// refusal visible in the test.
TLine Refund(const std::string& batch, const std::string& number, TLine changes = {}) {
  TLine line = {{"Invoice_batch", batch},        {"Invoice_Number", number},      {"Supplier_Number", "E123"},
                {"Invoice_Date", "2024-02-15"},  {"Description", "Comida"},       {"Line_Amount", "0"},
                {"Debit_Account", kDebit},       {"Invoice_currency", "MXN"},     {"deductible amount", "100"},
                {"deductible vat", "16"},        {"non-deductible amount", "0"}};
  // operator[] both overwrites a default and adds a missing key, so the optional columns such as
  // "impuesto" get in the same way as changed defaults.
  for (auto& [key, value] : changes) line[key] = value;
  return line;
}

class ZimzamRefunds : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // asked for here before the session and database are used.
    if (IsSkipped() || HasFatalFailure()) return;
    zimzam_.SetZRKUserSession(&session_);
    standin_.Start();
    standin_.SetMasterPin("pin-42");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-42\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
    standin_.Script("/Services/ServicePS/DocumentApprove", TStandinAnswer::Value(R"({"message": "ok"})"));
    // The ids given here come back in the expected lines: t16, t0 and tex as the tax of a line,
    // DED and NODED as its group.
    SetDatabaseParameters(
        "[ZIMZAM]\nRefundCurrencyId=mxn\nRefundPayableAccountId=gl-pay\nBusinessUnitId=bu1\nVat16TaxId=t16\n"
        "Vat0TaxId=t0\nVatExemptTaxId=tex\nDeductibleLineGroup=DED\nNonDeductibleLineGroup=NODED\n");
    // Payroll_Employee 123 is what Supplier_Number E123 resolves to. The contact emp9 has the same
    // Tax_Id as emp but belongs to co2, and its employee number contains a quote, doubled here for
    // SQL.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Payroll_Employee) VALUES "
        "('emp', 'co1', 'EMP010101AAA', '123'), ('sup', 'co1', 'SUP010101AAA', NULL), "
        "('emp9', 'co2', 'EMP010101AAA', '1''2')");
    Sql("REPLACE INTO cost_centers (Id, Company, Code) VALUES ('cc1', 'co1', 'CC000001')");
    Sql("INSERT INTO gl_accounts (Id, Company, Account) VALUES ('ga1', 'co1', '6000000001')");
    Sql("INSERT INTO items (Id, Company, Item_Number) VALUES ('it1', 'co1', '0001')");
    // The only retention rate on file is 10, so a row with "tasa ret isr" 10 is booked and one
    // with 12.5 is refused.
    Sql("INSERT INTO taxes (Id, Company, Tax_Type, Percentage) VALUES ('tr10', 'co1', 'ISRRET', 10)");
    // Sender_TaxId leads from the UUID to the contact sup, which is why lines with a CFDI show sup
    // as auxiliary contact and lines without one show emp.
    Sql(std::string("INSERT INTO electronic_invoice (Id, Company, UUID, Sender_TaxId) VALUES ('e1', 'co1', '") +
        kUuid1 + "', 'SUP010101AAA'), ('e2', 'co1', '" + kUuidClosed + "', 'SUP010101AAA'), ('e3', 'co1', '" +
        kUuidReversed + "', 'SUP010101AAA')");
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status) VALUES "
        "('pi1', 'co1', 'PI', 1, 10), ('pi2', 'co1', 'PI', 2, 70), ('pi3', 'co1', 'PI', 3, 75)");
    Sql(std::string("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, SAT_Cfdi_UUID) "
                    "VALUES ('d1', 'co1', 'pi1', 1, '") + kUuid1 + "'), ('d2', 'co1', 'pi2', 1, '" + kUuidClosed +
        "'), ('d3', 'co1', 'pi3', 1, '" + kUuidReversed + "')");
    // The last number used is 3, that of pi3, so the first new invoice gets 4.
    Sql("INSERT INTO next_numbers (Id, Company, Purchase_Invoice) VALUES ('n1', 'co1', 3)");
  }
  // Queues one zipped workbook, runs one cycle and returns the id of the process row, which
  // Outcome() and ProcessLogLines() need to read the result.
  std::string Run(const std::vector<TLine>& lines) {
    const std::string id = Queue("Addons", "LinkRefunds", Zip({{"reembolsos.xlsx", Xlsx(Sheet(kHeadings, lines))}}));
    zimzam_.Execute_Bulk();
    return id;
  }
  // Line|amount|tax|retention|total|ObjetoImp|group|aux contact|UUID of each line of `invoice`.
  std::string Lines(const std::string& invoice) {
    // CONCAT_WS drops NULL values together with their separator, so an unbooked line is shorter:
    // the seeded line of pi2 reads "1|-|-|2222". Only the columns wrapped in IFNULL keep a place
    // as "-". The outer IFNULL gives an empty string for an invoice without lines.
    return Scalar("SELECT IFNULL(GROUP_CONCAT(CONCAT_WS('|', Line, Document_Unit_Cost_Price, "
                  "IFNULL(Document_Tax_Sales1_Id, '-'), IFNULL(Document_Tax_Retention1_Amount, '-'), "
                  "Document_Total_Amount, SAT_ObjetoImp, Detail_User_Group_Code1, Auxiliary_Contact_Id, "
                  "IFNULL(LEFT(SAT_Cfdi_UUID, 4), '-')) ORDER BY Line SEPARATOR ' / '), '') FROM "
                  "purchases_sales_detail WHERE Purchases_Sales_Id = '" + invoice + "'");
  }
  std::string Header(const std::string& where) {
    return Scalar("SELECT CONCAT_WS('|', Number, CAST(Status AS SIGNED), Our_Reference, "
                  "Customer_Supplier_Contact_Legal_Entity_Id, Description, Total_Subtotal, Total_Tax_Sales, "
                  "Total_Amount) FROM purchases_sales_master WHERE " + where);
  }

  Taddon_Zimzam_processUtilities zimzam_;
  TApiStandin standin_;
};

TEST_F(ZimzamRefunds, RowsAreBookedRefusedAndApproved) {
  // The heading is row 1 of the sheet, so the first refund is Renglón 2 and the last, R-8, is
  // Renglón 14. Inserting a row in the middle shifts the numbers in the expected log.
  const std::string id = Run({
      Refund(kUuid1, "A-1", {{"non-deductible amount", "50"}, {"tasa ret isr", "10"}, {"withholding income tax", "10"}}),
      Refund(kUuid1, "A-2", {{"impuesto", "exento"}}),
      Refund("trabajador", "R-1", {{"deductible amount", "0"}, {"deductible vat", "0"}}),
      Refund("EXTRANJERO", "R-1", {{"impuesto", "0%"}}),
      Refund("trabajador", "R-2", {{"impuesto", "no aplica"}, {"deductible vat", "0"}}),
      Refund(kUuidClosed, "C-1"),
      Refund(kUuidReversed, "C-2"),
      Refund("trabajador", "R-3", {{"Supplier_Number", "e123"}, {"Debit_Account", "XXXX-CC000009-6000000009-XXX-0009"}}),
      Refund("trabajador", "R-4", {{"withholding income tax", "5"}}),
      Refund("trabajador", "R-5", {{"impuesto", "No Aplica"}}),
      Refund("", "R-6"),
      Refund("trabajador", "R-7", {{"tasa ret isr", "12.5"}, {"withholding income tax", "5"}}),
      Refund("trabajador", "R-8", {{"Supplier_Number", ""}}),
  });
  // The process ends at 9 although six of its rows were booked: a refused row does not undo the
  // others, it only adds to the log.
  EXPECT_EQ(Outcome(id), "9|Error: Revisar ProcessLog.txt");
  // Row 9 gives four messages, so its checks go on after the first failure, and "e123" shows that
  // the employee prefix is case-sensitive. "No Aplica" in row 11 is read like "no aplica" and
  // clashes with the default VAT of 16. Row 12, with an empty batch, is passed over without a
  // message.
  EXPECT_EQ(ProcessLogLines(id), (std::vector<std::string>{
                                     "Renglón 7-PI cerrada:2 No se puede modificar",
                                     "Renglón 9-Empleado no existe:e123",
                                     "Renglón 9-Centro de costos no existe:CC000009",
                                     "Renglón 9-Cuenta contable no existe:6000000009",
                                     "Renglón 9-Producto no existe: 0009",
                                     "Renglón 10-Retención sin tasa",
                                     "Renglón 11-Impuesto no aplica con IVA o retención",
                                     "Renglón 13-Tasa de Retenciòn no existe:12.5",
                                     "Renglón 14-Falta empleado en el archivo",
                                 }));
  // One CFDI group of two invoice numbers: the CFDI's own line replaced, the last number kept.
  EXPECT_EQ(Lines("pi1"), "1|100.000000|t16|10.000000|106.000000|02|DED|sup|1111 / "
                          "2|50.000000|-|-|50.000000|01|NODED|sup|1111 / 3|100.000000|tex|-|116.000000|02|DED|sup|1111");
  // The subtotal is 100 + 50 + 100 = 250 and the VAT 16 + 16 = 32. The total is 272 because the
  // retention of 10 is taken off: 250 + 32 - 10, the same as 106 + 50 + 116 from the lines.
  EXPECT_EQ(Header("Id = 'pi1'"), "1|0|A-2|emp|Reembolso|250.000000|32.000000|272.000000");
  EXPECT_EQ(Header("Id = 'pi3'"), "3|0|C-2|emp|Reembolso|100.000000|16.000000|116.000000");
  // The closed invoice still has its bare seeded line, so the refusal came before anything was
  // replaced.
  EXPECT_EQ(Lines("pi2"), "1|-|-|2222");
  // Without CFDI: "trabajador" and "extranjero" of one number share an invoice.
  const std::string r1 = Scalar("SELECT Id FROM purchases_sales_master WHERE Our_Reference = 'R-1'");
  // A row with all amounts zero still makes one line, in the non-deductible group. In the second
  // line "0%" selects tax t0, yet the 16 from the VAT column stays in the total of 116.
  EXPECT_EQ(Lines(r1), "1|0.000000|-|-|0.000000|01|NODED|emp|- / 2|100.000000|t0|-|116.000000|02|DED|emp|-");
  EXPECT_EQ(Header("Our_Reference = 'R-1'"), "4|0|R-1|emp|Reembolso|100.000000|16.000000|116.000000");
  EXPECT_EQ(Scalar("SELECT DATE(DateTime) FROM purchases_sales_master WHERE Our_Reference = 'R-1'"), "2024-02-15");
  const std::string r2 = Scalar("SELECT Id FROM purchases_sales_master WHERE Our_Reference = 'R-2'");
  // With "no aplica" and no VAT the line has no tax and SAT_ObjetoImp 01, but its amount is
  // deductible, so the group remains DED.
  EXPECT_EQ(Lines(r2), "1|100.000000|-|-|100.000000|01|DED|emp|-");
  EXPECT_EQ(Count("purchases_sales_master", "Our_Reference IN ('R-3', 'R-4', 'R-5', 'R-6', 'R-7', 'R-8')"), 0);
  // Only R-1 and R-2 needed a new invoice, so the counter goes from 3 to 5. The refused rows used
  // no number, and pi1 and pi3 kept theirs.
  EXPECT_EQ(Scalar("SELECT Purchase_Invoice FROM next_numbers"), "5");
  // Six calls match the six booked rows: A-1, A-2, C-2, R-2 and both rows of R-1. Those rows make
  // only four invoices.
  EXPECT_EQ(standin_.CallsTo("/Services/ServicePS/DocumentApprove").size(), 6u);
}

// The two A-1 rows for one UUID are separated by another batch, and the second must add to pi1
// without wiping the line of the first. The date in row 5 then stops the run, so the third A-1 row
// adds nothing.
TEST_F(ZimzamRefunds, ASplitGroupKeepsBothPartsAndAOneDigitMonthEndsTheWalk) {
  const std::string id = Run({Refund(kUuid1, "A-1"), Refund("trabajador", "R-1"), Refund(kUuid1, "A-1"),
                              Refund("trabajador", "R-9", {{"Invoice_Date", "2024-3-05"}}), Refund(kUuid1, "A-1")});
  // Unlike the refusals that are logged row by row, a malformed date ends the whole sheet. The
  // message goes into the status text, and no ProcessLog.txt is attached.
  EXPECT_EQ(Outcome(id), "9|Error Renglón: 5 Invoice_Date no es una fecha: 2024-3-05");
  EXPECT_EQ(Lines("pi1"), "1|100.000000|t16|-|116.000000|02|DED|sup|1111 / 2|100.000000|t16|-|116.000000|02|DED|sup|1111");
  EXPECT_EQ(Count("attachments", "Link_Id = '" + id + "' AND File_Name = 'ProcessLog.txt'"), 0);
  // A rerun of the same rows gives the same lines.
  Sql("DELETE FROM attachments WHERE Link_Id = '" + id + "'");
  // The old attachments are deleted first so that the row carries only the new workbook. Setting
  // Status back to 10 then lets the next cycle take the row again.
  Attach(id, Zip({{"r.xlsx", Xlsx(Sheet(kHeadings, {Refund(kUuid1, "A-1"), Refund(kUuid1, "A-1")}))}}));
  Sql("UPDATE process SET Status = 10 WHERE Id = '" + id + "'");
  zimzam_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  // The invoice still has two lines and not four, so a new run replaces what the earlier one
  // booked for the UUID.
  EXPECT_EQ(Lines("pi1"), "1|100.000000|t16|-|116.000000|02|DED|sup|1111 / 2|100.000000|t16|-|116.000000|02|DED|sup|1111");
}

// pi0 and pi1 both carry kUuid1. The refund is booked into pi0 alone, and pi1 keeps its bare line.
TEST_F(ZimzamRefunds, AUuidOnTwoInvoicesAndAnEmployeeOfAnotherCompany) {
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status) VALUES ('pi0', 'co1', 'PI', 9, 0)");
  Sql(std::string("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, SAT_Cfdi_UUID) VALUES "
                  "('d0', 'co1', 'pi0', 1, '") + kUuid1 + "')");
  // The only contact with employee number 1'2 is emp9 of co2, so the row must be refused here. The
  // quote must also reach the log unchanged.
  const std::string id = Run({Refund(kUuid1, "A-1"), Refund("trabajador", "R-1", {{"Supplier_Number", "1'2"}})});
  EXPECT_EQ(ProcessLogLines(id), (std::vector<std::string>{"Renglón 3-Empleado no existe:1'2"}));
  EXPECT_EQ(Header("Id = 'pi0'"), "9|0|A-1|emp|Reembolso|100.000000|16.000000|116.000000");
  EXPECT_EQ(Lines("pi1"), "1|-|-|1111");
}

// A sheet whose row end is refused: the next cycle finds the invoices the row
// booked, posted since, as its own work and not as closed invoices it must
// refuse, and the row ends once with one ProcessLog. One sheet that misses a
// column ends alone; the next is booked.
TEST_F(ZimzamRefunds, ASheetIsBookedOnceWhenItsEndFailsAndABadSheetEndsAlone) {
  // The third row lacks its employee, so that every run also has a ProcessLog to write at the end
  // of the row.
  const std::string zip = Zip({{"reembolsos.xlsx", Xlsx(Sheet(kHeadings, {Refund("trabajador", "R-1"),
                                                                          Refund("trabajador", "R-2"),
                                                                          Refund("trabajador", "R-8",
                                                                                 {{"Supplier_Number", ""}})}))}});
  TQueueCheck check("refunds", {"purchases_sales_master", "purchases_sales_detail", "attachments"},
                    {"SELECT GROUP_CONCAT(CONCAT_WS('|', Our_Reference, Status, Total_Amount) ORDER BY Our_Reference) "
                     "FROM purchases_sales_master",
                     "SELECT GROUP_CONCAT(Last_Status_Info) FROM process"},
                    [&] { Queue("Addons", "LinkRefunds", zip); },
                    [&] {
                      zimzam_.Execute_Bulk();
                      // The approved invoices are posted before the next cycle.
                      Sql("UPDATE purchases_sales_master SET Status = 70 WHERE Type_Code = 'PI'");
                    });
  // The tables and figures do not show what the log says, so its text is added to the comparison.
  // The Scalar call has no WHERE and relies on a single process row.
  check.outside = [&] {
    std::string lines;
    for (const std::string& line : ProcessLogLines(Scalar("SELECT Id FROM process"))) lines += line + "; ";
    return "ProcessLog: " + lines;
  };
  ExpectDoneOnce(*scratch_, check);

  std::vector<std::string> short_headings = kHeadings;
  std::erase(short_headings, "Debit_Account");
  // The rows left by the check above must go, or the next cycle would not start with just the two
  // queued below.
  Sql("DELETE FROM process");
  ExpectBadRowEndsAlone(
      *scratch_,
      {"refunds",
       [&] {
         // The label "bad" is stored in Parameters_1, by which the queries below find the row. The
         // bad sheet is queued first, so that a failure in it could hold up the good one.
         Queue("Addons", "LinkRefunds", Zip({{"r.xlsx", Xlsx(Sheet(short_headings, {Refund("trabajador", "B-1")}))}}),
               "co1", "bad");
         Queue("Addons", "LinkRefunds", Zip({{"r.xlsx", Xlsx(Sheet(kHeadings, {Refund("trabajador", "G-1")}))}}),
               "co1", "good");
       },
       [&] { zimzam_.Execute_Bulk(); },
       {{"SELECT CAST(Status AS SIGNED) FROM process WHERE Parameters_1 = 'bad'", "9"},
        {"SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info) FROM process WHERE Parameters_1 = 'good'",
         "70|OK"},
        {"SELECT COUNT(*) FROM purchases_sales_master WHERE Our_Reference = 'G-1'", "1"},
        {"SELECT COUNT(*) FROM purchases_sales_master WHERE Our_Reference = 'B-1'", "0"}}});
}

}  // namespace
}  // namespace brulon::test
