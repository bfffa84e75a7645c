// The ushk add-on: its four fixed-width records as golden texts built by
// hand from the layouts, the sign table, and whole requests on the scratch
// server down to the two attached archives.
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addons/ushk/addon_ushk_processUtilities.h"
#include "addons_fixture.h"
#include "base/date_time.h"
#include "base/strings.h"
#include "office/zip_helpers.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

using ushk::TInterfaceRow;

std::string Sp(int n) { return std::string(n, ' '); }
// The result is dereferenced unchecked, so only real calendar dates may be passed.
TDateTime Day(int y, int m, int d) { return *EncodeDate(y, m, d); }

// The values try out the clean-up: the blank and the tab around P-001 are trimmed, and the
// fractions 0.4 and 0.7 are times of day that must not round the record to the next day. Thirty
// credit days from 4 March give the due date 20240403, counted from date and not from approved.
// 1160 less 160 of tax is 1000.00, written as 000100000 hundredths.
TInterfaceRow SalesInvoice() {
  TInterfaceRow row;
  row.type_code = "SI";
  row.partner_code = " P-001\t";
  row.number = 123;
  row.approved = Day(2024, 3, 5) + 0.4;
  row.date = Day(2024, 3, 4) + 0.7;
  row.credit_days = 30;
  row.project = "Proyecto Ñ";
  row.currency = "USD";
  row.total = 1160;
  row.tax = 160;
  row.status = 70;
  return row;
}

// Half of the invoice: 580 less 80 is 500.00. The account loses its outer blanks and its dashes
// and becomes 410000101.
TInterfaceRow SalesInvoiceLine() {
  TInterfaceRow row = SalesInvoice();
  row.line = 1;
  row.total = 580;
  row.tax = 80;
  row.account = " 4100-001-01 ";
  return row;
}

// The sales invoice at 17.05 pesos per dollar.
const std::string kReceivablesHeader = "0296P-001" + Sp(10) + "123" + Sp(12) + "2024030520240403+000100000" +
                                       "Proyecto Ñ" + Sp(5) + "00USD 000000001705000" + Sp(20) +
                                       "000016000000000000272800000000000000000000000000";
// After the currency come the net amount in pesos, 500 x 17.05 = 8525.00 in 15 places, the tax of
// 80.00 in 9, and the tax in pesos, 1364.00, in 15.
const std::string kReceivablesDetail = "02P-001" + Sp(10) + "123" + Sp(12) + "001+000050000" + "410000101" + Sp(21) +
                                       Sp(30) + "USD 000000000852500000008000000000000136400";

TEST(UshkRecords, ReceivablesRecordsMatchTheLayout) {
  const std::string header = ushk::ReceivablesHeader(SalesInvoice(), 17.05, "20240301");
  EXPECT_EQ(header, kReceivablesHeader);
  // Ñ takes two bytes in UTF-8 but one in Windows-1252, so the record is counted in characters
  // here and in bytes only after conversion. The detail has no such letter, and its plain size
  // will do.
  EXPECT_EQ(CharacterCount(header), 164u);
  EXPECT_EQ(Utf8ToAnsi(header).size(), 164u);
  const std::string detail = ushk::ReceivablesDetail(SalesInvoiceLine(), 17.05, "20240301");
  EXPECT_EQ(detail, kReceivablesDetail);
  EXPECT_EQ(detail.size(), 148u);

  // A shipment: DN and its number; a zero amount fills the field with zeros.
  TInterfaceRow shipment = SalesInvoice();
  shipment.type_code = "SS";
  shipment.number = 815;
  shipment.total = shipment.tax = 0;
  // Positions count characters: the file's bytes in Windows-1252.
  const std::string record = Utf8ToAnsi(ushk::ReceivablesHeader(shipment, 17.05, "20240301"));
  EXPECT_EQ(record.substr(19, 15), "DN815" + Sp(10));
  EXPECT_EQ(record.substr(51, 9), "000000000");
  EXPECT_EQ(record.substr(81, 15), std::string(15, '0'));
  // Tax above the total: the subtotal keeps its minus sign after the zeros.
  shipment.total = 10;
  shipment.tax = 16;
  // 10 less 16 is -6.00, that is -600 hundredths, and five zeros in front fill the nine places.
  EXPECT_EQ(Utf8ToAnsi(ushk::ReceivablesHeader(shipment, 1, "20240301")).substr(51, 9), "00000-600");
}

