// The CFDI refresh commands through a recording stand-in of the CFDI
// extraction: which invoices are selected, which refresh each version gets,
// batches of the fuel refresh, and the marks left on the invoices.
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/regional_format.h"
#include "cfdi/model/cfdi_documents.h"
#include "utilities_fixture.h"

namespace brulon::test {
namespace {

struct TRecordingExtraction : TCfdiExtraction {
  TZRKUserSession* session = nullptr;
  std::vector<std::string>* calls = nullptr;
  std::string answer = "OK";
  std::string Record(const std::string& what, const std::string& id) {
    calls->push_back(what + ":" + id);
    return id.find("bad") != std::string::npos ? "Error: refresh failed" : answer;
  }
  std::string CFDIs_Update_Taxes_32(const std::string& id) override { return Record("32", id); }
  std::string CFDIs_Update_Taxes_33(const std::string& id) override { return Record("33", id); }
  std::string CFDIs_Update_Taxes_40(const std::string& id) override { return Record("40", id); }
  std::string CFDIs_Update_ComplementoGasolina(const std::string& id) override { return Record("fuel", id); }
  std::string CFDIs_Update_ComplementoValesdeDespensa(const std::string& id) override {
    return Record("vales", id);
  }
  std::string CFDIs_Update_ComplementoNomina(TCfdi33& document, const std::string& id) override {
    return Record(document.UUID.empty() ? "nomina33" : "nomina33+uuid", id);
  }
  std::string CFDIs_Update_ComplementoNomina40(TCfdi40&, const std::string& id) override {
    return Record("nomina40", id);
  }
  std::string CFDIs_Update_CFDIs_Relacionados(const std::string& id) override { return Record("relacionados", id); }
  std::string CFDIs_Update_ComplementoPago(const std::string& id) override { return Record("pago", id); }
};

std::string Fixture(const char* name) {
  std::ifstream in(std::string(BRULON_FIXTURES_DIR) + "/cfdi/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CfdiRefresh : public UtilitiesTest {
 protected:
  void SetUp() override {
    UtilitiesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    process_.SetCfdiExtraction([this](TZRKUserSession& session) {
      auto extraction = std::make_unique<TRecordingExtraction>();
      extraction->session = &session;
      extraction->calls = &calls_;
      return extraction;
    });
  }

  // An invoice of co1, written through the session (XML texts hold ";").
  void Invoice(const std::string& id, const std::string& xml, const std::string& date, int status = 70,
               const std::string& type = "ECfdi33InR", int status_process = 0) {
    const std::string result = session_.InsertRow(
        "electronic_invoice", {{"Id", id}, {"Company", "co1"}, {"Type_Code", type},
                               {"DateTime", Value::DateTime(*ReadRegionalDate(date))}, {"Status", status},
                               {"Status_Process", status_process}, {"XML", xml}});
    ASSERT_EQ(result, "OK");
  }

  std::vector<std::string> calls_;
};

TEST_F(CfdiRefresh, TaxesGoByVersionAndMarkEachInvoice) {
  Invoice("v33", Fixture("cfdi33-valid.xml"), "2024-03-05");
  Invoice("v40", Fixture("cfdi40-valid.xml"), "2024-03-31 23:59:59");
  Invoice("v32", "<cfdi:Comprobante version=\"3.2\"/>", "2024-03-01");
  Invoice("none", "<cfdi:Comprobante Total=\"1\"/>", "2024-03-10");  // no version attribute
  Invoice("bad40", "<x/>", "2024-03-11");
  Invoice("cancel", "<cfdi:Comprobante Version=\"3.3\"/>", "2024-03-12", 75);
  Invoice("april", "<cfdi:Comprobante Version=\"3.3\"/>", "2024-04-01");
  Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, DateTime, Status, Status_Process, XML) VALUES "
      "('other', 'co2', 'ECfdi33InR', '2024-03-05', 70, 0, '')");
  QueueRow("q", "'CFDIsUpdateTaxes'", "'2024'", "'3'");
  EXPECT_EQ(process_.Execute_Bulk(), "OK");
  std::sort(calls_.begin(), calls_.end());
  EXPECT_EQ(calls_, (std::vector<std::string>{"32:v32", "33:v33", "40:bad40", "40:none", "40:v40"}));
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', Status_Process) ORDER BY Id) FROM electronic_invoice"),
            "april=0,bad40=9,cancel=0,none=0,other=0,v32=0,v33=0,v40=0");
  EXPECT_EQ(RowState("q"), std::string("70|OK|") + kNow);
}

