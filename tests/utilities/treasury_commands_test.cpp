// The treasury keywords of the dispatcher: the pay-off adjustment reads its
// amount as people write it and refuses one that is not a number; the
// approval by number list closes its row by rule D.
#include <gtest/gtest.h>

#include "utilities_fixture.h"

namespace brulon::test {
namespace {

class TreasuryCommands : public UtilitiesTest {
 protected:
  void SetUp() override {
    UtilitiesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"purchases_sales_master", "treasury_master", "treasury_detail"});
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status, Total_Amount, "
        "Treasury_Paid_Payments, Customer_Supplier_Contact_Legal_Entity_Id) VALUES "
        "('i1', 'co1', 'SI', 1, 70, 1000, 999.50, 'k1')");
  }
};

TEST_F(TreasuryCommands, PayOffAdjustmentTakesItsAmountFromParameterTwo) {
  QueueRow("bad", "'TreasuryPayOffAdjustment'", "'SI'", "'medio'", "'acc'");
  QueueRow("none", "'TreasuryPayOffAdjustment'", "'SI'", "'0.25'", "'acc'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("bad"), std::string("9|Error: Importe inválido: medio|") + kNow);
  EXPECT_EQ(RowState("none"), std::string("70|OK|") + kNow);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM treasury_master"), "0");

  QueueRow("half", "'TreasuryPayOffAdjustment'", "'SI'", "'0.50'", "'acc'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("half"), std::string("70|OK|") + kNow);
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type_Code, CAST(Treasury_Amount AS DECIMAL(15,2)), Status) FROM "
                   "treasury_master"),
            "TrCo|0.50|0");
}

TEST_F(TreasuryCommands, ApprovalWithoutNumbersEndsAtNine) {
  QueueRow("ap", "'Approve-TPC'", "'TrPa'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("ap"), std::string("9|Error: No se indicaron los números de documentos a procesar (Texto1 "
                                        "separado por comas)|") + kNow);
}

}  // namespace
}  // namespace brulon::test