// Payables add the retentions to the net amount: 1.125 + 1.375 = 2.50, written as 000000250. The
// partner code is cut to its first 15 characters, and a reception's number gets PR in front where
// an invoice's, 900, has none.
TEST(UshkRecords, PayablesRecordsMatchTheLayout) {
  TInterfaceRow reception;
  reception.type_code = "PR";
  reception.reception = true;
  reception.partner_code = "SUP-20-CHARACTERS-XY";
  reception.number = 77;
  reception.approved = Day(2024, 3, 10);
  reception.date = Day(2024, 3, 8);
  reception.currency = "MXN";
  reception.total = 1.125;
  reception.retentions = 1.375;
  reception.status = 70;
  // 1.125 and 1.375: the half goes to the even hundredth.
  const std::string header = ushk::PayablesHeader(reception, 1, "20240301");
  EXPECT_EQ(header, "0296SUP-20-CHARACTEPR77" + Sp(11) + Sp(25) + "2024031020240308+000000250" + Sp(3) +
                        "MXN 000000000000250000000138000000000000138000000000000000000000000");
  EXPECT_EQ(header.size(), 155u);

  TInterfaceRow invoice;
  invoice.type_code = "PI";
  invoice.number = 900;
  invoice.line = 7;
  invoice.currency = "USD";
  // -232 less -32 is -200.00. The minus goes to the sign position alone; the amounts that follow
  // are written without it, 200 x 20 = 4000.00 pesos and 640.00 of tax.
  invoice.total = -232;
  invoice.tax = -32;
  invoice.status = 70;
  invoice.account = "5100-01";
  const std::string detail = ushk::PayablesDetail(invoice, 20, "20240301");
  EXPECT_EQ(detail, "02" + Sp(15) + "900" + Sp(12) + "007-000020000" + Sp(15) + "510001" + Sp(24) + Sp(30) +
                        "USD 000000000400000000003200000000000064000" + "510001" + Sp(14));
  EXPECT_EQ(detail.size(), 183u);
}

// For receivables the type sets the sign and the total's own sign is ignored, so SI stays + at -5.
// For payables a negative total turns the sign round as well. Cancellation on the begin day turns
// it once more: PI at -5 and cancelled is turned twice and ends at +.
TEST(UshkRecords, SignTable) {
  struct TCase {
    bool payables;
    const char* type;
    double total;
    bool cancelled_on_begin;
    char sign;
  };
  const TCase cases[] = {
      {false, "SI", -5, false, '+'}, {false, "SS", 5, true, '-'},   {false, "SC", -5, false, '-'},
      {false, "SC", 5, true, '+'},   {true, "PI", 5, false, '+'},   {true, "PR", -5, false, '-'},
      {true, "PI", 5, true, '-'},    {true, "PI", -5, true, '+'},   {true, "PC", 5, false, '-'},
      {true, "PC", -5, false, '+'},  {true, "PC", 5, true, '+'},    {true, "PC", -5, true, '-'},
  };
  for (const TCase& c : cases) {
    TInterfaceRow row;
    row.type_code = c.type;
    row.reception = row.type_code == "PR";
    row.total = c.total;
    row.currency = "USD";
    row.status = 75;
    row.cancel_day = c.cancelled_on_begin ? "20240301" : "20240315";
    const std::string record =
        c.payables ? ushk::PayablesHeader(row, 1, "20240301") : ushk::ReceivablesHeader(row, 1, "20240301");
    // The sign sits at 50 in receivables; the payables header has 25 blanks more in front of the
    // dates, hence 75.
    EXPECT_EQ(record[c.payables ? 75 : 50], c.sign) << c.type << " " << c.total << " " << c.cancelled_on_begin;
  }
  // Cancelled on the begin day only counts at status 75.
  TInterfaceRow row;
  row.type_code = "SC";
  row.status = 72;
  row.cancel_day = "20240301";
  EXPECT_EQ(ushk::ReceivablesHeader(row, 1, "20240301")[50], '-');
}