TEST_F(CfdiRefresh, HostileOrMissingMonthsAreRefusedBeforeAnyQuery) {
  Invoice("v33", "<cfdi:Comprobante Version=\"3.3\"/>", "2024-03-05");
  QueueRow("drop", "'CFDIsUpdateTaxes'", "'2024'", "'3; DROP TABLE process'");
  QueueRow("m13", "'CFDIsUpdateTaxes'", "'2024'", "'13'");
  QueueRow("empty", "'CFDIsUpdateNomina'", "NULL", "'3'");
  process_.Execute_Bulk();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(RowState("drop"), std::string("9|Error: Año o mes inválido|") + kNow);
  EXPECT_EQ(RowState("m13"), std::string("9|Error: Año o mes inválido|") + kNow);
  EXPECT_EQ(RowState("empty"), std::string("9|Error: Año o mes inválido|") + kNow);
  EXPECT_EQ(process_.CFDIs_Update_Taxes("missing"), "Error: No recs");
}

TEST_F(CfdiRefresh, FuelRefreshWorksAThousandInvoicesARun) {
  std::string values;
  for (int i = 0; i < 2500; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "f%05d", i);
    values += std::string(values.empty() ? "" : ",") + "('" + id + "', 'co1', 60)";
  }
  Sql("INSERT INTO electronic_invoice (Id, Company, Status_Process) VALUES " + values);
  std::vector<std::string> answers;
  std::vector<size_t> worked;
  for (int run = 0; run < 4; ++run) {
    const size_t before = calls_.size();
    answers.push_back(process_.CFDIs_Update_Combustibles("q"));
    worked.push_back(calls_.size() - before);
    if (run == 0) QueueRow("q", "'CFDIsUpdateCombustibles'");  // the first call has no row yet
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"Error: No recs", "PROCESANDO REGISTROS", "PROCESANDO REGISTROS",
                                               "PROCESANDO REGISTROS"}));
  EXPECT_EQ(worked, (std::vector<size_t>{0, 1000, 1000, 500}));
  EXPECT_EQ(process_.CFDIs_Update_Combustibles("q"), "OK");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice WHERE Status_Process = 60"), "0");
  // Through the dispatcher a "PROCESANDO REGISTROS" row ends at 70 (rule C).
  Sql("UPDATE electronic_invoice SET Status_Process = 60 WHERE Id = 'f00001'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("q"), std::string("70|PROCESANDO REGISTROS|") + kNow);
}

TEST_F(CfdiRefresh, PayrollGoesByTypeAndVouchersMarkEachInvoice) {
  Invoice("n33r", Fixture("cfdi33-valid.xml"), "2024-03-05", 70, "ECfdi33NoR");
  Invoice("n40r", "<x/>", "2024-03-06", 70, "ECfdi40NoR");
  Invoice("n40", "<x/>", "2024-03-06", 70, "ECfdi40No");
  Invoice("in33", "<x/>", "2024-03-07", 70, "ECfdi33In");
  Invoice("badv", "<x/>", "2024-03-08", 70, "ECfdi33In");
  Invoice("n33c", "<x/>", "2024-03-09", 75, "ECfdi33No");
  QueueRow("nom", "'CFDIsUpdateNomina'", "'2024'", "'03'");
  QueueRow("vales", "'CFDIsUpdateValesDespensa'", "'2024'", "'3'");
  QueueRow("none", "'CFDIsUpdateNomina'", "'2023'", "'3'");
  process_.Execute_Bulk();
  std::sort(calls_.begin(), calls_.end());
  EXPECT_EQ(calls_, (std::vector<std::string>{"nomina33+uuid:n33r", "nomina40:n40", "nomina40:n40r", "vales:badv",
                                              "vales:in33", "vales:n33r", "vales:n40", "vales:n40r"}));
  EXPECT_EQ(RowState("nom"), std::string("70|PROCESANDO REGISTROS|") + kNow);
  EXPECT_EQ(RowState("vales"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("none"), std::string("70|OK|") + kNow);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', Status_Process) ORDER BY Id) FROM electronic_invoice"),
            "badv=9,in33=0,n33c=0,n33r=0,n40=0,n40r=0");
}

}  // namespace
}  // namespace brulon::test
