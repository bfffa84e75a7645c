// The related-CFDI refresh and the item-alias commands through the
// dispatcher: the batch's answer closes its row, the alias commands close
// theirs and the dispatcher adds only the delivery time.
#include <string>

#include <gtest/gtest.h>

#include "utilities_fixture.h"

namespace brulon::test {
namespace {

class CfdiBatchCommands : public UtilitiesTest {
 protected:
  void SetUp() override {
    UtilitiesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* table : {"electronic_invoice", "electronic_invoice_cfdis_relacionados", "items_code_alias",
                              "electronic_invoice_pago_detail", "electronic_invoice_pago_master"})
      Sql(std::string("DELETE FROM ") + table);
  }
};

TEST_F(CfdiBatchCommands, RelatedCfdisAndAliasesOfAMonth) {
  Sql("INSERT INTO electronic_invoice (Id, Company, Status, Status_Process, DateTime, Type_Code, XML) VALUES "
      "('i1', 'co1', 70, 0, '2024-03-05', 'ECfdi33In', '<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
      "Version=\"3.3\"><cfdi:CfdiRelacionados TipoRelacion=\"04\"><cfdi:CfdiRelacionado UUID=\"U1\"/>"
      "</cfdi:CfdiRelacionados><cfdi:Conceptos><cfdi:Concepto NoIdentificacion=\"N1\" Descripcion=\"Clavo\"/>"
      "</cfdi:Conceptos></cfdi:Comprobante>')");
  QueueRow("rel", "'CFDIsUpdateRelacionados'", "'IN'", "'2024'", "'3'");
  QueueRow("relbad", "'CFDIsUpdateRelacionados'", "'PAY'", "'2024'", "'3'");
  QueueRow("alias", "'ADD_XML_ALIAS_CODE'", "'2024'", "'3'", "'EMI'");
  QueueRow("fill", "'FILL_PURCHASES_SALES_ITEMS_ALIAS'", "'2024'", "'3'", "'XX'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("rel"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("relbad"), std::string("9|Error: El tipo debe ser IN/EG/PA/INR/EGR/PAR|") + kNow);
  EXPECT_EQ(RowState("alias"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("fill"), std::string("9|Error: Faltan parámetros|") + kNow);
  EXPECT_EQ(Scalar("SELECT CONCAT(TipoRelacion, '/', UUID) FROM electronic_invoice_cfdis_relacionados"), "04/U1");
  EXPECT_EQ(Scalar("SELECT CONCAT(Alias_Number, '=', Alias_Description) FROM items_code_alias"), "N1=Clavo");
  EXPECT_EQ(Scalar("SELECT Status_Process FROM electronic_invoice WHERE Id = 'i1'"), "0");
}

TEST_F(CfdiBatchCommands, PaymentsComplementsOfAMonth) {
  PaymentsReceipt("p1");
  QueueRow("pa", "'CFDIsUpdateComplementoPago'", "'pa'", "'2023'", "'06'");
  QueueRow("par", "'CFDIsUpdateComplementoPago'", "'PAR'", "'2023'", "'6'");
  QueueRow("bad", "'CFDIsUpdateComplementoPago'", "'PX'", "'2023'", "'6'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("pa"), std::string("70|OK|") + kNow);
  EXPECT_EQ(RowState("par"), std::string("70|OK|") + kNow);  // no received receipts that month
  EXPECT_EQ(RowState("bad"), std::string("9|Error: El tipo debe ser PA o PAR|") + kNow);
  // The receipt's two payments and five related documents.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice_pago_master"), "2");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice_pago_detail"), "5");
  EXPECT_EQ(Scalar("SELECT Status_Process FROM electronic_invoice WHERE Id = 'p1'"), "0");
}

}  // namespace
}  // namespace brulon::test