TEST(UshkRecords, ValuesWiderThanTheirFieldAndPesoRowsWithoutRateAreRefused) {
  TInterfaceRow row = SalesInvoiceLine();
  row.total = 10000000;  // 1,000,000,000 hundredths: ten digits
  row.tax = 0;
  EXPECT_THROW(ushk::ReceivablesDetail(row, 1, "20240301"), ushk::EOutOfRange);
  row = SalesInvoiceLine();
  // The line number has three places, so 999 is the last that fits.
  row.line = 1000;
  EXPECT_THROW(ushk::PayablesDetail(row, 1, "20240301"), ushk::EOutOfRange);
  row = SalesInvoice();
  row.currency = "MXN";
  // A peso amount is divided by the rate to get dollars, so a rate of 0 leaves no result and is
  // refused. A dollar row is multiplied instead and comes out as 0 pesos.
  EXPECT_THROW(ushk::ReceivablesHeader(row, 0, "20240301"), ushk::ENoRate);
  row.currency = "USD";
  EXPECT_EQ(Utf8ToAnsi(ushk::ReceivablesHeader(row, 0, "20240301")).substr(81, 15), std::string(15, '0'));
}

// Document and Line store what can be exported, Request queues the range, addon_ runs the queue,
// and Attached unpacks the result for comparison with the golden texts. The rows of SetUp are
// shared by the tests, so their dates matter: co1 has a dollar rate for 4 March only.
class UshkTest : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    addon_.SetZRKUserSession(&session_);
    Sql("INSERT INTO currencies (Id, Company, Code) VALUES ('usd1', 'co1', 'USD'), ('mxn1', 'co1', 'MXN'), "
        "('eur1', 'co1', 'EUR'), ('usd2', 'co2', 'USD')");
    // The rate of 6 March belongs to co2, so co1's document of that day must count as having none.
    Sql("INSERT INTO currencies_exchanges (Id, Company, Currency, Date, Exchange) VALUES "
        "('r1', 'co1', 'usd1', '2024-03-04', 17.05), ('r2', 'co2', 'usd2', '2024-03-06', 18)");
    Sql("INSERT INTO contacts_legal_entities (Id, Company, User_Field3, Credit_Net_Days) VALUES "
        "('cle1', 'co1', ' P-001\t', 30)");
    Sql("INSERT INTO projects (Id, Company, Description) VALUES ('pr1', 'co1', 'Proyecto Ñ')");
    Sql("INSERT INTO gl_accounts (Id, Company, Account) VALUES ('ga1', 'co1', '4100-001-01'), "
        "('ga2', 'co1', '1150-01'), ('ga3', 'co1', '6100')");
  }
  // approved and cancelled are pieces of SQL, either NULL or a date with its own quotes, while
  // date is quoted here. totals holds total, tax and retentions in that order. A cancelled
  // document gets a cancelling user too, which the run has to clear together with the date at
  // status 72.
  void Document(const std::string& id, const std::string& type, int number, const std::string& currency,
                const std::string& date, const std::string& approved, const std::string& cancelled, int status,
                const std::string& totals, const std::string& company = "co1") {
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Currency_Id, DateTime, Approve_DateTime, "
        "Cancel_DateTime, Cancel_User_Id, Status, Project_Id, Customer_Supplier_Contact_Legal_Entity_Id, Total_Amount, "
        "Total_Tax_Sales, Total_Tax_Retentions) VALUES ('" + id + "', '" + company + "', '" + type + "', " +
        std::to_string(number) + ", '" + currency + "', '" + date + "', " + approved + ", " + cancelled + ", " +
        (cancelled == "NULL" ? "NULL" : "'u1'") + ", " + std::to_string(status) + ", 'pr1', 'cle1', " + totals + ")");
  }
  void Line(const std::string& document, int line, const std::string& currency, const std::string& account,
            const std::string& totals) {
    Sql("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, BaseItem_Currency_Id, "
        "Auxiliary_Project_Id, Auxiliary_Account_Id, Document_Total_Amount, Document_Tax_Sales_Total, "
        "Document_Tax_Retentions_Total) VALUES ('" + document + "-" + std::to_string(line) + "', 'co1', '" +
        document + "', " + std::to_string(line) + ", '" + currency + "', 'pr1', '" + account + "', " + totals + ")");
  }
  std::string Request(const std::string& kind, const std::string& begin = "20240301",
                      const std::string& end = "20240331") {
    // The request has no file; its kind and its range are written to the parameters afterwards, so
    // this must happen before Execute_Bulk.
    const std::string id = Queue("Addons", "INTERFACE-GP", "");
    Sql("UPDATE process SET Parameters_1 = '" + kind + "', Parameters_2 = '" + begin + "', Parameters_3 = '" + end +
        "' WHERE Id = '" + id + "'");
    return id;
  }
  struct TAttached {
    std::string name, description, text;
  };
  // The attachments of a request, each archive checked to hold one entry of
  // its own name; the entry read back as UTF-8 lines.
  std::vector<TAttached> Attached(const std::string& id) {
    // Sorted by File_Name, the detail file (DT) comes before the header file (HD), so index 0 is
    // the detail and 1 the header in the tests below.
    TQuery files{"attachments"};
    EXPECT_EQ(session_.OpenDataset(files,
                                   "SELECT * FROM *database*.attachments WHERE Link_Id = '*currentid*' ORDER BY "
                                   "File_Name",
                                   "", id, "test"),
              "OK");
    std::vector<TAttached> found;
    for (files.First(); !files.Eof(); files.Next()) {
      const std::string zip = files.AsString("File");
      EXPECT_EQ(files.AsString("File_Type"), "std");
      EXPECT_EQ(files.AsInteger("File_Size"), static_cast<int64_t>(zip.size()));
      const std::vector<TZipEntry> entries = ReadZipEntries(zip, "test");
      EXPECT_EQ(entries.size(), 1u);
      // EXPECT_EQ reports and goes on, so an archive without entries must be skipped before
      // entries[0] is read.
      if (entries.empty()) continue;
      EXPECT_EQ(entries[0].name, files.AsString("File_Name"));
      // The entry is in Windows-1252; converted to UTF-8 it can be compared with the literals of
      // this file, Ñ included.
      found.push_back({files.AsString("File_Name"), files.AsString("Description"), AnsiToUtf8(entries[0].data)});
    }
    return found;
  }
  std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }
  Taddon_ushk_processUtilities addon_;
};

