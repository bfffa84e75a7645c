// Keyword 63 "ReSendCfdiMails": the stamped invoices of the row's period are
// delivered again, and the row closes at 70; a refused end sends nothing twice.
#include <gtest/gtest.h>

#include "api_standin/api_standin.h"
#include "net/rest_client.h"
#include "support/queue_check.h"
#include "utilities_fixture.h"

namespace brulon::test {
namespace {

class ReSendCfdiMails : public UtilitiesTest {
 protected:
  void SetUp() override {
    UtilitiesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    standin_.Start();
    standin_.SetMasterPin("pin-1");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-1\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
  }
  // Two stamped invoices, of March and of April 2024, and a row asking for
  // the mails of March.
  void Seed() {
    const std::string xml = ReadFile(std::filesystem::path(BRULON_FIXTURES_DIR) / "cfdi" / "cfdi40-valid.xml");
    Sql("INSERT INTO electronic_invoice (Id, Status, Type_Code, Company, Serie, Folio, Source_Text, XML, DateTime) "
        "VALUES ('e1', 70, 'ECfdi40In', 'co1', 'A', '1', '[Comprobante]\\r\\nCorreo=c@example.mx\\r\\n', '" + xml +
        "', '2024-03-10 10:00:00'), ('e2', 70, 'ECfdi40In', 'co1', 'A', '2', '[Comprobante]\\r\\nCorreo=c@example.mx\\r\\n', '" +
        xml + "', '2024-04-10 10:00:00')");
    QueueRow("r1", "'ReSendCfdiMails'", "'2024-03-01 00:00:00'", "'2024-03-31 23:59:59'");
  }
  TApiStandin standin_;
};

TEST_F(ReSendCfdiMails, DeliversTheStampedRowsOfThePeriod) {
  Seed();
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'r1'"), "70");
  auto mails = standin_.CallsTo("/ServicesGlobal/ServiceEmail/SendMail");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].parameters.at("Subject"), "CFDI Factura: A-1");
}

// The mails go before the row's end is written: a row whose end is refused
// once is only ended by the next cycle, its mails are not sent again.
TEST_F(ReSendCfdiMails, ARefusedEndSendsTheMailsOnce) {
  TQueueCheck check("a month's mails", {"electronic_invoice"}, {}, [&] {
    standin_.ClearCalls();
    Seed();
  }, [&] { process_.Execute_Bulk(); });
  check.outside = [&] { return std::to_string(standin_.CallsTo("/ServicesGlobal/ServiceEmail/SendMail").size()) + " mails"; };
  ExpectDoneOnce(*scratch_, check);
}

// 11 is a pending status a row may be queued at: only the mark written with
// it after the mails went tells a row whose end is still to be written.
TEST_F(ReSendCfdiMails, ARowQueuedAtElevenSendsItsMails) {
  Seed();
  Sql("UPDATE process SET Status = 11 WHERE Id = 'r1'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("r1"), std::string("70|NULL|") + kNow);
  EXPECT_EQ(standin_.CallsTo("/ServicesGlobal/ServiceEmail/SendMail").size(), 1u);
}

}  // namespace
}  // namespace brulon::test
