// The four electronic-accounting bindings: each table against the tax
// authority's schema, and the binding behaviours the builders rely on
// (attribute order and replacement, Add and Insert, Lists over a shared
// element, bare children in the root's default namespace).

#include <gtest/gtest.h>

#include <string>

#include "cfdi/xml/xml_errors.h"
#include "econta/auxiliar_folios_binding.h"
#include "econta/balanza_binding.h"
#include "econta/catalogo_cuentas_binding.h"
#include "econta/polizas_binding.h"
#include "econta_test_support.h"
#include "support/binding_schema_check.h"

namespace brulon {
namespace {

// The schemas the server ships (schemas/ of the source tree, copied beside
// the program) are the authority's, byte for byte.
TEST(EContaSchemas, ShippedCopiesAreTheAuthoritys) {
  // Covers two schemas that have no binding in the table test below, AuxiliarCtas and
  // CatalogosParaEsqContE; they are shipped and must match as well.
  for (const char* file : {"AuxiliarCtas/AuxiliarCtas_1_3.xsd", "AuxiliarFolios/AuxiliarFolios_1_3.xsd",
                           "BalanzaComprobacion/BalanzaComprobacion_1_3.xsd", "CatalogoCuentas/CatalogoCuentas_1_3.xsd",
                           "CatalogosParaEsqContE/CatalogosParaEsqContE.xsd", "PolizasPeriodo/PolizasPeriodo_1_3.xsd"}) {
    SCOPED_TRACE(file);
    const std::string shipped =
        test::ReadFile(std::string(BRULON_SOURCE_DIR) + "/schemas/ContabilidadE/1_3/" + file);
    // Two empty texts would compare equal, so the shipped copy must have content before the
    // comparison means anything.
    EXPECT_FALSE(shipped.empty());
    EXPECT_EQ(shipped, test::ReadFile(test::EContaSchema(file)));
  }
}

TEST(EContaBindings, TablesMatchTheOfficialSchemas) {
  struct Case {
    const char* xsd;
    const char* root;
    // Points at the static table of the root class, from which the check starts.
    const TXMLBindingClass* cls;
  } cases[] = {
      {"CatalogoCuentas/CatalogoCuentas_1_3.xsd", "Catalogo", &catalogo_cuentas13::TXMLCatalogo::kClass},
      {"BalanzaComprobacion/BalanzaComprobacion_1_3.xsd", "Balanza", &balanza13::TXMLBalanza::kClass},
      {"PolizasPeriodo/PolizasPeriodo_1_3.xsd", "Polizas", &polizas13::TXMLPolizas::kClass},
      {"AuxiliarFolios/AuxiliarFolios_1_3.xsd", "RepAuxFol", &auxiliar_folios13::TXMLRepAuxFol::kClass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xsd);
    test::BindingSchema schema(test::EContaSchema(c.xsd));
    pugi::xml_node root = schema.TopElement(c.root);
    // Fatal, since the comparison below needs a root element to start from.
    ASSERT_TRUE(root);
    test::CheckBindingClass(schema, *c.cls, root, c.root, {}, true);
  }
  // The constants are compared with each schema's own target namespace, because a document in a
  // slightly different namespace would not be recognised by that schema.
  EXPECT_EQ(std::string(polizas13::kNamespace),
            test::BindingSchema(test::EContaSchema("PolizasPeriodo/PolizasPeriodo_1_3.xsd")).TargetNamespace());
  EXPECT_EQ(std::string(auxiliar_folios13::kNamespace),
            test::BindingSchema(test::EContaSchema("AuxiliarFolios/AuxiliarFolios_1_3.xsd")).TargetNamespace());
  EXPECT_EQ(std::string(catalogo_cuentas13::kNamespace),
            test::BindingSchema(test::EContaSchema("CatalogoCuentas/CatalogoCuentas_1_3.xsd")).TargetNamespace());
  EXPECT_EQ(std::string(balanza13::kNamespace),
            test::BindingSchema(test::EContaSchema("BalanzaComprobacion/BalanzaComprobacion_1_3.xsd")).TargetNamespace());
}

TEST(EContaBindings, CatalogItemsAndAttributes) {
  using namespace catalogo_cuentas13;
  TXMLCatalogo root = NewCatalogo();
  // This root carries no xmlns, unlike Polizas and RepAuxFol further down, which declare their
  // namespace on creation.
  EXPECT_EQ(root.XML(), "<Catalogo/>");
  root.Set_Anio(2024);
  EXPECT_EQ(root.Get_Anio(), 2024);
  // The item is a handle on the element inside the root, so writes made through it appear in
  // root.XML().
  TXMLCatalogo_Ctas first = root.Add();
  first.Set_Desc("uno");
  first.Set_NumCta("1");
  first.Set_Desc("dos");  // keeps the place of the first write
  root.Add().Set_NumCta("3");
  // Positions count from zero, so 1 puts the new item between "1" and "3".
  root.Insert(1).Set_NumCta("2");
  ASSERT_EQ(root.Count(), 3);
  EXPECT_EQ(root.Get_Ctas(1).Get_NumCta(), "2");
  EXPECT_EQ(root.XML(), "<Catalogo Anio=\"2024\"><Ctas Desc=\"dos\" NumCta=\"1\"/><Ctas NumCta=\"2\"/><Ctas NumCta=\"3\"/>"
                        "</Catalogo>");
  // With three items the last valid position is 2; reading at Count throws and does not return an
  // empty item.
  EXPECT_THROW(root.Get_Ctas(3), EListError);
}

TEST(EContaBindings, BalanceWritesTextAsGiven) {
  using namespace balanza13;
  TXMLBalanza root = NewBalanza();
  TXMLBalanza_Ctas item = root.Add();
  item.Set_SaldoIni("1500.5");
  // An empty text still writes the attribute. An attribute that was never set, such as Haber, is
  // left out.
  item.Set_Debe("");
  // The amount keeps its single decimal: the binding takes text and does no number formatting,
  // which is left to its caller.
  EXPECT_EQ(root.XML(), "<Balanza><Ctas SaldoIni=\"1500.5\" Debe=\"\"/></Balanza>");
}

TEST(EContaBindings, JournalEntriesListsShareTheTransaction) {
  using namespace polizas13;
  TXMLPolizas root = NewPolizas();
  EXPECT_EQ(root.XML(), "<Polizas xmlns=\"" + std::string(kNamespace) + "\"/>");
  TXMLPolizas other_document = NewPolizas();  // two calls, two documents
  root.Add();
  root.Add();
  root.Add().Set_Concepto("tercera");
  // Three items added to the first root must not show in the second, which would happen if both
  // calls returned one shared document.
  EXPECT_EQ(other_document.Count(), 0);
  ASSERT_EQ(root.Count(), 3);
  EXPECT_EQ(root.Get_Poliza(2).Get_Concepto(), "tercera");

  TXMLPolizas_Poliza_Transaccion line = root.Get_Poliza(0).Add();
  EXPECT_NE(root.XML().find("<Poliza><Transaccion/></Poliza>"), std::string::npos);
  // CompNal and Cheque are lists over the same Transaccion element. Adding to them in turn keeps
  // the order of the calls in the XML, while each list counts just the children of its own name.
  line.Get_CompNal().Add().Set_UUID_CFDI("a");
  line.Get_Cheque().Add().Set_Num("1");
  line.Get_CompNal().Add().Set_UUID_CFDI("b");
  // Position 1 is the second CompNal, "b", although it is the third child of the element.
  line.Get_CompNal().Get_Item(1).Set_Moneda("");
  EXPECT_EQ(line.Get_CompNal().Count(), 2);
  EXPECT_EQ(line.Get_Cheque().Count(), 1);
  EXPECT_EQ(line.Get_CompNal().Get_Item(1).Get_UUID_CFDI(), "b");
  EXPECT_NE(root.XML().find("<Transaccion><CompNal UUID_CFDI=\"a\"/><Cheque Num=\"1\"/>"
                            "<CompNal UUID_CFDI=\"b\" Moneda=\"\"/></Transaccion>"),
            std::string::npos);
  auto other = line.Get_CompNalOtr().Add();
  // A negative folio shows that the integer is written and read back with its sign.
  other.Set_CFD_CBB_NumFol(-7);
  EXPECT_EQ(other.Get_CFD_CBB_NumFol(), -7);
  EXPECT_NE(root.XML().find("<CompNalOtr CFD_CBB_NumFol=\"-7\"/></Transaccion>"), std::string::npos);
  // A comma and seven decimals come back unchanged, so nothing parses the text according to a
  // locale.
  line.Set_Debe("1,5000001");
  EXPECT_EQ(line.Get_Debe(), "1,5000001");
  // Every element below the root is bare: no prefix, no declaration of its own.
  EXPECT_EQ(root.XML().find("xmlns"), root.XML().rfind("xmlns"));
}

TEST(EContaBindings, FoliosRootInItsNamespace) {
  using namespace auxiliar_folios13;
  TXMLRepAuxFol root = NewRepAuxFol();
  EXPECT_EQ(root.XML(), "<RepAuxFol xmlns=\"" + std::string(kNamespace) + "\"/>");
  root.Set_Anio(2024);
  EXPECT_EQ(root.Get_Anio(), 2024);
  TXMLRepAuxFol_DetAuxFol folio = root.Add();
  folio.Get_ComprNal().Add().Set_Moneda("");
  folio.Get_ComprNal().Add();
  folio.Get_ComprExt().Add();
  // Asking an absent list for its count gives 0 and must not create an element; the XML below has
  // no ComprNalOtr.
  EXPECT_EQ(folio.Get_ComprNalOtr().Count(), 0);
  EXPECT_EQ(root.XML(), "<RepAuxFol xmlns=\"" + std::string(kNamespace) +
                            "\" Anio=\"2024\"><DetAuxFol><ComprNal Moneda=\"\"/><ComprNal/><ComprExt/></DetAuxFol>"
                            "</RepAuxFol>");
}

}  // namespace
}  // namespace brulon