TEST_F(UshkTest, SalesRangeEndToEnd) {
  // Exported: an invoice of the range, and a shipment approved before it and
  // cancelled on its begin day. Left out: approved and cancelled on one day,
  // another company's, outside the range, status 10.
  Document("d1", "SI", 123, "usd1", "2024-03-04 16:48", "'2024-03-05 09:36'", "NULL", 70, "1160, 160, 0");
  Line("d1", 1, "usd1", "ga1", "580, 80, 0");
  Line("d1", 2, "usd1", "ga1", "580, 80, 0");
  Document("d2", "SI", 124, "usd1", "2024-03-04", "'2024-03-05 08:00'", "'2024-03-05 18:00'", 75, "10, 0, 0");
  // 1705 pesos at 17.05 are 100 dollars, so the record carries 000010000 and, in pesos, 170500.
  // Approved on 20 February, it is in the range only through its cancellation on the first day,
  // which also makes the sign -.
  Document("d3", "SS", 815, "mxn1", "2024-03-04", "'2024-02-20'", "'2024-03-01 10:00'", 75, "1705, 0, 0");
  Line("d3", 1, "mxn1", "ga1", "1705, 0, 0");
  Document("d4", "SI", 125, "usd2", "2024-03-06", "'2024-03-07'", "NULL", 70, "10, 0, 0", "co2");
  Document("d5", "SI", 126, "usd1", "2024-03-04", "'2024-04-01'", "NULL", 70, "10, 0, 0");
  Document("d6", "SI", 127, "usd1", "2024-03-04", "'2024-03-05'", "NULL", 10, "10, 0, 0");
  // Cancellations at 72 are undone for the request's company only.
  Document("d7", "SI", 128, "usd1", "2024-01-04", "'2024-01-05'", "'2024-01-06'", 72, "10, 0, 0");
  Document("d8", "SI", 129, "usd2", "2024-01-04", "'2024-01-05'", "'2024-01-06'", 72, "10, 0, 0", "co2");

  const std::string id = Request("SI");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', COALESCE(Cancel_DateTime, 'NULL'), COALESCE(Cancel_User_Id, 'NULL')) "
                   "FROM purchases_sales_master WHERE Id = 'd7'"),
            "NULL|NULL");
  // d8 has the status of d7 but belongs to co2, so its cancellation must survive.
  EXPECT_EQ(Count("purchases_sales_master", "Id = 'd8' AND Cancel_DateTime IS NOT NULL AND Cancel_User_Id = 'u1'"),
            1);

  const std::vector<TAttached> files = Attached(id);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "ARIDT.202403311201.TXT");
  EXPECT_EQ(files[1].name, "ARIHD.202403311201.TXT");
  EXPECT_EQ(files[0].description, "");
  const std::string shipment = "0296P-001" + Sp(10) + "DN815" + Sp(10) + "2024022020240403-000010000" +
                               "Proyecto Ñ" + Sp(5) + "00MXN 000000000170500" + Sp(20) +
                               "000000000000000000000000000000000000000000000000";
  EXPECT_EQ(files[1].text, Lines({kReceivablesHeader, shipment}));
  // Both lines of d1 have the same amounts, so the second record differs only in the three places
  // from 32 on, the line number.
  EXPECT_EQ(files[0].text, Lines({kReceivablesDetail, kReceivablesDetail.substr(0, 32) + "002" +
                                                          kReceivablesDetail.substr(35),
                                  "02P-001" + Sp(10) + "DN815" + Sp(10) + "001-000010000410000101" + Sp(51) +
                                      "MXN 000000000170500000000000000000000000000"}));

  // The archives pass the packer's own test.
  for (size_t i = 0; i < files.size(); ++i) {
    TQuery zip{"attachments"};
    ASSERT_EQ(session_.OpenDataset(zip, "SELECT File FROM *database*.attachments WHERE Link_Id = '*currentid*' "
                                        "ORDER BY File_Name", "", id, "test"), "OK");
    for (int skip = 0; skip < static_cast<int>(i); ++skip) zip.Next();
    const std::filesystem::path path = temp_.Path() / ("archive" + std::to_string(i) + ".zip");
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete when unzip opens it.
    std::ofstream(path, std::ios::binary) << zip.AsString("File");
    EXPECT_EQ(std::system(("unzip -tq '" + path.string() + "' > /dev/null").c_str()), 0);
  }
}

