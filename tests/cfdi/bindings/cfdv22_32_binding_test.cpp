// The rules of the 2.2/3.2 binding that differ from the pattern.

#include "cfdi/bindings/cfdv22_32_binding.h"

#include <gtest/gtest.h>

#include <string>

#include "cfdi/xml/xml_errors.h"
#include "test_documents.h"

namespace brulon::cfdv22_32 {
namespace {

const char* const kStored32 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" version="3.2" serie="A" folio="7" subTotal="100.00" total="116.00">
  <cfdi:Emisor rfc="EKU9003173C9" nombre="ESCUELA"><cfdi:RegimenFiscal Regimen="601"/><cfdi:RegimenFiscal Regimen="612"/></cfdi:Emisor>
  <cfdi:Receptor rfc="XAXX010101000"><cfdi:Domicilio pais="Mexico"/></cfdi:Receptor>
  <cfdi:Conceptos><cfdi:Concepto cantidad="1" importe="100.00">
    <cfdi:InformacionAduanera numero="1" fecha="2011-01-01" aduana="A"/><cfdi:InformacionAduanera numero="2" fecha="2011-01-02" aduana="B"/>
    <cfdi:Parte cantidad="1"><cfdi:InformacionAduanera numero="p" fecha="2011-01-03" aduana="C"/></cfdi:Parte><cfdi:Parte/><cfdi:Parte/>
  </cfdi:Concepto></cfdi:Conceptos>
  <cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado impuesto="IVA" tasa="16.00" importe="16.00"/></cfdi:Traslados></cfdi:Impuestos>
  <cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" version="1.0" UUID="u"/></cfdi:Complemento>
</cfdi:Comprobante>)";

TEST(Cfdv22_32Binding, StoredInvoicesReadThroughTheBareTags) {
  TXMLDocument document = test::LoadDocument(kStored32);
  TXMLComprobante comprobante = GetComprobante32(document);
  EXPECT_EQ(comprobante.Get_folio(), "7");
  EXPECT_EQ(comprobante.Get_Emisor().Get_rfc(), "EKU9003173C9");
  TXMLEmisor_RegimenFiscalList regimenes = comprobante.Get_Emisor().Get_RegimenFiscal();
  ASSERT_EQ(regimenes.Count(), 2);
  EXPECT_EQ(regimenes.Get_Item(1).Get_Regimen(), "612");
  EXPECT_EQ(comprobante.Get_Receptor().Get_Domicilio().Get_pais(), "Mexico");
  TXMLConceptos_Concepto concepto = comprobante.Get_Conceptos().Get_Concepto(0);
  ASSERT_EQ(concepto.Get_InformacionAduanera().Count(), 2);
  EXPECT_EQ(concepto.Get_InformacionAduanera().Get_Item(1).Get_aduana(), "B");
  ASSERT_EQ(concepto.Get_Parte().Count(), 3);
  // The items of a Parte are of the same shared class as the Concepto's.
  TXMLT_InformacionAduanera de_parte = concepto.Get_Parte().Get_Item(0).Get_InformacionAduanera(0);
  EXPECT_EQ(de_parte.Get_numero() + de_parte.Get_fecha() + de_parte.Get_aduana(), "p2011-01-03C");
  EXPECT_EQ(comprobante.Get_Impuestos().Get_Traslados().Get_Traslado(0).Get_tasa(), "16.00");
  EXPECT_EQ(comprobante.Get_Complemento().ChildNodes()[0].LocalName(), "TimbreFiscalDigital");
  EXPECT_THROW(GetComprobante(document), EIntfCastError);
  TXMLDocument v22 =
      test::LoadDocument(R"(<Comprobante xmlns="http://www.sat.gob.mx/cfd/2" version="2.2"/>)");
  EXPECT_THROW(GetComprobante32(v22), EIntfCastError);
  EXPECT_EQ(GetComprobante(v22).Get_version(), "2.2");
}

TEST(Cfdv22_32Binding, TextSettersIgnoreEmptyTextExceptRegimen) {
  TXMLDocument document = test::LoadDocument(kStored32);
  TXMLComprobante comprobante = GetComprobante32(document);
  comprobante.Set_serie("");
  comprobante.Set_motivoDescuento("");
  EXPECT_EQ(comprobante.GetAttribute("serie"), "A");
  EXPECT_FALSE(comprobante.HasAttribute("motivoDescuento"));
  comprobante.Set_serie("B");
  EXPECT_EQ(comprobante.GetAttribute("serie"), "B");
  TXMLEmisor_RegimenFiscal regimen = comprobante.Get_Emisor().Get_RegimenFiscal().Get_Item(0);
  regimen.Set_Regimen("");
  EXPECT_EQ(regimen.GetAttribute("Regimen"), "");
}

TEST(Cfdv22_32Binding, AmountSettersWriteTwoDecimals) {
  struct Case {
    const char* given;
    const char* written;
  } cases[] = {
      {"1234.5", "1234.50"}, {"7", "7.00"},        {"1234.567", "1234.57"}, {"-3", "-3.00"},
      {"abc", "0.00"},       {"1,234.50", "0.00"}, {"", "100.00"},  // empty leaves the value
  };
  for (const Case& c : cases) {
    TXMLDocument document = test::LoadDocument(kStored32);
    TXMLComprobante comprobante = GetComprobante32(document);
    comprobante.Set_subTotal(c.given);
    EXPECT_EQ(comprobante.GetAttribute("subTotal"), c.written) << c.given;
  }
  TXMLComprobante fresh = NewComprobante();
  fresh.Set_total("5");
  fresh.Set_descuento("0.5");
  fresh.Set_MontoFolioFiscalOrig("1");
  fresh.Get_Impuestos().Set_totalImpuestosRetenidos("2");
  fresh.Get_Impuestos().Set_totalImpuestosTrasladados("3");
  fresh.Get_Conceptos().Add().Set_importe("4");
  EXPECT_EQ(
      fresh.XML(),
      R"(<Comprobante xmlns="http://www.sat.gob.mx/cfd/2" total="5.00" descuento="0.50" )"
      R"(MontoFolioFiscalOrig="1.00"><Impuestos totalImpuestosRetenidos="2.00" )"
      R"(totalImpuestosTrasladados="3.00"/><Conceptos><Concepto importe="4.00"/></Conceptos></Comprobante>)");
}

TEST(Cfdv22_32Binding, OtherAmountsKeepTheirText) {
  TXMLComprobante c = NewComprobante();
  c.Set_TipoCambio("1234.5");
  TXMLConceptos_Concepto concepto = c.Get_Conceptos().Add();
  concepto.Set_cantidad("1234.5");
  concepto.Set_valorUnitario("1234.5");
  concepto.Get_Parte().Add().Set_importe("1234.5");
  c.Get_Impuestos().Get_Retenciones().Add().Set_importe("1234.5");
  TXMLImpuestos_Traslados_Traslado traslado = c.Get_Impuestos().Get_Traslados().Add();
  traslado.Set_importe("1234.5");
  traslado.Set_tasa("1234.5");
  EXPECT_EQ(c.XML(),
            R"(<Comprobante xmlns="http://www.sat.gob.mx/cfd/2" TipoCambio="1234.5"><Conceptos>)"
            R"(<Concepto cantidad="1234.5" valorUnitario="1234.5"><Parte importe="1234.5"/></Concepto>)"
            R"(</Conceptos><Impuestos><Retenciones><Retencion importe="1234.5"/></Retenciones>)"
            R"(<Traslados><Traslado importe="1234.5" tasa="1234.5"/></Traslados></Impuestos></Comprobante>)");
}

TEST(Cfdv22_32Binding, ApprovalYearReadsZeroWhenMissingAndIsNotWrittenAsZero) {
  TXMLDocument document = test::LoadDocument(kStored32);
  TXMLComprobante comprobante = GetComprobante32(document);
  EXPECT_EQ(comprobante.Get_anoAprobacion(), 0);
  EXPECT_EQ(comprobante.GetAttribute("anoAprobacion"), "");  // read adds it empty
  comprobante.Set_anoAprobacion(0);
  EXPECT_EQ(comprobante.GetAttribute("anoAprobacion"), "");
  comprobante.Set_anoAprobacion(2011);
  comprobante.Set_anoAprobacion(0);
  EXPECT_EQ(comprobante.Get_anoAprobacion(), 2011);
  TXMLDocument bad =
      test::LoadDocument(R"(<Comprobante xmlns="http://www.sat.gob.mx/cfd/2" anoAprobacion="dos mil"/>)");
  EXPECT_THROW(GetComprobante(bad).Get_anoAprobacion(), EConvertError);
}

}  // namespace
}  // namespace brulon::cfdv22_32