TEST_F(UshkTest, FlaggedRequestsStillAttachOrEndWithoutFiles) {
  // No dollar rate on 6 March for a dollar invoice: exported at 0 pesos, flagged.
  Document("d1", "SI", 130, "usd1", "2024-03-06", "'2024-03-06'", "NULL", 70, "10, 0, 0");
  Line("d1", 1, "usd1", "ga1", "10, 0, 0");
  std::string id = Request("SI");
  addon_.Execute_Bulk();
  // The text appears twice because the header and the line of d1 are converted separately and each
  // misses the rate.
  EXPECT_EQ(Outcome(id), "9|Error:  Falta tipo de cambio del día 20240306 Falta tipo de cambio del día 20240306");
  std::vector<TAttached> files = Attached(id);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].description,
            "***ERROR***  Falta tipo de cambio del día 20240306 Falta tipo de cambio del día 20240306");

  // A third currency and a document without lines: flagged, both files there.
  Sql("DELETE FROM purchases_sales_master");
  Sql("DELETE FROM purchases_sales_detail");
  Document("d2", "SI", 131, "eur1", "2024-03-04", "'2024-03-05'", "NULL", 70, "10, 0, 0");
  Line("d2", 1, "eur1", "ga1", "10, 0, 0");
  Document("d3", "SC", 132, "usd1", "2024-03-04", "'2024-03-05'", "NULL", 70, "10, 0, 0");
  id = Request("SI");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "9|Error:  Moneda no soportada EUR SI131 Documento sin renglones SC132");
  files = Attached(id);
  ASSERT_EQ(files.size(), 2u);
  // Two headers but one line: the euro document is written in both files, and d3, without lines,
  // in the header file only.
  EXPECT_EQ(std::count(files[1].text.begin(), files[1].text.end(), '\n'), 2);
  EXPECT_EQ(std::count(files[0].text.begin(), files[0].text.end(), '\n'), 1);

  // A peso invoice without rate cannot be converted: nothing attached.
  Sql("DELETE FROM purchases_sales_master");
  // Pesos have to be divided by the rate of 7 March, which is absent, so the export stops instead
  // of writing zeros as it did for the dollar invoice d1.
  Document("d4", "SI", 133, "mxn1", "2024-03-07", "'2024-03-07'", "NULL", 70, "10, 0, 0");
  id = Request("SI");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "9|Error:  Falta tipo de cambio del día 20240307");
  EXPECT_TRUE(Attached(id).empty());

  // An amount wider than its field.
  Sql("DELETE FROM purchases_sales_master");
  // 10,000,000.00 is 1,000,000,000 hundredths, one digit more than the nine places hold.
  Document("d5", "SI", 134, "usd1", "2024-03-04", "'2024-03-05'", "NULL", 70, "10000000, 0, 0");
  id = Request("SI");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "9|Error: Importe fuera de rango en SI134");
  EXPECT_TRUE(Attached(id).empty());
}

// A request whose end is refused once attaches its files and undoes its
// cancellations once; a request whose files the database refuses ends alone
// at 9 and the request after it is still exported.
TEST_F(UshkTest, ARequestIsDoneOnceAndAFailingOneEndsAlone) {
  // The undone cancellation of d7 and the attachments are both watched, so a second run that
  // repeated either would show.
  TQueueCheck check{"a sales range",
                    {"purchases_sales_master", "purchases_sales_detail", "attachments"},
                    {"SELECT GROUP_CONCAT(COALESCE(Cancel_DateTime, 'NULL') ORDER BY Id) FROM purchases_sales_master"},
                    [&] {
                      Document("d1", "SI", 123, "usd1", "2024-03-04 16:48", "'2024-03-05 09:36'", "NULL", 70,
                               "1160, 160, 0");
                      Line("d1", 1, "usd1", "ga1", "1160, 160, 0");
                      Document("d7", "SI", 128, "usd1", "2024-01-04", "'2024-01-05'", "'2024-01-06'", 72, "10, 0, 0");
                      Request("SI");
                    },
                    [&] { addon_.Execute_Bulk(); }};
  ExpectDoneOnce(*scratch_, check);

  Sql("DELETE FROM process; DELETE FROM attachments");
  const std::string bad = Request("SI");
  const std::string good = Request("SI");
  // The older request time puts the bad request first, so good is only exported if the run goes on
  // after a failure.
  Sql("UPDATE process SET Request_DateTime = '2000-01-01' WHERE Id = '" + bad + "'");
  // Only files linked to the bad request are refused, and the database's message has to reach its
  // status text.
  Sql("CREATE TRIGGER ushk_refused BEFORE INSERT ON attachments FOR EACH ROW IF NEW.Link_Id = '" + bad +
      "' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'file refused'; END IF");
  addon_.Execute_Bulk();
  Sql("DROP TRIGGER ushk_refused");
  EXPECT_EQ(Outcome(bad).substr(0, 2), "9|");
  EXPECT_NE(Outcome(bad).find("file refused"), std::string::npos) << Outcome(bad);
  EXPECT_TRUE(Attached(bad).empty());
  EXPECT_EQ(Outcome(good), "70|OK");
  EXPECT_EQ(Attached(good).size(), 2u);
}

TEST_F(UshkTest, RequestsKindsAndEmptyRanges) {
  // No documents: two empty files.
  const std::string empty = Request("SI", "20230101", "20230131");
  // The kind is compared with regard to case, so si is refused.
  const std::string lower = Request("si");
  const std::string dates = Request("SI", "2024-03-01", "20240331");
  std::vector<std::string> more;
  // Three requests above and seven here make ten, which is what one run takes; the eleventh keeps
  // its 10 until the second run.
  for (int i = 0; i < 7; ++i) more.push_back(Request("SI", "20230101", "20230131"));
  const std::string eleventh = Request("SI", "20230101", "20230131");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(empty), "70|OK");
  std::vector<TAttached> files = Attached(empty);
  ASSERT_EQ(files.size(), 2u);
  // Attached has already checked that each archive holds an entry, so an empty range gives two
  // empty texts and not missing ones.
  EXPECT_EQ(files[0].text + files[1].text, "");
  EXPECT_EQ(Outcome(lower), "9|Error: Debe indicar el tipo de codumento a procesar (SI/PI)");
  EXPECT_TRUE(Attached(lower).empty());
  EXPECT_EQ(Outcome(dates).substr(0, 2), "9|");
  EXPECT_EQ(Outcome(more.back()), "70|OK");
  EXPECT_EQ(Outcome(eleventh), "10");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(eleventh), "70|OK");

  // Purchases need the two accounts.
  const std::string purchases = Request("PI");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(purchases), "9|Error: Falta el parámetro USHK/ReceptionAccount");
}

TEST_F(UshkTest, PurchasesWithAReceptionOnTheReceptionAccount) {
  // ReceptionAccount selects the reception lines: r1's first two are on 1150-01 and go out, its
  // third on 6100 does not, and r2, with no line on that account, is left out with its header.
  // ReceptionPayableAccount is what the chosen lines carry instead of their own account.
  SetDatabaseParameters("[USHK]\nReceptionAccount=1150-01\nReceptionPayableAccount=2100-05\n");
  Document("p1", "PI", 40, "usd1", "2024-03-04", "'2024-03-05'", "NULL", 70, "116, 16, 0");
  Line("p1", 1, "usd1", "ga3", "116, 16, 0");
  Document("r1", "PR", 77, "usd1", "2024-03-04", "'2024-03-05'", "NULL", 70, "20, 0, 0");
  Line("r1", 1, "usd1", "ga2", "10, 0, 0");
  Line("r1", 2, "usd1", "ga2", "10, 0, 0");
  Line("r1", 3, "usd1", "ga3", "5, 0, 0");
  Document("r2", "PR", 78, "usd1", "2024-03-04", "'2024-03-05'", "NULL", 70, "5, 0, 0");
  Line("r2", 1, "usd1", "ga3", "5, 0, 0");
  const std::string id = Request("PI");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(id), "70|OK");
  const std::vector<TAttached> files = Attached(id);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "APIDT.202403311201.TXT");
  // Field positions count Windows-1252 bytes, and an Ñ would shift them by one in UTF-8. The
  // converted texts are kept in variables because SplitLines returns views into them.
  const std::string header_bytes = Utf8ToAnsi(files[1].text), detail_bytes = Utf8ToAnsi(files[0].text);
  const std::vector<std::string_view> header = SplitLines(header_bytes);
  const std::vector<std::string_view> detail = SplitLines(detail_bytes);
  ASSERT_EQ(header.size(), 2u);
  EXPECT_EQ(header[0].substr(19, 15), "40" + Sp(13));
  EXPECT_EQ(header[1].substr(19, 15), "PR77" + Sp(11));
  ASSERT_EQ(detail.size(), 3u);
  EXPECT_EQ(detail[0].substr(60, 20), "6100" + Sp(16));
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(detail[i].substr(17, 18), "PR77" + Sp(11) + "00" + std::to_string(i));
    EXPECT_EQ(detail[i].substr(60, 20), "210005" + Sp(14));
    EXPECT_EQ(detail[i].substr(163), "210005" + Sp(14));
  }
}

}  // namespace
}  // namespace brulon::test
